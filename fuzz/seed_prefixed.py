#!/usr/bin/env python3
"""Writes the seeds of the fuzz targets whose input starts with choices of
their own before the file's bytes: raw (a rate word and a pack byte, then a
headerless file: the example VOC's samples), mixer (four pitch words, a
volume byte and a release byte, then an image: the example WAV and VOC) and
hostile (steps of a client, fuzz/hostile_client.h, then a file and image:
each example played as a client plays it, with the driver's data read over
from the file or overwritten in between).

    seed_prefixed.py TARGET SEEDS_DIR EXAMPLES_DIR"""
import pathlib
import struct
import sys

VOC_DATA = 0x20  # past the example VOC's header and first block header


# The steps of fuzz/hostile_client.h.
AS_GIVEN, IMAGE, NAME, AREA = range(4)
RUNTIME, PLAYER, DRIVER, BLOCK = range(4)


def request(ah, al=0, bx=0, cx=0, dx=0, si=0, di=0, bp=0, ds=0, address=AS_GIVEN):
    return struct.pack("<BBBHHHHHHHB", 1, ah, al, bx, cx, dx, si, di, bp, ds, address)


def overwrite(area, offset, data):
    return struct.pack("<BBHB", 0, area, offset, len(data) - 1) + data


def pause(units):
    return struct.pack("<BB", 3, units)


def hostile_seeds():
    second = pause(250)
    return [
        ("DEMO.MID", [request(12, address=IMAGE), second, request(14), overwrite(DRIVER, 0, bytes(16)), second,
                      request(13)]),
        ("DEMO.CMF", [request(30, address=IMAGE), second, request(31), request(45), second]),
        ("DEMO.VOC", [request(6, address=IMAGE), second, request(66), request(8), request(7),
                      request(5, address=NAME), second]),
        ("DEMO.WAV", [request(58, address=IMAGE), second, request(64, address=IMAGE), pause(50), request(21)]),
        ("DEMO.WAV", [request(50), request(51, al=1, address=IMAGE), request(53, bx=0x100, dx=440), second,
                      request(54, al=1), request(52)]),
        # The driver's data read over from the file, as a client can do it.
        ("DEMO.MID", [request(23, address=NAME), request(24, bx=64, dx=DRIVER, di=0, address=AREA), request(8),
                      request(4), request(36)]),
        (None, [request(72, bx=64), request(73, address=NAME), request(61), request(46)]),
    ]


def main():
    target, seeds, examples = sys.argv[1], pathlib.Path(sys.argv[2]), pathlib.Path(sys.argv[3])
    voc = (examples / "DEMO.VOC").read_bytes()
    wav = (examples / "DEMO.WAV").read_bytes()
    if target == "raw":
        for rate, pack in ((8000, 0), (11025, 1), (22050, 2), (4000, 3)):
            (seeds / f"raw_{rate}_{pack}").write_bytes(struct.pack("<HB", rate, pack) + voc[VOC_DATA:VOC_DATA + 8192])
    elif target == "mixer":
        choices = struct.pack("<HHHHBB", 440, 57, 880, 45, 0xFF, 0x05)
        (seeds / "mixer_wav").write_bytes(choices + wav)
        (seeds / "mixer_voc").write_bytes(choices + voc)
    elif target == "hostile":
        for name, steps in hostile_seeds():
            file = (examples / name).read_bytes() if name else bytes(256)
            (seeds / f"hostile_{len(list(seeds.iterdir()))}").write_bytes(bytes([len(steps)]) + b"".join(steps) + file)
    else:
        sys.exit(f"seed_prefixed.py: no seeds for {target}")


if __name__ == "__main__":
    main()
