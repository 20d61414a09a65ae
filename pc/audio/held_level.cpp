#include "pc/audio/held_level.h"

namespace pc {

void HeldLevel::hold(Ticks from, Ticks to, float level, std::vector<float>& out) {
  const double T = double(sample_ticks_);
  while (from < to) {
    const Ticks sample_end = (from / sample_ticks_ + 1) * sample_ticks_;
    if (from % sample_ticks_ == 0 && partial_ == 0 && sample_end <= to) {
      // Whole samples at one level.
      const Ticks whole = (to - from) / sample_ticks_;
      out.insert(out.end(), size_t(whole), level);
      from += whole * sample_ticks_;
      continue;
    }
    const Ticks end = sample_end < to ? sample_end : to;
    partial_ += double(level) * double(end - from);
    from = end;
    if (end == sample_end) {
      out.push_back(float(partial_ / T));
      partial_ = 0;
    }
  }
}

}  // namespace pc
