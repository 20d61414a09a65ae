// Sound files as korvun writes them, into a store that keeps the first bytes
// and only counts the rest, so that a render can pass 4 GiB without a disk:
// the format each extension names, the header kept up to date while frames
// come in, RF64 for a render that may not fit a WAV and no WAV that wraps its
// sizes, and Ogg streams that are the same bytes on every run.
#include "host/audio/file_sink.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <thread>
#include <memory>
#include <vector>

namespace host {
namespace {

constexpr unsigned kRate = 48000;

// Keeps the bytes written below `keep`; every byte beyond reads as zero. A
// store with a `capacity` is a disk that holds that many bytes: a write past
// it writes what fits and fails with ENOSPC.
class SparseStore : public ByteStore {
 public:
  explicit SparseStore(size_t keep = 1 << 20, int64_t capacity = INT64_MAX) : kept_(keep, 0), capacity_(capacity) {}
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
    const int64_t fits = std::clamp<int64_t>(capacity_ - position_, 0, count);
    for (int64_t i = 0; i < fits && position_ + i < int64_t(kept_.size()); ++i)
      kept_[size_t(position_ + i)] = static_cast<const uint8_t*>(from)[i];
    position_ += fits;
    length_ = std::max(length_, position_);
    ++writes_;
    if (fits < count) {
      ++refused_;
      errno = ENOSPC;
    }
    return fits;
  }
  int64_t tell() override { return position_; }
  bool truncate(int64_t length) override {
    length_ = std::min(length_, length);
    for (int64_t i = length_; i < int64_t(kept_.size()); ++i) kept_[size_t(i)] = 0;
    return true;
  }
  // Writes asked for, and those that did not fit.
  int writes() const { return writes_; }
  int refused() const { return refused_; }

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
  int64_t capacity_;
  int64_t length_ = 0, position_ = 0;
  int writes_ = 0, refused_ = 0;
};

// A sink into a new store; the store stays readable for as long as the sink lives.
struct Opened {
  std::unique_ptr<AudioSink> sink;
  SparseStore* store = nullptr;
  std::string error;
};
Opened open(const std::string& name, uint64_t most_frames, size_t keep = 1 << 20, int64_t capacity = INT64_MAX) {
  Opened o;
  auto store = std::make_unique<SparseStore>(keep, capacity);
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

// What libsndfile reads from a store: the length its header gives, every
// frame it reads up to its end, and the error it met, if any. libogg's own
// reader checks every page's checksum and drops a page that fails it, so an
// Ogg stream read back whole proves its pages sound.
struct ReadBack {
  bool opened = false;
  sf_count_t length = 0;
  std::vector<int16_t> samples;
  int error = SF_ERR_NO_ERROR;
  std::map<int, std::string> strings;  // SF_STR_TITLE...: the tags
  sf_count_t frames() const { return sf_count_t(samples.size() / 2); }
};
ReadBack read_back(SparseStore& store) {
  store.seek(0, SEEK_SET);
  SF_VIRTUAL_IO io = {
      [](void* s) -> sf_count_t { return static_cast<SparseStore*>(s)->length(); },
      [](sf_count_t o, int w, void* s) -> sf_count_t { return static_cast<SparseStore*>(s)->seek(o, w); },
      [](void* p, sf_count_t n, void* s) -> sf_count_t { return static_cast<SparseStore*>(s)->read(p, n); },
      [](const void* p, sf_count_t n, void* s) -> sf_count_t { return static_cast<SparseStore*>(s)->write(p, n); },
      [](void* s) -> sf_count_t { return static_cast<SparseStore*>(s)->tell(); },
  };
  ReadBack r;
  SF_INFO info{};
  SNDFILE* f = sf_open_virtual(&io, SFM_READ, &info, &store);
  if (!f) return r;
  r.opened = true;
  r.length = info.frames;
  for (int kind : {SF_STR_TITLE, SF_STR_ARTIST, SF_STR_COMMENT, SF_STR_COPYRIGHT, SF_STR_SOFTWARE})
    if (const char* text = sf_get_string(f, kind)) r.strings[kind] = text;
  std::vector<int16_t> buf(4096 * 2);
  for (sf_count_t n; (n = sf_readf_short(f, buf.data(), 4096)) > 0;)
    r.samples.insert(r.samples.end(), buf.begin(), buf.begin() + n * 2);
  r.error = sf_error(f);
  sf_close(f);
  return r;
}
uint64_t frames_read_back(SparseStore& store) { return uint64_t(read_back(store).frames()); }

// Each format as a cut file of it reads: PCM and FLAC up to their last
// header update (FLAC's last whole frame before it, too), Ogg streams up to
// their last whole page, which holds a second of Opus (libsndfile's page
// latency) or about 4 KB of Vorbis (1.4 s of the test's tone).
struct FormatCase {
  const char* name;
  bool lossless;
  size_t lag;        // frames the file may count fewer than were written
  int64_t capacity;  // a disk that fills a second or two into the render
};
constexpr size_t kUpdateFrames = kRate * kHeaderUpdateMs / 1000 + kRate / 200;
constexpr size_t kFlacBlock = 4096;  // libsndfile's FLAC frames
const FormatCase kEveryFormat[] = {
    {"a.wav", true, kUpdateFrames, 200003},
    {"a.rf64", true, kUpdateFrames, 200003},
    {"a.aiff", true, kUpdateFrames, 200003},
    {"a.flac", true, kUpdateFrames + kFlacBlock, 40003},
    {"a.ogg", false, kRate * 3 / 2, 12003},
    {"a.opus", false, kRate * 11 / 10, 40003},  // a page and the encoder's delay
};

// A render cut short (the process killed, the power gone) leaves what was
// written so far: in every format libsndfile opens it, knows its length
// (never more than is there, at most an update and a frame less) and reads
// that many frames without an error, the same frames that were written.
TEST(FileSink, EveryFormatCutShortOpensAndReadsWhatItCounts) {
  const size_t turn = kRate / 200;
  for (const FormatCase& c : kEveryFormat) {
    SCOPED_TRACE(c.name);
    Opened o = open(c.name, uint64_t(kRate) * 60);
    ASSERT_TRUE(o.sink) << o.error;
    const std::vector<int16_t> sound = tone(3 * kRate);
    size_t written = 0;
    for (int cut = 3; cut <= 6; ++cut) {
      for (; written < size_t(cut) * kRate / 2; written += turn)
        ASSERT_TRUE(o.sink->write(sound.data() + 2 * written, turn)) << o.sink->error();
      SparseStore cut_short = *o.store;  // the bytes as a killed process leaves them
      const ReadBack r = read_back(cut_short);
      SCOPED_TRACE(std::to_string(written) + " frames written");
      ASSERT_TRUE(r.opened) << sf_strerror(nullptr);
      EXPECT_LE(r.length, sf_count_t(written));
      EXPECT_GE(r.length + sf_count_t(c.lag), sf_count_t(written));
      EXPECT_EQ(r.frames(), r.length);
      EXPECT_EQ(r.error, SF_ERR_NO_ERROR) << sf_error_number(r.error);
      EXPECT_TRUE(!c.lossless || std::equal(r.samples.begin(), r.samples.end(), sound.begin())) << "the frames written";
    }
    ASSERT_TRUE(o.sink->close()) << o.sink->error();
    const ReadBack r = read_back(*o.store);
    EXPECT_EQ(r.error, SF_ERR_NO_ERROR) << sf_error_number(r.error);
    if (c.lossless) {
      EXPECT_EQ(r.length, sf_count_t(written));
      EXPECT_TRUE(r.samples == std::vector<int16_t>(sound.begin(), sound.begin() + long(2 * written)));
    }
  }
}

// A full disk: the first write the store refuses ends the file. Nothing is
// written after it, and closing leaves a file that opens and reads to its
// last whole frame, its header counting just those; the error says why.
TEST(FileSink, AFullDiskEndsTheFileAtItsLastWholeFrame) {
  const size_t turn = kRate / 200 + 7;  // turns that do not fall on the store's blocks
  for (const FormatCase& c : kEveryFormat) {
    SCOPED_TRACE(c.name);
    Opened o = open(c.name, uint64_t(kRate) * 60, 1 << 20, c.capacity);
    ASSERT_TRUE(o.sink) << o.error;
    const std::vector<int16_t> sound = tone(4 * kRate);
    size_t accepted = 0;
    while (accepted + turn <= 4 * kRate && o.sink->write(sound.data() + 2 * accepted, turn)) accepted += turn;
    ASSERT_LT(accepted + turn, 4 * kRate) << "the disk never filled";
    EXPECT_EQ(o.sink->error(), "no space left on the device");
    const int writes = o.store->writes();
    EXPECT_FALSE(o.sink->write(sound.data(), turn));
    EXPECT_EQ(o.store->writes(), writes) << "nothing is written after the failure";
    EXPECT_FALSE(o.sink->close());
    EXPECT_EQ(o.sink->error(), "no space left on the device; the file holds the sound written until then");

    const ReadBack r = read_back(*o.store);
    ASSERT_TRUE(r.opened) << sf_strerror(nullptr);
    EXPECT_EQ(r.error, SF_ERR_NO_ERROR) << sf_error_number(r.error);
    EXPECT_EQ(r.frames(), r.length);
    EXPECT_LE(r.length, sf_count_t(accepted + turn));
    EXPECT_GE(r.length + sf_count_t(c.lag), sf_count_t(accepted));
    EXPECT_TRUE(!c.lossless || std::equal(r.samples.begin(), r.samples.end(), sound.begin())) << "the frames written";
    if (std::string(c.name) == "a.wav") {
      const Header h = header(*o.store);
      EXPECT_EQ(h.data_bytes, uint64_t(r.length) * 4);
      EXPECT_EQ(o.store->length(), h.data_at + int64_t(h.data_bytes)) << "no part of a frame after the last";
      EXPECT_GE(r.length, sf_count_t(accepted)) << "every frame that fitted";
    }
    EXPECT_TRUE(c.lossless || o.store->u32(14) == 1u) << "the Ogg serials settled";
  }
  // A disk too full for the header itself: no sink, and the reason.
  Opened none = open("a.wav", uint64_t(kRate) * 60, 1 << 20, 20);
  EXPECT_FALSE(none.sink);
  EXPECT_EQ(none.error, "no space left on the device");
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

// Writes `sound` in the host's 5 ms turns (Vorbis pages depend on them).
bool write_in_turns(AudioSink& sink, const std::vector<int16_t>& sound) {
  const size_t turn = kRate / 200, frames = sound.size() / 2;
  for (size_t at = 0; at < frames; at += turn)
    if (!sink.write(sound.data() + 2 * at, std::min(turn, frames - at))) return false;
  return true;
}

// What a stream gets: the bytes a sink writes into a pipe, which cannot be
// sought (a seek or a write out of order would fail), read as they come.
struct Piped {
  std::unique_ptr<AudioSink> sink;
  std::string error;
  SparseStore bytes;  // what came out of the pipe, to read back
};
Piped through_pipe(const std::string& type, const std::vector<int16_t>& sound, const SoundTags& tags = {}) {
  Piped p;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return p;
  std::thread reader([&p, in = ends[0]] {
    char buf[65536];
    for (ssize_t n; (n = ::read(in, buf, sizeof buf)) > 0;) p.bytes.write(buf, n);
    ::close(in);
  });
  SoundFileSpec file;
  file.name = "-";
  file.type = type;
  file.stream = true;
  file.tags = tags;
  p.sink = open_fd_sink(ends[1], file, kRate, UINT64_MAX, p.error);
  if (p.sink && !(write_in_turns(*p.sink, sound) && p.sink->close())) p.error = p.sink->error();
  reader.join();
  return p;
}

// Every format a stream can take, written in order: the same sound as a
// file of it holds; a WAV with the "unknown" sizes and nothing after its
// frames, rf64 as that same WAV; FLAC with no sample count; Ogg pages the
// same bytes as the file's. AIFF, which has no "unknown", is refused.
TEST(FileSink, AStreamIsWrittenInOrderAndHoldsWhatAFileHolds) {
  const std::vector<int16_t> sound = tone(kRate * 3 / 2);
  for (const char* type : {"wav", "rf64", "flac", "ogg", "opus"}) {
    SCOPED_TRACE(type);
    Piped p = through_pipe(type, sound);
    ASSERT_TRUE(p.sink && p.error.empty()) << p.error;
    Opened file = open(std::string("a.") + (std::string(type) == "rf64" ? "wav" : type), UINT64_MAX);
    ASSERT_TRUE(file.sink && write_in_turns(*file.sink, sound) && file.sink->close());
    const ReadBack streamed = read_back(p.bytes), filed = read_back(*file.store);
    ASSERT_TRUE(streamed.opened) << sf_strerror(nullptr);
    EXPECT_EQ(streamed.error, SF_ERR_NO_ERROR) << sf_error_number(streamed.error);
    const std::string t = type;
    if (t == "wav" || t == "rf64") {
      const Header h = header(p.bytes);
      EXPECT_EQ(h.form, "RIFF");
      EXPECT_EQ(p.bytes.u32(4), 0xFFFFFFFFu);
      EXPECT_EQ(h.data_bytes, 0xFFFFFFFFu);
      EXPECT_EQ(p.bytes.length(), h.data_at + int64_t(sound.size() * 2)) << "the frames, and nothing after";
      EXPECT_TRUE(streamed.samples == sound);
    } else if (t == "flac") {
      EXPECT_EQ(p.bytes.text(0, 4), "fLaC");
      EXPECT_EQ(p.bytes.at(21) & 0x0F, 0);
      EXPECT_EQ(p.bytes.u32(22), 0u) << "no sample count";
      EXPECT_TRUE(streamed.samples == sound);
    } else {
      EXPECT_TRUE(p.bytes.bytes() == file.store->bytes()) << "the same pages as the file";
    }
    EXPECT_TRUE(streamed.samples == filed.samples);
  }
  Piped aiff = through_pipe("aiff", sound);
  EXPECT_FALSE(aiff.sink);
  EXPECT_NE(aiff.error.find("stream"), std::string::npos) << aiff.error;
}

// The song's strings read back from each format, as a file and as a stream;
// a format is chosen by its type whatever the name says.
TEST(FileSink, TagsGoWhereEachFormatKeepsThem) {
  SoundTags tags;
  tags.title = "Sïde 1 – \"Intro\"";
  tags.artist = "A. Composer";
  tags.comment = "two\nlines";
  tags.copyright = "(C) 1992";
  tags.software = "korvun 9.9";
  const std::vector<int16_t> sound = tone(kRate / 2);
  for (const char* type : {"wav", "rf64", "flac", "ogg", "opus", "aiff"}) {
    for (const bool stream : {false, true}) {
      SCOPED_TRACE(std::string(type) + (stream ? " stream" : " file"));
      ReadBack r;
      if (stream) {
        if (std::string(type) == "aiff") continue;
        Piped p = through_pipe(type, sound, tags);
        ASSERT_TRUE(p.error.empty()) << p.error;
        r = read_back(p.bytes);
      } else {
        auto store = std::make_unique<SparseStore>();
        SparseStore& bytes = *store;
        SoundFileSpec file;
        file.name = "take.mp3";  // the type overrides the name
        file.type = type;
        file.tags = tags;
        std::string error;
        auto sink = open_store_sink(std::move(store), file, kRate, kRate, error);
        ASSERT_TRUE(sink) << error;
        ASSERT_TRUE(sink->write(sound.data(), sound.size() / 2) && sink->close());
        r = read_back(bytes);
      }
      EXPECT_EQ(r.strings[SF_STR_TITLE], tags.title);
      EXPECT_EQ(r.strings[SF_STR_ARTIST], tags.artist);
      EXPECT_EQ(r.strings[SF_STR_COMMENT], tags.comment);
      EXPECT_EQ(r.strings[SF_STR_COPYRIGHT], tags.copyright);
      EXPECT_EQ(r.strings[SF_STR_SOFTWARE].rfind("korvun 9.9", 0), 0u) << r.strings[SF_STR_SOFTWARE];
      EXPECT_EQ(r.frames(), sf_count_t(sound.size() / 2));
    }
  }
}

}  // namespace
}  // namespace host
