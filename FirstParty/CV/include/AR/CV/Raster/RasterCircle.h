// A filled digital circle of any radius (at least 0).
#ifndef AR_CV_RASTER_RASTERCIRCLE_H
#define AR_CV_RASTER_RASTERCIRCLE_H

#include "AR/CV/Raster/RasterShape.h"

#include <cstdint>

namespace AR {
namespace CV {

class RasterCircle : public RasterShape {
public:
    explicit RasterCircle(int radius) : radius(radius) {}

    Math::Vec2I getMinMaxY() const override;
    void rasterize(RasterSpans& spans, int& minX, int& maxX) const override;

    int32_t radius;
};

}  // namespace CV
}  // namespace AR

#endif
