// 3 x 3 binomial smoothing of an image window, and a sharpness measure.
#ifndef AR_CV_IMAGE_BLUR_H
#define AR_CV_IMAGE_BLUR_H

#include "AR/CV/Image/Image.h"
#include "AR/Common/LogError.h"
#include "AR/Math/Vector.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace AR {
namespace CV {

class Blur {
public:
    // dst(c, r) = the (1 2 1; 2 4 2; 1 2 1) / 16 mean (truncated) of src around
    // (pos.x + c, pos.y + r). False unless a one-pixel margin surrounds the window.
    template <class SRC, class DST>
    static bool fast3x3(const SRC& src, DST& dst, const PixelPos& pos);

    // Sharpness of the region from start to end (exclusive; a -1 anywhere
    // means the whole image): the root mean square of the horizontal and
    // vertical neighbour differences over the pixels whose larger difference
    // exceeds 5, divided by 256. 0 for an empty region or no such pixel.
    template <class IMAGE>
    static float calculateBlurRMS(const IMAGE& image, const Math::Vec2I& start, const Math::Vec2I& end);
};

template <class IMAGE>
float Blur::calculateBlurRMS(const IMAGE& image, const Math::Vec2I& start, const Math::Vec2I& end) {
    const int w = image.size().getItem(0);
    const int h = image.size().getItem(1);
    int x0 = 0, y0 = 0, x1 = w - 1, y1 = h - 1;
    const bool whole = start.getItem(0) == -1 || start.getItem(1) == -1 || end.getItem(0) == -1 || end.getItem(1) == -1;
    if (!whole) {
        const int ex = end.getItem(0) - 1 > 0 ? end.getItem(0) - 1 : 0;
        const int ey = end.getItem(1) - 1 > 0 ? end.getItem(1) - 1 : 0;
        x0 = start.getItem(0) > 0 ? start.getItem(0) : 0;
        y0 = start.getItem(1) > 0 ? start.getItem(1) : 0;
        x1 = ex < w - 1 ? ex : w - 1;
        y1 = ey < h - 1 ? ey : h - 1;
    }
    if (y0 >= y1 || x0 >= x1 || !image.pixels()) return 0.0f;
    const int stride = image.bufferSize().getItem(0);
    const auto* p = image.pixels();
    uint64_t sumX = 0, sumY = 0;
    uint32_t count = 0;
    for (int y = y0; y < y1; ++y) {
        const auto* row = p + static_cast<ptrdiff_t>(y) * stride;
        const auto* below = row + stride;
        for (int x = x0; x < x1; ++x) {
            const int dx = int(row[x]) - int(row[x + 1]);
            const int dy = int(row[x]) - int(below[x]);
            const int ax = dx < 0 ? -dx : dx;
            const int ay = dy < 0 ? -dy : dy;
            if ((ax > ay ? ax : ay) <= 5) continue;
            sumX += uint64_t(dx * dx);
            sumY += uint64_t(dy * dy);
            ++count;
        }
    }
    if (count == 0) return 0.0f;
    return std::sqrt(float(sumX + sumY) / float(count)) * 0.00390625f;
}

template <class SRC, class DST>
bool Blur::fast3x3(const SRC& src, DST& dst, const PixelPos& pos) {
    const int px = pos.getItem(0);
    const int py = pos.getItem(1);
    const int w = dst.size().getItem(0);
    const int h = dst.size().getItem(1);
    if (px == 0 || py == 0) return false;
    if (src.size().getItem(0) <= w + px || src.size().getItem(1) <= h + py) return false;
    // Reports a negative position through the pixel access.
    if (src.pixels(pos) == nullptr || px < 0 || py < 0) return false;
    const int w6 = w - w % 6;
    AR_ASSERT(w6<=w && w6>=w-5);
    const int sp = src.bufferSize().getItem(0);
    const int dp = dst.bufferSize().getItem(0);
    const auto* s = src.pixels();
    auto* d = dst.pixels();
    if (s == nullptr || (d == nullptr && h > 0 && w > 0)) return h == 0 || w == 0;
    for (int r = 0; r < h; ++r) {
        const auto* r0 = s + (py + r - 1) * sp;
        const auto* r1 = r0 + sp;
        const auto* r2 = r1 + sp;
        auto column = [&](int x) { return int(r0[x]) + 2 * int(r1[x]) + int(r2[x]); };
        int left = column(px - 1);
        int mid = column(px);
        for (int c = 0; c < w; ++c) {
            const int right = column(px + c + 1);
            d[r * dp + c] = static_cast<typename DST::Pixel>((left + 2 * mid + right) >> 4);
            left = mid;
            mid = right;
        }
    }
    return true;
}

}  // namespace CV
}  // namespace AR

#endif
