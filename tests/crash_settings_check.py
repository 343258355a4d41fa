#!/usr/bin/python3
"""The crash report's build settings as the configuration checks them (cmake/crash_settings.cmake,
run by itself): the server is empty, a host name or an https:// URL, and the host named in the
notice is taken from it; the support address is a plain e-mail address without '%'."""

import argparse
import subprocess
import sys

ADDRESS = "crash-reports@vorsum.example.invalid"

# (server, support address, host printed, or None for a refusal naming the setting)
CASES = [
    ("", ADDRESS, ""),
    ("crash.example.com", ADDRESS, "crash.example.com"),
    ("https://crash.example.com", ADDRESS, "crash.example.com"),
    ("https://crash.example.com:8443/up/load?a=1", ADDRESS, "crash.example.com"),
    ("http://crash.example.com/exp_upd.md", ADDRESS, None),
    ("HTTP://crash.example.com/", ADDRESS, None),
    ("ftp://crash.example.com/x", ADDRESS, None),
    ("https://", ADDRESS, None),
    ("https://user@crash.example.com/", ADDRESS, None),
    ("https://crash%2Eexample.com/", ADDRESS, None),
    ("crash.example.com:8443", ADDRESS, None),
    ("", "crash+reports@example.com", ""),
    ("", "crash%reports@example.com", None),
    ("", "crash-reports@example%.com", None),
    ("", "crash reports@example.com", None),
    ("", "", None),
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cmake", required=True)
    ap.add_argument("--module", required=True)
    args = ap.parse_args()
    problems = []
    for server, support, host in CASES:
        r = subprocess.run([args.cmake, "-DVORSUM_CRASH_REPORT_SERVER=" + server,
                            "-DVORSUM_SUPPORT_ADDRESS=" + support, "-P", args.module],
                           capture_output=True, text=True, timeout=60)
        said = " ".join(r.stderr.split())
        if host is None:
            setting = "VORSUM_CRASH_REPORT_SERVER" if support == ADDRESS else "VORSUM_SUPPORT_ADDRESS"
            if r.returncode == 0 or setting not in said:
                problems.append("%r / %r: not refused (%s)" % (server, support, said))
        elif r.returncode != 0 or r.stderr.strip() != "host=" + host:
            problems.append("%r / %r: %s, want host=%s" % (server, support, said, host))
    for p in problems:
        print(p)
    print("%d problems" % len(problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
