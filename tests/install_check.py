#!/usr/bin/python3
"""The install step and the manual page. `install`: `cmake --install` of a build tree into a
temporary folder gives exactly the expected files (Linux: the tool and its manual page; Windows: a
folder ready to zip, with the executable, the README, docs/ when there is one, and the licence
texts of the libraries linked in), and the installed tool runs. `man`: the manual page renders
without a warning and names every option --help names."""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

# Each licence text of the Windows folder with words its file must hold, so that an empty or wrong
# file is caught.
LICENCES = {"OpenSSL.txt": ["Apache License", "Version 2.0"], "BLAKE3.txt": ["CC0 1.0 Universal", "Apache License"],
            "libb2.txt": ["CC0 1.0 Universal"],
            "xxHash.txt": ["xxHash", "Yann Collet"],
            "zlib.txt": ["zlib", "Jean-loup Gailly"], "mingw-w64.txt": ["mingw-w64"]}


def files_under(root):
    return sorted(os.path.relpath(os.path.join(d, n), root).replace(os.sep, "/")
                  for d, _, names in os.walk(root) for n in names)


def help_options(tool, runner):
    """The options the tool's --help names after its usage text (the first word of each line)."""
    r = subprocess.run(([runner] if runner else []) + [tool, "--help"], capture_output=True, timeout=120)
    if r.returncode != 0:
        raise AssertionError("--help exited with %d" % r.returncode)
    text = r.stdout.decode("utf-8").replace("\r\n", "\n")
    more = text[text.index("More options:"):]
    return [line.split()[0] for line in more.split("\n")[1:] if line.strip()]


def check_install(args, problems):
    source = os.path.abspath(args.source)
    with tempfile.TemporaryDirectory(prefix="vorsum-install-") as prefix:
        r = subprocess.run([args.cmake, "--install", args.build, "--prefix", prefix], capture_output=True, text=True)
        if r.returncode != 0:
            problems.append("cmake --install failed (%d): %s" % (r.returncode, r.stderr.strip()))
            return
        got = files_under(prefix)
        if args.platform == "linux":
            want = ["bin/vorsum", "share/man/man1/vorsum.1"]
            tool = os.path.join(prefix, "bin/vorsum")
            runner = None
            page, installed = os.path.join(source, "man/vorsum.1"), os.path.join(prefix, "share/man/man1/vorsum.1")
            if os.path.exists(page) and os.path.exists(installed) and open(page, "rb").read() != open(installed, "rb").read():
                problems.append("the installed manual page differs from man/vorsum.1")
        else:
            docs = os.path.join(source, "docs")
            want = sorted(["vorsum.exe", "README.md"] + ["licenses/" + n for n in LICENCES] +
                          (["docs/" + f for f in files_under(docs)] if os.path.isdir(docs) else []))
            tool = os.path.join(prefix, "vorsum.exe")
            runner = args.runner
            for name, words in LICENCES.items():
                path = os.path.join(prefix, "licenses", name)
                if os.path.exists(path):
                    text = open(path, encoding="utf-8", errors="replace").read()
                    missing = [w for w in words if w not in text]
                    if missing:
                        problems.append("licenses/%s does not hold %r" % (name, missing))
        if got != want:
            problems.append("installed files:\n    got  %r\n    want %r" % (got, want))
        if not os.path.exists(tool):
            return
        r = subprocess.run(([runner] if runner else []) + [tool, "--help"], capture_output=True, timeout=120)
        if r.returncode != 0 or not r.stdout.startswith(b"  Usage: Vorsum"):
            problems.append("the installed tool's --help: exit %d, output %r" % (r.returncode, r.stdout[:80]))


def check_man(args, problems):
    page = args.man
    r = subprocess.run(["groff", "-man", "-ww", "-z", page], capture_output=True, text=True)
    if r.returncode != 0 or r.stderr:
        problems.append("groff -man -ww -z: exit %d, %r" % (r.returncode, r.stderr))
    env = dict(os.environ, MANWIDTH="80", MANPAGER="cat", PAGER="cat", LC_ALL="C.UTF-8")
    r = subprocess.run(["man", "--warnings", "-l", page], capture_output=True, text=True, env=env)
    if r.returncode != 0 or r.stderr:
        problems.append("man --warnings -l: exit %d, %r" % (r.returncode, r.stderr))
    # The rendered text as plain characters (no overstrikes), hyphens as typed.
    shown = re.sub(r".\x08", "", r.stdout).replace("\u2010", "-").replace("\u2212", "-")
    for heading in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "EXAMPLES", "FILES"):
        if not re.search(r"^%s$" % heading, shown, re.M):
            problems.append("no section %s" % heading)
    for opt in help_options(args.tool, args.runner):
        # An option is named at the start of a line of its own (a tagged paragraph).
        # An option with a value is named up to its "=", whatever the value's placeholder.
        entry = re.escape(opt[:opt.index("=") + 1]) if "=" in opt else re.escape(opt) + r"(,|\s|$)"
        if not re.search(r"^\s+(\S+, )?" + entry, shown, re.M):
            problems.append("the manual page has no entry for %s" % opt)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("what", choices=["install", "man"])
    ap.add_argument("--cmake", default="cmake")
    ap.add_argument("--build", help="the build tree to install")
    ap.add_argument("--source", help="the source tree")
    ap.add_argument("--platform", choices=["linux", "win64"], default="linux")
    ap.add_argument("--runner", help="runs a Windows program (Wine)")
    ap.add_argument("--man", help="the manual page")
    ap.add_argument("--tool", help="the tool whose --help the manual page must cover")
    args = ap.parse_args()
    problems = []
    if args.what == "install":
        check_install(args, problems)
    else:
        if not shutil.which("man") or not shutil.which("groff"):
            print("man or groff missing: run scripts/setup.sh")
            return 1
        check_man(args, problems)
    for p in problems:
        print("FAIL " + p)
    print("%s: %s" % (args.what, "ok" if not problems else "%d problems" % len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
