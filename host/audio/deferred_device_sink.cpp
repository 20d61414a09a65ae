#include "host/audio/deferred_device_sink.h"

#include <algorithm>
#include <vector>

#include "host/audio/silent_sink.h"

namespace host {
namespace {

class DeferredDeviceSink : public AudioSink {
 public:
  DeferredDeviceSink(unsigned rate, std::function<void(const std::string&)> no_device)
      : rate_(rate), no_device_(std::move(no_device)) {}

  bool write(const int16_t* samples, size_t frames) override {
    if (!sink_ && std::all_of(samples, samples + 2 * frames, [](int16_t s) { return s == 0; })) {
      silence_ += frames;
      return true;
    }
    AudioSink& sink = opened();
    return !held_refused_ && sink.write(samples, frames);
  }
  // The pace is the device's own queue: the first question opens it.
  size_t queued_frames() const override { return opened().queued_frames(); }
  bool close() override { return sink_ ? sink_->close() : true; }
  std::string error() const override { return sink_ ? sink_->error() : std::string(); }
  int failure() const override { return sink_ ? sink_->failure() : 0; }

 private:
  // The device (or the silent stand-in), opened at the first use, with the
  // silence held until then queued first.
  AudioSink& opened() const {
    if (sink_) return *sink_;
    std::string why;
    sink_ = open_device_sink(rate_, why);
    if (!sink_) {
      no_device_(why);
      sink_ = open_silent_sink(rate_);
    }
    if (silence_) {
      const std::vector<int16_t> zeros(2 * silence_);
      held_refused_ = !sink_->write(zeros.data(), silence_);
      silence_ = 0;
    }
    return *sink_;
  }

  unsigned rate_;
  std::function<void(const std::string&)> no_device_;
  // Opened by the first question of the pace as well as by the first write.
  mutable std::unique_ptr<AudioSink> sink_;
  mutable size_t silence_ = 0;  // frames of silence before the device was opened
  mutable bool held_refused_ = false;  // the device refused them: every write after fails
};

}  // namespace

std::unique_ptr<AudioSink> open_deferred_device_sink(unsigned rate,
                                                     std::function<void(const std::string& why)> no_device) {
  return std::make_unique<DeferredDeviceSink>(rate, std::move(no_device));
}

}  // namespace host
