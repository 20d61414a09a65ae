#include "tests/support/gm_sound.h"

#include <filesystem>

namespace test_support {

pc::PcConfig with_gm_synth() {
  pc::PcConfig c;
  c.sound = true;
  c.gm_soundfont = pc::kDefaultGmSoundFont;
  return c;
}

std::string soundfont_missing() {
  std::error_code ec;
  if (std::filesystem::is_regular_file(pc::kDefaultGmSoundFont, ec)) return "";
  return std::string("the General MIDI SoundFont ") + pc::kDefaultGmSoundFont +
         " is not installed (scripts/packages.txt names it)";
}

namespace {
uint8_t wait_ready(pc::Pc& m) {
  uint8_t s;
  while ((s = m.in(pc::Mpu401::kStatusPort)) & pc::Mpu401::kOutputBusy) {
  }
  return s;
}
}  // namespace

void mpu_uart_mode(pc::Pc& m) {
  for (uint8_t command : {pc::Mpu401::kReset, pc::Mpu401::kUartMode}) {
    wait_ready(m);
    m.out(pc::Mpu401::kStatusPort, command);
    while (m.in(pc::Mpu401::kStatusPort) & pc::Mpu401::kNoInput) {
    }
    (void)m.in(pc::Mpu401::kDataPort);
  }
}

void mpu_send(pc::Pc& m, std::initializer_list<int> bytes) {
  for (int b : bytes) {
    wait_ready(m);
    m.out(pc::Mpu401::kDataPort, uint8_t(b));
  }
}

}  // namespace test_support
