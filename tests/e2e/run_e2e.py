#!/usr/bin/python3
"""End-to-end cases of the vorsum command line, run against the Linux build and the x86_64 Windows
build under Wine. The cases live in the cases_*.py files beside this one, one file an area; each
registers itself in the one table of e2e_common. Each case gets a fresh fixture folder; expected
digests come from independent implementations (Python's hashlib, the xxhsum tool). Every run that
hashes or checks files is made again with one and with three hashing threads, which must print the
same."""

import argparse
import os
import sys

from e2e_common import CASES, Fixture, Platform
import cases_options  # noqa: F401  (each module registers its cases on import)
import cases_walk  # noqa: F401
import cases_lists  # noqa: F401
import cases_stdin  # noqa: F401
import cases_digests  # noqa: F401
import cases_records  # noqa: F401
import cases_algorithms  # noqa: F401


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    ap.add_argument("--platform", choices=["linux", "win64"], required=True)
    ap.add_argument("--runner", help="runs a Windows program (Wine)")
    ap.add_argument("--only", help="run the cases whose name contains this text")
    ap.add_argument("--linux-tool", help="with win64: the Linux build, for what one system writes and the other reads")
    a = ap.parse_args()
    plat = Platform(a.platform, os.path.abspath(a.tool), a.runner and os.path.abspath(a.runner))
    plat.linux_tool = a.linux_tool and os.path.abspath(a.linux_tool)
    passed = failed = skipped = 0
    for name, only, files, check in CASES:
        if (only and only != a.platform) or (a.only and a.only not in name):
            skipped += 1
            continue
        plat.job_problems = []
        with Fixture(files) as fx:
            try:
                problems = check(plat, fx)
            except Exception as e:  # a broken case is a failed case, not a stopped run
                problems = ["%s: %s" % (type(e).__name__, e)]
        problems += plat.job_problems
        if problems:
            failed += 1
            print("FAIL %s\n  %s" % (name, "\n  ".join(problems)))
        else:
            passed += 1
            print("ok   %s" % name)
    print("%d passed, %d failed, %d skipped" % (passed, failed, skipped))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
