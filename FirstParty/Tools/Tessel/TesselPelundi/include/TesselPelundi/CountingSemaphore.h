// A count-down latch that orders the stages of a multi-job kernel: wait returns
// once the count is zero or below; down lowers it. The owner sets count directly
// before each use, while no thread waits on it.
#ifndef COUNTING_SEMAPHORE_H
#define COUNTING_SEMAPHORE_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class CountingSemaphore {
public:
    explicit CountingSemaphore(int32_t initial = 0) : count(initial) {}
    ~CountingSemaphore() = default;

    CountingSemaphore(const CountingSemaphore&) = delete;
    CountingSemaphore& operator=(const CountingSemaphore&) = delete;

    // Lowers the count by n and wakes every waiter once it reaches zero or below.
    void down(int32_t n);

    // Returns once the count is zero or below; a latch already open returns
    // without taking the mutex.
    void wait();

    std::mutex mutex;
    std::condition_variable condition;
    std::atomic<int32_t> count;
};

#endif
