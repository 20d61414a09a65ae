// Sound files as korvun writes them, into a store that keeps the first bytes
// and only counts the rest, so that a render can pass 4 GiB without a disk:
// the format each extension names, the header kept up to date while frames
// come in, RF64 for a render that may not fit a WAV and no WAV that wraps its
// sizes, and Ogg streams that are the same bytes on every run.
#include "host/audio/file_sink.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace host {
namespace {

constexpr unsigned kRate = 48000;

// Keeps the bytes written below `keep`; every byte beyond reads as zero.
class SparseStore : public ByteStore {
 public:
  explicit SparseStore(size_t keep = 1 << 20) : kept_(keep, 0) {}
  int64_t length() override { return length_; }
  int64_t seek(int64_t offset, int whence) override {
    const int64_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? position_ + offset : length_ + offset;
    if (to < 0) return -1;
    return position_ = to;
  }
  int64_t read(void* to, int64_t count) override {
    const int64_t n = std::max<int64_t>(0, std::min(count, length_ - position_));
    for (int64_t i = 0; i < n; ++i) static_cast<uint8_t*>(to)[i] = at(position_ + i);
    position_ += n;
    return n;
  }
  int64_t write(const void* from, int64_t count) override {
    for (int64_t i = 0; i < count && position_ + i < int64_t(kept_.size()); ++i)
      kept_[size_t(position_ + i)] = static_cast<const uint8_t*>(from)[i];
    position_ += count;
    length_ = std::max(length_, position_);
    return count;
  }
  int64_t tell() override { return position_; }

  uint8_t at(int64_t i) const { return i < int64_t(kept_.size()) ? kept_[size_t(i)] : 0; }
  uint32_t u32(int64_t i) const { return at(i) | at(i + 1) << 8 | at(i + 2) << 16 | uint32_t(at(i + 3)) << 24; }
  uint64_t u64(int64_t i) const { return u32(i) | uint64_t(u32(i + 4)) << 32; }
  std::string text(int64_t i, size_t n) const {
    std::string s;
    for (size_t k = 0; k < n; ++k) s += char(at(i + int64_t(k)));
    return s;
  }
  std::vector<uint8_t> bytes() const {
    return std::vector<uint8_t>(kept_.begin(), kept_.begin() + std::min<int64_t>(length_, int64_t(kept_.size())));
  }

 private:
  std::vector<uint8_t> kept_;
  int64_t length_ = 0, position_ = 0;
};

// A sink into a new store; the store stays readable for as long as the sink lives.
struct Opened {
  std::unique_ptr<AudioSink> sink;
  SparseStore* store = nullptr;
  std::string error;
};
Opened open(const std::string& name, uint64_t most_frames, size_t keep = 1 << 20) {
  Opened o;
  auto store = std::make_unique<SparseStore>(keep);
  o.store = store.get();
  o.sink = open_store_sink(std::move(store), name, kRate, most_frames, o.error);
  if (!o.sink) o.store = nullptr;
  return o;
}

// What a RIFF or RF64 header says: the data chunk's size and where its
// bytes begin (the 64-bit sizes of ds64 for RF64).
struct Header {
  std::string form;
  uint64_t data_bytes = 0;
  int64_t data_at = -1;
};
Header header(const SparseStore& s) {
  Header h;
  h.form = s.text(0, 4);
  uint64_t ds64_data = 0;
  for (int64_t at = 12; at + 8 <= 4096;) {
    const std::string id = s.text(at, 4);
    const uint32_t size = s.u32(at + 4);
    if (id == "ds64") ds64_data = s.u64(at + 16);
    if (id == "data") {
      h.data_bytes = h.form == "RF64" && size == 0xFFFFFFFFu ? ds64_data : size;
      h.data_at = at + 8;
      return h;
    }
    at += 8 + int64_t(size) + (size & 1);
  }
  return h;
}

std::vector<int16_t> tone(size_t frames, size_t from = 0) {
  std::vector<int16_t> s(frames * 2);
  for (size_t i = 0; i < frames; ++i) s[2 * i] = s[2 * i + 1] = int16_t(8000 * std::sin(double(from + i) * 0.05));
  return s;
}

TEST(FileSink, AWavThatFitsIsPlainAndItsHeaderFollowsTheSound) {
  Opened o = open("render.wav", uint64_t(kRate) * 3600);
  ASSERT_TRUE(o.sink) << o.error;
  const size_t turn = kRate / 200;  // 5 ms, as the host sends it
  const size_t behind_most = size_t(kRate) * kHeaderUpdateMs / 1000 + turn;
  size_t written = 0;
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(o.sink->write(tone(turn, written).data(), turn));
    written += turn;
    const Header h = header(*o.store);
    ASSERT_EQ(h.form, "RIFF");
    // Never more than is there, never behind by more than the update interval.
    ASSERT_LE(h.data_bytes, written * 4);
    ASSERT_GE(h.data_bytes + behind_most * 4, written * 4) << "after " << written << " frames";
    if (h.data_bytes) ASSERT_EQ(o.store->u32(4), uint32_t(h.data_at - 8 + h.data_bytes));  // the RIFF size with it
  }
  ASSERT_TRUE(o.sink->close());
  const Header h = header(*o.store);
  EXPECT_EQ(h.data_bytes, written * 4);
  EXPECT_EQ(o.store->length(), h.data_at + int64_t(written * 4));
  EXPECT_EQ(o.store->text(20, 2), std::string("\x01\x00", 2)) << "plain PCM";
}

// The sizes of a long render: at 48 kHz a WAV's 32-bit sizes pass 4 GiB after
// 22,370 s, so a render bounded beyond that is RF64, whose ds64 chunk counts
// every byte; one that ends short of the limit is a WAV again.
TEST(FileSink, ARenderThatMayPassFourGibIsRf64AndCountsEveryByte) {
  const uint64_t bound = uint64_t(22370) * kRate + kRate;
  {
    Opened o = open("long.wav", bound);
    ASSERT_TRUE(o.sink) << o.error;
    const std::vector<int16_t> block(size_t(kRate) * 20 * 2, 0);  // 20 s of silence
    uint64_t written = 0;
    while (written * 4 <= (uint64_t(1) << 32) + uint64_t(kRate) * 4 * 20) {
      ASSERT_TRUE(o.sink->write(block.data(), block.size() / 2));
      written += block.size() / 2;
    }
    Header h = header(*o.store);
    EXPECT_EQ(h.form, "RF64");
    EXPECT_EQ(h.data_bytes, written * 4) << "the header follows the sound past 4 GiB";
    ASSERT_TRUE(o.sink->close());
    h = header(*o.store);
    EXPECT_EQ(h.form, "RF64");
    EXPECT_EQ(h.data_bytes, written * 4);
    EXPECT_EQ(o.store->length(), h.data_at + int64_t(written * 4));
    EXPECT_EQ(o.store->u64(20 + 8 + 8), written) << "ds64's sample count";
  }
  {
    Opened o = open("short.wav", bound);
    ASSERT_TRUE(o.sink) << o.error;
    ASSERT_TRUE(o.sink->write(tone(kRate).data(), kRate));
    ASSERT_TRUE(o.sink->close());
    const Header h = header(*o.store);
    EXPECT_EQ(h.form, "RIFF") << "what fits is a WAV";
    EXPECT_EQ(h.data_bytes, uint64_t(kRate) * 4);
  }
}

TEST(FileSink, AWavNeverWrapsItsSizes) {
  // A bound that says the render fits, and more sound than fits all the same.
  Opened o = open("full.wav", uint64_t(kRate) * 60);
  ASSERT_TRUE(o.sink) << o.error;
  const std::vector<int16_t> block(size_t(kRate) * 100 * 2, 0);
  uint64_t written = 0;
  bool refused = false;
  for (int i = 0; i < 300 && !refused; ++i) {
    if (o.sink->write(block.data(), block.size() / 2))
      written += block.size() / 2;
    else
      refused = true;
  }
  ASSERT_TRUE(refused);
  EXPECT_NE(o.sink->error().find("4 GiB"), std::string::npos) << o.sink->error();
  EXPECT_LE(written * 4, kWavMostDataBytes);
  o.sink->close();
  const Header h = header(*o.store);
  EXPECT_EQ(h.form, "RIFF");
  EXPECT_EQ(h.data_bytes, written * 4) << "the sizes count what is there";
}

TEST(FileSink, TheExtensionChoosesTheFormatOrTheNameIsRefused) {
  struct Case {
    const char* name;
    const char* magic;  // nullptr: refused
    const char* error_has;
  };
  const Case cases[] = {
      {"a.wav", "RIFF", nullptr},   {"A.WAV", "RIFF", nullptr},  {"a.rf64", "RF64", nullptr},
      {"a.flac", "fLaC", nullptr},  {"a.ogg", "OggS", nullptr},  {"a.oga", "OggS", nullptr},
      {"a.opus", "OggS", nullptr},  {"a.aiff", "FORM", nullptr}, {"dir.x/a.aif", "FORM", nullptr},
      {"a.mp3", nullptr, "MP3"},    {"a.xyz", nullptr, ".xyz"},  {"noextension", nullptr, "no extension"},
      {"dir.wav/a", nullptr, "no extension"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Opened o = open(c.name, uint64_t(kRate) * 10);
    if (!c.magic) {
      EXPECT_FALSE(o.sink);
      EXPECT_NE(o.error.find(c.error_has), std::string::npos) << o.error;
      EXPECT_NE(o.error.find(".wav, .rf64, .flac"), std::string::npos) << o.error;
      continue;
    }
    ASSERT_TRUE(o.sink) << o.error;
    ASSERT_TRUE(o.sink->write(tone(kRate / 10).data(), kRate / 10));
    ASSERT_TRUE(o.sink->close()) << o.sink->error();
    EXPECT_EQ(o.store->text(0, 4), c.magic);
  }
  // AIFF has a WAV's limit and no RF64 to turn to.
  Opened aiff = open("a.aiff", uint64_t(30000) * kRate);
  EXPECT_FALSE(aiff.sink);
  EXPECT_NE(aiff.error.find("4 GiB"), std::string::npos) << aiff.error;
}

// libogg's own reader checks every page's checksum and drops a page that
// fails it, so reading the stream back whole proves the mended pages sound.
uint64_t frames_read_back(SparseStore& store) {
  store.seek(0, SEEK_SET);
  SF_VIRTUAL_IO io = {
      [](void* s) -> sf_count_t { return static_cast<SparseStore*>(s)->length(); },
      [](sf_count_t o, int w, void* s) -> sf_count_t { return static_cast<SparseStore*>(s)->seek(o, w); },
      [](void* p, sf_count_t n, void* s) -> sf_count_t { return static_cast<SparseStore*>(s)->read(p, n); },
      [](const void* p, sf_count_t n, void* s) -> sf_count_t { return static_cast<SparseStore*>(s)->write(p, n); },
      [](void* s) -> sf_count_t { return static_cast<SparseStore*>(s)->tell(); },
  };
  SF_INFO info{};
  SNDFILE* f = sf_open_virtual(&io, SFM_READ, &info, &store);
  if (!f) return 0;
  std::vector<short> buf(4096 * 2);
  uint64_t frames = 0;
  for (sf_count_t n; (n = sf_readf_short(f, buf.data(), 4096)) > 0;) frames += uint64_t(n);
  sf_close(f);
  return frames;
}

TEST(FileSink, OggStreamsAreTheSameBytesOnEveryRun) {
  for (const char* name : {"a.ogg", "a.opus"}) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> first;
    for (int run = 0; run < 2; ++run) {
      Opened o = open(name, uint64_t(kRate) * 10);
      ASSERT_TRUE(o.sink) << o.error;
      for (size_t at = 0; at < kRate * 2; at += 4800) ASSERT_TRUE(o.sink->write(tone(4800, at).data(), 4800));
      ASSERT_TRUE(o.sink->close()) << o.sink->error();
      const std::vector<uint8_t> bytes = o.store->bytes();
      // Every page carries serial number 1.
      int pages = 0;
      for (size_t at = 0; at + 27 <= bytes.size(); ++pages) {
        ASSERT_EQ(std::memcmp(&bytes[at], "OggS", 4), 0) << "page " << pages;
        EXPECT_EQ(o.store->u32(int64_t(at) + 14), 1u) << "page " << pages;
        size_t body = 0;
        for (size_t i = 0; i < bytes[at + 26]; ++i) body += bytes[at + 27 + i];
        at += 27 + bytes[at + 26] + body;
      }
      EXPECT_GT(pages, 3);
      EXPECT_NEAR(double(frames_read_back(*o.store)), 2.0 * kRate, kRate / 10.0);
      if (run == 0)
        first = bytes;
      else
        EXPECT_TRUE(bytes == first) << "two runs differ";
    }
  }
  // A store that holds no Ogg stream is no stream to mend.
  SparseStore junk;
  junk.write("RIFF\0\0\0\0WAVEjunkjunkjunkjunkjunkjunk", 36);
  EXPECT_FALSE(settle_ogg_serials(junk));
}

}  // namespace
}  // namespace host
