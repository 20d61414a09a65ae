// The General MIDI synthesiser behind the MPU-401, for tests: the PC it sits
// in, whether its SoundFont is installed, and bytes sent over the cable as a
// careful sender sends them.
#pragma once

#include <initializer_list>
#include <string>

#include "pc/pc.h"

namespace test_support {

// A PC with sound and the default SoundFont on the MPU-401's MIDI OUT.
pc::PcConfig with_gm_synth();

// Empty when the default SoundFont is installed; otherwise why a test that
// needs it skips:  if (auto why = soundfont_missing(); !why.empty()) GTEST_SKIP() << why;
std::string soundfont_missing();

// Puts the interface into UART mode from the ports (reset, then 3Fh, each
// acknowledge read).
void mpu_uart_mode(pc::Pc& m);
// Sends each byte once the interface takes one (DRR clear), from the ports.
void mpu_send(pc::Pc& m, std::initializer_list<int> bytes);

}  // namespace test_support
