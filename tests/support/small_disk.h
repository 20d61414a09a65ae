// A small disk for a test that fills one: a tmpfs of its own, mounted on a
// new folder under the temporary folder (in a mount namespace of the test
// process's own when it can have one, so that nothing outside sees it) and
// unmounted when the object goes. Mounting takes root: without it, or when
// the mount fails, `why_not()` says why and the test skips.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace test_support {

class SmallDisk {
 public:
  explicit SmallDisk(size_t bytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }
  const std::filesystem::path& path() const { return path_; }
  // Fills the disk with a file of its own until `left` bytes are free (a
  // multiple of the page size, as tmpfs counts its room); false if it could not.
  bool fill_leaving(size_t left);

 private:
  std::filesystem::path path_;
  bool mounted_ = false;
  std::string why_not_;
};

}  // namespace test_support
