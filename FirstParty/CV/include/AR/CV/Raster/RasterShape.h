// A set of integer pixel offsets around a centre, given as one horizontal span
// per row: the search areas of the 8x8 patch matcher.
#ifndef AR_CV_RASTER_RASTERSHAPE_H
#define AR_CV_RASTER_RASTERSHAPE_H

#include "AR/Common/Path.h"
#include "AR/Common/Vector.h"
#include "AR/Math/Vector.h"

namespace AR {
namespace CV {

// Element i holds the first and last column offset (inclusive) of row offset
// minY + i, minY being the first value of getMinMaxY.
typedef Common::Vector<Math::Vec2I> RasterSpans;

class RasterShape {
public:
    virtual ~RasterShape() {}

    // (smallest row offset, largest row offset), both inclusive.
    virtual Math::Vec2I getMinMaxY() const = 0;
    // Replaces spans with the shape's rows (exactly maxY - minY + 1 of them) and
    // writes the smallest and largest column offset of the whole shape.
    virtual void rasterize(RasterSpans& spans, int& minX, int& maxX) const = 0;

    // Writes the two ends of every row as white pixels of a black width x height
    // PGM, the shape's centre at (width / 2, height / 2). Nothing is written when
    // the file cannot be opened.
    static void writeImage(const RasterShape& shape, int width, int height, const Common::Path& path);
};

// Arrays of these carry one search area per template into the batched matcher;
// the shapes belong to the caller.
typedef const RasterShape* RasterShapePtr;

}  // namespace CV
}  // namespace AR

#endif
