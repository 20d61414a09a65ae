// The sequencer on real MIDI and CMF files of the shared corpus (skipped
// when it is absent) and on the shipped examples: each playable song ends
// exactly at the tick its longest track says, test files play the notes their
// authors wrote, and the negative cases are refused or end without reading
// past the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "driver/fm/instruments.h"
#include "tests/support/corpus.h"
#include "tests/support/sequencer_fixture.h"

namespace {

using test_support::SequencerTest;

const std::filesystem::path kCorpus = test_support::corpus_dir();

std::string read_corpus(const std::string& relative) {
  std::ifstream in(kCorpus / relative, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The tick of a track's end of track, walked the way the MIDI file format
// defines the events: the sum of its delta times. -1 when the track has
// none within its bytes.
long track_length(const std::string& s, size_t at, size_t end) {
  auto vlq = [&](uint32_t& v) {
    v = 0;
    for (int i = 0; i < 4 && at < end; ++i) {
      uint8_t b = uint8_t(s[at++]);
      v = (v << 7) | (b & 0x7F);
      if (!(b & 0x80)) return true;
    }
    return false;
  };
  long now = 0;
  uint8_t status = 0;
  uint32_t v;
  while (at < end) {
    if (!vlq(v)) return -1;
    now += long(v);
    if (at >= end) return -1;
    uint8_t b = uint8_t(s[at]);
    if (b == 0xFF) {
      if (at + 1 >= end) return -1;
      uint8_t type = uint8_t(s[at + 1]);
      at += 2;
      if (type == 0x2F) return now;
      if (!vlq(v)) return -1;
      at += v;
    } else if (b == 0xF0 || b == 0xF7) {
      ++at;
      if (!vlq(v)) return -1;
      at += v;
    } else {
      if (b & 0x80) {
        status = b;
        ++at;
      } else if (status == 0) {
        ++at;  // a data byte without a status
        continue;
      }
      const uint8_t kind = status & 0xF0;
      at += kind == 0xF0 ? 0 : (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
    }
  }
  return -1;
}

uint16_t be16(const std::string& s, size_t at) { return uint16_t((uint8_t(s[at]) << 8) | uint8_t(s[at + 1])); }
uint16_t le16(const std::string& s, size_t at) { return uint16_t(uint8_t(s[at]) | (uint8_t(s[at + 1]) << 8)); }

// The tick in which a MIDI file's last track ends: one more than its longest
// track, since the events at delta 0 come at the first tick.
long midi_end_tick(const std::string& s) {
  long longest = 0;
  size_t chunk = 14;
  for (int t = 0; t < be16(s, 10); ++t) {
    const size_t length = (size_t(be16(s, chunk + 4)) << 16) | be16(s, chunk + 6);
    const long l = track_length(s, chunk + 8, std::min(s.size(), chunk + 8 + length));
    if (l < 0) return -1;
    longest = std::max(longest, l);
    chunk += 8 + length;
  }
  return longest + 1;
}

// Whole songs played out tick by tick, without the loop.
class Songs : public SequencerTest {
 protected:
  void SetUp() override {
    SequencerTest::SetUp();
    set_loop(0);
  }

  // Ticks until the sequence ends (at most `limit`); the notes that started
  // sounding on the way, in order. With `clean`, every tick is checked for
  // notes from past the image (place_before_poison); -2 once one sounds.
  long play_out(long limit, std::vector<int>* started = nullptr, bool clean = false) {
    std::set<std::pair<int, int>> before;
    for (long t = 1; t <= limit; ++t) {
      tick();
      if (clean && poison_sounds()) {
        ADD_FAILURE() << "a note from past the image sounds at tick " << t;
        return -2;
      }
      if (started) {
        std::set<std::pair<int, int>> now;
        for (const FmVoice& v : data().fm.voices)
          if (v.note != 0) now.insert({&v - data().fm.voices, v.note + 12});
        for (const auto& vn : now)
          if (!before.count(vn)) started->push_back(vn.second);
        before = now;
      }
      if (!playing()) return t;
    }
    return -1;
  }
};

class Corpus : public Songs {
 protected:
  void SetUp() override {
    if (const std::string why = test_support::corpus_missing(); !why.empty()) GTEST_SKIP() << why;
    Songs::SetUp();
  }
};

struct SongCase {
  const char* file;
  long expected_ticks;  // 0: computed from the file
};

TEST_F(Corpus, EachMidiSongEndsAtTheTickOfItsLongestTrack) {
  const SongCase songs[] = {
      {"mid/adplug_GRABBAG.MID", 0},
      {"mid/adplug_TEST16.MID", 0},
      {"mid/mimetype_midi.mid", 0},
      {"mid/jazz_test-2-tracks-type-0.mid", 0},
      {"mid/jazz_test-2-tracks-type-1.mid", 0},
      {"mid/jazz_test-karaoke-kar.mid", 0},
      {"mid/jazz_test-all-gm-percussion.mid", 0},
  };
  for (const SongCase& c : songs) {
    const std::string file = read_corpus(c.file);
    ASSERT_FALSE(file.empty()) << c.file;
    const long expected = midi_end_tick(file);
    ASSERT_GT(expected, 1) << c.file;
    play_midi(place_before_poison(file));  // none of them uses channel 16
    ASSERT_TRUE(playing()) << c.file;
    EXPECT_EQ(play_out(expected + 10, nullptr, true), expected) << c.file;
  }
}

TEST_F(Corpus, RunningStatusAcrossMetaAndSystemExclusiveEventsPlaysTheWholeScale) {
  const std::vector<int> scale = {60, 62, 64, 65, 67, 69, 71, 72};
  for (const char* name : {"mid/jazz_test-running-status-metaevent.mid", "mid/jazz_test-running-status-sysex.mid",
                           "mid/jazz_test-corrupt-file-missing-byte.mid"}) {
    const std::string file = read_corpus(name);
    ASSERT_FALSE(file.empty()) << name;
    play_midi(place_before_poison(file));
    std::vector<int> started;
    EXPECT_EQ(play_out(2000, &started, true), 8 * 96 + 1) << name;
    EXPECT_EQ(started, scale) << name;
  }
}

TEST_F(Corpus, AFormatTwoFileIsRefused) {
  play_midi(place(read_corpus("mid/jazz_test-2-tracks-type-2.mid")));
  EXPECT_FALSE(playing());
}

TEST_F(Corpus, EachCmfSongEndsAtTheTickOfItsMusicBlocksEnd) {
  for (const char* name : {"cmf/adplug_2.CMF", "cmf/adplug_SNDTRACK.CMF"}) {
    const std::string file = read_corpus(name);
    ASSERT_FALSE(file.empty()) << name;
    const long length = track_length(file, le16(file, 8), file.size());
    ASSERT_GT(length, 0) << name;
    ASSERT_EQ(play_cmf(place(file)), 1) << name;
    EXPECT_EQ(divisor(), 1193180 / le16(file, 12)) << name;
    // Both switch rhythm mode on.
    EXPECT_EQ(play_out(length + 10), length + 1) << name;
    EXPECT_EQ(data().fm.rhythm_flag, 1) << name;
  }
}

TEST_F(Corpus, AFileWithTheCmfExtensionButAnotherMagicIsRefused) {
  EXPECT_EQ(play_cmf(place(read_corpus("cmf/adplug_NECRONOM_notCTMF.CMF"))), 0);
  EXPECT_FALSE(playing());
}

struct FuzzCase {
  const char* file;
  int instruments_inside;  // records that lie whole inside the file's block
  uint16_t divisor;        // the tick it sets
};

TEST_F(Corpus, FuzzedCmfFilesEndWithoutReadingPastThemselves) {
  // Both announce 63,222 instruments; the music block lies past the end of
  // each, and so do the instrument records of the first, whose clock rate
  // of 63,222 ticks a second gets the fastest tick, 2,000 a second.
  const FuzzCase cases[] = {{"cmf/adplug_fuzz_i-100_12.cmf", 0, 597}, {"cmf/adplug_fuzz_i-100_13.cmf", 1, 12428}};
  for (const FuzzCase& c : cases) {
    const std::string file = read_corpus(c.file);
    ASSERT_FALSE(file.empty()) << c.file;
    const uint16_t record = le16(file, 6);
    ASSERT_EQ(play_cmf(place_before_poison(file, kPoisonWindow)), 1) << c.file;
    EXPECT_EQ(divisor(), c.divisor) << c.file;
    EXPECT_EQ(pit_divisor(), c.divisor) << c.file;
    for (int i = 0; i < 128; ++i) {
      const void* expected = i < c.instruments_inside ? static_cast<const void*>(file.data() + record + 16 * i)
                                                      : static_cast<const void*>(&drv::fm_builtin_bank[i]);
      EXPECT_EQ(std::memcmp(&data().fm.fm_bank[i], expected, 11), 0) << c.file << ": bank entry " << i;
    }
    EXPECT_EQ(play_out(200, nullptr, true), 1) << c.file;
    if (c.instruments_inside > 0) run([] { drv::fm_bank_init(); });  // the next file starts from the built-in bank
  }
}

// The examples korvun ships (written by tools/make_examples.py): every track
// ends with its own end-of-track event, before the chunk's end or the CMF
// file's texts, and each song ends at the tick its events say.
const std::filesystem::path kExamples = std::filesystem::path(KORVUN_SOURCE_DIR) / "examples";

std::string read_example(const char* name) {
  std::ifstream in(kExamples / name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

using Examples = Songs;

TEST_F(Examples, TheMidiDemoEndsAtTheTickOfItsLongestTrack) {
  const std::string file = read_example("DEMO.MID");
  ASSERT_FALSE(file.empty());
  const long expected = midi_end_tick(file);
  ASSERT_GT(expected, 1) << "a track without its end-of-track event";
  play_midi(place_before_poison(file));
  EXPECT_EQ(play_out(expected + 10, nullptr, true), expected);
  EXPECT_EQ(divisor(), 8070) << "the last tempo, 92 beats a minute";
}

TEST_F(Examples, TheCmfDemoEndsAtTheTickOfItsMusicBlocksEnd) {
  const std::string file = read_example("DEMO.CMF");
  ASSERT_FALSE(file.empty());
  const long length = track_length(file, le16(file, 8), le16(file, 14));  // the title follows the music
  ASSERT_GT(length, 0) << "the music block has no end-of-track event before the texts";
  ASSERT_EQ(play_cmf(place(file)), 1);
  EXPECT_EQ(divisor(), 12428);
  EXPECT_EQ(play_out(length + 10), length + 1);
}

}  // namespace
