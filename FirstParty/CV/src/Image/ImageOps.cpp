/*
 * Measures, warps and shrinks 8-bit grey images, and turns float images into them. The reductions
 * allocate dst at its new size with 16-byte alignment and then fill it; halving and quartering
 * first refuse sizes that do not divide evenly. Those two hand their work to the vision library
 * when width and alignment allow, and otherwise fall back on one shared software block mean, with
 * a warning for large images. No state is kept between calls. After a false from a reduction, dst
 * may already have been resized.
 */
#include "AR/CV/Image/ImageOps.h"

#include <cstdint>
#include <cstring>

#include "AR/Common/Logger.h"
#include "AR/Common/MemoryBlock.h"
#include "visilib_scale.h"
#include "visilib_warp.h"

namespace AR {
namespace CV {
namespace ImageOps {

// Mean squared step to the right-hand and lower neighbours, divided by the grey variance, over the
// middle half of the image in each direction. Doubling the contrast multiplies both by four, so
// the result follows fine detail and not contrast. At width 640 the columns run from 160 to 479.
// The step must be positive for the loops to advance; pitch is in bytes.
double sharpness(const uint8_t* pixels, int width, int height, size_t pitch, int step) {
    double steps = 0.0, sum = 0.0, squares = 0.0;
    int64_t n = 0;
    for (int y = height / 4; y < 3 * height / 4 && y + 1 < height; y += step) {
        const uint8_t* row = pixels + size_t(y) * pitch;
        for (int x = width / 4; x < 3 * width / 4 && x + 1 < width; x += step) {
            const double v = row[x], dx = double(row[x + 1]) - v, dy = double(row[size_t(x) + pitch]) - v;
            steps += dx * dx + dy * dy;
            sum += v;
            squares += v * v;
            ++n;
        }
    }
    // An image too small to give a sample, such as a single row, ends here before the divisions by
    // n.
    if (n == 0) return 0.0;
    const double mean = sum / double(n), variance = squares / double(n) - mean * mean;
    // A flat area has zero variance, and rounding can even leave a tiny negative one; both give 0.
    return variance > 0.0 ? steps / double(n) / variance : 0.0;
}

namespace {

// Below this many source pixels the software halving is not worth a warning.
const int kUnacceleratedWarningPixels = 19199;

bool isAligned16(const void* pointer) { return (reinterpret_cast<uintptr_t>(pointer) & 15u) == 0; }

// The library's reductions take rows of whole 8-pixel steps in 16-byte aligned buffers.
bool libraryCanReduce(const Image8& src, const Image8& dst) {
    return src.size().getItem(0) % 8 == 0 && isAligned16(src.pixels()) && isAligned16(dst.pixels());
}

// The software reductions: each pixel of dst (already sized) from column
// firstColumn on the sum of its factor x factor block of src shifted right by
// shift (a truncated mean).
void meanOfBlocks(const Image8& src, Image8& dst, int factor, int shift, int firstColumn = 0) {
    // The shift must be the base-2 logarithm of factor * factor: 2 goes with 2, and 4 with 4. The
    // loops are driven by the size of dst alone, so src must hold factor times its rows and
    // columns.
    const unsigned char* in = src.pixels();
    unsigned char* out = dst.pixels();
    const int srcPitch = src.bufferSize().getItem(0);
    const int dstPitch = dst.bufferSize().getItem(0);
    for (int y = 0; y < dst.size().getItem(1); ++y) {
        const unsigned char* block = in + ptrdiff_t(factor * y) * srcPitch;
        unsigned char* o = out + ptrdiff_t(y) * dstPitch;
        for (int x = firstColumn; x < dst.size().getItem(0); ++x) {
            // At most 16 * 255 = 4080 for a factor of 4, so the shifted sum fits a byte. Pixels
            // 10, 11, 11 and 11 add up to 43, and 43 >> 2 gives 10.
            int sum = 0;
            for (int j = 0; j < factor; ++j) {
                const unsigned char* row = block + ptrdiff_t(j) * srcPitch + factor * x;
                for (int i = 0; i < factor; ++i) sum += row[i];
            }
            o[x] = static_cast<unsigned char>(sum >> shift);
        }
    }
}

// The spare row and column repeat the last ones, so that filters reading one
// pixel beyond the image find image content there.
void fillSpareRowAndColumn(Image8& dst) {
    const int outW = dst.size().getItem(0);
    const int outH = dst.size().getItem(1);
    // An empty image has no last row or column to repeat; the code below would read at index -1.
    if (outW <= 0 || outH <= 0) return;
    unsigned char* out = dst.pixels();
    const int dstPitch = dst.bufferSize().getItem(0);
    const int bufH = dst.bufferSize().getItem(1);
    if (bufH > outH) {
        // The row goes first: the column loop below runs over the buffer's rows, not just the
        // image's, and so fills the corner from this copy.
        std::memcpy(out + ptrdiff_t(outH) * dstPitch, out + ptrdiff_t(outH - 1) * dstPitch, size_t(outW));
    }
    if (dstPitch > outW) {
        for (int y = 0; y < bufH; ++y) {
            unsigned char* row = out + ptrdiff_t(y) * dstPitch;
            row[outW] = row[outW - 1];
        }
    }
}

}  // namespace

// Warps only if the whole patch lands inside the image. An affine map takes a square to a
// parallelogram, so testing the four corners also bounds the points between them. For a patch 8
// pixels wide c is 4, and the corners lie at offsets -4 and 3 from the centre.
bool transform(const Image8& image, const Math::Vec2F& centre, const Math::Matrix22F& A, Image8& patch) {
    const int w = patch.size().getItem(0);
    if (!(w == patch.size().getItem(1))) {
        Common::logError("nPatch.width()==nPatch.height()", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    }
    const int c = w / 2;
    const float cornerU[4] = {float(-c), float(c - 1), float(-c), float(c - 1)};
    const float cornerV[4] = {float(-c), float(c - 1), float(c - 1), float(-c)};
    // One less than the size, and exclusive: in a 640-wide image x must stay below 639, so that
    // each corner still has a pixel to its right and one below it.
    const float limitX = float(image.size().getItem(0) - 1);
    const float limitY = float(image.size().getItem(1) - 1);
    const float tx = centre.getItem(0), ty = centre.getItem(1);
    for (int k = 0; k < 4; ++k) {
        const float x = A.getItem(0, 0) * cornerU[k] + A.getItem(0, 1) * cornerV[k] + tx;
        const float y = A.getItem(1, 0) * cornerU[k] + A.getItem(1, 1) * cornerV[k] + ty;
        // Written so that a corner that is not a number fails too.
        if (!(x >= 0.0f && x < limitX && y >= 0.0f && y < limitY)) return false;
    }
    const float position[2] = {tx, ty};
    const float matrix[4] = {A.getItem(0, 0), A.getItem(0, 1), A.getItem(1, 0), A.getItem(1, 1)};
    return vslTransformAffineu8_v2(image.pixels(), image.size().getItem(0), image.size().getItem(1),
                                   int(image.bufferSize().getItem(0)), position, matrix, patch.pixels(), w,
                                   patch.size().getItem(1), int(patch.bufferSize().getItem(0))) == 0;
}

bool downScaleToHalf(const Image8& src, Image8& dst) {
    const int width = src.size().getItem(0);
    const int height = src.size().getItem(1);
    // Refused before dst is touched, because each output pixel needs a full 2 x 2 block.
    if (width % 2 != 0 || height % 2 != 0) return false;
    if (!dst.allocPixels(PixelPos(width / 2, height / 2), Common::MEMORY_ALIGNMENT_16)) return false;
    // A width that is not a multiple of 8 (752 / 4 = 188 on a 752-wide camera's
    // third level) still halves its whole 8-pixel steps in the library; only the
    // last columns are left to the software, which gives the same pixels.
    const int vectorWidth = width - width % 8;
    if (vectorWidth > 0 && isAligned16(src.pixels()) && isAligned16(dst.pixels())) {
        if (vslScaleDownBy2u8_v2(src.pixels(), vectorWidth, height, src.bufferSize().getItem(0), dst.pixels(),
                                 dst.bufferSize().getItem(0)) != 0) {
            return false;
        }
        // For a width of 188 the library takes 184 columns and fills dst columns 0 to 91; this
        // call adds 92 and 93. For a multiple of 8 it starts past the last column and does
        // nothing.
        meanOfBlocks(src, dst, 2, 2, vectorWidth / 2);
    } else {
        // The comparison is strict, so a 160x120 image with its 19200 pixels already warns.
        if (width * height > kUnacceleratedWarningPixels) {
            AR_LOG_WARNING(
                "AR::CV::ImageOps::downScaleToHalf(): Processing %dx%d image, %dx%d buffer, without "
                "acceleration",
                width, height, src.bufferSize().getItem(0), src.bufferSize().getItem(1));
        }
        meanOfBlocks(src, dst, 2, 2);
    }

    fillSpareRowAndColumn(dst);
    return true;
}

// Turns each 3 x 3 source block into 2 x 2 pixels, each one a weighted mean of the source corner
// nearest to it, the two edge pixels beside that corner and the block's centre.
bool downSampleThreeToTwo(const Image8& src, Image8& dst) {
    const int w = src.size().getItem(0);
    const int h = src.size().getItem(1);
    // As a float the constant lies just above 2/3, so the truncation does not drop a multiple of 3
    // one short: 642 gives 428.
    const int dw = static_cast<int>(static_cast<float>(w) * 0.6666667f);
    const int dh = static_cast<int>(static_cast<float>(h) * 0.6666667f);
    if (!dst.allocPixels(PixelPos(dw, dh), Common::MEMORY_ALIGNMENT_16)) return false;
    const int sp = src.bufferSize().getItem(0);
    const int dp = dst.bufferSize().getItem(0);
    const uint8_t* s = src.pixels();
    uint8_t* d = dst.pixels();
    // An image without pixels counts as done, with dst sized but not written.
    if (!s || !d) return true;
    for (int r = 0; r < h - 2; r += 3) {
        const uint8_t* r0 = s + ptrdiff_t(r) * sp;
        const uint8_t* r1 = r0 + sp;
        const uint8_t* r2 = r1 + sp;
        // As r is a multiple of 3 the division is exact: source rows 3 to 5 go to output rows 2
        // and 3.
        uint8_t* top = d + ptrdiff_t(2 * r / 3) * dp;
        uint8_t* bottom = top + dp;
        for (int c = 0; c < w - 2; c += 3) {
            const int a = r0[c], b = r0[c + 1], cc = r0[c + 2];
            const int dd = r1[c], e = r1[c + 1], f = r1[c + 2];
            const int g = r2[c], hh = r2[c + 1], i = r2[c + 2];
            const int x = 2 * c / 3;
            // The weights 9, 3, 3 and 1 are those of a bilinear sample a quarter of the way from
            // the corner to the centre. They add up to 16, so the shift by 4 keeps a flat block's
            // value.
            top[x] = uint8_t((9 * a + 3 * b + 3 * dd + e) >> 4);
            top[x + 1] = uint8_t((9 * cc + 3 * b + 3 * f + e) >> 4);
            bottom[x] = uint8_t((9 * g + 3 * hh + 3 * dd + e) >> 4);
            bottom[x + 1] = uint8_t((9 * i + 3 * hh + 3 * f + e) >> 4);
        }
    }
    return true;
}

bool downScaleToQuarter(const Image8& src, Image8& dst) {
    const int width = src.size().getItem(0);
    const int height = src.size().getItem(1);
    if (width % 4 != 0 || height % 4 != 0) return false;
    if (!dst.allocPixels(PixelPos(width / 4, height / 4), Common::MEMORY_ALIGNMENT_16)) return false;
    // This path leaves the spare row and column as they are.
    if (libraryCanReduce(src, dst)) {
        return vslScaleDownBy4u8_v2(src.pixels(), width, height, src.bufferSize().getItem(0), dst.pixels(),
                                    dst.bufferSize().getItem(0)) == 0;
    }
    // Unlike the halving, this does not split the width: 188 divides by 4 but not by 8, so the
    // software does all of it.
    if (width * height > kUnacceleratedWarningPixels) {
        AR_LOG_WARNING("AR::CV::ImageOps::downScaleToQuarter(): Processing %dx%d image without acceleration", width,
                       height);
    }
    meanOfBlocks(src, dst, 4, 4);
    fillSpareRowAndColumn(dst);
    return true;
}

template <>
void convert<float>(const Image<float>& src, Image<unsigned char>& dst) {
    if (!dst.allocPixels(src.size(), Common::MEMORY_ALIGNMENT_16)) return;
    const int width = src.size().getItem(0);
    const int height = src.size().getItem(1);
    if (!src.pixels() || !dst.pixels()) return;
    for (int y = 0; y < height; ++y) {
        // The pointer steps in floats and bufferSize counts pixels, so no conversion to bytes is
        // needed.
        const float* in = src.pixels() + ptrdiff_t(y) * src.bufferSize().getItem(0);
        unsigned char* out = dst.pixels() + ptrdiff_t(y) * dst.bufferSize().getItem(0);
        for (int x = 0; x < width; ++x) {
            const float scaled = in[x] * 255.0f;
            // Clamped before the conversion, which truncates toward zero.
            int value = 0;
            // An input of 0.5 scales to 127.5 and becomes 127; 1.0 and above becomes 255. Zero,
            // negative values and NaN, for which both tests fail, keep the 0.
            if (scaled >= 255.0f) {
                value = 255;
            } else if (scaled > 0.0f) {
                value = static_cast<int>(scaled);
            }
            out[x] = static_cast<unsigned char>(value);
        }
    }
}

}  // namespace ImageOps
}  // namespace CV
}  // namespace AR
