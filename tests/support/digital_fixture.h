// The driver installed on a PC with a Sound Blaster Pro at 220h (on IRQ 7
// unless a test chooses another line) and found by function 1, for tests of
// digital playback: VOC and WAV files made to measure, images placed in DOS
// memory before a block of poison, the requests, the bytes written to the
// DSP, and what the DSP played, taken sample by sample from the samples it
// puts on its DAC.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/core/driver_data.h"
#include "pc/pc.h"
#include "tests/support/driver_harness.h"

namespace test_support {

// --- Files ------------------------------------------------------------------

// The 26-byte Creative Voice file header (version 1.10), its first-block
// offset word as given.
std::string voc_header(uint16_t first_block = 26);
// One block: type, 24-bit length of `body`, body.
std::string voc_block(uint8_t type, const std::string& body);
// A type 1 block of `data` at time constant `tc` in `pack`.
std::string voc_sound(uint8_t tc, const std::string& data, uint8_t pack = 0);
// A type 3 block of `periods` sample periods at `tc`.
std::string voc_silence(uint16_t periods, uint8_t tc);
// A type 9 block: rate, bits, channels, codec, then `data`.
std::string voc_new_format(uint32_t rate, uint8_t bits, uint8_t channels, uint16_t codec, const std::string& data);
std::string voc_terminator();

struct WavSpec {
  uint16_t tag = 1;
  uint16_t channels = 1;
  uint32_t rate = 11025;
  uint16_t bits = 8;
  std::string format_extra;        // bytes after the 16 of the format chunk (its length grows)
  std::vector<std::string> before;  // whole chunks between the format and the data
  std::vector<std::string> after;   // whole chunks after the data
  int64_t data_length = -1;         // the length the data chunk claims; -1: its real length
};
// A RIFF WAVE file of `data` laid out as `spec` says.
std::string wav_file(const std::string& data, const WavSpec& spec = WavSpec());
// One RIFF chunk, padded to a whole word.
std::string riff_chunk(const char* name, const std::string& body);

// `n` sample bytes that the DSP's output shows one by one: no byte equals
// the one before it, none is 80h (silence) or kPoison.
std::string distinct_samples(size_t n, uint32_t seed = 1);
// The byte that fills the memory after a placed image.
constexpr uint8_t kPoison = 0x11;

// What the DSP plays of a VOC or WAV file, worked out from the file itself:
// the 8-bit samples of its sound in order (PCM converted to 8-bit mono as the
// driver converts it, 4-bit ADPCM decoded as the DSP decodes it) and how
// long it all lasts at the DSP's rates (silence included).
struct ExpectedSound {
  bool refused = false;  // a WAV the driver does not play
  bool exact = true;     // false: `samples` leaves out a pack this reader does not decode,
  bool approximate = false;  // or holds converted PCM as near as dither and the low-pass leave it
  std::string samples;
  std::vector<double> levels;  // converted PCM: each sample before its rounding, in 8-bit steps
  double seconds = 0;
};
ExpectedSound expected_sound(const std::string& file, bool wav);
// The 4-bit ADPCM decode of `data` (a reference byte, then two codes a
// byte); `mirrored` takes each code's sign the other way round.
std::string decode_adpcm4(const std::string& data, bool mirrored = false);

// The VOC and WAV files of the shared corpus, as paths under it ("voc/...",
// "wav/..."); none without the corpus. A host file's bytes. A test name
// made of a path.
std::vector<std::string> corpus_sound_files();
std::string host_file_bytes(const std::filesystem::path& path);
std::string test_name_of(const std::string& path);

// --- The driver -------------------------------------------------------------

struct DspOutput {
  std::vector<uint8_t> samples;  // what the DSP put on its DAC, equal neighbours merged
  double seconds = 0;            // from the start of the capture until playback ended
  bool ended = false;            // digi_is_playing turned 0 within the limit
};

// The DSP's DAC as it sounds: its held level (full scale -1..1) at the
// DAC's own rate, from the start of a capture.
struct DacStream {
  std::vector<float> levels;
  double rate = 0;
  double seconds = 0;  // from the start of the capture until playback ended
  bool ended = false;  // digi_is_playing turned 0 within the limit
};
// One sample the DSP held on its DAC: its value and the instant it began,
// in seconds from the start of the stream (to within one DAC sample).
// Equal neighbours make one.
struct HeldSample {
  uint8_t value;
  double at;
};
std::vector<HeldSample> held_samples(const DacStream& stream);

class DigitalTest : public ::testing::Test {
 protected:
  // With `tick_polls`, fn 62 sets digi_poll_enabled and the driver's tick
  // refills the ring; without, only fn 66 does. The card's IRQ line is `irq`.
  explicit DigitalTest(bool tick_polls = true, bool sound = false, int irq = 7);
  void SetUp() override;
  void TearDown() override;

  void run(const std::function<void()>& body) { h.run(body); }
  Regs request(uint8_t fn, uint8_t al = 0, uint16_t bx = 0, FarAddr address = FarAddr{0, 0});

  // `image` at the start of a DOS block of just enough paragraphs, filled
  // out with `fill`; after it (past DOS's header paragraph) a block of
  // kPoison that must never be read. The blocks of the place before are
  // given back first.
  FarAddr place(const std::string& image, uint8_t fill = 0);
  // A file of drive C:, and its name as a NUL-terminated string in DOS memory
  // (the same few bytes each time).
  FarAddr file(const std::string& name, const std::string& bytes);

  uint16_t play_voc(FarAddr image, uint16_t length = 0) { return request(6, 0, length, image).ax; }
  uint16_t play_wav(FarAddr image, uint16_t length = 0) { return request(58, 0, length, image).ax; }
  bool playing() { return request(8).ax != 0; }
  void stop() { request(7); }
  void poll() { request(66); }

  // Lets emulated time pass (the tick and the DSP's interrupts run).
  void wait(double seconds);
  // Lets time pass in steps of `step_ms` until `done` holds (true) or
  // `seconds_most` have passed (false).
  bool wait_until(const std::function<bool()>& done, double seconds_most, double step_ms = 0.1);
  double now_seconds() { return pc::seconds_from_ticks(h.pc().now()); }
  // Lets time pass in steps of `step_ms` until playback ends or
  // `seconds_most` have passed, noting each sample the DSP plays (read
  // back from its DAC, at rates up to about 40 kHz).
  DspOutput capture(double seconds_most, double step_ms = 1);
  // The same, the DAC's levels themselves.
  DacStream capture_levels(double seconds_most, double step_ms = 1);

  // Bytes written to the DSP's command port since the last call (which
  // forgets every port's writes).
  std::vector<uint8_t> take_dsp_writes();
  // Bytes written to `port` since the last take_dsp_writes.
  std::vector<uint8_t> writes_to(uint16_t port) const;
  // The DMA controller's current address of channel 1 as an offset into
  // the ring, as of now.
  uint16_t ring_position();

  DigiPlayback& engine() { return h.data().digital.play; }
  DmaRing& ring() { return h.data().digital.ring; }
  std::string ring_bytes(uint16_t from, uint16_t count);
  pc::Dsp& dsp() { return h.pc().dsp(); }

  DriverHarness h;

 private:
  bool tick_polls_;
  int irq_;
  std::vector<uint16_t> placed_;
  FarAddr name_{0, 0};
  std::vector<pc::PortAccess> writes_;
};

// Exact: the DSP's rate for a time constant.
inline double dsp_rate(uint8_t tc) { return 1e6 / (256 - tc); }

// Where `needle` lies in `hay` as one run of consecutive samples, or -1.
long find_run(const std::vector<uint8_t>& hay, const std::string& needle);
// Empty when the two are equal; otherwise where they first differ.
std::string differs(const std::string& got, const std::string& want);
// Empty when `got` holds `sound` whole and in order from the first sample of
// `sound` on (equal neighbours counted once, as the output shows them);
// otherwise where and how they part.
std::string played_whole(const std::vector<uint8_t>& got, const std::string& sound);

}  // namespace test_support
