#include "host/cli/midi_setup.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "host/cli/finished_file.h"
#include "host/cli/host_error.h"

namespace host {

namespace {
bool is_file(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}
}  // namespace

MidiPlan plan_midi(const Options& options, const std::string& default_soundfont) {
  MidiPlan plan;
  if (!options.mpu) return plan;
  if (options.soundfont) {
    if (!is_file(*options.soundfont)) throw HostError("cannot load the SoundFont '" + *options.soundfont + "': no such file");
    plan.soundfont = *options.soundfont;
  } else if (is_file(default_soundfont)) {
    plan.soundfont = default_soundfont;
  } else {
    plan.note = "no General MIDI SoundFont at " + default_soundfont +
                " (install timgm6mb-soundfont, or give --soundfont FILE), so what the MPU-401 sends is not heard";
  }
  return plan;
}

pc::PcConfig with_midi(pc::PcConfig config, const Options& options, const MidiPlan& plan) {
  config.mpu401 = options.mpu;
  config.gm_soundfont = plan.soundfont;
  return config;
}

MidiFileOutput::MidiFileOutput(pc::Pc& pc, const std::string& path, std::FILE* file)
    : pc_(pc), path_(path), file_(file) {
  if (!file_) return;
  pc_.mpu().add_listener(&sink_);
}

MidiFileOutput::~MidiFileOutput() {
  if (!file_) return;
  pc_.mpu().remove_listener(&sink_);
  std::fclose(file_);
}

std::string MidiFileOutput::finish() {
  if (!file_) return "";
  pc_.mpu().remove_listener(&sink_);
  const pc::Ticks end = pc_.now();
  std::FILE* f = file_;
  file_ = nullptr;
  const std::string problem = write_finished_file(
      f, sink_.file(end), [this, end](size_t most) { return sink_.file(end, most); },
      "the messages that fitted, their track ended after the last");
  return problem.empty() ? "" : "cannot write the MIDI file '" + path_ + "': " + problem;
}

}  // namespace host
