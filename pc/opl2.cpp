#include "pc/opl2.h"

#include <stdexcept>

#include "pc/pc.h"

namespace pc {

Opl2::Opl2(Pc& pc, const std::string& core, bool threaded)
    : SoundSource(kSampleTicks, MixerInput::fm), pc_(pc), core_(make_opl2_core(core)), threaded_(threaded) {
  if (!core_) throw std::invalid_argument("unknown OPL core '" + core + "'");
  timers_[0].step = kTimer1Step;
  timers_[1].step = kTimer2Step;
  pc_.io().claim(
      kIndexPort, kDataPort, [this](uint16_t port) { return read_port(port); },
      [this](uint16_t port, uint8_t value) { write_port(port, value); });
}

void Opl2::Timer::catch_up(Ticks now) {
  if (!running || masked || flag || now < started) return;
  // The counter overflows every `period` after the start and reloads.
  const Ticks period = Ticks(256 - count) * step;
  const Ticks overflows = (now - started) / period;
  if (overflows > 0 && started + overflows * period > cleared) flag = true;
}

uint8_t Opl2::status() const {
  const Ticks now = pc_.now();
  uint8_t s = kStatusLowBits;
  for (int i = 0; i < 2; ++i) timers_[i].catch_up(now);
  if (timers_[0].flag) s |= 0x40;
  if (timers_[1].flag) s |= 0x20;
  if (s & 0x60) s |= 0x80;
  return s;
}

uint8_t Opl2::read_port(uint16_t port) { return port == kIndexPort ? status() : 0xFF; }

void Opl2::check_spacing(Ticks gap_needed_after) {
  const Ticks now = pc_.now();
  if (accessed_ && now < last_access_ + required_gap_) ++early_writes_;
  accessed_ = true;
  last_access_ = now;
  required_gap_ = gap_needed_after;
}

void Opl2::write_port(uint16_t port, uint8_t value) {
  if (port == kIndexPort) {
    check_spacing(kAfterIndex);
    index_ = value;
  } else {
    check_spacing(kAfterData);
    write_register(index_, value);
  }
}

namespace {
bool is_waveform_select(uint8_t index) { return index >= 0xE0 && index <= 0xF5; }
// A write that keys a note on: a melodic voice's key-on bit, or a drum
// in rhythm mode.
bool keys_on(uint8_t index, uint8_t value) {
  if (index >= 0xB0 && index <= 0xB8) return value & 0x20;
  return index == 0xBD && (value & 0x20) && (value & 0x1F);
}
}  // namespace

uint8_t Opl2::core_value(uint8_t index) const {
  const uint8_t value = regs_[index];
  return is_waveform_select(index) && !waveforms_enabled() ? 0x00 : value;
}

void Opl2::write_register(uint8_t index, uint8_t value) {
  const Ticks now = pc_.now();
  catch_up(now);
  const bool waveforms_were = waveforms_enabled();
  regs_[index] = value;
  ++writes_;
  switch (index) {
    case 0x02:
    case 0x03:
      break;  // the preset is taken when the timer starts
    case 0x04:
      if (value & 0x80) {  // IRQ reset: clears both flags, the other bits are ignored
        for (auto& t : timers_) {
          t.catch_up(now);
          t.flag = false;
          t.cleared = now;
        }
        break;
      }
      for (int i = 0; i < 2; ++i) {
        Timer& t = timers_[i];
        t.catch_up(now);
        t.masked = value & (i == 0 ? 0x40 : 0x20);
        const bool start = value & (i == 0 ? 0x01 : 0x02);
        if (start && !t.running) {
          t.started = now;
          t.count = regs_[i == 0 ? 0x02 : 0x03];
        }
        t.running = start;
      }
      break;
    case 0x01:
      core_write(index, value);
      if (waveforms_enabled() != waveforms_were)
        for (int r = 0xE0; r <= 0xF5; ++r) core_write(uint8_t(r), core_value(uint8_t(r)));
      break;
    default:
      core_write(index, core_value(index));
  }
  if (log_) log_(index, value);
}

void Opl2::core_write(uint8_t index, uint8_t value) {
  // What the core made so far was made here; from now on it makes it there.
  if (threaded_ && !worker_ && keys_on(index, value)) worker_ = std::make_unique<Opl2Worker>(std::move(core_));
  if (worker_)
    worker_->write(index, value);
  else
    core_->write(index, value);
}

void Opl2::produce(Ticks from, Ticks to, std::vector<float>& out) {
  const size_t count = size_t(samples_by(to) - samples_by(from));
  if (!worker_) {
    core_->generate(count, out);
    return;
  }
  if (count == 0) return;
  worker_->generate(count);
  owed_ += count;
}

size_t Opl2::take_owed() {
  if (!worker_) return 0;
  worker_->flush();
  const size_t owed = owed_;
  owed_ = 0;
  return owed;
}

void Opl2::collect(size_t count, std::vector<float>& out) {
  if (worker_) worker_->collect(count, out);
}

}  // namespace pc
