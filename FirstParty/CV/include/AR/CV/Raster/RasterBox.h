// A rectangle: every row spans -(width/2)..width/2; rows -(height/2) to
// (height+1)/2 - 1.
#ifndef AR_CV_RASTER_RASTERBOX_H
#define AR_CV_RASTER_RASTERBOX_H

#include "AR/CV/Raster/RasterShape.h"

#include <cstdint>

namespace AR {
namespace CV {

class RasterBox : public RasterShape {
public:
    RasterBox(int width, int height) : width(width), height(height) {}

    Math::Vec2I getMinMaxY() const override;
    void rasterize(RasterSpans& spans, int& minX, int& maxX) const override;

    int32_t width;
    int32_t height;
};

}  // namespace CV
}  // namespace AR

#endif
