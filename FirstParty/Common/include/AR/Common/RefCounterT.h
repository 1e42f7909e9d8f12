// The intrusive reference count of the library's shared objects. The count only
// moves here; SmartPtr decides at count 0 whether the object is recycled, handed
// back to its pool or deleted. With a delegate set, every count operation is
// forwarded to the delegate and the own count holds a marker.
#ifndef AR_COMMON_REFCOUNTERT_H
#define AR_COMMON_REFCOUNTERT_H

#include "AR/Common/LogError.h"
#include "arThread.h"

#include <cstdint>

namespace AR {
namespace Common {

namespace RefCounterHelper {

// For objects shared between threads: a platform mutex of the object's own.
class AccessProtector_ThreadSafe {
public:
    AccessProtector_ThreadSafe() : mutex(arThreadMutexCreate()) {}
    // A copied object gets a mutex of its own.
    AccessProtector_ThreadSafe(const AccessProtector_ThreadSafe&) : mutex(arThreadMutexCreate()) {}
    AccessProtector_ThreadSafe& operator=(const AccessProtector_ThreadSafe&) { return *this; }
    ~AccessProtector_ThreadSafe() { arThreadMutexDestroy(mutex); }
    void lock() { arThreadMutexLock(mutex); }
    void unlock() { arThreadMutexUnlock(mutex); }

private:
    void* mutex;
};

// For objects that stay within one thread.
class AccessProtector_NoProtection {
public:
    void lock() {}
    void unlock() {}
};

}  // namespace RefCounterHelper

template <class ACCESS_PROTECTOR>
class RefCounterT {
public:
    static constexpr uint32_t DELEGATE_MARKER = 0x7E1E9A1Eu;

    RefCounterT() : refCount(0), delegate(0) {}
    // A copy is a new object: count 0, no delegate.
    RefCounterT(const RefCounterT&) : accessProtector(), refCount(0), delegate(0) {}
    RefCounterT& operator=(const RefCounterT&) { return *this; }
    virtual ~RefCounterT() {}

    // Returns the new count; never deletes.
    virtual int release() {
        Guard guard(accessProtector);
        if (delegate) return delegate->release();
        return --refCount;
    }

    virtual int addRef() {
        Guard guard(accessProtector);
        if (delegate) return delegate->addRef();
        return ++refCount;
    }

    virtual int getRefCount() {
        Guard guard(accessProtector);
        if (delegate) return delegate->getRefCount();
        return refCount;
    }

    // What SmartPtr deletes at count 0: the delegate if set, else the object.
    // Pooled classes hand the object back to their pool here and return null.
    virtual RefCounterT* getInstance() {
        Guard guard(accessProtector);
        return delegate ? delegate : this;
    }

    // True keeps the object alive at count 0.
    virtual bool recycle() {
        AR_ASSERT(refCount==0 || (unsigned int) refCount==0x7e1e9a1e);
        return false;
    }

    virtual void setDelegate(RefCounterT* newDelegate) {
        AR_ASSERT(refCount==0);
        refCount = static_cast<int32_t>(DELEGATE_MARKER);
        delegate = newDelegate;
    }

private:
    class Guard {
    public:
        explicit Guard(ACCESS_PROTECTOR& protector) : p(protector) { p.lock(); }
        ~Guard() { p.unlock(); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        ACCESS_PROTECTOR& p;
    };

    ACCESS_PROTECTOR accessProtector;
    int32_t refCount;
    RefCounterT* delegate;
};

}  // namespace Common
}  // namespace AR

#endif
