#include "visilib_scale.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// The 32-byte vectors never cross a function boundary that is not inlined, so the
// baseline build's note on their calling convention does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

// 8 output pixels per step: 32 bytes of a row as 16 words give the horizontal pair
// sums (low plus high byte), the four rows are added (at most 4 * 510), and the
// same 32 bytes as 8 double words give the sums of two neighbouring pairs.
typedef uint16_t Words __attribute__((vector_size(32)));
typedef uint32_t Dwords __attribute__((vector_size(32)));
typedef uint8_t Bytes __attribute__((vector_size(8)));
constexpr int kStep = 8;

inline Words pairSums(const uint8_t* p) {
    Words w;
    std::memcpy(&w, p, sizeof w);
    return (w & 0xFF) + (w >> 8);
}

inline int quarter(const uint8_t* src, int width, int height, int srcStride, uint8_t* dst, int dstStride) {
    if (!src || !dst || width < 4 || height < 4 || width % 4 != 0 || height % 4 != 0) return -1;
    if (srcStride < width || dstStride < width / 4) return -1;
    const int outWidth = width / 4;
    for (int y = 0; y < height / 4; ++y) {
        const uint8_t* r0 = src + static_cast<ptrdiff_t>(4 * y) * srcStride;
        const uint8_t* r1 = r0 + srcStride;
        const uint8_t* r2 = r1 + srcStride;
        const uint8_t* r3 = r2 + srcStride;
        uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dstStride;
        int x = 0;
        for (; x + kStep <= outWidth; x += kStep) {
            const int at = 4 * x;
            const Words rows = pairSums(r0 + at) + pairSums(r1 + at) + pairSums(r2 + at) + pairSums(r3 + at);
            Dwords d;
            std::memcpy(&d, &rows, sizeof d);
            const Dwords blocks = ((d & 0xFFFF) + (d >> 16)) >> 4;
            const Bytes bytes = __builtin_convertvector(blocks, Bytes);
            std::memcpy(out + x, &bytes, sizeof bytes);
        }
        for (; x < outWidth; ++x) {
            int sum = 0;
            for (int i = 0; i < 4; ++i) sum += r0[4 * x + i] + r1[4 * x + i] + r2[4 * x + i] + r3[4 * x + i];
            out[x] = static_cast<uint8_t>(sum >> 4);
        }
    }
    return 0;
}

// Built for the host's baseline vector unit and for AVX2, chosen on the first call.
template <typename... Args>
__attribute__((flatten)) int quarterBaseline(Args... args) {
    return quarter(args...);
}

template <typename... Args>
__attribute__((flatten, target("avx2"))) int quarterAvx2(Args... args) {
    return quarter(args...);
}

}  // namespace

extern "C" int vslScaleDownBy4u8_v2(const uint8_t* src, int width, int height, int srcStride, uint8_t* dst,
                                    int dstStride) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2 ? quarterAvx2(src, width, height, srcStride, dst, dstStride)
                : quarterBaseline(src, width, height, srcStride, dst, dstStride);
}
