/*
 * Runs the writer against real files in a temporary directory and judges it by file names, log
 * lines and decoded pixels. The drawing tests take the file name from the living writer, draw, and
 * load the picture after the writer's scope has ended. Both camera images share one file, with
 * camera 1 to the right, so its x coordinates are shifted by the width of one image. The frame
 * index is shared by the writers of the process, so the tests read it first and compare against
 * that value.
 */
#include "VIO/trackers/DebugImageWriterSFC.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "AR/CV/Draw.h"
#include "AR/CV/Image/ImageIO.h"
#include "DiagnosticsTestSupport.h"
#include "VIO/features/InStateFeature.h"
#include "VIO/features/OutStateFeature.h"
#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"

namespace {

using AR::CV::Image24;
using AR::CV::Pixel24;
using AR::CV::PixelPos;
using Writer = VIO::DebugHelper::DebugImageWriterSFC;
using namespace DiagTest;

constexpr uint8_t kGrey = 100;

// Compares without tolerance, which works on the saved pictures because PNG stores colours without
// loss.
bool is(const Pixel24& p, uint8_t r, uint8_t g, uint8_t b) { return p.r == r && p.g == g && p.b == b; }

// Pixels of the saved picture that differ from the grey background.
std::set<std::pair<int, int>> coloured(const Image24& image, const Pixel24& colour) {
    // Collects the (x, y) pairs, x first, whose colour equals the argument in all three channels.
    // A pixel of a slightly different shade is left out.
    std::set<std::pair<int, int>> s;
    for (int y = 0; y < image.size().getItem(1); ++y)
        for (int x = 0; x < image.size().getItem(0); ++x)
            if (is(image.at(x, y), colour.r, colour.g, colour.b)) s.insert(std::make_pair(x, y));
    return s;
}

// GoogleTest builds a new fixture for each test, so the tests share neither the directory nor the
// grey pair. The frame index lives outside the fixture and does carry over.
class DebugImageWriterSFCTest : public ::testing::Test {
protected:
    std::string pattern(const char* name) { return dir.path(name); }
    Image24 load(const std::string& path) {
        // The check is an EXPECT because an ASSERT cannot be used in a function that returns a
        // value. After a failed read the caller goes on with whatever the image then holds.
        Image24 image;
        EXPECT_TRUE(AR::CV::ImageIO::readRGB24Image(AR::Common::Path(path.c_str()), image)) << path;
        return image;
    }

    VkTest::TempDir dir;
    // Two images of equal size, as the writer accepts no other pair. Side by side they give a
    // picture of 128 by 48.
    Frame pair{{PixelPos(64, 48), PixelPos(64, 48)}, kStamp, kGrey};
};

TEST_F(DebugImageWriterSFCTest, FileIndexFormatsTheNameAndSavesTheGreyPairSideBySide) {
    // Must be read before the writer is built, since construction moves the index on.
    const int index = Writer::peekFrameIndexForTesting();
    const std::string p = pattern("frame%.5d.png");
    {
        // Declared before the writer, so it is destroyed after it and covers the writer's whole
        // life.
        VkTest::LogCapture log;
        Writer writer(true, pair.pyramids, AR::Common::String(p.c_str()));
        char name[64];
        // The precision pads with zeros to five digits, so index 7 gives frame00007.png.
        std::snprintf(name, sizeof name, "frame%.5d.png", index);
        EXPECT_EQ(dir.path(name), writer.getFileName().c_str());
        // The index has moved while the writer is still alive, so it is construction that takes a
        // number and not the end of the scope.
        EXPECT_EQ(index + 1, Writer::peekFrameIndexForTesting());
    }
    char name[64];
    std::snprintf(name, sizeof name, "frame%.5d.png", index);
    const Image24 saved = load(dir.path(name));
    // Width is 64 + 64 = 128 and the height stays 48. The pixel (127, 47) checked below is the
    // last one of camera 1's half.
    EXPECT_EQ(128, saved.size().getItem(0));
    EXPECT_EQ(48, saved.size().getItem(1));
    EXPECT_TRUE(is(saved.at(127, 47), kGrey, kGrey, kGrey));
}

TEST_F(DebugImageWriterSFCTest, TheFirstFileOfTheDefaultPatternIsFrame00000) {
    // The pattern below has no directory, so the working directory decides where the file lands.
    // It has to be switched before the writer is built.
    VkTest::ScopedWorkingDir inDir(dir.dir());
    // The name frame00000 can be tested just while no writer has taken an index in this process.
    // When other tests ran first the test is skipped rather than failed.
    if (Writer::peekFrameIndexForTesting() != 0) GTEST_SKIP() << "another writer of this process came first";
    { Writer writer(true, pair.pyramids, AR::Common::String("frame%.5d.png")); }
    EXPECT_TRUE(VkTest::TempDir::exists(dir.path("frame00000.png")));
}

TEST_F(DebugImageWriterSFCTest, DisabledOrUnusablePyramidsWriteNothingAndKeepTheIndex) {
    const int index = Writer::peekFrameIndexForTesting();
    const std::string p = pattern("off%d.png");
    { Writer writer(false, pair.pyramids, AR::Common::String(p.c_str())); }
    // One pyramid breaks the rule on the count, and the next pair breaks the rule on equal sizes.
    Frame mono({PixelPos(64, 48)});
    Frame mixed({PixelPos(640, 480), PixelPos(320, 240)});
    // Capture starts after the disabled writer, so the counts below belong to the three enabled
    // writers that follow.
    VkTest::LogCapture log;
    { Writer writer(true, mono.pyramids, AR::Common::String(p.c_str())); }
    { Writer writer(true, mixed.pyramids, AR::Common::String(p.c_str())); }
    { Writer writer(true, pair.pyramids, AR::Common::String(dir.path("two%d%d.png").c_str())); }
    EXPECT_EQ(1, log.count("ERROR: DebugImageWriterSFC requires 2 input pyramids - given 1"));
    EXPECT_EQ(1, log.asserts("Pyrs.numImgPyramids() == 2"));
    EXPECT_EQ(1, log.count("ERROR: DebugImageWriterSFC requires same size of pyramids - given (640,480) and (320,240)"));
    // The pattern with two number conversions is turned down although its pyramids are fine.
    EXPECT_EQ(1, log.count("refused"));
    // Four writers were built and none took a number. With index 3, the file off3.png must
    // therefore be absent.
    EXPECT_EQ(index, Writer::peekFrameIndexForTesting());
    EXPECT_FALSE(VkTest::TempDir::exists(dir.path("off" + std::to_string(index) + ".png")));
}

TEST_F(DebugImageWriterSFCTest, ExtensionsPngInCapitalsAndPgmWriteJpgDoesNot) {
    VkTest::LogCapture log;
    { Writer writer(true, pair.pyramids, AR::Common::String(pattern("caps%d.PNG").c_str())); }
    { Writer writer(true, pair.pyramids, AR::Common::String(pattern("grey%d.pgm").c_str())); }
    { Writer writer(true, pair.pyramids, AR::Common::String(pattern("photo%d.jpg").c_str())); }
    // Three writers ran on good pyramids, and two report a save: the capital PNG and the pgm. The
    // extension is thus matched without regard to case.
    EXPECT_EQ(2, log.count("INFO: saved "));
    EXPECT_EQ(0, log.count(".jpg"));
}

TEST_F(DebugImageWriterSFCTest, MarkersOfBothCamerasAndCrossesOfOutliers) {
    const std::string p = pattern("markers%d.png");
    // The larger pair gives a file 1280 wide, so camera 1's x values are shifted by 640.
    Frame vga({PixelPos(640, 480), PixelPos(640, 480)}, kStamp, kGrey);
    VIO::InStateFeatureVector inState;
    inState.resize(2);
    // Camera 1's marker at x 10 lands at x 650 in the file.
    setUp(inState[0], 3, V3(0, 0, 1), predictedOnly(30, 30), trackedAt(10.0f, 20.0f, 30.0f, 30.0f));
    // An outlier at (8, 8) gets its cross; at (7, 8) it gets none.
    setUp(inState[1], 4, V3(0, 0, 1), outlierAt(8.0f, 8.0f, 40.0f, 30.0f), outlierAt(7.0f, 8.0f, 40.0f, 30.0f));
    std::string file;
    {
        Writer writer(true, vga.pyramids, AR::Common::String(p.c_str()));
        file = writer.getFileName().c_str();
        // Has to happen inside the scope, as the file is loaded right after it ends.
        writer.draw(vga.pyramids, inState);
    }
    const Image24 saved = load(file);
    ASSERT_EQ(1280, saved.size().getItem(0));
    const Pixel24 red = {255, 0, 0};
    const auto reds = coloured(saved, red);
    // The radius-8 ring around (10, 20) of camera 1.
    EXPECT_EQ(1u, reds.count(std::make_pair(650 + 7, 20)));
    // The points lie 7 pixels from the centre (640 + 10, 20): (657, 20) to the right, (650, 27)
    // below and (643, 20) to the left.
    EXPECT_EQ(1u, reds.count(std::make_pair(650, 20 + 7)));
    EXPECT_EQ(1u, reds.count(std::make_pair(650 - 7, 20)));
    // Camera 0's cross arms run from 0 to 15 on row 8 and column 8.
    for (int d = 0; d < 16; ++d) {
        EXPECT_EQ(1u, reds.count(std::make_pair(d, 8))) << d;
        EXPECT_EQ(1u, reds.count(std::make_pair(8, d))) << d;
    }
    // The arm covers 8 - 8 = 0 to 8 + 7 = 15, so x 16 is the first pixel past it. An outlier at x
    // 7 would need an arm from 7 - 8 = -1, outside the image.
    EXPECT_EQ(0u, reds.count(std::make_pair(16, 8)));
    // Camera 1's outlier at (7, 8) has no cross, but its line from (40, 30) ends there.
    EXPECT_EQ(0u, reds.count(std::make_pair(640 + 0, 8)));
    // A cross at (7, 8) would have coloured column 7 in this row too.
    EXPECT_EQ(0u, reds.count(std::make_pair(640 + 7, 1)));
    EXPECT_EQ(1u, reds.count(std::make_pair(640 + 7, 8)));
    EXPECT_EQ(1u, reds.count(std::make_pair(640 + 40, 30)));
}

TEST_F(DebugImageWriterSFCTest, NewOutOfStateFeaturesCountOncePerCameraImage) {
    const std::string p = pattern("new%d.png");
    VIO::OutStateFeature features[5];
    VIO::OutStateFeaturePtrVector list;
    AR::Common::FlatSet<int> created;
    // Ids 100 to 104 are tracked in both cameras and are all in the created set. The new-feature
    // counter should thus read 5 * 2 = 10, while the count per camera stays 5.
    for (int i = 0; i < 5; ++i) {
        setUp(features[i], 100 + i, V3(0, 0, 1), trackedAt(20.0f + 5 * i, 30.0f, 20.0f + 5 * i, 30.0f),
              trackedAt(20.0f + 5 * i, 30.0f, 20.0f + 5 * i, 30.0f));
        // The list holds pointers into the array, so the array has to outlive the draw call.
        list.push_back(&features[i]);
        created.insert(100 + i);
    }
    std::string file;
    Image24 expected;
    ASSERT_TRUE(expected.allocPixels(PixelPos(64, 48), AR::Common::MEMORY_ALIGNMENT_16));
    // Cleared by hand so that the pixels matching the text colour are exactly those of the number
    // drawn next.
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) expected.at(x, y) = Pixel24{0, 0, 0};
    const Pixel24 pink = {255, 200, 255};
    // The reference number comes from the drawing library, which spares the test a copy of the
    // glyph shapes.
    AR::CV::Draw::drawNumber(expected, 10, PixelPos(32, 5), pink);
    {
        Writer writer(true, pair.pyramids, AR::Common::String(p.c_str()));
        file = writer.getFileName().c_str();
        writer.draw(pair.pyramids, list, created);
    }
    const Image24 saved = load(file);
    // "10" at (32, 5) of camera 0's image, in the new-feature colour.
    for (const auto& px : coloured(expected, pink)) EXPECT_TRUE(is(saved.at(px.first, px.second), 255, 200, 255));
    // The count 5 at (20, 5) and the outliers 0 at (20, 13) in blue.
    Image24 counts;
    ASSERT_TRUE(counts.allocPixels(PixelPos(64, 48), AR::Common::MEMORY_ALIGNMENT_16));
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) counts.at(x, y) = Pixel24{0, 0, 0};
    const Pixel24 blue = {0, 0, 255};
    AR::CV::Draw::drawNumber(counts, 5, PixelPos(20, 5), blue);
    AR::CV::Draw::drawNumber(counts, 0, PixelPos(20, 13), blue);
    // Compares in one direction: a pixel of the reference digits must be blue in the file, and
    // other pixels may hold anything. No x shift is needed because the digits belong to camera 0.
    for (const auto& px : coloured(counts, blue)) EXPECT_TRUE(is(saved.at(px.first, px.second), 0, 0, 255));
}

TEST_F(DebugImageWriterSFCTest, TrackSegmentsOfTheLastEightFrames) {
    const std::string p = pattern("tracks%d.png");
    VIO::DebugHelper::FeatureTracks tracks;
    // Segment (10,40)-(20,40) starts 9 frames back, (30,40)-(40,40) 8 frames back.
    tracks.addFeatureObservation(5, 11, 0, PixelPos(10, 40), true);
    tracks.addFeatureObservation(5, 12, 0, PixelPos(20, 40), false);
    VIO::InStateFeatureVector inState;
    inState.resize(1);
    // The feature has id 5, the id under which the observations were recorded. Its prediction at
    // (60, 5) keeps clear of row 40, where the pixels are sampled.
    setUp(inState[0], 5, V3(0, 0, 1), predictedOnly(60, 5), predictedOnly(60, 5));
    // A second track object keeps the two segments apart. In one object, (20, 40) and (30, 40)
    // would be neighbouring observations of the same feature.
    VIO::DebugHelper::FeatureTracks later;
    later.addFeatureObservation(5, 12, 0, PixelPos(30, 40), true);
    later.addFeatureObservation(5, 13, 0, PixelPos(40, 40), false);
    std::string file;
    {
        Writer writer(true, pair.pyramids, AR::Common::String(p.c_str()));
        file = writer.getFileName().c_str();
        const VIO::OutStateFeaturePtrVector none;
        const VIO::FeatureBasePtrVector noMap;
        writer.draw(tracks, 20, inState, none, noMap);
        writer.draw(later, 20, inState, none, noMap);
    }
    const Image24 saved = load(file);
    // x 15 is the middle of the first segment, whose older end is 20 - 11 = 9 frames back, so
    // nothing is drawn. x 35 is the middle of the second, which starts 20 - 12 = 8 frames back and
    // still shows.
    EXPECT_TRUE(is(saved.at(15, 40), kGrey, kGrey, kGrey));
    // The newer observation's flag is clear: the dim colour.
    EXPECT_TRUE(is(saved.at(35, 40), 80, 0, 0));
}

TEST_F(DebugImageWriterSFCTest, EmptyContainersStillDrawTheirCountersAsZero) {
    const std::string p = pattern("empty%d.png");
    std::string file;
    {
        Writer writer(true, pair.pyramids, AR::Common::String(p.c_str()));
        file = writer.getFileName().c_str();
        // One empty list serves for both arguments, so the picture holds no feature marks that
        // could cover the digits.
        const VIO::FeatureBasePtrVector none;
        writer.draw(pair.pyramids, none, none);
    }
    const Image24 saved = load(file);
    // Glyph 0 centred at (47, 5): its top row 111 at y 3.
    for (int x = 46; x <= 48; ++x) EXPECT_TRUE(is(saved.at(x, 3), 0, 255, 0)) << x;
    // The middle of the digit 0 is open, so the background must show through there.
    EXPECT_TRUE(is(saved.at(47, 5), kGrey, kGrey, kGrey));
}

}  // namespace
