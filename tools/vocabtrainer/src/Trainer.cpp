/*
 * Runs the whole training: renders random views of generated textures, collects their descriptors,
 * adds those of given image files, clusters them all into a vocabulary and encodes it.
 * harvestDescriptors works on many textures in parallel but returns its descriptors in a fixed
 * order, which matters because the clustering picks members by position. train then measures the
 * spread over separate pair textures.
 */
#include "Trainer.h"

#include "Harvest.h"
#include "Parallel.h"
#include "Random.h"
#include "SphericalKMeans.h"
#include "Texture.h"
#include "View.h"

#include "ImageFiles/GreyImage.h"

#include <chrono>
#include <memory>

namespace VocabTrainer {

namespace {

// Streams of the training views, apart from the held-out pair views.
const uint64_t kTrainingStream = 0x545241494Eull;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// An image file's pixels; at least one 640x480 window.
bool readImage(const std::string& file, AR::CV::Image8& image, std::string& error) {
    // The size is looked at only once the file has been read.
    if (!ImageFiles::readGreyImage(file, image) || image.size().getItem(0) < VIEW_WIDTH ||
        image.size().getItem(1) < VIEW_HEIGHT) {
        error = "cannot use " + file + ": it must be an " + ImageFiles::kGreyImageForms + " of at least 640x480";
        return false;
    }
    return true;
}

// The image's non-overlapping 640x480 windows, each described as a view.
void describeWindows(Harvester& harvester, const AR::CV::Image8& image, std::vector<Relocator::Descriptor>& out,
                     size_t& numImages) {
    const int pitch = image.bufferSize().getItem(0);
    // Strips too narrow for a whole window are left out: a 1500x1000 image gives 2 x 2 windows.
    for (int y = 0; y + VIEW_HEIGHT <= image.size().getItem(1); y += VIEW_HEIGHT)
        for (int x = 0; x + VIEW_WIDTH <= image.size().getItem(0); x += VIEW_WIDTH) {
            AR::CV::Image8 window;
            // The copy steps through rows by the whole image's buffer size, not by the window's
            // width.
            window.copyPixels(image.pixels() + size_t(y) * size_t(pitch) + size_t(x),
                              AR::CV::PixelPos(VIEW_WIDTH, VIEW_HEIGHT), image.bufferSize(),
                              AR::Common::MEMORY_ALIGNMENT_16);
            std::vector<Relocator::Descriptor> found;
            harvester.describeView(window, found);
            out.insert(out.end(), found.begin(), found.end());
            ++numImages;
        }
}

}  // namespace

// Sets numImages rather than adding to it, so it must run before describeWindows, which counts on
// from there.
std::vector<Relocator::Descriptor> harvestDescriptors(const TrainerOptions& options, size_t& numImages) {
    const size_t views = size_t(options.textures) * size_t(options.viewsPerTexture);
    std::vector<std::vector<Relocator::Descriptor> > perView(views);
    parallelForWithState(
        size_t(options.textures), options.threads, [] { return std::unique_ptr<Harvester>(new Harvester()); },
        [&](Harvester& harvester, size_t t) {
            // A generator per texture, derived from its index, makes the views independent of the
            // thread that renders them.
            Random r(Random::derive(options.seed ^ kTrainingStream, t));
            const Texture texture(r.next(), options.textureSize);
            for (int v = 0; v < options.viewsPerTexture; ++v) {
                const ViewGeometry view = randomView(r, texture, trainingRange());
                AR::CV::Image8 image;
                render(texture, view, r, image);
                // Each view has a slot of its own, so threads never append to the same vector:
                // with 10 views per texture, view 2 of texture 3 goes to slot 32.
                harvester.describeView(image, perView[t * size_t(options.viewsPerTexture) + size_t(v)]);
            }
        });
    std::vector<Relocator::Descriptor> all;
    size_t total = 0;
    for (const auto& v : perView) total += v.size();
    all.reserve(total);
    for (const auto& v : perView) all.insert(all.end(), v.begin(), v.end());
    numImages = views;
    return all;
}

bool train(const TrainerOptions& options, TrainerResult& result, std::string& error) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<Relocator::Descriptor> descriptors = harvestDescriptors(options, result.numImages);
    if (!options.imageFiles.empty()) {
        Harvester harvester;
        for (const std::string& file : options.imageFiles) {
            AR::CV::Image8 image;
            // Returns with error set and result only partly filled: numImages is already counted,
            // but there is no vocabulary yet.
            if (!readImage(file, image, error)) return false;
            describeWindows(harvester, image, descriptors, result.numImages);
        }
    }
    result.numDescriptors = descriptors.size();
    // Includes reading and describing the image files.
    result.harvestSeconds = secondsSince(start);

    const auto clustering = std::chrono::steady_clock::now();
    KMeansOptions k;
    k.seed = options.seed;
    k.maxIterations = options.iterations;
    k.threads = options.threads;
    result.vocabulary = trainVocabulary(descriptors, k);
    result.treeFile = encodeTreeFile(result.vocabulary);
    // Covers the encoding as well as the clustering; the pair measurement below is in neither
    // time.
    result.clusterSeconds = secondsSince(clustering);

    result.spread = measurePairs(options.seed, options.pairTextures, options.textureSize, options.threads);
    return true;
}

}  // namespace VocabTrainer
