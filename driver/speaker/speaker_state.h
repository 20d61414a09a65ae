// The PC speaker's sample player: its output rate and the playback that the
// sample handler on the timer interrupt works from. One record in the
// driver's data.
#pragma once

#include "driver/core/machine.h"

// The output rate before any function 67.
constexpr uint16_t SPEAKER_DEFAULT_RATE = 18643;

// Where the handler fetches each sample, set once by a start. A frame is one
// sample of every channel; the handler plays frame number `frame` as the
// mean of the most significant bytes of its first two channels, each made
// unsigned by `flip`. For 8-bit mono data that is the byte at data + frame
// itself. The position and the step are fixed-point numbers of frames with
// 32 bits of fraction, so that a sound of 65535 frames still ends within a
// fraction of an interrupt of its length.
struct SpeakerPlayback {
  uint8_t playing;          // 1 while the handler owns the timer interrupt
  uint8_t vector_saved;     // 1 once a start has saved the timer vector
  FarAddr saved_vector;     // what the timer interrupt held when playback started
  uint16_t segment;         // segment of the normalised image; every fetch is within it
  uint16_t frame;           // the position: frame number, from the data's first frame,
  uint32_t fraction;        //   and fraction
  uint16_t step_whole;      // frames a sample interrupt: the source rate over the rate
  uint32_t step_fraction;   //   channel 0 interrupts at
  uint16_t end;             // frames in the data; playback ends once the frame reaches it
  uint16_t data;            // offset of the first frame's most significant byte
  uint16_t frame_bytes;     // bytes a frame
  uint16_t second;          // from the first channel's byte to the second's; 0 for mono
  uint8_t flip;             // 80h for signed samples (wider than 8 bits), else 0
};

struct SpeakerState {
  uint16_t rate;        // set by function 67
  uint8_t rate_given;   // 0: no function 67 yet, the rate is SPEAKER_DEFAULT_RATE
  SpeakerPlayback play;
};
