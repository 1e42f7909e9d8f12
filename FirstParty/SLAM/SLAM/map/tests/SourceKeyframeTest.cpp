/*
 * Checks how a keyframe holds its images and its observations, using small synthetic images and
 * hand-numbered ids so that expected values can be worked out on paper. Images start out as
 * references to the caller's buffers, and finalize() is the step that copies, converts or drops
 * them, so the image tests compare the state before and after it. The observation tests change one
 * entry and then look at the list, the inlier count and the set of inlier points, which have to
 * stay in step. Where a call is refused, a LogCapture opened beforehand collects the message or
 * assertion so that the test can count it.
 */
#include "SLAM/map/SourceKeyframe.h"

#include "SlamMapTestSupport.h"

#include "VkTest/LogCapture.h"

#include "AR/Common/BitField.h"
#include "AR/Common/Image.h"
#include "AR/Common/PixelFormat.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>

using AR::Common::Image;
using AR::Common::ImageConstPtrVector;
using AR::Common::SmartPtr;
using SLAM::MapPointId;
using SLAM::ObservationId;
using SLAM::SourceKeyframe;
using SlamMapTest::makeKeyframe;
using SlamMapTest::pointUid;

namespace {

ObservationId observationUid(uint16_t uid, uint16_t slot) {
    return ObservationId(ObservationId::UniqueId(uid), ObservationId::Slot(slot));
}

// The same number serves as unique id and slot, so an id in a log message leads straight back to
// the argument: observation(21, 4, true) is reported as observation 4.
SourceKeyframe::Observation observation(uint32_t point, uint16_t obs, bool inlier) {
    return SourceKeyframe::Observation(pointUid(point), observationUid(obs, obs), inlier);
}

// The observations share id 0, which is enough where only map point ids matter. Tests that look
// observations up by their own id have to build them with observation() instead.
void observeInliers(SourceKeyframe& keyframe, std::initializer_list<uint32_t> points) {
    for (uint32_t p : points) keyframe.addObservation(observation(p, 0, true));
}

float depthAt(const Image& image, int x, int y) {
    float value;
    // The stride counts bytes and a depth value takes four, so pixel (5, 3) lies 3 * stride + 20
    // bytes in. Copying with memcpy avoids reading a float through a byte pointer that may not be
    // aligned for it.
    std::memcpy(&value, image.getPixels() + y * image.getStride() + 4 * x, sizeof(value));
    return value;
}

}  // namespace

TEST(SourceKeyframe, ADepthOf1500MillimetresBecomesOneAndAHalfMetres) {
    SourceKeyframe::Ptr keyframe = makeKeyframe(1);
    SmartPtr<Image> depth = SlamMapTest::ushortImage(6, 4, 1500, AR::Common::PIXEL_FORMAT_DEPTH_USHORT);
    keyframe->setDepthImage(depth.get());
    EXPECT_TRUE(keyframe->isDepthImageBorrowed());
    ASSERT_TRUE(keyframe->makeDepthImageFloat());
    const Image& converted = *keyframe->getDepthImage();
    EXPECT_EQ(converted.getFormat(), AR::Common::PIXEL_FORMAT_DEPTH_FLOAT);
    EXPECT_EQ(converted.getSize(), Image::Size(6, 4));
    EXPECT_FLOAT_EQ(depthAt(converted, 0, 0), 1.5f);
    // (5, 3) is the last pixel of the 6 by 4 image, so together with (0, 0) it shows that the
    // conversion reaches the end of the buffer: 1500 / 1000 = 1.5.
    EXPECT_FLOAT_EQ(depthAt(converted, 5, 3), 1.5f);
    EXPECT_TRUE(keyframe->makeDepthImageFloat());  // float already
}

// A failed conversion leaves the keyframe as it was: the result is false, one error is logged, and
// the depth image is still the very object that was set.
TEST(SourceKeyframe, ADepthImageOfAnotherFormatIsRefusedAndKept) {
    VkTest::LogCapture capture;
    SourceKeyframe::Ptr keyframe = makeKeyframe(1);
    SmartPtr<Image> infrared = SlamMapTest::ushortImage(4, 4, 7, AR::Common::PIXEL_FORMAT_IR_USHORT);
    keyframe->setDepthImage(infrared.get());
    EXPECT_FALSE(keyframe->makeDepthImageFloat());
    EXPECT_EQ(capture.countEnding("ERROR: SourceKeyframe::makeDepthImageFloat(): Depth image is in unsupported format"),
              1);
    EXPECT_EQ(keyframe->getDepthImage().get(), infrared.get());
}

TEST(SourceKeyframe, CameraImagesAreWrappedUntilFinalizeCopiesThem) {
    SmartPtr<Image> level0 = SlamMapTest::greyImage(16, 8, 1), level1 = SlamMapTest::greyImage(8, 4, 2);
    ImageConstPtrVector images;
    images.push_back(SmartPtr<const Image>(level0.get()));
    images.push_back(SmartPtr<const Image>(level1.get()));
    SLAM::ImagePyramid pyramid;
    SourceKeyframe::Ptr keyframe =
        SourceKeyframe::create(pyramid, images, SlamMapTest::camera(), 1, SLAM::Pose(), SLAM::IMUPreintegrator::Ptr(),
                               SlamMapTest::keyframeUid(3));
    ASSERT_TRUE(keyframe);
    EXPECT_TRUE(keyframe->isCameraImageBorrowed());
    ASSERT_EQ(keyframe->getCameraImage()->size(), 2u);
    // Equal pixel addresses prove that the level wraps the caller's buffer, so until finalize()
    // has run the keyframe depends on that memory staying valid.
    EXPECT_EQ((*keyframe->getCameraImage())[0].pixels(), level0->getPixels());
    EXPECT_EQ(keyframe->getCameraIndex(), 1u);
    EXPECT_EQ(keyframe->getIntrinsicCamera(), &SlamMapTest::camera());

    EXPECT_TRUE(keyframe->finalize(false, false));
    EXPECT_FALSE(keyframe->isCameraImageBorrowed());
    const SourceKeyframe::ImageStack& stack = *keyframe->getCameraImage();
    ASSERT_EQ(stack.size(), 2u);
    EXPECT_NE(stack[0].pixels(), level0->getPixels());
    EXPECT_EQ(stack[1].size(), AR::CV::PixelPos(8, 4));
    // The expected values follow x + 3 * y + seed, the seed being the last argument of
    // greyImage(). Level 1 has seed 2, so pixel (5, 2) holds 5 + 6 + 2 = 13.
    EXPECT_EQ(stack[1].at(5, 2), uint8_t(5 + 6 + 2));
    // Writing to the source after finalize() shows that the copy is independent: the original now
    // starts with 200 while the keyframe's level 0 still reads 1.
    level0->getPixels()[0] = 200;
    EXPECT_EQ(stack[0].at(0, 0), 1);

    SLAM::ImagePyramid out;
    keyframe->getImagePyramid(out);
    ASSERT_EQ(out.numLevels(), 2u);
    EXPECT_EQ(out.getScale(), 0.5f);
    EXPECT_EQ(out.level(0).at(3, 1), uint8_t(3 + 3 + 1));
    EXPECT_FALSE(keyframe->isCamerImageEmpty());
    keyframe->clearCameraImage();
    EXPECT_TRUE(keyframe->isCamerImageEmpty());
    // Clearing does not bring the stack to size zero. It reports four levels while counting as
    // empty, so emptiness has to be asked through isCamerImageEmpty() and not read from size().
    EXPECT_EQ(keyframe->getCameraImage()->size(), 4u);
}

TEST(SourceKeyframe, SeventeenImagesAreReportedAndOnlySixteenLevelsKept) {
    VkTest::LogCapture capture;
    ImageConstPtrVector images;
    // The temporary returned by greyImage() lives until the end of the full expression, so the
    // vector entry takes its own reference before the temporary lets go.
    for (int i = 0; i < 17; ++i) images.push_back(SmartPtr<const Image>(SlamMapTest::greyImage(4, 4, i).get()));
    SLAM::ImagePyramid pyramid;
    SourceKeyframe::Ptr keyframe =
        SourceKeyframe::create(pyramid, images, SlamMapTest::camera(), 0, SLAM::Pose(), SLAM::IMUPreintegrator::Ptr(),
                               SlamMapTest::keyframeUid(4));
    // The assertion is recorded and execution goes on, so creation still yields a keyframe, with
    // its levels cut to the limit.
    EXPECT_EQ(capture.asserts("new_size<=MAX_SIZE"), 1);
    ASSERT_EQ(keyframe->getCameraImage()->size(), 16u);
    // Index 15 is the last level kept and still matches input 15, so the surplus image is dropped
    // from the end.
    EXPECT_EQ((*keyframe->getCameraImage())[15].pixels(), images[15]->getPixels());
    // The right image is under the same limit. The capture keeps counting from the first
    // assertion, hence 2 below.
    keyframe->setStereoRightImage(pyramid, images);
    EXPECT_EQ(capture.asserts("new_size<=MAX_SIZE"), 2);
    EXPECT_EQ(keyframe->getStereoRightImage()->size(), 16u);
}

TEST(SourceKeyframe, FinalizeKeepsDepthAndColourOnlyWhenAsked) {
    SmartPtr<Image> depth = SlamMapTest::ushortImage(4, 2, 2000, AR::Common::PIXEL_FORMAT_DEPTH_USHORT);
    SmartPtr<Image> colour = SlamMapTest::ushortImage(4, 2, 0x1234, AR::Common::PIXEL_FORMAT_RGB565);

    SourceKeyframe::Ptr dropping = makeKeyframe(1);
    dropping->setDepthImage(depth.get());
    dropping->setColorImage(colour.get());
    EXPECT_TRUE(dropping->finalize(false, false));
    EXPECT_FALSE(dropping->getDepthImage());
    EXPECT_FALSE(dropping->getColorImage());

    SourceKeyframe::Ptr keeping = makeKeyframe(2);
    keeping->setDepthImage(depth.get());
    keeping->setColorImage(colour.get());
    EXPECT_TRUE(keeping->finalize(true, true));
    ASSERT_TRUE(keeping->getDepthImage());
    ASSERT_TRUE(keeping->getColorImage());
    // A different pointer means the colour image was copied, so later changes to the caller's
    // image do not reach the keyframe.
    EXPECT_NE(keeping->getColorImage().get(), colour.get());
    uint16_t pixel;
    // RGB565 takes two bytes per pixel, so an offset of 2 reads pixel (1, 0).
    std::memcpy(&pixel, keeping->getColorImage()->getPixels() + 2, sizeof(pixel));
    EXPECT_EQ(pixel, 0x1234);
    EXPECT_FLOAT_EQ(depthAt(*keeping->getDepthImage(), 3, 1), 2.0f);
    EXPECT_FALSE(keeping->isDepthImageBorrowed());
    EXPECT_TRUE(keeping->isFinalized());

    // A second finalize copies nothing more but still makes the depth float.
    keeping->setDepthImage(depth.get());
    // Both flags are false, yet nothing is dropped this time: on a finalized keyframe they remove
    // neither the depth image just set nor the colour image kept by the first call.
    EXPECT_TRUE(keeping->finalize(false, false));
    ASSERT_TRUE(keeping->getDepthImage());
    EXPECT_EQ(keeping->getDepthImage()->getFormat(), AR::Common::PIXEL_FORMAT_DEPTH_FLOAT);
    EXPECT_TRUE(keeping->getColorImage());
}

// Removal closes the gap in the list, so an index remembered from before goes stale: point 13
// moves from 1 to 0 and point 15 from 2 to 1. findObservation() has to give the new positions.
TEST(SourceKeyframe, RemovingAnObservationReindexesTheOthers) {
    VkTest::LogCapture capture;
    SourceKeyframe::Ptr keyframe = makeKeyframe(9);
    keyframe->addObservation(observation(11, 1, true));
    keyframe->addObservation(observation(13, 2, false));
    keyframe->addObservation(observation(15, 3, true));
    EXPECT_EQ(keyframe->getNumInlierObservations(), 2u);
    EXPECT_TRUE(keyframe->removeObservation(pointUid(11)));
    EXPECT_EQ(keyframe->getNumInlierObservations(), 1u);
    ASSERT_EQ(keyframe->getNumObservations(), 2u);
    // With two observations left no lookup can return 99, so an index that was never written would
    // show up.
    uint32_t index = 99;
    ASSERT_TRUE(keyframe->findObservation(pointUid(13), index));
    EXPECT_EQ(index, 0u);
    ASSERT_TRUE(keyframe->findObservation(pointUid(15), index));
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(keyframe->getInlierMapPoints().count(11), 0u);
    EXPECT_FALSE(keyframe->removeObservation(pointUid(11)));
    EXPECT_EQ(capture.countEnding(
                  "ERROR: SourceKeyframe::removeObservation(): keyframe 9 cannot find an observation for map point 11"),
              1);
}

TEST(SourceKeyframe, InlierFlagsNeedTheRightObservationId) {
    VkTest::LogCapture capture;
    SourceKeyframe::Ptr keyframe = makeKeyframe(5);
    keyframe->addObservation(observation(21, 4, true));
    // The point matches but the observation id does not, so the flag is left alone. This keeps an
    // id from another observation of the same point from changing the present one.
    EXPECT_FALSE(keyframe->setObservationInlier(pointUid(21), observationUid(6, 6), false));
    EXPECT_EQ(capture.countEnding("ERROR: SourceKeyframe::setObservationInlier(): keyframe 5 has an observation for "
                                  "map point 21, but with a different observation id (has 4, looked for is 6)"),
              1);
    EXPECT_EQ(keyframe->getNumInlierObservations(), 1u);
    EXPECT_TRUE(keyframe->setObservationInlier(pointUid(21), observationUid(4, 4), false));
    EXPECT_EQ(keyframe->getNumInlierObservations(), 0u);
    EXPECT_TRUE(keyframe->getInlierMapPoints().empty());
    EXPECT_FALSE(keyframe->getObservations()[0].isInlier);
    EXPECT_FALSE(keyframe->setObservationInlier(pointUid(22), observationUid(4, 4), true));
    EXPECT_EQ(capture.countEnding("ERROR: SourceKeyframe::setObservationInlier(): keyframe 5 does not have an "
                                  "observation for map point 22"),
              1);
}

TEST(SourceKeyframe, CommonMapPoints) {
    struct Case {
        // An initializer_list only refers to its backing array. Initializing the array of cases
        // directly with braces gives those backing arrays the same lifetime as the cases.
        std::initializer_list<uint32_t> a, b;
        uint32_t common;
    };
    const Case cases[] = {{{1, 3, 5}, {3, 4, 5}, 2}, {{1, 2}, {7, 9}, 0}, {{}, {1}, 0}, {{4, 8}, {8, 10}, 1}};
    for (const Case& c : cases) {
        SourceKeyframe::Ptr a = makeKeyframe(1), b = makeKeyframe(2);
        observeInliers(*a, c.a);
        observeInliers(*b, c.b);
        EXPECT_EQ(a->countCommonMapPoints(*b), c.common);
        EXPECT_EQ(b->countCommonMapPoints(*a), c.common);
        // Compared with itself, a keyframe shares all its inlier points, so the result equals its
        // own inlier count, including 0 for the empty list.
        EXPECT_EQ(a->countCommonMapPoints(*a), a->getNumInlierObservations());
    }
}

TEST(SourceKeyframe, SelectedObservationsNeedABitPerObservation) {
    VkTest::LogCapture capture;
    SourceKeyframe::Ptr keyframe = makeKeyframe(1);
    observeInliers(*keyframe, {2, 4, 6});
    SourceKeyframe::ObservationVector out;
    // Two bits for three observations: the size must match exactly, otherwise the call asserts,
    // returns false and leaves the output empty.
    AR::Common::BitField wrong(2);
    EXPECT_FALSE(keyframe->getObservations(wrong, out));
    EXPECT_EQ(out.size(), 0u);
    EXPECT_EQ(capture.asserts("false"), 1);
    AR::Common::BitField selection(3);
    selection.set(0, true);
    selection.set(2, true);
    EXPECT_TRUE(keyframe->getObservations(selection, out));
    ASSERT_EQ(out.size(), 2u);
    // Bits 0 and 2 pick points 2 and 6 in list order, so the second entry returned is point 6.
    EXPECT_EQ(out[1].mapPointId.uniqueId.get(), 6u);
}

TEST(SourceKeyframe, ReleasedKeyframesComeBackFromThePoolCleared) {
    // Kept as a bare address for comparison. It is not dereferenced after the scope below has
    // released the keyframe.
    SourceKeyframe* first;
    const uint32_t created = SourceKeyframe::s_typePool.getNumCreated();
    {
        SourceKeyframe::Ptr keyframe = makeKeyframe(7);
        first = keyframe.get();
        observeInliers(*keyframe, {1, 2});
        keyframe->setDepthImage(SlamMapTest::ushortImage(2, 2, 1, AR::Common::PIXEL_FORMAT_DEPTH_USHORT).get());
        keyframe->addFlags(SourceKeyframe::FLAG_FIRST_KEYFRAME);
        keyframe->setRevision(4);
        keyframe->setKeyframeGroupId(3);
    }
    const uint32_t requests = SourceKeyframe::s_typePool.getNumRequests();
    SourceKeyframe::Ptr again = makeKeyframe(8);
    // The pool hands the object just released straight back, so the checks that follow really look
    // at the memory that held keyframe 7 and its non-default state.
    EXPECT_EQ(again.get(), first);
    EXPECT_EQ(SourceKeyframe::s_typePool.getNumRequests(), requests + 1);
    EXPECT_LE(SourceKeyframe::s_typePool.getNumCreated(), created + 1);
    EXPECT_EQ(again->getNumObservations(), 0u);
    EXPECT_EQ(again->getNumInlierObservations(), 0u);
    EXPECT_TRUE(again->getInlierMapPoints().empty());
    EXPECT_FALSE(again->getDepthImage());
    EXPECT_EQ(again->getFlags(), 0u);
    EXPECT_EQ(again->getRevision(), 0u);
    EXPECT_EQ(again->getKeyframeGroupId(), 0);
    EXPECT_EQ(again->getId().uniqueId.get(), 8u);
    EXPECT_EQ(again->getRefCount(), 1);
}

TEST(SourceKeyframe, AKeyframeWithoutACameraReportsIt) {
    VkTest::LogCapture capture;
    SLAM::ImagePyramid pyramid;
    SLAM::KeyframeId id = SlamMapTest::keyframeUid(12);
    // This overload takes no camera. The last three arguments come back as flags, group id and
    // inlier count, so the count is 3 although no observation has been added.
    SourceKeyframe::Ptr loaded = SourceKeyframe::create(pyramid, SLAM::Pose(), SLAM::IMUPreintegrator::Ptr(), id,
                                                        AR::Common::TimeStamp::fromNanoSeconds(77), 1, 2, 3);
    EXPECT_EQ(loaded->getIntrinsicCamera(), nullptr);
    EXPECT_EQ(capture.asserts("camera != nullptr"), 1);
    EXPECT_EQ(loaded->getFlags(), 1u);
    EXPECT_EQ(loaded->getKeyframeGroupId(), 2);
    EXPECT_EQ(loaded->getNumInlierObservations(), 3u);
    EXPECT_EQ(loaded->getCreationTimeStamp().getAsNanoSeconds(), 77u);
}

TEST(SourceKeyframe, TheInversePoseFollowsThePose) {
    const SLAM::Pose pose = SlamMapTest::cameraLookingAt(AR::Math::Vec3F(1, 2, 3), AR::Math::Vec3F(0, 0, 10));
    SourceKeyframe::Ptr keyframe = makeKeyframe(1, pose);
    // The translation of the inverse pose is the camera centre in world coordinates, which is the
    // first point given to cameraLookingAt(). The stored pose maps the other way, from world to
    // camera.
    const AR::Math::Vec3F centre = keyframe->getInversePose().translation();
    EXPECT_NEAR(centre.getItem(0), 1.0f, 1e-5f);
    EXPECT_NEAR(centre.getItem(1), 2.0f, 1e-5f);
    EXPECT_NEAR(centre.getItem(2), 3.0f, 1e-5f);
}
