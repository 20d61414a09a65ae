#include "pc/audio/held_level.h"

#include <algorithm>

namespace pc {

void HeldLevel::hold(Ticks from, Ticks to, float level, std::vector<float>& out) {
  if (from >= to) return;
  const Ticks T = sample_ticks_;
  // Stretches follow each other; one that does not (the first, or after a
  // stretch nobody listened to) finds its sample anew.
  if (from != held_to_ || sample_end_ == 0) sample_end_ = (samples_in(from) + 1) * T;
  held_to_ = to;
  if (to < sample_end_) {  // inside the open sample
    partial_ += double(level) * double(to - from);
    return;
  }
  // The open sample ends in the stretch, then whole samples follow, then
  // the part of the next one up to `to`: all written at once.
  const Ticks whole = samples_in(to - sample_end_);
  const size_t at = out.size();
  out.resize(at + 1 + size_t(whole));
  float* o = out.data() + at;
  o[0] = float((partial_ + double(level) * double(sample_end_ - from)) / double(T));
  std::fill(o + 1, o + 1 + whole, level);
  const Ticks rest = sample_end_ + whole * T;
  partial_ = double(level) * double(to - rest);
  sample_end_ = rest + T;
}

}  // namespace pc
