/*
 * Exercises an iterative aligner that moves a homography, and for one appearance a brightness
 * offset, until a small template matches an image. The first tests check the helpers it is built
 * on: gradient, span erosion, matrix exponential and the two warps. The later ones run whole
 * alignments through align, which sets the limits, stores the template and calls optimize; the
 * starting H must be in the estimator before that. Results come back in two places, the returned
 * ESMResult and the estimator's own motion and appearance. Images come from fixed seeds or simple
 * formulas.
 */
#include "AR/CV/Align/ESMEstimator.h"

#include "AR/CV/Image/Image.h"
#include "AR/Common/MemoryBlock.h"
#include "AR/Math/Matrix.h"
#include "AR/Math/Vector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

using AR::CV::ESM;
using AR::CV::ESMEstimator;
using AR::CV::ESMEstimatorHelper;
using AR::CV::ESMResult;
using AR::CV::Image8;
using AR::CV::PixelPos;
using AR::Math::Matrix33F;

namespace {

// The two motions measure template coordinates from different centres: for 12 pixels the
// eight-parameter one uses 6.5 and the four-parameter one 6. A starting H made for one is half a
// pixel off for the other.
typedef ESM::Homography<float, 8> Full;
typedef ESM::Homography<float, 4> Similarity;
typedef ESM::StaticAppearance<float, unsigned char> Static;
// The residual is warped pixel minus template pixel minus offset, so a template darker than the
// image by 20 ends with an offset of +20.
typedef ESM::OffsetAppearance<float, unsigned char> Offset;
typedef ESM::BlurAppearance<float, unsigned char> Blur;

const AR::Common::MEMORY_ALIGNMENT A16 = AR::Common::MEMORY_ALIGNMENT_16;

// An image of the given size whose row pitch is larger than its width, filled by f.
template <class F>
void makeImage(Image8& image, int width, int height, F f) {
    // The five extra columns hold 0xEE and f is not asked for them. Code that steps through rows
    // by the width instead of the stride, or reads past the last column, therefore gets wrong
    // values. Results of f must lie in 0 to 255, as the cast to uint8_t wraps others.
    image.allocPixels(PixelPos(width, height), PixelPos(width + 5, height), A16);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width + 5; ++x) image.atInternal(x, y) = uint8_t(x < width ? f(x, y) : 0xEE);
}

Image8 randomImage(int width, int height, unsigned seed) {
    std::mt19937 rng(seed);
    Image8 image;
    // Pixels are drawn row by row and none for the padding, so the seed and size alone decide the
    // content.
    makeImage(image, width, height, [&](int, int) { return int(rng() % 256); });
    return image;
}

// A smooth texture: a sum of eight plane waves of 6 to 14 pixels, values in [20, 236].
struct Texture {
    static constexpr double kShortest = 6.0, kLongest = 14.0;
    explicit Texture(unsigned seed) {
        std::mt19937 rng(seed);
        // The standard fixes the numbers of mt19937 but not how this distribution uses them, so
        // one seed can give different textures with different standard libraries.
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        for (Wave& w : waves) {
            // The angle is drawn before the length, as declarators are evaluated in order;
            // swapping them changes the textures of all seeds.
            const double angle = 6.2832 * unit(rng), length = kShortest + (kLongest - kShortest) * unit(rng);
            w.kx = 6.2832 / length * std::cos(angle);
            w.ky = 6.2832 / length * std::sin(angle);
            w.phase = 6.2832 * unit(rng);
        }
    }
    double operator()(double x, double y) const {
        double v = 128.0;
        // Eight waves of 13.5 add up to at most 108 around 128, so every value fits a byte without
        // clamping.
        for (const Wave& w : waves) v += 13.5 * std::sin(w.kx * x + w.ky * y + w.phase);
        return v;
    }
    struct Wave {
        double kx, ky, phase;
    };
    Wave waves[8];
};

// (x, y) through H, divided by the third component.
void apply(const Matrix33F& H, double x, double y, double& outX, double& outY) {
    // The double precision reference for the estimator's own map. The third component must not be
    // zero.
    const double X = H.getItem(0, 0) * x + H.getItem(0, 1) * y + H.getItem(0, 2);
    const double Y = H.getItem(1, 0) * x + H.getItem(1, 1) * y + H.getItem(1, 2);
    const double Z = H.getItem(2, 0) * x + H.getItem(2, 1) * y + H.getItem(2, 2);
    outX = X / Z;
    outY = Y / Z;
}

// Runs one alignment from the H that the caller has put in the estimator. The estimator is taken
// by reference because the tests read the final H and offset from it afterwards. setImage has to
// come before optimize, which needs the template and its gradient.
template <class MOTION, class APPEARANCE>
ESMResult align(ESMEstimator<MOTION, APPEARANCE>& estimator, const Image8& templ, const Image8& image, int limit,
                double minStep = 1e-5, double minRms = 0.01) {
    estimator.maxIterations = limit;
    estimator.minStepNorm = minStep;
    estimator.minRmsError = minRms;
    estimator.setImage(templ);
    return estimator.optimize(image);
}

// The 12 x 12 block whose top-left pixel is (x0, y0).
Image8 block(const Image8& image, int x0, int y0, int size = 12) {
    // The copy goes through makeImage, so the block has its own padding and does not share the
    // image's memory. The block must lie inside the image.
    Image8 out;
    makeImage(out, size, size, [&](int x, int y) { return int(image.at(x0 + x, y0 + y)); });
    return out;
}

// Template coordinates count from the template's centre, so (x, y) is the place in the image where
// that centre lands.
Matrix33F translation(float x, float y) { return Matrix33F(1, 0, x, 0, 1, y, 0, 0, 1); }

}  // namespace

// The gradient is the plain difference of the two neighbours without division by two, a value from
// -255 to 255. The border has no neighbour on one side and is left out of the check.
TEST(ESMEstimatorHelper, GradientHoldsTwiceTheDerivativeInside) {
    const Image8 image = randomImage(9, 7, 1);
    ESMEstimatorHelper::GradientImage g;
    ESMEstimatorHelper::gradient(image, g);
    ASSERT_EQ(image.size(), g.size());
    for (int y = 1; y < 6; ++y) {
        for (int x = 1; x < 8; ++x) {
            EXPECT_EQ(int(image.at(x + 1, y)) - int(image.at(x - 1, y)), g.at(x, y).getItem(0));
            EXPECT_EQ(int(image.at(x, y + 1)) - int(image.at(x, y - 1)), g.at(x, y).getItem(1));
        }
    }

    // The span form visits only the listed columns of rows 1 to h - 2.
    ESMEstimatorHelper::GradientImage partial;
    partial.allocPixels(image.size(), A16);
    // 999 is beyond any possible gradient, so an element that the span form did not write can be
    // told apart.
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x) partial.at(x, y) = AR::Math::Vector<int, 2>(999, 999);
    ESMEstimatorHelper::RowSpans spans;
    // Spans are half-open: (2, 5) means columns 2, 3 and 4. Rows 0 and 6 are listed as well, but
    // must be skipped for lack of a row above or below.
    for (int y = 0; y < 7; ++y) spans.push_back(ESMEstimatorHelper::Span(2, 5));
    ESMEstimatorHelper::gradient(image, spans, partial);
    for (int y = 0; y < 7; ++y) {
        for (int x = 0; x < 9; ++x) {
            const bool listed = y >= 1 && y <= 5 && x >= 2 && x < 5;
            EXPECT_EQ(listed ? g.at(x, y).getItem(0) : 999, partial.at(x, y).getItem(0)) << x << "," << y;
        }
    }
}

// A pixel survives when it and its four direct neighbours are covered, which is what the central
// differences need. Each span loses one column at both ends and is then cut to the unshrunk spans
// above and below; the first and last rows become empty.
TEST(ESMEstimatorHelper, ErodeShrinksTheSpansOnEverySide) {
    typedef ESMEstimatorHelper::Span Span;
    struct Case {
        std::vector<Span> in, out;
    };
    const Case cases[] = {
        {{}, {}},
        {{Span(0, 5)}, {Span(0, 0)}},
        {{Span(0, 5), Span(0, 5)}, {Span(0, 0), Span(0, 0)}},
        {{Span(0, 5), Span(0, 5), Span(0, 5)}, {Span(0, 0), Span(1, 4), Span(0, 0)}},
        {{Span(0, 9), Span(2, 6), Span(1, 8), Span(0, 9)}, {Span(0, 0), Span(3, 5), Span(2, 6), Span(0, 0)}},
        // first > end empties the row; first == end is an empty span that stays.
        {{Span(0, 3), Span(3, 9), Span(0, 9)}, {Span(0, 0), Span(0, 0), Span(0, 0)}},
        {{Span(0, 4), Span(3, 9), Span(0, 9)}, {Span(0, 0), Span(4, 4), Span(0, 0)}},
    };
    // In the fifth case, row 2 holds (1, 8): it shrinks to (2, 7) and the row above, (2, 6), cuts
    // it to (2, 6). In the last case row 1 starts at 3 + 1 = 4 and is cut at 4 by the row above,
    // which gives the empty span (4, 4).
    for (const Case& c : cases) {
        ESMEstimatorHelper::RowSpans in, out;
        for (const Span& s : c.in) in.push_back(s);
        ESMEstimatorHelper::erode(in, out);
        ASSERT_EQ(c.out.size(), out.size());
        for (size_t i = 0; i < c.out.size(); ++i) {
            EXPECT_EQ(c.out[i].getItem(0), out[uint32_t(i)].getItem(0)) << i;
            EXPECT_EQ(c.out[i].getItem(1), out[uint32_t(i)].getItem(1)) << i;
        }
    }
}

TEST(ESMEstimatorHelper, ExponentialMatchesTheDoublePrecisionSeries) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (int trial = 0; trial < 200; ++trial) {
        // The first hundred matrices have elements up to 0.05, near the small updates of an
        // alignment; the others go up to 2.
        const double scale = trial < 100 ? 0.05 : 2.0;
        double a[9];
        for (double& v : a) v = scale * unit(rng);
        Matrix33F A;
        // The reference below starts from these rounded floats and not from a, so the conversion
        // to float does not count as an error of exp.
        for (int i = 0; i < 9; ++i) A.getItem(size_t(i / 3), size_t(i % 3)) = float(a[i]);
        // Reference: 60 terms of the series in double precision.
        double sum[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, term[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        // Each term is A times the previous one divided by k, hence A^k / k!. The product goes
        // into next first because every element of it still reads the old term. With elements up
        // to 2, the terms are negligible long before the sixtieth.
        for (int k = 1; k < 60; ++k) {
            double next[9];
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    next[3 * r + c] =
                        (double(A.getItem(size_t(r), 0)) * term[c] + double(A.getItem(size_t(r), 1)) * term[3 + c] +
                         double(A.getItem(size_t(r), 2)) * term[6 + c]) /
                        k;
            for (int i = 0; i < 9; ++i) {
                term[i] = next[i];
                sum[i] += term[i];
            }
        }
        const Matrix33F E = ESMEstimatorHelper::exp(A);
        // The allowed error grows with the largest element of the result, since the elements of a
        // large exponential carry a larger absolute rounding error.
        double largest = 0;
        for (double v : sum) largest = std::max(largest, std::fabs(v));
        for (int i = 0; i < 9; ++i)
            // Single precision, and up to four squarings for the larger matrices.
            EXPECT_NEAR(sum[i], E.getItem(size_t(i / 3), size_t(i % 3)), (trial < 100 ? 1e-6 : 1e-5) * (1.0 + largest))
                << trial << " " << i;
    }
    const Matrix33F zero(0, 0, 0, 0, 0, 0, 0, 0, 0);
    const Matrix33F I = ESMEstimatorHelper::exp(zero);
    // The exponential of zero must be exactly the identity; indices 0, 4 and 8 are the diagonal.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(i % 4 == 0 ? 1.0f : 0.0f, I.getItem(size_t(i / 3), size_t(i % 3)));
    // A NaN must neither keep exp from returning nor be hidden in the result.
    const Matrix33F nan = ESMEstimatorHelper::exp(Matrix33F(NAN, 0, 0, 0, 0, 0, 0, 0, 0));
    EXPECT_TRUE(std::isnan(nan.getItem(0, 0)));
}

TEST(ESMEstimatorHelper, PerspectiveWarpSamplesBilinearlyAnd128Outside) {
    const Image8 image = randomImage(40, 30, 7);
    Image8 warped;
    warped.allocPixels(PixelPos(12, 12), A16);
    ESMEstimatorHelper::RowSpans spans;
    // Centre (6.5, 6.5); the patch reaches from x = -3.75 to 7.25: the columns
    // whose sample falls below 1.5 or at 38.5 and beyond are 128.
    const Matrix33F H = translation(2.25f, 20.5f);
    ESMEstimatorHelper::transformPerspective(warped, image, H, 6.5f, 6.5f, spans);
    ASSERT_EQ(12u, spans.size());
    // The spans stay full even though columns 0 to 5 are filled with 128 here: this warp marks
    // outside samples by value, not by a shorter span.
    for (uint32_t y = 0; y < 12; ++y) {
        EXPECT_EQ(0, spans[y].getItem(0));
        EXPECT_EQ(12, spans[y].getItem(1));
    }
    for (int y = 0; y < 12; ++y) {
        for (int x = 0; x < 12; ++x) {
            const double sx = x - 6.5 + 2.25, sy = y - 6.5 + 20.5;
            // The limits are 2 and the image size minus 1, applied to the position plus one half.
            // Column 5 samples x = 0.75, and 1.25 is too small; column 6 samples 1.75, and 2.25
            // passes, which mixes image columns 1 and 2 with weights 0.25 and 0.75.
            if (!(sx + 0.5 >= 2.0 && sx + 0.5 < 39.0 && sy + 0.5 >= 2.0 && sy + 0.5 < 29.0)) {
                EXPECT_EQ(128, warped.at(x, y)) << x << "," << y;
                continue;
            }
            const int x0 = int(sx), y0 = int(sy);
            const double fx = sx - x0, fy = sy - y0;
            const double top = image.at(x0, y0) + fx * (image.at(x0 + 1, y0) - image.at(x0, y0));
            const double bottom = image.at(x0, y0 + 1) + fx * (image.at(x0 + 1, y0 + 1) - image.at(x0, y0 + 1));
            // The warp truncates the interpolated value, so rounding here would differ by one in
            // many pixels.
            EXPECT_EQ(int(top + fy * (bottom - top)), warped.at(x, y)) << x << "," << y;
        }
    }
}

TEST(ESMEstimatorHelper, AffineWarpLeavesThePatchWhenACornerIsOutside) {
    const Image8 image = randomImage(40, 30, 8);
    Image8 warped;
    warped.allocPixels(PixelPos(12, 12), A16);
    // The affine warp does not write the patch when it refuses, so the test lays down the 128
    // itself and looks for it afterwards.
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x) warped.at(x, y) = 128;
    ESMEstimatorHelper::RowSpans spans;
    // Centre 6: the left corners reach 5.9 - 6 < 0.
    ESMEstimatorHelper::transformAffine(warped, image, translation(5.9f, 15.0f), spans);
    ASSERT_EQ(12u, spans.size());
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x) ASSERT_EQ(128, warped.at(x, y));
    // t is (H02, H12) / H22 and the 2x2 block is taken as it is.
    ESMEstimatorHelper::transformAffine(warped, image, Matrix33F(2, 0, 40, 0, 2, 30, 0, 0, 2), spans);
    // With H22 = 2 the shift becomes (20, 15), but the block keeps its factor of 2. Column 0 reads
    // image column 20 - 12 = 8 and column 11 reads 30. All samples fall on whole pixels, so the
    // values must match exactly.
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x) ASSERT_EQ(image.at(20 + 2 * (x - 6), 15 + 2 * (y - 6)), warped.at(x, y));
}

TEST(ESMEstimator, SetImageCopiesTheTemplateAndItsGradient) {
    const Image8 templ = randomImage(12, 12, 9);
    ESMEstimator<Full, Static> estimator;
    estimator.setImage(templ);
    ASSERT_EQ(templ.size(), estimator.templateImage.size());
    // Different addresses show that the estimator owns a copy and does not borrow the caller's
    // pixels.
    EXPECT_NE(templ.pixels(), estimator.templateImage.pixels());
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x) ASSERT_EQ(templ.at(x, y), estimator.templateImage.at(x, y));
    EXPECT_EQ(int(templ.at(5, 4)) - int(templ.at(3, 4)), estimator.templateGradient.at(4, 4).getItem(0));
    // Its own template: no copy onto itself, the gradient again.
    estimator.setImage(estimator.templateImage);
    EXPECT_EQ(int(templ.at(4, 5)) - int(templ.at(4, 3)), estimator.templateGradient.at(4, 4).getItem(1));
}

// A template cut from the image, aligned by a whole-pixel translation: the first
// update is zero and the residuals vanish exactly.
TEST(ESMEstimator, ExactAlignmentEndsWithZeroSsd) {
    // A random image has strong differences between neighbours, so even a small misplacement would
    // leave a residual. The block's left column is image column 2, which the perspective warp
    // still accepts as 2 + 0.5 is at least 2.
    const Image8 image = randomImage(40, 30, 11);
    const Image8 templ = block(image, 2, 9);
    {
        ESMEstimator<Full, Static> estimator;
        estimator.motion.H = translation(2 + 6.5f, 9 + 6.5f);  // the perspective centre is (6.5, 6.5)
        const ESMResult r = align(estimator, templ, image, 25);
        // A perfect match leaves rmsError and stepNorm at 1e100, the value also seen when no
        // result was reached. A caller who wants to recognise it has to look at ssd.
        EXPECT_EQ(1e100, r.rmsError);
        EXPECT_EQ(0.0, r.ssd);
        EXPECT_EQ(1e100, r.stepNorm);
        EXPECT_EQ(100, r.numPixels);  // columns and rows 1 to 10
        EXPECT_EQ(1, r.numIterations);
        EXPECT_FLOAT_EQ(8.5f, estimator.motion.H.getItem(0, 2));
    }
    {
        ESMEstimator<Similarity, Blur> estimator;
        estimator.motion.H = translation(2 + 6.0f, 9 + 6.0f);  // the affine centre is (6, 6)
        const ESMResult r = align(estimator, templ, image, 25);
        EXPECT_EQ(1e100, r.rmsError);
        EXPECT_EQ(0.0, r.ssd);
        EXPECT_EQ(100, r.numPixels);
        EXPECT_EQ(1, r.numIterations);
    }
}

// Without any gradient the equations for the motion are all zero and have no solution. The run
// ends before its first update: the result keeps its starting values and H is exactly as it was
// given.
TEST(ESMEstimator, UniformImagesCannotBeFactored) {
    Image8 flat;
    makeImage(flat, 30, 30, [](int, int) { return 90; });
    const Image8 templ = block(flat, 5, 5);
    ESMEstimator<Full, Offset> estimator;
    estimator.motion.H = translation(15, 15);
    const ESMResult r = align(estimator, templ, flat, 25);
    EXPECT_EQ(1e100, r.rmsError);
    EXPECT_EQ(0, r.numIterations);
    EXPECT_EQ(0, r.numPixels);
    EXPECT_EQ(1e100, r.ssd);
    EXPECT_EQ(1e100, r.stepNorm);
    EXPECT_EQ(translation(15, 15), estimator.motion.H);
}

// Erosion leaves nothing of such templates: of two rows both are border rows, and a span of two
// columns shrinks from (0, 2) to (1, 1). With no rows at all there is nothing to erode. None of
// this may end in an update.
TEST(ESMEstimator, TemplatesOfTwoRowsOrColumnsHaveNoPixels) {
    const Image8 image = randomImage(40, 30, 12);
    struct Case {
        int width, height;
    };
    for (const Case& c : {Case{12, 2}, Case{2, 12}, Case{12, 0}}) {
        Image8 templ;
        makeImage(templ, c.width, c.height, [](int x, int y) { return x * 7 + y * 3; });
        ESMEstimator<Full, Static> estimator;
        estimator.motion.H = translation(20, 15);
        const ESMResult r = align(estimator, templ, image, 25);
        EXPECT_EQ(1e100, r.rmsError) << c.width << "x" << c.height;
        EXPECT_EQ(0, r.numIterations);
        EXPECT_EQ(0, r.numPixels);
    }
}

// The limit is compared after an update has been applied, so zero behaves like one. The start is
// off by 0.7 and -0.4 pixels, which gives the update something to correct.
TEST(ESMEstimator, AnIterationLimitOfZeroOrOneAppliesOneUpdate) {
    const Texture texture(13);
    Image8 image;
    makeImage(image, 60, 60, [&](int x, int y) { return int(texture(x, y)); });
    const Image8 templ = block(image, 24, 24);
    for (int limit : {0, 1}) {
        ESMEstimator<Full, Static> estimator;
        estimator.motion.H = translation(24 + 6.5f + 0.7f, 24 + 6.5f - 0.4f);
        const ESMResult r = align(estimator, templ, image, limit);
        EXPECT_EQ(1, r.numIterations) << limit;
        EXPECT_EQ(100, r.numPixels);
        // Anything below 1e99 shows that a real error replaced the starting value of 1e100.
        EXPECT_LT(r.rmsError, 1e99);
    }
}

// The stopping tests are strict: a limit equal to the value reached stops.
TEST(ESMEstimator, StepNormOrRmsEqualToItsLimitStops) {
    const Texture texture(14);
    Image8 image;
    makeImage(image, 60, 60, [&](int x, int y) { return int(texture(x, y)); });
    const Image8 templ = block(image, 24, 24);
    const Matrix33F start = translation(24 + 6.5f + 1.3f, 24 + 6.5f - 0.9f);
    ESMEstimator<Full, Static> first;
    first.motion.H = start;
    // The values reached after one update become the limits of the later runs. The same start and
    // images repeat the same arithmetic, so those runs meet their limit exactly.
    const ESMResult one = align(first, templ, image, 1);
    ASSERT_EQ(1, one.numIterations);
    ESMEstimator<Full, Static> free;
    free.motion.H = start;
    // With the usual limits this start takes more than one update; otherwise the two checks below
    // would pass without showing anything.
    ASSERT_GT(align(free, templ, image, 25).numIterations, 1);

    // Just one limit is raised in each run, the other keeps its default, so the stop can be put
    // down to the one under test.
    ESMEstimator<Full, Static> byStep;
    byStep.motion.H = start;
    EXPECT_EQ(1, align(byStep, templ, image, 25, one.stepNorm, 0.01).numIterations);
    ESMEstimator<Full, Static> byRms;
    byRms.motion.H = start;
    EXPECT_EQ(1, align(byRms, templ, image, 25, 1e-5, one.rmsError).numIterations);
}

// An update that takes the squares of H's elements past 1e6 ends the alignment
// with that update kept. H is scaled as a whole (the perspective warp does not
// see the scale) so that its squares sit just below the limit at the start.
TEST(ESMEstimator, DivergedHomographyIsReportedAfterItsUpdate) {
    const Texture texture(15);
    Image8 image;
    makeImage(image, 60, 60, [&](int x, int y) { return int(texture(x, y)); });
    const Image8 templ = block(image, 24, 24);
    const float x0 = 24 + 6.5f - 0.6f, y0 = 24 + 6.5f;
    // The squares of an unscaled translation add up to x0 * x0 + y0 * y0 + 3, about 1827. Lambda,
    // about 23.4, brings the sum to 997000, which is 3000 below the limit. Moving x by 0.3 towards
    // the true position already adds nearly 10000, so the first update crosses it.
    const float lambda = std::sqrt((1e6f - 3000.0f) / (x0 * x0 + y0 * y0 + 3.0f));
    ESMEstimator<Full, Static> estimator;
    estimator.motion.H = translation(x0, y0) * lambda;
    const ESMResult r = align(estimator, templ, image, 25);
    EXPECT_EQ(1e100, r.rmsError);
    // The update is counted, but the errors and the pixel count keep their starting values.
    EXPECT_EQ(1, r.numIterations);
    EXPECT_EQ(1e100, r.ssd);
    EXPECT_EQ(1e100, r.stepNorm);
    EXPECT_EQ(0, r.numPixels);
    // Dividing by H22 removes the scale, so this compares positions in pixels. Without the update
    // it would still be x0.
    EXPECT_GT(estimator.motion.H.getItem(0, 2) / estimator.motion.H.getItem(2, 2), x0 + 0.3f)
        << "the diverged update is kept";
}

TEST(ESMEstimator, OffsetStepCountsInTheStepNormAndTheNextResiduals) {
    const Texture texture(16);
    Image8 image;
    makeImage(image, 60, 60, [&](int x, int y) { return int(texture(x, y)); });
    Image8 templ;
    // The texture does not go below 20, so subtracting 20 cannot wrap around.
    makeImage(templ, 12, 12, [&](int x, int y) { return int(image.at(24 + x, 24 + y)) - 20; });
    ESMEstimator<Full, Offset> estimator;
    // H starts at the true position, which leaves the offset as the only thing to correct. Its
    // step of 20 must then appear in the step norm.
    estimator.motion.H = translation(24 + 6.5f, 24 + 6.5f);
    const ESMResult r = align(estimator, templ, image, 1);
    EXPECT_EQ(1, r.numIterations);
    EXPECT_NEAR(20.0, estimator.appearance.offset, 1e-3);
    EXPECT_GT(r.stepNorm, 19.99);
    // The residuals after the update already use the new offset: recomputed from
    // the final H and offset.
    Image8 warped;
    warped.allocPixels(PixelPos(12, 12), A16);
    // Repeats the estimator's steps in their order: warp, erode the spans, then sum the squared
    // residuals. Taking the spans of the warp directly would count 144 pixels instead of 100.
    ESMEstimatorHelper::RowSpans rows, spans;
    ESMEstimatorHelper::transformPerspective(warped, image, estimator.motion.H, 6.5f, 6.5f, rows);
    ESMEstimatorHelper::erode(rows, spans);
    double ssd = 0;
    for (uint32_t y = 0; y < spans.size(); ++y) {
        for (int x = spans[y].getItem(0); x < spans[y].getItem(1); ++x) {
            const double e = double(int(warped.at(x, int(y))) - int(templ.at(x, int(y)))) - estimator.appearance.offset;
            ssd += e * e;
        }
    }
    EXPECT_EQ(100, r.numPixels);
    EXPECT_NEAR(ssd, r.ssd, 1e-9 * (1.0 + ssd));
}

TEST(ESMEstimator, BlurAppearanceWeighsTheTemplateGradientOneHalf) {
    const Texture texture(17);
    Image8 image;
    makeImage(image, 60, 60, [&](int x, int y) { return int(texture(x, y)); });
    const Image8 templ = block(image, 24, 24);
    // Both estimators get the same template, image and start, so a different first step can only
    // come from the appearance.
    const Matrix33F start = translation(24 + 6.5f + 0.8f, 24 + 6.5f + 0.5f);
    ESMEstimator<Full, Static> plain;
    ESMEstimator<Full, Blur> blur;
    plain.motion.H = start;
    blur.motion.H = start;
    const ESMResult a = align(plain, templ, image, 1);
    const ESMResult b = align(blur, templ, image, 1);
    EXPECT_EQ(a.numPixels, b.numPixels);
    EXPECT_NE(a.stepNorm, b.stepNorm);
}

namespace {

// The template of a known warp of the image: the bilinear sample of the image
// at the warped position, quantised as the instance's warp quantises (truncated
// for the perspective warp, rounded for the library's), less the brightness.
template <class MOTION>
Image8 renderTemplate(const Image8& image, const Matrix33F& truth, int size, double brightness) {
    Image8 templ;
    // The centre is asked from the motion, so the template is rendered in the same coordinates
    // that its warp will use.
    const double cx = MOTION::centreX(size), cy = MOTION::centreY(size);
    makeImage(templ, size, size, [&](int x, int y) {
        double X, Y;
        apply(truth, x - cx, y - cy, X, Y);
        // floor and not a plain cast, because a cast would round negative positions towards zero.
        // The sample also reads the next column and row, so the warped template must stay inside
        // the image.
        const int x0 = int(std::floor(X)), y0 = int(std::floor(Y));
        const double fx = X - x0, fy = Y - y0;
        const double top = image.at(x0, y0) + fx * (image.at(x0 + 1, y0) - image.at(x0, y0));
        const double bottom = image.at(x0, y0 + 1) + fx * (image.at(x0 + 1, y0 + 1) - image.at(x0, y0 + 1));
        const double v = top + fy * (bottom - top) - brightness;
        // Matching the warp's own quantisation matters: a template rounded where the warp
        // truncates would look about half a grey level brighter, which an appearance without an
        // offset cannot absorb.
        return MOTION::PERSPECTIVE ? int(v) : int(std::floor(v + 0.5));
    });
    return templ;
}

template <class MOTION, class APPEARANCE>
void expectRecovered(const Matrix33F& truth, const Matrix33F& start, double brightness, unsigned seed, int size) {
    // Builds an image, renders a template from it through truth, aligns from start and compares
    // where the template's corners land.
    const Texture texture(seed);
    Image8 image;
    makeImage(image, 100, 100, [&](int x, int y) { return int(std::floor(texture(x, y) + 0.5)); });
    const Image8 templ = renderTemplate<MOTION>(image, truth, size, brightness);
    ESMEstimator<MOTION, APPEARANCE> estimator;
    estimator.motion.H = start;
    const ESMResult r = align(estimator, templ, image, 25);
    // A perfect match (ssd exactly 0) is reported as a failure by design; H holds it all the same.
    ASSERT_TRUE(r.rmsError < 2.0 || r.ssd == 0.0) << "iterations " << r.numIterations;
    SCOPED_TRACE(testing::Message() << "rms " << r.rmsError << " iterations " << r.numIterations << " step "
                                    << r.stepNorm);
    const double cx = MOTION::centreX(size), cy = MOTION::centreY(size);
    // The comparison uses mapped corners instead of the elements of H, because the scale of a
    // homography is free. Corners move most under a wrong rotation, scale or perspective, so 0.05
    // pixels there bounds the error over the template. For size 12 and centre 6.5 they lie at -6.5
    // and 4.5.
    for (double u : {-cx, size - 1 - cx}) {
        for (double v : {-cy, size - 1 - cy}) {
            double tx, ty;
            apply(truth, u, v, tx, ty);
            const AR::Math::Vec2F got = estimator.motion.map(AR::Math::Vec2F(float(u), float(v)));
            EXPECT_NEAR(tx, got.getItem(0), 0.05) << u << "," << v;
            EXPECT_NEAR(ty, got.getItem(1), 0.05) << u << "," << v;
        }
    }
}

}  // namespace

// The start has no rotation, scale or perspective and is off by 0.7 and 0.6 pixels at the centre.
// At the corner (4.5, 4.5) truth gives about (55.05, 52.90) and the start (54.1, 53.7), which is
// close enough to converge within the 25 updates. The brightness differs for the Offset runs
// alone.
TEST(ESMEstimator, RecoversASmallHomographyWithEachAppearance) {
    const Matrix33F truth(1.03f, 0.03f, 50.3f, -0.02f, 0.98f, 48.6f, 0.0004f, -0.0003f, 1.0f);
    const Matrix33F start(1.0f, 0.0f, 49.6f, 0.0f, 1.0f, 49.2f, 0.0f, 0.0f, 1.0f);
    for (int size : {12, 24}) {
        SCOPED_TRACE(size);
        expectRecovered<Full, Static>(truth, start, 0.0, 21, size);
        expectRecovered<Full, Offset>(truth, start, 12.0, 22, size);
        expectRecovered<Full, Blur>(truth, start, 0.0, 23, size);
    }
}

// The truth turns by 0.06 radians and enlarges by 1.05, with a last row of (0, 0, 1), so four
// parameters can describe it exactly. The brightness of -9 makes the template brighter than the
// image, the opposite sign to the homography test; 236 + 9 still fits a byte.
TEST(ESMEstimator, RecoversASimilarityWithEachAppearance) {
    const float angle = 0.06f, scale = 1.05f;
    const Matrix33F truth(scale * std::cos(angle), -scale * std::sin(angle), 50.4f, scale * std::sin(angle),
                          scale * std::cos(angle), 49.3f, 0.0f, 0.0f, 1.0f);
    const Matrix33F start(1.0f, 0.0f, 49.5f, 0.0f, 1.0f, 50.0f, 0.0f, 0.0f, 1.0f);
    for (int size : {12, 24}) {
        SCOPED_TRACE(size);
        expectRecovered<Similarity, Static>(truth, start, 0.0, 24, size);
        expectRecovered<Similarity, Offset>(truth, start, -9.0, 25, size);
        expectRecovered<Similarity, Blur>(truth, start, 0.0, 26, size);
    }
}
