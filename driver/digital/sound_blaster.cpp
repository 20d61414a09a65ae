// Finding the Sound Blaster and giving its interrupt line back.
//
// The DSP's port is found by its reset answer (AAh), from the base port in
// force upwards in steps of 10h below 300h. Its interrupt line is found by a
// probe: for each candidate line in turn the probe's handler takes the line's
// vector, the line alone (with the controller's line 0, so that the tick
// count goes on) is unmasked, and the DSP is asked for a short silence, at
// the end of which it interrupts. The line that fires keeps the driver's
// Sound Blaster handler; every other candidate's vector and mask are given
// back as they were.
#include "driver/digital/sound_blaster.h"

#include "driver/core/driver_data.h"
#include "driver/digital/digi_playback.h"
#include "driver/digital/mixer.h"

namespace drv {

namespace {

constexpr uint16_t PIC_MASTER_COMMAND = 0x20;
constexpr uint16_t PIC_SLAVE_COMMAND = 0xA0;
constexpr uint8_t PIC_END_OF_INTERRUPT = 0x20;
constexpr uint8_t PIC_SLAVE_EOI_LEVEL_7 = 0x67;  // specific end of interrupt, level 7
constexpr uint8_t PIC_LINE_0 = 0x01;

constexpr uint8_t DSP_READY_ANSWER = 0xAA;
constexpr uint8_t DSP_BUSY = 0x80;
constexpr uint8_t DSP_DATA_WAITING = 0x80;
constexpr uint16_t DSP_SCAN_STEP = 0x10;
constexpr uint16_t DSP_SCAN_END = 0x300;
constexpr uint16_t DSP_ANSWER_READS = 200;
constexpr uint16_t DSP_WRITE_READS = 0xFFFF;

// The probe's DSP request: time constant 7Fh (about 7752 Hz), then 0101h + 1
// sample periods of silence, about 33 ms, after which the DSP interrupts.
constexpr uint8_t PROBE_TIME_CONSTANT = 0x7F;
constexpr uint8_t PROBE_SILENCE_LOW = 0x01;
constexpr uint8_t PROBE_SILENCE_HIGH = 0x01;
constexpr uint16_t PROBE_WAIT_TICKS = 3;

constexpr uint16_t FAILED = 0xFFFF;

// The interrupt lines a card's jumpers offer, in the order they are tried;
// the row whose mask port is 0 ends the table.
struct IrqCandidate {
  uint8_t irq;
  uint16_t mask_port;
  uint8_t mask_bit;
  uint8_t vector;
};
constexpr IrqCandidate IRQ_CANDIDATES[] = {
    {7, 0x21, 0x80, 0x0F}, {5, 0x21, 0x20, 0x0D}, {3, 0x21, 0x08, 0x0B},
    {2, 0x21, 0x04, 0x0A}, {10, 0xA1, 0x04, 0x72}, {0, 0, 0, 0},
};
// The slots of real lines, before the end row.
constexpr uint16_t IRQ_LINES = uint16_t(sizeof IRQ_CANDIDATES / sizeof IRQ_CANDIDATES[0] - 1);

DspConfig& dsp() { return drv_data().digital.dsp; }

// Places the ring in the reserved area so that it never straddles a 64 KiB
// physical page, which the DMA controller's address cannot carry across.
void place_ring() {
  DigitalState& d = drv_data().digital;
  uint32_t a = far_linear(far_addr(d.dma_area));
  if ((a & 0xFFFFu) >= 0x10000u - DMA_RING_BYTES) a += DMA_RING_BYTES;
  d.ring.dma_page = uint8_t(a >> 16);
  d.ring.dma_offset = uint16_t(a);
  d.ring.ring = FarAddr{d.ring.dma_offset, uint16_t(uint16_t(d.ring.dma_page) * 0x1000u)};
}

// One reset at the base port in force: true if the DSP answers AAh.
bool dsp_reset_answers() {
  port_out(dsp_port(DSP_RESET), 1);
  wait_ticks(1);
  port_out(dsp_port(DSP_RESET), 0);
  bool waiting = false;
  for (uint16_t i = 0; i < DSP_ANSWER_READS && !waiting; ++i)
    waiting = (port_in(dsp_port(DSP_READ_STATUS)) & DSP_DATA_WAITING) != 0;
  return waiting && port_in(dsp_port(DSP_READ_DATA)) == DSP_READY_ANSWER;
}

bool dsp_reset_scan() {
  DspConfig& c = dsp();
  for (;;) {
    if (dsp_reset_answers()) {
      wait_ticks(4);
      return true;
    }
    c.base_port = uint16_t(c.base_port + DSP_SCAN_STEP);
    if (c.base_port >= DSP_SCAN_END) return false;
  }
}

// The handler a candidate line gets while it is probed.
void irq_probe_handler(Regs&) {
  port_in(dsp_port(DSP_READ_STATUS));  // acknowledges the DSP
  dsp().probe_fired = 1;
  port_out(PIC_MASTER_COMMAND, PIC_END_OF_INTERRUPT);
  port_out(PIC_SLAVE_COMMAND, PIC_END_OF_INTERRUPT);
}

// The line taken by a successful detection, its vector and mask as they
// were. A slot that names no line (the driver's data overwritten) holds no
// line to give back.
void give_line_back() {
  DspConfig& c = dsp();
  if (c.irq_slot >= IRQ_LINES) return;
  const IrqCandidate& line = IRQ_CANDIDATES[c.irq_slot];
  port_out(line.mask_port, c.saved_pic_mask);
  vector_set(line.vector, c.saved_vector);
}

// The slot of the line the DSP interrupts on (also kept in irq_slot), or
// FAILED.
uint16_t irq_probe() {
  DspConfig& c = dsp();
  dsp_write(DSP_SPEAKER_OFF);
  for (uint16_t slot = 0; IRQ_CANDIDATES[slot].mask_port != 0; ++slot) {
    const IrqCandidate& line = IRQ_CANDIDATES[slot];
    c.saved_pic_mask = port_in(line.mask_port);
    if (line.mask_port == 0xA1) port_out(PIC_SLAVE_COMMAND, PIC_SLAVE_EOI_LEVEL_7);
    c.saved_vector = vector_get(line.vector);
    vector_set(line.vector, routine_address(&irq_probe_handler));
    port_out(line.mask_port, uint8_t(~line.mask_bit & ~PIC_LINE_0));
    c.probe_fired = 0;
    dsp_write(DSP_TIME_CONSTANT);
    dsp_write(PROBE_TIME_CONSTANT);
    dsp_write(DSP_SILENCE);
    dsp_write(PROBE_SILENCE_LOW);
    dsp_write(PROBE_SILENCE_HIGH);
    wait_ticks(PROBE_WAIT_TICKS);
    if (c.probe_fired == 1) {
      port_out(line.mask_port, uint8_t(c.saved_pic_mask & ~line.mask_bit));
      dsp_write(DSP_SPEAKER_OFF);
      c.irq_slot = slot;
      return slot;
    }
    // Not this line: everything as it was.
    port_in(dsp_port(DSP_READ_STATUS));
    dsp_write(DSP_HALT);
    port_out(PIC_MASTER_COMMAND, PIC_END_OF_INTERRUPT);
    port_out(line.mask_port, c.saved_pic_mask);
    vector_set(line.vector, c.saved_vector);
  }
  return FAILED;
}

// The mixer's answer to a test pattern tells a Sound Blaster Pro.
void mixer_test() {
  constexpr uint8_t MIXER_TEST_PATTERN = 0x55;
  mix_write(MIX_RESET, 0);
  mix_write(MIX_MASTER, MIXER_TEST_PATTERN);
  port_out(dsp_port(DSP_MIXER_INDEX), MIX_MASTER);
  if (port_in(dsp_port(DSP_MIXER_DATA)) != MIXER_TEST_PATTERN) return;
  dsp().mixer_present = 1;
  mix_set_level(MIX_MASTER, MIX_FULL_LEVEL);
  mix_set_level(MIX_FM, MIX_FULL_LEVEL);
  mix_set_level(MIX_VOICE, MIX_FULL_LEVEL);
}

}  // namespace

uint16_t dsp_port(uint16_t offset) { return uint16_t(dsp().base_port + offset); }

void wait_ticks(uint16_t n) {
  // The low word of the count, compared as a difference so that a target
  // across the word's wrap is reached too.
  const uint16_t target = uint16_t(uint16_t(bios_tick_count()) + n);
  while (int16_t(uint16_t(uint16_t(bios_tick_count()) - target)) <= 0) {
    // Between two readings the processor halts until the next interrupt:
    // the count advances only in one. Interrupts are enabled for the halt
    // alone, as the time-of-day service enables them while it runs, and
    // the request's flags are back before the next reading.
    const uint16_t flags = cpu_flags();
    cpu_wait_interrupt();
    cpu_set_flags(flags);
  }
}

void dsp_write(uint8_t value) {
  const uint16_t port = dsp_port(DSP_WRITE);
  for (uint16_t i = 0; i < DSP_WRITE_READS; ++i)
    if ((port_in(port) & DSP_BUSY) == 0) break;
  port_out(port, value);
}

void sb_detect(Regs& r) {
  DspConfig& c = dsp();
  // A detection while an earlier one holds its line would save the driver's
  // own handler as the vector to give back: the line goes back first.
  if (c.irq != 0) {
    digi_stop_playback();
    give_line_back();
  }
  place_ring();
  c.irq = 0;
  if (!dsp_reset_scan()) {
    r.ax = FAILED;
    return;
  }
  const uint16_t slot = irq_probe();
  if (slot == FAILED) {
    r.ax = FAILED;
    return;
  }
  const IrqCandidate& line = IRQ_CANDIDATES[slot];
  c.irq = line.irq;
  mixer_test();
  vector_set(line.vector, routine_address(&dsp_irq_handler));
  dsp_write(DSP_SPEAKER_ON);
  // On every card, Pro or not: the mixer reset, voice and master at full.
  mix_write(MIX_RESET, 0);
  mix_write(MIX_VOICE, MIX_FULL_LEVEL);
  mix_write(MIX_MASTER, MIX_FULL_LEVEL);
  r.ax = c.irq;
}

void sb_set_config(Regs& r) { dsp().base_port = r.bx; }

void sb_shutdown(Regs& r) {
  DspConfig& c = dsp();
  if (c.irq == 0) return;
  digi_stop_playback();
  give_line_back();
}

void sb_port(Regs& r) { r.ax = dsp().base_port; }

}  // namespace drv
