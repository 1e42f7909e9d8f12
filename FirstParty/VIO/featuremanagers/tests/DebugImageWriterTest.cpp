// The map feature debug image: the RGB copy, the shared frame counter and the
// checked file name, the markers and where they may be drawn.
#include "VIO/featuremanagers/DebugImageWriter.h"

#include <gtest/gtest.h>

#include <memory>

#include "StereoTestSupport.h"
#include "VIO/features/InStateFeature.h"
#include "VkTest/TempDir.h"

namespace {

using VIO::DebugImageWriter;

// A 160 x 120 grey ramp with a pyramid built over it. The image is declared before the pyramids,
// so it outlives the object that was given its raw pointer.
struct Frame {
    Frame() : image(StereoTest::makeImage(160, 120, [](int x, int y) { return (x * 3 + y) % 200; })) {
        VIO::ImgPtrVector list(1);
        list.addImage(0, image.get());
        pyramids.setImages(list, true, 1);
    }
    const VIO::ImgPyramid8UWithIdx& pyramid() const { return pyramids.getImgPyramid(0); }
    std::unique_ptr<AR::CV::Image8> image;
    VIO::ImgPyramids pyramids;
};

bool isColour(const AR::CV::Image24& image, int x, int y, const AR::CV::Pixel24& c) {
    // Rows are stepped by the buffer width, not the visible width, because a row may be padded;
    // stepping by size() would read shifted pixels in such an image.
    const AR::CV::Pixel24& p = image.pixels()[size_t(y) * size_t(image.bufferSize().getItem(0)) + size_t(x)];
    return p.r == c.r && p.g == c.g && p.b == c.b;
}

int countColour(const AR::CV::Image24& image, const AR::CV::Pixel24& c) {
    int n = 0;
    for (int y = 0; y < image.size().getItem(1); ++y)
        for (int x = 0; x < image.size().getItem(0); ++x) n += isColour(image, x, y, c) ? 1 : 0;
    return n;
}

TEST(DebugImageWriter, DisabledWritersTouchNothing) {
    const Frame frame;
    // The counter is static and other tests in the program advance it, so it is compared with its
    // value on entry and not with zero.
    const int32_t before = DebugImageWriter::frameIdx;
    for (int i = 0; i < 2; ++i) {
        DebugImageWriter writer(false, frame.pyramid(), AR::Common::String("map_%d.jpg"));
        EXPECT_EQ(nullptr, writer.getImage().pixels());
        EXPECT_EQ(-1, writer.getTimestamp());
        EXPECT_FALSE(writer.write(90));
    }
    EXPECT_EQ(before, DebugImageWriter::frameIdx);
}

TEST(DebugImageWriter, EnabledWritersCopyTheImageAndNameConsecutiveFiles) {
    VkTest::TempDir dir;
    // The file names are relative: write() lands in the temporary directory only because the
    // working directory is switched before any writer is made.
    VkTest::ScopedWorkingDir inDir(dir.dir());
    const Frame frame;
    // An enabled writer takes the next counter value when it is constructed, so the two names
    // carry n and n + 1. Another enabled writer made in between would shift them.
    const int32_t n = DebugImageWriter::frameIdx;
    DebugImageWriter first(true, frame.pyramid(), AR::Common::String("map_%04d.jpg"));
    DebugImageWriter second(true, frame.pyramid(), AR::Common::String("map_%04d.jpg"));
    char a[32], b[32];
    std::snprintf(a, sizeof a, "map_%04d.jpg", int(n));
    std::snprintf(b, sizeof b, "map_%04d.jpg", int(n + 1));
    EXPECT_STREQ(a, first.getFileName().c_str());
    EXPECT_STREQ(b, second.getFileName().c_str());
    EXPECT_EQ(1000000000, first.getTimestamp());
    // The ramp gives (17 * 3 + 9) % 200 = 60 here, and the copy has to repeat that value in all
    // three channels.
    const unsigned char grey = frame.image->at(17, 9);
    EXPECT_TRUE(isColour(first.getImage(), 17, 9, AR::CV::Pixel24{grey, grey, grey}));
    EXPECT_TRUE(first.write(90));
    EXPECT_TRUE(VkTest::TempDir::exists(dir.path(a)));
}

TEST(DebugImageWriter, EmptyOrRefusedFormatNamesNoFile) {
    VkTest::TempDir dir;
    VkTest::ScopedWorkingDir inDir(dir.dir());
    const Frame frame;
    // In a printf-style call with one integer, %s and %n would take that integer for a pointer,
    // and a second %d would read an argument that was never passed. Such formats must yield an
    // empty name, and write() then reports false.
    for (const char* format : {"", "%s.jpg", "map_%d_%d.jpg", "%n"}) {
        DebugImageWriter writer(true, frame.pyramid(), AR::Common::String(format));
        EXPECT_TRUE(writer.getFileName().empty()) << format;
        EXPECT_FALSE(writer.write(90)) << format;
    }
}

TEST(DebugImageWriter, MarkersNeedTheirWholeRingInside) {
    const Frame frame;
    DebugImageWriter writer(true, frame.pyramid(), AR::Common::String());
    const AR::CV::Pixel24 c = DebugImageWriter::kSelectedColour;
    // The outer ring reaches 7 pixels to the left, which from 6.5 falls outside the image. The
    // marker is dropped whole instead of being clipped, hence the count of zero.
    writer.drawFeatureMarker(6.5f, 100.0f, c);
    EXPECT_EQ(0, countColour(writer.getImage(), c));
    // From x = 8 the rings end 6 and 7 pixels away, in columns 2 and 1, so column 0 must keep its
    // image value.
    writer.drawFeatureMarker(8.0f, 100.0f, c);
    // Both rings: radius r reaches r - 1 pixels from the centre.
    EXPECT_TRUE(isColour(writer.getImage(), 8, 94, c));
    EXPECT_TRUE(isColour(writer.getImage(), 8, 93, c));
    EXPECT_TRUE(isColour(writer.getImage(), 2, 100, c));
    EXPECT_TRUE(isColour(writer.getImage(), 1, 100, c));
    EXPECT_FALSE(isColour(writer.getImage(), 0, 100, c));

    writer.drawCandidateMarker(3.0f, 50.0f);
    EXPECT_EQ(0, countColour(writer.getImage(), DebugImageWriter::kCandidateColour));
    writer.drawCandidateMarker(40.0f, 50.0f);
    // The exact count also shows that the refused marker left nothing behind. The two pixels below
    // lie 2 right and 3 down, and 3 left, of the centre (40, 50).
    EXPECT_EQ(20, countColour(writer.getImage(), DebugImageWriter::kCandidateColour));
    EXPECT_TRUE(isColour(writer.getImage(), 42, 53, DebugImageWriter::kCandidateColour));
    EXPECT_TRUE(isColour(writer.getImage(), 37, 50, DebugImageWriter::kCandidateColour));
}

TEST(DebugImageWriter, MapFeaturesAreMarkedAtTheirPredictedPixels) {
    const Frame frame;
    DebugImageWriter writer(true, frame.pyramid(), AR::Common::String());
    VIO::InStateFeature feature;
    VIO::PointWithCov m(StereoTest::frameOf(0));
    // The measured pixel is too close to the corner for a marker, so a mark found around (60, 60)
    // can only come from the prediction of camera 1.
    m.pix = VIO::V2(1.0f, 1.0f);
    feature.getTracks().init(2, m);
    feature.getTracks()[1].setPredictedLocationPix(VIO::V2(60.0f, 60.0f));
    VIO::FeatureBasePtrVector list;
    list.push_back(&feature);
    writer.drawMapFeatures(1, list, true);
    // Six pixels above the prediction, on the inner ring of the selected marker.
    EXPECT_TRUE(isColour(writer.getImage(), 60, 54, DebugImageWriter::kSelectedColour));
    writer.drawMapFeatures(1, list, false);
    // Three pixels above the prediction, inside the rings drawn before, so this pixel can be
    // checked on the same image.
    EXPECT_TRUE(isColour(writer.getImage(), 60, 57, DebugImageWriter::kCandidateColour));
}

}  // namespace
