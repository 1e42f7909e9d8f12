/*
 * Checks a per-camera counter of feature positions and the picture made from it. The map is sized
 * by init, filled through add with single pixels or feature lists, and written by saveStitch with
 * the cameras side by side. Counts survive a save and are cleared by another init. The tests go
 * from the grey scale through the counting to the bytes of the saved files.
 */
#include "VIO/trackers/HeatMap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "AR/CV/Image/ImageIO.h"
#include "DiagnosticsTestSupport.h"
#include "VIO/features/InStateFeature.h"
#include "VIO/features/OutStateFeature.h"
#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"

namespace {

using AR::CV::PixelPos;
using HeatMap = VIO::DebugHelper::HeatMap;
using namespace DiagTest;

TEST(HeatMapTest, GreyValuesOfCounts) {
    // Zero stays black. The other values fit 55 + 200 * n / 30 cut to an integer: 1 gives 61, 15
    // gives 155 and 29 gives 248. From 30 upwards the grey stays at 255.
    const struct {
        unsigned int n;
        int grey;
    } cases[] = {{0, 0}, {1, 61}, {15, 155}, {29, 248}, {30, 255}, {1000, 255}};
    for (const auto& c : cases) EXPECT_EQ(c.grey, int(HeatMap::greyOf(c.n))) << c.n;
}

TEST(HeatMapTest, PositionsAreCountedInsideTheImageOnly) {
    VkTest::LogCapture log;
    HeatMap map;
    // Adding before init is reported and dropped. This report is included in the later total, as
    // the same log stays open.
    map.add(0, PixelPos(1, 1));
    EXPECT_EQ(1, log.asserts("block!=0 && index<numItems"));
    map.init(PixelPos(8, 6), 2);
    map.add(1, PixelPos(7, 5));
    map.add(1, PixelPos(7, 5));
    map.add(0, PixelPos(0, 0));
    map.add(0, PixelPos(8, 0));
    map.add(0, PixelPos(0, 6));
    map.add(0, PixelPos(-1, 0));
    map.add(2, PixelPos(0, 0));
    // The two reports come from x 8 and x -1 in an image 8 wide. Valid columns run from 0 to 7.
    EXPECT_EQ(2, log.asserts("nPos(0) >= 0 && nPos(0)<(int)(mSize(0))"));
    EXPECT_EQ(1, log.asserts("nPos(1) >= 0 && nPos(1)<(int)(mSize(1))"));
    // One report is from the add before init, the other from camera 2 of a map with cameras 0 and
    // 1.
    EXPECT_EQ(2, log.asserts("block!=0 && index<numItems"));
    EXPECT_EQ(2u, map.count(1, 7, 5));
    EXPECT_EQ(1u, map.count(0, 0, 0));
    unsigned int total = 0;
    for (int c = 0; c < 2; ++c)
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x) total += map.count(c, x, y);
    // Two hits at (7, 5) and one at (0, 0). A larger sum would mean that a rejected position had
    // been counted at some other pixel.
    EXPECT_EQ(3u, total);
    // A second init starts from zero.
    map.init(PixelPos(8, 6), 2);
    EXPECT_EQ(0u, map.count(1, 7, 5));
}

TEST(HeatMapTest, FeaturesCountWhereTheyWereMeasuredTruncatedTowardZero) {
    VkTest::LogCapture log;
    Frame frame({PixelPos(32, 24), PixelPos(32, 24)});
    VIO::InStateFeatureVector inState;
    inState.resize(3);
    // Lands on (0, 3), as -0.5 and 3.9 lose their fractions. The next feature's 31.8 becomes 31,
    // the last column of the image.
    setUp(inState[0], 1, V3(0, 0, 1), trackedAt(-0.5f, 3.9f), predictedOnly(5, 5));
    setUp(inState[1], 2, V3(0, 0, 1), trackedAt(31.8f, 2.0f), outlierAt(4.0f, 4.0f));
    setUp(inState[2], 3, V3(0, 0, 1), trackedAt(32.0f, 2.0f), predictedOnly(5, 5));
    HeatMap map;
    map.init(PixelPos(32, 24), 2);
    map.add(frame.pyramids, inState);
    EXPECT_EQ(1u, map.count(0, 0, 3));
    EXPECT_EQ(1u, map.count(0, 31, 2));
    EXPECT_EQ(1u, map.count(1, 4, 4));  // an outlier counts too
    EXPECT_EQ(1, log.asserts("nPos(0) >= 0 && nPos(0)<(int)(mSize(0))"));  // x = width is outside

    VIO::OutStateFeature outState;
    // Camera 0 has just a prediction at (3, 3), which must not be counted.
    setUp(outState, 9, V3(0, 0, 1), predictedOnly(3, 3), trackedAt(6.0f, 7.0f));
    VIO::OutStateFeaturePtrVector outList;
    outList.push_back(&outState);
    map.add(frame.pyramids, outList);
    EXPECT_EQ(1u, map.count(1, 6, 7));
    EXPECT_EQ(0u, map.count(0, 3, 3));

    VIO::FeatureBasePtrVector mapList;
    mapList.push_back(&inState[0]);
    map.add(frame.pyramids, mapList);
    // The same feature comes in again through the map list and is counted a second time at its
    // pixel.
    EXPECT_EQ(2u, map.count(0, 0, 3));
}

// Builds the exact header expected at the start of a PGM file. Its length is also used to find the
// pixels and to work out the file size, so it must match the written text byte for byte.
std::string pgmHeader(int w, int h) {
    char text[64];
    std::snprintf(text, sizeof text, "P5\n# Created by Talvena\n%d %d\n255\n", w, h);
    return text;
}

TEST(HeatMapTest, StitchedPgmHoldsTheHeaderAndTheRowsUnpadded) {
    VkTest::TempDir dir;
    HeatMap map;
    map.init(PixelPos(640, 480), 1);
    map.add(0, PixelPos(5, 0));
    map.saveStitch(AR::Common::String(dir.path("one.pgm").c_str()));
    const std::string bytes = VkTest::TempDir::read(dir.path("one.pgm"));
    const std::string header = pgmHeader(640, 480);
    // One byte per pixel and no row padding: 640 * 480 = 307200 bytes after the header.
    ASSERT_EQ(header.size() + 307200u, bytes.size());
    EXPECT_EQ(header, bytes.substr(0, header.size()));
    // Row 0 comes first, so pixel (5, 0) sits 5 bytes after the header. A single count shows as
    // grey 61. The cast to uint8_t matters because char may be signed.
    EXPECT_EQ(61, int(uint8_t(bytes[header.size() + 5])));
    EXPECT_EQ(0, int(uint8_t(bytes[header.size() + 4])));
}

TEST(HeatMapTest, TwoCamerasStitchSideBySideAsPng) {
    VkTest::TempDir dir;
    HeatMap map;
    map.init(PixelPos(640, 480), 2);
    // Thirty hits reach the brightest grey. Pixel (0, 0) of camera 1 appears at x 640, right after
    // camera 0's last column.
    for (int i = 0; i < 30; ++i) map.add(1, PixelPos(0, 0));
    map.add(0, PixelPos(639, 479));
    const std::string path = dir.path("two.PNG");
    map.saveStitch(AR::Common::String(path.c_str()));
    AR::CV::Image8 read;
    ASSERT_TRUE(AR::CV::ImageIO::readPNG(AR::Common::Path(path.c_str()), read));
    EXPECT_EQ(1280, read.size().getItem(0));
    EXPECT_EQ(480, read.size().getItem(1));
    EXPECT_EQ(255, read.at(640, 0));
    EXPECT_EQ(61, read.at(639, 479));
    EXPECT_EQ(0, read.at(0, 0));
    // Saving twice writes the same picture: the counts stay.
    const std::string again = dir.path("again.pgm");
    map.saveStitch(AR::Common::String(again.c_str()));
    map.saveStitch(AR::Common::String(again.c_str()));
    // The second save replaces the file. Appending would double the 614400 pixel bytes and repeat
    // the header.
    EXPECT_EQ(pgmHeader(1280, 480).size() + 1280u * 480u, VkTest::TempDir::read(again).size());
}

TEST(HeatMapTest, ExtensionChoosesTheFormatIgnoringCase) {
    VkTest::TempDir dir;
    HeatMap map;
    map.init(PixelPos(4, 3), 1);
    const struct {
        const char* name;
        bool written;
        bool png;
    } cases[] = {{"a.Pgm", true, false}, {"b.png", true, true}, {"c.bmp", false, false}, {"noext", false, false}};
    for (const auto& c : cases) {
        map.saveStitch(AR::Common::String(dir.path(c.name).c_str()));
        EXPECT_EQ(c.written, VkTest::TempDir::exists(dir.path(c.name))) << c.name;
        if (c.written) {
            // Looks at the first four bytes, which tell the formats apart whatever the file is
            // called. The hex escape ends before the P, as P is not a hex digit.
            EXPECT_EQ(c.png ? std::string("\x89PNG") : std::string("P5\n#"),
                      VkTest::TempDir::read(dir.path(c.name)).substr(0, 4));
        }
    }
}

TEST(HeatMapTest, SavesOnExitWhenAsked) {
    VkTest::TempDir dir;
    const std::string path = dir.path("exit.pgm");
    {
        HeatMap map;
        map.init(PixelPos(4, 3), 1);
        // The path is stored for later, and the save happens when the map is destroyed at the end
        // of this scope. The file is read after that.
        map.setSaveOnExit(true, AR::Common::String(path.c_str()));
    }
    // 4 * 3 = 12 pixel bytes follow the header.
    EXPECT_EQ(pgmHeader(4, 3).size() + 12u, VkTest::TempDir::read(path).size());
    {
        HeatMap map;
        map.init(PixelPos(4, 3), 1);
        // A path alone does not cause a save while the flag is false.
        map.setSaveOnExit(false, AR::Common::String(dir.path("no.pgm").c_str()));
    }
    EXPECT_FALSE(VkTest::TempDir::exists(dir.path("no.pgm")));
}

}  // namespace
