// The DMA playback engine through the driver's requests on the emulated
// Sound Blaster: the transfer start and its restart from the DSP's
// interrupt, the exact ring position the refill takes and the data it places
// behind what is still to play, the silence it writes, the rate the DMA
// moves at, the stop, and long sounds played whole (on every IRQ line, the
// slave controller's too): every byte the DSP
// fetched is the file's, in order, never overtaken.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "driver/binding/driver_api.h"
#include "driver/digital/digi_playback.h"
#include "tests/support/digital_fixture.h"
#include "tests/support/far_memory.h"

namespace {

using namespace test_support;

using Bytes = std::vector<uint8_t>;

std::string voc_of(uint8_t tc, const std::string& data, uint8_t pack = 0) {
  return voc_header() + voc_sound(tc, data, pack) + voc_terminator();
}

class Engine : public DigitalTest {};

// Only fn 66 refills the ring.
class PolledEngine : public DigitalTest {
 protected:
  PolledEngine() : DigitalTest(false) {}
  // Waits until the DMA is at a ring offset in [lo, hi).
  void wait_for_position(uint16_t lo, uint16_t hi) {
    ASSERT_TRUE(wait_until(
        [&] {
          const uint16_t p = ring_position();
          return p >= lo && p < hi;
        },
        2.0))
        << "the DMA never reached " << lo;
  }
};

TEST(RateToTimeConstant, IsTwoHundredFiftySixLessAMillionOverTheRateAndZeroWhereNoneFits) {
  const struct {
    uint16_t rate;
    uint8_t tc;
  } cases[] = {
      {8000, 0x83}, {11025, 0xA6}, {22050, 0xD3}, {44100, 0xEA}, {65535, 0xF1},
      {3907, 0x01}, {3906, 0x00},  {3892, 0x00},  {3891, 0x00},  {1000, 0x00}, {0, 0x00},
  };
  for (const auto& c : cases) EXPECT_EQ(drv::rate_to_time_constant(c.rate), c.tc) << c.rate << " Hz";
}

TEST_F(Engine, ALongSoundIsFetchedByteForByteFromImageAndFileAcrossTheDspsInterrupt) {
  // Fourteen passes over the ring at 22222 samples a second, and past the
  // first DSP transfer of 57569 bytes, which the interrupt restarts.
  const std::string data = distinct_samples(60000);
  const std::string voc = voc_of(0xD3, data);
  WavSpec spec;
  spec.rate = 22050;
  const struct {
    const char* name;
    std::function<uint16_t()> start;
  } cases[] = {
      {"VOC image (fn 6)", [&] { return play_voc(place(voc)); }},
      {"VOC file (fn 5)", [&] { return request(5, 0, 0, file("LONG.VOC", voc)).ax; }},
      {"WAV file (fn 59)", [&] { return request(59, 0, 0, file("LONG.WAV", wav_file(data, spec))).ax; }},
  };
  for (const auto& c : cases) {
    const uint64_t interrupts = dsp().interrupts();
    ASSERT_EQ(c.start(), 0) << c.name;
    const auto out = capture(4.0);
    EXPECT_TRUE(out.ended) << c.name;
    EXPECT_EQ(played_whole(out.samples, data), "") << c.name;
    EXPECT_EQ(std::count(out.samples.begin(), out.samples.end(), kPoison), 0) << c.name;
    EXPECT_EQ(dsp().interrupts(), interrupts + 1) << c.name;
    EXPECT_NEAR(out.seconds, data.size() / dsp_rate(0xD3), 0.2) << c.name;
  }
}

// On every line the card offers, the slave controller's (IRQ 2 and 10)
// among them: each transfer's end restarts the DSP and the handler's
// end-of-interrupt lets the next one in, so a sound of three transfers
// plays whole and ends.
class EngineOnLine : public DigitalTest, public testing::WithParamInterface<int> {
 protected:
  EngineOnLine() : DigitalTest(true, false, GetParam()) {}
};

TEST_P(EngineOnLine, ASoundOfThreeTransfersPlaysWholeAndEnds) {
  // The first transfer is 57569 bytes long, every restart 53457.
  const std::string data = distinct_samples(57569 + 53457 + 20000);
  WavSpec spec;
  spec.rate = 22050;
  const uint64_t interrupts = dsp().interrupts();
  ASSERT_EQ(request(59, 0, 0, file("LONG.WAV", wav_file(data, spec))).ax, 0);
  const auto out = capture(8.0);
  EXPECT_TRUE(out.ended) << "IRQ " << GetParam();
  EXPECT_EQ(played_whole(out.samples, data), "");
  EXPECT_EQ(dsp().interrupts(), interrupts + 2);
  EXPECT_NEAR(out.seconds, data.size() / dsp_rate(0xD3), 0.2);
}

INSTANTIATE_TEST_SUITE_P(Lines, EngineOnLine, testing::Values(2, 3, 5, 7, 10));

TEST_F(Engine, ATransferStartsOverTheWholeRingWithTheTimeConstantAndALongLength) {
  const std::string data = distinct_samples(3000);
  take_dsp_writes();
  ASSERT_EQ(play_wav(place(wav_file(data))), 0);
  EXPECT_EQ(take_dsp_writes(), (Bytes{0x40, 0xA6, 0x14, 0xE0, 0xE0}));
  pc::Dma8237& dma = h.pc().dma();
  EXPECT_FALSE(dma.masked(1));
  EXPECT_TRUE(dma.auto_initialise(1));
  EXPECT_EQ(dma.transfer_type(1), pc::Dma8237::TransferType::kRead);
  EXPECT_EQ(dma.base_address(1), ring().dma_offset);
  EXPECT_EQ(dma.page(1), ring().dma_page);
  EXPECT_EQ(dma.base_count(1), 0x0FFF);
  EXPECT_EQ(differs(ring_bytes(0, 3000), data), "");
  EXPECT_EQ(differs(ring_bytes(3000, 1096), std::string(1096, '\x80')), "") << "nothing of an earlier sound is left behind it";
  EXPECT_EQ(engine().remaining, 0u);
  EXPECT_EQ(engine().buffered, 3000);
  EXPECT_TRUE(playing());
}

TEST_F(Engine, TheDmaMovesAtTheTimeConstantsRateAndTheDspInterruptsAtEachTransfersEnd) {
  for (uint8_t tc : {0x83, 0xA6, 0xD3}) {
    ASSERT_EQ(play_voc(place(voc_of(tc, distinct_samples(62000)))), 0);
    const uint64_t interrupts = dsp().interrupts();
    const double start = now_seconds();
    wait(0.05);
    const uint16_t p0 = ring_position();
    const double t0 = now_seconds();
    wait(0.1);
    const uint16_t moved = uint16_t((ring_position() - p0) & 0xFFF);
    EXPECT_NEAR(moved, (now_seconds() - t0) * dsp_rate(tc), 2.0) << "tc " << int(tc);
    // The first transfer is 57569 bytes long, every restart 53457.
    ASSERT_TRUE(wait_until([&] { return dsp().interrupts() > interrupts; }, 10.0, 1)) << int(tc);
    EXPECT_NEAR(now_seconds() - start, 57569 / dsp_rate(tc), 0.002) << "tc " << int(tc);
    stop();
  }
}

TEST_F(Engine, AnAdpcmSoundStartsWithItsReferenceCommandAndTheInterruptContinuesWithoutOne) {
  const struct {
    uint8_t pack;
    Bytes first, next;
  } cases[] = {
      {0, {0x14, 0xE0, 0xE0}, {0x14, 0xD0, 0xD0}},
      {1, {0x75, 0xE0, 0xE0}, {0x74, 0xD0, 0xD0}},
      {2, {0x77, 0xE0, 0xE0}, {0x76, 0xD0, 0xD0}},
      {3, {0x17, 0xE0, 0xE0}, {0x16, 0xD0, 0xD0}},
  };
  for (const auto& c : cases) {
    const uint64_t interrupts = dsp().interrupts();
    take_dsp_writes();
    ASSERT_EQ(play_voc(place(voc_of(0xEA, std::string(60000, '\x35'), c.pack))), 0);
    Bytes writes = take_dsp_writes();
    ASSERT_GE(writes.size(), 3u);
    EXPECT_EQ(Bytes(writes.end() - 3, writes.end()), c.first) << "pack " << int(c.pack);
    ASSERT_TRUE(wait_until([&] { return dsp().interrupts() > interrupts; }, 30.0, 1));
    wait(0.001);
    EXPECT_EQ(take_dsp_writes(), c.next) << "pack " << int(c.pack);
    EXPECT_EQ(dsp().job(), pc::Dsp::Job::output) << "pack " << int(c.pack) << ": the DSP plays on";
    stop();
  }
}

TEST_F(PolledEngine, TheRefillTakesTheDmasExactPositionAndPlacesTheNextDataBehindWhatIsStillToPlay) {
  const std::string data = distinct_samples(5 * 4096);
  ASSERT_EQ(play_voc(place(voc_of(0x83, data))), 0);  // 8000 bytes a second

  // The first data is placed over what has just been played, from the
  // ring's first byte on, as soon as a poll comes.
  wait_for_position(0x140, 0x180);
  poll();
  const uint16_t p = engine().last_position;
  EXPECT_NEAR(p, ring_position(), 1) << "the DMA address to the byte";
  EXPECT_EQ(engine().buffered, 4096) << "the ring is full again";
  EXPECT_EQ(differs(ring_bytes(0, p), data.substr(4096, p)), "");
  EXPECT_EQ(differs(ring_bytes(p, uint16_t(4096 - p)), data.substr(p, 4096 - p)), "") << "what is still to play";
  std::string refilled = ring_bytes(0, 4096);
  poll();
  const uint16_t moved = uint16_t(engine().last_position - p);
  EXPECT_LT(moved, 4);
  refilled.replace(p, moved, std::string(moved, '\x80'));
  EXPECT_EQ(differs(ring_bytes(0, 4096), refilled), "")
      << "a poll right after another silences what has been played since, and places nothing";

  // Across the ring's end the tail and the head are placed by one poll.
  wait_for_position(0xF80, 0x1000);
  poll();
  const uint16_t before_wrap = engine().last_position;
  wait_for_position(0x140, 0x180);
  poll();
  const uint16_t after_wrap = engine().last_position;
  EXPECT_EQ(differs(ring_bytes(before_wrap, uint16_t(4096 - before_wrap)),
                    data.substr(4096 + before_wrap, 4096 - before_wrap)),
            "");
  EXPECT_EQ(differs(ring_bytes(0, after_wrap), data.substr(2 * 4096, after_wrap)), "");
  EXPECT_EQ(engine().buffered, 4096);
}

TEST_F(PolledEngine, WithoutPollsTheRingPlaysOverAndOverAndPlaybackGoesOn) {
  const std::string data = distinct_samples(3 * 4096);
  ASSERT_EQ(play_voc(place(voc_of(0xD3, data))), 0);
  const auto out = capture(1.0);
  EXPECT_FALSE(out.ended);
  EXPECT_TRUE(playing());
  const std::string first = data.substr(0, 4096);
  EXPECT_EQ(played_whole(out.samples, first + first + first), "");
}

TEST_F(PolledEngine, TheRefillWritesSilenceOfThePackOverWhatHasBeenPlayed) {
  for (uint8_t pack : {0, 1, 2, 3}) {
    ASSERT_EQ(play_voc(place(voc_of(0x83, std::string(2000, '\x35'), pack))), 0);
    wait_for_position(0x500, 0x540);
    poll();
    const char silence = pack == 0 ? '\x80' : '\x00';
    EXPECT_EQ(differs(ring_bytes(0, engine().fill_count), std::string(engine().fill_count, silence)), "") << "pack " << int(pack);
    stop();
  }
}

TEST_F(PolledEngine, APollWhileNothingPlaysDoesNothing) {
  EXPECT_FALSE(playing()) << "before any playback";
  take_dsp_writes();
  poll();
  EXPECT_EQ(take_dsp_writes(), Bytes{});
  EXPECT_TRUE(h.pc().dma().masked(1));
}

TEST_F(Engine, AStopEndsPlaybackAtOnceHaltsTheDspAndMasksTheChannel) {
  ASSERT_EQ(play_voc(place(voc_of(0xA6, distinct_samples(20000)))), 0);
  wait(0.2);
  take_dsp_writes();
  stop();
  EXPECT_FALSE(playing());
  EXPECT_EQ(take_dsp_writes(), Bytes{0xD0});
  EXPECT_TRUE(h.pc().dma().masked(1));
  const uint16_t p = ring_position();
  wait(0.2);
  EXPECT_EQ(ring_position(), p) << "the DMA no longer moves";
  stop();
  EXPECT_EQ(take_dsp_writes(), Bytes{}) << "a second stop has no transfer to halt";
}

TEST_F(Engine, PlaybackEndsShortlyAfterTheLastSampleHasBeenPlayed) {
  const struct {
    const char* name;
    size_t bytes;
  } cases[] = {{"3000 data bytes", 3000}, {"no data", 0}, {"two rings and a bit", 8500}};
  for (const auto& c : cases) {
    const double start = now_seconds();
    ASSERT_EQ(play_wav(place(wav_file(distinct_samples(c.bytes)))), 0) << c.name;
    const double last_sample = double(c.bytes) / dsp_rate(0xA6);
    ASSERT_TRUE(wait_until([&] { return engine().playing == 0; }, 2.0)) << c.name;
    const double ended = now_seconds() - start;
    EXPECT_GT(ended, last_sample) << c.name;
    EXPECT_LT(ended, last_sample + 4096 / dsp_rate(0xA6)) << c.name << ": within a pass over the ring";
  }
}

TEST(EngineWithoutADsp, NothingStartsAndNothingIsWritten) {
  // The card is there but no detection found it (the ring is not placed),
  // and then a machine where the detection found none.
  for (bool detect : {false, true}) {
    pc::PcConfig config;
    config.sound_blaster = detect ? pc::SoundBlaster::none : pc::SoundBlaster::pro;
    DriverHarness h(config);
    const std::string voc = voc_of(0xA6, distinct_samples(3000));
    const std::string wav = wav_file(distinct_samples(3000));
    std::vector<uint16_t> results;
    std::string vectors_before, vectors_after;
    h.dos().write_file("S.VOC", voc);
    h.dos().write_file("S.WAV", wav);
    h.run([&] {
      drv_install();
      if (detect) EXPECT_EQ(sb_detect(), -1);
      const FarAddr block = h.dos_block(0x200);
      const FarAddr name = far_advance(block, 0x1000);
      vectors_before = peek(FarAddr{0, 0}, 1024);
      h.pc().io().watch([&](const pc::PortAccess& a) {
        if (a.write && a.port >= 0x200 && a.port < 0x300) results.push_back(0xDEAD);
      });
      poke(block, voc);
      results.push_back(DriverHarness::request(6, 0, uint16_t(voc.size()), block.seg, block.off).ax);
      poke(block, wav);
      results.push_back(DriverHarness::request(58, 0, uint16_t(wav.size()), block.seg, block.off).ax);
      DriverHarness::put_string(name, "S.VOC");
      results.push_back(DriverHarness::request(5, 0, 0, name.seg, name.off).ax);
      DriverHarness::put_string(name, "S.WAV");
      results.push_back(DriverHarness::request(59, 0, 0, name.seg, name.off).ax);
      results.push_back(DriverHarness::request(8).ax);
      h.pc().io().watch(nullptr);
      vectors_after = peek(FarAddr{0, 0}, 1024);
      drv_remove();
    });
    EXPECT_EQ(results, (std::vector<uint16_t>{0, 0xFFFF, 0, 0xFFFF, 0})) << "detected: " << detect;
    EXPECT_EQ(vectors_after, vectors_before) << "the vector table is untouched";
  }
}

}  // namespace
