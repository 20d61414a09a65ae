// The driver core's state: installation, dispatch and the timer service.
//
// The program's static data is zeroed when it is loaded. The fields whose
// initial value is not zero (busy_count, mode_flags, loop_flag, xms_handle)
// are set once, by the driver's data initialiser, which drv_install runs
// while `data_ready` is still 0 (see driver/core/core.h). Everything else
// starts at zero, as the tables of the core's data say.
#pragma once

#include "driver/core/machine.h"

// Private stack of the tick work. The tick work runs with interrupts enabled,
// so a timer interrupt can nest at its deepest point: in the real-mode build
// that reaches about 390 bytes, and 640 keeps a quarter of the stack free.
constexpr uint16_t TIMER_STACK_BYTES = 640;

// mode_flags: routing of sequenced music and optional tick work.
constexpr uint8_t MODE_SPEAKER_MUSIC = 0x02;  // notes of speaker_channel on the PC speaker
constexpr uint8_t MODE_FM_MUSIC = 0x04;       // notes on the FM voices
constexpr uint8_t MODE_MIDI_OUT = 0x10;       // all-notes-off also goes to the MIDI output
constexpr uint8_t MODE_SAMPLE_MIXER = 0x20;   // the tick work runs the sample mixer
constexpr uint8_t MODE_SEQUENCER_MASK = MODE_SPEAKER_MUSIC | MODE_FM_MUSIC | MODE_MIDI_OUT;  // 16h
constexpr uint8_t MODE_FLAGS_INITIAL = 0x0C;  // FM music (bit 3 has no effect)

// The XMS handle value meaning "no block held".
constexpr uint16_t XMS_NO_HANDLE = 0xFFFF;

struct CoreState {
  uint8_t data_ready;  // 0 in the loaded image; 1 once the initial values are set
  uint8_t installed;   // 1 from drv_install to drv_remove

  // Dispatch.
  int16_t busy_count;       // -1 idle; 0 or more while a request or the tick work runs
  FarAddr saved_vector_63;  // previous handler of the driver interrupt
  FarAddr saved_vector_08;  // the system timer handler, chained to by the tick
  uint16_t result_ax;       // AX and DX of the last handler
  uint16_t result_dx;

  // Options and latches set by requests.
  uint8_t mode_flags;         // MODE_* bits, initially MODE_FLAGS_INITIAL
  uint8_t speaker_channel;    // MIDI channel played on the speaker (fn 22)
  uint8_t counted_names;      // names and lines are length-prefixed (fn 38)
  uint8_t loop_flag;          // sequences start again at their end (fn 29), initially 1
  uint8_t digi_poll_enabled;  // the tick work runs the digital-audio poll (fn 62)
  uint16_t last_dos_error;    // DOS error of the last failed file operation (fn 3)
  uint16_t timer_frozen;      // 1 once the timer is back at the system rate for good
  uint16_t xms_handle;        // extended-memory block of the sample services, or XMS_NO_HANDLE

  // Timer service.
  uint16_t tick_divisor;       // channel-0 divisor of the driver's tick in force
  uint16_t chain_limit;        // ticks per call of the system timer handler
  uint16_t chain_count;        // ticks counted towards chain_limit
  int32_t countdown;           // user countdown, in timer-input clocks
  uint32_t countdown_reload;   // its length as last armed (fn 9)
  uint8_t countdown_expired;   // 1 once the countdown went below zero
  uint16_t skipped_ticks;      // tick work left out because the driver was busy (wraps)
  uint8_t channel0_rate_mode;  // 1 once the driver has put channel 0 in its mode since drv_install
  uint8_t in_sequencer_tick;   // 1 while the timer interrupt steps the sequencer

  // The tick work's stack and its initial pointer (the end of the area);
  // run_on_stack keeps the interrupted program's stack while the work runs.
  FarAddr timer_stack_top;
  uint8_t timer_stack[TIMER_STACK_BYTES];
};
