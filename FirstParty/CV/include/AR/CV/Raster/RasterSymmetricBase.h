// The corner preparation and span building shared by the point-symmetric
// shapes: corners 0 to count/2 run down the right-hand side of the outline from
// its top corner, and the left side is their point reflection.
#ifndef AR_CV_RASTER_RASTERSYMMETRICBASE_H
#define AR_CV_RASTER_RASTERSYMMETRICBASE_H

#include "AR/CV/Raster/RasterShape.h"

namespace AR {
namespace CV {

class RasterSymmetricBase {
public:
    // Copies the first count & ~1 corners rotated so that the first corner with
    // the smallest y comes first, and writes the rounded y of corners 0..count/2.
    // Fewer than four usable corners change nothing.
    static void assign(const Math::Vec2F* in, unsigned count, Math::Vec2F* outCorners, int* outY);

    static void rasterizeFast(const Math::Vec2F* corners, unsigned count, const int* cornerY, RasterSpans& spans,
                              int& minX, int& maxX);

    // Index of the first corner with the smallest y among the first count.
    static unsigned findTopCorner(const Math::Vec2F* corners, unsigned count);
    // Rounding half away from zero.
    static int roundHalfAway(float value);
};

}  // namespace CV
}  // namespace AR

#endif
