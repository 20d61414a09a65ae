#include "pc/opl2_worker.h"

#include "pc/worker_thread.h"

namespace pc {

Opl2Worker::Opl2Worker(std::unique_ptr<Opl2Core> core) : core_(std::move(core)) {
  batch_.reserve(kBatch);
  thread_ = start_worker_thread("korvun-opl2", [this] { run(); });
}

Opl2Worker::~Opl2Worker() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_.notify_one();
  thread_.join();
}

void Opl2Worker::generate(size_t count) {
  while (count > 0) {
    const uint32_t n = count > UINT32_MAX ? UINT32_MAX : uint32_t(count);
    batch_.push_back(Command{n, 0, 0});
    count -= n;
  }
  if (batch_.size() >= kBatch) flush();
}

void Opl2Worker::flush() {
  if (batch_.empty()) return;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [this] { return queued_.size() < kMaxQueued; });
    queued_.insert(queued_.end(), batch_.begin(), batch_.end());
  }
  batch_.clear();
  work_.notify_one();
}

void Opl2Worker::collect(size_t count, std::vector<float>& out) {
  std::unique_lock<std::mutex> lock(mutex_);
  made_.wait(lock, [&] { return made_samples_.size() - collected_ >= count; });
  const auto from = made_samples_.begin() + long(collected_);
  out.insert(out.end(), from, from + long(count));
  collected_ += count;
  if (collected_ == made_samples_.size()) {
    made_samples_.clear();
    collected_ = 0;
  } else if (collected_ > 65536 && collected_ * 2 > made_samples_.size()) {
    made_samples_.erase(made_samples_.begin(), made_samples_.begin() + long(collected_));
    collected_ = 0;
  }
}

void Opl2Worker::run() {
  std::vector<Command> doing;
  std::vector<float> samples;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!samples.empty()) {
        made_samples_.insert(made_samples_.end(), samples.begin(), samples.end());
        samples.clear();
        made_.notify_all();
      }
      work_.wait(lock, [this] { return stopping_ || !queued_.empty(); });
      if (queued_.empty()) return;  // stopping, with nothing left to do
      doing.swap(queued_);
    }
    room_.notify_all();
    for (const Command& c : doing) {
      if (c.samples) {
        core_->generate(c.samples, samples);
        if (samples.size() >= kPublish) {  // a long batch: let the listener start on what is made
          std::lock_guard<std::mutex> lock(mutex_);
          made_samples_.insert(made_samples_.end(), samples.begin(), samples.end());
          samples.clear();
          made_.notify_all();
        }
      } else {
        core_->write(c.index, c.value);
      }
    }
    doing.clear();
  }
}

}  // namespace pc
