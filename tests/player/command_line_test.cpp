// The player's entry as a user meets it: the program run from its start-up
// with a command tail on a fresh PC, C: holding a few files. Refused command
// lines give the title box, the error line and the usage text, cell by cell
// with their attributes, and exit status 0; accepted ones leave the
// classification and the options in the player's state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/core/machine.h"
#include "player/player_data.h"
#include "tests/support/dos_program.h"
#include "tests/support/sequence_images.h"

namespace {

using test_support::DosProgram;
using test_support::ExpectedScreen;

constexpr uint8_t kBlue = 0x09;    // colour 9 on black
constexpr uint8_t kGreen = 0x0A;   // colour 10
constexpr uint8_t kGrey = 0x07;    // colour 7
constexpr uint8_t kRed = 0x0C;     // colour 12
constexpr uint8_t kYellowBlink = 0x8E;  // colour 142: yellow with the blink bit

std::string n(int count, char c) { return std::string(size_t(count), c); }
const char H = '\xCD';  // double horizontal

// The seven rows of the title box, built from the layout: three rows of 79
// columns for the wide box, then the small box from column 23 to column 57.
std::vector<std::string> title_rows() {
  return {
      n(9, ' ') + "\xC9\xCD\xD1" + n(55, H) + "\xD1\xCD\xBB" + n(9, ' '),
      n(9, ' ') + "\xCC\xCD\xBE" + n(22, ' ') + "Korvun 1.0" + n(23, ' ') + "\xD4\xCD\xB9" + n(9, ' '),
      n(9, ' ') + "\xC8" + n(12, H) + "\xCB" + n(33, H) + "\xCB" + n(12, H) + "\xBC" + n(9, ' '),
  };
}
const char* const kFeatures[] = {
    "   MID-CMF-VOC-WAV file player.",
    "   [+/-] Volume adjustment.    ",
    "   [Esc] Quits player.         ",
};

// Puts the title box on `s`; returns the row after it.
int put_title(ExpectedScreen& s) {
  std::vector<std::string> wide = title_rows();
  for (int r = 0; r < 3; ++r) {
    EXPECT_EQ(wide[size_t(r)].size(), 79u);
    s.put(r, 0, wide[size_t(r)], kBlue);
  }
  // The small box hangs from the two CBh of row 3.
  EXPECT_EQ(wide[2][22], '\xCB');
  EXPECT_EQ(wide[2][56], '\xCB');
  for (int i = 0; i < 3; ++i) {
    int row = 3 + i;
    EXPECT_EQ(std::string(kFeatures[i]).size(), 31u);
    int col = s.put(row, 0, n(22, ' ') + "\xBA", kBlue);
    col = s.put(row, col, kFeatures[i], kGreen);
    col = s.put(row, col, "  \xBA", kBlue);
    EXPECT_EQ(col, 57);
    if (i == 2) s.put(row, col, n(22, ' '), kBlue);
  }
  s.put(6, 0, n(22, ' ') + "\xC8" + n(33, H) + "\xBC", kBlue);
  return 7;
}

const char* const kErrorLines[] = {
    nullptr,
    "ERROR:  Not enough parameters!",
    "ERROR:  Not a valid sound or music file!",
    "ERROR:  Second parameter incorrect!",
    "ERROR:  Third parameter incorrect!",
    "ERROR:  Too many parameters!",
    nullptr,
    "ERROR:  Invalid filename or file not found!",
};

ExpectedScreen usage_screen(int code) {
  ExpectedScreen s;
  int row = put_title(s);
  if (kErrorLines[code]) s.put(row++, 0, kErrorLines[code], kYellowBlink);
  s.put(row++, 0, "Usage:  KORVUN  [?] filename.ext [bankfile.ibk] [pc] [l]", kGrey);
  ++row;  // the empty line after the usage line
  s.put(row++, 0, "    Items in [] are optional.", kRed);
  for (const char* line : {"    [?]              View this help screen.",
                           "    filename.ext     Any valid voc, cmf, mid, or wav file. Must use extension.",
                           "    [bankfile.ibk]   Any ibk file.  If not specified, will use default.",
                           "    [pc]             Use internal speaker for VOC file playback.",
                           "    [l]              Loop a MID or CMF file continuously."})
    s.put(row++, 0, line, kGrey);
  return s;
}

// The files of drive C: for the command lines below; X.WAV is a folder. The
// host name "long name song.mid" is no 8.3 name: DOS shows it as LONGNA~1.MID.
void put_files(DosProgram& dos) {
  for (const char* name :
       {"SONG.WAV", "SONG.VOC", "SONG.CMF", "SONG.MID", "README.TXT", "BANK.IBK", "ABCDEFGH.MID", "long name song.mid"})
    dos.write_file(name);
  dos.write_file("X.WAV/Y.MID");
}

struct Refused {
  const char* tail;
  int code;
};

TEST(PlayerCommandLine, RefusedCommandLinesShowTheUsageScreen) {
  const std::string bank80 = n(76, 'B') + ".IBK";  // one character more than bank_name holds
  ASSERT_EQ(bank80.size(), 80u);
  const std::string bank80_tail = "song.mid " + bank80;
  const std::vector<Refused> cases = {
      {"", 1},
      {"   \t ", 1},
      {"?", 6},
      {"?xyz anything", 6},
      {"?missing.txt pc l a b c", 6},
      {"song.wav pc", 5},
      {"song.wav l", 5},
      {"song.voc l", 3},
      {"song.voc pc x", 4},
      {"song.voc pc l x", 5},
      {"song.mid l bank.ibk", 4},
      {"song.mid bank.ibk x", 4},
      {"song.mid foo a b", 3},
      {"song.mid Pc", 3},
      {"song.cmf pc", 3},
      {"song.mid a b c d e", 3},
      {"song.mid l l l", 5},
      {"readme.txt", 2},
      {"missing.mid", 7},
      {"abcdefghi.mid", 7},     // 13 characters
      {"C:\\X.WAV\\Y.MID", 7},  // longer than 12 characters, though the file exists
      {"X.WAV", 7},             // a folder is not an ordinary file
      {"*.XYZ", 7},
      {bank80_tail.c_str(), 3},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(std::string("tail \"") + c.tail + "\"");
    DosProgram dos;
    put_files(dos);
    int status = dos.run(c.tail);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(test_support::screen_differences(dos.pc(), usage_screen(c.code)), "");
  }
}

struct Accepted {
  const char* tail;
  FileKind kind;
  const char* file_name;
  uint16_t use_speaker, loop_music, bank_given;
  const char* bank_name;
};

TEST(PlayerCommandLine, AcceptedCommandLinesRecordTheKindAndTheOptions) {
  const std::string bank79 = n(75, 'B') + ".IBK";
  const std::string bank79_tail = "song.mid " + bank79 + " l";
  const std::vector<Accepted> cases = {
      {"song.wav", FileKind::wav, "SONG.WAV", 0, 0, 0, ""},
      {"Song.Voc", FileKind::voc, "SONG.VOC", 0, 0, 0, ""},
      {"song.voc pC", FileKind::voc, "SONG.VOC", 1, 0, 0, ""},
      {"song.voc pc l", FileKind::voc, "SONG.VOC", 1, 1, 0, ""},
      {"song.cmf", FileKind::cmf, "SONG.CMF", 0, 0, 0, ""},
      {"song.cmf L", FileKind::cmf, "SONG.CMF", 0, 1, 0, ""},
      {"song.mid bank.ibk l", FileKind::mid, "SONG.MID", 0, 1, 1, "BANK.IBK"},
      {"song.mid l.ibk", FileKind::mid, "SONG.MID", 0, 0, 1, "L.IBK"},
      {"song.mid c:\\banks\\Any.ibk", FileKind::mid, "SONG.MID", 0, 0, 1, "C:\\BANKS\\ANY.IBK"},
      {"\tsong.mid\tl", FileKind::mid, "SONG.MID", 0, 1, 0, ""},
      {"*.MID", FileKind::mid, "*.MID", 0, 0, 0, ""},
      {"s?ng.cmf", FileKind::cmf, "S?NG.CMF", 0, 0, 0, ""},
      {"X.WAV\\Y.MID", FileKind::wav, "X.WAV\\Y.MID", 0, 0, 0, ""},
      {bank79_tail.c_str(), FileKind::mid, "SONG.MID", 0, 1, 1, bank79.c_str()},
      // A whole 8.3 name is 12 characters, the longest the player takes.
      {"abcdefgh.mid", FileKind::mid, "ABCDEFGH.MID", 0, 0, 0, ""},
      {"LONGNA~1.MID l", FileKind::mid, "LONGNA~1.MID", 0, 1, 0, ""},
      {"longna~1.mid", FileKind::mid, "LONGNA~1.MID", 0, 0, 0, ""},
  };
  ExpectedScreen title;
  put_title(title);
  for (const Accepted& c : cases) {
    SCOPED_TRACE(std::string("tail \"") + c.tail + "\"");
    DosProgram dos;
    put_files(dos);
    int status = dos.run(c.tail);
    EXPECT_EQ(status, 0);

    const PlayerData& pd = player_data();
    EXPECT_EQ(int(pd.file_kind), int(c.kind));
    EXPECT_STREQ(pd.file_name, c.file_name);
    EXPECT_EQ(pd.state.use_speaker, c.use_speaker);
    EXPECT_EQ(pd.state.loop_music, c.loop_music);
    EXPECT_EQ(pd.state.bank_given, c.bank_given);
    EXPECT_STREQ(pd.state.bank_name, c.bank_name);

    // The title box is drawn, and no usage screen follows it.
    for (int r = 0; r < 7; ++r)
      for (int col = 0; col < 80; ++col) {
        ASSERT_EQ(dos.pc().video().char_at(r, col), title.char_at(r, col)) << "row " << r + 1 << " col " << col + 1;
        ASSERT_EQ(dos.pc().video().attribute_at(r, col), title.attribute_at(r, col))
            << "row " << r + 1 << " col " << col + 1;
      }
    for (int r = 7; r < 25; ++r) {
      EXPECT_EQ(dos.row_text(r).find("Usage:"), std::string::npos) << dos.row_text(r);
      EXPECT_EQ(dos.row_text(r).find("ERROR:"), std::string::npos) << dos.row_text(r);
    }
  }
}

TEST(PlayerCommandLine, AHiddenFileIsRefusedAsNotFound) {
  // The mounted folder shows host names that start with a dot as hidden
  // files; DOS itself says under which name.
  DosProgram dos;
  dos.write_file(".secret.mid");
  DosFindRecord record{};
  int hidden = -2, ordinary = -2;
  dos.load("").call([&] {
    hidden = rt_findfirst("*.*", &record, DOS_ATTR_HIDDEN);
    DosFindRecord unused{};
    ordinary = rt_findfirst("*.*", &unused, 0);
  });
  ASSERT_EQ(hidden, 0) << "the emulated DOS shows no hidden file";
  ASSERT_NE(record.attribute & DOS_ATTR_HIDDEN, 0);
  EXPECT_EQ(ordinary, -1);
  std::string name = record.name;
  ASSERT_NE(name.find(".MID"), std::string::npos) << name;

  EXPECT_EQ(dos.run(name), 0);
  EXPECT_EQ(test_support::screen_differences(dos.pc(), usage_screen(7)), "");
}

TEST(PlayerCommandLine, TheTitleKeepsTheBackgroundTheScreenHadAtStart) {
  // Start-up takes the attribute of the cell under the cursor: on a screen of
  // white on blue, the title is light blue on blue and the screen is cleared
  // to white on blue.
  DosProgram dos;
  dos.load("?");
  test_support::fill_screen(dos.pc(), 0x1F);
  EXPECT_EQ(dos.program().run(), 0);
  pc::Video& v = dos.pc().video();
  EXPECT_EQ(v.attribute_at(0, 0), 0x19);
  EXPECT_EQ(v.attribute_at(3, 25), 0x1A);
  EXPECT_EQ(v.attribute_at(7, 0), 0x17);    // "Usage:" in colour 7
  EXPECT_EQ(v.attribute_at(9, 4), 0x1C);    // "Items in [] ..." in colour 12
  EXPECT_EQ(v.attribute_at(24, 79), 0x1F);  // cleared in the start-up attribute
}

TEST(PlayerCommandLine, PlaybackShowsTheUpperCasedNameAndAWildcardNameFailsToLoad) {
  using namespace test_support;
  const std::string tune = smf(0, 96, {mtrk(bytes({0x00, 0x90, 60, 64}) + vlq(50) + bytes({0x80, 60, 0}) + end_of_track())});
  struct Case {
    const char* tail;
    const char* line;
  };
  for (const Case& c : {Case{"Song.Mid", "Playing \"SONG.MID\" ... Done."},
                        Case{"s*.mid", "Unable to open \"S*.MID\""}}) {
    SCOPED_TRACE(c.tail);
    DosProgram dos;
    dos.write_file("SONG.MID", tune);
    EXPECT_EQ(dos.run(c.tail), 0);
    int found = 0;
    for (int r = 7; r < 25; ++r) {
      std::string row = dos.row_text(r);
      row.erase(row.find_last_not_of(' ') + 1);
      if (row == c.line) ++found;
    }
    EXPECT_EQ(found, 1) << "the line after the title box and the report";
  }
}

}  // namespace
