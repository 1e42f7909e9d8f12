// The vocabulary in the tree file format ("SEARCHU", signed-byte centres,
// 4-byte indices, 36-byte descriptors, 8 branches) and as the C++ source that
// carries it in the library.
#ifndef VOCABTRAINER_VOCABULARYFILE_H
#define VOCABTRAINER_VOCABULARYFILE_H

#include <cstdint>
#include <string>
#include <vector>

namespace VocabTrainer {

const uint32_t LEAF_BIT = 0x80000000u;

struct VocabularyNode {
    int8_t centre[36];
    float stdDev;
    // Inner nodes: child indices, leaves marked by LEAF_BIT. Leaves: empty.
    std::vector<uint32_t> children;
};

// Inner nodes and leaves, each in depth-first order (index 0 the root).
struct Vocabulary {
    std::vector<VocabularyNode> inner;
    std::vector<VocabularyNode> leaves;
};

std::vector<uint8_t> encodeTreeFile(const Vocabulary& vocabulary);

// A source file defining AR::CV::UniversalKMeansData::universalKmeans4096 and
// its size, with the recipe lines as its head comment.
std::string encodeCppSource(const std::vector<uint8_t>& bytes, const std::vector<std::string>& recipe);

}  // namespace VocabTrainer

#endif
