// The concrete worker pools of the library.
//
// Parallel loops: PoolOfWorkerPool<WorkerPool, 2>::get().getScopedRealPool() lends
// a pool for the scope of the handle; dispatch or dispatch2 on it.
//
// Spin pools for hand-built parallel sections: ScopedSpinWorkerPool::getSpinPool().
#ifndef AR_COMMON_WORKERPOOL_H
#define AR_COMMON_WORKERPOOL_H

#include "AR/Common/Internal/ScopedSpinWorkerPoolImpl.h"
#include "AR/Common/Internal/SpinWorkerPool.h"
#include "AR/Common/PoolOfWorkerPool.h"
#include "AR/Common/Tessel/KiwoWorkerPool.h"
#include "AR/Common/WorkerPoolBase.h"

namespace AR {
namespace Common {

typedef WorkerPoolBase<Internal::SpinWorkerPool<Work, 4, Tessel::KiwoWorkerPool<false, 4, false>>> WorkerPool;
typedef PoolOfWorkerPool<WorkerPool, 2> WorkerPoolPool;
typedef Internal::ScopedSpinWorkerPoolImpl<4, 2, Tessel::KiwoWorkerPool<false, 3, false>> ScopedSpinWorkerPool;

}  // namespace Common
}  // namespace AR

#endif
