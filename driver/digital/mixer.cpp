// The Sound Blaster Pro mixer's requests: plain register writes. The three
// volume requests answer FFFFh, and write nothing, when no Pro mixer
// answered the detection's test; the others write whatever is there.
#include "driver/digital/mixer.h"

#include "driver/core/driver_data.h"
#include "driver/digital/sound_blaster.h"

namespace drv {

void mix_write(uint8_t reg, uint8_t value) {
  port_out(dsp_port(DSP_MIXER_INDEX), reg);
  port_out(dsp_port(DSP_MIXER_DATA), value);
}

uint16_t mix_set_level(uint8_t reg, uint8_t value) {
  if (drv_data().digital.dsp.mixer_present < 1) return 0xFFFF;
  mix_write(reg, value);
  return 0;
}

void mix_set_master(Regs& r) { r.ax = mix_set_level(MIX_MASTER, reg_lo(r.bx)); }
void mix_set_voice(Regs& r) { r.ax = mix_set_level(MIX_VOICE, reg_lo(r.bx)); }
void mix_set_fm(Regs& r) { r.ax = mix_set_level(MIX_FM, reg_lo(r.bx)); }
void mix_set_mic(Regs& r) { mix_write(MIX_MIC, reg_lo(r.bx)); }
void mix_select_input(Regs& r) { mix_write(MIX_INPUT, reg_lo(r.bx)); }
void mix_set_line(Regs& r) {
  const uint8_t level = reg_lo(r.bx);
  mix_write(MIX_LINE, uint8_t(level | (level << 4)));
}

}  // namespace drv
