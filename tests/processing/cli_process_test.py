#!/usr/bin/python3
"""`qvx process`: what the track functions do to files, their refusals and usage errors."""
import os
import subprocess
import sys
import tempfile

import mido

qvx = sys.argv[1]
failures = []


def run(args):
    return subprocess.run([qvx] + args, capture_output=True, text=True)


def check(args, status, stderr_has=""):
    r = run(args)
    if r.returncode != status or stderr_has not in r.stderr:
        failures.append("%s: status %d (want %d), stderr %r" % (" ".join(args), r.returncode, status, r.stderr))
    return r


def events(path, track="1.1"):
    """(ticks, kind, bytes...) of one track of `qvx dump`, attributes left out."""
    out, inside = [], False
    for line in run(["dump", path]).stdout.splitlines():
        if line.startswith("  track "):
            inside = line.split()[1] == track
            continue
        if inside and line.startswith("    "):
            fields = [f for f in line.split() if not f.startswith("attr=")]
            out.append((int(fields[0]),) + tuple(fields[2:]))
        elif inside:
            inside = False
    return out


def starts(evs):
    return [e[0] for e in evs if e[1] == "note_on" and e[4] != "00"]


def expect(what, got, want):
    if got != want:
        failures.append("%s: got %r, want %r" % (what, got, want))


with tempfile.TemporaryDirectory() as work:
    def f(name):
        return os.path.join(work, name)

    # Notes played a little off the sixteenth grid (division 192: MIDI ticks
    # are the song's ticks), velocities 40 and 110, on channel 1.
    mid = mido.MidiFile(type=0, ticks_per_beat=192)
    tr = mido.MidiTrack()
    mid.tracks.append(tr)
    played = [(20, 60, 40), (60, 62, 110), (100, 64, 40), (200, 65, 110)]
    now = 0
    for start, note, vel in played:
        tr.append(mido.Message("note_on", note=note, velocity=vel, time=start - now))
        tr.append(mido.Message("note_off", note=note, velocity=0, time=30))
        now = start + 30
    mid.save(f("played.mid"))
    base = 3072
    original = events(f("played.mid"))
    expect("the file as read", starts(original), [base + s for s, _, _ in played])

    check(["process", f("played.mid"), f("q16.sng"), "quantize", "16"], 0)
    expect("quantize 16", starts(events(f("q16.sng"))), [base, base + 48, base + 96, base + 192])
    check(["process", f("q16.sng"), f("back.sng"), "quantize", "NO"], 0)
    expect("quantize NO restores", events(f("back.sng")), original)

    # Strength and swing travel with the song: a second run without options
    # uses what the first one saved.
    check(["process", f("played.mid"), f("half.sng"), "quantize", "16", "--strength", "50"], 0)
    check(["process", f("half.sng"), f("half2.sng"), "quantize", "16"], 0)
    expect("strength from the song", starts(events(f("half2.sng"))), starts(events(f("half.sng"))))
    expect("strength 50", starts(events(f("half.sng"))), [base + 10, base + 54, base + 98, base + 196])
    check(["process", f("played.mid"), f("swing.sng"), "quantize", "16", "--swing", "100"], 0)
    expect("swing 100 %", starts(events(f("swing.sng"))), [base, base + 68, base + 96, base + 192])

    check(["process", f("q16.sng"), f("frozen.sng"), "freeze-quantize"], 0)
    check(["process", f("frozen.sng"), f("frozen_no.sng"), "quantize", "NO"], 0)
    expect("freeze, then NO", starts(events(f("frozen_no.sng"))), [base, base + 48, base + 96, base + 192])

    check(["process", f("played.mid"), f("fast.mid"), "speed", "double"], 0)
    expect("double speed", starts(events(f("fast.mid"))), [base + 10, base + 30, base + 50, base + 100])

    check(["process", f("played.mid"), f("soft.sng"), "delete-events", "--kind", "note", "--data2", "100-127"], 0)
    expect("loud notes deleted", starts(events(f("soft.sng"))), [base + 20, base + 100])
    check(["process", f("played.mid"), f("up.sng"), "transform", "--kind", "note", "--data1-op", "+12"], 0)
    expect("transform up an octave", [e[3] for e in events(f("up.sng"))], ["48", "48", "4a", "4a", "4c", "4c", "4d", "4d"])
    check(["process", f("played.mid"), f("checked.sng"), "check"], 0)
    expect("check of a clean track", events(f("checked.sng")), original)

    check(["process", f("played.mid"), f("copy.sng"), "copy-track", "--to", "2.3"], 0)
    expect("copy track", events(f("copy.sng"), "2.3"), original)
    check(["process", f("played.mid"), f("seg.sng"), "copy-segment", "--to", "1.2", "--target", "3840", "--copies", "2",
           "--left", "3072", "--right", "3264"], 0)
    expect("segment copies", starts(events(f("seg.sng"), "1.2")),
           [3840 + 20, 3840 + 60, 3840 + 100, 4032 + 20, 4032 + 60, 4032 + 100])

    # The note and pattern functions, and the pairs that undo each other.
    def note_ons(path, track="1.1"):
        return [e for e in events(path, track) if e[1] == "note_on" and e[4] != "00"]

    def dump_of(path):
        return run(["dump", path]).stdout

    check(["convert", f("played.mid"), f("conv.sng")], 0)
    check(["process", f("played.mid"), f("mir.sng"), "mirror", "--around", "62"], 0)
    expect("mirror", [e[3] for e in note_ons(f("mir.sng"))], ["40", "3e", "3c", "3b"])
    check(["process", f("played.mid"), f("rev.sng"), "reverse"], 0)
    expect("reverse", [e[3] for e in note_ons(f("rev.sng"))], ["41", "40", "3e", "3c"])
    check(["process", f("played.mid"), f("len.sng"), "note-length", "--set", "10"], 0)
    expect("note-length", [e[0] for e in events(f("len.sng")) if e[1] == "note_off"],
           [base + s + 10 for s, _, _ in played])
    check(["process", f("played.mid"), f("mod.sng"), "modify", "--percent", "50", "--offset", "1"], 0)
    expect("modify", [e[4] for e in note_ons(f("mod.sng"))], ["15", "38", "15", "38"])
    check(["process", f("played.mid"), f("ovl.sng"), "check-overlap"], 0)
    expect("check-overlap of a clean track", events(f("ovl.sng")), original)
    for name, there, back in (
            ("mirror", ["mirror", "--around", "62"], ["mirror", "--around", "62"]),
            ("reverse", ["reverse"], ["reverse"]),
            ("push", ["push", "--by", "96"], ["push", "--by", "-96"]),
            ("measures", ["insert-measures", "--at", "1", "--count", "2"], ["delete-measures", "--at", "1", "--count", "2"]),
            ("remix", ["remix", "--by", "note"], ["mixdown"])):
        check(["process", f("played.mid"), f("there.sng")] + there, 0)
        check(["process", f("there.sng"), f("back.sng")] + back, 0)
        expect(name + " and back", dump_of(f("back.sng")), dump_of(f("conv.sng")))
    check(["process", f("played.mid"), f("ins.sng"), "insert-measures", "--at", "1"], 0)
    expect("insert-measures", starts(events(f("ins.sng"))), [base + 768 + s for s, _, _ in played])
    check(["process", f("played.mid"), f("x.sng"), "push", "--by", "-4000"], 1, "That's to much!")
    check(["process", f("played.mid"), f("x.sng"), "insert-measures", "--at", "2000"], 1, "That's to much!")
    check(["process", f("played.mid"), f("x.sng"), "remix", "--by", "channel"], 1, "Nothing to remix")
    check(["process", f("played.mid"), f("x.sng"), "--track", "2", "mixdown"], 1, "No data on this track!")
    check(["process", f("played.mid"), f("x.sng"), "note-length", "--part", "--left", "6144", "--right", "3072",
           "--max", "5"], 1, "Left locator can't be bigger than Right locator!")

    # Overlapping notes a whole tone apart, renumbered by a whole tone: each
    # keeps its own length (C4 0-100 and D4 50-200 become D4 and E4).
    mid = mido.MidiFile(type=0, ticks_per_beat=192)
    tr = mido.MidiTrack()
    mid.tracks.append(tr)
    for msg, note, t in (("note_on", 60, 0), ("note_on", 62, 50), ("note_off", 60, 50), ("note_off", 62, 100)):
        tr.append(mido.Message(msg, note=note, velocity=64, time=t))
    mid.save(f("overlap.mid"))
    check(["process", f("overlap.mid"), f("up2.sng"), "transform", "--kind", "note", "--data1-op", "+2"], 0)
    expect("transform of overlapping notes", [(e[0], e[1], e[3]) for e in events(f("up2.sng"))],
           [(base, "note_on", "3e"), (base + 50, "note_on", "40"), (base + 100, "note_off", "3e"),
            (base + 200, "note_off", "40")])

    # Refusals: the function's message, status 1.
    check(["process", f("played.mid"), f("x.sng"), "--track", "2", "freeze-params"], 1, "No data on this track!")
    check(["process", f("played.mid"), f("x.sng"), "--pattern", "2", "--all", "check"], 1, "No data in this pattern!")
    check(["process", f("played.mid"), f("x.sng"), "copy-track", "--to", "1.1"], 1, "Can't copy to source track!")
    check(["process", f("played.mid"), f("x.sng"), "copy-segment", "--to", "1.2", "--target", "1044000"], 1,
          "That's to much!")
    for op in ("keep-events", "delete-events", "transform"):
        check(["process", f("played.mid"), f("x.sng"), op, "--part", "--left", "6144", "--right", "3072"], 1,
              "Left locator can't be bigger than Right locator!")
    check(["process", f("played.mid"), f("x.sng"), "copy-pattern", "--to", "1"], 1, "Can't copy to source pattern!")
    if os.path.exists(f("x.sng")) and run(["dump", f("x.sng")]).returncode != 0:
        failures.append("x.sng was written but cannot be read")

    # Usage errors: status 2, found before anything is read or written.
    for args in (["quantize", "7"], ["quantize", "16", "--swing", "15"], ["speed", "500"], ["frobnicate"],
                 ["check", "--colour"], ["transform", "--kind", "sysex"], ["copy-track"], ["quantize"],
                 ["check", "--pattern"], ["mirror"], ["mirror", "--around", "200"], ["note-length"],
                 ["note-length", "--set", "10", "--max", "20"], ["note-length", "--percent", "0"], ["insert-measures"],
                 ["delete-measures", "--at", "1", "--count", "0"], ["remix"], ["remix", "--by", "pitch"], ["push"],
                 ["push", "--by", "soon"], ["modify", "--percent", "500"], ["modify", "--velocity", "--c-press"],
                 ["mixdown", "--all"], ["reverse", "now"]):
        check(["process", f("played.mid"), f("never.sng")] + args, 2)
        check(["process", f("missing.mid"), f("never.sng")] + args, 2)
    if os.path.exists(f("never.sng")):
        failures.append("a usage error wrote its output")
    check(["process", f("played.mid")], 2)
    helped = run(["process", "--help"])
    if helped.returncode != 0:
        failures.append("process --help")
    for name in ("mirror --around NOTE", "reverse", "note-length --set TICKS|--percent P|--min TICKS|--max TICKS",
                 "check-overlap", "insert-measures --at BAR", "delete-measures --at BAR", "mixdown",
                 "remix --by channel|note", "push --by TICKS", "modify"):
        if name not in helped.stdout:
            failures.append("process --help does not list " + name)

for msg in failures:
    print("FAIL: " + msg)
sys.exit(1 if failures else 0)
