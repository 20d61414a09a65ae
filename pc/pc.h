// The emulated IBM PC/AT compatible: it owns every device and the one rule of
// time. Machine operations (a port access, an interrupt, a service) cost time;
// when time advances, due device events run in order and, while the CPU's
// interrupt flag is set, the PIC's requests are taken as they become due.
#pragma once

#include <memory>
#include <string>

#include "pc/audio/gm_synth.h"
#include "pc/audio/output_stage.h"
#include "pc/audio/pc_speaker.h"
#include "pc/bios.h"
#include "pc/clock.h"
#include "pc/cpu.h"
#include "pc/dma8237.h"
#include "pc/dos/dos.h"
#include "pc/game_port.h"
#include "pc/io_bus.h"
#include "pc/keyboard.h"
#include "pc/memory.h"
#include "pc/mpu401.h"
#include "pc/opl2.h"
#include "pc/pic.h"
#include "pc/pit.h"
#include "pc/sound_blaster/dsp.h"
#include "pc/sound_blaster/pro_mixer.h"
#include "pc/system_port.h"
#include "pc/video.h"
#include "pc/xms.h"

namespace pc {

// The Sound Blaster card, if any: the Sound Blaster 2.0 (DSP 2.01, no
// mixer) or the Sound Blaster Pro 2 (DSP 3.02 and the CT1345 mixer). Its
// FM chip is the OPL2 at 388h (PcConfig::opl2).
enum class SoundBlaster { none, sb, pro };

// What is plugged into the machine.
struct PcConfig {
  bool opl2 = true;                         // an AdLib-compatible FM chip at 388h
  SoundBlaster sound_blaster = SoundBlaster::none;
  uint16_t sb_port = 0x220;                 // the card's base port
  int sb_irq = 7;                           // its interrupt line: 2, 3, 5, 7 or 10 (DMA: channel 1)
  std::string opl2_core = default_opl2_core();
  bool mpu401 = true;                       // an MPU-401 MIDI interface at 330h
  // The SoundFont of the General MIDI synthesiser on the MPU-401's MIDI OUT,
  // heard on the line output (with `sound`); empty: nothing is plugged in
  // there. Pc's constructor throws GmSynth::SoundFontError if it cannot be
  // loaded (a GmSynth::LoadError, without `skip_idle`, if FluidSynth
  // cannot).
  std::string gm_soundfont;
  // Whether the sound reaches the output stage at all. Without it the chips
  // keep their registers and timers but spend no time synthesising: for runs
  // that only look at ports, memory and the screen.
  bool sound = false;
  // The OPL2's core on a thread of its own (pc/opl2_worker.h); the sound is
  // the same either way.
  bool synthesis_thread = false;
  // Each source passes through its card's analog stage (the filters of
  // pc/audio/card_filters.h); false: every source reaches the line's
  // levels and coupling unfiltered, as it is made.
  bool analog_filters = true;
  // The output stage copies the frames of a coupling settled on a held
  // input instead of working each out (pc/audio/output_stage.h); the sound
  // is the same either way.
  bool copy_settled = true;
  // Idle parts cost nothing: the General MIDI synthesiser and its SoundFont
  // are loaded when the first MIDI byte reaches it (pc/audio/gm_synth.h),
  // and a stream of exact silence is not resampled (host/audio/mixdown.h).
  // false works everything out from the start: the same sound, but for the
  // synthesiser's faint silence (below -110 dBFS) before it is first used.
  bool skip_idle = true;
};

class Pc {
 public:
  explicit Pc(const PcConfig& config = PcConfig());
  Pc(const Pc&) = delete;
  Pc& operator=(const Pc&) = delete;
  ~Pc();

  Clock& clock() { return clock_; }
  Ticks now() const { return clock_.now(); }
  Memory& memory() { return memory_; }
  IoBus& io() { return io_; }
  Cpu& cpu() { return cpu_; }
  Pic& pic() { return *pic_; }
  Pit& pit() { return *pit_; }
  SystemPort& system_port() { return *system_port_; }
  Dma8237& dma() { return *dma_; }
  Video& video() { return *video_; }
  Keyboard& keyboard() { return *keyboard_; }
  // The game control adapter at 201h, on every machine (its sticks start unplugged).
  GamePort& game_port() { return *game_port_; }
  Bios& bios() { return *bios_; }
  Dos& dos() { return *dos_; }
  Xms& xms() { return *xms_; }
  // The FM chip; only when the configuration has one.
  bool has_opl() const { return opl_ != nullptr; }
  Opl2& opl() { return *opl_; }
  // The MIDI interface; only when the configuration has one.
  bool has_mpu() const { return mpu_ != nullptr; }
  Mpu401& mpu() { return *mpu_; }
  // The synthesiser on its MIDI OUT; only with a SoundFont and sound.
  bool has_gm_synth() const { return gm_synth_ != nullptr; }
  GmSynth& gm_synth() { return *gm_synth_; }
  // The line output: every sound source's stream, weighed and AC-coupled.
  OutputStage& audio() { return audio_; }
  PcSpeaker& speaker() { return *speaker_; }
  // The Sound Blaster's DSP; only when the configuration has a card.
  bool has_dsp() const { return dsp_ != nullptr; }
  Dsp& dsp() { return *dsp_; }
  // The Sound Blaster Pro's mixer; only on that card.
  bool has_mixer() const { return mixer_ != nullptr; }
  ProMixer& mixer() { return *mixer_; }

  // Lets `delta` of time pass: due events run at their instants, and pending
  // interrupts are taken after each of them while IF is set.
  void advance(Ticks delta);
  // Runs the machine until `when` (no-op if already there).
  void run_until(Ticks when) {
    if (when > now()) advance(when - now());
  }

  // One byte-wide port access by the CPU: the device sees it at the current
  // instant, then the bus cycle's time passes.
  uint8_t in(uint16_t port);
  void out(uint16_t port, uint8_t value);

 private:
  Clock clock_;
  Memory memory_;
  IoBus io_;
  Cpu cpu_;
  std::unique_ptr<Pic> pic_;
  std::unique_ptr<Pit> pit_;
  std::unique_ptr<SystemPort> system_port_;
  std::unique_ptr<Dma8237> dma_;
  std::unique_ptr<Video> video_;
  std::unique_ptr<Keyboard> keyboard_;
  std::unique_ptr<GamePort> game_port_;
  std::unique_ptr<Bios> bios_;
  std::unique_ptr<Dos> dos_;
  std::unique_ptr<Xms> xms_;
  std::unique_ptr<Opl2> opl_;
  OutputStage audio_;
  std::unique_ptr<PcSpeaker> speaker_;
  std::unique_ptr<Dsp> dsp_;
  std::unique_ptr<ProMixer> mixer_;
  std::unique_ptr<Mpu401> mpu_;
  std::unique_ptr<GmSynth> gm_synth_;
};

}  // namespace pc
