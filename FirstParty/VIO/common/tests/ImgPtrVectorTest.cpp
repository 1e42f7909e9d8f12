/*
 * Checks a fixed-size set of image pointers with one slot per camera, and the resting state of a
 * default pose. The set stores the addresses it is given, so the images must outlive it. Unusable
 * input is either ignored, logged once per process or reported by assertion, and the tests read
 * the captured log to tell these outcomes apart.
 */
#include "VIO/common/HRpose.h"
#include "VIO/common/ImgPtrVector.h"

#include "AR/Common/Image.h"
#include "AR/Common/PixelFormat.h"
#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

namespace {

// Bundles an image with its storage. The pixel array is declared first, so it is destroyed last,
// after the two image objects set up over it.
struct View {
    View(int w, int h, int64_t t) {
        source = AR::Common::Image::create(AR::Common::Image::Size(w, h), AR::Common::PIXEL_FORMAT_GRAYSCALE, pixels, w);
        image.set(source.get());
        image.setDataTimestamp(AR::Common::TimeStamp::fromNanoSeconds(static_cast<uint64_t>(t)));
    }
    unsigned char pixels[64] = {};
    AR::Common::SmartPtr<AR::Common::Image> source;
    AR::CV::Image<unsigned char> image;
};

}  // namespace

TEST(ImgPtrVector, HoldsBorrowedImagesByCamera) {
    View left(4, 4, 100);
    View right(4, 4, 200);
    VIO::ImgPtrVector set(2);
    EXPECT_EQ(2u, set.size());
    EXPECT_EQ(0u, set.numImagesInit());
    set.addImage(1, &right.image);
    EXPECT_EQ(1u, set.numImagesInit());
    EXPECT_EQ(200u, set.getDataTimestamp().getAsNanoSeconds());
    // Filling camera 0 moves the reported time from 200 to 100 although camera 1 was added first,
    // so the order of adding does not decide it.
    set.addImage(0, &left.image);
    EXPECT_EQ(2u, set.numImagesInit());
    EXPECT_EQ(&left.image, set[0]);
    EXPECT_EQ(100u, set.getDataTimestamp().getAsNanoSeconds());
}

TEST(ImgPtrVector, UnusedCameraIsReportedOncePerProcess) {
    // The report flag belongs to the process, so it is cleared first; otherwise an earlier test
    // could have used up the single line expected here.
    VIO::ImgPtrVector::resetUnusedImageReport();
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_VERBOSE, 0);
    View image(4, 4, 100);
    VIO::ImgPtrVector set(2);
    set.addImage(2, &image.image);
    set.addImage(2, &image.image);
    // A second set with another size and index stays silent too: the flag is shared between sets.
    VIO::ImgPtrVector mono(1);
    mono.addImage(1, &image.image);
    EXPECT_EQ(0u, set.numImagesInit());
    EXPECT_EQ(0u, mono.numImagesInit());
    ASSERT_EQ(1u, log.lines().size());
    EXPECT_EQ("Image 2 (1=Right) is available but unused when only 2 cameras are specified in config", log.lines()[0]);
}

TEST(ImgPtrVector, EmptyImagesAreIgnoredAndAnEmptySetHasNoTime) {
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_VERBOSE, 0);
    View empty(0, 4, 100);
    VIO::ImgPtrVector set(1);
    set.addImage(0, &empty.image);
    set.addImage(0, nullptr);
    EXPECT_EQ(0u, set.numImagesInit());
    EXPECT_TRUE(log.lines().empty());
    // Asking an empty set for its time is what raises the assertion; adding the empty image and
    // the null pointer logged nothing.
    EXPECT_EQ(AR::Common::UNINIT_TIMESTAMP, set.getDataTimestamp());
    ASSERT_EQ(1u, log.lines().size());
    EXPECT_EQ(0u, log.lines()[0].find("AR_ASSERT 0 "));
}

TEST(ImgPtrVector, TakenSlotAndMissingTimeAreReported) {
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_VERBOSE, 0);
    View a(4, 4, 100);
    // Cast to unsigned, -1 becomes the unset time. Adding this image therefore breaks two rules at
    // once, the taken slot being reported first, and it still replaces the earlier pointer.
    View b(4, 4, -1);
    VIO::ImgPtrVector set(1);
    set.addImage(0, &a.image);
    set.addImage(0, &b.image);
    ASSERT_EQ(2u, log.lines().size());
    EXPECT_EQ(0u, log.lines()[0].find("AR_ASSERT !mImages[cameraIdx] "));
    EXPECT_EQ(0u, log.lines()[1].find("AR_ASSERT im->getDataTimestamp() > AR::Common::UNINIT_TIMESTAMP "));
    EXPECT_EQ(&b.image, set[0]);
}

TEST(HRpose, StartsAtRest) {
    VIO::HRpose pose;
    EXPECT_EQ(0.0, pose.timeStamp);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) EXPECT_EQ(i == j ? 1.0f : 0.0f, pose.Rsb.getItem(i, j));
        EXPECT_EQ(0.0f, pose.Tsb.getItem(i));
        EXPECT_EQ(0.0f, pose.Vsb.getItem(i));
    }
}
