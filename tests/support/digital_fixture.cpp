#include "tests/support/digital_fixture.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <cmath>
#include <cstdio>

#include "driver/binding/driver_api.h"
#include "tests/support/corpus.h"
#include "tests/support/far_memory.h"

namespace test_support {

namespace {

constexpr uint16_t kBase = 0x220;
constexpr uint16_t kPoisonParagraphs = 256;

std::string le(uint32_t v, int bytes) {
  std::string s;
  for (int i = 0; i < bytes; ++i) s += char((v >> (8 * i)) & 0xFF);
  return s;
}

pc::PcConfig pro_card(bool sound, int irq) {
  pc::PcConfig c;
  c.sound_blaster = pc::SoundBlaster::pro;
  c.sb_port = kBase;
  c.sb_irq = irq;
  c.sound = sound;
  return c;
}

}  // namespace

std::string voc_header(uint16_t first_block) {
  std::string h = "Creative Voice File\x1a";
  return h + le(first_block, 2) + le(0x010A, 2) + le(uint16_t(~0x010A + 0x1234), 2);
}

std::string voc_block(uint8_t type, const std::string& body) {
  return std::string(1, char(type)) + le(uint32_t(body.size()), 3) + body;
}

std::string voc_sound(uint8_t tc, const std::string& data, uint8_t pack) {
  return voc_block(1, std::string{char(tc), char(pack)} + data);
}

std::string voc_silence(uint16_t periods, uint8_t tc) { return voc_block(3, le(periods, 2) + char(tc)); }

std::string voc_new_format(uint32_t rate, uint8_t bits, uint8_t channels, uint16_t codec, const std::string& data) {
  return voc_block(9, le(rate, 4) + char(bits) + char(channels) + le(codec, 2) + le(0, 4) + data);
}

std::string voc_terminator() { return std::string(1, '\0'); }

std::string riff_chunk(const char* name, const std::string& body) {
  std::string c = std::string(name, 4) + le(uint32_t(body.size()), 4) + body;
  if (body.size() & 1) c += '\0';
  return c;
}

std::string wav_file(const std::string& data, const WavSpec& spec) {
  const uint16_t align = uint16_t(spec.channels * ((spec.bits + 7) / 8));
  std::string fmt = le(spec.tag, 2) + le(spec.channels, 2) + le(spec.rate, 4) + le(spec.rate * align, 4) +
                    le(align, 2) + le(spec.bits, 2) + spec.format_extra;
  std::string body = "WAVE" + riff_chunk("fmt ", fmt);
  for (const std::string& c : spec.before) body += c;
  const uint32_t claimed = spec.data_length < 0 ? uint32_t(data.size()) : uint32_t(spec.data_length);
  body += "data" + le(claimed, 4) + data;
  if (!spec.after.empty() && (data.size() & 1)) body += '\0';
  for (const std::string& c : spec.after) body += c;
  return "RIFF" + le(uint32_t(body.size()), 4) + body;
}

std::string distinct_samples(size_t n, uint32_t seed) {
  std::string out;
  uint32_t x = seed * 2654435761u + 12345u;
  uint8_t last = 0x80;
  while (out.size() < n) {
    x = x * 1103515245u + 12345u;
    const uint8_t v = uint8_t(0x20 + (x >> 16) % 0xC0);
    if (v == last || v == 0x80 || v == kPoison) continue;
    out += char(v);
    last = v;
  }
  return out;
}

long find_run(const std::vector<uint8_t>& hay, const std::string& needle) {
  auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end(),
                        [](uint8_t a, char b) { return a == uint8_t(b); });
  return it == hay.end() ? -1 : long(it - hay.begin());
}

std::string differs(const std::string& got, const std::string& want) {
  const size_t n = std::min(got.size(), want.size());
  for (size_t i = 0; i < n; ++i) {
    if (got[i] != want[i]) {
      char s[96];
      std::snprintf(s, sizeof s, "byte %zu of %zu is %02X, not %02X", i, want.size(), uint8_t(got[i]), uint8_t(want[i]));
      return s;
    }
  }
  if (got.size() != want.size()) return std::to_string(got.size()) + " bytes, not " + std::to_string(want.size());
  return "";
}

std::string played_whole(const std::vector<uint8_t>& got, const std::string& sound) {
  // The output shows a sample held twice as one.
  std::string want;
  for (char c : sound)
    if (want.empty() || want.back() != c) want += c;
  const long at = find_run(got, want.substr(0, 16));
  if (at < 0) return "the sound's first 16 samples were never played";
  for (size_t i = 0; i < want.size(); ++i) {
    const size_t k = size_t(at) + i;
    if (k >= got.size()) return "played " + std::to_string(i) + " of " + std::to_string(want.size()) + " samples";
    if (got[k] != uint8_t(want[i])) {
      char s[160];
      std::snprintf(s, sizeof s, "sample %zu of %zu is %02X, not %02X (the one before: %02X)", i, want.size(), got[k],
                    uint8_t(want[i]), i ? uint8_t(want[i - 1]) : 0);
      return s;
    }
  }
  return "";
}

namespace {

uint32_t get(const std::string& f, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes && at + size_t(i) < f.size(); ++i) v |= uint32_t(uint8_t(f[at + size_t(i)])) << (8 * i);
  return v;
}

uint8_t rate_tc(uint32_t rate) { return uint8_t(256 - 1000000 / rate); }

// PCM of `bits` and `channels` as the driver plays it, appended to `e`: 8-bit
// mono as it is; anything else each frame's channels averaged at 16 bits
// (8-bit samples unsigned, wider ones signed, their top two bytes) and
// rounded to 8 bits with dither, which leaves whole steps as they are; above
// 23000 Hz every second frame of the levels low-passed to half the rate (a
// windowed sinc here, near enough the driver's), at the time constant
// nearest half the rate.
void add_pcm(ExpectedSound& e, const std::string& data, int bits, int channels, uint32_t rate) {
  const int bytes = (bits + 7) / 8;
  const size_t frame = size_t(bytes * channels);
  std::vector<long> levels;
  for (size_t i = 0; i + frame <= data.size(); i += frame) {
    long sum = 0;
    for (size_t k = 0; k < size_t(channels); ++k) {
      const size_t at = i + k * size_t(bytes);
      sum += bytes == 1 ? (uint8_t(data[at]) - 0x80) * 256
                        : int16_t(uint8_t(data[at + size_t(bytes) - 1]) << 8 | uint8_t(data[at + size_t(bytes) - 2]));
    }
    levels.push_back(sum / channels);
    if (levels.back() % 256 != 0) e.exact = false, e.approximate = true;
  }
  const bool halved = rate > 23000;
  if (!halved) {
    for (long level : levels) {
      e.samples += char((level + 0x8000) >> 8);
      e.levels.push_back(double(level) / 256);
    }
    e.seconds += double(levels.size()) / dsp_rate(rate_tc(rate));
    return;
  }
  e.exact = false, e.approximate = true;
  constexpr int kReach = 15;
  for (size_t n = 1; n < levels.size(); n += 2) {
    double sum = 0, weights = 0;
    for (int k = -kReach; k <= kReach; ++k) {
      const double w = (k == 0 ? 0.5 : std::sin(M_PI * k / 2) / (M_PI * k)) * (0.5 + 0.5 * std::cos(M_PI * k / (kReach + 1)));
      weights += w;
      const long at = long(n) + k;
      if (at >= 0 && size_t(at) < levels.size()) sum += w * double(levels[size_t(at)]);
    }
    e.levels.push_back(sum / weights / 256);
    e.samples += char(std::clamp(std::lround(e.levels.back()) + 0x80, 0L, 255L));
  }
  e.seconds += double(levels.size() / 2) / dsp_rate(uint8_t(256 - (2000000 + rate / 2) / rate));
}
}  // namespace

std::string decode_adpcm4(const std::string& data, bool mirrored) {
  std::string out;
  if (data.empty()) return out;
  int sample = uint8_t(data[0]), step = 1;
  out += char(sample);
  for (size_t i = 1; i < data.size(); ++i) {
    for (int code : {uint8_t(data[i]) >> 4, data[i] & 0x0F}) {
      const int m = code & 7, delta = m * step + step / 2;
      const bool down = ((code & 8) != 0) != mirrored;
      sample = std::clamp(down ? sample - delta : sample + delta, 0, 255);
      if (m == 0) step = std::max(1, step / 2);
      if (m >= 5) step = std::min(8, step * 2);
      out += char(sample);
    }
  }
  return out;
}

ExpectedSound expected_sound(const std::string& f, bool wav) {
  ExpectedSound e;
  if (wav) {
    e.refused = true;
    bool format = false;
    uint32_t rate = 0, bits = 0, channels = 0, tag = 0;
    for (size_t at = 12; at + 8 <= f.size();) {
      const uint32_t length = get(f, at + 4, 4);
      if (f.compare(at, 4, "fmt ") == 0) {
        tag = get(f, at + 8, 2), channels = get(f, at + 10, 2), rate = get(f, at + 12, 4), bits = get(f, at + 22, 2);
        format = true;
      } else if (f.compare(at, 4, "data") == 0) {
        if (!format || tag != 1) return e;
        e.refused = false;
        add_pcm(e, f.substr(at + 8, std::min<size_t>(length, f.size() - at - 8)), int(bits), int(channels), rate);
        return e;
      }
      at += 8 + size_t(length) + (length & 1);
    }
    return e;
  }
  uint8_t tc = 0, pack = 0;
  std::string adpcm;  // the 4-bit ADPCM data of the sound block being read
  auto flush = [&] {
    if (adpcm.empty()) return;
    e.samples += decode_adpcm4(adpcm);
    e.seconds += double(2 * adpcm.size() - 1) / dsp_rate(tc);
    adpcm.clear();
  };
  for (size_t at = 26; at < f.size();) {
    const uint8_t type = uint8_t(f[at]);
    if (type == 0 || at + 4 > f.size()) break;
    const size_t length = std::min<size_t>(get(f, at + 1, 3), f.size() - at - 4);
    const std::string body = f.substr(at + 4, length);
    at += 4 + length;
    if (type == 1 || type == 2) {
      if (type == 1) flush(), tc = uint8_t(body[0]), pack = uint8_t(body[1]);
      const std::string data = type == 1 ? body.substr(2) : body;
      if (pack == 0) {
        e.samples += data;
        e.seconds += double(data.size()) / dsp_rate(tc);
      } else if (pack == 1) {
        adpcm += data;
      } else {
        e.exact = false;
      }
    } else if (type == 3) {
      flush();
      e.seconds += get(body, 0, 2) / dsp_rate(uint8_t(body[2]));
    } else if (type == 9) {
      flush();
      const uint32_t codec = get(body, 6, 2);
      if (codec == 0 || codec == 4) add_pcm(e, body.substr(12), uint8_t(body[4]), uint8_t(body[5]), get(body, 0, 4));
      else e.exact = false;
    }
  }
  flush();
  return e;
}

std::vector<std::string> corpus_sound_files() {
  std::vector<std::string> files;
  std::error_code ec;
  for (const char* folder : {"voc", "wav"})
    for (const auto& e : std::filesystem::directory_iterator(corpus_dir() / folder, ec))
      if (e.is_regular_file()) files.push_back(std::string(folder) + "/" + e.path().filename().string());
  std::sort(files.begin(), files.end());
  return files;
}

std::string host_file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string test_name_of(const std::string& path) {
  std::string name = path;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

DigitalTest::DigitalTest(bool tick_polls, bool sound, int irq)
    : h(pro_card(sound, irq)), tick_polls_(tick_polls), irq_(irq) {}

void DigitalTest::SetUp() {
  uint16_t irq = 0;
  const bool polls = tick_polls_;
  h.run([&] {
    drv_install();
    irq = uint16_t(sb_detect());
    digi_set_hook(polls ? 1 : 0);
    name_ = h.dos_block(4);
  });
  ASSERT_EQ(irq, irq_) << "the driver finds the card";
  h.pc().io().watch([this](const pc::PortAccess& a) {
    if (a.write) writes_.push_back(a);
  });
}

void DigitalTest::TearDown() {
  h.pc().io().watch(nullptr);
  h.run([] {
    digi_stop();
    sb_shutdown();
    drv_remove();
  });
}

Regs DigitalTest::request(uint8_t fn, uint8_t al, uint16_t bx, FarAddr address) {
  Regs out{};
  h.run([&] { out = DriverHarness::request(fn, al, bx, address.seg, address.off); });
  return out;
}

FarAddr DigitalTest::place(const std::string& image, uint8_t fill) {
  FarAddr where{0, 0};
  h.run([&] {
    for (uint16_t segment : placed_) dos_free(segment);
    placed_.clear();
    const uint16_t paragraphs = uint16_t((image.size() + 15) / 16);
    where = h.dos_block(paragraphs);
    const FarAddr poison = h.dos_block(kPoisonParagraphs);
    placed_ = {where.seg, poison.seg};
    ASSERT_EQ(poison.seg, where.seg + paragraphs + 1) << "the blocks are not adjacent";
    std::string padded(size_t(paragraphs) * 16, char(fill));
    padded.replace(0, image.size(), image);
    poke(where, padded);
    poke(poison, std::string(size_t(kPoisonParagraphs) * 16, char(kPoison)));
  });
  return where;
}

FarAddr DigitalTest::file(const std::string& name, const std::string& bytes) {
  h.dos().write_file(name, bytes);
  h.run([&] { DriverHarness::put_string(name_, name.c_str()); });
  return name_;
}

void DigitalTest::wait(double seconds) {
  h.run([&] { h.seconds(seconds); });
}

bool DigitalTest::wait_until(const std::function<bool()>& done, double seconds_most, double step_ms) {
  bool met = false;
  h.run([&] {
    const pc::Ticks end = h.pc().now() + pc::ticks_from_seconds(seconds_most);
    const pc::Ticks step = pc::ticks_from_seconds(step_ms * 1e-3);
    while (!(met = done()) && h.pc().now() < end) h.pc().advance(step);
  });
  return met;
}

DacStream DigitalTest::capture_levels(double seconds_most, double step_ms) {
  DacStream out;
  h.run([&] {
    pc::Pc& pc = h.pc();
    pc::Dac& dac = pc.dsp().dac();
    out.rate = dac.sample_rate();
    const pc::Ticks start = pc.now();
    const pc::Ticks end = start + pc::ticks_from_seconds(seconds_most);
    const pc::Ticks step = pc::ticks_from_seconds(step_ms * 1e-3);
    dac.take(start, out.levels);
    out.levels.clear();
    while (pc.now() < end) {
      pc.advance(step);
      dac.take(pc.now(), out.levels);
      if (h.data().digital.play.playing == 0) {
        out.ended = true;
        break;
      }
    }
    out.seconds = double(pc.now() - start) / double(pc::ticks_from_seconds(1.0));
  });
  return out;
}

std::vector<HeldSample> held_samples(const DacStream& stream) {
  // The DAC holds each sample for its whole period: a level it shows for
  // two of its own samples in a row is a DSP sample; a lone one is the
  // blend of two across an edge.
  std::vector<HeldSample> out;
  int run_value = -1, last_pushed = -1;
  size_t run_start = 0;
  for (size_t i = 0; i < stream.levels.size(); ++i) {
    const double v = double(stream.levels[i]) * 128.0 + 128.0;
    const int s = int(std::lround(v));
    const bool exact = std::fabs(v - s) < 0.01 && s >= 0 && s <= 255;
    if (exact && s == run_value) {
      if (i == run_start + 1 && s != last_pushed) {
        out.push_back(HeldSample{uint8_t(s), double(run_start) / stream.rate});
        last_pushed = s;
      }
      continue;
    }
    run_value = exact ? s : -1;
    run_start = i;
  }
  return out;
}

DspOutput DigitalTest::capture(double seconds_most, double step_ms) {
  const DacStream stream = capture_levels(seconds_most, step_ms);
  DspOutput out;
  for (const HeldSample& s : held_samples(stream)) out.samples.push_back(s.value);
  out.seconds = stream.seconds;
  out.ended = stream.ended;
  return out;
}

std::vector<uint8_t> DigitalTest::take_dsp_writes() {
  std::vector<uint8_t> bytes = writes_to(kBase + 0xC);
  writes_.clear();
  return bytes;
}

std::vector<uint8_t> DigitalTest::writes_to(uint16_t port) const {
  std::vector<uint8_t> bytes;
  for (const pc::PortAccess& a : writes_)
    if (a.port == port) bytes.push_back(a.value);
  return bytes;
}

uint16_t DigitalTest::ring_position() {
  h.pc().dsp().catch_up();
  return uint16_t(h.pc().dma().current_address(1) - ring().dma_offset);
}

std::string DigitalTest::ring_bytes(uint16_t from, uint16_t count) {
  std::string out;
  h.run([&] { out = peek(far_advance(ring().ring, from), count); });
  return out;
}

}  // namespace test_support
