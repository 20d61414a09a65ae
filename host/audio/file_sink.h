// Sound files: the formats korvun writes, chosen by the file name's extension
// (or by a type given in its place), and the sink that writes them through
// libsndfile into a byte store (a host file, a stream, or a test's stand-in
// that keeps no sound and fills no disk).
//
// - WAV holds at most 4 GiB, and its 32-bit sizes would wrap past that. A
//   render that may pass the limit (by the most frames it can write) is
//   written as RF64, which libsndfile turns back into a WAV at the end if it
//   fits after all; a WAV file never takes a frame more than it can count.
//   AIFF has the same limit and no such form: a render that may pass it is
//   refused.
// - While frames come in, the sizes in the header are brought up to date
//   every kHeaderUpdateMs of sound, so a file cut short (the process killed,
//   the power gone) still reads up to its last update. FLAC's header (its
//   STREAMINFO) counts the samples of the frames written whole, as often;
//   an Ogg stream needs no count (a reader takes its length from its last
//   whole page).
// - The first write the store refuses (a full disk) ends the file: nothing
//   more is appended, and closing finishes what is there, cut back to its
//   last whole frame (PCM), FLAC frame or Ogg page, its header counting
//   exactly that. The sink's error then gives the system's reason.
// - Ogg streams carry a serial number that libsndfile draws at random; it is
//   set to 1 in every page at the end, so the same sound gives the same
//   bytes in every format korvun writes.
// - The song's strings (SoundTags) go where each format keeps them: FLAC,
//   Ogg Vorbis and Opus as Vorbis comments (TITLE, ARTIST, COMMENT,
//   COPYRIGHT; the software as SOFTWARE in FLAC and Vorbis, ENCODER in
//   Opus), WAV as a LIST/INFO chunk before the sound (INAM, IART, ICMT,
//   ICOP, ISFT), AIFF as its NAME, AUTH, ANNO and (c) chunks (the software
//   in an APPL chunk). libsndfile adds its own name and version to the
//   software's.
// - A stream (standard output, a pipe, a device) is written in order and
//   never sought: nothing is ever written to it twice. A WAV stream's header
//   gives the RIFF and data sizes as FFFFFFFFh, the "length unknown" that
//   sox, ffmpeg and libsndfile read to the stream's end, and it holds any
//   length (rf64 on a stream is this same WAV stream); a FLAC stream's
//   STREAMINFO gives no sample count, no MD5 and no frame sizes (all 0: "not
//   known"), as libFLAC leaves them before it goes back to fill them in; an
//   Ogg stream is the same pages a file gets, each settled as it passes.
//   AIFF is refused: its header counts the frames and has no "unknown".
//   None of them is kept up to date while it is written, and a full disk
//   or a closed pipe ends it where it stopped.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/audio/sink.h"

namespace host {

// Bytes at positions, as libsndfile reads and writes them.
class ByteStore {
 public:
  virtual ~ByteStore() = default;
  virtual int64_t length() = 0;
  // `whence` is SEEK_SET, SEEK_CUR or SEEK_END; returns the new position or -1.
  virtual int64_t seek(int64_t offset, int whence) = 0;
  virtual int64_t read(void* to, int64_t count) = 0;
  // Returns the bytes written; fewer than `count`, with errno set, when the
  // store refused the rest.
  virtual int64_t write(const void* from, int64_t count) = 0;
  virtual int64_t tell() = 0;
  // Cuts the bytes back to `length` (never longer). False, with errno set,
  // if that failed.
  virtual bool truncate(int64_t length) = 0;
  // Everything written is where it belongs (the host file closed). False,
  // with errno set, if that failed.
  virtual bool finish() { return true; }
  // A stream's store holds what is written until this, for its header to be
  // mended before it goes; false, with errno set, if sending it failed.
  virtual bool release() { return true; }
};

// How often the header's sizes follow the sound written.
constexpr unsigned kHeaderUpdateMs = 50;
// The most bytes of sound a WAV (or AIFF) file can hold with its header.
constexpr uint64_t kWavMostDataBytes = 0xFFFFFFFFull - 4096;

// The extensions korvun writes, for messages: ".wav, .rf64, ...".
std::string sound_file_extensions();

// A sound file for `file` (its type, or its name's extension, says the
// format) written into `store` (which the sink owns) at `rate`, for a render
// of at most `most_frames` stereo frames (UINT64_MAX if unknown). nullptr
// with `error` set if the format is unknown or unfit, or the file cannot be
// made. A stream's store is held until its header is ready, then released.
std::unique_ptr<AudioSink> open_store_sink(std::unique_ptr<ByteStore> store, const SoundFileSpec& file,
                                           unsigned rate, uint64_t most_frames, std::string& error);
inline std::unique_ptr<AudioSink> open_store_sink(std::unique_ptr<ByteStore> store, const std::string& name,
                                                  unsigned rate, uint64_t most_frames, std::string& error) {
  SoundFileSpec file;
  file.name = name;
  return open_store_sink(std::move(store), file, rate, most_frames, error);
}

// Sets the serial number of every Ogg page in `store` to 1 and mends each
// page's checksum; false if the bytes are not a whole Ogg stream.
bool settle_ogg_serials(ByteStore& store);

}  // namespace host
