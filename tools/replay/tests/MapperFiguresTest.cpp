// The mapper's figures read back from the library's log: the lines that count,
// the ones that look alike and do not, and the summary line made of them.
#include "MapperFigures.h"

#include "VkTest/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using Replay::MapperFigures;

// Feeds all lines into one accumulator in the order given, so a test can show both what a later
// line replaces (the map size) and what adds up (closings and task times).
MapperFigures figuresOf(const std::vector<std::string>& lines) {
    MapperFigures figures;
    for (const std::string& line : lines) Replay::addMapperLogLine(line, figures);
    return figures;
}

TEST(MapperFigures, TheLastMapCopyTheClosingsAndTheTaskRunsCount) {
    const MapperFigures f = figuresOf({
        "MapCopier.cpp:86: AR INFO: MapCopier::copyAll(MapManager) [1.000] 0.1 + 0.0 + 0.2 + 0.0 ms for 3 keyframes, "
        "200 map-points, 600 observations (source has 3 keyframes and 200 map-points), 0 anchors",
        "Mapper.cpp:280: AR INFO: Mapper::executeSynchronousTask(): Executed BundleAdjusterSyncTask_Local in 12.50ms",
        "Mapper.cpp:280: AR INFO: Mapper::executeSynchronousTask(): Executed RelocatorSyncTask in 0.50ms",
        "SourceMap.cpp:107: AR INFO: SourceMap::incMapRev(LoopCloser): rev is now at 501, gba-rev is at 54",
        // Another caller of the revision, a task of the asynchronous thread and a
        // line without its time: none of them counts.
        "SourceMap.cpp:107: AR INFO: SourceMap::incMapRev(MapPointsDensifier): rev is now at 502, gba-rev is at 54",
        "AR INFO: loopDetector [7.829] DONE time overall: 39.13ms, rwait: 0.00ms",
        "Mapper.cpp:280: AR INFO: Mapper::executeSynchronousTask(): Executed KeyframeRemoverSyncTask in ms",
        "MapCopier.cpp:115: AR INFO: MapCopier::copyAroundMaster(MapManager) [16.783] 0.1 + 0.0 + 0.3 + 0.0 ms for 8 "
        "keyframes (master is 174), 930 map-points, 4079 observations (source has 40 keyframes and 3128 map-points, "
        "0 anchors)",
        "Mapper::executeSynchronousTask(): Executed BundleAdjusterSyncTask_DWO in 7.25ms",
    });
    EXPECT_TRUE(f.mapSeen);
    // Both sizes come from the "source has" part of the last copy line: 40 and 3128, not the 8
    // keyframes and 930 map-points that were copied, nor the 3 and 200 of the earlier copy.
    EXPECT_EQ(40u, f.keyframes);
    EXPECT_EQ(3128u, f.points);
    EXPECT_EQ(1u, f.loopClosures);
    // Times stay in log order. The run without a number adds no entry, not even a zero, and the
    // last line counts although it lacks the file and level prefix.
    EXPECT_EQ((std::vector<double>{12.5, 0.5, 7.25}), f.taskMilliseconds);
    // The median needs sorted times: 0.5, 7.25, 12.5 gives 7.25, while the middle entry in log
    // order would be 0.5. A single closure takes the singular.
    EXPECT_EQ("mapping      40 keyframes and 3128 points in the map at the end, 1 loop closure; mapper tasks median "
              "7.25 ms, worst 12.50 ms (3 runs)\n",
              Replay::mapperSummaryLine(f));
}

TEST(MapperFigures, AnEvenNumberOfRunsTakesTheMiddleTwoAndNoLogSaysWhy) {
    MapperFigures f;
    f.mapSeen = true;
    f.keyframes = 2;
    f.points = 9;
    f.loopClosures = 3;
    // Deliberately unsorted: sorted it is 1, 3, 4, 10, so the median is (3 + 4) / 2 = 3.5; the
    // middle two as stored would give 2.
    f.taskMilliseconds = {4.0, 1.0, 3.0, 10.0};
    EXPECT_EQ("mapping      2 keyframes and 9 points in the map at the end, 3 loop closures; mapper tasks median "
              "3.50 ms, worst 10.00 ms (4 runs)\n",
              Replay::mapperSummaryLine(f));
    EXPECT_EQ("mapping      no figures: the library logs them at INFO (SFConfig.Logging.level 4)\n",
              Replay::mapperSummaryLine(MapperFigures()));
}

TEST(MapperFigures, TheLogFileIsReadLineByLine) {
    VkTest::TempDir dir;
    const std::string path = dir.path("library.log");
    {
        // The inner scope closes the stream, so the text is flushed to disk before it is read
        // back.
        std::ofstream out(path);
        // The revision jumps from 3 to 9, yet two closures are expected: lines count, not revision
        // steps. The last line has no newline and must still be read.
        out << "a: SourceMap::incMapRev(LoopCloser): rev is now at 3, gba-rev is at 1\n"
            << "b: SourceMap::incMapRev(LoopCloser): rev is now at 9, gba-rev is at 2\n"
            << "c: Mapper::executeSynchronousTask(): Executed RelocatorSyncTask in 2.00ms";
    }
    MapperFigures f;
    ASSERT_TRUE(Replay::readMapperFigures(path, f));
    EXPECT_EQ(2u, f.loopClosures);
    EXPECT_EQ((std::vector<double>{2.0}), f.taskMilliseconds);
    // No map copy was logged, so this stays false even though other figures were filled in.
    EXPECT_FALSE(f.mapSeen);
    MapperFigures none;
    EXPECT_FALSE(Replay::readMapperFigures(dir.path("missing.log"), none));
}

}  // namespace
