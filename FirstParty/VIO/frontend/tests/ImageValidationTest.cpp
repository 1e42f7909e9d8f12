// Image validation (checksum, statistics, banding) and the camera self-tests.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "AR/CV/Image/ImageIO.h"
#include "VIO/rig/FullStereoCameraCalibration.h"
#include "VIO/frontend/ImageValidation.h"
#include "VIO/common/ImgPyramids.h"
#include "VkTest/FreshProcess.h"
#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"

namespace {

using AR::CV::Image8;

// The caller owns the image and must keep it alive while a pyramid uses it, because the tests hand
// out the raw pointer. The stamp is in nanoseconds and reappears as the number in the log lines.
std::unique_ptr<Image8> makeImage(int w, int h, uint8_t value, int64_t stamp = 1000) {
    std::unique_ptr<Image8> image(new Image8());
    // EXPECT rather than ASSERT, since a fatal assertion needs a function that returns void.
    EXPECT_TRUE(image->allocPixels(AR::CV::PixelPos(w, h), AR::Common::MEMORY_ALIGNMENT_16));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image->at(x, y) = value;
    image->setDataTimestamp(AR::Common::TimeStamp::fromNanoSeconds(uint64_t(stamp)));
    return image;
}

// With one level per camera the pyramid consists of the input image, so the tests know its pixels
// exactly.
VIO::TaskPerCameraVector oneLevelTasks(int cameras) {
    VIO::TaskPerCameraVector tasks;
    for (int c = 0; c < cameras; ++c) {
        VIO::TaskPerCamera task;
        task.cameraIdx = c;
        task.numLevels = 1;
        tasks.push_back(task);
    }
    return tasks;
}

// The last argument of set() is false here and true in the fisheye test; with all eight
// coefficients at zero the camera has no distortion, so expected pixels can be worked out by hand.
VIO::IntrinsicCamera pinhole(float w, float h, float f, float cx, float cy) {
    VIO::IntrinsicCamera camera;
    camera.set(VIO::IntrinsicCamera::Vec2(w, h), VIO::IntrinsicCamera::Vec2(f, f), VIO::IntrinsicCamera::Vec2(cx, cy),
               VIO::IntrinsicCamera::Vec8(0, 0, 0, 0, 0, 0, 0, 0), false);
    camera.initialize();
    return camera;
}

// Camera 1 sits baseline metres to the right of camera 0.
VIO::FullStereoCameraCalibration stereoRig(const VIO::IntrinsicCamera& camera, float baseline) {
    VIO::FullStereoCameraCalibration rig;
    rig.push_back(VIO::FullCamera(camera, VIO::SE3Pose(), 0));
    VIO::SE3Pose referenceToRight;
    // The pose maps points from the reference camera into the right one. A camera moved to the
    // right sees points moved to the left, hence the minus sign: with 0.1 m, (0, 0, 1) becomes
    // (-0.1, 0, 1).
    referenceToRight.translation() = AR::Math::Vec3F(-baseline, 0.0f, 0.0f);
    rig.push_back(VIO::FullCamera(camera, referenceToRight, 1));
    return rig;
}

// Reads the statistics back from the log line, which is where validateImage reports them.
TEST(ImageValidationTest, BandingRowAndStatistics) {
    struct Case {
        const char* name;
        int w, h;
        int stepRow;  // rows 0..stepRow hold 100, the rest 200; -1: uniform
        int expectedRow;
        float expectedMean;
        int bandingErrors;
    };
    // The last row is left out of the mean: a step after row 100 in 480 rows leaves 101 rows of
    // 100 and 378 of 200, divided by 479. A step after row 0 is still named as the largest one but
    // raises no banding error. With width 10 columns 0 and 8 are sampled, so 80 rows give 160
    // samples of 100, and 16000 / 100 = 160.
    const Case cases[] = {
        {"uniform 640x480", 640, 480, -1, -1, 100.0f, 0},
        {"step after row 100", 640, 480, 100, 100, (101.0f * 100 + 378.0f * 200) / 479.0f, 1},
        {"step after row 0", 640, 480, 0, 0, (1.0f * 100 + 478.0f * 200) / 479.0f, 0},
        // 160 samples against n = 10 * 80 / 8 = 100.
        {"width 10", 10, 81, -1, -1, 160.0f, 0},
    };
    for (const Case& c : cases) {
        std::unique_ptr<Image8> image = makeImage(c.w, c.h, 100, 777);
        // The test of stepRow in the condition keeps the uniform cases untouched; without it, -1
        // would repaint the image from row 0.
        for (int y = c.stepRow + 1; c.stepRow >= 0 && y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) image->at(x, y) = 200;
        // The statistics are logged at debug level, so the capture has to be opened at that level
        // to see them.
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_DEBUG);
        VIO::validateImage(*image, 0, true);
        const std::vector<std::string> messages = log.messages();
        // Stops before messages[0] is read from an empty list.
        ASSERT_LE(1u, messages.size()) << c.name;
        char ptr[32];
        // The log line contains the pixel address, so the expected prefix is built from the same
        // pointer at run time.
        std::snprintf(ptr, sizeof(ptr), "%p", static_cast<const void*>(image->pixels()));
        float mean = 0, deviation = 0;
        // A value that no row of the table expects, so it cannot pass for a parsed result.
        int row = 99;
        const std::string prefix = "DEBUG: LEFT time 777 size=" + std::to_string(c.w) + "," + std::to_string(c.h) +
                                   " ptr=" + ptr + " mean=";
        ASSERT_EQ(0u, messages[0].find(prefix)) << messages[0];
        ASSERT_EQ(3, std::sscanf(messages[0].c_str() + prefix.size(), "%f std=%f maxStepRow=%d", &mean, &deviation,
                                 &row))
            << c.name;
        EXPECT_EQ(c.expectedRow, row) << c.name;
        EXPECT_NEAR(c.expectedMean, mean, 1e-3f) << c.name;
        // With a width that is a multiple of 8 the number of samples equals the divisor and a
        // uniform image has no deviation at all. Width 10 breaks that equality, so its deviation
        // is not compared.
        if (c.stepRow < 0 && c.w % 8 == 0) {
            EXPECT_EQ(0.0f, deviation) << c.name;
        }
        EXPECT_EQ(c.bandingErrors, log.countEnding("ERROR: Banding detected in image 777 on row 100")) << c.name;
        // Together with the line above this also rules out a banding message that names another
        // row.
        EXPECT_EQ(c.bandingErrors, log.count("Banding")) << c.name;
    }
}

// With the flag off the statistics line disappears, but the error stays, as the total of one
// message shows.
TEST(ImageValidationTest, QuietValidationStillReportsBanding) {
    std::unique_ptr<Image8> image = makeImage(64, 8, 0, 5);
    // One bright row makes two equal steps, from row 2 to 3 and from row 3 to 4.
    for (int x = 0; x < 64; ++x) image->at(x, 3) = 255;
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_DEBUG);
    VIO::validateImage(*image, 1, false);
    // Rows 2 and 3 both step everywhere: the first one with the most steps wins.
    EXPECT_EQ(1, log.countEnding("ERROR: Banding detected in image 5 on row 2"));
    EXPECT_EQ(1u, log.messages().size());
}

// The fill values 1 and 2 do not show up in the sums, so the first and last pixel of each image
// are all that counts.
TEST(ImageValidationTest, ChecksumAddsCornerPixelsOfEveryCamera) {
    std::unique_ptr<Image8> left = makeImage(16, 16, 1), right = makeImage(16, 16, 2);
    left->at(0, 0) = 200;
    left->at(15, 15) = 100;
    right->at(0, 0) = 250;
    right->at(15, 15) = 90;
    VIO::ImgPtrVector images(2);
    images.addImage(0, left.get());
    images.addImage(1, right.get());
    VIO::ImgPyramids pyramids;
    // A pyramid set that has received no images yet adds up to 0.
    EXPECT_EQ(0, VIO::imageChecksum(pyramids));
    pyramids.setImages(images, oneLevelTasks(2), false);
    // 200 + 100 + 250 + 90 = 640, more than a byte holds, so the sum must not be kept in the pixel
    // type.
    EXPECT_EQ(640, VIO::imageChecksum(pyramids));

    VIO::ImgPtrVector leftOnly(2);
    leftOnly.addImage(0, left.get());
    // Captures what setImages logs about the absent right image, which is not under test here.
    VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_OFF);
    pyramids.setImages(leftOnly, oneLevelTasks(2), false);
    // The absent camera adds nothing, which leaves 200 + 100 = 300.
    EXPECT_EQ(300, VIO::imageChecksum(pyramids));
}

TEST(ImageValidationTest, MissingRightCameraIsReported) {
    std::unique_ptr<Image8> left = makeImage(16, 16, 50, 42);
    VIO::ImgPtrVector images(2);
    images.addImage(0, left.get());
    VIO::ImgPyramids pyramids;
    {
        // This capture ends with the block, so messages from setImages do not mix with those of
        // validateImages, which are counted below.
        VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_OFF);
        pyramids.setImages(images, oneLevelTasks(2), false);
    }
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_DEBUG);
    VIO::validateImages(pyramids);
    EXPECT_EQ(1, log.countEnding("DEBUG: VALIDATE_ONLINE: Frame 1 unavailable"));
    // The missing camera must not stop the loop from reporting the one that is present.
    EXPECT_EQ(1, log.count("DEBUG: LEFT time 42 size=16,16"));
    EXPECT_EQ(0, log.count("RIGHT"));
}

// The output picture is three times the image size each way with the image in the middle, so image
// pixel (x, y) is found at (w + x, h + y).
TEST(ImageValidationTest, PixelsInViewOfAPinholeCamera) {
    VkTest::TempDir dir;
    // The function writes its picture under a relative name, so the test works inside a temporary
    // directory. It is declared after that directory and therefore destroyed before it.
    VkTest::ScopedWorkingDir inDir(dir.dir());
    const int w = 40, h = 30;
    std::unique_ptr<Image8> image = makeImage(w, h, 10);
    const VIO::FrameId frame(AR::Common::TimeStamp::fromNanoSeconds(1500000000), 0);
    VIO::showPixelsInView(frame, pinhole(float(w), float(h), 30.0f, 20.0f, 15.0f), *image);
    AR::CV::Image24 view;
    const std::string name = std::string("InViewPx-") + frame.toARString().c_str() + ".png";
    ASSERT_TRUE(VkTest::TempDir::exists(dir.path(name))) << name;
    ASSERT_TRUE(AR::CV::ImageIO::readRGB24Image(AR::Common::Path(name.c_str()), view));
    ASSERT_EQ(3 * w, view.size().getItem(0));
    ASSERT_EQ(3 * h, view.size().getItem(1));
    struct Expect {
        int x, y;
        uint8_t r, g, b;
    };
    // The outline is drawn over the picture at columns w and 2 * w and at row 2 * h. Column w
    // belongs to the image, so its first column appears white instead of green, while the last
    // pixel at (79, 59) stays green.
    const Expect expects[] = {
        {w + 10, h + 10, 0, 255, 0},      // inside the image
        {2 * w - 1, 2 * h - 1, 0, 255, 0},  // its last pixel
        {5, 5, 0, 0, 0},                  // far outside
        {2 * w + 1, h + 5, 0, 0, 0},      // just right of the image
        {w, h + 5, 255, 255, 255},        // the outline
        {2 * w, h + 5, 255, 255, 255},
        {w + 7, 2 * h, 255, 255, 255},
    };
    for (const Expect& e : expects) {
        const AR::CV::Pixel24& p = view.at(e.x, e.y);
        EXPECT_EQ(e.r, p.r) << e.x << "," << e.y;
        EXPECT_EQ(e.g, p.g) << e.x << "," << e.y;
        EXPECT_EQ(e.b, p.b) << e.x << "," << e.y;
    }
}

// The first call must write all three pictures and the second, in another directory, none of them.
// The pixel pattern runs from 1 to 1 + 23 + 24 * 7 = 192, so it fits a byte and never equals the 0
// of an unset pixel. The rectified picture is five image sizes wide, hence the offset of two sizes
// when comparing.
TEST(ImageValidationTest, DistortionImagesOncePerProcess) {
    // The images are written once per process: the scenario runs in one of its own.
    VK_IN_FRESH_PROCESS({
        const int w = 24, h = 16;
        std::unique_ptr<Image8> image = makeImage(w, h, 0, 3000000000LL);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) image->at(x, y) = uint8_t(1 + x + 24 * (y % 8));
        VIO::ImgPtrVector images(1);
        images.addImage(0, image.get());
        VIO::ImgPyramids pyramids;
        pyramids.setImages(images, oneLevelTasks(1), false);
        VIO::FullStereoCameraCalibration rig;
        rig.push_back(VIO::FullCamera(pinhole(float(w), float(h), 20.0f, 12.0f, 8.0f), VIO::SE3Pose(), 0));
        const std::string frame = pyramids.getImgPyramid(0).getFrameId().toARString().c_str();
        {
            VkTest::TempDir dir;
            VkTest::ScopedWorkingDir inDir(dir.dir());
            VIO::testCameraDistortion(rig, pyramids);
            Image8 rectified;
            ASSERT_TRUE(AR::CV::ImageIO::readPNG(AR::Common::Path(("Rectified-" + frame + ".png").c_str()), rectified));
            ASSERT_EQ(5 * w, rectified.size().getItem(0));
            // No distortion: each pixel lands two image sizes in, and unset neighbours take the first value.
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) ASSERT_EQ(image->at(x, y), rectified.at(2 * w + x, 2 * h + y)) << x << "," << y;
            EXPECT_EQ(image->at(0, 4), rectified.at(2 * w - 1, 2 * h + 5));
            EXPECT_EQ(0, rectified.at(2 * w - 2, 2 * h + 5));
            AR::CV::Image24 original;
            ASSERT_TRUE(AR::CV::ImageIO::readRGB24Image(AR::Common::Path(("Original-" + frame + ".png").c_str()), original));
            // Neighbours one pixel apart: nothing is marked.
            EXPECT_EQ(image->at(5, 5), original.at(5, 5).r);
            EXPECT_EQ(image->at(5, 5), original.at(5, 5).g);
            EXPECT_TRUE(VkTest::TempDir::exists(dir.path("InViewPx-" + frame + ".png")));
        }
        VkTest::TempDir second;
        VkTest::ScopedWorkingDir inSecond(second.dir());
        VIO::testCameraDistortion(rig, pyramids);
        EXPECT_FALSE(VkTest::TempDir::exists(second.path("Rectified-" + frame + ".png")));
        EXPECT_FALSE(VkTest::TempDir::exists(second.path("InViewPx-" + frame + ".png")));
    });
}

// Parses the logged curve and compares it with the polynomial model computed here in double
// precision.
TEST(ImageValidationTest, FisheyeCurveAgainstTheModel) {
    VIO::IntrinsicCamera camera;
    const float k[4] = {0.05f, -0.01f, 0.002f, 0.0f};
    camera.set(VIO::IntrinsicCamera::Vec2(640, 480), VIO::IntrinsicCamera::Vec2(280, 280),
               VIO::IntrinsicCamera::Vec2(320, 240), VIO::IntrinsicCamera::Vec8(k[0], k[1], k[2], k[3], 0, 0, 0, 0),
               true);
    camera.initialize();
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
    VIO::testFisheye(camera);
    // Lines with "r=" belong to other output of the same function; taking them off leaves the 2000
    // points of the curve.
    EXPECT_EQ(2000, log.countStartingWith("AR INFO: ") - log.count("r="));
    const std::vector<std::string> messages = log.messages();
    for (double r : {0.0, 0.5, 1.0, 2.5}) {
        char prefix[32];
        std::snprintf(prefix, sizeof(prefix), "INFO: %f, ", r);
        bool found = false;
        for (const std::string& m : messages) {
            // Searching backwards from position 0 can match at the start of the message alone, so
            // this is a prefix test.
            if (m.rfind(prefix, 0) != 0) continue;
            float distorted = 0, undistorted = 0;
            ASSERT_EQ(2, std::sscanf(m.c_str() + std::strlen(prefix), "%f, %f", &distorted, &undistorted));
            const double theta = std::atan(r);
            const double t2 = theta * theta;
            // The angle is atan(r), and the polynomial uses even powers of it: theta * (1 + k0 t^2
            // + k1 t^4 + k2 t^6).
            const double thetaD = theta * (1 + k[0] * t2 + k[1] * t2 * t2 + k[2] * t2 * t2 * t2);
            EXPECT_NEAR(r == 0 ? 0.0 : thetaD, distorted, 2e-5) << r;
            // Undistortion inverts distortion: r*fu is tan of the angle whose distorted angle is r.
            double th = r;
            // Inverts the polynomial by fixed-point iteration, which settles because the
            // coefficients are small. For r = 0.5 the first round gives 0.5 / 1.0119 = 0.4941.
            for (int i = 0; i < 100; ++i) {
                const double s = th * th;
                th = r / (1 + k[0] * s + k[1] * s * s + k[2] * s * s * s);
            }
            // At 90 degrees the distorted angle is about 1.716, and the tangent grows without
            // limit on the way there. So r = 2.5 has no matching ray in front of the camera, and
            // its undistorted value is not compared.
            if (r < 1.4) {
                EXPECT_NEAR(r == 0 ? 0.0 : std::tan(th), undistorted, 1e-3 * (1 + std::tan(th))) << r;
            }
            found = true;
        }
        // Without this a curve that lacks one of the sampled radii would pass unnoticed.
        EXPECT_TRUE(found) << r;
    }
    EXPECT_EQ(2, log.count("INFO: r=0 r2="));
    EXPECT_EQ(2, log.count("INFO: r=480 r2="));
    // The image corner in normalized coordinates: (0 - 320) / 280 = -1.14286 and (0 - 240) / 280 =
    // -0.857143.
    EXPECT_EQ(1, log.count("(0,0)(-1.14286,-0.857143)("));
}

// Checks one reprojection by hand and then the grid that testStereoDiff runs over the same rig.
TEST(ImageValidationTest, StereoReprojectionOnTheGrid) {
    const VIO::FullStereoCameraCalibration rig = stereoRig(pinhole(200, 150, 99, 100, 75), 0.1f);
    {
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_DEBUG);
        VIO::printStereoReproj(rig, AR::Math::Vec2F(50.0f, 75.0f), 1.0f);
        // (-50/99, 0, 1) at depth 1, moved 0.1 m left: 100 + 99 * (-50/99 - 0.1) = 40.1.
        EXPECT_EQ(1, log.countEnding("DEBUG: STEREO_COMP left 50.000000 75.000000 depth 1.000000 right 40.099998 "
                                     "75.000000"))
            << log.messages()[0];
    }
    // A new capture, so that the line logged by the single call above is not counted among the
    // twelve.
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_DEBUG);
    VIO::testStereoDiff(rig);
    // y = 50, 100 and x = 50, 100 at three depths.
    EXPECT_EQ(12, log.count("STEREO_COMP"));
    // Column 100 is the principal point, so its ray is straight ahead. At half a metre the shift
    // is 99 * 0.1 / 0.5 = 19.8 pixels, which gives 80.2; the row stays the same because the
    // baseline is horizontal.
    EXPECT_EQ(1, log.count("STEREO_COMP left 100.000000 100.000000 depth 0.500000 right 80.199997 100.000000"));
    EXPECT_EQ(0, log.allAsserts());
}

}  // namespace
