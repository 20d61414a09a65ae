// Creative Voice files played block by block through the DMA engine: from a
// named file (function 5) or from an image in the client's memory (function
// 6). After the 26-byte file header come blocks of a type byte and a 24-bit
// length: sound data (1), its continuation (2), silence (3), marker (4),
// text (5), repeat start and end (6, 7), extended (8), sound data in the
// new format (9); 0 ends the file.
//
// How this reader takes them:
// - every length is held to what the source still has, so a file cut short
//   ends at its last whole sample;
// - every block plays right behind the one before it, with no pause of its
//   own (a silence block for exactly its periods); a continuation goes on
//   in the time constant, pack and format of the last sound block, however
//   many blocks without sound stand between;
// - markers, texts and repeats are stepped over (a repeated stretch plays
//   once), and so is a sound block that cannot be played (a pack past 3, a
//   new-format block in another encoding or at a rate the DSP has no time
//   constant for, a block shorter than its fields);
// - silence plays as 8-bit silence at its own time constant, whatever the
//   pack of the sound before it;
// - an extended block is read and set aside: the sound block after it plays
//   at its own time constant and pack;
// - a new-format block of 8-bit or 16-bit PCM of any channel count plays as
//   8-bit mono, of 4-, 2.6- or 2-bit ADPCM (mono) in its pack.
#pragma once

#include "driver/core/machine.h"

namespace drv {

// The most an image given to function 6 is read to.
constexpr uint16_t VOC_IMAGE_MOST = 0xFF00;

// Reads the next block header: sets the stream's next block up from a block
// with sound or silence, steps over one without, or marks the stream's end
// at the terminator, at a type this reader does not know or at the end of
// the source.
void voc_next_block();

// Requests.
void voc_play_file(Regs& r);  // 5: DX:DI = name; AX = 0, FFFFh if it cannot be opened
void voc_play_mem(Regs& r);   // 6: DX:DI = image, BX = its length (0: bounded by its memory block); AX = 0
// Neither plays anything while no DSP has been found.

}  // namespace drv
