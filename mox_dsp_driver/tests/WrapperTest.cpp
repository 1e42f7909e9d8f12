#include "mox_dsp_driver/velkor_wrapper.h"

#include "VkTest/KalLogCapture.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <string>

namespace {

// Every forwarder, called with outputs preset to a marker.
struct Outputs {
    int successful = 77;
    int anchor = 77;
    int count = 77;
    int revision = 77;
    int r = 77;
    char text[8] = "marker";
};

// The results of all 21 forwarders in row order.
std::vector<int> callAll(Outputs& o) {
    velkor_pose pose{};
    velkor_sensor_data samples[2] = {};
    velkor_gray_image image{};
    velkor_fd_list fds{};
    velkor_camera_buf buffers[1] = {};
    velkor_mappoint points[1] = {};
    const float loc[12] = {};
    static velkor_warm_start_params warm;
    static velkor_anchordata anchors;
    static DeviceCalibrationZNV calibration;
    return {
        TrackerWrapperEnableFasttrace(1),
        TrackerWrapperDeviceInit(&o.successful, "a", 1, "b", 1),
        TrackerWrapperDeviceInitWithWarmStart(&o.successful, "a", 1, "b", 1, &warm),
        TrackerWrapperSetFDs(&o.successful, &fds),
        TrackerWrapperDeinit(&o.successful),
        TrackerWrapperCameraUpdate(&o.successful, 1, &image, &pose),
        TrackerWrapperMultiCameraUpdate(&o.successful, 1, &image, 1, &pose),
        TrackerWrapperIMUUpdate(&o.successful, samples, 2, &pose),
        TrackerWrapperReadWarmStartParams(&o.successful, &warm),
        TrackerWrapperGetDebugData(&o.successful, 1, o.text, 8),
        TrackerWrapperGetVersion(&o.successful, o.text, 8),
        TrackerWrapperDumpBEX(o.text, 8),
        TrackerWrapperSetDebugData(&o.successful, 1, o.text, 8),
        TrackerWrapperInterpretFPBuffer(nullptr, 0, o.text, 8, 0, &o.r),
        TrackerWrapperSetKveFds(&o.successful, buffers, 1),
        TrackerWrapperGetMaxPointCloudPoints(&o.count),
        TrackerWrapperGetPointCloud(&o.successful, &o.revision, &o.count, points, 1),
        TrackerWrapperAddAnchor(&o.successful, &o.anchor, loc),
        TrackerWrapperRemoveAnchor(&o.successful, 3),
        TrackerWrapperGetAnchors(&o.successful, &anchors),
        TrackerWrapperGetDeviceCalibration(&o.successful, &calibration),
    };
}

void expectUnbound() {
    Outputs o;
    for (int rc : callAll(o)) EXPECT_EQ(-1, rc);
    EXPECT_EQ(77, o.successful);
    EXPECT_EQ(77, o.count);
    EXPECT_EQ(77, o.anchor);
    EXPECT_EQ(77, o.r);
    EXPECT_STREQ("marker", o.text);
}

bool isLoaded(const char* path) {
    void* h = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
}

TEST(VelkorWrapper, EveryForwarderFailsBeforeALoad) {
    TrackerWrapperUnload();
    expectUnbound();
}

TEST(VelkorWrapper, LoadBindsAll21AndUnloadClosesTheLibrary) {
    ASSERT_EQ(0, TrackerWrapperLoad(MOX_FAKE_TRACKER));
    EXPECT_TRUE(isLoaded(MOX_FAKE_TRACKER));
    Outputs o;
    for (int rc : callAll(o)) EXPECT_EQ(0, rc);
    EXPECT_EQ(1, o.successful);
    EXPECT_EQ(5, o.anchor);
    EXPECT_STREQ("fake-1.", o.text);
    void* library = dlopen(MOX_FAKE_TRACKER, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(nullptr, library);
    auto calls = reinterpret_cast<int (*)(int)>(dlsym(library, "fake_tracker_calls"));
    ASSERT_NE(nullptr, calls);
    for (int row = 1; row <= 21; ++row) EXPECT_EQ(1, calls(row)) << row;
    dlclose(library);
    TrackerWrapperUnload();
    EXPECT_FALSE(isLoaded(MOX_FAKE_TRACKER));
    expectUnbound();
    TrackerWrapperUnload();
    expectUnbound();
}

TEST(VelkorWrapper, AMissingEntryPointFailsTheLoadWithItsRowsMessage) {
    struct Case {
        const char* path;
        const char* message;
    };
    const Case cases[] = {
        {MOX_FAKE_TRACKER_NO_CALIBRATION, "Error getting Tracker get device calibration function: "},
        {MOX_FAKE_TRACKER_NO_FASTTRACE, "Error getting Tracker Enable Fasttrace function: "},
        // Rows 5 and 11 are missing: resolution stops at row 5.
        {MOX_FAKE_TRACKER_NO_DEINIT_NO_VERSION, "Error getting Tracker Deinit function: "},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(0, TrackerWrapperLoad(MOX_FAKE_TRACKER));
        VkTest::KalLogCapture capture;
        EXPECT_EQ(-1, TrackerWrapperLoad(c.path));
        const auto lines = capture.texts();
        ASSERT_EQ(1u, lines.size()) << c.path;
        EXPECT_EQ(0u, lines[0].find(c.message)) << lines[0];
        EXPECT_NE(std::string::npos, lines[0].find("undefined symbol")) << lines[0];
        EXPECT_EQ('\n', lines[0].back());
        EXPECT_FALSE(isLoaded(c.path));
        // The earlier binding is gone too: a failed load ends unbound.
        expectUnbound();
    }
}

TEST(VelkorWrapper, NullAndMissingNames) {
    ASSERT_EQ(0, TrackerWrapperLoad(MOX_FAKE_TRACKER));
    VkTest::KalLogCapture capture;
    EXPECT_EQ(-1, TrackerWrapperLoad(nullptr));
    ASSERT_EQ(1u, capture.texts().size());
    EXPECT_EQ("Error: Tracker file name is null", capture.texts()[0]);
    // The binding stays as it was.
    Outputs o;
    EXPECT_EQ(0, TrackerWrapperGetMaxPointCloudPoints(&o.count));
    EXPECT_EQ(1234, o.count);

    capture.clear();
    EXPECT_EQ(-1, TrackerWrapperLoad("libno_such_tracker.so"));
    ASSERT_EQ(1u, capture.texts().size());
    EXPECT_EQ(0u, capture.texts()[0].find("Error opening libno_such_tracker.so: "));
    expectUnbound();
    EXPECT_FALSE(isLoaded(MOX_FAKE_TRACKER));
}

}  // namespace
