// An open-addressing hash map for large collections keyed by ids or addresses.
// Iteration visits the occupied slots in slot order, not in key order.
#ifndef AR_COMMON_FLATMAP_H
#define AR_COMMON_FLATMAP_H

#include "AR/Common/FlatHashTable.h"
#include "AR/Common/Hash.h"
#include "AR/Common/Vector.h"

#include <utility>

namespace AR {
namespace Common {

template <class K, class V>
struct FlatMapKeyOf {
    const K& operator()(const std::pair<K, V>& entry) const { return entry.first; }
};

template <class K, class V, class Hash = hash<K> >
class FlatMap : public FlatHashTable<K, std::pair<K, V>, FlatMapKeyOf<K, V>, Hash> {
    typedef FlatHashTable<K, std::pair<K, V>, FlatMapKeyOf<K, V>, Hash> Table;

public:
    typedef std::pair<K, V> value_type;
    typedef typename Table::size_type size_type;
    typedef typename Table::iterator iterator;
    typedef typename Table::const_iterator const_iterator;

    explicit FlatMap(size_type buckets = Table::MIN_BUCKETS) : Table(buckets) {}

    // An existing key keeps its value: the result is (its position, false).
    std::pair<iterator, bool> insert(const value_type& element) { return this->insertEntry(element); }

    V& operator[](const K& key) {
        std::pair<iterator, bool> result = this->insertEntry(value_type(key, V()));
        if (result.first == this->end()) return scratchElement<V>();
        return result.first->second;
    }
};

}  // namespace Common
}  // namespace AR

#endif
