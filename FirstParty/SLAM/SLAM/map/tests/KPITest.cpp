/*
 * Pins down the exact text and bookkeeping of the KPI counters, event lists and writers. Writer
 * tests pass a lambda to a helper that opens a scratch file, runs the writer, closes the file and
 * returns its text for comparison. Events follow a fixed path: an add call queues them,
 * handOverEvents() moves them to the lists to log, and only then do the getters and the indexed
 * event writers see them. The last test runs that path with three adding threads against one
 * thread that hands over.
 */
#include "SLAM/map/KPI.h"

#include "VkTest/Json.h"
#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>
#include <thread>
#include <vector>

using SLAM::KPI;

namespace {

// What a writer puts into a file of its own.
template <class WRITE>
std::string written(WRITE write) {
    VkTest::TempDir dir;
    const std::string path = dir.path("kpi.txt");
    std::FILE* file = std::fopen(path.c_str(), "w");
    // A failed open comes back as a text that no expectation matches, so the test fails on the
    // comparison and the writer never gets a null file.
    if (!file) return "<no file>";
    write(file);
    // Closing flushes what stdio still buffers; read any earlier, the file could look empty or cut
    // short.
    std::fclose(file);
    return VkTest::TempDir::read(path);
}

}  // namespace

TEST(KPI, TheMapperLineHasFourteenCountersAboveDebugOnly) {
    KPI kpi;
    // The array holds the counters in the order they are printed. Each gets its own value from 1
    // to 14, so two swapped counters would show up as two swapped numbers in the log text.
    int32_t* counters[] = {&kpi.counterA,
                           &kpi.isSLAMKeyframe,
                           &kpi.numKeyframesInMapSlice,
                           &kpi.numKeyframesInSourceMap,
                           &kpi.numMapPointsInSourceMap,
                           &kpi.numNewMapPointsInKeyframe,
                           &kpi.numNewMapPointsFromInStateFeature,
                           &kpi.numNewMapPointsFromOutStateFeature,
                           &kpi.numMapPointRemovals,
                           &kpi.numMapPointsAddedToMap,
                           &kpi.counterC,
                           &kpi.counterD,
                           &kpi.numMapPointsTrackedByInState,
                           &kpi.numMapPointsTrackedByOutOfState};
    for (int i = 0; i < 14; ++i) *counters[i] = i + 1;
    {
        // Captured at debug level, writeStats() logs nothing; at info level the same call logs one
        // line. The inner block ends the first capture before the second one starts.
        VkTest::LogCapture capture(AR::Common::Logger::LEVEL_DEBUG);
        kpi.writeStats();
        EXPECT_EQ(capture.lines().size(), 0u);
    }
    VkTest::LogCapture capture(AR::Common::Logger::LEVEL_INFO);
    kpi.writeStats();
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.countEnding("INFO: MAPPER_KPI: 1,2,3,4,5,6,7,8,9,10,11,12,13,14"), 1);
}

// Values and names live in separate vectors that match by index only, so an entry added to one
// must go into the other at the same place.
TEST(KPI, StatVectorsPairWithTheirNames) {
    KPI kpi;
    // Asserted, not just expected, because the indexing further down reaches counting slot 14 and
    // timing slot 2.
    ASSERT_EQ(kpi.getCountingKPIsNames().size(), 15u);
    ASSERT_EQ(kpi.getTimingKPIsNames().size(), 3u);
    EXPECT_EQ(kpi.getCountingSyncEventsNames().size(), 23u);
    EXPECT_EQ(kpi.getCountingAsyncEventsNames().size(), 13u);
    EXPECT_EQ(kpi.getTimingAsyncEventsNames().size(), 8u);
    EXPECT_STREQ(kpi.getTimingMapCopyEventsNames()[0].c_str(), "Mapcopy Task Name");
    EXPECT_STREQ(kpi.getCountingSyncEventsNames()[8].c_str(), "BA_convergence");
    // Distinct values tell the slots apart: 4 must arrive in slot 0, 90 in slot 1, 6 in slot 6 and
    // 33 in slot 14.
    kpi.numKeyframesInMapSlice = 4;
    kpi.numMapPointsInMapSlice = 90;
    kpi.numNewMapPointsFromInStateFeature = 6;
    kpi.obsCacheSize = 33;
    kpi.postTrackReturnMapTime = 1.5f;
    kpi.addMapCopyEvent(SLAM::MapCopyEvent("copyAll", 1.0f, 2.0f));
    // The hand-over comes before updateStatVectors(), so the vectors are filled with the copy
    // event already in the list to log.
    kpi.handOverEvents();
    kpi.updateStatVectors();
    EXPECT_EQ(kpi.getCountingKPIs()[0], 4);
    EXPECT_STREQ(kpi.getCountingKPIsNames()[0].c_str(), "Keyframes in Map Slice");
    EXPECT_EQ(kpi.getCountingKPIs()[1], 90);
    EXPECT_STREQ(kpi.getCountingKPIsNames()[1].c_str(), "Map Points in Map Slice");
    EXPECT_EQ(kpi.getCountingKPIs()[6], 6);
    EXPECT_STREQ(kpi.getCountingKPIsNames()[6].c_str(), "New Map Points from Instate Feature");
    EXPECT_EQ(kpi.getCountingKPIs()[9], 1);
    EXPECT_EQ(kpi.getCountingKPIs()[14], 33);
    // An exact comparison of floats is fine here, since 1.5 has an exact binary form and is only
    // copied.
    EXPECT_EQ(kpi.getTimingKPIs()[2], 1.5f);
    EXPECT_STREQ(kpi.getTimingKPIsNames()[2].c_str(), "Post Track Return Map");
}

TEST(KPI, ScalarAndVectorWriters) {
    const KPI kpi;
    AR::Common::Vector<int> ints;
    // An empty vector still gives a valid JSON array, with one space between the brackets.
    EXPECT_EQ(written([&](std::FILE* f) { kpi.serializeIntVector(f, ",", "x", ints); }), ", \"x\" : [ ]");
    for (int v : {1, 2, 3}) ints.push_back(v);
    EXPECT_EQ(written([&](std::FILE* f) { kpi.serializeIntVector(f, ",", "x", ints); }), ", \"x\" : [ 1,2,3 ]");
    AR::Common::Vector<float> floats;
    floats.push_back(0.5f);
    // Elements of a float vector have two decimals, while a single float has eight and vector or
    // matrix components have fifteen.
    EXPECT_EQ(written([&](std::FILE* f) { kpi.serializeFloatVector(f, ",", "t", floats); }), ", \"t\" : [ 0.50 ]");
    floats.push_back(1.25f);
    // The second argument is put in front of the name as it stands: "{" opens a record, ","
    // continues one. The caller picks the right one, the writers keep no state about it.
    EXPECT_EQ(written([&](std::FILE* f) { kpi.serializeFloatVector(f, "{", "t", floats); }), "{ \"t\" : [ 0.50,1.25 ]");
    EXPECT_EQ(written([&](std::FILE* f) { kpi.serializeStringVector(f, ",", "n", kpi.getTimingSyncEventsNames()); }),
              ", \"n\" : [ \"Sync Task Name\",\"timestamp\",\"tOverall\" ]");
    // 123456789012 needs more than 32 bits, so a narrowing anywhere on the way to the file would
    // change the digits.
    EXPECT_EQ(written([&](std::FILE* f) { kpi.serializell(f, ",", "ts", 123456789012LL); }), ", \"ts\" : 123456789012");
    EXPECT_EQ(written([&](std::FILE* f) { kpi.serializeFloat(f, ",", "f", 0.25f); }), ", \"f\" : 0.25000000");
    EXPECT_EQ(written([&](std::FILE* f) { kpi.serializeV3(f, ",", "v", AR::Math::Vector<float, 3>(1, 0.5f, -2)); }),
              ", \"v\" : [ 1.000000000000000,0.500000000000000,-2.000000000000000 ]");
    // Nine different values show the element order: they are written in the order the constructor
    // takes them.
    const AR::Math::Matrix<float, 3, 3> m(1, 2, 3, 4, 5, 6, 7, 8, 9);
    EXPECT_EQ(written([&](std::FILE* f) { kpi.serializeM3x3(f, ",", "m", m); }),
              ", \"m\" : [ 1.000000000000000,2.000000000000000,3.000000000000000,4.000000000000000,"
              "5.000000000000000,6.000000000000000,7.000000000000000,8.000000000000000,9.000000000000000 ]");
    EXPECT_EQ(written([&](std::FILE* f) {
                  // serializeString() writes raw text without quotes or a name, which suits
                  // closing braces and line ends. The flush adds no characters.
                  kpi.serializeString(f, "}\n");
                  kpi.serializeFlush(f);
              }),
              "}\n");
}

TEST(KPI, EventWritersAndTheResetCounters) {
    KPI kpi;
    SLAM::SyncEvent sync;
    sync.taskName = "BundleAdjusterSyncTask";
    sync.timestamp = 1.5f;
    sync.tOverall = 2.25f;
    // After kpiReset() the counters print as -1, apart from the last three, which print as 0, and
    // the text in slot 8, which is empty.
    sync.countingKPIs.kpiReset();
    // The event is stored by value: the same struct is changed and added again below, yet event 0
    // still prints its reset values.
    kpi.addSyncEvent(sync);
    sync.countingKPIs.BA_convergence = "CONVERGED";
    // Five billion does not fit in 32 bits, so slot 1 has to stay a 64-bit value right up to the
    // file.
    sync.countingKPIs.kfCreator_frameTimeStamp = 5000000000LL;
    sync.countingKPIs.LoopCloser_LCsucceeded = 1;
    kpi.addSyncEvent(sync);
    // No reset is called for this one, and the counters left alone print as 0, not -1. The two
    // that are set land in slots 3 and 12 of 13.
    SLAM::AsyncEvent async;
    async.taskName = "OutlierDetector";
    async.tRead = 0.5f;
    async.outlierDetector_numOutlierPoints = 4;
    async.loopDetector_numOfComponents = 2;
    kpi.addAsyncEvent(async);
    kpi.addMapCopyEvent(SLAM::MapCopyEvent("copyAll", 3.0f, 0.75f));
    kpi.handOverEvents();

    EXPECT_EQ(written([&](std::FILE* f) { kpi.serializeCountingSyncEvents(f, ",", "s", 0); }),
              ", \"s\" : [ -1,-1,-1,-1,-1,-1,-1,-1,\"\",-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,0,0,0 ]");
    EXPECT_EQ(written([&](std::FILE* f) { kpi.serializeCountingSyncEvents(f, ",", "s", 1); }),
              ", \"s\" : [ -1,5000000000,-1,-1,-1,-1,-1,-1,\"CONVERGED\",-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,0,0,1 ]");
    EXPECT_EQ(written([&](std::FILE* f) { kpi.serializeTimingSyncEvents(f, ",", "s", 1); }),
              ", \"s\" : [ \"BundleAdjusterSyncTask\",1.500000,2.250000 ]");
    // Two sync events were added, so index 2 is past the end. The writer then puts out nothing,
    // not even the separator, and the record around it stays valid.
    EXPECT_EQ(written([&](std::FILE* f) { kpi.serializeTimingSyncEvents(f, ",", "s", 2); }), "");
    EXPECT_EQ(written([&](std::FILE* f) { kpi.serializeTimingAsyncEvents(f, ",", "a", 0); }),
              ", \"a\" : [ \"OutlierDetector\",0.000000,0.000000,0.000000,0.500000,0.000000,0.000000,0.000000 ]");
    EXPECT_EQ(written([&](std::FILE* f) { kpi.serializeCountingAsyncEvents(f, ",", "a", 0); }),
              ", \"a\" : [ 0,0,0,4,0,0,0,0,0,0,0,0,2 ]");
    EXPECT_EQ(written([&](std::FILE* f) { kpi.serializeCountingAsyncEvents(f, ",", "a", 1); }), "");
    EXPECT_EQ(written([&](std::FILE* f) { kpi.serializeTimingMapCopyEvents(f, ",", "c", 0); }),
              ", \"c\" : [ \"copyAll\",3.000000,0.750000 ]");
}

// JSON has no notation for NaN or infinity, and a raw quote or line break inside a string would
// end or spoil it. The writers therefore have to replace the former with null and escape the
// latter.
TEST(KPI, NonFiniteValuesAreNullAndTextsEscaped) {
    KPI kpi;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(written([&](std::FILE* f) { kpi.serializeFloat(f, ",", "f", nan); }), ", \"f\" : null");
    // Only the component that is not finite turns into null; the array keeps its three entries.
    EXPECT_EQ(written([&](std::FILE* f) {
                  kpi.serializeV3(f, ",", "v",
                                  AR::Math::Vector<float, 3>(std::numeric_limits<float>::infinity(), 0, 1));
              }),
              ", \"v\" : [ null,0.000000000000000,1.000000000000000 ]");
    SLAM::SyncEvent sync;
    sync.taskName = "Task \"A\"";
    sync.timestamp = nan;
    sync.countingKPIs.kpiReset();
    sync.countingKPIs.BA_convergence = "line\nbreak";
    kpi.addSyncEvent(sync);
    kpi.handOverEvents();
    EXPECT_EQ(written([&](std::FILE* f) { kpi.serializeTimingSyncEvents(f, ",", "s", 0); }),
              ", \"s\" : [ \"Task \\\"A\\\"\",null,0.000000 ]");
    EXPECT_EQ(written([&](std::FILE* f) { kpi.serializeCountingSyncEvents(f, ",", "s", 0); }),
              ", \"s\" : [ -1,-1,-1,-1,-1,-1,-1,-1,\"line\\nbreak\",-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,0,0,0 ]");
    // A record made of these items is JSON a parser reads back.
    const std::string record = written([&](std::FILE* f) {
        // The pieces join up as one object: "{" comes from the first writer, "," from the second
        // and the closing brace from the raw string.
        kpi.serializeFloat(f, "{", "f", nan);
        kpi.serializeTimingSyncEvents(f, ",", "s", 0);
        kpi.serializeString(f, " }");
    });
    const nlohmann::json parsed = VkTest::parseJson(record);
    // Stops here if parsing gave no object, as the lookups below need one; the record is printed
    // to show why.
    ASSERT_TRUE(parsed.is_object()) << record;
    EXPECT_TRUE(parsed["f"].is_null());
    EXPECT_EQ(parsed["s"][0].get<std::string>(), "Task \"A\"");
}

TEST(KPI, AHandOverMovesEverythingOnce) {
    KPI kpi;
    kpi.addSyncEvent(SLAM::SyncEvent());
    kpi.addAsyncEvent(SLAM::AsyncEvent());
    kpi.addMapCopyEvent(SLAM::MapCopyEvent());
    kpi.handOverEvents();
    EXPECT_EQ(kpi.getSyncEventsToLog().size(), 1u);
    EXPECT_EQ(kpi.getAsyncEventsToLog().size(), 1u);
    EXPECT_EQ(kpi.getMapCopyEventsToLog().size(), 1u);
    // With nothing added in between, a second hand-over leaves the lists empty. It replaces their
    // contents and does not append, so no event is logged twice.
    kpi.handOverEvents();
    EXPECT_EQ(kpi.getSyncEventsToLog().size(), 0u);
    EXPECT_EQ(kpi.getAsyncEventsToLog().size(), 0u);
    EXPECT_EQ(kpi.getMapCopyEventsToLog().size(), 0u);
}

// The text has the shape dd:dd.ddd, which makes 2 + 1 + 2 + 1 + 3 = 9 characters. The middle field
// must stay below 60.
TEST(KPI, TimeStampText) {
    KPI kpi;
    const std::string text = kpi.getTimeStamp();
    ASSERT_EQ(text.size(), 9u);
    EXPECT_EQ(text[2], ':');
    EXPECT_EQ(text[5], '.');
    EXPECT_LT(std::stoi(text.substr(3, 2)), 60);
}

// Each thread feeds one list, so each total must come to 2000: a lost event would leave it lower,
// one handed over twice would push it higher.
TEST(KPI, ThreeThreadsFillTheEventListsWhileTheReporterHandsThemOver) {
    KPI kpi;
    const int perThread = 2000;
    std::thread async([&]() {
        for (int i = 0; i < perThread; ++i) kpi.addAsyncEvent(SLAM::AsyncEvent());
    });
    std::thread sync([&]() {
        for (int i = 0; i < perThread; ++i) kpi.addSyncEvent(SLAM::SyncEvent());
    });
    std::thread copies([&]() {
        for (int i = 0; i < perThread; ++i) kpi.addMapCopyEvent(SLAM::MapCopyEvent("copyAll", 0.0f, 0.0f));
    });
    uint32_t seen[3] = {0, 0, 0};
    // These rounds may run while the threads are still adding. The sizes are read on the thread
    // that hands over, so the lists to log are not read while another thread swaps them.
    for (int round = 0; round < 50; ++round) {
        kpi.handOverEvents();
        seen[0] += kpi.getAsyncEventsToLog().size();
        seen[1] += kpi.getSyncEventsToLog().size();
        seen[2] += kpi.getMapCopyEventsToLog().size();
    }
    async.join();
    sync.join();
    copies.join();
    // Events added after the last round are still queued. This hand-over must follow the joins, or
    // the totals could fall short.
    kpi.handOverEvents();
    seen[0] += kpi.getAsyncEventsToLog().size();
    seen[1] += kpi.getSyncEventsToLog().size();
    seen[2] += kpi.getMapCopyEventsToLog().size();
    for (uint32_t n : seen) EXPECT_EQ(n, static_cast<uint32_t>(perThread));
}
