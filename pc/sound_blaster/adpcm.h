// The Sound Blaster DSP's three ADPCM decoders, as its firmware runs them.
// Each code moves an 8-bit unsigned sample by a step-scaled amount and
// adapts the step; the sign is the code's high bit (set: the sample goes
// down), the rest is a magnitude m:
//
//   delta = m * step + step / 2        (integer halving)
//   sample = clamp(sample -/+ delta, 00h, FFh)
//   m == 0:          step = max(1, step / 2)
//   m >= grow:       step = min(top, step * 2)
//
//   pack       code bits (sign, magnitude)   grow   top   codes per byte
//   4-bit      3, 2-0                          5      8    2 (bits 7-4, 3-0)
//   2.6-bit    2, 1-0                          3     16    3 (bits 7-5, 4-2, 1-0)
//   2-bit      1, 0                            1     32    4 (bits 7-6 ... 1-0)
//
// The 2.6-bit pack's third code has only two bits: bit 1 is its sign and
// bit 0 its magnitude (0 or 1). A reference byte sets the sample to itself
// and the step to 1. Which codes of a byte the DSP plays, and when, is the
// DSP's business (dsp.h).
//
// The firmware has one slip in the 2-bit decoder: a positive zero-magnitude
// code that would carry the sample past FFh loads a byte from an address
// where the constant FFh was meant; that case is taken as FFh here.
#pragma once

#include <cstdint>

namespace pc::adpcm {

struct State {
  uint8_t sample = 0x80;
  uint8_t step = 1;
};

// The state a reference byte sets.
constexpr State from_reference(uint8_t reference) { return State{reference, 1}; }

// Each applies one code to `state` and returns the new sample.
uint8_t decode_4bit(State& state, uint8_t code);   // code 0-15
uint8_t decode_26bit(State& state, uint8_t code);  // code 0-7
uint8_t decode_2bit(State& state, uint8_t code);   // code 0-3

}  // namespace pc::adpcm
