#include "pc/audio/pc_speaker.h"

#include <algorithm>

#include "pc/pc.h"

namespace pc {

PcSpeaker::PcSpeaker(Pc& pc) : SoundSource(kSampleTicks, MixerInput::speaker), pc_(pc), cone_(kSampleTicks) {
  pc_.pit().set_listener(2, [this](Ticks now) { catch_up(now); });
  pc_.system_port().set_listener([this](Ticks now) { catch_up(now); });
}

bool PcSpeaker::driven() const { return pc_.system_port().speaker_data() && pc_.pit().output(2); }

void PcSpeaker::produce(Ticks from, Ticks to, std::vector<float>& out) {
  if (!pc_.system_port().speaker_data()) {
    cone_.hold(from, to, 0.0f, out);
    return;
  }
  // Between two transitions of channel 2's output the drive is steady.
  const Pit& pit = pc_.pit();
  for (Ticks x = from; x < to;) {
    const Ticks change = pit.next_output_change(2, x);
    const Ticks end = change > x ? std::min(change, to) : to;
    cone_.hold(x, end, pit.output_at(2, x) ? -kSwing : 0.0f, out);
    x = end;
  }
}

}  // namespace pc
