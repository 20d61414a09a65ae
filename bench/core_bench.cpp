// The physical limits of a render: how fast an OPL2 core makes nine sounding
// voices by itself, and what each libsoxr quality costs to bring a stream of
// the chip's rate to an output rate. Prints one line per measure; nothing
// here is checked, the figures are for comparing with a whole render made in
// the same run (scripts/bench).
//
//   korvun_core_bench core [NAME] [SECONDS]   the core alone (default nuked, 180 s)
//   korvun_core_bench rest [NAME] [SECONDS]   the same after the nine notes ended
//                                             (every operator's envelope off)
//   korvun_core_bench soxr [SECONDS] [RATE]   every resampler quality on FM music
#include <soxr.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/nine_voices.h"
#include "pc/opl2_core.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

using bench::nine_voices;

int core_speed(const std::string& name, double seconds, bool rest) {
  auto core = nine_voices(name);
  if (!core) {
    std::fprintf(stderr, "korvun_core_bench: no core '%s'\n", name.c_str());
    return 2;
  }
  std::vector<float> out;
  out.reserve(4096);
  if (rest) {
    // The notes sound a tenth of a second, are let go at the fastest
    // release, and have died away before the measure begins.
    core->generate(pc::kOpl2SampleRate / 10, out);
    for (uint8_t v = 0; v < 9; ++v) {
      const uint8_t m = uint8_t((v / 3) * 8 + v % 3);
      core->write(uint8_t(0x80 + m), 0x2F);
      core->write(uint8_t(0x83 + m), 0x2F);
      core->write(uint8_t(0xB0 + v), 0x12);
    }
    core->generate(pc::kOpl2SampleRate / 10, out);
  }
  const size_t samples = size_t(seconds * pc::kOpl2SampleRate);
  const auto start = Clock::now();
  for (size_t done = 0; done < samples; done += 4096) {
    out.clear();
    core->generate(4096, out);
  }
  const double wall = seconds_since(start);
  std::printf("%s %s %.3f s of sound in %.3f s: %.1fx real time\n", rest ? "rest" : "core", name.c_str(), seconds,
              wall, seconds / wall);
  return 0;
}

// Resamples `in` (stereo frames at the chip's rate) as the mixdown does, in
// blocks of 5 ms; returns the wall seconds spent.
double resample(const std::vector<float>& in, unsigned rate, unsigned long quality, std::vector<float>& out) {
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t q = soxr_quality_spec(quality, 0);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_error_t err = nullptr;
  soxr_t s = soxr_create(pc::kOpl2SampleRate, rate, 2, &err, &io, &q, &runtime);
  if (err) return -1;
  out.clear();
  float buf[8192];
  const size_t block = pc::kOpl2SampleRate / 200;
  const auto start = Clock::now();
  for (size_t at = 0;; at += block) {
    const bool last = at >= in.size() / 2;
    const size_t n = last ? 0 : std::min(block, in.size() / 2 - at);
    const float* p = last ? nullptr : in.data() + 2 * at;
    size_t used = 0, made = 0;
    do {
      soxr_process(s, p, n, &used, buf, sizeof buf / sizeof buf[0] / 2, &made);
      out.insert(out.end(), buf, buf + 2 * made);
      p = nullptr;  // the block went in whole: the rest of the loop only drains (or flushes at the end)
      if (!last) break;
    } while (made > 0);
    if (last) break;
  }
  const double wall = seconds_since(start);
  soxr_delete(s);
  return wall;
}

int soxr_costs(double seconds, unsigned rate) {
  // Music-like input: the nine voices with their notes changing.
  auto core = nine_voices("nuked");
  std::vector<float> mono, in;
  const size_t samples = size_t(seconds * pc::kOpl2SampleRate);
  for (size_t done = 0; done < samples; done += 4096) {
    core->write(uint8_t(0xA0 + done / 4096 % 9), uint8_t(done / 16));
    core->generate(4096, mono);
  }
  for (float v : mono) in.insert(in.end(), {v * 0.8f, v * 0.8f});
  struct Level {
    const char* name;
    unsigned long recipe;
  };
  const Level levels[] = {{"quick", SOXR_QQ}, {"low", SOXR_LQ},   {"medium", SOXR_MQ},
                          {"high", SOXR_HQ},  {"very high", SOXR_VHQ}};
  std::vector<float> best;
  resample(in, rate, SOXR_VHQ, best);
  for (const Level& l : levels) {
    std::vector<float> out;
    const double wall = resample(in, rate, l.recipe, out);
    // Against the very high quality, aligned by each one's own delay (both
    // were flushed, so their ends meet).
    double diff = 0, power = 0;
    const size_t n = std::min(out.size(), best.size());
    for (size_t i = 0; i < n; ++i) {
      const double d = double(out[out.size() - n + i]) - double(best[best.size() - n + i]);
      diff += d * d;
      power += double(best[best.size() - n + i]) * best[best.size() - n + i];
    }
    const double snr = diff > 0 ? 10 * std::log10(power / diff) : INFINITY;
    std::printf("soxr %-9s %.3f s for %.0f s of stereo: %.0fx real time, %.1f dB from very high\n", l.name, wall,
                seconds, seconds / wall, snr);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "core";
  if (what == "core" || what == "rest") {
    const std::string name = argc > 2 ? argv[2] : pc::default_opl2_core();
    return core_speed(name, argc > 3 ? std::atof(argv[3]) : 180.0, what == "rest");
  }
  if (what == "soxr") return soxr_costs(argc > 2 ? std::atof(argv[2]) : 60.0, argc > 3 ? unsigned(std::atoi(argv[3])) : 48000);
  std::fprintf(stderr, "usage: korvun_core_bench core|rest [NAME] [SECONDS] | soxr [SECONDS] [RATE]\n");
  return 2;
}
