// The feature extractor: rotation table, orientation, rotated patches, and the
// camera and database sides with their borders and blurs.
#include "Relocator/ConfigDefault.h"
#include "Relocator/Config_Vesko.h"
#include "Relocator/FeatureExtractor.h"

#include "AR/CV/Image/Blur.h"
#include "AR/CV/Image/ImageOps.h"
#include "RelocatorTestImages.h"
#include "SLAM/map/SourceMapPoint.h"
#include "VkTest/LogCapture.h"
#include "visilib_descriptor.h"
#include "visilib_imgfilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using AR::Math::Vec2F;
using AR::Math::Vec2I;
using Relocator::FeatureExtractor;
using Region = FeatureExtractor::Region;
using Patch = FeatureExtractor::Patch;
using Image8 = AR::CV::Image8;

// The expected descriptors below match the extractor's only while it applies this same threshold
// when it describes features. FlatAndWeakRegionsHaveNoOrientation also passes lower values of its
// own to find the exact limit.
const int kThreshold = FeatureExtractor::ORIENTATION_THRESHOLD;

// The principal point is the middle of the pixel grid: for width 640 it is 319.5, halfway between
// columns 319 and 320. The focal lengths 450 and 440 are fixed whatever the size, and
// CameraLevelDescribesKeypointsInsideTheBorder repeats them as literals, so change both together.
// The two non-zero distortion terms make undistortion move points, so a skipped undistortion
// shows.
AR::CV::Camera<float> pinhole(float width, float height) {
    AR::CV::Camera<float> camera;
    camera.set(Vec2F(width, height), Vec2F(450.0f, 440.0f), Vec2F(width / 2 - 0.5f, height / 2 - 0.5f),
               AR::CV::Camera<float>::Vec8(0.1f, -0.05f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f), false);
    return camera;
}

// Looks up through find on a const map, so asking about an absent point cannot add an entry for
// it.
bool has(const Relocator::MapPtIdIndicesMap& indices, uint32_t id) { return indices.find(id) != indices.end(); }

// Squared Euclidean distance of the two descriptors scaled to unit length: |a - b|^2 = 2 - 2 (a .
// b). Equal directions give 0, perpendicular ones 2, opposite ones 4. The integer dot product is
// scaled by both invNorm values, so the raw data need not be normalised.
float distance(const Relocator::Descriptor& a, const Relocator::Descriptor& b) {
    return 2.0f - ((2.0f * a.invNorm) * b.invNorm) * float(vslDotProduct36x1s8(a.data, b.data));
}

// Blurs a whole level with the library filter, as a reference for what the extractor does
// internally. The ASSERT returns from this helper alone: after a failure the calling test goes on
// with whatever dst holds.
void blurWhole(const Image8& src, Image8& dst) {
    dst.allocPixels(src.size(), AR::Common::MEMORY_ALIGNMENT_16, true);
    ASSERT_EQ(0, vslFilterGaussian3x3u8_v2(src.pixels(), src.size().getItem(0), src.size().getItem(1),
                                           src.bufferSize().getItem(0), dst.pixels(), dst.bufferSize().getItem(0), 0));
}

// The descriptor of a region as the extractor must compute it: orientation,
// patch turned back, library descriptor.
bool expectedDescriptor(const FeatureExtractor& extractor, const Region& region, Relocator::Descriptor& d,
                        int& orientation) {
    // A region without a clear gradient has no descriptor. Callers treat false as "no record
    // expected", except where they assert that there must be one.
    if (!FeatureExtractor::findOrientation(region, orientation, kThreshold)) return false;
    Patch patch;
    // The negated orientation turns the content back to rotation 0, which makes descriptors of the
    // same spot comparable however the camera was turned. The argument therefore runs from -1023
    // to 0, and copyRotated accepts negative values.
    if (!FeatureExtractor::copyRotated(region, patch, -orientation, extractor.getRotationTable())) return false;
    int32_t norm = 0;
    if (vslDescriptor17x17u8To36s8(patch.pixels(), d.data, &norm) != 0) return false;
    // The library hands back the norm before the square root; the record keeps the reciprocal of
    // the root, so distance() needs multiplications alone.
    d.invNorm = 1.0f / std::sqrt(float(norm));
    return true;
}

// A camera record against its keypoint's region of the blurred level, as the
// extractor must describe it.
void expectDescribedAsItsRegion(const FeatureExtractor& extractor, const Image8& blurred,
                                const Relocator::FeatureCam& f) {
    // Level-0 position to level pixel, rounded to nearest by adding a half and truncating, which
    // is right for positions that are not negative. At scale 0.5 a keypoint at 614 gives 307.5 and
    // so column 307.
    const int x = int(f.scale * f.pos.getItem(0) + 0.5f), y = int(f.scale * f.pos.getItem(1) + 0.5f);
    Region region;
    // The region is 25 x 25, so a corner 12 pixels up and left puts the keypoint on its middle
    // pixel (12, 12).
    ASSERT_TRUE(AR::CV::ImageOps::crop(blurred, AR::CV::PixelPos(x - 12, y - 12), region)) << x << "," << y;
    Relocator::Descriptor expected;
    int orientation = -1;
    ASSERT_TRUE(expectedDescriptor(extractor, region, expected, orientation));
    EXPECT_EQ(orientation, f.orientation);
    EXPECT_EQ(0, std::memcmp(expected.data, f.descriptor.data, 36)) << "record " << f.id;
    // Exact float comparison is intended: both sides take the reciprocal root of the same integer
    // norm, so equal bytes must give an equal invNorm.
    EXPECT_EQ(expected.invNorm, f.descriptor.invNorm);
}

class FeatureExtractorTest : public testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so each one starts with its own extractor.
    // Within a test, repeated calls share it.
    FeatureExtractor extractor;
};

// ---- rotation table ----

TEST_F(FeatureExtractorTest, RotationTableCentresAndSamplePositions) {
    // One flat array of three blocks with 256 rotations each, one block per row stride. An entry
    // holds 17 x 17 samples, each a pixel offset from the region's top left corner plus a fraction
    // in 1/256 pixel.
    const FeatureExtractor::RotationSamples* table = extractor.getRotationTable();
    const int strides[3] = {25, 320, 640};
    // The centre pixel (12, 12) has offset 12 * stride + 12: 312 for stride 25, 3852 for 320 and
    // 7692 for 640.
    const int centres[3] = {312, 3852, 7692};
    for (int block = 0; block < 3; ++block)
        for (int a = 0; a < 256; ++a) {
            const FeatureExtractor::RotationSamples& samples = table[block * 256 + a];
            // Sample (8, 8) is the middle of the 17 x 17 patch and the pivot of the turn, so it
            // must stay exactly on the centre pixel at every angle.
            EXPECT_EQ(centres[block], samples[8 * 17 + 8].offset) << block << " " << a;
            EXPECT_EQ(0, samples[8 * 17 + 8].fracX);
            EXPECT_EQ(0, samples[8 * 17 + 8].fracY);
            // Every sample against the rotation in double precision: within 1/100 pixel.
            const double theta = 4.0 * a * 2.0 * 3.1415 / 1024.0;
            for (int i = 0; i < 17; ++i)
                for (int j = 0; j < 17; ++j) {
                    const FeatureExtractor::SamplePos& s = samples[i * 17 + j];
                    // Adding 12 rows before dividing makes the division round down for slightly
                    // negative offsets too, where plain integer division would round towards zero.
                    // For offset 3852 and stride 320: 7692 / 320 = 24, minus 12 is row 12, which
                    // leaves column 12.
                    const int row = (s.offset + 12 * strides[block]) / strides[block] - 12;
                    const int col = s.offset - row * strides[block];
                    const double x = 12.0 + std::cos(theta) * (j - 8) - std::sin(theta) * (i - 8);
                    const double y = 12.0 + std::sin(theta) * (j - 8) + std::cos(theta) * (i - 8);
                    // The tolerance of 0.01 has room for a fraction cut to 1/256 (about 0.004
                    // pixel).
                    ASSERT_NEAR(x, col + s.fracX / 256.0, 0.01) << block << " " << a << " " << i << "," << j;
                    ASSERT_NEAR(y, row + s.fracY / 256.0, 0.01) << block << " " << a << " " << i << "," << j;
                    ASSERT_GE(col, 0);
                    // The patch corners lie 8 * sqrt(2) = 11.3 pixels from the centre, so
                    // coordinates run from about 0.7 to 23.3. A sample with a fraction lies
                    // between its pixel and the next one; 23 as the limit keeps that neighbour at
                    // 24, the last column of the region.
                    ASSERT_LE(col, 23);
                    ASSERT_GE(row, 0);
                    ASSERT_LE(row, 23);
                }
        }
    // The single-rotation form gives the table's entries.
    FeatureExtractor::RotationSamples one;
    // The function takes an orientation in 1/1024 turns, while the table steps by 4 of them: 4 *
    // 77 is rotation 77. The stride 320 selects the second block, hence entry 256 + 77.
    FeatureExtractor::fillRotationLUT(4 * 77, one, 320);
    EXPECT_EQ(0, std::memcmp(one, table[256 + 77], sizeof one));
}

// The table has a rotation for every fourth orientation, so an orientation goes to the nearest
// one, with halves rounded up. 1021 is nearest to 1020 and takes rotation 255; 1022 rounds to
// 1024, a full turn, and has to wrap to rotation 0 instead of reading entry 256, where the block
// of the next stride begins.
TEST_F(FeatureExtractorTest, OrientationsNearAFullTurnWrapToTheFirstRotation) {
    Image8 image;
    RelocatorTest::texturedImage(image, 64, 64, 11);
    Region region;
    ASSERT_TRUE(AR::CV::ImageOps::crop(image, AR::CV::PixelPos(20, 20), region));
    auto patchAt = [&](int orientation) {
        Patch p;
        // EXPECT and not ASSERT, because a fatal GoogleTest assertion needs a function that
        // returns void and this lambda returns the pixels.
        EXPECT_TRUE(FeatureExtractor::copyRotated(region, p, orientation, extractor.getRotationTable()));
        return std::vector<uint8_t>(p.pixels(), p.pixels() + 289);
    };
    const std::vector<uint8_t> first = patchAt(0);
    EXPECT_EQ(first, patchAt(1022));
    EXPECT_EQ(first, patchAt(1023));
    EXPECT_EQ(first, patchAt(1));
    // Negative orientations count as well, since descriptors are made with the negated angle: -2
    // rounds up to 0.
    EXPECT_EQ(first, patchAt(-2));
    EXPECT_EQ(patchAt(1020), patchAt(1021));
    EXPECT_NE(first, patchAt(1021));
    // Rotation 0 is about the region's centre 17 x 17 block (the fixed-point
    // cosine of 0 is 65535/65536: samples lean a little towards their left and
    // upper neighbours).
    int totalDifference = 0;
    // The 17 x 17 patch sits in the middle of the 25 x 25 region, (25 - 17) / 2 = 4 pixels from
    // each side.
    for (int i = 0; i < 17; ++i)
        for (int j = 0; j < 17; ++j) totalDifference += std::abs(region.pixels()[(i + 4) * 25 + j + 4] - first[size_t(i * 17 + j)]);
    // With 289 pixels this allows an average difference of less than one grey level, enough for
    // the slight lean but not for a shift by a pixel in a textured image.
    EXPECT_LT(totalDifference, 289);

    VkTest::LogCapture log;
    Patch untouched;
    // The upper limit is exclusive. An orientation of 1024 is refused with a logged assertion and
    // a false result; it is not wrapped, although it would be the same angle as 0.
    EXPECT_FALSE(FeatureExtractor::copyRotated(region, untouched, 1024, extractor.getRotationTable()));
    EXPECT_EQ(1, log.asserts("nOri >= FeatureExtractor::DESC_ORI_MIN && nOri < FeatureExtractor::DESC_ORI_MAX"));
}

// ---- orientation ----

TEST_F(FeatureExtractorTest, FlatAndWeakRegionsHaveNoOrientation) {
    Region region;
    std::memset(region.pixels(), 90, 625);
    // A value that no call here would produce: still finding it afterwards shows that a failed
    // search leaves the output alone.
    int orientation = 777;
    EXPECT_FALSE(FeatureExtractor::findOrientation(region, orientation, kThreshold));
    EXPECT_EQ(777, orientation);
    // A step of 2 grey levels: gx = 2 * 466 (the weights of the taps with dx > 0), below 3000.
    for (int y = 0; y < 25; ++y)
        for (int x = 13; x < 25; ++x) region.pixels()[y * 25 + x] = 92;
    EXPECT_FALSE(FeatureExtractor::findOrientation(region, orientation, kThreshold));
    EXPECT_EQ(777, orientation);
    // The gradient of this step is exactly 932, so the pair 933 and 932 pins the comparison as
    // inclusive: a gradient equal to the threshold is accepted.
    EXPECT_FALSE(FeatureExtractor::findOrientation(region, orientation, 933));
    EXPECT_TRUE(FeatureExtractor::findOrientation(region, orientation, 932));
    // The brighter half is on the right and the rows are all alike, so the gradient points along
    // +x, which is orientation 0.
    EXPECT_EQ(0, orientation);
}

// A full turn is 1024 units, so the four directions are 256 apart, and the -90 degrees of a bright
// lower half come out as 1024 - 256 = 768. A wrong sign of gy would swap 256 and 768.
TEST_F(FeatureExtractorTest, StepEdgesPointTheFourWays) {
    struct Case {
        int brightX, brightY;  // the bright half: +1 right/below, -1 left/above, 0 either
        int orientation;
    };
    // y grows downwards: bright below is a gradient along +y, which atan2(-gy, gx) puts at -90 degrees.
    const Case cases[] = {{1, 0, 0}, {0, -1, 256}, {-1, 0, 512}, {0, 1, 768}};
    for (const Case& c : cases) {
        Image8 image;
        image.allocPixels(AR::CV::PixelPos(40, 40), AR::Common::MEMORY_ALIGNMENT_16, true);
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x) {
                // -1, 0 or +1 for before, on or after the middle line at 20. The line itself gets
                // 120, halfway between 40 and 200, so the edge is symmetric about the tested pixel
                // and has no gradient across the other axis.
                const int side = c.brightX != 0 ? (x > 20) - (x < 20) : (y > 20) - (y < 20);
                const int sign = c.brightX != 0 ? c.brightX : c.brightY;
                image.at(x, y) = uint8_t(side * sign > 0 ? 200 : (side == 0 ? 120 : 40));
            }
        int fromImage = -1, fromRegion = -1;
        // The image form takes the centre pixel, whereas crop takes the top left corner: (20, 20)
        // less 12 is (8, 8). Both calls therefore see the same 25 x 25 pixels and must agree.
        ASSERT_TRUE(FeatureExtractor::findOrientation(image, Vec2I(20, 20), fromImage, kThreshold));
        Region region;
        ASSERT_TRUE(AR::CV::ImageOps::crop(image, AR::CV::PixelPos(8, 8), region));
        ASSERT_TRUE(FeatureExtractor::findOrientation(region, fromRegion, kThreshold));
        EXPECT_EQ(c.orientation, fromImage);
        EXPECT_EQ(c.orientation, fromRegion);
    }
}

TEST_F(FeatureExtractorTest, RegionTurnedByAQuarterGivesNearlyTheSameDescriptor) {
    Image8 image;
    RelocatorTest::texturedImage(image, 200, 200, 12);
    int compared = 0;
    for (int cy = 30; cy < 170; cy += 23)
        for (int cx = 30; cx < 170; cx += 23) {
            Region region, turned;
            ASSERT_TRUE(AR::CV::ImageOps::crop(image, AR::CV::PixelPos(cx - 12, cy - 12), region));
            // turned(x, y) = region(y, 24 - x): the content turned by 90 degrees.
            for (int y = 0; y < 25; ++y)
                for (int x = 0; x < 25; ++x) turned.pixels()[y * 25 + x] = region.pixels()[(24 - x) * 25 + y];
            Relocator::FeatureDB a, b;
            const AR::Math::Vector<unsigned short, 2> pos{uint16_t(cx), uint16_t(cy)};
            // Weakly textured spots have no descriptor and are skipped. Once the upright region
            // has one, the turned region must have one too, as a quarter turn does not change the
            // strength of the gradient; the count after the loops keeps the test from passing on
            // skips alone.
            if (!extractor.getDescriptor(region, 1, pos, 1.0f, a)) continue;
            ASSERT_TRUE(extractor.getDescriptor(turned, 1, pos, 1.0f, b));
            // A quarter turn is 256 units, give or take the truncation of the angle.
            const int turn = (int(b.orientation) - int(a.orientation) + 1024) % 256;
            EXPECT_TRUE(turn <= 1 || turn >= 255) << turn;
            EXPECT_LT(distance(a.descriptor, b.descriptor), 0.02f) << cx << "," << cy;
            ++compared;
        }
    // The loops visit 7 x 7 = 49 centres, from 30 to 168 in steps of 23.
    EXPECT_GT(compared, 20);
}

// ---- rotated patches from images ----

TEST_F(FeatureExtractorTest, OnlyRowStrides320And640HaveRotations) {
    VkTest::LogCapture log;
    for (int width : {320, 640, 400}) {
        Image8 image;
        RelocatorTest::texturedImage(image, width, 60, 13);
        Patch patch;
        // The fill value shows whether a refused call wrote to the patch.
        std::memset(patch.pixels(), 5, 289);
        // The position here is the region's top left corner, not its centre as in findOrientation
        // on an image; the crop below uses the same (30, 20). With rows of 320 or 640 the samples
        // are read straight from the image through the matching block of the table.
        const bool ok = FeatureExtractor::copyRotated(image, Vec2I(30, 20), patch, 100, extractor.getRotationTable());
        EXPECT_EQ(width != 400, ok) << width;
        if (ok) {
            // Equal to the same rotation of the cropped region.
            Region region;
            ASSERT_TRUE(AR::CV::ImageOps::crop(image, AR::CV::PixelPos(30, 20), region));
            Patch fromRegion;
            ASSERT_TRUE(FeatureExtractor::copyRotated(region, fromRegion, 100, extractor.getRotationTable()));
            EXPECT_EQ(0, std::memcmp(patch.pixels(), fromRegion.pixels(), 289));
        } else {
            EXPECT_EQ(5, patch.pixels()[0]);
        }
    }
    EXPECT_EQ(1, log.countEnding("ERROR: Unexpected buffer width: 400"));
}

// ---- camera side ----

TEST_F(FeatureExtractorTest, CameraLevelDescribesKeypointsInsideTheBorder) {
    Image8 level;
    RelocatorTest::patternImage(level, 320, 240);
    const AR::CV::Camera<float> camera = pinhole(640, 480);
    // Level-0 positions at scale 0.5: the level's columns 12, 13, 307 and 308, rows alike.
    FeatureExtractor::KeypointVector keypoints;
    // At level width 320, column 307 is the last whose region fits, since 307 + 12 = 319. Column
    // 12 would just fit, with columns 0 to 24, but the rule is x > 12 and x < width - 12, and the
    // same for rows.
    const float columns[4] = {12, 13, 307, 308}, rows[4] = {12, 13, 227, 228};
    // Column and row cases alternate, so keypoints[2 * i] tests columns[i] and keypoints[2 * i +
    // 1] tests rows[i]. The seen[] checks at the end rely on these indices, so new keypoints
    // belong after this loop.
    for (int i = 0; i < 4; ++i) {
        keypoints.push_back(Vec2F(2 * columns[i], 2 * 100.0f));
        keypoints.push_back(Vec2F(2 * 100.0f, 2 * rows[i]));
    }
    // Plenty of interior points too, so that all four jobs have work.
    for (int i = 0; i < 120; ++i) keypoints.push_back(Vec2F(float(40 + 4 * i), float(60 + 2 * i)));

    Relocator::FeatureCamVector out;
    // Two records are there beforehand, as if left by another level: the call must append behind
    // them, leave them as they are and number its own from 2.
    out.resize(2);
    out[0].id = 1234;
    ASSERT_TRUE(extractor.getFeaturesCam(level, camera, keypoints, 0.5f, out));
    ASSERT_GT(out.size(), 2u + 60u);
    EXPECT_EQ(1234u, out[0].id);

    Image8 blurred;
    blurWhole(level, blurred);
    std::vector<bool> seen(keypoints.size(), false);
    for (uint32_t n = 2; n < out.size(); ++n) {
        const Relocator::FeatureCam& f = out[n];
        EXPECT_EQ(n, f.id);
        EXPECT_EQ(0.5f, f.scale);
        // The record keeps the keypoint's level-0 position unchanged, so an exact match finds it.
        // No two keypoints in this test share a position, so the match is unambiguous.
        const auto k = std::find_if(keypoints.begin(), keypoints.end(), [&](const Vec2F& p) {
            return p.getItem(0) == f.pos.getItem(0) && p.getItem(1) == f.pos.getItem(1);
        });
        ASSERT_NE(k, keypoints.end());
        seen[size_t(k - keypoints.begin())] = true;
        const int x = int(0.5f * f.pos.getItem(0) + 0.5f), y = int(0.5f * f.pos.getItem(1) + 0.5f);
        EXPECT_TRUE(x > 12 && x < 308 && y > 12 && y < 228) << x << "," << y;
        expectDescribedAsItsRegion(extractor, blurred, f);
        // Undistortion works on level-0 coordinates normalised by the camera, whatever the scale
        // of the level. The exact comparison holds only while both sides do the same float
        // operations in the same order.
        const Vec2F u = camera.undistort(Vec2F((f.pos.getItem(0) - camera.principalPoint.getItem(0)) / 450.0f,
                                               (f.pos.getItem(1) - camera.principalPoint.getItem(1)) / 440.0f));
        EXPECT_EQ(u.getItem(0), f.undistortedPos.getItem(0));
        EXPECT_EQ(u.getItem(1), f.undistortedPos.getItem(1));
    }
    // Columns 12 and 308 (= width - 12) and rows 12 and 228 are outside, 13, 307 and 227 inside.
    EXPECT_FALSE(seen[0]);
    EXPECT_FALSE(seen[1]);
    EXPECT_TRUE(seen[2]);
    EXPECT_TRUE(seen[3]);
    EXPECT_TRUE(seen[4]);
    EXPECT_TRUE(seen[5]);
    EXPECT_FALSE(seen[6]);
    EXPECT_FALSE(seen[7]);
}

// The four jobs claim output slots in the order they finish; the records
// still come in row-major order with their ids their indices, the same
// records every time however the jobs were scheduled, whatever the order
// the keypoints came in.
TEST_F(FeatureExtractorTest, CameraLevelRecordsComeInRowMajorOrderEveryTime) {
    Image8 level;
    RelocatorTest::patternImage(level, 320, 240);
    const AR::CV::Camera<float> camera = pinhole(640, 480);
    FeatureExtractor::KeypointVector keypoints;
    for (int i = 0; i < 600; ++i) {
        // 389 and 600 have no common factor, so k takes each value from 0 to 599 once. The 20
        // keypoints of a row differ in x and each row has its own y, so all positions are distinct
        // and the strict ordering below is possible.
        const int k = (i * 389) % 600;  // scrambled
        keypoints.push_back(Vec2F(float(40 + 2 * (k % 280)), float(40 + 8 * (k / 20))));
    }
    Relocator::FeatureCamVector first;
    ASSERT_TRUE(extractor.getFeaturesCam(level, camera, keypoints, 0.5f, first));
    ASSERT_GT(first.size(), 500u);
    for (uint32_t n = 0; n < first.size(); ++n) {
        EXPECT_EQ(n, first[n].id);
        if (n == 0) continue;
        const Vec2F& a = first[n - 1].pos;
        const Vec2F& b = first[n].pos;
        EXPECT_TRUE(a.getItem(1) < b.getItem(1) || (a.getItem(1) == b.getItem(1) && a.getItem(0) < b.getItem(0)))
            << "record " << n;
    }
    // One run could come out in order by luck of the scheduling; repeating it gives the jobs a
    // chance to finish in other orders.
    for (int run = 0; run < 30; ++run) {
        Relocator::FeatureCamVector again;
        ASSERT_TRUE(extractor.getFeaturesCam(level, camera, keypoints, 0.5f, again));
        ASSERT_EQ(first.size(), again.size());
        size_t differ = 0;
        for (uint32_t n = 0; n < first.size(); ++n) {
            const Relocator::FeatureCam &f = first[n], &g = again[n];
            // The chain of || binds tighter than the conditional, so a record adds 1 however many
            // of its fields differ.
            differ += f.id != g.id || f.pos.getItem(0) != g.pos.getItem(0) || f.pos.getItem(1) != g.pos.getItem(1) ||
                              f.orientation != g.orientation || f.scale != g.scale ||
                              std::memcmp(f.descriptor.data, g.descriptor.data, 36) != 0
                          ? 1
                          : 0;
        }
        ASSERT_EQ(0u, differ) << "run " << run;
    }
}

// A level whose width has no rotation block (752, or 160 at half a 320x240
// camera) is described as its cropped region is, without an error line.
TEST_F(FeatureExtractorTest, LevelOfAnotherWidthIsDescribedThroughItsRegion) {
    struct Case {
        int width, height;
        float scale;
    };
    const Case cases[] = {{752, 480, 1.0f}, {160, 120, 0.5f}};
    for (const Case& c : cases) {
        Image8 level;
        RelocatorTest::texturedImage(level, c.width, c.height, 15);
        FeatureExtractor::KeypointVector keypoints;
        for (int i = 0; i < 60; ++i) {
            // Level columns run from 14 to width - 15 and rows likewise, so no keypoint falls to
            // the border; what is missing from the output lacks an orientation. The next line
            // divides by the scale because the extractor expects level-0 positions.
            const float x = float(14 + (i * 37) % (c.width - 28)), y = float(14 + (i * 23) % (c.height - 28));
            keypoints.push_back(Vec2F(x / c.scale, y / c.scale));
        }
        Relocator::FeatureCamVector out;
        out.resize(1);
        VkTest::LogCapture log;
        ASSERT_TRUE(extractor.getFeaturesCam(level, pinhole(c.width / c.scale, c.height / c.scale), keypoints,
                                             c.scale, out));
        EXPECT_EQ(0, log.count("Unexpected buffer width")) << c.width;
        ASSERT_GT(out.size(), 1u + 20u) << c.width;

        Image8 blurred;
        blurWhole(level, blurred);
        for (uint32_t n = 1; n < out.size(); ++n) {
            const Relocator::FeatureCam& f = out[n];
            EXPECT_EQ(n, f.id);
            EXPECT_EQ(c.scale, f.scale);
            expectDescribedAsItsRegion(extractor, blurred, f);
        }
    }
}

// One set of detected keypoints is described on several levels, coarsest first, all appended to
// one vector. The scale of a record tells its level: 0.25, 0.5 or 1 for levels 2, 1 and 0.
TEST_F(FeatureExtractorTest, PyramidFormDescribesLevelsOneAndZero) {
    Relocator::Config_Vesko config;
    Relocator::ConfigDefault().set(config);
    AR::CV::FASTHarris detector(config.KeypointDetector);
    Image8 image;
    RelocatorTest::texturedImage(image, 640, 480, 16);
    const AR::CV::Camera<float> camera = pinhole(640, 480);

    AR::CV::ImagePyramid<unsigned char, 8> one;
    one.setNumLevels(1);
    ASSERT_TRUE(one.setImage(image, false, AR::Common::MEMORY_ALIGNMENT_16));
    Relocator::FeatureCamVector out;
    // Level 1 is required, so a pyramid with one level fails and leaves the output empty.
    EXPECT_FALSE(extractor.getFeaturesCam(one, camera, detector, false, out));
    EXPECT_EQ(0u, out.size());

    AR::CV::ImagePyramid<unsigned char, 8> pyramid;
    pyramid.setNumLevels(3);
    ASSERT_TRUE(pyramid.setImage(image, false, AR::Common::MEMORY_ALIGNMENT_16));
    ASSERT_TRUE(extractor.getFeaturesCam(pyramid, camera, detector, false, out));
    // The detector still holds the keypoints of the call just made. Each of them gives at most one
    // record per level, which is what the upper limits below check.
    const uint32_t keypoints = detector.getKeypoints().size();
    ASSERT_GT(keypoints, 100u);
    uint32_t halves = 0, fulls = 0;
    for (uint32_t n = 0; n < out.size(); ++n) {
        EXPECT_EQ(n, out[n].id);
        // Level 1 first, then level 0.
        if (out[n].scale == 0.5f) {
            // A half-scale record after a full-scale one would mean that the levels were mixed or
            // swapped.
            EXPECT_EQ(0u, fulls);
            ++halves;
        } else {
            EXPECT_EQ(1.0f, out[n].scale);
            ++fulls;
        }
    }
    EXPECT_GT(halves, keypoints / 2);
    EXPECT_GT(fulls, keypoints / 2);
    EXPECT_LE(halves, keypoints);
    EXPECT_LE(fulls, keypoints);

    // Level 2 of a 640-wide image is 160 wide: described too, first.
    Relocator::FeatureCamVector withLevel2;
    VkTest::LogCapture log;
    ASSERT_TRUE(extractor.getFeaturesCam(pyramid, camera, detector, true, withLevel2));
    uint32_t quarters = 0;
    // Stops at the first record of another scale and so counts just the leading ones. Together
    // with the total checked below, this means the flag puts level 2 in front and does not change
    // the number of records behind it.
    for (uint32_t n = 0; n < withLevel2.size() && withLevel2[n].scale == 0.25f; ++n) ++quarters;
    EXPECT_GT(quarters, 10u);
    EXPECT_EQ(withLevel2.size(), quarters + out.size());
    EXPECT_EQ(0, log.count("Unexpected buffer width"));

    // Two levels cannot give level 2: reported, and levels 1 and 0 described as without the flag.
    AR::CV::ImagePyramid<unsigned char, 8> two;
    two.setNumLevels(2);
    ASSERT_TRUE(two.setImage(image, false, AR::Common::MEMORY_ALIGNMENT_16));
    Relocator::FeatureCamVector withFlag, withoutFlag;
    EXPECT_TRUE(extractor.getFeaturesCam(two, camera, detector, true, withFlag));
    // The capture opened before the level 2 call is still active and sees this assertion. The
    // missing level is reported, yet the call succeeds.
    EXPECT_EQ(1, log.asserts("pyramid.numLevels()>=3"));
    EXPECT_TRUE(extractor.getFeaturesCam(two, camera, detector, false, withoutFlag));
    EXPECT_EQ(withoutFlag.size(), withFlag.size());
}

// At 320x240 level 1 is 160 wide: it gives its half-scale features as level 1
// of a 640x480 camera does, and nothing is logged per keypoint.
TEST_F(FeatureExtractorTest, PyramidOfA320By240CameraDescribesItsHalfLevel) {
    Relocator::Config_Vesko config;
    Relocator::ConfigDefault().set(config);
    AR::CV::FASTHarris detector(config.KeypointDetector);
    Image8 image;
    RelocatorTest::texturedImage(image, 320, 240, 16);
    AR::CV::ImagePyramid<unsigned char, 8> pyramid;
    pyramid.setNumLevels(3);
    ASSERT_TRUE(pyramid.setImage(image, false, AR::Common::MEMORY_ALIGNMENT_16));
    // The test needs a row stride with no block in the rotation table. If the buffer were padded
    // to another width, the check for a missing log line would prove nothing.
    ASSERT_EQ(160, pyramid.level(1).bufferSize().getItem(0));
    Relocator::FeatureCamVector out;
    VkTest::LogCapture log;
    ASSERT_TRUE(extractor.getFeaturesCam(pyramid, pinhole(320, 240), detector, false, out));
    EXPECT_EQ(0, log.count("Unexpected buffer width"));
    uint32_t halves = 0, fulls = 0;
    // The conditional yields the counter itself, not a copy, so += raises the one chosen.
    for (const Relocator::FeatureCam& f : out) (f.scale == 0.5f ? halves : fulls) += 1;
    EXPECT_GT(halves, 10u);
    // The border is equally wide in pixels on both levels and so covers twice as much of the scene
    // at half scale. A keypoint in column 20 is inside at level 0 but lands on column 10 of level
    // 1 and is dropped there.
    EXPECT_GT(fulls, halves);
}

// ---- database side: messages ----

Relocator::IFeatureDatabase::MsgObsNewVector messagesOnGrid(int count, int width, int height) {
    Relocator::IFeatureDatabase::MsgObsNewVector messages;
    // Fourteen messages to a row and up to eight rows, starting 20 pixels in. Multiplying before
    // dividing spreads the columns evenly: at width 640 column 1 is 20 + 600 / 14 = 62 and column
    // 13 is 577. All regions thus stay clear of the border for the sizes used here.
    const int columns = 14;
    for (int i = 0; i < count; ++i) {
        Relocator::IFeatureDatabase::MsgObsNew m;
        m.pointId = uint32_t(1000 + i);
        m.keyframeId = 3;
        m.inlier = 1;
        m.pos = AR::Math::Vector<uint16_t, 2>(uint16_t(20 + (i % columns) * (width - 40) / columns),
                                              uint16_t(20 + (i / columns) * (height - 40) / 8));
        messages.push_back(m);
    }
    return messages;
}

// Up to one message per 3125 pixels each region is blurred on its own (3x3
// binomial, truncated); above it the whole image is (rounded).
TEST_F(FeatureExtractorTest, SparseMessagesBlurTheirRegionsDenseOnesTheImage) {
    Image8 image, blurred;
    RelocatorTest::texturedImage(image, 640, 480, 17);
    blurWhole(image, blurred);
    // 640 * 480 / 3125 = 98.3, so 98 messages are still blurred region by region and 99 take the
    // whole image.
    for (int count : {98, 99}) {
        SCOPED_TRACE(count);
        const Relocator::IFeatureDatabase::MsgObsNewVector messages = messagesOnGrid(count, 640, 480);
        Relocator::MapPtIdIndicesMap indices;
        Relocator::FeatureDBVector out;
        ASSERT_TRUE(extractor.getFeaturesDB(
            image, Relocator::IFeatureDatabase::MsgObsNewArrayView(messages.begin(), messages.size()), 1.0f, 0,
            indices, out));
        uint32_t expectedCount = 0;
        int differentBlur = 0;
        for (const Relocator::IFeatureDatabase::MsgObsNew& m : messages) {
            const AR::CV::PixelPos corner(m.pos.getItem(0) - 12, m.pos.getItem(1) - 12);
            Region fromWhole, fromRegion;
            ASSERT_TRUE(AR::CV::ImageOps::crop(blurred, corner, fromWhole));
            ASSERT_TRUE(AR::CV::Blur::fast3x3(image, fromRegion, corner));
            // Counts the regions where the two blurs really differ. Without enough of them the
            // descriptors could match whichever blur was used, and the test would not tell the two
            // paths apart.
            differentBlur += std::memcmp(fromWhole.pixels(), fromRegion.pixels(), 625) != 0 ? 1 : 0;
            Relocator::Descriptor expected;
            int orientation = 0;
            if (!expectedDescriptor(extractor, count == 98 ? fromRegion : fromWhole, expected, orientation)) continue;
            const uint32_t n = indices[m.pointId][0];
            // Records follow the order of the messages, and a message without an orientation
            // leaves no gap: the next one described takes the next index.
            ASSERT_EQ(expectedCount, n);
            ++expectedCount;
            const Relocator::FeatureDB& f = out[n];
            EXPECT_EQ(0, std::memcmp(expected.data, f.descriptor.data, 36));
            EXPECT_EQ(orientation, f.orientation);
            EXPECT_EQ(m.pos.getItem(0), f.pos.getItem(0));
            EXPECT_EQ(m.pos.getItem(1), f.pos.getItem(1));
            EXPECT_EQ(m.pointId, f.mapPointId);
            EXPECT_EQ(1, f.inlier);
            EXPECT_EQ(1.0f, f.scale);
            EXPECT_EQ(0xFFFF, f.featureIndex);
            EXPECT_EQ(0xFFFFFFFFu, f.treeLeaf);
        }
        EXPECT_EQ(expectedCount, out.size());
        EXPECT_GT(expectedCount, uint32_t(count) / 2);
        EXPECT_GT(differentBlur, count / 2);
    }
}

// The border on the database side is one pixel wider than on the camera side: 13 and 307 are
// refused here at width 320, while the camera level accepts both.
TEST_F(FeatureExtractorTest, MessagesKeepAThirteenPixelBorderAndOtherLevelsIndices) {
    Image8 image;
    RelocatorTest::patternImage(image, 320, 240);
    Relocator::IFeatureDatabase::MsgObsNewVector messages;
    const uint16_t columns[4] = {13, 14, 306, 307};
    for (int i = 0; i < 4; ++i) {
        Relocator::IFeatureDatabase::MsgObsNew m;
        m.pointId = uint32_t(i);
        m.pos = AR::Math::Vector<uint16_t, 2>(columns[i], 120);
        messages.push_back(m);
    }
    Relocator::MapPtIdIndicesMap indices;
    Relocator::FeatureDBVector out;
    // The view refers to the storage of the vector, so the new positions written below reach the
    // second call without a new view. Adding messages after this point could move the storage and
    // leave the view dangling.
    const Relocator::IFeatureDatabase::MsgObsNewArrayView view(messages.begin(), messages.size());
    ASSERT_TRUE(extractor.getFeaturesDB(image, view, 1.0f, 0, indices, out));
    EXPECT_EQ(2u, out.size());
    EXPECT_FALSE(has(indices, 0));
    EXPECT_FALSE(has(indices, 3));
    ASSERT_TRUE(has(indices, 1));
    EXPECT_EQ(0u, indices[1][0]);
    EXPECT_EQ(1u, indices[2][0]);

    // The same points at level 2 (a half-size image) keep their level-0 indices.
    Image8 half;
    RelocatorTest::patternImage(half, 640, 480);
    for (Relocator::IFeatureDatabase::MsgObsNew& m : messages) m.pos = AR::Math::Vector<uint16_t, 2>(200, 200);
    ASSERT_TRUE(extractor.getFeaturesDB(half, view, 0.5f, 2, indices, out));
    // The second call appends to the same vector: two records from level 0 plus all four points,
    // which now lie well inside at 200 * 0.5 = 100.
    ASSERT_EQ(6u, out.size());
    EXPECT_EQ(0u, indices[1][0]);
    // Each point has one index slot per level. The records of this call are 2 to 5 in message
    // order, so point 1 gets 3 in slot 2, keeps 0 in slot 0, and its unused slots read 0xFFFFFFFF.
    EXPECT_EQ(3u, indices[1][2]);
    EXPECT_EQ(0xFFFFFFFFu, indices[1][1]);
    EXPECT_EQ(0xFFFFFFFFu, indices[1][3]);
    EXPECT_EQ(2u, indices[0][2]);
    // Point 0 was refused at level 0 and enters the map with level 2, so its level-0 slot must
    // read as unused and not as index 0, which belongs to point 1.
    EXPECT_EQ(0xFFFFFFFFu, indices[0][0]);
    EXPECT_EQ(0.5f, out[5].scale);
}

// ---- database side: keyframe observations ----

TEST_F(FeatureExtractorTest, KeyframeObservationsOfUsablePointsOnly) {
    Image8 image;
    RelocatorTest::texturedImage(image, 640, 480, 20);
    SLAM::SourceMapPointVectorWithUniqueId mapPoints;
    FeatureExtractor::ObservationVector observations;
    // The three points not stored fail for different reasons: 103 is itself an outlier, 105 has an
    // outlier observation, and 109 lies at column 630, where the region would reach column 642 of
    // a 640-wide image.
    struct Case {
        uint32_t id;
        bool pointInlier, observationInlier, stored;
        float x, y;
    };
    Case cases[] = {{101, true, true, true, 100.4f, 80.6f},  {103, false, true, false, 200, 200},
                    {105, true, false, false, 300, 300},     {107, true, true, true, 400.5f, 300.2f},
                    {109, true, true, false, 630, 200},      {111, true, true, true, 50, 400}};
    Image8 blurred;
    blurWhole(image, blurred);
    // The points that must be stored are moved right to the first position the
    // pattern describes.
    for (Case& c : cases) {
        // This changes c.x, so it has to run before the observations are built from the cases. If
        // none of the 20 positions has a descriptor, the assertion on the expected descriptor
        // further down fails.
        for (int step = 0; c.stored && step < 20; ++step, c.x += 1.0f) {
            Region region;
            ASSERT_TRUE(AR::CV::ImageOps::crop(
                blurred, AR::CV::PixelPos(int(c.x + 0.5f) - 12, int(c.y + 0.5f) - 12), region));
            Relocator::Descriptor d;
            int orientation = 0;
            if (expectedDescriptor(extractor, region, d, orientation)) break;
        }
    }
    for (const Case& c : cases) {
        SLAM::SourceMapPoint::Ptr point =
            SLAM::SourceMapPoint::recreate(SLAM::MapPointId::UniqueId(c.id), 0, false, c.pointInlier);
        // The id doubles as the x coordinate, so the check at the end can tell that each stored
        // position came from its own point.
        point->setPosition(AR::Math::Vec3F(float(c.id), 2.0f, 3.0f));
        SLAM::SourceMapPoint::Observation* obs = point->createObservation();
        ASSERT_NE(nullptr, obs);
        obs->posPix = Vec2F(c.x, c.y);
        obs->inlier = c.observationInlier;
        observations.push_back(SLAM::SourceKeyframe::Observation(point->getId(), obs->getId(), true));
        ASSERT_TRUE(mapPoints.insert(point));
    }
    // An observation that names no stored point, and one that names no record.
    observations.push_back(SLAM::SourceKeyframe::Observation(SLAM::MapPointId(SLAM::MapPointId::UniqueId(999)),
                                                             SLAM::ObservationId(), true));
    // Copies the valid observation of point 101 and changes just the observation id, so the point
    // is found but its record is not. A second feature for 101 would break the count at the end.
    SLAM::SourceKeyframe::Observation unknown = observations[0];
    unknown.observationId = SLAM::ObservationId(SLAM::ObservationId::UniqueId(4444));
    observations.push_back(unknown);

    Relocator::MapPtIdIndicesMap indices;
    Relocator::FeatureDBVector out;
    Relocator::SourcePointStorage points;
    ASSERT_TRUE(extractor.getFeaturesDB(image, observations, mapPoints, 1.0f, 0, indices, out, points));
    uint32_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        if (!c.stored) {
            EXPECT_FALSE(has(indices, c.id));
            // Points that give no feature still get flags 2, against 3 for the described ones: the
            // lowest bit is what sets apart a point with a feature.
            EXPECT_EQ(2u, points.getPoints()[c.id].flags);
            continue;
        }
        ASSERT_TRUE(has(indices, c.id));
        // Indices run on without gaps over the points left out: 101, 107 and 111 get 0, 1 and 2.
        ASSERT_EQ(n, indices[c.id][0]);
        const Relocator::FeatureDB& f = out[n++];
        EXPECT_EQ(c.id, f.mapPointId);
        EXPECT_EQ(uint16_t(c.x + 0.5f), f.pos.getItem(0));
        EXPECT_EQ(uint16_t(c.y + 0.5f), f.pos.getItem(1));
        EXPECT_EQ(1, f.inlier);
        EXPECT_EQ(1.0f, f.scale);
        Region region;
        ASSERT_TRUE(AR::CV::ImageOps::crop(blurred, AR::CV::PixelPos(int(c.x + 0.5f) - 12, int(c.y + 0.5f) - 12),
                                           region));
        Relocator::Descriptor expected;
        int orientation = 0;
        ASSERT_TRUE(expectedDescriptor(extractor, region, expected, orientation));
        EXPECT_EQ(0, std::memcmp(expected.data, f.descriptor.data, 36));
        EXPECT_EQ(orientation, f.orientation);
        EXPECT_EQ(3u, points.getPoints()[c.id].flags);
        EXPECT_EQ(float(c.id), points.getPoints()[c.id].position.getItem(0));
    }
    // Three records in all, so neither of the two unmatched observations added one.
    EXPECT_EQ(n, out.size());
    // The observation naming point 999 must not raise the maximum, because no such point was in
    // the map; 111 is the largest real id.
    EXPECT_EQ(111u, points.getMaxPointId());
}

}  // namespace
