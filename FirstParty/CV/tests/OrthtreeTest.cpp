// The point orthtree: k nearest neighbours against a brute-force search, the
// cell rules, splitting, coincident points, and the node allocator; the
// three-dimensional instance of the same template alongside.
#include "AR/CV/Orthtree.h"

#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using AR::Math::Vec2F;

namespace {

// Two axes and at most 5 points in a leaf before it splits. The tree stores addresses of points,
// so the containers in these tests must neither move nor die while a tree is queried.
typedef AR::CV::Orthtree<Vec2F, AR::CV::DefaultDereferencer<Vec2F>, float, 2, 5,
                         AR::CV::OrthtreeHelpers::NearestNeighborNodeBase<float, 2> >
    QuadTree;

// Serves as both the point type and its own dereferencer: the tree reads coordinates through the
// static get().
struct Point3 {
    float xyz[3];
    uint32_t uniqueId;
    static float get(const Point3& p, int axis) { return p.xyz[axis]; }
};
typedef AR::CV::Orthtree<Point3, Point3, float, 3, 20, AR::CV::OrthtreeHelpers::NearestNeighborNodeBase<float, 3> >
    OcTree;

// Centre and full size, not half size: the root cell spans (0, 640] by (0, 480].
const float kCentre[2] = {320.0f, 240.0f};
const float kSize[2] = {640.0f, 480.0f};

std::vector<Vec2F> randomPoints(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    // Staying half a unit inside the root keeps each point clear of the lower edges, where
    // addPoint refuses it.
    std::uniform_real_distribution<float> x(0.5f, 639.5f), y(0.5f, 479.5f);
    std::vector<Vec2F> points;
    points.reserve(n);
    for (size_t i = 0; i < n; ++i) points.push_back(Vec2F(x(rng), y(rng)));
    return points;
}

// The k smallest distances from q to the points other than the query element.
std::vector<float> bruteForce(const std::vector<Vec2F>& points, const Vec2F* query, uint32_t k) {
    std::vector<float> d;
    for (const Vec2F& p : points) {
        // Skips by address, as the tree does. A stored point with the same coordinates as the
        // query still counts, at distance 0.
        if (&p == query) continue;
        const float dx = p.getItem(0) - query->getItem(0), dy = p.getItem(1) - query->getItem(1);
        d.push_back(std::sqrt(dx * dx + dy * dy));
    }
    std::sort(d.begin(), d.end());
    // With k above the number of other points, the list is just shorter.
    d.resize(std::min<size_t>(k, d.size()));
    return d;
}

// Whether every non-empty leaf within radius of q has 3 times its extent at
// least that radius: then no leaf's cut-off can drop one of the k nearest, and
// the answer must be exact.
bool cutoffsCannotBind(const QuadTree::Branch* b, const Vec2F& q, float radius) {
    for (unsigned i = 0; i < 4; ++i) {
        // Each child slot is either a branch or a leaf, so leaves[i] is read only once branches[i]
        // is known to be null.
        if (b->branches[i] != nullptr) {
            if (!cutoffsCannotBind(b->branches[i], q, radius)) return false;
            continue;
        }
        const QuadTree::Leaf* l = b->leaves[i];
        if (l->count() == 0) continue;
        float d2 = 0.0f;
        for (int a = 0; a < 2; ++a) {
            const float v = q.getItem(a);
            // Distance from v to the cell along one axis, zero inside it. For a cell from 160 to
            // 320, v = 150 gives 10, v = 200 gives 0 and v = 330 gives 10.
            const float gap = v < l->minCorner[a] ? l->minCorner[a] - v : (v > l->maxCorner[a] ? v - l->maxCorner[a] : 0.0f);
            d2 += gap * gap;
        }
        // A 40 by 30 leaf has a cut-off of 120. If the k-th neighbour is 130 away and the leaf
        // lies within that distance, the leaf might be dropped too early, so exactness cannot be
        // demanded.
        if (std::sqrt(d2) <= radius && 3.0f * l->largestExtent() < radius) return false;
    }
    return true;
}

}  // namespace

// Where a leaf's cut-off (three times its extent while fewer than k are held)
// cannot bind, the answer is exactly the brute-force one; elsewhere it is a
// sorted list of true distances no shorter than what the cut-offs allow.
TEST(Orthtree, KNearestAgreeWithBruteForce) {
    VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_WARNING);
    struct Case {
        size_t n;
        uint32_t k;
    } cases[] = {{100, 1}, {100, 3}, {100, 10}, {500, 1}, {500, 5}, {1000, 3}, {2000, 1}, {2000, 10}};
    // Shared by the trees of all cases. Each tree dies at the end of its loop pass, which resets
    // the allocator for the next one, and the allocator outlives them because it is declared
    // first.
    AR::CV::OrthTreeSimpleAllocator allocator(131072, "test");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << " points, k " << c.k);
        const std::vector<Vec2F> points = randomPoints(c.n, uint32_t(c.n * 31 + c.k));
        const std::vector<Vec2F> queries = randomPoints(50, 7);
        QuadTree tree(kCentre, kSize, allocator);
        for (const Vec2F& p : points) ASSERT_TRUE(tree.addPoint(&p));
        QuadTree::PointInformationVector out;
        size_t exact = 0, total = 0;
        // An ASSERT that fails in here leaves only the lambda, so the remaining queries still run.
        auto check = [&](const Vec2F* q) {
            ASSERT_TRUE(tree.getKNearestNeighboursWithDistanceNR(q, c.k, out));
            const std::vector<float> expected = bruteForce(points, q, c.k);
            ++total;
            // The distance of the k-th true neighbour is the radius that the search has to cover.
            // expected is never empty here, since each case has at least 100 points and k >= 1.
            if (cutoffsCannotBind(tree.getRoot(), *q, expected.back())) {
                ++exact;
                ASSERT_EQ(expected.size(), out.size());
                for (uint32_t i = 0; i < out.size(); ++i) EXPECT_NEAR(expected[i], out[i].distance, 1e-3f);
            }
            ASSERT_GE(out.size(), 1u);
            ASSERT_LE(out.size(), c.k);
            // The nearest point must be right even when a cut-off shortens the rest of the list.
            EXPECT_NEAR(expected[0], out[0].distance, 1e-3f);
            for (uint32_t i = 0; i < out.size(); ++i) {
                if (i > 0) {
                    EXPECT_LE(out[i - 1].distance, out[i].distance);
                }
                const Vec2F& p = *out[i].pointPtr;
                const float dx = p.getItem(0) - q->getItem(0), dy = p.getItem(1) - q->getItem(1);
                EXPECT_NEAR(std::sqrt(dx * dx + dy * dy), out[i].distance, 1e-4f);
                // For a stored point this shows that it did not find itself; a free query cannot
                // be in the tree at all.
                EXPECT_NE(q, out[i].pointPtr);
            }
        };
        // Steps through the stored points so that 50 of them are queried whatever n is: every 2nd
        // of 100, every 40th of 2000. With the 50 free queries that makes 100 checks per case.
        for (size_t i = 0; i < points.size(); i += std::max<size_t>(1, points.size() / 50)) check(&points[i]);
        for (const Vec2F& q : queries) check(&q);
        // At least 90 of the 100 queries must have gone through the exact comparison. Without
        // this, a change that made leaves smaller could silently skip most of it.
        EXPECT_GE(exact * 10, total * 9) << exact << " of " << total;
    }
}

TEST(Orthtree, RootIncludesItsUpperEdgesOnly) {
    VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_WARNING);
    AR::CV::OrthTreeSimpleAllocator allocator(131072, "test");
    QuadTree tree(kCentre, kSize, allocator);
    const Vec2F points[] = {Vec2F(0.0f, 10.0f), Vec2F(10.0f, 0.0f), Vec2F(640.0f, 10.0f), Vec2F(10.0f, 480.0f),
                            Vec2F(640.0f, 480.0f), Vec2F(640.01f, 10.0f), Vec2F(NAN, 10.0f)};
    // Cells are open below and closed above, so a point on an edge shared by two cells belongs to
    // just one of them. At the root this refuses 0 and accepts 640 and 480. NaN fails the
    // comparisons and is refused as well.
    const bool added[] = {false, false, true, true, true, false, false};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(added[i], tree.addPoint(&points[i])) << i;
}

TEST(Orthtree, SixthPointSplitsTheLeafAndAllStayFindable) {
    VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_WARNING);
    AR::CV::OrthTreeSimpleAllocator allocator(131072, "test");
    QuadTree tree(kCentre, kSize, allocator);
    // All six lie in the root's child 0, (0, 320] by (0, 240]. Cut at x = 160 and y = 120, its
    // quarters receive 2, 1, 1 and 2 points, so one split is enough.
    const Vec2F points[] = {Vec2F(10.0f, 10.0f),  Vec2F(200.0f, 20.0f), Vec2F(30.0f, 200.0f),
                            Vec2F(250.0f, 230.0f), Vec2F(100.0f, 100.0f), Vec2F(170.0f, 130.0f)};
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(tree.addPoint(&points[i]));
    EXPECT_EQ(AR::CV::OrthtreeHelpers::LEAF, tree.getRoot()->getNodeType(0));
    EXPECT_EQ(5u, tree.getRoot()->leaves[0]->count());
    // The first five fill the leaf to its limit; this one turns slot 0 from a leaf into a branch.
    ASSERT_TRUE(tree.addPoint(&points[5]));
    ASSERT_EQ(AR::CV::OrthtreeHelpers::BRANCH, tree.getRoot()->getNodeType(0));
    const QuadTree::Branch* b = tree.getRoot()->branches[0];
    uint32_t held = 0;
    for (unsigned i = 0; i < 4; ++i) {
        ASSERT_EQ(AR::CV::OrthtreeHelpers::LEAF, b->getNodeType(i));
        held += b->leaves[i]->count();
    }
    // The points already held must be handed down along with the new one; none may be lost or
    // entered twice.
    EXPECT_EQ(6u, held);
    // Sub-cell 1 of the new branch: x in (160, 320], y in (0, 120].
    EXPECT_EQ(160.0f, b->leaves[1]->minCorner[0]);
    EXPECT_EQ(120.0f, b->leaves[1]->maxCorner[1]);
    // The farthest point, (10, 10), is about 364 away. That is below three times the new leaves'
    // extent of 160, so no cut-off drops any of the six.
    const Vec2F inside(300.0f, 230.0f);
    QuadTree::PointInformationVector out;
    ASSERT_TRUE(tree.getKNearestNeighboursWithDistanceNR(&inside, 6u, out));
    EXPECT_EQ(6u, out.size());
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(tree.getKNearestNeighboursWithDistanceNR(&points[i], 1u, out));
        ASSERT_EQ(1u, out.size());
        // A separate object half a unit to the right, so the stored point itself is a valid
        // answer.
        const Vec2F probe(points[i].getItem(0) + 0.5f, points[i].getItem(1));
        ASSERT_TRUE(tree.getKNearestNeighboursWithDistanceNR(&probe, 1u, out));
        EXPECT_EQ(&points[i], out[0].pointPtr);
        EXPECT_FLOAT_EQ(0.5f, out[0].distance);
    }
}

TEST(Orthtree, QueryExcludesItselfByIdentityNotByDistance) {
    VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_WARNING);
    AR::CV::OrthTreeSimpleAllocator allocator(131072, "test");
    QuadTree tree(kCentre, kSize, allocator);
    // a to b is a 3-4-5 triangle, so the distance is exactly 5; c is about 283 from a.
    const Vec2F a(100.0f, 100.0f), b(103.0f, 104.0f), c(300.0f, 300.0f);
    tree.addPoint(&a);
    tree.addPoint(&b);
    tree.addPoint(&c);
    QuadTree::PointInformationVector out;
    ASSERT_TRUE(tree.getKNearestNeighboursWithDistanceNR(&a, 1u, out));
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(&b, out[0].pointPtr);
    EXPECT_FLOAT_EQ(5.0f, out[0].distance);
    // Equal coordinates at another address: a is no longer the query element and comes back at
    // distance 0.
    const Vec2F sameAsA(100.0f, 100.0f);
    ASSERT_TRUE(tree.getKNearestNeighboursWithDistanceNR(&sameAsA, 2u, out));
    ASSERT_EQ(2u, out.size());
    EXPECT_EQ(&a, out[0].pointPtr);
    EXPECT_EQ(0.0f, out[0].distance);
    EXPECT_EQ(&b, out[1].pointPtr);
    // k above the number of points: all of them, ascending.
    ASSERT_TRUE(tree.getKNearestNeighboursWithDistanceNR(&sameAsA, 10u, out));
    EXPECT_EQ(3u, out.size());
    EXPECT_EQ(&c, out[2].pointPtr);
}

TEST(Orthtree, QueryOutsideTheRootLeavesTheOutputAlone) {
    VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_WARNING);
    AR::CV::OrthTreeSimpleAllocator allocator(131072, "test");
    QuadTree tree(kCentre, kSize, allocator);
    const Vec2F a(100.0f, 100.0f);
    tree.addPoint(&a);
    QuadTree::PointInformationVector out;
    // A leftover entry with a made-up distance; a refused query must neither clear nor overwrite
    // it.
    out.push_back(QuadTree::PointInformation{&a, 7.0f});
    // The query follows the same edge rule as addPoint: x = 0 is outside, and so is y = 481.
    const Vec2F outside[] = {Vec2F(0.0f, 100.0f), Vec2F(-5.0f, 100.0f), Vec2F(100.0f, 481.0f)};
    for (const Vec2F& q : outside) {
        EXPECT_FALSE(tree.getKNearestNeighboursWithDistanceNR(&q, 1u, out));
        ASSERT_EQ(1u, out.size());
        EXPECT_EQ(7.0f, out[0].distance);
    }
}

TEST(Orthtree, CoincidentPointsAllStayFindable) {
    VkTest::LogCapture log;
    AR::CV::OrthTreeSimpleAllocator allocator(131072, "test");
    {
        QuadTree tree(kCentre, kSize, allocator);
        // Four times what a leaf normally holds. No split can part equal points, so the tree has
        // to stop dividing at some point and still keep all of them.
        std::vector<Vec2F> same(20, Vec2F(100.0f, 100.0f));
        for (const Vec2F& p : same) ASSERT_TRUE(tree.addPoint(&p));
        const Vec2F near(100.0f, 100.5f);
        ASSERT_TRUE(tree.addPoint(&near));
        QuadTree::PointInformationVector out;
        const Vec2F q(100.0f, 100.0f);
        // k is above the 21 stored points, so nothing can be hidden by the limit on results.
        ASSERT_TRUE(tree.getKNearestNeighboursWithDistanceNR(&q, 25u, out));
        ASSERT_EQ(21u, out.size());
        for (int i = 0; i < 20; ++i) EXPECT_EQ(0.0f, out[uint32_t(i)].distance);
        // The list ascends, so the one point at a real distance, 0.5, comes after the twenty
        // zeros.
        EXPECT_EQ(&near, out[20].pointPtr);
        // Each copy finds its 19 twins, not itself.
        ASSERT_TRUE(tree.getKNearestNeighboursWithDistanceNR(&same[7], 25u, out));
        EXPECT_EQ(20u, out.size());
        for (uint32_t i = 0; i < out.size(); ++i) EXPECT_NE(&same[7], out[i].pointPtr);
    }
    // Checked after the inner block, so that asserts raised while the tree is torn down count too.
    EXPECT_EQ(0, log.allAsserts());
}

TEST(Orthtree, RepeatedQueriesAnswerTheSame) {
    VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_WARNING);
    AR::CV::OrthTreeSimpleAllocator allocator(131072, "test");
    const std::vector<Vec2F> points = randomPoints(800, 3);
    QuadTree tree(kCentre, kSize, allocator);
    for (const Vec2F& p : points) tree.addPoint(&p);
    // Both vectors are reused for 40 queries, so each query must also replace what the previous
    // one left in them.
    QuadTree::PointInformationVector first, again;
    for (int i = 0; i < 40; ++i) {
        tree.getKNearestNeighboursWithDistanceNR(&points[uint32_t(i)], 4u, first);
        tree.getKNearestNeighboursWithDistanceNR(&points[uint32_t(i)], 4u, again);
        ASSERT_EQ(first.size(), again.size());
        for (uint32_t j = 0; j < first.size(); ++j) EXPECT_EQ(first[j].distance, again[j].distance);
    }
    // The search keeps its place in the nodes themselves. Both fields must be back at zero when a
    // query ends, or the next one would start in the middle of the tree.
    EXPECT_EQ(0u, tree.getRoot()->cursor);
    EXPECT_EQ(0, tree.getRoot()->visited);
}

TEST(OrthTreeSimpleAllocator, OverflowLogsOnceAndDoublesAtReset) {
    // Enough points to outgrow 131072 bytes but not twice that, which is what the second half of
    // the test relies on.
    const std::vector<Vec2F> points = randomPoints(2500, 11);
    AR::CV::OrthTreeSimpleAllocator allocator(131072, "MapCommandAddKeyFrame");
    {
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
        {
            QuadTree tree(kCentre, kSize, allocator);
            // Running out of the pre-allocated block must not fail an insertion: further nodes
            // come from dynamic allocation.
            for (const Vec2F& p : points) ASSERT_TRUE(tree.addPoint(&p));
            EXPECT_TRUE(allocator.hasExceededSize());
        }
        // Many nodes are allocated after the limit is passed, yet the message appears once.
        EXPECT_EQ(1, log.countExactly("AR INFO: OrthTreeSimpleAllocator MapCommandAddKeyFrame size 131072 isn't big "
                                      "enough to avoid dynamic allocation"));
        // The usage report and the doubling happen when the tree goes away, hence the checks after
        // its block.
        EXPECT_EQ(1, log.count("AR WARNING: OrthTreeSimpleAllocator MapCommandAddKeyFrame used over "));
        EXPECT_EQ(1, log.count("B of 131072B. Pre-allocated size exceeded. Size will double."));
        EXPECT_EQ(0, log.allAsserts());
        EXPECT_EQ(262144u, allocator.getCapacity());
        // The allocator is empty again and ready for another tree.
        EXPECT_EQ(0u, allocator.getUsed());
    }
    // A new capture, so the messages of the first tree do not enter these counts.
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
    {
        QuadTree tree(kCentre, kSize, allocator);
        for (const Vec2F& p : points) ASSERT_TRUE(tree.addPoint(&p));
        EXPECT_FALSE(allocator.hasExceededSize());
    }
    EXPECT_EQ(0, log.count("isn't big enough"));
    EXPECT_EQ(0, log.count("WARNING"));
    // Below the limit the usage report is only informational, and the capacity stays as it is.
    EXPECT_EQ(1, log.count("AR INFO: OrthTreeSimpleAllocator MapCommandAddKeyFrame used "));
    EXPECT_EQ(262144u, allocator.getCapacity());
}

TEST(Orthtree, ThreeDimensionalInstance) {
    VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_WARNING);
    AR::CV::OrthTreeSimpleAllocator allocator(16384, "LoopCloser");
    // The root cube is (-1, 1] on each axis, and the coordinates drawn below stay within 0.99.
    const float centre[3] = {0.0f, 0.0f, 0.0f}, size[3] = {2.0f, 2.0f, 2.0f};
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-0.99f, 0.99f);
    std::vector<Point3> points(600);
    for (uint32_t i = 0; i < points.size(); ++i) points[i] = Point3{{u(rng), u(rng), u(rng)}, i};
    OcTree tree(centre, size, allocator);
    for (const Point3& p : points) ASSERT_TRUE(tree.addPoint(&p));
    EXPECT_EQ(8u, OcTree::N);
    OcTree::PointInformationVector out;
    // Compared with brute force without testing the cut-offs first. 600 points give about 75 per
    // octant, over the limit of 20, so leaves are mostly 0.5 wide with about 9 points each. Their
    // cut-off of 1.5 is far beyond the third neighbour; much sparser points would weaken that.
    for (uint32_t i = 0; i < points.size(); i += 13) {
        ASSERT_TRUE(tree.getKNearestNeighboursWithDistanceNR(&points[i], 3u, out));
        std::vector<float> d;
        for (const Point3& p : points) {
            if (&p == &points[i]) continue;
            float s = 0.0f;
            for (int a = 0; a < 3; ++a) s += (p.xyz[a] - points[i].xyz[a]) * (p.xyz[a] - points[i].xyz[a]);
            d.push_back(std::sqrt(s));
        }
        std::sort(d.begin(), d.end());
        ASSERT_EQ(3u, out.size());
        for (uint32_t j = 0; j < 3; ++j) EXPECT_NEAR(d[j], out[j].distance, 1e-5f);
    }
    // The 21st point of one leaf splits it into 8 leaves holding all 21; 30
    // coincident points stay findable.
    AR::CV::OrthTreeSimpleAllocator small(16384, "LoopCloser");
    // A second allocator is needed because the first tree is still alive, and a tree resets its
    // allocator when it ends.
    OcTree t2(centre, size, small);
    std::vector<Point3> cluster;
    // Spread over the root's upper octant (0, 1]^3: one point in each of its
    // eight sub-cells, the rest anywhere in it.
    for (uint32_t i = 0; i < 21; ++i) {
        // Integer division gives 0, 1 and 2, so each round of eight points is moved by another
        // 0.01 and no two coincide. The bits of i choose 0.2 or 0.7 per axis, on either side of
        // the cut at 0.5.
        const float jitter = 0.01f * float(i / 8);
        cluster.push_back(Point3{{(i & 1u ? 0.7f : 0.2f) + jitter, (i & 2u ? 0.7f : 0.2f) + jitter,
                                  (i & 4u ? 0.7f : 0.2f) + jitter},
                                 i});
    }
    for (const Point3& p : cluster) ASSERT_TRUE(t2.addPoint(&p));
    // Child 7 is the upper half on all three axes, where the whole cluster lies.
    ASSERT_EQ(AR::CV::OrthtreeHelpers::BRANCH, t2.getRoot()->getNodeType(7));
    uint32_t held = 0;
    for (unsigned i = 0; i < 8; ++i)
        if (t2.getRoot()->branches[7]->getNodeType(i) == AR::CV::OrthtreeHelpers::LEAF)
            held += t2.getRoot()->branches[7]->leaves[i]->count();
    EXPECT_EQ(21u, held);
    // More copies than the 20 a leaf normally takes. They also share uniqueId 0, yet all 30 must
    // come back, so results are not merged by id.
    std::vector<Point3> same(30, Point3{{-0.5f, -0.5f, -0.5f}, 0});
    for (const Point3& p : same) ASSERT_TRUE(t2.addPoint(&p));
    const Point3 q{{-0.5f, -0.5f, -0.5f}, 99};
    // k equals the number of copies, so none of the 21 cluster points may take the place of one.
    ASSERT_TRUE(t2.getKNearestNeighboursWithDistanceNR(&q, 30u, out));
    EXPECT_EQ(30u, out.size());
    uint32_t zeros = 0;
    for (uint32_t i = 0; i < out.size(); ++i) zeros += out[i].distance == 0.0f;
    EXPECT_EQ(30u, zeros);
}
