// The sample mixer: channel set-up from an image's header, the step that a
// pitch gives, the tick that sums the channels into the part of the ring the
// DSP has played, XMS samples read through each channel's cache, and the
// play list on channel 0.
#include "driver/peripheral/sample_mixer.h"

#include "driver/core/bytes.h"
#include "driver/core/core.h"
#include "driver/digital/digi_playback.h"
#include "driver/digital/sound_blaster.h"
#include "driver/files/files.h"
#include "driver/peripheral/xms_store.h"
#include "driver/sequencer/sequencer.h"

namespace drv {

namespace {

// Frequency of each MIDI note, the whole number nearest to
// 440 * 2^((n - 57) / 12) for notes 9 to 120.
constexpr uint16_t NOTE_HZ[MIXER_NOTE_COUNT] = {
    0,     0,     0,     0,     0,     0,     0,     0,     0,     28,    29,    31,     // 0-11
    33,    35,    37,    39,    41,    44,    46,    49,    52,    55,    58,    62,     // 12-23
    65,    69,    73,    78,    82,    87,    92,    98,    104,   110,   117,   123,    // 24-35
    131,   139,   147,   156,   165,   175,   185,   196,   208,   220,   233,   247,    // 36-47
    262,   277,   294,   311,   330,   349,   370,   392,   415,   440,   466,   494,    // 48-59
    523,   554,   587,   622,   659,   698,   740,   784,   831,   880,   932,   988,    // 60-71
    1047,  1109,  1175,  1245,  1319,  1397,  1480,  1568,  1661,  1760,  1865,  1976,   // 72-83
    2093,  2217,  2349,  2489,  2637,  2794,  2960,  3136,  3322,  3520,  3729,  3951,   // 84-95
    4186,  4435,  4699,  4978,  5274,  5588,  5920,  6272,  6645,  7040,  7459,  7902,   // 96-107
    8372,  8870,  9397,  9956,  10548, 11175, 11840, 12544, 13290, 14080, 14917, 15804,  // 108-119
    16744, 0,     0,     0,     0,     0,     0,     0,                                  // 120-127
};

// Header fields of the two image kinds (little-endian words, one byte).
constexpr uint16_t WAV_RATE = 0x18;
constexpr uint16_t WAV_DATA_LENGTH = 0x28;
constexpr uint16_t WAV_LOOP_FLAG = 0x12;
constexpr uint16_t WAV_LOOP_START = 0x2C;
constexpr uint16_t WAV_LOOP_END = 0x2E;
constexpr uint16_t VOC_BLOCK_LENGTH = 0x1B;
constexpr uint16_t VOC_TIME_CONSTANT = 0x1E;  // byte
constexpr uint16_t VOC_LOOP_FLAG = 0x20;
constexpr uint16_t VOC_LOOP_START = 0x22;
constexpr uint16_t VOC_LOOP_END = 0x24;
// The first block's length counts the bytes before the samples.
constexpr uint16_t VOC_LENGTH_BIAS = 0x80;
constexpr uint32_t DSP_CLOCK = 1000000;
// Time constants above this give a rate past 16 bits; such a sample plays
// at the fastest rate the channel holds.
constexpr uint8_t VOC_FASTEST_TIME_CONSTANT = 240;
constexpr uint16_t RATE_MOST = 0xFFFF;

// Play-list entry: image offset and segment words, kind byte, pitch word,
// channel byte.
constexpr uint16_t LIST_ENTRY_BYTES = 8;
constexpr uint16_t LIST_IMAGE_OFFSET = 0;
constexpr uint16_t LIST_IMAGE_SEGMENT = 2;
constexpr uint16_t LIST_KIND = 4;
constexpr uint16_t LIST_PITCH = 5;
constexpr uint16_t LIST_CHANNEL = 7;
constexpr uint8_t LIST_KIND_VOC = 1;
constexpr uint8_t LIST_KIND_END = 2;

SampleMixer& mixer() { return drv_data().mixer; }

bool valid_channel(uint16_t c) { return c < MIXER_CHANNELS; }

bool is_xms(const MixerChannel& ch) { return ch.source_segment == 0; }

uint16_t lesser(uint16_t a, uint16_t b) { return a < b ? a : b; }

// a / divisor as an 8.8 fixed-point number: the quotient's low 8 bits, and
// the high byte of the remainder's fraction in 1/65536.
uint16_t ratio_8_8(uint16_t a, uint16_t divisor) {
  const uint16_t whole = uint16_t(a / divisor);
  const uint16_t remainder = uint16_t(a % divisor);
  const uint16_t fraction = uint16_t((uint32_t(remainder) << 16) / divisor);
  return uint16_t(((whole & 0xFF) << 8) | (fraction >> 8));
}

// Copies the header of the channel's source into sample_header and sets the
// channel's limit. Header bytes past the limit read as 0.
void read_header(MixerChannel& ch) {
  SampleMixer& m = mixer();
  for (uint16_t i = 0; i < SAMPLE_HEADER_BYTES; ++i) m.sample_header[i] = 0;
  if (!is_xms(ch)) {
    const FarAddr image{ch.source_offset, ch.source_segment};
    const uint16_t end = seq_image_end(image);
    ch.limit = end > image.off ? uint16_t(end - image.off) : 0;
    far_read(image, m.sample_header, lesser(ch.limit, SAMPLE_HEADER_BYTES));
    return;
  }
  uint32_t offset = 0, length = 0;
  ch.limit = 0;
  if (!xms_sample_span(ch.source_offset, offset, length) || length == 0) return;
  const uint16_t limit = length < RATE_MOST ? uint16_t(length) : RATE_MOST;
  if (xms_sample_read(ch.source_offset, 0, m.sample_header, lesser(limit, SAMPLE_HEADER_BYTES))) ch.limit = limit;
}

// Channel set-up (fn 51, fn 65, a list entry): the source and the header's
// fields; the channel is not started here.
void channel_setup(uint16_t c, FarAddr image, bool voc) {
  MixerChannel& ch = mixer().channels[c];
  if (image.seg != 0) {
    const FarAddr a = normalize_far_ptr(image);
    ch.source_offset = a.off;
    ch.source_segment = a.seg;
  } else {
    ch.source_segment = 0;
    ch.source_offset = image.off;  // the sample number, as it is
  }
  ch.cache_filled = 0;
  read_header(ch);
  const uint8_t* h = mixer().sample_header;
  if (voc) {
    ch.end_offset = uint16_t(le16(h + VOC_BLOCK_LENGTH) - VOC_LENGTH_BIAS);
    const uint8_t tc = h[VOC_TIME_CONSTANT];
    ch.rate = tc > VOC_FASTEST_TIME_CONSTANT ? RATE_MOST : uint16_t(DSP_CLOCK / uint16_t(256 - tc));
    ch.loop_mode = LOOP_ONCE;
    if (le16(h + VOC_LOOP_FLAG) == 1) {
      ch.loop_mode = LOOP_ON;
      ch.loop_start = le16(h + VOC_LOOP_START);
      ch.loop_end = le16(h + VOC_LOOP_END);
    }
  } else {
    ch.rate = le16(h + WAV_RATE);
    ch.end_offset = le16(h + WAV_DATA_LENGTH);
    ch.loop_mode = le16(h + WAV_LOOP_FLAG);
    ch.loop_start = le16(h + WAV_LOOP_START);
    ch.loop_end = le16(h + WAV_LOOP_END);
  }
}

// Brings the 256 bytes of the channel's XMS sample from `position` on into
// its cache (from the even offset at or below it, as the XMS driver moves
// even lengths). False when they cannot be read.
bool cache_fill(MixerChannel& ch) {
  const uint16_t base = uint16_t(ch.position & ~1u);
  ch.cache_filled = 0;
  if (base >= ch.limit) return false;
  const uint16_t count = lesser(uint16_t(ch.limit - base), MIXER_CACHE_BYTES);
  if (!xms_sample_read(ch.source_offset, base, ch.cache, count)) return false;
  ch.cache_base = base;
  ch.cache_filled = 1;
  return true;
}

// fn 53's work: the step for `pitch`, and with `start` the channel started.
void channel_pitch(uint16_t c, uint16_t pitch, bool start) {
  MixerChannel& ch = mixer().channels[c];
  const uint16_t r = ratio_8_8(ch.rate, MIXER_OUTPUT_RATE);
  const uint16_t hz = pitch < MIXER_NOTE_COUNT ? NOTE_HZ[pitch] : pitch;
  const uint16_t q = ratio_8_8(hz, MIXER_PITCH_UNITY);
  ch.step = uint32_t(r) * q;
  if (!start) return;
  ch.position_fraction = 0;
  ch.active = CHANNEL_PLAYING;
  ch.position = SAMPLE_DATA_START;
  if (is_xms(ch)) cache_fill(ch);  // a sample that cannot be read ends at the first byte it mixes
}

// Starts the entry at list_pointer: the list ends at an end entry and at the
// end of the memory block that holds it. An entry for a channel the mixer
// does not have is passed over.
void list_next() {
  SampleMixer& m = mixer();
  if (far_linear(m.list_pointer) + LIST_ENTRY_BYTES > m.list_end) {
    m.list_active = 0;
    return;
  }
  uint8_t entry[LIST_ENTRY_BYTES];
  far_read(m.list_pointer, entry, LIST_ENTRY_BYTES);
  if (entry[LIST_KIND] == LIST_KIND_END) {
    m.list_active = 0;
    return;
  }
  const uint16_t c = entry[LIST_CHANNEL];
  if (valid_channel(c)) {
    channel_setup(c, FarAddr{le16(entry + LIST_IMAGE_OFFSET), le16(entry + LIST_IMAGE_SEGMENT)},
                  entry[LIST_KIND] == LIST_KIND_VOC);
    channel_pitch(c, le16(entry + LIST_PITCH), true);
  }
  m.list_pointer = far_advance(m.list_pointer, LIST_ENTRY_BYTES);
}

// The channel has reached its end: channel 0 goes on with the play list
// while one is active; any other channel stops.
void channel_ended(uint16_t c) {
  SampleMixer& m = mixer();
  if (c == 0 && m.list_active)
    list_next();
  else
    m.channels[c].active = 0;
}

// Adds channel c's terms for the next `count` ring bytes to piece_sum.
// False when the channel ended on the way: nothing more of this tick's
// region is mixed for it.
bool mix_channel(uint16_t c, uint16_t count) {
  SampleMixer& m = mixer();
  MixerChannel& ch = m.channels[c];
  const FarAddr image{ch.source_offset, ch.source_segment};
  const uint16_t step_whole = uint16_t(ch.step >> 16);
  const uint16_t step_fraction = uint16_t(ch.step);
  for (uint16_t i = 0; i < count; ++i) {
    if (ch.loop_mode == LOOP_ON) {
      if (ch.position >= lesser(ch.loop_end, ch.limit)) ch.position = ch.loop_start;
    } else if (ch.position >= lesser(ch.end_offset, ch.limit)) {
      channel_ended(c);
      return false;
    }
    if (ch.position >= ch.limit) {  // a loop that restarts past the image's end
      channel_ended(c);
      return false;
    }

    uint8_t s;
    if (is_xms(ch)) {
      if ((!ch.cache_filled || uint16_t(ch.position - ch.cache_base) >= MIXER_CACHE_BYTES) && !cache_fill(ch)) {
        channel_ended(c);
        return false;
      }
      s = ch.cache[uint16_t(ch.position - ch.cache_base)];
    } else {
      s = far_read8(far_advance(image, ch.position));
    }
    const int16_t v = int16_t((s >> 1) - 64);
    const int16_t t = int16_t(v * int16_t(ch.volume) * 4);
    m.piece_sum[i] = int16_t(m.piece_sum[i] + (t >> 8));  // the floor of t / 256

    const uint32_t fraction = uint32_t(ch.position_fraction) + step_fraction;
    ch.position_fraction = uint16_t(fraction);
    const uint32_t position = uint32_t(ch.position) + step_whole + (fraction >> 16);
    // A step past the last offset leaves the position at it, past any end.
    ch.position = position > 0xFFFFu ? uint16_t(0xFFFF) : uint16_t(position);
  }
  return true;
}

uint8_t clipped(int16_t level) {
  if (level < 0) return 0x00;
  if (level > 0xFF) return 0xFF;
  return uint8_t(level);
}

}  // namespace

uint16_t note_hz(uint8_t note) { return note < MIXER_NOTE_COUNT ? NOTE_HZ[note] : 0; }

void mixer_data_init() {
  SampleMixer& m = mixer();
  for (uint16_t c = 0; c < MIXER_CHANNELS; ++c) m.channels[c].volume = MIXER_VOLUME_MAX;
}

void mixer_tick() {
  // Before a DSP has been found there is no ring; while the DMA engine plays
  // a sound of its own (a VOC or WAV start stops the mixer's transfer) the
  // ring is the engine's.
  const DigiPlayback& p = drv_data().digital.play;
  if (!digi_ready() || p.playing || p.recording) return;
  if (ring_consumed_region() == 0) return;
  SampleMixer& m = mixer();
  const FarAddr region = far_advance(drv_data().digital.ring.ring, p.fill_start);
  const uint16_t length = p.fill_count;
  uint8_t ended = 0;  // channels done for this region, a bit each
  for (uint16_t done = 0; done < length;) {
    const uint16_t count = lesser(uint16_t(length - done), MIXER_PIECE_BYTES);
    for (uint16_t i = 0; i < count; ++i) m.piece_sum[i] = 0;
    for (uint16_t c = 0; c < MIXER_CHANNELS; ++c) {
      const uint8_t bit = uint8_t(1u << c);
      if ((ended & bit) || !(m.channels[c].active & CHANNEL_PLAYING)) continue;
      if (!mix_channel(c, count)) ended = uint8_t(ended | bit);
    }
    // Silence plus every channel's term, held within the byte's range.
    for (uint16_t i = 0; i < count; ++i)
      far_write8(far_advance(region, uint16_t(done + i)), clipped(int16_t(SILENCE_PCM8 + m.piece_sum[i])));
    done = uint16_t(done + count);
  }
}

void poly_set_volume(Regs& r) {
  if (valid_channel(r.bx)) mixer().channels[r.bx].volume = uint16_t(reg_lo(r.ax) & MIXER_VOLUME_MAX);
}

void poly_start(Regs& r) {
  // The ring and the DSP's interrupt handler exist once fn 1 has found a DSP.
  if (!digi_ready()) {
    r.ax = DRV_REFUSED;
    return;
  }
  digi_stop_playback();  // one DMA playback at a time
  DigiPlayback& p = drv_data().digital.play;
  p.time_constant = MIXER_TIME_CONSTANT;
  p.pack = PACK_PCM8;
  ring_silence(0, DMA_RING_BYTES, PACK_PCM8);
  dma_start_output();
  drv_data().core.mode_flags = uint8_t(drv_data().core.mode_flags | MODE_SAMPLE_MIXER);
  r.ax = 0;
}

void poly_close(Regs& r) {
  digi_stop_playback();
  wait_ticks(4);
  drv_data().core.mode_flags = uint8_t(drv_data().core.mode_flags & ~MODE_SAMPLE_MIXER);
  r.ax = 0;
}

void poly_play_wav(Regs& r) {
  const uint16_t c = reg_lo(r.ax);
  if (valid_channel(c)) channel_setup(c, FarAddr{r.di, r.dx}, false);
}

void poly_play_voc(Regs& r) {
  const uint16_t c = reg_lo(r.ax);
  if (valid_channel(c)) channel_setup(c, FarAddr{r.di, r.dx}, true);
}

void poly_set_pitch(Regs& r) {
  const uint16_t c = reg_hi(r.bx);
  if (valid_channel(c)) channel_pitch(c, r.dx, reg_lo(r.ax) == 0);
}

void poly_status(Regs& r) {
  const uint16_t c = reg_lo(r.ax);
  r.ax = valid_channel(c) ? mixer().channels[c].active : 0;
}

void poly_release(Regs& r) {
  if (valid_channel(r.bx)) mixer().channels[r.bx].loop_mode = LOOP_RELEASED;
}

void poly_kill(Regs& r) {
  if (valid_channel(r.bx)) mixer().channels[r.bx].active = 0;
}

void poly_play_list(Regs& r) {
  SampleMixer& m = mixer();
  const FarAddr list = normalize_far_ptr(FarAddr{r.di, r.dx});
  m.list_active = 1;
  m.list_pointer = list;
  m.list_end = far_linear(FarAddr{0, list.seg}) + seq_image_end(list);
  list_next();
}

}  // namespace drv
