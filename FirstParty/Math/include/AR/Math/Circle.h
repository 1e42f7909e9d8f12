// Digital circles: the rows of a filled disc as horizontal spans, for the search
// areas of the patch matchers.
#ifndef AR_MATH_CIRCLE_H
#define AR_MATH_CIRCLE_H

namespace AR {
namespace Math {

struct Circle {
    // Resizes spans to 2r + 1 rows (row offsets -r..r, index r is the centre) and
    // sets each to (-w, w), the half-width of the disc on that row, by the
    // midpoint walk. A negative radius is taken as 0. SPANS is a vector of
    // two-element int vectors.
    template <class SPANS>
    static void rasterizeCircle(int radius, SPANS& spans) {
        const int r = radius < 0 ? 0 : radius;
        spans.resize(static_cast<typename SPANS::size_type>(2 * r + 1));
        int x = r;
        int y = 0;
        int e = 0;
        int d = 1 - 2 * r;
        for (;;) {
            setRow(spans, r - y, x);
            setRow(spans, r + y, x);
            const int e1 = e + 2 * y;
            if (d + 2 * e1 > 0) {
                setRow(spans, r - x, y);
                setRow(spans, r + x, y);
                e = e + 2 * y + d;
                d = d + 2;
                x = x - 1;
            } else {
                e = e1;
            }
            if (x <= y) break;
            y = y + 1;
        }
    }

private:
    template <class SPANS>
    static void setRow(SPANS& spans, int row, int halfWidth) {
        spans[static_cast<typename SPANS::size_type>(row)].set(-halfWidth, halfWidth);
    }
};

}  // namespace Math
}  // namespace AR

#endif
