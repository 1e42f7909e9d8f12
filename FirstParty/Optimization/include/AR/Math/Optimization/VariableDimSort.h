// Variable order by ascending tangent dimension, then by order of addition.
#ifndef AR_MATH_OPTIMIZATION_VARIABLEDIMSORT_H
#define AR_MATH_OPTIMIZATION_VARIABLEDIMSORT_H

#include "AR/Math/Optimization/System.h"

#include <algorithm>

namespace AR {
namespace Math {
namespace Optimization {

template <class P>
class VariableDimSort : public System<P>::VariableSort {
public:
    void sort(AR::Common::Vector<Variable<P>*>& list, const System<P>& system) const override {
        (void)system;
        std::sort(list.begin(), list.end(), [](const Variable<P>* a, const Variable<P>* b) {
            const size_t da = a->dim();
            const size_t db = b->dim();
            return da < db || (da == db && a->sequence < b->sequence);
        });
    }
};

}  // namespace Optimization
}  // namespace Math
}  // namespace AR

#endif
