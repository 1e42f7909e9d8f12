// AR::Math::WLS: normal-equation accumulator of weighted least squares. A
// weight is folded into m and J by the caller.
#ifndef AR_MATH_WLS_H
#define AR_MATH_WLS_H

#include "AR/Math/Matrix.h"
#include "AR/Math/Vector.h"

#include <cstddef>

namespace AR {
namespace Math {

template <class FLOAT, int N>
class WLS {
    static_assert(N > 0, "a fixed-size accumulator");

public:
    WLS() : JtJ(ZeroMatrix()), Jtb(ZeroVector()) {}

    // JtJ += J*J^T over all N*N entries; Jtb += m*J.
    template <class V>
    void add_mJ_rows(const FLOAT m, const V& J) {
        for (size_t r = 0; r < size_t(N); ++r) {
            for (size_t c = 0; c < size_t(N); ++c) JtJ.getItem(r, c) = JtJ.getItem(r, c) + J.getItem(r) * J.getItem(c);
            Jtb.getItem(r) = Jtb.getItem(r) + m * J.getItem(r);
        }
    }

    Matrix<FLOAT, N, N> JtJ;
    Vector<FLOAT, N> Jtb;
};

}  // namespace Math
}  // namespace AR

#endif
