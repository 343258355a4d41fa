"""Command-line cases: several digests from one read (--digests), its refusals, and checks of the
lists it writes."""

from e2e_common import *  # noqa: F401,F403

# Every digest, in the order --digests takes them here, with the option each has alone.
ALL = ["xxh3", "xxh", "md5", "sha1", "sha256", "sha512", "blake2b", "blake3"]
ALL_LIST = "--digests=" + ",".join(ALL)
BSD_TAGS = {"xxh3": "XXH128", "xxh": "XXH64", "md5": "MD5", "sha1": "SHA1", "sha256": "SHA256", "sha512": "SHA512",
            "blake2b": "BLAKE2b", "blake3": "BLAKE3"}
# A file's digest by an independent implementation, for each name of ALL.
DIGEST_OF = dict({n: ALGOS["--" + n][1] for n in ALL if "--" + n in ALGOS},
                 blake2b=lambda f: hashlib.blake2b(open(f, "rb").read()).hexdigest(),
                 blake3=lambda f: subprocess.run(["b3sum", f], check=True, capture_output=True, text=True).stdout.split()[0])


def alone_lines(p, fx, form, names, args):
    """Each digest's own run, one a name: its output lines and totals line by name."""
    runs = {}
    for n in names:
        rc, out, err = p.run(FORMS[form] + ["--" + n] + args, fx.root)
        assert rc == 0 and err == "", (n, rc, err)
        runs[n] = body(out)
    return runs


def merged(runs, names):
    """The lines of one run of several digests, made of the runs of each alone: the headers as they
    have them, then for each file the line of each digest in the order of names."""
    first = runs[names[0]][0]
    lines = []
    for k, line in enumerate(first):
        if line.startswith("  ") or not line.endswith(" :"):
            lines += [runs[n][0][k] for n in names]
        else:
            lines.append(line)
    return lines


@case("--digests: every digest at once is each alone, file by file in the order given; one read, "
      "counted once")
def _(p, fx):
    probs = []
    for form in ("vorsum", "bsd"):
        for names in (ALL, ["sha512", "md5", "xxh3"]):
            args = ["--recur", "."]
            runs = alone_lines(p, fx, form, names, args)
            rc, out, err = p.run(FORMS[form] + ["--digests=" + ",".join(names)] + args, fx.root)
            got, total = body(out)
            what = "%s, %s" % (form, ",".join(names))
            expect(probs, what + ": exit code and standard error", (rc, err), (0, ""))
            expect(probs, what + ": lines", got, merged(runs, names))
            # The totals count each file and its bytes once, as any one digest alone does.
            alone = runs[names[0]][1]
            expect(probs, what + ": totals", total and TOTAL.match(total).group(1, 2),
                   alone and TOTAL.match(alone).group(1, 2))
    # Every line says what each digest of the file is, by an independent implementation.
    rc, out, _ = p.run(["--format=bsd", ALL_LIST, "a.txt"], fx.root)
    want = "".join("%s (a.txt) = %s\n" % (BSD_TAGS[n], DIGEST_OF[n](os.path.join(fx.root, "a.txt"))) for n in ALL)
    expect(probs, "bsd lines of a.txt", out.decode(), want)
    return probs


@case("--digests with one name is that algorithm's option, in every form")
def _(p, fx):
    probs = []
    for form in FORMS:
        for n in ("md5", "sha256"):
            want = p.run(FORMS[form] + ["--" + n, "--recur", "."], fx.root)
            got = p.run(FORMS[form] + ["--digests=" + n, "--recur", "."], fx.root)
            expect(probs, "%s --digests=%s" % (form, n), masked(got), masked(want))
    return probs


@case("--digests: a file that cannot be read is said once, not once for each digest",
      files={"a.txt": b"hello\n", "sub/c.txt": b"in sub\n", "z.txt": b"last\n"})
def _(p, fx):
    probs = []
    with unreadable(p, fx, "sub/c.txt") as (options, code):
        for form in ("vorsum", "bsd"):
            rc, out, err = p.run(FORMS[form] + ["--non_stop", "--recur", "--digests=md5,sha1,sha256", "."], fx.root,
                                 **options)
            lines, _ = body(out)
            said = [l for l in (lines + err.split("\n")) if l.startswith("Can't open")]
            shown = "./sub/c.txt" if form == "bsd" else "c.txt"
            expect(probs, form + ": exit code and failure lines", (rc, said),
                   (1, ['Can\'t open "%s" (%s)' % (shown, code)]))
            expect(probs, form + ": result lines", len([l for l in lines if l.startswith(("  ", "MD5", "SHA"))]), 6)
    return probs


TOGETHER = "--digests and %s do not go together: --digests names every digest of the run"
UNKNOWN = '"--digests" does not know "%s": it takes xxh3, xxh, md5, sha1, sha256, sha512, blake2b, blake3'
LIST = '"--digests" takes a comma list of digests'
# Each refusal: the arguments and the line before the usage text that says why.
DIGESTS_USAGE_ERRORS = [
    (["--digests=md5,sha1,md5", "a.txt"], '"--digests" names md5 twice'),
    (["--digests=sha256,sha256", "a.txt"], '"--digests" names sha256 twice'),
    (["--digests=foo", "a.txt"], UNKNOWN % "foo"),
    (["--digests=md5,SHA1", "a.txt"], UNKNOWN % "SHA1"),
    (["--digests=md5,xxh64", "a.txt"], UNKNOWN % "xxh64"),
    (["--digests=", "a.txt"], LIST),
    (["--digests=md5,", "a.txt"], LIST),
    (["--digests=md5,,sha1", "a.txt"], LIST),
    (["--digests", "md5", "a.txt"], '--digests takes its value after "="'),
    (["--sha1", "--digests=md5,xxh3", "a.txt"], TOGETHER % "--sha1"),
    (["--digests=md5,xxh3", "--xxh3", "a.txt"], TOGETHER % "--xxh3"),
    (["--digests=md5", "--md5", "a.txt"], TOGETHER % "--md5"),
    (["--format=gnu", "--digests=md5,sha1", "a.txt"],
     "--format=gnu takes one digest: a gnu list holds one algorithm (--format=bsd tags each line)"),
    (["--check", "--digests=md5,sha1", "list"],
     "--digests takes one name with --check: each entry's algorithm comes from its list"),
]
for args, reason in DIGESTS_USAGE_ERRORS:
    case("usage error: %s" % " ".join(args))(
        lambda p, fx, a=args, r=reason: run_and_check(p, fx, a, code=USAGE_EXIT, stderr=usage(r), ordered=[]))


@case("check of a --digests list: every entry of a file from one read; a changed file FAILS in each "
      "entry, a missing one is FAILED open or read in each, with why after each", files=LIST_FILES)
def _(p, fx):
    probs = []
    names = ["d/a b.txt", "d/\u00e9t\u00e9.txt", "d/-dash", "d/empty", "d/sub/c.bin"]
    three = ["md5", "sha256", "xxh3"]
    for form in ("bsd", "vorsum"):
        make_list(p, fx, form, "--digests=" + ",".join(three))
        rc, lines, err = check_lines(p, fx, ["list"])
        n = len(names) * len(three)
        expect(probs, form + ": all OK", (rc, len(lines), all(l.endswith(": OK") for l in lines), err),
               (0, n, True, ""))
    make_list(p, fx, "bsd", ALL_LIST)
    with open(os.path.join(fx.root, "d/sub/c.bin"), "r+b") as f:
        f.write(b"\xff")
    os.remove(os.path.join(fx.root, "d/-dash"))
    rc, lines, err = check_lines(p, fx, ["list"])
    expect(probs, "changed and missing: exit code", rc, 1)
    expect(probs, "changed: each of its entries FAILED, in list order",
           [l for l in lines if l.startswith("d/sub/c.bin")], ["d/sub/c.bin: FAILED"] * len(ALL))
    expect(probs, "missing: each of its entries FAILED open or read",
           [l for l in lines if l.startswith("d/-dash")], ["d/-dash: FAILED open or read"] * len(ALL))
    expect(probs, "the others OK", len([l for l in lines if l.endswith(": OK")]), 3 * len(ALL))
    gone = 'Can\'t open "d/-dash" (%s)\n' % code_text(p, 2)
    expect(probs, "why after each verdict, then the counts of entries", err,
           gone * len(ALL) + "WARNING: %d listed files could not be read\n" % len(ALL) +
           "WARNING: %d computed checksums did NOT match\n" % len(ALL))
    rc, lines, err = check_lines(p, fx, ["--ignore-missing", "--quiet", "list"])
    expect(probs, "--ignore-missing --quiet", (rc, lines), (1, ["d/sub/c.bin: FAILED"] * len(ALL)))
    return probs


@case("check of a --digests list read from standard input: the entries of '-' from its one read",
      files={"a.txt": b"hello\n"})
def _(p, fx):
    data = b"piped data\n"
    lines = "".join("%s (-) = %s\n" % (BSD_TAGS[n], d) for n, d in
                    (("md5", hashlib.md5(data).hexdigest()), ("sha256", hashlib.sha256(data).hexdigest())))
    with open(os.path.join(fx.root, "list"), "w") as f:
        f.write(lines)
    return run_and_check(p, fx, ["--check", "list"], stdin=data, ordered=["-: OK", "-: OK"])
