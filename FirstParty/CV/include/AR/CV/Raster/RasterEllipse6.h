// A six-corner polygon spanned by two axis vectors, standing in for an ellipse.
#ifndef AR_CV_RASTER_RASTERELLIPSE6_H
#define AR_CV_RASTER_RASTERELLIPSE6_H

#include "AR/CV/Raster/RasterShape.h"

#include <cstdint>

namespace AR {
namespace CV {

class RasterEllipse6 : public RasterShape {
public:
    RasterEllipse6(const Math::Vec2F& a, const Math::Vec2F& b);

    Math::Vec2I getMinMaxY() const override;
    void rasterize(RasterSpans& spans, int& minX, int& maxX) const override;

    Math::Vec2F corners[6];
    int32_t cornerY[4];
};

}  // namespace CV
}  // namespace AR

#endif
