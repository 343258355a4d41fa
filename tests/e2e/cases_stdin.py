"""Command-line cases: standard input as a path."""

from e2e_common import *  # noqa: F401,F403


# Standard input as a path ----------------------------------------------------------------------

USED = '"-" standard input was used already: it is read once per run'
TAGS = {"--md5": "MD5", "--sha1": "SHA1", "--sha256": "SHA256", "--sha512": "SHA512", "--xxh": "XXH64",
        "--xxh3": "XXH128"}


def xxhsum_bytes(data):
    """The XXH3-128 digest of data, by the xxhsum tool reading it from standard input."""
    out = subprocess.run(["xxhsum", "-H2", "-"], input=data, check=True, capture_output=True).stdout.decode()
    return out.split()[0].split("_")[-1]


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
        # An untagged list leaves SHA-256 or BLAKE3 to its first readable file: here standard input,
        # read once for both.
        found, none = "", ""
        if form == "gnu":
            found = '"list": its 64-digit digests are SHA-256 (the first readable file matched it)\n'
            none = '"list": its 64-digit digests were read as SHA-256; if they are BLAKE3, check with --blake3\n'
        probs += run_and_check(p, fx, ["--check", "list"], stdin=data, ordered=["-: OK"], stderr=found)
        probs += run_and_check(p, fx, ["--check", "list"], stdin=data[:-1] + b"x", ordered=["-: FAILED"], code=1,
                               stderr=none + "WARNING: 1 computed checksum did NOT match\n")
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
            "- :", 'ReadFile err (%s) in "-"' % code_text(p, code), header(p, fx),
            "  md5 <%s>: a.txt" % hashlib.md5(FILES["a.txt"]).hexdigest()])
        probs += run_and_check(p, fx, ["--check", "list"], stdin=written, code=1, ordered=["-: FAILED open or read"],
                               stderr='ReadFile err (%s) in "-"\nWARNING: 1 listed file could not be read\n'
                               % code_text(p, code))
    if not p.win:
        root = os.open("/", os.O_RDONLY)  # a directory given as standard input
        try:
            probs += run_and_check(p, fx, ["--format=gnu", "--", "-"], stdin=root, code=1, ordered=[],
                                   stderr='ReadFile err (%s) in "-"\n' % code_text(p, 21))
        finally:
            os.close(root)
    return probs


@case("standard input closed when the tool starts: one wording, the code of a missing input, as a path, a "
      "list of names and a check list", files=dict(FILES, list=b"%s  a.txt\n" % hashlib.md5(FILES["a.txt"]).hexdigest().encode()))
def _(p, fx):
    # Nothing was given to read, which is not an empty input: EBADF on Linux, ERROR_INVALID_HANDLE on Windows.
    closed = 'Can\'t open "-" (%s)\n' % code_text(p, 6 if p.win else 9)
    a_line = "%s  a.txt" % hashlib.md5(FILES["a.txt"]).hexdigest()
    rows = [  # arguments, output lines
        (["--format=gnu", "--md5", "-"], []),
        (["--format=gnu", "--md5", "--files-from=-", "a.txt"], [a_line]),
        (["--format=gnu", "--md5", "--files0-from=-", "a.txt"], [a_line]),
        (["--check", "--md5", "-"], []),
        (["--check", "--md5", "list", "-"], ["a.txt: OK"]),
    ]
    probs = []
    for args, want in rows:
        probs += run_and_check(p, fx, args, preexec=lambda: os.close(0), code=1, ordered=want, stderr=closed)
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


@case("standard input: a lone '-' as the first path is standard input, as after --",
      files=dict(FILES, list=b"%s  a.txt\n" % hashlib.md5(FILES["a.txt"]).hexdigest().encode()))
def _(p, fx):
    hi = hashlib.md5(b"hi\n").hexdigest()
    rows = [  # arguments, standard input, output lines
        (["-"], b"hi\n", stdin_lines("--xxh3", xxhsum_bytes(b"hi\n"), "vorsum")),
        (["--md5", "--format=gnu", "-", "a.txt"], b"hi\n",
         ["%s  -" % hi, "%s  a.txt" % hashlib.md5(FILES["a.txt"]).hexdigest()]),
        (["--check", "--md5", "-"], open(os.path.join(fx.root, "list"), "rb").read(), ["a.txt: OK"]),
    ]
    probs = []
    for args, feed, want in rows:
        probs += run_and_check(p, fx, args, stdin=feed, ordered=want)
    return probs
