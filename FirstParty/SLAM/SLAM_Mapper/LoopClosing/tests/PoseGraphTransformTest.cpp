// The pose-graph edge cost: its residual examples, its weight, its plain-sum
// error, and its Jacobians, through the library's automatic differentiation and
// assembled by the linear solvers, against central differences of the left
// perturbation.
#include "SLAM/Mapper/LoopClosing/PoseGraphTransform.h"

#include "AR/Math/ADSeeding.h"
#include "AR/Math/Optimization/DenseLinearSolver.h"
#include "AR/Math/Optimization/DiagonalSolver.h"
#include "AR/Math/Optimization/SparseLinearSolver.h"
#include "AR/Math/Optimization/SparseLinearSolverMT.h"
#include "AR/Math/Optimization/System.h"
#include "AR/Math/Optimization/TableKernel.h"
#include "AR/Math/Optimization/VariableDimSort.h"
#include "AR/Math/SE3.h"
#include "AR/Math/SO3.h"
#include "AR/Math/ad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using AR::Math::SE3;
using AR::Math::SO3;
using AR::Math::Vector;
using SLAM::Mapper::MapOptimizer::ADCosts::PoseGraph_Transform;
namespace Opt = AR::Math::Optimization;

namespace {

// The arguments are a rotation vector in radians and the translation itself. Only the rotation
// goes through exp, so (tx, ty, tz) ends up unchanged in the pose, unlike with SE3::exp, where the
// rotation also acts on the translation part.
SE3<float> makePose(float wx, float wy, float wz, float tx, float ty, float tz) {
    return SE3<float>(SO3<float>::exp(Vector<float, 3>(wx, wy, wz)), Vector<float, 3>(tx, ty, tz));
}

// Evaluates the cost in plain float and copies the result out. Slots 0 to 8 hold the rotation
// difference row by row and slots 9 to 11 the translation difference, an order that the expected
// arrays and Jacobian rows below rely on.
std::vector<float> residualOf(const PoseGraph_Transform& cost, const SE3<float>& x1, const SE3<float>& x2) {
    Vector<float, 12> r;
    cost(r, x1, x2);
    std::vector<float> out(12);
    for (int i = 0; i < 12; ++i) out[i] = r.getItem(i);
    return out;
}

TEST(PoseGraphTransformTest, RotationAboutZAgainstTheIdentity) {
    PoseGraph_Transform cost;  // T_m = identity
    const float angles[] = {0.3f, -1.1f, float(M_PI / 2)};
    for (float theta : angles) {
        // P = x2 * x1^-1 with x1 the identity.
        const SE3<float> x2 = makePose(0.0f, 0.0f, theta, 0.0f, 0.0f, 0.0f);
        const std::vector<float> r = residualOf(cost, SE3<float>(), x2);
        const float c = std::cos(theta), s = std::sin(theta);
        // This is T_m minus P, row by row, with P = [c -s 0; s c 0; 0 0 1], so the sine is
        // positive in slot 1 and negative in slot 3. For theta = 0.3 the first five entries are
        // about 0.0447, 0.2955, 0, -0.2955, 0.0447.
        const float expected[12] = {1 - c, s, 0, -s, 1 - c, 0, 0, 0, 0, 0, 0, 0};
        for (int i = 0; i < 12; ++i) EXPECT_NEAR(expected[i], r[i], 2e-6f) << theta << " " << i;
    }
}

TEST(PoseGraphTransformTest, ErrorIsThePlainSumOfSquares) {
    // A quarter turn: four entries of magnitude 1, error 4 (no factor one half).
    PoseGraph_Transform quarter;
    // Each edge gets its own two pose objects, because the system finds variables by address. The
    // default poses are identities, so the second edge differs from its measurement only by the
    // translation.
    SE3<float> a, b = makePose(0.0f, 0.0f, float(M_PI / 2), 0.0f, 0.0f, 0.0f);
    // A second edge with a translation mismatch (1, 2, 2): error 9.
    PoseGraph_Transform shifted;
    shifted.transform = makePose(0, 0, 0, 1.0f, 2.0f, 2.0f);
    SE3<float> c, d;
    Opt::System<float> system;
    system.addAD<12>(quarter, a, b);
    system.addAD<12>(shifted, c, d);
    float total = 0.0f;
    // Summing over the sets gives the total whether the two edges share one set or not: 4 + 9 =
    // 13. A factor of one half would give 6.5.
    for (auto it = system.constraintSets.begin(); it != system.constraintSets.end(); ++it)
        total += it->second->evaluate(system, false);
    EXPECT_NEAR(13.0f, total, 1e-5f);
}

TEST(PoseGraphTransformTest, PureTranslationMismatch) {
    const SE3<float> x1 = makePose(0.2f, -0.1f, 0.4f, 1.0f, -2.0f, 0.5f);
    const SE3<float> x2 = makePose(-0.3f, 0.5f, 0.1f, 0.3f, 0.7f, -1.5f);
    PoseGraph_Transform cost;
    // The measurement is first made equal to x2 * x1^-1, which would give a zero residual. The
    // shift added next is then the entire mismatch, and since the residual is measurement minus P
    // it appears with its sign unchanged.
    cost.transform = x2 * x1.inverse();
    const float d[3] = {0.25f, -0.5f, 1.5f};
    for (int i = 0; i < 3; ++i) cost.transform.translation().getItem(i) += d[i];
    const std::vector<float> r = residualOf(cost, x1, x2);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(0.0f, r[i], 1e-6f) << i;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(d[i], r[9 + i], 1e-5f) << i;
}

// A turn about z and a shift d together: the weight scales all twelve entries.
TEST(PoseGraphTransformTest, WeightScalesTheWholeResidual) {
    // The angle and the shift are both small but not zero, so the rotation and translation slots
    // each hold values that show whether the weight reached them. With w = 30 the sine entry is
    // about 0.6 and the first shift entry 0.09.
    const float theta = 0.02f;
    const float d[3] = {0.003f, -0.001f, 0.002f};
    const float weights[] = {1.0f, 30.0f, 0.5f};
    for (float w : weights) {
        PoseGraph_Transform cost;
        EXPECT_EQ(1.0f, cost.weight);
        cost.weight = w;
        cost.transform = makePose(0.0f, 0.0f, 0.0f, d[0], d[1], d[2]);
        // x1 the identity, x2 a turn about z that keeps the origin: t_P = 0.
        const std::vector<float> r = residualOf(cost, SE3<float>(), makePose(0.0f, 0.0f, theta, 0.0f, 0.0f, 0.0f));
        const float c = std::cos(theta), s = std::sin(theta);
        const float expected[12] = {1 - c, s, 0, -s, 1 - c, 0, 0, 0, 0, d[0], d[1], d[2]};
        // The weight multiplies the residual, not the squared error, so an edge of weight 30
        // counts 900 times in the sum of squares. Rounding grows with the weight as well, hence
        // the scaled tolerance.
        for (int i = 0; i < 12; ++i) EXPECT_NEAR(w * expected[i], r[i], 2e-6f * w) << w << " " << i;
    }
}

TEST(PoseGraphTransformTest, CommonWorldMotionLeavesTheResidual) {
    const SE3<float> x1 = makePose(0.2f, -0.1f, 0.4f, 1.0f, -2.0f, 0.5f);
    const SE3<float> x2 = makePose(-0.3f, 0.5f, 0.1f, 0.3f, 0.7f, -1.5f);
    const SE3<float> W = makePose(0.7f, 0.2f, -0.4f, 3.0f, 1.0f, -2.0f);
    PoseGraph_Transform cost;
    cost.transform = makePose(0.1f, 0.1f, 0.1f, 0.5f, 0.5f, 0.5f);
    const std::vector<float> before = residualOf(cost, x1, x2);
    // W is applied on the right of both poses and cancels: (x2 W)(x1 W)^-1 = x2 W W^-1 x1^-1 = x2
    // x1^-1. A factor on the left would not cancel. The extra float products are why the tolerance
    // is wider than for a single evaluation.
    const std::vector<float> after = residualOf(cost, x1 * W, x2 * W);
    for (int i = 0; i < 12; ++i) EXPECT_NEAR(before[i], after[i], 2e-5f) << i;
}

// Central differences in double of the residual under x <- exp(delta) x.
void numericJacobian(const PoseGraph_Transform& cost, const SE3<float>& x1, const SE3<float>& x2, double J[12][12]) {
    // The step balances two errors. The residuals are floats, so an entry near 3 carries rounding
    // of about 2e-7, which divided by 2h gives roughly 1e-4, while the truncation error is of
    // order h^2 = 1e-6. A much smaller step would let the rounding dominate.
    const float h = 1e-3f;
    // Columns 0 to 5 move x1 and columns 6 to 11 move x2, with the other pose held fixed. For k =
    // 8 the step goes into component 2 of the increment of x2.
    for (int k = 0; k < 12; ++k) {
        Vector<float, 6> d(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
        d.getItem(k % 6) = h;
        const SE3<float> p1 = k < 6 ? SE3<float>::exp(d) * x1 : x1, p2 = k < 6 ? x2 : SE3<float>::exp(d) * x2;
        d.getItem(k % 6) = -h;
        const SE3<float> m1 = k < 6 ? SE3<float>::exp(d) * x1 : x1, m2 = k < 6 ? x2 : SE3<float>::exp(d) * x2;
        const std::vector<float> rp = residualOf(cost, p1, p2), rm = residualOf(cost, m1, m2);
        for (int i = 0; i < 12; ++i) J[i][k] = (double(rp[i]) - double(rm[i])) / (2.0 * h);
    }
}

// One edge between two general poses, with its numeric Jacobian and residual as reference. The
// tests register x1 and x2 with a system by address, so the same object has to be used from addAD
// to the variable lookup.
struct Fixture {
    explicit Fixture(float weight = 1.0f)
        : x1(makePose(0.2f, -0.1f, 0.4f, 1.0f, -2.0f, 0.5f)), x2(makePose(-0.3f, 0.5f, 0.1f, 0.3f, 0.7f, -1.5f)) {
        // This measurement differs from x2 * x1^-1, so the residual is not zero. With a perfect
        // fit b would vanish and the comparisons of the right-hand side would show nothing.
        cost.transform = makePose(0.1f, -0.2f, 0.3f, 0.5f, -0.5f, 1.0f);
        cost.weight = weight;
        // The transform and the weight must be set before this call. J and r then both include the
        // weight, and the normal equations built from them need no further scaling.
        numericJacobian(cost, x1, x2, J);
        r = residualOf(cost, x1, x2);
    }
    SE3<float> x1, x2;
    PoseGraph_Transform cost;
    double J[12][12];
    std::vector<float> r;
};

TEST(PoseGraphTransformTest, AutomaticJacobianMatchesCentralDifferences) {
    const float weights[] = {1.0f, 30.0f};
    for (float w : weights) {
        Fixture f(w);
        typedef AR::Math::ad<float, 12> AD;
        // The second argument is the first derivative slot the pose occupies: x1 takes 0 to 5 and
        // x2 takes 6 to 11. That is the column order of numericJacobian, so entry k of der()
        // compares directly with column k.
        const SE3<AD> a1 = AR::Math::makeADSE3<12>(f.x1, 0);
        const SE3<AD> a2 = AR::Math::makeADSE3<12>(f.x2, 6);
        Vector<AD, 12> r;
        f.cost(r, a1, a2);
        for (int i = 0; i < 12; ++i) {
            EXPECT_NEAR(f.r[i], r.getItem(i).val(), 1e-6f * w);
            for (int k = 0; k < 12; ++k)
                EXPECT_NEAR(f.J[i][k], r.getItem(i).der().getItem(k), 2e-3 * w) << w << " " << i << "," << k;
        }
    }
}

// H = J^T J and b = -J^T r of the two non-constant poses, from the numeric Jacobian.
void expectedNormalEquations(const Fixture& f, double H[12][12], double b[12]) {
    // Rows and columns stay in the order x1, x2 whatever indices the system assigns. Callers
    // translate them into solver positions.
    for (int a = 0; a < 12; ++a) {
        b[a] = 0.0;
        // The minus sign is that of the Gauss-Newton step, H * delta = -J^T r. The solvers are
        // expected to store b with this sign already applied.
        for (int i = 0; i < 12; ++i) b[a] -= f.J[i][a] * double(f.r[i]);
        for (int c = 0; c < 12; ++c) {
            H[a][c] = 0.0;
            for (int i = 0; i < 12; ++i) H[a][c] += f.J[i][a] * f.J[i][c];
        }
    }
}

// Runs the assembly but no solve, so the tests can read the solver's H and b directly. The indices
// are returned because the variable sort may put either pose first, and they are read only after
// system.setup.
template <class SOLVER>
void linearizeInto(Fixture& f, Opt::System<float>& system, SOLVER& solver, size_t& i1, size_t& i2) {
    system.addAD<12>(f.cost, f.x1, f.x2);
    system.setup(Opt::VariableDimSort<float>());
    i1 = system.variables.find(static_cast<void*>(&f.x1))->second->index();
    i2 = system.variables.find(static_cast<void*>(&f.x2))->second->index();
    AR::Common::Vector<unsigned> dims;
    dims.push_back(6);
    dims.push_back(6);
    // An edge couples its two poses, so the pattern needs the off-diagonal block besides the two
    // diagonal ones. Only the upper one, (0, 1), is listed. Both poses have six dimensions, so
    // dims is the same in either variable order.
    AR::Common::Vector<Opt::Coordinate> nz;
    nz.push_back(Opt::Coordinate(0, 0));
    nz.push_back(Opt::Coordinate(0, 1));
    nz.push_back(Opt::Coordinate(1, 1));
    solver.setup(dims, nz);
    solver.clear();
    for (auto it = system.constraintSets.begin(); it != system.constraintSets.end(); ++it)
        it->second->linearize(system, solver);
}

TEST(PoseGraphTransformTest, DenseAssemblyMatchesTheNumericNormalEquations) {
    Fixture f;
    double H[12][12], b[12];
    expectedNormalEquations(f, H, b);
    Opt::System<float> system;
    Opt::DenseLinearSolver<float, Opt::TableKernel<float>> dense;
    size_t i1 = 0, i2 = 0;
    linearizeInto(f, system, dense, i1, i2);
    // Maps a reference index to the solver's. If x2 has index 0 and x1 index 1, off is {6, 0}, and
    // a = 8, component 2 of x2, is found at off[1] + 2 = 2.
    const size_t off[2] = {i1 * 6, i2 * 6};
    for (int a = 0; a < 12; ++a) {
        EXPECT_NEAR(b[a], dense.b.getItem(off[a / 6] + a % 6), 5e-3) << a;
        for (int c = 0; c < 12; ++c) {
            size_t row = off[a / 6] + a % 6, col = off[c / 6] + c % 6;
            // The dense solver keeps the lower triangle of blocks.
            if (row / 6 < col / 6) continue;
            EXPECT_NEAR(H[a][c], dense.H.getItem(row, col), 5e-3) << a << "," << c;
        }
    }
}

// The full matrix of a block-sparse normal matrix (upper blocks mirrored).
template <class S>
std::vector<double> denseOf(const S& s) {
    std::vector<double> H(144, 0.0);
    // A is stored by block columns: p[c] to p[c + 1] delimit the entries of column c, ind gives
    // each entry's block row, and x[e] holds its 36 values row by row.
    for (unsigned c = 0; c < s.A.size(); ++c) {
        for (unsigned e = s.A.p[c]; e < s.A.p[c + 1]; ++e) {
            const unsigned r = s.A.ind[e];
            for (unsigned i = 0; i < 6; ++i)
                for (unsigned j = 0; j < 6; ++j) {
                    const double v = s.A.x[e][i * 6 + j];
                    // An entry and its mirror image are written together. For block row 0, block
                    // column 1, i = 2 and j = 3, these are positions 33 and 110 of the 12 by 12
                    // array.
                    H[(r * 6 + i) * 12 + c * 6 + j] = v;
                    H[(c * 6 + j) * 12 + r * 6 + i] = v;
                }
        }
    }
    return H;
}

// Shared by the single-threaded and multithreaded solvers, which must therefore expose the same A
// and b members. Because denseOf fills both triangles, all 144 entries are compared, with no
// blocks skipped as in the dense test.
template <class S>
void expectSparseMatches() {
    Fixture f;
    double H[12][12], b[12];
    expectedNormalEquations(f, H, b);
    Opt::System<float> system;
    S sparse;
    size_t i1 = 0, i2 = 0;
    linearizeInto(f, system, sparse, i1, i2);
    const std::vector<double> full = denseOf(sparse);
    const size_t off[2] = {i1 * 6, i2 * 6};
    for (int a = 0; a < 12; ++a) {
        EXPECT_NEAR(b[a], sparse.b.getItem(off[a / 6] + a % 6), 5e-3) << a;
        for (int c = 0; c < 12; ++c)
            EXPECT_NEAR(H[a][c], full[(off[a / 6] + a % 6) * 12 + off[c / 6] + c % 6], 5e-3) << a << "," << c;
    }
}

TEST(PoseGraphTransformTest, SparseAssemblyMatchesTheNumericNormalEquations) {
    expectSparseMatches<Opt::SparseLinearSolver<float, Opt::TableKernel<float>>>();
}

TEST(PoseGraphTransformTest, MultithreadedSparseAssemblyMatchesTheNumericNormalEquations) {
    expectSparseMatches<Opt::SparseLinearSolverMT<float, Opt::TableKernel<float>>>();
}

TEST(PoseGraphTransformTest, DiagonalAssemblyKeepsEachPosesOwnBlock) {
    Fixture f;
    double H[12][12], b[12];
    expectedNormalEquations(f, H, b);
    Opt::System<float> system;
    system.addAD<12>(f.cost, f.x1, f.x2);
    system.setup(Opt::VariableDimSort<float>());
    AR::Common::Vector<uint32_t> labels;
    labels.push_back(0);
    labels.push_back(0);
    Opt::DiagonalSolver<float> diagonal;
    // This solver is set up from the system itself instead of from dims and a block pattern, with
    // one label pushed per pose.
    diagonal.setup(system, labels);
    for (auto it = system.constraintSets.begin(); it != system.constraintSets.end(); ++it)
        it->second->linearize(system, diagonal);
    const size_t index[2] = {system.variables.find(static_cast<void*>(&f.x1))->second->index(),
                             system.variables.find(static_cast<void*>(&f.x2))->second->index()};
    for (int v = 0; v < 2; ++v) {
        // Each pose has one run of floats starting at its offset: 36 values of its 6 by 6 block,
        // row by row, then the 6 values of b. That is why b is read from block[36 + a]. The
        // coupling between x1 and x2 is not compared here.
        const float* block = diagonal.values.begin() + diagonal.offset[index[v]];
        for (int a = 0; a < 6; ++a) {
            EXPECT_NEAR(b[v * 6 + a], block[36 + a], 5e-3) << v << " " << a;
            for (int c = 0; c < 6; ++c) EXPECT_NEAR(H[v * 6 + a][v * 6 + c], block[a * 6 + c], 5e-3);
        }
    }
}

TEST(PoseGraphTransformTest, ConstantVariableContributesNoBlock) {
    Fixture f;
    double H[12][12], b[12];
    expectedNormalEquations(f, H, b);
    Opt::System<float> system;
    system.addAD<12>(f.cost, f.x1, f.x2);
    // The pose is marked constant before setup, which then leaves x2 as the single active
    // variable. The assertion stops the test if that is not so, because the solver below is sized
    // for exactly one block of six.
    system.setConstant(f.x1);
    system.setup(Opt::VariableDimSort<float>());
    ASSERT_EQ(1u, system.activeVariables.size());
    AR::Common::Vector<unsigned> dims;
    dims.push_back(6);
    AR::Common::Vector<Opt::Coordinate> nz;
    nz.push_back(Opt::Coordinate(0, 0));
    Opt::DenseLinearSolver<float, Opt::TableKernel<float>> dense;
    dense.setup(dims, nz);
    dense.clear();
    for (auto it = system.constraintSets.begin(); it != system.constraintSets.end(); ++it)
        it->second->linearize(system, dense);
    // Holding x1 fixed removes its rows and columns but changes neither the residual nor the
    // derivatives by x2. The block at 0 must therefore equal rows and columns 6 to 11 of the full
    // reference.
    for (int a = 0; a < 6; ++a) {
        EXPECT_NEAR(b[6 + a], dense.b.getItem(a), 5e-3) << a;
        for (int c = 0; c < 6; ++c) EXPECT_NEAR(H[6 + a][6 + c], dense.H.getItem(a, c), 5e-3);
    }
}

}  // namespace
