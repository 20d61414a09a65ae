// What the DOS build's files share: the program's two segments, and the entry
// points between its assembly and its C++.
#pragma once

#include "driver/core/machine.h"
#include "dos/layout.h"

// The program's code segment (CS): its code and the entry stubs.
inline uint16_t dos_code_segment() {
  uint16_t cs;
  asm("movw %%cs, %0" : "=r"(cs));
  return cs;
}

// The program's data segment (DS = ES = SS): its constants, its records and
// its stacks.
inline uint16_t dos_data_segment() {
  uint16_t ds;
  asm("movw %%ds, %0" : "=r"(ds));
  return ds;
}

// The offset in the data segment of the far address `a`, which must name a
// byte of the program's own data.
inline uint16_t dos_offset_of(FarAddr a) {
  return uint16_t(far_linear(a) - (uint32_t(dos_data_segment()) << 4));
}

// speaker_fast_path.cpp: sets up the speaker's sample handler written for
// the 386, whose interrupts at the sound's end go on to `slow_path` (the C++
// handler's stub), and returns its far address.
FarAddr dos_speaker_fast_path(FarAddr slow_path);

extern "C" {
// entry.S: a far call of `target` with the registers of `image`, which
// receives the registers the routine returns with; `how` is a set of
// DOS_CALL_* bits.
__attribute__((regparm(3))) void dos_far_call(Regs* image, uint32_t target, uint32_t how);
// routines.cpp: called by the common entry of entry.S with the register
// image of the routine in stub `slot`.
__attribute__((regparm(3))) void dos_routine_entry(Regs* image, uint32_t slot);
// startup.cpp: called by start.S once the program stands on its own stack,
// with the segment of the program's PSP.
[[noreturn]] __attribute__((regparm(3))) void dos_start(uint32_t psp);
// entry.S: the first stub (each DOS_ROUTINE_STUB_BYTES long). In the code
// segment, as is the word that keeps the data segment for the stubs (set by
// the start-up).
extern char dos_routine_stubs[];
// entry.S: the driver's request interrupt's entry for requests on the
// program's stack, and the far address of its stub, for the others.
void dos_request_entry();
extern char dos_request_common[];
}
