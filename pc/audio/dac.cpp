#include "pc/audio/dac.h"

namespace pc {

void Dac::set(Ticks now, float level) {
  if (level == level_) return;
  catch_up(now);
  level_ = level;
}

}  // namespace pc
