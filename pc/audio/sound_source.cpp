#include "pc/audio/sound_source.h"

namespace pc {

void SoundSource::catch_up(Ticks now) {
  if (now <= position_) return;
  if (audible_)
    produce(position_, now, pending_);
  else
    skip(position_, now);
  position_ = now;
}

void SoundSource::take(Ticks until, std::vector<float>& out) {
  before_take(until);
  if (!audible_) {
    // The first take: what passed before it is silence on the output's timeline.
    pending_.assign(size_t(samples_by(position_)) * size_t(channels_), 0.0f);
    audible_ = true;
  }
  catch_up(until);
  out.insert(out.end(), pending_.begin(), pending_.end());
  pending_.clear();
}

}  // namespace pc
