// An IBK bank as the player loads it (the binding's bank loader from C::
// fn 23, fn 24, fn 57), then its instruments played: every sixth program on
// the melodic channels, a note each, and the drums of channel 10 (rhythm
// mode), so that each loaded record reaches the chip's voice registers.
#include "driver/binding/driver_api.h"
#include "fuzz/machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Machine m;
  m.put_file("BANK.IBK", data, size);
  m.run([&] {
    if (load_bank_file(m.text("C:BANK.IBK")) != 0) return;
    for (uint16_t program = 0; program < 128; program += 6) {
      const uint8_t channel = uint8_t(program % 9);
      fm_program(channel, program);
      fm_note_on(channel, uint16_t(36 + program % 60), 100);
      m.play(0.01, nullptr);
      fm_note_off(channel, uint16_t(36 + program % 60));
    }
    for (uint16_t drum = 35; drum <= 51; drum += 4) {
      fm_note_on(9, drum, 127);
      m.play(0.01, nullptr);
    }
  });
  return 0;
}
