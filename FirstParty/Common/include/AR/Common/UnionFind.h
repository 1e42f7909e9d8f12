// Disjoint sets over the indices 0 .. n-1, with path halving and union by size.
#ifndef AR_COMMON_UNIONFIND_H
#define AR_COMMON_UNIONFIND_H

#include "AR/Common/Vector.h"

#include <cstddef>
#include <cstdint>

namespace AR {
namespace Common {

class UnionFind {
public:
    struct Subset {
        int32_t parent;
        // Number of elements of the set while the subset is a root.
        int32_t size;
    };

    // n singletons.
    void reset(size_t n);
    int findRoot(int i);
    // The smaller set goes under the larger one's root; on a tie, b's root goes under a's.
    void uniteSets(int a, int b);

    const Vector<Subset>& getSubsets() const { return subsets; }

private:
    Vector<Subset> subsets;
};

}  // namespace Common
}  // namespace AR

#endif
