// A hostile driver client: one that writes any byte of the program's memory
// (the driver's data, the player's and the runtime's records, the PSP and
// the memory control block before it) between requests with any registers,
// as a DOS program can. Nothing of what it does may take the host further
// than the emulated machine's own end: a crash of the machine, DOS ending
// the program, or the driver going on with its garbage.
//
// An input is read in order (fuzz::Bytes, 0 past its end): a count of steps
// (at most kMostSteps), the steps, and the rest, which is both the file
// C:HOSTILE.DAT and an image in far memory. Each step is one of
//
//   op & 3 == 0  an overwrite: the area (byte % 4: runtime, player, driver,
//                the whole block), the offset in it (word % its size), the
//                count (byte + 1, cut at the area's end), then the bytes;
//   op & 3 == 1  a request: AH (any byte), AL, then BX, CX, DX, SI, DI, BP
//   op & 3 == 2    and DS (words), then where DX:DI points (byte % 4: where
//                the words say; the image, DI its offset; the file's name;
//                one of the areas, DX choosing it and DI the offset, so that
//                a read lands on the program's own records);
//   op & 3 == 3  a pause: byte * 4 ms of emulated time, the driver's tick
//                running.
//
// The driver is installed and the Sound Blaster found before the first step,
// and everything stopped and the driver removed after the last, as a client
// does.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fuzz/machine.h"

namespace fuzz {

constexpr uint8_t kMostSteps = 48;
// Emulated time an input may take, the detection and the removal included.
constexpr double kHostileSeconds = 6.0;

// Runs one input as the hostile client; how the run ended.
Machine::End run_hostile_client(const uint8_t* data, size_t size);

}  // namespace fuzz
