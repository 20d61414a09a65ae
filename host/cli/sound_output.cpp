#include "host/cli/sound_output.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "host/cli/host_error.h"
#include "host/cli/messages.h"
#include "pc/pc.h"

namespace host {
namespace {

// Seconds as minutes and seconds to a hundredth: 3:05.25.
std::string clock_time(double seconds) {
  const uint64_t hundredths = uint64_t(std::llround(seconds * 100));
  char text[48];
  std::snprintf(text, sizeof text, "%llu:%02u.%02u", static_cast<unsigned long long>(hundredths / 6000),
                unsigned(hundredths / 100 % 60), unsigned(hundredths % 100));
  return text;
}

// The peak as the file holds it (a clipped peak is full scale), in decibels
// of full scale to a tenth.
std::string peak_dbfs(float peak) {
  const double held = std::min(double(peak), 1.0);
  if (held * 32767 < 0.5) return "silent";
  char text[32];
  std::snprintf(text, sizeof text, "peak %.1f dBFS", 20 * std::log10(held));
  return text;
}

}  // namespace

SoundOutput::SoundOutput(pc::Pc& pc, std::unique_ptr<AudioSink> sink, unsigned rate, bool paced, Report report,
                         bool threaded)
    : pc_(pc), sink_(std::move(sink)), mixdown_(pc.audio(), rate), paced_(paced), report_(std::move(report)) {
  // The device's pace needs its queue as it is now: mixing stays in the turn.
  if (threaded && !paced_)
    mixer_ = std::make_unique<MixThread>([this](Mixdown::Gathered g) {
      mixdown_.mix(std::move(g), frames_);
      send();
    });
}

SoundOutput::~SoundOutput() {
  if (event_) pc_.clock().cancel(event_);
  mixer_.reset();
}

void SoundOutput::start() {
  started_at_ = pc_.now();
  wall_start_ = last_progress_ = std::chrono::steady_clock::now();
  event_ = pc_.clock().schedule_in(kTurn, [this] { turn(); });
}

void SoundOutput::send() {
  if (!frames_.empty() && !failed_) {
    failed_ = !sink_->write(frames_.data(), frames_.size() / 2);
    if (!failed_) frames_sent_ += frames_.size() / 2;
  }
  frames_.clear();
}

void SoundOutput::turn() {
  if (mixer_) {
    mixer_->push(mixdown_.gather(pc_.now()));
  } else {
    mixdown_.render(pc_.now(), frames_);
    send();
  }
  if (failed_) {
    event_ = 0;
    throw WriteFailed{};
  }
  if (paced_) {
    // Wait while the device has more than the latency target to play; a
    // device that stops taking sound altogether holds the machine no longer
    // than the whole queue should last.
    // The wait is the time the excess takes to play, slept in one go where
    // the device keeps its pace, and looked at again every 2 ms or more
    // where it takes its queue a buffer at a time.
    const size_t rate = size_t(mixdown_.output_rate()), limit = rate * kLatencyMs / 1000;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(4 * kLatencyMs);
    for (size_t queued; (queued = sink_->queued_frames()) > limit && std::chrono::steady_clock::now() < give_up;)
      std::this_thread::sleep_for(std::chrono::microseconds(std::max<size_t>(2000, (queued - limit) * 1000000 / rate)));
  }
  // The line appears at once, then every kProgressEvery of wall time.
  if (report_.progress && (!progress_shown_ || std::chrono::steady_clock::now() - last_progress_ >= kProgressEvery))
    show_progress();
  if (host_step_) host_step_();
  event_ = pc_.clock().schedule_in(kTurn, [this] { turn(); });
}

void SoundOutput::show_progress() {
  const auto now = std::chrono::steady_clock::now();
  last_progress_ = now;
  const double emulated = pc::seconds_from_ticks(pc_.now() - started_at_);
  const double wall = std::chrono::duration<double>(now - wall_start_).count();
  char speed[32] = "";
  if (wall > 0) std::snprintf(speed, sizeof speed, ", %.1fx real time", emulated / wall);
  // Back to the line's start, the line, and the rest of the old one erased.
  const std::string line = "\rkorvun: " + clock_time(emulated) + " rendered" + speed + " into " +
                           printable(report_.file) + "\x1b[K";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  progress_shown_ = true;
}

void SoundOutput::clear_progress() {
  if (!progress_shown_) return;
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
  progress_shown_ = false;
}

void SoundOutput::finish() {
  if (event_) pc_.clock().cancel(event_);
  event_ = 0;
  if (mixer_) {
    mixer_->push(mixdown_.gather(pc_.now()));
    mixer_->drain();
  } else {
    mixdown_.render(pc_.now(), frames_);
  }
  mixdown_.finish(frames_);
  send();
  clear_progress();
  if (report_.summary) {
    const double length = double(frames_sent_) / mixdown_.output_rate();
    say(report_.file + ": " + clock_time(length) + " long, " + peak_dbfs(mixdown_.peak()) +
        (mixdown_.clipped() != 0 ? ", " + std::to_string(mixdown_.clipped()) + " samples clipped" : ""));
  } else if (mixdown_.clipped() != 0) {
    say("the sound clipped: " + std::to_string(mixdown_.clipped()) + " samples were beyond full scale");
  }
  const bool closed = sink_->close();
  if (failed_ || !closed) throw HostError("cannot write the sound: " + sink_->error());
}

}  // namespace host
