#include "pc/opl2_core.h"

#include <adplug/emuopl.h>
#include <adplug/kemuopl.h>
#include <adplug/wemuopl.h>

#include "pc/opl2_nuked.h"

namespace pc {
namespace {

// libadplug's other emulators all speak Copl and fill one channel.
template <class Chip>
class AdplugCore : public Opl2Core {
 public:
  template <class... Args>
  AdplugCore(float gain, Args... args) : chip_(args...), gain_(gain) {
    chip_.init();
  }
  void write(uint8_t index, uint8_t value) override { chip_.write(index, value); }
  void generate(size_t count, std::vector<float>& out) override {
    while (count > 0) {
      const size_t n = count < kBlock ? count : kBlock;
      chip_.update(buffer_, int(n));
      for (size_t i = 0; i < n; ++i) out.push_back(float(buffer_[i]) * gain_);
      count -= n;
    }
  }

 private:
  static constexpr size_t kBlock = 512;
  Chip chip_;
  float gain_;  // to full scale, with the cores brought to one loudness
  short buffer_[kBlock];
};

}  // namespace

const std::vector<std::string>& opl2_core_names() {
  static const std::vector<std::string> names = {"nuked", "mame", "ken", "woody"};
  return names;
}

const char* default_opl2_core() { return "nuked"; }

// Samples are on the chip's own scale: full scale is the full scale of its
// DAC (the YM3014), where one operator at full level peaks at an eighth, as
// it does on the chip. The cores differ in their raw numbers (one operator
// comes out of most at about 4,100 of 32,767 and of Ken's at 6,850); each is
// scaled to that eighth, so that every core sounds equally loud.
constexpr float kOperatorPeak = 1.0f / 8;
constexpr float kTypicalPeak = 4100.0f;
constexpr float kKenPeak = 6850.0f;

std::unique_ptr<Opl2Core> make_opl2_core(const std::string& name) {
  const int rate = int(kOpl2SampleRate);
  const float gain = kOperatorPeak / kTypicalPeak;
  if (name == "nuked") return make_nuked_opl2_core(gain);
  if (name == kLibraryNuked) return make_library_nuked_opl2_core(gain);
  if (name == "mame") return std::make_unique<AdplugCore<CEmuopl>>(gain, rate, true, false);
  if (name == "ken") return std::make_unique<AdplugCore<CKemuopl>>(kOperatorPeak / kKenPeak, rate, true, false);
  if (name == "woody") return std::make_unique<AdplugCore<CWemuopl>>(gain, rate, true, false);
  return nullptr;
}

}  // namespace pc
