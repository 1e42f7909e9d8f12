/*
 * Finds the 8 x 8 block in a disc around a given centre that correlates best with a template,
 * using zero-mean normalised cross-correlation. Search holds the template sums once and evaluates
 * one offset at a time; the entry point ranks the offsets in integer arithmetic and converts only
 * the winner to a float-based score. If asked, it then scores the winner's direct neighbours and
 * fits a parabola along each axis.
 */
#include "visilib_match.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace {

// Sum and sum of squares of 64 pixels. Their largest values, 16,320 and 4,161,600, and the square
// of the sum all fit 32 bits.
struct Stats {
    uint32_t sum;
    uint32_t squared;
};

Stats templateStats(const uint8_t* tmpl) {
    Stats s{0, 0};
    for (int i = 0; i < 64; ++i) {
        s.sum += tmpl[i];
        s.squared += static_cast<uint32_t>(tmpl[i]) * tmpl[i];
    }
    return s;
}

// 64 times the variance, rounded up: Q - ((S * S) >> 6) with S * S unsigned.
uint32_t varianceTerm(const Stats& s) { return s.squared - ((s.sum * s.sum) >> 6); }

// The numerator is 64 times the covariance with the template, the denominator 64 times the block's
// variance. Both stay 0 when valid is false.
struct Candidate {
    bool valid;      // inside the disc and the image
    int32_t numerator;
    uint32_t denominator;
};

// Keeps the image and template pointers without copying the pixels, so both buffers must outlive
// the object.
class Search {
public:
    Search(const uint8_t* tmpl, const uint8_t* src, int stride, int height, int cx, int cy, int radius)
        : tmpl_(tmpl), src_(src), stride_(stride), height_(height), cx_(cx), cy_(cy), radius_(radius),
          templ_(templateStats(tmpl)) {}

    // Zero exactly when the template is flat; score() divides by its root, so the caller must rule
    // that out first.
    uint32_t templateTerm() const { return varianceTerm(templ_); }

    Candidate candidate(int dx, int dy) const {
        Candidate c{false, 0, 0};
        if (int64_t(dx) * dx + int64_t(dy) * dy > int64_t(radius_) * radius_) return c;
        const int x = cx_ + dx;
        const int y = cy_ + dy;
        // The block covers x - 4 to x + 3 and y - 4 to y + 3. The stride serves as the image width
        // here.
        if (x < 4 || y < 4 || x + 3 > stride_ - 1 || y + 3 > height_ - 1) return c;
        const uint8_t* block = src_ + static_cast<ptrdiff_t>(y - 4) * stride_ + (x - 4);
        Stats window{0, 0};
        int32_t dot = 0;
        for (int r = 0; r < 8; ++r) {
            for (int col = 0; col < 8; ++col) {
                const uint32_t p = block[static_cast<ptrdiff_t>(r) * stride_ + col];
                window.sum += p;
                window.squared += p * p;
                dot += static_cast<int32_t>(p * tmpl_[8 * r + col]);
            }
        }
        c.valid = true;
        c.numerator = dot - ((static_cast<int32_t>(window.sum) * static_cast<int32_t>(templ_.sum)) >> 6);
        c.denominator = varianceTerm(window);
        return c;
    }

    // The correlation coefficient times 128, truncated towards zero, so a perfect match scores
    // about 128. Needs nonzero variance in both the block and the template.
    int32_t score(const Candidate& c) const {
        const float patchInv = 1.0f / std::sqrt(static_cast<float>(templateTerm()));
        return static_cast<int32_t>(((1.0f / std::sqrt(static_cast<float>(c.denominator))) *
                                     static_cast<float>(c.numerator)) *
                                    patchInv * 128.0f);
    }

    // Score of a fit neighbour, or false when it is not a positively correlated candidate.
    bool neighbourScore(int dx, int dy, int32_t& out) const {
        const Candidate c = candidate(dx, dy);
        if (!c.valid || c.numerator <= 0 || c.denominator == 0) return false;
        out = score(c);
        return true;
    }

private:
    const uint8_t* tmpl_;
    const uint8_t* src_;
    int stride_;
    int height_;
    int cx_;
    int cy_;
    int radius_;
    Stats templ_;
};

// Vertex of the parabola through three equally spaced scores, relative to the middle one and
// limited to half a pixel. Scores 100, 120, 110 give den = 480 - 420 = 60 and an offset of 10 /
// 60, about 0.17 towards the right.
float fitParabola(int32_t left, int32_t middle, int32_t right) {
    const int64_t den = 4 * int64_t(middle) - 2 * (int64_t(left) + right);
    if (den == 0) return 0.0f;
    const float offset = static_cast<float>(int64_t(right) - left) / static_cast<float>(den);
    return offset < -0.5f ? -0.5f : (offset > 0.5f ? 0.5f : offset);
}

}  // namespace

extern "C" int vslNCCPatchOnCircle8x8u8(const uint8_t* tmpl, const uint8_t* src, uint16_t stride, uint16_t height,
                                        uint16_t cx, uint16_t cy, uint16_t radius, uint16_t* bestX, uint16_t* bestY,
                                        int32_t* score, uint32_t subPixel, float* subPixelX, float* subPixelY) {
    if (!tmpl || !src || !bestX || !bestY || !score || stride == 0 || height == 0) return 1;
    *bestX = cx;
    *bestY = cy;
    *score = 0;
    if (subPixelX) *subPixelX = 0.0f;
    if (subPixelY) *subPixelY = 0.0f;

    const int r = radius;
    const Search search(tmpl, src, stride, height, cx, cy, r);
    const uint32_t templateTerm = search.templateTerm();

    // N^2 / D is compared by cross-multiplication. With 8-bit pixels D and V are at
    // most 1,040,400 and N^2 <= D * V, so both products stay below 2^61.
    int64_t bestNum = 1;
    // Starting from 1 / 1 means a candidate must have N^2 / D above 1 to be taken at all.
    int64_t bestDen = 1;
    int bestDx = 0;
    int bestDy = 0;
    bool anyInside = false;
    Candidate best{false, 0, 0};
    // Only offsets whose block can lie in the image are visited, which bounds the
    // work for large radii; the others are not candidates anyway.
    const int dyFirst = std::max(-r, 4 - int(cy));
    const int dyLast = std::min(r, int(height) - 4 - int(cy));
    const int dxFirst = std::max(-r, 4 - int(cx));
    const int dxLast = std::min(r, int(stride) - 4 - int(cx));
    for (int dy = dyFirst; dy <= dyLast; ++dy) {
        for (int dx = dxFirst; dx <= dxLast; ++dx) {
            const Candidate c = search.candidate(dx, dy);
            if (!c.valid) continue;
            anyInside = true;
            if (c.numerator <= 0 || c.denominator == 0) continue;
            const int64_t n2 = int64_t(c.numerator) * c.numerator;
            // The strict comparison keeps the first of equal candidates in scan order: top row
            // first, then left to right.
            if (n2 * bestDen > bestNum * int64_t(c.denominator)) {
                bestNum = n2;
                bestDen = c.denominator;
                bestDx = dx;
                bestDy = dy;
                best = c;
            }
        }
    }
    if (!anyInside) return 2;
    // Results 2 and 3 leave the outputs at the centre with score 0, as set on entry.
    if (templateTerm == 0 || !best.valid) return 3;

    const int32_t s0 = search.score(best);
    *bestX = static_cast<uint16_t>(cx + bestDx);
    *bestY = static_cast<uint16_t>(cy + bestDy);
    *score = s0;
    if (subPixel) {
        int32_t left = 0, right = 0, up = 0, down = 0;
        float ox = 0.0f;
        float oy = 0.0f;
        // An axis is refined only if both its neighbours are usable; at the disc's or image's edge
        // its offset stays 0.
        if (search.neighbourScore(bestDx - 1, bestDy, left) && search.neighbourScore(bestDx + 1, bestDy, right))
            ox = fitParabola(left, s0, right);
        if (search.neighbourScore(bestDx, bestDy - 1, up) && search.neighbourScore(bestDx, bestDy + 1, down))
            oy = fitParabola(up, s0, down);
        if (subPixelX) *subPixelX = ox;
        if (subPixelY) *subPixelY = oy;
    }
    return 0;
}
