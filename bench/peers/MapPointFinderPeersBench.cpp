// The map-point finder's NCC window search side by side with OpenCV on the same
// windows, one thread: the reference patches of 64 points of the finder's scene
// (warped from a keyframe into the view's geometry) searched within radius 5 of
// the predicted pixel of a 640 x 480 view: NCC::find with refinement and the
// variance check as the finder calls it, against cv::matchTemplate
// TM_CCOEFF_NORMED over the window whose 8 x 8 placements cover the same disc's
// square, plus cv::minMaxLoc.
#include "SearchScene.h"

#include "SLAM/mappointfinder/WarpingMatrix.h"

#include "AR/CV/Match/NCC.h"
#include "AR/Common/Logger.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <vector>

namespace {

using AR::Math::Vec2F;
using AR::Math::Vec3F;

// Holds the inputs shared by both benchmarks. patches[i] belongs to centres[i]: the two grow
// together, and only after both warping steps succeed, so a rejected grid position leaves no gap.
// There may be fewer than 64 entries.
struct Windows {
    Windows() : scene(SlamSearchTest::pinholeCamera(640, 480, 512.0f)) {
        AR::Common::Logger::getInstance().setLevel(AR::Common::Logger::LEVEL_ERROR);
        cv::setNumThreads(1);
        const SLAM::Pose view = SlamSearchTest::poseAt(Vec3F(0.03f, 0.02f, 0.08f), 0.01f, 0.015f, 0.03f);
        SLAM::SourceKeyframe* keyframe =
            scene.addKeyframe(1, SlamSearchTest::poseAt(Vec3F(-0.12f, 0.04f, 0.0f), 0.02f, -0.03f, 0.01f));
        scene.render(view, image);
        // The grid offers 13 rows of 14 positions; without rejections it stops at y = 180, x =
        // 340. Its margin keeps the search windows inside the image: they reach 9 pixels from the
        // centre, so the smallest coordinate used is 60 - 9 = 51.
        for (int y = 60; y <= 420 && patches.size() < 64; y += 30) {
            for (int x = 60; x <= 580 && patches.size() < 64; x += 40) {
                const Vec3F P = scene.planePoint(view, Vec2F(float(x), float(y)));
                const Vec3F X = view * P;
                AR::Math::Matrix22F M;
                if (!SLAM::WarpingMatrix::compute_WithNormal_Fast(
                        P, Vec3F(0, 0, -1), Vec2F(X.getItem(0) / X.getItem(2), X.getItem(1) / X.getItem(2)),
                        keyframe->getPose(), scene.camera, view, scene.camera, M, false)) {
                    continue;
                }
                AR::CV::NCCPatch8x8 patch;
                if (!SLAM::WarpingMatrix::getWarpedPatchFromBestScale(keyframe->getCameraImage(), M,
                                                                      scene.project(keyframe->getPose(), P), patch)) {
                    continue;
                }
                // The sums depend on the pixels just filled in, and push_back copies the patch, so
                // this has to happen between the two.
                patch.calculateSums();
                patches.push_back(patch);
                centres.push_back(AR::Math::Vec2I(x, y));
            }
        }
    }
    SlamSearchTest::SearchScene scene;
    AR::CV::Image8 image;
    std::vector<AR::CV::NCCPatch8x8> patches;
    std::vector<AR::Math::Vec2I> centres;
};

// Built at the first call, which both benchmarks make ahead of their timed loop.
Windows& windows() {
    static Windows w;
    return w;
}

const int kRadius = 5;

void BM_FinderWindowNCC_Ours(benchmark::State& state) {
    Windows& w = windows();
    AR::CV::NCC ncc;
    Vec2F out;
    for (auto _ : state) {
        for (size_t i = 0; i < w.patches.size(); ++i)
            benchmark::DoNotOptimize(ncc.find(w.patches[i], w.image, w.centres[i], kRadius, out, true, true, 1500));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(w.patches.size()));
}

void BM_FinderWindowMatchTemplate_OpenCV(benchmark::State& state) {
    Windows& w = windows();
    // This header shares the pixels of w.image without copying; the const_cast is there because
    // the constructor takes a non-const pointer.
    const cv::Mat image(w.image.size().getItem(1), w.image.size().getItem(0), CV_8UC1,
                        const_cast<unsigned char*>(w.image.pixels()), size_t(w.image.bufferSize().getItem(0)));
    std::vector<cv::Mat> templates;
    // The loop variable must be a reference: each cv::Mat points at the patch's own pixels and
    // would dangle if it wrapped a loop copy.
    for (AR::CV::NCCPatch8x8& patch : w.patches) templates.emplace_back(8, 8, CV_8UC1, patch.pixels);
    cv::Mat scores;
    double best = 0;
    cv::Point at;
    for (auto _ : state) {
        for (size_t i = 0; i < w.patches.size(); ++i) {
            const AR::Math::Vec2I& c = w.centres[i];
            // The side is 8 + 2 * 5 = 18, which gives 18 - 8 + 1 = 11 placements each way, offsets
            // -5 to 5. For the centre (60, 60) the window starts at (51, 51), and score (5, 5)
            // belongs to the template starting at (56, 56).
            const cv::Rect window(c.getItem(0) - 4 - kRadius, c.getItem(1) - 4 - kRadius, 8 + 2 * kRadius,
                                  8 + 2 * kRadius);
            cv::matchTemplate(image(window), templates[i], scores, cv::TM_CCOEFF_NORMED);
            cv::minMaxLoc(scores, nullptr, &best, nullptr, &at);
            benchmark::DoNotOptimize(best);
        }
    }
    // One item is one patch searched, so the item rates of the two rows compare directly.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(w.patches.size()));
}

}  // namespace

BENCHMARK(BM_FinderWindowNCC_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FinderWindowMatchTemplate_OpenCV)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
