// The whole sound of a render held back until its peak is known (--norm):
// the summed frames as floats, before any gain or clipping, in an unnamed
// temporary file in $TMPDIR (else /tmp) that the system removes when it is
// closed, 8 bytes a stereo frame (about 1.4 GB an hour at 48 kHz), then read
// back in order once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace host {

class HeldRender {
 public:
  HeldRender() = default;
  ~HeldRender();
  HeldRender(const HeldRender&) = delete;
  HeldRender& operator=(const HeldRender&) = delete;

  // Makes the temporary file; false with error() set if none can be made.
  bool open();
  // Appends interleaved stereo frames; false once the file has refused a
  // write (error() says why), and everything after is dropped.
  bool append(const float* samples, size_t frames);
  // Everything appended, from the first frame, in blocks handed to `each`
  // (which may change them); stops when `each` returns false. False with
  // error() set if the file could not be read back.
  bool replay(const std::function<bool(float* samples, size_t frames)>& each);
  uint64_t frames() const { return frames_; }
  std::string error() const { return error_; }

 private:
  bool flush();

  int fd_ = -1;
  std::vector<float> buffer_;
  uint64_t frames_ = 0;   // appended (after a failure: those written whole)
  uint64_t written_ = 0;  // bytes in the file
  std::string error_;
};

}  // namespace host
