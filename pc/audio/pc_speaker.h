// The PC's internal speaker as a sound source. Its driver stage passes
// current through the cone while port 61h bit 1 (speaker data) is set AND the
// output of PIT channel 2 is high (channel 2 counts only while bit 0 gates
// it); otherwise the cone rests.
//
// The sound is made at a fixed rate of oscillator / 192 (16 PIT clocks,
// about 74,574 samples a second). Each sample is the exact fraction of its
// 192 oscillator ticks during which the drive was on, found by walking
// channel 2's output transitions (next_output_change) and holding the drive
// between them (held_level.h), so a square wave or a pulse-width modulated
// stream comes out with its true duty cycle, not aliased to the sample grid.
//
// Level: the resting cone is 0, so a silent speaker makes silence; current
// pulls the cone to -kSwing, which makes a square tone about as loud as an FM
// voice. Pulling the cone inward keeps the polarity of pulse-width modulated
// samples: a longer low pulse of channel 2 (a larger sample) gives a higher
// level.
//
// The PIT (channel 2) and port 61h tell the speaker just before they change,
// and it integrates the old waveform up to that instant first.
#pragma once

#include <cstdint>
#include <vector>

#include "pc/audio/held_level.h"
#include "pc/audio/sound_source.h"

namespace pc {

class Pc;

class PcSpeaker : public SoundSource {
 public:
  static constexpr Ticks kSampleTicks = 16 * kPitDivider;  // 192
  static constexpr float kSwing = 0.2f;

  explicit PcSpeaker(Pc& pc);

  // Whether current flows through the cone at the present instant.
  bool driven() const;

 protected:
  void produce(Ticks from, Ticks to, std::vector<float>& out) override;

 private:
  Pc& pc_;
  HeldLevel cone_;
};

}  // namespace pc
