/*
 * Drives the filter core's in-state measurement update with hand-made features and checks how the
 * state, the feature budget and the outlier flags answer. The main fixture sets up a tracking core
 * and one stereo frame, puts features into the filter state and the feature manager side by side,
 * predicts where the cameras see them, then writes measurements at a chosen offset from those
 * predictions. Prediction has to come before measuring, because measurements are built from the
 * predicted entries. Map features take another way in: a mapper handed to the core selects them,
 * and they are measured from a camera pose given by the test. A second fixture tries the stereo
 * error limit on a single feature.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "AR/Common/ConfigNode.h"
#include "InStateFeatureTestSupport.h"
#include "SensorFusionCoreTestSupport.h"
#include "VIO/trackers/FeatureMapper.h"
#include "VkTest/LogCapture.h"

using namespace SFCoreTest;
using VIO::FrameId;
using VIO::V2;
using VIO::V3;

namespace {

constexpr int64_t kFrame = 2000000000;

// A feature mapper whose map client heard of a loop closing.
class ClosingMapper : public VIO::FeatureMapper {
public:
    // Gives the news once: the first call returns true and sets mTold, later calls return false. A
    // case that needs another closing needs a new mapper.
    bool takeLoopClosed() override {
        const bool told = !mTold;
        mTold = true;
        return told;
    }

private:
    bool mTold = false;
};

// The usual order in a test is addFeatures, predict, measureAll, then the core's update. The
// fixture keeps the two images itself, since the pyramids are set from raw pointers to them.
class SensorFusionCoreInStateTest : public CoreFixture {
protected:
    void SetUp() override { restart(""); }

    // Starts over with a new core, so a test can run several configurations in a loop without
    // features or pose carried over from the case before.
    void restart(const std::string& config) {
        startCore(config);
        // Tracking state and gravity are set by hand, as no IMU samples or frames are run here to
        // bring the filter to that point.
        core->setTrackingStateForTesting(VIO::VIOSTATE_TRACKING, true);
        left = makeImage(64, 48, kFrame);
        right = makeImage(64, 48, kFrame);
        VIO::ImgPtrVector images(2);
        images.addImage(0, left.get());
        images.addImage(1, right.get());
        frames.setImages(images, core->getTasks(), false);
        core->stateManagerForTesting().initGravity(V3(0.0f, 0.0f, 9.81f));
    }

    // n features 2 m ahead spread over the image, in the state and the manager.
    void addFeatures(int n) {
        // Five columns and as many rows as n needs; i / 5 is an integer division. Feature 7 is
        // column 2 of row 1, so a = 0 and b = -0.1.
        for (int i = 0; i < n; ++i) {
            const float a = -0.3f + 0.6f * float(i % 5) / 4.0f;
            const float b = -0.2f + 0.4f * float(i / 5) / 4.0f;
            // The state and the manager get their entry in the same pass, so index i means the
            // same feature in both. Adding to one alone would shift that pairing.
            core->stateManagerForTesting().appendNewFeature(V3(a, b, 2.0f), 0.2f, VIO::M2x2(1e-4f, 0.0f, 0.0f, 1e-4f));
            core->getInStateFeatureManager().getFeatures().push_back(InStateTest::makeFeature(2 * (i + 1), -1, true));
        }
    }

    // Refills the measurement entries from the current state, so a call after an update shows
    // where the corrected filter expects the features.
    void predict() {
        VIO::KPI::Stats stats;
        core->getInStateFeatureManager().predictFeatureLocations(frames, core->getResetState(), stats,
                                                                 V3(0.0f, 0.0f, 0.0f));
    }

    // Measures every feature in camera c offset from its prediction.
    void measureAll(int c, float offset) {
        // Needs a predict() since the last addFeatures: entry i is read as the prediction of
        // feature i, with no check that it exists. The offset goes on the first coordinate alone.
        const VIO::InStateFeatureMeasurement& m = core->getInStateFeatureManager().getMeasurement(c);
        VIO::InStateFeatureVector& features = core->getInStateFeatureManager().getFeatures();
        for (uint32_t i = 0; i < features.size(); ++i) {
            const float* p = m.getEntries()[i].predicted;
            InStateTest::measure(features[i], FrameId(frames.getTimestamp(), c), V2(p[0] + offset, p[1]), 1e-4f);
        }
    }

    // A feature mapper of the core that offers the points as map features,
    // each measured in camera 0 where a camera at cameraPose sees it; one
    // that tells of a loop closing once when closing.
    const VIO::FeatureBasePtrVector& offerMapFeatures(const std::vector<V3>& points, const VIO::SE3Pose& cameraPose,
                                                      bool closing = false) {
        // The raw pointer is kept because ownership moves to the core below; the tests use it
        // afterwards to question the mapper.
        std::unique_ptr<VIO::FeatureMapper> owned(closing ? new ClosingMapper() : new VIO::FeatureMapper());
        mapper = owned.get();
        // An EXPECT and not an ASSERT, since gtest's ASSERT macros return without a value and this
        // function returns a reference.
        EXPECT_TRUE(mapper->init(core->getParameters(), core->getCameras(), core->stateManagerForTesting(),
                                 AR::Common::ConfigNode()));
        core->setMapperForTesting(std::move(owned));
        VIO::InStateFeatureVector retired;
        for (uint32_t i = 0; i < points.size(); ++i) {
            // The points enter the mapper as features retired from the filter, numbered from 100,
            // so 20 points get 100 to 119.
            VIO::InStateFeature f;
            VIO::Observation o;
            f.init(VIO::PointWithCov(FrameId(frames.getTimestamp(), 0)), points[i], 100 + int(i), 0, 2, o, o.pose,
                   o.inversePose);
            retired.push_back(f);
        }
        VIO::KPI::Stats stats;
        const VIO::State::NavigationStates& nav = core->getStateManager().getState().getNavStates();
        mapper->addFeatures(retired, stats);
        // Selection uses the camera pose the filter believes in, while the measurements below use
        // cameraPose. The gap between the two poses is the error the update is meant to reduce.
        mapper->preTrack(frames, core->getCameraPoseFromPsb(nav.Rsb, nav.Tsb), stats);
        const VIO::FeatureBasePtrVector& selected = mapper->getFeaturesToTrack(
            core->getInStateFeatureManager().getFeatures(), VIO::OutStateFeaturePtrVector(), 30, frames,
            core->getTasks(), stats);
        // Hides the fixture's image of the same name for the rest of the function.
        const FrameId left(frames.getTimestamp(), 0);
        for (VIO::FeatureBase* f : selected) {
            // cameraPose takes world points into the camera: rotate, then add the translation. A
            // camera standing at t with no rotation is therefore passed with translation -t.
            const V3 c = VIO::M3x3(cameraPose.rotation()) * f->get3Dlocation() + cameraPose.translation();
            VIO::PointWithCov meas(left);
            // Pinhole projection, so the point needs a depth other than zero. A point at (0.5,
            // -0.3, 2) gives (0.25, -0.15) here and pixel (42, 18) on the next line.
            meas.cam = V2(c.getItem(0) / c.getItem(2), c.getItem(1) / c.getItem(2));
            meas.pix = V2(32.0f + 40.0f * meas.cam.getItem(0), 24.0f + 40.0f * meas.cam.getItem(1));
            meas.cov = VIO::M2x2(1e-6f, 0.0f, 0.0f, 1e-6f);
            f->applyNewMeasurement(meas, true, false, 0.05f, VIO::SE3Pose());
        }
        return selected;
    }

    std::unique_ptr<Image8> left, right;
    VIO::ImgPyramids frames;
    VIO::FeatureMapper* mapper = nullptr;
};

TEST_F(SensorFusionCoreInStateTest, BudgetCountsTheFeaturesOutOfViewUpToTheStatesRoom) {
    // maxInStateMeasure + out of view - in the state, but no more than the
    // state has room for: a feature kept out of view (noRemIfOutOfView) still
    // holds its place, and an append into a full state is refused.
    struct Case {
        const char* config;
        int features, outOfView, allInView, budget;
    };
    // With 17 features and 3 out of view the budget stays 3, as the room left in the state caps
    // it. With maxInState 15 and 15 features the budget is still 3, so the room that counts is not
    // the configured maxInState.
    const Case cases[] = {
        {"", 20, 3, 0, 0},
        {"", 17, 3, 3, 3},
        {"<Features maxInState=\"15\" maxInStateMeasure=\"15\"/>", 15, 3, 0, 3},
        {"<Features maxInState=\"12\" maxInStateMeasure=\"12\"/>", 12, 4, 0, 4},
    };
    for (const Case& c : cases) {
        restart(c.config);
        // An empty state leaves the whole measuring limit as budget.
        EXPECT_EQ(core->budgetMaxNumNewFeat(), core->getParameters().Features.maxInStateMeasure) << c.config;
        addFeatures(c.features);
        predict();
        EXPECT_EQ(core->getInStateFeatureManager().countInView(FrameId(frames.getTimestamp(), 0)), c.features);
        EXPECT_EQ(core->budgetMaxNumNewFeat(), c.allInView) << c.config << " " << c.features;
        VIO::InStateFeatureVector& features = core->getInStateFeatureManager().getFeatures();
        for (int i = 0; i < c.outOfView; ++i) {
            // Marks the feature as out of view in both cameras; it stays in the state and goes on
            // taking up room.
            for (int cam = 0; cam < 2; ++cam)
                features[uint32_t(i)].prepareTrackingNewFrame(FrameId(frames.getTimestamp(), cam), V2(-1.0f, -1.0f),
                                                              false);
        }
        EXPECT_EQ(core->budgetMaxNumNewFeat(), c.budget) << c.config << " " << c.features;
    }
}

TEST_F(SensorFusionCoreInStateTest, CameraZeroUpdatesAndAnUnmeasuredRightCameraIsSkipped) {
    addFeatures(6);
    predict();
    measureAll(0, 0.01f);
    const VIO::V3 before = core->getStateManager().getState().getNavStates().Tsb;
    // Capturing starts just before the update, so the counts below leave out lines logged by the
    // set-up.
    VkTest::LogCapture log;
    core->updateEkfFromInstateFeaturesAllCameras(frames);
    EXPECT_EQ(log.countEnding("SensorFusionCore::updateEkfFromInstateFeaturesOneCamera: No measurements in Cam 1"), 1);
    EXPECT_EQ(log.count("SensorFusionCore::updateEkfFromInstateFeaturesOneCamera: ISF measurements size = "), 1);
    // Small innovations: every measured feature takes the full weight.
    for (uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(core->getInStateFeatureManager().getFeatures()[i].mRobustWeight, 1.0f) << i;
    const VIO::V3 after = core->getStateManager().getState().getNavStates().Tsb;
    // Fails only if both x and y are exactly unchanged; movement in one of them is enough, and z
    // is not looked at.
    EXPECT_FALSE(before.getItem(0) == after.getItem(0) && before.getItem(1) == after.getItem(1));
}

TEST_F(SensorFusionCoreInStateTest, UpdatesPullThePredictionsTowardsTheMeasurements) {
    addFeatures(10);
    predict();
    float before = 0.0f;
    // A live reference: the second predict() rewrites these entries. The old predictions are
    // therefore copied into predictedBefore first.
    const VIO::InStateFeatureMeasurement& m = core->getInStateFeatureManager().getMeasurement(0);
    float predictedBefore[10];
    for (uint32_t i = 0; i < 10; ++i) predictedBefore[i] = m.getEntries()[i].predicted[0];
    measureAll(0, 0.02f);
    measureAll(1, 0.02f);
    core->updateEkfFromInstateFeaturesAllCameras(frames);
    predict();
    float after = 0.0f;
    for (uint32_t i = 0; i < 10; ++i) {
        // The ten offsets add up to 0.2, so the remaining distance to the targets must come to
        // less than 0.1, on average under 0.01 a feature.
        before += 0.02f;
        after += std::fabs(predictedBefore[i] + 0.02f - m.getEntries()[i].predicted[0]);
    }
    EXPECT_LT(after, 0.5f * before);
}

// The cameras differ on empty input: camera 0 still logs its measurement size and goes through the
// update, while camera 1 stops with the "No measurements" line.
TEST_F(SensorFusionCoreInStateTest, NoFeaturesStillRunsTheCameraZeroUpdate) {
    VkTest::LogCapture log;
    core->updateEkfFromInstateFeaturesAllCameras(frames);
    EXPECT_EQ(log.countEnding("SensorFusionCore::updateEkfFromInstateFeaturesOneCamera: No measurements in Cam 1"), 1);
    EXPECT_EQ(log.count("SensorFusionCore::updateEkfFromInstateFeaturesOneCamera: ISF measurements size = "), 1);
}

TEST_F(SensorFusionCoreInStateTest, DepthPointsOfTheRightCameraLeaveThePoseQualityAlone) {
    addFeatures(4);
    predict();
    measureAll(0, 0.0f);
    // The right camera is measured too, so the unchanged limit below cannot come from a lack of
    // data there. It is also asked first, before the left camera's call may set a new limit.
    measureAll(1, 0.0f);
    const float limit = core->getResetState().depthUncLimit;
    core->updateInStateFeatureDepthPoints(FrameId(frames.getTimestamp(), 1));
    EXPECT_EQ(core->getResetState().depthUncLimit, limit);
    core->updateInStateFeatureDepthPoints(FrameId(frames.getTimestamp(), 0));
    EXPECT_TRUE(std::isfinite(core->getResetState().depthUncLimit));
    EXPECT_GT(core->getResetState().depthUncLimit, 0.0f);
}

// Map features of known world points, measured where a body 6 cm off the
// filter's position sees them, pull the filter's position towards that body.
TEST_F(SensorFusionCoreInStateTest, MapFeatureMeasurementsPullAnOffsetPoseTowardsTheTruth) {
    // nav refers to the core's own state, so distance() sees each update; start is a copy and
    // keeps the position from before.
    const VIO::State::NavigationStates& nav = core->getStateManager().getState().getNavStates();
    const V3 start = nav.Tsb;
    const V3 truth = start + V3(0.05f, -0.03f, 0.0f);
    // A grid of 5 by 4 points, x from -0.5 to 0.5 and y from -0.3 to 0.3, at depths 2.0, 2.1 and
    // 2.2.
    std::vector<V3> points;
    for (int i = 0; i < 20; ++i)
        points.push_back(V3(-0.5f + 0.25f * float(i % 5), -0.3f + 0.2f * float(i / 5), 2.0f + 0.1f * float(i % 3)));
    // The camera at the truth, looking as the filter's does.
    const VIO::SE3Pose truthCamera(VIO::M3x3(AR::Math::IdentityMatrix(3)), V3(0.0f, 0.0f, 0.0f) - truth);
    ASSERT_EQ(offerMapFeatures(points, truthCamera).size(), 20u);
    auto distance = [&]() {
        const V3 d = nav.Tsb - truth;
        return std::sqrt(AR::Math::dot(d, d));
    };
    const float before = distance();
    VkTest::LogCapture log;
    core->updateEkfFromInstateFeaturesAllCameras(frames);
    EXPECT_EQ(log.allAsserts(), 0);
    // Two image coordinates for each of the 20 map features make 40 rows, so none was dropped from
    // the measurement.
    EXPECT_EQ(mapper->setupMeasurement(0, V3(0.0f, 0.0f, 0.0f))->dimension(), 40);
    const float after = distance();
    EXPECT_LT(after, 0.5f * before) << before;
}

TEST_F(SensorFusionCoreInStateTest, AfterALoopClosingTheMapPullsTheFilterForTwoSecondsThenHoldsItMore) {
    // The map's points weighed little, as the mapping configuration has them;
    // map features measured where a body 5 cm off the filter's position sees
    // them, as after a closing moved the map.
    std::vector<V3> points;
    for (int i = 0; i < 20; ++i)
        points.push_back(V3(-0.5f + 0.25f * float(i % 5), -0.3f + 0.2f * float(i / 5), 2.0f + 0.1f * float(i % 3)));
    // CONFIGURED is the weight from the configuration, PULL the strong one right after a closing,
    // CLOSED the one that stays once the pull is over.
    enum Weight { CONFIGURED, CLOSED, PULL };
    struct Case {
        bool closing;
        int64_t sinceClosingNs;  // the frame time of the update after the closing's frame
        bool reset;              // the core reset after the closing
        Weight weight;
    };
    // The pull's end is exclusive: 1.999 s after the closing still pulls, exactly 2 s does not.
    // The closed weight still holds after 600 s, and a reset brings back the configured one.
    const Case cases[] = {
        {false, 0, false, CONFIGURED},         {true, 0, false, PULL},
        {true, 1999000000, false, PULL},       {true, 2000000000, false, CLOSED},
        {true, 600000000000LL, false, CLOSED}, {true, 2000000000, true, CONFIGURED},
    };
    for (const Case& c : cases) {
        // Each case needs its own core, as an update moves the position and a closing is told
        // once.
        restart("<SliceMapping enabled=\"true\" fixedPixelErrorVar=\"50000\"/>");
        const VIO::State::NavigationStates& nav = core->getStateManager().getState().getNavStates();
        const V3 truth = nav.Tsb + V3(0.05f, -0.03f, 0.0f);
        const VIO::SE3Pose truthCamera(VIO::M3x3(AR::Math::IdentityMatrix(3)), V3(0.0f, 0.0f, 0.0f) - truth);
        ASSERT_EQ(offerMapFeatures(points, truthCamera, c.closing).size(), 20u);
        // Read before the closing is followed, so that sinceClosingNs counts from the closing's
        // frame.
        const int64_t closedAt = core->frameTimeForTesting().mFrameTime;
        core->followLoopClosing();
        if (c.reset) {
            // A reset starts the filter afresh; the map stays.
            core->reset(false);
            // The same two steps as in restart(), needed again after the reset so that this case
            // can run an update like the others.
            core->setTrackingStateForTesting(VIO::VIOSTATE_TRACKING, true);
            core->stateManagerForTesting().initGravity(V3(0.0f, 0.0f, 9.81f));
        }
        // Time is moved by hand; no frames are run in between that could change the pose.
        core->frameTimeForTesting().mFrameTime = closedAt + c.sinceClosingNs;
        const auto distance = [&]() {
            const V3 d = nav.Tsb - truth;
            return std::sqrt(AR::Math::dot(d, d));
        };
        // Taken after a possible reset, so the share moved is that of the update alone.
        const float before = distance();
        core->updateEkfFromInstateFeaturesAllCameras(frames);
        // 0 means no movement and 1 means the truth was reached: going from 5.8 cm to 1.9 cm gives
        // about 0.67. The accepted ranges below do not overlap, so a wrong weight fails its case.
        const float moved = 1.0f - distance() / before;
        // Of the way to the truth, one update at the pull's weight goes about
        // two thirds, at the closed map's a twelfth, at the configured one 3 %.
        if (c.weight == PULL) {
            EXPECT_GT(moved, 0.5f) << c.sinceClosingNs;
        } else if (c.weight == CLOSED) {
            EXPECT_TRUE(moved > 0.06f && moved < 0.3f) << moved << " " << c.sinceClosingNs;
        } else {
            EXPECT_LT(moved, 0.05f) << c.closing << " " << c.reset;
        }
        // The weight is the configured one again after the update.
        EXPECT_EQ(core->getParameters().SliceMappingCfg.fixedPixelErrorVar, 50000.0f);
    }
}

// The manager's list and the state's count must both drop to zero, since the two are paired by
// index.
TEST_F(SensorFusionCoreInStateTest, ResetEmptiesTheInStateFeatures) {
    addFeatures(3);
    core->reset(false);
    EXPECT_EQ(core->getInStateFeatureManager().getFeatures().size(), 0u);
    EXPECT_EQ(core->getStateManager().getState().numFeatures(), 0);
}

}  // namespace

namespace {

// A feature tracked in both cameras of the frame at the given pixels.
VIO::InStateFeature stereoFeature(const VIO::ImgPyramids& frames, const V2& left, const V2& right) {
    // The frames must hold two pyramids, as both cameras' frame ids are read. Pixels become camera
    // coordinates with centre (32, 24) and focal length 40: pixel (30, 24) gives (-0.05, 0).
    VIO::InStateFeature f = InStateTest::makeFeature(12, -1, true);
    for (int c = 0; c < 2; ++c) {
        const FrameId id = frames.getImgPyramid(c).getFrameId();
        f.prepareTrackingNewFrame(id, c == 0 ? left : right, true);
        VIO::PointWithCov meas(id);
        meas.pix = c == 0 ? left : right;
        meas.cam = V2((meas.pix.getItem(0) - 32.0f) / 40.0f, (meas.pix.getItem(1) - 24.0f) / 40.0f);
        meas.cov = VIO::M2x2(1e-4f, 0.0f, 0.0f, 1e-4f);
        f.applyNewMeasurement(meas, true, false, 0.05f, VIO::SE3Pose());
    }
    return f;
}

class SensorFusionCoreStereoOutlierTest : public CoreFixture {
protected:
    // A core whose stereo limit is `limit`, and its verdict on the feature.
    bool rejected(float limit, const V2& left, const V2& right, int numImages = 2) {
        // Nine significant digits bring a float back exactly from text. With fewer, a limit and
        // its next larger neighbour could be read as the same number.
        char config[96];
        std::snprintf(config, sizeof(config), "<Stereo maxStereoFeatureTrackError=\"%.9g\"/>", double(limit));
        startCore(config);
        std::unique_ptr<Image8> l = makeImage(64, 48, kFrame), r = makeImage(64, 48, kFrame);
        VIO::ImgPtrVector images(2);
        images.addImage(0, l.get());
        if (numImages == 2) images.addImage(1, r.get());
        VIO::ImgPyramids frames;
        frames.setImages(images, core->getTasks(), false);
        // The feature is always built from two images, even when the core gets one. A mono case
        // thus differs in the frame handed over and not in the feature's tracks.
        VIO::ImgPyramids both;
        VIO::ImgPtrVector two(2);
        two.addImage(0, l.get());
        two.addImage(1, r.get());
        both.setImages(two, core->getTasks(), false);
        VIO::InStateFeatureVector features;
        features.push_back(stereoFeature(both, left, right));
        core->detectOutliersAndResetTrackStatus(frames, features, VIO::FeatureBasePtrVector());
        const bool untracked = !features[0].getTracks()[0].getTrackStatus(FrameId()) &&
                               !features[0].getTracks()[1].getTrackStatus(FrameId());
        const bool outliers = features[0].getTracks()[0].isOutlier() && features[0].getTracks()[1].isOutlier();
        // Losing the track status and being marked an outlier have to go together, for both
        // cameras' tracks.
        EXPECT_EQ(untracked, outliers);
        return untracked && outliers;
    }
};

// First measures the feature's stereo error, then uses that very number as the limit. Equality
// must reject, and the next larger float must accept.
TEST_F(SensorFusionCoreStereoOutlierTest, TheLimitItselfRejects) {
    const V2 left(30.0f, 24.0f), right(27.0f, 26.5f);
    startCore();
    std::unique_ptr<Image8> l = makeImage(64, 48, kFrame), r = makeImage(64, 48, kFrame);
    VIO::ImgPtrVector two(2);
    two.addImage(0, l.get());
    two.addImage(1, r.get());
    VIO::ImgPyramids both;
    both.setImages(two, core->getTasks(), false);
    VIO::Stereo stereo;
    stereo.init(&core->getParameters());
    // The errors are kept as plain floats because rejected() starts a new core, while this Stereo
    // was set up with the present core's parameters.
    const std::pair<float, float> e =
        stereo.getStereoCorrespondenceErrorPair(stereoFeature(both, left, right), core->getCameras());
    const float worst = std::max(std::fabs(e.first), std::fabs(e.second));
    // Keeps the mono check below meaningful: with an error above 1, a limit of 0.5 would reject
    // the feature if two images were given.
    ASSERT_GT(worst, 1.0f);
    EXPECT_TRUE(rejected(worst, left, right));
    EXPECT_FALSE(rejected(std::nextafter(worst, 100.0f), left, right));
    // With one image (mono input) nothing is tested.
    EXPECT_FALSE(rejected(0.5f, left, right, 1));
}

}  // namespace
