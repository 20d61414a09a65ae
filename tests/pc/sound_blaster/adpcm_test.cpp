// The DSP's ADPCM: the three decoders against worked cases, the 4-bit one
// against another program's decode of a real file (that program takes the
// sign bit the other way round, so the file is compared with the codes'
// signs flipped), and the DSP playing each pack: which codes of each byte it
// plays on which tick, the reference byte, and the interrupt.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "pc/sound_blaster/adpcm.h"
#include "support/corpus.h"
#include "support/sound_blaster_card.h"

namespace {

using pc::Ticks;
using pc::adpcm::State;

struct Step {
  uint8_t code;
  uint8_t sample;  // after the code
  uint8_t step;
};

struct DecoderCase {
  const char* name;
  uint8_t (*decode)(State&, uint8_t);
  State start;
  std::vector<Step> steps;
};
void PrintTo(const DecoderCase& c, std::ostream* os) { *os << c.name; }

class AdpcmDecoder : public testing::TestWithParam<DecoderCase> {};

TEST_P(AdpcmDecoder, EachCodeMovesTheSampleAndAdaptsTheStepAsWorkedByHand) {
  const DecoderCase& c = GetParam();
  State s = c.start;
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const Step& step = c.steps[i];
    EXPECT_EQ(c.decode(s, step.code), step.sample) << "code " << i;
    EXPECT_EQ(s.sample, step.sample) << "code " << i;
    EXPECT_EQ(s.step, step.step) << "code " << i;
  }
}

// delta = m * step + step / 2; the step halves at m = 0 (not below 1) and
// doubles at m >= 5, 3, 1 (not above 8, 16, 32).
INSTANTIATE_TEST_SUITE_P(
    Packs, AdpcmDecoder,
    testing::Values(
        DecoderCase{"FourBit",
                    pc::adpcm::decode_4bit,
                    {0x80, 1},
                    {{0x7, 135, 2}, {0x7, 150, 4}, {0xF, 120, 8}, {0xF, 60, 8}, {0xF, 0, 8}, {0x8, 0, 4},
                     {0x4, 18, 4}, {0x0, 20, 2}, {0x0, 21, 1}, {0x0, 21, 1}, {0x5, 26, 2}, {0x6, 39, 4}}},
        DecoderCase{"TwoPointSixBit",
                    pc::adpcm::decode_26bit,
                    {0x80, 1},
                    {{0x3, 131, 2}, {0x3, 138, 4}, {0x7, 124, 8}, {0x3, 152, 16}, {0x3, 208, 16}, {0x3, 255, 16},
                     {0x4, 247, 8}, {0x0, 251, 4}, {0x1, 255, 4}, {0x6, 245, 4}, {0x5, 239, 4}, {0x2, 249, 4}}},
        DecoderCase{"TwoBit",
                    pc::adpcm::decode_2bit,
                    {0x80, 1},
                    {{0x1, 129, 2}, {0x1, 132, 4}, {0x1, 138, 8}, {0x1, 150, 16}, {0x1, 174, 32}, {0x1, 222, 32},
                     {0x3, 174, 32}, {0x2, 158, 16}, {0x0, 166, 8}, {0x2, 162, 4}, {0x2, 160, 2}, {0x2, 159, 1},
                     {0x2, 159, 1}, {0x3, 158, 2}, {0x3, 155, 4}, {0x3, 149, 8}, {0x3, 137, 16}, {0x3, 113, 32},
                     {0x3, 65, 32}, {0x3, 17, 32}, {0x3, 0, 32}}}),
    [](const testing::TestParamInfo<DecoderCase>& info) { return std::string(info.param.name); });

// The one 4-bit block of the corpus's jetpack VOC: its reference byte and
// code bytes, and the other program's decode of it.
struct Jetpack {
  uint8_t time_constant = 0;
  std::vector<uint8_t> data;       // reference byte, then the codes
  std::vector<uint8_t> reference;  // the other program's samples
};

std::vector<uint8_t> read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

Jetpack load_jetpack() {
  Jetpack j;
  const std::vector<uint8_t> voc = read_all(test_support::corpus_dir() / "voc/voctool_jetpack_adpcm4.voc");
  j.reference = read_all(test_support::corpus_dir() / "voc/ref/voctool_jetpack_adpcm4_decoded_u8.raw");
  EXPECT_GE(voc.size(), 32u);
  if (voc.size() < 32) return j;
  const size_t block = size_t(voc[20] | voc[21] << 8);
  EXPECT_EQ(voc[block], 1) << "a sound data block";
  const size_t length = size_t(voc[block + 1] | voc[block + 2] << 8 | voc[block + 3] << 16);
  j.time_constant = voc[block + 4];
  EXPECT_EQ(voc[block + 5], 1) << "packed as 4-bit ADPCM";
  j.data.assign(voc.begin() + long(block + 6), voc.begin() + long(block + 4 + length));
  return j;
}

TEST(AdpcmCorpus, TheFourBitDecoderMatchesAnotherProgramsDecodeWithTheSignsFlipped) {
  if (auto why = test_support::corpus_missing(); !why.empty()) GTEST_SKIP() << why;
  const Jetpack j = load_jetpack();
  ASSERT_EQ(j.reference.size(), 1 + 2 * (j.data.size() - 1));
  State s = pc::adpcm::from_reference(j.data[0]);
  std::vector<uint8_t> decoded{j.data[0]};
  for (size_t i = 1; i < j.data.size(); ++i)
    for (uint8_t code : {uint8_t(j.data[i] >> 4), uint8_t(j.data[i] & 15)})
      decoded.push_back(pc::adpcm::decode_4bit(s, uint8_t(code ^ 0x8)));
  size_t mismatches = 0;
  for (size_t i = 0; i < decoded.size(); ++i) mismatches += decoded[i] != j.reference[i];
  EXPECT_EQ(mismatches, 0u);
  EXPECT_EQ(decoded, j.reference);
}

// What the DSP puts on the DAC at each tick of a transfer, and how many
// interrupts it has raised by then: ticks 0 (the command) to `ticks`.
struct Played {
  std::vector<uint8_t> samples;
  std::vector<uint64_t> interrupts;
};

Played play(sb_test::Card& card, const std::vector<uint8_t>& memory, const std::vector<uint8_t>& command,
            uint8_t tc, size_t ticks) {
  constexpr uint32_t kAt = 0x30000;
  for (size_t i = 0; i < memory.size(); ++i) card.pc.memory().write8(uint32_t(kAt + i), memory[i]);
  sb_test::program_dma(card.pc, 0x48, kAt, uint16_t(memory.size()));
  card.send({0x40, tc});
  Ticks start = 0;
  for (uint8_t b : command) start = card.write(b);
  Played p;
  for (size_t k = 0; k <= ticks; ++k) {
    card.pc.run_until(sb_test::tick_at(start, tc, k));
    card.pc.dsp().catch_up();
    p.samples.push_back(card.pc.dsp().dac_sample());
    p.interrupts.push_back(card.pc.dsp().interrupts());
  }
  return p;
}

TEST(AdpcmCorpus, TheDspPlaysTheBlockAsTheDecodeTickByTick) {
  if (auto why = test_support::corpus_missing(); !why.empty()) GTEST_SKIP() << why;
  Jetpack j = load_jetpack();
  ASSERT_EQ(j.reference.size(), 1 + 2 * (j.data.size() - 1));
  for (size_t i = 1; i < j.data.size(); ++i) j.data[i] ^= 0x88;  // the other program's signs
  sb_test::Card card;
  card.reset();
  const uint16_t length = uint16_t(j.data.size() - 1);
  const Played p = play(card, j.data, {0x75, uint8_t(length), uint8_t(length >> 8)}, j.time_constant,
                        j.reference.size());
  // The reference at the command, a code a tick, the interrupt on the tick
  // after the last one.
  ASSERT_EQ(p.samples.size(), j.reference.size() + 1);
  EXPECT_EQ(std::vector<uint8_t>(p.samples.begin(), p.samples.end() - 1), j.reference);
  EXPECT_EQ(p.interrupts[j.reference.size() - 1], 0u);
  EXPECT_EQ(p.interrupts[j.reference.size()], 1u);
  EXPECT_EQ(card.pc.dsp().job(), pc::Dsp::Job::idle);
}

// Which codes of each byte the DSP plays, tick by tick. The command's own
// byte: the reference (played at once), or without one the first code
// byte, of which the 4-bit pack plays high, low, high and the others all
// but their last code; the byte fetched at the end of a block of an
// auto-init transfer plays one code fewer.
struct PackCase {
  const char* name;
  uint8_t (*decode)(State&, uint8_t);
  std::vector<uint8_t> before;   // commands first (48h)
  std::vector<uint8_t> command;
  std::vector<uint8_t> memory;   // with the reference first, if the command takes one
  bool reference;
  std::vector<int> codes;        // ticks 1...: the code played, or -1 for none
  std::vector<int> interrupt_ticks;
};
void PrintTo(const PackCase& c, std::ostream* os) { *os << c.name; }

class DspAdpcm : public testing::TestWithParam<PackCase> {};

TEST_P(DspAdpcm, TheDspPlaysEachBytesCodesOnItsTicks) {
  const PackCase& c = GetParam();
  sb_test::Card card;
  card.reset();
  card.send({0xD1});
  for (uint8_t b : c.before) card.write(b);
  const Played p = play(card, c.memory, c.command, 0xA5, c.codes.size());
  State s = c.reference ? pc::adpcm::from_reference(c.memory[0]) : State{};
  if (c.reference) EXPECT_EQ(p.samples[0], c.memory[0]) << "the reference at the command";
  size_t irq = 0;
  for (size_t k = 1; k <= c.codes.size(); ++k) {
    SCOPED_TRACE("tick " + std::to_string(k));
    if (c.codes[k - 1] >= 0) c.decode(s, uint8_t(c.codes[k - 1]));
    EXPECT_EQ(p.samples[k], s.sample);
    while (irq < c.interrupt_ticks.size() && size_t(c.interrupt_ticks[irq]) <= k) ++irq;
    EXPECT_EQ(p.interrupts[k], irq);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Packs, DspAdpcm,
    testing::Values(
        PackCase{"FourBitWithReference", pc::adpcm::decode_4bit, {}, {0x75, 2, 0}, {0x40, 0x3A, 0x9F}, true,
                 {0x3, 0xA, 0x9, 0xF, -1, -1}, {5}},
        PackCase{"FourBit", pc::adpcm::decode_4bit, {}, {0x74, 1, 0}, {0x3A, 0x9F}, false,
                 {0x3, 0xA, 0x3, 0x9, 0xF, -1, -1}, {6}},
        PackCase{"TwoPointSixBitWithReference", pc::adpcm::decode_26bit, {}, {0x77, 2, 0}, {0x40, 0xB5, 0x6C}, true,
                 {5, 5, 1, 3, 3, 0, -1}, {7}},
        PackCase{"TwoPointSixBit", pc::adpcm::decode_26bit, {}, {0x76, 1, 0}, {0xB5, 0x6C}, false,
                 {5, 4, 3, 3, 0, -1}, {6}},
        PackCase{"TwoBitWithReference", pc::adpcm::decode_2bit, {}, {0x17, 1, 0}, {0x40, 0xB4}, true,
                 {2, 3, 1, 0, -1}, {5}},
        PackCase{"TwoBit", pc::adpcm::decode_2bit, {}, {0x16, 1, 0}, {0xB4, 0x1E}, false, {2, 3, 1, 0, 1, 3, 2, -1},
                 {8}},
        PackCase{"FourBitAutoInit", pc::adpcm::decode_4bit, {0x48, 1, 0}, {0x7D}, {0x40, 0x3A, 0x9F, 0x12, 0x70, 0x5B},
                 true, {0x3, 0xA, -1, 0x9, 0x1, 0x2, -1, 0x7, 0x5, 0xB}, {3, 7}}),
    [](const testing::TestParamInfo<PackCase>& info) { return std::string(info.param.name); });

}  // namespace
