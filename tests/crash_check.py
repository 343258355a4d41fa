#!/usr/bin/python3
"""Crash records of the crash probe, on Linux and on Windows under Wine: each fault leaves one
whole record in the log, two runs two records, and the process ends as the system ends a crashed
one. On Linux the log is refused when it is a link or someone else's file."""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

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
        seconds under Wine, and only the dump cases need one."""
        env = {k: v for k, v in os.environ.items() if not k.startswith("VORSUM_PROBE_")}
        env["TMPDIR"] = self.tmp
        if self.win:
            env["VORSUM_PROBE_REFUSE"] = "7"
        env.update(env_extra or {})
        return env

    def run(self, mode, env_extra=None):
        cmd = ([self.runner] if self.win else []) + [self.exe, mode]
        return subprocess.run(cmd, capture_output=True, timeout=120, env=self.env(env_extra))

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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--probe", required=True)
    ap.add_argument("--platform", choices=["linux", "win64"], required=True)
    ap.add_argument("--runner")
    ap.add_argument("--exit-code", help="Windows-side launcher that prints a child's whole exit code")
    args = ap.parse_args()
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
                 ("overflow", -signal.SIGSEGV, "B")]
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
            problems += refusal_problems(probe, log)
    finally:
        shutil.rmtree(probe.tmp, ignore_errors=True)
        if probe.win and os.path.exists(log):
            os.remove(log)
    for p in problems:
        print(p)
    print("%d problems" % len(problems))
    return 1 if problems else 0


def refusal_problems(probe, log):
    """A link in place of the log, or a log of another user, gets no record."""
    p = []
    target = os.path.join(probe.tmp, "target")
    open(target, "w").close()
    os.remove(log)
    os.symlink(target, log)
    r = probe.run("null")
    if r.returncode != -signal.SIGSEGV or os.path.getsize(target) != 0:
        p.append("symlink: exit %d, target size %d" % (r.returncode, os.path.getsize(target)))
    os.remove(log)
    if os.geteuid() == 0:  # only root can give a file away
        open(log, "w").close()
        os.chown(log, 65534, 65534)
        r = probe.run("null")
        if r.returncode != -signal.SIGSEGV or os.path.getsize(log) != 0:
            p.append("foreign owner: exit %d, log size %d" % (r.returncode, os.path.getsize(log)))
    return p


if __name__ == "__main__":
    sys.exit(main())
