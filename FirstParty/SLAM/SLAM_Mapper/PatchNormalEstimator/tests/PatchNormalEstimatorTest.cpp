// The patch-normal estimator: the hypothesis table, the decision rule on
// scripted scores, the choice of reference keyframe and candidates, the
// write-back, the per-map data across map clears and camera changes, and the
// whole task on a textured plane of known normal rendered into keyframes.
#include "AsyncTaskTestSupport.h"
#include "SourceMapTestSupport.h"

#include "VIO/testscene/TexturedPlane.h"

#include "SLAM/Mapper/PatchNormalEstimator/PatchNormalEstimator.h"
#include "SLAM/Mapper/PatchNormalEstimator/PatchNormalEstimatorData.h"
#include "SLAM/Mapper/PatchNormalEstimator/PatchNormalHypotheses.h"
#include "SLAM/Mapper/PatchNormalEstimator/PatchNormalTester.h"

#include "SLAM/common/ImagePyramid.h"
#include "SLAM/map/KPI.h"
#include "SLAM/map/SourceMap.h"

#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using AR::Math::Vec2F;
using AR::Math::Vec3F;
using AsyncTaskTest::MapProvider;
using SLAM::Mapper::PatchNormalEstimator;
using SLAM::Mapper::PatchNormalEstimatorData;
using SLAM::Mapper::PatchNormalHypotheses;
using SLAM::Mapper::PatchNormalTester;
typedef PatchNormalEstimatorData::MapPointProcessingData Record;

constexpr double PI = 3.14159265358979323846;

// Both vectors must be non-zero, but they need not be unit length, since the dot product is
// divided by both lengths. The cosine is clamped because rounding can carry it just past 1, where
// acos returns NaN.
float angleDegrees(const Vec3F& a, const Vec3F& b) {
    const double c = AR::Math::dot(a, b) / std::sqrt(double(AR::Math::dot(a, a)) * double(AR::Math::dot(b, b)));
    return static_cast<float>(std::acos(std::max(-1.0, std::min(1.0, c))) * 180.0 / PI);
}

// ---- hypotheses ----

TEST(PatchNormalHypothesesTest, SixRingsAroundZInAzimuthOrderAndZerosAfterThem) {
    // Fill the table before reading any normal from it. The fixtures below that compare normals do
    // the same in their constructors.
    PatchNormalHypotheses::initHypothesisMatrix();
    struct Ring {
        double theta;
        int count;
        double step;
    };
    // Each row gives the polar angle, the count and the azimuth step in degrees. The counts add up
    // to 68, so the rings start at indices 0, 1, 7, 22, 39 and 58. The steps need not divide 360:
    // the 36 degree ring ends at 14 x 25 = 350. The last ring covers only half a circle, up to 9 x
    // 18 = 162, because on the equator a direction and its opposite describe the same plane.
    const Ring rings[] = {{0, 1, 0}, {18, 6, 60}, {36, 15, 25}, {54, 17, 22}, {72, 19, 19}, {90, 10, 18}};
    uint32_t index = 0;
    for (const Ring& ring : rings) {
        // The index runs on across the rings, so the check also fixes the table's layout. Index
        // 12, used further down, is j = 5 of the 36 degree ring, at azimuth 125.
        for (int j = 0; j < ring.count; ++j, ++index) {
            const Vec3F n = PatchNormalHypotheses::getNormal(index);
            // Read back as polar and azimuth angles.
            const double theta = std::acos(std::min(1.0, double(n.getItem(2)))) * 180.0 / PI;
            double phi = std::atan2(double(n.getItem(1)), double(n.getItem(0))) * 180.0 / PI;
            // atan2 answers in -180 to 180 while the table counts up from 0, so 200 degrees comes
            // back as -160 and is shifted. The small tolerance keeps an azimuth of 0 that rounds
            // slightly negative from turning into almost 360.
            if (phi < -1e-9) phi += 360.0;
            EXPECT_NEAR(theta, ring.theta, 1e-4) << index;
            // At the pole x and y are both zero and the azimuth has no meaning, so only the polar
            // angle is checked there.
            if (ring.theta > 0) {
                EXPECT_NEAR(phi, j * ring.step, 1e-4) << index;
            }
            EXPECT_NEAR(AR::Math::dot(n, n), 1.0f, 1e-6f) << index;
            // The table covers one hemisphere only. Which of the two directions a point receives
            // is settled at write-back, where the normal is turned towards the cameras.
            EXPECT_GE(n.getItem(2), 0.0f) << index;
        }
    }
    EXPECT_EQ(index, 68u);
    const Vec3F first = PatchNormalHypotheses::getNormal(0);
    EXPECT_EQ(first.getItem(0), 0.0f);
    EXPECT_EQ(first.getItem(1), 0.0f);
    EXPECT_EQ(first.getItem(2), 1.0f);
    // Exact zeros: the equator's z, the sine of 180 degrees, the cosine of 90.
    for (uint32_t i = 58; i < 68; ++i) EXPECT_EQ(PatchNormalHypotheses::getNormal(i).getItem(2), 0.0f) << i;
    // Index 4 is j = 3 of the 18 degree ring, azimuth 180, and index 63 is j = 5 of the equator,
    // azimuth 90. The comparison is exact on purpose: sin(PI) computed in double is about 1.2e-16,
    // not 0, and would fail here.
    EXPECT_EQ(PatchNormalHypotheses::getNormal(4).getItem(1), 0.0f);
    EXPECT_EQ(PatchNormalHypotheses::getNormal(63).getItem(0), 0.0f);
    EXPECT_EQ(PatchNormalHypotheses::getNormal(63).getItem(1), 1.0f);
    // Single precision of the exact values.
    EXPECT_EQ(PatchNormalHypotheses::getNormal(1).getItem(0), static_cast<float>(std::sin(18.0 * PI / 180.0)));
    EXPECT_EQ(PatchNormalHypotheses::getNormal(1).getItem(2), static_cast<float>(std::cos(18.0 * PI / 180.0)));
    // Indices past the 68 hypotheses must still be readable and hold zero vectors, at least up to
    // 99.
    for (uint32_t i = 68; i < 100; ++i) {
        const Vec3F n = PatchNormalHypotheses::getNormal(i);
        EXPECT_EQ(AR::Math::dot(n, n), 0.0f) << i;
    }
}

// ---- decision ----

// One map's data with one record, scored by hand.
class DecisionTest : public ::testing::Test {
protected:
    DecisionTest() : data(1) {
        PatchNormalHypotheses::initHypothesisMatrix();
        record.init();
    }

    // One evaluation: the given score per alive hypothesis (by index), the
    // rest at 0.5 x N (alive, never better).
    void evaluate(const std::vector<std::pair<uint32_t, float>>& scores, float others = -0.99f) {
        // With the default of -0.99 every hypothesis not listed is dropped by the first call, as
        // -0.99 < 0.5. A test that wants the others to survive has to pass 0.5 or more.
        data.aliveHypotheses.clear();
        data.hypothesisScores.clear();
        for (uint32_t h = 0; h < PatchNormalHypotheses::NUM_HYPOTHESES; ++h) {
            // The two lists run in parallel: entry k of the scores belongs to entry k of the alive
            // indices. A score given for a hypothesis already dropped is therefore ignored.
            if (!record.alive[h]) continue;
            float x = others;
            for (const std::pair<uint32_t, float>& s : scores)
                if (s.first == h) x = s.second;
            data.aliveHypotheses.push_back(h);
            data.hypothesisScores.push_back(x);
        }
        // As the tests below show, 0.5 is the score per evaluation a hypothesis needs to stay
        // alive, 0.01 lies between a lead that is too small (0.005) and one that suffices (0.015),
        // and 0.8 is the average a winner has to exceed. The record carries its sums from call to
        // call, while the normal and the status are written anew.
        data.evaluateNCCScores(record, 0.5f, 0.01f, 0.8f, 2, normal, status);
    }
    int numAlive() const {
        int n = 0;
        // The alive entries are 0 or 1, so their sum is the number of survivors.
        for (uint32_t h = 0; h < PatchNormalHypotheses::NUM_HYPOTHESES; ++h) n += record.alive[h];
        return n;
    }

    PatchNormalEstimatorData data;
    Record record;
    Vec3F normal;
    // Starts at a value that no test expects, so a decision that failed to write the status would
    // show.
    uint8_t status = 99;
};

// The others score exactly 0.5, which is not below 0.5 x 1, so all 68 stay alive. Hypothesis 12
// leads by 0.45 with an average of 0.95, enough for status 5 after a single evaluation.
TEST_F(DecisionTest, ALoneHighScoreIsATentativeWinnerAtOnce) {
    evaluate({{12, 0.95f}}, 0.5f);
    EXPECT_EQ(status, 5);
    EXPECT_EQ(record.numEvaluations, 1u);
    const Vec3F expected = PatchNormalHypotheses::getNormal(12);
    EXPECT_EQ(normal.getItem(0), expected.getItem(0));
    EXPECT_EQ(normal.getItem(1), expected.getItem(1));
    EXPECT_EQ(normal.getItem(2), expected.getItem(2));
    EXPECT_EQ(numAlive(), 68);
}

TEST_F(DecisionTest, TheRunnerUpIsTheBestBeforeTheLastImprovement) {
    // 0.9 then, later in index order, 0.895: the second value stays -1, so the
    // lead is 1.9 and 3 wins; in the other order the lead is 0.005.
    evaluate({{3, 0.9f}, {40, 0.895f}});
    EXPECT_EQ(status, 5);
    EXPECT_EQ(normal.getItem(2), PatchNormalHypotheses::getNormal(3).getItem(2));
    // Without the reset the sums of the first order would carry over and the second order would
    // not be judged alone.
    record.init();
    evaluate({{3, 0.895f}, {40, 0.9f}});
    EXPECT_EQ(status, 0);
    // The normal still held hypothesis 3 from the first call, so the zero shows that an evaluation
    // without a winner clears it.
    EXPECT_EQ(AR::Math::dot(normal, normal), 0.0f);
}

TEST_F(DecisionTest, AScoreBelowHalfPerEvaluationDropsAHypothesisForGood) {
    evaluate({{5, 0.95f}, {6, 0.6f}});
    // Hypotheses 5 and 6 are the only ones at or above 0.5; the 66 others fell with -0.99.
    EXPECT_EQ(numAlive(), 2);
    // 0.6 + 0.35 = 0.95 < 0.5 x 2.
    evaluate({{5, 0.95f}, {6, 0.35f}});
    EXPECT_EQ(numAlive(), 1);
    EXPECT_EQ(record.alive[5], 1);
    EXPECT_FLOAT_EQ(record.scores[6], 0.95f);
    // If it counted, the 1.0 would lift the sum of hypothesis 6 to 1.95, above 0.5 x 3 = 1.5. A
    // dropped hypothesis is no longer scored, so its sum stays at 0.95 and it cannot return.
    evaluate({{5, 0.95f}, {6, 1.0f}});
    EXPECT_FLOAT_EQ(record.scores[6], 0.95f);
}

TEST_F(DecisionTest, ElevenEvaluationsWithoutAWinnerGiveUpTenDoNot) {
    // A score of 0.6 keeps all 68 alive, so it is the missing lead alone that prevents a winner.
    // The status stays 0 (undecided) through the tenth evaluation and becomes 1 (given up) with
    // the eleventh.
    for (int n = 1; n <= 11; ++n) {
        // Every hypothesis alike: no lead.
        evaluate({}, 0.6f);
        EXPECT_EQ(status, n > 10 ? 1 : 0) << n;
    }
    // With every hypothesis dropped no score arrives, and the point stays given up.
    record.init();
    // The first call drops all 68 hypotheses and the other ten pass empty lists, so the decision
    // has to cope with no scores at all.
    for (int n = 1; n <= 11; ++n) evaluate({}, -0.99f);
    EXPECT_EQ(numAlive(), 0);
    EXPECT_EQ(status, 1);
}

// The comparison with the best level is strict, and the 0.8f here is the same float that
// evaluate() passes as the level. 0.8125 is 13/16, exact in binary, so the second half is clearly
// above it. The lead is large in both halves and plays no part.
TEST_F(DecisionTest, AnAverageOfExactlyTheBestLevelIsNoWinner) {
    evaluate({{7, 0.8f}});
    EXPECT_EQ(status, 0);
    record.init();
    evaluate({{7, 0.8125f}});
    EXPECT_EQ(status, 5);
}

TEST_F(DecisionTest, SettledAndConfidentNeedEvidenceOverSeveralEvaluations) {
    struct Case {
        float score;   // of hypothesis 9, the others dropped at once
        float second;  // of hypothesis 2 (earlier in index order), 0 for dropped
        int evaluations;
        int status;
    };
    // Status 5 is a tentative winner, 7 a settled one and 10 a confident one. Neighbouring rows
    // bracket the evaluation at which the status changes: between 2 and 3, between 7 and 8, and
    // between 4 and 5.
    const Case cases[] = {
        // A lone 0.95: lead and average enough from the third evaluation on.
        {0.95f, 0.0f, 1, 5},
        {0.95f, 0.0f, 2, 5},
        {0.95f, 0.0f, 3, 10},
        // Average 0.85: never confident, settled after more than 7.
        {0.85f, 0.0f, 7, 5},
        {0.85f, 0.0f, 8, 7},
        // A close runner-up (lead 0.015 per evaluation): confident only by the
        // average above 0.9 after more than 4.
        {0.92f, 0.905f, 4, 5},
        {0.92f, 0.905f, 5, 10},
    };
    for (const Case& c : cases) {
        // Each row starts from a fresh record, because sums and evaluation counts would otherwise
        // build up over the rows.
        record.init();
        for (int n = 0; n < c.evaluations; ++n) {
            std::vector<std::pair<uint32_t, float>> scores = {{9, c.score}};
            // The order in this list does not matter, since evaluate() walks the indices upwards
            // and meets 2 before 9. That order is needed: 0.905 is then the best before 0.92
            // improves on it, giving the close lead of 0.015. A runner-up after index 9 would not
            // count as second at all.
            if (c.second > 0.0f) scores.push_back({2, c.second});
            evaluate(scores);
        }
        EXPECT_EQ(status, c.status) << c.score << " " << c.second << " x" << c.evaluations;
    }
}

TEST(PatchNormalEstimatorDataTest, RecordsComeFromThePoolByPointAndStay) {
    PatchNormalEstimatorData data(1);
    EXPECT_EQ(data.aliveHypotheses.size(), 68u);
    // 0xFFFF stands for no reference served yet; the first selection then takes the first keyframe
    // slot.
    EXPECT_EQ(data.lastReferenceKeyframeId, 0xFFFFu);
    Record* a = data.getMapPointProcessingData(SlamMapTest::pointUid(7));
    Record* b = data.getMapPointProcessingData(SlamMapTest::pointUid(9));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->numEvaluations, 0u);
    // The last hypothesis is alive, so a record from the pool arrives initialised over its whole
    // table.
    EXPECT_EQ(a->alive[67], 1);
    a->numEvaluations = 3;
    // A second request for the same point has to return the same record with its count intact,
    // since evaluations add up over several runs of the task.
    EXPECT_EQ(data.getMapPointProcessingData(SlamMapTest::pointUid(7)), a);
    EXPECT_EQ(a->numEvaluations, 3u);
    // The first handles of the pool, highest first.
    EXPECT_EQ(data.recordIndex.find(7)->second, 511u);
    EXPECT_EQ(data.recordIndex.find(9)->second, 510u);
    EXPECT_EQ(data.pool.numBlocks(), 1u);
}

TEST(PatchNormalEstimatorDataTest, RecordsOfPointsTheMapLetGoOfGoBackToThePool) {
    SlamMapTest::SourceMapFixture fixture;
    PatchNormalEstimatorData data(1);
    // Ids are kept instead of pointers because they are still compared after their points have
    // left the map.
    std::vector<SLAM::MapPointId> first;
    for (int i = 0; i < 100; ++i) {
        first.push_back(fixture.addPoint(Vec3F(0.01f * i, 0.0f, 4.0f))->getId());
        ASSERT_NE(data.getMapPointProcessingData(first.back()), nullptr);
    }
    const SLAM::MapPointId stays = first[10];
    data.getMapPointProcessingData(stays)->numEvaluations = 4;
    // Under twice the map's points (and a margin) nothing is swept.
    data.releaseRecordsOfRemovedPoints(fixture.map->getMapPointSet());
    // 100 records against 100 points is below the limit of twice the points, so the sweep leaves
    // everything in place.
    EXPECT_EQ(data.recordIndex.size(), 100u);
    for (const SLAM::MapPointId& id : first) {
        if (id == stays) continue;
        ASSERT_TRUE(fixture.map->removeMapPoint(id));
    }
    data.releaseRecordsOfRemovedPoints(fixture.map->getMapPointSet());
    // One point is left, so the 100 records now lie beyond twice that number plus the margin. The
    // sweep returns the 99 orphans and keeps the record whose point is still in the map, with its
    // evaluations.
    ASSERT_EQ(data.recordIndex.size(), 1u);
    EXPECT_EQ(data.getMapPointProcessingData(stays)->numEvaluations, 4u);
    // New points take the records given back: still one block.
    for (int i = 0; i < 99; ++i) {
        Record* record = data.getMapPointProcessingData(fixture.addPoint(Vec3F(0.0f, 0.01f * i, 4.0f))->getId());
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->numEvaluations, 0u);
    }
    EXPECT_EQ(data.pool.numBlocks(), 1u);
    EXPECT_EQ(data.getMapPointProcessingData(stays)->numEvaluations, 4u);
}

// ---- selection, write-back, per-map data ----

// A map of keyframes (with small images) at chosen places looking at the
// point region around (0, 0, 4), and an estimator on its configuration.
class EstimatorTest : public ::testing::Test {
protected:
    EstimatorTest() : estimator(provider.config) {
        // Keyframes use camera 0 only. The second camera lets the test of the copied cameras check
        // the count and an entry beyond the first.
        provider.map->getCameras().push_back(SlamMapTest::pinholeCamera());
        provider.map->getCameras().push_back(SlamMapTest::pinholeCamera());
    }

    // Only the size of the image matters, since tests on this fixture check selection and
    // bookkeeping, not scores; the pixels are never filled. The keyframe set keeps the keyframe
    // alive, so the returned raw pointer is good for as long as the map holds it.
    SLAM::SourceKeyframe* addKeyframe(uint16_t uid, const Vec3F& centre, const Vec3F& target = Vec3F(0, 0, 4)) {
        AR::CV::Image8 image;
        image.allocPixels(AR::CV::PixelPos(640, 480), AR::Common::MEMORY_ALIGNMENT_16);
        SLAM::ImagePyramid pyramid;
        SlamMapTest::pyramidOf(image, 1, pyramid);
        AR::Common::ImageConstPtrVector none;
        SLAM::SourceKeyframe::Ptr keyframe = SLAM::SourceKeyframe::create(
            pyramid, none, provider.map->getCamera(0), 0, SlamMapTest::cameraLookingAt(centre, target),
            SLAM::IMUPreintegrator::Ptr(), SlamMapTest::keyframeUid(uid));
        keyframe->addFlags(SLAM::SourceKeyframe::FLAG_PRIMARY_CAMERA);
        provider.map->getKeyframeSet().addKeyframe(keyframe);
        return keyframe.get();
    }
    // Observed at the given pixels (the image centre by default).
    SLAM::SourceMapPoint* addPoint(const Vec3F& position, const std::vector<SLAM::SourceKeyframe*>& observers,
                                   const std::vector<Vec2F>& pixels = {}) {
        SlamMapTest::SourceMapEditor editor(provider.map);
        SLAM::SourceMapPoint* point = editor.addPoint(position);
        for (size_t i = 0; i < observers.size(); ++i) {
            // Observers without a pixel of their own fall back to the image centre, far from the
            // border. The pixel is not derived from the position, so a test can move an
            // observation without moving the point.
            editor.observe(point, observers[i], true, i < pixels.size() ? pixels[i] : Vec2F(320.0f, 240.0f));
        }
        return point;
    }
    // The reference at the origin and two views 30 degrees off either side.
    std::vector<SLAM::SourceKeyframe*> addThreeKeyframes() {
        // The elements of a braced list are evaluated from left to right, so keyframe 0 takes the
        // first slot and becomes the first reference.
        return {addKeyframe(0, Vec3F(0, 0, 0)), addKeyframe(1, atAngle(30)), addKeyframe(2, atAngle(-30))};
    }
    // Looks the data up by the map's current id on each call. A clear changes the id's generation,
    // so a pointer kept from before belongs to the earlier state of the map.
    PatchNormalEstimatorData* data() { return estimator.getPatchNormalEstimatorData(provider.id()); }
    size_t candidatesOf(SLAM::SourceKeyframe* reference) {
        // Runs the selection alone, with a reference chosen by the caller. Repeated calls do not
        // add up: each one starts from an empty candidate list, which the case loops below depend
        // on.
        data()->selectMapPoints(*reference, provider.map->getKeyframeSet().getKeyframes(),
                                provider.map->getMapPointSet().getMapPoints(), PatchNormalEstimator::COS_MIN_ANGLE,
                                PatchNormalEstimator::COS_MAX_ANGLE);
        return data()->candidates.size();
    }
    // A camera at distance 4 from the point, the angle away from the
    // reference's ray about y.
    static Vec3F atAngle(float degrees, float distance = 4.0f) {
        // Places the camera on a circle around (0, 0, 4) in the plane y = 0. For 30 degrees at
        // distance 4 this gives (2, 0, 0.536), and a negative angle mirrors x. Since the camera
        // then looks at the point, the distance is also the point's depth in that view.
        const double a = degrees * PI / 180.0;
        return Vec3F(static_cast<float>(distance * std::sin(a)), 0.0f, static_cast<float>(4.0 - distance * std::cos(a)));
    }

    // Declared before the estimator, which is constructed from its config and so needs it to exist
    // first.
    MapProvider provider;
    PatchNormalEstimator estimator;
};

TEST_F(EstimatorTest, NamesTypeAndEnabledKey) {
    EXPECT_STREQ(estimator.getTaskName(), "PatchNormalEstimator");
    EXPECT_STREQ(estimator.getTypeName(), "PatchNormalEstimator");
    EXPECT_TRUE(estimator.isOfType(PatchNormalEstimator::getClassType()));
    EXPECT_TRUE(estimator.isEnabled());
    // The flag changes after the estimator was constructed, so isEnabled() has to read the
    // provider's config as it is now and not a value taken at construction.
    provider.config.Mapper.AsynchronousMapperTaskManager.PatchNormalEstimator.enabled = false;
    EXPECT_FALSE(estimator.isEnabled());
}

TEST_F(EstimatorTest, PriorityWaitsForThreeKeyframesAndForANewReference) {
    addKeyframe(0, Vec3F(0, 0, 0));
    addKeyframe(1, atAngle(30));
    SLAM::Mapper::AsynchronousMapperTask::MapSummary summary;
    // The summary is a snapshot: keyframes added later are seen only after another update, which
    // is why each addition below is followed by one.
    summary.update(provider.map);
    EXPECT_EQ(estimator.estimatePriority(summary), 0.0f);
    addKeyframe(2, atAngle(-30));
    summary.update(provider.map);
    // Each time the task is asked without having run, its priority rises by 0.05, from 0.8 to 0.85
    // to 0.9.
    EXPECT_FLOAT_EQ(estimator.estimatePriority(summary), 0.8f);
    EXPECT_FLOAT_EQ(estimator.estimatePriority(summary), 0.85f);
    EXPECT_FLOAT_EQ(estimator.estimatePriority(summary), 0.9f);
    // The references advance one per run; once the newest served, nothing
    // until a keyframe with a higher id arrives.
    for (int run = 0; run < 3; ++run) {
        VkTest::LogCapture quiet;
        estimator.execute(provider.id(), &provider, nullptr);
    }
    EXPECT_EQ(data()->lastReferenceKeyframeId, 2u);
    EXPECT_EQ(estimator.estimatePriority(summary), 0.0f);
    addKeyframe(3, atAngle(45));
    summary.update(provider.map);
    // The earlier rise is gone: the answer is 0.8 again and not 0.95.
    EXPECT_FLOAT_EQ(estimator.estimatePriority(summary), 0.8f);
}

TEST_F(EstimatorTest, TheReferenceStartsAtTheFirstSlotAndMovesUpById) {
    addKeyframe(5, Vec3F(0, 0, 0));
    addKeyframe(2, atAngle(30));
    addKeyframe(9, atAngle(-30));
    addKeyframe(7, atAngle(40));
    std::vector<int> references;
    for (int run = 0; run < 4; ++run) {
        // The selection itself stores the id it chose in the data, so repeated calls advance
        // without running the task. The slots hold 5, 2, 9, 7: the first call takes slot 0, and
        // later calls take the smallest id above the last one, 7 and then 9, until none is left
        // and the result is null.
        const SLAM::SourceKeyframe* reference = estimator.selectReferenceKeyframe(*data(), *provider.map);
        references.push_back(reference ? reference->getId().uniqueId.get() : -1);
    }
    // Keyframe 2, below the first reference, never serves.
    EXPECT_EQ(references, (std::vector<int>{5, 7, 9, -1}));
}

TEST_F(EstimatorTest, TheOtherViewIsTheWidestWithinTwentyToSixtyFiveDegreesAndAThreefoldDepth) {
    struct Case {
        std::vector<Vec3F> others;
        int chosen;  // index into others, -1 for no candidate
    };
    // Of the views at 25, 50 and 35 degrees the middle one wins, so neither the first nor the last
    // fitting view is simply taken. A view outside the angle range is just passed over, as 70 next
    // to 50 shows, whereas a view with the point behind it rejects the whole point even though the
    // 30 degree view would do.
    const Case cases[] = {
        {{atAngle(15)}, -1},
        {{atAngle(70)}, -1},
        {{atAngle(25)}, 0},
        {{atAngle(60)}, 0},
        {{atAngle(25), atAngle(50), atAngle(35)}, 1},
        {{atAngle(50), atAngle(70)}, 0},
        // Depth ratios: 13 / 4 is beyond 3, 11 / 4 within.
        {{atAngle(30, 13.0f)}, -1},
        {{atAngle(30, 11.0f)}, 0},
        // A keyframe with the point behind it drops the point.
        {{atAngle(30), Vec3F(0.0f, 0.0f, 6.0f)}, -1},
    };
    for (const Case& c : cases) {
        MapProvider local;
        local.map->getCameras().push_back(SlamMapTest::pinholeCamera());
        PatchNormalEstimator task(local.config);
        // The helpers build into provider.map, so a new map is swapped in for each case and its
        // keyframes do not mix with those of other cases. The swap at the end of the loop body
        // restores the fixture's own map.
        std::swap(provider.map, local.map);
        std::vector<SLAM::SourceKeyframe*> observers{addKeyframe(0, Vec3F(0, 0, 0))};
        for (size_t i = 0; i < c.others.size(); ++i) {
            const Vec3F centre = c.others[i];
            // The behind case looks away from the point.
            const Vec3F target = centre.getItem(2) > 4.0f ? Vec3F(0, 0, 10) : Vec3F(0, 0, 4);
            observers.push_back(addKeyframe(static_cast<uint16_t>(i + 1), centre, target));
        }
        SLAM::SourceMapPoint* point = addPoint(Vec3F(0, 0, 4), observers);
        PatchNormalEstimatorData* d = task.getPatchNormalEstimatorData(provider.map->getMapId());
        d->selectMapPoints(*observers[0], provider.map->getKeyframeSet().getKeyframes(),
                           provider.map->getMapPointSet().getMapPoints(), PatchNormalEstimator::COS_MIN_ANGLE,
                           PatchNormalEstimator::COS_MAX_ANGLE);
        // A fatal check, because the lines below read candidates[0].
        ASSERT_EQ(d->candidates.size(), c.chosen < 0 ? 0u : 1u) << c.others.size() << " " << c.chosen;
        if (c.chosen >= 0) {
            // The chosen index counts the other views only, while observers[0] is the reference,
            // hence the + 1 in the lookup. The candidate names its two observations by id, starts
            // undecided with status 0 and refers to the reference keyframe's own image.
            const PatchNormalTester::MapPointData& candidate = d->candidates[0];
            EXPECT_EQ(candidate.otherObservationId,
                      point->getObservationForKeyframe(observers[static_cast<size_t>(c.chosen) + 1]->getId())->getId());
            EXPECT_EQ(candidate.referenceObservationId,
                      point->getObservationForKeyframe(observers[0]->getId())->getId());
            EXPECT_EQ(candidate.status, 0);
            EXPECT_TRUE(candidate.referenceImage == observers[0]->getCameraImage());
        }
        std::swap(provider.map, local.map);
    }
}

TEST_F(EstimatorTest, AnObservationWithinSixPixelsOfTheBorderIsNotConsidered) {
    SLAM::SourceKeyframe* reference = addKeyframe(0, Vec3F(0, 0, 0));
    SLAM::SourceKeyframe* other = addKeyframe(1, atAngle(30));
    struct Case {
        Vec2F pixel;
        size_t candidates;
    };
    // The limits are inclusive: in a 640 x 480 image x may run from 6 to 634 and y from 6 to 474.
    // The reference observation stays at the centre, so the pixel in the other view alone decides.
    const Case cases[] = {{Vec2F(5.9f, 240.0f), 0}, {Vec2F(6.0f, 240.0f), 1},       {Vec2F(634.0f, 240.0f), 1},
                          {Vec2F(634.1f, 240.0f), 0}, {Vec2F(320.0f, 474.0f), 1}, {Vec2F(320.0f, 5.0f), 0}};
    for (const Case& c : cases) {
        SLAM::SourceMapPoint* point =
            addPoint(Vec3F(0, 0, 4), {reference, other}, {Vec2F(320.0f, 240.0f), c.pixel});
        EXPECT_EQ(candidatesOf(reference), c.candidates) << c.pixel.getItem(0) << "," << c.pixel.getItem(1);
        // Without the removal the point of this case would still be counted in the next one.
        provider.map->removeMapPoint(point->getId());
    }
}

TEST_F(EstimatorTest, OnlyInlierPointsWithAnAverageOrTentativeNormalAreTaken) {
    SLAM::SourceKeyframe* reference = addKeyframe(0, Vec3F(0, 0, 0));
    SLAM::SourceKeyframe* other = addKeyframe(1, atAngle(30));
    struct Case {
        uint8_t status;
        size_t candidates;
    };
    // New points carry status 2, the average normal, and 5 is a tentative winner that further
    // evaluations may still change. Points given up (1), settled (7) or confident (10) are not
    // scored again.
    const Case cases[] = {{0, 0}, {1, 0}, {2, 1}, {5, 1}, {7, 0}, {10, 0}};
    for (const Case& c : cases) {
        SLAM::SourceMapPoint* point = addPoint(Vec3F(0, 0, 4), {reference, other});
        point->setNormalStatus(c.status);
        EXPECT_EQ(candidatesOf(reference), c.candidates) << int(c.status);
        provider.map->removeMapPoint(point->getId());
    }
    SLAM::SourceMapPoint* outlier = addPoint(Vec3F(0, 0, 4), {reference, other});
    // The point keeps the status 2 that would otherwise qualify it, so it is the outlier mark that
    // excludes it.
    provider.map->makeMapPointOutlier(outlier->getId());
    EXPECT_EQ(candidatesOf(reference), 0u);
}

TEST_F(EstimatorTest, WriteBackTurnsTheNormalTowardsTheCamerasAndLeavesThePointRevision) {
    const std::vector<SLAM::SourceKeyframe*> all = addThreeKeyframes();
    SLAM::SourceMapPoint* a = addPoint(Vec3F(0, 0, 4), all);
    SLAM::SourceMapPoint* b = addPoint(Vec3F(0.1f, 0, 4), all);
    SLAM::SourceMapPoint* gone = addPoint(Vec3F(0.2f, 0, 4), all);
    {
        VkTest::LogCapture quiet;
        estimator.executeReadOut(provider.map);
    }
    ASSERT_EQ(data()->candidates.size(), 3u);
    // The scoring's results as processing would leave them: a normal facing
    // away from the cameras (+z) and one facing them, and a point that went.
    data()->candidates[0].normal = Vec3F(0, 0, 1);
    // The three candidates cover the three outcomes of the write-back: a normal that has to be
    // flipped, one that already faces the cameras and is stored unchanged, and one whose point has
    // vanished since the read-out.
    data()->candidates[0].status = 10;
    data()->candidates[1].normal = Vec3F(0, 0.6f, -0.8f);
    data()->candidates[1].status = 5;
    data()->candidates[2].status = 7;
    const uint32_t revisionA = a->getPointRevision();
    const uint32_t mapRevision = provider.map->getMapRevision();
    // The id is taken before the removal, as the pointer must not be used afterwards.
    const uint32_t goneId = gone->getId().uniqueId.get();
    provider.map->removeMapPoint(gone->getId());
    VkTest::LogCapture log;
    estimator.executeWriteBack(provider.map);
    EXPECT_EQ(a->getPatchNormal().getItem(2), -1.0f);
    EXPECT_EQ(a->getNormalStatus(), 10);
    EXPECT_EQ(b->getPatchNormal().getItem(1), 0.6f);
    EXPECT_EQ(b->getPatchNormal().getItem(2), -0.8f);
    EXPECT_EQ(b->getNormalStatus(), 5);
    // New normals leave the point's own revision alone, while the map's revision rises by one for
    // the whole write-back and not once per point.
    EXPECT_EQ(a->getPointRevision(), revisionA);
    EXPECT_EQ(provider.map->getMapRevision(), mapRevision + 1);
    EXPECT_EQ(log.countEnding("PatchNormalEstimator::executeWriteBack(): MapPoint with id " + std::to_string(goneId) +
                              " is not in the map anymore"),
              1);
    EXPECT_EQ(log.countEnding("PatchNormalEstimator::executeWriteBack(): Updated 2 map points out of 3 candidates. Map "
                              "has 2 map points"),
              1);
    // The event counts every candidate as processed, the vanished one included, but only the two
    // written points as updated.
    EXPECT_EQ(estimator.getEvent().patchNormal_numMappointsProcessed, 3);
    EXPECT_EQ(estimator.getEvent().patchNormal_numMapPointsUpdated, 2);
}

TEST_F(EstimatorTest, AWriteBackToAnotherMapOrAClearedOneChangesNothing) {
    const std::vector<SLAM::SourceKeyframe*> all = addThreeKeyframes();
    SLAM::SourceMapPoint* point = addPoint(Vec3F(0, 0, 4), all);
    {
        VkTest::LogCapture quiet;
        estimator.executeReadOut(provider.map);
    }
    ASSERT_EQ(data()->candidates.size(), 1u);
    data()->candidates[0].normal = Vec3F(0, 0, -1);
    data()->candidates[0].status = 10;
    MapProvider other;
    const uint32_t otherRevision = other.map->getMapRevision();
    {
        VkTest::LogCapture log;
        estimator.executeWriteBack(other.map);
        const std::string expected = std::string("PatchNormalEstimator::executeWriteBack(): MapId does not match ('") +
                                     provider.id().id.getId().c_str() + "' vs '" + other.id().id.getId().c_str() + "')";
        EXPECT_EQ(log.countEnding(expected), 1);
        EXPECT_EQ(other.map->getMapRevision(), otherRevision);
        EXPECT_EQ(point->getNormalStatus(), 2);
    }
    // The same name after a clear is another map too.
    {
        VkTest::LogCapture log;
        provider.map->clear();
        // Read after the clear, so that only the write-back could still change it.
        const uint32_t revision = provider.map->getMapRevision();
        estimator.executeWriteBack(provider.map);
        // The name is the same on both sides here; what tells the two apart is the generation in
        // the map id, which a clear changes.
        EXPECT_EQ(log.count("MapId does not match"), 1);
        EXPECT_EQ(provider.map->getMapRevision(), revision);
    }
}

TEST_F(EstimatorTest, AClearedMapGetsFreshDataForItsReusedIds) {
    PatchNormalEstimatorData* before = data();
    // State from before the clear: keyframe 4 as the last reference and six evaluations for point
    // 1. Ids start over in a cleared map, so a new point 1 would otherwise inherit evaluations
    // made for a different point.
    before->lastReferenceKeyframeId = 4;
    ASSERT_NE(before->getMapPointProcessingData(SlamMapTest::pointUid(1)), nullptr);
    before->getMapPointProcessingData(SlamMapTest::pointUid(1))->numEvaluations = 6;
    {
        VkTest::LogCapture quiet;
        provider.map->clear();
    }
    PatchNormalEstimatorData* after = data();
    EXPECT_EQ(after->getMapGeneration(), provider.map->getMapId().generation);
    EXPECT_EQ(after->lastReferenceKeyframeId, 0xFFFFu);
    EXPECT_EQ(after->recordIndex.size(), 0u);
    EXPECT_EQ(after->getMapPointProcessingData(SlamMapTest::pointUid(1))->numEvaluations, 0u);
    // Its priority asks again from the first keyframe on.
    addThreeKeyframes();
    SLAM::Mapper::AsynchronousMapperTask::MapSummary summary;
    summary.update(provider.map);
    // Had the last reference stayed at 4, keyframes 0 to 2 would all lie below it and the priority
    // would be 0.
    EXPECT_GT(estimator.estimatePriority(summary), 0.0f);
}

TEST_F(EstimatorTest, ProcessingReadsTheCamerasCopiedAtReadOut) {
    addThreeKeyframes();
    {
        VkTest::LogCapture quiet;
        estimator.executeReadOut(provider.map);
    }
    ASSERT_EQ(estimator.getCameras().size(), 2u);
    // A copy and not a reference, as the map's entry is overwritten a few lines down.
    const SLAM::Camera original = provider.map->getCameras()[0];
    // A map command sets another camera meanwhile.
    SLAM::Camera changed;
    changed.set(SLAM::Camera::Vec2(320.0f, 240.0f), SLAM::Camera::Vec2(250.0f, 250.0f),
                SLAM::Camera::Vec2(160.0f, 120.0f), SLAM::Camera::Vec8(0, 0, 0, 0, 0, 0, 0, 0), false);
    provider.map->getCameras()[0] = changed;
    EXPECT_EQ(estimator.getCameras()[0].focalLength.getItem(0), original.focalLength.getItem(0));
    EXPECT_EQ(estimator.getCameras()[0].principalPoint.getItem(1), original.principalPoint.getItem(1));
    EXPECT_EQ(estimator.getCameras()[0].focalLength.getItem(0), 500.0f);
    // Emptying the map's list goes further than replacing an entry: the estimator's list keeps
    // both cameras only if it is separate storage.
    provider.map->getCameras().clear();
    EXPECT_EQ(estimator.getCameras().size(), 2u);
    EXPECT_EQ(estimator.getCameras()[1].focalLength.getItem(1), 500.0f);
}

TEST_F(EstimatorTest, ProcessingWithoutAMapIdOrAskedToExitDoesNoWork) {
    {
        VkTest::LogCapture log;
        // Nothing has been read out yet, so there is no map id. Both later stages have to notice
        // this themselves, log it and return.
        estimator.executeProcessing();
        EXPECT_EQ(log.countEnding("PatchNormalEstimator::executeProcessing(): currentMapId is invalid"), 1);
        estimator.executeWriteBack(provider.map);
        EXPECT_EQ(log.countEnding("PatchNormalEstimator::executeWriteBack(): currentMapId is invalid"), 1);
    }
    const std::vector<SLAM::SourceKeyframe*> all = addThreeKeyframes();
    addPoint(Vec3F(0, 0, 4), all);
    VkTest::LogCapture log;
    estimator.executeReadOut(provider.map);
    ASSERT_EQ(data()->candidates.size(), 1u);
    EXPECT_EQ(log.countEnding("PatchNormalEstimator::executeReadOut(): Selecting keyframe 0 as reference with 1 "
                              "candidates from 1 map points"),
              1);
    // The exit request comes after the read-out, so a candidate is waiting. That no record exists
    // afterwards shows that processing left before starting on it.
    estimator.setExit();
    estimator.executeProcessing();
    EXPECT_EQ(log.countEnding("PatchNormalEstimator::executeProcessing(): Leaving early due to shallExitASAP()"), 1);
    EXPECT_EQ(data()->recordIndex.size(), 0u);
}

// ---- the whole task on a rendered plane ----

// A textured plane whose normal is the negation of hypothesis 12 (36 degrees
// from -z), seen by five keyframes around the reference at the origin.
class PlaneSceneTest : public ::testing::Test {
protected:
    static constexpr int WIDTH = 320;
    static constexpr int HEIGHT = 240;

    PlaneSceneTest() {
        PatchNormalHypotheses::initHypothesisMatrix();
        // The hypotheses have z of 0 or more, while the cameras look towards +z and see the side
        // of the plane whose normal has negative z. The sign is therefore reversed, which makes z
        // about -0.81.
        trueNormal = -PatchNormalHypotheses::getNormal(12);
        // Two unit axes in the plane.
        Vec3F u = AR::Math::cross(trueNormal, Vec3F(0, 1, 0));
        u = u / AR::Math::length(u);
        // Already of unit length, because the normal and u are perpendicular unit vectors; only u
        // needed scaling.
        const Vec3F v = AR::Math::cross(trueNormal, u);
        plane.reset(new VIOTest::TexturedPlane(Vec3F(0, 0, 3), u, v, 0.01f, 5u, 1024));
        camera.set(SLAM::Camera::Vec2(float(WIDTH), float(HEIGHT)), SLAM::Camera::Vec2(250.0f, 250.0f),
                   SLAM::Camera::Vec2(WIDTH / 2.0f, HEIGHT / 2.0f), SLAM::Camera::Vec8(0, 0, 0, 0, 0, 0, 0, 0), false);
        provider.map->getCameras().push_back(camera);
    }

    SLAM::SourceKeyframe* addKeyframe(uint16_t uid, const Vec3F& centre) {
        const SLAM::Pose pose = SlamMapTest::cameraLookingAt(centre, Vec3F(0, 0, 3));
        AR::CV::Image8 image;
        plane->render(camera, pose, image, AR::Common::TimeStamp::fromNanoSeconds(1000u + uid));
        SLAM::ImagePyramid pyramid;
        SlamMapTest::pyramidOf(image, 3, pyramid);
        AR::Common::ImageConstPtrVector none;
        SLAM::SourceKeyframe::Ptr keyframe =
            SLAM::SourceKeyframe::create(pyramid, none, provider.map->getCamera(0), 0, pose,
                                         SLAM::IMUPreintegrator::Ptr(), SlamMapTest::keyframeUid(uid));
        keyframe->addFlags(SLAM::SourceKeyframe::FLAG_PRIMARY_CAMERA);
        provider.map->getKeyframeSet().addKeyframe(keyframe);
        // The first keyframe added serves as the reference view for addPoints(), so it has to be
        // the one at the origin.
        keyframes.push_back(keyframe.get());
        return keyframe.get();
    }

    // Plane points on a grid of the reference image, observed at their true
    // pixels in every keyframe.
    void addPoints() {
        // Call this after the last keyframe, since each point is observed only in the keyframes
        // present by then. The grid gives 20 points, at x from 110 to 210 and y from 80 to 155 in
        // the reference image.
        for (int gy = 0; gy < 4; ++gy) {
            for (int gx = 0; gx < 5; ++gx) {
                const Vec2F pixel(110.0f + 25.0f * gx, 80.0f + 25.0f * gy);
                Vec3F X;
                ASSERT_TRUE(plane->pointAtPixel(camera, keyframes[0]->getPose(), pixel, X));
                SLAM::SourceMapPoint::Ptr point = provider.map->getMapPointSet().createMapPoint(0, -1, false, true);
                point->setPosition(X);
                provider.map->getMapPointSet().addMapPoint(point);
                for (SLAM::SourceKeyframe* keyframe : keyframes) {
                    Vec2F seen;
                    ASSERT_TRUE(VIOTest::projectToPixel(camera, keyframe->getPose(), X, seen));
                    // The pose takes world coordinates into the camera's frame. Dividing by the
                    // depth gives the normalised image position, and the observation also stores
                    // the inverse depth.
                    const Vec3F c = keyframe->getPose() * X;
                    const SLAM::ObservationId id =
                        point->addObservation(keyframe, seen, Vec2F(c.getItem(0) / c.getItem(2), c.getItem(1) / c.getItem(2)),
                                              1.0f / c.getItem(2));
                    // An observation is linked from both sides: the point holds the pixel and the
                    // depth, and the keyframe holds the point's id with the observation's id.
                    keyframe->addObservation(SLAM::SourceKeyframe::Observation(point->getId(), id, true));
                }
                points.push_back(point.get());
            }
        }
    }

    MapProvider provider;
    SLAM::Camera camera;
    std::unique_ptr<VIOTest::TexturedPlane> plane;
    Vec3F trueNormal;
    std::vector<SLAM::SourceKeyframe*> keyframes;
    std::vector<SLAM::SourceMapPoint*> points;
};

TEST_F(PlaneSceneTest, ThePointsSettleOnTheHypothesisNearestThePlanesNormal) {
    // Views 1.3 to the side of the origin see the plane's centre, 3 away, about 23.4 degrees off
    // the reference's ray, just above the 20 degree minimum.
    addKeyframe(0, Vec3F(0, 0, 0));
    addKeyframe(1, Vec3F(1.3f, 0, 0));
    addKeyframe(2, Vec3F(-1.3f, 0, 0));
    addKeyframe(3, Vec3F(0, 1.3f, 0));
    addKeyframe(4, Vec3F(0, -1.3f, 0));
    addPoints();
    // The hypothesis nearest the normal, up to its sign, worked out here.
    uint32_t nearest = 0;
    // Absolute values are compared because a normal and its negation describe the same plane, and
    // the table holds only one of the two.
    for (uint32_t h = 1; h < 68; ++h) {
        if (std::fabs(AR::Math::dot(PatchNormalHypotheses::getNormal(h), trueNormal)) >
            std::fabs(AR::Math::dot(PatchNormalHypotheses::getNormal(nearest), trueNormal))) {
            nearest = h;
        }
    }
    ASSERT_EQ(nearest, 12u);
    PatchNormalEstimator estimator(provider.config);
    SLAM::KPI kpi;
    // Each run serves the next keyframe as reference, so five runs use all five, and evaluations
    // of a point add up across them.
    for (int run = 0; run < 5; ++run) {
        VkTest::LogCapture quiet;
        estimator.execute(provider.id(), &provider, &kpi);
    }
    int settled = 0;
    for (const SLAM::SourceMapPoint* point : points) {
        const uint8_t status = point->getNormalStatus();
        if (status < 5) continue;
        ++settled;
        // Towards the cameras, and exactly the nearest hypothesis.
        const Vec3F n = point->getPatchNormal();
        EXPECT_LT(n.getItem(2), 0.0f);
        // Stricter than it looks: a cosine a single float step below 1 already reads as about 0.02
        // degrees. The closest other hypothesis, next on the same ring, is about 14.6 degrees
        // away.
        EXPECT_LT(angleDegrees(n, trueNormal), 1e-3f) << status;
    }
    // Up to two of the 20 points may remain without a winner.
    EXPECT_GE(settled, static_cast<int>(points.size()) - 2);
    kpi.handOverEvents();
    EXPECT_EQ(kpi.getAsyncEventsToLog().size(), 5u);
}

// ---- threads ----

TEST_F(PlaneSceneTest, ProcessingOnItsThreadWhileTheMapperSetsCamerasReadsOnlyItsCopy) {
    addKeyframe(0, Vec3F(0, 0, 0));
    addKeyframe(1, Vec3F(1.3f, 0, 0));
    addKeyframe(2, Vec3F(-1.3f, 0, 0));
    addPoints();
    PatchNormalEstimator estimator(provider.config);
    // In place before the thread starts and until after it has been joined, so it covers the
    // output of all runs.
    VkTest::LogCapture quiet;
    std::atomic<bool> done(false);
    std::thread tasks([&] {
        for (int run = 0; run < 3; ++run) estimator.execute(provider.id(), &provider, nullptr);
        done = true;
    });
    // As a set-camera command does, under the map lock.
    int writes = 0;
    // The body runs at least once even if the task thread finishes first. It writes the same
    // camera values again, so the results do not depend on timing; only the simultaneous access is
    // exercised.
    do {
        {
            // The inner block releases the lock before the yield, which gives the task thread a
            // chance to take it.
            std::lock_guard<std::mutex> hold(provider.mutex);
            provider.map->getCameras()[0] = camera;
        }
        ++writes;
        std::this_thread::yield();
    } while (!done);
    // The points are read below without the lock, which is allowed only once the thread has ended.
    tasks.join();
    EXPECT_GT(writes, 0);
    int estimated = 0;
    // New points carry status 2, so any other value means that the write-back reached the point,
    // whatever the decision was.
    for (const SLAM::SourceMapPoint* point : points) estimated += point->getNormalStatus() != 2 ? 1 : 0;
    EXPECT_GT(estimated, 0);
}

}  // namespace
