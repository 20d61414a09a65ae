// Finding the Sound Blaster through the driver's requests, on the emulated
// cards: the port scan, the interrupt probe with every candidate line given
// back byte for byte, the ring's placement, the mixer's test, the shut-down.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

#include "driver/core/core.h"
#include "driver/digital/digital_state.h"
#include "support/driver_harness.h"

namespace {

using test_support::DriverHarness;

pc::PcConfig card(pc::SoundBlaster kind, uint16_t port = 0x220, int irq = 7) {
  pc::PcConfig c;
  c.sound_blaster = kind;
  c.sb_port = port;
  c.sb_irq = irq;
  return c;
}

// The driver installed on a PC with `config`, the port accesses watched.
class Detect : public ::testing::Test {
 protected:
  void start(const pc::PcConfig& config) {
    h.emplace(config);
    h->run([] { drv_install(); });
    h->pc().io().watch([this](const pc::PortAccess& a) { accesses.push_back(a); });
  }
  uint16_t request(uint8_t fn, uint16_t bx = 0) {
    uint16_t ax = 0;
    h->run([&] { ax = DriverHarness::request(fn, 0, bx).ax; });
    return ax;
  }
  // The base ports that were reset (a 01h written to base + 6), in order.
  std::vector<uint16_t> resets() const {
    std::vector<uint16_t> ports;
    for (const auto& a : accesses)
      if (a.write && (a.port & 0xF) == 0x6 && a.port >= 0x200 && a.port < 0x400 && a.value == 1)
        ports.push_back(uint16_t(a.port - 6));
    return ports;
  }
  // The vector numbers written, in order.
  std::vector<uint8_t> vectors_written;
  // Interrupt vectors 08h-0Fh, 70h-77h and the two masks, as bytes.
  std::vector<uint8_t> interrupt_state() {
    std::vector<uint8_t> bytes;
    pc::Memory& m = h->pc().memory();
    for (int v : {0x0A, 0x0B, 0x0D, 0x0F, 0x72})
      for (int i = 0; i < 4; ++i) bytes.push_back(m.read8(uint32_t(v * 4 + i)));
    bytes.push_back(h->pc().in(0x21));
    bytes.push_back(h->pc().in(0xA1));
    return bytes;
  }
  DspConfig& dsp() { return h->data().digital.dsp; }

  std::optional<DriverHarness> h;
  std::vector<pc::PortAccess> accesses;
};

TEST_F(Detect, ADspAt220hOnIrq5IsFoundAfter210hAndIrq7) {
  start(card(pc::SoundBlaster::pro, 0x220, 5));
  const std::vector<uint8_t> before = interrupt_state();
  EXPECT_EQ(request(1), 5);
  EXPECT_EQ(resets(), (std::vector<uint16_t>{0x210, 0x220}));
  EXPECT_EQ(request(55), 0x220);
  EXPECT_EQ(dsp().irq, 5);
  EXPECT_EQ(dsp().irq_slot, 1);
  // IRQ 7 was probed and given back; IRQ 5 keeps the driver's handler and
  // is unmasked; nothing else changed.
  std::vector<uint8_t> after = interrupt_state();
  const size_t irq5 = 2 * 4;
  for (size_t i = 0; i < before.size(); ++i) {
    if (i >= irq5 && i < irq5 + 4) continue;
    if (i == before.size() - 2) {
      EXPECT_EQ(after[i], uint8_t(before[i] & ~0x20)) << "the master's mask: IRQ 5 unmasked";
      continue;
    }
    EXPECT_EQ(after[i], before[i]) << "byte " << i;
  }
  EXPECT_NE(std::vector<uint8_t>(after.begin() + irq5, after.begin() + irq5 + 4),
            std::vector<uint8_t>(before.begin() + irq5, before.begin() + irq5 + 4));
  EXPECT_EQ(dsp().mixer_present, 1);
  // fn 4 gives IRQ 5 back byte for byte; twice does no harm.
  request(4);
  EXPECT_EQ(interrupt_state(), before);
  request(4);
  EXPECT_EQ(interrupt_state(), before);
  EXPECT_EQ(dsp().irq, 5) << "the shut-down keeps irq";
}

TEST_F(Detect, EveryCandidateLineIsFound) {
  for (int irq : {7, 5, 3, 2, 10}) {
    SCOPED_TRACE(irq);
    accesses.clear();
    start(card(pc::SoundBlaster::sb, 0x220, irq));
    const std::vector<uint8_t> before = interrupt_state();
    EXPECT_EQ(request(1), irq);
    request(4);
    EXPECT_EQ(interrupt_state(), before);
  }
}

TEST_F(Detect, TheScanStartsAtTheConfiguredPortAndEndsAt300h) {
  struct Case {
    uint16_t first;           // given to fn 2, or 0 for the default
    uint16_t card;            // 0: no card
    std::vector<uint16_t> resets;
    uint16_t result, port_after;
  };
  std::vector<uint16_t> from_240;
  for (uint16_t p = 0x240; p < 0x300; p += 0x10) from_240.push_back(p);
  const Case cases[] = {
      {0x240, 0, from_240, 0xFFFF, 0x300},
      {0x300, 0, {0x300}, 0xFFFF, 0x310},
      {0x240, 0x240, {0x240}, 7, 0x240},
      {0, 0x280, {0x210, 0x220, 0x230, 0x240, 0x250, 0x260, 0x270, 0x280}, 7, 0x280},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    accesses.clear();
    start(c.card ? card(pc::SoundBlaster::pro, c.card) : pc::PcConfig());
    if (c.first) request(2, c.first);
    EXPECT_EQ(request(1), c.result);
    EXPECT_EQ(resets(), c.resets);
    EXPECT_EQ(request(55), c.port_after);
  }
}

TEST_F(Detect, AfterAFailedScanTheNextDetectionTriesOnly300h) {
  start(pc::PcConfig());
  EXPECT_EQ(request(1), 0xFFFF);
  EXPECT_EQ(request(55), 0x300);
  accesses.clear();
  EXPECT_EQ(request(1), 0xFFFF);
  EXPECT_EQ(resets(), (std::vector<uint16_t>{0x300}));
  EXPECT_EQ(dsp().irq, 0);
}

TEST_F(Detect, AnswerOtherThanAAhIsNoDsp) {
  start(card(pc::SoundBlaster::pro, 0x230));
  // A device at 220h that answers 55h to its reset.
  h->pc().io().claim(0x226, 0x22E, [](uint16_t port) -> uint8_t { return port == 0x22E ? 0x80 : port == 0x22A ? 0x55 : 0xFF; },
                     [](uint16_t, uint8_t) {});
  EXPECT_EQ(request(1), 7);
  EXPECT_EQ(resets(), (std::vector<uint16_t>{0x210, 0x220, 0x230}));
  EXPECT_EQ(request(55), 0x230);
}

TEST_F(Detect, EachResetHoldsTheLineForOneToTwoTicksAndAFoundDspWaitsFourToFive) {
  start(card(pc::SoundBlaster::pro));
  request(1);
  const pc::Ticks tick = pc::ticks_from_seconds(65536.0 / 1193182.0);
  std::vector<pc::Ticks> high, low;
  for (const auto& a : accesses)
    if (a.write && (a.port == 0x216 || a.port == 0x226)) (a.value ? high : low).push_back(a.when);
  ASSERT_EQ(high.size(), 2u);
  ASSERT_EQ(low.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_GT(low[i] - high[i], tick);
    EXPECT_LE(low[i] - high[i], 2 * tick + pc::ticks_from_us(100));
  }
  // From the answer's read to the first command of the probe.
  pc::Ticks answer = 0, probe = 0;
  for (const auto& a : accesses) {
    if (!a.write && a.port == 0x22A && !answer) answer = a.when;
    if (a.write && a.port == 0x22C && answer && !probe) probe = a.when;
  }
  EXPECT_GT(probe - answer, 4 * tick);
  EXPECT_LE(probe - answer, 5 * tick + pc::ticks_from_ms(1));
}

// The BIOS count's low word at FFFEh: a one-tick wait's target is FFFFh,
// which no later low word exceeds; the wait still ends a tick or two later.
TEST_F(Detect, ATickWaitAcrossTheCountsLowWordEnds) {
  start(pc::PcConfig());
  h->pc().memory().write16(0x46C, 0xFFFE);
  const pc::Ticks t0 = h->pc().now();
  // A wait that never ends is stopped here rather than holding the suite.
  h->pc().clock().schedule_in(pc::ticks_from_seconds(2), [] { throw std::runtime_error("the wait never ended"); });
  request(2, 0x2F0);
  EXPECT_EQ(request(1), 0xFFFF);
  EXPECT_LT(h->pc().now() - t0, pc::ticks_from_ms(200));
}

TEST_F(Detect, TheRingIsPlacedClearOfA64KPageAndSilent) {
  start(card(pc::SoundBlaster::pro));
  request(1);
  const DmaRing& ring = h->data().digital.ring;
  const uint32_t linear = uint32_t(ring.dma_page) << 16 | ring.dma_offset;
  EXPECT_EQ(linear, far_linear(ring.ring));
  EXPECT_LT((linear & 0xFFFF) + 0xFFF, 0x10000u) << "the ring does not straddle a page";
  const uint32_t area = far_linear(far_addr(h->data().digital.dma_area));
  EXPECT_TRUE(linear == area || linear == area + 0x1000);
  for (uint32_t i = 0; i < 4096; ++i) ASSERT_EQ(h->pc().memory().read8(linear + i), 0x80);
}

// What the mixer requests answer and write, with and without a Pro mixer.
TEST_F(Detect, TheMixerRequestsWriteTheirRegisterOrAnswerFFFFh) {
  start(card(pc::SoundBlaster::pro));
  EXPECT_EQ(request(33, 0xFF), 0xFFFF) << "no mixer before the detection";
  request(1);
  auto writes_of = [&](uint8_t fn, uint16_t bx) {
    accesses.clear();
    const uint16_t ax = request(fn, bx);
    std::vector<uint8_t> w;
    for (const auto& a : accesses)
      if (a.write && (a.port == 0x224 || a.port == 0x225)) w.push_back(a.value);
    return std::make_pair(ax, w);
  };
  struct Case {
    uint8_t fn;
    uint16_t bx;
    std::vector<uint8_t> writes;
    uint16_t ax;  // 0xABCD: no result (AX as the request carried it)
  };
  const Case cases[] = {
      {32, 0x83, {0x22, 0x83}, 0},
      {32, 16 * 16 + 3, {0x22, 0x03}, 0},  // a left level of 16 is lost
      {33, 0xFF, {0x04, 0xFF}, 0},
      {34, 0x5A, {0x26, 0x5A}, 0},
      {74, 0x07, {0x0A, 0x07}, 0xABCD},
      {75, 0x0C, {0x0C, 0x0C}, 0xABCD},
      {76, 0x05, {0x2E, 0x55}, 0xABCD},
      {76, 0x35, {0x2E, 0x75}, 0xABCD},
  };
  for (const Case& c : cases) {
    const auto [ax, w] = writes_of(c.fn, c.bx);
    EXPECT_EQ(w, c.writes) << "fn " << int(c.fn);
    if (c.ax != 0xABCD) EXPECT_EQ(ax, c.ax) << "fn " << int(c.fn);
  }
}

TEST_F(Detect, ACardWithoutAMixerStillGetsTheMixerWritesAndAnswersFFFFh) {
  start(card(pc::SoundBlaster::sb));
  EXPECT_EQ(request(1), 7);
  std::vector<uint8_t> mixer;
  for (const auto& a : accesses)
    if (a.write && (a.port == 0x224 || a.port == 0x225)) mixer.push_back(a.value);
  // The test (00h, 22h=55h, 22h read back), then the reset and levels.
  EXPECT_EQ(mixer, (std::vector<uint8_t>{0x00, 0x00, 0x22, 0x55, 0x22, 0x00, 0x00, 0x04, 0xFF, 0x22, 0xFF}));
  EXPECT_EQ(dsp().mixer_present, 0);
  EXPECT_EQ(request(32, 0xFF), 0xFFFF);
}

TEST_F(Detect, ASecondDetectionGivesTheLineBackFirst) {
  start(card(pc::SoundBlaster::pro, 0x220, 5));
  const std::vector<uint8_t> before = interrupt_state();
  EXPECT_EQ(request(1), 5);
  EXPECT_EQ(request(1), 5);
  request(4);
  EXPECT_EQ(interrupt_state(), before) << "the saved vector is the one from before the first detection";
}

}  // namespace
