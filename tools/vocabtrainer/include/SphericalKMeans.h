// Hierarchical spherical k-means in the descriptor distance: each inner node's
// members are split into `branches` clusters (k-means++ seeding, Lloyd steps
// on unit directions, empty clusters re-seeded with the member farthest from
// its centre), down `innerLevels` levels of inner nodes to the leaves. Centres
// are the members' mean direction in signed bytes; a node's std-dev is the RMS
// distance of its members to its centre. Members follow the quantised centres
// exactly as the tree's descent does, so a subtree is trained on what will
// reach it. The result depends on the seed only, not on the thread count.
#ifndef VOCABTRAINER_SPHERICALKMEANS_H
#define VOCABTRAINER_SPHERICALKMEANS_H

#include "VocabularyFile.h"

#include "Relocator/Descriptor.h"

#include <cstdint>
#include <vector>

namespace VocabTrainer {

struct KMeansOptions {
    uint64_t seed = 1;
    int branches = 8;
    int innerLevels = 4;
    int maxIterations = 25;
    int threads = 1;
};

Vocabulary trainVocabulary(const std::vector<Relocator::Descriptor>& descriptors, const KMeansOptions& options);

// The tree's distance of a descriptor to four centres, as its descent computes it.
void distancesToFour(const Relocator::Descriptor& d, const int8_t* const* centres, const float* invNorms, float* out);

// Signed bytes of a direction: scaled so that its largest component is 127, rounded.
void quantise(const double* direction, int8_t* out);

}  // namespace VocabTrainer

#endif
