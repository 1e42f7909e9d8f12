// The detector on rendered images of the 34 x 24 target, seen through a pinhole
// and a fisheye camera of known pose, blurred and with noise: which cells get which
// dots, how far each detected centre lies from the projected dot centre, and which
// views fail and for which reason.
#include "VIOCalib/frontend/DotPatternDetector.h"

#include "DotTargetRenderer.h"
#include "DetectorTestSupport.h"

#include "AR/Common/SmartPtr.h"
#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

using AR::Math::Vec2I;
using VIOCalib::DotPatternDetector;
using VIOCalibTest::RenderedTarget;
using VIOCalibTest::TargetView;

typedef int DotPatternDetector::DetectionStats::*Counter;

const double kDeg = M_PI / 180;

AR::CV::Camera<float> makeCamera(bool fisheye, int w, int h, float f) {
    AR::CV::Camera<float> c;
    const AR::Math::Vector<float, 8> coefficients = fisheye ? AR::Math::Vector<float, 8>(0.03f, -0.01f, 0.002f, 0, 0, 0, 0, 0)
                                                            : AR::Math::Vector<float, 8>(0, 0, 0, 0, 0, 0, 0, 0);
    c.set(AR::Math::Vec2F(float(w), float(h)), AR::Math::Vec2F(f, f),
          AR::Math::Vec2F(0.5f * float(w - 1), 0.5f * float(h - 1)), coefficients, fisheye);
    return c;
}

struct Case {
    const char* name;
    bool fisheye;
    int width, height;
    float focal;
    double distance, tiltX, tiltY, shiftX, shiftY;  // metres, radians, metres
    // Validated: the largest allowed distance of a detected centre from its true centre.
    double tolerance;
    // Not validated: the counter that names the reason.
    Counter failure;
};

struct Outcome {
    bool detected = false;
    int assigned = 0;
    int outsideImage = 0;
    int missed = 0;       // whole dots in the image left without a cell
    int wrongCell = 0;    // a dot whose nearest true centre belongs to another cell
    double maxError = 0;  // pixels from the cell's true centre
    bool apexAtApex = false;
    DotPatternDetector::DetectionStats stats;
};

Outcome detectRendered(const VIOCalib::CalibConfig& config, const RenderedTarget& target) {
    const VIOCalib::DotPatternSpec spec(config.DotPattern);
    VIOCalib::ImageConfig imageConfig;
    imageConfig.init(target.image);
    DotPatternDetector detector(spec, config, imageConfig);
    VIOCalib::Detected2DCalibPattern result(spec);
    Outcome out;
    out.detected = detector.detect(VIO::FrameId(AR::Common::TimeStamp::fromNanoSeconds(1000000000ull), 0),
                                   target.image, result);
    out.stats = detector.getStats();
    const int nx = config.DotPattern.dotsX, ny = config.DotPattern.dotsY;
    for (int i = 0; i < nx; ++i)
        for (int j = 0; j < ny; ++j) {
            const VIOCalib::MatchToPattern& cell = result[Vec2I(i, j)];
            if (cell.status == VIOCalib::MatchToPattern::OUTSIDE_IMAGE) ++out.outsideImage;
            if (!cell.myDetection2D) {
                if (target.fullyVisible[size_t(i)][size_t(j)]) ++out.missed;
                continue;
            }
            ++out.assigned;
            const double x = cell.myDetection2D->position.getItem(0), y = cell.myDetection2D->position.getItem(1);
            double nearest = 1e9;
            int nearestI = -1, nearestJ = -1;
            for (int a = 0; a < nx; ++a)
                for (int b = 0; b < ny; ++b) {
                    const double d = std::hypot(x - target.centreX[size_t(a)][size_t(b)],
                                                y - target.centreY[size_t(a)][size_t(b)]);
                    if (d < nearest) nearest = d, nearestI = a, nearestJ = b;
                }
            if (nearestI != i || nearestJ != j) ++out.wrongCell;
            out.maxError = std::max(out.maxError, std::hypot(x - target.centreX[size_t(i)][size_t(j)],
                                                            y - target.centreY[size_t(i)][size_t(j)]));
            if (i == config.DotPattern.apexDotIndexX && j == config.DotPattern.apexDotIndexY)
                out.apexAtApex = nearestI == i && nearestJ == j;
        }
    return out;
}

int failureCount(const DotPatternDetector::DetectionStats& s) {
    return s.numFailBecauseContourBuffFull + s.numFailForNoApexCandidates + s.numFailForNoApexCandidatesWithNeighbors +
           s.numFailForMultipleApexCandidates + s.numFailForNoIntermediateDots + s.numFailForNoAssignedDots +
           s.numFailForTooFewDotsAssigned + s.numFailForTooManyAmbigAssignments +
           s.numFailForTooManyUnassignedDotsInsidePattern;
}

TargetView makeView(const VIOCalib::CalibConfig& config, const Case& c) {
    TargetView v;
    v.camera = makeCamera(c.fisheye, c.width, c.height, c.focal);
    v.width = c.width;
    v.height = c.height;
    double rx[3][3], ry[3][3], tilt[3][3];
    VIOCalibTest::axisAngle(1, 0, 0, c.tiltX, rx);
    VIOCalibTest::axisAngle(0, 1, 0, c.tiltY, ry);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            tilt[i][j] = 0;
            for (int k = 0; k < 3; ++k) tilt[i][j] += rx[i][k] * ry[k][j];
        }
    VIOCalibTest::placeCamera(config.DotPattern, c.distance, tilt, c.shiftX, c.shiftY, v);
    return v;
}

void runCases(const Case* cases, size_t count) {
    const VIOCalib::CalibConfig config = VIOCalibTest::makeConfig();
    for (size_t k = 0; k < count; ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.name);
        const RenderedTarget target = VIOCalibTest::renderTarget(config.DotPattern, makeView(config, c));
        VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_ERROR);
        const Outcome o = detectRendered(config, target);
        EXPECT_EQ(1, o.stats.numAttempts);
        if (!c.failure) {
            ASSERT_TRUE(o.detected);
            EXPECT_EQ(1, o.stats.numSuccess);
            EXPECT_EQ(0, failureCount(o.stats));
            EXPECT_EQ(0, o.wrongCell);
            EXPECT_EQ(0, o.missed);
            EXPECT_TRUE(o.apexAtApex);
            EXPECT_LE(o.maxError, c.tolerance);
            EXPECT_GT(o.assigned, 300);
        } else {
            EXPECT_FALSE(o.detected);
            EXPECT_EQ(0, o.stats.numSuccess);
            EXPECT_EQ(1, o.stats.*c.failure);
            EXPECT_EQ(1, failureCount(o.stats));
            EXPECT_EQ(0, o.assigned);  // a failed detection is the empty one
        }
    }
}

TEST(RenderedTargetTest, PinholeAndFisheyeViewsPutEveryDotInItsCellWithinAFifthOfAPixel) {
    const Case cases[] = {
        {"pinhole", false, 1280, 800, 950, 0.95, 6 * kDeg, -5 * kDeg, 0, 0, 0.2, nullptr},
        {"fisheye", true, 1280, 800, 1000, 0.75, -5 * kDeg, 6 * kDeg, 0, 0, 0.2, nullptr},
    };
    runCases(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST(RenderedTargetTest, WholeAndPartlyVisibleTargetsValidate) {
    // With the whole board and its dark surround in view, the windows of the outer
    // dots' thresholds reach into the surround: their centres move by up to about
    // half a pixel, so these views check cell identity with a looser bound.
    const Case cases[] = {
        {"whole target", false, 640, 480, 500, 1.25, 8 * kDeg, -6 * kDeg, 0, 0, 1.0, nullptr},
        {"right part outside", false, 640, 480, 500, 1.25, 5 * kDeg, -4 * kDeg, 0.3, 0, 1.0, nullptr},
        {"corner outside", false, 640, 480, 500, 1.25, 5 * kDeg, -4 * kDeg, -0.2, 0.15, 1.0, nullptr},
        {"fisheye, part outside", true, 1280, 800, 700, 0.9, 3 * kDeg, 5 * kDeg, 0.3, 0.1, 1.0, nullptr},
    };
    runCases(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST(RenderedTargetTest, SteepAndCutViewsValidateOrFailWithTheirReason) {
    const Case cases[] = {
        // The image of a dot's centre is not the centre of the dot's image at 45 degrees.
        {"45 degrees", false, 1280, 800, 950, 0.95, 45 * kDeg, 0, 0, 0, 1.0, nullptr},
        // Dots cut by the frame leave cells without candidates.
        {"60 degrees", false, 1280, 800, 950, 0.95, 60 * kDeg, 0, 0, 0, 0,
         &DotPatternDetector::DetectionStats::numFailForTooManyAmbigAssignments},
        {"cut on every side", false, 1280, 800, 950, 0.95, 0, 0, 0.3, 0.15, 0,
         &DotPatternDetector::DetectionStats::numFailForTooManyAmbigAssignments},
        // Foreshortened, the marker dots no longer lie where the apex predicts them.
        {"fisheye at 60 degrees", true, 1280, 800, 900, 0.8, 0, 60 * kDeg, 0, 0, 0,
         &DotPatternDetector::DetectionStats::numFailForNoApexCandidatesWithNeighbors},
    };
    runCases(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST(RenderedTargetTest, PartlyVisibleTargetMarksCellsOutsideTheImage) {
    const VIOCalib::CalibConfig config = VIOCalibTest::makeConfig();
    const Case c = {"right part outside", false, 640, 480, 500, 1.25, 5 * kDeg, -4 * kDeg, 0.3, 0, 1.0, nullptr};
    const RenderedTarget target = VIOCalibTest::renderTarget(config.DotPattern, makeView(config, c));
    VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_ERROR);
    const Outcome o = detectRendered(config, target);
    ASSERT_TRUE(o.detected);
    EXPECT_GT(o.outsideImage, 0);
    EXPECT_LT(o.assigned, 34 * 24);
}

}  // namespace
