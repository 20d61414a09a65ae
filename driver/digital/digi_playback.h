// Digital playback through the Sound Blaster DSP: the DMA ring that channel 1
// plays over and over, the refill that writes silence over what has been
// played and places the stream's next data behind what is still to play, the
// transfer start and its restart from the DSP's interrupt (which also starts
// the DSP again in a new block's setting, at the block's first byte), and
// the stop.
#pragma once

#include "driver/core/machine.h"
#include "driver/digital/digital_state.h"

namespace drv {

// The lowest sample rate a time constant reaches (1000000 / 256, rounded so
// that the quotient is still 256); every 16-bit rate from here up has one.
constexpr uint16_t DSP_SLOWEST_RATE = 3892;
// The fastest rate the DSP's 8-bit output keeps up with in its normal mode
// (about 23 kHz). Samples of a faster rate are played at half of it, through
// a low-pass that keeps what would fold down out of the halved band.
constexpr uint16_t DSP_NORMAL_RATE_MOST = 23000;

// The playback record. Reached through this one out-of-line function, its
// fields lie at short offsets from one pointer, which makes the 16-bit code
// much smaller than offsets from the start of the driver's data.
[[gnu::noinline]] DigiPlayback& digi_play();

// Whether a DSP has been found and its interrupt handler installed, so that
// a transfer can be started: before that the ring is not placed, and there
// is no DSP to end a transfer.
bool digi_ready();
// Stops digital output at once (function 7; also the driver's removal, the
// Sound Blaster's shut-down and every new start).
void digi_stop_playback();
// The poll: what the DMA has played since the last one silenced, and the
// stream's next data placed behind what is still to play (function 66; the
// tick work runs it while digi_poll_enabled is set).
void digi_poll_step();
// The Sound Blaster's interrupt handler, installed on the line the detection
// finds: it starts the next DSP transfer each time one runs out.
void dsp_irq_handler(Regs& r);

// A sample rate in Hz as a time constant: 256 - 1000000 / rate. Rates below
// DSP_SLOWEST_RATE have none and give 0, the slowest the DSP plays.
uint8_t rate_to_time_constant(uint16_t rate);
// Whether the DSP has a time constant for `rate` Hz.
inline bool rate_playable(uint32_t rate) { return rate >= DSP_SLOWEST_RATE && rate <= 0xFFFFu; }

// Sets the format of the next block's samples, PCM of `sample_bytes` bytes
// (1 to 4) and `channels` channels (1 to 8) at `rate` Hz (rate_playable),
// and returns the time constant that plays them: the rate's own, or above
// DSP_NORMAL_RATE_MOST the one nearest half the rate, the samples then
// taken in pairs of frames through the low-pass.
uint8_t digi_set_pcm(uint8_t sample_bytes, uint8_t channels, uint16_t rate);
// Sets up the next block of the stream: `length` bytes of data read from
// the source in the current format (block_state BLOCK_SOUND_DATA) at
// `time_constant` in `pack`, an ADPCM pack's first byte its reference, which
// the DSP takes only with the pack's first command. A caller that sets up a
// continuation clears block_reference; one that sets up silence makes
// block_state BLOCK_SILENCE, `length` then its sample periods. The refill
// places the block right behind the ones before it.
void digi_begin_block(uint32_t length, uint8_t time_constant, uint8_t pack);
// Starts playback: `blocks` 1 reads a VOC file's blocks on from the
// source as each ends (up to one with sound), 0 plays the block set up
// alone. The ring is filled from its start and the transfer started; with
// nothing to play, playback has ended again on return.
void digi_start_stream(uint8_t blocks);

// Starts a transfer over the whole ring with the current time constant and
// pack (input when recording): the pack's first command, which for ADPCM
// takes the first byte as its reference.
void dma_start_output();
// Starts an input transfer over the whole ring (the recorder).
void dma_start_input();
// Sets fill_start and fill_count to the part of the ring played since the
// last look, from the DMA controller's exact address; returns fill_count, 0
// when there is nothing new. After the DMA has wrapped it gives the ring's
// tail, and its head at the next call.
uint16_t ring_consumed_region();
// Writes `count` bytes of the silence of `pack` from ring offset `start` on,
// across the ring's end.
void ring_silence(uint16_t start, uint16_t count, uint8_t pack);

// Requests.
void digi_stop(Regs& r);        //  7
void digi_is_playing(Regs& r);  //  8: AX = playing
void digi_poll(Regs& r);        // 66

}  // namespace drv
