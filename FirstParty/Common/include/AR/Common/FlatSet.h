// An open-addressing hash set, the FlatMap table without values.
#ifndef AR_COMMON_FLATSET_H
#define AR_COMMON_FLATSET_H

#include "AR/Common/FlatHashTable.h"
#include "AR/Common/Hash.h"

#include <utility>

namespace AR {
namespace Common {

template <class K>
struct FlatSetKeyOf {
    const K& operator()(const K& entry) const { return entry; }
};

template <class K, class Hash = hash<K> >
class FlatSet : public FlatHashTable<K, K, FlatSetKeyOf<K>, Hash> {
    typedef FlatHashTable<K, K, FlatSetKeyOf<K>, Hash> Table;

public:
    typedef K value_type;
    typedef typename Table::size_type size_type;
    // Elements are keys: they are not changed in place.
    typedef typename Table::const_iterator iterator;
    typedef typename Table::const_iterator const_iterator;

    explicit FlatSet(size_type buckets = Table::MIN_BUCKETS) : Table(buckets) {}

    std::pair<const_iterator, bool> insert(const K& key) {
        std::pair<typename Table::iterator, bool> result = this->insertEntry(key);
        return std::make_pair(const_iterator(result.first), result.second);
    }

    const_iterator begin() const { return Table::begin(); }
    const_iterator end() const { return Table::end(); }
    const_iterator find(const K& key) const { return Table::find(key); }
};

}  // namespace Common
}  // namespace AR

#endif
