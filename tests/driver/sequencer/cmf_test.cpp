// CMF playback through function 30: the magic and the result, the timer rate
// from the clock-tick field, the file's instruments in the bank, rhythm mode,
// and the loop that starts the file again with its own instruments and rate.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "driver/fm/instruments.h"
#include "tests/support/sequencer_fixture.h"

namespace {

using test_support::bytes;
using test_support::CmfInstrument;
using test_support::CmfSpec;
using test_support::end_of_track;
using test_support::instrument_load;
using test_support::InstrumentBytes;
using test_support::mtrk;
using test_support::OplWrite;
using test_support::OplWrites;
using test_support::SequencerTest;
using test_support::smf;
using test_support::test_instrument;
using test_support::vlq;
using Sounding = std::vector<std::pair<int, int>>;

class CmfFile : public SequencerTest {
 protected:
  FarAddr image(const CmfSpec& spec) { return place(test_support::cmf(spec)); }
  bool bank_entry_is(int entry, const uint8_t* regs) {
    return std::memcmp(&data().fm.fm_bank[entry], regs, 11) == 0;
  }
};

InstrumentBytes as_bytes(const CmfInstrument& in) { return InstrumentBytes(in.regs, in.regs + 11); }

bool contains(const OplWrites& all, const OplWrites& part) {
  for (size_t i = 0; i + part.size() <= all.size(); ++i)
    if (std::equal(part.begin(), part.end(), all.begin() + long(i))) return true;
  return false;
}

TEST_F(CmfFile, TheMagicDecidesAndTheResultSaysSo) {
  CmfSpec spec;
  spec.music = bytes({0x00, 0x90, 60, 64}) + end_of_track();
  EXPECT_EQ(play_cmf(image(spec)), 1);
  EXPECT_TRUE(playing());

  std::string not_cmf = test_support::cmf(spec);
  not_cmf[3] = 'X';
  EXPECT_EQ(play_cmf(place(not_cmf)), 0);
  EXPECT_FALSE(playing());
  EXPECT_EQ(play_cmf(place(not_cmf), 0x1234), 0x1234) << "a refusal answers with the word argument";
  tick();
  EXPECT_EQ(sounding(), Sounding{});
}

struct ClockCase {
  uint16_t clock_ticks;
  uint16_t divisor;
};

TEST_F(CmfFile, TheClockTickRateSetsTheTimerDivisor) {
  // 2,000 ticks a second at most: divisor 597 for any faster clock.
  const ClockCase cases[] = {
      {96, 12428}, {1000, 1193}, {19, 62798}, {18, 65535}, {1, 65535}, {0, 65535}, {120, 9943},
      {1990, 599}, {1998, 597}, {1999, 597}, {2000, 597}, {63222, 597}, {65535, 597},
  };
  for (const ClockCase& c : cases) {
    CmfSpec spec;
    spec.clock_ticks = c.clock_ticks;
    spec.music = end_of_track();
    ASSERT_EQ(play_cmf(image(spec)), 1);
    EXPECT_EQ(divisor(), c.divisor) << c.clock_ticks << " clock ticks";
    EXPECT_EQ(pit_divisor(), c.divisor) << c.clock_ticks << " clock ticks";
  }
}

TEST_F(CmfFile, SixteenInstrumentsReplaceEntries0To15AndAMidiFileAfterwardsUsesThem) {
  CmfSpec spec;
  for (int i = 0; i < 16; ++i) spec.instruments.push_back(test_instrument(uint8_t(i)));
  spec.music = end_of_track();
  set_loop(0);
  ASSERT_EQ(play_cmf(image(spec)), 1);
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(bank_entry_is(i, spec.instruments[i].regs)) << "entry " << i;
  for (int i = 16; i < 128; ++i)
    EXPECT_EQ(std::memcmp(&data().fm.fm_bank[i], &drv::fm_builtin_bank[i], 11), 0) << "entry " << i;

  tick();
  EXPECT_FALSE(playing());
  play_midi(place(smf(0, 96, {mtrk(bytes({0x00, 0xC0, 15, 0x00, 0x90, 60, 64}) + end_of_track())})));
  take_writes();
  tick();
  EXPECT_TRUE(contains(take_writes(), instrument_load(0, as_bytes(spec.instruments[15]))));
}

TEST_F(CmfFile, TheHeadersOffsetsFindTheBlocksWhereverTheyLie) {
  // The music block right after the header, the instruments after a gap.
  CmfSpec spec;
  spec.music = bytes({0x00, 0xC0, 1, 0x00, 0x90, 60, 64}) + end_of_track();
  std::string file = test_support::cmf(spec);  // no instruments: the music at 28h
  const CmfInstrument instruments[2] = {test_instrument(60), test_instrument(61)};
  file.resize(0x60, '\0');
  for (const CmfInstrument& in : instruments)
    file += std::string(reinterpret_cast<const char*>(in.regs), 11) + std::string(5, '\0');
  file[0x06] = 0x60;
  file[0x24] = 2;
  ASSERT_EQ(play_cmf(place(file)), 1);
  EXPECT_TRUE(bank_entry_is(0, instruments[0].regs));
  EXPECT_TRUE(bank_entry_is(1, instruments[1].regs));
  take_writes();
  tick();
  EXPECT_TRUE(contains(take_writes(), instrument_load(0, as_bytes(instruments[1]))));
  EXPECT_EQ(sounding(), (Sounding{{0, 60}}));
}

TEST_F(CmfFile, AProgramChangeSelectsTheFilesOwnInstrument) {
  CmfSpec spec;
  for (int i = 0; i < 8; ++i) spec.instruments.push_back(test_instrument(uint8_t(40 + i)));
  spec.music = bytes({0x00, 0xC0, 5, 0x00, 0x90, 60, 64}) + end_of_track();
  play_cmf(image(spec));
  take_writes();
  tick();
  const OplWrites writes = take_writes();
  EXPECT_TRUE(contains(writes, instrument_load(0, as_bytes(spec.instruments[5]))));
  EXPECT_EQ(data().fm.voices[0].program, 5);
}

TEST_F(CmfFile, InRhythmModeChannel11PlaysTheBassDrumAndChannel10KeysNothing) {
  CmfSpec spec;
  spec.music = bytes({0x00, 0xB0, 0x67, 0x01, 0x00, 0x9B, 36, 100, 0x00, 0x9A, 60, 100}) + vlq(10) +
               bytes({0xFF, 0x2F, 0x00});
  play_cmf(image(spec));
  take_writes();
  tick();
  const OplWrites writes = take_writes();
  EXPECT_TRUE(contains(writes, {{0xBD, 0xF0}}));  // percussion on, bass drum key
  for (const OplWrite& w : writes) {
    if (w.index >= 0xB0 && w.index <= 0xB8) {
      EXPECT_FALSE(w.value & 0x20) << "a melodic voice keyed on";
    }
  }
}

TEST_F(CmfFile, ARhythmFlagLeftByAnEarlierSequenceStartsInMelodicModeButKeysNoChannel10Voice) {
  CmfSpec drums;
  drums.music = bytes({0x00, 0xB0, 0x67, 0x01}) + end_of_track();
  set_loop(0);
  play_cmf(image(drums));
  tick();
  ASSERT_EQ(data().fm.rhythm_flag, 1);

  CmfSpec melodic;
  melodic.music = bytes({0x00, 0x9A, 60, 100, 0x00, 0x90, 64, 100}) + vlq(10) + bytes({0xFF, 0x2F, 0x00});
  play_cmf(image(melodic));
  EXPECT_EQ(data().fm.bd_shadow, 0xC0);
  EXPECT_EQ(h.pc().opl().reg(0xBD), 0xC0);
  tick();
  EXPECT_FALSE(h.pc().opl().reg(0xB0) & 0x20) << "channel 10 keys no melodic voice";
  EXPECT_TRUE(h.pc().opl().reg(0xB1) & 0x20) << "channel 0 plays";
}

TEST_F(CmfFile, ALoopingFileStartsAgainWithItsOwnInstrumentsAndRate) {
  CmfSpec spec;
  spec.instruments = {test_instrument(1), test_instrument(2)};
  spec.music = bytes({0x00, 0x90, 60, 64, 0x05, 0x80, 60, 0x00}) + end_of_track();
  ASSERT_EQ(play_cmf(image(spec)), 1);
  tick();
  // An SBI loaded over entry 0 while the file plays, and another rate.
  const FarAddr sbi = place(test_support::make_sbi(InstrumentBytes(11, 0x77)));
  request(15, 0, 0, sbi);
  ASSERT_FALSE(bank_entry_is(0, spec.instruments[0].regs));
  run([] { drv_data().core.tick_divisor = 5000; });

  tick(4);
  EXPECT_TRUE(playing());
  EXPECT_FALSE(bank_entry_is(0, spec.instruments[0].regs));
  tick();  // the end of the music block, and the restart
  EXPECT_TRUE(playing());
  EXPECT_TRUE(bank_entry_is(0, spec.instruments[0].regs));
  EXPECT_EQ(divisor(), 12428);
  // The restart steps the track once within the same tick.
  EXPECT_EQ(sounding(), (Sounding{{0, 60}}));
}

TEST_F(CmfFile, AMusicBlockWithNothingToWaitForPlaysOnceEvenWithTheLoopFlag) {
  CmfSpec spec;
  spec.instruments = {test_instrument(3)};
  spec.music = bytes({0x00, 0x90, 60, 64}) + end_of_track();
  ASSERT_EQ(play_cmf(image(spec)), 1);
  tick();
  EXPECT_FALSE(playing());
  EXPECT_EQ(sounding(), (Sounding{{0, 60}}));
}

TEST_F(CmfFile, AMusicBlockOfOneTickPlaysTwiceAndStopsRatherThanRestartEveryTick) {
  CmfSpec spec;
  spec.music = bytes({0x00, 0x90, 60, 64, 0x01, 0x80, 60, 0x00}) + end_of_track();
  ASSERT_EQ(play_cmf(image(spec)), 1);
  tick(2);  // the end, the restart and its step
  EXPECT_TRUE(playing());
  EXPECT_EQ(sounding(), (Sounding{{0, 60}}));
  tick();
  EXPECT_FALSE(playing());
}

TEST_F(CmfFile, AMusicBlockOfTwoTicksLoops) {
  CmfSpec spec;
  spec.music = bytes({0x00, 0x90, 60, 64, 0x02, 0x80, 60, 0x00}) + end_of_track();
  ASSERT_EQ(play_cmf(image(spec)), 1);
  for (int pass = 0; pass < 5; ++pass) {
    tick(2);
    EXPECT_TRUE(playing()) << pass;
  }
}

TEST_F(CmfFile, TheBeatCountUsesTheFilesTicksPerQuarter) {
  CmfSpec spec;
  spec.ticks_per_quarter = 24;
  spec.music = vlq(1000) + bytes({0xFF, 0x2F, 0x00});
  play_cmf(image(spec));
  tick(100);
  EXPECT_EQ(beats(), 4);
}

class LiveCmf : public SequencerTest {
 protected:
  LiveCmf() : SequencerTest(true) {}
};

struct LiveCase {
  uint16_t clock_ticks;
  uint32_t wait;       // delta units between the note's on and off
  uint16_t divisor;    // timer channel 0's
  double playing_at;   // seconds: still playing
  double ended_by;     // seconds: ended
};

TEST_F(LiveCmf, OneDeltaUnitIsOneInterruptAtTheFilesRateOrTheFastestTick) {
  const LiveCase cases[] = {
      // 192 ticks after the first at 96.008 a second: 2.0 s.
      {96, 192, 12428, 1.95, 2.05},
      // The rate of a damaged header in the wild would be divisor 18, some
      // 66,000 interrupts a second; 1,999 ticks after the first at 1,998.6 a
      // second: 1.0002 s.
      {63222, 1999, 597, 0.99, 1.01},
  };
  set_loop(0);
  for (const LiveCase& c : cases) {
    CmfSpec spec;
    spec.clock_ticks = c.clock_ticks;
    spec.music = bytes({0x00, 0x90, 60, 64}) + vlq(c.wait) + bytes({0x80, 60, 0x00}) + end_of_track();
    ASSERT_EQ(play_cmf(place(test_support::cmf(spec))), 1) << c.clock_ticks;
    // The first tick, one period of the file's rate after the start, steps
    // the note on.
    run([&] { h.next_tick(); });
    EXPECT_EQ(pit_divisor(), c.divisor) << c.clock_ticks;
    const uint64_t before = test_support::TimerProbes::ticks;
    run([&] { h.seconds(c.playing_at); });
    EXPECT_TRUE(playing()) << c.clock_ticks;
    run([&] { h.seconds(c.ended_by - c.playing_at); });
    EXPECT_FALSE(playing()) << c.clock_ticks;
    EXPECT_NEAR(double(test_support::TimerProbes::ticks - before), c.ended_by * 1193182.0 / c.divisor, 1.5)
        << c.clock_ticks;
  }
}

}  // namespace
