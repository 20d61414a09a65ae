// The 8259A pair of the AT: master at ports 20h/21h (IRQ 0-7, vectors 08h-0Fh),
// slave at A0h/A1h (IRQ 8-15, vectors 70h-77h) cascaded on the master's line 2.
// Edge-triggered requests, fixed priority (0 highest; the slave's lines rank at
// line 2), mask, in-service and request registers, non-specific and specific
// end of interrupt, OCW3 register reads and the ICW initialisation sequence.
#pragma once

#include <cstdint>

namespace pc {

class Pc;

class Pic {
 public:
  explicit Pic(Pc& pc);

  // A device's interrupt line. A request is latched on the rising edge.
  void raise(int irq);
  void lower(int irq);
  void pulse(int irq) {
    raise(irq);
    lower(irq);
  }

  // The CPU's INTR input, and its acknowledge cycle (returns the vector).
  // (Inline, with the common answer first: the CPU asks at every step of
  // emulated time.)
  bool interrupt_pending() const {
    const Chip& m = chips_[0];
    return (m.irr & ~m.imr) != 0 && m.pending_line() >= 0;
  }
  uint8_t acknowledge();

  uint8_t mask(int chip) const { return chips_[chip].imr; }
  uint8_t in_service(int chip) const { return chips_[chip].isr; }
  uint8_t requests(int chip) const { return chips_[chip].irr; }

 private:
  struct Chip {
    uint8_t irr = 0, isr = 0, imr = 0, lines = 0;
    uint8_t vector_base = 0;
    int init_step = 0;  // expected ICW (0 = initialised)
    bool icw4_needed = false;
    bool read_isr = false;
    bool auto_eoi = false;
    // The highest-priority line that is requested, unmasked and above
    // everything in service; -1 if none.
    int pending_line() const;
    void write_command(uint8_t v);
    void write_data(uint8_t v);
    uint8_t read_command() const { return read_isr ? isr : irr; }
  };
  void set_line(int irq, bool level);
  void update_cascade();

  Pc& pc_;
  Chip chips_[2];
};

}  // namespace pc
