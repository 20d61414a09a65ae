// The sample mixer through the driver's requests on the emulated Sound
// Blaster: the DSP started on the silenced ring at time constant C9h, the
// step a rate and a pitch give, the ring bytes each tick mixes (every
// channel's term summed and clipped), loops and their release, volume 0, the
// play list, XMS samples through their cache, the sound of two channels on
// the card's output, and images whose header points past their memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "driver/core/core.h"
#include "tests/support/digital_fixture.h"
#include "tests/support/far_memory.h"
#include "tests/support/sound_blaster_card.h"
#include "tests/support/listener.h"
#include "tests/support/sound_analysis.h"

namespace {

using namespace test_support;

constexpr double kOutputRate = 1e6 / 55;  // time constant C9h

std::string le(uint32_t v, int bytes) {
  std::string s;
  for (int i = 0; i < bytes; ++i) s += char(v >> (8 * i));
  return s;
}

// A sample image: a 64-byte header, then the samples from offset 40h on.
struct Image {
  std::string data;
  uint16_t rate = 18181;  // the output rate: step 1 at pitch 440
  uint16_t loop = 0;
  uint16_t loop_start = 0, loop_end = 0;
  int end = -1;  // the end offset the header gives; -1: just after the data
  uint16_t end_offset() const { return uint16_t(end < 0 ? 64 + data.size() : end); }
};

std::string wav_image(const Image& i) {
  std::string h(64, '\0');
  h.replace(0x12, 2, le(i.loop, 2));
  h.replace(0x18, 2, le(i.rate, 2));
  h.replace(0x28, 2, le(i.end_offset(), 2));
  h.replace(0x2C, 2, le(i.loop_start, 2));
  h.replace(0x2E, 2, le(i.loop_end, 2));
  return h + i.data;
}

std::string voc_image(const Image& i, uint8_t tc) {
  std::string h(64, '\0');
  h.replace(0x1B, 2, le(uint16_t(i.end_offset() + 0x80), 2));
  h[0x1E] = char(tc);
  h.replace(0x20, 2, le(i.loop, 2));
  h.replace(0x22, 2, le(i.loop_start, 2));
  h.replace(0x24, 2, le(i.loop_end, 2));
  return h + i.data;
}

// One channel's contribution to a ring byte.
int term(uint8_t s, int volume) {
  const int t = ((s >> 1) - 64) * volume * 4;
  return int(std::floor(t / 256.0));
}
uint8_t clip(int level) { return uint8_t(std::clamp(level, 0, 255)); }
// One channel alone.
std::string alone(const std::string& samples, int volume = 63) {
  std::string out;
  for (char s : samples) out += char(clip(128 + term(uint8_t(s), volume)));
  return out;
}

// Samples whose term at full volume is never 0, so that every one of them
// shows in the ring.
std::string audible_samples(size_t n, uint32_t seed) {
  std::string out;
  for (char c : distinct_samples(n * 2, seed)) {
    const uint8_t s = uint8_t(c);
    if (s >= 0x7E && s <= 0x83) continue;
    out += c;
    if (out.size() == n) break;
  }
  return out;
}

class SampleMixer : public DigitalTest {
 protected:
  explicit SampleMixer(bool sound = false) : DigitalTest(true, sound) {}

  MixerChannel& channel(int c) { return h.data().mixer.channels[c]; }
  uint16_t start() { return request(50).ax; }
  void close() { request(52); }
  void setup(int c, FarAddr image, bool voc = false) { request(voc ? 65 : 51, uint8_t(c), 0, image); }
  void pitch(int c, uint16_t p, bool restart = true) {
    Regs out{};
    h.run([&] { out = DriverHarness::request(53, restart ? 0 : 1, uint16_t(c << 8), p, 0); });
  }
  void play(int c, FarAddr image, uint16_t p = 440, bool voc = false) {
    setup(c, image, voc);
    pitch(c, p);
  }
  void volume(int c, uint8_t v) { request(49, v, uint16_t(c)); }
  uint16_t status(int c) { return request(54, uint8_t(c)).ax; }
  void release(int c) { request(68, 0, uint16_t(c)); }
  void kill(int c) { request(71, 0, uint16_t(c)); }
  void play_list(FarAddr list) {
    h.run([&] { DriverHarness::request(78, 0, 0, list.seg, list.off); });
  }

  // The ring bytes the mixer writes over `seconds`, region after region in
  // the order it writes them: the mixed stream the DSP plays one pass of
  // the ring later.
  std::string mixed(double seconds) {
    std::string out;
    uint16_t seen_start = engine().fill_start, seen_last = engine().last_position;
    const pc::Ticks end = h.pc().now() + pc::ticks_from_seconds(seconds);
    while (h.pc().now() < end) {
      h.run([&] { h.pc().advance(pc::ticks_from_us(500)); });
      if (engine().fill_start == seen_start && engine().last_position == seen_last) continue;
      seen_start = engine().fill_start;
      seen_last = engine().last_position;
      out += ring_bytes(engine().fill_start, engine().fill_count);
    }
    return out;
  }
  // A DOS block holding `bytes` (as place() does, without giving others back).
  FarAddr block(const std::string& bytes) {
    FarAddr at{0, 0};
    h.run([&] {
      at = h.dos_block(uint16_t((bytes.size() + 15) / 16));
      poke(at, bytes);
    });
    return at;
  }
  uint16_t load_xms(const std::string& name, const std::string& bytes) {
    return request(73, 0, 0, file(name, bytes)).ax;
  }
};

TEST_F(SampleMixer, StartPlaysTheSilencedRingOverAndOverAtTimeConstantC9AndCloseHaltsIt) {
  h.run([&] { poke(ring().ring, std::string(4096, '\x33')); });
  take_dsp_writes();
  ASSERT_EQ(start(), 0);
  EXPECT_EQ(take_dsp_writes(), (std::vector<uint8_t>{0x40, 0xC9, 0x14, 0xE0, 0xE0}));
  EXPECT_EQ(ring_bytes(0, 4096), std::string(4096, '\x80'));
  EXPECT_TRUE(h.pc().dma().auto_initialise(1));
  EXPECT_EQ(h.pc().dma().base_count(1), 0x0FFF);
  EXPECT_EQ(h.core().mode_flags & MODE_SAMPLE_MIXER, MODE_SAMPLE_MIXER);
  EXPECT_FALSE(playing()) << "the DMA engine's own playback stays off";

  play(3, place(wav_image(Image{audible_samples(40000, 1)})));
  wait(0.2);
  ASSERT_EQ(status(3), 1);
  close();
  EXPECT_EQ(take_dsp_writes().front(), 0xD0) << "the DSP is halted";
  EXPECT_TRUE(h.pc().dma().masked(1));
  EXPECT_EQ(h.core().mode_flags & MODE_SAMPLE_MIXER, 0);
  const uint16_t position = channel(3).position;
  wait(0.2);
  EXPECT_EQ(status(3), 1) << "the channels stay as they were";
  EXPECT_EQ(channel(3).position, position) << "and nothing is mixed";
}

TEST_F(SampleMixer, ThePitchSetsTheStepToTheSampleRateRatioTimesThePitchRatio) {
  const struct {
    const char* name;
    uint16_t rate;
    uint8_t voc_tc;  // 0: a WAV image of `rate`
    uint16_t pitch;
    uint32_t step;
  } cases[] = {
      {"22050 Hz at 440", 22050, 0, 440, 0x13600},   // 0136h x 0100h
      {"22050 Hz at 880", 22050, 0, 880, 0x26C00},   // the step doubles
      {"22050 Hz at note 45", 22050, 0, 45, 0x9B00},  // 220 Hz: half
      {"22050 Hz at note 57", 22050, 0, 57, 0x13600},
      {"the output rate at 440", 18181, 0, 440, 0x10000},
      {"11025 Hz at 440", 11025, 0, 440, 0x9B00},  // 009Bh: the 8.8 ratio drops the rest
      {"at 660", 18181, 0, 660, 0x18000},
      {"note 0", 22050, 0, 0, 0},
      {"note 127", 22050, 0, 127, 0},
      {"VOC at time constant A6h", 0, 0xA6, 440, 0x9C00},  // 11111 Hz
      {"VOC at time constant F5h", 0, 0xF5, 440, 0x39A00},  // past 16 bits: 65535 Hz
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Image image{audible_samples(100, 2)};
    image.rate = c.rate;
    play(2, place(c.voc_tc ? voc_image(image, c.voc_tc) : wav_image(image)), c.pitch, c.voc_tc != 0);
    EXPECT_EQ(channel(2).step, c.step);
    EXPECT_EQ(channel(2).position, 0x40);
    EXPECT_EQ(channel(2).active, 1);
  }
  EXPECT_EQ(channel(2).rate, 65535);

  // AL = 1 changes the step of a playing channel and nothing else.
  ASSERT_EQ(start(), 0);
  play(1, place(wav_image(Image{audible_samples(30000, 3)})));
  wait(0.1);
  const uint16_t position = channel(1).position;
  pitch(1, 880, false);
  EXPECT_EQ(channel(1).step, 0x20000u);
  EXPECT_EQ(channel(1).position, position);
}

TEST_F(SampleMixer, TheNoteTableHoldsEachNotesFrequencyToTheNearestHertz) {
  for (int n = 0; n < 128; ++n) {
    const double hz = 440 * std::pow(2.0, (n - 57) / 12.0);
    EXPECT_EQ(drv::note_hz(uint8_t(n)), n < 9 || n > 120 ? 0 : int(std::lround(hz))) << "note " << n;
  }
  EXPECT_EQ(drv::note_hz(57), 440);
  EXPECT_EQ(drv::note_hz(9), 28);
  EXPECT_EQ(drv::note_hz(120), 16744);
}

TEST_F(SampleMixer, EightChannelsAreSummedIntoEachRingByteAndTheSumIsClipped) {
  const int volumes[8] = {63, 50, 40, 31, 20, 10, 3, 1};
  const struct {
    const char* name;
    std::function<std::string(int)> samples;  // channel's samples
    bool vary_volume;
  } cases[] = {
      {"eight sounds at eight volumes", [](int c) { return audible_samples(4000, uint32_t(10 + c)); }, true},
      {"all at the top: FFh, where a wrapped sum gives 70h", [](int) { return std::string(4000, '\xFF'); }, false},
      {"all at the bottom: 00h", [](int) { return std::string(4000, '\0'); }, false},
      {"four up, four down: 7Ch", [](int c) { return std::string(4000, c < 4 ? '\xFF' : '\0'); }, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<int> sum(4000, 128);
    std::vector<std::string> images;
    for (int c = 0; c < 8; ++c) images.push_back(wav_image(Image{k.samples(c)}));
    for (int c = 0; c < 8; ++c) {
      const int v = k.vary_volume ? volumes[c] : 63;
      volume(c, uint8_t(v | 0xC0));  // only the low six bits count
      play(c, block(images[size_t(c)]));
      const std::string s = k.samples(c);
      for (size_t i = 0; i < s.size(); ++i) sum[i] += term(uint8_t(s[i]), v);
    }
    std::string want;
    for (int level : sum) want += char(clip(level));
    ASSERT_EQ(start(), 0);
    const std::string got = mixed(0.3);
    ASSERT_GE(got.size(), 4000u);
    EXPECT_EQ(differs(got.substr(0, 4000), want), "");
    close();
  }
}

TEST_F(SampleMixer, ALoopPlaysToItsEndThenFromItsStartAgainUntilReleasedThenOnToTheEnd) {
  Image image{audible_samples(7000 - 64, 4)};
  image.loop = 1, image.loop_start = 2000, image.loop_end = 6000;
  auto at = [&](int offset) { return image.data[size_t(offset - 64)]; };
  std::string looping;  // 64 to 6000, then 2000 to 6000 over and over
  for (int p = 64; p < 6000; ++p) looping += at(p);
  while (looping.size() < 60000)
    for (int p = 2000; p < 6000; ++p) looping += at(p);
  looping = alone(looping);

  play(0, place(wav_image(image)));
  ASSERT_EQ(start(), 0);
  std::string got = mixed(0.9);
  ASSERT_GT(got.size(), 14000u) << "more than two passes of the loop";
  EXPECT_EQ(differs(got, looping.substr(0, got.size())), "");
  release(0);
  got += mixed(0.8);
  EXPECT_EQ(status(0), 0) << "released, it plays to its end and stops";

  // Where the loop would have started again, it went on to the end.
  size_t i = 0;
  while (i < got.size() && got[i] == looping[i]) ++i;
  std::string tail;
  for (int p = 6000; p < 7000; ++p) tail += at(p);
  tail = alone(tail);
  ASSERT_LT(i, got.size());
  EXPECT_EQ(got.substr(i - 4000, 4000), alone(image.data.substr(2000 - 64, 4000))) << "after a whole pass";
  EXPECT_EQ(differs(got.substr(i, tail.size()), tail), "");
  EXPECT_EQ(got.substr(i + tail.size()), std::string(got.size() - i - tail.size(), '\x80'));
}

TEST_F(SampleMixer, AtVolumeZeroAChannelIsSilentButAdvancesAndEnds) {
  volume(5, 0);
  play(5, place(wav_image(Image{audible_samples(3000, 5)})));
  ASSERT_EQ(start(), 0);
  const std::string got = mixed(0.5);
  EXPECT_EQ(got, std::string(got.size(), '\x80'));
  EXPECT_GT(got.size(), 3000u);
  EXPECT_EQ(status(5), 0);
  EXPECT_GE(channel(5).position, 64 + 3000);
}

TEST_F(SampleMixer, APlayListChainsItsImagesOnChannel0AndThenLeavesItIdle) {
  const std::string a = audible_samples(1500, 6), b = audible_samples(700, 7), c = audible_samples(2100, 8);
  std::string list;
  for (const std::string* s : {&a, &b, &c}) {
    const FarAddr image = block(wav_image(Image{*s}));
    list += le(image.off, 2) + le(image.seg, 2) + char(0) + le(440, 2) + char(0);
  }
  list += std::string(4, '\0') + char(2) + std::string(3, '\0');
  ASSERT_EQ(start(), 0);
  play_list(place(list));
  EXPECT_EQ(status(0), 1);
  const std::string got = mixed(0.8);

  // Channel 0 ends in a region and the next image starts with the next one.
  std::vector<std::string> sounds;
  for (size_t i = 0; i < got.size();) {
    if (got[i] == '\x80') {
      ++i;
      continue;
    }
    const size_t from = i;
    while (i < got.size() && got[i] != '\x80') ++i;
    sounds.push_back(got.substr(from, i - from));
  }
  EXPECT_EQ(sounds, (std::vector<std::string>{alone(a), alone(b), alone(c)}));
  EXPECT_EQ(h.data().mixer.list_active, 0);
  EXPECT_EQ(status(0), 0);
}

TEST_F(SampleMixer, AnXmsSampleGivenByItsNumberPlaysAsTheSameImageInMemoryDoes) {
  ASSERT_EQ(request(72, 0, 256).ax, 0);
  for (int n = 1; n < 20; ++n) ASSERT_EQ(load_xms("OTHER.SMP", std::string(size_t(100 + n), char(n))), n);
  // Of odd length, looping back over more than the cache holds, at a step
  // that is no whole number.
  Image image{audible_samples(6001, 9)};
  image.rate = 22050, image.loop = 1, image.loop_start = 700, image.loop_end = 6065;
  const std::string bytes = wav_image(image);
  ASSERT_EQ(load_xms("SAMPLE.SMP", bytes), 20);

  std::string played[2];
  for (int from_xms : {1, 0}) {
    play(0, from_xms ? FarAddr{20, 0} : place(bytes));
    ASSERT_EQ(start(), 0);
    played[from_xms] = mixed(0.8);
    close();
  }
  EXPECT_GT(played[1].size(), 12000u);
  EXPECT_EQ(played[1].find_first_not_of('\x80'), 0u) << "it plays at once";
  // The two mixes end where the last tick found the DMA, a few bytes apart.
  const size_t both = std::min(played[0].size(), played[1].size());
  EXPECT_NEAR(double(played[1].size()), double(played[0].size()), 16);
  EXPECT_EQ(differs(played[1].substr(0, both), played[0].substr(0, both)), "");
}

TEST_F(SampleMixer, AStepOfZeroRepeatsTheFirstSampleUntilKilled) {
  const std::string data = audible_samples(500, 10);
  play(4, place(wav_image(Image{data})), 3);  // note 3: no frequency
  ASSERT_EQ(start(), 0);
  const std::string got = mixed(0.4);
  EXPECT_EQ(got, std::string(got.size(), alone(data.substr(0, 1))[0]));
  EXPECT_GT(got.size(), 4000u);
  EXPECT_EQ(status(4), 1);
  kill(4);
  const std::string after = mixed(0.1);
  EXPECT_EQ(after, std::string(after.size(), '\x80'));
  EXPECT_EQ(status(4), 0);
}

TEST_F(SampleMixer, OffsetsPastAnImageAreBoundedByItsMemoryBlockOrItsStoredLength) {
  // 1024 samples after the header: the image fills its DOS block exactly,
  // and the block after it is poison that must never be heard.
  const std::string data = audible_samples(1024, 11);
  const std::string once = alone(data);
  ASSERT_EQ(request(72, 0, 64).ax, 0);
  const struct {
    const char* name;
    bool xms;
    uint16_t loop, loop_start, loop_end, end;
    std::string want;  // the start of what is played
    bool ends;
  } cases[] = {
      {"end past the block", false, 0, 0, 0, 5000, once, true},
      {"loop end past the block", false, 1, 64, 9000, 5000, once + once + once, false},
      {"loop start past the block", false, 1, 3000, 9000, 5000, once, true},
      {"end past a stored sample", true, 0, 0, 0, 5000, once, true},
      {"loop end past a stored sample", true, 1, 64, 9000, 5000, once + once + once, false},
  };
  uint16_t number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Image image{data};
    image.loop = c.loop, image.loop_start = c.loop_start, image.loop_end = c.loop_end, image.end = c.end;
    FarAddr at{0, 0};
    if (c.xms) {
      number = load_xms("BOUNDED.SMP", wav_image(image));
      ASSERT_EQ(load_xms("POISON.SMP", std::string(6000, char(kPoison))), number + 1);
      at = FarAddr{number, 0};
    } else {
      at = place(wav_image(image));
    }
    play(0, at);
    ASSERT_EQ(start(), 0);
    const std::string got = mixed(0.3);
    ASSERT_GE(got.size(), c.want.size());
    EXPECT_EQ(differs(got.substr(0, c.want.size()), c.want), "");
    if (c.ends) EXPECT_EQ(got.substr(c.want.size()), std::string(got.size() - c.want.size(), '\x80'));
    EXPECT_EQ(status(0), c.ends ? 0 : 1);
    kill(0);
    close();
  }

  // An image in a block shorter than its header: what lies past the block
  // (DOS's next block header, then poison) is no header, and nothing plays.
  const FarAddr tiny = place(std::string(16, '\x40'));
  play(6, tiny);
  EXPECT_EQ(channel(6).end_offset, 0);
  ASSERT_EQ(start(), 0);
  const std::string got = mixed(0.1);
  EXPECT_EQ(got, std::string(got.size(), '\x80'));
  EXPECT_EQ(status(6), 0);
}

TEST_F(SampleMixer, APlayListWithoutAnEndStopsAtTheEndOfItsMemoryBlock) {
  // Entries for channel 0 whose images end at once; the block holding the
  // list has room for four and poison follows it.
  Image empty{""};
  const FarAddr image = block(wav_image(empty));
  std::string entry = le(image.off, 2) + le(image.seg, 2) + char(0) + le(440, 2) + char(0);
  std::string list = entry + entry + entry + entry;
  ASSERT_EQ(start(), 0);
  const FarAddr at = place(list);
  play_list(at);
  EXPECT_EQ(far_linear(h.data().mixer.list_pointer), far_linear(at) + 8) << "one entry at a time";
  const std::string got = mixed(0.3);
  EXPECT_EQ(got, std::string(got.size(), '\x80'));
  EXPECT_EQ(h.data().mixer.list_active, 0);
  EXPECT_EQ(far_linear(h.data().mixer.list_pointer), far_linear(at) + 32) << "no entry read past the block";
  EXPECT_EQ(status(0), 0);
}

TEST_F(SampleMixer, SetUpTakesTheFieldsOfEachImageKindsHeaderAndDoesNotStartTheChannel) {
  Image looped{audible_samples(100, 12)};
  looped.loop = 1, looped.loop_start = 0x50, looped.loop_end = 0x90, looped.end = 0x1234;
  Image once = looped;
  once.loop = 0, once.loop_start = 0x60, once.loop_end = 0x70;
  Image odd_flag = looped;
  odd_flag.loop = 5;
  const struct {
    const char* name;
    std::string image;
    bool voc;
    uint16_t rate, end, loop_mode, loop_start, loop_end;
  } cases[] = {
      {"WAV, looped", wav_image(looped), false, 18181, 0x1234, 1, 0x50, 0x90},
      {"WAV, its flag word as it stands", wav_image(odd_flag), false, 18181, 0x1234, 5, 0x50, 0x90},
      {"VOC, looped", voc_image(looped, 0x83), true, 8000, 0x1234, 1, 0x50, 0x90},
      // The loop points are read only with the flag: those of before stay.
      {"VOC, once", voc_image(once, 0x83), true, 8000, 0x1234, 0, 0x50, 0x90},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setup(1, place(c.image), c.voc);
    const MixerChannel& ch = channel(1);
    EXPECT_EQ(ch.rate, c.rate);
    EXPECT_EQ(ch.end_offset, c.end);
    EXPECT_EQ(ch.loop_mode, c.loop_mode);
    EXPECT_EQ(ch.loop_start, c.loop_start);
    EXPECT_EQ(ch.loop_end, c.loop_end);
    EXPECT_EQ(status(1), 0) << "fn 53 starts it";
  }
}

TEST_F(SampleMixer, RequestsForAChannelPastTheEighthChangeNothing) {
  const FarAddr image = place(wav_image(Image{audible_samples(100, 13)}));
  auto picture = [&] {
    const auto* m = reinterpret_cast<const uint8_t*>(&h.data().mixer);
    return std::vector<uint8_t>(m, m + sizeof(h.data().mixer));
  };
  const struct {
    uint8_t fn, al;
    uint16_t bx;
  } cases[] = {{49, 20, 8}, {51, 8, 0}, {65, 255, 0}, {53, 0, 0x0800}, {53, 0, 0xFF00}, {68, 0, 8}, {71, 0, 0x0100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.fn));
    h.run([&] {
      cpu_cli();  // no tick between the pictures and the request
      const std::vector<uint8_t> before = picture();
      DriverHarness::request(c.fn, c.al, c.bx, image.seg, image.off);
      EXPECT_TRUE(picture() == before) << "the mixer's records are as they were";
      cpu_sti();
    });
  }
  EXPECT_EQ(request(54, 8).ax, 0);
}

TEST_F(SampleMixer, TheRingBelongsToASoundTheDmaEnginePlaysAndTheMixersStartStopsThatSound) {
  play(0, place(wav_image(Image{audible_samples(60000, 14)})));
  ASSERT_EQ(start(), 0);
  wait(0.1);
  const std::string data = distinct_samples(6000, 15);
  ASSERT_EQ(play_voc(place(voc_header() + voc_sound(0xA6, data) + voc_terminator())), 0);
  const auto out = capture(2.0);
  EXPECT_TRUE(out.ended);
  EXPECT_EQ(played_whole(out.samples, data), "") << "the mixer leaves the sound's ring alone";

  ASSERT_EQ(play_voc(place(voc_header() + voc_sound(0xA6, data) + voc_terminator())), 0);
  ASSERT_EQ(start(), 0);
  EXPECT_FALSE(playing()) << "one DMA playback at a time";
  EXPECT_NE(mixed(0.2).find_first_not_of('\x80'), std::string::npos) << "and the mixer's channels play on";
}

TEST(SampleMixerWithoutDsp, TheMixerIsNotStartedBeforeADspIsFoundNorDoesItsTickWriteAnywhere) {
  DriverHarness h(sb_test::card_config(pc::SoundBlaster::pro, 0x220, 7));
  h.run([&] {
    drv_install();
    const FarAddr image = h.dos_block(8);
    poke(image, std::string(64, '\0') + std::string(64, '\x20'));
    poke(far_advance(image, 0x28), le(128, 2));
    poke(far_advance(image, 0x18), le(18181, 2));
    EXPECT_EQ(DriverHarness::request(50).ax, 0xFFFF);
    EXPECT_EQ(h.core().mode_flags & MODE_SAMPLE_MIXER, 0);
    // Channels may be set up before; a mode that asks for the tick's mixing
    // finds no ring to mix into.
    DriverHarness::request(51, 0, 0, image.seg, image.off);
    DriverHarness::request(53, 0, 0, 440, 0);
    const std::string vectors = peek(FarAddr{0, 0}, 0x400);
    DriverHarness::request(19, MODE_FLAGS_INITIAL | MODE_SAMPLE_MIXER);
    h.seconds(0.2);
    EXPECT_TRUE(peek(FarAddr{0, 0}, 0x400) == vectors) << "the vector table is as it was";
    EXPECT_TRUE(h.pc().dma().masked(1));
    EXPECT_EQ(h.data().mixer.channels[0].position, 0x40) << "nothing was mixed";
    drv_remove();
  });
}

class SampleMixerSound : public SampleMixer {
 protected:
  SampleMixerSound() : SampleMixer(true) {}
};

TEST_F(SampleMixerSound, TwoChannelsSoundAsTheSumOfTheirTwoTonesAtTheirPitches) {
  // Two looped sines at the output rate: 50 samples a period at pitch 440,
  // 40 samples a period at pitch 660 (one and a half samples a byte).
  auto sine = [](int period, int periods) {
    std::string s;
    for (int i = 0; i < period * periods; ++i) s += char(128 + std::lround(100 * std::sin(2 * M_PI * i / period)));
    return s;
  };
  Image low{sine(50, 40)}, high{sine(40, 51)};
  low.loop = high.loop = 1;
  low.loop_start = high.loop_start = 64;
  low.loop_end = uint16_t(64 + low.data.size());
  high.loop_end = uint16_t(64 + high.data.size());
  play(0, block(wav_image(low)), 440);
  play(1, block(wav_image(high)), 660);

  Listener ear(h.pc());
  ASSERT_EQ(start(), 0);
  const pc::Ticks started = h.pc().now();
  const std::string stream = mixed(0.3);
  // Each ring byte is the sum of the two channels' terms.
  std::string want;
  for (size_t k = 0; k < 3000; ++k)
    want += char(clip(128 + term(uint8_t(low.data[k % low.data.size()]), 63) +
                      term(uint8_t(high.data[(k * 3 / 2) % high.data.size()]), 63)));
  EXPECT_EQ(differs(stream.substr(0, 3000), want), "");

  ear.render_to(started + pc::ticks_from_seconds(0.5));
  const auto frames = ear.render_to(started + pc::ticks_from_seconds(1.5));
  const auto heard = channel_of(frames, 0);
  const double f_low = kOutputRate / 50, f_high = kOutputRate * 1.5 / 40;
  EXPECT_NEAR(strongest_frequency(heard, 48000, 250, 500), f_low, 0.5);
  EXPECT_NEAR(strongest_frequency(heard, 48000, 550, 900), f_high, 0.5);
  const double m_low = magnitude_at(heard, 48000, f_low), m_high = magnitude_at(heard, 48000, f_high);
  EXPECT_NEAR(m_high / m_low, 1.0, 0.1) << "both at the same level";
  EXPECT_LT(magnitude_at(heard, 48000, kOutputRate / 40), m_low / 50) << "the second tone only at its pitch";
}

}  // namespace
