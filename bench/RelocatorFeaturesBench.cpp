// The relocator's feature pipeline: the descriptor of one patch, a region's
// orientation, rotated patch and descriptor, camera-side extraction of a
// 640 x 480 frame (one level with 400 keypoints, and the whole pyramid form
// with detection), vocabulary-tree searches against a stored map, and a small
// vocabulary training run. Views are rendered by the vocabulary trainer.
#include "CornerScene.h"
#include "Harvest.h"
#include "Random.h"
#include "Texture.h"
#include "Trainer.h"
#include "View.h"

#include "Relocator/ConfigDefault.h"
#include "Relocator/Config_Vesko.h"
#include "Relocator/FeatureExtractor.h"
#include "Relocator/UnivKMeansTree.h"

#include "AR/CV/Image/ImageOps.h"
#include "Relocator/UniversalKMeansData.h"
#include "AR/Common/MemoryBlock.h"
#include "AR/Common/MemoryInFile.h"
#include "visilib_descriptor.h"
#include "visilib_imgfilter.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using Relocator::FeatureExtractor;

// A rendered 640 x 480 view of a training-style texture: the views the map is made of.
void renderView(uint64_t seed, AR::CV::Image8& image) {
    // One generator feeds the texture seed, then the view, then the rendering. Adding or
    // reordering a draw changes each image, and with it the stored map and its counters.
    VocabTrainer::Random r(seed);
    const VocabTrainer::Texture texture(r.next(), 1024);
    VocabTrainer::render(texture, VocabTrainer::randomView(r, texture, VocabTrainer::trainingRange()), r, image);
}

// The centre is the middle of the pixel grid, (640 - 1) / 2 = 319.5 and (480 - 1) / 2 = 239.5.
AR::CV::Camera<float> pinhole() {
    AR::CV::Camera<float> c;
    c.set(AR::Math::Vec2F(640, 480), AR::Math::Vec2F(500, 500), AR::Math::Vec2F(319.5f, 239.5f),
          AR::CV::Camera<float>::Vec8(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f), false);
    return c;
}

// Declared ahead because regions() calls both before their definitions further down.
void cornerScene(AR::CV::Image8& image);
FeatureExtractor::KeypointVector keypoints(const AR::CV::Image8& image, uint32_t count);

// 25 x 25 regions of the blurred corner scene around its keypoints.
std::vector<FeatureExtractor::Region> regions() {
    AR::CV::Image8 image, blurred;
    cornerScene(image);
    blurred.allocPixels(image.size(), AR::Common::MEMORY_ALIGNMENT_16, true);
    // Keypoints are detected on the sharp image, while the regions are cut from this blurred copy.
    // The literal sizes and row steps require a 640 x 480 scene with unpadded rows.
    vslFilterGaussian3x3u8_v2(image.pixels(), 640, 480, 640, blurred.pixels(), 640, 0);
    std::vector<FeatureExtractor::Region> out;
    for (const AR::Math::Vec2F& k : keypoints(image, 400)) {
        // Adding 0.5 before truncation rounds to the nearest pixel: 100.6 becomes 101. This works
        // for coordinates that are not negative.
        const int x = int(k.getItem(0) + 0.5f), y = int(k.getItem(1) + 0.5f);
        out.emplace_back();
        // The crop starts 12 pixels left of and above the centre, so x = 100 covers columns 88 to
        // 112. The region is appended first so that crop writes in place, and removed again when
        // crop reports failure. The result can therefore be shorter than the keypoint list, and
        // its indices need not match.
        if (!AR::CV::ImageOps::crop(blurred, AR::CV::PixelPos(x - 12, y - 12), out.back())) out.pop_back();
    }
    return out;
}

// At most `count` keypoints of the relocator's detector on an image (level-0 pixels).
FeatureExtractor::KeypointVector keypoints(const AR::CV::Image8& image, uint32_t count) {
    Relocator::Config_Vesko config;
    Relocator::ConfigDefault().set(config);
    // Set after the defaults, which would otherwise replace the limit, and before the detector is
    // built from this configuration.
    config.KeypointDetector.maxPoints = int32_t(count);
    AR::CV::FASTHarris detector(config.KeypointDetector);
    AR::CV::ImagePyramid<unsigned char, 8> pyramid;
    pyramid.setNumLevels(3);
    pyramid.setImage(image, false, AR::Common::MEMORY_ALIGNMENT_16);
    AR::CV::FASTHarris::STATS stats;
    detector.detect(pyramid, stats, false);
    FeatureExtractor::KeypointVector out;
    // The points are copied into the result before the local detector is destroyed.
    for (const AR::Math::Vec2F& k : detector.getKeypoints()) out.push_back(k);
    return out;
}

void BM_DescriptorOfPatch(benchmark::State& state) {
    const std::vector<FeatureExtractor::Region> rs = regions();
    std::vector<FeatureExtractor::Patch> patches(rs.size());
    FeatureExtractor extractor;
    // The rotation index steps by 37 and wraps at 1024: region 27 gets 999, region 28 gets 1036 -
    // 1024 = 12. As 37 is odd, no index repeats within 1024 regions, so the patches cover many
    // angles. Turning them here keeps the rotation out of the timing.
    for (size_t i = 0; i < rs.size(); ++i)
        FeatureExtractor::copyRotated(rs[i], patches[i], int(37 * i % 1024), extractor.getRotationTable());
    int8_t descriptor[36];
    int32_t norm = 0;
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(vslDescriptor17x17u8To36s8(patches[i].pixels(), descriptor, &norm));
        benchmark::DoNotOptimize(descriptor);
        // Steps through the patches without a division in the timed loop. At least one patch is
        // needed, since index 0 is read before this check.
        i = i + 1 == patches.size() ? 0 : i + 1;
    }
}
BENCHMARK(BM_DescriptorOfPatch);

// Orientation, patch turned back through the rotation table, descriptor.
void BM_DescriptorOfRegion(benchmark::State& state) {
    const std::vector<FeatureExtractor::Region> rs = regions();
    FeatureExtractor extractor;
    Relocator::FeatureDB feature;
    const AR::Math::Vector<unsigned short, 2> pos{100, 100};
    size_t i = 0, described = 0, total = 0;
    for (auto _ : state) {
        // A region may yield no descriptor. Such calls are timed as well, and the "described"
        // counter gives the share that succeeded, between 0 and 1.
        described += extractor.getDescriptor(rs[i], 1, pos, 1.0f, feature) ? 1 : 0;
        ++total;
        i = i + 1 == rs.size() ? 0 : i + 1;
    }
    state.counters["described"] = double(described) / double(total);
}
BENCHMARK(BM_DescriptorOfRegion);

// The detector benchmarks' corner scene, which gives the detector its 400 points.
void cornerScene(AR::CV::Image8& image) {
    image.allocPixels(AR::CV::PixelPos(bench::kSceneWidth, bench::kSceneHeight), AR::Common::MEMORY_ALIGNMENT_16,
                      true);
    // The row step comes from the allocated buffer rather than from the scene width, so the fill
    // follows the image's own layout.
    bench::fillCornerScene(image.pixels(), image.bufferSize().getItem(0));
}

// One 640 x 480 level, 400 keypoints, four worker-pool jobs (blur included).
void BM_CameraLevel640(benchmark::State& state) {
    AR::CV::Image8 image;
    cornerScene(image);
    // Detection runs once, before the loop, so the timing holds extraction only.
    const FeatureExtractor::KeypointVector kps = keypoints(image, 400);
    const AR::CV::Camera<float> camera = pinhole();
    FeatureExtractor extractor;
    Relocator::FeatureCamVector out;
    for (auto _ : state) {
        // Emptied in each pass, so that the features counter describes one frame and not the sum
        // over the iterations.
        out.resize(0);
        extractor.getFeaturesCam(image, camera, kps, 1.0f, out);
    }
    state.counters["keypoints"] = double(kps.size());
    state.counters["features"] = double(out.size());
}
BENCHMARK(BM_CameraLevel640)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The whole camera side of a frame: detection (400 points at most), then levels 1 and 0.
void BM_CameraFrame640(benchmark::State& state) {
    AR::CV::Image8 image;
    cornerScene(image);
    // The pyramid is built once outside the loop; its construction is not part of the measured
    // frame.
    AR::CV::ImagePyramid<unsigned char, 8> pyramid;
    pyramid.setNumLevels(3);
    pyramid.setImage(image, false, AR::Common::MEMORY_ALIGNMENT_16);
    Relocator::Config_Vesko config;
    Relocator::ConfigDefault().set(config);
    // Unlike keypoints(), this keeps the point limit of the default configuration.
    AR::CV::FASTHarris detector(config.KeypointDetector);
    const AR::CV::Camera<float> camera = pinhole();
    FeatureExtractor extractor;
    Relocator::FeatureCamVector out;
    for (auto _ : state) {
        out.resize(0);
        extractor.getFeaturesCam(pyramid, camera, detector, false, out);
    }
    // The detector still holds the points of the last pass, because detection ran inside the
    // extractor call.
    state.counters["keypoints"] = double(detector.getKeypoints().size());
    state.counters["features"] = double(out.size());
}
BENCHMARK(BM_CameraFrame640)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The built-in tree holding the keyframe features (scales 1, 2/3, 1/2) of
// `keyframes` views, queried with the camera features of other views.
struct StoredMap {
    Relocator::UnivKMeansTree tree;
    std::vector<Relocator::FeatureDB> queries;
    size_t stored = 0;

    explicit StoredMap(int keyframes) {
        AR::Common::SmartPtr<AR::Common::MemoryBlock> block(AR::Common::MemoryBlock::create(
            AR::CV::UniversalKMeansData::universalKmeans4096Size, AR::Common::MEMORY_ALIGNMENT_16));
        // The vocabulary is a constant array, while the file reader takes a memory block, hence
        // the copy.
        std::memcpy(block->getData(), AR::CV::UniversalKMeansData::universalKmeans4096,
                    AR::CV::UniversalKMeansData::universalKmeans4096Size);
        AR::Common::MemoryInFile file(block);
        // The order matters: the nodes must be read before node 0 can be used as the start of the
        // two populate calls, the embedded clusters are allocated before they are filled, and the
        // indices are set up before the first store.
        tree.read(&file, false, nullptr);
        tree.populateStdDev(tree.getINodes()[0]);
        tree.allocateEmbeddedClusters();
        tree.populateEmbeddedChildData(tree.getINodes()[0]);
        tree.setupIndices(16, 2.0f, 1.5f);
        // The same values as in BM_VocabularySearch; change both together so that features are
        // stored and searched under equal settings.
        const Relocator::SearchParams params = {1, 0.3f, 0.0f, 20, 0.2f};
        VocabTrainer::Harvester harvester;
        // The last four views become queries. With 100 keyframes, views 0 to 99 (seeds 1000 to
        // 1099) are stored and views 100 to 103 are only searched for.
        for (int k = 0; k < keyframes + 4; ++k) {
            AR::CV::Image8 image;
            renderView(1000 + uint64_t(k), image);
            std::vector<Relocator::Descriptor> descriptors;
            harvester.describeView(image, descriptors);
            for (size_t i = 0; i < descriptors.size(); ++i) {
                Relocator::FeatureDB f;
                f.descriptor = descriptors[i];
                // Both numbers are narrowed to 16 bits, so views and descriptors per view must
                // stay below 65536 to keep the identifiers distinct.
                f.keyframeId = uint16_t(k);
                f.featureIndex = uint16_t(i);
                if (k < keyframes) {
                    // A return of 0xFFFFFFFF means the feature was not stored, so "stored" can be
                    // lower than the number of descriptors offered.
                    stored += tree.store(f, f.getIdentifier(), nullptr, params) != 0xFFFFFFFFu ? 1 : 0;
                } else {
                    queries.push_back(f);
                }
            }
        }
    }
};

void BM_VocabularySearch(benchmark::State& state) {
    // Built by the first call and kept while the library calls the function again to settle its
    // iteration count. The argument is read only on that first call, which fits the single
    // registered value.
    static StoredMap map(int(state.range(0)));
    const Relocator::SearchParams params = {1, 0.3f, 0.0f, 20, 0.2f};
    Relocator::UnivKMeansTree::BlockVector blocks;
    Relocator::UnivKMeansTree::CountVector counts;
    size_t q = 0, leaves = 0, candidates = 0, searches = 0;
    for (auto _ : state) {
        map.tree.search(map.queries[q], blocks, counts, params);
        leaves += counts.size();
        // Each count belongs to one leaf the search returned, so their sum is the number of stored
        // features a matcher would have to compare.
        for (uint32_t c : counts) candidates += c;
        ++searches;
        q = q + 1 == map.queries.size() ? 0 : q + 1;
    }
    state.counters["stored"] = double(map.stored);
    state.counters["leaves"] = double(leaves) / double(searches);
    state.counters["candidates"] = double(candidates) / double(searches);
}
BENCHMARK(BM_VocabularySearch)->Arg(100);

// A small training run on four threads: 16 views, 25 iterations.
void BM_TrainerSmallRun(benchmark::State& state) {
    VocabTrainer::TrainerOptions options;
    options.seed = 3;
    // 8 textures with 2 views each give the 16 views; the iteration count is left at the trainer's
    // default.
    options.textures = 8;
    options.viewsPerTexture = 2;
    options.textureSize = 1024;
    options.threads = 4;
    options.pairTextures = 0;
    VocabTrainer::TrainerResult result;
    std::string error;
    for (auto _ : state) VocabTrainer::train(options, result, error);
    state.counters["descriptors"] = double(result.numDescriptors);
    state.counters["harvest_s"] = result.harvestSeconds;
    state.counters["cluster_s"] = result.clusterSeconds;
}
// Fixed at one iteration, as a whole training run is long enough to time by itself.
BENCHMARK(BM_TrainerSmallRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
