// What the robust weights on squared residual norms share, for a client that
// holds either kind: the weight of one norm (with whether it is an inlier),
// recording norms, and estimating the scale from a set of them.
#ifndef AR_MATH_OPTIMIZATION_ROBUSTWEIGHT_H
#define AR_MATH_OPTIMIZATION_ROBUSTWEIGHT_H

#include <utility>

namespace AR {
namespace Math {
namespace Optimization {

template <class P>
class RobustWeight {
public:
    virtual ~RobustWeight() {}
    virtual std::pair<P, bool> evaluate(P e) = 0;
    virtual void record(P e) = 0;
    virtual void estimate(P* begin, P* end) = 0;
};

}  // namespace Optimization
}  // namespace Math
}  // namespace AR

#endif
