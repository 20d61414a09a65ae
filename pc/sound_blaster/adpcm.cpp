#include "pc/sound_blaster/adpcm.h"

namespace pc::adpcm {

namespace {

uint8_t apply(State& s, bool negative, unsigned magnitude, unsigned grow, unsigned top) {
  const unsigned half = s.step >> 1;
  const int delta = int(magnitude * s.step + half);
  int sample = negative ? int(s.sample) - delta : int(s.sample) + delta;
  if (sample < 0) sample = 0;
  if (sample > 0xFF) sample = 0xFF;
  s.sample = uint8_t(sample);
  if (magnitude == 0)
    s.step = uint8_t(half == 0 ? 1 : half);
  else if (magnitude >= grow)
    s.step = uint8_t(s.step * 2 > top ? top : s.step * 2);
  return s.sample;
}

}  // namespace

uint8_t decode_4bit(State& state, uint8_t code) { return apply(state, code & 0x8, code & 0x7, 5, 8); }
uint8_t decode_26bit(State& state, uint8_t code) { return apply(state, code & 0x4, code & 0x3, 3, 16); }
uint8_t decode_2bit(State& state, uint8_t code) { return apply(state, code & 0x2, code & 0x1, 1, 32); }

}  // namespace pc::adpcm
