// Helpers shared by the math tests: counting assertion reports and comparing
// matrices element by element.
#ifndef AR_MATH_TESTS_MATHTESTSUPPORT_H
#define AR_MATH_TESTS_MATHTESTSUPPORT_H

#include "VkTest/KalLogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <string>

namespace MathTest {

template <class M1, class M2>
void expectMatrixNear(const M1& actual, const M2& expected, double tolerance, const char* what = "") {
    // A fatal failure returns from this helper before mismatched shapes are indexed, but the
    // calling test carries on.
    ASSERT_EQ(actual.rows(), expected.rows()) << what;
    ASSERT_EQ(actual.cols(), expected.cols()) << what;
    for (size_t r = 0; r < actual.rows(); ++r) {
        for (size_t c = 0; c < actual.cols(); ++c) {
            // Converting both sides to double lets a float result be compared with a double
            // reference.
            EXPECT_NEAR(double(actual.getItem(r, c)), double(expected.getItem(r, c)), tolerance)
                << what << " at (" << r << ", " << c << ")";
        }
    }
}

template <class V1, class V2>
void expectVectorNear(const V1& actual, const V2& expected, double tolerance, const char* what = "") {
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (size_t i = 0; i < actual.size(); ++i) {
        EXPECT_NEAR(double(actual.getItem(i)), double(expected.getItem(i)), tolerance) << what << " at " << i;
    }
}

// Deterministic pseudo-random values in [-1, 1) for test fixtures.
class Lcg {
public:
    explicit Lcg(unsigned seed) : state_(seed) {}
    double next() {
        state_ = state_ * 1664525u + 1013904223u;
        // The top 24 bits divided by 2^23 lie in [0, 2); a state of 2^31 gives 2^23 / 2^23 - 1 =
        // 0. Each result is a multiple of 2^-23 that float holds exactly, so narrowing it does not
        // round.
        return double(state_ >> 8) / double(1u << 23) - 1.0;
    }

private:
    unsigned state_;
};

}  // namespace MathTest

#endif
