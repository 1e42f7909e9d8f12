// The inertial cost and the inertial stage of the bundle-adjustment problem:
// the residual in the preintegrator's error-state order, the keyframes that
// get a term, the trimming tests, the shared robust weight, a drifted scale
// pulled back by the inertial terms, which also keep two views free.
#include "MapOptimizerScene.h"

#include "SLAM/Mapper/MapOptimizer/ADCosts.h"
#include "SLAM/Mapper/MapOptimizer/BA.h"
#include "SLAM/Mapper/MapOptimizer/Utils.h"

#include "VkTest/LogCapture.h"

#include "AR/Math/ad.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace MapOptimizerTest;
using AR::Math::SE3;
using AR::Math::Vector;
using SLAM::Mapper::MapOptimizer::BA;
namespace ADCosts = SLAM::Mapper::MapOptimizer::ADCosts;
namespace Utils = SLAM::Mapper::MapOptimizer::Utils;
namespace Opt = AR::Math::Optimization;
// In the tests below, rows and columns 0-2 of such a matrix belong to the rotation, 3-5 to entries
// the cost leaves at zero, and 6-8 to the translation. Code that fills or reads one must keep this
// order.
typedef SLAM::IMUPreintegrator::M9x9 M9x9;

namespace {

// A symmetric positive definite 9x9 covariance with distinct entries.
M9x9 someCovariance() {
    // Positive definite because each diagonal entry outweighs the rest of its row: in row 0 the
    // diagonal is 0.01 while the other eight entries, 0.001/2 to 0.001/9, add up to about 0.0018.
    // Lower rows have larger diagonals and smaller neighbours. Raising the off-diagonal factor
    // much would endanger the inversion that finalising needs.
    M9x9 C;
    for (int i = 0; i < 9; ++i) {
        for (int j = 0; j < 9; ++j) C.getItem(i, j) = i == j ? 0.01f * float(1 + i) : 0.001f / float(1 + i + j);
    }
    return C;
}

// A preintegrator whose measured motion is the world-frame motion from the
// camera-to-world pose `start` to `end`: D = end * start^-1.
SLAM::IMUPreintegrator::Ptr preintegrator(const SLAM::Pose& start, const SLAM::Pose& end, uint16_t startUid,
                                          const M9x9& covariance, double seconds = 0.2) {
    SLAM::IMUPreintegrator::Ptr p(new SLAM::IMUPreintegrator(0, AR::Math::Vec3F(0.02f, 0.02f, 0.02f),
                                                             AR::Math::Vec3F(0.002f, 0.002f, 0.002f), 0.1f, 0.1f,
                                                             0.5f));
    // The results of an integration are written straight into the fields, with no sensor samples
    // fed in, so the measured motion is exactly the one the caller asks for. Both poses are
    // camera-to-world, whereas keyframes store world-to-camera, which is why callers pass
    // inverses.
    p->mStartPose = start;
    p->mRotation = end.rotation();
    p->mPosition = end.translation();
    p->mKeyframeId = keyframeUid(startUid);
    p->mIsValid = true;
    // The interval is the difference of the two stamps: the default gives 1.0 to 1.2. A caller can
    // pass 10.0 to exceed a limit, or -0.5 to get a last stamp of 0.5 that lies before the first.
    p->mFirstSensorTimeStamp = 1.0;
    p->mLastSensorTimeStamp = 1.0 + seconds;
    // Only the covariance is set here. The precision and its square factor come from
    // finalizeIntegration(), which a test must call itself unless it goes through BA::prepare.
    p->covariance = covariance;
    return p;
}

// A scene whose keyframes can carry a preintegration. It appends to the same keyframes and
// truePoses lists as the base scene, and these two must stay in step because the centre error
// compares them.
class InertialScene : public Scene {
public:
    SLAM::SourceKeyframe* addKeyframeWithIMU(int i, const SLAM::Pose& worldToCamera,
                                             const SLAM::IMUPreintegrator::Ptr& imu) {
        // The number i becomes the keyframe's uid, while its place in the list follows the order
        // of the calls. Tests that use keyframes[i] for uid i must therefore add keyframes in
        // ascending order without gaps.
        SLAM::SourceKeyframe* kf = addKeyframe(uint16_t(i), worldToCamera, true, 0, imu);
        keyframes.push_back(kf);
        truePoses.push_back(worldToCamera);
        return kf;
    }

    // Keyframe 0 plain, keyframes 1 .. n-1 each with a preintegration from the
    // one before that measured the true motion.
    void buildChain(int n, const M9x9& covariance) {
        // The first keyframe has no predecessor and so no measurement: n keyframes give n - 1
        // inertial terms, for example 4 for a chain of 5.
        addTrueKeyframe(0);
        for (int i = 1; i < n; ++i) {
            addKeyframeWithIMU(i, truePose(i),
                               preintegrator(truePose(i - 1).inverse(), truePose(i).inverse(), uint16_t(i - 1),
                                             covariance));
        }
    }

    // The slice lists ids as they are at the time of the call, so it has to be built after the
    // last keyframe and point were added. Keyframes go in list order, which the index into
    // BA::inertialCosts follows.
    SLAM::SourceMapSlice keyframeSlice() {
        SLAM::SourceMapSlice slice;
        slice.reset(map);
        for (SLAM::SourceKeyframe* kf : keyframes) slice.addKeyframe(kf->getId());
        for (SLAM::SourceMapPoint* p : points) slice.addMapPoint(p->getId());
        return slice;
    }
};

// Common settings under which an inertial term is kept unless a test tightens something. The
// residual limits near 100 and the interval limit of 2e9 are out of reach for these scenes; the
// two motion limits of 0.5 are the ones the trimming cases straddle. The trimming switch itself is
// left to the test.
void setInertial(BA& ba) {
    ba.automaticDifferentiation = false;
    ba.discardSemiConstantMapPoints = false;
    ba.inertialEnabled = true;
    ba.translationWeight = 0.001f;
    ba.rotationWeight = 0.0f;
    ba.trimMaxRotationResidual = 100.1f;
    ba.trimMaxTranslationResidual = 100.25f;
    ba.trimMaxTranslation = 0.5f;
    ba.trimMaxRotationAngle = 0.5f;
    ba.maxIntegratedTime = 2e9f;
    ba.solver.verbose = false;
}

// Independent double-precision logarithm of a transform: (upsilon, omega).
void logarithm(const double R[3][3], const double t[3], double upsilon[3], double omega[3]) {
    // The trace of a rotation is 1 + 2 cos(angle). Rounding can push the cosine slightly past 1,
    // where acos would return NaN, hence the clamp on the next line.
    const double c = 0.5 * (R[0][0] + R[1][1] + R[2][2] - 1.0);
    const double angle = std::acos(std::max(-1.0, std::min(1.0, c)));
    // The antisymmetric part of R is the axis times sin(angle), so dividing by its length s and
    // multiplying by the angle gives omega. With s = 0 there is no axis to read and omega becomes
    // zero.
    const double v[3] = {0.5 * (R[2][1] - R[1][2]), 0.5 * (R[0][2] - R[2][0]), 0.5 * (R[1][0] - R[0][1])};
    const double s = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int i = 0; i < 3; ++i) omega[i] = s > 0 ? v[i] / s * angle : 0.0;
    const double wt[3] = {omega[1] * t[2] - omega[2] * t[1], omega[2] * t[0] - omega[0] * t[2],
                          omega[0] * t[1] - omega[1] * t[0]};
    const double wwt[3] = {omega[1] * wt[2] - omega[2] * wt[1], omega[2] * wt[0] - omega[0] * wt[2],
                           omega[0] * wt[1] - omega[1] * wt[0]};
    const double h = angle / 2;
    // Applies the inverse of the left Jacobian to t: t - wt/2 + (1 - h cot h)/angle^2 * wwt. For
    // an angle of 0.2, h is 0.1, k about 0.99666 and the last factor about 0.0834, close to its
    // small-angle limit of 1/12. The division by the squared angle means the caller must pass a
    // transform with a non-zero rotation.
    const double k = h / std::tan(h);
    for (int i = 0; i < 3; ++i) upsilon[i] = t[i] - 0.5 * wt[i] + (1 - k) / (angle * angle) * wwt[i];
}

}  // namespace

// The poses a and b are world-to-camera, so the motion from a to b in camera-to-world terms is
// b^-1 * a. The cost takes the inverse of that motion, and b^-1 * a * D^-1 is then the identity,
// whose logarithm is zero whatever the weighting matrix.
TEST(InertialCostTest, ZeroResidualWhenTheMotionMatches) {
    const SE3<float> a(AR::Math::SO3<float>::exp(vec(0.1f, 0.2f, -0.1f)), vec(0.3f, -0.2f, 1.0f));
    const SE3<float> b(AR::Math::SO3<float>::exp(vec(0.12f, 0.25f, -0.05f)), vec(0.1f, -0.25f, 1.2f));
    const SE3<float> D = b.inverse() * a;
    const M9x9 S = someCovariance();
    ADCosts::Inertial cost;
    cost.inverseBodyPoseTransform = D.inverse();
    cost.sqrPrecision = &S;
    Vector<float, 9> r;
    cost(r, a, b);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(r.getItem(i), 0.0f, 1e-5f) << i;

    // Identity poses and an identity motion: exactly zero, derivatives finite.
    ADCosts::Inertial plain;
    plain.sqrPrecision = &S;
    // Twelve derivatives: 0-5 for the first pose and 6-11 for the second. No rotation at all is
    // the delicate point, since the closed form of the logarithm divides zero by zero there; a
    // missing small-angle branch would show up as NaN derivatives even if the value were right.
    typedef AR::Math::ad<float, 12> T;
    Vector<T, 9> rd;
    plain(rd, AR::Math::makeADSE3<12>(SE3<float>(), 0), AR::Math::makeADSE3<12>(SE3<float>(), 6));
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(rd.getItem(i).val(), 0.0f);
        for (int k = 0; k < 12; ++k) EXPECT_TRUE(std::isfinite(rd.getItem(i).der().getItem(k)));
    }
}

TEST(InertialCostTest, ResidualIsTheWeightedLogarithmInTheErrorStateOrder) {
    const SE3<float> a(AR::Math::SO3<float>::exp(vec(0.1f, 0.2f, -0.1f)), vec(0.3f, -0.2f, 1.0f));
    const SE3<float> b(AR::Math::SO3<float>::exp(vec(-0.2f, 0.1f, 0.3f)), vec(0.5f, 0.1f, 0.8f));
    const SE3<float> Z(AR::Math::SO3<float>::exp(vec(0.05f, -0.1f, 0.2f)), vec(0.02f, 0.3f, -0.1f));
    // The poses do not matter here; the preintegrator serves only to turn the covariance into its
    // weighting matrix. Finalising must come before the matrices are read.
    SLAM::IMUPreintegrator::Ptr imu = preintegrator(SLAM::Pose(), SLAM::Pose(), 0, someCovariance());
    imu->finalizeIntegration();
    ASSERT_TRUE(imu->isUsable());
    // S refers to a matrix inside the preintegrator and the cost keeps only its address, so imu
    // has to outlive the cost.
    const M9x9& S = imu->getSquaredPrecisionMatrix();
    ADCosts::Inertial cost;
    cost.inverseBodyPoseTransform = Z;
    cost.sqrPrecision = &S;
    Vector<float, 9> r;
    cost(r, a, b);

    // X = b^-1 a Z in double.
    const SE3<float> Xf = b.inverse() * a * Z;
    double R[3][3], t[3];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) R[i][j] = Xf.rotation().getItem(i, j);
        t[i] = Xf.translation().getItem(i);
    }
    double upsilon[3], omega[3];
    logarithm(R, t, upsilon, omega);
    // Rotation first, then three zeros, then translation: the reverse of the (upsilon, omega)
    // order in which an SE3 logarithm is usually written. Swapping the blocks would weight the
    // rotation with the translation's precision.
    const double v[9] = {omega[0], omega[1], omega[2], 0, 0, 0, upsilon[0], upsilon[1], upsilon[2]};
    // v^T P v with P = the precision (S S^T).
    const M9x9& P = imu->getPrecision();
    // The residual is v^T S, so the sum of its squares is v^T S S^T v = v^T P v. This ties the
    // cost to the precision itself, not only to its factor.
    double expected = 0.0;
    for (int i = 0; i < 9; ++i) {
        for (int j = 0; j < 9; ++j) expected += v[i] * double(P.getItem(i, j)) * v[j];
    }
    double actual = 0.0;
    for (int j = 0; j < 9; ++j) actual += double(r.getItem(j)) * r.getItem(j);
    EXPECT_NEAR(actual, expected, 1e-4 * expected);
    // Entry by entry: residual_j = sum_i v_i S[i][j].
    for (int j = 0; j < 9; ++j) {
        // The quadratic form alone would accept any S multiplied from the right by an orthogonal
        // matrix. Comparing single entries also fixes which index of S is summed over. The
        // absolute part of the tolerance serves entries close to zero.
        double rj = 0.0;
        for (int i = 0; i < 9; ++i) rj += v[i] * S.getItem(i, j);
        EXPECT_NEAR(r.getItem(j), rj, 1e-3 * std::fabs(rj) + 1e-3) << j;
    }
}

// A half turn about z has a symmetric matrix, so the axis cannot be read from its antisymmetric
// part. The expected translation is the input itself: the general formula would instead give about
// (-0.314, -0.471, 0.1) for these numbers. With an identity weighting the residual entries are the
// logarithm's entries, so the special case can be checked directly.
TEST(InertialCostTest, HalfTurnGivesTheTranslationUnchanged) {
    M9x9 identity;
    for (int i = 0; i < 9; ++i) {
        for (int j = 0; j < 9; ++j) identity.getItem(i, j) = i == j ? 1.0f : 0.0f;
    }
    const AR::Math::Matrix<float, 3, 3> halfTurn(-1, 0, 0, 0, -1, 0, 0, 0, 1);
    ADCosts::Inertial cost;
    cost.inverseBodyPoseTransform = SE3<float>(halfTurn, vec(0.3f, -0.2f, 0.1f));
    cost.sqrPrecision = &identity;
    Vector<float, 9> r;
    cost(r, SE3<float>(), SE3<float>());
    EXPECT_EQ(r.getItem(0), 0.0f);
    EXPECT_EQ(r.getItem(1), 0.0f);
    EXPECT_FLOAT_EQ(r.getItem(2), float(M_PI));
    for (int i = 3; i < 6; ++i) EXPECT_EQ(r.getItem(i), 0.0f);
    EXPECT_EQ(r.getItem(6), 0.3f);
    EXPECT_EQ(r.getItem(7), -0.2f);
    EXPECT_EQ(r.getItem(8), 0.1f);
}

// Both limits are 0.5 and inclusive: a motion of exactly 0.5 keeps its term, while 0.5001 in
// translation or 0.51 in angle loses it.
TEST(InertialCostTest, TrimmingOfTheMeasuredMotion) {
    struct Case {
        AR::Math::Vec3F translation;
        float angle;
        bool registered;
    };
    const Case cases[] = {{vec(0.5f, 0.0f, 0.0f), 0.0f, true},
                          {vec(0.5001f, 0.0f, 0.0f), 0.0f, false},
                          {vec(0.0f, 0.0f, 0.0f), 0.5f, true},
                          {vec(0.0f, 0.0f, 0.0f), 0.51f, false}};
    for (const Case& c : cases) {
        InertialScene scene;
        SLAM::SourceKeyframe* k0 = scene.addTrueKeyframe(0);
        const SLAM::Pose end(AR::Math::SO3<float>::exp(vec(0.0f, 0.0f, c.angle)), c.translation);
        const SLAM::Pose start = k0->getInversePose();
        // The keyframe where the motion says it is.
        const SLAM::Pose endInWorld = end * start;
        // The second keyframe sits exactly where the measurement puts it, so the residual is zero
        // and only the size of the measured motion can decide. The preintegrator gets end * start
        // as its end pose, which makes the measured motion D equal to end.
        scene.addKeyframeWithIMU(1, endInWorld.inverse(),
                                 preintegrator(start, endInWorld, 0, someCovariance()));
        SLAM::SourceMapSlice slice = scene.keyframeSlice();
        BA ba;
        setInertial(ba);
        ba.trimInertialConstraints = true;
        ASSERT_TRUE(ba.prepare(slice, SLAM::KeyframeId(), false, "", nullptr));
        // A trimmed keyframe still counts as a candidate. The scene has no points, so an inertial
        // term is the only constraint there can be, and prepare succeeds even when it is trimmed
        // and none is left.
        EXPECT_EQ(ba.numInertialCandidates, 1u);
        EXPECT_EQ(ba.numInertialCosts, c.registered ? 1u : 0u) << c.translation.getItem(0) << " " << c.angle;
        EXPECT_EQ(ba.numConstraints(), c.registered ? 1u : 0u);
    }
}

TEST(InertialCostTest, ResidualTrimmingTestsTheRotationAndTranslationEntries) {
    struct Case {
        float rotationLimit;
        float translationLimit;
        bool registered;
    };
    // b is 0.2 off along x and turned 0.1 about z against the measured motion.
    const Case cases[] = {{100.1f, 100.25f, true}, {0.05f, 100.25f, false}, {100.1f, 0.05f, false}};
    for (const Case& c : cases) {
        InertialScene scene;
        M9x9 identity;
        for (int i = 0; i < 9; ++i) {
            for (int j = 0; j < 9; ++j) identity.getItem(i, j) = i == j ? 1.0f : 0.0f;
        }
        SLAM::SourceKeyframe* k0 = scene.addTrueKeyframe(0);
        // Start and end of the measurement coincide, so the measured motion is the identity and
        // the motion limits cannot fire. The cost's transform reduces to offset, with logarithm
        // entries of 0.1 for rotation and about (0.1998, -0.01, 0) for translation. Each exceeds a
        // limit of 0.05, and the identity covariance leaves them unscaled.
        const SLAM::Pose start = k0->getInversePose();
        const SLAM::Pose offset(AR::Math::SO3<float>::exp(vec(0.0f, 0.0f, 0.1f)), vec(0.2f, 0.0f, 0.0f));
        scene.addKeyframeWithIMU(1, (offset * start).inverse(), preintegrator(start, start, 0, identity));
        SLAM::SourceMapSlice slice = scene.keyframeSlice();
        BA ba;
        setInertial(ba);
        ba.trimInertialConstraints = true;
        ba.trimMaxRotationResidual = c.rotationLimit;
        ba.trimMaxTranslationResidual = c.translationLimit;
        ASSERT_TRUE(ba.prepare(slice, SLAM::KeyframeId(), false, "", nullptr));
        EXPECT_EQ(ba.numInertialCosts, c.registered ? 1u : 0u) << c.rotationLimit << " " << c.translationLimit;
    }
}

TEST(InertialCostTest, WhichKeyframesGetATerm) {
    InertialScene scene;
    const M9x9 C = someCovariance();
    scene.addTrueKeyframe(0);
    // 1: a term. 2: start keyframe not in the slice. 3: no start keyframe.
    // 4: too long an interval. 5: invalid. 6: a covariance without a precision.
    scene.addKeyframeWithIMU(1, Scene::truePose(1), preintegrator(Scene::truePose(0).inverse(),
                                                                  Scene::truePose(1).inverse(), 0, C));
    // Keyframe 40 does exist in the map, so this case tests membership of the slice and not mere
    // existence.
    scene.addKeyframeWithIMU(2, Scene::truePose(2), preintegrator(SLAM::Pose(), SLAM::Pose(), 40, C));
    SLAM::IMUPreintegrator::Ptr none = preintegrator(SLAM::Pose(), SLAM::Pose(), 0, C);
    none->mKeyframeId = SLAM::KeyframeId();
    scene.addKeyframeWithIMU(3, Scene::truePose(3), none);
    scene.addKeyframeWithIMU(4, Scene::truePose(4), preintegrator(SLAM::Pose(), SLAM::Pose(), 0, C, 10.0));
    SLAM::IMUPreintegrator::Ptr invalid = preintegrator(SLAM::Pose(), SLAM::Pose(), 0, C);
    invalid->mIsValid = false;
    scene.addKeyframeWithIMU(5, Scene::truePose(5), invalid);
    M9x9 singular = C;
    // A zero row and column make the covariance singular, so finalising it cannot yield a
    // precision.
    for (int j = 0; j < 9; ++j) singular.getItem(0, j) = singular.getItem(j, 0) = 0.0f;
    scene.addKeyframeWithIMU(6, Scene::truePose(6), preintegrator(SLAM::Pose(), SLAM::Pose(), 0, singular));
    scene.addTrueKeyframe(40);  // exists, but outside the slice
    SLAM::SourceMapSlice slice;
    slice.reset(scene.map);
    // The loop runs over list positions 0 to 6; keyframe 40 was added last and sits at position 7.
    for (int i = 0; i < 7; ++i) slice.addKeyframe(scene.keyframes[size_t(i)]->getId());
    BA ba;
        setInertial(ba);
    ba.maxIntegratedTime = 5.0f;
    VkTest::LogCapture log;
    ASSERT_TRUE(ba.prepare(slice, SLAM::KeyframeId(), false, "", nullptr));
    // Keyframes 1 and 6 are the candidates: those numbered 2 to 5 drop out before they are
    // counted, while 6 fails only once its covariance has been finalised.
    EXPECT_EQ(ba.numInertialCandidates, 2u);
    EXPECT_EQ(ba.numInertialCosts, 1u);
    // The cost array has a slot for each of the 7 slice keyframes, used or not, so a cost is found
    // by its keyframe's position in the slice.
    EXPECT_EQ(ba.inertialCosts.size(), 7u);
    EXPECT_EQ(ba.numConstraints(), 1u);
    // An invalid preintegration is passed over before anything that asserts validity is called on
    // it.
    EXPECT_EQ(log.asserts("mIsValid"), 0);
    // The unusable one was finalised and then passed over.
    EXPECT_TRUE(scene.keyframes[6]->getIMUPreintegrator()->isFinalized());
    EXPECT_FALSE(scene.keyframes[6]->getIMUPreintegrator()->isUsable());
}

TEST(InertialCostTest, NegativeIntervalIsReportedAndStillRegistered) {
    InertialScene scene;
    scene.addTrueKeyframe(0);
    scene.addKeyframeWithIMU(1, Scene::truePose(1), preintegrator(Scene::truePose(0).inverse(),
                                                                  Scene::truePose(1).inverse(), 0,
                                                                  someCovariance(), -0.5));
    SLAM::SourceMapSlice slice = scene.keyframeSlice();
    BA ba;
        setInertial(ba);
    VkTest::LogCapture log;
    ASSERT_TRUE(ba.prepare(slice, SLAM::KeyframeId(), false, "", nullptr));
    EXPECT_EQ(log.asserts("integratedTime >= 0"), 1);
    EXPECT_EQ(ba.numInertialCosts, 1u);
    // Slot 1 belongs to the second keyframe of the slice. Its weights equal the settings of
    // setInertial, so the negative interval has not altered them.
    EXPECT_FLOAT_EQ(ba.inertialCosts[1].translationWeight, 0.001f);
    EXPECT_FLOAT_EQ(ba.inertialCosts[1].rotationWeight, 0.0f);
}

TEST(InertialCostTest, InertialReestimationSetsTheSharedWeightToOne) {
    InertialScene scene;
    scene.buildChain(4, someCovariance());
    VkTest::Random random(3);
    for (int j = 0; j < 40; ++j) {
        SLAM::SourceMapPoint* p = scene.addTruePoint(vec(float(random.uniform(-1, 2)), float(random.uniform(-1, 1)),
                                                         float(random.uniform(4, 6))));
        for (SLAM::SourceKeyframe* kf : scene.keyframes) scene.observeExactly(p, kf);
    }
    // With exact observations the squared residuals, and with them the estimated threshold, would
    // be almost nothing; the disturbance gives the projection set a real spread to estimate from.
    scene.perturb(0.0f, 0.0f, 0.01f, 4);
    SLAM::SourceMapSlice slice = scene.keyframeSlice();
    BA ba;
        setInertial(ba);
    ba.useTukeyLoss = true;
    ASSERT_TRUE(ba.prepare(slice, SLAM::KeyframeId(), false, "", nullptr));
    ASSERT_EQ(ba.numInertialCosts, 3u);
    ASSERT_EQ(ba.system.constraintSets.size(), 2u);
    // The set's type tag is compared by address below, so this typedef has to match the type BA
    // registers in every template argument, the robust weight included. Otherwise no set matches
    // and the null check fails.
    typedef Opt::ADConstraint2Weight<float, 9, ADCosts::Inertial, SE3<float>, SE3<float>, Opt::TukeyWeight<float>>
        InertialSet;
    Opt::ConstraintSet<float>* inertial = nullptr;
    Opt::ConstraintSet<float>* projection = nullptr;
    for (auto it = ba.system.constraintSets.begin(); it != ba.system.constraintSets.end(); ++it) {
        if (it->first.getItem(0) == reinterpret_cast<uintptr_t>(&InertialSet::type)) {
            inertial = it->second;
        } else {
            projection = it->second;
        }
    }
    ASSERT_NE(inertial, nullptr);
    ASSERT_NE(projection, nullptr);
    // Both sets re-estimate the same weight object, so its state depends on which set was
    // evaluated last. The projection set brings the threshold below 1, the inertial set raises it
    // to 1e30, where even a squared norm of 1000 has weight 1, and the next projection evaluation
    // lowers it again.
    projection->evaluate(ba.system, true);
    EXPECT_LT(ba.robustWeight.threshold, 1.0f);
    inertial->evaluate(ba.system, true);
    EXPECT_EQ(ba.robustWeight.threshold, 1e30f);
    EXPECT_EQ(ba.robustWeight.evaluate(1e3f).first, 1.0f);
    projection->evaluate(ba.system, true);
    EXPECT_LT(ba.robustWeight.threshold, 1.0f);
}

TEST(InertialCostTest, DriftedScaleIsPulledBack) {
    for (int inertial = 0; inertial < 2; ++inertial) {
        InertialScene scene;
        M9x9 C;
        for (int i = 0; i < 9; ++i) {
            // A variance of 1e-4 is a standard deviation of 0.01, so an error of 0.01 in a pose
            // entry counts as 1 in the residual.
            for (int j = 0; j < 9; ++j) C.getItem(i, j) = i == j ? 1e-4f : 0.0f;
        }
        scene.buildChain(5, C);
        VkTest::Random random(5);
        for (int j = 0; j < 150; ++j) {
            SLAM::SourceMapPoint* p = scene.addTruePoint(
                vec(float(random.uniform(-1.5, 2.5)), float(random.uniform(-1.2, 1.2)), float(random.uniform(4, 7))));
            for (SLAM::SourceKeyframe* kf : scene.keyframes) scene.observeExactly(p, kf);
        }
        // The whole map 5 % too large about keyframe 0's centre (the origin):
        // every projection stays, only the preintegrations disagree.
        for (SLAM::SourceKeyframe* kf : scene.keyframes) {
            // A world-to-camera pose maps p to R p + t. Scaling both p and t by 1.05 scales the
            // camera point by 1.05, and the division by depth cancels the factor. Scaling the
            // keyframes without the points would change the projections.
            SLAM::Pose pose = kf->getPose();
            pose.translation() = pose.translation() * 1.05f;
            kf->setPose(pose);
        }
        for (SLAM::SourceMapPoint* p : scene.points) p->setPosition(p->getPosition() * 1.05f);
        SLAM::SourceMapSlice slice = scene.keyframeSlice();
        BA ba;
        setInertial(ba);
        ba.inertialEnabled = inertial != 0;
        ba.solver.maxIterations = 40;
        ba.solver.initialRegularization = 1.0f;
        ASSERT_TRUE(ba.prepare(slice, keyframeUid(0), false, "", nullptr));
        EXPECT_EQ(ba.numInertialCosts, inertial ? 4u : 0u);
        const double drifted = scene.largestCentreError();
        // The keyframe farthest from the origin is about 1.0 away, so 5 % of drift moves its
        // centre by about 0.05.
        EXPECT_NEAR(drifted, 0.05 * 1.0, 0.01);
        ba.solve();
        Utils::updateKeyframes(slice);
        if (inertial) {
            // With inertial terms the remaining error must fall below about 0.0025; without them
            // more than about 0.045 must remain, since the reprojection error is already at its
            // minimum.
            EXPECT_LT(scene.largestCentreError(), 0.05 * drifted) << "pulled back";
        } else {
            // Nothing ties the scale: the reprojection terms alone leave it.
            EXPECT_GT(scene.largestCentreError(), 0.9 * drifted);
        }
    }
}

TEST(InertialCostTest, InertialTermsHoldTheScaleOfTwoViews) {
    // With an inertial term the preintegration measures the scale and the
    // second keyframe stays free; without it both poses are held.
    for (int inertial = 0; inertial < 2; ++inertial) {
        InertialScene scene;
        scene.buildChain(2, someCovariance());
        VkTest::Random random(5);
        for (int j = 0; j < 40; ++j) {
            SLAM::SourceMapPoint* p = scene.addTruePoint(
                vec(float(random.uniform(-1.5, 1.8)), float(random.uniform(-1.2, 1.2)), float(random.uniform(4, 7))));
            for (SLAM::SourceKeyframe* kf : scene.keyframes) scene.observeExactly(p, kf);
        }
        SLAM::SourceMapSlice slice = scene.keyframeSlice();
        BA ba;
        setInertial(ba);
        ba.inertialEnabled = inertial != 0;
        ASSERT_TRUE(ba.prepare(slice, keyframeUid(0), false, "", nullptr));
        EXPECT_EQ(ba.numInertialCosts, inertial ? 1u : 0u);
        // The call reports how many poses it newly held. Scaling the points and the second view
        // about the first leaves the projections as they are, so without a measured motion one
        // more pose has to be fixed. Keyframe 0 is constant in both passes because its id was
        // given to prepare.
        EXPECT_EQ(ba.holdTwoViews(*scene.map), inertial ? 0u : 1u);
        EXPECT_TRUE(ba.system.isConstant(scene.keyframes[0]->getPose()));
        EXPECT_EQ(ba.system.isConstant(scene.keyframes[1]->getPose()), inertial == 0);
    }
}
