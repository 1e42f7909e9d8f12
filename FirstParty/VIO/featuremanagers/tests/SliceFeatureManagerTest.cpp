// The slice feature manager: taking over published map points, prediction into
// a camera, candidates and their spread selection over one or two cameras, the
// merge of the per-camera lists and the measurement of the tracked ones.
#include "VIO/featuremanagers/SliceFeatureManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "StereoTestSupport.h"
#include "VIO/common/ImgPtrVector.h"
#include "VIO/common/SensorFusionMath.h"
#include "VIO/common/SensorFusionParameters.h"
#include "VIO/filter/StateManager.h"
#include "VkTest/LogCapture.h"

namespace {

using VIO::FeatureBase;
using VIO::FeatureBasePtrVector;
using VIO::SE3Pose;
using VIO::SliceFeatureManager;
using VIO::V2;
using VIO::V3;

const uint64_t kStamp = 1000000000ull;

// The mapping side's block with the given points published in its second half.
std::unique_ptr<VIO::SLAMMapperData> published(const std::vector<V3>& points, int firstId = 100) {
    std::unique_ptr<VIO::SLAMMapperData> data(new VIO::SLAMMapperData());
    data->mapPointsDataOffset = int32_t(VIO::SLAMMapperData::MAP_POINT_HALF);
    data->mapPointsDataSize = uint32_t(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        VIO::SLAMMapPointData& p = data->mapPointsData[uint32_t(VIO::SLAMMapperData::MAP_POINT_HALF + i)];
        p.id = uint32_t(firstId + 2 * int(i));
        p.pos3D = points[i];
        p.measurement = VIO::PointWithCov(StereoTest::frameOf(0, 10));
        p.viewDirection = V3(0.0f, 0.0f, -1.0f);
    }
    return data;
}

struct Fixture {
    Fixture() {
        cameras = StereoTest::pinholeRig(0.1f);
        manager.init(&params, &cameras, &stateManager);
        for (int c = 0; c < 2; ++c) {
            VIO::TaskPerCamera t;
            t.cameraIdx = c;
            t.numLevels = 1;
            t.trackInState = t.trackOutState = t.detectKeypoints = 1;
            tasks.push_back(t);
            images[c] = StereoTest::makeImage(640, 480, [](int x, int y) { return (x * 7 + y * 3) % 251; }, kStamp);
        }
    }
    // Pyramids of the cameras listed (the others absent).
    VIO::ImgPyramids frames(bool left, bool right) {
        VIO::ImgPtrVector v(2);
        if (left) v.addImage(0, images[0].get());
        if (right) v.addImage(1, images[1].get());
        VIO::ImgPyramids p;
        p.setImages(v, tasks, false);
        return p;
    }
    // n slice features with ids 100, 102, ...
    void add(int n) {
        std::vector<V3> points;
        for (int i = 0; i < n; ++i) points.push_back(V3(0.0f, 0.0f, 2.0f + float(i)));
        manager.takeOverMapPoints(*published(points));
    }
    // Feature i predicted in view of camera c at the pixel.
    void place(uint32_t i, int c, const V2& pixel) {
        manager.getSliceFeatures()[i].getTracks()[uint32_t(c)].prepareForNewFrame(StereoTest::frameOf(c, kStamp),
                                                                                   pixel, true);
    }
    std::vector<int> ids(const FeatureBasePtrVector& v) const {
        std::vector<int> out;
        for (uint32_t i = 0; i < v.size(); ++i) out.push_back(v[i]->getId());
        return out;
    }
    VIO::SensorFusionParameters params;
    VIO::FullStereoCameraCalibration cameras;
    VIO::StateManager stateManager;
    SliceFeatureManager manager;
    VIO::TaskPerCameraVector tasks;
    std::unique_ptr<AR::CV::Image8> images[2];
    VIO::KPI::Stats stats;
};

TEST(SliceFeatureManagerTest, TakesOverThePublishedHalfOnly) {
    Fixture fx;
    std::unique_ptr<VIO::SLAMMapperData> data = published({V3(0.0f, 0.0f, 1.0f), V3(1.0f, 0.0f, 2.0f)}, 40);
    // A stale point in the other half stays out.
    data->mapPointsData[0].id = 7;
    EXPECT_EQ(fx.manager.takeOverMapPoints(*data), 2u);
    ASSERT_EQ(fx.manager.getSliceFeatures().size(), 2u);
    EXPECT_EQ(fx.manager.getSliceFeatures()[1].getId(), 42);
    EXPECT_EQ(fx.manager.getSliceFeatures()[1].get3Dlocation(), V3(1.0f, 0.0f, 2.0f));
    EXPECT_EQ(fx.manager.getSliceFeatures()[0].getTracks().size(), 2u);
    EXPECT_EQ(fx.manager.getIds().size(), 2u);
    EXPECT_TRUE(fx.manager.getIds().find(40) != fx.manager.getIds().end());
    EXPECT_TRUE(fx.manager.getIds().find(7) == fx.manager.getIds().end());

    // A block claiming more than its half is read to the end of its list only.
    data->mapPointsDataSize = 5000;
    EXPECT_EQ(fx.manager.takeOverMapPoints(*data), VIO::SLAMMapperData::MAP_POINT_HALF);

    data->mapPointsDataOffset = VIO::SLAMMapperData::NONE_PUBLISHED;
    EXPECT_EQ(fx.manager.takeOverMapPoints(*data), 0u);
    EXPECT_EQ(fx.manager.getIds().size(), 0u);
}

// Predicted pixels and depths against an independent pinhole projection into
// camera 1 (0.1 to the right of camera 0); 1 and 4 workers agree.
TEST(SliceFeatureManagerTest, PredictionMatchesTheProjectionOnOneAndFourWorkers) {
    std::vector<V3> points;
    for (int i = 0; i < 300; ++i)
        points.push_back(V3(-3.0f + 0.02f * float(i), 1.5f - 0.01f * float(i), -2.0f + 0.05f * float(i)));
    const SE3Pose pose(AR::Math::SO3<float>(VIO::rodriguesRotation(AR::Math::Vec3F(0.02f, -0.03f, 0.01f))),
                       V3(0.1f, -0.2f, 0.3f));
    std::vector<std::vector<V2>> results;
    for (uint32_t workers : {1u, 4u}) {
        Fixture fx;
        fx.manager.takeOverMapPoints(*published(points));
        fx.manager.setNumWorkers(workers);
        fx.manager.predictFeatureLocations(pose, StereoTest::frameOf(1, kStamp), fx.stats);
        std::vector<V2> pixels;
        int inView = 0;
        for (uint32_t i = 0; i < fx.manager.getSliceFeatures().size(); ++i) {
            const FeatureBase::TrackInOneCamera& t = fx.manager.getSliceFeatures()[i].getTracks()[1];
            const V3 c = VIO::M3x3(pose.rotation()) * points[i] + pose.translation() + V3(-0.1f, 0.0f, 0.0f);
            const float z = c.getItem(2);
            const float u = 256.0f * c.getItem(0) / z + 320.0f, v = 256.0f * c.getItem(1) / z + 240.0f;
            const bool expectIn = z > 0.01f && z < 10.0f && u >= 0.0f && u < 640.0f && v >= 0.0f && v < 480.0f;
            const bool nearEdge = std::fabs(u) < 0.01f || std::fabs(u - 640.0f) < 0.01f || std::fabs(v) < 0.01f ||
                                  std::fabs(v - 480.0f) < 0.01f;
            if (!nearEdge) {
                EXPECT_EQ(t.isInView(), expectIn) << i;
            }
            // A point ahead keeps its pixel even outside the image (unless its
            // distortion fails, far off the image); one behind gets none.
            const V2& pixel = t.getCurrentPredictedLocationPix();
            if (!(z > 0.01f && z < 10.0f)) {
                EXPECT_EQ(pixel, V2(-1.0f, -1.0f)) << i;
            } else if (!(pixel == V2(-1.0f, -1.0f))) {
                EXPECT_NEAR(pixel.getItem(0), u, 1e-2f * std::max(1.0f, std::fabs(u)));
                EXPECT_NEAR(pixel.getItem(1), v, 1e-2f * std::max(1.0f, std::fabs(v)));
            }
            if (t.isInView()) {
                ++inView;
                EXPECT_NEAR(t.getDepthEstimate().depth, z, 1e-4f);
                EXPECT_TRUE(std::isinf(t.getDepthEstimate().depthStd));
                EXPECT_EQ(t.getDepthEstimate().depthSource, VIO::DepthEst::PREDICTED);
            }
            pixels.push_back(t.getCurrentPredictedLocationPix());
        }
        EXPECT_GT(inView, 20);
        EXPECT_EQ(fx.stats.mapFeaturesInFrustrum, inView);
        results.push_back(pixels);
    }
    for (size_t i = 0; i < results[0].size(); ++i) EXPECT_EQ(results[0][i], results[1][i]) << i;
}

TEST(SliceFeatureManagerTest, DepthLimitsAreOutOfView) {
    struct Case {
        float depth;
        bool inView;
    };
    const Case cases[] = {{0.01f, false}, {0.0101f, true}, {9.99f, true}, {10.0f, false}};
    for (const Case& c : cases) {
        Fixture fx;
        fx.manager.takeOverMapPoints(*published({V3(0.0f, 0.0f, c.depth)}));
        fx.manager.predictFeatureLocations(SE3Pose(), StereoTest::frameOf(0, kStamp), fx.stats);
        EXPECT_EQ(fx.manager.getSliceFeatures()[0].getTracks()[0].isInView(), c.inView) << c.depth;
        EXPECT_EQ(fx.stats.mapFeaturesInFrustrum, c.inView ? 1 : 0);
    }
}

// 32 pixels from every border: x = 31.9 or y = height - 32 are out, (32, 32) is in.
TEST(SliceFeatureManagerTest, CandidatesKeepOffTheBorder) {
    struct Case {
        V2 pixel;
        bool candidate;
    };
    const Case cases[] = {{V2(31.9f, 100.0f), false}, {V2(100.0f, 480.0f - 32.0f), false},
                          {V2(640.0f - 32.0f, 100.0f), false}, {V2(32.0f, 32.0f), true},
                          {V2(607.9f, 447.9f), true}};
    for (const Case& c : cases) {
        Fixture fx;
        fx.add(1);
        fx.place(0, 0, c.pixel);
        const FeatureBasePtrVector& selected =
            fx.manager.selectFeaturesToTrackOld(VIO::InStateFeatureVector(), VIO::OutStateFeaturePtrVector(), 5,
                                                fx.frames(true, false), fx.tasks, fx.stats);
        EXPECT_EQ(selected.size(), c.candidate ? 1u : 0u) << c.pixel.getItem(0) << " " << c.pixel.getItem(1);
    }
}

TEST(SliceFeatureManagerTest, FeaturesOfTheFilterAreNeverSelected) {
    Fixture fx;
    fx.add(3);
    for (uint32_t i = 0; i < 3; ++i) fx.place(i, 0, V2(100.0f + 50.0f * float(i), 100.0f));
    VIO::InStateFeatureVector inState;
    inState.resize(1);
    VIO::PointWithCov m(StereoTest::frameOf(0, 10));
    VIO::Observation o;
    inState[0].init(m, V3(0.0f, 0.0f, 1.0f), 102, 0, 2, o, o.pose, o.inversePose);
    VIO::OutStateFeature outState;
    outState.FeatureBase::init(m, V3(0.0f, 0.0f, 1.0f), 104, 0, 2, o, o.pose, o.inversePose);
    VIO::OutStateFeaturePtrVector outStates;
    outStates.push_back(&outState);
    const FeatureBasePtrVector& selected = fx.manager.selectFeaturesToTrack(
        inState, outStates, 5, fx.frames(true, true), fx.tasks, fx.stats);
    EXPECT_EQ(fx.ids(selected), (std::vector<int>{100}));
    // Selection counts a try of each selected feature.
    EXPECT_EQ(fx.manager.getSliceFeatures()[0].mNumSelected, 1);
    EXPECT_EQ(fx.manager.getSliceFeatures()[1].mNumSelected, 0);
}

// A map point is offered once its keyframe is a second old: a keyframe made
// just now holds what the filter itself has just measured. A keyframe with no
// image time, or one whose time lies ahead of the frame (a map of another
// clock), is offered at once.
TEST(SliceFeatureManagerTest, PointsOfANewKeyframeWaitASecond) {
    const uint64_t now = 5 * kStamp;
    const uint64_t none = AR::Common::UNINIT_TIMESTAMP.getAsNanoSeconds();
    struct Case {
        uint64_t made;
        bool offered;
    };
    const Case cases[] = {{now, false},         {now - 200000000ull, false}, {now - 999999999ull, false},
                          {now - kStamp, true}, {now - 4 * kStamp, true},    {now + kStamp, true},
                          {none, true}};
    const int n = int(sizeof(cases) / sizeof(cases[0]));
    std::vector<V3> points(size_t(n), V3(0.0f, 0.0f, 2.0f));
    std::unique_ptr<VIO::SLAMMapperData> data = published(points);
    for (int i = 0; i < n; ++i)
        data->mapPointsData[uint32_t(VIO::SLAMMapperData::MAP_POINT_HALF + i)].observation.frameId =
            VIO::FrameId(AR::Common::TimeStamp::fromNanoSeconds(cases[i].made), 0);
    Fixture fx;
    fx.manager.takeOverMapPoints(*data);
    std::vector<int> expected;
    for (int i = 0; i < n; ++i)
        if (cases[i].offered) expected.push_back(100 + 2 * i);
    // Before any frame was predicted into, every point is offered.
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) fx.manager.predictFeatureLocations(SE3Pose(), StereoTest::frameOf(0, now), fx.stats);
        for (int i = 0; i < n; ++i) fx.place(uint32_t(i), 0, V2(100.0f + 60.0f * float(i), 100.0f));
        const FeatureBasePtrVector& selected =
            fx.manager.selectFeaturesToTrackOld(VIO::InStateFeatureVector(), VIO::OutStateFeaturePtrVector(), 20,
                                                fx.frames(true, false), fx.tasks, fx.stats);
        if (pass == 0) {
            EXPECT_EQ(int(selected.size()), n);
        } else {
            EXPECT_EQ(fx.ids(selected), expected);
        }
    }
    // A reset forgets the frame's time.
    fx.manager.reset();
    fx.manager.takeOverMapPoints(*data);
    for (int i = 0; i < n; ++i) fx.place(uint32_t(i), 0, V2(100.0f + 60.0f * float(i), 100.0f));
    EXPECT_EQ(int(fx.manager.selectFeaturesToTrack(VIO::InStateFeatureVector(), VIO::OutStateFeaturePtrVector(), 20,
                                                   fx.frames(true, true), fx.tasks, fx.stats)
                      .size()),
              n);
}

// Three features seen by both cameras and one by the right camera only, with a
// limit of 2: each goes to the selector of the first camera that sees it, the
// left camera's candidates fill the right camera's bins as fixed samples, and
// the merge takes the cameras' picks in turn.
TEST(SliceFeatureManagerTest, AFeatureSeenByBothCamerasIsOfferedOnce) {
    Fixture fx;
    fx.add(4);
    for (uint32_t i = 0; i < 3; ++i) {
        fx.place(i, 0, V2(100.0f, 125.0f + 5.0f * float(i)));
        fx.place(i, 1, V2(90.0f, 125.0f + 5.0f * float(i)));
    }
    fx.place(3, 1, V2(95.0f, 140.0f));
    const FeatureBasePtrVector& selected = fx.manager.selectFeaturesToTrack(
        VIO::InStateFeatureVector(), VIO::OutStateFeaturePtrVector(), 2, fx.frames(true, true), fx.tasks, fx.stats);
    ASSERT_EQ(selected.size(), 2u);
    EXPECT_EQ(fx.ids(selected), (std::vector<int>{100, 106}));
    const SliceFeatureManager::Selector& left = fx.manager.getSelector(0);
    const SliceFeatureManager::Selector& right = fx.manager.getSelector(1);
    ASSERT_EQ(left.getSamples().size(), 3u);
    ASSERT_EQ(right.getSamples().size(), 1u);
    // Bin (1, 2) of the right camera (80 pixels a column, 60 a row): three
    // fixed samples before the one selectable.
    EXPECT_EQ(right.getSamples()[0].second, 3);
    EXPECT_EQ(right.binCount(1 + 8 * 2), 4);
}

// A camera whose task tracks no in-state features this frame offers nothing.
TEST(SliceFeatureManagerTest, OnlyProcessedCamerasOfferCandidates) {
    Fixture fx;
    fx.add(2);
    fx.place(0, 0, V2(100.0f, 100.0f));
    fx.place(1, 1, V2(100.0f, 100.0f));
    fx.tasks[1].trackInState = 0;
    const FeatureBasePtrVector& selected = fx.manager.selectFeaturesToTrack(
        VIO::InStateFeatureVector(), VIO::OutStateFeaturePtrVector(), 5, fx.frames(true, true), fx.tasks, fx.stats);
    EXPECT_EQ(fx.ids(selected), (std::vector<int>{100}));
    // Without a left image, the one-camera selection reports it and has nothing to offer.
    VkTest::LogCapture log;
    EXPECT_EQ(fx.manager
                  .selectFeaturesToTrackOld(VIO::InStateFeatureVector(), VIO::OutStateFeaturePtrVector(), 5,
                                            fx.frames(false, true), fx.tasks, fx.stats)
                  .size(),
              0u);
    EXPECT_EQ(log.count("isAvailable(cameraIdx)"), 1);
}

TEST(SliceFeatureManagerTest, InStateFeaturesRaiseTheRanksOfTheirBins) {
    Fixture fx;
    fx.add(40);
    // Every slice feature in bin (1, 1); three in-state features there too.
    for (uint32_t i = 0; i < 40; ++i) fx.place(i, 0, V2(100.0f + float(i % 20), 70.0f + float(i / 20)));
    VIO::InStateFeatureVector inState;
    inState.resize(3);
    VIO::Observation o;
    for (uint32_t k = 0; k < 3; ++k) {
        inState[k].init(VIO::PointWithCov(StereoTest::frameOf(0, 10)), V3(0.0f, 0.0f, 1.0f), int(2 * k), 0, 2, o, o.pose,
                        o.inversePose);
        inState[k].getTracks()[0].prepareForNewFrame(StereoTest::frameOf(0, kStamp), V2(90.0f, 80.0f), true);
    }
    fx.manager.selectFeaturesToTrackOld(inState, VIO::OutStateFeaturePtrVector(), 30, fx.frames(true, false),
                                        fx.tasks, fx.stats);
    const SliceFeatureManager::Selector& s = fx.manager.getSelector(0);
    // 20 in a bin at most: ranks 3 to 19 are stored, the rest dropped.
    ASSERT_EQ(s.getSamples().size(), 17u);
    EXPECT_EQ(s.getSamples()[0].second, 3);
    EXPECT_EQ(fx.manager.getSelectedFeatures().size(), 17u);
}

TEST(SliceFeatureManagerTest, ManagementOffCutsTheListAtTheLimit) {
    Fixture fx;
    fx.params.SliceMappingCfg.Management.enabled = false;
    fx.add(6);
    for (uint32_t i = 0; i < 6; ++i) fx.place(i, 0, V2(100.0f + 10.0f * float(i), 100.0f));
    const FeatureBasePtrVector& selected = fx.manager.selectFeaturesToTrack(
        VIO::InStateFeatureVector(), VIO::OutStateFeaturePtrVector(), 4, fx.frames(true, false), fx.tasks, fx.stats);
    EXPECT_EQ(fx.ids(selected), (std::vector<int>{100, 102, 104, 106}));
}

TEST(SliceFeatureManagerTest, MergeTakesTheListsInTurn) {
    Fixture fx;
    fx.add(5);
    std::vector<FeatureBase*> f;
    for (uint32_t i = 0; i < 5; ++i) f.push_back(&fx.manager.getSliceFeatures()[i]);
    AR::Common::SmallVector<FeatureBasePtrVector, 2> lists;
    lists.resize(2);
    for (int i = 0; i < 4; ++i) lists[0].push_back(f[size_t(i)]);
    lists[1].push_back(f[4]);
    struct Case {
        int limit;
        std::vector<int> expected;
    };
    // A0..A3 are ids 100..106, B0 is 108.
    const Case cases[] = {{5, {100, 108, 102, 104, 106}}, {3, {100, 108, 102}}, {9, {100, 108, 102, 104, 106}},
                          {0, {}}};
    for (const Case& c : cases) {
        FeatureBasePtrVector out;
        SliceFeatureManager::selectFeaturesFromCandidates(lists, c.limit, out);
        EXPECT_EQ(fx.ids(out), c.expected) << c.limit;
    }
}

TEST(SliceFeatureManagerTest, TrackedSelectedFeaturesAreMeasured) {
    Fixture fx;
    VkTest::LogCapture log;
    fx.add(3);
    for (uint32_t i = 0; i < 3; ++i) fx.place(i, 0, V2(100.0f + 50.0f * float(i), 100.0f));
    const VIO::ImgPyramids frames = fx.frames(true, false);
    fx.manager.selectFeaturesToTrack(VIO::InStateFeatureVector(), VIO::OutStateFeaturePtrVector(), 5, frames,
                                     fx.tasks, fx.stats);
    ASSERT_EQ(fx.manager.getSelectedFeatures().size(), 3u);
    // Two of the three are tracked.
    for (uint32_t i = 0; i < 2; ++i) {
        VIO::PointWithCov meas(StereoTest::frameOf(0, kStamp));
        meas.cam = V2(0.01f * float(i), 0.0f);
        meas.pix = V2(320.0f + 2.56f * float(i), 240.0f);
        meas.cov = VIO::M2x2(1e-4f, 0.0f, 0.0f, 1e-4f);
        fx.manager.getSliceFeatures()[i].applyNewMeasurement(meas, true, false, 0.05f, SE3Pose());
    }
    EXPECT_EQ(fx.manager.countTracked(StereoTest::frameOf(0, kStamp)), 2);
    EXPECT_EQ(fx.manager.countTracked(frames), 2);
    VIO::FeatureMeasurement* m = fx.manager.setupMeasurementForCamera(0, V3(0.0f, 0.0f, 0.0f));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->dimension(), 4);
    fx.manager.noMeasReset(0);
    EXPECT_EQ(m->dimension(), 0);
    EXPECT_EQ(log.allAsserts(), 0);
}

}  // namespace
