/*
 * Checks the choice of pyramid level for a wanted scale, the CPU switches, and the search for an 8
 * x 8 block around a position by normalised correlation. The level choice is tested first on plain
 * numbers, then through an image stack and two kinds of keyframe that supply the number of levels.
 * The search tests use noise images, from which a block is cut and then looked for again, and
 * cover the margins, the translation of the library's return codes and the treatment of subpixel
 * offsets.
 */
#include "SLAM/mappointfinder/Tool.h"

#include "SlamMapTestSupport.h"

#include "SLAM/trackermap/Keyframe.h"
#include "SLAM/map/SourceKeyframe.h"

#include "VkTest/LogCapture.h"

#include "AR/CV/Image/ImagePyramid.h"
#include "AR/CV/Image/ImageStack.h"
#include "AR/CV/Match/NCCPatch8x8.h"

#include <gtest/gtest.h>

#include "visilib_match.h"

#include <cmath>
#include <cstring>
#include <cstdint>
#include <random>

using AR::CV::Image8;
using AR::CV::PixelPos;
using AR::Math::Vec2F;
using AR::Math::Vec2I;
using SLAM::Tool;

namespace {

// A stack of `levels` images, level l of size 64 >> l.
AR::CV::ImageStack::Ptr stackOf(uint32_t levels) {
    // The pixels stay unset: the scale functions are tested for the number of levels, not for
    // image content.
    AR::CV::ImageStack::Ptr stack(new AR::CV::ImageStack());
    stack->resize(levels);
    for (uint32_t l = 0; l < levels; ++l)
        (*stack)[l].allocPixels(PixelPos(64 >> l, 64 >> l), AR::Common::MEMORY_ALIGNMENT_16);
    return stack;
}

}  // namespace

TEST(SlamTool, FindBestScaleChoosesTheNearestOfAtMostEightLevels) {
    struct Case {
        unsigned int levels;
        float wanted;
        unsigned int level;
        float scale;
    };
    // Level l has scale 1 / 2^l, and a wanted 0.3 goes to 0.25 rather than 0.5. Midway values take
    // the larger scale: 0.75 gives 1 and 0.375 gives 0.5. With 12 levels the choice stops at level
    // 7, scale 1/128. No levels, a scale above 1 and NaN end at level 0.
    const Case cases[] = {
        {0, 0.5f, 0, 1.0f},  {1, 0.001f, 0, 1.0f},        {12, 0.75f, 0, 1.0f},  {12, 0.375f, 1, 0.5f},
        {12, 2.0f, 0, 1.0f}, {12, 0.001f, 7, 0.0078125f}, {3, 0.001f, 2, 0.25f}, {12, NAN, 0, 1.0f},
        {3, 0.3f, 2, 0.25f}, {8, 0.0625f, 4, 0.0625f},
    };
    for (const Case& c : cases) {
        // Start values that no case expects, so an output left unwritten shows up as a failure.
        // The scales are powers of two and can be compared exactly.
        unsigned int level = 99;
        float scale = -1.0f;
        Tool::findBestScale(c.levels, c.wanted, level, scale);
        EXPECT_EQ(c.level, level) << c.levels << " levels, wanted " << c.wanted;
        EXPECT_EQ(c.scale, scale) << c.levels << " levels, wanted " << c.wanted;
    }
}

TEST(SlamTool, KeyframeScaleUsesTheLevelsOfTheImageStack) {
    const AR::CV::ImageStack::Ptr three = stackOf(3), one = stackOf(1);
    unsigned int level = 99;
    float scale = 0.0f;
    EXPECT_TRUE(Tool::findBestKeyframeScale(three.get(), 0.2f, level, scale));
    EXPECT_EQ(2u, level);
    EXPECT_TRUE(Tool::findBestKeyframeScale(one.get(), 0.2f, level, scale));
    EXPECT_EQ(0u, level);
    EXPECT_EQ(1.0f, scale);

    SLAM::Keyframe trackerKeyframe;
    trackerKeyframe.cameraImage = three;
    // The wanted 0.4 is 0.1 away from level 1's 0.5 and 0.15 from level 2's 0.25.
    EXPECT_TRUE(Tool::findBestKeyframeScale(&trackerKeyframe, 0.4f, level, scale));
    EXPECT_EQ(1u, level);
    EXPECT_EQ(0.5f, scale);

    // A source keyframe made from a four-level pyramid.
    Image8 image;
    image.allocPixels(PixelPos(64, 48), AR::Common::MEMORY_ALIGNMENT_16);
    SLAM::ImagePyramid pyramid;
    pyramid.setNumLevels(4);
    pyramid.setCopyInput(true);
    ASSERT_TRUE(pyramid.setImage(image, false, AR::Common::MEMORY_ALIGNMENT_16));
    AR::Common::ImageConstPtrVector none;
    SLAM::SourceKeyframe::Ptr keyframe =
        SLAM::SourceKeyframe::create(pyramid, none, SlamMapTest::camera(), 0, SLAM::Pose(),
                                     SLAM::IMUPreintegrator::Ptr(), SlamMapTest::keyframeUid(1));
    // The next result depends on this count: 0.1 is nearest to 0.125, level 3, which exists only
    // if all four levels reached the keyframe.
    ASSERT_EQ(4u, keyframe->getCameraImage()->size());
    EXPECT_TRUE(Tool::findBestKeyframeScale(keyframe.get(), 0.1f, level, scale));
    EXPECT_EQ(3u, level);
    EXPECT_EQ(0.125f, scale);
}

TEST(SlamTool, CpuSwitchesAreStubs) {
    EXPECT_EQ(0, Tool::getCPUAffinity());
    EXPECT_EQ(0, Tool::getCPUId());
    Tool::enableVisilibAcceleration();
    Tool::disableVisilibAcceleration();
    {
        // The block ends this capture before the next one starts, so the two log levels are not
        // active together.
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
        Tool::setCPUAffinity(3);
        EXPECT_EQ(1, log.countEnding("Tool::setCPUAffinity 3"));
    }
    // The same call now leaves no line: the message appears with LEVEL_INFO but not with
    // LEVEL_DEBUG.
    VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_DEBUG);
    Tool::setCPUAffinity(3);
    EXPECT_EQ(0, quiet.count("setCPUAffinity"));
}

namespace {

struct CircleScene {
    explicit CircleScene(int size) {
        std::mt19937 rng(41);
        // The buffer is three pixels wider than the image, and the extra columns hold noise too.
        // Code that takes the width for the row pitch then reads shifted rows and misses the
        // block.
        image.allocPixels(PixelPos(size, size), PixelPos(size + 3, size), AR::Common::MEMORY_ALIGNMENT_16);
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size + 3; ++x) image.atInternal(x, y) = uint8_t(rng() % 256);
    }
    // The 8x8 block whose pixel (4, 4) is (x, y).
    AR::CV::NCCPatch8x8 blockAt(int x, int y) const {
        uint8_t pixels[64];
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) pixels[8 * r + c] = image.at(x - 4 + c, y - 4 + r);
        AR::CV::NCCPatch8x8 patch;
        patch.setPixels(pixels);
        return patch;
    }
    Image8 image;
};

}  // namespace

TEST(SlamTool, NccOnCircleKeepsAMarginOfThreeAndFour) {
    struct Case {
        int size, cx, cy, radius, result;
    };
    // The search square needs centre - radius >= 3 and centre + radius + 4 <= size.
    const Case cases[] = {{40, 10, 10, 8, 2}, {20, 10, 10, 7, 2}, {40, 2, 20, 0, 2}, {40, 20, 36, 1, 2}};
    // Each case breaks one side of the rule by one pixel: 10 - 8 = 2 on the left and top, 10 + 7 +
    // 4 = 21 in an image of 20, 2 - 0 = 2 on the left, and 36 + 1 + 4 = 41 in one of 40.
    for (const Case& c : cases) {
        CircleScene scene(c.size);
        // Starting at (7, 7) shows that a refused search resets the position to zero instead of
        // leaving it alone.
        Vec2F position(7.0f, 7.0f);
        EXPECT_EQ(c.result,
                  SLAM::getNCCPatchOnCircle(scene.blockAt(20, 20), scene.image, Vec2I(c.cx, c.cy), c.radius, position))
            << c.size << " " << c.cx << "," << c.cy << " r" << c.radius;
        EXPECT_EQ(Vec2F(0.0f, 0.0f), position);
    }
    // On 21 x 21 the square of centre 10 and radius 7 fits: the search runs and
    // finds the block where it was cut.
    CircleScene scene(21);
    Vec2F position;
    // 128 is the score of a perfect match. The position may still be off by a subpixel offset,
    // hence the half pixel of tolerance.
    EXPECT_EQ(128, SLAM::getNCCPatchOnCircle(scene.blockAt(12, 9), scene.image, Vec2I(10, 10), 7, position));
    EXPECT_NEAR(12.0f, position.getItem(0), 0.5f);
    EXPECT_NEAR(9.0f, position.getItem(1), 0.5f);
}

TEST(SlamTool, NccOnCircleMapsTheLibraryCodes) {
    CircleScene scene(40);
    Vec2F position;
    // A flat template does not correlate: code 3.
    AR::CV::NCCPatch8x8 flat;
    // Equal pixels have no variance, and normalised correlation divides by it.
    uint8_t grey[64];
    for (uint8_t& g : grey) g = 77;
    flat.setPixels(grey);
    EXPECT_EQ(-127, SLAM::getNCCPatchOnCircle(flat, scene.image, Vec2I(20, 20), 3, position));
    EXPECT_EQ(Vec2F(20.0f, 20.0f), position) << "the position is written whatever the code";

    // The library takes the row pitch and the row count as 16-bit values: a
    // pitch of 65536 reaches it as 0, an empty image (code 1), and one of 65576
    // as 40, where a centre at x = 100 has no block inside (code 2).
    const AR::CV::NCCPatch8x8 patch = scene.blockAt(20, 20);
    struct Case {
        int width, cx;
    };
    // Both cases pass the margin rule, for example 5 + 1 + 4 = 10 rows of 12, so the refusal comes
    // from the library. Its codes 1 and 2 both turn into -129.
    for (const Case& c : {Case{65536, 20}, Case{65576, 100}}) {
        Image8 wide;
        wide.allocPixels(PixelPos(c.width, 12), AR::Common::MEMORY_ALIGNMENT_16, true);
        // The case rests on the exact pitch. 65576 is not a multiple of 16, and padding it to
        // 65584 would reach the library as 48 instead of 40.
        ASSERT_EQ(c.width, wide.bufferSize().getItem(0));
        std::memset(wide.pixels(), 5, size_t(c.width) * 12);
        EXPECT_EQ(-129, SLAM::getNCCPatchOnCircle(patch, wide, Vec2I(c.cx, 5), 1, position)) << c.width;
    }
}

TEST(SlamTool, NccOnCircleDropsOffsetsOfHalfAPixel) {
    // Columns 16 to 24 are constant along x: the blocks at x = 20 and 21 are
    // equal, and the parabola through the left neighbour, 20 and 21 peaks at
    // +0.5, which the library reports clamped.
    CircleScene scene(40);
    for (int y = 0; y < 40; ++y)
        for (int x = 16; x <= 24; ++x) scene.image.at(x, y) = scene.image.at(16, y);
    const AR::CV::NCCPatch8x8 patch = scene.blockAt(20, 20);
    uint16_t bestX = 0, bestY = 0;
    int32_t score = 0;
    float offsetX = 0.0f, offsetY = 0.0f;
    // Calls the library directly to prove that the scene really yields the clamped offset;
    // otherwise the checks below could pass without testing anything. 43 is the row pitch, 40
    // columns plus 3 of padding.
    ASSERT_EQ(0, vslNCCPatchOnCircle8x8u8(patch.pixels, scene.image.pixels(), 43, 40, 21, 20, 3, &bestX, &bestY, &score,
                                          1, &offsetX, &offsetY));
    ASSERT_EQ(20, bestX);
    ASSERT_EQ(0.5f, offsetX);

    Vec2F position;
    // The score passes through unchanged and x stays at 20 instead of 20.5. The offset along y is
    // still added, so each axis is judged on its own.
    EXPECT_EQ(score, SLAM::getNCCPatchOnCircle(patch, scene.image, Vec2I(21, 20), 3, position));
    EXPECT_EQ(20.0f, position.getItem(0));
    EXPECT_EQ(float(bestY) + offsetY, position.getItem(1));

    // The same along y: rows 16 to 24 constant along y.
    CircleScene rows(40);
    for (int y = 16; y <= 24; ++y)
        for (int x = 0; x < 40; ++x) rows.image.at(x, y) = rows.image.at(x, 16);
    EXPECT_EQ(128, SLAM::getNCCPatchOnCircle(rows.blockAt(20, 20), rows.image, Vec2I(20, 21), 3, position));
    EXPECT_EQ(20.0f, position.getItem(1));
}
