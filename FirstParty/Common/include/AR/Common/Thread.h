// A named thread whose subclass supplies the work loop. The loop polls exitASAP()
// at least once per iteration; leave() asks it to end, waitUntilStopped() joins.
#ifndef AR_COMMON_THREAD_H
#define AR_COMMON_THREAD_H

#include "AR/Common/String.h"
#include "arThread.h"

#include <atomic>
#include <cstdint>

namespace AR {
namespace Common {

class Thread {
public:
    explicit Thread(AR_THREAD_PRIORITY priority);
    // Owners stop the thread (leave(), then waitUntilStopped()) before destroying it;
    // a thread that has ended without being joined is joined here.
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // False when already running or when the thread could not be created. A
    // previous run that was not joined is joined first.
    virtual bool start();
    virtual void leave();
    // 0 when joined; -1 when the thread was never started.
    virtual int waitUntilStopped();
    virtual bool isRunning();
    // Runs on the thread after work() returns.
    virtual void shuttingDown();

    bool exitASAP() const { return exitRequested_.load(); }
    bool setPriorityValue(unsigned priority);
    int getPriorityValue();
    uint64_t getThreadId();
    // Keeps at most the first 15 characters; set before start().
    void setName(const char* name);

    static int thread_func(void* thread);

protected:
    virtual void work() = 0;

private:
    // Joins an ended, unjoined thread, then drops the platform record.
    void releaseHandle();

    std::atomic<bool> running_;
    std::atomic<bool> exitRequested_;
    _ARThreadInfo* handle_;
    // Set by a successful waitUntilStopped(); a thread is joined once.
    bool joined_ = false;
    // Held by start() until handle_ is stored, so the new thread's work loop never
    // reads the handle before it exists.
    void* startGate_;
    String name_;
};

}  // namespace Common
}  // namespace AR

#endif
