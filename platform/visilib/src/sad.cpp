#include "visilib_sad.h"

#include <cstddef>
#include <cstring>

// The 32-byte vectors never cross a function boundary that is not inlined, so the
// baseline build's note on their calling convention does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

typedef uint8_t Row __attribute__((vector_size(16)));
typedef uint16_t Sums __attribute__((vector_size(32)));

inline Row loadRow(const uint8_t* p) {
    Row r;
    std::memcpy(&r, p, sizeof r);
    return r;
}

// One row of 16 absolute differences per step, summed per column in 16 bits (at
// most 16 * 255), then across the columns.
inline uint32_t sad(const uint8_t* first, const uint8_t* second, int firstStride, int secondStride) {
    Sums columns = {};
    for (int r = 0; r < 16; ++r) {
        const Row a = loadRow(first + static_cast<ptrdiff_t>(r) * firstStride);
        const Row b = loadRow(second + static_cast<ptrdiff_t>(r) * secondStride);
        const Row larger = a > b ? a : b;
        const Row smaller = a > b ? b : a;
        columns += __builtin_convertvector(static_cast<Row>(larger - smaller), Sums);
    }
    uint32_t total = 0;
    for (int c = 0; c < 16; ++c) total += columns[c];
    return total;
}

// Built for the host's baseline vector unit and for AVX2, chosen on the first call.
__attribute__((flatten)) uint32_t sadBaseline(const uint8_t* a, const uint8_t* b, int sa, int sb) {
    return sad(a, b, sa, sb);
}

__attribute__((flatten, target("avx2"))) uint32_t sadAvx2(const uint8_t* a, const uint8_t* b, int sa, int sb) {
    return sad(a, b, sa, sb);
}

}  // namespace

extern "C" uint32_t sad_16x16(const uint8_t* first, const uint8_t* second, int firstStride, int secondStride) {
    if (!first || !second) return 0xFFFFFFFFu;
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2 ? sadAvx2(first, second, firstStride, secondStride)
                : sadBaseline(first, second, firstStride, secondStride);
}
