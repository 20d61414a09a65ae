// 8-bit sampled sound on the PC speaker by pulse-width modulation. While a
// sound plays, spk_sample_isr replaces the driver's tick on the timer
// interrupt and channel 0 interrupts once an output sample (18,643 Hz unless
// function 67 says otherwise); each interrupt loads channel 2, which drives
// the speaker, with a one-shot low pulse whose length in timer clocks comes
// from the sample through spk_width_table. The sound plays from an image the
// client holds in memory: the first 8-bit sound block of a VOC image
// (function 27) or the data of a WAV image (function 64).
//
// How this player takes what it is given:
// - the sample step is the source's rate over the rate channel 0 really
//   interrupts at (the timer's 1193182 Hz over the 8-bit divisor, 18,939 Hz
//   for the default rate), so a sound plays at its own pitch and for its own
//   length whatever divisor the rate gives;
// - an image is read only as far as the DOS memory block that holds it (at
//   most 64 KiB): a sound that goes on past it ends there;
// - a VOC sound block in a packed encoding (ADPCM) is stepped over like any
//   block without 8-bit sound, and so is one shorter than its fields; a
//   time constant above 240 plays at its own rate;
// - a WAV file's chunks are walked as the DSP's player walks them: PCM of 1
//   to 32 bits and 1 to 8 channels plays, at any rate, each frame as the
//   mean of its first two channels' most significant bytes; anything else
//   is refused (FFFFh), and so is a rate of 0 or one above 1,048,576 Hz;
// - on the interrupt that steps past the data's end the last sample is
//   played again, never the byte behind the data;
// - an output rate below 4654 Hz plays at 4654 Hz, the slowest channel 0's
//   8-bit divisor reaches;
// - once the timer has been released (function 46, 37 or the driver's
//   removal) no sound starts, since channel 0 stays at the system rate, and
//   the release itself ends a sound in progress.
#pragma once

#include "driver/core/machine.h"

namespace drv {

// Timer clocks a pulse lasts, 0 to 63, for each unsigned 8-bit sample.
extern const uint8_t spk_width_table[256];

// Output rates: the slowest whose channel-0 divisor (1191180 / rate) still
// fits in 8 bits. Every 16-bit rate from there up plays.
constexpr uint16_t SPEAKER_SLOWEST_RATE = 4654;
constexpr uint32_t SPEAKER_DIVISOR_CLOCK = 1191180;
// The user countdown's clocks a sample interrupt, whatever the period.
constexpr uint32_t SPEAKER_COUNTDOWN_CLOCKS = 64;

// The sample handler on the timer interrupt while the speaker plays.
void spk_sample_isr(Regs& r);
// Ends speaker playback if it runs (the timer release).
void spk_end_playback();

// Requests.
void spk_stop(Regs& r);        // 21: the stop sequence, playing or not
void spk_play_mem(Regs& r);    // 27: DX:DI = VOC image; AX = 0
void spk_is_playing(Regs& r);  // 28: AX = 1 while the speaker plays, else 0
void spk_play_wav(Regs& r);    // 64: DX:DI = WAV image; AX = 1, FFFFh when refused
void spk_set_rate(Regs& r);    // 67: BX = output rate in Hz, from the next start on

}  // namespace drv
