// The driver installed on a fresh PC for tests of the sequencer: images
// placed in DOS memory, the sequence started and stepped through requests
// (function 47 steps one tick while the timer interrupt is masked at the
// PIC, so that a test counts ticks exactly), and what sounds read back from
// the FM voices and the chip's register writes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "driver/core/driver_data.h"
#include "tests/support/driver_harness.h"
#include "tests/support/fm_driver.h"
#include "tests/support/sequence_images.h"

namespace test_support {

class SequencerTest : public ::testing::Test {
 protected:
  // With `live_timer`, the timer interrupt stays unmasked and steps the
  // sequence itself; the tick probe counts its interrupts. `config` is the
  // machine (with sound, for tests that listen).
  explicit SequencerTest(bool live_timer = false, const pc::PcConfig& config = pc::PcConfig())
      : h(config), live_timer_(live_timer) {}
  void SetUp() override;
  void TearDown() override;

  void run(const std::function<void()>& body) { h.run(body); }
  // One request from the main line: AH = fn, AL, BX, DX:DI.
  Regs request(uint8_t fn, uint8_t al = 0, uint16_t bx = 0, FarAddr address = FarAddr{0, 0});

  // Copies `image` to the start of a DOS block of just enough paragraphs;
  // the rest of the last paragraph holds `fill`.
  FarAddr place(const std::string& image, uint8_t fill = 0);
  // The same, and right after that block another one of `poison_paragraphs`
  // full of note-ons on channel 16 (kPoisonChannel), which sound only if
  // something reads past the image. kPoisonWindow poisons the rest of the
  // 64 KiB an image can be walked in.
  static constexpr uint16_t kPoisonWindow = 0;
  FarAddr place_before_poison(const std::string& image, uint16_t poison_paragraphs = 256);
  // A voice holds a note of the poison block.
  bool poison_sounds();
  // Steps `n` ticks, checking after each that nothing from past the image
  // sounds; the ticks taken (fewer once the sequence ends, with `until_end`).
  int tick_clean(int n, const std::string& what, bool until_end = false);
  static constexpr int kPoisonChannel = 15;

  void play_midi(FarAddr image) { request(12, 0, 0, image); }
  uint16_t play_cmf(FarAddr image, uint16_t word = 0) { return request(30, 0, word, image).ax; }
  void set_loop(uint8_t flag) { request(29, 0, flag); }
  void stop() { request(13); }
  void resume() { request(31); }
  bool playing() { return request(14).ax != 0; }
  uint16_t beats() { return request(45).ax; }
  uint16_t divisor() { return request(48).ax; }
  // `n` sequencer ticks through function 47.
  void tick(int n = 1);

  // What the FM voices sound: (channel, MIDI note) for every voice that holds
  // a note, in voice order.
  std::vector<std::pair<int, int>> sounding();
  // The chip's register writes since the last call.
  OplWrites take_writes();
  // The divisor timer channel 0 counts with.
  uint32_t pit_divisor();

  DriverData& data() { return h.data(); }
  Sequencer& seq() { return h.data().seq; }

  DriverHarness h;

 private:
  bool live_timer_;
  OplWrites writes_;
};

}  // namespace test_support
