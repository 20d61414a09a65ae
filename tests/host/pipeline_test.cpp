// korvun in a shell pipeline, as a user runs it: the sound on standard
// output, into a FIFO or a device, read by sox and ffmpeg the same as the
// file it would have written; the format by --type; a reader that leaves;
// the level of --gain and --norm; the song's tags in the file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "support/corpus.h"
#include "support/korvun_run.h"
#include "support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using Frames = std::vector<int16_t>;

// The frames libsndfile reads from a sound file of any format, and its tags.
struct Sound {
  bool opened = false;
  Frames frames;
  std::map<int, std::string> tags;
};
Sound sound_of(const fs::path& p) {
  Sound s;
  SF_INFO info{};
  SNDFILE* f = sf_open(p.c_str(), SFM_READ, &info);
  if (!f) return s;
  s.opened = true;
  for (int kind : {SF_STR_TITLE, SF_STR_ARTIST, SF_STR_COMMENT, SF_STR_COPYRIGHT, SF_STR_SOFTWARE})
    if (const char* text = sf_get_string(f, kind)) s.tags[kind] = text;
  std::vector<short> buf(4096 * size_t(info.channels));
  for (sf_count_t n; (n = sf_readf_short(f, buf.data(), 4096)) > 0;)
    s.frames.insert(s.frames.end(), buf.begin(), buf.begin() + n * info.channels);
  sf_close(f);
  return s;
}

bool have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

int peak_of(const Frames& f) {
  int peak = 0;
  for (int16_t v : f) peak = std::max(peak, std::abs(int(v)));
  return peak;
}

class Pipeline : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"DEMO.MID", "DEMO.CMF"})
      fs::copy_file(fs::path(KORVUN_SOURCE_DIR) / "examples" / name, dir_ / name);
  }

  // korvun ARGS with standard output into `out` (-1: /dev/null).
  int run(const std::vector<std::string>& args, int out = -1) {
    return test_support::wait_for_korvun(test_support::spawn_korvun(args, dir_, dir_ / "stderr", out));
  }
  // korvun ARGS with standard output into the file `name`.
  int run_into(const std::vector<std::string>& args, const std::string& name) {
    const int out = ::open((dir_ / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int status = run(args, out);
    ::close(out);
    return status;
  }
  // A shell command in the folder; korvun's own status is written to "status".
  int shell(const std::string& korvun_args, const std::string& then) {
    const std::string command = "cd '" + dir_.string() + "' && (" + KORVUN_BINARY + " " + korvun_args +
                                " 2>stderr; echo $? >status) | " + then + " 2>reader.err";
    const int rc = std::system(command.c_str());
    korvun_status_ = std::stoi("0" + test_support::slurp(dir_ / "status"));
    return rc;
  }
  std::string err() const { return test_support::slurp(dir_ / "stderr"); }
  // The two seconds of DEMO.MID that the tests render, as a WAV file gives them.
  Frames reference() {
    EXPECT_EQ(run({"-q", "-o", "ref.wav", "--duration", "2", "DEMO.MID"}), 0) << err();
    const Sound s = sound_of(dir_ / "ref.wav");
    EXPECT_GT(s.frames.size(), 2u * 96000);
    return s.frames;
  }

  test_support::ScratchFolder scratch_{"korvun-pipe"};
  const fs::path dir_ = scratch_.path();
  int korvun_status_ = -1;
};

const std::vector<std::string> kTwoSeconds = {"--duration", "2", "DEMO.MID"};
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more = kTwoSeconds) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Standard output takes the sound of the file, in a WAV whose sizes say
// "unknown", and the player's screen goes to standard error.
TEST_F(Pipeline, StandardOutputTakesTheSoundAndTheScreenGoesToStandardError) {
  const Frames ref = reference();
  ASSERT_EQ(run_into(with({"-o", "-"}), "out.wav"), 0) << err();
  const std::string bytes = test_support::slurp(dir_ / "out.wav");
  ASSERT_GE(bytes.size(), 12u);
  EXPECT_EQ(bytes.substr(0, 8), std::string("RIFF\xFF\xFF\xFF\xFF", 8)) << "nothing but the sound on it";
  EXPECT_TRUE(sound_of(dir_ / "out.wav").frames == ref);
  EXPECT_NE(err().find("Playing \"DEMO.MID\""), std::string::npos) << err();
}

TEST_F(Pipeline, SoxReadsTheStreamAsTheFile) {
  if (!have("sox")) GTEST_SKIP() << "no sox here (scripts/packages.txt lists it)";
  const Frames ref = reference();
  ASSERT_EQ(shell("-q -o - --duration 2 DEMO.MID", "sox -t wav - x.flac"), 0) << test_support::slurp(dir_ / "reader.err");
  EXPECT_EQ(korvun_status_, 0) << err();
  EXPECT_TRUE(sound_of(dir_ / "x.flac").frames == ref);
}

TEST_F(Pipeline, FfmpegReadsTheStreamAsTheFile) {
  if (!have("ffmpeg")) GTEST_SKIP() << "no ffmpeg here";
  const Frames ref = reference();
  ASSERT_EQ(shell("-q -o - --duration 2 DEMO.MID", "ffmpeg -nostdin -loglevel error -i - x.wav"), 0)
      << test_support::slurp(dir_ / "reader.err");
  EXPECT_EQ(korvun_status_, 0) << err();
  EXPECT_TRUE(sound_of(dir_ / "x.wav").frames == ref);
}

// /dev/null and a FIFO are written as streams; --type sets the format where
// the name has none and overrides the one it has.
TEST_F(Pipeline, DevicesFifosAndTypes) {
  const Frames ref = reference();
  EXPECT_EQ(run(with({"-q", "-o", "/dev/null"})), 0) << err();
  EXPECT_EQ(run(with({"-q", "-o", "/dev/null", "-t", "ogg"})), 0) << err();

  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  std::string piped;
  std::thread reader([&] {
    std::ifstream in(dir_ / "fifo", std::ios::binary);
    piped.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  });
  EXPECT_EQ(run(with({"-q", "-o", "fifo", "-t", "flac"})), 0) << err();
  reader.join();
  std::ofstream(dir_ / "piped.flac", std::ios::binary) << piped;
  EXPECT_TRUE(sound_of(dir_ / "piped.flac").frames == ref);

  for (const char* name : {"noextension", "named.wav"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(run(with({"-q", "-t", "flac", "-o", name})), 0) << err();
    EXPECT_EQ(test_support::slurp(dir_ / name).substr(0, 4), "fLaC");
    EXPECT_TRUE(sound_of(dir_ / name).frames == ref);
  }
  EXPECT_EQ(run(with({"-q", "-o", "noextension"})), 1);
  EXPECT_NE(err().find("no extension"), std::string::npos) << err();
  EXPECT_EQ(run(with({"-q", "-o", "-", "-t", "aiff"})), 1);
  EXPECT_NE(err().find("stream"), std::string::npos) << err();
}

// A reader that leaves (head, a player stopped) ends the run at once and
// without a word, by SIGPIPE as a pipeline's writer ends; the MIDI file is
// finished all the same.
TEST_F(Pipeline, AReaderThatLeavesEndsTheRunQuietly) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  const pid_t pid = test_support::spawn_korvun({"-o", "-", "--midi-out", "out.mid", "DEMO.MID", "l"}, dir_,
                                               dir_ / "stderr", ends[1]);
  ::close(ends[1]);
  char some[4096];
  size_t got = 0;
  for (ssize_t n; got < 100000 && (n = ::read(ends[0], some, sizeof some)) > 0;) got += size_t(n);
  ::close(ends[0]);
  EXPECT_EQ(test_support::wait_for_korvun(pid), 128 + SIGPIPE);
  EXPECT_EQ(err().find("korvun:"), std::string::npos) << err();
  const std::string midi = test_support::slurp(dir_ / "out.mid");
  EXPECT_EQ(midi.substr(0, 4), "MThd");
  EXPECT_EQ(midi.substr(midi.size() - 3), std::string("\xFF\x2F\x00", 3)) << "the MIDI file finished";
}

TEST_F(Pipeline, TheSoundIsWrittenOntoNoTerminal) {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) GTEST_SKIP() << "no pseudo-terminals here";
  EXPECT_EQ(run(with({"-o", "-"}), slave), 1);
  EXPECT_NE(err().find("standard output is a terminal"), std::string::npos) << err();
  EXPECT_EQ(run(with({"-o", ttyname(slave)})), 1) << "nor a terminal by its name";
  EXPECT_NE(err().find("is a terminal"), std::string::npos) << err();
  ::close(slave);
  ::close(master);
}

// --gain DB scales every sample by 10^(DB/20) before it is clipped: 6.0206
// doubles it (to the rounding of the two renders), 6 is 1.9953 times; the
// samples past full scale are the ones counted.
TEST_F(Pipeline, GainScalesEverySampleBeforeClipping) {
  const Frames ref = reference();
  for (const double db : {6.0206, 6.0, -10.0}) {
    SCOPED_TRACE(db);
    ASSERT_EQ(run(with({"-q", "-o", "gain.wav", "--gain", std::to_string(db)})), 0) << err();
    const Frames g = sound_of(dir_ / "gain.wav").frames;
    ASSERT_EQ(g.size(), ref.size());
    const double factor = std::pow(10.0, db / 20);
    double worst = 0;
    for (size_t i = 0; i < g.size(); ++i) worst = std::max(worst, std::abs(g[i] - factor * ref[i]));
    EXPECT_LE(worst, (factor + 1) / 2) << "no more than the rounding of each render";
    EXPECT_EQ(err(), "");
  }
  // +40 dB: a hundred times, far past full scale.
  ASSERT_EQ(run(with({"-q", "-o", "gain.wav", "--gain", "40"})), 0) << err();
  const Frames g = sound_of(dir_ / "gain.wav").frames;
  size_t beyond = 0, near = 0;
  for (size_t i = 0; i < ref.size(); ++i) {
    beyond += std::abs(100.0 * ref[i]) > 32767;
    near += std::abs(std::abs(100.0 * ref[i]) - 32767) <= 50;
    if (std::abs(100.0 * ref[i]) > 32767 + 50) ASSERT_EQ(std::abs(g[i]), 32767) << "sample " << i;
  }
  ASSERT_GT(beyond, 1000u);
  unsigned long long said = 0;
  ASSERT_EQ(std::sscanf(err().c_str(), "korvun: the sound clipped: %llu samples", &said), 1) << err();
  EXPECT_LE(std::llabs(static_cast<long long>(said) - static_cast<long long>(beyond)), static_cast<long long>(near));
}

// --norm puts the peak at -1 dBFS, or the level given, to a hundredth of a
// decibel, the render scaled whole; a stream gets the same sound.
TEST_F(Pipeline, NormPutsThePeakWhereItIsAsked) {
  const Frames ref = reference();
  const auto dbfs = [](const Frames& f) { return 20 * std::log10(peak_of(f) / 32767.0); };
  ASSERT_LT(dbfs(ref), -6);
  for (const char* norm : {"--norm", "--norm=-6"}) {
    SCOPED_TRACE(norm);
    const double target = std::string(norm) == "--norm" ? -1 : -6;
    ASSERT_EQ(run(with({"-q", "-o", "norm.wav", norm})), 0) << err();
    const Frames n = sound_of(dir_ / "norm.wav").frames;
    ASSERT_EQ(n.size(), ref.size());
    EXPECT_NEAR(dbfs(n), target, 0.01);
    const double factor = double(peak_of(n)) / peak_of(ref);
    for (size_t i = 0; i < n.size(); ++i) ASSERT_LE(std::abs(n[i] - factor * ref[i]), factor + 1) << "sample " << i;
    ASSERT_EQ(run_into(with({"-q", "-o", "-", norm}), "norm_stream.wav"), 0) << err();
    EXPECT_TRUE(sound_of(dir_ / "norm_stream.wav").frames == n);
  }
}

// The song's strings in the sound file: DEMO.CMF's title, composer and
// remarks, DEMO.MID's track name, korvun as the software; a title that
// points into the music gives no tag.
TEST_F(Pipeline, TheSongsTagsAreInTheSoundFile) {
  const std::string software = std::string("korvun ") + KORVUN_VERSION;
  for (const char* out : {"cmf.flac", "cmf.wav", "cmf.ogg", "cmf.opus", "cmf.aiff"}) {
    SCOPED_TRACE(out);
    ASSERT_EQ(run({"-q", "-o", out, "--duration", "0.5", "DEMO.CMF"}), 0) << err();
    Sound s = sound_of(dir_ / out);
    EXPECT_EQ(s.tags[SF_STR_TITLE], "korvun demo");
    EXPECT_EQ(s.tags[SF_STR_ARTIST], "korvun");
    EXPECT_EQ(s.tags[SF_STR_COMMENT], "rhythm mode on channels 12-16");
    EXPECT_EQ(s.tags[SF_STR_SOFTWARE].rfind(software, 0), 0u) << s.tags[SF_STR_SOFTWARE];
  }
  ASSERT_EQ(run_into({"-q", "-o", "-", "-t", "flac", "--duration", "0.5", "DEMO.MID"}, "mid.flac"), 0) << err();
  Sound mid = sound_of(dir_ / "mid.flac");
  EXPECT_EQ(mid.tags[SF_STR_TITLE], "korvun demo");
  EXPECT_EQ(mid.tags.count(SF_STR_ARTIST), 0u);

  // The title's offset moved into the music track.
  std::string cmf = test_support::slurp(dir_ / "DEMO.CMF");
  const unsigned music = uint8_t(cmf[8]) | uint8_t(cmf[9]) << 8;
  cmf[14] = char(music + 9);
  cmf[15] = char((music + 9) >> 8);
  std::ofstream(dir_ / "BADTITLE.CMF", std::ios::binary) << cmf;
  ASSERT_EQ(run({"-q", "-o", "bad.flac", "--duration", "0.5", "BADTITLE.CMF"}), 0) << err();
  Sound bad = sound_of(dir_ / "bad.flac");
  EXPECT_EQ(bad.tags.count(SF_STR_TITLE), 0u) << bad.tags[SF_STR_TITLE];
  EXPECT_EQ(bad.tags[SF_STR_ARTIST], "korvun");
}

// A CMF of the corpus, whose offsets lead to no string, gets no tag but the software's.
TEST_F(Pipeline, ACorpusCmfGetsNoGarbageTags) {
  if (auto why = test_support::corpus_missing(); !why.empty()) GTEST_SKIP() << why;
  fs::copy_file(test_support::corpus_dir() / "cmf" / "adplug_2.CMF", dir_ / "REAL.CMF");
  ASSERT_EQ(run({"-q", "-o", "real.flac", "--duration", "0.5", "REAL.CMF"}), 0) << err();
  Sound s = sound_of(dir_ / "real.flac");
  ASSERT_TRUE(s.opened);
  EXPECT_EQ(s.tags.size(), 1u);
  EXPECT_EQ(s.tags.count(SF_STR_SOFTWARE), 1u);
}

}  // namespace
