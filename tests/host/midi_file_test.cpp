// --midi-out and the MIDI options: the Standard MIDI File of what the
// MPU-401 sent, read back by a reader of the format's own rules (running
// status, meta, exclusive and escape events); a sequence played by the
// driver comes back as the same notes at the same times; the options, the
// SoundFont that is or is not there, and korvun's lines about them.
#include "host/audio/midi_file_sink.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "host/cli/host_error.h"
#include "host/cli/midi_setup.h"
#include "host/cli/options.h"
#include "tests/support/gm_sound.h"
#include "tests/support/korvun_run.h"
#include "tests/support/sequencer_fixture.h"
#include "tests/support/smf_reader.h"

namespace {

namespace fs = std::filesystem;
using test_support::Bytes;
using pc::Ticks;

using test_support::messages_of;
using test_support::read_smf;
using test_support::Smf;
using test_support::SmfEvent;

// An instant `ticks` file ticks after power-on (exact to the oscillator).
Ticks at_tick(uint64_t ticks) { return ticks * 328125 / 44; }

// --- The file itself ---------------------------------------------------------------

TEST(MidiFileSink, TicksAre520MicrosecondsCountedFromPowerOn) {
  EXPECT_EQ(host::MidiFileSink::tick_of(0), 0u);
  EXPECT_EQ(host::MidiFileSink::tick_of(pc::ticks_from_seconds(1.0)), 1920u);
  EXPECT_EQ(host::MidiFileSink::tick_of(pc::ticks_from_seconds(3600.0)), 1920u * 3600);
  const Ticks one = at_tick(1);
  EXPECT_NEAR(pc::seconds_from_ticks(one), 0.5 / 960, 1e-7);
  EXPECT_EQ(host::MidiFileSink::tick_of(one / 2 - 1), 0u) << "rounded to the nearest";
  EXPECT_EQ(host::MidiFileSink::tick_of(one / 2 + 1), 1u);
}

TEST(MidiFileSink, AnEmptyRunIsAFormat0FileWithItsTempoAndItsEnd) {
  host::MidiFileSink sink;
  const Smf smf = read_smf(sink.file(pc::ticks_from_seconds(2.0)));
  ASSERT_EQ(smf.error, "");
  EXPECT_EQ(smf.format, 0);
  EXPECT_EQ(smf.tracks, 1);
  EXPECT_EQ(smf.division, 960);
  ASSERT_EQ(smf.events.size(), 2u);
  EXPECT_EQ(smf.events[0].bytes, (Bytes{0xFF, 0x51, 0x07, 0xA1, 0x20})) << "500,000 us a quarter";
  EXPECT_EQ(smf.events[0].tick, 0u);
  EXPECT_EQ(smf.events[1].bytes, (Bytes{0xFF, 0x2F}));
  EXPECT_EQ(smf.events[1].tick, 3840u);
}

struct Arrival {
  uint64_t tick;
  Bytes bytes;  // arriving together at that tick
};

TEST(MidiFileSink, EveryMessageIsWrittenWholeAtTheTickOfItsLastByte) {
  const Arrival stream[] = {
      {10, {0x90, 0x3C}},
      {11, {0x40}},                          // completes the note on
      {20, {0x3E, 0x40}},                    // running status on the cable
      {30, {0xC1, 0x05, 0xD1, 0x30}},
      {40, {0xE1, 0x00, 0x50}},
      {50, {0xF0, 0x7E, 0x7F, 0x09, 0x01}},  // an exclusive...
      {52, {0xF8}},                          // ...a clock byte inside it...
      {55, {0xF7}},                          // ...and its end
      {60, {0xFE, 0xFA, 0xF2, 0x10, 0x00}},  // active sensing (dropped), start, song position
      {70, {0x80, 0x3C, 0x00, 0xFF}},        // a note off, then a system reset
  };
  host::MidiFileSink sink;
  for (const Arrival& a : stream)
    for (uint8_t b : a.bytes) sink.midi_byte(at_tick(a.tick), b);
  const Smf smf = read_smf(sink.file(at_tick(100)));
  ASSERT_EQ(smf.error, "");
  const std::vector<std::pair<uint64_t, Bytes>> want = {
      {11, {0x90, 0x3C, 0x40}},
      {20, {0x90, 0x3E, 0x40}},
      {30, {0xC1, 0x05}},
      {30, {0xD1, 0x30}},
      {40, {0xE1, 0x00, 0x50}},
      {52, {0xF7, 0xF8}},
      {55, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}},
      {60, {0xF7, 0xFA}},
      {60, {0xF7, 0xF2, 0x10, 0x00}},
      {70, {0x80, 0x3C, 0x00}},
      {70, {0xF7, 0xFF}},
  };
  const auto got = messages_of(smf);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].tick, want[i].first) << i;
    EXPECT_EQ(got[i].bytes, want[i].second) << i;
  }
  EXPECT_EQ(smf.events.back().tick, 100u);
  EXPECT_EQ(sink.events(), want.size());
}

// A disk that takes only part of the file: every shorter file is a whole
// one, of the first messages that fit, its track ended after the last; the
// longer the room, the more messages, up to the whole file.
TEST(MidiFileSink, AFileCutToFitHoldsItsFirstMessagesWhole) {
  host::MidiFileSink sink;
  for (uint64_t i = 0; i < 40; ++i) {
    const uint8_t note = uint8_t(40 + i % 30);
    for (uint8_t b : {uint8_t(0x90), note, uint8_t(0x40)}) sink.midi_byte(at_tick(10 * i), b);
    if (i % 7 == 0)
      for (uint8_t b : {uint8_t(0xF0), uint8_t(0x7E), uint8_t(i), uint8_t(0xF7)}) sink.midi_byte(at_tick(10 * i + 5), b);
  }
  const std::string whole = sink.file(at_tick(1000));
  const auto all = messages_of(read_smf(whole));
  ASSERT_EQ(all.size(), sink.events());
  size_t before = 0;
  for (size_t room = 0; room <= whole.size() + 1; ++room) {
    SCOPED_TRACE(room);
    const std::string cut = sink.file(at_tick(1000), room);
    ASSERT_LE(cut.size(), room);
    if (room < 33) {  // the header, the tempo and the end of track
      EXPECT_EQ(cut, "");
      continue;
    }
    const Smf smf = read_smf(cut);
    ASSERT_EQ(smf.error, "");
    const auto kept = messages_of(smf);
    ASSERT_GE(kept.size(), before);
    for (size_t i = 0; i < kept.size(); ++i) ASSERT_EQ(kept[i].bytes, all[i].bytes) << i;
    if (kept.size() < all.size()) {
      // The next message would not have fitted.
      const size_t next = 1 + all[kept.size()].bytes.size() + (all[kept.size()].bytes[0] >= 0xF0 ? 1 : 0);
      EXPECT_GT(cut.size() + next, room);
    }
    before = kept.size();
  }
  EXPECT_EQ(before, all.size());
  EXPECT_EQ(sink.file(at_tick(1000), whole.size()), whole);
}

// --- A sequence played by the driver, kept and read back --------------------------

class MidiFileOfASequence : public test_support::SequencerTest {
 protected:
  MidiFileOfASequence() : SequencerTest(/*live_timer=*/true) {}
};

TEST_F(MidiFileOfASequence, TheFileHoldsTheSameNotesAtTheSameTimesWithinATick) {
  using test_support::bytes;
  using test_support::vlq;
  // Two tracks at 140 quarters a minute, 120 ticks a quarter: a melody with
  // running status, a chord on another channel, a program change and a
  // controller between them.
  struct Note {
    uint32_t tick;
    Bytes message;
  };
  const std::vector<Note> melody = {{0, {0x90, 60, 100}}, {60, {0x80, 60, 0}}, {60, {0x90, 62, 90}},
                                    {180, {0x90, 62, 0}}, {180, {0x90, 64, 80}}, {300, {0x80, 64, 0}},
                                    {301, {0xC0, 19}},    {420, {0x90, 67, 127}}, {900, {0x80, 67, 64}}};
  const std::vector<Note> chords = {{120, {0x91, 48, 70}}, {120, {0x91, 52, 70}}, {120, {0x91, 55, 70}},
                                    {130, {0xB1, 7, 100}}, {600, {0x81, 48, 0}}, {600, {0x81, 52, 0}},
                                    {600, {0x81, 55, 0}}};
  auto track_of = [](const std::vector<Note>& notes, bool tempo) {
    std::string t = tempo ? bytes({0x00}) + test_support::tempo_event(428571) : "";
    uint32_t last = 0;
    uint8_t running = 0;
    for (const Note& n : notes) {
      t += vlq(n.tick - last);
      last = n.tick;
      // Running status wherever the file may use it.
      const bool same = n.message[0] == running;
      running = n.message[0];
      t += std::string(n.message.begin() + (same ? 1 : 0), n.message.end());
    }
    return t + vlq(60) + bytes({0xFF, 0x2F, 0x00});
  };
  host::MidiFileSink sink;
  h.pc().mpu().add_listener(&sink);
  EXPECT_EQ(request(56).ax, 0);
  request(19, 0x10);
  set_loop(0);
  play_midi(place(test_support::smf(1, 120, {test_support::mtrk(track_of(melody, true)),
                                            test_support::mtrk(track_of(chords, false))})));
  const double started = pc::seconds_from_ticks(h.pc().now());
  run([&] { h.seconds(4.0); });
  EXPECT_FALSE(playing());
  const Ticks end = h.pc().now();
  h.pc().mpu().remove_listener(&sink);
  const Smf smf = read_smf(sink.file(end));
  ASSERT_EQ(smf.error, "");

  // What the file should hold: every message in the order the driver plays
  // them (track 0 before track 1 within a tick), with its file tick.
  std::vector<Note> all;
  for (uint32_t tick = 0; tick <= 900; ++tick)
    for (const auto* track : {&melody, &chords})
      for (const Note& n : *track)
        if (n.tick == tick) all.push_back(n);
  const auto got = messages_of(smf);
  ASSERT_EQ(got.size(), all.size());
  // The driver's tick at this tempo: q = 428571 / 120 = 3571 us, divisor
  // (3571 * 7795 / 65536) * 10 = 4240 timer clocks.
  EXPECT_EQ(divisor(), 4240);
  const double tick_seconds = 4240 / 1193181.8;
  const double file_tick_seconds = 0.5 / 960;
  for (size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].bytes, all[i].message);
    const double seconds = double(got[i].tick - got[0].tick) * file_tick_seconds;
    const double expected = double(all[i].tick - all[0].tick) * tick_seconds;
    EXPECT_NEAR(seconds, expected, tick_seconds) << "within a tick of the sequence";
  }
  // And where the first falls: at the first timer tick after the start
  // request (one of the install rate's, 2 ms, at most), once its three bytes
  // have crossed the cable (960 us).
  const double first = double(got[0].tick) * file_tick_seconds - started;
  EXPECT_LT(first, 2386 / 1193181.8 + 3 * 320e-6 + 0.0002 + file_tick_seconds);
}

// --- The options and the run ------------------------------------------------------

TEST(MidiOptions, TheMpuTheSoundFontAndTheMidiFileAreOptions) {
  using host::parse_options;
  const host::ParsedOptions d = parse_options({"x.mid"});
  ASSERT_TRUE(d.ok());
  EXPECT_TRUE(d.options.mpu);
  EXPECT_FALSE(d.options.soundfont || d.options.midi_out);
  const host::ParsedOptions p = parse_options({"--mpu", "on", "--soundfont", "a.sf2", "--midi-out=b.mid", "x.mid"});
  ASSERT_TRUE(p.ok()) << p.error;
  EXPECT_EQ(p.options.soundfont, "a.sf2");
  EXPECT_EQ(p.options.midi_out, "b.mid");
  EXPECT_FALSE(parse_options({"--mpu", "none", "x.mid"}).options.mpu);
  const struct {
    std::vector<std::string> args;
    const char* error;
  } bad[] = {
      {{"--mpu", "330"}, "option --mpu: '330' is neither on nor none"},
      {{"--soundfont="}, "option --soundfont: the file name is empty"},
      {{"--midi-out"}, "option --midi-out needs a value"},
      {{"--mpu", "none", "--midi-out", "b.mid"}, "--midi-out needs the MPU-401, which --mpu none leaves out"},
      {{"--soundfont", "a.sf2", "--mpu", "none"}, "--soundfont needs the MPU-401, which --mpu none leaves out"},
  };
  for (const auto& b : bad) EXPECT_EQ(parse_options(b.args).error, b.error) << testing::PrintToString(b.args);
  EXPECT_NE(host::help_text().find("--midi-out FILE"), std::string::npos);
}

TEST(MidiOptions, TheSoundFontIsTheOneGivenOrTheDefaultOrNoneWithANote) {
  const fs::path missing = fs::temp_directory_path() / "korvun-no-such-soundfont.sf2";
  host::Options o;
  host::MidiPlan plan = host::plan_midi(o, missing.string());
  EXPECT_EQ(plan.soundfont, "");
  EXPECT_EQ(plan.note, "no General MIDI SoundFont at " + missing.string() +
                           " (install timgm6mb-soundfont, or give --soundfont FILE), so what the MPU-401 sends is "
                           "not heard");
  o.mpu = false;
  EXPECT_EQ(host::plan_midi(o, missing.string()).note, "") << "no interface, nothing to hear";
  o.mpu = true;
  o.soundfont = missing.string();
  try {
    host::plan_midi(o);
    ADD_FAILURE() << "a SoundFont given that is not there was taken";
  } catch (const host::HostError& e) {
    EXPECT_EQ(std::string(e.what()), "cannot load the SoundFont '" + missing.string() + "': no such file");
    EXPECT_EQ(e.status, 1);
  }
  if (test_support::soundfont_missing().empty()) {
    o.soundfont.reset();
    plan = host::plan_midi(o);
    EXPECT_EQ(plan.soundfont, pc::kDefaultGmSoundFont);
    EXPECT_EQ(plan.note, "");
    const pc::PcConfig c = host::with_midi(pc::PcConfig(), o, plan);
    EXPECT_TRUE(c.mpu401);
    EXPECT_EQ(c.gm_soundfont, pc::kDefaultGmSoundFont);
  }
}

class KorvunMidi : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("korvun-midi-" + std::to_string(rd()));
    fs::create_directories(dir_);
    fs::copy_file(fs::path(KORVUN_SOURCE_DIR) / "examples" / "DEMO.MID", dir_ / "DEMO.MID");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // korvun ARGS in the folder; its status, and standard error in `err`.
  int run(const std::vector<std::string>& args) {
    const pid_t pid = test_support::spawn_korvun(args, dir_, dir_ / "stderr");
    const int status = test_support::wait_for_korvun(pid);
    std::ifstream in(dir_ / "stderr");
    std::stringstream s;
    s << in.rdbuf();
    err = s.str();
    return status;
  }
  fs::path dir_;
  std::string err;
};

TEST_F(KorvunMidi, MidiOutWritesAFileOfTheWholeRunEvenWhenNothingWasSent) {
  const std::string mid = (dir_ / "out.mid").string();
  ASSERT_EQ(run({"-o", (dir_ / "s.wav").string(), "--duration", "1", "--midi-out", mid, "DEMO.MID"}), 0) << err;
  // Nothing to say, or only that the synthesiser has no SoundFont.
  const std::string note = host::plan_midi(host::Options()).note;
  EXPECT_EQ(err, note.empty() ? "" : "korvun: " + note + "\n");
  std::ifstream in(mid, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  const Smf smf = read_smf(s.str());
  ASSERT_EQ(smf.error, "");
  EXPECT_TRUE(messages_of(smf).empty()) << "the player plays FM music";
  EXPECT_GE(smf.events.back().tick, 1920u) << "the end of the track at the end of the run";
}

TEST_F(KorvunMidi, ASoundFontThatCannotBeLoadedIsOneLineAndStatus1) {
  std::ofstream(dir_ / "text.sf2") << "not a SoundFont\n";
  const struct {
    std::string path;
    std::string line;
  } cases[] = {
      {(dir_ / "none.sf2").string(), "korvun: cannot load the SoundFont '" + (dir_ / "none.sf2").string() +
                                         "': no such file\n"},
      {(dir_ / "text.sf2").string(), "korvun: cannot load the SoundFont '" + (dir_ / "text.sf2").string() +
                                         "': not a SoundFont that FluidSynth can load\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run({"-o", (dir_ / "s.wav").string(), "--soundfont", c.path, "DEMO.MID"}), 1);
    EXPECT_EQ(err, c.line);
  }
  EXPECT_EQ(run({"-o", (dir_ / "s.wav").string(), "--mpu", "none", "--midi-out", "x.mid", "DEMO.MID"}), 2);
  EXPECT_EQ(err, "korvun: --midi-out needs the MPU-401, which --mpu none leaves out\n");
}

}  // namespace
