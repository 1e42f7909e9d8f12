// A convex polygon that is point-symmetric about the centre, such as a
// parallelogram along an epipolar segment.
#ifndef AR_CV_RASTER_RASTERSYMMETRICPOLYGON_H
#define AR_CV_RASTER_RASTERSYMMETRICPOLYGON_H

#include "AR/CV/Raster/RasterShape.h"

#include <cstdint>

namespace AR {
namespace CV {

class RasterSymmetricPolygon : public RasterShape {
public:
    // A polygon built from fewer than four usable corners holds none and must not
    // be rasterized.
    RasterSymmetricPolygon(const Math::Vec2F* corners, unsigned count);

    // Rebuilds the shape; fewer than four usable corners keep the old shape.
    void setup(const Math::Vec2F* corners, unsigned count);

    Math::Vec2I getMinMaxY() const override;
    void rasterize(RasterSpans& spans, int& minX, int& maxX) const override;

    Common::Vector<Math::Vec2F> corners;
    Common::Vector<int32_t> cornerY;
};

}  // namespace CV
}  // namespace AR

#endif
