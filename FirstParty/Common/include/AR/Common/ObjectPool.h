// A process-wide pool of N ready-made objects of type T, lent one at a time
// through scoped handles. Each object sits in a node behind the node's free-list
// link; free nodes form a lock-free stack. The pool is built on first use: all N
// objects are constructed and pushed in order, so the last object is lent first.
#ifndef AR_COMMON_OBJECTPOOL_H
#define AR_COMMON_OBJECTPOOL_H

#include "AR/Common/TesselLifo.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace AR {
namespace Common {

template <class T, uint32_t N>
class ObjectPool {
public:
    // A lent object and the function that takes it back; a null handle holds nothing.
    typedef std::unique_ptr<T, void (*)(T*)> Scoped;

    static ObjectPool& get() {
        static ObjectPool me;
        return me;
    }

    // A free object, or a null handle when all are lent.
    Scoped popScoped() {
        void* node = tessel_lifo_pop(&freeList);
        if (node == nullptr) return Scoped(nullptr, &ObjectPool::release);
        freeCount.fetch_sub(1);
        return Scoped(reinterpret_cast<T*>(static_cast<char*>(node) + distance), &ObjectPool::release);
    }

    // Takes an object back. Anything that is not one of the pool's objects is ignored.
    static void release(T* object) { get().pushBack(object); }

    int32_t getFreeCount() const { return freeCount.load(); }

    ObjectPool(const ObjectPool&) = delete;
    ObjectPool& operator=(const ObjectPool&) = delete;

private:
    struct Node {
        void* link;
        T object;
    };

    ObjectPool() : nodes(), freeList(0), freeCount(0), distance(0) {
        distance = reinterpret_cast<const char*>(&nodes[0].object) - reinterpret_cast<const char*>(&nodes[0]);
        for (uint32_t i = 0; i < N; ++i) tessel_lifo_push(&freeList, &nodes[i]);
        freeCount.store(static_cast<int32_t>(N));
    }

    void pushBack(T* object) {
        const uintptr_t node = reinterpret_cast<uintptr_t>(object) - static_cast<uintptr_t>(distance);
        for (uint32_t i = 0; i < N; ++i) {
            if (node == reinterpret_cast<uintptr_t>(&nodes[i])) {
                tessel_lifo_push(&freeList, &nodes[i]);
                freeCount.fetch_add(1);
                return;
            }
        }
    }

    Node nodes[N];
    volatile tessel_lifo_t freeList;
    std::atomic<int32_t> freeCount;
    ptrdiff_t distance;
};

}  // namespace Common
}  // namespace AR

#endif
