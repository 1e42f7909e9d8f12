/*
 * Cuts 8x8 blocks of bytes out of an image and compares two of them by squared differences,
 * absolute differences or normalised correlation. The window around (x, y) runs from x - 4 to x +
 * 3, and likewise in y. Whatever fills pixels also clears flags, because matchNCC relies on sums
 * and an inverse norm that are computed on first use and kept until the block changes.
 */
#include "AR/CV/Match/NCCPatch8x8.h"

#include "AR/Math/FxOps.h"

#include <cstring>

namespace AR {
namespace CV {

namespace {

int64_t width(const Image8& image) { return image.size().getItem(0); }
int64_t height(const Image8& image) { return image.size().getItem(1); }
ptrdiff_t pitch(const Image8& image) { return image.bufferSize().getItem(0); }

// |u| * |v| / 2^32 rounded down, from 32-bit halves, with the sign restored.
int64_t mulFixed32(int64_t u, int64_t v) {
    const uint64_t a = u < 0 ? 0u - static_cast<uint64_t>(u) : static_cast<uint64_t>(u);
    const uint64_t b = v < 0 ? 0u - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    const uint64_t aHi = a >> 32, aLo = a & 0xFFFFFFFFu;
    const uint64_t bHi = b >> 32, bLo = b & 0xFFFFFFFFu;
    // The cross terms need no shift, since one factor is already an upper half. For u = 3 * 2^32
    // and v = 2^31, that is 3.0 times 0.5, aHi is 3 and bLo is 2^31, which gives 3 * 2^31, or 1.5.
    const uint64_t magnitude = ((aHi * bHi) << 32) + aHi * bLo + aLo * bHi + ((aLo * bLo) >> 32);
    const bool negative = (u < 0) != (v < 0);
    return negative ? static_cast<int64_t>(0u - magnitude) : static_cast<int64_t>(magnitude);
}

}  // namespace

void NCCPatch8x8::setPixels(const uint8_t* src) {
    std::memcpy(pixels, src, 64);
    flags = 0;
}

bool NCCPatch8x8::extractFromImage(const Image8& image, unsigned x, unsigned y) {
    if (!image.pixels() || x < 4 || y < 4 || int64_t(x) >= width(image) - 4 || int64_t(y) >= height(image) - 4) {
        return false;
    }
    for (int r = 0; r < 8; ++r) {
        std::memcpy(pixels + 8 * r, image.pixels() + (ptrdiff_t(y) - 4 + r) * pitch(image) + (ptrdiff_t(x) - 4), 8);
    }
    flags = 0;
    return true;
}

bool NCCPatch8x8::extractFromImageWrappedX(const Image8& image, unsigned x, unsigned y) {
    const int64_t w = width(image);
    if (!image.pixels() || y < 4 || int64_t(y) >= height(image) - 4 || int64_t(x) >= w) return false;
    const bool plain = x >= 4 && int64_t(x) + 4 <= w;
    for (int r = 0; r < 8; ++r) {
        const uint8_t* row = image.pixels() + (ptrdiff_t(y) - 4 + r) * pitch(image);
        for (int c = 0; c < 8; ++c) {
            int64_t column = int64_t(x) - 4 + c;
            // Adding w after the first remainder lifts negative columns: with w = 100 and x = 1,
            // column -3 becomes 97. Rows do not wrap.
            if (!plain) column = ((column % w) + w) % w;
            pixels[8 * r + c] = row[column];
        }
    }
    flags = 0;
    return true;
}

bool NCCPatch8x8::extractFromImageBlurred(const Image8& image, unsigned x, unsigned y) {
    // The margin is one pixel wider than in extractFromImage because the 3x3 filter reads beyond
    // the block.
    if (!image.pixels() || x < 5 || y < 5 || int64_t(x) >= width(image) - 5 || int64_t(y) >= height(image) - 5) {
        return false;
    }
    static const uint32_t kWeight[3] = {1, 2, 1};
    const ptrdiff_t p = pitch(image);
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
            const uint8_t* centre = image.pixels() + (ptrdiff_t(y) - 4 + r) * p + (ptrdiff_t(x) - 4 + c);
            uint32_t total = 0;
            for (int j = -1; j <= 1; ++j) {
                for (int i = -1; i <= 1; ++i) total += kWeight[i + 1] * kWeight[j + 1] * centre[j * p + i];
            }
            // The nine weights add up to 16, so the shift by 4 restores the pixel range and 255
            // stays 255.
            pixels[8 * r + c] = static_cast<uint8_t>(total >> 4);
        }
    }
    flags = 0;
    return true;
}

uint32_t NCCPatch8x8::matchSDD(const NCCPatch8x8& other) const {
    uint32_t total = 0;
    for (int i = 0; i < 64; ++i) {
        const int32_t d = int32_t(pixels[i]) - int32_t(other.pixels[i]);
        total += static_cast<uint32_t>(d * d);
    }
    return total;
}

int32_t NCCPatch8x8::matchSAD(const NCCPatch8x8& other) const {
    int32_t total = 0;
    for (int i = 0; i < 64; ++i) {
        const int32_t d = int32_t(pixels[i]) - int32_t(other.pixels[i]);
        total += d < 0 ? -d : d;
    }
    return total;
}

void NCCPatch8x8::calculateSums() const {
    if (flags & SUMS_VALID) return;
    uint32_t s = 0;
    uint32_t q = 0;
    for (int i = 0; i < 64; ++i) {
        s += pixels[i];
        q += uint32_t(pixels[i]) * pixels[i];
    }
    sum = s;
    sumSq = q;
    flags |= SUMS_VALID;
}

void NCCPatch8x8::prepareNCC() const {
    if (flags & NORM_VALID) return;
    calculateSums();
    // This is sumSq - sum * sum / 64 with 32 fractional bits; the shift by 26 is 32 less 6 for the
    // division by 64.
    const int64_t v = (int64_t(sumSq) << 32) - (int64_t(sum * sum) << 26);
    invNorm = Math::FxOps::invSqrt_31dot32(static_cast<uint64_t>(v));
    flags |= NORM_VALID;
}

int32_t NCCPatch8x8::matchNCC(const NCCPatch8x8& other) const {
    prepareNCC();
    other.prepareNCC();
    uint32_t d = 0;
    for (int i = 0; i < 64; ++i) d += uint32_t(pixels[i]) * other.pixels[i];
    const int64_t n = (int64_t(d) << 32) - (int64_t(sum * other.sum) << 26);
    int64_t p = mulFixed32(mulFixed32(n, static_cast<int64_t>(invNorm)), static_cast<int64_t>(other.invNorm));
    const int64_t one = int64_t(1) << 32;
    if (p > one) p = one;
    if (p < -one) p = -one;
    // One is 2^32 here, so the shift by 25 scales the result to -128..128, and a correlation of
    // 0.5 gives 64. The clamp before it catches what rounding in the inverse norms may push beyond
    // one.
    return static_cast<int32_t>(p >> 25);
}

}  // namespace CV
}  // namespace AR
