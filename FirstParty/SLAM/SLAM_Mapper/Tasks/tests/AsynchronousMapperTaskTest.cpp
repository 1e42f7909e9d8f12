// One run of an asynchronous task: read-out, processing and write-back under
// the provider's access, the log line and KPI event of the run, the summary it
// leaves, and the early exits.
#include "AsyncTaskTestSupport.h"

#include "VkTest/LogCapture.h"

#include "SLAM/map/KPI.h"

#include <gtest/gtest.h>

#include <string>

namespace SLAM {
namespace Mapper {
namespace {

using AsyncTaskTest::MapProvider;
using AsyncTaskTest::ScriptedTask;

// Handed to each ScriptedTask in these tests; it gives the same value whatever the argument, so
// the results never depend on it.
float always(int) { return 1.0f; }

// The part of a stats line after the time stamp.
std::string afterStamp(const std::string& message) { return message.substr(message.find("] ") + 2); }

// Without work after the read-out the run ends before the write-back: one log line, no KPI event,
// and a summary still without a valid map id because the task has completed no run before.
TEST(AsynchronousMapperTaskTest, NothingToProcessAfterReadOutRecordsNoEventAndKeepsTheSummary) {
    MapProvider provider;
    ScriptedTask task("Scripted", always);
    task.hasWork = false;
    KPI kpi;
    VkTest::LogCapture log;
    task.execute(provider.id(), &provider, &kpi);
    const std::vector<std::string> messages = log.messages();
    int lines = 0;
    for (const std::string& m : messages) {
        // rfind with position 0 matches only at the start of the message, so it works as a
        // starts-with test and skips the task's VERBOSE lines.
        if (m.rfind("INFO: Scripted [", 0) != 0) continue;
        ++lines;
        // 46 is the length of the expected text; the measured time after it varies and stays out
        // of the comparison.
        EXPECT_EQ(afterStamp(m).substr(0, 46), "Nothing to process after read-out time overall");
        EXPECT_NE(m.find("| map rev 0 -> 0"), std::string::npos) << m;
    }
    // Without this count the checks in the loop would pass unnoticed when no line matched.
    EXPECT_EQ(lines, 1);
    EXPECT_EQ(log.countEnding("VERBOSE: Scripted::executeReadOut() START"), 1);
    EXPECT_EQ(log.count("executeWriteBack"), 0);
    EXPECT_EQ(task.writeBacks.load(), 0);
    kpi.handOverEvents();
    EXPECT_EQ(kpi.getAsyncEventsToLog().size(), 0u);
    EXPECT_FALSE(task.getMapSummary().mapId.isValid());
    EXPECT_EQ(task.getExecuteStep(), AsynchronousMapperTask::STEP_FINISHED);
}

// Runs the full path twice, once leaving the map alone and once changing it in the write-back;
// only the revision after the run may differ.
TEST(AsynchronousMapperTaskTest, ARunWithWriteBackLogsTheRevisionsAndRecordsItsEvent) {
    struct Case {
        bool changesMap;
        const char* revisions;
        uint32_t revisionAfter;
    };
    for (const Case& c : {Case{false, "| map rev 2 -> 2", 2u}, Case{true, "| map rev 2 -> 3", 3u}}) {
        MapProvider provider;
        // A fresh map is at revision 0, so two steps give the 2 both cases start from; the
        // keyframes and point added by the editor below do not move it.
        provider.map->incMapRev("test", false);
        provider.map->incMapRev("test", false);
        // The keyframes' camera.
        provider.map->getCameras().push_back(SlamMapTest::pinholeCamera());
        SlamMapTest::SourceMapEditor editor(provider.map);
        // The highest id goes in second, neither first nor last, so a summary that took the latest
        // keyframe by insertion order would report 3 or 5 instead of 9.
        editor.addKeyframe(3);
        editor.addKeyframe(9);
        editor.addKeyframe(5);
        editor.addPoint(AR::Math::Vec3F(0.0f, 0.0f, 2.0f));
        ScriptedTask task("Scripted", always);
        task.changesMap = c.changesMap;
        KPI kpi;
        VkTest::LogCapture log;
        task.execute(provider.id(), &provider, &kpi);
        int done = 0;
        for (const std::string& m : log.messages()) {
            if (m.rfind("INFO: Scripted [", 0) != 0) continue;
            ++done;
            EXPECT_EQ(afterStamp(m).substr(0, 19), "DONE time overall: ") << m;
            // The revisions must end the line. The prefix matched above and the expected text are
            // both 16 characters long, so the subtraction cannot wrap below zero.
            EXPECT_EQ(m.substr(m.size() - std::string(c.revisions).size()), c.revisions) << m;
        }
        EXPECT_EQ(done, 1);
        EXPECT_EQ(task.writeBacks.load(), 1);
        EXPECT_EQ(task.getStats().revisionBefore, 2u);
        EXPECT_EQ(task.getStats().revisionAfter, c.revisionAfter);
        kpi.handOverEvents();
        // ASSERT rather than EXPECT, since the next line reads element 0 and must not run on an
        // empty list.
        ASSERT_EQ(kpi.getAsyncEventsToLog().size(), 1u);
        const AsyncEvent& event = kpi.getAsyncEventsToLog()[0];
        EXPECT_STREQ(event.taskName, "Scripted");
        EXPECT_EQ(event.outlierDetector_numOutlierPoints, 7);
        // A counter this task does not fill keeps its reset value of -1, which tells it apart from
        // a real count of 0.
        EXPECT_EQ(event.patchNormal_numMappointsProcessed, -1);
        // The statistics are in seconds and the event in milliseconds: 0.0125 becomes 12.5.
        EXPECT_FLOAT_EQ(event.tOverall, static_cast<float>(task.getStats().overall * 1000.0));
        EXPECT_GE(event.tOverall, event.tProcess);
        const AsynchronousMapperTask::MapSummary& summary = task.getMapSummary();
        EXPECT_TRUE(summary.mapId == provider.id());
        EXPECT_EQ(summary.numKeyframes, 3u);
        // On the task's first run there is no earlier summary to compare with, so all three
        // keyframes count as added.
        EXPECT_EQ(summary.numKeyframesAdded, 3u);
        EXPECT_EQ(summary.numMapPoints, 1u);
        EXPECT_EQ(summary.mapRevision, c.revisionAfter);
        EXPECT_TRUE(summary.latestKeyframe.uniqueId == SlamMapTest::keyframeUid(9).uniqueId);
        EXPECT_TRUE(summary.latestKeyframe.isSlotValid());
    }
}

// The exit request is noticed inside the read-out access, which then yields no work, so the run
// ends on the same path as an empty read-out. The null KPI also shows that a run needs none.
TEST(AsynchronousMapperTaskTest, ATaskAskedToExitLeavesEarlyWithoutProcessing) {
    MapProvider provider;
    ScriptedTask task("Scripted", always);
    task.setExit();
    VkTest::LogCapture log;
    task.execute(provider.id(), &provider, nullptr);
    EXPECT_EQ(log.countEnding("INFO: Scripted::onExclusiveSourceMapAccess(): Leaving early due to shallExitASAP()"), 1);
    EXPECT_EQ(log.count("Nothing to process after read-out"), 1);
    EXPECT_EQ(task.writeBacks.load(), 0);
}

// The read-out is still granted, or the line would not say DONE; only the later access is refused.
// Both write times then stay exactly zero, and the event is recorded all the same.
TEST(AsynchronousMapperTaskTest, ARefusedWriteBackDropsTheResultsYetTheRunIsDone) {
    MapProvider provider;
    provider.refuseFrom = 1;
    ScriptedTask task("Scripted", always);
    KPI kpi;
    VkTest::LogCapture log;
    task.execute(provider.id(), &provider, &kpi);
    EXPECT_EQ(task.writeBacks.load(), 0);
    EXPECT_EQ(task.getStats().write, 0.0);
    EXPECT_EQ(task.getStats().writeWait, 0.0);
    EXPECT_EQ(log.count("] DONE time overall"), 1);
    kpi.handOverEvents();
    EXPECT_EQ(kpi.getAsyncEventsToLog().size(), 1u);
}

TEST(AsynchronousMapperTaskTest, AnAccessOutsideTheTwoPhasesIsReported) {
    MapProvider provider;
    ScriptedTask task("Scripted", always);
    VkTest::LogCapture log;
    // Asks the provider directly instead of through execute, so the task is in neither phase when
    // its callback comes. The request itself still succeeds; the error shows only in the log.
    ASSERT_TRUE(provider.requestExclusiveSourceMapAccess(provider.id(), &task));
    EXPECT_EQ(log.countEnding("ERROR: Scripted::onExclusiveSourceMapAccess(): invalid executeStep='3'"), 1);
    EXPECT_EQ(task.writeBacks.load(), 0);
}

TEST(AsynchronousMapperTaskTest, ResetCountingKPIGivesThirteenFieldsOfMinusOne) {
    ScriptedTask task("Scripted", always);
    AsyncEvent& event = task.getEvent();
    // Pointers to the fields let the same list be read, overwritten and read again.
    int32_t* fields[] = {&event.patchNormal_numMappointsProcessed,     &event.patchNormal_numMapPointsUpdated,
                         &event.outlierDetector_numPointsProcessed,    &event.outlierDetector_numOutlierPoints,
                         &event.outlierDetector_numOutlierObservations, &event.mappointDensifier_numMappointsCandidate,
                         &event.mappointDensifier_numMappointsAdded,   &event.mappointObservFinder_numObservationAdded,
                         &event.loopDetector_result,                   &event.loopDetector_candidateKfId,
                         &event.loopDetector_inliers,                  &event.loopDetector_numCandidates,
                         &event.loopDetector_numOfComponents};
    // Counts the entries of the list above, not the members of AsyncEvent: a counter added there
    // has to be added here by hand.
    ASSERT_EQ(sizeof(fields) / sizeof(fields[0]), 13u);
    for (int32_t* field : fields) EXPECT_EQ(*field, -1);
    // Overwrites the initial -1 values; otherwise the last check would pass even if the reset did
    // nothing.
    for (int32_t* field : fields) *field = 5;
    task.resetCountingKPI();
    for (int32_t* field : fields) EXPECT_EQ(*field, -1);
}

TEST(AsynchronousMapperTaskTest, EachRunStartsFromZeroStatistics) {
    MapProvider provider;
    ScriptedTask task("Scripted", always);
    task.processingTime = std::chrono::milliseconds(5);
    task.execute(provider.id(), &provider, nullptr);
    // 5 ms of processing is checked against 4 ms, which leaves room for timer granularity.
    EXPECT_GE(task.getStats().process, 0.004);
    task.hasWork = false;
    task.execute(provider.id(), &provider, nullptr);
    EXPECT_EQ(task.getStats().process, 0.0);
    EXPECT_EQ(task.getStats().write, 0.0);
    // Had the first run's time been carried over, this would be at least 0.004.
    EXPECT_LT(task.getStats().overall, 0.004);
}

TEST(AsynchronousMapperTaskTest, TheTypeTagsNameTheClass) {
    ScriptedTask task("Scripted", always);
    EXPECT_STREQ(AsynchronousMapperTask::getClassTypeName(), "AsynchronousMapperTask");
    EXPECT_TRUE(task.isOfType(AsynchronousMapperTask::getClassType()));
    EXPECT_TRUE(task.isOfType(AR::Common::BaseType::getClassType()));
    // The literal spells the class name but is not the tag, so a type matches by the tag's address
    // and not by its text.
    EXPECT_FALSE(task.isOfType(static_cast<const void*>("AsynchronousMapperTask")));
}

}  // namespace
}  // namespace Mapper
}  // namespace SLAM
