#include "pc/dos/kept_out.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace pc::dos {

namespace {

namespace fs = std::filesystem;

constexpr int kMostLinks = 40;  // as many as the kernel follows

// The path with every link on the way followed, the last one too when it
// leads to nothing yet: where a file made through the path would be.
std::string resolved(const std::string& absolute) {
  std::error_code ec;
  fs::path p = absolute;
  for (int hops = 0; hops < kMostLinks; ++hops) {
    p = fs::weakly_canonical(p, ec);
    if (ec) return {};
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    const fs::path target = fs::read_symlink(p, ec);  // a link that leads nowhere yet
    if (ec) return {};
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  return p.lexically_normal().string();
}

}  // namespace

void KeptOut::add(const std::string& host_path) {
  std::error_code ec;
  File f;
  f.absolute = fs::absolute(host_path, ec).string();
  if (ec) f.absolute = host_path;
  struct stat st;
  if (::stat(f.absolute.c_str(), &st) == 0) f.inode = Inode{st.st_dev, st.st_ino};
  files_.push_back(std::move(f));
}

void KeptOut::remove(const std::string& host_path) {
  std::error_code ec;
  const std::string absolute = fs::absolute(host_path, ec).string();
  auto it = std::find_if(files_.begin(), files_.end(), [&](const File& f) { return f.absolute == absolute; });
  if (it != files_.end()) files_.erase(it);
}

bool KeptOut::holds_inode(const Inode& inode) const {
  for (const File& f : files_) {
    if (f.inode && *f.inode == inode) return true;
    struct stat st;
    if (::stat(f.absolute.c_str(), &st) == 0 && Inode{st.st_dev, st.st_ino} == inode) return true;
  }
  return false;
}

bool KeptOut::holds(const HostEntry& entry) const {
  if (files_.empty()) return false;
  if (holds_inode(Inode{entry.device, entry.inode})) return true;
  for (const File& f : files_)
    if (resolved(f.absolute) == entry.real_path) return true;
  return false;
}

bool KeptOut::holds_new(const std::string& folder_real, const std::string& name) const {
  for (const File& f : files_) {
    const fs::path r = resolved(f.absolute);
    if (r.empty()) continue;
    if (r.parent_path() == fs::path(folder_real) && same_name_any_case(r.filename().string(), name)) return true;
  }
  return false;
}

}  // namespace pc::dos
