#include "AR/Common/LoggingMutex.h"

#include "AR/Common/Logger.h"
#include "arThread.h"
#include "arTime.h"

namespace AR {
namespace Common {

namespace {

// Above this the thresholds count as "never": no clock is read at all.
const double kNeverSeconds = 1e8;

double secondsSince(uint64_t startNs) { return static_cast<double>(arTimeGetNanoSeconds() - startNs) / 1e9; }

void report(const char* caller, double waited, double warningThreshold, double reportingThreshold,
            const char* warningFormat, const char* reportingFormat) {
    if (waited > warningThreshold) {
        AR_LOG_WARNING(warningFormat, caller, waited * 1000.0, warningThreshold * 1000.0);
    } else if (waited > reportingThreshold) {
        AR_LOG_INFO(reportingFormat, caller, waited * 1000.0, reportingThreshold * 1000.0);
    }
}

}  // namespace

LoggingMutex::LoggingMutex() : handle_(arThreadMutexCreate()), reportingThreshold(1e9), warningThreshold(1e9) {}

LoggingMutex::~LoggingMutex() { arThreadMutexDestroy(handle_); }

void LoggingMutex::lock(const char* caller) {
    if (warningThreshold > kNeverSeconds && reportingThreshold > kNeverSeconds) {
        arThreadMutexLock(handle_);
        return;
    }
    const uint64_t start = arTimeGetNanoSeconds();
    arThreadMutexLock(handle_);
    report(caller, secondsSince(start), warningThreshold, reportingThreshold,
           "%s Mutex lock waited for %.2fms (warning threshold: %.2fms)",
           "%s Mutex lock waited for %.2fms (reporting threshold: %.2fms)");
}

bool LoggingMutex::tryLock(const char* caller) {
    if (warningThreshold > kNeverSeconds && reportingThreshold > kNeverSeconds) {
        return arThreadMutexTryLock(handle_) == 0;
    }
    const uint64_t start = arTimeGetNanoSeconds();
    const bool taken = arThreadMutexTryLock(handle_) == 0;
    report(caller, secondsSince(start), warningThreshold, reportingThreshold,
           "%s Mutex tryLock waited for %.2fms (warning threshold: %.2fms)",
           "%s Mutex tryLock waited for %.2fms (reporting threshold: %.2fms)");
    return taken;
}

void LoggingMutex::unlock() { arThreadMutexUnlock(handle_); }

}  // namespace Common
}  // namespace AR
