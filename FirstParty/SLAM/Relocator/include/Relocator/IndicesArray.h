// Per map point, the index of its feature at each of the four extraction
// levels of a keyframe (full size, two thirds, half, quarter).
#ifndef RELOCATOR_INDICESARRAY_H
#define RELOCATOR_INDICESARRAY_H

#include "AR/Common/FlatMap.h"
#include "AR/Common/Hash.h"

#include <cstdint>

namespace Relocator {

struct IndicesArray {
    static constexpr uint32_t NUM_LEVELS = 4;
    static constexpr uint32_t NO_FEATURE = 0xFFFFFFFFu;

    IndicesArray() {
        for (uint32_t& i : indices) i = NO_FEATURE;
    }
    uint32_t& operator[](uint32_t level) { return indices[level]; }
    uint32_t operator[](uint32_t level) const { return indices[level]; }

    uint32_t indices[NUM_LEVELS];
};

typedef AR::Common::FlatMap<uint32_t, IndicesArray, AR::Common::hash<uint32_t> > MapPtIdIndicesMap;

}  // namespace Relocator

#endif
