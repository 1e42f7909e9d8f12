// The corner detector's accelerator path on the host accelerator: Harris
// corners of level 2 refined to level 0 land on the synthetic corners, the
// refinement's border and score clipping, the asynchronous detection collected
// by the masked detection, and the calls without a client.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "AR/CV/FASTHarris.h"
#include "KVE/KveProcessor.h"
#include "KveTestSupport.h"
#include "VIO/rig/FullCamera.h"
#include "VIO/common/ImgPyramids.h"
#include "VIO/common/KPI.h"
#include "VIO/featuremanagers/KeypointDetector.h"
#include "VIO/frontend/SensorFusionKeypointDetector.h"
#include "VIO/common/SensorFusionParameters.h"
#include "kve.h"
#include "visilib_harris.h"

namespace {

using AR::Math::Vec2F;
using AR::Math::Vec2I;

// Bright rectangles on a dark background: their corners are the corners.
const int kRects[3][4] = {{100, 100, 160, 150}, {300, 200, 380, 260}, {480, 320, 560, 400}};

// A 640 x 480 image with three rectangles of value 200 on a background of 40, and its three-level
// pyramid. The same number 3 stands in the loop of loadPyramid and in the fixture's numLevels, so
// the three change together.
struct CornerImage {
    CornerImage() {
        image.allocPixels(AR::CV::PixelPos(640, 480), AR::Common::MEMORY_ALIGNMENT_16);
        for (int y = 0; y < 480; ++y) {
            for (int x = 0; x < 640; ++x) {
                unsigned char v = 40;
                // The upper bounds are exclusive: {100, 100, 160, 150} paints x = 100 .. 159 and y
                // = 100 .. 149.
                for (const auto& r : kRects)
                    if (x >= r[0] && x < r[2] && y >= r[1] && y < r[3]) v = 200;
                image.at(x, y) = v;
            }
        }
        image.setDataTimestamp(AR::Common::TimeStamp::fromNanoSeconds(1000000000ull));
        VIO::ImgPtrVector images(1);
        images.addImage(0, &image);
        pyramids.setImages(images, true, 3);
    }
    const VIO::ImgPyramid& pyramid() const { return pyramids.getImgPyramid(0); }
    // The outermost bright pixels of each rectangle, hence the -1 on the exclusive bounds. The
    // first rectangle gives (100, 100), (100, 149), (159, 100) and (159, 149); the three together
    // give twelve points.
    std::vector<Vec2F> corners() const {
        std::vector<Vec2F> out;
        for (const auto& r : kRects) {
            for (int cx : {r[0], r[2] - 1})
                for (int cy : {r[1], r[3] - 1}) out.push_back(Vec2F(float(cx), float(cy)));
        }
        return out;
    }
    // The pyramids are built from the address of this image, so it is declared first and destroyed
    // last.
    AR::CV::Image8 image;
    VIO::ImgPyramids pyramids;
};

// Fills the client's pyramid for this camera and then runs the converter, which has to come after
// the copy to see the new pixels. A failed ASSERT leaves only this function: the test is marked as
// failed, but the caller goes on.
void loadPyramid(KVE::KveProcessor& client, const VIO::ImgPyramid& pyramid) {
    for (uint32_t l = 0; l < 3; ++l) {
        const AR::CV::Image8& level = pyramid.level(l);
        AR::CV::Image8 view = client.getPyramidImg(size_t(pyramid.getCameraIdx()), l);
        ASSERT_EQ(view.size(), level.size());
        // Row by row, because the two images may have different strides; only the visible width is
        // copied.
        for (int y = 0; y < level.size().getItem(1); ++y)
            std::memcpy(view.pixels(0, y), level.pixels(0, y), size_t(level.size().getItem(0)));
    }
    ASSERT_TRUE(client.runZbfcConverter());
}

// Each test starts with a reset host, an initialised client holding the corner image, and a
// detector that borrows the client by pointer.
class DetectorKveTest : public ::testing::Test {
protected:
    void SetUp() override {
        kve_host_reset();
        config.numLevels = 3;
        config.harrisThreshold = 10000;
        // Well above the twelve true corners, so that this limit does not cut any of them off.
        config.maxPoints = 100;
        config.maxPointsPerCell = 10;
        ASSERT_TRUE(client.init(false, KVE::KveProcessorConfig(), Vec2I(640, 480)));
        loadPyramid(client, corners.pyramid());
        detector.reset(new VIO::SensorFusionKeypointDetector(config));
        detector->kveSetProcessor(&client);
    }
    void TearDown() override {
        // The detector goes first, while the client it points to is still alive and before the
        // host is reset.
        detector.reset();
        kve_host_reset();
    }
    AR::CV::FASTHarris::CONFIG config;
    CornerImage corners;
    KVE::KveProcessor client;
    std::unique_ptr<VIO::SensorFusionKeypointDetector> detector;
};

// Distance from p to the closest of the points. With no points it stays at 1e9, so an empty
// detection fails the "closer than 3" checks but passes a "farther than 3" check.
float nearest(const std::vector<Vec2F>& points, const Vec2F& p) {
    float best = 1e9f;
    for (const Vec2F& q : points)
        best = std::min(best, std::hypot(q.getItem(0) - p.getItem(0), q.getItem(1) - p.getItem(1)));
    return best;
}

TEST_F(DetectorKveTest, DetectionLandsOnTheSyntheticCorners) {
    AR::CV::FASTHarris::STATS stats;
    KveTest::IdleLogCapture log(AR::Common::Logger::LEVEL_INFO);
    detector->kveDetect(stats, true, corners.pyramid());
    const auto& found = detector->getKeypoints();
    ASSERT_EQ(found.size(), detector->getScores().size());
    const std::vector<Vec2F> truth = corners.corners();
    std::vector<Vec2F> got(found.begin(), found.end());
    // The two loops complement each other: the first rejects detections away from a true corner,
    // the second rejects missed corners. With no detections the first passes trivially and the
    // second fails.
    for (const Vec2F& p : got) EXPECT_LT(nearest(truth, p), 3.0f) << p.getItem(0) << "," << p.getItem(1);
    for (const Vec2F& t : truth) EXPECT_LT(nearest(got, t), 3.0f) << t.getItem(0) << "," << t.getItem(1);
    EXPECT_EQ(log.countExactly("AR INFO: SensorFusionKeypointDetector::kveDetect() - enter"), 1);
    EXPECT_EQ(log.count("AR INFO: KveProcessor detect "), 1);
    EXPECT_EQ(kve_host_call_count(KVE_HOST_FEATURE_POINT_SYNC), 1u);
    EXPECT_GT(stats.totalTime, 0.0f);
}

TEST_F(DetectorKveTest, RefinementBorderAndScoreClipping) {
    // Base corners of level 1 scaled to level 0: x = 2 maps to 5 and is refined,
    // x = 1 maps to 3 and is dropped.
    AR::CV::FASTHarris::KeypointVector base, out;
    // The first two entries differ only in score, so both refine to the same position and only the
    // second can overflow.
    base.push_back(AR::CV::FASTHarris::Keypoint(Vec2I(49, 49), 1000, AR::Math::Vec2S(3, 4)));
    base.push_back(AR::CV::FASTHarris::Keypoint(Vec2I(49, 49), 1 << 30, AR::Math::Vec2S(3, 4)));
    base.push_back(AR::CV::FASTHarris::Keypoint(Vec2I(1, 49), 1000, AR::Math::Vec2S(0, 0)));
    KveTest::IdleLogCapture log(AR::Common::Logger::LEVEL_INFO);
    detector->kveVerifyKeypoints(0, base, out, true, corners.pyramid());
    ASSERT_EQ(out.size(), 2u);
    const AR::CV::Image8& level0 = corners.pyramid().level(0);
    int mx = 0, my = 0;
    int32_t score = 0;
    // The expected position and score come from calling the local maximum search directly at (99,
    // 99), which is where level-1 position 49 lands on level 0: 2 x 49 + 1.
    ASSERT_EQ(vslLocalHarrisMaxu8(level0.pixels(), 640, 480, level0.bufferSize().getItem(0), 99, 99, &mx, &my, &score),
              1);
    EXPECT_EQ(out[0].pos, Vec2I(mx, my));
    EXPECT_EQ(out[0].cell, AR::Math::Vec2S(3, 4));
    // 500 is half the base score of 1000. By the same rule the second entry starts from 536870912,
    // and a factor of 4 already gives 2^31, one more than INT_MAX, so it is clipped.
    EXPECT_EQ(out[0].score, std::max(score >> 11, 1) * 500);
    EXPECT_EQ(out[1].score, INT_MAX);
    char line[160];
    std::snprintf(line, sizeof line,
                  "AR INFO: Corner score clipped to INT_MAX: baseKeypoints[i].score=%d tinymaxval=%d score=%d",
                  1 << 30, score, INT_MAX);
    // The line carries the unshifted local score. Together with the next count it shows that only
    // the second entry was clipped.
    EXPECT_EQ(log.countExactly(line), 1);
    EXPECT_EQ(log.count("Corner score clipped"), 1);
}

TEST_F(DetectorKveTest, EdgeOfTheLevelIsLeftOut) {
    // A rectangle corner 6 pixels from the left edge: the level-1 corner at x = 2
    // refines on level 0 (x = 5); at x = 1 (level 0 x = 3) it is dropped.
    AR::CV::Image8 image;
    image.allocPixels(AR::CV::PixelPos(640, 480), AR::Common::MEMORY_ALIGNMENT_16);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) image.at(x, y) = (x >= 6 && x < 60 && y >= 96 && y < 160) ? 200 : 40;
    image.setDataTimestamp(AR::Common::TimeStamp::fromNanoSeconds(1000000000ull));
    VIO::ImgPyramids pyramids;
    VIO::ImgPtrVector images(1);
    images.addImage(0, &image);
    pyramids.setImages(images, true, 3);
    AR::CV::FASTHarris::KeypointVector base, out;
    // (2, 47) maps to (5, 95), one pixel diagonally from the rectangle's corner at (6, 96); (1,
    // 47) maps to (3, 95).
    base.push_back(AR::CV::FASTHarris::Keypoint(Vec2I(2, 47), 1000, AR::Math::Vec2S(0, 0)));
    base.push_back(AR::CV::FASTHarris::Keypoint(Vec2I(1, 47), 1000, AR::Math::Vec2S(0, 0)));
    // The client still holds the fixture's image; this one reaches the refinement only through the
    // pyramid argument.
    detector->kveVerifyKeypoints(0, base, out, true, pyramids.getImgPyramid(0));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NEAR(out[0].pos.getItem(0), 6, 2);
    EXPECT_NEAR(out[0].pos.getItem(1), 96, 2);
}

TEST_F(DetectorKveTest, WithoutClientNothingStarts) {
    // This detector never gets kveSetProcessor, although the fixture's client exists. The missing
    // pointer is reported by an assert, and no asynchronous job is started.
    VIO::SensorFusionKeypointDetector bare(config);
    KveTest::IdleLogCapture log;
    bare.detectKeypoints(corners.pyramid());
    EXPECT_EQ(log.asserts("mpKveProcessor"), 1);
    EXPECT_EQ(kve_host_call_count(KVE_HOST_FEATURE_POINT_ASYNC), 0u);
}

TEST_F(DetectorKveTest, EarlyDetectionIsCollectedByTheMaskedDetection) {
    VIO::SensorFusionParameters params;
    VIO::KeypointDetector keypoints;
    keypoints.init(&params);
    keypoints.kveSetProcessor(&client);
    VIO::TaskPerCameraVector tasks;
    VIO::TaskPerCamera task;
    task.cameraIdx = 0;
    task.numLevels = 3;
    task.detectKeypoints = 1;
    tasks.push_back(task);
    VIO::KPI::Stats kpi;
    // Clears the call counts, so that the single asynchronous call below belongs to
    // detectKeypoints.
    kve_host_reset();
    keypoints.detectKeypoints(&params, tasks, corners.pyramids, kpi);
    EXPECT_EQ(kve_host_call_count(KVE_HOST_FEATURE_POINT_ASYNC), 1u);

    // Old points at two corners of the first rectangle block their neighbourhood.
    VIO::IntrinsicCamera intrinsics;
    intrinsics.set(VIO::IntrinsicCamera::Vec2(640.0f, 480.0f), VIO::IntrinsicCamera::Vec2(256.0f, 256.0f),
                   VIO::IntrinsicCamera::Vec2(320.0f, 240.0f), VIO::IntrinsicCamera::Vec8(0, 0, 0, 0, 0, 0, 0, 0),
                   false);
    intrinsics.initialize();
    const VIO::FullCamera camera(intrinsics, VIO::SE3Pose(), 0);
    VIO::Vec2FVector old;
    old.push_back(Vec2F(100.0f, 100.0f));
    old.push_back(Vec2F(159.0f, 149.0f));
    AR::CV::FASTHarris::STATS stats;
    KveTest::IdleLogCapture log(AR::Common::Logger::LEVEL_INFO);
    // With maskFullCells false the old points are masked one by one, and a minimum trackability of
    // 0 drops no corner for being repetitive. The detection must wait for the job already started,
    // not issue a synchronous one.
    keypoints.getSensorFusionDetector().detectAgainst2DPoints(corners.pyramid(), camera, old, false, 0, 0, stats);
    EXPECT_EQ(kve_host_call_count(KVE_HOST_FEATURE_POINT_SYNC), 0u);
    EXPECT_EQ(log.countExactly(
                  "AR INFO: SensorFusionKeypointDetector::detectAgainst2DPoints() - entering kveGetMaskedPoints"),
              1);
    EXPECT_EQ(log.countExactly("AR INFO: KveHcd::run() - wait here till HCD is done..."), 1);
    const auto& found = keypoints.getSensorFusionDetector().getKeypoints();
    std::vector<Vec2F> got(found.begin(), found.end());
    const std::vector<Vec2F> truth = corners.corners();
    int covered = 0;
    for (const Vec2F& t : truth) covered += nearest(got, t) < 3.0f;
    // The old points sit exactly on two true corners, and detections must stay more than 3 pixels
    // from them, so at most 12 - 2 = 10 corners can be covered. The bound tolerates two misses
    // among those.
    EXPECT_GE(covered, 8);
    for (const Vec2F& p : got) {
        EXPECT_LT(nearest(truth, p), 3.0f);
        EXPECT_GT(nearest(std::vector<Vec2F>(old.begin(), old.end()), p), 3.0f);
    }
}

TEST_F(DetectorKveTest, BootstrapRunsOnTheAccelerator) {
    VIO::SensorFusionParameters params;
    VIO::KeypointDetector keypoints;
    keypoints.init(&params);
    keypoints.kveSetProcessor(&client);
    kve_host_reset();
    // The expected line is logged at debug level, so the capture has to go down to that level.
    KveTest::IdleLogCapture log(AR::Common::Logger::LEVEL_DEBUG);
    keypoints.bootStrap(corners.pyramid());
    EXPECT_EQ(log.countExactly("AR DEBUG: mKeypointDetection.detector->kveDetect() - entering..."), 1);
    EXPECT_EQ(kve_host_call_count(KVE_HOST_FEATURE_POINT_SYNC), 1u);
    const auto& found = keypoints.getKeypoints();
    // At least as many points as true corners. The loop below checks that each lies near a corner,
    // not that every corner is found.
    ASSERT_GE(found.size(), 12u);
    std::vector<Vec2F> got(found.begin(), found.end());
    for (const Vec2F& p : got) EXPECT_LT(nearest(corners.corners(), p), 3.0f);
}

}  // namespace
