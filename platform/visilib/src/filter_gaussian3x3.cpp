#include "visilib_imgfilter.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace {

// Horizontal sums of three source rows, kept per thread from call to call: a call
// allocates only when it meets a wider image than the thread has seen.
struct LineBuffer {
    std::unique_ptr<uint16_t[]> sums;
    size_t width = 0;

    uint16_t* reserve(size_t w) {
        if (w > width) {
            sums.reset(new (std::nothrow) uint16_t[3 * w]);
            width = sums ? w : 0;
        }
        return sums.get();
    }
};

thread_local LineBuffer t_lines;

// in(x - 1) + 2 in(x) + in(x + 1) with the edge pixels replicated (border mode 0).
void horizontalSums(const uint8_t* row, int width, uint16_t* out) {
    if (width == 1) {
        out[0] = static_cast<uint16_t>(4 * row[0]);
        return;
    }
    out[0] = static_cast<uint16_t>(3 * row[0] + row[1]);
    for (int x = 1; x < width - 1; ++x)
        out[x] = static_cast<uint16_t>(row[x - 1] + 2 * row[x] + row[x + 1]);
    out[width - 1] = static_cast<uint16_t>(row[width - 2] + 3 * row[width - 1]);
}

}  // namespace

namespace {

inline int filter(const uint8_t* src, int width, int height, int srcStride, uint8_t* dst,
                                         int dstStride, int borderMode) {
    if (!src || !dst || width < 1 || height < 1 || srcStride < width || dstStride < width || borderMode != 0)
        return -1;
    uint16_t* lines = t_lines.reserve(static_cast<size_t>(width));
    if (!lines) return -1;

    // Each source row is read once, into its sums, before an output row overwrites
    // it: that is what lets dst alias src.
    uint16_t* above = lines;
    uint16_t* centre = above + width;
    uint16_t* below = centre + width;
    horizontalSums(src, width, centre);
    uint16_t* first = centre;
    for (int y = 0; y < height; ++y) {
        if (y + 1 < height)
            horizontalSums(src + static_cast<ptrdiff_t>(y + 1) * srcStride, width, below);
        else
            below = centre;
        const uint16_t* a = y == 0 ? first : above;
        uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dstStride;
        for (int x = 0; x < width; ++x) out[x] = static_cast<uint8_t>((a[x] + 2 * centre[x] + below[x] + 8) >> 4);
        uint16_t* spare = above;
        above = centre;
        centre = below;
        below = spare;
    }
    return 0;
}

// Built for the host's baseline vector unit and for AVX2, chosen on the first call
// (not an ifunc: its resolver would run before a sanitizer's runtime is up).
template <typename... Args>
__attribute__((flatten)) int filterBaseline(Args... args) {
    return filter(args...);
}

template <typename... Args>
__attribute__((flatten, target("avx2"))) int filterAvx2(Args... args) {
    return filter(args...);
}

}  // namespace

extern "C" int vslFilterGaussian3x3u8_v2(const uint8_t* src, int width, int height, int srcStride, uint8_t* dst,
                                         int dstStride, int borderMode) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2 ? filterAvx2(src, width, height, srcStride, dst, dstStride, borderMode)
                : filterBaseline(src, width, height, srcStride, dst, dstStride, borderMode);
}
