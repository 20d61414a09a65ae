// Creative Music Format files as the sequencer reads them in place: the
// header (little-endian), the instrument block copied into the FM bank, the
// timer rate from the clock-tick field, and the one track of the music block.
#pragma once

#include "driver/core/machine.h"

constexpr uint16_t CMF_HEADER_BYTES = 38;  // up to and including the instrument count
constexpr uint16_t CMF_INSTRUMENT_RECORD_BYTES = 16;

// The timer's input clock as the CMF rate arithmetic counts it.
constexpr uint32_t CMF_TIMER_CLOCK = 1193180;
// Clock-tick rates below this give no 16-bit divisor; they run at the
// slowest rate the timer has.
constexpr uint16_t CMF_SLOWEST_CLOCK = 19;
constexpr uint16_t CMF_SLOWEST_DIVISOR = 0xFFFF;

namespace drv {

// The timer divisor for a CMF clock rate of `clock_ticks` a second.
uint16_t cmf_clock_divisor(uint16_t clock_ticks);

// Starts the CMF image at `image` (normalised), readable up to offset `end`
// of its segment. The header's offsets are 16 bits wide; the music block may
// run on past the first 64 KiB.
// False when the image is refused; the sequencer is then idle.
bool cmf_start(FarAddr image, uint32_t end);

}  // namespace drv
