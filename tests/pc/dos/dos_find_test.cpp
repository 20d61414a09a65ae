// Find-first and find-next: the DOS attribute rules, FCB wildcards, folders
// in the pattern, the dot entries, the volume label, the 43-byte record at
// the DTA and the search state it carries.
#include <sys/time.h>

#include <cstdlib>
#include <ctime>

#include "tests/pc/dos/dos_fixture.h"

namespace dos_test {
namespace {

constexpr uint16_t kDtaOffset = 0x0400;

class DosFind : public DosFixture {
 protected:
  DosFind() {
    set_dta(kDtaOffset);
    write("song.mid", "0123456789");
    write("tune.mid");
    write("a.voc");
    write("b.voc");
    write("noext");
    write(".hidden.mid");
    write("ro.mid");
    fs::permissions(mount_ / "ro.mid", fs::perms::owner_read);
    write("sub/x.mid");
    fs::create_directories(mount_ / ".git");
  }
  void set_dta(uint16_t off) {
    pc::Regs r;
    r.ax = 0x1A00;
    r.ds = kScratch;
    r.dx = off;
    dos(r);
  }
  const uint8_t* record(uint16_t off = kDtaOffset) { return mem().at(pc::FarAddr{off, kScratch}); }
  std::string found_name(uint16_t off = kDtaOffset) { return reinterpret_cast<const char*>(record(off) + 30); }
  std::vector<std::string> find_all(const std::string& pattern, uint16_t attributes, uint16_t* last_error = nullptr) {
    std::vector<std::string> names;
    Call c = named(0x4E, pattern, 0, attributes);
    while (!c.failed()) {
      names.push_back(found_name());
      c = dos(0x4F);
    }
    if (last_error) *last_error = c.error();
    return names;
  }
  std::vector<std::string> find_all_next() {
    std::vector<std::string> names;
    for (Call c = dos(0x4F); !c.failed(); c = dos(0x4F)) names.push_back(found_name(0x0700));
    return names;
  }
  using Names = std::vector<std::string>;
};

TEST_F(DosFind, AttributesDecideWhichEntriesMatch) {
  EXPECT_EQ(find_all("*.MID", 0x00), (Names{"RO.MID", "SONG.MID", "TUNE.MID"}));  // read-only is a normal file
  EXPECT_EQ(find_all("*.MID", 0x02), (Names{"HIDDEN~1.MID", "RO.MID", "SONG.MID", "TUNE.MID"}));
  EXPECT_EQ(find_all("*.*", 0x00), (Names{"A.VOC", "B.VOC", "NOEXT", "RO.MID", "SONG.MID", "TUNE.MID"}));
  EXPECT_EQ(find_all("*.*", 0x10), (Names{"A.VOC", "B.VOC", "NOEXT", "RO.MID", "SONG.MID", "SUB", "TUNE.MID"}));
  // A hidden folder needs both bits.
  EXPECT_EQ(find_all("*.*", 0x12), (Names{"A.VOC", "B.VOC", "GIT~1", "HIDDEN~1.MID", "NOEXT", "RO.MID", "SONG.MID",
                                          "SUB", "TUNE.MID"}));
  EXPECT_EQ(find_all("SUB", 0x00), Names{});
  EXPECT_EQ(find_all("SUB", 0x10), Names{"SUB"});
}

TEST_F(DosFind, WildcardsWorkInTheEightThreeManner) {
  const struct {
    const char* pattern;
    Names names;
  } cases[] = {
      {"?.VOC", {"A.VOC", "B.VOC"}},
      {"????.MID", {"RO.MID", "SONG.MID", "TUNE.MID"}},  // '?' matches the blank padding too
      {"S*.MID", {"SONG.MID"}},
      {"*", {"NOEXT"}},  // no extension in the pattern: names without one
      {"*.", {"NOEXT"}},
      {"song.mid", {"SONG.MID"}},
      {"SONG.M??", {"SONG.MID"}},
      {"SONGS_AND_MORE.MID", {}},  // cut to SONGS_AN.MID
      {"*.WAV", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(find_all(c.pattern, 0), c.names);
  }
}

TEST_F(DosFind, SubdirectoriesBeginWithTheirDotEntries) {
  EXPECT_EQ(find_all("SUB\\*.*", 0x10), (Names{".", "..", "X.MID"}));
  EXPECT_EQ(find_all("SUB\\*.*", 0x00), Names{"X.MID"});
  EXPECT_EQ(find_all("C:\\SUB\\*.MID", 0x00), Names{"X.MID"});
  EXPECT_EQ(find_all("sub/x.mid", 0x00), Names{"X.MID"});
  ASSERT_FALSE(named(0x4E, "SUB\\*.*", 0, 0x10).failed());
  EXPECT_EQ(found_name(), ".");
  EXPECT_EQ(record()[21], 0x10);
  EXPECT_EQ(find_all("\\*.*", 0x10).front(), "A.VOC");  // the root has no dot entries
}

TEST_F(DosFind, FailuresAreNoMoreFilesOrPathNotFound) {
  uint16_t error = 0;
  EXPECT_EQ(find_all("*.WAV", 0, &error), Names{});
  EXPECT_EQ(error, 0x12);
  EXPECT_EQ(find_all("NODIR\\*.*", 0, &error), Names{});
  EXPECT_EQ(error, 3);
  EXPECT_EQ(find_all("S*\\X.MID", 0x10, &error), Names{});  // wildcards only in the last component
  EXPECT_EQ(error, 3);
  EXPECT_EQ(find_all("Q:*.*", 0, &error), Names{});
  EXPECT_EQ(error, 3);
  // After the last match, and on a record that holds no search.
  find_all("SONG.MID", 0);
  EXPECT_EQ(dos(0x4F).error(), 0x12);
  std::memset(mem().at(pc::FarAddr{kDtaOffset, kScratch}), 0x5A, 43);
  EXPECT_EQ(dos(0x4F).error(), 0x12);
}

TEST_F(DosFind, TheRecordHoldsAttributeTimeDateSizeAndName) {
  const char* old_tz = std::getenv("TZ");
  const std::string saved = old_tz ? old_tz : "";
  setenv("TZ", "UTC0", 1);
  tzset();
  // 1994-03-15 13:45:38 UTC
  std::tm tm{};
  tm.tm_year = 94, tm.tm_mon = 2, tm.tm_mday = 15, tm.tm_hour = 13, tm.tm_min = 45, tm.tm_sec = 38;
  const std::time_t t = timegm(&tm);
  const struct timeval times[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(::utimes((mount_ / "song.mid").c_str(), times), 0);

  std::memset(mem().at(pc::FarAddr{kDtaOffset, kScratch}), 0xEE, 64);
  ASSERT_FALSE(named(0x4E, "SONG.MID").failed());
  const uint8_t* r = record();
  EXPECT_EQ(r[21], 0x20);  // archive
  EXPECT_EQ(r[22] | (r[23] << 8), (13 << 11) | (45 << 5) | 19);
  EXPECT_EQ(r[24] | (r[25] << 8), (14 << 9) | (3 << 5) | 15);
  EXPECT_EQ(r[26] | (r[27] << 8) | (r[28] << 16) | (r[29] << 24), 10);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r + 30), 9), std::string("SONG.MID\0", 9));
  EXPECT_EQ(r[43], 0xEE);  // nothing past the 43 bytes

  if (old_tz)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST_F(DosFind, EachDtaCarriesItsOwnSearch) {
  ASSERT_FALSE(named(0x4E, "*.MID").failed());
  EXPECT_EQ(found_name(), "RO.MID");
  set_dta(0x0600);
  ASSERT_FALSE(named(0x4E, "?.VOC").failed());
  EXPECT_EQ(found_name(0x0600), "A.VOC");
  set_dta(kDtaOffset);
  dos(0x4F);
  EXPECT_EQ(found_name(), "SONG.MID");
  set_dta(0x0600);
  dos(0x4F);
  EXPECT_EQ(found_name(0x0600), "B.VOC");
  // A copy of a record goes on where the original was.
  std::memcpy(mem().at(pc::FarAddr{0x0700, kScratch}), record(), 43);
  set_dta(0x0700);
  EXPECT_EQ(find_all_next(), (Names{"TUNE.MID"}));
}

TEST_F(DosFind, TheVolumeLabelIsFoundOnlyWithItsBit) {
  fs::create_directories(root_ / "labelled");
  write_host(root_ / "labelled" / "f.txt", "");
  ASSERT_TRUE(pc().dos().mount('D', (root_ / "labelled").string(), pc::Dos::Access::read_only, "Music Disk1"));
  EXPECT_EQ(find_all("D:\\*.*", 0x08), Names{"MUSIC DI.SK1"});
  EXPECT_EQ(record()[21], 0x08);
  EXPECT_EQ(find_all("D:\\*.*", 0x00), Names{"F.TXT"});
  EXPECT_EQ(find_all("D:\\*.*", 0x18), (Names{"MUSIC DI.SK1", "F.TXT"}));
  EXPECT_EQ(find_all("*.*", 0x08), Names{});  // C: has no label
}

}  // namespace
}  // namespace dos_test
