// The interrupt thread against remote calls on other threads, and stop and start
// while samples keep coming. Meant for the ThreadSanitizer build as much as for the
// plain one: each scenario must finish with its counts right and nothing reported.
#include "DriverTestSupport.h"
#include "VkTest/BoundedWait.h"

#include "mox_dsp_driver/internal/mox_dsp_driver_internal.h"
#include "mox_dsp_driver/internal/tracker_helper_prediction.h"

#include <atomic>
#include <thread>

namespace {

using moxtest::SampleRig;
using moxtest::SharedBuffer;
using moxtest::setLayout;

const int kSamples = 1500;

// Remote calls that change what the road reads, round after round.
void settingsRound(int i) {
    float m[16] = {};
    m[0] = m[5] = m[10] = m[15] = 1.0f + 0.001f * (i % 7);
    mox_dsp_driver_set_transformation_matrix(0, i % 2, m, 16);
    const float bias[3] = {0.001f * (i % 5), 0.0f, -0.001f};
    mox_dsp_driver_set_sensor_bias_info(0, i % 2, bias, 3);
    const int32_t idx[2][3] = {{0, 1, 2}, {0, 2, 1}};
    const int32_t sign[2][3] = {{1, 1, 1}, {1, -1, 1}};
    mox_dsp_driver_set_sensor_orientation(0, idx[i % 2], 3, sign[i % 2], 3);
    mox_dsp_driver_set_sensor_mag_data(0, 0.2f, 0.01f * (i % 3), -0.4f);
    mox_dsp_driver_set_mag_bias_info(0, bias, 3);
    mox_dsp_driver_debug_force_fixed_pose(0, 0, 0, 0.1f * (i % 3), 0, 0, 0, 1);
    mox_dsp_driver_config_tracing(0, i % 3);
    mox_dsp_driver_debug_set_operating_point(0, 50 + i % 50, 100);
    mox_dsp_driver_debug_set_6dof_disabled(0, i % 4 == 3 ? 1 : 0);
    char version[32];
    mox_dsp_driver_get_6dof_version(0, version, sizeof version);
    mox_dsp_driver_external_sensor_data_ready_notification(0);
}

// The application side: samples into the rings, the interrupt, and every tenth
// sample a prediction request 5 ms ahead. Rings are touched only between settled
// interrupts, as the driver reads them only after one.
void feed(SampleRig& rig, SharedBuffer& prediction, uint64_t& t, int samples) {
    const float gyro[3] = {0.3f, -0.2f, 0.1f};
    const float accel[3] = {9.81f, 0.0f, 0.0f};
    for (int i = 0; i < samples; ++i, t += 1000000) {
        if (i % 10 == 0) {
            prediction_slot* slot = reinterpret_cast<prediction_slot*>(prediction.view() + 64 + 192 * ((i / 10) % 4));
            if (slot->status == PREDICTION_SLOT_IDLE) {
                slot->target_time = t + 5000000;
                slot->status = PREDICTION_SLOT_REQUESTED;
            }
        }
        rig.sample(t, gyro, accel);
    }
}

// Camera frames back to back until done.
std::thread frameLoop(std::atomic<bool>& done, std::atomic<int>& frames) {
    return std::thread([&done, &frames] {
        std::vector<uint8_t> pixels(64 * 48, 1);
        for (uint64_t t = 1; !done.load(); t += 33000000) {
            mox_dsp_driver_camera_frame_update(0, 64, 48, t, pixels.data(), static_cast<int>(pixels.size()));
            ++frames;
        }
    });
}

struct Rings {
    SharedBuffer debug{4096};
    SharedBuffer prediction{64 + 192 * 4};
    SharedBuffer camera{1024};
    void describe() {
        ASSERT_EQ(0, setLayout(7, debug.layout(0, 0, 0, 0)));
        ASSERT_EQ(0, setLayout(8, prediction.layout(0, 64, 192, 4)));
        ASSERT_EQ(0, setLayout(17, camera.layout(0, 64, 52, 4)));
    }
};

TEST(MoxDspDriverConcurrency, InterruptThreadAgainstRemoteCalls) {
    for (int mode : {0, 1, 2}) {
        MOX_IN_FRESH_PROCESS({
            VkTest::KalLogCapture quiet;
            SampleRig rig;
            rig.bringUp();
            Rings rings;
            rings.describe();
            ASSERT_EQ(0, rig.start(mode));
            std::atomic<bool> done{false};
            std::atomic<int> frames{0};
            std::thread camera = frameLoop(done, frames);
            std::thread settings([&] {
                for (int i = 0; !done.load(); ++i) settingsRound(i);
            });
            uint64_t t = 1000000;
            feed(rig, rings.prediction, t, kSamples);
            // On a loaded host the feed can end before the camera thread got a
            // frame through: it keeps going until one has.
            VkTest::becomesTrueWithin(VkTest::kReturnLimit, [&] {
                return frames.load() > 0 &&
                       (mode != 1 || moxtest::FakeTracker().calls(kFakeMultiCameraUpdate) > 0);
            });
            done = true;
            camera.join();
            settings.join();
            EXPECT_EQ(static_cast<uint64_t>(kSamples), get_sample_count(0));
            EXPECT_GT(frames.load(), 0);
            // Frames reach the library only in 6-DoF mode (and not while it is disabled),
            // and none of them fails there.
            const int reached = moxtest::FakeTracker().calls(kFakeMultiCameraUpdate);
            if (mode == 1) {
                EXPECT_GT(reached, 0);
                EXPECT_LE(reached, frames.load());
            } else {
                EXPECT_EQ(0, reached);
            }
            EXPECT_EQ(0u, mox_dsp_driver_thread_state()->stats.failed_camera_updates);
            EXPECT_EQ(0, mox_dsp_driver_stop(0));
            EXPECT_EQ(0, mox_dsp_driver_deinit(0));
        });
    }
}

// Stop and start over and over, in every tracking mode, while samples and frames
// keep coming: stop waits for the step in flight, and nothing runs against a
// tracker that is down.
TEST(MoxDspDriverConcurrency, StopAndStartDuringSteps) {
    MOX_IN_FRESH_PROCESS({
        VkTest::KalLogCapture quiet;
        SampleRig rig;
        rig.bringUp();
        Rings rings;
        rings.describe();
        std::atomic<bool> done{false};
        std::thread feeder([&] {
            uint64_t t = 1000000;
            while (!done.load()) feed(rig, rings.prediction, t, 10);
        });
        std::atomic<int> frames{0};
        std::thread camera = frameLoop(done, frames);
        for (int round = 0; round < 60; ++round) {
            const int mode = round % 3;
            mox_dsp_driver_enable_tracking_mode(0, mode);
            EXPECT_EQ(0, mox_dsp_driver_start(0, nullptr, 0, nullptr, 0, nullptr, 0, 0)) << round;
            zorb_timer_sleep(1000 + 300 * (round % 5));
            EXPECT_EQ(0, mox_dsp_driver_stop(0)) << round;
            EXPECT_EQ(0u, g_6dof_active);
        }
        done = true;
        feeder.join();
        camera.join();
        EXPECT_EQ(get_sample_count(0), get_sample_count(1));
        EXPECT_EQ(0, mox_dsp_driver_deinit(0));
    });
}

}  // namespace
