// A digital-to-analogue converter with a zero-order hold: the Sound Blaster
// DSP's output. The DSP sets a new level at each of its sample instants and
// the converter holds it until the next one, so every DSP sample sounds for
// exactly its own period of the clock, whatever time constant, pack or pause
// made it. The hold is integrated over a fixed internal rate of oscillator /
// kSampleTicks (about 149 kHz), well above every DSP rate.
//
// The converter knows no time of its own: the device that drives it says at
// which instant each level takes effect.
#pragma once

#include "pc/audio/held_level.h"
#include "pc/audio/sound_source.h"

namespace pc {

class Dac : public SoundSource {
 public:
  static constexpr Ticks kSampleTicks = 96;

  explicit Dac(MixerInput input = MixerInput::voice) : SoundSource(kSampleTicks, input), hold_(kSampleTicks) {}

  // From `now` on the output is `level` (full scale -1..1).
  void set(Ticks now, float level);
  float level() const { return level_; }

 protected:
  void produce(Ticks from, Ticks to, std::vector<float>& out) override { hold_.hold(from, to, level_, out); }

 private:
  HeldLevel hold_;
  float level_ = 0;
};

}  // namespace pc
