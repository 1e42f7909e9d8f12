/*
 * Checks that the automatic-differentiation scalar carries correct values and derivatives through
 * arithmetic, vector functions, pose seeding, and the exponentials and logarithm of rotations and
 * rigid transforms. Simple cases compare against hand-worked numbers. The larger ones go through
 * expectJacobianMatchesDifferences, which runs one generic function on both ad and double inputs
 * and compares the derivative slots with central differences. Pose slots follow one order
 * throughout: three for translation, then three for rotation, counted from the first slot given to
 * the seeding call. Tests of reported misuse create a log capture before the failing call and
 * count the asserts it collects.
 */
#include "AR/Math/ADSeeding.h"
#include "AR/Math/SE3.h"
#include "AR/Math/SO3.h"
#include "AR/Math/ad.h"

#include "MathTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace AR::Math;

namespace {

// The listed numbers become derivative slots 0, 1 and so on, so {1, 0} marks the value as the
// variable of slot 0. List at most N of them, since each one is written by index. N cannot be
// deduced and has to be spelled out by the caller.
template <class T, int N>
ad<T, N> seeded(T value, std::initializer_list<T> slots) {
    ad<T, N> x(value);
    size_t i = 0;
    for (T s : slots) x.der().getItem(i++) = s;
    return x;
}

// The cross-product matrix [e_j]x of the j-th unit vector.
Matrix<double, 3, 3> generator(size_t j) {
    // For j = 2 the rows are (0, -1, 0), (1, 0, 0) and (0, 0, 0). This is the derivative of a
    // rotation exponential at zero with respect to component j, which is why the seeding tests use
    // it as their expected value. j must be 0, 1 or 2.
    Vec3D e(0, 0, 0);
    e.getItem(j) = 1;
    return Matrix<double, 3, 3>(0, -e.getItem(2), e.getItem(1), e.getItem(2), 0, -e.getItem(0), -e.getItem(1),
                                e.getItem(0), 0);
}

template <class T, int N>
Vector<T, 12> flatten(const SE3<T>& pose) {
    Vector<T, 12> out;
    // The rotation goes row by row into 0 to 8, so i = 5 reads row 1, column 2; the translation
    // follows in 9 to 11.
    for (size_t i = 0; i < 9; ++i) out.getItem(i) = pose.rotation().getItem(i / 3, i % 3);
    for (size_t i = 0; i < 3; ++i) out.getItem(9 + i) = pose.translation().getItem(i);
    return out;
}

// Compares the Jacobian that ad carries through f with central differences of
// the plain double evaluation.
template <int IN, int OUT, class FUNCTION>
void expectJacobianMatchesDifferences(FUNCTION f, const Vector<double, IN>& x, double tolerance, const char* what) {
    // Input element j is seeded in slot j, so slot j of output i is the Jacobian entry (i, j). f
    // has to be generic, because it is called here with ad elements and below with plain doubles.
    const Vector<ad<double, IN>, OUT> withDerivatives = f(makeADVector<IN>(x, 0));
    const Vector<double, OUT> value = f(x);
    // The step balances two errors: the truncation error shrinks with h squared, about 1e-12,
    // while rounding grows with 1/h, about 1e-10 for values near 1. Both stay below the tolerances
    // the callers pass.
    const double h = 1e-6;
    for (size_t j = 0; j < size_t(IN); ++j) {
        Vector<double, IN> up = x;
        Vector<double, IN> down = x;
        up.getItem(j) += h;
        down.getItem(j) -= h;
        const Vector<double, OUT> difference = (f(up) - f(down)) / (2 * h);
        for (size_t i = 0; i < size_t(OUT); ++i) {
            // The values are compared exactly, so the ad evaluation must take the same branches
            // and round the same way as the double one. Only the derivatives get a tolerance.
            EXPECT_EQ(withDerivatives.getItem(i).val(), value.getItem(i)) << what << " value " << i;
            EXPECT_NEAR(withDerivatives.getItem(i).der().getItem(j), difference.getItem(i), tolerance)
                << what << " d" << i << "/d" << j;
        }
    }
}

}  // namespace

// ---- the scalar ----

TEST(AutoDiff, ProductAndQuotientRules) {
    // x is the variable of slot 0 and y that of slot 1, so d0 below is the derivative by x and d1
    // the one by y. For x/y that gives 1/3 and -2/9.
    const ad<double, 2> x = seeded<double, 2>(2, {1, 0});
    const ad<double, 2> y = seeded<double, 2>(3, {0, 1});
    struct Case {
        const char* name;
        ad<double, 2> actual;
        double value;
        double d0;
        double d1;
    };
    const Case cases[] = {
        {"x*y", x * y, 6, 3, 2},        {"x/y", x / y, 2.0 / 3, 1.0 / 3, -2.0 / 9},
        {"x+y", x + y, 5, 1, 1},        {"x-y", x - y, -1, 1, -1},
        {"-x", -x, -2, -1, 0},          {"5-x", 5 - x, 3, -1, 0},
        {"x*2.5", x * 2.5, 5, 2.5, 0},  {"2.5f*y", 2.5f * y, 7.5, 0, 2.5},
        {"y/2", y / 2, 1.5, 0, 0.5},    {"x+1", x + 1, 3, 1, 0},
        {"6/y", 6.0 / y, 2, 0, -6.0 / 9},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(c.actual.val(), c.value) << c.name;
        EXPECT_DOUBLE_EQ(c.actual.der().getItem(0), c.d0) << c.name;
        EXPECT_DOUBLE_EQ(c.actual.der().getItem(1), c.d1) << c.name;
    }
    ad<double, 2> z = x;
    // Both operands are the same object, so the old value has to be used for the derivative: 2*1 +
    // 2*1 = 4. Overwriting the value with 4 first would give 8.
    z *= z;
    EXPECT_EQ(z.val(), 4.0);
    EXPECT_EQ(z.der().getItem(0), 4.0);
    ad<double, 2> constant = 7;
    EXPECT_EQ(constant.der().getItem(1), 0.0);
    // Comparisons look at values alone, accept a plain number on either side, and ignore that x
    // and y carry different derivatives.
    EXPECT_TRUE(x < y && y > 2.5 && 2 == x && x != y && x <= 2 && 3 >= y);
}

TEST(AutoDiff, FunctionsFollowTheChainRule) {
    using F = std::function<ad<double, 1>(const ad<double, 1>&)>;
    using G = std::function<double(double)>;
    // The std::function members give the lambdas, each of its own type, a common type so that they
    // fit in one table. Each x lies inside the function's domain with room for the difference
    // step, and fabs is tested away from its kink at zero.
    struct Case {
        const char* name;
        F f;
        G g;
        double x;
    };
    const Case cases[] = {
        {"sqrt", [](const ad<double, 1>& a) { return sqrt(a); }, [](double a) { return std::sqrt(a); }, 0.7},
        {"sq", [](const ad<double, 1>& a) { return sq(a); }, [](double a) { return a * a; }, -1.3},
        {"sin", [](const ad<double, 1>& a) { return sin(a); }, [](double a) { return std::sin(a); }, 0.4},
        {"cos", [](const ad<double, 1>& a) { return cos(a); }, [](double a) { return std::cos(a); }, 0.4},
        {"tan", [](const ad<double, 1>& a) { return tan(a); }, [](double a) { return std::tan(a); }, 1.1},
        {"asin", [](const ad<double, 1>& a) { return asin(a); }, [](double a) { return std::asin(a); }, -0.6},
        {"acos", [](const ad<double, 1>& a) { return acos(a); }, [](double a) { return std::acos(a); }, 0.6},
        {"atan", [](const ad<double, 1>& a) { return atan(a); }, [](double a) { return std::atan(a); }, 2.0},
        {"inverse", [](const ad<double, 1>& a) { return inverse(a); }, [](double a) { return 1 / a; }, -0.8},
        {"fabs", [](const ad<double, 1>& a) { return fabs(a); }, [](double a) { return std::fabs(a); }, -0.8},
    };
    for (const Case& c : cases) {
        // With the single slot seeded to 1, the result's slot is the derivative itself; for
        // inverse at -0.8 it is -1/0.64 = -1.5625.
        const ad<double, 1> r = c.f(seeded<double, 1>(c.x, {1}));
        const double h = 1e-6;
        EXPECT_DOUBLE_EQ(r.val(), c.g(c.x)) << c.name;
        EXPECT_NEAR(r.der().getItem(0), (c.g(c.x + h) - c.g(c.x - h)) / (2 * h), 1e-7) << c.name;
    }
}

TEST(AutoDiff, SingularPoints) {
    // The chain rule would divide by 2*sqrt(0) here. The expected result is zero in each slot
    // instead of an infinity or NaN that would spread through later arithmetic.
    const ad<float, 2> rootOfZero = sqrt(seeded<float, 2>(0, {1, -2}));
    EXPECT_EQ(rootOfZero.val(), 0.0f);
    EXPECT_EQ(rootOfZero.der().getItem(0), 0.0f);
    EXPECT_EQ(rootOfZero.der().getItem(1), 0.0f);
    const ad<double, 1> root = sqrt(seeded<double, 1>(4, {1}));
    EXPECT_EQ(root.val(), 2.0);
    EXPECT_EQ(root.der().getItem(0), 0.25);
    EXPECT_EQ(acos(seeded<double, 1>(0, {1})).der().getItem(0), -1.0);
    // Unlike sqrt at zero, asin keeps its infinite slope at the end of its domain.
    EXPECT_TRUE(std::isinf(asin(seeded<double, 1>(1, {1})).der().getItem(0)));
}

// ---- vector functions over ad ----

TEST(AutoDiff, LengthSlotsHoldTheLengthOfEachSlot) {
    // Slot k of length() is the Euclidean length of the elements' slot-k derivatives.
    Vector<ad<double, 2>, 3> t;
    t.getItem(0) = seeded<double, 2>(1, {3, 1});
    t.getItem(1) = seeded<double, 2>(2, {4, -1});
    t.getItem(2) = seeded<double, 2>(2, {0, 1});
    // The values 1, 2, 2 give length 3. Slot 0 holds (3, 4, 0), hence 5, and slot 1 holds (1, -1,
    // 1), hence sqrt(3). The chain rule would give (1*3 + 2*4 + 2*0)/3 = 11/3 for slot 0, so these
    // slots must not be read as the gradient of the length.
    const ad<double, 2> l = length(t);
    EXPECT_EQ(l.val(), 3.0);
    EXPECT_EQ(l.der().getItem(0), 5.0);
    EXPECT_DOUBLE_EQ(l.der().getItem(1), std::sqrt(3.0));
}

TEST(AutoDiff, NormalizeCarriesExactDerivatives) {
    const auto unit = [](const auto& v) {
        // normalize works in place, so the lambda changes a copy and returns it, which gives the
        // helper a function from input to output.
        auto out = v;
        normalize(out);
        return out;
    };
    expectJacobianMatchesDifferences<3, 3>(unit, Vec3D(0.3, -1.2, 2.0), 1e-8, "normalize");
    // The capture has to exist before normalize runs, and a zero vector must report the failed
    // length condition exactly once.
    VkTest::KalLogCapture capture;
    Vector<ad<float, 3>, 3> zero;
    normalize(zero);
    EXPECT_EQ(capture.asserts("length.val()>0"), 1);
}

TEST(AutoDiff, MaxAbsValueIdxComparesValues) {
    Vector<ad<float, 2>, 3> v;
    v.getItem(0) = ad<float, 2>(1.0f);
    v.getItem(1) = ad<float, 2>(-4.0f);
    v.getItem(2) = ad<float, 2>(3.0f);
    // Neither the large derivative nor the sign may decide: by magnitude -4 wins at index 1, while
    // a signed comparison would pick 3 at index 2.
    v.getItem(2).der().getItem(0) = 100.0f;
    EXPECT_EQ(maxAbsValueIdx(v), 1u);
}

// ---- seeding ----

TEST(AutoDiff, SeededIdentityPose) {
    const SE3<ad<float, 12>> pose = makeADSE3<12>(SE3<float>(), 0);
    for (size_t slot = 0; slot < 12; ++slot) {
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(pose.translation().getItem(i).der().getItem(slot), slot == i ? 1.0f : 0.0f) << slot;
            for (size_t j = 0; j < 3; ++j) {
                // Slots 3 to 5 hold the three rotation generators; slot 3, for example, has +1 at
                // (2, 1) and -1 at (1, 2). Slots 6 to 11 lie beyond the six seeded ones and must
                // stay zero.
                const float expected = slot >= 3 && slot < 6 ? float(generator(slot - 3).getItem(i, j)) : 0.0f;
                EXPECT_EQ(pose.rotation().getItem(i, j).der().getItem(slot), expected) << slot;
                EXPECT_EQ(pose.rotation().getItem(i, j).val(), i == j ? 1.0f : 0.0f);
            }
        }
    }
}

TEST(AutoDiff, SeededPoseIsTheLeftPerturbation) {
    // A base away from the identity tells the two perturbation sides apart: exp(delta) * base also
    // turns the base translation, so the rotation slots reach the translation too.
    const SE3<double> base(SO3<double>::exp(Vec3D(0.3, -0.5, 1.1)), Vec3D(1, -2, 0.5));
    const SE3<ad<double, 12>> pose = makeADSE3<12>(base, 6);
    const auto perturbed = [&base](const auto& delta) {
        using T = std::decay_t<decltype(delta.getItem(0))>;
        return flatten<T, 0>(SE3<T>::exp(delta) * base);
    };
    const Vector<double, 12> value = flatten<double, 0>(base);
    const double h = 1e-6;
    for (size_t j = 0; j < 6; ++j) {
        Vec6D up(ZeroVector());
        Vec6D down(ZeroVector());
        up.getItem(j) = h;
        down.getItem(j) = -h;
        const Vector<double, 12> difference = (perturbed(up) - perturbed(down)) / (2 * h);
        const Vector<ad<double, 12>, 12> seeded = flatten<ad<double, 12>, 0>(pose);
        for (size_t i = 0; i < 12; ++i) {
            EXPECT_EQ(seeded.getItem(i).val(), value.getItem(i));
            // Seeding starts at slot 6, so component j of delta belongs to slot 6 + j. The check
            // after this one makes sure that the slots before the first seeded one stay untouched.
            EXPECT_NEAR(seeded.getItem(i).der().getItem(6 + j), difference.getItem(i), 1e-8) << i << ", " << j;
            EXPECT_EQ(seeded.getItem(i).der().getItem(j), 0.0);
        }
    }
}

TEST(AutoDiff, SeedingPastTheLastSlotIsReported) {
    VkTest::KalLogCapture capture;
    // Six slots from 6 on end exactly at the last slot, 11, so nothing may be reported. The final
    // rotation slot, 11, holds generator 2, whose entry (0, 1) is -1.
    const SE3<ad<float, 12>> fits = makeADSE3<12>(SE3<float>(), 6);
    EXPECT_EQ(capture.allAsserts(), 0);
    EXPECT_EQ(fits.translation().getItem(2).der().getItem(8), 1.0f);
    EXPECT_EQ(fits.rotation().getItem(0, 1).der().getItem(11), -1.0f);

    // Starting at 7 would need slot 12, one past the end. The capture was still at zero before
    // this call, so the counts below belong to it alone.
    const SE3<ad<float, 12>> over = makeADSE3<12>(SE3<float>(), 7);
    EXPECT_GT(capture.asserts("nIdx<this->size()"), 0);
    // Every report must be the index check; how many there are is left open.
    EXPECT_EQ(capture.asserts("nIdx<this->size()"), capture.allAsserts());
    EXPECT_EQ(over.translation().getItem(0).der().getItem(7), 1.0f);
    // The slots that still fit are seeded as usual: 7 + 3 = 10 is the first rotation slot.
    EXPECT_EQ(over.rotation().getItem(2, 1).der().getItem(10), 1.0f);
}

TEST(AutoDiff, SeededRotationAndVectors) {
    const SO3<ad<float, 12>> R = makeADSO3<float, 12>(3);
    for (size_t slot = 0; slot < 12; ++slot) {
        for (size_t i = 0; i < 3; ++i) {
            for (size_t j = 0; j < 3; ++j) {
                EXPECT_EQ(R.getItem(i, j).val(), i == j ? 1.0f : 0.0f);
                const float expected = slot >= 3 && slot < 6 ? float(generator(slot - 3).getItem(i, j)) : 0.0f;
                EXPECT_EQ(R.getItem(i, j).der().getItem(slot), expected) << slot;
            }
        }
    }
    // Elements 0 and 1 take slots 3 and 4, so the second element has its 1 in slot 4 and nothing
    // in slot 3.
    const Vector<ad<double, 5>, 2> v = makeADVector<5>(Vec2D(4, -1), 3);
    EXPECT_EQ(v.getItem(1).val(), -1.0);
    EXPECT_EQ(v.getItem(1).der().getItem(4), 1.0);
    EXPECT_EQ(v.getItem(1).der().getItem(3), 0.0);
}

// ---- derivatives through rotations and rigid transforms ----

TEST(AutoDiff, RotationExponentialDerivatives) {
    const auto rotation = [](const auto& w) {
        using T = std::decay_t<decltype(w.getItem(0))>;
        const SO3<T> R = SO3<T>::exp(w);
        Vector<T, 9> out;
        for (size_t i = 0; i < 9; ++i) out.getItem(i) = R.getItem(i / 3, i % 3);
        return out;
    };
    // The three angles cover different ranges. The first is about 3.7e-6 and stays under the
    // double series limit of 1e-5 even after the difference step, so both sides of the difference
    // use the same branch. The last, 3.0, is a little short of a half turn.
    expectJacobianMatchesDifferences<3, 9>(rotation, Vec3D(3e-6, -2e-6, 1e-6), 1e-8, "series");
    expectJacobianMatchesDifferences<3, 9>(rotation, Vec3D(0.4, -0.3, 0.6), 1e-8, "closed form");
    expectJacobianMatchesDifferences<3, 9>(rotation, Vec3D(0, 0, 3.0), 1e-8, "large");

    // At zero the derivative with respect to w_j is [e_j]x.
    const SO3<ad<double, 3>> R = SO3<ad<double, 3>>::exp(makeADVector<3>(Vec3D(0, 0, 0), 0));
    // Exact equality is intended: at zero the entries have to come out as exactly 0, 1 or -1.
    for (size_t j = 0; j < 3; ++j) {
        for (size_t r = 0; r < 3; ++r) {
            for (size_t c = 0; c < 3; ++c) EXPECT_EQ(R.getItem(r, c).der().getItem(j), generator(j).getItem(r, c));
        }
    }
}

TEST(AutoDiff, RigidTransformExponentialDerivatives) {
    const auto transform = [](const auto& xi) {
        using T = std::decay_t<decltype(xi.getItem(0))>;
        return flatten<T, 0>(SE3<T>::exp(xi));
    };
    // The last three components are the rotation. They stay below the series limit with the step
    // added, while the next call has an angle of about 0.79 and takes the closed form.
    expectJacobianMatchesDifferences<6, 12>(transform, Vec6D(1, -2, 0.5, 2e-6, 1e-6, -3e-6), 1e-7, "series");
    expectJacobianMatchesDifferences<6, 12>(transform, Vec6D(1, -2, 0.5, 0.3, 0.7, -0.2), 1e-7, "closed form");
}

TEST(AutoDiff, LogarithmDerivativesInEveryBranch) {
    struct Case {
        const char* name;
        Vec3D w;
    };
    // The angles are about 0.0078, 1.05 and 3.0. The third is 0.14 short of pi, and the
    // perturbation turns by less than 0.003, so the logarithm does not jump to the opposite axis
    // between the two difference points.
    const Case cases[] = {
        {"small angle", Vec3D(0.004, -0.006, 0.003)},
        {"middle", Vec3D(0.5, 0.6, -0.7)},
        {"near a half turn", Vec3D(0.6, 0, -0.8) * 3.0},
    };
    for (const Case& c : cases) {
        const SE3<double> base(SO3<double>::exp(c.w), Vec3D(0.5, 1, -1.5));
        const auto logarithm = [&base](const auto& delta) {
            using T = std::decay_t<decltype(delta.getItem(0))>;
            // The base is a constant of type double, so the derivatives enter through delta alone
            // and pass through exp, the mixed product and ln.
            return SE3<T>::ln(SE3<T>::exp(delta) * base);
        };
        expectJacobianMatchesDifferences<6, 6>(logarithm, Vec6D(0.01, -0.02, 0.03, 0.001, -0.002, 0.0015), 2e-6,
                                               c.name);
    }
}

TEST(AutoDiff, MixedRotationProductKeepsTheDerivatives) {
    const SO3<float> plain = SO3<float>::exp(Vec3F(0.2f, -0.1f, 0.4f));
    const SO3<ad<float, 12>> perturbation = makeADSO3<float, 12>(3);
    const SO3<ad<float, 12>> product = perturbation * plain;
    // The seeded factor has the identity as its value, so the product's value is plain itself.
    // Rotation slots start at 3, which makes slot 4 the derivative for axis 1: generator(1) times
    // plain.
    const Matrix33F expected = Matrix33F(generator(1)) * plain;
    for (size_t r = 0; r < 3; ++r) {
        for (size_t c = 0; c < 3; ++c) {
            EXPECT_NEAR(product.getItem(r, c).val(), plain.getItem(r, c), 1e-6);
            EXPECT_NEAR(product.getItem(r, c).der().getItem(4), expected.getItem(r, c), 1e-6);
        }
    }
}

namespace {

// The products accumulate through addProduct: the same bits as sum + x*y, and
// matrix products of ad elements equal to the products of their value and
// derivative parts.
TEST(AutoDiff, AddProductRoundsAsTheSeparateOperations) {
    // 37 is not a multiple of 4 or 8, so a loop working in blocks of those sizes would have its
    // leftover slots compared too.
    typedef ad<float, 37> A;
    // The fixed start state repeats the same sequence on each run, and the unsigned arithmetic
    // wraps without undefined behaviour.
    uint32_t state = 12345u;
    auto next = [&state]() {
        state = state * 1664525u + 1013904223u;
        // The top 24 bits, shifted down by 2^23 and divided by it, give a float in [-1, 1) without
        // rounding: 0 becomes -1 and 2^23 becomes 0.
        return float(int32_t(state >> 8) - (1 << 23)) / float(1 << 23);
    };
    for (int t = 0; t < 2000; ++t) {
        A x(next()), y(next()), s(next());
        for (size_t i = 0; i < 37; ++i) {
            x.der().getItem(i) = next();
            y.der().getItem(i) = next();
            s.der().getItem(i) = next();
        }
        // Bit equality requires that addProduct rounds the product before adding it; a fused
        // multiply-add on one side only could change the last bit.
        const A separate = s + x * y;
        A fused = s;
        addProduct(fused, x, y);
        ASSERT_EQ(separate.val(), fused.val()) << t;
        for (size_t i = 0; i < 37; ++i) ASSERT_EQ(separate.der().getItem(i), fused.der().getItem(i)) << t << " " << i;
    }

    // A 3x3 product of ad matrices: the values are the value product, each slot
    // the product rule over the slots.
    Matrix<ad<float, 2>, 3, 3> P, Q;
    for (size_t i = 0; i < 9; ++i) {
        // The order in which the value and the slot list are drawn is unspecified, so the matrices
        // may differ between compilers. The check still holds, because the expected sums are
        // computed from P and Q themselves.
        P.getItem(i / 3, i % 3) = seeded<float, 2>(next(), {next(), next()});
        Q.getItem(i / 3, i % 3) = seeded<float, 2>(next(), {next(), next()});
    }
    const Matrix<ad<float, 2>, 3, 3> PQ = P * Q;
    for (size_t i = 0; i < 3; ++i) {
        for (size_t j = 0; j < 3; ++j) {
            float v = 0, d0 = 0, d1 = 0;
            for (size_t k = 0; k < 3; ++k) {
                const ad<float, 2>& a = P.getItem(i, k);
                const ad<float, 2>& b = Q.getItem(k, j);
                // Float addition is not associative, so the exact comparisons below hold only if
                // the matrix product also adds its terms in the order k = 0, 1, 2.
                v = v + a.val() * b.val();
                // The two halves of the product rule are summed first and then added to the total;
                // adding them one at a time could round differently.
                d0 = d0 + (b.val() * a.der().getItem(0) + a.val() * b.der().getItem(0));
                d1 = d1 + (b.val() * a.der().getItem(1) + a.val() * b.der().getItem(1));
            }
            EXPECT_EQ(v, PQ.getItem(i, j).val());
            EXPECT_EQ(d0, PQ.getItem(i, j).der().getItem(0));
            EXPECT_EQ(d1, PQ.getItem(i, j).der().getItem(1));
        }
    }
}

}  // namespace
