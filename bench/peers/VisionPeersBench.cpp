// The vision primitives side by side with OpenCV on the same inputs, one thread:
// each row runs ours (`..._Ours`) and the OpenCV call (`..._OpenCV`) with the same
// arguments, so the ratio of the two times is ours / theirs.
//
//   FAST-9 corners, thresholds 10 / 20 / 40, with and without non-maximum
//     suppression: vslCornerFast9InMaskScoreu8_v2 (an empty mask) vs cv::FAST
//     TYPE_9_16 (args: threshold, suppression).
//   Blurred 6-level pyramid: ImagePyramid::setImage with blur vs 5 cv::pyrDown.
//   Corner detection: FASTHarris::detect on 1 level with the grid filter (SLAM
//     settings, at most 400 points) vs cv::goodFeaturesToTrack (Harris, 400).
//   8x8 NCC search over radius r (64 templates): NCC::find with refinement and
//     the variance check vs cv::matchTemplate TM_CCOEFF_NORMED over the same
//     window plus cv::minMaxLoc.
//   8x8 patch correlation over 11 x 12 placements (64 templates): the kernel
//     dot_8x8patch_11x12_batch_bex_64B on the calling thread vs cv::matchTemplate
//     TM_CCORR over the same 19 x 18 window.
//   Point undistortion (1000 points, 4-parameter radial-tangential model):
//     Camera::undistort of normalised points vs cv::undistortPoints of pixels.
#include "AR/CV/Camera.h"
#include "AR/CV/FASTHarris.h"
#include "AR/CV/Image/ImagePyramid.h"
#include "AR/CV/Match/NCC.h"

#include "../CornerScene.h"
#include "../PatchScene.h"

#include "visilib_fast.h"
#include "TesselPelundi/vrBEX_dotProduct.h"

#include <benchmark/benchmark.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

typedef AR::CV::ImagePyramid<unsigned char, 8> Pyramid;

// One scene is painted twice by the same function, once for each library's image type, each with
// its own row stride. cv::Mat takes height before width, PixelPos width before height. The pixels
// of ours must be allocated before its address and stride are read.
struct CornerInputs {
    CornerInputs() : image(bench::kSceneHeight, bench::kSceneWidth, CV_8UC1) {
        bench::fillCornerScene(image.data, static_cast<ptrdiff_t>(image.step));
        ours.allocPixels(AR::CV::PixelPos(bench::kSceneWidth, bench::kSceneHeight), AR::Common::MEMORY_ALIGNMENT_16);
        bench::fillCornerScene(ours.pixels(), ours.bufferSize().getItem(0));
    }
    cv::Mat image;
    AR::CV::Image8 ours;
};

const CornerInputs& cornerInputs() {
    static const CornerInputs inputs;
    return inputs;
}

// ---- FAST-9 ----

void BM_Fast9_Ours(benchmark::State& state) {
    const AR::CV::Image8& image = cornerInputs().ours;
    const int barrier = int(state.range(0));
    const int suppress = int(state.range(1));
    const uint32_t capacity = 1 << 17;
    // xy needs two values per corner, hence twice the capacity. All buffers are allocated before
    // the loop, so the timing contains no allocation made here.
    std::vector<int32_t> xy(2 * capacity), scores(capacity);
    std::vector<int32_t> scratch(3 * 16384 + bench::kSceneHeight + 1);
    const int maskWidth = bench::kSceneWidth / 8, maskHeight = bench::kSceneHeight / 8;
    // The mask has one bit per 8 x 8 block of the image, and its rows are padded to whole bytes: a
    // mask 80 wide takes 10 bytes per row, one 81 wide would take 11.
    const std::vector<uint8_t> mask(size_t((maskWidth + 7) / 8) * maskHeight, 0);
    uint32_t found = 0;
    for (auto _ : state) {
        vslCornerFast9InMaskScoreu8_v2(image.pixels(), bench::kSceneWidth, bench::kSceneHeight,
                                       image.bufferSize().getItem(0), barrier, 0, xy.data(), scores.data(), capacity,
                                       &found, mask.data(), maskWidth, maskHeight, suppress, scratch.data());
        benchmark::DoNotOptimize(found);
    }
    // Holds the count of the last pass; the input does not change between passes.
    state.counters["corners"] = double(found);
}

void BM_Fast9_OpenCV(benchmark::State& state) {
    const cv::Mat& image = cornerInputs().image;
    std::vector<cv::KeyPoint> keypoints;
    for (auto _ : state) {
        cv::FAST(image, keypoints, int(state.range(0)), state.range(1) != 0, cv::FastFeatureDetector::TYPE_9_16);
        benchmark::DoNotOptimize(keypoints.data());
    }
    state.counters["corners"] = double(keypoints.size());
}

// The order inside Args is what the benchmarks read back: range(0) is the threshold, range(1) the
// suppression flag. The three rows with suppression come first, then the three without.
void FastArgs(benchmark::internal::Benchmark* b) {
    for (int suppress = 1; suppress >= 0; --suppress)
        for (int threshold : {10, 20, 40}) b->Args({threshold, suppress});
}

BENCHMARK(BM_Fast9_Ours)->Apply(FastArgs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Fast9_OpenCV)->Apply(FastArgs)->Unit(benchmark::kMicrosecond);

// ---- blurred pyramid ----

constexpr int kPyramidLevels = 6;

void BM_BlurredPyramid_Ours(benchmark::State& state) {
    const AR::CV::Image8& image = cornerInputs().ours;
    Pyramid pyramid;
    pyramid.setNumLevels(kPyramidLevels);
    for (auto _ : state) {
        const bool ok = pyramid.setImage(image, true, AR::Common::MEMORY_ALIGNMENT_16);
        benchmark::DoNotOptimize(ok);
    }
}

void BM_PyrDownChain_OpenCV(benchmark::State& state) {
    const cv::Mat& image = cornerInputs().image;
    std::vector<cv::Mat> levels(kPyramidLevels);
    for (auto _ : state) {
        // The assignment shares the pixels of the input, so level 0 costs no copy and the loop
        // makes levels 1 to 5. levels lives outside the timed loop, which lets pyrDown reuse its
        // output buffers after the first pass.
        levels[0] = image;
        for (int i = 1; i < kPyramidLevels; ++i) cv::pyrDown(levels[size_t(i - 1)], levels[size_t(i)]);
        benchmark::DoNotOptimize(levels.back().data);
    }
}

BENCHMARK(BM_BlurredPyramid_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PyrDownChain_OpenCV)->Unit(benchmark::kMicrosecond);

// ---- corner detection ----

void BM_FASTHarrisDetect_Ours(benchmark::State& state) {
    // The pyramid is built once, without blur, ahead of the loop, so the rows time detection only.
    Pyramid pyramid;
    pyramid.setNumLevels(4);
    pyramid.setCopyInput(true);
    pyramid.setImage(cornerInputs().ours, false, AR::Common::MEMORY_ALIGNMENT_16);
    AR::CV::FASTHarris::CONFIG config = bench::slamCornerConfig(1);
    AR::CV::FASTHarris detector(config);
    AR::CV::FASTHarris::STATS stats;
    size_t found = 0;
    for (auto _ : state) {
        detector.detect(pyramid, stats, true);
        // The detector is reused, so its keypoints are read after each detect call.
        found = detector.getKeypoints().size();
    }
    state.counters["corners"] = double(found);
}

void BM_GoodFeaturesToTrack_OpenCV(benchmark::State& state) {
    const cv::Mat& image = cornerInputs().image;
    std::vector<cv::Point2f> corners;
    for (auto _ : state) {
        // The limits are 400 corners, a response of at least 0.01 of the strongest one, and 8
        // pixels between corners; with a best response of 2000, corners below 20 are dropped. The
        // flag true selects the Harris response, with 0.04 as its free parameter, over blocks of 3
        // x 3 pixels.
        cv::goodFeaturesToTrack(image, corners, 400, 0.01, 8.0, cv::noArray(), 3, true, 0.04);
        benchmark::DoNotOptimize(corners.data());
    }
    state.counters["corners"] = double(corners.size());
}

// Wall-clock time is used for this pair because the default CPU time covers only the main thread
// and would miss work done on others.
BENCHMARK(BM_FASTHarrisDetect_Ours)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_GoodFeaturesToTrack_OpenCV)->Unit(benchmark::kMicrosecond)->UseRealTime();

// ---- 8x8 NCC search ----

void BM_NCCSearch_Ours(benchmark::State& state) {
    const bench::PatchScene& s = bench::scene();
    const int radius = int(state.range(0));
    AR::CV::NCC ncc;
    AR::Math::Vec2F out;
    for (auto _ : state) {
        for (int i = 0; i < bench::kTemplates; ++i)
            benchmark::DoNotOptimize(ncc.find(s.nccPatches[size_t(i)], s.moved, s.positions[size_t(i)], radius, out,
                                              true, true, 1500));
    }
    state.SetItemsProcessed(state.iterations() * bench::kTemplates);
}

void BM_MatchTemplate_OpenCV(benchmark::State& state) {
    const bench::PatchScene& s = bench::scene();
    const int radius = int(state.range(0));
    // Wraps the scene's image without a copy; the stride comes from the buffer width, which may
    // exceed the image width.
    const cv::Mat moved(s.moved.size().getItem(1), s.moved.size().getItem(0), CV_8UC1,
                        const_cast<unsigned char*>(s.moved.pixels()), size_t(s.moved.bufferSize().getItem(0)));
    std::vector<cv::Mat> templates;
    for (int i = 0; i < bench::kTemplates; ++i)
        templates.emplace_back(8, 8, CV_8UC1, const_cast<uint8_t*>(s.nccPatches[size_t(i)].pixels));
    cv::Mat scores;
    double best = 0;
    cv::Point at;
    for (auto _ : state) {
        for (int i = 0; i < bench::kTemplates; ++i) {
            // The window whose 8x8 placements cover the centre moved by up to radius.
            const AR::Math::Vec2I& p = s.positions[size_t(i)];
            // For position (100, 80) and radius 3 the window starts at (93, 73) and is 14 wide,
            // giving 7 x 7 scores; score (3, 3) is the unmoved template, starting at (96, 76). The
            // window has to lie inside the image, or taking the sub-matrix throws.
            const cv::Rect window(p.getItem(0) - 4 - radius, p.getItem(1) - 4 - radius, 8 + 2 * radius,
                                  8 + 2 * radius);
            cv::matchTemplate(moved(window), templates[size_t(i)], scores, cv::TM_CCOEFF_NORMED);
            cv::minMaxLoc(scores, nullptr, &best, nullptr, &at);
            benchmark::DoNotOptimize(best);
        }
    }
    state.SetItemsProcessed(state.iterations() * bench::kTemplates);
}

// The argument is the radius, so the rows go from 3 x 3 placements at radius 1 to 11 x 11 at
// radius 5.
BENCHMARK(BM_NCCSearch_Ours)->DenseRange(1, 5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MatchTemplate_OpenCV)->DenseRange(1, 5)->Unit(benchmark::kMicrosecond);

// ---- 8x8 patch correlation ----

// The scene's templates, each with the window whose 11 rows of 12 placements
// start 4 pixels above and left of its position.
struct CorrelationBatch {
    // Packs the templates into the flat arrays the kernel takes: template i fills the 64 bytes
    // from 64 * i, its x and y sit at 2 * i and 2 * i + 1. Template 3 therefore starts at byte
    // 192, with its position at 6 and 7. The positions are stored without the shift of 4 pixels.
    CorrelationBatch() : patches(64 * size_t(bench::kTemplates)), positions(2 * size_t(bench::kTemplates)) {
        const bench::PatchScene& s = bench::scene();
        for (int i = 0; i < bench::kTemplates; ++i) {
            std::memcpy(&patches[64 * size_t(i)], s.nccPatches[size_t(i)].pixels, 64);
            positions[2 * size_t(i)] = s.positions[size_t(i)].getItem(0);
            positions[2 * size_t(i) + 1] = s.positions[size_t(i)].getItem(1);
        }
    }
    std::vector<uint8_t> patches;
    std::vector<int32_t> positions;
};

void BM_PatchCorrelation_Ours(benchmark::State& state) {
    const bench::PatchScene& s = bench::scene();
    const CorrelationBatch b;
    // One record of kPatchResultRecord values per template, allocated once and overwritten by each
    // pass.
    std::vector<uint32_t> results(size_t(kPatchResultRecord) * bench::kTemplates);
    for (auto _ : state) {
        dot_8x8patch_11x12_batch_bex_64B(b.patches.data(), s.moved.pixels(), s.moved.bufferSize().getItem(0),
                                         b.positions.data(), results.data(), bench::kTemplates);
        // The results are never read here, so this makes the compiler treat the memory as used and
        // keep the writes.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * bench::kTemplates);
}

void BM_MatchTemplateCCorr_OpenCV(benchmark::State& state) {
    const bench::PatchScene& s = bench::scene();
    // Must outlive templates, whose headers point into b.patches.
    const CorrelationBatch b;
    const cv::Mat moved(s.moved.size().getItem(1), s.moved.size().getItem(0), CV_8UC1,
                        const_cast<unsigned char*>(s.moved.pixels()), size_t(s.moved.bufferSize().getItem(0)));
    std::vector<cv::Mat> templates;
    for (int i = 0; i < bench::kTemplates; ++i)
        templates.emplace_back(8, 8, CV_8UC1, const_cast<uint8_t*>(&b.patches[64 * size_t(i)]));
    cv::Mat scores;
    for (auto _ : state) {
        for (int i = 0; i < bench::kTemplates; ++i) {
            // Here the shift of 4 is applied explicitly. The width 19 = 12 + 8 - 1 and the height
            // 18 = 11 + 8 - 1 yield exactly 12 x 11 scores, 132 per template.
            const cv::Rect window(b.positions[2 * size_t(i)] - 4, b.positions[2 * size_t(i) + 1] - 4, 19, 18);
            // TM_CCORR is the plain sum of products, with no mean removed and no normalisation,
            // unlike the NCC rows above.
            cv::matchTemplate(moved(window), templates[size_t(i)], scores, cv::TM_CCORR);
            benchmark::DoNotOptimize(scores.data);
        }
    }
    state.SetItemsProcessed(state.iterations() * bench::kTemplates);
}

BENCHMARK(BM_PatchCorrelation_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MatchTemplateCCorr_OpenCV)->Unit(benchmark::kMicrosecond);

// ---- point undistortion ----

constexpr int kPoints = 1000;
const float kFocal = 400.0f, kCx = 320.0f, kCy = 240.0f;
// In OpenCV's order: two radial coefficients, then two tangential ones. Both benchmarks read these
// constants, so a change reaches both.
const float kDistortion[4] = {-0.28f, 0.07f, 0.0012f, -0.0008f};

// Spreads the points over the frame without random numbers: x runs from 20.25 to 619.25 and y from
// 20.75 to 459.75. Point 12 gets x = 20 + 636 % 600 + 0.25 = 56.25 and y = 20 + 348 + 0.75 =
// 368.75. The pairs repeat only after 6600 steps, so all 1000 points differ.
std::vector<cv::Point2f> distortedPixels() {
    std::vector<cv::Point2f> pixels;
    for (int i = 0; i < kPoints; ++i)
        pixels.emplace_back(float(20 + (i * 53) % 600) + 0.25f, float(20 + (i * 29) % 440) + 0.75f);
    return pixels;
}

void BM_Undistort_Ours(benchmark::State& state) {
    AR::CV::Camera<float> camera;
    camera.set(AR::Math::Vec2F(640, 480), AR::Math::Vec2F(kFocal, kFocal), AR::Math::Vec2F(kCx, kCy),
               AR::Math::Vec8F(kDistortion[0], kDistortion[1], kDistortion[2], kDistortion[3], 0, 0, 0, 0), false);
    const std::vector<cv::Point2f> pixels = distortedPixels();
    std::vector<AR::Math::Vec2F> out(pixels.size());
    for (auto _ : state) {
        for (size_t i = 0; i < pixels.size(); ++i) {
            // The conversion from pixels stays inside the timed loop because cv::undistortPoints
            // does the same work itself from K.
            const AR::Math::Vec2F normalised((pixels[i].x - kCx) / kFocal, (pixels[i].y - kCy) / kFocal);
            out[i] = camera.undistort(normalised);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}

void BM_UndistortPoints_OpenCV(benchmark::State& state) {
    const cv::Matx33f K(kFocal, 0, kCx, 0, kFocal, kCy, 0, 0, 1);
    const cv::Vec4f distortion(kDistortion[0], kDistortion[1], kDistortion[2], kDistortion[3]);
    const std::vector<cv::Point2f> pixels = distortedPixels();
    std::vector<cv::Point2f> out;
    for (auto _ : state) {
        // Without a new projection matrix the output is in normalised coordinates, the same kind
        // of result as ours.
        cv::undistortPoints(pixels, out, K, distortion);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}

BENCHMARK(BM_Undistort_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UndistortPoints_OpenCV)->Unit(benchmark::kMicrosecond);

}  // namespace

// Written out in place of BENCHMARK_MAIN so that OpenCV is limited to one thread before any
// benchmark runs. Initialize removes the flags it knows; anything left over ends the program with
// 1 before a measurement starts.
int main(int argc, char** argv) {
    cv::setNumThreads(1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
