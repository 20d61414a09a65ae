#include "pc/sound_blaster/pro_mixer.h"

#include <cmath>

#include "pc/pc.h"

namespace pc {

namespace {

struct Register {
  uint8_t index;
  uint8_t kept;   // bits the chip stores
  uint8_t start;  // after a reset (bits 4 and 0 included)
};
constexpr uint8_t kReadsOne = 0x11;
constexpr Register kRegisters[] = {
    {ProMixer::kVoice, 0xEE, 0x99}, {ProMixer::kMic, 0x06, 0x11},   {ProMixer::kInput, 0x2E, 0x11},
    {ProMixer::kOutput, 0x22, 0x11}, {ProMixer::kMaster, 0xEE, 0x99}, {ProMixer::kFm, 0xEE, 0x99},
    {ProMixer::kCd, 0xEE, 0x11},    {ProMixer::kLine, 0xEE, 0x11},
};

void side_gains(uint8_t reg, float out[2]) {
  out[0] = ProMixer::gain(reg >> 5);
  out[1] = ProMixer::gain((reg >> 1) & 7);
}

}  // namespace

ProMixer::ProMixer(Pc& pc, uint16_t base) : pc_(pc) {
  pc_.io().claim(
      uint16_t(base + kIndexPort), uint16_t(base + kDataPort),
      [this, base](uint16_t port) { return port == base + kIndexPort ? index_ : reg(index_); },
      [this, base](uint16_t port, uint8_t value) {
        if (port == base + kIndexPort)
          index_ = value;
        else
          write(index_, value);
      });
  reset();
}

int ProMixer::slot(uint8_t index) {
  for (int i = 0; i < int(sizeof kRegisters / sizeof kRegisters[0]); ++i)
    if (kRegisters[i].index == index) return i;
  return -1;
}

uint8_t ProMixer::reg(uint8_t index) const {
  const int i = slot(index);
  return i < 0 ? uint8_t(0xFF) : regs_[i];
}

float ProMixer::gain(unsigned level) {
  const double db = level == 0 ? -kRangeDb : -kStepDb * double(7 - level);
  return float(std::pow(10.0, db / 20.0));
}

MixerLevels ProMixer::levels() const {
  MixerLevels l;
  side_gains(reg(kMaster), l.master);
  side_gains(reg(kFm), l.fm);
  side_gains(reg(kVoice), l.voice);
  return l;
}

void ProMixer::reset() {
  for (int i = 0; i < int(sizeof kRegisters / sizeof kRegisters[0]); ++i) regs_[i] = kRegisters[i].start;
  pc_.audio().set_levels(pc_.now(), levels());
  pc_.audio().set_output_filter(pc_.now(), output_filter());
}

bool ProMixer::output_filter() const { return !(reg(kOutput) & kFilterOff); }

void ProMixer::write(uint8_t index, uint8_t value) {
  if (index == kReset) {
    reset();
    return;
  }
  const int i = slot(index);
  if (i < 0) return;
  regs_[i] = uint8_t((value & kRegisters[i].kept) | kReadsOne);
  if (index == kMaster || index == kFm || index == kVoice) pc_.audio().set_levels(pc_.now(), levels());
  if (index == kOutput) pc_.audio().set_output_filter(pc_.now(), output_filter());
}

}  // namespace pc
