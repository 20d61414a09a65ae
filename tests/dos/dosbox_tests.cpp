// KORVUN.EXE, the program built for real-mode DOS, run in DOSBox on a 386
// next to the same program on the emulated PC: the same screens cell by cell,
// the same report of the card DOSBox has, the examples played to their end
// with their notes and tones where the emulated PC's render has them, and the
// program's stacks never near their ends. Skipped, with the reason, when
// DOSBox is not installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "dos/dosbox_run.h"
#include "dos/sound_timing.h"
#include "host/cli/screen_dump.h"
#include "pc/pc.h"
#include "support/corpus.h"
#include "support/dos_program.h"
#include "support/korvun_run.h"
#include "support/long_songs.h"
#include "support/sequence_images.h"
#include "support/sound_analysis.h"

namespace {

namespace fs = std::filesystem;
using dosbox::Card;
using dosbox::Session;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string example(const std::string& name) { return slurp(fs::path(KORVUN_SOURCE_DIR) / "examples" / name); }

#define SKIP_WITHOUT_DOSBOX()                          \
  do {                                                 \
    const std::string why = Session::unavailable();        \
    if (!why.empty()) GTEST_SKIP() << why;             \
  } while (0)

// What `korvun` is told for the card DOSBox has.
std::vector<std::string> korvun_card(const Card& card) {
  char port[8];
  std::snprintf(port, sizeof port, "%x", card.port);
  if (card.sbtype == "none") return {"--sound", card.oplmode == "none" ? "none" : "adlib"};
  return {"--sound", card.sbtype == "sb16" ? "pro" : "sb", "--sb-port", port, "--sb-irq", std::to_string(card.irq)};
}

// The same card on an emulated PC built here. DOSBox's Sound Blaster 16
// stands for the Pro: its mixer answers the Pro's test as the Pro does
// (DOSBox's own Pro reads back only the bits it keeps of a level, so the
// program finds no mixer on it).
pc::PcConfig pc_card(const Card& card) {
  pc::PcConfig c;
  c.opl2 = card.oplmode != "none";
  c.sound_blaster = card.sbtype == "none"  ? pc::SoundBlaster::none
                    : card.sbtype == "sb16" ? pc::SoundBlaster::pro
                                            : pc::SoundBlaster::sb;
  c.sb_port = card.port;
  c.sb_irq = card.irq;
  return c;
}

// `korvun --screen` for the same words in the same folder (Esc pressed at
// once when `escape`).
std::string korvun_screen_text(const fs::path& dir, const Card& card, const std::string& tail, bool escape) {
  std::vector<std::string> args = {"-o", (dir / "korvun.wav").string(), "--screen", (dir / "korvun.txt").string()};
  for (const std::string& a : korvun_card(card)) args.push_back(a);
  if (escape) args.insert(args.end(), {"--keys", "0:esc"});
  std::istringstream words(tail);
  for (std::string w; words >> w;) args.push_back(w);
  const pid_t pid = test_support::spawn_korvun(args, dir, dir / "korvun.err");
  if (pid < 0) return "";
  test_support::wait_for_korvun(pid);
  return slurp(dir / "korvun.txt");
}

// The screen the program leaves on an emulated PC with the same card and the
// same files on drive C:.
host::Screen emulated_screen(const Session& run, const Card& card, const std::string& tail, bool escape) {
  test_support::DosProgram program(pc_card(card));
  for (const auto& e : fs::directory_iterator(run.drive_c()))
    if (e.is_regular_file()) program.write_file(e.path().filename().string(), slurp(e.path()));
  if (escape) program.pc().keyboard().press(27);
  EXPECT_EQ(program.run(tail), 0) << tail;
  return host::Screen::capture(program.pc().video());
}

// Every cell (character and attribute) and the cursor the same; the first
// differing cells said.
void expect_same_screen(const dosbox::Screen& dos, const host::Screen& emulated, const std::string& what) {
  int shown = 0;
  for (int r = 0; r < 25; ++r)
    for (int c = 0; c < 80; ++c)
      if ((dos.chars[r][c] != emulated.chars[r][c] || dos.attributes[r][c] != emulated.attributes[r][c]) &&
          shown++ < 5)
        ADD_FAILURE() << what << ": row " << r << " column " << c << ": DOSBox has " << int(dos.chars[r][c]) << "/"
                      << std::hex << int(dos.attributes[r][c]) << "h, the emulated PC " << std::dec
                      << int(emulated.chars[r][c]) << "/" << std::hex << int(emulated.attributes[r][c]) << "h";
  EXPECT_EQ(dos.cursor_row, emulated.cursor_row) << what;
  EXPECT_EQ(dos.cursor_column, emulated.cursor_column) << what;
}

// The program's stacks kept a quarter of each free.
void expect_stacks_kept(const Session& run, int n, const std::string& what) {
  std::string said;
  for (const dosbox::StackUse& s : run.stacks(n)) {
    said += " " + s.name + " " + std::to_string(s.used) + "/" + std::to_string(s.size);
    EXPECT_LT(s.used * 4, s.size * 3) << what << ": the " << s.name << " stack went " << s.used << " bytes deep of "
                                      << s.size;
  }
  std::printf("%s: stacks used:%s\n", what.c_str(), said.c_str());
}

// The sequencer tick of a Standard MIDI file in force at each moment: its
// division and the tempo events of its first track (where a file of format 1
// keeps them), from its first note on. Returns ms of tick for ms of music.
struct MidiTicks {
  std::vector<std::pair<double, double>> from;  // (ms from the first note, ms a tick)
  double at(double ms) const {
    double tick = from.front().second;
    for (auto [start, t] : from)
      if (start <= ms) tick = t;
    return tick;
  }
};

MidiTicks midi_ticks(const std::string& smf) {
  const double division = (uint8_t(smf[12]) << 8) | uint8_t(smf[13]);
  size_t at = 14 + 8, end = 14 + 8 + ((uint8_t(smf[18]) << 24) | (uint8_t(smf[19]) << 16) | (uint8_t(smf[20]) << 8) |
                                     uint8_t(smf[21]));
  auto number = [&]() {
    uint32_t v = 0;
    while (at < end) {
      const uint8_t b = uint8_t(smf[at++]);
      v = (v << 7) | (b & 0x7F);
      if (!(b & 0x80)) break;
    }
    return v;
  };
  std::vector<std::pair<uint32_t, double>> tempo = {{0, 500.0 / division}};
  uint32_t tick = 0;
  uint8_t status = 0;
  while (at < end) {
    tick += number();
    if (uint8_t(smf[at]) & 0x80) status = uint8_t(smf[at++]);
    if (status == 0xFF) {
      const uint8_t type = uint8_t(smf[at++]);
      const uint32_t length = number();
      if (type == 0x51 && length == 3)
        tempo.push_back({tick, ((uint8_t(smf[at]) << 16) | (uint8_t(smf[at + 1]) << 8) | uint8_t(smf[at + 2])) /
                                   1000.0 / division});
      at += length;
    } else if (status == 0xF0 || status == 0xF7) {
      at += number();
    } else {
      at += (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
    }
  }
  // The demo's first note is at tick 0: ms of music count from there.
  MidiTicks out;
  double ms = 0;
  for (size_t i = 0; i < tempo.size(); ++i) {
    if (i > 0) ms += (tempo[i].first - tempo[i - 1].first) * tempo[i - 1].second;
    if (!out.from.empty() && out.from.back().first == ms) out.from.back().second = tempo[i].second;
    else out.from.push_back({ms, tempo[i].second});
  }
  return out;
}

// A CMF file's sequencer tick: its clock ticks per second (header word at 0Ch).
double cmf_tick_ms(const std::string& cmf) { return 1000.0 / ((uint8_t(cmf[13]) << 8) | uint8_t(cmf[12])); }

// The sound a run made in DOSBox, blocks of silence from late emulation cut.
std::vector<float> dosbox_sound(const Session& run) {
  std::vector<int16_t> frames = run.sound();
  const int cut = dosbox::cut_underruns(frames, Session::kBlock);
  if (cut) std::printf("DOSBox fell behind %d times; a block of silence cut each time\n", cut);
  return dosbox::mono(frames);
}

std::vector<float> emulated_sound(const fs::path& dir, const Card& card, const std::vector<std::string>& words) {
  std::vector<std::string> args = {"--rate", std::to_string(Session::kRate)};
  for (const std::string& a : korvun_card(card)) args.push_back(a);
  for (const std::string& w : words) args.push_back(w);
  test_support::Rendered r = test_support::render_with_korvun(args, dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.rate, Session::kRate);
  return dosbox::mono(r.frames);
}

std::vector<float> slice(const std::vector<float>& s, int rate, double from, double to) {
  const size_t a = std::min(s.size(), size_t(from * rate)), b = std::min(s.size(), size_t(to * rate));
  return std::vector<float>(s.begin() + long(a), s.begin() + long(b));
}

// ---------------------------------------------------------------------------

TEST(DosBox, UsageAndEveryRefusedCommandLineShowTheEmulatedPcsScreen) {
  SKIP_WITHOUT_DOSBOX();
  const Card card;
  Session run(card);
  run.put("SONG.MID", example("DEMO.MID"));
  run.put("SONG.VOC", example("DEMO.VOC"));
  run.put("SONG.WAV", example("DEMO.WAV"));
  run.put("README.TXT", "not a sound\r\n");
  const std::vector<std::string> lines = {
      "",                       // not enough parameters
      "?",                      // help
      "?song.mid l x y z",      // help, whatever follows
      "readme.txt",             // not a sound or music file
      "song.voc l",             // second parameter
      "song.mid Pc",            // second parameter: PC is for VOC files
      "song.mid foo a b",       // second parameter, judged before the count
      "song.mid l bank.ibk",    // third parameter
      "song.wav pc",            // too many: a WAV takes no option
      "song.voc pc l x",        // too many
      "missing.mid",            // not found
      "averylongname.mid",      // longer than 12 characters
      "*.TXT",                  // found through a wildcard, not a sound file
  };
  for (const std::string& line : lines) run.korvun(line);
  ASSERT_TRUE(run.start(120));
  std::printf("%zu command lines in DOSBox: %.1f s\n", lines.size(), run.seconds());
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string what = "KORVUN " + lines[i];
    const dosbox::Screen dos = run.screen(int(i));
    EXPECT_TRUE(run.status_zero(int(i))) << what;
    expect_same_screen(dos, emulated_screen(run, card, lines[i], false), what);
    EXPECT_EQ(dos.text(), korvun_screen_text(run.drive_c(), card, lines[i], false)) << what;
  }
}

TEST(DosBox, ReportsTheCardDosBoxHasAsTheEmulatedPcReportsIt) {
  SKIP_WITHOUT_DOSBOX();
  struct Case {
    Card card;
    std::vector<std::string> report;
  };
  const std::vector<Case> cases = {
      {{"sb16", 0x220, 7, "auto"},
       {"Sound Blaster DSP installed at IRQ: 7.", "Port address: 220", "Sound Blaster Pro detected."}},
      {{"sb16", 0x240, 5, "auto"},
       {"Sound Blaster DSP installed at IRQ: 5.", "Port address: 240", "Sound Blaster Pro detected."}},
      // The second interrupt controller's line.
      {{"sb16", 0x260, 10, "auto"},
       {"Sound Blaster DSP installed at IRQ: 10.", "Port address: 260", "Sound Blaster Pro detected."}},
      // A card without the mixer, on the line that the second controller
      // cascades through.
      {{"sb2", 0x280, 2, "auto"}, {"Sound Blaster DSP installed at IRQ: 2.", "Port address: 280"}},
      {{"sb2", 0x220, 3, "auto"}, {"Sound Blaster DSP installed at IRQ: 3.", "Port address: 220"}},
      {{"none", 0x220, 7, "opl2"}, {"Adlib FM sound chip detected."}},
      {{"none", 0x220, 7, "none"}, {"Using internal speaker."}},
  };
  for (const Case& c : cases) {
    Session run(c.card);
    run.put_example("DEMO.MID");
    run.korvun("DEMO.MID", "~");
    ASSERT_TRUE(run.start(60));
    char what[96];
    std::snprintf(what, sizeof what, "sbtype=%s sbbase=%x irq=%d oplmode=%s", c.card.sbtype.c_str(), c.card.port,
                  c.card.irq, c.card.oplmode.c_str());
    const dosbox::Screen dos = run.screen(0);
    std::istringstream rows(dos.text());
    std::vector<std::string> lines;
    for (std::string row; std::getline(rows, row);) lines.push_back(row);
    ASSERT_GE(lines.size(), 8 + c.report.size()) << what;
    for (size_t i = 0; i < c.report.size(); ++i) EXPECT_EQ(lines[7 + i], c.report[i]) << what;
    EXPECT_EQ(lines[7 + c.report.size()], "Playing \"DEMO.MID\" ... Done.") << what;
    EXPECT_TRUE(run.status_zero(0)) << what;
    expect_same_screen(dos, emulated_screen(run, c.card, "DEMO.MID", true), what);
    EXPECT_EQ(dos.text(), korvun_screen_text(run.drive_c(), c.card, "DEMO.MID", true)) << what;
  }
}

// A music file played whole on DOSBox's processor at `cycles`: the screen,
// then every clear onset of the emulated PC's render found in DOSBox's sound
// within a sequencer tick (the one in force there) of where its neighbours
// put it, and DOSBox's clock within 1 % of the render's. With `tone`, the
// song's length instead, in DOSBox's emulated time, within 0.2 % of the
// emulated PC's: DOSBox's recording runs a few tenths of a per cent off the
// emulated time, and by a little more or less from run to run, so its own
// clock is TONE.COM's tone on the speaker under the song, and the length is
// the onsets' clock against the render's over the tone's (the tone taken
// out, some of the quieter onsets go unfound: the run without it counts
// them).
void expect_music_played(const std::string& name, const std::string& bytes, const MidiTicks& ticks, int cycles,
                         bool tone = false) {
  const Card card;
  Session run(card, cycles);
  run.put(name, bytes);
  if (tone) run.tone();
  run.korvun(name, "", true);
  ASSERT_TRUE(run.start(120));
  std::printf("%s in DOSBox at %d cycles: %.1f s\n", name.c_str(), cycles, run.seconds());
  const dosbox::Screen dos = run.screen(0);
  EXPECT_TRUE(run.status_zero(0));
  EXPECT_EQ(dos.text(), korvun_screen_text(run.drive_c(), card, name, false));
  EXPECT_NE(dos.text().find("Playing \"" + name + "\" ... Done."), std::string::npos) << dos.text();
  expect_stacks_kept(run, 0, name);

  const std::vector<float> reference = emulated_sound(run.drive_c(), card, {name});
  std::vector<float> heard = dosbox_sound(run);
  double from = 0, tone_hz = Session::kToneHz;
  if (tone) {
    // The music begins half a second or so after the tone (the program's
    // start, its set-up and the file's load come between).
    from = dosbox::sound_span(heard, Session::kRate).first;
    tone_hz = dosbox::tone_frequency(heard, Session::kRate, Session::kToneHz, from + 0.1,
                                     double(heard.size()) / Session::kRate - 0.5);
    heard = dosbox::without_wandering_tone(heard, Session::kRate, Session::kToneHz, from);
    from += 0.2;
  }
  const dosbox::OnsetComparison c = dosbox::compare_onsets(reference, heard, Session::kRate, from);
  std::printf("%s: %s\n", name.c_str(), c.describe().c_str());
  if (tone) {
    // Half of them at least: a song placed wrong finds a handful (7 to 12
    // of DEMO.MID's 48), and every onset is checked in the run without the
    // tone.
    EXPECT_GE(c.pairs.size() * 2, size_t(c.reference_onsets)) << c.describe();
    const double length = c.scale * tone_hz / Session::kToneHz;
    std::printf("%s at %d cycles: the recording's clock %.5f (its tone at %.3f Hz), the song's length %.5f of the "
                "emulated PC's\n",
                name.c_str(), cycles, Session::kToneHz / tone_hz, tone_hz, length);
    EXPECT_NEAR(length, 1.0, 0.002) << name << " at " << cycles << " cycles";
    return;
  }
  EXPECT_GE(c.reference_onsets, 20) << c.describe();
  EXPECT_GE(c.pairs.size() * 10, size_t(c.reference_onsets) * 9) << c.describe();
  EXPECT_NEAR(c.scale, 1.0, 0.01) << c.describe();
  for (size_t i = 0; i < c.pairs.size(); ++i) {
    const double ms = c.pairs[i].first - c.pairs[0].first;
    EXPECT_LE(c.deviations[i], ticks.at(ms)) << "the onset " << ms << " ms into " << name << " is off by "
                                              << c.deviations[i] << " ms, more than the tick of "
                                              << ticks.at(ms) << " ms in force there";
  }
  // To its end: the last onset of the render is heard.
  ASSERT_FALSE(c.pairs.empty());
  const auto [onset_from, onset_to] = dosbox::sound_span(reference, Session::kRate);
  EXPECT_GT(c.pairs.back().first / 1000.0, onset_from + 0.8 * (onset_to - onset_from)) << c.describe();
}

// The song on the test's usual 386, then on a slow one (3,000 cycles) with
// its onsets where the render has them, and there at its length.
void expect_music_played_fast_and_slow(const std::string& name, const std::string& bytes, const MidiTicks& ticks) {
  expect_music_played(name, bytes, ticks, 20000);
  expect_music_played(name, bytes, ticks, 3000);
  expect_music_played(name, bytes, ticks, 3000, true);
}

TEST(DosBox, PlaysDemoMidToItsEndWithTheEmulatedPcsNoteTimes) {
  SKIP_WITHOUT_DOSBOX();
  expect_music_played_fast_and_slow("DEMO.MID", example("DEMO.MID"), midi_ticks(example("DEMO.MID")));
}

TEST(DosBox, PlaysDemoCmfToItsEndWithTheEmulatedPcsNoteTimes) {
  SKIP_WITHOUT_DOSBOX();
  expect_music_played_fast_and_slow("DEMO.CMF", example("DEMO.CMF"),
                                    MidiTicks{{{0.0, cmf_tick_ms(example("DEMO.CMF"))}}});
}

// 100 KB of MIDI, its one long track running on past the first 64 KiB: the
// program walks it with far addresses normalised as they advance.
TEST(DosBox, PlaysAMidiFileLongerThan64KiBToItsEndWithTheEmulatedPcsNoteTimes) {
  SKIP_WITHOUT_DOSBOX();
  const std::string song = test_support::long_track_midi(32, 100000, 500000).bytes;
  ASSERT_GT(song.size(), 95000u);
  expect_music_played("LONG.MID", song, midi_ticks(song), 20000);
}

// A song larger than the memory DOS has free: the "Unable to open" line as on
// the emulated PC, status 0, and nothing played.
TEST(DosBox, ASongLargerThanFreeMemoryIsUnableToOpenAsOnTheEmulatedPc) {
  SKIP_WITHOUT_DOSBOX();
  const Card card;
  Session run(card);
  std::string song = test_support::long_track_midi(32, 100000).bytes;
  song.resize(700000, '\0');
  run.put("HUGE.MID", song);
  run.korvun("HUGE.MID");
  ASSERT_TRUE(run.start(60));
  const dosbox::Screen dos = run.screen(0);
  EXPECT_TRUE(run.status_zero(0));
  EXPECT_NE(dos.text().find("Sound Blaster Pro detected.\nUnable to open \"HUGE.MID\"\n"), std::string::npos)
      << dos.text();
  expect_same_screen(dos, emulated_screen(run, card, "HUGE.MID", false), "HUGE.MID");
  EXPECT_EQ(dos.text(), korvun_screen_text(run.drive_c(), card, "HUGE.MID", false));
  const std::vector<float> heard = dosbox_sound(run);
  float loudest = 0;
  for (float v : heard) loudest = std::max(loudest, std::abs(v));
  EXPECT_LT(loudest, 0.001f) << "nothing sounds";
}

// Where a sound lasts and what pitch its parts have, DOSBox's against the
// emulated PC's render of the same words: the whole sound within `length`
// (and 20 ms), each part's strongest frequency within `pitch` (fractions).
void expect_same_tones(const std::vector<float>& reference, const std::vector<float>& heard,
                       const std::vector<std::pair<double, double>>& parts, double lo, double hi,
                       const std::string& what, double length = 0.02, double pitch = 0.015) {
  const int rate = Session::kRate;
  const auto [r0, r1] = dosbox::sound_span(reference, rate);
  const auto [h0, h1] = dosbox::sound_span(heard, rate);
  std::printf("%s: %.3f s of sound in DOSBox, %.3f s on the emulated PC\n", what.c_str(), h1 - h0, r1 - r0);
  EXPECT_NEAR(h1 - h0, r1 - r0, 0.02 + length * (r1 - r0)) << what;
  for (auto [from, to] : parts) {
    const double want = test_support::strongest_frequency(slice(reference, rate, r0 + from, r0 + to), rate, lo, hi);
    const double got = test_support::strongest_frequency(slice(heard, rate, h0 + from, h0 + to), rate, lo, hi);
    EXPECT_NEAR(got, want, pitch * want) << what << ": the part from " << from << " s to " << to << " s";
  }
}

// DEMO.VOC: three tones of 0.4 s (C5, E5, G5), 0.3 s of silence, a chord.
const std::vector<std::pair<double, double>> kVocTones = {{0.05, 0.35}, {0.45, 0.75}, {0.85, 1.15}};

TEST(DosBox, PlaysVocAndWavThroughTheSoundBlasterDosBoxHas) {
  SKIP_WITHOUT_DOSBOX();
  struct Case {
    Card card;
    std::string file;
    std::vector<std::string> report;
    std::vector<std::pair<double, double>> parts;
  };
  const std::vector<Case> cases = {
      {{"sb16", 0x220, 7, "auto"},
       "DEMO.VOC",
       {"Sound Blaster DSP installed at IRQ: 7.", "Port address: 220", "Sound Blaster Pro detected."},
       kVocTones},
      {{"sb2", 0x240, 5, "auto"},
       "DEMO.WAV",
       {"Sound Blaster DSP installed at IRQ: 5.", "Port address: 240"},
       {{0.2, 1.8}}},
  };
  for (const Case& c : cases) {
    Session run(c.card);
    run.put_example(c.file);
    run.korvun(c.file, "", true);
    ASSERT_TRUE(run.start(60));
    const std::string what = c.file + " on " + c.card.sbtype;
    const dosbox::Screen dos = run.screen(0);
    EXPECT_TRUE(run.status_zero(0)) << what;
    std::string expected;
    for (const std::string& line : c.report) expected += line + "\n";
    expected += "Playing \"" + c.file + "\" ... Done.\n";
    EXPECT_NE(dos.text().find(expected), std::string::npos) << what << ":\n" << dos.text();
    EXPECT_EQ(dos.text(), korvun_screen_text(run.drive_c(), c.card, c.file, false)) << what;
    expect_stacks_kept(run, 0, what);
    expect_same_tones(emulated_sound(run.drive_c(), c.card, {c.file}), dosbox_sound(run), c.parts, 200, 1000, what);
  }
}

TEST(DosBox, PlaysVocOnTheSpeakerWithPc) {
  SKIP_WITHOUT_DOSBOX();
  // With the card there and without any: "pc" takes the speaker either way.
  for (const Card& card : {Card{"sb16", 0x220, 7, "auto"}, Card{"none", 0x220, 7, "none"}}) {
    Session run(card);
    run.put_example("DEMO.VOC");
    run.korvun("DEMO.VOC pc", "", true);
    ASSERT_TRUE(run.start(60));
    const std::string what = "DEMO.VOC pc on " + card.sbtype;
    const dosbox::Screen dos = run.screen(0);
    EXPECT_TRUE(run.status_zero(0)) << what;
    EXPECT_NE(dos.text().find("Playing \"DEMO.VOC\" ... Done."), std::string::npos) << what << ":\n" << dos.text();
    EXPECT_EQ(dos.text(), korvun_screen_text(run.drive_c(), card, "DEMO.VOC pc", false)) << what;
    expect_stacks_kept(run, 0, what);
    expect_same_tones(emulated_sound(run.drive_c(), card, {"DEMO.VOC", "pc"}), dosbox_sound(run), kVocTones, 200,
                      1000, what);
  }
  // On a slow 386 (2,000 cycles, some 105 instructions a sample interrupt):
  // the sound at its length and pitches within 1 %.
  const Card none{"none", 0x220, 7, "none"};
  Session run(none, 2000);
  run.put_example("DEMO.VOC");
  run.korvun("DEMO.VOC pc", "", true);
  ASSERT_TRUE(run.start(60));
  const std::string what = "DEMO.VOC pc at 2,000 cycles";
  EXPECT_TRUE(run.status_zero(0)) << what;
  EXPECT_NE(run.screen(0).text().find("Playing \"DEMO.VOC\" ... Done."), std::string::npos) << what;
  expect_stacks_kept(run, 0, what);
  expect_same_tones(emulated_sound(run.drive_c(), none, {"DEMO.VOC", "pc"}), dosbox_sound(run), kVocTones, 200, 1000,
                    what, 0.01, 0.01);
}

// A CMF file of the corpus whose damaged header asks for 63,222 clock ticks a
// second: the driver's tick stays at its fastest, 2,000 a second, so that on
// a slow 386 the player still runs between ticks and ends the song (its
// music block lies past the file's end) as on the emulated PC.
TEST(DosBox, EndsTheCmfThatAsksForTheFastestTickOnASlow386) {
  SKIP_WITHOUT_DOSBOX();
  if (const std::string why = test_support::corpus_missing(); !why.empty()) GTEST_SKIP() << why;
  const Card card;
  Session run(card, 3000);
  run.put("FUZZ12.CMF", slurp(test_support::corpus_dir() / "cmf" / "adplug_fuzz_i-100_12.cmf"));
  run.korvun("FUZZ12.CMF");
  ASSERT_TRUE(run.start(60));
  const dosbox::Screen dos = run.screen(0);
  EXPECT_TRUE(run.status_zero(0));
  EXPECT_NE(dos.text().find("Playing \"FUZZ12.CMF\" ... Done."), std::string::npos) << dos.text();
  expect_same_screen(dos, emulated_screen(run, card, "FUZZ12.CMF", false), "FUZZ12.CMF");
}

// A looped song of short notes of one sharp attack (a sine at C7 that starts
// and stops at once), one every `spacing` ticks, 18 a pass, with the pass's
// end on the same grid: a CMF file at 96 clock ticks a second (its restart
// steps the new pass in the tick that ends the old one, after the voices'
// reset) and a MIDI file at the default tempo with the same instrument from
// a bank (its restart steps the new pass from the next tick on).
constexpr int kLoopNotes = 18;
const test_support::CmfInstrument kSharpSine = {{0x21, 0x21, 0x3F, 0x00, 0xFF, 0xF0, 0x0F, 0x0F, 0x00, 0x00, 0x00}};

std::string looped_music(int spacing, int length, int end_delta) {
  using test_support::bytes;
  using test_support::vlq;
  std::string music;
  for (int i = 0; i < kLoopNotes; ++i)
    music += vlq(i == 0 ? 0 : uint32_t(spacing - length)) + bytes({0x90, 108, 120}) + vlq(uint32_t(length)) +
             bytes({0x80, 108, 0});
  return music + vlq(uint32_t(end_delta)) + bytes({0xFF, 0x2F, 0x00});
}

std::string sharp_sine_bank() {
  std::string ibk = "IBK\x1A" + std::string(128 * 16 + 128 * 9, '\0');
  for (int i = 0; i < 11; ++i) ibk[size_t(4 + i)] = char(kSharpSine.regs[i]);
  return ibk;
}

// How much longer than its ticks each pass of a recording lasted, at each
// restart (ms): the last six notes before it and the six after the next
// pass's first (the CMF restart sounds that one after the voices' reset),
// fitted to one grid with a step at the restart (t = a + b n + c after it,
// n the note's place on the grid): c is the delay. The fit takes the
// recording's clock (DOSBox's runs a fraction of a per cent off) and the
// millisecond steps DOSBox's synthesis moves each note onto out of it; the
// notes of a second or so around the restart keep it clear of the rarer
// jumps of DOSBox's mixer elsewhere.
constexpr int kFitNotes = 6;
std::vector<double> restart_delays(const std::vector<float>& sound, int rate, std::string& said) {
  const std::vector<double> t = dosbox::note_starts(sound, rate);
  std::vector<double> out;
  char b[96];
  std::snprintf(b, sizeof b, "%zu notes;", t.size());
  said = b;
  for (size_t pass = 0; (pass + 2) * kLoopNotes <= t.size(); ++pass) {
    // Normal equations of the three unknowns.
    double m[3][4] = {};
    for (int second = 0; second < 2; ++second)
      for (int k = second ? 1 : kLoopNotes - kFitNotes; k < (second ? 1 + kFitNotes : kLoopNotes); ++k) {
        const double n = k + second * kLoopNotes, z = second;
        const double row[3] = {1, n, z}, y = t[(pass + size_t(second)) * kLoopNotes + size_t(k)];
        for (int i = 0; i < 3; ++i) {
          for (int j = 0; j < 3; ++j) m[i][j] += row[i] * row[j];
          m[i][3] += row[i] * y;
        }
      }
    for (int i = 0; i < 3; ++i)
      for (int r = 0; r < 3; ++r)
        if (r != i) {
          const double f = m[r][i] / m[i][i];
          for (int j = 0; j < 4; ++j) m[r][j] -= f * m[i][j];
        }
    out.push_back(1000 * m[2][3] / m[2][2]);
    std::snprintf(b, sizeof b, " %.3f", out.back());
    said += b;
  }
  return out;
}

TEST(DosBox, PlaysALoopedSongPassAfterPassInItsTicksAsTheEmulatedPcDoes) {
  SKIP_WITHOUT_DOSBOX();
  struct Case {
    std::string file, bank, tail;
    std::string song;
  };
  test_support::CmfSpec cmf;
  cmf.clock_ticks = 96;
  cmf.instruments = {kSharpSine};
  cmf.music = looped_music(10, 3, 7);  // 180 ticks a pass: 1.875 s
  using test_support::mtrk;
  using test_support::smf;
  const std::vector<Case> cases = {
      {"LOOP.CMF", "", "LOOP.CMF l", test_support::cmf(cmf)},
      // 360 ticks of 6190 clocks a pass: 1.868 s; the end is read in the
      // tick before the next pass's first.
      {"LOOP.MID", "LOOP.IBK", "LOOP.MID LOOP.IBK l", smf(0, 96, {mtrk(looped_music(20, 6, 13))})},
  };
  const Card card;
  for (const Case& c : cases) {
    Session run(card);
    run.put(c.file, c.song);
    if (!c.bank.empty()) run.put(c.bank, sharp_sine_bank());
    // Some 21 s: ten restarts with whole passes on both sides.
    run.korvun_until_esc(c.tail, 404);
    ASSERT_TRUE(run.start(90));
    const dosbox::Screen dos = run.screen(0);
    EXPECT_TRUE(run.status_zero(0)) << c.file;
    EXPECT_NE(dos.text().find("Playing \"" + c.file + "\" ..."), std::string::npos) << dos.text();

    std::vector<std::string> words = {"--keys", "21:esc"};
    std::istringstream tail(c.tail);
    for (std::string w; tail >> w;) words.push_back(w);
    std::string said_emulated, said_dosbox;
    const std::vector<double> emulated =
        restart_delays(emulated_sound(run.drive_c(), card, words), Session::kRate, said_emulated);
    const std::vector<double> heard = restart_delays(dosbox_sound(run), Session::kRate, said_dosbox);
    std::printf("%s: each restart's delay (ms), DOSBox: %s; the emulated PC: %s\n", c.file.c_str(),
                said_dosbox.c_str(), said_emulated.c_str());
    ASSERT_GE(emulated.size(), 9u) << said_emulated;
    ASSERT_GE(heard.size(), 9u) << said_dosbox;
    // The emulated PC's passes last their ticks. DOSBox's recording moves
    // a pass by a millisecond or two now and then, as its mixer keeps pace
    // with the wall clock on a busy machine: each of its restarts is held
    // within half a tick at the MIDI file's rate (a tick lost at a restart is
    // 5.2 ms, the voices' reset before the rate 7.7 ms on the emulated PC and
    // more in DOSBox), and all of them together, on average, to the emulated
    // PC's within 0.5 ms.
    double sum_emulated = 0, sum_heard = 0;
    for (size_t i = 0; i < emulated.size(); ++i) {
      EXPECT_NEAR(emulated[i], 0, 0.1) << c.file << ": the emulated PC's pass " << i + 1 << " outlasts its ticks";
      sum_emulated += emulated[i];
    }
    for (size_t i = 0; i < heard.size(); ++i) {
      EXPECT_NEAR(heard[i], 0, 2.6) << c.file << ": DOSBox's restart " << i + 1;
      sum_heard += heard[i];
    }
    EXPECT_NEAR(sum_heard / double(heard.size()), sum_emulated / double(emulated.size()), 0.5) << c.file;
  }
}

}  // namespace
