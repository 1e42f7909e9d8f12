// Per-camera pyramids of a frame: level counts, borrowed level 0, the warnings
// and the availability rules.
#include <gtest/gtest.h>

#include <memory>

#include "VIO/common/ImgPyramids.h"
#include "VkTest/LogCapture.h"

namespace {

using AR::CV::Image;
using VIO::ImgPtrVector;
using VIO::ImgPyramids;

// Returns an image that the caller must keep alive, since the pyramids borrow its pixels for level
// 0. The modulus 251 does not divide the widths used, so neighbouring rows start with different
// values.
std::unique_ptr<Image<unsigned char>> makeImage(int w, int h, uint64_t stamp) {
    std::unique_ptr<Image<unsigned char>> image(new Image<unsigned char>());
    EXPECT_TRUE(image->allocPixels(AR::CV::PixelPos(w, h), AR::Common::MEMORY_ALIGNMENT_16));
    for (int i = 0; i < w * h; ++i) image->pixels()[i] = static_cast<unsigned char>(i % 251);
    image->setDataTimestamp(AR::Common::TimeStamp::fromNanoSeconds(stamp));
    return image;
}

TEST(ImgPyramidsTest, SetupFixesTheCountOnce) {
    VkTest::LogCapture log;
    ImgPyramids a;
    // A rejected count leaves the set unconfigured, so a later valid call can still succeed. The
    // first accepted count is final: setup(2) after setup(1) keeps one pyramid.
    a.setup(3);
    EXPECT_EQ(1, log.asserts("new_size<=MAX_SIZE"));
    EXPECT_EQ(0u, a.numImgPyramids());
    a.setup(0);
    EXPECT_EQ(1, log.asserts("numPyramids > 0"));
    a.setup(1);
    a.setup(2);
    EXPECT_EQ(1u, a.numImgPyramids());
    EXPECT_EQ(4u, a.getImgPyramidPtr(0)->numLevels());
    EXPECT_EQ(0, a.getImgPyramidPtr(0)->getCameraIdx());
    EXPECT_FALSE(a.isAvailable(0));
    // An index beyond the configured count is answered with false, not with an assertion or a
    // failure.
    EXPECT_FALSE(a.isAvailable(1));
}

TEST(ImgPyramidsTest, MonoConfigurationTakesTheFirstCameraWithLevelsBySize) {
    struct Case {
        int w, h;
        uint32_t levels;
    };
    // Six levels are requested below, but the image size caps them at 5 for width 1280 and at 4
    // for width 640.
    const Case cases[] = {{1280, 800, 5}, {640, 480, 4}};
    for (const Case& c : cases) {
        // The warning is limited to one per process, so without this reset the second size would
        // find it already spent.
        ImgPyramids::resetWarningsForTesting();
        std::unique_ptr<Image<unsigned char>> left = makeImage(c.w, c.h, 1000), right = makeImage(c.w, c.h, 1000);
        ImgPtrVector images(2);
        images.addImage(0, left.get());
        images.addImage(1, right.get());
        VkTest::LogCapture log;
        ImgPyramids set;
        set.setImages(images, false, 6);
        EXPECT_EQ(1, log.countEnding(
                         "ImgPyramids::setImages: 2 images loaded, but only 1 will be passed to VIO because "
                         "useStereoVIO=false"))
            << c.w;
        ASSERT_EQ(1u, set.numImgPyramids());
        const VIO::ImgPyramid8UWithIdx& pyramid = set.getImgPyramid(0);
        EXPECT_EQ(c.levels, pyramid.numLevels()) << c.w;
        EXPECT_EQ(left->pixels(), pyramid.level(0).pixels());  // borrowed, not copied
        // Each level halves the one before: 1280x800 gives a width of 640 at level 1 and a height
        // of 200 at level 2.
        EXPECT_EQ(c.w / 2, pyramid.level(1).size().getItem(0));
        EXPECT_EQ(c.h / 4, pyramid.level(2).size().getItem(1));
        EXPECT_EQ(1u, set.numValidImgPyramids());
        EXPECT_EQ(1000u, set.getTimestamp().getAsNanoSeconds());
        EXPECT_EQ(0.5f, pyramid.getScale());
        // The warning comes once per process.
        log.clear();
        set.setImages(images, false, 6);
        EXPECT_EQ(0, log.count("images loaded"));
        EXPECT_EQ(0, log.allAsserts());
    }
}

TEST(ImgPyramidsTest, TrackingLevelsCapBySize) {
    const ImgPyramids set;
    // The cap changes just above 800: 801 allows 5 levels and 800 allows 4. It is only an upper
    // limit, so a request for 3 stays at 3 even at 1000.
    EXPECT_EQ(5, set.getTrackingLevels(801, 0, 7));
    EXPECT_EQ(4, set.getTrackingLevels(800, 0, 7));
    EXPECT_EQ(3, set.getTrackingLevels(1000, 0, 3));
}

TEST(ImgPyramidsTest, AMissingImageLeavesNoTimestamp) {
    // The vector has a slot for one camera, but no image is ever added to it. The set then has no
    // available pyramid and an unset time, and the whole sequence raises a single assertion.
    ImgPtrVector images(1);
    VkTest::LogCapture log;
    ImgPyramids set;
    set.setImages(images, true, 3);
    EXPECT_FALSE(set.isAvailable(0));
    EXPECT_EQ(0u, set.numValidImgPyramids());
    EXPECT_TRUE(set.getTimestamp() == AR::Common::UNINIT_TIMESTAMP);
    EXPECT_EQ(1, log.asserts("0"));
}

TEST(ImgPyramidsTest, TasksChooseCamerasLevelsAndTheAcceleratorFlag) {
    ImgPyramids::resetWarningsForTesting();
    std::unique_ptr<Image<unsigned char>> left = makeImage(640, 480, 5000), right = makeImage(640, 480, 5000);
    ImgPtrVector images(2);
    images.addImage(0, left.get());
    images.addImage(1, right.get());
    VIO::TaskPerCameraVector tasks;
    VIO::TaskPerCamera task;
    task.cameraIdx = 0;
    task.numLevels = 3;
    tasks.push_back(task);
    task.cameraIdx = 1;
    // Deliberately more than a pyramid can hold: the count is cut to 8. That is also above the 4
    // levels a 640 pixel wide image gets in the mono test, so the size cap does not apply when
    // levels come from tasks.
    task.numLevels = 12;
    tasks.push_back(task);
    VkTest::LogCapture log;
    ImgPyramids set;
    set.setImages(images, tasks, true);
    ASSERT_EQ(2u, set.numImgPyramids());
    EXPECT_EQ(3u, set.getImgPyramid(0).numLevels());
    EXPECT_EQ(8u, set.getImgPyramid(1).numLevels());
    EXPECT_EQ(1, set.getImgPyramid(1).getCameraIdx());
    EXPECT_TRUE(set.getImgPyramid(1).isAccelerated());
    // The id joins the image's own time with the camera index of the task, which lets a pyramid be
    // matched to its frame and camera.
    EXPECT_TRUE(set.getImgPyramid(1).getFrameId() == VIO::FrameId(AR::Common::TimeStamp::fromNanoSeconds(5000), 1));
    EXPECT_EQ(0, log.count("images loaded"));

    // A camera without an image this frame drops out.
    ImgPtrVector onlyLeft(2);
    onlyLeft.addImage(0, left.get());
    // The same set is used again, so this also checks that camera 1's pyramid from the previous
    // call does not stay available. The missing image is logged but raises no assertion.
    set.setImages(onlyLeft, tasks, false);
    EXPECT_EQ(1, log.countEnding("ImgPyramids::setImages() - camera 1 image pointer (nil)"));
    EXPECT_TRUE(set.isAvailable(0));
    EXPECT_FALSE(set.isAvailable(1));
    EXPECT_EQ(1u, set.numValidImgPyramids());
    EXPECT_EQ(0, log.allAsserts());

    // Tasks for fewer cameras than images: the once-per-process warning.
    VIO::TaskPerCameraVector monoTasks;
    monoTasks.push_back(tasks[0]);
    ImgPyramids mono;
    // Two images but one task. The earlier calls had a task for both cameras and did not spend the
    // warning, so it appears here for the first time since the reset.
    mono.setImages(images, monoTasks, false);
    EXPECT_EQ(1, log.countEnding(
                     "ImgPyramids::setImages: 2 images loaded, but only 1 will be passed to VIO because "
                     "useStereoVIO=false"));
}

TEST(ImgPyramidsTest, TestSetOwnsItsImage) {
    VkTest::LogCapture log;
    // The set is returned by value and no image is left in the caller to borrow from, so level 0
    // must own its pixels. The value 99 is found at level 0 and again at level 2, as expected when
    // a uniform area is scaled down.
    const ImgPyramids set = ImgPyramids::makeEmpty1CamImgPyramidForTesting();
    ASSERT_EQ(1u, set.numImgPyramids());
    const VIO::ImgPyramid8UWithIdx& pyramid = set.getImgPyramid(0);
    EXPECT_EQ(3u, pyramid.numLevels());
    EXPECT_TRUE(pyramid.level(0).isOwner());
    EXPECT_EQ(100, pyramid.level(0).size().getItem(0));
    EXPECT_EQ(99, pyramid.level(0).pixels()[0]);
    EXPECT_EQ(99, pyramid.level(2).pixels()[0]);
    EXPECT_EQ(99u, pyramid.getDataTimestamp().getAsNanoSeconds());
    EXPECT_EQ(0, log.allAsserts());
}

}  // namespace
