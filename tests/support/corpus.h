// The shared corpus of real sound and music files that some tests read
// (MANIFEST.tsv at its top): where it is, and why those tests skip without it.
#pragma once

#include <filesystem>
#include <string>

namespace test_support {

// $KORVUN_CORPUS_DIR when set, otherwise the folder the build was configured
// with (../shared/corpus beside the source tree).
std::filesystem::path corpus_dir();

// Empty when the corpus is there; otherwise the reason a test that needs it
// is skipped, the same words for every such test so that scripts/test can
// count them:  if (auto why = corpus_missing(); !why.empty()) GTEST_SKIP() << why;
std::string corpus_missing();

}  // namespace test_support
