// The static object pool of a class whose reference-counted objects go back to it
// at count 0 instead of being deleted, so large per-frame objects are allocated
// once. A pooled class owns one `static TypePool<Class, Mutex> s_typePool` and
// overrides getInstance() to hand itself back (after any reset it needs) with
// returnObject() and return null.
#ifndef AR_COMMON_TYPEPOOL_H
#define AR_COMMON_TYPEPOOL_H

#include "AR/Common/Vector.h"

#include <cstdint>

namespace AR {
namespace Common {

template <class T, class LOCK>
class TypePool {
public:
    TypePool() : requests(0), returns(0), created(0) {}

    ~TypePool() {
        for (typename Vector<T*>::iterator it = freeObjects.begin(); it != freeObjects.end(); ++it) delete *it;
    }

    TypePool(const TypePool&) = delete;
    TypePool& operator=(const TypePool&) = delete;

    // A recycled object when one is free, else a new one; its count is 0.
    T* getNewObject() {
        lock.lock();
        ++requests;
        T* object;
        if (freeObjects.size() > 0) {
            object = freeObjects.back();
            freeObjects.pop_back();
        } else {
            ++created;
            object = new T();
        }
        lock.unlock();
        return object;
    }

    void returnObject(T* object) {
        if (!object) return;
        lock.lock();
        ++returns;
        const uint32_t before = freeObjects.size();
        freeObjects.push_back(object);
        const bool kept = freeObjects.size() != before;
        lock.unlock();
        // Without room on the free stack the object would be lost.
        if (!kept) delete object;
    }

    uint32_t getNumRequests() const { return requests; }
    uint32_t getNumReturns() const { return returns; }
    uint32_t getNumCreated() const { return created; }
    uint32_t getNumFree() const { return freeObjects.size(); }

private:
    Vector<T*> freeObjects;
    LOCK lock;
    uint32_t requests;
    uint32_t returns;
    uint32_t created;
};

}  // namespace Common
}  // namespace AR

#endif
