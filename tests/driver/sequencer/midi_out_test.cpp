// The MIDI output: function 56 against interfaces that answer, answer late,
// answer wrong or are not there; music messages sent byte by byte with full
// status bytes, all-notes-off on sixteen channels, the write hook on every
// byte; and a sequence played to the MPU-401 as it sounds through the
// General MIDI synthesiser.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <vector>

#include "driver/binding/driver_api.h"
#include "driver/sequencer/music_out.h"
#include "pc/mpu401.h"
#include "tests/support/gm_sound.h"
#include "tests/support/listener.h"
#include "tests/support/sequencer_fixture.h"
#include "tests/support/sound_analysis.h"

namespace {

using test_support::bytes;
using test_support::DriverHarness;
using test_support::end_of_track;
using test_support::mtrk;
using test_support::SequencerTest;
using test_support::smf;
using test_support::tempo_event;
using test_support::vlq;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kModeMidiOut = 0x10;

pc::PcConfig without_mpu() {
  pc::PcConfig c;
  c.mpu401 = false;
  return c;
}

// An interface of the test's own at 330h/331h: a fixed status byte and the
// bytes it answers, one per read of the data port.
struct ScriptedInterface {
  uint8_t status = 0x3F;
  std::deque<uint8_t> answers;
  void plug_into(pc::Pc& m) {
    m.io().claim(
        0x330, 0x331,
        [this](uint16_t port) {
          if (port == 0x331) return status;
          const uint8_t b = answers.empty() ? 0xFE : answers.front();
          if (!answers.empty()) answers.pop_front();
          return b;
        },
        [](uint16_t, uint8_t) {});
  }
};

struct ResetCase {
  const char* name;
  pc::PcConfig config;
  std::function<void(DriverHarness&)> arrange;
  uint16_t result;
  Bytes commands;  // written to 331h by the request
};

TEST(MpuReset, ResetsTheInterfaceAndPutsItInUartModeOrSaysItCannot) {
  ScriptedInterface wrong_answers, busy, silent, busy_after_reset;
  wrong_answers.answers = {0xF8, 0xF8, 0xF8};
  busy.status = 0x7F;    // DRR set: never ready
  silent.status = 0xBF;  // ready, and nothing ever to read
  const ResetCase cases[] = {
      {"no interface: the status reads FFh", without_mpu(), {}, 0xFFFF, {}},
      {"a fresh MPU-401", pc::PcConfig(), {}, 0, {0xFF, 0x3F}},
      {"an MPU-401 with a version byte left unread acknowledges at the second attempt", pc::PcConfig(),
       [](DriverHarness& h) {
         h.pc().out(0x331, 0xAC);
         h.pc().advance(pc::Mpu401::kCommandTime);
         EXPECT_EQ(h.pc().in(0x330), 0xFE);
       },
       0, {0xFF, 0xFF, 0x3F}},
      {"an MPU-401 reset before, its UART-mode acknowledge unread", pc::PcConfig(),
       [](DriverHarness& h) { h.run([] { DriverHarness::request(56); }); }, 0, {0xFF, 0x3F}},
      {"an MPU-401 left in UART mode by a program that read the acknowledge: none comes", pc::PcConfig(),
       [](DriverHarness& h) { test_support::mpu_uart_mode(h.pc()); }, 0xFFFF, {0xFF}},
      {"an interface that answers F8h three times", without_mpu(),
       [&](DriverHarness& h) { wrong_answers.plug_into(h.pc()); }, 0xFFFF, {0xFF, 0xFF, 0xFF}},
      {"an interface that is always busy", without_mpu(), [&](DriverHarness& h) { busy.plug_into(h.pc()); }, 0xFFFF,
       {}},
      {"an interface that never answers", without_mpu(), [&](DriverHarness& h) { silent.plug_into(h.pc()); },
       0xFFFF, {0xFF}},
  };
  for (const ResetCase& c : cases) {
    SCOPED_TRACE(c.name);
    DriverHarness h(c.config);
    h.run([] { drv_install(); });
    if (c.arrange) c.arrange(h);
    Bytes commands;
    h.pc().io().watch([&](const pc::PortAccess& a) {
      if (a.write && a.port == 0x331) commands.push_back(a.value);
    });
    uint16_t result = 0x1234;
    h.run([&] { result = DriverHarness::request(56).ax; });
    h.pc().io().watch(nullptr);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(commands, c.commands);
    if (c.result == 0 && h.pc().has_mpu()) EXPECT_TRUE(h.pc().mpu().uart_mode());
    h.run([] { drv_remove(); });
  }
}

TEST(MpuReset, WithoutAnInterfaceItGivesUpAfter65535StatusReads) {
  DriverHarness h(without_mpu());
  h.run([] { drv_install(); });
  uint64_t status_reads = 0, other = 0;
  h.pc().io().watch([&](const pc::PortAccess& a) { (a.port == 0x331 && !a.write ? status_reads : other)++; });
  const pc::Ticks start = h.pc().now();
  uint16_t result = 0;
  h.run([&] { result = DriverHarness::request(56).ax; });
  const double took = pc::seconds_from_ticks(h.pc().now() - start);
  h.pc().io().watch(nullptr);
  EXPECT_EQ(result, 0xFFFF);
  EXPECT_EQ(status_reads, 65535u);
  EXPECT_NEAR(took, 0.0655, 0.003) << "a microsecond a read on the ISA bus";
  h.run([] { drv_remove(); });
}

// What reaches the MPU-401's MIDI OUT.
struct Cable : pc::MidiListener {
  Bytes got;
  void midi_byte(pc::Ticks, uint8_t byte) override { got.push_back(byte); }
};

Bytes all_notes_off_bytes() {
  Bytes b;
  for (int c = 0; c < 16; ++c) b.insert(b.end(), {uint8_t(0xB0 + c), 0x7B, 0x00});
  return b;
}

// The driver with the MPU-401 reset into UART mode and a cable on its output.
class MidiOut : public SequencerTest {
 protected:
  void SetUp() override {
    SequencerTest::SetUp();
    h.pc().mpu().add_listener(&cable);
    EXPECT_EQ(request(56).ax, 0);
    set_mode(kModeMidiOut);
    take_writes();
  }
  void TearDown() override {
    h.pc().mpu().remove_listener(&cable);
    SequencerTest::TearDown();
  }
  void set_mode(uint8_t mode) { request(19, mode); }
  // What went out since the last call, the last byte's serial time waited.
  Bytes sent() {
    h.run([this] { h.seconds(0.001); });
    Bytes b;
    b.swap(cable.got);
    return b;
  }
  Cable cable;
};

TEST_F(MidiOut, ASequenceGoesOutWithFullStatusBytesAndItsNotesUnchanged) {
  const std::string track = bytes({0x00, 0xC0, 0x05,              // program change
                                   0x00, 0x90, 0x3C, 0x40,        // note on
                                   0x00, 0x3E, 0x40,              // note on in running status
                                   0x05, 0xD0, 0x30,              // channel pressure
                                   0x00, 0x31,                    // ...in running status
                                   0x05, 0xE1, 0x00, 0x50,        // pitch bend
                                   0x00, 0xB2, 0x07, 0x64,        // controller
                                   0x00, 0xA0, 0x3C, 0x20,        // key pressure
                                   0x00, 0xFF, 0x01, 0x02, 'h', 'i',  // a text event: not sent
                                   0x05, 0x80, 0x3C, 0x00, 0x00, 0x3E, 0x00}) +
                            end_of_track();
  set_loop(0);
  play_midi(place(smf(0, 96, {mtrk(track)})));
  take_writes();  // the start's own: the FM voices reset
  tick(20);
  EXPECT_EQ(sent(), (Bytes{0xC0, 0x05, 0x90, 0x3C, 0x40, 0x90, 0x3E, 0x40, 0xD0, 0x30, 0xD0, 0x31, 0xE1, 0x00, 0x50,
                           0xB2, 0x07, 0x64, 0xA0, 0x3C, 0x20, 0x80, 0x3C, 0x00, 0x80, 0x3E, 0x00}));
  EXPECT_TRUE(take_writes().empty()) << "the FM chip hears no music";
  EXPECT_EQ(h.pc().mpu().early_writes(), 0u);
}

TEST_F(MidiOut, StopSendsAllNotesOffOnEveryChannelAndStillKeysTheFmVoicesOff) {
  const std::string track = bytes({0x00, 0x90, 0x3C, 0x40}) + vlq(1000) + bytes({0xFF, 0x2F, 0x00});
  play_midi(place(smf(0, 96, {mtrk(track)})));
  take_writes();
  tick(2);
  EXPECT_EQ(sent(), (Bytes{0x90, 0x3C, 0x40}));
  stop();
  EXPECT_EQ(sent(), all_notes_off_bytes());
  EXPECT_EQ(take_writes().size(), 18u) << "A0h-A8h and B0h-B8h";
  EXPECT_FALSE(playing());
}

TEST_F(MidiOut, TheNoteRequestsGoOutAndTheProgramRequestNever) {
  request(16, 0x13, 0x4564);  // channel 3 (the low four bits), note 45h, velocity 64h
  request(17, 0x03, 0x4500);
  request(77, 0x02, 0x0750);
  request(18, 0x01, 0x0022);
  EXPECT_EQ(sent(), (Bytes{0x93, 0x45, 0x64, 0x83, 0x45, 0x00, 0xB2, 0x07, 0x50}));
  EXPECT_EQ(data().fm.channels[1].program, 0x22) << "it changes the FM channel's program only";
}

// Where the messages and the all-notes-off go by mode_flags.
struct RoutingCase {
  const char* name;
  uint8_t mode;
  Bytes after_note_on;     // what a note on (fn 16, channel 0, note 60) sends
  Bytes after_all_off;     // what controller 7Bh on channel 0 (fn 77) sends
  Bytes after_stop;        // what seq_stop sends
};

TEST_F(MidiOut, MessagesAndAllNotesOffGoWhereTheModeSays) {
  const Bytes note = {0x90, 60, 100}, all_off_message = {0xB0, 0x7B, 0x00};
  const RoutingCase cases[] = {
      {"external MIDI only", 0x10, note, all_off_message, all_notes_off_bytes()},
      {"no output bit at all", 0x00, note, all_off_message, {}},
      {"bit 3 alone, no effect", 0x08, note, all_off_message, {}},
      {"FM and external MIDI", 0x14, {}, all_notes_off_bytes(), all_notes_off_bytes()},
      {"FM alone", 0x0C, {}, {}, {}},
      {"speaker and external MIDI", 0x12, {}, all_notes_off_bytes(), all_notes_off_bytes()},
  };
  for (const RoutingCase& c : cases) {
    SCOPED_TRACE(c.name);
    set_mode(c.mode);
    sent();
    request(16, 0, 0x3C64);
    EXPECT_EQ(sent(), c.after_note_on);
    request(77, 0, 0x7B00);
    EXPECT_EQ(sent(), c.after_all_off);
    stop();
    EXPECT_EQ(sent(), c.after_stop);
  }
}

std::vector<uint16_t> g_hook_ax;
void hook(Regs& r) { g_hook_ax.push_back(r.ax); }

TEST_F(MidiOut, TheWriteHookIsCalledForEveryByteWithTheByteInAl) {
  g_hook_ax.clear();
  const FarAddr at = routine_address(&hook);
  request(70, 0, at.off, FarAddr{0, at.seg});
  request(16, 5, 0x3C7F);
  request(70, 0, 0, FarAddr{0, 0});
  EXPECT_EQ(sent(), (Bytes{0x95, 0x3C, 0x7F}));
  ASSERT_EQ(g_hook_ax.size(), 3u);
  EXPECT_EQ(g_hook_ax[0] & 0xFF, 0x95);
  EXPECT_EQ(g_hook_ax[1] & 0xFF, 0x3C);
  EXPECT_EQ(g_hook_ax[2] & 0xFF, 0x7F);
}

TEST(MidiOutWithoutInterface, EveryByteCosts65535StatusReadsAndIsLost) {
  DriverHarness h(without_mpu());
  h.run([] {
    drv_install();
    DriverHarness::request(19, kModeMidiOut);
  });
  const pc::Ticks start = h.pc().now();
  uint64_t data_writes = 0;
  h.pc().io().watch([&](const pc::PortAccess& a) { data_writes += a.write && a.port == 0x330; });
  h.run([] { DriverHarness::request(16, 0, 0x3C64); });
  h.pc().io().watch(nullptr);
  EXPECT_EQ(data_writes, 0u);
  EXPECT_NEAR(pc::seconds_from_ticks(h.pc().now() - start), 3 * 0.0655, 0.01);
  h.run([] { drv_remove(); });
}

// --- As it sounds -------------------------------------------------------------

class MidiOutSound : public SequencerTest {
 protected:
  MidiOutSound() : SequencerTest(/*live_timer=*/true, test_support::with_gm_synth()) {}
  void SetUp() override {
    if (auto why = test_support::soundfont_missing(); !why.empty()) GTEST_SKIP() << why;
    SequencerTest::SetUp();
  }
};

// Where a note starts in `s` after `from` seconds: the first half
// millisecond whose level exceeds `threshold`, in seconds of the rendered
// sound (-1 if none does).
double onset_after(const std::vector<float>& s, double from, double threshold = 0.005) {
  constexpr size_t kWindow = 24;
  for (size_t i = size_t(std::max(0.0, from) * 48000); i + kWindow <= s.size(); i += kWindow)
    if (test_support::rms(std::vector<float>(s.begin() + long(i), s.begin() + long(i + kWindow))) > threshold)
      return double(i) / 48000;
  return -1;
}

TEST_F(MidiOutSound, AMidiFileSequencedToTheMpu401SoundsAtItsTempoAndPitches) {
  // Four notes of a square lead (one sample for all, a sharp attack) a
  // quarter apart at 100 quarters a minute, each held for three quarters of
  // its beat.
  const int notes[] = {60, 64, 67, 72};
  std::string track = bytes({0x00}) + tempo_event(600000) + bytes({0x00, 0xC0, 80});
  for (size_t i = 0; i < 4; ++i)
    track += vlq(i == 0 ? 0 : 24) + bytes({0x90, notes[i], 110}) + vlq(72) + bytes({0x80, notes[i], 0x00});
  track += vlq(96) + bytes({0xFF, 0x2F, 0x00});
  test_support::Listener ear(h.pc());
  ear.render_to(h.pc().now());
  EXPECT_EQ(request(56).ax, 0);
  request(19, kModeMidiOut);
  set_loop(0);
  const pc::Ticks start = h.pc().now();
  play_midi(place(smf(0, 96, {mtrk(track)})));
  std::vector<int16_t> frames = ear.render_to(start);
  frames.clear();
  h.run([this] { h.seconds(3.3); });
  frames = ear.render_to(h.pc().now());
  EXPECT_FALSE(playing());
  const auto left = test_support::channel_of(frames, 0);

  // The driver's tick for this tempo: divisor 7430, so a quarter is 96 of them.
  EXPECT_EQ(divisor(), 7430);
  const double quarter = 96 * 7430 / 1193181.8;
  const double first = onset_after(left, 0);
  ASSERT_GT(first, 0);
  EXPECT_LT(first, 0.03) << "the first note starts in the first tick or so";
  const double pitches[] = {261.6, 329.6, 392.0, 523.3};
  double previous = first;
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const double expected = first + i * quarter;
    const double got = onset_after(left, expected - 0.05);
    // Within half a tick of the driver's timer (6.2 ms): the serial bytes
    // and the synthesiser's blocks move each rise a little.
    EXPECT_NEAR(got, expected, 0.003);
    if (i > 0) EXPECT_NEAR(got - previous, quarter, 0.003);
    previous = got;
    const std::vector<float> held(left.begin() + long((expected + 0.05) * 48000),
                                  left.begin() + long((expected + 0.35) * 48000));
    EXPECT_NEAR(test_support::strongest_frequency(held, 48000, pitches[i] * 0.9, pitches[i] * 1.1), pitches[i],
                pitches[i] * 0.01);
  }
}

}  // namespace
