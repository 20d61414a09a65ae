// The host files no program reaches through DOS: the files the host writes
// while the program runs (its sound, screen and MIDI files), which a program
// on a writable drive could otherwise open, cut short or delete under its
// feet. A kept file is known whatever name leads to it: by device and inode
// (as it was when it was kept, and as its path leads now), by its path with
// links, "." and ".." resolved, and, for a file not made yet, as a new name
// that reads as its name without regard to case in the folder it will be in.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pc/dos/host_directory.h"

namespace pc::dos {

class KeptOut {
 public:
  // `host_path` as the host names it, relative to the current folder or not.
  void add(const std::string& host_path);
  void remove(const std::string& host_path);
  bool empty() const { return files_.empty(); }

  // Whether the file DOS found as `entry` is a kept one.
  bool holds(const HostEntry& entry) const;
  // Whether a file made as `name` in the folder `folder_real` (a canonical
  // path) would be a kept one.
  bool holds_new(const std::string& folder_real, const std::string& name) const;

 private:
  using Inode = std::pair<dev_t, ino_t>;
  struct File {
    std::string absolute;         // as added, made absolute
    std::optional<Inode> inode;   // the file it was when added, if it existed
  };
  bool holds_inode(const Inode& inode) const;

  std::vector<File> files_;
};

}  // namespace pc::dos
