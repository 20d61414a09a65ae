// The far addresses of the program's native routines. Each routine the
// program installs (an interrupt handler: the vectors it hooks) gets one entry
// stub of entry.S the first time its address is asked for, and keeps it, so
// that the same routine always has the same far address and a vector can be
// compared with it. The table is filled at run time: no list of routines is
// kept anywhere, and a routine that is never installed takes no stub.
//
// Two routines are reached another way. The speaker's sample handler, which
// the timer interrupts some 18,900 times a second, has a version written for
// the 386 (speaker_fast_path.cpp), entered directly; its stub serves the
// interrupt at the sound's end. The driver's request interrupt has an entry
// of its own for requests made on the program's stack (entry.S); its stub
// serves the others.
#include "dos/dos.h"
#include "driver/core/core.h"
#include "driver/speaker/speaker.h"

namespace {
NativeRoutine g_routines[DOS_ROUTINE_SLOTS];  // in .bss: all empty at start-up
}

FarAddr routine_address(NativeRoutine routine) {
  int slot = 0;
  while (slot < DOS_ROUTINE_SLOTS && g_routines[slot] != routine && g_routines[slot] != nullptr) ++slot;
  if (slot == DOS_ROUTINE_SLOTS) {
    // More routines than stubs: a build fault, found the first time such a
    // program runs. Said on the screen, and the machine stops.
    static constexpr char text[] = " KORVUN: more native routines than entry stubs ";
    for (int i = 0; text[i]; ++i) far_write16(FarAddr{uint16_t(2 * i), 0xB800}, uint16_t(0x4F00 | uint8_t(text[i])));
    for (;;) asm volatile("cli\n\thlt");
  }
  g_routines[slot] = routine;
  const uint16_t stub = uint16_t(uintptr_t(dos_routine_stubs) + slot * DOS_ROUTINE_STUB_BYTES);
  const FarAddr address{stub, dos_code_segment()};
  if (routine == &drv::spk_sample_isr) return dos_speaker_fast_path(address);
  if (routine == &drv::request_dispatch) {
    far_write16(FarAddr{uint16_t(uintptr_t(dos_request_common)), address.seg}, address.off);
    far_write16(FarAddr{uint16_t(uintptr_t(dos_request_common) + 2), address.seg}, address.seg);
    return FarAddr{uint16_t(uintptr_t(&dos_request_entry)), address.seg};
  }
  return address;
}

void dos_routine_entry(Regs* image, uint32_t slot) { g_routines[slot](*image); }
