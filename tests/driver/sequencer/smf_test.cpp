// Standard MIDI file playback through function 12: which headers and chunks
// are accepted, the event grammar (running status, meta events, system
// exclusive, the data bytes of each message), track order within a tick and
// the rhythm flag carried from an earlier sequence.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "tests/support/sequencer_fixture.h"

namespace {

using test_support::bytes;
using test_support::end_of_track;
using test_support::mtrk;
using test_support::OplWrite;
using test_support::OplWrites;
using test_support::SequencerTest;
using test_support::smf;
using test_support::smf_header;
using test_support::tempo_event;
using test_support::vlq;
using Sounding = std::vector<std::pair<int, int>>;

class MidiFile : public SequencerTest {
 protected:
  // A one-track format-0 file at 96 ticks a quarter.
  void play_track(const std::string& data) { play_midi(place(smf(0, 96, {mtrk(data)}))); }
};

const std::string kNote60 = bytes({0x00, 0x90, 60, 64});
// An end of track 100 ticks on.
const std::string kHold = vlq(100) + bytes({0xFF, 0x2F, 0x00});

struct HeaderCase {
  const char* name;
  std::string image;
  bool accepted;
};

TEST_F(MidiFile, TheHeaderAndTheTrackChunksDecideWhetherTheFilePlays) {
  const std::string track = mtrk(kNote60 + bytes({0x10, 0xFF, 0x2F, 0x00}));
  std::string long_header = "MThd" + bytes({0, 0, 0, 8, 0, 0, 0, 1, 0, 96, 0, 0}) + track;
  // A chunk's length is used in all its 32 bits: one with a high word runs
  // past the image, and the next chunk is not where the low word says.
  std::string high_length = track;
  high_length[4] = 0x01;
  high_length[5] = 0x02;
  const std::string second = mtrk(vlq(20) + bytes({0xFF, 0x2F, 0x00}));
  const HeaderCase cases[] = {
      {"format 0", smf(0, 96, {track}), true},
      {"format 1", smf(1, 96, {track}), true},
      {"format 2", smf(2, 96, {track}), false},
      {"format field 0100h", smf(0x0100, 96, {track}), true},
      {"format field 0501h", smf(0x0501, 96, {track}), true},
      {"format field 0102h", smf(0x0102, 96, {track}), false},
      {"not MThd", "MThx" + smf(0, 96, {track}).substr(4), false},
      {"a header longer than 6 bytes", long_header, false},
      {"another chunk before the track", smf_header(0, 1, 96) + "XFIH" + bytes({0, 0, 0, 2, 1, 2}) + track, false},
      {"not MTrk", smf(0, 96, {"MTrx" + track.substr(4)}), false},
      {"two tracks announced, one there", smf_header(1, 2, 96) + track, false},
      {"a chunk length with a high word", smf(1, 96, {high_length, second}), false},
      {"one track, its chunk length with a high word", smf(0, 96, {high_length}), true},
  };
  set_loop(0);
  for (const HeaderCase& c : cases) {
    play_midi(place(c.image));
    EXPECT_EQ(playing(), c.accepted) << c.name;
    tick();
    EXPECT_EQ(sounding(), c.accepted ? (Sounding{{0, 60}}) : Sounding{}) << c.name;
  }
}

TEST_F(MidiFile, ARefusedImageLeavesTheSequencerIdleEvenAfterAnotherPlayed) {
  play_track(kNote60 + vlq(500) + bytes({0xFF, 0x2F, 0x00}));
  tick();
  ASSERT_TRUE(playing());
  play_midi(place(smf(2, 96, {mtrk(kNote60 + end_of_track())})));
  EXPECT_FALSE(playing());
  EXPECT_EQ(sounding(), Sounding{});  // the start reset the voices
  resume();
  tick(5);
  EXPECT_EQ(sounding(), Sounding{}) << "the earlier tracks are not stepped through the new image";
}

TEST_F(MidiFile, AFileWithNoTracksIsAcceptedAndPlaysNothingUntilStopped) {
  play_midi(place(smf(0, 96, {})));
  take_writes();
  tick(50);
  EXPECT_TRUE(playing());
  EXPECT_EQ(take_writes(), OplWrites{});
  stop();
  EXPECT_FALSE(playing());
}

TEST_F(MidiFile, RunningStatusContinuesAcrossAMetaEvent) {
  play_track(bytes({0x00, 0x90, 60, 64, 0x00, 0xFF, 0x01, 0x00, 0x0A, 60, 0x00}) + end_of_track());
  tick();
  EXPECT_EQ(sounding(), (Sounding{{0, 60}}));
  tick(9);
  EXPECT_EQ(sounding(), (Sounding{{0, 60}}));
  tick();
  EXPECT_EQ(sounding(), Sounding{});
}

TEST_F(MidiFile, ATextEventOf200BytesIsSkippedWhole) {
  std::string text;
  for (int i = 0; i < 50; ++i) text += bytes({0x00, 0x91, 0x40, 0x40});  // notes, if it were read as events
  ASSERT_EQ(text.size(), 200u);
  play_track(bytes({0x00, 0xFF, 0x01, 0x81, 0x48}) + text + kNote60 + kHold);
  tick();
  EXPECT_EQ(sounding(), (Sounding{{0, 60}}));
}

TEST_F(MidiFile, ATempoEventIsReadAsThreeBytesAfterItsLengthByteWhateverThatSays) {
  for (int length : {0x03, 0x04, 0x00, 0x7F}) {
    play_track(bytes({0x00, 0xFF, 0x51, length, 0x07, 0xA1, 0x20}) + kNote60 + kHold);
    tick();
    EXPECT_EQ(divisor(), 6190) << "length byte " << length;
    EXPECT_EQ(sounding(), (Sounding{{0, 60}})) << "length byte " << length;
    play_track(bytes({0x00}) + tempo_event(250000) + end_of_track());  // a different rate between cases
    tick();
  }
}

TEST_F(MidiFile, EventsOfOneTickAreHandledInTrackOrderAllOfTrackZeroFirst) {
  const std::string t0 = bytes({0x00, 0x90, 60, 64, 0x00, 0x90, 64, 64}) + end_of_track();
  const std::string t1 = bytes({0x00, 0x91, 62, 64}) + end_of_track();
  const std::string t2 = bytes({0x00, 0x92, 67, 64}) + end_of_track();
  play_midi(place(smf(1, 96, {mtrk(t0), mtrk(t1), mtrk(t2)})));
  take_writes();
  tick();
  // Voices are taken lowest first, so the voice order is the handling order.
  EXPECT_EQ(sounding(), (Sounding{{0, 60}, {0, 64}, {1, 62}, {2, 67}}));
  std::vector<uint8_t> keyed;
  for (const OplWrite& w : take_writes())
    if (w.index >= 0xB0 && w.index <= 0xB8 && (w.value & 0x20)) keyed.push_back(w.index);
  EXPECT_EQ(keyed, (std::vector<uint8_t>{0xB0, 0xB1, 0xB2, 0xB3}));
}

TEST_F(MidiFile, EachMessageKindTakesItsDataBytesAlsoInRunningStatus) {
  // Program change and channel pressure take one data byte, the others two;
  // each is repeated in running status before the note that must come out.
  const std::string track = bytes({0x00, 0xC0, 5,    0x00, 7,          // program 5, then 7
                                   0x00, 0xD0, 0x40, 0x00, 0x41,       // channel pressure
                                   0x00, 0xE0, 0x00, 0x40, 0x00, 0x7F, 0x7F,  // pitch bend
                                   0x00, 0xA0, 60, 0x10, 0x00, 61, 0x20,      // key pressure
                                   0x00, 0xB0, 0x07, 0x7F, 0x00, 0x0A, 0x40,  // controllers
                                   0x00, 0x90, 60, 64, 0x00, 64, 64}) +
                            end_of_track();
  play_track(track);
  tick();
  EXPECT_EQ(sounding(), (Sounding{{0, 60}, {0, 64}}));
  EXPECT_EQ(data().fm.channels[0].program, 7);
  EXPECT_EQ(data().fm.voices[0].program, 7);
}

TEST_F(MidiFile, SystemExclusiveEventsAreSkippedByTheirLength) {
  // The bytes inside would be notes if they were read as events.
  const std::string track = bytes({0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7,  // GM on
                                   0x00, 0xF7, 0x04, 0x00, 0x91, 0x41, 0x40,       // escaped bytes
                                   0x00, 0xF0, 0x81, 0x00}) +                     // 128 bytes long
                            std::string(128, '\x10') + kNote60 + kHold;
  play_track(track);
  tick();
  EXPECT_EQ(sounding(), (Sounding{{0, 60}}));
  EXPECT_TRUE(playing());
}

TEST_F(MidiFile, RunningStatusGoesOnAfterASystemExclusiveEvent) {
  play_track(bytes({0x00, 0x90, 60, 64, 0x00, 0xF0, 0x03, 0x7E, 0x09, 0xF7, 0x00, 62, 64}) + end_of_track());
  tick();
  EXPECT_EQ(sounding(), (Sounding{{0, 60}, {0, 62}}));
}

// The track table holds SEQ_TRACK_SLOTS tracks: a file announcing more plays
// those, and what lies past the last of them is never looked at.
TEST_F(MidiFile, OfMoreTracksThanTheTableHoldsTheFirstOnesPlay) {
  ASSERT_EQ(SEQ_TRACK_SLOTS, 64);
  std::vector<std::string> chunks;
  for (int t = 0; t < 63; ++t) chunks.push_back(mtrk(vlq(200) + bytes({0xFF, 0x2F, 0x00})));
  chunks.push_back(mtrk(bytes({0x00, 0x95, 60, 64}) + end_of_track()));  // track 63
  chunks.push_back(mtrk(bytes({0x00, 0x96, 72, 64}) + end_of_track()));  // track 64
  chunks.push_back("JUNK");                                              // never looked at
  std::string image = smf(1, 96, chunks);
  image[10] = 0;
  image[11] = 66;  // 66 tracks announced
  play_midi(place(image));
  EXPECT_TRUE(playing());
  EXPECT_EQ(seq().track_count, 64);
  tick();
  EXPECT_EQ(sounding(), (Sounding{{5, 60}}));
}

TEST_F(MidiFile, ANewStartAfterARhythmSequenceSetsTheDrumsUpAgainOverTheResetsPiano) {
  play_track(bytes({0x00, 0xB0, 0x67, 0x01}) + end_of_track());
  tick();
  ASSERT_EQ(data().fm.rhythm_flag, 1);
  play_track(bytes({0x00, 0x99, 38, 100}) + vlq(100) + bytes({0xFF, 0x2F, 0x00}));
  EXPECT_EQ(data().fm.bd_shadow, 0xE0);
  // The reset loaded program 0 into voices 6 to 8; the drums' operators and
  // frequencies are their own again.
  const OplWrites drums = {{0xBD, 0xE0}, {0x50, 0x0B}, {0x70, 0xA8}, {0xC6, 0x00}, {0x53, 0x04}, {0x51, 0x0D},
                           {0x52, 0x00}, {0x54, 0x07}, {0x55, 0x0D}, {0xA6, 0x38}, {0xB6, 0x09}, {0xC8, 0x01}};
  for (const OplWrite& r : drums) EXPECT_EQ(int(h.pc().opl().reg(r.index)), int(r.value)) << std::hex << int(r.index);
  take_writes();
  tick();
  EXPECT_EQ(take_writes(), (OplWrites{{0xBD, 0xE8}}));  // channel 9 plays the snare drum
}

}  // namespace
