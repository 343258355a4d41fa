"""The end-to-end table's frame: how the tool is run on each platform, fixtures, and the helpers
the cases share. End-to-end cases of the vorsum command line, one table run against the Linux build and the
x86_64 Windows build under Wine. Each case gets a fresh fixture folder; expected digests come
from independent implementations (Python's hashlib, the xxhsum tool). Every run that hashes or
checks files is made again with one and with three hashing threads, which must print the same; on
Linux those runs find the files under their working folder dropped from the cache, so that they
read them the way a cold tree is read (several files in flight)."""

import contextlib
import hashlib
import os
import re
import shutil
import stat
import subprocess
import tempfile

USAGE = ("  Usage: Vorsum [options] file1(or dir1) [,file2...]\n"
         "       [--(xxh|xxh3|md5|sha1|sha256|sha512)]\n"
         "       [--recur(sive)]\n"
         "       [--non_stop]\n"
         "       [--use_cache]\n"
         "       [--ver(sion)]\n")
VERSION_FIRST = "Vorsum ver5.3.0\n"


def usage(reason):
    """What a usage error writes: the line naming the word refused and why, then the usage text."""
    return reason + "\n" + USAGE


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
        self.linux_tool = None  # with win64: the Linux build, where the run was given it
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
            self.same_with_jobs(args, own, once, cwd)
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

    def same_with_jobs(self, args, own, again, cwd):
        """Runs args again through again(args) with each thread count of JOBS and notes in
        self.job_problems any difference from the row's own run, totals' time and rate aside.
        Usage errors, refused settings and the version and build reports hash nothing and are
        not repeated; nor is a run that already chooses its thread count. On Linux the files
        under cwd are dropped from the cache before each run."""
        rc, _, err = own
        text = err if isinstance(err, str) else self.error_text(err)
        if rc == USAGE_EXIT or text.startswith("Vorsum ver") or any(a.startswith("--jobs") for a in args):
            return
        for opt in JOBS:
            if not self.win:
                drop_from_cache(cwd)
            got = again([opt] + args)
            diff = first_difference(masked(own), masked(got))
            if diff:
                self.job_problems.append("%s %s: %s%s" % (opt, " ".join(args), diff, error_note(masked(own), masked(got))))


def drop_from_cache(top):
    """Writes out every regular file under top and drops it from the page cache, so that the next
    run reads it from the device again (Linux copies what the cache holds from there). Only
    fixture folders, which lie in the temporary folder, are walked."""
    if os.path.commonpath([os.path.realpath(top), os.path.realpath(tempfile.gettempdir())]) != \
            os.path.realpath(tempfile.gettempdir()):
        return
    for dirpath, _, names in os.walk(top):
        for n in names:
            p = os.path.join(dirpath, n)
            try:
                fd = os.open(p, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK)
            except OSError:
                continue  # a link, or what a case made unreachable
            try:
                if stat.S_ISREG(os.fstat(fd).st_mode):
                    os.fdatasync(fd)
                    os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
            finally:
                os.close(fd)


def masked(run):
    """A run's result with the totals line's elapsed time and rate blanked."""
    rc, out, err = run
    return rc, TOTAL_TIME.sub(rb"\1, -sec, -MiB/s\2", out), err


def error_note(want, got):
    """Standard error of run got, said when it differs from run want in its exit code or output,
    where standard error tells why (a write that failed, a failure of the runner itself): and
    what the other run had there, when that was something else."""
    if want[:2] == got[:2]:
        return ""
    note = ""
    if want[0] != got[0]:  # the exit code is said first: say too what the output did
        out = first_difference((0, want[1], ""), (0, got[1], ""))
        note += "\n    and its " + out if out else "\n    its standard output the same"
    note += "\n    its standard error %r" % (got[2],)
    if got[2] != want[2]:
        note += "\n    the row's own run's %r" % (want[2],)
    return note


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
    if problems and stderr is None:  # not checked, so not shown: it may say why
        problems.append("standard error %r" % (err,))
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


def code_text(p, code):
    """A system code as failure lines show it: bare on Windows, with the system's words after it on
    Linux (in the C locale the tool runs in here)."""
    return "%d" % code if p.win else "%d: %s" % (code, os.strerror(code))


@contextlib.contextmanager
def unreadable(p, fx, rel):
    """Within the block the tool cannot open the fixture file rel. Yields the options for
    Platform.run (and run_and_check) and the system's code of the failure as failure lines show it
    (code_text). On Windows another
    process holds the file open for writing (a sharing violation); on Linux the file's mode is 000
    and the tool runs as an unprivileged user, since permissions do not bind root."""
    path = os.path.join(fx.root, rel)
    if not p.win:
        open_folders(fx)
        os.chmod(path, 0)
        yield {"prefix": UNPRIVILEGED}, code_text(p, 13)
        return
    holder = subprocess.Popen([p.runner, os.path.join(os.path.dirname(p.tool), "hold_open.exe"), p.path(path)],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        if holder.stdout.readline().strip() != b"ready":
            raise AssertionError("the holder did not open " + rel)
        yield {}, code_text(p, 32)
    finally:
        holder.stdin.close()
        holder.wait(timeout=60)


# Lists: the fixture most list cases use, making a list and checking one.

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
