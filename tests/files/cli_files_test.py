#!/usr/bin/python3
"""Exit statuses and messages of `qvx convert` and `qvx dump`."""
import os
import subprocess
import sys
import tempfile

qvx, testdata = sys.argv[1], sys.argv[2]
good = os.path.join(testdata, "tonejs_bach_format0.mid")
bad = os.path.join(testdata, "jazzsoft_test-illegal-message-all.mid")
failures = []


def check(args, status, stderr_has="", stdout_has=""):
    r = subprocess.run([qvx] + args, capture_output=True, text=True)
    if r.returncode != status or stderr_has not in r.stderr or stdout_has not in r.stdout:
        failures.append("%s: status %d (want %d), stderr %r" % (" ".join(args), r.returncode, status, r.stderr))


with tempfile.TemporaryDirectory() as work:
    out_mid = os.path.join(work, "OUT.MID")
    check(["convert", good, out_mid], 0)
    check(["dump", out_mid], 0, stdout_has="  track 1.1 ")
    check(["convert", good, os.path.join(work, "out.sng")], 2, "song files cannot be written yet")
    check(["convert", good, os.path.join(work, "out.txt")], 2)
    check(["convert", good], 2)
    check(["convert", good, out_mid, "--pattern", "19"], 2)
    check(["convert", good, out_mid, "--pattern", "2"], 1, "No data in this pattern!")
    check(["convert", bad, out_mid], 1, "Unknown message!!\n Loading interrupted!!")
    check(["dump", os.path.join(work, "missing.mid")], 1, "Can't open the file!")
    check(["dump", os.path.join(work, "x.pat")], 2, "pattern files cannot be read yet")
    check(["dump"], 2)
    check(["convert", good, os.path.join("/nonexistent", "x.mid")], 1, "Can't create the file!")

for f in failures:
    print("FAIL: " + f)
sys.exit(1 if failures else 0)
