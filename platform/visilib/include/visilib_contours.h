/*
 * Host stand-in for the contour search of the DSP computer-vision library
 * (visilib): the outer contours of the non-zero regions of an 8-bit image, traced
 * with the border following of Suzuki and Abe. Non-zero pixels are 8-connected,
 * zero pixels 4-connected, and the outside of the image counts as zero. Holes are
 * not reported, nor are regions lying inside a hole of another region.
 */
#ifndef VISILIB_CONTOURS_H
#define VISILIB_CONTOURS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct vslContourSearch* vslContourHandle;

/*
 * A handle for searches in images of this row stride (bytes). Its work buffers are
 * sized at the first search and grow only for a larger image. Null on failure.
 */
vslContourHandle vslFindContoursAllocate(int stride);

/*
 * Traces the outer contours of src (width x height pixels, rows stride bytes
 * apart). Contour i (in raster order of its first pixel, the top-most then
 * left-most one) has pointCounts[i] points stored from contourStarts[i] on as
 * consecutive unsigned words x, y, in tracing order (a pixel on a one-pixel-wide
 * part is listed each time the trace passes it); the contours lie one after the
 * other in pointBuffer. hierarchy receives four ints per contour: next, previous,
 * first child and parent, with -1 for none (outer contours have neither children
 * nor parents here).
 * At most maxContours contours and bufferWords words are written. When either
 * limit cuts the search short, *numContours is the number stored; a contour that
 * does not fit keeps the points that fit, so a cut point buffer is full to its
 * last even word.
 * Returns 0 when every contour was stored, 1 when a limit cut the search short,
 * -1 for a null pointer or handle, an empty image, a stride below the width, a
 * negative maximum or a failed allocation of the work buffers.
 */
int vslFindContoursExternalu8(const uint8_t* src, int width, int height, int stride, int maxContours,
                              int* numContours, uint32_t* pointCounts, uint32_t** contourStarts,
                              uint32_t* pointBuffer, uint32_t bufferWords, int32_t* hierarchy,
                              vslContourHandle handle);

/* Releases the handle and its buffers; a null handle is ignored. */
void vslFindContoursDelete(vslContourHandle handle);

#ifdef __cplusplus
}
#endif

#endif
