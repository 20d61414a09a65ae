#include "pc/opl2_nuked.h"

#include <cmath>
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

inline void envelope(opl3_slot* s, uint16_t timer) {
  const uint8_t rate_hi = s->eg_rate >> 2, rate_lo = s->eg_rate & 3;
  const int shift = kEgShift[rate_hi];
  const uint8_t* pattern = kEgPattern[kEgPatternSet[rate_hi]][rate_lo];
  uint8_t inc = 0;
  if (shift > 0) {
    if ((timer & ((1 << shift) - 1)) == 0) inc = pattern[(timer >> shift) & 7];
  } else {
    inc = uint8_t(pattern[timer & 7] << -shift);
  }
  s->eg_inc = inc;
  s->eg_out = int16_t(s->eg_rout + (s->reg_tl << 2) + (s->eg_ksl >> kKslShift[s->reg_ksl]) + *s->trem);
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

inline void phase(opl3_slot* s, const opl3_chip* chip) {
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
  s->pg_phase += (base * kMultipleTimes2[s->reg_mult]) >> 1;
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

inline uint16_t phase_out(const opl3_slot* s) { return uint16_t(s->pg_phase >> 9); }
inline void sound_modulated(opl3_slot* s) { sound(s, uint16_t(phase_out(s) + *s->mod)); }

inline void prepare(opl3_slot* s, opl3_chip* chip) {
  feedback(s);
  phase(s, chip);
  envelope(s, chip->timer);
}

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

}  // namespace

void nuked_opl2_sample(opl3_chip* chip, int16_t buf[2]) {
  opl3_slot* slot = chip->slot;
  buf[1] = clip(chip->mixbuff[1]);

  for (int i = 0; i < 12; ++i) {
    prepare(&slot[i], chip);
    sound_modulated(&slot[i]);
  }
  for (int i = 12; i < 15; ++i) prepare(&slot[i], chip);
  const bool rhythm = chip->rhy & 0x20;
  if (rhythm) {
    sound_modulated(&slot[12]);  // bass drum, modulator
    const uint16_t bit = cymbal_bit(chip);
    sound(&slot[13], uint16_t((bit << 9) | (0x34 << ((bit ^ (chip->noise & 1)) << 1))));  // hi-hat
    sound(&slot[14], phase_out(&slot[14]));                                                // tom-tom
  } else {
    for (int i = 12; i < 15; ++i) sound_modulated(&slot[i]);
  }
  chip->mixbuff[0] = first_bank_mix(chip, false);

  for (int i = 15; i < 18; ++i) prepare(&slot[i], chip);
  if (rhythm) {
    sound_modulated(&slot[15]);  // bass drum, carrier
    const uint16_t bit = cymbal_bit(chip);
    const uint16_t p13 = phase_out(&slot[13]) & 0x3ff;
    sound(&slot[16], uint16_t((0x100 << ((p13 >> 8) & 1)) ^ ((chip->noise & 1) << 8)));  // snare
    sound(&slot[17], uint16_t(0x100 | (bit << 9)));                                      // top cymbal
  } else {
    for (int i = 15; i < 18; ++i) sound_modulated(&slot[i]);
  }
  buf[0] = clip(chip->mixbuff[0]);
  chip->mixbuff[1] = first_bank_mix(chip, true);

  if (chip->noise & 1) chip->noise ^= 0x800302;
  chip->noise >>= 1;
  if ((chip->timer & 0x3f) == 0x3f) chip->tremolopos = uint8_t((chip->tremolopos + 1) % 210);
  chip->tremolo = uint8_t((chip->tremolopos < 105 ? chip->tremolopos : 210 - chip->tremolopos) >> chip->tremoloshift);
  if ((chip->timer & 0x3ff) == 0x3ff) chip->vibpos = (chip->vibpos + 1) & 7;
  ++chip->timer;

  // Register writes the buffer holds for this sample.
  for (;;) {
    opl3_writebuf& w = chip->writebuf[chip->writebuf_cur];
    if (w.time > chip->writebuf_samplecnt || !(w.reg & 0x200)) break;
    w.reg &= 0x1ff;
    OPL3_WriteReg(chip, w.reg, w.data);
    chip->writebuf_cur = (chip->writebuf_cur + 1) % OPL_WRITEBUF_SIZE;
  }
  ++chip->writebuf_samplecnt;
}

namespace {

// The chip at its own rate, through the library's write buffer (a write
// takes effect two samples after the one before it) and its resampling step,
// which at the chip's own rate hands on each sample one sample late.
class NukedOpl2Core : public Opl2Core {
 public:
  using Sample = void (*)(opl3_chip*, int16_t*);
  NukedOpl2Core(float gain, Sample sample) : gain_(gain), sample_(sample) {
    chip_ = std::make_unique<opl3_chip>();
    OPL3_Reset(chip_.get(), kOpl2SampleRate);
  }
  void write(uint8_t index, uint8_t value) override { OPL3_WriteRegBuffered(chip_.get(), index, value); }
  void generate(size_t count, std::vector<float>& out) override {
    opl3_chip* c = chip_.get();
    for (size_t i = 0; i < count; ++i) {
      while (c->samplecnt >= c->rateratio) {
        c->oldsamples[0] = c->samples[0];
        c->oldsamples[1] = c->samples[1];
        sample_(c, c->samples);
        c->samplecnt -= c->rateratio;
      }
      const int32_t left = (c->oldsamples[0] * (c->rateratio - c->samplecnt) + c->samples[0] * c->samplecnt) / c->rateratio;
      c->samplecnt += 1 << 10;
      out.push_back(float(int16_t(left)) * gain_);
    }
  }

 private:
  std::unique_ptr<opl3_chip> chip_;
  float gain_;
  Sample sample_;
};

void library_sample(opl3_chip* chip, int16_t* buf) { OPL3_Generate(chip, buf); }

}  // namespace

std::unique_ptr<Opl2Core> make_nuked_opl2_core(float gain) {
  return std::make_unique<NukedOpl2Core>(gain, nuked_opl2_sample);
}
std::unique_ptr<Opl2Core> make_library_nuked_opl2_core(float gain) {
  return std::make_unique<NukedOpl2Core>(gain, library_sample);
}

}  // namespace pc
