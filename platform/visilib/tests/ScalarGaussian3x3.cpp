// The plain per-pixel 3x3 Gaussian (a line buffer per call) the streamed one must match.
#include "ScalarReference.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

namespace {

// One source row with its edge pixels replicated once on each side (border mode 0).
void loadRow(const uint8_t* row, int width, uint8_t* line) {
    line[0] = row[0];
    std::memcpy(line + 1, row, static_cast<size_t>(width));
    line[width + 1] = row[width - 1];
}

}  // namespace

int scalar_reference::filterGaussian3x3u8(const uint8_t* src, int width, int height, int srcStride, uint8_t* dst,
                                         int dstStride, int borderMode) {
    if (!src || !dst || width < 1 || height < 1 || srcStride < width || dstStride < width || borderMode != 0)
        return -1;
    const size_t lineSize = static_cast<size_t>(width) + 2;
    std::unique_ptr<uint8_t[]> lines(new (std::nothrow) uint8_t[3 * lineSize]);
    if (!lines) return -1;

    // Rows are copied into the line buffer before an output row overwrites them, which
    // is what lets dst alias src.
    uint8_t* above = lines.get();
    uint8_t* centre = above + lineSize;
    uint8_t* below = centre + lineSize;
    loadRow(src, width, centre);
    std::memcpy(above, centre, lineSize);
    for (int y = 0; y < height; ++y) {
        const int next = y + 1 < height ? y + 1 : height - 1;
        loadRow(src + static_cast<ptrdiff_t>(next) * srcStride, width, below);
        uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dstStride;
        for (int x = 0; x < width; ++x) {
            const int a = above[x] + 2 * above[x + 1] + above[x + 2];
            const int c = centre[x] + 2 * centre[x + 1] + centre[x + 2];
            const int b = below[x] + 2 * below[x + 1] + below[x + 2];
            out[x] = static_cast<uint8_t>((a + 2 * c + b + 8) >> 4);
        }
        uint8_t* spare = above;
        above = centre;
        centre = below;
        below = spare;
    }
    return 0;
}
