// The default OPL2 core: Nuked OPL3 (libadplug's copy, 1.7.4) in its
// OPL2-compatible mode, with a sample loop of our own. The chip's state, its
// register writes and its write buffer are the library's; nuked_opl2_sample()
// makes one sample from that state as the library's OPL3_Generate does, and
// leaves every field of the state where OPL3_Generate leaves it, bit for bit,
// while doing less:
//
//   - An OPL2 never writes the OPL3's second register bank, and a bank in its
//     reset state stays in it sample after sample (no frequency, envelopes
//     off, outputs 0), so its eighteen operators are not computed at all.
//   - An operator attenuated past the sine table's reach (an envelope that is
//     off, or has decayed to its end) comes out as 0 or -1, the sign of its
//     waveform; its attenuation is not looked up.
//   - While every operator is off, the envelopes are not stepped; while
//     every frequency is besides too low to move a phase, a sample that
//     leaves the operators as it found them repeats until the next register
//     write, and only the counters (timer, noise, tremolo, vibrato) move.
//
// Everything else (phase, envelope, feedback, the noise, tremolo and vibrato
// counters) runs as on the chip, in the library's order.
#pragma once

#include <cstdint>
#include <memory>

extern "C" {
#include <adplug/nukedopl.h>
}

#include "pc/opl2_core.h"

namespace pc {

// One sample of `chip` (left in buf[0], right in buf[1]) as OPL3_Generate
// makes it. The chip must be in OPL2 mode with its second bank as reset: it
// has been written only through registers 000h-0FFh.
void nuked_opl2_sample(opl3_chip* chip, int16_t buf[2]);
// `count` samples (stereo frames) as that many calls of OPL3_Generate make
// them, and the state where they leave it. While every operator is off and
// no register write is due, a sample is only the operators' phases and
// feedback, their signs, the sums and the counters: the envelopes' step and
// level, which nothing reads, are set once at the end of such a stretch.
void nuked_opl2_generate(opl3_chip* chip, int16_t* frames, size_t count);

// The core, and the same core making its samples with the library's own
// OPL3_Generate (for comparing the two).
std::unique_ptr<Opl2Core> make_nuked_opl2_core(float gain);
std::unique_ptr<Opl2Core> make_library_nuked_opl2_core(float gain);

}  // namespace pc
