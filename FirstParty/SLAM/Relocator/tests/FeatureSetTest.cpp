// The feature set: targets, keyframes and their features in the vocabulary
// tree, and the two-thirds reduction of keyframe images.
#include "FeatureSetTestSupport.h"
#include "RelocatorTestImages.h"

#include "Relocator/FeatureSet.h"
#include "Relocator/Target.h"

#include "AR/CV/Image/ImageOps.h"
#include "AR/CV/Image/ImageStack.h"
#include "SLAM/map/SourceKeyframe.h"
#include "SLAM/map/SourceMapPoint.h"
#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using AR::CV::Image8;
using AR::CV::PixelPos;
using Relocator::FeatureDB;
using Relocator::FeatureSet;
using Relocator::Keyframe;
using Relocator::Target;
using Relocator::TargetIdentifier;

// ---- two-thirds reduction ----

// Each 3 x 3 block by its own pixels: a..i row by row.
void referenceThreeToTwo(const Image8& src, std::vector<int>& out, int& dw, int& dh) {
    // The reference uses plain integer arithmetic and keeps unwritten pixels apart from written
    // ones, so a test can tell which destination pixels it may compare.
    const int w = src.size().getItem(0), h = src.size().getItem(1);
    // The factor lies slightly above 2/3, so truncation keeps exact multiples whole: 9 gives 6 and
    // not 5. Other sizes round down, as 640 gives 426 and 31 gives 20.
    dw = int(float(w) * 0.6666667f);
    dh = int(float(h) * 0.6666667f);
    // A computed pixel lies in 0..255, so -1 can mark a pixel that no block reaches.
    out.assign(size_t(dw) * dh, -1);
    // The bounds admit whole 3 x 3 blocks and nothing else. With 17 rows the last block starts at
    // row 12, because 15 + 2 is not below 17; with 2 rows the loop body never runs.
    for (int r = 0; r + 2 < h; r += 3)
        for (int c = 0; c + 2 < w; c += 3) {
            int p[9];
            // k % 3 is the column and k / 3 the row inside the block, so k = 5 reads the right
            // pixel of the middle row.
            for (int k = 0; k < 9; ++k) p[k] = src.at(c + k % 3, r + k / 3);
            const int a = p[0], b = p[1], cc = p[2], d = p[3], e = p[4], f = p[5], g = p[6], hh = p[7], i = p[8];
            // The division comes first, so a block's source column maps to its first destination
            // column: c = 27 gives 27 / 3 * 2 = 18, and the block fills columns 18 and 19.
            const int x = c / 3 * 2, y = r / 3 * 2;
            // Each output pixel leans on its nearest corner. The weights 9 + 3 + 3 + 1 add up to
            // 16, so the result stays within 0..255, and the integer division drops the fraction.
            out[size_t(y) * dw + x] = (9 * a + 3 * b + 3 * d + e) / 16;
            out[size_t(y) * dw + x + 1] = (9 * cc + 3 * b + 3 * f + e) / 16;
            out[size_t(y + 1) * dw + x] = (9 * g + 3 * hh + 3 * d + e) / 16;
            out[size_t(y + 1) * dw + x + 1] = (9 * i + 3 * hh + 3 * f + e) / 16;
        }
}

// The destination size is checked first, then the pixels the reference has computed. The size
// check must stop the test on failure, since the loops below index dst with the reference's
// dimensions.
TEST(DownSampleThreeToTwoReference, RandomImagesMatchAPlainReference) {
    struct Case {
        int w, h, dw, dh;
    };
    // Sizes with and without leftovers: 640 wide leaves one source column outside the blocks, 31 x
    // 17 leaves destination row 10 unwritten, 12 x 2 has no whole block, and 9 x 9 and 3 x 3
    // divide evenly.
    const Case cases[] = {{640, 480, 426, 320}, {31, 17, 20, 11}, {9, 9, 6, 6}, {12, 2, 8, 1}, {3, 3, 2, 2}};
    // A fixed seed gives the same images on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (const Case& c : cases) {
        // dst starts without pixels, so the reduction has to allocate it as well as fill it.
        Image8 src, dst;
        ASSERT_TRUE(src.allocPixels(PixelPos(c.w, c.h), AR::Common::MEMORY_ALIGNMENT_16));
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) src.at(x, y) = uint8_t(rng() % 256);
        ASSERT_TRUE(AR::CV::ImageOps::downSampleThreeToTwo(src, dst)) << c.w << "x" << c.h;
        ASSERT_EQ(PixelPos(c.dw, c.dh), dst.size()) << c.w << "x" << c.h;
        std::vector<int> expected;
        int dw = 0, dh = 0;
        referenceThreeToTwo(src, expected, dw, dh);
        for (int y = 0; y < dh; ++y)
            for (int x = 0; x < dw; ++x) {
                // Same row-major index as in the reference, so both sides name the same
                // destination pixel.
                const int e = expected[size_t(y) * dw + x];
                // Pixels outside every whole block are not written.
                if (e >= 0) {
                    ASSERT_EQ(e, dst.at(x, y)) << c.w << "x" << c.h << " at " << x << "," << y;
                }
            }
    }
}

// A hand-computed block, independent of the reference function. Top left is (0 + 48 + 144 + 64) /
// 16 = 16, top right (288 + 48 + 240 + 64) / 16 = 40, bottom left (864 + 336 + 144 + 64) / 16 =
// 88, bottom right (1152 + 336 + 240 + 64) / 16 = 112.
TEST(DownSampleThreeToTwoReference, TheIssueBlockGives16_40_88_112) {
    Image8 block, small;
    ASSERT_TRUE(block.allocPixels(PixelPos(3, 3), AR::Common::MEMORY_ALIGNMENT_16));
    // a..i = 0, 16, ..., 128: (9a + 3b + 3d + e) >> 4 and its mirrors.
    for (int k = 0; k < 9; ++k) block.at(k % 3, k / 3) = uint8_t(16 * k);
    ASSERT_TRUE(AR::CV::ImageOps::downSampleThreeToTwo(block, small));
    EXPECT_EQ(PixelPos(2, 2), small.size());
    EXPECT_EQ(16, small.at(0, 0));
    EXPECT_EQ(40, small.at(1, 0));
    EXPECT_EQ(88, small.at(0, 1));
    EXPECT_EQ(112, small.at(1, 1));
    // Two rows give one destination row and write no pixel.
    Image8 twoRows, out;
    // 9 x 2 reduces to 6 x 1, since 2 * 0.6666667 truncates to 1, yet there is no third row to
    // complete a block.
    ASSERT_TRUE(twoRows.allocPixels(PixelPos(9, 2), AR::Common::MEMORY_ALIGNMENT_16));
    ASSERT_TRUE(out.allocPixels(PixelPos(6, 1), AR::Common::MEMORY_ALIGNMENT_16));
    // The output already has the resulting size and a known fill, so any write by the reduction
    // would show up as a value other than 77.
    for (int x = 0; x < 6; ++x) out.at(x, 0) = 77;
    ASSERT_TRUE(AR::CV::ImageOps::downSampleThreeToTwo(twoRows, out));
    EXPECT_EQ(PixelPos(6, 1), out.size());
    for (int x = 0; x < 6; ++x) EXPECT_EQ(77, out.at(x, 0));
}

// ---- targets ----

class FeatureSetTest : public testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test activates a target on
    // a tree that failed to load.
    void SetUp() override { ASSERT_TRUE(fs.set->loadTree()); }
    FeatureSet& set() { return *fs.set; }
    // A target with keyframes of random features (not yet active).
    Target* targetWithKeyframes(const TargetIdentifier& id, int keyframes, uint32_t features) {
        // addTarget gives null for an identifier already in the set, so callers must pass a new
        // one; the loop below uses the result unchecked.
        Target* t = set().addTarget(id, "t");
        // Keyframe k numbers its map points from 1000 * k, so the ranges do not overlap while a
        // keyframe has at most 1000 features.
        for (int k = 0; k < keyframes; ++k)
            t->addKeyframe(uint16_t(k), RelocatorTest::randomKeyframe(rng, uint16_t(k), features, 1000 * k));
        return t;
    }

    // GoogleTest builds a new fixture object for every test, so targets, ids and the random
    // sequence start afresh each time.
    RelocatorTest::ConfiguredFeatureSet fs;
    std::mt19937 rng{11};
};

// A new target starts inactive and without a map id number. A second target under the same
// identifier is refused even when its name differs.
TEST_F(FeatureSetTest, AddingATargetTwiceGivesNull) {
    VkTest::LogCapture log;
    Target* first = set().addTarget(TargetIdentifier(1, 2), "a");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->id.uniqueId, 0);
    EXPECT_EQ(first->id.slot, 0);
    EXPECT_EQ(first->mapIdNumber, -1);
    EXPECT_FALSE(first->active);
    EXPECT_EQ(set().addTarget(TargetIdentifier(1, 2), "b"), nullptr);
    EXPECT_EQ(log.asserts("false"), 1);
    Target* second = set().addTarget(TargetIdentifier(2, 2), "b");
    ASSERT_NE(second, nullptr);
    // The refused addition used up neither a unique id nor a slot: the next target gets 1 for
    // both, not 2.
    EXPECT_EQ(second->id.uniqueId, 1);
    EXPECT_EQ(second->id.slot, 1);
    EXPECT_EQ(set().getTargets().size(), 2u);
}

// Walks one target through its life: an active target resists both removal and reset, and after
// deactivation and removal its identifier is unknown to the set again.
TEST_F(FeatureSetTest, AnActiveTargetIsRemovedOnlyAfterDeactivation) {
    VkTest::LogCapture log;
    const TargetIdentifier id(3, 0);
    targetWithKeyframes(id, 2, 10);
    EXPECT_FALSE(set().removeTarget(TargetIdentifier(9, 9)));
    EXPECT_EQ(log.countEnding("FeatureSet::removeTarget() : Target not found"), 1);
    ASSERT_TRUE(set().activateTarget(id));
    EXPECT_TRUE(set().isTargetActive(id));
    EXPECT_EQ(set().getNumActiveTargets(), 1u);
    EXPECT_FALSE(set().removeTarget(id));
    EXPECT_EQ(log.countEnding("FeatureSet::removeTarget() : Target is active - cannot remove"), 1);
    EXPECT_FALSE(set().resetTarget(id));
    ASSERT_TRUE(set().deactivateTarget(id));
    EXPECT_TRUE(set().removeTarget(id));
    // From here on the lookups and state changes have to treat the removed id like one that was
    // never added.
    EXPECT_EQ(set().getTarget(id), nullptr);
    EXPECT_FALSE(set().isTargetActive(id));
    EXPECT_FALSE(set().activateTarget(id));
    EXPECT_EQ(log.countEnding("FeatureSet::activateTarget() : Target not found"), 1);
    EXPECT_FALSE(set().deactivateTarget(id));
    EXPECT_EQ(log.countEnding("FeatureSet::deactivateTarget() : Target not found"), 1);
}

TEST_F(FeatureSetTest, GetTargetByTextFindsTheLinkedMapIdNotTheName) {
    VkTest::LogCapture log;
    set().addTarget(TargetIdentifier(1, 0), "map-A");
    // The first target bears the name that is linked to this one, so a lookup that compared names
    // would return the wrong target.
    Target* b = set().addTarget(TargetIdentifier(2, 0), "other");
    set().linkMapIdTotarget(TargetIdentifier(2, 0), "map-A");
    EXPECT_EQ(set().getTarget(AR::Common::String("map-A")), b);
    // A prefix of a linked map id is no match; the whole text must be equal.
    EXPECT_EQ(set().getTarget(AR::Common::String("map-")), nullptr);
    EXPECT_EQ(set().getTarget(AR::Common::String("other")), nullptr);
    set().unlinkMapIdTotarget(TargetIdentifier(2, 0), "map-B");
    // Unlinking with a map id the target is not linked to is reported and leaves the existing link
    // in place.
    EXPECT_EQ(log.countEnding("FeatureSet::unlinkMapIdTotarget() : invalid map id"), 1);
    EXPECT_EQ(set().getTarget(AR::Common::String("map-A")), b);
    set().unlinkMapIdTotarget(TargetIdentifier(2, 0), "map-A");
    EXPECT_EQ(set().getTarget(AR::Common::String("map-A")), nullptr);
    set().linkMapIdTotarget(TargetIdentifier(7, 7), "x");
    EXPECT_EQ(log.countEnding("FeatureSet::linkMapIdTotarget() : error target [7,7] does not exist"), 1);
    set().unlinkMapIdTotarget(TargetIdentifier(7, 8), "x");
    // The message prints the second constructor argument first: TargetIdentifier(7, 8) appears as
    // [8,7].
    EXPECT_EQ(log.countEnding("FeatureSet::unlinkMapIdTotarget() : error target [8,7] does not exist"), 1);
}

TEST_F(FeatureSetTest, GetTargetBySlotAndUniqueIdCorrectsTheSlot) {
    set().addTarget(TargetIdentifier(1, 0), "a");
    Target* b = set().addTarget(TargetIdentifier(2, 0), "b");
    // The id is built from the unique id alone and kept in a variable, because the lookup writes
    // the slot it found back into it.
    Relocator::TargetIdWithSlot byId(1);
    EXPECT_EQ(set().getTarget(byId), b);
    EXPECT_EQ(byId.slot, 1);
    // The targets hold unique id and slot 0/0 and 1/1, so a pair that mixes 0 and 1 belongs to
    // neither of them.
    EXPECT_EQ(set().getTarget(Relocator::TargetIdWithSlot(0, 1)), nullptr);
    EXPECT_EQ(set().getTarget(Relocator::TargetIdWithSlot(9)), nullptr);
}

TEST_F(FeatureSetTest, SetFeatureInlierChangesTheMapPointsFeaturesOnly) {
    Keyframe* k = RelocatorTest::randomKeyframe(rng, 4, 12);
    // The helper has already linked its own map points to features; clearing them leaves point 77
    // as the one entry under test.
    k->mapPointIndices.clear();
    Relocator::IndicesArray& indices = k->mapPointIndices[77];
    indices[0] = 5;
    // Entry 1 is left unset on purpose: a point need not have a feature at every level, and the
    // gap must not change any feature.
    indices[2] = 9;
    k->setFeatureInlier(77, 0);
    for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(k->features[i].inlier, (i == 5 || i == 9) ? 0 : 1) << i;
    // Point 78 has no entry, so this call must change nothing. The loop after the next call would
    // show a feature it had switched to 0.
    k->setFeatureInlier(78, 0);
    k->setFeatureInlier(77, 1);
    for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(k->features[i].inlier, 1) << i;
    // This keyframe was never handed to a target, so the test still owns it.
    delete k;
}

// Follows the count of stored identifiers through activation, a repeated activation, deactivation,
// reactivation and the release of one keyframe: 5 * 120 = 600, then 0, 600 again, and 480 after
// 120 features leave.
TEST_F(FeatureSetTest, ActivationStoresEveryFeatureAndDeactivationTakesEveryOneOut) {
    VkTest::LogCapture log;
    const TargetIdentifier id(1, 1);
    Target* t = targetWithKeyframes(id, 5, 120);
    // Adding keyframes to an inactive target puts nothing into the tree; activation does that.
    EXPECT_EQ(RelocatorTest::storedInLeaves(set().getTree()), 0u);
    ASSERT_TRUE(set().activateTarget(id));
    EXPECT_EQ(RelocatorTest::storedInLeaves(set().getTree()), 600u);
    EXPECT_EQ(set().getNumFeatures(), 600u);
    for (uint16_t k = 0; k < 5; ++k) {
        const Keyframe* kf = t->getKeyframe(k);
        for (uint32_t i = 0; i < kf->features.size(); ++i) {
            const FeatureDB& f = kf->features[i];
            // treeLeaf is an index into the leaf array, so it has to be in range before anything
            // looks the leaf up.
            ASSERT_LT(f.treeLeaf, set().getTree().getLNodes().size());
            EXPECT_EQ(f.featureIndex, i);
            EXPECT_EQ(f.keyframeId, k);
            EXPECT_EQ(f.targetSlot, t->id.slot);
            EXPECT_EQ(f.targetUniqueId, t->id.uniqueId);
            // Compares addresses, not contents: the identifier must lead back to the very record
            // in the keyframe's own array.
            EXPECT_EQ(set().getFeature(f.getIdentifier()), &f);
        }
    }
    EXPECT_FALSE(set().activateTarget(id));
    EXPECT_EQ(log.countEnding("Target::activate() : Target is active - cannot activate again"), 1);
    // The leaf numbers are copied before deactivation, to be compared with those after the second
    // activation.
    std::vector<uint32_t> leaves;
    for (const FeatureDB& f : t->getKeyframe(0)->features) leaves.push_back(f.treeLeaf);

    ASSERT_TRUE(set().deactivateTarget(id));
    EXPECT_EQ(RelocatorTest::storedInLeaves(set().getTree()), 0u);
    EXPECT_EQ(set().getNumFeatures(), 0u);
    EXPECT_FALSE(set().deactivateTarget(id));
    EXPECT_EQ(log.countEnding("Target::deactivate() : Target is not active"), 1);
    // The leaves are remembered and used again.
    ASSERT_TRUE(set().activateTarget(id));
    EXPECT_EQ(RelocatorTest::storedInLeaves(set().getTree()), 600u);
    for (uint32_t i = 0; i < leaves.size(); ++i) EXPECT_EQ(t->getKeyframe(0)->features[i].treeLeaf, leaves[i]);

    // Releasing a keyframe takes its features out.
    EXPECT_TRUE(set().releaseKeyframe(id, 2));
    EXPECT_EQ(t->getKeyframe(2), nullptr);
    EXPECT_EQ(RelocatorTest::storedInLeaves(set().getTree()), 480u);
    EXPECT_EQ(set().getNumFeatures(), 480u);
    // The refused calls above report through log messages and raise no assert.
    EXPECT_EQ(log.allAsserts(), 0);
}

TEST_F(FeatureSetTest, RemoveKeyframeOnAnInactiveTargetKeepsIt) {
    const TargetIdentifier id(1, 1);
    Target* t = targetWithKeyframes(id, 2, 10);
    // The return value is the number of features taken out of the tree. An inactive target has
    // none there, so the call returns 0 and the keyframe stays.
    EXPECT_EQ(t->removeKeyframe(1, set().getTree()), 0u);
    EXPECT_NE(t->getKeyframe(1), nullptr);
    EXPECT_EQ(t->getNumFeatures(), 20u);
    ASSERT_TRUE(set().activateTarget(id));
    EXPECT_EQ(t->removeKeyframe(1, set().getTree()), 10u);
    // The keyframe is already gone, so repeating the removal is harmless and again returns 0.
    EXPECT_EQ(t->removeKeyframe(1, set().getTree()), 0u);
    EXPECT_EQ(t->getKeyframe(1), nullptr);
    VkTest::LogCapture log;
    EXPECT_FALSE(set().releaseKeyframe(TargetIdentifier(5, 5), 0));
    EXPECT_EQ(log.countEnding("FeatureSet::releaseKeyframe() : target is null"), 1);
}

// Both overloads of addKeyframe refuse an id that is in use, and each logs its own message.
TEST_F(FeatureSetTest, KeyframesAddedTwiceKeepTheFirstRecord) {
    VkTest::LogCapture log;
    Target* t = set().addTarget(TargetIdentifier(1, 0), "t");
    Keyframe* first = RelocatorTest::randomKeyframe(rng, 3, 4);
    ASSERT_TRUE(t->addKeyframe(3, first));
    Keyframe* second = RelocatorTest::randomKeyframe(rng, 3, 4);
    EXPECT_FALSE(t->addKeyframe(3, second));
    // A refused record is not taken over by the target, so the caller must delete it. An accepted
    // one belongs to the target and must not be deleted here.
    delete second;
    EXPECT_FALSE(t->addKeyframe(3, Relocator::Pose(), RelocatorTest::pinhole(), Relocator::CameraImagePtr()));
    EXPECT_EQ(t->getKeyframe(3), first);
    EXPECT_EQ(log.countEnding("Target::addKeyframe(): Skipped adding keyframe features because they already "
                              "exists - Keyframe uniqueId: 3"),
              1);
    EXPECT_EQ(log.countEnding("Target::addKeyframe(): Skipping keyframe 3 because it already exists"), 1);
}

TEST_F(FeatureSetTest, GetFeatureBeyondTheKeyframeGivesNull) {
    VkTest::LogCapture log;
    Target* t = set().addTarget(TargetIdentifier(1, 0), "t");
    t->addKeyframe(3, RelocatorTest::randomKeyframe(rng, 3, 4));
    // The keyframe has 4 features, so 3 is the last valid index and 4 the first one beyond the
    // end.
    EXPECT_NE(set().getFeature(Relocator::FeatureIdentifier(3, 3, t->id)), nullptr);
    EXPECT_EQ(set().getFeature(Relocator::FeatureIdentifier(3, 4, t->id)), nullptr);
    EXPECT_EQ(log.asserts("block!=0 && index<numItems"), 1);
    // Here the keyframe itself is missing, so a different assert fires, before any feature index
    // is looked at.
    EXPECT_EQ(set().getFeature(Relocator::FeatureIdentifier(4, 0, t->id)), nullptr);
    EXPECT_EQ(log.asserts("id.targetId.isSlotAndUniqueIdValid() && keyframe != NULL"), 1);
}

// Unique ids 0 to 254 can be handed out while 0xFF is held back, so 255 targets fill the range and
// the next one is refused.
TEST_F(FeatureSetTest, The256thTargetIsRefusedAndItsIdNeverHandedOut) {
    VkTest::LogCapture log;
    for (int i = 0; i < 255; ++i) ASSERT_NE(set().addTarget(TargetIdentifier(int16_t(i), 0), "t"), nullptr) << i;
    EXPECT_EQ(set().addTarget(TargetIdentifier(300, 0), "t"), nullptr);
    EXPECT_EQ(log.countEnding("FeatureSet::addTarget() : no valid unique id for target [0,300]"), 1);
    // The counter wraps to 0, which target 0 still holds.
    EXPECT_EQ(set().addTarget(TargetIdentifier(301, 0), "t"), nullptr);
    // This was the second target added, so removing it frees unique id 1.
    ASSERT_TRUE(set().removeTarget(TargetIdentifier(1, 0)));
    // Next in line is 1, now free again.
    Target* t = set().addTarget(TargetIdentifier(302, 0), "t");
    // Each refused call still moved the counter on: the first past 0xFF to 0, the second past the
    // occupied 0 to 1. That is why this call succeeds.
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->id.uniqueId, 1);
    for (const Target::Ptr& target : set().getTargets()) EXPECT_NE(target->id.uniqueId, 0xFF);
}

// ---- keyframe features from observation messages ----

Relocator::CameraImagePtr stackOf(int levels) {
    Image8 image;
    RelocatorTest::patternImage(image, 640, 480);
    return AR::CV::ImageStack::createWithOwnership(image, uint32_t(levels));
}

// What the extractor alone gives for the messages at each level of the stack.
std::vector<uint32_t> describedPerLevel(const Relocator::CameraImage& stack,
                                        const Relocator::IFeatureDatabase::MsgObsNewArrayView& view) {
    Relocator::FeatureExtractor extractor;
    Image8 twoThirds;
    // The two-thirds level is not part of the stack, so it is made from the full image.
    AR::CV::ImageOps::downSampleThreeToTwo(stack[0], twoThirds);
    // The stack must have at least two levels, as the half level is read unconditionally. A
    // missing quarter level becomes a null pointer, which ends the loop below, and the result then
    // has three counts.
    const Image8* images[4] = {&stack[0], &twoThirds, &stack[1], stack.size() > 2 ? &stack[2] : nullptr};
    const float scales[4] = {1.0f, 0.666667f, 0.5f, 0.25f};
    std::vector<uint32_t> counts;
    for (int l = 0; l < 4 && images[l]; ++l) {
        // Fresh containers for each level keep the counts separate instead of running totals.
        Relocator::MapPtIdIndicesMap indices;
        Relocator::FeatureDBVector out;
        extractor.getFeaturesDB(*images[l], view, scales[l], l, indices, out);
        counts.push_back(out.size());
    }
    return counts;
}

std::vector<Relocator::IFeatureDatabase::MsgObsNew> messages(uint16_t keyframeId, int n) {
    std::vector<Relocator::IFeatureDatabase::MsgObsNew> out;
    for (int i = 0; i < n; ++i) {
        Relocator::IFeatureDatabase::MsgObsNew m;
        m.pointId = uint32_t(100 + i);
        m.keyframeId = keyframeId;
        m.inlier = 1;
        // A grid of ten points per row, 29 pixels apart, with rows 61 apart: message 13 sits at
        // (180 + 87, 160 + 61) = (267, 221).
        m.pos = AR::Math::Vector<uint16_t, 2>(uint16_t(180 + 29 * (i % 10)), uint16_t(160 + 61 * (i / 10)));
        out.push_back(m);
    }
    return out;
}

TEST_F(FeatureSetTest, AddToKeyframeDescribesThreeOrFourLevelsAndStoresWhenActive) {
    VkTest::LogCapture log;
    const TargetIdentifier id(1, 0);
    Target* t = set().addTarget(id, "t");
    // The target is activated before the features exist, so addToKeyframe has to store them in the
    // tree itself.
    ASSERT_TRUE(set().activateTarget(id));
    ASSERT_TRUE(t->addKeyframe(7, Relocator::Pose(), RelocatorTest::pinhole(), stackOf(3)));
    const std::vector<Relocator::IFeatureDatabase::MsgObsNew> msgs = messages(7, 20);
    const Relocator::IFeatureDatabase::MsgObsNewArrayView view(msgs.data(), uint32_t(msgs.size()));
    ASSERT_TRUE(set().addToKeyframe(t, 7, view, true));
    const Keyframe* k = t->getKeyframe(7);
    // Level by level; the pattern describes every point at the three larger levels.
    const float scales[4] = {1.0f, 0.666667f, 0.5f, 0.25f};
    uint32_t perLevel[4] = {0, 0, 0, 0};
    uint32_t level = 0;
    for (uint32_t i = 0; i < k->features.size(); ++i) {
        const FeatureDB& f = k->features[i];
        while (level < 4 && f.scale != scales[level]) ++level;
        // The scales are compared exactly and level never goes back, so a feature out of level
        // order, or with another scale, runs level up to 4 and fails here.
        ASSERT_LT(level, 4u) << i;
        ++perLevel[level];
        EXPECT_EQ(f.featureIndex, i);
        EXPECT_EQ(f.keyframeId, 7);
        EXPECT_EQ(f.inlier, 1);
        EXPECT_EQ(f.targetUniqueId, t->id.uniqueId);
        EXPECT_LT(f.treeLeaf, set().getTree().getLNodes().size());
        // The entry of a map point holds one feature index per level, so the same point leads to
        // its feature at each scale that described it.
        EXPECT_EQ(k->mapPointIndices.find(f.mapPointId)->second[level], i);
    }
    // The extractor run alone on the same image gives the expected counts, so the test does not
    // depend on how many points the pattern lets through.
    const std::vector<uint32_t> expected = describedPerLevel(*k->image, view);
    ASSERT_EQ(expected.size(), 4u);
    for (int l = 0; l < 4; ++l) EXPECT_EQ(perLevel[l], expected[size_t(l)]) << l;
    // Guards against a comparison of two empty results, which would pass without describing
    // anything.
    EXPECT_GT(perLevel[0], 10u);
    EXPECT_GT(perLevel[3], 0u);
    EXPECT_EQ(set().getNumFeatures(), k->features.size());
    EXPECT_EQ(RelocatorTest::storedInLeaves(set().getTree()), k->features.size());
    // Keyframe 8 was never added: the call returns false and raises no assert.
    EXPECT_FALSE(set().addToKeyframe(t, 8, view, true));
    EXPECT_EQ(log.allAsserts(), 0);
}

// On a long walk a keyframe gets a few observations at a time: its feature
// storage grows by half when it must grow, so 60 additions move it a handful of
// times and not once each (the freed blocks would stay with the allocator).
TEST_F(FeatureSetTest, AddToKeyframeGrowsTheStorageByHalfNotToTheExactNeed) {
    const TargetIdentifier id(1, 0);
    Target* t = set().addTarget(id, "t");
    ASSERT_TRUE(set().activateTarget(id));
    ASSERT_TRUE(t->addKeyframe(7, Relocator::Pose(), RelocatorTest::pinhole(), stackOf(3)));
    const Keyframe* k = t->getKeyframe(7);
    int moves = 0;
    uint32_t lastCapacity = k->features.capacity();
    for (int batch = 0; batch < 60; ++batch) {
        std::vector<Relocator::IFeatureDatabase::MsgObsNew> msgs = messages(7, 5);
        // Every batch gets map point ids of its own, 1100 to 1104 for the first and 2100 to 2104
        // for the second, so each call adds new points rather than repeating old ones.
        for (Relocator::IFeatureDatabase::MsgObsNew& m : msgs) m.pointId += uint32_t(1000 * (batch + 1));
        const Relocator::IFeatureDatabase::MsgObsNewArrayView view(msgs.data(), uint32_t(msgs.size()));
        const uint32_t before = k->features.size();
        ASSERT_TRUE(set().addToKeyframe(t, 7, view, true));
        ASSERT_GT(k->features.size(), before);
        // Room for every level of the batch before extraction.
        EXPECT_GE(k->features.capacity(), before + 4u * 5u);
        if (k->features.capacity() != lastCapacity) {
            ++moves;
            // The first allocation may start from a capacity of 0, for which growth by half says
            // nothing.
            if (lastCapacity > 0) {
                EXPECT_GE(k->features.capacity(), lastCapacity + lastCapacity / 2);
            }
            lastCapacity = k->features.capacity();
        }
    }
    EXPECT_GT(k->features.size(), 60u * 5u);
    // At most 60 * 5 * 4 = 1200 features are needed. Growing from 20 by half, fractions dropped,
    // gives 30, 45, 67 and so on, and the twelfth size, 1702, is past that.
    EXPECT_LE(moves, 12);
    EXPECT_EQ(set().getNumFeatures(), k->features.size());
    EXPECT_EQ(RelocatorTest::storedInLeaves(set().getTree()), k->features.size());
}

TEST_F(FeatureSetTest, AOneLevelStackGivesNothingAndTwoLevelsSkipTheQuarterLevel) {
    VkTest::LogCapture log;
    Target* t = set().addTarget(TargetIdentifier(1, 0), "t");
    ASSERT_TRUE(t->addKeyframe(1, Relocator::Pose(), RelocatorTest::pinhole(), stackOf(1)));
    ASSERT_TRUE(t->addKeyframe(2, Relocator::Pose(), RelocatorTest::pinhole(), stackOf(2)));
    // The messages carry keyframe id 1 but serve both calls; the id passed to addToKeyframe
    // decides which keyframe receives the features.
    const std::vector<Relocator::IFeatureDatabase::MsgObsNew> msgs = messages(1, 10);
    const Relocator::IFeatureDatabase::MsgObsNewArrayView view(msgs.data(), uint32_t(msgs.size()));
    EXPECT_FALSE(set().addToKeyframe(t, 1, view, true));
    EXPECT_EQ(t->getKeyframe(1)->features.size(), 0u);
    // Inactive: the features count but stay out of the tree.
    EXPECT_TRUE(set().addToKeyframe(t, 2, view, true));
    // The single assert comes from asking the two-level stack for its third level; the call still
    // succeeds with the other three scales.
    EXPECT_EQ(log.asserts("index<current_size"), 1);
    const std::vector<uint32_t> expected = describedPerLevel(*t->getKeyframe(2)->image, view);
    ASSERT_EQ(expected.size(), 3u);
    const uint32_t described = expected[0] + expected[1] + expected[2];
    EXPECT_GT(described, 10u);
    EXPECT_EQ(t->getKeyframe(2)->features.size(), described);
    for (const FeatureDB& f : t->getKeyframe(2)->features) EXPECT_NE(f.scale, 0.25f);
    EXPECT_EQ(set().getNumFeatures(), described);
    EXPECT_EQ(RelocatorTest::storedInLeaves(set().getTree()), 0u);
}

// ---- a whole map's keyframe ----

// A keyframe with its own copy of a `levels`-level pyramid of the pattern and
// 30 observations of inlier map points 500.. (a few of them outliers).
struct SourceScene {
    explicit SourceScene(uint32_t levels, uint16_t uid = 5) {
        Image8 image;
        RelocatorTest::patternImage(image, 640, 480);
        AR::CV::ImagePyramid<unsigned char, 8> pyramid;
        pyramid.setNumLevels(levels);
        pyramid.setImage(image, false, AR::Common::MEMORY_ALIGNMENT_16);
        // Being static, the camera outlives the constructor and is shared by all scenes.
        static const AR::CV::Camera<float> camera = RelocatorTest::pinhole(480.0f);
        AR::Math::SE3<float> mapToCamera;
        mapToCamera.translation() = AR::Math::Vec3F(1.0f, -2.0f, 3.0f);
        keyframe = SLAM::SourceKeyframe::create(pyramid, AR::Common::ImageConstPtrVector(), camera, 0, mapToCamera,
                                                SLAM::IMUPreintegrator::Ptr(),
                                                SLAM::KeyframeId(SLAM::KeyframeId::UniqueId(uid)));
        for (uint32_t i = 0; i < 30; ++i) {
            SLAM::SourceMapPoint::Ptr point =
                SLAM::SourceMapPoint::recreate(SLAM::MapPointId::UniqueId(500 + i), 0, false, i % 10 != 9);
            // The x coordinate equals the point's offset from 500, so a test can recognise a
            // point's position by its id.
            point->setPosition(AR::Math::Vec3F(float(i), 1.0f, 2.0f));
            SLAM::SourceMapPoint::Observation* obs = point->createObservation();
            obs->posPix = AR::Math::Vec2F(float(100 + 43 * (i % 10)), float(120 + 97 * (i / 10)));
            // The observation counts as an inlier even for points 509, 519 and 529, which are
            // outliers themselves, so leaving those out must depend on the point's own flag.
            obs->inlier = 1;
            // The keyframe refers to the point and its observation by id, so the point must also
            // be in mapPoints for the ids to be resolved.
            keyframe->addObservation(SLAM::SourceKeyframe::Observation(point->getId(), obs->getId(), true));
            mapPoints.insert(point);
        }
    }
    SLAM::SourceKeyframe::Ptr keyframe;
    SLAM::SourceMapPointVectorWithUniqueId mapPoints;
};

TEST_F(FeatureSetTest, AddFromKeyframeDescribesTheObservationsOfAnEmptyKeyframe) {
    VkTest::LogCapture log;
    const TargetIdentifier id(1, 0);
    Target* t = set().addTarget(id, "t");
    ASSERT_TRUE(set().activateTarget(id));
    SourceScene scene(3);
    ASSERT_TRUE(scene.keyframe);
    EXPECT_FALSE(set().addFromKeyframe(TargetIdentifier(4, 4), *scene.keyframe, scene.mapPoints, false));
    // The last argument asks for the quarter level. It is false here, so no feature of scale 0.25
    // may appear although the pyramid has three levels.
    ASSERT_TRUE(set().addFromKeyframe(id, *scene.keyframe, scene.mapPoints, false));
    const Keyframe* k = t->getKeyframe(5);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->keyframeId, 5);
    // The record keeps the camera-to-map pose: the camera sits at -t.
    EXPECT_NEAR(k->pose.translation().getItem(0), -1.0f, 1e-6);
    EXPECT_NEAR(k->pose.translation().getItem(1), 2.0f, 1e-6);
    EXPECT_NEAR(k->pose.translation().getItem(2), -3.0f, 1e-6);
    // 480 differs from the helper's default of 500, so this value must have come from the source
    // keyframe.
    EXPECT_EQ(k->camera.focalLength.getItem(0), 480.0f);
    // Outlier points give no feature; the rest are described on three levels.
    uint32_t perLevel[4] = {0, 0, 0, 0};
    for (uint32_t i = 0; i < k->features.size(); ++i) {
        const FeatureDB& f = k->features[i];
        EXPECT_NE(f.mapPointId % 10, 9u);
        EXPECT_EQ(f.featureIndex, i);
        EXPECT_EQ(f.inlier, 1);
        EXPECT_LT(f.treeLeaf, set().getTree().getLNodes().size());
        // Anything that is not exactly 1, 0.5 or 0.25 is counted as the two-thirds level, which
        // avoids comparing with that rounded scale.
        perLevel[f.scale == 1.0f ? 0 : f.scale == 0.5f ? 2 : f.scale == 0.25f ? 3 : 1]++;
        // The target must also have received the map points: point 507 was placed at x = 7.
        EXPECT_EQ(t->points.getPoints()[f.mapPointId].position.getItem(0), float(f.mapPointId - 500));
    }
    // 27 of the 30 points are inliers, so a level can have at most 27 features; 15 leaves room for
    // points that cannot be described.
    EXPECT_GT(perLevel[0], 15u);
    EXPECT_GT(perLevel[1], 15u);
    EXPECT_GT(perLevel[2], 15u);
    EXPECT_EQ(perLevel[3], 0u);
    EXPECT_EQ(set().getNumFeatures(), k->features.size());
    EXPECT_EQ(RelocatorTest::storedInLeaves(set().getTree()), k->features.size());
    EXPECT_EQ(log.allAsserts(), 0);
    // Only once per keyframe.
    EXPECT_FALSE(set().addFromKeyframe(id, *scene.keyframe, scene.mapPoints, false));
    EXPECT_EQ(log.countEnding("FeatureSet::addFromKeyframe(): This function must only be called on empty keyframes!"),
              1);
}

TEST_F(FeatureSetTest, AddFromKeyframeNeedsTwoLevelsAndSkipsAMissingQuarterLevel) {
    VkTest::LogCapture log;
    const TargetIdentifier id(1, 0);
    Target* t = set().addTarget(id, "t");
    SourceScene one(1, 6);
    EXPECT_FALSE(set().addFromKeyframe(id, *one.keyframe, one.mapPoints, true));
    // The refusal comes without a trace: no empty keyframe record is left in the target.
    EXPECT_EQ(t->getKeyframe(6), nullptr);
    SourceScene two(2, 7);
    EXPECT_TRUE(set().addFromKeyframe(id, *two.keyframe, two.mapPoints, true));
    EXPECT_EQ(log.asserts("index<current_size"), 1);
    const Keyframe* k = t->getKeyframe(7);
    ASSERT_NE(k, nullptr);
    // Three levels of 27 inlier points give at most 81 features.
    EXPECT_GT(k->features.size(), 45u);
    for (const FeatureDB& f : k->features) EXPECT_NE(f.scale, 0.25f);
    // Inactive: counted, not stored.
    EXPECT_EQ(set().getNumFeatures(), k->features.size());
    EXPECT_EQ(RelocatorTest::storedInLeaves(set().getTree()), 0u);
    SourceScene three(3, 8);
    EXPECT_TRUE(set().addFromKeyframe(id, *three.keyframe, three.mapPoints, true));
    uint32_t quarter = 0;
    // With three pyramid levels and the flag set, the quarter level must contribute, unlike in the
    // two-level scene above.
    for (const FeatureDB& f : t->getKeyframe(8)->features) quarter += f.scale == 0.25f ? 1 : 0;
    EXPECT_GT(quarter, 0u);
}

}  // namespace
