// The digital-audio subsystem's view of the driver's current read source
// (driver/files): how much it still holds, and moving over bytes that are not
// sound (a VOC block the player steps over, the WAV chunks around the data, a
// header read ahead) without reading them into memory, or back to them.
#pragma once

#include "driver/core/bytes.h"
#include "driver/core/machine.h"

namespace drv {

// Reads up to `count` bytes from the current source to `to`; the count
// delivered (0 at the end of the source and after a failed read).
uint16_t source_read(FarAddr to, uint16_t count);
// Bytes from the read position to the end of the current source.
uint32_t source_left();
// Moves the read position `count` bytes on, at most to the end.
void source_skip(uint32_t count);
// The read position, in bytes from the source's start (SOURCE_NO_POSITION
// when there is no source to ask); and a move back to such a position.
constexpr uint32_t SOURCE_NO_POSITION = 0xFFFFFFFFu;
uint32_t source_position();
void source_seek(uint32_t position);

// How many bytes of the image at `image` (normalised) may be read: `given`
// when the client says (nonzero), never past the end of the DOS memory block
// that holds the image, and at most `most`.
uint16_t source_image_length(FarAddr image, uint16_t given, uint16_t most);

}  // namespace drv
