// The vision library's NCC search of an 8x8 patch over a disc around a centre,
// with its result codes read as scores. The windowed NCC search and the SLAM
// tools both run it.
#ifndef AR_CV_MATCH_NCCONCIRCLE_H
#define AR_CV_MATCH_NCCONCIRCLE_H

#include "AR/CV/Image/Image.h"
#include "AR/CV/Match/NCCPatch8x8.h"
#include "AR/Math/Vector.h"

namespace AR {
namespace CV {

// The library's score (NCC times 128) with the best position; -129 when the
// library cannot search (code 1) or no candidate lies inside the image (code 2);
// -127 when nothing correlates (code 3). The position is written whatever the
// code. With subPixel it carries the library's offsets, except an offset of
// half a pixel or more, where the parabola reached the library's clamp: that
// one is dropped. The caller keeps the square of the disc 3 pixels left and
// above and 4 pixels right and below inside the image.
int nccOnCircle(const NCCPatch8x8& patch, const Image8& image, int cx, int cy, int radius, bool subPixel,
                Math::Vec2F& position);

}  // namespace CV
}  // namespace AR

#endif
