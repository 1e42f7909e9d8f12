// Loop tests on synthetic maps: an old keyframe and a tested keyframe whose
// features copy the old one's descriptors, with the tested map points placed
// by a known loop transform from the old ones.
#include "FeatureSetTestSupport.h"

#include "Relocator/LoopDetector.h"

#include "AR/CV/Pose/PoseRefiner.h"
#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

// A count the test presets, to see that a failed test leaves it alone.
constexpr uint32_t kUnset = 0xFFFFFFFFu;

using Relocator::FeatureDB;
using Relocator::Keyframe;
using Relocator::LoopDetector;
using Relocator::Target;
using Relocator::TargetIdentifier;
using AR::Math::Vec3F;
typedef Relocator::ILoopDetector::Report Report;
typedef AR::Math::SE3<float> SE3F;

// Pair i joins the old point 1000 + i with the tested point 5000 + i. Even with 700 pairs the
// ranges do not meet, and the constant difference of 4000 tells whether a match joined the right
// two points.
constexpr uint32_t kOldPoint = 1000;
constexpr uint32_t kTestedPoint = 5000;

// Applies the six-number step to a default pose. The check is an EXPECT because an ASSERT cannot
// be used in a function that returns a value.
SE3F poseFrom(float a, float b, float c, float d, float e, float f) {
    SE3F p;
    EXPECT_TRUE(AR::CV::PoseRefiner<float>::updatePoseFromDelta(p, AR::Math::Vector<float, 6>(a, b, c, d, e, f)));
    return p;
}

class LoopDetectorTest : public testing::Test {
protected:
    // The tree has to be loaded before build activates the target. The target is linked to the
    // name "map" because the detector is given a map name, not a target identifier.
    void SetUp() override {
        ASSERT_TRUE(set().loadTree());
        target = set().addTarget(TargetIdentifier(1, 0), "map");
        set().linkMapIdTotarget(TargetIdentifier(1, 0), "map");
        camera = RelocatorTest::pinhole();
        // Both transforms differ from the identity, so leaving one out or using its inverse
        // changes the result.
        testedPose = poseFrom(0.3f, -0.1f, 0.2f, 0.02f, -0.05f, 0.03f);
        loop = poseFrom(0.05f, 0.02f, -0.03f, 0.01f, 0.04f, -0.02f);
        // None of the tests expects these values, so a field that the detector did not write can
        // be told from one it did.
        report.status = 0;
        report.keyframeId = 0xFFFF;
        report.numInliers = kUnset;
        report.numMatches = kUnset;
    }
    Relocator::FeatureSet& set() { return *fs.set; }

    FeatureDB feature(uint16_t kf, uint32_t index, uint32_t point, const Relocator::Descriptor& d) {
        FeatureDB f;
        f.descriptor = d;
        f.keyframeId = kf;
        f.featureIndex = uint16_t(index);
        // Slot and unique id come from the target itself; with other values the identifier would
        // not lead back to this feature.
        f.targetSlot = target->id.slot;
        f.targetUniqueId = target->id.uniqueId;
        f.mapPointId = point;
        // Needed for matching at all, since the database variant passes over features with inlier
        // 0.
        f.inlier = 1;
        f.scale = 1.0f;
        // A made-up position derived from the index and kept inside 640 x 480: index 700 gives
        // (60, 220). It is not the projection of the map point.
        f.pos = AR::Math::Vector<uint16_t, 2>(uint16_t(index % 640), uint16_t(index % 480));
        return f;
    }
    // n pairs; the first `consistent` follow the loop transform and the rest
    // are moved 0.5 m sideways, each its own way, in the tested camera (about
    // 60 pixels off).
    // Consistent tested points have two features each, so they rank first.
    // The grid spans `span` of the image along each axis (1: 600 x 450 of 640 x 480 pixels).
    void build(uint32_t n, uint32_t consistent, uint16_t testedId = 2, float span = 1.0f) {
        // Both keyframes are handed to the target by addKeyframe below, and nothing here deletes
        // them.
        Keyframe* old = new Keyframe();
        old->keyframeId = 1;
        old->camera = camera;
        Keyframe* tested = new Keyframe();
        tested->keyframeId = testedId;
        tested->camera = camera;
        tested->pose = testedPose;
        for (uint32_t i = 0; i < n; ++i) {
            // Each group on a grid over the whole image, at depths 3 to 6.
            const uint32_t g = i < consistent ? i : i - consistent;
            // The side of the smallest square grid that holds the group: 120 points need 11, 35
            // need 6. A group of one has side 1, for which the divisions below use 1 instead of 0.
            const uint32_t side = uint32_t(std::ceil(std::sqrt(double(i < consistent ? consistent : n - consistent))));
            // u and v are image directions at depth 1. Multiplied by z below, they keep the point
            // at the same image place whatever its depth.
            const float u = span * (-0.6f + 1.2f * float(g % side) / float(side > 1 ? side - 1 : 1));
            const float v = span * (-0.45f + 0.9f * float(g / side) / float(side > 1 ? side - 1 : 1));
            // As 7 and 11 have no common factor, the remainder runs through 0 to 10 before it
            // repeats, and the depths change from point to point: 3.0, 5.1, 3.9 and so on. The
            // points therefore do not lie in one plane.
            const float z = 3.0f + 3.0f * float((i * 7) % 11) / 10.0f;
            Vec3F pc(u * z, v * z, z);
            // Computed before the sideways move, so the tested point keeps its place and only the
            // old point of an inconsistent pair is displaced.
            const Vec3F B = testedPose * pc;
            if (i >= consistent) {
                // Each pair gets its own direction. Moved all the same way, the inconsistent pairs
                // would agree on a second transform and could outvote the consistent ones.
                const float angle = std::uniform_real_distribution<float>(0.0f, 6.2831853f)(rng);
                pc = Vec3F(pc.getItem(0) + 0.5f * std::cos(angle), pc.getItem(1) + 0.5f * std::sin(angle),
                           pc.getItem(2));
            }
            // Chosen so that loop * A equals testedPose * pc. For a consistent pair that is B, so
            // the transform to be found takes old points to tested points and equals loop.
            const Vec3F A = loop.inverse() * (testedPose * pc);
            target->points.setPos(kOldPoint + i, A);
            target->points.setPos(kTestedPoint + i, B);
            Relocator::Descriptor d1, d2;
            RelocatorTest::randomDescriptor(rng, d1);
            RelocatorTest::randomDescriptor(rng, d2);
            // The size is read before the push, so the feature's index is its own position in the
            // list. The shared descriptor puts the two features of a pair at a distance of about
            // zero.
            old->features.push_back(feature(1, old->features.size(), kOldPoint + i, d1));
            tested->features.push_back(feature(testedId, tested->features.size(), kTestedPoint + i, d1));
            if (i < consistent) {
                old->features.push_back(feature(1, old->features.size(), kOldPoint + i, d2));
                tested->features.push_back(feature(testedId, tested->features.size(), kTestedPoint + i, d2));
            }
        }
        // Both keyframes are complete and stored before the target is activated, since activation
        // is what makes their features searchable.
        ASSERT_TRUE(target->addKeyframe(1, old));
        ASSERT_TRUE(target->addKeyframe(testedId, tested));
        ASSERT_TRUE(set().activateTarget(TargetIdentifier(1, 0)));
    }
    void test(uint16_t kf = 2, const char* map = "map") {
        detector.testKeyframe(map, kf, ignored, set(), camera, report);
    }

    RelocatorTest::ConfiguredFeatureSet fs;
    Target* target = nullptr;
    AR::CV::Camera<float> camera;
    SE3F testedPose, loop;
    LoopDetector detector;
    AR::Common::FlatSet<unsigned short> ignored;
    Report report;
    // A fixed seed gives the same descriptors and displacements in every run.
    std::mt19937 rng{3};
};

TEST_F(LoopDetectorTest, RefusalsSetOnlyTheStatusAndKeyframe) {
    // A keyframe that exists but has no features, for the third case.
    target->addKeyframe(9, SE3F(), camera, Relocator::CameraImagePtr());
    struct Case {
        const char* map;
        uint16_t keyframe;
        uint8_t status;
        const char* line;
    };
    // The cases follow the order of the checks: map, keyframe, contents. Keyframe 9 exists in
    // "map", yet asking for it under "other" gives 1, as the map is looked up first.
    const Case cases[] = {
        {"other", 9, 1, "AR INFO: LoopDetector::checkIncomingKeyframe(): Cannot find target for the map"},
        {"map", 8, 2, "AR INFO: LoopDetector::checkIncomingKeyframe(): Cannot find keyframe 8 in map with id 'map'"},
        {"map", 9, 4,
         "AR INFO: LoopDetector::checkIncomingKeyframe(): Found keyframe 9 in map with id 'map', but it is empty"}};
    for (const Case& c : cases) {
        // A new capture for each case, so that a line logged by an earlier one is not counted
        // again.
        VkTest::LogCapture log;
        report.numInliers = kUnset;
        test(c.keyframe, c.map);
        EXPECT_EQ(report.status, c.status);
        EXPECT_EQ(report.keyframeId, c.keyframe);
        EXPECT_EQ(report.numInliers, kUnset);
        EXPECT_EQ(report.numMatches, kUnset);
        EXPECT_EQ(report.correspondences.size(), 0u);
        EXPECT_EQ(log.countExactly(c.line), 1) << c.status;
        // The opening line is logged for refused keyframes too.
        EXPECT_EQ(log.countExactly("AR INFO: Loop closure : Check Reference kf " + std::to_string(c.keyframe)), 1);
    }
}

TEST_F(LoopDetectorTest, SixtyNinePairsRunNoSolver) {
    build(69, 69);
    VkTest::TempDir temp;
    const std::string file = temp.path("LoopDetect.npy");
    // The dump is reached through the class and not through a detector, so the file name set here
    // is the one this detector writes to.
    LoopDetector::getDebugDump().open(file.c_str());
    detector.setDbgNumpyDump(true);
    VkTest::LogCapture log;
    test();
    // Every pair fits the loop transform, so the refusal comes from the number of pairs alone. No
    // inliers are reported because the solver did not run; a loop refused for its coverage has the
    // same status but keeps its count.
    EXPECT_EQ(report.status, 5);
    EXPECT_EQ(report.numInliers, 0u);
    EXPECT_EQ(report.numMatches, 69u);
    EXPECT_EQ(report.correspondences.size(), 0u);
    EXPECT_EQ(log.countStartingWith("AR INFO: LoopDetector::verifyCorrespondencesUsingAbsoluteOrientiation(): Found "
                                    "too few (69) matches"),
              1);
    LoopDetector::getDebugDump().open(temp.path("other.npy").c_str());
    // No inlier, no row: the dump made no file.
    EXPECT_FALSE(std::ifstream(file).good());
}

TEST_F(LoopDetectorTest, SelfIgnoredAndSameMapPointMatchesFormNoPairs) {
    build(80, 80);
    // A third keyframe repeating the old one's descriptors, ignored.
    Keyframe* again = new Keyframe();
    again->keyframeId = 3;
    again->camera = camera;
    const Keyframe* old = target->getKeyframe(1);
    set().deactivateTarget(TargetIdentifier(1, 0));
    // The copies carry map points from 9000 on. If keyframe 3 were not ignored, they would match
    // as well as the old features and add pairs of their own.
    for (uint32_t i = 0; i < old->features.size(); ++i)
        again->features.push_back(feature(3, i, 9000 + i, old->features[i].descriptor));
    // The tested keyframe's own map point seen in a fourth keyframe.
    Keyframe* same = new Keyframe();
    same->keyframeId = 4;
    same->camera = camera;
    // Both sides of this match would be map point 5000. A point paired with itself says nothing
    // about a loop, so it must not be counted.
    same->features.push_back(feature(4, 0, kTestedPoint, target->getKeyframe(2)->features[0].descriptor));
    ASSERT_TRUE(target->addKeyframe(3, again));
    ASSERT_TRUE(target->addKeyframe(4, same));
    ASSERT_TRUE(set().activateTarget(TargetIdentifier(1, 0)));
    ignored.insert(3);
    // Matching is called directly because the pairs are what is tested here. The tested keyframe
    // is in the tree as well and its features match themselves perfectly, so its number is passed
    // in to have them left out.
    detector.matchKeyframeFeatures(target->getKeyframe(2), 2, ignored, set());
    // 160 features give 80 pairs, since the two features of each point are joined into one.
    EXPECT_EQ(detector.getPairs().size(), 80u);
    for (auto it = detector.getPairs().begin(); it != detector.getPairs().end(); ++it) {
        EXPECT_EQ(it->second.obj()->keyframeId, 1);
        EXPECT_EQ(it->second.obj()->mapPointId + (kTestedPoint - kOldPoint), it->second.obs()->mapPointId);
        // The key has the tested point in the upper 32 bits and the old one in the lower. The cast
        // comes before the shift because shifting a 32-bit number by 32 is undefined.
        EXPECT_EQ(it->first, (uint64_t(it->second.obs()->mapPointId) << 32) | it->second.obj()->mapPointId);
    }
}

TEST_F(LoopDetectorTest, TwoFeaturesOfOnePointAddToOnePair) {
    // One consistent pair, so only point 0 has two features and all other points have one.
    build(80, 1);
    detector.matchKeyframeFeatures(target->getKeyframe(2), 2, ignored, set());
    const auto it = detector.getPairs().find((uint64_t(kTestedPoint) << 32) | kOldPoint);
    ASSERT_NE(it, detector.getPairs().end());
    EXPECT_EQ(it->second.meta().numMatches, 2u);
    // The descriptors are equal, so only the rounding of the norms keeps the distance from being
    // exactly zero.
    EXPECT_NEAR(it->second.meta().distance, 0.0f, 1e-5f);
    const auto other = detector.getPairs().find((uint64_t(kTestedPoint + 1) << 32) | (kOldPoint + 1));
    ASSERT_NE(other, detector.getPairs().end());
    EXPECT_EQ(other->second.meta().numMatches, 1u);
}

TEST_F(LoopDetectorTest, ALoopGivesTheTransformAndDumpsItsInliers) {
    build(120, 120);
    VkTest::TempDir temp;
    const std::string file = temp.path("LoopDetect.npy");
    LoopDetector::getDebugDump().open(file.c_str());
    detector.setDbgNumpyDump(true);
    VkTest::LogCapture log;
    test();
    // An ASSERT, as the rest reads a transform and inliers that exist only when a loop was found.
    ASSERT_EQ(report.status, 6);
    EXPECT_EQ(report.numInliers, 120u);
    EXPECT_EQ(report.numMatches, 120u);
    EXPECT_EQ(report.correspondences.size(), 120u);
    ASSERT_EQ(report.inliers.size(), 120u);
    for (uint32_t k = 0; k < 120; ++k)
        EXPECT_EQ(report.inliers[k].object + (kTestedPoint - kOldPoint),
                  report.inliers[k].observation);
    for (int r = 0; r < 3; ++r) {
        // The solver works in float on exact pairs, so rounding is the only error, and a
        // thousandth leaves room for it.
        EXPECT_NEAR(report.transformation.translation().getItem(r), loop.translation().getItem(r), 1e-3f);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(report.transformation.rotation().getItem(r, c), loop.rotation().getItem(r, c), 1e-3f);
    }
    EXPECT_EQ(report.scale, 1.0f);
    EXPECT_EQ(log.countStartingWith("AR INFO: LoopDetector::testKeyframe(): Found a loop with 120 inliers (out of "
                                    "120 matches)"),
              1);
    // Opening another name finishes the first file, which has to be complete before it is read
    // back.
    LoopDetector::getDebugDump().open(temp.path("other.npy").c_str());

    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 10u);
    EXPECT_EQ(bytes.substr(0, 6), "\x93NUMPY");
    // An npy file starts with six magic bytes, two version bytes and a 16-bit header length, low
    // byte first; the header text begins at byte 10. Without the cast to unsigned, a length byte
    // from 128 on could turn negative.
    const size_t headerLength = size_t(uint8_t(bytes[8])) | (size_t(uint8_t(bytes[9])) << 8);
    const std::string header = bytes.substr(10, headerLength);
    EXPECT_NE(header.find("[('TokFId','<u2'),('ToMpId','<u4'),('ToPredictedloc','<f4',(2,)),"
                          "('ToMeasuredloc','<f4',(2,)),('FromKfId','<u2'),('FromMpId','<u4'),"
                          "('FromMeasuredLoc','<f4',(2,)),]"),
              std::string::npos)
        << header;
    EXPECT_NE(header.find("'shape': (120,)"), std::string::npos) << header;
    // A row has no padding: 2 + 4 + 8 + 8 + 2 + 4 + 8 = 36 bytes.
    ASSERT_EQ(bytes.size(), 10 + headerLength + 120 * 36);
    const Keyframe* tested = target->getKeyframe(2);
    for (uint32_t k = 0; k < 120; ++k) {
        const char* row = bytes.data() + 10 + headerLength + k * 36;
        uint16_t toKf, fromKf;
        uint32_t toMp, fromMp;
        float to[4], from[2];
        // Fields are copied out because they are not aligned; the first 32-bit id starts at byte 2
        // of its row.
        std::memcpy(&toKf, row, 2);
        std::memcpy(&toMp, row + 2, 4);
        // One copy takes two fields: to[0] and to[1] are the predicted location, to[2] and to[3]
        // the measured one.
        std::memcpy(to, row + 6, 16);
        std::memcpy(&fromKf, row + 22, 2);
        std::memcpy(&fromMp, row + 24, 4);
        std::memcpy(from, row + 28, 8);
        EXPECT_EQ(toKf, 2);
        EXPECT_EQ(fromKf, 1);
        // Rows are in the order of the reported inliers, so row k belongs to inlier k.
        EXPECT_EQ(toMp, report.inliers[k].observation);
        EXPECT_EQ(fromMp, report.inliers[k].object);
        // Each tested point's first feature is where its position was read.
        const FeatureDB* f = nullptr;
        for (const FeatureDB& g : tested->features)
            if (g.mapPointId == toMp && !f) f = &g;
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(to[0], to[2]);
        EXPECT_EQ(to[1], to[3]);
    }
}

// 35 consistent pairs of 700: 35 > trunc(0.05 * 700) fails; 36 passes.
class InlierFraction : public LoopDetectorTest, public testing::WithParamInterface<uint32_t> {};

TEST_P(InlierFraction, OfSevenHundredPairs) {
    const uint32_t consistent = GetParam();
    const uint8_t status = consistent > 35 ? 6 : 5;
    build(700, consistent);
    test();
    EXPECT_EQ(report.status, status);
    // The inlier count is reported for a refused loop too, while the list of inliers is filled
    // only for an accepted one.
    EXPECT_EQ(report.numInliers, uint32_t(consistent));
    EXPECT_EQ(report.numMatches, 700u);
    EXPECT_EQ(report.inliers.size(), status == 6 ? consistent : 0u);
}

// The two counts on either side of the limit.
INSTANTIATE_TEST_SUITE_P(LoopDetectorTest, InlierFraction, testing::Values(35u, 36u));

// The first test of a place seen again in part: inliers over 32 % of the
// image make a loop; over 11 %, none (the solver's inliers still reported).
TEST_F(LoopDetectorTest, APartialViewMakesALoopAtItsFirstTest) {
    // A full grid covers 600 x 450 of 640 x 480 pixels, about 0.88. Scaling both axes by 0.6
    // multiplies the area by 0.36, which gives about 0.32.
    build(120, 120, 2, 0.6f);
    test();
    EXPECT_EQ(report.status, 6);
    EXPECT_EQ(report.inliers.size(), 120u);
}

TEST_F(LoopDetectorTest, AViewBelowTheLowCoverageMakesNoLoop) {
    // 0.35 * 0.35 * 0.88 is about 0.11, below the limit of 0.15.
    build(120, 120, 2, 0.35f);
    test();
    EXPECT_EQ(report.status, 5);
    // All pairs were found consistent, so it is the covered area that refuses the loop.
    EXPECT_EQ(report.numInliers, 120u);
    EXPECT_TRUE(report.inliers.empty());
}

// A verified loop passes when its inliers cover more than 15 % of the image,
// whatever the tests before it covered: a partial view at a place met again is
// often the only one before the tracker takes up the old points itself.
TEST(LoopDetectorCoverage, MoreThanTheLowRatioPassesAtOnce) {
    struct Case {
        float ratio;
        bool accepted;
    };
    // The limit itself is refused and 0.16 passes. High and low ratios are mixed, so an answer
    // that depended on the call before it would show.
    const Case cases[] = {{0.36f, true}, {0.2f, true}, {0.3f, true}, {0.6f, true},
                          {0.15f, false}, {0.1f, false}, {0.16f, true}, {0.0f, false}};
    for (const Case& c : cases) EXPECT_EQ(LoopDetector::acceptCoverage(c.ratio), c.accepted) << c.ratio;
}

}  // namespace
