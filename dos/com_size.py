#!/usr/bin/env python3
"""Prints the size of a .COM linked with dos/com.ld: the bytes of its file and
the bytes it takes in its segment when running (file, uninitialised data and
stacks), against the 64 KiB segment that DOS gives a .COM. Writes the
program's global symbols beside it (<com>.symbols: "offset size name" a line),
for the tests that look at its memory after a run."""

import argparse
import subprocess
import sys

SEGMENT = 0x10000
PSP = 0x100


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--nm", default="llvm-nm")
    ap.add_argument("elf")
    ap.add_argument("com")
    args = ap.parse_args()
    symbols = {}
    listing = []
    out = subprocess.run([args.nm, "--defined-only", "--print-size", args.elf], capture_output=True, text=True,
                         check=True).stdout
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3:
            parts.insert(1, "0")
        if len(parts) == 4:
            symbols[parts[3]] = int(parts[0], 16)
            if parts[2].isupper():
                listing.append(f"{int(parts[0], 16):#06x} {int(parts[1], 16)} {parts[3]}")
    with open(args.com + ".symbols", "w") as f:
        f.write("\n".join(sorted(listing)) + "\n")
    with open(args.com, "rb") as f:
        file_bytes = len(f.read())
    image = symbols["__image_end"] - PSP
    bss = symbols["__bss_end"] - symbols["__bss_start"]
    stacks = symbols["__image_end"] - symbols["__bss_end"]
    name = args.com.rsplit("/", 1)[-1]
    print(f"{name}: {file_bytes} bytes (code and data); running: {image} bytes with "
          f"{bss} of uninitialised data and {stacks} of stacks, of {SEGMENT - PSP} a .COM has "
          f"({SEGMENT - PSP - image} to spare)")
    if file_bytes != symbols["__file_end"] - PSP:
        sys.exit(f"{name}: the file is not the image's first {symbols['__file_end'] - PSP} bytes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
