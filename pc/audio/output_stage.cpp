#include "pc/audio/output_stage.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace pc {

void OutputStage::add_source(SoundSource* source, const SourceFilter& filter) {
  // Every card's stage has at most two sections on a source (the weighing
  // is made for zero, one or two).
  if (filter.sections.size() > 2) throw std::invalid_argument("a source with more than two filter sections");
  Stream s{};
  s.source = source;
  s.channels = source->channels() == 2 || source->input() != MixerInput::speaker ? 2 : 1;
  for (int c = 0; c < source->channels(); ++c) s.filter[c] = AnalogFilter(filter.sections, source->sample_rate());
  s.switched = filter.switched;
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
      case MixerInput::speaker:
      case MixerInput::midi: gain[side] = 1; break;
    }
  }
}

void OutputStage::take(Ticks until) {
  for (size_t i = 0; i < streams_.size(); ++i) {
    Stream& s = streams_[i];
    Taken t{i, {}, 0, {1, 1}, output_filter_};
    s.source->take(until, t.made);
    t.owed = s.source->take_owed();
    gains_of(s.source->input(), t.gain);
    if (deferred_)
      taken_.push_back(std::move(t));
    else
      weigh(t);
  }
}

std::vector<OutputStage::Taken> OutputStage::release() {
  std::vector<Taken> taken;
  taken.swap(taken_);
  return taken;
}

void OutputStage::weigh(std::vector<Taken>& taken) {
  for (Taken& t : taken) weigh(t);
}

namespace {

bool same_bits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

// How many of the `frames` frames of `per_frame` values at `from` are the
// frame at `like` again, bit for bit, before the first that is not. Looks a
// block at a time, so that a long run costs a few instructions a frame.
size_t repeats(const float* from, size_t frames, const float* like, size_t per_frame) {
  constexpr size_t kBlock = 64;  // a whole number of frames of either width
  uint32_t pattern[kBlock];
  for (size_t i = 0; i < kBlock; ++i) pattern[i] = std::bit_cast<uint32_t>(like[i % per_frame]);
  const size_t values = frames * per_frame;
  size_t v = 0;
  for (; v + kBlock <= values; v += kBlock) {
    uint32_t differ = 0;
    for (size_t i = 0; i < kBlock; ++i) differ |= std::bit_cast<uint32_t>(from[v + i]) ^ pattern[i];
    if (differ) break;
  }
  for (; v < values; ++v)
    if (std::bit_cast<uint32_t>(from[v]) != pattern[v % kBlock]) break;
  return v / per_frame;
}

// Writes `frames` copies of the frame of `width` values `frame` at `out`.
void fill_frames(float* out, size_t frames, const float* frame, size_t width) {
  if (width == 1) {
    std::fill(out, out + frames, frame[0]);
    return;
  }
  const float left = frame[0], right = frame[1];
  for (size_t k = 0; k < frames; ++k) {
    out[2 * k] = left;
    out[2 * k + 1] = right;
  }
}

}  // namespace

namespace {

// The weighing of one record's frames, with the memory of the card's filters
// (`Sections` sections on each of the source's `PerFrame` channels) and of
// the coupling (on `Sides` sides; `Alike`: one side worked out, copied to
// the other) held in locals over the loop and stored back at its end.
template <int Sections, size_t PerFrame, int Sides, bool Alike>
struct Weighing {
  static constexpr size_t kWidth = Alike ? 2 : size_t(Sides);

  static uint64_t run(OutputStage::Stream& s, const float* made, size_t frames, const float gain[2], bool bypassed,
                      bool copy_settled, float* out) {
    AnalogFilter::Section section[PerFrame][Sections > 0 ? Sections : 1];
    for (size_t c = 0; c < PerFrame; ++c)
      for (int k = 0; k < Sections; ++k) section[c][k] = s.filter[c].sections()[k];
    double in[2] = {s.in[0], s.in[1]}, coupled[2] = {s.out[0], s.out[1]};
    const double coupling = s.coupling;
    const double weight[2] = {double(gain[0]), double(gain[1])};
    uint64_t copied = 0;
    for (size_t f = 0; f < frames;) {
      const float* x = made + f * PerFrame;
      // The card's filters act on the source's own signal, before the levels
      // (bypassed, they still follow it, as the circuit beside the switch does).
      double signal[PerFrame];
      bool moved = false;
      for (size_t c = 0; c < PerFrame; ++c) {
        double y = double(x[c]);
        signal[c] = y;
        for (int k = 0; k < Sections; ++k) y = section[c][k].step(y, moved);
        if (Sections > 0 && !bypassed) signal[c] = y;
      }
      bool settled = copy_settled && !moved;
      // The coupling acts on the line signal, after the levels.
      for (int side = 0; side < Sides; ++side) {
        const double line = signal[PerFrame == 1 ? 0 : side] * weight[side];
        const double y = coupling * (coupled[side] + line - in[side]);
        settled = settled && same_bits(y, coupled[side]) && same_bits(line, in[side]);
        coupled[side] = y;
        in[side] = line;
        *out++ = float(y);
      }
      if (Alike) {
        const float left = out[-1];
        *out++ = left;
      }
      ++f;
      if (!settled) continue;
      // The step left the filter's memory bit for bit as it found it, on an
      // input equal to the one before: each further frame of that same input
      // would do the same arithmetic on the same values, so it is this
      // frame's output again, copied instead of worked out.
      const size_t repeated = repeats(made + f * PerFrame, frames - f, x, PerFrame);
      const float frame[2] = {out[-long(kWidth)], out[-1]};
      fill_frames(out, repeated, frame, kWidth);
      out += repeated * kWidth;
      f += repeated;
      copied += repeated;
    }
    for (size_t c = 0; c < PerFrame; ++c)
      for (int k = 0; k < Sections; ++k) s.filter[c].sections()[k] = section[c][k];
    for (int side = 0; side < Sides; ++side) s.in[side] = in[side], s.out[side] = coupled[side];
    if (Alike) s.in[1] = s.in[0], s.out[1] = s.out[0];
    return copied;
  }
};

template <int Sections>
uint64_t weigh_with(OutputStage::Stream& s, const float* made, size_t frames, const float gain[2], bool bypassed,
                    bool copy_settled, bool alike, float* out) {
  if (s.source->channels() == 2)
    return Weighing<Sections, 2, 2, false>::run(s, made, frames, gain, bypassed, copy_settled, out);
  if (s.channels == 1) return Weighing<Sections, 1, 1, false>::run(s, made, frames, gain, bypassed, copy_settled, out);
  if (alike) return Weighing<Sections, 1, 1, true>::run(s, made, frames, gain, bypassed, copy_settled, out);
  return Weighing<Sections, 1, 2, false>::run(s, made, frames, gain, bypassed, copy_settled, out);
}

}  // namespace

void OutputStage::weigh(Taken& t) {
  Stream& s = streams_[t.stream];
  if (t.owed) s.source->collect(t.owed, t.made);
  const std::vector<float>& made = t.made;
  const float* gain = t.gain;
  const size_t base = s.frames.size();
  // A mono source feeds every side of its stream, a stereo one each its own.
  const size_t frames = made.size() / size_t(s.source->channels());
  s.frames.resize(base + size_t(s.channels) * frames);
  float* out = s.frames.data() + base;
  // A mono source weighed alike on both sides, its coupling alike on both:
  // the right side is the left one's arithmetic again, so it is copied.
  const bool alike = s.source->channels() == 1 && s.channels == 2 &&
                     std::bit_cast<uint32_t>(gain[0]) == std::bit_cast<uint32_t>(gain[1]) &&
                     same_bits(s.in[0], s.in[1]) && same_bits(s.out[0], s.out[1]);
  const bool bypassed = s.switched && !t.output_filter;
  switch (s.filter[0].size()) {
    case 0: copied_frames_ += weigh_with<0>(s, made.data(), frames, gain, bypassed, copy_settled_, alike, out); break;
    case 1: copied_frames_ += weigh_with<1>(s, made.data(), frames, gain, bypassed, copy_settled_, alike, out); break;
    default: copied_frames_ += weigh_with<2>(s, made.data(), frames, gain, bypassed, copy_settled_, alike, out); break;
  }
}

void OutputStage::set_levels(Ticks now, const MixerLevels& levels) {
  take(now);
  levels_ = levels;
}

void OutputStage::set_output_filter(Ticks now, bool on) {
  if (on == output_filter_) return;
  take(now);
  output_filter_ = on;
}

}  // namespace pc
