/*
 * Smooths, shrinks and draws float depth maps. The bilateral filters share one read-only table of
 * weights and one per-pixel kernel; a scalar row loop applies it at a given step, and an AVX2 loop
 * repeats its arithmetic for eight neighbouring pixels at once. Dense rows choose between the two
 * at run time, while the skipping and sparse variants stay scalar. The public filters check sigma
 * and the image sizes first, because the row functions test no bounds and rely on their callers to
 * leave a margin of at least the radius. Subsampling and picture writing use none of this.
 */
#include "SLAM/icp/ICPFeatureExtractorHelper.h"

#include <immintrin.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "AR/Common/FileSystem.h"
#include "AR/Common/Logger.h"
#include "AR/Common/OutFile.h"
#include "AR/Common/Timing.h"

namespace SLAM {
namespace ICPFeatureExtractorHelper {

namespace {

// Rounds in double and narrows afterwards, so an entry equals the float literal of its six
// decimals: exp(-0.5) = 0.60653066 becomes 0.606531f.
float roundToSixDecimals(double value) { return float(std::round(value * 1e6) / 1e6); }

// Both images have pixels, and the same size: the destination is written at
// the source's positions.
bool usable(const DepthImage& source, const DepthImage& destination) {
    if (source.pixels() == nullptr || destination.pixels() == nullptr) return false;
    return destination.size() == source.size();
}

// One output pixel of a bilateral filter of radius R; source points at the
// centre pixel, rows pitch floats apart.
template <int R>
inline float bilateralPixel(const float* source, ptrdiff_t pitch, const float (&spatial)[2 * R + 1][2 * R + 1],
                            const float* range, float rangeScale) {
    // The caller guarantees that R pixels are readable on every side of the centre; nothing is
    // checked here.
    const float d = source[0];
    if (d == 0.0f) return 0.0f;
    // The result is a weighted mean over the taps that count. Taps left out are missing from both
    // sums, so a hole beside the centre does not pull the depth towards 0.
    float sumW = 0.0f, sumWV = 0.0f;
    for (int dy = -R; dy <= R; ++dy) {
        const float* row = source + dy * pitch;
        const float* weights = spatial[dy + R];
        for (int dx = -R; dx <= R; ++dx) {
            const float v = row[dx];
            // With rangeScale = 255 / sigma a difference of one sigma reaches the end of the
            // table. For sigma 0.3 a difference of 0.1 m gives an index of about 85 and a range
            // weight of about 0.24.
            const float index = std::fabs(v - d) * rangeScale;
            // Index 256 weighs 0: every index above 255, a tap without depth and
            // a value that is not a number add nothing.
            const bool used = v != 0.0f && index < 256.0f;
            // The test comes before the conversion, since turning a float that is not a number or
            // too large into an int is undefined.
            const float w = weights[dx + R] * range[used ? int(index) : BilateralWeights::RANGE_SIZE];
            sumW += w;
            // A zero weight alone is not enough: 0 times infinity, or times a value that is not a
            // number, is again not a number and would spoil the sum.
            sumWV += w * (used ? v : 0.0f);
        }
    }
    // The centre tap weighs more than 0 unless the centre is not a number.
    return sumW > 0.0f ? sumWV / sumW : 0.0f;
}

// One row of a bilateral filter of radius R for x in [x0, x1): scalar, one
// pixel after the other.
template <int R>
void bilateralRowScalar(const float* sourceRow, ptrdiff_t pitch, float* out, int x0, int x1, int step,
                        const float (&spatial)[2 * R + 1][2 * R + 1], const float* range, float rangeScale) {
    // Pixels between the steps keep their values; bilateral7x7 has already cleared them.
    for (int x = x0; x < x1; x += step) out[x] = bilateralPixel<R>(sourceRow + x, pitch, spatial, range, rangeScale);
}

// The same for every pixel of [x0, x1), eight at a time with the vector unit's
// table gather; each lane sums its taps in the scalar order with the same
// operations, so both paths give the same bits.
template <int R>
__attribute__((target("avx2"))) void bilateralRowAvx2(const float* sourceRow, ptrdiff_t pitch, float* out, int x0,
                                                      int x1, const float (&spatial)[2 * R + 1][2 * R + 1],
                                                      const float* range, float rangeScale) {
    const __m256 zero = _mm256_setzero_ps();
    const __m256 limit = _mm256_set1_ps(256.0f);
    const __m256 scale = _mm256_set1_ps(rangeScale);
    // Clearing the sign bit is the vector form of fabs.
    const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    const __m256i unused = _mm256_set1_epi32(BilateralWeights::RANGE_SIZE);
    int x = x0;
    // Runs while eight whole pixels fit. For x from 2 to 38 the blocks start at 2, 10, 18 and 26,
    // and pixels 34 to 38 are left to the scalar loop at the end.
    for (; x + 8 <= x1; x += 8) {
        const float* centre = sourceRow + x;
        const __m256 d = _mm256_loadu_ps(centre);
        __m256 sumW = zero, sumWV = zero;
        for (int dy = -R; dy <= R; ++dy) {
            const float* row = centre + dy * pitch;
            for (int dx = -R; dx <= R; ++dx) {
                // Loads are unaligned because the window slides by single pixels, whatever the
                // alignment of the row itself.
                const __m256 v = _mm256_loadu_ps(row + dx);
                const __m256 index = _mm256_mul_ps(_mm256_and_ps(_mm256_sub_ps(v, d), absMask), scale);
                // The comparison modes follow the scalar operators: the first is true for a value
                // that is not a number, as != is, the second false, as < is.
                const __m256 used =
                    _mm256_and_ps(_mm256_cmp_ps(v, zero, _CMP_NEQ_UQ), _mm256_cmp_ps(index, limit, _CMP_LT_OQ));
                // Lanes that do not count get slot 256 before the gather. An index that is not a
                // number or too large for an int converts to a negative integer, and gathering
                // with it would read outside the table.
                const __m256i slot = _mm256_blendv_epi8(unused, _mm256_cvttps_epi32(index), _mm256_castps_si256(used));
                const __m256 w =
                    _mm256_mul_ps(_mm256_set1_ps(spatial[dy + R][dx + R]), _mm256_i32gather_ps(range, slot, 4));
                sumW = _mm256_add_ps(sumW, w);
                // Multiplication and addition stay separate: a fused operation rounds once instead
                // of twice and would no longer match the scalar result.
                sumWV = _mm256_add_ps(sumWV, _mm256_mul_ps(w, _mm256_and_ps(v, used)));
            }
        }
        const __m256 weighted = _mm256_cmp_ps(sumW, zero, _CMP_GT_OQ);
        // A lane whose weights sum to 0 divides 0 by 0; the mask turns that into 0, as the scalar
        // kernel's condition does.
        const __m256 result = _mm256_and_ps(_mm256_div_ps(sumWV, sumW), weighted);
        // A centre without depth stays without depth.
        _mm256_storeu_ps(out + x, _mm256_and_ps(result, _mm256_cmp_ps(d, zero, _CMP_NEQ_UQ)));
    }
    for (; x < x1; ++x) out[x] = bilateralPixel<R>(sourceRow + x, pitch, spatial, range, rangeScale);
}

// Every pixel of [x0, x1) of one row, on the vector unit where it has the
// gather.
template <int R>
void bilateralRow(const float* sourceRow, ptrdiff_t pitch, float* out, int x0, int x1,
                  const float (&spatial)[2 * R + 1][2 * R + 1], const float* range, float rangeScale) {
    // The processor is asked once for each radius, at the first row; later rows reuse the answer.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        bilateralRowAvx2<R>(sourceRow, pitch, out, x0, x1, spatial, range, rangeScale);
    } else {
        bilateralRowScalar<R>(sourceRow, pitch, out, x0, x1, 1, spatial, range, rangeScale);
    }
}

// The format must take exactly one double. Nothing is printed at LEVEL_DEBUG or below it, whereas
// INFO prints the line.
void logDuration(const char* format, AR::Common::Timing& timing) {
    if (AR::Common::Logger::getInstance().getLevel() > AR::Common::Logger::LEVEL_DEBUG) {
        AR_LOG_INFO(format, double(timing.getDurationMilliseconds(true)));
    }
}

// Expects sigma and both images to have been checked by the caller. An image of 4 or fewer columns
// or rows has no pixel with a full window: the destination is left alone and the call still
// succeeds.
bool full5x5(const DepthImage& source, DepthImage& destination, float sigma) {
    const BilateralWeights& weights = BilateralWeights::get();
    const int w = source.size().getItem(0), h = source.size().getItem(1);
    if (w <= 4 || h <= 4) return true;
    const ptrdiff_t sourcePitch = source.bufferSize().getItem(0);
    const ptrdiff_t destinationPitch = destination.bufferSize().getItem(0);
    const float rangeScale = 255.0f / sigma;
    for (int y = 2; y <= h - 3; ++y) {
        // The end is exclusive, so the last pixel is w - 3, whose window ends at w - 1, the last
        // column of the image.
        bilateralRow<2>(source.pixels() + y * sourcePitch, sourcePitch, destination.pixels() + y * destinationPitch, 2,
                        w - 2, weights.spatial5x5, weights.range, rangeScale);
    }
    return true;
}

}  // namespace

// Built at the first call, which the language makes safe between threads, and constant from then
// on.
const BilateralWeights& BilateralWeights::get() {
    static const BilateralWeights weights;
    return weights;
}

BilateralWeights::BilateralWeights() {
    // The last entry, i = 255, is exp(-13.005), about 0.0000022, and rounds to 0.000002, so every
    // regular entry stays above 0.
    for (int i = 0; i < RANGE_SIZE; ++i) range[i] = roundToSixDecimals(std::exp(-double(i * i) / 5000.0));
    range[RANGE_SIZE] = 0.0f;
    // The sum has to be complete before any entry can be normalised, hence two passes. After
    // rounding the entries add up to 1 only approximately, which does not matter because the
    // kernel divides by the weights it used.
    double sum = 0.0;
    for (int dy = -3; dy <= 3; ++dy) {
        for (int dx = -3; dx <= 3; ++dx) sum += std::exp(-double(dx * dx + dy * dy) / 18.0);
    }
    for (int dy = -3; dy <= 3; ++dy) {
        for (int dx = -3; dx <= 3; ++dx) {
            spatial7x7[dy + 3][dx + 3] = roundToSixDecimals(std::exp(-double(dx * dx + dy * dy) / 18.0) / sum);
        }
    }
    static const int binomial[5] = {1, 4, 6, 4, 1};
    for (int dy = 0; dy < 5; ++dy) {
        // Each binomial row sums to 16, so the products sum to 256, and dividing by a power of two
        // is exact: the centre is 36 / 256 = 0.140625.
        for (int dx = 0; dx < 5; ++dx) spatial5x5[dy][dx] = float(binomial[dy] * binomial[dx]) / 256.0f;
    }
}

namespace Filter {

bool bilateral7x7(const DepthImage& source, DepthImage& destination, float sigma, bool skip) {
    // Written as a negation so that a sigma that is not a number is refused too. Refusal comes
    // before the clearing, so a refused destination keeps its contents.
    if (!(sigma > 0.0f) || !usable(source, destination)) return false;
    AR::Common::Timing timing;
    timing.beginSection(true);
    const int w = source.size().getItem(0), h = source.size().getItem(1);
    const ptrdiff_t sourcePitch = source.bufferSize().getItem(0);
    const ptrdiff_t destinationPitch = destination.bufferSize().getItem(0);
    // Clears row by row, leaving the padding alone. This also happens for an image too small to
    // filter, which then gives an all-zero result and true.
    for (int y = 0; y < h; ++y) std::memset(destination.pixels() + y * destinationPitch, 0, size_t(w) * sizeof(float));
    if (w > 8 && h > 8) {
        const BilateralWeights& weights = BilateralWeights::get();
        const float rangeScale = 255.0f / sigma;
        const int k = skip ? 2 : 1;
        // The margin is 4 although the window reaches only 3 pixels: a 9 x 9 image yields the
        // single pixel (4, 4).
        for (int y = 4; y < h - 4; y += k) {
            const float* in = source.pixels() + y * sourcePitch;
            float* out = destination.pixels() + y * destinationPitch;
            if (skip) {
                bilateralRowScalar<3>(in, sourcePitch, out, 4, w - 4, 2, weights.spatial7x7, weights.range, rangeScale);
            } else {
                bilateralRow<3>(in, sourcePitch, out, 4, w - 4, weights.spatial7x7, weights.range, rangeScale);
            }
        }
    }
    logDuration("  Bilateral 7x7 filter applied in %.2fms", timing);
    return true;
}

bool bilateral5x5(const DepthImage& source, DepthImage& destination, float sigma) {
    if (!(sigma > 0.0f) || !usable(source, destination)) return false;
    AR::Common::Timing timing;
    timing.beginSection(true);
    full5x5(source, destination, sigma);
    logDuration("  Bilateral filter applied in %.2fms", timing);
    return true;
}

bool bilateral5x5(const DepthImage& source, DepthImage& destination, float sigma, int step) {
    // This also catches 0 and negative steps, with which the loops below would never advance.
    if (step <= 2) return bilateral5x5(source, destination, sigma);
    if (!(sigma > 0.0f) || !usable(source, destination)) return false;
    AR::Common::Timing timing;
    timing.beginSection(true);
    const BilateralWeights& weights = BilateralWeights::get();
    const int w = source.size().getItem(0), h = source.size().getItem(1);
    const ptrdiff_t sourcePitch = source.bufferSize().getItem(0);
    const ptrdiff_t destinationPitch = destination.bufferSize().getItem(0);
    const float rangeScale = 255.0f / sigma;
    static const int cross[5][2] = {{0, -1}, {-1, 0}, {0, 0}, {1, 0}, {0, 1}};
    // The smallest step here is 3, so the first node is 4 and its cross reads from column 1 on.
    // The last possible node is w - 4; its cross reaches w - 3 and the window there w - 1. Crosses
    // never overlap: with step 3 they cover 3 to 5, then 6 to 8.
    for (int y = step + 1; y < h - 3; y += step) {
        for (int x = step + 1; x < w - 3; x += step) {
            for (const int* c : cross) {
                const int px = x + c[0], py = y + c[1];
                destination.pixels()[py * destinationPitch + px] =
                    bilateralPixel<2>(source.pixels() + py * sourcePitch + px, sourcePitch, weights.spatial5x5,
                                      weights.range, rangeScale);
            }
        }
    }
    logDuration("  Bilateral filter applied in %.2fms", timing);
    return true;
}

}  // namespace Filter

template <class T>
void subsampleImage(const AR::CV::Image<T>& source, AR::CV::Image<T>& destination, int factor) {
    const int w = source.size().getItem(0), h = source.size().getItem(1);
    const int dw = factor >= 1 ? w / factor : 0, dh = factor >= 1 ? h / factor : 0;
    if (!destination.allocPixels(AR::CV::PixelPos(dw, dh), AR::Common::MEMORY_ALIGNMENT_16)) return;
    if (dw <= 0 || dh <= 0 || destination.pixels() == nullptr) return;
    const ptrdiff_t destinationPitch = destination.bufferSize().getItem(0);
    // Zeroed first so that a source without pixels still leaves a defined image of the computed
    // size.
    for (int y = 0; y < dh; ++y) std::memset(destination.pixels() + y * destinationPitch, 0, size_t(dw) * sizeof(T));
    if (source.pixels() == nullptr) return;
    const ptrdiff_t sourcePitch = source.bufferSize().getItem(0);
    // The division is done in integers, so the scales are whole and adding 0.5 changes no pick. 10
    // columns with factor 3 give 3 columns and a scale of 3, picking 0, 3 and 6; the last pick
    // stays below w because dw times the scale never exceeds w.
    const float sx = float(w / dw), sy = float(h / dh);
    for (int y = 0; y < dh; ++y) {
        const int from = int(std::floor(sy * float(y) + 0.5f));
        const T* in = source.pixels() + from * sourcePitch;
        T* out = destination.pixels() + y * destinationPitch;
        for (int x = 0; x < dw; ++x) out[x] = in[int(std::floor(sx * float(x) + 0.5f))];
    }
}

// The template's body is in this source file, so another pixel type needs its own line here to
// link.
template void subsampleImage<float>(const AR::CV::Image<float>&, AR::CV::Image<float>&, int);

bool writeDepthmap(const AR::Common::Path& fileName, const DepthImage& depth, float near, float far,
                   unsigned char offset) {
    const int w = depth.size().getItem(0), h = depth.size().getItem(1);
    AR::CV::Image8 grey;
    // The buffer is as wide as the picture, so a row is w bytes and can be written in one piece.
    if (!grey.allocPixels(depth.size(), depth.size(), AR::Common::MEMORY_ALIGNMENT_16)) return false;
    const float scale = float(255 - offset) / (far - near);
    if (depth.pixels() != nullptr) {
        const ptrdiff_t pitch = depth.bufferSize().getItem(0);
        for (int y = 0; y < h; ++y) {
            const float* in = depth.pixels() + y * pitch;
            uint8_t* out = grey.pixels() + ptrdiff_t(y) * w;
            for (int x = 0; x < w; ++x) {
                const float d = in[x];
                // The negated test also paints depth that is not a number black.
                if (!(d >= 0.01f)) {
                    out[x] = 0;
                    continue;
                }
                // Beyond far the picture saturates instead of wrapping round.
                const float product = scale * (d - near);
                // Limited while still a float, because converting a negative or too large float to
                // unsigned is undefined. 256 is enough as a ceiling, since the sum with the offset
                // is cut to 255 below.
                const unsigned step = product > 0.0f ? (product < 256.0f ? unsigned(product) : 256u) : 0u;
                const unsigned value = unsigned(offset) + step;
                out[x] = uint8_t(value < 255u ? value : 255u);
            }
        }
    } else if (w > 0 && h > 0) {
        std::memset(grey.pixels(), 0, size_t(w) * size_t(h));
    }
    AR::Common::OutFile* file =
        AR::Common::FileSystem::getInstance()->openFileForWriting(fileName, AR::Common::FILE_OPEN_CREATE);
    if (file == nullptr) return false;
    char header[256];
    const int length = std::snprintf(header, 255, "P5\n# Created by Talvena\n%d %d\n255\n", w, h);
    bool written = length > 0 && file->write(header, unsigned(length)) == length;
    for (int y = 0; y < h && written; ++y) {
        // A write that reports fewer bytes than asked ends the loop and makes the result false.
        written = file->write(grey.pixels() + ptrdiff_t(y) * w, unsigned(w)) == w;
    }
    // Reached after failed writes as well, so the file object is released on either path.
    AR::Common::OutFile::destroy(file);
    return written;
}

}  // namespace ICPFeatureExtractorHelper
}  // namespace SLAM
