#include "host/audio/silent_sink.h"

#include <chrono>
#include <thread>

namespace host {
namespace {

class SilentSink : public AudioSink {
 public:
  explicit SilentSink(unsigned rate) : rate_(rate) {}

  bool write(const int16_t*, size_t frames) override {
    // Like a device's queue that ran dry, one that is empty plays what comes
    // next at once instead of making up for the time it stood idle.
    const Clock::time_point now = Clock::now();
    if (heard_until() <= now) {
      since_ = now;
      frames_ = 0;
    }
    frames_ += frames;
    return true;
  }
  size_t queued_frames() const override {
    const Clock::duration left = heard_until() - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    return size_t(std::chrono::duration_cast<std::chrono::nanoseconds>(left).count() * rate_ / 1'000'000'000);
  }
  bool close() override {
    std::this_thread::sleep_until(heard_until());
    return true;
  }

 private:
  using Clock = std::chrono::steady_clock;
  // When the last frame taken would have been heard: counted from the
  // instant the queue last started, so that the pace does not drift.
  Clock::time_point heard_until() const {
    return since_ + std::chrono::duration_cast<Clock::duration>(
                        std::chrono::nanoseconds(int64_t(frames_ * 1'000'000'000 / rate_)));
  }

  uint64_t rate_;
  Clock::time_point since_{};
  uint64_t frames_ = 0;
};

}  // namespace

std::unique_ptr<AudioSink> open_silent_sink(unsigned rate) { return std::make_unique<SilentSink>(rate); }

}  // namespace host
