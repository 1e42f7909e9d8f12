// How distinct an 8x8 patch is in its own neighbourhood: the patch is matched
// against the image around its own position, and the best match away from the
// centre tells whether it would also match a few pixels off (edges, repeated
// texture). The detectors' trackability tests and rescoring use it.
#ifndef AR_CV_MATCH_SELFSIMILARITY_H
#define AR_CV_MATCH_SELFSIMILARITY_H

#include "AR/CV/Match/PatchMatch8x8.h"

#include <cstdint>

namespace AR {
namespace CV {
namespace SelfSimilarity {

// The search threshold above every score: the search only fills the score maps.
constexpr float MAPS_ONLY = 129.0f;

// The matcher settings of a self-similarity search: no ratio tests, the
// row-wise kernels only, no border maxima and no covariance.
PatchMatch8x8::CONFIG searchConfig(uint32_t method, float minScoreSubPixel, int minDeviation);

// Similarity of the candidate at offset (dx, dy) after a search of the
// matcher: its NCC score, or for SSD max(128 - (sqrt(ssd >> 6) + 0.5), -127).
float similarity(const PatchMatch8x8& matcher, uint32_t method, int dx, int dy);

// The best similarity on the (2r+1)^2 box of offsets outside its central 5 x 5;
// -999 when there is none.
float ringMaximum(const PatchMatch8x8& matcher, uint32_t method, int r);

}  // namespace SelfSimilarity
}  // namespace CV
}  // namespace AR

#endif
