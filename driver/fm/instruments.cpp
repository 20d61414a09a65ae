// FM instruments: loading a bank entry into a voice, and replacing bank
// entries from an SBI instrument image (fn 15) or an IBK bank image (fn 57).
#include "driver/fm/instruments.h"

#include "driver/core/driver_data.h"
#include "driver/files/files.h"
#include "driver/fm/opl.h"

namespace drv {

const uint8_t fm_modulator_offset[FM_VOICE_COUNT] = {0x00, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x10, 0x11, 0x12};
const uint8_t fm_carrier_offset[FM_VOICE_COUNT] = {0x03, 0x04, 0x05, 0x0B, 0x0C, 0x0D, 0x13, 0x14, 0x15};

void fm_bank_init() {
  FmInstrument* bank = drv_data().fm.fm_bank;
  for (uint16_t i = 0; i < FM_BANK_ENTRIES; ++i) bank[i] = fm_builtin_bank[i];
}

void fm_load_voice(uint8_t voice, uint8_t program) {
  FmState& fm = drv_data().fm;
  const FmInstrument& in = fm.fm_bank[program & 0x7F];
  const uint8_t mod = fm_modulator_offset[voice];
  const uint8_t car = fm_carrier_offset[voice];
  opl_write(uint8_t(OPL_ROW_CHARACTER + mod), in.mod_character);
  opl_write(uint8_t(OPL_ROW_CHARACTER + car), in.car_character);
  opl_write(uint8_t(OPL_ROW_LEVEL + mod), in.mod_level);
  opl_write(uint8_t(OPL_ROW_LEVEL + car), in.car_level);
  fm.voices[voice].carrier_level = in.car_level;
  opl_write(uint8_t(OPL_ROW_ATTACK_DECAY + mod), in.mod_attack_decay);
  opl_write(uint8_t(OPL_ROW_ATTACK_DECAY + car), in.car_attack_decay);
  opl_write(uint8_t(OPL_ROW_SUSTAIN_RELEASE + mod), in.mod_sustain_release);
  opl_write(uint8_t(OPL_ROW_SUSTAIN_RELEASE + car), in.car_sustain_release);
  opl_write(uint8_t(OPL_ROW_WAVEFORM + mod), in.mod_waveform);
  opl_write(uint8_t(OPL_ROW_WAVEFORM + car), in.car_waveform);
  opl_write(uint8_t(OPL_ROW_FEEDBACK + voice), in.feedback_connection);
}

void fm_bank_store(uint16_t entry, FarAddr record) {
  if (entry >= FM_BANK_ENTRIES) return;
  far_read(record, &drv_data().fm.fm_bank[entry], FM_INSTRUMENT_BYTES);
}

void fm_set_instrument(Regs& r) {
  // An entry number past the bank would overwrite whatever follows it in the
  // driver's data; such a request changes nothing.
  if (r.bx >= FM_BANK_ENTRIES) return;
  const FarAddr image = normalize_far_ptr(FarAddr{r.di, r.dx});
  if (far_read8(image) != SBI_MAGIC_0 || far_read8(far_advance(image, 1)) != SBI_MAGIC_1) return;
  fm_bank_store(r.bx, far_advance(image, SBI_INSTRUMENT_OFFSET));
}

void fm_load_bank(Regs& r) {
  FarAddr record = far_advance(normalize_far_ptr(FarAddr{r.di, r.dx}), IBK_RECORDS_OFFSET);
  for (uint16_t entry = 0; entry < FM_BANK_ENTRIES; ++entry) {
    fm_bank_store(entry, record);
    record = far_advance(record, IBK_RECORD_BYTES);
  }
  r.ax = 0;
}

}  // namespace drv
