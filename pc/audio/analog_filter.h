// The filters of a sound card's analog stage, as a source's own rate sees
// them: first-order (6 dB an octave) and second-order (12 dB an octave,
// Butterworth) low-pass and high-pass sections, run one after another.
//
// Each section is the digital filter whose magnitude equals its analogue
// prototype's at the points that shape it: at 0 Hz, at the corner (-3 dB)
// and at half the source's rate for a first-order section; at 0 Hz and at
// the corner, its poles those of the prototype, for a second-order one.
// Between those points it follows the prototype within a fraction of a dB,
// also for a corner near half the rate (the FM chip's 12 kHz at 49,716 Hz),
// where a bilinear transform would have closed the top of the band.
//
// A section works on the change of its input rather than the input itself:
// a low-pass one is its input plus a deviation, a high-pass one the
// deviation alone, and the deviation is driven by the input's step from one
// sample to the next. So a held input gives exactly the held value (low-pass)
// or exactly nothing (high-pass) once the deviation has died away, and a
// deviation below kQuiet, far under anything a DAC resolves, counts as none:
// every filter comes to rest, bit for bit, on a held input.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace pc {

struct FilterSection {
  enum class Pass { low, high };
  Pass pass;
  int order;         // 1 or 2
  double corner_hz;  // where the response is 3 dB down
};

// What one source passes through on its way to the line: its sections,
// first to last, and whether the mixer's output filter switch (the Sound
// Blaster Pro's register 0Eh) takes them out of the path.
struct SourceFilter {
  std::vector<FilterSection> sections;
  bool switched = false;
};

class AnalogFilter {
 public:
  static constexpr double kQuiet = 1e-20;

  // No section: the signal passes as it is.
  AnalogFilter() = default;
  // `sections` at `rate` samples a second; every corner below half the rate.
  AnalogFilter(const std::vector<FilterSection>& sections, double rate);

  // One section's coefficients and memory.
  struct Section {
    bool low_pass;
    // The deviation e[n] = c0 d[n] + c1 d[n-1] - a1 e[n-1] - a2 e[n-2] of
    // the input's steps d[n] = x[n] - x[n-1].
    double c0, c1, a1, a2;
    double x1 = 0, d1 = 0, e1 = 0, e2 = 0;

    // One sample through the section. `moved` is set when the step left
    // the section's memory other than it found it, bit for bit.
    double step(double x, bool& moved) {
      const double d = x - x1;
      double e = c0 * d + c1 * d1 - a1 * e1 - a2 * e2;
      if (std::fabs(e) < kQuiet) e = 0;
      moved = moved || !same_bits(x, x1) || !same_bits(d, d1) || !same_bits(e, e1) || !same_bits(e1, e2);
      x1 = x;
      d1 = d;
      e2 = e1;
      e1 = e;
      return low_pass ? x + e : e;
    }
  };

  size_t size() const { return sections_.size(); }
  // The sections, first to last, each run in turn on every sample by a loop
  // that keeps their memory in registers over a block (the output stage's).
  Section* sections() { return sections_.data(); }

 private:
  static Section design(const FilterSection& section, double rate);
  static bool same_bits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

  std::vector<Section> sections_;
};

}  // namespace pc
