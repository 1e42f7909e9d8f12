/*
 * Checks a single map point: how it stores observations, tells old ids from new ones, and derives
 * its position and normal from the keyframes that see it. Most geometric tests place cameras
 * around one known point, project it into them, optionally add repeatable noise, and compare the
 * triangulated position with the known point or with a separate solution computed in double.
 * Revision counters are read along the way, because they have to move when something really
 * changes and stand still when a call is refused. Bad input is expected to give an invalid id,
 * null or false, in several cases with a message that the test counts.
 */
#include "SLAM/map/SourceMapPoint.h"

#include "SlamMapTestSupport.h"

#include "VkTest/LogCapture.h"

#include "AR/Math/SO3.h"
#include "AR/Math/Vector.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

using AR::Math::Vec2F;
using AR::Math::Vec3F;
using SLAM::ObservationId;
using SLAM::SourceKeyframe;
using SLAM::SourceKeyframeVectorWithUniqueId;
using SLAM::SourceMapPoint;
using SlamMapTest::cameraLookingAt;
using SlamMapTest::makeKeyframe;
using SlamMapTest::project;

namespace {

// Lies about five units along z from the cameras that ring() places near the origin. The noise
// bounds further down rely on this depth.
const Vec3F kTruth(0.2f, -0.1f, 5.0f);

// The position is set at once because addObservation() needs the direction from the point to the
// camera. Setting it does not raise the point revision, so tests can count revisions from 0.
SourceMapPoint::Ptr newPoint(uint32_t uid = 17) {
    SourceMapPoint::Ptr point = SourceMapPoint::recreate(SLAM::MapPointId::UniqueId(uid), 0, false, true);
    point->setPosition(kTruth);
    return point;
}

// Keyframes on a circle of radius `radius` around the origin, all looking at
// the true point.
std::vector<SourceKeyframe::Ptr> ring(int count, float radius, uint16_t firstUid = 1) {
    std::vector<SourceKeyframe::Ptr> keyframes;
    for (int i = 0; i < count; ++i) {
        // Full circle divided by count: with two keyframes they stand on opposite sides, which
        // gives a baseline of about twice the radius.
        const float angle = 6.2831853f * float(i) / float(count);
        // The height steps through 0, 0.3 and 0.6, so that a ring of three or more cameras does
        // not lie in one plane.
        const Vec3F centre(radius * std::cos(angle), radius * std::sin(angle), 0.3f * float(i % 3));
        keyframes.push_back(makeKeyframe(uint16_t(firstUid + i), cameraLookingAt(centre, kTruth)));
    }
    return keyframes;
}

// ASSERT_TRUE needs a function returning void, and on failure it leaves only this helper; the
// calling test carries on.
void store(SourceKeyframeVectorWithUniqueId& container, std::vector<SourceKeyframe::Ptr>& keyframes) {
    for (SourceKeyframe::Ptr& k : keyframes) ASSERT_TRUE(container.insert(k));
}

ObservationId observeTruth(SourceMapPoint& point, const SourceKeyframe& keyframe, const Vec2F& noise = Vec2F(0, 0)) {
    // Projects the known position and not the point's current one, so the observation stays right
    // even after a test has moved the point. The noise is added in the same normalised camera
    // coordinates; the pixel position is a filler.
    const Vec2F cam = project(keyframe, kTruth);
    return point.addObservation(&keyframe, Vec2F(100, 100), Vec2F(cam.getItem(0) + noise.getItem(0),
                                                                   cam.getItem(1) + noise.getItem(1)),
                                0.2f);
}

double distance(const Vec3F& a, const double b[3]) {
    double s = 0;
    for (int i = 0; i < 3; ++i) s += (a.getItem(i) - b[i]) * (a.getItem(i) - b[i]);
    return std::sqrt(s);
}

// Least-squares point of lines (origin o_i, direction d_i) in double, by the
// normal equations and Cramer's rule.
void leastSquaresPoint(const std::vector<std::array<double, 3> >& o, const std::vector<std::array<double, 3> >& d,
                       double out[3]) {
    double A[3][3] = {{0}}, b[3] = {0};
    for (size_t i = 0; i < o.size(); ++i) {
        // Directions are scaled to unit length so that each ray has the same weight and the matrix
        // built from u really is a projection.
        const double n = std::sqrt(d[i][0] * d[i][0] + d[i][1] * d[i][1] + d[i][2] * d[i][2]);
        double u[3];
        for (int k = 0; k < 3; ++k) u[k] = d[i][k] / n;
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                // This is an entry of I - u * u^T, which removes the part along the ray and keeps
                // the distance from it. A ray along z, u = (0, 0, 1), gives diag(1, 1, 0): it
                // fixes x and y and says nothing about z.
                const double m = (r == c ? 1.0 : 0.0) - u[r] * u[c];
                A[r][c] += m;
                b[r] += m * o[i][c];
            }
        }
    }
    auto det = [](const double M[3][3]) {
        return M[0][0] * (M[1][1] * M[2][2] - M[1][2] * M[2][1]) - M[0][1] * (M[1][0] * M[2][2] - M[1][2] * M[2][0]) +
               M[0][2] * (M[1][0] * M[2][1] - M[1][1] * M[2][0]);
    };
    // The determinant becomes zero when the rays are all parallel, so callers must supply at least
    // two different directions.
    const double D = det(A);
    for (int k = 0; k < 3; ++k) {
        double M[3][3];
        for (int r = 0; r < 3; ++r) {
            // Cramer's rule: column k is replaced by the right-hand side, and the ratio of the
            // determinants gives coordinate k.
            for (int c = 0; c < 3; ++c) M[r][c] = c == k ? b[r] : A[r][c];
        }
        out[k] = det(M) / D;
    }
}

// The world ray of an observation, in double.
void rayOf(const SourceKeyframe& keyframe, const Vec2F& posCam, std::array<double, 3>& origin,
           std::array<double, 3>& direction) {
    // The inverse pose goes from camera to world, so its translation is the ray's origin. The
    // direction is the rotation applied to (x, y, 1), which is why the third column enters without
    // a factor. It is not unit length; leastSquaresPoint() takes care of that.
    const SLAM::Pose& T = keyframe.getInversePose();
    for (int r = 0; r < 3; ++r) {
        origin[r] = T.translation().getItem(r);
        direction[r] = double(T.rotation().getItem(r, 0)) * posCam.getItem(0) +
                       double(T.rotation().getItem(r, 1)) * posCam.getItem(1) + T.rotation().getItem(r, 2);
    }
}

uint32_t lcg(uint32_t& state) {
    // Unsigned arithmetic wraps modulo 2^32, which the generator depends on. The state belongs to
    // the caller, so a fixed starting value repeats the same sequence on each run.
    state = state * 1664525u + 1013904223u;
    return state;
}

// Roughly normal noise of the given deviation.
float noise(uint32_t& state, float sigma) {
    float sum = 0;
    // Twelve values between 0 and 1 have a mean sum of 6 and a variance of 12 * 1/12 = 1, so
    // subtracting 6 gives a deviation of one before scaling. Dropping the low 8 bits leaves 24,
    // which a float holds exactly, and avoids the weakest bits of such a generator.
    for (int i = 0; i < 12; ++i) sum += float(lcg(state) >> 8) / float(1u << 24);
    return (sum - 6.0f) * sigma;
}

}  // namespace

TEST(SourceMapPoint, AnOutlierRefusesObservations) {
    VkTest::LogCapture capture;
    SourceMapPoint::Ptr point = SourceMapPoint::recreate(SLAM::MapPointId::UniqueId(17), 0, false, false);
    SourceKeyframe::Ptr keyframe = makeKeyframe(3);
    const ObservationId id = point->addObservation(keyframe.get(), Vec2F(1, 2), Vec2F(0.1f, 0.2f), 0.5f);
    EXPECT_FALSE(id.isSlotValid());
    EXPECT_FALSE(id.isUniqueIdValid());
    // A refused observation must look as if the call had not happened: both revisions and both
    // counts stay at zero, and the returned id is invalid in slot and unique id alike.
    EXPECT_EQ(point->getObservationsRevision(), 0u);
    EXPECT_EQ(point->getPointRevision(), 0u);
    EXPECT_EQ(point->getNumObservations(), 0u);
    EXPECT_EQ(point->getNumInlierObservations(), 0u);
    EXPECT_EQ(capture.countEnding("ERROR: SourceMapPoint::addObservation(): Map point 17 is an outlier - not adding "
                                  "observation for keyframe 3"),
              1);
}

TEST(SourceMapPoint, TheSeventeenthObservationGrowsTheStorageAndKeepsTheOthers) {
    SourceMapPoint::Ptr point = newPoint();
    std::vector<SourceKeyframe::Ptr> keyframes = ring(17, 1.0f);
    std::vector<ObservationId> ids;
    for (int i = 0; i < 16; ++i) {
        // The values depend on i, so a record that was lost or swapped while the storage grew
        // would be noticed in the loop below.
        ids.push_back(point->addObservation(keyframes[i].get(), Vec2F(float(i), 2.0f * i), Vec2F(0.01f * i, 0), 0.1f * i));
    }
    EXPECT_EQ(point->getObservationStorageSize(), 16u);
    // The first 16 slots are full, and one more observation doubles the storage to 32. Ids handed
    // out before that must still lead to the same data.
    ids.push_back(point->addObservation(keyframes[16].get(), Vec2F(16, 32), Vec2F(0.16f, 0), 1.6f));
    EXPECT_EQ(point->getObservationStorageSize(), 32u);
    for (int i = 0; i < 17; ++i) {
        const SourceMapPoint::Observation* obs = point->getObservation(ids[i]);
        ASSERT_NE(obs, nullptr) << i;
        EXPECT_EQ(obs->id, ids[i]);
        EXPECT_EQ(obs->id.slot.get(), uint16_t(i));
        EXPECT_EQ(obs->getKeyframeId(), keyframes[i]->getId());
        EXPECT_EQ(obs->posPix.getItem(1), 2.0f * i);
        EXPECT_FLOAT_EQ(obs->invDepth, 0.1f * i);
    }
    EXPECT_EQ(point->getNumInlierObservations(), 17u);
    // One step per added observation; growing the storage does not count as a change of its own.
    EXPECT_EQ(point->getObservationsRevision(), 17u);
}

TEST(SourceMapPoint, AFreedSlotIsReusedWithANewUniqueId) {
    VkTest::LogCapture capture;
    SourceMapPoint::Ptr point = newPoint();
    std::vector<SourceKeyframe::Ptr> keyframes = ring(3, 1.0f);
    const ObservationId first = observeTruth(*point, *keyframes[0]);
    const ObservationId second = observeTruth(*point, *keyframes[1]);
    EXPECT_TRUE(point->removeObservation(first));
    EXPECT_EQ(point->getNumInlierObservations(), 1u);
    const ObservationId third = observeTruth(*point, *keyframes[2]);
    // The slot alone cannot identify an observation, since it is given out again after a removal.
    // The unique id tells the two apart, so the old id finds nothing even though its slot is
    // occupied.
    EXPECT_EQ(third.slot, first.slot);
    EXPECT_NE(third.uniqueId, first.uniqueId);
    EXPECT_EQ(point->getObservation(first), nullptr);
    EXPECT_NE(point->getObservation(second), nullptr);
    EXPECT_FALSE(point->removeObservation(first));
    EXPECT_EQ(capture.countEnding("ERROR: SourceMapPoint::removeObservation(): Cannot observation 0 in map point 17"),
              1);
    // An unknown observation is reported as not being an inlier, and the error in the log is what
    // separates this from a real outlier.
    EXPECT_FALSE(point->isObservationInlier(first));
    EXPECT_EQ(capture.countEnding("ERROR: SourceMapPoint::isObservationInlier(): Cannot find observation 0 in map point 17"),
              1);
}

TEST(SourceMapPoint, ChangingAnInlierFlagCountsOnlyRealChanges) {
    SourceMapPoint::Ptr point = newPoint();
    SourceKeyframe::Ptr keyframe = makeKeyframe(2, cameraLookingAt(Vec3F(0, 0, 0), kTruth));
    const ObservationId id = observeTruth(*point, *keyframe);
    const uint32_t revision = point->getObservationsRevision();
    // The return value says whether the flag changed, not whether the observation was found.
    // Setting it to the value it already has gives false and leaves both revisions alone.
    EXPECT_FALSE(point->setObservationInlier(id, true));
    EXPECT_EQ(point->getObservationsRevision(), revision);
    EXPECT_EQ(point->getObservation(id)->revision, 0u);
    EXPECT_TRUE(point->setObservationInlier(id, false));
    EXPECT_EQ(point->getObservationsRevision(), revision + 1);
    EXPECT_EQ(point->getObservation(id)->revision, 1u);
    EXPECT_EQ(point->getNumInlierObservations(), 0u);
    EXPECT_TRUE(point->areAllObservationsOutliers());
    EXPECT_TRUE(point->setObservationInlier(id, true));
    // Switching back restores the count, but the observation's revision goes on from 1 to 2, so a
    // reader that compares revisions still notices that something happened in between.
    EXPECT_EQ(point->getNumInlierObservations(), 1u);
    EXPECT_EQ(point->getObservation(id)->revision, 2u);
}

TEST(SourceMapPoint, MakingAPointAnOutlierFlagsEveryObservation) {
    SourceMapPoint::Ptr point = newPoint();
    std::vector<SourceKeyframe::Ptr> keyframes = ring(3, 1.0f);
    for (SourceKeyframe::Ptr& k : keyframes) observeTruth(*point, *k);
    // Observations are flagged and not deleted: three remain stored while none counts as an
    // inlier.
    point->makeOutlier();
    EXPECT_FALSE(point->isInlier());
    EXPECT_TRUE(point->areAllObservationsOutliers());
    EXPECT_EQ(point->getNumInlierObservations(), 0u);
    EXPECT_EQ(point->getNumObservations(), 3u);
    EXPECT_EQ(point->getPointRevision(), 1u);
    // With no observations at all the statement holds trivially, so this call alone does not show
    // that a point was ever observed.
    EXPECT_TRUE(newPoint()->areAllObservationsOutliers());
}

TEST(SourceMapPoint, TwoObservationTriangulationGuards) {
    SourceMapPoint::Ptr point = newPoint();
    SourceKeyframe::Ptr a = makeKeyframe(1), b = makeKeyframe(2, SlamMapTest::poseOfCamera(Vec3F(1, 0, 0), AR::Math::Matrix33F(AR::Math::IdentityMatrix(3))));
    // Both cameras look along z at the same image position: parallel rays.
    point->addObservation(a.get(), Vec2F(0, 0), Vec2F(0.1f, 0.0f), 0.1f);
    point->addObservation(b.get(), Vec2F(0, 0), Vec2F(0.1f, 0.0f), 0.1f);
    // A position that no triangulation here would give, so that the check at the end reveals any
    // unwanted write.
    point->setPosition(Vec3F(9, 9, 9));
    EXPECT_FALSE(point->triangulateFromTwoObservations(a.get(), b.get()));
    // The same keyframe twice has no baseline, and a null keyframe has no ray. Both are refused
    // before the position is touched.
    EXPECT_FALSE(point->triangulateFromTwoObservations(a.get(), a.get()));
    EXPECT_FALSE(point->triangulateFromTwoObservations(nullptr, b.get()));
    // A measured position counts as a valid result already, so the calls that failed above now
    // succeed without computing anything or raising the revision.
    point->setHasMeasuredPosition(true);
    EXPECT_TRUE(point->triangulateFromTwoObservations(a.get(), a.get()));
    EXPECT_TRUE(point->triangulateFromTwoObservations(a.get(), nullptr));
    SourceKeyframe::Ptr unseen = makeKeyframe(3);
    // The measured flag does not cover this case: the keyframe exists but holds no observation of
    // the point, and the call still fails.
    EXPECT_FALSE(point->triangulateFromTwoObservations(a.get(), unseen.get()));
    EXPECT_EQ(point->getPosition().getItem(0), 9.0f);
    EXPECT_EQ(point->getPointRevision(), 0u);
}

TEST(SourceMapPoint, TwoRaysMeetAtTheTruePointOrAtTheMiddleOfTheirCommonPerpendicular) {
    // Noise-free rays intersect at the point.
    {
        SourceMapPoint::Ptr point = newPoint();
        std::vector<SourceKeyframe::Ptr> keyframes = ring(2, 1.5f);
        observeTruth(*point, *keyframes[0]);
        observeTruth(*point, *keyframes[1]);
        ASSERT_TRUE(point->triangulateFromTwoObservations(keyframes[0].get(), keyframes[1].get()));
        EXPECT_NEAR(point->getPosition().getItem(0), kTruth.getItem(0), 1e-4f);
        EXPECT_NEAR(point->getPosition().getItem(1), kTruth.getItem(1), 1e-4f);
        // The tolerance in z is ten times wider because the rays run mostly along z, so small
        // rounding errors in their directions shift the crossing point most in depth.
        EXPECT_NEAR(point->getPosition().getItem(2), kTruth.getItem(2), 1e-3f);
        EXPECT_EQ(point->getPointRevision(), 1u);
    }
    // Skew rays: against the closest points found from the 2x2 normal equations.
    {
        SourceMapPoint::Ptr point = newPoint();
        const AR::Math::Matrix33F I(AR::Math::IdentityMatrix(3));
        SourceKeyframe::Ptr a = makeKeyframe(1), b = makeKeyframe(2, SlamMapTest::poseOfCamera(Vec3F(1, 0, 0), I));
        // The different y values keep the rays from meeting. At a depth of about 4.89, one has y =
        // 0.05 * 4.89 = 0.24 and the other 0.02 * 4.89 = 0.10.
        const Vec2F camA(0.1f, 0.05f), camB(-0.1f, 0.02f);
        point->addObservation(a.get(), Vec2F(0, 0), camA, 0.1f);
        point->addObservation(b.get(), Vec2F(0, 0), camB, 0.1f);
        ASSERT_TRUE(point->triangulateFromTwoObservations(a.get(), b.get()));
        const double c1[3] = {0, 0, 0}, c2[3] = {1, 0, 0};
        const double d1[3] = {camA.getItem(0), camA.getItem(1), 1}, d2[3] = {camB.getItem(0), camB.getItem(1), 1};
        auto dot = [](const double* x, const double* y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; };
        double w[3];
        for (int i = 0; i < 3; ++i) w[i] = c1[i] - c2[i];
        const double aa = dot(d1, d1), bb = dot(d1, d2), cc = dot(d2, d2), dd = dot(d1, w), ee = dot(d2, w);
        // Zero for parallel rays. Here it is 1.0125 * 1.0104 - 0.991 * 0.991, about 0.041, which
        // gives s and t of about 4.89 each.
        const double den = aa * cc - bb * bb;
        const double s = (bb * ee - cc * dd) / den, t = (aa * ee - bb * dd) / den;
        double expected[3];
        // The midpoint between the closest points of the two rays, here roughly (0.50, 0.17,
        // 4.89).
        for (int i = 0; i < 3; ++i) expected[i] = 0.5 * ((c1[i] + s * d1[i]) + (c2[i] + t * d2[i]));
        EXPECT_LT(distance(point->getPosition(), expected), 1e-5);
    }
}

TEST(SourceMapPoint, TwoNoisyRaysStayWithinTheExpectedError) {
    // Set once outside the loop, so each trial draws fresh noise while the whole run stays
    // repeatable.
    uint32_t state = 4242;
    // With this sigma the bound used below comes to 4 * 0.0005 * 25 / 2 = 0.025 metres.
    const float sigma = 5e-4f;  // about half a pixel at a 1000-pixel focal length
    for (int trial = 0; trial < 20; ++trial) {
        SourceMapPoint::Ptr point = newPoint();
        std::vector<SourceKeyframe::Ptr> keyframes = ring(2, 1.0f);
        Vec2F noiseA(noise(state, sigma), noise(state, sigma)), noiseB(noise(state, sigma), noise(state, sigma));
        observeTruth(*point, *keyframes[0], noiseA);
        observeTruth(*point, *keyframes[1], noiseB);
        ASSERT_TRUE(point->triangulateFromTwoObservations(keyframes[0].get(), keyframes[1].get()));
        const double truth[3] = {kTruth.getItem(0), kTruth.getItem(1), kTruth.getItem(2)};
        // Depth error about sigma * depth^2 / baseline (5 m, 2 m); four deviations.
        EXPECT_LT(distance(point->getPosition(), truth), 4.0 * sigma * 25.0 / 2.0) << trial;
    }
}

TEST(SourceMapPoint, ManyRaysAgainstTheTruthAndAnIndependentSolution) {
    SourceKeyframeVectorWithUniqueId container;
    std::vector<SourceKeyframe::Ptr> keyframes = ring(8, 1.0f);
    store(container, keyframes);

    SourceMapPoint::Ptr exact = newPoint();
    for (SourceKeyframe::Ptr& k : keyframes) observeTruth(*exact, *k);
    // Noise-free rays pass through one point, so only float rounding is left and the tolerance can
    // be tight. The keyframes are looked up in the container, which is why it has to be filled
    // first.
    ASSERT_TRUE(exact->triangulateFromAllInlierObservations(container));
    const double truth[3] = {kTruth.getItem(0), kTruth.getItem(1), kTruth.getItem(2)};
    EXPECT_LT(distance(exact->getPosition(), truth), 2e-4);
    EXPECT_EQ(exact->getPointRevision(), 1u);

    uint32_t state = 77;
    const float sigma = 5e-4f;
    SourceMapPoint::Ptr noisy = newPoint();
    std::vector<std::array<double, 3> > origins, directions;
    for (SourceKeyframe::Ptr& k : keyframes) {
        // Kept in a variable because the same noise must go into the stored observation and into
        // the ray for the independent solution; two separate draws would describe different
        // problems.
        const Vec2F n(noise(state, sigma), noise(state, sigma));
        observeTruth(*noisy, *k, n);
        const Vec2F cam = project(*k, kTruth);
        std::array<double, 3> o, d;
        rayOf(*k, Vec2F(cam.getItem(0) + n.getItem(0), cam.getItem(1) + n.getItem(1)), o, d);
        origins.push_back(o);
        directions.push_back(d);
    }
    // An outlier observation and one from a keyframe outside the container do not count.
    SourceKeyframe::Ptr stranger = makeKeyframe(99, cameraLookingAt(Vec3F(3, 0, 0), kTruth));
    // Its image position is far from the true projection, so the result would move visibly if this
    // ray were used. The keyframe was never put into the container.
    noisy->addObservation(stranger.get(), Vec2F(0, 0), Vec2F(0.5f, 0.5f), 0.1f);
    // A second sighting from keyframe 0, also far off. It is added as an inlier and only the flag
    // set on the next line keeps it out.
    const ObservationId rejected = noisy->addObservation(keyframes[0].get(), Vec2F(0, 0), Vec2F(-0.4f, 0.3f), 0.1f);
    noisy->setObservationInlier(rejected, false);

    ASSERT_TRUE(noisy->triangulateFromAllInlierObservations(container));
    double expected[3];
    leastSquaresPoint(origins, directions, expected);
    // Both solutions use the same noisy rays, so they have to agree closely. The distance from the
    // truth gets the wider bound of 0.025, since the noise itself moves the best point.
    EXPECT_LT(distance(noisy->getPosition(), expected), 2e-4);
    EXPECT_LT(distance(noisy->getPosition(), truth), 4.0 * sigma * 25.0 / 2.0);
}

TEST(SourceMapPoint, ASingleInlierRayDoesNotTriangulate) {
    SourceKeyframeVectorWithUniqueId container;
    std::vector<SourceKeyframe::Ptr> keyframes = ring(2, 1.0f);
    store(container, keyframes);
    SourceMapPoint::Ptr point = newPoint();
    observeTruth(*point, *keyframes[0]);
    const ObservationId second = observeTruth(*point, *keyframes[1]);
    // Two rays would be enough, so the failure below shows that outliers are left out before the
    // rays are counted.
    point->setObservationInlier(second, false);
    EXPECT_FALSE(point->triangulateFromAllInlierObservations(container));
    EXPECT_EQ(point->getPointRevision(), 0u);
}

TEST(SourceMapPoint, InFrontOfAllKeyframes) {
    SourceKeyframeVectorWithUniqueId container;
    const AR::Math::Matrix33F I(AR::Math::IdentityMatrix(3));
    std::vector<SourceKeyframe::Ptr> keyframes = {makeKeyframe(1, SlamMapTest::poseOfCamera(Vec3F(0, 0, 0), I)),
                                                  makeKeyframe(2, SlamMapTest::poseOfCamera(Vec3F(1, 0, 0), I))};
    store(container, keyframes);
    struct Case {
        Vec3F position;
        bool inFront;
    };
    // The cameras look along +z from (0, 0, 0) and (1, 0, 0), so a point's depth is simply its z:
    // 4 is in front, -1 is behind, and exactly 0 does not count as in front.
    const Case cases[] = {{Vec3F(0.5f, 0, 4), true}, {Vec3F(3, 2, 0), false}, {Vec3F(0, 0, -1), false}};
    for (const Case& c : cases) {
        SourceMapPoint::Ptr point = newPoint();
        // Without observations there is no keyframe to contradict it, so the answer is true.
        EXPECT_TRUE(point->isInFrontOfAllKeyframes(container));
        // The observations are added from the same good position in each case, so the move that
        // follows is the only difference between the cases.
        point->setPosition(Vec3F(0.5f, 0, 4));
        for (SourceKeyframe::Ptr& k : keyframes) point->addObservation(k.get(), Vec2F(0, 0), Vec2F(0, 0), 0.1f);
        point->setPosition(c.position);
        EXPECT_EQ(point->isInFrontOfAllKeyframes(container), c.inFront) << c.position.getItem(2);
    }
}

TEST(SourceMapPoint, PatchNormalByStatus) {
    VkTest::LogCapture capture;
    SourceMapPoint::Ptr point = newPoint();
    // Before any observation there is no estimate. The call asserts but still returns, with a z
    // component of 0.
    EXPECT_EQ(point->getPatchNormal().getItem(2), 0.0f);
    EXPECT_EQ(capture.asserts(
                  "false && \"You should not ask for a patch normal if you know you have a NULL_ESTIMATE\""),
              1);
    // Seen from straight above: the direction towards the camera is +z.
    point->setPosition(Vec3F(0, 0, -5));
    SourceKeyframe::Ptr keyframe = makeKeyframe(1);
    point->addObservation(keyframe.get(), Vec2F(0, 0), Vec2F(0, 0), 0.2f);
    EXPECT_EQ(point->getNormalStatus(), SourceMapPoint::AVERAGE_VIEWING_DIRECTION);
    const Vec3F average = point->getPatchNormal();
    EXPECT_NEAR(average.getItem(1), 0.356822f, 1e-6f);
    // The camera lies exactly towards +z, yet the average is the unit vector (0, 0.357, 0.934),
    // about 21 degrees away. The estimate is therefore coarse, and code that needs the exact
    // direction cannot rely on it.
    EXPECT_NEAR(average.getItem(2), 0.934172f, 1e-6f);
    point->setPatchNormal(Vec3F(1, 0, 0));
    // The status decides which normal is returned. Storing one with setPatchNormal() has no
    // visible effect while the status still says average viewing direction.
    point->setNormalStatus(SourceMapPoint::TENTATIVE_NORMAL);
    EXPECT_EQ(point->getPatchNormal().getItem(0), 1.0f);
}

TEST(SourceMapPoint, ASightingFromTheCameraCentreKeepsNoDirection) {
    VkTest::LogCapture capture;
    SourceMapPoint::Ptr point = newPoint();
    point->setPosition(Vec3F(0, 0, 0));
    SourceKeyframe::Ptr keyframe = makeKeyframe(1);  // centre at the origin, like the point
    const ObservationId id = point->addObservation(keyframe.get(), Vec2F(0, 0), Vec2F(0, 0), 0.2f);
    EXPECT_TRUE(id.isUniqueIdValid());
    // Point and camera centre coincide, so the viewing direction has length zero and cannot be
    // normalised. The observation is kept, but no direction enters the histogram and the normal
    // status stays without an estimate.
    EXPECT_EQ(capture.asserts("length>0"), 1);
    EXPECT_EQ(point->getNormalStatus(), SourceMapPoint::NULL_ESTIMATE);
    for (unsigned int i = 0; i < SLAM::OrientationHistogram::NUM_BINS; ++i) {
        EXPECT_EQ(point->getOrientationHistogram().getCount(i), 0);
    }
    const ObservationId none = point->addObservation(nullptr, Vec2F(0, 0), Vec2F(0, 0), 0.2f);
    EXPECT_FALSE(none.isUniqueIdValid());
    EXPECT_EQ(capture.asserts("keyframe!=nullptr"), 1);
    // Still 1: the null keyframe was refused with an invalid id, while the sighting from the
    // camera centre before it was stored.
    EXPECT_EQ(point->getNumObservations(), 1u);
}

TEST(SourceMapPoint, TransformMovesPositionNormalAndHistogram) {
    SourceMapPoint::Ptr point = newPoint();
    point->setPosition(Vec3F(0, 0, -5));
    SourceKeyframe::Ptr keyframe = makeKeyframe(1);
    point->addObservation(keyframe.get(), Vec2F(0, 0), Vec2F(0, 0), 0.2f);
    ASSERT_EQ(point->getOrientationHistogram().getCount(0), 1);
    point->setPatchNormal(Vec3F(1, 0, 0));
    // A half turn about z and a shift.
    const AR::Math::SO3<float> R = AR::Math::SO3<float>::exp(Vec3F(0.0f, 0.0f, 3.14159265f));
    std::array<int, SLAM::OrientationHistogram::NUM_BINS> t;
    // The bin moves depend on the rotation alone, so they are worked out separately and passed to
    // transform() along with the pose. Both must come from the same R.
    SLAM::OrientationHistogram::calculateTranspositions(R, t);
    const uint32_t revision = point->getPointRevision();
    point->transform(SLAM::Pose(R, Vec3F(1, 2, 3)), t);
    EXPECT_NEAR(point->getPosition().getItem(0), 1.0f, 1e-5f);
    // The half turn leaves (0, 0, -5) in place and the shift adds (1, 2, 3), which gives (1, 2,
    // -2).
    EXPECT_NEAR(point->getPosition().getItem(2), -2.0f, 1e-5f);
    EXPECT_NEAR(point->getPatchNormal().getItem(1), -0.356822f, 1e-5f);  // the rotated average
    // The stored normal was hidden behind the average until now. It turned from (1, 0, 0) to (-1,
    // 0, 0), and the shift does not affect it because it is a direction.
    point->setNormalStatus(SourceMapPoint::SETTLED_NORMAL);
    EXPECT_NEAR(point->getPatchNormal().getItem(0), -1.0f, 1e-5f);
    // The single count moves from bin 0 to bin 14 under this rotation, so the total is unchanged.
    EXPECT_EQ(point->getOrientationHistogram().getCount(14), 1);
    EXPECT_EQ(point->getOrientationHistogram().getCount(0), 0);
    EXPECT_EQ(point->getPointRevision(), revision + 1);
}

TEST(SourceMapPoint, ObservationForAKeyframeIsTheFirstInSlotOrder) {
    SourceMapPoint::Ptr point = newPoint();
    std::vector<SourceKeyframe::Ptr> keyframes = ring(2, 1.0f);
    observeTruth(*point, *keyframes[0]);
    const ObservationId second = observeTruth(*point, *keyframes[1]);
    // A second sighting from the same keyframe in a later slot, which the lookup has to pass over
    // in favour of the earlier one.
    observeTruth(*point, *keyframes[1]);
    const SourceMapPoint::Observation* found = point->getObservationForKeyframe(keyframes[1]->getId());
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->id, second);
    EXPECT_EQ(point->getObservationForKeyframe(SlamMapTest::keyframeUid(40)), nullptr);
}

TEST(SourceMapPoint, ObservationIdsNeverTakeTheInvalidValue) {
    SourceMapPoint::Ptr point = newPoint();
    SourceKeyframe::Ptr keyframe = makeKeyframe(1, cameraLookingAt(Vec3F(0, 0, 0), kTruth));
    point->setPosition(kTruth);
    // 0xFFFF rounds use up the ids from 0 to 0xFFFE. The next in line would be 0xFFFF, the invalid
    // value, so the counter skips it and returns to 0.
    for (int i = 0; i < 0xFFFF; ++i) {
        const ObservationId id = point->addObservation(keyframe.get(), Vec2F(0, 0), Vec2F(0, 0), 0.2f);
        ASSERT_TRUE(id.isUniqueIdValid()) << i;
        // Removing the observation at once frees its slot for the next round. That is why the
        // storage is still 16 after more than 65000 additions.
        ASSERT_TRUE(point->removeObservation(id));
    }
    const ObservationId wrapped = point->addObservation(keyframe.get(), Vec2F(0, 0), Vec2F(0, 0), 0.2f);
    EXPECT_EQ(wrapped.uniqueId.get(), 0u);
    EXPECT_EQ(point->getObservationStorageSize(), 16u);
}
