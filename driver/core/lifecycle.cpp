// Installation and removal of the driver, its closing from the request side
// (fn 37), and the one-time setting of its data's initial values.
#include "driver/binding/request.h"
#include "driver/core/core.h"
#include "driver/digital/digi_playback.h"
#include "driver/files/files.h"
#include "driver/fm/opl.h"
#include "driver/fm/voices.h"
#include "driver/peripheral/sample_mixer.h"
#include "driver/peripheral/xms_store.h"
#include "driver/sequencer/sequencer.h"

namespace {

constexpr uint8_t TIMER_INT = 0x08;
}  // namespace

namespace drv {

void drv_data_init() {
  DriverData& data = drv_data();
  data.core.busy_count = -1;
  data.core.mode_flags = MODE_FLAGS_INITIAL;
  data.core.loop_flag = 1;
  data.core.xms_handle = XMS_NO_HANDLE;
  file_init();
  fm_data_init();
  digital_data_init();
  mixer_data_init();
  data.core.data_ready = 1;
}

void drv_quiet(Regs& r) {
  CoreState& core = drv_data().core;
  seq_stop_playback();
  opl_clear();
  timer_to_system_rate();
  file_close_source();
  vector_set(DRIVER_INT, core.saved_vector_63);
}

}  // namespace drv

void drv_install() {
  cpu_cli();
  CoreState& core = drv_data().core;
  if (core.data_ready == 0) drv::drv_data_init();
  // A second installation would save the driver's own handlers as the ones
  // to chain to and to put back; the first one stays in force instead.
  if (core.installed != 0) {
    cpu_sti();
    return;
  }
  core.counted_names = 0;

  core.saved_vector_63 = vector_get(DRIVER_INT);
  vector_set(DRIVER_INT, routine_address(&drv::request_dispatch));

  FarAddr stack = far_addr(core.timer_stack);
  core.timer_stack_top = FarAddr{uint16_t(stack.off + TIMER_STACK_BYTES), stack.seg};

  drv::opl_init();

  core.saved_vector_08 = vector_get(TIMER_INT);
  vector_set(TIMER_INT, routine_address(&drv::timer_tick));

  // Whatever mode channel 0 is in (the BIOS's square wave), the first rate
  // goes with the control word.
  core.channel0_rate_mode = 0;
  drv::tick_set_divisor(drv::INSTALL_DIVISOR);
  core.installed = 1;
  cpu_sti();
}

void drv_remove() {
  cpu_cli();
  CoreState& core = drv_data().core;
  // Without an installation there are no saved vectors to put back.
  if (core.installed == 0) {
    cpu_sti();
    return;
  }
  drv::digi_stop_playback();
  drv::seq_stop_playback();
  drv::opl_clear();
  drv::timer_to_system_rate();
  drv::file_close_source();
  vector_set(TIMER_INT, core.saved_vector_08);
  vector_set(DRIVER_INT, core.saved_vector_63);
  drv::xms_free_block();
  core.installed = 0;
  cpu_sti();
}
