// The patch comparisons of the stereo search: an N x N 8-bit patch against the
// N x N window of an image whose top-left pixel is pos, as a match strength
// (larger is better). NCC gives 128 x the correlation coefficient (0 for a flat
// patch or window), SAD 127 - the mean absolute difference. All arithmetic is
// single-precision float in a fixed order, so every instance and every caller
// gets the same value for the same pixels.
#ifndef VIO_STEREOPATCHCOMPARE_H
#define VIO_STEREOPATCHCOMPARE_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "AR/CV/Image/Image.h"
#include "AR/CV/Image/SmallImage.h"
#include "AR/Common/LogError.h"

namespace VIO {

// The strength of a site whose comparison window leaves the image; below every
// real strength, and never a valid one.
constexpr float STEREO_SITE_OUTSIDE_IMAGE = -130.0f;

// A square 8-bit patch of side N.
template <int N>
using StereoPatch = AR::CV::SmallImage<unsigned char, N, N>;

namespace StereoCompareDetail {

// Windows at least this flat (sum of squared deviations under 25 per pixel,
// a standard deviation under 5 grey levels) correlate as 0.
template <int N>
constexpr float flatnessThreshold() {
    return 25.0f * float(N * N);
}

// The patch's half of the correlation: its mean and its sum of squared
// deviations. The same for every window, so a search computes it once.
struct PatchMoments {
    float mean;
    float sumSquaredDeviations;
};

template <class PATCH>
PatchMoments patchMoments(const PATCH& patch) {
    constexpr int N = PATCH::WIDTH_;
    const float invCount = 1.0f / float(N * N);
    const unsigned char* p = patch.pixels();
    float sum = 0.0f;
    for (int i = 0; i < N * N; ++i) sum += float(p[i]);
    const float mean = sum * invCount;
    float spp = 0.0f;
    for (int i = 0; i < N * N; ++i) {
        const float d = float(p[i]) - mean;
        spp += d * d;
    }
    return PatchMoments{mean, spp};
}

// The window sample (u, v) of step S; each reported when it lies outside.
template <int S>
inline float sampleChecked(const AR::CV::Image8& image, const AR::CV::PixelPos& pos, int u, int v) {
    return float(image.at(pos.getItem(0) + S * u, pos.getItem(1) + S * v));
}

template <class PATCH, int S>
bool windowInside(const AR::CV::PixelPos& pos, const AR::CV::Image8& image) {
    constexpr int N = PATCH::WIDTH_;
    const int x0 = pos.getItem(0);
    const int y0 = pos.getItem(1);
    return image.pixels() != nullptr && x0 >= 0 && y0 >= 0 && x0 + S * (N - 1) < image.size().getItem(0) &&
           y0 + S * (N - 1) < image.size().getItem(1);
}

template <class PATCH, int S>
float nccWithMoments(const PATCH& patch, const PatchMoments& moments, const AR::CV::PixelPos& pos,
                     const AR::CV::Image8& image) {
    constexpr int N = PATCH::WIDTH_;
    const float invCount = 1.0f / float(N * N);
    const unsigned char* p = patch.pixels();
    float sumQ = 0.0f;
    float sqq = 0.0f;
    float spq = 0.0f;
    if (windowInside<PATCH, S>(pos, image)) {
        const ptrdiff_t stride = image.bufferSize().getItem(0);
        const unsigned char* base = image.pixels() + ptrdiff_t(pos.getItem(1)) * stride + pos.getItem(0);
        for (int v = 0; v < N; ++v) {
            const unsigned char* row = base + ptrdiff_t(S * v) * stride;
            for (int u = 0; u < N; ++u) sumQ += float(row[S * u]);
        }
        const float meanQ = sumQ * invCount;
        for (int v = 0; v < N; ++v) {
            const unsigned char* row = base + ptrdiff_t(S * v) * stride;
            const unsigned char* prow = p + v * N;
            for (int u = 0; u < N; ++u) {
                const float dq = float(row[S * u]) - meanQ;
                const float dp = float(prow[u]) - moments.mean;
                sqq += dq * dq;
                spq += dp * dq;
            }
        }
    } else {
        for (int v = 0; v < N; ++v)
            for (int u = 0; u < N; ++u) sumQ += sampleChecked<S>(image, pos, u, v);
        const float meanQ = sumQ * invCount;
        for (int v = 0; v < N; ++v) {
            for (int u = 0; u < N; ++u) {
                const float dq = sampleChecked<S>(image, pos, u, v) - meanQ;
                const float dp = float(p[v * N + u]) - moments.mean;
                sqq += dq * dq;
                spq += dp * dq;
            }
        }
    }
    if (moments.sumSquaredDeviations < flatnessThreshold<N>()) return 0.0f;
    if (sqq < flatnessThreshold<N>()) return 0.0f;
    return 128.0f * spq / sqrtf(moments.sumSquaredDeviations * sqq);
}

// 127 + sum * (-1 / N^2), the factor a single-precision constant.
template <int N>
inline float sadStrength(uint32_t sum) {
    const float factor = -1.0f / float(N * N);
    return float(sum) * factor + 127.0f;
}

}  // namespace StereoCompareDetail

// NCC of the patch against the window of step S (1 or 2) at pos.
template <class PATCH, int S>
float getNCC_inefficient(const PATCH& patch, const AR::CV::PixelPos& pos, const AR::CV::Image8& image) {
    return StereoCompareDetail::nccWithMoments<PATCH, S>(patch, StereoCompareDetail::patchMoments(patch), pos,
                                                          image);
}

// The SAD strength for the small patches (N = 8, 10, 12). Only the window's
// top-left pixel is checked against the image; a window that does not fit
// gives the strength of the outside sites.
template <class PATCH>
float getSAD(const PATCH& patch, const AR::CV::PixelPos& pos, const AR::CV::Image8& image) {
    constexpr int N = PATCH::WIDTH_;
    static_assert(N == 8 || N == 10 || N == 12, "getSAD serves the patches of side 8, 10 and 12");
    const int x0 = pos.getItem(0);
    const int y0 = pos.getItem(1);
    const bool inside = x0 >= 0 && y0 >= 0 && x0 < image.size().getItem(0) && y0 < image.size().getItem(1);
    AR_ASSERT(inside);
    if (!inside || x0 + N > image.size().getItem(0) || y0 + N > image.size().getItem(1) || !image.pixels())
        return STEREO_SITE_OUTSIDE_IMAGE;
    const ptrdiff_t stride = image.bufferSize().getItem(0);
    const unsigned char* row = image.pixels() + ptrdiff_t(y0) * stride + x0;
    const unsigned char* p = patch.pixels();
    uint32_t sum = 0;
    for (int v = 0; v < N; ++v, row += stride, p += N)
        for (int u = 0; u < N; ++u) sum += uint32_t(std::abs(int(p[u]) - int(row[u])));
    return StereoCompareDetail::sadStrength<N>(sum);
}

// The plain sum of absolute differences of two N x N blocks (N = 14, 18 to 26).
template <class PATCH>
float vslSumOfAbsoluteDiff_u8(const unsigned char* first, int firstStride, const unsigned char* second,
                              int secondStride) {
    constexpr int N = PATCH::WIDTH_;
    uint32_t sum = 0;
    for (int v = 0; v < N; ++v, first += firstStride, second += secondStride)
        for (int u = 0; u < N; ++u) sum += uint32_t(std::abs(int(first[u]) - int(second[u])));
    return float(sum);
}

}  // namespace VIO

#endif
