// Each card's analog stage, as data: the filter sections every source of
// the line output passes through on the card set-up chosen.
//
//   Sound Blaster Pro: the DAC's low-pass at 3.2 kHz, second order, which
//     the mixer's output filter switch (register 0Eh bit 5) takes out of
//     the path; the FM chip's low-pass at 8 kHz, first order.
//   Sound Blaster 2.0: the DAC's low-pass at 4.8 kHz, second order; the FM
//     chip's at 12 kHz, first order.
//   AdLib (the FM chip alone): nothing after the chip's DAC.
//   PC speaker, on every set-up: the cone, a band-pass of a second-order
//     high-pass at 120 Hz and a second-order low-pass at 4.5 kHz. A
//     moving-coil cone is a mass on a spring: below its resonance the
//     response falls at 12 dB an octave, and above its band the moving
//     mass and the coil's inductance take the highs away as steeply, so
//     the 18.9 kHz carrier of pulse-width sound is some 25 dB down.
//   MIDI synthesiser: a box of its own, with no card filter.
#pragma once

#include "pc/audio/analog_filter.h"
#include "pc/audio/sound_source.h"

namespace pc {

enum class SoundBlaster;  // pc/pc.h

// The filter after `input` with the card `card` plugged in (none: only
// the speaker's cone and the bare FM chip).
SourceFilter card_filter(SoundBlaster card, MixerInput input);

}  // namespace pc
