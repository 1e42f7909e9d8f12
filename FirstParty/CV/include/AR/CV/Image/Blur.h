// 3 x 3 binomial smoothing of an image window.
#ifndef AR_CV_IMAGE_BLUR_H
#define AR_CV_IMAGE_BLUR_H

#include "AR/CV/Image/Image.h"
#include "AR/Common/LogError.h"

namespace AR {
namespace CV {

class Blur {
public:
    // dst(c, r) = the (1 2 1; 2 4 2; 1 2 1) / 16 mean (truncated) of src around
    // (pos.x + c, pos.y + r). False unless a one-pixel margin surrounds the window.
    template <class SRC, class DST>
    static bool fast3x3(const SRC& src, DST& dst, const PixelPos& pos);
};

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
