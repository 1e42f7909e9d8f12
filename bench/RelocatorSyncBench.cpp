// The relocator synchronisation run: a keyframe's worth of touched points
// (1000 moved points with their observations) in maps of 1k and 10k points
// with 10 observations each, the first run that announces a whole map, and the
// memory the task's records keep once 10k points have come and gone.
#include <benchmark/benchmark.h>

#include "SLAM/config/ConfigDefault.h"
#include "SLAM/common/ImagePyramid.h"
#include "SLAM/Mapper/RelocatorSyncTask/RelocatorSyncTask.h"
#include "SLAM/map/SourceMap.h"

#include "AR/Common/Logger.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace {

// Takes the place of the relocator's database so that the timings cover the task's own work. The
// update call just reads the number of updated points, and passing it to DoNotOptimize keeps that
// read from being dropped.
class NullDatabase : public Relocator::IFeatureDatabase {
public:
    void update(const UpdatePackage& package) override { benchmark::DoNotOptimize(package.pointsUpdated.size()); }
    void createMap(const AR::Common::String&) override {}
    void insertKeyframeImage(const AR::CV::Image<unsigned char>&) override {}
};

// The image and the pyramid are locals that end with this call, so the keyframe is given its own
// copy through cloneCameraImage. One 16 x 16 level keeps the scene small.
void giveImage(SLAM::SourceKeyframe* keyframe) {
    AR::CV::Image8 image;
    image.allocPixels(AR::CV::PixelPos(16, 16), AR::Common::MEMORY_ALIGNMENT_16);
    SLAM::ImagePyramid pyramid;
    pyramid.setNumLevels(1);
    pyramid.setCopyInput(true);
    pyramid.setImage(image, false, AR::Common::MEMORY_ALIGNMENT_16);
    keyframe->cloneCameraImage(pyramid);
}

// 100 keyframes with images; numPoints points, each seen by 10 of them.
class SyncScene {
public:
    // The order of the steps matters: the configuration is filled before the map and the task are
    // made from it, and the camera is pushed before the loop that hands getCamera(0) to the
    // keyframes.
    explicit SyncScene(int numPoints) {
        AR::Common::Logger::getInstance().setLevel(AR::Common::Logger::LEVEL_ERROR);
        SLAM::ConfigDefault().set(config);
        map = SLAM::SourceMap::create(config, nullptr);
        SLAM::Camera camera;
        camera.set(SLAM::Camera::Vec2(640.0f, 480.0f), SLAM::Camera::Vec2(500.0f, 500.0f),
                   SLAM::Camera::Vec2(320.0f, 240.0f), SLAM::Camera::Vec8(0, 0, 0, 0, 0, 0, 0, 0), false);
        map->getCameras().push_back(camera);
        for (uint16_t k = 0; k < 100; ++k) {
            SLAM::ImagePyramid pyramid;
            AR::Common::ImageConstPtrVector none;
            SLAM::SourceKeyframe::Ptr kf =
                SLAM::SourceKeyframe::create(pyramid, none, map->getCamera(0), 0, SLAM::Pose(),
                                             SLAM::IMUPreintegrator::Ptr(), SLAM::KeyframeId(SLAM::KeyframeId::UniqueId(k)));
            kf->addFlags(SLAM::SourceKeyframe::FLAG_PRIMARY_CAMERA);
            map->getKeyframeSet().addKeyframe(kf);
            keyframes.push_back(kf.get());
            giveImage(keyframes.back());
        }
        for (int i = 0; i < numPoints; ++i) {
            SLAM::SourceMapPoint::Ptr p = map->getMapPointSet().createMapPoint(0, -1, false, true);
            p->setPosition(AR::Math::Vec3F(0.001f * float(i), 0.0f, 3.0f));
            map->getMapPointSet().addMapPoint(p);
            for (int k = 0; k < 10; ++k) {
                // The step of 7 spreads a point's observations over ten different keyframes, since
                // 7 * k stays below 100. Point 95 is seen by keyframes 95, 2, 9, 16 and so on up
                // to 58. With 1000 points a keyframe ends up with 100 observations.
                SLAM::SourceKeyframe* kf = keyframes[size_t((i + 7 * k) % 100)];
                const SLAM::ObservationId obs =
                    p->addObservation(kf, AR::Math::Vec2F(float(i % 640), 1.0f), AR::Math::Vec2F(0.0f, 0.0f), 0.2f);
                // The link is stored on both sides. The point's side comes first because it
                // returns the observation id that the keyframe's entry needs.
                kf->addObservation(SLAM::SourceKeyframe::Observation(p->getId(), obs, true));
            }
            points.push_back(p.get());
        }
        task.reset(new SLAM::Mapper::RelocatorSyncTask(config));
        task->setFeatureDatabase(AR::Common::SmartPtr<Relocator::IFeatureDatabase>(new NullDatabase()));
    }
    ~SyncScene() {
        // The task goes before the map it has worked on. The map is a raw pointer, so it has to be
        // destroyed explicitly.
        task.reset();
        SLAM::SourceMap::destroy(map);
    }
    void touchAll() {
        SLAM::KeyframeIdVector kfs;
        for (SLAM::SourceKeyframe* kf : keyframes) kfs.push_back(kf->getId());
        SLAM::MapPointIdVector ids;
        for (SLAM::SourceMapPoint* p : points) ids.push_back(p->getId());
        task->listen(kfs, ids);
    }

    // Kept as a member because BM_SyncWholeMap builds further tasks from it after the constructor
    // has run.
    SLAM::Config_Vesko config;
    SLAM::SourceMap* map;
    std::vector<SLAM::SourceKeyframe*> keyframes;
    std::vector<SLAM::SourceMapPoint*> points;
    std::unique_ptr<SLAM::Mapper::RelocatorSyncTask> task;
};

// 1000 points moved (their point revisions change), reported and sent; the
// map has state.range(0) points.
void BM_SyncKeyframeWorth(benchmark::State& state) {
    SyncScene scene(int(state.range(0)));
    // The first announcement of the whole map is sent before the loop, so the timed runs meet a
    // task that already has records of the points.
    scene.touchAll();
    scene.task->execute(scene.map);
    SLAM::KeyframeIdVector kfs;
    kfs.push_back(scene.keyframes[0]->getId());
    SLAM::MapPointIdVector ids;
    size_t offset = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ids.resize(0);
        for (size_t i = 0; i < 1000; ++i) {
            // The window of 1000 points moves on with each iteration and wraps. With 1000 points
            // it covers the whole map each time; with 10000 a point comes up again after ten
            // iterations.
            SLAM::SourceMapPoint* p = scene.points[(offset + i) % scene.points.size()];
            p->getPositionForUpdate().getItem(1) += 0.001f;
            ids.push_back(p->getId());
        }
        offset += 1000;
        state.ResumeTiming();
        // Both the report and the sending are timed here, whereas BM_SyncWholeMap times execute
        // alone.
        scene.task->listen(kfs, ids);
        scene.task->execute(scene.map);
    }
    state.counters["observations"] = double(state.range(0) * 10);
}
BENCHMARK(BM_SyncKeyframeWorth)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// A whole map announced at once: every point, observation and keyframe new.
void BM_SyncWholeMap(benchmark::State& state) {
    SyncScene scene(int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        // A new task has no records, so the unchanged map counts as new again. It also has no
        // database yet, which is why one is set before anything is executed.
        scene.task.reset(new SLAM::Mapper::RelocatorSyncTask(scene.config));
        scene.task->setFeatureDatabase(AR::Common::SmartPtr<Relocator::IFeatureDatabase>(new NullDatabase()));
        scene.touchAll();
        state.ResumeTiming();
        scene.task->execute(scene.map);
    }
}
BENCHMARK(BM_SyncWholeMap)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// What the records keep after 10k points were sent and removed again.
void BM_RecordsAfterPointsComeAndGo(benchmark::State& state) {
    SyncScene scene(10000);
    scene.touchAll();
    scene.task->execute(scene.map);
    // The points are removed after the first execute, so the task has already made records for
    // them.
    for (SLAM::SourceMapPoint* p : scene.points) scene.map->removeMapPoint(p->getId());
    for (auto _ : state) {
        scene.touchAll();
        scene.task->execute(scene.map);
    }
    SLAM::Mapper::RelocatorSyncTask::MapData& data = scene.task->getMapData(scene.map->getMapId());
    size_t obsRevBytes = 0;
    for (auto it = data.mapPointInfos.begin(); it != data.mapPointInfos.end(); ++it) {
        // Capacity is counted rather than size, because reserved room takes memory too: a capacity
        // of 16 revisions adds 32 bytes.
        obsRevBytes += it->second->obsRevs.capacity() * sizeof(uint16_t);
    }
    state.counters["blocks"] = double(data.mapPointInfoBlocks.size());
    state.counters["records"] = double(data.mapPointInfos.size());
    // Blocks are counted at their full size, however many of their records are in use.
    state.counters["blockBytes"] =
        double(data.mapPointInfoBlocks.size() * sizeof(SLAM::Mapper::RelocatorSyncTask::MapPointInfoBlock));
    state.counters["obsRevBytes"] = double(obsRevBytes);
}
BENCHMARK(BM_RecordsAfterPointsComeAndGo)->Iterations(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
