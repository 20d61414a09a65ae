// The Sound Blaster Pro's mixer through its ports: start values, what each
// register keeps and reads back, registers it does not have, and the levels
// it hands the line output, at their instant; the plain card has no mixer.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

#include "pc/costs.h"
#include "pc/sound_blaster/pro_mixer.h"
#include "support/sound_blaster_card.h"

namespace {

using pc::ProMixer;
using pc::SoundBlaster;
using sb_test::Card;

uint8_t read_reg(Card& card, uint8_t index) {
  card.out(0x4, index);
  return card.in(0x5);
}
void write_reg(Card& card, uint8_t index, uint8_t value) {
  card.out(0x4, index);
  card.out(0x5, value);
}

double db(float gain) { return 20.0 * std::log10(double(gain)); }

struct RegisterCase {
  uint8_t index;
  uint8_t start;
  uint8_t written;
  uint8_t read_back;
};
void PrintTo(const RegisterCase& c, std::ostream* os) { *os << "register " << std::hex << int(c.index); }

class ProMixerRegister : public testing::TestWithParam<RegisterCase> {};

TEST_P(ProMixerRegister, StartsAtItsValueKeepsItsBitsAndResetsOnRegisterZero) {
  const RegisterCase& c = GetParam();
  Card card;
  EXPECT_EQ(read_reg(card, c.index), c.start) << "at power-on";
  write_reg(card, c.index, c.written);
  EXPECT_EQ(read_reg(card, c.index), c.read_back);
  EXPECT_EQ(card.pc.mixer().reg(c.index), c.read_back);
  write_reg(card, c.index, 0x00);
  EXPECT_EQ(read_reg(card, c.index), 0x11) << "the bits that read 1 stay";
  write_reg(card, c.index, c.written);
  write_reg(card, ProMixer::kReset, 0x5A);
  EXPECT_EQ(read_reg(card, c.index), c.start);
  card.out(0x4, c.index);
  EXPECT_EQ(card.in(0x4), c.index) << "the index reads back";
}

INSTANTIATE_TEST_SUITE_P(Registers, ProMixerRegister,
                         testing::Values(RegisterCase{0x04, 0x99, 0xE2, 0xF3}, RegisterCase{0x22, 0x99, 0x4C, 0x5D},
                                         RegisterCase{0x26, 0x99, 0x26, 0x37}, RegisterCase{0x28, 0x11, 0xFF, 0xFF},
                                         RegisterCase{0x2E, 0x11, 0x88, 0x99}, RegisterCase{0x0A, 0x11, 0xFF, 0x17},
                                         RegisterCase{0x0C, 0x11, 0xFF, 0x3F}, RegisterCase{0x0E, 0x11, 0xFF, 0x33}),
                         [](const testing::TestParamInfo<RegisterCase>& info) {
                           static const char* hex = "0123456789ABCDEF";
                           return std::string("Reg") + hex[info.param.index >> 4] + hex[info.param.index & 15] + "h";
                         });

TEST(ProMixer, RegistersTheChipDoesNotHaveReadFfhAndKeepNothing) {
  Card card;
  for (uint8_t index : {0x00, 0x01, 0x02, 0x06, 0x08, 0x24, 0x30, 0x3C, 0x80, 0xFF}) {
    write_reg(card, index, 0x00);
    EXPECT_EQ(read_reg(card, index), 0xFF) << std::hex << int(index);
  }
  EXPECT_EQ(read_reg(card, ProMixer::kMaster), 0x99) << "writing 00h to register 00h reset it";
}

// Each nibble's top three bits are a level: 0 dB at 7, 4 dB a step, the
// whole range of the mixer at 0.
TEST(ProMixer, TheLevelsReachTheLineOutputAsGains) {
  Card card;
  const pc::MixerLevels& now = card.pc.audio().levels();
  EXPECT_NEAR(db(now.master[0]), -12.0, 1e-4) << "level 4 at power-on";
  EXPECT_NEAR(db(now.voice[1]), -12.0, 1e-4);
  EXPECT_NEAR(db(now.fm[0]), -12.0, 1e-4);
  const double expected_db[16] = {-46, -46, -24, -24, -20, -20, -16, -16, -12, -12, -8, -8, -4, -4, 0, 0};
  for (int nibble = 0; nibble < 16; ++nibble) {
    SCOPED_TRACE(nibble);
    write_reg(card, ProMixer::kMaster, uint8_t(nibble << 4 | (15 - nibble)));
    write_reg(card, ProMixer::kVoice, uint8_t(nibble));
    write_reg(card, ProMixer::kFm, uint8_t(nibble << 4));
    EXPECT_NEAR(db(now.master[0]), expected_db[nibble], 1e-4);
    EXPECT_NEAR(db(now.master[1]), expected_db[15 - nibble], 1e-4);
    EXPECT_NEAR(db(now.voice[0]), -46.0, 1e-4);
    EXPECT_NEAR(db(now.voice[1]), expected_db[nibble], 1e-4);
    EXPECT_NEAR(db(now.fm[0]), expected_db[nibble], 1e-4);
    EXPECT_NEAR(db(now.fm[1]), -46.0, 1e-4);
  }
  // CD, line and microphone have no source: the levels stay.
  write_reg(card, ProMixer::kMaster, 0xFF);
  write_reg(card, ProMixer::kCd, 0x00);
  write_reg(card, ProMixer::kLine, 0x00);
  EXPECT_EQ(now.master[0], 1.0f);
}

// A level written while the DSP plays a 1 kHz square (by direct output)
// changes the line output at the instant of the write, and level 0 takes
// the voice down by the mixer's whole range.
TEST(ProMixer, ALevelTakesEffectAtTheInstantOfItsWrite) {
  Card card(SoundBlaster::pro, 0x220, 7, /*sound=*/true);
  card.reset();
  write_reg(card, ProMixer::kMaster, 0xFF);
  write_reg(card, ProMixer::kVoice, 0xFF);
  card.write(0xD1);
  pc::OutputStage& line = card.pc.audio();
  line.take(card.pc.now());  // the listener starts
  const pc::Ticks start = card.pc.now();
  pc::Ticks change = 0;
  for (int half = 0; half < 40; ++half) {
    card.pc.run_until(start + uint64_t(half) * pc::ticks_from_us(500));
    if (half == 20) {
      change = card.pc.now() + pc::cost::kPortAccess;  // the data write, after the index
      write_reg(card, ProMixer::kVoice, 0x0F);  // left at level 0, right stays at 7
    }
    card.send({0x10, uint8_t(half % 2 ? 0x00 : 0xFF)});
  }
  line.take(card.pc.now());
  const std::vector<float>& frames = line.stream(line.stream_count() - 1).frames;
  const size_t at = size_t(card.pc.dsp().dac().samples_by(change));
  const size_t ms = size_t(card.pc.dsp().dac().sample_rate() / 1000);
  auto swing = [&](size_t from, size_t to, int side) {
    float lo = 1, hi = -1;
    for (size_t i = from; i < to; ++i) {
      lo = std::min(lo, frames[2 * i + side]);
      hi = std::max(hi, frames[2 * i + side]);
    }
    return hi - lo;
  };
  ASSERT_LT(2 * (at + 9 * ms), frames.size());
  const float left_before = swing(at - 6 * ms, at, 0), left_after = swing(at + 3 * ms, at + 9 * ms, 0);
  EXPECT_GT(left_before, 1.4f);
  EXPECT_NEAR(db(left_after / left_before), -46.0, 0.5);
  EXPECT_NEAR(swing(at + 3 * ms, at + 9 * ms, 1), swing(at - 6 * ms, at, 1), 0.02f) << "the right side kept its level";
  // The step is at the write: the DSP holds 00h (-1) there, and the line
  // jumps by the level taken off it between the samples either side.
  const double held = pc::OutputStage::kCardLineGain * 128.0 / 128.0;
  EXPECT_NEAR(frames[2 * (at - 1)], frames[2 * (at - 3)], 0.01);
  EXPECT_NEAR(frames[2 * (at + 1)] - frames[2 * (at - 1)], held * (1 - ProMixer::gain(0)), 0.02);
}

TEST(ProMixer, ThePlainCardHasNoMixer) {
  Card card(SoundBlaster::sb);
  EXPECT_FALSE(card.pc.has_mixer());
  write_reg(card, ProMixer::kMaster, 0x00);
  EXPECT_EQ(read_reg(card, ProMixer::kMaster), 0xFF);
  EXPECT_EQ(card.in(0x4), 0xFF);
  EXPECT_EQ(card.pc.audio().levels().master[0], 1.0f);
  EXPECT_EQ(card.pc.audio().levels().voice[0], 1.0f);
}

}  // namespace
