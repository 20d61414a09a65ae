#include "host/cli/nearest_names.h"

#include <algorithm>
#include <cctype>

namespace host {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

size_t edit_distance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

std::vector<std::string> nearest_names(std::string_view word, const std::vector<std::string>& names, size_t most) {
  const std::string w = lower(word);
  // A third of the word may be wrong, and two characters of any word.
  const size_t within = std::max<size_t>(2, w.size() / 3);
  std::vector<std::pair<size_t, size_t>> near;  // distance, index
  for (size_t i = 0; i < names.size(); ++i)
    if (const size_t d = edit_distance(w, lower(names[i])); d <= within) near.push_back({d, i});
  if (near.empty() && w.size() >= 3)
    for (size_t i = 0; i < names.size(); ++i)
      if (lower(names[i]).find(w) != std::string::npos) near.push_back({names[i].size() - w.size(), i});
  std::stable_sort(near.begin(), near.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  // The nearest, and those one step further, which are as likely meant.
  for (const auto& [distance, i] : near) {
    if (out.size() == most || distance > near.front().first + 1) break;
    out.push_back(names[i]);
  }
  return out;
}

std::string one_of_words(const std::vector<std::string>& words) {
  std::string text;
  for (size_t i = 0; i < words.size(); ++i)
    text += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
  return text;
}

}  // namespace host
