// The digital-audio subsystem's state: the Sound Blaster DSP's configuration
// and the interrupt line found for it, the DMA ring that every digital output
// goes through, the playback engine's progress, and the scratch areas of the
// VOC and WAV readers. One record in the driver's data; the fields whose
// initial value is not zero (the base port, the ring area's silence, the WAV
// header's texts) are set by digital_data_init().
#pragma once

#include "driver/core/machine.h"

// The ring: 4096 bytes that DMA channel 1 plays over and over, inside an area
// twice as long (plus two bytes) so that a placement that would straddle a
// 64 KiB physical page can move 1000h bytes on.
constexpr uint16_t DMA_RING_BYTES = 0x1000;
constexpr uint16_t DMA_AREA_BYTES = 8194;
constexpr uint8_t SILENCE_PCM8 = 0x80;   // unsigned 8-bit silence
constexpr uint8_t SILENCE_ADPCM = 0x00;  // silence of the packed encodings

constexpr uint16_t DSP_DEFAULT_PORT = 0x210;

// Encodings of the data (the VOC pack byte).
constexpr uint8_t PACK_PCM8 = 0;
constexpr uint8_t PACK_ADPCM4 = 1;
constexpr uint8_t PACK_ADPCM26 = 2;
constexpr uint8_t PACK_ADPCM2 = 3;

// What the refill step continues (block_state); right after a block header
// has been read it holds the block's type.
constexpr uint8_t BLOCK_SOUND_DATA = 2;
constexpr uint8_t BLOCK_EXTENDED = 8;
constexpr uint8_t BLOCK_SILENCE = 0x0C;

constexpr uint16_t WAV_HEADER_BYTES = 44;
constexpr uint16_t VOC_HEADER_BYTES = 26;
// The VOC reader's fields and the extended block's body (read and set
// aside), the WAV reader's chunk headers and format: 40 bytes at the most.
constexpr uint16_t EXTENDED_SCRATCH_BYTES = 40;
// Source bytes taken in at a time when samples are converted to 8-bit mono.
constexpr uint16_t CONVERT_SCRATCH_BYTES = 448;

// sound_pack before any sound block of the file has set it.
constexpr uint8_t NO_SOUND_BLOCK = 0xFF;

// How the source's samples become the ring's 8-bit unsigned mono ones. One
// byte, one channel, one frame a sample is the plain case, copied as it is;
// anything else is converted: each frame's channels averaged at 16 bits
// (8-bit samples unsigned, wider ones signed and taken at their top 16
// bits), every second frame passed over behind the half-band low-pass when
// the rate is halved, and the level rounded to 8 bits with dither.
struct SampleFormat {
  uint8_t sample_bytes;       // 1 to 4
  uint8_t channels;           // 1 to 8
  uint8_t frames_per_sample;  // 1, or 2 when the rate is halved
};

// The converted samples' state, carried from one read of the source to the
// next: the latest frame levels (a circle, the newest at `head`) that the
// decimating low-pass weighs, and the dither's noise source.
constexpr uint8_t DECIMATOR_HISTORY = 16;  // a power of two, at least the filter's length
struct Converter {
  int16_t history[DECIMATOR_HISTORY];
  uint8_t head;
  uint32_t noise;
};

struct DspConfig {
  uint16_t base_port;       // I/O base of the DSP; DSP_DEFAULT_PORT initially
  uint16_t irq;             // line found by the last successful detection; 0 before
  uint16_t irq_slot;        // its index in the candidate table
  FarAddr saved_vector;     // the vector of the line probed last, before the probe
  uint8_t saved_pic_mask;   // that line's controller mask, before the probe
  uint16_t probe_fired;     // set by the probe's interrupt handler
  uint8_t mixer_present;    // 1 once a Pro mixer answered; never cleared
};

struct DmaRing {
  FarAddr ring;         // (dma_page * 1000h):dma_offset, zero until placed
  uint8_t dma_page;     // bits 16-19 of the ring's physical address
  uint16_t dma_offset;  // bits 0-15
};

// The stream of blocks the ring plays: the reader places each block's data
// (or a silence block's silent periods) right behind the one before, at
// write_at. A block in the DSP's present time constant and pack goes on with
// no break; one that needs another setting is a switch: the DSP is aimed to
// stop exactly at the block's first byte, and the interrupt of that stop
// starts it again in the new setting, from the same place in the ring.
struct DigiPlayback {
  uint8_t playing;          // 1 while playback is in progress
  uint8_t transfer_active;  // 1 from a transfer start until it is halted
  uint8_t recording;        // 1 while an input transfer runs
  uint8_t time_constant;    // what the DSP plays now: rate = 1000000 / (256 - time_constant)
  uint8_t pack;             //   and its encoding, PACK_*
  uint8_t block_state;      // BLOCK_* of the block being placed, or the type of the header just read
  uint32_t remaining;       // bytes of the block still to read; silence periods still to place
  uint16_t buffered;        // bytes placed in the ring and not yet played
  uint8_t ran_out;          // 1 once the DMA has played past all that is placed
  uint16_t fill_start;      // ring offset of the region played since the last look
  uint16_t fill_count;      // its length (0 to 1000h)
  uint16_t last_position;   // the DMA's ring position at the last look
  uint16_t write_at;        // ring offset where the next placed byte goes

  uint8_t stream_end;            // 1 once no block follows the ones placed (a WAV: from its start)
  uint8_t stream_time_constant;  // the setting of the data placed last: the DSP's, or the
  uint8_t stream_pack;           //   switch's while one is armed
  uint8_t block_time_constant;  // the block being placed: its time constant and pack,
  uint8_t block_pack;
  uint8_t block_reference;      //   1 while its first byte is an ADPCM reference still to be placed,
  uint8_t block_placed;         //   1 once the way it follows the stream has been settled
  uint8_t sound_time_constant;  // the last sound block's time constant and pack, which a
  uint8_t sound_pack;           //   continuation block takes on; NO_SOUND_BLOCK before one
  SampleFormat format;          // the current block's samples in the source
  Converter converter;

  uint8_t switch_armed;    // 1 while the DSP plays on to switch_at, to start there again in
  uint8_t switch_command;  //   the stream's setting with this command
  uint16_t switch_at;      // ring offset of the switch
};

struct DigitalState {
  DspConfig dsp;
  DmaRing ring;
  DigiPlayback play;
  uint16_t record_handle;  // DOS handle of the file being recorded; 0 when none
  uint8_t wav_header[WAV_HEADER_BYTES];
  uint8_t extended_scratch[EXTENDED_SCRATCH_BYTES];
  uint8_t convert_scratch[CONVERT_SCRATCH_BYTES];
  uint8_t dma_area[DMA_AREA_BYTES];  // the ring lies in here; every byte 80h initially
};

namespace drv {

// The initial values of the state that are not zero.
void digital_data_init();

}  // namespace drv
