// The speaker's sample handler on the timer interrupt, written out for the
// 386: it does what drv::spk_sample_isr does on every interrupt that plays a
// sample (the countdown's 64 clocks, the step, the fetch of the frame's one
// or two bytes, the width written to timer channel 2, the end of interrupt),
// in 44 to 46 instructions and on the interrupted stack, where the common entry of
// entry.S and the C++ would take some 140 (the interrupt comes about 18,900
// times a second). The interrupt that finds the sound at its end goes on to
// the C++ handler through its entry stub, for the stop sequence.
//
// The handler finds its data through three slots in the code segment that
// the set-up fills: the paragraph of the driver's record (the record begins
// a paragraph, and the handler addresses its fields from there), the far
// address of the C++ handler's stub, and a copy of the width table. A test
// runs these bytes of KORVUN.EXE against the C++ handler on the emulated PC.
#include <cstddef>

#include "dos/dos.h"
#include "driver/core/driver_data.h"
#include "driver/speaker/speaker.h"

namespace {

constexpr size_t kPlay = offsetof(DriverData, speaker) + offsetof(SpeakerState, play);
constexpr size_t kCore = offsetof(DriverData, core);

}  // namespace

extern "C" {

// Entered through the timer interrupt's vector (an iret frame on the
// interrupted stack); keeps every register.
__attribute__((naked)) void dos_speaker_sample() {
  asm volatile(
      "pushl  %%eax\n\t"
      "pushw  %%bx\n\t"
      "pushw  %%ds\n\t"
      "pushw  %%es\n\t"
      "movw   %%cs:dos_speaker_record, %%ax\n\t"
      "movw   %%ax, %%ds\n\t"
      // At the end already: the C++ handler, for the stop sequence.
      "movw   %c[frame], %%ax\n\t"
      "cmpw   %c[end], %%ax\n\t"
      "jae    9f\n\t"
      // The user countdown, and its expiry counted by the borrow.
      "subl   $64, %c[countdown]\n\t"
      "adcb   $0, %c[expired]\n\t"
      // The step: the fraction's carry into the frame; a carry out of the
      // frame's 16 bits puts it past every end.
      "movl   %c[fraction], %%eax\n\t"
      "addl   %c[step_fraction], %%eax\n\t"
      "movl   %%eax, %c[fraction]\n\t"
      "movw   %c[frame], %%ax\n\t"
      "adcw   %c[step_whole], %%ax\n\t"
      "jnc    1f\n\t"
      "movw   $0xFFFF, %%ax\n"
      "1:\n\t"
      "movw   %%ax, %c[frame]\n\t"
      // Past the end: the last frame again.
      "cmpw   %c[end], %%ax\n\t"
      "jb     2f\n\t"
      "movw   %c[end], %%ax\n\t"
      "decw   %%ax\n"
      "2:\n\t"
      "imulw  %c[frame_bytes], %%ax\n\t"
      "addw   %c[data], %%ax\n\t"
      "movw   %%ax, %%bx\n\t"
      "movw   %c[segment], %%es\n\t"
      "movb   %%es:(%%bx), %%al\n\t"
      "addw   %c[second], %%bx\n\t"
      "movb   %%es:(%%bx), %%ah\n\t"
      "xorb   %c[flip], %%al\n\t"
      "xorb   %c[flip], %%ah\n\t"
      // The mean of the two bytes, its width, the one-shot pulse.
      "movzbw %%al, %%bx\n\t"
      "movzbw %%ah, %%ax\n\t"
      "addw   %%ax, %%bx\n\t"
      "shrw   $1, %%bx\n\t"
      "movb   %%cs:dos_speaker_widths(%%bx), %%al\n\t"
      "outb   %%al, $0x42\n\t"
      "xorb   %%al, %%al\n\t"
      "outb   %%al, $0x42\n\t"
      "movb   $0x20, %%al\n\t"
      "outb   %%al, $0x20\n\t"
      "popw   %%es\n\t"
      "popw   %%ds\n\t"
      "popw   %%bx\n\t"
      "popl   %%eax\n\t"
      "iretw\n"
      "9:\n\t"
      "popw   %%es\n\t"
      "popw   %%ds\n\t"
      "popw   %%bx\n\t"
      "popl   %%eax\n\t"
      "ljmpw  *%%cs:dos_speaker_slow\n\t"
      // The slots.
      ".balign 2\n\t"
      ".globl dos_speaker_record\n"
      "dos_speaker_record:\n\t"
      ".word  0\n\t"
      ".globl dos_speaker_slow\n"
      "dos_speaker_slow:\n\t"
      ".word  0, 0\n\t"
      ".globl dos_speaker_widths\n"
      "dos_speaker_widths:\n\t"
      ".space 256"
      :
      : [frame] "i"(kPlay + offsetof(SpeakerPlayback, frame)),
        [fraction] "i"(kPlay + offsetof(SpeakerPlayback, fraction)),
        [step_whole] "i"(kPlay + offsetof(SpeakerPlayback, step_whole)),
        [step_fraction] "i"(kPlay + offsetof(SpeakerPlayback, step_fraction)),
        [end] "i"(kPlay + offsetof(SpeakerPlayback, end)),
        [data] "i"(kPlay + offsetof(SpeakerPlayback, data)),
        [frame_bytes] "i"(kPlay + offsetof(SpeakerPlayback, frame_bytes)),
        [second] "i"(kPlay + offsetof(SpeakerPlayback, second)), [flip] "i"(kPlay + offsetof(SpeakerPlayback, flip)),
        [segment] "i"(kPlay + offsetof(SpeakerPlayback, segment)),
        [countdown] "i"(kCore + offsetof(CoreState, countdown)),
        [expired] "i"(kCore + offsetof(CoreState, countdown_expired)));
}

// The slots, in the code segment: their offsets there.
extern char dos_speaker_record[];
extern char dos_speaker_slow[];
extern char dos_speaker_widths[];
}

FarAddr dos_speaker_fast_path(FarAddr slow_path) {
  const uint16_t cs = dos_code_segment();
  const uint16_t record = uint16_t(dos_data_segment() + (uintptr_t(static_area(StaticArea::driver)) >> 4));
  far_write16(FarAddr{uint16_t(uintptr_t(dos_speaker_record)), cs}, record);
  far_write16(FarAddr{uint16_t(uintptr_t(dos_speaker_slow)), cs}, slow_path.off);
  far_write16(FarAddr{uint16_t(uintptr_t(dos_speaker_slow) + 2), cs}, slow_path.seg);
  far_write(FarAddr{uint16_t(uintptr_t(dos_speaker_widths)), cs}, drv::spk_width_table, 256);
  return FarAddr{uint16_t(uintptr_t(&dos_speaker_sample)), cs};
}
