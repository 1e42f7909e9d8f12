/*
 * Checks how map features are chosen for tracking, predicted into a camera and rejected when the
 * two cameras disagree. A fixture builds a two-camera rig and a manager; the tests then fill the
 * manager's slice features by hand, run one step and read the result from the selection, the
 * per-camera tracks or the statistics. The selection points at the stored slice features, so
 * features are added first and selected afterwards. Images are never set, since these steps need
 * just the predicted or measured pixels. The merge of the cameras' candidate lists is tested on
 * its own, without a manager.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "VIO/featuremanagers/FeatureManager.h"
#include "VIO/rig/FullStereoCameraCalibration.h"
#include "VIO/features/SLAMMapPointData.h"
#include "VIO/common/SensorFusionParameters.h"
#include "VkTest/TempDir.h"

namespace {

using namespace VIO;

// One time stamp is shared by predictions and measurements, so that they refer to the same frame
// and differ in the camera index alone.
const AR::Common::TimeStamp kStamp = AR::Common::TimeStamp::fromNanoSeconds(2000000000ull);

// A distortion-free camera of the given size; power-of-two focal lengths keep
// the pixel arithmetic exact.
IntrinsicCamera pinhole(float width, float height) {
    IntrinsicCamera camera;
    // With the centre at half the size, a point on the optical axis projects to (width / 2, height
    // / 2), which is (320, 240) for the 640 x 480 camera.
    camera.set(IntrinsicCamera::Vec2(width, height), IntrinsicCamera::Vec2(256.0f, 256.0f),
               IntrinsicCamera::Vec2(width / 2.0f, height / 2.0f), IntrinsicCamera::Vec8(0, 0, 0, 0, 0, 0, 0, 0),
               false);
    camera.initialize();
    return camera;
}

// Camera 1 sits 0.125 m right of camera 0: epipolar lines are image rows.
FullStereoCameraCalibration rig(float width, float height) {
    FullStereoCameraCalibration cameras;
    cameras.push_back(FullCamera(pinhole(width, height), SE3Pose(), 0));
    // The translation takes points from camera 0 to camera 1, hence the minus sign: a point 2 m
    // away appears 256 * 0.125 / 2 = 16 pixels further left in camera 1, in the same row.
    cameras.push_back(FullCamera(pinhole(width, height), SE3Pose(AR::Math::SO3<float>(), V3(-0.125f, 0.0f, 0.0f)), 1));
    return cameras;
}

// Builds a two-camera feature from a map point measured on the optical axis of camera 0. The
// measurement is only a valid start; the tests overwrite predictions and measurements as they
// need.
SliceFeature mapFeature(int id, const V3& position, int observations) {
    SLAMMapPointData point;
    point.id = uint32_t(id);
    point.pos3D = position;
    point.measurement = PointWithCov(FrameId(kStamp, 0));
    point.measurement.cam = V2(0.0f, 0.0f);
    point.measurement.pix = V2(320.0f, 240.0f);
    point.numBundleAdjustedObservations = uint32_t(observations);
    SliceFeature feature;
    EXPECT_TRUE(feature.init(2, point));
    // The map point holds the count unsigned, where -1 would wrap to a huge number. The feature's
    // own field is set again here so that the selection orders by the value the test passed.
    feature.mNumBundleAdjustedObservations = observations;
    return feature;
}

class FeatureManagerTest : public ::testing::Test {
protected:
    // Has to run first in each test of this fixture: until then the manager is null and there are
    // no cameras. Settings in params that a test changes are changed before this call or left
    // alone.
    void start(float width, float height) {
        cameras = rig(width, height);
        manager.reset(new FeatureManager());
        manager->init(&params, &cameras, nullptr, nullptr);
        pyramids.setup(2);
        tasks.resize(2);
        // Only camera 0 takes part by default, so the expected selections come from one candidate
        // list. The stereo test switches camera 1 on as well.
        tasks[0].trackInState = 1;
        tasks[1].trackInState = 0;
    }

    // A feature predicted at pixel in camera 0 (and nowhere in camera 1).
    void addPredicted(int id, const V2& pixel, int observations = 5) {
        SliceFeature f = mapFeature(id, V3(0.0f, 0.0f, 2.0f), observations);
        // The flag says whether the feature is in view. Camera 1 gets an invalid pixel together
        // with false, so the feature can become a candidate in camera 0 alone.
        f.prepareTrackingNewFrame(FrameId(kStamp, 0), pixel, true);
        f.prepareTrackingNewFrame(FrameId(kStamp, 1), V2(-1.0f, -1.0f), false);
        manager->getSliceFeatures().push_back(f);
    }

    std::vector<int> selectedIds() const {
        std::vector<int> ids;
        for (FeatureBase* f : manager->getSelected()) ids.push_back(f->getId());
        return ids;
    }

    // Declaration order matters from here on: inDir needs dir to exist already, and the manager
    // comes after the parameters and cameras it is given pointers to, so that it is destroyed
    // before them.
    VkTest::TempDir dir;
    VkTest::ScopedWorkingDir inDir{dir.dir()};
    SensorFusionParameters params;
    FullStereoCameraCalibration cameras;
    std::unique_ptr<FeatureManager> manager;
    ImgPyramids pyramids;
    AR::Common::Vector<TaskPerCamera> tasks;
};

TEST_F(FeatureManagerTest, NoSliceFeaturesSelectsAndCountsNothing) {
    start(640.0f, 480.0f);
    manager->selectMapFeaturesToTrack(250, pyramids, tasks);
    EXPECT_EQ(0u, manager->getSelected().size());
    KPI::Stats stats;
    // Tracking runs on the empty selection left by the call above. The pyramids hold no images, so
    // this also shows that nothing is looked up in them when there is nothing to track.
    manager->trackWithMapFeatures(SE3Pose(), pyramids, 0.03f, stats);
    EXPECT_EQ(0, stats.mapTriedTrackL);
    EXPECT_EQ(0, stats.mapTrackedL);
    EXPECT_EQ(0, stats.mapTriedTrackR);
    EXPECT_EQ(0, stats.mapTrackedR);
}

TEST_F(FeatureManagerTest, FewFeaturesAreAllSelectedByDecreasingObservations) {
    start(640.0f, 480.0f);
    // The counts run from -1 to 9 in scrambled order: i = 0 gives -1, i = 1 gives 37 % 11 - 1 = 3,
    // i = 2 gives 7. All 100 features fit under the limit of 250, so only the order is at stake.
    for (int i = 0; i < 100; ++i) addPredicted(i, V2(100.0f + 4.0f * float(i), 200.0f), (i * 37) % 11 - 1);
    manager->selectMapFeaturesToTrack(250, pyramids, tasks);
    ASSERT_EQ(100u, manager->getSelected().size());
    // Starts above any count in use. Equal counts may follow each other, so the order among ties
    // is left open.
    int previous = 1 << 30;
    for (FeatureBase* f : manager->getSelected()) {
        const SliceFeature* s = static_cast<SliceFeature*>(f);
        EXPECT_LE(s->mNumBundleAdjustedObservations, previous);
        previous = s->mNumBundleAdjustedObservations;
        EXPECT_EQ(1, s->mNumSelected);
    }
    // The last feature has the lowest count, which shows that -1 was sorted as a negative number
    // and not dropped.
    EXPECT_EQ(-1, previous);
}

TEST_F(FeatureManagerTest, CandidatesKeepA32PixelMargin) {
    struct Case {
        V2 pixel;
        bool candidate;
    };
    // The lower bound is inclusive and the upper one exclusive: x is accepted from 32 up to but
    // not including 640 - 32 = 608, and y up to but not including 480 - 32 = 448.
    const Case cases[] = {
        {V2(31.5f, 200.0f), false},  {V2(32.0f, 200.0f), true},  {V2(607.9f, 200.0f), true},
        {V2(608.0f, 200.0f), false}, {V2(300.0f, 31.9f), false}, {V2(300.0f, 447.5f), true},
        {V2(300.0f, 448.0f), false},
    };
    start(640.0f, 480.0f);
    for (int i = 0; i < int(sizeof(cases) / sizeof(cases[0])); ++i) addPredicted(i, cases[i].pixel);
    manager->selectMapFeaturesToTrack(250, pyramids, tasks);
    const std::vector<int> ids = selectedIds();
    for (int i = 0; i < int(sizeof(cases) / sizeof(cases[0])); ++i) {
        const bool found = std::find(ids.begin(), ids.end(), i) != ids.end();
        EXPECT_EQ(cases[i].candidate, found) << "case " << i;
    }
}

// 64 bins of 80 x 80 pixels with 30 candidates each: each bin accepts 20, and
// the 250 selected are every bin's first three plus 58 fourth samples.
TEST_F(FeatureManagerTest, GridSelectionSpreadsOverAllBins) {
    start(640.0f, 640.0f);
    // The 30 pixels of a bin start at its centre and spread 5 to the right and 4 down. The last
    // column then ends at 7 * 80 + 45 = 605, still inside the 32-pixel margin that ends at 608.
    int id = 0;
    for (int row = 0; row < 8; ++row)
        for (int col = 0; col < 8; ++col)
            for (int k = 0; k < 30; ++k)
                addPredicted(id++,
                             V2(80.0f * float(col) + 40.0f + float(k % 6), 80.0f * float(row) + 40.0f + float(k / 6)));
    manager->selectMapFeaturesToTrack(250, pyramids, tasks);

    const FeatureManager::Selector& selector = manager->getSelector(0);
    // The samples held by the grid are more than the selection: 1280 are accepted here, and 250 of
    // them are taken afterwards.
    EXPECT_EQ(64u * 20u, selector.getSamples().size());
    for (int bin = 0; bin < 64; ++bin) EXPECT_EQ(20, selector.binCount(bin)) << bin;

    ASSERT_EQ(250u, manager->getSelected().size());
    std::map<int, int> perBin;
    for (FeatureBase* f : manager->getSelected()) {
        const V2& p = f->getTracks()[0].getCurrentPredictedLocationPix();
        // Column plus 8 times the row, as integers: the pixel (125, 44) falls in bin 1 + 8 * 0 =
        // 1.
        ++perBin[int(p.getItem(0)) / 80 + 8 * (int(p.getItem(1)) / 80)];
        EXPECT_EQ(1, static_cast<SliceFeature*>(f)->mNumSelected);
    }
    ASSERT_EQ(64u, perBin.size());
    int fours = 0;
    for (const auto& b : perBin) {
        EXPECT_TRUE(b.second == 3 || b.second == 4) << b.first << ": " << b.second;
        fours += b.second == 4 ? 1 : 0;
    }
    // Three from each bin make 192, which leaves 250 - 192 = 58 bins with a fourth.
    EXPECT_EQ(58, fours);
    int tried = 0;
    // Summed over the stored features, not the selection, so a count raised on a feature that was
    // not selected would show up.
    for (const SliceFeature& f : manager->getSliceFeatures()) tried += f.mNumSelected;
    EXPECT_EQ(250, tried);
}

TEST_F(FeatureManagerTest, OneCrowdedBinGivesItsTwentySamples) {
    start(640.0f, 640.0f);
    // The pixels span 200 to 219 and 200 to 214.5, all within the one 80-pixel bin from 160 to
    // 240. The limit of 250 is not reached, as a bin holds no more than 20.
    for (int i = 0; i < 600; ++i) addPredicted(i, V2(200.0f + float(i % 20), 200.0f + float(i / 20) * 0.5f));
    manager->selectMapFeaturesToTrack(250, pyramids, tasks);
    EXPECT_EQ(20u, manager->getSelected().size());
}

TEST_F(FeatureManagerTest, WithoutManagementTheFirstOnesAreKept) {
    params.SliceMappingCfg.Management.enabled = false;
    start(640.0f, 640.0f);
    // All features share one bin, so with management on only 20 would remain. The counts fall with
    // the index, so storage order and order by observations agree.
    for (int i = 0; i < 300; ++i) addPredicted(i, V2(200.0f + float(i % 20), 200.0f + float(i / 20)), 300 - i);
    manager->selectMapFeaturesToTrack(250, pyramids, tasks);
    const std::vector<int> ids = selectedIds();
    ASSERT_EQ(250u, ids.size());
    for (int i = 0; i < 250; ++i) EXPECT_EQ(i, ids[size_t(i)]);
}

TEST(FeatureManagerMerge, CandidatesAlternateBetweenCameras) {
    // Sized once, so the addresses put into the lists stay valid and can be compared with the
    // output.
    std::vector<SliceFeature> features(6);
    FeatureManager::CandidateLists lists;
    lists.resize(2);
    for (int i = 0; i < 4; ++i) lists[0].push_back(&features[size_t(i)]);
    lists[1].push_back(&features[4]);
    lists[1].push_back(&features[5]);
    struct Case {
        int maxFeatures;
        std::vector<int> expected;
    };
    // The lists are {0, 1, 2, 3} and {4, 5}. They are taken in turn until camera 1 runs out after
    // 5, and then camera 0 supplies the rest; a limit of 3 stops in the middle of a round, and 0
    // gives nothing.
    const Case cases[] = {{10, {0, 4, 1, 5, 2, 3}}, {3, {0, 4, 1}}, {0, {}}};
    for (const Case& c : cases) {
        FeatureBasePtrVector out;
        FeatureManager::selectFeaturesFromCandidates(lists, c.maxFeatures, out);
        ASSERT_EQ(c.expected.size(), out.size()) << c.maxFeatures;
        for (size_t k = 0; k < out.size(); ++k) EXPECT_EQ(&features[size_t(c.expected[k])], out[uint32_t(k)]);
    }
}

// Left at (300, 200); the right image's row differs by the stereo error.
TEST_F(FeatureManagerTest, StereoErrorOfFivePixelsIsAnOutlier) {
    struct Case {
        float rowOffset;
        bool outlier;
    };
    // The limit is inclusive and applies to both signs: 4.5 passes, while 5 and -5 do not.
    const Case cases[] = {{0.0f, false}, {4.5f, false}, {5.0f, true}, {-5.0f, true}, {7.0f, true}};
    start(640.0f, 480.0f);
    tasks[1].trackInState = 1;
    const int n = int(sizeof(cases) / sizeof(cases[0]));
    for (int i = 0; i < n; ++i) {
        SliceFeature f = mapFeature(i, V3(0.0f, 0.0f, 2.0f), 3);
        for (int c = 0; c < 2; ++c) {
            f.prepareTrackingNewFrame(FrameId(kStamp, c), V2(300.0f, 200.0f), true);
            PointWithCov m(FrameId(kStamp, c));
            // The 20-pixel shift along the row is plain disparity, a depth of 256 * 0.125 / 20 =
            // 1.6 m, and adds no stereo error. Only the row offset does.
            m.pix = c == 0 ? V2(300.0f, 200.0f) : V2(280.0f, 200.0f + cases[i].rowOffset);
            // Pixel and normalised coordinates have to describe the same point: (300, 200) becomes
            // (-0.078125, -0.15625), exact in float thanks to the division by 256.
            m.cam = V2((m.pix.getItem(0) - 320.0f) / 256.0f, (m.pix.getItem(1) - 240.0f) / 256.0f);
            f.applyNewMeasurementInternal(m, true, false);
        }
        manager->getSliceFeatures().push_back(f);
    }
    manager->selectMapFeaturesToTrack(250, pyramids, tasks);
    ASSERT_EQ(size_t(n), manager->getSelected().size());
    manager->rejectStereoOutliers();
    for (int i = 0; i < n; ++i) {
        const SliceFeature& f = manager->getSliceFeatures()[uint32_t(i)];
        for (int c = 0; c < 2; ++c) {
            // An outlier loses its track in both cameras, since the error does not tell which of
            // the two measurements is wrong.
            EXPECT_EQ(!cases[i].outlier, f.getTracks()[uint32_t(c)].getTrackStatus(FrameId())) << i << " cam " << c;
            EXPECT_EQ(cases[i].outlier, f.getTracks()[uint32_t(c)].isOutlier()) << i << " cam " << c;
        }
    }
}

TEST_F(FeatureManagerTest, PredictionKeepsPointsBetweenMinimumDepthAndMaxDistance) {
    start(640.0f, 480.0f);
    struct Case {
        float depth;
        bool visible;
    };
    // The near limit lies above 0.01 and lets 0.02 pass; the far limit is exclusive, so a point at
    // exactly 10 is already out.
    const Case cases[] = {{0.01f, false}, {0.02f, true}, {5.0f, true}, {10.0f, false}, {12.0f, false}};
    const int n = int(sizeof(cases) / sizeof(cases[0]));
    for (int i = 0; i < n; ++i) manager->getSliceFeatures().push_back(mapFeature(i, V3(0.0f, 0.0f, cases[i].depth), 3));
    KPI::Stats stats;
    manager->predictFeatureLocations(SE3Pose(), FrameId(kStamp, 0), stats);
    int visible = 0;
    for (int i = 0; i < n; ++i) {
        const FeatureBase::TrackInOneCamera& t = manager->getSliceFeatures()[uint32_t(i)].getTracks()[0];
        EXPECT_EQ(cases[i].visible, t.isInView()) << cases[i].depth;
        if (cases[i].visible) {
            ++visible;
            EXPECT_EQ(320.0f, t.getCurrentPredictedLocationPix().getItem(0));
            EXPECT_EQ(240.0f, t.getCurrentPredictedLocationPix().getItem(1));
            EXPECT_EQ(cases[i].depth, t.getDepthEstimate().depth);
            // A predicted depth carries no uncertainty of its own. Infinity, together with the
            // PREDICTED source, keeps it apart from a measured one.
            EXPECT_TRUE(std::isinf(t.getDepthEstimate().depthStd));
            EXPECT_EQ(DepthEst::PREDICTED, t.getDepthEstimate().depthSource);
        }
    }
    EXPECT_EQ(visible, stats.mapFeaturesInFrustrum);
}

TEST_F(FeatureManagerTest, SetupIdsListsEverySliceFeature) {
    start(640.0f, 480.0f);
    for (int id : {7, 3, 11}) manager->getSliceFeatures().push_back(mapFeature(id, V3(0.0f, 0.0f, 2.0f), 1));
    // The id set is filled by this call and not by adding features, so it has to be called again
    // after the slice features change.
    manager->setupIds();
    EXPECT_EQ(3u, manager->getSliceFeatureIds().size());
    for (int id : {7, 3, 11})
        EXPECT_TRUE(manager->getSliceFeatureIds().find(id) != manager->getSliceFeatureIds().end());
    manager->reset();
    EXPECT_EQ(0u, manager->getSliceFeatures().size());
    // reset() empties the list but leaves room for at least 4000 features, so filling it up to
    // that size needs no reallocation.
    EXPECT_LE(4000u, manager->getSliceFeatures().capacity());
}

}  // namespace
