/*
 * Finds where an 8x8 patch best matches an image, by normalised cross-correlation over the
 * whole-pixel positions in a circle round a start point. A sweep builds summed-area tables for the
 * search square, fills a table of covariances and picks the best offset by comparing fractions,
 * without square roots. The find functions then score that offset, 128 being a perfect match, and
 * can refine it below a pixel from the neighbouring scores. Scoring reads the member tables back,
 * so it must follow a sweep of the same patch and image, and one object can run only one search at
 * a time.
 */
#include "AR/CV/Match/NCC.h"
#include "AR/CV/Match/NCCOnCircle.h"

#include "AR/CV/Fitting.h"
#include "AR/Common/LogError.h"
#include "AR/Math/FxOps.h"
#include "AR/Math/VectorFunctions.h"

#include <visilib_integral.h>
#include <visilib_match.h>

#include <cmath>
#include <cstddef>

namespace AR {
namespace CV {

namespace {

// 64 times the variance of a block, rounded up: Q - ((S * S) >> 6), S * S unsigned.
inline int32_t varianceTerm(int32_t sum, int32_t sumSquared) {
    // For a block half 0 and half 255 the sum is 8160 and the squares add up to 2080800; 8160 *
    // 8160 / 64 is 1040400, which leaves 1040400, the most a block can give. A flat block gives 0.
    return sumSquared - static_cast<int32_t>((static_cast<uint32_t>(sum) * static_cast<uint32_t>(sum)) >> 6);
}

// Fixed-point 16.16 product.
inline int32_t mul16(int64_t a, int64_t b) { return static_cast<int32_t>((a * b) >> 16); }

}  // namespace

// Row 0 and column 0 stand for empty sums. The summing loops write from index 1 on and read these
// zeros for the first row and for windows at the top or left edge.
NCC::NCC() {
    for (int i = 0; i < AREA_SIZE; ++i) {
        sumTable[0][i] = sumTable[i][0] = 0;
        squaredSumTable[0][i] = squaredSumTable[i][0] = 0;
    }
}

// Afterwards entry [i][j] holds the sum over the first i rows and j columns from topLeft;
// bottomRight is exclusive. A refused area leaves the old table contents in place without telling
// the caller, so sweep checks the range beforehand.
void NCC::buildSummedAreaTables(const Image8& image, const Math::Vec2I& topLeft, const Math::Vec2I& bottomRight) {
    const int x0 = topLeft.getItem(0), y0 = topLeft.getItem(1);
    const uint8_t* origin = image.pixels(x0, y0);
    const int areaW = bottomRight.getItem(0) - x0;
    const int areaH = bottomRight.getItem(1) - y0;
    AR_ASSERT(areaW<AREA_SIZE && areaH<AREA_SIZE);
    // A window larger than the tables, or one outside the image, is not summed.
    if (areaW < 0 || areaH < 0 || areaW >= AREA_SIZE || areaH >= AREA_SIZE || !origin) return;
    if (x0 < 0 || y0 < 0 || x0 + areaW > image.size().getItem(0) || y0 + areaH > image.size().getItem(1)) return;
    const int pitch = image.bufferSize().getItem(0);
    // A search of radius 5 spans 2 * (5 + 4) = 18 pixels each way, the one size the library call
    // takes; smaller radii use the loops below.
    if (areaW == 18 && areaH == 18) {
        vslIntegratePatch18x18u8_v2(image.pixels(), image.size().getItem(0), image.size().getItem(1), pitch, x0, y0,
                                    &sumTable[0][0], &squaredSumTable[0][0]);
        return;
    }
    for (int i = 0; i < areaH; ++i) {
        const uint8_t* row = origin + static_cast<ptrdiff_t>(i) * pitch;
        uint32_t rowSum = 0;
        uint32_t rowSquared = 0;
        for (int j = 0; j < areaW; ++j) {
            rowSum += row[j];
            rowSquared += uint32_t(row[j]) * row[j];
            // This row's running sum plus the entry above covers the whole rectangle up to here,
            // so one pass over the pixels is enough.
            sumTable[i + 1][j + 1] = rowSum + sumTable[i][j + 1];
            squaredSumTable[i + 1][j + 1] = rowSquared + squaredSumTable[i][j + 1];
        }
    }
}

// Here x and y are table coordinates: the window's top-left pixel relative to the summed area,
// which is offset plus radius in a sweep. A window outside the tables gives zero for both sums.
void NCC::calcSums(int x, int y, int& nSum, int& nSquaredSum) {
    const int x0 = x, y0 = y, x1 = x + 8, y1 = y + 8;
    AR_ASSERT(x0>=0 && y0>=0 && x1<AREA_SIZE && y1<AREA_SIZE);
    if (!(x0 >= 0 && y0 >= 0 && x1 < AREA_SIZE && y1 < AREA_SIZE)) {
        nSum = nSquaredSum = 0;
        return;
    }
    // Rectangle to the lower right corner, less the parts above and to the left, plus the part
    // taken off twice. With all pixels 1 and a window at (2, 3) this is 110 - 30 - 22 + 6 = 64.
    nSum = static_cast<int>(sumTable[y1][x1] - sumTable[y0][x1] - sumTable[y1][x0] + sumTable[y0][x0]);
    nSquaredSum = static_cast<int>(squaredSumTable[y1][x1] - squaredSumTable[y0][x1] - squaredSumTable[y1][x0] +
                                   squaredSumTable[y0][x0]);
    AR_ASSERT(nSum>=0 && nSum<=AREA_SIZE*AREA_SIZE*255);
    AR_ASSERT(nSquaredSum>=0 && nSquaredSum<=AREA_SIZE*AREA_SIZE*255*255);
}

int NCC::calcDotProduct(const Patch& patch, const Image8& image, int x, int y) {
    int out = 0;
    calcDotProducts(patch, image, x, y, 1, &out);
    return out;
}

// Correlates the patch with up to four neighbouring positions, x to x + count - 1 on line y. The
// positions are not checked against the image, so the caller must keep the blocks inside it.
void NCC::calcDotProducts(const Patch& patch, const Image8& image, int x, int y, int count, int* out) {
    const ptrdiff_t pitch = image.bufferSize().getItem(0);
    // The position is the pixel right of and below the block's middle: the block covers x - 4 to x
    // + 3, and the same in y.
    const uint8_t* block = image.pixels() + static_cast<ptrdiff_t>(y - 4) * pitch + (x - 4);
    uint32_t sums[4] = {0, 0, 0, 0};
    // Limited to the size of sums; for longer runs sweep calls repeatedly in groups of four.
    const int n = count < 1 ? 0 : (count > 4 ? 4 : count);
    // The positions share their pixel loads row by row.
    for (int r = 0; r < 8; ++r) {
        const uint8_t* row = block + r * pitch;
        const uint8_t* t = patch.pixels + 8 * r;
        for (int k = 0; k < n; ++k) {
            uint32_t s = 0;
            for (int c = 0; c < 8; ++c) s += uint32_t(t[c]) * row[k + c];
            sums[k] += s;
        }
    }
    for (int k = 0; k < n; ++k) out[k] = static_cast<int>(sums[k]);
}

// TRISTATE_0 means the search cannot run (bad radius, no pixels, too near the border), TRISTATE_1
// that bestOffset holds the best match, and TRISTATE_2 that no position in the circle beat the
// starting fraction. Both variants fill the same tables and differ in where the dot products come
// from and in the number type of the comparison.
template <bool FLOAT_SWEEP>
TRISTATE NCC::sweep(const Patch& patch, const Image8& image, const Math::Vec2I& center, int radius,
                    Math::Vec2I& bestOffset) {
    bestOffset = Math::Vec2I(0, 0);
    const int r = radius;
    if (r < 1 || r > 5 || !image.pixels()) return TRISTATE_0;
    const int cx = center.getItem(0), cy = center.getItem(1);
    const int width = image.size().getItem(0), height = image.size().getItem(1);
    const int m = r + 4;
    // Radius plus half a block must fit on either side. At radius 5 in a 640-wide image cx may run
    // from 9 to 630. This also keeps the area summed next inside the image.
    if (!(m <= cx && cx <= width - m - 1 && m <= cy && cy <= height - m - 1)) return TRISTATE_0;
    buildSummedAreaTables(image, Math::Vec2I(cx - m, cy - m), Math::Vec2I(cx + m, cy + m));
    patch.calculateSums();
    const int32_t S = static_cast<int32_t>(patch.sum);

    int64_t bestNum = 1, bestDen = 1;
    float bestNumF = 1.0f, bestDenF = 1.0f;
    const int radrad = r * r;
    for (int dy = -r; dy <= r; ++dy) {
        const int yy = dy * dy;
        int xtest = -r;
        while (xtest * xtest + yy > radrad) ++xtest;
        AR_ASSERT(xtest<1);
        // First offset inside the circle on this line. At radius 5 and dy = 3, -5 fails with 25 +
        // 9 > 25 and -4 passes with 16 + 9 = 25, so the line runs from -4 to 4.
        const int xs = xtest;
        int32_t* cells = numeratorTable[dy + r];
        // Cells outside the circle get a negative mark, so that the refinement, which asks for
        // positive neighbours, does not use them.
        for (int dx = -r; dx < xs; ++dx) cells[dx + r] = -128;
        for (int dx = -xs + 1; dx <= r; ++dx) cells[dx + r] = -128;

        // The longest line, dy = 0 at radius 5, has 11 positions, and the library call below asks
        // for one more than the line has.
        int dots[12];
        const int count = -2 * xs + 1;
        if (FLOAT_SWEEP) {
            vslDotProduct8x8u8(patch.pixels, image.pixels(), static_cast<uint16_t>(image.bufferSize().getItem(0)),
                               static_cast<uint16_t>(height), cx + xs, cy + dy, count + 1, dots);
        } else {
            for (int j = 0; j < count; j += 4) {
                calcDotProducts(patch, image, cx + xs + j, cy + dy, count - j < 4 ? count - j : 4, dots + j);
            }
        }
        for (int dx = xs; dx <= -xs; ++dx) {
            const int x = dx;
            AR_ASSERT(yy+x*x<=radrad);
            int windowSum = 0, windowSquared = 0;
            calcSums(dx + r, dy + r, windowSum, windowSquared);
            // 64 times the covariance of patch and window: the dot product less the part that
            // comes from their mean greys. A uniformly brighter window therefore gains nothing.
            const int32_t n = dots[dx - xs] - ((windowSum * S) >> 6);
            if (n <= 0) {
                cells[dx + r] = 0;
                continue;
            }
            cells[dx + r] = n;
            const int32_t denomImage = varianceTerm(windowSum, windowSquared);
            AR_ASSERT(denomImage>0);
            if (FLOAT_SWEEP) {
                const float refLeft = static_cast<float>(n) * static_cast<float>(n) * bestDenF;
                const float refRight = bestNumF * static_cast<float>(denomImage);
                AR_ASSERT(refLeft>=0 && refRight>=0);
                if (refLeft > refRight) {
                    bestNumF = static_cast<float>(n) * static_cast<float>(n);
                    bestDenF = static_cast<float>(denomImage);
                    bestOffset = Math::Vec2I(dx, dy);
                }
            } else {
                // Compares n * n / variance with the best so far by cross-multiplying; the patch's
                // own variance is the same everywhere and is left out. With a best of 10000 / 400,
                // n = 120 and variance 900 give 14400 * 400 = 5760000 against 10000 * 900 =
                // 9000000 and lose, although n is larger. The factors stay near 1040400 at most,
                // so the products, about 1.1e18, fit 64 bits. On a tie the earlier position stays.
                const int64_t refLeft = int64_t(n) * n * bestDen;
                const int64_t refRight = bestNum * denomImage;
                AR_ASSERT(refLeft>=0 && refRight>=0);
                if (refLeft > refRight) {
                    bestNum = int64_t(n) * n;
                    bestDen = denomImage;
                    bestOffset = Math::Vec2I(dx, dy);
                }
            }
        }
    }
    // The start value 1 can mean "nothing found" because a winner needs n * n above its variance
    // term: with a variance of at least 1, n = 1 cannot win.
    const bool found = FLOAT_SWEEP ? bestNumF != 1.0f : bestNum != 1;
    return found ? TRISTATE_1 : TRISTATE_2;
}

// Folds "cannot run" and "nothing found" into one false; sweepWindowFloat keeps them apart.
bool NCC::sweepWindow(const Patch& patch, const Image8& image, const Math::Vec2I& center, int radius,
                      Math::Vec2I& bestOffset) {
    return sweep<false>(patch, image, center, radius, bestOffset) == TRISTATE_1;
}

TRISTATE NCC::sweepWindowFloat(const Patch& patch, const Image8& image, const Math::Vec2I& center, int radius,
                               Math::Vec2I& bestOffset) {
    return sweep<true>(patch, image, center, radius, bestOffset);
}

// Here x and y are offset plus radius, as in calcSums. The covariance comes from the last sweep,
// and only the window's variance is worked out anew.
int NCC::getNCC(int x, int y, const Math::Fx32_T<16>& patchInvNorm) {
    const int32_t n = numeratorTable[y][x];
    int windowSum = 0, windowSquared = 0;
    calcSums(x, y, windowSum, windowSquared);
    const int32_t d = varianceTerm(windowSum, windowSquared);
    int64_t t = (int64_t(n) * Math::FxOps::invSqrt_15dot16(d)) >> 16;
    t = (t * patchInvNorm.raw()) >> 16;
    // Goes from 16 fraction bits to 7, so that an NCC of 1.0, raw 65536, becomes 128.
    return static_cast<int>(t >> 9);
}

int NCC::getNCC(int x, int y, float patchInvNorm, bool checkVariance, int minVariance) {
    const int32_t n = numeratorTable[y][x];
    int windowSum = 0, windowSquared = 0;
    calcSums(x, y, windowSum, windowSquared);
    const int32_t d = varianceTerm(windowSum, windowSquared);
    if (checkVariance && minVariance > d) return -127;
    // Covariance over the root of both variance terms, times 128 and cut to an integer: n = 8000
    // with both terms at 10000 is 0.8, or 102.4, and returns 102.
    return static_cast<int>(((1.0f / std::sqrt(static_cast<float>(d))) * static_cast<float>(n)) * patchInvNorm *
                            128.0f);
}

// Returns the score, -129 when the search cannot run, or -127 when nothing matches or the variance
// check turns down the patch or the best window. With checkVariance set, the patch is tested
// first, before any work on the image.
int NCC::find(const Patch& patch, const Image8& image, const Math::Vec2I& center, int radius, Math::Vec2F& outPos,
              bool subPixel, bool checkVariance, int minVariance) {
    if (checkVariance) {
        patch.calculateSums();
        const int32_t v = varianceTerm(static_cast<int32_t>(patch.sum), static_cast<int32_t>(patch.sumSq));
        if (minVariance > v) return -127;
    }
    const int cx = center.getItem(0), cy = center.getItem(1);
    const int r = radius;
    const int width = image.size().getItem(0), height = image.size().getItem(1);
    const bool aligned = reinterpret_cast<uintptr_t>(image.pixels()) % 16 == 0 &&
                         image.bufferSize().getItem(0) % 8 == 0;
    // Whole-pixel searches without a variance check on suitably aligned images go to nccOnCircle
    // and leave this object's tables alone. This route sets outPos to zero before its border test,
    // whereas the software route does not touch it when it returns -129 or -127.
    if (!subPixel && !checkVariance && r >= 1 && r <= 5 && aligned && image.pixels()) {
        outPos = Math::Vec2F(0.0f, 0.0f);
        // Too close to the border: the same "cannot run" answer as the software
        // route, since any small positive value would read as a (weak) score.
        if (cx + r + 4 > width || cy - r < 3 || cx - r < 3 || cy + r + 4 > height) return -129;
        return nccOnCircle(patch, image, cx, cy, r, false, outPos);
    }

    patch.calculateSums();
    Math::Vec2I best;
    const TRISTATE swept = sweepWindowFloat(patch, image, center, radius, best);
    if (swept == TRISTATE_0) return -129;
    if (swept == TRISTATE_2) return -127;

    const int32_t v = varianceTerm(static_cast<int32_t>(patch.sum), static_cast<int32_t>(patch.sumSq));
    const float pInv = 1.0f / std::sqrt(static_cast<float>(v));
    const int dx = best.getItem(0), dy = best.getItem(1);
    const int s0 = getNCC(dx + r, dy + r, pInv, checkVariance, minVariance);
    if (s0 == -127 && checkVariance) return -127;
    if (!subPixel && !checkVariance) {
        outPos = Math::Vec2F(static_cast<float>(cx + dx), static_cast<float>(cy + dy));
        return s0;
    }

    auto s = [&](int i, int j) { return getNCC(dx + r + i, dy + r + j, pInv, false, 0); };
    auto positive = [&](int i, int j) { return numeratorTable[dy + r + j][dx + r + i] > 0; };
    // The best offset must lie off the edge of the search square, or the neighbour cells would
    // fall outside the part of the table this sweep filled. The order of the tests below relies on
    // this.
    const bool insideX = -r < dx && dx < r;
    const bool insideY = -r < dy && dy < r;
    bool twoD = insideX && insideY;
    for (int j = -1; j <= 1 && twoD; ++j) {
        for (int i = -1; i <= 1; ++i) {
            // One neighbour without a positive covariance, which includes those outside the
            // circle, rules out the surface fit and leaves the fit along each axis.
            if ((i != 0 || j != 0) && !positive(i, j)) twoD = false;
        }
    }
    float ox = 0.0f, oy = 0.0f;
    if (twoD) {
        const float c = static_cast<float>(s0);
        // Second and first differences of a quadratic surface through the nine scores; its peak is
        // where the gradient vanishes. With 90, 100 and 96 along x and no mixed term, dxx is -14
        // and gx is 3, so ox becomes 3 / 14, about 0.21.
        const float dxx = static_cast<float>(s(-1, 0)) - 2.0f * c + static_cast<float>(s(1, 0));
        const float dyy = static_cast<float>(s(0, -1)) - 2.0f * c + static_cast<float>(s(0, 1));
        const float dxy = static_cast<float>(s(-1, -1) - s(1, -1) - s(-1, 1) + s(1, 1)) * 0.25f;
        const float gx = static_cast<float>(s(1, 0) - s(-1, 0)) * 0.5f;
        const float gy = static_cast<float>(s(0, 1) - s(0, -1)) * 0.5f;
        const float det = dxx * dyy - dxy * dxy;
        if (det != 0.0f) {
            const float inv = 1.0f / det;
            ox = (-gx * dyy + gy * dxy) * inv;
            oy = (gx * dxy - gy * dxx) * inv;
            // A peak more than a pixel away is not backed by the scores used, so that axis falls
            // back to the whole pixel. The negated form catches NaN too.
            if (!(ox >= -1.0f && ox <= 1.0f)) ox = 0.0f;
            if (!(oy >= -1.0f && oy <= 1.0f)) oy = 0.0f;
        }
    } else {
        if (insideX && positive(-1, 0) && positive(1, 0)) Fitting::fitParabola(s(-1, 0), s0, s(1, 0), ox);
        if (insideY && positive(0, -1) && positive(0, 1)) Fitting::fitParabola(s(0, -1), s0, s(0, 1), oy);
    }
    outPos = Math::Vec2F(static_cast<float>(cx + dx) + ox, static_cast<float>(cy + dy) + oy);
    return s0;
}

int NCC::find(const Patch& patch, const Image8& image, const Math::Vec2I& center, int radius, Math::Vec2D& outPos,
              bool subPixel) {
    // Starts from the caller's position, so that a search which returns without setting one hands
    // it back, rounded to float.
    Math::Vec2F position(static_cast<float>(outPos.getItem(0)), static_cast<float>(outPos.getItem(1)));
    const int score = find(patch, image, center, radius, position, subPixel, false, 1500);
    outPos = Math::Vec2D(static_cast<double>(position.getItem(0)), static_cast<double>(position.getItem(1)));
    return score;
}

// Fixed-point counterpart of the float search, with the sums, comparison and refinement in
// integers. Here -129 covers both a search that cannot run and one that finds nothing.
int NCC::find(const Patch& patch, const Image8& image, const Math::Vec2I& center, int radius, Math::Vec2X32& outPos,
              bool subPixel) {
    Math::Vec2I best;
    if (!sweepWindow(patch, image, center, radius, best)) return -129;
    const int r = radius;
    // The patch sums are ready because sweepWindow returns true only after it has calculated them.
    const int32_t v = varianceTerm(static_cast<int32_t>(patch.sum), static_cast<int32_t>(patch.sumSq));
    const Math::Fx32_T<16> pInv = Math::Fx32_T<16>::fromRaw(Math::FxOps::invSqrt_15dot16(v));
    const int dx = best.getItem(0), dy = best.getItem(1);
    const int s0 = getNCC(dx + r, dy + r, pInv);
    int32_t ox = 0, oy = 0;
    if (subPixel) {
        // Scores as the NCC in 16.16.
        auto s = [&](int i, int j) { return int64_t(getNCC(dx + r + i, dy + r + j, pInv)) * 512; };
        auto positive = [&](int i, int j) { return numeratorTable[dy + r + j][dx + r + i] > 0; };
        const bool insideX = -r < dx && dx < r;
        const bool insideY = -r < dy && dy < r;
        bool twoD = insideX && insideY;
        for (int j = -1; j <= 1 && twoD; ++j) {
            for (int i = -1; i <= 1; ++i) {
                if ((i != 0 || j != 0) && !positive(i, j)) twoD = false;
            }
        }
        const int64_t c = int64_t(s0) * 512;
        if (twoD) {
            // The same surface fit as in the float version, with scores in 16.16 and shifts in
            // place of the factors 0.25 and 0.5.
            const int64_t dxx = s(-1, 0) - 2 * c + s(1, 0);
            const int64_t dyy = s(0, -1) - 2 * c + s(0, 1);
            const int64_t dxy = (s(-1, -1) - s(1, -1) - s(-1, 1) + s(1, 1)) >> 2;
            const int64_t gx = (s(1, 0) - s(-1, 0)) >> 1;
            const int64_t gy = (s(0, 1) - s(0, -1)) >> 1;
            const int32_t det = mul16(dxx, dyy) - mul16(dxy, dxy);
            if (det != 0) {
                const int32_t inv = Math::FxOps::inverse15dot16(det);
                ox = mul16(int64_t(mul16(-gx, dyy)) + mul16(gy, dxy), inv);
                oy = mul16(int64_t(mul16(gx, dxy)) - mul16(gy, dxx), inv);
                if (ox < -65536 || ox > 65536) ox = 0;
                if (oy < -65536 || oy > 65536) oy = 0;
            }
        } else {
            auto fit = [](int64_t left, int64_t middle, int64_t right) {
                // Offset of a parabola's peak through three scores, (right - left) / den. For 90,
                // 100 and 96 that is 6 / 28, about 0.21. Three scores on a straight line give a
                // zero den and no offset, and the result is held to half a pixel either way.
                const int32_t den = static_cast<int32_t>(4 * middle - 2 * (left + right));
                if (den == 0) return int32_t(0);
                const int32_t offset = mul16(right - left, Math::FxOps::inverse15dot16(den));
                return Math::clamp<Math::Fx32_T<16>>(Math::Fx32_T<16>::fromRaw(offset),
                                                     Math::Fx32_T<16>::fromRaw(-32768),
                                                     Math::Fx32_T<16>::fromRaw(32768))
                    .raw();
            };
            if (insideX && positive(-1, 0) && positive(1, 0)) ox = fit(s(-1, 0), c, s(1, 0));
            if (insideY && positive(0, -1) && positive(0, 1)) oy = fit(s(0, -1), c, s(0, 1));
        }
    }
    // The whole pixel goes into the upper 16 bits, shifted as unsigned because a signed shift
    // could overflow, and the offset is added below. Pixel 98 with an offset of 14043 gives
    // 6436571, about 98.214.
    outPos = Math::Vec2X32(Math::Fx32_T<16>::fromRaw(int32_t(uint32_t(center.getItem(0) + dx) << 16) + ox),
                           Math::Fx32_T<16>::fromRaw(int32_t(uint32_t(center.getItem(1) + dy) << 16) + oy));
    return s0;
}

}  // namespace CV
}  // namespace AR
