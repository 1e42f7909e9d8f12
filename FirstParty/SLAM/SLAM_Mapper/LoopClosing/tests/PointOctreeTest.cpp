// The loop closer's map-point octree: the cell and split rules in three
// dimensions, queries that never return the query element, a tree at rest
// after every query, the node pool's log lines and doubling, the sub-cell
// index message, and k nearest neighbours of random 2-D and 3-D sets (with
// duplicates and a pile of coincident points) against brute force.
#include "SLAM/Mapper/LoopClosing/Point.h"

#include "AR/CV/Orthtree.h"

#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using SLAM::Mapper::Point;
using SLAM::Mapper::PointOctree;

namespace {

// Checks the octree against hand-worked cells and brute-force searches. The tests fill a tree from
// points they own, then inspect its nodes directly or query it for neighbours. The tree hands back
// the addresses it was given, so points are created first and their vector is not resized while
// the tree is in use. Nodes draw on a pool declared before the tree, which therefore outlives it.
// Queries leave marks in the nodes while they run, and helpers walk the tree to confirm that these
// are cleared and that no element was lost.
const float kCentre[3] = {0.0f, 0.0f, 0.0f};
// Full edge lengths, not half: with the centre at 0 the root spans -1 to 1 on each axis.
const float kSize[3] = {2.0f, 2.0f, 2.0f};

Point pt(float x, float y, float z, uint32_t id = 0) { return Point{AR::Math::Vec3F(x, y, z), id}; }

// Every branch cursor 0 and every visited flag clear, below and at b.
bool atRest(const PointOctree::Branch* b) {
    // Cursors and visited flags live in the nodes themselves, so one left over from a query would
    // be taken as progress by the next.
    if (b->cursor != 0 || b->visited != 0) return false;
    for (unsigned i = 0; i < 8; ++i) {
        // A child slot holds either a branch or a leaf. A null branch pointer means the leaf
        // pointer is the one to read.
        if (b->branches[i] != nullptr) {
            if (!atRest(b->branches[i])) return false;
        } else if (b->leaves[i]->visited != 0) {
            return false;
        }
    }
    return true;
}

size_t storedBelow(const PointOctree::Branch* b) {
    size_t n = 0;
    // Counts entries rather than distinct positions, so duplicates count separately. The sum shows
    // whether a split dropped or doubled an element.
    for (unsigned i = 0; i < 8; ++i) n += b->branches[i] ? storedBelow(b->branches[i]) : b->leaves[i]->count();
    return n;
}

TEST(PointOctreeTest, OneElementOneNonEmptyLeaf) {
    AR::CV::OrthTreeSimpleAllocator pool(16384, "LoopCloser");
    VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_WARNING);
    PointOctree tree(kCentre, kSize, pool);
    const Point p = pt(0.5f, -0.5f, 0.25f);
    ASSERT_TRUE(tree.addPoint(&p));
    int nonEmpty = 0;
    for (unsigned i = 0; i < 8; ++i) {
        ASSERT_EQ(AR::CV::OrthtreeHelpers::LEAF, tree.getRoot()->getNodeType(i));
        if (tree.getRoot()->leaves[i]->count()) {
            ++nonEmpty;
            // The child index has one bit for an axis: x adds 1, y adds 2 and z adds 4 when the
            // coordinate is in the upper half. Here 1 + 0 + 4 = 5.
            EXPECT_EQ(5u, i);  // x upper, y lower, z upper
        }
    }
    EXPECT_EQ(1, nonEmpty);
}

TEST(PointOctreeTest, TwentyFirstPointSplitsTheLeaf) {
    AR::CV::OrthTreeSimpleAllocator pool(16384, "LoopCloser");
    VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_WARNING);
    PointOctree tree(kCentre, kSize, pool);
    std::vector<Point> points;
    for (uint32_t i = 0; i < 21; ++i)
        points.push_back(pt(0.1f + 0.04f * float(i), 0.9f - 0.04f * float(i), 0.05f + 0.045f * float(i), i));
    // Twenty is the most a leaf holds before it splits, so the child must still be a leaf after
    // this loop.
    for (uint32_t i = 0; i < 20; ++i) ASSERT_TRUE(tree.addPoint(&points[i]));
    // All in the octant x > 0, y > 0, z > 0: child 7.
    ASSERT_EQ(AR::CV::OrthtreeHelpers::LEAF, tree.getRoot()->getNodeType(7));
    ASSERT_EQ(20u, tree.getRoot()->leaves[7]->count());
    ASSERT_TRUE(tree.addPoint(&points[20]));
    ASSERT_EQ(AR::CV::OrthtreeHelpers::BRANCH, tree.getRoot()->getNodeType(7));
    const PointOctree::Branch* split = tree.getRoot()->branches[7];
    // One split is enough because the points run diagonally across the cell: x rises from 0.1 to
    // 0.9 while y falls from 0.9 to 0.1, so they do not all land in the same new leaf.
    for (unsigned i = 0; i < 8; ++i) EXPECT_EQ(AR::CV::OrthtreeHelpers::LEAF, split->getNodeType(i));
    // All 21 must be below the new branch: the 20 handed down from the old leaf and the one that
    // caused the split.
    EXPECT_EQ(21u, storedBelow(split));
    for (int a = 0; a < 3; ++a) {
        // The new branch covers the upper half of the root on each axis, from the old centre 0 to
        // the old corner 1.
        EXPECT_EQ(0.0f, split->minCorner[a]);
        EXPECT_EQ(1.0f, split->maxCorner[a]);
    }
}

TEST(PointOctreeTest, SharedFacesGoToTheLowerCellAndTheRootsLowerFaceIsOutside) {
    AR::CV::OrthTreeSimpleAllocator pool(16384, "LoopCloser");
    VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_WARNING);
    PointOctree tree(kCentre, kSize, pool);
    struct Case {
        Point p;
        bool stored;
        // The index of the leaf that must grow by one, or -1 when the point is refused, which
        // matches no leaf and so demands that all counts stay the same.
        int child;
    };
    const Case cases[] = {
        {pt(0.0f, 0.5f, 0.5f), true, 6},    // on x = 0: the lower x half
        {pt(0.5f, 0.0f, 0.5f), true, 5},    // on y = 0
        {pt(0.5f, 0.5f, 0.0f), true, 3},    // on z = 0
        {pt(0.0f, 0.0f, 0.0f), true, 0},    // the centre: lowest octant
        {pt(1.0f, 1.0f, 1.0f), true, 7},    // the root's upper corner is inside
        {pt(-1.0f, 0.0f, 0.5f), false, -1}, // the root's lower x face
        {pt(0.5f, -1.0f, 0.5f), false, -1},
        {pt(0.5f, 0.5f, -1.0f), false, -1},
        {pt(0.5f, 0.5f, 1.01f), false, -1},
    };
    // A cell excludes its lower face and includes its upper one, so a point on a shared face
    // belongs to one cell and not two. Stored points stay in the tree from case to case; they
    // number six, too few to split a leaf, so the leaf pointers remain readable.
    for (const Case& c : cases) {
        std::vector<uint32_t> before(8);
        for (unsigned i = 0; i < 8; ++i) before[i] = tree.getRoot()->leaves[i]->count();
        EXPECT_EQ(c.stored, tree.addPoint(&c.p));
        for (unsigned i = 0; i < 8; ++i)
            EXPECT_EQ(before[i] + (int(i) == c.child ? 1u : 0u), tree.getRoot()->leaves[i]->count()) << i;
    }
}

TEST(PointOctreeTest, QueryElementIsNeverItsOwnNeighbourDuplicatesAreAtZero) {
    AR::CV::OrthTreeSimpleAllocator pool(16384, "LoopCloser");
    VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_WARNING);
    PointOctree tree(kCentre, kSize, pool);
    const Point a = pt(0.3f, 0.3f, 0.3f, 1), twin = pt(0.3f, 0.3f, 0.3f, 2), b = pt(0.4f, 0.3f, 0.3f, 3);
    ASSERT_TRUE(tree.addPoint(&a));
    ASSERT_TRUE(tree.addPoint(&twin));
    ASSERT_TRUE(tree.addPoint(&b));
    PointOctree::PointInformationVector out;
    // Three are asked for but just two others exist, so the result is shorter than k. The query
    // element is recognised by its address: twin has the same coordinates and is still returned.
    ASSERT_TRUE(tree.getKNearestNeighboursWithDistanceNR(&a, 3u, out));
    ASSERT_EQ(2u, out.size());
    EXPECT_EQ(&twin, out[0].pointPtr);
    EXPECT_EQ(0.0f, out[0].distance);
    EXPECT_EQ(&b, out[1].pointPtr);
    // The reported distance is the true length and not its square, which would be 0.01 here.
    EXPECT_NEAR(0.1f, out[1].distance, 1e-6f);
    // k = 0 asks for nothing and gets nothing.
    ASSERT_TRUE(tree.getKNearestNeighboursWithDistanceNR(&a, 0u, out));
    // The call succeeds and empties the vector, which still held two results from the query
    // before.
    EXPECT_EQ(0u, out.size());
    EXPECT_TRUE(atRest(tree.getRoot()));
    // Fills the output again, so that the failing query below has something it could wrongly
    // erase.
    ASSERT_TRUE(tree.getKNearestNeighboursWithDistanceNR(&a, 3u, out));
    ASSERT_EQ(2u, out.size());
    // A query outside every cell leaves the output alone.
    const Point outside = pt(-1.0f, 0.0f, 0.0f);
    EXPECT_FALSE(tree.getKNearestNeighboursWithDistanceNR(&outside, 1u, out));
    EXPECT_EQ(2u, out.size());
}

TEST(PointOctreeTest, ThreeNearestOfTenInOneLeafSortedAndTheTreeAtRest) {
    AR::CV::OrthTreeSimpleAllocator pool(16384, "LoopCloser");
    VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_WARNING);
    PointOctree tree(kCentre, kSize, pool);
    std::vector<Point> points;
    // All coordinates are negative: x runs from -0.9 to -0.18, y from -0.5 to -0.38 and z from
    // -0.3 to -0.2. The ten points therefore share child 0, below the split limit.
    for (uint32_t i = 0; i < 10; ++i)
        points.push_back(pt(-0.9f + 0.08f * float(i), -0.5f + 0.03f * float(i * i % 7), -0.2f - 0.05f * float(i % 3), i));
    for (const Point& p : points) ASSERT_TRUE(tree.addPoint(&p));
    ASSERT_EQ(10u, tree.getRoot()->leaves[0]->count());
    PointOctree::PointInformationVector out;
    for (const Point& q : points) {
        ASSERT_TRUE(tree.getKNearestNeighboursWithDistanceNR(&q, 3u, out));
        std::vector<std::pair<float, const Point*> > expected;
        for (const Point& p : points) {
            if (&p == &q) continue;
            float s = 0.0f;
            // Summed in float and in axis order so that the distances can be compared for exact
            // equality below.
            for (int a = 0; a < 3; ++a) s += (Point::get(p, a) - Point::get(q, a)) * (Point::get(p, a) - Point::get(q, a));
            expected.push_back(std::make_pair(std::sqrt(s), &p));
        }
        // Pairs sort by distance first and by address on a tie, which for elements of one vector
        // is their index order.
        std::sort(expected.begin(), expected.end());
        ASSERT_EQ(3u, out.size());
        for (int j = 0; j < 3; ++j) {
            EXPECT_EQ(expected[j].first, out[j].distance) << q.uniqueId << " " << j;
            EXPECT_EQ(expected[j].second, out[j].pointPtr) << q.uniqueId << " " << j;
        }
        EXPECT_TRUE(atRest(tree.getRoot()));
    }
}

TEST(PointOctreeTest, PoolLogsOnceWarnsAtResetAndDoubles) {
    AR::CV::OrthTreeSimpleAllocator pool(16384, "LoopCloser");
    std::vector<Point> points;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-0.99f, 0.99f);
    // The range stops short of the root's faces at -1 and 1, so no point is refused and each
    // addPoint must return true.
    for (uint32_t i = 0; i < 2000; ++i) points.push_back(pt(u(rng), u(rng), u(rng), i));
    {
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
        {
            // The inner scope ends the tree's life while the log is still capturing, so lines
            // written when the nodes are given back are caught as well.
            PointOctree tree(kCentre, kSize, pool);
            for (const Point& p : points) ASSERT_TRUE(tree.addPoint(&p));
            // Holds while the tree is alive and is cleared once it is gone, when the capacity has
            // also grown from 16384 to 32768. A later tree of the same size then has more room
            // from the start.
            EXPECT_TRUE(pool.hasExceededSize());
        }
        EXPECT_EQ(1, log.countEnding("INFO: OrthTreeSimpleAllocator LoopCloser size 16384 isn't big enough to avoid "
                                     "dynamic allocation"));
        EXPECT_EQ(1, log.countStartingWith("AR INFO: OrthTreeSimpleAllocator LoopCloser used "));
        EXPECT_EQ(1, log.count("WARNING: OrthTreeSimpleAllocator LoopCloser used over "));
        EXPECT_EQ(1, log.count("B of 16384B. Pre-allocated size exceeded. Size will double."));
    }
    EXPECT_EQ(32768u, pool.getCapacity());
    EXPECT_FALSE(pool.hasExceededSize());
}

TEST(PointOctreeTest, SubCellIndexBeyondSevenIsReported) {
    AR::CV::OrthtreeHelpers::NearestNeighborNodeBase<float, 3> cell;
    for (int a = 0; a < 3; ++a) {
        cell.minCorner[a] = -1.0f;
        cell.maxCorner[a] = 1.0f;
    }
    // A value outside the cell's range of -1 to 1, so any corner written by the refused call would
    // show.
    float lo[3] = {7.0f, 7.0f, 7.0f}, hi[3] = {7.0f, 7.0f, 7.0f};
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_ERROR);
    EXPECT_FALSE(cell.getSubCell(8, lo, hi));
    EXPECT_EQ(1, log.countEnding("ERROR: ONLY INDEX FROM 0 - 7 ARE SUPPORTED IN OCTREE!!"));
    EXPECT_EQ(1, log.asserts("1 == 0"));
    EXPECT_EQ(7.0f, lo[0]);
    // The highest valid index sets all three bits, so the sub-cell is the upper half on each axis,
    // here 0 to 1 along z.
    ASSERT_TRUE(cell.getSubCell(7, lo, hi));
    EXPECT_EQ(0.0f, lo[2]);
    EXPECT_EQ(1.0f, hi[2]);
}

// Brute force: the k smallest distances to the elements other than the query.
template <class P, class GET>
std::vector<float> bruteForce(const std::vector<P>& points, const P* q, uint32_t k, int dim, GET get) {
    std::vector<float> d;
    for (const P& p : points) {
        // Skips by address, as the tree does, so exact copies of the query stay in the list at
        // distance 0.
        if (&p == q) continue;
        float s = 0.0f;
        for (int a = 0; a < dim; ++a) s += (get(p, a) - get(*q, a)) * (get(p, a) - get(*q, a));
        d.push_back(std::sqrt(s));
    }
    std::sort(d.begin(), d.end());
    // With fewer than k other elements the list is shorter, the same as the tree's result, so the
    // sizes can be compared directly. Distances alone are returned because ties have no single
    // right neighbour.
    d.resize(std::min<size_t>(k, d.size()));
    return d;
}

TEST(PointOctreeTest, NearestNeighboursOfRandomSetsMatchBruteForce) {
    VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_WARNING);
    std::mt19937 rng(29);
    std::uniform_real_distribution<float> u(-0.98f, 0.98f);
    const uint32_t ks[] = {1u, 3u};
    // 3-D: 1500 points, 50 exact duplicates and a pile of 100 coincident points.
    {
        std::vector<Point> points;
        for (uint32_t i = 0; i < 1500; ++i) points.push_back(pt(u(rng), u(rng), u(rng), i));
        for (uint32_t i = 0; i < 50; ++i) points.push_back(points[i * 7]);
        // A hundred points at one position exceed the leaf limit of 20, and no amount of halving
        // can part them. Insertion must nevertheless end and keep them all.
        for (uint32_t i = 0; i < 100; ++i) points.push_back(pt(0.25f, -0.125f, 0.5f, 5000 + i));
        AR::CV::OrthTreeSimpleAllocator pool(16384, "LoopCloser");
        PointOctree tree(kCentre, kSize, pool);
        for (const Point& p : points) ASSERT_TRUE(tree.addPoint(&p));
        PointOctree::PointInformationVector out;
        for (uint32_t k : ks) {
            // Each fifth element is a query, 330 of the 1650 for each k, which keeps the
            // brute-force side affordable and still reaches the duplicates and the pile.
            for (size_t i = 0; i < points.size(); i += 5) {
                ASSERT_TRUE(tree.getKNearestNeighboursWithDistanceNR(&points[i], k, out));
                const std::vector<float> expected = bruteForce(points, &points[i], k, 3, Point::get);
                ASSERT_EQ(expected.size(), out.size()) << i;
                // A small tolerance replaces the exact comparison of the single-leaf test, and
                // neighbours are matched by distance, since among coincident points any of them is
                // a valid answer.
                for (size_t j = 0; j < out.size(); ++j) EXPECT_NEAR(expected[j], out[j].distance, 1e-6f) << i << " " << j;
            }
        }
        EXPECT_TRUE(atRest(tree.getRoot()));
        // 1500 + 50 + 100 = 1650 entries, so neither the copies nor the pile were merged or
        // dropped.
        EXPECT_EQ(points.size(), storedBelow(tree.getRoot()));
    }
    // 2-D, the same template with 4 children and leaves of 5.
    {
        typedef AR::CV::Orthtree<AR::Math::Vec2F, AR::CV::DefaultDereferencer<AR::Math::Vec2F>, float, 2, 5,
                                 AR::CV::OrthtreeHelpers::NearestNeighborNodeBase<float, 2> >
            QuadTree;
        std::vector<AR::Math::Vec2F> points;
        std::uniform_real_distribution<float> x(0.5f, 639.5f), y(0.5f, 479.5f);
        for (int i = 0; i < 1200; ++i) points.push_back(AR::Math::Vec2F(x(rng), y(rng)));
        for (int i = 0; i < 40; ++i) points.push_back(points[size_t(i) * 11]);
        for (int i = 0; i < 100; ++i) points.push_back(AR::Math::Vec2F(100.25f, 200.75f));
        // Centre and full size again: the root covers 0 to 640 by 0 to 480, and the random range
        // above stays half a unit inside it.
        const float c2[2] = {320.0f, 240.0f}, s2[2] = {640.0f, 480.0f};
        AR::CV::OrthTreeSimpleAllocator pool(262144, "MapCommandAddKeyFrame");
        QuadTree tree(c2, s2, pool);
        for (const AR::Math::Vec2F& p : points) ASSERT_TRUE(tree.addPoint(&p));
        QuadTree::PointInformationVector out;
        // Gives the 2-D vector the same call shape as Point::get, so that bruteForce serves both
        // trees.
        auto get2 = [](const AR::Math::Vec2F& p, int a) { return p.getItem(size_t(a)); };
        for (uint32_t k : ks) {
            for (size_t i = 0; i < points.size(); i += 5) {
                ASSERT_TRUE(tree.getKNearestNeighboursWithDistanceNR(&points[i], k, out));
                const std::vector<float> expected = bruteForce(points, &points[i], k, 2, get2);
                ASSERT_EQ(expected.size(), out.size()) << i;
                // Coordinates run to hundreds here instead of 1, and float rounding grows with
                // them, hence a tolerance a thousand times wider than in 3-D.
                for (size_t j = 0; j < out.size(); ++j) EXPECT_NEAR(expected[j], out[j].distance, 1e-3f) << i << " " << j;
            }
        }
    }
}

}  // namespace
