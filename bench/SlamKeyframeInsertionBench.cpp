// Keyframe insertion: execute of the mono command on a 640x480 keyframe of a
// textured plane with 100 new-point candidates, in direct mode (keypoint
// detection, then insertion) and in mapping mode (duplicate removal, coverage,
// decision, insertion); of the depth command on the same keyframe with the
// plane's depth (640x480 floats or 320x240 millimetres), with and without the
// ICP features of the standalone ICP tracker; and of the stereo command on a
// 640x480 stereo pair of the plane (detection, epipolar search, triangulation,
// insertion). The keyframes and commands are made outside the timed region, as
// the keyframe creator makes them on its own thread.
#include <benchmark/benchmark.h>

#include "SearchScene.h"

#include "SLAM/config/ConfigDefault.h"
#include "SLAM/common/ImagePyramid.h"
#include "SLAM/map/KPI.h"
#include "SLAM/Mapper/KeyframeInsertion/MapCommandAddKeyframe.h"
#include "SLAM/Mapper/KeyframeInsertion/MapCommandAddKeyframeStereo.h"
#include "SLAM/Mapper/KeyframeInsertion/MapCommandAddKeyframeWithDepth.h"
#include "SLAM/Mapper/MapManager/MapManager.h"
#include "SLAM/Mapper/Mapper/Mapper.h"
#include "SLAM/map/SourceKeyframeSet.h"

#include "AR/Common/Logger.h"
#include "AR/Common/SmartPtr.h"

#include <memory>

namespace {

using AR::Math::Vec2F;
using AR::Math::Vec3F;

// The queue and execution times of the commands' KPI lines, per keyframe.
struct KpiTimes {
    // Seconds become milliseconds, and w11 is taken out of w9 so that the two sums don't overlap:
    // w9 = 0.012 and w11 = 0.002 add 2 to queueMs and 10 to executionMs.
    void add(const SLAM::Mapper::KeyframeCreationBGStats& stats) {
        queueMs += 1000.0 * stats.w11;
        executionMs += 1000.0 * (stats.w9 - stats.w11);
        ++runs;
    }
    // Publishes means over the added runs, or zeros when nothing was added, which avoids a
    // division by zero.
    void report(benchmark::State& state) const {
        state.counters["kpiExecMs"] = runs > 0 ? executionMs / runs : 0.0;
        state.counters["kpiQueueMs"] = runs > 0 ? queueMs / runs : 0.0;
    }
    double queueMs = 0.0, executionMs = 0.0;
    int runs = 0;
};

// Each iteration builds a map holding one keyframe, hands a second keyframe with its candidates to
// a command, and times only execute. The mapper, the detector and the config are shared by all
// iterations; the map, keyframes and command are new each time, so no run starts from the result
// of the one before.
void BM_MonoKeyframeExecute(benchmark::State& state) {
    AR::Common::Logger::getInstance().setLevel(AR::Common::Logger::LEVEL_ERROR);
    const bool mapping = state.range(0) != 0;
    SlamSearchTest::SearchScene scene(SlamSearchTest::pinholeCamera(640, 480, 512.0f), 0.004f);
    SLAM::Config_Vesko config;
    SLAM::ConfigDefault().set(config);
    config.Mapper.synchronousMode = true;
    // Argument 0 leaves this false for direct mode; argument 1 sets it for mapping mode. It is set
    // before the mapper and the commands receive the config.
    config.isVIOMapping = mapping;
    config.connectivityThresh = 0;
    SLAM::KPI kpi;
    AR::Common::SmartPtr<SLAM::Mapper::Mapper> mapper(new SLAM::Mapper::Mapper(nullptr, config, &kpi));
    // Declared outside the loop because each command is given only its address; it has to outlive
    // them all.
    SLAM::KeypointDetector detector(scene.config);
    SLAM::Mapper::MapCommandAddKeyframeBase::CameraVector cameras;
    cameras.push_back(scene.camera);
    SLAM::Mapper::MapCommandAddKeyframeBase::FrameInfoVector frames;
    frames.push_back(SLAM::FrameInfo());
    // Two ids are used per iteration, so the 30 iterations take 1 to 60, far from the 16-bit wrap
    // to 0.
    uint16_t uid = 1;
    KpiTimes times;
    for (auto _ : state) {
        state.PauseTiming();
        SLAM::SourceMap* map = mapper->getMapManager()->createSourceMap(nullptr);
        map->getCameras().push_back(scene.camera);
        // The two views lie 0.2 apart in x and differ by a small rotation, which gives every
        // candidate a baseline between its two observations.
        const SLAM::Pose firstPose = SlamSearchTest::poseAt(Vec3F(-0.1f, 0.0f, 0.0f), 0.0f, 0.0f, 0.0f);
        const SLAM::Pose pose = SlamSearchTest::poseAt(Vec3F(0.1f, 0.0f, 0.0f), 0.0f, 0.02f, 0.0f);
        SLAM::ImagePyramid pyramid;
        AR::CV::Image8 image;
        AR::Common::ImageConstPtrVector none;
        scene.renderPyramid(firstPose, 4, pyramid, image);
        SLAM::SourceKeyframe::Ptr first = SLAM::SourceKeyframe::create(
            pyramid, none, map->getCamera(0), 0, firstPose, SLAM::IMUPreintegrator::Ptr(),
            SLAM::KeyframeId(SLAM::KeyframeId::UniqueId(uid++)));
        // Only the first keyframe goes into the map here, so the id that the candidates name can
        // be found there. The second one reaches the map through the command, which is the work
        // being measured.
        map->getKeyframeSet().addKeyframe(first);
        scene.renderPyramid(pose, 4, pyramid, image);
        SLAM::SourceKeyframe::Ptr added = SLAM::SourceKeyframe::create(
            pyramid, none, map->getCamera(0), 0, pose, SLAM::IMUPreintegrator::Ptr(),
            SLAM::KeyframeId(SLAM::KeyframeId::UniqueId(uid++)));
        SLAM::TrackingResults::Ptr r = SLAM::TrackingResults::makeTrackingResults();
        for (int i = 0; i < 100; ++i) {
            // A 10 x 10 grid of pixels in the new view: i = 37 is column 7, row 3, at (436, 156).
            // The last one, i = 99, is at (552, 408), still inside 640 x 480.
            const Vec2F pix(30.0f + 58.0f * float(i % 10), 30.0f + 42.0f * float(i / 10));
            const Vec3F P = scene.planePoint(pose, pix);
            // The same plane point in the coordinates of the first and of the new camera. Both
            // depths must be nonzero, as they are divided by below.
            const Vec3F X0 = first->getPose() * P;
            const Vec3F X1 = pose * P;
            SLAM::MapPointCandidate c;
            c.otherKeyframeId = first->getId().uniqueId;
            // Positions in camera coordinates are divided by depth, while the Pix fields hold
            // pixels. A point X1 = (0.5, 0.25, 2) gives posCam (0.25, 0.125) and invDepth 0.5. The
            // new view's pixel is the grid pixel itself, as the point was cast from it.
            c.otherPosCam = Vec2F(X0.getItem(0) / X0.getItem(2), X0.getItem(1) / X0.getItem(2));
            c.otherPosPix = scene.project(first->getPose(), P);
            c.otherInvDepth = 1.0f / X0.getItem(2);
            c.posCam = Vec2F(X1.getItem(0) / X1.getItem(2), X1.getItem(1) / X1.getItem(2));
            c.posPix = pix;
            c.invDepth = 1.0f / X1.getItem(2);
            r->mapPointCandidates.push_back(c);
        }
        r->pose = pose;
        r->relativeDistance = 0.1f;
        SLAM::Mapper::MapCommandAddKeyframe::TrackingResultsVector results;
        results.push_back(r);
        std::unique_ptr<SLAM::Mapper::MapCommandAddKeyframe> command(
            new SLAM::Mapper::MapCommandAddKeyframe(cameras, map->getMapId(), config, frames, nullptr));
        command->getNewKeyframes().push_back(added);
        command->setTrackingResults(results);
        command->setKeypointDetector(&detector);
        state.ResumeTiming();
        const int result = command->execute(mapper.get());
        state.PauseTiming();
        // A result other than 1 marks the benchmark as failed, but control still runs on through
        // the cleanup below.
        if (result != 1) state.SkipWithError("insertion failed");
        // The stats are read before the reset, which destroys the command that holds them.
        times.add(command->getStats());
        command.reset();
        mapper->getMapManager()->destroySourceMap(map->getMapId());
        // The timer is started again before the iteration ends because the next one opens by
        // pausing it.
        state.ResumeTiming();
    }
    times.report(state);
}
BENCHMARK(BM_MonoKeyframeExecute)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(30);

// Follows the same pattern as the mono benchmark, but the map starts with no keyframe, and the
// points come from the depth image instead of from prepared candidates.
void BM_DepthKeyframeExecute(benchmark::State& state) {
    AR::Common::Logger::getInstance().setLevel(AR::Common::Logger::LEVEL_ERROR);
    const int depthWidth = int(state.range(0));
    const bool icp = state.range(1) != 0;
    SlamSearchTest::SearchScene scene(SlamSearchTest::pinholeCamera(640, 480, 512.0f), 0.004f);
    SLAM::Config_Vesko config;
    SLAM::ConfigDefault().set(config);
    config.Mapper.synchronousMode = true;
    // One argument drives both switches, so the ICP tracker is either fully on, standalone
    // included, or off.
    config.Tracker.MapTracker.ICPKeyframeTracker.enabled = icp;
    config.Tracker.MapTracker.ICPKeyframeTracker.standaloneEnabled = icp;
    SLAM::KPI kpi;
    AR::Common::SmartPtr<SLAM::Mapper::Mapper> mapper(new SLAM::Mapper::Mapper(nullptr, config, &kpi));
    SLAM::KeypointDetector::Ptr detector(new SLAM::KeypointDetector(config));
    SLAM::ICPFeatureExtractor::Ptr extractor(new SLAM::ICPFeatureExtractor(config));
    SLAM::Mapper::MapCommandAddKeyframeBase::CameraVector cameras;
    cameras.push_back(scene.camera);
    SLAM::Mapper::MapCommandAddKeyframeBase::FrameInfoVector frames;
    frames.push_back(SLAM::FrameInfo());
    const SLAM::Pose pose = SlamSearchTest::poseAt(Vec3F(0.05f, 0.0f, 0.5f), 0.0f, 0.03f, 0.0f);
    // Rendered once, since every iteration uses the same pose. The width also picks the format:
    // 320 gives USHORT depth, 640 gives FLOAT.
    const AR::Common::SmartPtr<AR::Common::Image> depth = scene.renderDepth(
        pose, depthWidth, depthWidth < 640 ? AR::Common::PIXEL_FORMAT_DEPTH_USHORT : AR::Common::PIXEL_FORMAT_DEPTH_FLOAT);
    uint16_t uid = 1;
    double queueMs = 0.0, totalMs = 0.0, points = 0.0;
    int runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        SLAM::SourceMap* map = mapper->getMapManager()->createSourceMap(nullptr);
        map->getCameras().push_back(scene.camera);
        SLAM::SourceKeyframe::Ptr added = scene.makeKeyframe(uid++, pose, map->getCamera(0));
        // The depth has to be attached before the command is built and run on this keyframe.
        added->setDepthImage(depth.get());
        SLAM::TrackingResults::Ptr r = SLAM::TrackingResults::makeTrackingResults();
        r->pose = pose;
        r->camera = scene.camera;
        r->index = 1;
        std::unique_ptr<SLAM::Mapper::MapCommandAddKeyframeWithDepth> command(
            new SLAM::Mapper::MapCommandAddKeyframeWithDepth(cameras, map->getMapId(), added, detector, extractor, r,
                                                             false, config, frames));
        state.ResumeTiming();
        const int result = command->execute(mapper.get());
        state.PauseTiming();
        if (result != 1) state.SkipWithError("insertion failed");
        queueMs += 1000.0 * command->getStats().w11;
        // Unlike KpiTimes, this sums w9 without subtracting w11, so kpiTotalMs includes the share
        // reported as kpiQueueMs.
        totalMs += 1000.0 * command->getStats().w9;
        // The map was created empty in this iteration, so its size is the number of points this
        // insertion left in it. It must be read before the map is destroyed.
        points += double(map->getMapPointSet().size());
        ++runs;
        command.reset();
        mapper->getMapManager()->destroySourceMap(map->getMapId());
        state.ResumeTiming();
    }
    state.counters["kpiTotalMs"] = runs > 0 ? totalMs / runs : 0.0;
    state.counters["kpiQueueMs"] = runs > 0 ? queueMs / runs : 0.0;
    state.counters["newPoints"] = runs > 0 ? points / runs : 0.0;
}
BENCHMARK(BM_DepthKeyframeExecute)
    ->ArgNames({"depth", "icp"})
    ->Args({640, 0})
    ->Args({320, 0})
    ->Args({320, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30);

// Both images are rendered once and reused; each iteration wraps them in a new keyframe, since the
// insertion works on the keyframe and its map.
void BM_StereoKeyframeExecute(benchmark::State& state) {
    AR::Common::Logger::getInstance().setLevel(AR::Common::Logger::LEVEL_ERROR);
    SlamSearchTest::SearchScene left(SlamSearchTest::pinholeCamera(640, 480, 512.0f), 0.004f);
    // The right camera has a shorter focal length than the left, 470 against 512, so the pair
    // differs in scale as well as in viewpoint.
    SlamSearchTest::SearchScene right(SlamSearchTest::pinholeCamera(640, 480, 470.0f), 0.004f);
    SLAM::Config_Vesko config;
    SLAM::ConfigDefault().set(config);
    config.Mapper.synchronousMode = true;
    // The stereo camera and the rig transform go into the config before the mapper and the
    // detector are built from it.
    config.stereoCamera = right.camera;
    config.rigTransform = SlamSearchTest::poseAt(Vec3F(0.1f, 0.004f, 0.002f), 0.003f, -0.01f, 0.004f);
    SLAM::KPI kpi;
    AR::Common::SmartPtr<SLAM::Mapper::Mapper> mapper(new SLAM::Mapper::Mapper(nullptr, config, &kpi));
    SLAM::KeypointDetector::Ptr detector(new SLAM::KeypointDetector(config));
    SLAM::Mapper::MapCommandAddKeyframeBase::CameraVector cameras;
    cameras.push_back(left.camera);
    SLAM::Mapper::MapCommandAddKeyframeBase::FrameInfoVector frames;
    frames.push_back(SLAM::FrameInfo());
    const SLAM::Pose pose = SlamSearchTest::poseAt(Vec3F(0.02f, -0.01f, 0.0f), 0.02f, -0.03f, 0.01f);
    SLAM::ImagePyramid leftPyramid, rightPyramid;
    AR::CV::Image8 leftImage, rightImage;
    left.renderPyramid(pose, 4, leftPyramid, leftImage);
    // The product applies pose first and the rig transform second, taking points to the left
    // camera and then to the right one. Rendering with the config's own transform keeps the image
    // pair consistent with the geometry the command is given.
    right.renderPyramid(config.rigTransform * pose, 4, rightPyramid, rightImage);
    AR::Common::ImageConstPtrVector none;
    uint16_t uid = 1;
    KpiTimes times;
    double points = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        SLAM::SourceMap* map = mapper->getMapManager()->createSourceMap(nullptr);
        map->getCameras().push_back(left.camera);
        SLAM::SourceKeyframe::Ptr keyframe =
            SLAM::SourceKeyframe::create(leftPyramid, none, map->getCamera(0), 0, pose, SLAM::IMUPreintegrator::Ptr(),
                                         SLAM::KeyframeId(SLAM::KeyframeId::UniqueId(uid++)));
        // The right pyramid is attached to the keyframe itself; the command's arguments carry no
        // separate right image.
        keyframe->setStereoRightImage(rightPyramid, none);
        SLAM::TrackingResults::Ptr r = SLAM::TrackingResults::makeTrackingResults();
        r->camera = left.camera;
        r->pose = pose;
        std::unique_ptr<SLAM::Mapper::MapCommandAddKeyframeStereo> command(new SLAM::Mapper::MapCommandAddKeyframeStereo(
            cameras, map->getMapId(), keyframe, detector.get(), r, config, frames));
        state.ResumeTiming();
        const int result = command->execute(mapper.get());
        state.PauseTiming();
        if (result != 1) state.SkipWithError("insertion failed");
        times.add(command->getStats());
        points += double(map->getMapPointSet().size());
        command.reset();
        mapper->getMapManager()->destroySourceMap(map->getMapId());
        state.ResumeTiming();
    }
    times.report(state);
    // Shares the run count kept by KpiTimes, so the mean number of points covers the same runs as
    // the mean times.
    state.counters["newPoints"] = times.runs > 0 ? points / times.runs : 0.0;
}
BENCHMARK(BM_StereoKeyframeExecute)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

BENCHMARK_MAIN();
