// A level held over stretches of time, integrated over a fixed sample grid:
// each sample of period T is the mean of the levels held during its T ticks.
// This is how a DAC's zero-order hold, or a speaker cone driven on and off,
// looks at a source's fixed rate: a change inside a sample weighs into it by
// the exact fraction of the sample it lasted, so the stream keeps the true
// timing of every edge whatever the rate the levels change at.
#pragma once

#include <vector>

#include "pc/clock.h"

namespace pc {

class HeldLevel {
 public:
  explicit HeldLevel(Ticks sample_ticks) : sample_ticks_(sample_ticks), per_tick_(1.0 / double(sample_ticks)) {}

  // Holds `level` over [from, to), appending every sample that ends in it.
  void hold(Ticks from, Ticks to, float level, std::vector<float>& out);
  // Forgets the part of the open sample integrated so far.
  void reset() { partial_ = 0; }

 private:
  // n / T without a division: a stretch is held for every change of level,
  // hundreds of thousands of times a second of sound.
  Ticks samples_in(Ticks n) const {
    Ticks q = Ticks(double(n) * per_tick_);
    while (q * sample_ticks_ > n) --q;
    while ((q + 1) * sample_ticks_ <= n) ++q;
    return q;
  }

  Ticks sample_ticks_;
  double per_tick_;
  double partial_ = 0;    // level x ticks of the open sample
  Ticks held_to_ = 0;     // where the last stretch ended
  Ticks sample_end_ = 0;  // the end of the open sample there (0: not known)
};

}  // namespace pc
