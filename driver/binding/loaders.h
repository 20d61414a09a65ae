// The whole-file loaders: a file read through the driver's own file functions
// (23 opens and sizes it, 24 reads it) into one block of far memory that the
// caller owns and releases with rt_farfree.
#pragma once

#include "driver/core/machine.h"

// The file named at `name` (at most its first 65,535 bytes) in a new block,
// or FAR_NULL for a file that cannot be opened, an empty file or no memory.
FarAddr load_file_image(FarAddr name);
// The file named at `name` in a new block when it has at most `most` bytes;
// `size` receives its size (-1 when it cannot be opened). FAR_NULL for a file
// that cannot be opened, an empty one, one longer than `most` (size > most:
// the client plays it from the file instead), or no memory.
FarAddr load_file_image_within(FarAddr name, uint32_t most, int32_t& size);
// The whole file named at `name`, of any size, in a new block, or FAR_NULL
// for a file that cannot be opened, an empty file or one that free memory
// does not hold; the player uses it for MID and CMF files.
FarAddr load_sequence_image(FarAddr name);
// Loads the IBK bank named at `name` into the driver (function 57): 0 when
// the bank was handed over, -1 when the file cannot be loaded or is shorter
// than a whole IBK (3,204 bytes). A file that long is handed over whatever
// it holds.
int16_t load_bank_file(FarAddr name);
