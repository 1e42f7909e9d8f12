// The sensor-fusion corner detector: detection against tracked points (full
// cells, the static mask and its size), and the trackability test and
// rescoring against an independent normalised cross-correlation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "AR/CV/Match/PatchMatch8x8.h"
#include "VIO/testscene/PlaneScene.h"
#include "VIO/common/ImgPyramids.h"
#include "VIO/featuremanagers/KeypointDetector.h"
#include "VIO/frontend/SensorFusionKeypointDetector.h"
#include "VIO/common/SensorFusionParameters.h"
#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"

namespace {

using AR::Math::Vec2F;
using VIO::SE3Pose;
using VIO::V2;

// 640 x 480: the rendered plane on the left half, a grid of bright dots 4
// pixels apart (a repeated pattern) from x = 400 on, a vertical edge at x = 360.
struct DetectorImage {
    DetectorImage() : scene(1) {
        const std::unique_ptr<VIOTest::Frame> frame = scene.render(SE3Pose(), 1000000000ull);
        const AR::CV::Image8& plane = frame->pyramids.getImgPyramid(0).level(0);
        image.allocPixels(AR::CV::PixelPos(640, 480), AR::Common::MEMORY_ALIGNMENT_16);
        for (int y = 0; y < 480; ++y) {
            for (int x = 0; x < 640; ++x) {
                unsigned char v;
                if (x < 340) {
                    v = plane.at(x, y);
                } else if (x < 400) {
                    v = x < 360 ? 50 : 200;
                } else {
                    v = (x % 4 == 0 && y % 4 == 0) ? 190 : 60;
                }
                image.at(x, y) = v;
            }
        }
        image.setDataTimestamp(AR::Common::TimeStamp::fromNanoSeconds(1000000000ull));
        VIO::ImgPtrVector images(1);
        images.addImage(0, &image);
        pyramids.setImages(images, true, 3);
    }

    const VIO::ImgPyramid& pyramid() const { return pyramids.getImgPyramid(0); }

    VIOTest::PlaneScene scene;
    AR::CV::Image8 image;
    VIO::ImgPyramids pyramids;
};

const DetectorImage& detectorImage() {
    static const DetectorImage image;
    return image;
}

// 128 x the normalised cross-correlation of the 8x8 block at (x, y) with the one
// at (x + dx, y + dy), in double precision.
double ncc128(const AR::CV::Image8& image, int x, int y, int dx, int dy) {
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    for (int r = -4; r < 4; ++r) {
        for (int c = -4; c < 4; ++c) {
            const double a = image.at(x + c, y + r);
            const double b = image.at(x + dx + c, y + dy + r);
            sa += a;
            sb += b;
            saa += a * a;
            sbb += b * b;
            sab += a * b;
        }
    }
    const double n = 64.0;
    const double cov = sab - sa * sb / n;
    const double va = saa - sa * sa / n, vb = sbb - sb * sb / n;
    if (va <= 0 || vb <= 0) return 0.0;
    return 128.0 * cov / std::sqrt(va * vb);
}

// The best self-match off the central 5 x 5 of the 9 x 9 block of offsets.
double bestOffCentre(const AR::CV::Image8& image, int x, int y) {
    double best = -999.0;
    for (int dy = -4; dy <= 4; ++dy) {
        for (int dx = -4; dx <= 4; ++dx) {
            if (std::abs(dx) <= 2 && std::abs(dy) <= 2) continue;
            best = std::max(best, ncc128(image, x, y, dx, dy));
        }
    }
    return best;
}

// A detector configured from default parameters, as the keypoint detector owns it.
class Detector : public ::testing::Test {
protected:
    Detector() { keypoints.init(&params); }

    VIO::SensorFusionKeypointDetector& detector() { return keypoints.getSensorFusionDetector(); }

    void detect(const VIO::Vec2FVector& points, bool maskFullCells, int minTrackabilityScore) {
        AR::CV::FASTHarris::STATS stats;
        detector().detectAgainst2DPoints(image.pyramid(), image.scene.rig[0], points, maskFullCells,
                                         minTrackabilityScore, 4, stats);
    }

    int countInRect(int x0, int y0, int x1, int y1) {
        int n = 0;
        for (const Vec2F& p : detector().getKeypoints()) {
            n += (p.getItem(0) >= x0 && p.getItem(0) < x1 && p.getItem(1) >= y0 && p.getItem(1) < y1) ? 1 : 0;
        }
        return n;
    }

    const DetectorImage& image = detectorImage();
    VIO::SensorFusionParameters params;
    VIO::KeypointDetector keypoints;
};

TEST_F(Detector, TrackabilityZeroKeepsTheScoresAndPositiveRemovesEdgesAndPatterns) {
    // The dots are corners at full resolution only.
    params.Keypointdetector.numDetectionLevels = 1;
    keypoints.init(&params);
    const VIO::Vec2FVector none;
    detect(none, true, 0);
    const AR::CV::FASTHarris::KeypointCoordVector plain = detector().getKeypoints();
    const AR::Common::Vector<unsigned> plainScores = detector().getScores();
    ASSERT_GT(plain.size(), 60u);
    // The pattern and the edge give corners too, as long as nobody asks for trackability.
    const int onPattern = countInRect(340, 0, 640, 480);
    EXPECT_GT(onPattern, 5);

    detect(none, true, 0);
    ASSERT_EQ(plain.size(), detector().getKeypoints().size());
    for (uint32_t i = 0; i < plain.size(); ++i) {
        EXPECT_EQ(plain[i], detector().getKeypoints()[i]);
        EXPECT_EQ(plainScores[i], detector().getScores()[i]);
    }

    const int minScore = 20;
    detect(none, true, minScore);
    const AR::CV::FASTHarris::KeypointCoordVector& kept = detector().getKeypoints();
    EXPECT_EQ(0, countInRect(340, 0, 640, 480));
    EXPECT_EQ(int(plain.size() - kept.size()), detector().getNumDroppedKeypoints());
    EXPECT_GE(int(plain.size() - kept.size()), onPattern);
    for (const Vec2F& p : kept) EXPECT_NE(plain.end(), std::find(plain.begin(), plain.end(), p));
    // Every survivor is distinct by the independent measure, with a margin for rounding.
    for (const Vec2F& p : kept) {
        const double best = bestOffCentre(image.image, int(p.getItem(0)), int(p.getItem(1)));
        EXPECT_GE(128.0 - best, minScore - 1.0) << p.getItem(0) << " " << p.getItem(1);
    }
}

TEST_F(Detector, MinusOneRescoresByDistinctiveness) {
    const VIO::Vec2FVector none;
    detect(none, true, -1);
    const AR::CV::Image8& level1 = image.pyramid().level(1);
    ASSERT_GT(detector().getKeypoints().size(), 40u);
    for (uint32_t i = 0; i < detector().getKeypoints().size(); ++i) {
        const Vec2F& p = detector().getKeypoints()[i];
        const double best = bestOffCentre(level1, int(p.getItem(0) / 2.0f), int(p.getItem(1) / 2.0f));
        const double expected = 128.0 - std::max(0.0, std::trunc(best));
        EXPECT_NEAR(expected, double(detector().getScores()[i]), 1.0) << p.getItem(0) << " " << p.getItem(1);
    }
}

TEST(SensorFusionKeypointDetectorTest, OneKeypointTrackability) {
    const AR::CV::Image8& image = detectorImage().image;
    AR::CV::PatchMatch8x8 matcher;
    struct Case {
        const char* what;
        Vec2F point;
        bool trackable;
    };
    // The rendered texture is distinct; the edge matches along itself, the
    // pattern four pixels off; a patch must fit in the image.
    const Case cases[] = {{"texture", Vec2F(150.0f, 200.0f), true},
                          {"edge", Vec2F(360.0f, 240.0f), false},
                          {"pattern", Vec2F(500.0f, 240.0f), false},
                          {"dot", Vec2F(400.0f, 240.0f), false},
                          {"border", Vec2F(2.0f, 200.0f), false}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.trackable, VIO::SensorFusionKeypointDetector::testTrackabilityOneKeypoint(image, 0, 20, 8, c.point,
                                                                                              matcher))
            << c.what;
    }
    // On level 1 the position is halved.
    const AR::CV::Image8& level1 = detectorImage().pyramid().level(1);
    EXPECT_FALSE(VIO::SensorFusionKeypointDetector::testTrackabilityOneKeypoint(level1, 1, 20, 8, Vec2F(1000.0f, 480.0f),
                                                                                matcher));
}

TEST_F(Detector, FullCellsAreMaskedWholeOrPointByPoint) {
    // Cell (0, 0) covers 80 x 80 pixels; twelve tracked points along its diagonal.
    VIO::Vec2FVector points;
    for (int k = 0; k < 12; ++k) points.push_back(Vec2F(6.0f + 6.0f * float(k), 6.0f + 6.0f * float(k)));
    const int maskCell = 80 >> 2;

    detect(points, true, 0);
    const AR::CV::Image8& full = detector().getInterestPointFilter().mask;
    for (int y = 0; y < maskCell; ++y) {
        for (int x = 0; x < maskCell; ++x) ASSERT_NE(0, full.at(x, y)) << x << " " << y;
    }
    EXPECT_EQ(0, countInRect(0, 0, 80, 80));

    detect(points, false, 0);
    const AR::CV::Image8& each = detector().getInterestPointFilter().mask;
    for (const Vec2F& p : points) EXPECT_EQ(128, each.at(int(p.getItem(0)) >> 2, int(p.getItem(1)) >> 2));
    EXPECT_EQ(0, each.at(maskCell - 2, 1));
    EXPECT_EQ(0, each.at(1, maskCell - 2));
    // The cell's tracked points still fill its quota.
    EXPECT_EQ(0, countInRect(0, 0, 80, 80));
    // New corners keep their distance from tracked points elsewhere.
    VIO::Vec2FVector one;
    one.push_back(Vec2F(200.0f, 200.0f));
    detect(one, true, 0);
    for (const Vec2F& p : detector().getKeypoints()) {
        EXPECT_GE(std::hypot(p.getItem(0) - 200.0f, p.getItem(1) - 200.0f), 7.0f);
    }
}

// A PGM file of w x h with the block [x0, x1) x [y0, y1) set.
std::string maskFile(const VkTest::TempDir& dir, int w, int h, int x0, int y0, int x1, int y1) {
    std::string bytes = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) bytes.push_back(x >= x0 && x < x1 && y >= y0 && y < y1 ? char(255) : char(0));
    }
    const std::string path = dir.path("mask.pgm");
    EXPECT_TRUE(VkTest::TempDir::write(path, bytes));
    return path;
}

TEST_F(Detector, AStaticMaskIsRespectedAndOneOfTheWrongSizeRefused) {
    const VIO::Vec2FVector none;
    detect(none, true, 0);
    const int inBlock = countInRect(60, 100, 260, 300);
    ASSERT_GT(inBlock, 3);
    const uint32_t unmasked = detector().getKeypoints().size();

    VkTest::TempDir dir;
    VIO::SensorFusionParameters withMask;
    withMask.Keypointdetector.useStaticMask = true;
    // Mask pixels cover 4 x 4 image pixels: the block is [60, 260) x [100, 300).
    withMask.Keypointdetector.staticMaskFileName = maskFile(dir, 160, 120, 15, 25, 65, 75).c_str();
    VIO::KeypointDetector masked;
    {
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
        masked.init(&withMask);
        EXPECT_EQ(1, log.count("INFO: Attemping to read mask image: " + std::string(dir.path("mask.pgm"))));
    }
    AR::CV::FASTHarris::STATS stats;
    masked.getSensorFusionDetector().detectAgainst2DPoints(image.pyramid(), image.scene.rig[0], none, true, 0, 4,
                                                           stats);
    int inside = 0;
    for (const Vec2F& p : masked.getSensorFusionDetector().getKeypoints()) {
        inside += (p.getItem(0) >= 60 && p.getItem(0) < 260 && p.getItem(1) >= 100 && p.getItem(1) < 300) ? 1 : 0;
    }
    EXPECT_EQ(0, inside);
    EXPECT_GT(masked.getSensorFusionDetector().getKeypoints().size(), 30u);
    // The bootstrap detection keeps out of it too.
    masked.bootStrap(image.pyramid());
    inside = 0;
    for (const Vec2F& p : masked.getKeypoints()) {
        inside += (p.getItem(0) >= 60 && p.getItem(0) < 260 && p.getItem(1) >= 100 && p.getItem(1) < 300) ? 1 : 0;
    }
    EXPECT_EQ(0, inside);
    EXPECT_GT(masked.getKeypoints().size(), 30u);

    // A mask of another size than 160 x 120 is refused at the first detection.
    withMask.Keypointdetector.staticMaskFileName = maskFile(dir, 100, 100, 0, 0, 100, 100).c_str();
    VIO::KeypointDetector wrong;
    wrong.init(&withMask);
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_WARNING);
    wrong.getSensorFusionDetector().detectAgainst2DPoints(image.pyramid(), image.scene.rig[0], none, true, 0, 4,
                                                          stats);
    EXPECT_EQ(1, log.count("ERROR: Static mask " + std::string(dir.path("mask.pgm")) +
                           " is 100x100, images of 640x480 need 160x120: detecting without it"));
    EXPECT_EQ(unmasked, wrong.getSensorFusionDetector().getKeypoints().size());
    EXPECT_EQ(0, log.allAsserts());
    // Once refused it stays out.
    log.clear();
    wrong.getSensorFusionDetector().detectAgainst2DPoints(image.pyramid(), image.scene.rig[0], none, true, 0, 4,
                                                          stats);
    EXPECT_EQ(0, log.count("Static mask"));
    EXPECT_EQ(unmasked, wrong.getSensorFusionDetector().getKeypoints().size());
}

TEST_F(Detector, AnUnreadableMaskFileLeavesTheDetectorWithoutMask) {
    VIO::SensorFusionParameters withMask;
    withMask.Keypointdetector.useStaticMask = true;
    withMask.Keypointdetector.staticMaskFileName = "no/such/mask.pgm";
    VIO::KeypointDetector missing;
    missing.init(&withMask);
    EXPECT_FALSE(missing.getSensorFusionDetector().getInterestPointFilter().hasStaticMask);
}

}  // namespace
