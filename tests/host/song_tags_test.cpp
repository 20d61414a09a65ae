// The tags korvun takes from a song file: a CMF header's strings where they
// lie in the file's free space and are text, a MIDI file's first track's
// name and copyright notice; nothing from music data, control codes or a
// file of another kind.
#include "host/cli/song_tags.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "support/corpus.h"

namespace host {
namespace {

using Bytes = std::vector<uint8_t>;

void put16(Bytes& b, size_t at, size_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}

// A CMF file: the 40-byte header, `free` (the strings), one instrument and
// a short track; each string offset is from the file's start (0: none).
struct Cmf {
  Bytes bytes;
  size_t instruments = 0, music = 0;
};
Cmf cmf(const std::string& free, size_t title, size_t composer, size_t remarks) {
  Cmf c;
  c.bytes.assign(0x28, 0);
  const char magic[] = "CTMF";
  std::copy(magic, magic + 4, c.bytes.begin());
  put16(c.bytes, 4, 0x0101);
  c.instruments = 0x28 + free.size();
  c.music = c.instruments + 16;
  put16(c.bytes, 6, c.instruments);
  put16(c.bytes, 8, c.music);
  put16(c.bytes, 10, 48);
  put16(c.bytes, 12, 96);
  put16(c.bytes, 14, title);
  put16(c.bytes, 16, composer);
  put16(c.bytes, 18, remarks);
  put16(c.bytes, 0x24, 1);
  c.bytes.insert(c.bytes.end(), free.begin(), free.end());
  c.bytes.insert(c.bytes.end(), 16, uint8_t(0x21));
  for (uint8_t m : {0x00, 0xC0, 0x00, 0x00, 0x90, 0x3C, 0x64, 0x60, 0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00})
    c.bytes.push_back(m);
  return c;
}

TEST(SongTags, ACmfFilesTitleComposerAndRemarks) {
  // Code page 437: 82h is e acute. Line ends become LF; blanks at the ends go.
  const std::string free = std::string("Title\0 Compos\x82r \0Line 1\r\nLine 2\r\n\0", 34);
  const SoundTags t = song_tags(cmf(free, 0x28, 0x28 + 6, 0x28 + 17).bytes);
  EXPECT_EQ(t.title, "Title");
  EXPECT_EQ(t.artist, "Compos\xC3\xA9r");
  EXPECT_EQ(t.comment, "Line 1\nLine 2");
  EXPECT_EQ(t.copyright, "");
  // After the music's end-of-track event, as korvun's own example has them.
  Cmf after = cmf("", 0, 0, 0);
  const size_t at = after.bytes.size();
  for (char ch : std::string("Late title")) after.bytes.push_back(uint8_t(ch));
  after.bytes.push_back(0);
  put16(after.bytes, 14, at);
  EXPECT_EQ(song_tags(after.bytes).title, "Late title");
  // A long remark is cut between two characters (82h is two bytes in UTF-8).
  const std::string remark = std::string(511, 'a') + "\x82\x82";
  const SoundTags cut = song_tags(cmf(remark + '\0', 0, 0, 0x28).bytes);
  EXPECT_EQ(cut.comment, std::string(511, 'a'));
}

// Offsets that point at anything but a string of text give no tag.
TEST(SongTags, ACmfStringOutsideTheFreeSpaceOrNoTextGivesNoTag) {
  const std::string free = std::string("ok\0A\x01" "B\0   \0\xC9\xCD\xCD\xBB\0", 16);
  const Cmf base = cmf(free, 0, 0, 0);
  struct Case {
    const char* what;
    size_t offset;
  };
  const Case cases[] = {
      {"none", 0},
      {"in the header's own fields", 0x0C},
      {"in the instrument block", base.instruments + 2},
      {"the music block", base.music},
      {"further in the music", base.music + 4},
      {"past the end", base.bytes.size() + 10},
      {"a control code", 0x28 + 3},
      {"blanks only", 0x28 + 7},
      {"no letter or digit", 0x28 + 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Cmf file = base;
    put16(file.bytes, 14, c.offset);
    put16(file.bytes, 16, c.offset);
    put16(file.bytes, 18, c.offset);
    const SoundTags t = song_tags(file.bytes);
    EXPECT_EQ(t.title + t.artist + t.comment, "");
  }
  // A string that no NUL ends before the file does (its header's music
  // block said to begin past the end).
  Bytes open_ended = cmf("", 0, 0, 0).bytes;
  const size_t at = open_ended.size();
  for (char ch : std::string("Unended")) open_ended.push_back(uint8_t(ch));
  put16(open_ended, 8, at + 100);
  put16(open_ended, 14, at);
  EXPECT_EQ(song_tags(open_ended).title, "");
  open_ended.push_back(0);
  EXPECT_EQ(song_tags(open_ended).title, "Unended");
}

// A MIDI file: the header and the tracks given as their event bytes.
Bytes midi(const std::vector<Bytes>& tracks) {
  Bytes b = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, uint8_t(tracks.size()), 0, 96};
  for (const Bytes& t : tracks) {
    const size_t n = t.size();
    b.insert(b.end(), {'M', 'T', 'r', 'k', uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
    b.insert(b.end(), t.begin(), t.end());
  }
  return b;
}
Bytes meta(uint8_t type, const std::string& text) {
  Bytes b = {0x00, 0xFF, type, uint8_t(text.size())};
  b.insert(b.end(), text.begin(), text.end());
  return b;
}
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
const Bytes kNotes = {0x00, 0x90, 0x3C, 0x64, 0x10, 0x3E, 0x64, 0x00, 0xC0, 0x05, 0x00, 0xF0, 0x02, 0x7E, 0xF7};
const Bytes kEnd = {0x00, 0xFF, 0x2F, 0x00};

TEST(SongTags, AMidiFilesFirstTrackNameAndCopyright) {
  struct Case {
    const char* what;
    Bytes file;
    std::string title, copyright;
  };
  const Case cases[] = {
      {"name and copyright", midi({meta(3, "Song") + meta(2, "(C) 1995") + kEnd}), "Song", "(C) 1995"},
      {"found past notes, a program change and a SysEx", midi({kNotes + meta(2, "late (c)") + meta(3, "late") + kEnd}),
       "late", "late (c)"},
      {"the first of each", midi({meta(3, "one") + meta(3, "two") + kEnd}), "one", ""},
      {"another track's name is an instrument's", midi({kNotes + kEnd, meta(3, "Bass") + kEnd}), "", ""},
      {"UTF-8 as it is", midi({meta(3, "Caf\xC3\xA9") + kEnd}), "Caf\xC3\xA9", ""},
      {"else Windows-1252", midi({meta(2, "\xA9 1995 \x93Q\x94") + kEnd}), "",
       "\xC2\xA9 1995 \xE2\x80\x9CQ\xE2\x80\x9D"},
      {"a control code", midi({meta(3, "bad\x02name") + kEnd}), "", ""},
      {"a byte Windows-1252 has no character for", midi({meta(3, "bad\x81") + kEnd}), "", ""},
      {"after the end of the track", midi({kEnd + meta(3, "after")}), "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SoundTags t = song_tags(c.file);
    EXPECT_EQ(t.title, c.title);
    EXPECT_EQ(t.copyright, c.copyright);
    EXPECT_EQ(t.artist + t.comment, "");
  }
  const Bytes voc = {'C', 'r', 'e', 'a', 't', 'i', 'v', 'e', ' ', 'V', 'o', 'i', 'c', 'e'};
  const SoundTags none = song_tags(voc);
  EXPECT_EQ(none.title + none.copyright, "");
}

Bytes read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The real files: the CMF files of the corpus hold no strings (their
// offsets are 0 or past the end) and give no tag; one whose title is made to
// point at its music gives none either; the MIDI files' names and notices.
TEST(SongTags, TheCorpusFilesGiveTheirTagsAndNoGarbage) {
  if (auto why = test_support::corpus_missing(); !why.empty()) GTEST_SKIP() << why;
  const std::filesystem::path dir = test_support::corpus_dir();
  for (const char* name : {"adplug_2.CMF", "adplug_SNDTRACK.CMF", "adplug_fuzz_i-100_12.cmf",
                           "adplug_fuzz_i-100_13.cmf"}) {
    SCOPED_TRACE(name);
    Bytes b = read(dir / "cmf" / name);
    ASSERT_GT(b.size(), 0x28u);
    SoundTags t = song_tags(b);
    EXPECT_EQ(t.title + t.artist + t.comment + t.copyright, "");
    // The title pointed at the music, and into the music's first bytes.
    const size_t music = size_t(b[8]) | size_t(b[9]) << 8;
    for (size_t into : {0, 1, 5}) {
      put16(b, 14, music + into);
      EXPECT_EQ(song_tags(b).title, "") << "the title at the music's byte " << into;
    }
  }
  struct Midi {
    const char* name;
    const char* title;
    const char* copyright;
  };
  const Midi midis[] = {
      {"jazz_test-2-tracks-type-1.mid", "Standard MIDI file type 1", "https://jazz-soft.net"},
      {"jazz_test-karaoke-kar.mid", "Karaoke .KAR Test", "https://jazz-soft.net"},
      {"jazz_test-corrupt-file-missing-byte.mid", "Corrupt File: Mising Byte", "https://jazz-soft.net"},
      {"adplug_GRABBAG.MID", "", ""},  // its names are the instruments' tracks'
      {"adplug_TEST16.MID", "", ""},
  };
  for (const Midi& m : midis) {
    SCOPED_TRACE(m.name);
    const SoundTags t = song_tags(std::vector<std::string>{(dir / "mid" / m.name).string()});
    EXPECT_EQ(t.title, m.title);
    EXPECT_EQ(t.copyright, m.copyright);
  }
}

}  // namespace
}  // namespace host
