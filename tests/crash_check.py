#!/usr/bin/python3
"""Crash records of the crash probe, on Linux and on Windows under Wine: each fault leaves one
whole record in the log, two runs two records, and the process ends as the system ends a crashed
one. On Linux also: faults on several threads or in several processes at once, the process's
normal end during a report, files planted at the log path, a jump to a wild address, the first
process of a PID namespace, and a full disk."""

import argparse
import ctypes
import fcntl
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from upload_check import Server, b64url  # noqa: E402  the recording server and encoding of the upload check

libc = ctypes.CDLL(None, use_errno=True)
TIME = r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d"


def xxh3(path):
    out = subprocess.run(["xxhsum", "-H2", path], check=True, capture_output=True, text=True).stdout
    return out.split()[0].split("_")[-1]


class Probe:
    def __init__(self, args):
        self.exe, self.win, self.runner = args.probe, args.platform == "win64", args.runner
        self.tmp = tempfile.mkdtemp(prefix="vorsum-crash-")

    def env(self, env_extra=None):
        """On Windows every dump attempt is refused unless a case asks otherwise: a real dump takes
        seconds under Wine, and only the dump cases need one. TMPDIR is the Linux tool's report
        folder only: the Windows tool's is the prefix's own, and Wine keeps the socket of its
        session under TMPDIR, so a TMPDIR of the test's would give every run a session of its own,
        started afresh and ended after it, whose shell is not ready for the reveal in time."""
        env = {k: v for k, v in os.environ.items() if not k.startswith("VORSUM_PROBE_")}
        if self.win:
            env["VORSUM_PROBE_REFUSE"] = "7"
        else:
            env["TMPDIR"] = self.tmp
        env.update(env_extra or {})
        return env

    def run(self, mode, env_extra=None, capture=True):
        """capture=False for a run that starts a process that outlives it (the shell's window),
        which would hold a captured output open."""
        cmd = ([self.runner] if self.win else []) + [self.exe, mode]
        out = subprocess.PIPE if capture else subprocess.DEVNULL
        return subprocess.run(cmd, stdout=out, stderr=out, timeout=120, env=self.env(env_extra))

    def log_path(self):
        shown = self.run("paths").stdout.decode().strip()
        if not self.win:
            return shown
        prefix = os.environ.get("VORSUM_WINEPREFIX", "/tmp/vorsum-wine-%d" % os.getuid())
        drive, rest = shown[0].lower(), shown[3:].replace("\\", "/")
        return os.path.join(prefix, "drive_%s" % drive, rest)


def record_problems(rec, probe, code, overflow=False):
    """Every line of one record, in order. After a stack overflow nothing around the stack pointer
    is readable: no pre-stack words and no stack blocks."""
    p = []
    lines = rec.split("\r\n")
    w = 16 if probe.win or sys.maxsize > 2**32 else 8
    hx, HX = "[0-9a-f]{%d}" % w, "[0-9A-F]{%d}" % w
    head = [r"------ Vorsum ver5\.3\.0 -----", r" Date        : " + TIME, r" Start       : " + TIME,
            r" OS Infos    : ([0-9a-f]{2,}/){5}[0-9a-f]{2,}", r" Mod Addr    : " + HX,
            r" Mod Date    : " + TIME, r" Mod Size    : %d" % os.path.getsize(probe.exe),
            r" Build Date  : " + TIME, r" Hash        : " + xxh3(probe.exe),
            r" Code/Addr   : %s / %s" % (code, HX),
            r" AX/BX/CX/DX : %s( / %s){3}" % (hx, hx), r" SI/DI/BP/SP : %s( / %s){3}" % (hx, hx),
            r" R8 - R11    : %s( / %s){3}" % (hx, hx), r" R12 - R15   : %s( / %s){3}" % (hx, hx),
            r"----- pre stack info ---"]
    for k, pat in enumerate(head):
        if k >= len(lines) or not re.fullmatch(pat, lines[k]):
            p.append("line %d: %r does not match %r" % (k, lines[k] if k < len(lines) else None, pat))
    if p:
        return p
    rest = lines[len(head):]
    words = r"%s( %s){7}" % (HX, HX)
    k = 0
    while k < len(rest) and re.fullmatch(words, rest[k]):
        k += 1
    if k not in ((0,) if overflow else (0, 4)) or rest[k] != "------- stack info -----":
        return ["pre-stack: %d lines, then %r" % (k, rest[k])]
    k += 1
    start = k
    while re.fullmatch(words, rest[k]):
        k += 1
    if (k - start) % 4 or not (0 if overflow else 4) <= k - start <= (0 if overflow else 16):
        p.append("stack blocks: %d lines" % (k - start))
    if not rest[k].startswith("---- reg point info ----"):
        return p + ["no register section at %r" % rest[k]]
    k += 1
    mem = r"(   |R[a-z]{2}|R\d\d|R\d )( [0-9a-f]{8}){0,8}( \.{8})?"
    while k < len(rest) and rest[k] not in ("---- back trace info ----", "---- dump info ----"):
        if rest[k] and not re.fullmatch(mem, rest[k]):
            p.append("register line %r" % rest[k])
        k += 1
    # Windows writes a dump section, with a size line when a dump was written.
    if probe.win:
        if k >= len(rest) or rest[k] != "---- dump info ----":
            return p + ["no dump section"]
        k += 1
        if re.fullmatch(r" size=\d+ flags=[0-9a-f]+", rest[k]):
            k += 1
        if rest[k] == "":
            k += 1
    k += 1
    frames = 0
    while k < len(rest) and re.fullmatch(r"[ \d]\d: %s( : [ 0-9a-f]{8} : .+)?" % HX, rest[k]):
        frames += 1
        k += 1
    if frames == 0:
        p.append("no back-trace lines")
    closing = "------------------------\r\n\r\n"
    trace = rec[rec.find("\r\n---- back trace info ----\r\n"):-len(closing)]
    if overflow:
        # Many frames: the section is cut at its bound, mid-line, and the closing line follows it.
        if len(trace) != 2047 or not rec.endswith(closing):
            p.append("back trace of %d characters, record ends with %r" % (len(trace), rec[-40:]))
    elif rest[k:] != ["------------------------", "", ""]:
        p.append("record ends with %r" % rest[k:])
    return p


def fresh_wine_session():
    """Ends the prefix's Wine session, so that the reports start a new one. Programs of earlier
    tests ended from outside can stay registered in a session, and its folder reveal then fails for
    good (800706ba); the test runs alone (RUN_SERIAL), so no other test's program is ended here.
    The runner brings the next session up."""
    prefix = os.environ.get("VORSUM_WINEPREFIX") or "/tmp/vorsum-wine-%d" % os.getuid()
    env = dict(os.environ, WINEPREFIX=prefix)
    for flag in ("-k", "-w"):
        subprocess.run(["/usr/lib/wine/wineserver", flag], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--probe", required=True)
    ap.add_argument("--platform", choices=["linux", "win64"], required=True)
    ap.add_argument("--runner")
    ap.add_argument("--exit-code", help="Windows-side launcher that prints a child's whole exit code")
    ap.add_argument("--tool", help="Windows: the tool itself, for crashes injected into it")
    ap.add_argument("--inject-thread",
                    help="Windows-side launcher that crashes the running tool on a thread of its own")
    args = ap.parse_args()
    if args.platform == "win64":
        fresh_wine_session()
    probe = Probe(args)
    log = probe.log_path()
    problems = []
    if probe.win:
        # (mode, exit code a Linux parent sees: the code's low byte, Code/Addr code)
        cases = [("null", 0x05, "C0000005"), ("break", 0x03, "80000003"),
                 ("invalid", 0x03, "80000003"), ("thread", 0x05, "C0000005")]
    else:
        cases = [("null", -signal.SIGSEGV, "B"), ("break", -signal.SIGTRAP, "5"),
                 ("invalid", -signal.SIGABRT, "6"), ("thread", -signal.SIGSEGV, "B"),
                 ("overflow", -signal.SIGSEGV, "B"), ("wild", -signal.SIGSEGV, "B"),
                 ("smashed", -signal.SIGSEGV, "B")]
    try:
        for mode, rc, code in cases:
            if os.path.exists(log):
                os.remove(log)
            r = probe.run(mode)
            if r.returncode != rc:
                problems.append("%s: exit %d, want %d" % (mode, r.returncode, rc))
            if not os.path.exists(log):
                problems.append("%s: no log at %s" % (mode, log))
                continue
            text = open(log, "rb").read().decode("utf-8")
            problems += ["%s: %s" % (mode, x) for x in record_problems(text, probe, code, mode == "overflow")]
            if mode == "null":
                # The back trace starts at the faulting frame, in the probe itself.
                first = re.search(r"---- back trace info ----\r\n( 0: .*)\r\n", text)
                if not first or "crash_probe" not in first.group(1):
                    problems.append("null: first frame %r" % (first and first.group(1)))
                if not probe.win and oct(os.stat(log).st_mode & 0o777) != "0o600":
                    problems.append("log mode %o" % (os.stat(log).st_mode & 0o777))
            if mode == "wild" and "---- back trace info ----\r\n 0: 0000000010000000\r\n" not in text:
                problems.append("wild: the back trace does not start at the wild address")
            if args.exit_code:
                whole = subprocess.run([probe.runner, args.exit_code, probe.exe, mode], capture_output=True,
                                       timeout=120, env=probe.env()).stdout.decode().strip()
                if whole != code:
                    problems.append("%s: whole exit code %r, want %s" % (mode, whole, code))
        # Two runs: two whole records in one file.
        os.remove(log)
        probe.run("null")
        probe.run("break")
        text = open(log, "rb").read().decode("utf-8")
        records = text.split("------------------------\r\n\r\n")
        if len(records) != 3 or records[2] != "" or not all(r.startswith("------ Vorsum") for r in records[:2]):
            problems.append("two runs: %d parts" % len(records))
        if not probe.win:
            problems += planted_problems(probe, log) + together_problems(probe, log)
            problems += namespace_init_problems(probe) + full_disk_problems(probe)
        else:
            problems += report_problems(probe, log)
            problems += process_problems(probe, log, args)
    finally:
        shutil.rmtree(probe.tmp, ignore_errors=True)
        if probe.win and os.path.exists(log):
            os.remove(log)
        if probe.win:
            # The real shell's windows (and what a report cut by its deadline started) never end by
            # themselves, and would keep the prefix's session up: it is ended here as it was begun.
            fresh_wine_session()
    for p in problems:
        print(p)
    print("%d problems" % len(problems))
    return 1 if problems else 0


def explorer_pids(prefix):
    """Wine's folder windows of this prefix (its shell processes other than the desktop)."""
    pids = set()
    for d in os.listdir("/proc"):
        try:
            cmd = open("/proc/%s/cmdline" % d, "rb").read().split(b"\0")
            env = open("/proc/%s/environ" % d, "rb").read().split(b"\0")
        except (OSError, ValueError):
            continue
        if (cmd[0].lower().endswith(b"explorer.exe") and ("WINEPREFIX=%s" % prefix).encode() in env
                and cmd[1:2] != [b"/desktop"]):
            pids.add(int(d))
    return pids


def shell_ready(probe):
    """Waits until the session's shell offers its list of windows, which the reveal needs, and
    returns the run that keeps the session's desktop up until its input is closed (None if the list
    never came). The desktop ends about a second after its last program: a reveal run that starts
    later than that (on a loaded machine) would find it ending and no list offered for the rest of
    its life. A desktop that came up before the session's service manager (at the start of a
    session) never offers the list, and it ends only once no program uses it: the wait is made
    between short asks, with no program of the test running. Gives up after a minute; the reveal
    row then fails."""
    cmd = [probe.runner, probe.exe, "paths"]
    for _ in range(15):
        run = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               env=probe.env({"VORSUM_PROBE_SHELL_CHECK": "1"}))
        if run.stdout.readline().strip() == b"ready":
            return run
        release(run)
        time.sleep(1)
    return None


def release(run):
    """Ends a run of shell_ready by closing its input. Its output is not read to its end: the desktop
    it may have started holds that open."""
    if run:
        run.stdin.close()
        try:
            run.wait(timeout=60)
        except subprocess.TimeoutExpired:
            run.kill()
        run.stdout.close()


def dump_size_lines(text):
    return re.findall(r"---- dump info ----\r\n(?: size=(\d+) flags=([0-9a-f]+)\r\n)?", text)


def report_problems(probe, log):
    """The dump, notice, upload and reveal of a report, the steps Wine cannot show steered through
    the probe's environment. Three real dumps in all: each takes seconds under Wine."""
    p = []
    folder = os.path.dirname(log)
    dump, events_file, upload = (os.path.join(folder, n) for n in
                                 ("vorsum_exception.dmp", "probe_events.txt", "probe_upload.bin"))
    win_folder = probe.run("paths").stdout.decode().strip().rsplit("\\", 1)[0]
    reveal = ["item %s\\vorsum_exception.log" % win_folder, "item %s\\vorsum_exception.dmp" % win_folder]

    def crash(name, mode, env, plant=None):
        """plant() puts whatever a row needs at the report paths before the run."""
        for f in (log, dump, events_file, upload):
            clear(f)
        if plant:
            plant()
        r = probe.run(mode, env, capture="VORSUM_PROBE_REVEAL" not in env)
        if r.returncode != 5:
            p.append("%s: exit %d" % (name, r.returncode))
        text = open(log, "rb").read().decode("utf-8") if os.path.exists(log) else ""
        events = open(events_file).read().splitlines() if os.path.exists(events_file) else []
        return text, events

    def inflated(name, size):
        data = open(dump, "rb").read() if os.path.isfile(dump) else b""
        # A zlib stream: deflate with its window in the first byte, the header a multiple of 31.
        if len(data) < 2 or data[0] & 0x0F != 8 or (data[0] << 8 | data[1]) % 31:
            p.append("%s: dump starts %r" % (name, data[:4]))
            return data
        raw = zlib.decompress(data)
        if raw[:4] != b"MDMP" or len(raw) != size:
            p.append("%s: inflated %r, %d bytes, log says %d" % (name, raw[:4], len(raw), size))
        # What a refused attempt wrote must not stay behind the dump that followed it.
        if REFUSED_PART in raw:
            p.append("%s: the dump holds bytes of a refused attempt" % name)
        return data

    # The folder windows these reports start in this prefix never end by themselves: the test ends
    # them. Not the desktop, which ends by itself once idle: ended from outside, it would leave its
    # list of shell windows registered, and every later reveal of the session would fail on it.
    prefix = os.environ.get("VORSUM_WINEPREFIX", "/tmp/vorsum-wine-%d" % os.getuid())
    before = explorer_pids(prefix)
    session = shell_ready(probe)
    try:
        p += report_cases(probe, log, crash, inflated, win_folder, reveal)
        if not explorer_pids(prefix) - before:
            p.append("yes: no shell window was started")
    finally:
        release(session)
        for pid in explorer_pids(prefix) - before:
            os.kill(pid, signal.SIGKILL)
        for f in (dump, events_file, upload, os.path.join(folder, VICTIM)):
            clear(f)
    return p


REFUSED_PART = b"refused attempt " * 4
VICTIM = "victim.txt"


def clear(path):
    """Whatever is at path, a link, a file or an empty folder, is removed."""
    if os.path.islink(path) or os.path.isfile(path):
        os.remove(path)
    elif os.path.isdir(path):
        os.rmdir(path)


def report_cases(probe, log, crash, inflated, win_folder, reveal):
    p = []
    dump = os.path.join(os.path.dirname(log), "vorsum_exception.dmp")
    upload = os.path.join(os.path.dirname(log), "probe_upload.bin")
    # Signed, Yes: the full report with the shell's own window, uploaded to a recording server on
    # the loopback address (no proxy between). The first attempt is refused after writing part of
    # a dump: the dump of the lower type that follows is all the file holds.
    with Server() as srv:
        text, events = crash("yes", "null", {"VORSUM_PROBE_REFUSE": "1", "VORSUM_PROBE_SIGNED": "1",
                                             "VORSUM_PROBE_ANSWER": "6", "VORSUM_PROBE_REVEAL": "real",
                                             "VORSUM_PROBE_SERVER": "http://127.0.0.1:%d/exp_upd.md" % srv.port,
                                             "http_proxy": "", "https_proxy": "", "no_proxy": "*"})
    sizes = dump_size_lines(text)
    if len(sizes) != 1 or sizes[0][1] != "a25":
        p.append("yes: size lines %r" % sizes)
    else:
        data = inflated("yes", int(sizes[0][0]))
        sent = open(upload, "rb").read() if os.path.exists(upload) else None
        if sent != data:
            p.append("yes: the upload got %s bytes, the dump has %d" % (sent and len(sent), len(data)))
        posts = [(r["method"], r["path"], r["body"]) for r in srv.records]
        prefix = b"fname=vorsum_exception.dmp&ver="
        body = posts[0][2] if len(posts) == 1 else b""
        data_at = body.find(b"&data=")
        if (len(posts) != 1 or posts[0][:2] != ("POST", "/exp_upd.md") or not body.startswith(prefix)
                or data_at < 0 or b64url(data).encode() != body[data_at + 6:]):
            p.append("yes: the server got %r" % [(m, q, b[:60]) for m, q, b in posts])
    want = ["dump 1a25 -", "dump a25 +", "compress 1", "box 6", "upload", "reveal 2"] + reveal
    got = [e if not e.startswith(("upload ", "reveal ")) else " ".join(e.split()[:2 if e[0] == "r" else 1])
           for e in events]
    if got != want or not re.fullmatch(r"reveal 2 0000000[01] " + re.escape(win_folder), events[5]):
        p.append("yes: events %r" % events)

    # The first attempt refused, No, then a second report in the same process: both dumps of the
    # lowered type, one notice, one reveal, the dump replaced.
    text, events = crash("twice", "twice", {"VORSUM_PROBE_REFUSE": "1", "VORSUM_PROBE_SIGNED": "1",
                                            "VORSUM_PROBE_ANSWER": "7"})
    sizes = dump_size_lines(text)
    if [f for _, f in sizes] != ["a25", "a25"] or text.count("------ Vorsum") != 2:
        p.append("twice: size lines %r" % sizes)
    else:
        inflated("twice", int(sizes[1][0]))
    want = ["dump 1a25 -", "dump a25 +", "compress 1", "box 7", "reveal 2"] + reveal + ["dump a25 +", "compress 1"]
    if [e if not e.startswith("reveal") else e[:8] for e in events] != want:
        p.append("twice: events %r" % events)

    # Every attempt refused, unsigned: the type goes down to 0, the file is still handed to the
    # compression, no box, no upload; the folder opens with the log alone selected, as no dump was
    # written. Both files are made for the user alone: nobody else may even read them.
    text, events = crash("refused", "null", {"VORSUM_PROBE_ANSWER": "6"})
    want = ["dump %s -" % t for t in TYPES] + ["compress 0", "reveal 1"] + reveal[:1]
    if dump_size_lines(text) != [("", "")] or [e[:8] if e.startswith("reveal") else e for e in events] != want:
        p.append("refused: size lines %r, events %r" % (dump_size_lines(text), events))
    for f in (log, dump):
        if os.path.exists(f) and os.stat(f).st_mode & 0o007:
            p.append("refused: %s has mode %o" % (os.path.basename(f), os.stat(f).st_mode & 0o777))

    # Signed with the system's own box, which has no display here and answers -1: no upload.
    text, events = crash("no display", "null", {"VORSUM_PROBE_SIGNED": "1"})
    if any(e.startswith("upload") for e in events) or not any(e.startswith("reveal") for e in events):
        p.append("no display: events %r" % events)

    # A dump file that cannot be created (a folder in its place): no attempt, no size line, only
    # the log selected, and the type stays for the next report of the process, made once the
    # folder is gone.
    text, events = crash("uncreatable", "twice", {"VORSUM_PROBE_CLEAR_DUMP": "1"}, plant=lambda: os.mkdir(dump))
    want = ["reveal 1"] + reveal[:1] + ["dump %s -" % t for t in TYPES] + ["compress 0"]
    if dump_size_lines(text) != [("", "")] * 2 or [e[:8] if e.startswith("reveal") else e for e in events] != want:
        p.append("uncreatable: size lines %r, events %r" % (dump_size_lines(text), events))
    return p + planted_report_files(log, crash)


TYPES = ("1a25", "a25", "225", "25", "5", "1", "0")


def planted_report_files(log, crash):
    """What someone else put at the report paths beforehand, in a temporary folder that others may
    share: no link is followed or reused, and a dump this report did not write (one it could not
    replace) is neither uploaded nor selected."""
    p = []
    folder = os.path.dirname(log)
    dump = os.path.join(folder, "vorsum_exception.dmp")
    victim = os.path.join(folder, VICTIM)
    kept = b"another file of the user's\n"

    def write(path, data):
        with open(path, "wb") as f:
            f.write(data)

    def link(path, how):
        def plant():
            write(victim, kept)
            (os.link if how == "hard" else os.symlink)(victim, path)
        return plant

    # (row, report path, planted link)
    for name, path, how in (("dump hard link", dump, "hard"), ("dump symlink", dump, "sym"),
                            ("log hard link", log, "hard"), ("log symlink", log, "sym")):
        text, _ = crash(name, "null", {}, plant=link(path, how))
        got = open(victim, "rb").read() if os.path.isfile(victim) else None
        if got != kept or os.lstat(victim).st_nlink != 1:
            p.append("%s: the linked file holds %r" % (name, got and got[:40]))
        # A hard link's name is removed and the file made anew, so the record is written whole.
        if how == "hard" and path == log and not text.startswith("------ Vorsum"):
            p.append("%s: log %r" % (name, text[:40]))

    # An earlier crash's dump held open by another program: it cannot be replaced, so Yes sends
    # nothing and the folder opens with the log alone selected.
    stale = b"an earlier crash's dump\n"
    text, events = crash("held dump", "null", {"VORSUM_PROBE_HOLD_DUMP": "1", "VORSUM_PROBE_SIGNED": "1",
                                               "VORSUM_PROBE_ANSWER": "6"}, plant=lambda: write(dump, stale))
    reveals = [e for e in events if e.startswith("reveal ")]
    if any(e.startswith("upload") for e in events) or [e.split()[1] for e in reveals] != ["1"]:
        p.append("held dump: events %r" % events)
    if open(dump, "rb").read() != stale:
        p.append("held dump: the earlier dump was changed")
    return p


def counted_records(text, probe, count):
    """count whole records of a SIGSEGV, contiguous: one header in each, none inside another."""
    p, n = whole_records(text, probe, "B")
    if n != count:
        p.insert(0, "%d closing lines, want %d; the log ends %r" % (n, count, text[-60:]))
    return p


def whole_records(text, who, code):
    """The problems of a log that must hold only whole records of the given code, and their count."""
    closing = "------------------------\r\n\r\n"
    parts = text.split(closing)
    p = [] if parts[-1] == "" else ["log ends inside a record: %r" % parts[-1][-60:]]
    for k, rec in enumerate(parts[:-1]):
        if rec.count("------ Vorsum") != 1:  # another record began inside this one
            p.append("record %d has %d headers" % (k, rec.count("------ Vorsum")))
        p += ["record %d: %s" % (k, x) for x in record_problems(rec + closing, who, code)]
    return p, len(parts) - 1


def inflate_problems(dump, size):
    """The dump file must be one zlib stream that inflates to a minidump of the logged size."""
    data = open(dump, "rb").read() if os.path.isfile(dump) else b""
    try:
        raw = zlib.decompress(data)
    except zlib.error as e:
        return ["dump of %d bytes does not inflate: %s" % (len(data), e)]
    return [] if raw[:4] == b"MDMP" and len(raw) == size else \
        ["dump inflates to %r, %d bytes, log says %d" % (raw[:4], len(raw), size)]


def process_problems(probe, log, args):
    """How a crash ends the process when it is not alone: on a thread the tool never started while
    its last work comes in, on two threads at once, in several processes sharing the log, in the
    runtime's own ends, on a worker that reveals the folder, with a notice thread that cannot start.
    Each ends the process with the first crash's whole code and leaves whole records only."""
    folder = os.path.dirname(log)
    dump, events_file = (os.path.join(folder, n) for n in ("vorsum_exception.dmp", "probe_events.txt"))
    tool = argparse.Namespace(exe=args.tool, win=True)
    files = []
    for k in range(4):  # little work: the tool's main thread is done at once when the list ends
        files.append("work%d.bin" % k)
        with open(os.path.join(probe.tmp, files[-1]), "wb") as f:
            f.write(os.urandom(4096))

    def windows_side(cmd, env=None):
        """A launcher under Wine, in the check's own folder (the tool's work files are there)."""
        return subprocess.Popen([os.path.abspath(probe.runner), os.path.abspath(cmd[0])] + cmd[1:],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=probe.env(env), cwd=probe.tmp)

    def codes(procs):
        try:
            return [pr.communicate(timeout=60)[0].decode().strip() for pr in procs]
        except subprocess.TimeoutExpired:
            # Everything of this run works in the check's own folder: the launchers and the tools.
            for d in os.listdir("/proc"):
                try:
                    if d.isdigit() and os.path.realpath("/proc/%s/cwd" % d) == os.path.realpath(probe.tmp):
                        os.kill(int(d), signal.SIGKILL)
                except OSError:
                    pass
            return ["hung"] * len(procs)

    def injected(mode):
        return codes([windows_side([args.inject_thread, mode, os.path.abspath(args.tool)] + files)]), tool

    def probe_run(mode, env=None):
        return codes([windows_side([args.exit_code, os.path.abspath(probe.exe), mode], env)]), probe

    def at_once(n, env):
        return codes([windows_side([args.exit_code, os.path.abspath(probe.exe), "null"], env)
                      for _ in range(n)]), probe

    def events():
        return open(events_file).read().splitlines() if os.path.exists(events_file) else []

    def dumped(text):
        sizes = dump_size_lines(text)
        if len(sizes) != 1 or not sizes[0][0]:
            return ["size lines %r" % sizes]
        return inflate_problems(dump, int(sizes[0][0]))

    def one_dump_run(text):
        """The dump steps of one report: every attempt refused (the probe's default), 7 in all."""
        attempts = [e for e in events() if e.startswith("dump ")]
        return [] if len(attempts) == 7 else ["dump attempts %r" % attempts]

    def revealed(text):
        # Every dump attempt refused: the log alone is selected.
        shown = [e for e in events() if e.startswith("reveal ")]
        return [] if [e.split()[:3] for e in shown] == [["reveal", "1", "00000000"]] else ["reveals %r" % shown]

    def no_answer(text):
        asked = [e for e in events() if e.startswith(("box", "upload"))]
        return ["box or upload %r" % asked] if asked else revealed(text)

    def notice_faulted(text):
        # The notice thread is parked by the report gate; its fault counts as No and the report
        # goes on to the reveal.
        asked = [e for e in events() if e.startswith(("box", "upload"))]
        return ["box or upload %r" % asked] if asked != ["box fault"] else revealed(text)

    # (name, run giving the whole exit codes and whose records they are, runs, Code/Addr, records,
    # a check of what else the report leaves). Records are counted per run; None: one record that
    # the report's deadline cut (a parked thread holds what the rest of it needs). The rows whose
    # report would wait for good shorten the deadline; on a build without one, they end as "hung".
    hold = {"VORSUM_PROBE_HOLD": "100"}
    deadline = {"VORSUM_PROBE_DEADLINE": "3000"}
    rows = [
        ("thread at an unmapped address", lambda: injected("unmapped"), 1, "C0000005", 1, dumped),
        ("thread at DebugBreak", lambda: injected("break"), 1, "80000003", 1, dumped),
        ("two threads at once", lambda: probe_run("pair", hold), 5, "C0000005", 1, one_dump_run),
        ("the runtime's exit during a report", lambda: probe_run("exit", hold), 1, "C0000005", 1, None),
        ("six processes at once", lambda: at_once(6, dict(hold, VORSUM_PROBE_GATHER="6")), 1, "C0000005", 6, None),
        ("abort", lambda: probe_run("abort"), 1, "40000015", 1, None),
        ("bad_alloc escaping a worker", lambda: probe_run("terminate"), 1, "E06D7363", 1, None),
        ("invalid parameter through the runtime", lambda: probe_run("runtime-invalid"), 1, "80000003", 1, None),
        ("report on a worker", lambda: probe_run("thread"), 1, "C0000005", 1, revealed),
        ("notice thread that cannot start", lambda: probe_run("loader-lock", {"VORSUM_PROBE_SIGNED": "1",
                                                                              "VORSUM_PROBE_ANSWER": "6"}),
         1, "C0000005", 1, no_answer),
        ("two aborts", lambda: probe_run("abort-twice", hold), 1, "40000015", 1, None),
        ("a thread parked holding the heap locks",
         lambda: probe_run("heap-lock", dict(deadline, VORSUM_PROBE_HOLD="300")), 1, "C0000005", None, None),
        ("the notice thread faults", lambda: probe_run("null", {"VORSUM_PROBE_SIGNED": "1",
                                                                 "VORSUM_PROBE_ANSWER": "fault"}),
         1, "C0000005", 1, notice_faulted),
        # The report's own call of the shell, whose threads cannot start while the loader is held.
        ("the real shell under the loader lock",
         lambda: probe_run("loader-lock", dict(deadline, VORSUM_PROBE_REVEAL="system")), 1, "C0000005", 1, None),
    ]
    p = []
    prefix = os.environ.get("VORSUM_WINEPREFIX", "/tmp/vorsum-wine-%d" % os.getuid())
    before = explorer_pids(prefix)  # the tool's own reports open the shell's window
    try:
        for name, run, runs, code, records, check in rows:
            for n in range(runs):
                for f in [log, dump, events_file] + [os.path.join(folder, g) for g in os.listdir(folder)
                                                     if g.startswith("gather-")]:
                    if os.path.isfile(f):
                        os.remove(f)
                got, who = run()
                text = open(log, "rb").read().decode("utf-8", "replace") if os.path.exists(log) else ""
                if records is None:
                    count = text.count("------ Vorsum")
                    wrong = [] if count == 1 and "---- reg point info ----" in text else ["log %r" % text[:60]]
                else:
                    wrong, count = whole_records(text, who, code)
                wrong += check(text) if check and not wrong else []
                if set(got) != {code} or count != (records or 1) or wrong:
                    p.append("%s, run %d: exit %s, %d records: %s" % (name, n + 1, got, count, wrong[:3]))
                    break
    finally:
        for pid in explorer_pids(prefix) - before:
            os.kill(pid, signal.SIGKILL)
    # A run that ends before the signature check set-up started has ended (a usage error ends in
    # milliseconds) waits for it: ended meanwhile, the check's thread is cut off wherever it is, in
    # the loader or, under Wine, in a call to the server, which then fails on standard error.
    if os.path.exists(events_file):
        os.remove(events_file)
    got, _ = probe_run("end", {"VORSUM_PROBE_SLOW_TRUST": "1000"})
    if got != ["%08X" % 2] or "trust decided" not in events():
        p.append("a run ending while the signature check runs: exit %s, events %r" % (got, events()))
    return p


# x86-64 system call numbers a thread of the probe is seen waiting in: pause() (the process's
# normal end waiting for a report), nanosleep() and clock_nanosleep() (a retry of the log's lock).
PAUSE, SLEEPS = {34}, {35, 230}


def seen_waiting(proc, tid, calls):
    """Waits until the thread tid of proc is in one of the system calls (True), or proc has ended
    (False). A wait of the probe's own, seen from outside: no guess of how long it takes."""
    deadline = time.monotonic() + 60
    while proc.poll() is None and time.monotonic() < deadline:
        try:
            call = open("/proc/%d/task/%d/syscall" % (proc.pid, tid)).read().split()[0]
        except (OSError, IndexError):
            call = ""
        if call.isdigit() and int(call) in calls:
            return True
        time.sleep(0.001)
    return False


def planted_problems(probe, log):
    """What someone else may have put at the log path gets no record, and the probe still ends by
    its signal; the user's own log that others may read is made the user's alone first; a log that
    a hung process holds locked gets its record all the same, once the probe has waited for the
    lock."""
    p = []
    target = os.path.join(probe.tmp, "target")

    def foreign():
        open(log, "w").close()
        os.chown(log, 65534, 65534)

    def readable():
        os.close(os.open(log, os.O_CREAT | os.O_WRONLY, 0o644))
        os.chmod(log, 0o644)  # whatever the umask

    def locked():
        held = open(log, "a")
        fcntl.lockf(held, fcntl.LOCK_EX)  # held by this process until the probe has ended
        return held

    # (name, what is planted, whether the record is written)
    rows = [("fifo", lambda: os.mkfifo(log), False),
            ("directory", lambda: os.mkdir(log), False),
            ("symlink", lambda: os.symlink(target, log), False),
            ("hard link", lambda: os.link(target, log), False),
            ("the user's log, readable by others", readable, True),
            ("locked by a hung process", locked, True)]
    if os.geteuid() == 0:  # only root can give a file away
        rows.append(("another user's file", foreign, False))
    for name, plant, recorded in rows:
        if os.path.isdir(log) and not os.path.islink(log):
            os.rmdir(log)
        elif os.path.lexists(log):
            os.remove(log)
        with open(target, "w") as f:
            f.write("the user's own file\n")
        held = plant()
        before = os.lstat(log)
        proc = subprocess.Popen([probe.exe, "null"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                env=probe.env())
        try:
            # The probe must be seen waiting for the lock before it writes: a record that went out
            # at once would have ignored it.
            if held and not seen_waiting(proc, proc.pid, SLEEPS):
                p.append("%s: the probe did not wait for the lock" % name)
            rc = proc.wait(timeout=120)
        except subprocess.TimeoutExpired:
            p.append("%s: the probe did not end" % name)
            continue
        finally:
            proc.kill()
            if held:
                held.close()
        if rc != -signal.SIGSEGV:
            p.append("%s: exit %d" % (name, rc))
        if open(target).read() != "the user's own file\n":
            p.append("%s: the target now holds %r" % (name, open(target).read()[:60]))
        if recorded:
            p += ["%s: %s" % (name, x) for x in counted_records(open(log, "rb").read().decode(), probe, 1)]
            if os.stat(log).st_mode & 0o777 != 0o600:
                p.append("%s: log mode %o" % (name, os.stat(log).st_mode & 0o777))
        else:
            after = os.lstat(log)
            if (after.st_mode, after.st_ino, after.st_size) != (before.st_mode, before.st_ino, before.st_size):
                p.append("%s: the log path changed" % name)
    if os.path.isdir(log) and not os.path.islink(log):
        os.rmdir(log)
    elif os.path.lexists(log):
        os.remove(log)
    return p


def tgkill(pid, tid, sig):
    if libc.tgkill(pid, tid, sig) != 0:
        raise OSError(ctypes.get_errno(), "tgkill %d %d" % (pid, tid))


def start_workers(probe, env_extra=None, pass_fds=()):
    """A probe in its workers mode and the thread ids of its two idle workers."""
    proc = subprocess.Popen([probe.exe, "workers"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, env=probe.env(env_extra), pass_fds=pass_fds)
    return proc, [int(t) for t in proc.stdout.readline().split()]


def together_problems(probe, log):
    """Faults on several threads at once, and the process's normal end while a report is being
    written: one whole record, and the process killed by the fault's signal. The report is held
    open after its front until the main thread is seen waiting at the process's end, so that an end
    that did not wait would always end the process first. The rows of faults at once are run many
    times, since which thread reports is left to chance."""

    def workers(count):
        def run():
            hold_read, hold_write = os.pipe()
            try:
                proc, tids = start_workers(probe, {"VORSUM_PROBE_HOLD_FD": str(hold_read)}, (hold_read,))
            finally:
                os.close(hold_read)
            try:
                for tid in tids[:count]:
                    tgkill(proc.pid, tid, signal.SIGSEGV)
                if proc.stdout.readline().strip() != b"held":
                    return "no report held"
                proc.stdin.close()  # the main thread returns from main
                if not seen_waiting(proc, proc.pid, PAUSE):
                    return "the process ended during the report (exit %s)" % proc.poll()
                os.close(hold_write)
                hold_write = None
                return proc.wait(timeout=60)
            finally:
                if hold_write is not None:
                    os.close(hold_write)
                proc.kill()
                proc.stdout.close()
        return run

    # (name, one run giving the exit code or what went wrong, runs)
    rows = [("a worker faults, then the main thread ends", workers(1), 10),
            ("two workers get the signal at once", workers(2), 10),
            ("two threads fault at once", lambda: probe.run("together").returncode, 20)]
    p = []
    for name, run, runs in rows:
        for k in range(runs):
            if os.path.exists(log):
                os.remove(log)
            rc = run()
            text = open(log, "rb").read().decode() if os.path.exists(log) else ""
            bad = ([] if rc == -signal.SIGSEGV else ["exit %s" % rc]) + counted_records(text, probe, 1)
            if bad:
                p.append("%s, run %d: %s" % (name, k + 1, "; ".join(bad)))
                break
    return p + shared_log_problems(probe, log)


def shared_log_problems(probe, log):
    """Six processes crashing at once into one log: six whole records, none inside another."""
    p = []
    for round_ in range(5):
        if os.path.exists(log):
            os.remove(log)
        started = [start_workers(probe) for _ in range(6)]
        for proc, tids in started:
            tgkill(proc.pid, tids[0], signal.SIGSEGV)
        codes = []
        for proc, _ in started:
            try:
                codes.append(proc.wait(timeout=60))
            finally:
                proc.kill()
                proc.stdin.close()
                proc.stdout.close()
        bad = ["exit %d" % c for c in codes if c != -signal.SIGSEGV]
        bad += counted_records(open(log, "rb").read().decode() if os.path.exists(log) else "", probe, 6)
        if bad:
            p.append("six processes, round %d: %s" % (round_ + 1, "; ".join(bad)))
            break
    return p


def namespace_init_problems(probe):
    """The probe as the first process of a PID namespace (a container's entry point), which the
    kernel never ends by a signal of its own: the record is whole and the process ends all the same,
    with 128 + the signal, as a shell reports a killed one. --kill-child ends a probe that hangs
    with the run that started it."""
    cmd = ["unshare", "--pid", "--fork", "--kill-child"]
    if os.geteuid() != 0:
        cmd[1:1] = ["--user", "--map-root-user"]
    try:
        allowed = subprocess.run(cmd + ["true"], capture_output=True, timeout=60).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        allowed = False
    if not allowed:
        print("skipped: the first process of a PID namespace (this machine gives no new PID namespace)")
        return []
    log = os.path.join(probe.tmp, "vorsum_exception.log")
    p = []
    for mode, sig, code in (("null", signal.SIGSEGV, "B"), ("invalid", signal.SIGABRT, "6")):
        if os.path.exists(log):
            os.remove(log)
        try:
            rc = subprocess.run(cmd + [probe.exe, mode], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                timeout=60, env=probe.env()).returncode
        except subprocess.TimeoutExpired:
            p.append("first process of a PID namespace, %s: did not end" % mode)
            continue
        if rc != 128 + sig:
            p.append("first process of a PID namespace, %s: exit %d, want %d" % (mode, rc, 128 + sig))
        text = open(log, "rb").read().decode() if os.path.exists(log) else ""
        wrong, count = whole_records(text, probe, code)
        if count != 1 or wrong:
            p.append("first process of a PID namespace, %s: %d records %s" % (mode, count, wrong[:3]))
    return p


def full_disk_problems(probe):
    """A log on a full disk: a record that does not fit leaves nothing behind, and once there is
    room again the next record follows the earlier ones whole. A small tmpfs, mounted by root; 1 MiB
    rather than less, since the race checker's runtime keeps a file of its own of 512 KiB under
    TMPDIR while the probe runs."""
    disk = os.path.join(probe.tmp, "disk")
    os.mkdir(disk)
    if os.geteuid() != 0 or subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m,mode=0700", "tmpfs", disk],
                                           capture_output=True).returncode != 0:
        print("skipped: a full disk (mounting a tmpfs needs root)")
        return []
    log, filler = os.path.join(disk, "vorsum_exception.log"), os.path.join(disk, "filler")

    def fill():
        with open(filler, "wb", buffering=0) as f:
            try:
                while True:
                    f.write(b"x" * 4096)
            except OSError:
                pass

    # (what is done before the crash, whole records in the log after it)
    rows = [("room for one record", lambda: None, 1),
            ("the disk filled up", fill, 1),
            ("room again", lambda: os.remove(filler), 2)]
    p = []
    try:
        for name, before, want in rows:
            before()
            rc = probe.run("null", {"TMPDIR": disk}).returncode
            text = open(log, "rb").read().decode("utf-8", "replace") if os.path.exists(log) else ""
            wrong, count = whole_records(text, probe, "B")
            if rc != -signal.SIGSEGV or count != want or wrong:
                p.append("full disk, %s: exit %d, %d records, want %d: %s" % (name, rc, count, want, wrong[:2]))
    finally:
        subprocess.run(["umount", disk], capture_output=True)
    return p


if __name__ == "__main__":
    sys.exit(main())
