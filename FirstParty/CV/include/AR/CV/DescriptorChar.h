// A descriptor of N signed bytes with the inverse of its Euclidean length, so
// that two descriptors are compared by one integer dot product scaled by the
// two inverse lengths. NORM is the type of the inverse length, DIST the type of
// the distances computed from it.
#ifndef AR_CV_DESCRIPTORCHAR_H
#define AR_CV_DESCRIPTORCHAR_H

#include "AR/Common/LogError.h"

#include <cmath>
#include <cstdint>

namespace AR {
namespace CV {

template <int N, class NORM, class DIST>
struct DescriptorChar {
    static constexpr int LENGTH = N;
    typedef NORM Norm;
    typedef DIST Distance;

    int8_t* get() { return data; }
    const int8_t* get() const { return data; }

    // invNorm = 1 / sqrt(squaredNorm). A squared norm below 1 is reported; the
    // value is computed all the same (infinite for 0).
    void updateInternals(int nSquLen) {
        AR_ASSERT(nSquLen>=1);
        invNorm = NORM(1) / std::sqrt(NORM(nSquLen));
    }

    int8_t data[N];
    NORM invNorm;
};

}  // namespace CV
}  // namespace AR

#endif
