#include "driver/digital/digi_source.h"

#include "driver/core/driver_data.h"
#include "driver/files/files.h"
#include "driver/sequencer/sequencer.h"

namespace drv {

uint16_t source_read(FarAddr to, uint16_t count) {
  if (count == 0) return 0;
  uint16_t result = 0;
  // A failed DOS read gives its error code, which is no count of bytes.
  if (!file_read_source(to, count, result)) return 0;
  return result;
}

uint32_t source_position() {
  const DriverFile& f = drv_data().file;
  if (f.memory_source) return f.memory_position;
  uint32_t pointer = 0;
  if (f.handle == FILE_NO_HANDLE || dos_seek(f.handle, DOS_SEEK_CUR, 0, &pointer) != 0) return SOURCE_NO_POSITION;
  return pointer - entry_offset(f.entry);
}

uint32_t source_left() {
  const DriverFile& f = drv_data().file;
  uint32_t size = entry_size(f.entry);
  if (f.memory_source) size = uint16_t(size);
  const uint32_t position = source_position();
  return position < size ? size - position : 0;
}

void source_skip(uint32_t count) {
  const uint32_t left = source_left();
  if (count > left) count = left;
  if (count == 0) return;
  DriverFile& f = drv_data().file;
  if (f.memory_source) {
    f.memory_position = uint16_t(f.memory_position + count);
    return;
  }
  uint32_t pointer = 0;
  dos_seek(f.handle, DOS_SEEK_CUR, int32_t(count), &pointer);
}

void source_seek(uint32_t position) {
  DriverFile& f = drv_data().file;
  if (f.memory_source) {
    f.memory_position = uint16_t(position);
    return;
  }
  uint32_t pointer = 0;
  dos_seek(f.handle, DOS_SEEK_SET, int32_t(entry_offset(f.entry) + position), &pointer);
}

uint16_t source_image_length(FarAddr image, uint16_t given, uint16_t most) {
  const uint16_t end = seq_image_end(image);
  uint16_t length = end > image.off ? uint16_t(end - image.off) : 0;
  if (given != 0 && given < length) length = given;
  return length < most ? length : most;
}

}  // namespace drv
