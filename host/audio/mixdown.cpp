#include "host/audio/mixdown.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace host {

// One stream's resampler and what it has made that is not summed yet.
struct Mixdown::Resampler {
  soxr_t soxr = nullptr;
  size_t channels;
  std::vector<float> ready;  // at the output rate, interleaved by `channels`

  Resampler(double from, double to, int stream_channels) : channels(size_t(stream_channels)) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);  // one thread: the same result on every run
    soxr_error_t err = nullptr;
    soxr = soxr_create(from, to, unsigned(channels), &err, &io, &quality, &runtime);
    if (err) throw std::runtime_error(std::string("resampler: ") + err);
  }
  ~Resampler() { soxr_delete(soxr); }

  size_t frames_ready() const { return ready.size() / channels; }

  // Frames in, or nullptr to flush what the filter still holds.
  void feed(const float* in, size_t frames) {
    float buf[4096];
    const size_t out_frames = sizeof buf / sizeof buf[0] / channels;
    for (;;) {
      size_t used = 0, made = 0;
      soxr_process(soxr, in, frames, &used, buf, out_frames, &made);
      ready.insert(ready.end(), buf, buf + made * channels);
      if (!in) {
        if (made == 0) return;  // drained
        continue;
      }
      in += used * channels;
      frames -= used;
      if (frames == 0 && made < out_frames) return;
    }
  }
};

Mixdown::Mixdown(pc::OutputStage& stage, unsigned output_rate)
    : stage_(stage), output_rate_(output_rate), fade_frames_(size_t(output_rate) * kFadeMs / 1000) {
  for (size_t i = 0; i < stage.stream_count(); ++i)
    resamplers_.push_back(std::make_unique<Resampler>(stage.stream(i).source->sample_rate(), double(output_rate),
                                                      stage.stream(i).channels));
  stage_.set_deferred(true);
}

Mixdown::~Mixdown() = default;

void Mixdown::sum_ready(size_t frames) {
  const size_t base = mixed_.size();
  mixed_.resize(base + 2 * frames, 0.0f);
  float* mixed = mixed_.data() + base;
  for (auto& r : resamplers_) {
    const float* ready = r->ready.data();
    if (r->channels == 2) {
      for (size_t i = 0; i < 2 * frames; ++i) mixed[i] += ready[i];
    } else {
      for (size_t i = 0; i < frames; ++i) {
        mixed[2 * i] += ready[i];
        mixed[2 * i + 1] += ready[i];
      }
    }
    r->ready.erase(r->ready.begin(), r->ready.begin() + long(frames * r->channels));
  }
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
  if (resamplers_.empty()) return {};
  stage_.take(until);
  return stage_.release();
}

size_t Mixdown::mix_in(Gathered gathered) {
  if (resamplers_.empty()) return 0;
  stage_.weigh(gathered);
  size_t frames = SIZE_MAX;
  for (size_t i = 0; i < resamplers_.size(); ++i) {
    std::vector<float>& made = stage_.stream(i).frames;
    if (!made.empty()) resamplers_[i]->feed(made.data(), made.size() / resamplers_[i]->channels);
    made.clear();
    frames = std::min(frames, resamplers_[i]->frames_ready());
  }
  sum_ready(frames);
  const size_t held = mixed_.size() / 2;
  return held > fade_frames_ ? held - fade_frames_ : 0;
}

void Mixdown::mix(Gathered gathered, std::vector<int16_t>& out) {
  if (const size_t frames = mix_in(std::move(gathered))) emit(frames, out);
}

void Mixdown::mix(Gathered gathered, std::vector<float>& out) {
  if (const size_t frames = mix_in(std::move(gathered))) emit(frames, out);
}

size_t Mixdown::drain() {
  size_t frames = 0;
  for (auto& r : resamplers_) {
    r->feed(nullptr, 0);
    frames = std::max(frames, r->frames_ready());
  }
  for (auto& r : resamplers_) r->ready.resize(frames * r->channels, 0.0f);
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
