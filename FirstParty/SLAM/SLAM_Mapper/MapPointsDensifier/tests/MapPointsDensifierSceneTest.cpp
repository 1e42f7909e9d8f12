// The densifier on a textured plane seen by eight keyframes of known pose: the
// new points against the true surface and the existing points, a stereo
// secondary seen through a camera of its own against its pixels, the same
// points whatever the number of jobs, and a revisit of the mapped place (with
// the observation finder).
#include "AsyncTaskTestSupport.h"
#include "DensifyScene.h"
#include "MapperTestSupport.h"

#include "SLAM/Mapper/Mapper/AsynchronousMapperTaskManager.h"
#include "SLAM/Mapper/MapPointObservationFinder/MapPointObservationFinder.h"
#include "SLAM/Mapper/MapPointsDensifier/MapPointsDensifier.h"

#include "VkTest/LogCapture.h"

#include "SLAM/map/KPI.h"
#include "SLAM/map/SourceKeyframeSet.h"
#include "SLAM/map/SourceMapPointSet.h"

#include "AR/Math/VectorFunctions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

namespace SLAM {
namespace Mapper {
namespace {

using AR::Math::Vec2F;
using AR::Math::Vec3F;
using DensifyTest::DensifyScene;
typedef MapPointsDensifierHelper Helper;

// The matches' precision on these renderings, in pixels.
const float kMatchPixels = 0.5f;

struct SearchCase {
    bool useNewMethod;
    // The old search's verification re-finds a match up to 3 pixels away, at
    // whole pixels at the edge of its window: some of its winners lie a few
    // pixels off in their first match. The share beyond the error bound, and
    // the factor that bounds them all.
    float beyondFraction;
    float boundFactor;
};

class DensifierOnThePlane : public ::testing::TestWithParam<SearchCase> {
protected:
    DensifierOnThePlane() : scene(DensifyScene::Options()) {
        scene.config().Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.useNewMethod = GetParam().useNewMethod;
        for (const SourceMapPoint::Ptr& p : scene.map()->getMapPointSet().getMapPoints())
            existing.insert(p->getId().uniqueId.get());
    }
    std::vector<const SourceMapPoint*> created() const {
        std::vector<const SourceMapPoint*> points;
        for (const SourceMapPoint::Ptr& p : scene.scene.map->getMapPointSet().getMapPoints())
            if (!existing.count(p->getId().uniqueId.get())) points.push_back(p.get());
        return points;
    }

    DensifyScene scene;
    std::set<uint32_t> existing;
};

TEST_P(DensifierOnThePlane, NewPointsLieOnTheSurfaceWithinTheirTriangulationError) {
    MapPointsDensifier densifier(scene.config());
    KPI kpi;
    densifier.execute(scene.map()->getMapId(), &scene.access, &kpi);
    const SourceKeyframe* reference = scene.keyframes[0];
    const Vec3F referenceCentre = reference->getInversePose().translation();
    const float f = scene.options.focal;
    const Helper::PointDataVector& found = densifier.getNewPoints();
    const uint32_t keypoints = densifier.getKeypoints().size();
    EXPECT_GE(found.size(), 40u);
    EXPECT_GE(2 * found.size(), keypoints);

    uint32_t beyond = 0;
    for (const Helper::PointData& p : found) {
        const Vec2F keypoint = p.observations[0].pixel;
        const Vec3F truth = scene.planePoint(reference, keypoint);
        const float z = (reference->getPose() * truth).getItem(2);
        float baseline = 0.0f;
        for (uint32_t k = 1; k < p.observations.size(); ++k)
            baseline = std::max(
                baseline, AR::Math::length(Vec3F(p.observations[k].keyframe->pose.translation() - referenceCentre)));
        ASSERT_GT(baseline, 0.0f);
        // A match off by kMatchPixels in the widest view moves the point by z^2 / (f b) as much along the ray.
        const float bound = z * z * kMatchPixels / (f * baseline);
        const float error = AR::Math::length(Vec3F(p.position - truth));
        if (error > bound) ++beyond;
        EXPECT_LE(error, bound * GetParam().boundFactor) << keypoint.getItem(0) << "," << keypoint.getItem(1);
        // Seen where the keypoint is.
        EXPECT_LT(AR::Math::length(Vec2F(scene.project(reference, p.position) - keypoint)),
                  kMatchPixels * GetParam().boundFactor);
    }
    EXPECT_LE(float(beyond), GetParam().beyondFraction * float(found.size()));

    // The points that write-back created duplicate no existing point of the reference keyframe.
    const std::vector<const SourceMapPoint*> points = created();
    kpi.handOverEvents();
    ASSERT_EQ(kpi.getAsyncEventsToLog().size(), 1u);
    const AsyncEvent& event = kpi.getAsyncEventsToLog()[0];
    EXPECT_STREQ(event.taskName, "MapPointsDensifier");
    EXPECT_EQ(event.mappointDensifier_numMappointsAdded, int32_t(points.size()));
    EXPECT_EQ(event.mappointDensifier_numMappointsCandidate, int32_t(keypoints));
    EXPECT_GE(points.size(), 40u);
    for (const SourceMapPoint* p : points) {
        EXPECT_EQ(p->getCreationSource(), 1);
        EXPECT_EQ(p->getObservationForKeyframe(reference->getId()), nullptr);
        const Vec2F seen = scene.project(reference, p->getPosition());
        for (const SourceMapPoint* q : scene.points)
            EXPECT_GE(AR::Math::length(Vec2F(seen - scene.project(reference, q->getPosition()))), 5.0f - kMatchPixels);
    }
}

TEST_P(DensifierOnThePlane, ObservationsInTheSecondaryAreOnItsOwnCamerasImagePlane) {
    MapPointsDensifier densifier(scene.config());
    densifier.execute(scene.map()->getMapId(), &scene.access, nullptr);
    const SourceKeyframe* secondary = scene.secondary;
    ASSERT_NE(secondary, nullptr);
    const Camera& own = *secondary->getIntrinsicCamera();
    const Camera& primaryCamera = *scene.keyframes[0]->getIntrinsicCamera();
    ASSERT_NE(own.principalPoint.getItem(0), primaryCamera.principalPoint.getItem(0));
    uint32_t seen = 0;
    for (const SourceMapPoint* p : created()) {
        const SourceMapPoint::Observation* o = p->getObservationForKeyframe(secondary->getId());
        if (!o) continue;
        ++seen;
        const float u = (o->posPix.getItem(0) - own.principalPoint.getItem(0)) / own.focalLength.getItem(0);
        const float v = (o->posPix.getItem(1) - own.principalPoint.getItem(1)) / own.focalLength.getItem(1);
        EXPECT_NEAR(o->posCam.getItem(0), u, 1e-5f);
        EXPECT_NEAR(o->posCam.getItem(1), v, 1e-5f);
        // The point it stands for reprojects onto the pixel through the secondary's camera.
        EXPECT_LT(AR::Math::length(Vec2F(scene.project(secondary, p->getPosition()) - o->posPix)), 1.0f);
        const Vec3F X = secondary->getPose() * p->getPosition();
        EXPECT_NEAR(o->posCam.getItem(0), X.getItem(0) / X.getItem(2), 1.0f / own.focalLength.getItem(0));
        EXPECT_NEAR(o->posCam.getItem(1), X.getItem(1) / X.getItem(2), 1.0f / own.focalLength.getItem(1));
    }
    EXPECT_GE(seen, 10u);
}

INSTANTIATE_TEST_SUITE_P(NewAndOldSearch, DensifierOnThePlane,
                         ::testing::Values(SearchCase{true, 0.0f, 1.0f}, SearchCase{false, 0.05f, 8.0f}),
                         [](const ::testing::TestParamInfo<SearchCase>& info) {
                             return std::string(info.param.useNewMethod ? "NewSearch" : "OldSearch");
                         });

TEST(DensifierJobs, ThePointsComeInKeypointOrderForOneAndFourJobs) {
    DensifyScene scene{DensifyScene::Options()};
    MapPointsDensifier densifier(scene.config());
    densifier.executeReadOut(scene.map());
    densifier.setNumJobs(1);
    densifier.executeProcessing();
    const Helper::PointDataVector single = densifier.getNewPoints();
    ASSERT_GT(single.size(), 10u);
    densifier.setNumJobs(4);
    densifier.executeProcessing();
    const Helper::PointDataVector parallel = densifier.getNewPoints();
    ASSERT_EQ(parallel.size(), single.size());
    const Helper::KeypointVector& keypoints = densifier.getKeypoints();
    uint32_t next = 0;
    for (uint32_t i = 0; i < single.size(); ++i) {
        EXPECT_EQ(parallel[i].position, single[i].position) << i;
        ASSERT_EQ(parallel[i].observations.size(), single[i].observations.size()) << i;
        for (uint32_t k = 0; k < single[i].observations.size(); ++k) {
            EXPECT_EQ(parallel[i].observations[k].pixel, single[i].observations[k].pixel);
            EXPECT_EQ(parallel[i].observations[k].keyframe, single[i].observations[k].keyframe);
            EXPECT_EQ(parallel[i].observations[k].score, single[i].observations[k].score);
        }
        // Each point's keypoint comes later in the keypoint list than the one before.
        while (next < keypoints.size() && !(keypoints[next] == single[i].observations[0].pixel)) ++next;
        EXPECT_LT(next, keypoints.size()) << i;
        ++next;
    }
    EXPECT_EQ(densifier.getEvent().mappointDensifier_numMappointsCandidate, int32_t(keypoints.size()));
}

// A later lap at a mapped place: once every keyframe of the scene has been the
// densifier's reference, a new keyframe beside keyframe 0 tracks the grid
// points (as the tracker hands them over) and so shares them with the earlier
// keyframes; the points the densifier made are the place's other points, which
// the new keyframe does not observe yet.
class RevisitedPlace : public ::testing::Test {
protected:
    RevisitedPlace() : scene(DensifyScene::Options()), densifier(scene.config()) {}
    void SetUp() override {
        for (uint32_t run = 0; run < DensifyScene::NUM_KEYFRAMES; ++run) {
            const size_t before = scene.map()->getMapPointSet().getMapPoints().size();
            densifier.execute(scene.map()->getMapId(), &scene.access, nullptr);
            if (run > 0) continue;
            firstPoints = scene.map()->getMapPointSet().getMapPoints().size() - before;
            firstKeypoints = densifier.getKeypoints().size();
        }
        ASSERT_GE(firstPoints, 40u);
        for (const SourceMapPoint::Ptr& p : scene.map()->getMapPointSet().getMapPoints()) {
            mapped.push_back(p->getPosition());
            if (std::find(scene.points.begin(), scene.points.end(), p.get()) == scene.points.end())
                densified.push_back(p.get());
        }
        ASSERT_GE(densified.size(), firstPoints);
        revisit = scene.scene.addKeyframe(revisitId, SlamSearchTest::poseAt(Vec3F(0.02f, 0.01f, 0.0f), 0.0f, 0.005f, 0.0f),
                                          scene.options.levels);
        for (SourceMapPoint* p : scene.points) scene.scene.observe(p, revisit, scene.project(revisit, p->getPosition()));
    }
    bool isMapped(const Vec3F& P) const { return std::find(mapped.begin(), mapped.end(), P) != mapped.end(); }

    const uint16_t revisitId = uint16_t(DensifyScene::NUM_KEYFRAMES);
    DensifyScene scene;
    MapPointsDensifier densifier;
    size_t firstPoints = 0;
    size_t firstKeypoints = 0;
    std::vector<Vec3F> mapped;
    std::vector<SourceMapPoint*> densified;
    SourceKeyframe* revisit = nullptr;
};

// Its densifier run searches only corners away from all the place's points (the
// slice holds the earlier keyframes' points too) and makes no point where one
// lies; the first visit made 40 or more.
TEST_F(RevisitedPlace, TheDensifierMakesNoSecondPointOfAMappedPlace) {
    densifier.execute(scene.map()->getMapId(), &scene.access, nullptr);
    ASSERT_EQ(densifier.getReferenceKeyframe().uniqueId.get(), revisitId);
    // The earlier keyframes are its neighbours: the search ran.
    EXPECT_GE(densifier.getFramesToDensify().size(), 4u);
    EXPECT_EQ(densifier.getEvent().mappointDensifier_numMappointsCandidate, int32_t(densifier.getKeypoints().size()));
    EXPECT_LT(10 * densifier.getKeypoints().size(), firstKeypoints);
    for (const SourceMapPoint::Ptr& p : scene.map()->getMapPointSet().getMapPoints()) {
        if (isMapped(p->getPosition())) continue;
        const Vec2F seen = scene.project(revisit, p->getPosition());
        for (const Vec3F& q : mapped) EXPECT_GE(AR::Math::length(Vec2F(seen - scene.project(revisit, q))), 5.0f);
    }
}

// The observation finder, its reference walking the keyframes up to the new
// one, gives the place's densified points observations in the new keyframe at
// their true pixels: the existing points are observed there instead of made again.
TEST_F(RevisitedPlace, TheFinderGivesTheNewKeyframeThePlacesOtherPoints) {
    const float width = float(scene.options.width);
    const float height = float(scene.options.height);
    uint32_t visible = 0;
    for (const SourceMapPoint* p : densified) {
        const Vec2F seen = scene.project(revisit, p->getPosition());
        if (seen.getItem(0) >= 16.0f && seen.getItem(0) <= width - 16.0f && seen.getItem(1) >= 16.0f &&
            seen.getItem(1) <= height - 16.0f)
            ++visible;
        ASSERT_EQ(p->getObservationForKeyframe(revisit->getId()), nullptr);
    }
    ASSERT_GE(visible, 40u);
    // On a walk the earlier visits lie keyframe insertions back; here the
    // insertion count stands still from run to run, so every point is made due.
    scene.config().Mapper.AsynchronousMapperTaskManager.MapPointObservationFinder.minUrgency = 0;
    MapPointObservationFinder finder(scene.config(), nullptr);
    for (uint32_t run = 0; run <= DensifyScene::NUM_KEYFRAMES; ++run)
        finder.execute(scene.map()->getMapId(), &scene.access, nullptr);
    uint32_t found = 0;
    for (const SourceMapPoint* p : densified) {
        const SourceMapPoint::Observation* o = p->getObservationForKeyframe(revisit->getId());
        if (!o) continue;
        ++found;
        // Where the point, within its triangulation error, projects.
        EXPECT_LT(AR::Math::length(Vec2F(o->posPix - scene.project(revisit, p->getPosition()))), 2.0f);
    }
    EXPECT_GE(found, visible);
}

// Both tasks as the asynchronous task manager runs them, by priority, when
// their "enabled" keys say so.
TEST(DensifierAndFinderOnTheManager, BothRunOncePerReferenceKeyframeWhenEnabled) {
    for (const bool enabled : {true, false}) {
        DensifyScene scene{DensifyScene::Options()};
        Config_Vesko::MapperSettings::AsynchronousMapperTaskManagerSettings& tasks =
            scene.config().Mapper.AsynchronousMapperTaskManager;
        tasks.OutlierDetector.enabled = false;
        tasks.MapPointObservationFinder.enabled = enabled;
        tasks.MapPointsDensifier.enabled = enabled;
        const uint32_t before = scene.map()->getMapPointSet().size();
        KPI kpi;
        AsyncTaskTest::RecordingScheduler scheduler;
        AsynchronousMapperTaskManager manager(&scene.access, &scheduler, scene.config(), &kpi);
        manager.setMapId(scene.map()->getMapId());
        manager.workOnce(false);
        kpi.handOverEvents();
        int finderRuns = 0, densifierRuns = 0, observations = 0;
        for (const AsyncEvent& event : kpi.getAsyncEventsToLog()) {
            if (std::string(event.taskName) == "MapPointObservationFinder") {
                ++finderRuns;
                observations += event.mappointObservFinder_numObservationAdded;
            }
            if (std::string(event.taskName) == "MapPointsDensifier") ++densifierRuns;
        }
        // Eight keyframes: each task takes each one as reference once, the finder first.
        EXPECT_EQ(finderRuns, enabled ? 8 : 0);
        EXPECT_EQ(densifierRuns, enabled ? 8 : 0);
        if (enabled) {
            EXPECT_STREQ(kpi.getAsyncEventsToLog()[0].taskName, "MapPointObservationFinder");
            EXPECT_GT(scene.map()->getMapPointSet().size(), before + 100);
            // The densifier's points of the first references are found again in further keyframes.
            EXPECT_GT(observations, 0);
            EXPECT_TRUE(scene.map()->checkIntegrity());
        } else {
            EXPECT_EQ(scene.map()->getMapPointSet().size(), before);
        }
    }
}

// On a mapper in synchronous mode: a cycle runs both tasks on the mapper
// thread before the scheduling call returns.
TEST(DensifierAndFinderOnTheMapper, ACycleRunsBothOnTheMapsKeyframes) {
    MapperTest::MapperFixture fixture;
    fixture.config.Mapper.synchronousMode = true;
    fixture.config.Mapper.AsynchronousMapperTaskManager.MapPointObservationFinder.enabled = true;
    fixture.config.Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.enabled = true;
    fixture.rebuild();
    SourceMap* map = fixture.manager().createSourceMap(nullptr);
    DensifyScene scene(DensifyScene::Options(), map);
    fixture.manager().activateSourceMap(map->getMapId());
    const uint32_t before = map->getMapPointSet().size();
    ASSERT_TRUE(fixture.start());
    fixture.mapper->getMapCommandScheduler()->scheduleMapCommand(
        "test", std::unique_ptr<MapCommand>(new MapperTest::FunctionCommand(map->getMapId(), [](Mapper*) { return 1; })));
    fixture.kpi.handOverEvents();
    int finderRuns = 0, densifierRuns = 0;
    for (const AsyncEvent& event : fixture.kpi.getAsyncEventsToLog()) {
        finderRuns += std::string(event.taskName) == "MapPointObservationFinder";
        densifierRuns += std::string(event.taskName) == "MapPointsDensifier";
    }
    EXPECT_EQ(finderRuns, 8);
    EXPECT_EQ(densifierRuns, 8);
    EXPECT_GT(map->getMapPointSet().size(), before + 100);
    EXPECT_GT(map->getStructureChangeCounter(), 0u);
}

}  // namespace
}  // namespace Mapper
}  // namespace SLAM
