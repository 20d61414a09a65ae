// Far memory through the machine interface, as the program reaches it: bytes
// and little-endian words at far addresses, walks that pass offset FFFFh of a
// segment or the top of the 1 MiB, copies between far memory and the
// program's own records, and the time each access takes.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "driver/core/machine.h"
#include "pc/costs.h"
#include "tests/support/dos_program.h"
#include "tests/support/far_memory.h"

namespace {

using test_support::peek;
using test_support::poke;

// Free DOS memory, well above the loaded program.
constexpr uint16_t kFree = 0x2000;

class FarMemory : public ::testing::Test {
 protected:
  FarMemory() { dos_.load(""); }
  void run(const std::function<void()>& body) { ASSERT_FALSE(dos_.program().call(body).has_value()); }
  test_support::DosProgram dos_;
};

TEST_F(FarMemory, AWalkPastOffsetFFFFhGoesOnInTheNext64KiBNotAtTheSegmentsStart) {
  const FarAddr last{0xFFFF, kFree};
  const FarAddr same_byte{0x000F, kFree + 0x0FFF};  // the same linear address, normalised
  const FarAddr next{0x0000, kFree + 0x1000};
  uint16_t word = 0, word_again = 0;
  run([&] {
    far_write16(last, 0xBEEF);
    word = far_read16(last);
    word_again = far_read16(same_byte);
  });
  EXPECT_EQ(peek(last, 1), "\xEF");
  EXPECT_EQ(peek(next, 1), "\xBE");
  EXPECT_EQ(peek(FarAddr{0, kFree}, 1), std::string(1, '\0')) << "the high byte wrapped within the segment";
  EXPECT_EQ(word, 0xBEEF);
  EXPECT_EQ(word_again, 0xBEEF);
  EXPECT_EQ(far_advance(last, 1).seg, next.seg);

  char record[6] = {};
  run([&] {
    far_write(FarAddr{0xFFFD, kFree}, "walks", 5);
    far_read(FarAddr{0x000D, kFree + 0x0FFF}, record, 5);
  });
  EXPECT_EQ(std::string(record), "walks");
  EXPECT_EQ(peek(next, 2), "ks");
}

TEST_F(FarMemory, TheTopOfTheMegabyteWrapsToItsBottom) {
  poke(FarAddr{0x000F, 0xFFFF}, "\x34");
  const std::string vector_byte = peek(FarAddr{0, 0}, 1);
  uint16_t word = 0;
  run([&] { word = far_read16(FarAddr{0x000F, 0xFFFF}); });
  EXPECT_EQ(word, uint16_t(0x34 | (uint8_t(vector_byte[0]) << 8)));
}

TEST_F(FarMemory, ACopyMovesItsBytesUpwardsOneByOne) {
  const FarAddr from{0x0003, kFree};
  poke(from, "abcdef");
  run([&] {
    far_copy(FarAddr{0x0100, kFree}, from, 6);
    far_copy(far_advance(from, 1), from, 5);  // onto itself one byte up: the first byte repeats
  });
  EXPECT_EQ(peek(FarAddr{0x0100, kFree}, 6), "abcdef");
  EXPECT_EQ(peek(from, 6), "aaaaaa");
}

struct CostCase {
  const char* name;
  std::function<void()> access;
  uint64_t accesses;
};

TEST_F(FarMemory, EachByteOrWordTakesOneMemoryAccessOfTime) {
  const FarAddr a{0x0010, kFree};
  const FarAddr b{0x0400, kFree};
  char record[64];
  const CostCase cases[] = {
      {"a byte read", [&] { far_read8(a); }, 1},
      {"a byte write", [&] { far_write8(a, 1); }, 1},
      {"a word read", [&] { far_read16(a); }, 1},
      {"a word write", [&] { far_write16(a, 1); }, 1},
      {"a copy of 300 bytes", [&] { far_copy(b, a, 300); }, 300},
      {"64 bytes into a record", [&] { far_read(a, record, 64); }, 64},
      {"64 bytes out of a record", [&] { far_write(a, record, 64); }, 64},
  };
  for (const CostCase& c : cases) {
    pc::Ticks took = 0;
    run([&] {
      cpu_cli();  // no interrupt's time in the measure
      const pc::Ticks start = dos_.pc().now();
      c.access();
      took = dos_.pc().now() - start;
      cpu_sti();
    });
    EXPECT_EQ(took, c.accesses * pc::cost::kMemoryAccess) << c.name;
  }
}

}  // namespace
