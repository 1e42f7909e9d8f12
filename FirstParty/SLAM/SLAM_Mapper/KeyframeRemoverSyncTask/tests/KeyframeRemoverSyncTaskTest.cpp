// The keyframe remover on maps the tests build: which keyframes are
// candidates, the removal rule in both modes, the end of a run (listener, log
// line, counters), the scoring of observations into high- and low-information
// ones against a count made here, and records across runs and map clears.
#include "SourceMapTestSupport.h"

#include "SLAM/Mapper/KeyframeRemoverSyncTask/KeyframeRemoverSyncTask.h"

#include "SLAM/common/ImagePyramid.h"
#include "SLAM/map/SourceMap.h"
#include "SLAM/map/SourceMapSlice.h"
#include "SLAM/map/SourceMapSliceListener.h"
#include "SLAM/map/SourceMapSliceMaker.h"

#include "VkTest/LogCapture.h"
#include "VkTest/Random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using AR::Math::Vec3F;
using SLAM::Mapper::KeyframeRemoverSyncTask;
using SLAM::Mapper::KeyframeRemoverSyncTaskHelpers::KeyframeData;
using SLAM::Mapper::KeyframeRemoverSyncTaskHelpers::MapPointData;
typedef SLAM::Config_Vesko::MapperSettings::SynchronousTasksSettings::KeyframeRemoverSyncTaskSettings Settings;

// Copies the ids out of the slice during the call, because the remover's slice no longer has a map
// once execute has returned. The set holds the latest slice, while calls adds up over all runs.
class RecordingListener : public SLAM::SourceMapSliceListener {
public:
    void listen(const SLAM::KeyframeIdVector&, const SLAM::MapPointIdVector&) override {}
    void listen(const SLAM::SourceMapSlice& slice) override {
        ++calls;
        keyframes.clear();
        for (const SLAM::KeyframeId& id : slice.getKeyframeIds()) keyframes.insert(id.uniqueId.get());
    }
    int calls = 0;
    std::set<uint16_t> keyframes;
};

// Stores the text as a string of its own, so it can be compared after the caller's buffer is gone.
class RecordingLogger : public SLAM::Logger {
public:
    void log(const char* text) override { texts.push_back(text); }
    std::vector<std::string> texts;
};

// Sharp gives a vertical step edge, columns 0 to 7 black and 8 to 15 white; otherwise the image is
// black throughout and has no edge at all.
void giveImage(SLAM::SourceKeyframe* keyframe, bool sharp) {
    AR::CV::Image8 image;
    image.allocPixels(AR::CV::PixelPos(16, 16), AR::Common::MEMORY_ALIGNMENT_16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) image.at(x, y) = static_cast<uint8_t>(sharp && x >= 8 ? 255 : 0);
    SLAM::ImagePyramid pyramid;
    SlamMapTest::pyramidOf(image, 1, pyramid);
    keyframe->cloneCameraImage(pyramid);
}

// A source map of the test's own and a remover on its configuration.
struct Scene {
    Scene() : remover(fixture.config) {}

    // Returns a reference into the configuration the remover was built on, so a test can still
    // change a setting after construction, as NameAndEnabledKey does with enabled.
    Settings& settings() { return fixture.config.Mapper.SynchronousTasks.KeyframeRemoverSyncTask; }
    SLAM::SourceMap* map() { return fixture.map; }

    // Keyframes 0 .. n-1 on the x axis.
    void addKeyframes(int n) {
        // The next id is the length of the vector, not the size of the map, so ids go on rising
        // after a removal and none is given out twice.
        for (int i = 0; i < n; ++i) addKeyframe(static_cast<uint16_t>(keyframes.size()));
    }
    SLAM::SourceKeyframe* addKeyframe(uint16_t uid, const Vec3F& centre, bool primary = true) {
        SLAM::SourceKeyframe* keyframe = fixture.addKeyframeAt(uid, centre, primary);
        // The vector is indexed by id, and ids that were skipped stay null: after 1, 2, 3 and 10
        // the entries 0 and 4 to 9 are null. A removal from the map does not touch it, so ask
        // exists() whether a keyframe is still there.
        if (keyframes.size() <= uid) keyframes.resize(uid + 1u, nullptr);
        keyframes[uid] = keyframe;
        return keyframe;
    }
    SLAM::SourceKeyframe* addKeyframe(uint16_t uid) { return addKeyframe(uid, Vec3F(0.1f * uid, 0.0f, 0.0f)); }

    SLAM::SourceMapPoint* addPoint(const Vec3F& position, const std::vector<SLAM::SourceKeyframe*>& observers) {
        SLAM::SourceMapPoint* point = fixture.addPoint(position);
        for (SLAM::SourceKeyframe* keyframe : observers) fixture.observe(point, keyframe);
        return point;
    }
    // count points seen by every keyframe so far.
    void addCommonPoints(int count) {
        // Skipped ids have null entries, which must not reach observe.
        std::vector<SLAM::SourceKeyframe*> all;
        for (SLAM::SourceKeyframe* keyframe : keyframes)
            if (keyframe) all.push_back(keyframe);
        for (int i = 0; i < count; ++i) addPoint(Vec3F(0.01f * i, 0.0f, 5.0f), all);
    }
    // Keyframe i sees the points 5i to 5i + 59: neighbours up to four ids away
    // share at least 40 of them.
    void buildCorridor(int numKeyframes) {
        addKeyframes(numKeyframes);
        // The last keyframe sees up to point 5n + 54, so the five points after it have no observer
        // and are dropped by the check for an empty list.
        const int numPoints = 5 * numKeyframes + 60;
        for (int j = 0; j < numPoints; ++j) {
            std::vector<SLAM::SourceKeyframe*> observers;
            // The start is (j - 59) / 5 rounded up, the first keyframe whose range still reaches
            // j. Point 60 gives 5 / 5 = 1, as keyframe 0 ends at 59, and runs to keyframe 12,
            // which makes twelve observers. Small j would go negative, hence the max.
            for (int i = std::max(0, (j - 59 + 4) / 5); i < numKeyframes && 5 * i <= j; ++i) {
                if (j < 5 * i + 60) observers.push_back(keyframes[i]);
            }
            if (!observers.empty()) addPoint(Vec3F(0.02f * j, 0.0f, 5.0f), observers);
        }
    }

    bool exists(uint16_t uid) const {
        return fixture.map->getKeyframeSet().getKeyframe(SlamMapTest::keyframeUid(uid)) != nullptr;
    }
    std::vector<uint16_t> candidates() {
        // Keeps the remover's own order, and tests that compare the whole vector rely on it.
        std::vector<uint16_t> ids;
        for (const SLAM::KeyframeId& id : remover.getRemovableKeyframes()) ids.push_back(id.uniqueId.get());
        return ids;
    }
    // The phases one by one on a slice of the whole map.
    void scoreWholeSlice() {
        // The slice has to be filled before candidates are selected from it. Candidates and
        // keyframe counts are cleared because the counts add up, and a second call would double
        // them. The map-point records are left alone on purpose: how they carry over from one call
        // to the next is what several tests look at.
        SLAM::SourceMapSliceMaker().makeFull(fixture.map, remover.getSlice());
        remover.getRemovableKeyframes().clear();
        remover.getKeyframeData().clear();
        remover.selectAllKeyframes();
        remover.computeScores();
    }
    // Returns a copy. Asking for an id without a record yields one with zero counts, so a zero
    // here can also mean that the keyframe was not scored.
    KeyframeData counts(uint16_t uid) { return remover.getKeyframeData()[uid]; }
    int doneLines(const VkTest::LogCapture& log, bool removed) const {
        int n = 0;
        const std::string ending = removed ? " - did remove a keyframe" : " - did NOT remove a keyframe";
        for (const std::string& m : log.messages()) {
            // The bracketed part and the time vary between runs, so the line is matched by its
            // start, its middle and its ending. The length check must come before the subtraction,
            // which would wrap around for a message shorter than the ending. Neither ending is the
            // tail of the other, so a line counts for one outcome.
            if (m.rfind("INFO: KeyframeRemoverSyncTask [", 0) == 0 && m.find("] DONE time overall: ") != std::string::npos &&
                m.size() >= ending.size() && m.compare(m.size() - ending.size(), ending.size(), ending) == 0) {
                ++n;
            }
        }
        return n;
    }

    // Has to stand before remover: members are built in the order of declaration, and the
    // remover's constructor takes the fixture's configuration.
    SlamMapTest::SourceMapFixture fixture;
    KeyframeRemoverSyncTask remover;
    std::vector<SLAM::SourceKeyframe*> keyframes;
};

// Google Test makes a new object for a test, so a test starts with its own map, configuration and
// remover. Tests that loop over cases build a local Scene or fixture per case for the same reason.
class RemoverTest : public ::testing::Test, public Scene {};

TEST_F(RemoverTest, NameAndEnabledKey) {
    EXPECT_STREQ(remover.getName(), "KeyframeRemoverSyncTask");
    EXPECT_TRUE(remover.isEnabled());
    settings().enabled = false;
    EXPECT_FALSE(remover.isEnabled());
}

// With ten keyframes the highest id is 9, which leaves 1 to 4; with 25 it is 24, which leaves 1 to
// 19. The second case needs the larger slice size, since a quarter of 32 would end the walk at
// eight candidates.
TEST_F(RemoverTest, TheNewestFiveIdsAndKeyframeZeroAreNeverCandidates) {
    struct Case {
        int numKeyframes;
        uint32_t maxKeyframesInSlice;  // 128 lifts the cap of the candidate walk
    };
    // Below the minimum map size every keyframe is a candidate without tests;
    // from it on the map-point tests run.
    const Case cases[] = {{10, 32}, {25, 128}};
    for (const Case& c : cases) {
        SlamMapTest::SourceMapFixture local;
        KeyframeRemoverSyncTask task(local.config);
        local.config.Mapper.SynchronousTasks.KeyframeRemoverSyncTask.maxKeyframesInSlice = c.maxKeyframesInSlice;
        std::vector<SLAM::SourceKeyframe*> all;
        for (int i = 0; i < c.numKeyframes; ++i)
            all.push_back(local.addKeyframeAt(static_cast<uint16_t>(i), Vec3F(0.1f * i, 0.0f, 0.0f)));
        // Points seen by the whole map are neither critical nor important, so the id rules alone
        // decide here.
        for (int j = 0; j < 50; ++j) {
            SLAM::SourceMapPoint* point = local.addPoint(Vec3F(0.01f * j, 0.0f, 5.0f));
            for (SLAM::SourceKeyframe* kf : all) local.observe(point, kf);
        }
        VkTest::LogCapture quiet;
        task.execute(local.map);
        const int highest = c.numKeyframes - 1;
        std::vector<uint16_t> ids;
        for (const SLAM::KeyframeId& id : task.getRemovableKeyframes()) ids.push_back(id.uniqueId.get());
        // The order of the walk is not the subject here, just which ids come out.
        std::sort(ids.begin(), ids.end());
        std::vector<uint16_t> expected;
        for (int id = 1; id <= highest - 5; ++id) expected.push_back(static_cast<uint16_t>(id));
        EXPECT_EQ(ids, expected) << c.numKeyframes << " keyframes";
        EXPECT_EQ(task.getEvent().countingKPIs.kfRemover_numFramesProcessed, static_cast<int>(expected.size()));
    }
}

TEST_F(RemoverTest, CriticalAndImportantPointsKeepAKeyframeFromBeingACandidate) {
    struct Case {
        int numInlierObservations;  // 2 is critical, 4 important
        int numPoints;
        bool candidate;
    };
    // The pairs sit on both sides of the limits: five critical points are tolerated and six are
    // not, twelve important ones are tolerated and thirteen are not.
    const Case cases[] = {{2, 6, false}, {2, 5, true}, {4, 13, false}, {4, 12, true}};
    for (const Case& c : cases) {
        SlamMapTest::SourceMapFixture local;
        KeyframeRemoverSyncTask task(local.config);
        // Lifts the cap of the walk to 32, so that keyframe 3 can be left out for its points
        // alone.
        local.config.Mapper.SynchronousTasks.KeyframeRemoverSyncTask.maxKeyframesInSlice = 128;
        std::vector<SLAM::SourceKeyframe*> all;
        for (int i = 0; i < 25; ++i)
            all.push_back(local.addKeyframeAt(static_cast<uint16_t>(i), Vec3F(0.1f * i, 0.0f, 0.0f)));
        for (int j = 0; j < 50; ++j) {
            SLAM::SourceMapPoint* point = local.addPoint(Vec3F(0.01f * j, 0.0f, 5.0f));
            for (SLAM::SourceKeyframe* kf : all) local.observe(point, kf);
        }
        // Keyframe 3 and the next ones share the few-observation points.
        for (int j = 0; j < c.numPoints; ++j) {
            // With two observations the points belong to keyframes 3 and 4, with four to 3 through
            // 6. Were the outlier on keyframe 10 counted, they would have three or five
            // observations and the cases would no longer test the classes they name.
            SLAM::SourceMapPoint* point = local.addPoint(Vec3F(0.01f * j, 0.1f, 5.0f));
            for (int k = 0; k < c.numInlierObservations; ++k) local.observe(point, all[static_cast<size_t>(3 + k)]);
            // An outlier observation does not count.
            local.observe(point, all[10], false);
        }
        VkTest::LogCapture quiet;
        task.execute(local.map);
        bool found = false;
        for (const SLAM::KeyframeId& id : task.getRemovableKeyframes()) found = found || id.uniqueId.get() == 3;
        EXPECT_EQ(found, c.candidate) << c.numPoints << " points of " << c.numInlierObservations << " observations";
    }
}

// The id rules alone would leave 1 to 24 of these thirty keyframes. Eight come out, in rising
// order, so it is the cap that ends the walk and it starts at the oldest.
TEST_F(RemoverTest, TheCandidateWalkStopsAtAQuarterOfTheSliceSize) {
    addKeyframes(30);
    addCommonPoints(50);
    VkTest::LogCapture log;
    remover.execute(map());
    EXPECT_EQ(candidates(), (std::vector<uint16_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(log.countEnding("KeyframeRemoverSyncTask::selectRemovableKeyframes(): Selected 8 keyframes to consider"), 1);
    EXPECT_EQ(remover.getEvent().countingKPIs.kfRemover_numFramesProcessed, 8);
}

// The first case sits exactly on both limits; the second breaks just the high one and the third
// just the low one, which shows that both must hold. The counts are set by hand and need not add
// up to 100.
TEST(KeyframeRemoverTest, OutsideForcedRemovalAKeyframeMustBeMostlyRedundant) {
    struct Case {
        int high;
        int low;
        bool removed;
    };
    // Keyframe 1 has n = 100 inlier observations: high <= 19 and low >= 81.
    const Case cases[] = {{19, 81, true}, {20, 81, false}, {19, 80, false}, {0, 100, true}};
    for (const Case& c : cases) {
        Scene scene;
        scene.addKeyframes(30);
        for (int j = 0; j < 100; ++j) scene.addPoint(Vec3F(0.01f * j, 0.0f, 5.0f), {scene.keyframes[1], scene.keyframes[2]});
        // The limits are shares of this number, so a different count would move them and make the
        // cases meaningless.
        ASSERT_EQ(scene.keyframes[1]->getNumInlierObservations(), 100u);
        SLAM::SourceMapSliceMaker().makeFull(scene.map(), scene.remover.getSlice());
        // Puts the candidate in directly, without selection or scoring, so that nothing but the
        // removal rule is at work.
        scene.remover.getRemovableKeyframes().push_back(scene.keyframes[1]->getId());
        scene.remover.getKeyframeData()[1].changeHighInfoObservns(c.high);
        scene.remover.getKeyframeData()[1].changeLowInfoObservns(c.low);
        VkTest::LogCapture log;
        EXPECT_EQ(scene.remover.pickAndRemoveKeyframe(false), c.removed) << c.high << "/" << c.low;
        EXPECT_EQ(scene.exists(1), !c.removed);
        EXPECT_EQ(log.countEnding(
                      "KeyframeRemoverSyncTask::pickAndRemoveKeyframe: Removing Keyframe with id 1, must remove 0"),
                  c.removed ? 1 : 0);
    }
}

TEST_F(RemoverTest, OfEqualScoresTheEarlierCandidateGoesAndForcedRemovalPrefersTheUnscored) {
    addKeyframes(30);
    addCommonPoints(50);
    SLAM::SourceMapSliceMaker().makeFull(map(), remover.getSlice());
    // Normal mode: both have 0 high and 50 low of 50.
    remover.getRemovableKeyframes().push_back(keyframes[4]->getId());
    // Keyframe 4 is entered before keyframe 2, so its removal shows that position in the list
    // breaks the tie and not the lower id.
    remover.getRemovableKeyframes().push_back(keyframes[2]->getId());
    remover.getKeyframeData()[4].changeLowInfoObservns(50);
    remover.getKeyframeData()[2].changeLowInfoObservns(50);
    VkTest::LogCapture quiet;
    EXPECT_TRUE(remover.pickAndRemoveKeyframe(false));
    EXPECT_FALSE(exists(4));
    EXPECT_TRUE(exists(2));
    // Forced: weight x (low + 1000 high); a keyframe without a record scores 0.
    SLAM::SourceMapSliceMaker().makeFull(map(), remover.getSlice());
    // Keyframe 4 has left the map, so its id and counts must not go into the second round.
    remover.getRemovableKeyframes().clear();
    remover.getKeyframeData().clear();
    remover.getRemovableKeyframes().push_back(keyframes[2]->getId());
    remover.getRemovableKeyframes().push_back(keyframes[3]->getId());
    remover.getRemovableKeyframes().push_back(keyframes[5]->getId());
    // With the default weight of 1 the scores are 1 for keyframe 2, 0 for keyframe 3 and 1000 for
    // keyframe 5. Keyframe 3 stands second in the list and goes all the same, so the score decides
    // before the position.
    remover.getKeyframeData()[2].changeLowInfoObservns(1);
    remover.getKeyframeData()[5].changeHighInfoObservns(1);
    EXPECT_TRUE(remover.pickAndRemoveKeyframe(true));
    EXPECT_FALSE(exists(3));
    EXPECT_TRUE(exists(2));
    EXPECT_TRUE(exists(5));
    EXPECT_EQ(remover.getEvent().countingKPIs.kfRemover_frameUniqueId, 3);
}

TEST(KeyframeRemoverTest, WithBlurEstimationAFlatImageMakesItsKeyframeGoFirst) {
    for (bool blur : {false, true}) {
        Scene scene;
        scene.addKeyframes(30);
        scene.addCommonPoints(50);
        giveImage(scene.keyframes[2], true);
        giveImage(scene.keyframes[3], false);
        scene.settings().estimateBlur = blur;
        SLAM::SourceMapSliceMaker().makeFull(scene.map(), scene.remover.getSlice());
        for (uint16_t uid : {2, 3}) {
            scene.remover.getRemovableKeyframes().push_back(scene.keyframes[uid]->getId());
            // A high count above 0 is needed: with a score of 0 the blur factor would change
            // nothing, and the two keyframes would tie in both modes. The 45 low ones of 50
            // observations keep both removable.
            scene.remover.getKeyframeData()[uid].changeHighInfoObservns(1);
            scene.remover.getKeyframeData()[uid].changeLowInfoObservns(45);
        }
        VkTest::LogCapture quiet;
        EXPECT_TRUE(scene.remover.pickAndRemoveKeyframe(false));
        // Equal scores: the earlier goes; times the blur measure the flat
        // image's score is 0 and the step edge's 1 x 0.99609375.
        const uint16_t gone = blur ? 3 : 2;
        EXPECT_FALSE(scene.exists(gone)) << blur;
        // 5 - gone is the other keyframe of the pair: 2 when 3 goes, 3 when 2 goes.
        EXPECT_TRUE(scene.exists(static_cast<uint16_t>(5 - gone))) << blur;
    }
}

// Runs the remover twice on one map, first at the budget and then one above it. The listener's
// copy of the slice tells the modes apart: the normal run works near the newest keyframe, 199,
// while the forced run takes in keyframe 1.
TEST_F(RemoverTest, ABudgetOfTwoHundredKeyframesIsNormalModeOneMoreForcesRemovalAroundTheOldest) {
    RecordingListener listener;
    remover.setSliceListener(&listener);
    buildCorridor(200);
    {
        VkTest::LogCapture log;
        const uint32_t counter = map()->getStructureChangeCounter();
        remover.execute(map());
        EXPECT_EQ(log.count("mustRemove"), 0);
        EXPECT_EQ(listener.calls, 1);
        EXPECT_EQ(listener.keyframes.count(199), 1u);
        EXPECT_EQ(listener.keyframes.count(1), 0u);
        // Whether the normal run finds something to remove is left open; the change counter just
        // has to agree with the outcome in the log.
        const bool removed = doneLines(log, true) == 1;
        EXPECT_EQ(map()->getStructureChangeCounter(), counter + (removed ? 1u : 0u));
    }
    // Back to exactly 200, then one more.
    while (map()->getKeyframeSet().size() < 201u) addKeyframe(static_cast<uint16_t>(keyframes.size()));
    {
        VkTest::LogCapture log;
        const uint32_t counter = map()->getStructureChangeCounter();
        remover.execute(map());
        EXPECT_EQ(log.countEnding("KeyframeRemoverSyncTask::execute(): num keyframes 201 >= max "), 1);
        EXPECT_EQ(log.countEnding("KeyframeRemoverSyncTask::execute mustRemove"), 1);
        EXPECT_EQ(listener.calls, 2);
        EXPECT_EQ(listener.keyframes.count(1), 1u);
        EXPECT_EQ(doneLines(log, true), 1);
        // One run takes one keyframe, so 201 comes back to exactly the budget.
        EXPECT_EQ(map()->getKeyframeSet().size(), 200u);
        EXPECT_EQ(map()->getStructureChangeCounter(), counter + 1u);
        EXPECT_TRUE(exists(0));
    }
}

// With a critical limit of 0, one point of its own bars a keyframe from being a candidate.
// Selection therefore stays empty, and a map over budget has to fall back on age.
TEST_F(RemoverTest, ForcedRemovalWithoutCandidatesTakesTheOldestButNeverKeyframeZero) {
    settings().maxKeyframes = 5;
    settings().minimumMapSize = 3;
    settings().maxCriticalMapPts = 0;
    addKeyframes(8);
    // A point each keyframe sees alone makes every keyframe critical.
    for (SLAM::SourceKeyframe* keyframe : keyframes) addPoint(Vec3F(0.0f, 0.0f, 5.0f), {keyframe});
    std::vector<int> removedIds;
    std::vector<int> processed;
    for (int run = 0; run < 4; ++run) {
        VkTest::LogCapture quiet;
        // Resets the counters between runs, so that a -1 afterwards means this run wrote no value
        // instead of showing the one before.
        remover.getEvent().countingKPIs.kpiReset();
        remover.execute(map());
        removedIds.push_back(remover.getEvent().countingKPIs.kfRemover_frameUniqueId);
        processed.push_back(remover.getEvent().countingKPIs.kfRemover_numFramesProcessed);
    }
    // Three runs bring the eight down to five without scoring; then the map is
    // within budget and the normal run finds no candidate.
    EXPECT_EQ(removedIds, (std::vector<int>{1, 2, 3, -1}));
    // The two values differ in meaning: -1 says that the count was not written in that run, 0 that
    // selection ran and came back empty.
    EXPECT_EQ(processed, (std::vector<int>{-1, -1, -1, 0}));
    EXPECT_TRUE(exists(0));
    EXPECT_EQ(map()->getStructureChangeCounter(), 3u);
    // Alone and over a budget of 0, keyframe 0 stays.
    settings().maxKeyframes = 0;
    // Takes the remaining keyframes out through the map itself. The change counter still reads 3
    // at the end, so it is the remover that raises it and not removeKeyframeGroup.
    for (uint16_t uid = 4; uid < 8; ++uid) map()->removeKeyframeGroup(SlamMapTest::keyframeUid(uid));
    VkTest::LogCapture log;
    remover.execute(map());
    EXPECT_TRUE(exists(0));
    EXPECT_EQ(doneLines(log, false), 1);
    EXPECT_EQ(map()->getStructureChangeCounter(), 3u);
}

// The highest id is 18, so the candidates are 1 to 13. The run goes through selection, scoring,
// the listener and the closing log line as usual; just the removal is left out.
TEST_F(RemoverTest, BelowTheMinimumMapSizeCandidatesAreScoredButNothingGoes) {
    RecordingListener listener;
    remover.setSliceListener(&listener);
    addKeyframes(19);
    addCommonPoints(50);
    VkTest::LogCapture log;
    remover.execute(map());
    EXPECT_EQ(remover.getEvent().countingKPIs.kfRemover_numFramesProcessed, 13);
    // 13 candidates with 50 scored observations each.
    for (uint16_t uid = 1; uid <= 13; ++uid) {
        EXPECT_EQ(counts(uid).getNumLowInfoObservns() + counts(uid).getNumHighInfoObservns(), 50) << uid;
    }
    // No records beyond the candidates: the six other keyframes observe the same points but get no
    // counts.
    EXPECT_EQ(remover.getKeyframeData().size(), 13u);
    EXPECT_EQ(map()->getKeyframeSet().size(), 19u);
    EXPECT_EQ(listener.calls, 1);
    EXPECT_EQ(doneLines(log, false), 1);
    EXPECT_EQ(doneLines(log, true), 0);
    EXPECT_EQ(map()->getStructureChangeCounter(), 0u);
    // The slice is emptied at the end of a run, so nothing keeps pointing at the map between runs.
    EXPECT_EQ(remover.getSlice().getMap(), nullptr);
}

TEST_F(RemoverTest, ARemovalTakesTheStereoGroupTellsTheLoggerAndRaisesTheCounter) {
    RecordingLogger* logger = new RecordingLogger();
    remover.setLogger(logger);
    RecordingListener listener;
    remover.setSliceListener(&listener);
    // Fifteen stereo pairs: even ids are primaries, and the odd id that follows is the partner,
    // 0.05 to the side. That is why gone + 1 below names the partner.
    for (uint16_t uid = 0; uid < 30; uid += 2) {
        SLAM::SourceKeyframe* primary = addKeyframe(uid);
        SLAM::SourceKeyframe* secondary = addKeyframe(static_cast<uint16_t>(uid + 1), Vec3F(0.1f * uid + 0.05f, 0, 0), false);
        fixture.group(primary, secondary);
    }
    addCommonPoints(50);
    VkTest::LogCapture log;
    remover.execute(map());
    // Secondaries are no candidates; the first primary candidate goes with its partner.
    for (uint16_t uid : candidates()) EXPECT_EQ(uid % 2, 0) << uid;
    // An assertion that ends the test, because without a removal the id read next would name no
    // keyframe.
    ASSERT_EQ(doneLines(log, true), 1);
    const int gone = remover.getEvent().countingKPIs.kfRemover_frameUniqueId;
    EXPECT_EQ(gone % 2, 0);
    EXPECT_FALSE(exists(static_cast<uint16_t>(gone)));
    EXPECT_FALSE(exists(static_cast<uint16_t>(gone + 1)));
    EXPECT_EQ(map()->getKeyframeSet().size(), 28u);
    // Two keyframes leave the map, yet the logger gets one line with the primary's id and the
    // counter rises by one: the group counts as a single removal.
    ASSERT_EQ(logger->texts.size(), 1u);
    EXPECT_EQ(logger->texts[0], "Removing keyframe " + std::to_string(gone));
    EXPECT_EQ(map()->getStructureChangeCounter(), 1u);
    EXPECT_EQ(listener.calls, 1);
}

// ---- scoring ----

TEST_F(RemoverTest, ObservationsSharingDirectionAndDistanceAreRedundantAnOddOneIsNot) {
    addKeyframe(1, Vec3F(0.0f, 0.0f, 0.0f));
    addKeyframe(2, Vec3F(0.001f, 0.0f, 0.0f));
    // At distance 7.07 from the point against 5 for the other two: ln 1.414 / (2 ln 1.8) = 0.347 /
    // 1.176 = 0.29, which rounds to the bin of the nearest camera.
    addKeyframe(3, Vec3F(5.0f, 0.0f, 0.0f));
    // Observes nothing. It supplies the highest id, so that 1 to 3 are old enough to be
    // candidates; many scenes below have such a keyframe.
    addKeyframe(10, Vec3F(9.0f, 9.0f, 9.0f));
    addPoint(Vec3F(0.0f, 0.0f, 5.0f), {keyframes[1], keyframes[2], keyframes[3]});
    scoreWholeSlice();
    EXPECT_EQ(candidates(), (std::vector<uint16_t>{1, 2, 3}));
    // 1 and 2: direction bin and distance bin shared (2 each); 3: 45 degrees
    // off, alone in its direction bin though in the same distance bin.
    EXPECT_EQ(counts(1).getNumLowInfoObservns(), 1);
    EXPECT_EQ(counts(2).getNumLowInfoObservns(), 1);
    EXPECT_EQ(counts(3).getNumHighInfoObservns(), 1);
    EXPECT_EQ(counts(3).getNumLowInfoObservns(), 0);
    // Either test suffices: one direction, distances 5 and 15.
    SlamMapTest::SourceMapFixture other;
    KeyframeRemoverSyncTask task(other.config);
    SLAM::SourceKeyframe* a = other.addKeyframeAt(1, Vec3F(0.0f, 0.0f, 0.0f));
    // Ten units behind the first camera on the same line: ln 3 / (2 ln 1.8) = 1.099 / 1.176 = 0.93
    // rounds to 1, one bin away from the nearest camera's 0.
    SLAM::SourceKeyframe* b = other.addKeyframeAt(2, Vec3F(0.0f, 0.0f, -10.0f));
    other.addKeyframeAt(10, Vec3F(9.0f, 9.0f, 9.0f));
    SLAM::SourceMapPoint* point = other.addPoint(Vec3F(0.0f, 0.0f, 5.0f));
    other.observe(point, a);
    other.observe(point, b);
    SLAM::SourceMapSliceMaker().makeFull(other.map, task.getSlice());
    task.selectAllKeyframes();
    task.computeScores();
    EXPECT_EQ(task.getKeyframeData()[1].getNumHighInfoObservns(), 1);
    EXPECT_EQ(task.getKeyframeData()[2].getNumHighInfoObservns(), 1);
}

// The record of a point outlives a run while the keyframe counts are made anew. Repeated runs must
// therefore give the same counts from the stored record without adding the same observations to
// its histograms again.
TEST_F(RemoverTest, AnObservationIsCountedOnceAndAnOutlierOnlyOnceItIsAnInlier) {
    addKeyframe(1, Vec3F(0.0f, 0.0f, 0.0f));
    addKeyframe(2, Vec3F(0.001f, 0.0f, 0.0f));
    addKeyframe(3, Vec3F(5.0f, 0.0f, 0.0f));
    addKeyframe(10, Vec3F(9.0f, 9.0f, 9.0f));
    SLAM::SourceMapPoint* point = addPoint(Vec3F(0.0f, 0.0f, 5.0f), {keyframes[1], keyframes[2]});
    const SLAM::ObservationId late = fixture.observe(point, keyframes[3], false);
    const uint32_t uid = point->getId().uniqueId.get();
    for (int run = 0; run < 3; ++run) {
        scoreWholeSlice();
        const MapPointData* record = remover.getMapPointData().find(uid)->second;
        EXPECT_EQ(record->keyframeIds.size(), 2u) << run;
        EXPECT_EQ(counts(1).getNumLowInfoObservns(), 1) << run;
        EXPECT_EQ(counts(3).getNumLowInfoObservns() + counts(3).getNumHighInfoObservns(), 0) << run;
    }
    // One incremental update so far: the later runs had nothing new.
    EXPECT_EQ(remover.getMapPointData().find(uid)->second->numHistogramUpdates, 1u);
    // Turning the outlier into an inlier is what makes it new to the record: the next run takes in
    // keyframe 3 alone, as the second update.
    map()->makeObservationInlier(point->getId(), late, keyframes[3]->getId());
    scoreWholeSlice();
    const MapPointData* record = remover.getMapPointData().find(uid)->second;
    EXPECT_EQ(record->keyframeIds.size(), 3u);
    EXPECT_EQ(record->numHistogramUpdates, 2u);
    EXPECT_EQ(counts(3).getNumHighInfoObservns(), 1);
}

TEST_F(RemoverTest, AfterMoreThanFiveUpdatesARecordIsRebuiltWithinTheRunsAllowance) {
    struct Case {
        uint32_t maxRebuildHistogram;
        uint32_t updatesAfterSeventh;
    };
    // Both cases reach the seventh run with six updates. With an allowance of 300 the record is
    // built again and its count starts over at 1; with 0 it takes one more increment and shows 7.
    const Case cases[] = {{300, 1}, {0, 7}};
    for (const Case& c : cases) {
        SlamMapTest::SourceMapFixture local;
        local.config.Mapper.SynchronousTasks.KeyframeRemoverSyncTask.maxRebuildHistogram = c.maxRebuildHistogram;
        KeyframeRemoverSyncTask task(local.config);
        std::vector<SLAM::SourceKeyframe*> observers;
        for (uint16_t uid = 1; uid <= 7; ++uid)
            observers.push_back(local.addKeyframeAt(uid, Vec3F(0.5f * uid, 0.0f, 0.0f)));
        local.addKeyframeAt(20, Vec3F(9.0f, 9.0f, 9.0f));
        SLAM::SourceMapPoint* point = local.addPoint(Vec3F(0.0f, 0.0f, 5.0f));
        const uint32_t uid = point->getId().uniqueId.get();
        // One new observation per run.
        for (int run = 0; run < 7; ++run) {
            // A run with nothing new would not raise the update count, so exactly one observation
            // is added before scoring.
            local.observe(point, observers[static_cast<size_t>(run)]);
            SLAM::SourceMapSliceMaker().makeFull(local.map, task.getSlice());
            task.getRemovableKeyframes().clear();
            task.getKeyframeData().clear();
            task.selectAllKeyframes();
            VkTest::LogCapture log;
            task.computeScores();
            const MapPointData* record = task.getMapPointData().find(uid)->second;
            // The sixth run finds five updates and still increments to six; it takes more than
            // five to bring on a rebuild, which is the case from the seventh run on.
            if (run < 6) {
                EXPECT_EQ(record->numHistogramUpdates, static_cast<uint32_t>(run + 1));
            } else {
                EXPECT_EQ(record->numHistogramUpdates, c.updatesAfterSeventh);
                const bool rebuilt = c.maxRebuildHistogram > 0;
                EXPECT_EQ(log.count(rebuilt ? "hist rebuild,1," : "hist rebuild,0,"), 1);
            }
            // Rebuilt or not, every inlier observation is counted once.
            EXPECT_EQ(record->keyframeIds.size(), static_cast<uint32_t>(run + 1));
            // Scores and keyframe ids are parallel lists, so both must grow by one whether the
            // record was rebuilt or incremented.
            EXPECT_EQ(record->scaleScores.size(), static_cast<uint32_t>(run + 1));
        }
    }
}

TEST_F(RemoverTest, ScoresOfOneRunMatchACountMadeHere) {
    // The fixed seed keeps the scene the same from run to run. Cameras stay at z of at most about
    // 1 and points at 3 or more, so no distance comes near 0, where there would be no logarithm.
    VkTest::Random random(17);
    for (uint16_t uid = 1; uid <= 8; ++uid) {
        addKeyframe(uid, Vec3F(static_cast<float>(random.uniform(-4, 4)), static_cast<float>(random.uniform(-4, 4)),
                               static_cast<float>(random.uniform(-4, 1))));
    }
    addKeyframe(20, Vec3F(0.0f, 0.0f, -9.0f));
    std::vector<SLAM::SourceMapPoint*> points;
    for (int j = 0; j < 40; ++j) {
        std::vector<SLAM::SourceKeyframe*> observers;
        for (uint16_t uid = 1; uid <= 8; ++uid)
            if (random.uniform(0, 1) < 0.6) observers.push_back(keyframes[uid]);
        points.push_back(addPoint(Vec3F(static_cast<float>(random.uniform(-1, 1)),
                                        static_cast<float>(random.uniform(-1, 1)),
                                        static_cast<float>(random.uniform(3, 6))),
                                  observers));
    }
    scoreWholeSlice();
    // Occupancies by brute force: per point, observations sharing the
    // direction bin, and the distance bin from the nearest camera (width
    // 2 ln 1.8, halves rounding down).
    std::map<uint16_t, int> high, low;
    const double width = 2.0 * std::log(1.8);
    for (const SLAM::SourceMapPoint* point : points) {
        std::vector<int> directionBins, distanceBins;
        std::vector<uint16_t> ids;
        double nearest = 1e30;
        std::vector<double> distances;
        for (const SLAM::SourceMapPoint::Observation* o : point->getObservations()) {
            const Vec3F c = keyframes[o->getKeyframeId().uniqueId.get()]->getInversePose().translation();
            // From the point to the camera, not the other way round. Swapping the sign would put
            // the directions into the opposite bins.
            const Vec3F d = c - point->getPosition();
            const double dist = std::sqrt(double(AR::Math::dot(d, d)));
            const float fd = static_cast<float>(dist);
            // Takes the bin from AngularHistogram itself, so this checks how observations are
            // counted and combined and not how a direction finds its bin.
            directionBins.push_back(
                SLAM::Mapper::AngularHistogram::getNearestBinIndex(Vec3F(d.getItem(0) / fd, d.getItem(1) / fd, d.getItem(2) / fd)));
            distances.push_back(dist);
            nearest = std::min(nearest, dist);
            ids.push_back(o->getKeyframeId().uniqueId.get());
        }
        for (double dist : distances) {
            // The same rounding as in ScaleHistogram::binIndex, without its shift by a fixed
            // number of bins: the bins are compared just for equality, and a common shift changes
            // nothing.
            const double v = std::log(dist / nearest) / width;
            distanceBins.push_back(static_cast<int>(v - std::floor(v) > 0.5 ? std::ceil(v) : std::floor(v)));
        }
        for (size_t k = 0; k < ids.size(); ++k) {
            const long sameDirection = std::count(directionBins.begin(), directionBins.end(), directionBins[k]);
            const long sameDistance = std::count(distanceBins.begin(), distanceBins.end(), distanceBins[k]);
            // The counts include the observation itself, so 1 means alone in the bin. Being alone
            // in either bin is enough for high information.
            if (sameDirection <= 1 || sameDistance <= 1) {
                ++high[ids[k]];
            } else {
                ++low[ids[k]];
            }
        }
    }
    int total = 0;
    for (uint16_t uid = 1; uid <= 8; ++uid) {
        EXPECT_EQ(counts(uid).getNumHighInfoObservns(), high[uid]) << uid;
        EXPECT_EQ(counts(uid).getNumLowInfoObservns(), low[uid]) << uid;
        total += high[uid] + low[uid];
    }
    // Guards against an empty comparison: two sets of zeros would also match.
    EXPECT_GT(total, 100);
    EXPECT_GT(high[1] + high[2] + high[3] + high[4] + high[5] + high[6] + high[7] + high[8], 0);
}

TEST_F(RemoverTest, AClearedMapThatReusesIdsStartsWithFreshRecords) {
    // Same ids, another geometry after the clear: a record kept from before
    // would carry the old observations into the new map.
    auto build = [&](float spread) {
        // The pointers from before the clear belong to keyframes that are gone and must not be
        // handed to addPoint.
        keyframes.clear();
        addKeyframe(1, Vec3F(0.0f, 0.0f, 0.0f));
        addKeyframe(2, Vec3F(spread, 0.0f, 0.0f));
        addKeyframe(10, Vec3F(9.0f, 9.0f, 9.0f));
        return addPoint(Vec3F(0.0f, 0.0f, 5.0f), {keyframes[1], keyframes[2]})->getId().uniqueId.get();
    };
    // The first build puts both cameras in one place, so the old record says redundant. Left in
    // use after the clear, it would give the second geometry the wrong class.
    const uint32_t before = build(0.001f);
    scoreWholeSlice();
    EXPECT_EQ(counts(1).getNumLowInfoObservns(), 1);
    VkTest::LogCapture quiet;
    map()->clear();
    const uint32_t after = build(5.0f);
    // The reused id is what gives the test its sense: with a new id a stale record would not be
    // found at all.
    ASSERT_EQ(after, before);
    scoreWholeSlice();
    const MapPointData* record = remover.getMapPointData().find(after)->second;
    EXPECT_EQ(record->keyframeIds.size(), 2u);
    // As a fresh task counts them: 45 degrees apart, both high-information.
    KeyframeRemoverSyncTask fresh(fixture.config);
    SLAM::SourceMapSliceMaker().makeFull(map(), fresh.getSlice());
    fresh.selectAllKeyframes();
    fresh.computeScores();
    for (uint16_t uid : {1, 2}) {
        EXPECT_EQ(counts(uid).getNumHighInfoObservns(), fresh.getKeyframeData()[uid].getNumHighInfoObservns());
        EXPECT_EQ(counts(uid).getNumLowInfoObservns(), fresh.getKeyframeData()[uid].getNumLowInfoObservns());
        // The comparison with the fresh task would also hold if both had counted nothing; the
        // fixed value rules that out.
        EXPECT_EQ(counts(uid).getNumHighInfoObservns(), 1);
    }
}

// Checks that a removal reaches the stored records. If they kept keyframe 1, keyframe 2 would
// still look redundant, and the last view of the place would be removed as well.
TEST_F(RemoverTest, TheLastKeyframeOfAPlaceStaysOnceItsTwinHasGone) {
    // Keyframes 1 and 2 see ten points from one place: each is redundant
    // while the other is there.
    addKeyframe(1, Vec3F(0.0f, 0.0f, 0.0f));
    addKeyframe(2, Vec3F(0.001f, 0.0f, 0.0f));
    addKeyframe(10, Vec3F(9.0f, 9.0f, 9.0f));
    std::vector<uint32_t> uids;
    for (int i = 0; i < 10; ++i)
        uids.push_back(addPoint(Vec3F(0.1f * i, 0.0f, 5.0f), {keyframes[1], keyframes[2]})->getId().uniqueId.get());
    scoreWholeSlice();
    EXPECT_EQ(counts(1).getNumLowInfoObservns(), 10);
    EXPECT_EQ(counts(2).getNumLowInfoObservns(), 10);
    // Both keyframes score alike and 1 comes first in the list, so it goes. The map has three
    // keyframes here, so the minimum map size is not applied by pickAndRemoveKeyframe itself.
    ASSERT_TRUE(remover.pickAndRemoveKeyframe(false));
    EXPECT_FALSE(exists(1));
    ASSERT_TRUE(exists(2));

    // Now keyframe 2 alone sees the place: every observation of it is
    // high-information, and it stays however often the remover looks.
    for (int run = 0; run < 3; ++run) {
        scoreWholeSlice();
        EXPECT_EQ(candidates(), (std::vector<uint16_t>{2})) << run;
        EXPECT_EQ(counts(2).getNumHighInfoObservns(), 10) << run;
        EXPECT_EQ(counts(2).getNumLowInfoObservns(), 0) << run;
        EXPECT_FALSE(remover.pickAndRemoveKeyframe(false)) << run;
        EXPECT_TRUE(exists(2)) << run;
    }
    for (const uint32_t uid : uids) {
        // The id of the removed keyframe has been taken out of the record, which leaves the one
        // observer that still exists.
        const MapPointData* record = remover.getMapPointData().find(uid)->second;
        EXPECT_EQ(std::vector<uint16_t>(record->keyframeIds.begin(), record->keyframeIds.end()),
                  std::vector<uint16_t>{2});
    }
}

// The four points cover the possible owners: one shared with a keyframe outside the group, one
// seen by the primary, one by the secondary and one by both. Just the first may survive, with its
// observation by keyframe 2 and its record.
TEST_F(RemoverTest, ARemovedGroupTakesThePointsOnlyItObservedWithTheirRecords) {
    SLAM::SourceKeyframe* primary = addKeyframe(1, Vec3F(0.0f, 0.0f, 0.0f));
    SLAM::SourceKeyframe* secondary = addKeyframe(3, Vec3F(0.1f, 0.0f, 0.0f), false);
    fixture.group(primary, secondary);
    addKeyframe(2, Vec3F(0.001f, 0.0f, 0.0f));
    addKeyframe(10, Vec3F(9.0f, 9.0f, 9.0f));
    const SLAM::MapPointId shared = addPoint(Vec3F(0.0f, 0.0f, 5.0f), {keyframes[1], keyframes[2]})->getId();
    const SLAM::MapPointId onlyPrimary = addPoint(Vec3F(0.2f, 0.0f, 5.0f), {keyframes[1]})->getId();
    const SLAM::MapPointId onlySecondary = addPoint(Vec3F(0.4f, 0.0f, 5.0f), {keyframes[3]})->getId();
    const SLAM::MapPointId bothOfTheGroup =
        addPoint(Vec3F(0.6f, 0.0f, 5.0f), {keyframes[1], keyframes[3]})->getId();
    scoreWholeSlice();
    // Point records exist for observations by the secondary too, although a secondary is no
    // candidate, so its removal has records to clean up.
    ASSERT_EQ(remover.getMapPointData().size(), 4u);
    ASSERT_TRUE(remover.removeKeyframe(1, false));
    EXPECT_FALSE(exists(1));
    EXPECT_FALSE(exists(3));
    const SLAM::SourceMapPointSet& points = map()->getMapPointSet();
    EXPECT_EQ(points.size(), 1u);
    ASSERT_NE(points.getMapPoint(shared), nullptr);
    EXPECT_EQ(points.getMapPoint(shared)->getNumObservations(), 1u);
    for (const SLAM::MapPointId& gone : {onlyPrimary, onlySecondary, bothOfTheGroup}) {
        EXPECT_EQ(points.getMapPoint(gone), nullptr) << gone.uniqueId.get();
        EXPECT_EQ(remover.getMapPointData().find(gone.uniqueId.get()), remover.getMapPointData().end());
    }
    EXPECT_EQ(remover.getMapPointData().size(), 1u);
    EXPECT_NE(remover.getMapPointData().find(shared.uniqueId.get()), remover.getMapPointData().end());
}

TEST_F(RemoverTest, RecordsOfPointsTheMapLetGoOfAreDropped) {
    addKeyframe(1, Vec3F(0.0f, 0.0f, 0.0f));
    addKeyframe(2, Vec3F(0.5f, 0.0f, 0.0f));
    addKeyframe(10, Vec3F(9.0f, 9.0f, 9.0f));
    std::vector<SLAM::MapPointId> first;
    for (int i = 0; i < 100; ++i)
        first.push_back(addPoint(Vec3F(0.01f * i, 0.0f, 5.0f), {keyframes[1], keyframes[2]})->getId());
    scoreWholeSlice();
    // Without a full set of records here, the check at the end could not tell dropping them from
    // never having made them.
    ASSERT_EQ(remover.getMapPointData().size(), 100u);
    // Removed by another task (a loop closure's merge, a removal command).
    for (const SLAM::MapPointId& id : first) ASSERT_TRUE(map()->removeMapPoint(id));
    std::set<uint32_t> second;
    for (int i = 0; i < 5; ++i)
        second.insert(addPoint(Vec3F(0.01f * i, 0.1f, 5.0f), {keyframes[1], keyframes[2]})->getId().uniqueId.get());
    // The points were removed behind the remover's back, so it can notice this no earlier than in
    // its next scoring run.
    scoreWholeSlice();
    std::set<uint32_t> kept;
    for (const KeyframeRemoverSyncTask::MapPointDataMap::value_type& entry : remover.getMapPointData())
        kept.insert(entry.first);
    EXPECT_EQ(kept, second);
    // Five and not 105: the dropped records no longer add to the counts.
    EXPECT_EQ(counts(1).getNumLowInfoObservns() + counts(1).getNumHighInfoObservns(), 5);
}

// The records are sized up front for the whole map: a map grown past the
// records' table keeps them, and the room made ahead is not reported as a bad
// hash function (a load below a tenth after a rehash is).
TEST_F(RemoverTest, RoomForAGrownMapKeepsTheRecordsWithoutAHashWarning) {
    addKeyframe(1, Vec3F(0.0f, 0.0f, 0.0f));
    addKeyframe(2, Vec3F(0.5f, 0.0f, 0.0f));
    addKeyframe(10, Vec3F(9.0f, 9.0f, 9.0f));
    for (int i = 0; i < 20; ++i) addPoint(Vec3F(0.01f * i, 0.0f, 5.0f), {keyframes[1], keyframes[2]});
    scoreWholeSlice();
    ASSERT_EQ(remover.getMapPointData().size(), 20u);
    // Remembers the address of each record, since a record made again could have the same
    // contents.
    std::map<uint32_t, const void*> first;
    for (const KeyframeRemoverSyncTask::MapPointDataMap::value_type& entry : remover.getMapPointData())
        first[entry.first] = entry.second;
    const size_t bucketsBefore = remover.getMapPointData().bucket_count();
    for (int i = 0; i < 600; ++i) addPoint(Vec3F(0.01f * i, 0.2f, 5.0f), {keyframes[1], keyframes[2]});
    VkTest::LogCapture log;
    scoreWholeSlice();
    EXPECT_EQ(0, log.count("pretty small after rehash"));
    EXPECT_GE(remover.getMapPointData().bucket_count(), 620u);
    // Shows that the table did grow between the runs; otherwise the kept addresses below would
    // prove nothing about a rehash.
    EXPECT_GT(remover.getMapPointData().bucket_count(), bucketsBefore);
    EXPECT_EQ(remover.getMapPointData().size(), 620u);
    // The first run's records are the ones kept, not made again.
    for (const auto& record : first) {
        const auto kept = remover.getMapPointData().find(record.first);
        ASSERT_NE(remover.getMapPointData().end(), kept) << record.first;
        EXPECT_EQ(record.second, kept->second) << record.first;
    }
}

// Makes a keyframe with a chosen capture time, which the weights by age are worked out from. The
// time goes onto the image before the pyramid is made from it; 1000 milliseconds become 1000000000
// nanoseconds.
SLAM::SourceKeyframe* keyframeAtTime(SLAM::SourceMap* map, uint16_t uid, uint64_t milliseconds) {
    AR::CV::Image8 image;
    image.allocPixels(AR::CV::PixelPos(16, 16), AR::Common::MEMORY_ALIGNMENT_16);
    image.setDataTimestamp(AR::Common::TimeStamp::fromNanoSeconds(milliseconds * 1000000u));
    SLAM::ImagePyramid pyramid;
    SlamMapTest::pyramidOf(image, 1, pyramid);
    AR::Common::ImageConstPtrVector none;
    SLAM::SourceKeyframe::Ptr keyframe =
        SLAM::SourceKeyframe::create(pyramid, none, map->getCamera(0), 0, SLAM::Pose(), SLAM::IMUPreintegrator::Ptr(),
                                     SlamMapTest::keyframeUid(uid));
    // Keyframes that are not primary are passed over as candidates, so the flag is needed for a
    // weight to be worked out.
    keyframe->addFlags(SLAM::SourceKeyframe::FLAG_PRIMARY_CAMERA);
    map->getKeyframeSet().addKeyframe(keyframe);
    // The local smart pointer ends here, so the raw pointer is good for as long as the map's set
    // holds the keyframe.
    return keyframe.get();
}

TEST_F(RemoverTest, TheWholeMapFormWeightsKeyframesByAgeAndEqualTimesAlike) {
    struct Case {
        uint64_t times[3];
        float weights[3];
    };
    // t = (time - oldest) / span, weight t^2 + 0.1; one time for all gives t = 0.
    const Case cases[] = {{{1000, 2000, 3000}, {0.1f, 0.35f, 1.1f}}, {{5000, 5000, 5000}, {0.1f, 0.1f, 0.1f}}};
    for (const Case& c : cases) {
        SlamMapTest::SourceMapFixture local;
        KeyframeRemoverSyncTask task(local.config);
        SLAM::SourceKeyframe* kfs[3];
        for (int i = 0; i < 3; ++i) kfs[i] = keyframeAtTime(local.map, static_cast<uint16_t>(i + 1), c.times[i]);
        SLAM::SourceMapPoint* point = local.addPoint(Vec3F(0.0f, 0.0f, 5.0f));
        for (SLAM::SourceKeyframe* kf : kfs) local.observe(point, kf);
        VkTest::LogCapture log;
        task.selectAllKeyframesFromSourceMap(local.map);
        // All three are candidates, the newest included: the rule that spares the newest ids in a
        // slice does not hold for the whole-map form.
        EXPECT_EQ(task.getRemovableKeyframes().size(), 3u);
        task.computeScoresFromSourceMap(local.map);
        for (int i = 0; i < 3; ++i) {
            EXPECT_FLOAT_EQ(task.getKeyframeData()[static_cast<uint16_t>(i + 1)].weight, c.weights[i]) << i;
        }
        EXPECT_EQ(log.allAsserts(), 0);
        EXPECT_EQ(log.countStartingWith("AR INFO: kfTs max "), 1);
        EXPECT_EQ(log.countStartingWith("AR VERBOSE: KeyframeRemoverSyncTask::computeScoresFromSourceMap(): mp,1,new mp,1,"), 1);
    }
}

// A change that would end below zero is reported and dropped as a whole, not cut off at zero: 2 -
// 3 leaves the count at 2.
TEST(KeyframeDataTest, CountsNeverGoBelowZero) {
    VkTest::LogCapture log;
    KeyframeData data;
    EXPECT_EQ(data.weight, 1.0f);
    data.changeLowInfoObservns(2);
    data.changeLowInfoObservns(-3);
    data.changeHighInfoObservns(-1);
    EXPECT_EQ(data.getNumLowInfoObservns(), 2);
    EXPECT_EQ(data.getNumHighInfoObservns(), 0);
    EXPECT_EQ(log.asserts("numLowInfoObservns >= 0"), 1);
    EXPECT_EQ(log.asserts("numHighInfoObservns >= 0"), 1);
}

}  // namespace
