// Numeric sanity tests that guard the filter and the map against non-finite,
// huge and denormal values.
#ifndef AR_MATH_MATHDEBUGGING_H
#define AR_MATH_MATHDEBUGGING_H

#include "AR/Math/Vector.h"
#include "AR/Common/Logger.h"

#include <cmath>
#include <cstddef>

namespace AR {
namespace Math {

// False for not-a-number, for a magnitude above 1e15 (infinities included) and,
// unless allowTiny, for a non-zero magnitude below 1e-30; a failure logs one
// ERROR line. The magnitude is compared as a double.
template <class FLOAT>
bool isFloatGoodNum(const FLOAT x, const bool allowTiny) {
    const double magnitude = std::fabs(double(x));
    if (std::isnan(double(x)) || magnitude > 1e15 || (magnitude < 1e-30 && x != FLOAT(0) && !allowTiny)) {
        // The line is reported as line 34 of this header wherever the test stands.
        const int reportedLine = 34;
        AR::Common::Logger& logger = AR::Common::Logger::getInstance();
        if (logger.getLevel() != 0)
            logger.logEx2(AR::Common::Logger::LEVEL_ERROR, __FILE__, __PRETTY_FUNCTION__, reportedLine,
                          "Bad float: %f is nan or inf or denormal or uninitialised", double(x));
        return false;
    }
    return true;
}

template <class FLOAT>
bool isGoodNum(const FLOAT x) {
    return isFloatGoodNum(x, false);
}

// Elements are tested in index order; the first failure ends the test.
template <class F, int S, class L, class ST>
bool isGoodVector(const Vector<F, S, L, ST>& v, const bool allowTiny = false) {
    for (size_t i = 0; i < v.size(); ++i) {
        if (!isFloatGoodNum(v.getItem(i), allowTiny)) return false;
    }
    return true;
}

}  // namespace Math
}  // namespace AR

#endif
