#!/usr/bin/env python3
"""Makes the fuzz targets' seed corpora (corpus/<target>/seed-*) from a small tree of awkward names:
lists written by the tool and by its peers (the common digest tools, as the end-to-end table runs them),
--files-from lists as find writes them, command lines from the README, and a few inputs laid out as
the binary targets read them. Run once; inputs that once failed are kept beside them (regress-*).

    python3 tests/fuzz/make_seeds.py build/linux/vorsum
"""
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
NAMES = {b"a b.txt": b"hello\n", b"\xc3\xa9t\xc3\xa9.txt": b"summer\n", b"back\\slash": b"1\n",
         b"new\nline": b"2\n", b"cr\r": b"3\n", b"bad\xff\xfe": b"4\n", b"x) = y": b"5\n",
         b"sub/deep/c.bin": bytes(range(256)) * 9, b"empty": b""}


def put(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "seed-" + name), "wb") as f:
        f.write(data)


def run(cmd, cwd):
    return subprocess.run(cmd, cwd=cwd, capture_output=True).stdout


def provider(front, back):
    """An input for a target reading FuzzedDataProvider: bytes are taken from the front, numbers
    and flags from the back (so the back goes in reversed)."""
    return bytes(front) + bytes(reversed(back))


def main():
    tool = os.path.abspath(sys.argv[1])
    root = tempfile.mkdtemp()
    try:
        tree = os.path.join(root, "t")
        for name, data in NAMES.items():
            path = os.path.join(tree.encode(), name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        files = sorted(n.decode("utf-8", "surrogateescape") for n in NAMES)
        # Check lists: the tool's three forms, the peers' forms, and a BOM with CR LF.
        for form in ("vorsum", "gnu", "bsd"):
            for algo in ("--xxh3", "--xxh", "--md5", "--sha1", "--sha256", "--sha512"):
                put("check_list", "tool-%s%s" % (form, algo), run([tool, "--format=" + form, algo, "--recur", "t"], root))
        for peer, args in (("sha256sum", []), ("md5sum", ["--tag"]), ("sha1sum", []), ("sha512sum", ["--tag"]),
                           ("xxhsum", ["-H1"]), ("xxhsum", ["-H2"]), ("xxhsum", ["-H2", "--tag"])):
            out = run([peer] + args + ["--"] + ["t/" + f for f in files], root)
            put("check_list", "peer-%s%s" % (peer, "".join(args)), out)
        gnu = run([tool, "--format=gnu", "--sha256", "--recur", "t"], root)
        put("check_list", "bom-crlf", b"\xef\xbb\xbf" + gnu.replace(b"\n", b"\r\n"))
        put("check_list", "mixed", run([tool, "--format=bsd", "--md5", "t"], root) + gnu +
            b"\nTotal: 3files, 0.0MiB, 0.0sec, 0.0MiB/s\n  \t\nnot a line\n\x00\n")

        # --files-from: the first byte picks the form (odd: NUL), the second how much is the list.
        for nul, args in ((0, []), (1, ["-print0"])):
            listing = run(["find", "t"] + args, root)
            put("files_from", "find%s" % "".join(args), bytes([nul, 255]) + listing + b"\x05\x00\x40")
        put("files_from", "bom-crlf", b"\x00\xff\xef\xbb\xbfa\r\nb\r\n\r\nc\x00d\r" + b"\x01\x02")

        # Command lines, NUL between arguments.
        for argv in (["--format=gnu", "--sha256", "--recur", "photos"], ["--check", "--sha256", "photos.sha256"],
                     ["--check", "--ignore-missing", "--quiet", "--status", "--strict", "list"],
                     ["--files0-from=-", "--format=gnu"], ["--jobs=0", "--io_unit=64", "--ovl=16k", "--", "-"],
                     ["--ver"], ["--self"], ["--verbose", "--non_stop", "--use_cache", "--xxh", "a*"],
                     ["--files-from=a", "--files0-from=b"], ["--format=bsd", "--check", "x"], ["-x"],
                     ["--format=bsd", "--digests=xxh3,sha256", "--recur", "photos"], ["--digests=md5,,md5", "--md5", "f"]):
            put("options", "argv-" + "_".join(a.strip("-").replace("/", "") for a in argv)[:60],
                b"\x00".join(a.encode() for a in argv))

        # Text: UTF-8 of every length, ill-formed bytes, line ends; UTF-16 units after a NUL.
        units = struct.pack("<6H", 0xD800, 0x41, 0xDC00, 0xD83D, 0xDE00, 0xDBFF)
        texts = {"utf8": "a\u00e9\u20ac\U0001f600 z\n".encode(), "ill-formed": b"\xc0\xaf\xed\xa0\x80\xf4\x90\x80\x80\xe2\x82",
                 "lines": b"one\ntwo\r\nthree\n\n", "tabs-percent": b"%s%n\t%%"}
        for name, data in texts.items():
            put("text", name, data.replace(b"\\", b"\\\\") + b"\\\n" + units[::-1] + b"\x07\x30\x05")

        # Patterns and names, each ended as the provider's strings end: a backslash and another byte.
        for name, (pattern, name_) in {"star": (b"*.txt", b"a b.txt"), "question": (b"\xc3\xa9t?.t*", b"\xc3\xa9t\xc3\xa9.txt"),
                                       "stars": (b"**a*?*b", b"xxaxyb"), "path": (b"/tmp/./x/../y/", b"sub/deep")}.items():
            put("paths", name, pattern.replace(b"\\", b"\\\\") + b"\\\n" + name_ + b"\\\n" + b"\x40\x10")

        # Round trips: the digest's bytes and the name at the front; type, marks and chunk at the back.
        rnd = random.Random(23)
        for k, name in enumerate(NAMES):
            size = (16, 20, 32, 64, 8, 16)[k % 6]  # the digest of the type picked by k % 6
            put("list_round_trip", "name-%d" % k, provider([rnd.randrange(256) for _ in range(size)] + list(os.path.basename(name)),
                                                            [k % 6, k & 1, rnd.randrange(256), rnd.randrange(64)]))
        # Digests: each file's content after the algorithm and piece seed.
        for k, (name, data) in enumerate(NAMES.items()):
            put("digest", "file-%d" % k, provider(list(data), [k % 6, 0x12, 0x34, 0x56, 0x78]))
        # Crash snapshots: random registers and memory near them.
        for k in range(6):
            put("crash_log", "random-%d" % k, bytes(rnd.randrange(256) for _ in range(600 + 300 * k)))
    finally:
        shutil.rmtree(root)


if __name__ == "__main__":
    main()
