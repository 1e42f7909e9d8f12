#include "zorb.h"
#include "zorb_host.h"
#include "zorb_spin.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>

namespace {

// Host threads need more room than DSP threads (the C library, and the sanitizers
// in test builds), so a small requested stack is raised to this.
constexpr size_t kMinHostStack = 1024 * 1024;
constexpr size_t kPage = 4096;

struct ThreadControl {
    zorb_thread_t id = 0;
    pthread_t handle{};
    bool created = false;  // made by zorb_thread_create, so joinable
    bool joining = false;  // a join has been asked for; a second one fails
    // Read and written without the registry lock: workers switch priorities around
    // every job they run.
    std::atomic<int> priority{ZORB_THREAD_PRIORITY_DEFAULT};
    char name[ZORB_THREAD_NAME_LEN] = {};
    void (*entry)(void*) = nullptr;
    void* arg = nullptr;
};

struct Registry {
    std::mutex mutex;
    std::map<zorb_thread_t, std::shared_ptr<ThreadControl>> threads;
    zorb_thread_t nextId = 1;
};

Registry& registry() {
    // Never destroyed: threads may still ask for their id while the process exits.
    static Registry* r = new Registry;
    return *r;
}

// The calling thread's entry: a plain word. A thread_local with a destructor would
// be registered on a thread's first touch under the loader's lock, which a module
// being unloaded holds while its destructors join the module's threads: a thread
// started just then would wait for the lock and its join for ever. A thread made
// here holds its entry while it runs; threads not created here register on first
// use and leave the registry when they end (a key's destructor, which takes no
// loader lock). The main thread's entry stays in the registry to the end.
thread_local ThreadControl* t_control = nullptr;

pthread_once_t g_externalKeyOnce = PTHREAD_ONCE_INIT;
pthread_key_t g_externalKey;

void leaveRegistry(void* held) {
    std::shared_ptr<ThreadControl>* control = static_cast<std::shared_ptr<ThreadControl>*>(held);
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        r.threads.erase((*control)->id);
    }
    t_control = nullptr;
    delete control;
}

void makeExternalKey() { pthread_key_create(&g_externalKey, leaveRegistry); }

std::atomic<bool> g_failThreadCreate{false};
// Threads inside a blocking mutex lock (past the spin) or a condition wait, and
// those of them in a condition wait.
std::atomic<uint32_t> g_blockedThreads{0};
std::atomic<uint32_t> g_waitingThreads{0};

// Counts the calling thread as blocked (and as waiting) while it lives.
class Blocked {
public:
    explicit Blocked(bool waiting) : waiting_(waiting) {
        g_blockedThreads.fetch_add(1);
        if (waiting_) g_waitingThreads.fetch_add(1);
    }
    ~Blocked() {
        if (waiting_) g_waitingThreads.fetch_sub(1);
        g_blockedThreads.fetch_sub(1);
    }
    Blocked(const Blocked&) = delete;
    Blocked& operator=(const Blocked&) = delete;

private:
    bool waiting_;
};

std::mutex g_sleepMutex;
zorb_host_sleep_fn g_sleep = nullptr;
void* g_sleepContext = nullptr;

void* threadStart(void* arg) {
    std::shared_ptr<ThreadControl> control = *static_cast<std::shared_ptr<ThreadControl>*>(arg);
    delete static_cast<std::shared_ptr<ThreadControl>*>(arg);
    t_control = control.get();
    if (control->name[0] != '\0') pthread_setname_np(pthread_self(), control->name);
    control->entry(control->arg);
    t_control = nullptr;
    return nullptr;
}

std::shared_ptr<ThreadControl> find(zorb_thread_t id) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.threads.find(id);
    return it == r.threads.end() ? nullptr : it->second;
}

// The calling thread's own entry when id names it: no registry lock needed.
ThreadControl* own(zorb_thread_t id) {
    ThreadControl* control = t_control;
    return control && control->id == id ? control : nullptr;
}

pthread_mutex_t* hostMutex(zorb_mutex_t* mutex) { return reinterpret_cast<pthread_mutex_t*>(mutex->opaque); }
pthread_cond_t* hostCond(zorb_cond_t* cond) { return reinterpret_cast<pthread_cond_t*>(cond->opaque); }

static_assert(sizeof(pthread_mutex_t) <= sizeof(zorb_mutex_t), "zorb_mutex_t too small");
static_assert(alignof(pthread_mutex_t) <= alignof(zorb_mutex_t), "zorb_mutex_t misaligned");
static_assert(sizeof(pthread_cond_t) <= sizeof(zorb_cond_t), "zorb_cond_t too small");
static_assert(alignof(pthread_cond_t) <= alignof(zorb_cond_t), "zorb_cond_t misaligned");

}  // namespace

extern "C" {

void zorb_thread_attr_init(zorb_thread_attr_t* attr) {
    if (!attr) return;
    std::memset(attr, 0, sizeof(*attr));
    attr->priority = ZORB_THREAD_PRIORITY_DEFAULT;
}

int zorb_thread_create(zorb_thread_t* id, const zorb_thread_attr_t* attr, void (*entry)(void*),
                       void* arg) {
    if (!id || !entry) return ZORB_EINVALID;
    zorb_thread_attr_t defaults;
    zorb_thread_attr_init(&defaults);
    if (!attr) attr = &defaults;
    if (attr->priority > ZORB_THREAD_PRIORITY_MAX) return ZORB_EINVALID;
    if (g_failThreadCreate.load()) return ZORB_EFAILED;

    auto control = std::make_shared<ThreadControl>();
    control->created = true;
    control->priority = attr->priority;
    std::memcpy(control->name, attr->name, ZORB_THREAD_NAME_LEN);
    control->name[ZORB_THREAD_NAME_LEN - 1] = '\0';
    control->entry = entry;
    control->arg = arg;

    size_t stackSize = attr->stack_size > kMinHostStack ? attr->stack_size : kMinHostStack;
    stackSize = (stackSize + kPage - 1) / kPage * kPage;
    pthread_attr_t hostAttr;
    if (pthread_attr_init(&hostAttr) != 0) return ZORB_EFAILED;
    pthread_attr_setstacksize(&hostAttr, stackSize);

    Registry& r = registry();
    std::unique_lock<std::mutex> lock(r.mutex);
    control->id = r.nextId++;
    // The id is the caller's before the thread runs, so the thread may read it at once.
    *id = control->id;
    r.threads[control->id] = control;
    auto* startArg = new std::shared_ptr<ThreadControl>(control);
    const int rc = pthread_create(&control->handle, &hostAttr, threadStart, startArg);
    pthread_attr_destroy(&hostAttr);
    if (rc != 0) {
        delete startArg;
        r.threads.erase(control->id);
        *id = 0;
        return ZORB_EFAILED;
    }
    return ZORB_EOK;
}

int zorb_thread_join(zorb_thread_t id, int* status) {
    std::shared_ptr<ThreadControl> control;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        auto it = r.threads.find(id);
        if (it == r.threads.end() || !it->second->created || it->second->joining) return ZORB_ENOTHREAD;
        if (t_control && t_control->id == id) return ZORB_EFAILED;
        control = it->second;
        control->joining = true;
    }
    // The thread stays known until it has ended: it may still ask for its priority.
    const int rc = pthread_join(control->handle, nullptr);
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        r.threads.erase(id);
    }
    if (rc != 0) return ZORB_EFAILED;
    if (status) *status = 0;
    return ZORB_EOK;
}

zorb_thread_t zorb_thread_get_id(void) {
    if (!t_control) {
        auto control = std::make_shared<ThreadControl>();
        {
            Registry& r = registry();
            std::lock_guard<std::mutex> lock(r.mutex);
            control->id = r.nextId++;
            control->handle = pthread_self();
            r.threads[control->id] = control;
        }
        pthread_once(&g_externalKeyOnce, makeExternalKey);
        pthread_setspecific(g_externalKey, new std::shared_ptr<ThreadControl>(control));
        t_control = control.get();
    }
    return t_control->id;
}

int zorb_thread_set_priority(zorb_thread_t id, unsigned short priority) {
    if (priority > ZORB_THREAD_PRIORITY_MAX) return ZORB_EINVALID;
    ThreadControl* control = own(id);
    std::shared_ptr<ThreadControl> other;
    if (!control) {
        other = find(id);
        control = other.get();
    }
    if (!control) return ZORB_ENOTHREAD;
    control->priority.store(priority);
    return ZORB_EOK;
}

int zorb_thread_get_priority(zorb_thread_t id) {
    if (ThreadControl* control = own(id)) return control->priority.load();
    std::shared_ptr<ThreadControl> control = find(id);
    return control ? control->priority.load() : -1;
}

int zorb_thread_get_name(char* name, size_t size) {
    if (!name || size == 0) return ZORB_EINVALID;
    const char* own = t_control ? t_control->name : "";
    std::strncpy(name, own, size - 1);
    name[size - 1] = '\0';
    return ZORB_EOK;
}

void zorb_mutex_init(zorb_mutex_t* mutex) {
    if (!mutex) return;
    new (mutex->opaque) pthread_mutex_t;
    pthread_mutex_init(hostMutex(mutex), nullptr);
}

void zorb_mutex_destroy(zorb_mutex_t* mutex) {
    if (mutex) pthread_mutex_destroy(hostMutex(mutex));
}

void zorb_mutex_lock(zorb_mutex_t* mutex) {
    if (!mutex) return;
    // A mutex held for a short hand-over is usually free again within the spin.
    if (zorb_spin::spinUntil([mutex] { return pthread_mutex_trylock(hostMutex(mutex)) == 0; })) return;
    const Blocked blocked(false);
    pthread_mutex_lock(hostMutex(mutex));
}

void zorb_mutex_unlock(zorb_mutex_t* mutex) {
    if (mutex) pthread_mutex_unlock(hostMutex(mutex));
}

int zorb_mutex_try_lock(zorb_mutex_t* mutex) {
    if (!mutex) return ZORB_EINVALID;
    return pthread_mutex_trylock(hostMutex(mutex)) == 0 ? ZORB_EOK : ZORB_EFAILED;
}

void zorb_cond_init(zorb_cond_t* cond) {
    if (!cond) return;
    new (cond->opaque) pthread_cond_t;
    pthread_cond_init(hostCond(cond), nullptr);
}

void zorb_cond_destroy(zorb_cond_t* cond) {
    if (cond) pthread_cond_destroy(hostCond(cond));
}

void zorb_cond_signal(zorb_cond_t* cond) {
    if (cond) pthread_cond_signal(hostCond(cond));
}

void zorb_cond_broadcast(zorb_cond_t* cond) {
    if (cond) pthread_cond_broadcast(hostCond(cond));
}

void zorb_cond_wait(zorb_cond_t* cond, zorb_mutex_t* mutex) {
    if (!cond || !mutex) return;
    const Blocked blocked(true);
    pthread_cond_wait(hostCond(cond), hostMutex(mutex));
}

int zorb_cond_timedwait(zorb_cond_t* cond, zorb_mutex_t* mutex, const struct timespec* deadline) {
    if (!cond || !mutex || !deadline) return ZORB_EINVALID;
    int rc = 0;
    {
        const Blocked blocked(true);
        rc = pthread_cond_timedwait(hostCond(cond), hostMutex(mutex), deadline);
    }
    if (rc == 0) return ZORB_EOK;
    return rc == ETIMEDOUT ? ZORB_ETIMEDOUT : ZORB_EFAILED;
}

int zorb_timer_sleep(uint64_t microseconds) {
    {
        std::lock_guard<std::mutex> lock(g_sleepMutex);
        if (g_sleep) return g_sleep(g_sleepContext, microseconds);
    }
    timespec remaining;
    remaining.tv_sec = static_cast<time_t>(microseconds / 1000000u);
    remaining.tv_nsec = static_cast<long>((microseconds % 1000000u) * 1000u);
    while (nanosleep(&remaining, &remaining) != 0) {
        if (errno != EINTR) return ZORB_EFAILED;
    }
    return ZORB_EOK;
}

uint64_t zorb_timer_get_ticks(void) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // 19.2 MHz is 96 ticks every 5 microseconds: exact for whole nanosecond counts.
    const uint64_t ns = static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
    return ns / 5000u * 96u + (ns % 5000u) * 96u / 5000u;
}

uint64_t zorb_sysclock_get_hw_ticks(void) { return zorb_timer_get_ticks(); }

void zorb_host_set_sleep(zorb_host_sleep_fn sleep, void* context) {
    std::lock_guard<std::mutex> lock(g_sleepMutex);
    g_sleep = sleep;
    g_sleepContext = context;
}

void zorb_host_fail_thread_create(int fail) { g_failThreadCreate.store(fail != 0); }

uint32_t zorb_host_blocked_threads(void) { return g_blockedThreads.load(); }

uint32_t zorb_host_waiting_threads(void) { return g_waitingThreads.load(); }

}  // extern "C"
