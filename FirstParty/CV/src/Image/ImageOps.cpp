#include "AR/CV/Image/ImageOps.h"

#include "AR/Common/Logger.h"
#include "AR/Common/MemoryBlock.h"

#include "visilib_scale.h"

#include <cstdint>
#include <cstring>

namespace AR {
namespace CV {
namespace ImageOps {

namespace {

// Below this many source pixels the software halving is not worth a warning.
const int kUnacceleratedWarningPixels = 19199;

bool isAligned16(const void* pointer) { return (reinterpret_cast<uintptr_t>(pointer) & 15u) == 0; }

// The spare row and column repeat the last ones, so that filters reading one
// pixel beyond the image find image content there.
void fillSpareRowAndColumn(Image8& dst) {
    const int outW = dst.size().getItem(0);
    const int outH = dst.size().getItem(1);
    if (outW <= 0 || outH <= 0) return;
    unsigned char* out = dst.pixels();
    const int dstPitch = dst.bufferSize().getItem(0);
    const int bufH = dst.bufferSize().getItem(1);
    if (bufH > outH) {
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

bool downScaleToHalf(const Image8& src, Image8& dst) {
    const int width = src.size().getItem(0);
    const int height = src.size().getItem(1);
    if (width % 2 != 0 || height % 2 != 0) return false;
    const int outW = width / 2;
    const int outH = height / 2;
    if (!dst.allocPixels(PixelPos(outW, outH), Common::MEMORY_ALIGNMENT_16)) return false;

    const unsigned char* in = src.pixels();
    unsigned char* out = dst.pixels();
    const int srcPitch = src.bufferSize().getItem(0);
    const int dstPitch = dst.bufferSize().getItem(0);
    if (width % 8 == 0 && isAligned16(in) && isAligned16(out)) {
        if (vslScaleDownBy2u8_v2(in, width, height, srcPitch, out, dstPitch) != 0) return false;
    } else {
        if (width * height > kUnacceleratedWarningPixels) {
            AR_LOG_WARNING(
                "AR::CV::ImageOps::downScaleToHalf(): Processing %dx%d image, %dx%d buffer, without "
                "acceleration",
                width, height, src.bufferSize().getItem(0), src.bufferSize().getItem(1));
        }
        for (int y = 0; y < outH; ++y) {
            const unsigned char* row0 = in + ptrdiff_t(2 * y) * srcPitch;
            const unsigned char* row1 = row0 + srcPitch;
            unsigned char* o = out + ptrdiff_t(y) * dstPitch;
            for (int x = 0; x < outW; ++x) {
                const int sum = row0[2 * x] + row0[2 * x + 1] + row1[2 * x] + row1[2 * x + 1];
                o[x] = static_cast<unsigned char>(sum >> 2);
            }
        }
    }

    fillSpareRowAndColumn(dst);
    return true;
}

bool downScaleToQuarter(const Image8& src, Image8& dst) {
    const int width = src.size().getItem(0);
    const int height = src.size().getItem(1);
    if (width % 4 != 0 || height % 4 != 0) return false;
    const int outW = width / 4;
    const int outH = height / 4;
    if (!dst.allocPixels(PixelPos(outW, outH), Common::MEMORY_ALIGNMENT_16)) return false;

    const unsigned char* in = src.pixels();
    unsigned char* out = dst.pixels();
    const int srcPitch = src.bufferSize().getItem(0);
    const int dstPitch = dst.bufferSize().getItem(0);
    if (width % 8 == 0 && isAligned16(in) && isAligned16(out)) {
        return vslScaleDownBy4u8_v2(in, width, height, srcPitch, out, dstPitch) == 0;
    }
    if (width * height > kUnacceleratedWarningPixels) {
        AR_LOG_WARNING("AR::CV::ImageOps::downScaleToQuarter(): Processing %dx%d image without acceleration", width,
                       height);
    }
    for (int y = 0; y < outH; ++y) {
        const unsigned char* row0 = in + ptrdiff_t(4 * y) * srcPitch;
        unsigned char* o = out + ptrdiff_t(y) * dstPitch;
        for (int x = 0; x < outW; ++x) {
            int sum = 0;
            for (int j = 0; j < 4; ++j) {
                const unsigned char* row = row0 + ptrdiff_t(j) * srcPitch + 4 * x;
                sum += row[0] + row[1] + row[2] + row[3];
            }
            o[x] = static_cast<unsigned char>(sum >> 4);
        }
    }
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
        const float* in = src.pixels() + ptrdiff_t(y) * src.bufferSize().getItem(0);
        unsigned char* out = dst.pixels() + ptrdiff_t(y) * dst.bufferSize().getItem(0);
        for (int x = 0; x < width; ++x) {
            const float scaled = in[x] * 255.0f;
            // Clamped before the conversion, which truncates toward zero.
            int value = 0;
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
