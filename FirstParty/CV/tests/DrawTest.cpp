/*
 * Clips segments in place against a rectangle with inclusive bounds and checks the verdict
 * together with the resulting ends.
 */
#include "AR/CV/Draw.h"

#include <gtest/gtest.h>

using AR::CV::Draw;
using AR::Math::Vec2I;

TEST(Draw, ClipLineCohenSutherland) {
    const AR::Math::Rectangle<int> rect{0, 99, 0, 49};
    struct Case {
        int x0, y0, x1, y1;
        bool inside;
        int ex0, ey0, ex1, ey1;
    } cases[] = {
        {-10, 10, 50, 10, true, 0, 10, 50, 10},
        {-10, -5, -1, 60, false, 0, 0, 0, 0},
        {120, 20, 130, 40, false, 120, 20, 130, 40},
        {50, 60, 50, 20, true, 50, 49, 50, 20},
        {-3, 0, 4, 5, true, 0, 2, 4, 5},
        {4, 5, -3, 0, true, 4, 5, 0, 3},
        {10, 10, 20, 20, true, 10, 10, 20, 20},
    };
    // Integer division makes the cut depend on direction: (-3, 0) to (4, 5) meets x = 0 at 0 + 15
    // / 7 = 2, the reverse at 5 - 20 / 7 = 3.
    for (const Case& c : cases) {
        Vec2I p0(c.x0, c.y0), p1(c.x1, c.y1);
        const bool result = Draw::clipLine(rect, p0, p1);
        EXPECT_EQ(c.inside, result) << c.x0 << "," << c.y0 << " " << c.x1 << "," << c.y1;
        // Of the rejected segments, only the one entirely to the right is known to keep its ends.
        if (c.inside || c.x0 == 120) {
            EXPECT_EQ(Vec2I(c.ex0, c.ey0), p0) << c.x0 << "," << c.y0;
            EXPECT_EQ(Vec2I(c.ex1, c.ey1), p1) << c.x1 << "," << c.y1;
        }
    }
}
