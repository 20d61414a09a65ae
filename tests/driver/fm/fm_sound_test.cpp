// The FM requests as they sound: rendered through the emulated OPL2 and the
// PC's line output, measured on the output.
#include <gtest/gtest.h>

#include "driver/binding/driver_api.h"
#include "driver/binding/loaders.h"
#include "driver/core/core.h"
#include "support/driver_harness.h"
#include "support/fm_driver.h"
#include "support/listener.h"
#include "support/sound_analysis.h"

namespace {

using test_support::DriverHarness;

pc::PcConfig with_sound() {
  pc::PcConfig c;
  c.sound = true;
  return c;
}

class FmSound : public ::testing::Test {
 protected:
  FmSound() : h(with_sound()), ear(h.pc()) {
    h.run([] { drv_install(); });
  }
  // Lets `s` seconds pass and returns the left channel of what was heard.
  std::vector<float> listen(double s) {
    h.run([&] { h.seconds(s); });
    return test_support::channel_of(ear.render_to(h.pc().now()), 0);
  }
  void note_on(uint8_t ch, uint8_t note, uint8_t vel = 127) {
    h.run([&] { DriverHarness::request(16, ch, uint16_t(note << 8 | vel)); });
  }
  void note_off(uint8_t ch, uint8_t note) {
    h.run([&] { DriverHarness::request(17, ch, uint16_t(note << 8)); });
  }
  void program(uint8_t ch, uint8_t p) {
    h.run([&] { DriverHarness::request(18, ch, p); });
  }
  // The second harmonic's strength against the fundamental's.
  static double brightness(const std::vector<float>& s, double f0) {
    return test_support::magnitude_at(s, 48000, 2 * f0) / test_support::magnitude_at(s, 48000, f0);
  }
  FarAddr file_name(const std::string& name) {
    FarAddr at{};
    h.run([&] { at = h.dos_block(4); });
    DriverHarness::put_string(at, name.c_str());
    return at;
  }

  DriverHarness h;
  test_support::Listener ear;
};

// A pure sine instrument: modulator silent, carrier at full level, sustained.
const test_support::InstrumentBytes kSine = {0x21, 0x21, 0x3F, 0x00, 0xF0, 0xF0, 0x00, 0x00, 0x00, 0x00, 0x01};

TEST_F(FmSound, MidiNote69SoundsAt437Point7HzAndDiesAwayAfterItsNoteOff) {
  listen(0.05);
  note_on(0, 69);
  listen(0.05);  // past the attack
  const auto held = listen(0.25);
  EXPECT_NEAR(test_support::fundamental_frequency(held, 48000, 200, 1000), 437.7, 1.0);
  const double level = test_support::magnitude_at(held, 48000, 437.7);
  EXPECT_GT(level, 0.0005);
  note_off(0, 69);
  listen(1.5);
  const auto after = listen(0.2);
  EXPECT_LT(test_support::magnitude_at(after, 48000, 437.7), level / 100);
  EXPECT_EQ(h.pc().opl().early_writes(), 0u);
}

class FmSoundWithSbi : public FmSound {
 protected:
  // Program 0 of channel 0 as it sounds, with or without SINE.SBI loaded
  // into its bank entry first.
  double program0_brightness(bool load) {
    if (load) {
      h.dos().write_file("SINE.SBI", test_support::make_sbi(kSine));
      const FarAddr name = file_name("SINE.SBI");
      int16_t result = -1;
      h.run([&] { result = load_instrument_file(name, 0); });
      EXPECT_EQ(result, 0);
    }
    note_on(0, 69);
    listen(0.05);
    return brightness(listen(0.2), 437.7);
  }
};

TEST_F(FmSoundWithSbi, TheBuiltInPianoHasOvertones) { EXPECT_GT(program0_brightness(false), 0.5); }

TEST_F(FmSoundWithSbi, AnSbiLoadedByFunction15MakesItAPureTone) { EXPECT_LT(program0_brightness(true), 0.01); }

TEST_F(FmSound, AnIbkLoadedByFunction57SoundsOnEveryProgram) {
  h.dos().write_file("SINES.IBK", test_support::make_ibk(std::vector<test_support::InstrumentBytes>(128, kSine)));
  const FarAddr name = file_name("SINES.IBK");
  int16_t result = -1;
  h.run([&] { result = load_bank_file(name); });
  ASSERT_EQ(result, 0);
  for (uint8_t p : {0, 64, 127}) {
    program(1, p);
    note_on(1, 69);
    listen(0.05);
    EXPECT_LT(brightness(listen(0.2), 437.7), 0.01) << "program " << int(p);
    note_off(1, 69);
    listen(0.05);
  }
}

}  // namespace
