/*
 * Provides two steps of Harris corner detection: products of halved central differences for the
 * interior pixels, and a search of a 5 x 5 window for the highest corner score. The search reads
 * its three planes as given and does no summing itself.
 */
#include "visilib_harris.h"

extern "C" int LocalHarris_grad(const uint8_t* src, int srcStride, int width, int height, int16_t* gxx,
                                int16_t* gyy, int16_t* gxy, int dstStride) {
    if (!src || !gxx || !gyy || !gxy || width < 3 || height < 3) return -1;
    for (int y = 1; y <= height - 2; ++y) {
        const uint8_t* row = src + y * srcStride;
        for (int x = 1; x <= width - 2; ++x) {
            const int gx = (row[x + 1] - row[x - 1]) >> 1;
            const int gy = (row[x + srcStride] - row[x - srcStride]) >> 1;
            // Pixel (1, 1) lands at index 0, so each output plane is (width - 2) x (height - 2).
            const int out = (y - 1) * dstStride + (x - 1);
            gxx[out] = static_cast<int16_t>(gx * gx);
            gyy[out] = static_cast<int16_t>(gy * gy);
            gxy[out] = static_cast<int16_t>(gx * gy);
        }
    }
    return 0;
}

extern "C" void LocalHarris_cornerscore(const int16_t* sxx, const int16_t* syy, const int16_t* sxy, int stride,
                                        int32_t* bestScore, int32_t* bestIndex) {
    for (int row = 0; row < 5; ++row) {
        for (int col = 0; col < 5; ++col) {
            const int at = row * stride + col;
            const int64_t xx = sxx[at], yy = syy[at], xy = sxy[at];
            const int64_t trace = xx + yy;
            // Determinant minus trace squared / 16: xx = yy = 100 and xy = 0 give 10000 - 2500 =
            // 7500. The squared trace can pass 32 bits, hence the 64-bit operands.
            const int32_t score = static_cast<int32_t>(xx * yy - xy * xy - ((trace * trace) >> 4));
            // The caller must initialise *bestScore; ties keep the earlier position.
            if (score > *bestScore) {
                *bestScore = score;
                *bestIndex = row * 5 + col;
            }
        }
    }
}
