#include "host/audio/mixdown.h"

#include <soxr.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace host {

namespace {

bool all_silent(const float* values, size_t count) {
  uint32_t bits = 0;
  for (size_t i = 0; i < count; ++i) bits |= std::bit_cast<uint32_t>(values[i]) & 0x7fffffffu;
  return bits == 0;
}

// How long a stream must have been silent before its resampler holds
// nothing else: far longer than the library's filters and blocks reach.
constexpr double kQuietAfterSeconds = 0.5;
constexpr double kStartOwedSeconds = 0.02;
// The most a resampler holds back repeats with the library's blocks, and a
// half second of them shows it; a silent one is taken to hold back an
// eighth more and 64 frames besides. (The other streams' frames wait that
// much longer for it: a few milliseconds.)
constexpr double kHeldBackMargin = 1.125;
constexpr double kHeldBackFrames = 64;

}  // namespace

// One stream's resampler and what it has made that is not summed yet.
struct Mixdown::Resampler {
  soxr_t soxr = nullptr;
  size_t channels;
  double io_ratio;           // input rate over output rate, as the library takes it
  bool skip_silent;
  uint64_t quiet_after;      // frames of silence after which the filter's memory is silent
  uint64_t start_owed;       // frames of a silent start owed before the first is fed
  std::vector<float> ready;  // at the output rate, interleaved by `channels`
  uint64_t given = 0;        // input frames given: fed, or owed
  uint64_t owed = 0;         // frames of silence given but not fed yet
  uint64_t silent_run = 0;   // frames of silence at the end of what was given
  uint64_t made = 0;         // output frames the library has made
  double held_back = 0;      // the most output frames it was seen to hold back
  double from_, to_;
  // A stream's difference lane: its left side's lane, given the same
  // frames at the same times, so that while this one has had only
  // silence it would have made exactly what that one made.
  const Resampler* twin = nullptr;

  Resampler(double from, double to, int stream_channels, bool skip)
      : channels(size_t(stream_channels)), io_ratio(from / to), skip_silent(skip),
        quiet_after(uint64_t(from * kQuietAfterSeconds)), start_owed(uint64_t(from * kStartOwedSeconds)),
        from_(from), to_(to) {
    if (!(from > 0 && to > 0 && std::isfinite(io_ratio)))
      throw std::invalid_argument("resampler: no rate " + std::to_string(from) + " to " + std::to_string(to));
  }
  ~Resampler() {
    if (soxr) soxr_delete(soxr);
  }

  // The library's resampler is made when it is first fed, on the thread
  // that mixes: designing its filters is a good part of a short run's work.
  void make() {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);  // one thread: the same result on every run
    soxr_error_t err = nullptr;
    soxr = soxr_create(from_, to_, unsigned(channels), &err, &io, &quality, &runtime);
    if (err) {  // only for rates the constructor refuses, or no memory
      std::fprintf(stderr, "korvun: the resampler from %g Hz to %g Hz: %s\n", from_, to_, err);
      std::abort();
    }
  }

  // Its memory holds only silence, and silence is given: nothing to work out.
  bool quiet() const { return skip_silent && silent_run >= quiet_after; }

  // Output frames ready to be summed after the `summed` already summed (the
  // frames that were summed in place of a silent resampler's are dropped as
  // it makes them).
  size_t frames_ready() const { return ready.size() / channels; }

  // The output frames the library will have made once everything given is
  // flushed (its own rounding).
  uint64_t total_at_end() const { return uint64_t(int64_t(double(given) / io_ratio + .5)); }
  // The fewest output frames the library would have made of what was given,
  // had it been fed: the frames it holds back never grow past what it was
  // seen to hold back while it was fed.
  uint64_t made_at_least() const {
    const double least = double(given) / io_ratio - kHeldBackMargin * held_back - kHeldBackFrames;
    return least > double(made) ? uint64_t(least) : made;
  }

  // Frames of the stream, all given to the resampler (the silence of a
  // quiet one only owed). `summed` frames of the output are summed already.
  // `in` null: as many frames of exact zeros (+0).
  void give(const float* in, size_t frames, uint64_t summed) {
    const bool silent = !in || all_silent(in, frames * channels);
    const bool only_silence = silent_run == given;  // so far
    given += frames;
    // A stream that has made nothing but silence owes its first 20 ms too,
    // so that a run too short to need its resampler never makes one; the
    // mix waits for it meanwhile.
    // A difference lane that has had only silence owes all of it: its
    // left side shows what it would have made.
    if (silent && (quiet() || (skip_silent && only_silence && (twin || given <= start_owed)))) {
      owed += frames;
      silent_run += frames;
      return;
    }
    wake(summed);
    if (silent) {
      silent_run += frames;
    } else {
      size_t trailing = 0;
      while (trailing < frames && all_silent(in + (frames - 1 - trailing) * channels, channels)) ++trailing;
      silent_run = trailing;
    }
    if (in)
      feed(in, frames, summed);
    else
      feed_zeros(frames, summed);
  }

  // The owed silence, fed before anything else.
  void wake(uint64_t summed) {
    feed_zeros(owed, summed);
    owed = 0;
  }

  void feed_zeros(uint64_t frames, uint64_t summed) {
    static const float zeros[2 * 4096] = {};
    while (frames > 0) {
      const size_t n = size_t(std::min<uint64_t>(frames, 4096));
      feed(zeros, n, summed);
      frames -= n;
    }
  }

  // Frames in, or nullptr to flush what the filter still holds.
  void feed(const float* in, size_t frames, uint64_t summed) {
    if (!soxr) make();
    float buf[4096];
    const size_t out_frames = sizeof buf / sizeof buf[0] / channels;
    for (;;) {
      size_t used = 0, out = 0;
      soxr_process(soxr, in, frames, &used, buf, out_frames, &out);
      // Frames summed already as a silent resampler's are silence: dropped.
      const uint64_t first = made;
      made += out;
      const size_t drop = summed > first ? size_t(std::min<uint64_t>(out, summed - first)) : 0;
      ready.insert(ready.end(), buf + drop * channels, buf + out * channels);
      if (!in) {
        if (out == 0) return;  // drained
        continue;
      }
      in += used * channels;
      frames -= used;
      if (frames == 0 && out < out_frames) break;
    }
    held_back = std::max(held_back, soxr_delay(soxr));
  }
};

Mixdown::Mixdown(pc::OutputStage& stage, unsigned output_rate)
    : stage_(stage), output_rate_(output_rate), fade_frames_(size_t(output_rate) * kFadeMs / 1000) {
  const bool skip = stage.skip_silent();
  for (size_t i = 0; i < stage.stream_count(); ++i) {
    const pc::OutputStage::Stream& s = stage.stream(i);
    const double rate = s.source->sample_rate(), to = double(output_rate);
    if (skip && s.channels == 2 && s.source->channels() == 1) {
      lanes_.push_back({i, Part::left, std::make_unique<Resampler>(rate, to, 1, skip)});
      lanes_.push_back({i, Part::right_less_left, std::make_unique<Resampler>(rate, to, 1, skip)});
      lanes_.back().resampler->twin = lanes_[lanes_.size() - 2].resampler.get();
    } else {
      lanes_.push_back({i, Part::whole, std::make_unique<Resampler>(rate, to, s.channels, skip)});
    }
  }
  stage_.set_deferred(true);
}

Mixdown::~Mixdown() = default;

void Mixdown::sum_ready(size_t frames) {
  const size_t base = mixed_.size();
  mixed_.resize(base + 2 * frames, 0.0f);
  float* mixed = mixed_.data() + base;
  for (Lane& lane : lanes_) {
    Resampler* r = lane.resampler.get();
    // A silent resampler's frames beyond those it made are silence.
    const size_t real = std::min(frames, r->frames_ready());
    const float* ready = r->ready.data();
    if (r->channels == 2) {
      for (size_t i = 0; i < 2 * real; ++i) mixed[i] += ready[i];
    } else if (lane.part == Part::right_less_left) {
      for (size_t i = 0; i < real; ++i) mixed[2 * i + 1] += ready[i];
    } else {
      for (size_t i = 0; i < real; ++i) {
        mixed[2 * i] += ready[i];
        mixed[2 * i + 1] += ready[i];
      }
    }
    r->ready.erase(r->ready.begin(), r->ready.begin() + long(real * r->channels));
  }
  summed_ += frames;
}

uint64_t Mixdown::unresampled_frames() const {
  uint64_t frames = 0;
  for (const Lane& lane : lanes_)
    if (lane.part != Part::right_less_left) frames += lane.resampler->owed;
  return frames;
}

size_t Mixdown::frames_ready() const {
  uint64_t frames = UINT64_MAX;
  for (const Lane& lane : lanes_) {
    const Resampler* r = lane.resampler.get();
    // Its twin's bound is its own, and the twin is in the loop too.
    if (r->twin && r->silent_run == r->given) continue;
    uint64_t ready = r->frames_ready();
    if (r->quiet()) {
      const uint64_t could = r->made_at_least();
      ready = std::max(ready, could > summed_ ? could - summed_ : 0);
    }
    frames = std::min(frames, ready);
  }
  return size_t(frames);
}

void Mixdown::scale_and_measure(float* frames, size_t count) {
  if (gain_ != 1.0f)
    for (size_t i = 0; i < 2 * count; ++i) frames[i] *= gain_;
  for (size_t i = 0; i < 2 * count; ++i) {
    const float magnitude = std::fabs(frames[i]);
    if (magnitude > peak_) peak_ = magnitude;
    if (magnitude > 1.0f) ++clipped_;
  }
}

void Mixdown::level(float* frames, size_t count, std::vector<int16_t>& out) {
  scale_and_measure(frames, count);
  const size_t base = out.size();
  out.resize(base + 2 * count);
  for (size_t i = 0; i < 2 * count; ++i)
    out[base + i] = int16_t(std::lrint(std::clamp(frames[i], -1.0f, 1.0f) * 32767.0f));
}

void Mixdown::emit(size_t frames, std::vector<int16_t>& out) {
  level(mixed_.data(), frames, out);
  mixed_.erase(mixed_.begin(), mixed_.begin() + long(2 * frames));
}

void Mixdown::emit(size_t frames, std::vector<float>& out) {
  scale_and_measure(mixed_.data(), frames);
  out.insert(out.end(), mixed_.begin(), mixed_.begin() + long(2 * frames));
  mixed_.erase(mixed_.begin(), mixed_.begin() + long(2 * frames));
}

void Mixdown::render(pc::Ticks until, std::vector<int16_t>& out) { mix(gather(until), out); }

void Mixdown::render(pc::Ticks until, std::vector<float>& out) { mix(gather(until), out); }

Mixdown::Gathered Mixdown::gather(pc::Ticks until) {
  if (lanes_.empty()) return {};
  stage_.take(until);
  return stage_.release();
}

Mixdown::Weighed Mixdown::weigh(Gathered gathered) {
  Weighed weighed;
  {
    std::lock_guard<std::mutex> lock(spare_mutex_);
    if (!spare_.empty()) {
      weighed = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  weighed.resize(stage_.stream_count());
  if (lanes_.empty()) return weighed;
  // The stage weighs into its streams' frames, which take the buffers of
  // a turn that was mixed, and hand them on.
  for (size_t i = 0; i < weighed.size(); ++i) stage_.stream(i).frames.swap(weighed[i]);
  stage_.weigh(gathered);
  for (size_t i = 0; i < weighed.size(); ++i) weighed[i].swap(stage_.stream(i).frames);
  return weighed;
}

size_t Mixdown::mix_in(Weighed weighed) {
  if (lanes_.empty()) return 0;
  for (Lane& lane : lanes_) {
    const std::vector<float>& made = weighed[lane.stream];
    if (made.empty()) continue;
    if (lane.part == Part::whole) {
      lane.resampler->give(made.data(), made.size() / lane.resampler->channels, summed_);
      continue;
    }
    const size_t frames = made.size() / 2;
    if (lane.part == Part::right_less_left) {
      // Alike sides leave exact zeros (+0) as the difference.
      uint32_t differ = 0;
      for (size_t k = 0; k < frames; ++k)
        differ |= std::bit_cast<uint32_t>(made[2 * k]) ^ std::bit_cast<uint32_t>(made[2 * k + 1]);
      if (!differ) {
        lane.resampler->give(nullptr, frames, summed_);
        continue;
      }
    }
    side_.resize(frames);
    if (lane.part == Part::left)
      for (size_t k = 0; k < frames; ++k) side_[k] = made[2 * k];
    else
      for (size_t k = 0; k < frames; ++k) side_[k] = made[2 * k + 1] - made[2 * k];
    lane.resampler->give(side_.data(), frames, summed_);
  }
  for (std::vector<float>& frames : weighed) frames.clear();
  {
    std::lock_guard<std::mutex> lock(spare_mutex_);
    if (spare_.size() < 4) spare_.push_back(std::move(weighed));
  }
  sum_ready(frames_ready());
  const size_t held = mixed_.size() / 2;
  return held > fade_frames_ ? held - fade_frames_ : 0;
}

void Mixdown::mix(Weighed weighed, std::vector<int16_t>& out) {
  if (const size_t frames = mix_in(std::move(weighed))) emit(frames, out);
}

void Mixdown::mix(Weighed weighed, std::vector<float>& out) {
  if (const size_t frames = mix_in(std::move(weighed))) emit(frames, out);
}

size_t Mixdown::drain() {
  size_t frames = 0;
  for (Lane& lane : lanes_) {
    Resampler* r = lane.resampler.get();
    if (r->quiet() || r->silent_run == r->given) {
      // All it would still make is silence, this much of it (a stream
      // that never sounded leaves only zeros in it, however short).
      const uint64_t total = r->total_at_end();
      frames = std::max(frames, total > summed_ ? size_t(total - summed_) : r->frames_ready());
      continue;
    }
    r->feed(nullptr, 0, summed_);
    frames = std::max(frames, r->frames_ready());
  }
  sum_ready(frames);
  // The tail comes down to silence on a raised-cosine ramp.
  const size_t held = mixed_.size() / 2;
  const size_t fade = std::min(held, fade_frames_);
  for (size_t i = 0; i < fade; ++i) {
    const double x = double(fade - i) / double(fade + 1);  // from just below 1 down to just above 0
    const float gain = float(0.5 - 0.5 * std::cos(M_PI * x));
    const size_t frame = held - fade + i;
    mixed_[2 * frame] *= gain;
    mixed_[2 * frame + 1] *= gain;
  }
  return held;
}

void Mixdown::finish(std::vector<int16_t>& out) { emit(drain(), out); }

void Mixdown::finish(std::vector<float>& out) { emit(drain(), out); }

}  // namespace host
