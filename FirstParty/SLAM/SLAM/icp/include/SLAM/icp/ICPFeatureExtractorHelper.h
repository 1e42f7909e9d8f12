// The image steps of the ICP feature extractor: edge-preserving bilateral
// filters of float depth maps (7x7, and 5x5 over the whole image or only around
// the sampling grid's nodes), nearest-sample subsampling and a grey picture of a
// depth map for debugging.
//
// Depth is in metres, 0 for no depth. Every image is addressed with its own row
// pitch (bufferSize()(0)), so views on padded rows work as well as packed work
// images.
#ifndef SLAM_ICPFEATUREEXTRACTORHELPER_H
#define SLAM_ICPFEATUREEXTRACTORHELPER_H

#include <cstdint>

#include "AR/CV/Image/Image.h"
#include "AR/Common/Path.h"

namespace SLAM {
namespace ICPFeatureExtractorHelper {

typedef AR::CV::Image<float> DepthImage;

// The weights of the bilateral filters, built once: range(i) = exp(-i^2 / 5000)
// for i = 0 .. 255, the 7x7 Gaussian exp(-(dx^2 + dy^2) / 18) normalised to sum
// 1, both rounded to six decimals, and the exact 5x5 binomial kernel. Entry 256
// of the range table is 0: it stands for every index above 255.
struct BilateralWeights {
    static constexpr int RANGE_SIZE = 256;

    float range[RANGE_SIZE + 1];
    float spatial7x7[7][7];
    float spatial5x5[5][5];

    static const BilateralWeights& get();

private:
    BilateralWeights();
};

namespace Filter {

// Writes x, y = 4, 4 + k, ... below W - 4 and H - 4 (k = 2 with skip, else 1)
// when W > 8 and H > 8; every other destination pixel is set to 0.
bool bilateral7x7(const DepthImage& source, DepthImage& destination, float sigma, bool skip);
// Writes every pixel with x in [2, W - 3] and y in [2, H - 3] when W > 4 and
// H > 4; the others keep their values.
bool bilateral5x5(const DepthImage& source, DepthImage& destination, float sigma);
// With step > 2 writes only the five-pixel crosses around the nodes
// step + 1, 2 step + 1, ... (below W - 3 and H - 3); a step of 2 or less runs
// the full filter.
bool bilateral5x5(const DepthImage& source, DepthImage& destination, float sigma, int step);

}  // namespace Filter

// Destination (floor(W / factor), floor(H / factor)), pixel (x, y) picked from
// the source at (floor(sx x + 0.5), floor(sy y + 0.5)) with sx = floor(W / W'),
// sy = floor(H / H'). A factor below 1 leaves the destination empty.
template <class T>
void subsampleImage(const AR::CV::Image<T>& source, AR::CV::Image<T>& destination, int factor);

// An 8-bit PGM picture: depth d >= 0.01 becomes offset + (255 - offset) (d -
// near) / (far - near), clamped to [offset, 255]; less depth stays black. False
// when the file cannot be opened (nothing is logged then).
bool writeDepthmap(const AR::Common::Path& fileName, const DepthImage& depth, float near, float far,
                   unsigned char offset);

}  // namespace ICPFeatureExtractorHelper
}  // namespace SLAM

#endif
