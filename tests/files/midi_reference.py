#!/usr/bin/python3
"""Checks one MIDI file against an independent reader (mido).

For a file that mido reads as a format 0 or 1 file with a ticks-per-beat
division (after skipping any wrapper before "MThd"):
  1. `qvx dump` shows, track by track, exactly the channel and system-exclusive
     messages mido sees, at 3072 + ticks * 192 / division (kept at 0xFF000).
  2. `qvx convert --pattern 1` to a MIDI file and importing that again gives
     the same first pattern (names, channels, events) and the same tempo and
     signatures in force.
  3. midicsv and mido read the written file without an error.
Meta events mido cannot decode are read as unknown meta events. Files mido
refuses otherwise are left to the importer's own tests; exit status 77 marks
them skipped.
"""
import io
import os
import re
import shutil
import subprocess
import sys
import tempfile

import mido
import mido.midifiles.midifiles as mido_reader
from mido.midifiles.meta import UnknownMetaMessage

# A meta event mido cannot decode (a key signature of 104 sharps, a time
# signature of two bytes) carries no notes: read it as an unknown meta
# event instead of refusing the whole file.
_build_meta = mido_reader.build_meta_message


def _tolerant_meta(meta_type, data, delta=0):
    try:
        return _build_meta(meta_type, data, delta)
    except Exception:
        return UnknownMetaMessage(meta_type, data, time=delta)


mido_reader.build_meta_message = _tolerant_meta

SKIP = 77
END_OF_TIMELINE = 0xFF000
TRACKS_PER_PATTERN = 24
TEXT_TYPES = {"text", "copyright", "lyrics", "marker", "cue_marker"}


def fail(msg):
    print("FAIL: " + msg)
    sys.exit(1)


def position(ticks, division):
    return min(3072 + ticks * 192 // division, END_OF_TIMELINE)


def reference(path):
    data = open(path, "rb").read()
    start = data.find(b"MThd")
    if start < 0:
        return None
    try:
        mid = mido.MidiFile(file=io.BytesIO(data[start:]))
    except Exception as e:  # mido's verdict on a broken file
        print("mido refuses the file: %r" % e)
        return None
    if mid.type not in (0, 1) or mid.ticks_per_beat <= 0:
        print("not a format 0 or 1 file with a ticks-per-beat division")
        return None
    # A format 1 file's first chunk is a track too when it holds channel or
    # system-exclusive messages.
    music = mid.tracks
    if mid.type == 1 and mid.tracks and all(msg.is_meta for msg in mid.tracks[0]):
        music = mid.tracks[1:]
    tracks = []
    for track in music:
        ticks = 0
        events = []
        stores_any = False
        for msg in track:
            ticks += msg.time
            p = position(ticks, mid.ticks_per_beat)
            if msg.is_meta:
                if msg.type in TEXT_TYPES and msg.text.split("\0")[0] != "":
                    stores_any = True
                continue
            stores_any = True
            events.append((p, " ".join("%02x" % b for b in msg.bytes())))
        if stores_any:
            tracks.append(sorted(events))
    return tracks


EVENT = re.compile(r"^    (\d+) -?\d+:-?\d+:-?\d+ (\S+) (.*)$")
TRACK = re.compile(r"^  track (\d+)\.(\d+) (.*)$")


def parse_dump(text):
    """Tracks as {(pattern, track): (header, [event lines])}, plus meta chains."""
    tracks = {}
    meta = {}
    current = None
    meta_name = None
    song = ""
    for line in text.splitlines():
        m = TRACK.match(line)
        if m:
            current = (int(m.group(1)), int(m.group(2)))
            tracks[current] = (m.group(3), [])
            meta_name = None
            continue
        if line.startswith("song "):
            song = line
            continue
        if line.split(" ")[0] in ("tempo_track", "signature_fixed", "signature_track"):
            meta_name = line.split(" ")[0]
            meta[meta_name] = []
            current = None
            continue
        if line.startswith("    ") and current is not None:
            tracks[current][1].append(line.strip())
        elif line.startswith("  ") and meta_name is not None:
            meta[meta_name].append(line.strip())
        elif not line.startswith(" "):
            current = None
            meta_name = None
    return song, tracks, meta


def comparable_events(lines):
    out = []
    for line in lines:
        fields = line.split(" ")
        kind = fields[2]
        if kind in ("text", "lyric"):
            continue
        if kind == "sysex":
            out.append((int(fields[0]), " ".join(fields[3:])))
        else:
            out.append((int(fields[0]), " ".join(f for f in fields[3:] if not f.startswith("attr="))))
    return sorted(out)


def in_force(song, meta):
    """The tempo and signature maps that play, without repeats."""
    def changes(lines):
        out = []
        for line in lines:
            fields = line.split(" ")
            value = fields[3]
            if not out or out[-1][1] != value:
                out.append((int(fields[0]), value))
        return out
    tempo_on = "tempo_track=on" in song
    sig_on = "signature_track=on" in song
    song_tempo = re.search(r"tempo=(\S+)", song).group(1)
    tempo = changes(meta["tempo_track"]) if tempo_on else [(0, song_tempo)]
    sig = changes(meta["signature_track" if sig_on else "signature_fixed"])
    return tempo, sig


def run(cmd):
    return subprocess.run(cmd, capture_output=True, text=True, errors="replace")


def main():
    qvx, path = sys.argv[1], sys.argv[2]
    ref = reference(path)
    if ref is None:
        sys.exit(SKIP)
    work = tempfile.mkdtemp(prefix="qvx_midi_ref_")
    try:
        src = os.path.join(work, "in.mid")  # the extension decides the kind
        shutil.copyfile(path, src)
        d = run([qvx, "--memory", "50", "dump", src])
        if d.returncode != 0:
            fail("qvx dump failed (%d): %s" % (d.returncode, d.stderr))
        song, tracks, meta = parse_dump(d.stdout)

        # 1. the independent reader's messages, track by track
        loaded = sorted(k for k, v in tracks.items() if "has_data=1" in v[0])
        expected = [(i // TRACKS_PER_PATTERN + 1, i % TRACKS_PER_PATTERN + 1) for i in range(len(ref))]
        if loaded != expected:
            fail("tracks loaded %s, the reference has %d tracks with data" % (loaded, len(ref)))
        for key, events in zip(expected, ref):
            got = comparable_events(tracks[key][1])
            if got != events:
                diff = next(i for i in range(min(len(got), len(events)) + 1)
                            if i >= len(got) or i >= len(events) or got[i] != events[i])
                fail("track %d.%d: %d messages, reference %d; first difference at %d: %s vs %s" % (
                    key[0], key[1], len(got), len(events), diff,
                    got[diff] if diff < len(got) else None, events[diff] if diff < len(events) else None))

        # 2. round trip through a written MIDI file of the first pattern
        # (named, so that tracks spilled into later patterns are no loss)
        if not any(k[0] == 1 for k in loaded):
            print("no data in the first pattern: nothing to write")
            return
        out = os.path.join(work, "out.mid")
        c = run([qvx, "--memory", "50", "convert", src, out, "--pattern", "1"])
        if c.returncode != 0:
            fail("qvx convert failed (%d): %s" % (c.returncode, c.stderr))
        d2 = run([qvx, "--memory", "50", "dump", out])
        if d2.returncode != 0:
            fail("dump of the written file failed: " + d2.stderr)
        song2, tracks2, meta2 = parse_dump(d2.stdout)
        first = {k: v for k, v in tracks.items() if k[0] == 1}
        first2 = {k: v for k, v in tracks2.items() if k[0] == 1}
        if first.keys() != first2.keys():
            fail("round trip: tracks %s became %s" % (sorted(first), sorted(first2)))
        for k in first:
            if first[k] != first2[k]:
                a, b = first[k], first2[k]
                if a[0] != b[0]:
                    fail("round trip: track %s header %s became %s" % (k, a[0], b[0]))
                i = next(i for i in range(len(a[1]) + 1) if i >= len(b[1]) or a[1][i] != b[1][i])
                fail("round trip: track %s event %d: %s became %s" % (
                    k, i, a[1][i] if i < len(a[1]) else None, b[1][i] if i < len(b[1]) else None))
        if in_force(song, meta) != in_force(song2, meta2):
            fail("round trip: tempo/signatures %s became %s" % (in_force(song, meta), in_force(song2, meta2)))

        # 3. independent readers accept what we wrote
        m = run(["midicsv", out, os.devnull])
        if m.returncode != 0:
            fail("midicsv refuses the written file: " + m.stderr)
        try:
            written = mido.MidiFile(out)
        except Exception as e:
            fail("mido refuses the written file: %r" % e)
        if written.ticks_per_beat != 192:
            fail("division %d written" % written.ticks_per_beat)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
