#include "host/cli/midi_setup.h"

#include <filesystem>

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

std::string unheard_midi_note(pc::Pc& pc) {
  if (!pc.has_gm_synth()) return {};
  const std::string failure = pc.gm_synth().load_failure();
  return failure.empty() ? failure : failure + ", so what the MPU-401 sent was not heard";
}

}  // namespace host
