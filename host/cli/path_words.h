// The player's words as DOS sees them. Drive C: is the chosen folder; a word
// that contains '/' and names an existing host file is made reachable: its
// folder (that of the link's target, for a symbolic link) is mounted as the
// next free drive (one drive per folder) and the word becomes that drive and
// the file's DOS name, such as D:SONG.MID.
//
// The player takes a file name of at most 12 characters, which a drive
// prefix and an alias such as LONGNA~1.MID would overrun. So the drive of the
// first such word (the file to play) becomes DOS's current drive, and every
// word on the current drive is given by its bare DOS name. A word without '/'
// that is a DOS name and names a file in C:'s folder (it has a dot, so "l"
// and "pc" never do) keeps meaning that file: it becomes C:NAME when C: is not
// the current drive. A word without '/' that is no DOS name as written
// (blanks, a long name, more than one dot) but names an existing host file,
// relative to the current folder as a path is, is made reachable as a path.
// The words are joined with single blanks into the DOS command tail; nothing
// else about them is interpreted.
#pragma once

#include <string>
#include <vector>

namespace pc {
class Dos;
}

namespace host {

// Every folder is mounted read-only to the program (the player only reads);
// C: alone may be opened for writing, for a program that records.
class DriveMap {
 public:
  explicit DriveMap(pc::Dos& dos) : dos_(dos) {}
  // Mounts `folder` as C:, writable by the program if `writable`; throws
  // HostError (a host failure: a folder korvun cannot use) if it is no folder.
  void mount_c(const std::string& folder, bool writable = false);
  // The drive holding `folder`, mounting it on the next free one if needed;
  // throws HostError when no drive is left.
  char drive_for(const std::string& folder);
  // Where a word's file is for DOS: the drive and the DOS name, or drive 0
  // when the word names no host file. Throws HostError if DOS cannot see it.
  struct Place {
    char drive = 0;
    std::string name;
    bool by_path = false;  // reached as a host path (not as a name of C:)
  };
  Place locate(const std::string& word);
  void make_current(char drive);

 private:
  pc::Dos& dos_;
  std::vector<std::pair<char, std::string>> mounted_;  // drive, canonical folder
};

// The DOS command tail for the words; throws HostError (usage status) if the
// words do not fit in a command tail (126 characters) or hold control
// characters.
std::string command_tail(DriveMap& drives, const std::vector<std::string>& words);

// The host files that the words of a command tail name for DOS as it is set
// up now (the song, the bank...), symbolic links followed, each once.
std::vector<std::string> files_named(const pc::Dos& dos, const std::string& tail);

}  // namespace host
