/*
 * Gathers stereo float frames in memory, spills them to a nameless temporary file in blocks, and
 * afterwards reads them back from the start. The calls go open, then append as often as needed,
 * then replay, which first writes out what is still buffered. A failed write sets error_, which
 * makes later appends return false, while replay can still hand out the frames that reached the
 * file whole.
 */
#include "host/audio/held_render.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "host/audio/system_reason.h"

namespace host {
namespace {

constexpr size_t kBlockFrames = 8192;
constexpr uint64_t kFrameBytes = 2 * sizeof(float);

std::string temporary_folder() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

}  // namespace

HeldRender::~HeldRender() {
  if (fd_ >= 0) ::close(fd_);
}

bool HeldRender::open() {
  const std::string dir = temporary_folder();
  // O_EXCL beside O_TMPFILE keeps the file from being linked to a name later.
  fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // A file system without unnamed files: a named one, its name removed at once.
    std::string name = dir + "/korvun-norm-XXXXXX";
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ >= 0) ::unlink(name.c_str());
  }
  if (fd_ < 0) error_ = "cannot make a temporary file in " + dir + ": " + system_reason(errno);
  return fd_ >= 0;
}

bool HeldRender::append(const float* samples, size_t frames) {
  if (!error_.empty()) return false;
  buffer_.insert(buffer_.end(), samples, samples + 2 * frames);
  frames_ += frames;
  return buffer_.size() < 2 * kBlockFrames || flush();
}

bool HeldRender::flush() {
  const char* bytes = reinterpret_cast<const char*>(buffer_.data());
  size_t left = buffer_.size() * sizeof(float);
  buffer_.clear();
  while (left > 0) {
    const ssize_t n = ::write(fd_, bytes, left);
    if (n < 0 && errno == EINTR) continue;
    // The division drops a frame cut in the middle: 20 bytes written give 2 frames, the last 4
    // bytes ignored.
    if (n <= 0) {
      // The frames written whole are kept; the rest are lost.
      frames_ = written_ / kFrameBytes;
      error_ = "the temporary file of --norm in " + temporary_folder() + ": " + system_reason(n == 0 ? ENOSPC : errno);
      return false;
    }
    bytes += n;
    left -= size_t(n);
    written_ += uint64_t(n);
  }
  return true;
}

bool HeldRender::replay(const std::function<bool(float* samples, size_t frames)>& each) {
  if (error_.empty() && !buffer_.empty() && !flush()) return false;
  std::vector<float> block(2 * kBlockFrames);
  uint64_t left = frames_;
  for (off_t at = 0; left > 0;) {
    const size_t want = size_t(std::min<uint64_t>(left, kBlockFrames));
    char* into = reinterpret_cast<char*>(block.data());
    const size_t bytes = want * kFrameBytes;
    size_t got = 0;
    while (got < bytes) {
      // pread takes its own offset, so the position flush writes at stays where it was.
      const ssize_t n = ::pread(fd_, into + got, bytes - got, at + off_t(got));
      if (n < 0 && errno == EINTR) continue;
      // An end of file here means counted frames are missing; it sets no errno, so EIO is reported
      // for it.
      if (n <= 0) {
        error_ = "cannot read back the temporary file of --norm: " + system_reason(n == 0 ? EIO : errno);
        return false;
      }
      got += size_t(n);
    }
    at += off_t(bytes);
    left -= want;
    if (!each(block.data(), want)) break;
  }
  return true;
}

}  // namespace host
