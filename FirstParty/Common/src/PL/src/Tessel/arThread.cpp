#include "arThread.h"

#include "arError.h"
#include "arMemory.h"
#include "arReport.h"

#include "zorb.h"

#include <cstring>
#include <ctime>
#include <new>

struct _ARThreadInfo {
    void* stack;
    zorb_thread_t id;
    ARThreadFunction entry;
    void* argument;
};

namespace {

const uint32_t kStackSize = 2097152;
const unsigned short kStartPriority = 200;

void trampoline(void* record) {
    _ARThreadInfo* info = static_cast<_ARThreadInfo*>(record);
    info->entry(info->argument);
}

zorb_mutex_t* asMutex(void* handle) { return static_cast<zorb_mutex_t*>(handle); }
zorb_cond_t* asCond(void* handle) { return static_cast<zorb_cond_t*>(handle); }

}  // namespace

extern "C" {

_ARThreadInfo* arThreadCreate(ARThreadFunction entry, void* argument, const char* name) {
    _ARThreadInfo* info = new (std::nothrow) _ARThreadInfo();
    if (!info) return nullptr;
    info->stack = arMemoryAlloc(kStackSize);

    zorb_thread_attr_t attr;
    zorb_thread_attr_init(&attr);
    if (name) {
        std::strncpy(attr.name, name, sizeof(attr.name));
        attr.name[sizeof(attr.name) - 1] = '\0';
    }
    attr.priority = kStartPriority;
    attr.stack_size = kStackSize;
    attr.stack_addr = info->stack;

    info->entry = entry;
    info->argument = argument;
    // A failed stack allocation surfaces here: without a stack there is no thread.
    if (!info->stack || zorb_thread_create(&info->id, &attr, trampoline, info) != ZORB_EOK) {
        arMemoryFree(info->stack);
        delete info;
        return nullptr;
    }
    return info;
}

int arThreadDestroy(_ARThreadInfo* thread) {
    if (!thread) {
        AR::PL::reportError(AR_ERROR_INVALID_HANDLE, "Thread is invalid");
        return -1;
    }
    arMemoryFree(thread->stack);
    delete thread;
    return 0;
}

int arThreadJoin(_ARThreadInfo* thread) {
    if (!thread) {
        AR::PL::reportError(AR_ERROR_INVALID_HANDLE, "Thread is invalid");
        return -1;
    }
    return zorb_thread_join(thread->id, nullptr) == ZORB_EOK ? 0 : -1;
}

uint64_t arThreadGetId(_ARThreadInfo* thread) {
    if (!thread) {
        AR::PL::reportError(AR_ERROR_INVALID_HANDLE, "Thread is invalid");
        return 0xFFFFFFFFu;
    }
    return thread->id;
}

uint64_t arThreadGetCurrentThreadId(void) { return zorb_thread_get_id(); }

int arThreadSetPriorityValue(_ARThreadInfo* thread, uint32_t priority) {
    if (!thread) return -1;
    return zorb_thread_set_priority(thread->id, static_cast<unsigned short>(priority & 0xFFFFu)) == ZORB_EOK ? 0
                                                                                                            : -1;
}

int arThreadGetPriorityValue(_ARThreadInfo* thread) {
    if (!thread) return -1;
    const int priority = zorb_thread_get_priority(thread->id);
    return priority < -1 ? -1 : priority;
}

int arThreadSetSchedHint(_ARThreadInfo* thread, uint32_t hint) {
    (void)thread;
    (void)hint;
    AR::PL::reportError(AR_ERROR_OPERATION_FAILED, "arThreadSetSchedHint: NOT IMPLEMENTED!");
    return -1;
}

int arThreadGetSchedHint(_ARThreadInfo* thread) {
    (void)thread;
    AR::PL::reportError(AR_ERROR_OPERATION_FAILED, "arThreadGetSchedHint: NOT IMPLEMENTED!");
    return -1;
}

int arThreadSleepMilliSeconds(uint32_t milliseconds) {
    // Formed in 64 bits: waits above 4 294 967 ms must not wrap to short sleeps.
    return zorb_timer_sleep(static_cast<uint64_t>(milliseconds) * 1000u) == ZORB_EOK ? 0 : -1;
}

void* arThreadMutexCreate(void) {
    zorb_mutex_t* mutex = static_cast<zorb_mutex_t*>(arMemoryAlloc(sizeof(zorb_mutex_t)));
    if (!mutex) return nullptr;
    *mutex = zorb_mutex_t ZORB_MUTEX_INITIALIZER;
    zorb_mutex_init(mutex);
    return mutex;
}

int arThreadMutexDestroy(void* mutex) {
    if (!mutex) return 0;
    zorb_mutex_destroy(asMutex(mutex));
    arMemoryFree(mutex);
    return 0;
}

int arThreadMutexLock(void* mutex) {
    if (!mutex) return -1;
    zorb_mutex_lock(asMutex(mutex));
    return 0;
}

int arThreadMutexUnlock(void* mutex) {
    if (!mutex) return -1;
    zorb_mutex_unlock(asMutex(mutex));
    return 0;
}

int arThreadMutexTryLock(void* mutex) {
    if (!mutex) return -1;
    return zorb_mutex_try_lock(asMutex(mutex)) == ZORB_EOK ? 0 : -1;
}

void* arThreadCondCreate(void) {
    zorb_cond_t* cond = static_cast<zorb_cond_t*>(arMemoryAlloc(sizeof(zorb_cond_t)));
    if (!cond) return nullptr;
    std::memset(cond, 0, sizeof(*cond));
    zorb_cond_init(cond);
    return cond;
}

int arThreadCondDestroy(void* condition) {
    if (!condition) return 0;
    zorb_cond_destroy(asCond(condition));
    arMemoryFree(condition);
    return 0;
}

int arThreadCondSignal(void* condition) {
    if (!condition) return -1;
    zorb_cond_signal(asCond(condition));
    return 0;
}

int arThreadCondBroadcast(void* condition) {
    if (!condition) return -1;
    zorb_cond_broadcast(asCond(condition));
    return 0;
}

int arThreadCondWait(void* condition, void* mutex) {
    if (!condition) {
        AR::PL::reportError(AR_ERROR_INVALID_HANDLE, "Condition variable is invalid");
        return -1;
    }
    if (!mutex) {
        AR::PL::reportError(AR_ERROR_INVALID_HANDLE, "Mutex is invalid");
        return -1;
    }
    zorb_cond_wait(asCond(condition), asMutex(mutex));
    return 0;
}

int arThreadCondTimedWait(void* condition, void* mutex, uint32_t milliseconds) {
    if (!condition) {
        AR::PL::reportError(AR_ERROR_INVALID_HANDLE, "Condition variable is invalid");
        return -1;
    }
    if (!mutex) {
        AR::PL::reportError(AR_ERROR_INVALID_HANDLE, "Mutex is invalid");
        return -1;
    }
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += static_cast<time_t>(milliseconds / 1000u);
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000u) * 1000000L;
    if (deadline.tv_nsec > 999999999L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    if (zorb_cond_timedwait(asCond(condition), asMutex(mutex), &deadline) == ZORB_ETIMEDOUT) {
        arSetError(AR_ERROR_TIMEOUT);
        return -1;
    }
    return 0;
}

}  // extern "C"
