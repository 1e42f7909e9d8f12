// The default tracker's diagnostics end to end: the JSON result log, overlay
// images, heat maps, the final state line and debug-data requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "DiagnosticsTestSupport.h"
#include "SensorFusionCoreSequenceSupport.h"
#include "SensorFusionCoreTestSupport.h"
#include "VIO/trackers/DebugImageWriterSFC.h"
#include "VIO/trackers/Visualization.h"
#include "VkTest/Json.h"
#include "VkTest/LogCapture.h"

namespace {

using namespace SFCoreTest;
using VkTest::isJsonObject;
using VkTest::linesOf;

// Runs a tracker and checks what it reports about itself: files on disk, captured log messages and
// buffers in memory. The fixture tests start the core from an XML fragment, usually drive it with
// `trackedFrames` or call one logging method directly, then compare the output. Tests that read
// the JSON log or the heat maps destroy the core first, so nothing is read from a file it may
// still be writing. Start-up often runs under its own silenced capture, so that messages counted
// later come from the step under test. The last test replaces the fixture with a recorded-style
// sequence run, because it needs real features in the filter.
class SensorFusionCoreDiagnosticsTest : public CoreFixture {
protected:
    // n tracked frames, each from a running filter.
    void trackedFrames(int n) {
        for (int k = 0; k < n; ++k) {
            // Set again before each frame, not once: a frame without tracked features can reset
            // the filter, and the next one would then go to the bootstrap instead of the tracking
            // path.
            core->setTrackingStateForTesting(VIO::VIOSTATE_TRACKING, true);
            VIO::TrackingStatus status;
            EXPECT_TRUE(frame(status));
        }
    }
};

TEST_F(SensorFusionCoreDiagnosticsTest, JsonRecordsHoldTheTimeAloneByDefault) {
    VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_OFF);
    startCore("<Logging logToJSON=\"true\"/>");
    trackedFrames(2);
    // Destroying the tracker ends the log, so the file is complete when it is read below.
    core.reset();
    const std::vector<std::string> lines = linesOf(dir.path("vio.json"));
    // One line per frame and nothing else, neither a header nor a closing line.
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("{ \"t\" : " + std::to_string(kFirstFrame) + "}", lines[0]);
    EXPECT_EQ("{ \"t\" : " + std::to_string(kFirstFrame + kFramePeriod) + "}", lines[1]);
}

TEST_F(SensorFusionCoreDiagnosticsTest, EveryRecordWithEveryItemIsJsonAndNamesComeOnce) {
    VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_OFF);
    const char* flags[] = {"logDelta",       "logTsb",          "logRsb",          "logVelocity",
                           "logVcov",        "logTsc",          "logRsc",          "logNfeat",
                           "logAccelBias",   "logGyroBias",     "logGravity",      "logZUPT",
                           "logTbc",         "logTimingKPI",    "logCountingKPI",  "logNumResets",
                           "logPoseQualityInfo", "logNumIMU",   "logReloInfo",     "logStateVariance",
                           "logTrackFailStatus", "logMapFeatsTracked", "logExtraBiases", "logSpeed",
                           "logRodriguesRotations"};
    // `JSONfilename` replaces the default `vio.json` that the other tests read.
    std::string logging = "<Logging logToJSON=\"true\" JSONfilename=\"" + dir.path("all.json") + "\"";
    for (const char* f : flags) logging += std::string(" ") + f + "=\"true\"";
    // The calibration blocks are estimated here so that `logStateVariance` has deviations to read;
    // with them off it raises asserts, as the test of blocks not estimated shows.
    logging += "/><Autocal estimateKa=\"true\" estimateKg=\"true\" estimateNa=\"true\" estimateNg=\"true\"/>";
    startCore(logging);
    trackedFrames(3);
    // Testing a relocated pose, with the filter updates stopped.
    core->setTrackingStateForTesting(VIO::VIOSTATE_TESTING_RELOCATED_POSE, true);
    // Writes a fourth record without a frame. The argument appears in it as `stopUpdates`, and the
    // state set just before as `testingRelocatedPose`.
    core->logResultsToJSON(true);
    core.reset();
    const std::vector<std::string> all = linesOf(dir.path("all.json"));
    // Three frames plus the direct call.
    ASSERT_EQ(4u, all.size());
    EXPECT_NE(std::string::npos, all[3].find(", \"relocatorActive\" : 0, \"testingRelocatedPose\" : 1, "));
    EXPECT_NE(std::string::npos, all[3].find(", \"stopUpdates\" : 1.00000000, "));
    EXPECT_TRUE(isJsonObject(all[3]));
    const std::vector<std::string> lines(all.begin(), all.begin() + 3);
    for (const std::string& line : lines) EXPECT_TRUE(isJsonObject(line)) << line;
    // The name tables come in the first record alone, so a reader of the log has to keep them to
    // label the values of later records.
    for (const char* names : {"\"TimingKPInames\"", "\"CountingKPInames\"", "\"ErrorCodesNames\""}) {
        EXPECT_NE(std::string::npos, lines[0].find(names)) << names;
        EXPECT_EQ(std::string::npos, lines[1].find(names)) << names;
        EXPECT_EQ(std::string::npos, lines[2].find(names)) << names;
    }
    EXPECT_NE(std::string::npos,
              lines[0].find("\"ErrorCodesNames\" : [ \"LOW_FEATURE_COUNT_ERROR\",\"LOW_LIGHT_ERROR\","
                            "\"BRIGHT_LIGHT_ERROR\",\"STEREO_CAMERA_CALIBRATION_ERROR\",\"IN_RECOVERY\" ]"));
    // Rotation vectors: three numbers; the velocity covariance keeps nine.
    EXPECT_NE(std::string::npos, lines[0].find("\"Rsb\" : [ 0.000000000000000,0.000000000000000,0.000000000000000 ]"));
    const size_t vcov = lines[0].find("\"Vcov\" : [ ");
    ASSERT_NE(std::string::npos, vcov);
    // The text runs from the key to just before the closing bracket. The key holds no comma, so
    // the commas counted next are separators alone: 8 of them mean 9 numbers, a full 3 x 3 matrix.
    const std::string vcovValue = lines[0].substr(vcov, lines[0].find(" ]", vcov) - vcov);
    EXPECT_EQ(8, int(std::count(vcovValue.begin(), vcovValue.end(), ',')));
    EXPECT_NE(std::string::npos, lines[0].find(", \"relocatorActive\" : 0, \"testingRelocatedPose\" : 0, \"relocated\" : 0"));
}

TEST_F(SensorFusionCoreDiagnosticsTest, NoJsonFileUnlessAsked) {
    VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_OFF);
    startCore();
    trackedFrames(1);
    core.reset();
    EXPECT_FALSE(VkTest::TempDir::exists(dir.path("vio.json")));
}

TEST_F(SensorFusionCoreDiagnosticsTest, OverlayImagesOfTrackedFramesAndHeatMapsAtTheEnd) {
    VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_OFF);
    // The image index belongs to the writer class, not to a tracker, so earlier tests in the same
    // process may have advanced it. Expected file names are therefore counted from its present
    // value.
    const int index = VIO::DebugHelper::DebugImageWriterSFC::peekFrameIndexForTesting();
    startCore("<DebugConfig saveFeatureOverlayImages=\"true\" featureOverlayFilename=\"" + dir.path("o%d.png") +
              "\" saveFeatureHeatMaps=\"true\" featureHeatMapFilename=\"" + dir.path("heat%s.pgm") + "\"/>");
    EXPECT_TRUE(core->areOverlayImagesOn());
    EXPECT_TRUE(core->areHeatMapsOn());
    trackedFrames(2);
    // One index per tracked frame, shared by both cameras: their images go into a single file.
    EXPECT_EQ(index + 2, VIO::DebugHelper::DebugImageWriterSFC::peekFrameIndexForTesting());
    EXPECT_TRUE(VkTest::TempDir::exists(dir.path("o" + std::to_string(index) + ".png")));
    EXPECT_TRUE(VkTest::TempDir::exists(dir.path("o" + std::to_string(index + 1) + ".png")));
    EXPECT_EQ(2, core->getHeatMap(VIO::SensorFusionCore::HEAT_MAP_IN_STATE).numCameras());
    // The heat maps gather over the run and are looked for after destruction, with `%s` in the
    // file name replaced by the kind.
    core.reset();
    // The maps are 128 wide because two 64-pixel camera images fit side by side. At one byte a
    // pixel that gives 128 * 48 = 6144 bytes after the text header.
    const size_t header = std::strlen("P5\n# Created by Talvena\n128 48\n255\n");
    for (const char* kind : {"IS", "OOS", "Map"})
        EXPECT_EQ(header + 128u * 48u, VkTest::TempDir::read(dir.path(std::string("heat") + kind + ".pgm")).size())
            << kind;
}

TEST_F(SensorFusionCoreDiagnosticsTest, MonoOverlayIsRefusedEveryFrameAndWritesNothing) {
    const int index = VIO::DebugHelper::DebugImageWriterSFC::peekFrameIndexForTesting();
    {
        VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_OFF);
        startCore("<Stereo useStereoVIO=\"false\"/><DebugConfig saveFeatureOverlayImages=\"true\" "
                  "featureOverlayFilename=\"" + dir.path("m%d.png") + "\"/>");
    }
    VkTest::LogCapture log;
    // The refusal concerns the overlay alone: `trackedFrames` still expects each frame to succeed.
    trackedFrames(2);
    EXPECT_EQ(2, log.count("ERROR: DebugImageWriterSFC requires 2 input pyramids - given 1"));
    // A refused image must not use up an index, or the numbering of later files would have gaps.
    EXPECT_EQ(index, VIO::DebugHelper::DebugImageWriterSFC::peekFrameIndexForTesting());
}

TEST_F(SensorFusionCoreDiagnosticsTest, FinalStateLinesAtDestruction) {
    {
        VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_OFF);
        startCore();
    }
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
    core.reset();
    EXPECT_EQ(1, log.count("INFO: Final EKF State:  "));
    const std::vector<std::string> lines = log.messages();
    // Other messages may come before the state, so its heading is searched for instead of being
    // taken as the first line.
    size_t first = 0;
    while (first < lines.size() && lines[first].find("Final EKF State:") == std::string::npos) ++first;
    // The heading and six continuation lines must exist, at `first` to `first + 6`. This also
    // catches a missing heading: `first` then equals the size, and size + 7 exceeds it.
    ASSERT_LE(first + 7, lines.size());
    for (size_t k = 1; k < 7; ++k) EXPECT_EQ(0u, lines[first + k].find("INFO:  ")) << lines[first + k];
}

TEST_F(SensorFusionCoreDiagnosticsTest, DebugDataThroughTheTracker) {
    VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_OFF);
    startCore();
    trackedFrames(1);
    std::vector<uint8_t> buffer(2048, 0xee);
    VIO::DebugDataBuffer request;
    // An arbitrary pattern with bit 3 left clear, so that the header check below shows the
    // requested mask coming back unchanged.
    request.mask = 0x80000000ull | 0xF7;
    request.buffer = reinterpret_cast<char*>(buffer.data());
    request.size = int32_t(buffer.size());
    EXPECT_TRUE(core->writeDebugData(request));
    unsigned version = 0, consumed = 0;
    uint64_t mask = 0;
    ASSERT_TRUE(VIO::DebugData::toHeader(buffer.data(), unsigned(buffer.size()), version, mask, consumed));
    EXPECT_EQ(0x800000F7ull, mask);
    // Too small a buffer is refused with a false return, not filled in part and reported as
    // written.
    request.size = 15;
    EXPECT_FALSE(core->writeDebugData(request));
    // The size is signed; read as unsigned, -1 would pass for a huge buffer.
    request.size = -1;
    EXPECT_FALSE(core->writeDebugData(request));
}

TEST_F(SensorFusionCoreDiagnosticsTest, DeviationsOfBlocksNotEstimatedAreReportedAndZero) {
    {
        VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_OFF);
        startCore("<Logging logToJSON=\"true\" logStateVariance=\"true\"/><Autocal estimateKa=\"false\" "
                  "estimateKg=\"false\" estimateNa=\"false\" estimateNg=\"false\"/>");
    }
    VkTest::LogCapture log;
    core->logResultsToJSON(false);
    // Four asserts for the four blocks switched off above. They are reported and execution goes
    // on, so the record is still written, with zeros in place of the deviations.
    EXPECT_EQ(4, log.asserts("index>=MIN_STATE_SIZE && index <= MAX_NAV_STATE_SIZE"));
    core.reset();
    const std::vector<std::string> lines = linesOf(dir.path("vio.json"));
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos,
              lines[0].find(", \"Ka_sd\" : [ 0.000000000000000,0.000000000000000,0.000000000000000 ]"));
    EXPECT_TRUE(isJsonObject(lines[0]));
}

TEST_F(SensorFusionCoreDiagnosticsTest, FeatureInfosOfTheFrameWithDuplicatesReported) {
    {
        VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_OFF);
        startCore();
    }
    const int64_t t = DiagTest::kStamp;
    VIO::InStateFeatureVector& inState = core->inStateFeaturesForTesting();
    inState.resize(3);
    // The first two features share the measurement (30, 40) and must give one report for the pair.
    // The third is only predicted, so it has no measurement to list.
    DiagTest::setUp(inState[0], 1, VIO::V3(0, 0, 1), DiagTest::trackedAt(30.0f, 40.0f), DiagTest::predictedOnly(5, 5));
    DiagTest::setUp(inState[1], 2, VIO::V3(0, 0, 1), DiagTest::trackedAt(30.0f, 40.0f), DiagTest::predictedOnly(5, 5));
    DiagTest::setUp(inState[2], 3, VIO::V3(0, 0, 1), DiagTest::predictedOnly(5, 5), DiagTest::predictedOnly(5, 5));
    inState[2].getTracks()[0].prepareForNewFrame(VIO::FrameId(DiagTest::stamp(t), 0), VIO::V2(5, 5), false);
    inState[2].getTracks()[1].prepareForNewFrame(VIO::FrameId(DiagTest::stamp(t), 1), VIO::V2(5, 5), false);
    VIO::OutStateFeature withPosition, without;
    DiagTest::setUp(withPosition, 7, VIO::V3(0, 0, 2), DiagTest::trackedAt(30.0f, 40.0f), DiagTest::predictedOnly(5, 5));
    // The list holds a pointer to a local feature, so it has to be emptied before this test
    // returns; the fixture's core outlives the local.
    core->outStateFeaturesForTesting().push_back(&withPosition);
    VkTest::LogCapture log;
    core->setupFeatureInfo(t, false);
    EXPECT_EQ(1, log.count("ERROR: Two in-state features have the same measurement (30.000, 40.000)"));
    // The out-of-state feature also lies at (30, 40), but duplicates are looked for within one
    // kind of feature, not between the two.
    EXPECT_EQ(0, log.count("Two out-state"));
    // Features 1, 2 and 7: duplicates are reported yet kept, in-state ones come first, and the
    // predicted-only feature 3 is left out.
    ASSERT_EQ(3u, core->getFeatureInfos().size());
    EXPECT_EQ(2, core->getFeatureInfos()[1].id);
    EXPECT_EQ(7, core->getFeatureInfos()[2].id);
    EXPECT_EQ(VIO::FeatureInfo::POINTTYPE_OUT_OF_STATE, core->getFeatureInfos()[2].pointType);
    // With true the list is emptied even though the features are still there.
    core->setupFeatureInfo(t, true);
    EXPECT_TRUE(core->getFeatureInfos().empty());
    core->outStateFeaturesForTesting().clear();
    inState.clear();
}

TEST_F(SensorFusionCoreDiagnosticsTest, InStateFeaturesLineAboveLevelThree) {
    for (int level : {3, 4}) {
        VkTest::LogCapture log;
        startCore("<Logging level=\"" + std::to_string(level) + "\"/>");
        trackedFrames(1);
        // The line needs a level above 3, so level 3 itself must stay silent. Both passes expect
        // the same time, as `startCore` begins the frame clock afresh.
        EXPECT_EQ(level > 3 ? 1 : 0, log.countEnding("FeatInState: " + std::to_string(kFirstFrame) + " 0 "))
            << level;
    }
}

TEST(SensorFusionCoreSequenceDiagnosticsTest, RecordsOfATrackedRunParseAndInStateWeightsAreFinite) {
    VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_OFF);
    SFSequenceTest::SequenceRun run(2, "<Logging logToJSON=\"true\" logTsb=\"true\" logRsb=\"true\" "
                                       "logNfeat=\"true\" logStateVariance=\"true\" logPoseQualityInfo=\"true\" "
                                       "logTrackFailStatus=\"true\" logCountingKPI=\"true\"/>");
    const int start = run.feedUntilStarted();
    // A negative result means the tracker never started, and the loop below would have no valid
    // first frame.
    ASSERT_GE(start, 0);
    int weighed = 0;
    for (size_t k = size_t(start) + 1; k < run.sequence.numFrames(); ++k) {
        // The ids are taken before the frame is fed, to tell features that were already in the
        // state from those promoted during it.
        std::set<int> before;
        for (const VIO::InStateFeature& f : run.core->getInStateFeatureManager().getFeatures()) before.insert(f.getId());
        run.feed(k);
        // The records that go into the debug data: the weight of each feature's last update.
        AR::Common::Vector<VIO::InStateFeatureRenderInfo> records;
        VIO::Visualization::getInStateFeatures(run.core->getFeatureInfos(), 0, records);
        for (const VIO::InStateFeatureRenderInfo& r : records) {
            if (r.pointType != VIO::InStateFeatureRenderInfo::IN_STATE) {
                EXPECT_EQ(1.0f, r.robustWeight);
                continue;
            }
            EXPECT_TRUE(std::isfinite(r.robustWeight)) << r.id;
            // A feature promoted this frame has had no update yet.
            if (!before.count(r.id)) continue;
            // A weight of 1 is the neutral value, which records outside the state carry too; an
            // updated feature's weight may only be larger.
            EXPECT_GE(r.robustWeight, 1.0f) << r.id;
            ++weighed;
        }
    }
    // Guards against an empty pass: without it the test would succeed if no in-state feature ever
    // reached the weight check.
    EXPECT_GT(weighed, 0);
    const std::string path = run.dir.path("vio.json");
    run.core.reset();
    const std::vector<std::string> lines = linesOf(path);
    // At least one record for each frame after the start: with 10 frames and a start at 4, frames
    // 5 to 9 give 5. More are allowed, as the starting frame may log too.
    ASSERT_GE(lines.size(), run.sequence.numFrames() - size_t(start) - 1);
    for (const std::string& line : lines) EXPECT_TRUE(isJsonObject(line)) << line;
    // Needed beside the next check, which a record without the field would also pass.
    EXPECT_NE(std::string::npos, lines.back().find(", \"Nfeat\" : "));
    EXPECT_EQ(std::string::npos, lines.back().find(", \"Nfeat\" : 0,"));
}

}  // namespace

