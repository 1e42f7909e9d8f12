/*
 * Measures how far apart descriptors lie when they show the same texture point and when they show
 * different textures. For each texture it renders two related views, maps the first view's
 * keypoints into the second through the texture, and describes both ends. Threads write only to
 * their own texture's slot; the slots are then merged in index order, where neighbouring textures
 * supply the random pairs. The statistics work on the merged lists.
 */
#include "PairSpread.h"

#include "Harvest.h"
#include "Parallel.h"
#include "Random.h"
#include "Texture.h"
#include "View.h"

#include "visilib_descriptor.h"

#include <algorithm>
#include <cstdio>
#include <memory>

namespace VocabTrainer {

namespace {

// Streams of the pair measurement, apart from the training streams.
const uint64_t kPairStream = 0x5041495253ull;
// Points of view A further than this from view B's border are not paired.
const double kMargin = 16.0;

// One texture's results. Entry i of sample is the view A descriptor of true pair i, kept for the
// random pairs.
struct TexturePairs {
    std::vector<float> truePairs;
    std::vector<Relocator::Descriptor> sample;
};

}  // namespace

// Runs from 0 for equal directions through 2 at right angles to 4 for opposite ones. A dot product
// of 5000 with both inverse norms 0.01 has cosine 0.5, so distance 1.
float distance(const Relocator::Descriptor& a, const Relocator::Descriptor& b) {
    return 2.0f - ((2.0f * a.invNorm) * b.invNorm) * float(vslDotProduct36x1s8(a.data, b.data));
}

double PairSpread::fractionAtOrBelow(const std::vector<float>& values, float limit) {
    if (values.empty()) return 0.0;
    size_t n = 0;
    for (float v : values) n += v <= limit ? 1 : 0;
    return double(n) / double(values.size());
}

// Takes the nearest rank without interpolating: for four values and q = 0.5, 0.5 * 3 + 0.5 = 2
// picks the third smallest. The list is a copy because it gets sorted; an empty one gives 0.
float PairSpread::quantile(std::vector<float> values, double q) {
    if (values.empty()) return 0.0f;
    std::sort(values.begin(), values.end());
    const size_t i = std::min(values.size() - 1, size_t(q * double(values.size() - 1) + 0.5));
    return values[i];
}

std::string PairSpread::report() const {
    char line[512];
    std::string out;
    const std::vector<float>* sets[2] = {&truePairs, &randomPairs};
    const char* names[2] = {"true pairs  ", "random pairs"};
    for (int s = 0; s < 2; ++s) {
        const std::vector<float>& v = *sets[s];
        std::snprintf(line, sizeof line,
                      "%s %7zu: quantiles 5%% %.3f  25%% %.3f  50%% %.3f  75%% %.3f  95%% %.3f; "
                      "<= 0.1 %.1f%%  <= 0.125 %.1f%%  <= 0.3 %.1f%%\n",
                      names[s], v.size(), quantile(v, 0.05), quantile(v, 0.25), quantile(v, 0.5), quantile(v, 0.75),
                      quantile(v, 0.95), 100.0 * fractionAtOrBelow(v, 0.1f), 100.0 * fractionAtOrBelow(v, 0.125f),
                      100.0 * fractionAtOrBelow(v, 0.3f));
        out += line;
    }
    return out;
}

PairSpread measurePairs(uint64_t seed, int numTextures, int textureSize, int threads) {
    // A negative count is treated as zero, which gives an empty result.
    std::vector<TexturePairs> perTexture(size_t(std::max(numTextures, 0)));
    parallelForWithState(
        perTexture.size(), threads, [] { return std::unique_ptr<Harvester>(new Harvester()); },
        [&](Harvester& harvester, size_t t) {
            // The stream depends on the seed and texture index, not on the thread. Texture, views
            // and noise draw from it in turn, so reordering these steps changes the results for a
            // given seed.
            Random r(Random::derive(seed ^ kPairStream, t));
            const Texture texture(r.next(), textureSize);
            const ViewGeometry a = randomView(r, texture, trainingRange());
            const ViewGeometry b = relatedView(r, a, pairRange());
            AR::CV::Image8 imageA, imageB;
            render(texture, a, r, imageA);
            render(texture, b, r, imageB);
            std::vector<Relocator::Descriptor> all;
            harvester.describeView(imageA, all);
            // A copy, since keypoints() refers to a list that the next describeView overwrites.
            const std::vector<Point> found = harvester.keypoints();
            // Where each keypoint of A lies in B.
            const Homography toB = b.toTexture.inverse();
            std::vector<Point> inA, inB;
            for (const Point& p : found) {
                double u, v, x, y;
                // Goes from A's pixel to the texel and on to B's pixel; a point that either step
                // cannot map is dropped.
                if (!a.toTexture.apply(p.x, p.y, u, v) || !toB.apply(u, v, x, y)) continue;
                // Keeps positions in B with x from 16 to 624 and y from 16 to 464.
                if (x < kMargin || y < kMargin || x > VIEW_WIDTH - kMargin || y > VIEW_HEIGHT - kMargin) continue;
                inA.push_back(p);
                inB.push_back(Point{x, y});
            }
            std::vector<Relocator::Descriptor> da, db;
            std::vector<bool> oka, okb;
            harvester.describePoints(imageA, inA, da, oka);
            harvester.describePoints(imageB, inB, db, okb);
            TexturePairs& out = perTexture[t];
            for (size_t i = 0; i < inA.size(); ++i) {
                // A pair needs a descriptor at both ends; otherwise a default one would enter the
                // distance.
                if (!oka[i] || !okb[i]) continue;
                out.truePairs.push_back(distance(da[i], db[i]));
                out.sample.push_back(da[i]);
            }
        });
    PairSpread spread;
    for (size_t t = 0; t < perTexture.size(); ++t) {
        const TexturePairs& mine = perTexture[t];
        // The last texture wraps round to the first: three textures pair as 0-1, 1-2 and 2-0.
        const TexturePairs& other = perTexture[(t + 1) % perTexture.size()];
        spread.truePairs.insert(spread.truePairs.end(), mine.truePairs.begin(), mine.truePairs.end());
        // A lone texture would be its own neighbour, so it yields true pairs but no random ones.
        if (perTexture.size() < 2) continue;
        const size_t n = std::min(mine.sample.size(), other.sample.size());
        // The neighbour's list is walked backwards: with n = 3, entries 0, 1, 2 meet 2, 1, 0. The
        // longer list's surplus is unused.
        for (size_t i = 0; i < n; ++i) spread.randomPairs.push_back(distance(mine.sample[i], other.sample[n - 1 - i]));
    }
    return spread;
}

}  // namespace VocabTrainer
