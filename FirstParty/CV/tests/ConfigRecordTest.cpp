// The configuration records start with every field at zero, so that a default
// or partly filled record is always safe to copy: the copies below load every
// bool, which UndefinedBehaviorSanitizer checks, from storage that held other
// bytes before the record was made in it.
#include <gtest/gtest.h>

#include <cstring>
#include <new>

#include "AR/CV/FASTHarris.h"
#include "AR/CV/Match/PatchMatch8x8.h"
#include "AR/CV/RobustFASTHarris.h"

using AR::CV::FASTHarris;
using AR::CV::PatchMatch8x8;
using AR::CV::RobustFASTHarris;

namespace {

// A default-initialised T in storage first filled with 0xAB, and a copy of it.
template <class T>
class OnDirtyStorage {
public:
    OnDirtyStorage() {
        std::memset(storage, 0xAB, sizeof(storage));
        record = new (storage) T;
    }
    ~OnDirtyStorage() { record->~T(); }
    OnDirtyStorage(const OnDirtyStorage&) = delete;
    OnDirtyStorage& operator=(const OnDirtyStorage&) = delete;

    T copy() const { return *record; }

private:
    alignas(T) unsigned char storage[sizeof(T)];
    T* record;
};

void expectZero(const FASTHarris::CONFIG& c) {
    EXPECT_EQ(c.mode, 0);
    EXPECT_EQ(c.numLevels, 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(c.fastThreshold[i], 0);
    EXPECT_EQ(c.harrisThreshold, 0);
    EXPECT_EQ(c.maxPointsPerCell, 0);
    EXPECT_EQ(c.maxPoints, 0);
    EXPECT_FALSE(c.Dynamic.enabled);
    EXPECT_EQ(c.Dynamic.lowSigma, 0);
    EXPECT_EQ(c.Dynamic.lowBarrier, 0);
    EXPECT_EQ(c.Dynamic.medSigma, 0);
    EXPECT_EQ(c.Dynamic.medBarrier, 0);
    EXPECT_EQ(c.Dynamic.highSigma, 0);
    EXPECT_EQ(c.Dynamic.highBarrier, 0);
    EXPECT_FALSE(c.Dynamic.boostSparseCells);
    EXPECT_FALSE(c.Dynamic.gradientOnCoarserLevel);
    EXPECT_EQ(c.staticMaskFileName.length(), 0u);
    EXPECT_FALSE(c.useStaticMask);
    EXPECT_FALSE(c.useRobustFastHarris);
    EXPECT_FALSE(c.skipPointFiltering);
}

}  // namespace

TEST(ConfigRecord, DefaultCornerConfigurationCopiesAsZeros) {
    OnDirtyStorage<FASTHarris::CONFIG> config;
    expectZero(config.copy());
}

TEST(ConfigRecord, DefaultDetectorConfigurationCopiesAsZeros) {
    OnDirtyStorage<RobustFASTHarris::DetectorConfig> config;
    const RobustFASTHarris::DetectorConfig c = config.copy();
    EXPECT_EQ(c.minScore, 0);
    EXPECT_EQ(c.matchMethod, 0);
    EXPECT_EQ(c.scoringLevel, 0);
    EXPECT_EQ(c.minPatchStdDev, 0);
    EXPECT_EQ(c.minFramesBetweenUpdates, 0u);
    EXPECT_EQ(c.maxFeaturesInCell, 0u);
    EXPECT_EQ(c.maskShift, 0);
    EXPECT_EQ(c.maskSize, 0);
    EXPECT_EQ(c.verifyCorners, 0);
    EXPECT_EQ(c.bilateralPrefilter, 0);
    EXPECT_EQ(c.detectOnHalfImage, 0);
    EXPECT_EQ(c.blurTrackabilityPatch, 0);
    EXPECT_EQ(c.fillEmptyCells, 0);
    EXPECT_EQ(c.scoreCombination, 0);
    EXPECT_EQ(c.useGridSort, 0);
    EXPECT_EQ(c.debugPointX, 0);
    EXPECT_EQ(c.debugPointY, 0);
    expectZero(c.cornerConfig);
}

// The defaults leave the FAST thresholds and three flags of the corner part to
// the callers: they come out as zeros and false, the rest as given.
TEST(ConfigRecord, DefaultConfigLeavesTheUnsetCornerFieldsZero) {
    const RobustFASTHarris::DetectorConfig defaults = RobustFASTHarris::getDefaultConfig();
    const RobustFASTHarris::DetectorConfig c = defaults;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(c.cornerConfig.fastThreshold[i], 0);
    EXPECT_FALSE(c.cornerConfig.useStaticMask);
    EXPECT_FALSE(c.cornerConfig.useRobustFastHarris);
    EXPECT_FALSE(c.cornerConfig.skipPointFiltering);
    EXPECT_EQ(c.cornerConfig.harrisThreshold, 10);
    EXPECT_EQ(c.cornerConfig.maxPointsPerCell, 50);
    EXPECT_TRUE(c.cornerConfig.Dynamic.enabled);
    EXPECT_TRUE(c.cornerConfig.Dynamic.boostSparseCells);
    EXPECT_EQ(c.minScore, 20);
    EXPECT_EQ(c.debugPointX, -1);
}

TEST(ConfigRecord, DefaultMatcherConfigurationCopiesAsZeros) {
    OnDirtyStorage<PatchMatch8x8::CONFIG> config;
    const PatchMatch8x8::CONFIG c = config.copy();
    EXPECT_EQ(c.method, 0u);
    EXPECT_EQ(c.minScoreSubPixel, 0.0f);
    EXPECT_EQ(c.maxMeanRatio, 0.0f);
    EXPECT_EQ(c.maxDeviationRatio, 0.0f);
    EXPECT_EQ(c.minDeviation, 0);
    EXPECT_EQ(c.min12x11Pixels, 0);
    EXPECT_EQ(c.noiseSigma, 0.0f);
    EXPECT_EQ(c.flags, 0u);
}
