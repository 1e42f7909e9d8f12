// Compile-time helpers of the automatic-derivative constraint sets.
#ifndef AR_MATH_OPTIMIZATION_INTERNAL_ADHELPERS_H
#define AR_MATH_OPTIMIZATION_INTERNAL_ADHELPERS_H

#include "AR/Math/ADSeeding.h"
#include "AR/Math/SE3.h"
#include "AR/Math/Vector.h"
#include "AR/Math/ad.h"

#include <cstddef>
#include <type_traits>
#include <utility>

namespace AR {
namespace Math {
namespace Optimization {
namespace internal {

// f(integral_constant<size_t, i>) for i = 0 .. N-1, in order.
template <class F, size_t... I>
void forEachIndexImpl(F&& f, std::index_sequence<I...>) {
    (f(std::integral_constant<size_t, I>()), ...);
}
template <size_t N, class F>
void forEachIndex(F&& f) {
    forEachIndexImpl(f, std::make_index_sequence<N>());
}

// A variable's value as automatic-differentiation input with derivative slots
// from `column` on.
template <int N, class P>
AR::Math::SE3<AR::Math::ad<P, N>> makeADInput(const AR::Math::SE3<P>& value, size_t column) {
    return AR::Math::makeADSE3<N>(value, column);
}
template <int N, class P, int M>
AR::Math::Vector<AR::Math::ad<P, N>, M> makeADInput(const AR::Math::Vector<P, M>& value, size_t column) {
    return AR::Math::makeADVector<N>(value, column);
}

// Texts of the Jacobian width checks, one per variable position.
inline const char* jacobianCheckText(size_t numVars, size_t a) {
    static const char* const texts[] = {"vars[0]->dim() == J0.cols()", "vars[1]->dim() == J1.cols()",
                                        "vars[2]->dim() == J2.cols()", "vars[3]->dim() == J3.cols()",
                                        "vars[4]->dim() == J4.cols()"};
    return numVars == 1 ? "vars[0]->dim() == J.cols()" : texts[a];
}

}  // namespace internal
}  // namespace Optimization
}  // namespace Math
}  // namespace AR

#endif
