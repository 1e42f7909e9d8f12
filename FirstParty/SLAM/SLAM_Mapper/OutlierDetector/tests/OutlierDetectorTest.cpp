/*
 * These tests build small maps with known projections, run the detector through a provider that
 * hands it the map, and check both the map's inlier flags and the counts in the reported event.
 * The fixture's addPoint() decides how many observations fit, and run() performs one complete
 * execute() and returns its event. Since the detector remembers its walk and its last tests, the
 * order of runs and added keyframes within a test matters. Passes are limited by points and not by
 * time, except in the one test of the time budget, so that their counts can be foretold exactly.
 */
#include "AsyncTaskTestSupport.h"
#include "SourceMapTestSupport.h"

#include "VkTest/LogCapture.h"

#include "SLAM/Mapper/OutlierDetector/OutlierDetector.h"

#include "SLAM/map/KPI.h"
#include "SLAM/map/SourceMap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

using AsyncTaskTest::MapProvider;
using SLAM::KPI;
using SLAM::Mapper::OutlierDetector;

// A map of keyframes on the x axis looking along +z, seen through the
// 500-pixel pinhole camera, and a detector on its configuration.
class OutlierDetectorTest : public ::testing::Test {
protected:
    // The editor and the detector are built from members of the provider, so the provider has to
    // be declared before them. The time budget is turned off because the number of points a timed
    // pass visits depends on the machine.
    OutlierDetectorTest() : editor(provider.map), detector(provider.config) {
        provider.map->getCameras().push_back(SlamMapTest::pinholeCamera());
        settings().maxTimeBasedRun = false;
    }

    // The detector refers to this same configuration, so a change made here between two runs takes
    // effect in the next one.
    SLAM::Config_Vesko::MapperSettings::AsynchronousMapperTaskManagerSettings::OutlierDetectorSettings& settings() {
        return provider.config.Mapper.AsynchronousMapperTaskManager.OutlierDetector;
    }

    // The uid also sets the place: keyframes 1, 2 and 3 stand at x = 0.1, 0.2 and 0.3. Later calls
    // go on from there, so no uid or position is used twice.
    void addKeyframes(int n) {
        for (int i = 0; i < n; ++i) {
            keyframes.push_back(editor.addKeyframeAt(nextUid, AR::Math::Vec3F(0.1f * nextUid, 0.0f, 0.0f)));
            ++nextUid;
        }
    }

    // The pinhole projection worked out here, apart from the camera model.
    static AR::Math::Vec2F project(const SLAM::SourceKeyframe* keyframe, const AR::Math::Vec3F& world) {
        // Subtracting the centre is enough because the keyframes are not rotated. For the point
        // (0.2, 0.1, 4) seen from x = 0.1 this gives 500 * 0.1 / 4 + 320 = 332.5 and 500 * 0.1 / 4
        // + 240 = 252.5.
        const AR::Math::Vec3F centre = keyframe->getInversePose().translation();
        const float x = world.getItem(0) - centre.getItem(0);
        const float y = world.getItem(1) - centre.getItem(1);
        const float z = world.getItem(2) - centre.getItem(2);
        return AR::Math::Vec2F(500.0f * x / z + 320.0f, 500.0f * y / z + 240.0f);
    }

    // Observed by the first `total` keyframes; the first `exact` of them at the
    // projection, the others `offPixels` to the right of it.
    SLAM::SourceMapPoint* addPoint(const AR::Math::Vec3F& position, int total, int exact, float offPixels = 10.0f) {
        // At least `total` keyframes must have been added before. All observations start as
        // inliers, even the shifted ones, so an outlier flag found after a run was set by the
        // detector.
        SLAM::SourceMapPoint* point = editor.addPoint(position);
        for (int i = 0; i < total; ++i) {
            AR::Math::Vec2F pixel = project(keyframes[i], position);
            if (i >= exact) pixel = AR::Math::Vec2F(pixel.getItem(0) + offPixels, pixel.getItem(1));
            editor.observe(point, keyframes[i], true, pixel);
        }
        return point;
    }

    // Tests look a point up again by its id after a run, so that they read the state the map holds
    // then.
    SLAM::SourceMapPoint* pointById(const SLAM::MapPointId& id) { return provider.map->getMapPointSet().getMapPoint(id); }

    static int countOutlierObservations(const SLAM::SourceMapPoint* point) {
        int n = 0;
        for (const SLAM::SourceMapPoint::Observation* observation : point->getObservations()) {
            if (!observation->inlier) ++n;
        }
        return n;
    }

    // The KPI must be a fresh one, as exactly one event is expected, and it must outlive the use
    // of the returned reference, which points into it. The events have to be handed over before
    // they can be read.
    const SLAM::AsyncEvent& run(KPI& kpi) {
        detector.execute(provider.id(), &provider, &kpi);
        kpi.handOverEvents();
        EXPECT_EQ(kpi.getAsyncEventsToLog().size(), 1u);
        return kpi.getAsyncEventsToLog()[0];
    }

    // Declared first, and so destroyed last: the editor and the detector work on its map and
    // configuration.
    MapProvider provider;
    SlamMapTest::SourceMapEditor editor;
    OutlierDetector detector;
    std::vector<SLAM::SourceKeyframe*> keyframes;
    uint16_t nextUid = 1;
};

// Covers both halves of the rule: 2 of 4 is not more than half, and 1 of 1 is more than half but
// fewer than two.
TEST_F(OutlierDetectorTest, MajorityRuleNeedsMoreThanHalfAndAtLeastTwo) {
    struct Case {
        int total;
        int exact;
        bool outlier;
    };
    const Case cases[] = {{1, 1, true}, {2, 2, false}, {3, 2, false}, {4, 2, true}, {4, 3, false}};
    addKeyframes(5);
    std::vector<SLAM::MapPointId> ids;
    // All points share one position; they differ only in how many keyframes see them and how many
    // of those observations fit.
    for (const Case& c : cases) ids.push_back(addPoint(AR::Math::Vec3F(0.2f, 0.1f, 4.0f), c.total, c.exact)->getId());
    KPI kpi;
    const SLAM::AsyncEvent& event = run(kpi);
    int expectedOutlierPoints = 0;
    int expectedOutlierObservations = 0;
    for (size_t i = 0; i < ids.size(); ++i) {
        const Case& c = cases[i];
        const SLAM::SourceMapPoint* point = pointById(ids[i]);
        ASSERT_NE(point, nullptr);
        EXPECT_EQ(point->isInlier(), !c.outlier) << c.exact << " of " << c.total;
        // An outlier point has all its observations made outliers by the map.
        EXPECT_EQ(countOutlierObservations(point), c.outlier ? c.total : c.total - c.exact) << c.exact << "/" << c.total;
        expectedOutlierPoints += c.outlier ? 1 : 0;
        // The event counts only observations that missed the radius, not those the map turns over
        // along with their point. The cases give 0 + 0 + 1 + 2 + 1 = 4, although more flags than
        // that change in the map.
        expectedOutlierObservations += c.total - c.exact;
    }
    EXPECT_EQ(event.outlierDetector_numPointsProcessed, 5);
    EXPECT_EQ(event.outlierDetector_numOutlierPoints, expectedOutlierPoints);
    EXPECT_EQ(event.outlierDetector_numOutlierObservations, expectedOutlierObservations);
}

TEST_F(OutlierDetectorTest, ExemptPointKeepsItsInlierStateWithOneObservation) {
    addKeyframes(5);
    SLAM::SourceMapPoint* point = addPoint(AR::Math::Vec3F(0.0f, 0.0f, 3.0f), 1, 1);
    // Without this flag a single observation would fall short of the two that are needed, as in
    // the 1 of 1 case above.
    point->setHasMeasuredPosition(true);
    const SLAM::MapPointId id = point->getId();
    KPI kpi;
    run(kpi);
    EXPECT_TRUE(pointById(id)->isInlier());
}

// Zero depth is tested next to a negative one, since neither can be divided by in the projection.
// Each depth gets its own map and detector, so no walk or record carries over.
TEST_F(OutlierDetectorTest, PointBehindAnObservingKeyframeIsAnOutlierAtOnce) {
    const float depths[] = {-1.0f, 0.0f};
    for (float depth : depths) {
        MapProvider local;
        local.map->getCameras().push_back(SlamMapTest::pinholeCamera());
        local.config.Mapper.AsynchronousMapperTaskManager.OutlierDetector.maxTimeBasedRun = false;
        SlamMapTest::SourceMapEditor e(local.map);
        std::vector<SLAM::SourceKeyframe*> kfs;
        for (uint16_t uid = 1; uid <= 5; ++uid) kfs.push_back(e.addKeyframeAt(uid, AR::Math::Vec3F(0.0f, 0.0f, 0.0f)));
        SLAM::SourceMapPoint* point = e.addPoint(AR::Math::Vec3F(0.1f, 0.0f, depth));
        // The pixel does not matter, because the depth check comes before any reprojection.
        for (SLAM::SourceKeyframe* kf : kfs) e.observe(point, kf, true, AR::Math::Vec2F(320.0f, 240.0f));
        const SLAM::MapPointId id = point->getId();
        OutlierDetector task(local.config);
        KPI kpi;
        task.execute(local.id(), &local, &kpi);
        kpi.handOverEvents();
        ASSERT_EQ(kpi.getAsyncEventsToLog().size(), 1u);
        const SLAM::AsyncEvent& event = kpi.getAsyncEventsToLog()[0];
        EXPECT_FALSE(local.map->getMapPointSet().getMapPoint(id)->isInlier()) << depth;
        EXPECT_EQ(event.outlierDetector_numOutlierPoints, 1) << depth;
        // Five keyframes see the point, but the test of it stops at the first, so one observation
        // is reported.
        EXPECT_EQ(event.outlierDetector_numOutlierObservations, 1) << depth;
        // The first pass circles this one-point map until its budget is used up; once an outlier,
        // the point is skipped on the later laps.
        EXPECT_EQ(event.outlierDetector_numPointsProcessed, 1) << depth;
    }
}

TEST_F(OutlierDetectorTest, PointBudgetVisitsAtMostOneMorePoint) {
    addKeyframes(5);
    for (int i = 0; i < 500; ++i) addPoint(AR::Math::Vec3F(0.001f * i, 0.0f, 4.0f), 2, 2);
    // The limit is compared with "greater than" before each step, so the loop stops when 201
    // points have been counted.
    settings().maxPointsToTestPerRun = 200;
    VkTest::LogCapture log;
    KPI kpi;
    const SLAM::AsyncEvent& event = run(kpi);
    EXPECT_EQ(event.outlierDetector_numPointsProcessed, 201);
    EXPECT_EQ(log.count("Tested 201 and skipped 0 out of 500 points (outliers: 0 pts, 0 obs)"), 1);
    // The next pass goes on where this one stopped.
    KPI second;
    // Had the walk begun again at the first slot, the points just tested would show up as skipped.
    // Two passes visit 402 of the 500 points, so the second meets untested ones only.
    detector.execute(provider.id(), &provider, &second);
    EXPECT_EQ(log.count("Tested 201 and skipped 0 out of 500 points"), 2);
}

TEST_F(OutlierDetectorTest, FirstPassOverSmallMapEndsOnlyByBudgetAndLogs) {
    addKeyframes(5);
    addPoint(AR::Math::Vec3F(0.0f, 0.0f, 4.0f), 2, 2);
    addPoint(AR::Math::Vec3F(0.1f, 0.0f, 4.0f), 2, 1);
    // The constant point is never tested, which leaves two points to test out of three.
    addPoint(AR::Math::Vec3F(0.2f, 0.0f, 4.0f), 2, 2)->setConstant(true);
    VkTest::LogCapture log;
    KPI kpi;
    run(kpi);
    const std::vector<std::string> messages = log.messages();
    // The first pass takes 201 steps over three slots, 67 laps. Two points are tested on the first
    // lap, and the other 199 steps are skips: the constant point, the new outlier and a point not
    // yet due.
    EXPECT_EQ(std::count(messages.begin(), messages.end(),
                         "INFO: OutlierDetector::onExclusiveSourceMapAccess(): Tested 2 and skipped 199 out of 3 "
                         "points (outliers: 1 pts, 1 obs)"),
              1);
    EXPECT_EQ(log.count("OutlierDetector::execute() START"), 1);
    EXPECT_EQ(log.count("INFO: OutlierDetector ["), 1);
    // A later pass walks the slots once, back to where the last stopped.
    KPI again;
    // The first pass ended on the last slot, as 201 is a multiple of 3, so this one visits slots
    // 0, 1 and 2 and stops there.
    detector.execute(provider.id(), &provider, &again);
    EXPECT_EQ(log.count("Tested 0 and skipped 3 out of 3 points (outliers: 0 pts, 0 obs)"), 1);
}

TEST_F(OutlierDetectorTest, PriorityFollowsKeyframesWaitsAndEmptyPasses) {
    addKeyframes(4);
    SLAM::SourceMapPoint* constant = addPoint(AR::Math::Vec3F(0.0f, 0.0f, 4.0f), 2, 2);
    constant->setConstant(true);
    SLAM::Mapper::AsynchronousMapperTask::MapSummary summary;
    summary.update(provider.map);
    // With four keyframes the priority is zero and the wait is not counted, which is why the first
    // value below is 0.5 and not 0.55.
    EXPECT_EQ(detector.estimatePriority(summary), 0.0f);
    addKeyframes(1);
    summary.update(provider.map);
    EXPECT_FLOAT_EQ(detector.estimatePriority(summary), 0.5f);
    EXPECT_FLOAT_EQ(detector.estimatePriority(summary), 0.55f);
    EXPECT_FLOAT_EQ(detector.estimatePriority(summary), 0.6f);
    // The pass finds only a constant point: it tests nothing.
    KPI kpi;
    EXPECT_EQ(run(kpi).outlierDetector_numPointsProcessed, 0);
    // The point count is the same as at the end of the empty pass, so both calls give zero and
    // neither adds to the wait.
    EXPECT_EQ(detector.estimatePriority(summary), 0.0f);
    EXPECT_EQ(detector.estimatePriority(summary), 0.0f);
    addPoint(AR::Math::Vec3F(0.1f, 0.0f, 4.0f), 2, 2);
    summary.update(provider.map);
    // A new point changes the count and brings the priority back. It starts at 0.5 again because
    // the run cleared the earlier waits.
    EXPECT_FLOAT_EQ(detector.estimatePriority(summary), 0.5f);
}

TEST_F(OutlierDetectorTest, PointsRetestedOnlyAfterEnoughNewKeyframes) {
    // Four keyframes: a pass returns before testing anything.
    addKeyframes(4);
    const SLAM::MapPointId id = addPoint(AR::Math::Vec3F(0.0f, 0.0f, 4.0f), 2, 1)->getId();
    {
        KPI kpi;
        // The count of -1 tells a pass that gave up early from one that ran and tested nothing,
        // which reports 0.
        EXPECT_EQ(run(kpi).outlierDetector_numPointsProcessed, -1);
        EXPECT_TRUE(pointById(id)->isInlier());
    }
    addKeyframes(1);
    addPoint(AR::Math::Vec3F(0.1f, 0.0f, 4.0f), 2, 2);
    {
        KPI kpi;
        // The early return recorded nothing for the first point, so both points are due in this
        // pass. The first has 1 of 2 observations fitting and becomes an outlier.
        EXPECT_EQ(run(kpi).outlierDetector_numPointsProcessed, 2);
        EXPECT_FALSE(pointById(id)->isInlier());
    }
    // Both points were last tested at 5 added keyframes. The loop runs at 5, 6, 7, 8, 9 and 10,
    // and only the last reaches 5 + 5. One point is tested then, since the other is an outlier by
    // now.
    const int counts[] = {0, 0, 0, 0, 0, 1};
    for (int expected : counts) {
        KPI kpi;
        EXPECT_EQ(run(kpi).outlierDetector_numPointsProcessed, expected) << provider.map->getKeyframeSet().size();
        addKeyframes(1);
    }
}

TEST_F(OutlierDetectorTest, NonPositiveRadiusRunsNoPassButReports) {
    const float radii[] = {0.0f, -2.0f};
    addKeyframes(5);
    // Neither observation fits, so any pass that ran would make this point an outlier.
    const SLAM::MapPointId id = addPoint(AR::Math::Vec3F(0.0f, 0.0f, 4.0f), 2, 0)->getId();
    for (float radius : radii) {
        settings().observationInlierRadius = radius;
        const int requests = provider.requests;
        const uint32_t revision = provider.map->getMapRevision();
        VkTest::LogCapture log;
        KPI kpi;
        const SLAM::AsyncEvent& event = run(kpi);
        // The map is not even asked for, yet the event and the log line below still appear.
        EXPECT_EQ(provider.requests, requests);
        EXPECT_STREQ(event.taskName, "OutlierDetector");
        EXPECT_EQ(event.outlierDetector_numPointsProcessed, -1);
        EXPECT_EQ(event.outlierDetector_numOutlierPoints, -1);
        EXPECT_EQ(event.outlierDetector_numOutlierObservations, -1);
        EXPECT_EQ(log.count("INFO: OutlierDetector ["), 1);
        EXPECT_TRUE(pointById(id)->isInlier());
        EXPECT_EQ(provider.map->getMapRevision(), revision);
    }
}

TEST_F(OutlierDetectorTest, RevisionRaisedOnlyWhenAnObservationBecameAnOutlier) {
    addKeyframes(5);
    // One exact observation: the majority rule alone makes it an outlier.
    const SLAM::MapPointId lone = addPoint(AR::Math::Vec3F(0.0f, 0.0f, 4.0f), 1, 1)->getId();
    uint32_t revision = provider.map->getMapRevision();
    {
        KPI kpi;
        const SLAM::AsyncEvent& event = run(kpi);
        EXPECT_EQ(event.outlierDetector_numOutlierPoints, 1);
        // The observation itself fits, so it is not reported, although the map marks it as an
        // outlier along with its point.
        EXPECT_EQ(event.outlierDetector_numOutlierObservations, 0);
    }
    EXPECT_FALSE(pointById(lone)->isInlier());
    EXPECT_EQ(provider.map->getMapRevision(), revision);
    addKeyframes(5);
    const SLAM::MapPointId off = addPoint(AR::Math::Vec3F(0.1f, 0.0f, 4.0f), 3, 2)->getId();
    // Read again after the keyframes and the point were added, so that only the run's own change
    // is measured.
    revision = provider.map->getMapRevision();
    KPI kpi;
    // 2 of 3 observations fit, which keeps the point; the one that misses is what raises the
    // revision by one.
    EXPECT_EQ(run(kpi).outlierDetector_numOutlierObservations, 1);
    EXPECT_TRUE(pointById(off)->isInlier());
    EXPECT_EQ(provider.map->getMapRevision(), revision + 1);
}

TEST_F(OutlierDetectorTest, OutlierObservationWithinRadiusBecomesInlierAgain) {
    addKeyframes(5);
    SLAM::SourceMapPoint* point = editor.addPoint(AR::Math::Vec3F(0.0f, 0.0f, 4.0f));
    for (int i = 0; i < 3; ++i) {
        // The first observation is marked as an outlier although its pixel is exact, so the
        // detector has to reinstate it.
        editor.observe(point, keyframes[i], i != 0, project(keyframes[i], point->getPosition()));
    }
    const SLAM::MapPointId id = point->getId();
    EXPECT_EQ(countOutlierObservations(point), 1);
    KPI kpi;
    // Only observations turned into outliers are reported; a reinstated one does not show in this
    // count.
    EXPECT_EQ(run(kpi).outlierDetector_numOutlierObservations, 0);
    EXPECT_EQ(countOutlierObservations(pointById(id)), 0);
}

TEST_F(OutlierDetectorTest, OnlyPointsMovedOffTheirRaysBecomeOutliers) {
    addKeyframes(6);
    // A fixed seed keeps the points the same from run to run.
    std::mt19937 random(64);
    std::uniform_real_distribution<float> lateral(-1.0f, 1.0f);
    std::uniform_real_distribution<float> depth(3.0f, 6.0f);
    std::vector<SLAM::MapPointId> ids;
    std::vector<bool> moved;
    for (int i = 0; i < 100; ++i) {
        const AR::Math::Vec3F position(lateral(random), lateral(random), depth(random));
        SLAM::SourceMapPoint* point = addPoint(position, 6, 6);
        const bool move = i % 10 == 3;
        // 0.3 m sideways at 6 m depth is 25 pixels in every keyframe.
        if (move) {
            // The pixels were worked out for the old position and stay as they were, so all six
            // observations miss. The shift is 500 * 0.3 / z pixels: 50 at 3 m, and 25, the least,
            // at 6 m.
            point->setPosition(AR::Math::Vec3F(position.getItem(0) + 0.3f, position.getItem(1), position.getItem(2)));
        }
        ids.push_back(point->getId());
        moved.push_back(move);
    }
    // Large enough for the walk to reach all 100 points in one pass. It goes on for further laps,
    // but those only skip, so each point is tested once.
    settings().maxPointsToTestPerRun = 1000;
    KPI kpi;
    const SLAM::AsyncEvent& event = run(kpi);
    EXPECT_EQ(event.outlierDetector_numPointsProcessed, 100);
    EXPECT_EQ(event.outlierDetector_numOutlierPoints, 10);
    // Ten moved points with six observations each; the 90 others add none.
    EXPECT_EQ(event.outlierDetector_numOutlierObservations, 60);
    for (size_t i = 0; i < ids.size(); ++i) {
        const SLAM::SourceMapPoint* point = pointById(ids[i]);
        EXPECT_EQ(point->isInlier(), !moved[i]) << i;
        EXPECT_EQ(countOutlierObservations(point), moved[i] ? 6 : 0) << i;
    }
}

TEST_F(OutlierDetectorTest, TimeBudgetedPassTestsEveryPointOfASmallMap) {
    settings().maxTimeBasedRun = true;
    settings().maxMsPerRun = 1000.0f;
    addKeyframes(5);
    for (int i = 0; i < 30; ++i) addPoint(AR::Math::Vec3F(0.01f * i, 0.0f, 4.0f), 3, 3);
    // With a time budget the first pass ends only when the budget is spent:
    // short enough to keep the test quick, long enough for 30 points in a
    // sanitizer build on a loaded machine (2 ms tested 21 of them).
    settings().maxMsPerRun = 100.0f;
    KPI kpi;
    // The clock is first read after 21 tested points, so a budget already spent by then would
    // leave 9 untested. Laps after the first only skip, which keeps the count at 30.
    EXPECT_EQ(run(kpi).outlierDetector_numPointsProcessed, 30);
}

// Points come and go over a long walk: the last-test records of points gone
// are let go, so they stay near the map's size and not the points ever made.
TEST_F(OutlierDetectorTest, LastTestRecordsOfRemovedPointsAreLetGo) {
    // The keyframes come first because the points are observed by the first three of them.
    addKeyframes(5);
    std::vector<SLAM::MapPointId> kept;
    for (int i = 0; i < 10; ++i) kept.push_back(addPoint(AR::Math::Vec3F(0.01f * i, 0.0f, 4.0f), 3, 3)->getId());
    for (int round = 0; round < 20; ++round) {
        std::vector<SLAM::MapPointId> made;
        for (int i = 0; i < 40; ++i)
            made.push_back(addPoint(AR::Math::Vec3F(0.01f * i, 0.1f, 4.0f), 3, 3)->getId());
        // Each round's points are tested once: new keyframes let every point be tested again.
        addKeyframes(5);
        KPI kpi;
        // 10 kept points and 40 new ones. The five keyframes added in each round make the kept
        // points due again, so a kept point that was not retested would show here.
        EXPECT_EQ(run(kpi).outlierDetector_numPointsProcessed, 50);
        // Removed only after the pass, so that each of these points leaves a last-test record
        // behind for a later pass to drop.
        for (const SLAM::MapPointId& id : made) ASSERT_TRUE(provider.map->removeMapPoint(id));
    }
    const OutlierDetector::MapData& data = detector.getMapData(provider.id());
    // 810 points were tested, 10 are left: a pass sweeps once the records
    // pass twice the map's points (50 while it runs) and 64.
    EXPECT_LE(data.lastProcessedKf.size(), 2u * 50u + 64u);
    // The sweep must spare points still in the map: one that lost its record would count as never
    // tested and be due again too early.
    for (const SLAM::MapPointId& id : kept)
        EXPECT_TRUE(data.lastProcessedKf.find(id.uniqueId.get()) != data.lastProcessedKf.end());
}

}  // namespace
