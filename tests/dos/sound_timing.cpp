#include "dos/sound_timing.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>

namespace dosbox {

namespace {

constexpr int kFrame = 1024;  // samples of one spectrum
constexpr int kLagMs = 3;     // new energy against this much earlier
// An onset is clear when its strength is this many times the median of what
// came 40 to 120 ms before it.
constexpr double kClearInReference = 4.0;
constexpr double kClearInDosBox = 3.0;
constexpr int kLocalMax = 60;   // ms either side within which an onset is the strongest
constexpr int kSearch = 25;     // ms either side of the expected place in DOSBox's sound
constexpr int kShape = 20;      // ms either side compared to place it
constexpr int kEndGuard = 400;  // ms at the reference's end left out (the end of the run)
constexpr size_t kAnchors = 8;  // first onsets of each side tried as the pair to start from

void fft(std::vector<std::complex<float>>& a) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const float angle = float(-2 * M_PI / double(len));
    const std::complex<float> w(std::cos(angle), std::sin(angle));
    for (size_t i = 0; i < n; i += len) {
      std::complex<float> u(1);
      for (size_t j = 0; j < len / 2; ++j) {
        const std::complex<float> v = a[i + j + len / 2] * u;
        a[i + j + len / 2] = a[i + j] - v;
        a[i + j] += v;
        u *= w;
      }
    }
  }
}

double background(const std::vector<float>& f, int t) {
  if (t < 41) return 0;
  std::vector<float> v(f.begin() + std::max(0, t - 120), f.begin() + (t - 40));
  std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
  return v[v.size() / 2];
}

double strength(const std::vector<float>& f, int t) { return f[size_t(t)] / (background(f, t) + 1); }

double correlation(const std::vector<float>& a, int at_a, const std::vector<float>& b, int at_b) {
  double ma = 0, mb = 0;
  const int n = 2 * kShape + 1;
  for (int i = -kShape; i <= kShape; ++i) ma += a[size_t(at_a + i)], mb += b[size_t(at_b + i)];
  ma /= n, mb /= n;
  double num = 0, da = 0, db = 0;
  for (int i = -kShape; i <= kShape; ++i) {
    const double x = a[size_t(at_a + i)] - ma, y = b[size_t(at_b + i)] - mb;
    num += x * y, da += x * x, db += y * y;
  }
  return da > 0 && db > 0 ? num / std::sqrt(da * db) : -1;
}

}  // namespace

std::vector<float> mono(const std::vector<int16_t>& stereo) {
  std::vector<float> out(stereo.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = (float(stereo[2 * i]) + float(stereo[2 * i + 1])) / 65536.0f;
  return out;
}

int cut_underruns(std::vector<int16_t>& stereo, int block) {
  const size_t span = size_t(block) * 2, blocks = stereo.size() / span;
  auto silent = [&](size_t b) {
    return std::all_of(stereo.begin() + long(b * span), stereo.begin() + long((b + 1) * span),
                       [](int16_t v) { return v == 0; });
  };
  std::vector<int16_t> out;
  out.reserve(stereo.size());
  int cut = 0;
  for (size_t b = 0; b < blocks; ++b) {
    if (b > 0 && b + 1 < blocks && silent(b) && !silent(b - 1) && !silent(b + 1)) {
      ++cut;
      continue;
    }
    out.insert(out.end(), stereo.begin() + long(b * span), stereo.begin() + long((b + 1) * span));
  }
  out.insert(out.end(), stereo.begin() + long(blocks * span), stereo.end());
  stereo.swap(out);
  return cut;
}

std::vector<float> onset_strength(const std::vector<float>& samples, int rate) {
  const int hop = rate / 1000;
  const size_t steps = samples.size() / size_t(hop);
  std::vector<float> window(kFrame), out(steps, 0);
  for (int i = 0; i < kFrame; ++i) window[size_t(i)] = float(0.5 - 0.5 * std::cos(2 * M_PI * i / kFrame));
  std::vector<std::vector<float>> history(kLagMs + 1, std::vector<float>(kFrame / 2, 0));
  std::vector<std::complex<float>> buffer(kFrame);
  for (size_t t = 0; t < steps; ++t) {
    const long end = long(t + 1) * hop;
    for (int i = 0; i < kFrame; ++i) {
      const long k = end - kFrame + i;
      buffer[size_t(i)] = k >= 0 ? samples[size_t(k)] * window[size_t(i)] : 0.0f;
    }
    fft(buffer);
    std::vector<float>& now = history[t % (kLagMs + 1)];
    const std::vector<float>& before = history[(t + 1) % (kLagMs + 1)];
    float sum = 0;
    for (int k = 1; k < kFrame / 2; ++k) {
      const float level = std::log1p(1000.0f * std::abs(buffer[size_t(k)]));
      sum += std::max(0.0f, level - before[size_t(k)]);
      now[size_t(k)] = level;
    }
    out[t] = sum;
  }
  return out;
}

OnsetComparison compare_onsets(const std::vector<float>& reference, const std::vector<float>& dosbox, int rate,
                               double dosbox_from) {
  OnsetComparison c;
  const std::vector<float> k = onset_strength(reference, rate), d = onset_strength(dosbox, rate);
  const int nk = int(k.size()), nd = int(d.size());

  std::vector<int> onsets;
  for (int t = 41; t + kLocalMax < nk - kEndGuard; ++t) {
    if (k[size_t(t)] <= 0) continue;
    if (*std::max_element(k.begin() + (t - kLocalMax), k.begin() + (t + kLocalMax + 1)) != k[size_t(t)]) continue;
    if (strength(k, t) < kClearInReference) continue;
    if (!onsets.empty() && t - onsets.back() <= kLocalMax) continue;
    onsets.push_back(t);
  }
  c.reference_onsets = int(onsets.size());
  if (onsets.empty()) return c;

  // Both start from silence: DOSBox's first clear onset is the reference's
  // first. Where a recording's first notes are lost under something (the
  // remains of a tone taken out), DOSBox's first clear onsets are later
  // ones of the reference's: each of the reference's first onsets is tried
  // against each of DOSBox's first clear ones, and the pairing that finds
  // the most onsets is kept (the first one on a tie).
  std::vector<int> starts;
  for (int t = std::max(41, int(dosbox_from * 1000)); t + kLocalMax < nd && starts.size() < kAnchors; ++t)
    if (d[size_t(t)] > 0 && *std::max_element(d.begin() + t, d.begin() + (t + kLocalMax)) == d[size_t(t)] &&
        strength(d, t) >= kClearInReference) {
      starts.push_back(t);
      t += kLocalMax;
    }
  if (starts.empty()) return c;
  // The onsets found from the reference's onset `i0` placed at `first` on.
  const auto chain = [&](size_t i0, int first) {
    // Placed as every later one is: by the shape of its rise.
    if (onsets[i0] >= kShape && onsets[i0] + kShape < nk) {
      int best = first;
      double best_r = -2;
      for (int p = first - kSearch; p <= first + kSearch; ++p) {
        if (p - kShape < 0 || p + kShape >= nd) continue;
        const double r = correlation(k, onsets[i0], d, p);
        if (r > best_r) best_r = r, best = p;
      }
      first = best;
    }
    std::vector<std::pair<int, int>> found = {{onsets[i0], first}};
    double scale = 1.0;
    for (size_t i = i0 + 1; i < onsets.size(); ++i) {
      const auto [k0, d0] = found.back();
      const int expected = int(std::lround(d0 + (onsets[i] - k0) * scale));
      if (onsets[i] - kShape < 0 || onsets[i] + kShape >= nk) continue;
      int best = -1;
      double best_r = -2;
      for (int p = expected - kSearch; p <= expected + kSearch; ++p) {
        if (p - kShape < 0 || p + kShape >= nd) continue;
        const double r = correlation(k, onsets[i], d, p);
        if (r > best_r) best_r = r, best = p;
      }
      if (best < 0 || strength(d, best) < kClearInDosBox) continue;
      found.push_back({onsets[i], best});
      if (onsets[i] - found[0].first > 2000)
        scale = double(best - found[0].second) / double(onsets[i] - found[0].first);
    }
    return found;
  };
  std::vector<std::pair<int, int>> found = chain(0, starts[0]);
  for (size_t i0 = 0; i0 < std::min(onsets.size(), kAnchors); ++i0)
    for (int first : starts) {
      if (found.size() == onsets.size()) break;
      std::vector<std::pair<int, int>> tried = chain(i0, first);
      if (tried.size() > found.size()) found = std::move(tried);
    }
  for (auto [a, b] : found) c.pairs.push_back({double(a), double(b)});

  const size_t n = c.pairs.size();
  if (n < 2) return c;
  double mk = 0, md = 0;
  for (auto [a, b] : c.pairs) mk += a, md += b;
  mk /= double(n), md /= double(n);
  double num = 0, den = 0;
  for (auto [a, b] : c.pairs) num += (a - mk) * (b - md), den += (a - mk) * (a - mk);
  c.scale = den > 0 ? num / den : 0;

  for (size_t i = 0; i < n; ++i) {
    std::vector<double> around;
    for (size_t j = i >= 2 ? i - 2 : 0; j < std::min(n, i + 3); ++j)
      if (j != i) around.push_back(c.pairs[j].second - c.pairs[j].first);
    std::sort(around.begin(), around.end());
    const double median = around.size() % 2 ? around[around.size() / 2]
                                            : (around[around.size() / 2 - 1] + around[around.size() / 2]) / 2;
    const double off = std::abs((c.pairs[i].second - c.pairs[i].first) - median);
    c.deviations.push_back(off);
    if (off > c.worst_deviation) c.worst_deviation = off, c.worst_at = c.pairs[i].first - c.pairs[0].first;
  }
  return c;
}

std::string OnsetComparison::describe() const {
  char b[256];
  std::snprintf(b, sizeof b,
                "%zu of the reference's %d clear onsets found in DOSBox's sound; its clock at %.4f of the "
                "reference's; the largest lag off its neighbours' %.1f ms, %.0f ms into the music; lags (ms):",
                pairs.size(), reference_onsets, scale, worst_deviation, worst_at);
  std::string out = b;
  for (size_t i = 0; i < pairs.size(); ++i) {
    std::snprintf(b, sizeof b, " %.0f@%.0f", pairs[i].second - pairs[i].first, pairs[i].first - pairs[0].first);
    out += b;
  }
  return out;
}

std::vector<double> note_starts(const std::vector<float>& samples, int rate, double gap) {
  const size_t window = size_t(rate / 1000);
  std::vector<double> level(samples.size(), 0.0);
  double sum = 0;
  for (size_t i = 1; i < samples.size(); ++i) {
    const double d = double(samples[i]) - samples[i - 1];
    sum += d * d;
    if (i > window) {
      const double old = double(samples[i - window]) - samples[i - window - 1];
      sum -= old * old;
    }
    level[i] = std::sqrt(std::max(0.0, sum) / double(window));
  }
  const double loudest = level.empty() ? 0 : *std::max_element(level.begin(), level.end());
  std::vector<double> starts;
  if (loudest <= 0) return starts;
  const double half = loudest / 2, quiet = loudest / 10;
  const size_t needed = size_t(gap * rate);
  size_t quiet_for = 0;
  bool after_gap = false;
  for (size_t i = 1; i < level.size(); ++i) {
    if (after_gap && level[i] >= half) {
      starts.push_back((double(i - 1) + (half - level[i - 1]) / (level[i] - level[i - 1])) / rate);
      after_gap = false;
    }
    quiet_for = level[i] < quiet ? quiet_for + 1 : 0;
    if (quiet_for >= needed) after_gap = true;
  }
  return starts;
}

double tone_frequency(const std::vector<float>& samples, int rate, double nominal, double from, double to) {
  const size_t block = size_t(rate / 200);
  const size_t first = size_t(std::max(0.0, from) * rate), last = std::min(samples.size(), size_t(to * rate));
  std::vector<double> t, phase;
  double previous = 0, turns = 0;
  for (size_t at = first; at + block <= last; at += block) {
    std::complex<double> z = 0;
    for (size_t n = at; n < at + block; ++n)
      z += double(samples[n]) * std::polar(1.0, -2 * M_PI * nominal * double(n) / rate);
    const double p = std::arg(z);
    if (!phase.empty()) {
      if (p - previous > M_PI) turns -= 1;
      if (p - previous < -M_PI) turns += 1;
    }
    previous = p;
    t.push_back((double(at) + block / 2.0) / rate);
    phase.push_back(p + 2 * M_PI * turns);
  }
  if (t.size() < 2) return 0;
  double mt = 0, mp = 0;
  for (size_t i = 0; i < t.size(); ++i) mt += t[i], mp += phase[i];
  mt /= double(t.size()), mp /= double(t.size());
  double num = 0, den = 0;
  for (size_t i = 0; i < t.size(); ++i) num += (t[i] - mt) * (phase[i] - mp), den += (t[i] - mt) * (t[i] - mt);
  return nominal + num / den / (2 * M_PI);
}

namespace {

// Notches at the odd harmonics of a square wave whose frequency at sample n
// is frequency_at(n), the coefficients set anew every `step` samples.
template <class Frequency>
std::vector<float> notched(const std::vector<float>& samples, int rate, Frequency frequency_at, size_t step) {
  std::vector<double> x(samples.begin(), samples.end());
  for (int harmonic = 1; harmonic <= 25; harmonic += 2) {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    bool on = false;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (size_t n = 0; n < x.size(); ++n) {
      if (n % step == 0) {
        double f = std::fmod(harmonic * frequency_at(n), double(rate));
        if (f > rate / 2.0) f = rate - f;
        on = f >= 20 && f <= rate / 2.0 - 20;
        // A notch (biquad) of a width of a fortieth of its frequency.
        const double w = 2 * M_PI * f / rate, alpha = std::sin(w) / (2 * 40.0), c = std::cos(w);
        const double a0 = 1 + alpha;
        b0 = 1 / a0, b1 = -2 * c / a0, b2 = 1 / a0, a1 = -2 * c / a0, a2 = (1 - alpha) / a0;
      }
      const double v = x[n];
      const double y = on ? b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2 : v;
      x2 = x1, x1 = v, y2 = y1, y1 = y;
      x[n] = y;
    }
  }
  return std::vector<float>(x.begin(), x.end());
}

}  // namespace

std::vector<float> without_tone(const std::vector<float>& samples, int rate, double frequency) {
  return notched(samples, rate, [frequency](size_t) { return frequency; }, samples.size() + 1);
}

std::vector<float> without_wandering_tone(const std::vector<float>& samples, int rate, double nominal, double from) {
  // The frequency at the middle of each second, from the two seconds
  // around it; between them, on a line.
  const double length = double(samples.size()) / rate;
  std::vector<double> at, hz;
  for (double t = from + 1; t + 1 <= length; t += 1) {
    const double f = tone_frequency(samples, rate, nominal, t - 1, t + 1);
    if (f == 0) continue;
    at.push_back(t), hz.push_back(f);
  }
  if (at.empty()) return without_tone(samples, rate, nominal);
  const auto frequency_at = [&](size_t n) {
    const double t = double(n) / rate;
    if (t <= at.front()) return hz.front();
    if (t >= at.back()) return hz.back();
    const size_t k = size_t(std::upper_bound(at.begin(), at.end(), t) - at.begin());
    const double u = (t - at[k - 1]) / (at[k] - at[k - 1]);
    return hz[k - 1] + u * (hz[k] - hz[k - 1]);
  };
  return notched(samples, rate, frequency_at, size_t(rate / 100));
}

std::pair<double, double> sound_span(const std::vector<float>& samples, int rate, double fraction) {
  // The level of each 10 ms of the signal's change from sample to sample: a
  // constant (DOSBox's speaker, switched off, rests at a level of its own)
  // is no sound.
  const size_t window = size_t(rate / 100);
  std::vector<double> level;
  for (size_t at = 1; at + window <= samples.size(); at += window) {
    double sum = 0;
    for (size_t i = at; i < at + window; ++i) sum += double(samples[i] - samples[i - 1]) * (samples[i] - samples[i - 1]);
    level.push_back(std::sqrt(sum / double(window)));
  }
  if (level.empty()) return {0, 0};
  const double loudest = *std::max_element(level.begin(), level.end());
  size_t first = level.size(), last = 0;
  for (size_t w = 0; w < level.size(); ++w)
    if (loudest > 0 && level[w] >= fraction * loudest) {
      first = std::min(first, w);
      last = w;
    }
  if (first == level.size()) return {0, 0};
  return {double(first * window) / rate, double((last + 1) * window) / rate};
}

}  // namespace dosbox
