// A set kept as a vector sorted with `<` and searched by bisection.
#ifndef AR_COMMON_SET_H
#define AR_COMMON_SET_H

#include "AR/Common/Vector.h"

#include <algorithm>

namespace AR {
namespace Common {

template <class T>
class Set {
public:
    typedef Vector<T, VectorGrowDoubling<16>, VectorAllocDefault> Storage;
    typedef typename Storage::size_type size_type;
    typedef typename Storage::iterator iterator;
    typedef typename Storage::const_iterator const_iterator;

    // An equal element is overwritten with `value`.
    iterator insert(const T& value) {
        iterator position = lowerBound(value);
        if (position != items.end() && !(value < *position)) {
            *position = value;
            return position;
        }
        return items.insert(position, value);
    }

    iterator find(const T& value) {
        iterator position = lowerBound(value);
        return (position != items.end() && !(value < *position)) ? position : items.end();
    }
    const_iterator find(const T& value) const { return const_cast<Set*>(this)->find(value); }

    // Removes `value` when present; the number of elements removed (0 or 1).
    size_type erase(const T& value) {
        iterator position = find(value);
        if (position == items.end()) return 0;
        items.erase(position);
        return 1;
    }
    size_type count(const T& value) const { return find(value) != items.end() ? 1 : 0; }

    size_type size() const { return items.size(); }
    bool empty() const { return items.size() == 0; }
    void clear() { items.clear(); }
    iterator begin() { return items.begin(); }
    iterator end() { return items.end(); }
    const_iterator begin() const { return items.begin(); }
    const_iterator end() const { return items.end(); }

private:
    // The first element not less than `value`.
    iterator lowerBound(const T& value) { return std::lower_bound(items.begin(), items.end(), value); }

    Storage items;
};

}  // namespace Common
}  // namespace AR

#endif
