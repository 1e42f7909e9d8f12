// The image bundle of one frame: it refers to the pyramids and holds one
// reference to each image until it goes; a bundle of the left camera alone has
// a right pyramid without levels. An initialiser request carries no first
// frame unless one is given.
#include "SLAM/records/InputFrameImages.h"
#include "SLAM/records/KeyframeCreatorCommand_MapInitializer.h"

#include <gtest/gtest.h>

namespace {

AR::Common::Image* greyImage() {
    return AR::Common::Image::create(AR::Common::Image::Size(8, 4), AR::Common::PIXEL_FORMAT_GRAYSCALE,
                                     AR::Common::MEMORY_ALIGNMENT_16);
}

}  // namespace

TEST(InputFrameImages, HoldsOneReferenceToEachImageWhileItLives) {
    AR::Common::SmartPtr<AR::Common::Image> left(greyImage()), right(greyImage()), depth(greyImage());
    AR::Common::ImageConstPtrVector leftImages, rightImages;
    leftImages.push_back(AR::Common::SmartPtr<const AR::Common::Image>(left.get()));
    rightImages.push_back(AR::Common::SmartPtr<const AR::Common::Image>(right.get()));
    SLAM::ImagePyramid leftPyramid, rightPyramid;
    leftPyramid.setNumLevels(2);
    EXPECT_EQ(2, left->getRefCount());
    EXPECT_EQ(1, depth->getRefCount());
    {
        const SLAM::InputFrameImages images(leftPyramid, leftImages, rightPyramid, rightImages, depth.get(), nullptr);
        EXPECT_EQ(&leftPyramid, &images.pyrLeft);
        EXPECT_EQ(&rightPyramid, &images.pyrRight);
        ASSERT_EQ(1u, images.imagesLeft.size());
        EXPECT_EQ(left.get(), images.imagesLeft[0].get());
        EXPECT_EQ(right.get(), images.imagesRight[0].get());
        EXPECT_EQ(depth.get(), images.imgDepth.get());
        EXPECT_EQ(nullptr, images.imgColor.get());
        EXPECT_EQ(3, left->getRefCount());
        EXPECT_EQ(3, right->getRefCount());
        EXPECT_EQ(2, depth->getRefCount());
    }
    EXPECT_EQ(2, left->getRefCount());
    EXPECT_EQ(2, right->getRefCount());
    EXPECT_EQ(1, depth->getRefCount());

    // The left camera alone, as a replayed call brings it.
    const SLAM::InputFrameImages alone(leftPyramid, leftImages);
    EXPECT_EQ(&leftPyramid, &alone.pyrLeft);
    EXPECT_EQ(2u, alone.pyrLeft.numLevels());
    EXPECT_EQ(0u, alone.pyrRight.numLevels());
    EXPECT_EQ(0u, alone.imagesRight.size());
    EXPECT_EQ(nullptr, alone.imgDepth.get());
    EXPECT_EQ(3, left->getRefCount());
}

TEST(InputFrameImages, AnInitialiserRequestHasNoFirstFrameOfItsOwn) {
    const SLAM::KeyframeCreatorCommand_MapInitializer request;
    EXPECT_EQ(nullptr, request.firstFrameImages);
    EXPECT_EQ(SLAM::KeyframeCreatorCommand_MapInitializer::NONE, request.requestType);
    EXPECT_EQ(nullptr, request.measuredPoints);
}
