// The DMA playback engine: transfers over the ring, the position the DMA has
// reached, the refill behind it, the block end found by counting bytes, and
// the interrupt that keeps the DSP going.
#include "driver/digital/digi_playback.h"

#include "driver/core/driver_data.h"
#include "driver/digital/digi_source.h"
#include "driver/digital/sound_blaster.h"
#include "driver/digital/voc.h"

namespace drv {

namespace {

// The first 8237's ports for channel 1.
constexpr uint16_t DMA_CH1_ADDRESS = 0x02;
constexpr uint16_t DMA_CH1_COUNT = 0x03;
constexpr uint16_t DMA_SINGLE_MASK = 0x0A;
constexpr uint16_t DMA_MODE = 0x0B;
constexpr uint16_t DMA_CLEAR_FLIP_FLOP = 0x0C;
constexpr uint16_t DMA_CH1_PAGE = 0x83;
constexpr uint8_t DMA_CH1_MASK = 0x05;
constexpr uint8_t DMA_CH1_UNMASK = 0x01;
constexpr uint8_t DMA_CH1_PLAYBACK = 0x59;   // single, auto-initialise, memory to device
constexpr uint8_t DMA_CH1_RECORDING = 0x55;  // single, auto-initialise, device to memory

constexpr uint16_t PIC_MASTER = 0x20;
constexpr uint16_t PIC_SLAVE = 0xA0;
constexpr uint8_t PIC_END_OF_INTERRUPT = 0x20;

constexpr uint8_t DSP_INPUT_8BIT = 0x24;
// Transfer lengths less one, the same byte twice: a start, a restart from
// the interrupt, an input start.
constexpr uint8_t START_LENGTH = 0xE0;
constexpr uint8_t RESTART_LENGTH = 0xD0;
constexpr uint8_t INPUT_LENGTH = 0x20;

// Nothing is refilled while the DMA is in the ring's first 1024 bytes.
constexpr uint16_t REFILL_FROM = 0x400;
// Continuation blocks taken in by one read of the ring.
constexpr uint8_t CONTINUATIONS_PER_READ = 16;

// DSP commands by pack: a block's first transfer, and its continuation.
constexpr uint8_t PACK_FIRST_COMMAND[4] = {0x14, 0x75, 0x77, 0x17};
constexpr uint8_t PACK_NEXT_COMMAND[4] = {0x14, 0x74, 0x76, 0x16};

DigitalState& digital() { return drv_data().digital; }
DigiPlayback& play() { return drv_data().digital.play; }

uint8_t command_for(const uint8_t (&table)[4], uint8_t pack) { return table[pack <= PACK_ADPCM2 ? pack : 0]; }

FarAddr ring_at(uint16_t offset) { return far_advance(digital().ring.ring, offset); }

void dsp_length(uint8_t both) {
  dsp_write(both);
  dsp_write(both);
}

// Sets channel 1 up over the ring: mode, address, page, count 0FFFh.
void program_channel(uint8_t mode) {
  const DmaRing& ring = digital().ring;
  port_out(DMA_CLEAR_FLIP_FLOP, 0);
  port_out(DMA_MODE, mode);
  port_out(DMA_CH1_ADDRESS, uint8_t(ring.dma_offset));
  port_out(DMA_CH1_ADDRESS, uint8_t(ring.dma_offset >> 8));
  port_out(DMA_CH1_PAGE, ring.dma_page);
  port_out(DMA_CH1_COUNT, uint8_t(DMA_RING_BYTES - 1));
  port_out(DMA_CH1_COUNT, uint8_t((DMA_RING_BYTES - 1) >> 8));
}

// Interrupts are left disabled: the return from the request or the tick
// that led here enables them again.
void start_transfer(uint8_t command) {
  DigiPlayback& p = play();
  cpu_cli();
  port_out(DMA_SINGLE_MASK, DMA_CH1_MASK);
  p.transfer_active = 1;
  p.last_position = 0;
  dsp_write(DSP_TIME_CONSTANT);
  dsp_write(p.time_constant);
  program_channel(p.recording ? DMA_CH1_RECORDING : DMA_CH1_PLAYBACK);
  port_out(DMA_SINGLE_MASK, DMA_CH1_UNMASK);
  dsp_write(p.recording ? DSP_INPUT_8BIT : command);
  dsp_length(START_LENGTH);
}

// Halts a running transfer. The DSP's interrupt must not restart it between
// the halt and the mask, so both happen with interrupts disabled.
void halt_transfer() {
  DigiPlayback& p = play();
  const uint16_t flags = cpu_flags();
  cpu_cli();
  if (p.transfer_active == 1) {
    p.transfer_active = 0;
    dsp_write(DSP_HALT);
    port_out(DMA_SINGLE_MASK, DMA_CH1_MASK);
  }
  cpu_set_flags(flags);
}

uint8_t silence_value() { return play().pack == PACK_PCM8 ? SILENCE_PCM8 : SILENCE_ADPCM; }

// The most significant byte of a sample as a signed level: 8-bit samples
// are unsigned, wider ones signed.
int16_t sample_level(const uint8_t* sample, uint8_t bytes) {
  if (bytes == 1) return int16_t(sample[0] - 0x80);
  return int16_t(int8_t(sample[bytes - 1]));
}

// Makes `count` 8-bit mono samples of the source samples in `scratch`, in
// place: each the average of its frames' channels.
void convert_samples(uint8_t* scratch, uint16_t count, const SampleFormat& f) {
  const uint16_t parts = uint16_t(f.channels * f.frames_per_sample);
  const uint16_t in_per_out = uint16_t(parts * f.sample_bytes);
  for (uint16_t i = 0; i < count; ++i) {
    const uint8_t* in = scratch + uint16_t(i * in_per_out);
    int16_t sum = 0;
    for (uint16_t k = 0; k < parts; ++k) sum = int16_t(sum + sample_level(in + uint16_t(k * f.sample_bytes), f.sample_bytes));
    scratch[i] = uint8_t(int16_t(sum / int16_t(parts)) + 0x80);
  }
}

bool plain_format(const SampleFormat& f) { return f.sample_bytes == 1 && f.channels == 1 && f.frames_per_sample == 1; }

// The format as the reads take it: each field held to the range a start
// gives it by its low bits (1 to 4 bytes, 1 to 8 channels, 1 or 2 frames), so
// that whatever the driver's data holds no count divides by 0 and a sample
// never reaches past the scratch area. A format a start set stays as it is.
SampleFormat held_format(const SampleFormat& f) {
  return SampleFormat{uint8_t(((f.sample_bytes - 1) & 3) + 1), uint8_t(((f.channels - 1) & 7) + 1),
                      uint8_t(((f.frames_per_sample - 1) & 1) + 1)};
}

// Reads up to `count` ring bytes of the current block's data to `to`; the
// count delivered. A short read means the source has ended: the block has
// nothing more. A sample cut short by the block's end is passed over.
uint16_t read_block(FarAddr to, uint16_t count) {
  DigiPlayback& p = play();
  const SampleFormat f = held_format(p.format);
  if (plain_format(f)) {
    if (p.remaining < count) count = uint16_t(p.remaining);
    const uint16_t got = source_read(to, count);
    p.remaining = got < count ? 0 : p.remaining - got;
    return got;
  }
  DigitalState& d = digital();
  const uint16_t in_per_out = uint16_t(f.sample_bytes * f.channels * f.frames_per_sample);
  uint16_t out = 0;
  while (out < count && p.remaining >= in_per_out) {
    uint32_t want = uint16_t(count - out);
    if (want > CONVERT_SCRATCH_BYTES / in_per_out) want = CONVERT_SCRATCH_BYTES / in_per_out;
    if (want > p.remaining / in_per_out) want = p.remaining / in_per_out;
    const uint16_t bytes = uint16_t(want * in_per_out);
    const uint16_t got = source_read(far_addr(d.convert_scratch), bytes);
    const uint16_t whole = uint16_t(got / in_per_out);
    convert_samples(d.convert_scratch, whole, f);
    far_write(far_advance(to, out), d.convert_scratch, whole);
    out = uint16_t(out + whole);
    p.remaining -= got;
    if (got < bytes) {
      p.remaining = 0;
      return out;
    }
  }
  if (p.remaining < in_per_out) {
    source_skip(p.remaining);
    p.remaining = 0;
  }
  return out;
}

void next_block() {
  if (play().blocks)
    voc_next_block();
  else
    digi_stop_playback();
}

}  // namespace

uint8_t rate_to_time_constant(uint16_t rate) {
  if (rate < DSP_SLOWEST_RATE) return 0;
  const uint16_t quotient = uint16_t(1000000ul / rate);
  return uint8_t(256u - quotient);
}

void digi_set_pcm(uint8_t sample_bytes, uint8_t channels, uint16_t rate) {
  DigiPlayback& p = play();
  p.pack = PACK_PCM8;
  p.format = SampleFormat{sample_bytes, channels, 1};
  if (!plain_format(p.format) && rate > CONVERTED_RATE_MOST) {
    p.format.frames_per_sample = 2;
    rate = uint16_t(rate / 2);
  }
  p.time_constant = rate_to_time_constant(rate);
}

void ring_silence(uint16_t start, uint16_t count) {
  const uint8_t value = silence_value();
  const FarAddr at = ring_at(start);
  for (uint16_t i = 0; i < count; ++i) far_write8(far_advance(at, i), value);
}

void digi_begin_data(uint32_t length) {
  DigiPlayback& p = play();
  p.fill_start = 0;
  p.fill_count = DMA_RING_BYTES;
  // Nothing of an earlier sound may play after this one's data.
  ring_silence(0, DMA_RING_BYTES);
  p.block_state = BLOCK_SOUND_DATA;
  p.remaining = length;
  p.buffered = 0;
  ring_read_data();
}

void dma_start_output() { start_transfer(command_for(PACK_FIRST_COMMAND, play().pack)); }

void dma_continue_output() { start_transfer(command_for(PACK_NEXT_COMMAND, play().pack)); }

void dma_start_input() {
  DigiPlayback& p = play();
  cpu_cli();
  p.recording = 1;
  dsp_write(DSP_SPEAKER_OFF);
  p.transfer_active = 1;
  p.last_position = 0;
  dsp_write(DSP_TIME_CONSTANT);
  dsp_write(p.time_constant);
  port_out(DMA_SINGLE_MASK, DMA_CH1_MASK);
  program_channel(DMA_CH1_RECORDING);
  port_out(DMA_SINGLE_MASK, DMA_CH1_UNMASK);
  dsp_write(DSP_INPUT_8BIT);
  dsp_length(INPUT_LENGTH);
}

bool digi_ready() {
  const DigitalState& d = digital();
  return d.dsp.irq != 0 && !far_is_null(d.ring.ring);
}

void digi_stop_playback() {
  DigiPlayback& p = play();
  p.recording = 0;
  p.playing = 0;
  halt_transfer();
}

uint16_t ring_consumed_region() {
  DigiPlayback& p = play();
  const uint16_t flags = cpu_flags();
  cpu_cli();
  port_out(DMA_CLEAR_FLIP_FLOP, 0);
  port_in(DMA_CH1_ADDRESS);  // the low byte: positions are taken in steps of 256
  const uint8_t high = port_in(DMA_CH1_ADDRESS);
  cpu_set_flags(flags);

  uint16_t position = uint16_t(high << 8);
  const uint16_t offset = digital().ring.dma_offset;
  if (position < offset) return 0;
  position = uint16_t(position - offset);
  if (position < REFILL_FROM || position > DMA_RING_BYTES) return 0;
  p.fill_start = p.last_position;
  p.last_position = position;
  if (position >= p.fill_start) {
    p.fill_count = uint16_t(position - p.fill_start);
  } else {
    // The DMA has wrapped: the ring's tail now, its head at a later step.
    p.last_position = 0;
    p.fill_count = uint16_t(DMA_RING_BYTES - p.fill_start);
  }
  return p.fill_count;
}

void ring_read_data() {
  DigiPlayback& p = play();
  uint16_t done = 0;
  uint8_t continuations = 0;
  while (done < p.fill_count) {
    if (p.remaining == 0) {
      if (!p.blocks || continuations == CONTINUATIONS_PER_READ || !voc_continuation()) break;
      ++continuations;
      continue;
    }
    const uint16_t got = read_block(ring_at(uint16_t(p.fill_start + done)), uint16_t(p.fill_count - done));
    if (got == 0 && p.remaining != 0) break;  // the source has nothing now
    done = uint16_t(done + got);
  }
  p.buffered = uint16_t(p.buffered + done);
}

void digi_refill_step() {
  DigiPlayback& p = play();
  p.playing = 1;
  if (p.fill_count > 0) ring_silence(p.fill_start, p.fill_count);
  if (p.remaining == 0 && p.buffered == 0) {
    halt_transfer();
    next_block();
    return;
  }
  switch (p.block_state) {
    case BLOCK_SOUND_DATA:
      ring_read_data();
      if (p.buffered < p.fill_count) {
        // The DMA has passed the last data byte in the ring.
        p.buffered = 0;
        p.remaining = 0;
      } else {
        p.buffered = uint16_t(p.buffered - p.fill_count);
      }
      break;
    case BLOCK_SILENCE:
      p.remaining = p.remaining > p.fill_count ? p.remaining - p.fill_count : 0;
      break;
    default:
      // An extended block: its body has been read, the next block follows.
      p.remaining = 0;
      p.buffered = 0;
      break;
  }
}

void digi_poll_step() {
  DigiPlayback& p = play();
  // A recording's ring belongs to fn 69: a refill would silence what the
  // DSP has recorded before it reaches the file.
  if (p.playing != 1 || p.recording) return;
  const bool waits_for_dma = p.block_state == BLOCK_SOUND_DATA || p.block_state == BLOCK_SILENCE;
  if (waits_for_dma && ring_consumed_region() == 0) return;
  digi_refill_step();
}

void dsp_irq_handler(Regs&) {
  cpu_cli();
  const DigiPlayback& p = play();
  port_in(dsp_port(DSP_READ_STATUS));  // acknowledges the DSP
  dsp_write(p.recording ? DSP_INPUT_8BIT : command_for(PACK_NEXT_COMMAND, p.pack));
  dsp_length(RESTART_LENGTH);
  port_out(PIC_MASTER, PIC_END_OF_INTERRUPT);
  port_out(PIC_SLAVE, PIC_END_OF_INTERRUPT);
}

void digi_stop(Regs&) { digi_stop_playback(); }

void digi_is_playing(Regs& r) { r.ax = play().playing; }

void digi_poll(Regs&) { digi_poll_step(); }

}  // namespace drv
