// The default tracker from the factory with slice mapping and the relocator
// on, on the sequence maker's stereo sequence, made to lose tracking: a run of
// blank frames (the IMU goes on) empties its tracks and it relocates; once
// the scene is back the relocaliser finds the pose in the map's keyframes.
// The filter restarts from the relocated pose, which passes the trackability
// test, and tracks on. Both relocation modes: on the camera thread and on
// "SLAMRelocator". The scene's 320 x 240 frames give the relocaliser 10 to
// 30 inliers, so the tracker takes poses from 12 inliers and a ratio of 0.1.
// With so few, a wrong sample now and then gives a pose swung about a point
// on the flat wall that fits the points and passes the trackability test; the
// cases that turn the relocaliser's first answer so show that the gyroscope,
// which carried the orientation through the loss, refuses it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "AR/Math/SO3.h"
#include "SequenceFeed.h"
#include "VIO/common/VIOUtil.h"
#include "VIO/trackers/SensorFusionCore.h"
#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"

namespace {

// Frames of the scene, then blank ones from kFirstBlank on until the tracker
// has given up its pose and starts relocating (kMaxBlankFrames at most), then
// the scene again.
constexpr size_t kFirstBlank = 60;
constexpr size_t kMaxBlankFrames = 60;
// Frames the relocated tracker is followed for once its pose passed the test.
constexpr size_t kFramesTrackedOn = 20;
const char* const kStartRelocating = "Start relocating.  Number of relocalizations = 1";

// Rotations in double, row by row.
struct M3d {
    double m[3][3];
};

template <class M>
M3d toM3d(const M& r) {
    M3d o;
    for (size_t a = 0; a < 3; ++a)
        for (size_t b = 0; b < 3; ++b) o.m[a][b] = double(r.getItem(a, b));
    return o;
}

M3d truthM3d(const VkSequence::PoseD& p) {
    M3d o;
    for (size_t a = 0; a < 3; ++a)
        for (size_t b = 0; b < 3; ++b) o.m[a][b] = p.R[a][b];
    return o;
}

// x y, or x y^T.
M3d mul(const M3d& x, const M3d& y, bool transposeY = false) {
    M3d o;
    for (size_t a = 0; a < 3; ++a)
        for (size_t b = 0; b < 3; ++b) {
            o.m[a][b] = 0.0;
            for (size_t c = 0; c < 3; ++c) o.m[a][b] += x.m[a][c] * (transposeY ? y.m[b][c] : y.m[c][b]);
        }
    return o;
}

M3d transposed(const M3d& x) {
    M3d o;
    for (size_t a = 0; a < 3; ++a)
        for (size_t b = 0; b < 3; ++b) o.m[a][b] = x.m[b][a];
    return o;
}

// Degrees of the rotation between x and y.
double angleDeg(const M3d& x, const M3d& y) {
    double trace = 0.0;
    for (size_t a = 0; a < 3; ++a)
        for (size_t b = 0; b < 3; ++b) trace += x.m[a][b] * y.m[a][b];
    return std::acos(std::max(-1.0, std::min(1.0, 0.5 * (trace - 1.0)))) * 180.0 / M_PI;
}

// Degrees between the truth's body orientation and a pose's.
double degreesFrom(const VkSequence::PoseD& truth, const VIO::SE3Pose& pose) {
    return angleDeg(truthM3d(truth), toM3d(pose.rotation()));
}

// The rotation from body orientation y to x (body to world) split into its
// tilt (degrees between the body's gravity directions) and its twist about
// the world's gravity g (signed degrees).
void tiltAndYaw(const M3d& x, const M3d& y, const double g[3], double& tilt, double& yaw) {
    const double n = std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]);
    const double u[3] = {g[0] / n, g[1] / n, g[2] / n};
    double cosTilt = 0.0;
    for (size_t a = 0; a < 3; ++a) {
        const double bx = x.m[0][a] * u[0] + x.m[1][a] * u[1] + x.m[2][a] * u[2];
        const double by = y.m[0][a] * u[0] + y.m[1][a] * u[1] + y.m[2][a] * u[2];
        cosTilt += bx * by;
    }
    tilt = std::acos(std::max(-1.0, std::min(1.0, cosTilt))) * 180.0 / M_PI;
    // Swing and twist of the world-side rotation x y^T: its quaternion's
    // vector part along g gives the twist.
    const M3d e = mul(x, y, true);
    const double theta = angleDeg(x, y) * M_PI / 180.0;
    const double sine2 = 2.0 * std::sin(theta);
    const double axis[3] = {e.m[2][1] - e.m[1][2], e.m[0][2] - e.m[2][0], e.m[1][0] - e.m[0][1]};
    double along = 0.0;
    for (size_t a = 0; a < 3; ++a) along += (sine2 > 1e-9 ? axis[a] / sine2 : 0.0) * u[a];
    yaw = 2.0 * std::atan2(std::sin(theta / 2.0) * along, std::cos(theta / 2.0)) * 180.0 / M_PI;
}

enum class Turn { NONE, ABOUT_GRAVITY, ACROSS_GRAVITY };

// The tracker's relocaliser, with its next answers turned as a three-point
// pose from a wrong sample on the flat wall is: the camera swung by some
// degrees about an axis through the middle of the pose's inliers, an axis
// along gravity (a turn in yaw) or across it and across the view (a tilt).
// The inliers near the axis still see the wall where they saw it.
class TurningRelocator : public VIO::IVIORelocator {
public:
    explicit TurningRelocator(std::shared_ptr<VIO::IVIORelocator> relocator) : mRelocator(std::move(relocator)) {
        mAnswerFrames.reserve(256);
    }

    void turn(int answers, Turn turn, double degrees, const VIO::V3& gravity) {
        mAnswers = answers;
        mTurn = turn;
        mRadians = degrees * M_PI / 180.0;
        mUp = gravity * (1.0f / AR::Math::norm(gravity));
    }
    int turned() const { return mTurned; }
    // The frame the tracker is at: an answer is recorded with the frame that
    // asked for it, in either mode.
    void atFrame(size_t k) { mFrame = k; }
    // The last answer handed out and the frame it was asked with.
    const VIO::SE3Pose& lastAnswer() const { return mLastAnswer; }
    size_t lastAnswerAskedAt() const { return mLastAskedAt; }
    // Answers (found or not) given at frames first to last.
    size_t answersBetween(size_t first, size_t last) const {
        return size_t(std::count_if(mAnswerFrames.begin(), mAnswerFrames.end(),
                                    [&](size_t k) { return k >= first && k <= last; }));
    }

    bool init(const VIO::SensorFusionParameters& params, const VIO::FullStereoCameraCalibration& calib,
              const AR::Common::ConfigNode& config) override {
        return mRelocator->init(params, calib, config);
    }
    Result relocate(const VIO::ImgPyramids& pyramids, float& inlierRatio, VIO::SE3Pose& pose,
                    Relocator::SourcePointIdVector& ids, Relocator::SourcePointPos3DVector& points) override {
        if (!mOpen) mAskedAt = mFrame;
        return answered(spoil(mRelocator->relocate(pyramids, inlierRatio, pose, ids, points), pose, points), pose);
    }
    Result relocateAsync(const VIO::ImgPyramids& pyramids, float& inlierRatio, VIO::SE3Pose& pose,
                         Relocator::SourcePointIdVector& ids, Relocator::SourcePointPos3DVector& points) override {
        if (!mOpen) mAskedAt = mFrame;
        return answered(spoil(mRelocator->relocateAsync(pyramids, inlierRatio, pose, ids, points), pose, points),
                        pose);
    }
    int getNumKeyframes() const override { return mRelocator->getNumKeyframes(); }
    void markMapPoints(MapPointFlags& points) const override { mRelocator->markMapPoints(points); }

private:
    // The relocaliser takes the frame of a call when no request is open; the
    // request stays open while it answers AGAIN.
    Result answered(Result r, const VIO::SE3Pose& pose) {
        mOpen = r == AGAIN;
        if (!mOpen) mAnswerFrames.push_back(mFrame);
        if (r == SUCCESS) {
            mLastAnswer = pose;
            mLastAskedAt = mAskedAt;
        }
        return r;
    }
    Result spoil(Result r, VIO::SE3Pose& pose, const Relocator::SourcePointPos3DVector& points) {
        if (r != SUCCESS || mAnswers == 0 || mTurn == Turn::NONE || points.empty()) return r;
        --mAnswers;
        ++mTurned;
        VIO::V3 pivot(0.0f, 0.0f, 0.0f);
        for (uint32_t i = 0; i < points.size(); ++i) pivot += VIO::V3(points[i]);
        pivot *= 1.0f / float(points.size());
        VIO::V3 axis = mUp;
        if (mTurn == Turn::ACROSS_GRAVITY) {
            const VIO::V3 view(pose.rotation().getItem(2, 0), pose.rotation().getItem(2, 1),
                               pose.rotation().getItem(2, 2));
            axis = AR::Math::cross(mUp, view);
            axis *= 1.0f / AR::Math::norm(axis);
        }
        const VIO::M3x3 turn = AR::Math::SO3<float>::exp(axis * float(mRadians));
        // World points p go to turn^T (p - q) + q before the camera sees them:
        // the camera is swung by `turn` about the pivot q.
        const VIO::M3x3 back = turn.T();
        pose = pose * VIO::SE3Pose(back, pivot - back * pivot);
        return r;
    }

    std::shared_ptr<VIO::IVIORelocator> mRelocator;
    int mAnswers = 0;
    int mTurned = 0;
    Turn mTurn = Turn::NONE;
    double mRadians = 0.0;
    VIO::V3 mUp = VIO::V3(0.0f, 0.0f, 1.0f);
    size_t mFrame = 0;
    bool mOpen = false;
    size_t mAskedAt = 0;
    size_t mLastAskedAt = 0;
    VIO::SE3Pose mLastAnswer;
    std::vector<size_t> mAnswerFrames;
};

struct RelocationCase {
    bool async;
    // The relocaliser's first answer turned by this (0: as found).
    Turn turn;
    double degrees;
    // Frames an answer is held back after the request
    // (minWaitDelayBeforeRelocatorReturns): a slow relocaliser.
    unsigned held = 0;
};

void PrintTo(const RelocationCase& c, std::ostream* os) {
    *os << (c.async ? "async" : "sync") << ", turned " << c.degrees << " degrees, held " << c.held << " frames";
}

class SensorFusionCoreRelocation : public ::testing::TestWithParam<RelocationCase> {};

TEST_P(SensorFusionCoreRelocation, ALostTrackerRelocalisesAgainstTheMapsKeyframes) {
    const bool async = GetParam().async;
    VkSequence::SequenceSettings settings = VkSequence::trackingSettings(2);
    settings.motion.motionSeconds = 7.0;
    const VkSequence::Sequence sequence(settings);
    VkTest::TempDir dir;
    VkTest::ScopedWorkingDir inDir(dir.dir());
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_DEBUG);
    const std::string xml =
        std::string("<VIO><SFConfig><SliceMapping enabled=\"true\"/><Relocator enabled=\"true\" minNumofInliers=\"12\" "
                    "minInlierRatio=\"0.1\" asynchronousMode=\"") +
        (async ? "true" : "false") + "\" minWaitDelayBeforeRelocatorReturns=\"" + std::to_string(GetParam().held) +
        "\"/><Reset maxKeyframesForSmallMap=\"2\"/><Logging level=\"3\"/></SFConfig></VIO>";
    std::unique_ptr<TrackerInterface::HeadTrackerInterface> tracker = TrackerTest::trackerFromFactory(xml, sequence);
    ASSERT_NE(nullptr, tracker.get());
    const VIO::SensorFusionCore* core = dynamic_cast<const VIO::SensorFusionCore*>(tracker.get());
    ASSERT_NE(nullptr, core);
    ASSERT_TRUE(core->hasRelocator());
    std::shared_ptr<TurningRelocator> turning(new TurningRelocator(core->relocatorForTesting()));
    const_cast<VIO::SensorFusionCore*>(core)->setRelocatorForTesting(turning);

    size_t imu = 0;
    size_t firstSuccess = 0;
    size_t sceneBack = 0;
    size_t relocations = 0;
    // The relocated pose passed the trackability test at this frame; the
    // body poses and the truth of the frames after it.
    size_t tracksOnFrom = 0;
    // The filter's orientation and the gyroscope's integral at the loss.
    bool lossSeen = false;
    M3d lossRsb, lossGyroRsb;
    std::vector<VkSequence::PoseD> after, afterTruth;
    // The truth of every frame so far.
    std::vector<VkSequence::PoseD> truths;
    // The body position of the last frame given with a pose after the
    // relocation, and the high-rate pose's largest distance from it at the
    // first IMU pair after such a frame.
    bool highRateToCheck = false;
    VIO::V3 givenPosition(0.0f, 0.0f, 0.0f);
    double worstHighRate = 0.0;
    AR::CV::Image8 left, right;
    for (size_t k = 0; k < sequence.numFrames(); ++k) {
        const int64_t t = sequence.frameTimeNs(k);
        turning->atFrame(k);
        for (; imu < sequence.numImuSamples() && sequence.imuSample(imu).timeNs <= t + 5000000; ++imu) {
            const VkSequence::ImuSample& s = sequence.imuSample(imu);
            VIO::HRpose pose;
            const bool hasPose = tracker->imuUpdate(VkTest::imuSample(s.timeNs, 1, s.gyroscope),
                                                    VkTest::imuSample(s.timeNs, 0, s.accelerometer), pose);
            if (hasPose && highRateToCheck) {
                worstHighRate = std::max(worstHighRate, double(AR::Math::length(pose.Tsb - givenPosition)));
                highRateToCheck = false;
            }
        }
        TrackerTest::renderStereo(sequence, k, left, right);
        if (sceneBack == 0 && k >= kFirstBlank &&
            (log.count(kStartRelocating) > 0 || k == kFirstBlank + kMaxBlankFrames)) {
            sceneBack = k;
        }
        if (k >= kFirstBlank && sceneBack == 0) {
            for (AR::CV::Image8* image : {&left, &right}) {
                const int pitch = image->bufferSize().getItem(0);
                for (int y = 0; y < image->size().getItem(1); ++y) {
                    for (int x = 0; x < image->size().getItem(0); ++x) image->pixels()[y * pitch + x] = 128;
                }
            }
        }
        VIO::TrackingStatus status;
        ASSERT_TRUE(TrackerTest::stereoCameraUpdate(*tracker, left, right, status)) << k;
        const VkSequence::PoseD truth = VkSequence::truthAt(sequence, t);
        truths.push_back(truth);
        if (!lossSeen && log.count(kStartRelocating) > 0) {
            lossSeen = true;
            lossRsb = toM3d(core->getStateManager().getState().getNavStates().Rsb);
            lossGyroRsb = toM3d(core->getResetState().resetRsb);
            turning->turn(1, GetParam().turn, GetParam().degrees,
                          core->getStateManager().getState().getNavStates().Gravity);
        }
        // A pose given as good is the device's, from the loss on too.
        if (lossSeen && status.pose_quality > 0.0f) {
            EXPECT_LE(degreesFrom(truth, core->getResults().bodyPose), 10.0) << k;
        }
        if (firstSuccess == 0 && log.countEnding("DEBUG: updateRelocator returned SUCCESS") > 0) firstSuccess = k;
        highRateToCheck = firstSuccess > 0 && status.pose_quality > 0.0f;
        // The high-rate pose is gravity-aligned where the filter estimates gravity.
        givenPosition = core->getParameters().Autocal.estimateGravity
                            ? VIO::getGravityAlignMatrix(core->getStateManager().getState().getNavStates().Gravity) *
                                  core->getResults().bodyPose.translation()
                            : core->getResults().bodyPose.translation();
        // The filter restarts from the body pose in the map that the
        // relocated camera pose gives: the map is the tracker's world, so the
        // truth's body orientation (the relocaliser's pose is good to a few
        // degrees), not the camera-side pose of the body.
        if (core->getResults().vioState == VIO::VIOSTATE_RELOCATED) {
            const double degrees = degreesFrom(truth, core->getResults().relocatedBodyPose);
            const M3d relocated = toM3d(core->getResults().relocatedBodyPose.rotation());
            // The filter's orientation at the loss turned by what the
            // gyroscope measured since.
            const M3d carried = mul(mul(lossRsb, lossGyroRsb, true), toM3d(core->getResetState().resetRsb));
            const VIO::V3& g = core->getStateManager().getState().getNavStates().Gravity;
            const double up[3] = {double(g.getItem(0)), double(g.getItem(1)), double(g.getItem(2))};
            double tilt = 0.0, yaw = 0.0;
            tiltAndYaw(relocated, truthM3d(truth), up, tilt, yaw);
            std::printf(
                "relocated at frame %zu: body orientation %.2f degrees from the truth (tilt %.2f, yaw %.2f), "
                "%.2f from the gyroscope's; %d inliers, ratio %.3f\n",
                k, degrees, tilt, yaw, angleDeg(relocated, carried), int(core->getResults().numInliers),
                double(core->getResults().inlierRatio));
            EXPECT_LE(degrees, 10.0) << k;
            {
                // The answer belongs to the frame it was asked with: the
                // filter restarts from it turned on by the motion since, as
                // the truth turned (the gyroscope's integral is good to a
                // fraction of a degree over these frames). Answered at once,
                // the two frames are one.
                const VIO::State::NavigationStates& saved = core->getResetState().savedNavState;
                // The body in the map at the asked frame: the answer's
                // camera-to-map rotation after body-to-camera.
                const M3d answered =
                    mul(transposed(toM3d(turning->lastAnswer().rotation())), toM3d(saved.Ombc), true);
                const size_t asked = turning->lastAnswerAskedAt();
                ASSERT_LT(asked, truths.size());
                // Both turns in the body's own axes.
                const M3d applied = mul(transposed(answered), relocated);
                const M3d truthTurn = mul(transposed(truthM3d(truths[asked])), truthM3d(truth));
                std::printf("answer asked at frame %zu, used at frame %zu: the truth turned %.2f degrees between, "
                            "the answer was turned by %.2f; %.2f degrees apart\n",
                            asked, k, angleDeg(truthM3d(truths[asked]), truthM3d(truth)), angleDeg(answered, relocated),
                            angleDeg(applied, truthTurn));
                EXPECT_LE(angleDeg(applied, truthTurn), 0.5 + 0.05 * double(k - asked)) << k;
            }
            ++relocations;
        }
        if (tracksOnFrom == 0 && log.countEnding("DEBUG: Relocate succeeded") > 0) tracksOnFrom = k;
        if (tracksOnFrom > 0 && k > tracksOnFrom) {
            EXPECT_EQ(VIO::VIOSTATE_TRACKING, core->getResults().vioState) << k;
            EXPECT_GT(status.pose_quality, 0.0f) << k;
            after.push_back(VkSequence::PoseD());
            const VIO::SE3Pose& body = core->getResults().bodyPose;
            for (size_t a = 0; a < 3; ++a) {
                after.back().t[a] = double(body.translation().getItem(a));
                for (size_t b = 0; b < 3; ++b) after.back().R[a][b] = double(body.rotation().getItem(a, b));
            }
            afterTruth.push_back(VkSequence::truthAt(sequence, t));
            EXPECT_LE(degreesFrom(afterTruth.back(), body), 10.0) << k;
        }
        if (tracksOnFrom > 0 && k == tracksOnFrom + kFramesTrackedOn) break;
    }

    ASSERT_EQ(1, log.count(kStartRelocating));
    ASSERT_GT(sceneBack, kFirstBlank);
    EXPECT_LT(sceneBack, kFirstBlank + kMaxBlankFrames);
    EXPECT_GE(firstSuccess, sceneBack) << "relocalised on a blank frame";
    ASSERT_GT(firstSuccess, 0u) << "no relocalisation";
    EXPECT_GE(relocations, 1u);
    // Relocalised from the first scene frames on, never on a blank one: few
    // of the relocaliser's answers since the scene came back go before one is
    // taken. On the camera thread an answer comes each frame (one held back
    // that many frames later); on its own thread as often as the host lets
    // it, so there the answers are counted, not the frames.
    const size_t answers = turning->answersBetween(sceneBack, firstSuccess);
    std::printf("%zu answers from the scene's return to the first taken\n", answers);
    EXPECT_LE(answers, 4u);
    if (!async) {
        EXPECT_LE(firstSuccess, sceneBack + 10 + GetParam().held);
    }
    // The relocated filter goes on tracking: the pose passed the test, and
    // every frame after it tracks with the truth's orientation.
    ASSERT_GT(tracksOnFrom, firstSuccess) << "the relocated pose was not accepted";
    EXPECT_EQ(0, log.count("DEBUG: Relocate failed"));
    ASSERT_EQ(kFramesTrackedOn, after.size());
    // The high-rate pose is the relocated filter's, not its own drift since
    // the loss bled off while the pose is given.
    EXPECT_LT(worstHighRate, 0.02);
    for (const std::string& m : log.messages()) {
        if (m.find("Relocated pose refused: ") != std::string::npos) std::printf("%s\n", m.c_str());
    }
    if (GetParam().turn != Turn::NONE) {
        // The turned pose fits the map's points but not the gyroscope: it is
        // refused, the tracker stays lost, and a later frame relocalises.
        EXPECT_EQ(1, turning->turned());
        EXPECT_GE(log.count("Relocated pose refused: "), 1);
    }
    // Where the tracked-on body is against the truth. Not bounded: the
    // sequence's wall repeats its texture every 3.072 m along both of its
    // axes, and the relocaliser can take the view for the one a period away.
    const double offset[3] = {after[0].t[0] - afterTruth[0].t[0], after[0].t[1] - afterTruth[0].t[1],
                              after[0].t[2] - afterTruth[0].t[2]};
    std::printf("tracked on from frame %zu for %zu frames; position offset from the truth (%.3f, %.3f, %.3f) m\n",
                tracksOnFrom, kFramesTrackedOn, offset[0], offset[1], offset[2]);
    if (async) {
        EXPECT_EQ(1, log.countStartingWith("AR DEBUG: SLAMRelocator::work()  started.  priority: "));
        EXPECT_GE(log.count("relocateTime = "), 1);
        // Polled once per frame: the request, then its answer.
        EXPECT_GE(log.count("RelocatorState 0 numFramesRelocating="), 1);
        EXPECT_GE(log.count("RelocatorState 2 numFramesRelocating="), 1);
    } else {
        EXPECT_EQ(0, log.count("relocateTime = "));
        EXPECT_EQ(0, log.count("RelocatorState "));
    }
    std::printf("%s relocation: lost from frame %zu, the scene back at frame %zu, relocalised at frame %zu\n",
                async ? "asynchronous" : "synchronous", kFirstBlank, sceneBack, firstSuccess);
    // Blank frames are stationary: they track nothing, and counting the map
    // points the tracks know takes no earlier frame's track for this one's.
    EXPECT_EQ(0, log.count("AR_ASSERT"));
    tracker.reset();
}

std::vector<RelocationCase> relocationCases() {
    std::vector<RelocationCase> cases = {RelocationCase{false, Turn::NONE, 0.0}, RelocationCase{true, Turn::NONE, 0.0},
                                         RelocationCase{false, Turn::ABOUT_GRAVITY, -14.0},
                                         RelocationCase{true, Turn::ACROSS_GRAVITY, 14.0},
                                         RelocationCase{true, Turn::NONE, 0.0, 12},
                                         RelocationCase{false, Turn::NONE, 0.0, 12}};
#if defined(__SANITIZE_THREAD__)
    // A turned case relocalises on a later frame after its refusal, so on each
    // thread it runs the plain road too; under ThreadSanitizer (minutes a case)
    // the two turned cases carry both threads.
    cases.erase(cases.begin(), cases.begin() + 2);
    cases.resize(2);
#endif
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Modes, SensorFusionCoreRelocation, ::testing::ValuesIn(relocationCases()),
                         [](const ::testing::TestParamInfo<RelocationCase>& info) {
                             std::string name = info.param.async ? "OnTheRelocatorThread" : "OnTheCameraThread";
                             if (info.param.turn == Turn::ABOUT_GRAVITY) name += "FirstPoseTurnedInYaw";
                             if (info.param.turn == Turn::ACROSS_GRAVITY) name += "FirstPoseTilted";
                             if (info.param.held > 0) name += "AnswersHeld" + std::to_string(info.param.held) + "Frames";
                             return name;
                         });

}  // namespace
