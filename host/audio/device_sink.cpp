// Sound on a device through SDL2's audio queue: the default one, or one
// chosen by its name or a unique part of it. The machine is paced by the
// queue: the session waits while more than its latency target is queued.
// SDL2 is loaded when the device is first wanted (sdl2_library.h): a library
// that cannot be loaded is a device that cannot be had, in the same words.
#include <cctype>

#include "host/audio/alsa_library.h"
#include "host/audio/sdl2_library.h"
#include "host/audio/sink.h"
#include "pc/worker_thread.h"

namespace host {
namespace {

// ALSA, which SDL2 opens the device through on Linux, prints its own lines on
// standard error when there is no card or the device cannot be opened; korvun
// says what went wrong in one line of its own, so the library says nothing.
void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}

// SDL2 loaded and its audio started for what follows, stopped again unless
// kept.
class AudioSubsystem {
 public:
  AudioSubsystem() : sdl_(sdl2().get(error_)) {
    if (!sdl_) return;
    // A system without ALSA leaves SDL2 to another way to the device, and
    // nothing to keep quiet.
    std::string no_alsa;
    if (const AlsaFunctions* a = alsa().get(no_alsa)) a->snd_lib_error_set_handler(quiet_alsa);
    // The device's callback thread, and a sound server's threads, start
    // here: they leave the signals from outside to the machine's thread.
    const pc::OutsideSignalsBlocked blocked;
    if (sdl_->SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) error_ = sdl_->SDL_GetError();
  }
  ~AudioSubsystem() {
    if (error_.empty() && !kept_) sdl_->SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  const std::string& error() const { return error_; }
  // SDL2's functions; only when error() is empty.
  const Sdl2Functions& sdl() const { return *sdl_; }
  void keep() { kept_ = true; }

 private:
  std::string error_;
  const Sdl2Functions* sdl_;
  bool kept_ = false;
};

std::vector<std::string> output_names(const Sdl2Functions& sdl) {
  std::vector<std::string> names;
  const int count = sdl.SDL_GetNumAudioDevices(0);
  for (int i = 0; i < count; ++i)
    if (const char* name = sdl.SDL_GetAudioDeviceName(i, 0)) names.push_back(name);
  return names;
}

std::string lower(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string listed(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
  return text;
}

class DeviceSink : public AudioSink {
 public:
  DeviceSink(const Sdl2Functions& sdl, SDL_AudioDeviceID dev, unsigned rate, unsigned buffer_frames)
      : sdl_(sdl), dev_(dev), rate_(rate), buffer_frames_(buffer_frames) {}
  ~DeviceSink() override {
    if (dev_) sdl_.SDL_CloseAudioDevice(dev_);
    sdl_.SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  bool write(const int16_t* samples, size_t frames) override {
    if (frames && !started_) {
      sdl_.SDL_PauseAudioDevice(dev_, 0);
      started_ = true;
    }
    if (sdl_.SDL_QueueAudio(dev_, samples, Uint32(frames * 4)) != 0) {
      error_ = sdl_.SDL_GetError();
      return false;
    }
    return true;
  }
  size_t queued_frames() const override { return sdl_.SDL_GetQueuedAudioSize(dev_) / 4; }
  // Lets what is queued play out, as long as the device keeps taking it: a
  // device that has stopped (hung, or its output suspended) would otherwise
  // hold korvun forever. The wait ends when the queue has not shrunk for
  // `stall_ms`, or when the queue's length in time has passed plus twice that
  // to spare; what the device has not taken by then is dropped. The sound up
  // to there was heard, so giving up is no failure of the sink.
  bool close() override {
    if (!started_) return true;
    const Uint64 stall_ms = 250 + 2 * Uint64(buffer_frames_) * 1000 / rate_;
    const Uint64 start = sdl_.SDL_GetTicks64();
    Uint32 left = sdl_.SDL_GetQueuedAudioSize(dev_);
    const Uint64 until = start + Uint64(left / 4) * 1000 / rate_ + 2 * stall_ms;
    Uint64 moved = start;
    while (left > 0) {
      sdl_.SDL_Delay(5);
      const Uint64 now = sdl_.SDL_GetTicks64();
      const Uint32 queued = sdl_.SDL_GetQueuedAudioSize(dev_);
      if (queued < left) moved = now;
      left = queued;
      if (now - moved >= stall_ms || now >= until) break;
    }
    if (left > 0) sdl_.SDL_ClearQueuedAudio(dev_);
    return true;
  }
  std::string error() const override { return error_; }

 private:
  const Sdl2Functions& sdl_;
  SDL_AudioDeviceID dev_;
  unsigned rate_;
  unsigned buffer_frames_;  // what the device takes from the queue at a time
  bool started_ = false;
  std::string error_;
};

}  // namespace

std::vector<std::string> sound_device_names(std::string& error) {
  const AudioSubsystem audio;
  error = audio.error();
  return error.empty() ? output_names(audio.sdl()) : std::vector<std::string>{};
}

int pick_sound_device(const std::vector<std::string>& names, const std::string& wanted, std::string& error) {
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == wanted) return int(i);
  std::vector<size_t> exact, parts;
  for (size_t i = 0; i < names.size(); ++i) {
    if (lower(names[i]) == lower(wanted)) exact.push_back(i);
    if (lower(names[i]).find(lower(wanted)) != std::string::npos) parts.push_back(i);
  }
  const std::vector<size_t>& found = exact.empty() ? parts : exact;
  if (found.size() == 1) return int(found[0]);
  if (found.empty()) {
    error = "no sound device is called '" + wanted + "'" +
            (names.empty() ? std::string(" (there is none)") : " (the devices: " + listed(names) + ")");
  } else {
    std::vector<std::string> matching;
    for (size_t i : found) matching.push_back(names[i]);
    error = "'" + wanted + "' is part of the names of " + std::to_string(found.size()) +
            " sound devices: " + listed(matching);
  }
  return -1;
}

std::unique_ptr<AudioSink> open_device_sink(unsigned rate, std::string& error, const std::string& device) {
  AudioSubsystem audio;
  if (!audio.error().empty()) {
    error = audio.error();
    return nullptr;
  }
  std::string name;
  if (!device.empty()) {
    const std::vector<std::string> names = output_names(audio.sdl());
    const int chosen = pick_sound_device(names, device, error);
    if (chosen < 0) return nullptr;
    name = names[size_t(chosen)];
  }
  SDL_AudioSpec want{}, have{};
  want.freq = int(rate);
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = 1024;
  SDL_AudioDeviceID dev;
  {
    const pc::OutsideSignalsBlocked blocked;  // the device's own thread starts here
    dev = audio.sdl().SDL_OpenAudioDevice(name.empty() ? nullptr : name.c_str(), 0, &want, &have, 0);
  }
  if (dev == 0) {
    error = (name.empty() ? "" : "cannot open the sound device '" + name + "': ") + audio.sdl().SDL_GetError();
    return nullptr;
  }
  audio.keep();  // the sink gives it back
  return std::make_unique<DeviceSink>(audio.sdl(), dev, rate, have.samples);
}

}  // namespace host
