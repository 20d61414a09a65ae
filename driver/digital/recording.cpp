// The recorder: creates the file, starts the input transfer over the ring,
// writes what the DMA has filled since the last call, and ends the
// recording, cleanly also when the disk takes less than it was given.
#include "driver/digital/recording.h"

#include "driver/core/core.h"
#include "driver/core/driver_data.h"
#include "driver/digital/digi_playback.h"
#include "driver/digital/sound_blaster.h"
#include "driver/files/files.h"

namespace drv {

namespace {

constexpr uint16_t NO_RECORD_FILE = 0;
constexpr uint16_t PLAIN_FILE = 0;  // attributes of the created file

DigitalState& digital() { return drv_data().digital; }

void close_record_file() {
  DigitalState& d = digital();
  dos_close(d.record_handle);
  d.record_handle = NO_RECORD_FILE;
}

}  // namespace

void rec_start(Regs& r) {
  DigitalState& d = digital();
  DigiPlayback& p = d.play;
  p.pack = PACK_PCM8;
  const uint16_t rate = r.bx;
  // Without a DSP the ring is not placed; below the slowest rate no time
  // constant exists.
  if (!rate_playable(rate) || !digi_ready()) {
    r.ax = DRV_REFUSED;
    return;
  }
  uint16_t handle = NO_RECORD_FILE;
  if (dos_create(normalize_far_ptr(FarAddr{r.di, r.dx}), PLAIN_FILE, &handle) != 0) {
    r.ax = DRV_REFUSED;
    return;
  }
  // Whatever played or recorded before ends here; an earlier recording's
  // file is closed as fn 61 would close it.
  digi_stop_playback();
  if (d.record_handle != NO_RECORD_FILE) close_record_file();
  p.time_constant = rate_to_time_constant(rate);
  d.record_handle = handle;
  p.fill_start = 0;
  p.playing = 1;
  dma_start_input();
  r.ax = 0;
}

void raw_pump(Regs& r) {
  DigitalState& d = digital();
  DigiPlayback& p = d.play;
  r.ax = 0;
  // Nothing is written without a recording: after fn 61, after a failed
  // write, or once a playback start has taken the DMA over.
  if (d.record_handle == NO_RECORD_FILE || !p.recording) return;
  if (ring_consumed_region() == 0) return;
  uint16_t written = 0;
  const uint16_t err = dos_write(d.record_handle, far_advance(d.ring.ring, p.fill_start), p.fill_count, &written);
  if (err == 0 && written == p.fill_count) return;
  // The disk is full or failing: what it took stays in the file.
  close_record_file();
  digi_stop_playback();
  dsp_write(DSP_SPEAKER_ON);
  p.playing = 0;
  r.ax = DRV_REFUSED;
}

void rec_stop(Regs& r) {
  DigitalState& d = digital();
  digi_stop_playback();
  d.play.playing = 0;
  if (d.record_handle == NO_RECORD_FILE) {
    r.ax = DRV_REFUSED;
    return;
  }
  close_record_file();
  r.ax = 0;
}

}  // namespace drv
