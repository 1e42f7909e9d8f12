// The plain per-pixel forms of the vectorised visilib kernels, kept as the
// reference the randomised comparisons hold the kernels to. Same contracts as the
// kernels they stand beside.
#ifndef VISILIB_TESTS_SCALAR_REFERENCE_H
#define VISILIB_TESTS_SCALAR_REFERENCE_H

#include <cstdint>

namespace scalar_reference {

// Corners are listed in raster order as x, y pairs with one score each; a full list ends the scan
// with status 0. With suppression, scratch must hold 3 * width int32_t values.
int cornerFast10Scoreu8(const uint8_t* src, int width, int height, int stride, int barrier, int border, int32_t* xy,
                        int32_t* scores, uint32_t capacity, uint32_t* numCorners, int nonMaxSuppression,
                        void* scratch);
// A set mask bit excludes the pixels it covers; the mask may be coarser than the image.
int cornerFast10InMaskScoreu8(const uint8_t* src, int width, int height, int stride, int barrier, int border,
                              int32_t* xy, int32_t* scores, uint32_t capacity, uint32_t* numCorners,
                              const uint8_t* maskBits, int maskWidth, int maskHeight, int nonMaxSuppression,
                              void* scratch);
int cornerFast9InMaskScoreu8(const uint8_t* src, int width, int height, int stride, int barrier, int border,
                             int32_t* xy, int32_t* scores, uint32_t capacity, uint32_t* numCorners,
                             const uint8_t* maskBits, int maskWidth, int maskHeight, int nonMaxSuppression,
                             void* scratch);

// borderMode must be 0, which replicates the edge pixels; dst may be the same image as src.
int filterGaussian3x3u8(const uint8_t* src, int width, int height, int srcStride, uint8_t* dst, int dstStride,
                        int borderMode);

int scaleDownBy2u8(const uint8_t* src, int width, int height, int srcStride, uint8_t* dst, int dstStride);

// Returns 1 with dst unwritten when a patch corner falls outside the source, -1 for bad arguments.
int transformAffine8x8u8(const uint8_t* src, int srcWidth, int srcHeight, int srcStride, const int32_t* position,
                         const int32_t* matrix, uint8_t* dst, int dstStride);

// Returns 1 and an all-zero descriptor for a patch without gradients.
int descriptor17x17u8To36s8(const uint8_t* patch, int8_t* descriptor, int32_t* squaredNorm);
int32_t dotProduct36x1s8(const int8_t* a, const int8_t* b);
int sumOfSquaredDiffs36x4s8(const int8_t* a, float aInvNorm, const int8_t* b0, const int8_t* b1, const int8_t* b2,
                            const int8_t* b3, const float* invNorms, float* out);

}  // namespace scalar_reference

#endif
