// Target poses from generated detections of a known rig: the orientation prior,
// per-camera fits with planted outliers, the acceptance bound, the trajectory
// prior over all cameras, one job against four, and the summary text.
#include "VIOCalib/frontend/FindTargetPoses.h"
#include "VIOCalib/frontend/OptimizerHelper.h"

#include "AR/Common/WorkerPool.h"
#include "DetectorTestSupport.h"
#include "CaptureSet.h"
#include "SyntheticCapture.h"
#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

namespace {

using VIOCalib::AllPatternTransforms;
using VIOCalib::FindTargetPoses;
using VIOCalib::PosePtr;

typedef VIOCalibTest::CaptureSet Fixture;

VIOCalibTest::CaptureSettings stereoSettings() { return VIOCalibTest::stereoCaptureSettings(); }

// Translation (metres) and rotation (degrees) between an estimate and the truth.
std::pair<double, double> poseError(const AR::Math::SE3<float>& estimate, const VIOCalibTest::RigidD& truth) {
    double dt = 0;
    for (int i = 0; i < 3; ++i) {
        const double d = estimate.translation().getItem(size_t(i)) - truth.t[i];
        dt += d * d;
    }
    // The sum of the products of matching elements is the trace of one rotation times the
    // transpose of the other, which equals 1 + 2 cos(angle). Equal rotations give 3, hence a
    // cosine of 1 and 0 degrees.
    double trace = 0;
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) trace += estimate.rotation().getItem(size_t(i), size_t(k)) * truth.R[i][k];
    // Rounding can push the cosine slightly past 1, where acos would return NaN and a perfect
    // match would fail its comparison.
    const double c = std::max(-1.0, std::min(1.0, (trace - 1) / 2));
    return std::make_pair(std::sqrt(dt), std::acos(c) * 180 / M_PI);
}

// A detection holding only the given cells, at the given pixels.
VIOCalib::Detected2DCalibPattern cells(const VIOCalib::DotPatternSpec& spec,
                                       const std::vector<std::pair<AR::Math::Vec2I, VIO::V2>>& dots) {
    VIOCalib::Detected2DCalibPattern d(spec);
    // Each listed cell gets a dot of its own; all other cells stay empty, which lets a test leave
    // out a required dot.
    for (const auto& dot : dots)
        d[dot.first].assignDot(VIOCalib::DotPtr(
            new VIOCalib::DetectedDot(dot.second, 20.0f, VIO::M2x2(0.1f, 0.0f, 0.0f, 0.1f))));
    return d;
}

TEST(FindTargetPosesTest, PriorTurnsTheApexAboveItsReference) {
    const VIOCalib::CalibConfig config = VIOCalibTest::makeConfig();
    const VIOCalib::DotPatternSpec spec(config.DotPattern);
    // Two cells in the same column, so the line between them gives the direction of the pattern in
    // the image.
    const AR::Math::Vec2I apex(17, 13), reference(17, 11);
    struct Case {
        VIO::V2 apexPix;
        float c, s;
    };
    // The rotation takes the image's upward direction (0, -1) to the direction from the reference
    // to the apex, which is (s, -c). An apex at (130, 80) lies to the right of (100, 80), so s = 1
    // and c = 0. An apex straight above gives the identity, and one straight below a half turn.
    const Case cases[] = {{VIO::V2(100.0f, 50.0f), 1.0f, 0.0f},
                          {VIO::V2(130.0f, 80.0f), 0.0f, 1.0f},
                          {VIO::V2(100.0f, 110.0f), -1.0f, 0.0f}};
    for (const Case& c : cases) {
        VIOCalib::PoseType pose;
        ASSERT_TRUE(VIOCalib::getTargetPosePrior(cells(spec, {{apex, c.apexPix}, {reference, VIO::V2(100.0f, 80.0f)}}),
                                                 spec, pose));
        const float expected[9] = {c.c, -c.s, 0, c.s, c.c, 0, 0, 0, 1};
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(expected[i], pose.rotation().getItem(size_t(i / 3), size_t(i % 3)), 1e-6f);
        // The translation is the same fixed starting value in all three cases, so it can be
        // compared exactly.
        EXPECT_EQ(AR::Math::Vec3F(0.0f, 0.0f, 0.3f), pose.translation());
    }
}

TEST(FindTargetPosesTest, MissingOrientationDotEndsMocapMode) {
    Fixture f(stereoSettings());
    VIOCalib::CalibrationInputData data;
    VIOCalib::Detected2DCalibPatterns frame;
    // The apex (17, 13) is there, but the second dot is in cell (16, 11) and not in the reference
    // cell (17, 11), so no orientation can be found.
    frame.insert(std::make_pair(0u, cells(f.spec, {{AR::Math::Vec2I(17, 13), VIO::V2(100.0f, 50.0f)},
                                                    {AR::Math::Vec2I(16, 11), VIO::V2(90.0f, 80.0f)}})));
    data.patterns.insert(std::make_pair(AR::Common::TimeStamp::fromNanoSeconds(1000), frame));
    VkTest::LogCapture log;
    EXPECT_FALSE(f.finder().mocapMode(f.rig, data));
    EXPECT_EQ(1, log.countEnding("ERROR: getTargetPosePrior: target is missing required dots to determine "
                                 "orientation--removed as outliers? Rejecting this detection."));
    EXPECT_EQ(1, log.asserts("0"));
}

// Every detection of a two-camera rig, with outliers planted 20 pixels off.
TEST(FindTargetPosesTest, PosesOfEveryDetectionWithOutliersRemoved) {
    VIOCalibTest::CaptureSettings settings = stereoSettings();
    settings.outlierFraction = 0.02;
    settings.outlierPixels = 20.0;
    Fixture f(settings);
    VIOCalib::CalibrationInputData data;
    // The cells with planted outliers, by position in the loop below and by camera. At most 12 of
    // the 64 places are used.
    std::set<std::pair<int, int>> planted[64][2];
    double examined = 0, outliers = 0;
    int frames = 0;
    for (int k = 0; k < f.capture.numFrames() && frames < 12; k += 4, ++frames) {
        VIOCalib::Detected2DCalibPatterns frame;
        for (int c = 0; c < 2; ++c) {
            VIOCalib::Detected2DCalibPattern d(f.spec);
            std::vector<std::pair<int, int>> list;
            ASSERT_TRUE(f.capture.idealDetection(f.spec, k, c, d, &list));
            planted[frames][c].insert(list.begin(), list.end());
            // The pass that removes outliers and the one after it both count as examined. With 500
            // dots of which 10 are planted, that makes 500 + 490 = 990; with none planted, it is
            // 500.
            int n = 0;
            for (VIOCalib::MatchIterator it = d.begin(); !it.isEnd(); ++it) ++n;
            // A pass that removes dots is followed by one over the rest.
            examined += n + (list.empty() ? 0 : n - double(list.size()));
            outliers += double(list.size());
            frame.insert(std::make_pair(unsigned(c), d));
        }
        data.patterns.insert(std::make_pair(f.capture.frameTime(k), frame));
    }
    // Guards against an empty test: without planted outliers, the checks on removed cells would
    // pass without having checked anything.
    ASSERT_GT(outliers, 10);
    AllPatternTransforms poses;
    VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_WARNING);
    // Outliers are removed from data itself, which is why its patterns are inspected after the
    // call.
    EXPECT_TRUE(f.finder().findLocalPatternTransformPriors(data, f.rig, poses, false));
    ASSERT_EQ(2u, poses.size());
    int index = 0;
    for (const auto& frame : data.patterns) {
        // Undoes the stride of 4 used to build the data. This relies on the patterns being visited
        // in order of time.
        const int k = 4 * index;
        for (unsigned c = 0; c < 2; ++c) {
            const PosePtr& pose = poses[c].find(frame.first)->second;
            ASSERT_TRUE(pose.get());
            EXPECT_TRUE(pose->valid);
            EXPECT_EQ(VIO::FrameId(frame.first, int(c)), pose->frameId);
            // Both cameras are held against the same true pose, so each fit has to take the
            // camera's place in the rig into account.
            const std::pair<double, double> e = poseError(pose->pose_p2c, f.capture.targetPose(k));
            EXPECT_LT(e.first, 0.001) << k << " cam " << c;
            EXPECT_LT(e.second, 0.05) << k << " cam " << c;
            // The planted outliers and nothing else are gone.
            const VIOCalib::Detected2DCalibPattern& d = frame.second.find(c)->second;
            for (int i = 0; i < d.dotsX(); ++i)
                for (int j = 0; j < d.dotsY(); ++j) {
                    const VIOCalib::MatchToPattern& cell = d[AR::Math::Vec2I(i, j)];
                    if (planted[index][c].count(std::make_pair(i, j))) {
                        EXPECT_FALSE(cell.myDetection2D.get()) << i << " " << j;
                        // A removed outlier leaves its cell AMBIGUOUS. The same status on a cell
                        // that was not planted therefore means that a good dot was thrown away.
                        EXPECT_EQ(VIOCalib::MatchToPattern::AMBIGUOUS, cell.status);
                    } else if (cell.status == VIOCalib::MatchToPattern::AMBIGUOUS) {
                        ADD_FAILURE() << "inlier removed at " << i << " " << j;
                    }
                }
        }
        ++index;
    }
    float percent = -1;
    for (const auto& s : f.report.getStats())
        if (s.first == AR::Common::String("PercentOutlierDetectionsRemoved")) percent = s.second;
    // The second pass enters the denominator as well, so 2% of planted outliers shows up as about
    // 1%. If the entry is missing from the report, percent stays at -1 and the check fails.
    EXPECT_NEAR(100.0 * outliers / examined, percent, 1e-3);
}

// Residual equal to the bound fails, just below it passes; no constraint (NaN) fails.
TEST(FindTargetPosesTest, AcceptanceBoundIsStrict) {
    Fixture f(stereoSettings());
    VIOCalib::Detected2DCalibPatterns detections;
    VIOCalib::Detected2DCalibPattern d(f.spec);
    ASSERT_TRUE(f.capture.idealDetection(f.spec, 0, 0, d));
    detections.insert(std::make_pair(0u, d));
    const VIO::FrameId frameId(f.capture.frameTime(0), 0);
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
    PosePtr pose;
    EXPECT_TRUE(f.finder().findOnePatternTransform(f.rig, detections, pose, true, false, frameId));
    // The fit's residual from its summary line.
    float residual = -1;
    // The residual is taken from the log, directly after " free vbles, ". strtof stops at the
    // first character that is not part of the number, and a later matching line replaces an
    // earlier one.
    for (const std::string& m : log.messages()) {
        const size_t at = m.find(" free vbles, ");
        if (m.find("OneTransform-") != std::string::npos && at != std::string::npos)
            residual = std::strtof(m.c_str() + at + std::strlen(" free vbles, "), nullptr);
    }
    ASSERT_GT(residual, 0.0f);
    // The residual of the same fit, computed again, at the bound and just above it.
    auto fitWithSigma = [&](float sigma) {
        // The changed value stays in f.config after the call, so the part on the blind camera has
        // to set its own.
        f.config.Optimization.sigmaThresholdForConvergence = sigma;
        // Each trial starts with an empty pose, so that no fit begins from the result of an
        // earlier one.
        PosePtr fresh;
        VkTest::LogCapture l(AR::Common::Logger::LEVEL_INFO);
        const bool ok = f.finder().findOnePatternTransform(f.rig, detections, fresh, true, false, frameId);
        float r = -1;
        for (const std::string& m : l.messages()) {
            const size_t at = m.find(" free vbles, ");
            if (at != std::string::npos) r = std::strtof(m.c_str() + at + std::strlen(" free vbles, "), nullptr);
        }
        return std::make_pair(ok, r);
    };
    // The logged residual is rounded to 6 digits: the exact bound is found by
    // stepping one float at a time to the largest sigma that fails.
    float bound = residual / 2.0f;
    // Steps down until a fit fails, or up until the next float passes. Either way bound ends as
    // the largest sigma that fails, with its upper neighbour passing. This works only because
    // repeated fits give the same residual whatever sigma is.
    if (fitWithSigma(bound).first) {
        while (fitWithSigma(bound).first) bound = std::nextafter(bound, 0.0f);
    } else {
        while (!fitWithSigma(std::nextafter(bound, 1e9f)).first) bound = std::nextafter(bound, 1e9f);
    }
    // 2 sigma is exact in floats: the failing sigma is the one with 2 sigma equal to
    // the residual, the next one up passes.
    EXPECT_FALSE(fitWithSigma(bound).first);
    EXPECT_TRUE(fitWithSigma(std::nextafter(bound, 1e9f)).first);
    EXPECT_NEAR(residual, 2.0f * bound, 1e-5f * residual);
    // Confirms that sigma only decides on acceptance and does not change the fit.
    EXPECT_NEAR(residual, fitWithSigma(bound).second, 1e-5f * residual);

    // A camera that undistorts nothing gives no constraint and a NaN residual.
    f.config.Optimization.sigmaThresholdForConvergence = 9.0f;
    // Works on a copy of the rig. Camera 0 is built anew from changed intrinsics and keeps its
    // place in the rig.
    VIO::FullStereoCameraCalibration blind = f.rig;
    AR::CV::SafeCamera<float> camera = blind[0].getIntrinsics();
    camera.maxRadSqForUndistort = 0.0f;
    blind[0] = VIO::FullCamera(camera, blind[0].getCamReferenceToLocal(), 0);
    PosePtr none;
    VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_ERROR);
    // With sigma at 9 the bound is 18, so the failure does not come from a tight limit. Any
    // ordered comparison with NaN is false, so acceptance has to be phrased as the residual being
    // below the bound, not as the absence of a residual above it.
    EXPECT_FALSE(f.finder().findOnePatternTransform(blind, detections, none, false, false, frameId));
}

// data is not const because the estimation can remove outlier dots from it. A caller comparing two
// runs needs a separate set for each.
AllPatternTransforms estimate(Fixture& f, VIOCalib::CalibrationInputData& data) {
    AllPatternTransforms poses;
    VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_ERROR);
    f.finder().findLocalPatternTransformPriors(data, f.rig, poses, false);
    return poses;
}

VIOCalib::CalibrationInputData everyThird(Fixture& f, int count) {
    VIOCalib::CalibrationInputData data;
    // Takes frames 0, 3, 6 and so on. Tests that compare with the truth get the frame number back
    // as three times the index.
    for (int k = 0; k < 3 * count; k += 3) f.capture.idealCapture(f.spec, data, k, 1);
    return data;
}

TEST(FindTargetPosesTest, FourJobsGiveTheResultsOfOne) {
    Fixture f(stereoSettings());
    VIOCalib::CalibrationInputData dataMT = everyThird(f, 12);
    VIOCalib::CalibrationInputData dataST = everyThird(f, 12);
    // The parallel run comes first, while the pools are still free. The serial run is confined to
    // the block that holds both of them.
    const AllPatternTransforms parallel = estimate(f, dataMT);
    AllPatternTransforms serial;
    {
        // With both pools lent, the estimator gets the stand-by pool: one job on the caller.
        AR::Common::WorkerPoolPool::Scoped a = AR::Common::WorkerPoolPool::get().getScopedRealPool();
        AR::Common::WorkerPoolPool::Scoped b = AR::Common::WorkerPoolPool::get().getScopedRealPool();
        // Without this check the second run could quietly be parallel too, and the test would
        // compare two runs of the same kind.
        ASSERT_TRUE(AR::Common::WorkerPoolPool::get().getScopedRealPool()->isSingleThreaded());
        serial = estimate(f, dataST);
    }
    ASSERT_EQ(serial.size(), parallel.size());
    for (uint32_t c = 0; c < serial.size(); ++c) {
        ASSERT_EQ(serial[c].size(), parallel[c].size());
        for (uint32_t i = 0; i < serial[c].size(); ++i) {
            const auto& a = serial[c].begin()[i];
            const auto& b = parallel[c].begin()[i];
            EXPECT_EQ(a.first, b.first);
            EXPECT_EQ(a.second->valid, b.second->valid);
            // Compares the bytes, with no tolerance: the number of jobs must not change even the
            // last bit of a pose.
            EXPECT_EQ(0, std::memcmp(&a.second->pose_p2c, &b.second->pose_p2c, sizeof(VIOCalib::PoseType)));
        }
    }
}

// Existing valid poses stay (same objects, same values); missing and invalid ones
// are estimated from all cameras.
TEST(FindTargetPosesTest, TrajectoryPriorKeepsValidPoses) {
    Fixture f(stereoSettings());
    VIOCalib::CalibrationInputData data = everyThird(f, 10);
    AllPatternTransforms poses = estimate(f, data);
    ASSERT_EQ(10u, poses[0].size());
    // Frames 2 and 5 lose their pose, frame 7 is marked failed.
    const AR::Common::TimeStamp t2 = poses[0].begin()[2].first, t5 = poses[0].begin()[5].first;
    const AR::Common::TimeStamp t7 = poses[0].begin()[7].first;
    // Three ways for a pose to be missing: no entry at all, an entry with a null pointer, and a
    // pose marked invalid. All three have to be filled in.
    poses[0].erase(t2);
    poses[0].find(t5)->second = PosePtr();
    poses[0].find(t7)->second->valid = false;
    // Holds the address and a copy of the value for each of the seven remaining poses. The address
    // shows whether an object was replaced, the copy whether it was changed in place.
    std::vector<std::pair<VIOCalib::SE3PoseToOptimize*, VIOCalib::PoseType>> kept;
    for (const auto& e : poses[0])
        if (e.second.get() && e.second->valid) kept.push_back(std::make_pair(e.second.get(), e.second->pose_p2c));
    VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_ERROR);
    f.finder().findAllPatternTransformPriors(f.rig, poses, data);
    // Back to ten entries, so the erased frame has been inserted again.
    ASSERT_EQ(10u, poses[0].size());
    for (const auto& k : kept) {
        bool found = false;
        for (const auto& e : poses[0]) {
            if (e.second.get() != k.first) continue;
            found = true;
            EXPECT_EQ(0, std::memcmp(&k.second, &e.second->pose_p2c, sizeof(VIOCalib::PoseType)));
        }
        EXPECT_TRUE(found);
    }
    int index = 0;
    for (const auto& e : poses[0]) {
        ASSERT_TRUE(e.second.get());
        EXPECT_TRUE(e.second->valid);
        // The kept and the newly estimated poses have to meet the same limits, 1 mm and 0.05
        // degrees.
        const std::pair<double, double> err = poseError(e.second->pose_p2c, f.capture.targetPose(3 * index));
        EXPECT_LT(err.first, 0.001) << index;
        EXPECT_LT(err.second, 0.05) << index;
        ++index;
    }
}

TEST(FindTargetPosesTest, SummaryText) {
    FindTargetPoses::PatternPriorStats stats;
    stats.numFailedPriors = 2;
    stats.numOutliersRemoved = 3;
    stats.numDotDetections = 400;
    VkTest::LogCapture log;
    // The argument is the denominator for the failed priors. The percentage covers the dots only:
    // 3 / 400 = 0.75%.
    EXPECT_STREQ("2/10 target prior estimations failed; 3/400 outlier dot detections removed (0.75%)\n",
                 stats.getSummary(10).c_str());
    // The summary is not only returned but also logged, at debug level.
    EXPECT_EQ(1, log.count("DEBUG: 2/10 target prior estimations failed;"));
    stats.clear();
    // With no detections the percentage is given as 0 instead of the NaN that 0 / 0 would produce.
    EXPECT_STREQ("0/0 target prior estimations failed; 0/0 outlier dot detections removed (0%)\n",
                 stats.getSummary(0).c_str());
    EXPECT_EQ(0.0f, stats.getPercentOutlierDetections());
}

}  // namespace
