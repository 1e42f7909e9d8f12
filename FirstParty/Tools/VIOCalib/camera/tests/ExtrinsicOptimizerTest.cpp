// Stereo extrinsic calibration on generated detections of a known rig: the rig
// recovered in all three modes, the prior transform, the frames that add
// constraints, the target poses made from the right camera, the success tests at
// their boundaries and with NaN, the swapped-camera reason and the IMU statistic.
#include "VIOCalib/camera/ExtrinsicOptimizer.h"

#include "CaptureSet.h"
#include "SyntheticCapture.h"
#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using VIOCalib::AllPatternTransforms;
using VIOCalib::ExtrinsicCalibBase;
using VIOCalib::ExtrinsicCalibOptimizer;
using VIOCalib::PosePtr;
using VIOCalib::PoseType;
using VIOCalib::SE3PoseToOptimize;

// Runs the extrinsic optimizer on synthetic captures and checks its result, its constraint counts,
// its log lines and the report it writes to. One fixture generates detections and estimates target
// poses per camera for whole runs and for constraint counting; a second fills the pose maps by
// hand for the search of the prior transform; a third sets camera 1 directly for the final
// acceptance test. The constraint tests size the memory, make the calibration optimizable and then
// add constraints, in that order. The report collects reasons and statistics across calls, so
// tests comparing its full text start from a fresh fixture.
const double DEG = 180.0 / M_PI;

// Two cameras of model 2, 0.08 m apart and 2 degrees turned, 20 frames.
VIOCalibTest::CaptureSettings rigSettings() {
    VIOCalibTest::CaptureSettings s = VIOCalibTest::stereoCaptureSettings();
    // DEG is degrees per radian: dividing by it gives radians, multiplying gives degrees.
    s.stereoYaw = 2.0 / DEG;
    s.fps = 12.0;
    return s;
}

// The axis needs no unit length but must not be zero, since it is divided by its norm. Axis (0.3,
// 1, 0) with angle 0.06 has norm 1.044 and gives the rotation vector (0.0172, 0.0575, 0). The
// translation is set after exp and so is exactly t.
AR::Math::SE3<float> rotationAbout(float ax, float ay, float az, float angle, const AR::Math::Vec3F& t) {
    AR::Math::Vector<float, 6> xi(AR::Math::ZeroVector(6));
    const float n = std::sqrt(ax * ax + ay * ay + az * az);
    xi.getItem(3) = ax / n * angle;
    xi.getItem(4) = ay / n * angle;
    xi.getItem(5) = az / n * angle;
    AR::Math::SE3<float> pose = AR::Math::SE3<float>::exp(xi);
    pose.translation() = t;
    return pose;
}

// Rotation angle between two rotations, degrees, in double precision.
double angleBetween(const AR::Math::SO3<float>& a, const double b[3][3]) {
    // The sum of the elementwise products is the trace of a^T b, which equals 1 + 2 cos(angle).
    // Equal rotations give 3, a 2 degree difference about 2.9988.
    double trace = 0;
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) trace += double(a.getItem(size_t(i), size_t(k))) * b[i][k];
    // Rounding can push the cosine slightly past 1 for nearly equal rotations, and acos would then
    // return NaN; hence the clamp.
    return std::acos(std::max(-1.0, std::min(1.0, (trace - 1) / 2))) * DEG;
}

// The tests use this as the expected constraint count, one projection constraint per matched dot.
size_t matchedDots(const VIOCalib::Detected2DCalibPattern& d) {
    size_t n = 0;
    for (VIOCalib::MatchIterator m = d.begin(); !m.isEnd(); ++m) ++n;
    return n;
}

// The calibration starts with true intrinsics but no transform between the cameras, while the true
// rig stays available in set.rig for comparison.
struct Rig {
    explicit Rig(const VIOCalibTest::CaptureSettings& settings = rigSettings()) : set(settings) {
        set.capture.idealCapture(set.spec, data);
        // As the calibration run finds them, before any transform is known: each
        // camera's poses map the pattern into that camera.
        calibration = set.rig;
        // The zero translation this leaves is what later allows the optimizer to put its own prior
        // there. The size check serves the one-camera captures.
        if (calibration.size() > 1) calibration[1].setExtrinsics(PoseType());
        VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_WARNING);
        set.finder().findLocalPatternTransformPriors(data, calibration, poses, false);
    }
    // Finds the capture's frame number by exact time, or -1 if no frame has it, so a pose can be
    // compared with the true one.
    int frameOf(const AR::Common::TimeStamp& time) const {
        for (int k = 0; k < set.capture.numFrames(); ++k)
            if (set.capture.frameTime(k) == time) return k;
        return -1;
    }
    VIOCalibTest::CaptureSet set;
    VIOCalib::CalibrationInputData data;
    AllPatternTransforms poses;
    VIO::FullStereoCameraCalibration calibration;
};

class EveryMode : public testing::TestWithParam<int> {};

TEST_P(EveryMode, RecoversTheRig) {
    // The parameter is the enumerator's number. Each run builds its own Rig, because the optimizer
    // changes the poses and the calibration in place.
    const ExtrinsicCalibBase::ExtrinsicMode mode = ExtrinsicCalibBase::ExtrinsicMode(GetParam());
    Rig r;
    // Guards against a capture that yields too few usable frames, which would make the accuracy
    // bounds below meaningless.
    ASSERT_GE(r.data.patterns.size(), 15u);
    ExtrinsicCalibOptimizer<2> optimizer(r.set.config, r.set.spec, r.set.imageConfigs, r.set.report);
    VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_WARNING);
    ASSERT_TRUE(optimizer.calibrateExtrinsics("Full", r.data, VIOCalib::SubsetOfTimes(), mode, r.poses, r.calibration))
        << r.set.report.getFailureReasons().c_str();
    const PoseType& T = r.calibration[1].getCamReferenceToLocal();
    const VIOCalibTest::RigidD& truth = r.set.capture.extrinsics[1];
    double dt = 0;
    for (int i = 0; i < 3; ++i) dt += std::pow(T.translation().getItem(size_t(i)) - truth.t[i], 2);
    // Half a millimetre on a baseline of 80 mm. The error is the distance between the two
    // translations, not a difference in length, so a wrong direction fails too.
    EXPECT_LT(std::sqrt(dt), 0.0005) << ExtrinsicCalibBase::toARString(mode).c_str();
    EXPECT_LT(angleBetween(T.rotation(), truth.R), 0.05) << ExtrinsicCalibBase::toARString(mode).c_str();
    EXPECT_TRUE(r.calibration[0].isReferenceCamera());
    EXPECT_EQ(1, r.calibration[1].getCameraIdx());
    EXPECT_EQ(std::string(), r.set.report.getFailureReasons().c_str());
    if (mode == ExtrinsicCalibBase::OptimizeAllTransformsAndIntrinsics) {
        // The intrinsics moved with the transforms, and stayed near the truth.
        for (int c = 0; c < 2; ++c) {
            const AR::CV::SafeCamera<float>& got = r.calibration[size_t(c)].getIntrinsics();
            const AR::CV::SafeCamera<float>& want = r.set.capture.cameras[size_t(c)];
            // The optimizer starts from exactly these values, so an unchanged focal length would
            // mean the solved intrinsics were not written back.
            EXPECT_NE(want.focalLength.getItem(0), got.focalLength.getItem(0));
            EXPECT_NEAR(want.focalLength.getItem(0), got.focalLength.getItem(0), 0.5f);
            EXPECT_NEAR(want.principalPoint.getItem(0), got.principalPoint.getItem(0), 0.5f);
        }
    } else {
        EXPECT_EQ(r.set.capture.cameras[1].focalLength.getItem(0),
                  r.calibration[1].getIntrinsics().focalLength.getItem(0));
    }
    if (mode == ExtrinsicCalibBase::OptimizeStereoOnlyFixBaseline) {
        // This mode holds the length to 1e-5, fifty times tighter than the general bound on the
        // translation above.
        EXPECT_NEAR(0.08, AR::Math::length(T.translation()), 1e-5);
    }
}

INSTANTIATE_TEST_SUITE_P(ExtrinsicOptimizerTest, EveryMode, testing::Values(1, 0, 2));

TEST(ExtrinsicOptimizerTest, ModeTexts) {
    VkTest::LogCapture log;
    EXPECT_EQ(std::string("OptimizeAllTransformsAndIntrinsics"),
              ExtrinsicCalibBase::toARString(ExtrinsicCalibBase::OptimizeAllTransformsAndIntrinsics).c_str());
    EXPECT_EQ(std::string("OptimizeStereoOnly"),
              ExtrinsicCalibBase::toARString(ExtrinsicCalibBase::OptimizeStereoOnly).c_str());
    EXPECT_EQ(std::string("OptimizeStereoOnly-FixBaseline"),
              ExtrinsicCalibBase::toARString(ExtrinsicCalibBase::OptimizeStereoOnlyFixBaseline).c_str());
    EXPECT_EQ(0, log.allAsserts());
    // 3 is outside the enumerators: the function logs an assertion and returns a fallback text.
    // The zero count above has to be read before this call.
    EXPECT_EQ(std::string("UNHANDLED_ENUM_OPTION"),
              ExtrinsicCalibBase::toARString(ExtrinsicCalibBase::ExtrinsicMode(3)).c_str());
    EXPECT_EQ(1, log.asserts("0"));
}

// Hand-made pose maps: camera 0 at the identity, camera 1 at a chosen transform.
struct PriorFixture {
    // The optimizer is built from members of set, so set must be declared, and thereby
    // constructed, before it. The two maps must exist before add() indexes them.
    PriorFixture() : set(rigSettings()), optimizer(set.config, set.spec, set.imageConfigs, set.report) {
        poses.resize(2);
    }
    // Consecutive k lie 1 ns apart, so k gives the order in time. The sum is formed before the
    // cast, which keeps k = -1 valid as 999 ns.
    AR::Common::TimeStamp time(int k) const { return AR::Common::TimeStamp::fromNanoSeconds(uint64_t(1000 + k)); }
    // The target pose P0 in camera 0 and P1 = T P0 in camera 1.
    void add(int k, const PoseType& T) {
        // The target pose turns with k, so the frames differ while P1 * inverse(P0) still gives
        // back T for each of them.
        const PoseType P0 = rotationAbout(0.2f, 1.0f, 0.1f, 0.3f + 0.1f * float(k), AR::Math::Vec3F(0.05f, -0.02f, 0.6f));
        poses[0][time(k)] = PosePtr(new SE3PoseToOptimize(P0, VIO::FrameId(time(k), 0)));
        poses[1][time(k)] = PosePtr(new SE3PoseToOptimize(T * P0, VIO::FrameId(time(k), 1)));
    }
    VIOCalibTest::CaptureSet set;
    ExtrinsicCalibOptimizer<2> optimizer;
    AllPatternTransforms poses;
};

TEST(ExtrinsicOptimizerTest, PriorTakesTheEarliestCandidateNearTheBaseline) {
    PriorFixture f;
    // Baselines 0.1 (0.02 off, more than twice the 0.005 threshold), then 0.089
    // and 0.08 (both within): the 0.089 one is taken, scaled to 0.08.
    const PoseType far = rotationAbout(0, 1, 0, 0.03f, AR::Math::Vec3F(-0.1f, 0.0f, 0.0f));
    // Its length is sqrt(0.087^2 + 0.015^2 + 0.01^2) = 0.0888, which is 0.0088 off the baseline
    // and inside the limit of 0.01. Scaling to 0.08 brings x from -0.087 to about -0.0783.
    const PoseType near = rotationAbout(0, 1, 0.2f, 0.035f, AR::Math::Vec3F(-0.087f, 0.015f, -0.01f));
    const PoseType exact = rotationAbout(0, 1, 0, 0.01f, AR::Math::Vec3F(-0.08f, 0.0f, 0.0f));
    f.add(1, far);
    f.add(2, near);
    f.add(3, exact);
    // A reserved slot and a time camera 1 never saw are passed over.
    f.poses[0][f.time(0)] = PosePtr();
    // This slot and the next one carry earlier times than the real candidates, so a search that
    // did not skip them would be caught here.
    f.poses[1][f.time(0)] = PosePtr(new SE3PoseToOptimize(exact, VIO::FrameId(f.time(0), 1)));
    f.poses[0][f.time(-1)] = PosePtr(new SE3PoseToOptimize(PoseType(), VIO::FrameId(f.time(-1), 0)));
    VkTest::LogCapture log;
    // The exact candidate is closer to the baseline but comes later, and the earlier one wins. The
    // log count at the end shows that the later one is still examined and logged.
    const PoseType got = f.optimizer.findExtrinsicPrior(f.poses, 1);
    EXPECT_EQ(0, log.count("No good extrinsic prior"));
    EXPECT_EQ(0, log.allAsserts());
    EXPECT_FLOAT_EQ(0.08f, AR::Math::length(got.translation()));
    const float length = AR::Math::length(near.translation());
    for (size_t i = 0; i < 3; ++i) {
        // The rescaling must keep the direction of the translation and leave the rotation alone.
        EXPECT_NEAR(near.translation().getItem(i) / length * 0.08f, got.translation().getItem(i), 1e-6f);
        for (size_t j = 0; j < 3; ++j) EXPECT_NEAR(near.rotation().getItem(i, j), got.rotation().getItem(i, j), 1e-5f);
    }
    // The two candidates are logged with their 3x4 matrices.
    EXPECT_EQ(2, log.countEnding("Candidate initialisation"));
}

TEST(ExtrinsicOptimizerTest, PriorWithoutCandidateFallsBackWithAWarning) {
    const std::string warning =
        "WARNING: No good extrinsic prior. Is the target visible to both cameras? Is Camera.baseline configured "
        "correctly?";
    for (int empty = 0; empty < 2; ++empty) {
        PriorFixture f;
        // The first pass offers a transform with length 0.2, which is 0.12 off the baseline; the
        // second leaves both maps empty. Both must end in the same fallback.
        if (!empty) f.add(1, rotationAbout(0, 1, 0, 0.03f, AR::Math::Vec3F(-0.2f, 0.0f, 0.0f)));
        VkTest::LogCapture log;
        const PoseType got = f.optimizer.findExtrinsicPrior(f.poses, 1);
        // substr(9) drops the leading "WARNING: ", so the comparison covers the message text
        // alone.
        EXPECT_EQ(1, log.countEnding(warning.substr(9))) << empty;
        // The fallback places the cameras side by side without rotation: the configured baseline
        // along negative x.
        EXPECT_EQ(AR::Math::Vec3F(-0.08f, 0.0f, 0.0f), got.translation());
        EXPECT_EQ(PoseType().rotation(), got.rotation());
    }
}

TEST(ExtrinsicOptimizerTest, PriorOfZeroLengthIsReportedNotScaled) {
    // A baseline within twice the threshold of zero admits a zero translation,
    // which has no direction to scale.
    PriorFixture f;
    // Set after the optimizer was built, so the test relies on the optimizer reading this config
    // at the time of the call. Zero is 0.004 off the new baseline, inside the limit of 0.01.
    f.set.config.Camera.baseline = 0.004f;
    // Both cameras at the same place: the candidate's translation is exactly zero.
    PoseType P;
    // With no rotation in P the two translations cancel without rounding, so the length is exactly
    // zero and not merely small.
    P.translation() = AR::Math::Vec3F(0.05f, -0.02f, 0.6f);
    f.poses[0][f.time(1)] = PosePtr(new SE3PoseToOptimize(P, VIO::FrameId(f.time(1), 0)));
    f.poses[1][f.time(1)] = PosePtr(new SE3PoseToOptimize(P, VIO::FrameId(f.time(1), 1)));
    VkTest::LogCapture log;
    const PoseType got = f.optimizer.findExtrinsicPrior(f.poses, 1);
    // The zero translation is returned as it is. Dividing by its length would have filled the
    // result with NaN.
    EXPECT_EQ(1, log.asserts("length>0"));
    EXPECT_EQ(0.0f, AR::Math::length(got.translation()));
}

TEST(ExtrinsicOptimizerTest, OneCameraWithoutItsPoseSkipsTheFrame) {
    // The IMU calibration runs the constraint builder on one camera too.
    VIOCalibTest::CaptureSettings settings = rigSettings();
    settings.numCameras = 1;
    Rig r(settings);
    const auto chosen = std::next(r.data.patterns.begin(), 3);
    // The detection stays and just the pose goes. In a stereo capture the pose could be made from
    // camera 1; here there is no second camera to supply it.
    ASSERT_EQ(1u, r.poses[0].erase(chosen->first));
    size_t expected = 0;
    for (const auto& frame : r.data.patterns)
        if (frame.first != chosen->first) expected += matchedDots(frame.second.find(0u)->second);
    ExtrinsicCalibOptimizer<2> optimizer(r.set.config, r.set.spec, r.set.imageConfigs, r.set.report);
    const ExtrinsicCalibBase::ExtrinsicMode mode = ExtrinsicCalibBase::OptimizeAllTransformsAndIntrinsics;
    // The memory is sized from the data before any constraint is added, and the cameras and
    // transforms must exist before constraints can refer to them.
    optimizer.setupConstraintMem(r.data, mode);
    AR::Common::Vector<VIOCalib::OptimizableCam<2>> cams;
    AR::Common::Vector<PoseType> extrinsics;
    optimizer.makeCalibrationOptimizable(r.calibration, cams, extrinsics);
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_WARNING);
    optimizer.addCameraConstraints(r.poses[0], cams, nullptr, VIOCalib::SubsetOfTimes(), mode, r.data, r.poses,
                                   extrinsics, r.calibration);
    EXPECT_EQ(expected, optimizer.countConstraints());
    // The assertion marks the attempt to use a second camera. It is logged once, for the one frame
    // without a pose, and the run carries on with the remaining frames.
    EXPECT_EQ(1, log.asserts("calibration.size()==2"));
    EXPECT_EQ(1, log.allAsserts());
    // No empty entry may be left behind by the lookup, as it would later look like a pose for that
    // frame.
    EXPECT_EQ(r.poses[0].end(), r.poses[0].find(chosen->first));
}

TEST(ExtrinsicOptimizerTest, PriorReplacesOnlyAZeroTranslation) {
    PriorFixture f;
    f.add(1, rotationAbout(0, 1, 0, 0.03f, AR::Math::Vec3F(-0.08f, 0.0f, 0.0f)));
    VIO::FullStereoCameraCalibration calibration = f.set.rig;
    // A translation of one micrometre is enough to count as already set, so a known transform
    // survives a second pass.
    const PoseType kept = rotationAbout(1, 0, 0, 0.01f, AR::Math::Vec3F(0.0f, 0.0f, 1e-6f));
    calibration[1].setExtrinsics(kept);
    f.optimizer.tryInitExtrisics(f.poses, calibration);
    EXPECT_EQ(kept.translation(), calibration[1].getCamReferenceToLocal().translation());
    calibration[1].setExtrinsics(PoseType());
    f.optimizer.tryInitExtrisics(f.poses, calibration);
    // The length is the configured baseline, which shows that the hand-made candidate was found
    // and installed.
    EXPECT_FLOAT_EQ(0.08f, AR::Math::length(calibration[1].getCamReferenceToLocal().translation()));
    EXPECT_TRUE(calibration[0].isReferenceCamera());
}

// The constraints a frame set adds in a mode, on a fresh optimiser.
unsigned constraintsOf(Rig& r, ExtrinsicCalibBase::ExtrinsicMode mode, const VIOCalib::IMUData* imu = nullptr) {
    // A new optimizer per call keeps the counts of successive calls apart. The poses in r are not
    // reset, so a pose made during the call can be inspected afterwards.
    ExtrinsicCalibOptimizer<2> optimizer(r.set.config, r.set.spec, r.set.imageConfigs, r.set.report);
    optimizer.setupConstraintMem(r.data, mode);
    AR::Common::Vector<VIOCalib::OptimizableCam<2>> cams;
    AR::Common::Vector<PoseType> extrinsics;
    // Restores the true transform that the Rig constructor cleared, so poses derived from camera 1
    // use the right one.
    r.calibration = r.set.rig;
    optimizer.makeCalibrationOptimizable(r.calibration, cams, extrinsics);
    optimizer.addCameraConstraints(r.poses[0], cams, imu, VIOCalib::SubsetOfTimes(), mode, r.data, r.poses,
                                   extrinsics, r.calibration);
    const unsigned n = optimizer.countConstraints();
    // Camera 0 is the reference and must stay fixed; if both transforms could move, the whole rig
    // could drift together with the target poses. The question is asked just when something was
    // added.
    if (n > 0) {
        EXPECT_TRUE(optimizer.system.isConstant(extrinsics[0]));
        EXPECT_FALSE(optimizer.system.isConstant(extrinsics[1]));
    }
    return n;
}

TEST(ExtrinsicOptimizerTest, FramesOfOneCameraAddNothingInTheStereoModes) {
    Rig r;
    // Every third frame loses camera 1's detection.
    size_t both = 0, all = 0;
    int k = 0;
    for (auto& frame : r.data.patterns) {
        // Removal comes before counting, so the sizes below reflect what the optimizer will see.
        // Frames 0, 3, 6 and so on keep one detection.
        if (k++ % 3 == 0) frame.second.erase(1u);
        for (const auto& d : frame.second) {
            all += matchedDots(d.second);
            if (frame.second.size() == 2) both += matchedDots(d.second);
        }
    }
    // A frame with one detection ties the target to one camera and says nothing about the
    // transform between the two, so both stereo modes leave it out.
    EXPECT_EQ(both, constraintsOf(r, ExtrinsicCalibBase::OptimizeStereoOnly));
    EXPECT_EQ(both, constraintsOf(r, ExtrinsicCalibBase::OptimizeStereoOnlyFixBaseline));
    // Here the single-camera frames count as well, because they still constrain the intrinsics
    // being solved for.
    EXPECT_EQ(all, constraintsOf(r, ExtrinsicCalibBase::OptimizeAllTransformsAndIntrinsics));
}

TEST(ExtrinsicOptimizerTest, NoStereoPairsEndsThePass) {
    Rig r;
    // The pose maps were filled before this and keep both cameras' poses. The prior can therefore
    // still be found although no frame offers a stereo pair.
    for (auto& frame : r.data.patterns) frame.second.erase(1u);
    ExtrinsicCalibOptimizer<2> optimizer(r.set.config, r.set.spec, r.set.imageConfigs, r.set.report);
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_WARNING);
    EXPECT_FALSE(optimizer.calibrateExtrinsics("Full", r.data, VIOCalib::SubsetOfTimes(),
                                               ExtrinsicCalibBase::OptimizeStereoOnly, r.poses, r.calibration));
    EXPECT_EQ(1, log.countEnding("ERROR: 0 constraints (no stereo pairs): exiting"));
    // The prior transform stays; no reason is added.
    EXPECT_FLOAT_EQ(0.08f, AR::Math::length(r.calibration[1].getCamReferenceToLocal().translation()));
    // The failure is signalled by the return value and the log, while the report stays empty.
    EXPECT_EQ(std::string(), r.set.report.getFailureReasons().c_str());
}

TEST(ExtrinsicOptimizerTest, MissingCameraZeroPoseIsMadeFromCameraOne) {
    Rig r;
    const auto chosen = std::next(r.data.patterns.begin(), 4);
    const AR::Common::TimeStamp t = chosen->first;
    // Both detections of the frame stay, so its dots from both cameras still belong in the
    // expected count.
    ASSERT_EQ(1u, r.poses[0].erase(t));
    // Debug level is needed because the line counted below is a debug message.
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_DEBUG);
    size_t all = 0;
    for (const auto& frame : r.data.patterns)
        for (const auto& d : frame.second) all += matchedDots(d.second);
    // Had the frame been dropped, the count would fall short by the dots of its two detections.
    EXPECT_EQ(all, constraintsOf(r, ExtrinsicCalibBase::OptimizeStereoOnly));
    EXPECT_EQ(1, log.count("DEBUG: numNewTransforms=1 projectionMemoryOwner.size()="));
    const auto made = r.poses[0].find(t);
    // The made pose is stored in the caller's map, not in a temporary, marked valid and labelled
    // with camera 0.
    ASSERT_NE(r.poses[0].end(), made);
    ASSERT_TRUE(made->second.get());
    EXPECT_TRUE(made->second->valid);
    EXPECT_EQ(VIO::FrameId(t, 0), made->second->frameId);
    // T applied to the new pose gives camera 1's pose back, and the new pose is the
    // frame's true target pose.
    const PoseType back = r.set.rig[1].getCamReferenceToLocal() * made->second->pose_p2c;
    // Camera 1's pose P1 equals T * P0, so the made pose must be inverse(T) * P1. Undoing that is
    // limited by float rounding alone, hence the tight 1e-5.
    const PoseType& P1 = r.poses[1].find(t)->second->pose_p2c;
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(P1.translation().getItem(i), back.translation().getItem(i), 1e-5f);
    const VIOCalibTest::RigidD truth = r.set.capture.targetPose(r.frameOf(t));
    // Looser than the check above, because P1 was itself estimated from the detections and carries
    // its own error.
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(truth.t[i], made->second->pose_p2c.translation().getItem(i), 1e-3);
    EXPECT_LT(angleBetween(made->second->pose_p2c.rotation(), truth.R), 0.1);
}

TEST(ExtrinsicOptimizerTest, InvalidCameraZeroPoseAddsNothing) {
    Rig r;
    const auto chosen = std::next(r.data.patterns.begin(), 2);
    // An entry marked invalid differs from a missing one: it is not rebuilt from camera 1, and the
    // frame is left out for both cameras.
    r.poses[0].find(chosen->first)->second->valid = false;
    size_t expected = 0;
    for (const auto& frame : r.data.patterns)
        if (frame.first != chosen->first)
            for (const auto& d : frame.second) expected += matchedDots(d.second);
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_WARNING);
    EXPECT_EQ(expected, constraintsOf(r, ExtrinsicCalibBase::OptimizeStereoOnly));
    // The same Rig serves both calls, so this also shows that the first call did not turn the pose
    // valid again.
    EXPECT_EQ(expected, constraintsOf(r, ExtrinsicCalibBase::OptimizeAllTransformsAndIntrinsics));
    EXPECT_EQ(0, log.allAsserts());
}

TEST(ExtrinsicOptimizerTest, WithImuDataOnlyFramesInsideItsSpanAreUsed) {
    Rig r;
    for (auto& frame : r.data.patterns) frame.second.erase(1u);
    const auto first = r.data.patterns.begin();
    const auto last = std::prev(r.data.patterns.end());
    const auto inner = std::next(first);
    VIOCalib::IMUData imu;
    VIO::IMUMeasurement sample;
    // The two samples sit exactly on the second and the second-to-last frame, so the first and
    // last frames fall outside the span and those two test its ends.
    sample.time = inner->first.getAsSeconds();
    imu.imuMeasurements.push_back(sample);
    sample.time = std::prev(last)->first.getAsSeconds();
    imu.imuMeasurements.push_back(sample);
    size_t expected = 0;
    for (const auto& frame : r.data.patterns)
        if (frame.first != first->first && frame.first != last->first)
            expected += matchedDots(frame.second.find(0u)->second);
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_WARNING);
    // Frames of one camera count here, the span's ends included.
    EXPECT_EQ(expected, constraintsOf(r, ExtrinsicCalibBase::OptimizeStereoOnly, &imu));
    // The expected line is built with the same %f formatting, so the time has to match to six
    // decimals.
    char line[128];
    std::snprintf(line, sizeof(line), "ERROR: Image at time %f not included in optimization because no IMU data",
                  first->first.getAsSeconds());
    EXPECT_EQ(1, log.countEnding(line));
    EXPECT_EQ(2, log.count("not included in optimization because no IMU data"));

    VIOCalib::IMUData none;
    log.clear();
    // An empty list of measurements covers no time at all and excludes every frame. That differs
    // from a null pointer, which applies no time limit.
    EXPECT_EQ(0u, constraintsOf(r, ExtrinsicCalibBase::OptimizeStereoOnly, &none));
    // The log was cleared first, so the count holds this call's messages and not the two from
    // before.
    EXPECT_EQ(int(r.data.patterns.size()), log.count("not included in optimization because no IMU data"));
}

TEST(ExtrinsicOptimizerTest, ConstraintMemoryIsSizedOnceForEveryDot) {
    Rig r;
    size_t all = 0;
    for (const auto& frame : r.data.patterns)
        for (const auto& d : frame.second) all += matchedDots(d.second);
    ExtrinsicCalibOptimizer<2> optimizer(r.set.config, r.set.spec, r.set.imageConfigs, r.set.report);
    optimizer.setupConstraintMem(r.data, ExtrinsicCalibBase::OptimizeStereoOnly);
    // The capacity equals the dot count exactly. Both cameras' dots are included.
    EXPECT_EQ(all, optimizer.projectionMemoryOwner.capacity());
    // The stereo modes use the plain projection storage; the full projection storage is filled by
    // the mode that also solves for intrinsics, so it is still empty here.
    EXPECT_EQ(0u, optimizer.fullProjectionMemoryOwner.capacity());
    optimizer.setupConstraintMem(r.data, ExtrinsicCalibBase::OptimizeAllTransformsAndIntrinsics);
    EXPECT_EQ(all, optimizer.fullProjectionMemoryOwner.capacity());
    // Fewer dots keep the storage.
    r.data.patterns.erase(r.data.patterns.begin()->first);
    // One frame fewer needs less room, but the earlier capacity is kept, so repeated passes on
    // shrinking data cause no new allocation.
    optimizer.setupConstraintMem(r.data, ExtrinsicCalibBase::OptimizeStereoOnly);
    EXPECT_EQ(all, optimizer.projectionMemoryOwner.capacity());
}

// The success test on a rig whose camera 1 is set by hand.
struct SuccessFixture {
    // Starts from the true rig; each test then replaces camera 1's transform.
    SuccessFixture() : set(rigSettings()) { calibration = set.rig; }
    // Builds the optimizer anew from the current config, so changes to the config made before the
    // call take effect. The report belongs to the fixture and gathers the reasons of successive
    // calls.
    bool test(const PoseType& T, float rms, const char* label = "Full-OptimizeStereoOnly") {
        calibration[1].setExtrinsics(T);
        ExtrinsicCalibOptimizer<2> optimizer(set.config, set.spec, set.imageConfigs, set.report);
        return optimizer.testForExtrinsicOptimizationSuccess(calibration, rms, label);
    }
    std::string reasons() { return set.report.getFailureReasons().c_str(); }
    VIOCalibTest::CaptureSet set;
    VIO::FullStereoCameraCalibration calibration;
};

TEST(ExtrinsicOptimizerTest, RmsAtTheThresholdPassesAboveAndNanFail) {
    const float threshold = 9.0f;
    const PoseType good = rotationAbout(0, 1, 0, 0.02f, AR::Math::Vec3F(-0.08f, 0.0f, 0.0f));
    {
        SuccessFixture f;
        EXPECT_TRUE(f.test(good, threshold));
        EXPECT_EQ(std::string(), f.reasons());
    }
    // nextafter gives the smallest float above 9. NaN must fail as well: it compares false with
    // everything, so a check written as rms > threshold would let it pass.
    for (float rms : {std::nextafter(threshold, 100.0f), std::numeric_limits<float>::quiet_NaN()}) {
        SuccessFixture f;
        EXPECT_FALSE(f.test(good, rms));
        // Comparing the whole text also proves that no second reason was added, since the
        // transform itself is acceptable.
        EXPECT_EQ(std::string("Extrinsic optimization failed to converge--RMS error (sigmas): ") +
                      VIO::toARString(double(rms)).c_str() + ", optimization: Full-OptimizeStereoOnly\n",
                  f.reasons());
    }
}

TEST(ExtrinsicOptimizerTest, BaselineAtTheThresholdPasses) {
    struct Case {
        float x;
        bool pass;
    };
    // Baseline 0.5 with threshold 0.25: lengths 0.25 and 0.75 lie exactly on the bounds.
    const Case cases[] = {{-0.75f, true},
                          {-0.25f, true},
                          {-0.7501f, false},
                          {-0.2499f, false},
                          {std::numeric_limits<float>::quiet_NaN(), false}};
    for (const Case& c : cases) {
        SuccessFixture f;
        // 0.5, 0.25 and 0.75 are exact in binary, so the limits carry no rounding and equality can
        // be tested. 0.08 and 0.005 would not allow that.
        f.set.config.Camera.baseline = 0.5f;
        f.set.config.Camera.baselineErrorThreshold = 0.25f;
        const PoseType T = rotationAbout(0, 1, 0, 0.02f, AR::Math::Vec3F(c.x, 0.0f, 0.0f));
        EXPECT_EQ(c.pass, f.test(T, 1.0f)) << c.x;
        if (c.pass) {
            EXPECT_EQ(std::string(), f.reasons());
        } else {
            // The x values used here are negative or NaN, so the swapped-camera reason does not
            // join the text.
            EXPECT_EQ(std::string("Extrinsic optimization found baseline outside allowed range: Estimated baseline ") +
                          VIO::vecToString(T.translation()).c_str() +
                          " range 0.25 to 0.75, optimization: Full-OptimizeStereoOnly\n",
                      f.reasons());
        }
    }
}

TEST(ExtrinsicOptimizerTest, AngleAtTheMaximumPasses) {
    const PoseType T = rotationAbout(0.3f, 1, 0, 0.06f, AR::Math::Vec3F(-0.08f, 0.0f, 0.0f));
    // The limit is taken from the same measuring function the test uses. 0.06 rad is about 3.44
    // degrees, but the measured float may differ in its last digits.
    const float angle = VIO::degrees(T.rotation());
    ASSERT_GT(angle, 3.0f);
    {
        SuccessFixture f;
        f.set.config.Camera.maxAngleBetweenCamsDegrees = angle;
        EXPECT_TRUE(f.test(T, 1.0f));
    }
    // The next smaller float makes the limit miss the angle by the least possible amount.
    const float below = std::nextafter(angle, 0.0f);
    SuccessFixture f;
    f.set.config.Camera.maxAngleBetweenCamsDegrees = below;
    EXPECT_FALSE(f.test(T, 1.0f));
    EXPECT_EQ(std::string("Extrinsic optimization found angle between cameras greater than tolerance: Angle ") +
                  VIO::toARString(double(angle)).c_str() + " > threshold " + VIO::toARString(double(below)).c_str() +
                  ". Optimization: Full-OptimizeStereoOnly\n",
              f.reasons());

    // A NaN rotation fails the same test.
    SuccessFixture n;
    PoseType broken = T;
    // One NaN entry on the diagonal is enough to spoil the measured angle. The reason is searched
    // for and not compared in full, as its number is not of interest.
    broken.rotation().getItem(0, 0) = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(n.test(broken, 1.0f));
    EXPECT_NE(std::string::npos, n.reasons().find("found angle between cameras greater than tolerance"));
}

TEST(ExtrinsicOptimizerTest, SwappedCamerasAndWhenTheTestRuns) {
    // The transform maps camera 0's coordinates into camera 1. With camera 1 on the right, camera
    // 0's origin lies at negative x in it, so a positive x means the two are exchanged.
    const PoseType swapped = rotationAbout(0, 1, 0, 0.02f, AR::Math::Vec3F(0.08f, 0.0f, 0.0f));
    {
        SuccessFixture f;
        EXPECT_FALSE(f.test(swapped, 1.0f));
        EXPECT_EQ(std::string("It appears that the right camera is on the left, and the left is on the right. Please "
                              "configure your device so the cameras are not swapped.\nBaseline=") +
                      VIO::vecToString(swapped.translation()).c_str() +
                      "\nDisable check with Validation.testForSwappedCameras=\"false\".\nSwap cameras in captured "
                      "data with Camera.swap=\"false\".\n",
                  f.reasons());
    }
    {
        SuccessFixture f;
        // Length and angle are still acceptable, so with this check off nothing else rejects the
        // transform.
        f.set.config.Validation.testForSwappedCameras = false;
        EXPECT_TRUE(f.test(swapped, 1.0f));
    }
    {
        // At 85 degrees and beyond the sign of x says nothing.
        SuccessFixture f;
        // Raised so that the limit on the angle does not reject 86 degrees before the swap rule
        // can be observed.
        f.set.config.Camera.maxAngleBetweenCamsDegrees = 120.0f;
        const PoseType turned = rotationAbout(0, 1, 0, float(86.0 / DEG), AR::Math::Vec3F(0.08f, 0.0f, 0.0f));
        EXPECT_TRUE(f.test(turned, 1.0f)) << f.reasons();
        const PoseType less = rotationAbout(0, 1, 0, float(84.0 / DEG), AR::Math::Vec3F(0.08f, 0.0f, 0.0f));
        // Just under the limit the sign of x still counts, so the same translation is rejected.
        EXPECT_FALSE(f.test(less, 1.0f));
        // The two turns on either side of 85 degrees as the test measures them.
        auto turn = [](float a) { return rotationAbout(0, 1, 0, a, AR::Math::Vec3F(0.08f, 0.0f, 0.0f)); };
        // The conversion to float and back may land on either side of 85. The first loop steps
        // down until the measured angle is below it, the second steps up to the first float that
        // reaches it.
        float a = float(85.0 / DEG);
        while (VIO::degrees(turn(a).rotation()) >= 85.0f) a = std::nextafter(a, 0.0f);
        while (VIO::degrees(turn(a).rotation()) < 85.0f) a = std::nextafter(a, 2.0f);
        EXPECT_TRUE(f.test(turn(a), 1.0f)) << VIO::degrees(turn(a).rotation());
        // Steps back to the nearest angle measured below 85, which leaves the two cases as close
        // together as floats allow.
        float below = a;
        while (VIO::degrees(turn(below).rotation()) >= 85.0f) below = std::nextafter(below, 0.0f);
        EXPECT_FALSE(f.test(turn(below), 1.0f)) << VIO::degrees(turn(below).rotation());
    }
}

TEST(ExtrinsicOptimizerTest, ImuStatisticOnlyForImuLabels) {
    const PoseType good = rotationAbout(0, 1, 0, 0.02f, AR::Math::Vec3F(-0.08f, 0.0f, 0.0f));
    {
        SuccessFixture f;
        // The label decides whether a statistic is recorded; the transform and the rms are the
        // same in both halves of this test.
        EXPECT_TRUE(f.test(good, 3.0f, "CalibrateIMU-optimizeOmbcOnly=1 "));
        ASSERT_EQ(1u, f.set.report.getStats().size());
        EXPECT_EQ(std::string("RMS_IMU"), f.set.report.getStats()[0].first.c_str());
        // With two cameras an rms of 3.0 is recorded as 1.5, while the one-camera test below
        // records its 9.0 unchanged.
        EXPECT_EQ(1.5f, f.set.report.getStats()[0].second);
    }
    SuccessFixture f;
    EXPECT_TRUE(f.test(good, 3.0f, "Full-OptimizeStereoOnly"));
    EXPECT_TRUE(f.set.report.getStats().empty());
}

TEST(ExtrinsicOptimizerTest, OneCameraIsTestedForItsRmsOnly) {
    SuccessFixture f;
    VIO::FullStereoCameraCalibration mono;
    // With a single entry there is no baseline, angle or side to check, and the test must not
    // reach for a second camera.
    mono.push_back(f.calibration[0]);
    ExtrinsicCalibOptimizer<2> optimizer(f.set.config, f.set.spec, f.set.imageConfigs, f.set.report);
    EXPECT_TRUE(optimizer.testForExtrinsicOptimizationSuccess(mono, 9.0f, "CalibrateIMU-x"));
    EXPECT_EQ(9.0f, f.set.report.getStats()[0].second);
    // Above the limit of 9, so a single camera is still rejected for its rms.
    EXPECT_FALSE(optimizer.testForExtrinsicOptimizationSuccess(mono, 9.5f, "x"));
}

}  // namespace
