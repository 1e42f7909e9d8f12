// Lends one of the N pooled worker pools for the duration of a scope; when all are
// lent, a single-threaded stand-by pool that runs every dispatch on its caller.
#ifndef AR_COMMON_POOLOFWORKERPOOL_H
#define AR_COMMON_POOLOFWORKERPOOL_H

#include "AR/Common/ObjectPool.h"

#include <cstdint>

namespace AR {
namespace Common {

template <class POOL, uint32_t N>
class PoolOfWorkerPool {
public:
    typedef ObjectPool<POOL, N> Pool;
    typedef typename Pool::Scoped Scoped;

    static PoolOfWorkerPool& get() {
        static PoolOfWorkerPool me;
        return me;
    }

    Scoped getScopedRealPool() {
        static POOL wpSingle(true);
        Scoped lent = Pool::get().popScoped();
        if (lent) return lent;
        return Scoped(&wpSingle, &PoolOfWorkerPool::keep);
    }

    PoolOfWorkerPool(const PoolOfWorkerPool&) = delete;
    PoolOfWorkerPool& operator=(const PoolOfWorkerPool&) = delete;

private:
    PoolOfWorkerPool() {}

    // The stand-by pool never enters the object pool.
    static void keep(POOL*) {}
};

}  // namespace Common
}  // namespace AR

#endif
