/*
 * Holds a binary mask at one bit per pixel, in rows of whole bytes with the leftmost column in the
 * highest bit. Sizing sets the row stride and the one buffer that the other operations share. Bits
 * come from a byte image, from rectangles and row spans, or from combining two masks of equal
 * geometry, and go out as a pixel count or a greyscale picture. Counting and combining work on
 * whole bytes, so the padding bits at a row's end must stay zero.
 */
#include "AR/CV/Image/BitMask.h"

#include "AR/Common/LogError.h"
#include "AR/Common/OS.h"
#include "PnmWriter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace AR {
namespace CV {

namespace {

// Bytes per row, rounded up: width 10 gives 2, width 16 also gives 2.
int32_t strideFor(int32_t width) { return (width & 7) != 0 ? (width >> 3) + 1 : width >> 3; }

// Sets (or, with assign, writes) the bits of columns x0..x1-1 of one row, x0 < x1.
void setSpan(uint8_t* row, int x0, int x1, bool assign) {
    // For x0 = 3 and x1 = 13, b0 = 0 and b1 = 1, leftMask is 0x1F (columns 3 to 7) and rightMask
    // is 0xF8 (columns 8 to 12).
    const int b0 = x0 >> 3;
    const int b1 = x1 >> 3;
    const uint8_t leftMask = uint8_t(0xFF >> (x0 & 7));
    const uint8_t rightMask = uint8_t((0xFF00 >> (x1 & 7)) & 0xFF);
    // Both ends share a byte, so the masks intersect: columns 2 to 4 give 0x3F & 0xF8 = 0x38.
    if (b0 == b1) {
        const uint8_t m = uint8_t(leftMask & rightMask);
        row[b0] = assign ? m : uint8_t(row[b0] | m);
        return;
    }
    row[b0] = assign ? leftMask : uint8_t(row[b0] | leftMask);
    if (b1 - b0 > 1) std::memset(row + b0 + 1, 0xFF, size_t(b1 - b0 - 1));
    // This writes row[b1] even when x1 is a multiple of 8 and rightMask is zero, so with assign
    // the byte x1 >> 3 must lie inside the row.
    if (assign)
        row[b1] = rightMask;
    else if (rightMask != 0)
        row[b1] = uint8_t(row[b1] | rightMask);
}

}  // namespace

BitMask::BitMask() : width_(0), height_(0), stride_(0), bits_(nullptr) {}

BitMask::~BitMask() { Common::OS::freeMemAligned(bits_); }

// Does not initialise the bits: a new buffer is not cleared, and a kept one still holds its old
// bytes under the new layout.
void BitMask::setSize(const Math::Vec2I& size) {
    const int32_t w = size.getItem(0);
    const int32_t h = size.getItem(1);
    if (w == width_ && h == height_) return;
    const int64_t oldBytes = int64_t(stride_) * height_;
    width_ = w;
    height_ = h;
    stride_ = strideFor(w);
    const int64_t bytes = int64_t(stride_) * height_;
    // Different sizes can need equally many bytes: 9 x 4 and 16 x 4 both take 8, so the buffer is
    // reused.
    if (bytes == oldBytes && bits_ != nullptr) return;
    Common::OS::freeMemAligned(bits_);
    bits_ = bytes > 0 ? static_cast<uint8_t*>(Common::OS::allocMemAligned(unsigned(bytes), 16)) : nullptr;
}

void BitMask::createFromByteMask(const Image8& mask, int x, int y, int width, int height) {
    int w = width;
    int h = height;
    // A zero in either dimension selects the size of the whole mask image for both.
    if (w == 0 || h == 0) {
        w = mask.size().getItem(0);
        h = mask.size().getItem(1);
    }
    setSize(Math::Vec2I(w, h));
    const uint8_t* src = mask.pixels(x, y);
    if (bits_ == nullptr || mask.pixels() == nullptr || height_ < 1) return;
    const int pitch = mask.bufferSize().getItem(0);
    // The caller keeps the region inside the mask image; never read past its buffer.
    const uint8_t* end = mask.pixels() + mask.numPixelsBuffer();
    uint8_t* dst = bits_;
    for (int r = 0; r < h; ++r, src += pitch, dst += stride_) {
        if (src + w > end) break;
        int col = 0;
        int byte = 0;
        for (; col + 8 <= w; col += 8, ++byte) {
            uint8_t v = 0;
            // Any nonzero source byte sets its bit; only the second and eighth being nonzero gives
            // 0x41.
            for (int k = 0; k < 8; ++k) v = uint8_t(v | ((src[col + k] != 0 ? 1 : 0) << (7 - k)));
            dst[byte] = v;
        }
        // The last width % 8 columns fill their byte from the top and leave the padding bits zero,
        // which numMaskedPixels relies on.
        if (col < w) {
            uint8_t v = 0;
            for (int k = 0; col + k < w; ++k) v = uint8_t(v | ((src[col + k] != 0 ? 1 : 0) << (7 - k)));
            dst[byte] = v;
        }
    }
}

void BitMask::clear() {
    if (bits_ != nullptr) std::memset(bits_, 0, size_t(stride_) * size_t(height_));
}

bool BitMask::writePGM(const Common::Path& path) const {
    if (int64_t(width_) * height_ < 1) return false;
    const unsigned n = unsigned(width_) * unsigned(height_);
    uint8_t* pixels = static_cast<uint8_t*>(Common::OS::allocMemAligned(n, 16));
    if (pixels == nullptr) return false;
    // Expands each bit to a full byte, 255 for set and 0 for clear, because the writer is given
    // one byte per pixel.
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x)
            pixels[y * width_ + x] = (bits_[y * stride_ + (x >> 3)] >> (7 - (x & 7))) & 1 ? 255 : 0;
    const bool written = writeGreyPGM(path, pixels, width_, height_, width_);
    Common::OS::freeMemAligned(pixels);
    return written;
}

int32_t BitMask::numMaskedPixels() const {
    // The table of set bits per byte value is built on the first call and then reused; entry 0x41
    // is 2.
    if (bitCount_.size() != 256) {
        bitCount_.resize(256);
        for (int i = 0; i < 256; ++i) {
            int c = 0;
            for (int b = i; b != 0; b >>= 1) c += b & 1;
            bitCount_[i] = uint8_t(c);
        }
    }
    if (bits_ == nullptr) return 0;
    int32_t total = 0;
    const int64_t bytes = int64_t(stride_) * height_;
    for (int64_t i = 0; i < bytes; ++i) total += bitCount_[bits_[i]];
    return total;
}

void BitMask::drawRect(int cx, int cy, int w, int h) {
    if (bits_ == nullptr) return;
    // The rectangle is centred by halving: cx = 10 with w = 5 spans columns 8 to 12. Bits already
    // set elsewhere in the row survive, as the span is ORed in.
    const int x0 = cx - (w >> 1);
    const int x0c = x0 < 0 ? 0 : std::min(x0, width_ - 1);
    const int x1 = x0 + w;
    const int x1c = x1 < 0 ? 0 : std::min(x1, width_ - 1);
    if (x0c >= x1c) return;
    const int y0 = cy - (h >> 1);
    const int rowBegin = std::max(y0, 0);
    const int rowEnd = std::min(y0 + h, height_);
    for (int y = rowBegin; y < rowEnd; ++y) setSpan(bits_ + y * stride_, x0c, x1c, false);
}

bool BitMask::sameGeometry(const BitMask& nThat) const {
    const bool same = this->width_ == nThat.width_ && this->height_ == nThat.height_ && this->stride_ == nThat.stride_;
    AR_ASSERT(this->width_ == nThat.width_ && this->height_ == nThat.height_ && this->stride_ == nThat.stride_);
    // Equal sizes are not enough: either mask may have no buffer, and then the combining operators
    // leave this mask unchanged.
    return same && bits_ != nullptr && nThat.bits_ != nullptr;
}

BitMask& BitMask::operator|=(const BitMask& nThat) {
    if (!sameGeometry(nThat)) return *this;
    const int64_t bytes = int64_t(stride_) * height_;
    for (int64_t i = 0; i < bytes; ++i) bits_[i] = uint8_t(bits_[i] | nThat.bits_[i]);
    return *this;
}

BitMask& BitMask::operator&=(const BitMask& nThat) {
    if (!sameGeometry(nThat)) return *this;
    const int64_t bytes = int64_t(stride_) * height_;
    for (int64_t i = 0; i < bytes; ++i) bits_[i] = uint8_t(bits_[i] & nThat.bits_[i]);
    return *this;
}

// Replaces the row rather than adding to it: bits outside the span are erased, and a span wholly
// outside the columns leaves the row empty. A y outside the mask changes nothing.
void BitMask::maskRow(int x, int y, int w) {
    if (y < 0 || y >= height_ || bits_ == nullptr) return;
    uint8_t* row = bits_ + y * stride_;
    if (x + w < 0 || x >= width_) {
        std::memset(row, 0, size_t(stride_));
        return;
    }
    const int x0c = std::max(x, 0);
    const int x1c = std::min(x + w, width_ - 1);
    // Clearing comes before the empty-span return, so an empty span also erases the row, and
    // setSpan need only write the bytes it touches.
    std::memset(row, 0, size_t(stride_));
    if (x0c >= x1c) return;
    setSpan(row, x0c, x1c, true);
}

}  // namespace CV
}  // namespace AR
