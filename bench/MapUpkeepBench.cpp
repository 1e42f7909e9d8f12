// Map upkeep: an outlier-detector pass on maps of 10k and 100k points, a
// keyframe-remover run on a map at its budget of 200 keyframes (normal and
// forced removal), the patch-normal scoring of one candidate on 640 x 480
// views of a textured plane, and the resident memory of a long run: 10k
// keyframes inserted and removed again with both tasks running.
#include <benchmark/benchmark.h>

#include "SearchScene.h"

#include "SLAM/Mapper/Tasks/ExclusiveSourceMapAccessCopyMaker.h"
#include "SLAM/Mapper/Tasks/ExclusiveSourceMapAccessProvider.h"
#include "SLAM/Mapper/KeyframeRemoverSyncTask/KeyframeRemoverSyncTask.h"
#include "SLAM/Mapper/OutlierDetector/OutlierDetector.h"
#include "SLAM/Mapper/PatchNormalEstimator/PatchNormalEstimator.h"

#include "SLAM/config/ConfigDefault.h"
#include "SLAM/common/ImagePyramid.h"
#include "SLAM/map/SourceMap.h"

#include "AR/Common/Logger.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

using AR::Math::Vec2F;
using AR::Math::Vec3F;

// Resident set size in bytes, from /proc.
double residentBytes() {
    long pages = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0.0;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
    return double(resident) * double(sysconf(_SC_PAGESIZE));
}

class NullCopyMaker : public SLAM::Mapper::ExclusiveSourceMapAccessCopyMaker {
public:
    void updateMapCopy(const SLAM::SourceMap*) override {}
};

// A source map of its own that grants access at once, and builds a corridor:
// keyframe k at (0.5 k, 0, 0) looking along +z makes `perKeyframe` points and
// sees them and those of the 9 keyframes before it (10 observations a point).
class Corridor : public SLAM::Mapper::ExclusiveSourceMapAccessProvider {
public:
    explicit Corridor(int pointsPerKeyframe, bool images = false) : perKeyframe(pointsPerKeyframe), withImages(images) {
        AR::Common::Logger::getInstance().setLevel(AR::Common::Logger::LEVEL_ERROR);
        SLAM::ConfigDefault().set(config);
        map = SLAM::SourceMap::create(config, nullptr);
        SLAM::Camera camera;
        camera.set(SLAM::Camera::Vec2(640.0f, 480.0f), SLAM::Camera::Vec2(500.0f, 500.0f),
                   SLAM::Camera::Vec2(320.0f, 240.0f), SLAM::Camera::Vec8(0, 0, 0, 0, 0, 0, 0, 0), false);
        map->getCameras().push_back(camera);
    }
    ~Corridor() { SLAM::SourceMap::destroy(map); }

    bool requestExclusiveSourceMapAccess(const SLAM::MapId&, SLAM::Mapper::ExclusiveSourceMapAccessor* accessor) override {
        accessor->onExclusiveSourceMapAccess(map, &copyMaker);
        return true;
    }

    void addKeyframe() {
        const uint16_t uid = static_cast<uint16_t>(nextKeyframe++);
        const float x = 0.5f * uid;
        SLAM::ImagePyramid pyramid;
        AR::CV::Image8 image;
        if (withImages) {
            image.allocPixels(AR::CV::PixelPos(16, 16), AR::Common::MEMORY_ALIGNMENT_16);
            for (int y = 0; y < 16; ++y)
                for (int c = 0; c < 16; ++c) image.at(c, y) = static_cast<uint8_t>((c * 37 + y * 11) & 255);
            pyramid.setNumLevels(1);
            pyramid.setCopyInput(true);
            pyramid.setImage(image, false, AR::Common::MEMORY_ALIGNMENT_16);
        }
        AR::Common::ImageConstPtrVector none;
        const SLAM::Pose pose =
            SLAM::Pose(AR::Math::Matrix33F(1, 0, 0, 0, 1, 0, 0, 0, 1), Vec3F(x, 0.0f, 0.0f)).inverse();
        SLAM::SourceKeyframe::Ptr keyframe =
            SLAM::SourceKeyframe::create(pyramid, none, map->getCamera(0), 0, pose, SLAM::IMUPreintegrator::Ptr(),
                                         SLAM::KeyframeId(SLAM::KeyframeId::UniqueId(uid)));
        keyframe->addFlags(SLAM::SourceKeyframe::FLAG_PRIMARY_CAMERA);
        map->getKeyframeSet().addKeyframe(keyframe);
        for (int j = 0; j < perKeyframe; ++j) {
            SLAM::SourceMapPoint::Ptr point = map->getMapPointSet().createMapPoint(0, -1, false, true);
            point->setPosition(Vec3F(x - 2.0f + 0.1f * float(j % 40), 0.05f * float(j / 40) - 0.5f, 3.0f));
            map->getMapPointSet().addMapPoint(point);
            recent.push_back(point.get());
        }
        // The points of this and the 9 keyframes before.
        const size_t window = size_t(10 * perKeyframe);
        if (recent.size() > window) recent.erase(recent.begin(), recent.begin() + long(recent.size() - window));
        for (SLAM::SourceMapPoint* point : recent) {
            const SLAM::ObservationId id = point->addObservation(keyframe.get(), Vec2F(8.0f, 8.0f), Vec2F(0, 0), 0.3f);
            keyframe->addObservation(SLAM::SourceKeyframe::Observation(point->getId(), id, true));
        }
    }

    SLAM::Config_Vesko config;
    SLAM::SourceMap* map;
    NullCopyMaker copyMaker;
    int perKeyframe;
    bool withImages;
    int nextKeyframe = 0;
    // Not a reference: points stay in the map as long as it lives.
    std::vector<SLAM::SourceMapPoint*> recent;
};

// One pass of the detector in its time-budget mode (5 ms); every point may be
// tested again at once.
void BM_OutlierPass(benchmark::State& state) {
    const int numPoints = int(state.range(0));
    Corridor scene(numPoints / 100);
    for (int k = 0; k < 100; ++k) scene.addKeyframe();
    scene.config.Mapper.AsynchronousMapperTaskManager.OutlierDetector.mapPointSkipKeyframes = 0;
    // A wide radius: nothing becomes an outlier, every point is tested in full.
    scene.config.Mapper.AsynchronousMapperTaskManager.OutlierDetector.observationInlierRadius = 1e6f;
    SLAM::Mapper::OutlierDetector detector(scene.config);
    int64_t tested = 0;
    for (auto _ : state) {
        detector.execute(scene.map->getMapId(), &scene, nullptr);
        tested += detector.getEvent().outlierDetector_numPointsProcessed;
    }
    state.counters["pointsPerPass"] = double(tested) / double(state.iterations());
    state.counters["mapPoints"] = double(scene.map->getMapPointSet().size());
}
BENCHMARK(BM_OutlierPass)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// A remover run after each new keyframe on a map at its budget of 200
// keyframes (20 new points per keyframe, 200 observations each): range 0
// keeps the budget at 200 (forced removal of one keyframe a run), range 1
// raises it (normal mode around the newest keyframe).
void BM_KeyframeRemoverRun(benchmark::State& state) {
    Corridor scene(20);
    for (int k = 0; k < 200; ++k) scene.addKeyframe();
    const bool normal = state.range(0) == 1;
    if (normal) scene.config.Mapper.SynchronousTasks.KeyframeRemoverSyncTask.maxKeyframes = 100000;
    SLAM::Mapper::KeyframeRemoverSyncTask remover(scene.config);
    remover.execute(scene.map);
    int removed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        scene.addKeyframe();
        const uint32_t before = scene.map->getKeyframeSet().size();
        state.ResumeTiming();
        remover.execute(scene.map);
        removed += scene.map->getKeyframeSet().size() < before ? 1 : 0;
    }
    state.counters["keyframes"] = double(scene.map->getKeyframeSet().size());
    state.counters["removedPerRun"] = double(removed) / double(state.iterations());
    state.counters["records"] = double(remover.getMapPointData().size());
}
BENCHMARK(BM_KeyframeRemoverRun)->Arg(0)->Arg(1)->Iterations(200)->Unit(benchmark::kMillisecond);

// The scoring of one candidate (its reference patch warped under each alive
// hypothesis into the other view and searched there) and the decision, on
// 640 x 480 views of the search scene's plane 2 m ahead, the other view 30
// degrees off: range 68 scores all hypotheses (a first evaluation), range 1
// the one that survives.
void BM_PatchNormalCandidate(benchmark::State& state) {
    AR::Common::Logger::getInstance().setLevel(AR::Common::Logger::LEVEL_ERROR);
    SlamSearchTest::SearchScene scene(SlamSearchTest::pinholeCamera(640, 480, 500.0f));
    const SLAM::Pose reference = SlamSearchTest::poseAt(Vec3F(0.0f, 0.0f, 0.0f), 0.0f, 0.0f, 0.0f);
    SLAM::SourceKeyframe* a = scene.addKeyframe(1, reference);
    SLAM::SourceKeyframe* b =
        scene.addKeyframe(2, SlamSearchTest::poseAt(Vec3F(1.15f, 0.0f, 0.0f), 0.0f, -0.5236f, 0.0f));
    SLAM::SourceKeyframe* c =
        scene.addKeyframe(3, SlamSearchTest::poseAt(Vec3F(-1.15f, 0.0f, 0.0f), 0.0f, 0.5236f, 0.0f));
    for (int j = 0; j < 20; ++j) {
        const Vec2F pixel(220.0f + 40.0f * float(j % 5), 160.0f + 40.0f * float(j / 5));
        SLAM::SourceMapPoint* point = scene.addPoint(scene.planePoint(reference, pixel), Vec3F(0, 0, -1), {a, b, c});
        point->setNormalStatus(SLAM::SourceMapPoint::AVERAGE_VIEWING_DIRECTION);
    }
    SLAM::Mapper::PatchNormalEstimator estimator(scene.config);
    SLAM::Mapper::PatchNormalEstimatorData* data = estimator.getPatchNormalEstimatorData(scene.map->getMapId());
    estimator.executeReadOut(scene.map);
    SLAM::Mapper::PatchNormalTester tester;
    const uint32_t alive = uint32_t(state.range(0));
    size_t i = 0;
    int64_t winners = 0;
    for (auto _ : state) {
        state.PauseTiming();
        SLAM::Mapper::PatchNormalTester::MapPointData& candidate = data->candidates[uint32_t(i++ % data->candidates.size())];
        SLAM::Mapper::PatchNormalEstimatorData::MapPointProcessingData* record =
            data->getMapPointProcessingData(candidate.mapPointId);
        record->init();
        if (alive < 68) {
            for (uint32_t h = 1; h < 68; ++h) record->alive[h] = 0;
        }
        state.ResumeTiming();
        data->processMapPoint(candidate, estimator.getCameras(), tester, 0.5f, 0.01f, 0.8f, 2);
        winners += candidate.status >= SLAM::SourceMapPoint::TENTATIVE_NORMAL ? 1 : 0;
    }
    state.counters["candidates"] = double(data->candidates.size());
    state.counters["winnerShare"] = double(winners) / double(state.iterations());
}
BENCHMARK(BM_PatchNormalCandidate)->Arg(68)->Arg(1)->Unit(benchmark::kMicrosecond);

// 10k keyframes of 20 new points inserted one by one into a map kept at 200
// keyframes: range 1 by the remover, with an estimator run after each; range 0
// by removing the oldest keyframe, with no task (what the map itself keeps).
// The records the two tasks keep, and the process's resident memory before and
// after; run each range in a process of its own (freed memory stays resident).
void BM_UpkeepMemoryAfter10kKeyframes(benchmark::State& state) {
    const bool tasks = state.range(0) == 1;
    for (auto _ : state) {
        const double residentBefore = residentBytes();
        std::unique_ptr<Corridor> scene(new Corridor(20, true));
        SLAM::Mapper::KeyframeRemoverSyncTask remover(scene->config);
        SLAM::Mapper::PatchNormalEstimator estimator(scene->config);
        for (int k = 0; k < 10000; ++k) {
            scene->addKeyframe();
            if (tasks) {
                remover.execute(scene->map);
                estimator.execute(scene->map->getMapId(), scene.get(), nullptr);
            } else if (k >= 200) {
                scene->map->removeKeyframeGroup(SLAM::KeyframeId(SLAM::KeyframeId::UniqueId(uint16_t(k - 200))));
            }
        }
        const double residentAfter = residentBytes();
        SLAM::Mapper::PatchNormalEstimatorData* data = estimator.getPatchNormalEstimatorData(scene->map->getMapId());
        state.counters["keyframes"] = double(scene->map->getKeyframeSet().size());
        state.counters["mapPoints"] = double(scene->map->getMapPointSet().size());
        state.counters["removerRecords"] = double(remover.getMapPointData().size());
        state.counters["estimatorRecords"] = double(data->recordIndex.size());
        state.counters["estimatorPoolMB"] =
            double(data->pool.numBlocks()) * 512.0 *
            double(sizeof(SLAM::Mapper::PatchNormalEstimatorData::MapPointProcessingData)) / 1e6;
        state.counters["residentGrowthMB"] = (residentAfter - residentBefore) / 1e6;
    }
}
BENCHMARK(BM_UpkeepMemoryAfter10kKeyframes)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
