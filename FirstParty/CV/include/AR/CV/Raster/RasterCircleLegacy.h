// The small circle table of radii 1 to 5, whose top and bottom rows are a single
// pixel.
#ifndef AR_CV_RASTER_RASTERCIRCLELEGACY_H
#define AR_CV_RASTER_RASTERCIRCLELEGACY_H

#include "AR/CV/Raster/RasterShape.h"

#include <cstdint>

namespace AR {
namespace CV {

class RasterCircleLegacy : public RasterShape {
public:
    // Radii below 1 act as 1, above 5 as 5.
    explicit RasterCircleLegacy(int radius) : radius(radius < 1 ? 1 : (radius > 5 ? 5 : radius)) {}

    Math::Vec2I getMinMaxY() const override;
    void rasterize(RasterSpans& spans, int& minX, int& maxX) const override;

    int32_t radius;
};

}  // namespace CV
}  // namespace AR

#endif
