"""Command-line cases: the walk, output forms, many files, paths at their limits and names."""

from e2e_common import *  # noqa: F401,F403


# Walk ---------------------------------------------------------------------------------------------

@case("a directory without recursion: its files only, subdirectories ignored silently")
def _(p, fx):
    return run_and_check(p, fx, ["."], lines=[header(p, fx), result(p, "--xxh3", fx, "a.txt"),
                                              result(p, "--xxh3", fx, "b.bin"), result(p, "--xxh3", fx, "empty")], files=2)


@case("*.txt with recursion: matching files, and only matching directories entered whole")
def _(p, fx):
    return run_and_check(p, fx, ["--recur", "*.txt"],
                         lines=[header(p, fx), result(p, "--xxh3", fx, "a.txt"),
                                header(p, fx, "x.txt"), result(p, "--xxh3", fx, "x.txt/e")], files=2)


@case("an empty directory: no header, no lines, success", files={"nothing/": None})
def _(p, fx):
    return run_and_check(p, fx, ["--recur", "nothing"], ordered=[], files=0)


@case("a pattern matching nothing: not found, later arguments skipped, exit 1")
def _(p, fx):
    return run_and_check(p, fx, ["*.none", "a.txt"], code=1,
                         ordered=['"%s%s*.none" not found' % (p.path(fx.root), p.sep)], files=0)


@case("--non_stop goes on after a failed argument, still exit 1")
def _(p, fx):
    return run_and_check(p, fx, ["--non_stop", "*.none", "a.txt"], code=1,
                         ordered=['"%s%s*.none" not found' % (p.path(fx.root), p.sep), header(p, fx),
                                  result(p, "--xxh3", fx, "a.txt")], files=1)


@case("files of one directory named one by one share a header; A, B, A gives three")
def _(p, fx):
    probs = run_and_check(p, fx, ["a.txt", "b.bin"], ordered=[
        header(p, fx), result(p, "--xxh3", fx, "a.txt"), result(p, "--xxh3", fx, "b.bin")], files=2)
    probs += run_and_check(p, fx, ["a.txt", "sub/c.txt" if not p.win else "sub\\c.txt", "b.bin"], ordered=[
        header(p, fx), result(p, "--xxh3", fx, "a.txt"), header(p, fx, "sub"), result(p, "--xxh3", fx, "sub/c.txt"),
        header(p, fx), result(p, "--xxh3", fx, "b.bin")], files=3)
    return probs


@case("an argument that cannot be resolved: its line, later paths skipped; --non_stop is silent")
def _(p, fx):
    probs = run_and_check(p, fx, ["", "a.txt"], code=1, contains=[r'GetFullPathNameW\(\d+(: [^)]+)?\) ""'], files=0)
    probs += run_and_check(p, fx, ["--non_stop", "", "a.txt"], code=1,
                           ordered=[header(p, fx), result(p, "--xxh3", fx, "a.txt")], files=1)
    return probs


@case("a link back to an ancestor ends that branch with a line, no loop",
      files={"top/f": b"1", "top/loop": ("symlink", ".")})
def _(p, fx):
    return run_and_check(p, fx, ["--recur", "top"], ordered=[
        header(p, fx, "top"), result(p, "--xxh3", fx, "top/f"),
        '"%s" leads back to a directory above it: not walked again' % p.path(fx.root + "/top/loop")], files=1)


@case("a file that cannot be opened: its line, the listing stops, the next argument goes on",
      only="linux", files={"bad/broken": ("symlink", "nowhere"), "ok": b"fine"})
def _(p, fx):
    return run_and_check(p, fx, ["bad", "ok"], code=1, ordered=[
        header(p, fx, "bad"), 'Can\'t open "broken" (%s)' % code_text(p, 2), header(p, fx), result(p, "--xxh3", fx, "ok")], files=1)


@case("a file held open for writing: sharing violation, the next argument goes on",
      only="win64", files={"locked/held": b"busy", "ok": b"fine"})
def _(p, fx):
    with unreadable(p, fx, "locked/held") as (options, code):
        return run_and_check(p, fx, ["locked", "ok"], code=1, ordered=[
            header(p, fx, "locked"), 'Can\'t open "held" (%s)' % code, header(p, fx), result(p, "--xxh3", fx, "ok")],
            files=1, **options)


@case("a directory closed to the tool, named or met under --recur: Can't list with the system's code, "
      "stopping as not found does", only="linux", files={"p/q/locked/f": b"1", "p/q/f": b"2", "p/z": b"3", "ok": b"4"})
def _(p, fx):
    # Permissions do not bind root, so the tool runs as an unprivileged user here.
    open_folders(fx)
    os.chmod(os.path.join(fx.root, "p/q/locked"), 0)
    cant = 'Can\'t list "%s/p/q/locked/%%s" (%s)' % (fx.root, code_text(p, 13))
    ok = [header(p, fx), result(p, "--xxh3", fx, "ok")]
    walked = [header(p, fx, "p"), result(p, "--xxh3", fx, "p/z"), header(p, fx, "p/q"),
              result(p, "--xxh3", fx, "p/q/f"), cant % "*"]
    probs = []
    for stop in ([], ["--non_stop"]):
        # Met under --recur: its parent's listing ends, the parent's parent and the next argument go on.
        probs += run_and_check(p, fx, stop + ["--recur", "p", "ok"], code=1, lines=walked + ok, files=3,
                               prefix=UNPRIVILEGED)
        # Named: the argument fails; by default the run ends there. The ".." after it is not
        # passed either, as the system would not pass it.
        probs += run_and_check(p, fx, stop + ["p/q/locked", "p/q/locked/../f", "ok"], code=1,
                               ordered=[cant % "*"] + ([cant % "../f"] + ok if stop else []),
                               files=1 if stop else 0, prefix=UNPRIVILEGED)
    return probs


@case("a path past the system's limit ends its branch with a line", only="linux")
def _(p, fx):
    # 20 levels of 250-character names pass the 4096-byte path limit; made relative to each
    # level, since the full path cannot be named.
    fd = os.open(fx.root, os.O_RDONLY)
    for k in range(20):
        name = ("%02d" % k) * 125
        os.mkdir(name, dir_fd=fd)
        inner = os.open(name, os.O_RDONLY, dir_fd=fd)
        os.close(fd)
        fd = inner
    os.close(os.open("f", os.O_WRONLY | os.O_CREAT, dir_fd=fd))
    os.close(fd)
    rc, out, _ = p.run(["--recur", "."], fx.root)
    got, _ = body(out)
    return [] if rc == 1 and any(l.endswith("path too long") for l in got) else ["got %r %r" % (rc, got[-3:])]


@case("FIFOs are never read: skipped in a listing, not found when named, no waiting", only="linux",
      files={"d/f": b"data"})
def _(p, fx):
    os.mkfifo(os.path.join(fx.root, "d/pipe"))
    probs = run_and_check(p, fx, ["d"], ordered=[header(p, fx, "d"), result(p, "--xxh3", fx, "d/f")], files=1)
    probs += run_and_check(p, fx, ["d/pipe"], code=1, ordered=['"%s/d/pipe" not found' % fx.root], files=0)
    return probs


@case("files of /proc and /sys are read to their end and digested for what they hold", only="linux")
def _(p, fx):
    # Files whose content is the same on every read; sized 0 (proc) and one page (sysfs).
    paths = [q for q in ("/proc/version", "/sys/kernel/cpu_byteorder") if os.path.exists(q)]
    ordered = []
    for q in paths:
        ordered += [os.path.dirname(q) + "/ :", "  md5 <%s>: %s" % (ALGOS["--md5"][1](q), os.path.basename(q))]
    return run_and_check(p, fx, ["--md5"] + paths, ordered=ordered, files=len(paths)) if paths else []


# Output forms -------------------------------------------------------------------------------------

@case("stdout to a pipe: UTF-8, bare LF, no byte-order mark; non-ASCII names intact",
      files={"grüße ✓.txt": b"umlaut"})
def _(p, fx):
    rc, out, _ = p.run(["grüße ✓.txt"], fx.root)
    probs = []
    expect(probs, "exit", rc, 0)
    expect(probs, "no BOM", out[:3] != b"\xef\xbb\xbf", True)
    expect(probs, "no CR", b"\r" not in out, True)
    expect(probs, "line", out.decode("utf-8").split("\n")[1], result(p, "--xxh3", fx, "grüße ✓.txt"))
    return probs


@case("stdout to a file: UTF-8, CR LF on Windows and bare LF on Linux, no byte-order mark")
def _(p, fx):
    rc, data, _ = p.run(["a.txt"], fx.root, to_file=os.path.join(fx.root, "out.log"))
    eol = b"\r\n" if p.win else b"\n"
    want_start = (header(p, fx) + "\n" + result(p, "--xxh3", fx, "a.txt") + "\n").encode("utf-8").replace(b"\n", eol)
    probs = []
    expect(probs, "exit", rc, 0)
    expect(probs, "start", data[:len(want_start)], want_start)
    expect(probs, "no bare LF" if p.win else "no CR", (b"\n" in data.replace(b"\r\n", b"")) if p.win else (b"\r" in data), False)
    return probs


@case("the totals line counts files and MiB; an empty file gets its line but no count",
      files={"m": b"z" * (3 << 20), "e": b""})
def _(p, fx):
    rc, out, _ = p.run(["m", "e"], fx.root)
    got, total = body(out)
    m = TOTAL.match(total or "")
    ok = rc == 0 and m and m.group(1) == "1" and m.group(2) == "3.0" and len(got) == 3
    return [] if ok else ["got %r %r" % (got, total)]


# Edge cases kept together: a locked file under recursion, names that end in part of a character --

LOCKED_TREE = dict({"top/s%d/f" % k: b"sub %d\n" % k for k in range(6)},
                   **{"top/t%d" % k: b"top %d\n" % k for k in range(4)}, **{"top/locked": b"busy", "ok": b"fine"})


@case("a locked file under --recur: its line, the rest of its listing dropped, the subdirectories found "
      "before it still walked, the next argument goes on", files=LOCKED_TREE)
def _(p, fx):
    # Renamed until the system lists it with subdirectories on both sides, so that both rules show
    # (some systems list by name, others in an order of their own).
    locked = "locked"
    for attempt in range(50):
        order = listing(p, fx, "top")
        at = [n for _, n in order].index(locked)
        if any(d for d, _ in order[:at]) and any(d for d, _ in order[at + 1:]):
            break
        renamed = "s%d-locked%d" % (attempt % 5, attempt)
        os.rename(os.path.join(fx.root, "top", locked), os.path.join(fx.root, "top", renamed))
        locked = renamed
    else:
        return ["the system never listed the file between subdirectories: %r" % order]
    want, walked, hashed = [header(p, fx, "top")], [], 0
    with unreadable(p, fx, "top/" + locked) as (options, code):
        for is_dir, name in order:
            if is_dir:
                walked.append(name)
            elif name == locked:
                want.append('Can\'t open "%s" (%s)' % (locked, code))
                break
            else:
                want.append(result(p, "--xxh3", fx, "top/" + name))
                hashed += 1
        for name in walked:
            want += [header(p, fx, "top/" + name), result(p, "--xxh3", fx, "top/%s/f" % name)]
        want += [header(p, fx), result(p, "--xxh3", fx, "ok")]
        hashed += len(walked) + 1
        return run_and_check(p, fx, ["--recur", "top", "ok"], code=1, ordered=want, files=hashed, **options)


# Many files: with several hashing threads, files finish out of order and work runs ahead -------

def many_files():
    """200 files in five folders, mostly small, with a 2 MiB file every 23rd, so that files handed
    out later finish first."""
    layout, k = {}, 0
    for folder, count in (("t", 30), ("t/a", 40), ("t/a/x", 30), ("t/b", 50), ("t/c", 50)):
        for i in range(count):
            size = 2 << 20 if k % 23 == 0 else k * 337 % 20000
            layout["%s/f%03d" % (folder, i)] = ((b"%d," % k) * (size // 2 + 1))[:size]
            k += 1
    return layout


MANY = many_files()


def expected_walk(p, fx, rel, algo, failing=None, code=None, stop=True):
    """The lines of a --recur walk of the fixture folder rel, in the order the system lists each
    folder, and the count of files hashed. A folder's files come under its header, then its
    subdirectories depth-first; the file failing gets its open failure line and, with stop, ends
    its folder's listing, so that only the subdirectories listed before it are walked."""
    lines, subdirs, hashed = [], [], 0
    for is_dir, name in listing(p, fx, rel):
        path = rel + "/" + name
        if is_dir:
            subdirs.append(path)
        elif path == failing:
            lines.append('Can\'t open "%s" (%s)' % (name, code))
            if stop:
                break
        else:
            lines.append(result(p, algo, fx, path))
            hashed += 1
    lines = [header(p, fx, rel)] + lines if lines else []
    for sub in subdirs:
        more, n = expected_walk(p, fx, sub, algo, failing, code, stop)
        lines += more
        hashed += n
    return lines, hashed


@case("200 files in five folders with --recur, with and without --non_stop: every file in walk order",
      files=MANY)
def _(p, fx):
    want, hashed = expected_walk(p, fx, "t", "--sha512")
    probs = []
    for extra in ([], ["--non_stop"]):
        probs += run_and_check(p, fx, extra + ["--sha512", "--recur", "t"], ordered=want, files=hashed)
    return probs


@case("an unreadable file amid 50: what was hashed after it is never shown nor counted; "
      "--non_stop shows its line in place", files=MANY)
def _(p, fx):
    files = [n for is_dir, n in listing(p, fx, "t/b") if not is_dir]
    failing = "t/b/" + files[len(files) // 2]
    probs = []
    with unreadable(p, fx, failing) as (options, code):
        for stop in (True, False):
            want, hashed = expected_walk(p, fx, "t", "--sha512", failing, code, stop)
            args = ([] if stop else ["--non_stop"]) + ["--sha512", "--recur", "t"]
            probs += run_and_check(p, fx, args, code=1, ordered=want, files=hashed, **options)
    return probs


@case("check: a list of 200 files in its order, changed and deleted files among them", files=MANY)
def _(p, fx):
    probs = []
    changed, deleted = ["t/a/f007", "t/a/x/f029", "t/c/f000"], "t/b/f025"
    for form in ("gnu", "bsd"):
        listed = [re.sub(r"^MD5 \((.*)\) = \w+$|^\w+  (.*)$", lambda m: m.group(1) or m.group(2), line)
                  for line in make_list(p, fx, form, "--md5", "t").split("\n")[:-1]]
        for rel in changed:
            with open(os.path.join(fx.root, rel), "ab") as f:
                f.write(b"+")
        os.rename(os.path.join(fx.root, deleted), os.path.join(fx.root, "gone"))
        want = [n + (": FAILED" if n in changed else ": FAILED open or read" if n == deleted else ": OK")
                for n in listed]
        rc, lines, err = check_lines(p, fx, ["--md5", "list"])
        expect(probs, form + " check", (rc, lines, err), (1, want, 'Can\'t open "%s" (%s)\n' % (deleted, code_text(p, 2))
                                                          + "WARNING: 1 listed file could not be read\n"
                                                          "WARNING: 3 computed checksums did NOT match\n"))
        for rel in changed:  # as they were, for the next form's list
            with open(os.path.join(fx.root, rel), "wb") as f:
                f.write(MANY[rel])
        os.rename(os.path.join(fx.root, "gone"), os.path.join(fx.root, deleted))
    return probs


HALF_NAMES = [b"ib\xf0\x9f", b"hs\xed\xa0\x80"]  # lead bytes of a 4-byte character; an encoded lone surrogate


@case("Linux: names ending in part of a UTF-8 character are hashed under their own bytes and shown unchanged",
      only="linux", files={os.fsdecode(n): n for n in HALF_NAMES})
def _(p, fx):
    # Linux names are bytes: nothing of the Windows rule for half a surrogate pair applies to them.
    rc, out, err = p.run(["."], fx.root)
    lines = out.split(b"\n")
    digest = {}
    for n in HALF_NAMES:  # the content is the name; digested from standard input, so no name is printed
        r = subprocess.run(["xxhsum", "-H2", "-"], input=n, check=True, capture_output=True)
        digest[n] = r.stdout.split()[0].split(b"_")[-1]
    want = [header(p, fx).encode()] + sorted(b"  xxh3 <%s>: %s" % (digest[n], n) for n in HALF_NAMES)
    probs = []
    expect(probs, "exit", rc, 0)
    expect(probs, "standard error", err, "")
    expect(probs, "output", lines[:1] + sorted(lines[1:3]), want)
    expect(probs, "totals", bool(TOTAL.match(lines[4].decode())) and lines[4].startswith(b"Total: 2files"), True)
    return probs


# Paths at the limits, closed output, root headers, option numbers -----------------------------

@case("a file under a working directory past the path limit: path too long, never not found", only="linux")
def _(p, fx):
    # 25 levels of 200-character names: the full path passes 4096 bytes, so the tool is started
    # inside by changing directory one level at a time.
    names = [("%02d" % k) * 100 for k in range(25)]
    fd = os.open(fx.root, os.O_RDONLY)
    for n in names:
        os.mkdir(n, dir_fd=fd)
        inner = os.open(n, os.O_RDONLY, dir_fd=fd)
        os.close(fd)
        fd = inner
    with open(os.open("g", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd), "wb") as f:
        f.write(b"deep")
    os.close(fd)
    deep = fx.root + "/" + "/".join(names)

    def enter():
        for n in names:
            os.chdir(n)
    probs = []
    for args, shown in ((["g"], deep + "/g"), (["."], deep)):
        rc, out, err = p.run(args, fx.root, preexec=enter)
        got, total = body(out)
        expect(probs, "exit for %s" % args, rc, 1)
        expect(probs, "output for %s" % args, got, ['"%s" path too long' % shown])
        expect(probs, "totals for %s" % args, bool(TOTAL.match(total or "")), True)
    return probs


@case("standard output closed: nothing else takes its place, exit 1, said once on standard error")
def _(p, fx):
    probs = []
    closings = [("stdout", (1,))] + ([("stdin and stdout", (0, 1))] if not p.win else [])
    for what, fds in closings:
        rc, out, err = p.run(["--recur", "."], fx.root, preexec=lambda f=fds: [os.close(d) for d in f])
        expect(probs, "exit with %s closed" % what, rc, 1)
        if p.win:
            expect(probs, "standard error with %s closed" % what,
                   bool(re.fullmatch(r"output could not be written \(\d+\)\n", err)), True)
        else:
            # Writes meet the read-only stand-in: "bad descriptor".
            expect(probs, "standard error with %s closed" % what, err, "output could not be written (%s)\n" % code_text(p, 9))
    # The files hashed are only ever read.
    expect(probs, "a.txt unchanged", open(os.path.join(fx.root, "a.txt"), "rb").read(), FILES["a.txt"])
    return probs


def failing_output(p):
    """What makes every write of the tool's standard output fail: a function for Platform.run's
    preexec, and the system's code of the failure as the tool reports it. Linux: the full device
    (no space left); Windows: the same device under Wine, whose write error is "disk full"."""
    def to_full():
        os.dup2(os.open("/dev/full", os.O_WRONLY), 1)
    return to_full, 112 if p.win else 28


def mark_unread(fx, rel):
    """Sets the access time of the files under rel to the epoch: reading one sets it anew."""
    for dirpath, _, names in os.walk(os.path.join(fx.root, rel)):
        for n in names:
            path = os.path.join(dirpath, n)
            os.utime(path, (0, os.stat(path).st_mtime))


def files_read(fx, rel):
    """How many files under rel were read since mark_unread."""
    return sum(os.stat(os.path.join(d, n)).st_atime != 0 for d, _, names in os.walk(os.path.join(fx.root, rel))
               for n in names)


WIDE = {"t/f%03d" % k: b"file %d\n" % k for k in range(300)}


@case("output that cannot be written ends the run at its first write: no more files read, the message, exit 1",
      files=WIDE)
def _(p, fx):
    preexec, code = failing_output(p)
    rc, out, _ = p.run(["--format=gnu", "--md5", "t"], fx.root, jobs=False)
    with open(os.path.join(fx.root, "list"), "wb") as f:
        f.write(out)
    probs = []
    # One thread reads at most the file whose line is the first write (the walk's header comes
    # before any file). Three read at most what was handed out before that write: the output
    # waits for no more than 64 files per thread beyond the oldest, so fewer than the 300.
    for args in (["--recur", "t"], ["--format=gnu", "t"], ["--check", "--md5", "list"]):
        for jobs, most in (("--jobs=1", 1), ("--jobs=3", 3 * 64 + 1)):
            mark_unread(fx, "t")
            rc, out, err = p.run([jobs] + args, fx.root, preexec=preexec, jobs=False)
            what = " ".join([jobs] + args)
            expect(probs, what, (rc, err), (1, "output could not be written (%s)\n" % code_text(p, code)))
            if files_read(fx, "t") > most:
                probs.append("%s: %d files read, at most %d expected" % (what, files_read(fx, "t"), most))
    return probs


@case("output that cannot be written is said when something else failed too")
def _(p, fx):
    preexec, code = failing_output(p)
    rc, out, _ = p.run(["--format=gnu", "--md5", "a.txt", "b.bin"], fx.root, jobs=False)
    with open(os.path.join(fx.root, "list"), "wb") as f:
        f.write(out)
    with open(os.path.join(fx.root, "a.txt"), "ab") as f:
        f.write(b"changed")
    lost = "output could not be written (%s)\n" % code_text(p, code)
    probs = []
    for args, stderr in ((["missing", "b.bin"], lost),
                         (["--files-from=nothing", "b.bin"], 'Can\'t open "nothing" (%s)\n' % code_text(p, 2) + lost),
                         (["--check", "--md5", "list"], lost)):  # a.txt, listed first, does not match
        rc, _, err = p.run(args, fx.root, preexec=preexec)
        expect(probs, " ".join(args), (rc, err), (1, stderr))
    return probs


def to_closed_pipe():
    """Platform.run's preexec: standard output a pipe whose reader has gone, as under a reader that
    stopped early (a pager quit, a program that takes the first line only)."""
    r, w = os.pipe()
    os.close(r)
    os.dup2(w, 1)
    os.close(w)


@case("a pipe whose reader has gone is lost output: the message, exit 1, on Linux no end by signal")
def _(p, fx):
    rc, out, _ = p.run(["--format=gnu", "--md5", "a.txt"], fx.root, jobs=False)
    with open(os.path.join(fx.root, "list"), "wb") as f:
        f.write(out)
    # The system's code: the pipe's end on Linux; under Wine the one Windows gives for a pipe being closed.
    lost = "output could not be written (%s)\n" % code_text(p, 233 if p.win else 32)
    probs = []
    for args in (["--recur", "."], ["--format=gnu", "--recur", "."], ["--check", "--md5", "list"], ["--help"]):
        rc, _, err = p.run(args, fx.root, preexec=to_closed_pipe, jobs=False)
        expect(probs, " ".join(args), (rc, err), (1, lost))
    return probs


@case("standard error: the tool's own texts in the form of their target, the fixed texts as ever")
def _(p, fx):
    rc, out, _ = p.run(["--format=gnu", "--md5", "a.txt"], fx.root, jobs=False)
    with open(os.path.join(fx.root, "list"), "wb") as f:
        f.write(out + b"not a digest line\n")

    def own(text, disk):  # as standard output gets it: Windows writes CR LF to a disk file
        return (text.replace("\n", "\r\n") if p.win and disk else text).encode("utf-8")
    # On Windows the fixed texts keep the runtime's wide stream: UTF-16 with CR LF, wherever they go.
    refused = usage('unknown option "--nope"')
    refused = refused.replace("\n", "\r\n").encode("utf-16-le") if p.win else refused.encode("utf-8")
    warning, missing = "WARNING: 1 line is improperly formatted\n", 'Can\'t open "l\u00efste" (%s)\n' % code_text(p, 2)
    probs = []
    for what, args, disk, code, want in (
            ("check warnings to a pipe", ["--check", "--md5", "list"], False, 0, own(warning, False)),
            ("check warnings to a disk file", ["--check", "--md5", "list"], True, 0, own(warning, True)),
            ("a list name beyond ASCII to a pipe", ["--check", "l\u00efste"], False, 1, own(missing, False)),
            ("usage to a pipe", ["--nope"], False, USAGE_EXIT, refused),
            ("usage to a disk file", ["--nope"], True, USAGE_EXIT, refused)):
        rc, _, err = p.run(args, fx.root, raw_err=True, err_file=os.path.join(fx.root, "err.log") if disk else None)
        expect(probs, what, (rc, err), (code, want))
    return probs


@case("the root directory gets its header: / on Linux, the drive root on Windows")
def _(p, fx):
    # A file of the root: one of this run's own where the root is writable, else any that is there.
    made = None
    if os.access("/", os.W_OK):
        made = "/vorsum-e2e-root-%d" % os.getpid()
        with open(made, "wb") as f:
            f.write(b"at the root\n")
        path = made
    else:
        path = next((e.path for e in os.scandir("/") if e.is_file(follow_symlinks=False)
                     and os.access(e.path, os.R_OK)), None)
        if path is None:
            return []
    try:
        name = os.path.basename(path)
        line = "  xxh3 <%s>: %s" % (xxhsum("-H2", path), name)
        arg = "Z:\\" + name if p.win else path
        return run_and_check(p, fx, [arg], ordered=["Z:\\ :" if p.win else "/ :", line], files=None)
    finally:
        if made:
            os.unlink(made)


@case("an argument ending in a separator that names nothing: the system's code in the line")
def _(p, fx):
    arg = "nothere" + p.sep
    return run_and_check(p, fx, [arg], code=1, ordered=['GetFullPathNameW2(%s) "%s"' % (code_text(p, 2), arg)], files=0)


@case("option numbers: white space and a sign before the digits; a negative count meets the read settings")
def _(p, fx):
    probs = []
    for args in (["--ovl= 4", "a.txt"], ["--io_unit=\t+64", "a.txt"], ["--ovl=+2x", "a.txt"]):
        probs += run_and_check(p, fx, args, ordered=[header(p, fx), result(p, "--xxh3", fx, "a.txt")], files=1)
    rc, out, err = p.run(["--io_unit=-1", "a.txt"], fx.root)
    expect(probs, "--io_unit=-1", (rc, out, err.startswith("--io_unit takes 32 KiB times a power of two")),
           (USAGE_EXIT, b"", True))
    probs += run_and_check(p, fx, ["--ovl=-1", "a.txt"], code=USAGE_EXIT,
                           stderr="--ovl takes 1 to 1024 reads in flight\n", ordered=[])
    probs += run_and_check(p, fx, ["--ovl=-0", "a.txt"], code=USAGE_EXIT,
                           stderr=usage("--ovl takes 1 to 1024 reads in flight"), ordered=[])
    return probs


# Names as the system takes them: literal list names, ".." after a link --------------------------

@case("files-from names are names: wildcard characters in them are no pattern; the command line's are",
      files={"lit/axb": b"x\n", "lit/ayb": b"y\n", "lit/in/f": b"f\n"})
def _(p, fx):
    lit = os.path.join(fx.root, "lit")
    md5 = lambda name: hashlib.md5(open(os.path.join(lit, name), "rb").read()).hexdigest()
    with open(os.path.join(lit, "names"), "wb") as f:
        f.write(b"*\na?b\nin\n")
    probs = []
    if p.win:
        # No file there holds * or ?: such a name is not found, never widened into a pattern.
        rc, out, err = p.run(["--non_stop", "--format=gnu", "--md5", "--files-from=names"], lit)
        expect(probs, "files-from", (rc, out.decode("utf-8").split("\n")[:-1], err),
               (1, ["%s  in/f" % md5("in/f")], '"*" not found\n"a?b" not found\n'))  # as the list names them
    else:
        for name in ("*", "a?b"):
            with open(os.path.join(lit, name), "wb") as f:
                f.write(name.encode() + b"\n")
        rc, out, _ = p.run(["--format=gnu", "--md5", "--files-from=names"], lit)
        expect(probs, "files-from", (rc, out.decode("utf-8").split("\n")[:-1]),
               (0, ["%s  *" % md5("*"), "%s  a?b" % md5("a?b"), "%s  in/f" % md5("in/f")]))
    # On the command line the same text is a pattern.
    rc, out, _ = p.run(["--format=gnu", "--md5", "a?b"], lit)
    expect(probs, "command line", (rc, sorted(out.decode("utf-8").split("\n")[:-1])),
           (0, sorted("%s  %s" % (md5(n), n) for n in ["axb", "ayb"] + ([] if p.win else ["a?b"]))))
    return probs


@case("Linux: .. after a link leaves where the link leads, as the system opens it; check lists too", only="linux",
      files={"here/a.txt": b"here\n", "other/a.txt": b"other\n", "other/sub/": None,
             "here/lnk": ("symlink", "../other/sub")})
def _(p, fx):
    here = os.path.join(fx.root, "here")
    seen = subprocess.run(["cat", "lnk/../a.txt"], cwd=here, capture_output=True, check=True).stdout
    digest = hashlib.sha256(seen).hexdigest()
    probs = []
    probs += run_and_check(p, fx, ["--sha256", "lnk/../a.txt"], cwd=here, files=1,
                           ordered=[header(p, fx, "other"), "  sha256 <%s>: a.txt" % digest])
    # The list forms name the file as typed, also under a directory so named.
    for arg in ("lnk/../a.txt", "lnk/.."):
        rc, out, _ = p.run(["--format=gnu", "--sha256", arg], here)
        expect(probs, "gnu " + arg, (rc, out), (0, ("%s  lnk/../a.txt\n" % digest).encode()))
    r = subprocess.run(["sha256sum", "lnk/../a.txt"], cwd=here, capture_output=True, check=True)
    with open(os.path.join(here, "list"), "wb") as f:
        f.write(r.stdout)
    rc, out, err = p.run(["--check", "--sha256", "list"], here)
    expect(probs, "check", (rc, out, err), (0, b"lnk/../a.txt: OK\n", ""))
    r = subprocess.run(["sha256sum", "-c", "list"], cwd=here, capture_output=True)
    expect(probs, "sha256sum -c", r.returncode, 0)
    # Where the system cannot get through the name, neither does the tool.
    for arg in ("missing/../a.txt", "a.txt/../a.txt"):
        probs += run_and_check(p, fx, [arg], cwd=here, code=1, files=0, ordered=['"%s/%s" not found' % (here, arg)])
    return probs


@case("check --ignore-missing skips a file that is not there; a path through a file is unreadable on Linux "
      "(ENOTDIR), not there on Windows (path not found)", files={"f": b"file\n"})
def _(p, fx):
    md5 = hashlib.md5(b"file\n").hexdigest()
    with open(os.path.join(fx.root, "list"), "w") as f:
        f.write("%s  f\n%s  f/x\n%s  gone\n" % (md5, md5, md5))
    rc, lines, err = check_lines(p, fx, ["--md5", "--ignore-missing", "list"])
    if p.win:
        want = (0, ["f: OK"], "")
    else:
        want = (1, ["f: OK", "f/x: FAILED open or read"],
                'Can\'t open "f/x" (%s)\nWARNING: 1 listed file could not be read\n' % code_text(p, 20))
    probs = []
    expect(probs, "check", (rc, lines, err), want)
    return probs
