// The calibration's camera models: default cameras, conversions to and from the
// validated camera, the model's distortion against the vision library's, the
// projection residual with its behind-camera penalty, and its derivatives against
// central differences.
#include "VIOCalib/camera/CameraConstraint.h"
#include "VIOCalib/camera/CameraModel.h"

#include "AR/Math/ADSeeding.h"
#include "AR/Math/SE3.h"
#include "SyntheticCapture.h"
#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>

namespace {

using VIOCalib::CamModel;
using VIOCalib::OptimizableCam;
using VIOCalib::Projection;

// Goes through initFromCamera, so the vector has the optimiser's layout: focal length, centre x,
// centre y, then the model's own coefficients from index 3. checkDistortAgainstCamera asserts that
// the camera's mode is N before it relies on this.
template <int N>
typename OptimizableCam<N>::CamVector vectorOf(const AR::CV::SafeCamera<float>& camera) {
    OptimizableCam<N> cam;
    cam.initFromCamera(camera);
    return cam.optimisableCamera;
}

AR::Math::SE3<float> testPose() {
    return AR::Math::SE3<float>::exp(AR::Math::Vector<float, 6>(0.05f, -0.03f, 0.6f, 0.2f, -0.15f, 0.1f));
}

template <int N>
void checkInitialize() {
    SCOPED_TRACE(N);
    struct Case {
        int width, height;
        float f, cx, cy;
    };
    // The odd size separates two roundings: the focal length is the exact half width, 641 / 2 =
    // 320.5, while the centre is the whole-number half, 320 and 240. An even size alone would not
    // tell them apart.
    const Case cases[] = {{640, 480, 320.0f, 320.0f, 240.0f}, {641, 481, 320.5f, 320.0f, 240.0f}};
    for (const Case& c : cases) {
        VIOCalib::ImageConfig image;
        image.width = c.width;
        image.height = c.height;
        OptimizableCam<N> cam;
        VkTest::LogCapture log;
        cam.initialize(image);
        EXPECT_EQ(0, log.allAsserts());
        EXPECT_EQ(c.f, cam.optimisableCamera.getItem(0));
        EXPECT_EQ(c.cx, cam.optimisableCamera.getItem(1));
        EXPECT_EQ(c.cy, cam.optimisableCamera.getItem(2));
        for (int k = 0; k < CamModel<N>::K; ++k)
            EXPECT_EQ(CamModel<N>::DEFAULT_COEFFICIENT, cam.optimisableCamera.getItem(size_t(3 + k)));
        EXPECT_EQ(c.width, cam.width);
        EXPECT_EQ(c.height, cam.height);
        AR::CV::SafeCamera<float> back;
        // The default coefficients must survive the conversion with the mode still N; a default
        // that the camera class read as another model would fail here.
        EXPECT_TRUE(cam.toCamera(back));
        EXPECT_EQ(N, int(back.getDistortionMode()));
    }
}

// The model's distortion with every coefficient active equals the library camera's.
template <int N>
void checkDistortAgainstCamera() {
    SCOPED_TRACE(N);
    const AR::CV::SafeCamera<float> camera = VIOCalibTest::makeModelCamera(N, 640, 400, 320.0f);
    ASSERT_EQ(N, int(camera.getDistortionMode()));
    const typename OptimizableCam<N>::CamVector v = vectorOf<N>(camera);
    const int n = CamModel<N>::K;
    // The origin is included because a radial factor of the form g(r) / r needs its own handling
    // at r = 0.
    const float points[][2] = {{0.0f, 0.0f}, {0.3f, -0.2f}, {-0.6f, 0.45f}, {0.8f, 0.1f}, {-0.05f, -0.7f}};
    for (const auto& p : points) {
        const AR::Math::Vec2F ideal(p[0], p[1]);
        const AR::Math::Vec2F mine = OptimizableCam<N>::distort(ideal, v, n);
        const AR::Math::Vec2F theirs = camera.distort(ideal);
        // The field-of-view camera interpolates a table; the others are the same formula.
        const float tol = N == 1 ? 2e-5f : 1e-6f;
        EXPECT_NEAR(theirs.getItem(0), mine.getItem(0), tol) << p[0] << " " << p[1];
        EXPECT_NEAR(theirs.getItem(1), mine.getItem(1), tol) << p[0] << " " << p[1];
    }
}

// The Jacobian of the residual (6 pose directions, then the intrinsics) against
// central differences of the float residual.
template <int N>
void checkJacobian() {
    SCOPED_TRACE(N);
    constexpr int D = CamModel<N>::DIMS;
    // One derivative slot per parameter: 0 to 5 for the pose, 6 for the focal length, 7 and 8 for
    // the centre, 9 onwards for the coefficients. Model 6 has D = 9, so W = 15.
    constexpr int W = 6 + D;
    const AR::CV::SafeCamera<float> camera = VIOCalibTest::makeModelCamera(N, 640, 400, 320.0f);
    const typename OptimizableCam<N>::CamVector v = vectorOf<N>(camera);
    const int numActive = CamModel<N>::K;
    const AR::Math::SE3<float> pose = testPose();
    const VIO::V3 points[] = {VIO::V3(0.1f, 0.05f, 0.0f), VIO::V3(-0.12f, 0.08f, 0.0f), VIO::V3(0.02f, -0.1f, 0.0f)};
    for (const VIO::V3& point : points) {
        const Projection<N> projection(VIO::V2(100.0f, 80.0f), point, &numActive);
        AR::Math::Vector<AR::Math::ad<float, W>, 2> rAD;
        // The offsets 0 and 6 seed pose and intrinsics into separate slots, so a single evaluation
        // yields the whole Jacobian row for both residual components.
        projection(rAD, AR::Math::makeADSE3<W>(pose, 0), AR::Math::makeADVector<W>(v, 6));
        // Slots 6 to 8 can take a step of 0.5 because the residual is linear in focal length and
        // centre, so a large step adds no truncation error. It also keeps float rounding small:
        // near 300 pixels floats are about 3e-5 apart, which a step of 1e-3 would magnify to about
        // 0.015.
        for (int j = 0; j < W; ++j) {
            // Steps scaled to each parameter; the residual is evaluated in double-checked float.
            const double h = j < 6 ? 1e-3 : (j == 6 ? 0.5 : (j < 9 ? 0.5 : 1e-3));
            AR::Math::Vector<float, 6> delta(AR::Math::ZeroVector(6));
            typename OptimizableCam<N>::CamVector vp = v, vm = v;
            AR::Math::SE3<float> pp = pose, pm = pose;
            if (j < 6) {
                delta.getItem(size_t(j)) = float(h);
                // The increment multiplies from the left, and this must match the convention
                // makeADSE3 uses for its seeds. With pose * exp(delta) the numeric slots would
                // describe motion in another frame and disagree with the analytic ones.
                pp = AR::Math::SE3<float>::exp(delta) * pose;
                delta.getItem(size_t(j)) = float(-h);
                pm = AR::Math::SE3<float>::exp(delta) * pose;
            } else {
                vp.getItem(size_t(j - 6)) += float(h);
                vm.getItem(size_t(j - 6)) -= float(h);
            }
            AR::Math::Vector<float, 2> rp, rm;
            projection(rp, pp, vp);
            projection(rm, pm, vm);
            for (int i = 0; i < 2; ++i) {
                const double numeric = (double(rp.getItem(size_t(i))) - double(rm.getItem(size_t(i)))) / (2 * h);
                const double analytic = rAD.getItem(size_t(i)).der().getItem(size_t(j));
                // The tolerance is 2 percent of the slope with a floor of 0.02: a slope of 500
                // allows 10.02, a slope of 0 allows 0.02.
                EXPECT_NEAR(numeric, analytic, 2e-2 * (1.0 + std::fabs(numeric))) << "slot " << j << " row " << i;
            }
        }
    }
}

// The sequence 0 to 7 is shifted by one to give models 1 to 8. Each fold finishes its check for
// all models before the next check starts; SCOPED_TRACE names the model in a failure.
template <int... N>
void forModels(std::integer_sequence<int, N...>) {
    (checkInitialize<N + 1>(), ...);
    (checkDistortAgainstCamera<N + 1>(), ...);
    (checkJacobian<N + 1>(), ...);
}

TEST(CameraModelTest, EveryModelInitialisesDistortsAndDifferentiates) {
    forModels(std::make_integer_sequence<int, 8>());
}

// DIMS is three plus the coefficient count. slot maps a model's coefficient index to its place in
// the camera's eight-element distortion vector, which may skip entries: in model 4 the third
// coefficient lands in slot 4, passing over 2 and 3.
TEST(CameraModelTest, ModelTableOfCoefficients) {
    EXPECT_EQ(4, CamModel<1>::DIMS);
    EXPECT_EQ(5, CamModel<2>::DIMS);
    EXPECT_EQ(7, CamModel<3>::DIMS);
    EXPECT_EQ(6, CamModel<4>::DIMS);
    EXPECT_EQ(8, CamModel<5>::DIMS);
    EXPECT_EQ(9, CamModel<6>::DIMS);
    EXPECT_EQ(11, CamModel<7>::DIMS);
    EXPECT_EQ(7, CamModel<8>::DIMS);
    EXPECT_EQ(4, CamModel<4>::slot(2));
    EXPECT_EQ(7, CamModel<6>::slot(5));
}

TEST(CameraModelTest, RationalModelRoundTrip) {
    OptimizableCam<6> cam;
    cam.width = 640;
    cam.height = 400;
    const float values[9] = {300.0f, 322.0f, 197.0f, -0.05f, 0.01f, 0.002f, 0.03f, 0.004f, 0.0006f};
    for (int i = 0; i < 9; ++i) cam.optimisableCamera.getItem(size_t(i)) = values[i];
    AR::CV::SafeCamera<float> camera;
    ASSERT_TRUE(cam.toCamera(camera));
    // Model 6 has no coefficient for slots 2 and 3, so they must be zero, and its third
    // coefficient, 0.002, moves to slot 4. The comparisons are exact because the values are only
    // moved, not recomputed.
    const float slots[8] = {-0.05f, 0.01f, 0.0f, 0.0f, 0.002f, 0.03f, 0.004f, 0.0006f};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(slots[i], camera.distortion.getItem(size_t(i))) << i;
    OptimizableCam<6> back;
    VkTest::LogCapture log;
    back.initFromCamera(camera);
    EXPECT_EQ(0, log.allAsserts());
    for (int i = 0; i < 9; ++i) EXPECT_EQ(values[i], back.optimisableCamera.getItem(size_t(i))) << i;
}

TEST(CameraModelTest, DefaultConstructedHoldsInfinity) {
    const OptimizableCam<3> cam;
    for (int i = 0; i < 7; ++i) EXPECT_TRUE(std::isinf(cam.optimisableCamera.getItem(size_t(i))));
}

TEST(CameraModelTest, RejectedCameraReportsFalse) {
    OptimizableCam<2> cam;
    cam.width = 640;
    cam.height = 400;
    // Size, focal length and centre are ordinary, which leaves the large coefficients 5 and 40 as
    // the ground for rejection.
    const float values[5] = {300.0f, 320.0f, 200.0f, 5.0f, 40.0f};
    for (int i = 0; i < 5; ++i) cam.optimisableCamera.getItem(size_t(i)) = values[i];
    AR::CV::SafeCamera<float> camera;
    VkTest::LogCapture log;
    EXPECT_FALSE(cam.toCamera(camera));
}

// A pattern point 0.01 m in front gives 1000 - observation; at 0.02 m it projects.
TEST(CameraModelTest, PenaltyBelowMinimumDepth) {
    const int n = 2;
    OptimizableCam<2> cam;
    const float values[5] = {300.0f, 320.0f, 200.0f, 0.0f, 0.0f};
    for (int i = 0; i < 5; ++i) cam.optimisableCamera.getItem(size_t(i)) = values[i];
    AR::Math::SE3<float> pose;
    // The rotation is the identity and the point has z = 0, so the translation's z is the depth
    // itself.
    pose.translation() = AR::Math::Vec3F(0.0f, 0.0f, 0.01f);
    const Projection<2> near(VIO::V2(50.0f, 60.0f), VIO::V3(0.001f, 0.0f, 0.0f), &n);
    AR::Math::Vector<float, 2> r;
    near(r, pose, cam.optimisableCamera);
    EXPECT_FLOAT_EQ(1000.0f - 50.0f, r.getItem(0));
    EXPECT_FLOAT_EQ(1000.0f - 60.0f, r.getItem(1));

    // The derivative instance warns and pushes the depth back: -100000 per metre.
    VkTest::LogCapture log;
    AR::Math::Vector<AR::Math::ad<float, 11>, 2> rAD;
    near(rAD, AR::Math::makeADSE3<11>(pose, 0), AR::Math::makeADVector<11>(cam.optimisableCamera, 6));
    EXPECT_EQ(1, log.count("Applying penalty function to keep depth>0"));
    // Slot 2 is translation along the axis: 0.01 m more depth lowers the residual by 1000. The
    // focal length slot stays at zero because the penalty does not depend on the camera.
    EXPECT_FLOAT_EQ(-100000.0f, rAD.getItem(0).der().getItem(2));
    EXPECT_FLOAT_EQ(0.0f, rAD.getItem(0).der().getItem(6));

    pose.translation() = AR::Math::Vec3F(0.0f, 0.0f, 0.02f);
    near(r, pose, cam.optimisableCamera);
    // x / z = 0.001 / 0.02 = 0.05, so the residual is 15 + 320 - 50 = 285; y gives 200 - 60 = 140.
    EXPECT_NEAR(300.0f * 0.05f + 320.0f - 50.0f, r.getItem(0), 1e-3f);
    EXPECT_NEAR(200.0f - 60.0f, r.getItem(1), 1e-3f);
}

TEST(CameraModelTest, FieldOfViewModelWithoutActiveCoefficient) {
    OptimizableCam<1> cam;
    const float values[4] = {300.0f, 320.0f, 200.0f, 0.8f};
    for (int i = 0; i < 4; ++i) cam.optimisableCamera.getItem(size_t(i)) = values[i];
    const AR::Math::Vec2F p(0.3f, -0.2f);
    const float r = std::sqrt(0.13f);
    // With no active coefficient the stored 0.8 is ignored and the default of 1 is used, hence
    // tan(0.5) and the division by 1.0. The factor comes to about 1.04.
    const float expected = std::atan(2.0f * r * std::tan(0.5f)) / 1.0f / r;
    const AR::Math::Vec2F d0 = OptimizableCam<1>::distort(p, cam.optimisableCamera, 0);
    EXPECT_NEAR(0.3f * expected, d0.getItem(0), 1e-6f);
    EXPECT_NEAR(-0.2f * expected, d0.getItem(1), 1e-6f);

    const int n = 0;
    const Projection<1> projection(VIO::V2(10.0f, 10.0f), VIO::V3(0.05f, 0.02f, 0.0f), &n);
    AR::Math::SE3<float> pose;
    pose.translation() = AR::Math::Vec3F(0.0f, 0.0f, 0.5f);
    AR::Math::Vector<AR::Math::ad<float, 10>, 2> rAD;
    projection(rAD, AR::Math::makeADSE3<10>(pose, 0), AR::Math::makeADVector<10>(cam.optimisableCamera, 6));
    // Slot 9 is the coefficient, 6 + 3. Being inactive, it must have no influence on the residual.
    EXPECT_EQ(0.0f, rAD.getItem(0).der().getItem(9));
    EXPECT_EQ(0.0f, rAD.getItem(1).der().getItem(9));

    // These values lie outside the open interval from 0 to pi; 3.1416 is just above pi. The model
    // then returns the point scaled by 100, so 0.3 becomes 30.
    for (const float w : {0.0f, -0.1f, 3.1416f, 4.0f}) {
        cam.optimisableCamera.getItem(3) = w;
        const AR::Math::Vec2F d = OptimizableCam<1>::distort(p, cam.optimisableCamera, 1);
        EXPECT_FLOAT_EQ(30.0f, d.getItem(0)) << w;
        EXPECT_FLOAT_EQ(-20.0f, d.getItem(1)) << w;
    }
}

TEST(CameraModelTest, FisheyeOnTheAxisIsNotDistorted) {
    const AR::CV::SafeCamera<float> camera = VIOCalibTest::makeModelCamera(8, 640, 400, 320.0f);
    const OptimizableCam<8>::CamVector v = vectorOf<8>(camera);
    // The radius is about 7e-9. The point must come back bit for bit, without a division by that
    // tiny radius.
    const AR::Math::Vec2F p(5e-9f, -5e-9f);
    const AR::Math::Vec2F d = OptimizableCam<8>::distort(p, v, 4);
    EXPECT_EQ(p.getItem(0), d.getItem(0));
    EXPECT_EQ(p.getItem(1), d.getItem(1));
}

// Inactive coefficients keep the default whatever the vector holds.
TEST(CameraModelTest, InactiveCoefficientsTakeTheDefault) {
    OptimizableCam<3> cam;
    const float values[7] = {300.0f, 320.0f, 200.0f, -0.1f, 0.02f, 0.003f, -0.004f};
    for (int i = 0; i < 7; ++i) cam.optimisableCamera.getItem(size_t(i)) = values[i];
    const AR::Math::Vector<float, 8> d = OptimizableCam<3>::getDistortionVec(cam.optimisableCamera, 2);
    // Two of four coefficients are active, so 0.003 and -0.004 give way to the default 1e-8. The
    // last four slots do not belong to model 3 and are plain zero.
    const float expected[8] = {-0.1f, 0.02f, 1e-8f, 1e-8f, 0, 0, 0, 0};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(expected[i], d.getItem(size_t(i))) << i;
}

}  // namespace
