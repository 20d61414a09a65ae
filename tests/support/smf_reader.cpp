#include "tests/support/smf_reader.h"

#include <stdexcept>

namespace test_support {

Smf read_smf(const std::string& f) {
  Smf smf;
  size_t at = 0;
  auto u = [&](int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | uint8_t(f.at(at++));
    return v;
  };
  auto vlq = [&] {
    uint64_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const uint8_t b = uint8_t(f.at(at++));
      v = v << 7 | (b & 0x7F);
      if (!(b & 0x80)) return v;
    }
    throw std::runtime_error("a delta time longer than four bytes");
  };
  try {
    if (f.compare(0, 4, "MThd") != 0) throw std::runtime_error("no MThd");
    at = 4;
    if (u(4) != 6) throw std::runtime_error("a header that is not 6 bytes");
    smf.format = int(u(2));
    smf.tracks = int(u(2));
    smf.division = int(u(2));
    if (f.compare(at, 4, "MTrk") != 0) throw std::runtime_error("no MTrk");
    at += 4;
    // The length first: u() moves `at`, and the operands of + are unsequenced.
    const uint32_t length = u(4);
    const size_t track_end = at + length;
    uint64_t tick = 0;
    uint8_t running = 0;
    bool ended = false;
    while (at < track_end && !ended) {
      tick += vlq();
      uint8_t status = uint8_t(f.at(at));
      if (status & 0x80)
        ++at;
      else if (running == 0)
        throw std::runtime_error("data without a status");
      else
        status = running;
      SmfEvent e{tick, {status}};
      if (status == 0xFF) {
        e.bytes.push_back(uint8_t(f.at(at++)));
        const uint64_t n = vlq();
        for (uint64_t i = 0; i < n; ++i) e.bytes.push_back(uint8_t(f.at(at++)));
        ended = e.bytes[1] == 0x2F;
      } else if (status == 0xF0 || status == 0xF7) {
        const uint64_t n = vlq();
        for (uint64_t i = 0; i < n; ++i) e.bytes.push_back(uint8_t(f.at(at++)));
        running = 0;
      } else {
        running = status;
        const int n = (status & 0xE0) == 0xC0 ? 1 : 2;
        for (int i = 0; i < n; ++i) e.bytes.push_back(uint8_t(f.at(at++)));
      }
      smf.events.push_back(e);
    }
    if (!ended) throw std::runtime_error("no end of track");
    if (at != track_end) throw std::runtime_error("bytes after the end of track");
  } catch (const std::exception& e) {
    smf.error = e.what();
  }
  return smf;
}

std::vector<SmfEvent> messages_of(const Smf& smf) {
  std::vector<SmfEvent> out;
  for (const SmfEvent& e : smf.events)
    if (e.bytes[0] != 0xFF) out.push_back(e);
  return out;
}

}  // namespace test_support
