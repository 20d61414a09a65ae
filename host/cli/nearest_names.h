// The names a mistyped word most likely meant, for "did you mean ...?": those
// of least edit distance (insertions, deletions, substitutions, case
// ignored) within a distance that grows with the word, or else those that
// hold the word whole.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace host {

// At most `most` of `names`: the nearest and those one step further,
// nearest first (ties in the order given); none when nothing is near.
std::vector<std::string> nearest_names(std::string_view word, const std::vector<std::string>& names, size_t most = 3);

// "a", "a or b", "a, b or c".
std::string one_of_words(const std::vector<std::string>& words);

}  // namespace host
