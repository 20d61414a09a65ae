// From the start-up's assembly into the runtime: the register image DOS
// enters a program with (the PSP's segment in DS and ES), then the runtime's
// own start-up, which ends the program through DOS.
#include "dos/dos.h"

void dos_start(uint32_t psp) {
  Regs r{};
  r.ds = r.es = uint16_t(psp);
  r.flags = cpu_flags();
  rt_start(r);
  dos_exit(0);
}
