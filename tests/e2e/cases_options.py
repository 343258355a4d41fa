"""Command-line cases: options, usage errors, reports and the digests."""

from e2e_common import *  # noqa: F401,F403


# Options and reports -------------------------------------------------------------------------

@case("no arguments: version, blank line, usage; exit -1")
def _(p, fx):
    rc, out, err = p.run([], fx.root)
    probs = []
    expect(probs, "exit", rc, USAGE_EXIT)
    expect(probs, "stderr starts", err[:len(VERSION_FIRST)], VERSION_FIRST)
    expect(probs, "stderr ends", err.endswith("\n\n" + USAGE), True)
    expect(probs, "stdout", out, b"")
    return probs


@case("no arguments with a console of its own: the texts, a pause for one key, exit 0", only="win64")
def _(p, fx):
    # A pseudo-terminal gives the program a console no command prompt shares.
    import select
    import time
    cmd = "%s %s; echo EXIT=$?" % (p.runner, p.tool)
    proc = subprocess.Popen(["script", "-qec", cmd, "/dev/null"], cwd=fx.root, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    seen, deadline, typed = b"", time.time() + 60, False
    while time.time() < deadline and b"EXIT=" not in seen:
        ready, _, _ = select.select([proc.stdout], [], [], 1)
        if ready:
            chunk = os.read(proc.stdout.fileno(), 4096)
            if not chunk:
                break
            seen += chunk
        if not typed and b"Push Any Key ..." in seen:
            proc.stdin.write(b"x")
            proc.stdin.flush()
            typed = True
    proc.kill()
    proc.wait()
    text = re.sub(rb"\x1b\[[0-9;?]*[a-zA-Z]", b"", seen).replace(b"\r", b"").decode("utf-8", "replace")
    probs = []
    expect(probs, "usage shown", USAGE in text, True)
    expect(probs, "waited for the key, then exit code", (typed, text[text.find("EXIT="):].strip()), (True, "EXIT=0"))
    return probs


# The options --help names after the usage text: every option the tool takes beyond those the usage
# text shows, and - (standard input) as a path.
HELP_OPTIONS = ["--blake2b", "--blake3", "--verbose", "--io_unit=N", "--ovl=N", "--jobs=N", "--digests=L", "--format=F",
                "--files-from=F", "--files0-from=F", "--check", "--ignore-missing", "--quiet", "--status", "--strict",
                "--audit=R", "--against=R2", "--update=R", "--rehash", "--no_progress", "--progress", "--help", "--self", "-"]


@case("--help: the usage text, then one line for each further option, on standard output; exit 0")
def _(p, fx):
    probs = []
    for args in (["--help"], ["--md5", "--recur", "--help", "a.txt"]):
        rc, out, err = p.run(args, fx.root, jobs=False)
        text = out.decode("utf-8")
        what = " ".join(args)
        expect(probs, what + ": exit code, standard error, the usage text first", (rc, err, text[:len(USAGE)]),
               (0, "", USAGE))
        named = [line.split()[0] for line in text[len(USAGE):].split("\n") if line.startswith("       ")]
        expect(probs, what + ": the options named, one a line", named, HELP_OPTIONS)
    if p.win:  # a disk file gets it as any output there: UTF-8 with CR LF
        _, written, _ = p.run(["--help"], fx.root, jobs=False, to_file=os.path.join(fx.root, "help.txt"))
        expect(probs, "to a disk file", written, text.replace("\n", "\r\n").encode("utf-8"))
    # After --, or once a path has come, it is a path like any other.
    probs += run_and_check(p, fx, ["--", "--help"], code=1, ordered=['"%s%s--help" not found' % (p.path(fx.root), p.sep)],
                           files=0)
    return probs


IO_UNIT_REFUSED = "--io_unit takes 32 KiB times a power of two: 32, 64, 128 ... 1048576\n"
JOBS_RANGE = "--jobs takes 0 (one per processor) to 256 threads"
TOGETHER = "--files-from and --files0-from do not go together: one list of names per run"
# Each usage error: the arguments and the line before the usage text that says what was refused.
USAGE_ERRORS = [
    (["--recur"], "no path was given"),
    (["--md5", "--"], "no path was given"),
    (["--rec", "a.txt"], 'unknown option "--rec"'),
    (["--md5x", "a.txt"], 'unknown option "--md5x"'),
    (["--MD5", "a.txt"], 'unknown option "--MD5"'),
    (["--sha-256", "a.txt"], 'unknown option "--sha-256"'),
    (["-md5", "a.txt"], 'unknown option "-md5"'),
    (["-h", "a.txt"], 'unknown option "-h"'),
    (["--nope", "a.txt"], 'unknown option "--nope"'),
    (["--helpx", "a.txt"], 'unknown option "--helpx"'),
    (["--nope", "--help"], 'unknown option "--nope"'),
    (["--io_unit=0", "a.txt"], IO_UNIT_REFUSED.strip()),
    (["--io_unit=abc", "a.txt"], IO_UNIT_REFUSED.strip()),
    (["--ovl=0", "a.txt"], "--ovl takes 1 to 1024 reads in flight"),
    (["--ovl=x", "a.txt"], "--ovl takes 1 to 1024 reads in flight"),
    (["--jobs=abc", "a.txt"], JOBS_RANGE),
    (["--jobs=", "a.txt"], JOBS_RANGE),
    (["--jobs", "2", "a.txt"], '--jobs takes its value after "="'),
    (["--io_unit", "64", "a.txt"], '--io_unit takes its value after "="'),
    (["--format", "gnu", "a.txt"], '--format takes its value after "="'),
    (["--format=xml", "a.txt"], '"--format" takes vorsum, gnu, bsd or record'),
    (["--files-from=a.txt", "--files0-from=a.txt"], TOGETHER),
    (["--files0-from=a.txt", "--files-from=a.txt", "a.txt"], TOGETHER),
    (["--files0-from=", "a.txt"], '"--files0-from" takes a file name'),
    (["--files-from=", "a.txt"], '"--files-from" takes a file name'),
    (["--quiet", "a.txt"], "--quiet is for --check"),
    (["--ignore-missing", "--strict", "a.txt"], "--ignore-missing is for --check"),
    (["--check", "--format=gnu", "a.txt"], "--format is not for --check: a check prints verdicts"),
]
for args, reason in USAGE_ERRORS:
    case("usage error: %s" % " ".join(args))(
        lambda p, fx, a=args, r=reason: run_and_check(p, fx, a, code=USAGE_EXIT, stderr=usage(r), ordered=[]))

for args in (["--ver"], ["--version"], ["--verX"], ["--md5", "--recur", "--ver", "a.txt"]):
    case("version report: %s" % " ".join(args))(
        lambda p, fx, a=args: (lambda r: [] if r[0] == 0 and r[1] == b"" and r[2].startswith(VERSION_FIRST)
                               and "Using Library:" in r[2] else ["got %r" % (r,)])(p.run(a, fx.root)))


@case("build report: --selfie; first line ends in a blank")
def _(p, fx):
    rc, out, err = p.run(["--selfie", "a.txt"], fx.root)
    lines = err.split("\n")
    ok = (rc == 0 and out == b"" and lines[0] == "Vorsum ver5.3.0 " and
          re.fullmatch(r"    Build: \d{4}/\d\d/\d\d \d\d:\d\d:\d\d", lines[2]) and
          re.fullmatch(r"    xxh3 : [0-9a-f]+", lines[3]) and re.fullmatch(r"    .+ : \d+", lines[4]))
    return [] if ok else ["got %r %r %r" % (rc, out, err)]


@case("build report: the xxh3 line is the tool's own digest, as --xxh3 prints it for its executable")
def _(p, fx):
    rc, out, err = p.run(["--self"], fx.root)
    shown = re.search(r"^    xxh3 : (\S+)$", err, re.M)
    rc2, out2, _ = p.run(["--xxh3", p.path(p.tool)], fx.root)
    printed = re.search(rb"<([0-9a-f]{32})>", out2)
    probs = []
    expect(probs, "self digest", shown and shown.group(1), xxhsum("-H2", p.tool))
    expect(probs, "printed digest", printed and printed.group(1).decode(), xxhsum("-H2", p.tool))
    return probs


@case("the last algorithm option wins")
def _(p, fx):
    return run_and_check(p, fx, ["--sha1", "--md5", "a.txt"], ordered=[header(p, fx), result(p, "--md5", fx, "a.txt")], files=1)


@case("slash-dash starts an option on Windows", only="win64")
def _(p, fx):
    probs = run_and_check(p, fx, ["/-md5", "a.txt"], ordered=[header(p, fx), result(p, "--md5", fx, "a.txt")], files=1)
    probs += run_and_check(p, fx, ["/md5", "a.txt"], code=USAGE_EXIT, stderr=usage('unknown option "/md5"'),
                           ordered=[])
    return probs


@case("a slash starts a path on Linux", only="linux")
def _(p, fx):
    return run_and_check(p, fx, ["/-md5"], code=1, ordered=['"/-md5" not found'], files=0)


@case("after --, an argument beginning with a dash is a path", files={"-file-": b"dash"})
def _(p, fx):
    return run_and_check(p, fx, ["--", "-file-"], ordered=[header(p, fx), result(p, "--xxh3", fx, "-file-")], files=1)


@case("verbose shows the read plan of each file; io_unit and ovl shape it",
      files={"one": b"x" * (1 << 20), "three": b"y" * (3 << 20)})
def _(p, fx):
    probs = run_and_check(p, fx, ["--verbose", "--io_unit=64", "one"],
                          ordered=[header(p, fx), "  io_unit=64KB ovl=8", result(p, "--xxh3", fx, "one")], files=1)
    probs += run_and_check(p, fx, ["--verb", "--ovl=16k", "three"],
                           ordered=[header(p, fx), "  io_unit=256KB ovl=12", result(p, "--xxh3", fx, "three")], files=1)
    # --verbX sets the flag too; --use_cache reads the same bytes.
    probs += run_and_check(p, fx, ["--verbX", "--use_cache", "three"],
                           ordered=[header(p, fx), "  io_unit=512KB ovl=6", result(p, "--xxh3", fx, "three")], files=1)
    return probs


for args, text in ((["--io_unit=96", "a.txt"], IO_UNIT_REFUSED),
                   (["--io_unit=16", "a.txt"], IO_UNIT_REFUSED),
                   (["--io_unit=4194336", "a.txt"], IO_UNIT_REFUSED),
                   # 2 GiB: a single read of that size comes back short on Linux
                   (["--io_unit=2097152", "--ovl=1", "a.txt"], IO_UNIT_REFUSED),
                   (["--ovl=5000", "a.txt"], "--ovl takes 1 to 1024 reads in flight\n"),
                   (["--io_unit=1048576", "--ovl=4", "a.txt"], "io_unit times ovl must stay below 4 GiB\n"),
                   (["--jobs=100000", "a.txt"], "--jobs takes 0 (one per processor) to 256 threads\n"),
                   (["--jobs=-1", "a.txt"], "--jobs takes 0 (one per processor) to 256 threads\n")):
    case("read settings refused: %s" % " ".join(args))(
        lambda p, fx, a=args, t=text: run_and_check(p, fx, a, code=USAGE_EXIT, stderr=t, ordered=[]))


@case("a read pool the system refuses to the first file that needs it: the lines before, why, no totals, exit -1",
      only="linux", files={"a.txt": b"hello\n", "b.bin": bytes(range(256)) * 16384, "c.txt": b"after\n"})
def _(p, fx):
    # The checkers' shadow memory (races, addresses) does not fit under the limit below.
    if "TSAN_OPTIONS" in os.environ or "ASAN_OPTIONS" in os.environ:
        return []
    import resource

    def limit():  # 1 GiB of address space: the tool starts, a pool of 2 GiB cannot be reserved
        resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
    with open(os.path.join(fx.root, "list"), "w") as f:
        for name in ("a.txt", "b.bin", "c.txt"):
            f.write("%s  %s\n" % (ALGOS["--md5"][1](os.path.join(fx.root, name)), name))
    # 512 MiB reads, 4 in flight; a.txt and c.txt fit the small reads that need no pool, b.bin (4 MiB,
    # read as 1 MiB blocks, in the cache or not) does not.
    settings = ["--io_unit=524288", "--ovl=4"]
    refused = "Can't reserve the read pool (2147483648 bytes)\n"
    probs = run_and_check(p, fx, settings + ["a.txt", "b.bin", "c.txt"], code=USAGE_EXIT, stderr=refused,
                          ordered=[header(p, fx), result(p, "--xxh3", fx, "a.txt")], preexec=limit)
    probs += run_and_check(p, fx, settings + ["--check", "--md5", "list"], code=USAGE_EXIT, stderr=refused,
                           ordered=["a.txt: OK"], preexec=limit)
    return probs


@case("--jobs=0: a hashing thread per processor, and the output of one")
def _(p, fx):
    return run_and_check(p, fx, ["--jobs=0", "a.txt", "b.bin", "sub/c.txt" if not p.win else "sub\\c.txt"], ordered=[
        header(p, fx), result(p, "--xxh3", fx, "a.txt"), result(p, "--xxh3", fx, "b.bin"),
        header(p, fx, "sub"), result(p, "--xxh3", fx, "sub/c.txt")], files=3)


@case("the largest read size is accepted: 1 GiB")
def _(p, fx):
    return run_and_check(p, fx, ["--verbose", "--io_unit=1048576", "--ovl=1", "a.txt"],
                         ordered=[header(p, fx), "  io_unit=1048576KB ovl=1", result(p, "--xxh3", fx, "a.txt")], files=1)


# Digests ----------------------------------------------------------------------------------------

for algo in ALGOS:
    case("every file's %s equals an independent implementation's" % algo)(
        lambda p, fx, a=algo: run_and_check(
            p, fx, [a, "--recur", fx.root if not p.win else p.path(fx.root)],
            lines=[header(p, fx), result(p, a, fx, "a.txt"), result(p, a, fx, "b.bin"), result(p, a, fx, "empty"),
                   header(p, fx, "sub"), result(p, a, fx, "sub/c.txt"),
                   header(p, fx, "sub/deep"), result(p, a, fx, "sub/deep/d.txt"),
                   header(p, fx, "x.txt"), result(p, a, fx, "x.txt/e")],
            files=5))
