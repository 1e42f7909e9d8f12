// Whole-image and patch operations: halving an 8-bit image (every pyramid level
// is built with it) and reducing it by 4, resampling a patch under an affine map in fixed point, and
// turning a float image into an 8-bit one.
#ifndef AR_CV_IMAGE_IMAGEOPS_H
#define AR_CV_IMAGE_IMAGEOPS_H

#include "AR/CV/Image/Image.h"
#include "AR/CV/Image/SmallImage.h"
#include "AR/CV/Match/NCCPatch8x8.h"
#include "AR/Common/LogError.h"
#include "AR/Math/Fx32_T.h"
#include "AR/Math/Matrix.h"
#include "AR/Math/Vector.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace AR {
namespace CV {
namespace ImageOps {

// How sharp an 8-bit image is: the mean square of its steps to the right and
// downwards over the middle half, on every `step`-th row and column, against
// its variance there (a blurred view's steps are smaller for its contrast); 0
// where it is flat.
double sharpness(const uint8_t* pixels, int width, int height, size_t pitch, int step = 1);

// False, with dst unchanged, for an odd width or height. Otherwise dst becomes
// (width / 2, height / 2), each pixel the truncated mean of its 2x2 block, and a
// spare row or column of dst's buffer repeats the last row or column.
bool downScaleToHalf(const Image8& src, Image8& dst);

// False for a width or height that is not a multiple of 4, when dst cannot be
// allocated or when the accelerated reduction fails. Otherwise dst becomes
// (width / 4, height / 4), each pixel the truncated mean of its 4x4 block; after
// the software path a spare row or column of dst's buffer repeats the last one.
bool downScaleToQuarter(const Image8& src, Image8& dst);

// dst becomes (trunc(width * 0.6666667), trunc(height * 0.6666667)) (single
// precision). Every 3 x 3 source block whose first row and column lie below
// height - 2 and width - 2 gives the 2 x 2 destination block at two thirds of
// its position, each corner weighted 9 : 3 : 3 : 1 with its two edge
// neighbours and the centre, over 16 (truncated). False when dst cannot be allocated.
bool downSampleThreeToTwo(const Image8& src, Image8& dst);

// Copies the window of dst's size whose top-left pixel is corner. False, dst
// untouched, when the window does not lie inside src.
template <class DST_IMAGE>
bool crop(const Image8& src, const PixelPos& corner, DST_IMAGE& dst);

// dst(j, i) samples src bilinearly at position + A * (j - W/2, i - H/2), all in
// 16.16. False, dst untouched, when a corner sample (or its right or lower
// neighbour) would leave src, and with rejectZeroCorners when a corner's source
// pixel is 0. src is a SmallImage or an 8-bit Image (rows by its pitch); dst a
// SmallImage or an NCCPatch8x8, whose cached sums become stale.
template <class SRC_IMAGE, class DST_IMAGE>
bool transform(const SRC_IMAGE& src, const Math::Vec2X32& position, const Math::Matrix22X32& A, DST_IMAGE& dst,
               bool rejectZeroCorners);

// The square patch of side w = patch width samples image at centre + A * (x - w/2,
// y - w/2), through the vision library's float patch warp (rounded bilinear
// samples). A patch that is not square is reported and taken as w x w for the
// corner test. False, patch untouched, unless the four corners lie in
// [0, width - 1) x [0, height - 1).
bool transform(const Image8& image, const Math::Vec2F& centre, const Math::Matrix22F& A, Image8& patch);

// Resamples src into dst at dst's own size (at least 1 x 1): nearest pixel, or
// bilinear for a source of at least 2 x 2. Position (x, y) of dst samples src
// at (x (Ws - 1) / (Wd - 1), y (Hs - 1) / (Hd - 1)); the last row and column
// sample just inside the source's last one (size - 1.001), the bottom-right
// pixel is the source's. Indices truncate. An empty source leaves dst alone.
template <class T>
void scale(const Image<T>& src, Image<T>& dst, bool nearest);

// dst gets src's size and holds src * 255, truncated and clamped to 0..255.
template <class T>
void convert(const Image<T>& src, Image<unsigned char>& dst);
template <>
void convert<float>(const Image<float>& src, Image<unsigned char>& dst);

// ---- implementation ----

namespace TransformDetail {

// Geometry and pixels of the images the fixed-point transform reads and writes.
template <class T, int W, int H>
int width(const SmallImage<T, W, H>&) {
    return W;
}
template <class T, int W, int H>
int height(const SmallImage<T, W, H>&) {
    return H;
}
template <class T, int W, int H>
int pitch(const SmallImage<T, W, H>&) {
    return W;
}
inline int width(const Image8& image) { return image.size().getItem(0); }
inline int height(const Image8& image) { return image.size().getItem(1); }
inline int pitch(const Image8& image) { return image.bufferSize().getItem(0); }
inline int width(const NCCPatch8x8&) { return 8; }
inline int height(const NCCPatch8x8&) { return 8; }
inline uint8_t* pixels(NCCPatch8x8& patch) { return patch.pixels; }
template <class IMAGE>
auto pixels(IMAGE& image) -> decltype(image.pixels()) {
    return image.pixels();
}
// A patch whose pixels changed recomputes its sums before the next comparison.
inline void pixelsChanged(NCCPatch8x8& patch) { patch.flags = 0; }
template <class IMAGE>
void pixelsChanged(IMAGE&) {}

}  // namespace TransformDetail

template <class DST_IMAGE>
bool crop(const Image8& src, const PixelPos& corner, DST_IMAGE& dst) {
    const int x = corner.getItem(0);
    const int y = corner.getItem(1);
    const int w = DST_IMAGE::WIDTH;
    const int h = DST_IMAGE::HEIGHT;
    if (x < 0 || y < 0 || x + w > src.size().getItem(0) || y + h > src.size().getItem(1) || !src.pixels())
        return false;
    const int pitch = src.bufferSize().getItem(0);
    for (int r = 0; r < h; ++r)
        std::memcpy(dst.pixels() + r * w, src.pixels() + ptrdiff_t(y + r) * pitch + x, size_t(w));
    return true;
}

template <class SRC_IMAGE, class DST_IMAGE>
bool transform(const SRC_IMAGE& src, const Math::Vec2X32& position, const Math::Matrix22X32& A, DST_IMAGE& dst,
               bool rejectZeroCorners) {
    const int srcW = TransformDetail::width(src);
    const int srcH = TransformDetail::height(src);
    const int srcPitch = TransformDetail::pitch(src);
    const int dstW = TransformDetail::width(dst);
    const int dstH = TransformDetail::height(dst);
    const auto* s = TransformDetail::pixels(src);
    if (!s) return false;
    const int64_t ma = A.getItem(0, 0).raw();
    const int64_t mb = A.getItem(0, 1).raw();
    const int64_t mc = A.getItem(1, 0).raw();
    const int64_t md = A.getItem(1, 1).raw();
    const int64_t px = position.getItem(0).raw();
    const int64_t py = position.getItem(1).raw();
    auto sampleX = [&](int j, int i) { return px + ma * (j - dstW / 2) + mb * (i - dstH / 2); };
    auto sampleY = [&](int j, int i) { return py + mc * (j - dstW / 2) + md * (i - dstH / 2); };

    // Every sample and its right and lower neighbours must lie inside the source;
    // the map is affine, so the four corners bound all samples.
    const int64_t maxX = (int64_t(srcW - 1) << 16) - 1;
    const int64_t maxY = (int64_t(srcH - 1) << 16) - 1;
    const int cornerJ[4] = {0, dstW - 1, 0, dstW - 1};
    const int cornerI[4] = {0, 0, dstH - 1, dstH - 1};
    for (int k = 0; k < 4; ++k) {
        const int64_t x = sampleX(cornerJ[k], cornerI[k]);
        const int64_t y = sampleY(cornerJ[k], cornerI[k]);
        if (x < 0 || x > maxX || y < 0 || y > maxY) return false;
    }
    if (rejectZeroCorners) {
        for (int k = 0; k < 4; ++k) {
            const int64_t x = sampleX(cornerJ[k], cornerI[k]) >> 16;
            const int64_t y = sampleY(cornerJ[k], cornerI[k]) >> 16;
            if (s[y * srcPitch + x] == 0) return false;
        }
    }

    auto* out = TransformDetail::pixels(dst);
    for (int i = 0; i < dstH; ++i) {
        for (int j = 0; j < dstW; ++j) {
            const int32_t x = int32_t(sampleX(j, i));
            const int32_t y = int32_t(sampleY(j, i));
            const int32_t fx = (x >> 8) & 0xFF;
            const int32_t fy = (y >> 8) & 0xFF;
            const auto* p = s + ptrdiff_t(y >> 16) * srcPitch + (x >> 16);
            const int32_t topLeft = p[0];
            const int32_t topRight = p[1];
            const int32_t bottomLeft = p[srcPitch];
            const int32_t bottomRight = p[srcPitch + 1];
            const int32_t top = topLeft + (((topRight - topLeft) * fx) >> 8);
            const int32_t bottom = bottomLeft + (((bottomRight - bottomLeft) * fx) >> 8);
            const int32_t c = top + (((bottom - top) * fy) >> 8);
            AR_ASSERT(c >= 0 && c < 256);
            out[i * dstW + j] = static_cast<uint8_t>(c < 0 ? 0 : (c > 255 ? 255 : c));
        }
    }
    TransformDetail::pixelsChanged(dst);
    return true;
}

namespace ScaleDetail {

template <class T>
T sample(const Image<T>& src, float fx, float fy, bool nearest) {
    const int w = src.size().getItem(0);
    const int h = src.size().getItem(1);
    const int stride = src.bufferSize().getItem(0);
    const int i = int(fx);
    const int j = int(fy);
    const T* row = src.pixels() + ptrdiff_t(j) * stride;
    if (nearest) return row[i];
    const float a = fx - float(i);
    const float b = fy - float(j);
    // A weight of 0 on the far neighbour leaves the value alone: clamping its
    // index keeps a sample on the last column or row inside the source.
    const int i1 = i + 1 < w ? i + 1 : i;
    const T* below = j + 1 < h ? row + stride : row;
    const float top = float(row[i]) + a * (float(row[i1]) - float(row[i]));
    const float bottom = float(below[i]) + a * (float(below[i1]) - float(below[i]));
    return T(uint32_t(top + b * (bottom - top)));
}

}  // namespace ScaleDetail

template <class T>
void scale(const Image<T>& src, Image<T>& dst, bool nearest) {
    const int ws = src.size().getItem(0);
    const int hs = src.size().getItem(1);
    const int wd = dst.size().getItem(0);
    const int hd = dst.size().getItem(1);
    if (ws <= 0 || hs <= 0 || !src.pixels() || wd <= 0 || hd <= 0 || !dst.pixels()) return;
    // A one-pixel-wide or -high destination has no interior to step through.
    const float sx = wd > 1 ? float(ws - 1) / float(wd - 1) : 0.0f;
    const float sy = hd > 1 ? float(hs - 1) / float(hd - 1) : 0.0f;
    const float lastX = float(ws - 1) - 0.001f;
    const float lastY = float(hs - 1) - 0.001f;
    const int stride = dst.bufferSize().getItem(0);
    T* out = dst.pixels();
    for (int y = 0; y < hd - 1; ++y) {
        T* row = out + ptrdiff_t(y) * stride;
        for (int x = 0; x < wd - 1; ++x) row[x] = ScaleDetail::sample(src, sx * float(x), sy * float(y), nearest);
        row[wd - 1] = ScaleDetail::sample(src, lastX, sy * float(y), nearest);
    }
    T* last = out + ptrdiff_t(hd - 1) * stride;
    for (int x = 0; x < wd - 1; ++x) last[x] = ScaleDetail::sample(src, sx * float(x), lastY, nearest);
    last[wd - 1] = src.pixels()[ptrdiff_t(hs - 1) * src.bufferSize().getItem(0) + (ws - 1)];
}

}  // namespace ImageOps
}  // namespace CV
}  // namespace AR

#endif
