// The library API (include/korvun/korvun.h) as an outside program uses it:
// its example rendering DEMO.MID into a WAV, requests by number against the
// typed ones, files loaded from a mounted drive (and none from outside it),
// the sound taken as floats and counted in frames, a scripted joystick, the
// card's ports, and the refusals a client can meet.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "korvun/korvun.h"
#include "tests/support/demo_song.h"
#include "tests/support/gm_sound.h"
#include "tests/support/korvun_run.h"
#include "tests/support/smf_reader.h"
#include "tests/support/sound_analysis.h"

namespace {

namespace fs = std::filesystem;

const fs::path kExamples = fs::path(KORVUN_SOURCE_DIR) / "examples";

using test_support::slurp;

struct TempDir {
  fs::path path;
  TempDir() {
    std::random_device rd;
    path = fs::temp_directory_path() / ("korvun-api-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

TEST(ApiExample, RendersDemoMidOnceThroughIntoAWavWithItsNotes) {
  TempDir dir;
  const fs::path wav = dir.path / "demo.wav";
  const std::string command = std::string(KORVUN_PLAY_MIDI) + " '" + (kExamples / "DEMO.MID").string() + "' '" +
                              wav.string() + "' > '" + (dir.path / "out").string() + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << slurp(dir.path / "out");
  EXPECT_NE(slurp(dir.path / "out").find("demo.wav: 2"), std::string::npos) << slurp(dir.path / "out");
  std::vector<int16_t> frames;
  int rate = 0;
  ASSERT_TRUE(test_support::read_wav(wav, frames, rate));
  EXPECT_EQ(rate, 48000);
  // The card's detection (its IRQ probe) comes before the song.
  test_support::expect_demo_song(frames, rate, 0.3, 1.0, 1.2, "play_midi");
}

// With --mpu the example sends the song out of the MPU-401 and keeps what
// went over the cable: the same messages, a tick of the driver apart at
// most, as `korvun --midi-out` keeps of the same song sent by a script.
TEST(ApiExample, KeepsWhatTheMpu401SentAsKorvunMidiOutDoes) {
  TempDir dir;
  const fs::path sent = dir.path / "sent.mid", wav = dir.path / "mpu.wav", kept = dir.path / "kept.mid";
  const std::string out = (dir.path / "out").string();
  const std::string example = std::string(KORVUN_PLAY_MIDI) + " --mpu '" + sent.string() + "' '" +
                              (kExamples / "DEMO.MID").string() + "' '" + wav.string() + "' > '" + out + "' 2>&1";
  ASSERT_EQ(std::system(example.c_str()), 0) << slurp(out);
  const std::string script = std::string(KORVUN_BINARY) + " --dir '" + kExamples.string() + "' --requests '" +
                             (kExamples / "requests" / "midi_to_mpu.req").string() + "' -o '" +
                             (dir.path / "script.wav").string() + "' --midi-out '" + kept.string() + "' > '" + out +
                             "' 2>&1";
  ASSERT_EQ(std::system(script.c_str()), 0) << slurp(out);

  const test_support::Smf a = test_support::read_smf(slurp(sent)), b = test_support::read_smf(slurp(kept));
  ASSERT_EQ(a.error, "");
  ASSERT_EQ(b.error, "");
  EXPECT_EQ(a.format, 0);
  EXPECT_EQ(a.division, 960);
  // The notes, in order, at the same times from the first (a file tick is
  // 0.52 ms, the driver's 2 ms). Only the notes: the example also stops the
  // song, which sends every channel's all-notes-off once more.
  const auto notes = [](const test_support::Smf& smf) {
    std::vector<test_support::SmfEvent> out;
    for (const auto& e : test_support::messages_of(smf))
      if ((e.bytes[0] & 0xE0) == 0x80) out.push_back(e);
    return out;
  };
  const auto from_example = notes(a), from_script = notes(b);
  ASSERT_GT(from_script.size(), 20u);
  ASSERT_EQ(from_example.size(), from_script.size());
  for (size_t i = 0; i < from_script.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(from_example[i].bytes, from_script[i].bytes);
    const double ms = 0.5 / 960 * 1000;
    EXPECT_NEAR(double(from_example[i].tick - from_example[0].tick) * ms,
                double(from_script[i].tick - from_script[0].tick) * ms, 2.0 + ms);
  }
  if (!test_support::soundfont_missing().empty()) return;
  std::vector<int16_t> frames;
  int rate = 0;
  ASSERT_TRUE(test_support::read_wav(wav, frames, rate));
  EXPECT_GT(test_support::rms(test_support::channel_of(frames, 0)), 0.01) << "the synthesiser on the cable is heard";
}

TEST(ApiExample, SaysWhyItCannotPlay) {
  TempDir dir;
  const std::string out = (dir.path / "out").string();
  const std::string missing = std::string(KORVUN_PLAY_MIDI) + " '" + (dir.path / "NONE.MID").string() + "' '" +
                              (dir.path / "x.wav").string() + "' > '" + out + "' 2>&1";
  EXPECT_EQ(WEXITSTATUS(std::system(missing.c_str())), 1);
  EXPECT_NE(slurp(out).find("play_midi: cannot load"), std::string::npos) << slurp(out);
}

class Api : public testing::Test {
 protected:
  void SetUp() override {
    fs::copy_file(kExamples / "DEMO.MID", dir.path / "DEMO.MID");
    fs::create_directories(dir.path / "inner");
    std::ofstream(dir.path / "inner" / "EMPTY.VOC");
    std::ofstream(dir.path / "Long Name.mid", std::ios::binary) << slurp(kExamples / "DEMO.MID");
    // A file beside the mounted folder, which no DOS name may reach.
    std::ofstream(dir.path.parent_path() / (dir.path.filename().string() + ".secret")) << "secret";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove(dir.path.parent_path() / (dir.path.filename().string() + ".secret"), ec);
  }
  TempDir dir;
};

// A block of any size from 1 byte up to what DOS has free, at offset 0,
// written and read back whole; none of 0 bytes, of a count gone negative,
// or of more than one DOS block holds; given back, its room serves again.
TEST(ApiMemory, AllocateGivesBlocksOfWhatDosCanHold) {
  korvun::Machine pc;
  for (uint32_t bytes : {0u, 0xFFFFFFFFu, uint32_t(-65535), 0x100000u, 0xFFFF1u})
    EXPECT_TRUE(pc.allocate(bytes).null()) << bytes;
  const korvun::Far one = pc.allocate(1);
  const korvun::Far most = pc.allocate(65535);
  ASSERT_FALSE(one.null());
  ASSERT_FALSE(most.null());
  EXPECT_EQ(one.off, 0);
  EXPECT_EQ(most.off, 0);
  EXPECT_GE(most.seg, one.seg + 1) << "blocks apart";
  std::vector<uint8_t> bytes(65535);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7);
  pc.write(most, bytes.data(), bytes.size());
  EXPECT_EQ(pc.read(most, bytes.size()), bytes);
  // Blocks until DOS has no room; then one given back makes room for another.
  std::vector<korvun::Far> blocks;
  for (korvun::Far b; !(b = pc.allocate(0x8000)).null();) blocks.push_back(b);
  ASSERT_GT(blocks.size(), 4u);
  EXPECT_TRUE(pc.allocate(0x8000).null());
  pc.release(blocks.back());
  EXPECT_FALSE(pc.allocate(0x8000).null());
}

TEST_F(Api, RequestsByNumberAndTypedOnesAreTheSameRequest) {
  korvun::Machine pc;
  EXPECT_THROW(pc.request(14), korvun::Error) << "no request before the driver is installed";
  pc.mount(dir.path.string());
  pc.install_driver();
  EXPECT_TRUE(pc.driver_installed());
  EXPECT_EQ(pc.request(14).ax, 0) << "nothing plays yet";
  const korvun::Far song = pc.load_file("C:DEMO.MID");
  ASSERT_FALSE(song.null());
  pc.seq_set_loop(0);
  // fn 12 with the image in DX:DI; BX and DI come back as they went in, and
  // CX, SI and the segments too.
  korvun::Registers in;
  in.bx = 0x1234, in.cx = 0xC0C0, in.si = 0x5151, in.dx = song.seg, in.di = song.off, in.es = 0xE5E5;
  const korvun::Registers out = pc.request(12, in);
  EXPECT_EQ(out.bx, 0x1234);
  EXPECT_EQ(out.cx, 0xC0C0);
  EXPECT_EQ(out.si, 0x5151);
  EXPECT_EQ(out.di, song.off);
  EXPECT_EQ(out.es, 0xE5E5);
  EXPECT_EQ(pc.seq_is_playing(), 1);
  EXPECT_EQ(pc.request(14).ax, 1);
  pc.advance(2.0);
  EXPECT_GE(pc.seq_beat(), 3) << "two seconds at 120 beats a minute";
  EXPECT_NEAR(pc.now(), 2.0, 0.2);
  pc.request(13);  // seq_stop by number
  EXPECT_EQ(pc.seq_is_playing(), 0);
  EXPECT_EQ(pc.request(14).ax, 0);
  // The driver's signature (fn 36, DX:AX) is the same by both ways.
  EXPECT_NE(pc.request(36).dx_ax(), 0xFFFFFFFFu);
  pc.remove_driver();
  EXPECT_THROW(pc.seq_is_playing(), korvun::Error);
}

TEST_F(Api, LoadsFilesFromMountedDrivesOnlyAsTheLoadersDo) {
  korvun::Machine pc;
  EXPECT_EQ(pc.mount(dir.path.string()), 'C');
  EXPECT_EQ(pc.mount((dir.path / "inner").string()), 'D');
  EXPECT_THROW(pc.mount((dir.path / "none").string()), korvun::Error);
  EXPECT_THROW(pc.mount(dir.path.string(), false, 'D'), korvun::Error) << "D: is taken";
  pc.install_driver();

  const std::string demo = slurp(kExamples / "DEMO.MID");
  int32_t size = 0;
  const korvun::Far song = pc.load_file("c:demo.mid", &size);
  ASSERT_FALSE(song.null());
  EXPECT_EQ(size, int32_t(demo.size()));
  const std::vector<uint8_t> bytes = pc.read(song, demo.size());
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), demo);
  EXPECT_EQ(pc.host_path("C:DEMO.MID"), fs::canonical(dir.path / "DEMO.MID").string());

  const std::string alias = pc.dos_name('C', "Long Name.mid");
  EXPECT_FALSE(alias.empty());
  EXPECT_FALSE(pc.load_file("C:" + alias).null()) << alias;

  // An empty file is there but gives no image; the others reach no file.
  const struct {
    const char* name;
    int32_t size;
  } refused[] = {
      {"D:EMPTY.VOC", 0},
      {"C:NONE.MID", -1},
      {"C:*.MID", -1},
      {"D:..\\DEMO.MID", -1},
      {"C:..\\SECRET", -1},
      {"C:\\..\\..\\..\\..\\..\\etc\\passwd", -1},
      {"E:DEMO.MID", -1},
  };
  for (const auto& r : refused) {
    int32_t got = 99;
    EXPECT_TRUE(pc.load_file(r.name, &got).null()) << r.name;
    EXPECT_EQ(got, r.size) << r.name;
    if (r.size < 0) EXPECT_EQ(pc.host_path(r.name), "") << r.name;
  }
  const std::string beside = "C:..\\" + dir.path.filename().string() + ".secret";
  EXPECT_TRUE(pc.load_file(beside).null());

  // Names and bytes placed in memory come back as placed.
  const korvun::Far name = pc.place_text("C:DEMO.MID");
  EXPECT_EQ(pc.read_text(name), "C:DEMO.MID");
  EXPECT_EQ(pc.file_open_sized(name), int32_t(demo.size()));
  const korvun::Far buffer = pc.allocate(16);
  ASSERT_FALSE(buffer.null());
  EXPECT_EQ(pc.file_read(buffer, 14), 14);
  const std::vector<uint8_t> head = pc.read(buffer, 14);
  EXPECT_EQ(std::string(head.begin(), head.end()), demo.substr(0, 14));
  pc.release(buffer);
  pc.release(name);
}

TEST_F(Api, GivesTheSoundAsFloatsAtTheChosenRate) {
  korvun::Machine pc;
  pc.sound_to_buffer(22050);
  pc.install_driver();
  pc.sb_detect();
  EXPECT_EQ(pc.mix_set_master(15, 15), 0);
  EXPECT_EQ(pc.mix_set_fm(15, 15), 0);
  std::vector<float> before;
  pc.take_sound(before);
  double quiet = 0;
  for (float v : before) quiet = std::max(quiet, double(std::fabs(v)));
  EXPECT_LT(quiet, 1e-3) << "nothing plays yet";

  pc.fm_program(0, 0);
  pc.fm_note_on(0, 69, 127);  // A4
  pc.advance(0.5);
  std::vector<float> tone;
  const size_t frames = pc.take_sound(tone);
  EXPECT_EQ(tone.size(), 2 * frames);
  EXPECT_NEAR(double(frames), 0.5 * 22050, 0.02 * 22050);
  std::vector<float> left;
  for (size_t i = 200 * 2; i < tone.size(); i += 2) left.push_back(tone[i]);
  EXPECT_GT(test_support::rms(left), 0.003);
  EXPECT_NEAR(test_support::fundamental_frequency(left, 22050, 200, 2000), 440.0, 440.0 * 0.01);
  pc.fm_note_off(0, 69);
  pc.finish_sound();
  EXPECT_GT(pc.sound_stats().peak, 0.01f);
}

// The statistics count stereo frames, whatever the destination: every frame
// take_sound gave, or every frame the file holds.
TEST_F(Api, TheSoundStatisticsCountTheFramesDelivered) {
  korvun::Machine pc;
  pc.install_driver();
  pc.sound_to_buffer(22050);
  pc.advance(0.5);
  std::vector<float> taken;
  size_t frames = pc.take_sound(taken);
  EXPECT_EQ(pc.sound_stats().frames, frames);
  pc.advance(0.25);
  pc.finish_sound();
  frames += pc.take_sound(taken);
  EXPECT_EQ(taken.size(), 2 * frames);
  EXPECT_EQ(pc.sound_stats().frames, frames);
  EXPECT_NEAR(double(frames), 0.75 * 22050, 0.02 * 22050);

  const fs::path wav = dir.path / "counted.wav";
  pc.sound_to_file(wav.string(), 32000, 2.0);
  pc.advance(1.0);
  pc.finish_sound();
  std::vector<int16_t> in_file;
  int rate = 0;
  ASSERT_TRUE(test_support::read_wav(wav, in_file, rate));
  EXPECT_EQ(pc.sound_stats().frames, in_file.size() / 2);
  EXPECT_NEAR(double(in_file.size() / 2), 32000, 0.02 * 32000);
}

// MachineConfig::analog_filters: the speaker's cone takes the carrier of the
// pulse-width sound of DEMO.VOC's first block (the sample interrupts', near
// 19 kHz) down by its low-pass there; without the filters the carrier is as
// the drive makes it.
TEST_F(Api, TheCardsAnalogFiltersAreTheConfigurationsChoice) {
  fs::copy_file(kExamples / "DEMO.VOC", dir.path / "DEMO.VOC");
  double carrier[2] = {};
  for (bool filters : {false, true}) {
    korvun::MachineConfig c;
    c.analog_filters = filters;
    korvun::Machine pc(c);
    pc.mount(dir.path.string());
    pc.sound_to_buffer(48000);
    pc.install_driver();
    const korvun::Far voc = pc.load_file("C:DEMO.VOC");
    ASSERT_FALSE(voc.null());
    pc.spk_play_mem(voc);
    std::vector<float> sound;
    pc.advance(0.2);
    pc.take_sound(sound);
    sound.clear();
    pc.advance(0.7);
    pc.take_sound(sound);
    pc.spk_stop();
    std::vector<float> left;
    for (size_t i = 0; i < sound.size(); i += 2) left.push_back(sound[i]);
    const double hz = test_support::strongest_frequency(left, 48000, 18800, 19100);
    carrier[filters] = test_support::magnitude_at(left, 48000, hz);
  }
  ASSERT_GT(carrier[false], 1e-3);
  const double cone_db = -10 * std::log10(1 + std::pow(18939 / 4500.0, 4));
  EXPECT_NEAR(20 * std::log10(carrier[true] / carrier[false]), cone_db, 1.0);
}

// The stick of MachineConfig::joystick_script moves at its emulated times;
// without one the port is empty.
TEST(ApiJoystick, TheScriptedStickMovesAtItsTimes) {
  for (const bool scripted : {true, false}) {
    korvun::MachineConfig c;
    if (scripted) {
      c.joystick = korvun::Joystick::script;
      c.joystick_script = "0:x=0,y=0 0.5:x=-0.5 0.6:b2=down";
    }
    korvun::Machine pc(c);
    pc.install_driver();
    pc.run_until(0.2);
    pc.joy_poll();  // centred: the centre
    EXPECT_EQ(pc.joy_x(), scripted ? 64 : 0);
    EXPECT_EQ(pc.joy_y(), scripted ? 64 : 0);
    pc.run_until(1.0);
    pc.joy_poll();
    if (scripted) {
      EXPECT_LT(pc.joy_x(), 64);
      EXPECT_GT(pc.joy_x(), 0);
    } else {
      EXPECT_EQ(pc.joy_x(), 0);
    }
    EXPECT_EQ(pc.joy_y(), scripted ? 64 : 0);
    EXPECT_EQ(pc.joy_buttons(1), scripted ? 1 : 0);
    EXPECT_EQ(pc.joy_buttons(0), 0);
  }
}

// A card at each base port its jumpers offer (210h to 260h, and 280h) is
// where the driver finds it; a port no card has is refused, named as a port.
TEST(ApiRefusals, ACardSitsAtEachPortItsJumpersOfferAndNowhereElse) {
  for (const uint16_t port : {0x210, 0x220, 0x230, 0x240, 0x250, 0x260, 0x280}) {
    SCOPED_TRACE(testing::Message() << std::hex << port << "h");
    korvun::MachineConfig c;
    c.sb_port = port;
    c.sb_irq = 5;
    korvun::Machine pc(c);
    pc.install_driver();
    EXPECT_EQ(pc.sb_detect(), 5);
    EXPECT_EQ(pc.sb_port(), port);
  }
  for (const uint16_t port : {0x200, 0x225, 0x270, 0x290, 0x300}) {
    char name[8];
    std::snprintf(name, sizeof name, "%Xh", port);
    korvun::MachineConfig c;
    c.sb_port = port;
    try {
      korvun::Machine m(c);
      ADD_FAILURE() << "a card at " << name;
    } catch (const korvun::Error& e) {
      EXPECT_EQ(std::string(e.what()), std::string("a Sound Blaster cannot sit at port ") + name);
    }
  }
}

TEST(ApiRefusals, AJoystickScriptOrInputSoundThatIsNoneIsAnError) {
  korvun::MachineConfig bad_script;
  bad_script.joystick = korvun::Joystick::script;
  bad_script.joystick_script = "0:x=2";
  korvun::MachineConfig bad_input;
  bad_input.input_sound = "/nonexistent-folder/voice.wav";
  for (const korvun::MachineConfig& c : {bad_script, bad_input}) EXPECT_THROW(korvun::Machine m(c), korvun::Error);
  { korvun::Machine after_refusal; }
}

TEST(ApiRefusals, OneMachineAtATimeAndOnlyCardsThatExist) {
  {
    korvun::Machine pc;
    EXPECT_THROW(korvun::Machine second, korvun::Error);
  }
  { korvun::Machine again; }  // the first is gone
  korvun::MachineConfig c;
  c.sb_irq = 4;
  try {
    korvun::Machine m(c);
    ADD_FAILURE() << "IRQ 4 taken";
  } catch (const korvun::Error& e) {
    EXPECT_NE(std::string(e.what()).find("IRQ 4"), std::string::npos) << e.what();
  }
  { korvun::Machine after_refusal; }
  EXPECT_STREQ(korvun::function_name(12), "seq_play_midi");
  EXPECT_EQ(korvun::function_name(39), nullptr);
  EXPECT_EQ(korvun::function_name(79), nullptr);
  EXPECT_EQ(korvun::function_number("poly_play_list"), 78);
  EXPECT_EQ(korvun::function_number("none"), -1);
}

// The file the sound goes to is out of DOS's reach while it is written (the
// driver can neither read nor make it, under its name or a link's), and an
// ordinary file again once finished; a file a DOS program holds open is no
// place for the sound. A format refused leaves the file as it was.
TEST_F(Api, TheSoundFileIsOutOfTheDriversReachWhileItIsWritten) {
  korvun::Machine pc;
  pc.mount(dir.path.string(), true);
  fs::create_symlink("take.wav", dir.path / "LINK.WAV");
  const std::string take = (dir.path / "take.wav").string();
  pc.sound_to_file(take);
  pc.install_driver();
  ASSERT_EQ(pc.sb_detect(), 7);
  for (const char* name : {"C:TAKE.WAV", "C:LINK.WAV"}) {
    EXPECT_EQ(pc.file_open_sized(pc.place_text(name)), -1) << name;
    EXPECT_EQ(pc.rec_start(pc.place_text(name), 8000), -1) << name;
  }
  pc.advance(0.5);
  pc.finish_sound();
  EXPECT_EQ(pc.file_open_sized(pc.place_text("C:LINK.WAV")), int32_t(fs::file_size(take)));
  EXPECT_THROW(pc.sound_to_file(take), korvun::Error) << "the driver has it open";
  pc.drv_close();
  std::ofstream(dir.path / "take.opus") << "kept";
  EXPECT_THROW(pc.sound_to_file((dir.path / "take.opus").string(), 44100), korvun::Error) << "Opus has no 44.1 kHz";
  EXPECT_EQ(slurp(dir.path / "take.opus"), "kept");
}

// The sample mixer's play list: DEMO.WAV at its own rate, then DEMO.VOC an
// octave up, on channel 0, the second started when the first ends, then the
// channel idle; each heard a DMA ring (0.225 s) after the mixer wrote it.
TEST_F(Api, ThePlayListPlaysItsImagesOneAfterAnotherOnChannelZero) {
  fs::copy_file(kExamples / "DEMO.WAV", dir.path / "DEMO.WAV");
  fs::copy_file(kExamples / "DEMO.VOC", dir.path / "DEMO.VOC");
  korvun::Machine pc;
  pc.mount(dir.path.string());
  pc.sound_to_buffer(22050);
  pc.install_driver();
  ASSERT_EQ(pc.sb_detect(), 7);
  pc.mix_set_master(15, 15);
  pc.mix_set_voice(15, 15);
  pc.poly_start();
  const korvun::Far wav = pc.load_file("C:DEMO.WAV"), voc = pc.load_file("C:DEMO.VOC");
  ASSERT_FALSE(wav.null() || voc.null());
  std::vector<float> sound;
  pc.take_sound(sound);
  const double start = pc.now();
  const size_t first = sound.size() / 2;
  const korvun::Far list = pc.poly_play_list({{wav, false, 440, 0}, {voc, true, 880, 0}});
  ASSERT_FALSE(list.null());
  EXPECT_EQ(pc.poly_status(0), 1);
  // Until channel 0 is idle: the seconds it took.
  const auto played = [&pc] {
    const double from = pc.now();
    while (pc.poly_status(0) != 0 && pc.now() < from + 10) pc.advance(0.01);
    return pc.now() - from;
  };
  const double both = played();
  pc.advance(0.5);
  pc.take_sound(sound);
  // As long as the two played alone, one after the other: DEMO.WAV's
  // 22,050 bytes at 11,025 Hz, DEMO.VOC's first block of 13,206 bytes at
  // twice 11,111 Hz. The mixer sees a channel's end, and starts the next
  // entry, in the region of the ring it mixes next (at most 1,280 bytes at
  // 18,181 Hz, 70 ms).
  EXPECT_EQ(pc.poly_play_wav(wav, 0, 440), 0);
  const double wav_alone = played();
  EXPECT_EQ(pc.poly_play_voc(voc, 0, 880), 0);
  const double voc_alone = played();
  EXPECT_NEAR(wav_alone, 2.0, 0.05);
  EXPECT_NEAR(voc_alone, 13206.0 / 11111 / 2, 0.05);
  EXPECT_NEAR(both, wav_alone + voc_alone, 0.07) << "the second right after the first";
  const auto left = [&](double from, double to) {
    std::vector<float> out;
    for (size_t i = first + size_t(from * 22050); i < first + size_t(to * 22050) && 2 * i < sound.size(); ++i)
      out.push_back(sound[2 * i]);
    return out;
  };
  EXPECT_NEAR(test_support::strongest_frequency(left(0.4, 1.9), 22050, 200, 1200), 439.3, 2.0) << "the WAV";
  EXPECT_NEAR(test_support::strongest_frequency(left(2.35, 2.45), 22050, 200, 2000), 1047, 6.0) << "the VOC's C5, up";
  EXPECT_LT(test_support::rms(left(3.0, 3.2)), 1e-3) << "the list over";
  pc.poly_close();
  pc.release(list);
}

// The MIDI file keeps what the MPU-401 sent, and is out of the driver's
// reach until it is finished; without an interface, or where the file
// cannot be, there is none.
TEST_F(Api, TheMidiFileKeepsWhatTheMpu401SentOutOfTheDriversReach) {
  const fs::path mid = dir.path / "sent.mid";
  {
    korvun::Machine pc;
    pc.mount(dir.path.string(), true);
    pc.midi_to_file(mid.string());
    EXPECT_THROW(pc.midi_to_file((dir.path / "other.mid").string()), korvun::Error) << "one at a time";
    EXPECT_THROW(pc.sound_to_file(mid.string()), korvun::Error) << "the MIDI file is no sound file";
    pc.install_driver();
    EXPECT_EQ(pc.file_open_sized(pc.place_text("C:SENT.MID")), -1) << "out of DOS's reach";
    ASSERT_EQ(pc.mpu_reset(), 0);
    pc.drv_set_mode(0x10);
    pc.fm_note_on(2, 60, 100);
    pc.advance(0.5);
    pc.fm_note_off(2, 60);
    pc.advance(0.5);
    pc.finish_midi();
    EXPECT_EQ(pc.file_open_sized(pc.place_text("C:SENT.MID")), int32_t(fs::file_size(mid))) << "in reach again";
  }
  const test_support::Smf smf = test_support::read_smf(slurp(mid));
  ASSERT_EQ(smf.error, "");
  std::vector<test_support::Bytes> notes;
  for (const auto& e : test_support::messages_of(smf))
    if ((e.bytes[0] & 0xE0) == 0x80) notes.push_back(e.bytes);
  const std::vector<test_support::Bytes> played = {{0x92, 60, 100}, {0x82, 60, 0}};
  EXPECT_EQ(notes, played);

  korvun::MachineConfig none;
  none.mpu401 = false;
  korvun::Machine pc(none);
  EXPECT_THROW(pc.midi_to_file((dir.path / "none.mid").string()), korvun::Error);
  EXPECT_FALSE(fs::exists(dir.path / "none.mid"));
}

TEST(ApiRefusals, ASoundFileThatCannotBeMadeIsAnError) {
  korvun::Machine pc;
  EXPECT_THROW(pc.sound_to_file("/nonexistent-folder/x.wav"), korvun::Error);
  EXPECT_THROW(pc.sound_to_file("x.mp3"), korvun::Error);
  EXPECT_THROW(pc.sound_to_buffer(1000), korvun::Error);
  EXPECT_THROW(pc.midi_to_file("/nonexistent-folder/x.mid"), korvun::Error);
}

}  // namespace
