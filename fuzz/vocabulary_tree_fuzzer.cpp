// The vocabulary tree file as the relocator's feature set loads it:
// UniversalKMeansTree::read over a memory file (block read or record by
// record, with or without the index-size flag), and for a tree that reads the
// standard deviations, packed child copies and pools, then stores, searches
// (ratio and generic) and removals of descriptors taken from the input's tail.
#include "AR/Common/MemoryBlock.h"
#include "AR/Common/MemoryInFile.h"
#include "AR/Common/SmartPtr.h"
#include "FuzzSupport.h"
#include "Relocator/FeatureDB.h"
#include "Relocator/UnivKMeansTree.h"

#include <cstdint>
#include <cstring>

namespace {

// Descriptors for the stores and searches: 36 bytes each from the input's last bytes.
const size_t kProbes = 4;

Relocator::FeatureDB probe(const uint8_t* data, size_t size, size_t k) {
    Relocator::FeatureDB f;
    int32_t norm = 0;
    for (int j = 0; j < 36; ++j) {
        const size_t at = size > 0 ? (size - 1 - (k * 36 + size_t(j)) % size) : 0;
        f.descriptor.data[j] = size > 0 ? int8_t(data[at]) : int8_t(j);
        norm += f.descriptor.data[j] * f.descriptor.data[j];
    }
    f.descriptor.invNorm = norm > 0 ? 1.0f / float(norm) : 1.0f;
    f.keyframeId = uint16_t(k);
    f.featureIndex = uint16_t(k + 1);
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    VkFuzz::quietVerboseLogger();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    const uint8_t* file = data + 1;
    const size_t fileSize = size - 1;
    AR::Common::SmartPtr<AR::Common::MemoryBlock> block(
        AR::Common::MemoryBlock::create(fileSize, AR::Common::MEMORY_ALIGNMENT_16));
    if (!block || (fileSize > 0 && !block->getData())) return 0;
    if (fileSize > 0) std::memcpy(block->getData(), file, fileSize);
    AR::Common::MemoryInFile in(block);

    Relocator::UnivKMeansTree tree;
    bool wrongIndexSize = false;
    if (!tree.read(&in, (mode & 1) != 0, (mode & 2) != 0 ? &wrongIndexSize : nullptr)) return 0;
    if (tree.getINodes().size() > 0) {
        tree.populateStdDev(tree.getINodes()[0]);
        if ((mode & 4) == 0 && tree.allocateEmbeddedClusters()) tree.populateEmbeddedChildData(tree.getINodes()[0]);
    }
    tree.setupIndices(16, 2.0f, 1.5f);

    const Relocator::SearchParams params[2] = {{1, 0.3f, 0.0f, 20, 0.2f}, {0, 0.3f, 0.1f, 20, 0.2f}};
    Relocator::UnivKMeansTree::BlockVector blocks;
    Relocator::UnivKMeansTree::CountVector counts;
    uint32_t leaves[kProbes];
    for (size_t k = 0; k < kProbes; ++k) {
        const Relocator::FeatureDB f = probe(file, fileSize, k);
        float distance = 0.0f;
        leaves[k] = tree.store(f, f.getIdentifier(), &distance, params[k % 2]);
    }
    for (size_t k = 0; k < kProbes; ++k) {
        const Relocator::FeatureDB f = probe(file, fileSize, k);
        tree.search(f, blocks, counts, params[k % 2]);
        // A search lists each leaf once: never more entries than were stored.
        uint32_t entries = 0;
        for (uint32_t b = 0; b < counts.size(); ++b) entries += counts[b];
        if (entries > kProbes) __builtin_trap();
    }
    for (size_t k = 0; k < kProbes; ++k) tree.remove(leaves[k], probe(file, fileSize, k).getIdentifier());
    return 0;
}
