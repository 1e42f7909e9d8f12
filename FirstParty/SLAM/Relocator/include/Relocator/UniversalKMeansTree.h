// A fixed vocabulary tree over 36-byte descriptors: inner nodes with up to
// BRANCHES children, leaves whose identifier lists name the items stored
// nearest to their centre. The centres are read once from a "SEARCHU" file
// (the built-in vocabulary); afterwards only the leaves' lists change.
//
// Distances are d = 2 - 2 (a . b) invNorm(a) invNorm(b): 0 for equal
// directions, 4 for opposite ones. A descent evaluates a node's children four
// at a time; searches read packed copies of each node's child centres.
//
// File format (little-endian, packed): "SEARCHU", then u32 data type (9,
// signed bytes), index size (4), descriptor length (36), branching factor (8),
// inner-node count N, leaf count M, inner block size, leaf block size; then N
// inner records (36 centre bytes, f32 std-dev, u32 child count n, n u32 child
// indices with bit 31 marking a leaf) and M leaf records (36 centre bytes, f32
// std-dev). A file is read whole or not at all: besides the header, every
// inner node must have 1 to BRANCHES children of one kind and in range, the
// block sizes must match the records, and the nodes must form a tree below
// node 0 (each inner node and leaf reached once) of at most MAX_DEPTH levels.
//
// No lock: the owner serialises stores and removals; searches only read.
#ifndef AR_CV_UNIVERSALKMEANSTREE_H
#define AR_CV_UNIVERSALKMEANSTREE_H

#include "AR/CV/DescriptorChar.h"
#include "Relocator/UniversalKMeansTreeHelper.h"
#include "AR/Common/InFile.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/MemoryBlock.h"
#include "AR/Common/MemoryInFile.h"
#include "AR/Common/OS.h"
#include "AR/Common/SmallVector.h"
#include "AR/Common/SmartPtr.h"
#include "AR/Common/String.h"
#include "AR/Common/Vector.h"

#include "visilib_descriptor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace AR {
namespace CV {

template <class ITEM, class ITEM_INDEX, class DESCRIPTOR = DescriptorChar<36, float, float>,
          class GETTER = DescriptorGetter, uint32_t BRANCHES = 8, uint32_t EMBED_VECTOR_STRIDE = 48,
          class LEAF_BASE = UniversalKMeansTreeHelper::EmptyLeafNodeBase>
class UniversalKMeansTree {
public:
    typedef uint32_t NodeIndexType;
    typedef ITEM Item;
    typedef ITEM_INDEX ItemIndex;
    typedef DESCRIPTOR Descriptor;
    typedef UniversalKMeansTreeHelper::IndexBlockPool<NodeIndexType, ITEM_INDEX> IndexBlockPool;
    typedef UniversalKMeansTreeHelper::ScoreIndex ScoreIndex;

    static constexpr NodeIndexType INVALID_INDEX = 0xFFFFFFFFu;
    static constexpr NodeIndexType LEAF_BIT = 0x80000000u;
    static constexpr NodeIndexType NODE_MASK = 0x7FFFFFFFu;
    static constexpr uint32_t BRANCHING_FACTOR = BRANCHES;
    static constexpr uint32_t NUM_INDEXBLOCK_POOLS = 8;
    static constexpr uint32_t DESCRIPTOR_LENGTH = 36;
    // Data type code of signed bytes, the one this tree reads.
    static constexpr uint32_t DATA_TYPE_SCHAR = 9;
    static constexpr uint32_t FILE_IDENTIFIER_SIZE = 7;
    static constexpr uint32_t FILE_HEADER_SIZE = 32;
    static constexpr uint32_t INNER_RECORD_BASE_SIZE = 44;
    static constexpr uint32_t LEAF_RECORD_SIZE = 40;
    // Deeper trees are refused: every descent and search recurses once per level.
    static constexpr uint32_t MAX_DEPTH = 64;

    static_assert(DESCRIPTOR::LENGTH == 36, "the distance kernels take 36-byte descriptors");
    static_assert(BRANCHES >= 4 && BRANCHES <= 8, "two four-way kernels per node at most");
    static_assert(EMBED_VECTOR_STRIDE >= 36 && EMBED_VECTOR_STRIDE % 16 == 0, "16-byte aligned child copies");

    // mode 1 selects the ratio search.
    struct SearchParams {
        uint8_t mode;
        float maxDistance;
        float stdDevWeight;
        uint32_t maxLeaves;
        float maxRatio;
    };

    struct INode {
        INode() : stdDev(0.0f), embeddedInvNorms(nullptr), embeddedDescriptors(nullptr) {
            std::memset(&center, 0, sizeof center);
        }
        DESCRIPTOR center;
        float stdDev;
        Common::SmallVector<NodeIndexType, BRANCHES> children;
        // This node's slots in the packed child copies.
        float* embeddedInvNorms;
        const int8_t** embeddedDescriptors;
    };

    struct LNode : LEAF_BASE {
        LNode() : stdDev(0.0f), blockLevel(INVALID_INDEX), blockIndex(INVALID_INDEX), numItemsStored(0) {
            std::memset(&center, 0, sizeof center);
        }
        DESCRIPTOR center;
        float stdDev;
        // Pool and block of the identifier list; INVALID_INDEX while the leaf never held an item.
        uint32_t blockLevel;
        uint32_t blockIndex;
        uint32_t numItemsStored;
    };

    // Per inner node, its children's centre bytes at a stride of
    // EMBED_VECTOR_STRIDE, pointers to them and their inverse norms; one
    // allocation for all nodes.
    struct EmbeddedClusters {
        uint8_t* blocks;
        const int8_t** descriptorPointers;
        float* invNorms;
        uint32_t numNodesDone;
    };

    typedef Common::Vector<INode> INodeVector;
    typedef Common::Vector<LNode> LNodeVector;
    typedef Common::Vector<const ITEM_INDEX*> BlockVector;
    typedef Common::Vector<uint32_t> CountVector;

    UniversalKMeansTree() { std::memset(&embeddedClusters, 0, sizeof embeddedClusters); }
    ~UniversalKMeansTree() { releaseEmbeddedClusters(); }
    UniversalKMeansTree(const UniversalKMeansTree&) = delete;
    UniversalKMeansTree& operator=(const UniversalKMeansTree&) = delete;

    // ---- loading ----

    // Reads a whole tree file. wrongIndexSize (may be null) is set to whether
    // the file's index size was the reason of a failure; that one failure is
    // not logged when a flag is given. Every other failure logs an ERROR
    // naming the file. On failure the tree keeps what it had; on success the
    // nodes are replaced (the packed child copies are dropped: they belonged
    // to the old nodes) and the pools are left as they are.
    bool read(Common::InFile* file, bool blockRead, bool* wrongIndexSize);

    // Recomputes the std-dev of node and every inner node below it from its
    // children: sqrt(mean of (child std-dev + distance to the child)^2).
    void populateStdDev(INode& node);
    // Allocates the packed child copies for all inner nodes (numNodesDone 0);
    // false when the allocation fails.
    bool allocateEmbeddedClusters();
    bool hasEmbeddedClusters() const { return embeddedClusters.blocks != nullptr; }
    // Fills the packed child copies of node and every inner node below it.
    void populateEmbeddedChildData(INode& node);
    // Pool k gets blocks of trunc(firstBlockSize * factor^k) identifiers.
    void setupIndices(uint32_t firstBlockSize, float factor, float growthFactor);

    // ---- storing and removing ----

    // The leaf index (bits 0..30) where the item's identifier went, or
    // INVALID_INDEX when the leaf is full or the tree cannot take it.
    NodeIndexType store(const ITEM& item, const ITEM_INDEX& id, float* distance, const SearchParams& params);
    NodeIndexType storeGeneric(const ITEM& item, const ITEM_INDEX& id, float* distance, float maxDistance,
                               float stdDevWeight);
    bool storeIndex(LNode& leaf, const ITEM_INDEX& id);
    // Removes the entry naming the same item; the last entry takes its place.
    bool remove(NodeIndexType leafIndex, const ITEM_INDEX& id);

    // ---- searching ----

    // Empties both outputs and collects the (first identifier, count) pairs of
    // the non-empty leaves near the query, in visiting order. The pointers stay
    // valid until the next store or removal.
    template <class QUERY>
    void search(const QUERY& query, BlockVector& blocks, CountVector& counts, const SearchParams& params) const;
    template <class QUERY>
    void findRatioFast(const INode& node, const QUERY& query, BlockVector& blocks, CountVector& counts,
                       const SearchParams& params) const;
    template <class QUERY>
    void findGeneric(const INode& node, const QUERY& query, BlockVector& blocks, CountVector& counts,
                     const SearchParams& params) const;

    // out[i] = distance of the descriptor to child i.
    void matchCenters(const DESCRIPTOR& descriptor, const Common::SmallVector<NodeIndexType, BRANCHES>& children,
                      float* out) const;
    void matchEmbeddedChildCenters(const DESCRIPTOR& descriptor, const INode& node, float* out) const;

    // The distance of two descriptors by one dot product.
    static float distance(const DESCRIPTOR& a, const DESCRIPTOR& b) {
        return 2.0f - ((2.0f * a.invNorm) * b.invNorm) * static_cast<float>(vslDotProduct36x1s8(a.data, b.data));
    }
    // The name of a data type code in messages.
    static const char* dataTypeName(uint32_t code);

    const INodeVector& getINodes() const { return iNodes; }
    INodeVector& getINodes() { return iNodes; }
    const LNodeVector& getLNodes() const { return lNodes; }
    // Writable for storeIndex into a leaf remembered from an earlier store.
    LNodeVector& getLNodes() { return lNodes; }
    const IndexBlockPool& getIndexBlockPool(uint32_t level) const { return indexBlocks[level]; }
    const EmbeddedClusters& getEmbeddedClusters() const { return embeddedClusters; }
    // The identifier list of a leaf (null while it never held an item).
    const ITEM_INDEX* getLeafEntries(NodeIndexType leafIndex) const;

private:
    struct Parsed;

    bool parseInnerNodes(Common::InFile* in, uint32_t count, uint32_t leafCount, INodeVector& nodes,
                         uint32_t& bytes) const;
    bool parseLeafNodes(Common::InFile* in, uint32_t count, const Common::String& path, LNodeVector& nodes) const;
    bool checkStructure(const INodeVector& nodes, uint32_t leafCount, const Common::String& path) const;
    void releaseEmbeddedClusters();
    const DESCRIPTOR& childCenter(NodeIndexType child) const {
        return (child & LEAF_BIT) ? lNodes[child & NODE_MASK].center : iNodes[child].center;
    }
    float childStdDev(NodeIndexType child) const {
        return (child & LEAF_BIT) ? lNodes[child & NODE_MASK].stdDev : iNodes[child].stdDev;
    }
    void collectLeaf(NodeIndexType child, BlockVector& blocks, CountVector& counts) const;
    // The walk of both stores: by nearest child, or by the best score
    // maxDistance - (d - stdDevWeight * std-dev); the identifier goes into the leaf reached.
    NodeIndexType descend(const ITEM& item, const ITEM_INDEX& id, float* distance, bool byScore, float maxDistance,
                          float stdDevWeight);
    static void sortEight(ScoreIndex* s);
    static void computeInvNorm(DESCRIPTOR& d);

    INodeVector iNodes;
    LNodeVector lNodes;
    IndexBlockPool indexBlocks[NUM_INDEXBLOCK_POOLS];
    EmbeddedClusters embeddedClusters;
};

// ---- implementation ----

#define AR_UKMT_TEMPLATE                                                                                    \
    template <class ITEM, class ITEM_INDEX, class DESCRIPTOR, class GETTER, uint32_t BRANCHES, uint32_t EMBED, \
              class LEAF_BASE>
#define AR_UKMT UniversalKMeansTree<ITEM, ITEM_INDEX, DESCRIPTOR, GETTER, BRANCHES, EMBED, LEAF_BASE>

AR_UKMT_TEMPLATE
const char* AR_UKMT::dataTypeName(uint32_t code) {
    static const char* const names[] = {"FLOAT", "DOUBLE", "FX32", "FX32", "FX64", "SINT",
                                        "SSHORT", "UINT", "USHORT", "SCHAR", "UCHAR"};
    return code < sizeof(names) / sizeof(names[0]) ? names[code] : "INVALID";
}

AR_UKMT_TEMPLATE
void AR_UKMT::computeInvNorm(DESCRIPTOR& d) {
    int32_t sum = 0;
    for (uint32_t j = 0; j < DESCRIPTOR_LENGTH; ++j) sum += int32_t(d.data[j]) * int32_t(d.data[j]);
    // A zero centre gets the inverse norm 1: its distances are then all 2.
    if (sum == 0) sum = 1;
    d.invNorm = 1.0f / std::sqrt(static_cast<float>(sum));
}

AR_UKMT_TEMPLATE
bool AR_UKMT::parseInnerNodes(Common::InFile* in, uint32_t count, uint32_t leafCount, INodeVector& nodes,
                              uint32_t& bytes) const {
    nodes.resize(count);
    if (nodes.size() != count) return false;
    bytes = 0;
    for (uint32_t n = 0; n < count; ++n) {
        INode& node = nodes[n];
        if (in->read(node.center.data, DESCRIPTOR_LENGTH) != DESCRIPTOR_LENGTH) {
            AR_LOG_ERROR("Failed reading cluster center in KMeansTree file");
            return false;
        }
        computeInvNorm(node.center);
        if (in->read(&node.stdDev, 4) != 4) {
            AR_LOG_ERROR("Failed reading node std-dev in KMeansTree file");
            return false;
        }
        uint32_t numChildren = 0;
        if (in->read(&numChildren, 4) != 4) {
            AR_LOG_ERROR("Failed reading node number of children in KMeansTree file");
            return false;
        }
        if (numChildren == 0 || numChildren > BRANCHES) return false;
        for (uint32_t c = 0; c < numChildren; ++c) {
            NodeIndexType child = 0;
            if (in->read(&child, 4) != 4) {
                AR_LOG_ERROR("Failed reading node child in KMeansTree file");
                return false;
            }
            // Children of one kind, in range.
            const bool leaf = (child & LEAF_BIT) != 0;
            const bool sameKind = c == 0 || leaf == ((node.children[0] & LEAF_BIT) != 0);
            const bool inRange = leaf ? (child & NODE_MASK) < leafCount : child < count;
            if (!sameKind || !inRange) return false;
            node.children.push_back(child);
        }
        bytes += INNER_RECORD_BASE_SIZE + 4 * numChildren;
    }
    return true;
}

AR_UKMT_TEMPLATE
bool AR_UKMT::parseLeafNodes(Common::InFile* in, uint32_t count, const Common::String& path,
                             LNodeVector& nodes) const {
    nodes.resize(count);
    if (nodes.size() != count) return false;
    for (uint32_t n = 0; n < count; ++n) {
        LNode& leaf = nodes[n];
        leaf.blockLevel = INVALID_INDEX;
        leaf.blockIndex = INVALID_INDEX;
        leaf.numItemsStored = 0;
        if (in->read(leaf.center.data, DESCRIPTOR_LENGTH) != DESCRIPTOR_LENGTH) {
            AR_LOG_ERROR("Failed reading cluster center in KMeansTree file %s", path.c_str());
            return false;
        }
        computeInvNorm(leaf.center);
        if (in->read(&leaf.stdDev, 4) != 4) {
            AR_LOG_ERROR("Failed reading node std-dev in KMeansTree file %s", path.c_str());
            return false;
        }
    }
    return true;
}

AR_UKMT_TEMPLATE
bool AR_UKMT::checkStructure(const INodeVector& nodes, uint32_t leafCount, const Common::String& path) const {
    if (nodes.size() == 0) return true;
    // Depth-first from the root with an explicit stack: (node, depth).
    Common::Vector<uint8_t> reached, leafReached;
    reached.resize(nodes.size());
    leafReached.resize(leafCount);
    Common::Vector<uint32_t> stack;
    stack.push_back(0);
    stack.push_back(1);
    reached[0] = 1;
    while (stack.size() > 0) {
        const uint32_t depth = stack[stack.size() - 1];
        const uint32_t index = stack[stack.size() - 2];
        stack.resize(stack.size() - 2);
        if (depth > MAX_DEPTH) {
            AR_LOG_ERROR("KMeansTree file %s is deeper than %u levels", path.c_str(), MAX_DEPTH);
            return false;
        }
        const INode& node = nodes[index];
        for (uint32_t c = 0; c < node.children.size(); ++c) {
            const NodeIndexType child = node.children[c];
            if (child & LEAF_BIT) {
                if (leafReached[child & NODE_MASK]) {
                    AR_LOG_ERROR("KMeansTree file %s: leaf %u is reached twice from the root", path.c_str(),
                                 child & NODE_MASK);
                    return false;
                }
                leafReached[child & NODE_MASK] = 1;
                continue;
            }
            if (reached[child]) {
                AR_LOG_ERROR("KMeansTree file %s: node %u is reached twice from the root", path.c_str(), child);
                return false;
            }
            reached[child] = 1;
            stack.push_back(child);
            stack.push_back(depth + 1);
        }
    }
    return true;
}

AR_UKMT_TEMPLATE
bool AR_UKMT::read(Common::InFile* file, bool blockRead, bool* wrongIndexSize) {
    if (wrongIndexSize) *wrongIndexSize = false;
    if (!file) {
        AR_LOG_ERROR("Failed reading UniversalKMeansTree, NULL pointer");
        return false;
    }
    const Common::String path = file->getPath().getFull();
    char identifier[FILE_IDENTIFIER_SIZE];
    if (file->read(identifier, FILE_IDENTIFIER_SIZE) != FILE_IDENTIFIER_SIZE) {
        AR_LOG_ERROR("Failed reading file identifier of '%s'", path.c_str());
        return false;
    }
    if (std::memcmp(identifier, "SEARCHU", FILE_IDENTIFIER_SIZE) != 0) {
        AR_LOG_ERROR("Wrong file identifier of '%s'", path.c_str());
        return false;
    }
    uint32_t header[FILE_HEADER_SIZE / 4];
    if (file->read(header, FILE_HEADER_SIZE) != FILE_HEADER_SIZE) {
        AR_LOG_ERROR("Failed reading KMeansTree header from '%s'", path.c_str());
        return false;
    }
    const uint32_t dataType = header[0], indexSize = header[1], descriptorLength = header[2];
    const uint32_t branching = header[3], numInner = header[4], numLeaves = header[5];
    const uint32_t innerBlockSize = header[6], leafBlockSize = header[7];
    if (dataType != DATA_TYPE_SCHAR) {
        AR_LOG_ERROR("KMeansTree '%s' data type: app uses %s, but file uses %s", path.c_str(),
                     dataTypeName(DATA_TYPE_SCHAR), dataTypeName(dataType));
        return false;
    }
    if (indexSize != sizeof(NodeIndexType)) {
        if (wrongIndexSize) {
            *wrongIndexSize = true;
        } else {
            AR_LOG_ERROR("KMeansTree file %s uses wrong index size: app uses %zu, but file uses %du", path.c_str(),
                         sizeof(NodeIndexType), int(indexSize));
        }
        return false;
    }
    if (descriptorLength != DESCRIPTOR_LENGTH) {
        AR_LOG_ERROR("KMeansTree file %s uses wrong descriptor length: app uses %d, but file uses %d", path.c_str(),
                     int(DESCRIPTOR_LENGTH), int(descriptorLength));
        return false;
    }
    if (branching != BRANCHES) {
        AR_LOG_ERROR("KMeansTree file %s uses wrong branching factor: app uses %d, but file uses %d", path.c_str(),
                     int(BRANCHES), int(branching));
        return false;
    }
    // Block sizes that cannot hold the records, or run past the file's end,
    // are refused before anything is allocated for them.
    const uint64_t minInner = uint64_t(numInner) * (INNER_RECORD_BASE_SIZE + 4);
    const uint64_t maxInner = uint64_t(numInner) * (INNER_RECORD_BASE_SIZE + 4 * BRANCHES);
    if (innerBlockSize < minInner || innerBlockSize > maxInner ||
        leafBlockSize != uint64_t(numLeaves) * LEAF_RECORD_SIZE) {
        AR_LOG_ERROR("KMeansTree file %s: block sizes %u and %u do not fit %u inner and %u leaf nodes", path.c_str(),
                     innerBlockSize, leafBlockSize, numInner, numLeaves);
        return false;
    }
    const uint64_t position = file->getPosition();
    const uint64_t size = file->getSize();
    if (position + uint64_t(innerBlockSize) + uint64_t(leafBlockSize) > size) {
        AR_LOG_ERROR("KMeansTree failed reading file block in '%s'\n", path.c_str());
        return false;
    }

    // Each block is parsed from a memory file over the whole block, or straight from the file.
    INodeVector inner;
    LNodeVector leaves;
    for (int part = 0; part < 2; ++part) {
        const uint32_t blockSize = part == 0 ? innerBlockSize : leafBlockSize;
        Common::InFile* in = file;
        Common::MemoryInFile* memoryFile = nullptr;
        if (blockRead) {
            Common::SmartPtr<Common::MemoryBlock> block(
                Common::MemoryBlock::create(blockSize, Common::MEMORY_ALIGNMENT_16));
            if (!block || (blockSize > 0 && !block->getData()) ||
                file->read(block->getData(), blockSize) != blockSize) {
                AR_LOG_ERROR("KMeansTree failed reading file block in '%s'\n", path.c_str());
                return false;
            }
            memoryFile = new Common::MemoryInFile(block);
            in = memoryFile;
        }
        bool ok;
        if (part == 0) {
            AR_LOG_INFO("UniversalKMeans, reading %d nodes from file %s", int(numInner), path.c_str());
            uint32_t bytes = 0;
            ok = parseInnerNodes(in, numInner, numLeaves, inner, bytes);
            if (!ok) {
                AR_LOG_ERROR("Failed reading node in KMeansTree file %s", path.c_str());
            } else if (bytes != innerBlockSize) {
                AR_LOG_ERROR("KMeansTree file %s: inner-node block of %u bytes holds records of %u bytes",
                             path.c_str(), innerBlockSize, bytes);
                ok = false;
            }
        } else {
            ok = parseLeafNodes(in, numLeaves, path, leaves);
        }
        delete memoryFile;
        if (!ok) return false;
    }
    if (!checkStructure(inner, numLeaves, path)) return false;

    releaseEmbeddedClusters();
    iNodes.swap(inner);
    lNodes.swap(leaves);
    return true;
}

AR_UKMT_TEMPLATE
void AR_UKMT::populateStdDev(INode& node) {
    const uint32_t n = node.children.size();
    if (n == 0) return;
    float sum = 0.0f;
    for (uint32_t i = 0; i < n; ++i) {
        const NodeIndexType child = node.children[i];
        const float t = childStdDev(child) + distance(node.center, childCenter(child));
        sum += t * t;
        if (!(child & LEAF_BIT)) populateStdDev(iNodes[child]);
    }
    node.stdDev = std::sqrt(sum / float(n));
}

AR_UKMT_TEMPLATE
void AR_UKMT::releaseEmbeddedClusters() {
    if (embeddedClusters.blocks) Common::OS::freeMemAligned(embeddedClusters.blocks);
    std::memset(&embeddedClusters, 0, sizeof embeddedClusters);
    for (INode& node : iNodes) {
        node.embeddedInvNorms = nullptr;
        node.embeddedDescriptors = nullptr;
    }
}

AR_UKMT_TEMPLATE
bool AR_UKMT::allocateEmbeddedClusters() {
    releaseEmbeddedClusters();
    const uint64_t n = iNodes.size();
    const uint64_t blockBytes = n * BRANCHES * EMBED;
    const uint64_t pointerBytes = n * BRANCHES * sizeof(const int8_t*);
    const uint64_t normBytes = n * BRANCHES * sizeof(float);
    const uint64_t total = blockBytes + pointerBytes + normBytes;
    if (n == 0 || total > 0xFFFFFFFFu) return false;
    uint8_t* memory = static_cast<uint8_t*>(Common::OS::allocMemAligned(static_cast<unsigned int>(total), 16));
    if (!memory) return false;
    std::memset(memory, 0, static_cast<size_t>(total));
    embeddedClusters.blocks = memory;
    embeddedClusters.descriptorPointers = reinterpret_cast<const int8_t**>(memory + blockBytes);
    embeddedClusters.invNorms = reinterpret_cast<float*>(memory + blockBytes + pointerBytes);
    embeddedClusters.numNodesDone = 0;
    return true;
}

AR_UKMT_TEMPLATE
void AR_UKMT::populateEmbeddedChildData(INode& node) {
    AR_ASSERT(embeddedClusters.numNodesDone<iNodes.size());
    if (!hasEmbeddedClusters() || embeddedClusters.numNodesDone >= iNodes.size()) return;
    const uint32_t area = embeddedClusters.numNodesDone++;
    uint8_t* base = embeddedClusters.blocks + size_t(area) * BRANCHES * EMBED;
    node.embeddedDescriptors = embeddedClusters.descriptorPointers + size_t(area) * BRANCHES;
    node.embeddedInvNorms = embeddedClusters.invNorms + size_t(area) * BRANCHES;
    for (uint32_t i = 0; i < BRANCHES; ++i)
        node.embeddedDescriptors[i] = reinterpret_cast<const int8_t*>(base + size_t(EMBED) * i);
    for (uint32_t i = 0; i < node.children.size(); ++i) {
        const NodeIndexType child = node.children[i];
        const DESCRIPTOR& c = childCenter(child);
        std::memcpy(base + size_t(EMBED) * i, c.data, DESCRIPTOR_LENGTH);
        node.embeddedInvNorms[i] = c.invNorm;
        if (!(child & LEAF_BIT)) populateEmbeddedChildData(iNodes[child]);
    }
}

AR_UKMT_TEMPLATE
void AR_UKMT::setupIndices(uint32_t firstBlockSize, float factor, float growthFactor) {
    // Inner nodes whose first child index is 0: none in a tree below node 0.
    uint32_t initialBlocks = 0;
    for (const INode& node : iNodes)
        if (node.children.size() > 0 && node.children[0] == 0) ++initialBlocks;
    float blockSize = static_cast<float>(firstBlockSize);
    for (uint32_t k = 0; k < NUM_INDEXBLOCK_POOLS; ++k) {
        indexBlocks[k].init(static_cast<uint32_t>(blockSize), k == 0 ? initialBlocks : 0, growthFactor);
        blockSize *= factor;
    }
}

AR_UKMT_TEMPLATE
bool AR_UKMT::storeIndex(LNode& leaf, const ITEM_INDEX& id) {
    if (leaf.blockLevel == INVALID_INDEX) {
        AR_ASSERT(leaf.blockIndex==INVALID_INDEX && leaf.numItemsStored==0);
        // Pools that were never set up hold no blocks.
        if (indexBlocks[0].getBlockSize() == 0) return false;
        leaf.blockLevel = 0;
        leaf.blockIndex = indexBlocks[0].acquireBlock();
        leaf.numItemsStored = 0;
    } else {
        const uint32_t blockLevel = leaf.blockLevel;
        AR_ASSERT(blockLevel<NUM_INDEXBLOCK_POOLS);
        if (blockLevel >= NUM_INDEXBLOCK_POOLS) return false;
        const uint32_t blockSize = indexBlocks[blockLevel].getBlockSize();
        const uint32_t numItemsStored = leaf.numItemsStored;
        AR_ASSERT(numItemsStored<=blockSize);
        if (numItemsStored >= blockSize) {
            if (blockLevel + 1 >= NUM_INDEXBLOCK_POOLS) return false;
            AR_ASSERT(indexBlocks[blockLevel+1].getBlockSize()>blockSize);
            if (indexBlocks[blockLevel + 1].getBlockSize() <= blockSize) return false;
            const NodeIndexType bigger = indexBlocks[blockLevel + 1].acquireBlock();
            const ITEM_INDEX* from = indexBlocks[blockLevel].block(leaf.blockIndex);
            ITEM_INDEX* to = indexBlocks[blockLevel + 1].block(bigger);
            for (uint32_t i = 0; i < blockSize; ++i) to[i] = from[i];
            indexBlocks[blockLevel].returnBlock(leaf.blockIndex);
            leaf.blockLevel = blockLevel + 1;
            leaf.blockIndex = bigger;
            leaf.numItemsStored = blockSize;
        }
    }
    indexBlocks[leaf.blockLevel].block(leaf.blockIndex)[leaf.numItemsStored] = id;
    ++leaf.numItemsStored;
    return true;
}

AR_UKMT_TEMPLATE
typename AR_UKMT::NodeIndexType AR_UKMT::descend(const ITEM& item, const ITEM_INDEX& id, float* distance,
                                                 bool byScore, float maxDistance, float stdDevWeight) {
    if (iNodes.size() == 0) return INVALID_INDEX;
    const DESCRIPTOR& descriptor = GETTER::get(item);
    const INode* node = &iNodes[0];
    for (uint32_t depth = 0; depth <= MAX_DEPTH; ++depth) {
        const Common::SmallVector<NodeIndexType, BRANCHES>& children = node->children;
        AR_ASSERT(children.size()>0 && children.size()<=BRANCHING_FACTOR);
        if (children.size() == 0) return INVALID_INDEX;
        float d[BRANCHES] = {};
        matchCenters(descriptor, children, d);
        // The nearest child, or the best scored one; the first of equals wins.
        float best = byScore ? -1e9f : 1e9f;
        int chosen = -1;
        for (uint32_t i = 0; i < children.size(); ++i) {
            const float value = byScore ? maxDistance - (d[i] - stdDevWeight * childStdDev(children[i])) : d[i];
            if (byScore ? value > best : value < best) {
                best = value;
                chosen = int(i);
            }
        }
        if (chosen < 0) return INVALID_INDEX;
        const NodeIndexType child = children[uint32_t(chosen)];
        if (child & LEAF_BIT) {
            const NodeIndexType leafIndex = child & NODE_MASK;
            // The ratio store reports the distance whether or not the leaf takes the item.
            if (distance && !byScore) *distance = d[chosen];
            if (!storeIndex(lNodes[leafIndex], id)) return INVALID_INDEX;
            if (distance) *distance = d[chosen];
            return leafIndex;
        }
        node = &iNodes[child];
    }
    return INVALID_INDEX;
}

AR_UKMT_TEMPLATE
typename AR_UKMT::NodeIndexType AR_UKMT::store(const ITEM& item, const ITEM_INDEX& id, float* distance,
                                               const SearchParams& params) {
    if (!(params.mode == 1 && hasEmbeddedClusters()))
        return storeGeneric(item, id, distance, params.maxDistance, params.stdDevWeight);
    return descend(item, id, distance, false, 0.0f, 0.0f);
}

AR_UKMT_TEMPLATE
typename AR_UKMT::NodeIndexType AR_UKMT::storeGeneric(const ITEM& item, const ITEM_INDEX& id, float* distance,
                                                      float maxDistance, float stdDevWeight) {
    return descend(item, id, distance, true, maxDistance, stdDevWeight);
}

AR_UKMT_TEMPLATE
bool AR_UKMT::remove(NodeIndexType leafIndex, const ITEM_INDEX& id) {
    if (leafIndex >= lNodes.size()) return false;
    LNode& leaf = lNodes[leafIndex];
    if (leaf.blockLevel == INVALID_INDEX || leaf.numItemsStored == 0) return false;
    const NodeIndexType blockIndex = leaf.blockIndex;
    AR_ASSERT(blockIndex!=(NodeIndexType)INVALID_INDEX);
    if (blockIndex == INVALID_INDEX || leaf.blockLevel >= NUM_INDEXBLOCK_POOLS) return false;
    ITEM_INDEX* entries = indexBlocks[leaf.blockLevel].block(blockIndex);
    using UniversalKMeansTreeHelper::isSameIndexEntry;
    for (uint32_t i = 0; i < leaf.numItemsStored; ++i) {
        if (!isSameIndexEntry(entries[i], id)) continue;
        const uint32_t last = leaf.numItemsStored - 1;
        if (i != last) entries[i] = entries[last];
        leaf.numItemsStored = last;
        return true;
    }
    return false;
}

AR_UKMT_TEMPLATE
const ITEM_INDEX* AR_UKMT::getLeafEntries(NodeIndexType leafIndex) const {
    if (leafIndex >= lNodes.size()) return nullptr;
    const LNode& leaf = lNodes[leafIndex];
    if (leaf.blockLevel >= NUM_INDEXBLOCK_POOLS || leaf.blockIndex == INVALID_INDEX) return nullptr;
    return indexBlocks[leaf.blockLevel].block(leaf.blockIndex);
}

AR_UKMT_TEMPLATE
void AR_UKMT::matchCenters(const DESCRIPTOR& descriptor, const Common::SmallVector<NodeIndexType, BRANCHES>& children,
                           float* out) const {
    const int n = int(children.size());
    int i = 0;
    for (; i < n - 3; i += 4) {
        const DESCRIPTOR* c[4] = {&childCenter(children[uint32_t(i)]), &childCenter(children[uint32_t(i + 1)]),
                                  &childCenter(children[uint32_t(i + 2)]), &childCenter(children[uint32_t(i + 3)])};
        const float invNorms[4] = {c[0]->invNorm, c[1]->invNorm, c[2]->invNorm, c[3]->invNorm};
        vslSumOfSquaredDiffs36x4s8(descriptor.data, descriptor.invNorm, c[0]->data, c[1]->data, c[2]->data,
                                   c[3]->data, invNorms, out + i);
    }
    for (; i < n; ++i) out[i] = distance(descriptor, childCenter(children[uint32_t(i)]));
}

AR_UKMT_TEMPLATE
void AR_UKMT::matchEmbeddedChildCenters(const DESCRIPTOR& descriptor, const INode& node, float* out) const {
    const int n = int(node.children.size());
    const int8_t* const* c = node.embeddedDescriptors;
    const float* invNorms = node.embeddedInvNorms;
    int i = 0;
    for (; i < n - 3; i += 4)
        vslSumOfSquaredDiffs36x4s8(descriptor.data, descriptor.invNorm, c[i], c[i + 1], c[i + 2], c[i + 3],
                                   invNorms + i, out + i);
    for (; i < n; ++i)
        out[i] = std::fabs(2.0f - ((2.0f * descriptor.invNorm) * invNorms[i]) *
                                      static_cast<float>(vslDotProduct36x1s8(descriptor.data, c[i])));
}

AR_UKMT_TEMPLATE
void AR_UKMT::sortEight(ScoreIndex* s) {
    // Nineteen compare-exchanges, the fewest that sort eight values.
    static const uint8_t network[19][2] = {{0, 2}, {1, 3}, {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6},
                                           {3, 7}, {0, 1}, {2, 3}, {4, 5}, {6, 7}, {2, 4}, {3, 5},
                                           {1, 4}, {3, 6}, {1, 2}, {3, 4}, {5, 6}};
    for (const auto& pair : network)
        if (s[pair[1]] < s[pair[0]]) std::swap(s[pair[0]], s[pair[1]]);
}

AR_UKMT_TEMPLATE
void AR_UKMT::collectLeaf(NodeIndexType child, BlockVector& blocks, CountVector& counts) const {
    const LNode& leafNode = lNodes[child & NODE_MASK];
    if (leafNode.numItemsStored == 0) return;
    AR_ASSERT(leafNode.blockLevel!=INVALID_INDEX);
    AR_ASSERT(leafNode.blockIndex!=INVALID_INDEX);
    if (leafNode.blockLevel >= NUM_INDEXBLOCK_POOLS || leafNode.blockIndex == INVALID_INDEX) return;
    blocks.push_back(indexBlocks[leafNode.blockLevel].block(leafNode.blockIndex));
    counts.push_back(leafNode.numItemsStored);
}

AR_UKMT_TEMPLATE
template <class QUERY>
void AR_UKMT::search(const QUERY& query, BlockVector& blocks, CountVector& counts, const SearchParams& params) const {
    blocks.resize(0);
    counts.resize(0);
    if (iNodes.size() == 0) return;
    if (params.mode == 1 && hasEmbeddedClusters())
        findRatioFast(iNodes[0], query, blocks, counts, params);
    else
        findGeneric(iNodes[0], query, blocks, counts, params);
}

AR_UKMT_TEMPLATE
template <class QUERY>
void AR_UKMT::findRatioFast(const INode& node, const QUERY& query, BlockVector& blocks, CountVector& counts,
                            const SearchParams& params) const {
    const uint32_t n = node.children.size();
    if (n == 0 || !node.embeddedDescriptors) return;
    const DESCRIPTOR& descriptor = GETTER::get(query);
    float d[BRANCHES] = {};
    matchEmbeddedChildCenters(descriptor, node, d);
    ScoreIndex s[BRANCHES];
    for (uint32_t i = 0; i < n; ++i) s[i] = ScoreIndex{d[i], node.children[i]};
    if (n == 8)
        sortEight(s);
    else
        std::sort(s, s + n);
    const float d0 = s[0].score;
    const bool leaves = (node.children[0] & LEAF_BIT) != 0;
    for (uint32_t i = 0; i < n; ++i) {
        const float di = s[i].score;
        if (!(i == 0 && counts.size() == 0)) {
            if (di >= params.maxDistance || (di - d0) > params.maxRatio * di) return;
        }
        if (leaves) {
            collectLeaf(s[i].index, blocks, counts);
        } else if (counts.size() < params.maxLeaves) {
            findRatioFast(iNodes[s[i].index], query, blocks, counts, params);
        }
    }
}

AR_UKMT_TEMPLATE
template <class QUERY>
void AR_UKMT::findGeneric(const INode& node, const QUERY& query, BlockVector& blocks, CountVector& counts,
                          const SearchParams& params) const {
    const uint32_t n = node.children.size();
    if (n == 0) return;
    const DESCRIPTOR& descriptor = GETTER::get(query);
    float d[BRANCHES] = {};
    matchCenters(descriptor, node.children, d);
    const float base = params.mode == 1 ? 0.0f : params.maxDistance;
    ScoreIndex s[BRANCHES];
    for (uint32_t i = 0; i < n; ++i) {
        const NodeIndexType child = node.children[i];
        s[i] = ScoreIndex{base - (d[i] - params.stdDevWeight * childStdDev(child)), child};
    }
    std::sort(s, s + n);
    const float best = s[n - 1].score;
    const bool leaves = (node.children[0] & LEAF_BIT) != 0;
    for (uint32_t k = 0; k < n; ++k) {
        const ScoreIndex& si = s[n - 1 - k];
        if (!(k == 0 && counts.size() == 0)) {
            if (params.mode == 1) {
                if (si.score < -params.maxDistance) return;
                const float m = std::min(si.score, best);
                if (m < 0.0f && (si.score - best) / m > params.maxRatio) return;
            } else if (si.score <= 0.0f) {
                return;
            }
        }
        if (leaves) {
            collectLeaf(si.index, blocks, counts);
        } else if (counts.size() < params.maxLeaves) {
            findGeneric(iNodes[si.index], query, blocks, counts, params);
        }
    }
}

#undef AR_UKMT
#undef AR_UKMT_TEMPLATE

}  // namespace CV
}  // namespace AR

#endif
