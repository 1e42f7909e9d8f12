/*
 * Finds the rigid motion, or rigid motion with scale, that registers an image with a target of the
 * same size by minimising grey-level differences. Each iteration warps the image with the current
 * pose, sums normal equations over the pixels whose neighbours are valid too, solves them by
 * Cholesky and multiplies the increment onto the right of the pose. The Jacobian adds the
 * gradients of the warped image and the target. Buffers live in the caller's Scratch, and the
 * setup must run first because it gives all of them the target's geometry, on which the shared row
 * pitch relies.
 */
#include "AR/CV/Align/ESM.h"

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Math/Rotation.h"
#include "visilib_align.h"
#include "visilib_imgfilter.h"

#include <algorithm>
#include <cmath>

namespace AR {
namespace CV {

namespace {

// Brings grey levels from 0..255 to 0..1. The factor cancels in the solved step but sets the unit
// of the reported error.
constexpr float kInv255 = 0.003921569f;

template <class T>
int pitch(const Image<T>& image) {
    // Row distance in elements, not bytes, as indexing from pixels() needs; it can exceed the
    // visible width.
    return image.bufferSize().getItem(0);
}

// One orthonormalisation step R - 1/2 (R R^T - I) R.
Math::Matrix<float, 2, 2> orthonormalised(Math::Matrix<float, 2, 2> R) {
    // Works on the by-value copy, so the caller's matrix stays as it was. By the formula above, a
    // rotation stretched by 1.01 comes back with a factor of about 0.99985: one step shrinks the
    // drift without removing it entirely.
    Math::enforceRotation(R);
    return R;
}

// Solves H x = b with H given by its upper triangle; x = 0 when a pivot is not
// positive (singular or indefinite normal equations).
template <int N>
void solveCholesky(const float* H, const float* b, float* x) {
    // Factor with H = L L^T. For H = (4, 2; 2, 5) and b = (2, 5), L = (2, 0; 1, 2), the forward
    // pass gives y = (1, 2) and the backward pass x = (0, 1).
    float L[N][N] = {};
    for (int j = 0; j < N; ++j) {
        float d = H[j * N + j];
        for (int k = 0; k < j; ++k) d -= L[j][k] * L[j][k];
        // Written as a negation so that a NaN pivot is caught as well. The zero solution leaves
        // the pose unmoved, and iterationEnds then stops the search because the step length is
        // zero.
        if (!(d > 0.0f)) {
            for (int i = 0; i < N; ++i) x[i] = 0.0f;
            return;
        }
        L[j][j] = std::sqrt(d);
        for (int i = j + 1; i < N; ++i) {
            // Reads H[j][i] with j < i, the upper triangle; the accumulators leave the lower one
            // unfilled.
            float s = H[j * N + i];
            for (int k = 0; k < j; ++k) s -= L[i][k] * L[j][k];
            L[i][j] = s / L[j][j];
        }
    }
    float y[N];
    for (int i = 0; i < N; ++i) {
        float s = b[i];
        for (int k = 0; k < i; ++k) s -= L[i][k] * y[k];
        y[i] = s / L[i][i];
    }
    // Back substitution through the transpose of L, hence L[k][i]; it runs upwards because x[i]
    // depends on the later entries.
    for (int i = N - 1; i >= 0; --i) {
        float s = y[i];
        for (int k = i + 1; k < N; ++k) s -= L[k][i] * x[k];
        x[i] = s / L[i][i];
    }
}

// The warped image takes the target's buffer size and size, reusing its
// buffer; a buffer of another shape left by an earlier target is replaced,
// since the Jacobian routines read the warped image with the target's pitch.
bool giveTargetGeometry(Image8& warped, const Image8& target) {
    bool ok = warped.allocPixels(target.bufferSize(), Common::MEMORY_ALIGNMENT_16);
    // The call stands before "&& ok" so that the visible size is requested even if the first
    // allocation failed, while the failure is still reported.
    ok = warped.allocPixels(target.size(), Common::MEMORY_ALIGNMENT_16) && ok;
    if (ok && warped.bufferSize() != target.bufferSize()) {
        warped.deallocPixels();
        ok = warped.allocPixels(target.bufferSize(), Common::MEMORY_ALIGNMENT_16) &&
             warped.allocPixels(target.size(), Common::MEMORY_ALIGNMENT_16);
    }
    return ok;
}

}  // namespace

// Gives both gradient planes the buffer size of the image, so that one pitch in elements addresses
// image and gradients alike. An empty image leaves dx and dy as they were.
void ESM::makeGradients(const Image8& image, GradientImage& dx, GradientImage& dy) {
    const int w = image.size().getItem(0);
    const int h = image.size().getItem(1);
    if (!image.pixels() || w * h == 0) return;
    for (GradientImage* g : {&dx, &dy}) {
        if (g->pixels()) g->deallocPixels();
        if (!g->allocPixels(image.bufferSize(), Common::MEMORY_ALIGNMENT_16)) return;
        if (!g->allocPixels(image.size(), Common::MEMORY_ALIGNMENT_16)) return;
    }
    AR_ASSERT(dx.pixels()!=NULL && dy.pixels()!=NULL);
    if (!dx.pixels() || !dy.pixels()) return;
    vslImageGradientPlanars16_v2(image.pixels(), w, h, int(image.getStride()), dx.pixels(), dy.pixels(),
                                 int(dx.getStride()));
    // Clears the outermost rows and columns, so that their values do not depend on what the
    // gradient routine leaves there.
    for (GradientImage* g : {&dx, &dy}) {
        short* p = g->pixels();
        const int gp = pitch(*g);
        for (int x = 0; x < w; ++x) {
            p[x] = 0;
            p[ptrdiff_t(h - 1) * gp + x] = 0;
        }
        for (int y = 0; y < h; ++y) {
            p[ptrdiff_t(y) * gp] = 0;
            p[ptrdiff_t(y) * gp + w - 1] = 0;
        }
    }
}

namespace {

// What both searches do before iterating: the result cleared, the target's
// gradients and the warped image given the target's geometry. False when the
// images differ in size or an image cannot be allocated.
bool setUpSearch(const Image8& image, const Image8& target, ESM::Scratch& scratch, ESM::Result& result) {
    // Set before the first check, so a refused search also leaves a defined result: a huge error
    // and no pixels.
    result.error = 1e9f;
    result.numPixels = 0;
    if (image.size() != target.size()) return false;
    ESM::makeGradients(target, scratch.dx, scratch.dy);
    if (!scratch.dx.pixels() || !scratch.dy.pixels()) return false;
    return giveTargetGeometry(scratch.warped, target) && scratch.warped.pixels();
}

// The end of iteration k of both searches: the mean error goes to the result,
// then the search stops after maxIterations, when the step (four times the
// solution, given as the solution's squared length) is tiny, or once the
// error is no longer above a hundredth of the first one (a NaN ratio stops).
bool iterationEnds(int k, int maxIterations, float solutionSquared, float error, int numPixels, float& firstError,
                   ESM::Result& result) {
    // The error was measured before the latest pose update, so it describes the pose that this
    // iteration started from. Without any overlap it becomes 1e9 instead of a division by zero.
    result.error = numPixels > 0 ? error / float(numPixels) : 1e9f;
    if (k >= maxIterations) return true;
    // The step is four times the solution, so this compares the squared step with 0.01^2, pixels
    // and radians mixed. A solution of length 0.002 gives 0.000064 and stops; 0.003 gives 0.000144
    // and goes on.
    if (16.0f * solutionSquared <= 1e-4f) return true;
    // Compares sums, not means: a first sum of 50 stops the search at 0.5. A perfect first match
    // gives 0 / 0, and the negated test below ends the search on that NaN.
    if (firstError == 0.0f) firstError = error;
    return !(std::fabs(error / firstError) > 0.01f);
}

// The fast Jacobian routines take even sizes only; each search tests the size
// its routine walks.
bool isOdd(const PixelPos& size) { return (size.getItem(0) % 2) != 0 || (size.getItem(1) % 2) != 0; }

// The size queries the checks below are written with.
template <class T>
struct SizeView {
    const Image<T>& image;
    const PixelPos& size() const { return image.size(); }
    int height() const { return image.size().getItem(1); }
};

}  // namespace

// Adds to H, b and error, which the caller must have cleared, and returns the number of pixels
// used, or 0 when the sizes disagree. Only the upper triangle of H is filled.
template <class WARPED_PIX>
int ESM::accumulateJacobianSE2_int(const Image<WARPED_PIX>& warpedImage,
                                   const Scratch::WarpedEdgesVector& warpedEdges, const Image8& target,
                                   const GradientImage& targetDx, const GradientImage& targetDy, Math::Matrix33F& H,
                                   Math::Vec3F& b, float& error) {
    const SizeView<WARPED_PIX> warped{warpedImage};
    AR_ASSERT(warped.size()==target.size());
    AR_ASSERT(warped.size()==targetDx.size());
    AR_ASSERT(warped.size()==targetDy.size());
    AR_ASSERT(warped.height()==(int)warpedEdges.size());
    const int w = target.size().getItem(0);
    const int h = target.size().getItem(1);
    // Nothing is read outside any of the images.
    if (warped.size() != target.size() || targetDx.size() != target.size() || targetDy.size() != target.size() ||
        int(warpedEdges.size()) != h)
        return 0;
    if (h <= 2) return 0;
    // Must be the same centre as in findSE2, since the rotation column below assumes a turn about
    // it.
    const float cx = float(w) * 0.5f;
    const float cy = float(h) * 0.5f;
    const WARPED_PIX* W = warpedImage.pixels();
    const int pw = pitch(warpedImage), pt = pitch(target), pdx = pitch(targetDx), pdy = pitch(targetDy);
    int used = 0;
    for (int y = 1; y <= h - 2; ++y) {
        const Math::Vector<int, 2>& a = warpedEdges[uint32_t(y - 1)];
        const Math::Vector<int, 2>& m = warpedEdges[uint32_t(y)];
        const Math::Vector<int, 2>& c = warpedEdges[uint32_t(y + 1)];
        // Each range is a first column and an end column. The vertical differences need the rows
        // above and below at x, the horizontal one needs x - 1 and x + 1 in row y. Ranges (3, 10),
        // (2, 12) and (4, 11) for the three rows leave x = 4 to 9.
        int x0 = std::max(std::max(a.getItem(0), m.getItem(0) + 1), c.getItem(0));
        int x1 = std::min(std::min(a.getItem(1), m.getItem(1) - 1), c.getItem(1));
        x0 = std::max(x0, 1);
        x1 = std::min(x1, w - 1);
        for (int x = x0; x < x1; ++x) {
            const WARPED_PIX* r = W + ptrdiff_t(y) * pw + x;
            // Sum of a difference across two pixels and the target's gradient, without halving. If
            // the target gradients have the same two-pixel scale, this is four times the mean
            // gradient per pixel, which the factor -4 in findSE2 makes up for.
            const float gx = float(int(r[1]) - int(r[-1]) + targetDx.pixels()[ptrdiff_t(y) * pdx + x]) * kInv255;
            const float gy = float(int(r[pw]) - int(r[-pw]) + targetDy.pixels()[ptrdiff_t(y) * pdy + x]) * kInv255;
            const float res = float(int(r[0]) - int(target.pixels()[ptrdiff_t(y) * pt + x])) * kInv255;
            // Derivatives by x shift, y shift and rotation; a small turn moves a pixel along (-(y
            // - cy), x - cx).
            const float J[3] = {gx, gy, (float(x) - cx) * gy - (float(y) - cy) * gx};
            for (int i = 0; i < 3; ++i) {
                for (int j = i; j < 3; ++j) H.getItem(size_t(i), size_t(j)) += J[i] * J[j];
                b.getItem(size_t(i)) += J[i] * res;
            }
            error += std::fabs(res);
        }
        // Ranges that do not overlap leave x1 below x0, and such a row must not reduce the count.
        if (x1 > x0) used += x1 - x0;
    }
    return used;
}

// The template body lives in this source file, so code elsewhere can link only against the pixel
// types instantiated here.
template int ESM::accumulateJacobianSE2_int<unsigned char>(const Image<unsigned char>&,
                                                           const Scratch::WarpedEdgesVector&, const Image8&,
                                                           const GradientImage&, const GradientImage&,
                                                           Math::Matrix33F&, Math::Vec3F&, float&);

// False means that the setup failed, and pose is then untouched. True says only that the loop
// ended, not that it converged: callers have to judge result.error and result.numPixels. The loop
// tests at its end, so one iteration runs even for maxIterations = 0.
bool ESM::findSE2(const Image8& image, const Image8& target, Math::SE2<float>& pose, Scratch& scratch, Result& result,
                  const Math::SE2<float>& initialPose, int maxIterations) {
    if (!setUpSearch(image, target, scratch, result)) return false;
    // The vector routine walks the target's whole buffer.
    const PixelPos& walked = scratch.warped.bufferSize();
    const bool odd = isOdd(walked);
    if (odd) {
        AR_LOG_WARNING(
            "ESM::findSE2(): PERFORMANCE WARNING - Target image has odd size %dx%d - need to fall back to "
            "slower implementation",
            walked.getItem(0), walked.getItem(1));
    }
    pose = initialPose;
    const int w = target.size().getItem(0);
    const int h = target.size().getItem(1);
    const Math::Vector<float, 2> c(float(w) * 0.5f, float(h) * 0.5f);
    float firstError = 0.0f;
    for (int k = 1;; ++k) {
        float error = 0.0f;
        // One step after each of the two products T_c * pose * T_-c.
        const Math::Matrix<float, 2, 2> R = orthonormalised(orthonormalised(pose.rotation()));
        // Moves the rotation centre from the origin to the image centre: x maps to R (x - c) + c +
        // translation. For c = (32, 32), a quarter turn and no translation, R c = (-32, 32) and t
        // = (64, 0), which keeps c in place.
        const Math::Vector<float, 2> t = c + pose.translation() - R * c;
        const float m[6] = {R.getItem(0, 0), R.getItem(0, 1), t.getItem(0),
                            R.getItem(1, 0), R.getItem(1, 1), t.getItem(1)};
        // One pair per visible row. The warp routine receives the list as plain int32 values, so
        // the list must have its full length before the call.
        scratch.warpedEdges.resize(uint32_t(scratch.warped.size().getItem(1)));
        vslTransformAffineClippedu8(image.pixels(), w, h, int(image.getStride()), m, scratch.warped.pixels(),
                                    scratch.warped.size().getItem(0), scratch.warped.size().getItem(1),
                                    int(scratch.warped.getStride()),
                                    reinterpret_cast<int32_t*>(&scratch.warpedEdges[0]));
        // Fresh sums for each iteration, since the accumulators add to what they find.
        Math::Matrix33F H;
        Math::Vec3F b;
        for (int i = 0; i < 3; ++i) {
            b.getItem(size_t(i)) = 0.0f;
            for (int j = 0; j < 3; ++j) H.getItem(size_t(i), size_t(j)) = 0.0f;
        }
        int numPixels;
        if (odd) {
            numPixels = accumulateJacobianSE2_int(scratch.warped, scratch.warpedEdges, target, scratch.dx, scratch.dy,
                                                  H, b, error);
        } else {
            // The routine walks the target's buffer rows; rows below the visible
            // ones get empty ranges so that it reads no range beyond the list.
            const uint32_t rows = std::max(scratch.warpedEdges.size(), uint32_t(target.bufferSize().getItem(1)));
            scratch.warpedEdges16.resize(rows);
            for (uint32_t i = 0; i < rows; ++i) {
                // The narrowing keeps the low 16 bits, so column numbers have to stay within
                // 0..65535.
                scratch.warpedEdges16[i] =
                    i < scratch.warpedEdges.size()
                        ? Math::Vector<unsigned short, 2>((unsigned short)scratch.warpedEdges[i].getItem(0),
                                                          (unsigned short)scratch.warpedEdges[i].getItem(1))
                        : Math::Vector<unsigned short, 2>((unsigned short)0, (unsigned short)0);
            }
            uint32_t count = 0;
            // Every image here is contiguous with the target's pitch (even sizes).
            vslJacobianSE2f32(scratch.warped.pixels(), reinterpret_cast<const uint16_t*>(&scratch.warpedEdges16[0]),
                              target.pixels(), scratch.dx.pixels(), scratch.dy.pixels(), uint32_t(pitch(target)),
                              uint32_t(target.bufferSize().getItem(1)), target.getStride(), &H.getItem(0, 0),
                              &b.getItem(0), &error, &count);
            numPixels = int(count);
        }
        result.numPixels = numPixels;
        float x[3];
        solveCholesky<3>(&H.getItem(0, 0), &b.getItem(0), x);
        // The sign reduces the residual warped - target, and the 4 undoes the unhalved gradient
        // sum. On a ramp of 10 grey levels per pixel with target gradient 20, J is 40; a residual
        // of 10 gives x = 400 / 1600 = 0.25 and a step of -1 pixel.
        const Math::Vector<float, 3> delta(-4.0f * x[0], -4.0f * x[1], -4.0f * x[2]);
        const Math::SE2<float> E = Math::SE2<float>::exp(delta);
        // Composes pose * E, with the increment on the target's side. The old rotation is needed
        // here, so pose is replaced only after both parts are computed.
        const Math::Vector<float, 2> newT = pose.translation() + pose.rotation() * E.translation();
        const Math::Matrix<float, 2, 2> newR = orthonormalised(pose.rotation() * E.rotation());
        pose = Math::SE2<float>(newR, newT);
        if (iterationEnds(k, maxIterations, x[0] * x[0] + x[1] * x[1] + x[2] * x[2], error, numPixels, firstError,
                          result))
            break;
    }
    return true;
}

}  // namespace CV
}  // namespace AR

namespace AR {
namespace CV {

namespace {

// Column range of row y: inside the ranges of y - 1, y + 1 and one pixel in
// from those of y.
inline void columnRange(const unsigned short* ranges, unsigned int y, unsigned int width, int& x0, int& x1) {
    // Needs 1 <= y and a row y + 1, as both neighbours are read. An empty range (0, 0) gives an
    // end of at most 0 and so removes the rows next to it as well.
    x0 = std::max(std::max(int(ranges[2 * (y - 1)]), int(ranges[2 * y]) + 1), int(ranges[2 * (y + 1)]));
    x1 = std::min(std::min(int(ranges[2 * (y - 1) + 1]), int(ranges[2 * y + 1]) - 1), int(ranges[2 * (y + 1) + 1]));
    x0 = std::max(x0, 1);
    x1 = std::min(x1, int(width) - 1);
}

// 32-bit products and sums wrap as the vector unit's do, without overflowing
// a signed int (large images with strong gradients leave the 32-bit range).
inline int32_t wrapMul(int32_t a, int32_t b) { return int32_t(uint32_t(a) * uint32_t(b)); }
inline int32_t wrapAdd(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }

}  // namespace

// Overwrites H, b and error but adds to count, so the caller must zero count first. For an odd
// width or height it returns with all outputs as they were.
void vslJacobianSim2f32_int(const unsigned char* warped, const unsigned short* rowRanges, const unsigned char* target,
                            const short* dx, const short* dy, unsigned int width, unsigned int height,
                            unsigned int stride, float* H, float* b, float* error, unsigned int* count) {
    if ((width % 2) != 0 || (height % 2) != 0) return;
    int64_t total[15] = {};
    // Exact centre only for even sizes: a width of 8 gives 4, whereas 7 would give 3 instead of
    // 3.5.
    const int hw = int(width / 2), hh = int(height / 2);
    for (unsigned int y = 1; y + 1 < height; ++y) {
        int x0, x1;
        columnRange(rowRanges, y, width, x0, x1);
        if (x0 >= x1) continue;
        // Sums of one row: 0 to 9 hold the upper triangle of H row by row, 10 to 13 hold b, and 14
        // the absolute error. They wrap at 32 bits and are widened only after the row; summing
        // straight into 64 bits would change results whenever a row overflows.
        int32_t row[15] = {};
        for (int x = x0; x < x1; ++x) {
            const size_t at = size_t(y) * stride + size_t(x);
            const int32_t gx = int32_t(warped[at + 1]) - int32_t(warped[at - 1]) + dx[at];
            const int32_t gy = int32_t(warped[at + stride]) - int32_t(warped[at - stride]) + dy[at];
            const int32_t r = int32_t(warped[at]) - int32_t(target[at]);
            const int32_t xc = x - hw, yc = int32_t(y) - hh;
            const int32_t J[4] = {gx, gy, xc * gy - yc * gx, xc * gx + yc * gy};
            int k = 0;
            for (int i = 0; i < 4; ++i)
                for (int j = i; j < 4; ++j) row[k] = wrapAdd(row[k], wrapMul(J[i], J[j])), ++k;
            for (int i = 0; i < 4; ++i) row[10 + i] = wrapAdd(row[10 + i], wrapMul(J[i], r));
            row[14] += r < 0 ? -r : r;
        }
        for (int k = 0; k < 15; ++k) total[k] += int64_t(row[k]);
        *count += unsigned(x1 - x0);
    }
    // 65025 is 255 squared, because entries of H and b are products of two grey-level quantities.
    // The absolute error holds one such factor and takes 1/255.
    const float scale = 1.0f / 65025.0f;
    // Has to walk the pairs in the same order as the accumulation above: (0,0), (0,1) up to (3,3).
    int k = 0;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) H[i * 4 + j] = j >= i ? float(total[k++]) * scale : 0.0f;
    for (int i = 0; i < 4; ++i) b[i] = float(total[10 + i]) * scale;
    *error = float(total[14]) * kInv255;
}

// Floating-point counterpart for sizes of either parity. It clears its outputs itself, count
// included, and keeps a half-pixel centre such as 3.5 for a width of 7.
void vslJacobianSim2f32(const unsigned char* warped, const unsigned short* rowRanges, const unsigned char* target,
                        const short* dx, const short* dy, unsigned int width, unsigned int height, unsigned int stride,
                        float* H, float* b, float* error, unsigned int* count) {
    for (int i = 0; i < 16; ++i) H[i] = 0.0f;
    for (int i = 0; i < 4; ++i) b[i] = 0.0f;
    *error = 0.0f;
    *count = 0;
    const float cx = float(width) * 0.5f, cy = float(height) * 0.5f;
    for (unsigned int y = 1; y + 1 < height; ++y) {
        int x0, x1;
        columnRange(rowRanges, y, width, x0, x1);
        for (int x = x0; x < x1; ++x) {
            const size_t at = size_t(y) * stride + size_t(x);
            const float gx = (float(int(warped[at + 1]) - int(warped[at - 1])) + float(dx[at])) * kInv255;
            const float gy = (float(int(warped[at + stride]) - int(warped[at - stride])) + float(dy[at])) * kInv255;
            const float r = float(int(warped[at]) - int(target[at])) * kInv255;
            const float xc = float(x) - cx, yc = float(y) - cy;
            // The fourth entry is the derivative by scale: growth about the centre moves a pixel
            // along (xc, yc).
            const float J[4] = {gx, gy, xc * gy - yc * gx, xc * gx + yc * gy};
            for (int i = 0; i < 4; ++i) {
                for (int j = i; j < 4; ++j) H[i * 4 + j] += J[i] * J[j];
                b[i] += J[i] * r;
            }
            *error += std::fabs(r);
        }
        if (x1 > x0) *count += unsigned(x1 - x0);
    }
}

// Same course as findSE2 with scale as a fourth unknown, and with the same meaning of the return
// value.
bool ESM::findSim2(const Image8& image, const Image8& target, Math::Sim2<float>& pose, Scratch& scratch,
                   Result& result, const Math::Sim2<float>& initialPose, int maxIterations) {
    if (!setUpSearch(image, target, scratch, result)) return false;
    const int w = target.size().getItem(0);
    const int h = target.size().getItem(1);
    // The integer routine walks the visible size.
    const int ww = scratch.warped.size().getItem(0);
    const int wh = scratch.warped.size().getItem(1);
    const bool odd = isOdd(scratch.warped.size());
    if (odd) {
        AR_LOG_WARNING(
            "ESM::findSim2(): PERFORMANCE WARNING - Target image has odd size %dx%d - need to fall back to "
            "slower implementation",
            ww, wh);
    }
    pose = initialPose;
    const Math::Vector<float, 2> c(float(w) * 0.5f, float(h) * 0.5f);
    float firstError = 0.0f;
    for (int k = 1;; ++k) {
        float error = 0.0f;
        const Math::Matrix<float, 2, 2> R = orthonormalised(orthonormalised(pose.rotation()));
        const float s = pose.scale();
        const Math::Vector<float, 2> t = c + s * pose.translation() - R * c;
        const float m[6] = {s * R.getItem(0, 0), s * R.getItem(0, 1), t.getItem(0),
                            s * R.getItem(1, 0), s * R.getItem(1, 1), t.getItem(1)};
        scratch.warpedEdges.resize(uint32_t(wh));
        vslTransformAffineClippedu8(image.pixels(), w, h, int(image.getStride()), m, scratch.warped.pixels(), ww, wh,
                                    int(scratch.warped.getStride()),
                                    reinterpret_cast<int32_t*>(&scratch.warpedEdges[0]));
        // Visible rows are enough here, since both Jacobian routines are given the visible height
        // and read no range beyond it.
        scratch.warpedEdges16.resize(scratch.warpedEdges.size());
        for (uint32_t i = 0; i < scratch.warpedEdges.size(); ++i) {
            scratch.warpedEdges16[i] = Math::Vector<unsigned short, 2>(
                (unsigned short)scratch.warpedEdges[i].getItem(0), (unsigned short)scratch.warpedEdges[i].getItem(1));
        }
        float H[16] = {};
        float b[4] = {};
        // The zero matters for the integer routine, which adds to it.
        unsigned int count = 0;
        const unsigned short* ranges = reinterpret_cast<const unsigned short*>(&scratch.warpedEdges16[0]);
        // One pitch serves the warped image, the target and both gradients, which holds because
        // the setup gave them all the target's buffer size.
        const unsigned int stride = unsigned(target.bufferSize().getItem(0));
        if (odd) {
            vslJacobianSim2f32(scratch.warped.pixels(), ranges, target.pixels(), scratch.dx.pixels(),
                               scratch.dy.pixels(), unsigned(w), unsigned(h), stride, H, b, &error, &count);
        } else {
            vslJacobianSim2f32_int(scratch.warped.pixels(), ranges, target.pixels(), scratch.dx.pixels(),
                                   scratch.dy.pixels(), unsigned(w), unsigned(h), stride, H, b, &error, &count);
        }
        const int numPixels = int(count);
        result.numPixels = numPixels;
        float x[4];
        solveCholesky<4>(H, b, x);
        const Math::SE2<float> E = Math::SE2<float>::exp(Math::Vector<float, 3>(-4.0f * x[0], -4.0f * x[1], -4.0f * x[2]));
        // First-order scale factor of the step: x[3] = 0.01 gives 0.96 and takes a scale of 1.25
        // to 1.2.
        const float sigma = 1.0f - 4.0f * x[3];
        const Math::Vector<float, 2> newT = pose.translation() + sigma * (pose.rotation() * E.translation());
        const Math::Matrix<float, 2, 2> newR = orthonormalised(pose.rotation() * E.rotation());
        pose = Math::Sim2<float>(newR, newT, pose.scale() * sigma);
        // The scale component counts towards the step length too, so the search goes on while only
        // the scale is still changing.
        if (iterationEnds(k, maxIterations, x[0] * x[0] + x[1] * x[1] + x[2] * x[2] + x[3] * x[3], error, numPixels,
                          firstError, result))
            break;
    }
    return true;
}

}  // namespace CV
}  // namespace AR
