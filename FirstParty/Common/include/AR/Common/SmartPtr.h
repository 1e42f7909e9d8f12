// Holds one reference of a reference-counted object (a RefCounterT derivative).
// When the last reference goes, the object may recycle itself; otherwise what its
// getInstance() returns (itself, or the delegate holding its count) is deleted.
// Pooled classes return null there after handing the object back to their pool.
// A pointer to a const object still counts: the count is not part of the value.
#ifndef AR_COMMON_SMARTPTR_H
#define AR_COMMON_SMARTPTR_H

#include <type_traits>

namespace AR {
namespace Common {

template <class T>
class SmartPtr {
public:
    SmartPtr() : object(0) {}
    SmartPtr(T* p) : object(p) { addRefObject(object); }
    SmartPtr(const SmartPtr& other) : object(other.object) { addRefObject(object); }
    template <class U>
    SmartPtr(const SmartPtr<U>& other) : object(other.get()) {
        addRefObject(object);
    }
    ~SmartPtr() { releaseObject(object); }

    // The new object gains its reference before the old one loses its own, so
    // assigning an object to itself is safe.
    SmartPtr& operator=(const SmartPtr& other) { return assign(other.object); }
    SmartPtr& operator=(T* p) { return assign(p); }

    void reset() { assign(0); }

    T* get() const { return object; }
    T* operator->() const { return object; }
    T& operator*() const { return *object; }
    explicit operator bool() const { return object != 0; }
    bool operator!() const { return object == 0; }
    bool operator==(const SmartPtr& other) const { return object == other.object; }
    bool operator!=(const SmartPtr& other) const { return object != other.object; }
    bool operator==(const T* p) const { return object == p; }
    bool operator!=(const T* p) const { return object != p; }

private:
    typedef typename std::remove_const<T>::type Counted;

    static void addRefObject(T* p) {
        if (p) const_cast<Counted*>(p)->addRef();
    }

    SmartPtr& assign(T* p) {
        addRefObject(p);
        T* old = object;
        object = p;
        releaseObject(old);
        return *this;
    }

    static void releaseObject(T* object) {
        if (!object) return;
        Counted* p = const_cast<Counted*>(object);
        if (p->release() == 0 && !p->recycle()) {
            auto* instance = p->getInstance();
            if (instance) delete instance;
        }
    }

    T* object;
};

}  // namespace Common
}  // namespace AR

#endif
