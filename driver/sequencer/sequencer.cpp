// The sequencer core: the tick that steps every track, the end and loop
// handling, the tempo arithmetic, the stop that silences the chip, and the
// control requests.
#include "driver/sequencer/sequencer.h"

#include "driver/core/core.h"
#include "driver/files/files.h"
#include "driver/fm/instruments.h"
#include "driver/fm/opl.h"
#include "driver/sequencer/cmf.h"
#include "driver/sequencer/music_out.h"
#include "driver/sequencer/smf.h"

namespace drv {

namespace {

// The tempo arithmetic: microseconds a tick times 7795 / 65536, times 10,
// stands for the timer's 1.193182 input clocks a microsecond. Quotients
// below the first bound would give divisor 0, above the second a divisor
// past 16 bits; they are held at the bounds, the fastest and the slowest
// rate the arithmetic gives (divisors 10 and 65530).
constexpr uint32_t TEMPO_FACTOR = 7795;
constexpr uint16_t TEMPO_SCALE = 10;
constexpr uint32_t TEMPO_FASTEST_TICK = 9;       // microseconds
constexpr uint32_t TEMPO_SLOWEST_TICK = 55102;

// DOS memory control block: one paragraph before the block it describes.
constexpr uint8_t MCB_MIDDLE = 0x4D;  // 'M'
constexpr uint8_t MCB_LAST = 0x5A;    // 'Z'
constexpr uint16_t MCB_OWNER = 1;
constexpr uint16_t MCB_SIZE = 3;

// Paragraphs in the 1 MiB that real-mode addresses reach.
constexpr uint32_t MEMORY_PARAGRAPHS = 0x10000;

// Register BDh as the stop leaves it in rhythm mode: the depths kept,
// percussion off, every drum key off.
constexpr uint8_t STOP_RHYTHM_VALUE = BD_DEPTHS;

// Ticks since the last start after which the loop may start the sequence again.
constexpr uint16_t MIN_LOOPED_PASS_TICKS = 2;
// Timer clocks a pass must also have lasted (20 ms): a start resets the FM
// voices, some 14 ms of chip writes with their waits, and a shorter pass
// keeps the machine in the timer interrupt from one restart to the next.
constexpr uint32_t MIN_LOOPED_PASS_CLOCKS = 23864;

// Whether the pass since the last start is long enough to be played again:
// its ticks times the divisor in force (0 counts 65536), the measure the
// user countdown keeps time by.
bool pass_long_enough(const Sequencer& seq, uint16_t divisor) {
  if (seq.pass_ticks < MIN_LOOPED_PASS_TICKS) return false;
  const uint32_t clocks_per_tick = divisor != 0 ? divisor : 0x10000u;
  return uint32_t(seq.pass_ticks) * clocks_per_tick >= MIN_LOOPED_PASS_CLOCKS;
}

// The tracks a tick steps: the count in use, never past the slots (the
// driver's data may say anything).
uint16_t tracks_in_use(const Sequencer& seq) {
  return seq.track_count < SEQ_TRACK_SLOTS ? seq.track_count : SEQ_TRACK_SLOTS;
}

bool any_track_active(const Sequencer& seq) {
  const uint16_t count = tracks_in_use(seq);
  for (uint16_t t = 0; t < count; ++t)
    if (seq.tracks[t].active & TRACK_ACTIVE) return true;
  return false;
}

// The paragraph one past the allocated DOS memory block that holds paragraph
// `segment`, or 0 when no block of DOS's arena holds it (below the arena,
// above it, in a free block, or past a chain that is not intact). The chain
// is walked from DOS's first block; every step goes to a higher paragraph and
// the walk ends at the block that holds `segment`, so it always ends.
uint32_t arena_block_end(uint16_t segment) {
  uint32_t mcb = dos_first_mcb();
  while (mcb < segment) {
    const uint8_t kind = far_read8(FarAddr{0, uint16_t(mcb)});
    if (kind != MCB_MIDDLE && kind != MCB_LAST) return 0;
    const uint16_t owner = far_read16(FarAddr{MCB_OWNER, uint16_t(mcb)});
    const uint32_t next = mcb + 1 + far_read16(FarAddr{MCB_SIZE, uint16_t(mcb)});
    if (segment < next) return owner != 0 ? next : 0;
    if (kind == MCB_LAST || next >= MEMORY_PARAGRAPHS) return 0;
    mcb = next;
  }
  return 0;  // the paragraph is a block's header or lies below the arena
}

}  // namespace

uint32_t seq_image_extent(FarAddr start) {
  // The memory that can hold the image: the DOS block it lies in (as the far
  // heap's blocks do), else the rest of the address space.
  uint32_t limit = arena_block_end(start.seg);
  if (limit == 0) limit = MEMORY_PARAGRAPHS;
  return (limit - start.seg) << 4;
}

uint16_t seq_image_end(FarAddr start) {
  constexpr uint32_t WINDOW_END = 0xFFFF;  // offsets are 16 bits wide
  const uint32_t bytes = seq_image_extent(start);
  return uint16_t(bytes < WINDOW_END ? bytes : WINDOW_END);
}

uint16_t seq_tempo_divisor(uint32_t tempo, uint16_t ticks_per_quarter) {
  // A division of 0 counts as one tick a quarter note.
  uint32_t q = tempo / (ticks_per_quarter != 0 ? ticks_per_quarter : 1u);
  if (q < TEMPO_FASTEST_TICK) q = TEMPO_FASTEST_TICK;
  if (q > TEMPO_SLOWEST_TICK) q = TEMPO_SLOWEST_TICK;
  return uint16_t(((q * TEMPO_FACTOR) >> 16) * TEMPO_SCALE);
}

void seq_set_tempo(uint32_t tempo) {
  // Nothing happens to the timer while it is frozen; tick_divisor still
  // takes the tempo's divisor.
  tick_set_divisor(seq_tempo_divisor(tempo, drv_data().seq.ticks_per_quarter));
}

void seq_tick() {
  Sequencer& seq = drv_data().seq;
  if (seq.sequence_playing == 0) return;
  seq.tick_in_beat = uint16_t(seq.tick_in_beat + 1);
  if (seq.tick_in_beat >= seq.ticks_per_quarter) {
    seq.tick_in_beat = 0;
    seq.beat_count = uint16_t(seq.beat_count + 1);
  }
  if (seq.pass_ticks != 0xFFFF) seq.pass_ticks = uint16_t(seq.pass_ticks + 1);
  seq.restarted = 0;
  const uint16_t count = tracks_in_use(seq);
  for (uint16_t t = 0; t < count; ++t) {
    track_step(t);
    // A restarted sequence is stepped from the next tick on.
    if (seq.restarted != 0) break;
  }
}

void track_step(uint16_t t) {
  Sequencer& seq = drv_data().seq;
  TrackState& track = seq.tracks[t];
  if ((track.active & TRACK_ACTIVE) == 0) return;
  if (track.wait != 0) {
    track.wait -= 1;
    return;
  }
  for (;;) {
    TrackReader reader{seq.image_start.seg, track.position, track.end, true};
    const EventOutcome outcome = smf_event(reader, track);
    // An event cut short by the end of the track ends the track.
    if (outcome != EventOutcome::handled) {
      track_end(t);
      return;
    }
    track.position = reader.position;
    uint32_t delta = 0;
    if (!smf_read_vlq(reader, delta)) {
      track_end(t);
      return;
    }
    track.position = reader.position;
    track.wait = delta;
    if (delta != 0) {
      track.wait -= 1;  // this tick is the first of the wait
      return;
    }
  }
}

void track_end(uint16_t t) {
  DriverData& data = drv_data();
  Sequencer& seq = data.seq;
  seq.tracks[t].active = uint8_t(seq.tracks[t].active & ~TRACK_ACTIVE);
  if (any_track_active(seq)) return;

  // The loop does not start a sequence again in the tick after a start (or
  // in the tick of one), nor after a pass shorter than a restart takes: a
  // pass that short has next to nothing in it to wait for, and repeating it
  // would reset the voices at every timer interrupt (a CMF restart, which
  // steps its track at once, even twice within one), leaving the machine no
  // time for anything else. Such a sequence ends instead.
  if (data.core.loop_flag == 0 || !pass_long_enough(seq, data.core.tick_divisor)) {
    seq.sequence_playing = 0;
    return;
  }
  seq.restarted = 1;
  if (seq.image_kind == IMAGE_KIND_CMF) {
    // A CMF restart steps its track once within the same tick.
    if (cmf_start(seq.image_start, seq.image_end)) track_step(0);
  } else {
    smf_start(seq.image_start, seq.image_end);
  }
}

void seq_stop_playback() {
  DriverData& data = drv_data();
  const uint8_t mode = data.core.mode_flags;
  if (mode & MODE_MIDI_OUT)
    midi_out_all_notes_off();
  else if (mode & MODE_SPEAKER_MUSIC)
    speaker_silence();

  data.seq.sequence_playing = 0;

  // Every melodic voice keyed off with frequency 0; the drums' voices are
  // left to the percussion switch-off. bd_shadow keeps its value, so that a
  // resumed sequence's next drum writes the mode back.
  uint8_t voices = FM_VOICE_COUNT;
  if ((data.fm.bd_shadow & (BD_DEPTHS | BD_PERCUSSION)) == (BD_DEPTHS | BD_PERCUSSION)) {
    opl_write(OPL_RHYTHM_REGISTER, STOP_RHYTHM_VALUE);
    opl_write(OPL_CSM_KEYSPLIT_REGISTER, 0x00);
    voices = FM_RHYTHM_MELODIC_VOICES;
  }
  for (uint8_t v = 0; v < voices; ++v) opl_write(uint8_t(OPL_ROW_FNUMBER_LOW + v), 0x00);
  for (uint8_t v = 0; v < voices; ++v) opl_write(uint8_t(OPL_ROW_KEY_BLOCK + v), 0x00);
}

void seq_play_midi(Regs& r) {
  const FarAddr image = normalize_far_ptr(FarAddr{r.di, r.es});
  smf_start(image, seq_image_extent(image));
}

void seq_stop(Regs& r) { seq_stop_playback(); }

void seq_is_playing(Regs& r) { r.ax = drv_data().seq.sequence_playing != 0 ? 1 : 0; }

void seq_play_cmf(Regs& r) {
  const FarAddr image = normalize_far_ptr(FarAddr{r.di, r.es});
  if (cmf_start(image, seq_image_extent(image))) r.ax = 1;
  else r.ax = r.bx;  // the refusal answers with the word argument
}

void seq_resume(Regs& r) { drv_data().seq.sequence_playing = 1; }

void seq_beat(Regs& r) { r.ax = drv_data().seq.beat_count; }

}  // namespace drv
