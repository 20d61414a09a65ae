// The pulse width of each sample value, in timer clocks. The curve is
// steepest around silence (127 gives 27, 128 gives 32, 129 gives 37), so the
// small deviations of quiet sound move the cone most, and flattens towards
// both ends; it is not symmetric about 128. Values 0 to 10 give 0, which
// channel 2 takes as its longest count: low for the whole sample period.
#include "driver/speaker/speaker.h"

namespace drv {

const uint8_t spk_width_table[256] = {
     0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  1,  1,  1,  1,  1,  // 00h
     1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  2,  2,  2,  2,  // 10h
     2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  3,  3,  3,  3,  3,  3,  // 20h
     3,  3,  3,  3,  3,  3,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  // 30h
     4,  5,  5,  5,  5,  5,  5,  5,  5,  5,  6,  6,  6,  6,  6,  6,  // 40h
     6,  6,  7,  7,  7,  7,  7,  7,  8,  8,  8,  8,  8,  8,  9,  9,  // 50h
     9,  9,  9, 10, 10, 10, 10, 11, 11, 11, 11, 12, 12, 12, 13, 13,  // 60h
    13, 14, 14, 15, 15, 16, 16, 17, 18, 18, 19, 20, 21, 23, 25, 27,  // 70h
    32, 37, 39, 41, 43, 44, 45, 46, 46, 47, 48, 48, 49, 49, 50, 50,  // 80h
    51, 51, 51, 52, 52, 52, 53, 53, 53, 53, 54, 54, 54, 54, 55, 55,  // 90h
    55, 55, 55, 56, 56, 56, 56, 56, 56, 57, 57, 57, 57, 57, 57, 58,  // A0h
    58, 58, 58, 58, 58, 58, 58, 59, 59, 59, 59, 59, 59, 59, 59, 59,  // B0h
    60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 61, 61, 61, 61, 61,  // C0h
    61, 61, 61, 61, 61, 61, 61, 62, 62, 62, 62, 62, 62, 62, 62, 62,  // D0h
    62, 62, 62, 62, 62, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63,  // E0h
    63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63,  // F0h
};

}  // namespace drv
