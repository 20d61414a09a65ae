#include "driver/digital/digital_state.h"

#include "driver/core/driver_data.h"

namespace drv {

namespace {

// The canonical header with every number 0, until a WAV start overwrites it.
constexpr uint8_t WAV_HEADER_INITIAL[WAV_HEADER_BYTES] = {
    'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 0, 0, 0, 0, 0, 0,
    0,   0,   0,   0,   0, 0, 0, 0, 0,   0,   0,   0,   0,   0,   'd', 'a', 't', 'a', 0, 0, 0, 0};

}  // namespace

void digital_data_init() {
  DigitalState& d = drv_data().digital;
  d.dsp.base_port = DSP_DEFAULT_PORT;
  for (uint16_t i = 0; i < DMA_AREA_BYTES; ++i) d.dma_area[i] = SILENCE_PCM8;
  for (uint16_t i = 0; i < WAV_HEADER_BYTES; ++i) d.wav_header[i] = WAV_HEADER_INITIAL[i];
}

}  // namespace drv
