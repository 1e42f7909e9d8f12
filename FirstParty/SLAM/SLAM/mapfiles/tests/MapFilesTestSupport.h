// Fixtures of the map-file tests: a randomised source map (keyframes with
// camera images, map points with normals, observations with outliers, anchors
// and a trajectory record), a field-by-field comparison of two maps, and the
// seeds the fuzz targets start from.
#ifndef SLAM_TESTS_MAPFILESTESTSUPPORT_H
#define SLAM_TESTS_MAPFILESTESTSUPPORT_H

#include "SourceMapTestSupport.h"

#include "VkTest/Random.h"
#include "VkTest/TempDir.h"

#include "SLAM/map/SourceAnchor.h"
#include "SLAM/map/SourceMap.h"

#include "AR/CV/Image/Image.h"
#include "AR/Math/SO3.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace SlamMapTest {

// The rotation vector of a random rotation of at most about a radian.
inline AR::Math::Vec3F randomRotationVector(VkTest::Random& rng) {
    // Three components of at most 0.6 give a length of at most 0.6 times the square root of 3,
    // about 1.04.
    return AR::Math::Vec3F(float(rng.uniform(-0.6, 0.6)), float(rng.uniform(-0.6, 0.6)), float(rng.uniform(-0.6, 0.6)));
}

// The range bounds each component on its own, so the vector comes from a cube, and its length can
// exceed the range.
inline AR::Math::Vec3F randomVector(VkTest::Random& rng, double range) {
    return AR::Math::Vec3F(float(rng.uniform(-range, range)), float(rng.uniform(-range, range)),
                           float(rng.uniform(-range, range)));
}

// Keyframes 0 .. numKeyframes-1 (64 x 48 camera images when withImages), points
// with statuses 1, 2, 5, 7 and 10 each seen by one to three keyframes, one
// observation in five an outlier, two anchors and two trajectory candidates.
inline void buildRandomMap(SourceMapFixture& f, uint64_t seed, int numKeyframes, int numPoints, bool withImages) {
    // All random values come from this one generator, so adding, removing or moving a draw changes
    // everything built after it for the same seed. The images take nothing from it, so a seed
    // gives the same geometry with and without them.
    VkTest::Random rng(seed);
    SLAM::SourceMap& map = *f.map;
    std::vector<SLAM::SourceKeyframe*> keyframes;
    for (int i = 0; i < numKeyframes; ++i) {
        SLAM::ImagePyramid pyramid;
        pyramid.setNumLevels(4);
        AR::CV::Image8 image;
        AR::Common::SmartPtr<AR::Common::Image> grey = greyImage(64, 48, i);
        if (withImages) {
            image.set(grey.get());
            pyramid.setImage(image, false, AR::Common::MEMORY_ALIGNMENT_16);
        }
        const SLAM::Pose pose(AR::Math::SO3<float>::exp(randomRotationVector(rng)), randomVector(rng, 3.0));
        AR::Common::ImageConstPtrVector none;
        SLAM::SourceKeyframe::Ptr keyframe =
            SLAM::SourceKeyframe::create(pyramid, none, map.getCamera(0), 0, pose, SLAM::IMUPreintegrator::Ptr(),
                                         keyframeUid(static_cast<uint16_t>(i)));
        // The factor is deliberately uneven in its last digits: keyframe 0 gets 1.000000007 s and
        // keyframe 1 gets 2.000000014 s. A format that rounds its times therefore fails the exact
        // comparison in expectSameMap.
        keyframe->setCreationTimeStamp(AR::Common::TimeStamp::fromNanoSeconds(1000000007ull * uint64_t(i + 1)));
        map.getKeyframeSet().addKeyframe(keyframe);
        // These are plain pointers without ownership; the keyframe set of the map has to keep the
        // objects alive while the points are built.
        keyframes.push_back(keyframe.get());
    }
    // The values lie on both sides of 4, the status above which expectSameMap compares normals, so
    // the points cover both cases.
    const uint8_t statuses[] = {1, 2, 5, 7, 10};
    for (int i = 0; i < numPoints; ++i) {
        SLAM::SourceMapPoint::Ptr point = map.getMapPointSet().createMapPoint(0, -1, rng.integer(0, 3) == 0, true);
        point->setPosition(randomVector(rng, 5.0));
        point->setPatchNormal(randomVector(rng, 1.0));
        AR::Math::Vec3F direction = randomVector(rng, 1.0);
        // The viewing direction is scaled to unit length before it is handed to the point.
        direction = direction / AR::Math::length(direction);
        point->addObservationDirection(direction);
        // Both bounds of the draw are included, so 4 is the last index of the table; a change in
        // the number of statuses needs a change here too.
        point->setNormalStatus(statuses[rng.integer(0, 4)]);
        map.getMapPointSet().addMapPoint(point);
        // Without keyframes no observation is made, since the draw from 0 to numKeyframes - 1
        // below would have an empty range.
        const int seen = keyframes.empty() ? 0 : rng.integer(1, 3);
        std::vector<int> used;
        for (int k = 0; k < seen; ++k) {
            const int which = rng.integer(0, numKeyframes - 1);
            bool again = false;
            for (int u : used) again = again || u == which;
            // A keyframe drawn twice is skipped, not drawn again, so a point can end up with fewer
            // observations than planned: draws 2, 2, 0 give two. Each keyframe must see a point at
            // most once because the comparison looks observations up by keyframe.
            if (again) continue;
            used.push_back(which);
            SLAM::SourceKeyframe* keyframe = keyframes[size_t(which)];
            const AR::Math::Vec2F posCam(float(rng.uniform(-0.5, 0.5)), float(rng.uniform(-0.4, 0.4)));
            // Pixel and camera coordinates are drawn independently and do not follow from the pose
            // or the point. The map is meant for storing and comparing, not for geometric checks.
            const AR::Math::Vec2F posPix(float(rng.uniform(0, 640)), float(rng.uniform(0, 480)));
            const SLAM::ObservationId obs =
                point->addObservation(keyframe, posPix, posCam, float(rng.uniform(0.05, 2.0)));
            // An observation is recorded on both sides. The point comes first because it issues
            // the id that the keyframe stores, and the change to outlier comes last, once both
            // sides know the observation.
            keyframe->addObservation(SLAM::SourceKeyframe::Observation(point->getId(), obs, true));
            if (rng.integer(0, 4) == 0) map.makeObservationOutlier(point->getId(), obs, keyframe->getId());
        }
    }
    map.updateTrajectoryRecord();
    // The two candidates leave gaps in the ids: with 4 keyframes, numbered 0 to 3, they get 9 and
    // 13. A reader that expects consecutive ids would not get through the trajectory comparison.
    map.addTrajectoryKeyframeCandidate(keyframeUid(static_cast<uint16_t>(numKeyframes + 5)),
                                       SLAM::Pose(AR::Math::SO3<float>::exp(randomRotationVector(rng)), randomVector(rng, 2.0)),
                                       1);
    map.addTrajectoryKeyframeCandidate(keyframeUid(static_cast<uint16_t>(numKeyframes + 9)), SLAM::Pose(), 0);
    for (int i = 0; i < 2; ++i) {
        const SLAM::Pose pose(AR::Math::SO3<float>::exp(randomRotationVector(rng)), randomVector(rng, 2.0));
        map.addAnchor(SLAM::SourceAnchor::create(pose, SLAM::SourceAnchor::createUniqueId(), map));
    }
    // Moves the map revision away from its starting value, so that a file which loses it shows up
    // in the comparison.
    for (int i = 0; i < 3; ++i) map.incMapRev("test", false);
}

inline void expectNear(const AR::Math::Vec3F& a, const AR::Math::Vec3F& b, float tolerance, const std::string& what) {
    // The check does not stop at the first mismatch, so all differing components are reported,
    // each with its index.
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(a.getItem(i), b.getItem(i), tolerance) << what << " [" << i << "]";
}

// Rotations are compared entry by entry as matrices, and the same tolerance serves for those
// entries and for the translation.
inline void expectNear(const SLAM::Pose& a, const SLAM::Pose& b, float tolerance, const std::string& what) {
    for (size_t r = 0; r < 3; ++r) {
        for (size_t c = 0; c < 3; ++c) {
            EXPECT_NEAR(a.rotation().getItem(r, c), b.rotation().getItem(r, c), tolerance) << what;
        }
    }
    expectNear(a.translation(), b.translation(), tolerance, what);
}

inline bool sameLevel0(const SLAM::SourceKeyframe& a, const SLAM::SourceKeyframe& b) {
    const bool aEmpty = a.isCamerImageEmpty();
    const bool bEmpty = b.isCamerImageEmpty();
    // Two empty images count as equal, while an empty and a filled one differ. After this line
    // both pyramids have a level 0 to read.
    if (aEmpty || bEmpty) return aEmpty == bEmpty;
    const AR::CV::Image8& x = (*a.getCameraImage())[0];
    const AR::CV::Image8& y = (*b.getCameraImage())[0];
    if (x.size() != y.size()) return false;
    // Item 1 of the size is the height and item 0 the width. Pixels are read by coordinate, so the
    // result does not depend on how the rows are laid out in memory.
    for (int row = 0; row < x.size().getItem(1); ++row) {
        for (int col = 0; col < x.size().getItem(0); ++col) {
            if (x.at(col, row) != y.at(col, row)) return false;
        }
    }
    return true;
}

// Keyframes, cameras, images (when compared), map points, observations and,
// when asked, anchors and the trajectory record are the same.
inline void expectSameMap(const SLAM::SourceMap& expected, const SLAM::SourceMap& actual, float tolerance,
                          bool compareImages, bool compareAnchorsAndTrajectory, bool compareTimes) {
    const SLAM::SourceKeyframeVectorWithUniqueId& keyframes = expected.getKeyframeSet().getKeyframes();
    // Equal sizes together with finding every expected id in the other map show that both hold the
    // same keyframes, without a second pass in the other direction. A failed ASSERT leaves only
    // this function; the calling test goes on.
    ASSERT_EQ(expected.getKeyframeSet().size(), actual.getKeyframeSet().size());
    EXPECT_EQ(expected.getMapRevision(), actual.getMapRevision());
    EXPECT_NEAR(expected.getMapScaleFactor(), actual.getMapScaleFactor(), tolerance);
    for (SLAM::SourceKeyframeVectorWithUniqueId::const_iterator it = keyframes.begin(); it != keyframes.end(); ++it) {
        const SLAM::SourceKeyframe& k = **it;
        const uint16_t uid = k.getId().uniqueId.get();
        const std::string what = "keyframe " + std::to_string(uid);
        const SLAM::SourceKeyframe* other = actual.getKeyframeSet().getKeyframe(keyframeUid(uid));
        ASSERT_NE(nullptr, other) << what;
        expectNear(k.getPose(), other->getPose(), tolerance, what);
        if (compareTimes) {
            EXPECT_EQ(k.getCreationTimeStamp().getAsNanoSeconds(), other->getCreationTimeStamp().getAsNanoSeconds())
                << what;
        }
        const SLAM::Camera* a = k.getIntrinsicCamera();
        const SLAM::Camera* b = other->getIntrinsicCamera();
        // Both cameras are dereferenced below, so a null one has to end the comparison here.
        ASSERT_TRUE(a && b) << what;
        // Camera parameters must match exactly; the tolerance applies to poses and other geometry.
        EXPECT_EQ(a->focalLength, b->focalLength) << what;
        EXPECT_EQ(a->principalPoint, b->principalPoint) << what;
        EXPECT_EQ(a->imageSize, b->imageSize) << what;
        EXPECT_EQ(a->distortion, b->distortion) << what;
        EXPECT_EQ(a->distortionMode, b->distortionMode) << what;
        if (compareImages) {
            EXPECT_TRUE(sameLevel0(k, *other)) << what;
        }
        EXPECT_EQ(k.getNumObservations(), other->getNumObservations()) << what;
        EXPECT_EQ(k.getNumInlierObservations(), other->getNumInlierObservations()) << what;
    }
    const SLAM::SourceMapPointVectorWithUniqueId& points = expected.getMapPointSet().getMapPoints();
    ASSERT_EQ(expected.getMapPointSet().size(), actual.getMapPointSet().size());
    for (SLAM::SourceMapPointVectorWithUniqueId::const_iterator it = points.begin(); it != points.end(); ++it) {
        const SLAM::SourceMapPoint& p = **it;
        const std::string what = "point " + std::to_string(p.getId().uniqueId.get());
        const SLAM::SourceMapPoint* other = actual.getMapPointSet().getMapPoint(pointUid(p.getId().uniqueId.get()));
        ASSERT_NE(nullptr, other) << what;
        expectNear(p.getPosition(), other->getPosition(), tolerance, what);
        // Below status 5 the normal is the viewing-direction histogram's average,
        // which the files keep as one direction only.
        if (p.getNormalStatus() > 4) expectNear(p.getPatchNormal(), other->getPatchNormal(), tolerance, what);
        EXPECT_EQ(p.getNormalStatus(), other->getNormalStatus()) << what;
        EXPECT_EQ(p.isConstant(), other->isConstant()) << what;
        EXPECT_EQ(p.isInlier(), other->isInlier()) << what;
        ASSERT_EQ(p.getNumObservations(), other->getNumObservations()) << what;
        EXPECT_EQ(p.getNumInlierObservations(), other->getNumInlierObservations()) << what;
        // The count on the right is deliberately a different one: every inlier observation of the
        // expected map has to count as bundle adjusted in the actual map.
        EXPECT_EQ(p.getNumInlierObservations(), other->getNumBundleAdjustedObservations()) << what;
        for (SLAM::SourceMapPoint::ObservationContainer::const_iterator o = p.getObservations().begin();
             o != p.getObservations().end(); ++o) {
            // Observations are matched by keyframe rather than by observation id, so the two maps
            // may number them differently. With equal counts and one observation per keyframe,
            // this pairs them all.
            const SLAM::SourceMapPoint::Observation* match = other->getObservationForKeyframe((*o)->keyframeId);
            ASSERT_NE(nullptr, match) << what;
            EXPECT_EQ((*o)->inlier, match->inlier) << what;
            EXPECT_NEAR((*o)->invDepth, match->invDepth, tolerance) << what;
            // Pixel positions have a fixed tolerance of their own because they reach 640, where
            // neighbouring floats are about 0.00006 apart; the caller's tolerance may be too tight
            // for such values.
            EXPECT_NEAR((*o)->posPix.getItem(0), match->posPix.getItem(0), 1e-3f) << what;
            EXPECT_NEAR((*o)->posPix.getItem(1), match->posPix.getItem(1), 1e-3f) << what;
            EXPECT_NEAR((*o)->posCam.getItem(0), match->posCam.getItem(0), tolerance) << what;
            EXPECT_NEAR((*o)->posCam.getItem(1), match->posCam.getItem(1), tolerance) << what;
        }
    }
    if (!compareAnchorsAndTrajectory) return;
    ASSERT_EQ(expected.getAnchors().size(), actual.getAnchors().size());
    for (uint32_t i = 0; i < expected.getAnchors().size(); ++i) {
        // Anchors are compared by position in the list, so their order has to survive as well as
        // their ids and poses.
        EXPECT_EQ(expected.getAnchors()[i]->getId(), actual.getAnchors()[i]->getId());
        expectNear(expected.getAnchors()[i]->getPose(), actual.getAnchors()[i]->getPose(), tolerance, "anchor");
    }
    ASSERT_EQ(expected.getTrajectory().size(), actual.getTrajectory().size());
    for (const auto& entry : expected.getTrajectory()) {
        SLAM::SourceMap::Trajectory::const_iterator other = actual.getTrajectory().find(entry.first);
        ASSERT_TRUE(other != actual.getTrajectory().end()) << entry.first;
        EXPECT_EQ(entry.second.keyframeId, other->second.keyframeId);
        EXPECT_EQ(entry.second.cameraId, other->second.cameraId);
        EXPECT_EQ(entry.second.isActive, other->second.isActive);
        EXPECT_EQ(entry.second.isKeyframe, other->second.isKeyframe);
        // A tolerance of 0 demands equal values, so trajectory poses must come back without any
        // rounding, unlike the keyframe poses above.
        expectNear(entry.second.pose, other->second.pose, 0.0f, "trajectory");
    }
}

// Writes a fuzz seed when VK_FUZZ_SEED_DIR names the corpus folder (the seeds of
// the map-file targets are made by these tests).
inline void saveFuzzSeed(const std::string& target, const std::string& name, const std::string& bytes) {
    const char* dir = std::getenv("VK_FUZZ_SEED_DIR");
    // An unset or empty variable turns the call into a no-op, so an ordinary test run writes no
    // seeds.
    if (!dir || !*dir) return;
    // Each target has its own subfolder: folder corpus, target map and name small give
    // corpus/map/small.
    VkTest::TempDir::write(std::string(dir) + "/" + target + "/" + name, bytes);
}

}  // namespace SlamMapTest

#endif
