/*
 * Checks the conversion from a rotation matrix to a rotation vector in three ways. Vectors go
 * through SO3::exp and must come back unchanged, matrices that are not rotations must raise one
 * assert per call, and derivatives carried by the automatic differentiation type must agree with
 * finite differences. LogCapture counts the asserts, so it has to exist before the call under
 * test.
 */
#include "VIO/InvRodrigues.h"

#include "AR/Math/ADSeeding.h"
#include "AR/Math/SO3.h"
#include "AR/Math/ad.h"
#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>

using AR::Math::Vec3F;

TEST(InvRodrigues, RotationVectorsRoundTrip) {
    VkTest::LogCapture log;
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

    // The first matrix has already left one assert in the log. After clearing, the expected 1
    // belongs to the NaN matrix alone.
    log.clear();
    AR::Math::Matrix<float, 3, 3> nan(AR::Math::IdentityMatrix(3));
    nan.getItem(0, 1) = std::nanf("");
    VIO::invRodrigues(nan);
    EXPECT_EQ(1, log.asserts("AR::Math::isRotationMatrix(rot)"));
}

TEST(InvRodrigues, DerivativesThroughAutomaticDifferentiation) {
    typedef AR::Math::ad<float, 12> AD;
    const AR::Math::SO3<float> R0 = AR::Math::SO3<float>::exp(Vec3F(0.2f, -0.4f, 0.3f));
    const AR::Math::SO3<AD> perturbed = AR::Math::SO3<AD>(R0) * AR::Math::makeADSO3<float, 12>(3);
    const AR::Math::Vector<AD, 3> r = VIO::invRodrigues(perturbed);
    const float h = 1e-3f;
    for (size_t j = 0; j < 3; ++j) {
        Vec3F step(0.0f, 0.0f, 0.0f);
        step.getItem(j) = h;
        const Vec3F plus = VIO::invRodrigues(R0 * AR::Math::SO3<float>::exp(step));
        const Vec3F minus = VIO::invRodrigues(R0 * AR::Math::SO3<float>::exp(-step));
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_NEAR(r.getItem(i).val(), VIO::invRodrigues(R0).getItem(i), 1e-6f);
            // The seed 3 puts the three rotation parameters at derivative slots 3 to 5, hence 3 +
            // j. The perturbation multiplies R0 from the right, so the finite difference must also
            // apply exp(step) on the right.
            EXPECT_NEAR((plus.getItem(i) - minus.getItem(i)) / (2.0f * h), r.getItem(i).der().getItem(3 + j), 2e-3f)
                << i << j;
        }
    }
}
