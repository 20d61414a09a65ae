// CMF playback: the start of a sequence from a CMF image. The file's own
// instruments go into the first bank entries, its clock rate becomes the
// timer rate, and its music block is the sequence's one track.
//
// The header's offsets are the file's word only: an instrument record that
// does not lie inside the image is not copied, and a music block outside it
// is a track that ends at once.
#include "driver/sequencer/cmf.h"

#include "driver/core/core.h"
#include "driver/fm/instruments.h"
#include "driver/fm/voices.h"
#include "driver/sequencer/sequencer.h"
#include "driver/sequencer/smf.h"

namespace drv {

namespace {

constexpr uint8_t CMF_MAGIC[4] = {0x43, 0x54, 0x4D, 0x46};  // "CTMF"
constexpr uint16_t CMF_INSTRUMENT_OFFSET = 0x06;
constexpr uint16_t CMF_MUSIC_OFFSET = 0x08;
constexpr uint16_t CMF_TICKS_PER_QUARTER = 0x0A;
constexpr uint16_t CMF_CLOCK_TICKS = 0x0C;
constexpr uint16_t CMF_INSTRUMENT_COUNT = 0x24;

// The header word at `field` of the image at `header` (within the image).
uint16_t header_word(uint16_t segment, uint32_t header, uint16_t field) {
  return far_read16(FarAddr{uint16_t(header + field), segment});
}

}  // namespace

uint16_t cmf_clock_divisor(uint16_t clock_ticks) {
  if (clock_ticks < CMF_SLOWEST_CLOCK) return CMF_SLOWEST_DIVISOR;  // also the rate 0
  return uint16_t(CMF_TIMER_CLOCK / clock_ticks);
}

bool cmf_start(FarAddr image, uint32_t end) {
  DriverData& data = drv_data();
  Sequencer& seq = data.seq;
  seq.image_start = image;
  seq.image_end = end;
  fm_reset();
  seq.sequence_playing = 0;
  // The tracks of an earlier image are ended before anything else, so that
  // nothing can step them through this one.
  for (TrackState& track : seq.tracks) track.active = 0;

  const uint16_t segment = image.seg;
  const uint32_t header = image.off;
  if (header + CMF_HEADER_BYTES > end) return false;
  for (uint16_t i = 0; i < 4; ++i)
    if (far_read8(FarAddr{uint16_t(header + i), segment}) != CMF_MAGIC[i]) return false;

  seq.ticks_per_quarter = header_word(segment, header, CMF_TICKS_PER_QUARTER);

  tick_set_divisor(cmf_clock_divisor(header_word(segment, header, CMF_CLOCK_TICKS)));

  uint16_t instruments = header_word(segment, header, CMF_INSTRUMENT_COUNT);
  if (instruments > FM_BANK_ENTRIES) instruments = FM_BANK_ENTRIES;
  uint32_t record = header + header_word(segment, header, CMF_INSTRUMENT_OFFSET);
  for (uint16_t i = 0; i < instruments; ++i, record += CMF_INSTRUMENT_RECORD_BYTES) {
    if (record + FM_INSTRUMENT_BYTES > end) break;
    fm_bank_store(i, far_advance(FarAddr{0, segment}, record));
  }

  const uint32_t music = header + header_word(segment, header, CMF_MUSIC_OFFSET);
  seq_track_setup(seq.tracks[0], segment, music < end ? music : end, end);
  seq.track_count = 1;

  seq_begin(IMAGE_KIND_CMF);
  return true;
}

}  // namespace drv
