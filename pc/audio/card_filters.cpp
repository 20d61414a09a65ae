#include "pc/audio/card_filters.h"

#include "pc/pc.h"

namespace pc {

namespace {

using Pass = FilterSection::Pass;

struct CardStage {
  SoundBlaster card;
  MixerInput input;
  FilterSection section;
  bool switched;  // by the mixer's output filter bit
};

constexpr CardStage kCardStages[] = {
    {SoundBlaster::pro, MixerInput::voice, {Pass::low, 2, 3200}, true},
    {SoundBlaster::pro, MixerInput::fm, {Pass::low, 1, 8000}, false},
    {SoundBlaster::sb, MixerInput::voice, {Pass::low, 2, 4800}, false},
    {SoundBlaster::sb, MixerInput::fm, {Pass::low, 1, 12000}, false},
};

constexpr FilterSection kSpeakerCone[] = {{Pass::high, 2, 120}, {Pass::low, 2, 4500}};

}  // namespace

SourceFilter card_filter(SoundBlaster card, MixerInput input) {
  SourceFilter filter;
  if (input == MixerInput::speaker) filter.sections.assign(std::begin(kSpeakerCone), std::end(kSpeakerCone));
  for (const CardStage& stage : kCardStages) {
    if (stage.card != card || stage.input != input) continue;
    filter.sections.push_back(stage.section);
    filter.switched = stage.switched;
  }
  return filter;
}

}  // namespace pc
