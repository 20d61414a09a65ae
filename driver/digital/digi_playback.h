// Digital playback through the Sound Blaster DSP: the DMA ring and its refill.
#pragma once

#include "driver/core/machine.h"

namespace drv {

// Stops digital output at once: the work of function 7, also done by
// driver removal.
void digi_stop_playback();
// One refill step of the ring: the work of function 66, which the tick work
// runs while digi_poll_enabled is set.
void digi_poll_step();
// The Sound Blaster's interrupt handler, installed on the line the detection
// finds: it starts the next DSP transfer each time one runs out.
void dsp_irq_handler(Regs& r);

}  // namespace drv
