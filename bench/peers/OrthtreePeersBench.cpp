// The loop closer's map-point octree against OpenCV's FLANN k-d tree on the
// same cloud: building the index and asking for the 3 nearest neighbours of
// every point (FLANN is asked for 4, the point itself being among them).
#include "LoopClosingScene.h"

#include "SLAM/Mapper/LoopClosing/Point.h"

#include "AR/Common/Logger.h"

#include <benchmark/benchmark.h>
#include <opencv2/flann.hpp>

#include <vector>

namespace {

void BM_Octree(benchmark::State& state) {
    AR::Common::Logger::getInstance().setLevel(AR::Common::Logger::LEVEL_ERROR);
    const std::vector<SLAM::Mapper::Point> points = LoopClosingTest::pointCloud(size_t(state.range(0)));
    const float centre[3] = {0.0f, 0.0f, 0.0f}, size[3] = {2.0f, 2.0f, 2.0f};
    AR::CV::OrthTreeSimpleAllocator pool(16384, "LoopCloser");
    SLAM::Mapper::PointOctree::PointInformationVector out;
    for (auto _ : state) {
        SLAM::Mapper::PointOctree tree(centre, size, pool);
        for (const SLAM::Mapper::Point& p : points) tree.addPoint(&p);
        for (const SLAM::Mapper::Point& p : points) tree.getKNearestNeighboursWithDistanceNR(&p, 3u, out);
        benchmark::DoNotOptimize(out.size());
    }
}
BENCHMARK(BM_Octree)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

// Exact search in a single k-d tree (checks unlimited), one query at a time as
// the loop closer asks.
void BM_FlannKdTree(benchmark::State& state) {
    const std::vector<SLAM::Mapper::Point> points = LoopClosingTest::pointCloud(size_t(state.range(0)));
    cv::Mat data(int(points.size()), 3, CV_32F);
    for (size_t i = 0; i < points.size(); ++i)
        for (int a = 0; a < 3; ++a) data.at<float>(int(i), a) = points[i].position.getItem(a);
    cv::Mat indices(1, 4, CV_32S), dists(1, 4, CV_32F);
    for (auto _ : state) {
        cv::flann::Index index(data, cv::flann::KDTreeIndexParams(1));
        for (int i = 0; i < data.rows; ++i)
            index.knnSearch(data.row(i), indices, dists, 4, cv::flann::SearchParams(cvflann::FLANN_CHECKS_UNLIMITED));
        benchmark::DoNotOptimize(indices.data);
    }
}
BENCHMARK(BM_FlannKdTree)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
