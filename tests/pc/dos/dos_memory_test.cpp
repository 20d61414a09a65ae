// DOS memory blocks: the MCB chain in emulated memory, found as a program
// finds it through the list of lists (52h), through allocate, free and
// resize, first fit, exact sizes, error 8 with the largest block, and error 7
// and 9 for destroyed chains and segments that are no blocks.
#include "tests/pc/dos/dos_fixture.h"

namespace dos_test {
namespace {

struct Mcb {
  uint16_t segment;  // of the header
  char signature;
  uint16_t owner;
  uint16_t size;
  bool operator==(const Mcb&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Mcb& m) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "{%04X %c owner %04X size %04X}", m.segment, m.signature, m.owner, m.size);
  return os << buf;
}

class DosMemory : public DosFixture {
 protected:
  static constexpr uint16_t kFirst = pc::Dos::kFirstMcb;
  static constexpr uint16_t kTop = pc::Dos::kMemoryTop;
  const uint16_t me = pc::Dos::kSystemPsp;  // the owner of blocks allocated while no program runs

  // The first MCB as a program learns it: the word before the list of lists.
  uint16_t first_mcb() {
    const Call c = dos(0x52);
    return mem().read16(pc::FarAddr{uint16_t(c.r.bx - 2), c.r.es}.linear());
  }
  // Walks the chain as a program would; fails the test if it does not reach the top.
  std::vector<Mcb> chain() {
    std::vector<Mcb> out;
    uint32_t seg = first_mcb();
    for (int guard = 0; guard < 1000; ++guard) {
      const uint32_t a = seg << 4;
      Mcb m{uint16_t(seg), char(mem().read8(a)), mem().read16(a + 1), mem().read16(a + 3)};
      out.push_back(m);
      if (m.signature != 'M' && m.signature != 'Z') {
        ADD_FAILURE() << "bad signature at " << m;
        return out;
      }
      seg += 1u + m.size;
      if (m.signature == 'Z') {
        EXPECT_EQ(seg, kTop) << "the chain does not end at the top of memory";
        return out;
      }
    }
    ADD_FAILURE() << "the chain does not end";
    return out;
  }
  Call allocate(uint16_t paragraphs) {
    pc::Regs r;
    r.ax = 0x4800;
    r.bx = paragraphs;
    return dos(r);
  }
  Call free_block(uint16_t segment) {
    pc::Regs r;
    r.ax = 0x4900;
    r.es = segment;
    return dos(r);
  }
  Call resize(uint16_t segment, uint16_t paragraphs) {
    pc::Regs r;
    r.ax = 0x4A00;
    r.es = segment;
    r.bx = paragraphs;
    return dos(r);
  }
  uint16_t free_size_after(uint16_t mcb) const { return uint16_t(kTop - mcb - 1); }
};

TEST_F(DosMemory, TheArenaStartsAsOneFreeBlock) {
  EXPECT_EQ(first_mcb(), kFirst);
  EXPECT_EQ(chain(), (std::vector<Mcb>{{kFirst, 'Z', 0, free_size_after(kFirst)}}));
}

TEST_F(DosMemory, AllocationsAreFirstFitAndExactlyTheirSize) {
  Call a = allocate(0x100);
  ASSERT_FALSE(a.failed());
  EXPECT_EQ(a.r.ax, kFirst + 1);
  Call b = allocate(0x20);
  EXPECT_EQ(b.r.ax, kFirst + 1 + 0x100 + 1);  // n paragraphs asked: n usable, then the next header
  Call c = allocate(0x10);
  const uint16_t c_mcb = uint16_t(c.r.ax - 1);
  EXPECT_EQ(chain(), (std::vector<Mcb>{{kFirst, 'M', me, 0x100},
                                       {uint16_t(kFirst + 0x101), 'M', me, 0x20},
                                       {c_mcb, 'M', me, 0x10},
                                       {uint16_t(c_mcb + 0x11), 'Z', 0, free_size_after(uint16_t(c_mcb + 0x11))}}));
  // A freed block is reused first, split to the size asked.
  EXPECT_FALSE(free_block(a.r.ax).failed());
  Call d = allocate(0x40);
  EXPECT_EQ(d.r.ax, a.r.ax);
  EXPECT_EQ(chain()[1], (Mcb{uint16_t(kFirst + 0x41), 'M', 0, 0x100 - 0x40 - 1}));
}

TEST_F(DosMemory, AFailedAllocationReportsTheLargestBlock) {
  Call all = allocate(0xFFFF);
  EXPECT_EQ(all.error(), 8);
  EXPECT_EQ(all.r.bx, free_size_after(kFirst));
  Call a = allocate(0x1000);
  Call b = allocate(0x10);
  free_block(a.r.ax);
  Call big = allocate(0xFFFF);
  EXPECT_EQ(big.error(), 8);
  EXPECT_EQ(big.r.bx, free_size_after(uint16_t(b.r.ax + 0x10)));  // the free block at the top
  // Asking for exactly that much succeeds.
  EXPECT_FALSE(allocate(big.r.bx).failed());
  Call none = allocate(0x1001);
  EXPECT_EQ(none.error(), 8);
  EXPECT_EQ(none.r.bx, 0x1000);  // the hole where a was
  chain();
}

TEST_F(DosMemory, FreeNeighboursAreJoinedWhenAllocating) {
  Call a = allocate(0x100), b = allocate(0x100), c = allocate(0x100);
  free_block(a.r.ax);
  free_block(b.r.ax);
  Call d = allocate(0x150);  // fits only in a and b joined
  EXPECT_EQ(d.r.ax, a.r.ax);
  const std::vector<Mcb> ch = chain();
  ASSERT_GE(ch.size(), 3u);
  EXPECT_EQ(ch[0], (Mcb{kFirst, 'M', me, 0x150}));
  EXPECT_EQ(ch[1], (Mcb{uint16_t(kFirst + 0x151), 'M', 0, 0x201 - 0x150 - 1}));
  EXPECT_EQ(ch[2].segment, uint16_t(c.r.ax - 1));
}

TEST_F(DosMemory, ResizeGrowsIntoFreeSpaceAndShrinksInPlace) {
  Call a = allocate(0x100);
  Call b = allocate(0x100);
  Call c = allocate(0x300);
  free_block(b.r.ax);  // a, a hole of 0x100, c
  EXPECT_FALSE(resize(a.r.ax, 0x180).failed());  // into the hole
  std::vector<Mcb> ch = chain();
  EXPECT_EQ(ch[0], (Mcb{kFirst, 'M', me, 0x180}));
  EXPECT_EQ(ch[1], (Mcb{uint16_t(kFirst + 0x181), 'M', 0, 0x201 - 0x180 - 1}));

  Call too_big = resize(a.r.ax, 0x300);
  EXPECT_EQ(too_big.error(), 8);
  EXPECT_EQ(too_big.r.bx, 0x201);  // a and the whole hole after it
  EXPECT_EQ(chain(), ch);          // unchanged: the hole stays free

  EXPECT_FALSE(resize(a.r.ax, 0x20).failed());
  ch = chain();
  EXPECT_EQ(ch[0], (Mcb{kFirst, 'M', me, 0x20}));
  EXPECT_EQ(ch[1], (Mcb{uint16_t(kFirst + 0x21), 'M', 0, 0x201 - 0x20 - 1}));  // joined with the hole
  EXPECT_EQ(ch[2], (Mcb{uint16_t(c.r.ax - 1), 'M', me, 0x300}));
  EXPECT_FALSE(resize(a.r.ax, 0x201).failed());  // exactly all there is
  EXPECT_EQ(chain()[1].segment, uint16_t(c.r.ax - 1));
}

TEST_F(DosMemory, BadSegmentsAndDestroyedChains) {
  Call a = allocate(0x100);
  EXPECT_EQ(free_block(0x1234).error(), 9);  // inside a block, not a block
  EXPECT_EQ(free_block(kFirst).error(), 9);  // the header itself
  EXPECT_EQ(resize(0x0123, 1).error(), 9);   // below the arena
  EXPECT_EQ(free_block(0xB800).error(), 9);

  mem().write8(uint32_t(kFirst + 0x101) << 4, 'X');  // the free block's header overwritten
  EXPECT_EQ(allocate(0x10).error(), 7);
  EXPECT_EQ(free_block(a.r.ax).error(), 0);  // a's own header is sound
  // a is free now; joining it with what follows reads the bad header.
  EXPECT_EQ(allocate(0x10).error(), 7);
  EXPECT_EQ(resize(a.r.ax, 0x200).error(), 7);
  EXPECT_EQ(free_block(uint16_t(kFirst + 0x102)).error(), 9);
}

}  // namespace
}  // namespace dos_test
