// The driver's one static data area: the state of every driver subsystem, each
// record defined by the subsystem that owns it.
#pragma once

#include "driver/core/core_state.h"
#include "driver/digital/digital_state.h"
#include "driver/files/file_state.h"
#include "driver/fm/fm_state.h"
#include "driver/fm/opl.h"
#include "driver/peripheral/joystick.h"
#include "driver/peripheral/sample_mixer.h"
#include "driver/peripheral/xms_store.h"
#include "driver/sequencer/music_out.h"
#include "driver/sequencer/sequencer_state.h"
#include "driver/speaker/speaker_state.h"

struct DriverData {
  CoreState core;
  DriverFile file;
  OplState opl;
  FmState fm;
  DigitalState digital;
  MusicOutState music_out;
  SpeakerState speaker;
  XmsStore xms;
  SampleMixer mixer;
  JoyState joystick;
  // Last: the sequencer's track table is the record's largest part, and the
  // records before it keep their places whatever its size (the DMA ring's
  // place in its 256-byte steps among them).
  Sequencer seq;
};

inline DriverData& drv_data() { return *static_cast<DriverData*>(static_area(StaticArea::driver)); }
