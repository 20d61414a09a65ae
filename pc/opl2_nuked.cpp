#include "pc/opl2_nuked.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace pc {
namespace {

// The envelope generator's states, as the library numbers them.
enum : uint8_t { kEgOff = 0, kEgAttack = 1, kEgDecay = 2, kEgSustain = 3, kEgRelease = 4 };

// The chip's two ROMs, from the functions they tabulate: the log of a half
// sine wave (the quarter wave mirrored) in 1/256ths of a power of two, and
// the exponential back, pre-shifted by one as the library keeps it.
constexpr double kPi = 3.14159265358979323846;

struct Roms {
  uint16_t logsin[512];
  uint16_t exp[256];
  Roms() {
    for (int i = 0; i < 512; ++i) {
      const int q = i < 256 ? i : 511 - i;
      logsin[i] = uint16_t(std::lround(-std::log2(std::sin((q + 0.5) * kPi / 512)) * 256));
    }
    for (int i = 0; i < 256; ++i)
      exp[i] = uint16_t(2 * (1024 + std::lround((std::exp2((255 - i) / 256.0) - 1) * 1024)));
  }
};
const Roms kRoms;  // filled before main

// The frequency multiple MULT, doubled (1/2, 1, 2 … 10, 10, 12, 12, 15, 15).
constexpr uint8_t kMultipleTimes2[16] = {1, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 20, 24, 24, 30, 30};
// How far the key scale level is shifted down for KSL 0 (off), 1.5, 3, 6 dB/octave.
constexpr uint8_t kKslShift[4] = {8, 1, 2, 0};

// The envelope's step at a rate: rates 1-12 step once every 2^(12 - rate)
// samples, 13-15 on every sample (twice or four times over); the low two
// bits of the rate choose a pattern of steps over eight turns.
constexpr int8_t kEgShift[16] = {0, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, -1, -2};
constexpr uint8_t kEgPatternSet[16] = {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2};
constexpr uint8_t kEgPattern[3][4][8] = {
    {{0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}},
    {{0, 1, 0, 1, 0, 1, 0, 1}, {0, 1, 0, 1, 1, 1, 0, 1}, {0, 1, 1, 1, 0, 1, 1, 1}, {0, 1, 1, 1, 1, 1, 1, 1}},
    {{1, 1, 1, 1, 1, 1, 1, 1}, {2, 2, 1, 1, 1, 1, 1, 1}, {2, 2, 1, 1, 2, 2, 1, 1}, {2, 2, 2, 2, 2, 2, 1, 1}},
};

// An attenuation at or past this (in the envelope's units) takes every
// waveform below the exponential table's last bit.
constexpr int kSilentAttenuation = 0xc00 >> 3;

uint8_t envelope_rate(const opl3_slot* s, uint8_t reg_rate) {
  if (reg_rate == 0) return 0;
  const uint8_t rate = uint8_t((reg_rate << 2) + (s->reg_ksr ? s->channel->ksv : (s->channel->ksv >> 2)));
  return rate > 0x3c ? 0x3c : rate;
}

void update_envelope_rate(opl3_slot* s) {
  switch (s->eg_gen) {
    case kEgOff:
    case kEgAttack: s->eg_rate = envelope_rate(s, s->reg_ar); break;
    case kEgDecay: s->eg_rate = envelope_rate(s, s->reg_dr); break;
    case kEgSustain:
    case kEgRelease: s->eg_rate = envelope_rate(s, s->reg_rr); break;
  }
}

void envelope_release(opl3_slot* s) {
  if (s->eg_rout >= 0x1ff) {
    s->eg_gen = kEgOff;
    s->eg_rout = 0x1ff;
    update_envelope_rate(s);
    return;
  }
  s->eg_rout = int16_t(s->eg_rout + s->eg_inc);
}

// The envelope's step at the sample the timer counts.
inline uint8_t envelope_step(const opl3_slot* s, uint16_t timer) {
  const uint8_t rate_hi = s->eg_rate >> 2, rate_lo = s->eg_rate & 3;
  const int shift = kEgShift[rate_hi];
  const uint8_t* pattern = kEgPattern[kEgPatternSet[rate_hi]][rate_lo];
  if (shift > 0) return (timer & ((1 << shift) - 1)) == 0 ? pattern[(timer >> shift) & 7] : 0;
  return uint8_t(pattern[timer & 7] << -shift);
}

// The attenuation the operator sounds at: its envelope, total level, key
// scaling and tremolo (of the value given).
inline int16_t attenuation(const opl3_slot* s, uint8_t tremolo) {
  return int16_t(s->eg_rout + (s->reg_tl << 2) + (s->eg_ksl >> kKslShift[s->reg_ksl]) + tremolo);
}

inline void envelope(opl3_slot* s, uint16_t timer) {
  s->eg_inc = envelope_step(s, timer);
  s->eg_out = attenuation(s, *s->trem);
  switch (s->eg_gen) {
    case kEgOff: s->eg_rout = 0x1ff; break;
    case kEgAttack:
      if (s->eg_rout == 0) {
        s->eg_gen = kEgDecay;
        update_envelope_rate(s);
        break;
      }
      s->eg_rout = int16_t(s->eg_rout + (((~int(s->eg_rout)) * int(s->eg_inc)) >> 3));
      if (s->eg_rout < 0) s->eg_rout = 0;
      break;
    case kEgDecay:
      if (s->eg_rout >= s->reg_sl << 4) {
        s->eg_gen = kEgSustain;
        update_envelope_rate(s);
        break;
      }
      s->eg_rout = int16_t(s->eg_rout + s->eg_inc);
      break;
    case kEgSustain:
      if (!s->reg_type) envelope_release(s);
      break;
    case kEgRelease: envelope_release(s); break;
  }
}

// What the operator's phase advances by in one sample (its frequency, moved
// by the vibrato's present step when it has vibrato).
inline uint32_t phase_increment(const opl3_slot* s, const opl3_chip* chip) {
  uint16_t f_num = s->channel->f_num;
  if (s->reg_vib) {
    int8_t range = int8_t((f_num >> 7) & 7);
    const uint8_t pos = chip->vibpos;
    if (!(pos & 3))
      range = 0;
    else if (pos & 1)
      range = int8_t(range >> 1);
    range = int8_t(range >> chip->vibshift);
    if (pos & 4) range = int8_t(-range);
    f_num = uint16_t(f_num + range);
  }
  const uint32_t base = uint32_t(f_num << s->channel->block) >> 1;
  return (base * kMultipleTimes2[s->reg_mult]) >> 1;
}

inline void feedback(opl3_slot* s) {
  const uint8_t fb = s->channel->fb;
  s->fbmod = fb ? int16_t((s->prout + s->out) >> (9 - fb)) : int16_t(0);
  s->prout = s->out;
}

// The operator's output at a phase (OPL2 waveforms: sine, half sine,
// absolute sine, quarter-sine pulses).
inline void sound(opl3_slot* s, uint16_t ph) {
  const uint8_t wf = s->reg_wf;
  if (((ph & 0x200) && wf == 1) || ((ph & 0x100) && wf == 3)) {
    s->out = 0;
    return;
  }
  const uint32_t neg = (wf == 0 && (ph & 0x200)) ? ~0u : 0u;
  if (s->eg_out >= kSilentAttenuation) {
    s->out = int16_t(neg);
    return;
  }
  const uint32_t level = kRoms.logsin[ph & 0x1ff] + (uint32_t(int32_t(s->eg_out)) << 3);
  if (level >= 0xc00) {
    s->out = int16_t(neg);
    return;
  }
  s->out = int16_t((kRoms.exp[level & 0xff] >> (level >> 8)) ^ neg);
}

// The same for an operator attenuated past the table's reach: the sign of
// a sine's negative half, 0 for every other waveform and half.
inline void sound_silent(opl3_slot* s, uint16_t ph) { s->out = (s->reg_wf == 0 && (ph & 0x200)) ? -1 : 0; }

inline uint16_t phase_out(const opl3_slot* s) { return uint16_t(s->pg_phase >> 9); }

int16_t clip(int32_t v) { return int16_t(v > 32767 ? 32767 : v < -32768 ? -32768 : v); }

// The sum of the first bank's channels, each wrapping as the chip's 16-bit
// accumulator does; the second bank's channels add nothing.
int32_t first_bank_mix(const opl3_chip* chip, bool right) {
  int32_t mix = 0;
  for (int c = 0; c < 9; ++c) {
    const opl3_channel& ch = chip->channel[c];
    int16_t accm = 0;
    for (int j = 0; j < 4; ++j) accm = int16_t(accm + *ch.out[j]);
    mix += int16_t(accm & (right ? ch.chb : ch.cha));
  }
  return mix;
}

// The hi-hat's and the top cymbal's phase bit, from the two operators'
// phases the chip combines for them.
uint16_t cymbal_bit(const opl3_chip* chip) {
  const uint16_t p13 = phase_out(&chip->slot[13]) & 0x3ff, p17 = phase_out(&chip->slot[17]) & 0x3ff;
  return ((p13 & 0x08) | (((p13 >> 5) ^ p13) & 0x04) | (((p17 >> 2) ^ p17) & 0x08)) ? 1 : 0;
}

// One sample's work on the operators, in two forms: every operator as it
// is, or a chip whose operators are all off, their frequencies fixed for the
// stretch (`increments`), their envelopes not stepped (they stay at 1FFh;
// the step and level that nothing reads are set once, after the stretch).
struct Sounding {
  void prepare(opl3_slot* s, opl3_chip* chip) const {
    feedback(s);
    s->pg_phase += phase_increment(s, chip);
    envelope(s, chip->timer);
  }
  void sound(opl3_slot* s, uint16_t ph) const { pc::sound(s, ph); }
  int32_t mix(const opl3_chip* chip, bool right) const { return first_bank_mix(chip, right); }
};
struct AllOff {
  uint32_t increments[18];
  // The outputs the channels sum (those that are not the constant 0), each
  // as often as a channel takes it. Every output is 0 or -1 here, so no
  // channel's sum can wrap and the sum of sums is the sum of these; in OPL2
  // mode both sides take every channel.
  const int16_t* taps[36];
  int tap_count = 0;

  explicit AllOff(const opl3_chip* chip) {
    for (int i = 0; i < 18; ++i) increments[i] = phase_increment(&chip->slot[i], chip);
    for (int c = 0; c < 9; ++c)
      for (const int16_t* out : chip->channel[c].out)
        if (out != &chip->zeromod) taps[tap_count++] = out;
  }
  void prepare(opl3_slot* s, opl3_chip* chip) const {
    feedback(s);
    s->pg_phase += increments[s - chip->slot];
  }
  void sound(opl3_slot* s, uint16_t ph) const { sound_silent(s, ph); }
  int32_t mix(const opl3_chip*, bool) const {
    int32_t sum = 0;
    for (int k = 0; k < tap_count; ++k) sum += *taps[k];
    return sum;
  }
};

// One sample's synthesis and counters, as OPL3_Generate makes them (without
// the write buffer, which the caller serves).
template <class Operators>
void synthesize(opl3_chip* chip, int16_t buf[2], const Operators& ops) {
  opl3_slot* slot = chip->slot;
  buf[1] = clip(chip->mixbuff[1]);

  for (int i = 0; i < 12; ++i) {
    ops.prepare(&slot[i], chip);
    ops.sound(&slot[i], uint16_t(phase_out(&slot[i]) + *slot[i].mod));
  }
  for (int i = 12; i < 15; ++i) ops.prepare(&slot[i], chip);
  const bool rhythm = chip->rhy & 0x20;
  if (rhythm) {
    ops.sound(&slot[12], uint16_t(phase_out(&slot[12]) + *slot[12].mod));  // bass drum, modulator
    const uint16_t bit = cymbal_bit(chip);
    ops.sound(&slot[13], uint16_t((bit << 9) | (0x34 << ((bit ^ (chip->noise & 1)) << 1))));  // hi-hat
    ops.sound(&slot[14], phase_out(&slot[14]));                                                // tom-tom
  } else {
    for (int i = 12; i < 15; ++i) ops.sound(&slot[i], uint16_t(phase_out(&slot[i]) + *slot[i].mod));
  }
  chip->mixbuff[0] = ops.mix(chip, false);

  for (int i = 15; i < 18; ++i) ops.prepare(&slot[i], chip);
  if (rhythm) {
    ops.sound(&slot[15], uint16_t(phase_out(&slot[15]) + *slot[15].mod));  // bass drum, carrier
    const uint16_t bit = cymbal_bit(chip);
    const uint16_t p13 = phase_out(&slot[13]) & 0x3ff;
    ops.sound(&slot[16], uint16_t((0x100 << ((p13 >> 8) & 1)) ^ ((chip->noise & 1) << 8)));  // snare
    ops.sound(&slot[17], uint16_t(0x100 | (bit << 9)));                                      // top cymbal
  } else {
    for (int i = 15; i < 18; ++i) ops.sound(&slot[i], uint16_t(phase_out(&slot[i]) + *slot[i].mod));
  }
  buf[0] = clip(chip->mixbuff[0]);
  chip->mixbuff[1] = ops.mix(chip, true);

  if (chip->noise & 1) chip->noise ^= 0x800302;
  chip->noise >>= 1;
  if ((chip->timer & 0x3f) == 0x3f) chip->tremolopos = uint8_t((chip->tremolopos + 1) % 210);
  chip->tremolo = uint8_t((chip->tremolopos < 105 ? chip->tremolopos : 210 - chip->tremolopos) >> chip->tremoloshift);
  if ((chip->timer & 0x3ff) == 0x3ff) chip->vibpos = (chip->vibpos + 1) & 7;
  ++chip->timer;
}

// A register write the buffer holds for the present sample (it takes effect
// at the sample's end).
bool write_due(const opl3_chip* chip) {
  const opl3_writebuf& w = chip->writebuf[chip->writebuf_cur];
  return w.time <= chip->writebuf_samplecnt && (w.reg & 0x200);
}

void serve_write_buffer(opl3_chip* chip) {
  while (write_due(chip)) {
    opl3_writebuf& w = chip->writebuf[chip->writebuf_cur];
    w.reg &= 0x1ff;
    OPL3_WriteReg(chip, w.reg, w.data);
    chip->writebuf_cur = (chip->writebuf_cur + 1) % OPL_WRITEBUF_SIZE;
  }
  ++chip->writebuf_samplecnt;
}

// Every operator of the first bank off: only a register write (a key on)
// can start one again.
bool all_off(const opl3_chip* chip) {
  for (int i = 0; i < 18; ++i)
    if (chip->slot[i].eg_gen != kEgOff || chip->slot[i].eg_rout != 0x1ff) return false;
  return true;
}

// Samples until the next register write is due (SIZE_MAX for none).
size_t samples_until_write(const opl3_chip* chip) {
  const opl3_writebuf& w = chip->writebuf[chip->writebuf_cur];
  if (!(w.reg & 0x200)) return SIZE_MAX;
  return w.time > chip->writebuf_samplecnt ? size_t(w.time - chip->writebuf_samplecnt) : 0;
}

// What the operators hold from one sample to the next while all are off.
struct OffState {
  int16_t out[18], prout[18], fbmod[18];
  int32_t mix[2];
  explicit OffState(const opl3_chip* chip) {
    for (int i = 0; i < 18; ++i) {
      out[i] = chip->slot[i].out;
      prout[i] = chip->slot[i].prout;
      fbmod[i] = chip->slot[i].fbmod;
    }
    mix[0] = chip->mixbuff[0];
    mix[1] = chip->mixbuff[1];
  }
  bool operator==(const OffState& o) const {
    return std::equal(out, out + 18, o.out) && std::equal(prout, prout + 18, o.prout) &&
           std::equal(fbmod, fbmod + 18, o.fbmod) && mix[0] == o.mix[0] && mix[1] == o.mix[1];
  }
};

uint8_t tremolo_of(const opl3_chip* chip, uint8_t pos) {
  return uint8_t((pos < 105 ? pos : 210 - pos) >> chip->tremoloshift);
}

// `n` samples of a chip at rest: every operator off, every frequency too
// low to move a phase, and the last sample left the operators as it found
// them, so that each further sample repeats it. Only the counters move: the
// timer, the noise, the tremolo's and the vibrato's positions, worked out at
// once. Writes the frames (all the last one again) and returns the timer and
// the tremolo of the last sample.
void frozen_stretch(opl3_chip* chip, int16_t* frames, size_t n, uint16_t& last_timer, uint8_t& last_tremolo) {
  const int16_t left = frames[-2], right = frames[-1];
  for (size_t k = 0; k < n; ++k) {
    frames[2 * k] = left;
    frames[2 * k + 1] = right;
  }
  for (size_t k = 0; k < n; ++k) {
    if (chip->noise & 1) chip->noise ^= 0x800302;
    chip->noise >>= 1;
  }
  // The tremolo steps at every timer of ..3Fh, the vibrato at every ..3FFh,
  // in the sample before the timer counts on.
  const uint64_t from = chip->timer, to = from + n;
  const uint8_t pos = chip->tremolopos;
  const auto tremolo_pos_after = [&](uint64_t samples) {
    return uint8_t((pos + ((from + samples) / 64 - from / 64)) % 210);
  };
  last_timer = uint16_t(to - 1);
  last_tremolo = n >= 2 ? tremolo_of(chip, tremolo_pos_after(n - 1)) : chip->tremolo;
  chip->tremolopos = tremolo_pos_after(n);
  chip->tremolo = tremolo_of(chip, chip->tremolopos);
  chip->vibpos = uint8_t((chip->vibpos + (to / 1024 - from / 1024)) & 7);
  chip->timer = uint16_t(to);
  chip->writebuf_samplecnt += n;
}

// Samples of a chip whose operators are all off, up to `count` frames or
// the first sample with a register write due; returns how many it made.
size_t all_off_stretch(opl3_chip* chip, int16_t* frames, size_t count) {
  size_t made = 0;
  uint16_t last_timer = 0;
  uint8_t last_tremolo = 0;
  while (made < count && !write_due(chip)) {
    // The increments hold until the vibrato's next step, at a timer of 3FFh.
    const AllOff ops(chip);
    const bool still = std::all_of(ops.increments, ops.increments + 18, [](uint32_t i) { return i == 0; });
    const size_t stretch = std::min(count - made, size_t(0x400 - (chip->timer & 0x3ff)));
    for (size_t k = 0; k < stretch && !write_due(chip); ++k, ++made) {
      last_timer = chip->timer;
      last_tremolo = chip->tremolo;
      if (!still) {
        synthesize(chip, frames + 2 * made, ops);
        ++chip->writebuf_samplecnt;
        continue;
      }
      const OffState before(chip);
      synthesize(chip, frames + 2 * made, ops);
      ++chip->writebuf_samplecnt;
      if (OffState(chip) == before) {
        // Every phase stands and the sample changed nothing: the rest of
        // the stretch, up to the next write, is this sample again.
        ++made;
        const size_t n = std::min(count - made, samples_until_write(chip));
        if (n > 0) frozen_stretch(chip, frames + 2 * made, n, last_timer, last_tremolo);
        made += n;
        break;
      }
    }
  }
  // What the envelope's step and level were in the last sample.
  if (made > 0)
    for (int i = 0; i < 18; ++i) {
      opl3_slot* s = &chip->slot[i];
      s->eg_inc = envelope_step(s, last_timer);
      s->eg_out = attenuation(s, s->trem == &chip->tremolo ? last_tremolo : *s->trem);
    }
  return made;
}

}  // namespace

void nuked_opl2_sample(opl3_chip* chip, int16_t buf[2]) {
  synthesize(chip, buf, Sounding{});
  serve_write_buffer(chip);
}

void nuked_opl2_generate(opl3_chip* chip, int16_t* frames, size_t count) {
  size_t made = 0;
  while (made < count) {
    if (all_off(chip)) {
      made += all_off_stretch(chip, frames + 2 * made, count - made);
      if (made == count) break;
    }
    nuked_opl2_sample(chip, frames + 2 * made);
    ++made;
  }
}

namespace {

// The chip at its own rate, through the library's write buffer (a write
// takes effect two samples after the one before it) and its resampling step,
// which at the chip's own rate hands on each sample one sample late (the
// first is the silence before the chip's first).
class NukedOpl2Core : public Opl2Core {
 public:
  using Generate = void (*)(opl3_chip*, int16_t* frames, size_t count);
  NukedOpl2Core(float gain, Generate generate) : gain_(gain), generate_(generate) {
    chip_ = std::make_unique<opl3_chip>();
    OPL3_Reset(chip_.get(), kOpl2SampleRate);
  }
  void write(uint8_t index, uint8_t value) override { OPL3_WriteRegBuffered(chip_.get(), index, value); }
  void generate(size_t count, std::vector<float>& out) override {
    opl3_chip* c = chip_.get();
    if (count > 0 && c->samplecnt < c->rateratio) {  // the first: no sample of the chip's is due yet
      out.push_back(float(c->oldsamples[0]) * gain_);
      c->samplecnt += c->rateratio;
      --count;
    }
    if (count == 0) return;
    frames_.resize(2 * count);
    generate_(c, frames_.data(), count);
    // Each sample of the chip is handed on one sample late.
    const size_t base = out.size();
    out.resize(base + count);
    float* to = out.data() + base;
    to[0] = float(c->samples[0]) * gain_;
    for (size_t i = 1; i < count; ++i) to[i] = float(frames_[2 * (i - 1)]) * gain_;
    c->oldsamples[0] = count > 1 ? frames_[2 * (count - 2)] : c->samples[0];
    c->oldsamples[1] = count > 1 ? frames_[2 * (count - 2) + 1] : c->samples[1];
    c->samples[0] = frames_[2 * (count - 1)];
    c->samples[1] = frames_[2 * (count - 1) + 1];
  }

 private:
  std::unique_ptr<opl3_chip> chip_;
  float gain_;
  Generate generate_;
  std::vector<int16_t> frames_;
};

void library_generate(opl3_chip* chip, int16_t* frames, size_t count) {
  for (size_t i = 0; i < count; ++i) OPL3_Generate(chip, frames + 2 * i);
}

}  // namespace

std::unique_ptr<Opl2Core> make_nuked_opl2_core(float gain) {
  return std::make_unique<NukedOpl2Core>(gain, nuked_opl2_generate);
}
std::unique_ptr<Opl2Core> make_library_nuked_opl2_core(float gain) {
  return std::make_unique<NukedOpl2Core>(gain, library_generate);
}

}  // namespace pc
