#include "fuzz/hostile_client.h"

#include <vector>

#include "driver/binding/request.h"

namespace fuzz {
namespace {

constexpr const char* kFileName = "HOSTILE.DAT";
constexpr const char* kDosName = "C:HOSTILE.DAT";
constexpr double kPauseUnit = 0.004;  // seconds

struct Step {
  enum class Kind { overwrite, request, pause } kind = Kind::pause;
  // overwrite
  Machine::Area area = Machine::Area::driver;
  uint16_t offset = 0;
  const uint8_t* bytes = nullptr;
  size_t count = 0;
  // request
  Regs regs{};
  uint8_t address = 0;
  // pause
  uint8_t pause = 0;
};

Machine::Area area_of(uint8_t choice) { return static_cast<Machine::Area>(choice % 4); }

std::vector<Step> read_steps(Bytes& in) {
  std::vector<Step> steps(in.byte() % (kMostSteps + 1));
  for (Step& s : steps) {
    const uint8_t op = in.byte();
    switch (op & 3) {
      case 0:
        s.kind = Step::Kind::overwrite;
        s.area = area_of(in.byte());
        s.offset = in.word();
        s.count = size_t(in.byte()) + 1;
        s.bytes = in.rest();
        if (s.count > in.rest_size()) s.count = in.rest_size();
        for (size_t i = 0; i < s.count; ++i) in.byte();
        break;
      case 1:
      case 2: {
        s.kind = Step::Kind::request;
        const uint8_t ah = in.byte(), al = in.byte();
        s.regs.ax = reg_make(ah, al);
        s.regs.bx = in.word();
        s.regs.cx = in.word();
        s.regs.dx = in.word();
        s.regs.si = in.word();
        s.regs.di = in.word();
        s.regs.bp = in.word();
        s.regs.ds = in.word();
        s.address = in.byte() % 4;
        break;
      }
      default:
        s.kind = Step::Kind::pause;
        s.pause = in.byte();
        break;
    }
  }
  return steps;
}

}  // namespace

Machine::End run_hostile_client(const uint8_t* data, size_t size) {
  Bytes in(data, size);
  const std::vector<Step> steps = read_steps(in);
  Machine m(Machine::Card::sound_blaster);
  m.put_file(kFileName, in.rest(), in.rest_size());
  return m.run_hostile(
      [&] {
        const FarAddr image = m.copy_in(in.rest(), in.rest_size());
        const FarAddr name = m.text(kDosName);
        for (const Step& s : steps) {
          switch (s.kind) {
            case Step::Kind::overwrite: {
              const Machine::Span a = m.area(s.area);
              const uint32_t at = s.offset % a.size;
              const size_t count = s.count < a.size - at ? s.count : a.size - at;
              m.poke(far_advance(a.at, at), s.bytes, count);
              break;
            }
            case Step::Kind::request: {
              Regs r = s.regs;
              switch (s.address) {
                case 1:
                  if (!far_is_null(image)) r.dx = image.seg;
                  break;
                case 2:
                  r.dx = name.seg, r.di = name.off;
                  break;
                case 3: {
                  const Machine::Span a = m.area(area_of(uint8_t(r.dx)));
                  const FarAddr at = far_advance(a.at, r.di % a.size);
                  r.dx = at.seg, r.di = at.off;
                  break;
                }
                default: break;
              }
              soft_int(DRIVER_INT, r);
              break;
            }
            case Step::Kind::pause: m.play(s.pause * kPauseUnit, nullptr); break;
          }
        }
      },
      kHostileSeconds);
}

}  // namespace fuzz
