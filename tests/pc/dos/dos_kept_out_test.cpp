// The files the host writes while a program runs are kept out of DOS on a
// writable drive: no name that leads to one (itself, another case, an alias,
// a link or a hard link, a name it will be made under) opens, makes, deletes
// or changes it; every attempt is access denied and the file stays as it
// was. The files beside them are as reachable as ever.
#include "tests/pc/dos/dos_fixture.h"

namespace dos_test {
namespace {

class DosKeptOut : public DosFixture {
 protected:
  DosKeptOut() {
    write("take.wav", "sound");  // lower case on the host, TAKE.WAV to DOS
    write("Long Take.wav", "long");
    write_host(root_ / "outside.wav", "outside");
    fs::create_directories(mount_ / "sub");
    fs::create_symlink("take.wav", mount_ / "link.wav");
    fs::create_hard_link(root_ / "outside.wav", mount_ / "hard.wav");
    fs::create_symlink("sub/later.wav", mount_ / "soon.wav");  // leads to nothing yet
    write("other.wav", "other");
    for (const fs::path& p : {mount_ / "take.wav", mount_ / "Long Take.wav", root_ / "outside.wav",
                              mount_ / "new.wav", mount_ / "soon.wav"})
      pc().dos().keep_out(p.string());
  }
};

TEST_F(DosKeptOut, NoNameReachesAFileKeptOut) {
  const char* names[] = {"TAKE.WAV", "take.wav", "SUB\\..\\TAKE.WAV", "LINK.WAV", "LONGTA~1.WAV",
                         "HARD.WAV", "NEW.WAV",  "SUB\\LATER.WAV"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(open(name).error(), 5);
    EXPECT_EQ(open(name, 2).error(), 5);
    EXPECT_EQ(create(name).error(), 5);
    EXPECT_EQ(named(0x41, name).error(), 5);        // delete
    EXPECT_EQ(named(0x43, name, 1, 0x01).error(), 5);  // made read-only
  }
  EXPECT_EQ(read("take.wav"), "sound");
  EXPECT_EQ(read("Long Take.wav"), "long");
  EXPECT_EQ(read_host(root_ / "outside.wav"), "outside");
  EXPECT_TRUE(fs::is_symlink(mount_ / "link.wav"));
  EXPECT_FALSE(fs::exists(mount_ / "NEW.WAV") || fs::exists(mount_ / "new.wav"));
  EXPECT_FALSE(fs::exists(mount_ / "sub" / "LATER.WAV") || fs::exists(mount_ / "sub" / "later.wav"));
  EXPECT_TRUE(fs::status(mount_ / "take.wav").permissions() == fs::status(mount_ / "other.wav").permissions());

  // A kept file is still listed and its attributes read, as any file is.
  EXPECT_FALSE(named(0x4E, "TAKE.WAV").failed());
  EXPECT_FALSE(named(0x43, "TAKE.WAV").failed());
  // The files beside them are not kept.
  Call o = open("OTHER.WAV", 2);
  ASSERT_FALSE(o.failed()) << o.error();
  close(o.r.ax);
  Call c = create("NEWER.WAV");
  ASSERT_FALSE(c.failed()) << c.error();
  close(c.r.ax);
}

TEST_F(DosKeptOut, AFileLetInIsReachedAgainAndAnOpenOneIsSeen) {
  const std::string other = (mount_ / "other.wav").string();
  Call o = open("OTHER.WAV");
  ASSERT_FALSE(o.failed());
  EXPECT_TRUE(pc().dos().has_open(other));
  EXPECT_FALSE(pc().dos().has_open((mount_ / "link.wav").string()));
  close(o.r.ax);
  EXPECT_FALSE(pc().dos().has_open(other));

  pc().dos().let_in((mount_ / "take.wav").string());
  EXPECT_EQ(dos_file("TAKE.WAV"), "sound");
  EXPECT_EQ(dos_file("LINK.WAV"), "sound");
  EXPECT_EQ(open("HARD.WAV").error(), 5) << "the others stay kept";
}

}  // namespace
}  // namespace dos_test
