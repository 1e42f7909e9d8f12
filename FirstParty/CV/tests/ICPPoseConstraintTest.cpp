// The point-to-plane constraint against a depth map: residuals and Jacobians
// against an independent computation and finite differences, the pairing rules,
// the weights, the normal equations and the vision library's path.
#include "AR/CV/ICPPoseConstraint.h"
#include "AR/CV/Pose/PoseRefiner.h"

#include "DepthScene.h"

#include "VkTest/LogCapture.h"

#include "AR/Common/UniqueIdWithSlot.h"
#include "AR/Math/Optimization/TukeyWeight.h"
#include "AR/Math/SE3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using AR::Math::SE3;
using AR::Math::Vec3F;
using CVTest::DepthScene;
using CVTest::Pose3d;
using CVTest::Vec3d;

typedef AR::CV::ICPDepthMapPoseConstraint<float> Constraint;
// Each entry holds a position in items 0 to 2 and its normal in items 3 to 5.
typedef Constraint::ReferenceVector References;
typedef AR::CV::Camera<float> Camera;
typedef AR::Math::Matrix<float, 6, 6> Matrix6;
typedef AR::Math::Vector<float, 6> Vector6;

const int kW = 64, kH = 48;
const float kF = 50.0f, kCx = 32.0f, kCy = 24.0f;

Camera depthCamera() { return CVTest::pinholeCamera(kW, kH, kF, kCx, kCy); }

DepthScene room() { return DepthScene::boxRoom(Vec3d(-2.0, -1.2, -1.5), Vec3d(2.5, 1.4, 3.0)); }

// Both poses take world points into the camera frame. They differ by a small turn and a few
// centimetres, so most points of A find a partner in B within the 0.14 m that prepare sets.
const Pose3d kPoseA = CVTest::poseFromAxisAngle(Vec3d(0.2, 1.0, 0.1), 0.4, Vec3d(0.1, -0.05, 0.3));
const Pose3d kPoseB = CVTest::poseFromAxisAngle(Vec3d(0.1, 1.0, -0.2), 0.45, Vec3d(0.15, -0.02, 0.25));

// Owns the pixels of a depth map that a constraint views.
template <class PIXEL>
struct DepthMap {
    // The pitch is counted in pixels, not bytes, and may exceed the width. Pixels start at 0, and
    // the padding at the end of each row keeps that value unless a test fills the whole vector.
    DepthMap(int w, int h, int pitch) : width(w), height(h), pitch(pitch), pixels(size_t(pitch) * size_t(h), PIXEL(0)) {}
    PIXEL& at(int x, int y) { return pixels[size_t(y) * size_t(pitch) + size_t(x)]; }
    const PIXEL& at(int x, int y) const { return pixels[size_t(y) * size_t(pitch) + size_t(x)]; }
    // The image refers to this vector's storage, so the map must outlive the constraint and the
    // vector must not be resized while it is shown.
    void show(AR::CV::Image<PIXEL>& image) { image.wrap(pixels.data(), AR::CV::PixelPos(width, height), pitch); }
    int width, height, pitch;
    std::vector<PIXEL> pixels;
};

DepthMap<float> floatDepth(const DepthScene& scene, const Pose3d& pose, int pad = 0) {
    DepthMap<float> map(kW, kH, kW + pad);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) map.at(x, y) = float(scene.depthAt(depthCamera(), pose, x, y));
    return map;
}

DepthMap<uint16_t> ushortDepth(const DepthScene& scene, const Pose3d& pose, int pad = 0) {
    DepthMap<uint16_t> map(kW, kH, kW + pad);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            map.at(x, y) = uint16_t(std::floor(scene.depthAt(depthCamera(), pose, x, y) * 1000.0 + 0.5));
    return map;
}

// Reference points of keyframe A in its camera frame.
References referenceOfA(int step = 3) {
    AR::CV::Image<float> depth;
    room().render(depthCamera(), kPoseA, depth);
    // The identity pose leaves the points in A's camera frame; the tests hand the way into the
    // world to the constraint separately, as its reference pose. A larger step samples fewer
    // pixels.
    return AR::CV::setICPReferenceFromDepthMap<float>(depth, SE3<float>(), depthCamera(), step);
}

void prepare(Constraint& c, const References& reference, const SE3<float>& referencePose) {
    c.camera = depthCamera();
    c.maxDistance = 0.14f;
    // The constraint keeps a pointer to the reference, so the vector has to live as long as the
    // constraint is evaluated.
    c.setPointsNormals(&reference, referencePose, true);
}

// Keyframe A's reference points against keyframe B's float depth map.
struct RoomPair {
    RoomPair() : reference(referenceOfA()), target(floatDepth(room(), kPoseB)) {}
    void attach(Constraint& c) {
        // The reference pose is the inverse of A's pose, since it must lead from A's camera frame
        // to the world. The pair owns both the reference and the depth pixels and must outlive c.
        prepare(c, reference, SE3<float>(kPoseA.inverse()));
        target.show(c.depthmapFloat);
    }
    References reference;
    DepthMap<float> target;
};

// addConstraints adds to what H and g already hold, so a test that wants the bare sums has to
// clear them first.
void zero(Matrix6& H, Vector6& g) {
    for (size_t i = 0; i < 6; ++i) {
        g.getItem(i) = 0.0f;
        for (size_t j = 0; j < 6; ++j) H.getItem(i, j) = 0.0f;
    }
}

// One reference point at camera-frame position p with normal n, identity poses.
struct SinglePoint {
    // With the default normal along the optical axis, the residual is simply the partner's depth
    // minus the point's depth.
    explicit SinglePoint(const Vec3F& p, const Vec3F& n = Vec3F(0, 0, 1)) {
        reference.push_back(Vector6(p.getItem(0), p.getItem(1), p.getItem(2), n.getItem(0), n.getItem(1), n.getItem(2)));
    }
    References reference;
};

TEST(ICPPoseConstraint, StartsEmpty) {
    const Constraint c;
    EXPECT_EQ(c.maxDistance, 0.1f);
    EXPECT_EQ(c.reference_points_normals, nullptr);
    EXPECT_EQ(c.weightFunction, nullptr);
    EXPECT_FALSE(c.useVisilib);
    EXPECT_EQ(c.numUsedConstraints, 0u);
    EXPECT_EQ(c.depthmapFloat.pixels(), nullptr);
    EXPECT_EQ(c.depthmapUShort.pixels(), nullptr);
    typedef AR::Math::Matrix<float, 3, 3> Matrix3;
    const Matrix3 identity = AR::Math::IdentityMatrix(3);
    const Matrix3 rotation = c.referencePose.rotation();
    EXPECT_EQ(rotation, identity);
    typedef AR::Common::UniqueIdWithSlot<uint16_t, uint16_t> Id;
    const AR::CV::ICPDepthMapPoseConstraintWithId<float, Id> withId;
    EXPECT_FALSE(withId.keyframeId.isUniqueIdValid());
    EXPECT_FALSE(withId.keyframeId.isSlotValid());
}

TEST(ICPPoseConstraint, ResidualsAndJacobiansAgainstAnIndependentPairingAndFiniteDifferences) {
    RoomPair pair;
    const References& reference = pair.reference;
    const DepthMap<float>& target = pair.target;
    ASSERT_GT(reference.size(), 100u);
    Constraint c;
    pair.attach(c);
    const SE3<float> T(kPoseB);
    const float error = c.evaluatePose(T, false);

    // M leads from A's camera through the world into B's camera. Both poses pass through
    // SE3<float> first, so the check in double precision starts from the same rounded numbers as
    // the constraint and differs only in the arithmetic.
    const Pose3d M = Pose3d(T) * Pose3d(SE3<float>(kPoseA.inverse()));
    double sum = 0.0;
    uint32_t accepted = 0;
    for (uint32_t k = 0; k < reference.size(); ++k) {
        const Vector6& e = reference[k];
        const Vec3d p(e.getItem(0), e.getItem(1), e.getItem(2));
        const Vec3d n = M.rotation() * Vec3d(e.getItem(3), e.getItem(4), e.getItem(5));
        const Vec3d q = M * p;
        // The conversion to int cuts towards zero, so adding 0.5 rounds to the nearest pixel for
        // positive values, while a column of -1.2 becomes -0.7 and still lands on 0.
        const int u = int(kF * q.getItem(0) / q.getItem(2) + kCx + 0.5);
        const int v = int(kF * q.getItem(1) / q.getItem(2) + kCy + 0.5);
        if (!(u >= 0 && u < kW && v >= 0 && v < kH)) {
            EXPECT_TRUE(c.observedPoints[k].rejected) << k;
            continue;
        }
        const double d = target.at(u, v);
        // The partner is the centre of the chosen pixel carried back to its depth, not a point on
        // the ray of q. That sideways offset is part of diff and counts towards the distance
        // limit.
        const Vec3d P((u - kCx) / kF * d, (v - kCy) / kF * d, d);
        const Vec3d diff = P - q;
        if (AR::Math::dot(diff, diff) > 0.14 * 0.14 * 0.999) {
            EXPECT_TRUE(c.observedPoints[k].rejected) << k;
            continue;
        }
        ASSERT_FALSE(c.observedPoints[k].rejected) << k;
        ++accepted;
        // Point-to-plane: only the part of the offset along the rotated reference normal counts,
        // and sliding along the wall costs nothing.
        const double r = AR::Math::dot(diff, n);
        EXPECT_NEAR(c.residuals[k], r, 2e-5) << k;
        sum += r * r;
        // The residual with P and n' held, under exp(delta) T.
        for (int i = 0; i < 6; ++i) {
            // Central differences with a step of 1e-5 are taken in double; in float a change that
            // small would drown in rounding.
            const double h = 1e-5;
            AR::Math::Vector<double, 6> delta(0, 0, 0, 0, 0, 0);
            delta.getItem(i) = h;
            const double rPlus = AR::Math::dot(P - Pose3d::exp(delta) * M * p, n);
            delta.getItem(i) = -h;
            const double rMinus = AR::Math::dot(P - Pose3d::exp(delta) * M * p, n);
            // The stored Jacobian is the derivative of the moved point along the normal. The
            // residual subtracts that point, hence the minus sign. Anyone who flips this sign must
            // also flip the sign of g, which sums r * J.
            EXPECT_NEAR(-(rPlus - rMinus) / (2 * h), c.jacobians[k].getItem(i), 2e-4) << k << " " << i;
        }
    }
    // Without this lower bound the loop could pass with nearly every point rejected and no
    // residual compared.
    EXPECT_GT(accepted, reference.size() / 2);
    // The returned error is the plain sum of squared residuals, neither halved nor averaged.
    EXPECT_NEAR(error, sum, 1e-6 + 1e-4 * sum);
}

TEST(ICPPoseConstraint, FlippedNormalsGiveTheSameNormalEquations) {
    const References reference = referenceOfA();
    References flipped = reference;
    for (Vector6& e : flipped)
        for (int i = 3; i < 6; ++i) e.getItem(i) = -e.getItem(i);
    DepthMap<float> target = floatDepth(room(), kPoseB);
    Matrix6 H[2];
    Vector6 g[2];
    float error[2];
    for (int f = 0; f < 2; ++f) {
        Constraint c;
        prepare(c, f ? flipped : reference, SE3<float>(kPoseA.inverse()));
        target.show(c.depthmapFloat);
        error[f] = c.evaluatePose(SE3<float>(kPoseB), false);
        zero(H[f], g[f]);
        c.addConstraints(SE3<float>(kPoseB), H[f], g[f]);
        EXPECT_GT(c.numUsedConstraints, 100u);
    }
    // Exact equality is fair here: negating a float loses nothing, and r * r, r * J and J * J^T
    // each contain the normal twice, so the signs cancel term by term.
    EXPECT_EQ(error[0], error[1]);
    EXPECT_EQ(H[0], H[1]);
    EXPECT_EQ(g[0], g[1]);
}

TEST(ICPPoseConstraint, ProjectionsTruncateAfterAddingOneHalf) {
    // A flat depth map at 1 m; the point lies at 1 m on the ray of a sub-pixel
    // column (or row), so it pairs with the pixel it truncates to.
    struct Case {
        float column, row;
        bool paired;
    };
    // Adding 0.5 and cutting gives -1.2 -> -0.7 -> 0, inside, but -1.6 -> -1.1 -> -1, outside. At
    // the far edge 63.4 -> 63.9 -> 63 is the last column, while 63.5 -> 64 is one too many. Rows
    // behave alike, with 47 as the last.
    const Case cases[] = {{-1.2f, 10.0f, true},  {-1.6f, 10.0f, false}, {10.0f, -1.2f, true}, {10.0f, -1.6f, false},
                          {63.4f, 10.0f, true},  {63.5f, 10.0f, false}, {0.49f, 47.49f, true}, {5.0f, 47.5f, false}};
    DepthMap<float> flat(kW, kH, kW);
    for (float& d : flat.pixels) d = 1.0f;
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.column << ", " << k.row);
        // The inverse projection at depth 1 puts the point on the wanted column and row. A column
        // of -1.6 is only 1.6 / 50 = 0.032 m from pixel 0, well within maxDistance, so a rejection
        // comes from the image border and not from the distance.
        const SinglePoint one(Vec3F((k.column - kCx) / kF, (k.row - kCy) / kF, 1.0f));
        Constraint c;
        prepare(c, one.reference, SE3<float>());
        flat.show(c.depthmapFloat);
        c.evaluatePose(SE3<float>(), false);
        EXPECT_EQ(c.observedPoints[0].rejected, !k.paired);
    }
}

TEST(ICPPoseConstraint, PointsBehindTheCameraOrFarOutAreNeverPaired) {
    // (0, 0, -1) projects through the division onto the principal point; the
    // huge and not-a-number points would convert out of range.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Vec3F points[] = {Vec3F(0, 0, -1), Vec3F(0.1f, -0.2f, -3.0f), Vec3F(0, 0, 0), Vec3F(1e30f, 0, 1),
                            Vec3F(-1e30f, 3e38f, 1e-30f), Vec3F(nan, 0, 1), Vec3F(0, 0, nan)};
    DepthMap<float> flat(kW, kH, kW);
    for (float& d : flat.pixels) d = 1.0f;
    DepthMap<uint16_t> flat16(kW, kH, kW);
    for (uint16_t& d : flat16.pixels) d = 1000;
    for (const Vec3F& p : points) {
        SCOPED_TRACE(testing::Message() << p);
        const SinglePoint one(p);
        for (int visilib = 0; visilib < 2; ++visilib) {
            Constraint c;
            prepare(c, one.reference, SE3<float>());
            // The limit is opened wide so that distance cannot be what rejects these points. (0,
            // 0, -1) would otherwise fail for being 2 m from its partner at 1 m, and the test
            // would say nothing about the check on its depth.
            c.maxDistance = 1e6f;
            c.useVisilib = visilib == 1;
            if (visilib)
                flat16.show(c.depthmapUShort);
            else
                flat.show(c.depthmapFloat);
            EXPECT_EQ(c.evaluatePose(SE3<float>(), false), 0.0f);
            EXPECT_TRUE(c.observedPoints[0].rejected);
        }
    }
}

TEST(ICPPoseConstraint, APartnerExactlyMaxDistanceAwayIsRejected) {
    // At the principal point the partner lies straight behind the point.
    struct Case {
        float depth;
        bool paired;
    };
    // The limit itself is excluded: 1.125 - 1 is exactly 0.125 and is rejected, while one step of
    // 2^-20 closer is paired. The last two cases repeat this with the partner in front of the
    // point. All these numbers are exact in float, so no rounding blurs the border.
    const Case cases[] = {{1.125f, false}, {1.125f - 0x1p-20f, true}, {0.875f, false}, {0.875f + 0x1p-20f, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.depth);
        DepthMap<float> flat(kW, kH, kW);
        for (float& d : flat.pixels) d = k.depth;
        const SinglePoint one(Vec3F(0, 0, 1));
        Constraint c;
        prepare(c, one.reference, SE3<float>());
        c.maxDistance = 0.125f;
        flat.show(c.depthmapFloat);
        c.evaluatePose(SE3<float>(), false);
        EXPECT_EQ(c.observedPoints[0].rejected, !k.paired);
        if (k.paired) {
            // The residual keeps its sign: positive with the partner behind the point, negative
            // with it in front.
            EXPECT_EQ(c.residuals[0], k.depth - 1.0f);
        }
    }
}

TEST(ICPPoseConstraint, SixteenBitDepthsAreMillimetresAndZeroIsNone) {
    const SinglePoint one(Vec3F(0, 0, 1.4f));
    for (uint16_t raw : {uint16_t(1500), uint16_t(0)}) {
        // The row pitch is wider than the image, so both paths have to work with a map whose rows
        // are not packed.
        DepthMap<uint16_t> flat(kW, kH, kW + 3);
        for (uint16_t& d : flat.pixels) d = raw;
        for (int visilib = 0; visilib < 2; ++visilib) {
            Constraint c;
            prepare(c, one.reference, SE3<float>());
            c.useVisilib = visilib == 1;
            flat.show(c.depthmapUShort);
            const float error = c.evaluatePose(SE3<float>(), false);
            EXPECT_EQ(c.observedPoints[0].rejected, raw == 0);
            if (raw) {
                // 1500 millimetres are 1.5 m, 0.1 m behind the point at 1.4 m, and the error is
                // the square of that, 0.01.
                EXPECT_NEAR(c.residuals[0], 0.1f, 1e-6f);
                EXPECT_NEAR(error, 0.01f, 1e-6f);
            } else {
                EXPECT_EQ(error, 0.0f);
            }
        }
    }
}

TEST(ICPPoseConstraint, AnEmptyReferenceGivesNothing) {
    const References empty;
    Constraint c;
    // An empty vector is still a reference; it differs from the null pointer, which is reported.
    prepare(c, empty, SE3<float>());
    DepthMap<float> target = floatDepth(room(), kPoseB);
    target.show(c.depthmapFloat);
    EXPECT_EQ(c.evaluatePose(SE3<float>(kPoseB), false), 0.0f);
    EXPECT_TRUE(c.observedPoints.empty());
    Matrix6 H;
    Vector6 g;
    zero(H, g);
    // A stale count shows that addConstraints starts its count afresh even when there is nothing
    // to add.
    c.numUsedConstraints = 7;
    c.addConstraints(SE3<float>(kPoseB), H, g);
    EXPECT_EQ(c.numUsedConstraints, 0u);
    EXPECT_EQ(H, Matrix6(AR::Math::ZeroMatrix(6, 6)));
}

TEST(ICPPoseConstraint, NormalEquationsFillTheUpperTriangleOnly) {
    RoomPair pair;
    Constraint c;
    pair.attach(c);
    c.evaluatePose(SE3<float>(kPoseB), false);
    Matrix6 H;
    Vector6 g;
    for (size_t i = 0; i < 6; ++i) {
        g.getItem(i) = 0.5f;
        // Recognisable starting values: 7 below the diagonal must survive untouched, while 0.25 on
        // and above it, and 0.5 in g, must still be contained in the result. A caller that needs
        // the full matrix has to mirror the upper triangle itself.
        for (size_t j = 0; j < 6; ++j) H.getItem(i, j) = j < i ? 7.0f : 0.25f;
    }
    c.addConstraints(SE3<float>(kPoseB), H, g);
    // An independent sum of w r J and w J J^T over the accepted points (w = 1).
    double expectedH[6][6] = {}, expectedG[6] = {};
    uint32_t used = 0;
    for (uint32_t k = 0; k < c.residuals.size(); ++k) {
        if (c.observedPoints[k].rejected) continue;
        ++used;
        for (int i = 0; i < 6; ++i) {
            expectedG[i] += double(c.residuals[k]) * c.jacobians[k].getItem(i);
            // The reference sum fills all 36 entries in double; only those with j >= i are
            // compared with H.
            for (int j = 0; j < 6; ++j) expectedH[i][j] += double(c.jacobians[k].getItem(i)) * c.jacobians[k].getItem(j);
        }
    }
    EXPECT_EQ(c.numUsedConstraints, used);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_NEAR(g.getItem(i), 0.5 + expectedG[i], 1e-3 * (1 + std::fabs(expectedG[i])));
        for (size_t j = 0; j < 6; ++j) {
            if (j < i) {
                EXPECT_EQ(H.getItem(i, j), 7.0f);
            } else {
                EXPECT_NEAR(H.getItem(i, j), 0.25 + expectedH[i][j], 1e-3 * (1 + std::fabs(expectedH[i][j])));
            }
        }
    }
    // The kept matrix is a copy of H as a whole, including what it held before the call, here the
    // 7s and the 0.25s.
    EXPECT_EQ(c.lastNormalMatrix, H);
}

// Weighs residuals above a limit 0 and records what it is given.
class CutWeight : public AR::Math::Optimization::RobustWeight<float> {
public:
    explicit CutWeight(float limit) : limit(limit) {}
    std::pair<float, bool> evaluate(float e) override {
        evaluated.push_back(e);
        // A value equal to the limit is kept. The flag goes along with the weight, true for a kept
        // value and false for a cut one.
        return e > limit ? std::make_pair(0.0f, false) : std::make_pair(1.0f, true);
    }
    void record(float e) override { recorded.push_back(e); }
    // The limit is fixed from outside, so there is nothing to estimate from the recorded values.
    void estimate(float*, float*) override {}
    float limit;
    std::vector<float> recorded, evaluated;
};

TEST(ICPPoseConstraint, AZeroWeightLeavesTheNormalEquationsButNotTheError) {
    RoomPair pair;
    Constraint plain;
    pair.attach(plain);
    // The unweighted run supplies the error and the count of used points to compare with, as well
    // as the residuals from which the cut is chosen.
    const float plainError = plain.evaluatePose(SE3<float>(kPoseB), false);
    Matrix6 H0;
    Vector6 g0;
    zero(H0, g0);
    plain.addConstraints(SE3<float>(kPoseB), H0, g0);

    // The median squared residual as the cut.
    std::vector<float> squares;
    for (uint32_t k = 0; k < plain.residuals.size(); ++k)
        if (!plain.observedPoints[k].rejected) squares.push_back(plain.residuals[k] * plain.residuals[k]);
    // Sorting happens on a copy, because squares must keep the order of the points for the
    // comparisons with what the weight was given.
    std::vector<float> order = squares;
    std::sort(order.begin(), order.end());
    // The element at size / 2 is itself kept, so slightly more than half of the points stay: of 5
    // sorted values index 2 is the limit and 3 are kept.
    CutWeight weight(order[order.size() / 2]);
    Constraint c;
    pair.attach(c);
    c.weightFunction = &weight;
    EXPECT_EQ(c.evaluatePose(SE3<float>(kPoseB), false), plainError);
    // evaluatePose hands each paired point's squared residual to record, in point order, and
    // leaves rejected points out. The error above stays that of the plain run, so weights do not
    // enter it.
    EXPECT_EQ(weight.recorded, squares);
    Matrix6 H;
    Vector6 g;
    zero(H, g);
    c.addConstraints(SE3<float>(kPoseB), H, g);
    // The list matches squares just once, so evaluate is called only from addConstraints, one time
    // for each paired point.
    EXPECT_EQ(weight.evaluated, squares);
    uint32_t kept = 0;
    double expectedG0 = 0.0;
    for (uint32_t k = 0; k < c.residuals.size(); ++k) {
        if (c.observedPoints[k].rejected) continue;
        // This is the same float product as in squares, so the comparison with the limit falls the
        // same way as inside the weight.
        const float e = c.residuals[k] * c.residuals[k];
        if (e > weight.limit) continue;
        ++kept;
        expectedG0 += double(c.residuals[k]) * c.jacobians[k].getItem(0);
    }
    EXPECT_EQ(c.numUsedConstraints, kept);
    EXPECT_LT(kept, plain.numUsedConstraints);
    EXPECT_NEAR(g.getItem(0), expectedG0, 1e-4);
    // Cut points stay paired.
    for (uint32_t k = 0; k < c.residuals.size(); ++k) EXPECT_EQ(c.observedPoints[k].rejected, plain.observedPoints[k].rejected);
}

TEST(ICPPoseConstraint, TheFlagChangesNothing) {
    RoomPair pair;
    Constraint c;
    pair.attach(c);
    const float a = c.evaluatePose(SE3<float>(kPoseB), true);
    // The residuals are copied because the next evaluatePose overwrites them.
    const std::vector<float> ra(c.residuals.begin(), c.residuals.end());
    const float b = c.evaluatePose(SE3<float>(kPoseB), false);
    EXPECT_EQ(a, b);
    EXPECT_EQ(ra, std::vector<float>(c.residuals.begin(), c.residuals.end()));
}

TEST(ICPPoseConstraint, ObservedPointsAreTheReferenceInTheWorld) {
    const References reference = referenceOfA();
    const SE3<float> S(kPoseA.inverse());
    Constraint c;
    // With false as the last argument the arrays get their size but the observed points stay zero
    // until transformToWorld is called.
    c.setPointsNormals(&reference, S, false);
    ASSERT_EQ(c.observedPoints.size(), reference.size());
    ASSERT_EQ(c.residuals.size(), reference.size());
    ASSERT_EQ(c.jacobians.size(), reference.size());
    for (const auto& o : c.observedPoints) {
        EXPECT_EQ(o.point, Vec3F(0, 0, 0));
        EXPECT_EQ(o.normal, Vec3F(0, 0, 0));
        EXPECT_FALSE(o.rejected);
    }
    c.transformToWorld();
    for (uint32_t k = 0; k < reference.size(); ++k) {
        const Vector6& e = reference[k];
        const Vec3d p = kPoseA.inverse() * Vec3d(e.getItem(0), e.getItem(1), e.getItem(2));
        // A normal is a direction, so only the rotation applies; adding the translation would
        // spoil its length and direction.
        const Vec3d n = kPoseA.inverse().rotation() * Vec3d(e.getItem(3), e.getItem(4), e.getItem(5));
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(c.observedPoints[k].point.getItem(i), p.getItem(i), 1e-5);
            EXPECT_NEAR(c.observedPoints[k].normal.getItem(i), n.getItem(i), 1e-6);
        }
        // A world point of the room's walls.
        int plane = -1;
        const Vec3d inCamera = kPoseA * p;
        // The call is made for the wall index it writes to plane, and its depth is ignored. The
        // starting value -1 would show that no wall was hit.
        room().depthAt(depthCamera(), kPoseA, kF * inCamera.getItem(0) / inCamera.getItem(2) + kCx,
                       kF * inCamera.getItem(1) / inCamera.getItem(2) + kCy, &plane);
        ASSERT_GE(plane, 0);
        // The wall's plane holds all points with dot(normal, p) == offset, so this checks the
        // world position without relying on the transform being tested.
        EXPECT_NEAR(AR::Math::dot(room().planes()[size_t(plane)].normal, p), room().planes()[size_t(plane)].offset, 1e-5);
    }
}

TEST(ICPPoseConstraint, TheFloatMapIsReadFirstAndTheLibraryReadsSixteenBits) {
    const SinglePoint one(Vec3F(0, 0, 1));
    DepthMap<float> flat(kW, kH, kW);
    for (float& d : flat.pixels) d = 1.05f;
    DepthMap<uint16_t> flat16(kW, kH, kW);
    for (uint16_t& d : flat16.pixels) d = 980;
    for (int visilib = 0; visilib < 2; ++visilib) {
        Constraint c;
        prepare(c, one.reference, SE3<float>());
        flat.show(c.depthmapFloat);
        flat16.show(c.depthmapUShort);
        c.useVisilib = visilib == 1;
        c.evaluatePose(SE3<float>(), false);
        // The two maps disagree on purpose, so the residual tells which was read: 1.05 - 1 = 0.05
        // from the float map, 0.98 - 1 = -0.02 from the 16-bit map.
        EXPECT_NEAR(c.residuals[0], visilib ? -0.02f : 0.05f, 1e-6f);
    }
}

TEST(ICPPoseConstraint, TheLibraryPathEqualsTheReferencePath) {
    const References reference = referenceOfA(2);
    // With a pad of 5 each row ends in zeros, so a path that took the width for the pitch would
    // drift further with each row and pair other depths.
    for (int pad : {0, 5}) {
        SCOPED_TRACE(pad);
        DepthMap<uint16_t> target = ushortDepth(room(), kPoseB, pad);
        Constraint a, b;
        prepare(a, reference, SE3<float>(kPoseA.inverse()));
        prepare(b, reference, SE3<float>(kPoseA.inverse()));
        target.show(a.depthmapUShort);
        target.show(b.depthmapUShort);
        b.useVisilib = true;
        const SE3<float> T(kPoseB);
        const float ea = a.evaluatePose(T, false), eb = b.evaluatePose(T, false);
        // The tolerance is relative to the error, because rounding differences grow with the sum
        // over the points.
        EXPECT_NEAR(ea, eb, 1e-5f * ea);
        EXPECT_EQ(b.errors.size(), reference.size());
        uint32_t paired = 0;
        for (uint32_t k = 0; k < reference.size(); ++k) {
            // Residuals and Jacobians are compared only where both paths found a partner, so a
            // disagreement on the pairing ends the test first.
            ASSERT_EQ(a.observedPoints[k].rejected, b.observedPoints[k].rejected) << k;
            if (a.observedPoints[k].rejected) continue;
            ++paired;
            EXPECT_NEAR(a.residuals[k], b.residuals[k], 1e-6f) << k;
            for (int i = 0; i < 6; ++i) EXPECT_NEAR(a.jacobians[k].getItem(i), b.jacobians[k].getItem(i), 1e-5f) << k;
            // Entries of paired points stay below the squared limit, 0.14 * 0.14 = 0.0196.
            EXPECT_LT(b.errors[k], 0.14f * 0.14f);
        }
        EXPECT_GT(paired, reference.size() / 2);
    }
}

TEST(ICPPoseConstraint, TheLibraryPathPairsAFloatMapOnTheReferencePath) {
    RoomPair pair;
    const References& reference = pair.reference;
    Constraint a, b;
    pair.attach(a);
    pair.attach(b);
    b.useVisilib = true;
    VkTest::LogCapture log;
    const float ea = a.evaluatePose(SE3<float>(kPoseB), false);
    // A positive error shows that points were really paired, so the equality below is not just
    // zero against zero.
    EXPECT_GT(ea, 0.0f);
    // With only a float map present, the flag makes no difference: the result is equal to the last
    // bit, and nothing is reported.
    EXPECT_EQ(b.evaluatePose(SE3<float>(kPoseB), false), ea);
    EXPECT_EQ(log.allAsserts(), 0);
    for (uint32_t k = 0; k < reference.size(); ++k) EXPECT_EQ(a.observedPoints[k].rejected, b.observedPoints[k].rejected);
}

TEST(ICPPoseConstraint, MissingDepthOrReferenceIsReported) {
    const References reference = referenceOfA();
    {
        Constraint c;
        prepare(c, reference, SE3<float>(kPoseA.inverse()));
        VkTest::LogCapture log;
        EXPECT_EQ(c.evaluatePose(SE3<float>(kPoseB), false), 0.0f);
        // No depth map is attached. The two paths word their condition with different spacing, so
        // each text counts the reports of one path alone, and the total of 2 below confirms that
        // neither raised the other's.
        EXPECT_EQ(log.asserts("(depthmapFloat.pixels() != NULL && volume(depthmapFloat.size()) != 0) || "
                              "(depthmapUShort.pixels() != NULL && volume(depthmapUShort.size()) != 0)"),
                  1);
        for (const auto& o : c.observedPoints) EXPECT_TRUE(o.rejected);
        c.useVisilib = true;
        EXPECT_EQ(c.evaluatePose(SE3<float>(kPoseB), false), 0.0f);
        EXPECT_EQ(log.asserts("(depthmapFloat.pixels()!=NULL && volume(depthmapFloat.size())!=0) || "
                              "(depthmapUShort.pixels()!=NULL && volume(depthmapUShort.size())!=0)"),
                  1);
        EXPECT_EQ(log.allAsserts(), 2);
    }
    {
        Constraint c;
        DepthMap<float> target = floatDepth(room(), kPoseB);
        target.show(c.depthmapFloat);
        VkTest::LogCapture log;
        EXPECT_EQ(c.evaluatePose(SE3<float>(kPoseB), false), 0.0f);
        c.transformToWorld();
        c.setPointsNormals(nullptr, SE3<float>(), true);
        // One report each from evaluatePose, transformToWorld and setPointsNormals with a null
        // reference; the attached depth map keeps the missing depth from being the cause.
        EXPECT_EQ(log.asserts("reference_points_normals"), 3);
    }
}

TEST(ICPPoseConstraint, RefiningFromANearbyPoseFindsTheTargetPose) {
    // Sampled by normals, the reference keeps only planar nodes: none across
    // the room's edges, whose normals would be blends of two walls.
    AR::CV::Image<float> depthA;
    room().render(depthCamera(), kPoseA, depthA);
    const References reference =
        AR::CV::setICPReferenceFromDepthMapNormalSelection<float>(depthA, SE3<float>(), depthCamera(), 1000, 1);
    DepthMap<float> target = floatDepth(room(), kPoseB);
    Constraint c;
    prepare(c, reference, SE3<float>(kPoseA.inverse()));
    target.show(c.depthmapFloat);
    // Points whose partner lies on another wall are cut by the robust weight.
    AR::Math::Optimization::TukeyWeight<float> tukey;
    // The constraint holds only a pointer to the weight, so tukey must live until refine has
    // returned.
    c.weightFunction = &tukey;
    // The first three entries move and the last three turn: a start about 27 mm and 1 degree away
    // from the target.
    const AR::Math::Vector<double, 6> offset(0.02, -0.015, 0.01, 0.01, -0.012, 0.008);
    const SE3<float> start(Pose3d::exp(offset) * kPoseB);
    AR::CV::PoseRefiner<float> refiner;
    ASSERT_TRUE(refiner.refine(start, c));
    // This product is the identity when the found pose equals B's, so its logarithm is the
    // remaining offset, in the same order as the starting one.
    const Pose3d error = Pose3d(refiner.pose) * kPoseB.inverse();
    const AR::Math::Vector<double, 6> xi = Pose3d::ln(error);
    EXPECT_LT(std::sqrt(xi.getItem(0) * xi.getItem(0) + xi.getItem(1) * xi.getItem(1) + xi.getItem(2) * xi.getItem(2)),
              1e-3);
    // The bound is a tenth of a degree in radians, about 0.0017, a tenth of the starting turn; for
    // the shift above it is 1 mm.
    EXPECT_LT(std::sqrt(xi.getItem(3) * xi.getItem(3) + xi.getItem(4) * xi.getItem(4) + xi.getItem(5) * xi.getItem(5)),
              0.1 * 3.14159265358979 / 180.0);
}

}  // namespace
