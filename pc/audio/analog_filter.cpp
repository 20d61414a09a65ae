#include "pc/audio/analog_filter.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace pc {

namespace {

constexpr double kButterworthQ = M_SQRT1_2;

}  // namespace

AnalogFilter::AnalogFilter(const std::vector<FilterSection>& sections, double rate) {
  for (const FilterSection& s : sections) sections_.push_back(design(s, rate));
}

// A section H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2), written
// as its deviation from the input (low-pass: H - 1) or as itself
// (high-pass), each (1 - z^-1) (c0 + c1 z^-1) / A(z) since both vanish at
// 0 Hz.
AnalogFilter::Section AnalogFilter::design(const FilterSection& section, double rate) {
  Section s{};
  s.low_pass = section.pass == FilterSection::Pass::low;
  const double w = 2 * M_PI * section.corner_hz / rate;  // the corner, in radians a sample
  const double top = rate / (2 * section.corner_hz);     // half the rate, in corners
  if (section.order == 1) {
    // Magnitudes at 0 Hz, at the corner and at half the rate: |H(top)|^2 is
    // 1 / (1 + top^2) for the low-pass, top^2 / (1 + top^2) for the high-pass.
    const double at_top = s.low_pass ? 1 / (1 + top * top) : top * top / (1 + top * top);
    const double t = std::tan(w / 2) * std::sqrt(s.low_pass ? 1 - 2 * at_top : 2 * at_top - 1);
    s.a1 = (t - 1) / (t + 1);
    if (s.low_pass) {
      // b0 + b1 = 1 + a1 (unity at 0 Hz), b0 - b1 = sqrt(at_top) (1 - a1).
      const double b0 = ((1 + s.a1) + std::sqrt(at_top) * (1 - s.a1)) / 2;
      s.c0 = b0 - 1;
    } else {
      s.c0 = std::sqrt(at_top) * (1 - s.a1) / 2;  // b0 = -b1
    }
    return s;
  }
  // The prototype's poles, z = e^(sT); the zeros set the magnitude at 0 Hz and
  // at the corner (Q there, 3 dB down), in the terms |B(w)|^2 = B0 p0 + B1 p1 +
  // B2 p2 of p1 = sin^2(w/2), p0 = 1 - p1, p2 = 4 p0 p1.
  const double zeta = 1 / (2 * kButterworthQ);
  s.a1 = -2 * std::exp(-zeta * w) * std::cos(std::sqrt(1 - zeta * zeta) * w);
  s.a2 = std::exp(-2 * zeta * w);
  const double p1 = std::sin(w / 2) * std::sin(w / 2), p0 = 1 - p1, p2 = 4 * p0 * p1;
  const double a0_sq = (1 + s.a1 + s.a2) * (1 + s.a1 + s.a2);
  const double a1_sq = (1 - s.a1 + s.a2) * (1 - s.a1 + s.a2);
  const double poles = a0_sq * p0 + a1_sq * p1 - 4 * s.a2 * p2;  // |A(w)|^2 at the corner
  if (s.low_pass) {
    // b2 = 0: b0 + b1 = 1 + a1 + a2, (b0 - b1)^2 from the corner.
    const double b_top = (poles * kButterworthQ * kButterworthQ - a0_sq * p0) / p1;
    const double b0 = ((1 + s.a1 + s.a2) + std::sqrt(b_top)) / 2;
    s.c0 = b0 - 1;
    s.c1 = s.a2;
  } else {
    // b0 (1 - z^-1)^2, whose |B|^2 at the corner is 16 b0^2 p1^2.
    const double b0 = kButterworthQ * std::sqrt(poles) / (4 * p1);
    s.c0 = b0;
    s.c1 = -b0;
  }
  return s;
}

}  // namespace pc
