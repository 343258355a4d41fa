#!/usr/bin/python3
"""The progress line in a real terminal: the tool runs in a tmux pane with its output there, reading
the names to hash (or the lists to check) from a FIFO on its standard input that this script feeds, so that the run lasts
as long as the script needs, whatever the machine's speed. The pane is read during the run (the
status line is there, naming the large file being hashed and its share) and after it (the pane
equals that of the same run with --no_progress). With standard error redirected to a file, the line
never shows and nothing is written there. Skipped (exit 77) where tmux is missing. A Windows build
runs under its runner (Wine), whose console on the pane's terminal shows what the console calls do.
    progress_terminal_check.py --tool build/linux/vorsum
    progress_terminal_check.py --tool build/win64/vorsum.exe --runner scripts/wine-run.sh"""

import argparse
import errno
import fcntl
import hashlib
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

WIDTH, HEIGHT = 100, 30
BIG = 1 << 30  # sparse: SHA-512 over it takes a second or more on any machine
STATUS = re.compile(r"^(\d+) files?, \d+(\.\d)? [KMGTPE]?i?B, \d+(\.\d)? [KMGTPE]?i?B/s(  (.*))?$")
TOTAL_TIME = re.compile(r"^(Total: \d+files, \d+\.\dMiB), \d+\.\dsec, \d+\.\dMiB/s$", re.M)
DEADLINE = 120  # seconds: only a guard against waiting for ever on a broken tool


class Pane:
    """One tmux session on a server of this script's own, running one shell command."""

    def __init__(self, socket, name, command, cwd):
        self.tmux = ["tmux", "-L", socket, "-f", "/dev/null"]
        self.name = name
        subprocess.run(self.tmux + ["new-session", "-d", "-s", name, "-x", str(WIDTH), "-y", str(HEIGHT), "-c", cwd,
                                    command + "; echo EXIT=$?; exec sleep 1000"], check=True)

    def text(self):
        return subprocess.run(self.tmux + ["capture-pane", "-p", "-t", self.name], check=True,
                              capture_output=True, text=True).stdout

    def close(self):
        subprocess.run(self.tmux + ["kill-session", "-t", self.name], capture_output=True)


def status_lines(text):
    return [m for m in (STATUS.match(line) for line in text.split("\n")) if m]


def wait_for(pane, what, seen):
    """Reads the pane until what(text) holds, noting every status line met; gives the text."""
    end = time.time() + DEADLINE
    while time.time() < end:
        text = pane.text()
        seen.extend(m.group(0) for m in status_lines(text))
        if what(text):
            return text
        time.sleep(0.05)
    raise AssertionError("the pane never showed what was awaited:\n" + pane.text())


def open_feed(fifo, pane):
    """The FIFO opened for writing once the tool opens it for reading; fails if the tool ends first."""
    end = time.time() + DEADLINE
    while time.time() < end:
        try:
            fd = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
        except OSError as e:
            if e.errno != errno.ENXIO:
                raise
            if finished(pane.text()):
                raise AssertionError("the tool ended without reading its list:\n" + pane.text())
            time.sleep(0.05)
            continue
        fcntl.fcntl(fd, fcntl.F_SETFL, fcntl.fcntl(fd, fcntl.F_GETFL) & ~os.O_NONBLOCK)
        return os.fdopen(fd, "w")
    raise AssertionError("the tool never opened its list")


def settled(pane, text):
    """The pane once it stays the same a while: a console drawn by another process (Wine's) may
    still be catching up when the shell has gone on."""
    end = time.time() + DEADLINE
    while time.time() < end:
        time.sleep(0.3)
        again = pane.text()
        if again == text:
            return text
        text = again
    return text


def finished(text):
    return "EXIT=" in text


def masked(text):
    """The final pane with the totals line's time and rate blanked, the only part that differs."""
    return TOTAL_TIME.sub(r"\1, -sec, -MiB/s", text)


def run_case(socket, tool, work, name, args, first, second, big_shown, redirect):
    # tool: the command that runs the tool, as a list.
    """Runs the tool with args and --files-from=- on a FIFO twice, with and without --no_progress, feeding
    first, and second only once the first status line shows (or after the line's first second).
    Gives a list of problems."""
    problems = []
    fifo = os.path.join(work, "names")
    finals = {}
    for progress in (True, False):
        os.mkfifo(fifo)
        # Standard input from the FIFO: the shell's open waits for the writer, so that the tool never
        # meets a list without one (Wine opens a named file without waiting).
        opts = ([] if progress else ["--no_progress"]) + args + ["--files-from=-"]
        command = " ".join(shlex.quote(a) for a in tool + opts) + " <names" + (" 2>err" if redirect else "")
        pane = Pane(socket, "%s-%d" % (name, progress), command, work)
        seen = []
        try:
            with open_feed(fifo, pane) as feed:
                feed.write(first + "\n")
                feed.flush()
                if progress and not redirect:
                    # The run goes on while the list is open: the line comes after its first second.
                    wait_for(pane, lambda t: any(m.group(1) == "1" for m in status_lines(t)), seen)
                elif progress:
                    time.sleep(1.5)  # long enough for the line to be drawn, were it drawn at all
                feed.write(second + "\n")
                feed.flush()
                if progress and not redirect:
                    wait_for(pane, lambda t: any(m.group(1) == "2" for m in status_lines(t)), seen)
            finals[progress] = masked(settled(pane, wait_for(pane, finished, seen)))
        finally:
            pane.close()
            os.unlink(fifo)
        if progress and not redirect:
            named = [s for s in seen if re.fullmatch(big_shown, STATUS.match(s).group(5) or "")]
            if not named:
                problems.append("%s: no status line named the large file with its share: %r" % (name, sorted(set(seen))))
        elif seen:
            problems.append("%s (%s): a status line showed: %r" % (name, "progress" if progress else "--no_progress",
                                                                   seen))
        if redirect:
            with open(os.path.join(work, "err"), "rb") as f:
                err = f.read()
            if err:
                problems.append("%s: standard error redirected to a file got %r" % (name, err))
    if finals[True] != finals[False]:
        problems.append("%s: the final pane differs from that of --no_progress:\n%s\n---- --no_progress:\n%s"
                        % (name, finals[True], finals[False]))
    if "OK" not in finals[True] and "Total:" not in finals[True]:
        problems.append("%s: the run did not finish as expected:\n%s" % (name, finals[True]))
    return problems


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    ap.add_argument("--runner", help="runs a Windows program (Wine)")
    a = ap.parse_args()
    if not shutil.which("tmux"):
        print("tmux is not installed (scripts/setup.sh installs it): skipped")
        return 77
    tool = ([os.path.abspath(a.runner)] if a.runner else []) + [os.path.abspath(a.tool)]
    if a.runner:
        # A Wine session whose console programs a pane's end has killed keeps them registered, and
        # the folder reveal of the crash report then fails in that session for good (800706ba):
        # these runs get a prefix of their own, made before the first pane so that no case waits
        # for it.
        base = os.environ.get("VORSUM_WINEPREFIX") or "/tmp/vorsum-wine-%d" % os.getuid()
        os.environ["VORSUM_WINEPREFIX"] = base + "-console"
        subprocess.run(tool + ["--ver"], stdin=subprocess.DEVNULL, capture_output=True, timeout=600)
    work = tempfile.mkdtemp(prefix="vorsum-progress-")
    socket = "vorsum-progress-%d" % os.getpid()
    try:
        with open(os.path.join(work, "a.txt"), "wb") as f:
            f.write(b"hello\n")
        with open(os.path.join(work, "big.bin"), "wb") as f:
            f.truncate(BIG)
        zeros = hashlib.sha512()
        block = bytes(1 << 20)
        for _ in range(BIG >> 20):
            zeros.update(block)
        with open(os.path.join(work, "list_a"), "w") as f:
            f.write("%s  a.txt\n" % hashlib.sha512(b"hello\n").hexdigest())
        with open(os.path.join(work, "list_big"), "w") as f:
            f.write("%s  big.bin\n" % zeros.hexdigest())
        cases = (  # name, options, first and second name fed, the large file as the line shows it, 2>err
            ("hash", ["--sha512"], "a.txt", "big.bin", r"big\.bin \d+%", False),
            # A check names a file by its full path.
            ("check with two threads", ["--check", "--jobs=2"], "list_a", "list_big", r".+[/\\]big\.bin \d+%", False),
            ("standard error to a file", ["--sha512"], "a.txt", "big.bin", None, True),
        )
        problems = []
        for name, args, first, second, shown, redirect in cases:
            try:
                got = run_case(socket, tool, work, name.replace(" ", "-"), args, first, second, shown, redirect)
            except (AssertionError, BrokenPipeError) as e:
                got = ["%s: %s" % (name, e)]
            problems += got
            print("%s %s" % ("FAIL" if got else "ok  ", name))
    finally:
        subprocess.run(["tmux", "-L", socket, "kill-server"], capture_output=True)
        shutil.rmtree(work, ignore_errors=True)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
