// The map-points densifier and the map-point observation finder on 640 x 480
// images: the textured plane of SLAMDensifyScene seen by eight keyframes of
// known pose (one a stereo secondary). The densifier's processing of one
// reference keyframe (frame ranking, keypoints, epipolar search, verification,
// selection) with 1 and 4 jobs, by the new and by the old search; one whole
// observation-finder run (read-out, searches, no write-back) over 60 points
// seen by three of the keyframes and a grid seen by all.
#include "DensifyScene.h"

#include "SLAM/Mapper/MapPointObservationFinder/MapPointObservationFinder.h"
#include "SLAM/Mapper/MapPointsDensifier/MapPointsDensifier.h"

#include "AR/Common/Logger.h"
#include "AR/Math/Vector.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

using AR::Math::Vec3F;
using DensifyTest::DensifyScene;

DensifyScene::Options sceneOptions(bool stereo) {
    DensifyScene::Options o;
    o.width = 640;
    o.height = 480;
    o.focal = 512.0f;
    // Half the tests' texels at twice their focal length: the same detail per pixel.
    o.texelSize = 0.004f;
    o.stereoSecondary = stereo;
    return o;
}

DensifyScene& densifyScene() {
    static DensifyScene* scene = [] {
        AR::Common::Logger::getInstance().setLevel(AR::Common::Logger::LEVEL_ERROR);
        return new DensifyScene(sceneOptions(true));
    }();
    return *scene;
}

// range(0): 1 new search, 0 old; range(1): jobs.
void BM_DensifierProcessing(benchmark::State& state) {
    DensifyScene& scene = densifyScene();
    scene.config().Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.useNewMethod = state.range(0) != 0;
    SLAM::Mapper::MapPointsDensifier densifier(scene.config());
    densifier.setNumJobs(uint32_t(state.range(1)));
    densifier.executeReadOut(scene.map());
    for (auto _ : state) {
        densifier.executeProcessing();
        benchmark::DoNotOptimize(densifier.getNewPoints().size());
    }
    state.counters["keypoints"] = double(densifier.getKeypoints().size());
    state.counters["points"] = double(densifier.getNewPoints().size());
    state.counters["frames"] = double(densifier.getFramesToDensify().size());
}
// The best repetition shows what four jobs give when the machine lets them all run.
double fastest(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); }

BENCHMARK(BM_DensifierProcessing)
    ->ComputeStatistics("min", fastest)
    ->ArgNames({"new", "jobs"})
    ->Args({1, 1})
    ->Args({1, 4})
    ->Args({0, 1})
    ->Args({0, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The part of the processing before the jobs start: the keypoints of the reference.
void BM_DensifierKeypoints(benchmark::State& state) {
    DensifyScene& scene = densifyScene();
    SLAM::Mapper::MapPointsDensifier densifier(scene.config());
    densifier.executeReadOut(scene.map());
    SLAM::Mapper::MapPointsDensifierHelper& helper = densifier.getHelper(0);
    const SLAM::Mapper::MapPointsDensifierHelper::KeyframeInfo* reference = &helper.getKeyframeInfos()[0];
    SLAM::Mapper::MapPointsDensifierHelper::KeypointVector keypoints;
    for (auto _ : state) {
        helper.detectKeypoints(reference, densifier.getCameras()[0], keypoints);
        benchmark::DoNotOptimize(keypoints.size());
    }
    state.counters["keypoints"] = double(keypoints.size());
}
BENCHMARK(BM_DensifierKeypoints)->Unit(benchmark::kMillisecond)->UseRealTime();

// The densifier's read-out and write-back around one processing, on a fresh map each time.
void BM_DensifierWholeRun(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<DensifyScene> scene(new DensifyScene(sceneOptions(true)));
        SLAM::Mapper::MapPointsDensifier densifier(scene->config());
        state.ResumeTiming();
        densifier.execute(scene->map()->getMapId(), &scene->access, nullptr);
        benchmark::DoNotOptimize(densifier.getNewPoints().size());
        state.PauseTiming();
        scene.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DensifierWholeRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// A denser grid seen by all keyframes keeps every keyframe in the copy (it
// must share 30 % of the master's observations).
DensifyScene::Options finderOptions() {
    DensifyScene::Options o = sceneOptions(false);
    o.gridColumns = 8;
    o.gridRows = 6;
    return o;
}

struct FinderScene {
    FinderScene() : scene(finderOptions()) {
        const std::vector<SLAM::SourceKeyframe*> seeing(scene.keyframes.begin(), scene.keyframes.begin() + 3);
        for (int r = 0; r < 6; ++r)
            for (int c = 0; c < 10; ++c)
                scene.scene.addPoint(
                    Vec3F(-0.55f + 0.11f * float(c) + 0.013f * float(r), -0.4f + 0.15f * float(r), 2.0f),
                    Vec3F(0.0f, 0.0f, -1.0f), seeing);
    }
    DensifyScene scene;
};

void BM_ObservationFinderRun(benchmark::State& state) {
    AR::Common::Logger::getInstance().setLevel(AR::Common::Logger::LEVEL_ERROR);
    static FinderScene* s = new FinderScene();
    SLAM::Mapper::MapPointObservationFinder finder(s->scene.config(), nullptr);
    SLAM::Mapper::MapPointObservationFinder::MapData& data = finder.getMapData(s->scene.map()->getMapId());
    size_t links = 0;
    for (auto _ : state) {
        // Every point due again, around the first keyframe.
        data.lastVisit.clear();
        data.lastReferenceKeyframeId = 0xFFFF;
        finder.executeReadOut(s->scene.map());
        finder.executeProcessing();
        links = finder.getNewLinks().size();
    }
    state.counters["links"] = double(links);
    state.counters["points"] = double(finder.getMapCopy().getMapPoints().size());
    state.counters["keyframes"] = double(finder.getMapCopy().getKeyframes().size());
}
BENCHMARK(BM_ObservationFinderRun)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
