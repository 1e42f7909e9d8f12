#include "visilib_descriptor.h"

#include <cstdint>
#include <cstring>

// The 64-byte vectors never cross a function boundary that is not inlined, so the
// baseline build's note on their calling convention does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

const int kPatch = 17;
const int kCells = 3;
const int kChannels = 4;

// Lane k holds inner column x = k + 1 (lane 15 is spare: no tent covers it).
typedef uint8_t Bytes __attribute__((vector_size(16)));
typedef int16_t Lanes __attribute__((vector_size(32)));
typedef int32_t Wide __attribute__((vector_size(64)));
typedef int32_t Half __attribute__((vector_size(32)));
typedef int32_t Quarter __attribute__((vector_size(16)));

constexpr int distance(int a, int b) { return a < b ? b - a : a - b; }

// t_k(u) = max(0, 6 - |u - (3 + 5k)|).
constexpr int tent(int k, int u) { return distance(u, 3 + 5 * k) < 6 ? 6 - distance(u, 3 + 5 * k) : 0; }

inline Lanes load(const uint8_t* p) {
    Bytes b;
    std::memcpy(&b, p, sizeof b);
    return __builtin_convertvector(b, Lanes);
}

inline Lanes magnitude(Lanes v) { return v < 0 ? -v : v; }

struct ColumnTents {
    // Lane k: the tent weight of column x = k + 1; lane 15 is 0.
    Wide lanes[kCells];
    ColumnTents() {
        for (int j = 0; j < kCells; ++j)
            for (int lane = 0; lane < 16; ++lane) lanes[j][lane] = lane < 15 ? tent(j, lane + 1) : 0;
    }
};

const ColumnTents kColumnTents;

// The sum of the 16 lanes, halving the vector three times.
inline int32_t laneSum(Wide v) {
    const Half h = __builtin_shufflevector(v, v, 0, 1, 2, 3, 4, 5, 6, 7) +
                   __builtin_shufflevector(v, v, 8, 9, 10, 11, 12, 13, 14, 15);
    const Quarter q = __builtin_shufflevector(h, h, 0, 1, 2, 3) + __builtin_shufflevector(h, h, 4, 5, 6, 7);
    return q[0] + q[1] + q[2] + q[3];
}

// Row-weighted sums, lane by lane: acc[i][c] collects t_i(y) times channel c
// of row y. A lane's sum stays within 36 * 255 (the row tents add up to at
// most 36), so 16 bits hold it exactly. The column tents then give the 36
// cell sums (in 32 bits).
inline void cellSums(const uint8_t* patch, int32_t* sums) {
    Lanes acc[kCells][kChannels] = {};
#pragma GCC unroll 15
    for (int y = 1; y <= 15; ++y) {
        const uint8_t* row = patch + y * kPatch;
        const Lanes dx = load(row + 2) - load(row);
        const Lanes dy = load(row + kPatch + 1) - load(row - kPatch + 1);
        const Lanes adx = magnitude(dx);
        const Lanes ady = magnitude(dy);
#pragma GCC unroll 3
        for (int i = 0; i < kCells; ++i) {
            const int16_t w = static_cast<int16_t>(tent(i, y));
            if (w == 0) continue;
            acc[i][0] += w * dx;
            acc[i][1] += w * dy;
            acc[i][2] += w * adx;
            acc[i][3] += w * ady;
        }
    }
    for (int i = 0; i < kCells; ++i)
        for (int c = 0; c < kChannels; ++c) {
            const Wide wide = __builtin_convertvector(acc[i][c], Wide);
            for (int j = 0; j < kCells; ++j)
                sums[kChannels * (kCells * i + j) + c] = laneSum(wide * kColumnTents.lanes[j]);
        }
}

// Built for the host's baseline vector unit and for AVX2, chosen on the first call.
__attribute__((flatten)) void cellSumsBaseline(const uint8_t* patch, int32_t* sums) { cellSums(patch, sums); }

__attribute__((flatten, target("avx2"))) void cellSumsAvx2(const uint8_t* patch, int32_t* sums) {
    cellSums(patch, sums);
}

// n / d truncated toward zero for |n / d| <= 128 and d > 0, by one
// multiplication and a correction: the product is never above the quotient's
// magnitude and at most one short of it.
inline int32_t divide(int32_t n, int32_t d, double inverse) {
    const int32_t q = static_cast<int32_t>(static_cast<double>(n) * inverse);
    // Without branches: the signs are as good as random.
    const int32_t up = static_cast<int32_t>(n >= 0) & static_cast<int32_t>((q + 1) * d <= n);
    const int32_t down = static_cast<int32_t>(n < 0) & static_cast<int32_t>((q - 1) * d >= n);
    return q + up - down;
}

}  // namespace

extern "C" int vslDescriptor17x17u8To36s8(const uint8_t* patch, int8_t* descriptor, int32_t* squaredNorm) {
    if (!patch || !descriptor || !squaredNorm) return -1;
    static const bool avx2 = __builtin_cpu_supports("avx2");
    int32_t sums[36];
    if (avx2)
        cellSumsAvx2(patch, sums);
    else
        cellSumsBaseline(patch, sums);

    int32_t largest = 0;
    for (int n = 0; n < 36; ++n) {
        const int32_t m = sums[n] < 0 ? -sums[n] : sums[n];
        if (m > largest) largest = m;
    }
    if (largest == 0) {
        std::memset(descriptor, 0, 36);
        *squaredNorm = 0;
        return 1;
    }
    // Sums stay below 2^19 (255 times the largest tent product total, 1296):
    // 254 s and 2 m fit 32 bits.
    const int32_t d = 2 * largest;
    const double inverse = 1.0 / static_cast<double>(d);
    int32_t norm = 0;
    for (int n = 0; n < 36; ++n) {
        const int32_t s = sums[n];
        const int32_t v = divide(254 * s + (s < 0 ? -largest : largest), d, inverse);
        descriptor[n] = static_cast<int8_t>(v);
        norm += v * v;
    }
    *squaredNorm = norm;
    return 0;
}
