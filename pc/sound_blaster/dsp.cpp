#include "pc/sound_blaster/dsp.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "pc/pc.h"

namespace pc {

namespace {

uint16_t length_of(const uint8_t* args) { return uint16_t(args[0] | (args[1] << 8)); }

uint8_t rotate_left(uint8_t v, int n) { return uint8_t((v << n) | (v >> (8 - n))); }

// The most bytes one catch-up moves through the controller at once.
constexpr size_t kChunk = 1024;

}  // namespace

using Job = Dsp::Job;
using Pack = Dsp::Pack;

const Dsp::Command Dsp::kCommands[] = {
    {0x10, 1, true, [](Dsp& d, const uint8_t* a) { d.direct_output(a[0]); }},
    {0x14, 2, true, [](Dsp& d, const uint8_t* a) { d.start_single(Job::output, Pack::pcm8, false, length_of(a)); }},
    {0x16, 2, true, [](Dsp& d, const uint8_t* a) { d.start_single(Job::output, Pack::adpcm2, false, length_of(a)); }},
    {0x17, 2, true, [](Dsp& d, const uint8_t* a) { d.start_single(Job::output, Pack::adpcm2, true, length_of(a)); }},
    {0x1C, 0, true, [](Dsp& d, const uint8_t*) { d.start_auto(Job::output, Pack::pcm8, false); }},
    {0x1F, 0, true, [](Dsp& d, const uint8_t*) { d.start_auto(Job::output, Pack::adpcm2, true); }},
    {0x20, 0, true,
     [](Dsp& d, const uint8_t*) {
       const Ticks now = d.pc_.now();
       d.output(0xFF, now);
       d.answer(d.input_sample(now));
     }},
    {0x24, 2, true, [](Dsp& d, const uint8_t* a) { d.start_single(Job::input, Pack::pcm8, false, length_of(a)); }},
    {0x2C, 0, true, [](Dsp& d, const uint8_t*) { d.start_auto(Job::input, Pack::pcm8, false); }},
    {0x40, 1, false, [](Dsp& d, const uint8_t* a) { d.set_time_constant(a[0]); }},
    {0x48, 2, false, [](Dsp& d, const uint8_t* a) { d.block_length_ = length_of(a); }},
    {0x74, 2, true, [](Dsp& d, const uint8_t* a) { d.start_single(Job::output, Pack::adpcm4, false, length_of(a)); }},
    {0x75, 2, true, [](Dsp& d, const uint8_t* a) { d.start_single(Job::output, Pack::adpcm4, true, length_of(a)); }},
    {0x76, 2, true, [](Dsp& d, const uint8_t* a) { d.start_single(Job::output, Pack::adpcm26, false, length_of(a)); }},
    {0x77, 2, true, [](Dsp& d, const uint8_t* a) { d.start_single(Job::output, Pack::adpcm26, true, length_of(a)); }},
    {0x7D, 0, true, [](Dsp& d, const uint8_t*) { d.start_auto(Job::output, Pack::adpcm4, true); }},
    {0x7F, 0, true, [](Dsp& d, const uint8_t*) { d.start_auto(Job::output, Pack::adpcm26, true); }},
    {0x80, 2, false, [](Dsp& d, const uint8_t* a) { d.start(Job::silence, Pack::pcm8, false, length_of(a), false); }},
    {0xD0, 0, true, [](Dsp& d, const uint8_t*) { d.halt(); }},
    {0xD1, 0, true, [](Dsp& d, const uint8_t*) { d.set_speaker(true); }},
    {0xD3, 0, true, [](Dsp& d, const uint8_t*) { d.set_speaker(false); }},
    {0xD4, 0, true, [](Dsp& d, const uint8_t*) { d.resume(); }},
    {0xD8, 0, true, [](Dsp& d, const uint8_t*) { d.answer(d.speaker_ ? 0xFF : 0x00); }},
    {0xDA, 0, true, [](Dsp& d, const uint8_t*) { d.exit_auto_ = true; }},
    {0xE0, 1, false, [](Dsp& d, const uint8_t* a) { d.answer(uint8_t(~a[0])); }},
    {0xE1, 0, false,
     [](Dsp& d, const uint8_t*) {
       d.answer(d.version_.major);
       d.answer(d.version_.minor);
     }},
};

const Dsp::Command* Dsp::find_command(uint8_t code) {
  for (const Command& c : kCommands)
    if (c.code == code) return &c;
  return nullptr;
}

Dsp::Dsp(Pc& pc, uint16_t base, int irq, Version version)
    : pc_(pc), base_(base), irq_(irq), version_(version), dac_(MixerInput::voice) {
  if (irq != 2 && irq != 3 && irq != 5 && irq != 7 && irq != 10)
    throw std::invalid_argument("a Sound Blaster has no IRQ " + std::to_string(irq));
  auto reader = [this](uint16_t port) { return read_port(port); };
  auto writer = [this](uint16_t port, uint8_t value) { write_port(port, value); };
  for (uint16_t offset : {kResetPort, kReadDataPort, kWritePort, kReadStatusPort})
    pc_.io().claim(uint16_t(base_ + offset), uint16_t(base_ + offset), reader, writer);
  pc_.dma().set_catch_up(kDmaChannel, [this](Ticks now) { run_to(now); });
  dac_.set_driver([this](Ticks until) { run_to(std::min(until, pc_.now())); });
}

void Dsp::catch_up() { run_to(pc_.now()); }

// ---------------------------------------------------------------------------
// Ports.

bool Dsp::answer_waiting(Ticks now) const { return buffered_ > 0 && now >= answer_at_; }

void Dsp::answer(uint8_t value) {
  if (buffered_ == int(sizeof buffer_)) return;  // the chip would wait; nothing here reads that far behind
  buffer_[buffered_++] = value;
}

uint8_t Dsp::read_port(uint16_t port) {
  const Ticks now = pc_.now();
  run_to(now);
  switch (uint16_t(port - base_)) {
    case kReadDataPort:
      if (answer_waiting(now)) {
        last_read_ = buffer_[0];
        std::memmove(buffer_, buffer_ + 1, size_t(--buffered_));
      }
      return last_read_;
    case kWritePort: {
      const bool busy = in_reset_ || now < ready_at_ || now < busy_until_;
      return busy ? 0xFF : 0x7F;
    }
    case kReadStatusPort:
      lower_interrupt();
      return answer_waiting(now) ? 0xFF : 0x7F;
    default:
      return 0xFF;
  }
}

void Dsp::write_port(uint16_t port, uint8_t value) {
  const Ticks now = pc_.now();
  run_to(now);
  switch (uint16_t(port - base_)) {
    case kResetPort:
      if (value & 1) {
        hold_reset();
      } else if (in_reset_) {
        in_reset_ = false;
        ready_at_ = answer_at_ = now + kResetDelay;
        answer(kResetAnswer);
      }
      break;
    case kWritePort: {
      if (in_reset_ || now < ready_at_) break;  // starting up: the byte is lost
      if (now < busy_until_) ++early_writes_;
      busy_until_ = now + kWriteBusy;
      write_command_byte(value);
      break;
    }
    default:
      break;
  }
}

void Dsp::write_command_byte(uint8_t value) {
  if (command_) {
    args_[args_taken_++] = value;
    if (args_taken_ < command_->args) return;
    const Command* c = command_;
    command_ = nullptr;
    c->run(*this, args_);
    return;
  }
  const Command* c = find_command(value);
  if (!c) {
    ++unknown_commands_;
    last_unknown_ = value;
    return;
  }
  if (running() && !c->during_transfer) {
    ++ignored_commands_;
    return;
  }
  if (c->args == 0) {
    c->run(*this, nullptr);
  } else {
    command_ = c;
    args_taken_ = 0;
  }
}

void Dsp::hold_reset() {
  const Ticks now = pc_.now();
  in_reset_ = true;
  stop();
  auto_init_ = exit_auto_ = next_queued_ = false;
  first_fetch_pending_ = false;
  lower_interrupt();
  buffered_ = 0;
  command_ = nullptr;
  time_constant_ = kStartTimeConstant;
  period_ = period_numerator(kStartTimeConstant);
  block_length_ = kStartBlockLength;
  speaker_ = false;
  sample_ = 0x80;
  apply_level(now);
}

// ---------------------------------------------------------------------------
// Commands.

void Dsp::start_single(Job job, Pack pack, bool reference, uint16_t length) {
  if (running()) {
    // Only the length of the block after this one.
    next_queued_ = true;
    next_length_ = length;
    return;
  }
  start(job, pack, reference, length, false);
}

void Dsp::start_auto(Job job, Pack pack, bool reference) {
  auto_init_ = true;
  start(job, pack, reference, block_length_, running());
}

void Dsp::start(Job job, Pack pack, bool reference, uint16_t length, bool keep_clock) {
  const Ticks now = pc_.now();
  if (!keep_clock) {
    anchor_ = now;
    anchor_frac_ = 0;
    next_ = 1;  // the first tick one period on
  }
  if (stalled_) set_request(false);
  job_ = job;
  pack_ = pack;
  halted_ = stalled_ = false;
  left_ = length;
  if (job == Job::input) output(0xFF, now);
  if (job == Job::output && pack != Pack::pcm8) {
    first_fetch_pending_ = true;
    reference_ = reference;
    if (!first_fetch(now)) stall();
  }
  schedule();
}

bool Dsp::first_fetch(Ticks when) {
  if (!channel_ready()) return false;
  first_fetch_pending_ = false;
  uint8_t byte = 0xFF;
  fetch(byte);
  if (reference_) {
    adpcm_ = adpcm::from_reference(byte);
    output(byte, when);
    byte_ticks_ = 1;
  } else {
    code_byte_ = byte;
    byte_ticks_ = byte_ticks_after_command();
  }
  return true;
}

void Dsp::halt() {
  if (!running()) return;
  const Ticks now = pc_.now();
  halted_ = true;
  const uint64_t next = anchor_ * kOscillatorDen + anchor_frac_ + next_ * period_;
  halted_rest_ = next > now * kOscillatorDen ? next - now * kOscillatorDen : 0;
  schedule();
}

void Dsp::resume() {
  if (!halted_) return;
  halted_ = false;
  anchor_ = pc_.now() + halted_rest_ / kOscillatorDen;
  anchor_frac_ = halted_rest_ % kOscillatorDen;
  next_ = 0;
  schedule();
}

void Dsp::set_time_constant(uint8_t tc) {
  time_constant_ = tc;
  period_ = period_numerator(tc);
  if (halted_) halted_rest_ = period_;  // the clock starts its count again
}

void Dsp::set_speaker(bool on) {
  speaker_ = on;
  if (on) sample_ = 0x80;
  apply_level(pc_.now());
}

void Dsp::direct_output(uint8_t sample) { output(sample, pc_.now()); }

uint8_t Dsp::input_sample(Ticks when) const { return input_ ? input_(when) : uint8_t(0x80); }

// ---------------------------------------------------------------------------
// The sample clock.

uint64_t Dsp::last_at_or_before(Ticks t) const {
  return ((t - anchor_ + 1) * kOscillatorDen - 1 - anchor_frac_) / period_;
}

void Dsp::reanchor(uint64_t g) {
  const uint64_t total = anchor_frac_ + g * period_;
  anchor_ += total / kOscillatorDen;
  anchor_frac_ = total % kOscillatorDen;
  next_ -= g;
}

uint64_t Dsp::ticks_to_block_end() const {
  if (job_ == Job::output && pack_ != Pack::pcm8)
    return (byte_ticks_ > 0 ? byte_ticks_ - 1 : 0) + uint64_t(left_) * byte_ticks();
  return left_;
}

void Dsp::stall() {
  stalled_ = true;
  set_request(true);
}

void Dsp::run_to(Ticks now) {
  if (catching_up_) return;
  catching_up_ = true;
  while (running()) {
    if (stalled_) {
      if (!channel_ready()) break;
      // The channel serves again: the waiting tick runs now, the clock
      // counts on from here.
      stalled_ = false;
      set_request(false);
      anchor_ = now;
      anchor_frac_ = 0;
      next_ = 0;
      if (first_fetch_pending_) {
        first_fetch(now);
        next_ = 1;
        continue;
      }
    }
    if (instant(next_) > now) break;
    const uint64_t due = last_at_or_before(now) + 1 - next_;
    if (job_ == Job::silence) {
      const uint64_t counted = std::min<uint64_t>(due, left_);
      left_ = uint16_t(left_ - counted);
      next_ += counted;
      if (counted < due) {
        tick(instant(next_));
        ++next_;
      }
    } else if (pack_ == Pack::pcm8) {
      run_pcm(due);
    } else {
      for (uint64_t i = 0; i < due && running(); ++i) {
        if (!tick(instant(next_))) {
          stall();
          break;
        }
        ++next_;
      }
    }
    if (next_ > (uint64_t(1) << 24)) reanchor(next_);
  }
  schedule();
  catching_up_ = false;
}

bool Dsp::tick(Ticks when) {
  switch (job_) {
    case Job::idle:
      return true;
    case Job::silence:
      if (left_ == 0) {
        stop();
        raise_interrupt();
      } else {
        --left_;
      }
      return true;
    case Job::input:
    case Job::output:
      break;
  }
  if (pack_ == Pack::pcm8) return run_pcm(1) == 1;
  // ADPCM: a code a tick, a byte when the last one is spent.
  if (byte_ticks_ > 1) {
    --byte_ticks_;
    output(decode_next(), when);
    return true;
  }
  if (left_ == 0) {
    const bool goes_on = !exit_auto_ && (next_queued_ || auto_init_);
    if (goes_on && !channel_ready()) return false;
    byte_ticks_ = 0;
    end_block(when);
    return true;
  }
  if (!channel_ready()) return false;
  --left_;
  fetch(code_byte_);
  byte_ticks_ = byte_ticks();
  output(decode_next(), when);
  return true;
}

uint64_t Dsp::run_pcm(uint64_t ticks) {
  uint64_t done = 0;
  uint8_t bytes[kChunk];
  while (done < ticks && running() && pack_ == Pack::pcm8 && job_ != Job::silence) {
    const uint64_t to_end = uint64_t(left_) + 1;  // ticks up to and with the block's last
    size_t want = size_t(std::min<uint64_t>({ticks - done, to_end, kChunk}));
    // A channel that masks itself at terminal count serves no further: ask
    // the input for no sample that will not be taken.
    const Dma8237& dma = pc_.dma();
    if (!dma.auto_initialise(kDmaChannel)) want = std::min<size_t>(want, size_t(dma.current_count(kDmaChannel)) + 1);
    if (job_ == Job::input) {
      for (size_t i = 0; i < want; ++i) bytes[i] = input_sample(instant(next_ + i));
    } else {
      std::memset(bytes, 0xFF, want);  // what the bus gives if the channel writes instead
    }
    const size_t moved = pc_.dma().transfer(kDmaChannel, bytes, want);
    if (job_ == Job::output)
      for (size_t i = 0; i < moved; ++i) output(bytes[i], instant(next_ + i));
    done += moved;
    if (moved == to_end) {
      left_ = 0;
      next_ += moved - 1;
      end_block(instant(next_));
      ++next_;
    } else {
      left_ = uint16_t(left_ - moved);
      next_ += moved;
    }
    if (moved < want) {
      stall();
      break;
    }
  }
  return done;
}

void Dsp::end_block(Ticks when) {
  if (exit_auto_ || (!next_queued_ && !auto_init_)) {
    exit_auto_ = next_queued_ = auto_init_ = false;
    stop();
  } else {
    if (next_queued_) {
      next_queued_ = auto_init_ = false;
      left_ = next_length_;
    } else {
      left_ = block_length_;
    }
    if (pack_ != Pack::pcm8) {
      fetch(code_byte_);
      byte_ticks_ = byte_ticks_after_block();
    }
  }
  raise_interrupt();
}

void Dsp::stop() {
  job_ = Job::idle;
  halted_ = false;
  if (stalled_) set_request(false);
  stalled_ = false;
  first_fetch_pending_ = false;
  schedule();
}

void Dsp::schedule() {
  Ticks when = 0;
  if (running()) {
    if (stalled_) {
      if (event_) return;  // a look is already due
      when = pc_.now() + kStallPoll;
    } else {
      when = instant(next_ + ticks_to_block_end());
    }
  }
  if (event_ && when == event_at_) return;
  if (event_) pc_.clock().cancel(event_);
  event_ = 0;
  if (!when) return;
  event_at_ = when;
  event_ = pc_.clock().schedule_at(when, [this] {
    event_ = 0;
    run_to(pc_.now());
  });
}

// ---------------------------------------------------------------------------
// DMA, DAC and interrupt.

bool Dsp::channel_ready() const {
  const Dma8237& dma = pc_.dma();
  return !dma.masked(kDmaChannel) && !dma.disabled() &&
         dma.service_mode(kDmaChannel) != Dma8237::ServiceMode::kCascade;
}

bool Dsp::fetch(uint8_t& byte) {
  byte = 0xFF;
  return pc_.dma().transfer(kDmaChannel, &byte, 1) == 1;
}

void Dsp::set_request(bool active) { pc_.dma().set_request(kDmaChannel, active); }

void Dsp::output(uint8_t sample, Ticks when) {
  sample_ = sample;
  apply_level(when);
}

void Dsp::apply_level(Ticks when) { dac_.set(when, speaker_ ? float(int(sample_) - 128) / 128.0f : 0.0f); }

void Dsp::raise_interrupt() {
  ++interrupts_;
  if (irq_raised_) return;  // the card's latch is still set: no new edge
  irq_raised_ = true;
  pc_.pic().raise(irq_);
}

void Dsp::lower_interrupt() {
  if (!irq_raised_) return;
  irq_raised_ = false;
  pc_.pic().lower(irq_);
}

// ---------------------------------------------------------------------------
// ADPCM.

unsigned Dsp::byte_ticks() const {
  switch (pack_) {
    case Pack::adpcm4: return 2;
    case Pack::adpcm26: return 3;
    default: return 4;
  }
}

// The command's countdown for its first byte: one tick more than the byte
// has codes for the 4-bit pack (so it plays its high nibble twice), and
// equal to the codes for the others (so their last code is never played).
unsigned Dsp::byte_ticks_after_command() const { return pack_ == Pack::adpcm26 ? 3 : 4; }

// The fetch at the start of a following block comes on the tick that ends
// the block, which plays no code: the byte plays one code fewer.
unsigned Dsp::byte_ticks_after_block() const { return byte_ticks(); }

uint8_t Dsp::decode_next() {
  switch (pack_) {
    case Pack::adpcm4: {
      const uint8_t code = uint8_t(code_byte_ >> 4);
      code_byte_ = rotate_left(code_byte_, 4);
      return adpcm::decode_4bit(adpcm_, code);
    }
    case Pack::adpcm26: {
      // The firmware rotates the byte three bits a code; the third code,
      // found after a rotation of two, keeps one bit of magnitude.
      const bool negative = code_byte_ & 0x80;
      uint8_t magnitude;
      if (byte_ticks_ == 1) {
        code_byte_ = uint8_t(rotate_left(code_byte_, 2) & 1);
        magnitude = code_byte_;
      } else {
        code_byte_ = rotate_left(code_byte_, 3);
        magnitude = code_byte_ & 3;
      }
      return adpcm::decode_26bit(adpcm_, uint8_t((negative ? 4 : 0) | magnitude));
    }
    default: {
      const uint8_t code = uint8_t(code_byte_ >> 6);
      code_byte_ = uint8_t(code_byte_ << 2);
      return adpcm::decode_2bit(adpcm_, code);
    }
  }
}

}  // namespace pc
