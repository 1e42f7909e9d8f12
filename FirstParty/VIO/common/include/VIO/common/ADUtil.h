// Plain values of automatic-differentiation scalars, for the tests and log lines
// of code that runs on both floats and autodiff numbers.
#ifndef VIO_ADUTIL_H
#define VIO_ADUTIL_H

#include "AR/Math/MathDebugging.h"
#include "AR/Math/Vector.h"
#include "AR/Math/ad.h"

#include <cstddef>

namespace VIO {

inline float getVal(float x) { return x; }
inline double getVal(double x) { return x; }
template <class T, int N>
T getVal(const AR::Math::ad<T, N>& x) {
    return x.val();
}

// Every element's value neither NaN nor of magnitude above 1e15 (denormals pass);
// the first bad one is logged as a bad float and ends the test. Derivatives are
// not tested.
template <class F, int S, class L, class ST>
bool isGoodVectorAD(const AR::Math::Vector<F, S, L, ST>& v) {
    for (size_t i = 0; i < v.size(); ++i) {
        if (!AR::Math::isFloatGoodNum(getVal(v.getItem(i)), true)) return false;
    }
    return true;
}

}  // namespace VIO

#endif
