// A thread that does one piece of work on each item handed to it, in the
// order handed over: one stage of a render's pipeline (host/audio/
// mix_thread.h). At most kMaxQueued items wait (a render's two stages hold
// 64 turns, 320 ms of emulated time, between them); the side that hands
// them over waits while that many do. Each side wakes the other for kBatch items at a
// time (a render to a file has no need to hurry), rather than a wake-up and
// a switch of threads for every 5 ms turn.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "pc/worker_thread.h"

namespace host {

template <class Item>
class TurnThread {
 public:
  static constexpr size_t kMaxQueued = 32;
  static constexpr size_t kBatch = 16;
  using Work = std::function<void(Item)>;

  TurnThread(const std::string& name, Work work) : work_(std::move(work)) {
    thread_ = pc::start_worker_thread(name, [this] { run(); });
  }
  // Does what was handed over, then ends the thread.
  ~TurnThread() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  TurnThread(const TurnThread&) = delete;
  TurnThread& operator=(const TurnThread&) = delete;

  void push(Item item) {
    bool wake;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (queued_.size() >= kMaxQueued) changed_.wait(lock, [this] { return queued_.size() <= kMaxQueued - kBatch; });
      queued_.push_back(std::move(item));
      wake = queued_.size() >= kBatch;
    }
    if (wake) changed_.notify_all();
  }

  // Waits until everything handed over is done (the thread stays).
  void drain() {
    changed_.notify_all();  // the thread may wait for a whole batch
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return queued_.empty() && !busy_; });
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return stopping_ || !queued_.empty(); });
      if (queued_.empty()) return;
      Item next = std::move(queued_.front());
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

  Work work_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Item> queued_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace host
