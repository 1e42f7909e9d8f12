// The plain per-pixel FAST detectors the vectorised ones must match bit for bit.
#include "ScalarReference.h"

#include <cstddef>
#include <cstring>

namespace {

// Offsets of the 16 circle pixels in order round the circle, so flag bits i and i + 1 are
// neighbours and a run of bits is an arc. No offset exceeds 3 in either axis, which sets the
// margin used in detect.
const int kCircleX[16] = {0, 1, 2, 3, 3, 3, 2, 1, 0, -1, -2, -3, -3, -3, -2, -1};
const int kCircleY[16] = {-3, -3, -2, -1, 0, 1, 2, 3, 3, 3, 2, 1, 0, -1, -2, -3};

// Widest region whose three score rows fit the callers' work buffer.
const int kMaxSuppressionWidth = 16384;

// One bit per mask cell, leftmost cell in the top bit of its byte, rows padded to whole bytes. The
// shift takes image coordinates to mask cells.
struct MaskView {
    const uint8_t* bits;
    int width;
    int height;
    int rowBytes;
    int shift;
};

struct Region {
    const uint8_t* src;
    int width;
    int height;
    int stride;
    int barrier;
    int arc;
    const MaskView* mask;
    int offsets[16];
};

// True when the 16 flags hold `arc` set bits in a row, wrapping around.
bool hasArc(uint32_t flags, int arc) {
    // Repeating the 16 flags lets a run cross from bit 15 to bit 0. With 0xF01F and arc 9 the run
    // fills bits 12 to 20 of the doubled word, and bit 12 survives the eight shifted ANDs.
    const uint32_t twice = flags | (flags << 16);
    uint32_t run = twice;
    for (int i = 1; i < arc; ++i) run &= twice >> i;
    return (run & 0xFFFFu) != 0;
}

bool isMasked(const MaskView& mask, int x, int y) {
    const int mx = x >> mask.shift;
    const int my = y >> mask.shift;
    // Rounding down in the choice of shift can leave image columns or rows past the mask; they
    // count as unmasked. A 9-wide image over a 4-wide mask can get shift 1, and x = 8 then lands
    // on cell 4.
    if (mx >= mask.width || my >= mask.height) return false;
    return (mask.bits[my * mask.rowBytes + (mx >> 3)] & (0x80u >> (mx & 7))) != 0;
}

// Segment-test score of the pixel at p (see the header), or -1 when it is no corner.
int cornerScore(const Region& region, const uint8_t* p) {
    const int centre = *p;
    int diff[16];
    uint32_t bright = 0;
    uint32_t dark = 0;
    for (int i = 0; i < 16; ++i) {
        diff[i] = p[region.offsets[i]] - centre;
        if (diff[i] > region.barrier) bright |= 1u << i;
        if (diff[i] < -region.barrier) dark |= 1u << i;
    }
    if (!hasArc(bright, region.arc) && !hasArc(dark, region.arc)) return -1;
    // The score is the largest barrier at which the pixel would still pass. An arc whose smallest
    // difference is 21 passes barrier 20 but not 21, as the test is strict, hence best - 1. After
    // the arc test best exceeds the barrier, so the score is at least the barrier and cannot
    // collide with -1.
    int best = 0;
    for (int start = 0; start < 16; ++start) {
        int minBright = 255;
        int minDark = 255;
        for (int k = 0; k < region.arc; ++k) {
            const int d = diff[(start + k) & 15];
            if (d < minBright) minBright = d;
            if (-d < minDark) minDark = -d;
        }
        if (minBright > best) best = minBright;
        if (minDark > best) best = minDark;
    }
    return best - 1;
}

// Scores of row y as score + 1 for corners and 0 elsewhere, over columns [x0, x1);
// the columns outside stay 0 so that neighbours can be read without tests.
void scoreRow(const Region& region, int y, int x0, int x1, int32_t* out) {
    std::memset(out, 0, sizeof(int32_t) * static_cast<size_t>(region.width));
    const uint8_t* row = region.src + static_cast<ptrdiff_t>(y) * region.stride;
    for (int x = x0; x < x1; ++x) {
        if (region.mask && isMasked(*region.mask, x, y)) continue;
        const int score = cornerScore(region, row + x);
        // At barrier 0 a corner may score 0, so the extra 1 keeps it apart from an empty cell.
        if (score >= 0) out[x] = score + 1;
    }
}

struct Output {
    int32_t* xy;
    int32_t* scores;
    uint32_t capacity;
    uint32_t count;

    // False once the capacity is reached.
    bool add(int x, int y, int score) {
        if (count >= capacity) return false;
        xy[2 * count] = x;
        xy[2 * count + 1] = y;
        scores[count] = score;
        ++count;
        // The corner that fills the list is stored before false is returned, so a caller can stop
        // at once without losing it.
        return count < capacity;
    }
};

int detect(const uint8_t* src, int width, int height, int stride, int barrier, int border, int32_t* xy,
           int32_t* scores, uint32_t capacity, uint32_t* numCorners, int nonMaxSuppression, void* scratch, int arc,
           const MaskView* mask) {
    // Cleared before the checks so that a refused call also reports no corners.
    if (numCorners) *numCorners = 0;
    if (!src || !xy || !scores || !numCorners || width < 1 || height < 1 || stride < width || barrier < 0 ||
        border < 0)
        return -1;
    if (nonMaxSuppression && (!scratch || width > kMaxSuppressionWidth)) return -1;

    if (border >= width || border >= height) return 0;  // nothing to test; keeps the bounds below in range

    Region region{src, width, height, stride, barrier, arc, mask, {}};
    for (int i = 0; i < 16; ++i) region.offsets[i] = kCircleY[i] * stride + kCircleX[i];

    // The circle reaches 3 pixels out, so 3 is the least margin; a 7-wide image with border 0 has
    // the single column 3.
    const int x0 = 3 + border;
    const int y0 = 3 + border;
    const int x1 = width - 3 - border;
    const int y1 = height - 3 - border;
    Output out{xy, scores, capacity, 0};
    if (x0 >= x1 || y0 >= y1 || capacity == 0) return 0;

    if (!nonMaxSuppression) {
        for (int y = y0; y < y1; ++y) {
            const uint8_t* row = src + static_cast<ptrdiff_t>(y) * stride;
            for (int x = x0; x < x1; ++x) {
                if (mask && isMasked(*mask, x, y)) continue;
                const int score = cornerScore(region, row + x);
                if (score >= 0 && !out.add(x, y, score)) {
                    *numCorners = out.count;
                    return 0;
                }
            }
        }
        *numCorners = out.count;
        return 0;
    }

    // Three rolling score rows in the caller's work buffer: above, current, below.
    int32_t* rows = static_cast<int32_t*>(scratch);
    // Scratch must hold 3 * width int32_t values; old contents do not matter, as each row is
    // cleared before it is read.
    int32_t* above = rows;
    int32_t* current = rows + width;
    int32_t* below = rows + 2 * width;
    std::memset(above, 0, sizeof(int32_t) * static_cast<size_t>(width));
    scoreRow(region, y0, x0, x1, current);
    for (int y = y0; y < y1; ++y) {
        if (y + 1 < y1)
            scoreRow(region, y + 1, x0, x1, below);
        else
            std::memset(below, 0, sizeof(int32_t) * static_cast<size_t>(width));
        for (int x = x0; x < x1; ++x) {
            const int32_t s = current[x];
            if (s == 0) continue;
            // Strict against the neighbours already passed in raster order and non-strict against
            // those to come, so two equal adjacent scores keep the first: of 5, 5 the left passes
            // s >= 5 and the right fails s > 5. Strict tests on both sides would drop both.
            const bool beatsEarlier = s > above[x - 1] && s > above[x] && s > above[x + 1] && s > current[x - 1];
            const bool holdsLater = s >= current[x + 1] && s >= below[x - 1] && s >= below[x] && s >= below[x + 1];
            if (beatsEarlier && holdsLater && !out.add(x, y, s - 1)) {
                *numCorners = out.count;
                return 0;
            }
        }
        // The rows rotate by pointer; the old above row becomes below and is rewritten at the top
        // of the next pass.
        int32_t* spare = above;
        above = current;
        current = below;
        below = spare;
    }
    *numCorners = out.count;
    return 0;
}

int detectInMask(const uint8_t* src, int width, int height, int stride, int barrier, int border, int32_t* xy,
                 int32_t* scores, uint32_t capacity, uint32_t* numCorners, const uint8_t* maskBits, int maskWidth,
                 int maskHeight, int nonMaxSuppression, void* scratch, int arc) {
    if (!maskBits || maskWidth < 1 || maskHeight < 1) {
        if (numCorners) *numCorners = 0;
        return -1;
    }
    MaskView mask{maskBits, maskWidth, maskHeight, (maskWidth + 7) / 8, 0};
    // Picks the smallest number of halvings that fits the image into the mask in both axes:
    // 640x480 with an 80x60 mask stops at shift 3. The limit of 30 keeps the shifts within the
    // width of int.
    while (mask.shift < 30 && ((width >> mask.shift) > maskWidth || (height >> mask.shift) > maskHeight))
        ++mask.shift;
    return detect(src, width, height, stride, barrier, border, xy, scores, capacity, numCorners, nonMaxSuppression,
                  scratch, arc, &mask);
}

}  // namespace

int scalar_reference::cornerFast10Scoreu8(const uint8_t* src, int width, int height, int stride, int barrier, int border,
                                      int32_t* xy, int32_t* scores, uint32_t capacity, uint32_t* numCorners,
                                      int nonMaxSuppression, void* scratch) {
    return detect(src, width, height, stride, barrier, border, xy, scores, capacity, numCorners, nonMaxSuppression,
                  scratch, 10, nullptr);
}

int scalar_reference::cornerFast10InMaskScoreu8(const uint8_t* src, int width, int height, int stride, int barrier,
                                            int border, int32_t* xy, int32_t* scores, uint32_t capacity,
                                            uint32_t* numCorners, const uint8_t* maskBits, int maskWidth,
                                            int maskHeight, int nonMaxSuppression, void* scratch) {
    return detectInMask(src, width, height, stride, barrier, border, xy, scores, capacity, numCorners, maskBits,
                        maskWidth, maskHeight, nonMaxSuppression, scratch, 10);
}

int scalar_reference::cornerFast9InMaskScoreu8(const uint8_t* src, int width, int height, int stride, int barrier,
                                              int border, int32_t* xy, int32_t* scores, uint32_t capacity,
                                              uint32_t* numCorners, const uint8_t* maskBits, int maskWidth,
                                              int maskHeight, int nonMaxSuppression, void* scratch) {
    return detectInMask(src, width, height, stride, barrier, border, xy, scores, capacity, numCorners, maskBits,
                        maskWidth, maskHeight, nonMaxSuppression, scratch, 9);
}
