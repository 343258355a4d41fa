"""Command-line cases: check mode, the list forms and --files-from."""

from e2e_common import *  # noqa: F401,F403


# Check mode, list forms and --files-from ----------------------------------------------------


@case("list forms: gnu and bsd lines name each file by its path, no headers, no totals", files=LIST_FILES)
def _(p, fx):
    probs = []
    out = make_list(p, fx, "gnu", "--md5", "d/a b.txt")
    expect(probs, "gnu", out, "%s  d/a b.txt\n" % hashlib.md5(b"hello\n").hexdigest())
    out = make_list(p, fx, "bsd", "--xxh3", "d/-dash")
    expect(probs, "bsd", out, "XXH128 (d/-dash) = %s\n" % xxhsum("-H2", os.path.join(fx.root, "d/-dash")))
    out = make_list(p, fx, "gnu", "--sha1", "d")
    want = sorted("%s  d/%s" % (hashlib.sha1(LIST_FILES["d/" + n]).hexdigest(), n)
                  for n in ["a b.txt", "\u00e9t\u00e9.txt", "-dash", "empty", "sub/c.bin"])
    expect(probs, "gnu of a directory", sorted(out.split("\n")[:-1]), want)
    probs += run_and_check(p, fx, ["--format=tag", "d"], code=USAGE_EXIT,
                           stderr=usage('"--format" takes vorsum, gnu, bsd or record'), ordered=[])
    for opt in ["--quiet", "--status", "--strict", "--ignore-missing"]:
        probs += run_and_check(p, fx, [opt, "d"], code=USAGE_EXIT, stderr=usage(opt + " is for --check"), ordered=[])
    return probs


@case("check: a list in each form checks OK; a changed byte FAILS; exit codes", files=LIST_FILES)
def _(p, fx):
    probs = []
    for form in FORMS:
        make_list(p, fx, form)
        rc, lines, err = check_lines(p, fx, ["--sha256", "list"])
        expect(probs, form + " exit", rc, 0)
        expect(probs, form + " stderr", err, "")
        expect(probs, form + " all OK", len(lines) == 5 and all(l.endswith(": OK") for l in lines), True)
    for form in FORMS:  # a name with a leading dash, in the working directory
        make_list(p, fx, form, target="-top")
        rc, lines, err = check_lines(p, fx, ["--sha256", "list"])
        expect(probs, form + " -top", (rc, lines, err),
               (0, [(p.path(fx.root) + p.sep if form == "vorsum" else "") + "-top: OK"], ""))
    make_list(p, fx, "gnu")
    with open(os.path.join(fx.root, "d/sub/c.bin"), "r+b") as f:
        f.seek(1000)
        f.write(b"\xff")
    rc, lines, err = check_lines(p, fx, ["--sha256", "list"])
    expect(probs, "changed exit", rc, 1)
    expect(probs, "changed line", [l for l in lines if not l.endswith(": OK")], ["d/sub/c.bin: FAILED"])
    expect(probs, "changed stderr", err, "WARNING: 1 computed checksum did NOT match\n")
    rc, lines, err = check_lines(p, fx, ["--sha256", "--quiet", "list"])
    expect(probs, "quiet", (rc, lines), (1, ["d/sub/c.bin: FAILED"]))
    rc, lines, err = check_lines(p, fx, ["--sha256", "--status", "list"])
    expect(probs, "status", (rc, lines, err), (1, [], ""))
    return probs


@case("check --status: only what says a list could not be checked; no plans, no warnings", files=LIST_FILES)
def _(p, fx):
    probs = []
    make_list(p, fx, "gnu")
    os.remove(os.path.join(fx.root, "d/-dash"))
    with open(os.path.join(fx.root, "bad"), "wb") as f:
        f.write(b"not a digest line\n")
    with open(os.path.join(fx.root, "gone"), "wb") as f:
        f.write(("%s  d/none\n" % hashlib.sha256(b"").hexdigest()).encode())
    rows = [  # arguments, exit code, standard error
        (["--status", "nolist"], 1, 'Can\'t open "nolist" (%s)\n' % code_text(p, 2)),
        (["--status", "bad"], 1, '"bad": no properly formatted lines found\n'),
        (["--status", "--ignore-missing", "gone"], 1, ""),
        (["--status", "--verbose", "--sha256", "list", "bad"], 1, '"bad": no properly formatted lines found\n'),
        (["--status", "--ignore-missing", "--verbose", "--sha256", "list"], 0, ""),
    ]
    for args, code, err in rows:
        rc, lines, got = check_lines(p, fx, args)
        expect(probs, " ".join(args), (rc, lines, got), (code, [], err))
    return probs


SUMS_FILES = {"a b.txt": b"hello\n", "\u00e9t\u00e9.txt": b"summer\n", "empty": b"", "sub/c.bin": bytes(range(256)) * 50}
SUMS = [("SHA256SUMS", ["sha256sum"]), ("SHA1SUMS", ["sha1sum"]), ("SHA512SUMS", ["sha512sum"]),
        ("MD5SUMS", ["md5sum"]), ("files.md5", ["md5sum"]), ("XXH64SUMS", ["xxhsum", "-H1"]),
        ("XXH128SUMS", ["xxhsum", "-H2"])]


@case("check without an algorithm option: the digest's length, and for 32 digits the list's name or its first "
      "readable file, tell it", files=SUMS_FILES)
def _(p, fx):
    probs = []
    names = sorted(SUMS_FILES)
    for list_name, peer in SUMS:
        r = subprocess.run(peer + names, cwd=fx.root, capture_output=True, check=True)
        with open(os.path.join(fx.root, list_name), "wb") as f:
            f.write(r.stdout)
        rc, lines, err = check_lines(p, fx, [list_name])
        expect(probs, list_name, (rc, sorted(lines), err), (0, sorted(n + ": OK" for n in names), ""))
    # MD5 digests in a list whose name does not say: the first listed file matches MD5, and that
    # decides for the list, said once.
    shutil.copy(os.path.join(fx.root, "MD5SUMS"), os.path.join(fx.root, "list"))
    rc, lines, err = check_lines(p, fx, ["list"])
    expect(probs, "MD5 by the first file", (rc, sorted(lines), err),
           (0, sorted(n + ": OK" for n in names),
            '"list": its 32-digit digests are MD5 (the first readable file matched it)\n'))
    rc, lines, err = check_lines(p, fx, ["--md5", "list"])
    expect(probs, "--md5 list", (rc, len(lines), err), (0, 4, ""))
    # XXH3-128 digests in a list named for MD5: the name decides, and after the verdicts a line
    # names the other algorithm. A list with one match has no such line.
    shutil.copy(os.path.join(fx.root, "XXH128SUMS"), os.path.join(fx.root, "x.md5"))
    rc, lines, err = check_lines(p, fx, ["x.md5"])
    expect(probs, "XXH3-128 as MD5", (rc, err.split("\n")[0]),
           (1, '"x.md5": its 32-digit digests were read as MD5; if they are XXH3-128, check with --xxh3'))
    with open(os.path.join(fx.root, "x.md5"), "ab") as f:
        f.write(("%s  empty\n" % hashlib.md5(b"").hexdigest()).encode())
    rc, lines, err = check_lines(p, fx, ["x.md5"])
    expect(probs, "one match: no line", (rc, err), (1, "WARNING: 4 computed checksums did NOT match\n"))
    rc, lines, err = check_lines(p, fx, ["--sha256", "XXH64SUMS"])  # an option always wins
    expect(probs, "option wins", (rc, lines, err),
           (1, [], '"XXH64SUMS": no properly formatted lines found\n'))  # said alone, not counted
    return probs


@case("check: a deleted file is FAILED open or read, and nothing with --ignore-missing", files=LIST_FILES)
def _(p, fx):
    probs = []
    make_list(p, fx, "bsd", "--md5")
    os.remove(os.path.join(fx.root, "d/-dash"))
    rc, lines, err = check_lines(p, fx, ["list"])
    expect(probs, "exit", rc, 1)
    expect(probs, "line", [l for l in lines if not l.endswith(": OK")], ["d/-dash: FAILED open or read"])
    expect(probs, "stderr", err,
           'Can\'t open "d/-dash" (%s)\nWARNING: 1 listed file could not be read\n' % code_text(p, 2))
    rc, lines, err = check_lines(p, fx, ["--ignore-missing", "list"])
    expect(probs, "ignored", (rc, len(lines), err), (0, 4, ""))
    rc, lines, err = check_lines(p, fx, ["--ignore-missing", "--quiet", "list"])
    expect(probs, "ignored quiet", (rc, lines, err), (0, [], ""))
    return probs


@case("check: FAILED open or read is followed on standard error by why, as the list names the file; "
      "nothing under --status", files={"a.txt": b"hello\n", "sub/locked": b"busy\n"})
def _(p, fx):
    md5 = hashlib.md5(b"hello\n").hexdigest()
    with open(os.path.join(fx.root, "list"), "w") as f:
        f.write("%s  a.txt\n%s  sub/gone\n%s  sub/locked\n" % (md5, md5, md5))
    probs = []
    with unreadable(p, fx, "sub/locked") as (options, code):
        gone, locked = 'Can\'t open "sub/gone" (%s)\n' % code_text(p, 2), 'Can\'t open "sub/locked" (%s)\n' % code
        rows = [  # options, verdicts, standard error
            ([], ["a.txt: OK", "sub/gone: FAILED open or read", "sub/locked: FAILED open or read"],
             gone + locked + "WARNING: 2 listed files could not be read\n"),
            (["--quiet"], ["sub/gone: FAILED open or read", "sub/locked: FAILED open or read"],
             gone + locked + "WARNING: 2 listed files could not be read\n"),
            (["--ignore-missing"], ["a.txt: OK", "sub/locked: FAILED open or read"],
             locked + "WARNING: 1 listed file could not be read\n"),
            (["--status"], [], ""),
        ]
        for opts, verdicts, err in rows:
            probs += run_and_check(p, fx, ["--check", "--md5"] + opts + ["list"], code=1, ordered=verdicts,
                                   stderr=err, **options)
    return probs


@case("check: malformed lines warn, fail only with --strict; BOM and CR LF lists", files=LIST_FILES)
def _(p, fx):
    probs = []
    out = make_list(p, fx, "gnu", "--xxh")
    with open(os.path.join(fx.root, "list"), "wb") as f:
        f.write(b"\xef\xbb\xbf" + out.replace("\n", "\r\n").encode("utf-8") + b"not a digest line\r\n")
    rc, lines, err = check_lines(p, fx, ["--xxh", "list"])
    expect(probs, "exit", rc, 0)
    expect(probs, "lines", sorted(lines), sorted("d/%s: OK" % n for n in
           ["a b.txt", "\u00e9t\u00e9.txt", "-dash", "empty", "sub/c.bin"]))
    expect(probs, "stderr", err, "WARNING: 1 line is improperly formatted\n")
    rc, lines, err = check_lines(p, fx, ["--xxh", "--strict", "list"])
    expect(probs, "strict exit", rc, 1)
    rc, lines, err = check_lines(p, fx, ["--md5", "list"])  # MD5's digest length: nothing fits
    expect(probs, "wrong algorithm", (rc, lines), (1, []))
    return probs


RESULT_LINE = re.compile(r"^  \w+ <[0-9a-f]+>: ")


@case("list forms: every line that is no list line goes to standard error, so that the list checks whole; "
      "exit 1")
def _(p, fx):
    probs = []
    with unreadable(p, fx, "sub/c.txt") as (options, code):
        for extra in ([], ["--verbose"]):
            args = ["--non_stop", "--sha256"] + extra + ["a.txt", "missing", "sub/c.txt", "b.bin"]
            # The tool's own form shows the same lines on standard output, among its headers and results;
            # the list forms name the files as their list lines would, as typed.
            rc, own, err = p.run(args, fx.root, **options)
            side = [l for l in body(own)[0] if not l.endswith(" :") and not RESULT_LINE.match(l)]
            expect(probs, "own form %s" % extra, (rc, err, len(side) > 1), (1, "", True))
            own_names = {'"%s%smissing" not found' % (p.path(fx.root), p.sep): '"missing" not found',
                         'Can\'t open "c.txt" (%s)' % code: 'Can\'t open "sub/c.txt" (%s)' % code}
            expect(probs, "own form's failure lines %s" % extra, all(l in side for l in own_names), True)
            side = [own_names.get(l, l) for l in side]
            for form in ("--format=gnu", "--format=bsd"):
                what = "%s %s" % (form, " ".join(extra))
                rc, out, err = p.run([form] + args, fx.root, **options)
                expect(probs, what + ": exit code and standard error", (rc, err), (1, "".join(l + "\n" for l in side)))
                with open(os.path.join(fx.root, "list"), "wb") as f:
                    f.write(out)
                r = subprocess.run(["sha256sum", "-c", "--strict", "list"], cwd=fx.root, capture_output=True)
                expect(probs, what + ": sha256sum -c of standard output", (r.returncode, r.stdout, r.stderr),
                       (0, b"a.txt: OK\nb.bin: OK\n", b""))
    return probs


FAILING_TREE = {"a.txt": b"hello\n", "sub/x": b"1\n", "sub2/x": b"2\n", "d/f": b"3\n", "top/f": b"4\n",
                "top/loop": ("symlink", ".")}


@case("list forms: every failure line names its file as the list line would, as typed, relative where the "
      "list is", files=FAILING_TREE)
def _(p, fx):
    probs = []
    with unreadable(p, fx, "sub/x") as (options, code), unreadable(p, fx, "sub2/x"):
        # A directory closed to the tool: Linux only, where the tool runs unprivileged.
        locked = not p.win
        if locked:
            os.chmod(os.path.join(fx.root, "d"), 0)
        listable = ["a.txt", "top/f"] + ([] if locked else ["d/f"])
        args = ["--non_stop", "--recur", "--sha256", ".", "missing", "sub%sx" % p.sep] + (["d"] if locked else [])
        want_err = ['Can\'t open "./sub/x" (%s)' % code, 'Can\'t open "./sub2/x" (%s)' % code,
                    '"./top/loop" leads back to a directory above it: not walked again',
                    '"missing" not found', 'Can\'t open "sub/x" (%s)' % code]
        if locked:
            want_err += ['Can\'t list "./d" (%s)' % code_text(p, 13), 'Can\'t list "d" (%s)' % code_text(p, 13)]
        for form, line in (("--format=gnu", "%s  %s"), ("--format=bsd", "SHA256 (%s) = %s")):
            rc, out, err = p.run([form] + args, fx.root, **options)
            digests = [hashlib.sha256(FAILING_TREE[n]).hexdigest() for n in listable]
            want_out = sorted(line % ((d, "./" + n) if form == "--format=gnu" else ("./" + n, d))
                              for n, d in zip(listable, digests))
            expect(probs, form, (rc, sorted(out.decode().split("\n")[:-1]), sorted(err.split("\n")[:-1])),
                   (1, want_out, sorted(want_err)))
    return probs


@case("files-from: paths one a line after those of the command line", files=LIST_FILES)
def _(p, fx):
    probs = []
    with open(os.path.join(fx.root, "names"), "wb") as f:
        f.write("d/\u00e9t\u00e9.txt\r\n\r\nd/-dash\n".encode("utf-8"))
    md5 = lambda rel: hashlib.md5(LIST_FILES[rel]).hexdigest()
    rc, out, err = p.run(["--format=gnu", "--md5", "--files-from=names", "d/a b.txt"], fx.root)
    expect(probs, "out", (rc, out.decode("utf-8"), err),
           (0, "%s  d/a b.txt\n%s  d/\u00e9t\u00e9.txt\n%s  d/-dash\n" % (md5("d/a b.txt"), md5("d/\u00e9t\u00e9.txt"),
                                                                     md5("d/-dash")), ""))
    rc, out, err = p.run(["--files-from=nothing"], fx.root)
    expect(probs, "missing names file", (rc, err), (1, 'Can\'t open "nothing" (%s)\n' % code_text(p, 2)))
    return probs


# What `find . -name 'f*'` finds, and more than one read of the list takes.
FOUND = dict({"f%03d" % k: b"%d\n" % k for k in range(300)}, **{"f with  spaces": b"spaces\n"})


@case("files-from: a line holding a NUL byte is a failure line, never a name cut at it; "
      "--files0-from takes the same bytes name by name", files=FOUND)
def _(p, fx):
    names = sorted(FOUND)
    if not p.win:  # Windows names hold neither
        for odd in ("f-star*x", "f\nnewline"):
            with open(os.path.join(fx.root, odd), "wb") as f:
                f.write(odd.encode() + b"\n")
            names.append(odd)
    found = b"".join(b"./" + n.encode() + b"\0" for n in names)  # as find -print0 writes them
    with open(os.path.join(fx.root, "names0"), "wb") as f:
        f.write(found)
    probs = run_and_check(p, fx, ["--format=gnu", "--md5", "--files-from=-"], stdin=found, code=1,
                          ordered=[], stderr='"-" line 1 holds a NUL byte: not a name\n')
    rc, named, err = p.run(["--format=gnu", "--md5", "--"] + ["./" + n for n in names], fx.root)
    expect(probs, "named on the command line", (rc, err, named.count(b"\n")), (0, "", len(names)))
    expect(probs, "a name with spaces", "%s  ./f with  spaces\n" % hashlib.md5(b"spaces\n").hexdigest()
           in named.decode(), True)
    for args, feed in ((["--files0-from=names0"], None), (["--files0-from=-"], found)):
        rc, out, err = p.run(["--format=gnu", "--md5"] + args, fx.root, stdin=feed)
        expect(probs, " ".join(args) + ": exit, standard error, output as named", (rc, err, out == named),
               (0, "", True))
    return probs


@case("files-from: lines count from 1; --non_stop goes on after a NUL line; in a check the names are lists")
def _(p, fx):
    md5 = lambda rel: hashlib.md5(FILES[rel]).hexdigest()
    with open(os.path.join(fx.root, "names"), "wb") as f:
        f.write(b"a.txt\r\nb\0c\n\nempty\n")
    with open(os.path.join(fx.root, "list"), "wb") as f:
        f.write(b"%s  a.txt\n" % md5("a.txt").encode())
    with open(os.path.join(fx.root, "lists"), "wb") as f:
        f.write(b"list\nx\0y\nlist\n")
    a_line, bad = "%s  a.txt" % md5("a.txt"), '"%s" line 2 holds a NUL byte: not a name'
    probs = run_and_check(p, fx, ["--format=gnu", "--md5", "--files-from=names"], code=1,
                          ordered=[a_line], stderr=bad % "names" + "\n")
    probs += run_and_check(p, fx, ["--format=gnu", "--md5", "--non_stop", "--files-from=names"], code=1,
                           ordered=[a_line, "%s  empty" % md5("empty")], stderr=bad % "names" + "\n")
    probs += run_and_check(p, fx, ["--check", "--md5", "--files-from=lists"], code=1,
                           ordered=["a.txt: OK", bad % "lists", "a.txt: OK"])
    probs += run_and_check(p, fx, ["--check", "--md5", "--status", "--files-from=lists"], code=1, ordered=[])
    if not p.win:  # a directory opens there, and reading it fails
        probs += run_and_check(p, fx, ["--format=gnu", "--md5", "--files-from=sub", "a.txt"], code=1,
                               ordered=[a_line], stderr='Can\'t read "sub" (%s)\n' % code_text(p, 21))
    return probs


@case("files-from=-: a name is hashed as soon as it is read, while the list is still being written")
def _(p, fx):
    import select
    cmd = ([p.runner] if p.win else []) + [p.tool, "--format=gnu", "--md5", "--files-from=-"]
    proc = subprocess.Popen(cmd, cwd=fx.root, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, env=dict(os.environ, LC_ALL="C.UTF-8"))
    try:
        proc.stdin.write(b"a.txt\n")
        proc.stdin.flush()
        # Only a guard against waiting for ever: a tool that reads the whole list first never answers.
        ready, _, _ = select.select([proc.stdout], [], [], 60)
        first = proc.stdout.readline() if ready else b""
        proc.stdin.write(b"sub/c.txt\n")
        proc.stdin.close()
        rest = proc.stdout.read()
        rc = proc.wait(timeout=60)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    md5 = lambda rel: hashlib.md5(FILES[rel]).hexdigest()
    probs = []
    expect(probs, "the first name's line before the list ends", first, b"%s  a.txt\n" % md5("a.txt").encode())
    expect(probs, "then the rest", (rc, rest), (0, b"%s  sub/c.txt\n" % md5("sub/c.txt").encode()))
    return probs


@case("a run of more than a second with standard error on a pipe or a file: no progress line, nothing written there")
def _(p, fx):
    import time
    md5 = lambda rel: hashlib.md5(FILES[rel]).hexdigest()
    want = b"%s  a.txt\n%s  b.bin\n" % (md5("a.txt").encode(), md5("b.bin").encode())
    probs = []
    # The second name comes after the progress line's first second: the run lasts that long.
    for opts, to_file in (([], False), (["--jobs=3"], True), (["--no_progress"], False)):
        err_path = os.path.join(fx.root, "err")
        cmd = ([p.runner] if p.win else []) + [p.tool] + opts + ["--format=gnu", "--md5", "--files-from=-"]
        with open(err_path, "wb") if to_file else contextlib.nullcontext(subprocess.PIPE) as err_to:
            proc = subprocess.Popen(cmd, cwd=fx.root, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=err_to,
                                    env=dict(os.environ, LC_ALL="C.UTF-8"))
            try:
                proc.stdin.write(b"a.txt\n")
                proc.stdin.flush()
                time.sleep(1.5)
                out, err = proc.communicate(b"b.bin\n", timeout=120)
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
        if to_file:
            with open(err_path, "rb") as f:
                err = f.read()
        expect(probs, " ".join(opts) + (" standard error to a file" if to_file else " standard error to a pipe"),
               (proc.returncode, out, err), (0, want, b""))
    return probs


@case("check: a list line holding a NUL byte is improperly formatted, never a check of the name cut at it")
def _(p, fx):
    md5 = lambda rel: hashlib.md5(FILES[rel]).hexdigest()
    with open(os.path.join(fx.root, "list"), "wb") as f:
        f.write(b"%s  a.txt\0 and more\n%s  b.bin\n" % (md5("a.txt").encode(), md5("b.bin").encode()))
    probs = []
    for opts, code in (([], 0), (["--strict"], 1)):
        probs += run_and_check(p, fx, ["--check", "--md5"] + opts + ["list"], code=code, ordered=["b.bin: OK"],
                               stderr="WARNING: 1 line is improperly formatted\n")
    return probs


@case("check with no list at all: said on standard error, exit 1; a run with nothing to hash still succeeds")
def _(p, fx):
    none = "--check: no list was given\n"
    probs = run_and_check(p, fx, ["--check", "--files-from=empty"], code=1, stderr=none, ordered=[])
    probs += run_and_check(p, fx, ["--check", "--status", "--files-from=-"], stdin=b"\r\n\n", code=1,
                           stderr=none, ordered=[])
    probs += run_and_check(p, fx, ["--files-from=empty"], ordered=[], files=0)
    return probs


def peak_run(p, args, cwd, out_path, err_path):
    """Runs the tool with standard output to out_path and standard error to err_path: (exit code,
    the process's peak resident memory in KiB). The figure includes what the process held before
    it started the tool (this one's memory, copied), so the caller keeps no large data meanwhile."""
    with open(out_path, "wb") as out, open(err_path, "wb") as errs:
        proc = subprocess.Popen([p.tool] + args, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out, stderr=errs)
        _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)  # reaped here, so that Popen waits no more
    return proc.returncode, usage.ru_maxrss


LONG_LINE = 100 * 2 ** 20


def write_parts(path, parts):
    """Writes the text of parts, each (bytes, times), without holding it whole."""
    with open(path, "wb") as f:
        for piece, times in parts:
            for done in range(0, times, 2 ** 20):
                f.write(piece * min(2 ** 20, times - done))


def holds_parts(path, parts):
    """The file holds exactly the text of parts (see write_parts), compared piece by piece."""
    with open(path, "rb") as f:
        for piece, times in parts:
            for done in range(0, times, 2 ** 20):
                want = piece * min(2 ** 20, times - done)
                if f.read(len(want)) != want:
                    return False
        return f.read(1) == b""


@case("a 100 MiB line in a check list or a --files-from list: memory a few times the line, not the list's "
      "copies", only="linux")
def _(p, fx):
    a_md5 = hashlib.md5(FILES["a.txt"]).hexdigest().encode()
    long_name = (b"x", LONG_LINE)
    write_parts(os.path.join(fx.root, "list"), [(a_md5 + b"  ", 1), long_name, (b"\n%s  a.txt\n" % a_md5, 1)])
    write_parts(os.path.join(fx.root, "names"), [(b"a.txt\n", 1), long_name, (b"\nb.bin\n", 1)])
    bound = 7 * LONG_LINE // 2 // 1024  # KiB: three and a half times the line
    rows = ((["--check", "--md5", "list"], [long_name, (b": FAILED open or read\na.txt: OK\n", 1)],
             [(b"Can't open \"", 1), long_name, (b'" (%s)\n' % code_text(p, 36).encode(), 1),
              (b"WARNING: 1 listed file could not be read\n", 1)]),
            (["--format=gnu", "--md5", "--files-from=names"], [(b"%s  a.txt\n" % a_md5, 1)],
             [(b'GetFullPathNameW(%s) "' % code_text(p, 36).encode(), 1), long_name, (b'"\n', 1)]))
    probs, out_path, err_path = [], os.path.join(fx.root, "out"), os.path.join(fx.root, "err")
    for args, want_out, want_err in rows:
        for jobs in ([], ["--jobs=3"]):
            what = " ".join(jobs + args)
            rc, peak = peak_run(p, jobs + args, fx.root, out_path, err_path)
            expect(probs, what, (rc, holds_parts(out_path, want_out), holds_parts(err_path, want_err)),
                   (1, True, True))
            # A checker build (races, or memory and undefined behaviour) holds shadow memory beside
            # every byte the tool touches, and the memory checker keeps freed blocks aside a while:
            # its peak says nothing of the tool's own, so only the output counts.
            if peak > bound and not CHECKER_BUILD:
                probs.append("%s: peak resident memory %d MiB, more than %d MiB" % (what, peak // 1024, bound // 1024))
    return probs


ODD_NAMES = {"o/back\\slash": b"1\n", "o/new\nline": b"2\n", "o/both\\\nx": b"3\n"}


@case("list forms: backslash and newline in names are escaped and read back", only="linux", files=ODD_NAMES)
def _(p, fx):
    probs = []
    out = make_list(p, fx, "gnu", "--sha256", "o")
    want = sorted(["\\%s  o/back\\\\slash" % hashlib.sha256(b"1\n").hexdigest(),
                   "\\%s  o/new\\nline" % hashlib.sha256(b"2\n").hexdigest(),
                   "\\%s  o/both\\\\\\nx" % hashlib.sha256(b"3\n").hexdigest()])
    expect(probs, "gnu", sorted(out.split("\n")[:-1]), want)
    rc, lines, err = check_lines(p, fx, ["--sha256", "list"])
    expect(probs, "check", (rc, sorted(lines), err),
           (0, sorted(["o/back\\slash: OK", "\\o/new\\nline: OK", "\\o/both\\\\\\nx: OK"]), ""))
    r = subprocess.run(["sha256sum", "-c", "list"], cwd=fx.root, capture_output=True)
    expect(probs, "sha256sum -c", r.returncode, 0)
    return probs


PEERS = [("sha256sum", "--sha256"), ("md5sum", "--md5"), ("sha1sum", "--sha1"), ("sha512sum", "--sha512"),
         ("xxhsum -H1", "--xxh"), ("xxhsum -H2", "--xxh3")]


@case("interoperability: the common tools' lists check OK, and ours check OK with theirs", only="linux",
      files=LIST_FILES)
def _(p, fx):
    probs = []
    names = ["d/a b.txt", "d/\u00e9t\u00e9.txt", "d/empty", "d/sub/c.bin"]
    for peer, opt in PEERS:
        for tag in [[], ["--tag"]]:
            r = subprocess.run(peer.split() + tag + names, cwd=fx.root, capture_output=True, check=True)
            with open(os.path.join(fx.root, "list"), "wb") as f:
                f.write(r.stdout)
            rc, lines, err = check_lines(p, fx, [opt, "list"])
            expect(probs, "%s %s" % (peer, tag), (rc, sorted(lines), err), (0, sorted(n + ": OK" for n in names), ""))
    for peer, opt in [("sha256sum", "--sha256"), ("xxhsum", "--xxh3"), ("xxhsum", "--xxh")]:
        make_list(p, fx, "gnu", opt)
        r = subprocess.run([peer, "-c", "list"], cwd=fx.root, capture_output=True)
        expect(probs, "%s -c of ours (%s)" % (peer, opt), (r.returncode, r.stderr), (0, b""))
    return probs


@case("check on Windows: a list the tool wrote to a file (CR LF), and a list of the common tools",
      only="win64", files=LIST_FILES)
def _(p, fx):
    probs = []
    names = ["d/a b.txt", "d/\u00e9t\u00e9.txt", "d/empty", "d/sub/c.bin"]
    for form in FORMS:
        # A disk file: UTF-8 with CR LF.
        _, written, _ = p.run(FORMS[form] + ["--recur", "d"], fx.root, to_file=os.path.join(fx.root, "list"))
        expect(probs, form + " written with CR LF", b"\r\n" in written, True)
        rc, lines, err = check_lines(p, fx, ["list"])
        # The gnu lines' 32 digits are left to the first file, which finds XXH3-128.
        said = '"list": its 32-digit digests are XXH3-128 (the first readable file matched it)\n' if form == "gnu" else ""
        expect(probs, form, (rc, len(lines), err), (0, 5, said))
    r = subprocess.run(["sha256sum"] + names, cwd=fx.root, capture_output=True, check=True)
    with open(os.path.join(fx.root, "list"), "wb") as f:
        f.write(r.stdout)
    rc, lines, err = check_lines(p, fx, ["--sha256", "list"])
    expect(probs, "sha256sum's list", (rc, sorted(lines), err), (0, sorted(n + ": OK" for n in names), ""))
    return probs


# What the common checkers accept: each list is read by sha256sum -c (or its kin) on the host
# and by the tool, which must say the same of it -----------------------------------------------

PEER_FILES = {"f": b"hello\n", "g h": b"other\n"}
# A good line before the odd one: it fixes whether the list's untagged lines have a marker.
GOOD_MARKED = "%s  g h" % hashlib.sha256(b"other\n").hexdigest()
GOOD_ONE_BLANK = "%s g h" % hashlib.sha256(b"other\n").hexdigest()


def peer_said(stdout, stderr):
    """(verdict lines, what the summary says) from a checker's output, its own words set aside: the
    count of improperly formatted lines (0 when none is said) and whether the list had no proper line."""
    lines = stdout.decode("utf-8", errors="replace").split("\n")[:-1]
    errs = stderr if isinstance(stderr, str) else stderr.decode("utf-8", errors="replace")
    count = re.search(r"WARNING: (\d+) lines? (is|are) improperly formatted", errs)
    return lines, int(count.group(1)) if count else 0, "no properly formatted" in errs


def same_as_peer(p, fx, peer, opt, list_bytes, what):
    """The list checked by the peer (peer -c, then with --strict) and by the tool (--check opt,
    then with --strict): exit codes, verdicts and the improperly formatted warnings agree."""
    with open(os.path.join(fx.root, "L"), "wb") as f:
        f.write(list_bytes)
    probs = []
    for strict in ([], ["--strict"]):
        r = subprocess.run([peer, "-c"] + strict + ["L"], cwd=fx.root, capture_output=True)
        # The parse is the same whatever the thread count: one run is enough.
        rc, out, err = p.run(["--check", opt] + strict + ["L"], fx.root, jobs=False)
        expect(probs, "%s %s%r" % (what, " ".join(strict), list_bytes), (rc,) + peer_said(out, err),
               (r.returncode,) + peer_said(r.stdout, r.stderr))
    return probs


H = hashlib.sha256(b"hello\n").hexdigest()
ODD_LINES = [  # each alone in its list, and after a good line; with LF and with CR LF line ends
    H + " f", H + "\tf", H + "\t*f", H.upper() + " f", " " + H + "  f", "\t " + H + " *f", H + "\t\tf",
    H + "  f", H + "   f", H + " *", H + "  *f", H + " ", H + "\t", H + "*f", "\\ " + H + "  f", " \\" + H + "  f",
    "\\" + H + "  g\\\\h", "\\" + H + "  g\\th",
    "SHA256 (f)=" + H, "SHA256(f)= " + H, "SHA256(f)=" + H, "SHA256 (f)\t=\t" + H, "  SHA256 (f) = " + H,
    "SHA256 (f) b) = " + H, "SHA256 () = " + H, "SHA256  (f) = " + H, "SHA256 (f) = " + H + " ",
    "SHA256\t(f) = " + H, "sha256 (f) = " + H, "\\SHA256 (f) = " + H,
    "   ", "\t", "#" + H + "  f", " #", "not a digest line",
]


def batch_said(stdout, stderr):
    """peer_said over several lists checked in one run: the counts of improperly formatted lines
    summed (the peer says them list by list, the tool once), and the lists with no proper line."""
    lines, _, _ = peer_said(stdout, stderr)
    errs = stderr if isinstance(stderr, str) else stderr.decode("utf-8", errors="replace")
    counts = re.findall(r"WARNING: (\d+) lines? (?:is|are) improperly formatted", errs)
    return lines, sum(map(int, counts)), sorted(re.findall(r'"?(L\d+)"?: no properly formatted', errs))


def odd_lists(line):
    """The lists of one odd line: alone (LF, CR LF), after a marked line, after one without a marker."""
    for before, end in (("", "\n"), ("", "\r\n"), (GOOD_MARKED, "\n"), (GOOD_ONE_BLANK, "\r\n")):
        yield ((before + end if before else "") + line + end).encode()


@case("check reads each odd line as sha256sum -c reads it: verdicts, exit codes, improperly formatted "
      "lines, --strict", files=PEER_FILES)
def _(p, fx):
    probs = []
    if not p.win:
        for line in ODD_LINES:
            for text in odd_lists(line):
                probs += same_as_peer(p, fx, "sha256sum", "--sha256", text, "")
        return probs
    # Under Wine each run costs much more: every list in one run, which the peer checks in one too.
    names = []
    for k, text in enumerate(t for line in ODD_LINES for t in odd_lists(line)):
        names.append("L%d" % k)
        with open(os.path.join(fx.root, names[-1]), "wb") as f:
            f.write(text)
    for strict in ([], ["--strict"]):
        # The peer checks them one by one: in one run it would carry the first list's form of
        # untagged lines into the others, where the tool reads each list on its own.
        said = [subprocess.run(["sha256sum", "-c"] + strict + [n], cwd=fx.root, capture_output=True) for n in names]
        rc, out, err = p.run(["--check", "--sha256"] + strict + names, fx.root, jobs=False)
        expect(probs, "all lists " + " ".join(strict), (rc,) + batch_said(out, err),
               (int(any(r.returncode for r in said)),) + batch_said(b"".join(r.stdout for r in said),
                                                                     b"".join(r.stderr for r in said)))
    return probs


def _openssl(algo):
    return lambda names: ["openssl", "dgst", "-" + algo] + names


PEER_MADE = [  # (what makes the list, checker of its algorithm, the tool's option)
    (_openssl("md5"), "md5sum", "--md5"),    # "MD5(f)= <hex>"
    (_openssl("sha1"), "sha1sum", "--sha1"),
]


@case("check reads the lists peers make as their checkers do, also with a changed file", files=PEER_FILES)
def _(p, fx):
    probs = []
    for make, checker, opt in PEER_MADE:
        listed = subprocess.run(make(sorted(PEER_FILES)), cwd=fx.root, capture_output=True, check=True).stdout
        probs += same_as_peer(p, fx, checker, opt, listed, " ".join(make([])))
        rc, out, err = p.run(["--check", opt, "L"], fx.root)
        expect(probs, " ".join(make([])) + " all OK", (rc, out, err), (0, b"f: OK\ng h: OK\n", ""))
        with open(os.path.join(fx.root, "f"), "ab") as f:
            f.write(b"changed")
        probs += same_as_peer(p, fx, checker, opt, listed, " ".join(make([])) + " changed")
        with open(os.path.join(fx.root, "f"), "wb") as f:
            f.write(PEER_FILES["f"])
    return probs


PATTERN_FILES = {"f": b"hello\n", "g h": b"other\n", "notes.txt": b"no list\n", "sub/x.sha256": b"no line\n",
                 "dir.sha256/": None}


@case("check: lists named by a pattern are each checked, in name order; a pattern matching none is not found; "
      "--files-from names stay names", files=PATTERN_FILES)
def _(p, fx):
    with open(os.path.join(fx.root, "b.sha256"), "wb") as f:  # made first: the system's order may follow
        f.write(("%s  g h\n" % hashlib.sha256(b"other\n").hexdigest()).encode())
    with open(os.path.join(fx.root, "a.sha256"), "wb") as f:
        f.write(("%s  f\n%s  gone\n" % (H, H)).encode())
    with open(os.path.join(fx.root, "names"), "wb") as f:
        f.write(b"*.sha256\n")
    literal = 123 if p.win else 2  # "*" in a name: the system refuses it, or finds no such file
    checked = ["f: OK", "gone: FAILED open or read", "g h: OK"]
    gone = 'Can\'t open "gone" (%s)\n' % code_text(p, 2)  # the unreadable verdict's reason
    rows = [  # arguments, exit code, standard output, standard error
        (["*.sha256"], 1, checked, gone + "WARNING: 1 listed file could not be read\n"),
        (["--ignore-missing", "?.sha256"], 0, ["f: OK", "g h: OK"], ""),
        (["*.md5"], 1, [], '"*.md5" not found\n'),
        (["--status", "*.md5"], 1, [], '"*.md5" not found\n'),
        (["*.md5", "b.sha256"], 1, ["g h: OK"], '"*.md5" not found\n'),
        (["sub/*.sha256"], 1, [], '"sub/x.sha256": no properly formatted lines found\n'),
        (["--files-from=names", "?.sha256"], 1, checked,  # the listed name is no pattern
         gone + 'Can\'t open "*.sha256" (%s)\nWARNING: 1 listed file could not be read\n' % code_text(p, literal)),
    ]
    probs = []
    for args, code, lines, err in rows:
        probs += run_and_check(p, fx, ["--check", "--sha256"] + args, code=code, ordered=lines, stderr=err)
    return probs
