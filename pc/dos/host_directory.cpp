#include "pc/dos/host_directory.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <set>

namespace pc::dos {

std::optional<std::string> real_path(const std::string& path) {
  char* r = ::realpath(path.c_str(), nullptr);
  if (!r) return std::nullopt;
  std::string s(r);
  std::free(r);
  return s;
}

bool path_inside(const std::string& real, const std::string& root) {
  if (root == "/") return !real.empty() && real[0] == '/';
  if (real.size() < root.size() || real.compare(0, root.size(), root) != 0) return false;
  return real.size() == root.size() || real[root.size()] == '/';
}

void dos_time_stamp(std::time_t t, uint16_t* time, uint16_t* date) {
  std::tm tm{};
  if (!::localtime_r(&t, &tm) || tm.tm_year < 80) {
    *time = 0;
    *date = (1 << 5) | 1;  // 1 January 1980
    return;
  }
  if (tm.tm_year > 207) {
    *time = uint16_t((23 << 11) | (59 << 5) | 29);
    *date = uint16_t((127 << 9) | (12 << 5) | 31);
    return;
  }
  *time = uint16_t((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  *date = uint16_t(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

namespace {

std::vector<std::string> host_names(const std::string& folder) {
  std::vector<std::string> names;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return names;
  while (const dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// The entry for one host name, or nothing if DOS does not see it.
std::optional<HostEntry> read_entry(const std::string& folder_real, const std::string& host_name,
                                    const std::string& mount_real) {
  const std::string path = host_path(folder_real, host_name);
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  HostEntry e;
  e.host_name = host_name;
  e.real_path = path;
  if (S_ISLNK(st.st_mode)) {
    std::optional<std::string> target = real_path(path);
    if (!target || !path_inside(*target, mount_real)) return std::nullopt;  // dangling, or leads outside
    if (::stat(target->c_str(), &st) != 0) return std::nullopt;
    e.real_path = *target;
  }
  if (S_ISDIR(st.st_mode)) {
    e.attributes = kAttrDirectory;
  } else if (S_ISREG(st.st_mode)) {
    e.attributes = kAttrArchive;
    if (!(st.st_mode & S_IWUSR)) e.attributes |= kAttrReadOnly;
    e.size = st.st_size > off_t(UINT32_MAX) ? UINT32_MAX : uint32_t(st.st_size);
  } else {
    return std::nullopt;  // devices, pipes and sockets have no place on a DOS disk
  }
  if (host_name[0] == '.') e.attributes |= kAttrHidden;
  dos_time_stamp(st.st_mtime, &e.time, &e.date);
  e.device = st.st_dev;
  e.inode = st.st_ino;
  return e;
}

}  // namespace

std::string host_path(const std::string& folder_real, const std::string& name) {
  return (folder_real == "/" ? "" : folder_real) + "/" + name;
}

bool host_name_taken(const std::string& folder_real, const std::string& name) {
  for (const std::string& n : host_names(folder_real))
    if (same_name_any_case(n, name)) return true;
  return false;
}

std::vector<HostEntry> list_directory(const std::string& folder_real, const std::string& mount_real,
                                      GivenAliases* given) {
  std::vector<HostEntry> entries;
  for (const std::string& n : host_names(folder_real))
    if (std::optional<HostEntry> e = read_entry(folder_real, n, mount_real)) entries.push_back(std::move(*e));

  // Valid 8.3 names first, the first host name of each taking it; then the
  // aliases, in host name order, each the lowest free number of its stem.
  std::set<FcbName> taken;
  std::vector<HostEntry*> need_alias;
  for (HostEntry& e : entries) {
    std::optional<FcbName> exact = exact_name(e.host_name);
    if (exact && taken.insert(*exact).second)
      e.name = *exact;
    else
      need_alias.push_back(&e);
  }
  // The aliases given before keep their names, where no 8.3 name has come
  // to take them since.
  std::vector<HostEntry*> new_alias;
  for (HostEntry* e : need_alias) {
    if (given) {
      const auto was = given->find(host_path(folder_real, e->host_name));
      if (was != given->end() && taken.insert(was->second).second) {
        e->name = was->second;
        continue;
      }
    }
    new_alias.push_back(e);
  }
  for (HostEntry* e : new_alias) {
    const AliasStem stem = alias_stem(e->host_name);
    for (unsigned n = 1;; ++n) {
      FcbName candidate = alias_name(stem, n);
      if (taken.insert(candidate).second) {
        e->name = candidate;
        break;
      }
    }
    if (given) (*given)[host_path(folder_real, e->host_name)] = e->name;
  }
  std::sort(entries.begin(), entries.end(), [](const HostEntry& a, const HostEntry& b) { return a.name < b.name; });
  return entries;
}

}  // namespace pc::dos
