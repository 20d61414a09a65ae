#!/usr/bin/env python3
"""Writes the example files korvun ships in examples/.

DEMO.MID: a Standard MIDI file of format 1, 96 ticks a quarter, a tempo track
with three tempo changes, melody (channel 1), bass (channel 2), chords
(channel 3) and drums (channel 10); about 27 seconds.

DEMO.CMF: a Creative Music Format file with eight instruments of its own,
48 ticks a quarter at 96 clock ticks a second (120 beats a minute). It turns
rhythm mode on (controller 67h = 1) and plays melody, bass, chords and a bell
on channels 1-4 and the five rhythm-mode drums on channels 12-16 (bass drum,
snare drum, tom-tom, top cymbal, hi-hat); about 26 seconds.

DEMO.VOC: a Creative Voice file of 8-bit PCM at time constant A6h (11111
samples a second): a sound block of three tones (C5, E5, G5) of 0.4 seconds
each, a silence block of 0.3 seconds, then a C major chord of 1.2 seconds
split into a sound block and its continuation; about 2.7 seconds.

DEMO.WAV: a RIFF WAVE file of 8-bit mono PCM at 11025 Hz, a 440 Hz tone of
2 seconds.

Run from the repository: python3 tools/make_examples.py
"""
import math
import os
import struct

TPQ = 96


def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(out))


def track(events):
    """events: list of (absolute_tick, bytes). Sorted stably, end of track added."""
    events = sorted(events, key=lambda e: e[0])
    data = bytearray()
    now = 0
    for tick, msg in events:
        data += vlq(tick - now) + msg
        now = tick
    data += vlq(0) + b"\xff\x2f\x00"
    return b"MTrk" + struct.pack(">I", len(data)) + bytes(data)


def tempo(tick, bpm):
    us = round(60_000_000 / bpm)
    return (tick, b"\xff\x51\x03" + us.to_bytes(3, "big"))


def note(events, ch, tick, key, length, vel):
    events.append((tick, bytes([0x90 | ch, key, vel])))
    events.append((tick + length, bytes([0x80 | ch, key, 0])))


def demo_mid():
    bar = 4 * TPQ
    progression = [(60, 64, 67), (57, 60, 64), (53, 57, 60), (55, 59, 62)]  # C Am F G
    melody_lines = [
        [72, 71, 72, 74, 76, 74, 72, 67],
        [69, 71, 72, 69, 64, 67, 69, 72],
        [65, 67, 69, 72, 77, 76, 74, 72],
        [71, 72, 74, 71, 67, 71, 74, 79],
    ]
    bars = 12
    meta = [(0, b"\xff\x03\x0bkorvun demo"), tempo(0, 120), tempo(4 * bar, 132), tempo(8 * bar, 112),
            tempo(11 * bar, 92)]
    melody, bass, chords, drums = [], [], [], []
    for ch, prog in ((0, 73), (1, 33), (2, 0)):
        (melody, bass, chords)[ch].append((0, bytes([0xC0 | ch, prog])))
    for b in range(bars):
        start = b * bar
        root = progression[b % 4]
        line = melody_lines[b % 4]
        for i, key in enumerate(line):
            note(melody, 0, start + i * TPQ // 2, key, TPQ // 2 - 8, 100)
        for beat in range(4):
            note(bass, 1, start + beat * TPQ, root[0] - 24 + (7 if beat % 2 else 0), TPQ - 12, 110)
        for key in root:
            note(chords, 2, start, key, bar - 24, 70)
        for beat in range(4):
            note(drums, 9, start + beat * TPQ, 36 if beat % 2 == 0 else 38, TPQ // 4, 120)
            note(drums, 9, start + beat * TPQ + TPQ // 2, 42, TPQ // 4, 90)
    last = bars * bar
    for key in (60, 64, 67, 72):
        note(chords, 2, last, key, bar, 80)
    note(bass, 1, last, 36, bar, 110)
    header = b"MThd" + struct.pack(">IHHH", 6, 1, 5, TPQ)
    return header + b"".join(track(t) for t in (meta, melody, bass, chords, drums))


# --- DEMO.CMF ---------------------------------------------------------------

CMF_TPQ = 48
CMF_CLOCK = 96  # clock ticks a second: one tick is one timer interrupt

# Eleven register bytes each, in SBI order: 20h mod/car, 40h mod/car,
# 60h mod/car, 80h mod/car, E0h mod/car, C0h.
CMF_INSTRUMENTS = [
    ("lead",    [0x21, 0x21, 0x1D, 0x00, 0xF2, 0xF2, 0x24, 0x15, 0x01, 0x00, 0x0C]),
    ("bass",    [0x01, 0x01, 0x12, 0x00, 0xF5, 0xF4, 0x33, 0x56, 0x00, 0x00, 0x0A]),
    ("organ",   [0x31, 0x21, 0x16, 0x03, 0xF1, 0xF1, 0x21, 0x13, 0x00, 0x00, 0x01]),
    ("bell",    [0x07, 0x12, 0x4F, 0x00, 0xF2, 0xF2, 0x60, 0x72, 0x00, 0x00, 0x08]),
    ("kick",    [0x00, 0x00, 0x0B, 0x00, 0xA8, 0xD6, 0x4C, 0x4F, 0x00, 0x00, 0x00]),
    ("snare",   [0x0C, 0x00, 0x00, 0x00, 0xF8, 0x00, 0xB5, 0x00, 0x00, 0x00, 0x00]),
    ("tom",     [0x04, 0x00, 0x00, 0x00, 0xF7, 0x00, 0xB5, 0x00, 0x00, 0x00, 0x00]),
    ("cymbal",  [0x01, 0x00, 0x0D, 0x00, 0xFA, 0x00, 0x8C, 0x00, 0x00, 0x00, 0x00]),
]

# Event order within one tick: offs first (a drum key flips on every note
# message, so an off must come before the next on), then controls, then ons.
OFF, CONTROL, ON = 0, 1, 2


def cmf_note(events, ch, tick, key, length, vel=100):
    events.append((tick, ON, bytes([0x90 | ch, key, vel])))
    events.append((tick + length, OFF, bytes([0x80 | ch, key, 0])))


def cmf_music():
    bar = 4 * CMF_TPQ
    events = [(0, CONTROL, bytes([0xB0, 0x67, 0x01]))]  # rhythm mode on
    for ch, prog, vol in ((0, 0, 120), (1, 1, 127), (2, 2, 90), (3, 3, 100),
                          (11, 4, 127), (12, 5, 127), (13, 6, 110), (14, 7, 100), (15, 7, 100)):
        events.append((0, CONTROL, bytes([0xC0 | ch, prog])))
        events.append((0, CONTROL, bytes([0xB0 | ch, 0x07, vol])))
    progression = [(57, 60, 64), (53, 57, 60), (60, 64, 67), (55, 59, 62)]  # Am F C G
    melody = [
        [76, 74, 72, 74, 76, 76, 76, None],
        [74, 74, 74, None, 76, 79, 79, None],
        [76, 74, 72, 74, 76, 76, 76, 76],
        [74, 74, 76, 74, 72, None, 67, None],
    ]
    bars = 12
    for b in range(bars):
        start = b * bar
        chord = progression[b % 4]
        if b >= 2:
            for i, key in enumerate(melody[b % 4]):
                if key is not None:
                    cmf_note(events, 0, start + i * CMF_TPQ // 2, key, CMF_TPQ // 2 - 4)
        for i, off in enumerate((0, 0, 12, 7)):
            cmf_note(events, 1, start + i * CMF_TPQ, chord[0] - 24 + off, CMF_TPQ - 6, 110)
        for key in chord:
            cmf_note(events, 2, start, key, bar - 12, 80)
        if b % 2 == 1:
            for i, key in enumerate((chord[0] + 12, chord[1] + 12, chord[2] + 12)):
                cmf_note(events, 3, start + 2 * CMF_TPQ + i * CMF_TPQ // 4, key, CMF_TPQ // 4, 90)
        short = CMF_TPQ // 8
        for beat in range(4):
            t = start + beat * CMF_TPQ
            cmf_note(events, 11 if beat % 2 == 0 else 12, t, 36 if beat % 2 == 0 else 38, short)
            cmf_note(events, 15, t, 42, short)
            cmf_note(events, 15, t + CMF_TPQ // 2, 42, short)
        if b % 4 == 3:
            for i in range(4):
                cmf_note(events, 13, start + 3 * CMF_TPQ + i * CMF_TPQ // 4, 45, short)
        if b % 4 == 0:
            cmf_note(events, 14, start, 49, short)
    end = bars * bar
    cmf_note(events, 14, end, 49, CMF_TPQ // 8)
    cmf_note(events, 11, end, 36, CMF_TPQ // 8)
    for key in (57, 60, 64, 69):
        cmf_note(events, 2, end, key, bar, 80)
    cmf_note(events, 1, end, 33, bar, 110)
    events.sort(key=lambda e: (e[0], e[1]))
    data = bytearray()
    now = 0
    for tick, _, msg in events:
        data += vlq(tick - now) + msg
        now = tick
    data += vlq(CMF_TPQ) + b"\xff\x2f\x00"
    return bytes(data)


def demo_cmf():
    title = b"korvun demo\0"
    composer = b"korvun\0"
    remarks = b"rhythm mode on channels 12-16\0"
    header_size = 40
    inst_offset = header_size
    music_offset = inst_offset + 16 * len(CMF_INSTRUMENTS)
    music = cmf_music()
    title_offset = music_offset + len(music)
    composer_offset = title_offset + len(title)
    remarks_offset = composer_offset + len(composer)
    used = [1 if ch in (0, 1, 2, 3, 11, 12, 13, 14, 15) else 0 for ch in range(16)]
    header = b"CTMF" + struct.pack(
        "<HHHHHHHH", 0x0101, inst_offset, music_offset, CMF_TPQ, CMF_CLOCK,
        title_offset, composer_offset, remarks_offset)
    header += bytes(used) + struct.pack("<HH", len(CMF_INSTRUMENTS), 120)
    assert len(header) == header_size
    instruments = b"".join(bytes(regs) + bytes(5) for _, regs in CMF_INSTRUMENTS)
    return header + instruments + music + title + composer + remarks


VOC_TC = 0xA6
VOC_RATE = 1_000_000 // (256 - VOC_TC)  # the DSP's rate for that time constant
WAV_RATE = 11025


def tone(freqs, seconds, rate, level=0.45, fade=0.005):
    """8-bit unsigned samples of the sum of sines at `freqs`, faded in and out."""
    n = round(seconds * rate)
    ramp = max(1, round(fade * rate))
    out = bytearray()
    for i in range(n):
        v = sum(math.sin(2 * math.pi * f * i / rate) for f in freqs) / len(freqs)
        gain = min(1.0, i / ramp, (n - 1 - i) / ramp)
        out.append(max(0, min(255, 128 + round(127 * level * gain * v))))
    return bytes(out)


def voc_block(kind, body):
    n = len(body)
    return bytes([kind, n & 0xFF, (n >> 8) & 0xFF, n >> 16]) + body


def demo_voc():
    # Version 1.10; the check word is the version's complement plus 1234h.
    header = b"Creative Voice File\x1a" + struct.pack("<HHH", 26, 0x010A, (~0x010A + 0x1234) & 0xFFFF)
    assert len(header) == 26
    melody = b"".join(tone([freq], 0.4, VOC_RATE) for freq in (523.25, 659.26, 783.99))
    blocks = voc_block(1, bytes([VOC_TC, 0]) + melody)
    blocks += voc_block(3, struct.pack("<HB", round(0.3 * VOC_RATE) - 1, VOC_TC))
    chord = tone([523.25, 659.26, 783.99], 1.2, VOC_RATE)
    half = len(chord) // 2
    blocks += voc_block(1, bytes([VOC_TC, 0]) + chord[:half])
    blocks += voc_block(2, chord[half:])
    return header + blocks + b"\x00"


def demo_wav():
    data = tone([440.0], 2.0, WAV_RATE)
    fmt = struct.pack("<HHIIHH", 1, 1, WAV_RATE, WAV_RATE, 1, 8)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples")
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "DEMO.MID"), "wb") as f:
        f.write(demo_mid())
    with open(os.path.join(out, "DEMO.CMF"), "wb") as f:
        f.write(demo_cmf())
    with open(os.path.join(out, "DEMO.VOC"), "wb") as f:
        f.write(demo_voc())
    with open(os.path.join(out, "DEMO.WAV"), "wb") as f:
        f.write(demo_wav())


if __name__ == "__main__":
    main()
