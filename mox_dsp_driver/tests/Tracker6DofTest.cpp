/*
 * Checks the 6-DoF adapter calls by loading a fake tracker library and scripting its answers. A
 * test sets return values, success flags or a pose through FakeTracker, calls an adapter or driver
 * function, and compares the result with the calls and inputs the fake recorded and with the
 * captured log lines. The fixture tests bind the library directly; the road tests bring up the
 * whole driver through SampleRig in a process of their own and look at what reaches the rings. The
 * recurring rule is that a library call counts as good with return value 0 and success 1.
 */
#include "tracker_helper_6dof.h"

#include "DriverTestSupport.h"
#include "mox_dsp_driver/mox_dsp_driver_util.h"
#include "mox_dsp_driver/velkor_wrapper.h"

#include <cmath>
#include <memory>

namespace {

using moxtest::FakeTracker;
using moxtest::SampleRig;
using moxtest::setLayout;
using moxtest::SharedBuffer;

// The binding over the tests' library, bound directly (no driver around it).
class MoxTracker6Dof : public ::testing::Test {
protected:
    // The library has to be loaded before FakeTracker is made, because bound() is asserted
    // straight after. When an ASSERT fails here, googletest skips the test body but still runs
    // TearDown, which may then find fake_ empty.
    void SetUp() override {
        ASSERT_EQ(0, TrackerWrapperLoad(MOX_FAKE_TRACKER));
        fake_.reset(new FakeTracker);
        ASSERT_TRUE(fake_->bound());
        fake_->reset();
        velkor_shim_configure(0);
    }
    // Undoes SetUp in reverse: the fake goes before the library it is bound to. One test unloads
    // the library itself, so TrackerWrapperUnload must stand a second call.
    void TearDown() override {
        velkor_shim_configure(0);
        fake_.reset();
        TrackerWrapperUnload();
    }

    // Usable between SetUp and TearDown; outside that span fake_ is null.
    FakeTracker& fake() { return *fake_; }

    // The accelerometer stamp lies 300 behind the gyroscope stamp, so a test can tell which of the
    // two ended up in a field or log line. The time is unsigned, so it must be at least 300 or the
    // subtraction wraps.
    static imu_sample_pair sample(uint64_t time) {
        const float gyro[3] = {0.1f, -0.2f, 0.3f};
        const float accel[3] = {9.8f, 0.0f, 0.0f};
        return moxtest::pairAt(time, time - 300, gyro, accel);
    }

private:
    // Created after the library is loaded and released before it is unloaded.
    std::unique_ptr<FakeTracker> fake_;
};

// Builds a block with the six biases in bytes 4 to 27: 1, 2, 3 are logged as aBias and 4, 5, 6 as
// wBias. The rest is a non-zero filler, so a comparison of the whole block also notices bytes that
// were not copied.
std::vector<uint8_t> warmStartBlock(size_t size) {
    std::vector<uint8_t> block(size, 0x11);
    const float biases[6] = {1, 2, 3, 4, 5, 6};
    // 28 is the 4 byte offset plus six floats of 4 bytes. Shorter blocks, including the empty one,
    // stay without biases instead of being written past their end.
    if (size >= 28) std::memcpy(block.data() + 4, biases, sizeof biases);
    return block;
}

// A wrong size is not an init error: the adapter logs it, falls back to the plain init row and
// still returns 0. Sizes one below and one above 2148 show that the match is exact.
TEST_F(MoxTracker6Dof, OnlyA2148ByteBlockIsAWarmStart) {
    struct Case {
        size_t size;
        int row;
        const char* line;
    };
    const Case cases[] = {
        {2147, kFakeDeviceInit, "wrong size for ws in init: 2147; size of the struct : 2148"},
        {2148, kFakeDeviceInitWithWarmStart,
         "init ws_values: aBias = 1.000000 2.000000 3.000000, wBias = 4.000000 5.000000 6.000000"},
        {2149, kFakeDeviceInit, "wrong size for ws in init: 2149; size of the struct : 2148"},
        {0, kFakeDeviceInit, "wrong size for ws in init: 0; size of the struct : 2148"},
    };
    for (const Case& c : cases) {
        // Clears the call counts, so the expected count of 1 belongs to this case alone.
        fake().reset();
        VkTest::KalLogCapture capture;
        const std::vector<uint8_t> block = warmStartBlock(c.size);
        EXPECT_EQ(0, tracker_helper_6dof_init(nullptr, 0, nullptr, 0, block.data(), static_cast<int>(c.size)));
        const FakeTrackerState s = fake().state();
        EXPECT_EQ(1, s.calls[c.row]) << c.size;
        EXPECT_EQ(c.row == kFakeDeviceInitWithWarmStart ? 1 : 0, s.warmStartGiven);
        if (c.row == kFakeDeviceInitWithWarmStart) {
            // Compares all 2148 bytes, filler included, so the block must arrive whole and not
            // just its biases.
            EXPECT_EQ(0, std::memcmp(block.data(), &s.warmStartIn, 2148));
        }
        EXPECT_EQ(1, capture.count(c.line)) << moxtest::joined(capture);
        EXPECT_EQ(1, capture.count("6dof Tracker init ret=0 success=1"));
    }
}

// Init is done only with return value 0 and success exactly 1.
TEST_F(MoxTracker6Dof, InitFailsUnlessTheLibraryReportsSuccess) {
    // ret and success are what the library answers; result is what the adapter must make of them.
    struct Case {
        int ret;
        int success;
        int result;
    };
    // The pair 0 and 2 shows that the flag is compared with 1 and not just tested for non-zero.
    // The last two rows show that a flag of 1 does not rescue a non-zero return value, whether
    // negative or positive.
    const Case cases[] = {{0, 1, 0}, {0, 0, -1}, {0, 2, -1}, {-1, 1, -1}, {3, 1, -1}};
    for (const Case& c : cases) {
        fake().change([&](FakeTrackerState& s) {
            s.ret[kFakeDeviceInit] = c.ret;
            s.success[kFakeDeviceInit] = c.success;
        });
        VkTest::KalLogCapture capture;
        // With no warm-start block the adapter takes the plain init row, which is the row scripted
        // above.
        EXPECT_EQ(c.result, tracker_helper_6dof_init(nullptr, 0, nullptr, 0, nullptr, 0)) << c.ret << " " << c.success;
        EXPECT_EQ(1, capture.count("6dof Tracker init ret=" + std::to_string(c.ret) +
                                   " success=" + std::to_string(c.success)));
    }
}

// Size 0 asks for the size and gives 2148 without a buffer. Any other size but 2148 gives -2, a
// null pointer gives -1, and a good call whose flag is 0 gives 0 but leaves the buffer alone. A
// caller therefore can't tell from the result 0 that new values were written.
TEST_F(MoxTracker6Dof, WarmStartQueryAnswersItsSizeAndCopiesOnlyAnUpdate) {
    struct Case {
        int size;
        bool buffer;
        int ret;
        int success;
        int result;
        bool copied;
        const char* line;
    };
    const Case cases[] = {
        {0, false, 0, 1, 2148, false, nullptr},
        {100, true, 0, 1, -2, false, "invalid size for warm start config"},
        {2148, false, 0, 1, -1, false, "NULL pointer for getting warm start config"},
        {2148, true, -1, 1, -1, false, "velkor_read_warm_start_params failed: ret=-1, success=1"},
        {2148, true, 0, 0, 0, false, "ws_values not updated"},
        {2148, true, 0, 1, 0, true,
         "ws_values: aBias = 1.000000 2.000000 3.000000, wBias = 4.000000 5.000000 6.000000"},
    };
    const std::vector<uint8_t> answer = warmStartBlock(2148);
    for (const Case& c : cases) {
        // The answer is placed in the fake for each row, also for those that must not copy it, so
        // a wrong copy would show up in the buffer.
        fake().change([&](FakeTrackerState& s) {
            std::memcpy(&s.warmStartOut, answer.data(), 2148);
            s.ret[kFakeReadWarmStartParams] = c.ret;
            s.success[kFakeReadWarmStartParams] = c.success;
        });
        VkTest::KalLogCapture capture;
        // 0xEE differs from the 0x11 filler of the answer, so both a full copy and an untouched
        // buffer can be recognised.
        std::vector<uint8_t> out(2148, 0xEE);
        int32_t success = 77;
        // Rows without a buffer pass null for the success pointer as well.
        EXPECT_EQ(c.result, mox_dsp_driver_get_6dof_ws_info(0, c.buffer ? out.data() : nullptr, c.size,
                                                             c.buffer ? &success : nullptr))
            << c.size << " " << c.ret << " " << c.success;
        EXPECT_EQ(c.copied, out == answer);
        if (!c.copied) {
            EXPECT_EQ(std::vector<uint8_t>(2148, 0xEE), out);
        }
        if (c.line) {
            EXPECT_EQ(1, capture.count(c.line)) << moxtest::joined(capture);
        } else {
            EXPECT_TRUE(capture.texts().empty());
        }
    }
    // Three of the six rows get as far as the library, namely the last three. The size query, the
    // wrong size and the null pointer are answered before it. The count runs over the whole loop
    // because nothing resets the fake in between.
    EXPECT_EQ(3, fake().calls(kFakeReadWarmStartParams));
}

// While disabled the forwarding layer answers without the library.
TEST_F(MoxTracker6Dof, DisabledModeAnswersWithoutTheLibrary) {
    ASSERT_EQ(0, mox_dsp_driver_debug_set_6dof_disabled(0, 1));
    char version[32];
    EXPECT_EQ(0, mox_dsp_driver_get_6dof_version(0, version, sizeof version));
    EXPECT_STREQ("[6DOF disabled]", version);
    // Filled with x and no terminator, so the check proves that the text is cut to three
    // characters and that the fourth byte becomes the terminating zero.
    char shortVersion[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(0, mox_dsp_driver_get_6dof_version(0, shortVersion, 4));
    EXPECT_STREQ("[6D", shortVersion);

    EXPECT_EQ(0, tracker_helper_6dof_init(nullptr, 0, nullptr, 0, nullptr, 0));
    EXPECT_EQ(0, tracker_helper_6dof_deinit());
    // The library wrote no pose: the element holds the all-zero pose's conversion.
    imu_sample_pair s = sample(5000);
    ring_pose_element e;
    // The non-zero fill makes sure that the zeros expected below were written by the update and
    // were not there before.
    std::memset(&e, 0x5A, sizeof e);
    EXPECT_EQ(0, tracker_helper_6dof_imu_update(nullptr, &s, &e));
    // An all-zero matrix is no rotation, so its conversion is not a unit quaternion: 0.5 lands in
    // the third component and the scalar, which comes last, is 0. The comparison is bit for bit,
    // so a changed conversion or a negative zero would fail here.
    const float zeroPoseQ[4] = {0.0f, 0.0f, 0.5f, 0.0f};
    EXPECT_EQ(0, std::memcmp(zeroPoseQ, e.quat, sizeof zeroPoseQ));
    EXPECT_EQ(0.0f, e.position[0]);
    EXPECT_EQ(5000u, e.timestamp);
    EXPECT_EQ(0u, e.tracking_state);

    // While disabled this call sets the flag to 1 itself, so the adapter above it succeeds too.
    // With the library enabled the same adapter fails, as QueriesApplyTheResultConvention shows.
    int successful = 0;
    char debug[4] = {};
    EXPECT_EQ(0, velkor_shim_set_debug_data(&successful, 1, debug, 4));
    EXPECT_EQ(1, successful);
    EXPECT_EQ(0, mox_dsp_driver_set_debug_data(0, 1, reinterpret_cast<uint8_t*>(debug), 4));
    // Rows that take no flag while disabled fail the adapters' convention.
    int32_t points = 0;
    velkor_mappoint cloud[2];
    EXPECT_EQ(-1, mox_dsp_driver_get_point_cloud(0, cloud, 2, &points));
    EXPECT_EQ(-1, tracker_helper_6dof_set_kve_fds(nullptr, 0));
    uint32_t maxPoints = 0;
    EXPECT_EQ(0, mox_dsp_driver_get_point_cloud_max_points(0, &maxPoints));
    // The capacity held from the start, not the 1234 the fake library would report.
    EXPECT_EQ(10000u, maxPoints);
    EXPECT_EQ(0, tracker_helper_6dof_enable_fasttrace(nullptr));

    // The counts go back to the reset in SetUp, so this covers all the calls above, including
    // those that returned success.
    const FakeTrackerState st = fake().state();
    for (int row = 1; row <= 21; ++row) EXPECT_EQ(0, st.calls[row]) << row;

    // Leaving the mode is enough to get the library's own version text again; no new load is
    // needed.
    ASSERT_EQ(0, mox_dsp_driver_debug_set_6dof_disabled(0, 0));
    EXPECT_EQ(0, mox_dsp_driver_get_6dof_version(0, version, sizeof version));
    EXPECT_STREQ("fake-1.0", version);
}

// Bit 4 of the error word becomes tracking_state and the low four bits become warning_flags. For
// 0x1F that is state 1 and flags 15, for 0x10 state 1 and flags 0, and for 0x05 state 0 and flags
// 5.
TEST_F(MoxTracker6Dof, ErrorWordGivesStateAndWarningFlags) {
    struct Case {
        uint32_t error;
        uint16_t state;
        uint16_t flags;
    };
    const Case cases[] = {{0x1F, 1, 15}, {0x0F, 0, 15}, {0x10, 1, 0}, {0x05, 0, 5}, {0, 0, 0}};
    for (const Case& c : cases) {
        velkor_pose pose;
        std::memset(&pose, 0, sizeof pose);
        // A quarter turn about z, a translation and three qualities.
        const float rotation[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
        std::memcpy(pose.rotation, rotation, sizeof rotation);
        pose.translation[0] = 1.5f;
        pose.translation[1] = -2.5f;
        pose.translation[2] = 3.5f;
        pose.pose_quality = 0.7f;
        pose.sensor_quality = 0.8f;
        pose.camera_quality = 0.9f;
        // The one input that differs between the cases; the pose is the same each time, so its
        // checks also show that an error bit does not hold the pose back.
        pose.error_bitmask.ERROR_MASK = c.error;
        fake().change([&](FakeTrackerState& s) { s.pose = pose; });
        imu_sample_pair s = sample(123456789);
        ring_pose_element e;
        std::memset(&e, 0, sizeof e);
        mox_debug_record debug{};
        ASSERT_EQ(0, tracker_helper_6dof_imu_update(&debug, &s, &e));
        EXPECT_EQ(c.state, e.tracking_state) << c.error;
        EXPECT_EQ(c.flags, e.warning_flags) << c.error;
        float q[4];
        util_rotation_to_quat(rotation, q);
        // The adapter must give the same bits as the utility. The two checks that follow do not
        // depend on the utility: a quarter turn about z has z and scalar equal to sqrt(0.5), with
        // the components stored as x, y, z, scalar.
        EXPECT_EQ(0, std::memcmp(q, e.quat, sizeof q));
        EXPECT_NEAR(std::sqrt(0.5), e.quat[2], 1e-6);
        EXPECT_NEAR(std::sqrt(0.5), e.quat[3], 1e-6);
        EXPECT_EQ(1.5f, e.position[0]);
        EXPECT_EQ(3.5f, e.position[2]);
        EXPECT_EQ(123456789u, e.timestamp);
        EXPECT_EQ(0.7f, e.pose_quality);
        EXPECT_EQ(0.8f, e.sensor_quality);
        EXPECT_EQ(0.9f, e.camera_quality);
        // The library got a gyroscope then an accelerometer record.
        const FakeTrackerState st = fake().state();
        // Record 0 is the gyroscope with type 1 and record 1 the accelerometer with type 0, each
        // keeping its own time stamp. The pose element takes the gyroscope's.
        EXPECT_EQ(123456789, st.sensors[0].timestamp);
        EXPECT_EQ(1, st.sensors[0].type);
        EXPECT_EQ(-0.2f, st.sensors[0].data[1]);
        EXPECT_EQ(123456789 - 300, st.sensors[1].timestamp);
        EXPECT_EQ(0, st.sensors[1].type);
        EXPECT_EQ(9.8f, st.sensors[1].data[0]);
    }
}

// The library is still called while the pose is fixed: quality, state and flags come from its
// answer, and only position and orientation are replaced.
TEST_F(MoxTracker6Dof, FixedPoseOverridesPositionAndOrientationOnly) {
    fake().change([](FakeTrackerState& s) {
        // An identity rotation and a translation of 9 differ from the forced values, so a pose
        // that slipped through would be noticed.
        s.pose.rotation[0] = s.pose.rotation[4] = s.pose.rotation[8] = 1.0f;
        s.pose.translation[1] = 9.0f;
        s.pose.pose_quality = 0.25f;
        // 0x13 has bit 4 set and 3 in the low bits, hence state 1 and flags 3 below.
        s.pose.error_bitmask.ERROR_MASK = 0x13;
    });
    mox_debug_record debug{};
    debug.fixedPose = 1;
    const float position[3] = {1, 2, 3};
    const float orientation[4] = {0.5f, 0.5f, -0.5f, 0.5f};
    std::memcpy(debug.fixedPosition, position, sizeof position);
    std::memcpy(debug.fixedOrientation, orientation, sizeof orientation);
    imu_sample_pair s = sample(1000);
    ring_pose_element e;
    std::memset(&e, 0, sizeof e);
    ASSERT_EQ(0, tracker_helper_6dof_imu_update(&debug, &s, &e));
    EXPECT_EQ(0, std::memcmp(position, e.position, sizeof position));
    EXPECT_EQ(0, std::memcmp(orientation, e.quat, sizeof orientation));
    EXPECT_EQ(0.25f, e.pose_quality);
    EXPECT_EQ(1u, e.tracking_state);
    EXPECT_EQ(3u, e.warning_flags);
}

// The full sample log comes with the first successful update after init and then
// with every 800th; failed updates do not count.
TEST_F(MoxTracker6Dof, ImuLogAtTheFirstAndEvery800thSuccessfulUpdate) {
    VkTest::KalLogCapture capture;
    // Init matters here because the count of successful updates starts from it.
    ASSERT_EQ(0, tracker_helper_6dof_init(nullptr, 0, nullptr, 0, nullptr, 0));
    ring_pose_element e;
    std::vector<int> logged;
    int successes = 0;
    for (int call = 1; call <= 1700; ++call) {
        // One failure falls in the first stretch of 800 and one in the second. If failures
        // counted, the later logs would come too early: the 801st success is call 802 and the
        // 1601st is call 1603.
        const bool fail = call == 5 || call == 900;
        fake().change([&](FakeTrackerState& s) { s.success[kFakeImuUpdate] = fail ? 0 : 1; });
        imu_sample_pair s = sample(1000000ull * call);
        // Emptied before each update so that the counts below speak of this call alone.
        capture.clear();
        EXPECT_EQ(fail ? -1 : 0, tracker_helper_6dof_imu_update(nullptr, &s, &e));
        // Updated before the log is looked at, so the number stored below includes the current
        // call.
        successes += fail ? 0 : 1;
        if (capture.count("axpu data received 6dof!!!: gx=0.100000 gy=-0.200000 gz=0.300000 gts=")) {
            logged.push_back(successes);
            EXPECT_EQ(1, capture.count("6dof pose: rotation "));
            EXPECT_EQ(1, capture.count("6dof pose: trans "));
            EXPECT_EQ(1, capture.count("6dof pose: pose_quality = "));
            EXPECT_EQ(1, capture.count("tracker update: ret=0 success=1"));
            const std::string gts = std::to_string(1000000ull * call);
            EXPECT_EQ(1, capture.count("gts=" + gts + " (actual=" + gts + ")"));
        }
    }
    // Successes 1, 801 and 1601 are 800 apart. 1700 calls with two failures give 1698 successes,
    // so a fourth log is not reached.
    EXPECT_EQ((std::vector<int>{1, 801, 1601}), logged);
}

// An IMU update counts only with return value 0 and success exactly 1; otherwise the
// element keeps what it had.
TEST_F(MoxTracker6Dof, FailedImuUpdateLeavesTheElement) {
    struct Case {
        int ret;
        int success;
    };
    // A cleared flag, a flag of -1, and a non-zero return value of either sign despite a flag of
    // 1.
    const Case cases[] = {{0, 0}, {0, -1}, {-1, 1}, {2, 1}};
    for (const Case& c : cases) {
        fake().change([&](FakeTrackerState& s) {
            s.ret[kFakeImuUpdate] = c.ret;
            s.success[kFakeImuUpdate] = c.success;
        });
        VkTest::KalLogCapture capture;
        imu_sample_pair s = sample(7000);
        ring_pose_element e;
        std::memset(&e, 0x5A, sizeof e);
        EXPECT_EQ(-1, tracker_helper_6dof_imu_update(nullptr, &s, &e));
        ring_pose_element untouched;
        std::memset(&untouched, 0x5A, sizeof untouched);
        // Compares the whole element, so even a partly written one, such as a new time stamp with
        // the old pose, would fail.
        EXPECT_EQ(0, std::memcmp(&untouched, &e, sizeof e));
        // The stamps are 7000 for the gyroscope and 7000 - 300 = 6700 for the accelerometer. The
        // expected text stops at us= and leaves out what follows.
        EXPECT_EQ(1, capture.count("Error: tracker update: ret=" + std::to_string(c.ret) +
                                   " success=" + std::to_string(c.success) + " ats=6700 gts=7000 us="));
    }
}

// Bad lengths give -2 and null pointers -1 for the version and debug data queries, while a refused
// library answer gives -1. The steps share one log capture and one fake, so a flag set to 0 stays
// 0 for later calls of the same row.
TEST_F(MoxTracker6Dof, QueriesApplyTheResultConvention) {
    VkTest::KalLogCapture capture;
    char version[16];
    EXPECT_EQ(-2, tracker_helper_6dof_get_version(version, 0));
    EXPECT_EQ(1, capture.count("Invalid version string length 0 <= 0"));
    EXPECT_EQ(-1, tracker_helper_6dof_get_version(nullptr, 16));
    EXPECT_EQ(1, capture.count("NULL pointer for getting version string"));
    EXPECT_EQ(0, tracker_helper_6dof_get_version(version, 16));
    EXPECT_EQ(1, capture.count("6DoF version = fake-1.0"));
    fake().change([](FakeTrackerState& s) { s.success[kFakeGetVersion] = 0; });
    EXPECT_EQ(-1, tracker_helper_6dof_get_version(version, 16));
    EXPECT_EQ(1, capture.count("velkor_get_version failed: ret=0, success=0"));

    uint8_t buffer[8] = {};
    EXPECT_EQ(-2, tracker_helper_6dof_trigger_6dof_debug_data_dump(3, buffer, 0));
    EXPECT_EQ(-1, tracker_helper_6dof_trigger_6dof_debug_data_dump(3, nullptr, 8));
    fake().change([](FakeTrackerState& s) { s.debugByte = 'q'; });
    EXPECT_EQ(0, tracker_helper_6dof_trigger_6dof_debug_data_dump(3, buffer, 8));
    // The last of the eight bytes is checked, so the library must have been given the full length.
    EXPECT_EQ('q', buffer[7]);
    EXPECT_EQ(1, capture.count("6DoF debug data obtained w/ mask 3"));

    // The library's set_debug_data leaves the flag at the preset -1.
    EXPECT_EQ(-1, mox_dsp_driver_set_debug_data(0, 1, buffer, 8));
    EXPECT_EQ(1, capture.count("velkor_set_debug_data failed: ret=0 successful=-1"));

    // The point-cloud revision word starts at 0xFFFFFFFF and follows the library.
    int32_t points = 5;
    velkor_mappoint cloud[2];
    EXPECT_EQ(0, mox_dsp_driver_get_point_cloud(0, cloud, 2, &points));
    EXPECT_EQ(0, points);
    // -1 is 0xFFFFFFFF read as a signed word. The first call hands it in and the library writes
    // back 0, which the second call then passes on.
    EXPECT_EQ(-1, fake().state().revisionIn);
    EXPECT_EQ(0, mox_dsp_driver_get_point_cloud(0, cloud, 2, &points));
    EXPECT_EQ(0, fake().state().revisionIn);
    uint32_t maxPoints = 0;
    EXPECT_EQ(0, mox_dsp_driver_get_point_cloud_max_points(0, &maxPoints));
    EXPECT_EQ(1234u, maxPoints);

    static DeviceCalibrationZNV calibration;
    // Unlike the version and debug data queries, a length of 0 gives -1 here and not -2.
    EXPECT_EQ(-1, mox_dsp_driver_get_device_calibration(0, &calibration, 0));
    EXPECT_EQ(1, capture.count("error reading device calibration: calibrationLen = 0"));
    EXPECT_EQ(0, mox_dsp_driver_get_device_calibration(0, &calibration, 1));
    fake().change([](FakeTrackerState& s) { s.success[kFakeGetDeviceCalibration] = 0; });
    EXPECT_EQ(-1, mox_dsp_driver_get_device_calibration(0, &calibration, 1));
    EXPECT_EQ(1, capture.count("tracker_helper_6dof_get_device_calibration failed: ret=0, success=0"));

    int anchor = 0;
    const float anchorPose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(0, tracker_helper_6dof_add_anchor(&anchor, anchorPose));
    // The library chooses the id and the adapter writes it over the 0; that id is then used to
    // remove the anchor.
    EXPECT_EQ(5, anchor);
    EXPECT_EQ(0, tracker_helper_6dof_remove_anchor(5));
    static velkor_anchordata anchors;
    EXPECT_EQ(0, tracker_helper_6dof_get_anchors(&anchors));

    // Unbound, every forwarding call fails and the adapters report it.
    TrackerWrapperUnload();
    // Drops the earlier lines so that the counts below concern the unbound calls alone.
    capture.clear();
    EXPECT_EQ(-1, tracker_helper_6dof_set_fds(nullptr));
    EXPECT_EQ(1, capture.count("tracker_helper_6dof_set_fds failed: ret=-1, success=-1"));
    EXPECT_EQ(-1, tracker_helper_6dof_get_max_point_cloud_points(&points));
    EXPECT_EQ(1, capture.count("tracker_helper_6dof_get_max_point_cloud_points failed: ret=-1"));
    EXPECT_EQ(-1, tracker_helper_6dof_deinit());
    EXPECT_EQ(1, capture.count("6dof Tracker deinit ret=-1 "));
}

// The point-cloud capacity and revision word belong to the library they came from:
// a library bound afresh starts from 10000 and 0xFFFFFFFF again.
TEST_F(MoxTracker6Dof, PointCloudWordsStartAfreshWithEveryBinding) {
    uint32_t maxPoints = 0;
    int32_t points = 0;
    velkor_mappoint cloud[2];
    EXPECT_EQ(0, mox_dsp_driver_get_point_cloud_max_points(0, &maxPoints));
    EXPECT_EQ(1234u, maxPoints);
    EXPECT_EQ(0, mox_dsp_driver_get_point_cloud(0, cloud, 2, &points));
    // The second call is what hands the library its own revision 0 back. Without it the check
    // could not tell a stored word from the starting one.
    EXPECT_EQ(0, mox_dsp_driver_get_point_cloud(0, cloud, 2, &points));
    EXPECT_EQ(0, fake().state().revisionIn);

    TrackerWrapperUnload();
    ASSERT_EQ(0, TrackerWrapperLoad(MOX_FAKE_TRACKER));
    // Clears the recorded inputs, so the revision seen next comes from the call that follows.
    fake().reset();
    EXPECT_EQ(0, mox_dsp_driver_get_point_cloud(0, cloud, 2, &points));
    EXPECT_EQ(-1, fake().state().revisionIn);
    // Disabled, the query keeps the stored capacity: the new binding's default.
    ASSERT_EQ(0, mox_dsp_driver_debug_set_6dof_disabled(0, 1));
    EXPECT_EQ(0, mox_dsp_driver_get_point_cloud_max_points(0, &maxPoints));
    // Had the capacity outlived the old binding, this would still be 1234.
    EXPECT_EQ(10000u, maxPoints);
    ASSERT_EQ(0, mox_dsp_driver_debug_set_6dof_disabled(0, 0));
}

// Through the road in 6-DoF mode: a failed library update publishes nothing, a good
// one publishes the converted pose with the rate terms and the filtered translation.
TEST(MoxTracker6DofRoad, OnlySuccessfulUpdatesArePublished) {
    // Steps are 1 ms apart and scripted as ret, success and whether the pose ring must move. Good
    // and bad updates alternate, so a failure is tested after a pose has already been published
    // and a good update after failures.
    MOX_IN_FRESH_PROCESS({
        VkTest::KalLogCapture quiet;
        SampleRig rig;
        rig.bringUp();
        ASSERT_EQ(0, rig.start(1));
        FakeTracker fake;
        const float gyro[3] = {0.2f, 0.0f, 0.0f};
        const float accel[3] = {9.81f, 0.0f, 0.0f};
        uint64_t t = 1000000;
        struct Step {
            int ret;
            int success;
            bool published;
        };
        const Step steps[] = {{0, 1, true}, {0, 0, false}, {-1, 1, false}, {0, 1, true}, {0, 1, true}, {0, 2, false}};
        for (const Step& step : steps) {
            fake.change([&](FakeTrackerState& s) {
                s.ret[kFakeImuUpdate] = step.ret;
                s.success[kFakeImuUpdate] = step.success;
                s.pose.rotation[0] = s.pose.rotation[4] = s.pose.rotation[8] = 1.0f;
                // The translation in metres equals the time in seconds, for example 0.001 at
                // 1000000 ns, which is a steady 1 m/s along x.
                s.pose.translation[0] = static_cast<float>(t) * 1e-9f;
            });
            rig.sample(t, gyro, accel);
            EXPECT_EQ(step.published, rig.published()) << t;
            if (step.published) {
                const ring_pose_element e = rig.latestPose();
                EXPECT_EQ(t, e.timestamp);
                EXPECT_EQ(1.0f, e.quat[3]);
                // The position is the library's value unchanged; the effect of the filter is
                // looked for in the velocity after the loop.
                EXPECT_EQ(static_cast<float>(t) * 1e-9f, e.position[0]);
            }
            t += 1000000;
        }
        // The third good update has the translation filter running: 1 mm per ms.
        EXPECT_GT(rig.latestPose().velocity[0], 0.0f);
        EXPECT_EQ(6u, get_sample_count(0));
        EXPECT_EQ(0, mox_dsp_driver_deinit(0));
    });
}

// Camera frames: the image handed over, the ring-17 element of a good frame, and
// every refusal and failure counted in statistics word 0 with nothing published.
TEST(MoxTracker6DofRoad, CameraFramesPublishOnlyWhatTheLibraryTook) {
    // The ring's first word holds the index and starts at 0xFFFFFFFF. The one good frame turns it
    // to 0 and stores its element 64 bytes in; as the bad frames must leave the word at 0, a
    // wrongly published one would show up.
    MOX_IN_FRESH_PROCESS({
        VkTest::KalLogCapture capture;
        SampleRig rig;
        rig.bringUp();
        SharedBuffer cameraRing(1024);
        ASSERT_EQ(0, setLayout(17, cameraRing.layout(0, 64, 64, 4)));
        ASSERT_EQ(0, rig.start(1));
        FakeTracker fake;
        fake.change([](FakeTrackerState& s) {
            // A quarter turn about x, so the x component and the scalar are both sqrt(0.5).
            const float rotation[9] = {1, 0, 0, 0, 0, -1, 0, 1, 0};
            std::memcpy(s.pose.rotation, rotation, sizeof rotation);
            s.pose.translation[2] = 0.75f;
            s.pose.pose_quality = 0.5f;
            s.pose.sensor_quality = 0.6f;
            s.pose.camera_quality = 0.4f;
            s.pose.error_bitmask.ERROR_MASK = 0x12;
        });
        std::vector<uint8_t> pixels(640 * 480, 7);
        pixels[0] = 99;
        uint32_t noIndex = 0xFFFFFFFFu;
        std::memcpy(cameraRing.view(), &noIndex, 4);
        auto indexWord = [&] {
            uint32_t w;
            std::memcpy(&w, cameraRing.view(), 4);
            return w;
        };
        mox_thread_state* th = mox_dsp_driver_thread_state();

        ASSERT_EQ(0, mox_dsp_driver_camera_frame_update(0, 640, 480, 5550000, pixels.data(), 640 * 480));
        FakeTrackerState s = fake.state();
        EXPECT_EQ(1, s.imageCount);
        EXPECT_EQ(640u, s.image.width);
        EXPECT_EQ(480u, s.image.height);
        EXPECT_EQ(5550000, s.image.timestamp);
        EXPECT_EQ(5550000, s.cameraTimestamp);
        EXPECT_EQ(640 * 480, s.image.bufLen);
        EXPECT_EQ(0u, s.image.stride);
        EXPECT_EQ(99, s.firstPixel);
        EXPECT_EQ(0u, indexWord());
        camera_pose_element c;
        std::memcpy(&c, cameraRing.view() + 64, sizeof c);
        EXPECT_NEAR(std::sqrt(0.5), c.quat[0], 1e-6);
        EXPECT_NEAR(std::sqrt(0.5), c.quat[3], 1e-6);
        EXPECT_EQ(0.75f, c.position[2]);
        EXPECT_EQ(1u, c.tracking_state);
        EXPECT_EQ(2u, c.warning_flags);
        EXPECT_EQ(5550000u, c.timestamp);
        EXPECT_EQ(0.5f, c.pose_quality);
        EXPECT_EQ(0.6f, c.sensor_quality);
        EXPECT_EQ(0.4f, c.camera_quality);
        EXPECT_EQ(0u, th->stats.failed_camera_updates);

        struct Case {
            // The sizes are 32-bit, so 0x10000 by 0x10000 would wrap to 0 if multiplied in that
            // width and seem to fit any buffer. That row requires it to be refused all the same.
            uint32_t width, height;
            int length;
            int ret, success;
            // False for frames refused on their size alone; for these the library's scripted
            // answer would have been a success.
            bool reachesLibrary;
        };
        const Case cases[] = {
            {640, 480, 640 * 480, 0, 0, true},       // the library did not take it
            {640, 480, 640 * 480, -1, 1, true},      // the call failed
            {640, 480, 640 * 480, 0, 2, true},       // a flag other than 1
            {0, 480, 640 * 480, 0, 1, false},        // no width
            {640, 0, 640 * 480, 0, 1, false},        // no height
            {640, 480, 640 * 480 - 1, 0, 1, false},  // more pixels than bytes
            {0x10000, 0x10000, 640 * 480, 0, 1, false},
        };
        uint32_t failures = 0;
        for (const Case& k : cases) {
            fake.change([&](FakeTrackerState& st) {
                st.ret[kFakeMultiCameraUpdate] = k.ret;
                st.success[kFakeMultiCameraUpdate] = k.success;
            });
            const int before = fake.calls(kFakeMultiCameraUpdate);
            EXPECT_EQ(-1, mox_dsp_driver_camera_frame_update(0, k.width, k.height, 6000000, pixels.data(), k.length));
            // A refused size must not reach the library, while the three scripted failures must
            // add exactly one call each.
            EXPECT_EQ(before + (k.reachesLibrary ? 1 : 0), fake.calls(kFakeMultiCameraUpdate)) << k.width;
            EXPECT_EQ(0u, indexWord()) << k.width;
            // Refusals and library failures raise the same counter by one, which ends at 7. With
            // the good frame before the loop that makes the 8 frames checked below.
            EXPECT_EQ(++failures, th->stats.failed_camera_updates) << k.width;
        }
        EXPECT_EQ(3, capture.count("camera_frame_update was not successful"));
        EXPECT_EQ(4, capture.count("does not fit its"));
        EXPECT_EQ(8u, th->stats.frames);
        EXPECT_EQ(0, mox_dsp_driver_deinit(0));
    });
}

// Tracing at level 2: the section and counter records of an IMU update and a
// frame, with the text records of the raw sample and both poses.
TEST(MoxTracker6DofRoad, TraceRecordsOfUpdatesAndFrames) {
    // Tracing is set before the start, and the tracer is cleared after it so that only the sample
    // and the frame leave records. Of the nine, six belong to the IMU update: the section's begin
    // and end, the counter, then three texts, so the texts come after the section has closed. The
    // other three are the camera section's begin and end and its pose text. The order is part of
    // the check, as records are compared by index.
    MOX_IN_FRESH_PROCESS({
        VkTest::KalLogCapture quiet;
        SampleRig rig;
        rig.bringUp();
        ASSERT_EQ(0, mox_dsp_driver_config_tracing(0, 2));
        ASSERT_EQ(0, rig.start(1));
        FakeTracker fake;
        EXPECT_NE(0u, fake.state().fasttrace);
        fake.change([](FakeTrackerState& s) { s.pose.rotation[0] = s.pose.rotation[4] = s.pose.rotation[8] = 1.0f; });
        zorb_host_tracer_clear();
        const float gyro[3] = {0.5f, 0, 0}, accel[3] = {9.81f, 0, 0};
        rig.sample(3000000, gyro, accel);
        uint8_t pixels[4] = {};
        ASSERT_EQ(0, mox_dsp_driver_camera_frame_update(0, 2, 2, 3500000, pixels, 4));
        const auto records = moxtest::traceRecords();
        ASSERT_EQ(9u, records.size());
        EXPECT_EQ('B', records[0].first);
        EXPECT_EQ("onSensorData_6Dof|0", records[0].second);
        EXPECT_EQ('E', records[1].first);
        EXPECT_EQ("", records[1].second);
        EXPECT_EQ('C', records[2].first);
        EXPECT_EQ("mox_pose|0", records[2].second);
        EXPECT_EQ('D', records[3].first);
        EXPECT_EQ("raw_imu_gts|3000000", records[3].second);
        EXPECT_EQ("raw_imu|gts=3000000,gx=0.500000,gy=0.000000,gz=0.000000,ats=3000000,ax=9.810000,ay=0.000000,"
                  "az=0.000000",
                  records[4].second);
        EXPECT_EQ("6dofpose|pts=3000000,px=0.000000,py=0.000000,pz=0.000000,qx=0.000000,qy=0.000000,qz=0.000000,"
                  "qs=1.000000",
                  records[5].second);
        EXPECT_EQ('B', records[6].first);
        EXPECT_EQ("6dof_camera_update|3500000", records[6].second);
        EXPECT_EQ('E', records[7].first);
        EXPECT_EQ('D', records[8].first);
        EXPECT_EQ("LRPpose 3500000 0.000000 0.000000 0.000000 0.000000 0.000000 0.000000 1.000000", records[8].second);
        EXPECT_EQ(0, mox_dsp_driver_deinit(0));
    });
}

}  // namespace
