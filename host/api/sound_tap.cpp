#include "host/api/sound_tap.h"

#include <chrono>
#include <thread>

#include "pc/pc.h"

namespace host::api {

SoundTap::SoundTap(pc::Pc& pc) : pc_(pc) { event_ = pc_.clock().schedule_in(kTurn, [this] { turn(); }); }

SoundTap::~SoundTap() {
  if (event_) pc_.clock().cancel(event_);
  mixer_.reset();
}

void SoundTap::to_buffer(unsigned rate) {
  std::string ignored;
  finish(ignored);
  // What the line made before this instant is not the client's.
  pc_.audio().take(pc_.now());
  for (size_t i = 0; i < pc_.audio().stream_count(); ++i) pc_.audio().stream(i).frames.clear();
  mixdown_ = std::make_unique<Mixdown>(pc_.audio(), rate);
  mixdown_->set_gain(gain_);
  frames_ = 0;
}

void SoundTap::set_gain(float gain) {
  gain_ = gain;
  if (mixdown_) mixdown_->set_gain(gain);
}

void SoundTap::to_sink(std::unique_ptr<AudioSink> sink, unsigned rate, bool paced) {
  to_buffer(rate);
  sink_ = std::move(sink);
  paced_ = paced;
  // The device's pace needs its queue as it is now: mixing stays in the turn.
  if (threads_ && !paced_)
    mixer_ = std::make_unique<MixThread>(*mixdown_, [this](Mixdown::Weighed w) {
      mixdown_->mix(std::move(w), pcm_);
      send();
    });
}

void SoundTap::send() {
  if (sink_) {
    if (!pcm_.empty() && !failed_) {
      failed_ = !sink_->write(pcm_.data(), pcm_.size() / 2);
      if (!failed_) frames_ += pcm_.size() / 2;
    }
    pcm_.clear();
  }
}

void SoundTap::turn() {
  if (!mixdown_) {
    pc_.audio().take(pc_.now());
    for (size_t i = 0; i < pc_.audio().stream_count(); ++i) pc_.audio().stream(i).frames.clear();
  } else if (mixer_) {
    mixer_->push(mixdown_->gather(pc_.now()));
  } else if (sink_) {
    mixdown_->render(pc_.now(), pcm_);
    send();
    if (paced_) {
      // Wait while the device has more than the latency target to play; a
      // device that stops taking sound holds the machine no longer than the
      // whole queue should last.
      const size_t limit = size_t(mixdown_->output_rate()) * kLatencyMs / 1000;
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(4 * kLatencyMs);
      while (sink_->queued_frames() > limit && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  } else {
    const size_t before = kept_.size();
    mixdown_->render(pc_.now(), kept_);
    frames_ += (kept_.size() - before) / 2;
  }
  event_ = pc_.clock().schedule_in(kTurn, [this] { turn(); });
}

size_t SoundTap::take(std::vector<float>& out) {
  if (mixdown_ && !sink_) {
    const size_t before = kept_.size();
    mixdown_->render(pc_.now(), kept_);
    frames_ += (kept_.size() - before) / 2;
  }
  const size_t frames = kept_.size() / 2;
  out.insert(out.end(), kept_.begin(), kept_.end());
  kept_.clear();
  return frames;
}

bool SoundTap::finish(std::string& error) {
  if (!mixdown_) return true;
  bool ok = true;
  if (mixer_) {
    mixer_->push(mixdown_->gather(pc_.now()));
    mixer_.reset();  // everything handed over done
  } else if (sink_) {
    mixdown_->render(pc_.now(), pcm_);
  }
  if (sink_) {
    mixdown_->finish(pcm_);
    send();
    const bool closed = sink_->close();
    last_failure_ = sink_->failure();
    if (failed_ || !closed) {
      error = sink_->error();
      ok = false;
    }
    sink_.reset();
  } else {
    const size_t before = kept_.size();
    mixdown_->render(pc_.now(), kept_);
    mixdown_->finish(kept_);
    frames_ += (kept_.size() - before) / 2;
  }
  last_peak_ = mixdown_->peak();
  last_clipped_ = mixdown_->clipped();
  mixdown_.reset();
  paced_ = failed_ = false;
  return ok;
}

}  // namespace host::api
