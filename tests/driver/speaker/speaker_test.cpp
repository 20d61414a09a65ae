// Sampled sound on the PC speaker through functions 21, 27, 28, 64 and 67:
// the pulse widths written to timer channel 2 one sample interrupt after
// another, the step and the channel-0 divisor of each rate, the vector-table
// entry of the timer interrupt and the timer's programming at every start and
// stop, the VOC blocks and WAV chunks walked to the sound, converted WAV
// frames and refused files, the image's bounds, the user countdown during
// playback, and the timer release.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/core/core.h"
#include "driver/speaker/speaker.h"
#include "tests/support/digital_fixture.h"
#include "tests/support/far_memory.h"
#include "tests/support/sound_analysis.h"

namespace {

using namespace test_support;

using Bytes = std::vector<uint8_t>;

constexpr double kPitHz = 1193181.8;
constexpr uint16_t kTickDivisor = 2386;

std::string le(uint32_t v, int bytes) {
  std::string s;
  for (int i = 0; i < bytes; ++i) s += char((v >> (8 * i)) & 0xFF);
  return s;
}

// The timer's clock: the oscillator's 14318180 Hz over 12.
constexpr uint64_t kOscillatorHz = 14318180;

// Frames a sample interrupt for a source of rate_hz / rate_per Hz when
// channel 0 counts `divisor` timer clocks an interrupt: 16 bits of whole
// frames, 32 of fraction.
uint64_t step_for(uint64_t rate_hz, uint64_t rate_per, uint16_t divisor) {
  const uint64_t num = rate_hz * divisor * 12, den = rate_per * kOscillatorHz;
  return (num / den) << 32 | ((num % den) << 32) / den;
}
uint64_t voc_step(uint8_t tc, uint16_t divisor = 63) { return step_for(1000000, 256 - tc, divisor); }
uint64_t wav_step(uint32_t rate, uint16_t divisor = 63) { return step_for(rate, 1, divisor); }
uint64_t step_now(DriverHarness& h) {
  return uint64_t(h.data().speaker.play.step_whole) << 32 | h.data().speaker.play.step_fraction;
}

// The widths the handler writes for `frames` (unsigned 8-bit, one a frame)
// at `step`: the frame reached after each step, the last one again for the
// step that passes the end.
Bytes widths_for(const std::string& frames, uint64_t step) {
  Bytes out;
  const uint64_t end = uint64_t(frames.size()) << 32;
  for (uint64_t position = 0; position < end;) {
    position += step;
    const size_t frame = std::min<size_t>(size_t(position >> 32), frames.size() - 1);
    out.push_back(drv::spk_width_table[uint8_t(frames[frame])]);
  }
  return out;
}

class Speaker : public DigitalTest {
 protected:
  void SetUp() override {
    DigitalTest::SetUp();
    h.pc().io().watch([this](const pc::PortAccess& a) {
      if (a.write) log_.push_back(a);
    });
    run([&] {
      isr_ = routine_address(&drv::spk_sample_isr);
      tick_ = routine_address(&drv::timer_tick);
    });
  }

  uint16_t speak_voc(FarAddr image) { return request(27, 0, 0, image).ax; }
  uint16_t speak_wav(FarAddr image) { return request(64, 0, 0, image).ax; }
  bool speaking() { return request(28).ax != 0; }
  void set_rate(uint16_t rate) { request(67, 0, rate); }
  void stop_speaker() { request(21); }

  // Entry 08h of the vector table, read as its four bytes.
  FarAddr vector08() {
    const std::string b = peek(FarAddr{0x0020, 0}, 4);
    return FarAddr{uint16_t(uint8_t(b[0]) | uint8_t(b[1]) << 8), uint16_t(uint8_t(b[2]) | uint8_t(b[3]) << 8)};
  }
  static bool same(FarAddr a, FarAddr b) { return a.off == b.off && a.seg == b.seg; }

  // Lets the playback run out (false if it is still going after `seconds_most`).
  bool play_out(double seconds_most = 5.0) {
    return wait_until([&] { return h.data().speaker.play.playing == 0; }, seconds_most, 1.0);
  }

  // The writes to the timer (40h-43h) and port 61h since the last call, as
  // (port, value) in order; of port 61h only the speaker bits.
  std::vector<std::pair<uint16_t, uint8_t>> take_writes() {
    std::vector<std::pair<uint16_t, uint8_t>> out;
    for (const pc::PortAccess& a : log_) {
      if (a.port == 0x61) out.push_back({a.port, uint8_t(a.value & 3)});
      else if (a.port >= 0x40 && a.port <= 0x43) out.push_back({a.port, a.value});
    }
    last_log_ = log_;
    log_.clear();
    return out;
  }
  // Of the writes just taken, from a start (its control word for channel 2)
  // on: the widths of the sample interrupts (each a pair of writes to 42h,
  // the width then 0) up to the stop sequence, and the instants of the
  // sample interrupts' ends of interrupt, the stopping one included.
  Bytes widths() const {
    Bytes out;
    for (size_t i = started(); i + 1 < last_log_.size(); ++i) {
      const pc::PortAccess& a = last_log_[i];
      if (a.port == 0x61 && (a.value & 3) == 0) break;
      if (a.port == 0x42) {
        EXPECT_EQ(last_log_[i + 1].port, 0x42);
        EXPECT_EQ(last_log_[i + 1].value, 0) << "the count's high byte";
        out.push_back(a.value);
        ++i;
      }
    }
    return out;
  }
  std::vector<pc::Ticks> ends_of_interrupt() const {
    std::vector<pc::Ticks> out;
    for (size_t i = started(); i < last_log_.size(); ++i)
      if (last_log_[i].port == 0x20 && last_log_[i].value == 0x20) out.push_back(last_log_[i].when);
    return out;
  }
  size_t started() const {
    for (size_t i = 0; i < last_log_.size(); ++i)
      if (last_log_[i].port == 0x43 && last_log_[i].value == 0xB0) return i;
    return 0;
  }
  size_t writes_to_42h() const {
    return size_t(std::count_if(log_.begin(), log_.end(), [](const pc::PortAccess& a) { return a.port == 0x42; }));
  }

  std::vector<pc::PortAccess> log_, last_log_;
  FarAddr isr_{}, tick_{};
};

std::string voc_of(const std::string& blocks) { return voc_header() + blocks + voc_terminator(); }

TEST_F(Speaker, TheWidthTableGivesEachRangeOfSamplesItsWidth) {
  const struct {
    int from, to, width;
  } ranges[] = {
      {0, 10, 0},       {11, 27, 1},      {28, 41, 2},      {42, 53, 3},      {54, 64, 4},      {65, 73, 5},
      {74, 81, 6},      {82, 87, 7},      {88, 93, 8},      {94, 98, 9},      {99, 102, 10},    {103, 106, 11},
      {107, 109, 12},   {110, 112, 13},   {113, 114, 14},   {115, 116, 15},   {117, 118, 16},   {119, 119, 17},
      {120, 121, 18},   {122, 122, 19},   {123, 123, 20},   {124, 124, 21},   {125, 125, 23},   {126, 126, 25},
      {127, 127, 27},   {128, 128, 32},   {129, 129, 37},   {130, 130, 39},   {131, 131, 41},   {132, 132, 43},
      {133, 133, 44},   {134, 134, 45},   {135, 136, 46},   {137, 137, 47},   {138, 139, 48},   {140, 141, 49},
      {142, 143, 50},   {144, 146, 51},   {147, 149, 52},   {150, 153, 53},   {154, 157, 54},   {158, 162, 55},
      {163, 168, 56},   {169, 174, 57},   {175, 182, 58},   {183, 191, 59},   {192, 202, 60},   {203, 214, 61},
      {215, 228, 62},   {229, 255, 63},
  };
  int next = 0;
  for (const auto& r : ranges) {
    ASSERT_EQ(r.from, next) << "the ranges cover every sample value once";
    for (int s = r.from; s <= r.to; ++s) EXPECT_EQ(drv::spk_width_table[s], r.width) << "sample " << s;
    next = r.to + 1;
  }
  EXPECT_EQ(next, 256);
}

TEST_F(Speaker, EachStartGetsTheStepAndDivisorOfItsRates) {
  WavSpec w8000, w22050, w44100;
  w8000.rate = 8000;
  w22050.rate = 22050;
  w44100.rate = 44100;
  const std::string data = distinct_samples(3000);
  const struct {
    const char* name;
    std::string image;
    bool wav;
    int rate;  // given to fn 67 first; -1: none
    uint64_t step;  // the source's frames to one interrupt of channel 0 at its divisor
    uint16_t divisor;
  } cases[] = {
      {"TC 166 at the default rate", voc_of(voc_sound(166, data)), false, -1, voc_step(166), 63},
      {"an 8000 Hz WAV", wav_file(data, w8000), true, -1, wav_step(8000), 63},
      {"a 22050 Hz WAV", wav_file(data, w22050), true, -1, wav_step(22050), 63},
      {"a 44100 Hz WAV", wav_file(data, w44100), true, -1, wav_step(44100), 63},
      {"the default rate given", voc_of(voc_sound(166, data)), false, 18643, voc_step(166), 63},
      {"4654 Hz, the slowest", voc_of(voc_sound(166, data)), false, 4654, voc_step(166, 255), 255},
      {"11025 Hz", voc_of(voc_sound(166, data)), false, 11025, voc_step(166, 108), 108},
      {"65535 Hz", voc_of(voc_sound(166, data)), false, 65535, voc_step(166, 18), 18},
      // Below 4654 Hz the divisor would not fit in 8 bits: 4654 Hz plays.
      {"4653 Hz plays at 4654", voc_of(voc_sound(166, data)), false, 4653, voc_step(166, 255), 255},
      {"0 Hz plays at 4654", voc_of(voc_sound(166, data)), false, 0, voc_step(166, 255), 255},
      // A time constant above 240 plays at its own rate, 1000000 / 6 Hz.
      {"TC 250", voc_of(voc_sound(250, data)), false, -1, voc_step(250), 63},
  };
  // The step is the source's rate over the rate channel 0 really interrupts
  // at: for TC 166 and the divisor 63, 11111.1 / 18939.4 frames.
  EXPECT_NEAR(double(voc_step(166)) / 4294967296.0, (1e6 / 90) / (kOscillatorHz / 12.0 / 63), 1e-9);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.rate >= 0) set_rate(uint16_t(c.rate));
    const FarAddr image = place(c.image);
    take_writes();
    ASSERT_EQ(c.wav ? speak_wav(image) : speak_voc(image), c.wav ? 1 : 0);
    EXPECT_TRUE(speaking());
    EXPECT_EQ(step_now(h), c.step);
    EXPECT_EQ(h.pc().pit().divisor(0), c.divisor);
    EXPECT_EQ(h.pc().pit().mode(0), 2);
    EXPECT_EQ(h.pc().pit().mode(2), 0);
    EXPECT_EQ(h.core().tick_divisor, kTickDivisor) << "the driver's own tick is kept";
    EXPECT_EQ(h.pc().in(0x61) & 3, 3) << "channel 2 gated and on the speaker";
    EXPECT_TRUE(same(vector08(), isr_));
    EXPECT_TRUE(same(h.data().speaker.play.saved_vector, tick_));
    const auto writes = take_writes();
    const std::vector<std::pair<uint16_t, uint8_t>> programming = {
        {0x43, 0xB0}, {0x61, 3}, {0x43, 0x34}, {0x40, uint8_t(c.divisor)}, {0x40, 0}};
    EXPECT_EQ(std::vector(writes.begin(), writes.begin() + long(std::min(writes.size(), programming.size()))),
              programming);
    stop_speaker();
    EXPECT_FALSE(speaking());
    EXPECT_EQ(h.pc().pit().divisor(0), kTickDivisor);
    EXPECT_TRUE(same(vector08(), tick_));
    set_rate(18643);
  }
}

TEST_F(Speaker, EverySampleIsPlayedAfterItsStepOneInterruptOf63ClocksApartUntilTheEnd) {
  const std::string data = distinct_samples(2000);
  for (uint8_t tc : {166, 0xD3, 0x9C}) {
    SCOPED_TRACE(int(tc));
    const FarAddr image = place(voc_of(voc_sound(tc, data)));
    take_writes();
    ASSERT_EQ(speak_voc(image), 0);
    ASSERT_TRUE(play_out());
    take_writes();
    const Bytes want = widths_for(data, voc_step(tc));
    EXPECT_EQ(widths(), want);
    // The step that passes the end plays the last sample again, not the
    // terminator behind it (whose width would be 0).
    EXPECT_EQ(widths().back(), drv::spk_width_table[uint8_t(data.back())]);
    const auto eoi = ends_of_interrupt();
    ASSERT_EQ(eoi.size(), want.size() + 1) << "one more interrupt stops playback";
    for (size_t i = 1; i + 1 < eoi.size(); ++i) ASSERT_EQ(eoi[i] - eoi[i - 1], 63 * pc::kPitDivider) << "interrupt " << i;
    EXPECT_TRUE(same(vector08(), tick_));
    EXPECT_EQ(h.pc().in(0x61) & 3, 0);
    EXPECT_FALSE(speaking());
  }
  // The first sample is the one after the first step: at a step below one
  // with no carry, the byte at the start itself. Steps of 0.587: frames 0,
  // 1, 1, 2, 2, and the last again for the step to 3.52.
  const FarAddr three = place(voc_of(voc_sound(166, "\x20\x40\x60")));
  take_writes();
  ASSERT_EQ(speak_voc(three), 0);
  ASSERT_TRUE(play_out());
  take_writes();
  EXPECT_EQ(widths(), (Bytes{drv::spk_width_table[0x20], drv::spk_width_table[0x40], drv::spk_width_table[0x40],
                             drv::spk_width_table[0x60], drv::spk_width_table[0x60], drv::spk_width_table[0x60]}));
}

TEST_F(Speaker, TheStopPutsTheTickTheSpeakerBitsTheToneAndTheVectorBack) {
  ASSERT_EQ(speak_voc(place(voc_of(voc_sound(166, distinct_samples(200))))), 0);
  h.data().music_out.speaker_divisor = 0x1234;  // the melody's last tone
  take_writes();
  ASSERT_TRUE(play_out());
  auto writes = take_writes();
  const std::vector<std::pair<uint16_t, uint8_t>> stop = {{0x43, 0x34}, {0x43, 0x34}, {0x40, 0x52}, {0x40, 0x09},
                                                           {0x61, 0},    {0x42, 0x34}, {0x42, 0x12}};
  ASSERT_GE(writes.size(), stop.size());
  EXPECT_EQ(std::vector(writes.end() - long(stop.size()), writes.end()), stop);
  EXPECT_EQ(h.pc().in(0x61) & 3, 0);
  EXPECT_TRUE(same(vector08(), tick_));
  EXPECT_EQ(h.pc().pit().divisor(0), kTickDivisor);
  EXPECT_EQ(h.pc().pit().divisor(2), 0x1234u);
  // The driver's tick runs again: its work counts the countdown down.
  const int32_t before = h.core().countdown;
  wait(0.1);
  EXPECT_LT(h.core().countdown, before - 40 * kTickDivisor);
}

TEST_F(Speaker, StopWhileIdleLeavesTheVectorTableAloneBeforeAnyPlaybackThenPutsTheSavedOneBack) {
  run([] { TimerProbes::place_tick_probe(); });
  const FarAddr probe = vector08();
  ASSERT_FALSE(same(probe, tick_));
  take_writes();
  stop_speaker();
  EXPECT_TRUE(same(vector08(), probe)) << "no playback has saved a vector";
  const std::vector<std::pair<uint16_t, uint8_t>> idle_stop = {{0x43, 0x34}, {0x43, 0x34}, {0x40, 0x52}, {0x40, 0x09},
                                                                {0x61, 0},    {0x42, 0},    {0x42, 0}};
  EXPECT_EQ(take_writes(), idle_stop);
  EXPECT_EQ(h.pc().in(0x61) & 3, 0);
  run([] { TimerProbes::remove_tick_probe(); });

  ASSERT_EQ(speak_voc(place(voc_of(voc_sound(166, distinct_samples(100))))), 0);
  ASSERT_TRUE(play_out());
  run([] { TimerProbes::place_tick_probe(); });
  stop_speaker();
  EXPECT_TRUE(same(vector08(), tick_)) << "the vector the last playback saved";
}

// 8-bit samples of a sine of `hz` at `rate` Hz, `count` of them.
std::string sine_samples(double hz, double rate, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += char(std::lround(128 + 100 * std::sin(2 * M_PI * hz * double(i) / rate)));
  return out;
}

TEST_F(Speaker, ASoundPlaysAtItsOwnPitchAndForItsOwnLengthWhateverTheTimerRate) {
  const std::string demo = host_file_bytes(std::filesystem::path(KORVUN_SOURCE_DIR) / "examples" / "DEMO.VOC");
  ASSERT_GT(demo.size(), 32u);
  const size_t demo_frames = (uint8_t(demo[27]) | uint8_t(demo[28]) << 8 | uint8_t(demo[29]) << 16) - 2;
  WavSpec w22050;
  w22050.rate = 22050;
  const struct {
    const char* name;
    std::string image;
    bool wav;
    double rate;    // of the source
    size_t frames;  // played
    double hz;      // of its tone; 0: none
    uint16_t output;
  } cases[] = {
      {"440 Hz at TC 166", voc_of(voc_sound(166, sine_samples(440, dsp_rate(166), 11111))), false, dsp_rate(166), 11111,
       440, 18643},
      {"440 Hz at 8000 Hz", voc_of(voc_sound(0x83, sine_samples(440, 8000, 8000))), false, 8000, 8000, 440, 18643},
      {"440 Hz at TC 166, output 11025 Hz", voc_of(voc_sound(166, sine_samples(440, dsp_rate(166), 11111))), false,
       dsp_rate(166), 11111, 440, 11025},
      {"440 Hz in a 22050 Hz WAV", wav_file(sine_samples(440, 22050, 22050), w22050), true, 22050, 22050, 440, 18643},
      {"the example's first block", demo, false, dsp_rate(uint8_t(demo[30])), demo_frames, 0, 18643},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_rate(c.output);
    const FarAddr image = place(c.image);
    take_writes();
    ASSERT_EQ(c.wav ? speak_wav(image) : speak_voc(image), c.wav ? 1 : 0);
    ASSERT_TRUE(play_out());
    take_writes();
    // From the first sample's pulse to the stop (the speaker bits cleared):
    // the sound's own length, to within one of its periods.
    pc::Ticks start = 0, stop = 0;
    for (const pc::PortAccess& a : last_log_) {
      if (!start && a.port == 0x42) start = a.when;
      if (start && a.port == 0x61 && (a.value & 3) == 0) stop = a.when;
    }
    ASSERT_TRUE(start && stop);
    const double length = pc::seconds_from_ticks(stop - start);
    EXPECT_NEAR(length, double(c.frames) / c.rate, 1 / c.rate);
    if (c.hz == 0) continue;
    // The pulse widths, one a sample interrupt, follow the tone.
    const Bytes w = widths();
    std::vector<float> levels(w.begin(), w.end());
    const double interrupts = kPitHz / uint8_t(drv::SPEAKER_DIVISOR_CLOCK / c.output);
    const double hz = strongest_frequency(levels, interrupts, 400, 480);
    EXPECT_NEAR(1200 * std::log2(hz / c.hz), 0, 2) << hz << " Hz";
  }
  set_rate(18643);
}

TEST_F(Speaker, ASecondStartWhilePlayingStopsTheFirstAndSavesTheTickNotTheSampleHandler) {
  const std::string one = distinct_samples(5000, 1), two = distinct_samples(300, 2);
  ASSERT_EQ(speak_voc(place(voc_of(voc_sound(166, one)))), 0);
  const FarAddr second = place(voc_of(voc_sound(0xD3, two)));
  wait(0.05);
  ASSERT_TRUE(speaking());
  take_writes();
  ASSERT_EQ(speak_voc(second), 0);
  EXPECT_TRUE(same(h.data().speaker.play.saved_vector, tick_));
  EXPECT_TRUE(same(vector08(), isr_));
  ASSERT_TRUE(play_out());
  const auto writes = take_writes();
  const std::vector<std::pair<uint16_t, uint8_t>> restart = {{0x61, 0}, {0x42, 0}, {0x42, 0}, {0x43, 0xB0}, {0x61, 3}};
  EXPECT_NE(std::search(writes.begin(), writes.end(), restart.begin(), restart.end()), writes.end())
      << "the first playback's stop sequence, then the start";
  EXPECT_EQ(widths(), widths_for(two, voc_step(0xD3)));
  EXPECT_TRUE(same(vector08(), tick_));

  // A second start that finds no sound leaves the first stopped.
  ASSERT_EQ(speak_voc(place(voc_of(voc_sound(166, one)))), 0);
  ASSERT_EQ(speak_voc(place(voc_header() + voc_terminator())), 0);
  EXPECT_FALSE(speaking());
  EXPECT_TRUE(same(vector08(), tick_));
  EXPECT_EQ(h.pc().in(0x61) & 3, 0);
}

TEST_F(Speaker, TheVocBlocksAreWalkedToTheFirstEightBitSoundBlock) {
  const std::string one = distinct_samples(400, 3), two = distinct_samples(300, 4);
  const std::string text = voc_block(5, "a text\0"), extended = voc_block(8, le(0xD200, 2) + std::string("\x01\x00", 2));
  const struct {
    const char* name;
    std::string image;
    std::string played;  // empty: nothing starts
    uint8_t tc;
  } cases[] = {
      {"a sound block", voc_of(voc_sound(166, one)), one, 166},
      {"after a text block", voc_of(text + voc_sound(0xD3, one)), one, 0xD3},
      {"an extended block's settings ignored", voc_of(extended + voc_sound(166, one)), one, 166},
      {"only the first block, not its continuation", voc_of(voc_sound(166, one) + voc_block(2, two)), one, 166},
      {"only the first block, not the next", voc_of(voc_sound(166, one) + voc_sound(166, two)), one, 166},
      {"sound only in a new-format block", voc_of(voc_new_format(11025, 8, 1, 0, one)), "", 0},
      {"past a new-format block", voc_of(voc_new_format(11025, 8, 1, 0, two) + voc_sound(166, one)), one, 166},
      // Packed data is no 8-bit sound: it would play as noise.
      {"a packed block stepped over", voc_of(voc_sound(166, two, 1) + voc_sound(0xD3, one)), one, 0xD3},
      {"a packed block alone", voc_of(voc_sound(166, two, 2)), "", 0},
      {"a block shorter than its fields", voc_of(voc_block(1, "\xA6") + voc_sound(166, one)), one, 166},
      {"the terminator first", voc_header() + voc_terminator() + voc_sound(166, one), "", 0},
      {"no terminator, the image ends", voc_header() + text, "", 0},
      {"only the header", voc_header(), "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FarAddr image = place(c.image);
    take_writes();
    ASSERT_EQ(speak_voc(image), 0);
    if (c.played.empty()) {
      EXPECT_FALSE(speaking());
      EXPECT_TRUE(same(vector08(), tick_));
      EXPECT_EQ(writes_to_42h(), 0u);
      continue;
    }
    EXPECT_TRUE(speaking());
    ASSERT_TRUE(play_out());
    take_writes();
    EXPECT_EQ(widths(), widths_for(c.played, voc_step(c.tc)));
  }
}

TEST_F(Speaker, ASoundIsReadNoFurtherThanTheMemoryBlockThatHoldsTheImage) {
  // The block says 40000 bytes; the image (and its DOS block) ends after
  // 1000, and the poison after it is never played.
  const std::string data = distinct_samples(1000);
  const std::string image = voc_header() + "\x01" + le(40002, 3) + std::string("\xA6\x00", 2) + data;
  const FarAddr placed = place(image, uint8_t(0x90));
  take_writes();
  ASSERT_EQ(speak_voc(placed), 0);
  ASSERT_TRUE(play_out());
  take_writes();
  const Bytes got = widths();
  // What the block's last paragraph holds past the data: the fill.
  const size_t held = (image.size() + 15) / 16 * 16 - (image.size() - data.size());
  const std::string in_block = data + std::string(held - data.size(), '\x90');
  EXPECT_EQ(got, widths_for(in_block, voc_step(166)));
  EXPECT_EQ(std::count(got.begin(), got.end(), drv::spk_width_table[kPoison]), 0);
}

TEST_F(Speaker, WavFramesPlayAsTheMeanOfTheirFirstTwoChannelsMostSignificantBytes) {
  const std::string bytes = distinct_samples(3000, 5);
  auto spec = [](uint16_t bits, uint16_t channels) {
    WavSpec s;
    s.bits = bits;
    s.channels = channels;
    return s;
  };
  // The 8-bit unsigned frames each layout makes of `bytes`.
  auto frames = [&](int sample_bytes, int channels) {
    std::string out;
    const size_t frame = size_t(sample_bytes * channels);
    for (size_t i = 0; i + frame <= bytes.size(); i += frame) {
      const int flip = sample_bytes > 1 ? 0x80 : 0;
      const int a = uint8_t(bytes[i + size_t(sample_bytes) - 1]) ^ flip;
      const int b = channels > 1 ? uint8_t(bytes[i + size_t(2 * sample_bytes) - 1]) ^ flip : a;
      out += char((a + b) >> 1);
    }
    return out;
  };
  WavSpec chunks;
  chunks.format_extra = std::string(2, '\0');
  chunks.before = {riff_chunk("LIST", "INFOodd"), riff_chunk("fact", "\x11\x11\x11\x11")};
  const struct {
    const char* name;
    WavSpec spec;
    std::string played;
  } cases[] = {
      {"8-bit mono", spec(8, 1), bytes},
      {"16-bit mono", spec(16, 1), frames(2, 1)},
      {"8-bit stereo", spec(8, 2), frames(1, 2)},
      {"16-bit stereo", spec(16, 2), frames(2, 2)},
      {"24-bit, three channels", spec(24, 3), frames(3, 3)},
      {"chunks before the data", chunks, bytes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FarAddr image = place(wav_file(bytes, c.spec));
    take_writes();
    ASSERT_EQ(speak_wav(image), 1);
    ASSERT_TRUE(play_out());
    take_writes();
    EXPECT_EQ(widths(), widths_for(c.played, wav_step(11025)));
  }
}

TEST_F(Speaker, AWavThatIsNotPcmOrHasNoRateIsRefusedAndNothingStarts) {
  const std::string data = distinct_samples(2000);
  WavSpec adpcm, rate0, no_channels;
  adpcm.tag = 2;
  rate0.rate = 0;
  no_channels.channels = 0;
  const std::string pcm = wav_file(data);
  const struct {
    const char* name;
    std::string image;
  } cases[] = {
      {"ADPCM", wav_file(data, adpcm)},
      {"a rate of 0", wav_file(data, rate0)},
      {"no channels", wav_file(data, no_channels)},
      {"not RIFF", "RIFX" + pcm.substr(4)},
      {"no data chunk", pcm.substr(0, 36)},
      {"cut in its header", pcm.substr(0, 20)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FarAddr image = place(c.image);
    take_writes();
    EXPECT_EQ(speak_wav(image), 0xFFFF);
    EXPECT_FALSE(speaking());
    EXPECT_TRUE(same(vector08(), tick_));
    EXPECT_EQ(writes_to_42h(), 0u);
  }
}

TEST_F(Speaker, TheCountdownRuns64ClocksASampleInterruptAndExpiresOnTime) {
  const FarAddr image = place(voc_of(voc_sound(166, distinct_samples(12000))));
  run([&] {
    DriverHarness::request(9, 0, 500);  // 596,500 clocks
    DriverHarness::request(27, 0, 0, image.seg, image.off);
  });
  const double start = now_seconds();
  const int32_t armed = h.core().countdown;
  ASSERT_EQ(armed, 596500) << "no tick work between the arming and the start";
  take_writes();
  ASSERT_TRUE(wait_until([&] { return request(11).ax == 1; }, 1.0, 0.02));
  const double expired = now_seconds() - start;
  ASSERT_TRUE(speaking()) << "still during the playback";
  // The 9321st interrupt takes the count below zero, 63 clocks apart.
  const double period = 63 / kPitHz;
  EXPECT_NEAR(expired, 9321 * period, 1.5 * period);
  take_writes();
  const size_t interrupts = ends_of_interrupt().size();
  EXPECT_EQ(uint32_t(armed - h.core().countdown), 64 * uint32_t(interrupts));
  EXPECT_EQ(h.core().countdown_expired, 1);
}

TEST_F(Speaker, NeitherTheSystemTickNorTheDriversTickWorkRunsWhileTheSpeakerPlays) {
  const FarAddr time_of_day{0x006C, 0x0040};
  ASSERT_EQ(speak_voc(place(voc_of(voc_sound(166, distinct_samples(8000))))), 0);
  const std::string before = peek(time_of_day, 4);
  const uint16_t skipped = h.core().skipped_ticks;
  wait(0.5);
  ASSERT_TRUE(speaking());
  EXPECT_EQ(peek(time_of_day, 4), before);
  EXPECT_EQ(h.core().skipped_ticks, skipped);
  ASSERT_TRUE(play_out());
  wait(0.2);
  EXPECT_NE(peek(time_of_day, 4), before) << "the time of day goes on after";
}

TEST_F(Speaker, TheTimerReleaseEndsPlaybackAndAfterItNothingStarts) {
  const std::string voc = voc_of(voc_sound(166, distinct_samples(8000)));
  ASSERT_EQ(speak_voc(place(voc)), 0);
  wait(0.05);
  EXPECT_EQ(request(46).ax, 0xFFFF);
  EXPECT_FALSE(speaking());
  EXPECT_TRUE(same(vector08(), tick_));
  EXPECT_EQ(h.pc().in(0x61) & 3, 0);
  EXPECT_EQ(h.pc().pit().divisor(0), 65536u);

  take_writes();
  EXPECT_EQ(speak_voc(place(voc)), 0);
  EXPECT_EQ(speak_wav(place(wav_file(distinct_samples(2000)))), 0xFFFF);
  stop_speaker();
  EXPECT_FALSE(speaking());
  EXPECT_TRUE(same(vector08(), tick_));
  for (const auto& w : take_writes()) EXPECT_NE(w.first, 0x43) << "channel 0 is left at the system rate";
  EXPECT_EQ(h.pc().pit().divisor(0), 65536u);
  const FarAddr time_of_day{0x006C, 0x0040};
  const std::string before = peek(time_of_day, 4);
  wait(0.2);
  EXPECT_NE(peek(time_of_day, 4), before) << "the system's tick still comes";
}

TEST_F(Speaker, RemovingTheDriverWhileTheSpeakerPlaysStopsItAndGivesTheSystemItsVectorBack) {
  const FarAddr system = h.core().saved_vector_08;
  ASSERT_EQ(speak_voc(place(voc_of(voc_sound(166, distinct_samples(8000))))), 0);
  run([] { drv_remove(); });
  EXPECT_TRUE(same(vector08(), system));
  EXPECT_EQ(h.pc().in(0x61) & 3, 0);
  EXPECT_EQ(h.data().speaker.play.playing, 0);
  run([] { drv_install(); });
}

}  // namespace
