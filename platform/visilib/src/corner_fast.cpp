#include "visilib_fast.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

const int kCircleX[16] = {0, 1, 2, 3, 3, 3, 2, 1, 0, -1, -2, -3, -3, -3, -2, -1};
const int kCircleY[16] = {-3, -3, -2, -1, 0, 1, 2, 3, 3, 3, 2, 1, 0, -1, -2, -3};

// Widest region whose three score rows fit the callers' work buffer.
const int kMaxSuppressionWidth = 16384;

// Pixels tested per step; the compiler maps the vector types onto the host's
// vector unit.
constexpr int kLanes = 16;
typedef uint8_t Pixels __attribute__((vector_size(kLanes)));
typedef int8_t Flags __attribute__((vector_size(kLanes)));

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

bool isMasked(const MaskView& mask, int x, int y) {
    const int mx = x >> mask.shift;
    const int my = y >> mask.shift;
    if (mx >= mask.width || my >= mask.height) return false;
    return (mask.bits[my * mask.rowBytes + (mx >> 3)] & (0x80u >> (mx & 7))) != 0;
}

inline Pixels loadPixels(const uint8_t* p) {
    Pixels v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline bool anySet(Flags f) {
    uint64_t halves[2];
    std::memcpy(halves, &f, sizeof halves);
    return (halves[0] | halves[1]) != 0;
}

// True when the 16 circle flags hold `arc` set flags in a row, wrapping around.
bool hasArc(uint32_t flags, int arc) {
    const uint32_t twice = flags | (flags << 16);
    uint32_t run = twice;
    for (int i = 1; i < arc; ++i) run &= twice >> i;
    return (run & 0xFFFFu) != 0;
}

// Lanes holding `arc` (9 or 10) flags in a row. Runs are built by doubling: a run
// of 2 at i is flags i and i + 1, of 4 two runs of 2, of 8 two runs of 4.
Flags arcLanes(const Flags* f, int arc) {
    Flags two[16], four[16], eight[16];
    for (int i = 0; i < 16; ++i) two[i] = f[i] & f[(i + 1) & 15];
    for (int i = 0; i < 16; ++i) four[i] = two[i] & two[(i + 2) & 15];
    for (int i = 0; i < 16; ++i) eight[i] = four[i] & four[(i + 4) & 15];
    Flags any = {};
    if (arc == 9) {
        for (int i = 0; i < 16; ++i) any |= eight[i] & f[(i + 8) & 15];
    } else {
        for (int i = 0; i < 16; ++i) any |= eight[i] & two[(i + 8) & 15];
    }
    return any;
}

// Segment test of kLanes pixels from p on: bit i of the result is set when pixel
// p + i is a corner. Every arc of 9 or more circle pixels holds one of each pair of
// opposite pixels, so a lane with a pair neither of whose pixels passes is
// rejected before the whole circle is compared.
uint32_t cornerLanes(const Region& region, const uint8_t* p) {
    const Pixels centre = loadPixels(p);
    const Pixels barrier = Pixels{} + static_cast<uint8_t>(region.barrier);
    Pixels upper = centre + barrier;
    upper |= (Pixels)(upper < centre);                              // saturates at 255
    const Pixels lower = (centre - barrier) & (Pixels)(centre >= barrier);  // saturates at 0

    Flags bright[16], dark[16];
    Flags candidatesBright = ~Flags{};
    Flags candidatesDark = ~Flags{};
    // Opposite pairs in an order that rejects most pixels after the first two.
    static const int kPairs[8] = {0, 4, 2, 6, 1, 3, 5, 7};
    for (int pair : kPairs) {
        const Pixels a = loadPixels(p + region.offsets[pair]);
        const Pixels b = loadPixels(p + region.offsets[pair + 8]);
        bright[pair] = a > upper;
        bright[pair + 8] = b > upper;
        dark[pair] = a < lower;
        dark[pair + 8] = b < lower;
        candidatesBright &= bright[pair] | bright[pair + 8];
        candidatesDark &= dark[pair] | dark[pair + 8];
        if (!anySet(candidatesBright | candidatesDark)) return 0;
    }
    Flags corner = {};
    if (anySet(candidatesBright)) corner |= arcLanes(bright, region.arc) & candidatesBright;
    if (anySet(candidatesDark)) corner |= arcLanes(dark, region.arc) & candidatesDark;
    uint32_t bits = 0;
    for (int i = 0; i < kLanes; ++i) bits |= static_cast<uint32_t>(corner[i] & 1) << i;
    return bits;
}

bool isCorner(const Region& region, const uint8_t* p) {
    const int centre = *p;
    uint32_t bright = 0;
    uint32_t dark = 0;
    for (int i = 0; i < 16; ++i) {
        const int d = p[region.offsets[i]] - centre;
        if (d > region.barrier) bright |= 1u << i;
        if (d < -region.barrier) dark |= 1u << i;
    }
    return hasArc(bright, region.arc) || hasArc(dark, region.arc);
}

// Score of a pixel that passed the segment test (see the header): the minima and
// maxima of the differences over every arc, built by doubling as above.
int cornerScore(const Region& region, const uint8_t* p) {
    const int centre = *p;
    int d[32];
    for (int i = 0; i < 16; ++i) d[i] = d[i + 16] = p[region.offsets[i]] - centre;
    int lo[24], hi[24];
    for (int i = 0; i < 24; ++i) {
        lo[i] = d[i] < d[i + 1] ? d[i] : d[i + 1];
        hi[i] = d[i] > d[i + 1] ? d[i] : d[i + 1];
    }
    for (int i = 0; i < 20; ++i) {
        lo[i] = lo[i] < lo[i + 2] ? lo[i] : lo[i + 2];
        hi[i] = hi[i] > hi[i + 2] ? hi[i] : hi[i + 2];
    }
    for (int i = 0; i < 16; ++i) {
        lo[i] = lo[i] < lo[i + 4] ? lo[i] : lo[i + 4];
        hi[i] = hi[i] > hi[i + 4] ? hi[i] : hi[i + 4];
    }
    // lo/hi now cover 8 pixels from i; the last one or two come from d.
    int best = 0;
    for (int i = 0; i < 16; ++i) {
        int minimum = lo[i] < d[i + 8] ? lo[i] : d[i + 8];
        int maximum = hi[i] > d[i + 8] ? hi[i] : d[i + 8];
        if (region.arc == 10) {
            minimum = minimum < d[i + 9] ? minimum : d[i + 9];
            maximum = maximum > d[i + 9] ? maximum : d[i + 9];
        }
        if (minimum > best) best = minimum;
        if (-maximum > best) best = -maximum;
    }
    return best - 1;
}

// Calls found(x, score) for the corners of row y over columns [x0, x1), left to
// right; stops early when found returns false. Returns whether it ran to the end.
template <typename Found>
bool scanRow(const Region& region, int y, int x0, int x1, Found&& found) {
    const uint8_t* row = region.src + static_cast<ptrdiff_t>(y) * region.stride;
    int x = x0;
    for (; x + kLanes <= x1; x += kLanes) {
        uint32_t bits = cornerLanes(region, row + x);
        while (bits != 0) {
            const int cx = x + __builtin_ctz(bits);
            bits &= bits - 1;
            if (region.mask && isMasked(*region.mask, cx, y)) continue;
            if (!found(cx, cornerScore(region, row + cx))) return false;
        }
    }
    for (; x < x1; ++x) {
        if (!isCorner(region, row + x)) continue;
        if (region.mask && isMasked(*region.mask, x, y)) continue;
        if (!found(x, cornerScore(region, row + x))) return false;
    }
    return true;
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
        return count < capacity;
    }
};

// Scores of row y as score + 1 for corners and 0 elsewhere over columns [x0, x1);
// columns x0 - 1 and x1 stay 0 so that neighbours can be read without tests.
void scoreRow(const Region& region, int y, int x0, int x1, int32_t* out) {
    std::memset(out + x0 - 1, 0, sizeof(int32_t) * static_cast<size_t>(x1 - x0 + 2));
    scanRow(region, y, x0, x1, [out](int x, int score) {
        out[x] = score + 1;
        return true;
    });
}

// Index of the first non-zero entry of s in [x, x1), or x1.
inline int nextScored(const int32_t* s, int x, int x1) {
    for (; x + 8 <= x1; x += 8) {
        uint64_t words[4];
        std::memcpy(words, s + x, sizeof words);
        if ((words[0] | words[1] | words[2] | words[3]) != 0) break;
    }
    while (x < x1 && s[x] == 0) ++x;
    return x;
}

int detect(const uint8_t* src, int width, int height, int stride, int barrier, int border, int32_t* xy,
           int32_t* scores, uint32_t capacity, uint32_t* numCorners, int nonMaxSuppression, void* scratch, int arc,
           const MaskView* mask) {
    if (numCorners) *numCorners = 0;
    if (!src || !xy || !scores || !numCorners || width < 1 || height < 1 || stride < width || barrier < 0 ||
        border < 0)
        return -1;
    if (nonMaxSuppression && (!scratch || width > kMaxSuppressionWidth)) return -1;

    if (border >= width || border >= height) return 0;  // nothing to test; keeps the bounds below in range
    // No pixel is 255 above or below another.
    if (barrier >= 255) return 0;

    Region region{src, width, height, stride, barrier, arc, mask, {}};
    for (int i = 0; i < 16; ++i) region.offsets[i] = kCircleY[i] * stride + kCircleX[i];

    const int x0 = 3 + border;
    const int y0 = 3 + border;
    const int x1 = width - 3 - border;
    const int y1 = height - 3 - border;
    Output out{xy, scores, capacity, 0};
    if (x0 >= x1 || y0 >= y1 || capacity == 0) return 0;

    if (!nonMaxSuppression) {
        for (int y = y0; y < y1; ++y) {
            if (!scanRow(region, y, x0, x1, [&out, y](int x, int score) { return out.add(x, y, score); })) break;
        }
        *numCorners = out.count;
        return 0;
    }

    // Three rolling score rows in the caller's work buffer: above, current, below.
    // Only columns [x0 - 1, x1] are ever read; they lie inside the row.
    int32_t* rows = static_cast<int32_t*>(scratch);
    int32_t* above = rows;
    int32_t* current = rows + width;
    int32_t* below = rows + 2 * width;
    std::memset(above + x0 - 1, 0, sizeof(int32_t) * static_cast<size_t>(x1 - x0 + 2));
    scoreRow(region, y0, x0, x1, current);
    for (int y = y0; y < y1; ++y) {
        if (y + 1 < y1)
            scoreRow(region, y + 1, x0, x1, below);
        else
            std::memset(below + x0 - 1, 0, sizeof(int32_t) * static_cast<size_t>(x1 - x0 + 2));
        for (int x = nextScored(current, x0, x1); x < x1; x = nextScored(current, x + 1, x1)) {
            const int32_t s = current[x];
            const bool beatsEarlier = s > above[x - 1] && s > above[x] && s > above[x + 1] && s > current[x - 1];
            const bool holdsLater = s >= current[x + 1] && s >= below[x - 1] && s >= below[x] && s >= below[x + 1];
            if (beatsEarlier && holdsLater && !out.add(x, y, s - 1)) {
                *numCorners = out.count;
                return 0;
            }
        }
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
    while (mask.shift < 30 && ((width >> mask.shift) > maskWidth || (height >> mask.shift) > maskHeight))
        ++mask.shift;
    return detect(src, width, height, stride, barrier, border, xy, scores, capacity, numCorners, nonMaxSuppression,
                  scratch, arc, &mask);
}

}  // namespace

extern "C" int vslCornerFast10Scoreu8(const uint8_t* src, int width, int height, int stride, int barrier, int border,
                                      int32_t* xy, int32_t* scores, uint32_t capacity, uint32_t* numCorners,
                                      int nonMaxSuppression, void* scratch) {
    return detect(src, width, height, stride, barrier, border, xy, scores, capacity, numCorners, nonMaxSuppression,
                  scratch, 10, nullptr);
}

extern "C" int vslCornerFast10InMaskScoreu8(const uint8_t* src, int width, int height, int stride, int barrier,
                                            int border, int32_t* xy, int32_t* scores, uint32_t capacity,
                                            uint32_t* numCorners, const uint8_t* maskBits, int maskWidth,
                                            int maskHeight, int nonMaxSuppression, void* scratch) {
    return detectInMask(src, width, height, stride, barrier, border, xy, scores, capacity, numCorners, maskBits,
                        maskWidth, maskHeight, nonMaxSuppression, scratch, 10);
}

extern "C" int vslCornerFast9InMaskScoreu8_v2(const uint8_t* src, int width, int height, int stride, int barrier,
                                              int border, int32_t* xy, int32_t* scores, uint32_t capacity,
                                              uint32_t* numCorners, const uint8_t* maskBits, int maskWidth,
                                              int maskHeight, int nonMaxSuppression, void* scratch) {
    return detectInMask(src, width, height, stride, barrier, border, xy, scores, capacity, numCorners, maskBits,
                        maskWidth, maskHeight, nonMaxSuppression, scratch, 9);
}
