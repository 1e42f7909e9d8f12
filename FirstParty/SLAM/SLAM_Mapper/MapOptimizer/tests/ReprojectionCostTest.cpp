// Reprojection costs: the analytic residual and Jacobians against finite
// differences of the left update and against the automatic form, the depth
// floor, the Tukey weighting of a set, and the split of the analytic set's
// linearisation over two threads.
#include "MapOptimizerScene.h"

#include "SLAM/Mapper/MapOptimizer/ADCosts.h"
#include "SLAM/Mapper/MapOptimizer/BA.h"
#include "SLAM/Mapper/MapOptimizer/DerivedCosts.h"

#include "AR/Math/Optimization/SparseLinearSolver.h"
#include "AR/Math/Optimization/VariableDimSort.h"
#include "AR/Math/ad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace MapOptimizerTest;
using AR::Math::SE3;
using AR::Math::Vector;
using SLAM::Mapper::MapOptimizer::BA;
namespace DerivedCosts = SLAM::Mapper::MapOptimizer::DerivedCosts;
namespace ADCosts = SLAM::Mapper::MapOptimizer::ADCosts;
namespace Opt = AR::Math::Optimization;

namespace {

// The concrete type behind the set pointers that the tests below cast with static_cast. It must
// stay identical to what BA and System::add create for the analytic cost, since the cast is
// unchecked.
typedef Opt::Constraint2<float, 2, DerivedCosts::Projection, SE3<float>, Vector<float, 3>, Opt::TukeyWeight<float>>
    AnalyticSet;

void evaluateAnalytic(const DerivedCosts::Projection& cost, const SE3<float>& pose, const Vector<float, 3>& p,
                      float r[2], float Jp[12], float Jl[6]) {
    // The cost reads its variables through untyped pointers, pose first and point second, so the
    // order here is part of its interface. The const_casts only satisfy the void* type. Jacobians
    // are row-major, Jp[i * 6 + k] and Jl[i * 3 + k], and a null pointer asks for the residual
    // alone.
    void* values[2] = {const_cast<SE3<float>*>(&pose), const_cast<Vector<float, 3>*>(&p)};
    float* jacobians[2] = {Jp, Jl};
    cost.evaluate(r, values, jacobians);
}

// Central differences in double of the residual under T <- exp(delta) T and p <- p + delta.
void numericJacobians(const DerivedCosts::Projection& cost, const SE3<float>& pose, const Vector<float, 3>& p,
                      double Jp[12], double Jl[6]) {
    // The step is a compromise for single precision: rounding of about 1e-7 in each residual
    // becomes at most about 1e-4 after division by 0.002, well inside the 2e-3 tolerance. A much
    // smaller step would let the rounding dominate.
    const float h = 1e-3f;
    for (int k = 0; k < 6; ++k) {
        Vector<float, 6> d(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
        d.getItem(k) = h;
        // The perturbation multiplies from the left, in camera coordinates, with translation in
        // entries 0-2 and rotation in 3-5. A right-hand update would give different derivatives
        // for any pose other than the identity.
        const SE3<float> plus = SE3<float>::exp(d) * pose;
        d.getItem(k) = -h;
        const SE3<float> minus = SE3<float>::exp(d) * pose;
        float rp[2], rm[2];
        evaluateAnalytic(cost, plus, p, rp, nullptr, nullptr);
        evaluateAnalytic(cost, minus, p, rm, nullptr, nullptr);
        for (int i = 0; i < 2; ++i) Jp[i * 6 + k] = (double(rp[i]) - double(rm[i])) / (2.0 * h);
    }
    for (int k = 0; k < 3; ++k) {
        Vector<float, 3> plus = p, minus = p;
        plus.getItem(k) += h;
        minus.getItem(k) -= h;
        float rp[2], rm[2];
        evaluateAnalytic(cost, pose, plus, rp, nullptr, nullptr);
        evaluateAnalytic(cost, pose, minus, rm, nullptr, nullptr);
        for (int i = 0; i < 2; ++i) Jl[i * 3 + k] = (double(rp[i]) - double(rm[i])) / (2.0 * h);
    }
}

SE3<float> somePose() {
    return SE3<float>(AR::Math::SO3<float>::exp(vec(0.1f, -0.2f, 0.05f)), vec(0.3f, -0.1f, 0.4f));
}

}  // namespace

TEST(ReprojectionCostTest, AnalyticJacobiansMatchFiniteDifferences) {
    // A second camera's transformation, applied after the pose. The pose Jacobian must still be
    // taken with respect to the keyframe pose, so the cases with E check that its rotation is
    // carried through the chain rule. The cost keeps only the address of E.
    const SE3<float> E(AR::Math::SO3<float>::exp(vec(0.02f, 0.1f, -0.03f)), vec(-0.12f, 0.01f, 0.003f));
    struct Case {
        const SE3<float>* transformation;
        Vector<float, 3> point;
    };
    const Case cases[] = {{nullptr, vec(0.5f, -0.3f, 3.0f)},
                          {nullptr, vec(-1.0f, 0.8f, 5.0f)},
                          {&E, vec(0.5f, -0.3f, 3.0f)},
                          {&E, vec(-1.0f, 0.8f, 5.0f)}};
    for (const Case& c : cases) {
        const DerivedCosts::Projection cost(0.1f, -0.05f, c.transformation);
        float r[2], Jp[12], Jl[6];
        evaluateAnalytic(cost, somePose(), c.point, r, Jp, Jl);
        double nJp[12], nJl[6];
        numericJacobians(cost, somePose(), c.point, nJp, nJl);
        for (int i = 0; i < 12; ++i) EXPECT_NEAR(Jp[i], nJp[i], 2e-3) << "pose entry " << i;
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(Jl[i], nJl[i], 2e-3) << "point entry " << i;
    }
}

TEST(ReprojectionCostTest, PointOnTheAxisAtDepthTwo) {
    // Worked by hand: with z = 2 a shift along x changes x/z by 1/2, a turn about y moves x by z
    // and so changes x/z by 1, and a turn about x moves y by -z, which gives -1. Depth changes
    // have no effect since x = y = 0. These values are exact in binary, so equality is tested.
    const DerivedCosts::Projection cost(0.0f, 0.0f, nullptr);
    const SE3<float> identity;
    const Vector<float, 3> p(0.0f, 0.0f, 2.0f);
    float r[2], Jp[12], Jl[6];
    evaluateAnalytic(cost, identity, p, r, Jp, Jl);
    EXPECT_EQ(r[0], 0.0f);
    EXPECT_EQ(r[1], 0.0f);
    const float expectedPose[12] = {0.5f, 0, 0, 0, 1, 0, 0, 0.5f, 0, -1, 0, 0};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(Jp[i], expectedPose[i]) << i;
    const float expectedPoint[6] = {0.5f, 0, 0, 0, 0.5f, 0};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(Jl[i], expectedPoint[i]) << i;
    // Weight 1 for any positive threshold: s = 0.
    Opt::TukeyWeight<float> weight;
    // The threshold is compared with squared norms, and its reciprocal is stored next to it. Code
    // that sets one by hand must set the other to match.
    weight.threshold = 1e-12f;
    weight.inverse = 1e12f;
    EXPECT_EQ(weight.evaluate(r[0] * r[0] + r[1] * r[1]).first, 1.0f);
}

TEST(ReprojectionCostTest, AnalyticAgreesWithAutomaticForPositiveDepth) {
    const ADCosts::Projection adCost(0.1f, -0.05f);
    const DerivedCosts::Projection cost(0.1f, -0.05f, nullptr);
    const Vector<float, 3> points[] = {vec(0.5f, -0.3f, 3.0f), vec(-1.0f, 0.8f, 5.0f), vec(0.0f, 0.0f, 0.9f)};
    for (const Vector<float, 3>& p : points) {
        // Nine derivatives: the pose takes 0-5 and the point 6-8, hence the offset of 6 when the
        // point's derivatives are compared.
        typedef AR::Math::ad<float, 9> S;
        const SE3<S> pose = AR::Math::makeADSE3<9>(somePose(), 0);
        const Vector<S, 3> point = AR::Math::makeADVector<9>(p, 6);
        Vector<S, 2> adResidual;
        adCost(adResidual, pose, point);
        float r[2], Jp[12], Jl[6];
        evaluateAnalytic(cost, somePose(), p, r, Jp, Jl);
        for (int i = 0; i < 2; ++i) {
            EXPECT_NEAR(r[i], adResidual.getItem(i).val(), 1e-6f);
            for (int k = 0; k < 6; ++k) EXPECT_NEAR(Jp[i * 6 + k], adResidual.getItem(i).der().getItem(k), 1e-5f);
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(Jl[i * 3 + k], adResidual.getItem(i).der().getItem(6 + k), 1e-5f);
        }
        // The same cost evaluated with plain floats must give the same value as with derivative
        // numbers.
        Vector<float, 2> plain;
        adCost(plain, somePose(), p);
        EXPECT_NEAR(plain.getItem(0), r[0], 1e-6f);
    }
}

TEST(ReprojectionCostTest, DepthFloorOfTheAnalyticFormOnly) {
    struct Case {
        float depth;
        float analyticInverseDepth;
        float automaticInverseDepth;
    };
    // The floor acts on the inverse depth, at 0.001. Depth 2000 gives 0.0005, which is raised to
    // 0.001, and depth -2 gives -0.5, which is raised as well, so a point behind the camera
    // projects close to the centre. At depth 4 both forms use 0.25. The automatic form has no
    // floor, so the two agree only for depths above 0 and up to 1000.
    const Case cases[] = {{2000.0f, 0.001f, 1.0f / 2000.0f}, {-2.0f, 0.001f, -0.5f}, {4.0f, 0.25f, 0.25f}};
    for (const Case& c : cases) {
        const Vector<float, 3> p(1.0f, 2.0f, c.depth);
        const SE3<float> identity;
        float r[2];
        evaluateAnalytic(DerivedCosts::Projection(0.0f, 0.0f, nullptr), identity, p, r, nullptr, nullptr);
        EXPECT_FLOAT_EQ(r[0], 1.0f * c.analyticInverseDepth) << c.depth;
        EXPECT_FLOAT_EQ(r[1], 2.0f * c.analyticInverseDepth) << c.depth;
        Vector<float, 2> a;
        ADCosts::Projection(0.0f, 0.0f)(a, identity, p);
        EXPECT_FLOAT_EQ(a.getItem(0), 1.0f * c.automaticInverseDepth) << c.depth;
        EXPECT_FLOAT_EQ(a.getItem(1), 2.0f * c.automaticInverseDepth) << c.depth;
    }
}

TEST(ReprojectionCostTest, DepthZeroGivesNoInfinity) {
    const Vector<float, 3> p(1.0f, 2.0f, 0.0f);
    const SE3<float> identity;
    float r[2], Jp[12], Jl[6];
    evaluateAnalytic(DerivedCosts::Projection(0.0f, 0.0f, nullptr), identity, p, r, Jp, Jl);
    // The inverse depth takes the floor value, so x = 1 gives 0.001.
    EXPECT_FLOAT_EQ(r[0], 0.001f);
    // An identity transformation passed by address still takes the path with a transformation,
    // whose Jacobians need their own check at depth zero.
    const SE3<float> E(AR::Math::SO3<float>(), vec(0.0f, 0.0f, 0.0f));
    const AR::Math::Vector<float, 3> q(1.0f, 2.0f, 0.0f);
    evaluateAnalytic(DerivedCosts::Projection(0.0f, 0.0f, &E), identity, q, r, Jp, Jl);
    for (int i = 0; i < 12; ++i) EXPECT_TRUE(std::isfinite(Jp[i])) << i;
    Vector<float, 2> a;
    ADCosts::Projection(0.0f, 0.0f)(a, identity, p);
    EXPECT_TRUE(std::isfinite(a.getItem(0)));
}

// Two keyframes of one map, the second a stereo partner of the first.
TEST(ReprojectionCostTest, IdentityCameraTransformationIsDropped) {
    for (int variant = 0; variant < 2; ++variant) {
        Scene scene;
        SLAM::Pose E;
        // The smallest deviation counts: with -1e-7 in one entry the transformation has to be
        // kept, so the test for identity must be exact and not use a tolerance.
        if (variant == 1) E.translation().getItem(0) = -1e-7f;  // one entry off
        scene.map->addCameraTransformation(SLAM::Pose());
        scene.map->addCameraTransformation(E);
        SLAM::SourceKeyframe* a = scene.addKeyframe(1, Scene::truePose(1), true, 0);
        SLAM::SourceKeyframe* b = scene.addKeyframe(2, Scene::truePose(2), true, 0);
        // The partner's pose is the transformation applied to the primary's, so the observation
        // made through it agrees with the term that BA builds from the primary's pose and E.
        SLAM::SourceKeyframe* s = scene.addKeyframe(3, E * a->getPose(), false, 1);
        scene.group(a, s);
        SLAM::SourceMapPoint* p = scene.addPoint(vec(0.3f, 0.2f, 5.0f));
        scene.observeExactly(p, a);
        scene.observeExactly(p, b);
        scene.observeExactly(p, s);
        SLAM::SourceMapSlice slice;
        slice.reset(scene.map);
        slice.addKeyframe(a->getId());
        slice.addKeyframe(s->getId());
        slice.addKeyframe(b->getId());
        slice.addMapPoint(p->getId());
        BA ba;
        ba.automaticDifferentiation = false;
        ba.useStereoObservations = true;
        ASSERT_TRUE(ba.prepare(slice, SLAM::KeyframeId(), false, "", nullptr));
        ASSERT_EQ(ba.activeMeasurements.size(), 3u);
        unsigned withTransformation = 0;
        for (unsigned i = 0; i < 3; ++i) {
            // The measurements are searched by keyframe, which keeps the test independent of the
            // order in which prepare lists them. Terms of the primary camera must carry no
            // transformation in either variant.
            if (ba.activeMeasurements[i].keyframe != s) {
                EXPECT_EQ(ba.derivedProjectionCosts[i].cameraTransformation, nullptr);
                continue;
            }
            if (ba.derivedProjectionCosts[i].cameraTransformation) ++withTransformation;
        }
        EXPECT_EQ(withTransformation, variant == 1 ? 1u : 0u) << variant;
        // Three terms on two pose variables (the secondary's term is on the primary's pose).
        EXPECT_EQ(ba.numConstraints(), 3u);
        // Two poses and one point; the partner's own pose is not a variable.
        EXPECT_EQ(ba.numVariables(), 3u);
    }
}

namespace {

// n analytic constraints on the on-axis point at depth 2 (identity poses),
// each observed so that its squared norm is s[i].
struct WeightedSet {
    // Each constraint has its own pose and point, so no two share a block of the normal equations.
    // The vectors are filled before the first add and not resized afterwards, because the system
    // is given references into them and the address of weight. For the same reason an instance
    // should not be copied.
    explicit WeightedSet(const std::vector<float>& s) : poses(s.size()), points(s.size(), vec(0.0f, 0.0f, 2.0f)) {
        costs.reserve(s.size());
        // The point projects to (0, 0), so observing it at (sqrt(s), 0) leaves a residual with
        // squared norm s.
        for (size_t i = 0; i < s.size(); ++i) costs.push_back(DerivedCosts::Projection(std::sqrt(s[i]), 0.0f, nullptr));
        for (size_t i = 0; i < s.size(); ++i) system.add<2>(costs[i], poses[i], points[i], &weight);
    }
    // All constraints have the same cost type and weight and land in a single set, the first one
    // in the map.
    AnalyticSet& set() { return *static_cast<AnalyticSet*>(system.constraintSets.begin()->second); }

    std::vector<DerivedCosts::Projection> costs;
    std::vector<SE3<float>> poses;
    std::vector<Vector<float, 3>> points;
    Opt::TukeyWeight<float> weight;
    Opt::System<float> system;
};

double tukeyThreshold(double median, size_t n) {
    // The expected threshold as a squared distance, ready for comparison with squared norms. The
    // first factor corrects for small sets: it is about 1.357 for n = 10 and 3.5 for n = 4. At n =
    // 3 its denominator is zero, so n must be at least 4.
    const double c = (1.0 + 5.0 / (2.0 * double(n) - 6.0)) * 1.4826 * std::sqrt(median) * 4.6851;
    return c * c;
}

}  // namespace

TEST(ReprojectionCostTest, TenConstraintsWithOneOutlier) {
    std::vector<float> s(9, 0.0001f);
    s.push_back(1.0f);
    WeightedSet w(s);
    // Passing true re-estimates the threshold from the current residuals before they are weighted.
    // The median of nine values of 0.0001 and one of 1 is 0.0001, so the outlier has no influence
    // on it.
    const float value = w.set().evaluate(w.system, true);
    const double c2 = tukeyThreshold(0.0001, 10);
    EXPECT_NEAR(c2, 0.00889, 1e-5);
    EXPECT_NEAR(w.weight.threshold, c2, 1e-7);
    // The weight is (1 - s / c2)^2, here (1 - 0.01125)^2. The set's value is the sum of weight
    // times squared norm, to which the outlier, far beyond the threshold, adds nothing. The second
    // result of evaluate tells whether the squared norm lies inside the threshold.
    const double w9 = (1.0 - 0.0001 / c2) * (1.0 - 0.0001 / c2);
    EXPECT_NEAR(w9, 0.9776, 1e-4);
    EXPECT_NEAR(value, 9 * 0.0001 * w9, 1e-7);
    EXPECT_NEAR(value, 0.00088, 1e-5);
    EXPECT_FALSE(w.weight.evaluate(1.0f).second);
}

TEST(ReprojectionCostTest, FourConstraintsAllNearlyWeightOne) {
    WeightedSet w({0.01f, 0.04f, 0.09f, 0.16f});
    w.set().evaluate(w.system, true);
    // For an even count the upper of the two middle values is taken, 0.09 and not the mean 0.065.
    // The threshold is then about 53.2, and the largest norm, 0.16, still has a weight of about
    // 0.994.
    const double c2 = tukeyThreshold(0.09, 4);
    EXPECT_NEAR(std::sqrt(c2), 7.293, 1e-3);
    EXPECT_NEAR(w.weight.threshold, c2, 1e-3);
    for (float s : {0.01f, 0.04f, 0.09f, 0.16f}) {
        const float weight = w.weight.evaluate(s).first;
        EXPECT_GT(weight, 0.993f);
        EXPECT_LE(weight, 1.0f);
    }
}

TEST(ReprojectionCostTest, ThreeConstraintsAreUnweighted) {
    // Three residuals are too few for the estimate, so the weight is switched off: the huge
    // threshold and the zero reciprocal make every weight 1, and the value is the plain sum 0.01 +
    // 0.5 + 3.
    WeightedSet w({0.01f, 0.5f, 3.0f});
    const float value = w.set().evaluate(w.system, true);
    EXPECT_EQ(w.weight.threshold, 1e30f);
    EXPECT_EQ(w.weight.inverse, 0.0f);
    EXPECT_NEAR(value, 3.51f, 1e-5f);
}

namespace {

// The normal equations of a system after its analytic sets were linearised
// into a solver of type S (the same pattern for every solver).
template <class S>
void linearizeInto(Opt::System<float>& system, S& solver) {
    // setup comes first, since it fixes the active variables and their order, on which the block
    // sizes and coordinates below depend. The LM solver is used only for its interaction graph;
    // the equations go into the solver passed in.
    system.setup(Opt::VariableDimSort<float>());
    Opt::LMSolver<float, Opt::SparseLinearSolverMT, Opt::TableKernel> lm;
    lm.computeInteractionGraph(system);
    AR::Common::Vector<unsigned> dims;
    AR::Common::Vector<Opt::Coordinate> nz;
    for (Opt::Variable<float>* v : system.activeVariables) dims.push_back(unsigned(v->dim()));
    for (unsigned i = 0; i < system.activeVariables.size(); ++i) {
        for (const unsigned j : lm.interactionGraph.edgesOut(i)) {
            // Only blocks on and above the diagonal are listed, as (row j, column i) with j < i.
            // Leaving the loop at the first j >= i relies on the edges being in ascending order.
            if (j >= i) break;
            nz.push_back(Opt::Coordinate(j, i));
        }
        nz.push_back(Opt::Coordinate(i, i));
    }
    solver.setup(dims, nz);
    // Linearising adds to the solver's values, so they must be zeroed first. No evaluate is called
    // here: the robust thresholds have to be set by the caller beforehand.
    solver.clear();
    for (auto it = system.constraintSets.begin(); it != system.constraintSets.end(); ++it) {
        it->second->linearize(system, solver);
    }
}

}  // namespace

TEST(ReprojectionCostTest, TheOutlierLeavesTheNormalEquationsUntouched) {
    std::vector<float> s(9, 0.0001f);
    WeightedSet nine(s);
    s.push_back(1.0f);
    WeightedSet ten(s);
    ten.set().evaluate(ten.system, true);
    // Nine constraints alone would get another threshold, with a factor of 1 + 5/12 instead of 1 +
    // 5/14, and so other weights. Sharing the one estimated from ten leaves the outlier as the
    // only difference.
    nine.weight.threshold = ten.weight.threshold;
    nine.weight.inverse = ten.weight.inverse;
    // The tenth pair of variables stays in the structure, with zero blocks.
    Opt::SparseLinearSolver<float, Opt::TableKernel<float>> a, b;
    linearizeInto(nine.system, a);
    linearizeInto(ten.system, b);
    // The two systems differ in size, so their entries cannot be compared one by one. Sums of
    // absolute values can: they match only if the extra blocks add nothing, and no entries cancel
    // each other. The check that the sum is positive rules out two empty matrices.
    double sumA = 0.0, sumB = 0.0;
    for (float x : a.A.values) sumA += std::fabs(x);
    for (float x : b.A.values) sumB += std::fabs(x);
    EXPECT_GT(sumA, 0.0);
    EXPECT_FLOAT_EQ(float(sumA), float(sumB));
    double gA = 0.0, gB = 0.0;
    for (size_t i = 0; i < a.b.size(); ++i) gA += std::fabs(a.b.getItem(i));
    for (size_t i = 0; i < b.b.size(); ++i) gB += std::fabs(b.b.getItem(i));
    EXPECT_FLOAT_EQ(float(gA), float(gB));
}

TEST(ReprojectionCostTest, AllConstantPosesGiveListLLAlone) {
    Scene scene;
    scene.build(4, 60);
    for (SLAM::SourceKeyframe* kf : scene.keyframes) kf->setConstant(true);
    SLAM::SourceMapSlice slice = scene.sliceOfAll();
    BA ba;
    ba.automaticDifferentiation = false;
    ba.discardSemiConstantMapPoints = false;
    ASSERT_TRUE(ba.prepare(slice, SLAM::KeyframeId(), false, "", nullptr));
    // The four lists are built by setup, so they may be read only after it.
    ba.system.setup(Opt::VariableDimSort<float>());
    AnalyticSet& set = *static_cast<AnalyticSet*>(ba.system.constraintSets.begin()->second);
    // No pair is free on both sides: both splits are 0, every free point is high.
    EXPECT_EQ(set.lowLow.size(), 0u);
    // The first word of a list's name refers to the pose and the second to the point. Constant
    // variables count as low, so constant poses with free points fall into lowHigh.
    EXPECT_EQ(set.lowHigh.size(), ba.activeMeasurements.size());
    EXPECT_TRUE(set.highLow.empty());
    EXPECT_TRUE(set.highHigh.empty());

    // With the points constant as well, everything is low-low.
    for (SLAM::SourceMapPoint* p : scene.points) ba.system.setConstant(p->getPosition());
    // Marking the points constant takes effect on the lists only with another setup, which
    // rebuilds them in the same set object, so the reference stays usable.
    ba.system.setup(Opt::VariableDimSort<float>());
    EXPECT_EQ(set.lowLow.size(), ba.activeMeasurements.size());
}

TEST(ReprojectionCostTest, MultithreadedNormalEquationsEqualSingleThreaded) {
    Scene scene;
    scene.build(8, 400);
    scene.perturb(0.01f, 0.02f, 0.05f, 1);
    SLAM::SourceMapSlice slice = scene.sliceOfAll();
    BA ba;
    ba.automaticDifferentiation = false;
    ba.discardSemiConstantMapPoints = false;
    ASSERT_TRUE(ba.prepare(slice, keyframeUid(0), false, "", nullptr));
    ba.system.setup(Opt::VariableDimSort<float>());
    AnalyticSet& set = *static_cast<AnalyticSet*>(ba.system.constraintSets.begin()->second);
    // The scene must fill both same-side lists and at least one mixed list, or the comparison
    // would not exercise the split. The sizes adding up to the measurement count shows that no
    // measurement is dropped or counted twice.
    EXPECT_GT(set.lowLow.size(), 0u);
    EXPECT_GT(set.highHigh.size(), 0u);
    EXPECT_GT(set.highLow.size() + set.lowHigh.size(), 0u);
    EXPECT_EQ(set.lowLow.size() + set.highHigh.size() + set.highLow.size() + set.lowHigh.size(),
              ba.activeMeasurements.size());

    Opt::SparseLinearSolver<float, Opt::TableKernel<float>> serial;
    Opt::SparseLinearSolverMT<float, Opt::TableKernel<float>> threaded;
    threaded.multithreading = true;
    linearizeInto(ba.system, serial);
    linearizeInto(ba.system, threaded);
    ASSERT_EQ(serial.A.values.size(), threaded.A.values.size());
    float largest = 0.0f;
    for (float x : serial.A.values) largest = std::max(largest, std::fabs(x));
    for (size_t i = 0; i < serial.A.values.size(); ++i) {
        // The threads add the contributions in a different order, and float addition is not
        // associative, so the entries may differ by rounding: relative for entries above 1,
        // absolute below.
        EXPECT_NEAR(serial.A.values[i], threaded.A.values[i], 1e-6f * std::max(1.0f, std::fabs(serial.A.values[i])))
            << i;
    }
    for (size_t i = 0; i < serial.b.size(); ++i) {
        EXPECT_NEAR(serial.b.getItem(i), threaded.b.getItem(i), 1e-6f * std::max(1.0f, std::fabs(serial.b.getItem(i))));
    }
    // Guards against the comparison passing on two all-zero matrices.
    EXPECT_GT(largest, 0.0f);

    // Switched off, the multithreaded solver receives the serial order: equal bit for bit.
    Opt::SparseLinearSolverMT<float, Opt::TableKernel<float>> off;
    off.multithreading = false;
    linearizeInto(ba.system, off);
    // With one order of summation there is no rounding difference to allow for, so any deviation
    // here means that the switch does not restore the serial path.
    for (size_t i = 0; i < serial.A.values.size(); ++i) EXPECT_EQ(serial.A.values[i], off.A.values[i]);
}
