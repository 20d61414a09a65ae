// The driver's file layer through real requests on int 63h: plain files,
// resource libraries, memory blocks, line reads in both string modes, the
// error latch, and library files and names that are not what they claim.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "driver/binding/driver_api.h"
#include "driver/core/driver_data.h"
#include "player/player_data.h"
#include "tests/support/dos_program.h"
#include "tests/support/far_memory.h"

namespace {

constexpr uint8_t FN_LAST_ERROR = 3;
constexpr uint8_t FN_LIB_OPEN = 20;
constexpr uint8_t FN_OPEN_SIZED = 23;
constexpr uint8_t FN_READ = 24;
constexpr uint8_t FN_CLOSE = 25;
constexpr uint8_t FN_READ_LINE = 26;
constexpr uint8_t FN_COUNTED = 38;

constexpr uint16_t DOS_FILE_NOT_FOUND = 2;

// Bytes that tell their own position, so a read from the wrong place shows.
std::string pattern(size_t n, unsigned seed = 0) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char((i * 7 + (i >> 8) * 13 + seed * 31 + 1) & 0xFF);
  return s;
}

std::string le16(uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; }
std::string le32(uint32_t v) { return le16(uint16_t(v)) + le16(uint16_t(v >> 16)); }

// One directory entry: size, reserved, offset, then the 13 name bytes as
// given (padded with NULs), so that a test can store a name without a NUL.
std::string entry(uint32_t size, uint32_t offset, const std::string& name13) {
  std::string name = name13;
  name.resize(13, '\0');
  return le32(size) + "RSVD" + le32(offset) + name;
}

struct Member {
  std::string name;
  std::string data;
};

// A library file: count, directory, each member's data in order, then
// `trailer` (bytes that belong to no member).
std::string library(const std::vector<Member>& members, const std::string& trailer = "") {
  std::string out = le16(uint16_t(members.size()));
  uint32_t offset = uint32_t(2 + 25 * members.size());
  for (const Member& m : members) {
    out += entry(uint32_t(m.data.size()), offset, m.name);
    offset += uint32_t(m.data.size());
  }
  for (const Member& m : members) out += m.data;
  return out + trailer;
}

class DriverFiles : public ::testing::Test {
 protected:
  void SetUp() override { dos_.load(""); }

  // Runs `body` as the program's main line with the driver installed.
  void with_driver(const std::function<void()>& body) {
    auto status = dos_.program().call([&] {
      drv_install();
      body();
      drv_remove();
    });
    ASSERT_FALSE(status.has_value()) << "the program ended";
  }

  // A NUL-terminated string (or raw bytes) in a new block of far memory.
  FarAddr put(const std::string& bytes, size_t room = 0) {
    FarAddr block = rt_farmalloc(uint32_t(std::max(bytes.size(), room) + 1));
    EXPECT_FALSE(far_is_null(block));
    test_support::poke(block, bytes + '\0');
    return block;
  }
  FarAddr counted(const std::string& s) { return put(std::string(1, char(s.size())) + s); }
  FarAddr buffer(size_t n, char fill = '\xEE') { return put(std::string(n, fill)); }
  static std::string bytes(FarAddr a, size_t n) { return test_support::peek(a, n); }

  struct Size {
    uint16_t dx, ax;
    uint32_t value() const { return (uint32_t(dx) << 16) | ax; }
  };
  static Size open_sized(FarAddr name, uint16_t block_size = 0, uint16_t dx = 0) {
    driver_request(FN_OPEN_SIZED, 0, block_size, block_size ? dx : name.seg, name.off);
    return {binding_data().result.dx, binding_data().result.ax};
  }
  static Size open_block(FarAddr block, uint16_t size) { return open_sized(block, size, block.seg); }
  static uint16_t read(FarAddr to, uint16_t n) { return driver_request(FN_READ, 0, n, to.seg, to.off); }
  static uint16_t lib_open(FarAddr name) { return driver_request(FN_LIB_OPEN, 0, 0, name.seg, name.off); }
  static uint16_t close() { return driver_request(FN_CLOSE, 0, 0, 0, 0); }
  static uint16_t last_error() { return driver_request(FN_LAST_ERROR, 0, 0, 0, 0); }
  static void read_line(FarAddr to, uint8_t limit) { driver_request(FN_READ_LINE, limit, 0, to.seg, to.off); }
  static void counted_mode() { driver_request(FN_COUNTED, 0, 0, 0, 0); }
  static DriverFile& state() { return drv_data().file; }

  test_support::DosProgram dos_;
};

constexpr uint32_t FAILED = 0xFFFFFFFFu;

// ---------------------------------------------------------------------------
// Plain files

TEST_F(DriverFiles, PlainFileSizeIsThirtyTwoBitsAndReadsRunToTheEndThenGiveZero) {
  const std::string data = pattern(70000);
  dos_.write_file("BIG.DAT", data);
  with_driver([&] {
    Size size = open_sized(put("C:BIG.DAT"));
    EXPECT_EQ(size.dx, 1);
    EXPECT_EQ(size.ax, 4464);
    FarAddr to = buffer(30000);
    std::string got;
    std::vector<uint16_t> counts;
    for (int i = 0; i < 4; ++i) {
      uint16_t n = read(to, 30000);
      counts.push_back(n);
      got += bytes(to, std::min<uint16_t>(n, 30000));
    }
    EXPECT_EQ(counts, (std::vector<uint16_t>{30000, 30000, 10000, 0}));
    EXPECT_TRUE(got == data) << "the bytes read are the file's bytes in order";
    EXPECT_EQ(read(to, 1), 0) << "an exhausted file stays exhausted";
  });
}

TEST_F(DriverFiles, FailedOpenIsReportedOnceByTheErrorLatchAndLeavesNoSource) {
  with_driver([&] {
    EXPECT_EQ(open_sized(put("C:NOFILE.DAT")).value(), FAILED);
    EXPECT_EQ(state().handle, FILE_NO_HANDLE);
    EXPECT_EQ(last_error(), DOS_FILE_NOT_FOUND);
    EXPECT_EQ(last_error(), 0) << "reading the latch clears it";
    FarAddr to = buffer(16);
    EXPECT_EQ(read(to, 16), 0) << "no source: nothing is read";
    EXPECT_EQ(bytes(to, 16), std::string(16, '\xEE'));
  });
}

TEST_F(DriverFiles, OpeningByNameReplacesThePreviousFile) {
  dos_.write_file("ONE.DAT", "first file");
  dos_.write_file("TWO.DAT", "2nd");
  with_driver([&] {
    EXPECT_EQ(open_sized(put("C:ONE.DAT")).value(), 10u);
    uint16_t first_handle = state().handle;
    EXPECT_EQ(open_sized(put("C:TWO.DAT")).value(), 3u);
    EXPECT_EQ(state().handle, first_handle) << "the first file was closed before the second was opened";
    FarAddr to = buffer(8);
    EXPECT_EQ(read(to, 8), 3);
    EXPECT_EQ(bytes(to, 3), "2nd");
    EXPECT_EQ(last_error(), 0);
  });
}

TEST_F(DriverFiles, AFailedDosReadGivesItsCodeAndIsNotLatched) {
  constexpr uint16_t DOS_INVALID_HANDLE = 6;
  dos_.write_file("ONE.DAT", "first file");
  with_driver([&] {
    ASSERT_EQ(open_sized(put("C:ONE.DAT")).value(), 10u);
    ASSERT_EQ(dos_close(state().handle), 0);  // taken away behind the driver's back
    FarAddr to = buffer(8);
    EXPECT_EQ(read(to, 8), DOS_INVALID_HANDLE);
    EXPECT_EQ(bytes(to, 8), std::string(8, '\xEE'));
    read_line(to, 6);
    EXPECT_EQ(bytes(to, 2), std::string("\0\xEE", 2)) << "a failed read ends the line";
    EXPECT_EQ(last_error(), 0);
  });
}

TEST_F(DriverFiles, AFailedCloseOfThePreviousFileFailsTheOpenAndIsLatched) {
  dos_.write_file("ONE.DAT", "first file");
  dos_.write_file("TWO.DAT", "2nd");
  with_driver([&] {
    ASSERT_EQ(open_sized(put("C:ONE.DAT")).value(), 10u);
    ASSERT_EQ(dos_close(state().handle), 0);  // taken away behind the driver's back
    EXPECT_EQ(open_sized(put("C:TWO.DAT")).value(), FAILED);
    EXPECT_EQ(state().handle, FILE_NO_HANDLE) << "marked none before the close was tried";
    EXPECT_EQ(last_error(), 6);
    FarAddr to = buffer(8);
    EXPECT_EQ(read(to, 8), 0) << "the second file was not opened";
    EXPECT_EQ(open_sized(put("C:TWO.DAT")).value(), 3u) << "with no handle left, the next open goes ahead";
  });
}

TEST_F(DriverFiles, CloseWithNothingOpenChangesNothing) {
  with_driver([&] {
    DriverFile before = state();
    EXPECT_EQ(close(), 0x1900) << "AX keeps the request's value";
    EXPECT_EQ(std::memcmp(&before, &state(), sizeof before), 0);
    EXPECT_EQ(last_error(), 0);
  });
}

// ---------------------------------------------------------------------------
// Resource libraries

class Libraries : public DriverFiles {
 protected:
  void SetUp() override {
    DriverFiles::SetUp();
    dos_.write_file("SOUNDS.LIB", library({{"SONG.VOC", pattern(300, 1)},
                                           {"INTRO.MID", pattern(1200, 2)},
                                           {"song.low", pattern(40, 3)},
                                           {"TWIN.DAT", "first twin"},
                                           {"TWIN.DAT", "second twin, longer"}},
                                          "TRAILER BYTES"));
  }
};

TEST_F(Libraries, OpenGivesTheMemberCountAndMembersAreFoundByUpperCasedName) {
  with_driver([&] {
    EXPECT_EQ(lib_open(put("C:SOUNDS.LIB")), 5);
    EXPECT_EQ(state().library_open, 1);
    FarAddr name = put("song.voc");
    EXPECT_EQ(open_sized(name).value(), 300u);
    EXPECT_EQ(bytes(name, 9), std::string("SONG.VOC", 9)) << "the caller's string is upper-cased in place";
    FarAddr to = buffer(300);
    EXPECT_EQ(read(to, 300), 300);
    EXPECT_TRUE(bytes(to, 300) == pattern(300, 1));

    EXPECT_EQ(open_sized(put("INTRO.MID")).value(), 1200u);
    FarAddr big = buffer(1200);
    EXPECT_EQ(read(big, 1200), 1200);
    EXPECT_TRUE(bytes(big, 1200) == pattern(1200, 2));
  });
}

TEST_F(Libraries, AReadNeverRunsPastTheMember) {
  with_driver([&] {
    lib_open(put("C:SOUNDS.LIB"));
    // The first twin: the second twin's bytes follow it.
    ASSERT_EQ(open_sized(put("TWIN.DAT")).value(), 10u);
    FarAddr to = buffer(1000);
    EXPECT_EQ(read(to, 1000), 10);
    EXPECT_EQ(bytes(to, 10), "first twin");
    // SONG.VOC holds 300 bytes and INTRO.MID follows it.
    ASSERT_EQ(open_sized(put("SONG.VOC")).value(), 300u);
    EXPECT_EQ(read(to, 1000), 300);
    EXPECT_TRUE(bytes(to, 300) == pattern(300, 1));
    EXPECT_EQ(bytes(to, 1000).substr(300), std::string(700, '\xEE')) << "nothing past the member is delivered";
    EXPECT_EQ(read(to, 1000), 0);
  });
}

TEST_F(Libraries, TheFirstOfTwoEqualNamesWins) {
  with_driver([&] {
    lib_open(put("C:SOUNDS.LIB"));
    EXPECT_EQ(open_sized(put("twin.dat")).value(), 10u);
    FarAddr to = buffer(32);
    EXPECT_EQ(read(to, 32), 10);
    EXPECT_EQ(bytes(to, 10), "first twin");
  });
}

TEST_F(Libraries, MissingOrLowerCaseStoredNamesFailAndTheLibraryStaysOpen) {
  with_driver([&] {
    lib_open(put("C:SOUNDS.LIB"));
    for (const char* name : {"song.low", "SONG.LOW", "NOSUCH.VOC", "SONG.VO", "SONG.VOCX", ""}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(open_sized(put(name)).value(), FAILED);
      FarAddr to = buffer(8);
      EXPECT_EQ(read(to, 8), 0) << "a failed lookup leaves nothing to read";
      EXPECT_EQ(bytes(to, 8), std::string(8, '\xEE'));
    }
    EXPECT_EQ(last_error(), 0) << "a name missing from the directory is not a DOS error";
    EXPECT_EQ(state().library_open, 1);
    EXPECT_EQ(open_sized(put("SONG.VOC")).value(), 300u);
  });
}

TEST_F(Libraries, PlainFilesCannotBeOpenedUntilTheLibraryIsClosed) {
  dos_.write_file("PLAIN.TXT", "plain");
  with_driver([&] {
    lib_open(put("C:SOUNDS.LIB"));
    EXPECT_EQ(open_sized(put("C:PLAIN.TXT")).value(), FAILED) << "looked up in the directory, not on disk";
    close();
    EXPECT_EQ(state().library_open, 0);
    EXPECT_EQ(state().handle, FILE_NO_HANDLE);
    EXPECT_EQ(open_sized(put("C:PLAIN.TXT")).value(), 5u);
  });
}

TEST_F(Libraries, OpeningALibraryClosesAnOpenPlainFileFirst) {
  dos_.write_file("PLAIN.TXT", "plain");
  with_driver([&] {
    ASSERT_EQ(open_sized(put("C:PLAIN.TXT")).value(), 5u);
    uint16_t plain_handle = state().handle;
    EXPECT_EQ(lib_open(put("C:SOUNDS.LIB")), 5);
    EXPECT_EQ(state().handle, plain_handle) << "the plain file's handle was given back before the library was opened";
    close();
    EXPECT_EQ(open_sized(put("C:PLAIN.TXT")).value(), 5u);
    EXPECT_EQ(state().handle, plain_handle) << "only one handle was ever in use";
  });
}

TEST_F(Libraries, AFailedLibraryOpenReturnsTheDosCodeAndLatchesIt) {
  with_driver([&] {
    EXPECT_EQ(lib_open(put("C:NOLIB.LIB")), DOS_FILE_NOT_FOUND);
    EXPECT_EQ(state().library_open, 0);
    EXPECT_EQ(last_error(), DOS_FILE_NOT_FOUND);
    EXPECT_EQ(last_error(), 0);
  });
}

// A DOS in front of the real one that refuses the next read (3Fh) with
// "access denied", as a failing disk would.
FarAddr g_real_dos{};
bool g_refuse_next_read = false;
void dos_refusing_a_read(Regs& r) {
  if (reg_hi(r.ax) == 0x3F && g_refuse_next_read) {
    g_refuse_next_read = false;
    r.ax = 5;
    r.flags = uint16_t(r.flags | FLAG_CARRY);
    return;
  }
  call_interrupt_handler(g_real_dos, r);
}

TEST_F(Libraries, AFailedCountReadReturnsTheDosCodeAndLeavesAFileButNoLibraryOpen) {
  dos_.write_file("PLAIN.TXT", "plain");
  with_driver([&] {
    g_real_dos = vector_get(0x21);
    vector_set(0x21, routine_address(&dos_refusing_a_read));
    g_refuse_next_read = true;
    EXPECT_EQ(lib_open(put("C:SOUNDS.LIB")), 5);
    vector_set(0x21, g_real_dos);
    EXPECT_EQ(state().library_open, 0);
    const uint16_t library_handle = state().handle;
    EXPECT_NE(library_handle, FILE_NO_HANDLE) << "the handle stays open";
    EXPECT_EQ(last_error(), 5);
    // With no library open a name is a plain file, opened in place of the
    // library's handle.
    EXPECT_EQ(open_sized(put("C:PLAIN.TXT")).value(), 5u);
    EXPECT_EQ(state().handle, library_handle);
    EXPECT_EQ(last_error(), 0);
  });
}

TEST_F(Libraries, AnEmptyDirectoryFindsNothing) {
  dos_.write_file("EMPTY.LIB", le16(0));
  with_driver([&] {
    EXPECT_EQ(lib_open(put("C:EMPTY.LIB")), 0);
    EXPECT_EQ(open_sized(put("ANY.VOC")).value(), FAILED);
    EXPECT_EQ(last_error(), 0);
  });
}

// ---------------------------------------------------------------------------
// Memory blocks

TEST_F(DriverFiles, MemoryBlockReadsStopAtItsSize) {
  const std::string data = pattern(100, 4);
  with_driver([&] {
    FarAddr block = put(data + "AFTER THE BLOCK");
    Size size = open_block(block, 100);
    EXPECT_EQ(size.ax, 100);
    EXPECT_EQ(size.dx, block.seg) << "DX keeps the value passed";
    FarAddr to = buffer(60);
    EXPECT_EQ(read(to, 60), 60);
    EXPECT_TRUE(bytes(to, 60) == data.substr(0, 60));
    EXPECT_EQ(read(to, 60), 40);
    EXPECT_TRUE(bytes(to, 40) == data.substr(60, 40));
    EXPECT_EQ(bytes(to, 60).substr(40), data.substr(40, 20)) << "nothing past the block is delivered";
    EXPECT_EQ(read(to, 60), 0);
  });
}

TEST_F(DriverFiles, AMemoryBlockAtAnUnnormalisedAddressIsReadFromItsOwnBytes) {
  const std::string data = pattern(64, 5);
  with_driver([&] {
    FarAddr block = put(data);
    FarAddr odd{uint16_t(block.off + 0x30), uint16_t(block.seg - 3)};  // the same byte, named differently
    EXPECT_EQ(open_block(odd, 64).ax, 64);
    FarAddr to = buffer(64);
    EXPECT_EQ(read(to, 64), 64);
    EXPECT_TRUE(bytes(to, 64) == data);
  });
}

TEST_F(Libraries, AMemoryBlockLeavesTheLibraryOpenUnderneath) {
  with_driver([&] {
    lib_open(put("C:SOUNDS.LIB"));
    FarAddr block = put("in memory");
    open_block(block, 9);
    FarAddr to = buffer(16);
    EXPECT_EQ(read(to, 16), 9);
    EXPECT_EQ(bytes(to, 9), "in memory");
    EXPECT_EQ(open_sized(put("SONG.VOC")).value(), 300u) << "the library is still the open file";
    EXPECT_EQ(read(to, 16), 16);
    EXPECT_TRUE(bytes(to, 16) == pattern(300, 1).substr(0, 16));
  });
}

// ---------------------------------------------------------------------------
// Lines

struct LineCase {
  const char* what;
  std::string source;
  uint8_t limit;
  bool counted;
  std::vector<std::string> lines;  // what each successive call leaves, terminator included
};
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.what; }

class Lines : public DriverFiles, public ::testing::WithParamInterface<LineCase> {};

TEST_P(Lines, EachCallLeavesOneLine) {
  const LineCase& c = GetParam();
  dos_.write_file("TEXT.TXT", c.source);
  with_driver([&] {
    if (c.counted) counted_mode();
    // Once from the file, once from the same bytes in memory.
    for (int from_memory = 0; from_memory < 2; ++from_memory) {
      SCOPED_TRACE(from_memory ? "memory block" : "file");
      if (from_memory)
        open_block(put(c.source), uint16_t(c.source.size()));
      else
        ASSERT_EQ(open_sized(c.counted ? counted("C:TEXT.TXT") : put("C:TEXT.TXT")).value(), c.source.size());
      for (const std::string& expected : c.lines) {
        FarAddr to = buffer(c.limit + 2u + 4u);
        read_line(to, c.limit);
        EXPECT_EQ(bytes(to, expected.size() + 1), expected + '\xEE') << "nothing is stored past the line";
      }
    }
  });
}

const LineCase kLineCases[] = {
    {"line feed ends a line and stays in it", "ABC\nDEF", 10, false,
     {std::string("ABC\n\0", 5), std::string("DEF\0", 4), std::string("\0", 1)}},
    {"a long line is cut at the limit", "ABCDEFGHIJKLMNOPQRST", 10, false,
     {std::string("ABCDEFGHIJ\0", 11), std::string("KLMNOPQRST\0", 11), std::string("\0", 1)}},
    {"a limit of zero stores nothing", "ABC", 0, false, {std::string("\0", 1), std::string("\0", 1)}},
    {"counted lines", "ABC\nDEF", 10, true,
     {std::string("\x04" "ABC\n\0", 6), std::string("\x03" "DEF\0", 5), std::string("\0\0", 2)}},
    {"counted long line", "ABCDEFGHIJKLMNOPQRST", 10, true, {std::string("\x0A" "ABCDEFGHIJ\0", 12)}},
    {"line feed at the limit", "ABCDEFGHI\nX", 10, false, {std::string("ABCDEFGHI\n\0", 11), std::string("X\0", 2)}},
};

INSTANTIATE_TEST_SUITE_P(Both, Lines, ::testing::ValuesIn(kLineCases), [](const auto& info) {
  std::string name;
  for (const char* p = info.param.what; *p; ++p) name += std::isalnum(uint8_t(*p)) ? *p : '_';
  return name;
});

// ---------------------------------------------------------------------------
// Counted-string names

TEST_F(Libraries, CountedNamesAreLookedUpThroughTheNameBuffer) {
  with_driver([&] {
    counted_mode();
    EXPECT_EQ(lib_open(counted("C:SOUNDS.LIB")), 5);
    FarAddr name = counted("intro.mid");
    EXPECT_EQ(open_sized(name).value(), 1200u);
    EXPECT_EQ(bytes(name, 10), "\x09intro.mid") << "the caller's counted string is left as it was";
    EXPECT_STREQ(state().name_buffer, "INTRO.MID");
  });
}

// ---------------------------------------------------------------------------
// Input that is not what it claims to be

TEST_F(DriverFiles, ACountedNameIsCutToFiftyCharactersAndNothingPastTheBufferChanges) {
  // A 50-character path to a real file, then characters that must not count.
  const std::string path50 = "C:\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDE\\A.TXT";
  ASSERT_EQ(path50.size(), 50u);
  dos_.write_file("ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDEFGH/ABCDE/A.TXT", "found");
  with_driver([&] {
    counted_mode();
    const size_t past = offsetof(DriverData, file) + offsetof(DriverFile, name_buffer) + FILE_NAME_MAX + 1;
    for (size_t length : {60u, 255u}) {
      SCOPED_TRACE(length);
      DriverData before = drv_data();
      EXPECT_EQ(open_sized(counted(path50 + std::string(length - 50, 'Z'))).value(), 5u);
      EXPECT_EQ(state().name_buffer[FILE_NAME_MAX], 0);
      EXPECT_EQ(std::string(state().name_buffer), path50);
      EXPECT_EQ(std::memcmp(reinterpret_cast<char*>(&before) + past, reinterpret_cast<char*>(&drv_data()) + past,
                            sizeof(DriverData) - past),
                0);
    }
  });
}

TEST_F(DriverFiles, ADirectoryCutShortEndsTheLookupAtTheEndOfTheFile) {
  // Three entries claimed; the file holds one, and then 14 bytes of a second
  // (all but the end of its name field), which are also the first member's data.
  const std::string partial = entry(5, 0, "B").substr(0, 14);
  dos_.write_file("SHORT.LIB", le16(3) + entry(14, 27, "FIRST.DAT") + partial);
  with_driver([&] {
    EXPECT_EQ(lib_open(put("C:SHORT.LIB")), 3);
    EXPECT_EQ(open_sized(put("FIRST.DAT")).value(), 14u);
    FarAddr to = buffer(16);
    EXPECT_EQ(read(to, 16), 14);
    EXPECT_EQ(bytes(to, 14), partial);
    for (const char* name : {"B", "SECOND.DAT"}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(open_sized(put(name)).value(), FAILED) << "an entry cut short is no entry";
      EXPECT_EQ(read(to, 16), 0);
    }
  });
}

TEST_F(DriverFiles, AHugeMemberCountInATinyFileStopsAtTheEndOfTheFile) {
  dos_.write_file("LIAR.LIB", le16(65535) + "12345678");
  with_driver([&] {
    EXPECT_EQ(lib_open(put("C:LIAR.LIB")), 65535);
    pc::Ticks start = dos_.pc().now();
    EXPECT_EQ(open_sized(put("ANY.VOC")).value(), FAILED);
    EXPECT_LT(dos_.pc().now() - start, pc::ticks_from_ms(5)) << "the lookup read a handful of entries, not 65,535";
    FarAddr to = buffer(16);
    EXPECT_EQ(read(to, 16), 0);
    EXPECT_EQ(bytes(to, 16), std::string(16, '\xEE'));
  });
}

TEST_F(DriverFiles, ALibraryTooShortForItsCountHoldsNoMembers) {
  dos_.write_file("ONE.LIB", "\x07");
  dos_.write_file("NONE.LIB", "");
  with_driver([&] {
    for (const char* name : {"C:ONE.LIB", "C:NONE.LIB"}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(lib_open(put(name)), 0);
      EXPECT_EQ(open_sized(put("A")).value(), FAILED);
    }
  });
}

TEST_F(DriverFiles, AStoredNameWithoutItsNulMatchesNothing) {
  const std::string full = "ABCDEFGHIJKLM";  // all 13 bytes, no NUL
  dos_.write_file("BADNAME.LIB", le16(2) + entry(5, 52, full) + entry(4, 57, "GOOD") + "bad!!good");
  with_driver([&] {
    EXPECT_EQ(lib_open(put("C:BADNAME.LIB")), 2);
    for (std::string name : {full, full + "RSVD", full.substr(0, 12)}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(open_sized(put(name)).value(), FAILED);
    }
    EXPECT_EQ(open_sized(put("GOOD")).value(), 4u) << "the entries after it are still looked at";
    FarAddr to = buffer(8);
    EXPECT_EQ(read(to, 8), 4);
    EXPECT_EQ(bytes(to, 4), "good");
  });
}

}  // namespace
