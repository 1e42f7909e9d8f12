// A read-write lock in which writers go before readers that arrive after them.
#ifndef AR_COMMON_READWRITELOCK_H
#define AR_COMMON_READWRITELOCK_H

#include "AR/Common/Condition.h"
#include "AR/Common/Mutex.h"

#include <cstdint>

namespace AR {
namespace Common {

class ReadWriteLock {
public:
    ReadWriteLock();
    ~ReadWriteLock();
    ReadWriteLock(const ReadWriteLock&) = delete;
    ReadWriteLock& operator=(const ReadWriteLock&) = delete;

    void lockRead();
    void unlockRead();
    void lockWrite();
    void unlockWrite();

private:
    Mutex mutex_;
    Condition readers_;
    Condition writers_;
    uint32_t numReadersActive;
    // Writers waiting or active.
    uint32_t numWriters;
    bool isWriterActive;
};

}  // namespace Common
}  // namespace AR

#endif
