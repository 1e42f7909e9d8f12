/*
 * Checks vslFindContoursExternalu8, which lists the outer borders of non-zero regions. runSearch()
 * calls it with guarded buffers and unpacks the raw arrays into a Search; referenceBorders() finds
 * the same borders independently by flood fill, as unordered pixel sets. expectMatchesReference()
 * joins the two, and adds the checks a set cannot make: starting pixel, step length, closure and
 * hierarchy links. The tests draw shapes with known answers, compare random images, and then cut
 * the search short through the contour limit and the point buffer limit.
 */
#include "visilib_contours.h"

#include "SyntheticImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace {

typedef std::pair<int, int> Pixel;

// Points stay in the order traced, and a pixel may occur twice where the trace comes back along a
// thin shape.
struct Contour {
    std::vector<Pixel> points;
};

// Runs the search with room for maxContours contours and bufferWords words.
struct Search {
    int result = 0;
    std::vector<Contour> contours;
    std::vector<int32_t> hierarchy;
    uint32_t usedWords = 0;
    // Cleared when a contour does not begin right where the previous one's points end.
    bool startsAreConsecutive = true;
};

// Collects everything by value, so the returned Search does not depend on the handle or the
// buffers, which end with this call.
Search runSearch(const TestImage& image, int maxContours = 5000, uint32_t bufferWords = 1000000) {
    Search s;
    vslContourHandle handle = vslFindContoursAllocate(image.stride);
    EXPECT_NE(nullptr, handle);
    std::vector<uint32_t> counts(static_cast<size_t>(maxContours) + 1);
    std::vector<uint32_t*> starts(static_cast<size_t>(maxContours) + 1);
    // The one word beyond bufferWords is a guard: the search is told only of bufferWords, so the
    // guard must still hold its pattern afterwards.
    std::vector<uint32_t> buffer(bufferWords + 1, 0xDEADBEEFu);
    // Four entries per contour, pre-filled with 77 so that an entry left unwritten cannot pass for
    // the -1 that marks "no link".
    s.hierarchy.assign(4 * (static_cast<size_t>(maxContours) + 1), 77);
    // If the call returns without setting n, -1 makes the unpacking loop below do nothing.
    int n = -1;
    s.result = vslFindContoursExternalu8(image.data(), image.width, image.height, image.stride, maxContours, &n,
                                         counts.data(), starts.data(), buffer.data(), bufferWords, s.hierarchy.data(),
                                         handle);
    vslFindContoursDelete(handle);
    EXPECT_EQ(0xDEADBEEFu, buffer[bufferWords]) << "wrote past the point buffer";
    uint32_t* expectedStart = buffer.data();
    for (int i = 0; i < n; ++i) {
        if (starts[i] != expectedStart) s.startsAreConsecutive = false;
        Contour c;
        for (uint32_t j = 0; j < counts[i]; ++j)
            c.points.push_back(Pixel(static_cast<int>(starts[i][2 * j]), static_cast<int>(starts[i][2 * j + 1])));
        // counts holds points, not words. Each point takes two words, x then y, so 12 points move
        // the expected start on by 24.
        expectedStart = starts[i] + 2 * counts[i];
        s.contours.push_back(c);
    }
    // The end of the last contour, measured from the buffer's start, gives the words used; without
    // contours it is 0.
    s.usedWords = static_cast<uint32_t>(expectedStart - buffer.data());
    return s;
}

// Independent outer borders: background 4-connected to the outside of the image,
// foreground 8-connected; a region's outer border is its pixels with a 4-neighbour
// in that outside background (or beyond the image). Regions without one lie in a
// hole and have none. Borders are listed in raster order of their first pixel.
std::vector<std::set<Pixel>> referenceBorders(const TestImage& im) {
    const int w = im.width;
    const int h = im.height;
    // Pixels beyond the image count as background. The range tests come first, so im.at() is
    // reached only with valid coordinates.
    auto fg = [&](int x, int y) { return x >= 0 && y >= 0 && x < w && y < h && im.at(x, y) != 0; };
    std::vector<char> outside(static_cast<size_t>(w) * h, 0);
    std::deque<Pixel> queue;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if ((x == 0 || y == 0 || x == w - 1 || y == h - 1) && !fg(x, y)) {
                // Background pixels on the image's rim are the seeds of the flood: they are open
                // to the outside directly.
                outside[y * w + x] = 1;
                queue.push_back(Pixel(x, y));
            }
    // The flood moves in four directions only. With diagonal steps it would slip between two
    // foreground pixels that touch at a corner, and enter holes that an 8-connected region
    // encloses.
    const int d4[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    while (!queue.empty()) {
        const Pixel p = queue.front();
        queue.pop_front();
        for (const auto& d : d4) {
            const int x = p.first + d[0], y = p.second + d[1];
            if (x < 0 || y < 0 || x >= w || y >= h || fg(x, y) || outside[y * w + x]) continue;
            // Marked when queued rather than when taken out, so no pixel enters the queue twice.
            outside[y * w + x] = 1;
            queue.push_back(Pixel(x, y));
        }
    }
    // A neighbour beyond the image counts as outside, which makes foreground pixels on the image's
    // rim border pixels. The range tests also guard the index into outside.
    auto touchesOutside = [&](int x, int y) {
        for (const auto& d : d4) {
            const int nx = x + d[0], ny = y + d[1];
            if (nx < 0 || ny < 0 || nx >= w || ny >= h || outside[ny * w + nx]) return true;
        }
        return false;
    };
    // -1 means not yet reached; otherwise the value is the number of the region in scan order.
    std::vector<int> label(static_cast<size_t>(w) * h, -1);
    std::vector<std::set<Pixel>> borders;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The raster scan meets each region first at its topmost row's leftmost pixel, so
            // regions are numbered by that pixel.
            if (!fg(x, y) || label[y * w + x] >= 0) continue;
            const int id = static_cast<int>(borders.size());
            std::set<Pixel> border;
            std::deque<Pixel> q(1, Pixel(x, y));
            label[y * w + x] = id;
            while (!q.empty()) {
                const Pixel p = q.front();
                q.pop_front();
                if (touchesOutside(p.first, p.second)) border.insert(p);
                // All eight neighbours are visited, so regions that touch only at a corner join.
                // The centre itself is skipped because it already has a label.
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = p.first + dx, ny = p.second + dy;
                        if (!fg(nx, ny) || label[ny * w + nx] >= 0) continue;
                        label[ny * w + nx] = id;
                        q.push_back(Pixel(nx, ny));
                    }
            }
            // Empty borders are stored as well, because the next region's id is taken from
            // borders.size(). Skipping them here would give two regions the same id.
            borders.push_back(border);
        }
    std::vector<std::set<Pixel>> outer;
    // Regions shut inside a hole never touch the outside background, so their sets are empty and
    // drop out here. The rest keep their raster order.
    for (const auto& b : borders)
        if (!b.empty()) outer.push_back(b);
    return outer;
}

// The traced contours against the reference: same borders in the same order, each
// starting at its first pixel in raster order and stepping between 8-neighbours.
void expectMatchesReference(const TestImage& image) {
    const Search s = runSearch(image);
    const std::vector<std::set<Pixel>> want = referenceBorders(image);
    ASSERT_EQ(0, s.result);
    ASSERT_TRUE(s.startsAreConsecutive);
    // Must stop the function on a mismatch, since the loop indexes s.contours by the size of want.
    ASSERT_EQ(want.size(), s.contours.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "contour " << i);
        const std::vector<Pixel>& pts = s.contours[i].points;
        ASSERT_FALSE(pts.empty());
        // A set drops repeated visits, so a line traced out and back still equals the reference.
        const std::set<Pixel> got(pts.begin(), pts.end());
        EXPECT_EQ(want[i], got);
        // First pixel in raster order: smallest row, then smallest column.
        const Pixel first = *std::min_element(want[i].begin(), want[i].end(), [](const Pixel& a, const Pixel& b) {
            return a.second != b.second ? a.second < b.second : a.first < b.first;
        });
        EXPECT_EQ(first, pts.front());
        for (size_t j = 0; j + 1 < pts.size(); ++j) {
            EXPECT_LE(std::abs(pts[j].first - pts[j + 1].first), 1);
            EXPECT_LE(std::abs(pts[j].second - pts[j + 1].second), 1);
            // Together with the two limits above, this makes each step go to a real 8-neighbour
            // and never stand still.
            EXPECT_NE(pts[j], pts[j + 1]);
        }
        // The trace must close: the last point lies next to the first. A lone pixel has no such
        // step.
        if (pts.size() > 1) {
            EXPECT_LE(std::abs(pts.back().first - pts.front().first), 1);
            EXPECT_LE(std::abs(pts.back().second - pts.front().second), 1);
        }
        // Contours form one flat list: next index, previous index, then two links that stay -1.
        // With three contours the rows are {1, -1, -1, -1}, {2, 0, -1, -1} and {-1, 1, -1, -1}.
        EXPECT_EQ(i + 1 < want.size() ? static_cast<int32_t>(i + 1) : -1, s.hierarchy[4 * i]);
        EXPECT_EQ(static_cast<int32_t>(i) - 1, s.hierarchy[4 * i + 1]);
        EXPECT_EQ(-1, s.hierarchy[4 * i + 2]);
        EXPECT_EQ(-1, s.hierarchy[4 * i + 3]);
    }
}

// Paints pixels whose centre lies within r, the limit included. Drawing a smaller disc of value 0
// afterwards punches a hole, so the order of calls matters.
void drawDisc(TestImage& im, double cx, double cy, double r, uint8_t value) {
    for (int y = 0; y < im.height; ++y)
        for (int x = 0; x < im.width; ++x)
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) im.at(x, y) = value;
}

TEST(ContoursExternal, FilledDiscGivesItsOuterBorder) {
    TestImage im(24, 20, 27);
    drawDisc(im, 11.3, 9.6, 6.2, 255);
    const Search s = runSearch(im);
    ASSERT_EQ(1u, s.contours.size());
    // The disc's top row is its first pixel; every pixel of the border is on the rim.
    for (const Pixel& p : s.contours[0].points) {
        const double d = std::hypot(p.first - 11.3, p.second - 9.6);
        // A border pixel has a 4-neighbour outside the disc, one unit away, so its distance must
        // exceed 6.2 - 1 = 5.2. The limit of 4.7 leaves some slack.
        EXPECT_GT(d, 6.2 - 1.5);
        EXPECT_LE(d, 6.2);
    }
    expectMatchesReference(im);
}

TEST(ContoursExternal, RingReportsOnlyItsOuterBorder) {
    TestImage im(30, 30, 30);
    drawDisc(im, 15, 15, 10, 200);
    drawDisc(im, 15, 15, 5, 0);
    const Search s = runSearch(im);
    ASSERT_EQ(1u, s.contours.size());
    // Pixels around the hole lie at most 6 from the centre and those on the outer rim more than 9,
    // so 8 tells the two borders apart.
    for (const Pixel& p : s.contours[0].points) EXPECT_GT(std::hypot(p.first - 15, p.second - 15), 8.0);
    expectMatchesReference(im);
}

TEST(ContoursExternal, RegionInsideAHoleIsNotReported) {
    TestImage im(40, 30, 40);
    drawDisc(im, 15, 15, 12, 255);
    drawDisc(im, 15, 15, 7, 0);
    drawDisc(im, 15, 15, 2, 255);  // island in the hole
    im.fillRect(33, 5, 38, 10, 1);  // a second region outside
    const Search s = runSearch(im);
    // The ring and the separate rectangle count; the island is foreground, but only the hole's
    // background surrounds it.
    ASSERT_EQ(2u, s.contours.size());
    expectMatchesReference(im);
}

TEST(ContoursExternal, BlobsTouchingAtACornerAreOneRegion) {
    TestImage im(20, 20, 20);
    im.fillRect(2, 2, 8, 8, 255);
    // fillRect leaves out its end coordinates, so the first square ends at (7, 7) and this one
    // starts at (8, 8).
    im.fillRect(8, 8, 13, 13, 255);  // touches (7, 7) diagonally
    im.fillRect(15, 2, 18, 5, 255);  // apart
    const Search s = runSearch(im);
    ASSERT_EQ(2u, s.contours.size());
    expectMatchesReference(im);
}

TEST(ContoursExternal, BlobAtTheBorderKeepsItsEdgePixels) {
    TestImage im(16, 12, 16);
    im.fillRect(0, 0, 5, 4, 9);
    im.fillRect(10, 6, 16, 12, 9);
    const Search s = runSearch(im);
    ASSERT_EQ(2u, s.contours.size());
    const std::set<Pixel> first(s.contours[0].points.begin(), s.contours[0].points.end());
    // These are corners of the 5x4 block on columns 0..4 and rows 0..3, pixels that a tracer
    // ignoring the image's rim would lose.
    EXPECT_TRUE(first.count(Pixel(0, 0)) && first.count(Pixel(0, 3)) && first.count(Pixel(4, 0)));
    const std::set<Pixel> second(s.contours[1].points.begin(), s.contours[1].points.end());
    EXPECT_TRUE(second.count(Pixel(15, 11)) && second.count(Pixel(15, 6)) && second.count(Pixel(10, 11)));
    expectMatchesReference(im);
}

TEST(ContoursExternal, ThinShapesAndSinglePixels) {
    TestImage im(20, 10, 20);
    im.at(3, 3) = 1;
    for (int x = 6; x < 15; ++x) im.at(x, 2) = 1;  // a one-pixel line, traced both ways
    for (int i = 0; i < 5; ++i) im.at(5 + i, 5 + i) = 1;
    const Search s = runSearch(im);
    // The order follows the first rows: the line on row 2, the single pixel on row 3, then the
    // diagonal from row 5, which holds together by corners only.
    ASSERT_EQ(3u, s.contours.size());
    EXPECT_EQ(std::vector<Pixel>(1, Pixel(6, 2)), std::vector<Pixel>(s.contours[0].points.begin(),
                                                                     s.contours[0].points.begin() + 1));
    EXPECT_EQ(16u, s.contours[0].points.size());  // 9 pixels out, 7 back
    EXPECT_EQ(1u, s.contours[1].points.size());
    EXPECT_EQ(Pixel(3, 3), s.contours[1].points[0]);
    expectMatchesReference(im);
}

TEST(ContoursExternal, RandomImagesMatchTheReference) {
    for (unsigned seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        // Widths run from 24 to 35 and heights from 17 to 21, so the stride of 40 always leaves
        // padding behind the row.
        TestImage im(23 + seed, 17 + seed % 5, 40);
        std::mt19937 rng(seed);
        // Odd seeds give sparser images and even seeds denser ones, so both scattered blobs and
        // large regions with holes occur.
        std::bernoulli_distribution on(seed % 2 ? 0.45 : 0.6);
        for (int y = 0; y < im.height; ++y)
            for (int x = 0; x < im.width; ++x) im.at(x, y) = on(rng) ? 255 : 0;
        expectMatchesReference(im);
    }
}

TEST(ContoursExternal, ContourLimitCutsTheSearch) {
    TestImage im(40, 10, 40);
    // Eight 2x2 squares, four columns apart, leave two background columns between neighbours, so
    // none of them join.
    for (int i = 0; i < 8; ++i) im.fillRect(1 + 4 * i, 2, 3 + 4 * i, 4, 1);
    const Search all = runSearch(im, 8);
    EXPECT_EQ(0, all.result);
    EXPECT_EQ(8u, all.contours.size());
    const Search cut = runSearch(im, 5);
    // A result of 1 reports a search that was cut, as opposed to -1 for a refused call; the five
    // contours found up to then are still delivered.
    EXPECT_EQ(1, cut.result);
    EXPECT_EQ(5u, cut.contours.size());
}

TEST(ContoursExternal, PointBufferLimitFillsTheBufferAndCuts) {
    TestImage im(20, 10, 20);
    im.fillRect(1, 1, 5, 5, 1);    // 12 border pixels: 24 words
    im.fillRect(10, 1, 15, 6, 1);  // 16 more
    // The 5x5 square has 16 border pixels, or 32 words, so both contours fill this buffer to the
    // last word without being cut.
    const Search exact = runSearch(im, 10, 24 + 32);
    EXPECT_EQ(0, exact.result);
    EXPECT_EQ(56u, exact.usedWords);
    const Search cut = runSearch(im, 10, 40);
    EXPECT_EQ(1, cut.result);
    ASSERT_EQ(2u, cut.contours.size());
    EXPECT_EQ(12u, cut.contours[0].points.size());
    // The first contour takes 24 of the 40 words. The 16 left hold 8 points, so the second contour
    // is kept but shortened.
    EXPECT_EQ(8u, cut.contours[1].points.size());
    EXPECT_EQ(40u, cut.usedWords);
}

TEST(ContoursExternal, RejectsBadArguments) {
    TestImage im(8, 8, 8);
    vslContourHandle handle = vslFindContoursAllocate(8);
    ASSERT_NE(nullptr, handle);
    int n = 0;
    uint32_t counts[4];
    uint32_t* starts[4];
    uint32_t buffer[64];
    int32_t hierarchy[16];
    EXPECT_EQ(-1, vslFindContoursExternalu8(nullptr, 8, 8, 8, 4, &n, counts, starts, buffer, 64, hierarchy, handle));
    // A stride of 7 is less than the width of 8.
    EXPECT_EQ(-1, vslFindContoursExternalu8(im.data(), 8, 8, 7, 4, &n, counts, starts, buffer, 64, hierarchy, handle));
    EXPECT_EQ(-1, vslFindContoursExternalu8(im.data(), 0, 8, 8, 4, &n, counts, starts, buffer, 64, hierarchy, handle));
    EXPECT_EQ(-1, vslFindContoursExternalu8(im.data(), 8, 8, 8, 4, &n, counts, starts, buffer, 64, hierarchy, nullptr));
    // The same call with sound arguments succeeds on a blank image, which shows that each refusal
    // above comes from its one changed argument.
    EXPECT_EQ(0, vslFindContoursExternalu8(im.data(), 8, 8, 8, 4, &n, counts, starts, buffer, 64, hierarchy, handle));
    EXPECT_EQ(0, n);
    vslFindContoursDelete(handle);
    // Deleting a null handle must be harmless, and allocating for a size of 0 must give null.
    vslFindContoursDelete(nullptr);
    EXPECT_EQ(nullptr, vslFindContoursAllocate(0));
}

}  // namespace
