// Vision-library routines compiled into the vector-math unit: the local Harris
// maximum used for corner refinement, and the affine-transform placeholder.
#ifndef BEX_VSL_H
#define BEX_VSL_H

#include <cstdint>

extern "C" {

// The strongest Harris response among the 5 x 5 pixels centred on (posX, posY) of
// an 8-bit image (srcStride 0 means srcWidth). Returns 1 with the response in
// *maxScore and its pixel in (*maxX, *maxY), or 0 for bad parameters (after the
// library's error print), a window that does not fit or no response.
int bexVslLocalHarrisMaxu8(const uint8_t* src, int srcWidth, int srcHeight, int srcStride, int posX, int posY,
                           int* maxX, int* maxY, int32_t* maxScore);

// Transforms nothing; returns 0.
int bexVslTransformAffineu8(void);

}

#endif
