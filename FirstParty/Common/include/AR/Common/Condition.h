// A condition variable over the platform layer's, used with Mutex or LoggingMutex.
#ifndef AR_COMMON_CONDITION_H
#define AR_COMMON_CONDITION_H

namespace AR {
namespace Common {

class Mutex;
class LoggingMutex;

class Condition {
public:
    Condition();
    ~Condition();
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;

    void signal();
    void broadcast();

    // The mutex is held on entry and on return.
    void wait(Mutex& mutex);
    void wait(LoggingMutex& mutex);
    // 0 when woken, 8 when the time limit passed, -1 on any other failure.
    int wait(Mutex& mutex, unsigned milliseconds);
    int wait(LoggingMutex& mutex, unsigned milliseconds);

private:
    int timedWait(void* mutex, unsigned milliseconds);
    void* handle_;
};

}  // namespace Common
}  // namespace AR

#endif
