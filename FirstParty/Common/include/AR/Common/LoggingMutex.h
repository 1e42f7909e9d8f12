// A mutex that reports lock waits longer than its thresholds through the logger.
// With the initial thresholds (1e9 s) it behaves exactly like Mutex.
#ifndef AR_COMMON_LOGGINGMUTEX_H
#define AR_COMMON_LOGGINGMUTEX_H

namespace AR {
namespace Common {

class Condition;

class LoggingMutex {
public:
    LoggingMutex();
    ~LoggingMutex();
    LoggingMutex(const LoggingMutex&) = delete;
    LoggingMutex& operator=(const LoggingMutex&) = delete;

    // The caller text names the locking place in the reports.
    void lock(const char* caller);
    bool tryLock(const char* caller);
    void unlock();

private:
    friend class Condition;
    void* handle_;

public:
    // Seconds; owners that want the reports set these directly.
    double reportingThreshold;
    double warningThreshold;
};

}  // namespace Common
}  // namespace AR

#endif
