// The default core's sample loop against libadplug's OPL3_Generate: driven by
// the same register writes, two chips give the same samples and keep the
// same state, every field of it, after every sample.
#include "pc/opl2_nuked.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A pointer inside a chip as an offset from the chip, so that two chips'
// pointers can be compared.
ptrdiff_t offset_in(const opl3_chip* chip, const void* p) {
  return reinterpret_cast<const char*>(p) - reinterpret_cast<const char*>(chip);
}

// The first field where the two chips differ, or "" when none does.
std::string first_difference(const opl3_chip* a, const opl3_chip* b) {
  std::ostringstream d;
#define SAME(what, x, y)                                       \
  if ((x) != (y)) {                                            \
    d << what << ": " << long(x) << " against " << long(y);    \
    return d.str();                                            \
  }
  for (int i = 0; i < 36; ++i) {
    const opl3_slot &s = a->slot[i], &t = b->slot[i];
    const auto n = [i] { return "slot " + std::to_string(i) + " "; };
    SAME(n() + "out", s.out, t.out);
    SAME(n() + "fbmod", s.fbmod, t.fbmod);
    SAME(n() + "prout", s.prout, t.prout);
    SAME(n() + "eg_rout", s.eg_rout, t.eg_rout);
    SAME(n() + "eg_out", s.eg_out, t.eg_out);
    SAME(n() + "eg_inc", s.eg_inc, t.eg_inc);
    SAME(n() + "eg_gen", s.eg_gen, t.eg_gen);
    SAME(n() + "eg_rate", s.eg_rate, t.eg_rate);
    SAME(n() + "eg_ksl", s.eg_ksl, t.eg_ksl);
    SAME(n() + "key", s.key, t.key);
    SAME(n() + "pg_phase", s.pg_phase, t.pg_phase);
    SAME(n() + "timer", s.timer, t.timer);
    SAME(n() + "mod", offset_in(a, s.mod), offset_in(b, t.mod));
    SAME(n() + "trem", offset_in(a, s.trem), offset_in(b, t.trem));
    SAME(n() + "registers", std::memcmp(&s.reg_vib, &t.reg_vib, size_t(&s.key - &s.reg_vib)), 0);
  }
  for (int i = 0; i < 18; ++i) {
    const opl3_channel &c = a->channel[i], &e = b->channel[i];
    const auto n = [i] { return "channel " + std::to_string(i) + " "; };
    for (int j = 0; j < 4; ++j) SAME(n() + "out", offset_in(a, c.out[j]), offset_in(b, e.out[j]));
    SAME(n() + "chtype", c.chtype, e.chtype);
    SAME(n() + "f_num", c.f_num, e.f_num);
    SAME(n() + "block", c.block, e.block);
    SAME(n() + "fb", c.fb, e.fb);
    SAME(n() + "alg", c.alg, e.alg);
    SAME(n() + "ksv", c.ksv, e.ksv);
    SAME(n() + "cha", c.cha, e.cha);
  }
  SAME("timer", a->timer, b->timer);
  SAME("rhy", a->rhy, b->rhy);
  SAME("vibpos", a->vibpos, b->vibpos);
  SAME("tremolo", a->tremolo, b->tremolo);
  SAME("tremolopos", a->tremolopos, b->tremolopos);
  SAME("noise", a->noise, b->noise);
  SAME("zeromod", a->zeromod, b->zeromod);
  SAME("mixbuff[0]", a->mixbuff[0], b->mixbuff[0]);
  SAME("mixbuff[1]", a->mixbuff[1], b->mixbuff[1]);
  SAME("writebuf_samplecnt", a->writebuf_samplecnt, b->writebuf_samplecnt);
  SAME("writebuf_cur", a->writebuf_cur, b->writebuf_cur);
  SAME("writebuf", std::memcmp(a->writebuf, b->writebuf, sizeof a->writebuf), 0);
#undef SAME
  return "";
}

struct Write {
  uint32_t after;  // samples made before it
  uint8_t index, value;
};

// Runs both chips through `writes` and `tail` samples after the last and
// reports the first sample where they part. With a `block_seed` of 0 ours
// makes its samples one by one (nuked_opl2_sample) and the state is compared
// after every sample; otherwise in blocks of random length from 1 to 5,000
// samples, half of them under 64 (nuked_opl2_generate), the state compared
// after every block.
void expect_same_chips(const std::vector<Write>& writes, uint32_t tail, uint32_t block_seed = 0) {
  auto lib = std::make_unique<opl3_chip>(), own = std::make_unique<opl3_chip>();
  OPL3_Reset(lib.get(), pc::kOpl2SampleRate);
  OPL3_Reset(own.get(), pc::kOpl2SampleRate);
  std::mt19937 rng(block_seed);
  std::vector<int16_t> mine;
  uint64_t sample = 0;
  auto run = [&](uint32_t n) {
    while (n > 0) {
      const uint32_t block = block_seed ? std::min(n, 1 + uint32_t(rng() % (rng() % 2 ? 5000 : 64))) : 1;
      mine.resize(2 * block);
      if (block_seed)
        pc::nuked_opl2_generate(own.get(), mine.data(), block);
      else
        pc::nuked_opl2_sample(own.get(), mine.data());
      for (uint32_t k = 0; k < block; ++k, ++sample) {
        int16_t x[2];
        OPL3_Generate(lib.get(), x);
        ASSERT_EQ(x[0], mine[2 * k]) << "left sample " << sample;
        ASSERT_EQ(x[1], mine[2 * k + 1]) << "right sample " << sample;
      }
      const std::string d = first_difference(lib.get(), own.get());
      ASSERT_EQ(d, "") << "after sample " << sample;
      n -= block;
    }
  };
  for (const Write& w : writes) {
    run(w.after);
    if (testing::Test::HasFatalFailure()) return;
    OPL3_WriteRegBuffered(lib.get(), w.index, w.value);
    OPL3_WriteRegBuffered(own.get(), w.index, w.value);
  }
  run(tail);
}

// An operator register for voice `v`'s modulator (0) or carrier (1).
uint8_t op(uint8_t base, int v, int carrier) { return uint8_t(base + (v / 3) * 8 + v % 3 + carrier * 3); }

// Music as random as the chip can be given: every operator and channel
// register, notes keyed on and off with every envelope, rhythm mode and its
// drums switched, vibrato and tremolo at both depths, waveforms, feedback.
std::vector<Write> random_music(uint32_t seed, size_t count) {
  std::mt19937 rng(seed);
  auto pick = [&](int n) { return int(rng() % unsigned(n)); };
  std::vector<Write> w;
  w.push_back({0, 0x01, 0x20});
  for (size_t i = 0; i < count; ++i) {
    const uint32_t after = pick(4) == 0 ? uint32_t(pick(4000)) : uint32_t(pick(40));
    const int v = pick(9), c = pick(2);
    const uint8_t value = uint8_t(rng());
    switch (pick(12)) {
      case 0: w.push_back({after, op(0x20, v, c), value}); break;
      case 1: w.push_back({after, op(0x40, v, c), uint8_t(value & (pick(2) ? 0xff : 0xc7))}); break;
      case 2: w.push_back({after, op(0x60, v, c), value}); break;
      case 3: w.push_back({after, op(0x80, v, c), value}); break;
      case 4: w.push_back({after, op(0xE0, v, c), value}); break;
      case 5: w.push_back({after, uint8_t(0xA0 + v), value}); break;
      case 6:
      case 7: w.push_back({after, uint8_t(0xB0 + v), uint8_t(value | 0x20)}); break;  // key on
      case 8: w.push_back({after, uint8_t(0xB0 + v), uint8_t(value & 0x1f)}); break;  // key off
      case 9: w.push_back({after, uint8_t(0xC0 + v), value}); break;
      case 10: w.push_back({after, 0xBD, uint8_t(pick(3) ? value : value & 0xdf)}); break;
      case 11: w.push_back({after, 0x08, value}); break;
    }
  }
  return w;
}

class NukedOpl2RandomMusic : public ::testing::TestWithParam<uint32_t> {};

TEST_P(NukedOpl2RandomMusic, MatchesTheLibrary) { expect_same_chips(random_music(GetParam(), 1200), 30000); }

TEST_P(NukedOpl2RandomMusic, MatchesTheLibraryInBlocks) {
  expect_same_chips(random_music(GetParam(), 1200), 30000, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Seeds, NukedOpl2RandomMusic, ::testing::Values(1u, 2u, 3u));

// A song's worth of notes that sound and then fall silent for long rests:
// the operators go through attack, decay, sustain and release and stay off,
// some with vibrato, tremolo and feedback, in melodic and rhythm mode.
std::vector<Write> notes_and_rests() {
  std::vector<Write> w = {{0, 0x01, 0x20}, {0, 0xBD, 0xC0}};
  for (int v = 0; v < 9; ++v) {
    const uint8_t regs[][3] = {{0x20, 0xE1, 0x21}, {0x40, 0x10, 0x00}, {0x60, 0xF4, 0xF3},
                               {0x80, 0x4A, 0x5C}, {0xE0, 0x00, 0x01}};
    for (auto& r : regs) w.push_back({0, op(r[0], v, 0), r[1]}), w.push_back({0, op(r[0], v, 1), r[2]});
    w.push_back({0, uint8_t(0xC0 + v), uint8_t(v * 2)});
    if (v % 2) w.push_back({0, op(0x60, v, 0), 0x54});  // a slow attack: its step depends on the timer
  }
  for (int bar = 0; bar < 6; ++bar) {
    for (int v = 0; v < 9; ++v) {
      // After the rest of the bar before (a long one after every other bar).
      w.push_back({v > 0 ? 200u : bar % 2 ? 60000u : 3000u, uint8_t(0xA0 + v), uint8_t(0x50 + bar * 20 + v * 7)});
      w.push_back({0, uint8_t(0xB0 + v), uint8_t(0x20 | (v % 8) << 2 | 1)});
    }
    w.push_back({100, 0xBD, uint8_t(0xE0 | (1 << (bar % 5)))});  // a drum
    for (int v = 0; v < 9; ++v) w.push_back({3000, uint8_t(0xB0 + v), uint8_t((v % 8) << 2 | 1)});
    w.push_back({0, 0xBD, uint8_t(bar % 2 ? 0xE0 : 0xC0)});  // every key off, rhythm mode on or off
  }
  return w;
}

TEST(NukedOpl2Sample, MatchesTheLibraryThroughNotesAndRests) { expect_same_chips(notes_and_rests(), 120000); }
TEST(NukedOpl2Generate, MatchesTheLibraryThroughNotesAndRests) {
  expect_same_chips(notes_and_rests(), 120000, 5);
}

// A chip at rest: as reset for a long while, then set up as a driver sets
// it up (every register 0, the waveforms enabled) and rested, then notes
// with feedback, vibrato, tremolo and drums, and each time every frequency
// set to 0 again so that the phases stand where the notes left them, while
// the tremolo's depth, rhythm mode and feedback change in the rests.
std::vector<Write> rests_at_zero_frequency(uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<Write> w = {{200000, 0x01, 0x20}};
  for (int r = 0x20; r <= 0xF5; ++r) w.push_back({0, uint8_t(r), 0});
  w.push_back({70000, 0x08, 0});
  for (int round = 0; round < 4; ++round) {
    for (int v = 0; v < 9; ++v) {
      w.push_back({0, op(0x20, v, 0), uint8_t(0xC0 | (rng() & 0x0F))});  // vibrato and tremolo
      w.push_back({0, op(0x60, v, 1), 0xF3});
      w.push_back({0, op(0x80, v, 1), 0x0F});
      w.push_back({0, op(0xE0, v, 0), uint8_t(rng() & 3)});
      w.push_back({0, uint8_t(0xC0 + v), uint8_t(rng() & 0x0F)});  // feedback
      w.push_back({0, uint8_t(0xA0 + v), uint8_t(rng())});
      w.push_back({uint32_t(rng() % 50), uint8_t(0xB0 + v), uint8_t(0x20 | (rng() & 0x1F))});
    }
    w.push_back({100, 0xBD, uint8_t(0x20 | (rng() & 0x1F))});  // drums
    for (int v = 0; v < 9; ++v) w.push_back({uint32_t(rng() % 3000), uint8_t(0xB0 + v), 0});
    for (int v = 0; v < 9; ++v) w.push_back({0, uint8_t(0xA0 + v), 0});
    w.push_back({uint32_t(60000 + rng() % 9000), 0xBD, uint8_t(rng() & 0xE0)});
    w.push_back({uint32_t(40000 + rng() % 9000), 0xBD, uint8_t(rng() & 0xC0)});
  }
  return w;
}

class NukedOpl2AtRest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(NukedOpl2AtRest, MatchesTheLibraryInBlocks) {
  expect_same_chips(rests_at_zero_frequency(GetParam()), 150000, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Seeds, NukedOpl2AtRest, ::testing::Values(1u, 2u, 3u, 4u));

// Through the core's own interface too: the write buffer and the
// resampling step around the sample loop.
TEST(NukedOpl2Core, MakesTheLibrarysSamples) {
  auto own = pc::make_nuked_opl2_core(1.0f), lib = pc::make_library_nuked_opl2_core(1.0f);
  std::vector<float> a, b;
  size_t nonzero = 0;
  for (const Write& w : random_music(7, 1500)) {
    own->generate(w.after, a);
    lib->generate(w.after, b);
    own->write(w.index, w.value);
    lib->write(w.index, w.value);
  }
  own->generate(10000, a);
  lib->generate(10000, b);
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    ASSERT_EQ(a[i], b[i]) << "sample " << i;
    nonzero += a[i] != 0;
  }
  EXPECT_GT(nonzero, a.size() / 4);
}

}  // namespace
