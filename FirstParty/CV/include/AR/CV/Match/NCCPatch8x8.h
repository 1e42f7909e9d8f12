// An 8x8 grey template for normalised cross correlation: 64 pixels with cached
// statistics (sum, sum of squares and a 32.32 fixed-point inverse norm), each
// computed at most once per content. Whoever changes the pixels clears flags.
// The const comparisons fill the caches, so a patch shared between threads is
// prepared (prepareNCC) first.
#ifndef AR_CV_MATCH_NCCPATCH8X8_H
#define AR_CV_MATCH_NCCPATCH8X8_H

#include "AR/CV/Image/Image.h"

#include <cstddef>
#include <cstdint>

namespace AR {
namespace CV {

class NCCPatch8x8 {
public:
    // Bits of flags.
    static constexpr uint8_t SUMS_VALID = 1;
    static constexpr uint8_t NORM_VALID = 2;

    NCCPatch8x8() : sum(0), sumSq(0), invNorm(0), flags(0) {}

    void setPixels(const uint8_t* src);

    // The block whose pixel (4, 4) is image pixel (x, y); needs 4 <= x < width - 4
    // and 4 <= y < height - 4. False, with the patch untouched, otherwise.
    bool extractFromImage(const Image8& image, unsigned x, unsigned y);
    // As extractFromImage for images whose left and right edges join: columns
    // beyond either edge come from the other end of the same row.
    bool extractFromImageWrappedX(const Image8& image, unsigned x, unsigned y);
    // The [1 2 1; 2 4 2; 1 2 1] / 16 blur of the image around (x, y), truncated;
    // needs 5 <= x < width - 5 and 5 <= y < height - 5.
    bool extractFromImageBlurred(const Image8& image, unsigned x, unsigned y);

    // Sum of squared and of absolute pixel differences.
    uint32_t matchSDD(const NCCPatch8x8& other) const;
    int32_t matchSAD(const NCCPatch8x8& other) const;

    void calculateSums() const;
    void prepareNCC() const;
    // NCC of the two patches times 128, rounded down, -128 to 128; prepares both.
    int32_t matchNCC(const NCCPatch8x8& other) const;

    uint8_t pixels[64];
    mutable uint32_t sum;
    mutable uint32_t sumSq;
    // 1 / sqrt(sumSq - sum^2 / 64) with 32 fraction bits.
    mutable uint64_t invNorm;
    mutable uint8_t flags;
};

static_assert(offsetof(NCCPatch8x8, sum) == 64, "NCC patch: sum");
static_assert(offsetof(NCCPatch8x8, sumSq) == 68, "NCC patch: sumSq");
static_assert(offsetof(NCCPatch8x8, invNorm) == 72, "NCC patch: invNorm");
static_assert(offsetof(NCCPatch8x8, flags) == 80, "NCC patch: flags");

}  // namespace CV
}  // namespace AR

#endif
