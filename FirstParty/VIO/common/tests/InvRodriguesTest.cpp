/*
 * Checks the conversion of a rotation matrix into its rotation vector, the axis times the angle,
 * for plain floats and for values that carry derivatives. Vectors are turned into matrices with
 * SO3 exp and must come back, while matrices written out by hand also go through matrix2AxisAngle
 * to check axis and angle separately. A matrix outside the rotation tolerance is reported once and
 * still converted.
 */
#include "VIO/common/InvRodrigues.h"

#include "AR/Math/ADSeeding.h"
#include "AR/Math/SO3.h"
#include "AR/Math/ad.h"
#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>

using AR::Math::Vec3F;

TEST(InvRodrigues, RotationVectorsRoundTrip) {
    VkTest::LogCapture log;
    // The lengths stay below pi, the longest being 3.1, because a longer vector would come back as
    // the shorter one for the same rotation. The set covers zero, tiny, moderate and nearly
    // half-turn angles.
    const Vec3F vectors[] = {Vec3F(0.0f, 0.0f, 0.0f), Vec3F(0.3f, -0.2f, 0.1f), Vec3F(0.0f, 0.0f, 1.5707964f),
                             Vec3F(1e-4f, 0.0f, -2e-4f), Vec3F(-2.0f, 1.0f, 0.5f), Vec3F(0.0f, 3.1f, 0.0f)};
    for (const Vec3F& w : vectors) {
        const Vec3F back = VIO::invRodrigues(AR::Math::SO3<float>::exp(w));
        for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(w.getItem(i), back.getItem(i), 1e-5f) << AR::Math::length(w);
    }
    EXPECT_EQ(0, log.allAsserts());
}

TEST(InvRodrigues, NonRotationIsReportedAndOrthonormalisedOnce) {
    VkTest::LogCapture log;
    AR::Math::Matrix<float, 3, 3> scaled(AR::Math::SO3<float>::exp(Vec3F(0.0f, 0.0f, 0.5f)));
    // 1.0001^2 - 1 is just above the tolerance of 1e-4.
    for (size_t i = 0; i < 3; ++i)
        for (size_t j = 0; j < 3; ++j) scaled.getItem(i, j) *= 1.0001f;
    const Vec3F w = VIO::invRodrigues(scaled);
    EXPECT_EQ(1, log.asserts("AR::Math::isRotationMatrix(rot)"));
    EXPECT_NEAR(0.5f, w.getItem(2), 1e-5f);

    log.clear();
    AR::Math::Matrix<float, 3, 3> nan(AR::Math::IdentityMatrix(3));
    // Comparisons with NaN are false, so a check written the wrong way round would let this matrix
    // pass. Only the report is tested, not the resulting vector.
    nan.getItem(0, 1) = std::nanf("");
    VIO::invRodrigues(nan);
    EXPECT_EQ(1, log.asserts("AR::Math::isRotationMatrix(rot)"));
}

TEST(InvRodrigues, DerivativesThroughAutomaticDifferentiation) {
    typedef AR::Math::ad<float, 12> AD;
    const AR::Math::SO3<float> R0 = AR::Math::SO3<float>::exp(Vec3F(0.2f, -0.4f, 0.3f));
    // The perturbation is multiplied on the right and its three derivatives start at slot 3 of 12,
    // which is why they are read at 3 + j below.
    const AR::Math::SO3<AD> perturbed = AR::Math::SO3<AD>(R0) * AR::Math::makeADSO3<float, 12>(3);
    const AR::Math::Vector<AD, 3> r = VIO::invRodrigues(perturbed);
    const float h = 1e-3f;
    for (size_t j = 0; j < 3; ++j) {
        Vec3F step(0.0f, 0.0f, 0.0f);
        step.getItem(j) = h;
        // The step must be on the right of R0 as well; on the left it would measure a different
        // derivative. The central difference divides by 2h = 0.002, which magnifies float rounding
        // and explains the looser tolerance of 2e-3.
        const Vec3F plus = VIO::invRodrigues(R0 * AR::Math::SO3<float>::exp(step));
        const Vec3F minus = VIO::invRodrigues(R0 * AR::Math::SO3<float>::exp(-step));
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_NEAR(r.getItem(i).val(), VIO::invRodrigues(R0).getItem(i), 1e-6f);
            EXPECT_NEAR((plus.getItem(i) - minus.getItem(i)) / (2.0f * h), r.getItem(i).der().getItem(3 + j), 2e-3f)
                << i << j;
        }
    }
}

TEST(InvRodrigues, KnownRotations) {
    struct Case {
        const char* name;
        AR::Math::Matrix<float, 3, 3> R;
        Vec3F axis;
        float angle;
        float tolerance;
    };
    // 2.6179938 rad is 150 degrees, beyond a quarter turn, so the cosine is negative; 0.001 rad
    // tests the other extreme.
    const float c150 = std::cos(2.6179938f), s150 = std::sin(2.6179938f);
    const float c1m = std::cos(0.001f), s1m = std::sin(0.001f);
    const Case cases[] = {
        {"identity", AR::Math::Matrix<float, 3, 3>(1, 0, 0, 0, 1, 0, 0, 0, 1), Vec3F(0, 0, 0), 0.0f, 0.0f},
        {"quarter turn about z", AR::Math::Matrix<float, 3, 3>(0, -1, 0, 1, 0, 0, 0, 0, 1), Vec3F(0, 0, 1),
         1.5707964f, 1e-7f},
        // c = -1, sin 0: the half-turn branch, d = (2, 0, 0), the sign test sees 0 and keeps the axis.
        {"half turn about x", AR::Math::Matrix<float, 3, 3>(1, 0, 0, 0, -1, 0, 0, 0, -1), Vec3F(1, 0, 0),
         3.1415927f, 0.0f},
        // The diagonal column (0, 1.866, 0) against s = (0, -0.5, 0): the axis flips to -y.
        {"150 degrees about -y", AR::Math::Matrix<float, 3, 3>(c150, 0, -s150, 0, 1, 0, s150, 0, c150),
         Vec3F(0, -1, 0), 2.6179938f, 1e-6f},
        // The small-angle branch keeps the precision that acos(c) would lose.
        {"0.001 rad about x", AR::Math::Matrix<float, 3, 3>(1, 0, 0, 0, c1m, -s1m, 0, s1m, c1m), Vec3F(1, 0, 0),
         0.001f, 1e-9f},
    };
    for (const Case& c : cases) {
        VkTest::LogCapture log;
        Vec3F axis;
        // None of the cases expects a negative angle, so an output that was never written would
        // fail.
        float angle = -1.0f;
        AR::Math::matrix2AxisAngle(c.R, axis, angle);
        EXPECT_NEAR(c.angle, angle, c.tolerance) << c.name;
        const Vec3F w = VIO::invRodrigues(c.R);
        for (size_t i = 0; i < 3; ++i) {
            // For the identity the expected axis is the zero vector, not a unit vector.
            EXPECT_NEAR(c.axis.getItem(i), axis.getItem(i), 1e-6f) << c.name;
            EXPECT_NEAR(c.axis.getItem(i) * c.angle, w.getItem(i), 1e-6f) << c.name;
        }
        EXPECT_EQ(0, log.allAsserts()) << c.name;
    }
}

TEST(InvRodrigues, ScaledRotationIsReportedOnceAndConverted) {
    VkTest::LogCapture log;
    AR::Math::Matrix<float, 3, 3> R(AR::Math::SO3<float>::exp(Vec3F(0.2f, 0.0f, 0.5f)));
    for (size_t i = 0; i < 3; ++i)
        for (size_t j = 0; j < 3; ++j) R.getItem(i, j) *= 1.001f;
    // A scale s becomes s(3 - s^2)/2 in one orthonormalising step of this kind: 1.001 * (3 -
    // 1.002001) / 2 = 0.9999985, which agrees with the remainder given below.
    const Vec3F w = VIO::invRodrigues(R);
    EXPECT_EQ(1, log.asserts("AR::Math::isRotationMatrix(rot)"));
    EXPECT_EQ(1, log.allAsserts());
    // One step takes the scale 1.001 to 1 - 1.5e-6: the rotation vector is nearly exact.
    EXPECT_NEAR(0.2f, w.getItem(0), 1e-5f);
    EXPECT_NEAR(0.0f, w.getItem(1), 1e-5f);
    EXPECT_NEAR(0.5f, w.getItem(2), 1e-5f);
}
