#include "driver/digital/wav.h"

#include "driver/core/driver_data.h"
#include "driver/digital/digi_playback.h"
#include "driver/digital/digi_source.h"
#include "driver/files/files.h"

namespace drv {

namespace {

constexpr uint16_t WAV_REFUSED = 0xFFFF;
constexpr uint16_t RIFF_HEADER_BYTES = 12;  // "RIFF", length, "WAVE"
constexpr uint16_t CHUNK_HEADER_BYTES = 8;  // name, length
constexpr uint16_t FORMAT_BYTES = 16;       // the fields every format chunk has
constexpr uint16_t FORMAT_READ_MOST = 40;   // with those of the extensible format
static_assert(FORMAT_READ_MOST <= EXTENDED_SCRATCH_BYTES, "the format is read into the scratch");
constexpr uint16_t SUBFORMAT_AT = 24;       // the extensible format's own tag
// Offsets in the canonical header.
constexpr uint16_t HEADER_FORMAT_NAME = 12;
constexpr uint16_t HEADER_FORMAT = 20;
constexpr uint16_t HEADER_DATA_NAME = 36;
// Chunks passed over before the data, at the most.
constexpr uint16_t CHUNKS_MOST = 256;

constexpr uint16_t TAG_PCM = 0x0001;
constexpr uint16_t TAG_EXTENSIBLE = 0xFFFE;
constexpr uint8_t CHANNELS_MOST = 8;
constexpr uint8_t BITS_MOST = 32;

uint8_t* scratch() { return drv_data().digital.extended_scratch; }
uint8_t* header() { return drv_data().digital.wav_header; }

bool named(const uint8_t* b, const char* name) {
  for (int i = 0; i < 4; ++i)
    if (b[i] != uint8_t(name[i])) return false;
  return true;
}
void copy(uint8_t* to, const uint8_t* from, uint16_t count) {
  for (uint16_t i = 0; i < count; ++i) to[i] = from[i];
}

bool read_exactly(uint16_t count) { return source_read(far_addr(scratch()), count) == count; }

// Reads the format chunk of `length` bytes; false if it is too short.
bool read_format(uint32_t length, WavFormat& f) {
  if (length < FORMAT_BYTES) return false;
  const uint16_t kept = length < FORMAT_READ_MOST ? uint16_t(length) : FORMAT_READ_MOST;
  if (!read_exactly(kept)) return false;
  source_skip(length - kept);
  const uint8_t* b = scratch();
  f.tag = le16(b);
  if (f.tag == TAG_EXTENSIBLE && kept >= SUBFORMAT_AT + 2) f.tag = le16(b + SUBFORMAT_AT);
  f.channels = le16(b + 2);
  f.rate = le32(b + 4);
  f.bits = le16(b + 14);
  copy(header() + HEADER_FORMAT, b, FORMAT_BYTES);
  put_le16(header() + HEADER_FORMAT, f.tag);  // the extensible format's own tag
  return true;
}

bool pcm(const WavFormat& f) {
  return f.tag == TAG_PCM && f.channels >= 1 && f.channels <= CHANNELS_MOST && f.bits >= 1 && f.bits <= BITS_MOST;
}

// Walks the chunks up to the data and its format, in either order; the
// data's length in `length`, held to what the file has, and the source at
// the data's first byte. False when the file is no WAV file with a format
// and data.
bool find_data(WavFormat& f, uint32_t& length) {
  if (!read_exactly(RIFF_HEADER_BYTES) || !named(scratch(), "RIFF") || !named(scratch() + 8, "WAVE")) return false;
  copy(header(), scratch(), RIFF_HEADER_BYTES);
  bool format_read = false;
  uint32_t data_at = 0;  // where the data begins once it has been passed over; 0 before
  for (uint16_t chunk = 0; chunk < CHUNKS_MOST; ++chunk) {
    if (!read_exactly(CHUNK_HEADER_BYTES)) return false;
    uint32_t size = le32(scratch() + 4);
    const uint32_t left = source_left();
    if (named(scratch(), "data") && data_at == 0) {
      if (size > left) size = left;
      length = size;
      if (format_read) return true;
      data_at = source_position();  // the format may follow it
    } else if (size > left) {
      return false;  // the file ends inside a chunk, before the format
    } else if (named(scratch(), "fmt ") && !format_read) {
      if (!read_format(size, f)) return false;
      if (data_at != 0) {
        source_seek(data_at);
        return true;
      }
      format_read = true;
      size = 0;
    }
    source_skip(size + (size & 1));  // chunks are padded to whole words
  }
  return false;
}

}  // namespace

bool wav_find_pcm(WavFormat& f, uint32_t& length) {
  if (!find_data(f, length) || !pcm(f)) return false;
  uint8_t* h = header();
  copy(h + HEADER_FORMAT_NAME, reinterpret_cast<const uint8_t*>("fmt "), 4);
  put_le32(h + HEADER_FORMAT_NAME + 4, FORMAT_BYTES);
  copy(h + HEADER_DATA_NAME, reinterpret_cast<const uint8_t*>("data"), 4);
  put_le32(h + HEADER_DATA_NAME + 4, length);
  return true;
}

uint16_t wav_start() {
  WavFormat f{};
  uint32_t length = 0;
  if (!wav_find_pcm(f, length) || !rate_playable(f.rate)) return WAV_REFUSED;

  const uint8_t time_constant = digi_set_pcm(uint8_t((f.bits + 7) / 8), uint8_t(f.channels), uint16_t(f.rate));
  digi_begin_block(length, time_constant, PACK_PCM8);
  digi_start_stream(0);
  return 0;
}

void wav_play_mem(Regs& r) {
  cpu_cli();
  const FarAddr image = normalize_far_ptr(FarAddr{r.di, r.dx});
  digi_stop_playback();
  const uint16_t length = source_image_length(image, r.bx, 0xFFFF);
  if (length == 0 || !digi_ready()) {
    r.ax = WAV_REFUSED;
    return;
  }
  uint32_t size = 0;
  file_open_source(image, length, size);
  r.ax = wav_start();
}

void wav_play_file(Regs& r) {
  cpu_cli();
  digi_stop_playback();
  uint32_t size = 0;
  if (!digi_ready() || !file_open_source(FarAddr{r.di, r.dx}, 0, size)) {
    r.ax = WAV_REFUSED;
    return;
  }
  r.ax = wav_start();
}

}  // namespace drv
