/*
 * Implements signals, counting semaphores, compare-based load and store pairs, and futex waits on
 * std::atomic and pthreads. Signals and semaphores live in the caller's opaque storage: init
 * constructs the implementation there and must come first, destroy ends it. Their waiters poll the
 * atomic before they block, and whoever raises a value publishes it first and looks for sleepers
 * second. Futex words have no object of their own; their waiters queue in a static table of
 * buckets picked by address.
 */
#include "zorb_sync.h"

#include "zorb.h"
#include "zorb_spin.h"

#include <pthread.h>

#include <atomic>
#include <new>

namespace {

// The bits and the count are atomics that waiters poll for a while before they
// block (zorb_spin.h); the mutex and condition serve only threads that blocked,
// and a setter touches them only when one has.
struct SignalImpl {
    std::atomic<uint32_t> bits;
    // Changed with the mutex held, but read by the setter without it.
    std::atomic<uint32_t> sleepers;
    pthread_mutex_t mutex;
    pthread_cond_t cond;
};

struct SemImpl {
    std::atomic<unsigned int> count;
    std::atomic<uint32_t> sleepers;
    // Ups still inside the object: a waiter may take an up's count and destroy the
    // semaphore while that up is about to look for sleepers.
    std::atomic<uint32_t> raising;
    pthread_mutex_t mutex;
    pthread_cond_t cond;
};

// The implementation is placed in the bytes of the public type, so a field added above must still
// fit there.
static_assert(sizeof(SignalImpl) <= sizeof(zorb_signal_t), "zorb_signal_t storage too small");
static_assert(alignof(SignalImpl) <= alignof(zorb_signal_t), "zorb_signal_t storage misaligned");
static_assert(sizeof(SemImpl) <= sizeof(zorb_sem_t), "zorb_sem_t storage too small");
static_assert(alignof(SemImpl) <= alignof(zorb_sem_t), "zorb_sem_t storage misaligned");

SignalImpl* impl(zorb_signal_t* signal) { return reinterpret_cast<SignalImpl*>(signal->opaque); }
SemImpl* impl(zorb_sem_t* sem) { return reinterpret_cast<SemImpl*>(sem->opaque); }

constexpr int kDefaultHwThreads = 4;
constexpr unsigned int kDefaultBexContexts = 4;

std::atomic<int> g_hwThreads{kDefaultHwThreads};
std::atomic<unsigned int> g_bexContexts{kDefaultBexContexts};

}  // namespace

extern "C" {

void zorb_signal_init(zorb_signal_t* signal) {
    SignalImpl* s = new (signal->opaque) SignalImpl;
    pthread_mutex_init(&s->mutex, nullptr);
    pthread_cond_init(&s->cond, nullptr);
    s->bits.store(0);
    s->sleepers.store(0);
}

void zorb_signal_destroy(zorb_signal_t* signal) {
    SignalImpl* s = impl(signal);
    pthread_cond_destroy(&s->cond);
    pthread_mutex_destroy(&s->mutex);
    s->~SignalImpl();
}

void zorb_signal_set(zorb_signal_t* signal, uint32_t mask) {
    SignalImpl* s = impl(signal);
    s->bits.fetch_or(mask);
    // A sleeper counts itself before its last look at the bits, so either it sees
    // these bits or this sees it (both sides are sequentially consistent).
    if (s->sleepers.load() != 0) {
        // A waiter holds the mutex from its check of the bits until it sleeps, so the broadcast
        // cannot fall between the two and be lost.
        pthread_mutex_lock(&s->mutex);
        // Waiters may have different masks, so all wake and each tests its own.
        pthread_cond_broadcast(&s->cond);
        pthread_mutex_unlock(&s->mutex);
    }
}

// Returns the whole word as it stood when a mask bit was seen, not just the masked bits, and
// clears nothing.
uint32_t zorb_signal_wait(zorb_signal_t* signal, uint32_t mask) {
    SignalImpl* s = impl(signal);
    uint32_t bits = 0;
    if (zorb_spin::spinUntil([&] { return ((bits = s->bits.load()) & mask) != 0; })) return bits;
    pthread_mutex_lock(&s->mutex);
    s->sleepers.fetch_add(1);
    while (((bits = s->bits.load()) & mask) == 0) pthread_cond_wait(&s->cond, &s->mutex);
    s->sleepers.fetch_sub(1);
    pthread_mutex_unlock(&s->mutex);
    return bits;
}

uint32_t zorb_signal_get(zorb_signal_t* signal) { return impl(signal)->bits.load(); }

void zorb_signal_clear(zorb_signal_t* signal, uint32_t mask) { impl(signal)->bits.fetch_and(~mask); }

void zorb_sem_init(zorb_sem_t* sem, unsigned int value) {
    SemImpl* s = new (sem->opaque) SemImpl;
    pthread_mutex_init(&s->mutex, nullptr);
    pthread_cond_init(&s->cond, nullptr);
    s->count.store(value);
    s->sleepers.store(0);
    s->raising.store(0);
}

// An up that is still inside keeps raising above zero, so the mutex and condition are not torn
// down under it.
void zorb_sem_destroy(zorb_sem_t* sem) {
    SemImpl* s = impl(sem);
    while (s->raising.load() != 0) zorb_spin::relax();
    pthread_cond_destroy(&s->cond);
    pthread_mutex_destroy(&s->mutex);
    s->~SemImpl();
}

void zorb_sem_up(zorb_sem_t* sem) { zorb_sem_add(sem, 1); }

void zorb_sem_add(zorb_sem_t* sem, unsigned int count) {
    SemImpl* s = impl(sem);
    // Raised before the count becomes visible: a thread that takes the new count and destroys the
    // semaphore at once then waits for this call to finish.
    s->raising.fetch_add(1);
    s->count.fetch_add(count);
    if (s->sleepers.load() != 0) {
        pthread_mutex_lock(&s->mutex);
        // An add of 2 can release two sleepers, so all wake; those that find the count used up
        // sleep again.
        pthread_cond_broadcast(&s->cond);
        pthread_mutex_unlock(&s->mutex);
    }
    // The last touch of the object.
    s->raising.fetch_sub(1);
}

namespace {

// Takes one unit without blocking and never moves the unsigned count below zero. At 2 it tries to
// write 1; if another thread took a unit first, the failed exchange reloads count with 1 and the
// loop tries 0 instead.
bool takeOne(SemImpl* s) {
    unsigned int count = s->count.load();
    while (count > 0) {
        if (s->count.compare_exchange_weak(count, count - 1)) return true;
    }
    return false;
}

}  // namespace

void zorb_sem_down(zorb_sem_t* sem) {
    SemImpl* s = impl(sem);
    if (zorb_spin::spinUntil([s] { return takeOne(s); })) return;
    pthread_mutex_lock(&s->mutex);
    // Counted before the next takeOne, so an add either leaves a unit for that try or sees this
    // sleeper.
    s->sleepers.fetch_add(1);
    while (!takeOne(s)) pthread_cond_wait(&s->cond, &s->mutex);
    s->sleepers.fetch_sub(1);
    pthread_mutex_unlock(&s->mutex);
}

int zorb_sem_try_down(zorb_sem_t* sem) { return takeOne(impl(sem)) ? ZORB_EOK : ZORB_EFAILED; }

// A negative setting makes the query fail, and *count is then left as it was.
int zorb_sysconfig_get_hw_threads(unsigned int* count) {
    const int threads = g_hwThreads.load();
    if (count == nullptr || threads < 0) return ZORB_EFAILED;
    *count = static_cast<unsigned int>(threads);
    return ZORB_EOK;
}

// The context count sits in bits 8 to 15: the default of 4 gives 0x400.
uint32_t zorb_sysconfig_get_bex_config(void) { return (g_bexContexts.load() & 0xFFu) << 8; }

// Keeps no reservation: the caller holds on to the value and passes it to the matching store.
uint32_t zorb_atomic_ll32(volatile uint32_t* word) {
    return __atomic_load_n(word, __ATOMIC_ACQUIRE);
}

// Stores only while the word still equals loaded. The exchange is the strong form, so a result of
// 0 means that the word really differed.
int zorb_atomic_sc32(volatile uint32_t* word, uint32_t loaded, uint32_t value) {
    return __atomic_compare_exchange_n(word, &loaded, value, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE) ? 1 : 0;
}

uint64_t zorb_atomic_ll64(volatile uint64_t* word) {
    return __atomic_load_n(word, __ATOMIC_ACQUIRE);
}

int zorb_atomic_sc64(volatile uint64_t* word, uint64_t loaded, uint64_t value) {
    return __atomic_compare_exchange_n(word, &loaded, value, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE) ? 1 : 0;
}

void zorb_host_set_hw_threads(int count) { g_hwThreads.store(count); }

void zorb_host_set_bex_contexts(unsigned int contexts) { g_bexContexts.store(contexts & 0xFFu); }

}  // extern "C"

namespace {

// Waiters queue per word in a few hashed buckets, each with its own flag, so a
// wake ends exactly the waits it counts.
struct FutexWaiter {
    // Needed because different words can share a bucket.
    volatile uint32_t* word;
    // Set under the bucket lock; a wakeup that finds it false goes back to sleep.
    bool woken;
    FutexWaiter* next;
};

struct FutexBucket {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
    FutexWaiter* head = nullptr;
};

constexpr unsigned kFutexBuckets = 64;
FutexBucket g_futexBuckets[kFutexBuckets];

FutexBucket& bucketOf(volatile uint32_t* word) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(word);
    // Drops the two low bits, which are 0 in an aligned word: 0x1000 falls in bucket 0 and 0x1004
    // in bucket 1.
    return g_futexBuckets[(address >> 2) % kFutexBuckets];
}

}  // namespace

extern "C" {

int zorb_futex_wait(volatile uint32_t* word, uint32_t expected) {
    if (!word) return ZORB_EINVALID;
    FutexBucket& b = bucketOf(word);
    pthread_mutex_lock(&b.mutex);
    // Tested under the bucket lock: a waker changes the word before it takes the lock.
    if (__atomic_load_n(word, __ATOMIC_SEQ_CST) != expected) {
        pthread_mutex_unlock(&b.mutex);
        return ZORB_EOK;
    }
    // The node lives on this stack, so the call may return only after a waker has unlinked it.
    FutexWaiter self{word, false, nullptr};
    // Joins at the end of the list, so wakes take the longest waiting first.
    FutexWaiter** tail = &b.head;
    while (*tail) tail = &(*tail)->next;
    *tail = &self;
    while (!self.woken) pthread_cond_wait(&b.cond, &b.mutex);
    pthread_mutex_unlock(&b.mutex);
    return ZORB_EOK;
}

// Unlinks up to count waiters of this word and returns how many. As they leave the list here, a
// later wake cannot count them again.
int zorb_futex_wake(volatile uint32_t* word, int count) {
    if (!word || count <= 0) return 0;
    FutexBucket& b = bucketOf(word);
    pthread_mutex_lock(&b.mutex);
    int woken = 0;
    FutexWaiter** link = &b.head;
    while (*link && woken < count) {
        FutexWaiter* w = *link;
        if (w->word != word) {
            link = &w->next;
            continue;
        }
        *link = w->next;
        w->woken = true;
        ++woken;
    }
    // The condition serves the whole bucket, so waiters not marked above wake as well and sleep
    // again.
    if (woken) pthread_cond_broadcast(&b.cond);
    pthread_mutex_unlock(&b.mutex);
    return woken;
}

// A null word counts the waiters of all buckets, locking one at a time.
int zorb_host_futex_waiters(volatile uint32_t* word) {
    int n = 0;
    for (FutexBucket& b : g_futexBuckets) {
        if (word && &b != &bucketOf(word)) continue;
        pthread_mutex_lock(&b.mutex);
        for (FutexWaiter* w = b.head; w; w = w->next) n += !word || w->word == word ? 1 : 0;
        pthread_mutex_unlock(&b.mutex);
    }
    return n;
}

}  // extern "C"
