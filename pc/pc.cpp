#include "pc/pc.h"

#include "pc/audio/card_filters.h"
#include "pc/costs.h"

namespace pc {

Pc::Pc(const PcConfig& config) : cpu_(*this) {
  pic_ = std::make_unique<Pic>(*this);
  pit_ = std::make_unique<Pit>(*this);
  system_port_ = std::make_unique<SystemPort>(*this);
  dma_ = std::make_unique<Dma8237>(*this);
  video_ = std::make_unique<Video>(*this);
  keyboard_ = std::make_unique<Keyboard>(*this);
  game_port_ = std::make_unique<GamePort>(*this);
  xms_ = std::make_unique<Xms>(*this);
  audio_.set_copy_settled(config.copy_settled);
  audio_.set_skip_silent(config.skip_idle);
  auto filter = [&config](MixerInput input) {
    return config.analog_filters ? card_filter(config.sound_blaster, input) : SourceFilter{};
  };
  if (config.opl2) {
    opl_ = std::make_unique<Opl2>(*this, config.opl2_core, config.synthesis_thread && config.sound);
    if (config.sound) audio_.add_source(opl_.get(), filter(MixerInput::fm));
  }
  speaker_ = std::make_unique<PcSpeaker>(*this);
  if (config.sound) audio_.add_source(speaker_.get(), filter(MixerInput::speaker));
  if (config.sound_blaster != SoundBlaster::none) {
    const bool pro = config.sound_blaster == SoundBlaster::pro;
    dsp_ = std::make_unique<Dsp>(*this, config.sb_port, config.sb_irq,
                                 pro ? Dsp::kSoundBlasterPro2 : Dsp::kSoundBlaster2);
    if (config.sound) audio_.add_source(&dsp_->dac(), filter(MixerInput::voice));
    if (pro) mixer_ = std::make_unique<ProMixer>(*this, config.sb_port);
  }
  if (config.mpu401) {
    mpu_ = std::make_unique<Mpu401>(*this);
    if (config.sound && !config.gm_soundfont.empty()) {
      gm_synth_ = std::make_unique<GmSynth>(config.gm_soundfont, config.skip_idle);
      audio_.add_source(gm_synth_.get());
      mpu_->add_listener(gm_synth_.get());
    }
  }
  dos_ = std::make_unique<Dos>(*this);
  bios_ = std::make_unique<Bios>(*this);  // last: it fills the vector table with every service
  bios_->power_on();
  dos_->boot();
  xms_->install();
}

Pc::~Pc() = default;

void Pc::advance(Ticks delta) {
  const Ticks target = clock_.now() + delta;
  while (clock_.run_next(target)) {
    cpu_.service_interrupts();
    if (clock_.now() > target) return;  // a handler ran past the end (and ran what fell due meanwhile)
  }
  clock_.move_to(target);
  cpu_.service_interrupts();
}

uint8_t Pc::in(uint16_t port) {
  uint8_t v = io_.read(port, clock_.now());
  advance(cost::kPortAccess);
  return v;
}

void Pc::out(uint16_t port, uint8_t value) {
  io_.write(port, value, clock_.now());
  advance(cost::kPortAccess);
}

}  // namespace pc
