// A plain, non-recursive mutex over the platform layer's mutex.
#ifndef AR_COMMON_MUTEX_H
#define AR_COMMON_MUTEX_H

namespace AR {
namespace Common {

class Condition;

class Mutex {
public:
    Mutex();
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock();
    void unlock();
    // True when the mutex was taken.
    bool tryLock();

private:
    friend class Condition;
    // Null when the platform could not create the mutex: every operation is then a no-op.
    void* handle_;
};

}  // namespace Common
}  // namespace AR

#endif
