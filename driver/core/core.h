// The driver core: installation and removal, the request dispatcher and its
// table, the timer service, and the core's own request handlers.
//
// The driver's entries reached through the vector table (request_dispatch on
// the driver interrupt, timer_tick on the timer interrupt) take the register
// image of their interrupt. A request handler receives the request's
// registers (AH = function number, AL, BX, CX, DX, SI, DI, BP, and ES = DX, so
// that ES:DI is the client's far address) and leaves its results in r.ax and
// r.dx; every other register and the flags go back to the client as it
// passed them.
#pragma once

#include "driver/core/driver_data.h"
#include "driver/core/machine.h"

// The direct entries of the client (declared for it in driver/binding/driver_api.h).
void drv_install();
void drv_remove();

namespace drv {

using DriverFunction = void (*)(Regs&);

// Function numbers 0 to 78. An entry that is null (0, 39, 40, and the
// functions of subsystems not in this build) has no handler.
constexpr uint16_t DRIVER_FUNCTION_COUNT = 79;
extern const DriverFunction drv_function_table[DRIVER_FUNCTION_COUNT];

// What a request for a function without a handler returns in AX.
constexpr uint16_t DRV_NO_FUNCTION = 0xFFFF;
// What a request the driver refuses returns in AX (or DX:AX, high word 0).
constexpr uint16_t DRV_REFUSED = 0xFFFF;

// Function 36's signature, DX:AX = "KV" "10".
constexpr uint16_t DRV_SIGNATURE_HIGH = 0x4B56;  // 'K', 'V'
constexpr uint16_t DRV_SIGNATURE_LOW = 0x3130;   // '1', '0'

// Sets the initial values of the driver's data that are not zero, once: the
// program's static data is zeroed when it is loaded, where the DOS program
// would carry these values in its initialised data. drv_install runs it while
// core.data_ready is still 0, so a value set by a request (the write hook, a
// frozen timer) is never reset by a later installation.
void drv_data_init();

// Handler of the driver interrupt: runs one request through the table.
void request_dispatch(Regs& r);

// --- Timer service ---------------------------------------------------------

// Divisors of timer channel 0: the driver's 500 Hz tick, and the value that
// the BIOS itself programs (a count of 0, taken by the 8254 as 65536), which
// the timer release puts back.
constexpr uint16_t INSTALL_DIVISOR = 2386;
constexpr uint32_t SYSTEM_TIMER_COUNT = 65536;
// The fastest tick that a song (a CMF file's clock rate, a MIDI file's tempo)
// or a request can set: 2,000 ticks a second (1,193,182 / 597 = 1,998.6).
// Real songs ask for far less (CMF files 96 to 215 ticks a second, MIDI files
// of 480 ticks a quarter 960 at 120 beats a minute), and the whole tick, its
// entry, the sequencer step and the chaining, runs with interrupts disabled:
// at the 63,222 ticks a second a damaged CMF header asks for, a slow 386
// does nothing but take the timer interrupt, and the player never gets to
// its next key. A song that asks for more plays at this rate.
constexpr uint16_t TICK_FASTEST_DIVISOR = 597;
// Timer clocks per millisecond of the user countdown.
constexpr uint32_t CLOCKS_PER_MS = 1193;

// Handler of the timer interrupt while the driver is installed.
void timer_tick(Regs& r);
// The bookkeeping of a tick that is not chained and finds the driver idle.
void tick_work();
// Programs channel 0 with `divisor` and restarts the chaining count, unless
// the timer is frozen. A divisor of 0 is ignored (the rate stays as it is).
// It does not write tick_divisor.
void pit_set_divisor(uint16_t divisor);
// The driver's tick from now on: `divisor`, or TICK_FASTEST_DIVISOR for a
// faster one, kept in tick_divisor (also while the timer is frozen) and
// programmed as pit_set_divisor does, except that from within the timer
// interrupt's sequencer step, once channel 0 is in the driver's mode, the
// count alone is written: the new rate takes effect from the next period,
// and the tick keeps its grid.
void tick_set_divisor(uint16_t divisor);
// The timer release: system rate, then frozen (fn 46, fn 37, removal).
void timer_to_system_rate();

// --- Request handlers of the core ------------------------------------------

void file_last_error(Regs& r);      // 3: AX = last_dos_error, then cleared
void clock_set(Regs& r);            // 9: arm the countdown with BX milliseconds
void clock_reset(Regs& r);          // 10: re-arm it with its last length
void clock_expired(Regs& r);        // 11: AX = countdown_expired
void drv_set_mode(Regs& r);         // 19: mode_flags = AL
void seq_use_speaker(Regs& r);      // 22: speaker_channel = AL
void seq_set_loop(Regs& r);         // 29: loop_flag = BL
void drv_version(Regs& r);          // 36: DX:AX = signature
void drv_quiet(Regs& r);            // 37: close the driver from the request side
void use_counted_strings(Regs& r);  // 38: counted_names = 1
void timer_release(Regs& r);        // 46: AX = FFFFh
void seq_tick_now(Regs& r);         // 47: one sequencer tick
void timer_get_divisor(Regs& r);    // 48: AX = tick_divisor
void digi_set_hook(Regs& r);        // 62: digi_poll_enabled = BL

}  // namespace drv
