#include "visilib_scale.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// The 32-byte vectors never cross a function boundary that is not inlined, so the
// baseline build's note on their calling convention does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

// 16 output pixels per step: a 32-byte load holds 16 horizontal pairs, whose sums
// are the low plus the high byte of each 16-bit word.
typedef uint16_t Words __attribute__((vector_size(32)));
typedef uint8_t Bytes __attribute__((vector_size(16)));
constexpr int kStep = 16;

inline Words loadWords(const uint8_t* p) {
    Words w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

inline Words pairSums(Words w) { return (w & 0xFF) + (w >> 8); }

inline int halve(const uint8_t* src, int width, int height, int srcStride, uint8_t* dst, int dstStride) {
    if (!src || !dst || width < 2 || height < 2 || width % 2 != 0 || height % 2 != 0) return -1;
    if (srcStride < width || dstStride < width / 2) return -1;
    const int outWidth = width / 2;
    for (int y = 0; y < height / 2; ++y) {
        const uint8_t* top = src + static_cast<ptrdiff_t>(2 * y) * srcStride;
        const uint8_t* bottom = top + srcStride;
        uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dstStride;
        int x = 0;
        for (; x + kStep <= outWidth; x += kStep) {
            const Words sums = (pairSums(loadWords(top + 2 * x)) + pairSums(loadWords(bottom + 2 * x))) >> 2;
            const Bytes bytes = __builtin_convertvector(sums, Bytes);
            std::memcpy(out + x, &bytes, sizeof bytes);
        }
        for (; x < outWidth; ++x)
            out[x] = static_cast<uint8_t>((top[2 * x] + top[2 * x + 1] + bottom[2 * x] + bottom[2 * x + 1]) >> 2);
    }
    return 0;
}

// Built for the host's baseline vector unit and for AVX2, chosen on the first call
// (not an ifunc: its resolver would run before a sanitizer's runtime is up).
template <typename... Args>
__attribute__((flatten)) int halveBaseline(Args... args) {
    return halve(args...);
}

template <typename... Args>
__attribute__((flatten, target("avx2"))) int halveAvx2(Args... args) {
    return halve(args...);
}

}  // namespace

extern "C" int vslScaleDownBy2u8_v2(const uint8_t* src, int width, int height, int srcStride, uint8_t* dst,
                                    int dstStride) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2 ? halveAvx2(src, width, height, srcStride, dst, dstStride)
                : halveBaseline(src, width, height, srcStride, dst, dstStride);
}
