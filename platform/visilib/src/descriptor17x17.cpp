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

// Lane k holds inner column x = k + 1 (lane 15 is spare: its weight is 0).
typedef uint8_t Bytes __attribute__((vector_size(16)));
typedef int32_t Lanes __attribute__((vector_size(64)));

constexpr int distance(int a, int b) { return a < b ? b - a : a - b; }

// t_k(u) = max(0, 6 - |u - (3 + 5k)|).
constexpr int tent(int k, int u) { return distance(u, 3 + 5 * k) < 6 ? 6 - distance(u, 3 + 5 * k) : 0; }

struct Weights {
    Lanes columns[kCells];
    int32_t rows[kCells][kPatch];
    Weights() {
        for (int k = 0; k < kCells; ++k) {
            for (int lane = 0; lane < 16; ++lane) columns[k][lane] = lane < 15 ? tent(k, lane + 1) : 0;
            for (int y = 0; y < kPatch; ++y) rows[k][y] = tent(k, y);
        }
    }
};

const Weights kWeights;

inline Lanes load(const uint8_t* p) {
    Bytes b;
    std::memcpy(&b, p, sizeof b);
    return __builtin_convertvector(b, Lanes);
}

inline Lanes magnitude(Lanes v) { return v < 0 ? -v : v; }

// Column-weighted sums over rows: acc[i][c] collects t_i(y) times channel c of
// row y, lane by lane; the column tents are applied once at the end.
inline void cellSums(const uint8_t* patch, int32_t* sums) {
    Lanes acc[kCells][kChannels] = {};
    for (int y = 1; y <= 15; ++y) {
        const uint8_t* row = patch + y * kPatch;
        const Lanes dx = load(row + 2) - load(row);
        const Lanes dy = load(row + kPatch + 1) - load(row - kPatch + 1);
        const Lanes adx = magnitude(dx);
        const Lanes ady = magnitude(dy);
        for (int i = 0; i < kCells; ++i) {
            const int32_t w = kWeights.rows[i][y];
            if (w == 0) continue;
            acc[i][0] += w * dx;
            acc[i][1] += w * dy;
            acc[i][2] += w * adx;
            acc[i][3] += w * ady;
        }
    }
    for (int i = 0; i < kCells; ++i)
        for (int j = 0; j < kCells; ++j)
            for (int c = 0; c < kChannels; ++c) {
                const Lanes weighted = acc[i][c] * kWeights.columns[j];
                int32_t s = 0;
                for (int lane = 0; lane < 16; ++lane) s += weighted[lane];
                sums[kChannels * (kCells * i + j) + c] = s;
            }
}

// Built for the host's baseline vector unit and for AVX2, chosen on the first call.
__attribute__((flatten)) void cellSumsBaseline(const uint8_t* patch, int32_t* sums) { cellSums(patch, sums); }

__attribute__((flatten, target("avx2"))) void cellSumsAvx2(const uint8_t* patch, int32_t* sums) {
    cellSums(patch, sums);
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

    int64_t largest = 0;
    for (int n = 0; n < 36; ++n) {
        const int64_t m = sums[n] < 0 ? -int64_t(sums[n]) : int64_t(sums[n]);
        if (m > largest) largest = m;
    }
    if (largest == 0) {
        std::memset(descriptor, 0, 36);
        *squaredNorm = 0;
        return 1;
    }
    int32_t norm = 0;
    for (int n = 0; n < 36; ++n) {
        const int64_t s = sums[n];
        const int64_t v = (254 * s + (s < 0 ? -largest : largest)) / (2 * largest);
        descriptor[n] = static_cast<int8_t>(v);
        norm += static_cast<int32_t>(v * v);
    }
    *squaredNorm = norm;
    return 0;
}
