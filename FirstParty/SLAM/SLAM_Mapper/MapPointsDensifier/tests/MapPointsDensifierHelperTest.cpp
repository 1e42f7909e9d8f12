// The densifier's keyframe records, its keyframe measures and its keypoints:
// what read-out copies out of the map, the coverage and distance measures, the
// masks of the known points and the detector's own thresholds.
#include "DensifyScene.h"

#include "SLAM/Mapper/MapPointsDensifier/MapPointsDensifierHelper.h"

#include "SourceMapTestSupport.h"

#include "VkTest/LogCapture.h"

#include "SLAM/detectors/KeypointDetector.h"
#include "SLAM/map/SourceKeyframe.h"
#include "SLAM/map/SourceMapPoint.h"

#include "AR/Math/VectorFunctions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace SLAM {
namespace Mapper {
namespace {

using AR::Math::Vec2F;
using AR::Math::Vec3F;
using DensifyTest::DensifyScene;
typedef MapPointsDensifierHelper Helper;

// Small hand-built maps whose poses and pixels are known exactly, so the expected measures can be
// worked out by hand. The fixture is declared before the helper because the helper is constructed
// from its configuration.
class DensifierRecords : public ::testing::Test {
protected:
    DensifierRecords() : helper(fixture.config) {}
    // A keyframe at centre looking along +z through camera 0 (640 x 480, f 500).
    SourceKeyframe* keyframeAt(uint16_t uid, const Vec3F& centre, bool primary = true) {
        return fixture.addKeyframeAt(uid, centre, primary);
    }
    // Observed where it projects.
    void see(SourceMapPoint* point, SourceKeyframe* keyframe) {
        // Into the camera's frame first, then the pinhole projection. Point (0.1, 0.2, 2) seen
        // from the origin lands at pixel (345, 290).
        const Vec3F X = keyframe->getPose() * point->getPosition();
        const Vec2F pixel(500.0f * X.getItem(0) / X.getItem(2) + 320.0f, 500.0f * X.getItem(1) / X.getItem(2) + 240.0f);
        fixture.observe(point, keyframe, true, pixel);
    }

    SlamMapTest::SourceMapFixture fixture;
    Helper helper;
};

TEST_F(DensifierRecords, ReadOutCopiesPoseDepthPixelsPartnersAndCamera) {
    SourceKeyframe* a = keyframeAt(4, Vec3F(0.0f, 0.0f, 0.0f));
    // One unit behind a, so the same points have depths larger by 1 here and the two averages
    // cannot be confused.
    SourceKeyframe* b = keyframeAt(9, Vec3F(0.3f, 0.0f, -1.0f));
    SourceKeyframe* partner = fixture.addKeyframe(
        12, SlamMapTest::poseOfCamera(Vec3F(0.4f, 0.0f, -1.0f), AR::Math::IdentityMatrix(3)), false, 1);
    fixture.group(b, partner);
    const Vec3F positions[] = {Vec3F(0.1f, 0.2f, 2.0f), Vec3F(-0.3f, 0.1f, 4.0f), Vec3F(0.2f, -0.2f, 3.0f)};
    std::vector<SourceMapPoint*> points;
    for (const Vec3F& P : positions) points.push_back(fixture.addPoint(P));
    for (SourceMapPoint* p : points) see(p, a);
    see(points[0], b);
    // An outlier record does not count; a record whose point lost the observation warns but counts.
    fixture.observe(points[1], b, false, Vec2F(5.0f, 5.0f));
    // Added on the keyframe's side only. The point knows nothing of it, which triggers the warning
    // expected below; its depth still counts, but there is no pixel to copy.
    b->addObservation(
        SourceKeyframe::Observation(points[2]->getId(), ObservationId(ObservationId::UniqueId(77)), true));

    KeyframeIdVector ids;
    // Built from the unique id alone, without the slot, to show that read-out finds the keyframe
    // anyway and completes the id.
    ids.push_back(KeyframeId(b->getId().uniqueId));
    ids.push_back(a->getId());
    ids.push_back(partner->getId());
    VkTest::LogCapture log;
    helper.extractMapInfos(fixture.map, ids);
    EXPECT_EQ(log.countEnding("WARNING: Null observation coming from a map point"), 1);
    const AR::Common::Vector<Helper::KeyframeInfo>& infos = helper.getKeyframeInfos();
    ASSERT_EQ(infos.size(), 3u);

    // The slot the lookup found goes with the id.
    EXPECT_EQ(infos[0].id.uniqueId, b->getId().uniqueId);
    EXPECT_EQ(infos[0].id.slot, b->getId().slot);
    EXPECT_EQ(infos[0].pose.translation(), Vec3F(0.3f, 0.0f, -1.0f));
    // Depths 3 (points[0]) and 4 (points[2], without its observation).
    EXPECT_FLOAT_EQ(infos[0].averageDepth, 3.5f);
    // Only points[0] remains: points[1] is an outlier here and points[2] has no pixel.
    EXPECT_EQ(infos[0].observations.size(), 1u);
    EXPECT_EQ(infos[0].image.get(), b->getCameraImage().get());
    // The list holds the whole stereo group, including the keyframe itself.
    ASSERT_EQ(infos[0].stereoPairIds.size(), 2u);
    EXPECT_EQ(infos[0].stereoPairIds[0].uniqueId, partner->getId().uniqueId);
    EXPECT_EQ(infos[0].stereoPairIds[1].uniqueId, b->getId().uniqueId);

    // Camera a sits at the origin and looks along +z, so the depths are simply the z coordinates.
    const float depthA = (2.0f + 4.0f + 3.0f) / 3.0f;
    EXPECT_FLOAT_EQ(infos[1].averageDepth, depthA);
    ASSERT_EQ(infos[1].observations.size(), 3u);
    for (SourceMapPoint* p : points) {
        const auto o = infos[1].observations.find(p->getId().uniqueId.get());
        ASSERT_NE(o, infos[1].observations.end());
        // The pixel is compared with the one the map point holds, the position with the point's
        // own.
        EXPECT_EQ(o->second, p->getObservationForKeyframe(a->getId())->posPix);
        const auto w = helper.getMapPointPositions().find(p->getId().uniqueId.get());
        ASSERT_NE(w, helper.getMapPointPositions().end());
        EXPECT_EQ(w->second, p->getPosition());
    }
    EXPECT_EQ(infos[1].cameraIndex, 0u);
    // A keyframe that observes nothing.
    EXPECT_EQ(infos[2].averageDepth, 0.0f);
    EXPECT_EQ(infos[2].observations.size(), 0u);
    EXPECT_EQ(infos[2].cameraIndex, 1u);
    // The lookup returns the stored record itself, not a copy. Unlike read-out, it does not accept
    // an id that lacks the slot.
    EXPECT_EQ(helper.findKeyframeInfo(a->getId()), &infos[1]);
    EXPECT_EQ(helper.findKeyframeInfo(KeyframeId(a->getId().uniqueId)), nullptr);

    // Each read-out replaces the previous one, so an empty id list empties both the records and
    // the positions.
    helper.extractMapInfos(fixture.map, KeyframeIdVector());
    EXPECT_EQ(helper.getKeyframeInfos().size(), 0u);
    EXPECT_EQ(helper.getMapPointPositions().size(), 0u);
}

// The measure is not symmetric. With boxes of 10000 and 4000 pixels in an image of 307200, a to b
// gives about 0.526 and b to a about 0.497.
TEST_F(DensifierRecords, CoverageCountsTheFirstBoxFullyAndTheSecondAsAHalfComplement) {
    SourceKeyframe* a = keyframeAt(0, Vec3F(0.0f, 0.0f, 0.0f));
    SourceKeyframe* b = keyframeAt(1, Vec3F(0.2f, 0.0f, 0.0f));
    SourceKeyframe* c = keyframeAt(2, Vec3F(5.0f, 0.0f, 0.0f));
    // Gives c an observation of its own, so the zero expected for a and c comes from the lack of
    // shared points and not from an empty record.
    SourceMapPoint* lone = fixture.addPoint(Vec3F(9.0f, 0.0f, 2.0f));
    see(lone, c);
    // Pixels of b's box at (20, 30) - (120, 70) and a's at (10, 10) - (210, 60).
    const Vec2F inA[] = {Vec2F(10, 10), Vec2F(210, 60), Vec2F(50, 40)};
    const Vec2F inB[] = {Vec2F(20, 30), Vec2F(120, 70), Vec2F(60, 50)};
    for (int i = 0; i < 3; ++i) {
        SourceMapPoint* p = fixture.addPoint(Vec3F(0.1f * float(i), 0.0f, 2.0f));
        fixture.observe(p, a, true, inA[i]);
        fixture.observe(p, b, true, inB[i]);
    }
    KeyframeIdVector ids;
    for (SourceKeyframe* k : {a, b, c}) ids.push_back(k->getId());
    helper.extractMapInfos(fixture.map, ids);
    const float area = 640.0f * 480.0f;
    const float areaA = 200.0f * 50.0f, areaB = 100.0f * 40.0f;
    EXPECT_FLOAT_EQ(helper.calculateCoverage(a->getId(), b->getId(), area),
                    areaA / area + 0.5f * (1.0f - areaB / area));
    EXPECT_FLOAT_EQ(helper.calculateCoverage(b->getId(), a->getId(), area),
                    areaB / area + 0.5f * (1.0f - areaA / area));
    // No shared point, an id without a record.
    EXPECT_EQ(helper.calculateCoverage(a->getId(), c->getId(), area), 0.0f);
    // An unknown id yields zero rather than an error.
    EXPECT_EQ(helper.calculateCoverage(a->getId(), KeyframeId(KeyframeId::UniqueId(40)), area), 0.0f);

    // Identical boxes of area A, and a single shared point (boxes of area 0).
    SourceKeyframe* d = keyframeAt(3, Vec3F(0.1f, 0.0f, 0.0f));
    SourceKeyframe* e = keyframeAt(4, Vec3F(0.1f, 0.1f, 0.0f));
    for (int i = 0; i < 3; ++i) {
        SourceMapPoint* p = fixture.addPoint(Vec3F(0.1f * float(i), 0.5f, 2.0f));
        fixture.observe(p, d, true, inA[i]);
        fixture.observe(p, e, true, inA[i]);
    }
    // Shared by c and d only. Keyframe d also sees three other points, so the expected 0.5 holds
    // only if the boxes are built from shared points: 0 + 0.5 * (1 - 0).
    SourceMapPoint* single = fixture.addPoint(Vec3F(0.0f, 0.7f, 2.0f));
    fixture.observe(single, c, true, Vec2F(3, 4));
    fixture.observe(single, d, true, Vec2F(30, 40));
    ids.push_back(d->getId());
    ids.push_back(e->getId());
    // The helper works on copies, so keyframes and observations added since the last read-out are
    // invisible until it runs again.
    helper.extractMapInfos(fixture.map, ids);
    EXPECT_FLOAT_EQ(helper.calculateCoverage(d->getId(), e->getId(), area),
                    areaA / area + 0.5f * (1.0f - areaA / area));
    EXPECT_FLOAT_EQ(helper.calculateCoverage(c->getId(), d->getId(), area), 0.5f);
    helper.extractMapInfos(fixture.map, KeyframeIdVector());
    EXPECT_EQ(helper.calculateCoverage(a->getId(), b->getId(), area), 0.0f);
}

// Distances are Euclidean from the camera centre, not depths. The offsets (0, 0, 2) and (1, 1, 3)
// give 2 and about 3.317, mean 2.658, where the mean depth would be 2.5.
TEST_F(DensifierRecords, AverageDistanceIsToTheObservedPoints) {
    SourceKeyframe* a = keyframeAt(0, Vec3F(0.5f, 0.0f, 0.0f));
    SourceKeyframe* empty = keyframeAt(1, Vec3F(0.0f, 0.0f, 0.0f));
    const Vec3F positions[] = {Vec3F(0.5f, 0.0f, 2.0f), Vec3F(1.5f, 1.0f, 3.0f)};
    for (const Vec3F& P : positions) see(fixture.addPoint(P), a);
    KeyframeIdVector ids;
    ids.push_back(a->getId());
    ids.push_back(empty->getId());
    helper.extractMapInfos(fixture.map, ids);
    EXPECT_FLOAT_EQ(helper.calcAvgDistance(a->getId()), (2.0f + std::sqrt(1.0f + 1.0f + 9.0f)) / 2.0f);
    // With nothing observed, or no record at all, the result is zero instead of a division by
    // zero.
    EXPECT_EQ(helper.calcAvgDistance(empty->getId()), 0.0f);
    EXPECT_EQ(helper.calcAvgDistance(KeyframeId(KeyframeId::UniqueId(9))), 0.0f);
}

// ---- keypoints ----

class DensifierKeypoints : public ::testing::Test {
protected:
    // The thresholds are written before the helper is created, so its construction already sees
    // them.
    DensifierKeypoints() : scene(DensifyScene::Options()) {
        Config_Vesko::MapperSettings::AsynchronousMapperTaskManagerSettings::MapPointsDensifierSettings::
            FastHarrisSettings& fast =
                scene.config().Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.FastHarris;
        // All six unlike the shared record's (5, 15, 15, 25, 40, 35).
        fast.lowSigma = 6;
        fast.lowBarrier = 16;
        fast.medSigma = 17;
        fast.medBarrier = 27;
        fast.highSigma = 28;
        fast.highBarrier = 38;
        helper.reset(new Helper(scene.config()));
        KeyframeIdVector ids;
        // All keyframes are read out, not just the one searched, because the mask draws on the
        // points of every record.
        for (SourceKeyframe* k : scene.keyframes) ids.push_back(k->getId());
        helper->extractMapInfos(scene.map(), ids);
    }
    const Camera& camera() const { return *scene.keyframes[0]->getIntrinsicCamera(); }

    // Declared before the helper and therefore destroyed after it.
    DensifyScene scene;
    std::unique_ptr<Helper> helper;
};

void expectThresholds(const AR::CV::FASTHarris::CONFIG::DYNAMIC& d, int lowSigma, int lowBarrier, int medSigma,
                      int medBarrier, int highSigma, int highBarrier) {
    EXPECT_EQ(d.lowSigma, lowSigma);
    EXPECT_EQ(d.lowBarrier, lowBarrier);
    EXPECT_EQ(d.medSigma, medSigma);
    EXPECT_EQ(d.medBarrier, medBarrier);
    EXPECT_EQ(d.highSigma, highSigma);
    EXPECT_EQ(d.highBarrier, highBarrier);
}

// Two detectors built from one configuration must not see each other's thresholds, even while both
// are detecting.
TEST_F(DensifierKeypoints, TheDensifiersThresholdsGoToItsOwnDetectorOnly) {
    // Another detector of the same record detects on its own thread meanwhile.
    KeypointDetector other(scene.config());
    ImagePyramid pyramid;
    scene.keyframes[1]->getCameraImage()->cloneRef(pyramid);
    // Atomic because the test thread writes it while the neighbour polls it.
    std::atomic<bool> stop(false);
    std::thread neighbour([&] {
        const Vec2FVector none;
        KeypointDetectorStats stats;
        while (!stop)
            other.detectAgainstMap(pyramid, scene.keyframes[1]->getPose(), nullptr, camera(), none, none, stats);
    });
    Helper::KeypointVector keypoints;
    // Repeated to give the two detectors more chance to overlap.
    for (int i = 0; i < 3; ++i) helper->detectKeypoints(&helper->getKeyframeInfos()[0], camera(), keypoints);
    stop = true;
    // Joined before any settings are read, so the checks below do not race with the neighbour, and
    // before the locals it captured by reference go away.
    neighbour.join();

    expectThresholds(helper->getKeypointDetector().getDetectorSettings().Dynamic, 6, 16, 17, 27, 28, 38);
    expectThresholds(other.getDetectorSettings().Dynamic, 5, 15, 15, 25, 40, 35);
    // The shared configuration must keep its own values too; otherwise detectors created later
    // would inherit the densifier's.
    const Config_Vesko::KeypointDetectorSettings::DynamicSettings& shared = scene.config().KeypointDetector.Dynamic;
    EXPECT_EQ(shared.lowSigma, 5);
    EXPECT_EQ(shared.highSigma, 40);
    EXPECT_EQ(shared.highBarrier, 35);
    // Shows that detection really ran and that the thresholds were put to use.
    EXPECT_GT(keypoints.size(), 20u);
}

TEST_F(DensifierKeypoints, NewKeypointsKeepAwayFromTheKnownPoints) {
    Helper::KeypointVector keypoints;
    helper->detectKeypoints(&helper->getKeyframeInfos()[0], camera(), keypoints);
    // Without enough keypoints the distance loop below would pass with nothing to compare.
    ASSERT_GT(keypoints.size(), 20u);
    ASSERT_EQ(helper->getMaskedPoints().size(), scene.points.size());
    for (const SourceMapPoint* p : scene.points) {
        const Vec2F known = scene.project(scene.keyframes[0], p->getPosition());
        // Checks each pair of new keypoint and known point, in pixels of keyframe 0.
        for (const Vec2F& k : keypoints) EXPECT_GT(AR::Math::length(Vec2F(k - known)), 2.0f);
    }
}

TEST_F(DensifierKeypoints, PointsMaskFromFivePixelsInsideTheBorder) {
    // The masked points are every map point of the records, projected into
    // keyframe 0: move two of them to 5 and 4.9 pixels from the left border.
    const SourceKeyframe* k0 = scene.keyframes[0];
    struct Case {
        float u;
        bool masked;
    };
    // Both limits are inclusive: 5.0 and 315.0 still mask, while a tenth of a pixel further out
    // does not.
    const Case cases[] = {{5.0f, true}, {4.9f, false}, {315.0f, true}, {315.1f, false}};
    for (const Case& c : cases) {
        SourceMapPoint* point = scene.points[0];
        // The same point is moved in every case and stays on the scene's plane, so it projects to
        // (u, 120) in keyframe 0.
        point->setPosition(scene.planePoint(k0, Vec2F(c.u, 120.0f)));
        KeyframeIdVector ids;
        for (SourceKeyframe* k : scene.keyframes) ids.push_back(k->getId());
        // Needed in each case, since the helper masks from the positions it copied and not from
        // the map.
        helper->extractMapInfos(scene.map(), ids);
        Helper::KeypointVector keypoints;
        helper->detectKeypoints(&helper->getKeyframeInfos()[0], camera(), keypoints);
        bool found = false;
        // Compared with a small tolerance, because the pixel has gone through a back-projection
        // and a projection in floating point.
        for (const Vec2F& m : helper->getMaskedPoints())
            found = found || (std::fabs(m.getItem(0) - c.u) < 1e-3f && std::fabs(m.getItem(1) - 120.0f) < 1e-3f);
        EXPECT_EQ(found, c.masked) << c.u;
        // The total shows that moving this point drops no other point from the mask.
        EXPECT_EQ(helper->getMaskedPoints().size(), scene.points.size() - (c.masked ? 0u : 1u)) << c.u;
    }
}

}  // namespace
}  // namespace Mapper
}  // namespace SLAM
