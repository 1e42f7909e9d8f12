// The weighted sets' evaluations: the error, sum of w * e, holding each
// record's weight; and at the solver's trial step the same error with, beside
// it, the error with the weights held. The first alone falls when a step
// takes good fits past a cut-off that gives them no weight; the second then
// rises.
#ifndef AR_MATH_OPTIMIZATION_INTERNAL_HELDWEIGHTS_H
#define AR_MATH_OPTIMIZATION_INTERNAL_HELDWEIGHTS_H

#include "AR/Common/Vector.h"

namespace AR {
namespace Math {
namespace Optimization {
namespace internal {

// norm(q) is record q's squared norm; a missing weight object weighs 1.
template <class P, class W, class NORM>
P evaluateAndHold(unsigned n, W* weight, bool reestimate, AR::Common::Vector<P>& errors,
                  AR::Common::Vector<P>& held, NORM norm) {
    held.resize(n);
    P total = P(0);
    if (reestimate && weight) {
        errors.resize(n);
        for (unsigned q = 0; q < n; ++q) held[q] = errors[q] = norm(q);
        weight->estimate(errors.begin(), errors.end());
        for (unsigned q = 0; q < n; ++q) total = total + errors[q] * weight->evaluate(errors[q]).first;
        for (unsigned q = 0; q < n; ++q) held[q] = weight->evaluate(held[q]).first;
        return total;
    }
    for (unsigned q = 0; q < n; ++q) {
        const P e = norm(q);
        held[q] = weight ? weight->evaluate(e).first : P(1);
        total = total + e * held[q];
    }
    return total;
}

// Adds the error with the held weights to heldTotal; without weights held for
// these n records, the error itself.
template <class P, class W, class NORM>
P evaluateTrial(unsigned n, W* weight, const AR::Common::Vector<P>& held, P& heldTotal, NORM norm) {
    const bool holding = held.size() == n;
    P total = P(0);
    P heldSum = P(0);
    for (unsigned q = 0; q < n; ++q) {
        const P e = norm(q);
        total = total + e * (weight ? weight->evaluate(e).first : P(1));
        if (holding) heldSum = heldSum + e * held[q];
    }
    heldTotal = heldTotal + (holding ? heldSum : total);
    return total;
}

}  // namespace internal
}  // namespace Optimization
}  // namespace Math
}  // namespace AR

#endif
