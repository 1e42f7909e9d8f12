// The map files: the binary map dump (size and time, with and without the
// keyframes' 640 x 480 images), the text map directory saved and loaded for 200
// keyframes, and the X3D scene exported over 100 map revisions.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "SLAM/config/ConfigDefault.h"
#include "SLAM/config/Config_Vesko.h"
#include "SLAM/map/SourceMap.h"
#include "SLAM/mapfiles/SourceMapBinaryIO.h"
#include "SLAM/mapfiles/SourceMapIO.h"
#include "SLAM/mapfiles/SourceMapX3DExport.h"

#include "AR/Common/ArrayView.h"
#include "AR/Common/Logger.h"
#include "AR/Common/Path.h"

namespace {

typedef AR::Math::Vec3F V3;

// One camera serves both as the camera of the generated scene and as the one handed to loadMap;
// its principal point (320, 240) is the centre of the 640 x 480 image.
SLAM::Camera pinhole() {
    SLAM::Camera camera;
    camera.set(SLAM::Camera::Vec2(640.0f, 480.0f), SLAM::Camera::Vec2(500.0f, 500.0f),
               SLAM::Camera::Vec2(320.0f, 240.0f), SLAM::Camera::Vec8(0, 0, 0, 0, 0, 0, 0, 0), false);
    return camera;
}

// A folder of this process for the files written.
const std::string& scratch() {
    // The lambda runs on the first call only, so all benchmarks of one run share one folder. An
    // unset or empty TMPDIR falls back to /tmp. mkdtemp replaces the XXXXXX in place, which is why
    // the pattern is a writable string.
    static const std::string dir = [] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/slam_map_files.XXXXXX";
        if (!mkdtemp(&pattern[0])) std::abort();
        return pattern;
    }();
    return dir;
}

// Keyframes along a corridor, each with 100 new points seen by it and its two
// successors; with images, every keyframe holds a 640 x 480 camera image.
class Scene {
public:
    Scene(int numKeyframes, bool withImages) {
        AR::Common::Logger::getInstance().setLevel(AR::Common::Logger::LEVEL_ERROR);
        SLAM::ConfigDefault().set(config);
        // Set before the map is created from this config, so an export path taken from it points
        // into the scratch folder.
        config.Mapper.X3DRevisionsExport.ExportPath.path.set((scratch() + "/MapRevisions.x3d").c_str());
        map = SLAM::SourceMap::create(config, nullptr);
        // The camera has to be in the map before the keyframe loop, which passes getCamera(0) to
        // each keyframe.
        map->getCameras().push_back(pinhole());
        // The fixed seed gives the same sequence of random numbers for every scene, so runs stay
        // comparable.
        std::mt19937 random(7);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        AR::CV::Image8 image;
        image.allocPixels(AR::CV::PixelPos(640, 480), AR::Common::MEMORY_ALIGNMENT_16);
        // The cast keeps the low 8 bits, so the values wrap instead of staying flat: pixel 36 is
        // 252 and pixel 37 is 259 - 256 = 3.
        for (int i = 0; i < 640 * 480; ++i) image.pixels()[i] = static_cast<unsigned char>(i * 7);
        std::vector<SLAM::SourceKeyframe*> keyframes;
        for (int k = 0; k < numKeyframes; ++k) {
            SLAM::ImagePyramid pyramid;
            pyramid.setNumLevels(4);
            if (withImages) pyramid.setImage(image, false, AR::Common::MEMORY_ALIGNMENT_16);
            AR::Common::ImageConstPtrVector none;
            // Keyframe k stands at x = 0.2 k without rotation. The pose is written as camera to
            // world, and create() is given its inverse.
            const SLAM::Pose cameraToWorld(AR::Math::Matrix33F(AR::Math::IdentityMatrix(3)), V3(0.2f * k, 0, 0));
            SLAM::SourceKeyframe::Ptr keyframe = SLAM::SourceKeyframe::create(
                pyramid, none, map->getCamera(0), 0, cameraToWorld.inverse(), SLAM::IMUPreintegrator::Ptr(),
                SLAM::KeyframeId(SLAM::KeyframeId::UniqueId(uint16_t(k))));
            map->getKeyframeSet().addKeyframe(keyframe);
            keyframes.push_back(keyframe.get());
        }
        // A second pass, because the points of keyframe k are also observed by k + 1 and k + 2,
        // which must exist by then.
        for (int k = 0; k < numKeyframes; ++k) {
            for (int i = 0; i < 100; ++i) {
                SLAM::SourceMapPoint::Ptr point = map->getMapPointSet().createMapPoint(k, -1, false, true);
                // Points lie within 0.5 of their keyframe in x and y, at depths from 3 to 5.
                point->setPosition(V3(0.2f * k + unit(random) - 0.5f, unit(random) - 0.5f, 3 + 2 * unit(random)));
                point->addObservationDirection(V3(0, 0, -1));
                map->getMapPointSet().addMapPoint(point);
                // The last two keyframes have fewer successors, so 50 keyframes give 100 * (48 * 3
                // + 2 + 1) = 14700 observations.
                for (int j = k; j < k + 3 && j < numKeyframes; ++j) {
                    // Each observation is entered on both sides: the point returns the id that the
                    // keyframe then stores with the point's id. The image positions are random,
                    // not projections of the point.
                    const SLAM::ObservationId obs = point->addObservation(
                        keyframes[size_t(j)], AR::Math::Vec2F(320.0f * unit(random), 240.0f * unit(random)),
                        AR::Math::Vec2F(unit(random) - 0.5f, unit(random) - 0.5f), 0.3f);
                    keyframes[size_t(j)]->addObservation(SLAM::SourceKeyframe::Observation(point->getId(), obs, true));
                }
            }
        }
        map->updateTrajectoryRecord();
        map->incMapRev("bench", false);
    }
    // The map is destroyed in the destructor's body, while the config it was created with still
    // exists.
    ~Scene() { SLAM::SourceMap::destroy(map); }

    SLAM::Config_Vesko config;
    SLAM::SourceMap* map;
};

// The argument selects a dump without (0) or with (1) images. Computing the size is part of the
// timed work here.
void BM_BinaryMapDump(benchmark::State& state) {
    const bool withImages = state.range(0) != 0;
    Scene scene(50, withImages);
    SLAM::SourceMapBinaryIO io;
    std::vector<unsigned char> buffer;
    for (auto _ : state) {
        const unsigned int size = io.computeMapDumpSize(scene.map, withImages);
        buffer.resize(size);
        // The view is made after the resize, which may move the buffer's storage.
        AR::Common::ArrayView<unsigned char> view(buffer.data(), size);
        benchmark::DoNotOptimize(io.writeMapDump(scene.map, view, withImages));
    }
    state.counters["dump_bytes"] = static_cast<double>(buffer.size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(buffer.size()));
}
BENCHMARK(BM_BinaryMapDump)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The second write of an unchanged map copies the cached bytes only.
void BM_BinaryMapDumpCached(benchmark::State& state) {
    Scene scene(50, true);
    SLAM::SourceMapBinaryIO io;
    // The map does not change during the loop, so the buffer is sized once and only writeMapDump
    // is timed.
    std::vector<unsigned char> buffer(io.computeMapDumpSize(scene.map, true));
    AR::Common::ArrayView<unsigned char> view(buffer.data(), static_cast<uint32_t>(buffer.size()));
    for (auto _ : state) benchmark::DoNotOptimize(io.writeMapDump(scene.map, view, true));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(buffer.size()));
}
BENCHMARK(BM_BinaryMapDumpCached)->Unit(benchmark::kMillisecond);

void BM_TextMapSave(benchmark::State& state) {
    Scene scene(200, false);
    SLAM::SourceMapIO io(scene.config);
    const AR::Common::String directory((scratch() + "/save").c_str());
    // Every iteration saves under the same folder and name.
    for (auto _ : state) {
        benchmark::DoNotOptimize(io.saveMap(AR::Common::Path(directory), AR::Common::String("bench"), *scene.map,
                                            false, false));
    }
}
BENCHMARK(BM_TextMapSave)->Unit(benchmark::kMillisecond);

void BM_TextMapLoad(benchmark::State& state) {
    Scene scene(200, false);
    SLAM::SourceMapIO io(scene.config);
    const AR::Common::String directory((scratch() + "/load").c_str());
    // This untimed save provides the input; the header path below repeats its folder and the name
    // "bench".
    io.saveMap(AR::Common::Path(directory), AR::Common::String("bench"), *scene.map, false, false);
    const std::string header = scratch() + "/load/bench_map.xml";
    // All iterations load into this one map, which is separate from the scene's and needs its own
    // destroy below.
    SLAM::SourceMap* target = SLAM::SourceMap::create(scene.config, nullptr);
    for (auto _ : state) {
        if (!io.loadMap(AR::Common::Path(header.c_str()), AR::Common::String(), pinhole(), target)) {
            state.SkipWithError("load failed");
            // Leaving the loop on failure still reaches the destroy after it.
            break;
        }
    }
    // Read after the last load; the saved scene has 200 keyframes and 20000 points.
    state.counters["keyframes"] = target->getKeyframeSet().size();
    state.counters["points"] = target->getMapPointSet().size();
    SLAM::SourceMap::destroy(target);
}
BENCHMARK(BM_TextMapLoad)->Unit(benchmark::kMillisecond);

// 100 revisions of a 50-keyframe map, the file rewritten after each.
void BM_X3DExport100Revisions(benchmark::State& state) {
    Scene scene(50, false);
    const std::string file = scratch() + "/revisions.x3d";
    for (auto _ : state) {
        // A new exporter per iteration, so no state of an exporter carries over from an earlier
        // round of 100 revisions.
        SLAM::SourceMapX3DExport exporter(scene.config);
        // The revision number is passed in by the loop; the map itself stays unchanged.
        for (uint32_t revision = 1; revision <= 100; ++revision) {
            exporter.exportMap(*scene.map, revision, "bench", file.c_str());
        }
    }
}
// The single iteration covers all 100 exports, so the reported time is their sum, not the time of
// one.
BENCHMARK(BM_X3DExport100Revisions)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
