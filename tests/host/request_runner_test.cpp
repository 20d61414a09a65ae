// korvun --requests as a user runs it: the example scripts as their own
// command lines run them (DEMO.MID through the MPU-401, a scripted joystick
// read, two samples on the sample mixer, a recording from --input played
// back: their printed results and their sound), a malformed script refused
// before anything runs, names that reach no file or none outside drive C:,
// and --duration bounding the run; a script that overwrites the driver's
// own data or DOS's memory blocks ends as a run or with the crash line,
// never by a signal.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>

#include "driver/core/driver_data.h"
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
      R"(0\.0\d\d mpu_reset\(56\) -> AX=0000 DX=0000)",
      R"(0\.0\d\d drv_set_mode\(19\) al=10h -> AX=1310 DX=0000)",
      R"(0\.0\d\d seq_set_loop\(29\) bx=0 -> AX=1D00 DX=0000)",
      R"(0\.100 seq_play_midi\(12\) image=load\("C:DEMO\.MID"\) -> AX=0C00 DX=[0-9A-F]{4})",
      R"((2[67]\.\d{3}) until seq_is_playing\(14\) == 0 -> AX=0000 DX=0000)",
  };
  for (size_t i = 0; i < 5; ++i) EXPECT_TRUE(std::regex_match(lines[i], std::regex(expected[i]))) << lines[i];
  const double song_end = std::stod(lines[4]);
  EXPECT_GE(song_end, 0.1 + test_support::kDemoSongSeconds);
  EXPECT_LE(song_end, 0.1 + test_support::kDemoSongSeconds + 1.2);

  std::vector<int16_t> frames;
  int rate = 0;
  ASSERT_TRUE(test_support::read_wav(wav, frames, rate));
  // The song from 0.1 s, its last notes ringing for the second of the wait.
  test_support::expect_demo_song(frames, rate, 0.1, 0.3, 1.2 + 1.0 + 0.1, "midi_to_mpu.req");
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
            "0.500 joy_poll(41) -> AX=2900 DX=0000\n"
            "0.501 joy_x(42) -> AX=0040 DX=0000\n"
            "0.501 joy_y(43) -> AX=0040 DX=0000\n"
            "0.501 joy_buttons(44) al=0 -> AX=0000 DX=0000\n"
            "1.500 joy_poll(41) -> AX=2900 DX=0000\n"
            "1.501 joy_x(42) -> AX=0053 DX=0000\n"
            "1.501 joy_y(43) -> AX=001F DX=0000\n"
            "1.501 joy_buttons(44) al=0 -> AX=0000 DX=0000\n"
            "2.500 joy_poll(41) -> AX=2900 DX=0000\n"
            "2.501 joy_buttons(44) al=0 -> AX=0001 DX=0000\n"
            "2.501 joy_buttons(44) al=1 -> AX=0000 DX=0000\n"
            "3.500 joy_poll(41) -> AX=2900 DX=0000\n"
            "3.501 joy_x(42) -> AX=0053 DX=0000\n"
            "3.501 joy_buttons(44) al=0 -> AX=0000 DX=0000\n");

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
  EXPECT_EQ(lines[5], "1.000 poly_start(50) -> AX=0000 DX=0000");
  EXPECT_EQ(lines[12], "2.500 poly_status(54) al=0 -> AX=0001 DX=0000");
  EXPECT_EQ(lines[13], "2.500 poly_status(54) al=1 -> AX=0001 DX=0000");
  // DEMO.WAV's 22,050 bytes at 11,025 Hz: 1.5 s at its rate, the rest at
  // twice it; DEMO.VOC's first block of 13,206 bytes at 11,111 Hz.
  EXPECT_EQ(lines[14], "2.760 until poly_status(54) al=0 == 0 -> AX=0000 DX=0000");
  EXPECT_EQ(lines[15], "3.200 until poly_status(54) al=1 == 0 -> AX=0000 DX=0000");
  EXPECT_EQ(lines[16], "3.400 poly_close(52) -> AX=0000 DX=0000");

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

// One second of a 1 kHz tone recorded at 8,000 Hz into TAKE.RAW, then
// played back: the file as long as the recording, sample for sample the
// tone, and the tone on the render while it plays.
TEST_F(Requests, RecordTakesTheInputSoundAndPlaysItBack) {
  const fs::path tone = dir_ / "tone.wav", wav = dir_ / "take.wav", take = dir_ / "c" / "TAKE.RAW";
  ASSERT_TRUE(test_support::write_sound_file(tone.string(), test_support::sine(1000, 0.5, 3, 44100), 1, 44100));
  const Outcome r = korvun({"--dir", (dir_ / "c").string(), "--writable", "--input", tone.string(), "--requests",
                            (kScripts / "record.req").string(), "-o", wav.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 19u) << r.out;
  EXPECT_EQ(lines[3], "1.000 rec_start(60) name=\"C:TAKE.RAW\" bx=8000 -> AX=0000 DX=0B25");
  for (size_t i = 4; i < 14; ++i) {
    char pump[64];
    std::snprintf(pump, sizeof pump, "%.3f raw_pump(69) -> AX=0000 DX=0000", 1.0 + double(i - 3) / 10);
    EXPECT_EQ(lines[i], pump);
  }
  EXPECT_EQ(lines[14], "2.000 rec_stop(61) -> AX=0000 DX=0000");
  EXPECT_EQ(lines[15], "2.000 sb_detect(1) -> AX=0007 DX=0000") << "the speaker back on";
  EXPECT_EQ(lines[17].substr(0, 33), "3.000 raw_play_file(63) name=\"C:T");
  EXPECT_NE(lines[17].find("-> AX=0000"), std::string::npos) << lines[17];

  // 1.0 s at 8,000 Hz, as far as the last copy's step of 256 bytes went.
  const std::string recorded = slurp(take);
  EXPECT_LE(recorded.size(), 8000u);
  EXPECT_GT(recorded.size(), 8000u - 256);
  std::vector<double> got, expected;
  for (size_t i = 0; i < recorded.size(); ++i) {
    got.push_back(uint8_t(recorded[i]));
    expected.push_back(std::sin(2 * M_PI * 1000 * double(i) / 8000));
  }
  EXPECT_GT(test_support::correlation(got, expected), 0.99) << "the tone from its start";

  // The playback lasts as long as the file, and its end is seen within the
  // last block's interrupt and the next poll.
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[18], m, std::regex(R"(([0-9.]+) until digi_is_playing\(8\) == 0 -> AX=0000 DX=0000)")))
      << lines[18];
  const double playback = std::stod(m[1]) - 3.0;
  EXPECT_GE(playback, double(recorded.size()) / 8000);
  EXPECT_LE(playback, double(recorded.size()) / 8000 + 0.05);
  std::vector<int16_t> frames;
  int rate = 0;
  ASSERT_TRUE(test_support::read_wav(wav, frames, rate));
  EXPECT_LT(peak(span(frames, rate, 0.7, 2.9)), 1e-3) << "the speaker is off while the card records";
  const std::vector<float> played = span(frames, rate, 3.1, 3.1 + double(recorded.size()) / 8000 - 0.1);
  EXPECT_NEAR(test_support::strongest_frequency(played, rate, 200, 3000), 1000, 1.0);
  EXPECT_GT(test_support::rms(played), 0.1);

  // Without the card nothing hears the input, and korvun says so.
  const Outcome adlib = korvun({"--sound", "adlib", "--input", tone.string(), "--requests", script("0.0 fm_detect\n"),
                                "-o", wav.string()});
  EXPECT_EQ(adlib.status, 0) << adlib.err;
  EXPECT_EQ(adlib.err, "korvun: the input sound '" + tone.string() +
                           "' is not heard: the machine has no Sound Blaster to record it\n");
}

TEST_F(Requests, AMalformedLineIsRefusedBeforeAnythingRuns) {
  const fs::path wav = dir_ / "never.wav";
  const Outcome r = korvun({"--requests", script("0.0 sb_detect\n0.1 seq_play_midi imag=load(\"C:X.MID\")\n"),
                            "-o", wav.string()});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "") << "nothing ran";
  EXPECT_EQ(r.err, "korvun: " + (dir_ / "test.req").string() + ": line 2: no register is called 'imag'\n");
  EXPECT_FALSE(fs::exists(wav));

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

TEST_F(Requests, NamesReachOnlyFilesOfDriveC) {
  fs::copy_file(kExamples / "DEMO.VOC", dir_ / "c" / "DEMO.VOC");
  const fs::path wav = dir_ / "x.wav";
  const Outcome r = korvun({"--requests",
                            script("0.0 sb_detect\n"
                                   "0.0 voc_play_mem image=load(\"C:NONE.VOC\")\n"
                                   "0.0 voc_play_mem image=load(\"C:..\\SECRET.TXT\")\n"
                                   "0.0 file_open_sized name=\"C:\\..\\..\\SECRET.TXT\"\n"
                                   "0.0 file_open_sized name=\"C:DEMO.VOC\"\n"),
                            "-o", wav.string()});
  EXPECT_EQ(r.status, 1) << "a file the script loads could not be loaded";
  const std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 5u) << r.out;
  EXPECT_EQ(lines[1], R"(0.)" + lines[1].substr(2, 3) +
                          R"( voc_play_mem(6) image=load("C:NONE.VOC") -> not issued: C:NONE.VOC cannot be opened)");
  EXPECT_NE(lines[2].find("-> not issued: C:..\\SECRET.TXT cannot be opened"), std::string::npos) << lines[2];
  EXPECT_NE(lines[3].find("-> AX=FFFF DX=FFFF"), std::string::npos) << lines[3] << ": no such file for the driver";
  const std::string size = std::to_string(fs::file_size(kExamples / "DEMO.VOC"));
  char expected[32];
  std::snprintf(expected, sizeof expected, "-> AX=%04X DX=%04X", unsigned(std::stoul(size) & 0xFFFF),
                unsigned(std::stoul(size) >> 16));
  EXPECT_NE(lines[4].find(expected), std::string::npos) << lines[4];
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

TEST_F(Requests, DurationSetsTheLengthOfTheRun) {
  const fs::path wav = dir_ / "d.wav";
  const Outcome r = korvun({"--requests", script("0.0 fm_detect\n0.5 seq_is_playing\n3.0 seq_is_playing\n"),
                            "--duration", "2.0", "-o", wav.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(0\.0\d\d fm_detect\(35\) -> AX=0001 DX=0000)"))) << lines[0];
  EXPECT_EQ(lines[1], "0.500 seq_is_playing(14) -> AX=0000 DX=0000");
  EXPECT_EQ(r.err, "korvun: --duration ended the run before line 3 of the script\n");
  std::vector<int16_t> frames;
  int rate = 0;
  ASSERT_TRUE(test_support::read_wav(wav, frames, rate));
  // Then the driver is removed, which takes its few milliseconds.
  EXPECT_GE(double(frames.size() / 2) / rate, 2.0);
  EXPECT_LE(double(frames.size() / 2) / rate, 2.05);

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
// can allocate nothing more (the load is not issued), and when the run ends
// DOS finds its chain of blocks destroyed. The machine stops with the crash
// line and status 70; the sound file is finished all the same.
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
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_NE(lines[1].find("-> AX=0040"), std::string::npos) << lines[1];
  EXPECT_TRUE(std::regex_search(lines[2], std::regex(R"(drv_version\(36\) image=load\("C:FF\.BIN"\) -> not issued: .*no memory left)")))
      << lines[2];
  EXPECT_NE(lines[3].find("drv_version(36) -> AX=3130 DX=4B56"), std::string::npos) << lines[3];
  EXPECT_TRUE(std::regex_match(r.err, std::regex("korvun: the driver crashed the emulated machine: .*memory control blocks\n")))
      << r.err;
  const double length = test_support::python_wave_seconds(wav);
  EXPECT_GE(length, std::stod(lines[3]) + 0.5);
  EXPECT_LE(length, std::stod(lines[3]) + 0.6);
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
