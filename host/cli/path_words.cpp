#include "host/cli/path_words.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "host/cli/host_error.h"
#include "pc/dos/dos.h"
#include "pc/dos/dos_names.h"

namespace host {
namespace fs = std::filesystem;
namespace {

bool is_existing_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

void DriveMap::mount_c(const std::string& folder, bool writable) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(folder, ec);
  if (ec || !fs::is_directory(canonical, ec))
    throw HostError("option --dir: '" + folder + "' is no folder");
  if (!dos_.mount('C', canonical.string(), writable ? pc::Dos::Access::writable : pc::Dos::Access::read_only))
    throw HostError("cannot mount '" + canonical.string() + "' as drive C:");
  mounted_.emplace_back('C', canonical.string());
}

char DriveMap::drive_for(const std::string& folder) {
  for (const auto& [drive, path] : mounted_)
    if (path == folder) return drive;
  const char drive = dos_.next_free_drive();
  if (drive == 0) throw HostError("no DOS drive letter is left for the folder '" + folder + "'");
  if (!dos_.mount(drive, folder)) throw HostError("cannot mount '" + folder + "' as drive " + drive + ":");
  mounted_.emplace_back(drive, folder);
  return drive;
}

DriveMap::Place DriveMap::locate(const std::string& word) {
  if (word.find('/') == std::string::npos) {
    if (word.find(':') != std::string::npos) return {};
    if (pc::dos::exact_name(word)) {
      // A DOS name: a file of C:'s folder if DOS sees one by that name.
      if (word.find('.') == std::string::npos) return {};
      const std::string dos = dos_.dos_name('C', word);
      return dos.empty() ? Place{} : Place{'C', word};
    }
    // No DOS name as written (blanks, a long name, a second dot): a host
    // file of the current folder by that name is reached as its path is.
    if (!is_existing_file(word)) return {};
  } else if (!is_existing_file(word)) {
    return {};
  }
  // The file where it really lies: a link is followed to its target, whose
  // folder DOS can see whatever folder the link itself is in.
  std::error_code ec;
  const fs::path file = fs::canonical(word, ec);
  if (ec) return {};
  const char drive = drive_for(file.parent_path().string());
  const std::string dos = dos_.dos_name(drive, file.filename().string());
  if (dos.empty()) throw HostError("DOS cannot see the file '" + word + "' under any name");
  return Place{drive, dos, true};
}

void DriveMap::make_current(char drive) {
  if (!dos_.set_current_drive(drive)) throw HostError(std::string("cannot make drive ") + drive + ": current");
}

std::string command_tail(DriveMap& drives, const std::vector<std::string>& words) {
  std::vector<DriveMap::Place> places;
  char current = 'C';
  bool chosen = false;
  for (const std::string& w : words) {
    for (char c : w)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
        throw HostError("the player's word '" + w + "' holds a control character", exit_status::kUsage);
    places.push_back(drives.locate(w));
    if (!chosen && places.back().by_path) {
      current = places.back().drive;  // the first file named by its path
      chosen = true;
    }
  }
  if (chosen) drives.make_current(current);
  std::string tail;
  for (size_t i = 0; i < words.size(); ++i) {
    if (!tail.empty()) tail += ' ';
    const DriveMap::Place& p = places[i];
    if (p.drive == 0)
      tail += words[i];
    else if (p.drive == current)
      tail += p.name;
    else
      tail += std::string(1, p.drive) + ":" + p.name;
  }
  if (tail.size() > pc::Dos::kMaxCommandTail)
    throw HostError("the player's words are " + std::to_string(tail.size()) + " characters long; DOS passes at most " +
                        std::to_string(pc::Dos::kMaxCommandTail),
                    exit_status::kUsage);
  return tail;
}

std::vector<std::string> files_named(const pc::Dos& dos, const std::string& tail) {
  std::vector<std::string> files;
  size_t start = 0;
  while (start < tail.size()) {
    const size_t end = std::min(tail.find_first_of(" \t", start), tail.size());
    if (end > start) {
      const std::string file = dos.host_file(std::string_view(tail).substr(start, end - start));
      if (!file.empty() && std::find(files.begin(), files.end(), file) == files.end()) files.push_back(file);
    }
    start = end + 1;
  }
  return files;
}

}  // namespace host
