// How DOS reads names: 8.3 components cut as DOS cuts them, wildcards, paths
// with drives and "." and "..", the current directory, lookup without regard
// to case, and the aliases under which host names that are no 8.3 names are
// seen.
#include "pc/dos/dos_names.h"
#include "tests/pc/dos/dos_fixture.h"

namespace dos_test {
namespace {

using pc::dos::FcbName;
using pc::dos::parse_component;

TEST(DosNameComponent, IsReadAsDosReadsIt) {
  struct Case {
    const char* text;
    bool wildcards;
    const char* fcb;  // nullptr: refused
  };
  const Case cases[] = {
      {"song.mid", false, "SONG    MID"},
      {"LongFileName.Midi", false, "LONGFILEMID"},  // cut to 8.3
      {"NAME.", false, "NAME       "},
      {"A~1.B", false, "A~1     B  "},
      {"$#&!.@^_", false, "$#&!    @^_"},
      {"a.b.c", false, nullptr},
      {".mid", false, nullptr},
      {"", false, nullptr},
      {"two words", false, nullptr},
      {"a+b", false, nullptr},
      {"semi;colon", false, nullptr},
      {"caf\xE9", false, nullptr},
      {"*.MID", false, nullptr},
      {"*.MID", true, "????????MID"},
      {"*", true, "????????   "},
      {"*.*", true, "???????????"},
      {"S*X.M*", true, "S???????M??"},  // what follows '*' in its part is skipped
      {"?.VOC", true, "?       VOC"},
      {"A?C", true, "A?C        "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<FcbName> n = parse_component(c.text, c.wildcards);
    if (!c.fcb) {
      EXPECT_FALSE(n.has_value());
      continue;
    }
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(std::string(n->c.begin(), n->c.end()), c.fcb);
  }
}

TEST(DosNameComponent, QuestionMarksMatchThePaddingToo) {
  const FcbName pattern = *parse_component("A?", true);
  EXPECT_TRUE(pc::dos::fcb_matches(pattern, FcbName("A", "")));
  EXPECT_TRUE(pc::dos::fcb_matches(pattern, FcbName("AB", "")));
  EXPECT_FALSE(pc::dos::fcb_matches(pattern, FcbName("ABC", "")));
  EXPECT_FALSE(pc::dos::fcb_matches(pattern, FcbName("AB", "X")));
}

class DosNames : public DosFixture {
 protected:
  // The DOS names of a folder, as find-first and find-next list them with hidden entries.
  std::vector<std::string> listing(const std::string& pattern, uint16_t attributes = 0x02) {
    std::vector<std::string> names;
    Call c = named(0x4E, pattern, 0, attributes);
    while (!c.failed()) {
      names.push_back(reinterpret_cast<const char*>(mem().at(pc::FarAddr{0x80 + 30, pc::Dos::kSystemPsp})));
      c = dos(0x4F);
    }
    EXPECT_EQ(c.error(), 0x12);
    return names;
  }
};

TEST_F(DosNames, HostNamesThatAreNoEightThreeNamesGetAliases) {
  write("SONG.MID", "upper");
  write("song.mid", "lower");  // reads as SONG.MID too: the first host name in byte order keeps it
  write("Long Name File.mid", "spaces");
  write("longnamefile.mid", "long");
  write("my.song.mid", "dots");
  write("song.midi", "long extension");
  write(".hidden.mid", "hidden");
  write("Readme.Txt", "mixed case");
  EXPECT_EQ(listing("*.*"),
            (std::vector<std::string>{"HIDDEN~1.MID", "LONGNA~1.MID", "LONGNA~2.MID", "MYSONG~1.MID", "README.TXT",
                                      "SONG.MID", "SONG~1.MID", "SONG~2.MID"}));
  // Each name leads to its own host file, in any case.
  EXPECT_EQ(dos_file("song.mid"), "upper");
  EXPECT_EQ(dos_file("Song~1.Mid"), "lower");
  EXPECT_EQ(dos_file("LONGNA~1.MID"), "spaces");
  EXPECT_EQ(dos_file("longna~2.mid"), "long");
  EXPECT_EQ(dos_file("MYSONG~1.MID"), "dots");
  EXPECT_EQ(dos_file("SONG~2.MID"), "long extension");
  EXPECT_EQ(dos_file("HIDDEN~1.MID"), "hidden");
  EXPECT_EQ(dos_file("readme.txt"), "mixed case");
  // DOS cuts the long name to LONGNAME.MID, which no host file is seen as.
  EXPECT_EQ(open("longnamefile.mid").error(), 2);
}

TEST_F(DosNames, AliasesStayClearOfRealNames) {
  write("LONGNA~1.MID", "real");
  write("longname-one.mid", "aliased");
  EXPECT_EQ(listing("*.MID"), (std::vector<std::string>{"LONGNA~1.MID", "LONGNA~2.MID"}));
  EXPECT_EQ(dos_file("LONGNA~2.MID"), "aliased");
}

// A file that appears later (korvun's own output beside the song, a file
// another program writes) takes the next free number; the alias a program
// was already told stays its file's, and so does an 8.3 name's place.
TEST_F(DosNames, AnAliasOnceGivenStaysItsFilesWhenOthersAppear) {
  write("Long Name Song.mid", "song");
  EXPECT_EQ(pc().dos().dos_name('C', "Long Name Song.mid"), "LONGNA~1.MID");
  write("Long Name Older.mid", "appeared");  // before the song in host order
  EXPECT_EQ(listing("*.MID"), (std::vector<std::string>{"LONGNA~1.MID", "LONGNA~2.MID"}));
  EXPECT_EQ(dos_file("LONGNA~1.MID"), "song");
  EXPECT_EQ(dos_file("LONGNA~2.MID"), "appeared");
  // A real 8.3 name that comes to read as a given alias takes it: the
  // aliased file then moves to a free number.
  write("LONGNA~1.MID", "real");
  EXPECT_EQ(dos_file("LONGNA~1.MID"), "real");
  EXPECT_EQ(dos_file("LONGNA~2.MID"), "appeared");
  EXPECT_EQ(dos_file("LONGNA~3.MID"), "song");
}

TEST_F(DosNames, TheHostAsksDosForTheNameOfAFile) {
  write("Long Name File.mid");
  write("plain.voc");
  write("sub/Deep Song.cmf");
  EXPECT_EQ(pc().dos().dos_name('C', "Long Name File.mid"), "LONGNA~1.MID");
  EXPECT_EQ(pc().dos().dos_name('c', "plain.voc"), "PLAIN.VOC");
  EXPECT_EQ(pc().dos().dos_name('C', "sub/Deep Song.cmf"), "SUB\\DEEPSO~1.CMF");
  EXPECT_EQ(pc().dos().dos_name('C', "missing.mid"), "");
  EXPECT_EQ(pc().dos().dos_name('C', "../mount/plain.voc"), "");
  EXPECT_EQ(pc().dos().dos_name('Q', "plain.voc"), "");
}

TEST_F(DosNames, PathsWithDrivesFoldersAndDots) {
  write("top.txt", "top");
  write("sub/inner/file.txt", "deep");
  write("Other Folder/x.txt", "aliased folder");
  const char* deep[] = {
      "SUB\\INNER\\FILE.TXT",     "\\sub\\inner\\file.txt",         "C:\\SUB\\INNER\\FILE.TXT",
      "c:sub\\inner\\file.txt",   "/SUB/INNER/FILE.TXT",            "C:/sub\\inner/file.txt",
      "SUB\\..\\SUB\\INNER\\.\\FILE.TXT", "SUB\\INNER\\\\FILE.TXT", "SUBDIRECTORY\\INNER\\FILE.TXT" /* cut */,
  };
  write("subdirec/inner/file.txt", "cut folder");
  for (const char* p : deep) {
    SCOPED_TRACE(p);
    EXPECT_EQ(dos_file(p), std::string(p).find("SUBDIRECTORY") == 0 ? "cut folder" : "deep");
  }
  EXPECT_EQ(dos_file("OTHERF~1\\X.TXT"), "aliased folder");
  EXPECT_EQ(open("..\\TOP.TXT").error(), 3);       // nothing above the root
  EXPECT_EQ(open("SUB\\..\\..\\TOP.TXT").error(), 3);
  EXPECT_EQ(open("SUB\\NOPE\\FILE.TXT").error(), 3);
  EXPECT_EQ(open("SUB\\INNER\\NOPE.TXT").error(), 2);
}

TEST_F(DosNames, TheCurrentDirectoryOfEachDrive) {
  write("top.txt", "top");
  write("sub/inner/file.txt", "deep");
  EXPECT_FALSE(named(0x3B, "SUB\\INNER").failed());
  EXPECT_EQ(dos_file("FILE.TXT"), "deep");
  EXPECT_EQ(dos_file("..\\..\\TOP.TXT"), "top");
  EXPECT_EQ(dos_file("\\TOP.TXT"), "top");

  pc::Regs r;
  r.ax = 0x4700;
  r.dx = 0;  // the current drive
  r.ds = kScratch;
  r.si = kBufferOffset;
  Call cwd = dos(r);
  EXPECT_FALSE(cwd.failed());
  EXPECT_EQ(cwd.r.ax, 0x0100);
  EXPECT_STREQ(reinterpret_cast<const char*>(mem().at(pc::FarAddr{kBufferOffset, kScratch})), "SUB\\INNER");

  EXPECT_FALSE(named(0x3B, "..").failed());
  r.dx = 3;  // C: counted from A: = 1
  dos(r);
  EXPECT_STREQ(reinterpret_cast<const char*>(mem().at(pc::FarAddr{kBufferOffset, kScratch})), "SUB");
  EXPECT_EQ(named(0x3B, "NOPE").error(), 3);
  EXPECT_EQ(named(0x3B, "\\TOP.TXT").error(), 3);  // a file is no directory
  EXPECT_FALSE(named(0x3B, "\\").failed());
  dos(r);
  EXPECT_STREQ(reinterpret_cast<const char*>(mem().at(pc::FarAddr{kBufferOffset, kScratch})), "");
}

TEST_F(DosNames, DrivesAreSelectedByLetter) {
  fs::create_directories(root_ / "other");
  write_host(root_ / "other" / "d.txt", "on D");
  EXPECT_EQ(pc().dos().next_free_drive(), 'D');
  ASSERT_TRUE(pc().dos().mount('d', (root_ / "other").string()));
  EXPECT_FALSE(pc().dos().mount('E', (root_ / "no such folder").string()));
  EXPECT_FALSE(pc().dos().mount('B', (root_ / "other").string()));  // floppies are not mounted
  EXPECT_EQ(pc().dos().next_free_drive(), 'E');
  EXPECT_EQ(dos(0x19).r.al(), 2);  // C: is current: it was mounted first
  EXPECT_EQ(dos_file("D:D.TXT"), "on D");
  EXPECT_EQ(open("D.TXT").error(), 2);
  pc::Regs r;
  r.ax = 0x0E00;
  r.dx = 3;  // D:
  EXPECT_EQ(dos(r).r.al(), 26);  // LASTDRIVE=Z
  EXPECT_EQ(dos(0x19).r.al(), 3);
  EXPECT_EQ(pc().dos().current_drive(), 'D');
  EXPECT_EQ(dos_file("D.TXT"), "on D");
  r.dx = 20;  // U: has nothing mounted: the current drive stays
  dos(r);
  EXPECT_EQ(dos(0x19).r.al(), 3);
}

TEST_F(DosNames, PathsLongerThanDosHoldsAreRefused) {
  std::string deep;
  for (int i = 0; i < 9; ++i) deep += "FOLDER" + std::to_string(i) + "\\";
  fs::path host = mount_;
  for (int i = 0; i < 9; ++i) host /= "FOLDER" + std::to_string(i);
  write_host(host / "F.TXT", "x");
  EXPECT_EQ(open(deep + "F.TXT").error(), 3);  // 3 + 9 * 8 + 5 characters, more than 79
  EXPECT_EQ(open(std::string(200, 'A')).error(), 3);
}

}  // namespace
}  // namespace dos_test
