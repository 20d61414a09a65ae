// The driver interrupt: one numbered request per interrupt, run through the
// function table with the driver counted busy; and the core's small requests
// that set or read its state.
#include "driver/core/core.h"

namespace drv {

void request_dispatch(Regs& r) {
  CoreState& core = drv_data().core;
  core.busy_count = int16_t(core.busy_count + 1);
  const Regs saved = r;

  // The number is checked against the table: a number without a handler
  // must never lead anywhere, so it changes nothing and answers FFFFh.
  const uint8_t number = reg_hi(r.ax);
  const DriverFunction handler = number < DRIVER_FUNCTION_COUNT ? drv_function_table[number] : nullptr;
  if (handler == nullptr) {
    r = saved;
    r.ax = DRV_NO_FUNCTION;
    core.busy_count = int16_t(core.busy_count - 1);
    return;
  }

  // The handler works on the image itself (one copy fewer: a request runs
  // with interrupts disabled, and on a slow 386 each instruction of it
  // counts against the speaker's next sample).
  r.es = saved.dx;  // ES:DI addresses the client's memory
  handler(r);
  core.result_ax = r.ax;
  core.result_dx = r.dx;

  // Every other register, and the flags the client's int pushed (so a carry
  // set by a handler is lost), go back as they came.
  r = saved;
  core.busy_count = int16_t(core.busy_count - 1);
  r.ax = core.result_ax;
  r.dx = core.result_dx;
}

void file_last_error(Regs& r) {
  CoreState& core = drv_data().core;
  r.ax = core.last_dos_error;
  core.last_dos_error = 0;
}

void drv_set_mode(Regs& r) { drv_data().core.mode_flags = reg_lo(r.ax); }

void seq_use_speaker(Regs& r) { drv_data().core.speaker_channel = reg_lo(r.ax); }

void seq_set_loop(Regs& r) { drv_data().core.loop_flag = reg_lo(r.bx); }

void drv_version(Regs& r) {
  r.ax = DRV_SIGNATURE_LOW;
  r.dx = DRV_SIGNATURE_HIGH;
}

void use_counted_strings(Regs& r) { drv_data().core.counted_names = 1; }

void digi_set_hook(Regs& r) { drv_data().core.digi_poll_enabled = reg_lo(r.bx); }

}  // namespace drv
