// Detection selection and pose sets: redundant detections, the near and far halves
// and the prior subset, splitting and joining pose maps, trajectory jitter, pose
// similarity and the optimiser summary.
#include "VIOCalib/frontend/OptimizerHelper.h"

#include "AR/Math/Optimization/LMSolver.h"
#include "DetectorTestSupport.h"
#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using AR::Common::TimeStamp;
using VIOCalib::AllPatternTransforms;
using VIOCalib::PosePtr;
using VIOCalib::SubsetOfTimes;

// The product is unsigned 64-bit because it would overflow int from 2148 ms on.
TimeStamp ms(int m) { return TimeStamp::fromNanoSeconds(uint64_t(m) * 1000000ull); }

// Test bed for the detection selection. apexAt and add build the input by hand, so no detector
// runs, and the report collects the statistics and failure reasons to check.
struct Selection {
    explicit Selection(int cameras) : config(VIOCalibTest::makeConfig()), spec(config.DotPattern), report("r") {
        for (int c = 0; c < cameras; ++c) {
            VIOCalib::ImageConfig ic;
            ic.width = 640;
            ic.height = 480;
            imageConfigs.push_back(ic);
        }
    }
    // A detection whose apex dot lies at (x, y) with radius r pixels.
    VIOCalib::Detected2DCalibPattern apexAt(float x, float y, float r = 5.0f) const {
        VIOCalib::Detected2DCalibPattern d(spec);
        // The dot takes an area, so r enters as pi * r * r, while the tests state their
        // expectations in terms of r. Only this one cell gets a dot.
        d[AR::Math::Vec2I(17, 13)].assignDot(VIOCalib::DotPtr(
            new VIOCalib::DetectedDot(VIO::V2(x, y), float(M_PI) * r * r, VIO::M2x2(0.1f, 0.0f, 0.0f, 0.1f))));
        return d;
    }
    void add(VIOCalib::CalibrationInputData& data, int t, unsigned cam, const VIOCalib::Detected2DCalibPattern& d) {
        data.patterns[ms(t)].insert(std::make_pair(cam, d));
    }
    // Returns -1 for a name that was not reported. No expected value here is negative, so a
    // missing statistic fails its check.
    float stat(const char* name) const {
        for (const auto& s : report.getStats())
            if (s.first == AR::Common::String(name)) return s.second;
        return -1;
    }

    // config must stay declared before spec: members are initialised in declaration order, and
    // spec reads config.DotPattern.
    VIOCalib::CalibConfig config;
    VIOCalib::DotPatternSpec spec;
    VIOCalib::ImageConfigs imageConfigs;
    VIOCalib::CalibrationReport report;
};

std::vector<int> times(const VIOCalib::CalibrationInputData& data) {
    std::vector<int> out;
    for (const auto& e : data.patterns) out.push_back(int(e.first.getAsNanoSeconds() / 1000000ull));
    return out;
}
std::vector<int> times(const SubsetOfTimes& subset) {
    std::vector<int> out;
    for (const TimeStamp& t : subset) out.push_back(int(t.getAsNanoSeconds() / 1000000ull));
    return out;
}

// Distances are taken per camera from the last kept detection, starting at (0, 0); a dropped one
// does not become the reference. So time 5 is measured from (6, 8), giving sqrt(9 + 16.81) = 5.08,
// not from the dropped (9, 12), only 0.1 away.
TEST(OptimizerHelperTest, RedundantDetectionsMustMoveFartherThanTheDistance) {
    Selection s(2);
    VIOCalib::CalibrationInputData in, out;
    s.add(in, 1, 0, s.apexAt(3.0f, 4.0f));     // exactly 5 from (0, 0): dropped
    s.add(in, 2, 0, s.apexAt(6.0f, 8.0f));     // 10: kept
    s.add(in, 3, 0, s.apexAt(9.0f, 12.0f));    // 5 from the kept one: dropped
    s.add(in, 4, 1, s.apexAt(3.0f, 4.0f));     // camera 1's first, exactly 5: dropped
    s.add(in, 5, 0, s.apexAt(9.0f, 12.1f));    // 5.08: kept
    s.add(in, 6, 0, VIOCalib::Detected2DCalibPattern(s.spec));  // no apex: dropped
    // Camera 0 has not moved since time 5. Its detection stays only because camera 1 moved and a
    // time is kept or dropped as a whole.
    s.add(in, 7, 0, s.apexAt(9.0f, 12.1f));
    s.add(in, 7, 1, s.apexAt(3.0f, 4.1f));     // camera 1 moved 5.08: kept
    VIOCalib::identifyRedundantDetections(s.config, s.imageConfigs, s.spec, in, out, s.report);
    EXPECT_EQ((std::vector<int>{2, 5, 7}), times(out));
    EXPECT_EQ(2u, out.patterns.find(ms(7))->second.size());
    EXPECT_STREQ("Remove redundant detections: Selected 3/7 timestamps", s.report.patternSelectionText.c_str());
}

TEST(OptimizerHelperTest, SubsetsNeedFourStereoDetections) {
    for (int stereo : {3, 4}) {
        Selection s(2);
        VIOCalib::CalibrationInputData in;
        // These times have both cameras; time 10 below has one, so it does not count towards the
        // four that are needed.
        for (int k = 0; k < stereo; ++k) {
            s.add(in, k, 0, s.apexAt(100.0f + k, 100.0f, 4.0f + k));
            s.add(in, k, 1, s.apexAt(100.0f + k, 100.0f));
        }
        s.add(in, 10, 0, s.apexAt(50.0f, 50.0f));
        SubsetOfTimes nearSet, farSet, prior;
        VkTest::LogCapture log;
        const bool ok = VIOCalib::selectSubset(s.imageConfigs, in, s.spec, true, nearSet, farSet, prior, s.report);
        EXPECT_EQ(stereo == 4, ok) << stereo;
        if (stereo == 3) {
            EXPECT_STREQ("Only 3 targets detected in every image. Too few detections. Cannot cross-validate calibration\n",
                         s.report.getFailureReasons().c_str());
            EXPECT_EQ(0u, nearSet.size() + farSet.size() + prior.size());
        } else {
            // The one-camera time 10 is still placed in a half: 4 + 1 = 5 times, of which 4 / 5 =
            // 0.8 are stereo.
            EXPECT_EQ(5u, nearSet.size() + farSet.size());
            EXPECT_FLOAT_EQ(5.0f, s.stat("NumDetectionTimes"));
            EXPECT_FLOAT_EQ(0.8f, s.stat("PropStereoDetections"));
            EXPECT_EQ(0, log.allAsserts());
        }
    }
}

// Radii 3..7 (median 5): the median goes near; rows likewise; the prior subset
// holds the first times of the smallest, largest and median radius.
TEST(OptimizerHelperTest, MediansGoToTheNearHalf) {
    Selection s(1);
    VIOCalib::CalibrationInputData in;
    const float radii[] = {6.0f, 3.0f, 5.0f, 7.0f, 4.0f, 5.0f};
    const float rows[] = {40.0f, 10.0f, 30.0f, 50.0f, 20.0f, 60.0f};
    for (int k = 0; k < 6; ++k) s.add(in, k, 0, s.apexAt(100.0f, rows[k], radii[k]));
    SubsetOfTimes nearSet, farSet, prior;
    ASSERT_TRUE(VIOCalib::selectSubset(s.imageConfigs, in, s.spec, true, nearSet, farSet, prior, s.report));
    // Sorted radii 3 4 5 5 6 7: element 3 is 5.
    EXPECT_EQ((std::vector<int>{0, 2, 3, 5}), times(nearSet));
    EXPECT_EQ((std::vector<int>{1, 4}), times(farSet));
    // Radius 3 occurs at time 1, radius 7 at time 3 and the median 5 first at time 2; time 5 has
    // radius 5 too but comes later.
    EXPECT_EQ((std::vector<int>{1, 2, 3}), times(prior));

    SubsetOfTimes nearRows, farRows, prior2;
    // Passing false ranks by the apex row instead of its radius, so the near half holds the rows
    // from 40 up.
    ASSERT_TRUE(VIOCalib::selectSubset(s.imageConfigs, in, s.spec, false, nearRows, farRows, prior2, s.report));
    // Sorted rows 10 20 30 40 50 60: element 3 is 40.
    EXPECT_EQ((std::vector<int>{0, 3, 5}), times(nearRows));
    EXPECT_EQ((std::vector<int>{1, 2, 4}), times(farRows));
}

// A detection without its apex dot is left out of the medians and of both halves.
TEST(OptimizerHelperTest, DetectionWithoutApexIsLeftOut) {
    Selection s(1);
    VIOCalib::CalibrationInputData in;
    const float radii[] = {3.0f, 4.0f, 5.0f, 6.0f};
    for (int k = 0; k < 4; ++k) s.add(in, k, 0, s.apexAt(100.0f, 10.0f * k, radii[k]));
    // Without an apex, time 9 has no radius to rank. The other four just reach the minimum, and
    // time 9 still counts in NumDetectionTimes.
    s.add(in, 9, 0, VIOCalib::Detected2DCalibPattern(s.spec));
    SubsetOfTimes nearSet, farSet, prior;
    ASSERT_TRUE(VIOCalib::selectSubset(s.imageConfigs, in, s.spec, true, nearSet, farSet, prior, s.report));
    // Median of 3 4 5 6 is 5.
    EXPECT_EQ((std::vector<int>{2, 3}), times(nearSet));
    EXPECT_EQ((std::vector<int>{0, 1}), times(farSet));
    EXPECT_FLOAT_EQ(5.0f, s.stat("NumDetectionTimes"));
}

TEST(OptimizerHelperTest, TryAddTimestampTakesTheFirstEqualValue) {
    SubsetOfTimes subset;
    bool added = false;
    // A time goes in only when the value equals the target and added is still false. The flag is
    // carried between calls, so time 3, with the same value, is ignored.
    VIOCalib::tryAddTimestamp(1.0f, 2.0f, ms(1), added, subset);
    EXPECT_FALSE(added);
    VIOCalib::tryAddTimestamp(2.0f, 2.0f, ms(2), added, subset);
    VIOCalib::tryAddTimestamp(2.0f, 2.0f, ms(3), added, subset);
    EXPECT_TRUE(added);
    EXPECT_EQ((std::vector<int>{2}), times(subset));
}

// Builds one map per camera from lists of milliseconds. Each pose is a separate object held by a
// PosePtr, so tests can compare addresses to tell sharing from copying.
AllPatternTransforms poseMaps(const std::vector<std::vector<int>>& perCamera) {
    AllPatternTransforms all;
    all.resize(uint32_t(perCamera.size()));
    for (size_t c = 0; c < perCamera.size(); ++c)
        for (int t : perCamera[c])
            all[uint32_t(c)].insert(
                std::make_pair(ms(t), PosePtr(new VIOCalib::SE3PoseToOptimize(VIOCalib::PoseType(), VIO::FrameId(ms(t), int(c))))));
    return all;
}

TEST(OptimizerHelperTest, SplitAndCombineShareThePoses) {
    const AllPatternTransforms all = poseMaps({{1, 2, 3, 4}, {2, 4, 5}});
    SubsetOfTimes halves[2];
    AllPatternTransforms out[2];
    // Both halves are empty, which means no restriction: each output receives all poses.
    VIOCalib::splitPatternTransforms(halves, all, out);
    for (int k = 0; k < 2; ++k) {
        ASSERT_EQ(2u, out[k].size());
        EXPECT_EQ(4u, out[k][0].size());
        EXPECT_EQ(3u, out[k][1].size());
        // Equal addresses show that the outputs share the pose objects, so a change made through
        // one map is seen in the others.
        EXPECT_EQ(all[1].find(ms(5))->second.get(), out[k][1].find(ms(5))->second.get());
    }
    EXPECT_TRUE(VIOCalib::useThisDetection(halves[0], ms(99)));

    halves[0].insert(ms(1));
    halves[0].insert(ms(2));
    halves[1].insert(ms(3));
    halves[1].insert(ms(4));
    halves[1].insert(ms(5));
    // out still holds the full maps from the first call; the smaller counts show that they are
    // replaced, not added to. Camera 1 has times 2, 4 and 5, which split 1 to 2.
    VIOCalib::splitPatternTransforms(halves, all, out);
    EXPECT_EQ(2u, out[0][0].size());
    EXPECT_EQ(1u, out[0][1].size());
    EXPECT_EQ(2u, out[1][0].size());
    EXPECT_EQ(2u, out[1][1].size());

    AllPatternTransforms joined;
    VkTest::LogCapture log;
    VIOCalib::combinePatternTransforms(out, joined);
    EXPECT_EQ(0, log.allAsserts());
    ASSERT_EQ(2u, joined.size());
    EXPECT_EQ(4u, joined[0].size());
    EXPECT_EQ(3u, joined[1].size());
    EXPECT_EQ(all[0].find(ms(3))->second.get(), joined[0].find(ms(3))->second.get());

    const AllPatternTransforms twice[2] = {poseMaps({{1, 2}}), poseMaps({{2, 3}})};
    // joined still holds times 1 to 4 of camera 0. Exactly one assert, for time 2 in both inputs,
    // means the old entries are cleared first. The later input's pose then replaces the earlier
    // one.
    VIOCalib::combinePatternTransforms(twice, joined);
    EXPECT_EQ(1, log.asserts("patternTransforms[camIdx].find(trans.first) == patternTransforms[camIdx].end()"));
    EXPECT_EQ(twice[1][0].find(ms(2))->second.get(), joined[0].find(ms(2))->second.get());
}

TEST(OptimizerHelperTest, JitterAgainstAnIndependentComputation) {
    // Two runs of poses 20 ms apart, cut by a gap of 60 ms; a gap of exactly 50 ms does not cut.
    const int stamps[] = {0, 20, 40, 60, 80, 100, 150, 170, 190, 210, 270, 290, 310, 330, 350};
    AllPatternTransforms all = poseMaps({std::vector<int>(std::begin(stamps), std::end(stamps))});
    std::vector<std::vector<double>> positions;
    int k = 0;
    for (auto& e : all[0]) {
        // The linear part of x and the quadratic y are reproduced by the predictor below up to
        // rounding, so the jitter comes from the sine and cosine terms.
        const double x = 0.01 * k + 0.002 * std::sin(1.3 * k), y = 0.005 * k * k * 0.01, z = 0.3 + 0.001 * std::cos(k);
        e.second->pose_p2c.translation() = AR::Math::Vec3F(float(x), float(y), float(z));
        // Stored after rounding to float, because those are the values computeJitter reads.
        positions.push_back({double(float(x)), double(float(y)), double(float(z))});
        ++k;
    }
    // An invalid pose is skipped and does not cut the run.
    all[0].insert(std::make_pair(ms(300), PosePtr(new VIOCalib::SE3PoseToOptimize(VIOCalib::PoseType(), VIO::FrameId()))));
    all[0].find(ms(300))->second->valid = false;
    const std::vector<std::pair<int, int>> runs = {{0, 10}, {10, 15}};
    double sum = 0, largest = 0;
    int count = 0;
    for (const auto& run : runs) {
        // A pose needs two neighbours on each side within its run. That leaves indices 2 to 7 and
        // index 12: 7 poses with 3 coordinates give the 21 in the log.
        for (int i = run.first + 2; i + 2 < run.second; ++i) {
            double e = 0;
            for (int c = 0; c < 3; ++c) {
                // Predicts the pose from its four neighbours by cubic interpolation at even
                // spacing; the weights 2/3, 2/3, -1/6 and -1/6 sum to 1.
                const double q = 0.666667 * (positions[i - 1][c] + positions[i + 1][c]) -
                                 0.166667 * (positions[i - 2][c] + positions[i + 2][c]);
                e += (positions[i][c] - q) * (positions[i][c] - q);
            }
            sum += e;
            count += 3;
            largest = std::max(largest, e);
        }
    }
    VIOCalib::CalibrationReport report("r");
    VkTest::LogCapture log;
    VIOCalib::computeJitter(all[0], "Final", report);
    ASSERT_EQ(1u, report.getStats().size());
    EXPECT_EQ(AR::Common::String("ZZ_finalRMSJitter"), report.getStats()[0].first);
    EXPECT_NEAR(std::sqrt(sum / count), report.getStats()[0].second, 1e-6);
    EXPECT_EQ(1, log.countStartingWith("AR DEBUG: Final: Trajectory jitter "));
    EXPECT_EQ(1, log.count("mm. (num 21, max="));

    // Poses more than 50 ms apart everywhere: no statistic.
    const AllPatternTransforms sparse = poseMaps({{0, 60, 120, 180, 240, 300}});
    VIOCalib::CalibrationReport empty("r");
    VIOCalib::computeJitter(sparse[0], "Sparse", empty);
    // No run reaches five poses, so no statistic is added, rather than a jitter of 0.
    EXPECT_EQ(0u, empty.getStats().size());
}

AR::Math::SE3<float> moved(float metres, float degrees) {
    return AR::Math::SE3<float>::exp(
        AR::Math::Vector<float, 6>(metres, 0.0f, 0.0f, 0.0f, 0.0f, degrees * float(M_PI) / 180.0f));
}

TEST(OptimizerHelperTest, SimilarBelowOneCentimetreAndOneDegree) {
    const AR::Math::SE3<float> base = AR::Math::SE3<float>::exp(AR::Math::Vector<float, 6>(0.1f, 0.2f, 0.5f, 0.3f, -0.2f, 0.1f));
    struct Case {
        float metres, degrees;
        bool similar;
    };
    // The limits apply separately: 0.009 m and 0.9 degrees pass together, while 1 cm or 1.1
    // degrees alone is enough to fail.
    const Case cases[] = {{0.009f, 0.9f, true}, {0.010f, 0.0f, false}, {0.0f, 1.1f, false}, {0.0f, 0.0f, true}};
    for (const Case& c : cases) {
        AR::Math::SE3<float> other = base;
        // Translation and rotation are set apart. Multiplying whole transforms would let the
        // rotation move the translation of base too and alter the distance under test.
        other.translation() = base.translation() + AR::Math::Vec3F(0.0f, c.metres, 0.0f);
        other.rotation() = moved(0.0f, c.degrees).rotation() * base.rotation();
        EXPECT_EQ(c.similar, VIOCalib::similar(base, other)) << c.metres << " " << c.degrees;
    }
    AR::Math::SE3<float> nan = base;
    nan.translation().getItem(0) = std::nanf("");
    // Comparisons with NaN are false, so similar has to accept on a distance below the limit;
    // rejecting on a distance above it would let this pose through.
    EXPECT_FALSE(VIOCalib::similar(base, nan));
}

// One-value residual x - target. The templated call lets addAD evaluate it with a type that
// carries derivatives, hence the T(target) conversion.
struct Offset {
    float target;
    template <class T>
    void operator()(AR::Math::Vector<T, 1>& r, const AR::Math::Vector<T, 1>& x) const {
        r.getItem(0) = x.getItem(0) - T(target);
    }
};

TEST(OptimizerHelperTest, PrintResultSummarisesTheRun) {
    AR::Math::Optimization::System<float> system(0, 0);
    AR::Math::Vector<float, 1> x(0.0f);
    AR::Math::Vector<float, 1> fixed(0.0f);
    const Offset costs[4] = {{1.0f}, {3.0f}, {2.0f}, {6.0f}};
    for (const Offset& c : costs) system.addAD<1>(c, x);
    system.addAD<1>(costs[3], fixed);
    // The solver does not move a constant variable, but its constraint still counts in the totals:
    // 5 constraints, 2 variables, 1 free.
    system.setConstant(fixed);
    AR::Math::Optimization::LMSolver<float, AR::Math::Optimization::DenseLinearSolver,
                                     AR::Math::Optimization::TableKernel>
        solver;
    solver.verbose = false;
    const AR::Math::Optimization::Solver<float>::Result result = solver.solve(system);
    // x settles at the mean 3: residuals 2, 0, 1, 3 and 6 at the fixed variable.
    EXPECT_NEAR(3.0f, x.getItem(0), 1e-4f);
    VIOCalib::CalibrationReport report("r");
    VkTest::LogCapture log;
    const float rms = VIOCalib::printResult("Prior", result, system, &report, true);
    // The squared residuals 4, 0, 1, 9 and 36 sum to 50, and the divisor is twice the five
    // constraints: sqrt(50 / 10) = 2.23607, as in the report text.
    EXPECT_NEAR(std::sqrt(50.0 / 10.0), rms, 1e-4);
    EXPECT_EQ(1, log.countStartingWith("AR DEBUG: Prior Init err="));
    EXPECT_EQ(1, log.count("convergence because: "));
    EXPECT_EQ(1, log.count("% reduction in error"));
    const std::string text = report.getReport().c_str();
    EXPECT_NE(std::string::npos, text.find("Prior 5 constraints, 2 vbles, 1 free vbles, 2.23607 pixels RMS residual. \n"));

    VkTest::LogCapture quiet;
    // A null report is accepted, and with the last argument false nothing is logged.
    VIOCalib::printResult("Quiet", result, system, nullptr, false);
    EXPECT_EQ(0u, quiet.lines().size());
}

}  // namespace
