// A map kept as a vector of (key, value) pairs sorted by key with `<` and searched
// by bisection: small collections with ordered iteration.
#ifndef AR_COMMON_MAP_H
#define AR_COMMON_MAP_H

#include "AR/Common/Vector.h"

#include <algorithm>
#include <utility>

namespace AR {
namespace Common {

template <class K, class V, class GROWINGPOLICY = VectorGrowConstant<16>, class ALLOCATOR = VectorAllocDefault>
class Map {
public:
    typedef std::pair<K, V> value_type;
    typedef Vector<value_type, GROWINGPOLICY, ALLOCATOR> Storage;
    typedef typename Storage::size_type size_type;
    typedef typename Storage::iterator iterator;
    typedef typename Storage::const_iterator const_iterator;

    V& operator[](const K& key) {
        iterator position = lowerBound(key);
        if (position != items.end() && !(key < position->first)) return position->second;
        // The key is copied first: it may belong to an element that moves.
        const value_type element(key, V());
        iterator inserted = items.insert(position, element);
        // A failed insertion (reported by the vector) must not hand out end().
        if (inserted == items.end()) return scratchElement<V>();
        return inserted->second;
    }

    // An element with an equal key is overwritten (key and value).
    iterator insert(const value_type& element) {
        iterator position = lowerBound(element.first);
        if (position != items.end() && !(element.first < position->first)) {
            *position = element;
            return position;
        }
        return items.insert(position, element);
    }

    iterator find(const K& key) {
        iterator position = lowerBound(key);
        return (position != items.end() && !(key < position->first)) ? position : items.end();
    }
    const_iterator find(const K& key) const { return const_cast<Map*>(this)->find(key); }

    // Removes the element under key when present (the following ones move down
    // one place); the number of elements removed (0 or 1).
    size_type erase(const K& key) {
        iterator position = find(key);
        if (position == items.end()) return 0;
        items.erase(position);
        return 1;
    }

    size_type size() const { return items.size(); }
    bool empty() const { return items.size() == 0; }
    void clear() { items.clear(); }
    iterator begin() { return items.begin(); }
    iterator end() { return items.end(); }
    const_iterator begin() const { return items.begin(); }
    const_iterator end() const { return items.end(); }

private:
    // The first element whose key is not less than `key`.
    iterator lowerBound(const K& key) {
        return std::lower_bound(items.begin(), items.end(), key,
                                [](const value_type& element, const K& k) { return element.first < k; });
    }

    Storage items;
};

}  // namespace Common
}  // namespace AR

#endif
