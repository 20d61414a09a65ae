// The DMA playback engine: transfers over the ring, the exact position the
// DMA has reached, the refill behind it that places block after block, the
// switch of the DSP's setting at a block's first byte, and the interrupt
// that keeps the DSP going.
#include "driver/digital/digi_playback.h"

#include "driver/core/driver_data.h"
#include "driver/digital/digi_source.h"
#include "driver/digital/sample_convert.h"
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

constexpr uint16_t RING_MASK = DMA_RING_BYTES - 1;
// A position that is no ring offset (the DMA address lies outside the ring).
constexpr uint16_t OUTSIDE_RING = 0xFFFF;
// The refill places data once this much of the ring is free: data is then
// always most of a ring ahead of the DMA, and a poll rarely reads the source.
constexpr uint16_t REFILL_LEAST = 256;
// Looks at the DMA address while waiting for the DSP's next byte, at the
// most: a byte of the slowest rate and pack.
constexpr uint8_t EDGE_LOOKS = 200;
// Block headers read by one refill at the most; blocks without sound beyond
// these are read at the next poll, while the ring plays what is placed.
constexpr uint8_t HEADERS_PER_STEP = 64;

// DSP commands by pack: the ones that continue a block for packs 0 to 3,
// then the ones that start it (for ADPCM taking the first byte as the
// reference).
constexpr uint8_t PACK_COMMANDS[8] = {0x14, 0x74, 0x76, 0x16, 0x14, 0x75, 0x77, 0x17};
constexpr uint8_t FIRST_COMMANDS = 4;

DigitalState& digital() { return drv_data().digital; }
DigiPlayback& play() { return digi_play(); }

// A pack's command: `first` 0 continues a block, FIRST_COMMANDS starts one.
uint8_t command_for(uint8_t first, uint8_t pack) { return PACK_COMMANDS[first | (pack <= PACK_ADPCM2 ? pack : 0)]; }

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

// A transfer over the whole ring with the current time constant (input when
// recording), `command` and `length` (less one, the same byte twice).
// Interrupts are left disabled: the return from the request or the tick
// that led here enables them again.
void start_transfer(uint8_t command, uint8_t length) {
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
  dsp_length(length);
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

uint8_t silence_of(uint8_t pack) { return pack == PACK_PCM8 ? SILENCE_PCM8 : SILENCE_ADPCM; }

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
    convert_samples(d.convert_scratch, whole, f, p.converter);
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

// The DMA controller's current address of channel 1 as a ring offset, or
// OUTSIDE_RING. A byte may move between the reads of the address's two
// halves, so it is read twice: when the high byte has changed between the
// two, the low byte read between them lies just after the carry (it is
// small) or just before it.
uint16_t dma_ring_position() {
  const uint16_t flags = cpu_flags();
  cpu_cli();
  port_out(DMA_CLEAR_FLIP_FLOP, 0);
  port_in(DMA_CH1_ADDRESS);
  const uint8_t high_before = port_in(DMA_CH1_ADDRESS);
  const uint8_t low = port_in(DMA_CH1_ADDRESS);  // the byte pointer is back at the low byte
  const uint8_t high_after = port_in(DMA_CH1_ADDRESS);
  cpu_set_flags(flags);
  const uint16_t address = uint16_t(((low < 0x80 ? high_after : high_before) << 8) | low);
  const uint16_t position = uint16_t(address - digital().ring.dma_offset);
  return position > DMA_RING_BYTES ? OUTSIDE_RING : position;
}

// Silences what the DMA has played since the last look and takes it off
// what is buffered; past the data it has played silence.
void account_played() {
  DigiPlayback& p = play();
  for (uint8_t look = 0; look < 2 && ring_consumed_region() != 0; ++look) {
    ring_silence(p.fill_start, p.fill_count, p.stream_pack);
    if (p.fill_count > p.buffered) p.ran_out = 1;
    p.buffered = p.fill_count < p.buffered ? uint16_t(p.buffered - p.fill_count) : 0;
  }
}

// Places up to `space` bytes of the current block at write_at, across the
// ring's end: its data read from the source, or a silence block's periods
// as 8-bit silence. The count placed.
uint16_t place_data(uint16_t space) {
  DigiPlayback& p = play();
  uint16_t done = 0;
  while (done < space && p.remaining != 0) {
    const uint16_t at = p.write_at;
    uint16_t room = uint16_t(DMA_RING_BYTES - at);
    if (room > space - done) room = uint16_t(space - done);
    uint16_t got = room;
    if (p.block_state == BLOCK_SILENCE) {
      if (p.remaining < got) got = uint16_t(p.remaining);
      ring_silence(at, got, PACK_PCM8);
      p.remaining -= got;
    } else {
      got = read_block(ring_at(at), room);
      if (got == 0) break;
    }
    p.write_at = uint16_t((at + got) & RING_MASK);
    p.buffered = uint16_t(p.buffered + got);
    p.ran_out = 0;
    done = uint16_t(done + got);
  }
  return done;
}

// The block set up becomes the data placed last; the command that starts
// the DSP on it.
uint8_t settle_block() {
  DigiPlayback& p = play();
  const uint8_t command = command_for(p.block_reference ? FIRST_COMMANDS : 0, p.block_pack);
  p.stream_time_constant = p.block_time_constant;
  p.stream_pack = p.block_pack;
  p.block_placed = 1;
  p.block_reference = 0;
  return command;
}

// Starts the block set up from the ring's start, after whatever played
// before (nothing is left to play, or it cannot go on into this block).
void fresh_start() {
  DigiPlayback& p = play();
  // No switch may start the DSP between the halt and the start.
  cpu_cli();
  p.switch_armed = 0;
  halt_transfer();
  p.time_constant = p.block_time_constant;
  p.pack = p.block_pack;
  const uint8_t command = settle_block();
  // Nothing of an earlier sound may play after this one's data.
  ring_silence(0, DMA_RING_BYTES, p.pack);
  p.write_at = 0;
  p.buffered = 0;
  place_data(DMA_RING_BYTES);
  start_transfer(command, START_LENGTH);
}

// Arms a switch at write_at, where the block set up is to begin: the DSP,
// halted, is given a single transfer of exactly what is placed up to there
// and stops with its interrupt, whose handler starts it again in the
// block's setting. False when the DSP has already played all that is placed
// (the block then starts afresh).
bool arm_switch() {
  DigiPlayback& p = play();
  const uint16_t flags = cpu_flags();
  cpu_cli();
  // Right after the DSP has taken a byte, so that the sample it holds is
  // held no longer than the time the new command takes.
  const uint16_t before = dma_ring_position();
  for (uint8_t look = 0; look < EDGE_LOOKS && dma_ring_position() == before; ++look) {
  }
  dsp_write(DSP_HALT);
  const uint16_t position = dma_ring_position();
  const uint16_t played = uint16_t((position - p.last_position) & RING_MASK);
  if (position == OUTSIDE_RING || played >= p.buffered) {
    cpu_set_flags(flags);
    return false;
  }
  const uint16_t ahead = uint16_t(p.buffered - played - 1);
  dsp_write(command_for(0, p.pack));
  dsp_write(uint8_t(ahead));
  dsp_write(uint8_t(ahead >> 8));
  p.switch_at = p.write_at;
  p.switch_armed = 1;
  // What follows the placed data in the ring is the new block's silence.
  if (p.block_pack != p.stream_pack) ring_silence(p.write_at, uint16_t(DMA_RING_BYTES - p.buffered), p.block_pack);
  p.switch_command = settle_block();
  cpu_set_flags(flags);
  return true;
}

// Settles how the block set up follows the data placed: right behind it in
// the same setting, behind a switch, or afresh. False while it has to wait
// for the switch armed before it to pass, and after a fresh start: the
// transfer runs, and what follows is placed at the next poll.
bool place_block() {
  DigiPlayback& p = play();
  if (p.buffered != 0) {
    if (!p.block_reference && p.block_time_constant == p.stream_time_constant && p.block_pack == p.stream_pack) {
      settle_block();
      return true;
    }
    if (p.switch_armed) return false;
    if (arm_switch()) return true;
  }
  fresh_start();
  return false;
}

// Places the stream's next data behind what is still to play, reading block
// after block, and ends playback once everything placed has been played.
void refill() {
  DigiPlayback& p = play();
  uint8_t headers = 0;
  while (DMA_RING_BYTES - p.buffered >= REFILL_LEAST) {
    if (p.remaining == 0) {
      if (p.stream_end || headers == HEADERS_PER_STEP) break;
      ++headers;
      voc_next_block();
      continue;
    }
    // When the DSP has played everything placed, the block goes on afresh.
    if (p.buffered == 0) p.block_placed = 0;
    if (!p.block_placed && !place_block()) break;
    place_data(uint16_t(DMA_RING_BYTES - p.buffered));  // the block's data, or all there is of it
  }
  // The end, once the DSP has played on into the silence behind the data.
  if (p.stream_end && p.remaining == 0 && p.ran_out) digi_stop_playback();
}

}  // namespace

DigiPlayback& digi_play() { return drv_data().digital.play; }

uint8_t rate_to_time_constant(uint16_t rate) {
  if (rate < DSP_SLOWEST_RATE) return 0;
  const uint16_t quotient = uint16_t(1000000ul / rate);
  return uint8_t(256u - quotient);
}

uint8_t digi_set_pcm(uint8_t sample_bytes, uint8_t channels, uint16_t rate) {
  DigiPlayback& p = play();
  p.format = SampleFormat{sample_bytes, channels, 1};
  converter_reset(p.converter);
  if (rate <= DSP_NORMAL_RATE_MOST) return rate_to_time_constant(rate);
  p.format.frames_per_sample = 2;
  // The period of every second frame, to the nearest microsecond: the
  // pitch comes out as near the file's as a time constant allows.
  const uint32_t period = (2000000ul + rate / 2) / rate;
  return uint8_t(256u - period);
}

void ring_silence(uint16_t start, uint16_t count, uint8_t pack) {
  const uint8_t value = silence_of(pack);
  const FarAddr ring = digital().ring.ring;
  for (uint16_t i = 0; i < count; ++i) far_write8(far_advance(ring, uint16_t((start + i) & RING_MASK)), value);
}

void digi_begin_block(uint32_t length, uint8_t time_constant, uint8_t pack) {
  DigiPlayback& p = play();
  p.block_state = BLOCK_SOUND_DATA;
  p.remaining = length;
  p.block_time_constant = time_constant;
  p.block_pack = pack;
  p.block_reference = pack != PACK_PCM8;
  p.block_placed = 0;
}

void digi_start_stream(uint8_t blocks) {
  DigiPlayback& p = play();
  p.stream_end = uint8_t(blocks ^ 1);  // one stream is its one block
  p.buffered = 0;
  p.switch_armed = 0;
  p.ran_out = 1;  // nothing placed yet
  p.playing = 1;
  // A VOC file is read up to its first sound at once (one without sound has
  // ended on return); one stream starts even with nothing in it.
  if (blocks)
    refill();
  else
    fresh_start();
}

void dma_start_output() { start_transfer(command_for(FIRST_COMMANDS, play().pack), START_LENGTH); }

void dma_start_input() {
  DigiPlayback& p = play();
  cpu_cli();
  p.recording = 1;
  dsp_write(DSP_SPEAKER_OFF);
  start_transfer(DSP_INPUT_8BIT, INPUT_LENGTH);
}

bool digi_ready() {
  const DigitalState& d = digital();
  return d.dsp.irq != 0 && !far_is_null(d.ring.ring);
}

void digi_stop_playback() {
  DigiPlayback& p = play();
  p.recording = 0;
  p.playing = 0;
  p.switch_armed = 0;
  halt_transfer();
}

uint16_t ring_consumed_region() {
  DigiPlayback& p = play();
  const uint16_t position = dma_ring_position();
  if (position == OUTSIDE_RING) return 0;
  p.fill_start = p.last_position;
  p.last_position = position;
  if (position >= p.fill_start) {
    p.fill_count = uint16_t(position - p.fill_start);
  } else {
    // The DMA has wrapped: the ring's tail now, its head at the next look.
    p.last_position = 0;
    p.fill_count = uint16_t(DMA_RING_BYTES - p.fill_start);
  }
  return p.fill_count;
}

void digi_poll_step() {
  DigiPlayback& p = play();
  // A recording's ring belongs to fn 69: a refill would silence what the
  // DSP has recorded before it reaches the file.
  if (p.playing != 1 || p.recording) return;
  account_played();
  refill();
}

void dsp_irq_handler(Regs&) {
  cpu_cli();
  DigiPlayback& p = play();
  port_in(dsp_port(DSP_READ_STATUS));  // acknowledges the DSP
  uint8_t command = p.recording ? DSP_INPUT_8BIT : command_for(0, p.pack);
  bool restart = true;
  if (p.switch_armed) {
    // The DSP has stopped at the switch: on from there in the setting of
    // the data behind it. (An interrupt of the transfer the switch cut
    // short finds the DMA elsewhere, and leaves the DSP to play on to it.)
    restart = dma_ring_position() == p.switch_at;
    if (restart) {
      p.switch_armed = 0;
      p.time_constant = p.stream_time_constant;
      p.pack = p.stream_pack;
      dsp_write(DSP_TIME_CONSTANT);
      dsp_write(p.time_constant);
      command = p.switch_command;
    }
  }
  if (restart) {
    dsp_write(command);
    dsp_length(RESTART_LENGTH);
  }
  port_out(PIC_MASTER, PIC_END_OF_INTERRUPT);
  port_out(PIC_SLAVE, PIC_END_OF_INTERRUPT);
}

void digi_stop(Regs&) { digi_stop_playback(); }

void digi_is_playing(Regs& r) { r.ax = play().playing; }

void digi_poll(Regs&) { digi_poll_step(); }

}  // namespace drv
