// The VOC block reader and the two VOC starts.
#include "driver/digital/voc.h"

#include "driver/core/driver_data.h"
#include "driver/digital/digi_playback.h"
#include "driver/digital/digi_source.h"
#include "driver/files/files.h"

namespace drv {

namespace {

// Block types (0 is the terminator).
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

DigiPlayback& play() { return digi_play(); }
uint8_t* scratch() { return drv_data().digital.extended_scratch; }

bool read_fields(uint16_t count) { return source_read(far_addr(scratch()), count) == count; }

struct BlockHeader {
  uint8_t type;
  uint32_t length;  // held to what the source still has
};

// Reads a block header; false when no whole header is left.
bool read_header(BlockHeader& b) {
  if (!read_fields(BLOCK_HEADER_BYTES)) return false;
  b.type = scratch()[0];
  b.length = le24(scratch() + 1);
  const uint32_t left = source_left();
  if (b.length > left) b.length = left;
  return true;
}

bool annotation(uint8_t type) { return type >= VOC_MARKER && type <= VOC_REPEAT_END; }

// The sound block's own time constant and pack, kept for its continuations.
void remember_sound(uint8_t time_constant, uint8_t pack) {
  DigiPlayback& p = play();
  p.sound_time_constant = time_constant;
  p.sound_pack = pack;
}

// Each of these sets the next block of the stream up from a block whose
// header has been read, or passes over a block that cannot be played.

void start_sound(uint32_t length) {
  DigiPlayback& p = play();
  if (length < SOUND_FIELDS || !read_fields(SOUND_FIELDS) || scratch()[1] > PACK_ADPCM2) {
    source_skip(length < SOUND_FIELDS ? length : length - SOUND_FIELDS);
    return;
  }
  const uint8_t time_constant = scratch()[0], pack = scratch()[1];
  p.format = SampleFormat{1, 1, 1};
  remember_sound(time_constant, pack);
  digi_begin_block(length - SOUND_FIELDS, time_constant, pack);
}

void start_continuation(uint32_t length) {
  DigiPlayback& p = play();
  if (p.sound_pack == NO_SOUND_BLOCK) {
    source_skip(length);
    return;
  }
  // The data goes on from the sound before it, in its format: no reference.
  digi_begin_block(length, p.sound_time_constant, p.sound_pack);
  p.block_reference = 0;
}

void start_silence(uint32_t length) {
  if (length < SILENCE_FIELDS || !read_fields(SILENCE_FIELDS)) {
    source_skip(length);
    return;
  }
  source_skip(length - SILENCE_FIELDS);
  // Silence is 8-bit silence, one byte a sample period, after any pack.
  digi_begin_block(le16(scratch()), scratch()[2], PACK_PCM8);
  play().block_state = BLOCK_SILENCE;
}

void read_extended(uint32_t length) {
  const uint16_t kept = length < EXTENDED_SCRATCH_BYTES ? uint16_t(length) : EXTENDED_SCRATCH_BYTES;
  const uint16_t got = source_read(far_addr(scratch()), kept);
  source_skip(length - got);
}

void start_new_format(uint32_t length) {
  DigiPlayback& p = play();
  if (length < NEW_FORMAT_FIELDS || !read_fields(NEW_FORMAT_FIELDS)) {
    source_skip(length);
    return;
  }
  length -= NEW_FORMAT_FIELDS;
  const uint32_t rate = le32(scratch());
  const uint8_t bits = scratch()[4];
  const uint8_t channels = scratch()[5];
  const uint16_t codec = le16(scratch() + 6);
  bool playable = rate_playable(rate);
  uint8_t time_constant = 0, pack = PACK_PCM8;
  if (codec == CODEC_PCM8 || codec == CODEC_PCM16) {
    const uint8_t bytes = codec == CODEC_PCM8 ? 1 : 2;
    playable = playable && bits == bytes * 8 && channels >= 1 && channels <= CHANNELS_MOST;
    if (playable) time_constant = digi_set_pcm(bytes, channels, uint16_t(rate));
  } else {
    playable = playable && codec <= CODEC_ADPCM2 && channels == 1;
    if (playable) {
      pack = uint8_t(codec);
      p.format = SampleFormat{1, 1, 1};
      time_constant = rate_to_time_constant(uint16_t(rate));
    }
  }
  if (!playable) {
    source_skip(length);
    return;
  }
  remember_sound(time_constant, pack);
  digi_begin_block(length, time_constant, pack);
}

// The start common to both requests, with the source at the first block.
void voc_start() {
  DigiPlayback& p = play();
  p.remaining = 0;
  p.pack = PACK_PCM8;
  p.stream_pack = PACK_PCM8;
  p.sound_pack = NO_SOUND_BLOCK;
  p.format = SampleFormat{1, 1, 1};
  digi_start_stream(1);
}

}  // namespace

void voc_next_block() {
  DigiPlayback& p = play();
  BlockHeader b{};
  if (!read_header(b)) {
    p.stream_end = 1;
    return;
  }
  p.block_state = b.type;
  switch (b.type) {
    case VOC_SOUND: start_sound(b.length); break;
    case VOC_CONTINUATION: start_continuation(b.length); break;
    case VOC_SILENCE: start_silence(b.length); break;
    case VOC_EXTENDED: read_extended(b.length); break;
    case VOC_NEW_FORMAT: start_new_format(b.length); break;
    default:
      if (annotation(b.type))
        source_skip(b.length);
      else  // the terminator, or a type this reader does not know
        p.stream_end = 1;
      break;
  }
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
