// Aligns an 8-bit template with an 8-bit image by efficient second-order
// minimisation of the squared intensity differences, the image being resampled
// into the template frame through a 3x3 matrix H: a full homography (8
// parameters, perspective warp) or translation, rotation and isotropic scale (4
// parameters, affine warp through the vision library), with a static,
// brightness-offset or blur-weighted appearance. Each step solves the normal
// equations of the mean of the image's and the template's gradients and applies
// H <- H * exp(-sum d_i G_i) over the generators G_i below.
//
// A pure computation on its arguments: no state between alignments, no log
// lines, no threads. The working images live for one ESMOptimize call.
#ifndef AR_CV_ALIGN_ESMESTIMATOR_H
#define AR_CV_ALIGN_ESMESTIMATOR_H

#include "AR/CV/Align/ESM.h"
#include "AR/CV/Image/Image.h"
#include "AR/Common/MemoryBlock.h"
#include "AR/Common/Vector.h"
#include "AR/Math/Matrix.h"
#include "AR/Math/Vector.h"

namespace AR {
namespace CV {

// The outcome of one alignment; rmsError 1e100 marks a failure.
struct ESMResult {
    double ssd;         // squared residuals over the pixels evaluated after the last update
    double stepNorm;    // length of the last solved parameter vector, offset included
    double rmsError;    // sqrt(ssd / numPixels)
    int numPixels;      // pixels evaluated after the last update
    int numIterations;  // updates applied to H
};

// H maps centred template coordinates (x - cx, y - cy, 1) to image pixels. The
// generators, in parameter order: x and y translation, rotation, isotropic scale
// diag(1, 1, -2), and for 8 parameters stretch diag(1, -1, 0), shear and the two
// perspective terms.
template <class FLOAT, int N>
struct ESM::Homography {
    static_assert(N == 8 || N == 4, "a full homography or a similarity");
    static constexpr int NUM_PARAMETERS = N;
    // The full model divides by the third component; the similarity reads the
    // upper-left 2x2 block as it is and the translation divided by H22.
    static constexpr bool PERSPECTIVE = N == 8;

    Homography() : H(Math::IdentityMatrix(3)) {}

    // The template centre: ((w + 1) / 2, (h + 1) / 2) for the full model, the
    // integer halves (w / 2, h / 2) of the vision library's warp for the similarity.
    static FLOAT centreX(int width) { return PERSPECTIVE ? FLOAT(width + 1) / FLOAT(2) : FLOAT(width / 2); }
    static FLOAT centreY(int height) { return PERSPECTIVE ? FLOAT(height + 1) / FLOAT(2) : FLOAT(height / 2); }

    // The image position of the centred template coordinate u under H, as the warp samples it.
    Math::Vector<FLOAT, 2> map(const Math::Vector<FLOAT, 2>& u) const {
        const FLOAT x = H.getItem(0, 0) * u.getItem(0) + H.getItem(0, 1) * u.getItem(1);
        const FLOAT y = H.getItem(1, 0) * u.getItem(0) + H.getItem(1, 1) * u.getItem(1);
        if (!PERSPECTIVE) {
            return Math::Vector<FLOAT, 2>(x + H.getItem(0, 2) / H.getItem(2, 2), y + H.getItem(1, 2) / H.getItem(2, 2));
        }
        const FLOAT z = H.getItem(2, 0) * u.getItem(0) + H.getItem(2, 1) * u.getItem(1) + H.getItem(2, 2);
        return Math::Vector<FLOAT, 2>((x + H.getItem(0, 2)) / z, (y + H.getItem(1, 2)) / z);
    }

    Math::Matrix<FLOAT, 3, 3> H;
};

// Residual = warped image - template.
template <class FLOAT, class PIXEL>
struct ESM::StaticAppearance {
    static constexpr int NUM_PARAMETERS = 0;
};

// Residual = warped image - template - offset: the image's brightness relative
// to the template, estimated with the motion as one more parameter.
template <class FLOAT, class PIXEL>
struct ESM::OffsetAppearance {
    static constexpr int NUM_PARAMETERS = 1;
    OffsetAppearance() : offset(0.0) {}
    double offset;
};

// The static residual, with the template's gradient weighed one half in the
// mean gradient (the template is the smoother of the two).
template <class FLOAT, class PIXEL>
struct ESM::BlurAppearance {
    static constexpr int NUM_PARAMETERS = 0;
};

class ESMEstimatorHelper {
public:
    typedef Math::Vector<int, 2> Gradient;
    typedef Image<Gradient> GradientImage;
    // Per template row the half-open column range (first, end) of the pixels in
    // use; (0, 0) is an empty row.
    typedef Math::Vector<int, 2> Span;
    typedef Common::Vector<Span> RowSpans;

    // Aligns the template with the image from the motion's H (and the offset of
    // the offset model) on: iterates while fewer than maxIterations updates were
    // applied, the step is longer than minStepNorm and the RMS residual above
    // minRmsError; at least one update is applied unless a failure comes first.
    // H and the offset hold the last applied update, also after a failure.
    template <class MOTION, class APPEARANCE>
    static ESMResult ESMOptimize(MOTION& motion, APPEARANCE& appearance, const Image8& templateImage,
                                 const GradientImage& templateGradient, const Image8& image, int maxIterations,
                                 double minStepNorm, double minRmsError);

    // out gets the image's size; each interior pixel the pair (I(x+1, y) - I(x-1, y),
    // I(x, y+1) - I(x, y-1)), twice the derivative. Border pixels are not written.
    static void gradient(const Image8& image, GradientImage& out);
    // The same at the pixels of the spans only, in rows 1 to h - 2; out must have
    // the image's size.
    static void gradient(const Image8& image, const RowSpans& spans, GradientImage& out);

    // Fills warped (the template's size) with the bilinear samples of the image at
    // H (x - cx, y - cy, 1), truncated; 128 where a sample leaves the image's
    // inner part. spans: (0, w) for every row.
    static void transformPerspective(Image8& warped, const Image8& image, const Math::Matrix33F& H, float cx, float cy,
                                     RowSpans& spans);
    // Fills warped through the vision library's float warp with the upper-left
    // block of H and the translation (H02, H12) / H22, when the whole patch lies
    // inside the image; otherwise leaves it. spans: (0, w) for every row.
    static void transformAffine(Image8& warped, const Image8& image, const Math::Matrix33F& H, RowSpans& spans);
    // Shrinks the spans by one pixel on every side (first and last row empty).
    static void erode(const RowSpans& spans, RowSpans& out);

    // The matrix exponential by scaling, the Taylor series and squaring.
    static Math::Matrix33F exp(const Math::Matrix33F& A);
    // The Taylor series summed until a term no longer changes the sum.
    static Math::Matrix33F exp_taylor(const Math::Matrix33F& B);
};

template <class MOTION, class APPEARANCE, class PIXEL = unsigned char,
          class GRADIENT = Math::Vector<int, 2, Math::Linear, Math::VectorOwner>>
class ESMEstimator {
public:
    ESMEstimator() : maxIterations(25), minStepNorm(1e-5), minRmsError(0.01) {}
    ESMEstimator(const ESMEstimator&) = delete;
    ESMEstimator& operator=(const ESMEstimator&) = delete;

    // templateImage becomes a copy of image, templateGradient its gradient.
    void setImage(const Image<PIXEL>& image) {
        if (&image != &templateImage) {
            templateImage.copyPixels(image.pixels(), image.size(), image.bufferSize(), Common::MEMORY_ALIGNMENT_16);
        }
        ESMEstimatorHelper::gradient(templateImage, templateGradient);
    }

    // The whole alignment with the estimator's own settings.
    ESMResult optimize(const Image<PIXEL>& image) {
        return ESMEstimatorHelper::ESMOptimize(motion, appearance, templateImage, templateGradient, image,
                                               maxIterations, minStepNorm, minRmsError);
    }

    MOTION motion;
    APPEARANCE appearance;
    Image<PIXEL> templateImage;
    Image<GRADIENT> templateGradient;
    int maxIterations;
    double minStepNorm;
    double minRmsError;
};

}  // namespace CV
}  // namespace AR

#endif
