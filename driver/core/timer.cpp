// The timer service: the driver's tick on interrupt 08h, the hand-over of
// every chain_limit-th tick to the system timer handler, the tick work on the
// driver's own stack, the one routine that reprograms timer channel 0, the
// driver's tick rate and its bound, the timer release and the user countdown.
#include "driver/core/core.h"
#include "driver/digital/digi_playback.h"
#include "driver/peripheral/sample_mixer.h"
#include "driver/sequencer/sequencer.h"
#include "driver/speaker/speaker.h"

namespace drv {

namespace {

constexpr uint16_t PIC_COMMAND_PORT = 0x20;
constexpr uint8_t PIC_END_OF_INTERRUPT = 0x20;
constexpr uint16_t PIT_CONTROL_PORT = 0x43;
constexpr uint16_t PIT_CHANNEL0_PORT = 0x40;
constexpr uint8_t PIT_CHANNEL0_RATE = 0x34;  // channel 0, low then high byte, mode 2, binary

// Channel 0 with `count` clocks a period (1 to 65536; 65536 is written as
// 0), and the chaining restarted for that rate: the count starts at the
// limit, so the first tick after a change goes to the system handler.
//
// The control word restarts the counter: the period in progress is cut off
// at the count's write, however far into it the caller is. With
// `keep_phase`, once channel 0 is in the driver's mode (rate generator, low
// then high byte), the count alone is written, and the 8254 takes it at the
// end of the period in progress: the tick's grid goes on, and the new rate
// takes effect from the next period.
void program_channel0(uint32_t count, bool keep_phase) {
  CoreState& core = drv_data().core;
  const uint16_t flags = cpu_flags();
  cpu_cli();
  uint16_t limit = uint16_t(0xFFFFu / count);
  if (limit == 0) limit = 1;  // the system rate: every tick is the system's
  core.chain_limit = limit;
  core.chain_count = limit;
  if (!keep_phase || core.channel0_rate_mode == 0) {
    port_out(PIT_CONTROL_PORT, PIT_CHANNEL0_RATE);
    core.channel0_rate_mode = 1;
  }
  port_out(PIT_CHANNEL0_PORT, uint8_t(count));
  port_out(PIT_CHANNEL0_PORT, uint8_t(count >> 8));
  cpu_set_flags(flags);
}

}  // namespace

void pit_set_divisor(uint16_t divisor) {
  if (drv_data().core.timer_frozen != 0) return;
  if (divisor == 0) return;  // no rate is asked for: keep the one in force
  program_channel0(divisor, false);
}

void tick_set_divisor(uint16_t divisor) {
  CoreState& core = drv_data().core;
  if (divisor < TICK_FASTEST_DIVISOR) divisor = TICK_FASTEST_DIVISOR;
  // A rate the sequence sets as it plays (a tempo event, a loop's restart)
  // keeps the tick's grid: a restart's comes after the voices' reset,
  // milliseconds into the tick, and with the counter restarted there a
  // looped pass would last that much longer than its ticks, by as much as
  // the machine's speed makes it. A start by a request has no grid to keep:
  // its first tick comes one period of its own rate after it.
  if (core.timer_frozen == 0) program_channel0(divisor, core.in_sequencer_tick != 0);
  core.tick_divisor = divisor;
}

void timer_to_system_rate() {
  CoreState& core = drv_data().core;
  const uint16_t flags = cpu_flags();
  cpu_cli();
  // Speaker samples play only at the speaker's own rate of channel 0.
  spk_end_playback();
  if (core.timer_frozen == 0) program_channel0(SYSTEM_TIMER_COUNT, false);
  core.timer_frozen = 1;
  cpu_set_flags(flags);
}

void timer_tick(Regs& r) {
  CoreState& core = drv_data().core;

  // The sequencer steps at every interrupt, busy or not.
  if (core.mode_flags & MODE_SEQUENCER_MASK) {
    core.in_sequencer_tick = 1;
    seq_tick();
    core.in_sequencer_tick = 0;
  }

  core.chain_count = uint16_t(core.chain_count + 1);
  if (core.chain_count >= core.chain_limit) {
    core.chain_count = 0;
    // The system handler counts the time of day and sends its own end of
    // interrupt; it gets a copy so that the interrupted registers stay intact.
    Regs system = r;
    call_interrupt_handler(core.saved_vector_08, system);
    return;
  }

  core.busy_count = int16_t(core.busy_count + 1);
  port_out(PIC_COMMAND_PORT, PIC_END_OF_INTERRUPT);
  if (core.busy_count == 0)
    tick_work();
  else
    core.skipped_ticks = uint16_t(core.skipped_ticks + 1);
  core.busy_count = int16_t(core.busy_count - 1);
}

namespace {

// The tick work proper, on the driver's own stack with interrupts enabled.
void tick_work_on_own_stack() {
  CoreState& core = drv_data().core;
  cpu_sti();  // later ticks may now come in; they find the driver busy

  core.countdown = int32_t(uint32_t(core.countdown) - core.tick_divisor);
  if (uint16_t(uint32_t(core.countdown) >> 16) & 0x8000) core.countdown_expired = 1;
  if (core.mode_flags & MODE_SAMPLE_MIXER) mixer_tick();
  if (core.digi_poll_enabled != 0) digi_poll_step();

  cpu_cli();  // back on the interrupted stack with interrupts disabled
}

}  // namespace

void tick_work() {
  cpu_cli();
  run_on_stack(drv_data().core.timer_stack_top, &tick_work_on_own_stack);
}

void clock_set(Regs& r) {
  CoreState& core = drv_data().core;
  const uint32_t count = uint32_t(r.bx) * CLOCKS_PER_MS;
  const uint16_t flags = cpu_flags();
  cpu_cli();
  core.countdown = int32_t(count);
  core.countdown_reload = count;
  core.countdown_expired = 0;
  cpu_set_flags(flags);
}

void clock_reset(Regs& r) {
  CoreState& core = drv_data().core;
  core.countdown = int32_t(core.countdown_reload);
  core.countdown_expired = 0;
}

void clock_expired(Regs& r) { r.ax = drv_data().core.countdown_expired; }

void timer_release(Regs& r) {
  timer_to_system_rate();
  r.ax = 0xFFFF;
  cpu_sti();
}

void seq_tick_now(Regs& r) { seq_tick(); }

void timer_get_divisor(Regs& r) { r.ax = drv_data().core.tick_divisor; }

}  // namespace drv
