#include "visilib_filter.h"

namespace {
const int kWeights[5] = {1, 4, 6, 4, 1};
}

extern "C" int FilterGaussian5x5s16Q(const int16_t* src, int width, int height, int srcStride, int16_t* dst,
                                     int dstStride) {
    if (!src || !dst || width < 5 || height < 5) return -1;
    for (int y = 0; y + 5 <= height; ++y) {
        for (int x = 0; x + 5 <= width; ++x) {
            int32_t sum = 0;
            for (int j = 0; j < 5; ++j) {
                const int16_t* row = src + (y + j) * srcStride + x;
                for (int i = 0; i < 5; ++i) sum += kWeights[j] * kWeights[i] * row[i];
            }
            dst[y * dstStride + x] = static_cast<int16_t>((sum + 128) >> 8);
        }
    }
    return 0;
}
