// The Sound Blaster DSP through its ports, in virtual time: reset and its
// answer, the busy bit, version and identification, the speaker, silence and
// its interrupt on every line, commands it does not know or does not take.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "support/sound_blaster_card.h"

namespace {

using pc::Dsp;
using pc::SoundBlaster;
using pc::Ticks;
using sb_test::Card;

TEST(Dsp, ResetAnswersAaAfterItsDelayAndTakesNothingMeanwhile) {
  Card card;
  card.out(0x6, 1);
  EXPECT_EQ(card.in(0xC), 0xFF) << "held in reset: busy";
  const Ticks release = card.pc.now();
  card.out(0x6, 0);
  card.out(0xC, 0xE1);  // lost: the DSP is still starting
  card.pc.run_until(release + Dsp::kResetDelay / 2);
  EXPECT_EQ(card.in(0xC), 0xFF);
  card.pc.run_until(release + Dsp::kResetDelay - 1);
  EXPECT_EQ(card.in(0xE), 0x7F);
  card.pc.run_until(release + Dsp::kResetDelay);
  EXPECT_EQ(card.in(0xE), 0xFF);
  EXPECT_EQ(card.in(0xC), 0x7F);
  EXPECT_EQ(card.in(0xA), 0xAA);
  EXPECT_EQ(card.in(0xE), 0x7F) << "one byte only";
  EXPECT_EQ(card.in(0xA), 0xAA) << "an empty buffer gives the last byte again";
  // Writing 0 alone is no reset.
  card.out(0x6, 0);
  card.pc.run_until(card.pc.now() + 2 * Dsp::kResetDelay);
  EXPECT_EQ(card.in(0xE), 0x7F);
}

TEST(Dsp, WriteStatusIsBusyForItsTimeAfterEachByte) {
  Card card;
  card.reset();
  const Ticks at = card.write(0xD3);
  card.pc.run_until(at + Dsp::kWriteBusy - 1);
  EXPECT_EQ(card.in(0xC), 0xFF);
  card.pc.run_until(at + Dsp::kWriteBusy);
  EXPECT_EQ(card.in(0xC), 0x7F);
  EXPECT_EQ(card.pc.dsp().early_writes(), 0u);
  card.out(0xC, 0xD3);
  card.out(0xC, 0xD3);  // 1 us later: too soon
  EXPECT_EQ(card.pc.dsp().early_writes(), 1u);
}

struct VersionCase {
  SoundBlaster kind;
  int major, minor;
};
void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.major << "." << c.minor; }

class DspVersion : public testing::TestWithParam<VersionCase> {};

TEST_P(DspVersion, EachCardAnswersItsVersionIdentificationAndSpeakerState) {
  const VersionCase& c = GetParam();
  Card card(c.kind);
  card.reset();
  card.write(0xE1);
  EXPECT_EQ(card.read(), c.major);
  EXPECT_EQ(card.read(), c.minor);
  EXPECT_EQ(card.read(), -1);
  card.send({0xE0, 0x5A});
  EXPECT_EQ(card.read(), 0xA5);
  card.write(0xD8);
  EXPECT_EQ(card.read(), 0x00) << "the speaker is off after reset";
  card.write(0xD1);
  card.write(0xD8);
  EXPECT_EQ(card.read(), 0xFF);
  card.reset();
  card.write(0xD8);
  EXPECT_EQ(card.read(), 0x00);
  EXPECT_EQ(card.pc.dsp().unknown_commands(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cards, DspVersion,
                         testing::Values(VersionCase{SoundBlaster::sb, 2, 1}, VersionCase{SoundBlaster::pro, 3, 2}),
                         [](const testing::TestParamInfo<VersionCase>& info) {
                           return info.param.kind == SoundBlaster::sb ? std::string("Sb") : std::string("Pro");
                         });

// 80h: length + 1 sample periods of silence, then the interrupt, which a
// read of base+Eh acknowledges.
TEST(Dsp, SilenceRaisesTheInterruptAfterItsLengthInSamplePeriods) {
  Card card;
  card.reset();
  card.send({0x40, 0xA5});  // 91 us
  const Ticks start = card.send({0x80, 99, 0});
  const Ticks end = sb_test::tick_at(start, 0xA5, 100);
  EXPECT_EQ(card.pc.dsp().job(), Dsp::Job::silence);
  card.pc.run_until(end - 1);
  EXPECT_FALSE(card.pc.dsp().interrupt_raised());
  EXPECT_EQ(card.pc.pic().requests(0) & 0x80, 0);
  card.pc.run_until(end);
  EXPECT_TRUE(card.pc.dsp().interrupt_raised());
  EXPECT_EQ(card.pc.pic().requests(0) & 0x80, 0x80) << "IRQ 7 requested (masked since power-on)";
  EXPECT_EQ(card.pc.dsp().job(), Dsp::Job::idle);
  card.pc.run_until(end + pc::ticks_from_ms(50));
  EXPECT_EQ(card.pc.dsp().interrupts(), 1u);
  EXPECT_TRUE(card.pc.dsp().interrupt_raised()) << "held until acknowledged";
  card.in(0xE);
  EXPECT_FALSE(card.pc.dsp().interrupt_raised());

  // A second one, at the start-up time constant after a reset (9Ch: 100 us).
  card.reset();
  EXPECT_EQ(card.pc.dsp().time_constant(), 0x9C);
  const Ticks one = card.send({0x80, 0, 0});
  card.pc.run_until(sb_test::tick_at(one, 0x9C, 1) - 1);
  EXPECT_FALSE(card.pc.dsp().interrupt_raised());
  card.pc.run_until(sb_test::tick_at(one, 0x9C, 1));
  EXPECT_TRUE(card.pc.dsp().interrupt_raised());
  EXPECT_EQ(card.pc.dsp().interrupts(), 2u);
}

// The interrupt on each line reaches the handler a program hooks for it:
// IRQ 2 arrives as the slave's IRQ 9, which the BIOS hands on to int 0Ah.
struct LineCase {
  int irq;
  uint8_t vector;
};
void PrintTo(const LineCase& c, std::ostream* os) { *os << "IRQ " << c.irq; }

class DspLine : public testing::TestWithParam<LineCase> {};

TEST_P(DspLine, TheInterruptReachesTheLinesVectorAtTheEndOfTheSilence) {
  const LineCase& c = GetParam();
  Card card(SoundBlaster::pro, 0x240, c.irq);
  int calls = 0;
  Ticks called_at = 0;
  card.pc.memory().set_vector(c.vector, card.pc.cpu().add_routine("test DSP handler", [&](pc::Regs&) {
    ++calls;
    called_at = card.pc.now();
    card.in(0xE);
    // For IRQ 2 the BIOS has ended the slave's interrupt; the master's is ours.
    if (c.irq >= 8) card.pc.out(0xA0, 0x20);
    card.pc.out(0x20, 0x20);
  }));
  // Open the line as a driver does.
  if (c.irq < 8) card.pc.out(0x21, uint8_t(card.pc.in(0x21) & ~(1 << c.irq)));
  if (c.irq >= 8) card.pc.out(0xA1, uint8_t(card.pc.in(0xA1) & ~(1 << (c.irq - 8))));
  card.reset();
  card.send({0x40, 0xD2});  // 44 us
  const Ticks start = card.send({0x80, 9, 0});
  card.pc.run_until(start + pc::ticks_from_ms(5));
  EXPECT_EQ(calls, 1);
  const Ticks end = sb_test::tick_at(start, 0xD2, 10);
  EXPECT_GE(called_at, end);
  EXPECT_LT(called_at, end + pc::ticks_from_us(50));
  EXPECT_FALSE(card.pc.dsp().interrupt_raised());
  EXPECT_EQ(card.pc.pic().in_service(0), 0);
  EXPECT_EQ(card.pc.pic().in_service(1), 0);
}

INSTANTIATE_TEST_SUITE_P(Lines, DspLine,
                         testing::Values(LineCase{2, 0x0A}, LineCase{3, 0x0B}, LineCase{5, 0x0D}, LineCase{7, 0x0F},
                                         LineCase{10, 0x72}),
                         [](const testing::TestParamInfo<LineCase>& info) {
                           return "Irq" + std::to_string(info.param.irq);
                         });

TEST(Dsp, CommandsItDoesNotKnowAreRecordedAndThoseItDoesNotTakeDuringATransferAreDropped) {
  Card card;
  card.reset();
  pc::Dsp& dsp = card.pc.dsp();
  for (uint8_t unknown : {0x05, 0x91, 0xF2}) card.write(unknown);
  EXPECT_EQ(dsp.unknown_commands(), 3u);
  EXPECT_EQ(dsp.last_unknown_command(), 0xF2);
  card.write(0xE1);
  EXPECT_EQ(card.read(), 3);
  EXPECT_EQ(card.read(), 2);

  // During a silence the DSP does not take 40h: its argument comes as a
  // command of its own (here an unknown one).
  card.send({0x80, 0xFF, 0x0F});
  card.send({0x40, 0x83});
  EXPECT_EQ(dsp.ignored_commands(), 1u);
  EXPECT_EQ(dsp.unknown_commands(), 4u);
  EXPECT_EQ(dsp.last_unknown_command(), 0x83);
  EXPECT_EQ(dsp.time_constant(), 0x9C);
  card.write(0xE1);  // not taken either
  EXPECT_EQ(card.read(), -1);
  // Halted, the DSP takes them again.
  card.write(0xD0);
  card.send({0x40, 0x83});
  EXPECT_EQ(dsp.time_constant(), 0x83);
  EXPECT_EQ(dsp.ignored_commands(), 2u);
}

// Without a DSP at the base port, its ports float.
struct NoDspCase {
  const char* name;
  SoundBlaster kind;
  uint16_t card_base;
  bool opl2;
};
void PrintTo(const NoDspCase& c, std::ostream* os) { *os << c.name; }

class NoDsp : public testing::TestWithParam<NoDspCase> {};

TEST_P(NoDsp, ThePortsAt220hReadFfhAndIgnoreWrites) {
  const NoDspCase& c = GetParam();
  pc::PcConfig config = sb_test::card_config(c.kind, c.card_base, 5);
  config.opl2 = c.opl2;
  pc::Pc pc(config);
  pc.out(0x226, 1);
  pc.out(0x226, 0);
  pc.run_until(pc.now() + pc::ticks_from_ms(1));
  for (uint16_t port = 0x220; port <= 0x22F; ++port) EXPECT_EQ(pc.in(port), 0xFF) << std::hex << port;
  EXPECT_EQ(pc.has_dsp(), c.kind != SoundBlaster::none);
}

INSTANTIATE_TEST_SUITE_P(Cards, NoDsp,
                         testing::Values(NoDspCase{"Adlib", SoundBlaster::none, 0x220, true},
                                         NoDspCase{"Nothing", SoundBlaster::none, 0x220, false},
                                         NoDspCase{"CardAt240h", SoundBlaster::sb, 0x240, true}),
                         [](const testing::TestParamInfo<NoDspCase>& info) { return std::string(info.param.name); });

}  // namespace
