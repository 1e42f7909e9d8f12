// Tukey's biweight on squared residual norms: (1 - e/c^2)^2 inside the cut-off,
// 0 (an outlier) at or beyond it. The cut-off follows the median of the squared
// norms of the set it weights.
#ifndef AR_MATH_OPTIMIZATION_TUKEYWEIGHT_H
#define AR_MATH_OPTIMIZATION_TUKEYWEIGHT_H

#include "AR/Common/Logger.h"
#include "AR/Common/Vector.h"
#include "AR/Math/Optimization/RobustWeight.h"
#include "AR/Math/Optimization/internal/RobustScale.h"

#include <cstddef>
#include <utility>

namespace AR {
namespace Math {
namespace Optimization {

template <class P>
class TukeyWeight : public RobustWeight<P> {
public:

    // (weight, inlier) of one squared norm; pending samples are estimated from first.
    std::pair<P, bool> evaluate(P e) override {
        if (!samples.empty()) {
            estimate(samples.begin(), samples.end());
            samples.clear();
        }
        if (threshold > e) {
            const P f = P(1) - e * inverse;
            return std::make_pair(f * f, true);
        }
        return std::make_pair(P(0), false);
    }

    void record(P e) override { samples.push_back(e); }

    // Sets the cut-off from the squared norms in [begin, end), which are
    // partially reordered.
    void estimate(P* begin, P* end) override {
        const size_t n = size_t(end - begin);
        if (n <= 3) {
            threshold = P(1e30);
            inverse = P(0);
            return;
        }
        const P c = P(4.6851) * internal::robustSigma(begin, end);
        threshold = c * c;
        inverse = P(1) / (c * c);
        AR_LOG_VERBOSE("TukeyWeight::updateParameters sigma %f samples %zu", double(c), n);
    }

    // Squared cut-off c^2 and its inverse.
    P threshold = P(1e30);
    P inverse = P(0);
    AR::Common::Vector<P> samples;
};

}  // namespace Optimization
}  // namespace Math
}  // namespace AR

#endif
