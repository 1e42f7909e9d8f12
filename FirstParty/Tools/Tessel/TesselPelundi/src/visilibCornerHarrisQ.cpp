/*
 * Checks the arguments for a local Harris maximum search, prefetches the pixels around the
 * candidate and hands the search to the vision library. The exported function forwards to the
 * file-local one, which does the work. Rejected input returns 0 before the outputs are written.
 */
#include "TesselPelundi/bexVsl.h"

#include "DspPrint.h"
#include "visilib_cache.h"
#include "visilib_error.h"
#include "visilib_harris.h"

namespace {

constexpr const char* kSource = "visilibCornerHarrisQ";
constexpr const char* kRoutine = "___bexVslLocalHarrisMaxu8";

// The 11 x 11 window around the candidate that the response is computed from.
constexpr int kWindow = 11;

int localHarrisMax(const uint8_t* src, int srcWidth, int srcHeight, int srcStride, int posX, int posY, int* maxX,
                   int* maxY, int32_t* maxScore) {
    bexDspPrintRuntime(1, kSource, 1671,
                       "%s:src=%p, srcWidth=%d, srcHeight=%d, srcStride=%d, posX=%d, posY=%d, maxX=%p, maxY=%p",
                       kRoutine, static_cast<const void*>(src), srcWidth, srcHeight, srcStride, posX, posY,
                       static_cast<void*>(maxX), static_cast<void*>(maxY));
    bexDspPrintRuntime(1, kSource, 1672, "%s:maxScore=%p", kRoutine, static_cast<void*>(maxScore));

    // A stride of 0 means rows packed without padding, so the width takes its place.
    const int stride = srcStride != 0 ? srcStride : srcWidth;
    if (stride < srcWidth || !src || srcWidth == 0 || srcHeight == 0 || !maxX || !maxY || !maxScore) {
        vsl_err_printf(kRoutine, 1677, "bad parameters");
        return 0;
    }
    // The window spans five pixels either side of the candidate, so position + 5 must still be a
    // valid index: with a stride of 640, posX may run from 5 to 634. The sums are 64-bit because a
    // position near INT_MAX would overflow an int. This rejection is not logged, unlike bad
    // parameters.
    if (posX < 5 || posY < 5 || static_cast<int64_t>(posX) + 6 > stride ||
        static_cast<int64_t>(posY) + 6 > srcHeight) {
        return 0;
    }

    const uint8_t* corner = src + static_cast<int64_t>(posY - 5) * stride + (posX - 5);
    dspcache_box_l2fetch(corner, kWindow, kWindow, static_cast<unsigned int>(stride));
    // Passes the resolved stride, as srcStride may still be 0 here.
    return vslLocalHarrisMaxu8(src, srcWidth, srcHeight, stride, posX, posY, maxX, maxY, maxScore);
}

}  // namespace

extern "C" int bexVslLocalHarrisMaxu8(const uint8_t* src, int srcWidth, int srcHeight, int srcStride, int posX,
                                      int posY, int* maxX, int* maxY, int32_t* maxScore) {
    return localHarrisMax(src, srcWidth, srcHeight, srcStride, posX, posY, maxX, maxY, maxScore);
}

extern "C" int bexVslTransformAffineu8(void) { return 0; }
