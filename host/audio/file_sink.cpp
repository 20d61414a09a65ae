// Sound into a file through libsndfile, byte-for-byte the same on every run.
#include "host/audio/file_sink.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "host/audio/system_reason.h"

namespace host {
namespace {

struct Format {
  const char* extension;
  int sf_format;
  bool sizes_in_header;  // the header counts the sound, and is kept up to date
  bool limited;          // 32-bit sizes: at most kWavMostDataBytes of sound
  bool ogg;
  bool streams;          // can be written to a stream
};

constexpr Format kFormats[] = {
    {"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, true, true, false, true},
    {"rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, true, false, false, true},
    {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, false, false, false, true},
    {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, false, false, true, true},
    {"oga", SF_FORMAT_OGG | SF_FORMAT_VORBIS, false, false, true, true},
    {"opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, false, false, true, true},
    {"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, true, true, false, false},
    {"aif", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, true, true, false, false},
};

// Formats libsndfile offers that korvun will not write, and why.
struct Refused {
  const char* extension;
  const char* reason;
};
constexpr Refused kRefused[] = {
    {"mp3",
     "korvun writes no MP3: the encoder behind libsndfile reads memory it never set, so the same sound "
     "would not give the same file twice"},
};

constexpr uint64_t kBytesPerFrame = 4;

std::string lowered(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

std::string extension_of(const std::string& path) {
  auto dot = path.find_last_of('.');
  auto slash = path.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return lowered(path.substr(dot + 1));
}

// The Ogg pages' checksum: CRC-32 with the polynomial 04C11DB7h, most
// significant bit first, no reflection, starting from 0.
uint32_t ogg_crc(const uint8_t* p, size_t n, uint32_t crc) {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t r = i << 24;
      for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
      t[i] = r;
    }
    return t;
  }();
  for (size_t i = 0; i < n; ++i) crc = (crc << 8) ^ table[((crc >> 24) ^ p[i]) & 0xFF];
  return crc;
}


// The length of the whole Ogg page at the start of the `count` bytes at `p`,
// or 0 if they hold none.
size_t ogg_page_size(const uint8_t* p, size_t count) {
  if (count < 27 || std::memcmp(p, "OggS", 4) != 0 || count < 27 + size_t(p[26])) return 0;
  size_t size = 27 + size_t(p[26]);
  for (size_t i = 0; i < p[26]; ++i) size += p[27 + i];
  return size <= count ? size : 0;
}

// An Ogg page given the serial number 1, and its checksum mended.
void settle_ogg_page(uint8_t* page, size_t size) {
  const uint8_t serial[4] = {1, 0, 0, 0};
  std::memcpy(page + 14, serial, 4);
  std::memset(page + 22, 0, 4);
  const uint32_t crc = ogg_crc(page, size, 0);
  for (int i = 0; i < 4; ++i) page[22 + i] = uint8_t(crc >> (8 * i));
}

// The store as libsndfile reaches it, watched: the first write that failed
// (its reason, and how far the bytes before it are whole) and, in a FLAC
// stream, the frames written whole. libFLAC hands each frame it encodes to
// its writer in one piece, and a frame (of a fixed-blocksize stream) begins
// with the sync code FFF8h, which no metadata block can begin with.
struct WatchedStore {
  explicit WatchedStore(std::unique_ptr<ByteStore> s) : store(std::move(s)) {}

  int64_t write(const void* from, int64_t count) {
    const int64_t at = store->tell(), end = store->length();
    // After a failure nothing more is appended: the bytes past `whole` are
    // not the stream's.
    if (failure && at + count > whole) return 0;
    errno = 0;
    const int64_t done = store->write(from, count);
    if (done == count) {
      const auto* b = static_cast<const uint8_t*>(from);
      const bool frame = count >= 2 && b[0] == 0xFF && b[1] == 0xF8;
      if (at == end && (frame || flac_frames == 0)) flac_end = at + count;
      if (at == end && frame) ++flac_frames;
      return done;
    }
    if (!failure) {
      failure = errno ? errno : EIO;
      // An append is whole up to where it stopped; an overwrite inside the
      // file leaves what follows it as it was.
      whole = at >= end ? at + std::max<int64_t>(done, 0) : end;
    }
    return done;
  }

  std::unique_ptr<ByteStore> store;
  int failure = 0;           // errno of the first write that failed; 0: none yet
  int64_t whole = 0;         // after a failure: the bytes before this are as written
  uint64_t flac_frames = 0;  // FLAC frames appended whole
  int64_t flac_end = 0;      // where the last of them ends (before the first: the metadata)
};

// libsndfile's virtual I/O onto a watched store.
ByteStore& store_of(void* w) { return *static_cast<WatchedStore*>(w)->store; }
sf_count_t store_length(void* w) { return store_of(w).length(); }
sf_count_t store_seek(sf_count_t offset, int whence, void* w) { return store_of(w).seek(offset, whence); }
sf_count_t store_read(void* to, sf_count_t n, void* w) { return store_of(w).read(to, n); }
sf_count_t store_write(const void* from, sf_count_t n, void* w) {
  return static_cast<WatchedStore*>(w)->write(from, n);
}
sf_count_t store_tell(void* w) { return store_of(w).tell(); }
SF_VIRTUAL_IO g_store_io = {store_length, store_seek, store_read, store_write, store_tell};

// A host file, created (or emptied) for writing.
class HostFile : public ByteStore {
 public:
  explicit HostFile(int fd) : fd_(fd) {}
  ~HostFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  int64_t length() override {
    struct stat st;
    return ::fstat(fd_, &st) == 0 ? int64_t(st.st_size) : -1;
  }
  int64_t seek(int64_t offset, int whence) override { return ::lseek(fd_, offset, whence); }
  int64_t read(void* to, int64_t count) override {
    int64_t done = 0;
    while (done < count) {
      const ssize_t n = ::read(fd_, static_cast<char*>(to) + done, size_t(count - done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += n;
    }
    return done;
  }
  int64_t write(const void* from, int64_t count) override {
    int64_t done = 0;
    while (done < count) {
      const ssize_t n = ::write(fd_, static_cast<const char*>(from) + done, size_t(count - done));
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) errno = ENOSPC;  // a file that takes nothing has no room
      if (n <= 0) break;
      done += n;
    }
    return done;
  }
  int64_t tell() override { return ::lseek(fd_, 0, SEEK_CUR); }
  bool truncate(int64_t length) override { return ::ftruncate(fd_, length) == 0; }
  bool finish() override {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// A stream (standard output, a pipe, a device): its descriptor is written
// in order and never sought. Until release() the bytes are held in memory,
// where a header can still be mended; after it, a write of bytes already
// sent (libsndfile rewriting a header, libFLAC its STREAMINFO, as a file is
// finished) is dropped, and the pages of an Ogg stream are sent whole, each
// with its serial settled, as they come.
class StreamStore : public ByteStore {
 public:
  StreamStore(int fd, bool ogg) : fd_(fd), ogg_(ogg) {}
  ~StreamStore() override {
    if (fd_ >= 0) ::close(fd_);
  }
  int64_t length() override { return sent_ + int64_t(held_.size()); }
  int64_t seek(int64_t offset, int whence) override {
    const int64_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? at_ + offset : length() + offset;
    if (to < 0) {
      errno = EINVAL;
      return -1;
    }
    return at_ = to;
  }
  int64_t read(void* to, int64_t count) override {
    // What is held can be read back; what is sent is gone.
    if (at_ < sent_) return 0;
    const int64_t n = std::clamp<int64_t>(length() - at_, 0, count);
    if (n > 0) std::memcpy(to, held_.data() + (at_ - sent_), size_t(n));
    at_ += n;
    return n;
  }
  int64_t write(const void* from, int64_t count) override {
    const auto* bytes = static_cast<const uint8_t*>(from);
    const int64_t dropped = std::clamp<int64_t>(sent_ - at_, 0, count);
    at_ += dropped;
    const int64_t rest = count - dropped;
    if (rest == 0) return count;
    if (holding_) {
      const size_t into = size_t(at_ - sent_);
      if (held_.size() < into + size_t(rest)) held_.resize(into + size_t(rest));
      std::memcpy(held_.data() + into, bytes + dropped, size_t(rest));
      at_ += rest;
      return count;
    }
    if (at_ != length()) {  // a stream has no gaps
      errno = ESPIPE;
      return dropped;
    }
    if (!send(bytes + dropped, size_t(rest))) return dropped;
    at_ += rest;
    return count;
  }
  int64_t tell() override { return at_; }
  bool truncate(int64_t length) override {
    if (length >= this->length()) return true;
    if (holding_ && length >= sent_) {
      held_.resize(size_t(length - sent_));
      return true;
    }
    errno = ESPIPE;
    return false;
  }
  bool release() override {
    holding_ = false;
    std::vector<uint8_t> held;
    held.swap(held_);
    return held.empty() || send(held.data(), held.size());
  }
  bool finish() override {
    bool sent = release();
    if (sent && !pending_.empty()) sent = write_all(pending_.data(), pending_.size());  // no whole page: as it is
    const int fd = fd_;
    fd_ = -1;
    const int err = errno;
    const bool closed = ::close(fd) == 0;
    if (!sent) errno = err;
    return sent && closed;
  }

 private:
  bool send(const uint8_t* bytes, size_t count) {
    sent_ += int64_t(count);
    if (!ogg_) return write_all(bytes, count);
    pending_.insert(pending_.end(), bytes, bytes + count);
    size_t whole = 0;
    while (const size_t size = ogg_page_size(pending_.data() + whole, pending_.size() - whole)) {
      settle_ogg_page(pending_.data() + whole, size);
      whole += size;
    }
    if (whole == 0 && pending_.size() >= 4 && std::memcmp(pending_.data(), "OggS", 4) != 0)
      whole = pending_.size();  // no Ogg page: passed on as it is
    const bool sent = write_all(pending_.data(), whole);
    pending_.erase(pending_.begin(), pending_.begin() + long(whole));
    return sent;
  }
  bool write_all(const uint8_t* bytes, size_t count) {
    while (count > 0) {
      const ssize_t n = ::write(fd_, bytes, count);
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) errno = ENOSPC;
      if (n <= 0) return false;
      bytes += n;
      count -= size_t(n);
    }
    return true;
  }

  int fd_;
  bool ogg_;
  bool holding_ = true;
  int64_t sent_ = 0, at_ = 0;
  std::vector<uint8_t> held_;     // from sent_ on, until release()
  std::vector<uint8_t> pending_;  // an Ogg stream's page not yet whole
};

// FLAC's STREAMINFO, the first metadata block, right after "fLaC" and the
// block's 4-byte header: its blocksizes at 8 and 10 (16 bits each), its
// 36-bit sample count in the low 4 bits at 21 and the 4 bytes after.
constexpr int64_t kFlacSamples = 21;

// The fixed blocksize of the FLAC stream in `store`, or 0 if it has none (or
// is no FLAC stream); the store's position is kept.
unsigned flac_blocksize(ByteStore& store) {
  const int64_t at = store.tell();
  uint8_t head[12];
  const bool read = store.seek(0, SEEK_SET) == 0 && store.read(head, 12) == 12;
  store.seek(at, SEEK_SET);
  if (!read || std::memcmp(head, "fLaC", 4) != 0 || (head[4] & 0x7F) != 0 || head[7] != 34) return 0;
  const unsigned least = unsigned(head[8]) << 8 | head[9], most = unsigned(head[10]) << 8 | head[11];
  return least == most ? least : 0;
}

// Sets STREAMINFO's sample count to `samples` through the watch (a failed
// write is its failure); the store's position is kept.
void set_flac_samples(WatchedStore& w, uint64_t samples) {
  ByteStore& store = *w.store;
  const int64_t at = store.tell();
  uint8_t count[5];
  if (store.seek(kFlacSamples, SEEK_SET) == kFlacSamples && store.read(count, 1) == 1) {
    count[0] = uint8_t((count[0] & 0xF0) | ((samples >> 32) & 0x0F));
    for (int i = 1; i < 5; ++i) count[i] = uint8_t(samples >> (8 * (4 - i)));
    if (store.seek(kFlacSamples, SEEK_SET) == kFlacSamples) w.write(count, 5);
  }
  store.seek(at, SEEK_SET);
}

// The length of the whole Ogg page at `at` that ends by `end`, its first
// 27 + 255 bytes read into `head`; 0 if there is none.
int64_t ogg_page_at(ByteStore& store, int64_t at, int64_t end, uint8_t* head) {
  if (at + 27 > end || store.seek(at, SEEK_SET) != at || store.read(head, 27) != 27 ||
      std::memcmp(head, "OggS", 4) != 0)
    return 0;
  const int64_t segments = head[26];
  if (store.read(head + 27, segments) != segments) return 0;
  int64_t size = 27 + segments;
  for (int64_t i = 0; i < segments; ++i) size += head[27 + i];
  return at + size <= end ? size : 0;
}

class FileSink : public AudioSink {
 public:
  FileSink(std::unique_ptr<WatchedStore> watched, SNDFILE* f, const Format& format, unsigned rate, bool stream)
      : watched_(std::move(watched)),
        file_(f),
        format_(format),
        stream_(stream),
        update_every_(std::max<uint64_t>(1, uint64_t(rate) * kHeaderUpdateMs / 1000)),
        data_start_(watched_->store->tell()) {}
  ~FileSink() override { close(); }

  bool write(const int16_t* samples, size_t frames) override {
    if (!file_ || !error_.empty()) return false;
    if (format_.limited && !stream_ && (frames_ + frames) * kBytesPerFrame > kWavMostDataBytes) {
      error_ = "the file is full: ." + std::string(format_.extension) + " holds at most 4 GiB of sound";
      return false;
    }
    const sf_count_t done = sf_writef_short(file_, samples, sf_count_t(frames));
    frames_ += uint64_t(std::max<sf_count_t>(done, 0));
    if (refused()) return false;
    if (done != sf_count_t(frames)) {
      error_ = "libsndfile took " + std::to_string(done) + " of " + std::to_string(frames) + " frames: " +
               sf_strerror(file_);
      return false;
    }
    if (!stream_ && frames_ - updated_ >= update_every_) {
      if (format_.sizes_in_header) sf_command(file_, SFC_UPDATE_HEADER_NOW, nullptr, 0);
      if (format_.sf_format == kFlacFormat) count_flac_samples();
      updated_ = frames_;
      if (refused()) return false;
    }
    return true;
  }

  bool close() override {
    if (!file_) return error_.empty();
    WatchedStore& w = *watched_;
    // libsndfile writes a PCM header from the file's length: the length
    // first, to whole frames.
    if (w.failure && format_.sizes_in_header && !stream_) {
      const int64_t frames = std::max<int64_t>(0, w.whole - data_start_) / int64_t(kBytesPerFrame);
      cut(data_start_ + frames * int64_t(kBytesPerFrame));
    }
    const int rc = sf_close(file_);
    file_ = nullptr;
    if (w.failure && stream_) {
      // What was sent is gone; the stream ends where it stopped.
      refused();
      w.store->finish();
      return false;
    }
    if (w.failure) {
      refused();
      if (format_.sf_format == kFlacFormat) {
        cut(w.flac_end);
        count_flac_samples();
      }
      if (format_.ogg) {
        uint8_t head[27 + 255];
        int64_t end = 0;
        while (const int64_t size = ogg_page_at(*w.store, end, w.whole, head)) end += size;
        cut(end);
        if (!settle_ogg_serials(*w.store)) unfinished("its Ogg pages cannot be read back");
      }
      const bool empty = w.store->length() == 0;
      if (!w.store->finish()) unfinished(system_reason(errno));
      if (!unfinished_) error_ += empty ? "; the file is left empty" : "; the file holds the sound written until then";
      return false;
    }
    if (rc != 0) {
      error_ = sf_error_number(rc);
      return false;
    }
    if (format_.ogg && !stream_ && !settle_ogg_serials(*w.store)) {
      error_ = "the Ogg stream libsndfile wrote cannot be read back";
      return false;
    }
    if (!w.store->finish()) {
      error_ = system_reason(errno);
      return false;
    }
    return error_.empty();
  }
  std::string error() const override { return error_; }
  int failure() const override { return watched_->failure; }

 private:
  static constexpr int kFlacFormat = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;

  // Whether the store has refused a write; the error says why.
  bool refused() {
    if (watched_->failure && error_.empty()) error_ = system_reason(watched_->failure);
    return watched_->failure != 0;
  }
  // The store cut back to `length` (when longer), nothing appended after.
  void cut(int64_t length) {
    WatchedStore& w = *watched_;
    w.whole = std::min(w.whole, length);
    if (w.store->length() > length && !w.store->truncate(length))
      unfinished("it cannot be cut back to its last whole frame: " + system_reason(errno));
  }
  void unfinished(const std::string& why) {
    if (!unfinished_) error_ += "; the file is not finished: " + why;
    unfinished_ = true;
  }
  // STREAMINFO counts the samples of the frames written whole.
  void count_flac_samples() {
    if (flac_blocksize_ == 0) flac_blocksize_ = flac_blocksize(*watched_->store);
    const uint64_t samples = watched_->flac_frames * flac_blocksize_;
    if (flac_blocksize_ == 0 || samples == flac_counted_ || samples >> 36) return;
    set_flac_samples(*watched_, samples);
    flac_counted_ = samples;
  }

  std::unique_ptr<WatchedStore> watched_;
  SNDFILE* file_;
  const Format& format_;
  bool stream_;  // written in order: no header kept up to date, nothing cut back
  uint64_t update_every_;
  int64_t data_start_;  // where a PCM file's frames begin: its header is written when it is opened
  uint64_t frames_ = 0;
  uint64_t updated_ = 0;
  unsigned flac_blocksize_ = 0;
  uint64_t flac_counted_ = 0;
  bool unfinished_ = false;
  std::string error_;
};

}  // namespace

std::string sound_file_extensions() {
  std::string list;
  for (const Format& f : kFormats) list += (list.empty() ? "." : ", .") + std::string(f.extension);
  return list;
}

bool settle_ogg_serials(ByteStore& store) {
  const int64_t end = store.length();
  int64_t at = 0;
  std::vector<uint8_t> page;
  uint8_t head[27 + 255];
  while (at < end) {
    const int64_t size = ogg_page_at(store, at, end, head);
    if (size == 0) return false;
    const size_t header = 27 + size_t(head[26]);
    page.resize(size_t(size));
    std::memcpy(page.data(), head, header);
    if (store.read(page.data() + header, size - int64_t(header)) != size - int64_t(header)) return false;
    settle_ogg_page(page.data(), page.size());
    if (store.seek(at, SEEK_SET) != at || store.write(page.data(), 27) != 27) return false;
    at += size;
  }
  return at == end;
}

namespace {

// The format for `file`, or nullptr with `error` set.
const Format* choose_format(const SoundFileSpec& file, uint64_t most_frames, std::string& error) {
  const bool typed = !file.type.empty();
  const std::string ext = typed ? lowered(file.type) : extension_of(file.name);
  for (const Refused& r : kRefused)
    if (ext == r.extension) {
      error = std::string(r.reason) + "; write one of " + sound_file_extensions();
      return nullptr;
    }
  const Format* format = nullptr;
  for (const Format& f : kFormats)
    if (ext == f.extension) format = &f;
  if (!format && file.stream && !typed) format = &kFormats[0];  // a device's name says nothing of a format
  if (!format) {
    error = typed ? "korvun writes no '" + file.type + "' files; the type is one of " + sound_file_types()
            : (ext.empty() ? std::string("the name has no extension") : "korvun does not write ." + ext + " files") +
                  "; the sound file's name must end in one of " + sound_file_extensions();
    return nullptr;
  }
  if (file.stream) {
    if (!format->streams) {
      error = "an ." + std::string(format->extension) + " file counts its frames in its header, which a stream "
              "cannot go back to; write wav or flac to a stream";
      return nullptr;
    }
    return format->sf_format == kFormats[1].sf_format ? &kFormats[0] : format;  // a stream's WAV holds any length
  }
  const bool may_pass_limit = most_frames > kWavMostDataBytes / kBytesPerFrame;
  if (format->limited && may_pass_limit) {
    if (format->sf_format != kFormats[0].sf_format) {
      error = "this render may pass the 4 GiB that an ." + ext + " file holds; give a shorter --duration, or "
              "write .wav (as RF64) or .flac";
      return nullptr;
    }
    format = &kFormats[1];  // RF64, back to WAV at the end if it fits
  }
  return format;
}

// A WAV stream's header says its length is not known: FFFFFFFFh as the RIFF
// size and the data size (the data chunk's header ends the held bytes).
bool mark_length_unknown(ByteStore& store) {
  const int64_t end = store.tell();
  uint8_t head[4], data[4];
  const uint8_t unknown[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  const bool marked = end >= 44 && store.seek(0, SEEK_SET) == 0 && store.read(head, 4) == 4 &&
                      std::memcmp(head, "RIFF", 4) == 0 && store.seek(end - 8, SEEK_SET) == end - 8 &&
                      store.read(data, 4) == 4 && std::memcmp(data, "data", 4) == 0 &&
                      store.write(unknown, 4) == 4 && store.seek(4, SEEK_SET) == 4 && store.write(unknown, 4) == 4;
  store.seek(end, SEEK_SET);
  return marked;
}

std::unique_ptr<AudioSink> open_sink(std::unique_ptr<ByteStore> store, const Format& format, bool downgrade,
                                     unsigned rate, const SoundFileSpec& file, std::string& error) {
  SF_INFO info{};
  info.samplerate = int(rate);
  info.channels = 2;
  info.format = format.sf_format;
  if (!sf_format_check(&info)) {
    error = "this build of libsndfile cannot write ." + std::string(format.extension) + " files at " +
            std::to_string(rate) + " Hz";
    return nullptr;
  }
  auto watched = std::make_unique<WatchedStore>(std::move(store));
  SNDFILE* f = sf_open_virtual(&g_store_io, SFM_WRITE, &info, watched.get());
  if (!f || watched->failure) {
    error = watched->failure ? system_reason(watched->failure) : sf_strerror(nullptr);
    if (f) sf_close(f);
    return nullptr;
  }
  if (downgrade) sf_command(f, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
  // The song's strings, and no date: the same sound gives the same bytes.
  const std::pair<int, const std::string*> strings[] = {
      {SF_STR_TITLE, &file.tags.title},         {SF_STR_ARTIST, &file.tags.artist},
      {SF_STR_COMMENT, &file.tags.comment},     {SF_STR_COPYRIGHT, &file.tags.copyright},
      {SF_STR_SOFTWARE, &file.tags.software},
  };
  for (const auto& [kind, text] : strings)
    if (!text->empty()) sf_set_string(f, kind, text->c_str());
  // A header that counts the sound is written again with its strings now,
  // so that the sound begins where it ends.
  if (format.sizes_in_header) sf_command(f, SFC_UPDATE_HEADER_NOW, nullptr, 0);
  ByteStore& bytes = *watched->store;
  if (file.stream && format.sizes_in_header && !mark_length_unknown(bytes)) {
    sf_close(f);
    error = "libsndfile wrote a WAV header korvun does not know";
    return nullptr;
  }
  if (!bytes.release() || watched->failure) {
    error = system_reason(watched->failure ? watched->failure : errno);
    sf_close(f);
    return nullptr;
  }
  return std::make_unique<FileSink>(std::move(watched), f, format, rate, file.stream);
}

// Whether a WAV render goes out as RF64 that turns back into a WAV at the end.
bool downgrades(const Format& format, const SoundFileSpec& file) {
  return &format == &kFormats[1] && (file.type.empty() ? extension_of(file.name) : lowered(file.type)) == "wav";
}

// Bytes in memory: where a sound file is tried before a host file is touched.
class MemoryStore : public ByteStore {
 public:
  int64_t length() override { return int64_t(bytes_.size()); }
  int64_t seek(int64_t offset, int whence) override {
    const int64_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? at_ + offset : length() + offset;
    return to < 0 ? -1 : (at_ = to);
  }
  int64_t read(void* to, int64_t count) override {
    const int64_t n = std::max<int64_t>(0, std::min(count, length() - at_));
    if (n > 0) std::memcpy(to, bytes_.data() + at_, size_t(n));
    at_ += n;
    return n;
  }
  int64_t write(const void* from, int64_t count) override {
    if (at_ + count > length()) bytes_.resize(size_t(at_ + count));
    std::memcpy(bytes_.data() + at_, from, size_t(count));
    at_ += count;
    return count;
  }
  int64_t tell() override { return at_; }
  bool truncate(int64_t length) override {
    bytes_.resize(size_t(std::max<int64_t>(0, length)));
    return true;
  }

 private:
  std::vector<char> bytes_;
  int64_t at_ = 0;
};

}  // namespace

std::unique_ptr<AudioSink> open_store_sink(std::unique_ptr<ByteStore> store, const SoundFileSpec& file, unsigned rate,
                                           uint64_t most_frames, std::string& error) {
  const Format* format = choose_format(file, most_frames, error);
  if (!format) return nullptr;
  return open_sink(std::move(store), *format, downgrades(*format, file), rate, file, error);
}

SoundFileSpec sound_file_at(const std::string& path) {
  SoundFileSpec file;
  file.name = path;
  struct stat st;
  file.stream = ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
  return file;
}

bool is_sound_file_type(const std::string& type) {
  return std::any_of(std::begin(kFormats), std::end(kFormats),
                     [&](const Format& f) { return lowered(type) == f.extension; });
}

std::string sound_file_types() { return "wav, rf64, flac, ogg, opus, aiff"; }

bool check_sound_file(const SoundFileSpec& file, unsigned rate, uint64_t most_frames, std::string& error) {
  const Format* format = choose_format(file, most_frames, error);
  if (!format) return false;
  // libsndfile's writer is made once on bytes in memory, so that what it
  // refuses only when it starts (a rate the format cannot carry) is refused
  // before the file is touched.
  return open_sink(std::make_unique<MemoryStore>(), *format, downgrades(*format, file), rate, file, error) != nullptr;
}

bool check_sound_file(const std::string& path, unsigned rate, uint64_t most_frames, std::string& error) {
  return check_sound_file(sound_file_at(path), rate, most_frames, error);
}

std::unique_ptr<AudioSink> open_fd_sink(int fd, const SoundFileSpec& file, unsigned rate, uint64_t most_frames,
                                        std::string& error) {
  const Format* format = choose_format(file, most_frames, error);
  if (!format) {
    ::close(fd);
    return nullptr;
  }
  std::unique_ptr<ByteStore> store;
  if (file.stream)
    store = std::make_unique<StreamStore>(fd, format->ogg);
  else
    store = std::make_unique<HostFile>(fd);
  return open_sink(std::move(store), *format, downgrades(*format, file), rate, file, error);
}

std::unique_ptr<AudioSink> open_file_sink(const std::string& path, unsigned rate, uint64_t most_frames,
                                          std::string& error) {
  const SoundFileSpec file = sound_file_at(path);
  if (!check_sound_file(file, rate, most_frames, error)) return nullptr;
  const int flags = file.stream ? O_WRONLY : O_RDWR | O_CREAT | O_TRUNC;
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) {
    error = system_reason(errno);
    return nullptr;
  }
  return open_fd_sink(fd, file, rate, most_frames, error);
}

}  // namespace host
