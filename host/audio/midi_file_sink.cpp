#include "host/audio/midi_file_sink.h"

#include <algorithm>

#include "host/audio/finished_file.h"
#include "pc/pc.h"

namespace host {

namespace {

// A variable-length quantity: seven bits a byte, most significant first.
std::string vlq(uint64_t value) {
  std::string out(1, char(value & 0x7F));
  while (value >>= 7) out.insert(out.begin(), char(0x80 | (value & 0x7F)));
  return out;
}

std::string big_endian(uint32_t value, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out += char((value >> (8 * i)) & 0xFF);
  return out;
}

}  // namespace

uint64_t MidiFileSink::tick_of(pc::Ticks at) {
  // ticks = seconds * kDivision * 1e6 / kTempo, seconds = at * 22 / 315e6:
  // at * 44 / 328125 for these values, kept exact and rounded.
  static_assert(kDivision == 960 && kTempo == 500000, "the ratio below is worked out for these");
  constexpr uint64_t kNum = 44, kDen = 328125;
  return (at * kNum + kDen / 2) / kDen;
}

void MidiFileSink::event(uint64_t tick, const std::string& bytes) {
  tick = std::max(tick, last_tick_);
  track_ += vlq(tick - last_tick_) + bytes;
  event_ends_.push_back(track_.size());
  last_tick_ = tick;
  ++events_;
}

void MidiFileSink::midi_byte(pc::Ticks at, uint8_t byte) {
  if (!stream_.feed(byte)) return;
  const std::vector<uint8_t>& m = stream_.message();
  const std::string bytes(m.begin(), m.end());
  const uint8_t status = m[0];
  if (status < 0xF0)
    event(tick_of(at), bytes);
  else if (status == 0xF0)
    event(tick_of(at), bytes.substr(0, 1) + vlq(bytes.size() - 1) + bytes.substr(1));
  else if (status != kActiveSensing)
    event(tick_of(at), std::string(1, char(0xF7)) + vlq(bytes.size()) + bytes);
}

std::string MidiFileSink::assemble(const std::string& track) {
  const std::string tempo = std::string("\x00\xFF\x51\x03", 4) + big_endian(kTempo, 3);
  const std::string chunk = tempo + track;
  return std::string("MThd") + big_endian(6, 4) + big_endian(0, 2) + big_endian(1, 2) + big_endian(kDivision, 2) +
         "MTrk" + big_endian(uint32_t(chunk.size()), 4) + chunk;
}

std::string MidiFileSink::file(pc::Ticks end) const {
  const uint64_t end_tick = std::max(tick_of(end), last_tick_);
  return assemble(track_ + vlq(end_tick - last_tick_) + std::string("\xFF\x2F\x00", 3));
}

std::string MidiFileSink::file(pc::Ticks end, size_t most_bytes) const {
  std::string whole = file(end);
  if (whole.size() <= most_bytes) return whole;
  const std::string end_of_track("\x00\xFF\x2F\x00", 4);
  const size_t frame = assemble(end_of_track).size();
  if (most_bytes < frame) return {};
  const auto fits = std::upper_bound(event_ends_.begin(), event_ends_.end(), most_bytes - frame);
  const size_t kept = fits == event_ends_.begin() ? 0 : *(fits - 1);
  return assemble(track_.substr(0, kept) + end_of_track);
}

MidiFileOutput::MidiFileOutput(pc::Pc& pc, const std::string& path, std::FILE* file)
    : pc_(pc), path_(path), file_(file) {
  if (!file_) return;
  pc_.mpu().add_listener(&sink_);
}

MidiFileOutput::~MidiFileOutput() {
  if (!file_) return;
  pc_.mpu().remove_listener(&sink_);
  std::fclose(file_);
}

std::string MidiFileOutput::finish() {
  if (!file_) return "";
  pc_.mpu().remove_listener(&sink_);
  const pc::Ticks end = pc_.now();
  std::FILE* f = file_;
  file_ = nullptr;
  const std::string problem = write_finished_file(
      f, sink_.file(end), [this, end](size_t most) { return sink_.file(end, most); },
      "the messages that fitted, their track ended after the last");
  return problem.empty() ? "" : "cannot write the MIDI file '" + path_ + "': " + problem;
}

}  // namespace host
