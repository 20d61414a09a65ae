// Malformed MIDI and CMF images: truncated files and chunks, lengths and
// offsets that point past the image, data bytes with no status, endless
// variable-length quantities. The sequencer never reads past the image (the
// memory after it holds notes that must never sound), never hangs, and
// either ends the damaged track or plays on.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "driver/fm/instruments.h"
#include "tests/support/far_memory.h"
#include "tests/support/sequencer_fixture.h"

namespace {

using test_support::bytes;
using test_support::CmfSpec;
using test_support::end_of_track;
using test_support::mtrk;
using test_support::SequencerTest;
using test_support::smf;
using test_support::smf_header;
using test_support::test_instrument;
using test_support::vlq;
using Sounding = std::vector<std::pair<int, int>>;

// Images are placed right before a block of notes on channel 16
// (place_before_poison), which must never sound.
class BadInput : public SequencerTest {};

// A two-track format-1 file whose every prefix is tried.
std::string two_track_file() {
  const std::string t0 = bytes({0x00, 0xFF, 0x03, 0x04, 'd', 'e', 'm', 'o', 0x00, 0x90, 60, 64, 0x04, 62, 64, 0x04,
                                0xF0, 0x02, 0x01, 0xF7, 0x00, 0x80, 60, 0}) +
                         end_of_track();
  const std::string t1 = bytes({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x02, 0xC1, 3, 0x00, 0x91, 67, 80, 0x06,
                                0x91, 67, 0}) +
                         end_of_track();
  return smf(1, 96, {mtrk(t0), mtrk(t1)});
}

TEST_F(BadInput, EveryTruncationOfAFilePlaysWhatItHoldsAndNothingBeyond) {
  set_loop(0);
  const std::string full = two_track_file();
  for (size_t length = 1; length <= full.size(); ++length) {
    const std::string what = "the first " + std::to_string(length) + " bytes";
    play_midi(place_before_poison(full.substr(0, length)));
    tick_clean(12, what.c_str());
    // Refused, or every track at its end: nothing is left to step.
    if (playing()) {
      for (int t = 0; t < 32; ++t) EXPECT_EQ(seq().tracks[t].active & 1, 0) << what << ": track " << t << " goes on";
    }
  }
}

// 46 bytes of events without an end of track in a chunk that claims 1000,
// filling its paragraphs: only the end of the memory that holds the image
// ends the track.
std::string unended_track_image() {
  std::string data = bytes({0x00, 0x90, 60, 64});
  for (int i = 0; i < 7; ++i) data += bytes({0x01, 60, 0, 0x01, 60, 64});
  std::string image = smf_header(0, 1, 96) + "MTrk" + bytes({0, 0, 0x03, 0xE8}) + data;
  image.resize((image.size() + 15) / 16 * 16, '\0');
  return image;
}

TEST_F(BadInput, ATrackLengthPointingPastTheImageEndsTheTrackAtTheImagesEnd) {
  set_loop(0);
  play_midi(place_before_poison(unended_track_image()));
  EXPECT_TRUE(playing());
  tick_clean(40, "a chunk longer than the image");
  EXPECT_FALSE(playing());
}

struct HeldImageCase {
  const char* name;
  std::string before;  // what the block holds in front of the image
};

std::string mcb_lookalike(char kind, uint16_t owner, uint16_t paragraphs) {
  std::string header(16, '\0');
  header[0] = kind;
  header[1] = char(owner & 0xFF), header[2] = char(owner >> 8);
  header[3] = char(paragraphs & 0xFF), header[4] = char(paragraphs >> 8);
  return header;
}

TEST_F(BadInput, AnImageIsBoundedByTheDosBlockThatHoldsItAndNotByBytesThatLookLikeAHeader) {
  set_loop(0);
  const HeldImageCase cases[] = {
      {"after 16 bytes that look like a block header of one paragraph", mcb_lookalike('M', 0x0BAD, 1)},
      {"after 16 bytes that look like the last header, of no paragraphs", mcb_lookalike('Z', 0x0001, 0)},
      {"two paragraphs into its block", std::string(32, '\0')},
  };
  for (const HeldImageCase& c : cases) {
    const FarAddr block = place_before_poison(c.before + unended_track_image());
    play_midi(FarAddr{uint16_t(c.before.size()), block.seg});
    EXPECT_TRUE(playing()) << c.name;
    tick();
    EXPECT_EQ(sounding(), (Sounding{{0, 60}})) << c.name;
    tick_clean(40, c.name);
    EXPECT_FALSE(playing()) << c.name << ": the track ends where its block ends";
  }
}

TEST_F(BadInput, AMusicBlockWithoutAnEndRunsToTheImagesEndAndStops) {
  set_loop(0);
  CmfSpec spec;
  spec.music = bytes({0x00, 0x90, 60, 64, 0x03, 0x80, 60, 0x00, 0x03, 0x90, 62, 64});
  std::string image = test_support::cmf(spec);
  image.resize((image.size() + 15) / 16 * 16, '\0');
  ASSERT_EQ(play_cmf(place_before_poison(image)), 1);
  tick_clean(100, "a CMF without an end");
  EXPECT_FALSE(playing());
}

TEST_F(BadInput, ADataByteWithNoStatusInForceIsPassedOver) {
  set_loop(0);
  play_midi(place(smf(0, 96, {mtrk(bytes({0x00, 60, 0x00, 0x90, 60, 64, 0x02, 62, 64}) + end_of_track())})));
  tick();
  EXPECT_EQ(sounding(), (Sounding{{0, 60}}));
  tick(2);
  EXPECT_EQ(sounding(), (Sounding{{0, 60}, {0, 62}}));
  EXPECT_FALSE(playing());
}

TEST_F(BadInput, RunningStatusDoesNotCarryOverFromAnEarlierFile) {
  set_loop(0);
  play_midi(place(smf(0, 96, {mtrk(bytes({0x00, 0x90, 60, 64}) + end_of_track())})));
  tick();
  play_midi(place(smf(0, 96, {mtrk(bytes({0x00, 64, 64}) + end_of_track())})));
  tick();
  EXPECT_EQ(sounding(), Sounding{});
}

struct QuantityCase {
  const char* name;
  std::string track;
  bool plays_on;  // the track still waits after the first tick
};

TEST_F(BadInput, VariableLengthQuantitiesAreAtMostFourBytesAndNeverRunPastTheTrack) {
  set_loop(0);
  const QuantityCase cases[] = {
      {"the largest four-byte delta", bytes({0x00, 0x90, 60, 64, 0xFF, 0xFF, 0xFF, 0x7F}) + end_of_track(), true},
      {"a five-byte delta", bytes({0x00, 0x90, 60, 64, 0x80, 0x80, 0x80, 0x80, 0x00}) + end_of_track(), false},
      {"endless continuation bytes", bytes({0x00, 0x90, 60, 64}) + std::string(4000, '\x80'), false},
      {"a first delta of continuation bytes", std::string(300, '\x81'), false},
      {"a meta length past the chunk", bytes({0x00, 0x90, 60, 64, 0x00, 0xFF, 0x01, 0x8F, 0xFF, 0xFF, 0x7F}) +
                                            end_of_track(), false},
      {"a system-exclusive length past the chunk", bytes({0x00, 0x90, 60, 64, 0x00, 0xF0, 0x83, 0x00, 0x01}), false},
      {"a tempo cut short", bytes({0x00, 0x90, 60, 64, 0x00, 0xFF, 0x51, 0x03, 0x07}), false},
      {"a note cut short", bytes({0x00, 0x90, 60, 64, 0x00, 0x91, 60}), false},
  };
  for (const QuantityCase& c : cases) {
    play_midi(place(smf(0, 96, {mtrk(c.track)})));
    EXPECT_TRUE(playing()) << c.name;
    tick();
    EXPECT_EQ(playing(), c.plays_on) << c.name;
    tick(3);
    EXPECT_EQ(playing(), c.plays_on) << c.name;
  }
}

TEST_F(BadInput, ATruncatedCmfHeaderIsRefused) {
  CmfSpec spec;
  spec.music = end_of_track();
  const std::string full = test_support::cmf(spec);
  for (size_t length : {4u, 12u, 32u}) {  // the block ends before the instrument count
    EXPECT_EQ(play_cmf(place_before_poison(full.substr(0, length))), 0) << length << " bytes";
    EXPECT_FALSE(playing());
  }
  EXPECT_EQ(play_cmf(place_before_poison(full.substr(0, 38))), 1) << "the header up to the instrument count";
}

TEST_F(BadInput, CmfOffsetsOutsideTheImageCopyNothingAndPlayNothing) {
  set_loop(0);
  // The header of a fuzzed file: every field F6F6h.
  std::string image = "CTMF" + std::string(36, '\xF6');
  image.resize(48, '\0');
  ASSERT_EQ(play_cmf(place_before_poison(image, kPoisonWindow)), 1);
  for (int i = 0; i < 128; ++i)
    ASSERT_EQ(std::memcmp(&data().fm.fm_bank[i], &drv::fm_builtin_bank[i], 11), 0) << "entry " << i;
  tick_clean(3, "offsets past the image");
  EXPECT_FALSE(playing());
}

TEST_F(BadInput, OnlyTheInstrumentRecordsInsideTheImageAreCopied) {
  CmfSpec spec;
  for (int i = 0; i < 3; ++i) spec.instruments.push_back(test_instrument(uint8_t(i + 7)));
  std::string image = test_support::cmf(spec);
  image[0x24] = 20;  // twenty announced, three there, and the image ends after them
  ASSERT_EQ(image.size(), 0x28u + 48u);
  ASSERT_EQ(play_cmf(place_before_poison(image)), 1);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(std::memcmp(&data().fm.fm_bank[i], spec.instruments[i].regs, 11), 0) << "entry " << i;
  for (int i = 3; i < 128; ++i)
    EXPECT_EQ(std::memcmp(&data().fm.fm_bank[i], &drv::fm_builtin_bank[i], 11), 0) << "entry " << i;
}

TEST_F(BadInput, MoreThan128InstrumentsFillTheBankAndNoMore) {
  CmfSpec spec;
  for (int i = 0; i < 130; ++i) spec.instruments.push_back(test_instrument(uint8_t(i)));
  spec.music = end_of_track();
  ASSERT_EQ(play_cmf(place(test_support::cmf(spec))), 1);
  for (int i = 0; i < 128; ++i)
    EXPECT_EQ(std::memcmp(&data().fm.fm_bank[i], spec.instruments[i].regs, 11), 0) << "entry " << i;
}

TEST_F(BadInput, AnImageThatDoesNotBeginADosBlockStillPlays) {
  set_loop(0);
  const std::string image = smf(0, 96, {mtrk(bytes({0x00, 0x90, 60, 64, 0x02, 0x80, 60, 0}) + end_of_track())});
  FarAddr at{0, 0};
  run([&] {
    at = h.dos_block(16);
    at.off = 5;
    test_support::poke(at, image);
  });
  play_midi(at);
  tick();
  EXPECT_EQ(sounding(), (Sounding{{0, 60}}));
  tick(2);
  EXPECT_FALSE(playing());
}

}  // namespace
