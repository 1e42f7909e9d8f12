// The occlusion members of the interest-point filter: the test of a map point
// against the masks, the entry of a point found visible and the release of a
// region into maskBad.
#include "AR/CV/InterestPointFilter.h"

#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

using AR::Math::Vec2F;
using AR::Math::Vec2I;

namespace {

typedef AR::CV::InterestPointFilter<8, 6, 256, 2> Filter;

// The 21 stamp pixels around an inner mask position, counted independently.
int countValue(const AR::CV::Image8& image, int value) {
    int n = 0;
    for (int y = 0; y < image.size().getItem(1); ++y)
        for (int x = 0; x < image.size().getItem(0); ++x) n += image.at(x, y) == value;
    return n;
}

bool inStamp(int dx, int dy) { return std::abs(dx) <= 2 && std::abs(dy) <= 2 && !(std::abs(dx) == 2 && std::abs(dy) == 2); }

}  // namespace

TEST(InterestPointFilterOcclusion, DrawToMaskBadStampsMaskBadOnly) {
    Filter f;
    f.setSize(Vec2I(640, 480));
    f.drawToMaskBad(Vec2I(40, 30), 64);
    EXPECT_EQ(21, countValue(f.maskBad, 64));
    EXPECT_EQ(0, countValue(f.mask, 64));
    for (int dy = -3; dy <= 3; ++dy)
        for (int dx = -3; dx <= 3; ++dx)
            EXPECT_EQ(inStamp(dx, dy) ? 64 : 0, f.maskBad.at(40 + dx, 30 + dy)) << dx << " " << dy;
    // At the border the clipped rectangle is filled whole: x 0..2, y 0..2.
    Filter g;
    g.setSize(Vec2I(640, 480));
    g.drawToMaskBad(Vec2I(0, 0), 64);
    EXPECT_EQ(9, countValue(g.maskBad, 64));
    // A clipped stamp one pixel wide draws nothing.
    Filter h;
    h.setSize(Vec2I(8, 480));  // masks 2 pixels wide
    h.drawToMaskBad(Vec2I(-2, 50), 64);
    EXPECT_EQ(0, countValue(h.maskBad, 64));
}

TEST(InterestPointFilterOcclusion, AddOldUntestedPointStamps192WithoutCellLimit) {
    Filter f;
    f.setSize(Vec2I(640, 480));
    EXPECT_TRUE(f.addOldUntestedPoint(Vec2F(161.0f, 121.0f)));
    EXPECT_EQ(1u, f.numOldPointsInCell(2, 1));
    EXPECT_EQ(21, countValue(f.mask, 192));
    EXPECT_EQ(192, f.mask.at(40, 30));
    // No per-cell limit: 256 old points fit in one cell, every one stamped.
    for (int i = 1; i < 256; ++i) ASSERT_TRUE(f.addOldUntestedPoint(Vec2F(161.0f, 121.0f)));
    EXPECT_FALSE(f.addOldUntestedPoint(Vec2F(161.0f, 121.0f)));
    EXPECT_EQ(256u, f.numOldPointsInCell(2, 1));
}

TEST(InterestPointFilterOcclusion, AddOldUntestedPointRefusesReleasedAndOutsidePositions) {
    VkTest::LogCapture log;
    Filter f;
    f.setSize(Vec2I(640, 480));
    f.drawToMaskBad(Vec2I(40, 30), 64);
    EXPECT_FALSE(f.addOldUntestedPoint(Vec2F(161.0f, 121.0f)));
    EXPECT_EQ(0u, f.numOldPointsInCell(2, 1));
    EXPECT_EQ(0, countValue(f.mask, 192));
    EXPECT_FALSE(f.addOldUntestedPoint(Vec2F(640.0f, 10.0f)));  // column 8
    EXPECT_FALSE(f.addOldUntestedPoint(Vec2F(-1.0f, 10.0f)));   // truncates into column 0, mask position outside
    EXPECT_EQ(1, log.count("MaskPos -1 2 out of bounds. Pos -1.000000 10.000000 MASK_SHIFT 2"));
    EXPECT_EQ(0, countValue(f.mask, 192));
}

// isOccluded over the four mask states; d = 2.0, threshold 0.1.
TEST(InterestPointFilterOcclusion, IsOccludedByMaskState) {
    struct Case {
        bool bad, old;
        float z;
        bool result, needsCheck, occluded, visible;
    } cases[] = {
        {false, false, 5.0f, false, true, false, false},   // nothing known: verify
        {true, true, 2.11f, true, false, false, false},    // behind both
        {true, true, 2.09f, false, true, false, false},    // not behind: verify
        {true, false, 1.91f, true, false, true, false},    // released, not in front
        {true, false, 1.89f, false, true, false, false},   // in front of a released region: needsCheck as given
        {false, true, 2.11f, true, false, false, true},    // old, behind
        {false, true, 2.05f, false, false, false, true},   // old, same depth
        {false, true, 1.8f, false, true, false, false},    // old, clearly in front: needsCheck as given
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bad << c.old << " z " << c.z);
        Filter f;
        f.setSize(Vec2I(640, 480));
        if (c.bad) f.drawToMaskBad(Vec2I(40, 30), 64);
        if (c.old) f.drawToMask(Vec2I(40, 30), 128);
        unsigned counter = 0;
        bool needsCheck = true, occluded = true, visible = true;
        EXPECT_EQ(c.result, f.isOccluded(Vec2F(161.0f, 121.0f), c.z, 2.0f, 0.1f, counter, needsCheck, occluded, visible));
        EXPECT_EQ(c.needsCheck, needsCheck);
        EXPECT_EQ(c.occluded, occluded);
        EXPECT_EQ(c.visible, visible);
        EXPECT_EQ(c.needsCheck ? 1u : 0u, counter);
    }
}

TEST(InterestPointFilterOcclusion, AtMostTwoVerificationsPerCounter) {
    Filter f;
    f.setSize(Vec2I(640, 480));
    unsigned counter = 0;
    const bool expected[] = {true, true, false, false};
    for (bool e : expected) {
        bool needsCheck = true, occluded = false, visible = false;
        EXPECT_FALSE(f.isOccluded(Vec2F(300.0f, 200.0f), 2.0f, 2.0f, 0.1f, counter, needsCheck, occluded, visible));
        EXPECT_EQ(e, needsCheck);
    }
    EXPECT_EQ(2u, counter);
}

TEST(InterestPointFilterOcclusion, IsOccludedOutsideTheMasksLeavesTheFlags) {
    VkTest::LogCapture log;
    Filter f;
    f.setSize(Vec2I(640, 480));
    unsigned counter = 0;
    bool needsCheck = true, occluded = false, visible = true;
    EXPECT_TRUE(f.isOccluded(Vec2F(700.0f, 10.0f), 1.0f, 2.0f, 0.1f, counter, needsCheck, occluded, visible));
    EXPECT_TRUE(needsCheck);
    EXPECT_FALSE(occluded);
    EXPECT_TRUE(visible);
    EXPECT_EQ(0u, counter);
    EXPECT_EQ(1, log.count("MaskPos 175 2 out of bounds. Pos 700.000000 10.000000 MASK_SHIFT 2"));
}
