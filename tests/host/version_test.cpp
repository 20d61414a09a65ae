// `korvun --version`: korvun's own version and that of every library it runs
// on, each with a version number.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

namespace {

TEST(KorvunVersion, NamesKorvunAndEveryLibraryWithItsVersion) {
  std::FILE* p = ::popen((std::string(KORVUN_BINARY) + " --version 2>&1").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  EXPECT_EQ(::pclose(p), 0);
  EXPECT_TRUE(std::regex_search(out, std::regex("^korvun [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << out;
  for (const char* library : {"libadplug", "SDL2", "libsndfile", "libsoxr", "FluidSynth"})
    EXPECT_TRUE(std::regex_search(out, std::regex(std::string(library) + "[ -][0-9]+\\.[0-9]+"))) << library << "\n" << out;
  EXPECT_NE(out.find("nuked, mame, ken, woody"), std::string::npos) << "the OPL cores";
}

}  // namespace
