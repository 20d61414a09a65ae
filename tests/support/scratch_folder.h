// A folder of one test's own: made empty under the system's temporary
// folder, named by a prefix and a random part, as its canonical path, and
// removed with all it holds when the test is over.
#pragma once

#include <filesystem>
#include <string>

namespace test_support {

class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& prefix);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace test_support
