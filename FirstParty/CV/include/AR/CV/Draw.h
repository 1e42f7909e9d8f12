// Helpers of the debug line drawers.
#ifndef AR_CV_DRAW_H
#define AR_CV_DRAW_H

#include "AR/Math/Rectangle.h"
#include "AR/Math/Vector.h"

namespace AR {
namespace CV {

class Draw {
public:
    // Cohen-Sutherland clipping of the segment p0-p1 to rect (inclusive bounds), in
    // place; true when part of the segment lies in the rectangle. On false the end
    // points may already have moved.
    static bool clipLine(const Math::Rectangle<int>& rect, Math::Vec2I& p0, Math::Vec2I& p1);
};

}  // namespace CV
}  // namespace AR

#endif
