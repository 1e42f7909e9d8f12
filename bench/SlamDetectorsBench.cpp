// The SLAM keypoint detectors on a 640 x 480 keyframe of a textured plane
// (320 x 240 depth): each detection per keyframe, plain and with occlusion
// handling, with and without depth, and the robust twin; the point orthtree's
// build and k-nearest queries against a brute-force search, and its allocator
// once it has doubled (heap allocations counted).
#include "AllocationCount.h"

#include "SearchScene.h"

#include "SLAM/detectors/KeypointDetector.h"

#include "AR/CV/Orthtree.h"
#include "AR/Common/Image.h"
#include "AR/Common/Logger.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

using AR::Math::Vec2F;
using AR::Math::Vec3F;

// A keyframe view with 300 map points seen by a reference keyframe, 150 of
// them tracked (located observations), the rest predicted untracked.
struct DetectorScene {
    // Sets up one rendered view and, from the same 300 points, the inputs of the different
    // detections: points in the map, tracked observations, and predicted positions with their ids.
    DetectorScene() : scene(SlamSearchTest::pinholeCamera(640, 480, 512.0f), 0.004f) {
        AR::Common::Logger::getInstance().setLevel(AR::Common::Logger::LEVEL_ERROR);
        view = SlamSearchTest::poseAt(Vec3F(0.03f, 0.02f, 0.08f), 0.01f, 0.015f, 0.03f);
        SLAM::SourceKeyframe* k1 =
            scene.addKeyframe(1, SlamSearchTest::poseAt(Vec3F(-0.12f, 0.04f, 0.0f), 0.02f, -0.03f, 0.01f));
        scene.renderPyramid(view, 4, pyramid, image);
        for (int i = 0; i < 300; ++i) {
            // The multipliers scatter the points without a random generator. x stays within 30 to
            // 609 and y within 30 to 449, clear of the image border. Point 20 lands at x = 30 +
            // 740 % 580 = 190 and y = 30 + 1060 % 420 = 250.
            const Vec2F px(float(30 + (i * 37) % 580), float(30 + (i * 53) % 420));
            SLAM::SourceMapPoint* p = scene.addPoint(scene.planePoint(view, px), Vec3F(0, 0, -1), {k1});
            if (i % 2 == 0) {
                SLAM::ObservedMapPoint o;
                o.mapPointId = p->getId().uniqueId.get();
                o.posPix = px;
                o.status = SLAM::ObservedMapPoint::STATUS_FOUND;
                o.score = 150.0f;
                observations.push_back(o);
            } else {
                // Positions and ids are pushed together, so the entries at one index describe the
                // same point. The occlusion detections receive both lists and rely on this
                // pairing.
                positions.push_back(px);
                ids.push_back(p->getId().uniqueId);
            }
        }
        depth = AR::Common::Image::create(AR::Math::Vec2I(320, 240), AR::Common::PIXEL_FORMAT_DEPTH_USHORT,
                                          AR::Common::MEMORY_ALIGNMENT_16);
        for (int y = 0; y < 240; ++y) {
            // The stride is added before the cast to uint16_t, because it counts bytes between
            // rows and not 16-bit values.
            uint16_t* row = reinterpret_cast<uint16_t*>(depth->getPixels() + y * depth->getStride());
            // The depth image is split into tiles of 40 x 40 pixels, and 7 of the 48 hold 0. At x
            // = 80, y = 200 the tile indices 2 and 5 add up to 7, so that tile is 0; its neighbour
            // at x = 120 gives 8 and holds 1950.
            for (int x = 0; x < 320; ++x) row[x] = (x / 40 + y / 40) % 7 == 0 ? 0 : 1950;
        }
    }

    SlamSearchTest::SearchScene scene;
    SLAM::Pose view;
    SLAM::ImagePyramid pyramid;
    AR::CV::Image8 image;
    SLAM::ObservedMapPointVector observations;
    SLAM::Vec2FVector positions;
    SLAM::MapPointUniqueIdVector ids;
    AR::Common::SmartPtr<AR::Common::Image> depth;
    // Stays empty and fills the list arguments that these runs do not use.
    SLAM::Vec2FVector none;
};

DetectorScene& detectorScene() {
    // Built on first use, outside the timed loops, and then shared by the benchmarks. A change to
    // its configuration therefore lasts into later runs unless it is undone.
    static DetectorScene scene;
    return scene;
}

// The values travel as benchmark arguments and are cast back from state.range(0).
enum Operation { AGAINST_MAP, AGAINST_2D, AGAINST_2D_DEPTH, OCCLUSION, OCCLUSION_DEPTH };

void BM_KeypointDetector(benchmark::State& state) {
    DetectorScene& s = detectorScene();
    const Operation op = Operation(state.range(0));
    // The switch is written to the shared configuration before the detector is built from it, and
    // is put back to false at the end of the run.
    s.scene.config.KeypointDetector.useRobustFastHarris = state.range(1) != 0;
    SLAM::KeypointDetector detector(s.scene.config);
    SLAM::KeypointDetectorStats stats;
    // The warm-up and the timed loop go through the same lambda, so the warm-up sizes the buffers
    // for exactly the operation that is measured.
    auto run = [&]() {
        switch (op) {
            case AGAINST_MAP:
                detector.detectAgainstMap(s.pyramid, s.view, s.scene.map, s.scene.camera, s.none, s.none, stats);
                break;
            case AGAINST_2D:
                detector.detectAgainst2DPoints(s.pyramid, s.observations, s.positions, s.scene.camera, s.none, s.none,
                                               stats);
                break;
            case AGAINST_2D_DEPTH:
                detector.detectAgainst2DPointsAndDepth(s.pyramid, s.observations, s.depth.get(), s.positions,
                                                       s.scene.camera, s.none, s.none, stats);
                break;
            case OCCLUSION:
            case OCCLUSION_DEPTH:
                // Both occlusion operations share this call; a null depth pointer is what makes
                // the run without depth.
                detector.detectWithOcclusionHandling(s.pyramid, op == OCCLUSION_DEPTH ? s.depth.get() : nullptr,
                                                     s.scene.map->getMapPointSet(), *s.scene.map, s.observations,
                                                     s.scene.camera, s.positions, s.ids, s.view, 0, s.none, s.none,
                                                     stats);
                break;
        }
    };
    run();  // buffers sized
    const uint64_t before = bench::startCounting(state);
    for (auto _ : state) {
        run();
        benchmark::DoNotOptimize(detector.getKeypoints().size());
    }
    bench::reportAllocations(state, before);
    state.counters["keypoints"] = double(detector.getKeypoints().size());
    s.scene.config.KeypointDetector.useRobustFastHarris = false;
}
BENCHMARK(BM_KeypointDetector)
    ->ArgNames({"op", "robust"})
    ->Args({AGAINST_MAP, 0})
    ->Args({AGAINST_2D, 0})
    ->Args({AGAINST_2D_DEPTH, 0})
    ->Args({OCCLUSION, 0})
    ->Args({OCCLUSION_DEPTH, 0})
    ->Args({AGAINST_MAP, 1})
    ->Args({AGAINST_2D, 1})
    ->Args({AGAINST_2D_DEPTH, 1})
    ->Args({OCCLUSION, 1})
    ->Args({OCCLUSION_DEPTH, 1})
    ->Unit(benchmark::kMillisecond);

// The detections the SLAM detectors hand over to, without masks or lists: the
// FAST/Harris base with the SLAM settings (detect, grid filter) and the robust
// detector with nothing tracked.
void BM_DetectorBase(benchmark::State& state) {
    DetectorScene& s = detectorScene();
    s.scene.config.KeypointDetector.useRobustFastHarris = state.range(0) != 0;
    SLAM::KeypointDetector detector(s.scene.config);
    SLAM::KeypointDetectorStats stats;
    // An untimed detection with the same arguments comes first, so that what it allocates is not
    // in the count.
    detector.detect(s.pyramid, stats, true);
    const uint64_t before = bench::startCounting(state);
    for (auto _ : state) {
        detector.detect(s.pyramid, stats, true);
        benchmark::DoNotOptimize(detector.getKeypoints().size());
    }
    bench::reportAllocations(state, before);
    state.counters["keypoints"] = double(detector.getKeypoints().size());
    s.scene.config.KeypointDetector.useRobustFastHarris = false;
}
BENCHMARK(BM_DetectorBase)->ArgName("robust")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// ---- point orthtree ----

typedef AR::CV::Orthtree<Vec2F, AR::CV::DefaultDereferencer<Vec2F>, float, 2, 5,
                         AR::CV::OrthtreeHelpers::NearestNeighborNodeBase<float, 2> >
    QuadTree;
// Centre and size describe the area from 0 to 640 and 0 to 480. randomPoints draws from 0.5 to
// 639.5 and 0.5 to 479.5, so its points lie inside the tree's root.
const float kCentre[2] = {320.0f, 240.0f};
const float kSize[2] = {640.0f, 480.0f};

std::vector<Vec2F> randomPoints(size_t n) {
    // Seeding with the number of points gives the same set for the same n, so the tree and the
    // brute-force search work on identical points.
    std::mt19937 rng{uint32_t(n)};
    std::uniform_real_distribution<float> x(0.5f, 639.5f), y(0.5f, 479.5f);
    std::vector<Vec2F> points;
    for (size_t i = 0; i < n; ++i) points.push_back(Vec2F(x(rng), y(rng)));
    return points;
}

// Build the tree over n points and ask each point's 3 nearest neighbours.
void BM_OrthtreeBuildAndQuery(benchmark::State& state) {
    const std::vector<Vec2F> points = randomPoints(size_t(state.range(0)));
    AR::CV::OrthTreeSimpleAllocator allocator(131072, "bench");
    QuadTree::PointInformationVector out;
    // Room for 16 results is more than the 3 asked for, so the result list need not grow inside
    // the loop.
    out.reserve(16);
    uint32_t k = 3;
    {
        QuadTree warm(kCentre, kSize, allocator);  // the first use may double the buffer
        for (const Vec2F& p : points) warm.addPoint(&p);
    }
    uint64_t before = 0;
    bool counting = false;
    size_t found = 0;
    for (auto _ : state) {
        QuadTree tree(kCentre, kSize, allocator);
        // The tree is handed addresses into the vector, which is const and outlives it.
        for (const Vec2F& p : points) tree.addPoint(&p);
        for (const Vec2F& p : points) {
            tree.getKNearestNeighboursWithDistanceNR(&p, k, out);
            found += out.size();
        }
        if (!counting) {
            // From the second iteration on: the tree's scratch list has grown once.
            before = bench::startCounting(state);
            counting = true;
        }
    }
    benchmark::DoNotOptimize(found);
    bench::reportAllocations(state, before);
    // An item is one query point, so the rate can be set beside that of BM_BruteForceNearest.
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_OrthtreeBuildAndQuery)->Arg(100)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMicrosecond);

// The same 3 nearest neighbours by comparing every pair.
void BM_BruteForceNearest(benchmark::State& state) {
    const std::vector<Vec2F> points = randomPoints(size_t(state.range(0)));
    float best[3];
    double sum = 0.0;
    for (auto _ : state) {
        for (const Vec2F& q : points) {
            // The start value is far above the largest distance possible here, the 800 pixel
            // diagonal, so the first three neighbours always replace it.
            best[0] = best[1] = best[2] = 1e30f;
            for (const Vec2F& p : points) {
                // Addresses are compared, not coordinates, so another point at the same position
                // still counts as a neighbour.
                if (&p == &q) continue;
                const float dx = p.getItem(0) - q.getItem(0), dy = p.getItem(1) - q.getItem(1);
                float d = std::sqrt(dx * dx + dy * dy);
                // Keeps the three smallest distances in ascending order by passing the displaced
                // value on. With 2, 5, 9 and a new distance of 4, the 4 takes the place of 5, the
                // 5 that of 9, and the 9 is dropped.
                for (int i = 0; i < 3; ++i)
                    if (d < best[i]) std::swap(d, best[i]);
            }
            sum += best[2];
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_BruteForceNearest)->Arg(100)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMicrosecond);

// The allocator alone once it has doubled: the nodes of a 2000-point tree.
void BM_OrthtreeAllocatorAfterDoubling(benchmark::State& state) {
    const std::vector<Vec2F> points = randomPoints(2000);
    // Starts much smaller than in BM_OrthtreeBuildAndQuery, so that the 2000 points make it grow
    // before the measurement.
    AR::CV::OrthTreeSimpleAllocator allocator(16384, "bench");
    {
        QuadTree warm(kCentre, kSize, allocator);
        for (const Vec2F& p : points) warm.addPoint(&p);
    }
    while (true) {  // double until one use fits
        bool overflowed = false;
        {
            // The overflow flag is read while the tree still exists, and the inner block ends the
            // tree before the next pass builds another on the same allocator. The first pass
            // without overflow ends the loop.
            QuadTree tree(kCentre, kSize, allocator);
            for (const Vec2F& p : points) tree.addPoint(&p);
            overflowed = allocator.hasExceededSize();
        }
        if (!overflowed) break;
    }
    const uint64_t before = bench::startCounting(state);
    for (auto _ : state) {
        QuadTree tree(kCentre, kSize, allocator);
        for (const Vec2F& p : points) tree.addPoint(&p);
        // No neighbours are asked for, so the time is that of building the tree and taking it
        // down. Using the root keeps the build from being optimised away.
        benchmark::DoNotOptimize(tree.getRoot());
    }
    bench::reportAllocations(state, before);
    state.counters["capacity"] = double(allocator.getCapacity());
}
BENCHMARK(BM_OrthtreeAllocatorAfterDoubling)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
