/*
 * Host stand-in for the FAST corner detectors of the DSP computer-vision library
 * (visilib): FAST-10 and FAST-9 segment tests with corner scores, non-maximum
 * suppression and an optional bit mask.
 *
 * Segment test. The circle is the 16-pixel Bresenham circle of radius 3 around the
 * centre c, clockwise from the pixel above it:
 *     (0,-3) (1,-3) (2,-2) (3,-1) (3,0) (3,1) (2,2) (1,3)
 *     (0,3) (-1,3) (-2,2) (-3,1) (-3,0) (-3,-1) (-2,-2) (-1,-3)
 * A pixel is a FAST-N corner for barrier b when N circle pixels in a row (wrapping
 * around) are all brighter than c + b or all darker than c - b.
 *
 * Score. The largest barrier for which the pixel is still a corner:
 *     score = max over the 16 arcs A of N contiguous circle pixels of
 *             max(min_{p in A}(p - c), min_{p in A}(c - p)) - 1
 * A corner found with barrier b therefore scores at least b; scores are never
 * negative.
 *
 * Region. The region is width x height pixels from src with row pitch stride
 * (bytes). Only pixels with border + 3 <= x < width - border - 3 and
 * border + 3 <= y < height - border - 3 are tested, so the circle never leaves the
 * region. Corner positions are written relative to the region's first pixel as
 * (x, y) pairs of 32-bit integers into xy, their scores into scores, in raster
 * order, at most capacity of them; *numCorners receives the number written. Corners
 * beyond the capacity are dropped.
 *
 * Non-maximum suppression (nonMaxSuppression non-zero). A corner is kept when its
 * score is greater than that of each of its 8 neighbours earlier in raster order
 * (row above, left) and at least that of each later one (right, row below); a
 * plateau of equal scores keeps its first pixel in raster order. It needs scratch
 * holding 3 * width 32-bit words (the (3 * 16384 + height + 1) * 4-byte work buffer
 * of the callers covers widths up to 16384). Without suppression scratch is unused.
 *
 * Mask (the InMask forms). maskBits is a bit mask of maskWidth x maskHeight pixels,
 * rows of (maskWidth + 7) / 8 bytes, pixel (x, y) in bit 7 - (x mod 8) of byte
 * y * rowBytes + x / 8 (most significant bit first). It covers the region at 1/2^s
 * of its resolution, s the smallest shift with (width >> s) <= maskWidth and
 * (height >> s) <= maskHeight: region pixel (x, y) is skipped, as if it were no
 * corner, when mask pixel (x >> s, y >> s) is set. Region pixels beyond the mask's
 * extent are not masked.
 *
 * Each returns 0, or -1 (with *numCorners 0 when it is given) for a null pointer,
 * an empty region, a stride below the width, a negative barrier or border, a width
 * above 16384 with suppression, or an empty mask.
 */
#ifndef VISILIB_FAST_H
#define VISILIB_FAST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int vslCornerFast10Scoreu8(const uint8_t* src, int width, int height, int stride, int barrier, int border,
                           int32_t* xy, int32_t* scores, uint32_t capacity, uint32_t* numCorners,
                           int nonMaxSuppression, void* scratch);

int vslCornerFast10InMaskScoreu8(const uint8_t* src, int width, int height, int stride, int barrier, int border,
                                 int32_t* xy, int32_t* scores, uint32_t capacity, uint32_t* numCorners,
                                 const uint8_t* maskBits, int maskWidth, int maskHeight, int nonMaxSuppression,
                                 void* scratch);

int vslCornerFast9InMaskScoreu8_v2(const uint8_t* src, int width, int height, int stride, int barrier, int border,
                                   int32_t* xy, int32_t* scores, uint32_t capacity, uint32_t* numCorners,
                                   const uint8_t* maskBits, int maskWidth, int maskHeight, int nonMaxSuppression,
                                   void* scratch);

#ifdef __cplusplus
}
#endif

#endif
