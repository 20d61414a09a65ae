// RIFF WAVE files played through the DMA engine as one stream of samples:
// from an image in the client's memory (function 58) or from a named file
// (function 59).
//
// The chunks are walked from the start of the file, each length held to what
// the file has: "fmt " says how the samples are stored, "data" holds them,
// in either order; every other chunk before both is passed over. PCM of 1
// to 32 bits (8-bit and narrower unsigned, wider signed) and 1 to 8
// channels at a rate the DSP has a time constant for plays: 8-bit mono up to
// the DSP's normal-mode rate as it is, everything else as 8-bit mono
// converted by sample_convert (channels averaged, the rate halved through a
// low-pass above 23 kHz, rounded with dither). Anything else (not RIFF WAVE,
// another format tag, no "fmt ", no "data") is refused: nothing plays and
// the request answers FFFFh. Playback ends with the data, however the file
// goes on.
#pragma once

#include "driver/core/machine.h"

namespace drv {

// What a WAV file's format chunk says.
struct WavFormat {
  uint16_t tag;  // of the extensible format, its own
  uint16_t channels;
  uint32_t rate;
  uint16_t bits;
};

// Walks the WAV file that the current source holds, read from its start, to
// its data: true for PCM of 1 to 32 bits and 1 to 8 channels (at any rate),
// with the source at the data's first byte, `length` the data's length as
// far as the file has it and wav_header in canonical form (below); false
// when the file is refused.
bool wav_find_pcm(WavFormat& format, uint32_t& length);

// Starts the WAV file that the current source holds, read from its start:
// 0 once the transfer runs, FFFFh when the file is refused. wav_header then
// holds the file's header in canonical form: RIFF and WAVE, a 16-byte
// "fmt " chunk, and "data" with the data's length as far as the file has it.
uint16_t wav_start();

// Requests.
void wav_play_mem(Regs& r);   // 58: DX:DI = image, BX = its length (0: bounded by its memory block)
void wav_play_file(Regs& r);  // 59: DX:DI = name; AX = 0, FFFFh if it cannot be opened or is refused
// Both refuse everything (FFFFh) while no DSP has been found.

}  // namespace drv
