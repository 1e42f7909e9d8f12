// The optimiser base: its solver settings, the report before and after a
// solve, and the write-back of inverse and secondary-camera poses.
#include "MapOptimizerScene.h"

#include "SLAM/Mapper/MapOptimizer/BA.h"
#include "SLAM/Mapper/MapOptimizer/Utils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace MapOptimizerTest;
using SLAM::Mapper::MapOptimizer::BA;
using SLAM::Mapper::MapOptimizer::Base;
namespace Utils = SLAM::Mapper::MapOptimizer::Utils;

namespace {

// Splits at newlines and keeps trailing spaces, which the expected report lines contain. A final
// newline adds no empty entry, so "a\nb\n" gives two lines, while an empty line in the middle is
// kept. Empty text gives an empty vector.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            out.push_back(text.substr(start));
            break;
        }
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Compares element by element. A tolerance of 0 asks for equal values, which suits poses that must
// be untouched or come from the same computation.
void expectPoseNear(const SLAM::Pose& a, const SLAM::Pose& b, float tolerance) {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(a.rotation().getItem(i, j), b.rotation().getItem(i, j), tolerance);
        EXPECT_NEAR(a.translation().getItem(i), b.translation().getItem(i), tolerance);
    }
}

}  // namespace

// The values are compared exactly, which works because both sides are the same float literals. The
// tests that call solve turn verbose off themselves, since it is on by default.
TEST(MapOptimizerBaseTest, ConstructorLeavesTheSolverSettings) {
    Base base;
    EXPECT_EQ(base.solver.initialRegularization, 1e-5f);
    EXPECT_FALSE(base.solver.innerLoop);
    EXPECT_EQ(base.solver.variableOrder, 0u);
    EXPECT_EQ(base.solver.maxIterations, 50u);
    EXPECT_EQ(base.solver.maxUpdates, 50u);
    EXPECT_EQ(base.solver.minDeltaInf, 1e-5f);
    EXPECT_EQ(base.solver.minError, 1e-8f);
    EXPECT_EQ(base.solver.minRelError, 1e-8f);
    EXPECT_EQ(base.solver.maxRegularization, 1e20f);
    EXPECT_EQ(base.solver.timeOut, 0.0f);
    EXPECT_EQ(base.solver.minDeltaError, 1e-8f);
    EXPECT_FALSE(base.solver.reestimateOnTrial);
    EXPECT_TRUE(base.solver.verbose);
    EXPECT_TRUE(base.solver.writeBack);
    EXPECT_EQ(base.robustWeight.threshold, 1e30f);
    EXPECT_EQ(base.robustWeight.inverse, 0.0f);
    EXPECT_GE(base.report.getCapacity(), 4096u);
}

// The report can be asked for before a solve and still has all eight lines. relError 1 and
// deltaError 1000 are starting values, so non-zero numbers there do not show that a solve has run.
// The comparison covers the whole text, so the spelling and the trailing spaces are part of what
// is fixed here.
TEST(MapOptimizerBaseTest, ReportBeforeAnySolveShowsTheDefaultResult) {
    Base base;
    const std::vector<std::string> lines = splitLines(base.log("P: "));
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], "P: Solving took: 0.000000ms with 0 constrains and 0 variables ");
    EXPECT_EQ(lines[1],
              "P: eval(0), deriv(0), inver(0), deltainf(0.000000), regularization(0.000000), initialError(0.000000), "
              "error(0.000000), relError(1.000000), deltaError(1000.000000), convergence: convergence because:  ");
    EXPECT_EQ(lines[2],
              "P: systemSetup: 0.00000, solverSetup: 0.00000, linearSetup: 0.00000, innerLoopsSetup: 0.00000, "
              "copyback: 0.00000, sum: 0.00000 ");
    EXPECT_EQ(lines[3], "P: [innerLoops] ");
    EXPECT_EQ(lines[4], "P: [linearizations] ");
    EXPECT_EQ(lines[5], "P: [solve] ");
    EXPECT_EQ(lines[6], "P: [update] ");
    EXPECT_EQ(lines[7], "P: [evaluate] ");
    // A null prefix counts as empty.
    EXPECT_EQ(splitLines(base.log(nullptr))[3], "[innerLoops] ");
}

TEST(MapOptimizerBaseTest, ReportAfterASolveCountsConstraintsAndIterations) {
    Scene scene;
    scene.build(3, 40);
    // Only the points are disturbed, by 0.02. All three poses are held, keyframe 0 as the
    // reference and the others by their flag, so the solve has work to do, but only on the points.
    scene.perturb(0.0f, 0.0f, 0.02f, 3);
    SLAM::SourceMapSlice slice = scene.sliceOfAll();
    BA ba;
    ba.automaticDifferentiation = false;
    ba.discardSemiConstantMapPoints = false;
    scene.keyframes[1]->setConstant(true);
    scene.keyframes[2]->setConstant(true);
    ASSERT_TRUE(ba.prepare(slice, keyframeUid(0), false, "", nullptr));
    ba.solver.verbose = false;
    ba.solve();
    const std::vector<std::string> lines = splitLines(ba.log(""));
    ASSERT_EQ(lines.size(), 8u);
    const std::string counts = " with " + std::to_string(ba.numConstraints()) + " constrains and " +
                               std::to_string(ba.numVariables()) + " variables ";
    // Searched for inside the line, because the duration in front of it differs from run to run.
    EXPECT_NE(lines[0].find(counts), std::string::npos) << lines[0];
    // There is no stereo rig in this scene, so each active measurement gives one constraint.
    EXPECT_EQ(ba.numConstraints(), ba.activeMeasurements.size());
    // The prefix is empty, so the counters must stand at the very start of the line.
    EXPECT_EQ(lines[1].find("eval(" + std::to_string(ba.lastResult.evaluations) + "), deriv(" +
                            std::to_string(ba.lastResult.derivatives) + "), inver(" +
                            std::to_string(ba.lastResult.inversions) + ")"),
              0u);
    EXPECT_GT(ba.lastResult.inversions, 0u);
    // One entry per linearisation.
    const std::string& linearizations = lines[4];
    size_t entries = 0;
    // Counts spaces: one follows the title and one more comes with each duration. Three
    // linearisations would give 4, hence the 1 in the comparison.
    for (size_t at = linearizations.find(' '); at != std::string::npos; at = linearizations.find(' ', at + 1)) ++entries;
    EXPECT_EQ(entries, 1 + ba.solver.linearizeDurations.size());
}

// a is in the slice and b is not, so b shows that the refresh goes by the slice and not over the
// whole map.
TEST(MapOptimizerBaseTest, UpdateKeyframesRecomputesTheInversePose) {
    Scene scene;
    SLAM::SourceKeyframe* a = scene.addTrueKeyframe(1);
    SLAM::SourceKeyframe* b = scene.addTrueKeyframe(2);
    // Written in place, as the solver's copy-back does: the inverse is stale.
    const SLAM::Pose moved = SLAM::Pose::exp(AR::Math::Vector<float, 6>(0.1f, -0.2f, 0.3f, 0.02f, 0.01f, -0.03f)) *
                             a->getPose();
    a->getPoseForUpdate() = moved;
    const SLAM::Pose staleB = b->getInversePose();
    SLAM::SourceMapSlice slice;
    slice.reset(scene.map);
    slice.addKeyframe(a->getId());
    slice.addKeyframe(keyframeUid(77));  // not in the map: passed over
    // Read after the pose has been written, so that the step of 1 checked below belongs to
    // updateKeyframes alone.
    const uint32_t revisionA = a->getRevision();
    const uint32_t revisionB = b->getRevision();
    Utils::updateKeyframes(slice);
    // The tolerance is 0: the stored inverse must be what Pose::inverse gives for the new pose,
    // not merely close to it.
    expectPoseNear(a->getInversePose(), moved.inverse(), 0.0f);
    EXPECT_EQ(a->getRevision(), revisionA + 1);
    // Outside the slice: untouched.
    expectPoseNear(b->getInversePose(), staleB, 0.0f);
    EXPECT_EQ(b->getRevision(), revisionB);
}

// The secondary's pose must become E times the primary's current pose, with its inverse refreshed
// as well.
TEST(MapOptimizerBaseTest, SecondaryKeyframeFollowsItsPrimary) {
    Scene scene;
    const SLAM::Pose E(AR::Math::SO3<float>::exp(vec(0.0f, 0.05f, 0.0f)), vec(-0.1f, 0.0f, 0.002f));
    scene.map->addCameraTransformation(SLAM::Pose());
    scene.map->addCameraTransformation(E);
    SLAM::SourceKeyframe* primary = scene.addKeyframe(3, Scene::truePose(3), true, 0);
    // Starts at the identity, far from the expected pose, so the check can only pass if the update
    // has written it.
    SLAM::SourceKeyframe* secondary = scene.addKeyframe(4, SLAM::Pose(), false, 1);
    // Has the same camera index and flag as the secondary but is never grouped, which shows that
    // the pairing decides and not the flag.
    SLAM::SourceKeyframe* lone = scene.addKeyframe(5, Scene::truePose(5), false, 1);
    scene.group(primary, secondary);
    // The primary moves after the grouping, so a pose worked out when the pair was formed would be
    // wrong.
    primary->setPose(Scene::truePose(6));
    SLAM::SourceMapSlice slice;
    slice.reset(scene.map);
    slice.addKeyframe(primary->getId());
    slice.addKeyframe(secondary->getId());
    slice.addKeyframe(lone->getId());
    const uint32_t revision = secondary->getRevision();
    // Primaries and secondaries take separate calls. The first refreshes inverses for the whole
    // slice, the secondary's included; the second then replaces the secondary's pose. Each
    // advances its revision once, which makes the 2 below.
    Utils::updateKeyframes(slice);
    Utils::updateSecondaryKeyframes(slice);

    // E * P by hand: R_E R_P, R_E t_P + t_E.
    const AR::Math::Matrix<float, 3, 3> RE = E.rotation();
    const AR::Math::Matrix<float, 3, 3> RP = primary->getPose().rotation();
    AR::Math::Matrix<float, 3, 3> R;
    AR::Math::Vec3F t;
    for (int i = 0; i < 3; ++i) {
        // Starts from t_E and adds row i of R_E times t_P.
        float ti = E.translation().getItem(i);
        for (int k = 0; k < 3; ++k) ti += RE.getItem(i, k) * primary->getPose().translation().getItem(k);
        t.getItem(i) = ti;
        for (int j = 0; j < 3; ++j) {
            float rij = 0.0f;
            for (int k = 0; k < 3; ++k) rij += RE.getItem(i, k) * RP.getItem(k, j);
            R.getItem(i, j) = rij;
        }
    }
    // The product by hand may round differently from the library's, hence 1e-6 here and 0 for the
    // inverses.
    expectPoseNear(secondary->getPose(), SLAM::Pose(R, t), 1e-6f);
    expectPoseNear(secondary->getInversePose(), secondary->getPose().inverse(), 0.0f);
    expectPoseNear(primary->getInversePose(), primary->getPose().inverse(), 0.0f);
    EXPECT_EQ(secondary->getRevision(), revision + 2);
    // Not in the table of secondaries: keeps its pose.
    expectPoseNear(lone->getPose(), Scene::truePose(5), 0.0f);
}

// A secondary without its primary has nothing to be derived from, so the update must pass it over
// and leave even the last bit of its pose alone.
TEST(MapOptimizerBaseTest, SecondaryWhosePrimaryIsGoneKeepsItsPose) {
    Scene scene;
    scene.map->addCameraTransformation(SLAM::Pose());
    scene.map->addCameraTransformation(SLAM::Pose(AR::Math::SO3<float>(), vec(-0.1f, 0.0f, 0.0f)));
    SLAM::SourceKeyframe* primary = scene.addKeyframe(3, Scene::truePose(3), true, 0);
    SLAM::SourceKeyframe* secondary = scene.addKeyframe(4, Scene::truePose(4), false, 1);
    scene.group(primary, secondary);
    // The removal comes after the grouping, so the secondary has been paired with a keyframe that
    // the set no longer holds. The primary pointer is not used again after this line.
    scene.map->getKeyframeSet().removeKeyframe(primary->getId());
    SLAM::SourceMapSlice slice;
    slice.reset(scene.map);
    slice.addKeyframe(secondary->getId());
    Utils::updateSecondaryKeyframes(slice);
    expectPoseNear(secondary->getPose(), Scene::truePose(4), 0.0f);
}
