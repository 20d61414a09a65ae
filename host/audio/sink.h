// Where the PC's mixed sound goes: the sound device or a file. Frames are
// interleaved stereo 16-bit at the mixer's output rate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace host {

class AudioSink {
 public:
  virtual ~AudioSink() = default;
  // Takes `frames` stereo frames. Returns false on a write failure.
  virtual bool write(const int16_t* samples, size_t frames) = 0;
  // Frames taken but not yet heard (the device's queue); 0 for a file.
  virtual size_t queued_frames() const { return 0; }
  // Waits until everything taken has been heard (device) or written (file).
  // A device that stops taking sound is waited for a bounded time only, and
  // what it never took is dropped; that is no failure.
  virtual bool close() = 0;
  // Why the last call failed.
  virtual std::string error() const { return {}; }
  // The errno of the first write the system refused (EPIPE: a stream's
  // reader closed it); 0 if none did.
  virtual int failure() const { return 0; }
};

// The strings a sound file carries about its song; an empty one is left out.
struct SoundTags {
  std::string title, artist, comment, copyright;
  std::string software;  // what made the file
};

// A sound file as the user names it. Its format is the one `type` names (a
// format's name, "wav" to "aiff", whatever the name says), else the one its
// name's extension names; a stream whose name names none (standard output,
// /dev/null) is a WAV. A stream (standard output, a pipe, a device) is
// written in order and never sought (host/audio/file_sink.h says what each
// format gives one).
struct SoundFileSpec {
  std::string name;  // as the user gave it ("-": standard output)
  std::string type;  // empty: by the name's extension
  bool stream = false;
  SoundTags tags;
};
// The host file `path` as a sound file: a stream if it is there and no
// regular file (a FIFO, a device, a socket).
SoundFileSpec sound_file_at(const std::string& path);
// Whether `type` names a format korvun writes (its extensions: wav, rf64,
// flac, ogg, oga, opus, aiff, aif), and the list of them for messages.
bool is_sound_file_type(const std::string& type);
std::string sound_file_types();

// A sound file of 16-bit stereo in the format its extension names (WAV,
// RF64, FLAC, Ogg Vorbis, Opus, AIFF: host/audio/file_sink.h), for a render
// of at most `most_frames` frames (UINT64_MAX if unknown); a FIFO or a
// device is written as a stream. Returns nullptr with `error` set if the
// name has no extension korvun writes or the file cannot be made.
std::unique_ptr<AudioSink> open_file_sink(const std::string& path, unsigned rate, uint64_t most_frames,
                                          std::string& error);
// Whether open_file_sink would make that file: its format for the file or
// stream it is, and libsndfile's writer at that rate, tried on bytes in
// memory. False with `error` set otherwise; no file is touched.
bool check_sound_file(const SoundFileSpec& file, unsigned rate, uint64_t most_frames, std::string& error);
bool check_sound_file(const std::string& path, unsigned rate, uint64_t most_frames, std::string& error);
// The same sound file on `fd`: a host file already open for reading and
// writing and empty, or (for a stream) a descriptor open for writing. The
// sink owns `fd`, and closes it even when it returns nullptr.
std::unique_ptr<AudioSink> open_fd_sink(int fd, const SoundFileSpec& file, unsigned rate, uint64_t most_frames,
                                        std::string& error);

// A sound device through SDL2: the default one when `device` is empty, else
// the one pick_sound_device() finds by that name. nullptr with `error` set
// if there is none, or none of that name.
std::unique_ptr<AudioSink> open_device_sink(unsigned rate, std::string& error, const std::string& device = "");
// The names of the output devices SDL2 offers, in its order (empty when it
// offers none); `error` is set when its audio cannot start at all.
std::vector<std::string> sound_device_names(std::string& error);
// Which of `names` the word `wanted` means: the name it is, else the one
// name it is in any case, else the one name it is a part of (case
// ignored). -1, with `error` a line that says so, when none or several are.
int pick_sound_device(const std::vector<std::string>& names, const std::string& wanted, std::string& error);

}  // namespace host
