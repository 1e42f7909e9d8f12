/*
 * Refines a 3 x 3 matrix H, and for one appearance model a brightness offset, until the image
 * warped through H matches a template in the least-squares sense. Each pass of ESMOptimize takes
 * gradients of the current warp, sums normal equations over the usable pixels, solves for a step,
 * multiplies the exponential of that step into H, then warps again and measures the new error. The
 * warp ending one pass is the input of the next, so image, spans and H must stay in step. Row
 * spans, eroded after each warp, decide which pixels count. H and the offset are updated in place
 * in the caller's objects.
 */
#include "AR/CV/Align/ESMEstimator.h"

#include "AR/CV/Image/ImageOps.h"
#include "AR/Math/LDL.h"
#include "AR/Math/WLS.h"

#include <cmath>
#include <cstddef>
#include <cstring>

namespace AR {
namespace CV {

namespace {

typedef ESMEstimatorHelper::Span Span;
typedef ESMEstimatorHelper::RowSpans RowSpans;
typedef ESMEstimatorHelper::GradientImage GradientImage;
typedef Math::Matrix33F M33;

// Marks a result as failed. ESMOptimize starts with it in the error fields and puts it back into
// rmsError when a pass cannot finish, so ssd and numPixels may still hold values from an earlier
// pass.
const double kFailed = 1e100;
// log2(10): the scaling exponent of the exponential is ln(norm) times this.
const float kScalingFactor = 3.321928f;
const int kMaxScaling = 30;

M33 multiply(const M33& a, const M33& b) {
    M33 c;
    for (size_t r = 0; r < 3; ++r) {
        for (size_t k = 0; k < 3; ++k) {
            c.getItem(r, k) = a.getItem(r, 0) * b.getItem(0, k) + a.getItem(r, 1) * b.getItem(1, k) +
                              a.getItem(r, 2) * b.getItem(2, k);
        }
    }
    return c;
}

// Writes only the visible width of each row; the padding up to the pitch keeps its old bytes.
void fill(Image8& image, uint8_t value) {
    const int w = image.size().getItem(0), h = image.size().getItem(1);
    const ptrdiff_t pitch = image.bufferSize().getItem(0);
    for (int y = 0; y < h; ++y) std::memset(image.pixels() + y * pitch, value, size_t(w));
}

// Spans are half-open, so (0, width) covers columns 0 to width - 1. A negative height gives no
// rows instead of wrapping round to a huge unsigned count.
void fullRows(int width, int height, RowSpans& spans) {
    spans.resize(uint32_t(height > 0 ? height : 0));
    for (uint32_t y = 0; y < spans.size(); ++y) spans[y] = Span(0, width);
}

// What the appearance model adds to the template: the offset, and how the
// template's gradient counts in the mean gradient.
template <class FLOAT, class PIXEL>
double offsetOf(const ESM::StaticAppearance<FLOAT, PIXEL>&) {
    return 0.0;
}
template <class FLOAT, class PIXEL>
double offsetOf(const ESM::BlurAppearance<FLOAT, PIXEL>&) {
    return 0.0;
}
template <class FLOAT, class PIXEL>
double offsetOf(const ESM::OffsetAppearance<FLOAT, PIXEL>& appearance) {
    return appearance.offset;
}
// This empty overload lets the call in ESMOptimize compile for models without an offset member;
// overload resolution prefers the more specialised one below for OffsetAppearance.
template <class APPEARANCE>
void addToOffset(APPEARANCE&, double) {}
template <class FLOAT, class PIXEL>
void addToOffset(ESM::OffsetAppearance<FLOAT, PIXEL>& appearance, double step) {
    appearance.offset += step;
}

// (grad W + grad T) / 4, the mean of two doubled derivatives.
template <class APPEARANCE>
float meanGradient(const APPEARANCE&, int warped, int templ) {
    return float(warped + templ) / 4.0f;
}
// The blurred template's gradient weighs one half, in double precision.
template <class FLOAT, class PIXEL>
float meanGradient(const ESM::BlurAppearance<FLOAT, PIXEL>&, int warped, int templ) {
    return float((double(warped) + double(templ) / 2.0) / 4.0);
}

// The normal equations J J^T and e J of N parameters: the library accumulator
// for 8 and 9, full N x N accumulation in line for the small models.
template <int N, bool BIG = (N >= 8)>
struct NormalEquations {
    void clear() { wls = Math::WLS<float, N>(); }
    void add(float e, const Math::Vector<float, N>& J) { wls.add_mJ_rows(e, J); }
    const Math::Matrix<float, N, N>& matrix() const { return wls.JtJ; }
    const Math::Vector<float, N>& rhs() const { return wls.Jtb; }
    Math::WLS<float, N> wls;
};

// Sums are running totals in float, so clear() must come before the first add() of each pass. Both
// versions offer the same members, which lets ESMOptimize use either without knowing N.
template <int N>
struct NormalEquations<N, false> {
    void clear() {
        A = Math::Matrix<float, N, N>(Math::ZeroMatrix());
        b = Math::Vector<float, N>(Math::ZeroVector());
    }
    void add(float e, const Math::Vector<float, N>& J) {
        for (size_t r = 0; r < size_t(N); ++r) {
            for (size_t c = 0; c < size_t(N); ++c) A.getItem(r, c) = A.getItem(r, c) + J.getItem(r) * J.getItem(c);
            b.getItem(r) = b.getItem(r) + e * J.getItem(r);
        }
    }
    const Math::Matrix<float, N, N>& matrix() const { return A; }
    const Math::Vector<float, N>& rhs() const { return b; }
    Math::Matrix<float, N, N> A;
    Math::Vector<float, N> b;
};

// M = -sum d_i G_i written out.
template <int MOTION_N, int N>
M33 updateMatrix(const Math::Vector<float, N>& d) {
    const float d0 = d.getItem(0), d1 = d.getItem(1), d2 = d.getItem(2), d3 = d.getItem(3);
    // The test is on MOTION_N and not on N: with four motion parameters and an offset, d has five
    // entries and item 4 is the offset step, which must not enter the matrix.
    if (MOTION_N == 8) {
        const float d4 = d.getItem(4), d5 = d.getItem(5), d6 = d.getItem(6), d7 = d.getItem(7);
        return M33(-(d3 + d4), d2 - d5, -d0, -(d2 + d5), -(d3 - d4), -d1, -d6, -d7, 2.0f * d3);
    }
    return M33(-d3, d2, -d0, -d2, -d3, -d1, 0.0f, 0.0f, 2.0f * d3);
}

template <class MOTION>
void warp(const MOTION& motion, Image8& warped, const Image8& image, float cx, float cy, RowSpans& spans) {
    fill(warped, 128);
    if (MOTION::PERSPECTIVE) {
        ESMEstimatorHelper::transformPerspective(warped, image, motion.H, cx, cy, spans);
    } else {
        ESMEstimatorHelper::transformAffine(warped, image, motion.H, spans);
    }
}

}  // namespace

// Allocates the output and fills its interior only; the one-pixel border is not written here.
// ESMOptimize never reads that border, because erode() removes the outer rows and columns from the
// spans.
void ESMEstimatorHelper::gradient(const Image8& image, GradientImage& out) {
    out.allocPixels(image.size(), Common::MEMORY_ALIGNMENT_16);
    const int w = image.size().getItem(0), h = image.size().getItem(1);
    if (h < 3 || w < 3 || !out.pixels()) return;
    const ptrdiff_t pitch = image.bufferSize().getItem(0);
    const ptrdiff_t outPitch = out.bufferSize().getItem(0);
    for (int y = 1; y < h - 1; ++y) {
        const uint8_t* row = image.pixels() + y * pitch;
        Gradient* g = out.pixels() + y * outPitch;
        for (int x = 1; x < w - 1; ++x) {
            g[x].getItem(0) = int(row[x + 1]) - int(row[x - 1]);
            g[x].getItem(1) = int(row[x + pitch]) - int(row[x - pitch]);
        }
    }
}

// Unlike the overload above, this one needs an output already allocated at the image's size, and
// returns without writing if it is not. Pixels outside the spans keep the values of earlier
// passes, so readers must use the same spans.
void ESMEstimatorHelper::gradient(const Image8& image, const RowSpans& spans, GradientImage& out) {
    const int w = image.size().getItem(0), h = image.size().getItem(1);
    if (h < 3 || w < 3 || !out.pixels() || !(out.size() == image.size())) return;
    const ptrdiff_t pitch = image.bufferSize().getItem(0);
    const ptrdiff_t outPitch = out.bufferSize().getItem(0);
    const int rows = int(spans.size()) < h - 1 ? int(spans.size()) : h - 1;
    for (int y = 1; y < rows; ++y) {
        const uint8_t* row = image.pixels() + y * pitch;
        Gradient* g = out.pixels() + y * outPitch;
        // An interior pixel has all four neighbours.
        const int first = spans[uint32_t(y)].getItem(0) > 1 ? spans[uint32_t(y)].getItem(0) : 1;
        const int end = spans[uint32_t(y)].getItem(1) < w - 1 ? spans[uint32_t(y)].getItem(1) : w - 1;
        for (int x = first; x < end; ++x) {
            g[x].getItem(0) = int(row[x + 1]) - int(row[x - 1]);
            g[x].getItem(1) = int(row[x + pitch]) - int(row[x - pitch]);
        }
    }
}

// Maps each template pixel, taken relative to the centre (cx, cy), through H to an image position
// and samples there bilinearly. All spans are full width, so pixels set to 128 for falling outside
// the image still count in the error.
void ESMEstimatorHelper::transformPerspective(Image8& warped, const Image8& image, const M33& H, float cx, float cy,
                                              RowSpans& spans) {
    const int w = warped.size().getItem(0), h = warped.size().getItem(1);
    fullRows(w, h, spans);
    const int iw = image.size().getItem(0), ih = image.size().getItem(1);
    const ptrdiff_t pitch = image.bufferSize().getItem(0);
    const ptrdiff_t outPitch = warped.bufferSize().getItem(0);
    // rx = (int)(sx + 0.5) in [2, iw - 2] is sx + 0.5 in [2, iw - 1); written on
    // the floats so that a sample that is not a number falls outside.
    const float maxX = float(iw - 1), maxY = float(ih - 1);
    // Homogeneous coordinates of pixel (0, 0), that is H times (-cx, -cy, 1). Later pixels are
    // reached by adding column 0 of H for each x and column 1 for each y, which saves a full
    // product per pixel.
    float rowX = H.getItem(0, 2) - H.getItem(0, 0) * cx - H.getItem(0, 1) * cy;
    float rowY = H.getItem(1, 2) - H.getItem(1, 0) * cx - H.getItem(1, 1) * cy;
    float rowZ = H.getItem(2, 2) - H.getItem(2, 0) * cx - H.getItem(2, 1) * cy;
    for (int y = 0; y < h; ++y) {
        uint8_t* out = warped.pixels() + y * outPitch;
        float X = rowX, Y = rowY, Z = rowZ;
        for (int x = 0; x < w; ++x) {
            // Z may be zero; the infinity or NaN that follows fails the range test and the pixel
            // becomes 128.
            const float invZ = 1.0f / Z;
            const float sx = X * invZ, sy = Y * invZ;
            const float rx = sx + 0.5f, ry = sy + 0.5f;
            if (rx >= 2.0f && rx < maxX && ry >= 2.0f && ry < maxY) {
                // The range test puts sx at 1.5 or more, so truncation equals rounding down, and
                // x0 + 1 stays inside the image. For iw = 10, sx is below 8.5, x0 is at most 8 and
                // the right neighbour is column 9.
                const int x0 = int(sx), y0 = int(sy);
                const float fx = sx - float(x0), fy = sy - float(y0);
                const uint8_t* p = image.pixels() + y0 * pitch + x0;
                const float top = float(p[0]) + fx * (float(p[1]) - float(p[0]));
                const float bottom = float(p[pitch]) + fx * (float(p[pitch + 1]) - float(p[pitch]));
                // The result is a blend of four bytes, so it fits a byte, and the fraction is
                // dropped: a top of 12.5 and a bottom of 30 with fy = 0.5 give 21.25, stored as
                // 21.
                out[x] = uint8_t(int(top + fy * (bottom - top)));
            } else {
                out[x] = 128;
            }
            X += H.getItem(0, 0);
            Y += H.getItem(1, 0);
            Z += H.getItem(2, 0);
        }
        rowX += H.getItem(0, 1);
        rowY += H.getItem(1, 1);
        rowZ += H.getItem(2, 1);
    }
}

void ESMEstimatorHelper::transformAffine(Image8& warped, const Image8& image, const M33& H, RowSpans& spans) {
    fullRows(warped.size().getItem(0), warped.size().getItem(1), spans);
    const Math::Matrix22F A(H.getItem(0, 0), H.getItem(0, 1), H.getItem(1, 0), H.getItem(1, 1));
    const Math::Vec2F t(H.getItem(0, 2) / H.getItem(2, 2), H.getItem(1, 2) / H.getItem(2, 2));
    ImageOps::transform(image, t, A, warped);
}

// Keeps a pixel only if its left, right, upper and lower neighbours all lie in the spans, which
// the central differences need. Rows (0,10), (0,10), (3,8) give the middle row (3,8), and three
// rows of (0,10) give (1,9). The first and last rows become empty.
void ESMEstimatorHelper::erode(const RowSpans& spans, RowSpans& out) {
    const uint32_t n = spans.size();
    out.resize(n);
    // Clearing the output before reading the input means the two must be different objects;
    // ESMOptimize keeps rows and spans apart for this.
    for (uint32_t i = 0; i < n; ++i) out[i] = Span(0, 0);
    for (uint32_t i = 1; i + 1 < n; ++i) {
        int first = spans[i - 1].getItem(0);
        if (spans[i].getItem(0) + 1 > first) first = spans[i].getItem(0) + 1;
        if (spans[i + 1].getItem(0) > first) first = spans[i + 1].getItem(0);
        int end = spans[i - 1].getItem(1);
        if (spans[i].getItem(1) - 1 < end) end = spans[i].getItem(1) - 1;
        if (spans[i + 1].getItem(1) < end) end = spans[i + 1].getItem(1);
        if (first <= end) out[i] = Span(first, end);
    }
}

// Sums I + B + B^2/2 + ... until adding a term changes no entry in float, so there is no fixed
// term count. B must be finite, since NaN never compares equal and the loop would not end; exp()
// checks this first.
M33 ESMEstimatorHelper::exp_taylor(const M33& B) {
    M33 sum(Math::ZeroMatrix());
    M33 term(Math::IdentityMatrix(3));
    for (int k = 1;; ++k) {
        M33 next;
        bool changed = false;
        for (size_t r = 0; r < 3; ++r) {
            for (size_t c = 0; c < 3; ++c) {
                next.getItem(r, c) = sum.getItem(r, c) + term.getItem(r, c);
                if (!(next.getItem(r, c) == sum.getItem(r, c))) changed = true;
            }
        }
        if (!changed) return sum;
        sum = next;
        // After pass k the term is B^k / k!, built from the previous one, so no power or factorial
        // is computed separately.
        term = multiply(B, term) * (1.0f / float(k));
    }
}

// Scaling and squaring: divides A by 2^n so that the series converges quickly, then squares the
// result n times, because exp(A) = exp(A / 2^n)^(2^n).
M33 ESMEstimatorHelper::exp(const M33& A) {
    float norm = 0.0f;
    for (size_t r = 0; r < 3; ++r) {
        const float rowSum = std::fabs(A.getItem(r, 0)) + std::fabs(A.getItem(r, 1)) + std::fabs(A.getItem(r, 2));
        // The second test lets a NaN row sum in, and once norm is NaN no ordinary row can replace
        // it, as comparisons with NaN are false.
        if (rowSum > norm || rowSum != rowSum) norm = rowSum;
    }
    // A step that is not finite, or so long that its scaling exponent passes
    // kMaxScaling (a row sum above about e^9), gets the matrix of NaN, which the
    // caller's divergence test refuses; the series would never settle on NaN.
    const float nan = std::nanf("");
    const M33 notANumber(nan, nan, nan, nan, nan, nan, nan, nan, nan);
    if (!std::isfinite(norm)) return notANumber;
    int n = 0;
    // Zero is kept away from the logarithm and leaves n at 0, so the series returns the identity.
    // A norm of 2 gives 0.693 * 3.32 = 2.30, rounded up to n = 3: A is divided by 8 and the result
    // squared three times.
    if (norm > 0.0f) {
        const float s = std::ceil(std::log(norm) * kScalingFactor);
        if (s > float(kMaxScaling)) return notANumber;
        n = s > 0.0f ? int(s) : 0;
    }
    M33 E = exp_taylor(A * (1.0f / std::ldexp(1.0f, n)));
    for (int i = 0; i < n; ++i) E = multiply(E, E);
    return E;
}

// Changes motion and appearance in place and does not restore them on failure. The template
// gradient is indexed with the template's rows and columns, so it must have the same size. At
// least one step is attempted even if maxIterations is 0, because the limits are tested at the end
// of a pass.
template <class MOTION, class APPEARANCE>
ESMResult ESMEstimatorHelper::ESMOptimize(MOTION& motion, APPEARANCE& appearance, const Image8& templateImage,
                                          const GradientImage& templateGradient, const Image8& image, int maxIterations,
                                          double minStepNorm, double minRmsError) {
    constexpr int N = MOTION::NUM_PARAMETERS + APPEARANCE::NUM_PARAMETERS;
    ESMResult result;
    result.ssd = kFailed;
    result.stepNorm = kFailed;
    result.rmsError = kFailed;
    result.numPixels = 0;
    result.numIterations = 0;

    const int w = templateImage.size().getItem(0), h = templateImage.size().getItem(1);
    const float cx = MOTION::centreX(w), cy = MOTION::centreY(h);
    Image8 warped;
    warped.allocPixels(templateImage.size(), Common::MEMORY_ALIGNMENT_16);
    GradientImage warpedGradient;
    warpedGradient.allocPixels(templateImage.size(), Common::MEMORY_ALIGNMENT_16);
    RowSpans spans, rows;
    // Only a non-empty template needs its buffers. An empty one goes on and leaves the loop
    // through the checks for no spans or no added pixels.
    if (w > 0 && h > 0 && (!warped.pixels() || !warpedGradient.pixels())) return result;

    // The loop expects a current warp and eroded spans on entry, so the first pair is made here
    // and later ones at the end of each step.
    warp(motion, warped, image, cx, cy, rows);
    erode(rows, spans);
    const ptrdiff_t warpedPitch = warped.bufferSize().getItem(0);
    const ptrdiff_t templatePitch = templateImage.bufferSize().getItem(0);
    const ptrdiff_t warpedGradientPitch = warpedGradient.bufferSize().getItem(0);
    const ptrdiff_t templateGradientPitch = templateGradient.bufferSize().getItem(0);
    NormalEquations<N> normal;
    Math::LDL<float, N> ldl;
    Math::Vector<float, N> J, d;
    for (;;) {
        gradient(warped, spans, warpedGradient);
        normal.clear();
        if (spans.size() == 0) {
            result.rmsError = kFailed;
            break;
        }
        int added = 0;
        const double offset = offsetOf(appearance);
        for (uint32_t y = 0; y < spans.size(); ++y) {
            const uint8_t* W = warped.pixels() + ptrdiff_t(y) * warpedPitch;
            const uint8_t* T = templateImage.pixels() + ptrdiff_t(y) * templatePitch;
            const Gradient* gW = warpedGradient.pixels() + ptrdiff_t(y) * warpedGradientPitch;
            const Gradient* gT = templateGradient.pixels() + ptrdiff_t(y) * templateGradientPitch;
            // Coordinates are relative to the same centre the warp is given, so the derivatives
            // below match the matrix built by updateMatrix().
            const float v = float(y) - cy;
            for (int x = spans[y].getItem(0); x < spans[y].getItem(1); ++x) {
                const int difference = int(W[x]) - int(T[x]);
                const float e =
                    APPEARANCE::NUM_PARAMETERS == 0 ? float(difference) : float(double(difference) - offset);
                const float gx = meanGradient(appearance, gW[x].getItem(0), gT[x].getItem(0));
                const float gy = meanGradient(appearance, gW[x].getItem(1), gT[x].getItem(1));
                const float u = float(x) - cx;
                const float s = u * gx + v * gy;
                J.getItem(0) = gx;
                J.getItem(1) = gy;
                J.getItem(2) = u * gy - v * gx;
                // The matching generator is diag(1, 1, -2): it stretches u and v by 1 and shrinks
                // the divisor by 2, which together move a point by 3(u, v).
                J.getItem(3) = 3.0f * s;
                if (MOTION::NUM_PARAMETERS == 8) {
                    J.getItem(4) = u * gx - v * gy;
                    J.getItem(5) = v * gx + u * gy;
                    J.getItem(6) = -u * s;
                    J.getItem(7) = -v * s;
                }
                // The offset is subtracted from the error, so its derivative is a constant 1 and
                // its step is added, while the motion step is negated.
                if (APPEARANCE::NUM_PARAMETERS == 1) J.getItem(N - 1) = 1.0f;
                normal.add(e, J);
                ++added;
            }
        }
        // The pixel count is tested first so that an empty system is not factorised, and solve()
        // runs only after compute() has succeeded.
        if (added == 0 || !ldl.compute(normal.matrix(), 0.0f)) {
            result.rmsError = kFailed;
            break;
        }
        ldl.solve(normal.rhs(), d);
        // Multiplying on the right applies the step in template coordinates before the old H,
        // which is where u and v in J were measured.
        motion.H = multiply(motion.H, exp(updateMatrix<MOTION::NUM_PARAMETERS>(d)));
        if (APPEARANCE::NUM_PARAMETERS == 1) addToOffset(appearance, double(d.getItem(N - 1)));
        ++result.numIterations;

        warp(motion, warped, image, cx, cy, rows);
        erode(rows, spans);
        float sumSquares = 0.0f;
        for (size_t r = 0; r < 3; ++r)
            for (size_t c = 0; c < 3; ++c) sumSquares += motion.H.getItem(r, c) * motion.H.getItem(r, c);
        // A matrix that is not a number has diverged as well.
        if (!(sumSquares <= 1e6f)) {
            result.rmsError = kFailed;
            break;
        }
        // Read again after the step, so the error below belongs to the new offset as well as the
        // new warp.
        const double newOffset = offsetOf(appearance);
        double ssd = 0.0;
        // Without an offset the squares are integers: summed exactly in 64 bits,
        // as a double sum of them is.
        int64_t integerSsd = 0;
        int numPixels = 0;
        for (uint32_t y = 0; y < spans.size(); ++y) {
            const uint8_t* W = warped.pixels() + ptrdiff_t(y) * warpedPitch;
            const uint8_t* T = templateImage.pixels() + ptrdiff_t(y) * templatePitch;
            numPixels += spans[y].getItem(1) - spans[y].getItem(0);
            for (int x = spans[y].getItem(0); x < spans[y].getItem(1); ++x) {
                const int difference = int(W[x]) - int(T[x]);
                if (APPEARANCE::NUM_PARAMETERS == 0) {
                    integerSsd += difference * difference;
                } else {
                    const double e = double(difference) - newOffset;
                    ssd += e * e;
                }
            }
        }
        if (APPEARANCE::NUM_PARAMETERS == 0) ssd = double(integerSsd);
        result.ssd = ssd;
        result.numPixels = numPixels;
        if (numPixels == 0 || ssd == 0.0) {
            result.rmsError = kFailed;
            break;
        }
        // With an offset model the offset step is part of this norm, so minStepNorm limits motion
        // and brightness together.
        float stepSquared = 0.0f;
        for (size_t i = 0; i < size_t(N); ++i) stepSquared += d.getItem(i) * d.getItem(i);
        result.stepNorm = double(std::sqrt(stepSquared));
        result.rmsError = std::sqrt(ssd / double(numPixels));
        // Written as a negated conjunction so that a NaN in the step or the error also ends the
        // loop.
        if (!(result.numIterations < maxIterations && result.stepNorm > minStepNorm && result.rmsError > minRmsError)) {
            break;
        }
    }
    return result;
}

// The template is defined in this source file, so other files can link only against the
// combinations instantiated here; a new motion or appearance model needs its own line.
#define AR_CV_ESM_INSTANCE(MOTION_N, APPEARANCE)                                                              \
    template ESMResult                                                                                        \
    ESMEstimatorHelper::ESMOptimize<ESM::Homography<float, MOTION_N>, ESM::APPEARANCE<float, unsigned char>>( \
        ESM::Homography<float, MOTION_N>&, ESM::APPEARANCE<float, unsigned char>&, const Image8&,             \
        const GradientImage&, const Image8&, int, double, double);
AR_CV_ESM_INSTANCE(8, StaticAppearance)
AR_CV_ESM_INSTANCE(8, OffsetAppearance)
AR_CV_ESM_INSTANCE(8, BlurAppearance)
AR_CV_ESM_INSTANCE(4, StaticAppearance)
AR_CV_ESM_INSTANCE(4, OffsetAppearance)
AR_CV_ESM_INSTANCE(4, BlurAppearance)
#undef AR_CV_ESM_INSTANCE

}  // namespace CV
}  // namespace AR
