// The local bundle-adjustment and DWO tasks: how the mapper makes them, the
// runs that do nothing, a perturbed map solved back with anchors, revisions,
// trajectory and listener following, the points alone moving in two views,
// and the counts both events carry.
#include "MapOptimizerScene.h"
#include "MapperTestSupport.h"

#include "SLAM/Mapper/BundleAdjusterSyncTask/DWOSyncTask.h"
#include "SLAM/Mapper/BundleAdjusterSyncTask/LocalBASyncTask.h"
#include "SLAM/Mapper/MapOptimizer/BA.h"
#include "SLAM/Mapper/MapOptimizer/DWO.h"

#include "SLAM/map/SourceAnchor.h"

#include "VkTest/LogCapture.h"
#include "VkTest/PinnedClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using MapOptimizerTest::Scene;
using SLAM::Mapper::DWOSyncTask;
using SLAM::Mapper::LocalBASyncTask;
using SLAM::Mapper::MapOptimizerSyncTask;

// Records every slice it is told about.
class SliceRecorder : public SLAM::SourceMapSliceListener {
public:
    void listen(const SLAM::KeyframeIdVector& keyframeIds, const SLAM::MapPointIdVector& mapPointIds) override {
        std::vector<uint16_t> kfs;
        for (uint32_t i = 0; i < keyframeIds.size(); ++i) kfs.push_back(keyframeIds[i].uniqueId.get());
        keyframes.push_back(kfs);
        numPoints.push_back(mapPointIds.size());
    }
    void listen(const SLAM::SourceMapSlice& slice) override { listen(slice.getKeyframeIds(), slice.getMapPointIds()); }

    std::vector<std::vector<uint16_t>> keyframes;
    std::vector<size_t> numPoints;
};

// The checked builds run far slower than the time limit assumes: no limit
// (0), so that the solve runs to its thresholds.
std::unique_ptr<LocalBASyncTask> makeLocalTask(SLAM::Config_Vesko& config) {
    config.Mapper.SynchronousTasks.BundleAdjusterSyncTask.timeOut = 0.0f;
    std::unique_ptr<LocalBASyncTask> task(new LocalBASyncTask(config, MapOptimizerSyncTask::TYPE_LOCAL, false));
    task->setOptimizer(new SLAM::Mapper::MapOptimizer::BA());
    task->getEvent().countingKPIs.kpiReset();
    return task;
}

std::unique_ptr<DWOSyncTask> makeDWOTask(SLAM::Config_Vesko& config) {
    std::unique_ptr<DWOSyncTask> task(new DWOSyncTask(config, MapOptimizerSyncTask::TYPE_DWO, true));
    task->setOptimizer(new SLAM::Mapper::MapOptimizer::DWO());
    task->getEvent().countingKPIs.kpiReset();
    return task;
}

SLAM::Pose translationPose(const AR::Math::Vec3F& t) {
    AR::Math::Vector<float, 6> delta;
    for (int k = 0; k < 3; ++k) delta.getItem(k) = t.getItem(k);
    for (int k = 3; k < 6; ++k) delta.getItem(k) = 0.0f;
    return SLAM::Pose::exp(delta);
}

bool samePose(const SLAM::Pose& a, const SLAM::Pose& b, float tolerance) {
    for (int r = 0; r < 3; ++r) {
        if (std::fabs(a.translation().getItem(r) - b.translation().getItem(r)) > tolerance) return false;
        const AR::Math::Matrix33F& ra = static_cast<const AR::Math::Matrix33F&>(a.rotation());
        const AR::Math::Matrix33F& rb = static_cast<const AR::Math::Matrix33F&>(b.rotation());
        for (int c = 0; c < 3; ++c) {
            if (std::fabs(ra.getItem(r, c) - rb.getItem(r, c)) > tolerance) return false;
        }
    }
    return true;
}

// Inlier observations of the scene's points, counted independently of any builder.
size_t inlierObservations(const Scene& scene) {
    size_t n = 0;
    for (SLAM::SourceMapPoint* p : scene.points) {
        for (auto it = p->getObservations().begin(); it != p->getObservations().end(); ++it) {
            if (*it && (*it)->inlier) ++n;
        }
    }
    return n;
}

bool startsWith(const std::string& text, const char* prefix) { return text.compare(0, std::strlen(prefix), prefix) == 0; }

size_t countStartingWith(const std::vector<std::string>& lines, const char* prefix) {
    size_t n = 0;
    for (const std::string& line : lines) n += startsWith(line, prefix) ? 1 : 0;
    return n;
}

TEST(MapOptimizerSyncTaskTest, InitMakesBothTasksWithTheirBuildersAndSwitches) {
    MapperTest::MapperFixture fixture;
    ASSERT_TRUE(fixture.start());
    SLAM::Mapper::SynchronousTask* local = fixture.mapper->getSynchronousTask(SLAM::Mapper::Mapper::SYNC_TASK_LOCAL_BA);
    SLAM::Mapper::SynchronousTask* dwo = fixture.mapper->getSynchronousTask(SLAM::Mapper::Mapper::SYNC_TASK_DWO);
    LocalBASyncTask* localTask = dynamic_cast<LocalBASyncTask*>(local);
    DWOSyncTask* dwoTask = dynamic_cast<DWOSyncTask*>(dwo);
    ASSERT_NE(localTask, nullptr);
    ASSERT_NE(dwoTask, nullptr);
    EXPECT_STREQ(localTask->getName(), "BundleAdjusterSyncTask_Local");
    EXPECT_STREQ(dwoTask->getName(), "BundleAdjusterSyncTask_DWO");
    EXPECT_EQ(localTask->getType(), MapOptimizerSyncTask::TYPE_LOCAL);
    EXPECT_EQ(dwoTask->getType(), MapOptimizerSyncTask::TYPE_DWO);
    EXPECT_EQ(int(MapOptimizerSyncTask::TYPE_LOCAL), 0);
    EXPECT_EQ(int(MapOptimizerSyncTask::TYPE_DWO), 1);
    EXPECT_FALSE(localTask->usesAutomaticDifferentiation());
    EXPECT_TRUE(dwoTask->usesAutomaticDifferentiation());
    EXPECT_NE(dynamic_cast<SLAM::Mapper::MapOptimizer::BA*>(localTask->getOptimizer()), nullptr);
    EXPECT_NE(dynamic_cast<SLAM::Mapper::MapOptimizer::DWO*>(dwoTask->getOptimizer()), nullptr);

    // The "enabled" keys, read live: local on and DWO off by default.
    SLAM::Config_Mapper::SynchronousTasksSettings::BundleAdjusterSyncTaskSettings& keys =
        fixture.config.Mapper.SynchronousTasks.BundleAdjusterSyncTask;
    EXPECT_TRUE(keys.Local.enabled);
    EXPECT_FALSE(keys.DWO.enabled);
    struct Case {
        bool localOn;
        bool dwoOn;
    };
    const Case cases[] = {{true, false}, {false, true}, {false, false}, {true, true}};
    for (const Case& c : cases) {
        keys.Local.enabled = c.localOn;
        keys.DWO.enabled = c.dwoOn;
        EXPECT_EQ(localTask->isEnabled(), c.localOn);
        EXPECT_EQ(dwoTask->isEnabled(), c.dwoOn);
    }
}

TEST(MapOptimizerSyncTaskTest, OneKeyframeLogsOnlyTheCountAndChangesNothing) {
    Scene scene;
    scene.addTrueKeyframe(0);
    scene.addTruePoint(MapOptimizerTest::vec(0.0f, 0.0f, 5.0f));
    SliceRecorder recorder;
    std::unique_ptr<LocalBASyncTask> local = makeLocalTask(scene.config);
    std::unique_ptr<DWOSyncTask> dwo = makeDWOTask(scene.config);
    MapOptimizerSyncTask* tasks[] = {local.get(), dwo.get()};
    for (MapOptimizerSyncTask* task : tasks) {
        task->setSliceListener(&recorder);
        const uint32_t revision = scene.map->getMapRevision();
        VkTest::LogCapture log;
        task->execute(scene.map);
        EXPECT_EQ(log.messages(), std::vector<std::string>{"INFO: Two few keyframes 1 to run BA"});
        EXPECT_EQ(scene.map->getMapRevision(), revision);
        EXPECT_EQ(task->getEvent().countingKPIs.BA_numVariables, -1);
        EXPECT_EQ(task->getEvent().countingKPIs.BA_numConstraints, -1);
        EXPECT_EQ(task->getEvent().countingKPIs.BA_numIterations, -1);
        EXPECT_TRUE(scene.map->getTrajectory().empty());
    }
    EXPECT_TRUE(recorder.keyframes.empty());
    {
        VkTest::LogCapture log;
        local->execute(nullptr);
        EXPECT_TRUE(log.messages().empty());
    }
}

TEST(MapOptimizerSyncTaskTest, ANewestKeyframeWithoutNeighboursFailsAndChangesNothing) {
    Scene scene;
    scene.build(4, 120);
    // The newest keyframe sees nothing, so its slice holds it alone.
    SLAM::SourceKeyframe* lonely = scene.addKeyframe(9, Scene::truePose(9));
    scene.perturb(0.01f, 0.02f, 0.02f, 1);
    const SLAM::Pose anchorPose = translationPose(scene.truePoints[0]);
    SLAM::SourceAnchor::Ptr anchor = SLAM::SourceAnchor::create(anchorPose, SLAM::SourceAnchor::createUniqueId(), *scene.map);
    ASSERT_TRUE(scene.map->addAnchor(anchor));
    ASSERT_TRUE(anchor->reanchor(*scene.map));
    std::vector<SLAM::Pose> poses;
    for (SLAM::SourceKeyframe* kf : scene.keyframes) poses.push_back(kf->getPose());
    const uint32_t revision = scene.map->getMapRevision();
    const uint32_t gbaRevision = scene.map->getGbaRevision();

    std::unique_ptr<LocalBASyncTask> task = makeLocalTask(scene.config);
    SliceRecorder recorder;
    task->setSliceListener(&recorder);
    VkTest::LogCapture log;
    task->execute(scene.map);
    const std::vector<std::string> messages = log.messages();
    EXPECT_EQ(countStartingWith(messages, "INFO: BundleAdjusterSyncTask: Setting up failed"), 1u);
    EXPECT_EQ(countStartingWith(messages, "INFO: BundleAdjusterSyncTask:: PrepareTime:"), 1u);
    EXPECT_EQ(countStartingWith(messages, "INFO: BundleAdjusterSyncTask ["), 1u);
    EXPECT_EQ(countStartingWith(messages, "INFO: BundleAdjusterSyncTask: Solving took"), 0u);
    EXPECT_EQ(scene.map->getMapRevision(), revision);
    EXPECT_EQ(scene.map->getGbaRevision(), gbaRevision);
    for (size_t i = 0; i < poses.size(); ++i) EXPECT_TRUE(samePose(scene.keyframes[i]->getPose(), poses[i], 0.0f));
    EXPECT_TRUE(samePose(anchor->getPose(), anchorPose, 0.0f));
    // The listener still hears of the slice (empty: the newest keyframe has
    // no place in the map graph); the trajectory is rebuilt.
    ASSERT_EQ(recorder.keyframes.size(), 1u);
    EXPECT_TRUE(recorder.keyframes[0].empty());
    EXPECT_EQ(scene.map->getTrajectory().size(), 5u);
    EXPECT_TRUE(samePose(scene.map->getTrajectory().find(9)->second.pose, lonely->getInversePose(), 0.0f));
    // The emptied system and the default result.
    const SLAM::SyncEvent::CountingKPIs& kpis = task->getEvent().countingKPIs;
    EXPECT_EQ(kpis.BA_numVariables, 0);
    EXPECT_EQ(kpis.BA_numConstraints, 0);
    EXPECT_EQ(kpis.BA_numIterations, 0);
    EXPECT_EQ(std::string(kpis.BA_convergence.c_str()), "convergence because: ");
    EXPECT_EQ(kpis.BA_numInertialConstraintsUsed, 0);
    EXPECT_EQ(kpis.BA_numInertialConstraintsTotal, 0);
}

TEST(MapOptimizerSyncTaskTest, LocalTaskSolvesAPerturbedMapBack) {
    Scene scene;
    scene.build(6, 400);
    EXPECT_LT(scene.reprojectionRms(), 1e-6);
    // Keyframes 0 (the reference) and 1 (held constant) fix the gauge, scale included.
    scene.keyframes[1]->setConstant(true);
    scene.perturb(0.005f, 0.02f, 0.02f, 2);
    const double perturbedRms = scene.reprojectionRms();
    const double perturbedCentreError = scene.largestCentreError();
    // An anchor beside the far end, whose nearest observed point belongs to
    // the later keyframes.
    const SLAM::Pose anchorPose = translationPose(MapOptimizerTest::vec(3.0f, 1.4f, 6.9f));
    SLAM::SourceAnchor::Ptr anchor = SLAM::SourceAnchor::create(anchorPose, SLAM::SourceAnchor::createUniqueId(), *scene.map);
    ASSERT_TRUE(scene.map->addAnchor(anchor));
    const uint32_t revision = scene.map->getMapRevision();
    const uint32_t gbaRevision = scene.map->getGbaRevision();
    const SLAM::Pose firstPose = scene.keyframes[0]->getPose();

    std::unique_ptr<LocalBASyncTask> task = makeLocalTask(scene.config);
    SliceRecorder recorder;
    task->setSliceListener(&recorder);
    VkTest::LogCapture log;
    task->execute(scene.map);

    // Back to the noise-free poses; the robust weight leaves the few points
    // whose residuals it cut early a little off.
    EXPECT_GT(perturbedCentreError, 0.01);
    EXPECT_LT(scene.largestCentreError(), 1e-3);
    EXPECT_LT(scene.reprojectionRms(), 0.05 * perturbedRms);
    EXPECT_LT(scene.reprojectionQuantile(0.5), 1e-4);
    // Unique id 0 is the reference held fixed.
    EXPECT_TRUE(samePose(scene.keyframes[0]->getPose(), firstPose, 0.0f));
    EXPECT_EQ(scene.map->getMapRevision(), revision + 1);
    EXPECT_EQ(scene.map->getGbaRevision(), gbaRevision + 1);
    for (SLAM::SourceKeyframe* kf : scene.keyframes) {
        EXPECT_TRUE(samePose(kf->getInversePose(), kf->getPose().inverse(), 1e-5f));
        EXPECT_TRUE(samePose(scene.map->getTrajectory().find(kf->getId().uniqueId.get())->second.pose,
                             kf->getInversePose(), 0.0f));
    }
    // The anchor keeps its place relative to its keyframe's optimised pose.
    ASSERT_TRUE(anchor->getKeyframe());
    EXPECT_NE(anchor->getKeyframe()->getId().uniqueId.get(), 0);
    const SLAM::Pose expected = anchor->getKeyframe()->getPose().inverse() * anchor->getRelativePose();
    EXPECT_TRUE(samePose(anchor->getPose(), expected, 1e-4f));
    EXPECT_FALSE(samePose(anchor->getPose(), anchorPose, 1e-3f));

    ASSERT_EQ(recorder.keyframes.size(), 1u);
    EXPECT_EQ(std::set<uint16_t>(recorder.keyframes[0].begin(), recorder.keyframes[0].end()),
              (std::set<uint16_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(recorder.numPoints[0], scene.points.size());
    EXPECT_EQ(task->getSlice().getKeyframeIds().size(), 0u);

    const SLAM::SyncEvent::CountingKPIs& kpis = task->getEvent().countingKPIs;
    const SLAM::Mapper::MapOptimizer::BA& ba = static_cast<SLAM::Mapper::MapOptimizer::BA&>(*task->getOptimizer());
    EXPECT_EQ(size_t(kpis.BA_numConstraints), inlierObservations(scene));
    EXPECT_EQ(size_t(kpis.BA_numVariables), scene.keyframes.size() + scene.points.size());
    EXPECT_EQ(size_t(kpis.BA_numIterations), ba.lastResult.inversions);
    EXPECT_GE(kpis.BA_numIterations, 1);
    EXPECT_EQ(std::string(kpis.BA_convergence.c_str()), std::string(ba.lastResult.describe().c_str()));
    EXPECT_TRUE(startsWith(kpis.BA_convergence.c_str(), "convergence because: "));
    EXPECT_GT(kpis.BA_convergence.size(), std::strlen("convergence because: "));
    EXPECT_EQ(kpis.BA_numInertialConstraintsUsed, 0);
    EXPECT_EQ(kpis.BA_numInertialConstraintsTotal, 0);

    // The solver took the task's settings, and recorded them for the export.
    const SLAM::Config_Mapper::SynchronousTasksSettings::BundleAdjusterSyncTaskSettings& keys =
        scene.config.Mapper.SynchronousTasks.BundleAdjusterSyncTask;
    EXPECT_EQ(ba.solver.maxIterations, keys.maxNumIterations);
    EXPECT_EQ(ba.solver.timeOut, keys.timeOut);
    EXPECT_EQ(ba.solver.initialRegularization, keys.initRegularization);
    EXPECT_FALSE(ba.solver.verbose);
    EXPECT_FALSE(ba.solver.reestimateOnTrial);
    EXPECT_EQ(ba.solverSettings.maxNumIterations, keys.maxNumIterations);
    EXPECT_EQ(ba.solverSettings.timeOut, keys.timeOut);
    EXPECT_EQ(ba.solverSettings.deltaErrorThreshold, keys.deltaErrorThreshold);
    EXPECT_EQ(ba.solverSettings.relErrorThreshold, keys.relErrorThreshold);
    EXPECT_EQ(ba.solverSettings.maxDeltaThreshold, keys.maxDeltaThreshold);
    EXPECT_EQ(ba.solverSettings.initRegularization, keys.initRegularization);
    EXPECT_EQ(ba.solverSettings.innerLoops, keys.innerLoops);
    EXPECT_EQ(ba.solverSettings.errorBound, 1e-8f);
    // The inertial group's extra values are the trimming limits and the
    // longest integration time.
    EXPECT_EQ(ba.trimMaxRotationResidual, 100.1f);
    EXPECT_EQ(ba.trimMaxTranslationResidual, 100.25f);
    EXPECT_EQ(ba.trimMaxTranslation, 0.5f);
    EXPECT_EQ(ba.trimMaxRotationAngle, 0.5f);
    EXPECT_EQ(ba.maxIntegratedTime, 2e9f);

    const std::vector<std::string> messages = log.messages();
    EXPECT_EQ(countStartingWith(messages, "INFO: BundleAdjusterSyncTask: Solving took"), 1u);
    EXPECT_EQ(countStartingWith(messages, "INFO: BundleAdjusterSyncTask:: PrepareTime:"), 1u);
    EXPECT_EQ(countStartingWith(messages, "INFO: BundleAdjusterSyncTask ["), 1u);
    EXPECT_EQ(countStartingWith(messages, "INFO: BundleAdjusterSyncTask: Setting up failed"), 0u);
}

// A zero residual on a variable of its own whose every plain evaluation moves
// the pinned clock on: each evaluation of the problem takes a known time.
struct ClockCost {
    VkTest::PinnedClock* clock;
    uint64_t microseconds;
    template <class T>
    void operator()(AR::Math::Vector<T, 1>& r, const AR::Math::Vector<T, 1>& v) const {
        if constexpr (std::is_same<T, float>::value) clock->advance(microseconds);
        r.getItem(0) = v.getItem(0) * 0.0f;
    }
};

// The local task with the clock's term added to every problem it prepares.
class TimedLocalTask : public LocalBASyncTask {
public:
    TimedLocalTask(SLAM::Config_Vesko& config, const ClockCost& cost)
        : LocalBASyncTask(config, MapOptimizerSyncTask::TYPE_LOCAL, false), clockCost(cost), tick(0.0f) {
        setOptimizer(new SLAM::Mapper::MapOptimizer::BA());
    }
    bool prepareOptimization(SLAM::SourceMap* map) override {
        const bool prepared = LocalBASyncTask::prepareOptimization(map);
        optimizer->system.addAD<1>(clockCost, tick);
        return prepared;
    }

private:
    ClockCost clockCost;
    AR::Math::Vector<float, 1> tick;
};

// The scene: six keyframes, keyframes 0 (the reference) and 1 (held
// constant) fixing the gauge, scale included, the others perturbed so that the
// farthest camera centre is 46 mm off.
void buildPerturbedScene(Scene& scene, int numPoints) {
    scene.build(6, numPoints);
    scene.keyframes[1]->setConstant(true);
    scene.perturb(0.005f, 0.02f, 0.02f, 2, 20);
}

TEST(MapOptimizerSyncTaskTest, LocalTaskConvergesAtItsDefaultSettings) {
    // Every setting at its default; the pinned clock keeps the 0.2 s time-out
    // from cutting the checked builds' slower solves.
    VkTest::PinnedClock clock(1000000);
    // 400 points as the mapper's slices hold them, and 60: a cost some seven
    // times smaller, which an absolute error-change bound stops earlier.
    for (const int numPoints : {400, 60}) {
        Scene scene;
        buildPerturbedScene(scene, numPoints);
        EXPECT_NEAR(scene.largestCentreError(), 0.046, 0.001) << numPoints;
        std::unique_ptr<LocalBASyncTask> task(new LocalBASyncTask(scene.config, MapOptimizerSyncTask::TYPE_LOCAL, false));
        task->setOptimizer(new SLAM::Mapper::MapOptimizer::BA());
        EXPECT_EQ(scene.config.Mapper.SynchronousTasks.BundleAdjusterSyncTask.timeOut, 0.2f);
        // Two mapper cycles without new keyframes: the second run keeps what
        // the first found.
        for (int run = 0; run < 2; ++run) {
            task->execute(scene.map);
            const SLAM::Mapper::MapOptimizer::Base::Result& result = task->getOptimizer()->lastResult;
            EXPECT_LT(scene.largestCentreError(), 1e-4) << numPoints << " run " << run;
            EXPECT_LT(scene.reprojectionRms(), 1e-5) << numPoints << " run " << run;
            EXPECT_EQ(result.reason & AR::Math::Optimization::Solver<float>::TIME_OUT, 0u);
            EXPECT_EQ(result.reason & AR::Math::Optimization::Solver<float>::MAX_ITERATIONS, 0u);
        }
    }
}

TEST(MapOptimizerSyncTaskTest, LocalTaskStopsAtItsTimeOutWithTheBestState) {
    // Each evaluation of the problem takes 30 ms of the pinned clock, nothing
    // else any. With the inner loops the evaluations come three to an
    // iteration (start, inner step, trial): after the second kept trial at
    // 180 ms the third iteration's start would end at 210 ms, past the 0.2 s
    // time-out, and the solve stops there.
    VkTest::PinnedClock clock(1000000);
    Scene timed;
    buildPerturbedScene(timed, 400);
    const double perturbedCentreError = timed.largestCentreError();
    TimedLocalTask task(timed.config, ClockCost{&clock, 30000});
    task.execute(timed.map);
    const SLAM::Mapper::MapOptimizer::Base::Result& result = task.getOptimizer()->lastResult;
    EXPECT_EQ(result.reason, unsigned(AR::Math::Optimization::Solver<float>::TIME_OUT));
    EXPECT_EQ(std::string(task.getEvent().countingKPIs.BA_convergence.c_str()), "convergence because: TIME_OUT ");
    EXPECT_EQ(result.evaluations, 6u);
    EXPECT_EQ(result.derivatives, 2u);
    EXPECT_EQ(result.inversions, 2u);
    EXPECT_NEAR(result.time, 0.18f, 1e-4f);
    EXPECT_LT(timed.largestCentreError(), perturbedCentreError);

    // The state written back is the one after the two kept steps: the same
    // solve cut off by the iteration limit after them ends there too.
    Scene reference;
    buildPerturbedScene(reference, 400);
    reference.config.Mapper.SynchronousTasks.BundleAdjusterSyncTask.maxNumIterations = 2;
    std::unique_ptr<LocalBASyncTask> untimed = makeLocalTask(reference.config);
    untimed->execute(reference.map);
    EXPECT_EQ(untimed->getOptimizer()->lastResult.reason & AR::Math::Optimization::Solver<float>::MAX_ITERATIONS,
              unsigned(AR::Math::Optimization::Solver<float>::MAX_ITERATIONS));
    for (size_t i = 0; i < timed.keyframes.size(); ++i) {
        EXPECT_TRUE(samePose(timed.keyframes[i]->getPose(), reference.keyframes[i]->getPose(), 1e-6f)) << i;
    }
    for (size_t j = 0; j < timed.points.size(); ++j) {
        EXPECT_LT(AR::Math::length(timed.points[j]->getPosition() - reference.points[j]->getPosition()), 1e-5f) << j;
    }
}

TEST(MapOptimizerSyncTaskTest, LocalTaskMovesOnlyThePointsOfTwoViews) {
    // A map's first two keyframes, at the tracker's (here the true) poses,
    // their observations half a pixel noisy. Two views leave the scale free
    // and their relative pose to that noise: the task holds both poses and
    // the points alone come to fit the observations, each to its two-view
    // triangulation, which leaves one of its four residual components'
    // worth of noise: an observation's error norm sigma / sqrt(2) in root
    // mean square.
    const float sigma = 1e-3f;
    VkTest::PinnedClock clock(1000000);
    Scene scene;
    scene.build(2, 400);
    scene.addObservationNoise(sigma);
    scene.perturb(0.0f, 0.0f, 0.02f, 2, 20);
    const double perturbedRms = scene.reprojectionRms();
    std::unique_ptr<LocalBASyncTask> task(new LocalBASyncTask(scene.config, MapOptimizerSyncTask::TYPE_LOCAL, false));
    task->setOptimizer(new SLAM::Mapper::MapOptimizer::BA());
    VkTest::LogCapture log;
    task->execute(scene.map);
    for (size_t i = 0; i < 2; ++i) EXPECT_TRUE(samePose(scene.keyframes[i]->getPose(), scene.truePoses[i], 0.0f)) << i;
    EXPECT_EQ(log.countEnding("INFO: MapOptimizer::BA::holdTwoViews: keyframe 1 held"), 1);
    EXPECT_GT(perturbedRms, 3.0 * sigma);
    const double expected = sigma / std::sqrt(2.0);
    EXPECT_NEAR(scene.reprojectionRms(), expected, 0.15 * expected);
}

TEST(MapOptimizerSyncTaskTest, DWOTaskSolvesAPerturbedMapBack) {
    Scene scene;
    scene.build(8, 500);
    scene.perturb(0.005f, 0.02f, 0.02f, 4);
    const double perturbedRms = scene.reprojectionRms();
    const uint32_t revision = scene.map->getMapRevision();
    const uint32_t gbaRevision = scene.map->getGbaRevision();
    std::unique_ptr<DWOSyncTask> task = makeDWOTask(scene.config);
    task->execute(scene.map);
    EXPECT_LT(scene.reprojectionRms(), perturbedRms / 2.0);
    EXPECT_EQ(scene.map->getMapRevision(), revision + 1);
    EXPECT_EQ(scene.map->getGbaRevision(), gbaRevision + 1);
    const SLAM::Mapper::MapOptimizer::DWO& dwo = static_cast<SLAM::Mapper::MapOptimizer::DWO&>(*task->getOptimizer());
    const SLAM::SyncEvent::CountingKPIs& kpis = task->getEvent().countingKPIs;
    EXPECT_GT(kpis.BA_numConstraints, 0);
    EXPECT_EQ(size_t(kpis.BA_numConstraints), dwo.numMeasurements + dwo.numPairs);
    EXPECT_GT(kpis.BA_numVariables, 0);
    EXPECT_EQ(size_t(kpis.BA_numIterations), dwo.lastResult.inversions);
    EXPECT_TRUE(dwo.solver.reestimateOnTrial);
    EXPECT_TRUE(dwo.solver.innerLoop);
    EXPECT_FALSE(dwo.solver.verbose);
    EXPECT_EQ(dwo.solver.minDeltaError, 1e-5f);
    // The inner and outer limits summed by the reader.
    const SLAM::Config_Mapper::SynchronousTasksSettings::BundleAdjusterSyncTaskSettings& keys =
        scene.config.Mapper.SynchronousTasks.BundleAdjusterSyncTask;
    EXPECT_EQ(dwo.maxNumSliceKeyframes, keys.DWO.maxNumInnerKeyframes + keys.DWO.maxNumOuterKeyframes);
}

// DWO frees every keyframe that sees one of its points, in its slice or not:
// each one it moves gets its camera-to-world pose back in step and is named to
// the listener.
TEST(MapOptimizerSyncTaskTest, DWOTaskWritesBackTheKeyframesItMovesOutsideItsSlice) {
    Scene scene;
    scene.build(8, 500);
    SLAM::Config_Mapper::SynchronousTasksSettings::BundleAdjusterSyncTaskSettings& keys =
        scene.config.Mapper.SynchronousTasks.BundleAdjusterSyncTask;
    keys.DWO.maxNumInnerKeyframes = 1;
    keys.DWO.maxNumOuterKeyframes = 2;
    keys.DWO.maxNumKeyframes = 3;
    keys.DWO.minSharedObservations = 10;
    scene.perturb(0.005f, 0.02f, 0.02f, 1);
    std::vector<SLAM::Pose> before;
    for (SLAM::SourceKeyframe* kf : scene.keyframes) before.push_back(kf->getPose());

    std::unique_ptr<DWOSyncTask> task = makeDWOTask(scene.config);
    SliceRecorder recorder;
    task->setSliceListener(&recorder);
    task->execute(scene.map);

    ASSERT_EQ(recorder.keyframes.size(), 1u);
    const std::set<uint16_t> named(recorder.keyframes[0].begin(), recorder.keyframes[0].end());
    size_t numMoved = 0;
    for (size_t i = 0; i < scene.keyframes.size(); ++i) {
        SLAM::SourceKeyframe* kf = scene.keyframes[i];
        const uint16_t uid = kf->getId().uniqueId.get();
        EXPECT_TRUE(samePose(kf->getInversePose(), kf->getPose().inverse(), 1e-5f)) << "keyframe " << uid;
        EXPECT_TRUE(samePose(scene.map->getTrajectory().find(uid)->second.pose, kf->getInversePose(), 0.0f))
            << "keyframe " << uid;
        const bool moved = !samePose(kf->getPose(), before[i], 1e-6f);
        if (!moved) continue;
        EXPECT_EQ(named.count(uid), 1u) << "keyframe " << uid;
        ++numMoved;
    }
    // The slice maker's slice holds three keyframes; the others moved too.
    EXPECT_GT(numMoved, 3u);
}

// Both tasks run in the mapper's pass after a cycle that added keyframes, and
// their events carry the counts.
TEST(MapOptimizerSyncTaskTest, TheMapperPassRecordsBothEventsWithTheirCounts) {
    MapperTest::MapperFixture fixture;
    fixture.config.Mapper.synchronousMode = true;
    fixture.config.Mapper.SynchronousTasks.BundleAdjusterSyncTask.DWO.enabled = true;
    fixture.config.Mapper.SynchronousTasks.BundleAdjusterSyncTask.timeOut = 0.0f;
    fixture.rebuild();
    SLAM::SourceMap* map = fixture.createMap();
    const SLAM::MapId id = map->getMapId();
    fixture.manager().activateSourceMap(id);
    ASSERT_TRUE(fixture.start());
    uint32_t gbaRevision = 0;
    fixture.mapper->getMapCommandScheduler()->scheduleMapCommand(
        "test", std::unique_ptr<SLAM::Mapper::MapCommand>(new MapperTest::FunctionCommand(id, [&](SLAM::Mapper::Mapper*) {
            Scene scene(map);
            scene.build(6, 300);
            scene.perturb(0.01f, 0.03f, 0.03f, 1);
            gbaRevision = map->getGbaRevision();
            return 1;
        })));
    fixture.kpi.handOverEvents();
    const SLAM::KPI::SyncEventVector& events = fixture.kpi.getSyncEventsToLog();
    std::vector<std::string> names;
    for (uint32_t i = 0; i < events.size(); ++i) {
        const std::string name = events[i].taskName;
        if (startsWith(name, "BundleAdjusterSyncTask")) names.push_back(name);
        if (!startsWith(name, "BundleAdjusterSyncTask")) continue;
        const SLAM::SyncEvent::CountingKPIs& kpis = events[i].countingKPIs;
        EXPECT_GT(kpis.BA_numVariables, 0) << name;
        EXPECT_GT(kpis.BA_numConstraints, 0) << name;
        EXPECT_GE(kpis.BA_numIterations, 1) << name;
        EXPECT_TRUE(startsWith(kpis.BA_convergence.c_str(), "convergence because: ")) << name;
        EXPECT_EQ(kpis.BA_numInertialConstraintsUsed, name == "BundleAdjusterSyncTask_Local" ? 0 : -1) << name;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"BundleAdjusterSyncTask_Local", "BundleAdjusterSyncTask_DWO"}));
    // The scheduler returned after the cycle: the mapper thread is idle.
    EXPECT_EQ(map->getGbaRevision(), gbaRevision + 2);
}

}  // namespace
