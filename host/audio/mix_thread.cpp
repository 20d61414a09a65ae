#include "host/audio/mix_thread.h"

#include "pc/worker_thread.h"

namespace host {

MixThread::MixThread(Work work) : work_(std::move(work)) {
  thread_ = pc::start_worker_thread("korvun-mix", [this] { run(); });
}

MixThread::~MixThread() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void MixThread::push(Mixdown::Gathered gathered) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return queued_.size() < kMaxQueued; });
    queued_.push_back(std::move(gathered));
  }
  changed_.notify_all();
}

void MixThread::drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return queued_.empty() && !busy_; });
}

void MixThread::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !queued_.empty(); });
    if (queued_.empty()) return;
    Mixdown::Gathered next = std::move(queued_.front());
    queued_.pop_front();
    busy_ = true;
    lock.unlock();
    changed_.notify_all();
    work_(std::move(next));
    lock.lock();
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace host
