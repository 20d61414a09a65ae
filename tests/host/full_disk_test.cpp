// The built `korvun` on a disk that fills (a small tmpfs of the test's own,
// when the test may mount one, or a limit on file size): the first write the
// disk refuses ends the run at once, with the system's reason and status 1,
// and every output is left a whole file of what fitted — a sound file of
// every format that libsndfile opens and reads to its last whole frame, a
// MIDI file of its first messages, an empty screen file where nothing fitted.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>

#include "host/audio/finished_file.h"
#include "support/korvun_run.h"
#include "support/scratch_folder.h"
#include "support/small_disk.h"
#include "support/smf_reader.h"

namespace {

namespace fs = std::filesystem;
using test_support::Heard;
using test_support::hear;
using test_support::slurp;

constexpr const char* kFullLine =
    "korvun: cannot write the sound: no space left on the device; the file holds the sound written until then\n";

// The emulated instant a run ended, from its --midi-out file's end of track.
double end_of_run(const fs::path& mid) {
  const test_support::Smf smf = test_support::read_smf(slurp(mid));
  if (!smf.error.empty() || smf.events.empty()) return -1;
  return double(smf.events.back().tick) * 0.5 / 960;
}

class FullDisk : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* song : {"DEMO.CMF", "DEMO.MID"})
      fs::copy_file(fs::path(KORVUN_SOURCE_DIR) / "examples" / song, dir_ / song);
  }
  int run(const std::vector<std::string>& args) {
    return test_support::wait_for_korvun(test_support::spawn_korvun(args, dir_, dir_ / "stderr"));
  }
  std::string err() const { return slurp(dir_ / "stderr"); }
  fs::path script(const std::string& text) {
    std::ofstream(dir_ / "script.req") << text;
    return dir_ / "script.req";
  }
  test_support::ScratchFolder scratch_{"korvun-full"};
  const fs::path dir_ = scratch_.path();
};

#define NEED_DISK(disk) \
  if (!(disk).mounted()) GTEST_SKIP() << (disk).why_not()

// A looped song into every format on a disk of 256 KiB (1.4 s of WAV, some
// 20 s of Ogg): it would run for the hour a render is allowed, and ends
// where the disk filled instead.
TEST_F(FullDisk, ARenderEndsAtTheFirstRefusedWriteWithAWholeFile) {
  for (const char* ext : {"wav", "flac", "ogg", "opus", "aiff", "rf64"}) {
    SCOPED_TRACE(ext);
    test_support::SmallDisk disk(256 * 1024);
    NEED_DISK(disk);
    const fs::path sound = disk.path() / (std::string("x.") + ext);
    EXPECT_EQ(run({"-o", sound.string(), "--midi-out", (dir_ / "end.mid").string(), "DEMO.CMF", "l"}), 1);
    EXPECT_EQ(err(), kFullLine);
    const Heard h = hear(sound);
    ASSERT_TRUE(h.opened) << sf_strerror(nullptr);
    EXPECT_EQ(h.error, SF_ERR_NO_ERROR) << sf_error_number(h.error);
    EXPECT_EQ(h.frames, h.length) << "every frame its header counts, and no more";
    const double seconds = double(h.frames) / h.rate;
    EXPECT_GT(seconds, 1.0);
    // The machine went no further than the writer behind it.
    const double ended = end_of_run(dir_ / "end.mid");
    EXPECT_GE(ended, seconds);
    EXPECT_LE(ended, seconds + 1.5);
    if (std::string(ext) == "wav") {
      EXPECT_EQ(fs::file_size(sound), uint64_t(test_support::wav_data_at(sound)) + uint64_t(h.frames) * 4) << "whole frames only";
      EXPECT_DOUBLE_EQ(test_support::python_wave_seconds(sound), seconds);
    }
  }
}

// A limit on the size of files (ulimit -f) is a full disk of another kind:
// the same end, with its own reason, and no root needed.
TEST_F(FullDisk, AFileSizeLimitEndsTheRunTheSameWay) {
  const fs::path sound = dir_ / "x.wav";
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit limited = before;
  limited.rlim_cur = 256 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  const pid_t pid = test_support::spawn_korvun({"-o", sound.string(), "DEMO.CMF", "l"}, dir_, dir_ / "stderr");
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
  EXPECT_EQ(test_support::wait_for_korvun(pid), 1);
  EXPECT_EQ(err(), "korvun: cannot write the sound: the file has reached the largest size allowed; the file holds "
                   "the sound written until then\n");
  const Heard h = hear(sound);
  ASSERT_TRUE(h.opened) << sf_strerror(nullptr);
  EXPECT_EQ(h.frames, h.length);
  EXPECT_EQ(fs::file_size(sound), uint64_t(test_support::wav_data_at(sound)) + uint64_t(h.frames) * 4);
  EXPECT_GT(h.frames, 48000);
}

// The same on a script's run, whose sound goes through the library.
TEST_F(FullDisk, ARequestScriptEndsAtTheFirstRefusedWrite) {
  test_support::SmallDisk disk(256 * 1024);
  NEED_DISK(disk);
  const fs::path sound = disk.path() / "x.wav";
  EXPECT_EQ(run({"--requests", script("0.0 mpu_reset\nwait 600\n").string(), "-o", sound.string(), "--midi-out",
                 (dir_ / "end.mid").string()}),
            1);
  EXPECT_EQ(err(), kFullLine);
  const Heard h = hear(sound);
  ASSERT_TRUE(h.opened) << sf_strerror(nullptr);
  EXPECT_EQ(h.frames, h.length);
  EXPECT_EQ(fs::file_size(sound), uint64_t(test_support::wav_data_at(sound)) + uint64_t(h.frames) * 4);
  const double seconds = double(h.frames) / h.rate, ended = end_of_run(dir_ / "end.mid");
  EXPECT_GT(seconds, 1.0);
  EXPECT_GE(ended, seconds);
  EXPECT_LE(ended, seconds + 0.5);
}

// The screen file and the MIDI file are written when the run is over: on a
// disk with no room left each is a line of its own and is left empty; on
// one with a page left the MIDI file holds the messages that fitted, read
// whole, the same as the first messages of the whole file.
TEST_F(FullDisk, TheScreenFileAndTheMidiFileKeepWhatFits) {
  {
    test_support::SmallDisk disk(64 * 1024);
    NEED_DISK(disk);
    ASSERT_TRUE(disk.fill_leaving(0));
    const fs::path screen = disk.path() / "screen.txt", mid = disk.path() / "x.mid";
    EXPECT_EQ(run({"-o", (dir_ / "x.wav").string(), "--screen", screen.string(), "--midi-out", mid.string(),
                   "DEMO.CMF"}),
              1);
    EXPECT_EQ(err(), "korvun: cannot write the MIDI file '" + mid.string() +
                         "': no space left on the device; the file is left empty\n"
                         "korvun: cannot write the screen file '" + screen.string() +
                         "': no space left on the device; the file is left empty\n");
    EXPECT_EQ(fs::file_size(screen), 0u);
    EXPECT_EQ(fs::file_size(mid), 0u);
  }
  const std::string looped =
      "0.0 mpu_reset\n0.0 drv_set_mode al=10h\n0.0 seq_set_loop bx=1\n0.1 seq_play_midi image=load(\"C:DEMO.MID\")\n"
      "wait 60\n";
  ASSERT_EQ(run({"--requests", script(looped).string(), "-o", (dir_ / "x.wav").string(), "--midi-out",
                 (dir_ / "whole.mid").string()}),
            0)
      << err();
  const std::string whole = slurp(dir_ / "whole.mid");
  ASSERT_GT(whole.size(), 4096u + 1000) << "more than the page the disk has left";
  test_support::SmallDisk disk(64 * 1024);
  NEED_DISK(disk);
  ASSERT_TRUE(disk.fill_leaving(4096));
  const fs::path mid = disk.path() / "x.mid";
  EXPECT_EQ(run({"--requests", script(looped).string(), "-o", (dir_ / "x.wav").string(), "--midi-out", mid.string()}),
            1);
  EXPECT_EQ(err(), "korvun: cannot write the MIDI file '" + mid.string() +
                       "': no space left on the device; the file holds the messages that fitted, their track ended "
                       "after the last\n");
  EXPECT_LE(fs::file_size(mid), 4096u);
  const test_support::Smf cut = test_support::read_smf(slurp(mid)), full = test_support::read_smf(whole);
  ASSERT_EQ(cut.error, "");
  const auto kept = test_support::messages_of(cut), all = test_support::messages_of(full);
  EXPECT_GT(kept.size(), all.size() / 2);
  ASSERT_LT(kept.size(), all.size());
  for (size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(kept[i].tick, all[i].tick) << i;
    EXPECT_EQ(kept[i].bytes, all[i].bytes) << i;
  }
}

// The screen file cut to fit: whole lines only.
TEST(FinishedFile, AScreenCutToFitKeepsWholeLines) {
  const std::string text = "one\ntwo\n\nfour\n";
  const std::pair<size_t, const char*> cases[] = {
      {0, ""},          {3, ""},           {4, "one\n"},
      {7, "one\n"},     {8, "one\ntwo\n"}, {9, "one\ntwo\n\n"},
      {13, "one\ntwo\n\n"}, {14, "one\ntwo\n\nfour\n"}, {99, "one\ntwo\n\nfour\n"},
  };
  for (const auto& [most, kept] : cases) EXPECT_EQ(host::whole_lines(text, most), kept) << most;
}

}  // namespace
