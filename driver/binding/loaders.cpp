// The whole-file loaders: a file opened and sized by the driver (function 23),
// read by it (function 24) into one block of far memory (a sequence image
// whole, in as many reads as its size takes), and, for an IBK bank at least
// as long as a whole IBK, handed to the driver's bank loader (function 57)
// and released.
#include "driver/binding/driver_api.h"

namespace {

constexpr uint32_t IMAGE_MAX_BYTES = 65535;  // an image is at most one segment's worth
constexpr uint8_t FN_FM_LOAD_BANK = 57;
// A whole IBK file: its magic, 128 records of 16 bytes and 128 names of 9.
constexpr int32_t IBK_FILE_BYTES = 4 + 128 * 16 + 128 * 9;

// A file longer than one image is read in pieces of this many bytes.
constexpr uint16_t READ_PIECE = 0x8000;

// The first `bytes` of the file just opened in a new block: one read of them
// all when they are at most IMAGE_MAX_BYTES, else reads of READ_PIECE bytes
// each, every one at the block's next byte as a normalised far address, so
// that it stays inside the segment it is made through. A read that delivers
// less than it asked ends the load; the rest of the block stays as allocated.
FarAddr read_whole(uint32_t bytes) {
  FarAddr block = rt_farmalloc(bytes);
  if (far_is_null(block)) return FAR_NULL;
  const uint32_t most = bytes <= IMAGE_MAX_BYTES ? IMAGE_MAX_BYTES : READ_PIECE;
  for (uint32_t done = 0; done < bytes;) {
    const uint16_t piece = uint16_t(bytes - done < most ? bytes - done : most);
    if (file_read(far_advance(block, done), piece) != piece) break;
    done += piece;
  }
  return block;
}

// The file named at `name`, at most its first `most` bytes, in a new block.
FarAddr load_image(FarAddr name, uint32_t most) {
  int32_t size = file_open_sized(name);
  if (size <= 0) return FAR_NULL;  // failure (FFFFFFFFh), or nothing to load
  return read_whole(uint32_t(size) > most ? most : uint32_t(size));
}

}  // namespace

FarAddr load_file_image(FarAddr name) { return load_image(name, IMAGE_MAX_BYTES); }

// FAR_NULL, too, when free memory does not hold the file.
FarAddr load_sequence_image(FarAddr name) { return load_image(name, 0xFFFFFFFFu); }

FarAddr load_file_image_within(FarAddr name, uint32_t most, int32_t& size) {
  size = file_open_sized(name);
  if (size <= 0 || uint32_t(size) > most || uint32_t(size) > IMAGE_MAX_BYTES) return FAR_NULL;
  return read_whole(uint32_t(size));
}

int16_t load_bank_file(FarAddr name) {
  // Function 57 takes all 128 records from the image: from a shorter file
  // they would come from whatever memory follows the block, so such a file
  // cannot be loaded, like one that does not open.
  int32_t size = file_open_sized(name);
  if (size < IBK_FILE_BYTES) return -1;
  FarAddr image = read_whole(uint32_t(size) > IMAGE_MAX_BYTES ? IMAGE_MAX_BYTES : uint32_t(size));
  if (far_is_null(image)) return -1;
  driver_request(FN_FM_LOAD_BANK, 0, 0, image.seg, image.off);
  rt_farfree(image);  // the driver keeps its own copy of the instruments
  return 0;
}
