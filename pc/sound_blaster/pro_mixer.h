// The Sound Blaster Pro's mixer, the CT1345, at base+4 (register index,
// write) and base+5 (data, read and write).
//
// Registers (left channel in the high nibble, right in the low one):
//   00h  write: reset every register to its start value
//   04h  voice (the DSP)     22h  master     26h  FM
//   28h  CD                  2Eh  line       0Ah  microphone (bits 2-1)
//   0Ch  input select (bits 2-1: mic, CD, mic, line), input filter low/high
//        (bit 3), input filter off (bit 5)
//   0Eh  stereo output (bit 1), output filter off (bit 5)
// A volume keeps three bits a channel, the top three of its nibble. Bits 4
// and 0 of every register read 1 (as the chip's compatibles document its
// map), the other unused bits 0; registers the chip does not have read FFh
// and ignore writes. The index port reads back the index. Start values:
// master, voice and FM at level 4 of 7 (99h), CD, line and microphone at
// 0, mono output, filters on, microphone input (11h).
//
// The output filter switch (0Eh bit 5) takes the DAC's low-pass out of the
// line output's path from the instant it is written (OutputStage::
// set_output_filter); the input filter bits of 0Ch are kept and read back
// for the recording side.
//
// Gains: level 7 is 0 dB and each level below it 4 dB less, down to -24 dB
// at level 1; level 0 is the whole range of the mixer, -46 dB. Master,
// voice and FM reach the line output (OutputStage::set_levels) at the
// instant the register is written; CD, line and microphone have no source
// on this machine, and the DSP plays mono whatever the stereo switch says.
#pragma once

#include <cstdint>

#include "pc/audio/output_stage.h"

namespace pc {

class Pc;

class ProMixer {
 public:
  static constexpr uint16_t kIndexPort = 0x4;
  static constexpr uint16_t kDataPort = 0x5;
  static constexpr uint8_t kReset = 0x00, kVoice = 0x04, kMic = 0x0A, kInput = 0x0C, kOutput = 0x0E;
  static constexpr uint8_t kMaster = 0x22, kFm = 0x26, kCd = 0x28, kLine = 0x2E;
  static constexpr uint8_t kFilterOff = 0x20;  // in 0Eh (output) and 0Ch (input)
  static constexpr double kStepDb = 4.0;
  static constexpr double kRangeDb = 46.0;

  ProMixer(Pc& pc, uint16_t base);
  ProMixer(const ProMixer&) = delete;
  ProMixer& operator=(const ProMixer&) = delete;

  // What a read of the register gives (FFh for one the chip does not have).
  uint8_t reg(uint8_t index) const;
  uint8_t index() const { return index_; }
  // The levels the mixer sets on the line output.
  MixerLevels levels() const;
  // Whether 0Eh keeps the DAC's output filter in the path.
  bool output_filter() const;
  // The linear gain of a 3-bit level (0-7).
  static float gain(unsigned level);

 private:
  // The registers the chip has, and which of their bits it keeps.
  static int slot(uint8_t index);
  void reset();
  void write(uint8_t index, uint8_t value);

  Pc& pc_;
  uint8_t index_ = 0;
  uint8_t regs_[8] = {};
};

}  // namespace pc
