#!/usr/bin/python3
"""The progress line in a real terminal: the tool runs in a tmux pane with its output there, reading
the names to hash (or the lists to check) from a FIFO on its standard input that this script feeds,
so that the run lasts as long as the script needs, whatever the machine's speed. The pane is read
during the run (the status line is there, naming the large file being hashed and its share, a name
of wide characters fitted by its columns) and after it (the pane equals that of the same run with
--no_progress). With standard error redirected to a file, or standard output piped to a program
writing to the same terminal, the line never shows; piped to a reader that leaves early, the lost
output is said and the exit code is 1. With standard input typed at the pane, no line is drawn over
the typing. Skipped (exit 77) where tmux is missing. A Windows build runs under its runner (Wine),
whose console on the pane's terminal shows what the console calls do.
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
CJK = "\u5199\u771f/\u4e8c\u3007\u4e00\u4e5d\u5e74\u590f\u4f11\u307f/\u5317\u6d77\u9053\u65c5\u884c\u5915\u713c.bin"
DEADLINE = 120  # seconds: only a guard against waiting for ever on a broken tool


class Pane:
    """One tmux session on a server of this script's own, running one shell command."""

    def __init__(self, socket, name, command, cwd, width=WIDTH):
        self.tmux = ["tmux", "-L", socket, "-f", "/dev/null"]
        self.name = name
        subprocess.run(self.tmux + ["new-session", "-d", "-s", name, "-x", str(width), "-y", str(HEIGHT), "-c", cwd,
                                    command + "; echo EXIT=$?; exec sleep 1000"], check=True)

    def keys(self, *keys):
        subprocess.run(self.tmux + ["send-keys", "-t", self.name] + list(keys), check=True)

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


def command_line(tool, opts, case):
    """The pane's shell command: the tool with opts, its standard input from the FIFO, inside the
    case's surroundings (a redirect, a pipe to another program)."""
    return case["around"] % (" ".join(shlex.quote(a) for a in tool + opts) + " <names")


def run_case(socket, tool, work, case):
    """Runs the tool with the case's args and --files-from=- on a FIFO twice, as given and with
    --no_progress added, feeding first, then second once the first status line shows (or after the
    line's first second) and what the case waits for has come. Gives a list of problems."""
    name, first, second, shown = case["name"], case["first"], case["second"], case["shown"]
    problems = []
    fifo = os.path.join(work, "names")
    finals = {}
    for progress in (True, False):
        os.mkfifo(fifo)
        # Standard input from the FIFO: the shell's open waits for the writer, so that the tool never
        # meets a list without one (Wine opens a named file without waiting).
        opts = case["args"] + ([] if progress else ["--no_progress"]) + ["--files-from=-"]
        pane = Pane(socket, "%s-%d" % (name.replace(" ", "-"), progress), command_line(tool, opts, case), work,
                    case.get("width", WIDTH))
        seen = []
        try:
            with open_feed(fifo, pane) as feed:
                feed.write(first + "\n")
                feed.flush()
                if progress and shown:
                    # The run goes on while the list is open: the line comes after its first second.
                    wait_for(pane, lambda t: any(m.group(1) == "1" for m in status_lines(t)), seen)
                elif progress:
                    time.sleep(1.5)  # long enough for the line to be drawn, were it drawn at all
                if "before_second" in case:
                    case["before_second"](pane, work)
                feed.write(second + "\n")
                feed.flush()
                if progress and shown:
                    wait_for(pane, lambda t: any(re.fullmatch(shown, m.group(5) or "") for m in status_lines(t)),
                             seen)
            finals[progress] = masked(settled(pane, wait_for(pane, finished, seen)))
        finally:
            pane.close()
            os.unlink(fifo)
        if progress and shown:
            # Every line naming the file fed second shows it fitted whole, share included.
            cut = {s for s in seen if (STATUS.match(s).group(5) or first) != first
                   and not re.fullmatch(shown, STATUS.match(s).group(5))}
            if case.get("every_line") and cut:
                problems.append("%s: status lines that do not show %r: %r" % (name, shown, sorted(cut)))
        elif seen:
            problems.append("%s (%s): a status line showed: %r" % (name, "as given" if progress else "--no_progress",
                                                                   seen))
        if "check" in case:
            problems += ["%s: %s" % (name, p) for p in case["check"](finals[progress], work)]
    if finals[True] != finals[False]:
        problems.append("%s: the final pane differs from that of --no_progress:\n%s\n---- --no_progress:\n%s"
                        % (name, finals[True], finals[False]))
    return problems


def typed_case(socket, tool, work, case, eof):
    """Runs the tool with the case's args, which end in -: standard input is the pane's terminal,
    typed at by this script, as given and with --no_progress. Once the tool is running (the line of
    the case's first path shows) a text is typed, without its line end: no status line may be
    drawn over it, even once the line's first second is long past. With eof, the keys that end the
    typed input, the run is finished and its final pane compared. Gives a list of problems."""
    name = case["name"]
    problems = []
    finals = {}
    for progress in (True, False):
        opts = ([] if progress else ["--no_progress"]) + case["args"]
        pane = Pane(socket, "%s-%d" % (name.replace(" ", "-"), progress),
                    " ".join(shlex.quote(a) for a in tool + opts), work)
        seen = []
        try:
            wait_for(pane, lambda t: case["started"] in t, seen)
            pane.keys("-l", "hello")
            if progress:
                time.sleep(1.5)  # the line's first second is over: it would be drawn now
                text = wait_for(pane, lambda t: "hello" in t, seen)
                last = [line for line in text.split("\n") if line.strip()][-1]
                if not last.endswith("hello"):
                    problems.append("%s: the typed text is not on the terminal's last line:\n%s" % (name, text))
            if eof:
                pane.keys("Enter")
                pane.keys(*eof)
                finals[progress] = masked(settled(pane, wait_for(pane, finished, seen)))
        finally:
            pane.close()
        if seen:
            problems.append("%s (%s): a status line showed: %r" % (name, "as given" if progress else "--no_progress",
                                                                   seen))
    if finals and finals[True] != finals[False]:
        problems.append("%s: the final pane differs from that of --no_progress:\n%s\n---- --no_progress:\n%s"
                        % (name, finals[True], finals[False]))
    return problems


def reader_gone(pane, work):
    """Waits until the reader of the tool's output pipe has ended (see the case of | head -1)."""
    wait_for(pane, lambda t: os.path.exists(os.path.join(work, "gone")), [])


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
    # Names are UTF-8, for the tool (and Wine) and for tmux, which counts their columns.
    os.environ["LC_ALL"] = "C.UTF-8"
    work = tempfile.mkdtemp(prefix="vorsum-progress-")
    socket = "vorsum-progress-%d" % os.getpid()
    # A tmux server ends with its last session: a case's session killed while it is the only one
    # takes the server down, and the next case's new-session, meeting the server on its way out,
    # fails with "server exited unexpectedly". A session that lasts the whole run keeps it up.
    subprocess.run(["tmux", "-L", socket, "-f", "/dev/null", "new-session", "-d", "-s", "keep", "exec sleep 100000"],
                   check=True)
    try:
        with open(os.path.join(work, "a.txt"), "wb") as f:
            f.write(b"hello\n")
        for big in ("big.bin", CJK):
            os.makedirs(os.path.dirname(os.path.join(work, big)), exist_ok=True)
            with open(os.path.join(work, big), "wb") as f:
                f.truncate(BIG)
        zeros = hashlib.sha512()
        block = bytes(1 << 20)
        for _ in range(BIG >> 20):
            zeros.update(block)
        with open(os.path.join(work, "list_a"), "w") as f:
            f.write("%s  a.txt\n" % hashlib.sha512(b"hello\n").hexdigest())
        with open(os.path.join(work, "list_big"), "w") as f:
            f.write("%s  big.bin\n" % zeros.hexdigest())
        # Linux adds the system's words to the code; Windows shows it bare.
        lost = "output could not be written (%s)" % ("233" if a.runner else "32: " + os.strerror(32))

        def finished_run(text, _):
            return [] if "OK" in text or "Total:" in text or "  big.bin" in text else [
                "the run did not finish as expected:\n" + text]

        def err_empty(_, work):
            with open(os.path.join(work, "err"), "rb") as f:
                err = f.read()
            return ["standard error redirected to a file got %r" % err] if err else []

        def lost_output(text, work):
            with open(os.path.join(work, "rc")) as f:
                rc = f.read().strip()
            return [] if rc == "1" and lost in text else ["exit code %s, pane:\n%s" % (rc, text)]

        # name; options; the names fed first and second; the file fed second as every line naming it
        # shows it (None: no line may show at all); the command around the tool; what is checked.
        cases = (
            dict(name="hash", args=["--sha512"], first="a.txt", second="big.bin", shown=r"big\.bin \d+%",
                 around="%s", check=finished_run),
            # A check names a file by its full path.
            dict(name="check with two threads", args=["--check", "--jobs=2"], first="list_a", second="list_big",
                 shown=r".+[/\\]big\.bin \d+%", around="%s", check=finished_run),
            dict(name="standard error to a file", args=["--sha512"], first="a.txt", second="big.bin", shown=None,
                 around="%s 2>err", check=err_empty),
            # Wide characters: more bytes than columns. The name fits an 80-column pane whole with its
            # share, which a fitting by bytes would cut off.
            dict(name="a wide name fitted by columns", args=["--sha512"], first="a.txt", second=CJK, width=80,
                 shown=re.escape(CJK) + r" \d+%", every_line=True, around="%s", check=finished_run),
            # Output to a program that writes to the same terminal: no line, none left behind.
            dict(name="output piped to tee", args=["--sha512", "--format=gnu"], first="a.txt", second="big.bin",
                 shown=None, around="%s | tee out", check=finished_run),
            dict(name="--progress with output piped", args=["--progress", "--sha512", "--format=gnu"], first="a.txt",
                 second="big.bin", shown=r"big\.bin \d+%", around="%s | cat >out", check=None),
            # The reader takes the first line and goes; the next line is lost output. With the line
            # forced, it is erased before the message.
            dict(name="output piped to head -1", args=["--progress", "--sha512", "--format=gnu"], first="a.txt",
                 second="big.bin", shown=r"big\.bin \d+%", before_second=reader_gone,
                 around="{ %s; echo $? >rc; } | { head -1; exec 0<&-; touch gone; }", check=lost_output),
        )
        problems = []
        for case in cases:
            if case["check"] is None:
                del case["check"]
            try:
                got = run_case(socket, tool, work, case)
            except (AssertionError, BrokenPipeError) as e:
                got = ["%s: %s" % (case["name"], e)]
            problems += got
            print("%s %s" % ("FAIL" if got else "ok  ", case["name"]))
            for stale in ("gone", "rc"):
                if os.path.exists(os.path.join(work, stale)):
                    os.unlink(os.path.join(work, stale))
        # Standard input typed at the terminal, as a file to hash and as a list to check. Wine's
        # console on a pane takes no key as the end of typed input: there the run is ended with its
        # pane, once no line has come over the typing, and the final panes are not compared.
        eof = None if a.runner else ["C-d"]
        for case in (dict(name="standard input typed, hashed", args=["--format=gnu", "--sha256", "--", "a.txt", "-"],
                          started="  a.txt"),
                     dict(name="standard input typed, a check list", args=["--check", "--", "list_a", "-"],
                          started="a.txt: OK")):
            try:
                got = typed_case(socket, tool, work, case, eof)
            except AssertionError as e:
                got = ["%s: %s" % (case["name"], e)]
            problems += got
            print("%s %s" % ("FAIL" if got else "ok  ", case["name"]))
    finally:
        subprocess.run(["tmux", "-L", socket, "kill-server"], capture_output=True)
        shutil.rmtree(work, ignore_errors=True)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
