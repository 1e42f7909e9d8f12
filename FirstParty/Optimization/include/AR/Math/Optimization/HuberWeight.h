// Huber's weight on squared residual norms: 1 up to the squared cut-off k^2,
// k/sqrt(e) beyond it. Every residual stays an inlier. The cut-off follows the
// median of the squared norms of the set it weights.
#ifndef AR_MATH_OPTIMIZATION_HUBERWEIGHT_H
#define AR_MATH_OPTIMIZATION_HUBERWEIGHT_H

#include "AR/Common/Logger.h"
#include "AR/Common/Vector.h"
#include "AR/Math/Optimization/RobustWeight.h"
#include "AR/Math/Optimization/internal/RobustScale.h"

#include <cmath>
#include <cstddef>
#include <utility>

namespace AR {
namespace Math {
namespace Optimization {

template <class P>
class HuberWeight : public RobustWeight<P> {
public:

    // (weight, inlier) of one squared norm; pending samples are estimated from first.
    std::pair<P, bool> evaluate(P e) override {
        if (!samples.empty()) {
            estimate(samples.begin(), samples.end());
            samples.clear();
        }
        if (e > squaredCutoff) return std::make_pair(cutoff / std::sqrt(e), true);
        return std::make_pair(P(1), true);
    }

    void record(P e) override { samples.push_back(e); }

    // Sets the cut-off from the squared norms in [begin, end), which are
    // partially reordered.
    void estimate(P* begin, P* end) override {
        const size_t n = size_t(end - begin);
        if (n <= 3) {
            cutoff = P(1e30);
            squaredCutoff = P(1e30);
            return;
        }
        cutoff = P(1.345) * internal::robustSigma(begin, end);
        squaredCutoff = cutoff * cutoff;
        AR_LOG_VERBOSE("HuberWeight::updateParameters sigma %f samples %zu", double(cutoff), n);
    }

    // k and k^2.
    P cutoff = P(1e30);
    P squaredCutoff = P(1e30);
    AR::Common::Vector<P> samples;
};

}  // namespace Optimization
}  // namespace Math
}  // namespace AR

#endif
