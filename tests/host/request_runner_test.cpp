// korvun --requests as a user runs it: the example scripts as their own
// command lines run them (DEMO.MID through the MPU-401, a scripted joystick
// read, two samples on the sample mixer, a recording from --input played
// back: their printed results and their sound), a malformed script refused
// before anything runs, names that reach no file or none outside drive C:,
// byte registers setting their halves, the card where --sb-port and
// --sb-irq put it, --duration bounding the run and a last wait lasting, the
// signals that end a run: the first and second finish the files, a third
// ends korvun where it stands; and a script that overwrites the driver's
// own data or DOS's memory blocks ends as a run or with the crash line,
// never by a signal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "driver/core/core.h"
#include "driver/core/driver_data.h"
#include "host/cli/request_script.h"
#include "korvun/korvun.h"
#include "tests/support/demo_song.h"
#include "tests/support/dos_program.h"
#include "tests/support/gm_sound.h"
#include "tests/support/korvun_run.h"
#include "tests/support/sound_analysis.h"
#include "tests/support/tone_file.h"

namespace {

namespace fs = std::filesystem;

const fs::path kExamples = fs::path(KORVUN_SOURCE_DIR) / "examples";

using test_support::slurp;

const fs::path kScripts = kExamples / "requests";

// Channel 0 of a render from `from` to `to` seconds.
std::vector<float> span(const std::vector<int16_t>& frames, int rate, double from, double to) {
  const std::vector<float> left = test_support::channel_of(frames, 0);
  const size_t a = std::min(left.size(), size_t(from * rate)), b = std::min(left.size(), size_t(to * rate));
  return std::vector<float>(left.begin() + long(a), left.begin() + long(b));
}

float peak(const std::vector<float>& samples) {
  float most = 0;
  for (float v : samples) most = std::max(most, std::abs(v));
  return most;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// --- A korvun process seen through /proc ------------------------------------

// Waits, a minute at most, until `done` holds.
bool eventually(const std::function<bool()>& done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    usleep(1000);
  }
  return true;
}

// The main thread of `pid` is in a write to its standard output.
bool writing_to_stdout(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  std::string fd;
  return bool(in >> number >> fd) && number == SYS_write && fd == "0x1";
}

// A signal mask line ("SigPnd:", "ShdPnd:", "SigBlk:") of a status file.
uint64_t signal_mask(const fs::path& status, const std::string& field) {
  std::ifstream in(status);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field, 0) == 0) return std::stoull(line.substr(field.size()), nullptr, 16);
  return 0;
}

// The signals each thread of `pid` blocks.
std::map<std::string, uint64_t> thread_masks(pid_t pid) {
  std::map<std::string, uint64_t> masks;
  std::error_code ec;
  for (const auto& t : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
    masks[t.path().filename()] = signal_mask(t.path() / "status", "SigBlk:");
  return masks;
}

// `sig` has been taken by a handler that has returned: pending for neither
// the process nor any thread, and every thread blocking what it blocked
// before (a handler blocks the ending signals while it runs).
bool handled(pid_t pid, int sig, const std::map<std::string, uint64_t>& masks_before) {
  const uint64_t bit = uint64_t(1) << (sig - 1);
  const fs::path proc = "/proc/" + std::to_string(pid);
  if (signal_mask(proc / "status", "ShdPnd:") & bit) return false;
  std::error_code ec;
  for (const auto& t : fs::directory_iterator(proc / "task", ec)) {
    if (signal_mask(t.path() / "status", "SigPnd:") & bit) return false;
    const auto before = masks_before.find(t.path().filename());
    if (before != masks_before.end() && signal_mask(t.path() / "status", "SigBlk:") != before->second) return false;
  }
  return true;
}

std::string read_to_end(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
  return text;
}

class Requests : public testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("korvun-requests-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir_ / "c");
    std::ofstream(dir_ / "secret.txt") << "beside drive C:, never to be read";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  struct Outcome {
    int status = -1;
    std::string out, err;
  };
  // korvun ARGS... from the folder that is drive C:, without a terminal.
  Outcome korvun(const std::vector<std::string>& args) {
    std::string command = "cd '" + (dir_ / "c").string() + "' && '" KORVUN_BINARY "'";
    for (const std::string& a : args) command += " '" + a + "'";
    command += " < /dev/null > '" + (dir_ / "out").string() + "' 2> '" + (dir_ / "err").string() + "'";
    Outcome o;
    const int ws = std::system(command.c_str());
    o.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    o.out = slurp(dir_ / "out");
    o.err = slurp(dir_ / "err");
    return o;
  }
  std::string script(const std::string& text) {
    const fs::path p = dir_ / "test.req";
    std::ofstream(p) << text;
    return p.string();
  }
  fs::path dir_;
};

TEST_F(Requests, PlaysDemoMidThroughTheMpu401AsTheExampleScriptSays) {
  if (auto why = test_support::soundfont_missing(); !why.empty()) GTEST_SKIP() << why;
  const fs::path wav = dir_ / "mpu.wav", mid = dir_ / "sent.mid";
  const Outcome r = korvun({"--dir", kExamples.string(), "--requests", (kExamples / "requests" / "midi_to_mpu.req").string(),
                            "--output", wav.string(), "--midi-out", mid.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 5u) << r.out;
  const char* const expected[] = {
      R"(0\.0\d\d mpu_reset\(56\) -> AX=0000)",
      R"(0\.0\d\d drv_set_mode\(19\) al=10h -> AX=1310)",
      R"(0\.0\d\d seq_set_loop\(29\) bx=0 -> AX=1D00)",
      R"(0\.100 seq_play_midi\(12\) image=load\("C:DEMO\.MID"\) -> AX=0C00)",
      R"((2[67]\.\d{3}) until seq_is_playing\(14\) == 0 -> AX=0000)",
  };
  for (size_t i = 0; i < 5; ++i) EXPECT_TRUE(std::regex_match(lines[i], std::regex(expected[i]))) << lines[i];
  const double song_end = std::stod(lines[4]);
  EXPECT_GE(song_end, 0.1 + test_support::kDemoSongSeconds);
  EXPECT_LE(song_end, 0.1 + test_support::kDemoSongSeconds + 1.2);

  std::vector<int16_t> frames;
  int rate = 0;
  ASSERT_TRUE(test_support::read_wav(wav, frames, rate));
  // The song from 0.1 s, its last notes ringing for the second of the wait,
  // then the driver's removal.
  test_support::expect_demo_song(frames, rate, 0.1, 0.3, 1.2 + 1.0 + 0.1, "midi_to_mpu.req");
  const double length = double(frames.size() / 2) / rate;
  EXPECT_GE(length, song_end + 1.0) << "the script's last wait lasts";
  EXPECT_LE(length, song_end + 1.05);
  // What went over the cable: the melody's first note on channel 1 among it.
  const std::string sent = slurp(mid);
  EXPECT_EQ(sent.substr(0, 4), "MThd");
  EXPECT_NE(sent.find(std::string("\x90\x48\x64", 3)), std::string::npos) << "C5 at velocity 100";
}

// The stick the example's own command line scripts: centred at the first
// poll (64 both ways), then a little right and halfway up, then button 1
// held; with --joystick none the port is empty.
TEST_F(Requests, JoystickPollReadsTheScriptedStick) {
  const fs::path req = kScripts / "joystick_poll.req";
  std::smatch m;
  const std::string text = slurp(req);
  ASSERT_TRUE(std::regex_search(text, m, std::regex(R"re(--joystick "([^"]+)")re"))) << "its command line";
  const fs::path wav = dir_ / "joy.wav";
  const Outcome r = korvun({"--joystick", m[1], "--requests", req.string(), "-o", wav.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "0.500 joy_poll(41) -> AX=2900\n"
            "0.501 joy_x(42) -> AX=0040\n"
            "0.501 joy_y(43) -> AX=0040\n"
            "0.501 joy_buttons(44) al=0 -> AX=0000\n"
            "1.500 joy_poll(41) -> AX=2900\n"
            "1.501 joy_x(42) -> AX=0053\n"
            "1.501 joy_y(43) -> AX=001F\n"
            "1.501 joy_buttons(44) al=0 -> AX=0000\n"
            "2.500 joy_poll(41) -> AX=2900\n"
            "2.501 joy_buttons(44) al=0 -> AX=0001\n"
            "2.501 joy_buttons(44) al=1 -> AX=0000\n"
            "3.500 joy_poll(41) -> AX=2900\n"
            "3.501 joy_x(42) -> AX=0053\n"
            "3.501 joy_buttons(44) al=0 -> AX=0000\n");

  const Outcome none = korvun({"--joystick", "none", "--requests", req.string(), "-o", wav.string()});
  ASSERT_EQ(none.status, 0) << none.err;
  const std::vector<std::string> lines = lines_of(none.out);
  ASSERT_EQ(lines.size(), 14u) << none.out;
  for (size_t i : {1u, 2u, 5u, 6u, 12u}) EXPECT_NE(lines[i].find("-> AX=0000"), std::string::npos) << lines[i];
}

// DEMO.WAV (440 Hz) alone on channel 0 from 1 s, DEMO.VOC (C5, E5, G5) on
// channel 1 from 2 s, channel 0 an octave up from 2.5 s: each heard a DMA
// ring (0.225 s) after the mixer wrote it.
TEST_F(Requests, MixSamplesSoundsBothSamplesWhereTheScriptPutsThem) {
  const fs::path wav = dir_ / "mix.wav";
  const Outcome r = korvun({"--dir", kExamples.string(), "--requests", (kScripts / "mix_samples.req").string(), "-o",
                            wav.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 17u) << r.out;
  EXPECT_EQ(lines[5], "1.000 poly_start(50) -> AX=0000");
  EXPECT_EQ(lines[12], "2.500 poly_status(54) al=0 -> AX=0001");
  EXPECT_EQ(lines[13], "2.500 poly_status(54) al=1 -> AX=0001");
  // DEMO.WAV's 22,050 bytes at 11,025 Hz: 1.5 s at its rate, the rest at
  // twice it; DEMO.VOC's first block of 13,206 bytes at 11,111 Hz.
  EXPECT_EQ(lines[14], "2.750 until poly_status(54) al=0 == 0 -> AX=0000");
  EXPECT_EQ(lines[15], "3.190 until poly_status(54) al=1 == 0 -> AX=0000");
  EXPECT_EQ(lines[16], "3.390 poly_close(52) -> AX=0000");

  std::vector<int16_t> frames;
  int rate = 0;
  ASSERT_TRUE(test_support::read_wav(wav, frames, rate));
  EXPECT_EQ(peak(span(frames, rate, 0, 1.15)), 0) << "nothing before the mixer plays";
  struct Window {
    double from, to;
    double strongest;             // Hz, of 200 to 1200
    std::vector<double> present;  // at least a third of the strongest's magnitude
    std::vector<double> absent;   // below a tenth of it
  };
  const Window windows[] = {
      {1.3, 2.2, 439.3, {}, {523.3, 878.6}},               // the WAV alone
      {2.3, 2.6, 0, {439.3, 523.5}, {878.6}},              // with the VOC's C5
      {2.77, 2.93, 0, {878.6, 659.6}, {439.3}},            // an octave up and quieter, with E5
  };
  for (const Window& w : windows) {
    const std::vector<float> s = span(frames, rate, w.from, w.to);
    const double top = test_support::strongest_frequency(s, rate, 200, 1200);
    if (w.strongest > 0) EXPECT_NEAR(top, w.strongest, 2.0) << w.from;
    const double top_magnitude = test_support::magnitude_at(s, rate, top);
    for (double hz : w.present)
      EXPECT_GT(test_support::magnitude_at(s, rate, hz), top_magnitude / 3) << hz << " Hz from " << w.from;
    for (double hz : w.absent)
      EXPECT_LT(test_support::magnitude_at(s, rate, hz), top_magnitude / 10) << hz << " Hz from " << w.from;
  }
  EXPECT_LT(peak(span(frames, rate, 3.7, 10)), 0.01) << "silent once both have ended";
}

// A sweep of 2 s recorded at 22,050 Hz into TAKE.RAW, the copies made
// every 40 ms, well within once per 2 KiB of sound that the ring
// needs, then played back: the file holds
// every sample of the sweep, in order and whole (each eighth of it
// correlates with the sweep at the DSP's rate, so no piece is lost or
// moved), then the silence after it, and the render plays it back.
TEST_F(Requests, RecordKeepsEverySampleOfTheInputAndPlaysItBack) {
  constexpr double kSweep = 2.0, kFrom = 300, kTo = 3000;
  const auto sweep = [&](double t) { return std::sin(2 * M_PI * (kFrom * t + (kTo - kFrom) / (2 * kSweep) * t * t)); };
  std::vector<float> input(size_t(kSweep * 44100));
  for (size_t i = 0; i < input.size(); ++i) input[i] = float(0.5 * sweep(double(i) / 44100));
  const fs::path voice = dir_ / "voice.wav", wav = dir_ / "take.wav", take = dir_ / "c" / "TAKE.RAW";
  ASSERT_TRUE(test_support::write_sound_file(voice.string(), input, 1, 44100));
  const Outcome r = korvun({"--dir", (dir_ / "c").string(), "--writable", "--input", voice.string(), "--requests",
                            (kScripts / "record.req").string(), "-o", wav.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 69u) << r.out;
  EXPECT_EQ(lines[3], "1.000 rec_start(60) name=\"C:TAKE.RAW\" bx=22050 -> AX=0000");
  for (size_t i = 4; i < 64; ++i) {
    char pump[64];
    std::snprintf(pump, sizeof pump, "%.3f raw_pump(69) -> AX=0000", 1.0 + double(i - 3) * 0.04);
    EXPECT_EQ(lines[i], pump);
  }
  EXPECT_EQ(lines[64], "3.400 rec_stop(61) -> AX=0000");
  EXPECT_EQ(lines[65], "3.400 sb_detect(1) -> AX=0007") << "the speaker back on";
  EXPECT_EQ(lines[67].substr(0, 33), "4.000 raw_play_file(63) name=\"C:T");
  EXPECT_TRUE(lines[67].ends_with("-> AX=0000")) << lines[67];

  // 2.4 s at the DSP's 1,000,000 / 45 samples a second, less what came
  // after the last copy; the sweep from the first byte, silence after it.
  const double rate = 1e6 / 45;
  const std::string recorded = slurp(take);
  EXPECT_GT(recorded.size(), size_t(2.3 * rate));
  EXPECT_LE(recorded.size(), size_t(2.4 * rate));
  const size_t swept = size_t(kSweep * rate);
  ASSERT_GT(recorded.size(), swept);
  for (size_t part = 0; part < 8; ++part) {
    std::vector<double> got, expected;
    for (size_t i = part * swept / 8; i < (part + 1) * swept / 8; ++i) {
      got.push_back(uint8_t(recorded[i]));
      expected.push_back(sweep(double(i) / rate));
    }
    EXPECT_GT(test_support::correlation(got, expected), 0.98) << "eighth " << part << " of the sweep";
  }
  for (size_t i = swept + 100; i < recorded.size(); ++i)
    ASSERT_NEAR(uint8_t(recorded[i]), 0x80, 1) << "silence after the input, at " << i;

  // The playback lasts as long as the file, and its end is seen within the
  // last block's interrupt and the next poll.
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[68], m, std::regex(R"(([0-9.]+) until digi_is_playing\(8\) == 0 -> AX=0000)")))
      << lines[68];
  const double playback = std::stod(m[1]) - 4.0;
  EXPECT_GE(playback, double(recorded.size()) / rate);
  EXPECT_LE(playback, double(recorded.size()) / rate + 0.05);
  std::vector<int16_t> frames;
  int out_rate = 0;
  ASSERT_TRUE(test_support::read_wav(wav, frames, out_rate));
  EXPECT_LT(peak(span(frames, out_rate, 0.7, 3.9)), 1e-3) << "the speaker is off while the card records";
  EXPECT_GT(test_support::rms(span(frames, out_rate, 4.1, 4.0 + kSweep - 0.1)), 0.1) << "the sweep played back";
  EXPECT_LT(test_support::rms(span(frames, out_rate, 4.0 + kSweep + 0.1, 4.0 + double(recorded.size()) / rate)), 0.01);

  // Without the card nothing hears the input, and korvun says so.
  const Outcome adlib = korvun({"--sound", "adlib", "--input", voice.string(), "--requests", script("0.0 fm_detect\n"),
                                "-o", wav.string()});
  EXPECT_EQ(adlib.status, 0) << adlib.err;
  EXPECT_EQ(adlib.err, "korvun: the input sound '" + voice.string() +
                           "' is not heard: the machine has no Sound Blaster to record it\n");
}

// The card of --sb-port and --sb-irq is the one the script's driver finds,
// at the highest ports a card's jumpers offer too.
TEST_F(Requests, TheDriverFindsTheCardWhereTheOptionsPutIt) {
  const struct {
    const char *port, *irq, *port_ax, *irq_ax;
  } cases[] = {{"260", "10", "0260", "000A"}, {"280", "5", "0280", "0005"}, {"210", "2", "0210", "0002"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    const Outcome r = korvun({"--sb-port", c.port, "--sb-irq", c.irq, "--requests", script("0.0 sb_detect\n0.0 sb_port\n"),
                              "-o", (dir_ / "card.wav").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_TRUE(lines[0].ends_with(std::string("sb_detect(1) -> AX=") + c.irq_ax)) << lines[0];
    EXPECT_TRUE(lines[1].ends_with(std::string("sb_port(55) -> AX=") + c.port_ax)) << lines[1];
  }
  const Outcome none = korvun({"--sb-port", "270", "--requests", script("0.0 sb_detect\n"), "-o", (dir_ / "card.wav").string()});
  EXPECT_EQ(none.status, 2);
  EXPECT_NE(none.err.find("'270' is none of the card's ports"), std::string::npos) << none.err;
  EXPECT_EQ(none.out, "");
}

// A byte register sets its half of the word and keeps the other, in either
// order and after the whole word: BX read back through the card's port
// (fn 2 keeps it, fn 55 answers it), DX as a number without a function
// leaves it (its line shows DX, as nothing says DX is no result there).
TEST_F(Requests, EachByteRegisterSetsItsHalfAndKeepsTheOther) {
  const Outcome r = korvun({"--requests",
                            script("0.0 sb_set_config bh=12h bl=34h\n0.0 sb_port\n"
                                   "0.0 sb_set_config bl=56h bh=78h\n0.0 sb_port\n"
                                   "0.0 sb_set_config bx=1234h bl=0ABh\n0.0 sb_port\n"
                                   "0.0 sb_set_config bx=1234h bh=0CDh\n0.0 sb_port\n"
                                   "0.0 40 dh=12h dl=34h\n"
                                   "0.0 40 dl=56h dh=78h\n"
                                   "0.0 40 dx=1234h dl=0ABh\n"
                                   "0.0 40 dx=1234h dh=0CDh\n"),
                            "-o", (dir_ / "regs.wav").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 12u) << r.out;
  // What each line's request left, after its words.
  auto result = [&](size_t i) { return lines[i].substr(lines[i].find(" -> ") + 4); };
  const char* const bx[] = {"1234", "7856", "12AB", "CD34"};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(result(2 * i + 1), std::string("AX=") + bx[i]) << lines[2 * i];
  const char* const dx[] = {"1234", "7856", "12AB", "CD34"};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(result(8 + i), std::string("AX=FFFF DX=") + dx[i]) << lines[8 + i];
}

// --list-functions lists every function of the driver's table, one a line,
// as a script writes it: each line's name and registers, made into a script
// line, read as that function; the result is DX:AX where DX is printed.
TEST_F(Requests, ListFunctionsGivesEachFunctionOfTheDriverAsAScriptWritesIt) {
  const Outcome r = korvun({"--list-functions"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::set<int> listed;
  for (const std::string& line : lines_of(r.out)) {
    const size_t arrow = line.find(" -> ");
    ASSERT_NE(arrow, std::string::npos) << line;
    EXPECT_GT(line.size(), arrow + 4) << line << ": what it gives";
    std::istringstream words(line.substr(0, arrow));
    int number = -1;
    std::string name, written = "0.0 ";
    ASSERT_TRUE(words >> number >> name) << line;
    written += name;
    for (std::string w; words >> w;) {
      const size_t eq = w.find('=');
      ASSERT_NE(eq, std::string::npos) << line << ": " << w;
      written += " " + w.substr(0, eq + 1) + (w.find(':') < eq ? "alloc(16)" : "0");
    }
    const host::RequestScript s = host::parse_request_script(written);
    ASSERT_TRUE(s.ok()) << line << ": " << s.error;
    host::RequestLine first;
    ASSERT_TRUE(host::RequestLines(s).next(first)) << line;
    EXPECT_EQ(first.function, number) << line;
    EXPECT_EQ(line.compare(arrow + 4, 6, "DX:AX:") == 0, korvun::function_info(number)->result_in_dx) << line;
    EXPECT_TRUE(listed.insert(number).second) << line;
  }
  std::set<int> in_the_driver;
  for (int n = 0; n < drv::DRIVER_FUNCTION_COUNT; ++n)
    if (drv::drv_function_table[n]) in_the_driver.insert(n);
  EXPECT_EQ(listed, in_the_driver);
}

TEST_F(Requests, AMalformedLineIsRefusedBeforeAnythingRuns) {
  const fs::path wav = dir_ / "never.wav";
  const Outcome r = korvun({"--requests", script("0.0 sb_detect\n0.1 seq_play_midi imag=load(\"C:X.MID\")\n"),
                            "-o", wav.string()});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "") << "nothing ran";
  EXPECT_EQ(r.err, "korvun: " + (dir_ / "test.req").string() + ": line 2: no register is called 'imag'\n");
  EXPECT_FALSE(fs::exists(wav));
  for (const auto& [text, says] : {std::pair{"0.0 sb_detect\n\n1.0 mpu_rest\n", "line 3: no driver function is called "
                                                                             "'mpu_rest'; did you mean mpu_reset?"},
                                  std::pair{"0.0 drv_set_mode al=1 al=2\n", "line 1: al is given twice"}}) {
    const Outcome refused = korvun({"--requests", script(text), "-o", wav.string()});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.out, "") << "nothing ran";
    EXPECT_EQ(refused.err, "korvun: " + (dir_ / "test.req").string() + ": " + says + "\n");
    EXPECT_FALSE(fs::exists(wav));
  }

  const Outcome missing = korvun({"--requests", (dir_ / "none.req").string(), "-o", wav.string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("cannot read the request script"), std::string::npos) << missing.err;

  const Outcome words = korvun({"--requests", script("0.0 sb_detect\n"), "-o", wav.string(), "DEMO.MID"});
  EXPECT_EQ(words.status, 2);
  EXPECT_NE(words.err.find("'DEMO.MID' has no player to go to"), std::string::npos) << words.err;
  const Outcome keys = korvun({"--requests", script("0.0 sb_detect\n"), "--keys", "1:esc", "-o", wav.string()});
  EXPECT_EQ(keys.status, 2);
  EXPECT_EQ(keys.err, "korvun: --keys does not go with --requests\n");
}

// Names reach the files of drive C: and nothing outside it. A file that
// load() cannot load leaves its request unissued, its line says why, and
// the run ends there in failure, its sound file finished: no later line
// runs, and no time passes after it.
TEST_F(Requests, NamesReachOnlyFilesOfDriveCAndAFailedLoadEndsTheRun) {
  fs::copy_file(kExamples / "DEMO.VOC", dir_ / "c" / "DEMO.VOC");
  const fs::path wav = dir_ / "x.wav";
  const Outcome names = korvun({"--requests",
                                script("0.0 file_open_sized name=\"C:\\..\\..\\SECRET.TXT\"\n"
                                       "0.0 file_open_sized name=\"C:DEMO.VOC\"\n"),
                                "-o", wav.string()});
  EXPECT_EQ(names.status, 0) << names.err;
  const std::vector<std::string> lines = lines_of(names.out);
  ASSERT_EQ(lines.size(), 2u) << names.out;
  EXPECT_NE(lines[0].find("-> AX=FFFF DX=FFFF"), std::string::npos) << lines[0] << ": no such file for the driver";
  const unsigned long size = fs::file_size(kExamples / "DEMO.VOC");
  char expected[32];
  std::snprintf(expected, sizeof expected, "-> AX=%04lX DX=%04lX", size & 0xFFFF, size >> 16);
  EXPECT_TRUE(lines[1].ends_with(expected)) << lines[1];

  const struct {
    const char* line;
    const char* printed;  // after its time
  } loads[] = {
      {R"(voc_play_mem image=load("C:NONE.VOC"))",
       R"(voc_play_mem(6) image=load("C:NONE.VOC") -> not issued: C:NONE.VOC cannot be opened)"},
      {R"(voc_play_mem image=load("C:..\SECRET.TXT"))",
       R"(voc_play_mem(6) image=load("C:..\SECRET.TXT") -> not issued: C:..\SECRET.TXT cannot be opened)"},
      {R"(until digi_is_playing image=load("C:NONE.VOC") == 0)",
       R"(until digi_is_playing(8) image=load("C:NONE.VOC") == 0 -> not issued: C:NONE.VOC cannot be opened)"},
  };
  for (const auto& l : loads) {
    SCOPED_TRACE(l.line);
    const Outcome r = korvun({"--requests", script(std::string("0.0 sb_detect\n1.0 ") + l.line + "\n2.0 sb_port\nwait 1.0\n"),
                              "-o", wav.string()});
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> printed = lines_of(r.out);
    ASSERT_EQ(printed.size(), 2u) << r.out;
    EXPECT_EQ(printed[1], std::string("1.000 ") + l.printed);
    EXPECT_EQ(r.err, "korvun: line 2 of the script could not be issued, so the run ended there\n");
    std::vector<int16_t> frames;
    int rate = 0;
    ASSERT_TRUE(test_support::read_wav(wav, frames, rate)) << "the sound file is finished";
    EXPECT_GE(double(frames.size() / 2) / rate, 1.0);
    EXPECT_LE(double(frames.size() / 2) / rate, 1.05) << "the run ended at the failed load";
  }
}

TEST_F(Requests, TheSoundFileIsNeverAFileTheScriptOrTheCardReads) {
  const std::string demo = slurp(kExamples / "DEMO.WAV");
  fs::copy_file(kExamples / "DEMO.WAV", dir_ / "c" / "DEMO.WAV");
  const std::string text = "0.0 sb_detect\n0.1 wav_play_mem image=load(\"c:demo.wav\")\n";
  // The file it loads, and the script itself (named as a sound file).
  const fs::path loaded = dir_ / "c" / "DEMO.WAV";
  const fs::path itself = dir_ / "script.wav";
  std::ofstream(itself) << text;
  for (const auto& [req, output] : {std::pair{script(text), loaded}, std::pair{itself.string(), itself}}) {
    const Outcome r = korvun({"--requests", req, "-o", output.string()});
    EXPECT_EQ(r.status, 1) << output;
    EXPECT_NE(r.err.find("sound file"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << "nothing ran";
  }
  // Nor the sound the card records.
  const fs::path voice = dir_ / "voice.wav";
  fs::copy_file(kExamples / "DEMO.WAV", voice);
  const Outcome input = korvun({"--input", voice.string(), "--requests", script("0.0 sb_detect\n"), "-o", voice.string()});
  EXPECT_EQ(input.status, 1);
  EXPECT_NE(input.err.find("sound file"), std::string::npos) << input.err;
  EXPECT_EQ(input.out, "") << "nothing ran";
  EXPECT_EQ(slurp(voice), demo);
  EXPECT_EQ(slurp(loaded), demo);
  EXPECT_EQ(slurp(itself), text);
}

// korvun's own outputs are out of the driver's reach on a writable drive
// C:, under whatever name leads to one: the recording that would make it
// (function 60 creates its file through DOS) is refused as on a read-only
// drive, and the sound and MIDI files are the same, byte for byte. A name
// that reaches an output there before the run is seen only at run time here
// (read from a file the script loads), since a name written in the script is
// refused with the whole run when it names an existing output.
TEST_F(Requests, TheDriverNeverReachesKorvunsOwnOutputs) {
  const fs::path take = dir_ / "take";
  struct Case {
    const char* label;
    fs::path output;       // the output the name leads to
    bool midi;             // it is --midi-out's file, not the sound file
    bool exists;           // before the run
    const char* link;      // a symbolic link to it in take/, or nullptr
    const char* hard;      // a hard link to it in take/, or nullptr
    const char* name;      // the name rec_start is given, or, with `indirect`, the one it reads from NAME.TXT
    bool indirect;
  };
  const Case cases[] = {
      {"made by korvun", take / "OUT.WAV", false, false, nullptr, nullptr, "C:OUT.WAV", false},
      {"another case", take / "out.wav", false, false, nullptr, nullptr, "C:OUT.WAV", false},
      {"an alias", take / "Long Take.wav", false, false, nullptr, nullptr, "C:LONGTA~1.WAV", false},
      {"a link made before it", take / "OUT.WAV", false, false, "LINK.WAV", nullptr, "C:LINK.WAV", false},
      {"there before", take / "OUT.WAV", false, true, nullptr, nullptr, "C:OUT.WAV", true},
      {"a link", take / "OUT.WAV", false, true, "LINK.WAV", nullptr, "C:LINK.WAV", true},
      {"a hard link", dir_ / "out.wav", false, true, nullptr, "HARD.WAV", "C:HARD.WAV", true},
      {"the MIDI file", take / "SENT.MID", true, false, nullptr, nullptr, "C:SENT.MID", false},
      {"the MIDI file by a hard link", dir_ / "sent.mid", true, true, nullptr, "HARD.MID", "C:HARD.MID", true},
  };
  const std::string before(100000, 'p');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::error_code ec;
    fs::remove_all(take, ec);
    fs::create_directories(take);
    fs::copy_file(kExamples / "DEMO.WAV", take / "DEMO.WAV");
    std::ofstream(take / "NAME.TXT", std::ios::binary) << c.name << '\0';
    if (c.exists) std::ofstream(c.output, std::ios::binary) << before;
    if (c.link) fs::create_symlink(c.output.filename(), take / c.link);
    if (c.hard) fs::create_hard_link(c.output, take / c.hard);
    const std::string name = c.indirect ? "load(\"C:NAME.TXT\")" : "\"" + std::string(c.name) + "\"";
    const std::string req = script("0.0 sb_detect\n0.7 wav_play_mem image=load(\"C:DEMO.WAV\")\n"
                                   "0.8 rec_start name=" + name + " bx=8000\n");
    const fs::path sound = c.midi ? dir_ / "sound.wav" : c.output, midi = c.midi ? c.output : dir_ / "sent.mid";
    const Outcome r = korvun({"--dir", take.string(), "--writable", "--requests", req, "-o", sound.string(),
                              "--midi-out", midi.string(), "--duration", "1.5"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines[2].substr(0, 28), "0.800 rec_start(60) name=" + name.substr(0, 3)) << lines[2];
    EXPECT_NE(lines[2].find("-> AX=FFFF"), std::string::npos) << lines[2];
    if (c.link) EXPECT_TRUE(fs::is_symlink(take / c.link));
    if (c.hard) EXPECT_TRUE(fs::equivalent(take / c.hard, c.output));
    // The same run on a read-only drive, which the driver cannot write at all.
    const fs::path ref_sound = dir_ / "reference.wav", ref_midi = dir_ / "reference.mid";
    ASSERT_EQ(korvun({"--dir", take.string(), "--requests", req, "-o", ref_sound.string(), "--midi-out",
                      ref_midi.string(), "--duration", "1.5"})
                  .status,
              0);
    EXPECT_GT(fs::file_size(sound), 48000u * 4);
    EXPECT_TRUE(slurp(sound) == slurp(ref_sound)) << "the render was touched";
    EXPECT_EQ(slurp(midi).substr(0, 4), "MThd");
    EXPECT_TRUE(slurp(midi) == slurp(ref_midi)) << "the MIDI file was touched";
    size_t files = 0;
    for (auto it = fs::directory_iterator(take); it != fs::directory_iterator(); ++it) ++files;
    EXPECT_EQ(files, 2u + (c.output.parent_path() == take) + (c.link != nullptr) + (c.hard != nullptr))
        << "no file made";
  }
  // A name the script itself writes, reaching an output there before the
  // run, refuses the run before anything is written.
  std::ofstream(take / "OUT.WAV", std::ios::binary) << before;
  const Outcome named = korvun({"--dir", take.string(), "--writable", "--requests",
                                script("0.0 sb_detect\n0.8 rec_start name=\"C:OUT.WAV\" bx=8000\n"), "-o",
                                (take / "OUT.WAV").string()});
  EXPECT_EQ(named.status, 1);
  EXPECT_NE(named.err.find("choose another name"), std::string::npos) << named.err;
  EXPECT_EQ(named.out, "");
  EXPECT_EQ(slurp(take / "OUT.WAV"), before);
}

TEST_F(Requests, DurationSetsTheLengthOfTheRun) {
  const fs::path wav = dir_ / "d.wav";
  const Outcome r = korvun({"--requests", script("0.0 fm_detect\n0.5 seq_is_playing\n3.0 seq_is_playing\n"),
                            "--duration", "2.0", "-o", wav.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(0\.0\d\d fm_detect\(35\) -> AX=0001)"))) << lines[0];
  EXPECT_EQ(lines[1], "0.500 seq_is_playing(14) -> AX=0000");
  EXPECT_EQ(r.err, "korvun: --duration ended the run before line 3 of the script\n");
  std::vector<int16_t> frames;
  int rate = 0;
  ASSERT_TRUE(test_support::read_wav(wav, frames, rate));
  // Then the driver is removed, which takes its few milliseconds.
  EXPECT_GE(double(frames.size() / 2) / rate, 2.0);
  EXPECT_LE(double(frames.size() / 2) / rate, 2.05);

  // Without --duration a script lasts to the end of its last wait.
  const Outcome waits = korvun({"--requests", script("0.0 fm_detect\n0.5 seq_is_playing\nwait 1.25\n"), "-o", wav.string()});
  EXPECT_EQ(waits.status, 0) << waits.err;
  ASSERT_TRUE(test_support::read_wav(wav, frames, rate));
  EXPECT_GE(double(frames.size() / 2) / rate, 1.75);
  EXPECT_LE(double(frames.size() / 2) / rate, 1.8);

  // A shorter script still lasts as long as --duration says.
  const Outcome shorter = korvun({"--requests", script("0.0 fm_detect\n"), "--duration", "1.5", "-o", wav.string()});
  EXPECT_EQ(shorter.status, 0) << shorter.err;
  ASSERT_TRUE(test_support::read_wav(wav, frames, rate));
  EXPECT_GE(double(frames.size() / 2) / rate, 1.5);
  EXPECT_LE(double(frames.size() / 2) / rate, 1.55);
}

// A signal stops a script that would poll for an hour where it is: its
// line says so, the sound file is finished, and korvun ends by the signal.
TEST_F(Requests, ASignalStopsTheScriptAndLeavesAFinishedWav) {
  const fs::path wav = dir_ / "signalled.wav";
  const pid_t pid = test_support::spawn_korvun(
      {"--requests", script("0.0 fm_detect\nuntil seq_is_playing == 2\n0.0 fm_detect\n"), "-o", wav.string()},
      dir_ / "c", dir_ / "err");
  ASSERT_GT(pid, 0);
  // The header is brought up to date as the sound comes: wait for some.
  for (int i = 0; i < 400 && (!fs::exists(wav) || fs::file_size(wav) < 200000); ++i) usleep(10000);
  ASSERT_GT(fs::file_size(wav), 200000u) << "the run never got going";
  kill(pid, SIGTERM);
  EXPECT_EQ(test_support::wait_for_korvun(pid), 128 + SIGTERM);
  const std::string err = slurp(dir_ / "err");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(err, m, std::regex("SIGTERM: stopped the script at ([0-9.]+) s of emulated time")))
      << err;
  const double stopped = std::stod(m[1]);
  const double length = test_support::python_wave_seconds(wav);
  EXPECT_GE(length, stopped);
  EXPECT_LE(length, stopped + 0.1) << "the sound ends where the script was stopped, the driver removed";
}

// Ctrl-C twice still ends the run through its own end, the files finished;
// a third signal (korvun no longer getting on) ends korvun at once. The
// signals come while korvun waits to print its line of 2 s into a full pipe,
// each taken by the handler before the next is sent.
TEST_F(Requests, ASecondSignalStillFinishesTheFilesAndAThirdEndsKorvunAtOnce) {
  if (!fs::exists("/proc/self/syscall")) GTEST_SKIP() << "no /proc/PID/syscall to see korvun waiting";
  for (const int signals : {2, 3}) {
    SCOPED_TRACE(std::to_string(signals) + " signals");
    // Once a render has threads, ThreadSanitizer runs a handler only when
    // the write it interrupts returns, and three signals of one kind that
    // come meanwhile as one: the third cannot end korvun where it stands.
    if (signals == 3 && test_support::kUnderThreadSanitizer) continue;
    const fs::path wav = dir_ / "signalled.wav";
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    ASSERT_GT(fcntl(out[1], F_SETPIPE_SZ, 4096), 0);
    ASSERT_EQ(fcntl(out[1], F_SETFL, O_NONBLOCK), 0);
    size_t prefill = 0;
    for (ssize_t n; (n = write(out[1], "................", 16)) > 0;) prefill += size_t(n);
    ASSERT_EQ(fcntl(out[1], F_SETFL, 0), 0);
    const pid_t pid = test_support::spawn_korvun(
        {"--requests", script("2.0 seq_is_playing\n3.0 seq_is_playing\n"), "-o", wav.string()}, dir_ / "c",
        dir_ / "err", out[1]);
    close(out[1]);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(eventually([&] { return writing_to_stdout(pid); })) << "korvun never came to print";
    const auto masks = thread_masks(pid);
    for (int i = 0; i < signals; ++i) {
      ASSERT_EQ(kill(pid, SIGTERM), 0);
      // The third one's handler never returns: korvun ends in it.
      ASSERT_TRUE(eventually([&] {
        siginfo_t ended{};
        return handled(pid, SIGTERM, masks) ||
               (waitid(P_PID, id_t(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == pid);
      })) << "signal " << i + 1;
    }
    const std::string printed = read_to_end(out[0]).substr(prefill);
    close(out[0]);
    EXPECT_EQ(test_support::wait_for_korvun(pid), 128 + SIGTERM);
    const std::string err = slurp(dir_ / "err");
    if (signals == 3) {
      EXPECT_EQ(err, "") << "ended where it stood, with nothing said";
      EXPECT_EQ(printed, "") << "nor printed";
      continue;
    }
    EXPECT_EQ(err, "korvun: SIGTERM: stopped the script at 2.000 s of emulated time\n");
    EXPECT_EQ(printed, "2.000 seq_is_playing(14) -> AX=0000\n");
    const double length = test_support::python_wave_seconds(wav);
    EXPECT_NEAR(length, double(fs::file_size(wav) - 44) / (48000 * 4), 0.001) << "the header counts every frame";
    EXPECT_GE(length, 2.0);
    EXPECT_LE(length, 2.1) << "the sound ends where the script was stopped, the driver removed";
  }
}

// A script is read only so far, one piece at a time: /dev/zero's endless
// NULs end at line 1's 4097th byte, an endless pipe of good lines at its
// 16 MiB, each with one line and status 1, and korvun's memory grows by no
// more than the script it keeps (its peak against that of `--version`).
TEST_F(Requests, AnEndlessScriptIsReadOnlyToItsLimit) {
  const fs::path wav = dir_ / "never.wav";
  // A sanitizer's build holds freed blocks back for a while (AddressSanitizer's
  // quarantine, 256 MiB): kept small, the peak is what korvun holds.
  const char* given = std::getenv("ASAN_OPTIONS");
  const std::optional<std::string> sanitizer = given ? std::optional<std::string>(given) : std::nullopt;
  setenv("ASAN_OPTIONS", ((sanitizer && !sanitizer->empty() ? *sanitizer + ":" : "") + "quarantine_size_mb=1").c_str(), 1);
  long base_kib = 0, peak_kib = 0;
  // ThreadSanitizer's shadow more than doubles what korvun holds.
  const long shadow = test_support::kUnderThreadSanitizer ? 3 : 1;
  pid_t pid = test_support::spawn_korvun({"--version"}, dir_ / "c", dir_ / "err");
  ASSERT_EQ(test_support::wait_for_korvun(pid, 1l << 20, base_kib), 0);

  pid = test_support::spawn_korvun({"--requests", "/dev/zero", "-o", wav.string()}, dir_ / "c", dir_ / "err");
  EXPECT_EQ(test_support::wait_for_korvun(pid, base_kib + (256 << 10), peak_kib), 1);
  EXPECT_EQ(slurp(dir_ / "err"), "korvun: /dev/zero: line 1: longer than 4096 bytes, the most a line of a script may be\n");
  EXPECT_LT(peak_kib - base_kib, shadow * (4 << 10)) << "KiB";
  EXPECT_FALSE(fs::exists(wav));

  // A pipe whose writer would go on for ever.
  const fs::path fifo = dir_ / "endless.req";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto ignored = signal(SIGPIPE, SIG_IGN);
  size_t written = 0;
  std::thread writer([&] {
    const int fd = open(fifo.c_str(), O_WRONLY);
    std::string lines;
    while (lines.size() < 65536) lines += "0.0 sb_detect\n";
    for (ssize_t n = 0; fd >= 0 && (n = write(fd, lines.data(), lines.size())) > 0;) written += size_t(n);
    if (fd >= 0) close(fd);
  });
  pid = test_support::spawn_korvun({"--requests", fifo.string(), "-o", wav.string()}, dir_ / "c", dir_ / "err");
  EXPECT_EQ(test_support::wait_for_korvun(pid, base_kib + (256 << 10), peak_kib), 1);
  // Should korvun not have opened the pipe, the writer is let go.
  if (const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK); fd >= 0) close(fd);
  writer.join();
  signal(SIGPIPE, ignored);
  EXPECT_EQ(slurp(dir_ / "err"), "korvun: " + fifo.string() + ": longer than 16 MiB (16777216 bytes), the most a script may be\n");
  EXPECT_GE(written, size_t(16) << 20);
  EXPECT_LT(peak_kib - base_kib, shadow * (24 << 10)) << "KiB: the 16 MiB of text and little more";
  EXPECT_FALSE(fs::exists(wav));
  if (sanitizer) setenv("ASAN_OPTIONS", sanitizer->c_str(), 1);
  else unsetenv("ASAN_OPTIONS");
}

// A line longer than 4096 bytes is refused as the script is (status 1); a
// malformed line quotes no more than 40 bytes of its word (status 2), what
// the terminal could act on escaped; alloc takes no negative count.
TEST_F(Requests, ALongLineIsRefusedAndAMalformedOneQuotedShort) {
  const fs::path wav = dir_ / "never.wav";
  const Outcome long_line = korvun({"--requests", script("0.0 sb_detect\n0.0 fm_detect  # " + std::string(5000, '-') + "\n"),
                                    "-o", wav.string()});
  EXPECT_EQ(long_line.status, 1);
  EXPECT_EQ(long_line.out, "") << "nothing ran";
  EXPECT_EQ(long_line.err, "korvun: " + (dir_ / "test.req").string() +
                               ": line 2: longer than 4096 bytes, the most a line of a script may be\n");
  const Outcome malformed = korvun({"--requests", script("0.0 sb_detect\n0.1 " + std::string(4000, 'x') + "\n"), "-o",
                                    wav.string()});
  EXPECT_EQ(malformed.status, 2);
  EXPECT_EQ(malformed.out, "");
  EXPECT_EQ(malformed.err, "korvun: " + (dir_ / "test.req").string() + ": line 2: no driver function is called '" +
                               std::string(40, 'x') + "...' (korvun --list-functions lists them)\n");
  // Cut to its first 40 bytes, the escape among them shown as such.
  const Outcome escape = korvun({"--requests", script("0.0 \x1b[2J" + std::string(100, 'y') + "\n"), "-o", wav.string()});
  EXPECT_EQ(escape.err, "korvun: " + (dir_ / "test.req").string() + ": line 1: no driver function is called '\\x1b[2J" +
                            std::string(36, 'y') + "...' (korvun --list-functions lists them)\n");
  const Outcome alloc = korvun({"--requests", script("0.0 file_read buffer=alloc(-1)\n"), "-o", wav.string()});
  EXPECT_EQ(alloc.status, 2);
  EXPECT_EQ(alloc.err, "korvun: " + (dir_ / "test.req").string() +
                           ": line 1: alloc takes a number of bytes from 1 to 65535\n");
  EXPECT_FALSE(fs::exists(wav));
}

// Where korvun's client program lies, as DOS's loader places it for
// korvun --requests: a fresh PC with the program loaded and nothing else.
struct ProgramLayout {
  uint16_t psp = 0;
  pc::FarAddr driver_data;
};
ProgramLayout program_layout() {
  test_support::DosProgram dos;
  host::Program& program = dos.load("");
  return {program.psp(), program.area(2)};
}

// The linear address of the Sound Blaster's part of the driver's data.
uint32_t sound_blaster_data() {
  const ProgramLayout layout = program_layout();
  return (uint32_t(layout.driver_data.seg) << 4) + layout.driver_data.off +
         uint32_t(offsetof(DriverData, digital) + offsetof(DigitalState, dsp));
}

// The script's lines that put `bytes` as the file C:NAME into the folder
// `c` and read them over the memory at `linear`, as a client can.
std::string read_over(const fs::path& c, const std::string& name, const std::string& bytes, uint32_t linear) {
  std::ofstream(c / name, std::ios::binary) << bytes;
  char text[160];
  std::snprintf(text, sizeof text, "0.0 file_open_sized name=\"C:%s\"\n    file_read dx=0x%X di=0x%X bx=%zu\n",
                name.c_str(), linear >> 4, linear & 15, bytes.size());
  return text;
}

// A script's client may write any byte of the PC's memory: here 64 FFh read
// by the driver's own file functions over the Sound Blaster's part of the
// driver's data (its port, its interrupt line and the line's slot in the
// driver's table of lines, the DMA ring, the playback's state), then the
// detection again. The driver reads its garbage as a card it cannot find;
// the run and its sound file end as any run does.
TEST_F(Requests, ADetectionOverTheDriversOverwrittenDataIsARunLikeAnyOther) {
  const fs::path wav = dir_ / "hostile.wav";
  const Outcome r = korvun({"--requests",
                            script("0.0 sb_detect\n" +
                                   read_over(dir_ / "c", "FF.BIN", std::string(64, '\xFF'), sound_blaster_data()) +
                                   "    sb_port\n"
                                   "    sb_detect\n"
                                   "    sb_shutdown\n"
                                   "    fm_detect\n"
                                   "wait 0.5\n"),
                            "-o", wav.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 7u) << r.out;
  EXPECT_NE(lines[0].find("sb_detect(1) -> AX=0007"), std::string::npos) << lines[0];
  EXPECT_NE(lines[2].find("-> AX=0040"), std::string::npos) << lines[2] << ": all 64 bytes were read";
  EXPECT_NE(lines[3].find("sb_port(55) -> AX=FFFF"), std::string::npos) << lines[3] << ": they landed on the port";
  EXPECT_NE(lines[4].find("sb_detect(1) -> AX=FFFF"), std::string::npos) << lines[4];
  EXPECT_NE(lines[6].find("fm_detect(35) -> AX=0001"), std::string::npos) << lines[6] << ": the driver goes on";
  const double last = std::stod(lines[6]);
  const double length = test_support::python_wave_seconds(wav);
  EXPECT_GE(length, last + 0.5);
  EXPECT_LE(length, last + 0.6) << "the sound goes on to the script's end, then the file is finished";
}

// The same bytes over DOS's header of the program's own memory block: DOS
// can allocate nothing more (the load is not issued, which ends the run
// there), and as the run ends DOS finds its chain of blocks destroyed. The
// machine stops with the crash line and status 70; the sound file is
// finished all the same.
TEST_F(Requests, DosMemoryOverwrittenStopsTheMachineWithTheCrashLine) {
  const uint32_t block_header = uint32_t(program_layout().psp - 1) << 4;
  const fs::path wav = dir_ / "hostile.wav";
  const Outcome r = korvun({"--requests",
                            script(read_over(dir_ / "c", "FF.BIN", std::string(64, '\xFF'), block_header) +
                                   "    drv_version image=load(\"C:FF.BIN\")\n"
                                   "    drv_version\n"
                                   "wait 0.5\n"),
                            "-o", wav.string()});
  EXPECT_EQ(r.status, 70) << r.err;
  const std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out << ": the run ends at the request it could not make";
  EXPECT_NE(lines[1].find("-> AX=0040"), std::string::npos) << lines[1];
  EXPECT_TRUE(std::regex_search(lines[2], std::regex(R"(drv_version\(36\) image=load\("C:FF\.BIN"\) -> not issued: .*no memory left)")))
      << lines[2];
  EXPECT_TRUE(std::regex_search(r.err, std::regex("(^|\n)korvun: the driver crashed the emulated machine: .*memory control blocks\n")))
      << r.err;
  const double length = test_support::python_wave_seconds(wav);
  EXPECT_GE(length, std::stod(lines[2]));
  EXPECT_LE(length, std::stod(lines[2]) + 0.1) << "the sound file is finished where the run ended";
}

// A client's bytes can make a request that never comes back: the Sound
// Blaster's line said taken, with a controller mask that masks every line,
// so that the detection, giving the line back, masks the timer and then
// waits for a tick that never comes. --duration's end, and its grace, stop
// the machine where it is; the line says so and the file is finished.
TEST_F(Requests, ARequestThatNeverComesBackIsStoppedAfterTheRunsEnd) {
  DspConfig line_taken{};
  line_taken.base_port = 0x220;
  line_taken.irq = 7;
  line_taken.irq_slot = 0;
  line_taken.saved_pic_mask = 0xFF;
  const std::string bytes(reinterpret_cast<const char*>(&line_taken), sizeof line_taken);
  const fs::path wav = dir_ / "hang.wav";
  const Outcome r = korvun({"--requests",
                            script(read_over(dir_ / "c", "HANG.BIN", bytes, sound_blaster_data()) +
                                   "    sb_detect\n"
                                   "    fm_detect\n"),
                            "--duration", "1", "-o", wav.string()});
  EXPECT_EQ(r.status, 1);
  const std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_NE(lines[2].find("sb_detect(1) -> stopped, not come back"), std::string::npos) << lines[2];
  EXPECT_EQ(r.err, "korvun: --duration: stopped the machine at 6.005 s of emulated time, in a request that had not "
                   "come back 5.000 s after it\n");
  const double length = test_support::python_wave_seconds(wav);
  EXPECT_GE(length, 6.0);
  EXPECT_LE(length, 6.05);
}

}  // namespace
