// The driver's own state made hostile: a client that overwrites the
// program's records (and its PSP and memory control block) with the input's
// bytes between requests of any function with any registers
// (fuzz/hostile_client.h). The emulated machine may stop; the host may not
// read or write outside the PC's memory, divide by zero, hang or throw.
#include "fuzz/hostile_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::run_hostile_client(data, size);
  return 0;
}
