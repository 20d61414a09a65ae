// The drives: host folders mounted under drive letters, each with its current
// directory, and the reading of a DOS path against them. A path is first made
// canonical at the DOS level (drive, current directory, "." and "..", each
// component cut to 8.3), then found component by component in the host
// listings, names matched without regard to case. Whatever a path reaches
// lies inside the mounted folder: listings leave out symbolic links that lead
// outside, and every host path handed out is checked again after realpath.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/dos/dos_errors.h"
#include "pc/dos/dos_names.h"
#include "pc/dos/host_directory.h"

namespace pc::dos {

class Drives {
 public:
  static constexpr int kCount = 26;       // A: to Z:
  static constexpr int kFirstMountable = 2;  // C:
  static constexpr size_t kMaxInput = 127;  // a name handed to DOS, the NUL not counted
  static constexpr size_t kMaxPath = 79;  // "C:\...", the NUL not counted
  static constexpr size_t kMaxCurrentDir = 63;

  // A path made canonical: the drive (0 = A:) and the components from the root.
  struct Path {
    int drive = 0;
    std::vector<FcbName> parts;
  };

  // What a canonical path names on the host.
  struct Target {
    bool is_root = false;
    std::string folder_real;          // the folder that holds the last component (the root itself for the root)
    std::optional<HostEntry> entry;   // the entry, when it exists
  };

  // Unless `writable`, nothing a program does through DOS changes or makes a
  // file of the folder: every service that would is refused access.
  bool mount(int drive, const std::string& folder, const std::string& label, bool writable);
  bool mounted(int drive) const { return drive >= 0 && drive < kCount && !drives_[drive].real.empty(); }
  bool writable(int drive) const { return mounted(drive) && drives_[drive].writable; }
  int next_free() const;  // from C:, or -1
  // The room left on a drive's disk, in bytes: unlimited (kNoLimit) unless
  // set, for the tests of what a program does when the disk fills up.
  static constexpr uint64_t kNoLimit = UINT64_MAX;
  void set_room(int drive, uint64_t bytes) { drives_[drive].room = bytes; }
  uint64_t room(int drive) const { return drives_[drive].room; }
  void use_room(int drive, uint64_t bytes) {
    uint64_t& room = drives_[drive].room;
    if (room != kNoLimit) room = bytes < room ? room - bytes : 0;
  }
  int current() const { return current_; }
  void set_current(int drive) { current_ = drive; }
  // The volume label (up to 11 characters) or empty.
  const std::string& label(int drive) const { return drives_[drive].label; }
  const std::vector<FcbName>& current_dir(int drive) const { return drives_[drive].current_dir; }
  // "SUB\INNER", without the drive and the leading backslash.
  std::string current_dir_text(int drive) const;

  // Reads `text` as a DOS path. Wildcards are allowed only in the last
  // component, and only when `wildcards`. kInvalidDrive for an unmounted
  // drive; kPathNotFound for a malformed path, ".." above the root or a path
  // longer than DOS holds.
  Error parse(std::string_view text, bool wildcards, Path* out) const;
  std::string text_of(const Path& p) const;  // "C:\SUB\NAME.EXT"

  // Finds the folders of the path in the host listings. kPathNotFound if a
  // folder on the way is missing; the last component itself may be missing.
  Error locate(const Path& p, Target* out) const;
  // The canonical host folder of the directory that the whole path names.
  Error folder(const Path& p, std::string* real) const;
  // The directory listing of a folder found by locate or folder.
  std::vector<HostEntry> list(int drive, const std::string& folder_real) const;
  // Sets the current directory of the path's drive (the path names a folder).
  Error change_dir(const Path& p);

  // `real` (a host path) after realpath, if it still lies inside the drive's
  // folder, and the drive's folder is still where it was mounted.
  std::optional<std::string> verified(int drive, const std::string& host_path) const;

  // The DOS path (without the drive) of the host path `relative` (components
  // separated by '/') inside the drive's folder, or empty if DOS cannot see it.
  std::string dos_path_of(int drive, std::string_view relative) const;

 private:
  struct Drive {
    std::string folder;  // as mounted, made absolute
    std::string real;    // its realpath; empty when nothing is mounted
    std::string label;
    bool writable = false;
    uint64_t room = kNoLimit;
    std::vector<FcbName> current_dir;
  };
  std::optional<HostEntry> find(int drive, const std::string& folder_real, const FcbName& name) const;

  Drive drives_[kCount];
  int current_ = kFirstMountable;
  // Every alias given so far, kept for its host name (host_directory.h).
  mutable GivenAliases aliases_;
};

}  // namespace pc::dos
