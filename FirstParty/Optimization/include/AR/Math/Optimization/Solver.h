// The abstract least-squares solver and the result of a solve: counters, errors
// and the bit set of the reasons it stopped.
#ifndef AR_MATH_OPTIMIZATION_SOLVER_H
#define AR_MATH_OPTIMIZATION_SOLVER_H

#include "AR/Common/String.h"
#include "AR/Math/Optimization/Forward.h"

#include <cstddef>

namespace AR {
namespace Math {
namespace Optimization {

template <class P>
class Solver {
public:
    // Stop reasons, bits of Result::reason in the order describe() lists them.
    enum Reason : unsigned {
        MAX_ITERATIONS = 1,
        DELTA_INF = 2,
        ERROR_L2 = 4,
        REL_ERROR = 8,
        DELTA_ERROR = 16,
        MAX_UPDATES = 32,
        MAX_REG = 64,
        TIME_OUT = 128
    };

    struct Result {
        P initialError = P(0);
        size_t evaluations = 0;
        size_t derivatives = 0;
        size_t inversions = 0;
        P deltaInf = P(0);
        P regularization = P(0);
        P error = P(0);
        P relError = P(1.0);
        P deltaError = P(1000.0);
        float time = 0.0f;
        unsigned reason = 0;

        // "convergence because: " and the name of every set bit, each followed by a space.
        AR::Common::String describe() const {
            static const char* const names[] = {"MAX_ITERATIONS", "DELTA_INF",   "ERROR_L2", "REL_ERROR",
                                                "DELTA_ERROR",    "MAX_UPDATES", "MAX_REG",  "TIME_OUT"};
            AR::Common::String text("convergence because: ");
            for (unsigned bit = 0; bit < 8; ++bit) {
                if (reason & (1u << bit)) {
                    text.append(names[bit]);
                    text.append(" ");
                }
            }
            return text;
        }
    };

    virtual ~Solver() {}
    virtual Result solve(System<P>& system) = 0;
};

}  // namespace Optimization
}  // namespace Math
}  // namespace AR

#endif
