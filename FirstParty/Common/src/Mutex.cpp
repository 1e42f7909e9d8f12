#include "AR/Common/Mutex.h"

#include "arThread.h"

namespace AR {
namespace Common {

Mutex::Mutex() : handle_(arThreadMutexCreate()) {}

Mutex::~Mutex() { arThreadMutexDestroy(handle_); }

void Mutex::lock() { arThreadMutexLock(handle_); }

void Mutex::unlock() { arThreadMutexUnlock(handle_); }

bool Mutex::tryLock() { return arThreadMutexTryLock(handle_) == 0; }

}  // namespace Common
}  // namespace AR
