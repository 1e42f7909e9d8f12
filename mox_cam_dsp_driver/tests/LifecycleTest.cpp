/*
 * Takes the driver through init, deinit and process teardown and checks what survives each step.
 * The tests reach the driver mostly through invoke or call with a method constant, then compare
 * the return value, the platform record behind state() and the exact lines in log. Since log
 * accumulates, it is cleared right before a step whose lines are counted. After a deinit state()
 * is null, and the next init brings back the same record, built anew. Calls that block run on a
 * second thread, and the test waits until that thread is parked before it goes on.
 */
#include "CamTestSupport.h"

#include "zorb_driver.h"
#include "zorb_sync.h"

#include <atomic>

namespace {

using namespace camtest;

class CamLifecycle : public CamDriverTest {};

TEST_F(CamLifecycle, ASecondInitChangesNothing) {
    MoxCamDrvPls* record = state();
    log.clear();
    EXPECT_EQ(0, invoke(kInit, {}));
    EXPECT_EQ(record, state());
    EXPECT_EQ(1, log.countExactly("nothing to do in nox_cam_dsp_driver_init, already done before"));
    // The equal pointer alone would not prove much, because a record built again after a deinit
    // also comes back at the same address. The missing constructor line shows that the contents
    // were left alone.
    EXPECT_EQ(0, log.countExactly("mox_cam_dsp_driver_pls_ctor:Enter"));
}

TEST_F(CamLifecycle, InitAfterDeinitRevivesThePlatformRecord) {
    MoxCamDrvPls* record = state();
    ASSERT_EQ(0, createClient("abc", 2));
    ASSERT_EQ(0, invoke(kDeinit, {}));
    EXPECT_EQ(nullptr, state());
    log.clear();
    ASSERT_EQ(0, invoke(kInit, {}));
    EXPECT_EQ(record, state());
    EXPECT_EQ(1,
              log.countExactly("mox_cam_dsp_driver_init: internal error, pls is not initialized, manually doing it."));
    EXPECT_EQ(1, log.countExactly("mox_cam_dsp_driver_pls_ctor:Exit"));
    EXPECT_EQ(0u, state()->constructedMarker);
    // Constructed anew: the client is gone, the cameras unbound.
    EXPECT_EQ(-1, state()->clients[2].client_id);
    EXPECT_EQ(nullptr, state()->clients[2].szPrivilegeKey);
    // Rings 17 and 21 are the first and the last camera ring, so the rebuild is looked at on both
    // ends of the range.
    EXPECT_EQ(-1, camera(17)->ringBufferId);
    EXPECT_EQ(1, camera(21)->controlProtected[15]);
}

TEST_F(CamLifecycle, ForwardBlockWaitsForDeinitOnlyForTheAllOnesValue) {
    mox_cam_forwardBlockWord = 0;  // as after load
    // The word is still 0 here, so 5 returns at once even though nothing has released it.
    EXPECT_EQ(0, call(kForwardBlock, {5}));
    // -7 is the mark for a call that has not returned yet; the driver's answer replaces it.
    std::atomic<int> result{-7};
    std::thread blocked([&] { result = call(kForwardBlock, {0xFFFFFFFFu}); });
    // Deinit may only run once the thread is parked on the word. If it ran sooner, the call could
    // return without having blocked, and the test would prove nothing.
    ASSERT_TRUE(eventually([] { return zorb_host_futex_waiters(&mox_cam_forwardBlockWord) == 1; }));
    EXPECT_EQ(-7, result.load());
    ASSERT_EQ(0, invoke(kDeinit, {}));
    blocked.join();
    EXPECT_EQ(0, result.load());
}

TEST_F(CamLifecycle, DeinitWithoutStateStillReleasesForwardBlock) {
    ASSERT_EQ(0, invoke(kDeinit, {}));
    // The deinit above has already done its release, so the word goes back to 0, the value on
    // which the next call blocks.
    mox_cam_forwardBlockWord = 0;
    std::atomic<int> result{-7};
    std::thread blocked([&] { result = call(kForwardBlock, {0xFFFFFFFFu}); });
    ASSERT_TRUE(eventually([] { return zorb_host_futex_waiters(&mox_cam_forwardBlockWord) == 1; }));
    log.clear();
    EXPECT_EQ(0, invoke(kDeinit, {}));
    blocked.join();
    EXPECT_EQ(0, result.load());
    // With no record left to tear down, deinit still runs to its end, wakes the waiter and leaves
    // the done flag set and the running flag clear.
    EXPECT_EQ(1, log.countExactly("mox_cam_dsp_driver_deinit: Exit"));
    EXPECT_EQ(1, mox_cam_deinitDone);
    EXPECT_EQ(0, mox_cam_deinitRunning);
}

TEST_F(CamLifecycle, TracingLevelsTurnEveryCamerasTraceInstanceOnAndOff) {
    struct Case {
        int32_t level;
        bool on;
    };
    // The sign decides: positive levels switch tracing on, zero and negative ones off. -3 travels
    // as the word 0xFFFFFFFD and must be read as signed to count as off. On and off alternate
    // because the five releases expected of an off step need the five instances of the on step
    // before it.
    const Case cases[] = {{1, true}, {0, false}, {7, true}, {-3, false}};
    for (const Case& c : cases) {
        log.clear();
        EXPECT_EQ(0, call(kConfigTracing, {static_cast<uint32_t>(c.level)})) << c.level;
        EXPECT_EQ(c.on ? 1 : 0, state()->tracingEnabled) << c.level;
        // One open handle for each camera ring from 17 to 21.
        EXPECT_EQ(c.on ? 5 : 0, zorb_host_driver_open_handles("/dev/kelrpc_tracer")) << c.level;
        for (int ring = 17; ring < 22; ++ring) EXPECT_EQ(c.on, camera(ring)->piTrace != nullptr) << c.level;
        EXPECT_EQ(c.on ? 5u : 0u, log.count("DTrace_CreateInstance 0x")) << c.level;
        EXPECT_EQ(c.on ? 0u : 5u, log.count("IDTrace_Release 0x")) << c.level;
    }
}

TEST_F(CamLifecycle, ATraceInstanceThatCannotBeMadeStopsTracingAndLaterBindingMakesIt) {
    zorb_host_driver_fail("/dev/kelrpc_tracer", 0, 1);
    EXPECT_EQ(-1, call(kConfigTracing, {1}));
    // The first camera failed; the others were not visited.
    EXPECT_EQ(1, log.countExactly(":error: -1: 0==DTrace_CreateInstance(2048,1,&cam->piTrace)"));
    // The flag stays set although the call failed. That is why binding ring 19 below makes the
    // trace instance that is missing.
    EXPECT_EQ(1, state()->tracingEnabled);
    zorb_host_driver_fail("/dev/kelrpc_tracer", 0, 0);
    ASSERT_EQ(0, createCamera(19, "eye", 40, 1));
    EXPECT_NE(nullptr, camera(19)->piTrace);
    // Binding makes an instance for its own camera only, so ring 18 still has none.
    EXPECT_EQ(nullptr, camera(18)->piTrace);
    ASSERT_EQ(0, invoke(kDeinit, {}));
    // The instance made while binding is released by deinit as well, so no tracer handle stays
    // open.
    EXPECT_EQ(0, zorb_host_driver_open_handles("/dev/kelrpc_tracer"));
}

TEST_F(CamLifecycle, VersionTextIsCutToTheCapacity) {
    std::vector<char> out(64, 'x');
    std::vector<uint8_t> p = words({0});
    EXPECT_EQ(-2, invoke(kGetVersion, {buf(p)}, {buf(out)}));
    EXPECT_EQ(1, log.countExactly("Invalid version string length 0 <= 0"));
    // A capacity of 0 is refused before the output is touched, so the fill character is still
    // there.
    EXPECT_EQ('x', out[0]);

    log.clear();
    p = words({4});
    EXPECT_EQ(0, invoke(kGetVersion, {buf(p)}, {buf(out)}));
    // The capacity includes the terminator: 4 leaves room for the three characters 1.0.
    EXPECT_STREQ("1.0", out.data());
    const std::string full = std::string("1.0.0-") + MOX_CAM_TEST_BUILDER + "-" + MOX_CAM_TEST_REVISION;
    EXPECT_EQ(1, log.countExactly("Version string will be truncated: 4 < " + std::to_string(full.size())));
    EXPECT_EQ(1, log.countExactly("module version: 1.0"));

    log.clear();
    p = words({64});
    EXPECT_EQ(0, invoke(kGetVersion, {buf(p)}, {buf(out)}));
    EXPECT_EQ(full, std::string(out.data()));
    EXPECT_EQ(0, log.count("truncated"));
    EXPECT_EQ(-1, mox_cam_dsp_driver_get_version(nullptr, 8));
}

TEST_F(CamLifecycle, WithoutStateOnlyTheModuleWideMethodsWork) {
    ASSERT_EQ(0, invoke(kDeinit, {}));
    log.clear();
    std::vector<uint8_t> p8 = words({18, 1});
    std::vector<uint8_t> ring = words({18});
    int32_t frame = 0;
    uint8_t ready = 0;
    EXPECT_EQ(-1, call(kConfigTracing, {1}));
    EXPECT_EQ(1, log.countExactly("mox_cam_dsp_driver_config_tracing failed: moxCamDrvPls not valid"));
    EXPECT_EQ(-1, notifyFrame(18, 1));
    EXPECT_EQ(-1, notifyState(18, 2));
    EXPECT_EQ(-1, addClient(18, 9));
    EXPECT_EQ(-1, removeClient(18, 9));
    EXPECT_EQ(-1, invoke(kGetBexFrame, {buf(ring)}, {buf(&frame, 4)}));
    EXPECT_EQ(-1, createClient("1", 1));
    EXPECT_EQ(-1, call(kDeleteCameraClient, {1}));
    EXPECT_EQ(-1, createCamera(18, "a", 1, 1));
    EXPECT_EQ(-1, deleteCamera(18, 1));
    EXPECT_EQ(-1, setFrameBuffers(18, 4096, {3}));
    EXPECT_EQ(-1, invoke(kCheckStaticRingBuffers, {}, {buf(&ready, 1)}));
    EXPECT_EQ(-1, setLayout(1, {3, 4096, 0, 0, 0, 0, 0}));
    // One line for each of the twelve calls from notifyFrame to setLayout. The tracing call
    // reports the missing record in its own words and is not among them.
    EXPECT_EQ(12, log.countExactly(":error: -1: 0 != moxCamDrvPls"));
    uint64_t ticks = 0;
    // Neither the timer nor the forward block needs the platform record, so both still succeed
    // after deinit.
    EXPECT_EQ(0, invoke(kGetCurrentPtimer, {}, {buf(&ticks, 8)}));
    EXPECT_EQ(0, call(kForwardBlock, {5}));
}

TEST_F(CamLifecycle, DeinitTearsDownACameraThatStillHasAUser) {
    // Looked up before deinit, since state() is null afterwards. The storage of the record stays,
    // which lets the checks below read the camera through this pointer.
    CameraRecord* cam = camera(18);
    ASSERT_EQ(0, createCamera(18, "left", 40, 3));
    // Deinit should meet a running listener here, so the test waits until the thread is entered in
    // the record.
    ASSERT_TRUE(eventually([&] { return mox_cam_load(cam->stateListener.thread) != 0; }));
    // The state listener waits for its mailbox, which no notifier creates.
    EXPECT_TRUE(returnsWithin([] { mox_cam_dsp_driver_deinit(); }));
    EXPECT_EQ(0u, cam->stateListener.thread);
    EXPECT_EQ(nullptr, cam->stateListener.stack);
    EXPECT_EQ(-1, cam->ringBufferId);
    EXPECT_EQ(1, log.countExactly("mox_cam_dsp_driver_cameraDevice_deinit for ring buffer id 18 Done!"));
    // Client 3 is still attached, and that does not cut the teardown short.
    EXPECT_EQ(0, log.count("aborted appsActive"));
}

TEST_F(CamLifecycle, TheEndOfTheProcessRunsDeinitUnlessItRan) {
    CameraRecord* cam = camera(20);
    ASSERT_EQ(0, createCamera(20, "right", 40, 1));
    ASSERT_TRUE(eventually([&] { return mox_cam_load(cam->stateListener.thread) != 0; }));
    log.clear();
    EXPECT_TRUE(returnsWithin([] { kal_host_pls_teardown(); }));
    EXPECT_EQ(nullptr, state());
    EXPECT_EQ(1, log.countExactly("mox_cam_dsp_driver_deinit: Enter"));
    EXPECT_EQ(1, log.countExactly("mox_cam_dsp_driver_cameraDevice_deinit for ring buffer id 20 and camera right"));
    EXPECT_EQ(0, kal_host_pls_count());

    // After a deinit the destructor has nothing left to do.
    ASSERT_EQ(0, invoke(kInit, {}));
    // This time deinit comes first, so the teardown that follows finds the work done.
    ASSERT_EQ(0, invoke(kDeinit, {}));
    // Deinit logs its own Enter line, so the log is emptied before the destructor's lines are
    // counted.
    log.clear();
    kal_host_pls_teardown();
    EXPECT_EQ(1, log.countExactly("mox_cam_dsp_driver_pls_dtor: nothing to do in dtor, already done in deinit"));
    EXPECT_EQ(0, log.countExactly("mox_cam_dsp_driver_deinit: Enter"));
}

}  // namespace
