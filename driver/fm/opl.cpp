// OPL2 register access: the single write routine, the clear, the set-up and
// the write hook.
#include "driver/fm/opl.h"

#include "driver/core/driver_data.h"

namespace drv {

namespace {

// The chip is given its time by reading the port just written: the length of
// a read is set by the bus, not by the processor.
void settle(uint16_t port, uint16_t reads) { port_in_repeat(port, reads); }

}  // namespace

void opl_write(uint8_t index, uint8_t value) {
  port_out(OPL_INDEX_PORT, index);
  settle(OPL_INDEX_PORT, OPL_INDEX_SETTLE_READS);
  port_out(OPL_DATA_PORT, value);
  settle(OPL_DATA_PORT, OPL_DATA_SETTLE_READS);
  FarAddr hook = drv_data().opl.write_hook;
  if (hook.seg != 0) {
    Regs r{};
    r.ax = reg_make(value, index);
    r.flags = cpu_flags();
    call_far(hook, r);
  }
}

void opl_clear() {
  for (uint16_t index = 0; index <= 0xFF; ++index) opl_write(uint8_t(index), 0x00);
}

void opl_init() {
  opl_clear();
  opl_write(OPL_TEST_REGISTER, OPL_WAVEFORM_ENABLE);
}

void fm_set_write_hook(Regs& r) {
  cpu_cli();
  drv_data().opl.write_hook = FarAddr{r.bx, r.es};
  cpu_sti();
}

}  // namespace drv
