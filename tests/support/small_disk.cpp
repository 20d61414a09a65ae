#include "support/small_disk.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace test_support {

SmallDisk::SmallDisk(size_t bytes) {
  if (::geteuid() != 0) {
    why_not_ = "mounting a small tmpfs to fill takes root";
    return;
  }
  std::string dir = (std::filesystem::temp_directory_path() / "korvun-disk-XXXXXX").string();
  if (!::mkdtemp(dir.data())) {
    why_not_ = std::string("no folder to mount on: ") + std::strerror(errno);
    return;
  }
  path_ = dir;
  // A namespace of its own keeps the mount out of everyone else's sight,
  // and ends it with the process; a process with threads cannot have one,
  // and mounts where it is.
  if (::unshare(CLONE_NEWNS) == 0) ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    why_not_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    return;
  }
  mounted_ = true;
}

SmallDisk::~SmallDisk() {
  if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  if (!path_.empty()) ::rmdir(path_.c_str());
}

bool SmallDisk::fill_leaving(size_t left) {
  const int fd = ::open((path_ / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return false;
  const std::vector<char> page(4096, 'x');
  bool ok = true;
  for (;;) {
    struct statvfs st;
    if (::fstatvfs(fd, &st) != 0) {
      ok = false;
      break;
    }
    const size_t free = size_t(st.f_bavail) * st.f_frsize;
    if (free <= left) {
      ok = free == left;
      break;
    }
    if (::write(fd, page.data(), std::min(page.size(), free - left)) <= 0) {
      ok = false;
      break;
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace test_support
