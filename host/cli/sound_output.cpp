#include "host/cli/sound_output.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <thread>

#include "host/cli/host_error.h"
#include "host/cli/messages.h"
#include "host/cli/song_tags.h"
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

SoundFileSpec sound_file_of(const Options& options, bool stream, const std::vector<std::string>& song_files) {
  SoundFileSpec file;
  file.name = options.output.value_or("");
  file.type = options.type.value_or("");
  file.stream = stream;
  file.tags = song_tags(song_files);
  file.tags.software = std::string("korvun ") + KORVUN_VERSION;
  return file;
}

SoundLevel sound_level(const Options& options) {
  SoundLevel level;
  if (options.gain_db) level.gain = float(std::pow(10.0, *options.gain_db / 20));
  if (options.norm_db) {
    level.held = std::make_unique<HeldRender>();
    if (!level.held->open()) throw HostError("--norm cannot hold the render: " + level.held->error());
    level.peak = float(std::pow(10.0, *options.norm_db / 20));
  }
  return level;
}

SoundOutput::SoundOutput(pc::Pc& pc, std::unique_ptr<AudioSink> sink, unsigned rate, bool paced, Report report,
                         bool threaded, Level level)
    : pc_(pc),
      sink_(std::move(sink)),
      mixdown_(pc.audio(), rate),
      paced_(paced),
      report_(std::move(report)),
      held_(std::move(level.held)),
      held_peak_(level.peak) {
  mixdown_.set_gain(level.gain);
  // The device's pace needs its queue as it is now: mixing stays in the turn.
  if (threaded && !paced_)
    mixer_ = std::make_unique<MixThread>(mixdown_, [this](Mixdown::Weighed w) { mix(std::move(w)); });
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

void SoundOutput::mix(Mixdown::Weighed weighed) {
  if (held_)
    mixdown_.mix(std::move(weighed), held_frames_);
  else
    mixdown_.mix(std::move(weighed), frames_);
  send();
}

void SoundOutput::send() {
  if (held_) {
    if (!held_frames_.empty() && !failed_) failed_ = !held_->append(held_frames_.data(), held_frames_.size() / 2);
    held_frames_.clear();
    return;
  }
  if (!frames_.empty() && !failed_) {
    failed_ = !sink_->write(frames_.data(), frames_.size() / 2);
    if (!failed_) frames_sent_ += frames_.size() / 2;
  }
  frames_.clear();
}

void SoundOutput::turn() {
  if (mixer_)
    mixer_->push(mixdown_.gather(pc_.now()));
  else
    mix(mixdown_.weigh(mixdown_.gather(pc_.now())));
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
    mix(mixdown_.weigh(mixdown_.gather(pc_.now())));
  }
  if (held_)
    mixdown_.finish(held_frames_);
  else
    mixdown_.finish(frames_);
  send();
  const std::string held_error = held_ ? send_held() : "";
  clear_progress();
  if (report_.summary) {
    const double length = double(frames_sent_) / mixdown_.output_rate();
    say(report_.file + ": " + clock_time(length) + " long, " + peak_dbfs(mixdown_.peak()) +
        (mixdown_.clipped() != 0 ? ", " + std::to_string(mixdown_.clipped()) + " samples clipped" : ""));
  } else if (mixdown_.clipped() != 0) {
    say("the sound clipped: " + std::to_string(mixdown_.clipped()) + " samples were beyond full scale");
  }
  const bool closed = sink_->close();
  if (sink_->failure() == EPIPE) throw ReaderGone{};
  if (!held_error.empty()) throw HostError("cannot write the sound: " + held_error);
  if (failed_ || !closed) throw HostError("cannot write the sound: " + sink_->error());
}

std::string SoundOutput::send_held() {
  // A gain that takes the peak to the level asked for and, in the float
  // arithmetic the frames are scaled in, not past it.
  const float peak = mixdown_.peak();
  const std::string kept = held_->error();
  if (peak * 32767 >= 0.5f) {
    float gain = float(double(held_peak_) / double(peak));
    while (peak * gain > held_peak_) gain = std::nextafter(gain, 0.0f);
    mixdown_.set_gain(gain);
  }
  mixdown_.clear_measures();
  frames_sent_ = 0;
  bool refused = false;
  const bool read = held_->replay([this, &refused](float* samples, size_t frames) {
    frames_.clear();
    mixdown_.level(samples, frames, frames_);
    refused = !sink_->write(frames_.data(), frames);
    if (!refused) frames_sent_ += frames;
    return !refused;
  });
  failed_ = failed_ || refused;
  if (!kept.empty()) return kept + "; the file holds the sound rendered until then";
  return read ? "" : held_->error();
}

}  // namespace host
