// The listener's half of a render on threads of its own, as a pipeline of
// two stages: the machine's thread hands over what each turn gathered
// (Mixdown::gather); one thread weighs it through the card's analog stage
// (Mixdown::weigh: the filters and the coupling, which each stream's memory
// carries from turn to turn), the next resamples and sums it and runs the
// given work on the frames (writing them to the sink), each in the order
// handed over (host/audio/turn_thread.h). The bytes are those of a render
// on one thread.
#pragma once

#include <functional>

#include "host/audio/mixdown.h"
#include "host/audio/turn_thread.h"

namespace host {

class MixThread {
 public:
  using Work = std::function<void(Mixdown::Weighed)>;

  MixThread(Mixdown& mixdown, Work work)
      : mixing_("korvun-mix", std::move(work)),
        weighing_("korvun-weigh", [this, &mixdown](Mixdown::Gathered g) { mixing_.push(mixdown.weigh(std::move(g))); }) {}
  // Does what was handed over, then ends the threads (the weighing first:
  // it hands its last turns to the mixing).
  ~MixThread() = default;
  MixThread(const MixThread&) = delete;
  MixThread& operator=(const MixThread&) = delete;

  void push(Mixdown::Gathered gathered) { weighing_.push(std::move(gathered)); }
  // Waits until everything handed over is done (the threads stay).
  void drain() {
    weighing_.drain();
    mixing_.drain();
  }

 private:
  TurnThread<Mixdown::Weighed> mixing_;  // declared first: ends last
  TurnThread<Mixdown::Gathered> weighing_;
};

}  // namespace host
