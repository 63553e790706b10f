#!/usr/bin/python3
"""qvx's usage errors and argument checks: each says what is wrong in one
`qvx:` line, and nothing starts before the arguments are known to be good."""
import os
import subprocess
import sys
import tempfile

qvx, testdata = sys.argv[1], sys.argv[2]
good = os.path.join(testdata, "tonejs_bach_format0.mid")
failures = []


def check(args, status, stderr_has, stderr_lacks=None):
    r = subprocess.run([qvx] + args, capture_output=True, text=True, timeout=20)
    if (r.returncode != status or stderr_has not in r.stderr or not r.stderr.startswith("qvx: ")
            or (stderr_lacks and stderr_lacks in r.stderr)):
        failures.append("%s: status %d (want %d), stderr %r" % (" ".join(args), r.returncode, status, r.stderr))


with tempfile.TemporaryDirectory() as work:
    missing = os.path.join(work, "nosuch.mid")
    # Options that lack their value.
    for args, option in ((["--memory"], "--memory"),
                         (["--settings"], "--settings"), (["--midi-api"], "--midi-api"),
                         (["play", good, "--seconds"], "--seconds"), (["play", good, "--from"], "--from"),
                         (["play", good, "--port", "--song"], "--port"), (["play", good, "--in"], "--in"),
                         (["play", good, "--jack-transport"], "--jack-transport")):
        check(args, 2, "qvx: %s needs a value" % option)
    # Values and combinations that are wrong, each named in the message; the
    # engine (which would say "playing silently") never starts.
    out = os.path.join(work, "out.sng")
    for args, says in ((["--memory", "0", "dump", good], "--memory takes 1 to 50 units"),
                       (["--bogus", "dump", good], "unknown option '--bogus'"),
                       (["play", good, "--ext-sync"], "--ext-sync follows the clock of the input: name it with --in"),
                       (["play", good, "--no-thru"], "--no-thru is about the input: name it with --in"),
                       (["play", good, "--jack-transport", "chase"], "--jack-transport takes follow or lead"),
                       (["play", good, "--jack-transport", "follow", "--jack-transport", "lead"],
                        "--jack-transport: follow or lead, not both"),
                       (["play", good, "--jack-transport", "follow", "--midi-api", "alsa"],
                        "--jack-transport follows JACK's transport: it needs --midi-api jack"),
                       (["play", good, "--jack-transport", "follow", "--in", "x", "--ext-sync"],
                        "--ext-sync and --jack-transport are two masters"),
                       (["play", good, "--clock-out", "E"], "--clock-out takes ports A to D"),
                       (["play", good, "--clock-out", "A,,B"], "--clock-out takes ports A to D"),
                       (["play", good, "--clock-out", "AB"], "--clock-out takes ports A to D"),
                       (["play", good, "--clock-out", "A,"], "--clock-out takes ports A to D"),
                       (["play", good, "--jack-transport", "follow-me"], "--jack-transport takes follow or lead"),
                       (["play", good, "--jack-transport", "lead", "--in", "Keys", "--ext-sync"],
                        "--ext-sync and --jack-transport lead exclude each other"),
                       # The takes pattern, 18, is the recording's own.
                       (["process", good, out, "--pattern", "18", "check"], "--pattern takes 1 to 17"),
                       (["process", good, out, "copy-track", "--to", "18.1"], "--to takes PATTERN.TRACK or PATTERN"),
                       (["process", good, out, "--all", "copy-segment", "--to", "18"], "--to takes PATTERN.TRACK"),
                       (["convert", good, out, "--pattern", "18"], "--pattern takes 1 to 17")):
        check(args, 2, says, stderr_lacks="playing silently")
    if os.path.exists(out):
        failures.append("a usage error wrote " + out)
    # The file is checked before the engine or any MIDI system starts.
    check(["play", missing], 1, "qvx: %s: Can't open the file! (No such file or directory)" % missing,
          stderr_lacks="playing silently")
    check(["play", work + "/song.txt"], 2, "is not a file kind qvx knows")
    check(["play", work], 2, "is not a file kind qvx knows")
    check(["play", good, "--from", "2000000"], 2, "--from lies past the end of the time line")

# Every command listed by `qvx --help` answers --help and -h with its own
# usage on stdout and status 0, whatever else is on the line.
listing = subprocess.run([qvx, "--help"], capture_output=True, text=True, timeout=20).stdout
names = [line.split()[0] for line in listing.split("Commands:\n")[1].split("\n\n")[0].splitlines()
         if line.startswith("  ") and not line.startswith("   ")]
if len(names) < 7:
    failures.append("qvx --help lists only %r" % names)
for name in names:
    for args in ([name, "--help"], [name, "-h"], [name, good, "--help"]):
        r = subprocess.run([qvx] + args, capture_output=True, text=True, timeout=20)
        if r.returncode != 0 or r.stderr or name not in r.stdout or "usage" not in r.stdout.lower():
            failures.append("%s: status %d, stdout %r, stderr %r" % (" ".join(args), r.returncode, r.stdout[:80],
                                                                     r.stderr))

for f in failures:
    print("FAIL: " + f)
sys.exit(1 if failures else 0)
