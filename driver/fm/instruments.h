// FM instruments: the OPL2 register layout of one voice, the loading of a
// bank entry into a voice, the built-in bank, and the two requests that
// replace bank entries from SBI instrument and IBK bank images.
#pragma once

#include "driver/core/machine.h"
#include "driver/fm/fm_state.h"

// OPL2 register rows. An operator's register is its row plus the operator's
// offset; the C0h, A0h and B0h rows take the voice number.
constexpr uint8_t OPL_ROW_CHARACTER = 0x20;        // tremolo, vibrato, sustain, KSR, multiplier
constexpr uint8_t OPL_ROW_LEVEL = 0x40;            // key-scale level, attenuation
constexpr uint8_t OPL_ROW_ATTACK_DECAY = 0x60;
constexpr uint8_t OPL_ROW_SUSTAIN_RELEASE = 0x80;
constexpr uint8_t OPL_ROW_FNUMBER_LOW = 0xA0;      // F-number bits 0-7
constexpr uint8_t OPL_ROW_KEY_BLOCK = 0xB0;        // key-on 20h, block bits 2-4, F-number bits 8-9
constexpr uint8_t OPL_ROW_FEEDBACK = 0xC0;         // feedback, connection
constexpr uint8_t OPL_ROW_WAVEFORM = 0xE0;
constexpr uint8_t OPL_RHYTHM_REGISTER = 0xBD;      // depths, percussion mode, drum keys
constexpr uint8_t OPL_CSM_KEYSPLIT_REGISTER = 0x08;

constexpr uint8_t OPL_KEY_ON = 0x20;
constexpr uint8_t OPL_LEVEL_ATTENUATION = 0x3F;    // attenuation bits of a 40h register
constexpr uint8_t OPL_MAX_ATTENUATION = 63;

// SBI instrument file: magic "SBI" 1Ah (only "SB" is examined), 32-byte name,
// the instrument at 36, 5 reserved bytes.
constexpr uint8_t SBI_MAGIC_0 = 0x53;  // 'S'
constexpr uint8_t SBI_MAGIC_1 = 0x42;  // 'B'
constexpr uint16_t SBI_INSTRUMENT_OFFSET = 36;

// IBK bank file: magic "IBK" 1Ah (not examined), 128 records of 16 bytes (the
// instrument, then 5 reserved bytes), then 128 names of 9 bytes.
constexpr uint16_t IBK_RECORDS_OFFSET = 4;
constexpr uint16_t IBK_RECORD_BYTES = 16;

namespace drv {

// Operator offsets of voices 0 to 8.
extern const uint8_t fm_modulator_offset[FM_VOICE_COUNT];
extern const uint8_t fm_carrier_offset[FM_VOICE_COUNT];

// The instruments the driver starts with.
extern const FmInstrument fm_builtin_bank[FM_BANK_ENTRIES];

// The start-up contents of fm_bank: the built-in instruments.
void fm_bank_init();

// Writes the bank entry of `program` into `voice` (11 registers, key and
// frequency untouched) and records its carrier level byte in the voice.
void fm_load_voice(uint8_t voice, uint8_t program);

// Replaces bank entry `entry` (0 to 127) with the 11 instrument bytes at far
// address `record`, as a CMF start does for its instrument block. Entries
// above 127 do not exist and are left alone.
void fm_bank_store(uint16_t entry, FarAddr record);

// The request handlers (AH function, AL byte, BX word, DX:DI far address).
void fm_set_instrument(Regs& r);  // 15: bank entry BX from the SBI image at DX:DI
void fm_load_bank(Regs& r);       // 57: all 128 entries from the IBK image at DX:DI; AX = 0

}  // namespace drv
