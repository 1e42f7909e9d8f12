// Oriented reference points from a depth map: the grid of local plane fits and
// the normal-space sampling, on depth maps rendered from planes at known poses.
#include "AR/CV/DirectionMap.h"
#include "AR/CV/ICPPoseConstraint.h"

#include "DepthScene.h"

#include "VkTest/LogCapture.h"
#include "VkTest/Random.h"

#include "AR/Common/Logger.h"
#include "AR/Math/SO3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace {

using AR::Math::SE3;
using AR::Math::Vec3F;
using CVTest::DepthScene;
using CVTest::Vec3d;

// Depth maps are rendered from planes with known equations and turned into references of six
// numbers, a point and then a normal, along two routes: a regular grid and a sampling over
// direction bins. The grid keeps row order, so its elements can be checked by index. The sampling
// draws at random, so its results are compared as sorted sets, by count, or by undoing the pose
// and testing against the plane. Asking the sampling for more points than there are nodes makes it
// return each usable node, which is what allows the set comparisons. The last test covers the
// rotation with which the expected bins are built.
typedef AR::CV::ICPDepthMapPoseConstraint<float>::ReferenceVector References;
typedef AR::CV::Camera<float> Camera;
typedef std::array<double, 6> Element;

// Shared by camera() and backProjected(), so the latter holds only for cameras made by the former.
// The tests that build a pinhole camera with another focal length check against the plane equation
// instead.
const float kFocal = 60.0f;

// The principal point is half the size, so for 16 x 12 it is (8, 6) and that pixel looks straight
// along the optical axis.
Camera camera(int w, int h) { return CVTest::pinholeCamera(w, h, kFocal, 0.5f * float(w), 0.5f * float(h)); }

// The scene is rendered from the default pose, so scene and camera coordinates agree and a plane's
// own normal and offset are the expected values for a reference built without a pose.
AR::CV::Image<float> render(const DepthScene& scene, const Camera& cam) {
    AR::CV::Image<float> depth;
    scene.render(cam, CVTest::Pose3d(), depth);
    return depth;
}

// The plane is the set of points with z equal to depth. Its normal is +z, along the view, and this
// is also the sign the tests expect of the fitted normals.
DepthScene frontoParallel(double depth) {
    DepthScene scene;
    scene.addPlane(Vec3d(0, 0, 1), depth);
    return scene;
}

References grid(const AR::CV::Image<float>& depth, const Camera& cam, int step, const SE3<float>& pose = SE3<float>()) {
    return AR::CV::setICPReferenceFromDepthMap<float>(depth, pose, cam, step);
}

// The point limit comes before the step. With a limit above the number of usable nodes the result
// is complete, though in no fixed order.
References normal(const AR::CV::Image<float>& depth, const Camera& cam, size_t maxPoints, size_t step,
                  const SE3<float>& pose = SE3<float>()) {
    return AR::CV::setICPReferenceFromDepthMapNormalSelection<float>(depth, pose, cam, maxPoints, step);
}

// Drops the order of the elements so that a random draw can be compared with the grid. Widening
// float to double is exact, so equality on the result still means equal floats. The elements must
// be free of NaN, since std::sort needs a strict ordering.
std::vector<Element> sorted(const References& refs) {
    std::vector<Element> out;
    for (const auto& r : refs) {
        Element e;
        for (int i = 0; i < 6; ++i) e[size_t(i)] = r.getItem(i);
        out.push_back(e);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The camera-frame point of image point (x, y) at depth d, in double.
Vec3d backProjected(const Camera& cam, int x, int y, double d) {
    // With the 16 x 12 camera, pixel (14, 6) at depth 1.5 gives x = (14 - 8) / 60 * 1.5 = 0.15, y
    // = 0 and z = 1.5.
    return Vec3d((x - double(cam.principalPoint.getItem(0))) / kFocal * d,
                 (y - double(cam.principalPoint.getItem(1))) / kFocal * d, d);
}

const double kNormalTolerance = 1e-4;

// The tolerance argument covers the point alone, because its error grows with the depth of the
// scene; the normal has unit length and is held to kNormalTolerance.
void expectNear(const AR::Math::Vector<float, 6>& e, const Vec3d& p, const Vec3d& n, double tolerance,
                const char* what) {
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(e.getItem(i), p.getItem(i), tolerance) << what << " point " << i;
        EXPECT_NEAR(e.getItem(3 + i), n.getItem(i), kNormalTolerance) << what << " normal " << i;
    }
}

// The twelve bins as the sampling builds them: bin 0 turned onto the optical axis.
AR::CV::DirectionMap<AR::Common::Vector<AR::Math::Vec2I>, float> turnedBins() {
    AR::CV::DirectionMap<AR::Common::Vector<AR::Math::Vec2I>, float> map(0);
    // Computed once, before the loop overwrites bin 0. Derived again inside the loop, it would
    // come out as the identity after the first bin and leave the others unturned.
    const AR::Math::SO3<float> R0 = AR::Math::makeRotationFromTo(map.bins[0].first, Vec3F(0, 0, 1));
    for (auto& bin : map.bins) bin.first = R0 * bin.first;
    return map;
}

Vec3d toDouble(const Vec3F& v) { return Vec3d(v.getItem(0), v.getItem(1), v.getItem(2)); }

TEST(ICPReference, MapsOfTwoPixelsOrLessAcrossGiveNothing) {
    struct Case {
        int w, h;
        size_t gridPoints;
    };
    // A node needs a neighbour on all four sides, so border pixels give none and w x h leaves (w -
    // 2) * (h - 2) nodes at step 1: 3 x 40 gives 1 * 38.
    const Case cases[] = {{0, 0, 0}, {2, 10, 0}, {10, 2, 0}, {2, 2, 0}, {1, 1, 0}, {3, 3, 1}, {3, 40, 38}};
    const DepthScene scene = frontoParallel(1.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        const Camera cam = camera(c.w, c.h);
        const AR::CV::Image<float> depth = render(scene, cam);
        EXPECT_EQ(grid(depth, cam, 1).size(), c.gridPoints);
        EXPECT_EQ(normal(depth, cam, 100, 1).size(), c.gridPoints);
    }
    // An image without pixels.
    const AR::CV::Image<float> none;
    // The camera is made for 16 x 12, which would have 140 nodes, so an empty result shows that
    // the extent is taken from the image.
    EXPECT_EQ(grid(none, camera(16, 12), 1).size(), 0u);
    EXPECT_EQ(normal(none, camera(16, 12), 100, 1).size(), 0u);
}

TEST(ICPReference, GridVisitsTheInteriorNodesRowByRow) {
    // The counts follow from starting at 1 and staying within the interior. Step 3 visits x = 1,
    // 4, 7, 10, 13 and y = 1, 4, 7, 10, hence 5 by 4; step 14 leaves only (1, 1).
    struct Case {
        int step;
        int columns, rows;  // nodes across and down
    };
    // 16 x 12: x = 1 .. 14, y = 1 .. 10.
    const Case cases[] = {{1, 14, 10}, {3, 5, 4}, {5, 3, 2}, {14, 1, 1}, {0, 14, 10}, {-2, 14, 10}};
    const double d = 1.5;
    const Camera cam = camera(16, 12);
    const AR::CV::Image<float> depth = render(frontoParallel(d), cam);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        const References refs = grid(depth, cam, c.step);
        ASSERT_EQ(refs.size(), uint32_t(c.columns * c.rows));
        // Steps of zero or less are expected to act as step 1.
        const int step = c.step > 0 ? c.step : 1;
        for (uint32_t k = 0; k < refs.size(); ++k) {
            // Row order turns the index into a pixel: at step 3 with 5 columns, k = 7 is column 2
            // of row 1, so x = 7 and y = 4.
            const int x = 1 + step * int(k % uint32_t(c.columns)), y = 1 + step * int(k / uint32_t(c.columns));
            expectNear(refs[k], backProjected(cam, x, y, d), Vec3d(0, 0, 1), 2e-6, "fronto");
        }
        // The result must carry no spare capacity beyond its elements.
        EXPECT_LE(refs.capacity(), refs.size());
    }
}

TEST(ICPReference, FrontoParallelPlanesFaceTheCameraAndSampleEveryNodeOnce) {
    const Camera cam = camera(24, 18);
    const auto bins = turnedBins();
    // Every fronto-parallel normal falls into bin 0, which the sampling keeps.
    EXPECT_NEAR(bins.bins[0].first.getItem(2), 1.0f, 1e-6);
    for (double d : {0.4, 2.0, 7.3}) {
        SCOPED_TRACE(d);
        const AR::CV::Image<float> depth = render(frontoParallel(d), cam);
        const References g = grid(depth, cam, 1);
        // The limit of 10000 is far above the 352 interior nodes, so the draw has to exhaust them.
        const References n = normal(depth, cam, 10000, 1);
        ASSERT_EQ(g.size(), 22u * 16u);
        ASSERT_EQ(n.size(), g.size());
        for (const auto& e : n)
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(e.getItem(3 + i), i == 2 ? 1.0 : 0.0, kNormalTolerance);
        // The same nodes, each exactly once.
        const std::vector<Element> a = sorted(g), b = sorted(n);
        // Equal elements are neighbours after sorting, so this finds any node drawn twice. The
        // equal sizes alone would miss a repeat that hides a missing node.
        EXPECT_TRUE(std::adjacent_find(b.begin(), b.end()) == b.end());
        // At step 1 both routes must agree to the last bit, so the comparison has no tolerance.
        for (size_t i = 0; i < a.size(); ++i)
            for (int k = 0; k < 6; ++k) EXPECT_EQ(a[i][size_t(k)], b[i][size_t(k)]);
    }
}

TEST(ICPReference, TiltedPlaneGivesItsAnalyticNormalWithBothMethods) {
    const Camera cam = camera(32, 24);
    // Scaled to unit length, so that the offset is the plane's distance from the camera centre and
    // the fitted unit normals can be compared component by component.
    const Vec3d n = Vec3d(0.3, -0.2, 0.9) / std::sqrt(0.09 + 0.04 + 0.81);
    const double offset = 1.2;
    DepthScene scene;
    scene.addPlane(n, offset);
    const AR::CV::Image<float> depth = render(scene, cam);
    const References g = grid(depth, cam, 1);
    const References s = normal(depth, cam, 10000, 1);
    ASSERT_EQ(g.size(), 30u * 22u);
    ASSERT_EQ(s.size(), g.size());
    for (const References* refs : {&g, &s}) {
        for (const auto& e : *refs) {
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(e.getItem(3 + i), n.getItem(i), kNormalTolerance);
            // A point p lies on the plane when n . p equals the offset. This needs no pixel
            // position, so it also serves the sampling, whose order is unknown.
            const double along = n.getItem(0) * e.getItem(0) + n.getItem(1) * e.getItem(1) + n.getItem(2) * e.getItem(2);
            EXPECT_NEAR(along, offset, 1e-5);
        }
    }
    // The grid's first node is pixel (1, 1) at its rendered depth.
    expectNear(g[0], backProjected(cam, 1, 1, depth.at(1, 1)), n, 1e-4, "first node");
}

TEST(ICPReference, NormalsStayExactAcrossADepthCameraImage) {
    // A 320 x 240 depth camera: with the fit's sums taken about the camera
    // centre instead of the node, nodes near the border were off by up to 0.04.
    const Camera cam = CVTest::pinholeCamera(320, 240, 285.0f, 160.0f, 120.0f);
    const Vec3d n = Vec3d(0.3, -0.2, 0.9) / std::sqrt(0.94);
    DepthScene scene;
    scene.addPlane(n, 1.5);
    const AR::CV::Image<float> depth = render(scene, cam);
    const References g = grid(depth, cam, 1);
    ASSERT_EQ(g.size(), 318u * 238u);
    // Only the largest error is kept, which gives one report instead of up to three for each of
    // the 75684 nodes.
    double worst = 0.0;
    for (const auto& e : g)
        for (int i = 0; i < 3; ++i) worst = std::max(worst, std::fabs(e.getItem(3 + i) - n.getItem(i)));
    EXPECT_LT(worst, kNormalTolerance);
    const References s = normal(depth, cam, 2000, 1);
    ASSERT_EQ(s.size(), 2000u);
    for (const auto& e : s)
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(e.getItem(3 + i), n.getItem(i), kNormalTolerance);
    // Equal depths must give exactly (0, 0, 1), without rounding residue, even for nodes far from
    // the image centre.
    for (const auto& e : grid(render(frontoParallel(2.5), cam), cam, 7))
        for (int i = 0; i < 3; ++i) EXPECT_EQ(e.getItem(3 + i), i == 2 ? 1.0f : 0.0f);
}

TEST(ICPReference, ThePoseMovesPointsAndTurnsNormals) {
    const Camera cam = camera(32, 24);
    const Vec3d n = Vec3d(-0.25, 0.1, 0.95) / std::sqrt(0.0625 + 0.01 + 0.9025);
    DepthScene scene;
    scene.addPlane(n, 2.0);
    const AR::CV::Image<float> depth = render(scene, cam);
    // The axis is oblique and the translation is nonzero in each component, so a swapped axis or a
    // dropped part of the pose shows up in the comparison.
    const CVTest::Pose3d moved = CVTest::poseFromAxisAngle(Vec3d(0.2, 1.0, -0.4), 0.7, Vec3d(0.5, -1.0, 2.0));
    const SE3<float> pose(moved);
    const References plain = grid(depth, cam, 2);
    const References g = grid(depth, cam, 2, pose);
    ASSERT_EQ(g.size(), plain.size());
    for (uint32_t k = 0; k < g.size(); ++k) {
        const Vec3d p(plain[k].getItem(0), plain[k].getItem(1), plain[k].getItem(2));
        const Vec3d m(plain[k].getItem(3), plain[k].getItem(4), plain[k].getItem(5));
        // Points take the whole pose but normals only its rotation; a translated normal would no
        // longer be a unit direction.
        expectNear(g[k], moved * p, moved.rotation() * m, 1e-5, "grid");
    }
    // The sampling's draws differ from call to call: each element is checked
    // against the plane after undoing the pose.
    const References s = normal(depth, cam, 50, 2, pose);
    // Step 2 leaves 15 x 11 = 165 nodes, so 50 is a real selection and the limit must be met
    // exactly.
    ASSERT_EQ(s.size(), 50u);
    const CVTest::Pose3d back = moved.inverse();
    for (const auto& e : s) {
        const Vec3d p = back * Vec3d(e.getItem(0), e.getItem(1), e.getItem(2));
        const Vec3d m = back.rotation() * Vec3d(e.getItem(3), e.getItem(4), e.getItem(5));
        EXPECT_NEAR(AR::Math::dot(n, p), 2.0, 1e-5);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(m.getItem(i), n.getItem(i), kNormalTolerance);
    }
}

TEST(ICPReference, OneInvalidNeighbourRemovesTheNode) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN needs its own case beside zero and the negative depth because every ordered comparison
    // with it is false, so a test such as d <= 0 lets it through.
    for (float bad : {0.0f, -1.0f, nan}) {
        SCOPED_TRACE(bad);
        const Camera cam = camera(16, 12);
        AR::CV::Image<float> depth = render(frontoParallel(1.0), cam);
        depth.at(5, 5) = bad;
        const References g = grid(depth, cam, 1);
        const References s = normal(depth, cam, 10000, 1);
        // The node itself and its four neighbours lose their point.
        EXPECT_EQ(g.size(), 14u * 10u - 5u);
        EXPECT_EQ(s.size(), g.size());
        const int lost[5][2] = {{5, 5}, {4, 5}, {6, 5}, {5, 4}, {5, 6}};
        for (const References* refs : {&g, &s}) {
            for (const auto& e : *refs) {
                EXPECT_TRUE(std::isfinite(e.getItem(0)) && std::isfinite(e.getItem(3)));
                for (const auto& q : lost) {
                    const Vec3d p = backProjected(cam, q[0], q[1], 1.0);
                    // At depth 1 neighbouring nodes lie 1/60, about 0.017, apart, so agreement
                    // within 1e-6 in both x and y singles out one pixel.
                    EXPECT_FALSE(std::fabs(e.getItem(0) - p.getItem(0)) < 1e-6 &&
                                 std::fabs(e.getItem(1) - p.getItem(1)) < 1e-6);
                }
            }
        }
    }
}

TEST(ICPReference, PaddedRowsGiveTheSameReference) {
    const Camera cam = camera(20, 14);
    DepthScene scene;
    // The normal may stay unscaled here, as two layouts of one depth map are compared with each
    // other and not with analytic values.
    scene.addPlane(Vec3d(0.2, 0.3, 1.0), 1.4);
    const AR::CV::Image<float> packed = render(scene, cam);
    AR::CV::Image<float> padded;
    ASSERT_TRUE(padded.allocPixels(AR::CV::PixelPos(20, 14), AR::CV::PixelPos(27, 14), AR::Common::MEMORY_ALIGNMENT_16));
    ASSERT_EQ(padded.bufferSize().getItem(0), 27);
    for (int y = 0; y < 14; ++y) {
        // The seven extra columns hold a negative depth, which is invalid. Code that confused row
        // length with image width would read it and lose or displace nodes.
        for (int x = 0; x < 27; ++x) padded.atInternal(x, y) = x < 20 ? packed.at(x, y) : -5.0f;
    }
    const std::vector<Element> a = sorted(grid(packed, cam, 1)), b = sorted(grid(padded, cam, 1));
    EXPECT_EQ(a, b);
    // Step 3 leaves 6 x 4 = 24 nodes, well under the limit, so both draws are complete and can be
    // compared as sets.
    const std::vector<Element> c = sorted(normal(packed, cam, 10000, 3)), d = sorted(normal(padded, cam, 10000, 3));
    EXPECT_EQ(c, d);
    EXPECT_EQ(a.size(), 18u * 12u);
}

TEST(ICPReference, SparseSamplingSeesTheGridNodes) {
    // With a step above 2 only the five pixels around each node are
    // back-projected; the planar nodes are those of the grid.
    const Camera cam = camera(40, 30);
    DepthScene scene;
    scene.addPlane(Vec3d(-0.1, 0.25, 1.0), 1.7);
    const AR::CV::Image<float> depth = render(scene, cam);
    for (size_t step : {3u, 4u, 7u}) {
        SCOPED_TRACE(step);
        const std::vector<Element> g = sorted(grid(depth, cam, int(step)));
        const std::vector<Element> s = sorted(normal(depth, cam, 10000, step));
        ASSERT_EQ(g.size(), s.size());
        // Two empty results would otherwise agree and pass.
        ASSERT_FALSE(g.empty());
        for (size_t i = 0; i < g.size(); ++i)
            for (int k = 0; k < 6; ++k) EXPECT_NEAR(g[i][size_t(k)], s[i][size_t(k)], 1e-6);
    }
}

TEST(ICPReference, OnlyTheBinsFacingTheCameraAreKept) {
    const auto map = turnedBins();
    ASSERT_EQ(map.bins.size(), 12u);
    // The angle between neighbouring vertices of an icosahedron, whose cosine is 1 / sqrt(5),
    // about 0.447.
    const double axisAngle = std::acos(1.0 / std::sqrt(5.0));  // 63.4 degrees
    for (unsigned b = 0; b < 12; ++b) {
        SCOPED_TRACE(b);
        const double z = map.bins[b].first.getItem(2);
        // With bin 0 on the axis, its five neighbours 1, 2, 3, 10 and 11 sit at z = 0.447. Five
        // more lie at -0.447 and bin 7, opposite bin 0, at -1. The indices depend on the base
        // vertex order.
        const bool usable = b <= 3 || b >= 10;
        EXPECT_EQ(z >= 0.001, usable);
        if (b == 0) {
            EXPECT_NEAR(z, 1.0, 1e-6);
        } else if (usable) {
            EXPECT_NEAR(z, std::cos(axisAngle), 1e-5);
        }
    }
}

TEST(ICPReference, NodesOfAnEmptiedBinAreNeverDrawn) {
    // A plane seen almost edge-on (83 degrees from the axis) in the direction of
    // a bin at 116.6 degrees: its nodes fall into that bin, which is emptied.
    const auto map = turnedBins();
    const Vec3d e = toDouble(map.bins[6].first);
    const double azimuth = std::atan2(e.getItem(1), e.getItem(0));
    // At 83 degrees the plane still faces the right way to be seen, yet its normal is 33.6 degrees
    // from bin 6 and about 39 from the closest kept bins.
    const double tilt = 83.0 * 3.14159265358979 / 180.0;
    const Vec3d n(std::sin(tilt) * std::cos(azimuth), std::sin(tilt) * std::sin(azimuth), std::cos(tilt));
    DepthScene scene;
    scene.addPlane(n, 0.3);
    const Camera cam = camera(32, 24);
    const AR::CV::Image<float> depth = render(scene, cam);
    const References g = grid(depth, cam, 1);
    // Makes sure that usable nodes exist, so the empty sampling below comes from the emptied bin
    // and not from an empty view.
    ASSERT_GT(g.size(), 50u);
    // Seen this obliquely, the rounding of the float depths themselves shows.
    for (const auto& r : g)
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(r.getItem(3 + i), n.getItem(i), 1e-2);
    EXPECT_EQ(normal(depth, cam, 10000, 1).size(), 0u);
    EXPECT_EQ(normal(render(frontoParallel(1.0), cam), cam, 0, 1).size(), 0u);
}

TEST(ICPReference, SamplingDrawsLargeAndSmallPlanesAlike) {
    // A wall at 3 m filling the view and a small panel before it whose normal is
    // the direction of bin 1.
    const Camera cam = CVTest::pinholeCamera(160, 120, 150.0f, 80.0f, 60.0f);
    const Vec3d panelNormal = toDouble(turnedBins().bins[1].first);
    const Vec3d centre(0.6, 0.3, 2.0);
    DepthScene scene;
    scene.addPlane(Vec3d(0, 0, 1), 3.0);
    // The offset dot(panelNormal, centre) puts the plane through centre. The z range of the last
    // two vectors ends at 2.9, in front of the wall at 3.
    scene.addPlane(panelNormal, AR::Math::dot(panelNormal, centre), Vec3d(0.35, 0.05, 1.0), Vec3d(0.85, 0.55, 2.9));
    const AR::CV::Image<float> depth = render(scene, cam);

    const size_t wanted = 400;
    const References s = normal(depth, cam, wanted, 1);
    ASSERT_EQ(s.size(), wanted);
    int onWall = 0, onPanel = 0;
    for (const auto& e : s) {
        const Vec3d m(e.getItem(3), e.getItem(4), e.getItem(5));
        // The wall's normal has z = 1 and the panel's about 0.447, so the threshold separates them
        // with plenty of room.
        if (m.getItem(2) > 0.9999) {
            ++onWall;
            EXPECT_NEAR(e.getItem(2), 3.0, 1e-5);
        } else {
            EXPECT_GT(AR::Math::dot(m, panelNormal), 0.9999);
            const Vec3d p(e.getItem(0), e.getItem(1), e.getItem(2));
            EXPECT_NEAR(AR::Math::dot(panelNormal, p), AR::Math::dot(panelNormal, centre), 1e-5);
            ++onPanel;
        }
    }
    EXPECT_EQ(onWall + onPanel, int(wanted));
    // Each bin is drawn with probability 1/2: 200 +- 50 is five standard deviations.
    EXPECT_NEAR(onPanel, 200, 50);
    // The grid, by contrast, follows the areas.
    int gridPanel = 0;
    const References g = grid(depth, cam, 1);
    for (const auto& e : g) gridPanel += e.getItem(5) < 0.9999f ? 1 : 0;
    // The panel holds under a fifth of the grid's nodes but about half of the sampled ones, which
    // is the difference between the two routes.
    EXPECT_LT(gridPanel * 5, int(g.size()));
}

TEST(ICPReference, TimingLinesAtInfo) {
    const Camera cam = camera(16, 12);
    const AR::CV::Image<float> depth = render(frontoParallel(1.0), cam);
    {
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
        grid(depth, cam, 1);
        normal(depth, cam, 10, 1);
        EXPECT_EQ(log.countStartingWith("AR INFO: setICPReferenceFromDepthMap overall: "), 1);
        EXPECT_EQ(log.countStartingWith("AR INFO: setICPReferenceFromDepthMapNormalSelection overall: "), 1);
        const std::vector<std::string> lines = log.messages();
        // Exactly one line per call, in call order, so lines[1] belongs to the sampling and is the
        // one searched for the phase names.
        ASSERT_EQ(lines.size(), 2u);
        for (const char* phase : {"ms, prepare1 ", "ms, prepare2 ", "ms, histogram ", "ms, pick ", "ms, copy "})
            EXPECT_NE(lines[1].find(phase), std::string::npos) << phase;
    }
    {
        // The first capture has ended with its scope. Under this level the same two calls must
        // write nothing at all.
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_DEBUG);
        grid(depth, cam, 1);
        normal(depth, cam, 10, 1);
        EXPECT_TRUE(log.lines().empty());
    }
}

TEST(MakeRotationFromTo, TakesRandomDirectionsAndOppositeOnesOntoEachOther) {
    VkTest::Random random(115);
    for (int i = 0; i < 200; ++i) {
        const Vec3F f(float(random.uniform(-2, 2)), float(random.uniform(-2, 2)), float(random.uniform(-2, 2)));
        Vec3F t(float(random.uniform(-2, 2)), float(random.uniform(-2, 2)), float(random.uniform(-2, 2)));
        // Every tenth pair is exactly opposite. The cross product of the two directions then
        // vanishes and gives no axis, so the rotation needs another way to choose one.
        if (i % 10 == 0) t = f * -0.5f;
        const AR::Math::SO3<float> R = AR::Math::makeRotationFromTo(f, t);
        // The inputs have arbitrary lengths and a rotation keeps length, so both are normalised
        // before the mapped direction is compared.
        const Vec3d fu = toDouble(f) / std::sqrt(double(AR::Math::dot(f, f)));
        const Vec3d tu = toDouble(t) / std::sqrt(double(AR::Math::dot(t, t)));
        const Vec3d mapped = toDouble(Vec3F(R * Vec3F(fu.getItem(0), fu.getItem(1), fu.getItem(2))));
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(mapped.getItem(k), tu.getItem(k), 2e-5) << i;
    }
}

}  // namespace
