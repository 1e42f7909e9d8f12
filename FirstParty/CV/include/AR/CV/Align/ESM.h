// Aligns an 8-bit image to an equally sized target by efficient second-order
// minimisation under an SE2 motion about the image centre: the image is warped
// by the current estimate, each pixel's Jacobian uses the sum of the target's
// and the warped image's gradients, and Gauss-Newton steps update the motion.
// The motion maps target pixel coordinates to image coordinates.
#ifndef AR_CV_ALIGN_ESM_H
#define AR_CV_ALIGN_ESM_H

#include "AR/CV/Image/Image.h"
#include "AR/Common/Vector.h"
#include "AR/Math/Matrix.h"
#include "AR/Math/SE2.h"
#include "AR/Math/Sim2.h"
#include "AR/Math/Vector.h"

namespace AR {
namespace CV {

class ESM {
public:
    typedef Image<short> GradientImage;

    // The motion and appearance models of the homography estimator, defined
    // with it in AR/CV/Align/ESMEstimator.h.
    template <class FLOAT, int N>
    struct Homography;
    template <class FLOAT, class PIXEL>
    struct StaticAppearance;
    template <class FLOAT, class PIXEL>
    struct OffsetAppearance;
    template <class FLOAT, class PIXEL>
    struct BlurAppearance;

    // Kept by the caller between calls so the warped image and the row ranges
    // are reused.
    struct Scratch {
        typedef Common::Vector<Math::Vector<int, 2>, Common::VectorGrowConstant<16>, Common::VectorAllocAligned<16>>
            WarpedEdgesVector;
        typedef Common::Vector<Math::Vector<unsigned short, 2>, Common::VectorGrowConstant<16>,
                               Common::VectorAllocAligned<16>>
            WarpedEdges16Vector;
        Image8 warped;
        GradientImage dx;
        GradientImage dy;
        WarpedEdgesVector warpedEdges;
        WarpedEdges16Vector warpedEdges16;
    };

    struct Result {
        // Mean absolute residual (in units of 1/255) of the last iteration.
        float error = 1e9f;
        int numPixels = 0;
    };

    // Horizontal and vertical central differences of image, border zeroed.
    static void makeGradients(const Image8& image, GradientImage& dx, GradientImage& dy);
    // False for different sizes or failed allocations; otherwise the caller
    // judges the result by its error and pixel count.
    static bool findSE2(const Image8& image, const Image8& target, Math::SE2<float>& pose, Scratch& scratch,
                        Result& result, const Math::SE2<float>& initialPose, int maxIterations);
    // The same under a similarity (rotation, translation, scale about the centre).
    static bool findSim2(const Image8& image, const Image8& target, Math::Sim2<float>& pose, Scratch& scratch,
                         Result& result, const Math::Sim2<float>& initialPose, int maxIterations);
    // The SE2 normal equations (upper triangle) over the valid pixels; returns
    // the number of pixels used.
    template <class WARPED_PIX>
    static int accumulateJacobianSE2_int(const Image<WARPED_PIX>& warped, const Scratch::WarpedEdgesVector& warpedEdges,
                                         const Image8& target, const GradientImage& targetDx,
                                         const GradientImage& targetDy, Math::Matrix33F& H, Math::Vec3F& b,
                                         float& error);
};

// Sim2 normal equations (parameters t_x, t_y, theta, scale; H row-major 4 x 4,
// upper triangle) of a warped image against a target; all images share the row
// pitch `stride` in pixels. The integer routine returns at once for odd sizes
// and adds to count; the float routine clears its outputs first.
void vslJacobianSim2f32_int(const unsigned char* warped, const unsigned short* rowRanges, const unsigned char* target,
                            const short* dx, const short* dy, unsigned int width, unsigned int height,
                            unsigned int stride, float* H, float* b, float* error, unsigned int* count);
void vslJacobianSim2f32(const unsigned char* warped, const unsigned short* rowRanges, const unsigned char* target,
                        const short* dx, const short* dy, unsigned int width, unsigned int height, unsigned int stride,
                        float* H, float* b, float* error, unsigned int* count);

}  // namespace CV
}  // namespace AR

#endif
