#include "visilib_error.h"
#include "visilib_harris.h"

#include <emmintrin.h>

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

// Eight pixels widened to 16-bit lanes.
inline __m128i widen8(const uint8_t* p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}

// One product's five smoothed candidates of candidate row k, from the 9 product
// rows: columns 0 to 7 in p (16-bit lanes), column 8 in q.
inline void smoothRow(const __m128i* p, const int32_t* q, int k, int16_t* out) {
    const __m128i zero = _mm_setzero_si128();
    // The tap pairs (1, 4), (6, 4) and (1, 0) for the multiply-add of interleaved rows.
    const __m128i w14 = _mm_set1_epi32((4 << 16) | 1);
    const __m128i w64 = _mm_set1_epi32((4 << 16) | 6);
    const __m128i w10 = _mm_set1_epi32(1);
    const __m128i lo = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(p[k], p[k + 1]), w14),
                                                   _mm_madd_epi16(_mm_unpacklo_epi16(p[k + 2], p[k + 3]), w64)),
                                     _mm_madd_epi16(_mm_unpacklo_epi16(p[k + 4], zero), w10));
    const __m128i hi = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(p[k], p[k + 1]), w14),
                                                   _mm_madd_epi16(_mm_unpackhi_epi16(p[k + 2], p[k + 3]), w64)),
                                     _mm_madd_epi16(_mm_unpackhi_epi16(p[k + 4], zero), w10));
    const int32_t v8 = taps(q[k], q[k + 1], q[k + 2], q[k + 3], q[k + 4]);
    // Columns c to c + 3 for c = 1, 2 and 3, from the two halves.
    const __m128i v1 = _mm_or_si128(_mm_srli_si128(lo, 4), _mm_slli_si128(hi, 12));
    const __m128i v2 = _mm_or_si128(_mm_srli_si128(lo, 8), _mm_slli_si128(hi, 8));
    const __m128i v3 = _mm_or_si128(_mm_srli_si128(lo, 12), _mm_slli_si128(hi, 4));
    __m128i sum = _mm_add_epi32(_mm_add_epi32(lo, hi), _mm_slli_epi32(_mm_add_epi32(v1, v3), 2));
    sum = _mm_add_epi32(sum, _mm_add_epi32(_mm_slli_epi32(v2, 2), _mm_slli_epi32(v2, 1)));
    sum = _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(128)), 8);
    // The smoothed values fit 16 bits: the pack does not saturate.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(sum, sum));
    int32_t upper[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(upper), hi);
    out[4] = static_cast<int16_t>((taps(upper[0], upper[1], upper[2], upper[3], v8) + 128) >> 8);
}

// The three smoothed products at the 5 x 5 candidates, as LocalHarris_grad and
// FilterGaussian5x5s16Q compute them, from the window's top-left pixel: product
// columns 0 to 7 eight at a time, column 8 on its own.
void smoothedProducts(const uint8_t* corner, int pitch, int16_t* sxx, int16_t* syy, int16_t* sxy) {
    // The halved central differences lie in [-128, 127]: their products fit 16 bits.
    __m128i pxx[kProducts], pyy[kProducts], pxy[kProducts];
    int32_t qxx[kProducts], qyy[kProducts], qxy[kProducts];
    for (int r = 0; r < kProducts; ++r) {
        const uint8_t* row = corner + static_cast<int64_t>(r + 1) * pitch;
        const uint8_t* above = row - pitch + 1;
        const uint8_t* below = row + pitch + 1;
        const __m128i gx = _mm_srai_epi16(_mm_sub_epi16(widen8(row + 2), widen8(row)), 1);
        const __m128i gy = _mm_srai_epi16(_mm_sub_epi16(widen8(below), widen8(above)), 1);
        pxx[r] = _mm_mullo_epi16(gx, gx);
        pyy[r] = _mm_mullo_epi16(gy, gy);
        pxy[r] = _mm_mullo_epi16(gx, gy);
        const int gx8 = (row[10] - row[8]) >> 1;
        const int gy8 = (below[8] - above[8]) >> 1;
        qxx[r] = gx8 * gx8;
        qyy[r] = gy8 * gy8;
        qxy[r] = gx8 * gy8;
    }
    for (int k = 0; k < kCandidates; ++k) {
        smoothRow(pxx, qxx, k, sxx + k * kCandidates);
        smoothRow(pyy, qyy, k, syy + k * kCandidates);
        smoothRow(pxy, qxy, k, sxy + k * kCandidates);
    }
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
    smoothedProducts(corner, pitch, sxx, syy, sxy);

    int32_t score = -1;
    int32_t index = -1;
    LocalHarris_cornerscore(sxx, syy, sxy, kCandidates, &score, &index);
    if (index < 0) return 0;
    *maxScore = score;
    *maxX = x - 2 + index % 5;
    *maxY = y - 2 + index / 5;
    return 1;
}
