"""Command-line cases: tree records (--format=record), their audit (--audit, --against) and update."""

import fcntl
import signal
import time

from e2e_common import *  # noqa: F401,F403
from cases_walk import failing_output


# One tree, and what is done to it between making its record and auditing it.
TREE = {"t/keep.txt": b"kept\n", "t/same.txt": b"aaaa\n", "t/grows.txt": b"short\n", "t/gone.txt": b"deleted\n",
        "t/old name.txt": b"renamed\n", "t/sub/wander.txt": b"wanders\n", "t/other/x.txt": b"x\n",
        "t/twin1": b"twins\n", "t/twin2": b"twins\n", "t/empty": b"", "t/locked": b"locked\n",
        "t/becomes": b"a file\n"}
# For each file the walk finds after the changes: its audit line; the files not here are unchanged.
FOUND_LINES = {"t/same.txt": "changed: t/same.txt", "t/grows.txt": "changed: t/grows.txt",
               "t/new name.txt": "moved: t/old name.txt -> t/new name.txt",
               "t/other/wander.txt": "moved: t/sub/wander.txt -> t/other/wander.txt",
               "t/twin3": "moved: t/twin2 -> t/twin3", "t/empty2": "new: t/empty2",
               "t/becomes/inner": "new: t/becomes/inner", "t/added.txt": "new: t/added.txt"}
MISSING = {"t/gone.txt", "t/empty", "t/becomes"}
SIZES = {f: len(c) for f, c in TREE.items()}
SUMMARY = "audit: 3 unchanged, %d changed, 3 new, 3 missing, 3 moved%s\n"
RECORD_LINE = re.compile(r"^(\\?)(\d+) (-?\d+)((?: [a-z0-9]+:[0-9a-f]+)+)  (.*)$")


def change_tree(fx):
    """Changes the tree as FOUND_LINES and MISSING say: in place with the same size (and a later time,
    as a later write has), with a new size, added, deleted, renamed, moved to another folder, one of
    two equal files renamed, an empty file renamed, a file replaced by a folder; the locked file
    gets new content."""
    t = os.path.join(fx.root, "t")
    later = os.stat(os.path.join(t, "same.txt")).st_mtime_ns + 2 * 10 ** 9
    with open(os.path.join(t, "same.txt"), "wb") as f:
        f.write(b"bbbb\n")
    os.utime(os.path.join(t, "same.txt"), ns=(later, later))
    for rel, content in (("grows.txt", b"longer now\n"), ("added.txt", b"added\n"), ("locked", b"locked, new\n")):
        with open(os.path.join(t, rel), "wb") as f:
            f.write(content)
    os.utime(os.path.join(t, "locked"), ns=(later, later))
    os.remove(os.path.join(t, "gone.txt"))
    for old, new in (("old name.txt", "new name.txt"), ("sub/wander.txt", "other/wander.txt"), ("twin2", "twin3"),
                     ("empty", "empty2")):
        os.rename(os.path.join(t, old), os.path.join(t, new))
    os.remove(os.path.join(t, "becomes"))
    os.mkdir(os.path.join(t, "becomes"))
    with open(os.path.join(t, "becomes", "inner"), "wb") as f:
        f.write(b"inner\n")


def walk_order(p, fx, rel):
    """The files under rel in the order a recursive walk takes them: a folder's files in the order
    the tool's enumeration gets them, then each subfolder in turn."""
    entries = listing(p, fx, rel)
    files = [rel + "/" + n for is_dir, n in entries if not is_dir]
    for is_dir, n in entries:
        if is_dir:
            files += walk_order(p, fx, rel + "/" + n)
    return files


def record_names(fx, rel="r.rec"):
    """The names of a record's lines, in its order."""
    with open(os.path.join(fx.root, rel), "rb") as f:
        lines = f.read().decode("utf-8").replace("\r\n", "\n").split("\n")[1:-1]
    return [RECORD_LINE.match(line).group(5) for line in lines]


def make_record(p, fx, args=("--recur", "t"), to="r.rec", tool=None):
    """Makes a record with the tool's --format=record into a disk file, as `> r.rec` would."""
    path = os.path.join(fx.root, to)
    if tool:  # the Linux build, run directly
        with open(path, "wb") as out:
            r = subprocess.run([tool, "--format=record"] + list(args), cwd=fx.root, stdout=out,
                               stderr=subprocess.PIPE, timeout=120)
        assert r.returncode == 0 and r.stderr == b"", (r.returncode, r.stderr)
        return
    rc, _, err = p.run(["--format=record"] + list(args), fx.root, to_file=path, jobs=False)
    assert rc == 0 and err == "", (rc, err)


def audit_lines(p, fx, found=FOUND_LINES, missing=MISSING):
    """The lines an audit of the changed tree prints: the walk's in walk order, then the missing
    ones in record order."""
    return [found[f] for f in walk_order(p, fx, "t") if f in found] + \
        ["missing: " + n for n in record_names(fx) if n in missing]


def recorded_times(fx):
    """The time each file of the record r.rec has there."""
    with open(os.path.join(fx.root, "r.rec"), "rb") as f:
        lines = f.read().decode("utf-8").splitlines()[1:]
    return {m.group(5): int(m.group(3)) for m in map(RECORD_LINE.match, lines)}


def with_details(p, fx, lines, sizes):
    """The lines of an audit with --verbose: after each changed one, the recorded size (sizes
    holds them) and time and those found."""
    recorded, detailed = recorded_times(fx), []
    for line in lines:
        detailed.append(line)
        if line.startswith("changed: "):
            f = line[len("changed: "):]
            path = os.path.join(fx.root, f)
            detailed.append("  size %d -> %d, time %s -> %s" % (sizes[f], os.path.getsize(path), iso(recorded[f]),
                                                                iso(seen_mtime(p, path))))
    return detailed


def iso(ns):
    """A time as the audit's details show it."""
    s, frac = divmod(ns, 10 ** 9)
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(s)) + ".%09dZ" % frac


def seen_mtime(p, path):
    """A file's modification time as the tool sees it: Windows keeps 100 ns steps."""
    ns = os.stat(path).st_mtime_ns
    return ns // 100 * 100 if p.win else ns


@case("record form: a header naming digests, walk options and roots, then size, time, digest and name a file; "
      "a check reads it; failures on standard error", files=TREE)
def _(p, fx):
    probs = []
    rc, out, err = p.run(["--format=record", "--recur", "t", "nope"], fx.root)
    expect(probs, "exit and standard error", (rc, err), (1, '"nope" not found\n'))
    lines = out.decode("utf-8").split("\n")
    expect(probs, "header", lines[0], '# vorsum record 1 digests=xxh3 --recur -- "t" "nope"')
    want = ["%d %d xxh3:%s  %s" % (len(TREE[f]), seen_mtime(p, os.path.join(fx.root, f)),
                                   xxhsum("-H2", os.path.join(fx.root, f)), f) for f in walk_order(p, fx, "t")]
    expect(probs, "lines in walk order", lines[1:], want + [""])
    make_record(p, fx, ["--md5", "t/keep.txt", "t/sub"])
    with open(os.path.join(fx.root, "r.rec"), "rb") as f:
        made = f.read().decode("utf-8").replace("\r\n", "\n")
    expect(probs, "the algorithm's name, no --recur", made.split("\n")[:2],
           ['# vorsum record 1 digests=md5 -- "t/keep.txt" "t/sub"',
            "5 %d md5:%s  t/keep.txt" % (seen_mtime(p, os.path.join(fx.root, "t/keep.txt")),
                                          hashlib.md5(b"kept\n").hexdigest())])
    probs += run_and_check(p, fx, ["--check", "r.rec"], ordered=["t/keep.txt: OK", "t/sub/wander.txt: OK"])
    # The BLAKE digests as --digests names them, read back by a check of the record.
    make_record(p, fx, ["--digests=blake2b,blake3", "t/keep.txt"], to="b.rec")
    with open(os.path.join(fx.root, "b.rec"), "rb") as f:
        made = f.read().decode("utf-8").replace("\r\n", "\n")
    b3 = subprocess.run(["b3sum", os.path.join(fx.root, "t/keep.txt")], check=True, capture_output=True,
                        text=True).stdout.split()[0]
    expect(probs, "BLAKE2b and BLAKE3", made.split("\n")[:2],
           ['# vorsum record 1 digests=blake2b,blake3 -- "t/keep.txt"',
            "5 %d blake2b:%s blake3:%s  t/keep.txt" % (seen_mtime(p, os.path.join(fx.root, "t/keep.txt")),
                                                        hashlib.blake2b(b"kept\n").hexdigest(), b3)])
    probs += run_and_check(p, fx, ["--check", "b.rec"], ordered=["t/keep.txt: OK"])
    with unreadable(p, fx, "t/locked") as (options, code):  # every other file still has its line
        rc, out, err = p.run(["--format=record", "--recur", "t"], fx.root, **options)
        expect(probs, "a file that cannot be read", (rc, err, out.decode("utf-8").split("\n")[1:]),
               (1, 'Can\'t open "t/locked" (%s)\n' % code, [l for l in want if not l.endswith("  t/locked")] + [""]))
    probs += run_and_check(p, fx, ["--format=record", "--files-from=r.rec"], code=USAGE_EXIT,
                           stderr=usage("--format=record takes its paths on the command line: its first line "
                                        "names them"), ordered=[])
    return probs


@case("record form: a record written into the tree it records leaves itself out, and an audit of it "
      "leaves it out too", files=TREE)
def _(p, fx):
    t = os.path.join(fx.root, "t")
    # Under Wine the standard output handed over from Linux answers no question about its file, so
    # there the record lists itself (and each run with another line for it).
    rc, out, err = p.run(["--format=record", "--recur", "."], t, to_file=os.path.join(t, "tree.rec"), jobs=not p.win)
    probs = []
    names = [n for n in record_names(fx, "t/tree.rec") if not (p.win and n == "./tree.rec")]
    expect(probs, "made", (rc, err, "./tree.rec" in names, len(names)), (0, "", False, len(TREE)))
    probs += run_and_check(p, fx, ["--audit=tree.rec"], cwd=t, ordered=[],
                           stderr="audit: %d unchanged, 0 changed, 0 new, 0 missing, 0 moved\n" % len(TREE))
    return probs


@case("audit: each change sorted into one kind in walk order, missing ones after in record order; an "
      "unreadable file is a failure line, never changed; --quiet, --status, --verbose, paths", files=TREE)
def _(p, fx):
    make_record(p, fx)
    change_tree(fx)
    lines = audit_lines(p, fx, dict(FOUND_LINES, **{"t/locked": "failed: t/locked"}))
    detailed = with_details(p, fx, lines, SIZES)
    probs = []
    with unreadable(p, fx, "t/locked") as (options, code):
        why = 'Can\'t open "t/locked" (%s)\n' % code
        summary = SUMMARY % (2, ", 1 failed")
        rows = [  # arguments, standard output, standard error
            ([], lines, why + summary),
            (["--quiet"], lines, why),
            (["--status"], [], ""),
            (["--verbose"], detailed, why + summary + "audit: 11 files read\n"),
            (["t"], lines, why + summary),
        ]
        for args, out, err in rows:
            probs += run_and_check(p, fx, ["--audit=r.rec"] + args, code=1, ordered=out, stderr=err, **options)
        # A path given: the record's entries outside it are neither missing nor found.
        probs += run_and_check(p, fx, ["--audit=r.rec", "t/sub"], code=1, ordered=["missing: t/sub/wander.txt"],
                               stderr="audit: 0 unchanged, 0 changed, 0 new, 1 missing, 0 moved\n", **options)
    return probs


@case("update: re-reads only what changed, writes the record anew (a failed file keeps its entry); then an "
      "audit finds nothing", files=TREE)
def _(p, fx):
    make_record(p, fx)
    change_tree(fx)
    probs = []
    with unreadable(p, fx, "t/locked") as (options, code):
        os.chmod(fx.root, 0o777)  # the new record is written beside the old one
        lines = audit_lines(p, fx, dict(FOUND_LINES, **{"t/locked": "failed: t/locked"}))
        probs += run_and_check(p, fx, ["--update=r.rec", "--verbose"], code=1, ordered=with_details(p, fx, lines, SIZES),
                               stderr='Can\'t open "t/locked" (%s)\n' % code + SUMMARY % (2, ", 1 failed") +
                               "audit: 8 files read, 3 taken from the record by size and time\n", jobs=False,
                               **options)
        probs += run_and_check(p, fx, ["--audit=r.rec", "--quiet"], code=1, ordered=["failed: t/locked"],
                               stderr='Can\'t open "t/locked" (%s)\n' % code, **options)
    # Its old entry was kept: now that it can be read, it has changed.
    probs += run_and_check(p, fx, ["--audit=r.rec"], code=1, ordered=["changed: t/locked"],
                           stderr="audit: 11 unchanged, 1 changed, 0 new, 0 missing, 0 moved\n")
    probs += run_and_check(p, fx, ["--update=r.rec", "--verbose"],
                           ordered=with_details(p, fx, ["changed: t/locked"], SIZES),
                           stderr="audit: 11 unchanged, 1 changed, 0 new, 0 missing, 0 moved\n"
                                  "audit: 1 file read, 11 taken from the record by size and time\n", jobs=False)
    probs += run_and_check(p, fx, ["--audit=r.rec"], ordered=[],
                           stderr="audit: 12 unchanged, 0 changed, 0 new, 0 missing, 0 moved\n")
    expect(probs, "the new record's names, in walk order", record_names(fx), walk_order(p, fx, "t"))
    probs += run_and_check(p, fx, ["--update=r.rec", "--rehash", "--verbose", "--quiet"], ordered=[], stderr="",
                           jobs=False)
    return probs


@case("update: lost output, or a record that cannot be written, leaves the old record as it was", files=TREE)
def _(p, fx):
    make_record(p, fx)
    with open(os.path.join(fx.root, "r.rec"), "rb") as f:
        old = f.read()
    change_tree(fx)
    probs = []
    to_full, code = failing_output(p)
    rc, _, err = p.run(["--update=r.rec"], fx.root, preexec=to_full, jobs=False)
    expect(probs, "output lost", (rc, err), (1, "output could not be written (%s)\n" % code_text(p, code)))
    if not p.win:  # a folder closed to the user
        open_folders(fx)
        probs += run_and_check(p, fx, ["--update=r.rec", "--quiet"], code=1,
                               ordered=audit_lines(p, fx, dict(FOUND_LINES, **{"t/locked": "changed: t/locked"})),
                               stderr='Can\'t write "r.rec" (%s)\n' % code_text(p, 13), prefix=UNPRIVILEGED,
                               jobs=False)
    with open(os.path.join(fx.root, "r.rec"), "rb") as f:
        expect(probs, "the record as it was", f.read() == old, True)
    expect(probs, "nothing left beside it", sorted(os.listdir(fx.root)), ["r.rec", "t"])
    return probs


MANY = dict({"t/many/f%05d" % k: b"%d\n" % k for k in range(3000)}, **{"t/a": b"a\n"})


@case("update: killed part way, the old record is left as it was", only="linux", files=MANY)
def _(p, fx):
    make_record(p, fx, ["--recur", "t/a"])
    with open(os.path.join(fx.root, "r.rec"), "rb") as f:
        old = f.read()
    # 3,000 new files make a report far longer than the pipe holds: unread, the update cannot get
    # past its report, so whenever it is killed it has not replaced the record.
    r, w = os.pipe()
    fcntl.fcntl(w, fcntl.F_SETPIPE_SZ, 4096)
    proc = subprocess.Popen([p.tool, "--update=r.rec", "t"], cwd=fx.root, stdout=w, stderr=subprocess.DEVNULL,
                            stdin=subprocess.DEVNULL)
    os.close(w)
    try:
        with os.fdopen(r, "rb") as out:
            first = out.readline()  # the walk is over: the report has begun
            proc.send_signal(signal.SIGKILL)
            proc.wait(timeout=60)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    probs = []
    expect(probs, "its report begun, then killed", (first.startswith(b"new: t/many/f"), proc.returncode),
           (True, -signal.SIGKILL))
    with open(os.path.join(fx.root, "r.rec"), "rb") as f:
        expect(probs, "the record as it was", f.read() == old, True)
    expect(probs, "nothing left beside it", sorted(os.listdir(fx.root)), ["r.rec", "t"])
    return probs


@case("audit --against: two records compared without reading a file", files=TREE)
def _(p, fx):
    make_record(p, fx)
    change_tree(fx)
    make_record(p, fx, to="r2.rec")
    walk = record_names(fx, "r2.rec")
    lines = [dict(FOUND_LINES, **{"t/locked": "changed: t/locked"})[f] for f in walk
             if f in FOUND_LINES or f == "t/locked"] + ["missing: " + n for n in record_names(fx) if n in MISSING]
    probs = run_and_check(p, fx, ["--audit=r.rec", "--against=r2.rec"], code=1, ordered=lines,
                          stderr=SUMMARY % (3, ""))
    probs += run_and_check(p, fx, ["--audit=r2.rec", "--against=r2.rec"], ordered=[],
                           stderr="audit: 12 unchanged, 0 changed, 0 new, 0 missing, 0 moved\n")
    make_record(p, fx, ["--md5", "--recur", "t"], to="r3.rec")
    probs += run_and_check(p, fx, ["--audit=r.rec", "--against=r3.rec"], code=1, ordered=[],
                           stderr='"r.rec" and "r3.rec" hold other digests: records compare only with the same ones\n')
    return probs


@case("a record made on one system audits on the other: separators, line ends, times", only="win64", files=TREE)
def _(p, fx):
    if not p.linux_tool or not os.path.exists(p.linux_tool):
        return ["no Linux build at %s: build the linux preset first" % p.linux_tool]
    probs = []
    make_record(p, fx, tool=p.linux_tool)
    probs += run_and_check(p, fx, ["--audit=r.rec"], ordered=[],
                           stderr="audit: 12 unchanged, 0 changed, 0 new, 0 missing, 0 moved\n")
    make_record(p, fx, to="w.rec")  # CR LF, '/' between the parts
    r = subprocess.run([p.linux_tool, "--audit=w.rec"], cwd=fx.root, capture_output=True, timeout=120)
    expect(probs, "the Windows record on Linux", (r.returncode, r.stdout, r.stderr),
           (0, b"", b"audit: 12 unchanged, 0 changed, 0 new, 0 missing, 0 moved\n"))
    probs += run_and_check(p, fx, ["--audit=r.rec", "T/KEEP.TXT"], ordered=[],  # names compare without case there
                           stderr="audit: 1 unchanged, 0 changed, 0 new, 0 missing, 0 moved\n")
    change_tree(fx)
    probs += run_and_check(p, fx, ["--audit=r.rec"], code=1,
                           ordered=audit_lines(p, fx, dict(FOUND_LINES, **{"t/locked": "changed: t/locked"})),
                           stderr=SUMMARY % (3, ""))
    return probs


ODD = {"o/back\\slash": b"1\n", "o/new\nline": b"2\n", "o/sp  aces ": b"3\n", "o/d\u00e9j\u00e0": b"4\n"}


@case("records: names with a backslash, a line feed, two spaces and non-ASCII letters written and read back",
      only="linux", files=ODD)
def _(p, fx):
    make_record(p, fx, ["o"])
    with open(os.path.join(fx.root, "r.rec"), "rb") as f:
        text = f.read().decode("utf-8")
    probs = []
    expect(probs, "escaped lines", sorted(l.split("  ", 1)[1] for l in text.split("\n")[1:-1] if l.startswith("\\")),
           ["o/back\\\\slash", "o/new\\nline"])
    probs += run_and_check(p, fx, ["--audit=r.rec"], ordered=[],
                           stderr="audit: 4 unchanged, 0 changed, 0 new, 0 missing, 0 moved\n")
    os.rename(os.path.join(fx.root, "o/new\nline"), os.path.join(fx.root, "o/back\\again"))
    probs += run_and_check(p, fx, ["--audit=r.rec"], code=1, ordered=["moved: \\o/new\\nline -> \\o/back\\\\again"],
                           stderr="audit: 3 unchanged, 0 changed, 0 new, 0 missing, 1 moved\n")
    return probs


NOT_RECORD = {"list": b"d41d8cd98f00b204e9800998ecf8427e  a\n", "a": b""}


@case("audit: a record that cannot be read or is none; the options that do not go with records",
      files=NOT_RECORD)
def _(p, fx):
    probs = []
    rows = [  # arguments, exit code, standard error
        (["--audit=nofile"], 1, 'Can\'t open "nofile" (%s)\n' % code_text(p, 2)),
        (["--status", "--update=nofile"], 1, 'Can\'t open "nofile" (%s)\n' % code_text(p, 2)),
        (["--audit=list", "a"], 1, '"list" is not a record: its first line is no record header\n'),
        (["--audit=r", "--md5"], USAGE_EXIT, usage("--audit takes its digests from the record")),
        (["--update=r", "--format=gnu"], USAGE_EXIT, usage("--format is not for --update: it prints what it found")),
        (["--audit=r", "--against=r2", "a"], USAGE_EXIT, usage("--against compares two records: no path is read")),
        (["--against=r2", "a"], USAGE_EXIT, usage("--against is for --audit: it names the record to compare with")),
        (["--rehash", "a"], USAGE_EXIT, usage("--rehash is for --update")),
        (["--audit="], USAGE_EXIT, usage('"--audit" takes a record\'s file name')),
    ]
    for args, code, err in rows:
        probs += run_and_check(p, fx, args, code=code, stderr=err, ordered=[])
    return probs
