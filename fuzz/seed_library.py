#!/usr/bin/env python3
"""Writes a resource library to seed the library fuzz target: the example
songs and a few lines of text as members, as the driver's format holds them
(a 16-bit member count, 25-byte directory entries of size, reserved word,
offset and a NUL-ended upper-case name, then the members' bytes)."""
import pathlib
import struct
import sys

ENTRY = struct.Struct("<III13s")


def library(members):
    offset = 2 + ENTRY.size * len(members)
    directory, data = b"", b""
    for name, body in members:
        directory += ENTRY.pack(len(body), 0, offset + len(data), name.encode() + b"\0")
        data += body
    return struct.pack("<H", len(members)) + directory + data


def main():
    examples = pathlib.Path(__file__).resolve().parent.parent / "examples"
    out = pathlib.Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    members = [(p.name.upper(), p.read_bytes()) for p in sorted(examples.glob("DEMO.*")) if p.suffix in (".MID", ".CMF")]
    members.append(("README.TXT", b"Korvun's example songs.\r\nOne line.\nAnother, longer than the rest of them.\n"))
    (out / "DEMO.LIB").write_bytes(library(members))


if __name__ == "__main__":
    main()
