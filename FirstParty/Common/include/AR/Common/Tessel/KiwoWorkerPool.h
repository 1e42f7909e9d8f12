// A fixed set of operating-system threads that run submitted jobs: up to N
// threads named "cmp0", "cmp1", ... at priority 188 with 32 KiB stacks, five job
// slots handed between submitters and threads by two event signals ("idle": free
// slots, "work": slots holding a job), and bit 31 of both signals as the exit
// request. A pool whose construction failed has no shared record and runs every
// job at once on the submitting thread; so does a submission from one of the
// pool's own threads, which could otherwise wait for itself.
// Not the compute-worker facade ::kiwoWorkerPool of the vector-math unit
// (TesselPelundi's kiwoWorkerPool.h), which hands jobs to the platform's workers.
#ifndef AR_COMMON_TESSEL_KIWOWORKERPOOL_H
#define AR_COMMON_TESSEL_KIWOWORKERPOOL_H

#include "AR/Common/WorkerPoolPrint.h"

#include "zorb.h"
#include "zorb_sync.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace AR {
namespace Common {
namespace Tessel {

// The two flags are false in every instance and change nothing.
template <bool FLAG0, uint32_t N, bool FLAG1>
class KiwoWorkerPool {
public:
    typedef void (*JobFunction)(void*);

    static constexpr uint32_t kMaxThreads = 4;
    static constexpr uint32_t kNumJobSlots = 5;
    static constexpr uint32_t kJobBits = 0x1Fu;
    static constexpr uint32_t kExitBit = 0x80000000u;
    static constexpr unsigned short kPriority = 188;
    static constexpr uint32_t kStackSize = 32 * 1024;
    static_assert(N >= 1 && N <= kMaxThreads, "a pool has 1 to 4 threads");

    struct Job {
        JobFunction function;
        void* argument;
    };

    // Shared between the pool and its threads.
    struct Record {
        zorb_signal_t idle;
        zorb_signal_t work;
        zorb_mutex_t submitMutex;
        zorb_mutex_t workerMutex;
        uint32_t mask;
        uint32_t numThreads;
        Job jobs[kNumJobSlots];
        zorb_thread_t threadIds[kMaxThreads];
        void* stacks[kMaxThreads];
        KiwoWorkerPool* pool;
    };

    KiwoWorkerPool()
        : externalStack(0), name("ZorbWorkerPool"), numThreads(1), numBexUnits(0), impl(nullptr), started(0),
          stackBlock(nullptr) {
        using Internal::kZorbWorkerPoolSource;
        using Internal::workerPoolPrint;
        workerPoolPrint(2, kZorbWorkerPoolSource, 227, "In ZorbWorkerPool:%s constructor", name);

        unsigned int count = 0;
        if (zorb_sysconfig_get_hw_threads(&count) != ZORB_EOK) {
            count = kMaxThreads;
            workerPoolPrint(2, kZorbWorkerPoolSource, 233, "Failed to get number of threads. Defaulting to %u", count);
        }
        if (count > kMaxThreads) {
            count = kMaxThreads;
            workerPoolPrint(2, kZorbWorkerPoolSource, 245,
                            "ZorbWorkerPool:%s:Limiting number of threads to maximum supported value %u", name, count);
        }
        numBexUnits = (zorb_sysconfig_get_bex_config() >> 8) & 0xFFu;
        if (count > N) count = N;
        numThreads = count;
        workerPoolPrint(2, kZorbWorkerPoolSource, 261, "ZorbWorkerPool:%s:Constructing workerPool to maximum value %u",
                        name, numThreads);

        stackBlock = std::malloc(numThreads * kStackSize);
        if (stackBlock == nullptr) {
            workerPoolPrint(2, kZorbWorkerPoolSource, 309,
                            "ZorbWorkerPool:%s:Could not allocate memory for worker pool!!", name);
            return;
        }
        Record* record = static_cast<Record*>(std::malloc(sizeof(Record)));
        if (record == nullptr) {
            workerPoolPrint(2, kZorbWorkerPoolSource, 317,
                            "ZorbWorkerPool:%s: Could not allocate memory for pool structure!!", name);
            releaseStack();
            return;
        }
        std::memset(record, 0, sizeof(Record));
        zorb_signal_init(&record->idle);
        zorb_signal_init(&record->work);
        zorb_mutex_init(&record->submitMutex);
        zorb_mutex_init(&record->workerMutex);
        record->mask = kJobBits | kExitBit;
        record->numThreads = numThreads;
        record->pool = this;
        zorb_signal_set(&record->idle, kJobBits);

        zorb_thread_attr_t attr;
        zorb_thread_attr_init(&attr);
        std::strncpy(attr.name, "cmp0", sizeof attr.name - 1);
        attr.priority = kPriority;
        attr.stack_size = kStackSize;
        for (uint32_t i = 0; i < numThreads; ++i) {
            record->stacks[i] = static_cast<char*>(stackBlock) + i * kStackSize;
            attr.stack_addr = record->stacks[i];
            if (zorb_thread_create(&record->threadIds[i], &attr, &kiwo_worker_main, record) != ZORB_EOK) {
                workerPoolPrint(2, kZorbWorkerPoolSource, 381, "ZorbWorkerPool:%s:Could not launch worker threads!",
                                name);
                zorb_signal_set(&record->idle, kExitBit);
                zorb_signal_set(&record->work, kExitBit);
                for (uint32_t j = 0; j < i; ++j) zorb_thread_join(record->threadIds[j], nullptr);
                destroyRecord(record);
                releaseStack();
                return;
            }
            advanceName(attr.name);
        }
        impl = record;
        started = 1;
    }

    ~KiwoWorkerPool() {
        Internal::workerPoolPrint(2, Internal::kZorbWorkerPoolSource, 394, "In ZorbWorkerPool:%s: destructor", name);
        if (impl == nullptr) return;
        zorb_signal_set(&impl->idle, kExitBit);
        zorb_signal_set(&impl->work, kExitBit);
        for (uint32_t i = 0; i < impl->numThreads; ++i) zorb_thread_join(impl->threadIds[i], nullptr);
        destroyRecord(impl);
        impl = nullptr;
        releaseStack();
    }

    KiwoWorkerPool(const KiwoWorkerPool&) = delete;
    KiwoWorkerPool& operator=(const KiwoWorkerPool&) = delete;

    // Hands the job to a free slot, waiting for one when all five are taken. Runs it
    // at once when the pool has no threads or the caller is one of them; drops it
    // while the pool shuts down.
    void submit(JobFunction function, void* argument) {
        if (runsInline()) {
            function(argument);
            return;
        }
        Record* record = impl;
        zorb_mutex_lock(&record->submitMutex);
        const uint32_t bits = zorb_signal_wait(&record->idle, record->mask);
        if (bits & kExitBit) {
            zorb_mutex_unlock(&record->submitMutex);
            return;
        }
        const uint32_t k = lowestBit(bits & record->mask);
        record->jobs[k].function = function;
        record->jobs[k].argument = argument;
        zorb_signal_clear(&record->idle, 1u << k);
        zorb_signal_set(&record->work, 1u << k);
        zorb_mutex_unlock(&record->submitMutex);
    }

    // True when submit would run a job on the calling thread.
    bool runsInline() const {
        if (impl == nullptr) return true;
        const zorb_thread_t self = zorb_thread_get_id();
        for (uint32_t i = 0; i < impl->numThreads; ++i) {
            if (impl->threadIds[i] == self) return true;
        }
        return false;
    }

    const char* getName() const { return name; }
    uint32_t getNumThreads() const { return numThreads; }
    uint32_t getNumBexUnits() const { return numBexUnits; }
    bool hasImpl() const { return impl != nullptr; }
    bool isStarted() const { return started != 0; }

    // The body of every pool thread.
    static void kiwo_worker_main(void* argument) {
        Record* record = static_cast<Record*>(argument);
        const zorb_thread_t self = zorb_thread_get_id();
        Internal::workerPoolPrint(2, Internal::kZorbWorkerPoolSource, 158, "%s:Worker:%d:Prio:%d: started...",
                                  record->pool->name, static_cast<int>(self), zorb_thread_get_priority(self));
        for (;;) {
            zorb_mutex_lock(&record->workerMutex);
            const uint32_t bits = zorb_signal_wait(&record->work, record->mask);
            const uint32_t k = lowestBit(bits & record->mask);
            if (k < kNumJobSlots) {
                const Job job = record->jobs[k];
                zorb_signal_clear(&record->work, 1u << k);
                zorb_signal_set(&record->idle, 1u << k);
                zorb_mutex_unlock(&record->workerMutex);
                job.function(job.argument);
            } else if (k == 31) {
                zorb_mutex_unlock(&record->workerMutex);
                return;
            } else {
                Internal::workerPoolPrint(2, Internal::kZorbWorkerPoolSource, 181,
                                          "Worker pool received invalid job %d", static_cast<int>(k));
                zorb_mutex_unlock(&record->workerMutex);
            }
        }
    }

private:
    // Lowest set bit of a non-zero word.
    static uint32_t lowestBit(uint32_t bits) { return static_cast<uint32_t>(__builtin_ctz(bits)); }

    // "cmp0" -> "cmp1" ... "cmp9" -> "cmp0": the last digit advances.
    static void advanceName(char* text) {
        const size_t length = std::strlen(text);
        if (length == 0) return;
        char& digit = text[length - 1];
        digit = (digit >= '0' && digit < '9') ? static_cast<char>(digit + 1) : '0';
    }

    static void destroyRecord(Record* record) {
        zorb_mutex_destroy(&record->workerMutex);
        zorb_mutex_destroy(&record->submitMutex);
        zorb_signal_destroy(&record->work);
        zorb_signal_destroy(&record->idle);
        std::free(record);
    }

    void releaseStack() {
        if (externalStack == 0) std::free(stackBlock);
        stackBlock = nullptr;
    }

    uint8_t externalStack;
    const char* name;
    uint32_t numThreads;
    uint32_t numBexUnits;
    Record* impl;
    uint8_t started;
    void* stackBlock;
};

}  // namespace Tessel
}  // namespace Common
}  // namespace AR

#endif
