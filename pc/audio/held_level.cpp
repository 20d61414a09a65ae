#include "pc/audio/held_level.h"

namespace pc {

void HeldLevel::hold(Ticks from, Ticks to, float level, std::vector<float>& out) {
  const Ticks T = sample_ticks_;
  // Stretches follow each other; one that does not (the first, or after a
  // stretch nobody listened to) finds its sample anew.
  if (from != held_to_ || sample_end_ == 0) sample_end_ = (samples_in(from) + 1) * T;
  while (from < to) {
    if (sample_end_ - from == T && partial_ == 0 && sample_end_ <= to) {
      // Whole samples at one level.
      const Ticks whole = samples_in(to - from);
      out.insert(out.end(), size_t(whole), level);
      from += whole * T;
      sample_end_ = from + T;
      continue;
    }
    const Ticks end = sample_end_ < to ? sample_end_ : to;
    partial_ += double(level) * double(end - from);
    from = end;
    if (end == sample_end_) {
      out.push_back(float(partial_ / double(T)));
      partial_ = 0;
      sample_end_ += T;
    }
  }
  held_to_ = to;
}

}  // namespace pc
