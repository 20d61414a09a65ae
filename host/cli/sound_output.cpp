#include "host/cli/sound_output.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "host/cli/host_error.h"
#include "host/cli/messages.h"
#include "pc/pc.h"

namespace host {

SoundOutput::SoundOutput(pc::Pc& pc, std::unique_ptr<AudioSink> sink, unsigned rate, bool paced)
    : pc_(pc), sink_(std::move(sink)), mixdown_(pc.audio(), rate), paced_(paced) {}

SoundOutput::~SoundOutput() {
  if (event_) pc_.clock().cancel(event_);
}

void SoundOutput::start() { event_ = pc_.clock().schedule_in(kTurn, [this] { turn(); }); }

void SoundOutput::send() {
  if (!frames_.empty() && !failed_) failed_ = !sink_->write(frames_.data(), frames_.size() / 2);
  frames_.clear();
}

void SoundOutput::turn() {
  mixdown_.render(pc_.now(), frames_);
  send();
  if (paced_) {
    // Wait while the device has more than the latency target to play; a
    // device that stops taking sound altogether holds the machine no longer
    // than the whole queue should last.
    const size_t limit = size_t(mixdown_.output_rate()) * kLatencyMs / 1000;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(4 * kLatencyMs);
    while (sink_->queued_frames() > limit && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  event_ = pc_.clock().schedule_in(kTurn, [this] { turn(); });
}

void SoundOutput::finish() {
  if (event_) pc_.clock().cancel(event_);
  event_ = 0;
  mixdown_.render(pc_.now(), frames_);
  mixdown_.finish(frames_);
  send();
  if (mixdown_.clipped() != 0)
    say("the sound clipped: " + std::to_string(mixdown_.clipped()) + " samples were beyond full scale");
  const bool closed = sink_->close();
  if (failed_ || !closed) throw HostError("cannot write the sound: " + sink_->error());
}

}  // namespace host
