/*
 * Clips an integer line segment to a rectangle by the Cohen-Sutherland scheme, moving one outside
 * endpoint at a time onto a border line.
 */
#include "AR/CV/Draw.h"

namespace AR {
namespace CV {

namespace {

// Sets one bit per side that the point lies beyond; border pixels count as inside and give 0.
int regionCode(const Math::Rectangle<int>& r, int x, int y) {
    int code = y > r.maxY ? 4 : (y < r.minY ? 1 : 0);
    code |= x > r.maxX ? 8 : (x < r.minX ? 2 : 0);
    return code;
}

}  // namespace

bool Draw::clipLine(const Math::Rectangle<int>& rect, Math::Vec2I& p0, Math::Vec2I& p1) {
    int c0 = regionCode(rect, p0.getItem(0), p0.getItem(1));
    int c1 = regionCode(rect, p1.getItem(0), p1.getItem(1));
    for (;;) {
        if (c0 == 0 && c1 == 0) return true;
        // A shared bit puts both ends beyond the same side, so nothing is visible. Otherwise the
        // other end lacks the bit handled below, the coordinates differ and the divisor is
        // nonzero.
        if ((c0 & c1) != 0) return false;
        const int c = c0 != 0 ? c0 : c1;
        const int x0 = p0.getItem(0), y0 = p0.getItem(1), x1 = p1.getItem(0), y1 = p1.getItem(1);
        int x = 0;
        int y = 0;
        if (c & 4) {
            y = rect.maxY;
            x = x0 + (rect.maxY - y0) * (x1 - x0) / (y1 - y0);
        } else if (c & 1) {
            y = rect.minY;
            x = x0 + (rect.minY - y0) * (x1 - x0) / (y1 - y0);
        } else if (c & 8) {
            x = rect.maxX;
            y = y0 + (rect.maxX - x0) * (y1 - y0) / (x1 - x0);
        } else {
            x = rect.minX;
            y = y0 + (rect.minX - x0) * (y1 - y0) / (x1 - x0);
        }
        if (c == c0) {
            p0.set(x, y);
            c0 = regionCode(rect, x, y);
        } else {
            p1.set(x, y);
            c1 = regionCode(rect, x, y);
        }
    }
}

}  // namespace CV
}  // namespace AR
