// The General MIDI synthesiser on the MPU-401's cable: what its messages
// sound like on the line output, when they start, that the sound does not
// depend on how the host takes it, that it is loaded only when first used
// and then sounds as if loaded from the start, and the SoundFonts it
// refuses.
#include "pc/audio/gm_synth.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "pc/pc.h"
#include "support/gm_sound.h"
#include "support/listener.h"
#include "support/sound_analysis.h"

namespace {

using pc::Pc;
using pc::Ticks;
using test_support::mpu_send;

class GmSynthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = test_support::soundfont_missing(); !why.empty()) GTEST_SKIP() << why;
    m = std::make_unique<Pc>(test_support::with_gm_synth());
    ASSERT_TRUE(m->has_gm_synth());
    test_support::mpu_uart_mode(*m);
  }
  std::unique_ptr<Pc> m;
};

constexpr double kRate = 48000;

TEST_F(GmSynthTest, AFluteNote69SoundsAt440HzOnBothSidesUntilItsNoteOff) {
  test_support::Listener ear(*m);
  const auto before = ear.render_to(m->now() + pc::ticks_from_ms(100));
  mpu_send(*m, {0xC0, 73, 0x90, 69, 100});
  ear.render_to(m->now() + pc::ticks_from_ms(100));  // past the attack
  const auto held = ear.render_to(m->now() + pc::ticks_from_ms(500));
  for (int side = 0; side < 2; ++side) {
    const auto s = test_support::channel_of(held, side);
    EXPECT_NEAR(test_support::fundamental_frequency(s, kRate, 200, 1000), 440.0, 1.0) << "side " << side;
    EXPECT_GT(test_support::rms(s), 0.004);
  }
  EXPECT_LT(test_support::rms(test_support::channel_of(before, 0)), 1e-6);
  // The note off in running status: the flute falls silent (reverb aside).
  mpu_send(*m, {69, 0});
  ear.render_to(m->now() + pc::ticks_from_seconds(2.0));
  const auto after = test_support::channel_of(ear.render_to(m->now() + pc::ticks_from_ms(200)), 0);
  EXPECT_LT(test_support::rms(after), 1e-4);
  EXPECT_EQ(m->gm_synth().messages(), 3u);
}

// The synthesiser's own stream, taken in turns of `turn` up to `end`.
std::vector<float> synth_stream(Pc& m, Ticks end, Ticks turn) {
  std::vector<float> out;
  for (Ticks t = m.now(); t < end;) {
    t = std::min(end, t + turn);
    m.run_until(t);
    m.gm_synth().take(t, out);
  }
  return out;
}

// A few notes, program changes and a controller on several channels.
void play_a_phrase(Pc& m) {
  mpu_send(m, {0xC0, 0, 0xC1, 48, 0x90, 60, 100, 0x99, 36, 120, 0x91, 67, 90});
  m.run_until(m.now() + pc::ticks_from_ms(37));
  mpu_send(m, {0xB1, 7, 60, 0x90, 64, 100, 0x89, 36, 0});
  m.run_until(m.now() + pc::ticks_from_ms(53));
  mpu_send(m, {0xE1, 0x00, 0x50, 0x80, 60, 0});
}

TEST_F(GmSynthTest, TheSoundIsTheSameWhateverTurnsTheHostTakesItIn) {
  const Ticks start = m->now();
  const Ticks end = start + pc::ticks_from_ms(400);
  std::vector<float> a, b;
  {
    m->gm_synth().take(start, a);  // from here on the machine is heard
    play_a_phrase(*m);
    a = synth_stream(*m, end, pc::ticks_from_ms(5));
  }
  Pc other(test_support::with_gm_synth());
  test_support::mpu_uart_mode(other);
  other.run_until(start);
  other.gm_synth().take(start, b);
  b.clear();
  play_a_phrase(other);
  b = synth_stream(other, end, pc::ticks_from_us(1234));
  ASSERT_EQ(a.size(), b.size());
  EXPECT_TRUE(a == b) << "the two renders differ";
  double energy = 0;
  for (float x : a) energy += double(x) * x;
  EXPECT_GT(energy, 1.0);
}

TEST_F(GmSynthTest, ANoteStartsWithinOneBlockOfItsLastBytesArrival) {
  std::vector<float> out;
  m->gm_synth().take(m->now(), out);
  out.clear();
  const Ticks heard_from = m->now();
  mpu_send(*m, {0xC0, 80, 0x90});  // a square lead: no slow attack
  mpu_send(*m, {72});
  mpu_send(*m, {127});
  const Ticks sent = m->now();
  m->run_until(sent + pc::Mpu401::kByteTime + pc::ticks_from_ms(10));
  m->gm_synth().take(m->now(), out);
  const uint64_t arrival = m->gm_synth().samples_by(sent + pc::Mpu401::kByteTime) - m->gm_synth().samples_by(heard_from);
  size_t first = 0;
  while (first < out.size() / 2 && std::fabs(out[2 * first]) < 1e-5f) ++first;
  EXPECT_GE(first, arrival) << "the note sounds before its message is whole";
  EXPECT_LT(first, arrival + 64 + 16) << "it starts at the block boundary after it, and the sound's first samples";
}

// The first byte of a cable's listener.
struct FirstByte : pc::MidiListener {
  Ticks at = 0;
  bool heard = false;
  void midi_byte(Ticks t, uint8_t) override {
    if (!heard) at = t;
    heard = true;
  }
};

TEST(GmSynthSwitchOn, TheFirstByteLoadsItAndFromThenOnItSoundsAsIfLoadedFromTheStart) {
  if (auto why = test_support::soundfont_missing(); !why.empty()) GTEST_SKIP() << why;
  pc::PcConfig when_used = test_support::with_gm_synth(), from_start = when_used;
  from_start.skip_idle = false;
  Pc lazy(when_used), eager(from_start);
  EXPECT_FALSE(lazy.gm_synth().switched_on());
  EXPECT_TRUE(eager.gm_synth().switched_on());
  FirstByte first;
  lazy.mpu().add_listener(&first);
  std::vector<float> a, b;
  for (Pc* m : {&lazy, &eager}) {
    std::vector<float>& out = m == &lazy ? a : b;
    m->gm_synth().take(m->now(), out);  // heard from here on
    test_support::mpu_uart_mode(*m);
    out = synth_stream(*m, m->now() + pc::ticks_from_ms(300), pc::ticks_from_ms(5));  // its silence
    EXPECT_EQ(m == &lazy, !m->gm_synth().switched_on()) << "UART mode alone loads nothing";
    play_a_phrase(*m);
    EXPECT_TRUE(m->gm_synth().switched_on());
    const std::vector<float> rest = synth_stream(*m, pc::ticks_from_ms(900), pc::ticks_from_ms(5));
    out.insert(out.end(), rest.begin(), rest.end());
  }
  lazy.mpu().remove_listener(&first);
  ASSERT_TRUE(first.heard);
  ASSERT_EQ(a.size(), b.size());
  // Up to the first byte the module not yet on is exact silence, within
  // -110 dBFS of FluidSynth's own; from then on every sample is the same.
  const size_t on = 2 * size_t(lazy.gm_synth().samples_by(first.at));
  ASSERT_LT(on, a.size());
  for (size_t i = 0; i < on; ++i) {
    ASSERT_EQ(a[i], 0.0f) << i;
    ASSERT_LT(std::fabs(b[i]), 3.2e-6f) << i;
  }
  EXPECT_TRUE(std::equal(a.begin() + long(on), a.end(), b.begin() + long(on))) << "the sound differs once on";
  double energy = 0;
  for (size_t i = on; i < a.size(); ++i) energy += double(a[i]) * a[i];
  EXPECT_GT(energy, 1.0);
}

// A RIFF file of form sfbk holding `lists` (LIST chunks of a type each,
// four bytes of content), its size field `riff_size` if given.
std::string riff(std::initializer_list<const char*> lists, long riff_size = -1) {
  std::string body = "sfbk";
  for (const char* type : lists) body += std::string("LIST\x08\0\0\0", 8) + type + "data";
  const uint32_t size = riff_size < 0 ? uint32_t(body.size()) : uint32_t(riff_size);
  std::string head = "RIFF";
  for (int i = 0; i < 4; ++i) head += char((size >> (8 * i)) & 0xFF);
  return head + body;
}

TEST(GmSynth, RefusesWhatIsNotASoundFontInOneReason) {
  const auto dir = std::filesystem::temp_directory_path() / "korvun_gm_synth_test";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "text.sf2") << "not a SoundFont at all\n";
  std::ofstream(dir / "no_presets.sf2", std::ios::binary) << riff({"INFO", "sdta"});
  std::ofstream(dir / "cut.sf2", std::ios::binary) << riff({"INFO", "sdta", "pdta"}, 4000);
  const struct {
    std::filesystem::path path;
    const char* reason;
  } cases[] = {
      {dir / "missing.sf2", "no such file"},
      {dir, "no such file"},
      {dir / "text.sf2", "not a SoundFont that FluidSynth can load"},
      {dir / "no_presets.sf2", "not a SoundFont that FluidSynth can load"},
      {dir / "cut.sf2", "not a SoundFont that FluidSynth can load"},
  };
  for (const auto& c : cases) {
    try {
      pc::GmSynth synth(c.path.string());  // refused before it is ever used
      ADD_FAILURE() << c.path << " was taken";
    } catch (const pc::GmSynth::SoundFontError& e) {
      EXPECT_EQ(e.reason(), c.reason) << c.path;
      EXPECT_EQ(std::string(e.what()), "cannot load the SoundFont '" + c.path.string() + "': " + c.reason);
    }
  }
  std::filesystem::remove_all(dir);
}

TEST(GmSynth, ASoundFontThatFailsToLoadWhenFirstUsedLeavesTheModuleSilentAndSaysWhy) {
  const auto dir = std::filesystem::temp_directory_path() / ("korvun_gm_hollow_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "hollow.sf2", std::ios::binary) << riff({"INFO", "sdta", "pdta"});
  pc::PcConfig c = test_support::with_gm_synth();
  c.gm_soundfont = (dir / "hollow.sf2").string();
  Pc m(c);  // its chunks are a SoundFont's
  std::vector<float> out;
  m.gm_synth().take(m.now(), out);
  test_support::mpu_uart_mode(m);
  play_a_phrase(m);
  out = synth_stream(m, m.now() + pc::ticks_from_ms(100), pc::ticks_from_ms(5));
  std::filesystem::remove_all(dir);
  EXPECT_FALSE(m.gm_synth().switched_on());
  EXPECT_EQ(m.gm_synth().load_error(), "not a SoundFont that FluidSynth can load");
  EXPECT_EQ(m.gm_synth().messages(), 0u);
  ASSERT_FALSE(out.empty());
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float x) { return x == 0.0f; }));
}

TEST(GmSynth, WithoutASoundFontOrWithoutSoundThereIsNoSynthesiser) {
  pc::PcConfig c;
  c.sound = true;
  EXPECT_FALSE(Pc(c).has_gm_synth());
  c.sound = false;
  c.gm_soundfont = pc::kDefaultGmSoundFont;
  EXPECT_FALSE(Pc(c).has_gm_synth());
  c.sound = true;
  c.mpu401 = false;
  EXPECT_FALSE(Pc(c).has_gm_synth());
}

}  // namespace
