// Sound on the default device through SDL2's audio queue. The machine is paced
// by the queue: the session waits while more than its latency target is queued.
#include <SDL2/SDL.h>
#include <alsa/asoundlib.h>

#include "host/audio/sink.h"
#include "pc/worker_thread.h"

namespace host {
namespace {

// ALSA, which SDL2 opens the device through on Linux, prints its own lines on
// standard error when there is no card or the device cannot be opened; korvun
// says what went wrong in one line of its own, so the library says nothing.
void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}

class DeviceSink : public AudioSink {
 public:
  DeviceSink(SDL_AudioDeviceID dev, unsigned rate, unsigned buffer_frames)
      : dev_(dev), rate_(rate), buffer_frames_(buffer_frames) {}
  ~DeviceSink() override {
    if (dev_) SDL_CloseAudioDevice(dev_);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  bool write(const int16_t* samples, size_t frames) override {
    if (frames && !started_) {
      SDL_PauseAudioDevice(dev_, 0);
      started_ = true;
    }
    if (SDL_QueueAudio(dev_, samples, Uint32(frames * 4)) != 0) {
      error_ = SDL_GetError();
      return false;
    }
    return true;
  }
  size_t queued_frames() const override { return SDL_GetQueuedAudioSize(dev_) / 4; }
  // Lets what is queued play out, as long as the device keeps taking it: a
  // device that has stopped (hung, or its output suspended) would otherwise
  // hold korvun forever. The wait ends when the queue has not shrunk for
  // `stall_ms`, or when the queue's length in time has passed plus twice that
  // to spare; what the device has not taken by then is dropped. The sound up
  // to there was heard, so giving up is no failure of the sink.
  bool close() override {
    if (!started_) return true;
    const Uint64 stall_ms = 250 + 2 * Uint64(buffer_frames_) * 1000 / rate_;
    const Uint64 start = SDL_GetTicks64();
    Uint32 left = SDL_GetQueuedAudioSize(dev_);
    const Uint64 until = start + Uint64(left / 4) * 1000 / rate_ + 2 * stall_ms;
    Uint64 moved = start;
    while (left > 0) {
      SDL_Delay(5);
      const Uint64 now = SDL_GetTicks64();
      const Uint32 queued = SDL_GetQueuedAudioSize(dev_);
      if (queued < left) moved = now;
      left = queued;
      if (now - moved >= stall_ms || now >= until) break;
    }
    if (left > 0) SDL_ClearQueuedAudio(dev_);
    return true;
  }
  std::string error() const override { return error_; }

 private:
  SDL_AudioDeviceID dev_;
  unsigned rate_;
  unsigned buffer_frames_;  // what the device takes from the queue at a time
  bool started_ = false;
  std::string error_;
};

}  // namespace

std::unique_ptr<AudioSink> open_device_sink(unsigned rate, std::string& error) {
  snd_lib_error_set_handler(quiet_alsa);
  // The device's callback thread, and a sound server's threads, start here:
  // they leave the signals from outside to the machine's thread.
  const pc::OutsideSignalsBlocked blocked;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    error = SDL_GetError();
    return nullptr;
  }
  SDL_AudioSpec want{}, have{};
  want.freq = int(rate);
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = 1024;
  SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (dev == 0) {
    error = SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return nullptr;
  }
  return std::make_unique<DeviceSink>(dev, rate, have.samples);
}

}  // namespace host
