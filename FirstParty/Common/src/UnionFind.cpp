/*
 * Keeps disjoint sets as parent trees, where a root is its own parent. Call reset before using
 * indices, which must be below its n.
 */
#include "AR/Common/UnionFind.h"

namespace AR {
namespace Common {

void UnionFind::reset(size_t n) {
    subsets.resize(static_cast<Vector<Subset>::size_type>(n));
    for (size_t i = 0; i < n; ++i) {
        subsets[static_cast<Vector<Subset>::size_type>(i)].parent = static_cast<int32_t>(i);
        subsets[static_cast<Vector<Subset>::size_type>(i)].size = 1;
    }
}

int UnionFind::findRoot(int i) {
    while (subsets[i].parent != i) {
        // Points the node at its grandparent, which shortens the path for later lookups.
        subsets[i].parent = subsets[subsets[i].parent].parent;
        i = subsets[i].parent;
    }
    return i;
}

void UnionFind::uniteSets(int a, int b) {
    const int ra = findRoot(a);
    const int rb = findRoot(b);
    if (ra == rb) return;
    // The smaller tree goes under the larger to keep paths short; on a tie a's root wins. Only a
    // root's size is kept up to date.
    if (subsets[rb].size > subsets[ra].size) {
        subsets[ra].parent = rb;
        subsets[rb].size += subsets[ra].size;
    } else {
        subsets[rb].parent = ra;
        subsets[ra].size += subsets[rb].size;
    }
}

}  // namespace Common
}  // namespace AR
