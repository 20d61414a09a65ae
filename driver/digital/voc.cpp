// The VOC block reader and the two VOC starts.
#include "driver/digital/voc.h"

#include "driver/core/driver_data.h"
#include "driver/digital/digi_playback.h"
#include "driver/digital/digi_source.h"
#include "driver/files/files.h"

namespace drv {

namespace {

// Block types.
constexpr uint8_t VOC_TERMINATOR = 0;
constexpr uint8_t VOC_SOUND = 1;
constexpr uint8_t VOC_CONTINUATION = 2;
constexpr uint8_t VOC_SILENCE = 3;
constexpr uint8_t VOC_MARKER = 4;
constexpr uint8_t VOC_REPEAT_END = 7;
constexpr uint8_t VOC_EXTENDED = 8;
constexpr uint8_t VOC_NEW_FORMAT = 9;

constexpr uint16_t BLOCK_HEADER_BYTES = 4;  // type, 24-bit length
constexpr uint16_t SOUND_FIELDS = 2;        // time constant, pack
constexpr uint16_t SILENCE_FIELDS = 3;      // length, time constant
constexpr uint16_t NEW_FORMAT_FIELDS = 12;  // rate, bits, channels, codec, reserved

// Codecs of the new-format block.
constexpr uint16_t CODEC_PCM8 = 0;
constexpr uint16_t CODEC_ADPCM2 = 3;
constexpr uint16_t CODEC_PCM16 = 4;
constexpr uint8_t CHANNELS_MOST = 8;

// Blocks without sound stepped over in one read of the next block; past
// these the reading goes on at the next poll.
constexpr uint8_t BLOCKS_PER_STEP = 32;

DigiPlayback& play() { return drv_data().digital.play; }
uint8_t* scratch() { return drv_data().digital.extended_scratch; }

bool read_fields(uint16_t count) { return source_read(far_addr(scratch()), count) == count; }

struct BlockHeader {
  uint8_t type;
  uint32_t length;  // held to what the source still has
  uint16_t got;     // bytes of the header read
};

// Reads a block header; false when no whole header is left.
bool read_header(BlockHeader& b) {
  b.got = source_read(far_addr(scratch()), BLOCK_HEADER_BYTES);
  if (b.got != BLOCK_HEADER_BYTES) return false;
  b.type = scratch()[0];
  b.length = le24(scratch() + 1);
  const uint32_t left = source_left();
  if (b.length > left) b.length = left;
  return true;
}

bool annotation(uint8_t type) { return type >= VOC_MARKER && type <= VOC_REPEAT_END; }

// The sound block's own time constant and pack, kept for its continuations.
void remember_sound() {
  DigiPlayback& p = play();
  p.sound_time_constant = p.time_constant;
  p.sound_pack = p.pack;
}

// Each of these sets the engine up for a block whose header has been read
// and returns true, or passes over a block that cannot be played and
// returns false.

bool start_sound(uint32_t length) {
  DigiPlayback& p = play();
  if (length < SOUND_FIELDS || !read_fields(SOUND_FIELDS) || scratch()[1] > PACK_ADPCM2) {
    source_skip(length < SOUND_FIELDS ? length : length - SOUND_FIELDS);
    return false;
  }
  p.time_constant = scratch()[0];
  p.pack = scratch()[1];
  p.format = SampleFormat{1, 1, 1};
  remember_sound();
  digi_begin_data(length - SOUND_FIELDS);
  dma_start_output();
  return true;
}

bool start_continuation(uint32_t length) {
  DigiPlayback& p = play();
  if (p.sound_pack == NO_SOUND_BLOCK) {
    source_skip(length);
    return false;
  }
  p.time_constant = p.sound_time_constant;
  p.pack = p.sound_pack;
  digi_begin_data(length);
  dma_continue_output();
  return true;
}

bool start_silence(uint32_t length) {
  DigiPlayback& p = play();
  if (length < SILENCE_FIELDS || !read_fields(SILENCE_FIELDS)) {
    source_skip(length);
    return false;
  }
  source_skip(length - SILENCE_FIELDS);
  digi_stop_playback();
  p.playing = 1;
  p.remaining = le16(scratch());
  p.time_constant = scratch()[2];
  // Silence is 8-bit silence, one byte a sample period, after any pack.
  p.pack = PACK_PCM8;
  ring_silence(0, DMA_RING_BYTES);
  dma_start_output();
  p.block_state = BLOCK_SILENCE;
  return true;
}

void read_extended(uint32_t length) {
  DigiPlayback& p = play();
  const uint16_t kept = length < EXTENDED_SCRATCH_BYTES ? uint16_t(length) : EXTENDED_SCRATCH_BYTES;
  const uint16_t got = source_read(far_addr(scratch()), kept);
  source_skip(length - got);
  p.remaining = 0;
  p.block_state = BLOCK_EXTENDED;
}

bool start_new_format(uint32_t length) {
  DigiPlayback& p = play();
  if (length < NEW_FORMAT_FIELDS || !read_fields(NEW_FORMAT_FIELDS)) {
    source_skip(length);
    return false;
  }
  length -= NEW_FORMAT_FIELDS;
  const uint32_t rate = le32(scratch());
  const uint8_t bits = scratch()[4];
  const uint8_t channels = scratch()[5];
  const uint16_t codec = le16(scratch() + 6);
  bool playable = rate_playable(rate);
  if (codec == CODEC_PCM8 || codec == CODEC_PCM16) {
    const uint8_t bytes = codec == CODEC_PCM8 ? 1 : 2;
    playable = playable && bits == bytes * 8 && channels >= 1 && channels <= CHANNELS_MOST;
    if (playable) digi_set_pcm(bytes, channels, uint16_t(rate));
  } else {
    playable = playable && codec <= CODEC_ADPCM2 && channels == 1;
    if (playable) {
      p.pack = uint8_t(codec);
      p.format = SampleFormat{1, 1, 1};
      p.time_constant = rate_to_time_constant(uint16_t(rate));
    }
  }
  if (!playable) {
    source_skip(length);
    return false;
  }
  remember_sound();
  digi_begin_data(length);
  dma_start_output();
  return true;
}

// The start common to both requests, with the source at the first block.
void voc_start() {
  DigiPlayback& p = play();
  p.fill_count = DMA_RING_BYTES;
  p.fill_start = 0;
  p.buffered = 0;
  p.remaining = 0;
  p.pack = PACK_PCM8;
  p.blocks = 1;
  p.sound_pack = NO_SOUND_BLOCK;
  p.format = SampleFormat{1, 1, 1};
  digi_refill_step();
}

}  // namespace

void voc_next_block() {
  DigiPlayback& p = play();
  for (uint8_t stepped = 0; stepped < BLOCKS_PER_STEP; ++stepped) {
    BlockHeader b{};
    if (!read_header(b)) {
      digi_stop_playback();
      return;
    }
    const uint32_t length = b.length;
    p.block_state = b.type;
    bool started = false;
    switch (b.type) {
      case VOC_SOUND: started = start_sound(length); break;
      case VOC_CONTINUATION: started = start_continuation(length); break;
      case VOC_SILENCE: started = start_silence(length); break;
      case VOC_EXTENDED:
        read_extended(length);
        return;
      case VOC_NEW_FORMAT: started = start_new_format(length); break;
      default:
        if (!annotation(b.type)) {  // the terminator, or a type this reader does not know
          digi_stop_playback();
          return;
        }
        source_skip(length);
        break;
    }
    if (started) return;
  }
  // Many blocks without sound in a row: the next poll goes on reading.
  p.remaining = 0;
  p.buffered = 0;
  p.block_state = BLOCK_EXTENDED;
}

bool voc_continuation() {
  DigiPlayback& p = play();
  for (uint8_t stepped = 0; stepped < BLOCKS_PER_STEP; ++stepped) {
    BlockHeader b{};
    if (!read_header(b)) {
      source_unread(b.got);
      return false;
    }
    if (b.type == VOC_CONTINUATION) {
      p.remaining = b.length;
      return true;
    }
    if (!annotation(b.type)) {
      source_unread(BLOCK_HEADER_BYTES);
      return false;
    }
    source_skip(b.length);
  }
  return false;
}

void voc_play_file(Regs& r) {
  cpu_cli();
  digi_stop_playback();
  r.ax = 0;
  if (!digi_ready()) return;  // nothing plays without a DSP
  uint32_t size = 0;
  if (!file_open_source(FarAddr{r.di, r.dx}, 0, size)) {
    r.ax = 0xFFFF;
    return;
  }
  source_skip(VOC_HEADER_BYTES);
  voc_start();
  r.ax = 0;
}

void voc_play_mem(Regs& r) {
  cpu_cli();
  const FarAddr image = normalize_far_ptr(FarAddr{r.di, r.dx});
  digi_stop_playback();
  r.ax = 0;
  const uint16_t length = source_image_length(image, r.bx, VOC_IMAGE_MOST);
  if (length == 0 || !digi_ready()) return;  // nothing to read, or no DSP: nothing plays
  uint32_t size = 0;
  file_open_source(image, length, size);
  source_skip(VOC_HEADER_BYTES);
  voc_start();
}

}  // namespace drv
