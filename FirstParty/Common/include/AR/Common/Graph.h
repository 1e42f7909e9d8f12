// A small graph over the node indices 0 .. n-1 held as one adjacency list per
// node (an undirected edge is listed under both its nodes), with the degree
// order and the greedy maximal independent set that the optimisation library's
// inner iterations use.
#ifndef AR_COMMON_GRAPH_H
#define AR_COMMON_GRAPH_H

#include "AR/Common/LogError.h"
#include "AR/Common/Vector.h"

#include <algorithm>
#include <cstdint>

namespace AR {
namespace Common {

struct Undirected {};

template <class KIND>
class Graph {
public:
    typedef uint32_t Node;
    typedef uint32_t Count;
    typedef Vector<Node> EdgeList;

    Count nodes() const { return lists.size(); }
    bool contains(Node id) const { return id < lists.size(); }

    // Removes every node and edge.
    void clear() { lists.clear(); }
    // Grows the graph to at least n nodes (new nodes have no edges).
    void addNodes(Count n) {
        if (n > lists.size()) lists.resize(n);
    }

    // The adjacency list of a node, in stored order; an empty list for a node
    // outside the graph.
    const EdgeList& edgesOut(Node id) const {
        AR_ASSERT(contains(id));
        if (!contains(id)) return emptyList();
        return lists[id];
    }
    EdgeList& edgesOut(Node id) {
        AR_ASSERT(contains(id));
        if (!contains(id)) {
            static thread_local EdgeList scratch;
            scratch.clear();
            return scratch;
        }
        return lists[id];
    }

    Count countOut(Node id) const {
        AR_ASSERT(contains(id));
        if (!contains(id)) return 0;
        return lists[id].size();
    }

private:
    static const EdgeList& emptyList() {
        static const EdgeList empty;
        return empty;
    }

    Vector<EdgeList> lists;
};

// Ascending degree.
template <class KIND>
struct DegreeSort {
    explicit DegreeSort(const Graph<KIND>& graph) : g(graph) {}
    bool operator()(typename Graph<KIND>::Node a, typename Graph<KIND>::Node b) const {
        return g.countOut(a) < g.countOut(b);
    }
    const Graph<KIND>& g;
};

// The nodes by ascending degree; nodes of equal degree in no particular order.
inline Vector<Graph<Undirected>::Node> degreeOrder(const Graph<Undirected>& g) {
    Vector<Graph<Undirected>::Node> order;
    order.resize(g.nodes());
    for (Graph<Undirected>::Node i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), DegreeSort<Undirected>(g));
    AR_ASSERT(order.size() == g.nodes());
    return order;
}

// Greedy, lowest degree first: label 0 for the nodes of the set, 1 for their
// neighbours. The nodes labelled 0 are a maximal independent set.
inline Vector<uint32_t> maximumIndependentSet(const Graph<Undirected>& g) {
    const uint32_t unlabelled = 0xFFFFFFFFu;
    Vector<uint32_t> labels;
    labels.assign_fast(g.nodes(), unlabelled);
    const Vector<Graph<Undirected>::Node> order = degreeOrder(g);
    for (const Graph<Undirected>::Node u : order) {
        if (labels[u] == 0 || labels[u] == 1) continue;
        labels[u] = 0;
        const Graph<Undirected>::EdgeList& edges = g.edgesOut(u);
        for (uint32_t n = 0; n < edges.size(); ++n) {
            AR_ASSERT(labels[edges[n]] != 0);
            labels[edges[n]] = 1;
        }
    }
    return labels;
}

}  // namespace Common
}  // namespace AR

#endif
