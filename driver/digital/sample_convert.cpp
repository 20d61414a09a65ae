#include "driver/digital/sample_convert.h"

namespace drv {

namespace {

// The decimating low-pass: a 15-tap half-band filter (an equiripple design
// with its edges at 0.17 and 0.33 of the source rate), in Q15. Its even taps
// but the centre are 0 and the odd ones symmetric about the centre, so a
// sample costs four products. What lies above 0.33 of the source rate
// (14.6 kHz of a 44.1 kHz file), and would fold into the band below 0.17 of
// it (7.5 kHz, above the card's own output filter), is held 47 dB down; that
// band passes within 0.04 dB.
constexpr uint8_t HALF_BAND_REACH = 7;       // taps on each side of the centre
constexpr int32_t HALF_BAND_CENTRE = 16384;  // 0.5
constexpr uint8_t HALF_BAND_PAIRS = 4;
constexpr int16_t HALF_BAND_TAPS[HALF_BAND_PAIRS] = {10166, -2744, 1041, -342};  // offsets 1, 3, 5, 7
constexpr uint8_t HALF_BAND_SHIFT = 15;

constexpr uint8_t HISTORY_MASK = DECIMATOR_HISTORY - 1;

// A sample as a signed 16-bit level: 8-bit samples are unsigned, wider ones
// signed, their top two bytes.
int16_t level_of(const uint8_t* sample, uint8_t bytes) {
  if (bytes == 1) return int16_t((int16_t(sample[0]) - 0x80) * 256);
  return int16_t(uint16_t(sample[bytes - 1] << 8) | sample[bytes - 2]);
}

int16_t frame_level(const uint8_t* frame, const SampleFormat& f) {
  if (f.channels == 1) return level_of(frame, f.sample_bytes);
  int32_t sum = 0;
  for (uint8_t k = 0; k < f.channels; ++k) sum += level_of(frame + uint16_t(k * f.sample_bytes), f.sample_bytes);
  return int16_t(sum / f.channels);
}

// The low-pass's output for the frame HALF_BAND_REACH frames behind the
// newest one (a 16-bit level, a little beyond it at the extremes).
int32_t half_band(const Converter& c) {
  const uint8_t centre = uint8_t(c.head - HALF_BAND_REACH);
  int32_t sum = HALF_BAND_CENTRE * c.history[centre & HISTORY_MASK];
  for (uint8_t i = 0; i < HALF_BAND_PAIRS; ++i) {
    const uint8_t offset = uint8_t(2 * i + 1);
    const int32_t pair = int32_t(c.history[uint8_t(centre - offset) & HISTORY_MASK]) +
                         c.history[uint8_t(centre + offset) & HISTORY_MASK];
    sum += pair * HALF_BAND_TAPS[i];
  }
  return sum >> HALF_BAND_SHIFT;
}

void push(Converter& c, int16_t level) {
  c.head = uint8_t((c.head + 1) & HISTORY_MASK);
  c.history[c.head] = level;
}

// The next byte of the noise source: the top byte of a 32-bit linear
// congruential generator, even over 0..255.
uint8_t next_noise(Converter& c) {
  c.noise = c.noise * 1103515245u + 12345u;
  return uint8_t(c.noise >> 24);
}

// The 16-bit level as an unsigned 8-bit sample: floor((level + u) / 256)
// for u even in 0..255, so the rounding errs neither way on the whole.
uint8_t rounded8(int32_t level, Converter& c) {
  const int32_t step = (level + next_noise(c)) >> 8;
  if (step > 127) return 0xFF;
  if (step < -128) return 0x00;
  return uint8_t(step + 0x80);
}

}  // namespace

void converter_reset(Converter& c) {
  uint8_t* bytes = reinterpret_cast<uint8_t*>(&c);
  for (uint16_t i = 0; i < sizeof c; ++i) bytes[i] = 0;
}

void convert_samples(uint8_t* scratch, uint16_t count, const SampleFormat& f, Converter& c) {
  const uint16_t frame_bytes = uint16_t(f.sample_bytes * f.channels);
  const uint8_t* in = scratch;
  for (uint16_t i = 0; i < count; ++i) {
    int32_t level = frame_level(in, f);
    in += frame_bytes;
    if (f.frames_per_sample == 2) {
      push(c, level);
      push(c, frame_level(in, f));
      in += frame_bytes;
      level = half_band(c);
    }
    scratch[i] = rounded8(level, c);
  }
}

}  // namespace drv
