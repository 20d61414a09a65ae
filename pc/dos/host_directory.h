// A host folder read as a DOS directory: each entry under its DOS name (the
// host name itself when it is a valid 8.3 name, otherwise an alias), with the
// attributes, size and time stamp DOS reports. Only regular files and folders
// are seen; a symbolic link is seen as what it leads to, and only when that
// lies inside the mounted folder.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pc/dos/dos_names.h"

namespace pc::dos {

constexpr uint8_t kAttrReadOnly = 0x01;
constexpr uint8_t kAttrHidden = 0x02;
constexpr uint8_t kAttrSystem = 0x04;
constexpr uint8_t kAttrLabel = 0x08;
constexpr uint8_t kAttrDirectory = 0x10;
constexpr uint8_t kAttrArchive = 0x20;

struct HostEntry {
  FcbName name;           // as DOS sees it
  std::string host_name;  // as the host folder lists it
  std::string real_path;  // where it leads, symbolic links followed
  uint8_t attributes = 0;
  uint32_t size = 0;
  uint16_t time = 0, date = 0;  // DOS packed time and date
  dev_t device = 0;
  ino_t inode = 0;

  bool is_directory() const { return attributes & kAttrDirectory; }
};

// The host path of the entry `name` of the folder `folder_real`.
std::string host_path(const std::string& folder_real, const std::string& name);

// The canonical path (realpath) of `path`, or nothing if it does not exist.
std::optional<std::string> real_path(const std::string& path);
// Whether the canonical path `real` is `root` itself or lies below it.
bool path_inside(const std::string& real, const std::string& root);

// The entries of the folder `folder_real` (a canonical path inside the mount
// whose canonical path is `mount_real`), sorted by DOS name. Host names that
// start with '.' are hidden; files without write permission are read-only.
// Aliases are numbered in the byte order of the host names: when several
// host names read as the same 8.3 name, the first keeps it.
//
// An alias once given stays its host name's while that name is there, as a
// DOS disk's short names do: `given` remembers them (by host path) from one
// listing to the next, so that a file made later in the folder (korvun's
// own output beside a long-named song, say) takes the next free number
// rather than the alias a program was already told, and opens.
using GivenAliases = std::map<std::string, FcbName>;
std::vector<HostEntry> list_directory(const std::string& folder_real, const std::string& mount_real,
                                      GivenAliases* given = nullptr);

// Whether any host entry of the folder (seen by DOS or not) has `name` in
// any case: DOS makes no file beside a host name that already reads as it.
bool host_name_taken(const std::string& folder_real, const std::string& name);

// A host time as the DOS packed time (hour << 11 | minute << 5 | second / 2)
// and date ((year - 1980) << 9 | month << 5 | day), local time, held to the
// years DOS can hold (1980 to 2107).
void dos_time_stamp(std::time_t t, uint16_t* time, uint16_t* date);

}  // namespace pc::dos
