#include "tests/support/far_memory.h"

#include <stdexcept>

#include "host/machine/program.h"

namespace test_support {

namespace {

pc::Memory& memory() {
  pc::Pc* pc = host::bound_pc();
  if (!pc) throw std::logic_error("no program is loaded into a PC");
  return pc->memory();
}

}  // namespace

void poke(FarAddr at, const std::string& bytes) {
  memory().write(far_linear(at), bytes.data(), uint32_t(bytes.size()));
}

std::string peek(FarAddr at, size_t n) {
  std::string out(n, '\0');
  memory().read(far_linear(at), out.data(), uint32_t(n));
  return out;
}

std::string peek_text(FarAddr at, size_t limit) {
  std::string out;
  for (uint32_t i = 0; i < limit; ++i) {
    const char c = char(memory().read8(far_linear(at) + i));
    if (c == '\0') break;
    out += c;
  }
  return out;
}

}  // namespace test_support
