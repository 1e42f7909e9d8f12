#include "AR/Common/Thread.h"

#include <cstring>

namespace AR {
namespace Common {

namespace {

const String::size_type kMaxNameLength = 15;

}  // namespace

// The priority is not applied here: subclasses set theirs at the top of work().
Thread::Thread(AR_THREAD_PRIORITY)
    : running_(false), exitRequested_(false), handle_(nullptr), startGate_(arThreadMutexCreate()) {}

Thread::~Thread() {
    releaseHandle();
    arThreadMutexDestroy(startGate_);
}

void Thread::releaseHandle() {
    if (!handle_) return;
    // A thread whose work has ended but that nobody joined still holds its stack
    // and thread-local blocks: join it now (it returns at once). One still
    // running is its owner's to stop; it is not waited for.
    if (!joined_ && !running_.load()) arThreadJoin(handle_);
    arThreadDestroy(handle_);
    handle_ = nullptr;
}

bool Thread::start() {
    if (running_.load()) return false;
    // A thread that ran before leaves its stopped record behind.
    releaseHandle();
    joined_ = false;
    running_.store(true);
    arThreadMutexLock(startGate_);
    handle_ = arThreadCreate(&Thread::thread_func, this, name_.empty() ? nullptr : name_.c_str());
    arThreadMutexUnlock(startGate_);
    if (!handle_) {
        running_.store(false);
        return false;
    }
    // Not available on this platform; the thread runs without the hint.
    arThreadSetSchedHint(handle_, 0);
    return true;
}

void Thread::leave() { exitRequested_.store(true); }

int Thread::waitUntilStopped() {
    const int result = arThreadJoin(handle_);
    if (result == 0) joined_ = true;
    return result;
}

bool Thread::isRunning() { return running_.load(); }

void Thread::shuttingDown() {}

bool Thread::setPriorityValue(unsigned priority) { return arThreadSetPriorityValue(handle_, priority) == 0; }

int Thread::getPriorityValue() { return arThreadGetPriorityValue(handle_); }

uint64_t Thread::getThreadId() { return arThreadGetId(handle_); }

void Thread::setName(const char* name) {
    if (!name) {
        name_ = String();
        return;
    }
    const size_t length = std::strlen(name);
    name_ = String(name, static_cast<String::size_type>(length < kMaxNameLength ? length : kMaxNameLength));
}

int Thread::thread_func(void* thread) {
    if (!thread) return 0;
    Thread* self = static_cast<Thread*>(thread);
    arThreadMutexLock(self->startGate_);
    arThreadMutexUnlock(self->startGate_);
    self->work();
    self->shuttingDown();
    self->running_.store(false);
    return 0;
}

}  // namespace Common
}  // namespace AR
