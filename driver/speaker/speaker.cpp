// The speaker's sample player: the starts from a VOC or WAV image, the
// sample handler, the stop sequence, and the status and rate requests.
#include "driver/speaker/speaker.h"

#include "driver/core/core.h"
#include "driver/digital/digi_source.h"
#include "driver/digital/wav.h"
#include "driver/files/files.h"

namespace drv {

namespace {

constexpr uint8_t TIMER_INT = 0x08;
constexpr uint16_t PIC_COMMAND_PORT = 0x20;
constexpr uint8_t PIC_END_OF_INTERRUPT = 0x20;
constexpr uint16_t PIT_CONTROL_PORT = 0x43;
constexpr uint16_t PIT_CHANNEL2_PORT = 0x42;
constexpr uint8_t PIT_CHANNEL0_RATE = 0x34;     // channel 0, low then high byte, mode 2, binary
constexpr uint8_t PIT_CHANNEL2_ONE_SHOT = 0xB0;  // channel 2, low then high byte, mode 0, binary
constexpr uint16_t SYSTEM_PORT = 0x61;
constexpr uint8_t SPEAKER_BITS = 0x03;  // channel 2's gate, speaker data

constexpr uint16_t VOC_FIRST_BLOCK = 26;
constexpr uint16_t VOC_BLOCK_HEADER = 4;  // type, 24-bit length
constexpr uint16_t VOC_SOUND_FIELDS = 2;  // time constant, pack
constexpr uint8_t VOC_TERMINATOR = 0;
constexpr uint8_t VOC_SOUND = 1;
constexpr uint8_t PACK_PCM8 = 0;

constexpr uint16_t WAV_PLAYS = 1;
constexpr uint16_t WAV_REFUSED = 0xFFFF;
constexpr uint8_t SIGNED_FLIP = 0x80;

// The timer counts the oscillator's 14318180 Hz divided by 12, a third of
// OSCILLATOR_QUARTER_HZ: a source of r Hz has 3r / OSCILLATOR_QUARTER_HZ
// frames to a timer clock, and a time constant's 1000000 / (256 - TC) Hz
// 3000000 / ((256 - TC) x OSCILLATOR_QUARTER_HZ).
constexpr uint32_t OSCILLATOR_QUARTER_HZ = 3579545;
constexpr uint32_t TIME_CONSTANT_CLOCK = 3000000;
// The fastest WAV rate whose step is worked out in 32 bits.
constexpr uint32_t SPEAKER_SOURCE_RATE_MOST = 0x100000;

// Out of line: its fields then lie at short offsets from one pointer, which
// makes the 16-bit code much smaller.
[[gnu::noinline]] SpeakerPlayback& play() { return drv_data().speaker.play; }

// The sound a start found in an image.
struct SpeakerSound {
  uint32_t per_clock;    // its rate: frames to a timer clock, per_clock / clock_part
  uint32_t clock_part;
  uint16_t data;         // offset of the first frame's most significant byte
  uint16_t frames_in;    // frames in the data
  uint16_t frame_bytes;
  uint16_t second;
  uint8_t flip;
};

void stop_sequence() {
  DriverData& d = drv_data();
  // With the timer released the control word alone would leave channel 0
  // waiting for a count; it goes with the divisor or not at all.
  if (d.core.timer_frozen == 0) port_out(PIT_CONTROL_PORT, PIT_CHANNEL0_RATE);
  pit_set_divisor(d.core.tick_divisor);
  port_out(SYSTEM_PORT, uint8_t(port_in(SYSTEM_PORT) & ~SPEAKER_BITS));
  // The speaker melody's last tone, for channel 2 in the mode it left it in.
  const uint16_t tone = d.music_out.speaker_divisor;
  port_out(PIT_CHANNEL2_PORT, uint8_t(tone));
  port_out(PIT_CHANNEL2_PORT, uint8_t(tone >> 8));
  SpeakerPlayback& p = play();
  p.playing = 0;
  if (p.vector_saved) vector_set(TIMER_INT, p.saved_vector);
}

// The output rate in force for a start.
uint16_t output_rate() {
  const SpeakerState& s = drv_data().speaker;
  const uint16_t rate = s.rate_given ? s.rate : SPEAKER_DEFAULT_RATE;
  return rate < SPEAKER_SLOWEST_RATE ? SPEAKER_SLOWEST_RATE : rate;
}

// Starts `sound` from the image at segment `segment`; false, with nothing
// started, when its step has no 16-bit whole part or the timer is released.
bool begin(uint16_t segment, const SpeakerSound& sound) {
  const uint16_t rate = output_rate();
  const uint8_t divisor = uint8_t(SPEAKER_DIVISOR_CLOCK / rate);
  // The step follows the rate channel 0 really interrupts at with this
  // divisor, not the rate asked for.
  const uint32_t frames = sound.per_clock * divisor;
  const uint32_t whole = frames / sound.clock_part;
  if (whole > 0xFFFFu || drv_data().core.timer_frozen != 0) return false;
  // The fraction bit by bit: the remainder stays below 2^30.
  uint32_t rest = frames % sound.clock_part, fraction = 0;
  for (uint8_t bit = 0; bit < 32; ++bit) {
    rest <<= 1;
    fraction <<= 1;
    if (rest >= sound.clock_part) {
      rest -= sound.clock_part;
      fraction |= 1;
    }
  }

  SpeakerPlayback& p = play();
  p.step_whole = uint16_t(whole);
  p.step_fraction = fraction;
  p.end = sound.frames_in;
  p.data = sound.data;
  p.frame_bytes = sound.frame_bytes;
  p.second = sound.second;
  p.flip = sound.flip;

  p.saved_vector = vector_get(TIMER_INT);
  vector_set(TIMER_INT, routine_address(&spk_sample_isr));
  p.vector_saved = 1;
  port_out(PIT_CONTROL_PORT, PIT_CHANNEL2_ONE_SHOT);
  p.frame = 0;
  p.fraction = 0;
  p.segment = segment;
  port_out(SYSTEM_PORT, uint8_t(port_in(SYSTEM_PORT) | SPEAKER_BITS));
  pit_set_divisor(divisor);
  p.playing = 1;
  return true;
}

// The first 8-bit sound block of the VOC image at `image` (normalised),
// `length` bytes of which may be read. Blocks are walked from offset 26 by
// their 24-bit lengths up to the terminator or the image's end.
bool find_voc_sound(FarAddr image, uint16_t length, SpeakerSound& sound) {
  uint32_t at = VOC_FIRST_BLOCK;
  while (at + VOC_BLOCK_HEADER <= length) {
    const FarAddr block = far_advance(image, at);
    const uint8_t type = far_read8(block);
    if (type == VOC_TERMINATOR) return false;
    const uint32_t size = far_read16(far_advance(block, 1)) | (uint32_t(far_read8(far_advance(block, 3))) << 16);
    const uint32_t data = at + VOC_BLOCK_HEADER + VOC_SOUND_FIELDS;
    if (type == VOC_SOUND && size >= VOC_SOUND_FIELDS && data <= length &&
        far_read8(far_advance(block, VOC_BLOCK_HEADER + 1)) == PACK_PCM8) {
      const uint8_t time_constant = far_read8(far_advance(block, VOC_BLOCK_HEADER));
      const uint32_t held = length - data;
      const uint32_t count = size - VOC_SOUND_FIELDS;
      sound = SpeakerSound{TIME_CONSTANT_CLOCK, (256u - time_constant) * OSCILLATOR_QUARTER_HZ,
                           uint16_t(image.off + data), uint16_t(count < held ? count : held), 1, 0, 0};
      return true;
    }
    at += VOC_BLOCK_HEADER + size;
  }
  return false;
}

// The data of the WAV image at `image` (normalised), `length` bytes of which
// may be read. The image becomes the driver's read source for the walk.
bool find_wav_sound(FarAddr image, uint16_t length, SpeakerSound& sound) {
  uint32_t size = 0;
  file_open_source(image, length, size);
  WavFormat f{};
  uint32_t bytes = 0;
  if (!wav_find_pcm(f, bytes) || f.rate == 0 || f.rate > SPEAKER_SOURCE_RATE_MOST) return false;
  const uint16_t data = uint16_t(length - source_left());
  const uint16_t sample_bytes = uint16_t((f.bits + 7) / 8);
  const uint16_t frame_bytes = uint16_t(sample_bytes * f.channels);
  sound = SpeakerSound{3 * f.rate,
                       OSCILLATOR_QUARTER_HZ,
                       uint16_t(image.off + data + sample_bytes - 1),
                       uint16_t(bytes / frame_bytes),
                       frame_bytes,
                       uint16_t(f.channels > 1 ? sample_bytes : 0),
                       uint8_t(sample_bytes > 1 ? SIGNED_FLIP : 0)};
  return true;
}

}  // namespace

void spk_sample_isr(Regs& r) {
  CoreState& core = drv_data().core;
  SpeakerPlayback& p = play();

  const uint32_t count = uint32_t(core.countdown);
  core.countdown = int32_t(count - SPEAKER_COUNTDOWN_CLOCKS);
  if (count < SPEAKER_COUNTDOWN_CLOCKS) core.countdown_expired = uint8_t(core.countdown_expired + 1);

  if (p.frame >= p.end) {
    stop_sequence();
  } else {
    const uint32_t fraction = p.fraction + p.step_fraction;
    const uint32_t next = uint32_t(p.frame) + p.step_whole + (fraction < p.fraction ? 1u : 0u);
    p.fraction = fraction;
    p.frame = next > 0xFFFFu ? uint16_t(0xFFFF) : uint16_t(next);  // past every end
    uint16_t frame = p.frame;
    if (frame >= p.end) frame = uint16_t(p.end - 1);  // past the end: the last sample again
    const uint16_t at = uint16_t(p.data + uint32_t(frame) * p.frame_bytes);
    const uint8_t first = uint8_t(far_read8(FarAddr{at, p.segment}) ^ p.flip);
    const uint8_t second = uint8_t(far_read8(FarAddr{uint16_t(at + p.second), p.segment}) ^ p.flip);
    const uint8_t width = spk_width_table[uint8_t((first + second) >> 1)];
    port_out(PIT_CHANNEL2_PORT, width);
    port_out(PIT_CHANNEL2_PORT, 0);
  }
  port_out(PIC_COMMAND_PORT, PIC_END_OF_INTERRUPT);
}

void spk_end_playback() {
  const uint16_t flags = cpu_flags();
  cpu_cli();
  if (play().playing) stop_sequence();
  cpu_set_flags(flags);
}

void spk_stop(Regs& r) {
  cpu_cli();
  stop_sequence();
}

void spk_play_mem(Regs& r) {
  cpu_cli();
  if (play().playing) stop_sequence();
  const FarAddr image = normalize_far_ptr(FarAddr{r.di, r.dx});
  SpeakerSound sound{};
  if (find_voc_sound(image, source_image_length(image, 0, 0xFFFF), sound)) begin(image.seg, sound);
  r.ax = 0;
  cpu_sti();
}

void spk_is_playing(Regs& r) { r.ax = play().playing & 1; }

void spk_play_wav(Regs& r) {
  cpu_cli();
  if (play().playing) stop_sequence();
  const FarAddr image = normalize_far_ptr(FarAddr{r.di, r.dx});
  const uint16_t length = source_image_length(image, 0, 0xFFFF);
  SpeakerSound sound{};
  const bool found = length != 0 && find_wav_sound(image, length, sound);
  r.ax = found && begin(image.seg, sound) ? WAV_PLAYS : WAV_REFUSED;
  cpu_sti();
}

void spk_set_rate(Regs& r) {
  SpeakerState& s = drv_data().speaker;
  s.rate = r.bx;
  s.rate_given = 1;
}

}  // namespace drv
