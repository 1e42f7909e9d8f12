// Median and quantile of an iterator range. Both reorder the range in place by
// partial selection.
#ifndef AR_MATH_MEDIAN_H
#define AR_MATH_MEDIAN_H

#include "AR/Common/LogError.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace AR {
namespace Math {

// An even count averages the two middle elements; an empty range is reported
// and gives the element type's zero.
template <class ITERATOR>
typename std::iterator_traits<ITERATOR>::value_type median(ITERATOR begin, ITERATOR end) {
    using Value = typename std::iterator_traits<ITERATOR>::value_type;
    const auto numElements = std::distance(begin, end);
    AR_ASSERT(numElements > 0);
    if (numElements <= 0) return Value();
    const ITERATOR middle = begin + numElements / 2;
    std::nth_element(begin, middle, end);
    if (numElements % 2 == 1) return *middle;
    const Value middleEl2 = *middle;
    Value middleEl1 = *begin;
    for (ITERATOR it = begin + 1; it != middle; ++it) {
        if (*it > middleEl1) middleEl1 = *it;
    }
    AR_ASSERT(middleEl1 <= middleEl2);
    return Value((middleEl2 + middleEl1) * 0.5);
}

// The element that lands at position element after selecting it.
template <class ITERATOR>
typename std::iterator_traits<ITERATOR>::value_type quantile(ITERATOR begin, ITERATOR end, size_t element) {
    using Value = typename std::iterator_traits<ITERATOR>::value_type;
    AR_ASSERT(std::distance(begin, end) > 0 && size_t(std::distance(begin, end)) > element);
    if (!(std::distance(begin, end) > 0 && size_t(std::distance(begin, end)) > element)) return Value();
    const ITERATOR target = begin + element;
    std::nth_element(begin, target, end);
    return *target;
}

}  // namespace Math
}  // namespace AR

#endif
