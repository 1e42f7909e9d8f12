// A bounded lock-free queue of work items for one producer (the owner of a worker
// pool) and any number of consumers (the owner and the spin workers). Items live
// in N fixed slots recycled through a lock-free free list; the ring holds slot
// indices; one 64-bit control word holds the read index (bits 0-15), the write
// index (bits 16-31) and, in the high half, the slot of the newest item, which
// enters the ring only with the next push. At most N - 1 items are queued.
#ifndef AR_COMMON_WAITFREELOCKFREEQ_H
#define AR_COMMON_WAITFREELOCKFREEQ_H

#include "AR/Common/TesselLifo.h"
#include "AR/Common/WorkerPoolPrint.h"

#include "zorb_pool.h"

#include <atomic>
#include <cstdint>
#include <type_traits>

namespace AR {
namespace Common {

// The lock policy of a queue that needs none.
struct NoMutexLockable {
    void lock() {}
    void unlock() {}
};

template <class T, uint32_t N, class LOCKABLE = NoMutexLockable>
class WaitFreeLockFreeQ {
public:
    // A free slot's first word is its free-list link.
    static_assert(std::is_trivially_copyable<T>::value, "queue items are copied bytewise");
    static_assert(sizeof(T) >= sizeof(uintptr_t) && alignof(T) >= alignof(uintptr_t),
                  "a slot must hold its free-list link");
    static_assert(N >= 2 && N <= 0x10000, "ring indices are 16 bits");

    WaitFreeLockFreeQ() : buffers(), freeList(0), freeCount(0), ring(), control(kInitialControl) {
        // Slot 0 goes first, so the last slot is on top.
        for (uint32_t i = 0; i < N; ++i) tessel_lifo_push(&freeList, &buffers[i]);
        freeCount.store(static_cast<int32_t>(N));
    }

    WaitFreeLockFreeQ(const WaitFreeLockFreeQ&) = delete;
    WaitFreeLockFreeQ& operator=(const WaitFreeLockFreeQ&) = delete;

    // Owner only. False when no slot is free or the queue is full.
    bool push(const T& item) {
        T* slot = static_cast<T*>(tessel_lifo_pop(&freeList));
        if (slot == nullptr) return false;
        freeCount.fetch_sub(1);
        *slot = item;
        const uint32_t index = static_cast<uint32_t>(slot - buffers);
        for (;;) {
            const uint64_t current = zorb_atomic_load_locked64(&control);
            const uint32_t read = readIndex(current);
            const uint32_t write = writeIndex(current);
            if ((write + 1) % N == read) {
                tessel_lifo_push(&freeList, slot);
                freeCount.fetch_add(1);
                return false;
            }
            // The previous newest item moves from the control word into the ring.
            if (read != write) ring[(write + N - 1) % N].store(newestIndex(current), std::memory_order_relaxed);
            const uint64_t next = makeControl(read, (write + 1) % N, index);
            if (zorb_atomic_store_conditional64(&control, next)) return true;
        }
    }

    // Takes the oldest item and runs it; false when the queue was found empty. An item
    // that throws is a programming error and ends the process.
    bool popAndRun() noexcept {
        uint32_t index;
        for (;;) {
            const uint64_t current = zorb_atomic_load_locked64(&control);
            const uint32_t read = readIndex(current);
            const uint32_t write = writeIndex(current);
            if (read == write) return false;
            index = ((read + 1) % N == write) ? newestIndex(current) : ring[read].load(std::memory_order_relaxed);
            const uint64_t next = makeControl((read + 1) % N, write, newestIndex(current));
            if (zorb_atomic_store_conditional64(&control, next)) break;
        }
        if (index >= N) {
            // Not one of ours: nothing to run and nothing to recycle.
            const uintptr_t address = reinterpret_cast<uintptr_t>(buffers) + static_cast<uintptr_t>(index) * sizeof(T);
            Internal::workerPoolPrint(
                2, Internal::kWaitFreeLockFreeQSource, 117, "Freeing buffer NOT from the pool p:%p qBuf:%p N%d",
                reinterpret_cast<void*>(address), static_cast<void*>(buffers), static_cast<int>(N));
            return true;
        }
        buffers[index]();
        tessel_lifo_push(&freeList, &buffers[index]);
        freeCount.fetch_add(1);
        return true;
    }

    // Slots on the free list (N when nothing is queued or running).
    int32_t getFreeCount() const { return freeCount.load(); }

private:
    static constexpr uint64_t kInitialControl = 0xFFFFFFFF00000000ull;

    static uint32_t readIndex(uint64_t c) { return static_cast<uint32_t>(c & 0xFFFFu); }
    static uint32_t writeIndex(uint64_t c) { return static_cast<uint32_t>((c >> 16) & 0xFFFFu); }
    static uint32_t newestIndex(uint64_t c) { return static_cast<uint32_t>(c >> 32); }
    static uint64_t makeControl(uint32_t read, uint32_t write, uint32_t newest) {
        return static_cast<uint64_t>(read) | (static_cast<uint64_t>(write) << 16) |
               (static_cast<uint64_t>(newest) << 32);
    }

    T buffers[N];
    volatile tessel_lifo_t freeList;
    std::atomic<int32_t> freeCount;
    // A consumer may read an entry with a stale view while the owner rewrites it; its
    // store-conditional then fails, but the access itself must still be atomic.
    std::atomic<uint32_t> ring[N];
    volatile uint64_t control;
};

}  // namespace Common
}  // namespace AR

#endif
