// The parts of the vocabulary k-means tree that do not depend on its items:
// the pooled identifier blocks of its leaves, the (distance, child) pairs of a
// search, and the descriptor accessor.
#ifndef AR_CV_UNIVERSALKMEANSTREEHELPER_H
#define AR_CV_UNIVERSALKMEANSTREEHELPER_H

#include "AR/Common/LogError.h"
#include "AR/Common/Vector.h"

#include <cstddef>
#include <cstdint>

namespace AR {
namespace CV {

// Reads an item's descriptor: the items begin with a member `descriptor`.
struct DescriptorGetter {
    template <class ITEM>
    static auto get(const ITEM& item) -> decltype((item.descriptor)) {
        return item.descriptor;
    }
};

namespace UniversalKMeansTreeHelper {

// A leaf adds nothing to its centre and list.
struct EmptyLeafNodeBase {};

// A child's distance (or score) and its node index; ordered by score.
struct ScoreIndex {
    float score;
    uint32_t index;
    bool operator<(const ScoreIndex& other) const { return score < other.score; }
};

// Whether two leaf entries name the same item; item-index types with fields
// that a removal must not compare provide their own overload (found by
// argument-dependent lookup).
template <class ITEM_INDEX>
bool isSameIndexEntry(const ITEM_INDEX& a, const ITEM_INDEX& b) {
    return a == b;
}

// Blocks of blockSize identifiers in one array; block b is the entries from
// b * blockSize. Free blocks are kept on a stack whose capacity is the number
// of blocks the pool has; a pool without a free block grows by growthFactor
// times its block count (at least one block). Blocks are never released.
template <class NODE_INDEX, class ITEM_INDEX>
class IndexBlockPool {
public:
    IndexBlockPool() : blockSize(0), growthFactor(1.5f) {}

    // numBlocks blocks of fresh (default) entries, all free: 0 .. numBlocks - 1.
    void init(uint32_t nBlockSize, uint32_t numBlocks, float nGrowthFactor) {
        blockSize = nBlockSize;
        growthFactor = nGrowthFactor;
        data = DataVector();
        data.resize(numBlocks * nBlockSize);
        freeList = FreeVector();
        freeList.reserve(numBlocks);
        for (uint32_t b = 0; b < numBlocks; ++b) freeList.push_back(NODE_INDEX(b));
    }

    // The most recently freed block, or the highest new one after growing.
    NODE_INDEX acquireBlock() {
        if (freeList.size() == 0) {
            uint32_t numBlocksToAdd = static_cast<uint32_t>(growthFactor * float(freeList.capacity()));
            if (numBlocksToAdd < 1) numBlocksToAdd = 1;
            const uint32_t first = freeList.capacity();
            data.resize(data.size() + numBlocksToAdd * blockSize);
            freeList.reserve(first + numBlocksToAdd);
            for (uint32_t b = 0; b < numBlocksToAdd; ++b) freeList.push_back(NODE_INDEX(first + b));
            AR_ASSERT(freeList.size()==numBlocksToAdd);
            AR_ASSERT(data.size()==freeList.capacity()*blockSize);
        }
        AR_ASSERT(freeList.size()>0);
        const NODE_INDEX block = freeList[freeList.size() - 1];
        freeList.pop_back();
        return block;
    }

    void returnBlock(size_t blockIdx) {
        AR_ASSERT(blockIdx<freeList.capacity());
        if (blockIdx >= freeList.capacity()) return;
        freeList.push_back(NODE_INDEX(blockIdx));
    }

    uint32_t getBlockSize() const { return blockSize; }
    float getGrowthFactor() const { return growthFactor; }
    // Blocks the pool has, and how many of them are free.
    uint32_t getNumBlocks() const { return freeList.capacity(); }
    uint32_t getNumFreeBlocks() const { return freeList.size(); }

    ITEM_INDEX* block(NODE_INDEX b) { return data.begin() + size_t(b) * blockSize; }
    const ITEM_INDEX* block(NODE_INDEX b) const { return data.begin() + size_t(b) * blockSize; }

private:
    typedef Common::Vector<ITEM_INDEX> DataVector;
    typedef Common::Vector<NODE_INDEX> FreeVector;

    DataVector data;
    FreeVector freeList;
    uint32_t blockSize;
    float growthFactor;
};

}  // namespace UniversalKMeansTreeHelper
}  // namespace CV
}  // namespace AR

#endif
