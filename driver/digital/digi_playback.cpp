// Digital playback. No playback can be started in this build yet, so there
// is nothing to stop and nothing to refill.
#include "driver/digital/digi_playback.h"

namespace drv {

void digi_stop_playback() {}

void digi_poll_step() {}

void dsp_irq_handler(Regs&) {}

}  // namespace drv
