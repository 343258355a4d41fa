"""Command-line cases of the BLAKE2b and BLAKE3 digests, and of the algorithm a check finds for a
list's untagged lines when no option names one."""

from e2e_common import *  # noqa: F401,F403

MIB = 1 << 20
# The lengths where the digests' and the reads' boundaries lie: BLAKE2b's 128-byte blocks, BLAKE3's
# 64-byte blocks and 1 KiB chunks, the small-read buffer's 64 KiB, the 1 MiB read unit, and
# several units and an odd tail.
SIZES = [0, 1, 63, 64, 65, 127, 128, 129, 1023, 1024, 1025, 65535, 65536, 65537, MIB - 1, MIB, MIB + 1,
         3 * MIB + 7]
SIZED = {"f%08d" % n: bytes((k * 7 + (k >> 10)) & 0xFF for k in range(n)) for n in SIZES}


def peer_lines(cmd, names, cwd):
    return subprocess.run(cmd + names, cwd=cwd, capture_output=True, check=True).stdout.decode().split("\n")[:-1]


@case("BLAKE2b and BLAKE3 at every boundary size, in each form, as their own tools and hashlib give them",
      files=SIZED)
def _(p, fx):
    probs = []
    names = sorted(SIZED)
    rows = [  # tool options, the peer's lines for the same names
        (["--format=gnu", "--blake3"], peer_lines(["b3sum"], names, fx.root)),
        (["--format=gnu", "--blake2b"], peer_lines(["b2sum"], names, fx.root)),
        (["--format=bsd", "--blake2b"], peer_lines(["b2sum", "--tag"], names, fx.root)),
        (["--format=bsd", "--blake3"], ["BLAKE3 (%s) = %s" % (n, l.split()[0])
                                         for n, l in zip(names, peer_lines(["b3sum"], names, fx.root))]),
    ]
    for opts, want in rows:
        rc, out, err = p.run(opts + names, fx.root)
        expect(probs, " ".join(opts), (rc, out.decode().split("\n")[:-1], err), (0, want, ""))
    # The tool's own form, BLAKE2b against Python's hashlib.
    want = [header(p, fx)] + ["  blake2b <%s>: %s" % (hashlib.blake2b(SIZED[n]).hexdigest(), n) for n in names]
    probs += run_and_check(p, fx, ["--blake2b"] + names, lines=want, files=len(names) - 1)
    b3 = peer_lines(["b3sum"], ["f00000065"], fx.root)[0].split()[0]
    probs += run_and_check(p, fx, ["--blake3", "-"], stdin=SIZED["f00000065"], ordered=["- :", "  blake3 <%s>: -" % b3],
                           files=1)
    return probs


SUMS_FILES = {"a b.txt": b"hello\n", "c.bin": bytes(range(256)) * 50, "empty": b"", "sub/d.txt": b"deeper\n"}


def bsd_blake3(names, cwd):
    """BLAKE3 lines in the tagged form (the packaged b3sum writes none)."""
    return "".join("BLAKE3 (%s) = %s\n" % (n, l.split()[0]) for n, l in zip(names, peer_lines(["b3sum"], names, cwd)))


# Lists the peers make: how to make one, its usual name, and the algorithm a first readable file
# shows for an untagged list under a neutral name (None: tagged, nothing to find).
PEER_LISTS = [
    (["b2sum"], "B2SUMS", "128-digit digests are BLAKE2b"),
    (["b2sum", "--tag"], "B2SUMS", None),
    (["b3sum"], "B3SUMS", "64-digit digests are BLAKE3"),
    (bsd_blake3, "x.b3", None),
    (["sha256sum"], "SHA256SUMS", "64-digit digests are SHA-256"),
    (["sha512sum"], "x.sha512", "128-digit digests are SHA-512"),
    (["md5sum"], "MD5SUMS", "32-digit digests are MD5"),
    (["xxhsum", "-H2"], "XXH128SUMS", "32-digit digests are XXH3-128"),
]


def write_list(fx, name, make, names):
    text = make(names, fx.root) if callable(make) else "".join(l + "\n" for l in peer_lines(make, names, fx.root))
    with open(os.path.join(fx.root, name), "w") as f:
        f.write(text)


@case("check without an algorithm option: each peer's list under its usual name and under a neutral one",
      files=SUMS_FILES)
def _(p, fx):
    probs = []
    names = sorted(SUMS_FILES)
    ok = [n + ": OK" for n in names]
    for make, usual, found in PEER_LISTS:
        # The usual name decides without a file; a neutral one leaves it to the first file.
        for list_name in (usual, "sums"):
            write_list(fx, list_name, make, names)
            said = '"sums": its %s (the first readable file matched it)\n' % found if found and list_name == "sums" else ""
            probs += run_and_check(p, fx, ["--check", list_name], ordered=ok, stderr=said)
    # One list of several lengths: each decided on its own, each said once.
    with open(os.path.join(fx.root, "mixed"), "w") as f:
        for make in (["b3sum"], ["b2sum"], ["sha256sum"]):
            f.write("".join(l + "\n" for l in peer_lines(make, ["a b.txt"], fx.root)))
    probs += run_and_check(p, fx, ["--check", "mixed"], code=1,
                           ordered=["a b.txt: OK", "a b.txt: OK", "a b.txt: FAILED"],
                           stderr='"mixed": its 64-digit digests are BLAKE3 (the first readable file matched it)\n'
                                  '"mixed": its 128-digit digests are BLAKE2b (the first readable file matched it)\n'
                                  "WARNING: 1 computed checksum did NOT match\n")
    # The first readable file listed twice in a row: its one read decides for both of its entries.
    write_list(fx, "twice", ["b3sum"], names[:1] + names)
    probs += run_and_check(p, fx, ["--check", "twice"], ordered=ok[:1] + ok,
                           stderr='"twice": its 64-digit digests are BLAKE3 (the first readable file matched it)\n')
    return probs


@case("check without an option: a first file missing or unreadable leaves it to the next readable one; "
      "one that matches nothing keeps SHA-256 and says how else to read them",
      files=dict(SUMS_FILES, **{"gone": b"soon gone\n", "locked": b"locked\n"}))
def _(p, fx):
    probs = []
    names = ["gone", "locked"] + sorted(SUMS_FILES)
    write_list(fx, "sums", ["b3sum"], names)
    os.remove(os.path.join(fx.root, "gone"))
    with unreadable(p, fx, "locked") as (options, code):
        want = ["gone: FAILED open or read", "locked: FAILED open or read"] + [n + ": OK" for n in sorted(SUMS_FILES)]
        probs += run_and_check(p, fx, ["--check", "sums"], code=1, ordered=want, **options,
                               stderr='Can\'t open "gone" (%s)\nCan\'t open "locked" (%s)\n'
                                      '"sums": its 64-digit digests are BLAKE3 (the first readable file matched it)\n'
                                      "WARNING: 2 listed files could not be read\n" % (code_text(p, 2), code))
        probs += run_and_check(p, fx, ["--check", "--status", "sums"], code=1, ordered=[], stderr="", **options)
    # The first readable file changed: it matches neither, so the list stays SHA-256, said at once.
    write_list(fx, "sums", ["b3sum"], sorted(SUMS_FILES))
    with open(os.path.join(fx.root, "a b.txt"), "ab") as f:
        f.write(b"changed")
    probs += run_and_check(p, fx, ["--check", "sums"], code=1, ordered=[n + ": FAILED" for n in sorted(SUMS_FILES)],
                           stderr='"sums": its 64-digit digests were read as SHA-256; if they are BLAKE3, check '
                                  "with --blake3\nWARNING: 4 computed checksums did NOT match\n")
    return probs


@case("check: an algorithm option wins over the list's name and its files; a name that misleads is said after",
      files=SUMS_FILES)
def _(p, fx):
    probs = []
    names = sorted(SUMS_FILES)
    write_list(fx, "sums", ["b3sum"], names)
    write_list(fx, "B2SUMS", ["sha512sum"], names)
    write_list(fx, "B3SUMS", ["sha256sum"], names)
    failed = [n + ": FAILED" for n in names]
    warned = "WARNING: 4 computed checksums did NOT match\n"
    rows = [  # arguments, exit code, verdicts, standard error
        (["--sha256", "sums"], 1, failed, warned),
        (["--blake3", "sums"], 0, [n + ": OK" for n in names], ""),
        (["--sha512", "B2SUMS"], 0, [n + ": OK" for n in names], ""),
        (["--blake2b", "sums"], 1, [], '"sums": no properly formatted lines found\n'),
        (["B3SUMS"], 1, failed,
         '"B3SUMS": its 64-digit digests were read as BLAKE3; if they are SHA-256, check with --sha256\n' + warned),
        (["--quiet", "B2SUMS"], 1, failed,
         '"B2SUMS": its 128-digit digests were read as BLAKE2b; if they are SHA-512, check with --sha512\n' + warned),
        (["--status", "B3SUMS"], 1, [], ""),
    ]
    for args, code, verdicts, err in rows:
        probs += run_and_check(p, fx, ["--check"] + args, code=code, ordered=verdicts, stderr=err)
    return probs
