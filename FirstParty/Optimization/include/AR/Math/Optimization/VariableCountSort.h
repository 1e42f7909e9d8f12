// Variable order by ascending number of constraint records a variable occurs in
// (constant entries of a record are not counted, a variable listed twice counts
// twice), then by order of addition.
#ifndef AR_MATH_OPTIMIZATION_VARIABLECOUNTSORT_H
#define AR_MATH_OPTIMIZATION_VARIABLECOUNTSORT_H

#include "AR/Common/FlatMap.h"
#include "AR/Math/Optimization/System.h"

#include <algorithm>
#include <utility>

namespace AR {
namespace Math {
namespace Optimization {

template <class P>
class VariableCountSort : public System<P>::VariableSort {
public:
    void sort(AR::Common::Vector<Variable<P>*>& list, const System<P>& system) const override {
        typedef AR::Common::FlatMap<const Variable<P>*, unsigned, AR::Common::hash<const Variable<P>*>> Counts;
        Counts counts;
        for (const Variable<P>* v : list) counts.insert(std::make_pair(v, 0u));
        // Every record belongs to exactly one set: the records of all sets are
        // the system's record lists.
        for (const Variable<P>* v : system.constraintVariables) {
            if (v->const_flag) continue;
            const typename Counts::iterator it = counts.find(v);
            if (it != counts.end()) it->second += 1;
        }
        std::sort(list.begin(), list.end(), [&counts](const Variable<P>* a, const Variable<P>* b) {
            const unsigned ca = counts.find(a)->second;
            const unsigned cb = counts.find(b)->second;
            return ca < cb || (ca == cb && a->sequence < b->sequence);
        });
    }
};

}  // namespace Optimization
}  // namespace Math
}  // namespace AR

#endif
