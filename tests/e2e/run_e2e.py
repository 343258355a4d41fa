#!/usr/bin/python3
"""End-to-end cases of the vorsum command line, one table run against the Linux build and the
x86_64 Windows build under Wine. Each case gets a fresh fixture folder; expected digests come
from independent implementations (Python's hashlib, the xxhsum tool). Every run that hashes or
checks files is made again with one and with three hashing threads, which must print the same."""

import argparse
import contextlib
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile

USAGE = ("  Usage: Vorsum [options] file1(or dir1) [,file2...]\n"
         "       [--(xxh|xxh3|md5|sha1|sha256|sha512)]\n"
         "       [--recur(sive)]\n"
         "       [--non_stop]\n"
         "       [--use_cache]\n"
         "       [--ver(sion)]\n")
VERSION_FIRST = "Vorsum ver5.3.0\n"
USAGE_EXIT = 255  # -1 as the system reports it
TOTAL = re.compile(r"^Total: (\d+)files, (\d+\.\d)MiB, (\d+\.\d)sec, (\d+\.\d)MiB/s$")
# The thread counts every walk and check is repeated with; the option goes first, before any path.
JOBS = ("--jobs=1", "--jobs=3")
# The tool runs under a checker build (the race checker, or the memory and undefined-behaviour
# checkers): their test presets set these variables.
CHECKER_BUILD = any(v in os.environ for v in ("TSAN_OPTIONS", "ASAN_OPTIONS"))
# The totals line's elapsed time and rate, the only text that may differ between thread counts.
TOTAL_TIME = re.compile(rb"^(Total: \d+files, \d+\.\dMiB), \d+\.\dsec, \d+\.\dMiB/s(\r?)$", re.M)

ALGOS = {  # option: (name in the result line, independent digest of a file)
    "--md5": ("md5", lambda p: hashlib.md5(open(p, "rb").read()).hexdigest()),
    "--sha1": ("sha1", lambda p: hashlib.sha1(open(p, "rb").read()).hexdigest()),
    "--sha256": ("sha256", lambda p: hashlib.sha256(open(p, "rb").read()).hexdigest()),
    "--sha512": ("sha512", lambda p: hashlib.sha512(open(p, "rb").read()).hexdigest()),
    "--xxh": ("xxhash", lambda p: xxhsum("-H1", p)),
    "--xxh3": ("xxh3", lambda p: xxhsum("-H2", p)),
}


def xxhsum(mode, path):
    out = subprocess.run(["xxhsum", mode, path], check=True, capture_output=True, text=True).stdout
    return out.split()[0].split("_")[-1]  # newer versions prefix the algorithm


class Platform:
    def __init__(self, name, tool, runner):
        self.name, self.tool, self.runner = name, tool, runner
        self.job_problems = []  # what the repeated runs of the current case got wrong
        self.win = name == "win64"
        self.sep = "\\" if self.win else "/"

    def path(self, p):
        """A host path as the tool sees it."""
        return "Z:" + p.replace("/", "\\") if self.win else p

    def run(self, args, cwd, preexec=None, prefix=(), to_file=None, jobs=True, err_file=None, raw_err=False,
            stdin=None):
        """Runs the tool: (exit code, standard output's bytes, standard error as text). preexec runs
        in the child just before the tool starts; prefix is a command the tool runs under; with
        to_file standard output goes to that disk file, whose bytes are returned; with err_file
        standard error goes to that disk file; with raw_err standard error's bytes are returned as
        they came; stdin is the bytes of standard input (none by default), or a file (an object
        with a descriptor, read again from its start by each run, or a descriptor). Unless jobs is false, a
        walk or check is made again with each thread count of JOBS (see same_with_jobs)."""
        def once(a):
            cmd = list(prefix) + ([self.runner] if self.win else []) + [self.tool] + a
            # Wine takes the arguments' encoding from the locale: make it UTF-8 whatever the caller's.
            env = dict(os.environ, LC_ALL="C.UTF-8")
            with open(to_file, "wb") if to_file else contextlib.nullcontext(subprocess.PIPE) as out, \
                    open(err_file, "w+b") if err_file else contextlib.nullcontext(subprocess.PIPE) as errs:
                feed = {"stdin": subprocess.DEVNULL} if stdin is None else {"input": stdin}
                if stdin is not None and not isinstance(stdin, bytes):
                    if hasattr(stdin, "seek"):
                        stdin.seek(0)
                    feed = {"stdin": stdin}
                r = subprocess.run(cmd, cwd=cwd, stdout=out, stderr=errs, timeout=120,
                                   env=env, preexec_fn=preexec, **feed)
                if err_file:
                    errs.seek(0)
                raw = errs.read() if err_file else r.stderr
            err = raw if raw_err else self.error_text(raw)
            if to_file:
                with open(to_file, "rb") as f:
                    return r.returncode, f.read(), err
            return r.returncode, r.stdout, err
        own = once(args)
        if jobs:
            self.same_with_jobs(args, own, once)
            if to_file:  # the file holds what the row's own run wrote, for what the row does next
                with open(to_file, "wb") as f:
                    f.write(own[1])
        return own

    def error_text(self, raw):
        """Standard error's bytes as text. On Windows the fixed texts (usage, reports) come through
        the runtime's wide stream, as UTF-16 with CR LF; every other text comes in the form of its
        target, which here is a pipe: UTF-8 with LF. A run writes one kind or the other."""
        if self.win and b"\0" in raw:
            return raw.decode("utf-16-le", errors="replace").replace("\r\n", "\n")
        return raw.decode("utf-8", errors="replace")

    def same_with_jobs(self, args, own, again):
        """Runs args again through again(args) with each thread count of JOBS and notes in
        self.job_problems any difference from the row's own run, totals' time and rate aside.
        Usage errors, refused settings and the version and build reports hash nothing and are
        not repeated; nor is a run that already chooses its thread count."""
        rc, _, err = own
        text = err if isinstance(err, str) else self.error_text(err)
        if rc == USAGE_EXIT or text.startswith("Vorsum ver") or any(a.startswith("--jobs") for a in args):
            return
        for opt in JOBS:
            got = again([opt] + args)
            diff = first_difference(masked(own), masked(got))
            if diff:
                self.job_problems.append("%s %s: %s" % (opt, " ".join(args), diff))


def masked(run):
    """A run's result with the totals line's elapsed time and rate blanked."""
    rc, out, err = run
    return rc, TOTAL_TIME.sub(rb"\1, -sec, -MiB/s\2", out), err


def first_difference(want, got):
    """Where run got first differs from run want, or None."""
    for what, w, g in zip(("exit code", "standard output", "standard error"), want, got):
        if w == g:
            continue
        if what == "exit code":
            return "exit code %r, one at a time %r" % (g, w)
        if isinstance(w, bytes):
            w, g = w.decode("utf-8", "replace"), g.decode("utf-8", "replace")
        wl, gl = w.split("\n"), g.split("\n")
        k = next((i for i, (a, b) in enumerate(zip(wl, gl)) if a != b), min(len(wl), len(gl)))
        return "%s from line %d:\n    got  %r\n    want %r" % (what, k + 1, gl[k:k + 3], wl[k:k + 3])
    return None


class Fixture:
    """A fresh folder: files given as {relative path: bytes}, directories as paths ending in /."""

    def __init__(self, layout):
        self.root = tempfile.mkdtemp(prefix="vorsum-e2e-")
        for rel, content in layout.items():
            p = os.path.join(self.root, rel)
            if rel.endswith("/"):
                os.makedirs(p, exist_ok=True)
                continue
            os.makedirs(os.path.dirname(p), exist_ok=True)
            if isinstance(content, tuple) and content[0] == "symlink":
                os.symlink(content[1], p)
            else:
                with open(p, "wb") as f:
                    f.write(content)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        for dirpath, dirnames, _ in os.walk(self.root):
            for d in dirnames:
                try:  # a case may have locked a folder away
                    os.chmod(os.path.join(dirpath, d), 0o755)
                except OSError:
                    pass
        shutil.rmtree(self.root, ignore_errors=True)


FILES = {"a.txt": b"hello\n", "b.bin": bytes(range(256)) * 300, "empty": b"",
         "sub/c.txt": b"in sub\n", "sub/deep/d.txt": b"deeper\n", "x.txt/e": b"in a dir named x.txt\n"}


def result(plat, algo, fx, rel):
    name, digest = ALGOS[algo]
    return "  %s <%s>: %s" % (name, digest(os.path.join(fx.root, rel)), os.path.basename(rel))


def header(plat, fx, rel_dir=""):
    d = fx.root + ("/" + rel_dir if rel_dir else "")
    return plat.path(d) + plat.sep + " :"


def blocks(lines):
    """Output lines grouped under their headers; within a listing the order is the system's."""
    groups, current = [], None
    for line in lines:
        if line.endswith(" :"):
            current = (line, [])
            groups.append(current)
        elif line.startswith("  ") and current is not None:
            current[1].append(line)
        else:
            groups.append((line, []))
    return sorted((h, sorted(ls)) for h, ls in groups)


def body(out):
    """stdout as text lines without the totals part."""
    text = out.decode("utf-8")
    lines = text.split("\n")
    assert lines[-1] == "", "output does not end in a line end"
    lines = lines[:-1]
    if len(lines) >= 2 and TOTAL.match(lines[-1]):
        assert lines[-2] == "", "no blank line before the totals"
        return lines[:-2], lines[-1]
    return lines, None


# Each case: (name, platforms or None for both, fixture layout, check function(plat, fx) -> list of
# problems). Checks use the helpers below.
CASES = []


def case(name, only=None, files=None):
    def register(fn):
        CASES.append((name, only, files if files is not None else FILES, fn))
        return fn
    return register


def expect(problems, what, got, want):
    if got != want:
        problems.append("%s:\n    got  %r\n    want %r" % (what, got, want))


def run_and_check(plat, fx, args, code=0, lines=None, ordered=None, stderr="", files=None,
                  cwd=None, contains=(), **run_options):
    problems = []
    rc, out, err = plat.run(args, cwd or fx.root, **run_options)
    expect(problems, "exit code", rc, code)
    if stderr is not None:
        expect(problems, "standard error", err, stderr)
    got, total = body(out)
    if ordered is not None:
        expect(problems, "output", got, ordered)
    if lines is not None:
        expect(problems, "output", blocks(got), blocks(lines))
    for c in contains:
        if not any(re.fullmatch(c, line) for line in got):
            problems.append("no line matches %r in %r" % (c, got))
    if files is not None:
        m = TOTAL.match(total or "")
        if not m:
            problems.append("no totals line: %r" % total)
        elif int(m.group(1)) != files:
            problems.append("totals count %s, want %d" % (m.group(1), files))
    return problems


def listing(p, fx, rel):
    """(is directory, name) of a folder's entries, in the order the tool's enumeration gets them."""
    if p.win:
        lister = os.path.join(os.path.dirname(p.tool), "list_dir.exe")
        out = subprocess.run([p.runner, lister, p.path(os.path.join(fx.root, rel)) + "\\*"],
                             capture_output=True, check=True, timeout=60).stdout.decode("ascii")
        entries = []
        for line in out.splitlines():
            kind, *units = line.split()
            name = "".join(chr(int(u, 16)) for u in units)
            if name not in (".", ".."):
                entries.append((kind == "d", name))
        return entries
    with os.scandir(os.path.join(fx.root, rel)) as it:  # readdir's order, as the tool reads it
        return [(e.is_dir(follow_symlinks=False), e.name) for e in it]


UNPRIVILEGED = ("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups")


def open_folders(fx):
    """Every fixture folder open to all, for runs as an unprivileged user."""
    for dirpath, _, _ in os.walk(fx.root):
        os.chmod(dirpath, 0o755)


@contextlib.contextmanager
def unreadable(p, fx, rel):
    """Within the block the tool cannot open the fixture file rel. Yields the options for
    Platform.run (and run_and_check) and the system's code of the failure. On Windows another
    process holds the file open for writing (a sharing violation); on Linux the file's mode is 000
    and the tool runs as an unprivileged user, since permissions do not bind root."""
    path = os.path.join(fx.root, rel)
    if not p.win:
        open_folders(fx)
        os.chmod(path, 0)
        yield {"prefix": UNPRIVILEGED}, 13
        return
    holder = subprocess.Popen([p.runner, os.path.join(os.path.dirname(p.tool), "hold_open.exe"), p.path(path)],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        if holder.stdout.readline().strip() != b"ready":
            raise AssertionError("the holder did not open " + rel)
        yield {}, 32
    finally:
        holder.stdin.close()
        holder.wait(timeout=60)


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
HELP_OPTIONS = ["--verbose", "--io_unit=N", "--ovl=N", "--jobs=N", "--format=F", "--files-from=F",
                "--files0-from=F", "--check", "--ignore-missing", "--quiet", "--status", "--strict",
                "--no_progress", "--help", "-"]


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


for args in (["--recur"], ["--md5", "--"], ["--rec", "a.txt"], ["--md5x", "a.txt"], ["--MD5", "a.txt"],
             ["-md5", "a.txt"], ["-", "a.txt"], ["--io_unit=0", "a.txt"], ["--io_unit=abc", "a.txt"],
             ["--ovl=0", "a.txt"], ["--ovl=x", "a.txt"], ["--nope", "a.txt"], ["--jobs=abc", "a.txt"],
             ["--jobs=", "a.txt"], ["--files-from=a.txt", "--files0-from=a.txt"],
             ["--files0-from=a.txt", "--files-from=a.txt", "a.txt"], ["--files0-from=", "a.txt"],
             ["--helpx", "a.txt"], ["-h", "a.txt"], ["--nope", "--help"]):
    case("usage error: %s" % " ".join(args))(
        lambda p, fx, a=args: run_and_check(p, fx, a, code=USAGE_EXIT, stderr=USAGE, ordered=[]))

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
    probs += run_and_check(p, fx, ["/md5", "a.txt"], code=USAGE_EXIT, stderr=USAGE, ordered=[])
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


IO_UNIT_REFUSED = "--io_unit takes 32 KiB times a power of two: 32, 64, 128 ... 1048576\n"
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
    probs = run_and_check(p, fx, ["", "a.txt"], code=1, contains=[r'GetFullPathNameW\(\d+\) ""'], files=0)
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
        header(p, fx, "bad"), 'Can\'t open "broken" (2)', header(p, fx), result(p, "--xxh3", fx, "ok")], files=1)


@case("a file held open for writing: sharing violation, the next argument goes on",
      only="win64", files={"locked/held": b"busy", "ok": b"fine"})
def _(p, fx):
    with unreadable(p, fx, "locked/held") as (options, code):
        return run_and_check(p, fx, ["locked", "ok"], code=1, ordered=[
            header(p, fx, "locked"), 'Can\'t open "held" (%d)' % code, header(p, fx), result(p, "--xxh3", fx, "ok")],
            files=1, **options)


@case("a directory closed to the tool, named or met under --recur: Can't list with the system's code, "
      "stopping as not found does", only="linux", files={"p/q/locked/f": b"1", "p/q/f": b"2", "p/z": b"3", "ok": b"4"})
def _(p, fx):
    # Permissions do not bind root, so the tool runs as an unprivileged user here.
    open_folders(fx)
    os.chmod(os.path.join(fx.root, "p/q/locked"), 0)
    cant = 'Can\'t list "%s/p/q/locked/%%s" (13)' % fx.root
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
                want.append('Can\'t open "%s" (%d)' % (locked, code))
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
            lines.append('Can\'t open "%s" (%d)' % (name, code))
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
        expect(probs, form + " check", (rc, lines, err), (1, want, "WARNING: 1 listed file could not be read\n"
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
            expect(probs, "standard error with %s closed" % what, err, "output could not be written (9)\n")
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
            expect(probs, what, (rc, err), (1, "output could not be written (%d)\n" % code))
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
    lost = "output could not be written (%d)\n" % code
    probs = []
    for args, stderr in ((["missing", "b.bin"], lost),
                         (["--files-from=nothing", "b.bin"], 'Can\'t read "nothing" (2)\n' + lost),
                         (["--check", "--md5", "list"], lost)):  # a.txt, listed first, does not match
        rc, _, err = p.run(args, fx.root, preexec=preexec)
        expect(probs, " ".join(args), (rc, err), (1, stderr))
    return probs


@case("standard error: the tool's own texts in the form of their target, the fixed texts as ever")
def _(p, fx):
    rc, out, _ = p.run(["--format=gnu", "--md5", "a.txt"], fx.root, jobs=False)
    with open(os.path.join(fx.root, "list"), "wb") as f:
        f.write(out + b"not a digest line\n")

    def own(text, disk):  # as standard output gets it: Windows writes CR LF to a disk file
        return (text.replace("\n", "\r\n") if p.win and disk else text).encode("utf-8")
    # On Windows the fixed texts keep the runtime's wide stream: UTF-16 with CR LF, wherever they go.
    usage = USAGE.replace("\n", "\r\n").encode("utf-16-le") if p.win else USAGE.encode("utf-8")
    warning, missing = "WARNING: 1 line is improperly formatted\n", 'Can\'t open "l\u00efste" (2)\n'
    probs = []
    for what, args, disk, code, want in (
            ("check warnings to a pipe", ["--check", "--md5", "list"], False, 0, own(warning, False)),
            ("check warnings to a disk file", ["--check", "--md5", "list"], True, 0, own(warning, True)),
            ("a list name beyond ASCII to a pipe", ["--check", "l\u00efste"], False, 1, own(missing, False)),
            ("usage to a pipe", ["--nope"], False, USAGE_EXIT, usage),
            ("usage to a disk file", ["--nope"], True, USAGE_EXIT, usage)):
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
    return run_and_check(p, fx, [arg], code=1, ordered=['GetFullPathNameW2(2) "%s"' % arg], files=0)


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
    probs += run_and_check(p, fx, ["--ovl=-0", "a.txt"], code=USAGE_EXIT, stderr=USAGE, ordered=[])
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
               (1, ["%s  in/f" % md5("in/f")],
                '"%s\\*" not found\n"%s\\a?b" not found\n' % (p.path(lit), p.path(lit))))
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
        want = (1, ["f: OK", "f/x: FAILED open or read"], "WARNING: 1 listed file could not be read\n")
    probs = []
    expect(probs, "check", (rc, lines, err), want)
    return probs


# Check mode, list forms and --files-from ----------------------------------------------------

LIST_FILES = {"d/a b.txt": b"hello\n", "d/\u00e9t\u00e9.txt": b"summer\n",
              "d/-dash": b"dash\n", "d/sub/c.bin": bytes(range(256)) * 50, "d/empty": b"", "-top": b"top\n"}
FORMS = {"vorsum": [], "gnu": ["--format=gnu"], "bsd": ["--format=bsd"]}


def make_list(p, fx, form, algo="--sha256", target="d"):
    rc, out, err = p.run(FORMS[form] + [algo, "--recur", "--", target], fx.root)
    assert rc == 0 and err == "", (rc, err)
    with open(os.path.join(fx.root, "list"), "wb") as f:
        f.write(out)
    return out.decode("utf-8")


def check_lines(p, fx, args):
    rc, out, err = p.run(["--check"] + args, fx.root)
    text = out.decode("utf-8")
    assert text == "" or text.endswith("\n"), text
    return rc, text.split("\n")[:-1] if text else [], err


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
    probs += run_and_check(p, fx, ["--format=tag", "d"], code=USAGE_EXIT, stderr=USAGE, ordered=[])
    for opt in ["--quiet", "--status", "--strict", "--ignore-missing"]:
        probs += run_and_check(p, fx, [opt, "d"], code=USAGE_EXIT, stderr=USAGE, ordered=[])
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
        (["--status", "nolist"], 1, 'Can\'t open "nolist" (2)\n'),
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


@case("check without an algorithm option: the digest's length, and for 32 digits the list's name, tell it",
      files=SUMS_FILES)
def _(p, fx):
    probs = []
    names = sorted(SUMS_FILES)
    for list_name, peer in SUMS:
        r = subprocess.run(peer + names, cwd=fx.root, capture_output=True, check=True)
        with open(os.path.join(fx.root, list_name), "wb") as f:
            f.write(r.stdout)
        rc, lines, err = check_lines(p, fx, [list_name])
        expect(probs, list_name, (rc, sorted(lines), err), (0, sorted(n + ": OK" for n in names), ""))
    # MD5 digests in a list whose name does not say so are taken as XXH3-128; the note says how to
    # take them as MD5, and the option does.
    shutil.copy(os.path.join(fx.root, "MD5SUMS"), os.path.join(fx.root, "list"))
    rc, lines, err = check_lines(p, fx, ["list"])
    expect(probs, "MD5 as XXH3-128", (rc, sorted(lines), err),
           (1, sorted(n + ": FAILED" for n in names),
            '"list": its 32-digit digests were taken as XXH3-128; --md5 takes them as MD5\n'
            "WARNING: 4 computed checksums did NOT match\n"))
    rc, lines, err = check_lines(p, fx, ["--md5", "list"])
    expect(probs, "--md5 list", (rc, len(lines), err), (0, 4, ""))
    # XXH3-128 digests in a list named for MD5: the other way round. A list with one match has no note.
    shutil.copy(os.path.join(fx.root, "XXH128SUMS"), os.path.join(fx.root, "x.md5"))
    rc, lines, err = check_lines(p, fx, ["x.md5"])
    expect(probs, "XXH3-128 as MD5", (rc, err.split("\n")[0]),
           (1, '"x.md5": its 32-digit digests were taken as MD5; --xxh3 takes them as XXH3-128'))
    with open(os.path.join(fx.root, "list"), "ab") as f:
        f.write(("%s  empty\n" % xxhsum("-H2", os.path.join(fx.root, "empty"))).encode())
    rc, lines, err = check_lines(p, fx, ["list"])
    expect(probs, "one match: no note", (rc, err), (1, "WARNING: 4 computed checksums did NOT match\n"))
    rc, lines, err = check_lines(p, fx, ["--sha256", "XXH64SUMS"])  # an option always wins
    expect(probs, "option wins", (rc, lines, err),
           (1, [], '"XXH64SUMS": no properly formatted lines found\nWARNING: 4 lines are improperly formatted\n'))
    return probs


@case("check: a deleted file is FAILED open or read, and nothing with --ignore-missing", files=LIST_FILES)
def _(p, fx):
    probs = []
    make_list(p, fx, "bsd", "--md5")
    os.remove(os.path.join(fx.root, "d/-dash"))
    rc, lines, err = check_lines(p, fx, ["list"])
    expect(probs, "exit", rc, 1)
    expect(probs, "line", [l for l in lines if not l.endswith(": OK")], ["d/-dash: FAILED open or read"])
    expect(probs, "stderr", err, "WARNING: 1 listed file could not be read\n")
    rc, lines, err = check_lines(p, fx, ["--ignore-missing", "list"])
    expect(probs, "ignored", (rc, len(lines), err), (0, 4, ""))
    rc, lines, err = check_lines(p, fx, ["--ignore-missing", "--quiet", "list"])
    expect(probs, "ignored quiet", (rc, lines, err), (0, [], ""))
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
            # The tool's own form shows the same lines on standard output, among its headers and results.
            rc, own, err = p.run(args, fx.root, **options)
            side = [l for l in body(own)[0] if not l.endswith(" :") and not RESULT_LINE.match(l)]
            expect(probs, "own form %s" % extra, (rc, err, len(side) > 1), (1, "", True))
            expect(probs, "own form's failure line %s" % extra, 'Can\'t open "c.txt" (%d)' % code in side, True)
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
    expect(probs, "missing names file", (rc, err.startswith('Can\'t read "nothing"')), (1, True))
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
                               ordered=[a_line], stderr='Can\'t read "sub" (21)\n')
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


# Standard input as a path ----------------------------------------------------------------------

USED = '"-" standard input was used already: it is read once per run'
TAGS = {"--md5": "MD5", "--sha1": "SHA1", "--sha256": "SHA256", "--sha512": "SHA512", "--xxh": "XXH64",
        "--xxh3": "XXH128"}


def stdin_lines(algo, digest, form):
    """What hashing standard input prints in a form: the tool's own under a header of its own."""
    return {"vorsum": ["- :", "  %s <%s>: -" % (ALGOS[algo][0], digest)], "gnu": ["%s  -" % digest],
            "bsd": ["%s (-) = %s" % (TAGS[algo], digest)]}[form]


@case("standard input: '-' hashes piped data of 0, 1, one read's and several reads' bytes, in every form",
      files=dict(FILES, names=b"-\n"))
def _(p, fx):
    probs = []
    data_path = os.path.join(fx.root, "data")
    algos = list(ALGOS)
    # A pipe gives at most what was written so far; the read size here is 32 KiB.
    for i, size in enumerate([0, 1, 32768, 3 * 32768 + 5]):
        data = bytes((k * 7 + (k >> 11)) & 255 for k in range(size))
        with open(data_path, "wb") as f:
            f.write(data)
        for j, form in enumerate(FORMS):
            algo = algos[(3 * i + j) % len(algos)]  # every algorithm in every size's turn
            want = stdin_lines(algo, ALGOS[algo][1](data_path), form)
            probs += run_and_check(p, fx, FORMS[form] + ["--io_unit=32", algo, "--", "-"], stdin=data, ordered=want,
                                   files=(1 if size else 0) if form == "vorsum" else None)
    # A file redirected in gives whole reads of the default size (1 MiB).
    for size in (1 << 20, (2 << 20) + 3):
        with open(data_path, "wb") as f:
            f.write(bytes(range(256)) * (size // 256) + b"xyz"[:size % 256])
        with open(data_path, "rb") as data:
            probs += run_and_check(p, fx, ["--sha512", "--", "-"], stdin=data, files=1,
                                   ordered=stdin_lines("--sha512", ALGOS["--sha512"][1](data_path), "vorsum"))
    # In its walk position among other paths: the next file's header comes again; totals count it.
    md5 = lambda rel: hashlib.md5(FILES[rel]).hexdigest()
    probs += run_and_check(p, fx, ["--md5", "--", "a.txt", "-", "b.bin"], stdin=b"hi\n", files=3, ordered=[
        header(p, fx), "  md5 <%s>: a.txt" % md5("a.txt"), "- :", "  md5 <%s>: -" % hashlib.md5(b"hi\n").hexdigest(),
        header(p, fx), "  md5 <%s>: b.bin" % md5("b.bin")])
    probs += run_and_check(p, fx, ["--format=gnu", "--md5", "--", "a.txt", "-", "b.bin"], stdin=b"hi\n", ordered=[
        "%s  a.txt" % md5("a.txt"), "%s  -" % hashlib.md5(b"hi\n").hexdigest(), "%s  b.bin" % md5("b.bin")])
    # A name read from a list means it too.
    probs += run_and_check(p, fx, ["--format=bsd", "--sha1", "--files-from=names"], stdin=b"piped",
                           ordered=["SHA1 (-) = %s" % hashlib.sha1(b"piped").hexdigest()])
    return probs


@case("standard input: --check of a list naming '-' in each form checks the data piped in")
def _(p, fx):
    probs = []
    data = bytes(range(256)) * 1000
    for form in FORMS:
        rc, out, err = p.run(FORMS[form] + ["--sha256", "--", "-"], fx.root, stdin=data)
        with open(os.path.join(fx.root, "list"), "wb") as f:
            f.write(out)
        probs += run_and_check(p, fx, ["--check", "list"], stdin=data, ordered=["-: OK"])
        probs += run_and_check(p, fx, ["--check", "list"], stdin=data[:-1] + b"x", ordered=["-: FAILED"], code=1,
                               stderr="WARNING: 1 computed checksum did NOT match\n")
    # The tool's own list: "-" under its own header, the files around it under theirs.
    rc, out, err = p.run(["--md5", "--", "a.txt", "-", "sub/c.txt"], fx.root, stdin=data)
    with open(os.path.join(fx.root, "list"), "wb") as f:
        f.write(out)
    probs += run_and_check(p, fx, ["--check", "list"], stdin=data, ordered=[
        p.path(fx.root) + p.sep + "a.txt: OK", "-: OK", p.path(fx.root) + p.sep + "sub" + p.sep + "c.txt: OK"])
    return probs


@case("standard input: read once per run; a second use is a failure line, exit 1",
      files=dict(FILES, names=b"a.txt\n-\n", list=b"%s  -\n" % hashlib.md5(b"hi\n").hexdigest().encode()))
def _(p, fx):
    probs = []
    md5 = lambda rel: hashlib.md5(FILES[rel]).hexdigest()
    hi = hashlib.md5(b"hi\n").hexdigest()
    probs += run_and_check(p, fx, ["--md5", "--", "-", "-", "a.txt"], stdin=b"hi\n", code=1, files=2, ordered=[
        "- :", "  md5 <%s>: -" % hi, USED, header(p, fx), "  md5 <%s>: a.txt" % md5("a.txt")])
    # The list of names read from standard input takes it first, before the command line's paths.
    # In the list forms the failure lines go to standard error, the list stays whole.
    probs += run_and_check(p, fx, ["--format=gnu", "--md5", "--files-from=-", "--", "-"], stdin=b"a.txt\n-\n",
                           code=1, ordered=["%s  a.txt" % md5("a.txt")], stderr=USED + "\n" + USED + "\n")
    probs += run_and_check(p, fx, ["--format=gnu", "--md5", "--files-from=names", "--", "-"], stdin=b"hi\n",
                           code=1, ordered=["%s  -" % hi, "%s  a.txt" % md5("a.txt")], stderr=USED + "\n")
    # A check: an entry "-" of a list read from standard input, and a second list "-".
    probs += run_and_check(p, fx, ["--check", "--md5", "--", "-"], stdin=b"%s  -\n" % hi.encode(), code=1,
                           ordered=["-: FAILED open or read"],
                           stderr=USED + "\nWARNING: 1 listed file could not be read\n")
    probs += run_and_check(p, fx, ["--check", "--md5", "--status", "--", "-"], stdin=b"%s  -\n" % hi.encode(),
                           code=1, ordered=[])
    probs += run_and_check(p, fx, ["--check", "--md5", "--", "list", "-", "list"], stdin=b"hi\n", code=1,
                           ordered=["-: OK", "-: FAILED open or read"],
                           stderr=USED + "\n" + USED + "\nWARNING: 1 listed file could not be read\n")
    return probs


@case("standard input: a read error is a failure line, exit 1",
      files=dict(FILES, list=b"%s  -\n" % hashlib.md5(b"").hexdigest().encode()))
def _(p, fx):
    probs = []
    code = 6 if p.win else 9  # a descriptor open for writing only
    with open(os.path.join(fx.root, "out"), "wb") as written:
        probs += run_and_check(p, fx, ["--md5", "--", "-", "a.txt"], stdin=written, code=1, files=1, ordered=[
            "- :", 'ReadFile err (%d) in "-"' % code, header(p, fx),
            "  md5 <%s>: a.txt" % hashlib.md5(FILES["a.txt"]).hexdigest()])
        probs += run_and_check(p, fx, ["--check", "list"], stdin=written, code=1, ordered=["-: FAILED open or read"],
                               stderr="WARNING: 1 listed file could not be read\n")
    if not p.win:
        root = os.open("/", os.O_RDONLY)  # a directory given as standard input
        try:
            probs += run_and_check(p, fx, ["--format=gnu", "--", "-"], stdin=root, code=1, ordered=[],
                                   stderr='ReadFile err (21) in "-"\n')
        finally:
            os.close(root)
        # Closed when the tool starts: nothing was given to read, which is not an empty input.
        probs += run_and_check(p, fx, ["--format=gnu", "--", "-"], preexec=lambda: os.close(0), code=1,
                               ordered=[], stderr='Can\'t open "-" (9)\n')
    return probs


@case("standard input: a file named '-' is reached as ./-, on the command line and in lists",
      files=dict(FILES, **{"-": b"dash file\n", "names": b"./-\n",
                           "list": b"%s  ./-\n" % hashlib.md5(b"dash file\n").hexdigest().encode()}))
def _(p, fx):
    dash, piped = hashlib.md5(b"dash file\n").hexdigest(), hashlib.md5(b"piped").hexdigest()
    probs = run_and_check(p, fx, ["--format=gnu", "--md5", "--", "./-", "-"], stdin=b"piped",
                          ordered=["%s  ./-" % dash, "%s  -" % piped])
    probs += run_and_check(p, fx, ["--md5", "--", "./-"], stdin=b"piped", files=1,
                           ordered=[header(p, fx), "  md5 <%s>: -" % dash])
    probs += run_and_check(p, fx, ["--format=gnu", "--md5", "--files-from=names"], stdin=b"piped",
                           ordered=["%s  ./-" % dash])
    probs += run_and_check(p, fx, ["--check", "--md5", "list"], stdin=b"piped", ordered=["./-: OK"])
    return probs


def peak_run(p, args, cwd, out_path):
    """Runs the tool with standard output to out_path: (exit code, standard error, the process's
    peak resident memory in KiB). The figure includes what the process held before it started the
    tool (this one's memory, copied), so the caller keeps no large data meanwhile."""
    with open(out_path, "wb") as out:
        proc = subprocess.Popen([p.tool] + args, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out,
                                stderr=subprocess.PIPE)
        err = proc.stderr.read()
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
             [(b"WARNING: 1 listed file could not be read\n", 1)]),
            (["--format=gnu", "--md5", "--files-from=names"], [(b"%s  a.txt\n" % a_md5, 1)],
             [(b'GetFullPathNameW(36) "', 1), long_name, (b'"\n', 1)]))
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
        expect(probs, form, (rc, len(lines), err), (0, 5, ""))
    r = subprocess.run(["sha256sum"] + names, cwd=fx.root, capture_output=True, check=True)
    with open(os.path.join(fx.root, "list"), "wb") as f:
        f.write(r.stdout)
    rc, lines, err = check_lines(p, fx, ["--sha256", "list"])
    expect(probs, "sha256sum's list", (rc, sorted(lines), err), (0, sorted(n + ": OK" for n in names), ""))
    return probs


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    ap.add_argument("--platform", choices=["linux", "win64"], required=True)
    ap.add_argument("--runner", help="runs a Windows program (Wine)")
    ap.add_argument("--only", help="run the cases whose name contains this text")
    a = ap.parse_args()
    plat = Platform(a.platform, os.path.abspath(a.tool), a.runner and os.path.abspath(a.runner))
    passed = failed = skipped = 0
    for name, only, files, check in CASES:
        if (only and only != a.platform) or (a.only and a.only not in name):
            skipped += 1
            continue
        plat.job_problems = []
        with Fixture(files) as fx:
            try:
                problems = check(plat, fx)
            except Exception as e:  # a broken case is a failed case, not a stopped run
                problems = ["%s: %s" % (type(e).__name__, e)]
        problems += plat.job_problems
        if problems:
            failed += 1
            print("FAIL %s\n  %s" % (name, "\n  ".join(problems)))
        else:
            passed += 1
            print("ok   %s" % name)
    print("%d passed, %d failed, %d skipped" % (passed, failed, skipped))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
