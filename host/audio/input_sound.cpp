#include "host/audio/input_sound.h"

#include <fcntl.h>
#include <sndfile.h>
#include <soxr.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "pc/pc.h"

namespace host {

namespace {

constexpr uint8_t kSilence = 0x80;
// Frames read from the file at once, and samples made by the resampler at once.
constexpr size_t kChunk = 4096;
static_assert(InputSound::kKeptSamples >= kChunk, "a chunk made must not push out a sample not yet taken");

// libsndfile's words as one line of korvun's: without its prefix for a
// system error and its full stop.
std::string tidy(std::string message) {
  static constexpr char kSystem[] = "System error : ";
  if (message.rfind(kSystem, 0) == 0) message.erase(0, sizeof kSystem - 1);
  while (!message.empty() && (message.back() == '.' || message.back() == '\n')) message.pop_back();
  if (!message.empty()) message[0] = char(std::tolower(static_cast<unsigned char>(message[0])));
  return message;
}

}  // namespace

// The sound file, open once for the whole run: every reader of it reads at
// its own offset through the one descriptor.
class InputSound::File {
 public:
  explicit File(int fd) : fd_(fd) {}
  ~File() { ::close(fd_); }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

namespace {

// The file from its first frame on, each frame mixed to mono (the mean of
// its channels), through libsndfile.
class MonoReader {
 public:
  explicit MonoReader(std::shared_ptr<const InputSound::File> file) : file_(std::move(file)) {
    SF_VIRTUAL_IO io{&length, &seek, &read_bytes, &write_bytes, &tell};
    sndfile_ = sf_open_virtual(&io, SFM_READ, &info_, this);
    if (sndfile_) frames_.resize(kChunk * size_t(std::max(info_.channels, 1)));
  }
  ~MonoReader() {
    if (sndfile_) sf_close(sndfile_);
  }
  MonoReader(const MonoReader&) = delete;
  MonoReader& operator=(const MonoReader&) = delete;

  bool ok() const { return sndfile_ != nullptr; }
  const SF_INFO& info() const { return info_; }

  // Up to kChunk frames as mono levels into `mono`; 0 at the end (or when
  // the file cannot be read further).
  size_t read(float* mono) {
    const sf_count_t got = sf_readf_float(sndfile_, frames_.data(), sf_count_t(kChunk));
    if (got <= 0) return 0;
    const size_t channels = size_t(info_.channels);
    for (size_t i = 0; i < size_t(got); ++i) {
      double sum = 0;
      for (size_t c = 0; c < channels; ++c) sum += frames_[i * channels + c];
      mono[i] = float(sum / double(channels));
    }
    return size_t(got);
  }

 private:
  static MonoReader& of(void* self) { return *static_cast<MonoReader*>(self); }
  static sf_count_t length(void* self) {
    struct stat st;
    return ::fstat(of(self).file_->fd(), &st) == 0 ? sf_count_t(st.st_size) : -1;
  }
  static sf_count_t seek(sf_count_t offset, int whence, void* self) {
    MonoReader& r = of(self);
    const sf_count_t base = whence == SEEK_CUR ? r.at_ : whence == SEEK_END ? length(self) : 0;
    if (base < 0 || base + offset < 0) return -1;
    return r.at_ = base + offset;
  }
  static sf_count_t read_bytes(void* to, sf_count_t count, void* self) {
    MonoReader& r = of(self);
    sf_count_t done = 0;
    while (done < count) {
      const ssize_t n = ::pread(r.file_->fd(), static_cast<char*>(to) + done, size_t(count - done), off_t(r.at_));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += n;
      r.at_ += n;
    }
    return done;
  }
  static sf_count_t write_bytes(const void*, sf_count_t, void*) { return 0; }
  static sf_count_t tell(void* self) { return of(self).at_; }

  std::shared_ptr<const InputSound::File> file_;
  sf_count_t at_ = 0;
  SF_INFO info_{};
  SNDFILE* sndfile_ = nullptr;
  std::vector<float> frames_;
};

}  // namespace

// The sound at one rate, made as far as it has been asked for. Its samples
// are those libsoxr's one-shot call makes of the whole mono sound with
// `count = round(frames * to / from)` samples of room: that call takes
// ceil(count * from / to) frames at the most (all of them only then is the
// resampler flushed at the end) and makes as many samples as it can from
// them up to `count`. Streaming, the frames go to the resampler a chunk at a
// time, the last few held back until the file's end shows how many it
// takes; at the rate of the file itself the levels are the samples.
class InputSound::Stream {
 public:
  Stream(std::shared_ptr<const File> file, double from, double to)
      : file_(std::move(file)), from_(from), to_(to), kept_(kKeptSamples) {
    // The frames ceil(count * from / to) may leave out at the end: count
    // rounded down by up to half a sample costs half a sample's worth of
    // frames, and one more for the ceiling.
    if (from_ != to_) held_back_ = size_t(std::ceil(0.5 * from_ / to_)) + 2;
    start();
  }
  ~Stream() { stop(); }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  double rate() const { return to_; }

  std::optional<uint8_t> at(uint64_t index) {
    if (index < made_ && index + kKeptSamples < made_) start();  // no longer kept: made again
    while (made_ <= index)
      if (!advance()) return std::nullopt;
    return kept_[index % kKeptSamples];
  }

 private:
  void start() {
    stop();
    reader_ = std::make_unique<MonoReader>(file_);
    if (from_ != to_) {
      const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
      const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
      const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);  // one thread: the same result on every run
      soxr_error_t error = nullptr;
      soxr_ = soxr_create(from_, to_, 1, &error, &io, &quality, &runtime);
      if (error) soxr_ = nullptr;
      out_.resize(kChunk);
    }
    ahead_.clear();
    ahead_.reserve(2 * kChunk + held_back_);
    read_ = fed_ = made_ = taken_ = 0;
    most_ = std::numeric_limits<uint64_t>::max();
    at_end_ = flush_ = false;
    finished_ = from_ != to_ && !soxr_;  // no resampler, no samples
  }

  void stop() {
    if (soxr_) soxr_delete(soxr_);
    soxr_ = nullptr;
    reader_.reset();
  }

  // Makes the next samples, kChunk at the most (so that none is lost before
  // it could be taken from those kept); false once the last has been made.
  bool advance() {
    if (finished_) return false;
    while (!at_end_ && ahead_.size() < kChunk + held_back_) {
      const size_t was = ahead_.size();
      ahead_.resize(was + kChunk);
      const size_t got = reader_->ok() ? reader_->read(ahead_.data() + was) : 0;
      ahead_.resize(was + got);
      read_ += got;
      if (got == 0) end();
    }
    const uint64_t frames = at_end_ ? (taken_ > fed_ ? taken_ - fed_ : 0) : ahead_.size() - held_back_;
    size_t taken = 0, made = 0;
    if (from_ == to_) {
      taken = made = size_t(std::min<uint64_t>(frames, kChunk));
      keep(ahead_.data(), made);
    } else if (soxr_ && frames > 0) {
      if (soxr_process(soxr_, ahead_.data(), size_t(frames), &taken, out_.data(), out_.size(), &made)) made = 0;
      keep(out_.data(), made);
    } else if (soxr_ && most_ > 0) {
      // What the resampler still holds: with its flush after the last
      // frame, or without when the one-shot call would not take them all.
      const float none = 0;
      if (soxr_process(soxr_, flush_ ? nullptr : &none, 0, nullptr, out_.data(), out_.size(), &made)) made = 0;
      keep(out_.data(), made);
    }
    ahead_.erase(ahead_.begin(), ahead_.begin() + long(taken));
    fed_ += taken;
    if (at_end_ && ((taken == 0 && made == 0) || made_ >= most_)) {
      finished_ = true;
      stop();
      ahead_ = {};
    }
    return true;
  }

  // The file has ended after `read_` frames: the one-shot call's room for
  // samples, the frames it takes and whether it flushes.
  void end() {
    at_end_ = true;
    taken_ = read_;
    if (from_ == to_) return;
    most_ = read_ ? uint64_t(std::llround(double(read_) * to_ / from_)) : 0;
    taken_ = most_ ? std::min<uint64_t>(uint64_t(std::ceil(double(most_) / (to_ / from_))), read_) : 0;
    flush_ = taken_ == read_;
  }

  void keep(const float* levels, size_t count) {
    for (size_t i = 0; i < count && made_ < most_; ++i, ++made_) kept_[made_ % kKeptSamples] = unsigned_sample(levels[i]);
  }

  std::shared_ptr<const File> file_;
  double from_, to_;
  size_t held_back_ = 0;
  std::unique_ptr<MonoReader> reader_;
  soxr_t soxr_ = nullptr;
  std::vector<float> ahead_;  // read, not yet given to the resampler
  std::vector<float> out_;    // the resampler's output, a chunk at a time
  std::vector<uint8_t> kept_; // the last samples made, sample i at i % kKeptSamples
  uint64_t read_ = 0, fed_ = 0, made_ = 0;
  // Once the file's end is known: the samples there are in all, the frames
  // the resampler takes, and whether it is flushed after them.
  uint64_t most_ = 0, taken_ = 0;
  bool at_end_ = false, finished_ = false, flush_ = false;
};

uint8_t unsigned_sample(float level) {
  const long s = std::lround(double(level) * 128.0) + 128;
  return uint8_t(std::clamp(s, 0l, 255l));
}

std::unique_ptr<InputSound> InputSound::open(const std::string& path, std::string& error) {
  // Not held up by a pipe without a writer: it is refused below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {  // libsndfile would not say why
    error = std::strerror(errno);
    return nullptr;
  }
  auto file = std::make_shared<const File>(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  if (S_ISDIR(st.st_mode)) {
    error = "it is a folder";
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    error = "it is not a regular file; the card's input is read from its file as the card records";
    return nullptr;
  }
  const MonoReader header(file);
  if (!header.ok()) {
    error = tidy(sf_strerror(nullptr));
    return nullptr;
  }
  if (header.info().samplerate <= 0 || header.info().channels <= 0) {
    error = "the file gives no sample rate";
    return nullptr;
  }
  return std::unique_ptr<InputSound>(new InputSound(file, double(header.info().samplerate), header.info().frames));
}

InputSound::InputSound(std::shared_ptr<const File> file, double rate, int64_t frames)
    : file_(std::move(file)), rate_(rate), frames_(frames) {}

InputSound::~InputSound() = default;

double InputSound::seconds() const { return double(frames_) / rate_; }

std::optional<uint8_t> InputSound::sample_within(uint64_t index, double rate) {
  if (streams_.empty() || streams_.back()->rate() != rate) {
    auto same = std::find_if(streams_.begin(), streams_.end(), [&](const auto& s) { return s->rate() == rate; });
    std::unique_ptr<Stream> stream;
    if (same != streams_.end()) {
      stream = std::move(*same);
      streams_.erase(same);
    } else {
      if (streams_.size() == kRatesMost) streams_.erase(streams_.begin());
      stream = std::make_unique<Stream>(file_, rate_, rate);
    }
    streams_.push_back(std::move(stream));
  }
  return streams_.back()->at(index);
}

uint8_t InputSound::sample(uint64_t index, double rate) { return sample_within(index, rate).value_or(kSilence); }

pc::Dsp::Input InputSound::dsp_input(const pc::Dsp& dsp) {
  return [this, &dsp](pc::Ticks when) {
    if (!origin_) origin_ = when;
    const double rate = dsp_sample_rate(dsp.time_constant());
    const double elapsed = pc::seconds_from_ticks(when > *origin_ ? when - *origin_ : 0);
    return sample(uint64_t(std::llround(elapsed * rate)), rate);
  };
}

std::unique_ptr<InputSound> connect_input_sound(pc::Pc& pc, const std::string& path, std::string& error) {
  error.clear();
  std::unique_ptr<InputSound> input = InputSound::open(path, error);
  if (!input) {
    if (error.empty()) error = "it cannot be read";
    return nullptr;
  }
  if (!pc.has_dsp()) return nullptr;
  pc.dsp().set_input(input->dsp_input(pc.dsp()));
  return input;
}

}  // namespace host
