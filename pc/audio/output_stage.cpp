#include "pc/audio/output_stage.h"

#include <cmath>

namespace pc {

void OutputStage::add_source(SoundSource* source) {
  Stream s{};
  s.source = source;
  s.channels = source->input() == MixerInput::speaker ? 1 : 2;
  // y[n] = a * (y[n-1] + x[n] - x[n-1]) with a = RC / (RC + dt).
  const double rc = 1.0 / (2.0 * M_PI * kCouplingHz);
  s.coupling = rc / (rc + 1.0 / source->sample_rate());
  streams_.push_back(std::move(s));
}

void OutputStage::gains_of(MixerInput input, float gain[2]) const {
  for (int side = 0; side < 2; ++side) {
    switch (input) {
      case MixerInput::fm: gain[side] = kCardLineGain * levels_.master[side] * levels_.fm[side]; break;
      case MixerInput::voice: gain[side] = kCardLineGain * levels_.master[side] * levels_.voice[side]; break;
      case MixerInput::speaker: gain[side] = 1; break;
    }
  }
}

void OutputStage::take(Ticks until) {
  for (Stream& s : streams_) {
    scratch_.clear();
    s.source->take(until, scratch_);
    float gain[2];
    gains_of(s.source->input(), gain);
    const size_t base = s.frames.size();
    s.frames.resize(base + size_t(s.channels) * scratch_.size());
    float* out = s.frames.data() + base;
    for (float x : scratch_) {
      // The coupling acts on the line signal, after the levels.
      for (int side = 0; side < s.channels; ++side) {
        const double in = double(x) * double(gain[side]);
        s.out[side] = s.coupling * (s.out[side] + in - s.in[side]);
        s.in[side] = in;
        *out++ = float(s.out[side]);
      }
    }
  }
}

void OutputStage::set_levels(Ticks now, const MixerLevels& levels) {
  take(now);
  levels_ = levels;
}

}  // namespace pc
