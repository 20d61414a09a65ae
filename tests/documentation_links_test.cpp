// The README and the documents under docs/ link to each other and to files of
// the tree by relative paths; every such link must reach a file, and a link
// to a section must name a heading the file has.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A heading's anchor as GitHub makes it: lower case, blanks to '-', other
// punctuation dropped.
std::set<std::string> anchors(const std::string& markdown) {
  std::set<std::string> found;
  std::istringstream in(markdown);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] != '#') continue;
    std::string slug;
    for (char c : line.substr(line.find_first_not_of('#'))) {
      const unsigned char u = static_cast<unsigned char>(c);
      if (std::isalnum(u) || c == '-' || c == '_') slug += char(std::tolower(u));
      else if (c == ' ') slug += '-';
    }
    found.insert(slug.substr(slug.find_first_not_of('-')));
  }
  return found;
}

TEST(DocumentationLinks, EveryRelativeLinkReachesAFileAndItsHeading) {
  const fs::path root = KORVUN_SOURCE_DIR;
  std::vector<fs::path> documents = {root / "README.md"};
  for (const auto& e : fs::directory_iterator(root / "docs"))
    if (e.path().extension() == ".md") documents.push_back(e.path());
  static const std::regex link(R"(\]\(([^)\s]+)\))");
  int relative = 0;
  for (const fs::path& doc : documents) {
    const std::string text = slurp(doc);
    for (std::sregex_iterator i(text.begin(), text.end(), link), end; i != end; ++i) {
      const std::string target = (*i)[1];
      if (target.find("://") != std::string::npos || target.rfind("mailto:", 0) == 0) continue;
      ++relative;
      const std::size_t hash = target.find('#');
      const fs::path file = hash == 0 ? doc : doc.parent_path() / target.substr(0, hash);
      ASSERT_TRUE(fs::exists(file)) << doc.filename() << " links to " << target;
      if (hash != std::string::npos)
        EXPECT_EQ(anchors(slurp(file)).count(target.substr(hash + 1)), 1u) << doc.filename() << " links to " << target;
    }
  }
  EXPECT_GE(relative, 10) << "the README links to the documents under docs/";
}

}  // namespace
