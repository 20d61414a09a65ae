#include "tests/support/sequencer_fixture.h"

#include <cstring>

#include "driver/binding/driver_api.h"
#include "tests/support/far_memory.h"

namespace test_support {

namespace {
constexpr uint16_t kPicMaskPort = 0x21;
constexpr uint8_t kIrq0 = 0x01;
}  // namespace

void SequencerTest::SetUp() {
  pc::Pc& pc = h.pc();
  pc.opl().set_write_log([this](uint8_t index, uint8_t value) { writes_.push_back({index, value}); });
  const bool live = live_timer_;
  h.run([live] {
    drv_install();
    if (live)
      TimerProbes::place_tick_probe();
    else
      port_out(kPicMaskPort, uint8_t(port_in(kPicMaskPort) | kIrq0));
  });
  writes_.clear();
}

void SequencerTest::TearDown() {
  const bool live = live_timer_;
  h.run([live] {
    if (live)
      TimerProbes::remove_tick_probe();
    else
      port_out(kPicMaskPort, uint8_t(port_in(kPicMaskPort) & ~kIrq0));
    drv_remove();
  });
  h.pc().opl().set_write_log(nullptr);
}

Regs SequencerTest::request(uint8_t fn, uint8_t al, uint16_t bx, FarAddr address) {
  Regs out{};
  h.run([&] { out = DriverHarness::request(fn, al, bx, address.seg, address.off); });
  return out;
}

FarAddr SequencerTest::place(const std::string& image, uint8_t fill) {
  FarAddr where{0, 0};
  h.run([&] {
    const uint16_t paragraphs = uint16_t((image.size() + 15) / 16);
    where = h.dos_block(paragraphs);
    std::string padded(size_t(paragraphs) * 16, char(fill));
    padded.replace(0, image.size(), image);
    poke(where, padded);
  });
  return where;
}

FarAddr SequencerTest::place_before_poison(const std::string& image, uint16_t poison_paragraphs) {
  FarAddr where{0, 0};
  h.run([&] {
    const uint16_t paragraphs = uint16_t((image.size() + 15) / 16);
    if (poison_paragraphs == kPoisonWindow)
      poison_paragraphs = uint16_t(paragraphs + 2 < 0x1000 ? 0x1000 - 1 - paragraphs : 1);
    where = h.dos_block(paragraphs);
    const FarAddr poison = h.dos_block(poison_paragraphs);
    // The paragraph between the blocks is DOS's: poison cannot go there, but
    // a reader that went on would reach the block after it.
    ASSERT_EQ(poison.seg, where.seg + paragraphs + 1) << "the blocks are not adjacent";
    std::string padded(size_t(paragraphs) * 16, '\0');
    padded.replace(0, image.size(), image);
    poke(where, padded);
    std::string notes(size_t(poison_paragraphs) * 16, '\0');
    for (size_t i = 0; i < notes.size(); i += 4) {
      notes[i + 1] = char(0x90 | kPoisonChannel);
      notes[i + 2] = char(40 + (i / 4) % 40);
      notes[i + 3] = char(0x7F);
    }
    poke(poison, notes);
  });
  return where;
}

bool SequencerTest::poison_sounds() {
  for (const auto& [channel, note] : sounding())
    if (channel == kPoisonChannel) return true;
  return false;
}

int SequencerTest::tick_clean(int n, const std::string& what, bool until_end) {
  for (int i = 0; i < n; ++i) {
    tick();
    EXPECT_FALSE(poison_sounds()) << what << ", tick " << i + 1;
    if (poison_sounds()) return i + 1;
    if (until_end && !playing()) return i + 1;
  }
  return n;
}

void SequencerTest::tick(int n) {
  h.run([n] {
    for (int i = 0; i < n; ++i) DriverHarness::request(47);
  });
}

std::vector<std::pair<int, int>> SequencerTest::sounding() {
  std::vector<std::pair<int, int>> out;
  for (const FmVoice& v : data().fm.voices)
    if (v.note != 0) out.emplace_back(v.channel, v.note + 12);
  return out;
}

OplWrites SequencerTest::take_writes() {
  OplWrites w;
  w.swap(writes_);
  return w;
}

uint32_t SequencerTest::pit_divisor() { return h.pc().pit().divisor(0); }

}  // namespace test_support
