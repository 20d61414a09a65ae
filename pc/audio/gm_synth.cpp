#include "pc/audio/gm_synth.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "pc/audio/fluidsynth_library.h"

namespace pc {

namespace {

// Everything FluidSynth would otherwise take from its defaults that changes
// the sound, written out so that another build of the library sounds alike.
struct NumberSetting {
  const char* name;
  double value;
};
struct IntSetting {
  const char* name;
  int value;
};
constexpr IntSetting kIntSettings[] = {
    {"synth.cpu-cores", 1},          // render in the calling thread
    {"synth.threadsafe-api", 0},     // one caller: no locking
    {"synth.lock-memory", 0},
    {"synth.dynamic-sample-loading", 0},
    {"synth.midi-channels", 16},
    {"synth.audio-channels", 1},     // one stereo pair
    {"synth.polyphony", 256},
    {"synth.reverb.active", 1},
    {"synth.chorus.active", 1},
    {"synth.chorus.nr", 3},
};
constexpr NumberSetting kNumberSettings[] = {
    {"synth.gain", GmSynth::kGain},
    {"synth.reverb.room-size", 0.2},
    {"synth.reverb.damp", 0.0},
    {"synth.reverb.width", 0.5},
    {"synth.reverb.level", 0.9},
    {"synth.chorus.level", 2.0},
    {"synth.chorus.speed", 0.3},
    {"synth.chorus.depth", 8.0},
};

// A SoundFont is a RIFF file of form "sfbk" holding the lists INFO, sdta
// and pdta. Anything else is refused here, before the library's other
// loaders try it and complain on standard error, and before the module is
// first used, when it is loaded.
uint32_t le32(const char* p) {
  return uint32_t(uint8_t(p[0])) | uint32_t(uint8_t(p[1])) << 8 | uint32_t(uint8_t(p[2])) << 16 |
         uint32_t(uint8_t(p[3])) << 24;
}

bool looks_like_soundfont(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char head[12] = {};
  if (!in.read(head, sizeof head) || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "sfbk", 4) != 0)
    return false;
  std::error_code ec;
  const uint64_t file_size = std::filesystem::file_size(path, ec);
  const uint64_t end = 8 + uint64_t(le32(head + 4));
  if (ec || end > file_size) return false;
  bool info = false, sdta = false, pdta = false;
  for (uint64_t at = 12; at + 12 <= end;) {
    char chunk[12];
    if (!in.seekg(std::streamoff(at)) || !in.read(chunk, sizeof chunk)) return false;
    const uint64_t next = at + 8 + uint64_t(le32(chunk + 4));
    if (next > end) return false;
    if (std::memcmp(chunk, "LIST", 4) == 0) {
      info |= std::memcmp(chunk + 8, "INFO", 4) == 0;
      sdta |= std::memcmp(chunk + 8, "sdta", 4) == 0;
      pdta |= std::memcmp(chunk + 8, "pdta", 4) == 0;
    }
    at = next + (next & 1);  // chunks are padded to an even length
  }
  return info && sdta && pdta;
}

void silence_library_log(const FluidSynthFunctions& fs) {
  for (int level = FLUID_PANIC; level < LAST_LOG_LEVEL; ++level) fs.fluid_set_log_function(level, nullptr, nullptr);
}

}  // namespace

GmSynth::GmSynth(const std::string& soundfont, bool when_used)
    : SoundSource(kSampleTicks, MixerInput::midi, 2), soundfont_(soundfont) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(soundfont, ec)) throw SoundFontError(soundfont, "no such file");
  if (!looks_like_soundfont(soundfont)) throw SoundFontError(soundfont, "not a SoundFont that FluidSynth can load");
  if (!when_used && !load()) {
    if (!library_error_.empty()) throw LoadError(library_error_);
    throw SoundFontError(soundfont, load_error_);
  }
}

bool GmSynth::load() {
  const FluidSynthFunctions* fs = fluidsynth().get(library_error_);
  if (!fs) {
    load_error_ = library_error_;
    return false;
  }
  fs_ = fs;
  silence_library_log(*fs);
  settings_ = fs->new_fluid_settings();
  bool known = fs->fluid_settings_setnum(settings_, "synth.sample-rate", sample_rate()) == FLUID_OK;
  for (const IntSetting& s : kIntSettings)
    known &= fs->fluid_settings_setint(settings_, s.name, s.value) == FLUID_OK;
  for (const NumberSetting& s : kNumberSettings)
    known &= fs->fluid_settings_setnum(settings_, s.name, s.value) == FLUID_OK;
  if (!known) {
    fs->delete_fluid_settings(settings_);
    settings_ = nullptr;
    throw std::runtime_error("this FluidSynth does not take the synthesiser's settings");
  }
  synth_ = fs->new_fluid_synth(settings_);
  // The library loads a SoundFont's samples in parallel where it can; one
  // thread does it as well, and starts no pool that outlives the load.
  if (fs->omp_set_num_threads) fs->omp_set_num_threads(1);
  if (!synth_ || fs->fluid_synth_sfload(synth_, soundfont_.c_str(), 1) == FLUID_FAILED) {
    if (synth_) fs->delete_fluid_synth(synth_);
    fs->delete_fluid_settings(settings_);
    synth_ = nullptr;
    settings_ = nullptr;
    load_error_ = "not a SoundFont that FluidSynth can load";
    return false;
  }
  return true;
}

void GmSynth::switch_on() {
  if (synth_ || !load_error_.empty() || !load()) return;
  // The silence it has made stands for what FluidSynth would have made:
  // worked through, it leaves the reverb and the chorus where they would be.
  std::vector<float> scratch;
  for (uint64_t left = silent_frames_; left > 0;) {
    const size_t frames = size_t(std::min<uint64_t>(left, 4096));
    scratch.resize(2 * frames);
    fs_->fluid_synth_write_float(synth_, int(frames), scratch.data(), 0, 2, scratch.data(), 1, 2);
    left -= frames;
  }
}

GmSynth::~GmSynth() {
  if (synth_) fs_->delete_fluid_synth(synth_);
  if (settings_) fs_->delete_fluid_settings(settings_);
}

std::string GmSynth::load_failure() const {
  if (!library_error_.empty()) return library_error_;
  return load_error_.empty() ? std::string() : SoundFontError(soundfont_, load_error_).what();
}

void GmSynth::midi_byte(Ticks at, uint8_t byte) {
  if (!synth_) {
    catch_up(at);
    switch_on();
  }
  if (!stream_.feed(byte)) return;
  catch_up(at);
  if (synth_) take_message(stream_.message());
}

void GmSynth::take_message(const std::vector<uint8_t>& m) {
  ++messages_;
  const uint8_t status = m[0];
  const int channel = status & 0x0F;
  switch (status & 0xF0) {
    case 0x80: fs_->fluid_synth_noteoff(synth_, channel, m[1]); return;
    case 0x90: fs_->fluid_synth_noteon(synth_, channel, m[1], m[2]); return;  // velocity 0 is a note off
    case 0xA0: fs_->fluid_synth_key_pressure(synth_, channel, m[1], m[2]); return;
    case 0xB0: fs_->fluid_synth_cc(synth_, channel, m[1], m[2]); return;
    case 0xC0: fs_->fluid_synth_program_change(synth_, channel, m[1]); return;
    case 0xD0: fs_->fluid_synth_channel_pressure(synth_, channel, m[1]); return;
    case 0xE0: fs_->fluid_synth_pitch_bend(synth_, channel, m[1] | (m[2] << 7)); return;
    default: break;
  }
  if (status == 0xF0) {
    // The library takes what lies between F0h and F7h.
    fs_->fluid_synth_sysex(synth_, reinterpret_cast<const char*>(m.data() + 1), int(m.size() - 2), nullptr, nullptr,
                      nullptr, 0);
  } else if (status == 0xFF) {
    fs_->fluid_synth_system_reset(synth_);
  }
}

void GmSynth::produce(Ticks from, Ticks to, std::vector<float>& out) {
  const size_t frames = size_t(samples_by(to) - samples_by(from));
  if (frames == 0) return;
  const size_t base = out.size();
  out.resize(base + 2 * frames);
  if (!synth_) {  // the module is not on yet: exact silence
    silent_frames_ += frames;
    return;
  }
  float* at = out.data() + base;
  // The library renders in ints' worth of frames; a stretch is far shorter.
  fs_->fluid_synth_write_float(synth_, int(frames), at, 0, 2, at, 1, 2);
}

}  // namespace pc
