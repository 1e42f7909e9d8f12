/*
 * Calls the driver's setters and debug methods directly and checks the return value, the global or
 * thread state behind them and the log lines they leave, above all that a refused call changes
 * nothing. Remaps, biases, scales and camera buffers are plain globals and can be set before init.
 * Tracing, the operating point and the fixed pose need the thread state, and the debug dump needs
 * the driver's buffers; both come with init. Bodies that change driver settings run in a fresh
 * process, while the version and clock tests do without one.
 */
#include "DriverTestSupport.h"

#include "mox_dsp_driver/internal/mox_dsp_driver_internal.h"

#include "kal_host.h"
#include "zorb_cache.h"
#include "zorb_driver.h"

#include <cmath>

namespace {

using moxtest::FakeTracker;
using moxtest::kFakeUri;
using moxtest::openWith;
using moxtest::setLayout;
using moxtest::SharedBuffer;

// Returns void because a failing ASSERT_EQ leaves the function with a plain return.
void initDriver() {
    openWith(kFakeUri);
    ASSERT_EQ(0, mox_dsp_driver_init(0));
}

// Compares the whole line, trailing blanks included, and returns the level of the first match. A
// missing line gives -1, so a check for level 2 also proves that the line was logged.
int levelOf(const VkTest::KalLogCapture& capture, const std::string& text) {
    for (const auto& line : capture.lines())
        if (line.text == text) return line.level;
    return -1;
}

TEST(MoxSettings, TransformationMatrixNeeds16FloatsAndType0Or1) {
    // The two refusals differ: a wrong length returns -1, an unknown type is only logged and
    // returns 0, so a caller cannot tell from the result that nothing was stored. The 32 floats
    // copied beforehand span both matrices, which shows that type 2 wrote to neither. Storing type
    // 1 must leave matrix 0 alone. The log prints four values to a line.
    MOX_IN_FRESH_PROCESS({
        initDriver();
        VkTest::KalLogCapture capture;
        float m[16];
        for (int i = 0; i < 16; ++i) m[i] = static_cast<float>(i + 1);
        const std::vector<float> before(g_transformation_matrix[0], g_transformation_matrix[0] + 32);
        EXPECT_EQ(-1, mox_dsp_driver_set_transformation_matrix(0, 0, m, 15));
        EXPECT_EQ(1, capture.count("Transofrmation must be a 4x4 matrix"));
        EXPECT_EQ(0, mox_dsp_driver_set_transformation_matrix(0, 2, m, 16));
        EXPECT_EQ(1, capture.count("Illegal matrix type: 2"));
        EXPECT_EQ(before, std::vector<float>(g_transformation_matrix[0], g_transformation_matrix[0] + 32));
        EXPECT_EQ(0, mox_dsp_driver_set_transformation_matrix(0, 1, m, 16));
        EXPECT_EQ(0, std::memcmp(m, g_transformation_matrix[1], sizeof m));
        EXPECT_EQ(before[0], g_transformation_matrix[0][0]);
        EXPECT_EQ(2, levelOf(capture, "Transofrmation matrix 1: "));
        EXPECT_EQ(2, levelOf(capture, "1.000000\t2.000000\t3.000000\t4.000000 "));
        EXPECT_EQ(2, levelOf(capture, "13.000000\t14.000000\t15.000000\t16.000000 "));
        EXPECT_EQ(0, mox_dsp_driver_deinit(0));
    });
}

// Needs no driver instance: the text is the same before and after init. The buffer is filled with
// x first, so that a missing terminator or a byte written too far would show.
TEST(MoxSettings, VersionTextIsTruncatedToTheCallersBuffer) {
    VkTest::KalLogCapture capture;
    const std::string full = std::string("5.3.0-") + MOX_DSP_DRIVER_BUILD_TAG + "-9c6871e";
    char ver[64];
    std::memset(ver, 'x', sizeof ver);
    EXPECT_EQ(0, mox_dsp_driver_get_version(0, ver, 64));
    EXPECT_EQ(full, ver);
    EXPECT_EQ(0, capture.count("truncated"));
    EXPECT_EQ(1, capture.count("module version: " + full));
    std::memset(ver, 'x', sizeof ver);
    EXPECT_EQ(0, mox_dsp_driver_get_version(0, ver, 5));
    // A length of 5 leaves room for four characters and the terminator; the x behind them is
    // untouched. Truncation is logged but still returns 0, whereas a length of 0 gives -2 and a
    // null buffer -1.
    EXPECT_STREQ("5.3.", ver);
    EXPECT_EQ('x', ver[5]);
    EXPECT_EQ(1, capture.count("Version string will be truncated: 5 < " + std::to_string(full.size())));
    EXPECT_EQ(-2, mox_dsp_driver_get_version(0, ver, 0));
    EXPECT_EQ(1, capture.count("Invalid version string length 0 <= 0"));
    EXPECT_EQ(-1, mox_dsp_driver_get_version(0, nullptr, 8));
    EXPECT_EQ(1, capture.count("NULL pointer for getting version string"));
}

TEST(MoxSettings, BiasesAreRemappedWithTheImuRemap) {
    // With indices {1, 0, 2} and signs {1, -1, 1}, the input (0.1, 0.2, 0.3) is stored as (0.2,
    // -0.1, 0.3). Type 1 is the gyroscope and type 0 the accelerometer; type 5 returns 0 and
    // stores nothing. A length of 4 is accepted, a length of 2 refused. The method's own name is
    // logged before these checks, hence 4 lines for 4 calls. Magnetometer biases are stored in the
    // order given, without the remap, and a wrong length there returns 0.
    MOX_IN_FRESH_PROCESS({
        VkTest::KalLogCapture capture;
        const int32_t idx[3] = {1, 0, 2};
        const int32_t sign[3] = {1, -1, 1};
        ASSERT_EQ(0, mox_dsp_driver_set_sensor_orientation(0, idx, 3, sign, 3));
        EXPECT_EQ(1, capture.count("sensor orientation idx: 1 0 2"));
        EXPECT_EQ(1, capture.count("sensor orientation idx sign: 1 -1 1"));
        const float values[3] = {0.1f, 0.2f, 0.3f};
        EXPECT_EQ(0, mox_dsp_driver_set_sensor_bias_info(0, 1, values, 3));
        EXPECT_EQ(0.2f, g_gyro_bias[0]);
        EXPECT_EQ(-0.1f, g_gyro_bias[1]);
        EXPECT_EQ(0.3f, g_gyro_bias[2]);
        EXPECT_EQ(1, capture.count("gyro bias info: 0.200000 -0.100000 0.300000"));
        EXPECT_EQ(0.0f, g_accel_bias[0]);
        EXPECT_EQ(0, mox_dsp_driver_set_sensor_bias_info(0, 0, values, 4));
        EXPECT_EQ(-0.1f, g_accel_bias[1]);
        EXPECT_EQ(1, capture.count("accl bias info: 0.200000 -0.100000 0.300000"));
        const float other[3] = {9, 9, 9};
        EXPECT_EQ(0, mox_dsp_driver_set_sensor_bias_info(0, 5, other, 3));
        EXPECT_EQ(0.2f, g_gyro_bias[0]);
        EXPECT_EQ(0.2f, g_accel_bias[0]);
        EXPECT_EQ(-1, mox_dsp_driver_set_sensor_bias_info(0, 1, other, 2));
        EXPECT_EQ(1, capture.count("Incorrect number of bias values"));
        EXPECT_EQ(4, capture.count("cxpu mox_dsp_driver_set_sensor_bias_info"));
        EXPECT_EQ(0.2f, g_gyro_bias[0]);

        // Magnetometer biases: three values or nothing.
        EXPECT_EQ(0, mox_dsp_driver_set_mag_bias_info(0, other, 2));
        EXPECT_EQ(0.0f, g_mag_bias[0]);
        EXPECT_EQ(0, mox_dsp_driver_set_mag_bias_info(0, values, 3));
        EXPECT_EQ(0.1f, g_mag_bias[0]);
        EXPECT_EQ(0.3f, g_mag_bias[2]);
        EXPECT_EQ(1, capture.count("mag bias info: 0.100000 0.200000 0.300000"));
        EXPECT_EQ(2, capture.count("cxpu mox_dsp_driver_set_mag_bias_info"));
    });
}

// Each remap method needs three indices from 0 to 2 and three signs of +1 or -1;
// anything else is refused and changes nothing.
TEST(MoxSettings, RemapsRefuseBadLengthsIndicesAndSigns) {
    MOX_IN_FRESH_PROCESS({
        using Method = int (*)(uint64_t, const int32_t*, int, const int32_t*, int);
        struct Family {
            Method method;
            mox_axis_remap* remap;
            const char* name;
            const char* idxLog;
        };
        const Family families[] = {
            {mox_dsp_driver_set_sensor_orientation, &g_imu_remap, "sensor orientation", "sensor orientation idx: "},
            {mox_dsp_driver_set_magnetometer_orientation, &g_mag_remap, "magnetometer orientation",
             "mag orientation idx: "},
            {mox_dsp_driver_set_external_sensor_orientation, &g_external_remap, "external sensor orientation",
             "external sensor orientation idx: "},
            {mox_dsp_driver_set_external_magnetometer_orientation, &g_external_mag_remap,
             "external magnetometer orientation", "external mag orientation idx: "},
        };
        struct Case {
            // Four entries, so that the case with a length of 4 has a real element behind it.
            int32_t idx[4];
            int idxLen;
            int32_t sign[4];
            int signLen;
            bool lengthError;
        };
        const Case bad[] = {
            {{0, 1, 2}, 2, {1, 1, 1}, 3, true},        {{0, 1, 2, 0}, 4, {1, 1, 1}, 3, true},
            {{0, 1, 2}, 3, {1, 1, 1}, 2, true},        {{0, 1, 3}, 3, {1, 1, 1}, 3, false},
            {{-1, 1, 2}, 3, {1, 1, 1}, 3, false},      {{0, 1, 2}, 3, {1, 0, 1}, 3, false},
            {{0, 1, 2}, 3, {1, 1, 2}, 3, false},       {{0, 1, 2}, 3, {-2, 1, 1}, 3, false},
        };
        for (const Family& f : families) {
            VkTest::KalLogCapture capture;
            // The bad cases run before the good one and are compared with this copy, byte for
            // byte: three fail on a length, five on a value.
            const mox_axis_remap before = *f.remap;
            for (const Case& c : bad) {
                EXPECT_EQ(-1, f.method(0, c.idx, c.idxLen, c.sign, c.signLen)) << f.name;
                EXPECT_EQ(0, std::memcmp(&before, f.remap, sizeof before)) << f.name;
            }
            EXPECT_EQ(3, capture.count(std::string("error setting ") + f.name + ": len error: axis_idx_len ="));
            EXPECT_EQ(1, capture.count(std::string("error setting ") + f.name +
                                       ": len error: axis_idx_len = 2 axis_idx_sign_len = 3"));
            EXPECT_EQ(5, capture.count(std::string("error setting ") + f.name + ": value error:"));
            const int32_t idx[3] = {2, 0, 1};
            const int32_t sign[3] = {-1, 1, -1};
            // The same remap is accepted by all four methods, but only the two magnetometer remaps
            // end with their set flag at 1. That flag separates a remap of their own from
            // following the sensors' remap.
            EXPECT_EQ(0, f.method(0, idx, 3, sign, 3));
            EXPECT_EQ(0, std::memcmp(idx, f.remap->idx, sizeof idx));
            EXPECT_EQ(0, std::memcmp(sign, f.remap->sign, sizeof sign));
            EXPECT_EQ(1, capture.count(std::string(f.idxLog) + "2 0 1"));
        }
        EXPECT_EQ(1u, g_mag_remap.set);
        EXPECT_EQ(1u, g_external_mag_remap.set);
        EXPECT_EQ(0u, g_imu_remap.set);
    });
}

// Until the magnetometer has its own remap, each sample follows the IMU remap of
// that moment.
TEST(MoxSettings, MagnetometerSamplesFollowTheImuRemapUntilTheirOwn) {
    // A sample can be taken once; the next take returns 0 until new data arrives. With indices {2,
    // 1, 0} and signs {1, -1, 1}, (1, 2, 3) becomes (3, -2, 1). With the magnetometer's own {1, 2,
    // 0} and {-1, 1, 1}, (4, 5, 6) becomes (-5, 6, 4), and the sensors' remap no longer plays a
    // part.
    MOX_IN_FRESH_PROCESS({
        float taken[3];
        EXPECT_EQ(0, mox_mag_buffer_take(taken));
        ASSERT_EQ(0, mox_dsp_driver_set_sensor_mag_data(0, 1, 2, 3));
        ASSERT_EQ(1, mox_mag_buffer_take(taken));
        EXPECT_EQ((std::vector<float>{1, 2, 3}), std::vector<float>(taken, taken + 3));
        EXPECT_EQ(0, mox_mag_buffer_take(taken));
        const int32_t idx[3] = {2, 1, 0}, sign[3] = {1, -1, 1};
        ASSERT_EQ(0, mox_dsp_driver_set_sensor_orientation(0, idx, 3, sign, 3));
        ASSERT_EQ(0, mox_dsp_driver_set_sensor_mag_data(0, 1, 2, 3));
        ASSERT_EQ(1, mox_mag_buffer_take(taken));
        EXPECT_EQ((std::vector<float>{3, -2, 1}), std::vector<float>(taken, taken + 3));
        const int32_t own[3] = {1, 2, 0}, ownSign[3] = {-1, 1, 1};
        ASSERT_EQ(0, mox_dsp_driver_set_magnetometer_orientation(0, own, 3, ownSign, 3));
        ASSERT_EQ(0, mox_dsp_driver_set_sensor_mag_data(0, 1, 2, 3));
        // Two samples before a read: the newest one is taken.
        ASSERT_EQ(0, mox_dsp_driver_set_sensor_mag_data(0, 4, 5, 6));
        ASSERT_EQ(1, mox_mag_buffer_take(taken));
        EXPECT_EQ((std::vector<float>{-5, 6, 4}), std::vector<float>(taken, taken + 3));
    });
}

TEST(MoxSettings, ExternalFormatScalesInDoublePrecision) {
    // The arguments come in pairs of range and divisor for accelerometer, gyroscope and
    // magnetometer. A pair with a 0 in either place keeps the scale it had, so the second call
    // leaves the accelerometer at 16 x 9.8 / 32768 = 0.004785 from the first. The gyroscope
    // divisor is the float 16.4f widened to double, not the double 16.4, and an exact comparison
    // has to use the same value.
    MOX_IN_FRESH_PROCESS({
        EXPECT_EQ(0.001, g_external_scale_accel);
        EXPECT_EQ(0.001, g_external_scale_gyro);
        EXPECT_EQ(1.52587890625e-07, g_external_scale_mag);
        EXPECT_EQ(0, mox_dsp_driver_set_external_sensor_data_format(0, 16, 32768.0f, 0, 16.4f, 4912, 0.0f));
        EXPECT_EQ(16 * 9.8 / 32768.0, g_external_scale_accel);
        EXPECT_EQ(0.001, g_external_scale_gyro);
        EXPECT_EQ(1.52587890625e-07, g_external_scale_mag);
        EXPECT_EQ(0, mox_dsp_driver_set_external_sensor_data_format(0, 0, 1.0f, 2000, 16.4f, 4912, 32752.0f));
        EXPECT_EQ(16 * 9.8 / 32768.0, g_external_scale_accel);
        EXPECT_EQ(2000 * 0.017453292519943295 / static_cast<double>(16.4f), g_external_scale_gyro);
        // The magnetometer scale is a single-precision quotient kept as a double.
        EXPECT_EQ(static_cast<double>(4912.0f / 32752.0f), g_external_scale_mag);
        EXPECT_NE(4912.0 / 32752.0, g_external_scale_mag);
    });
}

// The list changes only when every entry is good; start hands it to the library.
TEST(MoxSettings, CameraBuffersAreCheckedWholeBeforeTheListChanges) {
    // The list is set before the driver is brought up and has to survive that, because start is
    // what passes it to the library. Deinit empties it.
    MOX_IN_FRESH_PROCESS({
        VkTest::KalLogCapture capture;
        const int32_t fds[3] = {11, 12, 13};
        const uint32_t sizes[3] = {4096, 8192, 100};
        ASSERT_EQ(0, mox_dsp_driver_set_camera_buffers(0, fds, 2, sizes, 2));
        ASSERT_EQ(2, camera_fds_len);
        struct Case {
            int32_t fds[3];
            int fdsLen;
            uint32_t sizes[3];
            int sizesLen;
            const char* line;
        };
        const Case cases[] = {
            {{21, 22}, 2, {1, 2, 3}, 3, "mox_dsp_driver_set_kve_buffer failed - bad inputs"},
            {{21, 22}, 0, {1, 2}, 0, "mox_dsp_driver_set_kve_buffer failed - bad inputs"},
            {{21, -1, 23}, 3, {1, 2, 3}, 3, "mox_dsp_driver_set_kve_buffer failed - bad values at index 1"},
            {{21, 22, 23}, 3, {1, 2, 0}, 3, "mox_dsp_driver_set_kve_buffer failed - bad values at index 2"},
        };
        for (const Case& c : cases) {
            EXPECT_EQ(-1, mox_dsp_driver_set_camera_buffers(0, c.fds, c.fdsLen, c.sizes, c.sizesLen));
            EXPECT_EQ(1, capture.count(c.line)) << c.line;
            // Two cases expect the same line, so the capture is emptied to keep the count at 1 for
            // each.
            capture.clear();
            // In the cases with a bad entry at index 1 or 2 the entries before it are good, so 11
            // and 12 still being here shows that nothing is copied before the whole list has
            // passed.
            ASSERT_EQ(2, camera_fds_len);
            EXPECT_EQ(11, camera_fds[0].fd);
            EXPECT_EQ(12, camera_fds[1].fd);
            EXPECT_EQ(8192u, camera_fds[1].size);
        }
        ASSERT_EQ(0, mox_dsp_driver_set_camera_buffers(0, fds, 3, sizes, 3));
        ASSERT_EQ(3, camera_fds_len);
        EXPECT_EQ(100u, camera_fds[2].size);

        moxtest::SampleRig rig;
        rig.bringUp();
        ASSERT_EQ(0, rig.start(1));
        const FakeTrackerState s = FakeTracker().state();
        ASSERT_EQ(3, s.kveFdCount);
        EXPECT_EQ(13, s.kveFds[2].fd);
        EXPECT_EQ(100u, s.kveFds[2].size);
        EXPECT_EQ(0, mox_dsp_driver_deinit(0));
        EXPECT_EQ(0, camera_fds_len);
    });
}

TEST(MoxSettings, ClockEstimateIsCyclesPerMicrosecondElapsed) {
    VkTest::KalLogCapture capture;
    uint64_t clock = 1;
    // A pinned clock stands still: no cycles over the +1 microsecond.
    kal_host_set_time_us(5000);
    // The start value of 1 makes the 0 meaningful: it must have been written by the call.
    EXPECT_EQ(0, mox_dsp_driver_get_dsp_clock(0, &clock));
    EXPECT_EQ(0u, clock);
    // Without this the pinned clock would stay in force and the second estimate would be 0 again.
    kal_host_use_real_time();
    EXPECT_EQ(0, mox_dsp_driver_get_dsp_clock(0, &clock));
    // The host counts a cycle a nanosecond: 10^9 x elapsed / (elapsed + 1).
    EXPECT_LE(clock, 1000000000u);
    // More than 90 % of 10^9 needs over 9 microseconds of measuring, since 9 / (9 + 1) is exactly
    // 0.9.
    EXPECT_GT(clock, 900000000u);
    EXPECT_EQ(2, levelOf(capture, "Estimated DSP clock = " + std::to_string(clock) + " Hz"));
}

TEST(MoxSettings, TracingLevelsCreateHandOverAndReleaseTheInstance) {
    // Before init the thread state cannot be looked up, so three different methods fail with the
    // same check. Level 1 creates the trace instance and opens one device handle; repeating it or
    // rising to level 3 keeps that instance. Level 3 also hands it to the library, which is why
    // the fasttrace call appears only then. Level 0 releases it and closes the handle. The device
    // is made to fail after that, because an instance that already exists would be kept and
    // creation would not be tried.
    MOX_IN_FRESH_PROCESS({
        VkTest::KalLogCapture capture;
        EXPECT_EQ(-1, mox_dsp_driver_config_tracing(0, 1));
        EXPECT_EQ(-1, mox_dsp_driver_debug_set_operating_point(0, 50, 60));
        EXPECT_EQ(-1, mox_dsp_driver_debug_force_fixed_pose(0, 1, 2, 3, 0, 0, 0, 1));
        EXPECT_EQ(3, capture.count("0 == KAL_pls_lookup((uint32)mox_dsp_driver_ctor, 0, (void**)&th)"));
        initDriver();
        mox_thread_state* th = mox_dsp_driver_thread_state();
        FakeTracker fake;
        ASSERT_EQ(0, mox_dsp_driver_config_tracing(0, 1));
        IDTrace* trace = th->debug.piTrace;
        ASSERT_NE(nullptr, trace);
        EXPECT_EQ(1, th->debug.level);
        EXPECT_EQ(1, zorb_host_driver_open_handles("/dev/kelrpc_tracer"));
        EXPECT_EQ(0, fake.calls(kFakeEnableFasttrace));
        ASSERT_EQ(0, mox_dsp_driver_config_tracing(0, 1));
        EXPECT_EQ(trace, th->debug.piTrace);
        ASSERT_EQ(0, mox_dsp_driver_config_tracing(0, 3));
        EXPECT_EQ(trace, th->debug.piTrace);
        EXPECT_EQ(3, th->debug.level);
        EXPECT_EQ(1, fake.calls(kFakeEnableFasttrace));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(trace), fake.state().fasttrace);
        ASSERT_EQ(0, mox_dsp_driver_config_tracing(0, 0));
        EXPECT_EQ(nullptr, th->debug.piTrace);
        EXPECT_EQ(0, th->debug.level);
        EXPECT_EQ(0, zorb_host_driver_open_handles("/dev/kelrpc_tracer"));
        // Creation fails without the trace device.
        zorb_host_driver_fail("/dev/kelrpc_tracer", 0, 1);
        EXPECT_EQ(-1, mox_dsp_driver_config_tracing(0, 2));
        EXPECT_EQ(1, capture.count("0==DTrace_CreateInstance(2048,1,&th->debug.piTrace)"));
        zorb_host_driver_fail("/dev/kelrpc_tracer", 0, 0);

        EXPECT_EQ(0, mox_dsp_driver_debug_set_operating_point(0, 50, 60));
        EXPECT_EQ(50, th->cpuMipsPct);
        EXPECT_EQ(60, th->busBwPct);
        EXPECT_EQ(0, mox_dsp_driver_debug_force_fixed_pose(0, 1, 2, 3, 0.5f, -0.5f, 0.5f, 0.5f));
        EXPECT_EQ(1u, th->debug.fixedPose);
        EXPECT_EQ(3.0f, th->debug.fixedPosition[2]);
        EXPECT_EQ(-0.5f, th->debug.fixedOrientation[1]);
        EXPECT_EQ(0, mox_dsp_driver_deinit(0));
    });
}

TEST(MoxSettings, DebugDumpFillsRingFourAndFlushesIt) {
    // Without init the call returns -1; with init but no layout for ring 4 it logs a line and
    // returns 0. The layout gives one element of 1000 bytes from offset 128, so bytes 128 to 1127
    // are filled and their neighbours 127 and 1128 stay 0. The flush works in lines of 32 bytes
    // with the end rounded up: 1159 / 32 = 36, less 128 / 32 = 4, makes 32 lines. The cache
    // records are cleared first so that this flush is the only one.
    MOX_IN_FRESH_PROCESS({
        VkTest::KalLogCapture capture;
        EXPECT_EQ(-1, mox_dsp_driver_trigger_6dof_debug_data_dump(0, 1));
        EXPECT_EQ(1, capture.count("0 != (me = get_mox_dsp_driver_buffer())"));
        initDriver();
        EXPECT_EQ(0, mox_dsp_driver_trigger_6dof_debug_data_dump(0, 1));
        EXPECT_EQ(1, capture.count("Ring buffer layout for debug buffer has not been initialized"));
        SharedBuffer dump(4096);
        ASSERT_EQ(0, setLayout(4, dump.layout(0, 128, 1000, 1)));
        FakeTracker().change([](FakeTrackerState& s) { s.debugByte = 'z'; });
        zorb_host_cache_clear();
        EXPECT_EQ(0, mox_dsp_driver_trigger_6dof_debug_data_dump(0, 7));
        EXPECT_EQ(0, dump.view()[127]);
        EXPECT_EQ('z', dump.view()[128]);
        EXPECT_EQ('z', dump.view()[1127]);
        EXPECT_EQ(0, dump.view()[1128]);
        ASSERT_EQ(1u, zorb_host_cache_record_count());
        zorb_host_cache_record_t flush;
        ASSERT_EQ(0, zorb_host_cache_record_at(0, &flush));
        EXPECT_EQ(ZORB_CACHE_OP_FLUSH, flush.operation);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(get_mox_dsp_driver_buffer()->vaxpu[MOX_DEBUG_DUMP_IDX]) + 128, flush.first_line);
        EXPECT_EQ((128u + 1000u + 31u) / 32u - 128u / 32u, flush.lines);
        EXPECT_EQ(0, mox_dsp_driver_deinit(0));
    });
}

}  // namespace
