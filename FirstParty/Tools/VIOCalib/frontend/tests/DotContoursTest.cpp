// Contours and dots: the contour finder's limits, the dot tests of contourToDot,
// the moment fit and the hole test.
#include "VIOCalib/frontend/DotPatternDetector.h"

#include "DetectorTestSupport.h"

#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <cmath>
#include <string>

namespace {

using AR::CV::Image24;
using AR::CV::Image8;
using VIOCalib::DetectedDot;
using VIOCalib::DotPatternDetector;
using VIOCalib::DotPtr;
using VIOCalibTest::makeImage;

// A 200 x 100 camera unless told otherwise.
struct Fixture : VIOCalibTest::DetectorFixture {
    // inner is a piece of configuration XML passed on to the base fixture. The small default frame
    // keeps the border limits easy to reach: x from 2 to below 198 and y from 2 to below 98.
    explicit Fixture(const std::string& inner = "", int width = 200, int height = 100)
        : DetectorFixture(inner, width, height) {}
};

// Points on an axis-aligned ellipse, starting at angle 0 and without repeating the first point at
// the end. Four points with radius 3 around (50, 40) are about (53, 40), (50, 43), (47, 40) and
// (50, 37).
VIO::Vec2FVector circlePoints(int n, float cx, float cy, float rx, float ry) {
    VIO::Vec2FVector p;
    for (int i = 0; i < n; ++i) {
        const double t = 2 * M_PI * i / n;
        p.push_back(VIO::V2(float(cx + rx * std::cos(t)), float(cy + ry * std::sin(t))));
    }
    return p;
}

TEST(FindContoursTest, ContoursOfAnImageAndTheContourLimit) {
    VkTest::LogCapture capture(AR::Common::Logger::LEVEL_INFO);
    // 5000 separate pixels fill the list: a full list counts as overflow.
    Image8 spots = makeImage(200, 100, 0);
    // 50 rows of 100 pixels, each separated from the next by a zero pixel, so no two spots join
    // into one contour.
    for (int y = 0; y < 100; y += 2)
        for (int x = 0; x < 200; x += 2) spots.at(x, y) = 255;
    AR::Common::SmartPtr<DotPatternDetector::FindContours> finder(new DotPatternDetector::FindContours(200));
    EXPECT_EQ(200, finder->getStride());
    DotPatternDetector::Contours contours;
    EXPECT_FALSE(finder->findContours(spots, contours));
    // An overflow hands back nothing at all, not the contours found so far.
    EXPECT_EQ(0u, contours.size());
    EXPECT_EQ(1, capture.countEnding("ERROR: Contour buffer full"));
    // The search counts two points per spot, although the contours returned further down hold one
    // point each.
    EXPECT_EQ(1, capture.countEnding("INFO: Found 5000 contours with 10000 points"));

    // Clearing the last spot leaves 4999, one below the limit, which is the largest number that
    // still succeeds.
    spots.at(198, 98) = 0;
    EXPECT_TRUE(finder->findContours(spots, contours));
    ASSERT_EQ(4999u, contours.size());
    ASSERT_EQ(1u, contours[0].size());
    EXPECT_EQ(VIO::V2(0.f, 0.f), contours[0][0]);
    // Contours come in scan order, row by row. With (198, 98) gone, the last one is the spot to
    // its left.
    EXPECT_EQ(VIO::V2(196.f, 98.f), contours[4998][0]);

    // Appends; another stride is reported and still searched.
    Image8 wide = makeImage(300, 10, 0);
    // The value 1 is enough; the finder does not need 255 to treat a pixel as part of a blob.
    wide.at(5, 5) = 1;
    EXPECT_TRUE(finder->findContours(wide, contours));
    // The 4999 contours of the previous call are still in the list, plus one new one. A caller
    // that wants only the current image has to clear the list first.
    EXPECT_EQ(5000u, contours.size());
    EXPECT_EQ(1, capture.asserts("stride == binaryIm.stride()"));
}

TEST(FindContoursTest, FullContourListFailsTheDetection) {
    VkTest::LogCapture capture;
    Fixture f("", 400, 200);
    DotPatternDetector detector(f.spec, f.config, f.imageConfig);
    // A dark pixel every 4 pixels: 5000 blobs after thresholding.
    Image8 image = makeImage(400, 200, 220);
    // 50 rows of 100 dark pixels on a light ground. The gap of three pixels keeps the blobs apart
    // after thresholding, so the whole detection meets the same limit as the finder alone.
    for (int y = 1; y < 200; y += 4)
        for (int x = 1; x < 400; x += 4) image.at(x, y) = 20;
    VIOCalib::Detected2DCalibPattern result(f.spec);
    EXPECT_FALSE(detector.detect(VIO::FrameId(AR::Common::TimeStamp::fromNanoSeconds(1), 0), image, result));
    // The overflow has its own counter, so it is not mistaken for a frame without a marker.
    EXPECT_EQ(1, detector.getStats().numFailBecauseContourBuffFull);
    EXPECT_EQ(1, capture.countEnding("ERROR: Contour buffer full"));
}

TEST(ContourToDotTest, BorderTestDropsContoursSilently) {
    VkTest::LogCapture capture(AR::Common::Logger::LEVEL_VERBOSE);
    Fixture f;
    DotPatternDetector detector(f.spec, f.config, f.imageConfig);
    Image24 none;
    struct Case {
        float x, y;
        bool crosses;
    };
    // The lower limit is inclusive and the upper one exclusive: 2 is accepted and 1.99 is not,
    // 197.99 is accepted and 198 is not. The same holds for y with 98.
    const Case cases[] = {{1.9f, 50, true},  {198, 50, true}, {100, 1.99f, true},
                          {100, 98, true},   {2, 2, false},   {197.99f, 97.99f, false}};
    for (const Case& c : cases) {
        // The circle around (100, 50) with radius 4 is far from the frame, so the added point
        // alone decides the result.
        VIO::Vec2FVector points = circlePoints(20, 100, 50, 4, 4);
        points.push_back(VIO::V2(c.x, c.y));
        EXPECT_EQ(c.crosses, detector.contourCrossesBorder(points)) << c.x << "," << c.y;
    }
    VIO::Vec2FVector cut = circlePoints(20, 100, 50, 4, 4);
    cut.push_back(VIO::V2(1.9f, 50.f));
    capture.clear();
    EXPECT_EQ(nullptr, detector.contourToDot(cut, none));
    // Not even the verbose line about points per pixel appears, so the border test runs before
    // that line is written.
    EXPECT_TRUE(capture.lines().empty());
}

TEST(ContourToDotTest, SinglePointIsAUnitDot) {
    VkTest::LogCapture capture(AR::Common::Logger::LEVEL_VERBOSE);
    Fixture f;
    DotPatternDetector detector(f.spec, f.config, f.imageConfig);
    Image24 none;
    VIO::Vec2FVector one;
    one.push_back(VIO::V2(40.f, 30.f));
    DotPtr dot(detector.contourToDot(one, none));
    ASSERT_TRUE(dot);
    EXPECT_EQ(VIO::V2(40.f, 30.f), dot->position);
    EXPECT_EQ(VIO::M2x2(1.f, 0.f, 0.f, 1.f), dot->ellipse);
    // One point becomes a circle of radius 1: area pi, and a circumference of 2 * pi = 6.283,
    // which gives the logged 1 / 6.283 = 0.159155 points per pixel.
    EXPECT_FLOAT_EQ(3.1415927f, dot->area);
    EXPECT_EQ(1, capture.countEnding("VERBOSE: Contour with 1 points has 0.159155 pointsPerPix"));
}

TEST(ContourToDotTest, ShortContoursTakeTheMomentFit) {
    VkTest::LogCapture capture(AR::Common::Logger::LEVEL_INFO);
    // Lowering the minimum to 3 lets a contour of four points reach fitEllipse. Four points cannot
    // fix the five parameters of an ellipse, so the determinant is 0 and the fallback runs.
    Fixture f("<DotPatternDetector minPointsForEllipseFit=\"3\"/>");
    DotPatternDetector detector(f.spec, f.config, f.imageConfig);
    Image24 none;
    const VIO::Vec2FVector four = circlePoints(4, 50, 40, 3, 3);
    DotPtr dot(detector.contourToDot(four, none));
    ASSERT_TRUE(dot);
    EXPECT_EQ(1, capture.countEnding("INFO: Contour with 4 points rejected by fitEllipse (determinant 0). Fallback "
                                     "to short contour method."));
    VIO::V2 c;
    VIO::M2x2 Q;
    // The fallback is compared with a direct call on the same points, so the test holds whatever
    // scale the moment fit uses.
    VIOCalib::fitEllipseSimple(four, c, Q);
    EXPECT_EQ(c, dot->position);
    EXPECT_EQ(Q, dot->ellipse);
}

TEST(ContourToDotTest, MomentFitInvertsTheScaledCovariance) {
    // Points (0,0), (4,0), (0,2), (4,2): centre (2,1), vxx 4, vyy 1, vxy 0.
    VIO::Vec2FVector p;
    p.push_back(VIO::V2(0.f, 0.f));
    p.push_back(VIO::V2(4.f, 0.f));
    p.push_back(VIO::V2(0.f, 2.f));
    p.push_back(VIO::V2(4.f, 2.f));
    VIO::V2 c;
    VIO::M2x2 Q;
    VIOCalib::fitEllipseSimple(p, c, Q);
    EXPECT_EQ(VIO::V2(2.f, 1.f), c);
    // The covariance is multiplied by 1.7 before it is inverted: 1 / (1.7 * 4) = 0.147 along x and
    // 1 / (1.7 * 1) = 0.588 along y. The wider direction gets the smaller entry.
    EXPECT_FLOAT_EQ(1 / (1.7f * 4), Q.getItem(0, 0));
    EXPECT_FLOAT_EQ(1 / 1.7f, Q.getItem(1, 1));
    EXPECT_FLOAT_EQ(0, Q.getItem(0, 1));
    // Collinear points: a singular covariance gives the identity.
    VIO::Vec2FVector line;
    // Points (10, 20) to (14, 28) on a line of slope 2: vxx 2, vyy 8, vxy 4, so the determinant is
    // 2 * 8 - 4 * 4 = 0. The mean (12, 24) is still valid.
    for (int i = 0; i < 5; ++i) line.push_back(VIO::V2(float(10 + i), float(20 + 2 * i)));
    VIOCalib::fitEllipseSimple(line, c, Q);
    EXPECT_EQ(VIO::V2(12.f, 24.f), c);
    EXPECT_EQ(VIO::M2x2(1.f, 0.f, 0.f, 1.f), Q);
    Fixture f;
    DotPatternDetector detector(f.spec, f.config, f.imageConfig);
    Image24 none;
    DotPtr dot(detector.contourToDot(line, none));
    EXPECT_TRUE(dot);
}

TEST(ContourToDotTest, RejectedShapes) {
    struct Case {
        const char* name;
        VIO::Vec2FVector points;
        const char* line;  // the INFO line, or null for a silent rejection
    };
    Fixture f("", 640, 480);
    DotPatternDetector detector(f.spec, f.config, f.imageConfig);
    Image24 none;
    // Five rounds of the same 20 points put 100 points on a circumference of 31.4 pixels, about
    // 3.2 per pixel.
    VIO::Vec2FVector ragged;
    for (int k = 0; k < 5; ++k)
        for (const VIO::V2& p : circlePoints(20, 100, 100, 5, 5)) ragged.push_back(p);
    VIO::Vec2FVector arc;
    // The right part of a circle around (-10, 100): the fitted centre lies left of the frame.
    for (int i = 0; i < 40; ++i) {
        // The angle runs from -1.2 to 1.2, so x stays between about 4.5 and 30. All points pass
        // the border test, and only the fitted centre at x = -10 is outside.
        const double t = -1.2 + 2.4 * i / 39;
        arc.push_back(VIO::V2(float(-10 + 40 * std::cos(t)), float(100 + 40 * std::sin(t))));
    }
    // The first two shapes lie well inside the 640 x 480 frame, so the border test cannot reject
    // them. The first has axes 60 and 3, a ratio of 20, and the second is round but has a radius
    // of 80.
    const Case cases[] = {
        {"elongated", circlePoints(40, 200, 200, 60, 3), "rejected because ill-conditioned"},
        {"large", circlePoints(200, 300, 240, 80, 80), "rejected because svMax="},
        {"centre outside", arc, "outside image"},
        {"ragged", ragged, nullptr},
    };
    for (const Case& c : cases) {
        VkTest::LogCapture capture(AR::Common::Logger::LEVEL_INFO);
        EXPECT_EQ(nullptr, detector.contourToDot(c.points, none)) << c.name;
        if (c.line) {
            EXPECT_EQ(1, capture.count(c.line)) << c.name;
        } else {
            EXPECT_TRUE(capture.lines().empty()) << c.name;
        }
    }
}

TEST(FindDotsTest, DebugImagesOnlyWhenAskedAndTheSameDots) {
    for (bool images : {false, true}) {
        VkTest::TempDir dir;
        Fixture f("<Save debugSaveDir=\"" + dir.dir() + "\"/><DotPatternDetector><Logging saveDotFinderImages=\"" +
                      (images ? "true" : "false") + "\"/></DotPatternDetector>",
                  120, 80);
        DotPatternDetector detector(f.spec, f.config, f.imageConfig);
        detector.setIdForDebug(VIO::FrameId(AR::Common::TimeStamp::fromNanoSeconds(1), 0));
        DotPatternDetector::Contours contours;
        contours.push_back(circlePoints(24, 30, 30, 5, 5));
        contours.push_back(circlePoints(24, 80, 40, 6, 4));
        // Centred at x = 1 with a half width of 6, this contour reaches x = -5 and is dropped,
        // which leaves two dots from three contours.
        contours.push_back(circlePoints(24, 1, 40, 6, 4));
        DotPatternDetector::DetectedDots dots;
        VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_ERROR);
        detector.findDots(makeImage(120, 80, 100), contours, dots);
        ASSERT_EQ(2u, dots.size());
        EXPECT_NEAR(30, dots[0]->position.getItem(0), 1e-3);
        EXPECT_NEAR(40, dots[1]->position.getItem(1), 1e-3);
        // Counts the directory entries except those starting with a dot, which also skips the
        // entries for the directory itself and its parent.
        int files = 0;
        DIR* d = opendir(dir.dir().c_str());
        while (dirent* e = readdir(d)) files += e->d_name[0] != '.';
        closedir(d);
        EXPECT_EQ(images ? 2 : 0, files);
        if (images) {
            EXPECT_TRUE(VkTest::TempDir::exists(dir.path("Time=0.000s Cam 0  0 DetectedContours.pgm")));
            EXPECT_TRUE(VkTest::TempDir::exists(dir.path("Time=0.000s Cam 0  1 Dots.pgm")));
        }
    }
}

TEST(DotIsEmptyTest, LightCentreOnlyInsideTheInnerEllipse) {
    Fixture f;
    DotPatternDetector detector(f.spec, f.config, f.imageConfig);
    Image24 none;
    // Marker radius 8: the test looks within (r / 2R) = 1/4 of it, 2 pixels.
    const VIO::M2x2 Q(1 / 64.f, 0.f, 0.f, 1 / 64.f);
    // The matrix entry 1 / 64 is 1 over the squared radius, so the radius is 8, and the area 201
    // is pi * 64 rounded.
    const DotPtr dot(new DetectedDot(VIO::V2(50.5f, 50.5f), 201, Q));
    Image8 ring = makeImage(100, 100, 0);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) {
            const double d = std::hypot(x - 50.5, y - 50.5);
            // Pixels from 2.5 to 8 away are set. The hole is slightly wider than the 2 pixels
            // looked at, so the ring itself does not affect the result.
            if (d < 8 && d > 2.5) ring.at(x, y) = 255;
        }
    EXPECT_TRUE(detector.dotIsEmpty(dot, ring, none));
    // Pixel (52, 50) is hypot(1.5, 0.5) = 1.58 from the centre, less than 2, so this single set
    // pixel is enough to make the dot count as filled.
    ring.at(52, 50) = 255;  // inside the inner ellipse
    EXPECT_FALSE(detector.dotIsEmpty(dot, ring, none));
    // The previous pixel is cleared so that the next check depends on the centre pixel alone, 0.71
    // from the centre.
    ring.at(52, 50) = 0;
    ring.at(50, 50) = 255;  // the centre pixel itself
    EXPECT_FALSE(detector.dotIsEmpty(dot, ring, none));

    // Near the frame only the pixels inside are looked at; the debug image marks them.
    const DotPtr corner(new DetectedDot(VIO::V2(1.f, 1.f), 201, Q));
    Image8 blank = makeImage(100, 100, 0);
    Image24 dbg;
    dbg.allocPixels(AR::CV::PixelPos(100, 100), AR::Common::MEMORY_ALIGNMENT_16);
    // The image is set to black so that the channel values checked below can only come from the
    // call.
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) dbg.at(x, y) = AR::CV::Pixel24{0, 0, 0};
    VkTest::LogCapture capture;
    EXPECT_TRUE(detector.dotIsEmpty(corner, blank, dbg));
    // The ellipse around (1, 1) reaches down to -7, so this also shows that pixels with negative
    // coordinates are not accessed.
    EXPECT_EQ(0, capture.allAsserts());
    EXPECT_EQ(128, dbg.at(1, 1).r);
    // Blue marks the full ellipse: (6, 6) is 7.07 from the centre, within 8, and (7, 7) is 8.49
    // away and stays black. Green marks the inner ellipse of 2 pixels, which contains (2, 1).
    EXPECT_EQ(128, dbg.at(6, 6).b);
    EXPECT_EQ(0, dbg.at(7, 7).b);
    EXPECT_EQ(128, dbg.at(2, 1).g);
}

}  // namespace
