// Batched 8x8 patch correlation on the vector unit: each 8x8 patch against the
// image at 11 x 12 placements around its position, for patch matching.
#ifndef VR_BEX_DOT_PRODUCT_H
#define VR_BEX_DOT_PRODUCT_H

#include <cstdint>

// Layout of one result record: 11 rows of 12 sums, row pitch 12, in a record of
// 160 values (640 bytes; the rest is slack for the vector stores).
constexpr int kPatchResultRows = 11;
constexpr int kPatchResultCols = 12;
constexpr int kPatchResultRecord = 160;
constexpr int kPatchBytes = 64;

extern "C" {

// For item k (position {x, y} = positions[2k], positions[2k + 1}; patch k = 64
// bytes at patches + 64k), results[160k + 12j + i] = sum over the 64 pixels of
// patch * image with the patch's top-left corner at (x - 4 + i, y - 4 + j),
// i < 12, j < 11. The 19 x 18 window from (x - 4, y - 4) must lie inside the image
// (stride columns, height rows).
// Returns 0 done; 5 bad parameter (N = 0, a null pointer, stride <= 18, height
// <= 17, or a window leaving the image); 3 positions or patches not 8-byte
// aligned; 1 no usable vector unit.
int dotProduct_8x8_11x12_Nu8(const uint8_t* image, int stride, int height, const int32_t* positions,
                             const uint8_t* patches, uint32_t* results, uint32_t N);

// The kernel: count items, no checks.
void dot_8x8patch_11x12_batch_bex_64B(const uint8_t* patches, const uint8_t* image, int stride,
                                      const int32_t* positions, uint32_t* results, uint32_t count);

}

#endif
