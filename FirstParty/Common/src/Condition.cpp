/*
 * Wraps one platform condition handle, created with the object and destroyed with it. Both mutex
 * kinds pass on their raw handle, so the timed waits share one path that tells a time-out from
 * other failures.
 */
#include "AR/Common/Condition.h"

#include "AR/Common/LoggingMutex.h"
#include "AR/Common/Mutex.h"
#include "arError.h"
#include "arThread.h"

namespace AR {
namespace Common {

Condition::Condition() : handle_(arThreadCondCreate()) {}

Condition::~Condition() { arThreadCondDestroy(handle_); }

void Condition::signal() { arThreadCondSignal(handle_); }

void Condition::broadcast() { arThreadCondBroadcast(handle_); }

void Condition::wait(Mutex& mutex) { arThreadCondWait(handle_, mutex.handle_); }

void Condition::wait(LoggingMutex& mutex) { arThreadCondWait(handle_, mutex.handle_); }

int Condition::wait(Mutex& mutex, unsigned milliseconds) { return timedWait(mutex.handle_, milliseconds); }

int Condition::wait(LoggingMutex& mutex, unsigned milliseconds) { return timedWait(mutex.handle_, milliseconds); }

int Condition::timedWait(void* mutex, unsigned milliseconds) {
    // The error value is process-wide: clear it so only this wait's time-out is seen.
    arGetError();
    const int result = arThreadCondTimedWait(handle_, mutex, milliseconds);
    if (result != -1) return result;
    // A time-out returns 8 and another failure -1. Reading the error value also clears it, so no
    // time-out stays pending for later callers.
    return arGetError() == AR_ERROR_TIMEOUT ? static_cast<int>(AR_ERROR_TIMEOUT) : -1;
}

}  // namespace Common
}  // namespace AR
