/*
 * Feeds sensor samples and camera frames to the driver through its shared rings and checks what
 * reaches the fake tracker, the pose ring, the statistics record and the log. The usual order is
 * bring up, start in a mode, push samples, signal; the wake-up takes the newest gyroscope sample,
 * pairs it with an accelerometer sample, remaps it, tests its range and runs the tracking step.
 * The external road starts instead from raw counts or a combined sample in ring 0's buffer. Remaps
 * and counters outlive a test body, so bodies that depend on them run in a fresh process and
 * finish with deinit.
 */
#include "DriverTestSupport.h"

#include "mox_dsp_driver/internal/mox_dsp_driver_internal.h"

#include "zorb_driver.h"

#include <cmath>

namespace {

using moxtest::FakeTracker;
using moxtest::SampleRig;
using moxtest::setLayout;
using moxtest::SharedBuffer;

const float kStill[3] = {0.0f, 0.0f, 0.0f};
const float kUp[3] = {9.81f, 0.0f, 0.0f};

// The paired accelerometer sample is the one nearest the gyroscope time, found by
// walking back from the newest while each older one is strictly closer.
TEST(MoxSampleRoad, PairsTheNearestAccelerometerSample) {
    // The accelerometer ring is filled once; each round then adds one gyroscope sample and one
    // signal. The gyroscope times jump back and forth (190, 400, 260, 140), so the pairing has to
    // follow time distance and not the order of arrival.
    MOX_IN_FRESH_PROCESS({
        SampleRig rig;
        rig.bringUp();
        ASSERT_EQ(0, rig.start(1));
        FakeTracker fake;
        rig.pushAccel(100, 0, 0, 1);
        rig.pushAccel(200, 0, 0, 2);
        rig.pushAccel(300, 0, 0, 3);
        struct Case {
            uint64_t gyroTime;
            int64_t pairedTime;
            float pairedZ;
        };
        const Case cases[] = {{190, 200, 2.0f}, {400, 300, 3.0f}, {260, 300, 3.0f}, {140, 100, 1.0f}};
        for (const Case& c : cases) {
            rig.pushGyro(c.gyroTime, 1, 2, 3);
            rig.signal();
            const FakeTrackerState s = fake.state();
            EXPECT_EQ(static_cast<int64_t>(c.gyroTime), s.sensors[0].timestamp);
            EXPECT_EQ(1, s.sensors[0].type);
            // For 140 the walk goes 300 (160 away), 200 (60 away), 100 (40 away) and ends at 100.
            // For 260 it stops at once, because 200 is 60 away and 300 only 40.
            EXPECT_EQ(c.pairedTime, s.sensors[1].timestamp) << c.gyroTime;
            EXPECT_EQ(0, s.sensors[1].type);
            EXPECT_EQ(c.pairedZ, s.sensors[1].data[2]);
            EXPECT_EQ(2, s.sensorCount);
        }
        EXPECT_EQ(4, fake.calls(kFakeImuUpdate));
        EXPECT_EQ(0, mox_dsp_driver_deinit(0));
    });
}

// Only the remapped gyroscope x is tested against +-16 rad/s.
TEST(MoxSampleRoad, DropsASampleWhoseRemappedGyroscopeXIsOutOfRange) {
    struct Case {
        float x, y, z;
        // Entry k names the raw axis that output axis k takes. {1, 0, 2} moves raw y into x, so
        // the raw sample (1, 20, 0) is tested as x = 20 and dropped.
        int32_t remap[3];
        bool kept;
        const char* line;
    };
    const Case cases[] = {
        {16.5f, 0, 0, {0, 1, 2}, false, "Invalid gyro data: 16.500000 0.000000 0.000000 5000000\n"},
        {-16.5f, 0, 0, {0, 1, 2}, false, "Invalid gyro data: -16.500000 0.000000 0.000000 5000000\n"},
        {1.0f, 20.0f, -30.0f, {0, 1, 2}, true, nullptr},
        {1.0f, 20.0f, 0, {1, 0, 2}, false, "Invalid gyro data: 20.000000 1.000000 0.000000 5000000\n"},
        {16.0f, 0, 0, {0, 1, 2}, true, nullptr},
    };
    for (const Case& c : cases) {
        // A new process for each case, because the remap and the sample count would carry over.
        // The expected count of 0 or 1 also shows that a dropped sample is not counted.
        MOX_IN_FRESH_PROCESS({
            VkTest::KalLogCapture capture;
            SampleRig rig;
            rig.bringUp();
            const int32_t signs[3] = {1, 1, 1};
            ASSERT_EQ(0, mox_dsp_driver_set_sensor_orientation(0, c.remap, 3, signs, 3));
            ASSERT_EQ(0, rig.start(1));
            rig.pushAccel(5000000, 9.81f, 0, 0);
            rig.pushGyro(5000000, c.x, c.y, c.z);
            rig.signal();
            EXPECT_EQ(c.kept ? 1 : 0, FakeTracker().calls(kFakeImuUpdate));
            EXPECT_EQ(c.kept, rig.published());
            if (c.line) {
                EXPECT_EQ(1, capture.count(c.line)) << moxtest::joined(capture);
            } else {
                EXPECT_EQ(0, capture.count("Invalid gyro data"));
            }
            EXPECT_EQ(c.kept ? 1u : 0u, get_sample_count(0));
            EXPECT_EQ(0, mox_dsp_driver_deinit(0));
        });
    }
}

// The driver remembers the ring index of the last gyroscope sample it took. Four samples fill
// indices 0 to 3, and the first wake-up takes 3 without a report. Four more end at 7, which gives
// "last 3, current 7"; one more is index 8, directly after 7, and adds no line. However many
// samples are waiting, a wake-up runs the step once, for the newest.
TEST(MoxSampleRoad, ReportsSkippedGyroscopeSamplesAndIgnoresAWakeUpWithoutNews) {
    MOX_IN_FRESH_PROCESS({
        VkTest::KalLogCapture capture;
        SampleRig rig;
        rig.bringUp();
        ASSERT_EQ(0, rig.start(1));
        FakeTracker fake;
        uint64_t t = 1000000;
        auto push = [&](int n) {
            for (int i = 0; i < n; ++i, t += 1000000) {
                rig.pushAccel(t, 9.81f, 0, 0);
                rig.pushGyro(t, 0, 0, 0);
            }
        };
        push(4);
        rig.signal();
        EXPECT_EQ(0, capture.count("Skipped gyro samples"));
        push(4);
        rig.signal();
        ASSERT_EQ(1, capture.count("Skipped gyro samples: last 3, current 7"));
        for (const auto& line : capture.lines())
            if (line.text.find("Skipped gyro samples") != std::string::npos) {
                EXPECT_EQ(2, line.level);
            }
        push(1);
        rig.signal();
        EXPECT_EQ(1, capture.count("Skipped gyro samples"));
        EXPECT_EQ(3, fake.calls(kFakeImuUpdate));
        EXPECT_EQ(3u, get_sample_count(0));
        // A wake-up with no new gyroscope sample does nothing and counts nothing.
        rig.signal();
        EXPECT_EQ(3, fake.calls(kFakeImuUpdate));
        EXPECT_EQ(3u, get_sample_count(0));
        EXPECT_EQ(3u, get_sample_count(1));
        EXPECT_EQ(0, mox_dsp_driver_deinit(0));
    });
}

TEST(MoxSampleRoad, EmptyRingsAreReportedAndEndTheWakeUp) {
    // The counts run over the whole capture, so the single accelerometer line after the second
    // signal also shows that the first wake-up ended at the gyroscope check. A FakeTracker is a
    // handle on shared state: one made after the signal still sees the earlier calls.
    MOX_IN_FRESH_PROCESS({
        VkTest::KalLogCapture capture;
        SampleRig rig;
        rig.bringUp();
        ASSERT_EQ(0, rig.start(1));
        rig.signal();
        EXPECT_EQ(1, capture.count("Gyro samples not present"));
        rig.pushGyro(1000, 0, 0, 0);
        rig.signal();
        EXPECT_EQ(1, capture.count("Accel samples not present"));
        // The gyroscope sample was taken: the same one is not paired again.
        rig.pushAccel(1000, 9.81f, 0, 0);
        rig.signal();
        EXPECT_EQ(0, FakeTracker().calls(kFakeImuUpdate));
        rig.sample(2000, kStill, kUp);
        EXPECT_EQ(1, FakeTracker().calls(kFakeImuUpdate));
        EXPECT_EQ(0, mox_dsp_driver_deinit(0));
    });
}

// The per-sample trace section carries (accelerometer index << 16) | gyroscope index.
TEST(MoxSampleRoad, SampleIndicesPackBothRingIndices) {
    // The trace records are cleared just before the signal, so the sections collected come from
    // one wake-up. The accelerometer samples leave index 2 as the newest and the nearest to
    // gyroscope time 21000. The 21st gyroscope sample has running number 20, and 20 mod 16 = 4.
    // The packed value is 2 x 65536 + 4 = 131076.
    MOX_IN_FRESH_PROCESS({
        SampleRig rig;
        rig.bringUp();
        ASSERT_EQ(0, mox_dsp_driver_config_tracing(0, 1));
        ASSERT_EQ(0, rig.start(1));
        for (int i = 0; i < 3; ++i) rig.pushAccel(1000 * (i + 1), 9.81f, 0, 0);
        // 21 gyroscope samples in a ring of 16: the newest sits at index 4.
        for (int i = 0; i < 21; ++i) rig.pushGyro(1000 * (i + 1), 0, 0, 0);
        zorb_host_tracer_clear();
        rig.signal();
        std::vector<std::string> sections;
        char text[256];
        for (size_t i = 0; i < zorb_host_tracer_record_count(); ++i) {
            zorb_host_tracer_record_at(i, text, sizeof text);
            if (text[0] == 'B') sections.push_back(text + DTRACE_PAYLOAD);
        }
        ASSERT_EQ(1u, sections.size());
        EXPECT_EQ("onSensorData_6Dof|" + std::to_string((2u << 16) | 4u), sections[0]);
        EXPECT_EQ(0, mox_dsp_driver_deinit(0));
    });
}

// The statistics record in ring 7, read back after the 1000th and 2000th sample.
struct Record {
    // Words 0 and 10 are integers; the others are read through f(), which copies the bits instead
    // of converting the number.
    uint32_t words[14];
    float f(int i) const {
        float v;
        std::memcpy(&v, &words[i], 4);
        return v;
    }
};

// Sums over one record's samples, in milliseconds, the way the record defines them.
struct Expected {
    double gyroSum = 0, gyroSquares = 0, accelSum = 0, accelSquares = 0;
    double later = 0, laterSum = 0, earlierSum = 0;
    // dg and da are the gyroscope and accelerometer intervals, e is the accelerometer time minus
    // the gyroscope time. An e of exactly 0 falls on the earlier side, where the sum is kept
    // positive: -0.5 adds 0.5.
    void interval(double dg, double da, double e) {
        gyroSum += dg;
        gyroSquares += dg * dg;
        accelSum += da;
        accelSquares += da * da;
        if (e > 0) {
            later += 1;
            laterSum += e;
        } else {
            earlierSum -= e;
        }
    }
};

void expectIntervals(const Record& r, const Expected& x) {
    // The divisor is 1000 even for the first record, which has just 999 intervals because the
    // first sample has no predecessor: 999 x 1 ms / 1000 = 0.999 ms.
    const double gm = x.gyroSum / 1000, am = x.accelSum / 1000;
    EXPECT_EQ(0.0f, r.f(1));
    EXPECT_EQ(0.0f, r.f(2));
    EXPECT_NEAR(gm, r.f(3), 1e-5);
    // Root of the mean square minus the squared mean. For record 1 the missing interval gives
    // 0.999 - 0.998001, about 0.0316 ms despite the even spacing. Record 2 comes to 1 - 1, where
    // rounding below 0 would make the root NaN, hence the max.
    EXPECT_NEAR(std::sqrt(std::max(0.0, x.gyroSquares / 1000 - gm * gm)), r.f(4), 2e-3);
    EXPECT_NEAR(am, r.f(5), 1e-5);
    EXPECT_NEAR(std::sqrt(x.accelSquares / 1000 - am * am), r.f(6), 2e-3);
    EXPECT_NEAR(x.later / 1000 * 100, r.f(7), 1e-4);
    EXPECT_NEAR(x.later ? x.laterSum / x.later : 0.0, r.f(8), 1e-5);
}

TEST(MoxSampleRoad, EveryThousandthSampleWritesTheStatisticsRecord) {
    // 2000 samples fill two records, and both land in the same place, so record 1 has to be
    // checked inside the loop before record 2 replaces it. Frames are sent at k = 10 and k = 1500
    // to give the two records different frame figures.
    MOX_IN_FRESH_PROCESS({
        VkTest::KalLogCapture quiet;
        SampleRig rig;
        rig.bringUp();
        SharedBuffer debug(4096);
        ASSERT_EQ(0, setLayout(7, debug.layout(0, 0, 0, 0)));
        SharedBuffer camera(1024);
        ASSERT_EQ(0, setLayout(17, camera.layout(0, 64, 52, 4)));
        ASSERT_EQ(0, rig.start(1));
        FakeTracker fake;
        uint8_t pixels[8] = {};
        const uint8_t* recordPlace = debug.view() + 64 + 3176;
        auto record = [&] {
            Record r;
            std::memcpy(&r, recordPlace, sizeof r);
            return r;
        };
        const uint64_t t0 = 1000000000ull;
        auto gyroTime = [&](int k) { return t0 + 1000000ull * k; };
        // Record 1: the accelerometer runs 0.25 ms ahead on even samples, 0.5 ms behind on odd ones.
        auto offset = [](int k) { return k < 1000 && k % 2 ? -500000 : 250000; };
        Expected first, second;
        for (int k = 0; k < 2000; ++k) {
            rig.sample(gyroTime(k), kStill, kUp, offset(k));
            // Sample 0 has no interval. Sample 1000 belongs to the second record, and its
            // accelerometer interval spans the change of offset: 1 + 0.25 + 0.5 = 1.75 ms.
            if (k > 0) {
                Expected& x = k < 1000 ? first : second;
                x.interval(1.0, (1000000.0 + offset(k) - offset(k - 1)) / 1e6, offset(k) / 1e6);
            }
            if (k == 10) {
                // Frames 2 and 1 ms after the last gyroscope sample, 1 and 3 ms before; the
                // one 1 ms after fails in the library.
                const int64_t frames[4] = {2000000, -1000000, -3000000, 1000000};
                for (int64_t d : frames) {
                    // The frame that fails still counts. The record is expected to hold 4 frames
                    // and a mean of (2 + 1) / 2 = 1.5 ms for the later ones; without the failed
                    // frame it would be 3 frames and 2 ms.
                    fake.change([&](FakeTrackerState& s) { s.success[kFakeMultiCameraUpdate] = d == 1000000 ? 0 : 1; });
                    mox_dsp_driver_camera_frame_update(0, 4, 2, gyroTime(10) + d, pixels, 8);
                }
                fake.change([](FakeTrackerState& s) { s.success[kFakeMultiCameraUpdate] = 1; });
            }
            if (k == 1500) {
                for (int64_t d : {3000000, 5000000})
                    EXPECT_EQ(0, mox_dsp_driver_camera_frame_update(0, 4, 2, gyroTime(1500) + d, pixels, 8));
            }
            // k = 998 is the 999th sample. The four frames of k = 10 have already been sent, so a
            // 0 here shows that their count stays inside the driver until the record is due.
            if (k == 998) {
                EXPECT_EQ(0u, record().words[10]) << "no record before the 1000th sample";
            }
            if (k == 999) {
                const Record r = record();
                EXPECT_EQ(1u, r.words[0]);
                expectIntervals(r, first);
                // Record 1 has 499 later samples (even k from 2 to 998), so the divisor is 501,
                // although the sum holds the 500 odd samples: 250 ms / 501 = 0.499 ms.
                EXPECT_NEAR(first.earlierSum / (1000 - first.later), r.f(9), 1e-5);
                EXPECT_EQ(4u, r.words[10]);
                EXPECT_NEAR(50.0, r.f(11), 1e-4);
                EXPECT_NEAR(1.5, r.f(12), 1e-5);
                EXPECT_NEAR(2.0, r.f(13), 1e-5);
            }
        }
        // Record 2: every accelerometer sample was later (word 7 = 100 %) and every
        // frame too: the means over none are 0, not 0 / 0.
        const Record r = record();
        EXPECT_EQ(1u, r.words[0]);
        expectIntervals(r, second);
        EXPECT_EQ(100.0f, r.f(7));
        EXPECT_EQ(0.0f, r.f(9));
        EXPECT_EQ(2u, r.words[10]);
        EXPECT_EQ(100.0f, r.f(11));
        EXPECT_NEAR(4.0, r.f(12), 1e-5);
        EXPECT_EQ(0.0f, r.f(13));
        EXPECT_EQ(0, mox_dsp_driver_deinit(0));
    });
}

// Intervals of 1.000031 ms throughout: in single precision the mean square falls a
// hair below the squared mean; the deviation is 0, not the root of a negative.
TEST(MoxSampleRoad, EvenIntervalsGiveAZeroDeviation) {
    // Only the second record is read. The first spreads 999 intervals over a divisor of 1000,
    // which gives a mean of about 0.99903 ms and a deviation well above 0, so these checks would
    // fail on it. Mode 7 runs no tracking step, and the record is written all the same.
    MOX_IN_FRESH_PROCESS({
        VkTest::KalLogCapture quiet;
        SampleRig rig;
        rig.bringUp();
        SharedBuffer debug(4096);
        ASSERT_EQ(0, setLayout(7, debug.layout(0, 0, 0, 0)));
        ASSERT_EQ(0, rig.start(7));
        for (int k = 0; k < 2000; ++k) rig.sample(1000000000ull + 1000031ull * k, kStill, kUp);
        Record r;
        std::memcpy(&r, debug.view() + 64 + 3176, sizeof r);
        EXPECT_NEAR(1.000031, r.f(3), 1e-4);
        EXPECT_NEAR(1.000031, r.f(5), 1e-4);
        EXPECT_EQ(0.0f, r.f(4));
        EXPECT_EQ(0.0f, r.f(6));
        EXPECT_EQ(0, mox_dsp_driver_deinit(0));
    });
}

TEST(MoxSampleRoad, TicksToMicrosecondsWrapTheirProduct) {
    struct Case {
        // 19200000 ticks make one second. The quotient is cut off, not rounded: 19199999 ticks are
        // 999999.95 microseconds and give 999999.
        uint64_t ticks;
        uint64_t micros;
    };
    // The product 18446744073714000000 passes 2^64 by 4448384, and that rest divided by 19200000
    // is 0. The unwrapped quotient would be 960767920505.
    const uint64_t wraps = 18446744073709ull + 5;  // ticks x 10^6 passes 2^64
    const Case cases[] = {
        {0, 0},
        {192, 10},
        {19199999, 999999},
        {19200000, 1000000},
        {wraps, static_cast<uint64_t>((static_cast<unsigned __int128>(wraps) * 1000000u) %
                                      (static_cast<unsigned __int128>(1) << 64)) / 19200000u},
    };
    for (const Case& c : cases) EXPECT_EQ(c.micros, sns_em_convert_dspstick_to_usec64(c.ticks)) << c.ticks;
    // Not the unwrapped quotient: the product is 64-bit.
    EXPECT_LT(sns_em_convert_dspstick_to_usec64(wraps), 1000000u);
}

TEST(MoxSampleRoad, CameraFramesNeedSixDofMode) {
    // The mode check refuses the frame before the tracker or the frame count sees it. This differs
    // from a frame that fails in the library, which is counted, as the statistics test shows.
    MOX_IN_FRESH_PROCESS({
        VkTest::KalLogCapture capture;
        SampleRig rig;
        rig.bringUp();
        ASSERT_EQ(0, rig.start(0));
        uint8_t pixels[16] = {};
        EXPECT_EQ(-1, mox_dsp_driver_camera_frame_update(0, 4, 4, 1000, pixels, 16));
        EXPECT_EQ(1, capture.count("g_tracking_mode == AXPU_TRACKING_MODE_6DOF"));
        EXPECT_EQ(0, FakeTracker().calls(kFakeMultiCameraUpdate));
        EXPECT_EQ(0u, mox_dsp_driver_thread_state()->stats.frames);
        EXPECT_EQ(0, mox_dsp_driver_deinit(0));
    });
}

// Without a step (another mode, or 6-DoF after a failed init) nothing is published,
// but every sample is counted.
TEST(MoxSampleRoad, SamplesWithoutAStepAreCountedNotPublished) {
    struct Case {
        int mode;
        bool failInit;
        // A failed device init makes start return -1, yet the driver is marked as started: it goes
        // on taking samples, and deinit still returns 0.
        int startResult;
    };
    const Case cases[] = {{7, false, 0}, {1, true, -1}};
    for (const Case& c : cases) {
        MOX_IN_FRESH_PROCESS({
            VkTest::KalLogCapture quiet;
            SampleRig rig;
            rig.bringUp();
            FakeTracker fake;
            if (c.failInit) fake.change([](FakeTrackerState& s) { s.success[kFakeDeviceInit] = 0; });
            EXPECT_EQ(c.startResult, rig.start(c.mode));
            EXPECT_EQ(1u, mox_dsp_driver_thread_state()->started);
            rig.sample(1000000, kStill, kUp);
            rig.sample(2000000, kStill, kUp);
            EXPECT_FALSE(rig.published());
            EXPECT_EQ(0, fake.calls(kFakeImuUpdate));
            EXPECT_EQ(2u, get_sample_count(0));
            EXPECT_EQ(2u, get_sample_count(1));
            EXPECT_EQ(0, mox_dsp_driver_deinit(0));
        });
    }
}

// Mode 2 without magnetometer data: bit 1 of the flags stays set for 800 samples,
// then drops with "Mag data is not calibrated"; one magnetometer sample restores it.
TEST(MoxSampleRoad, MagnetometerFlagDropsAfter800SamplesWithoutData) {
    // Samples 801, 802 and 803 each log the line, which gives the count of 3. After the
    // magnetometer sample the flag is checked twice, because one reading has to serve more than
    // the sample that picks it up; the count staying at 3 confirms it.
    MOX_IN_FRESH_PROCESS({
        VkTest::KalLogCapture capture;
        SampleRig rig;
        rig.bringUp();
        ASSERT_EQ(0, rig.start(2));
        uint64_t t = 1000000;
        for (int n = 1; n <= 803; ++n, t += 1000000) {
            rig.sample(t, kStill, kUp);
            const bool published = rig.published();
            // The filter's start-up publishes from the 405th sample on.
            EXPECT_EQ(n > 404, published) << n;
            if (published) {
                EXPECT_EQ(n <= 800 ? 0x3 : 0x1, rig.latestPose().mag_flags) << n;
            }
        }
        EXPECT_EQ(3, capture.count("Mag data is not calibrated"));
        ASSERT_EQ(0, mox_dsp_driver_set_sensor_mag_data(0, 0.2f, 0.0f, -0.4f));
        rig.sample(t, kStill, kUp);
        ASSERT_TRUE(rig.published());
        EXPECT_EQ(0x3, rig.latestPose().mag_flags);
        rig.sample(t + 1000000, kStill, kUp);
        ASSERT_TRUE(rig.published());
        EXPECT_EQ(0x3, rig.latestPose().mag_flags);
        EXPECT_EQ(3, capture.count("Mag data is not calibrated"));
        EXPECT_EQ(0, mox_dsp_driver_deinit(0));
    });
}

// The driver with ring 0 laid out for the external road: combined samples of 64
// bytes from offset 64, raw samples the same way in the buffer's second half.
void bringUpExternal(SharedBuffer& external, SharedBuffer& pose) {
    // The caller owns both buffers and keeps them until after deinit. Eight elements of 64 bytes
    // behind a 64-byte head end at byte 576, so they fit in either 1024-byte half of a 2048-byte
    // buffer.
    moxtest::openWith(moxtest::kFakeUri);
    ASSERT_EQ(0, mox_dsp_driver_init(0));
    ASSERT_EQ(0, setLayout(0, external.layout(0, 64, 64, 8)));
    ASSERT_EQ(0, setLayout(1, pose.layout(0, 64, 192, 4)));
    mox_dsp_driver_enable_tracking_mode(0, 1);
}

// The external road: raw counts in the gyroscope buffer's second half are scaled,
// remapped, written back as a combined sample in ring 0 and run through the step.
TEST(MoxSampleRoad, ExternalSamplesAreScaledRemappedAndPublished) {
    // The raw sample and its index are in place before the signal, and settle waits for the driver
    // before the results are read. Index 3 puts the raw sample at 1024 + 64 + 3 x 64 = 1280 and
    // the combined one at 64 + 3 x 64 = 256: the result keeps the index of its source.
    MOX_IN_FRESH_PROCESS({
        SharedBuffer external(2048), pose(4096);
        bringUpExternal(external, pose);
        ASSERT_EQ(0, mox_dsp_driver_set_external_sensor_data_format(0, 8, 32768.0f, 2000, 32768.0f, 4912, 32752.0f));
        const int32_t idx[3] = {1, 0, 2};
        const int32_t sign[3] = {1, -1, 1};
        ASSERT_EQ(0, mox_dsp_driver_set_external_sensor_orientation(0, idx, 3, sign, 3));
        const float magBias[3] = {0.001f, 0.002f, -0.003f};
        ASSERT_EQ(0, mox_dsp_driver_set_mag_bias_info(0, magBias, 3));
        ASSERT_EQ(0, mox_dsp_driver_start(0, nullptr, 0, nullptr, 0, nullptr, 0, 1));

        external_raw_sample raw;
        std::memset(&raw, 0, sizeof raw);
        raw.gyro_time = 7000000;
        raw.accel_time = 6900000;
        raw.mag_time = 6800000;
        const int32_t gyro[3] = {100, -200, 300}, accel[3] = {1000, 2000, 3000}, mag[3] = {10, 20, 30};
        std::memcpy(raw.gyro, gyro, sizeof gyro);
        std::memcpy(raw.accel, accel, sizeof accel);
        std::memcpy(raw.mag, mag, sizeof mag);
        const uint32_t index = 3;
        std::memcpy(external.view() + 1024 + 64 + 64 * index, &raw, sizeof raw);
        std::memcpy(external.view() + 1024, &index, sizeof index);
        zorb_host_vr_signal();
        ASSERT_EQ(0, zorb_host_vr_settle(10000));

        const double gyroScale = 2000 * 0.017453292519943295 / 32768.0, accelScale = 8 * 9.8 / 32768.0;
        const double magScale = static_cast<double>(4912.0f / 32752.0f);
        external_combined_sample combined;
        std::memcpy(&combined, external.view() + 64 + 64 * index, sizeof combined);
        uint32_t indexWord;
        std::memcpy(&indexWord, external.view(), sizeof indexWord);
        EXPECT_EQ(index, indexWord);
        EXPECT_EQ(7000000u, combined.gyro_time);
        EXPECT_EQ(6900000u, combined.accel_time);
        EXPECT_EQ(6800000u, combined.mag_time);
        const FakeTrackerState s = FakeTracker().state();
        for (int k = 0; k < 3; ++k) {
            // An exact match needs this order of rounding: scale in double, round to float, then
            // apply the sign. For k = 0 raw axis 1 is taken, -200 x 0.00106526 = -0.21305; for k =
            // 1 raw axis 0 with its sign flipped, so 100 becomes -0.10653.
            const float g = static_cast<float>(gyro[idx[k]] * gyroScale) * static_cast<float>(sign[k]);
            const float a = static_cast<float>(accel[idx[k]] * accelScale) * static_cast<float>(sign[k]);
            EXPECT_EQ(g, combined.gyro[k]) << k;
            EXPECT_EQ(a, combined.accel[k]) << k;
            EXPECT_EQ(g, s.sensors[0].data[k]) << k;
            EXPECT_EQ(a, s.sensors[1].data[k]) << k;
            // The magnetometer goes unremapped into the combined sample.
            EXPECT_EQ(static_cast<float>(mag[k] * magScale), combined.mag[k]) << k;
        }
        ring_pose_element published;
        std::memcpy(&published, pose.view() + 64, sizeof published);
        EXPECT_EQ(7000000u, published.timestamp);
        // Without its own remap the external magnetometer follows the sensors' remap.
        float taken[3];
        ASSERT_EQ(1, mox_mag_buffer_take(taken));
        for (int k = 0; k < 3; ++k) {
            // The bias is multiplied by 100 and subtracted on the raw axis, before the remap, so
            // it uses idx[k] just like the count. For k = 0 this is 20 x 0.149976 - 0.2 = 2.7995,
            // for k = 1 it is -(1.49976 - 0.1) = -1.39976.
            const float m = static_cast<float>(mag[idx[k]] * magScale) - 100.0f * magBias[idx[k]];
            EXPECT_FLOAT_EQ(m * static_cast<float>(sign[k]), taken[k]) << k;
        }
        EXPECT_EQ(1u, get_sample_count(0));
        EXPECT_EQ(0, mox_dsp_driver_deinit(0));
    });
}

// The notification method takes the combined sample the application side wrote,
// and only while the driver is started.
TEST(MoxSampleRoad, NotificationRunsTheWrittenCombinedSample) {
    // A notification before start returns 0 and runs nothing, so the caller sees no error. After
    // start the step runs within the call, which is why the tracker state is read with no signal
    // or settle in between. The values count as already scaled: 0.5 stays 0.5. The sample is read
    // from index 5, while its pose is the first one and goes to index 0 of ring 1.
    MOX_IN_FRESH_PROCESS({
        SharedBuffer external(2048), pose(4096);
        bringUpExternal(external, pose);
        imu_sample_pair sample;
        std::memset(&sample, 0, sizeof sample);
        sample.gyro_time = 42000000;
        sample.accel_time = 41000000;
        sample.gyro[1] = 0.5f;
        sample.accel[0] = 9.81f;
        const uint32_t index = 5;
        std::memcpy(external.view() + 64 + 64 * index, &sample, sizeof sample);
        std::memcpy(external.view(), &index, sizeof index);
        FakeTracker fake;
        EXPECT_EQ(0, mox_dsp_driver_external_sensor_data_ready_notification(0));
        EXPECT_EQ(0, fake.calls(kFakeImuUpdate));
        ASSERT_EQ(0, mox_dsp_driver_start(0, nullptr, 0, nullptr, 0, nullptr, 0, 0));
        EXPECT_EQ(0, mox_dsp_driver_external_sensor_data_ready_notification(0));
        const FakeTrackerState s = fake.state();
        EXPECT_EQ(1, s.calls[kFakeImuUpdate]);
        EXPECT_EQ(42000000, s.sensors[0].timestamp);
        EXPECT_EQ(41000000, s.sensors[1].timestamp);
        EXPECT_EQ(0.5f, s.sensors[0].data[1]);
        ring_pose_element published;
        std::memcpy(&published, pose.view() + 64, sizeof published);
        uint32_t poseIndex = 9;
        std::memcpy(&poseIndex, pose.view(), sizeof poseIndex);
        EXPECT_EQ(0u, poseIndex);
        EXPECT_EQ(42000000u, published.timestamp);
        EXPECT_EQ(0, mox_dsp_driver_deinit(0));
    });
}

}  // namespace
