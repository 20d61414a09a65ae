// A digital-to-analogue converter with a zero-order hold: the Sound Blaster
// DSP's output. The DSP sets a new level at each of its sample instants and
// the converter holds it until the next one, so every DSP sample sounds for
// exactly its own period of the clock, whatever time constant, pack or pause
// made it. The hold is integrated over a fixed internal rate of oscillator /
// kSampleTicks (about 149 kHz), well above every DSP rate.
//
// The converter knows no time of its own: the device that drives it says at
// which instant each level takes effect. A device that works out its samples
// lazily gives the converter a driver, which is asked to set every level due
// up to an instant before the converter's samples up to it are taken.
#pragma once

#include <functional>

#include "pc/audio/held_level.h"
#include "pc/audio/sound_source.h"

namespace pc {

class Dac : public SoundSource {
 public:
  static constexpr Ticks kSampleTicks = 96;

  // Sets every level due by the instant given (never past the present).
  using Driver = std::function<void(Ticks until)>;

  explicit Dac(MixerInput input = MixerInput::voice) : SoundSource(kSampleTicks, input), hold_(kSampleTicks) {}

  // From `now` on the output is `level` (full scale -1..1).
  void set(Ticks now, float level);
  float level() const { return level_; }
  void set_driver(Driver driver) { driver_ = std::move(driver); }

 protected:
  void before_take(Ticks until) override {
    if (driver_) driver_(until);
  }
  void produce(Ticks from, Ticks to, std::vector<float>& out) override { hold_.hold(from, to, level_, out); }

 private:
  HeldLevel hold_;
  float level_ = 0;
  Driver driver_;
};

}  // namespace pc
