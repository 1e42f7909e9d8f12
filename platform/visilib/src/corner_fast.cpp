#include "visilib_fast.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The 32-byte vectors never cross a function boundary that is not inlined, so the
// baseline build's note on their calling convention does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

const int kCircleX[16] = {0, 1, 2, 3, 3, 3, 2, 1, 0, -1, -2, -3, -3, -3, -2, -1};
const int kCircleY[16] = {-3, -3, -2, -1, 0, 1, 2, 3, 3, 3, 2, 1, 0, -1, -2, -3};

// Widest region whose three score rows fit the callers' work buffer.
const int kMaxSuppressionWidth = 16384;

// Pixels tested per step; the compiler maps the vector types onto the host's
// vector unit (two halves where it is 16 bytes wide).
constexpr int kLanes = 32;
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

// Bit i set for every lane i that is set.
inline uint32_t laneBits(Flags f) {
    uint32_t bits = 0;
#if defined(__SSE2__)
    for (int half = 0; half < kLanes / 16; ++half) {
        __m128i v;
        std::memcpy(&v, reinterpret_cast<const char*>(&f) + 16 * half, sizeof v);
        bits |= static_cast<uint32_t>(_mm_movemask_epi8(v)) << (16 * half);
    }
#else
    for (int i = 0; i < kLanes; ++i) bits |= static_cast<uint32_t>(f[i] & 1) << i;
#endif
    return bits;
}

inline bool anySet(Flags f) { return laneBits(f) != 0; }

inline Pixels laneMin(Pixels a, Pixels b) { return a < b ? a : b; }
inline Pixels laneMax(Pixels a, Pixels b) { return a > b ? a : b; }
// a - b, or 0 where b is larger.
inline Pixels subtractClipped(Pixels a, Pixels b) { return laneMax(a, b) - b; }

// True when the 16 circle flags hold `arc` set flags in a row, wrapping around.
bool hasArc(uint32_t flags, int arc) {
    const uint32_t twice = flags | (flags << 16);
    uint32_t run = twice;
    for (int i = 1; i < arc; ++i) run &= twice >> i;
    return (run & 0xFFFFu) != 0;
}

// Per lane, the largest over the 16 arcs of `arc` (9 or 10) circle pixels of the
// smallest value on the arc. Runs are built by doubling: the minimum over 2 pixels
// from i, over 4 from two runs of 2, over 8 from two runs of 4.
Pixels bestArcMinimum(const Pixels* v, int arc) {
    Pixels two[16], four[16];
    for (int i = 0; i < 16; ++i) two[i] = laneMin(v[i], v[(i + 1) & 15]);
    for (int i = 0; i < 16; ++i) four[i] = laneMin(two[i], two[(i + 2) & 15]);
    Pixels best = {};
    for (int i = 0; i < 16; ++i) {
        const Pixels eight = laneMin(four[i], four[(i + 4) & 15]);
        const Pixels run = laneMin(eight, arc == 9 ? v[(i + 8) & 15] : two[(i + 8) & 15]);
        best = laneMax(best, run);
    }
    return best;
}

// Segment test and scores of kLanes pixels from p: bit i of the result is set when
// pixel p + i is a corner, and then scorePlusOne[i] holds its score + 1.
//
// With the differences clipped at 0, b(q) = max(q - c, 0) and d(q) = max(c - q, 0),
// an arc is all brighter than c + barrier when its smallest b exceeds the barrier
// (likewise darker with d), and the score + 1 is the largest smallest b or d over
// the arcs: clipping changes neither, as both only compare against values >= 0.
// Every arc of 9 or more circle pixels holds one of each pair of opposite pixels,
// so lanes where a pair has neither pixel past the barrier are rejected first.
uint32_t cornerLanes(const Region& region, const uint8_t* p, uint8_t* scorePlusOne) {
    const Pixels centre = loadPixels(p);
    const Pixels barrier = Pixels{} + static_cast<uint8_t>(region.barrier);
    Pixels circle[16];
    Flags candidatesBright = ~Flags{};
    Flags candidatesDark = ~Flags{};
    // Opposite pairs in an order that rejects most pixels after the first two.
    static const int kPairs[8] = {0, 4, 2, 6, 1, 3, 5, 7};
    for (int pair : kPairs) {
        const Pixels a = loadPixels(p + region.offsets[pair]);
        const Pixels b = loadPixels(p + region.offsets[pair + 8]);
        circle[pair] = a;
        circle[pair + 8] = b;
        candidatesBright &= laneMax(subtractClipped(a, centre), subtractClipped(b, centre)) > barrier;
        candidatesDark &= laneMax(subtractClipped(centre, a), subtractClipped(centre, b)) > barrier;
        if (!anySet(candidatesBright | candidatesDark)) return 0;
    }
    Pixels bright[16], dark[16];
    for (int i = 0; i < 16; ++i) {
        bright[i] = subtractClipped(circle[i], centre);
        dark[i] = subtractClipped(centre, circle[i]);
    }
    const Pixels top = laneMax(bestArcMinimum(bright, region.arc), bestArcMinimum(dark, region.arc));
    const uint32_t bits = laneBits(top > barrier);
    if (bits != 0) std::memcpy(scorePlusOne, &top, sizeof top);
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
// maxima of the differences over every arc, built by doubling as above, in 16-bit
// lanes so that the compiler can take the vector unit's minimum and maximum.
int cornerScore(const Region& region, const uint8_t* p) {
    const int centre = *p;
    int16_t d[32];
    for (int i = 0; i < 16; ++i) d[i] = d[i + 16] = static_cast<int16_t>(p[region.offsets[i]] - centre);
    int16_t lo[24], hi[24];
    for (int i = 0; i < 24; ++i) {
        lo[i] = d[i] < d[i + 1] ? d[i] : d[i + 1];
        hi[i] = d[i] > d[i + 1] ? d[i] : d[i + 1];
    }
    int16_t lo4[20], hi4[20];
    for (int i = 0; i < 20; ++i) {
        lo4[i] = lo[i] < lo[i + 2] ? lo[i] : lo[i + 2];
        hi4[i] = hi[i] > hi[i + 2] ? hi[i] : hi[i + 2];
    }
    // Runs of 8 from i, then the ninth (and tenth) pixel from d.
    int16_t best[16];
    for (int i = 0; i < 16; ++i) {
        int16_t minimum = lo4[i] < lo4[i + 4] ? lo4[i] : lo4[i + 4];
        int16_t maximum = hi4[i] > hi4[i + 4] ? hi4[i] : hi4[i + 4];
        minimum = minimum < d[i + 8] ? minimum : d[i + 8];
        maximum = maximum > d[i + 8] ? maximum : d[i + 8];
        if (region.arc == 10) {
            minimum = minimum < d[i + 9] ? minimum : d[i + 9];
            maximum = maximum > d[i + 9] ? maximum : d[i + 9];
        }
        const int16_t negated = static_cast<int16_t>(-maximum);
        best[i] = minimum > negated ? minimum : negated;
    }
    int16_t top = 0;
    for (int i = 0; i < 16; ++i) top = best[i] > top ? best[i] : top;
    return top - 1;
}

// Calls found(x, score) for the corners of row y over columns [x0, x1), left to
// right; stops early when found returns false. Returns whether it ran to the end.
template <typename Found>
bool scanRow(const Region& region, int y, int x0, int x1, Found&& found) {
    const uint8_t* row = region.src + static_cast<ptrdiff_t>(y) * region.stride;
    uint8_t scorePlusOne[kLanes];
    auto report = [&](int x, uint32_t bits) {
        while (bits != 0) {
            const int lane = __builtin_ctz(bits);
            bits &= bits - 1;
            if (region.mask && isMasked(*region.mask, x + lane, y)) continue;
            if (!found(x + lane, scorePlusOne[lane] - 1)) return false;
        }
        return true;
    };
    int x = x0;
    for (; x + kLanes <= x1; x += kLanes) {
        if (!report(x, cornerLanes(region, row + x, scorePlusOne))) return false;
    }
    if (x == x1) return true;
    if (x1 - x0 >= kLanes) {
        // The last block ends at x1; its lanes left of x were tested already.
        const int start = x1 - kLanes;
        return report(start, cornerLanes(region, row + start, scorePlusOne) & ~((1u << (x - start)) - 1u));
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

// One rolling score row of the suppression: scores + 1 for corners and 0
// elsewhere, with the columns it set, so that clearing it for the next row touches
// only those (or the whole range when there were too many to list).
struct ScoreRow {
    static constexpr int kListed = 512;
    int32_t* scores;
    int count;
    int columns[kListed];

    void clear(int x0, int x1) {
        if (count > kListed) {
            std::memset(scores + x0, 0, sizeof(int32_t) * static_cast<size_t>(x1 - x0));
        } else {
            for (int i = 0; i < count; ++i) scores[columns[i]] = 0;
        }
        count = 0;
    }

    // Row y over columns [x0, x1); the row starts cleared.
    void fill(const Region& region, int y, int x0, int x1) {
        scanRow(region, y, x0, x1, [this](int x, int score) {
            scores[x] = score + 1;
            if (count < kListed) columns[count] = x;
            ++count;
            return true;
        });
    }
};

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

inline int detectImpl(const uint8_t* src, int width, int height, int stride, int barrier, int border, int32_t* xy,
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
    // Only columns [x0 - 1, x1] are ever read; they lie inside the row, and the
    // columns outside [x0, x1) stay 0 so that neighbours are read without tests.
    int32_t* rows = static_cast<int32_t*>(scratch);
    ScoreRow rowStore[3];
    for (int i = 0; i < 3; ++i) {
        rowStore[i].scores = rows + i * width;
        rowStore[i].count = 0;
        std::memset(rowStore[i].scores + x0 - 1, 0, sizeof(int32_t) * static_cast<size_t>(x1 - x0 + 2));
    }
    ScoreRow* above = &rowStore[0];
    ScoreRow* current = &rowStore[1];
    ScoreRow* below = &rowStore[2];
    current->fill(region, y0, x0, x1);
    for (int y = y0; y < y1; ++y) {
        if (y + 1 < y1) below->fill(region, y + 1, x0, x1);
        const int32_t* a = above->scores;
        const int32_t* c = current->scores;
        const int32_t* b = below->scores;
        for (int x = nextScored(c, x0, x1); x < x1; x = nextScored(c, x + 1, x1)) {
            const int32_t s = c[x];
            const bool beatsEarlier = s > a[x - 1] && s > a[x] && s > a[x + 1] && s > c[x - 1];
            const bool holdsLater = s >= c[x + 1] && s >= b[x - 1] && s >= b[x] && s >= b[x + 1];
            if (beatsEarlier && holdsLater && !out.add(x, y, s - 1)) {
                *numCorners = out.count;
                return 0;
            }
        }
        above->clear(x0, x1);
        ScoreRow* spare = above;
        above = current;
        current = below;
        below = spare;
    }
    *numCorners = out.count;
    return 0;
}

// Built twice, for the host's baseline vector unit and for AVX2, and chosen on the
// first call; everything is inlined so that both builds reach the helpers. (Not an
// ifunc: its resolver would run before a sanitizer's runtime is up.)
template <typename... Args>
__attribute__((flatten)) int detectBaseline(Args... args) {
    return detectImpl(args...);
}

template <typename... Args>
__attribute__((flatten, target("avx2"))) int detectAvx2(Args... args) {
    return detectImpl(args...);
}

template <typename... Args>
int detect(Args... args) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2 ? detectAvx2(args...) : detectBaseline(args...);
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
