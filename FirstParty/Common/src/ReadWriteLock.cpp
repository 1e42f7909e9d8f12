#include "AR/Common/ReadWriteLock.h"

#include "AR/Common/LogError.h"

namespace AR {
namespace Common {

ReadWriteLock::ReadWriteLock() : numReadersActive(0), numWriters(0), isWriterActive(false) {}

ReadWriteLock::~ReadWriteLock() = default;

void ReadWriteLock::lockWrite() {
    mutex_.lock();
    numWriters += 1;
    while (numReadersActive > 0 || isWriterActive) writers_.wait(mutex_);
    isWriterActive = true;
    mutex_.unlock();
}

void ReadWriteLock::unlockWrite() {
    mutex_.lock();
    AR_ASSERT(isWriterActive==true && numWriters!=0 && numReadersActive==0);
    numWriters -= 1;
    isWriterActive = false;
    if (numWriters > 0) {
        writers_.signal();
    } else {
        readers_.broadcast();
    }
    mutex_.unlock();
}

void ReadWriteLock::lockRead() {
    mutex_.lock();
    while (numWriters > 0) readers_.wait(mutex_);
    AR_ASSERT(isWriterActive==false && numWriters==0);
    numReadersActive += 1;
    mutex_.unlock();
}

void ReadWriteLock::unlockRead() {
    mutex_.lock();
    AR_ASSERT(numReadersActive!=0 && isWriterActive==false);
    numReadersActive -= 1;
    mutex_.unlock();
    writers_.signal();
}

}  // namespace Common
}  // namespace AR
