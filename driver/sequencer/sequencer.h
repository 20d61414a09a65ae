// The music sequencer: one sequence at a time, stepped by the driver's timer
// tick, with its tempo set through the timer's divisor. Every timer interrupt
// is one tick of the sequence; each tick steps every track once, and a track
// hands its due events to music_message.
#pragma once

#include "driver/core/machine.h"
#include "driver/sequencer/sequencer_state.h"

namespace drv {

// One tick of the sequencer. The timer runs it first in every tick while
// mode_flags selects a music output, whether or not the driver is busy;
// function 47 runs it once.
void seq_tick();
// Track t: waits out its delta time, then reads and handles its due events.
void track_step(uint16_t t);
// Track t has ended. When it was the last active track, the sequence starts
// again (loop_flag set) or the sequencer goes idle.
void track_end(uint16_t t);
// A tempo of `tempo` microseconds a quarter note (24 bits) becomes the timer
// divisor.
void seq_set_tempo(uint32_t tempo);
// The timer divisor for `tempo` at `ticks_per_quarter`: the driver's tempo
// arithmetic, kept within the divisors the timer can use.
uint16_t seq_tempo_divisor(uint32_t tempo, uint16_t ticks_per_quarter);

// Stops the sequence and silences its notes: the work of function 13, also
// done by driver removal and function 37. The tracks stay where they are.
void seq_stop_playback();

// The offset, from the segment of the normalised `start`, one past the last
// byte the image that begins there may be read to: the end of the allocated
// DOS memory block that holds it (found by walking DOS's chain of blocks, so
// bytes that merely look like a block's header bound nothing), else the end
// of memory. A sequence image is walked that far with 32-bit offsets.
uint32_t seq_image_extent(FarAddr start);
// The same, never past offset FFFFh, for the images that are walked with
// 16-bit offsets.
uint16_t seq_image_end(FarAddr start);

// The request handlers (AH function, AL byte, BX word, DX:DI far address).
void seq_play_midi(Regs& r);   // 12: start the Standard MIDI file image at DX:DI
void seq_stop(Regs& r);        // 13
void seq_is_playing(Regs& r);  // 14: AX = 1 while a sequence plays, else 0
void seq_play_cmf(Regs& r);    // 30: start the CMF image at DX:DI; AX = 1, or BX if refused
void seq_resume(Regs& r);      // 31
void seq_beat(Regs& r);        // 45: AX = beat_count

}  // namespace drv
