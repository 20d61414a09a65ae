// The Sound Blaster Pro mixer: its registers, one write each, at the DSP's
// base port + 4 (index) and + 5 (data). Volume registers hold the left level
// in the high nibble and the right in the low one.
#pragma once

#include "driver/core/machine.h"

namespace drv {

constexpr uint8_t MIX_RESET = 0x00;
constexpr uint8_t MIX_VOICE = 0x04;
constexpr uint8_t MIX_MIC = 0x0A;
constexpr uint8_t MIX_INPUT = 0x0C;
constexpr uint8_t MIX_MASTER = 0x22;
constexpr uint8_t MIX_FM = 0x26;
constexpr uint8_t MIX_LINE = 0x2E;
constexpr uint8_t MIX_FULL_LEVEL = 0xFF;

// Selects `reg` and writes `value`.
void mix_write(uint8_t reg, uint8_t value);
// A volume register, when the mixer is there: 0, or FFFFh with nothing written.
uint16_t mix_set_level(uint8_t reg, uint8_t value);

// Requests.
void mix_set_master(Regs& r);    // 32: register 22h = BL
void mix_set_voice(Regs& r);     // 33: register 04h = BL
void mix_set_fm(Regs& r);        // 34: register 26h = BL
void mix_set_mic(Regs& r);       // 74: register 0Ah = BL
void mix_select_input(Regs& r);  // 75: register 0Ch = BL
void mix_set_line(Regs& r);      // 76: register 2Eh = BL in both nibbles

}  // namespace drv
