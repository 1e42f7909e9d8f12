// A spatial index over caller-owned points in 2 or 3 dimensions (a quadtree or
// an octree): leaves of maxPoints pointers split into 2^dim equal sub-cells,
// and k-nearest-neighbour queries run without recursion, keeping their state
// (a cursor per branch, a visited mark per node) in the nodes. Nodes come from
// a bump allocator that the owner resets after each tree and that doubles
// itself after a use that did not fit.
//
// A cell holds p when min < p <= max on every axis. Below MAX_SPLIT_DEPTH
// levels a full leaf is not split but grows (exact duplicates cannot be
// separated), so every point added stays findable. A query never returns the
// query element itself (the same pointer); other points at distance 0 are
// returned. Asking for k = 0 neighbours gives an empty list.
#ifndef AR_CV_ORTHTREE_H
#define AR_CV_ORTHTREE_H

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/Vector.h"
#include "AR/Math/Vector.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace AR {
namespace CV {

// Hands out node memory from one buffer; requests beyond it go to the heap
// and make the next reset double the buffer. One thread at a time.
class OrthTreeSimpleAllocator {
public:
    OrthTreeSimpleAllocator(uint32_t nCapacity, const char* nName)
        : capacity(nCapacity), buffer(static_cast<uint8_t*>(std::malloc(nCapacity))), used(0), exceededSize(0) {
        std::strncpy(name, nName != nullptr ? nName : "", sizeof(name) - 1);
        name[sizeof(name) - 1] = '\0';
        if (buffer == nullptr) capacity = 0;
    }
    ~OrthTreeSimpleAllocator() { std::free(buffer); }
    OrthTreeSimpleAllocator(const OrthTreeSimpleAllocator&) = delete;
    OrthTreeSimpleAllocator& operator=(const OrthTreeSimpleAllocator&) = delete;

    void* malloc(size_t size) {
        // Blocks keep the alignment of the node types.
        const size_t rounded = (size + (ALIGNMENT - 1)) & ~size_t(ALIGNMENT - 1);
        if (size_t(capacity) > size_t(used) + rounded) {
            void* p = buffer + used;
            used += uint32_t(rounded);
            return p;
        }
        if (!exceededSize) {
            AR_LOG_INFO("OrthTreeSimpleAllocator %s size %d isn't big enough to avoid dynamic allocation", name,
                        int(capacity));
            exceededSize = 1;
        }
        return std::malloc(size);
    }

    void free(void* p) {
        if (p == nullptr) return;
        const uint8_t* b = static_cast<const uint8_t*>(p);
        if (buffer != nullptr && b >= buffer && b < buffer + capacity) return;
        if (!exceededSize) Common::logError("exceededSize", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        std::free(p);
    }

    void reset() {
        AR_LOG_INFO("OrthTreeSimpleAllocator %s used %zuB of %zuB", name, size_t(used), size_t(capacity));
        if (exceededSize) {
            AR_LOG_WARNING("OrthTreeSimpleAllocator %s used over %zuB of %zuB. Pre-allocated size exceeded. Size will "
                           "double.",
                           name, size_t(used), size_t(capacity));
            uint8_t* bigger = static_cast<uint8_t*>(std::malloc(size_t(capacity) * 2));
            if (bigger != nullptr) {
                std::free(buffer);
                buffer = bigger;
                capacity *= 2;
            }
        }
        used = 0;
        exceededSize = 0;
    }

    uint32_t getCapacity() const { return capacity; }
    uint32_t getUsed() const { return used; }
    bool hasExceededSize() const { return exceededSize != 0; }
    const char* getName() const { return name; }

private:
    static constexpr size_t ALIGNMENT = alignof(std::max_align_t);

    uint32_t capacity;
    uint8_t* buffer;
    uint32_t used;
    uint8_t exceededSize;
    char name[64];
};

// The element is its own coordinates.
template <class VECTOR>
struct DefaultDereferencer {
    static float get(const VECTOR& v, int axis) { return v.getItem(axis); }
};

namespace OrthtreeHelpers {

// The cell of a node: minimum and maximum corner.
template <class T, int dim>
struct NearestNeighborNodeBase {
    typedef T RangeType[dim];
    static constexpr unsigned NUM_CHILDREN = 1u << dim;

    RangeType minCorner;
    RangeType maxCorner;

    // The sub-cell of an index: bit i selects the upper half on axis i. The
    // halves meet exactly at the cell's midpoint, so the sub-cells partition it.
    bool getSubCell(unsigned index, RangeType& childMin, RangeType& childMax) const {
        if (index >= NUM_CHILDREN) {
            if (dim == 2)
                AR_LOG_ERROR("ONLY INDEX FROM 0 - 4 ARE SUPPORTED IN QUADTREE!!");
            else
                AR_LOG_ERROR("ONLY INDEX FROM 0 - 7 ARE SUPPORTED IN OCTREE!!");
            Common::logError("1 == 0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
            return false;
        }
        for (int a = 0; a < dim; ++a) {
            const T mid = minCorner[a] + (maxCorner[a] - minCorner[a]) * T(0.5);
            const bool upper = ((index >> a) & 1u) != 0;
            childMin[a] = upper ? mid : minCorner[a];
            childMax[a] = upper ? maxCorner[a] : mid;
        }
        return true;
    }

    template <class DEREF, class INPUT>
    bool contains(const INPUT& p) const {
        for (int a = 0; a < dim; ++a) {
            const T v = DEREF::get(p, a);
            if (!(minCorner[a] < v && v <= maxCorner[a])) return false;
        }
        return true;
    }
    // Touching counts as overlapping.
    template <class DEREF, class INPUT>
    bool overlaps(const INPUT& q, const T* r) const {
        for (int a = 0; a < dim; ++a) {
            const T v = DEREF::get(q, a);
            if (minCorner[a] > v + r[a] || v - r[a] > maxCorner[a]) return false;
        }
        return true;
    }
    template <class DEREF, class INPUT>
    bool containsStrictly(const INPUT& q, const T* r) const {
        for (int a = 0; a < dim; ++a) {
            const T v = DEREF::get(q, a);
            if (!(minCorner[a] < v - r[a] && v + r[a] < maxCorner[a])) return false;
        }
        return true;
    }
    T largestExtent() const {
        T e = T(0);
        for (int a = 0; a < dim; ++a) e = std::max(e, maxCorner[a] - minCorner[a]);
        return e;
    }
};

enum NodeType : uint8_t { BRANCH = 0, LEAF = 1 };

template <class INPUT_TYPE, class DEREFERENCER, class POINT_TYPE, int dim, int maxPoints, class NodeBase>
struct Branch;

template <class INPUT_TYPE, class DEREFERENCER, class POINT_TYPE, int dim, int maxPoints, class NodeBase>
struct Node : NodeBase {
    typedef Branch<INPUT_TYPE, DEREFERENCER, POINT_TYPE, dim, maxPoints, NodeBase> BranchType;

    struct NodePointInformation {
        const INPUT_TYPE* pointPtr;
        float distance;
        bool operator<(const NodePointInformation& o) const { return distance < o.distance; }
    };

    Node(NodeType type, BranchType* nParent, OrthTreeSimpleAllocator* nAllocator)
        : numChildren(NodeBase::NUM_CHILDREN), nodeType(type), parent(nParent), visited(0), allocator(nAllocator) {}

    NodeType getType() const { return nodeType; }

    uint32_t numChildren;
    NodeType nodeType;
    BranchType* parent;
    uint8_t visited;
    OrthTreeSimpleAllocator* allocator;
};

template <class INPUT_TYPE, class DEREFERENCER, class POINT_TYPE, int dim, int maxPoints, class NodeBase>
struct Leaf : Node<INPUT_TYPE, DEREFERENCER, POINT_TYPE, dim, maxPoints, NodeBase> {
    typedef Node<INPUT_TYPE, DEREFERENCER, POINT_TYPE, dim, maxPoints, NodeBase> NodeType_;
    typedef typename NodeType_::NodePointInformation NodePointInformation;
    typedef Common::Vector<NodePointInformation> NodePointInformationVector;

    Leaf(typename NodeType_::BranchType* nParent, OrthTreeSimpleAllocator* nAllocator)
        : NodeType_(LEAF, nParent, nAllocator), numPoints(0), overflow(nullptr) {}
    // Frees the extension blocks of a leaf that grew beyond maxPoints.
    ~Leaf() { clearPoints(); }

    uint32_t count() const {
        uint32_t n = 0;
        for (const Leaf* l = this; l != nullptr; l = l->overflow) n += l->numPoints;
        return n;
    }
    // Appends beyond maxPoints into extension blocks (only below the split depth).
    void append(const INPUT_TYPE* p) {
        Leaf* l = this;
        while (l->numPoints == uint32_t(maxPoints)) {
            if (l->overflow == nullptr) {
                void* memory = this->allocator->malloc(sizeof(Leaf));
                l->overflow = new (memory) Leaf(nullptr, this->allocator);
            }
            l = l->overflow;
        }
        l->points[l->numPoints++] = p;
    }
    void clearPoints() {
        if (overflow != nullptr) {
            OrthTreeSimpleAllocator* a = this->allocator;
            overflow->~Leaf();
            a->free(overflow);
            overflow = nullptr;
        }
        numPoints = 0;
    }

    // Adds the leaf's points within the cut-off to results, sorts them and
    // keeps the k nearest. Always false.
    bool getKNearestNeighboursInCell(const INPUT_TYPE* query, uint32_t k, NodePointInformationVector& results) const {
        if (k == 0) return false;
        results.reserve(k + uint32_t(maxPoints));
        const float cutoff = results.size() < k ? 3.0f * float(this->largestExtent()) : results[k - 1].distance;
        const uint32_t held = results.size();
        for (const Leaf* l = this; l != nullptr; l = l->overflow) {
            for (uint32_t i = 0; i < l->numPoints; ++i) {
                const INPUT_TYPE* p = l->points[i];
                if (p == query) continue;
                float sum = 0.0f;
                for (int a = 0; a < dim; ++a) {
                    const float d = float(DEREFERENCER::get(*p, a)) - float(DEREFERENCER::get(*query, a));
                    sum += d * d;
                }
                const float distance = std::sqrt(sum);
                if (distance <= cutoff) results.push_back(NodePointInformation{p, distance});
            }
        }
        // Nothing new: the list is still sorted and at most k long.
        if (results.size() == held) return false;
        std::sort(&results[0], &results[0] + results.size());
        if (!(results[0].distance <= results[results.size() - 1].distance))
            Common::logError("nResults[0].distance <= nResults[nResults.size()-1].distance", __FILE__,
                             __PRETTY_FUNCTION__, __LINE__);
        if (results.size() > k) results.resize(k);
        return false;
    }

    uint32_t numPoints;
    const INPUT_TYPE* points[maxPoints];
    Leaf* overflow;
};

template <class INPUT_TYPE, class DEREFERENCER, class POINT_TYPE, int dim, int maxPoints, class NodeBase>
struct Branch : Node<INPUT_TYPE, DEREFERENCER, POINT_TYPE, dim, maxPoints, NodeBase> {
    typedef Node<INPUT_TYPE, DEREFERENCER, POINT_TYPE, dim, maxPoints, NodeBase> NodeType_;
    typedef Leaf<INPUT_TYPE, DEREFERENCER, POINT_TYPE, dim, maxPoints, NodeBase> LeafType;
    static constexpr unsigned N = NodeBase::NUM_CHILDREN;
    // Splitting stops here: the cells of deeper leaves would be 2^-16 of the
    // root, where only (near) duplicates remain to be separated.
    static constexpr unsigned MAX_SPLIT_DEPTH = 16;

    Branch(const typename NodeBase::RangeType& minCorner, const typename NodeBase::RangeType& maxCorner,
           Branch* nParent, OrthTreeSimpleAllocator* nAllocator)
        : NodeType_(BRANCH, nParent, nAllocator),
          cursor(0),
          branches(static_cast<Branch**>(nAllocator->malloc(sizeof(Branch*) * N))),
          leaves(static_cast<LeafType**>(nAllocator->malloc(sizeof(LeafType*) * N))),
          depth(nParent != nullptr ? nParent->depth + 1 : 0) {
        for (int a = 0; a < dim; ++a) {
            this->minCorner[a] = minCorner[a];
            this->maxCorner[a] = maxCorner[a];
        }
        for (unsigned i = 0; i < N; ++i) {
            branches[i] = nullptr;
            LeafType* leaf = new (nAllocator->malloc(sizeof(LeafType))) LeafType(this, nAllocator);
            this->getSubCell(i, leaf->minCorner, leaf->maxCorner);
            leaves[i] = leaf;
        }
    }

    ~Branch() {
        OrthTreeSimpleAllocator* a = this->allocator;
        for (unsigned i = 0; i < N; ++i) {
            if (leaves[i] != nullptr) {
                leaves[i]->~LeafType();
                a->free(leaves[i]);
            }
            if (branches[i] != nullptr) {
                branches[i]->~Branch();
                a->free(branches[i]);
            }
        }
        a->free(leaves);
        a->free(branches);
    }

    NodeType getNodeType(unsigned index) const { return branches[index] != nullptr ? BRANCH : LEAF; }
    NodeBase* child(unsigned i) const {
        return branches[i] != nullptr ? static_cast<NodeBase*>(branches[i]) : static_cast<NodeBase*>(leaves[i]);
    }

    bool addPoint(const INPUT_TYPE* p) {
        for (unsigned i = 0; i < N; ++i) {
            if ((branches[i] == nullptr) == (leaves[i] == nullptr)) {
                AR_LOG_ERROR("ONE OF BRANCHES AND LEAFS HAS TO BE NULL!!");
                Common::logError("1 == 0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
                if (branches[i] == nullptr) continue;
            }
            if (branches[i] != nullptr) {
                if (branches[i]->template contains<DEREFERENCER>(*p)) return branches[i]->addPoint(p);
                continue;
            }
            LeafType* leaf = leaves[i];
            if (!leaf->template contains<DEREFERENCER>(*p)) continue;
            if (leaf->numPoints < uint32_t(maxPoints) || depth + 1 >= MAX_SPLIT_DEPTH) {
                leaf->append(p);
                return true;
            }
            // Split: a branch over exactly the leaf's cell takes its points, then p.
            Branch* b = new (this->allocator->malloc(sizeof(Branch)))
                Branch(leaf->minCorner, leaf->maxCorner, this, this->allocator);
            bool placed = true;
            for (uint32_t j = 0; j < leaf->numPoints; ++j) placed = b->addPoint(leaf->points[j]) && placed;
            placed = b->addPoint(p) && placed;
            leaf->~LeafType();
            this->allocator->free(leaf);
            leaves[i] = nullptr;
            branches[i] = b;
            return placed;
        }
        return false;
    }

    uint32_t cursor;
    Branch** branches;
    LeafType** leaves;
    uint32_t depth;
};

}  // namespace OrthtreeHelpers

template <class INPUT_TYPE, class DEREFERENCER, class POINT_TYPE, int dim, int maxPoints, class NodeBase>
class Orthtree {
public:
    typedef OrthtreeHelpers::Branch<INPUT_TYPE, DEREFERENCER, POINT_TYPE, dim, maxPoints, NodeBase> Branch;
    typedef OrthtreeHelpers::Leaf<INPUT_TYPE, DEREFERENCER, POINT_TYPE, dim, maxPoints, NodeBase> Leaf;
    typedef typename Leaf::NodePointInformation NodePointInformation;
    typedef typename Leaf::NodePointInformationVector NodePointInformationVector;
    typedef NodePointInformation PointInformation;
    typedef Common::Vector<PointInformation> PointInformationVector;
    static constexpr unsigned N = NodeBase::NUM_CHILDREN;

    // The root over the area of the given centre and size (full extents).
    Orthtree(const POINT_TYPE* centre, const POINT_TYPE* size, OrthTreeSimpleAllocator& nAllocator)
        : root(nullptr), allocator(nAllocator) {
        typename NodeBase::RangeType lo, hi;
        for (int a = 0; a < dim; ++a) {
            lo[a] = centre[a] - size[a] * POINT_TYPE(0.5);
            hi[a] = centre[a] + size[a] * POINT_TYPE(0.5);
        }
        root = new (allocator.malloc(sizeof(Branch))) Branch(lo, hi, nullptr, &allocator);
    }
    // Gives every node back and resets the allocator for the next tree.
    ~Orthtree() {
        if (root != nullptr) {
            root->~Branch();
            allocator.free(root);
        }
        allocator.reset();
    }
    Orthtree(const Orthtree&) = delete;
    Orthtree& operator=(const Orthtree&) = delete;

    // False when the point lies outside the root or could not be placed.
    bool addPoint(const INPUT_TYPE* p) {
        if (root == nullptr || !root->template contains<DEREFERENCER>(*p)) return false;
        return root->addPoint(p);
    }

    // The k nearest points (other than the query element itself), ascending;
    // false, out untouched, when the query lies in no cell.
    bool getKNearestNeighboursWithDistanceNR(const INPUT_TYPE* query, const uint32_t& k, PointInformationVector& out);

    const Branch* getRoot() const { return root; }

private:
    // The candidates of one query: per thread, kept with their capacity from
    // tree to tree, so that queries allocate nothing once it has grown.
    static NodePointInformationVector& scratchList() {
        static thread_local NodePointInformationVector list;
        return list;
    }

    Branch* root;
    OrthTreeSimpleAllocator& allocator;
};

template <class I, class D, class P, int dim, int M, class NB>
bool Orthtree<I, D, P, dim, M, NB>::getKNearestNeighboursWithDistanceNR(const I* query, const uint32_t& k,
                                                                         PointInformationVector& out) {
    if (root == nullptr || !root->template contains<D>(*query)) return false;
    // No neighbour asked for: the cut-off would read the entry before the first.
    if (k == 0) {
        out.clear();
        return true;
    }
    NodePointInformationVector& scratch = scratchList();
    scratch.clear();
    scratch.reserve(k + uint32_t(M));
    P r[dim];
    for (int a = 0; a < dim; ++a) r[a] = (root->maxCorner[a] - root->minCorner[a]) * P(0.5);

    // Descent to the leaf that holds the query.
    Branch* b = root;
    Leaf* leaf = nullptr;
    while (leaf == nullptr) {
        unsigned i = 0;
        for (; i < N; ++i)
            if (b->child(i)->template contains<D>(*query)) break;
        if (i == N) return false;
        if (b->branches[i] == nullptr && b->leaves[i] == nullptr) {
            Common::logError("tmpBranch != NULL", __FILE__, __PRETTY_FUNCTION__, __LINE__);
            return false;
        }
        if (b->branches[i] != nullptr)
            b = b->branches[i];
        else
            leaf = b->leaves[i];
    }
    auto searchLeaf = [&](Leaf* l) {
        if (l->count() != 0) {
            l->getKNearestNeighboursInCell(query, k, scratch);
            if (k > 0 && scratch.size() >= k)
                for (int a = 0; a < dim; ++a) r[a] = scratch[k - 1].distance;
        }
        l->visited = 1;
    };
    searchLeaf(leaf);
    for (Branch* a = leaf->parent; a != nullptr; a = a->parent) {
        if (a->getType() != OrthtreeHelpers::BRANCH)
            Common::logError("tmpResetBranch->getType() == Orthtree::Branch::BRANCH", __FILE__, __PRETTY_FUNCTION__,
                             __LINE__);
        a->cursor = 0;
    }

    // Widening: every cell that overlaps the window around the query, climbing
    // until a finished branch holds the window strictly.
    Branch* current = leaf->parent;
    bool inside = false;
    while (current != nullptr) {
        if (!inside && current->cursor < N) {
            const unsigned i = current->cursor++;
            if (current->branches[i] != nullptr) {
                Branch* c = current->branches[i];
                if (!c->visited && c->template overlaps<D>(*query, r)) current = c;
            } else if (current->leaves[i] != nullptr && !current->leaves[i]->visited) {
                Leaf* l = current->leaves[i];
                if (l->template overlaps<D>(*query, r))
                    searchLeaf(l);
                else
                    l->visited = 1;
            }
            continue;
        }
        current->cursor = 0;
        current->visited = 1;
        for (unsigned i = 0; i < N; ++i) {
            if (current->branches[i] != nullptr) current->branches[i]->visited = 0;
            if (current->leaves[i] != nullptr) current->leaves[i]->visited = 0;
        }
        if (!inside) inside = current->template containsStrictly<D>(*query, r);
        current = current->parent;
    }
    root->visited = 0;
    root->cursor = 0;

    out.clear();
    const uint32_t n = std::min(scratch.size(), k);
    out.reserve(n);
    for (uint32_t i = 0; i < n; ++i) out.push_back(scratch[i]);
    return true;
}

}  // namespace CV
}  // namespace AR

#endif
