#!/usr/bin/python3
"""Exit statuses and messages of `qvx convert` and `qvx dump`: every refusal
and every loss of data ends with status 1 and one line naming the file."""
import os
import struct
import subprocess
import sys
import tempfile

qvx, testdata = sys.argv[1], sys.argv[2]
good = os.path.join(testdata, "tonejs_bach_format0.mid")
bad = os.path.join(testdata, "jazzsoft_test-illegal-message-all.mid")
failures = []


def run(args, **kw):
    return subprocess.run([qvx] + args, capture_output=True, text=True, **kw)


def check(args, status, stderr_has="", stdout_has="", r=None):
    r = r or run(args)
    if r.returncode != status or stderr_has not in r.stderr or stdout_has not in (r.stdout or ""):
        failures.append("%s: status %d (want %d), stderr %r" % (" ".join(args), r.returncode, status, r.stderr))
    return r


def smf(tracks):
    """A format 1 file: an empty tempo chunk, then one chunk per list of notes."""
    def chunk(body):
        return b"MTrk" + struct.pack(">I", len(body) + 4) + body + b"\x00\xff\x2f\x00"
    out = b"MThd" + struct.pack(">IHHH", 6, 1, len(tracks) + 1, 192) + chunk(b"")
    for notes in tracks:
        out += chunk(b"".join(b"\x10\x90\x3c\x64\x10\x80\x3c\x00" for _ in range(notes)))
    return out


def settings_file(segments):
    """A QUORVELX.SET with the given event memory and defaults otherwise."""
    sig = bytes([0x12, 0x42, 0xCE, 0x03])
    b = sig + struct.pack("<4hhh", 0, 0, 0, 0, 0, segments)
    b += struct.pack("<64h", *[0 if i % 16 == 9 else 1 for i in range(64)])
    b += struct.pack("<hh4h", 6, 0, 0, 0, 640, 480) + bytes([0, 0, 1, 0, 0, 0, 0, 0, 7])
    b += bytes(8) + struct.pack("<h", -1) + bytes([0, 1, 1]) + bytes(4) + struct.pack("<bh", 0, 1)
    return b + bytes(188) + bytes(4) + sig


with tempfile.TemporaryDirectory() as work:
    # --settings: the file's event memory is used; --memory wins over it.
    big = os.path.join(testdata, "drywetmidi_Chop_Suey.mid")
    small_set = os.path.join(work, "small.set")
    with open(small_set, "wb") as f:
        f.write(settings_file(1))
    out_sng = os.path.join(work, "big.sng")
    check(["--settings", small_set, "convert", big, out_sng], 1, "File to big! Loading is incomplete!")
    r = subprocess.run([qvx, "--settings", small_set, "--memory", "10", "convert", big, out_sng],
                       capture_output=True, text=True)
    if "File to big" in r.stderr:
        failures.append("--memory 10 did not win over the settings file's 1 unit")
    with open(os.path.join(work, "bad.set"), "wb") as f:
        f.write(settings_file(1)[:100])
    check(["--settings", os.path.join(work, "bad.set"), "dump", good], 1, "not a usable settings file")
    check(["--settings", os.path.join(work, "none.set"), "dump", good], 1, "cannot read the settings file")

    out_mid = os.path.join(work, "OUT.MID")
    check(["convert", good, out_mid], 0)
    check(["dump", out_mid], 0, stdout_has="  track 1.1 ")
    # Song, pattern, track and sysex files in every direction that makes sense.
    sng = os.path.join(work, "OUT.SNG")
    check(["convert", good, sng], 0)
    check(["convert", sng, os.path.join(work, "again.sng")], 0)
    check(["convert", sng, os.path.join(work, "back.mid")], 0)
    check(["dump", sng], 0, stdout_has="  track 1.1 ")
    check(["convert", sng, os.path.join(work, "one.pat")], 0)
    check(["convert", sng, os.path.join(work, "one.trk")], 0)
    check(["dump", os.path.join(work, "one.pat")], 0, stdout_has="  track 1.1 ")
    check(["dump", os.path.join(work, "one.trk")], 0, stdout_has="  track 1.1 ")
    check(["convert", os.path.join(work, "one.pat"), os.path.join(work, "pat.mid")], 0)
    check(["convert", sng, os.path.join(work, "empty.trk"), "--pattern", "2"], 1, "No data on this track!")
    syx = os.path.join(work, "two.syx")
    with open(syx, "wb") as f:
        f.write(bytes([0xF0, 0x43, 0x10, 0xF7, 0xF0, 0x7E, 0xF7]))
    check(["dump", syx], 0, stdout_has="sysex f0 43 10 f7")
    with open(os.path.join(work, "bad.syx"), "wb") as f:
        f.write(bytes([0xF0, 0x43, 0x10]))
    check(["dump", os.path.join(work, "bad.syx")], 1, "bad.syx: Not a valid syx file!")
    with open(os.path.join(work, "bad.sng"), "wb") as f:
        f.write(b"not a song")
    check(["dump", os.path.join(work, "bad.sng")], 1, "qvx: %s: No QUORVEL file!" % os.path.join(work, "bad.sng"))
    check(["convert", good, os.path.join("/nonexistent", "x.sng")], 1,
          "qvx: /nonexistent/x.sng: Invalid file handle!! (cannot create a file in its folder: No such file")
    check(["convert", syx, os.path.join(work, "x.syx")], 2, "cannot be written yet")
    check(["convert", good, os.path.join(work, "out.txt")], 2)
    check(["convert", good], 2)
    check(["convert", good, out_mid, "--pattern", "19"], 2)
    check(["convert", good, out_mid, "--pattern"], 2, "--pattern needs a value")
    check(["convert", good, out_mid, "--pattern", "2"], 1, "No data in this pattern!")
    check(["convert", bad, out_mid], 1, "Unknown message!! Loading interrupted!!")
    check(["dump", os.path.join(work, "missing.mid")], 1, "missing.mid: Can't open the file! (No such file or directory)")
    check(["dump", os.path.join(work, "x.pat")], 1, "Can't open the file!")
    check(["dump"], 2)
    check(["convert", good, os.path.join("/nonexistent", "x.mid")], 1, "x.mid: Can't create the file!")

    # A file the pool cannot hold whole: one track of 6000 notes is more than
    # one unit takes; the two small ones fit.
    big = os.path.join(work, "big.mid")
    with open(big, "wb") as f:
        f.write(smf([100, 6000, 100]))
    partial = os.path.join(work, "partial.sng")
    r = check(["--memory", "1", "convert", big, partial], 1, "qvx: %s: File to big! Loading is incomplete! (1 track" % big)
    if os.path.exists(partial) or len(r.stderr.splitlines()) != 1:
        failures.append("a lossy convert writes nothing and says so in one line: %r" % r.stderr)
    check(["--memory", "1", "convert", big, partial, "--allow-partial"], 1, "partial.sng holds what was read")
    check(["dump", partial], 0, stdout_has="  track 1.2 ")
    check(["--memory", "10", "convert", big, partial], 0)
    r = check(["--memory", "1", "dump", big], 1, "File to big! Loading is incomplete!", stdout_has="  track 1.1 ")
    if r.stderr.count("File to big!") != 1:
        failures.append("dump shows the incomplete load once: %r" % r.stderr)

    # What qvx writes at a memory setting reads back whole at that setting:
    # 4000 notes take 251 of one unit's blocks.
    notes = os.path.join(work, "notes.mid")
    with open(notes, "wb") as f:
        f.write(smf([4000]))
    check(["--memory", "1", "convert", notes, os.path.join(work, "notes.sng")], 0)
    check(["--memory", "1", "convert", os.path.join(work, "notes.sng"), os.path.join(work, "notes_back.mid")], 0)
    r = check(["--memory", "1", "dump", os.path.join(work, "notes_back.mid")], 0, stdout_has="  track 1.1 ")
    if r.stdout.count(" note_on ") != 4000:
        failures.append("4000 notes written at --memory 1 read back as %d" % r.stdout.count(" note_on "))

    # A format 1 file of one chunk (a tempo chunk with the notes in it)
    # keeps its notes.
    one = os.path.join(work, "single.mid")
    body = b"\x00\xff\x51\x03\x09\x27\xc0" + b"".join(b"\x10\x90\x3c\x64\x10\x80\x3c\x00" for _ in range(3))
    body += b"\x00\xff\x2f\x00"
    with open(one, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 1, 1, 192) + b"MTrk" + struct.pack(">I", len(body)) + body)
    one_sng = os.path.join(work, "single.sng")
    check(["convert", one, one_sng], 0)
    r = check(["dump", one_sng], 0, stdout_has="song tempo=100.00 ")
    if r.stdout.count(" note_on ") != 3:
        failures.append("a one-chunk format 1 file converted with %d of its 3 notes" % r.stdout.count(" note_on "))

    # A file whose header announces only its tempo chunk: the notes after it
    # are not read, and that is a loss.
    unannounced = os.path.join(work, "unannounced.mid")
    data = bytearray(smf([3]))
    data[11] = 1
    with open(unannounced, "wb") as f:
        f.write(data)
    check(["convert", unannounced, os.path.join(work, "unannounced.sng")], 1,
          "3 of the file's 3 notes not loaded (in 1 track chunk the header does not announce)")
    check(["dump", unannounced], 1, "3 of the file's 3 notes not loaded")

    # More tracks than a pattern holds: a song keeps them all, a one-pattern
    # file does not unless the pattern is named.
    wide = os.path.join(work, "wide.mid")
    with open(wide, "wb") as f:
        f.write(smf([2] * 25))
    check(["convert", wide, os.path.join(work, "wide.sng")], 0, "Some tracks are in the following pattern(s)!")
    r = check(["convert", wide, os.path.join(work, "wide_out.mid")], 1, "pattern 2 not written")
    if os.path.exists(os.path.join(work, "wide_out.mid")):
        failures.append("the lossy MIDI file was written")
    check(["convert", wide, os.path.join(work, "wide_out.mid"), "--pattern", "1"], 0)
    check(["convert", wide, os.path.join(work, "wide.trk"), "--pattern", "2"], 0)
    check(["convert", wide, os.path.join(work, "wide.trk"), "--pattern", "1"], 1, "tracks 2, 3, 4,")

    # Standard output that cannot take the dump.
    with open("/dev/full", "w") as full:
        check(["dump", sng], 1, "qvx: standard output: the dump could not be written (No space left on device)",
              r=subprocess.run([qvx, "dump", sng], stdout=full, stderr=subprocess.PIPE, text=True))

for f in failures:
    print("FAIL: " + f)
sys.exit(1 if failures else 0)
