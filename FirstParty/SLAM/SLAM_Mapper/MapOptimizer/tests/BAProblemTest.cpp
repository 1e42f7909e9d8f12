// The local bundle-adjustment problem: slices too small, the inner limit, the
// constant, semi-constant and reference parts, the poses of two views held,
// stereo observations, the summary line, the scale-drift option, and a
// perturbed map solved back.
#include "MapOptimizerScene.h"

#include "SLAM/Mapper/MapOptimizer/BA.h"
#include "SLAM/Mapper/MapOptimizer/Utils.h"

#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace MapOptimizerTest;
using SLAM::Mapper::MapOptimizer::BA;
namespace Utils = SLAM::Mapper::MapOptimizer::Utils;

namespace {

// LogCapture::asserts is given the condition as text, so this string has to keep in step with the
// wording of the condition that is reported.
const char* const kInnerAssert = "innerKeyframeSet.find(id.uniqueId) != innerKeyframeSet.end()";

// Gives a BA the settings most tests below share. It has to run before prepare, which works from
// these values, and a test that varies one of them sets it again afterwards, as
// PerturbedMapConverges does with automaticDifferentiation.
void analytic(BA& ba) {
    ba.automaticDifferentiation = false;
    ba.discardSemiConstantMapPoints = false;
    ba.solver.verbose = false;
}

}  // namespace

// Two sets of defaults exist side by side. A BA built directly, as in these tests, starts with 10
// observations, ratio 0.3 and 10 keyframes, while the configuration keys say 5, 0.6 and 16.
// Changing one set does not change the other, so a test that depends on a limit sets it on the BA
// itself.
TEST(BAProblemTest, ConstructorValuesDifferFromTheKeyDefaults) {
    BA ba;
    EXPECT_TRUE(ba.discardSemiConstantMapPoints);
    EXPECT_EQ(ba.semiConstantNumObs, 10u);
    EXPECT_FLOAT_EQ(ba.semiConstantRatio, 0.3f);
    EXPECT_EQ(ba.maxKeyframes, 10u);
    EXPECT_TRUE(ba.automaticDifferentiation);
    EXPECT_FALSE(ba.useStereoObservations);
    EXPECT_EQ(ba.numActiveMeasurements, 0u);

    Scene scene;
    const auto& keys = scene.config.Mapper.SynchronousTasks.BundleAdjusterSyncTask;
    EXPECT_TRUE(keys.discardSemiConstantMapPoints);
    EXPECT_EQ(keys.semiConstantNumObs, 5u);
    EXPECT_FLOAT_EQ(keys.semiConstantRatio, 0.6f);
    EXPECT_EQ(keys.Local.maxKeyframes, 16u);
}

// Covers both counts below two: an empty slice and a single keyframe. With count 0 even the
// reference id passed to prepare names no keyframe of the slice, and the result is still a plain
// false with the count in the message.
TEST(BAProblemTest, SliceOfOneKeyframeFails) {
    for (int count = 0; count < 2; ++count) {
        Scene scene;
        scene.build(count, 10);
        SLAM::SourceMapSlice slice = scene.sliceOfAll();
        BA ba;
        VkTest::LogCapture log;
        EXPECT_FALSE(ba.prepare(slice, keyframeUid(0), true, "X: ", nullptr));
        EXPECT_EQ(log.countEnding("MapOptimizer::BA::prepare: Not enough neighbors (" + std::to_string(count) + ")"),
                  1);
        // A failed prepare leaves an empty problem behind, with no half-built variables or terms.
        EXPECT_EQ(ba.numVariables(), 0u);
        EXPECT_EQ(ba.numConstraints(), 0u);
    }
}

TEST(BAProblemTest, SemiConstantRule) {
    struct Case {
        unsigned observations;
        unsigned inSlice;
        bool semiConstant;
    };
    // numObs 5, ratio 0.6: more than 5 observations, fewer than floor(0.6 n) in the slice.
    const Case cases[] = {{10, 5, true}, {10, 6, false}, {5, 0, false}, {6, 2, true}, {6, 3, false}};
    for (const Case& c : cases) {
        Scene scene;
        for (unsigned i = 0; i < c.observations; ++i) scene.addTrueKeyframe(int(i));
        SLAM::SourceMapPoint* p = scene.addTruePoint(vec(0.5f, 0.0f, 5.0f));
        for (SLAM::SourceKeyframe* kf : scene.keyframes) scene.observeExactly(p, kf);
        SLAM::SourceMapSlice slice;
        // reset gives the slice its map, and the ids are added after it. The tests that fill a
        // slice by hand all keep this order.
        slice.reset(scene.map);
        for (unsigned i = 0; i < c.inSlice; ++i) slice.addKeyframe(scene.keyframes[i]->getId());
        slice.addMapPoint(p->getId());
        AR::Common::FlatSet<SLAM::SourceMapPoint*> set(8);
        // The limits go in as arguments here, so the rule is tested without a BA and its own
        // defaults.
        Utils::selectSemiConstantMapPoints(&slice, 5, 0.6f, set);
        EXPECT_EQ(set.size(), c.semiConstant ? 1u : 0u) << c.observations << " " << c.inSlice;
    }
}

// p has 8 observations, 2 of them in the slice: 8 > 5 and 2 < floor(4.8) = 4, so it is
// semi-constant. q has only 2 observations, fails the first condition and stays free. The settings
// are made by hand, without analytic(), so that discardSemiConstantMapPoints keeps its constructor
// value of true.
TEST(BAProblemTest, SemiConstantPointIsHeldAndExported) {
    Scene scene;
    for (int i = 0; i < 8; ++i) scene.addTrueKeyframe(i);
    SLAM::SourceMapPoint* p = scene.addTruePoint(vec(0.8f, 0.0f, 5.0f));
    SLAM::SourceMapPoint* q = scene.addTruePoint(vec(1.0f, 0.3f, 6.0f));
    for (SLAM::SourceKeyframe* kf : scene.keyframes) scene.observeExactly(p, kf);
    scene.observeExactly(q, scene.keyframes[6]);
    scene.observeExactly(q, scene.keyframes[7]);
    SLAM::SourceMapSlice slice;
    slice.reset(scene.map);
    slice.addKeyframe(scene.keyframes[6]->getId());
    slice.addKeyframe(scene.keyframes[7]->getId());
    slice.addMapPoint(p->getId());
    slice.addMapPoint(q->getId());
    BA ba;
    ba.automaticDifferentiation = false;
    ba.semiConstantNumObs = 5;
    ba.semiConstantRatio = 0.6f;
    ASSERT_TRUE(ba.prepare(slice, SLAM::KeyframeId(), false, "", nullptr));
    EXPECT_EQ(ba.numSemiConstantMapPoints, 1u);
    // p is constant: only its observations by the two inner keyframes count.
    EXPECT_EQ(p->getNumBundleAdjustedObservations(), 2u);
    EXPECT_TRUE(ba.system.isConstant(p->getPosition()));
    EXPECT_FALSE(ba.system.isConstant(q->getPosition()));
    // The number has to be read from numSemiConstantMapPoints after prepare, since the set no
    // longer holds the points by then.
    EXPECT_EQ(ba.semiConstantMapPoints.size(), 0u);  // emptied at the end
}

// The first run strips the reference of its inlier observations and the second leaves them, so the
// two runs differ only in whether keyframe 0 has terms. Being named as the reference is not enough
// to be counted as constant.
TEST(BAProblemTest, ReferenceKeyframeIsHeldOnlyWhenItContributes) {
    for (int contributes = 0; contributes < 2; ++contributes) {
        Scene scene;
        scene.build(4, 60);
        SLAM::SourceMapSlice slice = scene.sliceOfAll();
        if (!contributes) {
            // Keyframe 0 loses its observations' inlier flags.
            for (SLAM::SourceMapPoint* p : scene.points) {
                // The lookup gives null for a point that keyframe 0 does not observe, hence the
                // test before the ids are used.
                const SLAM::SourceMapPoint::Observation* o = p->getObservationForKeyframe(scene.keyframes[0]->getId());
                if (o) scene.map->makeObservationOutlier(p->getId(), o->getId(), scene.keyframes[0]->getId());
            }
        }
        BA ba;
        analytic(ba);
        VkTest::LogCapture log;
        ASSERT_TRUE(ba.prepare(slice, keyframeUid(0), false, "", nullptr));
        if (contributes) {
            EXPECT_TRUE(ba.system.isConstant(scene.keyframes[0]->getPose()));
            EXPECT_EQ(ba.numConstantSliceKeyframes, 1u);
        } else {
            EXPECT_EQ(ba.numConstantSliceKeyframes, 0u);
            // Its pose is no variable: reported while counting.
            EXPECT_EQ(log.asserts("l != variables.end()"), 1);
        }
        // The other three poses stay free in both runs: losing the reference does not make prepare
        // hold another keyframe in its place.
        for (size_t i = 1; i < 4; ++i) EXPECT_FALSE(ba.system.isConstant(scene.keyframes[i]->getPose()));
    }
}

// With five keyframes and a limit of 3, keyframes 0 to 2 are inner and 3 and 4 are outer. Outer
// means held, not left out: their poses are constant, yet their observations still give terms,
// which the sum at the end checks.
TEST(BAProblemTest, KeyframesBeyondTheInnerLimitAreOuter) {
    Scene scene;
    scene.build(5, 80);
    SLAM::SourceMapSlice slice = scene.sliceOfAll();
    BA ba;
    analytic(ba);
    ba.maxKeyframes = 3;
    VkTest::LogCapture log;
    ASSERT_TRUE(ba.prepare(slice, SLAM::KeyframeId(), false, "", nullptr));
    // Two reports go with the two outer keyframes, so this number changes if the keyframe count or
    // the limit does.
    EXPECT_EQ(log.asserts(kInnerAssert), 2);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(ba.system.isConstant(scene.keyframes[i]->getPose()), i >= 3) << i;
    }
    EXPECT_EQ(ba.numConstantSliceKeyframes, 2u);
    // Every inlier observation of every point became a term (no point is constant).
    unsigned observations = 0;
    for (SLAM::SourceMapPoint* p : scene.points) observations += p->getNumInlierObservations();
    EXPECT_EQ(ba.numActiveMeasurements, observations);
}

// A term whose pose and point are both constant has nothing to move, so it is dropped. Of the
// three observations of p, the one by keyframe 1 goes and two remain, because keyframes 0 and 2
// are free and a constant point still constrains them.
TEST(BAProblemTest, ConstantPointSeenByConstantInnerKeyframeGivesNoTerm) {
    Scene scene;
    scene.build(3, 1);
    SLAM::SourceMapPoint* p = scene.addTruePoint(vec(0.2f, 0.1f, 5.0f));
    for (SLAM::SourceKeyframe* kf : scene.keyframes) scene.observeExactly(p, kf);
    p->setConstant(true);
    scene.keyframes[1]->setConstant(true);
    SLAM::SourceMapSlice slice;
    slice.reset(scene.map);
    for (SLAM::SourceKeyframe* kf : scene.keyframes) slice.addKeyframe(kf->getId());
    // Only p goes into the slice. The point made by build is left out, so its observations cannot
    // disturb the count of 2.
    slice.addMapPoint(p->getId());
    BA ba;
    analytic(ba);
    ASSERT_TRUE(ba.prepare(slice, SLAM::KeyframeId(), false, "", nullptr));
    EXPECT_EQ(ba.numActiveMeasurements, 2u);
    for (const BA::ActiveMeasurement& m : ba.activeMeasurements) EXPECT_NE(m.keyframe, scene.keyframes[1]);
}

// Five points seen by three keyframes give 15 active measurements in both runs. The switch only
// decides whether the secondary's 5 become constraints: 15 with it on, 10 with it off. So
// numActiveMeasurements and numConstraints can differ.
TEST(BAProblemTest, StereoObservationsFollowTheSwitch) {
    for (int on = 0; on < 2; ++on) {
        Scene scene;
        const SLAM::Pose E(AR::Math::SO3<float>(), vec(-0.1f, 0.0f, 0.0f));
        // The order matters: the identity becomes transformation 0 and E transformation 1, the
        // indices given to addKeyframe as its last argument.
        scene.map->addCameraTransformation(SLAM::Pose());
        scene.map->addCameraTransformation(E);
        SLAM::SourceKeyframe* a = scene.addKeyframe(1, Scene::truePose(1), true, 0);
        // The secondary's pose is E applied to its primary's. It has to agree with the rig, or its
        // observations would contradict the other two views and the points.
        SLAM::SourceKeyframe* s = scene.addKeyframe(2, E * a->getPose(), false, 1);
        SLAM::SourceKeyframe* b = scene.addKeyframe(3, Scene::truePose(3), true, 0);
        // Being marked as not primary does not pair s with a; the grouping does.
        scene.group(a, s);
        SLAM::SourceMapSlice slice;
        slice.reset(scene.map);
        slice.addKeyframe(a->getId());
        slice.addKeyframe(s->getId());
        slice.addKeyframe(b->getId());
        for (int j = 0; j < 5; ++j) {
            SLAM::SourceMapPoint* p = scene.addPoint(vec(0.1f * float(j), 0.05f, 5.0f));
            scene.observeExactly(p, a);
            scene.observeExactly(p, s);
            scene.observeExactly(p, b);
            slice.addMapPoint(p->getId());
        }
        BA ba;
        analytic(ba);
        ba.useStereoObservations = on != 0;
        ASSERT_TRUE(ba.prepare(slice, SLAM::KeyframeId(), false, "", nullptr));
        EXPECT_EQ(ba.numActiveMeasurements, 15u);
        EXPECT_EQ(ba.numConstraints(), on ? 15u : 10u);
        // The secondary's pose is never a variable.
        EXPECT_EQ(ba.numVariables(), 2u + 5u);
        // The secondary's terms see the scale through the rig's baseline;
        // without them the terms see two poses, and both are held.
        EXPECT_EQ(ba.holdTwoViews(*scene.map), on ? 0u : 2u);
        EXPECT_EQ(ba.system.isConstant(a->getPose()), on == 0);
        EXPECT_EQ(ba.system.isConstant(b->getPose()), on == 0);
    }
}

// holdTwoViews works on the problem prepare has built and returns how many poses it newly held,
// not how many are constant in the end. Two free views leave the overall scale open, and this is
// what the call closes.
TEST(BAProblemTest, HoldTwoViewsHoldsBothPosesOfATwoViewProblemOnly) {
    struct Case {
        int keyframes;
        bool reference;
        // Used as maxKeyframes; 10 leaves every keyframe of these cases inner.
        unsigned innerLimit;
        // Constant poses afterwards, keyframe by keyframe.
        std::vector<bool> held;
        unsigned added;
    };
    const Case cases[] = {
        // The reference and one other keyframe, or two without a reference:
        // the points alone move.
        {2, true, 10, {true, true}, 1},
        {2, false, 10, {true, true}, 2},
        // Three views and more are left as they are, an outer keyframe counting as one.
        {4, true, 10, {true, false, false, false}, 0},
        {3, true, 2, {true, false, true}, 0},
    };
    for (const Case& c : cases) {
        Scene scene;
        scene.build(c.keyframes, 60);
        SLAM::SourceMapSlice slice = scene.sliceOfAll();
        BA ba;
        analytic(ba);
        ba.maxKeyframes = c.innerLimit;
        VkTest::LogCapture log;
        ASSERT_TRUE(ba.prepare(slice, c.reference ? keyframeUid(0) : SLAM::KeyframeId(), false, "", nullptr));
        EXPECT_EQ(ba.holdTwoViews(*scene.map), c.added) << c.keyframes << " " << c.reference;
        for (int i = 0; i < c.keyframes; ++i) {
            EXPECT_EQ(ba.system.isConstant(scene.keyframes[size_t(i)]->getPose()), c.held[size_t(i)])
                << c.keyframes << " " << c.reference << " keyframe " << i;
        }
        EXPECT_EQ(log.countStartingWith("AR INFO: MapOptimizer::BA::holdTwoViews: keyframe "), int(c.added));
        // Keyframe 1 is newly held in both two-view cases, keyframe 0 only in the one without a
        // reference, so keyframe 1 is the line that can be checked in both.
        if (c.added > 0) {
            EXPECT_EQ(log.countEnding("INFO: MapOptimizer::BA::holdTwoViews: keyframe 1 held"), 1);
        }
    }
}

// The 2 constant keyframes come from different sources: keyframe 0 is the reference, and keyframe
// 2 carries its own constant flag. The same text must be in report and, once, at the end of a log
// line. The number of terms is read from the BA, because it depends on how many points each
// keyframe observes.
TEST(BAProblemTest, SummaryLine) {
    Scene scene;
    scene.build(3, 30);
    scene.keyframes[2]->setConstant(true);
    SLAM::SourceMapSlice slice = scene.sliceOfAll();
    BA ba;
    analytic(ba);
    VkTest::LogCapture log;
    ASSERT_TRUE(ba.prepare(slice, keyframeUid(0), true, "BundleAdjusterSyncTask: ", nullptr));
    const std::string expected = "BundleAdjusterSyncTask: Slice [30 MapPoints (0 constant), 3 Keyframes (2 constant)] "
                                 "SourceMap [30 MapPoints, 3 Keyframes] CostFunctions [" +
                                 std::to_string(ba.numActiveMeasurements) + "]";
    EXPECT_EQ(std::string(ba.report.getText()), expected);
    EXPECT_EQ(log.countEnding(expected), 1);
}

// prepare itself changes the poses in the map, before any solve: each translation is multiplied by
// 1 + 0.05, so a component of 0.2 becomes 0.21. The scene is not perturbed, so the true poses
// serve as the values before.
TEST(BAProblemTest, AddedScaleDriftScalesTranslationsWithInertialOff) {
    Scene scene;
    scene.build(3, 20);
    SLAM::SourceMapSlice slice = scene.sliceOfAll();
    BA ba;
    analytic(ba);
    ba.addedScaleDrift = 0.05f;
    ba.inertialEnabled = false;
    ASSERT_TRUE(ba.prepare(slice, SLAM::KeyframeId(), false, "", nullptr));
    for (size_t i = 0; i < 3; ++i) {
        for (int k = 0; k < 3; ++k) {
            EXPECT_FLOAT_EQ(scene.keyframes[i]->getPose().translation().getItem(k),
                            Scene::truePose(int(i)).translation().getItem(k) * 1.05f);
        }
    }
    EXPECT_EQ(ba.numInertialCosts, 0u);
    EXPECT_EQ(ba.numInertialCandidates, 0u);
}

// prepare alone advances the revisions, once for each term that uses the object. Keyframe 1
// observes p once and gains 1; p is observed by two keyframes and gains 2.
TEST(BAProblemTest, RevisionsAdvanceForEveryUse) {
    Scene scene;
    scene.build(2, 1);
    SLAM::SourceMapPoint* p = scene.addTruePoint(vec(0.2f, 0.1f, 5.0f));
    for (SLAM::SourceKeyframe* kf : scene.keyframes) scene.observeExactly(p, kf);
    SLAM::SourceMapSlice slice;
    slice.reset(scene.map);
    for (SLAM::SourceKeyframe* kf : scene.keyframes) slice.addKeyframe(kf->getId());
    slice.addMapPoint(p->getId());
    // Read only after the scene and slice are complete, so that changes made by the setup do not
    // count.
    const uint32_t kf1 = scene.keyframes[1]->getRevision();
    const uint32_t point = p->getPointRevision();
    BA ba;
    analytic(ba);
    ASSERT_TRUE(ba.prepare(slice, SLAM::KeyframeId(), false, "", nullptr));
    // One term each; nothing held constant.
    EXPECT_EQ(scene.keyframes[1]->getRevision(), kf1 + 1);
    EXPECT_EQ(p->getPointRevision(), point + 2);
}

// Solves the same disturbed map with analytic and with automatic derivatives, and holds both to
// the same limits. The comparison with the true centres needs the fixed gauge: otherwise the whole
// map could shift, turn or change scale and still reproject well.
TEST(BAProblemTest, PerturbedMapConverges) {
    for (int automatic = 0; automatic < 2; ++automatic) {
        Scene scene;
        scene.build(6, 300);
        const double before = scene.reprojectionRms();
        EXPECT_LT(before, 1e-6);
        // Keyframes 0 (the reference) and 1 (held constant) fix the gauge, scale included.
        scene.keyframes[1]->setConstant(true);
        scene.perturb(0.005f, 0.02f, 0.02f, 2);
        const double perturbedRms = scene.reprojectionRms();
        const double perturbedCentres = scene.largestCentreError();
        // Makes sure the disturbance is large enough for the relative limits below to mean
        // something.
        EXPECT_GT(perturbedRms, 1e-3);
        SLAM::SourceMapSlice slice = scene.sliceOfAll();
        BA ba;
        analytic(ba);
        // Has to follow analytic(), which sets it to false.
        ba.automaticDifferentiation = automatic != 0;
        ba.multithreading = true;
        ba.solver.maxIterations = 30;
        ba.solver.initialRegularization = 1.0f;
        ASSERT_TRUE(ba.prepare(slice, keyframeUid(0), false, "", nullptr));
        ba.solve();
        // The solver writes the poses in place and leaves the stored inverses as they were. This
        // call refreshes them, and the loop at the end checks that pose times inverse has no
        // translation left.
        Utils::updateKeyframes(slice);
        const double after = scene.reprojectionRms();
        // The poses come back to the noise-free ones; the robust weight leaves
        // the few points whose residuals it cut early a little off.
        EXPECT_LT(scene.largestCentreError(), 1e-4) << automatic;
        EXPECT_GT(perturbedCentres, 0.01);
        // The root mean square is dominated by the few largest residuals, so it gets the looser
        // limit of 2 percent. The 0.9 quantile must be within 1 percent, and the median is held to
        // an absolute bound.
        EXPECT_LT(after, 0.02 * perturbedRms) << automatic;
        EXPECT_LT(scene.reprojectionQuantile(0.9), 0.01 * perturbedRms) << automatic;
        EXPECT_LT(scene.reprojectionQuantile(0.5), 1e-5) << automatic;
        for (SLAM::SourceKeyframe* kf : scene.keyframes) {
            const SLAM::Pose product = kf->getPose() * kf->getInversePose();
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(product.translation().getItem(k), 0.0f, 1e-5f);
        }
    }
}
