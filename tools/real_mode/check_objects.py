#!/usr/bin/env python3
"""Checks the objects of the 16-bit real-mode compile of the system's own code.

The objects come from every source under runtime/, player/ and driver/,
compiled by clang for the 386 in real mode (tools/real_mode/real_mode.cmake).
Together they must be a program that a DOS implementation of the machine
interface completes, and that a 386 can run:

  * linked together (ld.lld -r), nothing stays undefined but a function that
    driver/core/machine.h declares (matched by its mangled name, so a private
    prototype with another signature does not pass) and the memory routines
    the code generator calls on its own (MEMORY_ROUTINES);
  * no static object needs start-up or exit code: no .init_array, .ctors,
    .fini_array or .dtors section, no guard or atexit routine;
  * every instruction is one the 386 has; no floating point;
  * the code fits one 64 KiB segment, and the constant data and the
    writable static data fit another (the DOS program's small model).

Prints the size of the code and constant data, the interface routines in use
and every fault, each with the source it comes from. Exit status 1 on a
fault. With --expect, the roles turn round (the checker's own tests): it
succeeds only if there are faults and every pattern is found in the report.
"""

import argparse
import json
import re
import subprocess
import sys
import tempfile
from pathlib import Path

# clang emits calls to these by itself, whatever -ffreestanding says, for
# struct copies, zeroing and large initialisers (llvm.memcpy, llvm.memmove and
# llvm.memset that it does not expand inline). The DOS runtime supplies them.
# memcmp is not among them: under -ffreestanding the compiler never calls it
# unless the source does, and the system's code compares with its own loops.
MEMORY_ROUTINES = {"memcpy", "memmove", "memset"}

# The DOS program's segments (dos/exe.ld): the code in one, the constant and
# the writable static data in the other, after its first 16 bytes and before
# the stacks, which keep the top of the segment.
CODE_SEGMENT_LIMIT = 0x10000
DATA_SEGMENT_LIMIT = 0xFFF0 - 0x10

# 8086 to 386 instructions, as llvm-objdump spells them in Intel syntax.
I386_MNEMONICS = set("""
aaa aad aam aas adc add and arpl bound bsf bsr bt btc btr bts call cbw cwde
cwd cdq clc cld cli clts cmc cmp cmpsb cmpsw cmpsd daa das dec div enter hlt
idiv imul in inc insb insw insd int int3 into iret iretd iretw jmp jcxz jecxz
ja jae jb jbe je jg jge jl jle jne jno jnp jns jo jp js lahf lar lcall ljmp
lds les lfs lgs lss lea leave lgdt lgdtw lgdtd lidt lidtw lidtd lldt lmsw
lodsb lodsw lodsd loop loope loopne lsl ltr mov movsb movsw movsd movsx movzx
mul neg nop not or out outsb outsw outsd pop popa popaw popad popal popf popfw
popfd push pusha pushaw pushad pushal pushf pushfw pushfd rcl rcr ret retf
retw retfw retfd rol ror sahf sal sar sbb scasb scasw scasd seta setae setb
setbe sete setg setge setl setle setne setno setnp setns seto setp sets sgdt
sgdtw sgdtd sidt sidtw sidtd sldt smsw shl shld shr shrd stc std sti stosb
stosw stosd str sub test verr verw wait xchg xlat xlatb xor
""".split())

# Prefixes, printed before the mnemonic (lock and rep also on their own line).
PREFIXES = set("""
rep repe repz repne repnz lock data16 data32 addr16 addr32 cs ds es fs gs ss
""".split())

# The newer instructions a compiler is likeliest to emit, with the processor
# that brought them; any other mnemonic outside I386_MNEMONICS is refused too.
NEWER = {
    **{m: "486" for m in "bswap cmpxchg xadd invd wbinvd invlpg".split()},
    **{m: "Pentium" for m in "cpuid rdtsc rdmsr wrmsr rsm cmpxchg8b".split()},
    **{m: "Pentium Pro" for m in "ud2 sysenter sysexit rdpmc fcomi fcomip fucomi fucomip".split()},
}
NEWER_REGISTERS = re.compile(r"\b(x|y|z)mm\d+\b|\bmm[0-7]\b|\bk[0-7]\b|\bcr[48]\b|\bbnd[0-3]\b")

# Undefined routines that tell what the source did.
UNDEFINED_REASONS = [
    (re.compile(r"^__cxa_guard_"), "a function-local static with a run-time initialiser (needs a guard)"),
    (re.compile(r"^(__cxa_atexit|atexit|__dso_handle)$"), "a static object with a destructor (needs exit code)"),
    (re.compile(r"^__(u?div|u?mod|u?divmod)di[34]$"), "64-bit division: the 16-bit target has no helper for it"),
    (re.compile(r"^__\w+(di|ti)[23]$"), "a 64-bit arithmetic helper the 16-bit target does not have"),
    (re.compile(r"^__\w+[sdxt]f\w*[23]$"), "floating point (a soft-float helper)"),
    (re.compile(r"^(malloc|calloc|realloc|free|_Zn[wa]\w*|_Zd[la]\w*)$"),
     "the heap: the system has none (far memory comes from rt_farmalloc)"),
    (re.compile(r"^(__gxx_personality\w*|_Unwind_\w+|__cxa_(throw|begin_catch|end_catch|allocate_exception)\w*)$"),
     "exceptions"),
    (re.compile(r"^(__cxa_pure_virtual|__cxa_deleted_virtual)$"), "a pure virtual call needs a runtime handler"),
    (re.compile(r"^_ZT[IVS]"), "RTTI or a vtable from a library"),
    (re.compile(r"^__stack_chk_"), "the stack protector"),
]

STATIC_INIT_SECTIONS = re.compile(r"^\.(init_array|preinit_array|ctors|fini_array|dtors)\b")


def run(cmd, **kw):
    p = subprocess.run(cmd, capture_output=True, text=True, **kw)
    if p.returncode != 0:
        sys.exit(f"real-mode check: {' '.join(map(str, cmd[:2]))} ... failed:\n{p.stderr}")
    return p.stdout


class Checker:
    def __init__(self, args):
        self.args = args
        self.source_root = Path(args.source_root).resolve()
        self.object_root = Path(args.object_root).resolve()
        self.faults = []
        self.notes = []
        # The objects linked together (ld -r): for objects of link-time
        # optimisation (LLVM bitcode) the code the linker makes of them.
        self.tmp = tempfile.TemporaryDirectory()
        self.linked = Path(self.tmp.name) / "program.o"

    def source_of(self, obj):
        """The source an object was compiled from: <object_root>/<source>.o."""
        p = Path(obj).resolve()
        if p == self.linked.resolve():
            return "the objects linked together (link-time optimisation)"
        try:
            name = str(p.relative_to(self.object_root))
        except ValueError:
            name = str(p)
        return name[:-2] if name.endswith(".o") else name

    def demangle(self, names):
        if not names:
            return {}
        out = run([self.args.cxxfilt], input="\n".join(names) + "\n").splitlines()
        return dict(zip(names, out))

    # --- the machine interface -------------------------------------------

    def interface(self):
        """Functions declared in the interface header: {mangled: name}.

        The header is compiled alone with the same flags and its AST read as
        JSON; a declaration counts only if it is written in that header. The
        JSON names a location's file only where it differs from the previous
        one printed, so the current file is carried along in document order.
        """
        header = (self.source_root / self.args.interface).resolve()
        probe = f'#include "{header}"\n'
        dump = run(self.args.clang + ["-x", "c++", "-fsyntax-only", "-Xclang", "-ast-dump=json", "-"], input=probe)
        tree = json.loads(dump)
        found = {}
        templates = set()
        current = [None]

        def note_file(loc):
            if not isinstance(loc, dict):
                return
            for key in ("spellingLoc", "expansionLoc"):
                note_file(loc.get(key))
            if "file" in loc:
                current[0] = loc["file"]

        def walk(node):
            note_file(node.get("loc"))
            rng = node.get("range", {})
            kind = node.get("kind")
            file_of_decl = current[0]
            note_file(rng.get("begin"))
            note_file(rng.get("end"))
            mine = file_of_decl is not None and Path(file_of_decl).resolve() == header
            if mine and not node.get("isImplicit"):
                if kind in ("FunctionDecl", "CXXMethodDecl") and "mangledName" in node:
                    found[node["mangledName"]] = node.get("name", node["mangledName"])
                elif kind == "FunctionTemplateDecl":
                    templates.add(node.get("name"))
            for child in node.get("inner", []):
                walk(child)

        walk(tree)
        if not found:
            sys.exit(f"real-mode check: no function declarations found in {header}")
        return found, templates

    # --- the checks ---------------------------------------------------------

    def check_symbols(self, objects):
        interface, templates = self.interface()
        interface_names = {}
        for mangled, name in interface.items():
            interface_names.setdefault(name, []).append(mangled)

        linked = self.linked
        p = subprocess.run([self.args.ld, "-r", "-o", str(linked)] + objects, capture_output=True, text=True)
        if p.returncode != 0:
            self.faults.append("the objects do not link together:\n" + p.stderr.rstrip())
            return None
        undefined = set()
        for line in run([self.args.nm, "--undefined-only", "--no-sort", str(linked)]).splitlines():
            parts = line.split()
            if len(parts) >= 2 and parts[-2] in ("U", "w", "v"):
                undefined.add(parts[-1])
        sections = list(self.sections([str(linked)]).values())[0]

        # Who refers to what, to name the sources in the report.
        users = {}
        for line in run([self.args.nm, "--undefined-only", "--no-sort", "--print-file-name"] + objects).splitlines():
            path, _, rest = line.partition(": ")
            parts = rest.split()
            if len(parts) >= 2:
                users.setdefault(parts[-1], set()).add(self.source_of(path))

        pretty = self.demangle(sorted(undefined))
        used_interface, used_memory = [], []
        for sym in sorted(undefined):
            shown = pretty.get(sym, sym)
            if sym in MEMORY_ROUTINES:
                used_memory.append(sym)
                continue
            if sym in interface:
                used_interface.append(interface[sym])
                continue
            base = re.sub(r"\(.*$", "", re.sub(r"<.*?>", "", shown)).split("::")[-1].strip()
            if base in templates:
                used_interface.append(base)
                continue
            reason = next((why for pattern, why in UNDEFINED_REASONS if pattern.search(sym)), None)
            if reason is None and base in interface_names:
                declared = ", ".join(self.demangle(interface_names[base]).values())
                reason = f"{self.args.interface} declares {declared}, with another signature"
            if reason is None:
                reason = (f"neither declared in {self.args.interface} nor a memory routine "
                          f"({', '.join(sorted(MEMORY_ROUTINES))})")
            for source in sorted(users.get(sym, {"?"})):
                self.faults.append(f"{source}: refers to {shown}: {reason}")

        self.notes.append(f"machine interface in use: {len(used_interface)} routines: {', '.join(sorted(used_interface))}")
        self.notes.append(f"memory routines called by the compiled code: {', '.join(used_memory) or 'none'}")
        return sections

    def sections(self, objects):
        """{object: [(name, size, type)]}, from one llvm-objdump -h."""
        table, rows = {}, None
        for line in run([self.args.objdump, "-h"] + objects).splitlines():
            m = re.match(r"^(\S.*):\s+file format ", line)
            if m:
                rows = table.setdefault(m.group(1), [])
                continue
            m = re.match(r"^\s*\d+\s+(\S+)\s+([0-9a-fA-F]+)\s+[0-9a-fA-F]+\s*(\S*)", line)
            if m and rows is not None:
                rows.append((m.group(1), int(m.group(2), 16), m.group(3)))
        return table

    def check_static_init(self, objects):
        for obj, rows in self.sections(objects).items():
            found = [name for name, size, _ in rows if STATIC_INIT_SECTIONS.match(name) and size]
            if not found:
                continue
            init = []
            for line in run([self.args.nm, "--defined-only", obj]).splitlines():
                sym = line.split()[-1]
                if sym.startswith(("_GLOBAL__sub_I_", "__cxx_global_var_init", "_GLOBAL__D_")):
                    init.append(sym)
            what = f" ({', '.join(init)})" if init else ""
            self.faults.append(f"{self.source_of(obj)}: a static object needs code run before or after the program "
                               f"(section {', '.join(found)}{what}): make it constexpr or move it into the program's data")

    def check_instructions(self, objects):
        out = run([self.args.objdump, "-d", "--demangle", "--no-show-raw-insn", "--x86-asm-syntax=intel",
                   "--triple=i386-unknown-unknown-code16"] + objects)
        source, function, start = "?", "?", 0
        per_source = {}
        for line in out.splitlines():
            m = re.match(r"^(\S.*):\s+file format ", line)
            if m:
                source = self.source_of(m.group(1))
                continue
            m = re.match(r"^([0-9a-f]+) <(.+)>:$", line)
            if m:
                start, function = int(m.group(1), 16), m.group(2)
                continue
            m = re.match(r"^\s*([0-9a-f]+):\s*(.*)$", line)
            if not m or not m.group(2).strip():
                continue
            offset, text = int(m.group(1), 16) - start, m.group(2)
            words = text.split()
            while words and words[0] in PREFIXES:
                words = words[1:]
            if not words:
                continue
            mnemonic = words[0]
            operands = " ".join(words[1:])
            reason = None
            if mnemonic.startswith("<unknown>") or mnemonic == "(bad)":
                reason = "bytes that do not decode as an instruction"
            elif mnemonic in NEWER:
                reason = f"a {NEWER[mnemonic]} instruction; the target is the 386"
            elif mnemonic.startswith("fcmov"):
                reason = "a Pentium Pro instruction; the target is the 386"
            elif mnemonic.startswith("cmov"):
                reason = "a Pentium Pro instruction; the target is the 386"
            elif mnemonic.startswith("f") or re.search(r"\bst\(\d\)", operands):
                reason = "floating point: the system uses none"
            elif NEWER_REGISTERS.search(operands):
                reason = "MMX/SSE or other registers newer than the 386"
            elif mnemonic == "nop" and operands:
                reason = "a long nop (0F 1F), a Pentium Pro instruction"
            elif mnemonic not in I386_MNEMONICS:
                reason = "not a 386 instruction"
            if reason:
                per_source.setdefault(source, []).append(
                    f"{source}: {function}+0x{offset:x}: {mnemonic} {operands}".rstrip() + f": {reason}")
        for source, faults in per_source.items():
            self.faults.extend(faults[:20])
            if len(faults) > 20:
                self.faults.append(f"{source}: and {len(faults) - 20} more instructions newer than the 386")

    def report_size(self, sections):
        code = sum(s for n, s, t in sections if t == "TEXT")
        const = sum(s for n, s, t in sections if t == "DATA" and n.startswith(".rodata"))
        data = sum(s for n, s, t in sections if t == "DATA" and not n.startswith(".rodata"))
        bss = sum(s for n, s, t in sections if t == "BSS")
        self.notes.insert(0, f"size: code {code} bytes ({code / 1024:.1f} KiB); constant data {const} + writable "
                             f"static data {data + bss} = {const + data + bss} bytes")
        if code > CODE_SEGMENT_LIMIT:
            self.faults.append(f"the code takes {code} bytes, more than its segment holds ({CODE_SEGMENT_LIMIT})")
        if const + data + bss > DATA_SEGMENT_LIMIT:
            self.faults.append(f"constant and static data take {const + data + bss} bytes, more than the data "
                               f"segment holds ({DATA_SEGMENT_LIMIT})")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--source-root", required=True)
    ap.add_argument("--object-root", required=True, help="objects are <object-root>/<source>.o")
    ap.add_argument("--interface", default="driver/core/machine.h", help="relative to the source root")
    ap.add_argument("--ld", default="ld.lld")
    ap.add_argument("--nm", default="llvm-nm")
    ap.add_argument("--objdump", default="llvm-objdump")
    ap.add_argument("--cxxfilt", default="llvm-cxxfilt")
    ap.add_argument("--expect", action="append", default=[], help="a pattern the fault report must hold")
    ap.add_argument("objects", nargs="+")
    ap.add_argument("--clang", nargs=argparse.REMAINDER, required=True,
                    help="the compiler and its flags, as used for the objects (last)")
    args = ap.parse_args()

    checker = Checker(args)
    objects = [str(Path(o).resolve()) for o in args.objects]
    sections = checker.check_symbols(objects)
    # Objects of link-time optimisation hold no machine code: the code the
    # linker makes of them is checked instead, function by function.
    bitcode = any(Path(o).read_bytes()[:4] == b"BC\xc0\xde" for o in objects)
    code = [str(checker.linked)] if bitcode and sections is not None else objects
    checker.check_static_init(code)
    checker.check_instructions(code)
    if sections is not None:
        checker.report_size(sections)

    print(f"real-mode check of {len(objects)} objects")
    for note in checker.notes:
        print("  " + note)
    report = "\n".join(checker.faults)
    if checker.faults:
        print(f"{len(checker.faults)} faults for a 16-bit 386 build:")
        print(report)

    if args.expect:
        missing = [e for e in args.expect if not re.search(e, report)]
        if not checker.faults or missing:
            print("the check did not report what was planted: " + ", ".join(missing or ["any fault"]))
            return 1
        print("the planted faults are reported")
        return 0
    return 1 if checker.faults else 0


if __name__ == "__main__":
    sys.exit(main())
