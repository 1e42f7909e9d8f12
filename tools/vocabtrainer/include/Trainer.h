// One training run: textures and views rendered from the seed (and any image
// files given), their descriptors, the vocabulary, and the pair spread on
// held-out views.
#ifndef VOCABTRAINER_TRAINER_H
#define VOCABTRAINER_TRAINER_H

#include "PairSpread.h"
#include "VocabularyFile.h"

#include "Relocator/Descriptor.h"

#include <cstdint>
#include <string>
#include <vector>

namespace VocabTrainer {

struct TrainerOptions {
    uint64_t seed = 1;
    int textures = 250;
    int viewsPerTexture = 2;
    int textureSize = 1024;
    int iterations = 25;
    int threads = 4;
    // Held-out textures for the pair spread.
    int pairTextures = 60;
    // Extra training images (any form ImageFiles::readGreyImage reads, at
    // least 640x480), described window by window (640x480 each).
    std::vector<std::string> imageFiles;
};

struct TrainerResult {
    Vocabulary vocabulary;
    std::vector<uint8_t> treeFile;
    size_t numImages = 0;
    size_t numDescriptors = 0;
    PairSpread spread;
    // Seconds of the two stages.
    double harvestSeconds = 0.0;
    double clusterSeconds = 0.0;
};

// The descriptors of every training image, in a fixed order.
std::vector<Relocator::Descriptor> harvestDescriptors(const TrainerOptions& options, size_t& numImages);

// False (with a message) when an image file cannot be read.
bool train(const TrainerOptions& options, TrainerResult& result, std::string& error);

}  // namespace VocabTrainer

#endif
