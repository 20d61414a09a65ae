// The sequencer core through its requests: ticks stepped one at a time by
// function 47, the end of a sequence with and without the loop flag, the
// beat count, stop and resume, and the tempo arithmetic that sets the timer.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "tests/support/sequencer_fixture.h"

namespace {

using test_support::bytes;
using test_support::end_of_track;
using test_support::mtrk;
using test_support::OplWrite;
using test_support::OplWrites;
using test_support::SequencerTest;
using test_support::smf;
using test_support::tempo_event;
using test_support::vlq;
using Sounding = std::vector<std::pair<int, int>>;

constexpr uint32_t kSystemCount = 65536;

class Sequencer : public SequencerTest {};

TEST_F(Sequencer, EventsWithDeltaTimes0_10_0AreHandledAtTheFirstTickThenTogetherTenLater) {
  const std::string track =
      bytes({0x00, 0x90, 60, 64, 0x0A, 0x90, 62, 64, 0x00, 0x90, 64, 64}) + vlq(50) + bytes({0xFF, 0x2F, 0x00});
  play_midi(place(smf(0, 96, {mtrk(track)})));
  EXPECT_TRUE(playing());
  EXPECT_EQ(sounding(), Sounding{});
  tick();
  EXPECT_EQ(sounding(), (Sounding{{0, 60}}));
  for (int t = 2; t <= 10; ++t) {
    tick();
    EXPECT_EQ(sounding(), (Sounding{{0, 60}})) << "tick " << t;
  }
  tick();
  EXPECT_EQ(sounding(), (Sounding{{0, 60}, {0, 62}, {0, 64}}));
}

TEST_F(Sequencer, WithoutTheLoopFlagPlayingEndsInTheTickThatReadsTheLastEndAndAResumePlaysNothing) {
  set_loop(0);
  const std::string track = bytes({0x00, 0x90, 60, 64, 0x05, 0x80, 60, 0}) + end_of_track();
  play_midi(place(smf(0, 96, {mtrk(track)})));
  tick(5);
  EXPECT_TRUE(playing());
  tick();
  EXPECT_FALSE(playing());
  EXPECT_EQ(sounding(), Sounding{});
  tick(3);
  EXPECT_EQ(sounding(), Sounding{});  // nothing is stepped any more

  // Resumed after its end, the sequence finds every track ended: it reports
  // playing and plays nothing until stopped.
  resume();
  take_writes();
  tick(20);
  EXPECT_TRUE(playing());
  EXPECT_EQ(take_writes(), OplWrites{});
}

TEST_F(Sequencer, WithTheLoopFlagTheSequenceStartsOverFromTheNextTick) {
  EXPECT_EQ(data().core.loop_flag, 1);  // the driver loops unless told otherwise
  const std::string track = bytes({0x00, 0x90, 60, 64, 0x05, 0x80, 60, 0}) + end_of_track();
  play_midi(place(smf(0, 96, {mtrk(track)})));
  tick(6);
  EXPECT_TRUE(playing());
  EXPECT_EQ(sounding(), Sounding{});
  tick();
  EXPECT_EQ(sounding(), (Sounding{{0, 60}}));
  tick(5);
  EXPECT_EQ(sounding(), Sounding{});
  tick();
  EXPECT_EQ(sounding(), (Sounding{{0, 60}}));
}

// A restart resets the FM voices, some 14 ms of chip writes: a pass shorter
// than 20 ms of timer time (23,864 clocks: its ticks times the divisor) ends
// instead of starting again, however many ticks it has. At 96 ticks a
// quarter and the default tempo a tick is 6190 clocks: 4 ticks (24,760) are
// enough, 3 (18,570) are not; at 1376 ticks a quarter a tick is 430 clocks,
// and 55 ticks (23,650) are still too few, 56 (24,080) enough. Looped at
// such a rate without the limit, a song of a few ticks left the player no
// time to see Esc (a fuzzing finding: tests/fixtures/fuzz/).
TEST_F(Sequencer, APassShorterThanARestartTakesEndsEvenWithTheLoopFlag) {
  struct Case {
    uint16_t division;
    uint32_t delta;  // the pass is delta + 1 ticks: the end is read in the tick after the wait
    bool loops;
  };
    // At 1376 ticks a quarter the tempo asks for divisor 430, faster than the
  // fastest tick: the pass is measured at the tick in force, 597 clocks.
  for (const Case& c : {Case{96, 3, true}, Case{96, 2, false}, Case{800, 31, false}, Case{800, 32, true},
                        Case{1376, 38, false}, Case{1376, 39, true}}) {
    SCOPED_TRACE(testing::Message() << c.division << " ticks a quarter, a pass of " << c.delta + 1);
    const std::string track = bytes({0x00, 0x90, 60, 64}) + vlq(c.delta) + bytes({0x80, 60, 0}) + end_of_track();
    play_midi(place(smf(0, c.division, {mtrk(track)})));
    tick(int(c.delta) + 1);
    EXPECT_EQ(playing(), c.loops);
    tick();
    EXPECT_EQ(sounding(), c.loops ? (Sounding{{0, 60}}) : Sounding{});
  }
}

TEST_F(Sequencer, ARestartedFormatOneSequenceStepsNoTrackAgainInTheSameTick) {
  // Track 1 ends last, in the fourth tick; track 2, which comes after it in
  // the tick's loop and whose first event is due at once after the restart,
  // must wait for the next tick like track 0.
  const std::string t0 = bytes({0x00, 0x90, 60, 64, 0x01, 0x80, 60, 0}) + end_of_track();
  const std::string t1 = bytes({0x03, 0xFF, 0x2F, 0x00});
  const std::string t2 = bytes({0x00, 0x91, 70, 64, 0x01, 0x81, 70, 0}) + end_of_track();
  play_midi(place(smf(1, 96, {mtrk(t0), mtrk(t1), mtrk(t2)})));
  tick();
  EXPECT_EQ(sounding(), (Sounding{{0, 60}, {1, 70}}));
  tick(2);
  EXPECT_EQ(sounding(), Sounding{});
  tick();  // track 1 ends here: the restart
  EXPECT_EQ(sounding(), Sounding{});
  tick();
  EXPECT_EQ(sounding(), (Sounding{{0, 60}, {1, 70}}));
}

TEST_F(Sequencer, TheBeatCountIsTicksOverTicksPerQuarterAndRestartsWithTheLoop) {
  const std::string track = bytes({0x00, 0x90, 60, 64}) + vlq(100) + bytes({0xFF, 0x2F, 0x00});
  play_midi(place(smf(0, 4, {mtrk(track)})));
  EXPECT_EQ(beats(), 0);
  for (int t = 1; t <= 100; ++t) {
    tick();
    ASSERT_EQ(beats(), t / 4) << "tick " << t;
  }
  tick();  // the end, and the restart
  EXPECT_EQ(beats(), 0);
  tick(4);
  EXPECT_EQ(beats(), 1);
}

TEST_F(Sequencer, StopSilencesEveryVoiceAndResumeGoesOnFromTheEventItWaitedFor) {
  const std::string track = bytes({0x00, 0x90, 60, 64, 0x05, 0x90, 62, 64, 0x05, 0x80, 62, 0}) + end_of_track();
  play_midi(place(smf(0, 96, {mtrk(track)})));
  tick(2);
  EXPECT_TRUE(h.pc().opl().reg(0xB0) & 0x20);
  take_writes();
  stop();
  OplWrites expected;
  for (uint8_t v = 0; v < 9; ++v) expected.push_back({uint8_t(0xA0 + v), 0});
  for (uint8_t v = 0; v < 9; ++v) expected.push_back({uint8_t(0xB0 + v), 0});
  EXPECT_EQ(take_writes(), expected);
  EXPECT_FALSE(playing());

  tick(10);  // a stopped sequence does not move
  EXPECT_EQ(take_writes(), OplWrites{});
  resume();
  EXPECT_TRUE(playing());
  tick(3);
  EXPECT_EQ(sounding(), (Sounding{{0, 60}}));  // still marked, though silent
  tick();  // the sixth tick of the sequence
  EXPECT_EQ(sounding(), (Sounding{{0, 60}, {0, 62}}));
  EXPECT_FALSE(h.pc().opl().reg(0xB0) & 0x20) << "the note stopped stays silent";
  EXPECT_TRUE(h.pc().opl().reg(0xB1) & 0x20);
}

TEST_F(Sequencer, StopInRhythmModeLeavesTheDrumVoicesToThePercussionSwitchOff) {
  const std::string track = bytes({0x00, 0xB0, 0x67, 0x01, 0x00, 0x90, 60, 64}) + vlq(50) + bytes({0xFF, 0x2F, 0x00});
  play_midi(place(smf(0, 96, {mtrk(track)})));
  tick();
  const uint8_t shadow = data().fm.bd_shadow;
  ASSERT_EQ(shadow & 0xE0, 0xE0);
  take_writes();
  stop();
  OplWrites expected = {{0xBD, 0xC0}, {0x08, 0x00}};
  for (uint8_t v = 0; v < 6; ++v) expected.push_back({uint8_t(0xA0 + v), 0});
  for (uint8_t v = 0; v < 6; ++v) expected.push_back({uint8_t(0xB0 + v), 0});
  EXPECT_EQ(take_writes(), expected);
  EXPECT_EQ(data().fm.bd_shadow, shadow);
}

TEST_F(Sequencer, ResumeBeforeAnyStartPlaysNothingAndReportsPlaying) {
  resume();
  EXPECT_TRUE(playing());
  tick(20);
  EXPECT_EQ(take_writes(), OplWrites{});
  EXPECT_TRUE(playing());
  stop();
  EXPECT_FALSE(playing());
}

TEST_F(Sequencer, ATempoEventInTheSecondTrackSetsTheTimerForAllTracks) {
  const std::string t0 = bytes({0x00, 0x90, 60, 64, 0x0A, 0x80, 60, 0}) + end_of_track();
  const std::string t1 = bytes({0x05}) + tempo_event(250000) + end_of_track();
  play_midi(place(smf(1, 96, {mtrk(t0), mtrk(t1)})));
  tick(5);
  EXPECT_EQ(divisor(), 6190);  // the default tempo until the event
  EXPECT_EQ(pit_divisor(), 6190u);
  tick();
  EXPECT_EQ(divisor(), 3090);
  EXPECT_EQ(pit_divisor(), 3090u);
}

struct DefaultTempoCase {
  const char* name;
  uint16_t division;
  std::string before;  // a file played to its end first ("" for none)
  uint16_t divisor;    // 500,000 us a quarter at the division
};

TEST_F(Sequencer, AMidiFileWithoutATempoEventPlaysAt120BeatsAMinuteWhateverCameBefore) {
  set_loop(0);
  const std::string fast = smf(0, 96, {mtrk(bytes({0x00}) + tempo_event(250000) + end_of_track())});
  const std::string slow = smf(0, 48, {mtrk(bytes({0x00}) + tempo_event(1000000) + end_of_track())});
  const DefaultTempoCase cases[] = {
      {"96 ticks a quarter", 96, "", 6190},
      {"480 ticks a quarter", 480, "", 1230},
      {"after a fast file", 96, fast, 6190},
      {"after a slow file", 480, slow, 1230},
  };
  for (const DefaultTempoCase& c : cases) {
    if (!c.before.empty()) {
      play_midi(place(c.before));
      tick();
      ASSERT_NE(divisor(), c.divisor) << c.name << ": the earlier file's own tempo";
    }
    play_midi(place(smf(0, c.division, {mtrk(bytes({0x00, 0x90, 60, 64, 0x32, 0xFF, 0x2F, 0x00}))})));
    EXPECT_EQ(divisor(), c.divisor) << c.name;
    EXPECT_EQ(pit_divisor(), c.divisor) << c.name;
    tick(10);
    EXPECT_EQ(pit_divisor(), c.divisor) << c.name;
  }
}

TEST_F(Sequencer, ALoopedMidiFileStartsEachPassAtTheDefaultTempo) {
  // The tempo event comes three ticks into the file, so every pass runs its
  // first ticks at 120 beats a minute, not at the tempo the last pass left.
  const std::string track = bytes({0x00, 0x90, 60, 64, 0x03}) + tempo_event(250000) + bytes({0x05, 0xFF, 0x2F, 0x00});
  play_midi(place(smf(0, 96, {mtrk(track)})));
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(pit_divisor(), 6190u) << "pass " << pass;
    tick(4);
    EXPECT_EQ(pit_divisor(), 3090u) << "pass " << pass;
    tick(5);  // the end of the track: the loop starts the file again
    ASSERT_TRUE(playing());
  }
}

TEST_F(Sequencer, AfterTheTimerReleaseTempoEventsAndCmfStartsChangeTheDivisorReadButNotTheRate) {
  EXPECT_EQ(request(46).ax, 0xFFFF);
  EXPECT_EQ(pit_divisor(), kSystemCount);
  const std::string track = bytes({0x00}) + tempo_event(500000) + end_of_track();
  set_loop(0);
  play_midi(place(smf(0, 480, {mtrk(track)})));
  tick();
  EXPECT_EQ(divisor(), 1230);
  EXPECT_EQ(pit_divisor(), kSystemCount);

  test_support::CmfSpec cmf;
  cmf.clock_ticks = 96;
  cmf.music = end_of_track();
  play_cmf(place(test_support::cmf(cmf)));
  EXPECT_EQ(divisor(), 12428);
  EXPECT_EQ(pit_divisor(), kSystemCount);
}

TEST_F(Sequencer, TheStopAndTheEndLeaveTheTickRateInForce) {
  const std::string track = bytes({0x00}) + tempo_event(500000) + end_of_track();
  set_loop(0);
  play_midi(place(smf(0, 96, {mtrk(track)})));
  tick();
  EXPECT_FALSE(playing());
  stop();
  EXPECT_EQ(divisor(), 6190);
  EXPECT_EQ(pit_divisor(), 6190u);
}

struct TempoCase {
  const char* name;
  uint32_t tempo;
  uint16_t ticks_per_quarter;
  uint16_t divisor;
};

TEST_F(Sequencer, TempoArithmeticGivesTheDivisorAndHoldsItToUsableValues) {
  // Divisors below 597 (2,000 ticks a second) are the fastest tick's.
  const TempoCase cases[] = {
      {"500,000 us at 96 ticks", 500000, 96, 6190},
      {"500,000 us at 480 ticks", 500000, 480, 1230},
      {"120 bpm at 120 ticks", 500000, 120, 4950},
      {"500,000 us at 960 ticks", 500000, 960, 610},
      {"divisor 600, just slower than the fastest tick", 505, 1, 600},
      {"divisor 590, faster than the fastest tick", 500, 1, 597},
      {"500,000 us at 1920 ticks", 500000, 1920, 597},
      {"quotient 9, the fastest of the arithmetic", 9, 1, 597},
      {"quotient 8 would give 0", 8, 1, 597},
      {"tempo 0", 0, 96, 597},
      {"quotient 55,102, the slowest", 55102, 1, 65530},
      {"quotient 55,103 would overflow", 55103, 1, 65530},
      {"the largest tempo at 1 tick", 0xFFFFFF, 1, 65530},
      {"a quotient past 16 bits", 0x7FFFFF, 2, 65530},
      {"division 0 counts as 1", 500000, 0, 65530},
      {"division 0, short tempo", 1000, 0, 1180},
  };
  set_loop(0);
  for (const TempoCase& c : cases) {
    const std::string track = bytes({0x00}) + tempo_event(c.tempo) + end_of_track();
    play_midi(place(smf(0, c.ticks_per_quarter, {mtrk(track)})));
    tick();
    EXPECT_EQ(divisor(), c.divisor) << c.name;
    EXPECT_EQ(pit_divisor(), c.divisor) << c.name;
    if (c.divisor != 597) EXPECT_EQ(c.divisor % 10, 0) << c.name;
  }
}

// The live timer: the tick rate follows the divisor.
class LiveSequencer : public SequencerTest {
 protected:
  LiveSequencer() : SequencerTest(true) {}
};

TEST_F(LiveSequencer, WithoutATempoEventTwoQuartersLastASecond) {
  set_loop(0);
  for (const uint16_t division : {96, 480}) {
    const std::string track =
        bytes({0x00, 0x90, 60, 64}) + vlq(2u * division) + bytes({0x80, 60, 0}) + end_of_track();
    play_midi(place(smf(0, division, {mtrk(track)})));
    // 193 ticks of 6190 clocks (1.001 s), or 961 of 1230 (0.991 s).
    run([&] { h.seconds(0.95); });
    EXPECT_TRUE(playing()) << division;
    EXPECT_EQ(sounding(), (Sounding{{0, 60}})) << division;
    run([&] { h.seconds(0.1); });
    EXPECT_FALSE(playing()) << division;
    EXPECT_EQ(sounding(), Sounding{}) << division;
  }
}

TEST_F(LiveSequencer, ASequenceWithNothingToWaitForEndsEvenWithTheLoopFlag) {
  // Repeated, it would reset the voices at every interrupt and starve the
  // main line.
  play_midi(place(smf(1, 96, {mtrk(bytes({0x00, 0x90, 60, 64}) + end_of_track()), mtrk(end_of_track())})));
  run([&] { h.seconds(0.1); });
  EXPECT_FALSE(playing());
  EXPECT_EQ(sounding(), (Sounding{{0, 60}}));
  play_midi(place(smf(0, 96, {mtrk(end_of_track())})));
  run([&] { h.seconds(0.1); });
  EXPECT_FALSE(playing());
}

TEST_F(LiveSequencer, ATempoEventChangesTheTimerRateFromTheNextTick) {
  const std::string track = bytes({0x00}) + tempo_event(500000) + bytes({0x00, 0x90, 60, 64}) + vlq(10000) +
                            bytes({0xFF, 0x2F, 0x00});
  play_midi(place(smf(0, 96, {mtrk(track)})));
  run([&] { h.seconds(0.1); });
  const uint64_t before = test_support::TimerProbes::ticks;
  run([&] { h.seconds(10.0); });
  // 1,193,181.8 / 6190 = 192.76 interrupts a second.
  EXPECT_NEAR(double(test_support::TimerProbes::ticks - before), 1927.6, 1.5);
}

struct PassCase {
  const char* what;
  bool cmf;
  uint32_t off, rest;  // the note's length, then the ticks to the end of track
  int ticks;           // of a pass
  uint16_t divisor;
};

// A looped song lasts its ticks, pass after pass, however long its restart
// takes inside the tick (the voices' reset is some 7,800 port accesses, with
// interrupts disabled): a CMF restart steps its track in the tick that ends
// the pass, a MIDI restart from the next tick on, and the rate each start
// sets takes effect from the timer's next period.
TEST_F(LiveSequencer, EachPassOfALoopedSongLastsItsTicks) {
  const PassCase cases[] = {
      {"a CMF file at 96 clock ticks a second", true, 10, 168, 178, 12428},
      {"a MIDI file at the default tempo", false, 100, 829, 930, 6190},
  };
  set_loop(1);
  for (const PassCase& c : cases) {
    std::vector<double> key_ons;  // seconds
    h.pc().opl().set_write_log([&](uint8_t index, uint8_t value) {
      if (index >= 0xB0 && index <= 0xB8 && (value & 0x20)) key_ons.push_back(pc::seconds_from_ticks(h.pc().now()));
    });
    const std::string music = bytes({0x00, 0x90, 60, 100}) + vlq(c.off) + bytes({0x80, 60, 0x00}) + vlq(c.rest) +
                              bytes({0xFF, 0x2F, 0x00});
    if (c.cmf) {
      test_support::CmfSpec spec;
      spec.clock_ticks = 96;
      spec.music = music;
      play_cmf(place(test_support::cmf(spec)));
    } else {
      play_midi(place(smf(0, 96, {mtrk(music)})));
    }
    const double pass = c.ticks * c.divisor / 1193181.8;
    run([&] { h.seconds(4.5 * pass); });
    stop();
    h.pc().opl().set_write_log(nullptr);
    ASSERT_EQ(key_ons.size(), 5u) << c.what;
    // From the first restart on: the first pass began with a request.
    for (size_t i = 2; i < key_ons.size(); ++i)
      EXPECT_NEAR(key_ons[i] - key_ons[i - 1], pass, 2e-6) << c.what << ", pass " << i;
  }
}

}  // namespace
