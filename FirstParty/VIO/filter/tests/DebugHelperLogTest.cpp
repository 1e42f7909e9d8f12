// The tagged text lines, the file writers and the JSON item writers of the
// diagnostics helper.
#include "VIO/filter/DebugHelper.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "DiagnosticsTestSupport.h"
#include "FilterTestSupport.h"
#include "VIO/rig/FullCamera.h"
#include "VIO/common/InvRodrigues.h"
#include "VIO/filter/ResetState.h"
#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"

namespace {

using namespace DiagTest;
using VIO::DebugHelper;

// Declared apart from the definition to carry the attribute, which lets the compiler check the
// arguments from the second on against the format string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    // vsnprintf stops at 1023 characters plus the terminator, so a longer expectation would be cut
    // without notice; the strings built here are far shorter.
    char text[1024];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

// Counts occurrences, overlapping ones included, because the search resumes one character after
// the last hit and not after its end.
int countOf(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Sixty features make lines of 25, 25 and 10. Each line repeats the head, whose last number is the
// total of 60 and not the number of entries in that line.
TEST(DebugHelperLogTest, OutOfStatePixelsInLinesOfTwentyFive) {
    // Sized once before pointers into it are collected; growing it later would leave the list with
    // dangling pointers.
    std::vector<VIO::OutStateFeature> features(60);
    VIO::OutStateFeaturePtrVector list;
    for (int i = 0; i < 60; ++i) {
        // The x values run from 10 to 69, so each is printed with exponent e+01. The count per
        // line depends on that.
        setUp(features[size_t(i)], i, V3(0, 0, 1), trackedAt(10.0f + i, 20.0f), predictedOnly(5, 5));
        list.push_back(&features[size_t(i)]);
    }
    DebugHelper helper;
    VkTest::LogCapture log;
    helper.logOutStatePIX(list, FrameId(stamp(kStamp), 0));
    const std::vector<std::string> lines = log.messages();
    ASSERT_EQ(3u, lines.size());
    const int perLine[3] = {25, 25, 10};
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(0u, lines[k].find("INFO: OS_PIX: 5000000000 60 ")) << lines[k];
        // The pattern spans the end of x and the whole of y, so it matches once for each feature.
        EXPECT_EQ(perLine[k], countOf(lines[k], "e+01 2.0000000e+01")) << lines[k];
    }
    // The first entry of the first line and the last of the last line show that the list order and
    // the ids survive the split.
    EXPECT_NE(std::string::npos, lines[0].find(" 0 1.0000000e+01 2.0000000e+01"));
    EXPECT_NE(std::string::npos, lines[2].find(" 59 6.9000000e+01 2.0000000e+01"));
    log.clear();
    // An empty list gives no line, not even a head.
    helper.logOutStatePIX(VIO::OutStateFeaturePtrVector(), FrameId(stamp(kStamp), 0));
    EXPECT_TRUE(log.messages().empty());
    // Not tracked in camera 1: heads only.
    helper.logOutStatePIX(list, FrameId(stamp(kStamp), 1));
    // Lines are divided by position in the list, so three heads appear even though no feature adds
    // an entry. Matching the end proves that nothing follows the total.
    EXPECT_EQ(3, log.countEnding("OS_PIX: 5000000000 60"));
}

// One observation more than the count is printed, beginning at index 1. Count 0 gives index 1,
// count 1 gives indices 1 and 2, and index 0 appears in neither line.
TEST(DebugHelperLogTest, BatchMeasurementWithCountZeroListsOneObservationAndTheValue) {
    const VIO::FullCamera camera = VIO::FullCamera::makeEmptyInitCameraForTesting();
    const V2 observations[3] = {V2(0.1f, 0.2f), V2(0.3f, 0.4f), V2(0.5f, 0.6f)};
    DebugHelper helper;
    VkTest::LogCapture log;
    helper.logBatchMeas(camera, 17, observations, 3, V3(1.0f, 2.0f, 3.0f), 0.75f, 21, 0, 1, 99);
    helper.logBatchMeas(camera, 17, observations, 3, V3(1.0f, 2.0f, 3.0f), 0.75f, 21, 1, 1, 99);
    // The timestamp leads although it is the last argument; the id, the 21 and the point follow.
    const std::string head = format("INFO: BatchMeas: 99 17 21 %.5e %.5e %.5e ", 1.0, 2.0, 3.0);
    // An observation is written twice, as given and as the test camera projects it, 99 times the
    // value plus 50. So (0.3, 0.4) is followed by (79.7, 89.6).
    auto obs = [](double x, double y) { return format("%.5e %.5e %.5e %.5e", x, y, 99.0 * x + 50.0, 99.0 * y + 50.0); };
    // Widened from float, as the helper's input is float, so that both sides round from the same
    // value.
    const double x1 = double(0.3f), y1 = double(0.4f), x2 = double(0.5f), y2 = double(0.6f);
    const std::vector<std::string> expected = {
        head + "0 " + obs(x1, y1) + format(" %.5e", 0.75),
        head + "1 " + obs(x1, y1) + " " + obs(x2, y2) + format(" %.5e", 0.75),
    };
    EXPECT_EQ(expected, log.messages());
}

// The overload that takes a feature must produce the same line as the one given the id and the
// rows directly. The two are called with equal data and their output is compared.
TEST(DebugHelperLogTest, BatchMeasurementOfAFeatureReadsItsLeftTrajectory) {
    const VIO::FullCamera camera = VIO::FullCamera::makeEmptyInitCameraForTesting();
    const V2 rows[3] = {V2(0.1f, 0.2f), V2(0.3f, 0.4f), V2(0.5f, 0.6f)};
    VIO::OutStateFeature feature;
    setUp(feature, 17, V3(0, 0, 1), trackedAt(10.0f, 20.0f), predictedOnly(5, 5));
    // One trajectory per camera; index 0 is the one the batch reads.
    feature.mMeasTrajectory.resize(2);
    for (uint32_t j = 0; j < 3; ++j) {
        feature.mMeasTrajectory[0].getItem(j, 0) = rows[j].getItem(0);
        feature.mMeasTrajectory[0].getItem(j, 1) = rows[j].getItem(1);
        // The right camera's rows are not the batch's.
        feature.mMeasTrajectory[1].getItem(j, 0) = 9.0f;
        feature.mMeasTrajectory[1].getItem(j, 1) = 9.0f;
    }
    // Tells how many rows of the trajectory are in use. It has to match the three rows filled
    // above.
    feature.mTrajectoryLength = 3;
    DebugHelper helper;
    VkTest::LogCapture log;
    helper.logBatchMeas(camera, feature, V3(1.0f, 2.0f, 3.0f), 0.75f, 21, 1, 1, 99);
    helper.logBatchMeas(camera, 17, rows, 3, V3(1.0f, 2.0f, 3.0f), 0.75f, 21, 1, 1, 99);
    const std::vector<std::string> lines = log.messages();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(lines[1], lines[0]);
    // Past the rows in use: the index report, and the head with the rows there are.
    log.clear();
    // Count 2 from index 1 asks for rows 1, 2 and 3, but three rows end at index 2, so row 3 is
    // the one reported.
    helper.logBatchMeas(camera, feature, V3(1.0f, 2.0f, 3.0f), 0.75f, 21, 2, 1, 99);
    EXPECT_EQ(1, log.allAsserts());
    // Nothing is formatted below INFO.
    VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_WARNING);
    // The same arguments gave a line above, so the empty capture is due to the level alone.
    helper.logBatchMeas(camera, feature, V3(1.0f, 2.0f, 3.0f), 0.75f, 21, 1, 1, 99);
    EXPECT_TRUE(quiet.messages().empty());
}

// logRELOCATE and logRESET write the same line under the same tag, so a reader of the log cannot
// tell the two apart by it.
TEST(DebugHelperLogTest, RelocationLinesCarryTheResetTag) {
    VIO::SensorFusionParameters params = FilterTest::makeParams(false);
    VIO::State::NavigationStates ns;
    // Sets the states from the parameters first; the position is assigned afterwards so that init
    // cannot overwrite it.
    ns.init(params);
    ns.Tsb = V3(1.0f, 2.0f, 3.0f);
    DebugHelper helper;
    VkTest::LogCapture log;
    helper.logRELOCATE(ns, 1234);
    VIO::ResetState reset;
    // The reset carries the same states, which allows the two lines to be compared as a whole.
    reset.savedNavState = ns;
    helper.logRESET(reset, 1234);
    const std::vector<std::string> lines = log.messages();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(lines[0], lines[1]);
    EXPECT_EQ(0u, lines[0].find("INFO:  SFLOG: RESET 1234 "));
    EXPECT_NE(std::string::npos, lines[0].find(format(" %.6e %.6e %.6e", 1.0, 2.0, 3.0)));
}

TEST(DebugHelperLogTest, AnOverlongLineIsCutAtTheBufferAndLaterEntriesDropped) {
    AR::Common::Vector<VIO::TimeReal> deltas;
    // The step of 1e-9 keeps the values between 0.005 and 0.005001, so each prints as 16
    // characters and, with its leading space, takes 17.
    for (int i = 0; i < 1000; ++i) deltas.push_back(VIO::TimeReal(0.005 + i * 1e-9));
    DebugHelper helper;
    VkTest::LogCapture log;
    helper.logIMUDelta(77, deltas);
    // The line never passes the 12287 places the formatter is given (NUL
    // included); entries are appended while the line is at most 12247 long:
    // the head (13 characters) and 720 entries of 17, the rest dropped.
    const std::string line = helper.getText();
    EXPECT_LE(line.size(), size_t(DebugHelper::BUFFER_SIZE - 2));
    // After 719 entries the line has 13 + 12223 = 12236 characters, still within 12247, so one
    // more is appended. That makes 12253, and the remaining 280 are dropped.
    EXPECT_EQ(13u + 720u * 17u, line.size());
    EXPECT_EQ(0u, line.find("IMUDELTA: 77 "));
    // The length reads -1 once entries have been dropped, while the text stays readable. The size
    // therefore has to be taken from the text.
    EXPECT_EQ(-1, helper.getLength());
    ASSERT_EQ(1u, log.messages().size());
    const std::string logged = log.messages()[0].substr(std::string("INFO: ").size());
    // Tests for a prefix and not for equality, so the logger may pass on less than the buffer
    // holds.
    EXPECT_EQ(0u, line.find(logged));
}

// Compares complete lines, spacing included. A head that ends in a space followed by an entry that
// starts with one gives the two spaces before the 5 in the FeatInState line.
TEST(DebugHelperLogTest, HeadsOfFeatureLines) {
    VIO::InStateFeatureVector features;
    features.resize(2);
    setUp(features[0], 5, V3(0, 0, 1), trackedAt(30.0f, 40.0f, 31.0f, 42.0f), trackedAt(1.0f, 2.0f));
    // This feature is tracked in camera 1 and only predicted in camera 0.
    setUp(features[1], 6, V3(0, 0, 1), predictedOnly(7, 8), trackedAt(3.0f, 4.0f));
    features[0].mAnchorIdx = 2;
    VIO::Vec2FVector points;
    points.push_back(V2(0.25f, -0.5f));
    DebugHelper helper;
    VkTest::LogCapture log;
    // The second argument is the number of features to list: 0 leaves the bare head, 1 lists the
    // first feature with its id 5 and anchor index 2.
    helper.logFeatInState(features, 0, 42);
    helper.logFeatInState(features, 1, 42);
    // For camera 1 the line is the head alone; the call for camera 0 adds the id and the point.
    helper.logCAM(points, features, FrameId(stamp(kStamp), 1));
    helper.logCAM(points, features, FrameId(stamp(kStamp), 0));
    // One call gives two messages, the measured pixel under PIX and the predicted one under
    // PIX_pred.
    helper.logPIX(points, features, FrameId(stamp(kStamp), 0));
    const std::vector<std::string> expected = {
        "INFO: FeatInState: 42 0 ",
        "INFO: FeatInState: 42 1  5 2 ",
        "INFO: CAM: 5000000000 1",
        "INFO: CAM: 5000000000 1" + format(" 5 %.10e %.10e", 0.25, -0.5),
        "INFO: PIX: 5000000000 1" + format(" 5 %.4e %.4e", 30.0, 40.0),
        "INFO: PIX_pred: 5000000000 1" + format(" 5 %.4e %.4e", 31.0, 42.0),
    };
    EXPECT_EQ(expected, log.messages());
}

// The tag is joined to FEATINFO without a space, so "IS" reads ISFEATINFO. Depth and deviation are
// printed in pairs inside the brackets, with a comma between pairs.
TEST(DebugHelperLogTest, FeatureInfoLine) {
    VIO::FeatureInfo info;
    info.id = 9;
    info.Tsf3D = V3(1.0f, 2.0f, 3.0f);
    // Both vectors get the same size because their entries are printed pairwise by index.
    info.depth.resize(2);
    info.DepthUncertaintyStdDev.resize(2);
    info.depth[0] = 2.5f;
    info.DepthUncertaintyStdDev[0] = 0.5f;
    // Negative entries are printed as they stand and are not left out, so the position in the
    // brackets still gives the index.
    info.depth[1] = -1.0f;
    info.DepthUncertaintyStdDev[1] = -1.0f;
    info.robustWeight = 0.875f;
    info.numFramesMeasured = 4;
    DebugHelper helper;
    VkTest::LogCapture log;
    helper.logSFLOG_FEATINFO("IS", info, 3, 55);
    EXPECT_EQ(std::vector<std::string>(
                  {"INFO: SFLOG: 55, ISFEATINFO 3 9 1.0000 2.0000 3.0000 [2.5000 0.5000,-1.0000 -1.0000] 0.875 4"}),
              log.messages());
}

// The line is built up in the helper's own text buffer over several calls, so both must go to the
// same helper. Nothing reaches the logger up to this point. The 8 passed last is printed first.
TEST(DebugHelperLogTest, SlidingWindowWeightsStayInTheBuffer) {
    DebugHelper helper;
    VkTest::LogCapture log;
    helper.logSlidingWindowBegin(3, 2, 8);
    helper.logSlidingWindowAddWeight(0.5f);
    EXPECT_STREQ("SLIDINGWINDOW: 8 3 2  5.000e-01", helper.getText());
    EXPECT_TRUE(log.messages().empty());
}

// The name, the timestamp, the translation and nine rotation numbers are joined by commas, with
// none at the end. The rotation is left as constructed and prints as the identity.
TEST(DebugHelperLogTest, PoseLineThroughTheLogger) {
    VIO::SE3Pose pose;
    pose.translation() = V3(0.5f, 0.25f, 1.0f);
    VkTest::LogCapture log;
    DebugHelper::logPose("P", 10, pose);
    EXPECT_EQ(std::vector<std::string>({"INFO: P,10," + format("%0.15f,%0.15f,%0.15f,", 0.5, 0.25, 1.0) +
                                        format("%0.15f,%0.15f,%0.15f,%0.15f,%0.15f,%0.15f,%0.15f,%0.15f,%0.15f", 1.0,
                                               0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0)}),
              log.messages());
    // The pose is an INFO line, and a capture at DEBUG does not admit INFO.
    VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_DEBUG);
    DebugHelper::logPose("P", 10, pose);
    EXPECT_TRUE(quiet.messages().empty());
}

// Rows are separated by a semicolon and a line break, and the closing bracket comes with the last
// row. A matrix of no rows therefore leaves just its opening line.
TEST(DebugHelperLogTest, MatrixToFileAppendsNameRowsAndClosingBracket) {
    VkTest::TempDir dir;
    std::unique_ptr<VIO::Mnxn> m(new VIO::Mnxn());
    (*m)[0][0] = 1.0f;
    (*m)[0][1] = 2.0f;
    (*m)[1][0] = 3.0f;
    (*m)[1][1] = 4.0f;
    DebugHelper helper;
    const std::string path = dir.path("m.txt");
    helper.logMatrixToFile(path.c_str(), "M", *m, 2, 2);
    // Written to the same path, so the text of the first call is still there only if the file is
    // opened for appending.
    helper.logMatrixToFile(path.c_str(), "E", *m, 0, 2);
    EXPECT_EQ("M = [\n" + format("%.6e %.6e ;\n%.6e %.6e ]\n", 1.0, 2.0, 3.0, 4.0) + "E = [\n",
              VkTest::TempDir::read(path));
    // The directory does not exist, so the file cannot be opened; the call returns and creates
    // neither.
    helper.logMatrixToFile(dir.path("missing/m.txt").c_str(), "M", *m, 2, 2);
    EXPECT_FALSE(VkTest::TempDir::exists(dir.path("missing/m.txt")));
}

// All groups go on one line between the brackets, into the file and not to the logger.
TEST(DebugHelperLogTest, StateToFileWritesEveryGroupInTheOneLine) {
    VkTest::TempDir dir;
    VIO::SensorFusionParameters params = FilterTest::makeParams(false);
    std::unique_ptr<VIO::StateManager> manager = FilterTest::makeStateManager(params);
    const VIO::State::NavigationStates& ns = manager->getState().getNavStates();
    DebugHelper helper;
    VkTest::LogCapture log;
    const std::string path = dir.path("state.txt");
    helper.logStateToFile(path.c_str(), "S", manager->getState(), true);
    const std::string text = VkTest::TempDir::read(path);
    EXPECT_EQ(0u, text.find("S = [  "));
    EXPECT_EQ(" ]\n", text.substr(text.size() - 3));
    EXPECT_EQ(1, countOf(text, "\n"));
    // bg, R, ba, t, v, g, delta, Kg, Ka, Ng, Na, Ombg, Ombc, Tbc: 40 numbers.
    EXPECT_EQ(40, countOf(text, "e+") + countOf(text, "e-"));
    EXPECT_NE(std::string::npos, text.find(format(" %.10e %.10e %.10e ]", double(ns.Tbc.getItem(0)),
                                                  double(ns.Tbc.getItem(1)), double(ns.Tbc.getItem(2)))));
    EXPECT_TRUE(log.messages().empty());
}

// ---- JSON items ----

std::string written(const std::function<void(std::FILE*)>& write) {
    // An unnamed temporary file that disappears when closed, so the writers get a real stream and
    // leave nothing behind.
    std::FILE* f = std::tmpfile();
    write(f);
    std::fflush(f);
    // A stream open for both must be flushed or repositioned between writing and reading, and
    // reading has to start at the beginning.
    std::rewind(f);
    std::string text;
    // c is an int so that EOF stays distinct from each possible byte value.
    for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f)) text += char(c);
    std::fclose(f);
    return text;
}

// An item consists of the given opening text, the quoted name, a colon and the value, which lets
// calls be chained into an object. With its last argument true, serializeTimestamp writes seconds:
// 5000000001 becomes 5.000000001 and rounds to 5.00000000. With the flag set, the identity
// rotation is written as three zeros.
TEST(DebugHelperJsonTest, ItemFormats) {
    const DebugHelper h;
    VIO::M3x3 m;
    // Numbers the elements along the rows, so element (1, 0) holds 1.5. Its place as fourth in the
    // text shows that rows are written one after the other.
    for (size_t i = 0; i < 9; ++i) m.getItem(i / 3, i % 3) = float(i) * 0.5f;
    AR::Common::Vector<float> floats;
    floats.push_back(1.5f);
    floats.push_back(2.25f);
    // Stays empty: both brackets are still written, and their inner spaces meet as two.
    AR::Common::Vector<int> none;
    AR::Common::Vector<AR::Common::String> names;
    names.push_back(AR::Common::String("a"));
    names.push_back(AR::Common::String("b"));
    AR::Common::Vector<int64_t> stamps;
    stamps.push_back(-1);
    // Larger than 32 bits can hold, so a writer that narrowed the value would show a different
    // number.
    stamps.push_back(5000000000);
    AR::Common::Vector<uint32_t> counts;
    counts.push_back(3);
    const struct {
        std::function<void(std::FILE*)> write;
        std::string text;
    } cases[] = {
        {[&](std::FILE* f) { h.serializeTimestamp(f, "{", "t", 5000000000, false); }, "{ \"t\" : 5000000000"},
        {[&](std::FILE* f) { h.serializeTimestamp(f, ",", "t", 5000000001, true); }, format(", \"t\" : %0.8f", 5.0)},
        {[&](std::FILE* f) { h.serializell(f, ",", "n", -7); }, ", \"n\" : -7"},
        {[&](std::FILE* f) { h.serializeFloat(f, ",", "x", 0.5f); }, ", \"x\" : 0.50000000"},
        {[&](std::FILE* f) { h.serializeV3(f, ",", "v", V3(1.0f, -2.0f, 0.5f)); },
         ", \"v\" : [ 1.000000000000000,-2.000000000000000,0.500000000000000 ]"},
        {[&](std::FILE* f) { h.serializeM3x3(f, ",", "m", m); },
         ", \"m\" : [ 0.000000000000000,0.500000000000000,1.000000000000000,1.500000000000000,2.000000000000000,"
         "2.500000000000000,3.000000000000000,3.500000000000000,4.000000000000000 ]"},
        {[&](std::FILE* f) { h.serializeRotation(f, ",", "R", VIO::M3x3(AR::Math::IdentityMatrix(3)), true); },
         ", \"R\" : [ 0.000000000000000,0.000000000000000,0.000000000000000 ]"},
        {[&](std::FILE* f) { h.serializeFloatVector(f, ",", "f", floats); }, ", \"f\" : [ 1.50,2.25 ]"},
        {[&](std::FILE* f) { h.serializeIntVector(f, ",", "e", none); }, ", \"e\" : [  ]"},
        {[&](std::FILE* f) { h.serializeStringVector(f, ",", "s", names); }, ", \"s\" : [ \"a\",\"b\" ]"},
        {[&](std::FILE* f) { h.serializeLlVector(f, ",", "l", stamps); }, ", \"l\" : [ -1,5000000000 ]"},
        {[&](std::FILE* f) { h.serializeSizetVector(f, ",", "z", counts); }, ", \"z\" : [ 3 ]"},
        {[&](std::FILE* f) { h.serializeString(f, "}\n"); }, "}\n"},
    };
    // Each case writes to a temporary file of its own, so the text compared is that of a single
    // item.
    for (const auto& c : cases) EXPECT_EQ(c.text, written(c.write));
}

// JSON has no notation for NaN or infinity, so such values become null, singly or inside an array.
// Quotes and control characters are escaped in item names as well as in string values.
TEST(DebugHelperJsonTest, NonFiniteValuesAreNullAndNamesEscaped) {
    const DebugHelper h;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    AR::Common::Vector<float> floats;
    // Placed before a finite value to show that null takes up its position and 0.50 stays second.
    floats.push_back(nan);
    floats.push_back(0.5f);
    AR::Common::Vector<AR::Common::String> names;
    names.push_back(AR::Common::String("a \"b\""));
    const struct {
        std::function<void(std::FILE*)> write;
        std::string text;
    } cases[] = {
        {[&](std::FILE* f) { h.serializeFloat(f, ",", "x", nan); }, ", \"x\" : null"},
        {[&](std::FILE* f) { h.serializeV3(f, ",", "v", V3(-inf, 0.0f, nan)); },
         ", \"v\" : [ null,0.000000000000000,null ]"},
        {[&](std::FILE* f) { h.serializeFloatVector(f, ",", "f", floats); }, ", \"f\" : [ null,0.50 ]"},
        {[&](std::FILE* f) { h.serializeStringVector(f, ",", "s", names); }, ", \"s\" : [ \"a \\\"b\\\"\" ]"},
        {[&](std::FILE* f) { h.serializell(f, "{", "tab\there", 1); }, "{ \"tab\\there\" : 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text, written(c.write));
}

}  // namespace
