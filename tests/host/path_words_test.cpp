// The player's words as DOS sees them: host file paths become a drive and the
// file's DOS name; everything else passes unchanged.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "host/cli/host_error.h"
#include "host/cli/path_words.h"
#include "pc/pc.h"

namespace host {
namespace {

namespace fs = std::filesystem;

class TempFolder {
 public:
  TempFolder() {
    std::random_device rd;
    path_ = fs::temp_directory_path() / ("korvun-words-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path_);
    path_ = fs::canonical(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string file(const std::string& name) const {
    std::ofstream(path_ / name) << "x";
    return (path_ / name).string();
  }
  std::string folder(const std::string& name) const {
    fs::create_directories(path_ / name);
    return (path_ / name).string();
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(PathWords, LongNameInAnotherFolderBecomesDriveAndAlias) {
  TempFolder t;
  const std::string c = t.folder("c");
  const std::string song = t.file("alias long name.mid");
  const std::string bank = t.file("BANK.IBK");
  pc::Pc pc;
  DriveMap drives(pc.dos());
  drives.mount_c(c);
  // The song's drive becomes the current one, so its name fits the player's 12 characters.
  EXPECT_EQ(command_tail(drives, {song, bank, "l"}), "ALIASL~1.MID BANK.IBK l");
  EXPECT_EQ(pc.dos().current_drive(), 'D');
}

TEST(PathWords, APlainWordForAFileOfCStillMeansItWhenAnotherDriveIsCurrent) {
  TempFolder t;
  const std::string c = t.folder("c");
  t.file("c/rock.ibk");
  t.folder("music");
  const std::string song = t.file("music/SONG.MID");
  pc::Pc pc;
  DriveMap drives(pc.dos());
  drives.mount_c(c);
  EXPECT_EQ(command_tail(drives, {song, "rock.ibk", "l"}), "SONG.MID C:rock.ibk l");
  EXPECT_EQ(command_tail(drives, {"rock.ibk", "l"}), "rock.ibk l") << "with C: current nothing changes";
}

TEST(PathWords, AliasesOfOneStemAreNumberedAsDosListsThem) {
  TempFolder t;
  const std::string c = t.folder("c");
  const std::string first = t.file("alias long name 2.mid"), second = t.file("alias long name.mid");
  pc::Pc pc;
  DriveMap drives(pc.dos());
  drives.mount_c(c);
  // Numbered in host name order (' ' sorts before '.').
  EXPECT_EQ(command_tail(drives, {second, first}), "ALIASL~2.MID ALIASL~1.MID");
}

// Runs `body` with the current folder set to `folder`, and goes back.
template <typename Body>
void in_folder(const fs::path& folder, Body body) {
  const fs::path before = fs::current_path();
  fs::current_path(folder);
  body();
  fs::current_path(before);
}

TEST(PathWords, AWordThatIsNoDosNameButNamesAHostFileIsReachedAsAPath) {
  TempFolder t;
  const std::string c = t.folder("c");
  t.file("c/Long Song Name.mid");
  t.file("c/song.v2.mid");
  t.file("c/SONG.MID");
  t.file("c/l");
  pc::Pc pc;
  DriveMap drives(pc.dos());
  drives.mount_c(c);
  in_folder(c, [&] {
    // The current folder is C:'s: the file keeps drive C:, under its alias.
    EXPECT_EQ(command_tail(drives, {"Long Song Name.mid", "l"}), "LONGSO~1.MID l");
    EXPECT_EQ(command_tail(drives, {"song.v2.mid"}), "SONGV2~1.MID");
    // A DOS name keeps its DOS meaning, though a host file has that name too.
    EXPECT_EQ(command_tail(drives, {"SONG.MID", "l"}), "SONG.MID l");
    // No host file by the name: the word passes unchanged.
    EXPECT_EQ(command_tail(drives, {"No Such Song.mid"}), "No Such Song.mid");
  });
  EXPECT_EQ(pc.dos().current_drive(), 'C');

  // From another folder the word names a file there, on a drive of its own.
  const std::string music = t.folder("music");
  t.file("music/Another Long Song.mid");
  in_folder(music, [&] { EXPECT_EQ(command_tail(drives, {"Another Long Song.mid", "l"}), "ANOTHE~1.MID l"); });
  EXPECT_EQ(pc.dos().current_drive(), 'D');
}

TEST(PathWords, ALinkIsFollowedToWhereTheFileLies) {
  TempFolder t;
  const std::string c = t.folder("c");
  t.folder("real");
  t.folder("links");
  const std::string target = t.file("real/TUNE.MID");
  fs::create_symlink(target, t.path() / "links" / "fav.mid");
  pc::Pc pc;
  DriveMap drives(pc.dos());
  drives.mount_c(c);
  EXPECT_EQ(command_tail(drives, {(t.path() / "links" / "fav.mid").string()}), "TUNE.MID");
  EXPECT_EQ(drives.drive_for(fs::canonical(t.path() / "real").string()), 'D');
}

TEST(PathWords, FoldersGetOneDriveEachAndCIsTheCurrentDrive) {
  TempFolder t;
  const std::string c = t.folder("c");
  const std::string in_c = t.file("c/HERE.MID");
  t.folder("one");
  t.folder("two");
  const std::string a = t.file("one/A.MID"), b = t.file("two/B.IBK"), a2 = t.file("one/A2.IBK");
  pc::Pc pc;
  DriveMap drives(pc.dos());
  drives.mount_c(c);
  EXPECT_EQ(command_tail(drives, {a, b, a2}), "A.MID E:B.IBK A2.IBK");
  EXPECT_EQ(pc.dos().current_drive(), 'D');
  EXPECT_EQ(command_tail(drives, {in_c, b}), "HERE.MID E:B.IBK");
  EXPECT_EQ(pc.dos().current_drive(), 'C');
  EXPECT_EQ(drives.drive_for(fs::canonical(t.path() / "two").string()), 'E');
}

TEST(PathWords, OtherWordsPassUnchanged) {
  TempFolder t;
  const std::string c = t.folder("c");
  pc::Pc pc;
  DriveMap drives(pc.dos());
  drives.mount_c(c);
  const std::string missing = (t.path() / "missing.mid").string();
  EXPECT_EQ(command_tail(drives, {"?", "song.mid", "PC", "l"}), "? song.mid PC l");
  EXPECT_EQ(command_tail(drives, {missing}), missing);           // no such file
  EXPECT_EQ(command_tail(drives, {t.path().string() + "/c"}), t.path().string() + "/c");  // a folder
  EXPECT_EQ(command_tail(drives, {"*.MID", "$HOME", "a;b"}), "*.MID $HOME a;b");  // no shell
  EXPECT_EQ(command_tail(drives, {}), "");
}

TEST(PathWords, TailLimitsAreUsageErrors) {
  TempFolder t;
  pc::Pc pc;
  DriveMap drives(pc.dos());
  drives.mount_c(t.folder("c"));
  EXPECT_EQ(command_tail(drives, {std::string(126, 'x')}).size(), 126u);
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{std::string(127, 'x')}, {std::string(63, 'x'), std::string(63, 'y')}, {"a\rb"}}) {
    try {
      command_tail(drives, words);
      ADD_FAILURE() << "accepted " << testing::PrintToString(words);
    } catch (const HostError& e) {
      EXPECT_EQ(e.status, exit_status::kUsage);
    }
  }
}

// int 21h 3Ch (create) of `name` as a program makes it; the DOS error, 0 if made.
uint16_t dos_create(pc::Pc& pc, const std::string& name) {
  const pc::FarAddr at{0, 0x0500};
  pc.memory().write(at.linear(), name.c_str(), uint32_t(name.size() + 1));
  pc::Regs r;
  r.ax = 0x3C00;
  r.ds = at.seg;
  r.dx = at.off;
  pc.cpu().interrupt(0x21, r);
  return r.carry() ? r.ax : 0;
}

// The player only reads: no folder korvun mounts can be changed by the
// program, unless C: is opened for writing.
TEST(PathWords, EveryFolderIsReadOnlyUnlessCIsOpenedForWriting) {
  for (const bool writable : {false, true}) {
    SCOPED_TRACE(writable ? "--writable" : "by default");
    TempFolder t;
    t.folder("elsewhere");
    const std::string song = t.file("elsewhere/SONG.MID");
    pc::Pc pc;
    DriveMap drives(pc.dos());
    drives.mount_c(t.folder("c"), writable);
    EXPECT_EQ(command_tail(drives, {song}), "SONG.MID");
    EXPECT_EQ(dos_create(pc, "C:NEW.TXT"), writable ? 0 : 5);
    EXPECT_EQ(dos_create(pc, "D:NEW.TXT"), 5);  // a path word's folder never
    EXPECT_EQ(fs::exists(t.path() / "c" / "NEW.TXT"), writable);
    EXPECT_FALSE(fs::exists(t.path() / "elsewhere" / "NEW.TXT"));
  }
}

TEST(PathWords, TheFilesTheWordsNameAreFoundAsDosWouldOpenThem) {
  TempFolder t;
  const std::string c = t.folder("c");
  const std::string in_c = t.file("c/song.mid");
  t.folder("c/sub");
  t.folder("other");
  t.file("c/sub/inner.ibk");
  const std::string bank = t.file("other/long bank name.ibk");
  fs::create_symlink(in_c, t.path() / "c" / "link.mid");
  pc::Pc pc;
  DriveMap drives(pc.dos());
  drives.mount_c(c);
  const std::string tail = command_tail(drives, {"song.mid", bank, "l"});
  EXPECT_EQ(tail, "C:song.mid LONGBA~1.IBK l");  // the first path word's drive is the current one
  EXPECT_EQ(files_named(pc.dos(), tail), (std::vector<std::string>{in_c, bank}));
  // DOS's own forms of a name, each file once; links followed; patterns,
  // folders, a device and missing files name nothing.
  EXPECT_EQ(files_named(pc.dos(), "C:SONG.MID\tc:\\sub\\INNER.IBK C:LINK.MID  C:*.MID C:SUB NUL missing.mid"),
            (std::vector<std::string>{in_c, (t.path() / "c" / "sub" / "inner.ibk").string()}));
}

// A folder korvun cannot use is a host failure, as a file it cannot use is.
TEST(PathWords, DirMustBeAFolder) {
  TempFolder t;
  pc::Pc pc;
  DriveMap drives(pc.dos());
  try {
    drives.mount_c(t.file("plain"));
    FAIL() << "a file was mounted as C:";
  } catch (const HostError& e) {
    EXPECT_EQ(e.status, exit_status::kHostFailure);
  }
}

}  // namespace
}  // namespace host
