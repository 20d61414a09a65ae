// Finding the Sound Blaster: the DSP's base port by its reset answer, its
// interrupt line by a probe, the DMA ring's placement and the Pro mixer's
// test; the configuration requests; the interrupt line given back at the end;
// and the two helpers every DSP command uses (the bounded write and the wait
// on the BIOS tick count).
#pragma once

#include "driver/core/machine.h"

namespace drv {

// DSP registers, as offsets from the base port.
constexpr uint16_t DSP_MIXER_INDEX = 0x4;
constexpr uint16_t DSP_MIXER_DATA = 0x5;
constexpr uint16_t DSP_RESET = 0x6;
constexpr uint16_t DSP_READ_DATA = 0xA;
constexpr uint16_t DSP_WRITE = 0xC;         // command or data; read: bit 7 set = busy
constexpr uint16_t DSP_READ_STATUS = 0xE;   // bit 7 set = a byte waits; the read acknowledges the interrupt

// DSP commands.
constexpr uint8_t DSP_TIME_CONSTANT = 0x40;
constexpr uint8_t DSP_SILENCE = 0x80;
constexpr uint8_t DSP_HALT = 0xD0;
constexpr uint8_t DSP_SPEAKER_ON = 0xD1;
constexpr uint8_t DSP_SPEAKER_OFF = 0xD3;

// Waits between n and n + 1 BIOS ticks.
void wait_ticks(uint16_t n);
// Writes a byte to the DSP once it is ready, or after 65535 reads of its
// status if it never is.
void dsp_write(uint8_t value);
// The DSP's port at `offset` from the base port in force.
uint16_t dsp_port(uint16_t offset);

// Requests.
void sb_detect(Regs& r);      //  1: AX = IRQ, or FFFFh
void sb_set_config(Regs& r);  //  2: base_port = BX
void sb_shutdown(Regs& r);    //  4: the line's vector and mask given back
void sb_port(Regs& r);        // 55: AX = base_port

}  // namespace drv
