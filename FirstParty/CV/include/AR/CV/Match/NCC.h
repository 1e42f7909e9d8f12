// Windowed NCC search: finds an 8x8 template within a disc of radius 1 to 5
// around a predicted integer position by zero-mean normalised cross correlation,
// optionally refined to sub-pixel precision by a quadratic fit of the scores
// around the best offset. Scores are the NCC times 128; -129 means the search
// cannot run and -127 that nothing usable was found.
//
// The object holds its tables (no heap memory) and is reused for every search by
// one thread at a time; the template's cached sums are written during a search.
#ifndef AR_CV_MATCH_NCC_H
#define AR_CV_MATCH_NCC_H

#include "AR/CV/Image/Image.h"
#include "AR/CV/Match/NCCPatch8x8.h"
#include "AR/Math/Fx32_T.h"
#include "AR/Math/Vector.h"
#include "AR/Tristate.h"

#include <cstdint>

namespace AR {
namespace CV {

class NCC {
public:
    typedef NCCPatch8x8 Patch;

    // Side of the summed-area tables: windows of up to 18 x 18 pixels.
    static constexpr int AREA_SIZE = 19;

    NCC();

    // Score of the best offset (NCC times 128, truncated) with the position in
    // outPos, or -129 / -127. The whole search goes to the vision library when
    // neither refinement nor the variance check is asked for and the image is
    // 16-byte aligned with a stride that is a multiple of 8.
    int find(const Patch& patch, const Image8& image, const Math::Vec2I& center, int radius, Math::Vec2F& outPos,
             bool subPixel, bool checkVariance, int minVariance);
    int find(const Patch& patch, const Image8& image, const Math::Vec2I& center, int radius, Math::Vec2D& outPos,
             bool subPixel);
    // All-integer search; positions in 16.16 fixed point.
    int find(const Patch& patch, const Image8& image, const Math::Vec2I& center, int radius, Math::Vec2X32& outPos,
             bool subPixel);

    bool sweepWindow(const Patch& patch, const Image8& image, const Math::Vec2I& center, int radius,
                     Math::Vec2I& bestOffset);
    // 0: cannot run, 1: found, 2: nothing beat the starting bound.
    TRISTATE sweepWindowFloat(const Patch& patch, const Image8& image, const Math::Vec2I& center, int radius,
                              Math::Vec2I& bestOffset);
    void buildSummedAreaTables(const Image8& image, const Math::Vec2I& topLeft, const Math::Vec2I& bottomRight);
    void calcSums(int x, int y, int& nSum, int& nSquaredSum);
    int calcDotProduct(const Patch& patch, const Image8& image, int x, int y);
    void calcDotProducts(const Patch& patch, const Image8& image, int x, int y, int count, int* out);
    int getNCC(int x, int y, const Math::Fx32_T<16>& patchInvNorm);
    int getNCC(int x, int y, float patchInvNorm, bool checkVariance, int minVariance);

    uint32_t sumTable[AREA_SIZE][AREA_SIZE];
    uint32_t squaredSumTable[AREA_SIZE][AREA_SIZE];
    int32_t numeratorTable[AREA_SIZE][AREA_SIZE];

private:
    // The sweep shared by the integer and the float forms.
    template <bool FLOAT_SWEEP>
    TRISTATE sweep(const Patch& patch, const Image8& image, const Math::Vec2I& center, int radius,
                   Math::Vec2I& bestOffset);
};

}  // namespace CV
}  // namespace AR

#endif
