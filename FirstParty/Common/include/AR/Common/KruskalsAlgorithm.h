// Minimum spanning forest over edges given in increasing order of cost: an edge is
// chosen when it joins two trees. EDGE starts with its two 16-bit node indices,
// from and to.
#ifndef AR_COMMON_KRUSKALSALGORITHM_H
#define AR_COMMON_KRUSKALSALGORITHM_H

#include "AR/Common/LogError.h"
#include "AR/Common/UnionFind.h"
#include "AR/Common/Vector.h"

#include <cstddef>

namespace AR {
namespace Common {

template <class EDGE>
class KruskalsAlgorithm {
public:
    // The result points into edges, which must outlive its use.
    void findMinimumSpanningTree(const EDGE* edges, size_t numEdges, size_t numNodes) {
        unionFind.reset(numNodes);
        result.clear();
        for (size_t e = 0; e < numEdges; ++e) {
            const int from = edges[e].from;
            const int to = edges[e].to;
            AR_ASSERT(from<static_cast<int>(numNodes) && to<static_cast<int>(numNodes));
            // An edge to a node outside the graph cannot join two trees of it.
            if (!(from >= 0 && to >= 0 && from < static_cast<int>(numNodes) && to < static_cast<int>(numNodes)))
                continue;
            if (unionFind.findRoot(from) != unionFind.findRoot(to)) {
                unionFind.uniteSets(from, to);
                result.push_back(&edges[e]);
            }
        }
    }

    const Vector<const EDGE*>& getResult() const { return result; }

private:
    UnionFind unionFind;
    Vector<const EDGE*> result;
};

}  // namespace Common
}  // namespace AR

#endif
