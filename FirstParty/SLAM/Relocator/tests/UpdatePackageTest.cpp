// The update package: its reserves and the pixel rounding of the observation
// messages.
#include "Relocator/IFeatureDatabase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace {

typedef Relocator::IFeatureDatabase::UpdatePackage Package;

TEST(UpdatePackageTest, ANewPackageHoldsItsReservesAndNoGeneration) {
    const Package package;
    EXPECT_EQ(package.mapIdNumber, 65535);
    // Capacities are compared for equality, so a reserve changed in the package has to be changed
    // here as well.
    EXPECT_EQ(package.keyframesNew.capacity(), 32u);
    EXPECT_EQ(package.keyframesUpdated.capacity(), 32u);
    EXPECT_EQ(package.keyframesRemoved.capacity(), 16u);
    EXPECT_EQ(package.pointsNew.capacity(), 1024u);
    EXPECT_EQ(package.pointsUpdated.capacity(), 1024u);
    EXPECT_EQ(package.pointsOutlier.capacity(), 256u);
    EXPECT_EQ(package.observationsNew.capacity(), 4096u);
    EXPECT_EQ(package.observationsUpdated.capacity(), 4096u);
    EXPECT_TRUE(package.keyframesNew.empty());
    EXPECT_TRUE(package.observationsNew.empty());
}

TEST(UpdatePackageTest, PixelsRoundHalfUpClampAtZeroAndKeepTheLowBits) {
    struct Case {
        float coordinate;
        uint16_t expected;
    };
    // Large values keep the low 16 bits of the rounded number: 65537.7 rounds to 65538, which is
    // 65536 + 2 and gives 2, while 65536.0 gives 0. Negative values end at 0 instead of wrapping,
    // so -3.0 does not become 65533, and NaN gives 0 too.
    const Case cases[] = {{12.49f, 12},     {12.5f, 13},          {0.0f, 0},         {0.49f, 0},
                          {-0.4f, 0},       {-3.0f, 0},           {639.7f, 640},     {65535.0f, 65535},
                          {65536.0f, 0},    {65537.7f, 2},        {std::nanf(""), 0}, {-1e30f, 0}};
    for (const Case& c : cases) EXPECT_EQ(Package::toPixel(c.coordinate), c.expected) << c.coordinate;
}

}  // namespace
