// Digital playback through the Sound Blaster DSP: the DMA ring that channel 1
// plays over and over, the refill that writes silence over what has been
// played and the next data of the current block into it, the transfer start
// and its restart from the DSP's interrupt, and the stop.
#pragma once

#include "driver/core/machine.h"
#include "driver/digital/digital_state.h"

namespace drv {

// The lowest sample rate a time constant reaches (1000000 / 256, rounded so
// that the quotient is still 256); every 16-bit rate from here up has one.
constexpr uint16_t DSP_SLOWEST_RATE = 3892;
// Converted samples (wider than a byte, or of more than one channel) at a
// rate above this are averaged in pairs and played at half the rate: the
// DSP's 8-bit output runs up to about 23 kHz, and the time constants there
// lie closer together, so the pitch comes out nearer the file's.
constexpr uint16_t CONVERTED_RATE_MOST = 23000;

// Whether a DSP has been found and its interrupt handler installed, so that
// a transfer can be started: before that the ring is not placed, and there
// is no DSP to end a transfer.
bool digi_ready();
// Stops digital output at once (function 7; also the driver's removal, the
// Sound Blaster's shut-down and every new start).
void digi_stop_playback();
// The poll: one refill step when the DMA has moved on (function 66; the tick
// work runs it while digi_poll_enabled is set).
void digi_poll_step();
// The Sound Blaster's interrupt handler, installed on the line the detection
// finds: it starts the next DSP transfer each time one runs out.
void dsp_irq_handler(Regs& r);

// A sample rate in Hz as a time constant: 256 - 1000000 / rate. Rates below
// DSP_SLOWEST_RATE have none and give 0, the slowest the DSP plays.
uint8_t rate_to_time_constant(uint16_t rate);
// Whether the DSP has a time constant for `rate` Hz.
inline bool rate_playable(uint32_t rate) { return rate >= DSP_SLOWEST_RATE && rate <= 0xFFFFu; }

// Sets the current block up for PCM samples of `sample_bytes` bytes (1 to 4)
// and `channels` channels (1 to 8) at `rate` Hz (rate_playable): pack 0, the
// format, and the time constant, of half the rate when converted samples are
// averaged in pairs.
void digi_set_pcm(uint8_t sample_bytes, uint8_t channels, uint16_t rate);
// Starts the data of the current block, `length` bytes of the source: the
// ring silenced, the first data read to its start, block_state sound data.
// The caller then starts the transfer.
void digi_begin_data(uint32_t length);

// Starts a transfer over the whole ring with the current time constant and
// pack (input when recording): the block's first command, which for ADPCM
// takes the first byte as its reference.
void dma_start_output();
// The same with the command that continues a block, for data that goes on
// from an earlier block without a reference byte of its own.
void dma_continue_output();
// Starts an input transfer over the whole ring (the recorder).
void dma_start_input();
// Sets fill_start and fill_count to the part of the ring played since the
// last refill; returns fill_count, 0 when there is nothing to refill.
uint16_t ring_consumed_region();
// Reads the current block's next data into the region to refill, going on
// into the continuation blocks that follow it in a VOC file.
void ring_read_data();
// Silences the region to refill, then continues the current block or, when
// it is finished, reads the next one.
void digi_refill_step();
// Writes `count` bytes of the current pack's silence at ring offset `start`.
void ring_silence(uint16_t start, uint16_t count);

// Requests.
void digi_stop(Regs& r);        //  7
void digi_is_playing(Regs& r);  //  8: AX = playing
void digi_poll(Regs& r);        // 66

}  // namespace drv
