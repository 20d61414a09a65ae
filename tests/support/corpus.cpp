#include "tests/support/corpus.h"

#include <cstdlib>

namespace test_support {

std::filesystem::path corpus_dir() {
  const char* dir = std::getenv("KORVUN_CORPUS_DIR");
  return std::filesystem::path(dir && *dir ? dir : KORVUN_CORPUS_DIR).lexically_normal();
}

std::string corpus_missing() {
  const std::filesystem::path dir = corpus_dir();
  std::error_code ec;
  if (std::filesystem::is_regular_file(dir / "MANIFEST.tsv", ec)) return {};
  return "no corpus at " + dir.string() + " (KORVUN_CORPUS_DIR names its folder)";
}

}  // namespace test_support
