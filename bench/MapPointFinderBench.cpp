// The map-point finder on 640 x 480 images: the points of a textured plane seen
// by two keyframes, searched in a new view, per point, for the mapper's source
// points and the tracker's copies, by the new, the old and the ESM method (heap
// allocations counted once the per-thread scratch exists); and one ESM
// alignment of a 12 x 12 template with its iteration count.
#include "AllocationCount.h"

#include "SearchScene.h"

#include "SLAM/mappointfinder/MapPointFinder.h"
#include "SLAM/mappointfinder/WarpingMatrix.h"

#include "AR/CV/Align/ESMEstimator.h"
#include "AR/Common/Logger.h"
#include "AR/Math/Vector.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using AR::Math::Vec2F;
using AR::Math::Vec3F;
typedef SLAM::Config_SLAM::Config_MapPointFinder Methods;

// 400 points on textured places of the view, seen by both keyframes.
struct FinderScene {
    // The order matters: the keyframes must exist before points are added with observations in
    // them, the view must be rendered before its texture is tested, and the map is copied only
    // when all points are in it. The focal length 512 and the image centre are used again as plain
    // numbers in BM_ESMAlignment.
    FinderScene() : scene(SlamSearchTest::pinholeCamera(640, 480, 512.0f)) {
        AR::Common::Logger::getInstance().setLevel(AR::Common::Logger::LEVEL_ERROR);
        view = SlamSearchTest::poseAt(Vec3F(0.03f, 0.02f, 0.08f), 0.01f, 0.015f, 0.03f);
        SLAM::SourceKeyframe* k1 =
            scene.addKeyframe(1, SlamSearchTest::poseAt(Vec3F(-0.12f, 0.04f, 0.0f), 0.02f, -0.03f, 0.01f));
        SLAM::SourceKeyframe* k2 =
            scene.addKeyframe(2, SlamSearchTest::poseAt(Vec3F(0.15f, -0.05f, 0.05f), -0.02f, 0.04f, -0.02f));
        scene.render(view, image);
        // Rows are 8 pixels apart, and y % 16 shifts every other one by 8 pixels: 8 at y = 40, 0
        // at y = 48. The 8 x 8 test window stays inside the image, with columns from 36 to 603 and
        // rows from 36 to 443.
        for (int y = 40; y <= 440 && points.size() < 400; y += 8) {
            for (int x = 40; x <= 600 && points.size() < 400; x += 24) {
                // An int is wide enough: 64 pixels of 255 sum to 16320, whose square is about 266
                // million.
                int sum = 0, squares = 0;
                for (int i = -4; i < 4; ++i) {
                    for (int j = -4; j < 4; ++j) {
                        const int v = image.at(x + j + (y % 16), y + i);
                        sum += v;
                        squares += v * v;
                    }
                }
                // The left side is 64 times the variance of the window, so 4000 asks for a
                // variance of about 62.5. Half the pixels at 100 and half at 110 give 707200 -
                // 705600 = 1600 and are skipped; 100 and 120 give 6400 and are kept.
                if (squares - sum * sum / 64 < 4000) continue;
                points.push_back(scene.addPoint(scene.planePoint(view, Vec2F(float(x + (y % 16)), float(y))),
                                                Vec3F(0.0f, 0.0f, -1.0f), {k1, k2}));
            }
        }
        scene.copyMap();
        for (SLAM::SourceMapPoint* point : points) trackerPoints.push_back(scene.trackerPoint(point));
    }

    SlamSearchTest::SearchScene scene;
    SLAM::Pose view;
    AR::CV::Image8 image;
    // Both lists have the same order: trackerPoints[i] is the tracker's copy of points[i], so the
    // mapper and tracker runs search for the same points.
    std::vector<SLAM::SourceMapPoint*> points;
    std::vector<const SLAM::MapPoint*> trackerPoints;
};

// Built on the first call and then shared by all benchmarks here. Each of them calls this before
// its timing loop, so the rendering is not timed.
FinderScene& finderScene() {
    static FinderScene scene;
    return scene;
}

// The found count is that of the last repetition, since callers reset it in each one, while the
// items cover all repetitions: 400 points in 50 repetitions are 20000 items.
void report(benchmark::State& state, size_t points, int found, uint64_t allocations) {
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(points));
    state.counters["found"] = double(found);
    state.counters["points"] = double(points);
    bench::reportAllocations(state, allocations);
}

void BM_LocatePointMapper(benchmark::State& state) {
    FinderScene& s = finderScene();
    const Methods::METHOD method = Methods::METHOD(state.range(0));
    SLAM::MapPointFinder finder(s.scene.config);
    Vec2F out;
    float score;
    int found = 0;
    // The per-thread scratch is made by the first search.
    for (SLAM::SourceMapPoint* point : s.points)
        finder.locatePointMapper(s.view, s.scene.camera, s.image, 0, *point, *s.scene.map, 5, out, nullptr, score,
                                 method);
    // Counting starts after the warm-up pass, or the one-time scratch would be charged to the
    // searches.
    const uint64_t allocations = bench::startCounting(state);
    for (auto _ : state) {
        found = 0;
        for (SLAM::SourceMapPoint* point : s.points) {
            // The comparison binds tighter than +=, so each search adds 1 when the point was found
            // and 0 otherwise.
            found += finder.locatePointMapper(s.view, s.scene.camera, s.image, 0, *point, *s.scene.map, 5, out, nullptr,
                                              score, method) == SLAM::ObservedMapPoint::STATUS_FOUND;
        }
        benchmark::DoNotOptimize(out);
    }
    report(state, s.points.size(), found, allocations);
}

void BM_LocatePointTracker(benchmark::State& state) {
    FinderScene& s = finderScene();
    const Methods::METHOD method = Methods::METHOD(state.range(0));
    SLAM::MapPointFinder finder(s.scene.config);
    Vec2F out;
    float score;
    int found = 0;
    for (const SLAM::MapPoint* point : s.trackerPoints)
        finder.locatePointTracker(s.view, s.scene.camera, s.image, 0, *point, s.scene.copy, nullptr, 5, out, nullptr,
                                  score, method);
    // The tracker run makes its own warm-up pass too, because it may be the only benchmark
    // selected.
    const uint64_t allocations = bench::startCounting(state);
    for (auto _ : state) {
        found = 0;
        for (const SLAM::MapPoint* point : s.trackerPoints) {
            found += finder.locatePointTracker(s.view, s.scene.camera, s.image, 0, *point, s.scene.copy, nullptr, 5,
                                               out, nullptr, score, method) == SLAM::ObservedMapPoint::STATUS_FOUND;
        }
        benchmark::DoNotOptimize(out);
    }
    report(state, s.trackerPoints.size(), found, allocations);
}

// One alignment as the ESM search runs it: the 12 x 12 template of the view
// around a point, from a start 0.8 pixels off; iterations per alignment.
template <class MOTION, class APPEARANCE>
void BM_ESMAlignment(benchmark::State& state) {
    FinderScene& s = finderScene();
    // At most 64 templates, cut out before the timing loop, so a repetition times only the
    // alignments.
    std::vector<AR::CV::Image8> templates(s.points.size() < 64 ? s.points.size() : 64);
    std::vector<Vec2F> centres;
    for (size_t i = 0; i < templates.size(); ++i) {
        const Vec3F X = s.view * s.points[i]->getPosition();
        // Pinhole projection with the camera of FinderScene. A point at (0.5, -0.25, 2) in the
        // view lands on (448, 176), and its template starts at (442, 170). The points were picked
        // at least 40 pixels from the border, so the copy below needs no bounds check.
        const Vec2F p(512.0f * X.getItem(0) / X.getItem(2) + 320.0f, 512.0f * X.getItem(1) / X.getItem(2) + 240.0f);
        const int left = int(p.getItem(0)) - 6, top = int(p.getItem(1)) - 6;
        templates[i].allocPixels(AR::CV::PixelPos(12, 12), AR::Common::MEMORY_ALIGNMENT_16);
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 12; ++x) templates[i].at(x, y) = s.image.at(left + x, top + y);
        // The motion model says where it puts the centre of a 12-pixel template, so the start
        // stays right for each MOTION.
        centres.push_back(Vec2F(float(left) + MOTION::centreX(12), float(top) + MOTION::centreY(12)));
    }
    int64_t iterations = 0, alignments = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < templates.size(); ++i) {
            AR::CV::ESMEstimator<MOTION, APPEARANCE> estimator;
            // A pure translation to the template's centre, moved 0.8 pixels in x and -0.5 in y.
            // The template is an unwarped cut from the same image, so the exact answer is the
            // centre itself.
            estimator.motion.H = AR::Math::Matrix33F(1.0f, 0.0f, centres[i].getItem(0) + 0.8f, 0.0f, 1.0f,
                                                     centres[i].getItem(1) - 0.5f, 0.0f, 0.0f, 1.0f);
            estimator.maxIterations = 25;
            estimator.setImage(templates[i]);
            const AR::CV::ESMResult result = estimator.optimize(s.image);
            iterations += result.numIterations;
            ++alignments;
            benchmark::DoNotOptimize(result);
        }
    }
    state.SetItemsProcessed(alignments);
    // An average over single alignments, whereas the reported time is for a whole repetition of up
    // to 64 of them.
    state.counters["iterations"] = double(iterations) / double(alignments ? alignments : 1);
}

// The number is the count of motion parameters: 8 for a full homography, 4 for a similarity.
typedef AR::CV::ESM::Homography<float, 8> Full;
typedef AR::CV::ESM::Homography<float, 4> Similarity;
typedef AR::CV::ESM::StaticAppearance<float, unsigned char> Static;
typedef AR::CV::ESM::OffsetAppearance<float, unsigned char> Offset;
typedef AR::CV::ESM::BlurAppearance<float, unsigned char> Blur;

}  // namespace

BENCHMARK(BM_LocatePointMapper)
    ->ArgName("method")
    ->Arg(Methods::NEW_METHOD)
    ->Arg(Methods::OLD_METHOD)
    ->Arg(Methods::ESM_METHOD)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LocatePointTracker)
    ->ArgName("method")
    ->Arg(Methods::NEW_METHOD)
    ->Arg(Methods::OLD_METHOD)
    ->Arg(Methods::ESM_METHOD)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_ESMAlignment, Full, Static)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_ESMAlignment, Full, Offset)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_ESMAlignment, Full, Blur)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_ESMAlignment, Similarity, Static)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
