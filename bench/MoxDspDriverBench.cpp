// One iteration of the sensor driver's IMU road per benchmark iteration: the
// application side writes a gyroscope and an accelerometer sample and keeps its
// prediction requests armed, then the road pairs the samples, runs the tracking
// step, publishes the pose element and serves the prediction ring. The device
// budget is one sample per millisecond. Heap allocations inside the timed loop are
// counted (malloc, calloc and realloc, which operator new reaches too).
#include "mox_dsp_driver/mox_dsp_driver.h"
#include "mox_dsp_driver/internal/mox_dsp_driver_internal.h"
#include "mox_dsp_driver/internal/tracker_helper_prediction.h"

#include "kal_host.h"

#include <benchmark/benchmark.h>

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Counting replaces the C allocator's entry points; a sanitizer build keeps its own
// (and the benchmark then reports that it cannot count).
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define MOX_BENCH_COUNTS_ALLOCATIONS 1

namespace {

std::atomic<bool> g_counting{false};
std::atomic<uint64_t> g_allocations{0};

void countAllocation() {
    if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);

void* malloc(size_t size) {
    countAllocation();
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    countAllocation();
    return __libc_calloc(count, size);
}
void* realloc(void* block, size_t size) {
    countAllocation();
    return __libc_realloc(block, size);
}
}
#endif

namespace {

const uint32_t kSensorElements = 16;
const uint32_t kMaxSlots = 16;

// A buffer shared with the driver, as the application side allocates it.
struct Shared {
    explicit Shared(uint32_t bytes) : size(bytes) {
        fd = memfd_create("bench", 0);
        if (fd < 0 || ftruncate(fd, size) != 0) std::abort();
        view = static_cast<uint8_t*>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
        if (view == MAP_FAILED) std::abort();
    }
    int describe(int ring, uint32_t indexOffset, uint32_t ringOffset, uint32_t elementSize, uint32_t count) {
        const uint32_t layout[7] = {static_cast<uint32_t>(fd), size, indexOffset, ringOffset, elementSize, count, 0};
        return mox_dsp_driver_set_ring_buffer_layout(0, ring, layout, 7);
    }
    int fd;
    uint32_t size;
    uint8_t* view;
};

void dropLine(void*, int, const char*, int, const char*) {}

// The driver, brought up once per process with the tests' tracking library.
struct Road {
    Shared gyro{kSensorElements * MOX_SENSOR_EVENT_SIZE};
    Shared accel{kSensorElements * MOX_SENSOR_EVENT_SIZE};
    Shared pose{64 + 8 * MOX_POSE_ELEMENT_SIZE};
    Shared prediction{64 + kMaxSlots * MOX_PREDICTION_SLOT_SIZE};
    Shared debug{4096};
    mox_thread_state* th = nullptr;
    mox_dsp_driver_common* me = nullptr;
    mox_imu_locals locals{-1, -1, 0};
    uint32_t written = 0;
    uint64_t now = 1000000000ull;
    int mode = -1;

    Road() {
        kal_host_set_debug_sink(dropLine, nullptr);
        uint64_t h = 0;
        if (chdir(MOX_DRIVER_LIBRARY_DIR) != 0 ||
            mox_dsp_driver_open("file:///libmox_dsp_driver_skel.so?&tracker=./libmox_fake_tracker.so", &h) != 0 ||
            mox_dsp_driver_init(0) != 0)
            std::abort();
        if (gyro.describe(0, 0, 0, MOX_SENSOR_EVENT_SIZE, kSensorElements) != 0 ||
            accel.describe(5, 0, 0, MOX_SENSOR_EVENT_SIZE, kSensorElements) != 0 ||
            pose.describe(1, 0, 64, MOX_POSE_ELEMENT_SIZE, 8) != 0 ||
            prediction.describe(8, 0, 64, MOX_PREDICTION_SLOT_SIZE, kMaxSlots) != 0 || debug.describe(7, 0, 0, 0, 0) != 0)
            std::abort();
        th = mox_dsp_driver_thread_state();
        me = get_mox_dsp_driver_buffer();
    }

    void run(int trackingMode) {
        if (mode == trackingMode) return;
        if (mode >= 0) mox_dsp_driver_stop(0);
        mox_dsp_driver_enable_tracking_mode(0, trackingMode);
        if (mox_dsp_driver_start(0, nullptr, 0, nullptr, 0, nullptr, 0, 0) != 0) std::abort();
        mode = trackingMode;
    }

    // The prediction ring as the application side uses it: this many slots, each
    // asked again for a pose 20 ms ahead as soon as its last request ended.
    void useSlots(uint32_t slots) {
        mox_dsp_driver_ring_layout(MOX_RING_PREDICTED_POSE)->num_elements = slots;
        std::memset(prediction.view + 64, 0, kMaxSlots * MOX_PREDICTION_SLOT_SIZE);
    }

    void writeSample(Shared& ring, const float values[3]) {
        sensor_event_element e;
        std::memset(&e, 0, sizeof e);
        e.sequence = written + 1;
        e.timestamp = now;
        std::memcpy(e.values, values, 3 * sizeof(float));
        std::memcpy(ring.view + (written % kSensorElements) * MOX_SENSOR_EVENT_SIZE, &e, sizeof e);
    }

    void applicationSide(uint32_t slots) {
        const float turn[3] = {0.3f, -0.2f, 0.5f};
        const float up[3] = {9.81f, 0.1f, -0.2f};
        writeSample(accel, up);
        writeSample(gyro, turn);
        ++written;
        now += 1000000;
        for (uint32_t i = 0; i < slots; ++i) {
            prediction_slot* slot = reinterpret_cast<prediction_slot*>(prediction.view + 64 + MOX_PREDICTION_SLOT_SIZE * i);
            if (slot->status == PREDICTION_SLOT_IDLE) {
                slot->target_time = now + 20000000;
                slot->status = PREDICTION_SLOT_REQUESTED;
            }
        }
    }
};

Road& road() {
    static Road* r = new Road;
    return *r;
}

void imuRoad(benchmark::State& state, int trackingMode) {
    Road& r = road();
    r.run(trackingMode);
    const uint32_t slots = static_cast<uint32_t>(state.range(0));
    r.useSlots(slots);
    // Past the 3-DoF filter's start-up, so every sample publishes.
    for (int i = 0; i < 1000; ++i) {
        r.applicationSide(slots);
        mox_dsp_driver_imu_iteration(r.th, r.me, &r.locals);
    }
    const uint64_t published = get_sample_count(0);
#ifdef MOX_BENCH_COUNTS_ALLOCATIONS
    // The count must see an allocation when there is one (a call the compiler cannot drop).
    void* (*volatile allocate)(size_t) = std::malloc;
    g_allocations = 0;
    g_counting = true;
    void* probe = allocate(64);
    g_counting = false;
    std::free(probe);
    if (g_allocations.load() != 1) state.SkipWithError("allocations are not counted");
    g_allocations = 0;
    g_counting = true;
#endif
    for (auto _ : state) {
        r.applicationSide(slots);
        mox_dsp_driver_imu_iteration(r.th, r.me, &r.locals);
    }
#ifdef MOX_BENCH_COUNTS_ALLOCATIONS
    g_counting = false;
    state.counters["allocations"] =
        benchmark::Counter(static_cast<double>(g_allocations.load()), benchmark::Counter::kAvgIterations);
#endif
    if (get_sample_count(0) - published != static_cast<uint64_t>(state.iterations()))
        state.SkipWithError("a sample was not taken");
}

void BM_ImuRoad3Dof(benchmark::State& state) { imuRoad(state, 0); }
void BM_ImuRoad6DofFakeLibrary(benchmark::State& state) { imuRoad(state, 1); }

BENCHMARK(BM_ImuRoad3Dof)->Arg(1)->Arg(4)->Arg(16)->UseRealTime();
BENCHMARK(BM_ImuRoad6DofFakeLibrary)->Arg(1)->Arg(4)->Arg(16)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
