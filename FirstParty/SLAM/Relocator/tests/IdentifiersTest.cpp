// Target and feature identifiers, the feature records and the point store.
#include "Relocator/FeatureCam.h"
#include "Relocator/FeatureDB.h"
#include "Relocator/FeatureIdentifier.h"
#include "Relocator/IFeatureDatabase.h"
#include "Relocator/IndicesArray.h"
#include "Relocator/SourcePointStorage.h"
#include "Relocator/TargetIdentifier.h"

#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

namespace {

using Relocator::SourcePointStorage;

// Equality needs both numbers to agree: (3, 1) equals another (3, 1) but not (3, 2), which shares
// only its first number. Each pair goes through both operators, so a change to one that leaves
// them no longer opposites is noticed.
TEST(RelocatorIdentifiers, TargetIdentifiersCompareBothNumbers) {
    const Relocator::TargetIdentifier a(3, 1), sameTarget(3, 2), same(3, 1);
    EXPECT_TRUE(a == same);
    EXPECT_FALSE(a != same);
    EXPECT_FALSE(a == sameTarget);
    EXPECT_TRUE(a != sameTarget);
    // Without arguments both fields are -1, so a default identifier differs from one built from
    // the non-negative numbers used here.
    const Relocator::TargetIdentifier facade;
    EXPECT_EQ(-1, facade.target);
    EXPECT_EQ(-1, facade.dataSet);
}

// Elements made by resize have to come out in the documented empty state, without a separate reset
// by the caller.
TEST(RelocatorIdentifiers, EmptyFeatureIdentifierAndFreshRecords) {
    const Relocator::FeatureIdentifier empty;
    EXPECT_EQ(0xFFFF, empty.featureIndex);
    EXPECT_FALSE(empty.targetId.isSlotValid());
    EXPECT_FALSE(empty.targetId.isUniqueIdValid());

    Relocator::FeatureCamVector cams;
    cams.resize(3);
    for (const Relocator::FeatureCam& f : cams) {
        // The mask keeps the low seven address bits, so zero means a 128-byte boundary. Testing
        // each of three neighbours, and not just the first, also shows that the record size is a
        // multiple of 128.
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(&f) & 127u);
        EXPECT_EQ(-1.0f, f.scale);
        EXPECT_EQ(0u, f.id);
        EXPECT_EQ(0, f.orientation);
        // With invNorm 0 the distance 2 - 2 * dot * invNorm * invNorm comes out as 2, well above
        // thresholds such as 0.125, so an unfilled record does not look like a near match.
        EXPECT_EQ(0.0f, f.descriptor.invNorm);
    }
    Relocator::FeatureDBVector dbs;
    dbs.resize(3);
    for (const Relocator::FeatureDB& f : dbs) {
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(&f) & 127u);
        // Unset numbers are all ones in their own width, because 0 is a real feature index and
        // would name an existing feature.
        EXPECT_EQ(0xFFFF, f.featureIndex);
        EXPECT_EQ(0xFF, f.targetSlot);
        EXPECT_EQ(0xFF, f.targetUniqueId);
        EXPECT_EQ(0xFFFFFFFFu, f.treeLeaf);
        EXPECT_EQ(-1.0f, f.scale);
        // Database matching skips records whose inlier is 0, so a new record stays out of those
        // matches until inlier is set.
        EXPECT_EQ(0, f.inlier);
        EXPECT_EQ(0u, f.mapPointId);
    }
    Relocator::FeatureDB f;
    // Four different values, so that two fields swapped in getIdentifier would show.
    f.keyframeId = 7;
    f.featureIndex = 9;
    f.targetSlot = 2;
    f.targetUniqueId = 5;
    const Relocator::FeatureIdentifier id = f.getIdentifier();
    EXPECT_EQ(7, id.keyframeId);
    EXPECT_EQ(9, id.featureIndex);
    EXPECT_EQ(2, id.targetId.slot);
    EXPECT_EQ(5, id.targetId.uniqueId);

    Relocator::MapPtIdIndicesMap indices;
    // Index 42 is not in the map yet, so operator[] creates the entry. Its four levels must start
    // as all ones; a zero-filled entry would read as index 0.
    const Relocator::IndicesArray& created = indices[42];
    for (uint32_t level = 0; level < 4; ++level) EXPECT_EQ(0xFFFFFFFFu, created[level]);
}

// Offsets are in bytes. Both records begin with the descriptor: 36 bytes of components and a
// 4-byte invNorm at 36, so pos starts at 40. Moving or widening a field shifts the ones behind it
// and fails here.
TEST(RelocatorIdentifiers, RecordLayouts) {
    EXPECT_EQ(0u, offsetof(Relocator::FeatureCam, descriptor));
    EXPECT_EQ(36u, offsetof(Relocator::FeatureCam, descriptor.invNorm));
    EXPECT_EQ(40u, offsetof(Relocator::FeatureCam, pos));
    EXPECT_EQ(48u, offsetof(Relocator::FeatureCam, undistortedPos));
    EXPECT_EQ(56u, offsetof(Relocator::FeatureCam, orientation));
    EXPECT_EQ(60u, offsetof(Relocator::FeatureCam, id));
    EXPECT_EQ(64u, offsetof(Relocator::FeatureCam, scale));
    // The database record is packed tighter. Its pos is two 16-bit numbers, 4 bytes instead of the
    // camera record's 8, so orientation follows at 44. The two one-byte target fields at 50 and 51
    // bring treeLeaf to the 4-byte boundary at 52.
    EXPECT_EQ(40u, offsetof(Relocator::FeatureDB, pos));
    EXPECT_EQ(44u, offsetof(Relocator::FeatureDB, orientation));
    EXPECT_EQ(46u, offsetof(Relocator::FeatureDB, keyframeId));
    EXPECT_EQ(48u, offsetof(Relocator::FeatureDB, featureIndex));
    EXPECT_EQ(50u, offsetof(Relocator::FeatureDB, targetSlot));
    EXPECT_EQ(51u, offsetof(Relocator::FeatureDB, targetUniqueId));
    EXPECT_EQ(52u, offsetof(Relocator::FeatureDB, treeLeaf));
    EXPECT_EQ(56u, offsetof(Relocator::FeatureDB, inlier));
    EXPECT_EQ(60u, offsetof(Relocator::FeatureDB, mapPointId));
    EXPECT_EQ(64u, offsetof(Relocator::FeatureDB, scale));
}

TEST(RelocatorPointStorage, GrowsByDoublingToHoldAnId) {
    SourcePointStorage points;
    ASSERT_EQ(16384u, points.size());
    EXPECT_EQ(0u, points.getMaxPointId());
    // Untouched entries have flags 2. Storing a position turns that into 3, which adds the lowest
    // bit and keeps the other.
    EXPECT_EQ(2u, points.getPoints()[100].flags);

    // 20000 lies beyond the 16384 entries at the start, and one doubling to 32768 is enough to
    // hold it.
    ASSERT_TRUE(points.setPos(20000, AR::Math::Vec3F(1.0f, 2.0f, 3.0f)));
    EXPECT_EQ(32768u, points.size());
    EXPECT_EQ(20000u, points.getMaxPointId());
    EXPECT_EQ(3u, points.getPoints()[20000].flags);
    EXPECT_EQ(2.0f, points.getPoints()[20000].position.getItem(1));
    // The ids are the last old entry, the first new one, both neighbours of 20000 and the very
    // last. Growth has to give new entries the same flags as the first ones, and a store may touch
    // only its own entry.
    for (uint32_t id : {16383u, 16384u, 19999u, 20001u, 32767u}) EXPECT_EQ(2u, points.getPoints()[id].flags) << id;

    // A smaller id moves no maximum; an id equal to the length doubles once.
    ASSERT_TRUE(points.setPos(5, AR::Math::Vec3F(0.0f, 0.0f, 0.0f)));
    EXPECT_EQ(20000u, points.getMaxPointId());
    // With 32768 entries the last valid id is 32767, so this id is one past the end.
    ASSERT_TRUE(points.setPos(32768, AR::Math::Vec3F(0.0f, 0.0f, 0.0f)));
    EXPECT_EQ(65536u, points.size());
}

// The length is a doubling 32-bit count: the invalid all-ones id (and any id
// from 2^31 on) would need 2^32 entries and is refused.
TEST(RelocatorPointStorage, RefusesIdsTheLengthCannotReach) {
    VkTest::LogCapture log;
    SourcePointStorage points;
    EXPECT_FALSE(points.setPos(0xFFFFFFFFu, AR::Math::Vec3F(1.0f, 1.0f, 1.0f)));
    EXPECT_FALSE(points.setPos(0x80000000u, AR::Math::Vec3F(1.0f, 1.0f, 1.0f)));
    EXPECT_EQ(2, log.asserts("mapPointId<=MAX_POINT_ID"));
    // A refused id changes neither the length nor the maximum; a maximum raised before the check
    // would point past the end of the storage.
    EXPECT_EQ(16384u, points.size());
    EXPECT_EQ(0u, points.getMaxPointId());
}

TEST(RelocatorUpdatePackage, ClearEmptiesEverything) {
    Relocator::IFeatureDatabase::UpdatePackage p;
    EXPECT_EQ(0xFFFF, p.mapIdNumber);
    p.mapId = "map-1";
    p.mapIdNumber = 4;
    Relocator::IFeatureDatabase::MsgKeyframeNew k;
    k.keyframeId = 3;
    k.timestamp = 11;
    // k holds the only reference at this point. The push below copies k, and its image pointer
    // with it, which makes two.
    k.image = AR::CV::ImageStack::Ptr(new AR::CV::ImageStack());
    p.keyframesNew.push_back(k);
    EXPECT_EQ(2, k.image->getRefCount());
    p.observationsNew.push_back(Relocator::IFeatureDatabase::MsgObsNew());
    p.clear();
    EXPECT_EQ(0u, p.mapId.length());
    // The cleared number is the same 0xFFFF a new package has, not 0.
    EXPECT_EQ(0xFFFF, p.mapIdNumber);
    EXPECT_EQ(0u, p.keyframesNew.size());
    // A capacity of 0 asks for more than an empty vector: the memory has to be given back as well.
    EXPECT_EQ(0u, p.keyframesNew.capacity());
    EXPECT_EQ(0u, p.observationsNew.size());
    // Only k's reference is left. A package that kept its copy of the record would keep the image
    // alive after clear.
    EXPECT_EQ(1, k.image->getRefCount());
}

}  // namespace
