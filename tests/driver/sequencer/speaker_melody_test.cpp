// The speaker melody: the notes of one channel as square waves from timer
// channel 2 at the table's divisors, note offs that leave the tone, the
// notes it ignores, and what silences it; heard on the line output.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "driver/binding/driver_api.h"
#include "driver/sequencer/music_out.h"
#include "tests/support/listener.h"
#include "tests/support/sequencer_fixture.h"
#include "tests/support/sound_analysis.h"

namespace {

using test_support::bytes;
using test_support::mtrk;
using test_support::SequencerTest;
using test_support::smf;
using test_support::vlq;

constexpr uint8_t kModeSpeaker = 0x03;  // the player's speaker option
constexpr uint8_t kSpeakerData = 0x02;  // port 61h
constexpr uint8_t kTimer2Gate = 0x01;

TEST(SpeakerDivisors, EachIsTheTimerClockOverTheNearestWholeFrequency) {
  for (int n = 0; n < 9; ++n) EXPECT_EQ(drv::speaker_divisors[n], 0) << n;
  for (int n = 9; n < 128; ++n) {
    const long hz = std::lround(440.0 * std::pow(2.0, (n - 57) / 12.0));
    EXPECT_EQ(drv::speaker_divisors[n], 1193180 / hz) << n;
  }
  const std::pair<int, int> telling[] = {{9, 42613}, {45, 5423}, {57, 2711}, {60, 2281}, {127, 47}};
  for (auto [n, divisor] : telling) EXPECT_EQ(drv::speaker_divisors[n], divisor) << n;
}

// The driver with the speaker melody on channel 0; notes through fn 16 and 17.
class SpeakerMelody : public SequencerTest {
 protected:
  void SetUp() override {
    SequencerTest::SetUp();
    request(19, kModeSpeaker);
    request(22, 0);
  }
  void note_on(uint8_t channel, uint8_t note, uint8_t velocity = 100) {
    request(16, channel, uint16_t(note << 8 | velocity));
  }
  uint8_t port61() { return h.pc().system_port().value() & 0x03; }
  uint32_t timer2() { return h.pc().pit().divisor(2); }
};

TEST_F(SpeakerMelody, ANoteOnOfTheChannelProgramsTimer2AsASquareWaveAndSwitchesTheSpeakerOn) {
  EXPECT_EQ(port61(), 0);
  note_on(0, 69);
  EXPECT_EQ(timer2(), 2711u);
  EXPECT_EQ(h.pc().pit().mode(2), 3);
  EXPECT_EQ(port61(), kSpeakerData | kTimer2Gate);
  EXPECT_EQ(data().music_out.speaker_divisor, 2711);
  EXPECT_TRUE(take_writes().empty()) << "no FM voice takes the note";
}

// What a message does to a tone of MIDI note 69 on channel 0.
struct SpeakerCase {
  const char* name;
  uint8_t channel, note, velocity;
  bool note_off;  // fn 17 instead of fn 16
  uint32_t divisor_after;
};

TEST_F(SpeakerMelody, OnlyNoteOnsOfTheChannelInRangeChangeTheTone) {
  const SpeakerCase cases[] = {
      {"another channel's note", 1, 81, 100, false, 2711},
      {"a note off", 0, 69, 0, true, 2711},
      {"a note on with velocity 0", 0, 81, 0, false, 2711},
      {"MIDI note 20 (n = 8)", 0, 20, 100, false, 2711},
      {"MIDI note 12 (n = 0)", 0, 12, 100, false, 2711},
      {"MIDI note 11 (n wraps to 255)", 0, 11, 100, false, 2711},
      {"MIDI note 21 (n = 9), the lowest", 0, 21, 100, false, 42613},
      {"MIDI note 127 (n = 115)", 0, 127, 1, false, 95},
      {"the next note of the channel", 0, 81, 127, false, 1355},
  };
  for (const SpeakerCase& c : cases) {
    SCOPED_TRACE(c.name);
    note_on(0, 69);
    ASSERT_EQ(timer2(), 2711u);
    if (c.note_off)
      request(17, c.channel, uint16_t(c.note << 8));
    else
      note_on(c.channel, c.note, c.velocity);
    EXPECT_EQ(timer2(), c.divisor_after);
    EXPECT_EQ(port61(), kSpeakerData | kTimer2Gate) << "the tone still sounds";
  }
}

TEST_F(SpeakerMelody, Function22ChoosesTheChannel) {
  request(22, 9);
  note_on(0, 69);
  EXPECT_EQ(port61(), 0);
  note_on(9, 69);
  EXPECT_EQ(timer2(), 2711u);
}

// What silences the tone, and what leaves it.
struct SilenceCase {
  const char* name;
  uint8_t mode;
  bool by_stop;  // seq_stop, else controller 7Bh on channel 5 (fn 77)
  bool silenced;
};

TEST_F(SpeakerMelody, StopAndAllNotesOffSwitchTheSpeakerOffButLeaveTheGate) {
  const SilenceCase cases[] = {
      {"stop", kModeSpeaker, true, true},
      {"all notes off on any channel", kModeSpeaker, false, true},
      {"stop with external MIDI too", 0x12, true, false},
      {"all notes off with external MIDI too", 0x12, false, false},
  };
  for (const SilenceCase& c : cases) {
    SCOPED_TRACE(c.name);
    request(19, c.mode);
    note_on(0, 69);
    if (c.by_stop)
      stop();
    else
      request(77, 5, 0x7B00);
    EXPECT_EQ(port61(), c.silenced ? kTimer2Gate : kSpeakerData | kTimer2Gate);
    EXPECT_EQ(timer2(), 2711u);
  }
}

// --- As it sounds -------------------------------------------------------------

// The square waves as timer 2 makes them, without the speaker cone's filter.
pc::PcConfig with_sound() {
  pc::PcConfig c;
  c.sound = true;
  c.analog_filters = false;
  return c;
}

class SpeakerMelodySound : public SequencerTest {
 protected:
  SpeakerMelodySound() : SequencerTest(/*live_timer=*/true, with_sound()), ear(h.pc()) {}
  // The left side of what is heard from `from` to `to` seconds after `start`.
  std::vector<float> heard(pc::Ticks start, double from, double to) {
    h.run([&] { h.pc().run_until(start + pc::ticks_from_seconds(to)); });
    const auto frames = ear.render_to(h.pc().now());
    const auto left = test_support::channel_of(frames, 0);
    const size_t skip = size_t((from - heard_to_) * 48000);
    heard_to_ = to;
    return std::vector<float>(left.begin() + long(std::min(skip, left.size())), left.end());
  }
  test_support::Listener ear;
  double heard_to_ = 0;
};

TEST_F(SpeakerMelodySound, AFilesChannel0NotesPlayAsSquareWavesOtherChannelsAreSilentAndStopEndsIt) {
  // At 120 quarters a minute, 96 a quarter: MIDI note 69 on channel 0 with a
  // chord on channel 1, its note off after half a second, note 81 at one
  // second, and nothing more for a long while.
  const std::string track = bytes({0x00, 0x90, 69, 100, 0x00, 0x91, 60, 100, 0x00, 0x91, 64, 100}) + vlq(96) +
                            bytes({0x80, 69, 0}) + vlq(96) + bytes({0x90, 81, 100}) + vlq(5000) + bytes({0xFF, 0x2F, 0x00});
  request(19, kModeSpeaker);
  request(22, 0);
  ear.render_to(h.pc().now());
  const pc::Ticks start = h.pc().now();
  heard_to_ = 0;
  play_midi(place(smf(0, 96, {mtrk(track)})));
  const double f69 = 1193181.8 / 2711, f81 = 1193181.8 / 1355;

  heard(start, 0, 0.1);
  const auto first = heard(start, 0.1, 0.45);
  EXPECT_NEAR(test_support::strongest_frequency(first, 48000, 100, 2000), f69, 0.5);
  EXPECT_NEAR(f69, 440.1, 0.1);
  // Odd harmonics, as a square wave has them; nothing of channel 1's chord.
  const double fundamental = test_support::magnitude_at(first, 48000, f69);
  EXPECT_NEAR(test_support::magnitude_at(first, 48000, 3 * f69) / fundamental, 1.0 / 3, 0.05);
  EXPECT_LT(test_support::magnitude_at(first, 48000, 261.6), fundamental / 100);

  const auto after_note_off = heard(start, 0.55, 0.95);
  EXPECT_NEAR(test_support::magnitude_at(after_note_off, 48000, f69), fundamental, fundamental * 0.05)
      << "the note off leaves the tone";

  heard(start, 0.95, 1.05);
  const auto second = heard(start, 1.05, 1.45);
  EXPECT_NEAR(test_support::strongest_frequency(second, 48000, 100, 2000), f81, 1.0);

  stop();
  const pc::Ticks stopped = h.pc().now();
  heard_to_ = 0;
  heard(stopped, 0, 0.3);  // the coupling settles
  const auto silent = heard(stopped, 0.3, 0.6);
  EXPECT_LT(test_support::rms(silent), 1e-4);
}

}  // namespace
