// The line output mixed down for the host: the end of a run fades to silence,
// and what clips is counted.
#include "host/audio/mixdown.h"

#include <gtest/gtest.h>

#include <cmath>

#include "pc/audio/dac.h"

namespace {

using pc::Ticks;

// A DAC playing a 1 kHz square of amplitude `level` (on the line) up to `end`.
std::vector<int16_t> square(float level, Ticks end) {
  pc::Dac dac;
  pc::OutputStage stage;
  stage.add_source(&dac);
  host::Mixdown mixdown(stage, 48000);
  std::vector<int16_t> out;
  const Ticks half = pc::ticks_from_us(500);
  for (Ticks t = 0; t < end; t += half) {
    const float on_dac = level / pc::OutputStage::kCardLineGain;
    dac.set(t, (t / half) % 2 ? -on_dac : on_dac);
    mixdown.render(t, out);
  }
  mixdown.render(end, out);
  mixdown.finish(out);
  EXPECT_EQ(mixdown.clipped() != 0, level > 1.0f);
  return out;
}

TEST(Mixdown, TheEndOfARunFadesToSilenceWithinAFewMilliseconds) {
  const auto out = square(0.5f, pc::ticks_from_ms(300));
  ASSERT_GT(out.size(), 2u * 14000);
  EXPECT_LT(std::abs(out[out.size() - 2]), 328) << "the last sample is within 1% of zero";
  // Up to the fade the tone is at its full level.
  int peak_before = 0, peak_fade = 0;
  const size_t fade = 2 * 48000 * host::Mixdown::kFadeMs / 1000;
  for (size_t i = out.size() - fade - 4800; i < out.size() - fade - 480; ++i) peak_before = std::max(peak_before, std::abs(int(out[i])));
  for (size_t i = out.size() - 40; i < out.size(); ++i) peak_fade = std::max(peak_fade, std::abs(int(out[i])));
  EXPECT_GT(peak_before, 32767 * 0.45);
  EXPECT_LT(peak_fade, 32767 * 0.05);
}

TEST(Mixdown, SamplesBeyondFullScaleAreClippedAndCounted) {
  const auto out = square(1.5f, pc::ticks_from_ms(100));
  int16_t top = 0;
  for (int16_t s : out) top = std::max(top, s);
  EXPECT_EQ(top, 32767);
  square(0.7f, pc::ticks_from_ms(100));  // nothing clipped
}

}  // namespace
