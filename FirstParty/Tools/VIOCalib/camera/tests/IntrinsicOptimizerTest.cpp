// Intrinsic calibration on generated detections of a known camera: models 1 to 3
// and 8 from scratch with and without noise, rendered views through the detector, the
// stage lists, the central region, the success tests and their reasons, the
// constraint bookkeeping and the skipped time whose pose prior fails.
#include "VIOCalib/camera/IntrinsicOptimizer.h"

#include "VIOCalib/frontend/DotPatternDetector.h"

#include "CaptureSet.h"
#include "IntrinsicModelCheck.h"
#include "SyntheticCapture.h"
#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using VIOCalib::IntrinsicCalibOptimizer;
using VIOCalibTest::Capture;
using VIOCalibTest::cam0;
using VIOCalibTest::monoSettings;
using VIOCalibTest::reprojectionRms;

// One case per camera model, each well within the time of one test; models 4 to
// 7 are in IntrinsicOptimizerModelsTest.cpp.
class EveryModelFromScratch : public testing::TestWithParam<int> {};

// The model is a run-time parameter while the optimiser needs it at compile time, so checkOneOf
// picks the instantiation. Half a pixel is the tolerance for the focal length and principal point
// under 0.2 pixels of noise.
TEST_P(EveryModelFromScratch, WithNoise) { VIOCalibTest::checkOneOf<1, 2, 3, 8>(GetParam(), 0.2, 0.5f); }

// Exact detections leave the solver little excuse: the parameters must return within 0.01 pixels,
// and checkModel also wants the RMS below 0.01.
TEST_P(EveryModelFromScratch, WithoutNoise) { VIOCalibTest::checkOneOf<1, 2, 3, 8>(GetParam(), 0.0, 0.01f); }

// Each value here must also be in the template lists of both tests above; a value missing there
// ends in the "no model" failure of checkOneOf.
INSTANTIATE_TEST_SUITE_P(IntrinsicOptimizerTest, EveryModelFromScratch, testing::Values(1, 2, 3, 8));

// Views of a 640 x 400 camera (focal length 400) rendered and found by the
// detector, every other frame of the capture: the calibration from scratch on
// real detections.
template <int N>
void checkRendered() {
    // No noise is added to the generated detections, because here the error comes from rendering
    // and detecting.
    VIOCalibTest::CaptureSettings settings = monoSettings(N, 0.0);
    // The rate has to change before the CaptureSet is built from the settings. At 12 instead of 20
    // frames per second, some 30 views become about 18, which keeps rendering short.
    settings.fps = 12.0;
    VIOCalibTest::CaptureSet set(settings);
    const int frames = set.capture.numFrames();
    const std::vector<AR::CV::Image8> images = set.capture.renderFrames(0, frames);
    VIOCalib::CalibrationInputData data;
    {
        // The braces end this capture with the detection loop; the calibration below runs under
        // its own, at warning level.
        VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_ERROR);
        for (int k = 0; k < frames; ++k) {
            VIOCalib::ImageConfig imageConfig;
            imageConfig.init(images[size_t(k)]);
            VIOCalib::DotPatternDetector detector(set.spec, set.config, imageConfig);
            VIOCalib::Detected2DCalibPattern detection(set.spec);
            // A frame without a detection gets no entry at all, so the size checked below counts
            // usable views and not rendered frames.
            if (!detector.detect(VIO::FrameId(set.capture.frameTime(k), 0), images[size_t(k)], detection)) continue;
            VIOCalib::Detected2DCalibPatterns frame;
            // Key 0 is the camera index, and cam0() dereferences its lookup without a check, so
            // every stored frame must have this entry.
            frame.insert(std::make_pair(0u, detection));
            data.patterns.insert(std::make_pair(set.capture.frameTime(k), frame));
        }
    }
    ASSERT_GE(data.patterns.size(), 12u);
    ASSERT_LE(data.patterns.size(), 40u);
    IntrinsicCalibOptimizer<N> optimizer(set.config, set.spec, set.imageConfigs[0], set.report);
    VIO::FullCamera camera;
    VIOCalib::PatternTransforms transforms;
    VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_WARNING);
    // The camera comes in uninitialised, which makes this a calibration from scratch, and the
    // empty subset selects every time.
    ASSERT_TRUE(optimizer.calibrateIntrinsics("rendered", false, data, 0, VIOCalib::SubsetOfTimes(), camera, transforms))
        << set.report.getFailureReasons().c_str();
    const AR::CV::SafeCamera<float>& truth = set.capture.cameras[0];
    const AR::CV::SafeCamera<float>& got = camera.getIntrinsics();
    // 0.3 % of a focal length of 400 is 1.2 pixels, wider than the tolerance for generated
    // detections because the detector adds errors of its own.
    EXPECT_NEAR(truth.focalLength.getItem(0), got.focalLength.getItem(0), 0.003f * truth.focalLength.getItem(0));
    EXPECT_NEAR(truth.principalPoint.getItem(0), got.principalPoint.getItem(0), 1.0f);
    EXPECT_NEAR(truth.principalPoint.getItem(1), got.principalPoint.getItem(1), 1.0f);
    EXPECT_LT(reprojectionRms(got, transforms, data), 0.5);
}

TEST(IntrinsicOptimizerTest, RenderedViewsThroughTheDetectorRadialLens) { checkRendered<2>(); }

TEST(IntrinsicOptimizerTest, RenderedViewsThroughTheDetectorFisheyeLens) { checkRendered<8>(); }

TEST(IntrinsicOptimizerTest, StageLists) {
    struct Case {
        bool fromScratch;
        int S, K;
        std::vector<int> stages;
    };
    // From scratch, the stages count up from 0 while below both S and K, and then K closes the
    // list: S = 3, K = 4 gives 0, 1, 2, 4. With S at or below zero, or when refining, K stands
    // alone. S = 7, K = 8 yields eight entries, the inline size of the returned vector.
    const Case cases[] = {{true, 3, 4, {0, 1, 2, 4}}, {false, 3, 4, {4}},   {true, 0, 4, {4}},
                          {true, -2, 4, {4}},         {true, 7, 4, {0, 1, 2, 3, 4}}, {true, 7, 1, {0, 1}},
                          {true, 7, 8, {0, 1, 2, 3, 4, 5, 6, 8}}};
    for (const Case& c : cases) {
        const AR::Common::SmallVector<int, 8> got = VIOCalib::intrinsicStages(c.fromScratch, c.S, c.K);
        std::vector<int> values;
        for (size_t i = 0; i < got.size(); ++i) values.push_back(got[i]);
        EXPECT_EQ(c.stages, values) << "S=" << c.S << " K=" << c.K;
    }
}

TEST(IntrinsicOptimizerTest, CentralRegionOf640x480) {
    struct Case {
        float cx, cy;
        bool central;
    };
    // The margin is a third of the shorter side, 480 / 3 = 160, on both axes: x runs from 160 to
    // 640 - 160 = 480 and y from 160 to 480 - 160 = 320. The lower bounds belong to the region,
    // the upper ones do not.
    const Case cases[] = {{160, 160, true},  {479.99f, 319.99f, true}, {159.99f, 240, false},
                          {480, 240, false}, {320, 159.99f, false},    {320, 320, false}};
    for (const Case& c : cases)
        EXPECT_EQ(c.central, VIOCalib::principalPointIsCentral(c.cx, c.cy, 640, 480)) << c.cx << "," << c.cy;
}

TEST(IntrinsicOptimizerTest, ModelOneStageZeroKeepsTheFieldOfView) {
    Capture s(1, 0.2);
    IntrinsicCalibOptimizer<1> optimizer(s.set.config, s.set.spec, s.set.imageConfigs[0], s.set.report);
    // The memory is set up from the same data and camera index before any constraint is added, the
    // order the other direct callers here keep too.
    optimizer.setupConstraintMemory(s.data, 0);
    VIOCalib::OptimizableCam<1> cam;
    cam.initialize(s.set.imageConfigs[0]);
    VIOCalib::PatternTransforms transforms;
    ASSERT_EQ(int(s.data.patterns.size()),
              optimizer.addCameraConstraints(s.data, cam, 0, VIOCalib::SubsetOfTimes(), transforms));
    optimizer.numRDParamsToOptimize = 0;
    float rms = 0;
    ASSERT_TRUE(optimizer.optimizeFreeIntrinsics("stage0", cam, rms));
    // The comparison is exact on purpose: with no distortion parameter free, the solver must not
    // touch item 3, while the focal length in item 0 has to leave its starting guess of 320.
    EXPECT_EQ(1.0f, cam.optimisableCamera.getItem(3));
    EXPECT_NE(320.0f, cam.optimisableCamera.getItem(0));
    // The next stage overwrites rms, so the value is kept for the comparison at the end.
    const float stage0 = rms;
    optimizer.numRDParamsToOptimize = 1;
    // This continues from the camera and poses of stage 0, so the lower RMS is the gain from
    // freeing the one distortion parameter.
    ASSERT_TRUE(optimizer.optimizeFreeIntrinsics("stage1", cam, rms));
    EXPECT_NE(1.0f, cam.optimisableCamera.getItem(3));
    EXPECT_LT(rms, stage0);
}

// Members are built in the order of their declaration, so s must stay ahead of optimizer, which is
// constructed from its configuration, pattern, image settings and report. The camera starts at the
// true intrinsics, so a refusal in a test comes from what that test changes.
struct SuccessFixture {
    SuccessFixture() : s(2, 0.2), optimizer(s.set.config, s.set.spec, s.set.imageConfigs[0], s.set.report) {
        cam.initFromCamera(s.set.capture.cameras[0]);
    }
    Capture s;
    IntrinsicCalibOptimizer<2> optimizer;
    VIOCalib::OptimizableCam<2> cam;
};

TEST(IntrinsicOptimizerTest, RmsAtTheThresholdPassesAndNanFails) {
    SuccessFixture f;
    const float threshold = f.s.set.config.Optimization.sigmaThresholdForConvergence;
    VIO::FullCamera camera;
    // An RMS equal to the threshold still passes. The index 1 must reach both the resulting camera
    // and the name of the statistic, RMS_RE_int1.
    EXPECT_TRUE(f.optimizer.testForIntrinsicOptimizationSuccess("t", true, 1, f.cam, camera, threshold));
    EXPECT_TRUE(camera.isInitialized());
    EXPECT_EQ(1, camera.getCameraIdx());
    EXPECT_EQ(std::string(), f.s.set.report.getFailureReasons().c_str());
    bool statFound = false;
    for (const auto& stat : f.s.set.report.getStats())
        if (stat.first == "RMS_RE_int1") statFound = stat.second == threshold;
    EXPECT_TRUE(statFound);

    // The next float above the threshold must already fail, which pins the limit to a single float
    // step.
    const float above = std::nextafter(threshold, 100.0f);
    // Every ordered comparison with NaN is false, so a check that merely rejects rms > threshold
    // would let it through.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (float rms : {above, nan}) {
        // The fixture's report already holds the statistic of the success above; a new one for
        // each case shows that a failure adds none.
        VIOCalib::CalibrationReport report("r");
        IntrinsicCalibOptimizer<2> optimizer(f.s.set.config, f.s.set.spec, f.s.set.imageConfigs[0], report);
        VIO::FullCamera untouched;
        EXPECT_FALSE(optimizer.testForIntrinsicOptimizationSuccess("XVal", false, 0, f.cam, untouched, rms));
        EXPECT_FALSE(untouched.isInitialized());
        const std::string expected = std::string("Intrinsic optimization failed to converge--RMS reprojection error: ") +
                                     VIO::toARString(double(rms)).c_str() + ", optimization: XVal";
        EXPECT_NE(std::string::npos, std::string(report.getFailureReasons().c_str()).find(expected));
        EXPECT_TRUE(report.getStats().empty());
    }
}

TEST(IntrinsicOptimizerTest, PrincipalPointReasonVerbatim) {
    SuccessFixture f;
    f.cam.optimisableCamera.getItem(1) = 100.0f;  // the margin of a 400-row image is 133
    // An arbitrary value that must survive: a refused optimisation leaves the caller's rms as it
    // was.
    float rms = 7.0f;
    // No constraint has been added in this test, yet the reason given has to be the principal
    // point.
    EXPECT_FALSE(f.optimizer.optimizeFreeIntrinsics("pp", f.cam, rms));
    EXPECT_EQ(7.0f, rms);
    const std::string expected =
        std::string("Calibration failed--principal point outside image central region. intrinsics=") +
        VIO::vecToString(f.cam.optimisableCamera).c_str();
    EXPECT_NE(std::string::npos, std::string(f.s.set.report.getFailureReasons().c_str()).find(expected));
}

// One constraint is expected for each match the iterator visits, so sums of this count give the
// expected totals below.
size_t matchedDots(const VIOCalib::Detected2DCalibPattern& d) {
    size_t n = 0;
    for (VIOCalib::MatchIterator m = d.begin(); !m.isEnd(); ++m) ++n;
    return n;
}

TEST(IntrinsicOptimizerTest, InvalidPoseAddsNoConstraint) {
    SuccessFixture f;
    VIOCalib::PatternTransforms transforms;
    const auto first = f.s.data.patterns.begin();
    VIOCalib::PoseType pose;
    // An entry already present for a time is respected: marked invalid, it excludes that time
    // instead of being replaced by a new pose prior.
    transforms[first->first] = VIOCalib::PosePtr(new VIOCalib::SE3PoseToOptimize(pose, VIO::FrameId(first->first, 0)));
    transforms[first->first]->valid = false;
    size_t expected = 0;
    for (const auto& frame : f.s.data.patterns)
        if (frame.first != first->first) expected += matchedDots(cam0(frame.second));
    f.optimizer.setupConstraintMemory(f.s.data, 0);
    // The return value counts the times used, whereas countConstraints() counts dots.
    EXPECT_EQ(int(f.s.data.patterns.size()) - 1,
              f.optimizer.addCameraConstraints(f.s.data, f.cam, 0, VIOCalib::SubsetOfTimes(), transforms));
    EXPECT_EQ(expected, f.optimizer.countConstraints());
    EXPECT_EQ(expected, f.optimizer.projectionMemoryOwner.size());
}

TEST(IntrinsicOptimizerTest, SubsetAndSecondCallStartFromAnEmptySystem) {
    Capture s(3, 0.2);
    IntrinsicCalibOptimizer<3> optimizer(s.set.config, s.set.spec, s.set.imageConfigs[0], s.set.report);
    VIOCalib::SubsetOfTimes subset;
    size_t expected = 0;
    int k = 0;
    for (const auto& frame : s.data.patterns) {
        // Keeps the first, third, fifth time and so on, so 30 times would give a subset of 15.
        if (k++ % 2) continue;
        subset.insert(frame.first);
        expected += matchedDots(cam0(frame.second));
    }
    VIO::FullCamera camera;
    VIOCalib::PatternTransforms transforms;
    ASSERT_TRUE(optimizer.calibrateIntrinsics("a", false, s.data, 0, subset, camera, transforms));
    EXPECT_EQ(expected, optimizer.countConstraints());
    // Poses exist for the chosen times only; the others do not get so much as an empty entry.
    EXPECT_EQ(subset.size(), transforms.size());
    const size_t capacity = optimizer.projectionMemoryOwner.capacity();
    // Refined from the valid camera: one stage, the same constraints.
    ASSERT_TRUE(optimizer.calibrateIntrinsics("b", false, s.data, 0, subset, camera, transforms));
    // Constraints left over from the first call would make this twice the expected number.
    EXPECT_EQ(expected, optimizer.countConstraints());
    EXPECT_EQ(expected, optimizer.projectionMemoryOwner.size());
    // An unchanged capacity shows that the second call did not need larger storage.
    EXPECT_EQ(capacity, optimizer.projectionMemoryOwner.capacity());
}

TEST(IntrinsicOptimizerTest, NoDetectionGivesZeroConstraints) {
    Capture s(2, 0.2);
    IntrinsicCalibOptimizer<2> optimizer(s.set.config, s.set.spec, s.set.imageConfigs[0], s.set.report);
    VkTest::LogCapture log;
    VIO::FullCamera camera;
    VIOCalib::PatternTransforms transforms;
    // The capture has one camera, index 0, so asking for index 1 finds no detection. The call must
    // fail with one message and leave no pose entries behind.
    EXPECT_FALSE(optimizer.calibrateIntrinsics("none", false, s.data, 1, VIOCalib::SubsetOfTimes(), camera,
                                               transforms));
    EXPECT_EQ(1, log.countEnding("0 constraints: exiting"));
    EXPECT_TRUE(transforms.empty());
}

TEST(IntrinsicOptimizerTest, FailedPosePriorSkipsOnlyItsTime) {
    Capture s(2, 0.2);
    // Without its apex the second time's detection has no pose prior.
    auto second = std::next(s.data.patterns.begin());
    // This is a reference into s.data, so removing the apex affects both the direct call and the
    // whole calibration further down.
    VIOCalib::Detected2DCalibPattern& broken = second->second.find(0u)->second;
    broken[AR::Math::Vec2I(s.set.config.DotPattern.apexDotIndexX, s.set.config.DotPattern.apexDotIndexY)]
        .myDetection2D = VIOCalib::DotPtr();
    size_t expected = 0;
    for (const auto& frame : s.data.patterns)
        if (frame.first != second->first) expected += matchedDots(cam0(frame.second));

    IntrinsicCalibOptimizer<2> optimizer(s.set.config, s.set.spec, s.set.imageConfigs[0], s.set.report);
    VIOCalib::OptimizableCam<2> cam;
    cam.initialize(s.set.imageConfigs[0]);
    VIOCalib::PatternTransforms transforms;
    VkTest::LogCapture log;
    optimizer.setupConstraintMemory(s.data, 0);
    // The broken time is missing from the count, but the times after it are still added.
    EXPECT_EQ(int(s.data.patterns.size()) - 1,
              optimizer.addCameraConstraints(s.data, cam, 0, VIOCalib::SubsetOfTimes(), transforms));
    EXPECT_EQ(expected, optimizer.countConstraints());
    EXPECT_EQ(1, log.countStartingWith("AR WARNING: No target pose prior at"));
    EXPECT_EQ(0, log.allAsserts());
    // operator[] creates an empty entry if the time has none, so this checks that there is no
    // pose, not that the key is absent.
    EXPECT_FALSE(transforms[second->first]);

    // The whole calibration still succeeds on the other times.
    VIO::FullCamera camera;
    // A separate map keeps the poses of the direct call above from serving as a start for this
    // calibration.
    VIOCalib::PatternTransforms all;
    EXPECT_TRUE(optimizer.calibrateIntrinsics("skip", false, s.data, 0, VIOCalib::SubsetOfTimes(), camera, all));
    // Reaching 400 from the starting guess of 320 shows that the remaining views really determine
    // the camera.
    EXPECT_NEAR(400.0f, camera.getIntrinsics().focalLength.getItem(0), 0.5f);
}

}  // namespace
