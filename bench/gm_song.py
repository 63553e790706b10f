#!/usr/bin/python3
# Writes a General MIDI song of 24 tracks for the render benchmark: a drum
# kit, bass, pads, strings, brass and leads on all sixteen channels, two
# minutes at 120 BPM in sections of eight bars, each section with the drums,
# piano and bass and every sixth of the other tracks (nine tracks at a
# time), as an arrangement would have them; the same notes on every run (a
# fixed seed). FluidR3 sounds it with about 42 voices on average.
# usage: gm_song.py OUT.mid [SECONDS]
import random
import sys

import mido

out = sys.argv[1]
seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 120.0
rng = random.Random(15)
tpq = 192
bars = int(seconds / 2)  # 4/4 at 120 BPM: two seconds a bar
mid = mido.MidiFile(type=1, ticks_per_beat=tpq)

conductor = mido.MidiTrack()
conductor.append(mido.MetaMessage('set_tempo', tempo=500000, time=0))
conductor.append(mido.MetaMessage('time_signature', numerator=4, denominator=4, time=0))
mid.tracks.append(conductor)

# (channel, GM program, kind): 24 tracks over the 16 channels.
parts = [
    (9, 0, 'kick'), (9, 0, 'snare'), (9, 0, 'hats'), (9, 0, 'toms'),
    (0, 0, 'chords'), (1, 33, 'bass'), (2, 48, 'pad'), (3, 49, 'pad'),
    (4, 61, 'stabs'), (5, 56, 'lead'), (6, 73, 'lead'), (7, 80, 'arp'),
    (8, 4, 'arp'), (10, 11, 'arp'), (11, 89, 'pad'), (12, 24, 'chords'),
    (13, 40, 'lead'), (14, 19, 'pad'), (15, 52, 'pad'), (0, 0, 'arp'),
    (1, 33, 'bass'), (4, 61, 'stabs'), (12, 25, 'arp'), (13, 42, 'pad'),
]
assert len(parts) == 24
chords = [[48, 52, 55, 60], [45, 48, 52, 57], [41, 45, 48, 53], [43, 47, 50, 55]]


def notes_for(kind, bar):
    """(tick in bar, length, note, velocity) for one bar."""
    chord = chords[bar % 4]
    n = []
    if kind == 'kick':
        n = [(b * tpq, 60, 36, 110) for b in range(4)]
    elif kind == 'snare':
        n = [(b * tpq, 60, 38, 100) for b in (1, 3)]
    elif kind == 'hats':
        n = [(e * tpq // 2, 40, 42, 70 + rng.randrange(20)) for e in range(8)]
    elif kind == 'toms':
        n = [(3 * tpq + k * tpq // 4, 40, 45 + k * 2, 90) for k in range(4)] if bar % 4 == 3 else []
    elif kind == 'chords':
        n = [(b * tpq, 2 * tpq - 10, p + 12, 70) for b in (0, 2) for p in chord[1:]]
    elif kind == 'bass':
        n = [(e * tpq // 2, tpq // 2 - 10, chord[0] - 12 + (7 if e % 4 == 3 else 0), 95) for e in range(8)]
    elif kind == 'pad':
        n = [(0, 4 * tpq - 10, p + 12, 60) for p in chord[:3]]
    elif kind == 'stabs':
        n = [(b * tpq + tpq // 2, tpq // 4, p + 24, 85) for b in (0, 2) for p in chord[1:]]
    elif kind == 'lead':
        n = [(q * tpq // 2, tpq // 2 - 5, chord[rng.randrange(4)] + 24, 90) for q in range(8) if rng.random() < 0.7]
    elif kind == 'arp':
        n = [(s * tpq // 2, tpq // 2 - 5, chord[s % 4] + 24 + 12 * (s // 4), 75) for s in range(8)]
    return n


for index, (channel, program, kind) in enumerate(parts):
    track = mido.MidiTrack()
    events = []
    if channel != 9:
        events.append((0, 0, mido.Message('program_change', channel=channel, program=program)))
    for bar in range(bars):
        section = bar // 8
        # Drums (tracks 0-3), chords and bass always; the others in turn.
        if index > 5 and (index + section) % 6 != 0:
            continue
        for t, length, note, vel in notes_for(kind, bar):
            at = bar * 4 * tpq + t
            events.append((at, 2, mido.Message('note_on', channel=channel, note=note, velocity=vel)))
            events.append((at + length, 1, mido.Message('note_off', channel=channel, note=note, velocity=64)))
    events.sort(key=lambda e: (e[0], e[1]))
    now = 0
    for at, _, msg in events:
        track.append(msg.copy(time=at - now))
        now = at
    mid.tracks.append(track)

mid.save(out)
print(f'{mid.length:.3f}')
