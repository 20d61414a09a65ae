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
  bool wake;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (queued_.size() >= kMaxQueued) changed_.wait(lock, [this] { return queued_.size() <= kMaxQueued - kBatch; });
    queued_.push_back(std::move(gathered));
    wake = queued_.size() >= kBatch;
  }
  if (wake) changed_.notify_all();
}

void MixThread::drain() {
  changed_.notify_all();  // the thread may wait for a whole batch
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
    const bool room = queued_.size() == kMaxQueued - kBatch;
    lock.unlock();
    if (room) changed_.notify_all();
    work_(std::move(next));
    lock.lock();
    busy_ = false;
    if (queued_.empty()) changed_.notify_all();
  }
}

}  // namespace host
