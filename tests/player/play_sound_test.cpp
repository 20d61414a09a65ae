// The VOC and WAV playback routines on a PC with a Sound Blaster Pro and the
// driver installed and the card found: the lines they print and their
// colours, the requests they make (seen by a spy in front of the driver on
// int 63h), the wait that lasts as long as the sound, the key that ends it
// (left for a VOC, consumed for a WAV), files too long for an image played
// from the file, the image released at the end, and a VOC on the PC speaker.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "driver/binding/driver_api.h"
#include "driver/core/driver_data.h"
#include "player/player.h"
#include "tests/support/digital_fixture.h"
#include "tests/support/dos_program.h"

namespace {

using test_support::distinct_samples;
using test_support::dsp_rate;
using test_support::ExpectedScreen;
using test_support::voc_header;
using test_support::voc_sound;
using test_support::voc_terminator;
using test_support::wav_file;

constexpr uint8_t kGrey = 0x07;
constexpr uint8_t kCyan = 0x03;

struct Request {
  uint8_t function;
  uint16_t bx;
};
struct Spy {
  FarAddr driver;
  std::vector<Request> requests;
};
Spy g_spy;

void spy_handler(Regs& r) {
  g_spy.requests.push_back({reg_hi(r.ax), r.bx});
  call_interrupt_handler(g_spy.driver, r);
}

pc::PcConfig pro_card() {
  pc::PcConfig c;
  c.sound_blaster = pc::SoundBlaster::pro;
  c.sb_port = 0x220;
  c.sb_irq = 7;
  return c;
}

// A VOC of `seconds` of sound at time constant D3h, and a WAV of as long at
// 22050 Hz.
std::string voc_lasting(double seconds) {
  return voc_header() + voc_sound(0xD3, distinct_samples(size_t(seconds * dsp_rate(0xD3)))) + voc_terminator();
}
std::string wav_lasting(double seconds) {
  test_support::WavSpec spec;
  spec.rate = 22050;
  return wav_file(distinct_samples(size_t(seconds * dsp_rate(0xD3))), spec);
}

class PlaySound : public ::testing::Test {
 protected:
  PlaySound() : dos_(pro_card()) {}

  void press_at(double seconds, uint8_t code, bool extended = false) { presses_.push_back({seconds, code, extended}); }

  // Runs `routine` on `name` as the player would after its set-up; returns
  // the emulated seconds it took. `sb_present` 0 is a machine where the
  // set-up found no DSP; `speaker` is the "PC" option.
  double play(void (*routine)(FarAddr), const std::string& name, bool sb_present = true, bool speaker = false) {
    dos_.load("");  // the driver is installed once in a run of the program
    pc::Pc& pc = dos_.pc();
    double took = 0;
    g_spy = Spy{};
    keys_left_.clear();
    auto status = dos_.program().call([&] {
      rt_textcolor(COLOUR_LIGHT_GREY);
      rt_clrscr();
      drv_install();
      if (sb_present) EXPECT_EQ(sb_detect(), 7);
      digi_set_hook(1);
      PlayerState& state = player_state();
      state.sb_present = sb_present ? SB_ASSUMED_PRESENT : 0;
      state.use_speaker = speaker ? 1 : 0;
      g_spy.driver = vector_get(DRIVER_INT);
      vector_set(DRIVER_INT, routine_address(&spy_handler));
      pc.keyboard().set_closed(false);
      for (const Press& p : presses_) {
        pc.clock().schedule_in(pc::ticks_from_seconds(p.seconds), [&pc, p] {
          p.extended ? pc.keyboard().press_extended(p.code) : pc.keyboard().press(p.code);
        });
      }
      std::snprintf(player_data().file_name, sizeof player_data().file_name, "%s", name.c_str());
      const pc::Ticks start = pc.now();
      routine(far_addr(player_data().file_name));
      took = pc::seconds_from_ticks(pc.now() - start);
      rt_printf("|");  // shows the colour the routine left in force
      vector_set(DRIVER_INT, g_spy.driver);
      playing_after_ = digi_is_playing() != 0;
      while (rt_kbhit()) keys_left_.push_back(rt_getch());
      sound_shutdown();
    });
    EXPECT_FALSE(status.has_value()) << "the program ended";
    presses_.clear();
    return took;
  }

  std::vector<uint8_t> functions() const {
    std::vector<uint8_t> out;
    for (const Request& r : g_spy.requests) out.push_back(r.function);
    return out;
  }
  // The requests up to the first status request.
  std::vector<uint8_t> start_functions() const {
    std::vector<uint8_t> out;
    for (const Request& r : g_spy.requests) {
      if (r.function == 8 || r.function == 28) break;
      out.push_back(r.function);
    }
    return out;
  }
  const Request* first(uint8_t function) const {
    for (const Request& r : g_spy.requests)
      if (r.function == function) return &r;
    return nullptr;
  }
  std::string screen_differences(const std::string& row0, uint8_t attribute) {
    ExpectedScreen expected;
    expected.put(0, 0, row0, attribute);
    expected.put(1, 0, "|", kGrey);
    return test_support::screen_differences(dos_.pc(), expected);
  }

  struct Press {
    double seconds;
    uint8_t code;
    bool extended;
  };
  std::vector<Press> presses_;
  std::vector<uint8_t> keys_left_;
  bool playing_after_ = false;
  test_support::DosProgram dos_;
};

struct Kind {
  const char* name;
  const char* file;
  void (*routine)(FarAddr);
  std::string (*lasting)(double);
  uint8_t image_start, file_start;
};
const Kind kVoc{"VOC", "SOUND.VOC", &player_voc, &voc_lasting, 6, 5};
const Kind kWav{"WAV", "SOUND.WAV", &player_wav, &wav_lasting, 58, 59};

TEST_F(PlaySound, ASoundPlaysToItsEndBetweenThePlayingAndTheDoneLine) {
  for (const Kind* k : {&kVoc, &kWav}) {
    const std::string sound = k->lasting(1.0);
    dos_.write_file(k->file, sound);
    const double took = play(k->routine, k->file);
    EXPECT_EQ(screen_differences(std::string("Playing \"") + k->file + "\" ... Done.", kCyan), "") << k->name;
    EXPECT_GT(took, 1.0) << k->name;
    EXPECT_LT(took, 1.0 + 4096 / dsp_rate(0xD3)) << k->name << ": within a pass over the ring";
    EXPECT_EQ(start_functions(), (std::vector<uint8_t>{23, 24, k->image_start})) << k->name;
    EXPECT_EQ(first(k->image_start)->bx, sound.size()) << k->name << ": the image's length";
    EXPECT_EQ(functions().back(), 8) << k->name << ": nothing to stop";
    EXPECT_TRUE(far_is_null(player_state().current_image)) << k->name;
  }
}

// Between two polls the wait halts until an interrupt: the status is asked
// about once for each of the driver's 500 ticks a second (and the DSP's
// interrupts), not the tens of thousands of times a loop without pause asks.
TEST_F(PlaySound, TheWaitPollsOncePerInterruptNotWithoutPause) {
  for (const Kind* k : {&kVoc, &kWav}) {
    dos_.write_file(k->file, k->lasting(2.0));
    const double took = play(k->routine, k->file);
    size_t polls = 0;
    for (uint8_t f : functions()) polls += f == 8;
    EXPECT_GT(double(polls), 450 * took) << k->name << ": at least a poll a tick";
    EXPECT_LT(double(polls), 2000 * took) << k->name;
  }
}

TEST_F(PlaySound, AFileThatCannotBeOpenedGivesTheUnableLineInColourSevenAndNothingElse) {
  for (const Kind* k : {&kVoc, &kWav}) {
    play(k->routine, "NOFILE.SND");
    EXPECT_EQ(screen_differences("Unable to open \"NOFILE.SND\"", kGrey), "") << k->name;
    EXPECT_EQ(functions(), (std::vector<uint8_t>{23})) << k->name;
  }
}

TEST_F(PlaySound, AWavWithoutASoundBlasterIsNotEvenLoaded) {
  dos_.write_file("SOUND.WAV", wav_lasting(0.5));
  play(&player_wav, "SOUND.WAV", false);
  EXPECT_EQ(screen_differences("Unable to play \"SOUND.WAV\", no Sound Blaster card present.", kGrey), "");
  EXPECT_EQ(functions(), std::vector<uint8_t>{});
}

TEST_F(PlaySound, AWavTheDriverRefusesGetsItsOwnLineAndIsReleased) {
  test_support::WavSpec adpcm;
  adpcm.tag = 2;
  dos_.write_file("ADPCM.WAV", wav_file(std::string(3000, '\x40'), adpcm));
  play(&player_wav, "ADPCM.WAV");
  EXPECT_EQ(screen_differences("Unable to play \"ADPCM.WAV\", format not supported.", kGrey), "");
  EXPECT_EQ(functions(), (std::vector<uint8_t>{23, 24, 58}));
  EXPECT_TRUE(far_is_null(player_state().current_image));
}

TEST_F(PlaySound, AKeyEndsTheWaitAndStopsTheSoundItIsLeftForAVocAndTakenForAWav) {
  const struct {
    const Kind* kind;
    bool extended;
    std::vector<uint8_t> left;
  } cases[] = {
      {&kVoc, false, {'x'}},
      {&kVoc, true, {0, 59}},
      {&kWav, false, {}},
      {&kWav, true, {59}},  // only the extended key's first code is read
  };
  for (const auto& c : cases) {
    dos_.write_file(c.kind->file, c.kind->lasting(3.0));
    press_at(0.5, c.extended ? 59 : 'x', c.extended);
    const double took = play(c.kind->routine, c.kind->file);
    EXPECT_NEAR(took, 0.5, 0.01) << c.kind->name;
    EXPECT_EQ(screen_differences(std::string("Playing \"") + c.kind->file + "\" ... Done.", kCyan), "")
        << c.kind->name;
    EXPECT_EQ(functions().back(), 7) << c.kind->name << ": stopped";
    EXPECT_FALSE(playing_after_) << c.kind->name;
    EXPECT_EQ(keys_left_, c.left) << c.kind->name << (c.extended ? ", an extended key" : "");
  }
}

TEST_F(PlaySound, AFileTooLongForAnImageIsPlayedWholeFromTheFile) {
  // 70000 bytes: over the 65,535 an image holds.
  for (const Kind* k : {&kVoc, &kWav}) {
    dos_.write_file(k->file, k->lasting(70000 / dsp_rate(0xD3)));
    const double took = play(k->routine, k->file);
    EXPECT_EQ(start_functions(), (std::vector<uint8_t>{23, k->file_start})) << k->name;
    EXPECT_GT(took, 70000 / dsp_rate(0xD3)) << k->name << ": played to its end";
    EXPECT_LT(took, (70000 + 4096) / dsp_rate(0xD3)) << k->name;
    EXPECT_EQ(screen_differences(std::string("Playing \"") + k->file + "\" ... Done.", kCyan), "") << k->name;
  }
  // A VOC image holds 65280 bytes: a VOC of 65300 bytes is played from the file too.
  dos_.write_file("EDGE.VOC", voc_header() + voc_sound(0xD3, distinct_samples(65300 - 33)) + voc_terminator());
  play(&player_voc, "EDGE.VOC");
  EXPECT_EQ(start_functions(), (std::vector<uint8_t>{23, 5}));
}

// How long the speaker plays `samples` samples at time constant `tc`: one
// interrupt of 63 timer clocks (of 14318180 / 12 Hz) for each step of the
// samples' rate over the interrupts' until the end is passed.
double speaker_seconds(size_t samples, uint8_t tc) {
  const uint64_t num = 1000000ull * 63 * 12, den = uint64_t(256 - tc) * 14318180;
  const uint64_t step = (num / den) << 32 | ((num % den) << 32) / den;
  const uint64_t steps = ((uint64_t(samples) << 32) + step - 1) / step;
  return double(steps) * 63 * 12 / 14318180;
}

TEST_F(PlaySound, AVocForTheSpeakerPlaysThereUntilItEndsOrAKeyIsPressed) {
  // With the "PC" option on a machine with a Sound Blaster, and without a
  // Sound Blaster at all.
  const std::string sound = voc_lasting(1.0);
  dos_.write_file("SOUND.VOC", sound);
  const double length = speaker_seconds(sound.size() - 26 - 4 - 2 - 1, 0xD3);
  for (bool sb : {true, false}) {
    SCOPED_TRACE(sb ? "the PC option" : "no Sound Blaster");
    const double took = play(&player_voc, "SOUND.VOC", sb, sb);
    EXPECT_EQ(screen_differences("Playing \"SOUND.VOC\" ... Done.", kCyan), "");
    EXPECT_EQ(start_functions(), (std::vector<uint8_t>{23, 24, 27}));
    EXPECT_EQ(first(6), nullptr) << "nothing goes to the DSP";
    EXPECT_GT(took, length);
    EXPECT_LT(took, length + 0.005) << "the load (2.2 ms), then the wait to the speaker's last interrupt";
    EXPECT_EQ(functions().back(), 28) << "nothing to stop";
    EXPECT_TRUE(far_is_null(player_state().current_image));

    press_at(0.5, 'x');
    EXPECT_NEAR(play(&player_voc, "SOUND.VOC", sb, sb), 0.5, 0.01);
    EXPECT_EQ(screen_differences("Playing \"SOUND.VOC\" ... Done.", kCyan), "");
    EXPECT_EQ(functions().back(), 21) << "stopped";
    EXPECT_EQ(keys_left_, std::vector<uint8_t>{'x'}) << "the key is left unread";
  }
}

TEST_F(PlaySound, TheShutDownStopsTheSpeakerWhenItStillPlays) {
  dos_.write_file("SOUND.VOC", voc_lasting(1.0));
  for (bool playing : {true, false}) {
    SCOPED_TRACE(playing ? "playing" : "idle");
    dos_.load("");
    FarAddr before{}, after{};
    uint8_t bits = 0xFF;
    auto status = dos_.program().call([&] {
      before = vector_get(0x08);
      drv_install();
      std::snprintf(player_data().file_name, sizeof player_data().file_name, "SOUND.VOC");
      const FarAddr image = load_file_image(far_addr(player_data().file_name));
      if (playing) ASSERT_EQ(spk_play_mem(image), 0);
      ASSERT_EQ(spk_is_playing(), playing ? 1 : 0);
      g_spy = Spy{};
      g_spy.driver = vector_get(DRIVER_INT);
      vector_set(DRIVER_INT, routine_address(&spy_handler));
      sound_shutdown();  // drv_remove takes the spy off with the driver's vector
      after = vector_get(0x08);
      bits = port_in(0x61) & 3;
    });
    EXPECT_FALSE(status.has_value());
    const std::vector<uint8_t> stopped = {13, 8, 28, 21, 4}, idle = {13, 8, 28, 4};
    EXPECT_EQ(functions(), playing ? stopped : idle);
    EXPECT_EQ(after.off, before.off);
    EXPECT_EQ(after.seg, before.seg);
    EXPECT_EQ(bits, 0);
  }
}

}  // namespace
