// The slice-map tracker from the factory with its own mapping side, fed in
// time order through the tracker interface with its time-stamp validation:
// without a map it gives no pose, black frames are a camera input that gives
// none, and after a stretch of dropped frames (the front end refuses the IMU
// samples of the stretch) the filter restarts instead of integrating across
// it, without the score of the pose it had; back from covered cameras it
// takes up its old map where it finds it again, else it starts a new one. A
// stuck stream while it walks is taken as a dark one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AR/Common/ConfigNode.h"
#include "AR/Math/VectorFunctions.h"
#include "TrackerInterface/HeadTrackerFactory.h"
#include "VIO/trackers/Tracker3_5Core.h"
#include "VIO/trackers/TrackerCoreSteps.h"
#include "VkSequence/DeviceXml.h"
#include "VkSequence/Sequence.h"
#include "VkTest/ImuSample.h"
#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"

namespace {

struct FrameOutcome {
    double t;  // seconds from the start
    bool fed;
    VIO::TrackingStatus status;
    // The filter's body position after the frame.
    AR::Math::Vec3F position = AR::Math::Vec3F(0.0f, 0.0f, 0.0f);
    // The filter's gravity in the body frame and its gyroscope bias.
    AR::Math::Vec3F gravityInBody = AR::Math::Vec3F(0.0f, 0.0f, 0.0f);
    AR::Math::Vec3F gyroscopeBias = AR::Math::Vec3F(0.0f, 0.0f, 0.0f);
    // The high-rate pose's position of the first IMU pair after the frame.
    bool highRate = false;
    AR::Math::Vec3F highRatePosition = AR::Math::Vec3F(0.0f, 0.0f, 0.0f);
};

// Called before each frame is fed, with the frame's time (seconds from the start).
typedef std::function<void(VIO::Tracker3_5Core& core, double t)> BeforeFrame;

// A blank view: mid grey with a grey level of noise, new in every frame (the
// same image again would be a stuck stream).
void fillBlank(AR::CV::Image8& image, uint32_t seed) {
    uint32_t state = seed * 2654435761u + 1u;
    uint8_t* pixel = image.pixels();
    for (uint32_t i = 0; i < image.numPixelsBuffer(); ++i) {
        state = state * 1664525u + 1013904223u;
        pixel[i] = uint8_t(127 + (state >> 30));
    }
}

// Every IMU pair up to 10 ms past each frame, then the frame unless it is
// dropped. From stuckStart for stuckSeconds both streams are stuck: they hand
// over the image of the last frame before again, stamped with the frame's
// time; with twice, of every second frame (cameras sending each frame twice).
// The frames in blank are a blank view: lit, with nothing to see (a blank
// wall filling it).
std::vector<FrameOutcome> run(const VkSequence::SequenceSettings& settings, const BeforeFrame& beforeFrame = nullptr,
                              double stuckStart = -1.0, double stuckSeconds = 0.0, bool twice = false,
                              const VkSequence::FrameSpan& blank = VkSequence::FrameSpan()) {
    const VkSequence::Sequence sequence(settings);
    const bool mono = settings.numCameras == 1;
    VkTest::TempDir dir;
    VkTest::ScopedWorkingDir inDir(dir.dir());
    TrackerInterface::HeadTrackerFactory::setCreators(TrackerInterface::HeadTrackerFactory::defaultCreators());
    AR::Common::ConfigNode config, device;
    const std::string text = std::string("<VIO><Tracker3_5 enabled=\"true\"/><SFConfig><Stereo useStereoVIO=\"") +
                             (mono ? "false" : "true") +
                             "\"/><SliceMapping enabled=\"true\"/><Relocator enabled=\"true\"/>"
                             "<Logging level=\"3\"/></SFConfig></VIO>";
    EXPECT_TRUE(config.setFromXMLString(text.c_str()));
    EXPECT_TRUE(device.setFromXMLString(VkSequence::deviceXml(sequence, true, mono).c_str()));
    std::unique_ptr<TrackerInterface::HeadTrackerInterface> tracker(
        TrackerInterface::HeadTrackerFactory::create(config, device, nullptr));
    std::vector<FrameOutcome> outcomes;
    EXPECT_NE(nullptr, tracker.get());
    if (!tracker) return outcomes;
    VIO::Tracker3_5Core* core = dynamic_cast<VIO::Tracker3_5Core*>(tracker.get());
    EXPECT_NE(nullptr, core);
    if (!core) return outcomes;
    size_t imu = 0;
    AR::CV::Image8 frames[2];
    size_t shown = 0;
    for (size_t k = 0; k < sequence.numFrames(); ++k) {
        const int64_t frameTime = sequence.frameTimeNs(k);
        const double t = sequence.secondsOf(frameTime);
        if (!(stuckStart <= t && t < stuckStart + stuckSeconds) || (twice && k % 2 == 0)) shown = k;
        for (; imu < sequence.numImuSamples() && sequence.imuTimeNs(imu) <= frameTime + 10000000; ++imu) {
            const VkSequence::ImuSample& s = sequence.imuSample(imu);
            VIO::HRpose pose;
            const bool hasPose = tracker->imuUpdate(VkTest::imuSample(s.timeNs, 1, s.gyroscope),
                                                    VkTest::imuSample(s.timeNs, 0, s.accelerometer), pose);
            if (hasPose && !outcomes.empty() && outcomes.back().fed && !outcomes.back().highRate) {
                outcomes.back().highRate = true;
                outcomes.back().highRatePosition = pose.Tsb;
            }
        }
        FrameOutcome o;
        o.t = sequence.secondsOf(frameTime);
        o.fed = !sequence.frameDropped(k);
        if (beforeFrame) beforeFrame(*core, o.t);
        if (o.fed) {
            VIO::ImgPtrVector images(uint32_t(settings.numCameras));
            for (int c = 0; c < settings.numCameras; ++c) {
                sequence.renderFrame(shown, c, frames[c]);
                if (blank.contains(o.t)) fillBlank(frames[c], uint32_t(k * 2 + size_t(c)));
                frames[c].setDataTimestamp(AR::Common::TimeStamp::fromNanoSeconds(frameTime));
                images.addImage(c, &frames[c]);
            }
            EXPECT_TRUE(tracker->cameraUpdate(images, o.status)) << k;
            o.position = core->getStateManager().getState().getNavStates().Tsb;
            const VIO::State::NavigationStates& nav = core->getStateManager().getState().getNavStates();
            o.gravityInBody = nav.Rsb.T() * nav.Gravity;
            o.gyroscopeBias = nav.wBias;
        }
        outcomes.push_back(o);
    }
    return outcomes;
}

VkSequence::SequenceSettings walk(int numCameras, double motionSeconds) {
    VkSequence::SequenceSettings s = VkSequence::trackingSettings(numCameras, 320);
    s.motion.restSeconds = 0.5;
    s.motion.motionSeconds = motionSeconds;
    return s;
}

// The keyframes after a map's first that tracked none of the map's points:
// each seeded a cloud of its own. The new map's second keyframe did so when the
// slice was emptied again on the frame after the first keyframe's, its points
// placed from a pose nothing had corrected yet.
int keyframesSeedingAMapOfTheirOwn(const VkTest::LogCapture& log) {
    const std::string tracked = "Number of map points tracked by VIO = ";
    const std::string added = "VIOMapping added new keyframe id = ";
    int lastTracked = -1, count = 0;
    for (const std::string& m : log.messages()) {
        const size_t t = m.find(tracked);
        if (t != std::string::npos) lastTracked = std::atoi(m.c_str() + t + tracked.size());
        const size_t a = m.find(added);
        if (a != std::string::npos && std::atoi(m.c_str() + a + added.size()) > 0 && lastTracked == 0) ++count;
    }
    return count;
}

// How far the distance the filter travelled from frame from to frame k is off
// the truth's.
double distanceError(const VkSequence::Sequence& sequence, const std::vector<FrameOutcome>& frames, size_t from,
                     size_t k) {
    const double tracked = double(AR::Math::length(frames[k].position - frames[from].position));
    const VkSequence::Vec3 d =
        sequence.trajectory().at(frames[k].t).p_WB - sequence.trajectory().at(frames[from].t).p_WB;
    return std::fabs(tracked - std::sqrt(AR::Math::dot(d, d)));
}

// A single camera at rest gives the mono mapper no parallax for its first
// keyframes: no map, no visual measurement, and the pose is the IMU's alone.
// Each pose given has not left the rest by 5 cm; here none is given.
TEST(Tracker3_5CoreLossTest, WithoutAMapMonoGivesNoPoseAtRest) {
    VkSequence::SequenceSettings settings = walk(1, 0.0);
    settings.motion.restSeconds = 3.0;
    const std::vector<FrameOutcome> frames = run(settings);
    ASSERT_FALSE(frames.empty());
    int given = 0;
    AR::Math::Vec3F first(0.0f, 0.0f, 0.0f);
    for (const FrameOutcome& f : frames) {
        if (!(f.status.pose_quality > 0.0f)) continue;
        if (given++ == 0) first = f.status.pose.translation();
        EXPECT_LT(AR::Math::length(f.status.pose.translation() - first), 0.05f) << f.t;
    }
    EXPECT_EQ(0, given);
}

// Black frames for 1 s of a stereo walk: each is reported with camera quality
// 0 and the low-light bit, and the images that follow again with camera quality 1.
// The pose, seeing no map feature, is lost at once: no black frame gives a
// pose quality above 0, while the map score of the frames before them would
// have taken seconds to fall to 0.
TEST(Tracker3_5CoreLossTest, BlackFramesHaveNoCameraQualityAndTheLowLightBit) {
    VkSequence::SequenceSettings settings = walk(2, 2.5);
    settings.blackFrames.start = 1.5;
    settings.blackFrames.seconds = 1.0;
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_WARNING);
    const std::vector<FrameOutcome> frames = run(settings);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(0, log.count("AR_ASSERT"));
    int black = 0, after = 0;
    for (const FrameOutcome& f : frames) {
        if (f.t >= 1.5 && f.t < 2.5) {
            ++black;
            EXPECT_EQ(0.0f, f.status.camera_quality) << f.t;
            EXPECT_EQ(VIO::LOW_LIGHT_ERROR, f.status.failStatus.bits & VIO::LOW_LIGHT_ERROR) << f.t;
            EXPECT_EQ(0.0f, f.status.pose_quality) << f.t;
        } else if (f.t >= 1.0 && f.t < 1.5) {
            EXPECT_GT(f.status.pose_quality, 0.3f) << f.t;
        } else if (f.t >= 2.6) {
            ++after;
            EXPECT_EQ(1.0f, f.status.camera_quality) << f.t;
            EXPECT_EQ(0u, f.status.failStatus.bits & VIO::LOW_LIGHT_ERROR) << f.t;
        }
    }
    EXPECT_EQ(20, black);
    EXPECT_GT(after, 5);
}

// Cameras covered from the start: at rest for 0.5 s, then 1.5 s of the walk
// in the dark. The filter waits for the first image with light (started on the
// first dark one, it carried the IMU alone until the light came, its map
// started from there in the dark and, on 60 s circuits, its covariance broke
// in 4 of 9 runs: over a hundred restarts, poses metres off). From the first
// pose it tracks the truth's motion.
TEST(Tracker3_5CoreLossTest, CoveredFromTheStartTheFilterStartsWithTheLight) {
    VkSequence::SequenceSettings settings = walk(2, 5.0);
    settings.blackFrames.start = 0.0;
    settings.blackFrames.seconds = 2.0;
    const VkSequence::Sequence sequence(settings);
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_DEBUG);
    const std::vector<FrameOutcome> frames = run(settings);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(0, log.count("AR_ASSERT"));
    EXPECT_EQ(0, log.count("frames without it ("));
    EXPECT_EQ(0, log.count("not positive definite"));
    EXPECT_GT(log.count("cannot initialize filter on a dark or glaring image"), 0);
    size_t first = 0;
    while (first < frames.size() && !(frames[first].status.pose_quality > 0.0f)) ++first;
    ASSERT_LT(first + 40, frames.size());
    // No pose in the dark.
    EXPECT_GE(frames[first].t, 2.0);
    int given = 0;
    for (size_t k = first; k < frames.size(); ++k) {
        if (!(frames[k].status.pose_quality > 0.0f)) continue;
        ++given;
        EXPECT_LT(distanceError(sequence, frames, first, k), 0.05) << frames[k].t;
    }
    EXPECT_GT(given, 40);
}

// Both streams stuck for a second while the rig walks: the features keep
// their place while the gyroscope turns, and without a stand-in the filter
// followed the images off the motion (on a walk recording with both streams
// stuck for 10 s, 103 poses over 10 cm off at a quality above 0.5, up to
// 0.9 m). The repeated images from the second on are taken as dark ones.
TEST(Tracker3_5CoreLossTest, StuckStreamsWhileWalkingAreTakenAsDark) {
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_WARNING);
    const std::vector<FrameOutcome> frames = run(walk(2, 2.5), nullptr, 1.5, 1.0);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(0, log.count("AR_ASSERT"));
    EXPECT_EQ(1, log.count("camera 0 repeats its last image"));
    EXPECT_EQ(1, log.count("camera 1 repeats its last image"));
    EXPECT_EQ(1, log.count("Camera 0 sends new images again after 20 repeated ones"));
    int stuck = 0;
    for (size_t k = 0; k < frames.size(); ++k) {
        const FrameOutcome& f = frames[k];
        if (f.t >= 1.0 && f.t < 1.5) {
            EXPECT_GT(f.status.pose_quality, 0.3f) << f.t;
        } else if (f.t >= 1.5 && f.t < 2.5 && stuck++ == 0) {
            // The first repeat of both shows nothing new: carried on the IMU
            // at the qualities of the frame before.
            EXPECT_EQ(frames[k - 1].status.pose_quality, f.status.pose_quality) << f.t;
            EXPECT_EQ(1.0f, f.status.camera_quality) << f.t;
        } else if (f.t >= 1.5 && f.t < 2.5) {
            EXPECT_EQ(0.0f, f.status.camera_quality) << f.t;
            EXPECT_EQ(0.0f, f.status.pose_quality) << f.t;
        }
    }
    EXPECT_EQ(20, stuck);
}

// Both cameras sending each frame twice while the rig walks: each repeat was
// taken as dark, and the tracker lost its map features every other frame (on
// a walk recording, lost and back 595 times). A repeat shows nothing new: the
// IMU carries the pose over it at the quality before, and the next image is
// tracked as if the repeat had not been. The pose keeps its quality over the
// span and the truth's distances.
TEST(Tracker3_5CoreLossTest, FramesSentTwiceWhileWalkingAreCarriedOnTheImu) {
    const VkSequence::SequenceSettings settings = walk(2, 4.0);
    const VkSequence::Sequence sequence(settings);
    const double start = 1.5, seconds = 2.0;
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_WARNING);
    const std::vector<FrameOutcome> frames = run(settings, nullptr, start, seconds, true);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(0, log.count("AR_ASSERT"));
    EXPECT_EQ(0, log.count("repeats its last image"));
    size_t first = 0;
    while (first < frames.size() && frames[first].t < start) ++first;
    ASSERT_GT(first, 0u);
    ASSERT_GT(frames[first - 1].status.pose_quality, 0.3f);
    const VkSequence::Vec3 truthStart = sequence.trajectory().at(frames[first - 1].t).p_WB;
    double worst = 0.0, farthest = 0.0;
    size_t k = first;
    for (; k < frames.size() && frames[k].t < start + seconds + 1.0; ++k) {
        EXPECT_GT(frames[k].status.pose_quality, 0.3f) << frames[k].t;
        const VkSequence::Vec3 truth = sequence.trajectory().at(frames[k].t).p_WB - truthStart;
        const double truePath = std::sqrt(AR::Math::dot(truth, truth));
        const double moved = double(AR::Math::length(frames[k].position - frames[first - 1].position));
        worst = std::max(worst, std::fabs(moved - truePath));
        farthest = std::max(farthest, truePath);
    }
    ASSERT_GT(k, first + 40);
    ASSERT_GT(farthest, 0.1);
    EXPECT_LT(worst, 0.02 + 0.05 * farthest) << "worst " << worst;
}

// A rig at rest whose gyroscope is biased far beyond the filter's starting
// uncertainty: the still images were taken for a stuck stream, and the
// tracker gave no pose (on a recording with a 20 s rest and 30 s of walking,
// not one). The accelerometer shows the rig still: the filter learns the bias
// at rest, keeps its pose there and tracks the walk after it.
TEST(Tracker3_5CoreLossTest, ARigAtRestWithAnUnlearntGyroscopeBiasTracksItsRepeatedImages) {
    VkSequence::SequenceSettings settings = walk(2, 3.0);
    settings.motion.restSeconds = 3.0;
    settings.imu.gyroscopeBias = VkSequence::Vec3(0.15, -0.08, 0.10);
    const VkSequence::Sequence sequence(settings);
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_WARNING);
    const std::vector<FrameOutcome> frames = run(settings);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(0, log.count("AR_ASSERT"));
    size_t first = 0;
    while (first < frames.size() && frames[first].t < 1.0) ++first;
    size_t restEnd = first;
    while (restEnd + 1 < frames.size() && frames[restEnd + 1].t < settings.motion.restSeconds) ++restEnd;
    ASSERT_LT(restEnd + 1, frames.size());
    for (size_t k = first; k < frames.size(); ++k) EXPECT_GT(frames[k].status.pose_quality, 0.25f) << frames[k].t;
    for (size_t k = first; k <= restEnd; ++k) {
        EXPECT_LT(double(AR::Math::length(frames[k].position - frames[first].position)), 0.005) << frames[k].t;
    }
    for (size_t a = 0; a < 3; ++a) {
        EXPECT_NEAR(settings.imu.gyroscopeBias.getItem(a), double(frames[restEnd].gyroscopeBias.getItem(a)), 0.002)
            << a;
    }
    for (size_t k = restEnd; k < frames.size(); ++k) {
        const VkSequence::Vec3 d =
            sequence.trajectory().at(frames[k].t).p_WB - sequence.trajectory().at(frames[restEnd].t).p_WB;
        EXPECT_LT(distanceError(sequence, frames, restEnd, k), 0.01 + 0.05 * std::sqrt(AR::Math::dot(d, d)))
            << frames[k].t;
    }
}

// 1.5 s without frames: the frame after it says the tracker is lost, nothing
// asserts, and the restarted filter asks for a new map and does not inherit the
// map score of the pose it had: its quality starts from that of a new map, 0.3
// (the reset level of 1.3), at most one frame's rise above it (the level moves
// by at most (2 - 1.3) / 120 a frame on a small map); the new map's second
// keyframe tracks the first's points.
TEST(Tracker3_5CoreLossTest, AFrameGapRestartsTheFilterInANewMapWithoutTheOldScore) {
    VkSequence::SequenceSettings settings = walk(2, 3.5);
    settings.droppedFrames.start = 1.5;
    settings.droppedFrames.seconds = 1.5;
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_DEBUG);
    const std::vector<FrameOutcome> frames = run(settings);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(0, log.count("AR_ASSERT"));
    EXPECT_EQ(1, log.countEnding("Tracking lost at a gap in the IMU samples: the filter restarts"));
    EXPECT_EQ(1, log.countEnding("SimplifiedVIOMapping::startNewMap()"));
    EXPECT_EQ(0, keyframesSeedingAMapOfTheirOwn(log));
    size_t k = 0;
    while (k < frames.size() && frames[k].t < 3.0) ++k;
    ASSERT_LT(k + 10, frames.size());
    EXPECT_GT(frames[k - 31].status.pose_quality, 0.3f);
    EXPECT_EQ(0.0f, frames[k].status.pose_quality);
    EXPECT_EQ(VIO::LOW_FEATURE_COUNT_ERROR, frames[k].status.failStatus.bits & VIO::LOW_FEATURE_COUNT_ERROR);
    size_t given = k + 1;
    while (given < frames.size() && !(frames[given].status.pose_quality > 0.0f)) ++given;
    ASSERT_LT(given, frames.size());
    EXPECT_LE(frames[given].status.pose_quality, 0.3f + 0.7f / 120.0f + 1e-5f) << frames[given].t;
}

// Frames dropped for 1 s while the rig walks: the filter restarts in motion
// and asks for a new map. Its bootstrap, a few frames later, set the map score
// back to that of a start, so the old map's features, tracked from the
// restarted pose, pulled the filter off the motion until the new map came
// (its tilt 8 to 11 degrees off, its first pose 3.2 s after the frames came
// back). The old map's features are now left until the new map starts: the
// tilt stays that of the bootstrap (the motion's acceleration, here under 3
// degrees), and the new map's first pose comes within 2 s. The new map's poses
// follow the truth's distances, within 8 cm: about 2 s after its start the new
// map's adjustment moves it by 2 to 5 cm, on a loaded host by up to 6.5 cm
// (ninety runs at once: 6 of 90 beyond 5 cm, the rest 17 to 37 mm). While the
// filter is pulled onto the motion the high-rate pose takes it at once (9 cm
// off it without).
TEST(Tracker3_5CoreLossTest, AFrameGapRestartTracksTheNewMapNotTheOld) {
    VkSequence::SequenceSettings settings = walk(2, 9.0);
    settings.droppedFrames.start = 4.0;
    settings.droppedFrames.seconds = 1.0;
    const VkSequence::Sequence sequence(settings);
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_WARNING);
    const std::vector<FrameOutcome> frames = run(settings);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(1, log.countEnding("Tracking lost at a gap in the IMU samples: the filter restarts"));
    size_t first = 0;
    while (first < frames.size() && !(frames[first].t > 5.0 && frames[first].status.pose_quality > 0.0f)) ++first;
    ASSERT_LT(first + 20, frames.size());
    EXPECT_LT(frames[first].t, 7.0);
    const VkSequence::Vec3 g(0.0, 0.0, -settings.imu.gravity);
    double worstTilt = 0.0, worstDistance = 0.0, worstHighRate = 0.0;
    for (size_t k = first; k < frames.size(); ++k) {
        const FrameOutcome& f = frames[k];
        if (!f.fed) continue;
        const VkSequence::BodyState truth = sequence.trajectory().at(f.t);
        const VkSequence::Vec3 gTrue = truth.R_WB.T() * g;
        double dot = 0.0;
        for (size_t i = 0; i < 3; ++i) dot += gTrue.getItem(i) * double(f.gravityInBody.getItem(i));
        const double cosine = dot / (settings.imu.gravity * double(AR::Math::length(f.gravityInBody)));
        worstTilt = std::max(worstTilt, std::acos(std::min(1.0, cosine)) * 180.0 / M_PI);
        worstDistance = std::max(worstDistance, distanceError(sequence, frames, first, k));
        if (f.t < frames[first].t + 1.5 && f.status.pose_quality > 0.0f && f.highRate)
            worstHighRate = std::max(worstHighRate, double(AR::Math::length(f.highRatePosition - f.position)));
    }
    EXPECT_LT(worstTilt, 4.0);
    EXPECT_LT(worstDistance, 0.08);
    EXPECT_LT(worstHighRate, 0.02);
}

// The cameras covered for 1.5 s of a stereo walk, while the pose the filter
// carries on the IMU alone drifts (as a real rig's MEMS unit drifts by tens of
// centimetres in 3 s). Where the old map's features are found again from the
// drifted pose, the tracker takes up the old map and its pose is right again;
// where it finds only a few of them, a pose from them is a wrong one: the
// first frame back gives the filter no pose (quality 0) and the tracker starts
// a new map from where it stands, in which it tracks the truth's motion
// (without it, it mapped on in the old map from 2 m off; after a drift of 1 m
// it tracked on 0.6 to 0.8 m wrong at quality 0.3 where a third of the old
// features matched at wrong places, which is not told apart). No pose of the
// old map at a quality above 0 is more than 5 cm wrong: the distance from the
// pose before the dark against the truth's. A blank view (lit, nothing to
// see) is taken alike, but its loss is given 2 s: after 1.5 s the old map is
// found again, 2 s into a longer one a new map starts where the old is not
// found (it used to wait for the map score to fall to 0, in a dim room six
// seconds in which the filter drifted on the IMU alone, and the new map then
// started from the drifted velocity at the wrong scale).
struct CoveredCase {
    const char* name;
    float driftMetres;
    bool newMap;
    // The span a blank view (lit, nothing to see) in place of covered cameras.
    bool blank;
    // How long the cameras are covered or the view is blank.
    double seconds;
};

class Tracker3_5CoreCoveredTest : public ::testing::TestWithParam<CoveredCase> {};

TEST_P(Tracker3_5CoreCoveredTest, AFarDriftedPoseStartsANewMapInsteadOfAWrongPose) {
    const CoveredCase& c = GetParam();
    VkSequence::FrameSpan span;
    span.start = 2.0;
    span.seconds = c.seconds;
    const double backTime = span.start + span.seconds;
    VkSequence::SequenceSettings settings = walk(2, backTime + 1.5);
    if (!c.blank) settings.blackFrames = span;
    const VkSequence::Sequence sequence(settings);
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_DEBUG);
    bool drifted = false;
    const auto drift = [&](VIO::Tracker3_5Core& core, double t) {
        if (drifted || t < 3.0) return;
        drifted = true;
        VIO::SE3Pose shift;
        shift.translation() = VIO::V3(c.driftMetres, 0.0f, 0.0f);
        core.stateManagerForTesting().realignPose(shift);
    };
    const std::vector<FrameOutcome> frames =
        run(settings, drift, -1.0, 0.0, false, c.blank ? span : VkSequence::FrameSpan());
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(0, log.count("AR_ASSERT"));
    const int newMaps = c.newMap ? 1 : 0;
    EXPECT_EQ(newMaps, log.count("frames without it (")) << c.name;
    EXPECT_EQ(newMaps, log.countEnding("SimplifiedVIOMapping::startNewMap()")) << c.name;
    EXPECT_EQ(0, keyframesSeedingAMapOfTheirOwn(log)) << c.name;

    // A blank view is lit: it is not taken for the dark.
    for (const FrameOutcome& f : frames) {
        if (!c.blank || !span.contains(f.t)) continue;
        EXPECT_EQ(0u, f.status.failStatus.bits & VIO::LOW_LIGHT_ERROR) << f.t;
    }

    size_t before = 0, back = 0;
    while (back < frames.size() && frames[back].t < backTime) {
        if (frames[back].t < span.start) before = back;
        ++back;
    }
    ASSERT_LT(back + 20, frames.size());
    ASSERT_GT(frames[before].status.pose_quality, 0.0f);
    if (c.newMap) {
        EXPECT_EQ(0.0f, frames[back].status.pose_quality);
    }
    size_t k = back;
    int oldMap = 0, newMap = 0;
    for (; k < frames.size() && frames[k].status.pose_quality > 0.0f; ++k, ++oldMap)
        EXPECT_LT(distanceError(sequence, frames, before, k), 0.05) << c.name << ", old map at " << frames[k].t << " s";
    while (k < frames.size() && !(frames[k].status.pose_quality > 0.0f)) ++k;
    for (const size_t first = k; k < frames.size() && frames[k].status.pose_quality > 0.0f; ++k, ++newMap)
        EXPECT_LT(distanceError(sequence, frames, first, k), 0.05) << c.name << ", new map at " << frames[k].t << " s";
    EXPECT_EQ(frames.size(), k) << c.name << ": lost again at " << frames[k].t << " s";
    // The high-rate pose, which drifted on the IMU alone in the dark, is back
    // on the tracked pose with the first pose given.
    double worstHighRate = 0.0;
    for (size_t j = back; j < frames.size(); ++j) {
        if (!(frames[j].status.pose_quality > 0.0f) || !frames[j].highRate) continue;
        worstHighRate =
            std::max(worstHighRate, double(AR::Math::length(frames[j].highRatePosition - frames[j].position)));
    }
    EXPECT_LT(worstHighRate, 0.02) << c.name;
    EXPECT_GT(c.newMap ? newMap : oldMap, 20) << c.name;
    EXPECT_EQ(0, c.newMap ? oldMap : newMap) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Drift, Tracker3_5CoreCoveredTest,
                         ::testing::Values(CoveredCase{"notDrifted", 0.0f, false, false, 1.5},
                                           CoveredCase{"halfAMetreFoundAgain", 0.5f, false, false, 1.5},
                                           CoveredCase{"twoMetresNotFound", 2.0f, true, false, 1.5},
                                           CoveredCase{"blankFoundAgain", 0.0f, false, true, 1.5},
                                           CoveredCase{"longBlankTwoMetresNotFound", 2.0f, true, true, 4.0}),
                         [](const ::testing::TestParamInfo<CoveredCase>& info) { return info.param.name; });

}  // namespace
