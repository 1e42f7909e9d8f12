#include "visilib_error.h"
#include "visilib_harris.h"

#include <cstdint>

namespace {

// An 11 x 11 window around the candidate gives 9 x 9 gradient products; the 5 x 5
// smoothing leaves the central 5 x 5 candidates.
constexpr int kWindow = 11;
constexpr int kProducts = kWindow - 2;
constexpr int kCandidates = 5;

// The binomial 5-tap sum in one direction; the 5 x 5 Gaussian is its outer
// product, and every sum is exact in 32 bits, so smoothing the columns and then
// the rows gives the full window's sums.
inline int32_t taps(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e) {
    return a + 4 * b + 6 * c + 4 * d + e;
}

// The three smoothed products at the 5 x 5 candidates, as LocalHarris_grad and
// FilterGaussian5x5s16Q compute them, from the window's top-left pixel.
inline void smoothedProducts(const uint8_t* corner, int pitch, int16_t* sxx, int16_t* syy, int16_t* sxy) {
    // The halved central differences lie in [-128, 127]: their products fit 16 bits.
    int16_t pxx[kProducts][kProducts], pyy[kProducts][kProducts], pxy[kProducts][kProducts];
    for (int r = 0; r < kProducts; ++r) {
        const uint8_t* row = corner + static_cast<int64_t>(r + 1) * pitch + 1;
        const uint8_t* above = row - pitch;
        const uint8_t* below = row + pitch;
        for (int c = 0; c < kProducts; ++c) {
            const int gx = (row[c + 1] - row[c - 1]) >> 1;
            const int gy = (below[c] - above[c]) >> 1;
            pxx[r][c] = static_cast<int16_t>(gx * gx);
            pyy[r][c] = static_cast<int16_t>(gy * gy);
            pxy[r][c] = static_cast<int16_t>(gx * gy);
        }
    }
    for (int r = 0; r < kCandidates; ++r) {
        int32_t vxx[kProducts], vyy[kProducts], vxy[kProducts];
        for (int c = 0; c < kProducts; ++c) {
            vxx[c] = taps(pxx[r][c], pxx[r + 1][c], pxx[r + 2][c], pxx[r + 3][c], pxx[r + 4][c]);
            vyy[c] = taps(pyy[r][c], pyy[r + 1][c], pyy[r + 2][c], pyy[r + 3][c], pyy[r + 4][c]);
            vxy[c] = taps(pxy[r][c], pxy[r + 1][c], pxy[r + 2][c], pxy[r + 3][c], pxy[r + 4][c]);
        }
        for (int c = 0; c < kCandidates; ++c) {
            const int at = r * kCandidates + c;
            sxx[at] = static_cast<int16_t>((taps(vxx[c], vxx[c + 1], vxx[c + 2], vxx[c + 3], vxx[c + 4]) + 128) >> 8);
            syy[at] = static_cast<int16_t>((taps(vyy[c], vyy[c + 1], vyy[c + 2], vyy[c + 3], vyy[c + 4]) + 128) >> 8);
            sxy[at] = static_cast<int16_t>((taps(vxy[c], vxy[c + 1], vxy[c + 2], vxy[c + 3], vxy[c + 4]) + 128) >> 8);
        }
    }
}

// Built for the host's baseline vector unit and for AVX2, chosen on the first call.
__attribute__((flatten)) void smoothedProductsBaseline(const uint8_t* corner, int pitch, int16_t* sxx, int16_t* syy,
                                                        int16_t* sxy) {
    smoothedProducts(corner, pitch, sxx, syy, sxy);
}

__attribute__((flatten, target("avx2"))) void smoothedProductsAvx2(const uint8_t* corner, int pitch, int16_t* sxx,
                                                                    int16_t* syy, int16_t* sxy) {
    smoothedProducts(corner, pitch, sxx, syy, sxy);
}

}  // namespace

extern "C" int vslLocalHarrisMaxu8(const uint8_t* pixels, int width, int height, int stride, int x, int y,
                                   int* maxX, int* maxY, int32_t* maxScore) {
    const int pitch = stride != 0 ? stride : width;
    if (!pixels || width <= 0 || height <= 0 || pitch < width || !maxX || !maxY || !maxScore) {
        vsl_err_printf("vslLocalHarrisMaxu8", __LINE__, "bad parameters");
        return 0;
    }
    if (x < 5 || y < 5 || static_cast<int64_t>(x) + 6 > pitch || static_cast<int64_t>(y) + 6 > height) return 0;

    // Called once per corner candidate: the three kernels' work is done in one
    // pass over the window, straight from the image.
    const uint8_t* corner = pixels + static_cast<int64_t>(y - 5) * pitch + (x - 5);
    int16_t sxx[kCandidates * kCandidates], syy[kCandidates * kCandidates], sxy[kCandidates * kCandidates];
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        smoothedProductsAvx2(corner, pitch, sxx, syy, sxy);
    else
        smoothedProductsBaseline(corner, pitch, sxx, syy, sxy);

    int32_t score = -1;
    int32_t index = -1;
    LocalHarris_cornerscore(sxx, syy, sxy, kCandidates, &score, &index);
    if (index < 0) return 0;
    *maxScore = score;
    *maxX = x - 2 + index % 5;
    *maxY = y - 2 + index / 5;
    return 1;
}
