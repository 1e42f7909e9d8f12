/*
 * Takes the driver through open, init, start, stop and deinit, and checks results, log lines and
 * the resources left behind. Open stores the tracker name, init loads that library and brings up
 * the sensor thread, and start also needs the layouts of rings 0 and 1. Driver state is global to
 * the process and init refuses to run after deinit, so each scenario runs in a fresh process. The
 * later tests race stop and deinit against steps, blocked callers and wake-ups.
 */
#include "DriverTestSupport.h"

#include "mox_dsp_driver/mox_dsp_driver_common.h"
#include "mox_dsp_driver/internal/mox_dsp_driver_internal.h"

#include "apps_mem.h"
#include "kal_host.h"
#include "zorb_driver.h"
#include "zorb_sync.h"

#include <dlfcn.h>

#include <atomic>
#include <thread>

namespace {

using moxtest::FakeTracker;
using moxtest::kFakeUri;
using moxtest::openWith;
using moxtest::setLayout;
using moxtest::SharedBuffer;

// The tracker name open stored, as init hands it to the loader.
std::string loadedName(VkTest::KalLogCapture& capture) {
    // Drops the lines logged by open, so the search below sees just what init wrote. The name can
    // be read from the log because a failed load prints it.
    capture.clear();
    mox_dsp_driver_init(0);
    for (const std::string& line : capture.texts()) {
        const std::string prefix = "mox_dsp_driver_init: failed to load 6DOF Tracker ";
        if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    }
    // The default name may find the real tracking library beside the driver.
    if (void* real = dlopen("libvelkor_skel.so", RTLD_NOW | RTLD_NOLOAD)) {
        // RTLD_NOLOAD loads nothing, but a handle it returns still counts as a reference. Closing
        // it gives back that reference and leaves the driver's own in place.
        dlclose(real);
        return "libvelkor_skel.so";
    }
    // Reached when no failure was logged and the default library is not loaded, so a test that
    // expected another name fails with a readable value.
    return "<loaded>";
}

TEST(MoxDspDriverLifecycle, OpenTakesTheTrackerNameFromTheUri) {
    // The two sides of the length limit: 63 characters are taken as they are, while 64 are
    // reported as too long and the default name is used.
    const std::string name63(63, 'n');
    const std::string name64(64, 'n');
    struct Case {
        std::string uri;
        std::string expected;
        bool tooLong;
    };
    const Case cases[] = {
        {"file:///x.so?a=1&tracker=libabcd&_modver=1.0", "libabcd", false},
        {"file:///x.so?a=1&tracker=" + name63, name63, false},
        {"file:///x.so?a=1&tracker=" + name64 + "&b=2", "libvelkor_skel.so", true},
        {"file:///x.so?a=1", "libvelkor_skel.so", false},
        {"file:///x.so?a=1&tracker=&b=2", "", false},
    };
    for (const Case& c : cases) {
        MOX_IN_FRESH_PROCESS({
            VkTest::KalLogCapture capture;
            openWith(c.uri);
            EXPECT_EQ(c.tooLong ? 1u : 0u,
                      capture.count("MOX DSP Driver open: The Tracker file name provided is too long."));
            EXPECT_EQ(c.expected, loadedName(capture));
        });
    }
}

// The bus bandwidth of 0x100000005 does not fit in 32 bits, so a truncated copy would read 5. The
// clock vote is compared as raw bytes against a zeroed request, which catches any field set
// besides the type. In the matrix check, i % 5 == 0 picks elements 0, 5, 10 and 15, the diagonal
// of a 4x4 identity.
TEST(MoxDspDriverLifecycle, InitRunsOnceAndBringsUpTheImuThread) {
    MOX_IN_FRESH_PROCESS({
        VkTest::KalLogCapture capture;
        kal_host_set_power_value(KAL_POWER_GET_MIPS_MAX, 1234);
        kal_host_set_power_value(KAL_POWER_GET_BUS_BW_MAX, 0x100000005ull);
        kal_host_set_power_value(KAL_POWER_GET_CLK_FREQ, 700000000);
        kal_host_power_clear();
        openWith(kFakeUri);
        ASSERT_EQ(0, mox_dsp_driver_init(0)) << moxtest::joined(capture);
        mox_thread_state* th = mox_dsp_driver_thread_state();
        ASSERT_NE(nullptr, th);
        EXPECT_EQ(1234u, th->cpuMipsMax);
        EXPECT_EQ(0x100000005ull, th->busBwMax);
        EXPECT_EQ(700000000u, th->clkHz);
        EXPECT_EQ(100, th->cpuMipsPct);
        EXPECT_EQ(1000, th->statsCountdown);
        EXPECT_EQ(0u, th->ctorDone);
        EXPECT_GT(th->handle, 0);
        EXPECT_EQ(1, zorb_host_driver_open_handles("/dev/vr"));
        EXPECT_EQ(1, capture.count("Creating thread axpu_imu"));
        // One clock vote: request type 7, every other byte zero.
        ASSERT_EQ(1u, kal_host_power_request_count());
        KAL_power_request_t vote;
        void* context = &vote;
        ASSERT_EQ(0, kal_host_power_request_at(0, &context, &vote));
        EXPECT_EQ(nullptr, context);
        KAL_power_request_t expected;
        std::memset(&expected, 0, sizeof expected);
        expected.type = 7;
        EXPECT_EQ(0, std::memcmp(&expected, &vote, sizeof vote));
        // Layout copies of rings 0, 1, 4, 5, 7 and 8 say "no layout".
        for (int ring : {0, 1, 4, 5, 7, 8}) EXPECT_EQ(MOX_NO_LAYOUT, mox_dsp_driver_ring_layout(ring)->fd) << ring;
        for (int i = 0; i < 16; ++i) EXPECT_EQ(i % 5 == 0 ? 1.0f : 0.0f, g_transformation_matrix[1][i]);

        capture.clear();
        EXPECT_EQ(0, mox_dsp_driver_init(0));
        EXPECT_EQ(1, capture.count("nothing to do in mox_dsp_driver_init, already done before"));
        EXPECT_EQ(1u, kal_host_power_request_count());
        EXPECT_EQ(0, mox_dsp_driver_deinit(0));
        EXPECT_EQ(0, zorb_host_driver_open_handles("/dev/vr"));
        EXPECT_EQ(1, capture.count("axpu interrupt thread exit"));
    });
}

// A failed first init is remembered: later calls return its result, not success.
TEST(MoxDspDriverLifecycle, InitAfterAFailedInitReturnsTheFirstResult) {
    // This library opens but has no velkor_get_device_calibration, the last symbol the loader
    // looks up, so the failure comes after the other slots were bound. Deinit must still succeed
    // after a failed init.
    MOX_IN_FRESH_PROCESS({
        VkTest::KalLogCapture capture;
        openWith("file:///x.so?&tracker=./libmox_fake_tracker_no_calibration.so");
        EXPECT_EQ(-1, mox_dsp_driver_init(0));
        EXPECT_EQ(1, capture.count("Error getting Tracker get device calibration function: "));
        EXPECT_EQ(1, capture.count(
                         "mox_dsp_driver_init: failed to load 6DOF Tracker ./libmox_fake_tracker_no_calibration.so"));
        capture.clear();
        EXPECT_EQ(-1, mox_dsp_driver_init(0));
        EXPECT_EQ(1, capture.count("nothing to do in mox_dsp_driver_init, already done before"));
        EXPECT_EQ(0, mox_dsp_driver_deinit(0));
    });
}

// One failing query is enough to fail init. The failure is switched off again before deinit, which
// has to return 0 for a driver that did not come up.
TEST(MoxDspDriverLifecycle, ClockQueryFailureFailsInit) {
    MOX_IN_FRESH_PROCESS({
        VkTest::KalLogCapture capture;
        openWith(kFakeUri);
        kal_host_fail_power_get(KAL_POWER_GET_BUS_BW_MAX, 1);
        EXPECT_EQ(-1, mox_dsp_driver_init(0));
        EXPECT_EQ(1, capture.count("0== KAL_power_get(NULL, &resp)"));
        kal_host_fail_power_get(KAL_POWER_GET_BUS_BW_MAX, 0);
        EXPECT_EQ(0, mox_dsp_driver_deinit(0));
    });
}

TEST(MoxDspDriverLifecycle, ImuDeviceFailuresFailInitAndLeaveNothingOpen) {
    // Method 0 makes the open fail, so there is no handle to release. ZORB_VR_INIT fails one step
    // later, with the device already open, and init itself must close it: no deinit is called
    // here.
    for (int method : {0, ZORB_VR_INIT}) {
        MOX_IN_FRESH_PROCESS({
            VkTest::KalLogCapture capture;
            openWith(kFakeUri);
            zorb_host_driver_fail("/dev/vr", method, 1);
            EXPECT_EQ(-1, mox_dsp_driver_init(0));
            EXPECT_EQ(1, capture.count(method == 0 ? "0 < (th->handle = vr_zdi_open())" : "!vr_zdi_init(th->handle)"));
            EXPECT_EQ(0, zorb_host_driver_open_handles("/dev/vr"));
            EXPECT_EQ(nullptr, mox_dsp_driver_thread_state());
            zorb_host_driver_fail("/dev/vr", method, 0);
        });
    }
}

// Adds one precondition at a time. Without init, start and stop both fail; with init but no rings,
// start fails; with ring 1 alone it still fails, since ring 0 is missing. The log is not cleared
// between the last two attempts, so the expected count of the layout message rises from 1 to 2.
TEST(MoxDspDriverLifecycle, StartNeedsInitAndThePoseAndGyroRings) {
    MOX_IN_FRESH_PROCESS({
        VkTest::KalLogCapture capture;
        EXPECT_EQ(-1, mox_dsp_driver_start(0, nullptr, 0, nullptr, 0, nullptr, 0, 0));
        EXPECT_EQ(1, capture.count("0 == KAL_pls_lookup((uint32)mox_dsp_driver_ctor, 0, (void**)&th)"));
        EXPECT_EQ(-1, mox_dsp_driver_stop(0));
        openWith(kFakeUri);
        ASSERT_EQ(0, mox_dsp_driver_init(0));
        capture.clear();
        EXPECT_EQ(-1, mox_dsp_driver_start(0, nullptr, 0, nullptr, 0, nullptr, 0, 0));
        EXPECT_EQ(1, capture.count("Ring buffer shared memory layout is missing"));
        EXPECT_EQ(0, capture.count("mox_dsp_driver_start:Exit"));
        SharedBuffer pose(4096);
        ASSERT_EQ(0, setLayout(1, pose.layout(0, 64, 192, 4)));
        EXPECT_EQ(-1, mox_dsp_driver_start(0, nullptr, 0, nullptr, 0, nullptr, 0, 0));
        EXPECT_EQ(2, capture.count("Ring buffer shared memory layout is missing"));
        EXPECT_EQ(0u, mox_dsp_driver_thread_state()->started);
        EXPECT_EQ(0, mox_dsp_driver_deinit(0));
    });
}

// Init and the two rings start needs; seven 64-byte gyro elements fit the external road.
struct StartedDriver {
    SharedBuffer gyro{1024};
    SharedBuffer pose{4096};
    // Set this before bringUp, which reads it for the layout. Both 7 and 8 elements fit in the
    // buffer, 64 + 8 * 64 = 576 of 1024 bytes, so a refusal of 8 does not come from the buffer's
    // size.
    uint32_t gyroElements = 7;
    void bringUp() {
        // Open has to come first because init loads the tracker under the name that open stored.
        openWith(kFakeUri);
        ASSERT_EQ(0, mox_dsp_driver_init(0));
        ASSERT_EQ(0, setLayout(0, gyro.layout(0, 64, 64, gyroElements)));
        ASSERT_EQ(0, setLayout(1, pose.layout(0, 64, 192, 4)));
    }
};

// Mode 0x107 is stored as 7, its low byte. No tracker belongs to that mode, so start must neither
// log about one nor call the fake's device init, yet it sets started and keeps the feature mask 4.
TEST(MoxDspDriverLifecycle, StartInAnUnknownModeStartsOnlyThePrediction) {
    MOX_IN_FRESH_PROCESS({
        VkTest::KalLogCapture capture;
        StartedDriver driver;
        driver.bringUp();
        ASSERT_EQ(0, mox_dsp_driver_enable_tracking_mode(0, 0x107));
        EXPECT_EQ(7, g_tracking_mode);
        capture.clear();
        EXPECT_EQ(0, mox_dsp_driver_start(0, nullptr, 0, nullptr, 0, nullptr, 0, 0x4));
        mox_thread_state* th = mox_dsp_driver_thread_state();
        EXPECT_EQ(1u, th->started);
        EXPECT_EQ(4u, th->featureMask);
        EXPECT_EQ(0, capture.count("tracker"));
        EXPECT_EQ(0, FakeTracker().calls(kFakeDeviceInit));
        EXPECT_EQ(1, capture.count("mox_dsp_driver_start:Exit start = 1"));
        // A second start finds the driver started and changes nothing.
        EXPECT_EQ(0, mox_dsp_driver_start(0, nullptr, 0, nullptr, 0, nullptr, 0, 0));
        EXPECT_EQ(1u, th->started);
        EXPECT_EQ(0, mox_dsp_driver_stop(0));
        EXPECT_EQ(0u, th->started);
        EXPECT_EQ(1, capture.count("axpu mox_dsp_driver_stop: start = 0"));
        EXPECT_EQ(1, capture.count("cxpu: total number of accl samples received: 0"));
        EXPECT_EQ(0, mox_dsp_driver_deinit(0));
    });
}

// Start brings up the tracker of the mode; a failed 6-DoF init still starts the
// thread, a failed hand-over of buffers does not.
TEST(MoxDspDriverLifecycle, StartBringsUpTheTrackerOfTheMode) {
    // One start per row in a new process. The log line must appear exactly once, and started and
    // active are checked apart from the result: with a failing device init, start returns -1 but
    // leaves started at 1 and active at 0.
    struct Case {
        int mode;
        uint32_t mask;
        // Zero means that no answer is changed, so the fake's row 0 cannot be chosen to fail.
        int failRow;  // the fake's row that answers success 0, or 0
        int result;
        const char* line;
        uint32_t started;
        uint32_t active;
    };
    const Case cases[] = {
        {0, 0, 0, 0, "mox_dsp_driver_start:Exit start = 1", 1, 0},
        {2, 0, 0, 0, "mox_dsp_driver_start:Exit start = 1", 1, 0},
        {1, 0, 0, 0, "6dof Tracker init ret=0 success=1", 1, 1},
        {1, 2, 0, 0, "6dof Tracker init ret=0 success=1", 1, 1},
        {1, 0, kFakeDeviceInit, -1, "6dof Tracker init ret=0 success=0", 1, 0},
        {1, 2, kFakeSetFds, -1, "0 == tracker_helper_6dof_set_fds(&tracker_fds)", 0, 0},
    };
    for (const Case& c : cases) {
        MOX_IN_FRESH_PROCESS({
            VkTest::KalLogCapture capture;
            StartedDriver driver;
            driver.bringUp();
            if (c.failRow) FakeTracker().change([&](FakeTrackerState& s) { s.success[c.failRow] = 0; });
            mox_dsp_driver_enable_tracking_mode(0, c.mode);
            EXPECT_EQ(c.result, mox_dsp_driver_start(0, nullptr, 0, nullptr, 0, nullptr, 0, c.mask));
            EXPECT_EQ(1, capture.count(c.line)) << moxtest::joined(capture);
            EXPECT_EQ(c.started, mox_dsp_driver_thread_state()->started);
            EXPECT_EQ(c.active, g_6dof_active);
            EXPECT_EQ(0, mox_dsp_driver_deinit(0));
        });
    }
}

// The same layout of eight elements is refused with feature mask 1 and accepted with mask 0, so
// the limit belongs to external samples alone. The second start also shows that a refused one
// leaves the driver ready to start.
TEST(MoxDspDriverLifecycle, ExternalSensorStartNeedsAFittingGyroLayout) {
    MOX_IN_FRESH_PROCESS({
        VkTest::KalLogCapture capture;
        StartedDriver driver;
        driver.gyroElements = 8;
        driver.bringUp();
        mox_dsp_driver_enable_tracking_mode(0, 9);
        EXPECT_EQ(-1, mox_dsp_driver_start(0, nullptr, 0, nullptr, 0, nullptr, 0, 1));
        EXPECT_EQ(1, capture.count("the gyro ring layout cannot carry external sensor samples"));
        EXPECT_EQ(0u, mox_dsp_driver_thread_state()->started);
        EXPECT_EQ(0, mox_dsp_driver_start(0, nullptr, 0, nullptr, 0, nullptr, 0, 0));
        EXPECT_EQ(0, mox_dsp_driver_deinit(0));
    });
}

// A block with limit 20 returns by itself, while -1 waits until it is woken. The test counts futex
// waiters before calling deinit, because a thread that arrived later would return at once and
// prove nothing about the release. Zero live mappings at the end shows that the pose ring was
// unmapped.
TEST(MoxDspDriverLifecycle, DeinitReleasesEveryForwardBlock) {
    MOX_IN_FRESH_PROCESS({
        openWith(kFakeUri);
        ASSERT_EQ(0, mox_dsp_driver_init(0));
        SharedBuffer pose(4096);
        ASSERT_EQ(0, setLayout(1, pose.layout(0, 64, 192, 4)));
        EXPECT_EQ(0, mox_dsp_driver_forward_block(0, 20));
        std::atomic<int> released{0};
        std::vector<std::thread> blocked;
        for (int i = 0; i < 3; ++i)
            blocked.emplace_back([&] {
                EXPECT_EQ(0, mox_dsp_driver_forward_block(0, -1));
                // Counted after the call returns, so zero before deinit means that all three
                // threads are still blocked.
                ++released;
            });
        for (int spins = 0; zorb_host_futex_waiters(nullptr) < 3 && spins < 100000; ++spins) zorb_timer_sleep(100);
        EXPECT_EQ(0, released.load());
        std::thread deinit([] { EXPECT_EQ(0, mox_dsp_driver_deinit(0)); });
        deinit.join();
        for (std::thread& t : blocked) t.join();
        EXPECT_EQ(3, released.load());
        EXPECT_EQ(0, apps_mem_host_live_mappings());
        // After deinit a forward block returns at once, and init refuses.
        EXPECT_EQ(0, mox_dsp_driver_forward_block(0, -1));
        VkTest::KalLogCapture capture;
        EXPECT_EQ(-1, mox_dsp_driver_init(0));
        EXPECT_EQ(1, capture.count("ERROR: mox_dsp_driver_init: the driver was deinitialized"));
        EXPECT_EQ(0, capture.count("trying to get lock"));
        // A second deinit leaves the thread alone.
        capture.clear();
        EXPECT_EQ(0, mox_dsp_driver_deinit(0));
        EXPECT_EQ(0, capture.count("vr_zdi"));
    });
}

// Each caller must get 0, including those that find the work done, and the single open device
// handle shows that the bring-up ran once.
TEST(MoxDspDriverLifecycle, ConcurrentInitsMakeOneDriver) {
    MOX_IN_FRESH_PROCESS({
        openWith(kFakeUri);
        std::vector<std::thread> callers;
        std::atomic<int> ok{0};
        for (int i = 0; i < 4; ++i)
            callers.emplace_back([&] { ok += mox_dsp_driver_init(0) == 0 ? 1 : 0; });
        for (std::thread& t : callers) t.join();
        EXPECT_EQ(4, ok.load());
        EXPECT_EQ(1, zorb_host_driver_open_handles("/dev/vr"));
        EXPECT_EQ(0, mox_dsp_driver_deinit(0));
    });
}

// Wake-ups keep coming while the driver starts and stops; stop waits for a step in flight.
TEST(MoxDspDriverLifecycle, StopAndStartRaceTheInterruptThread) {
    MOX_IN_FRESH_PROCESS({
        StartedDriver driver;
        driver.bringUp();
        mox_dsp_driver_enable_tracking_mode(0, 5);
        std::atomic<bool> done{false};
        std::thread interrupts([&] {
            // Signals without looking at the driver's state, so wake-ups can arrive before a
            // start, during a stop and between rounds.
            while (!done.load()) {
                zorb_host_vr_signal();
                zorb_timer_sleep(50);
            }
        });
        for (int i = 0; i < 50; ++i) {
            EXPECT_EQ(0, mox_dsp_driver_start(0, nullptr, 0, nullptr, 0, nullptr, 0, 0));
            zorb_timer_sleep(200);
            EXPECT_EQ(0, mox_dsp_driver_stop(0));
        }
        done = true;
        interrupts.join();
        EXPECT_EQ(0, mox_dsp_driver_deinit(0));
    });
}

// Stop clears started, then waits for a step already past its test before the tracker goes.
TEST(MoxDspDriverLifecycle, StopWaitsForAStepInFlight) {
    // The test thread enters a step and holds it. Once the log shows that started is cleared, stop
    // must still be waiting, and its closing line about received samples must be absent. The late
    // entry answers 0 and so gets no matching leave; leaving the first step with its own token
    // lets stop finish.
    MOX_IN_FRESH_PROCESS({
        VkTest::KalLogCapture capture;
        StartedDriver driver;
        driver.bringUp();
        mox_dsp_driver_enable_tracking_mode(0, 5);
        ASSERT_EQ(0, mox_dsp_driver_start(0, nullptr, 0, nullptr, 0, nullptr, 0, 0));
        capture.clear();
        mox_thread_state* th = mox_dsp_driver_thread_state();
        uint32_t inFlight;
        ASSERT_EQ(1, mox_dsp_driver_step_enter(th, &inFlight));
        std::atomic<bool> stopped{false};
        std::thread stopper([&] {
            // Runs on its own thread, since stop blocks until the step held by the test thread is
            // left.
            EXPECT_EQ(0, mox_dsp_driver_stop(0));
            stopped = true;
        });
        while (capture.count("axpu mox_dsp_driver_stop: start = 0") == 0) zorb_timer_sleep(100);
        zorb_timer_sleep(20000);
        EXPECT_FALSE(stopped.load());
        EXPECT_EQ(0, capture.count("cxpu: total number of accl samples received"));
        // A step that comes after the clear does not run.
        uint32_t late;
        EXPECT_EQ(0, mox_dsp_driver_step_enter(th, &late));
        mox_dsp_driver_step_leave(inFlight);
        stopper.join();
        EXPECT_TRUE(stopped.load());
        EXPECT_EQ(1, capture.count("cxpu: total number of accl samples received"));
        EXPECT_EQ(0, mox_dsp_driver_deinit(0));
    });
}

// Entries that keep overlapping (never a moment with none inside) do not hold stop
// up: it waits only for those made before it.
TEST(MoxDspDriverLifecycle, StopIsNotHeldUpByLaterEntries) {
    // A stop that waited for the number of entries to reach zero would hang here, because done is
    // set after stop returns.
    MOX_IN_FRESH_PROCESS({
        StartedDriver driver;
        driver.bringUp();
        mox_dsp_driver_enable_tracking_mode(0, 5);
        ASSERT_EQ(0, mox_dsp_driver_start(0, nullptr, 0, nullptr, 0, nullptr, 0, 0));
        std::atomic<bool> done{false};
        std::thread frames([&] {
            uint32_t held = mox_dsp_driver_call_enter();
            while (!done.load()) {
                // The next entry is taken before the held one is left, so at least one is open at
                // every moment of the loop.
                const uint32_t next = mox_dsp_driver_call_enter();
                mox_dsp_driver_step_leave(held);
                held = next;
            }
            // Gives back the last token; deinit runs after this thread has been joined.
            mox_dsp_driver_step_leave(held);
        });
        EXPECT_EQ(0, mox_dsp_driver_stop(0));
        done = true;
        frames.join();
        EXPECT_EQ(0, mox_dsp_driver_deinit(0));
    });
}

// No deinit is called here: tearing down the process-local storage has to run it. The final dlopen
// with RTLD_NOLOAD returns null if the tracker library is no longer loaded, so it checks that the
// loader's handle was closed too.
TEST(MoxDspDriverLifecycle, TeardownRunsDeinitWhenNobodyDid) {
    MOX_IN_FRESH_PROCESS({
        VkTest::KalLogCapture capture;
        openWith(kFakeUri);
        ASSERT_EQ(0, mox_dsp_driver_init(0));
        SharedBuffer pose(4096);
        ASSERT_EQ(0, setLayout(1, pose.layout(0, 64, 192, 4)));
        kal_host_pls_teardown();
        EXPECT_EQ(1, capture.count("cxpu mox_dsp_driver_deinit"));
        EXPECT_EQ(1, capture.count("mox_dsp_driver_dtor: nothing to do in dtor, already done in deinit"));
        EXPECT_EQ(0, zorb_host_driver_open_handles("/dev/vr"));
        EXPECT_EQ(0, apps_mem_host_live_mappings());
        EXPECT_EQ(nullptr, dlopen("./libmox_fake_tracker.so", RTLD_NOW | RTLD_NOLOAD));
    });
}

}  // namespace
