// The static data of the runtime, the player and the driver: three records in
// the program's .bss, so in its data segment after the constants, zero when
// the start-up has cleared it, as the loaded image leaves them.
#include "driver/core/driver_data.h"
#include "dos/dos.h"
#include "player/player_data.h"
#include "runtime/runtime_data.h"

// Raw storage rather than objects: nothing to construct before the program
// starts, and each record on a paragraph of its own. Named plainly, so that a
// look at the program's memory from outside (the DOSBox tests) finds them.
extern "C" {
alignas(16) unsigned char dos_runtime_record[sizeof(RuntimeData)];
alignas(16) unsigned char dos_player_record[sizeof(PlayerData)];
alignas(16) unsigned char dos_driver_record[sizeof(DriverData)];
}

void* static_area(StaticArea area) {
  switch (area) {
    case StaticArea::runtime:
      return dos_runtime_record;
    case StaticArea::player:
      return dos_player_record;
    case StaticArea::driver:
      break;
  }
  return dos_driver_record;
}
