/*
 * Host stand-in for the 8x8 template matching kernels of the DSP computer-vision
 * library (visilib).
 *
 * Templates are 64 pixels, row-major with pitch 8. The block "at (x, y)" is the 8x8
 * image block whose pixel (4, 4) is (x, y): columns x - 4 to x + 3, rows y - 4 to
 * y + 3. Images are given by their pixels, row pitch (bytes, 16 bits) and number of
 * rows (16 bits); a block is inside when its columns lie in 0 .. stride - 1 and its
 * rows in 0 .. height - 1.
 */
#ifndef VISILIB_MATCH_H
#define VISILIB_MATCH_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * out[k] = sum_{r, c < 8} tmpl[8r + c] * I(x + k - 4 + c, y - 4 + r) for k = 0 ..
 * count - 1: the dot products of the template with the blocks at (x + k, y). count
 * must be even (the kernel works in pairs). Returns 0, or -1 (out untouched) for a
 * null pointer, an odd or non-positive count or a block outside the image.
 */
int vslDotProduct8x8u8(const uint8_t* tmpl, const uint8_t* src, uint16_t stride, uint16_t height, int x, int y,
                       int count, int32_t* out);

/*
 * out[12r + c] = dot product of the template with the block at (x + c, y + r), for
 * c = 0 .. 11 and r = 0 .. 10 (132 values). Returns 0, or -1 (out untouched) for a
 * null pointer or a grid reaching outside the image.
 */
int vslDotProduct11x12u8(const uint8_t* tmpl, const uint8_t* src, uint16_t stride, uint16_t height, int x, int y,
                         int32_t* out);

/*
 * Integer NCC search of the template over the disc dx^2 + dy^2 <= radius^2 around
 * (cx, cy); candidates whose block is not inside the image are left out. With the
 * template's sum S, sum of squares Qt, and a candidate's sum W, sum of squares Q and
 * dot product P with the template:
 *     N = P - ((W * S) >> 6)                 (signed 32-bit)
 *     D = Q - ((W * W) >> 6)                 (unsigned 32-bit, logical shift)
 *     V = Qt - ((S * S) >> 6)                (the template's term)
 * The best candidate maximises N^2 / D over candidates with N > 0, starting from the
 * bound N^2 / D = 1 that it must beat; ties keep the earlier candidate, scanning
 * rows top to bottom and columns left to right. Its score is the NCC times 128,
 *     score = (int32)(((1 / sqrtf(D)) * N) * (1 / sqrtf(V)) * 128)     (truncated)
 * With subPixel non-zero, each axis gets a parabola fit through the integer scores
 * of the two neighbours on that axis and the best: offset = (sR - sL) /
 * (4 sM - 2 (sL + sR)) clamped to [-0.5, 0.5]; 0 when the denominator is 0 or a
 * neighbour is not a candidate with N > 0. Without it both offsets are 0.
 *
 * The outputs start as (cx, cy), score 0 and offsets 0 and are overwritten on
 * success. subPixelX and subPixelY may be null.
 * Returns 0 on success; 1 for a null pointer or an empty image; 2 when no candidate
 * block lies inside the image; 3 when the template is flat (V = 0) or no candidate
 * beats the starting bound (nothing correlates).
 */
int vslNCCPatchOnCircle8x8u8(const uint8_t* tmpl, const uint8_t* src, uint16_t stride, uint16_t height,
                             uint16_t cx, uint16_t cy, uint16_t radius, uint16_t* bestX, uint16_t* bestY,
                             int32_t* score, uint32_t subPixel, float* subPixelX, float* subPixelY);

#ifdef __cplusplus
}
#endif

#endif
