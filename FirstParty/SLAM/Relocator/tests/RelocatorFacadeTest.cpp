// The relocaliser's feature-database face: maps as targets, the hand-over and
// processing of update packages (keyframes, points, observations, the grouping
// table of 256 keyframes, resets for a new map number), the log lines, a whole
// source map rebuilt into a target, and what happens without a feature set or
// once the record given to init is gone.
#include "FeatureSetTestSupport.h"
#include "RelocatorTestImages.h"

#include "Relocator/ConfigDefault.h"
#include "Relocator/Relocator.h"
#include "RelocatorTest/RoomScene.h"

#include "SourceMapTestSupport.h"

#include "AR/CV/Image/ImageStack.h"
#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using Relocator::FeatureDB;
using Relocator::Keyframe;
using Relocator::SourcePointStorage;
using Relocator::Target;
using Relocator::TargetIdentifier;
typedef Relocator::IFeatureDatabase DB;
typedef DB::UpdatePackage Package;
typedef AR::Math::SE3<float> SE3F;
using AR::Math::Vec3F;

// Packages find their target by this name. Some expected warning texts below spell out map-7
// literally, so changing it means changing those strings too.
const char* const kMap = "map-7";

// A 640 x 480 image of the fine pattern, every pixel described, with a time stamp.
AR::CV::Image8 patternImage(uint64_t timestamp = 0) {
    AR::CV::Image8 image;
    RelocatorTest::patternImage(image, 640, 480);
    // The time stamp, in nanoseconds, is what later ties a keyframe message without an image to an
    // image inserted earlier.
    image.setDataTimestamp(AR::Common::TimeStamp::fromNanoSeconds(timestamp));
    return image;
}

// A fresh stack of four levels on every call, so tests that compare image pointers or reference
// counts get distinct objects unless they share one on purpose.
Relocator::CameraImagePtr patternStack() {
    AR::CV::Image8 image = patternImage();
    return AR::CV::ImageStack::createWithOwnership(image, 4);
}

// The message lists start empty and each test fills just the ones it is about. The number is what
// processing compares with the target's mapIdNumber.
Package package(const char* mapId, uint16_t number) {
    Package p;
    p.mapId = mapId;
    p.mapIdNumber = number;
    return p;
}

// A pose that can be recognised later by its x translation alone, which tells which message a
// keyframe got its pose from.
SE3F shifted(float x) {
    SE3F pose;
    pose.translation() = Vec3F(x, 0.0f, 0.0f);
    return pose;
}

// With a null image the relocaliser has to fetch the inserted image with the same time stamp; with
// an image given, the tests here pass 0 as time stamp.
DB::MsgKeyframeNew keyframeNew(uint16_t id, int64_t timestamp, const Relocator::CameraImagePtr& image,
                               const SE3F& pose = SE3F()) {
    DB::MsgKeyframeNew m;
    m.keyframeId = id;
    m.pose = pose;
    m.image = image;
    m.timestamp = timestamp;
    return m;
}

// The k-th of 15 grid positions, described at each of the three levels.
DB::MsgObsNew obsNew(uint32_t pointId, uint16_t keyframeId, uint32_t k) {
    DB::MsgObsNew m;
    m.pointId = pointId;
    m.keyframeId = keyframeId;
    m.inlier = 1;
    // Five columns 29 pixels apart from x = 180 and three rows 61 pixels apart from y = 160. For k
    // = 7 that is column 2, row 1, so (238, 221). k = 15 wraps round to the place of k = 0, so
    // counts above 15 would repeat positions.
    m.pos = AR::Math::Vector<uint16_t, 2>(uint16_t(180 + 29 * (k % 5)), uint16_t(160 + 61 * ((k / 5) % 3)));
    return m;
}

// The features the feature set alone makes of these messages in one keyframe
// of the pattern: what the facade must get when it groups them rightly.
uint32_t describedBy(std::vector<DB::MsgObsNew> messages) {
    // Expected counts come from a separate feature set that goes away on return, so they follow
    // the configuration and the pattern instead of being fixed numbers, and the set under test is
    // not touched.
    RelocatorTest::ConfiguredFeatureSet reference;
    Target* t = reference.set->addTarget(TargetIdentifier(0, 0), "reference");
    t->addKeyframe(1, SE3F(), RelocatorTest::pinhole(), patternStack());
    // The reference target has just keyframe 1. The messages are taken by value, so they can be
    // redirected to it without changing the caller's copies.
    for (DB::MsgObsNew& m : messages) m.keyframeId = 1;
    reference.set->addToKeyframe(t, 1, DB::MsgObsNewArrayView(messages.data(), uint32_t(messages.size())), false);
    return t->getKeyframe(1)->features.size();
}

// Of the first n grid positions.
uint32_t describedAt(uint32_t n) {
    std::vector<DB::MsgObsNew> messages;
    // Point ids equal the grid index here. Only the count is used, so they need not match the ids
    // of the package under test.
    for (uint32_t k = 0; k < n; ++k) messages.push_back(obsNew(k, 1, k));
    return describedBy(messages);
}

DB::MsgPointNew pointNew(uint32_t id, const Vec3F& position) {
    DB::MsgPointNew m;
    m.pointId = id;
    m.position = position;
    return m;
}

// Starts every test with an initialised relocaliser that has no target yet; the tests create their
// maps themselves.
class RelocatorFacadeTest : public testing::Test {
protected:
    void SetUp() override {
        // The record must be filled before init reads it.
        Relocator::ConfigDefault().set(config);
        ASSERT_TRUE(relocator.init(config));
        // The same camera as in describedBy, so that the counts of the reference set and of the
        // relocaliser can be compared.
        relocator.getCamera() = RelocatorTest::pinhole();
        all15 = describedAt(15);
        // Most grid points are described at each of the three levels.
        ASSERT_GT(all15, 30u);
    }

    // Usable only after init has succeeded, since it dereferences the feature set.
    Relocator::FeatureSet& set() { return *relocator.getFeatureSet(); }
    // createMap with a name alone files its target under the default identifier, printed as
    // [-1,-1] in the log. The lookup is done anew on each call, so it gives null once the map is
    // removed and never an outdated pointer.
    Target* single() { return set().getTarget(TargetIdentifier()); }

    // Keyframe `id` with its image and n observations of points first.. on the grid.
    Package keyframeWithObservations(uint16_t number, uint16_t id, uint32_t first, uint32_t n) {
        // The keyframe travels in the same package as its observations, so processing has to add
        // keyframes before it groups observations. No point messages are sent: features are
        // expected without them. With first = 100 and n = 4 the points are 100 to 103 at grid
        // positions 0 to 3.
        Package p = package(kMap, number);
        p.keyframesNew.push_back(keyframeNew(id, 0, patternStack()));
        for (uint32_t k = 0; k < n; ++k) p.observationsNew.push_back(obsNew(first + k, id, k));
        return p;
    }

    // Features of the map point in the keyframe.
    static uint32_t featuresOf(const Keyframe& keyframe, uint32_t pointId) {
        // One observation can give several features, one per described level, and they share the
        // point id. The result is therefore a number of features, not of observations.
        uint32_t n = 0;
        for (const FeatureDB& f : keyframe.features) n += f.mapPointId == pointId ? 1 : 0;
        return n;
    }

    // Declared before the relocaliser, so it is destroyed after it.
    Relocator::Config_Vesko config;
    Relocator::Relocator relocator;
    // Features made of the full grid in one keyframe, worked out once in SetUp.
    uint32_t all15 = 0;
};

TEST_F(RelocatorFacadeTest, AnEmptyMapIdChangesNothingAndTheNextPackageIsHandled) {
    relocator.createMap(kMap);
    Package empty = package("", 3);
    // The point is there to leave a trace in the store if the package were handled after all.
    empty.pointsNew.push_back(pointNew(5, Vec3F(1, 2, 3)));
    {
        VkTest::LogCapture log;
        relocator.update(empty);
        EXPECT_TRUE(log.lines().empty());
    }
    // A slot that was never written carries just the not-outlier flag; storing a position would
    // add FLAG_POSITION_STORED.
    EXPECT_EQ(single()->points.getPoints()[5].flags, SourcePointStorage::FLAG_NOT_OUTLIER);
    // -1 is the number of a target that has not taken any package yet.
    EXPECT_EQ(single()->mapIdNumber, -1);

    Package next = package(kMap, 3);
    // A different point id than before, so slot 5 still shows at the end whether the ignored
    // package was merged into this one.
    next.pointsNew.push_back(pointNew(6, Vec3F(4, 5, 6)));
    relocator.update(next);
    EXPECT_EQ(single()->mapIdNumber, 3);
    EXPECT_EQ(single()->points.getPoints()[6].position.getItem(2), 6.0f);
    EXPECT_EQ(single()->points.getPoints()[5].flags, SourcePointStorage::FLAG_NOT_OUTLIER);
}

// The package's id stays queued: the next package of the map, once its target
// exists, is appended to it and processing numbers the target.
TEST_F(RelocatorFacadeTest, APackageForAMapWithoutTargetIsDroppedAndItsIdStaysQueued) {
    Package first = package(kMap, 3);
    first.pointsNew.push_back(pointNew(11, Vec3F(1, 1, 1)));
    {
        VkTest::LogCapture log;
        // No createMap has run yet, so there is no target of this name and the point message is
        // lost.
        relocator.update(first);
        EXPECT_EQ(log.countEnding("ERROR: Relocator::update() : Target could not be found"), 1);
        // The missing target is the one thing reported; nothing else may be logged along with it.
        EXPECT_EQ(log.messages().size(), 1u);
    }
    relocator.createMap(kMap);
    Package second = package(kMap, 3);
    second.pointsNew.push_back(pointNew(12, Vec3F(2, 2, 2)));
    VkTest::LogCapture log;
    relocator.update(second);
    EXPECT_EQ(log.count("ERROR"), 0);
    EXPECT_EQ(single()->mapIdNumber, 3);
    // Slot 12 was written by the second package, while slot 11 below keeps its untouched state:
    // the id of the first package stayed queued, but not its contents.
    EXPECT_EQ(single()->points.getPoints()[12].flags,
              SourcePointStorage::FLAG_POSITION_STORED | SourcePointStorage::FLAG_NOT_OUTLIER);
    EXPECT_EQ(single()->points.getPoints()[11].flags, SourcePointStorage::FLAG_NOT_OUTLIER);
}

// The counterpart of the next test. With an empty queue the target simply takes over the new
// number at hand-over, so processing sees equal numbers and has no reason to start over.
TEST_F(RelocatorFacadeTest, ANewNumberHandedOverWhileNothingIsQueuedKeepsTheFeatures) {
    relocator.createMap(kMap);
    relocator.update(keyframeWithObservations(3, 1, 100, 15));
    EXPECT_EQ(single()->mapIdNumber, 3);
    const uint32_t features = set().getNumFeatures();
    EXPECT_EQ(features, all15);
    // The set's feature count and the contents of the search tree are kept separately, so both are
    // checked wherever features come or go.
    EXPECT_EQ(RelocatorTest::storedInLeaves(set().getTree()), all15);

    Package renumbered = package(kMap, 4);
    renumbered.pointsNew.push_back(pointNew(70, Vec3F(0, 0, 1)));
    relocator.update(renumbered);
    EXPECT_EQ(single()->mapIdNumber, 4);
    // A reset would have dropped this keyframe, so its presence with all features shows that only
    // the number changed.
    ASSERT_NE(single()->getKeyframe(1), nullptr);
    EXPECT_EQ(single()->getKeyframe(1)->features.size(), all15);
    EXPECT_EQ(set().getNumFeatures(), features);
}

// A package whose number differs from the target's when it is processed (here
// queued behind another map's id): the target starts over, still active, and
// the queue goes on working.
TEST_F(RelocatorFacadeTest, ANewNumberAtProcessingResetsTheTarget) {
    relocator.createMap(kMap);
    relocator.update(keyframeWithObservations(3, 1, 100, 15));
    ASSERT_EQ(set().getNumFeatures(), all15);

    VkTest::LogCapture log;
    // No target has this name, so the update below fails and leaves the id in the queue. That is
    // what keeps the next package from being handed over directly.
    Package other = package("other", 9);
    other.pointsNew.push_back(pointNew(50, Vec3F(1, 1, 1)));
    relocator.update(other);
    // Queued behind the other id, this package reaches processing while the target still has
    // number 3, and 3 against 5 triggers the reset.
    Package renumbered = package(kMap, 5);
    renumbered.pointsNew.push_back(pointNew(60, Vec3F(2, 2, 2)));
    relocator.update(renumbered);
    // This error comes from the package for the other map; the renumbered one finds its target and
    // reports the line after it instead.
    EXPECT_EQ(log.countEnding("ERROR: Relocator::update() : Target could not be found"), 1);
    EXPECT_EQ(log.countEnding("ERROR: Relocator::update(): Got data for a new map, but multi-map support is "
                              "currently not properly implemented"),
              1);
    EXPECT_EQ(single()->mapIdNumber, 5);
    EXPECT_TRUE(single()->keyframes.empty());
    EXPECT_EQ(set().getNumFeatures(), 0u);
    // Features left in the tree after the reset would refer to keyframes that are gone.
    EXPECT_EQ(RelocatorTest::storedInLeaves(set().getTree()), 0u);
    EXPECT_TRUE(relocator.isMapActive(TargetIdentifier()));
    // The package that caused the reset is itself still applied, after the target has been
    // emptied.
    EXPECT_EQ(single()->points.getPoints()[60].position.getItem(0), 2.0f);
    EXPECT_EQ(single()->points.getPoints()[50].flags, SourcePointStorage::FLAG_NOT_OUTLIER);

    // Forgets the two errors above, so that the next check covers the following package alone.
    log.clear();
    relocator.update(keyframeWithObservations(5, 2, 200, 15));
    EXPECT_EQ(log.count("ERROR"), 0);
    ASSERT_NE(single()->getKeyframe(2), nullptr);
    // Exactly one grid's worth: the 15 observations of keyframe 1 from before the reset are not
    // counted any more.
    EXPECT_EQ(set().getNumFeatures(), all15);
    EXPECT_EQ(RelocatorTest::storedInLeaves(set().getTree()), all15);
}

// Out of time order in the package, both find their cached image (a fetch
// drops every older image, so package order would lose the first); a third
// has no image anywhere; a known id warns and the older keyframe stays.
TEST_F(RelocatorFacadeTest, NewKeyframesGoInTimeOrderAndADuplicateKeepsTheOlder) {
    relocator.createMap(kMap);
    // The images go into the cache in ascending time order, 10 and then 20; there is none for time
    // stamp 30.
    relocator.insertKeyframeImage(patternImage(10));
    relocator.insertKeyframeImage(patternImage(20));
    Package p = package(kMap, 3);
    // Package order is 20, 10, 30. Handled in that order, fetching 20 would drop the image of 10
    // and keyframe 1 would be lost.
    p.keyframesNew.push_back(keyframeNew(2, 20, Relocator::CameraImagePtr(), shifted(2.0f)));
    p.keyframesNew.push_back(keyframeNew(1, 10, Relocator::CameraImagePtr(), shifted(1.0f)));
    p.keyframesNew.push_back(keyframeNew(3, 30, Relocator::CameraImagePtr(), shifted(3.0f)));
    // One observation per keyframe, of points 10, 20 and 30, at the same grid position, so both
    // surviving keyframes must end with the same number of features.
    for (uint16_t kf = 1; kf <= 3; ++kf) p.observationsNew.push_back(obsNew(10 * kf, kf, 7));
    {
        VkTest::LogCapture log;
        relocator.update(p);
        EXPECT_EQ(log.countEnding("ERROR: No inserted image found (image timestamp: 30)"), 1);
        EXPECT_EQ(log.countEnding("WARNING: Relocator::processNewKeyframes() : couldn't get the image of keyframe 3 "
                                  "for target 'map-7'"),
                  1);
        // Counts the message for any time stamp, so it also shows that keyframes 1 and 2 did not
        // miss their images.
        EXPECT_EQ(log.count("No inserted image found"), 1);
    }
    for (uint16_t kf = 1; kf <= 2; ++kf) {
        const Keyframe* k = single()->getKeyframe(kf);
        ASSERT_NE(k, nullptr) << kf;
        // A single image was inserted, yet the keyframe holds a stack of four levels, the same
        // depth as patternStack.
        EXPECT_EQ(k->image->size(), 4u);
        // The time stamp on level 0 proves that each keyframe got its own image and not the
        // other's.
        EXPECT_EQ(k->image->operator[](0).getDataTimestamp().getAsNanoSeconds(), uint64_t(10 * kf));
        EXPECT_EQ(k->pose.translation().getItem(0), float(kf));
        EXPECT_EQ(featuresOf(*k, 10u * kf), describedBy({obsNew(0, 1, 7)}));
    }
    EXPECT_EQ(single()->getKeyframe(3), nullptr);
    // Both cached images have been used up or dropped, so nothing is left waiting.
    EXPECT_EQ(relocator.getKeyframeImageManager().numCached(), 0u);

    Package again = package(kMap, 3);
    // Differs from the stored keyframe 1 in pose and time stamp, so a replacement would show in
    // either of the checks below.
    again.keyframesNew.push_back(keyframeNew(1, 0, patternStack(), shifted(9.0f)));
    VkTest::LogCapture log;
    relocator.update(again);
    EXPECT_EQ(log.countEnding("WARNING: Relocator::processNewKeyframes() : keyframe 1 already exists for target "
                              "'map-7'"),
              1);
    EXPECT_EQ(single()->getKeyframe(1)->pose.translation().getItem(0), 1.0f);
    EXPECT_EQ(single()->getKeyframe(1)->image->operator[](0).getDataTimestamp().getAsNanoSeconds(), 10u);
}

TEST_F(RelocatorFacadeTest, UpdatedAndRemovedKeyframes) {
    relocator.createMap(kMap);
    relocator.update(keyframeWithObservations(3, 1, 100, 15));
    // Five observations against fifteen in keyframe 1 make the two keyframes' shares of the total
    // differ, so the count after the removal tells which one went.
    Package p = keyframeWithObservations(3, 2, 200, 5);
    relocator.update(p);
    ASSERT_EQ(set().getNumFeatures(), all15 + describedAt(5));
    // Holding the pointer keeps the old image alive, so another stack cannot take its address and
    // pass the comparison below by chance.
    const Relocator::CameraImagePtr before = single()->getKeyframe(2)->image;

    Package updates = package(kMap, 3);
    // A null image in an update means keep the present one; only the pose changes.
    DB::MsgKeyframeUpdate poseOnly;
    poseOnly.keyframeId = 2;
    poseOnly.pose = shifted(4.0f);
    updates.keyframesUpdated.push_back(poseOnly);
    DB::MsgKeyframeUpdate withImage;
    withImage.keyframeId = 1;
    withImage.pose = shifted(5.0f);
    withImage.image = patternStack();
    updates.keyframesUpdated.push_back(withImage);
    // An update for an id the target does not know is ignored and must not create a keyframe.
    DB::MsgKeyframeUpdate unknown;
    unknown.keyframeId = 99;
    updates.keyframesUpdated.push_back(unknown);
    relocator.update(updates);
    EXPECT_EQ(single()->getKeyframe(2)->pose.translation().getItem(0), 4.0f);
    EXPECT_EQ(single()->getKeyframe(2)->image.get(), before.get());
    EXPECT_EQ(single()->getKeyframe(1)->pose.translation().getItem(0), 5.0f);
    EXPECT_EQ(single()->getKeyframe(1)->image.get(), withImage.image.get());
    EXPECT_EQ(single()->getKeyframe(99), nullptr);

    Package removal = package(kMap, 3);
    DB::MsgKeyframeRemove gone;
    gone.keyframeId = 1;
    removal.keyframesRemoved.push_back(gone);
    // The local message, its copy in the updates package and the keyframe all hold this image. The
    // first two outlive the removal, so the test compares with the count before it and expects one
    // less rather than zero.
    const int heldBefore = withImage.image->getRefCount();
    relocator.update(removal);
    EXPECT_EQ(single()->getKeyframe(1), nullptr);
    // Nothing of the removed keyframe stays: its image is let go with its features.
    EXPECT_EQ(withImage.image->getRefCount(), heldBefore - 1);
    EXPECT_EQ(set().getNumFeatures(), describedAt(5));
    EXPECT_EQ(RelocatorTest::storedInLeaves(set().getTree()), describedAt(5));

    // An inactive target keeps the keyframe.
    ASSERT_TRUE(relocator.deactivateMap(TargetIdentifier()));
    // Both objects are reused: the entry pushed before was a copy, so it has to be overwritten
    // with the new id.
    gone.keyframeId = 2;
    removal.keyframesRemoved[0] = gone;
    relocator.update(removal);
    EXPECT_NE(single()->getKeyframe(2), nullptr);
}

TEST_F(RelocatorFacadeTest, PointsNewMovedAndOutliersOnlyWithinTheStore) {
    relocator.createMap(kMap);
    Package p = package(kMap, 3);
    p.pointsNew.push_back(pointNew(5, Vec3F(1, 2, 3)));
    // An id far beyond the first one makes the store grow. 20000 does not fit into 16384 slots,
    // and the size checked below is 32768.
    p.pointsNew.push_back(pointNew(20000, Vec3F(7, 8, 9)));
    relocator.update(p);
    // A reference into the target, so it shows the effect of the second package without another
    // lookup.
    const SourcePointStorage& points = single()->points;
    EXPECT_EQ(points.size(), 32768u);
    EXPECT_EQ(points.getMaxPointId(), 20000u);
    EXPECT_EQ(relocator.getMaxSourcePointIdForTarget(TargetIdentifier()), 20000u);
    // An identifier without a target answers 0.
    EXPECT_EQ(relocator.getMaxSourcePointIdForTarget(TargetIdentifier(4, 4)), 0u);

    Package q = package(kMap, 3);
    DB::MsgPointUpdate moved;
    moved.pointId = 5;
    moved.position = Vec3F(-1, -2, -3);
    q.pointsUpdated.push_back(moved);
    DB::MsgPointOutlier outlier;
    // Point 5 is both moved and declared an outlier in one package, and both must take effect.
    outlier.pointId = 5;
    q.pointsOutlier.push_back(outlier);
    // Beyond the 32768 slots: the message must be skipped, without an assertion and without
    // growing the store as a new point would.
    outlier.pointId = 40000;
    q.pointsOutlier.push_back(outlier);
    VkTest::LogCapture log;
    relocator.update(q);
    EXPECT_EQ(log.allAsserts(), 0);
    EXPECT_EQ(points.getPoints()[5].position.getItem(1), -2.0f);
    // The outlier message clears just the not-outlier bit; the stored position stays valid.
    EXPECT_EQ(points.getPoints()[5].flags, SourcePointStorage::FLAG_POSITION_STORED);
    EXPECT_EQ(points.getPoints()[20000].flags,
              SourcePointStorage::FLAG_POSITION_STORED | SourcePointStorage::FLAG_NOT_OUTLIER);
    EXPECT_EQ(points.size(), 32768u);
}

TEST_F(RelocatorFacadeTest, UpdatedObservationsSetTheInlierBitOfEveryLevel) {
    relocator.createMap(kMap);
    relocator.update(keyframeWithObservations(3, 1, 100, 4));
    // Only the lowest bit of the message's inlier value counts: 2 is binary 10 and gives 0, 3 is
    // binary 11 and gives 1.
    struct Case {
        uint32_t point;
        uint16_t inlier;
        uint8_t expected;
    };
    // obsNew sends inlier 1, so points 100 and 101 must change to 0, while 102 and 103 must stay
    // at 1.
    const Case cases[] = {{100, 0, 0}, {101, 2, 0}, {102, 3, 1}, {103, 1, 1}};
    Package p = package(kMap, 3);
    for (const Case& c : cases) {
        DB::MsgObsUpdate m;
        m.pointId = c.point;
        m.keyframeId = 1;
        m.inlier = c.inlier;
        p.observationsUpdated.push_back(m);
    }
    // Names a keyframe that does not exist. It comes last and carries inlier 1, so matching by
    // point id alone would turn point 100 in keyframe 1 back to 1.
    DB::MsgObsUpdate elsewhere;
    elsewhere.pointId = 100;
    elsewhere.keyframeId = 8;
    elsewhere.inlier = 1;
    p.observationsUpdated.push_back(elsewhere);
    relocator.update(p);
    const Keyframe* k = single()->getKeyframe(1);
    // The updates change bits in place; they neither add nor remove features.
    ASSERT_EQ(k->features.size(), describedAt(4));
    for (const Case& c : cases)
        for (const FeatureDB& f : k->features)
            if (f.mapPointId == c.point) {
                EXPECT_EQ(f.inlier, c.expected) << c.point;
            }
}

// 300 keyframes' observations in one package: the first 256 keyframes to
// appear are served, every message of the other 44 is reported and left out.
TEST_F(RelocatorFacadeTest, ObservationsOf300KeyframesServeTheFirst256) {
    relocator.createMap(kMap);
    // One stack shared by all 300 keyframes, which spares building 300 of them.
    const Relocator::CameraImagePtr stack = patternStack();
    Package keyframes = package(kMap, 3);
    for (uint16_t kf = 1; kf <= 300; ++kf) keyframes.keyframesNew.push_back(keyframeNew(kf, 0, stack));
    relocator.update(keyframes);
    ASSERT_EQ(single()->keyframes.size(), 300u);

    Package observations = package(kMap, 3);
    // Descending on purpose: the first 256 to appear are 300 down to 45, which leaves out 44 to 1.
    // This separates order of appearance from order of id.
    for (uint16_t kf = 300; kf >= 1; --kf) {
        // Ids 2 * kf and 2 * kf + 1 are unique over all keyframes and end at 601, well clear of
        // the late points 1000 and 1001.
        observations.observationsNew.push_back(obsNew(2u * kf, kf, 0));
        observations.observationsNew.push_back(obsNew(2u * kf + 1, kf, 1));
    }
    // Late messages join their keyframe's entry, or are reported.
    observations.observationsNew.push_back(obsNew(1000, 300, 2));
    // Keyframe 1 did not get an entry above, so this message is one more to be reported.
    observations.observationsNew.push_back(obsNew(1001, 1, 2));
    VkTest::LogCapture log;
    relocator.update(observations);
    // Two messages for each of the 44 keyframes left out, plus the late one for keyframe 1: 44 * 2
    // + 1 = 89. One report per message, not per keyframe.
    EXPECT_EQ(log.asserts("slot<newObsKeyframes.size()"), 89);
    EXPECT_EQ(log.allAsserts(), 89);
    EXPECT_EQ(relocator.getNewObsKeyframes().size(), 256u);
    const uint32_t two = describedAt(2), three = describedAt(3);
    ASSERT_GT(two, 0u);
    for (uint16_t kf = 1; kf <= 300; ++kf) {
        const Keyframe* k = single()->getKeyframe(kf);
        ASSERT_NE(k, nullptr);
        // Keyframe 300 has its two messages and the late one; 299 down to 45 have two; the rest
        // have none.
        const uint32_t expected = kf == 300 ? three : (kf > 44 ? two : 0);
        EXPECT_EQ(k->features.size(), expected) << kf;
    }
    // The late message added grid position 2, so its share is what three positions give beyond
    // two.
    EXPECT_EQ(featuresOf(*single()->getKeyframe(300), 1000), three - two);
    // Keyframes 45 to 299 are 255 in number, and keyframe 300 makes the 256th entry.
    EXPECT_EQ(set().getNumFeatures(), 255u * two + three);

    // The table is cleared for the next package.
    Package more = package(kMap, 3);
    // Keyframe 1 was left out before. It can be served now only if the earlier entries no longer
    // fill the table.
    more.observationsNew.push_back(obsNew(5000, 1, 3));
    log.clear();
    relocator.update(more);
    EXPECT_EQ(log.allAsserts(), 0);
    EXPECT_EQ(single()->getKeyframe(1)->features.size(), describedBy({obsNew(0, 1, 3)}));
    EXPECT_EQ(relocator.getNewObsKeyframes()[0].keyframeId, 1);
    // 0xFFFF marks a free entry, so the table held just one keyframe for this package.
    EXPECT_EQ(relocator.getNewObsKeyframes()[1].keyframeId, 0xFFFF);
}

// An observation naming the all-ones keyframe id would look like a free table
// entry: it must not end the grouping nor join the next keyframe's entry.
TEST_F(RelocatorFacadeTest, AnObservationOfTheInvalidKeyframeIdIsLeftOut) {
    relocator.createMap(kMap);
    const Relocator::CameraImagePtr stack = patternStack();
    Package keyframes = package(kMap, 3);
    keyframes.keyframesNew.push_back(keyframeNew(1, 0, stack));
    keyframes.keyframesNew.push_back(keyframeNew(2, 0, stack));
    relocator.update(keyframes);
    // Valid and invalid ids alternate. If the first invalid one ended the grouping, keyframe 2
    // would get nothing; if it took a free-looking entry, point 999 could end up in keyframe 2.
    Package p = package(kMap, 3);
    p.observationsNew.push_back(obsNew(10, 1, 0));
    p.observationsNew.push_back(obsNew(999, 0xFFFF, 1));
    p.observationsNew.push_back(obsNew(20, 2, 2));
    p.observationsNew.push_back(obsNew(998, 0xFFFF, 3));
    relocator.update(p);
    const Keyframe* first = single()->getKeyframe(1);
    const Keyframe* second = single()->getKeyframe(2);
    // The number of features depends on the grid position, so each keyframe is compared with a
    // reference for its own position.
    const uint32_t atFirst = describedBy({obsNew(0, 1, 0)}), atThird = describedBy({obsNew(0, 1, 2)});
    ASSERT_GT(atFirst, 0u);
    ASSERT_GT(atThird, 0u);
    EXPECT_EQ(first->features.size(), atFirst);
    // Equal to the keyframe's total, so none of its features belongs to another point.
    EXPECT_EQ(featuresOf(*first, 10), atFirst);
    EXPECT_EQ(second->features.size(), atThird);
    EXPECT_EQ(featuresOf(*second, 20), atThird);
    // The index from points to features must not know the stray point either, not only the feature
    // list.
    EXPECT_TRUE(second->mapPointIndices.find(999) == second->mapPointIndices.end());
}

TEST_F(RelocatorFacadeTest, TheSummaryLinesFollowTheLogLevel) {
    relocator.createMap(kMap);
    Package p = package(kMap, 3);
    p.keyframesNew.push_back(keyframeNew(1, 0, patternStack()));
    p.keyframesNew.push_back(keyframeNew(2, 0, patternStack()));
    p.keyframesUpdated.resize(1);
    p.keyframesUpdated[0].keyframeId = 2;
    p.keyframesRemoved.resize(1);
    // There is no keyframe 7. The summary counts messages, not their effects, so this still gives
    // 1 removed.
    p.keyframesRemoved[0].keyframeId = 7;
    for (uint32_t i = 0; i < 3; ++i) p.pointsNew.push_back(pointNew(i, Vec3F(0, 0, 1)));
    p.pointsUpdated.resize(2);
    p.pointsUpdated[0].pointId = 0;
    p.pointsUpdated[1].pointId = 1;
    p.pointsOutlier.resize(1);
    p.pointsOutlier[0].pointId = 2;
    for (uint32_t k = 0; k < 4; ++k) p.observationsNew.push_back(obsNew(k, 1, k));
    p.observationsUpdated.resize(5);
    for (uint32_t k = 0; k < 5; ++k) {
        p.observationsUpdated[k].pointId = k;
        p.observationsUpdated[k].keyframeId = 1;
        p.observationsUpdated[k].inlier = 1;
    }
    // The points given as removed are the pointsOutlier messages, 1 here, and the last figure is
    // the number of observationsUpdated messages, 5 here.
    const std::string summary =
        "DEBUG: Relocator::update(): Keyframes: 2 added, 1 updated, 1 removed | Points: 3 added, 2 updated, 1 "
        "removed | Observations: 4 added, 5 removed";
    {
        // For this logger INFO is more verbose than DEBUG: at DEBUG the summary appears without
        // any INFO line, at INFO both appear.
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_DEBUG);
        relocator.update(p);
        EXPECT_EQ(log.countEnding(summary), 1);
        EXPECT_EQ(log.count("INFO"), 0);
    }
    {
        // The target's count before the package.
        const std::string count = "INFO: Relocator::update() : Number of features in unversal kMeans datastructure " +
                                  std::to_string(single()->getNumFeatures());
        // The expected text above had to be built before this update, because sending the
        // observations again changes the count. Its spelling has to match the logged line letter
        // by letter.
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
        relocator.update(p);
        EXPECT_EQ(log.countEnding(count), 1);
        EXPECT_EQ(log.countEnding(summary), 1);
        // The durations differ from run to run, so the timing line is matched by its beginning and
        // by a fragment.
        EXPECT_EQ(log.countStartingWith("AR INFO: Relocator::update(): Finished with "), 1);
        EXPECT_EQ(log.count("ms swapping and "), 1);
    }
    {
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_WARNING);
        relocator.update(p);
        // The keyframes are known by now.
        EXPECT_EQ(log.count("already exists for target 'map-7'"), 2);
        // At warning level neither the summary nor the count and timing lines may come through,
        // and they all carry this prefix.
        EXPECT_EQ(log.count("Relocator::update()"), 0);
    }
}

TEST_F(RelocatorFacadeTest, NamesLoadMapAndASecondCreateMap) {
    // Without a target under the identifier the name falls back to this fixed text.
    EXPECT_EQ(std::string(relocator.getTargetName(TargetIdentifier()).c_str()), "SLAMMap");
    EXPECT_FALSE(relocator.loadMap(nullptr, AR::Common::Path("maps/x.fs"), "x", TargetIdentifier()));
    EXPECT_EQ(set().getTargets().size(), 0u);

    VkTest::LogCapture log;
    relocator.createMap("first");
    EXPECT_EQ(std::string(relocator.getTargetName(TargetIdentifier()).c_str()), "first");
    // The same default identifier as the first map, so this replaces that map without an error
    // instead of adding a second target.
    relocator.createMap("second");
    EXPECT_EQ(log.count("ERROR"), 0);
    EXPECT_EQ(log.allAsserts(), 0);
    EXPECT_EQ(set().getTargets().size(), 1u);
    EXPECT_EQ(std::string(relocator.getTargetName(TargetIdentifier()).c_str()), "second");
    // Lookup by name must follow the replacement; otherwise packages for the old name would land
    // in the new map.
    EXPECT_EQ(set().getTarget(AR::Common::String("first")), nullptr);
    EXPECT_EQ(set().getTarget(AR::Common::String("second")), single());
    // A map created by name is active at once, unlike one created by identifier, which the next
    // test has to activate.
    EXPECT_TRUE(relocator.isMapActive(TargetIdentifier()));
    Relocator::Relocator::TargetIdentifierVector active;
    relocator.getActiveTargetsID(active);
    ASSERT_EQ(active.size(), 1u);
    EXPECT_TRUE(active[0] == TargetIdentifier());

    log.clear();
    // The default identifier is taken, but packages are matched by name, so one for the replaced
    // map finds no target.
    Package stale = package("first", 1);
    stale.pointsNew.push_back(pointNew(1, Vec3F(1, 1, 1)));
    relocator.update(stale);
    EXPECT_EQ(log.countEnding("ERROR: Relocator::update() : Target could not be found"), 1);
}

TEST_F(RelocatorFacadeTest, TargetsByIdentifier) {
    EXPECT_TRUE(relocator.createMap(TargetIdentifier(5, 0), "five"));
    EXPECT_TRUE(relocator.createMap(TargetIdentifier(2, 1), "two"));
    {
        VkTest::LogCapture log;
        // Unlike the version that takes just a name, creating under a taken identifier is refused
        // and the present map is left alone.
        EXPECT_FALSE(relocator.createMap(TargetIdentifier(2, 1), "again"));
        // The text prints the two parts in the reverse of the constructor's order:
        // TargetIdentifier(2, 1) reads [1,2].
        EXPECT_EQ(log.countEnding("ERROR: Relocator::createMap() : can't create a new map with ID [1,2] - already "
                                  "exists"),
                  1);
        EXPECT_EQ(log.allAsserts(), 0);
    }
    EXPECT_EQ(std::string(relocator.getTargetName(TargetIdentifier(2, 1)).c_str()), "two");
    EXPECT_FALSE(relocator.isMapActive(TargetIdentifier(2, 1)));
    EXPECT_TRUE(relocator.activateMap(TargetIdentifier(2, 1)));
    EXPECT_TRUE(relocator.activateMap(TargetIdentifier(5, 0)));
    Relocator::Relocator::TargetIdentifierVector active;
    // A leftover entry in the output vector, to show that getActiveTargetsID clears it before
    // filling it.
    active.push_back(TargetIdentifier(9, 9));
    relocator.getActiveTargetsID(active);
    // Slot order, not identifier order.
    ASSERT_EQ(active.size(), 2u);
    // Five was created first and so has the earlier slot, although 2 comes before 5 by identifier.
    EXPECT_TRUE(active[0] == TargetIdentifier(5, 0));
    EXPECT_TRUE(active[1] == TargetIdentifier(2, 1));
    EXPECT_TRUE(relocator.deactivateMap(TargetIdentifier(5, 0)));
    EXPECT_FALSE(relocator.isMapActive(TargetIdentifier(5, 0)));
    relocator.getActiveTargetsID(active);
    ASSERT_EQ(active.size(), 1u);
    EXPECT_TRUE(active[0] == TargetIdentifier(2, 1));
}

// Both clear what is queued, so the next package of the map is handed over afresh.
TEST_F(RelocatorFacadeTest, ResetAndRemoveMap) {
    relocator.createMap(kMap);
    relocator.update(keyframeWithObservations(3, 1, 100, 15));
    // Leaves the id of a map without target in the queue. The error this logs falls before the
    // capture starts.
    relocator.update(package("other", 1));
    VkTest::LogCapture log;
    // A reset empties the target but keeps it, inactive, under its identifier; removeMap below
    // takes the target away altogether.
    EXPECT_TRUE(relocator.resetMap(TargetIdentifier()));
    ASSERT_NE(single(), nullptr);
    EXPECT_FALSE(single()->active);
    EXPECT_TRUE(single()->keyframes.empty());
    EXPECT_EQ(RelocatorTest::storedInLeaves(set().getTree()), 0u);
    // Needed because of the reset: features are expected again from the next package on.
    EXPECT_TRUE(relocator.activateMap(TargetIdentifier()));
    relocator.update(keyframeWithObservations(3, 2, 200, 15));
    // Had the other map's id still been queued, this package would have waited behind it instead
    // of being handed over directly.
    EXPECT_EQ(log.count("ERROR"), 0);
    EXPECT_EQ(single()->getKeyframe(2)->features.size(), all15);

    // Puts a foreign id into the queue once more, this time for removeMap to clear.
    relocator.update(package("other", 1));
    EXPECT_TRUE(relocator.removeMap(TargetIdentifier()));
    EXPECT_EQ(single(), nullptr);
    EXPECT_EQ(RelocatorTest::storedInLeaves(set().getTree()), 0u);
    log.clear();
    // Removing twice does no harm: the second call returns false and logs that the target is not
    // there.
    EXPECT_FALSE(relocator.removeMap(TargetIdentifier()));
    EXPECT_EQ(log.countEnding("ERROR: FeatureSet::removeTarget() : Target not found"), 1);
    relocator.createMap(kMap);
    relocator.update(keyframeWithObservations(3, 3, 300, 15));
    // Looks for the new-map error in particular, which would show that the queue had survived the
    // removal.
    EXPECT_EQ(log.count("multi-map"), 0);
    EXPECT_EQ(single()->getKeyframe(3)->features.size(), all15);
}

// Without init there is no feature set. The calls must then fail with a plain return value, a log
// line or an assertion report, and must not dereference it.
TEST(RelocatorWithoutInit, EveryFaceAnswersSafely) {
    Relocator::Relocator relocator;
    VkTest::LogCapture log;
    Package p = package(kMap, 3);
    p.pointsNew.push_back(pointNew(1, Vec3F(1, 1, 1)));
    relocator.update(p);
    EXPECT_EQ(log.countEnding("ERROR: Relocator::update() : Target could not be found"), 1);
    relocator.createMap(kMap);
    // The capture runs through the whole test, so this is a running total: one so far, five at the
    // end.
    EXPECT_EQ(log.asserts("mFeatureSet != NULL"), 1);
    EXPECT_FALSE(relocator.removeMap(TargetIdentifier()));
    EXPECT_FALSE(relocator.resetMap(TargetIdentifier()));
    EXPECT_FALSE(relocator.isMapActive(TargetIdentifier()));
    EXPECT_EQ(std::string(relocator.getTargetName(TargetIdentifier()).c_str()), "SLAMMap");
    Relocator::ILoopDetector::Report report{};
    AR::Common::FlatSet<unsigned short> none;
    relocator.testKeyframe(kMap, 4, none, report);
    EXPECT_EQ(report.status, Relocator::ILoopDetector::Report::NO_TARGET);
    // The keyframe id is filled in even when there is no target, so a caller can match the report
    // to its request.
    EXPECT_EQ(report.keyframeId, 4);
    // The map is null as well, but the missing feature set is checked first, as the message below
    // shows.
    EXPECT_FALSE(relocator.rebuildFeatureSet(TargetIdentifier(), nullptr));
    EXPECT_EQ(log.countEnding("ERROR: Relocator::rebuildFeatureSet() : mFeatureSet is null"), 1);
    EXPECT_EQ(log.asserts("mFeatureSet != NULL"), 5);
    AR::CV::ImagePyramid<unsigned char, 8> pyramid;
    // The pyramid is default-constructed and holds no image.
    EXPECT_FALSE(relocator.relocate(pyramid));
}

// Position, level scale and orientation of each feature, in one order.
std::vector<std::vector<float> > keypoints(const Relocator::FeatureCamVector& features) {
    // Each feature becomes a row of four floats, so that sorting puts two lists into the same
    // order and they can be compared with plain equality.
    std::vector<std::vector<float> > out;
    for (const Relocator::FeatureCam& f : features)
        out.push_back({f.pos.getItem(0), f.pos.getItem(1), f.scale, float(f.orientation)});
    std::sort(out.begin(), out.end());
    return out;
}

// The feature set's detector keeps referring to the record it was built on:
// the relocaliser's own copy, so the caller may change or free its record.
TEST(RelocatorInitRecord, TheRecordGivenToInitMayGoFirst) {
    RelocatorTest::RoomScene room;
    AR::CV::Image8 image;
    room.render(RelocatorTest::roomCameraPose(VkSequence::Vec3(0, 0, 0), 0, 0), image);
    AR::CV::ImagePyramid<unsigned char, 8> pyramid;
    ASSERT_TRUE(RelocatorTest::RoomScene::pyramidOf(image, pyramid));

    // Stays alive and unchanged until after the reference relocaliser is destroyed, which gives
    // the result to compare with.
    Relocator::Config_Vesko kept;
    Relocator::ConfigDefault().set(kept);
    Relocator::Relocator reference;
    ASSERT_TRUE(reference.init(kept));
    reference.getCamera() = room.camera;
    ASSERT_TRUE(reference.extractFeatures(pyramid));
    const Relocator::FeatureCamVector& expected = reference.getCameraFeatures();
    // Makes the comparison mean something: with the settings written into the other record below,
    // nowhere near this many features would be left.
    ASSERT_GT(expected.size(), 100u);

    // On the heap, so that the record can be freed while both relocalisers are still in use.
    std::unique_ptr<Relocator::Config_Vesko> record(new Relocator::Config_Vesko());
    Relocator::ConfigDefault().set(*record);
    Relocator::Relocator initialised;
    ASSERT_TRUE(initialised.init(*record));
    // The constructor that takes a record is a second way in and must make its own copy too.
    Relocator::Relocator constructed(*record);
    // Settings that would leave a point or two, then the record is gone.
    record->KeypointDetector.maxPoints = 1;
    record->KeypointDetector.maxPointsPerCell = 1;
    record.reset();

    for (Relocator::Relocator* r : {&initialised, &constructed}) {
        r->getCamera() = room.camera;
        ASSERT_TRUE(r->extractFeatures(pyramid));
        // The extraction jobs append in the order they finish.
        EXPECT_EQ(keypoints(r->getCameraFeatures()), keypoints(expected));
    }
}

// ---- a whole source map ----

class RelocatorRebuildTest : public RelocatorFacadeTest {
protected:
    // Two keyframes of the pattern with 15 observations each; point i of the
    // first keyframe at (i, 1, 2), an outlier among them.
    void buildMap() {
        // The image and the pyramid end with this method while the map is used afterwards, so each
        // keyframe takes a clone of the pyramid.
        AR::CV::Image8 image = patternImage();
        SLAM::ImagePyramid pyramid;
        pyramid.setNumLevels(3);
        pyramid.setCopyInput(true);
        pyramid.setImage(image, false, AR::Common::MEMORY_ALIGNMENT_16);
        for (uint16_t uid = 1; uid <= 2; ++uid) {
            SLAM::SourceKeyframe* keyframe = source.addKeyframe(uid);
            keyframe->cloneCameraImage(pyramid);
            for (uint32_t k = 0; k < 15; ++k) {
                // x runs from 0 to 14 for keyframe 1 and from 15 to 29 for keyframe 2. As no value
                // occurs twice, the centroid shows which points were counted.
                SLAM::SourceMapPoint* point = source.addPoint(Vec3F(float(k + 15 * (uid - 1)), 1.0f, 2.0f));
                // Borrowed for its position alone; the point id 0 in it has no meaning here.
                const DB::MsgObsNew at = obsNew(0, uid, k);
                source.observe(point, keyframe, true,
                               AR::Math::Vec2F(float(at.pos.getItem(0)), float(at.pos.getItem(1))));
                // The last point of the first keyframe, at x = 14, becomes the outlier after it
                // has been observed, so the keyframe still refers to it.
                if (uid == 1 && k == 14) {
                    outlierId = point->getId().uniqueId.get();
                    ASSERT_TRUE(source.map->makeMapPointOutlier(point->getId()));
                }
            }
        }
    }

    // What the feature set alone makes of the source keyframe.
    uint32_t referenceFeatures(uint16_t uid) {
        // Goes straight to addFromKeyframe on a separate set, with the same source map. The
        // outlier is thus treated the same way on both sides of the comparison.
        RelocatorTest::ConfiguredFeatureSet reference;
        const TargetIdentifier id(0, 0);
        reference.set->addTarget(id, "reference");
        const SLAM::SourceKeyframe* keyframe = source.map->getKeyframeSet().getKeyframe(SlamMapTest::keyframeUid(uid));
        reference.set->addFromKeyframe(id, *keyframe, source.map->getMapPointSet().getMapPoints(), false);
        return reference.set->getTarget(id)->getKeyframe(uid)->features.size();
    }

    SlamMapTest::SourceMapFixture source;
    uint32_t outlierId = 0;
};

TEST_F(RelocatorRebuildTest, AWholeMapRefillsTheTargetWithItsCentroid) {
    buildMap();
    relocator.createMap(kMap);
    // Keyframe 9 is not in the source map, so the rebuild has to throw it out.
    relocator.update(keyframeWithObservations(3, 9, 100, 15));
    ASSERT_NE(single()->getKeyframe(9), nullptr);
    {
        VkTest::LogCapture log;
        // A null map is refused although the target exists.
        EXPECT_FALSE(relocator.rebuildFeatureSet(TargetIdentifier(), nullptr));
        EXPECT_EQ(log.countEnding("ERROR: Relocator::rebuildFeatureSet() : can't rebuild the FeatureSet without a map"),
                  1);
        EXPECT_FALSE(relocator.rebuildFeatureSet(TargetIdentifier(3, 3), source.map));
        // The spelling has to stay as it is, since it must match the logged text.
        EXPECT_EQ(log.countEnding("ERROR: Relocator::rebuildFeatureSet() : can't rebuild the FeatureSet, the targte "
                                  "does not exist"),
                  1);
    }
    VkTest::LogCapture log;
    ASSERT_TRUE(relocator.rebuildFeatureSet(TargetIdentifier(), source.map));
    // createMap by name left the target active. The rebuild switches it off while it works and, as
    // checked further down, on again at the end.
    EXPECT_EQ(log.countEnding("WARNING: Relocator::rebuildFeatureSet() : target [-1,-1] was active - deactivating"), 1);
    EXPECT_EQ(log.countEnding("INFO: Relocator::rebuildFeatureSet(): Processing keyframe slot 1 of 2"), 1);
    EXPECT_EQ(log.countEnding("INFO: Relocator::rebuildFeatureSet(): Processing keyframe slot 2 of 2"), 1);
    // Matched by its beginning only, because the duration follows.
    EXPECT_EQ(log.countStartingWith("AR INFO: Relocator::rebuildNFT4FeaturesFromMap(): finished in "), 1);
    EXPECT_EQ(single()->getKeyframe(9), nullptr);
    ASSERT_NE(single()->getKeyframe(1), nullptr);
    ASSERT_NE(single()->getKeyframe(2), nullptr);
    const uint32_t first = referenceFeatures(1), second = referenceFeatures(2);
    // Guards against two empty keyframes agreeing with each other.
    ASSERT_GT(first, 30u);
    EXPECT_EQ(single()->getKeyframe(1)->features.size(), first);
    EXPECT_EQ(single()->getKeyframe(2)->features.size(), second);
    // The outlier point is not described.
    EXPECT_EQ(featuresOf(*single()->getKeyframe(1), outlierId), 0u);
    EXPECT_TRUE(single()->active);
    // Nothing else is in the tree, so the features of keyframe 9 are gone from there as well.
    EXPECT_EQ(RelocatorTest::storedInLeaves(set().getTree()), first + second);
    // The mean of the 29 inlier points (x = 0..13 and 15..29).
    const float meanX = float((91.0 + 330.0) / 29.0);
    // 421 / 29 is about 14.517. With the outlier at x = 14 counted it would be 435 / 30 = 14.5, so
    // the comparison tells the two apart.
    EXPECT_EQ(single()->centroid.getItem(0), meanX);
    EXPECT_EQ(single()->centroid.getItem(1), 1.0f);
    EXPECT_EQ(single()->centroid.getItem(2), 2.0f);
}

// buildMap is not called, so the source map has neither keyframes nor points.
TEST_F(RelocatorRebuildTest, AMapWithoutInliersLeavesTheCentroidAtZero) {
    relocator.createMap(kMap);
    ASSERT_TRUE(relocator.deactivateMap(TargetIdentifier()));
    // A value other than zero, so the check below proves that the rebuild overwrites the centroid
    // and does not just leave it alone.
    single()->centroid = Vec3F(5, 5, 5);
    VkTest::LogCapture log;
    // The missing centroid is logged as an error, but the rebuild as a whole still succeeds.
    ASSERT_TRUE(relocator.rebuildFeatureSet(TargetIdentifier(), source.map));
    EXPECT_EQ(log.count("was active"), 0);
    EXPECT_EQ(log.countEnding("ERROR: getMapPointInliersCentroid: num inliers is 0 - cannot compute centroid"), 1);
    EXPECT_EQ(single()->centroid.getItem(0), 0.0f);
    // The rebuild gives the target back the state it had: active in the test above, inactive here.
    EXPECT_FALSE(single()->active);
}

}  // namespace
