#include "AR/CV/Geometry/PolygonUtil.h"

#include <gtest/gtest.h>

#include <vector>

using AR::CV::PolygonUtil;
using Vec2 = AR::Math::Vector<float, 2>;

namespace {

std::vector<int> hullOf(const std::vector<Vec2>& pts) {
    const AR::Common::Vector<int> h = PolygonUtil::computeConvexHull<float>(pts.data(), unsigned(pts.size()));
    std::vector<int> out;
    for (unsigned i = 0; i < h.size(); ++i) out.push_back(h[i]);
    return out;
}

}  // namespace

TEST(PolygonUtilTest, HullCases) {
    struct Case {
        const char* name;
        std::vector<Vec2> points;
        std::vector<int> expected;
    };
    const std::vector<Case> cases = {
        {"empty", {}, {}},
        {"one point", {Vec2(3, 4)}, {0}},
        {"two points", {Vec2(5, 5), Vec2(1, 2)}, {1, 0}},
        {"all equal", {Vec2(1, 1), Vec2(1, 1), Vec2(1, 1)}, {0}},
        // Square corners in scrambled order: start at (0,0), then by angle.
        {"square", {Vec2(1, 1), Vec2(0, 1), Vec2(1, 0), Vec2(0, 0)}, {3, 2, 0, 1}},
        {"inner point dropped", {Vec2(0, 0), Vec2(4, 0), Vec2(1, 1), Vec2(0, 4)}, {0, 1, 3}},
        // Copies of the pivot appear once, as the lowest index.
        {"pivot copies", {Vec2(2, 0), Vec2(0, 0), Vec2(0, 0), Vec2(0, 2)}, {1, 0, 3}},
        // Equal angles are ordered by index; a middle one on the ray is dropped,
        // the last of the sorted list is appended.
        {"collinear ray, last appended", {Vec2(0, 0), Vec2(2, 2), Vec2(1, 1)}, {0, 1, 2}},
        {"collinear ray with triangle", {Vec2(0, 0), Vec2(1, 0), Vec2(2, 0), Vec2(0, 3)}, {0, 1, 3}},
    };
    for (const Case& c : cases) EXPECT_EQ(hullOf(c.points), c.expected) << c.name;
}

TEST(PolygonUtilTest, RandomPointsHullContainsAllAndIsConvex) {
    std::vector<Vec2> pts;
    unsigned s = 12345;
    for (int i = 0; i < 200; ++i) {
        s = s * 1103515245u + 12345u;
        const float x = float((s >> 8) % 1000) / 10.0f;
        s = s * 1103515245u + 12345u;
        const float y = float((s >> 8) % 1000) / 10.0f;
        pts.push_back(Vec2(x, y));
    }
    const std::vector<int> h = hullOf(pts);
    ASSERT_GE(h.size(), 3u);
    // Every point is on or left of every hull edge (counter-clockwise, y up).
    for (size_t e = 0; e < h.size(); ++e) {
        const Vec2& a = pts[size_t(h[e])];
        const Vec2& b = pts[size_t(h[(e + 1) % h.size()])];
        for (const Vec2& p : pts) {
            const double cr = double(b.getItem(0) - a.getItem(0)) * (p.getItem(1) - a.getItem(1)) -
                              double(b.getItem(1) - a.getItem(1)) * (p.getItem(0) - a.getItem(0));
            EXPECT_GE(cr, -1e-3);
        }
    }
}
