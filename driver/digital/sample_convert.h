// Samples that are not plain 8-bit mono made into the ring's 8-bit unsigned
// mono ones: each frame's channels averaged at 16 bits, the rate halved
// behind a half-band low-pass when the source runs above what the DSP plays
// in its normal mode, and the 16-bit level rounded to 8 bits with a
// rectangular dither of one step (a level that is already a whole step
// stays as it is; between two steps the nearer is chosen the more often, so
// the sound keeps its fine detail as noise rather than distortion). Integer
// arithmetic throughout: 32-bit sums of 16-bit products.
#pragma once

#include "driver/core/machine.h"
#include "driver/digital/digital_state.h"

namespace drv {

// Readies `c` for a new stream: the low-pass's past as silence, the noise
// source at its start (so that a file renders the same each time).
void converter_reset(Converter& c);

// Makes `count` ring samples of the source samples at `scratch`, in place:
// `count` x frames_per_sample frames of `f`.
void convert_samples(uint8_t* scratch, uint16_t count, const SampleFormat& f, Converter& c);

}  // namespace drv
