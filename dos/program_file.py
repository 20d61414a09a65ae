#!/usr/bin/env python3
"""Makes the DOS file of a program linked with dos/exe.ld or dos/com.ld, from
the flat image that llvm-objcopy made of it, and prints its size against the
segments it has. Writes the program's global symbols beside it
(<file>.symbols: "segment offset size name" a line, the segment being code,
data or abs; the link-time optimisation makes most of them local), for the
tests that look at its memory after a run.

An .EXE (dos/exe.ld) gets its 32-byte header: no relocations, CS:IP at the
code's start, SS:SP at the top of the main-line stack in the data segment,
and as much memory past the load module as the uninitialised data and the
stacks take. Its size line says, per segment, what it holds and what it has
to spare. A .COM (dos/com.ld) is the image itself, in its one segment."""

import argparse
import struct
import subprocess
import sys

SEGMENT = 0x10000
# The data segment's highest end that dos/exe.ld allows (stack words stay
# inside the segment).
DATA_LIMIT = 0xFFF0
COM_PSP = 0x100
EXE_HEADER_BYTES = 32  # the 28 bytes of the fixed header, padded to a paragraph


def read_symbols(nm, elf):
    """{name: (segment, offset, size)} of every defined symbol, and their
    listing."""
    out = subprocess.run([nm, "--defined-only", "--format=sysv", elf], capture_output=True, text=True,
                         check=True).stdout
    symbols, listing = {}, []
    for line in out.splitlines():
        fields = [f.strip() for f in line.split("|")]
        if len(fields) != 7:
            continue
        name, value, _, _, size, _, section = fields
        segment = "code" if section.startswith(".text") else "abs" if section == "*ABS*" else "data"
        offset, length = int(value, 16), int(size or "0", 16)
        symbols[name] = (segment, offset, length)
        listing.append(f"{segment} {offset:#06x} {length} {name}")
    return symbols, sorted(listing)


def exe_header(file_bytes, load_bytes, memory_bytes, stack_segment, stack_top, entry):
    pages, last = (file_bytes + 511) // 512, file_bytes % 512
    extra = (memory_bytes - load_bytes + 15) // 16
    return struct.pack("<2s13H", b"MZ", last, pages, 0, EXE_HEADER_BYTES // 16, extra, extra, stack_segment,
                       stack_top, 0, entry, 0, 0x1C, 0).ljust(EXE_HEADER_BYTES, b"\0")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--nm", default="llvm-nm")
    ap.add_argument("elf")
    ap.add_argument("image", help="llvm-objcopy -O binary of the ELF")
    ap.add_argument("out", help="the .EXE or .COM to write")
    args = ap.parse_args()
    symbols, listing = read_symbols(args.nm, args.elf)
    with open(args.out + ".symbols", "w") as f:
        f.write("\n".join(listing) + "\n")
    with open(args.image, "rb") as f:
        image = f.read()
    name = args.out.rsplit("/", 1)[-1]
    value = lambda s: symbols[s][1]

    if not name.upper().endswith(".EXE"):
        with open(args.out, "wb") as f:
            f.write(image)
        running = value("__image_end") - COM_PSP
        bss = value("__bss_end") - value("__bss_start")
        stacks = value("__image_end") - value("__bss_end")
        print(f"{name}: {len(image)} bytes (code and data); running: {running} bytes with {bss} of uninitialised "
              f"data and {stacks} of stacks, of {SEGMENT - COM_PSP} a .COM has ({SEGMENT - COM_PSP - running} to spare)")
        if len(image) != value("__file_end") - COM_PSP:
            sys.exit(f"{name}: the file is not the image's first {value('__file_end') - COM_PSP} bytes")
        return 0

    code = value("__code_bytes")
    data_file, data_end = value("__data_file_end"), value("__data_end")
    if len(image) != code + data_file:
        sys.exit(f"{name}: the load module is {len(image)} bytes, not the code's {code} and the data's {data_file}")
    bss = value("__bss_end") - value("__bss_start")
    stacks = data_end - value("__bss_end")
    header = exe_header(EXE_HEADER_BYTES + len(image), len(image), code + data_end, value("__data_paragraph"),
                        value("dos_main_stack_top"), value("_start"))
    with open(args.out, "wb") as f:
        f.write(header + image)
    print(f"{name}: {EXE_HEADER_BYTES + len(image)} bytes (header, code, constant and initialised data)")
    print(f"{name}: code segment: {code} bytes of {SEGMENT} ({SEGMENT - code} to spare)")
    print(f"{name}: data segment: {data_end} bytes of {DATA_LIMIT} ({DATA_LIMIT - data_end} to spare): "
          f"{data_file} of constant and initialised data, {bss} of uninitialised data, {stacks} of stacks")
    return 0


if __name__ == "__main__":
    sys.exit(main())
