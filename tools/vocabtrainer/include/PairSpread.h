// The distance spread of true pairs (one texture point seen in two related
// views) and of random pairs (points of different textures): the thresholds of
// matching (0.125), of loop tests (0.1) and of the tree search (0.3) assume that
// true pairs lie low and random pairs high.
#ifndef VOCABTRAINER_PAIRSPREAD_H
#define VOCABTRAINER_PAIRSPREAD_H

#include "Relocator/Descriptor.h"

#include <cstdint>
#include <string>
#include <vector>

namespace VocabTrainer {

// The descriptor distance 2 - 2 cos.
float distance(const Relocator::Descriptor& a, const Relocator::Descriptor& b);

struct PairSpread {
    std::vector<float> truePairs;
    std::vector<float> randomPairs;

    // Fraction of the values at or below the limit.
    static double fractionAtOrBelow(const std::vector<float>& values, float limit);
    // The q-quantile (0..1) of the values.
    static float quantile(std::vector<float> values, double q);
    // A few lines: counts, quantiles and the fractions at the thresholds.
    std::string report() const;
};

// Pairs from numTextures textures (seeds derived from seed), one view pair
// each, rendered and described on `threads` threads. The result does not
// depend on the thread count.
PairSpread measurePairs(uint64_t seed, int numTextures, int textureSize, int threads);

}  // namespace VocabTrainer

#endif
