// What a PC's line output sounds like, taken as korvun takes it: mixed down
// to 48 kHz stereo 16-bit frames.
#pragma once

#include <cstdint>
#include <vector>

#include "host/audio/mixdown.h"
#include "pc/pc.h"

namespace test_support {

class Listener {
 public:
  explicit Listener(pc::Pc& pc, unsigned rate = 48000) : pc_(pc), mixdown_(pc.audio(), rate) {}

  // Runs the machine on to `until` and returns the frames heard up to there.
  std::vector<int16_t> render_to(pc::Ticks until) {
    std::vector<int16_t> out;
    pc_.run_until(until);
    mixdown_.render(until, out);
    return out;
  }
  // The frames still held (the resamplers' delay, the faded end).
  std::vector<int16_t> finish() {
    std::vector<int16_t> out;
    mixdown_.render(pc_.now(), out);
    mixdown_.finish(out);
    return out;
  }
  host::Mixdown& mixdown() { return mixdown_; }

 private:
  pc::Pc& pc_;
  host::Mixdown mixdown_;
};

}  // namespace test_support
