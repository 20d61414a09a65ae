#include "pc/pic.h"

#include "pc/pc.h"

namespace pc {

Pic::Pic(Pc& pc) : pc_(pc) {
  // As the BIOS leaves them: vectors 08h and 70h, slave on line 2, all lines open.
  chips_[0].vector_base = 0x08;
  chips_[1].vector_base = 0x70;
  pc_.io().claim(
      0x20, 0x21, [this](uint16_t p) { return p == 0x20 ? chips_[0].read_command() : chips_[0].imr; },
      [this](uint16_t p, uint8_t v) {
        p == 0x20 ? chips_[0].write_command(v) : chips_[0].write_data(v);
        update_cascade();
      });
  pc_.io().claim(
      0xA0, 0xA1, [this](uint16_t p) { return p == 0xA0 ? chips_[1].read_command() : chips_[1].imr; },
      [this](uint16_t p, uint8_t v) {
        p == 0xA0 ? chips_[1].write_command(v) : chips_[1].write_data(v);
        update_cascade();
      });
}

int Pic::Chip::pending_line() const {
  for (int line = 0; line < 8; ++line) {
    uint8_t bit = uint8_t(1 << line);
    if (isr & bit) return -1;  // something of higher or equal priority is in service
    if ((irr & bit) && !(imr & bit)) return line;
  }
  return -1;
}

void Pic::Chip::write_command(uint8_t v) {
  if (v & 0x10) {  // ICW1
    init_step = 2;
    icw4_needed = v & 0x01;
    imr = 0;
    isr = 0;
    irr = 0;
    read_isr = false;
    return;
  }
  if ((v & 0x18) == 0x08) {  // OCW3
    if (v & 0x02) read_isr = v & 0x01;
    return;
  }
  // OCW2 (the rotating forms end the interrupt the same way; the priority
  // order stays fixed)
  uint8_t op = v >> 5;
  if (op == 1 || op == 5) {  // non-specific EOI: clear the highest-priority in-service bit
    for (int line = 0; line < 8; ++line) {
      if (isr & (1 << line)) {
        isr = uint8_t(isr & ~(1 << line));
        break;
      }
    }
  } else if (op == 3 || op == 7) {  // specific EOI
    isr = uint8_t(isr & ~(1 << (v & 7)));
  }
}

void Pic::Chip::write_data(uint8_t v) {
  switch (init_step) {
    case 2:
      vector_base = uint8_t(v & 0xF8);
      init_step = 3;
      return;
    case 3:
      init_step = icw4_needed ? 4 : 0;
      return;
    case 4:
      auto_eoi = v & 0x02;
      init_step = 0;
      return;
    default:
      imr = v;
  }
}

void Pic::set_line(int irq, bool level) {
  Chip& c = chips_[irq >> 3];
  uint8_t bit = uint8_t(1 << (irq & 7));
  bool was = c.lines & bit;
  if (level && !was) c.irr |= bit;
  c.lines = uint8_t(level ? (c.lines | bit) : (c.lines & ~bit));
}

void Pic::update_cascade() {
  // The slave's INT output drives the master's line 2.
  set_line(2, chips_[1].pending_line() >= 0);
}

void Pic::raise(int irq) {
  if (irq == 2) irq = 9;  // on the AT bus, IRQ 2 arrives as the slave's line 1
  set_line(irq, true);
  update_cascade();
}

void Pic::lower(int irq) {
  if (irq == 2) irq = 9;
  set_line(irq, false);
  update_cascade();
}

uint8_t Pic::acknowledge() {
  Chip& m = chips_[0];
  int line = m.pending_line();
  if (line < 0) return uint8_t(m.vector_base | 7);  // spurious
  uint8_t bit = uint8_t(1 << line);
  m.irr = uint8_t(m.irr & ~bit);
  if (!m.auto_eoi) m.isr |= bit;
  uint8_t vector;
  if (line == 2) {
    Chip& s = chips_[1];
    int sl = s.pending_line();
    if (sl < 0) {
      vector = uint8_t(s.vector_base | 7);
    } else {
      s.irr = uint8_t(s.irr & ~(1 << sl));
      if (!s.auto_eoi) s.isr |= uint8_t(1 << sl);
      vector = uint8_t(s.vector_base + sl);
    }
    // The cascade line stays requested while the slave holds more.
    m.lines = uint8_t(m.lines & ~bit);
    update_cascade();
  } else {
    vector = uint8_t(m.vector_base + line);
  }
  return vector;
}

}  // namespace pc
