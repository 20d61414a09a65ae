// The libraries korvun loads only when a run needs them (pc/shared_library.h):
// a render to a file loads neither FluidSynth nor SDL2 nor ALSA, MIDI
// through the MPU-401 loads FluidSynth, the sound device SDL2 (the default
// one when the run first hands it sound, so not for a run that ends before
// its first turn in silence); and a library
// that cannot be loaded is one line naming it and the loader's reason, the
// run going on as it does without that device.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/api/host_joystick.h"
#include "host/audio/alsa_library.h"
#include "host/audio/sdl2_library.h"
#include "host/audio/sink.h"
#include "host/cli/options.h"
#include "host/cli/request_runner.h"
#include "host/cli/session.h"
#include "host/cli/versions.h"
#include "pc/audio/fluidsynth_library.h"
#include "pc/pc.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/korvun_run.h"

namespace {

namespace fs = std::filesystem;

const fs::path kExamples = fs::path(KORVUN_SOURCE_DIR) / "examples";

class LoadedLibraries : public testing::Test {
 protected:
  // What the dynamic loader reports loading while `korvun ARGS...` runs
  // (LD_DEBUG=files names every file it opens, linked or opened later),
  // with `env` set for the run; the run must succeed.
  std::string loaded_by(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    std::vector<std::string> set = env;
    set.push_back("LD_DEBUG=files");
    for (const std::string& e : set) setenv(e.substr(0, e.find('=')).c_str(), e.substr(e.find('=') + 1).c_str(), 1);
    const pid_t pid = test_support::spawn_korvun(args, dir_, dir_ / "stderr");
    for (const std::string& e : set) unsetenv(e.substr(0, e.find('=')).c_str());
    EXPECT_EQ(test_support::wait_for_korvun(pid), 0) << testing::PrintToString(args);
    return test_support::slurp(dir_ / "stderr");
  }
  static bool loads(const std::string& debug, const std::string& soname) {
    return debug.find("file=" + soname + " ") != std::string::npos;
  }

  test_support::ScratchFolder scratch_{"korvun-loaded"};
  const fs::path dir_ = scratch_.path();
};

// Each run loads the libraries it needs and none of the others; libsndfile,
// which every render writes with, shows that the loader's report is there.
// FluidSynth may bring SDL2 and ALSA in for drivers of its own (Debian's
// does): what it loads is its own.
TEST_F(LoadedLibraries, ARunLoadsFluidSynthAndSdl2OnlyForTheDevicesItUses) {
  struct Case {
    const char* what;
    std::vector<std::string> args, env;
    bool fluidsynth;
    bool sdl2;  // and ALSA; looked at only where FluidSynth is not loaded
  };
  const std::string wav = (dir_ / "x.wav").string();
  const std::vector<Case> cases = {
      {"a CMF rendered to a file", {"-q", "-o", wav, "--duration", "0.1", (kExamples / "DEMO.CMF").string()}, {},
       false, false},
      {"the player's help rendered to a file", {"-o", wav, "?"}, {}, false, false},
      {"MIDI through the MPU-401 into a file",
       {"--dir", kExamples.string(), "--requests", (kExamples / "requests" / "midi_to_mpu.req").string(),
        "--duration", "0.5", "-o", wav},
       {},
       true, false},
      // The default device is opened when the run first hands it sound: a
      // run that ends before its first turn, with nothing but silence, never
      // opens it.
      {"the player's help on the sound device", {"?"}, {"SDL_AUDIODRIVER=dummy"}, false, false},
      {"a command line the player refuses, on the sound device", {}, {"SDL_AUDIODRIVER=dummy"}, false, false},
      {"a file the player cannot open, on the sound device", {"NOSUCH.CMF"}, {"SDL_AUDIODRIVER=dummy"}, false,
       false},
      {"a CMF on the sound device", {"--duration", "0.1", (kExamples / "DEMO.CMF").string()},
       {"SDL_AUDIODRIVER=dummy"}, false, true},
      {"the player's help on the sound device --device names", {"--device", "audio output", "?"},
       {"SDL_AUDIODRIVER=dummy"}, false, true},
  };
  for (const Case& c : cases) {
    const std::string debug = loaded_by(c.args, c.env);
    ASSERT_TRUE(loads(debug, "libsndfile.so.1")) << c.what << ": no report of the loader\n" << debug;
    EXPECT_EQ(loads(debug, pc::fluidsynth_soname()), c.fluidsynth) << c.what;
    if (c.fluidsynth) continue;
    EXPECT_EQ(loads(debug, host::sdl2_soname()), c.sdl2) << c.what;
    EXPECT_EQ(loads(debug, host::alsa_soname()), c.sdl2) << c.what << ": ALSA comes with the device";
  }
}

// A name no library has, opened in place of one korvun loads.
std::string absent_library(const std::string& soname) {
  return "libkorvun-absent-for-tests.so" + soname.substr(soname.rfind(".so") + 3);
}

// The line of `--version`'s text that names `library`, with its line end.
std::string version_line(const std::string& library) {
  const std::string versions = host::version_text();
  const size_t at = versions.find(library);
  return versions.substr(at, versions.find('\n', at) + 1 - at);
}

// The child of a death test runs as korvun would: no terminal on standard
// input, its screen on standard output thrown away.
void as_korvun_without_a_terminal() {
  const int null_in = open("/dev/null", O_RDONLY), null_out = open("/dev/null", O_WRONLY);
  dup2(null_in, 0);
  dup2(null_out, 1);
}

host::Options options(const std::vector<std::string>& args) {
  const host::ParsedOptions parsed = host::parse_options(args);
  if (!parsed.ok()) {
    std::fprintf(stderr, "%s\n", parsed.error.c_str());
    std::_Exit(99);
  }
  return parsed.options;
}

// Without SDL2 there is no sound device: a run that has sound for it says
// so in korvun's line for that, with the loader's reason, and plays unheard
// with the program's status (the usage screen, over before it has any, says
// nothing); the device list gives the reason, --version names it, and the
// host's joystick plugs nothing in. Each in a fresh process of its own, in
// which nothing loaded SDL2 before.
TEST(LoadedLibrariesDeathTest, WithoutSdl2ThereIsNoSoundDeviceAndNoJoystickInOneLineEach) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        pc::SharedLibrary::open_instead_for_tests(host::sdl2_soname(), absent_library(host::sdl2_soname()));
        as_korvun_without_a_terminal();
        if (const int help = host::run_session(options({"--dir", kExamples.string(), "?"})); help != 0)
          std::_Exit(help);
        const int status = host::run_session(options({"--dir", kExamples.string(), "--duration", "0.05", "DEMO.CMF"}));
        std::string error;
        const std::vector<std::string> devices = host::sound_device_names(error);
        std::fprintf(stderr, "%zu devices: %s\n", devices.size(), error.c_str());
        std::fprintf(stderr, "%s", version_line("SDL2").c_str());
        pc::Pc pc;
        host::HostJoystick joystick(pc);
        joystick.start();
        pc.io().read(pc::GamePort::kPort, pc.now());  // the first access opens the device
        std::fprintf(stderr, "joystick %s\n", joystick.connected() ? "plugged in" : "none");
        std::fflush(stderr);
        std::_Exit(status);
      },
      testing::ExitedWithCode(0),
      "^korvun: no sound device \\(cannot load SDL2 \\(libkorvun-absent-for-tests\\.so\\.0\\): "
      "libkorvun-absent-for-tests\\.so\\.0: cannot open shared object file[^\n]*\\), so nothing will be heard; "
      "use --output FILE to render the sound into a file\n"
      "0 devices: cannot load SDL2 \\(libkorvun-absent-for-tests\\.so\\.0\\): libkorvun-absent-for-tests\\.so\\.0: "
      "cannot open shared object file[^\n]*\n"
      "SDL2: cannot load SDL2 \\(libkorvun-absent-for-tests\\.so\\.0\\): [^\n]+\n"
      "joystick none\n$");
}

// Without FluidSynth the MPU-401's synthesiser stays silent, as with a
// SoundFont it cannot load: the run goes on and says at its end, in a line
// with the loader's reason, that what the MPU-401 sent was not heard; the
// status is the run's. A synthesiser switched on at once refuses the
// machine in the same words, and --version names the reason.
TEST(LoadedLibrariesDeathTest, WithoutFluidSynthWhatTheMpuSendsIsNotHeardAndTheRunSaysSo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        pc::SharedLibrary::open_instead_for_tests(pc::fluidsynth_soname(), absent_library(pc::fluidsynth_soname()));
        as_korvun_without_a_terminal();
        const fs::path dir = fs::temp_directory_path() / ("korvun-no-fluidsynth-" + std::to_string(getpid()));
        fs::create_directories(dir);
        // The file holds a SoundFont's chunks, which is all korvun looks at
        // before it loads FluidSynth.
        std::FILE* sf2 = std::fopen((dir / "chunks.sf2").c_str(), "wb");
        static const char kChunks[] = "RIFF\x28\0\0\0sfbkLIST\4\0\0\0INFOLIST\4\0\0\0sdtaLIST\4\0\0\0pdta";
        std::fwrite(kChunks, 1, sizeof kChunks - 1, sf2);
        std::fclose(sf2);
        const std::string script = (kExamples / "requests" / "midi_to_mpu.req").string();
        const host::Options o = options({"--dir", kExamples.string(), "--requests", script, "--duration", "0.5",
                                         "--soundfont", (dir / "chunks.sf2").string(), "-o", (dir / "x.wav").string()});
        const int status = host::run_requests(o, host::read_request_script(script));
        pc::PcConfig eager;
        eager.sound = true;
        eager.gm_soundfont = (dir / "chunks.sf2").string();
        eager.skip_idle = false;
        try {
          pc::Pc pc(eager);
          std::fprintf(stderr, "switched on\n");
        } catch (const pc::GmSynth::LoadError& e) {
          std::fprintf(stderr, "refused: %s\n", e.what());
        }
        std::fprintf(stderr, "%s", version_line("FluidSynth").c_str());
        std::fflush(stderr);
        fs::remove_all(dir);
        std::_Exit(status);
      },
      testing::ExitedWithCode(0),
      "^korvun: cannot load FluidSynth \\(libkorvun-absent-for-tests\\.so\\.3\\): "
      "libkorvun-absent-for-tests\\.so\\.3: cannot open shared object file[^\n]*, "
      "so what the MPU-401 sent was not heard\n"
      "korvun: --duration ended the run before line 15 of the script\n"
      "refused: cannot load FluidSynth \\(libkorvun-absent-for-tests\\.so\\.3\\): [^\n]+\n"
      "FluidSynth: cannot load FluidSynth \\(libkorvun-absent-for-tests\\.so\\.3\\): [^\n]+\n$");
}

}  // namespace
