#include "driver/digital/sample_convert.h"

namespace drv {

namespace {

// The decimating low-pass: a 23-tap half-band filter (an equiripple design
// with its edges at 0.2 and 0.3 of the source rate), in Q15. Its even taps
// but the centre are 0; the odd ones are symmetric about the centre, so a
// sample costs six products. What lies above 0.3 of the source rate, and
// would fold into the halved rate's band, is held 45 dB down; the band up to
// 0.2 of the source rate passes within 0.05 dB.
constexpr uint8_t HALF_BAND_REACH = 11;      // taps on each side of the centre
constexpr int32_t HALF_BAND_CENTRE = 16384;  // 0.5
constexpr int16_t HALF_BAND_TAPS[6] = {10322, -3161, 1592, -862, 446, -236};  // offsets 1, 3, 5 ... 11
constexpr uint8_t HALF_BAND_SHIFT = 15;

constexpr uint32_t NOISE_SEED = 0x6D2B79F5u;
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

int16_t clamped16(int32_t v) {
  if (v > 32767) return 32767;
  if (v < -32768) return -32768;
  return int16_t(v);
}

// The low-pass's output for the frame HALF_BAND_REACH frames behind the
// newest one.
int16_t half_band(const Converter& c) {
  const uint8_t centre = uint8_t(c.head - HALF_BAND_REACH);
  int32_t sum = HALF_BAND_CENTRE * c.history[centre & HISTORY_MASK];
  for (uint8_t i = 0; i < 6; ++i) {
    const uint8_t offset = uint8_t(2 * i + 1);
    const int32_t pair = int32_t(c.history[uint8_t(centre - offset) & HISTORY_MASK]) +
                         c.history[uint8_t(centre + offset) & HISTORY_MASK];
    sum += pair * HALF_BAND_TAPS[i];
  }
  return clamped16(sum >> HALF_BAND_SHIFT);
}

void push(Converter& c, int16_t level) {
  c.head = uint8_t((c.head + 1) & HISTORY_MASK);
  c.history[c.head] = level;
}

// The next value of the noise source (xorshift, a linear feedback shift
// register of 32 bits).
uint32_t next_noise(Converter& c) {
  uint32_t x = c.noise;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  c.noise = x;
  return x;
}

// The 16-bit level as an unsigned 8-bit sample: floor((level + u) / 256)
// for u even in 0..255, so the rounding errs neither way on the whole.
uint8_t rounded8(int16_t level, Converter& c) {
  const int32_t u = int32_t(next_noise(c) & 0xFF);
  const int32_t step = (int32_t(level) + u) >> 8;  // -128 to 128
  return step > 127 ? uint8_t(0xFF) : uint8_t(step + 0x80);
}

}  // namespace

void converter_reset(Converter& c) {
  for (uint8_t i = 0; i < DECIMATOR_HISTORY; ++i) c.history[i] = 0;
  c.head = 0;
  c.noise = NOISE_SEED;
}

void convert_samples(uint8_t* scratch, uint16_t count, const SampleFormat& f, Converter& c) {
  const uint16_t frame_bytes = uint16_t(f.sample_bytes * f.channels);
  const uint8_t* in = scratch;
  for (uint16_t i = 0; i < count; ++i) {
    int16_t level = frame_level(in, f);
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
