// The raw-file player: opens the file as the driver's read source and starts
// its data as sound data in progress, with no count to end it.
#include "driver/digital/raw_stream.h"

#include "driver/core/core.h"
#include "driver/core/driver_data.h"
#include "driver/digital/digi_playback.h"
#include "driver/files/files.h"

namespace drv {

namespace {

// The block does not end by count: only the end of the file ends it.
constexpr uint32_t ENDLESS = 0xFFFFFFFFu;

}  // namespace

void raw_play_file(Regs& r) {
  DigiPlayback& p = drv_data().digital.play;
  const uint8_t pack = reg_lo(r.ax);
  if (pack > PACK_ADPCM2) {  // no DSP command plays it
    r.ax = DRV_REFUSED;
    return;
  }
  p.pack = pack;
  if (!rate_playable(r.bx) || !digi_ready()) {
    r.ax = DRV_REFUSED;
    return;
  }
  // Whatever played or recorded before ends here: the DSP takes a new time
  // constant only when halted, and an input transfer must not go on.
  digi_stop_playback();
  uint32_t size = 0;
  if (!file_open_source(FarAddr{r.di, r.dx}, 0, size)) {
    r.ax = DRV_REFUSED;
    return;
  }
  p.format = SampleFormat{1, 1, 1};
  digi_begin_block(ENDLESS, rate_to_time_constant(r.bx), pack);
  digi_start_stream(0);
  r.ax = 0;
}

}  // namespace drv
