// Tracking-keyframe pruning: scores, the greedy selection with its two discard
// rules, the average NCC between two views of a textured plane, the patch
// resampler and the three result files.
#include "MapperTestSupport.h"

#include "SLAM/Mapper/MapCommands/MapCommandPruneTrackingKeyframe.h"
#include "SLAM/Mapper/MapCommands/MapCommandTools.h"

#include "SearchScene.h"

#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"

#include "AR/CV/Image/ImageOps.h"
#include "AR/CV/Match/NCCPatch8x8.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace SLAM {
namespace Mapper {
namespace {

using AR::Math::Vec2F;
using AR::Math::Vec3F;
typedef MapCommandPruneTrackingKeyframe Prune;

// The pruning with removal switched on.
class RemovingPrune : public Prune {
public:
    // These are the values the defaults test below expects, apart from the second argument, which
    // turns removal on.
    RemovingPrune() : Prune(true, true, true, 110, 50, 0.0f) {}
};

// The defaults matter outside this class as well: MapCommandTools::removeKeyframeLossy() builds
// its command with them.
TEST(PruneTrackingKeyframeTest, DefaultsPropertiesAndTexts) {
    Prune command;
    EXPECT_TRUE(command.mWeightByBlur);
    EXPECT_FALSE(command.mRemoveKeyframes);
    EXPECT_TRUE(command.mWriteResults);
    EXPECT_EQ(command.mNCCThreshold, 110);
    EXPECT_EQ(command.mMinMatchCount, 50);
    EXPECT_EQ(command.mMinScore, 0.0f);
    EXPECT_EQ(command.getProperties(), 2u);
    // No target was set, so the id prints as INVALID with generation 0.
    EXPECT_EQ(std::string(command.describe().c_str()), "MapCommandPruneTrackingKeyframe: id 'INVALID' (generation 0)");
    EXPECT_EQ(std::string(command.describeOutput(1).c_str()), "Succeeded pruning tracking keyframe");
    EXPECT_EQ(std::string(command.describeOutput(-1).c_str()), "Failed to prune tracking keyframe");
}

TEST(PruneTrackingKeyframeTest, DiscardRulesAtTheirBounds) {
    struct Case {
        int avg, count;
        uint32_t observations;
        bool discarded;
    };
    // The cases step over each bound from both sides. For the second rule, 50 observations need a
    // count of 40, so 40 is discarded and 39 is not. 61 observations give trunc(48.8) = 48, which
    // 49 reaches. With 62 the limit is 49, but a count of 50 is no longer below 50, and an average
    // of 100 fails the first rule as well.
    const Case cases[] = {
        // First rule: avg > 110 and count > 50.
        {111, 51, 1000, true},
        {110, 51, 1000, false},
        {111, 50, 1000, false},
        // Second rule: count >= trunc(0.8 * observations), count < 50, avg > 99.
        {100, 40, 50, true},
        {99, 40, 50, false},
        {100, 39, 50, false},
        {100, 49, 61, true},
        {100, 50, 62, false},
        // No counted patch never discards.
        {-129, 0, 0, false},
    };
    for (const Case& c : cases) {
        // discards() is static, so the two thresholds are passed in; 110 and 50 are the defaults
        // of the command.
        EXPECT_EQ(Prune::discards(c.avg, c.count, c.observations, 110, 50), c.discarded)
            << c.avg << " " << c.count << " " << c.observations;
    }
}

TEST(PruneTrackingKeyframeTest, BestScoreFirstAndATieTakesTheSmallerUniqueId) {
    Prune command;
    Prune::KeyframeIdDataMap data;
    struct Entry {
        uint16_t uid;
        float score;
        uint8_t status;
    };
    // 4 and 2 tie at 2.0. 7 has the highest score but is already marked TO_DISCARD, so it must not
    // be chosen.
    for (const Entry& e : {Entry{4, 2.0f, Prune::PROCESSING}, Entry{2, 2.0f, Prune::PROCESSING},
                           Entry{7, 5.0f, Prune::TO_DISCARD}, Entry{9, 1.0f, Prune::PROCESSING}}) {
        Prune::KeyframeData& d = data[Prune::KeyframeKey(KeyframeId(KeyframeId::UniqueId(e.uid)))];
        d.mScore = e.score;
        d.mStatus = e.status;
    }
    EXPECT_EQ(command.selectNextBestKeyframe(data).uniqueId.get(), 2);
    // The limit is inclusive: 9 scores exactly 1.0 and is discarded. With the default minimum of
    // 0, this is how keyframes that score 0 drop out.
    command.discardKeyframeBelowScore(data, 1.0f);
    EXPECT_EQ(data.find(Prune::KeyframeKey(KeyframeId(KeyframeId::UniqueId(9))))->second.mStatus, Prune::TO_DISCARD);
    for (Prune::KeyframeIdDataMap::iterator it = data.begin(); it != data.end(); ++it) it->second.mStatus = Prune::TO_KEEP;
    // With no entry left in PROCESSING the method returns an id whose unique id is not valid, so
    // callers must test for that.
    EXPECT_FALSE(command.selectNextBestKeyframe(data).isUniqueIdValid());
}

// The patch resampler on a 20 x 20 ramp image.
class TransformTest : public ::testing::Test {
protected:
    TransformTest() {
        image.allocPixels(AR::CV::PixelPos(20, 20), AR::Common::MEMORY_ALIGNMENT_16);
        // The largest value is 10 * 19 + 19 = 209, so the cast to a byte loses nothing. A step in
        // x adds 10 and a step in y adds 1, so swapped axes would show up.
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x) image.at(x, y) = static_cast<uint8_t>(10 * x + y);
        // The format has 16 fractional bits, so the raw value 65536 is 1.0.
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 2; ++c)
                identity.getItem(r, c) = AR::Math::Fx32_T<16>::fromRaw(r == c ? 65536 : 0);
    }
    // Takes raw fixed-point values, not pixels: pixel 10 is passed as 10 << 16.
    AR::Math::Vec2X32 at(int32_t x, int32_t y) {
        AR::Math::Vec2X32 p;
        p.getItem(0) = AR::Math::Fx32_T<16>::fromRaw(x);
        p.getItem(1) = AR::Math::Fx32_T<16>::fromRaw(y);
        return p;
    }
    AR::CV::Image8 image;
    AR::Math::Matrix22X32 identity;
    AR::CV::NCCPatch8x8 patch;
};

TEST_F(TransformTest, IdentityAtTenTenTakesRowsAndColumnsSixToThirteen) {
    // An 8-pixel patch has no middle pixel, so it reaches from 4 before the given position to 3
    // after it: 10 - 4 = 6 to 10 + 3 = 13.
    ASSERT_TRUE(AR::CV::ImageOps::transform(image, at(10 << 16, 10 << 16), identity, patch, false));
    for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 8; ++i) EXPECT_EQ(patch.pixels[j * 8 + i], image.at(6 + i, 6 + j)) << i << "," << j;
    // Half a pixel right: the mean of the two neighbours in integers.
    ASSERT_TRUE(AR::CV::ImageOps::transform(image, at((10 << 16) + 32768, 10 << 16), identity, patch, false));
    // 32768 is half a pixel, a weight of 128 out of 256. The right neighbour is 10 brighter, so
    // (10 * 128) >> 8 adds 5 and the 66 at (6, 6) becomes 71.
    EXPECT_EQ(patch.pixels[0], image.at(6, 6) + ((10 * 128) >> 8));
}

TEST_F(TransformTest, CornerBoundsAreStrictAndMaskedZeroesFail) {
    // The (3, 3) corner lands on x = (width - 1) * 65536 exactly: refused.
    EXPECT_FALSE(AR::CV::ImageOps::transform(image, at((19 - 3) << 16, 10 << 16), identity, patch, false));
    // One raw unit less puts the corner just inside the bound, and the patch is accepted.
    EXPECT_TRUE(AR::CV::ImageOps::transform(image, at(((19 - 3) << 16) - 1, 10 << 16), identity, patch, false));
    // The lower side: y - 4 lands on raw -1, just below the first row, while x - 4 is exactly 0.
    EXPECT_FALSE(AR::CV::ImageOps::transform(image, at(4 << 16, (4 << 16) - 1), identity, patch, false));
    // A zero under a corner fails only with the mask check.
    image.at(13, 6) = 0;
    // (13, 6) is the top right corner of the patch around (10, 10). The two calls differ only in
    // the last argument, so the mask check alone explains the different results.
    EXPECT_TRUE(AR::CV::ImageOps::transform(image, at(10 << 16, 10 << 16), identity, patch, false));
    EXPECT_FALSE(AR::CV::ImageOps::transform(image, at(10 << 16, 10 << 16), identity, patch, true));
}

// Keyframes over the textured plane and points on it seen by all of them.
class PlaneScene : public ::testing::Test {
protected:
    PlaneScene() : quiet(AR::Common::Logger::LEVEL_WARNING), scene(SlamSearchTest::pinholeCamera(320, 240, 250.0f)) {}

    // Lays the points out in rows of six, at pixels of the first keyframe cast onto the plane, and
    // enters all given keyframes as observers. For n = 24 that makes four rows, with x from 60 to
    // 260 and y from 50 to 155, inside the 320 x 240 image.
    void addPoints(const std::vector<SourceKeyframe*>& keyframes, int n) {
        const Pose& first = keyframes[0]->getPose();
        for (int j = 0; j < n; ++j) {
            const Vec2F pixel(60.0f + 40.0f * (j % 6), 50.0f + 35.0f * (j / 6));
            scene.addPoint(scene.planePoint(first, pixel), Vec3F(0.0f, 0.0f, -1.0f), keyframes);
        }
    }

    // Declared before scene, so the log is captured while the scene is built and still captured
    // while it is destroyed.
    VkTest::LogCapture quiet;
    SlamSearchTest::SearchScene scene;
};

TEST_F(PlaneScene, AverageNCCOfTwoViewsOfTheSameSurface) {
    SourceKeyframe* a = scene.addKeyframe(1, SlamSearchTest::poseAt(Vec3F(0.0f, 0.0f, 0.0f), 0.0f, 0.0f, 0.0f));
    SourceKeyframe* b = scene.addKeyframe(2, SlamSearchTest::poseAt(Vec3F(0.03f, 0.01f, 0.0f), 0.0f, 0.01f, 0.0f));
    SourceKeyframe* c = scene.addKeyframe(3, SlamSearchTest::poseAt(Vec3F(0.0f, 0.0f, 0.1f), 0.0f, 0.0f, 0.0f));
    // Only a and b observe the points; c is left out so that it shares none with a.
    addPoints({a, b}, 24);
    Prune command;
    int avg = 0, count = 0;
    ASSERT_TRUE(command.computeAverageNCC(scene.map, a->getId(), b->getId(), avg, count));
    // All 24 shared points have to yield a patch that counts.
    EXPECT_EQ(count, 24);
    EXPECT_GT(avg, 110);
    // No shared point: no counted patch.
    ASSERT_TRUE(command.computeAverageNCC(scene.map, a->getId(), c->getId(), avg, count));
    // An average of -129 together with a count of 0 means that nothing was compared. The call
    // still succeeds, and it overwrites the values left by the comparison before it.
    EXPECT_EQ(avg, -129);
    EXPECT_EQ(count, 0);
    // A keyframe that is not in the map fails the comparison.
    EXPECT_FALSE(command.computeAverageNCC(scene.map, a->getId(), KeyframeId(KeyframeId::UniqueId(40)), avg, count));
}

TEST_F(PlaneScene, TheBestKeyframeStaysAndARepeatedViewIsDropped) {
    SourceKeyframe* a = scene.addKeyframe(1, SlamSearchTest::poseAt(Vec3F(0.0f, 0.0f, 0.0f), 0.0f, 0.0f, 0.0f));
    SourceKeyframe* b = scene.addKeyframe(2, SlamSearchTest::poseAt(Vec3F(0.02f, 0.0f, 0.0f), 0.0f, 0.0f, 0.0f));
    // 24 shared points are too few for the first discard rule, which needs more than 50, so
    // dropping the repeated view rests on the second rule.
    addPoints({a, b}, 24);
    // A third keyframe with no qualifying observation scores 0 and goes before the selection.
    scene.addKeyframe(3, SlamSearchTest::poseAt(Vec3F(0.0f, 0.05f, 0.0f), 0.0f, 0.0f, 0.0f));
    VkTest::TempDir dir;
    // The result files go to the current directory, so the test moves into a temporary one. cwd is
    // declared after dir and is therefore destroyed before it.
    VkTest::ScopedWorkingDir cwd(dir.dir());
    Prune command;
    Prune::KeyframeIdDataMap data;
    ASSERT_TRUE(command.initialiseProcessingData(scene.map, data));
    ASSERT_EQ(data.size(), 3u);
    std::vector<float> scores;
    // The entries come in order of unique id, so scores[0] to scores[2] belong to keyframes 1 to
    // 3.
    for (Prune::KeyframeIdDataMap::iterator it = data.begin(); it != data.end(); ++it) scores.push_back(it->second.mScore);
    EXPECT_GT(scores[0], 0.0f);
    EXPECT_GT(scores[1], 0.0f);
    EXPECT_EQ(scores[2], 0.0f);
    // Keyframe 3 is already marked by initialiseProcessingData(), before any images are compared.
    EXPECT_EQ((data.end() - 1)->second.mStatus, Prune::TO_DISCARD);
    ASSERT_TRUE(command.selectTrackingKeyframeSubsetNCC(scene.map, data));
    // The test does not fix which of the two views scores higher, so the expected one is worked
    // out from the scores. A tie goes to keyframe 1, the smaller unique id.
    const uint16_t best = scores[0] > scores[1] ? 1 : (scores[1] > scores[0] ? 2 : 1);
    for (Prune::KeyframeIdDataMap::iterator it = data.begin(); it != data.end(); ++it) {
        // Just one keyframe is kept: the other view repeats it, and keyframe 3 must still carry
        // its earlier mark.
        EXPECT_EQ(it->second.mStatus, it->first.id.uniqueId.get() == best ? Prune::TO_KEEP : Prune::TO_DISCARD)
            << it->first.id.uniqueId.get();
    }
    // centre.csv: the centroid of the inlier points.
    float sum[3] = {0, 0, 0};
    int n = 0;
    for (const SourceMapPoint::Ptr& p : scene.map->getMapPointSet().getMapPoints()) {
        for (int k = 0; k < 3; ++k) sum[k] += p->getPosition().getItem(k);
        ++n;
    }
    char line[128];
    // The division is done in float and only the quotient is widened, then printed with six
    // decimals for an exact text comparison.
    std::snprintf(line, sizeof(line), "%f,%f,%f\n", double(sum[0] / n), double(sum[1] / n), double(sum[2] / n));
    EXPECT_EQ(VkTest::TempDir::read(dir.path("centre.csv")), line);
}

TEST(PruneTrackingKeyframeTest, DefaultsChangeNoKeyframeButWriteAllThreeFiles) {
    VkTest::TempDir dir;
    VkTest::ScopedWorkingDir cwd(dir.dir());
    MapperTest::MapperFixture f;
    SourceMap* map = f.createMap();
    MapperTest::buildCorridor(map, 3, 2);
    std::unique_ptr<MapCommand> command(new Prune());
    command->setMapId(map->getMapId());
    EXPECT_EQ(command->execute(f.mapper.get()), 1);
    // All three keyframes are marked as discarded in data.csv below, yet they stay in the map
    // because removal is off by default.
    EXPECT_EQ(map->getKeyframeSet().size(), 3u);
    EXPECT_TRUE(VkTest::TempDir::exists(dir.path("centre.csv")));
    // Without images the sharpness is 0: every score is 0 and discarded. The
    // centres come from inverted poses, so their zeros carry a sign.
    EXPECT_EQ(VkTest::TempDir::read(dir.path("data.csv")),
              "0, 0.000000,-0.000000,-0.000000,-0.000000,2\n"
              "1, 0.000000,0.200000,-0.000000,-0.000000,2\n"
              "2, 0.000000,0.400000,-0.000000,-0.000000,2\n");
    // The third line is the number of keyframes, 3 here and 0 in the test without keyframes; one
    // row per keyframe follows.
    EXPECT_EQ(VkTest::TempDir::read(dir.path("trackingPruningOutput.txt")),
              "pruning tracking data\n1\n3\n0  0\n1  0\n2  0\n");
    EXPECT_EQ(f.log.countEnding("INFO: Succeeded pruning tracking keyframe"), 1);
    EXPECT_EQ(f.log.countEnding("INFO: Keyframe 1 : 0.000000 score"), 1);

    // With removal the discarded keyframes go; a map without keyframes is cleared.
    std::unique_ptr<MapCommand> removing(new RemovingPrune());
    removing->setMapId(map->getMapId());
    // This is the same map as before, which shows that the first run left it usable. All scores
    // are 0 again, so no keyframe is left.
    EXPECT_EQ(removing->execute(f.mapper.get()), 1);
    EXPECT_EQ(map->getKeyframeSet().size(), 0u);
}

// Points are required and keyframes are not: the first run has neither and fails, the second has
// one point and succeeds.
TEST(PruneTrackingKeyframeTest, NoPointsFailsAndNoKeyframesWritesAnEmptyResult) {
    VkTest::TempDir dir;
    VkTest::ScopedWorkingDir cwd(dir.dir());
    MapperTest::MapperFixture f;
    SourceMap* map = f.createMap();
    Prune command;
    command.setMapId(map->getMapId());
    EXPECT_EQ(command.execute(f.mapper.get()), -1);
    EXPECT_EQ(f.log.countEnding("ERROR: MapCommandPruneTrackingKeyframe::initialiseProcessingData(): no points"), 1);
    EXPECT_EQ(f.log.countEnding("ERROR: MapCommandPruneTrackingKeyframe::execute() : initialisation failed"), 1);
    // The failure comes before data.csv is written, so a failed run does not leave an empty one
    // behind.
    EXPECT_FALSE(VkTest::TempDir::exists(dir.path("data.csv")));

    // With a single point the centroid is the point itself, which gives the exact text expected in
    // centre.csv.
    SlamMapTest::SourceMapEditor(map).addPoint(Vec3F(1.0f, 2.0f, 3.0f));
    Prune second;
    second.setMapId(map->getMapId());
    EXPECT_EQ(second.execute(f.mapper.get()), 1);
    EXPECT_EQ(VkTest::TempDir::read(dir.path("trackingPruningOutput.txt")), "pruning tracking data\n1\n0\n");
    EXPECT_EQ(VkTest::TempDir::read(dir.path("centre.csv")), "1.000000,2.000000,3.000000\n");
    EXPECT_EQ(VkTest::TempDir::read(dir.path("data.csv")), "");

    // No target is set on this command, so it stops at the id check with an error of its own.
    Prune invalid;
    EXPECT_EQ(invalid.execute(f.mapper.get()), -1);
    EXPECT_EQ(f.log.countEnding("ERROR: MapCommandPruneTrackingKeyframe::execute() : Invalid map id (INVALID)"), 1);
}

TEST(PruneTrackingKeyframeTest, TheToolSchedulesItWithTheDefaults) {
    VkTest::TempDir dir;
    VkTest::ScopedWorkingDir cwd(dir.dir());
    MapperTest::MapperFixture f;
    SourceMap* map = f.createMap();
    MapperTest::buildCorridor(map, 2, 2);
    // This only queues the command; the pruning happens in applyQueued() below.
    f.mapper->getMapCommandTools().removeKeyframeLossy(map->getMapId(), nullptr);
    ASSERT_TRUE(f.applyQueued());
    EXPECT_EQ(f.queue().getLastCommandStats().result, 1);
    EXPECT_EQ(std::string(f.queue().getLastCommandStats().name), "MapCommandPruneTrackingKeyframe");
    // Shows from the outside that the tool uses the defaults: the command succeeds and both
    // keyframes are still there.
    EXPECT_EQ(map->getKeyframeSet().size(), 2u);
    // The name in brackets is the one removeKeyframeLossy() hands to schedule().
    EXPECT_EQ(f.log.count("MapCommandManager::scheduleMapCommand(removeKeyframeLossy): Queuing command:"), 1);
}

}  // namespace
}  // namespace Mapper
}  // namespace SLAM
