// The map-point observation finder: its priority, the walk of the reference
// keyframe, the order and the urgency of the visits, the links it finds on the
// textured plane and their write-back, and the stereo consistency test.
#include "SLAM/Mapper/MapPointObservationFinder/MapPointObservationFinder.h"

#include "AsyncTaskTestSupport.h"
#include "DensifyScene.h"

#include "VkTest/LogCapture.h"

#include "SLAM/map/SourceKeyframeSet.h"
#include "SLAM/map/SourceMapPointSet.h"
#include "SLAM/map/SourceMapSliceListener.h"

#include "AR/Math/VectorFunctions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace SLAM {
namespace Mapper {
namespace {

using AR::Math::Vec2F;
using AR::Math::Vec3F;
using DensifyTest::DensifyScene;

// Start of the write-back message; a test appends the number and " observations".
const char* const kAdded = "INFO: MapPointObservationFinder::executeWriteBack(): Added ";

// Counts the slices handed on and keeps the sizes of the latest one only. The overload with id
// vectors is ignored, so a call through it would leave the count at zero.
class RecordingListener : public SourceMapSliceListener {
public:
    void listen(const KeyframeIdVector&, const MapPointIdVector&) override {}
    void listen(const SourceMapSlice& slice) override {
        ++slices;
        keyframes = slice.getKeyframeIds().size();
        points = slice.getMapPointIds().size();
    }
    int slices = 0;
    uint32_t keyframes = 0;
    uint32_t points = 0;
};

// A finder on a map of the test's own without images: keyframes with the given
// unique ids (in slot order), all observing twelve points.
class FinderWalk : public ::testing::Test {
protected:
    FinderWalk() { provider.map->getCameras().push_back(SlamMapTest::pinholeCamera()); }
    // Each of the twelve points is observed by each keyframe built here. The point ids are
    // appended to points, so a test that rebuilds the map has to clear that list first.
    void build(const std::vector<uint16_t>& uids) {
        SlamMapTest::SourceMapEditor editor(provider.map);
        std::vector<SourceKeyframe*> keyframes;
        for (uint16_t uid : uids) keyframes.push_back(editor.addKeyframeAt(uid, Vec3F(0.1f * float(uid), 0.0f, 0.0f)));
        for (int i = 0; i < 12; ++i) {
            SourceMapPoint* p = editor.addPoint(Vec3F(0.05f * float(i), 0.0f, 2.0f));
            points.push_back(p->getId().uniqueId.get());
            for (SourceKeyframe* k : keyframes) editor.observe(p, k);
        }
    }
    // Taken from the map as it is now; tests ask for a new one after each change.
    AsynchronousMapperTask::MapSummary summary() {
        AsynchronousMapperTask::MapSummary s;
        s.update(provider.map);
        return s;
    }
    Config_Vesko::MapperSettings::AsynchronousMapperTaskManagerSettings::MapPointObservationFinderSettings& settings() {
        return provider.config.Mapper.AsynchronousMapperTaskManager.MapPointObservationFinder;
    }
    // Keyframes without observations: they only move the clock.
    void insertKeyframes(int n) {
        SlamMapTest::SourceMapEditor editor(provider.map);
        // The ids start at 100 and next carries on over calls, so 7 and then 4 keyframes get 100
        // to 106 and 107 to 110, clear of the small ids passed to build().
        for (int i = 0; i < n; ++i) editor.addKeyframeAt(uint16_t(100 + next++), Vec3F(5.0f, 0.0f, 0.0f));
    }

    AsyncTaskTest::MapProvider provider;
    std::vector<uint32_t> points;
    int next = 0;
};

TEST_F(FinderWalk, TheSearchRadiusIsTheConfiguredOneTruncatedOrThree) {
    const struct {
        float configured;
        int radius;
    } cases[] = {{0.0f, 3}, {-1.0f, 3}, {2.9f, 2}, {2.0f, 2}, {5.5f, 5}};
    for (const auto& c : cases) {
        settings().inlierObservationRadius = c.configured;
        MapPointObservationFinder finder(provider.config, nullptr);
        EXPECT_EQ(finder.searchRadius(), c.radius) << c.configured;
    }
}

TEST_F(FinderWalk, PriorityNeedsThreeKeyframesAndANewerReference) {
    build({0, 1});
    MapPointObservationFinder finder(provider.config, nullptr);
    // Two keyframes are too few both here and in the read-out, which returns before it copies
    // anything; that is why the copy is still empty after the run.
    EXPECT_EQ(finder.estimatePriority(summary()), 0.0f);
    VkTest::LogCapture log;
    finder.execute(provider.id(), &provider, nullptr);
    EXPECT_EQ(log.count("MapPointObservationFinder ["), 1);
    EXPECT_EQ(log.count("Nothing to process after read-out"), 1);
    EXPECT_EQ(finder.getMapCopy().getKeyframes().size(), 0u);

    // The third keyframe passes the size limit. The zero returned above was not counted as a wait,
    // so the first priority is exactly 0.6 and the second 0.6 + 0.05.
    SlamMapTest::SourceMapEditor(provider.map).addKeyframeAt(2, Vec3F(0.2f, 0.0f, 0.0f));
    EXPECT_FLOAT_EQ(finder.estimatePriority(summary()), 0.6f);
    EXPECT_FLOAT_EQ(finder.estimatePriority(summary()), 0.65f);
    // The latest keyframe has id 2, and an id equal to the last reference is not newer.
    finder.getMapData(provider.id()).lastReferenceKeyframeId = 2;
    EXPECT_EQ(finder.estimatePriority(summary()), 0.0f);
}

// The ids are out of order on purpose: the walk starts at 5 because it is first in the set, then
// climbs by id. Keyframe 2 lies below the start and is never taken.
TEST_F(FinderWalk, SuccessiveRunsTakeTheNextLargerIdAsReference) {
    build({5, 2, 9, 7});
    RecordingListener listener;
    MapPointObservationFinder finder(provider.config, nullptr);
    finder.setSliceListener(&listener);
    std::vector<int> references;
    for (int run = 0; run < 4; ++run) {
        VkTest::LogCapture log;
        finder.execute(provider.id(), &provider, nullptr);
        references.push_back(finder.getMapData(provider.id()).lastReferenceKeyframeId);
        // The fourth run finds no id above 9 and returns before the message, leaving the reference
        // at 9.
        if (run < 3) {
            EXPECT_EQ(log.count("MapPointObservationFinder::executeReadOut(): Selecting keyframe " +
                                std::to_string(references.back()) +
                                " as reference (created copy with 4 keyframes "
                                "and 12 map points)"),
                      1);
        }
    }
    // The first of the set (slot 0), then by increasing id; nothing lies above 9.
    EXPECT_EQ(references, (std::vector<int>{5, 7, 9, 9}));
    EXPECT_EQ(finder.estimatePriority(summary()), 0.0f);
    // Each run with a copy hands the copy's slice on; no images, no links.
    EXPECT_EQ(listener.slices, 3);
    EXPECT_EQ(listener.keyframes, 4u);
    EXPECT_EQ(listener.points, 12u);
    // A write-back stores the size of a list, which cannot be negative; -1 therefore shows that
    // the last run did not get that far.
    EXPECT_EQ(finder.getEvent().mappointObservFinder_numObservationAdded, -1);
}

// The map is cleared and rebuilt with the same keyframe ids, so only the changed generation tells
// the finder that its memory is out of date.
TEST_F(FinderWalk, AClearedMapStartsAgainWithNoVisitsRemembered) {
    build({0, 1, 2});
    MapPointObservationFinder finder(provider.config, nullptr);
    finder.execute(provider.id(), &provider, nullptr);
    finder.execute(provider.id(), &provider, nullptr);
    // The first run took keyframe 0 and the second keyframe 1. All twelve points were visited in
    // the first; no keyframe was added in between, so the second had none due.
    EXPECT_EQ(finder.getMapData(provider.id()).lastReferenceKeyframeId, 1);
    EXPECT_EQ(finder.getMapData(provider.id()).lastVisit.size(), 12u);
    provider.map->clear();
    points.clear();
    // Without the reset the next reference would be 2, the id after 1.
    build({0, 1, 2});
    finder.execute(provider.id(), &provider, nullptr);
    const MapPointObservationFinder::MapData& data = finder.getMapData(provider.id());
    EXPECT_EQ(data.mapInstance, provider.map->getMapId().generation);
    // The first of the set again, not the one after 1.
    EXPECT_EQ(data.lastReferenceKeyframeId, 0);
    // Every point is new to the finder, whatever ids the old map's points had.
    EXPECT_EQ(finder.getVisitOrder().size(), 12u);
    EXPECT_EQ(data.lastVisit.size(), 12u);
}

// Moves the clock by adding keyframes and checks which points each run visits, and in which order.
TEST_F(FinderWalk, AVisitedPointWaitsForFiveKeyframesAndNewPointsComeFirstLastFirst) {
    build({0, 1, 2});
    insertKeyframes(7);
    // Three keyframes from build() and seven inserted ones put the clock at 10.
    ASSERT_EQ(provider.map->getKeyframeSet().getStats().numAdded, 10u);
    MapPointObservationFinder finder(provider.config, nullptr);
    MapPointObservationFinder::MapData& data = finder.getMapData(provider.id());
    const auto run = [&] {
        // Forgetting the reference makes each run start from the first keyframe again, so the runs
        // differ only in the clock and the remembered visits. Otherwise the walk could run out of
        // references.
        data.lastReferenceKeyframeId = 0xFFFF;
        finder.execute(provider.id(), &provider, nullptr);
        return std::vector<uint32_t>(finder.getVisitOrder().begin(), finder.getVisitOrder().end());
    };
    // Never visited: all, the last of the copy's order first.
    std::vector<uint32_t> order = run();
    std::vector<uint32_t> copyOrder;
    for (const MapPoint& p : finder.getMapCopy().getMapPoints()) copyOrder.push_back(p.getUniqueId().get());
    // Unvisited points are taken from the back of their list, so the expected order is the copy's
    // order reversed.
    std::reverse(copyOrder.begin(), copyOrder.end());
    EXPECT_EQ(order, copyOrder);
    for (uint32_t id : points) EXPECT_EQ(data.lastVisit[id], 10);

    insertKeyframes(4);
    // The clock is 14 and the last visits were at 10: an urgency of 4 is not enough.
    EXPECT_TRUE(run().empty());
    insertKeyframes(1);
    ASSERT_EQ(provider.map->getKeyframeSet().getStats().numAdded, 15u);
    // One more keyframe gives 15 - 10 = 5, which is just enough, so all twelve points are due
    // again.
    EXPECT_EQ(run().size(), 12u);

    // Two points never visited, then the most urgent first.
    const uint32_t older = copyOrder[3], newer = copyOrder[7];
    data.lastVisit.clear();
    // Set to the present clock of 15, so after one more keyframe these points have an urgency of 1
    // and stay out of the run.
    for (uint32_t id : points) data.lastVisit[id] = 15;
    data.lastVisit[older] = 2;
    data.lastVisit[newer] = 8;
    data.lastVisit.erase(data.lastVisit.find(copyOrder[0]));
    data.lastVisit.erase(data.lastVisit.find(copyOrder[5]));
    insertKeyframes(1);
    order = run();
    // The two erased points count as never visited and come first, in reversed copy order. Then
    // the heap gives 16 - 2 = 14 before 16 - 8 = 8.
    EXPECT_EQ(order, (std::vector<uint32_t>{copyOrder[0], copyOrder[5], older, newer}));
}

// The finder on the textured plane: eight primary keyframes see the grid
// points; a second set of points is seen by keyframes 0, 1 and 2 only.
class FinderOnThePlane : public ::testing::Test {
protected:
    // Without secondary keyframes the scene has only the primary ones, so stereo partners play no
    // part in these tests.
    static DensifyScene::Options options() {
        DensifyScene::Options o;
        o.stereoSecondary = false;
        return o;
    }
    // Adds twelve points in three rows of four, shifted by 0.07 and 0.05 from a 0.3 spacing: x
    // runs over -0.38, -0.08, 0.22 and 0.52, y over -0.25, 0.05 and 0.35. Keyframes 3 to 7 are
    // left as candidates for them.
    FinderOnThePlane() : scene(options()) {
        const std::vector<SourceKeyframe*> seeing(scene.keyframes.begin(), scene.keyframes.begin() + 3);
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 4; ++c) {
                const Vec3F P(-0.45f + 0.3f * float(c) + 0.07f, -0.3f + 0.3f * float(r) + 0.05f, 2.0f);
                partial.push_back(scene.scene.addPoint(P, Vec3F(0.0f, 0.0f, -1.0f), seeing));
            }
        }
    }

    DensifyScene scene;
    std::vector<SourceMapPoint*> partial;
};

TEST_F(FinderOnThePlane, EveryLocatedPointGivesALinkAndAnObservation) {
    MapPointObservationFinder finder(scene.config(), nullptr);
    // With this setting on, the comparison with stereo partners is skipped, so the links must
    // equal the successful searches one for one.
    ASSERT_TRUE(
        scene.config().Mapper.AsynchronousMapperTaskManager.MapPointObservationFinder.epipolarConstraintEnabled);
    finder.executeReadOut(scene.map());
    finder.executeProcessing();
    const Map& copy = finder.getMapCopy();
    ASSERT_EQ(copy.getKeyframes().size(), 8u);

    // An independent tally: the searches that locate each point in each keyframe that does not observe it.
    uint32_t located = 0;
    for (const SourceMapPoint* p : partial) {
        const MapPoint* point = copy.getMapPoint(p->getId().uniqueId);
        ASSERT_NE(point, nullptr);
        for (uint32_t k = 3; k < 8; ++k) {
            const Keyframe& keyframe = *copy.getKeyframe(KeyframeId::UniqueId(uint16_t(k)));
            Vec2F pixel;
            if (finder.locateMapPoint(keyframe, keyframe.getIntrinsicCamera(), *point, copy, finder.searchRadius(),
                                      MapPointFinder::METHOD(scene.config().MapPointFinder.patchWarpingMethodCode),
                                      pixel) == ObservedMapPoint::STATUS_FOUND)
                ++located;
        }
    }
    const AR::Common::Vector<MapPointObservationFinder::NewLink>& links = finder.getNewLinks();
    // Equality also shows that the grid points, already observed by all eight keyframes,
    // contribute no link.
    EXPECT_EQ(links.size(), located);
    EXPECT_GE(located, 40u);
    EXPECT_EQ(finder.getObservationsToReject().size(), 0u);
    for (const MapPointObservationFinder::NewLink& link : links) {
        EXPECT_TRUE(link.valid);
        EXPECT_GE(link.keyframeId, 3);
        const SourceMapPoint* p =
            scene.map()->getMapPointSet().getMapPoint(MapPointId(MapPointId::UniqueId(link.mapPointId)));
        ASSERT_NE(p, nullptr);
        // The true position is projected directly, which checks the search against the scene's
        // geometry and not against the finder's own result.
        const Vec2F truth = scene.project(scene.keyframes[link.keyframeId], p->getPosition());
        EXPECT_LT(AR::Math::length(Vec2F(link.pixel - truth)), 1.0f);
    }

    RecordingListener listener;
    finder.setSliceListener(&listener);
    const uint32_t revision = scene.map()->getMapRevision();
    VkTest::LogCapture log;
    finder.executeWriteBack(scene.map());
    EXPECT_EQ(log.countEnding(std::string(kAdded) + std::to_string(links.size()) + " observations"), 1);
    // The revision goes up once per write-back, not once per observation.
    EXPECT_EQ(scene.map()->getMapRevision(), revision + 1);
    EXPECT_EQ(finder.getEvent().mappointObservFinder_numObservationAdded, int32_t(links.size()));
    EXPECT_EQ(listener.slices, 1);
    for (const MapPointObservationFinder::NewLink& link : links) {
        const SourceMapPoint* p =
            scene.map()->getMapPointSet().getMapPoint(MapPointId(MapPointId::UniqueId(link.mapPointId)));
        SourceKeyframe* keyframe = scene.keyframes[link.keyframeId];
        const SourceMapPoint::Observation* o = p->getObservationForKeyframe(keyframe->getId());
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->posPix, link.pixel);
        // The image-plane position is the pixel less the principal point (160, 120), divided by
        // the focal length 256: a pixel x of 288 gives 0.5.
        EXPECT_NEAR(o->posCam.getItem(0), (link.pixel.getItem(0) - 160.0f) / 256.0f, 1e-6f);
        EXPECT_NEAR(o->posCam.getItem(1), (link.pixel.getItem(1) - 120.0f) / 256.0f, 1e-6f);
        EXPECT_EQ(o->invDepth, 0.0f);
        uint32_t index = 0;
        // The link has to be found from the keyframe's side too, as an inlier, because the
        // write-back enters it in both the point and the keyframe.
        ASSERT_TRUE(keyframe->findObservation(p->getId(), index));
        EXPECT_TRUE(keyframe->getObservations()[index].isInlier);
    }

    // A second write-back of the same links adds nothing: each keyframe already has its observation.
    const uint32_t observations = partial[0]->getNumObservations();
    // Works because the link list is cleared by the next processing and not by the write-back, so
    // the same links are offered twice.
    finder.executeWriteBack(scene.map());
    EXPECT_EQ(partial[0]->getNumObservations(), observations);
}

TEST_F(FinderOnThePlane, AnOutlierPointGetsNoObservation) {
    MapPointObservationFinder finder(scene.config(), nullptr);
    finder.executeReadOut(scene.map());
    finder.executeProcessing();
    ASSERT_GT(finder.getNewLinks().size(), 0u);
    const uint32_t id = finder.getNewLinks()[0].mapPointId;
    // The point turns into an outlier between processing and write-back. Its links were found
    // while it was still an inlier, so only the check made at write-back can stop them.
    ASSERT_TRUE(scene.map()->makeMapPointOutlier(MapPointId(MapPointId::UniqueId(id))));
    VkTest::LogCapture log;
    finder.executeWriteBack(scene.map());
    // The message appears once for each link of the point, and it may have been located in several
    // keyframes.
    EXPECT_GE(log.countEnding("INFO: MapPointObservationFinder::addObservation(): Not adding observation to mapPt " +
                              std::to_string(id) + " since it is an outlier"),
              1);
    for (uint32_t k = 3; k < 8; ++k)
        EXPECT_EQ(scene.map()
                      ->getMapPointSet()
                      .getMapPoint(MapPointId(MapPointId::UniqueId(id)))
                      ->getObservationForKeyframe(scene.keyframes[k]->getId()),
                  nullptr);
}

// R at the origin, K beside it and S, K's stereo partner, 0.3 m away and
// 0.1 m nearer the plane (so that R's view, at K's depth, is the one the search
// takes); a point seen by R and, off K's epipolar segment, by S is searched in K.
class FinderStereoTest : public ::testing::Test {
protected:
    FinderStereoTest() : scene(SlamSearchTest::pinholeCamera(320, 240, 256.0f)) {
        SLAM::Config_Vesko& config = scene.config;
        config.Mapper.Stereo.enabled = true;
        // Both settings are needed: the partner test runs only with stereo on and the epipolar
        // constraint off.
        config.Mapper.AsynchronousMapperTaskManager.MapPointObservationFinder.epipolarConstraintEnabled = false;
        R = scene.addKeyframe(0, SlamSearchTest::poseAt(Vec3F(0.0f, 0.0f, 0.0f), 0.0f, 0.0f, 0.0f));
        K = scene.addKeyframe(1, SlamSearchTest::poseAt(Vec3F(0.03f, 0.0f, 0.0f), 0.0f, 0.0f, 0.0f));
        S = scene.addKeyframe(2, SlamSearchTest::poseAt(Vec3F(0.3f, 0.05f, 0.1f), 0.0f, 0.0f, 0.0f), 4, 0, false);
        KeyframeIdStereoVector secondaries;
        secondaries.push_back(S->getId());
        // Makes S the secondary of K, so that a hit in K is compared with what S sees. R belongs
        // to no group.
        scene.map->addStereoKeyframeGroup(K->getId(), secondaries);
        // These twelve points are observed by all three keyframes, so they leave no candidates and
        // cannot add links or rejections of their own.
        const std::vector<SourceKeyframe*> all = {R, K, S};
        for (int i = 0; i < 12; ++i)
            scene.addPoint(Vec3F(-0.5f + 0.09f * float(i), 0.2f * float(i % 3) - 0.2f, 2.0f), Vec3F(0, 0, -1), all);
    }
    // P seen by R at its projection and by S displaced by offset pixels across K's epipolar segment.
    SourceMapPoint* pointOffTheSegment(const Vec3F& P, float offset) {
        SourceMapPoint* point = scene.addPoint(P, Vec3F(0, 0, -1), {R});
        // The point in K's camera frame is divided by its depth and turned into world axes, so ray
        // * d added to K's centre is the point at depth d on the same line of sight.
        const Vec3F ray =
            K->getInversePose().rotation() * Vec3F(K->getPose() * P) * (1.0f / (K->getPose() * P).getItem(2));
        const Vec3F c = K->getInversePose().translation();
        // Depths 0.3 and 100 give the two ends of the segment in S. The point itself, at depth 2,
        // projects between them.
        const Vec2F p0 = scene.project(S->getPose(), Vec3F(c + ray * 0.3f));
        const Vec2F p1 = scene.project(S->getPose(), Vec3F(c + ray * 100.0f));
        // The segment's direction (dx, dy) turned by a right angle, (-dy, dx), and scaled to
        // length one, so offset is a distance in pixels.
        Vec2F n(p0.getItem(1) - p1.getItem(1), p1.getItem(0) - p0.getItem(0));
        n = n * (1.0f / AR::Math::length(n));
        scene.observe(point, S, Vec2F(scene.project(S->getPose(), P) + n * offset));
        return point;
    }

    SlamSearchTest::SearchScene scene;
    SourceKeyframe* R = nullptr;
    SourceKeyframe* K = nullptr;
    SourceKeyframe* S = nullptr;
};

// The same point is tried with S's observation 6 pixels off the segment, which fails the test, and
// 3 pixels off, which passes.
TEST_F(FinderStereoTest, AHitOffThePartnersObservationAddsNothingAndRejectsThePartner) {
    struct Case {
        float offset;
        bool linked;
    };
    for (const Case& c : {Case{6.0f, false}, Case{3.0f, true}}) {
        SourceMapPoint* point = pointOffTheSegment(Vec3F(0.1f, -0.05f, 2.0f), c.offset);
        const SourceMapPoint::Observation* inS = point->getObservationForKeyframe(S->getId());
        ASSERT_NE(inS, nullptr);
        // Copied before the write-back, which may add an observation to the point or mark this one
        // as an outlier.
        const ObservationId partnerObservation = inS->id;
        MapPointObservationFinder finder(scene.config, nullptr);
        finder.executeReadOut(scene.map);
        finder.executeProcessing();
        ASSERT_EQ(finder.getMapCopy().getKeyframes().size(), 3u);
        const Keyframe& k = *finder.getMapCopy().getKeyframe(K->getId().uniqueId);
        const Keyframe& s = *finder.getMapCopy().getKeyframe(S->getId().uniqueId);
        const Vec2F inK = scene.project(K->getPose(), point->getPosition());
        // Uses the exact projection in K instead of the located pixel, so the distance should come
        // back as the offset that was put in.
        EXPECT_NEAR(finder.computeEpipolarDistance(k, s, inK, inS->posPix), c.offset, 0.05f);
        finder.executeWriteBack(scene.map);
        EXPECT_EQ(point->getObservationForKeyframe(K->getId()) != nullptr, c.linked) << c.offset;
        EXPECT_EQ(point->isObservationInlier(partnerObservation), c.linked) << c.offset;
        // Only S's observation is rejected. R's stays, since R is not a partner of K.
        EXPECT_EQ(finder.getObservationsToReject().size(), c.linked ? 0u : 1u);
        // The next case places its point at the same position, so this one has to go first.
        scene.map->removeMapPoint(point->getId());
    }
}

TEST_F(FinderStereoTest, WithTheDefaultsTheHitIsLinkedWhateverThePartnerSees) {
    // The epipolar constraint stays off from the fixture; turning stereo off is enough by itself
    // to skip the comparison.
    scene.config.Mapper.Stereo.enabled = false;
    SourceMapPoint* point = pointOffTheSegment(Vec3F(0.1f, -0.05f, 2.0f), 6.0f);
    const ObservationId partnerObservation = point->getObservationForKeyframe(S->getId())->id;
    MapPointObservationFinder finder(scene.config, nullptr);
    finder.executeReadOut(scene.map);
    finder.executeProcessing();
    finder.executeWriteBack(scene.map);
    // The offset of 6 pixels that blocked the link in the test above now has no effect, and S
    // keeps its observation as an inlier.
    EXPECT_NE(point->getObservationForKeyframe(K->getId()), nullptr);
    EXPECT_TRUE(point->isObservationInlier(partnerObservation));
}

}  // namespace
}  // namespace Mapper
}  // namespace SLAM
