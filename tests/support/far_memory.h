// The emulated PC's memory at far addresses as a test reaches it from
// outside the program: bytes placed and read back directly in the memory of
// the PC the program runs on, with no time passing. The program itself
// reaches far memory only through the machine interface's accessors.
#pragma once

#include <cstddef>
#include <string>

#include "driver/core/machine.h"

namespace test_support {

// Writes `bytes` from `at` on (consecutive linear addresses, as the
// program's accessors count them).
void poke(FarAddr at, const std::string& bytes);
// The `n` bytes from `at` on.
std::string peek(FarAddr at, size_t n);
// The NUL-terminated text at `at` (at most `limit` characters).
std::string peek_text(FarAddr at, size_t limit = 256);

}  // namespace test_support
