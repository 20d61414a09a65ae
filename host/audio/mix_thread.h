// The listener's half of a render on a thread of its own: the machine's
// thread hands over what each turn gathered (Mixdown::gather), and the
// thread runs the given work on each, in the order handed over (mixing it
// and writing the frames to the sink). At most kMaxQueued turns wait; the
// machine's thread waits while that many do. Each side wakes the other
// for kBatch turns at a time (a render to a file has no need to hurry),
// rather than a wake-up and a switch of threads for every 5 ms turn.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "host/audio/mixdown.h"

namespace host {

class MixThread {
 public:
  static constexpr size_t kMaxQueued = 64;
  static constexpr size_t kBatch = 16;
  using Work = std::function<void(Mixdown::Gathered)>;

  explicit MixThread(Work work);
  // Does what was handed over, then ends the thread.
  ~MixThread();
  MixThread(const MixThread&) = delete;
  MixThread& operator=(const MixThread&) = delete;

  void push(Mixdown::Gathered gathered);
  // Waits until everything handed over is done (the thread stays).
  void drain();

 private:
  void run();

  Work work_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Mixdown::Gathered> queued_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace host
