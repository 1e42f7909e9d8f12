// Block coordinates of the block-sparse normal matrix: (block row, block column),
// their hash and their column-major order.
#ifndef AR_MATH_OPTIMIZATION_COORDINATE_H
#define AR_MATH_OPTIMIZATION_COORDINATE_H

#include "AR/Common/Vector.h"
#include "AR/Math/Vector.h"

#include <cstdint>

namespace AR {
namespace Math {
namespace Optimization {

// Element 0 is the block row, element 1 the block column.
typedef AR::Math::Vector<unsigned, 2> Coordinate;
typedef AR::Common::Vector<unsigned> IndexVec;

struct IndexHash {
    uint32_t operator()(const Coordinate& c) const {
        return 7823u * static_cast<uint32_t>(c.getItem(0)) + 5119u * static_cast<uint32_t>(c.getItem(1));
    }
};

// By column, then by row within a column.
struct VectorSort {
    bool operator()(const Coordinate& a, const Coordinate& b) const {
        return a.getItem(1) < b.getItem(1) || (a.getItem(1) == b.getItem(1) && a.getItem(0) < b.getItem(0));
    }
};

}  // namespace Optimization
}  // namespace Math
}  // namespace AR

#endif
