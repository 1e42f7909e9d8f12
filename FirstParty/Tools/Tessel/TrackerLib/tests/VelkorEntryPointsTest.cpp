/*
 * Drives the library's entry points one by one and compares their results, log lines and effects
 * on the tracker. Most tests use a fixture whose ctl block both scripts the tracker's answers and
 * records what reached it, so a test sets ctl, makes a call, then reads the pose and ctl back.
 * Results arrive through an ok pointer that tests preset to a value such as -1, to tell a written
 * 0 from an untouched variable. A session runs from init to deinit, and a second init in between
 * is refused. The first two tests use the production library, where no tracker can be made.
 */
#include "VelkorLibrary.h"

#include "VkTest/TempDir.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Compared as a whole with the line logged at init and with get_version, so it has to match the
// library's text character for character.
const char* const kVersion = "3.2.8 unknown Jun 19 2019 17:20:34";

// One step of R - 0.5 * (R * R^T - I) * R, computed in double.
void reorthonormalise(const float* r, double* out) {
    // e is half the deviation of R * R^T from the identity. For a true rotation it is zero and the
    // matrix comes back unchanged. A diagonal 1.02 gives e = 0.5 * (1.0404 - 1) = 0.0202 and 1.02
    // - 0.0202 * 1.02 = 0.9994, so one step comes close to a rotation without reaching it.
    double e[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0;
            for (int k = 0; k < 3; ++k) s += double(r[3 * i + k]) * r[3 * j + k];
            e[3 * i + j] = 0.5 * (s - (i == j ? 1.0 : 0.0));
        }
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0;
            for (int k = 0; k < 3; ++k) s += e[3 * i + k] * r[3 * k + j];
            out[3 * i + j] = r[3 * i + j] - s;
        }
}

// Fills a pose with a known byte pattern. If samePose still holds after a call, the call did not
// write to the caller's pose.
velkor_pose sentinelPose() {
    velkor_pose p;
    std::memset(&p, 0x7f, sizeof(p));
    return p;
}

// Compares raw bytes, padding included, so it also notices a write that leaves the float values
// equal.
bool samePose(const velkor_pose& a, const velkor_pose& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

}  // namespace

TEST(VelkorLibrary, AnswersItsEntryPointsByName) {
    VelkorApi& lib = productionLibrary();
    ASSERT_NE(nullptr, lib.handle) << dlerror();
    EXPECT_EQ(22, lib.resolved);
    // The production library must not export the test control symbol.
    EXPECT_EQ(nullptr, dlsym(lib.handle, "velkor_test_control"));
    int points = 0;
    lib.get_max_point_cloud_points(&points);
    EXPECT_EQ(MAX_NUM_MAP_POINTS, points);
}

TEST(VelkorLibrary, WithoutATrackerTheInitFails) {
    VelkorApi& lib = productionLibrary();
    ASSERT_EQ(22, lib.resolved);
    VkTest::KalLogCapture capture;
    const std::string tracker = trackerXml();
    const std::string device = deviceXml();
    int ok = -1;
    // The lengths include the terminating NUL, hence size() + 1. The call itself returns 0 even
    // though the init fails; the outcome is in ok.
    EXPECT_EQ(0, lib.device_init(&ok, tracker.c_str(), int(tracker.size() + 1), device.c_str(), int(device.size() + 1)));
    EXPECT_EQ(0, ok);
    EXPECT_EQ(1, capture.countExactly("AR ERROR: Init tracker failed"));
    // Type 1 is the gyro sample and has to come before type 0, the accelerometer sample.
    velkor_sensor_data pair[2] = {imuSample(kS, 1), imuSample(kS, 0)};
    velkor_pose pose = sentinelPose();
    ok = -1;
    lib.imuupdate(&ok, pair, 2, &pose);
    EXPECT_EQ(0, ok);
    EXPECT_TRUE(samePose(sentinelPose(), pose));
    ok = -1;
    lib.deinit(&ok);
    // deinit succeeds although no tracker was ever made.
    EXPECT_EQ(1, ok);
}

TEST_F(VelkorTrackerTest, ImuPairsReturnTheReorthonormalisedHighRatePose) {
    VkTest::KalLogCapture capture;
    ASSERT_EQ(1, init());
    EXPECT_EQ(VELKOR_TEST_KIND_SENSOR_FUSION, ctl->lastKind);
    EXPECT_EQ(1, capture.countExactly("AR DEBUG: NUR: velkor_device_init_with_warmstart success"));
    EXPECT_EQ(1, capture.countExactly("AR " + std::string("DEBUG") + ": " + kVersion));
    // Slightly off a rotation on purpose, so that a pose passed on without correction would miss
    // the 1e-6 tolerance.
    const float r[9] = {1.02f, 0.01f, 0.0f, -0.01f, 0.99f, 0.02f, 0.0f, -0.02f, 1.01f};
    std::memcpy(ctl->hrRotation, r, sizeof(r));
    ctl->hrTranslation[0] = 0.5f;
    ctl->hrTranslation[1] = -1.25f;
    ctl->hrTranslation[2] = 2.0f;
    velkor_pose pose = sentinelPose();
    ASSERT_EQ(1, imu(2 * kS, &pose));
    // One pair of samples makes one tracker call.
    EXPECT_EQ(1, ctl->imuCalls);
    EXPECT_EQ(2 * kS, ctl->lastGyroTime);
    double expected[9];
    reorthonormalise(r, expected);
    // The expected values are computed in double and the pose holds floats, so these need a
    // tolerance; the translation passes through unchanged and is compared exactly.
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(expected[i], pose.rotation[i], 1e-6) << i;
    EXPECT_EQ(0.5f, pose.translation[0]);
    EXPECT_EQ(-1.25f, pose.translation[1]);
    EXPECT_EQ(2.0f, pose.translation[2]);
    // No camera frame yet: the qualities and failure bits of the initial status.
    EXPECT_EQ(0.0f, pose.pose_quality);
    EXPECT_EQ(0.0f, pose.camera_quality);
    EXPECT_EQ(0u, pose.error_bitmask.ERROR_MASK);
}

TEST_F(VelkorTrackerTest, ImuUpdateBeforeInitIsSilent) {
    VkTest::KalLogCapture capture;
    velkor_pose pose = sentinelPose();
    EXPECT_EQ(0, imu(kS, &pose));
    EXPECT_TRUE(samePose(sentinelPose(), pose));
    // No log line at all is expected, in contrast to a pair refused after init, which logs an
    // error.
    EXPECT_TRUE(capture.texts().empty());
}

TEST_F(VelkorTrackerTest, ImuPairsMustBePairs) {
    ASSERT_EQ(1, init());
    // One too few and one too many. The samples are in the right order, so only the count can be
    // the reason for the refusal.
    for (int len : {1, 3}) {
        VkTest::KalLogCapture capture;
        velkor_sensor_data samples[3] = {imuSample(kS, 1), imuSample(kS, 0), imuSample(kS, 1)};
        velkor_pose pose = sentinelPose();
        int ok = -1;
        lib().imuupdate(&ok, samples, len, &pose);
        EXPECT_EQ(0, ok);
        EXPECT_TRUE(samePose(sentinelPose(), pose));
        EXPECT_EQ(1,
                  capture.countExactly("AR ERROR: Paired IMU measurements required; received " + std::to_string(len)));
    }
    // Both calls were turned away before they reached the tracker.
    EXPECT_EQ(0, ctl->imuCalls);
}

namespace {

// An 8-bit image with distinct pixels and its own buffer.
struct TestImage {
    // The last row needs only its width: 8 x 4 with stride 0 takes 3 * 8 + 8 = 32 bytes. A stride
    // of 0 means tightly packed rows here, and extra adds spare bytes at the end. The test on h
    // keeps h - 1 from wrapping for an empty image.
    TestImage(uint32_t w, uint32_t h, uint32_t stride, int64_t t, size_t extra = 0)
        : pixels(size_t(h ? h - 1 : 0) * (stride ? stride : w) + w + extra) {
        // 7 is odd, so the byte values repeat only after 256 pixels. A view with a wrong offset or
        // pitch then very likely gives a different sum.
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 7 + 3);
        desc.width = w;
        desc.height = h;
        desc.timestamp = t;
        desc.buf = pixels.data();
        desc.bufLen = int32_t(pixels.size());
        desc.stride = stride;
    }
    // The sum of the w x h pixels of a view starting at offset with the given row pitch.
    uint32_t sum(size_t offset, uint32_t w, uint32_t h, uint32_t pitch) const {
        uint32_t s = 0;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) s += pixels[offset + size_t(y) * pitch + x];
        return s;
    }
    std::vector<uint8_t> pixels;
    velkor_gray_image desc{};
};

}  // namespace

TEST_F(VelkorTrackerTest, CameraFramesRunOnTheCommandThreadAndReturnTheirStatus) {
    ASSERT_EQ(1, init(trackerXml(kMono)));
    ctl->poseQuality = 0.9f;
    ctl->sensorQuality = 0.8f;
    ctl->cameraQuality = 0.7f;
    // All 32 bits are set, but only the low five may reach the pose, which gives the 0x1f below.
    ctl->failBits = 0xffffffffu;
    const float r[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    std::memcpy(ctl->rotation, r, sizeof(r));
    ctl->translation[0] = 3.0f;
    TestImage image(8, 4, 0, 5 * kS);
    velkor_pose pose = sentinelPose();
    int ok = -1;
    lib().cameraupdate(&ok, 12345, &image.desc, &pose);
    ASSERT_EQ(1, ok);
    EXPECT_EQ(1, ctl->cameraThreadNamed);
    EXPECT_EQ(1u, ctl->numImages);
    EXPECT_EQ(5 * kS, ctl->frameTime);
    EXPECT_EQ(8, ctl->width[0]);
    EXPECT_EQ(4, ctl->height[0]);
    // The image was passed with stride 0; the tracker gets the width, 8.
    EXPECT_EQ(8, ctl->stride[0]);
    // The tracker reads the caller's memory directly, so the buffer has to stay valid during the
    // call.
    EXPECT_EQ(image.pixels.data(), ctl->pixels[0]);  // borrowed, not copied
    EXPECT_EQ(image.sum(0, 8, 4, 8), ctl->pixelSum[0]);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(r[i], pose.rotation[i]);
    EXPECT_EQ(3.0f, pose.translation[0]);
    EXPECT_EQ(0.9f, pose.pose_quality);
    EXPECT_EQ(0.8f, pose.sensor_quality);
    EXPECT_EQ(0.7f, pose.camera_quality);
    EXPECT_EQ(0x1fu, pose.error_bitmask.ERROR_MASK);

    // The next IMU pose keeps the frame's qualities and bits.
    velkor_pose imuPose = sentinelPose();
    // One millisecond after the frame, close enough for the timestamp check to accept the pair.
    ASSERT_EQ(1, imu(5 * kS + 1 * kMs, &imuPose));
    EXPECT_EQ(0.9f, imuPose.pose_quality);
    EXPECT_EQ(0.7f, imuPose.camera_quality);
    EXPECT_EQ(0x1fu, imuPose.error_bitmask.ERROR_MASK);
}

// After deinit the library is as loaded: the next session's pose records start
// from the initial status, not from the pose, qualities and bits of the last
// frame of the session before.
TEST_F(VelkorTrackerTest, ASessionStartsFromTheInitialStatus) {
    ASSERT_EQ(1, init(trackerXml(kMono)));
    // Values that would be easy to recognise if they leaked into the second session.
    ctl->poseQuality = 0.9f;
    ctl->cameraQuality = 0.7f;
    ctl->failBits = 0x5u;
    const float r[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    std::memcpy(ctl->rotation, r, sizeof(r));
    ctl->translation[0] = 3.0f;
    TestImage image(8, 4, 0, 5 * kS);
    velkor_pose pose = sentinelPose();
    int ok = -1;
    lib().cameraupdate(&ok, 0, &image.desc, &pose);
    ASSERT_EQ(1, ok);
    lib().deinit(&ok);
    ASSERT_EQ(1, ok);

    // No camera frame is sent in this session, so the qualities still set in ctl cannot reach the
    // status through a new frame.
    ASSERT_EQ(1, init(trackerXml(kMono)));
    // A refused pair reports the stored status as it is, with zero quality.
    ctl->imuResult = 0;
    velkor_pose first = sentinelPose();
    // The call reports failure but still writes the pose, so the stored status can be read from
    // it.
    EXPECT_EQ(0, imu(6 * kS, &first));
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(identity[i], first.rotation[i]) << i;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(0.0f, first.translation[i]) << i;
    EXPECT_EQ(0.0f, first.pose_quality);
    EXPECT_EQ(0.0f, first.camera_quality);
    EXPECT_EQ(0u, first.error_bitmask.ERROR_MASK);
}

TEST_F(VelkorTrackerTest, RefusedImuPairKeepsThePoseWithZeroQualityUntilTheNextFrame) {
    ASSERT_EQ(1, init(trackerXml(kMono)));
    ctl->poseQuality = 0.9f;
    ctl->hrTranslation[0] = 1.0f;
    TestImage image(4, 2, 0, 5 * kS);
    velkor_pose pose;
    int ok = 0;
    lib().cameraupdate(&ok, 0, &image.desc, &pose);
    ASSERT_EQ(1, ok);
    velkor_pose before;
    // Taken as the reference: the translation is 1 and the quality is the frame's 0.9.
    ASSERT_EQ(1, imu(5 * kS + kMs, &before));
    EXPECT_EQ(0.9f, before.pose_quality);

    VkTest::KalLogCapture capture;
    // Changed before the refused pair. The refused pose must still show 1, so the tracker's new
    // value has not been taken over.
    ctl->hrTranslation[0] = 2.0f;
    // The right number of samples in the wrong order: accelerometer first, then gyro.
    velkor_sensor_data swapped[2] = {imuSample(5 * kS + 2 * kMs, 0), imuSample(5 * kS + 2 * kMs, 1)};
    velkor_pose refused;
    ok = -1;
    lib().imuupdate(&ok, swapped, 2, &refused);
    EXPECT_EQ(0, ok);
    EXPECT_EQ(1, capture.countExactly("AR ERROR: Require gyro then accel; received types 0 1"));
    // Everything but pose_quality has to match the earlier pose byte for byte.
    velkor_pose expected = before;
    expected.pose_quality = 0.0f;
    EXPECT_TRUE(samePose(expected, refused));
    // An accepted pair moves the pose but the zero quality stays.
    velkor_pose after;
    ASSERT_EQ(1, imu(5 * kS + 3 * kMs, &after));
    EXPECT_EQ(2.0f, after.translation[0]);
    EXPECT_EQ(0.0f, after.pose_quality);
}

TEST_F(VelkorTrackerTest, StereoFramesAreSplitAndStridesDerived) {
    // The first fields are the setup and the image count; ok and those after it are what the
    // tracker should report. A refused case expects no camera call, so its remaining columns are
    // not compared.
    struct Case {
        const char* format;  // nullptr: not configured
        bool stereo;
        int images;
        uint32_t stride0;
        int ok;
        uint32_t numImages;
        int32_t width0, stride0Out, width1, stride1Out;
    } cases[] = {
        // One side-by-side image, interleaved: two halves with the full row as stride.
        {"interleaved", true, 1, 0, 1, 2, 8, 16, 8, 16},
        {"sequential", true, 1, 0, 0, 0, 0, 0, 0, 0},
        {nullptr, true, 1, 0, 0, 0, 0, 0, 0, 0},
        // Two images: strides of 0 become twice the width (interleaved) or the width.
        {"interleaved", true, 2, 0, 1, 2, 16, 32, 16, 32},
        {"sequential", true, 2, 0, 1, 2, 16, 16, 16, 16},
        // Stereo off: only the first image, with the caller's stride kept.
        {"interleaved", false, 2, 20, 1, 1, 16, 20, 0, 0},
        {"interleaved", false, 2, 0, 1, 1, 16, 16, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format ? c.format : "none") + (c.stereo ? " stereo " : " mono ") +
                     std::to_string(c.images) + " stride " + std::to_string(c.stride0));
        // Clears the counters, so that cameraCalls is 0 or 1 for each case on its own.
        lib().reset();
        const std::string tracker =
            trackerXml(std::string("<SFConfig><Stereo useStereoVIO=\"") + (c.stereo ? "true" : "false") +
                       "\"/></SFConfig>");
        // Without a format the device text has no Image element at all, which is not the same as
        // naming the sequential format.
        const std::string device = deviceXml(c.format ? std::string("<Image format=\"") + c.format + "\"/>" : "");
        ASSERT_EQ(1, init(tracker, device));
        // Rows of 32 bytes hold either two 16-wide images (interleaved) or one 16-wide image with padding.
        TestImage a(16, 3, c.stride0 ? c.stride0 : 32, kS, 32);
        TestImage b(16, 3, 32, kS, 32);
        // The layout above and the stride told to the library are separate: the library sees the
        // case's stride, often 0, and has to derive the real one.
        a.desc.stride = c.stride0;
        b.desc.stride = c.stride0;
        velkor_gray_image images[2] = {a.desc, b.desc};
        VkTest::KalLogCapture capture;
        velkor_pose pose = sentinelPose();
        int ok = -1;
        lib().multi_cameraupdate(&ok, 0, images, c.images, &pose);
        EXPECT_EQ(c.ok, ok);
        EXPECT_EQ(c.ok ? 1 : 0, ctl->cameraCalls);
        if (!c.ok) {
            // A wrong image count leaves the caller's pose alone.
            EXPECT_TRUE(samePose(sentinelPose(), pose));
            EXPECT_EQ(1, capture.countExactly("AR ERROR: velkor_multi_cameraupdate: Invalid # of images provided"));
            int done = 0;
            // The session has to end here too, or the init of the next case would find a tracker
            // still running.
            lib().deinit(&done);
            continue;
        }
        EXPECT_EQ(c.numImages, ctl->numImages);
        EXPECT_EQ(c.width0, ctl->width[0]);
        EXPECT_EQ(c.stride0Out, ctl->stride[0]);
        EXPECT_EQ(c.width1, ctl->width[1]);
        EXPECT_EQ(c.stride1Out, ctl->stride[1]);
        EXPECT_EQ(a.pixels.data(), ctl->pixels[0]);
        // Adds up the pixels with the width and stride the tracker reported, to confirm that both
        // describe the view it really read.
        EXPECT_EQ(a.sum(0, uint32_t(c.width0), 3, uint32_t(c.stride0Out)), ctl->pixelSum[0]);
        if (c.images == 1 && c.numImages == 2) {
            // The right half starts half a row in.
            EXPECT_EQ(a.pixels.data() + 8, ctl->pixels[1]);
            EXPECT_EQ(a.sum(8, 8, 3, 16), ctl->pixelSum[1]);
        } else if (c.numImages == 2) {
            EXPECT_EQ(b.pixels.data(), ctl->pixels[1]);
            EXPECT_EQ(b.sum(0, 16, 3, uint32_t(c.stride1Out)), ctl->pixelSum[1]);
        }
        int done = 0;
        lib().deinit(&done);
    }
}

TEST_F(VelkorTrackerTest, FramesWhoseViewLeavesTheBufferAreRefused) {
    ASSERT_EQ(1, init(trackerXml(kMono)));
    // A view needs stride * (h - 1) + w bytes: for 8 x 4 with stride 10 that is 10 * 3 + 8 = 38,
    // so 38 passes and 37 does not.
    struct Case {
        uint32_t w, h, stride;
        int32_t len;
        int ok;
    } cases[] = {
        {8, 4, 8, 32, 1},   // exact fit
        {8, 4, 10, 38, 1},  // the last row needs only its width
        {8, 4, 10, 37, 0},  // one byte short
        {0, 4, 8, 32, 0},   // no width
        {8, 0, 8, 32, 0},   // no height
        {8, 4, 6, 32, 0},   // stride below the width
        {8, 4, 8, 0, 0},    // no pixels
        {8, 4, 8, 31, 0},   // the declared pixel count alone would not catch a short view
    };
    // The memory is larger than any view in the table. Only the declared length varies, so the
    // library has to go by that.
    std::vector<uint8_t> pixels(64, 1);
    int calls = 0;
    for (const Case& c : cases) {
        // Time moves on by 30 ms per accepted frame, so accepted frames have rising timestamps. A
        // refused one does not advance it.
        velkor_gray_image img{c.w, c.h, kS + calls * 30 * kMs, pixels.data(), c.len, c.stride};
        int ok = -1;
        // The pose may be null when the caller does not want it.
        lib().cameraupdate(&ok, 0, &img, nullptr);
        EXPECT_EQ(c.ok, ok) << c.w << "x" << c.h << " stride " << c.stride << " len " << c.len;
        calls += c.ok;
        // A refused frame must not reach the tracker, so the count grows with accepted frames
        // only.
        EXPECT_EQ(calls, ctl->cameraCalls);
    }
    // A side-by-side frame is checked as a whole before it is split.
    int done = 0;
    // The first session has to end before the library can start again with another configuration.
    lib().deinit(&done);
    ASSERT_EQ(1, init(trackerXml(), deviceXml("<Image format=\"interleaved\"/>")));
    // The whole frame needs 16 * 4 = 64 bytes. With 63 the left half alone would still fit, as it
    // ends at 3 * 16 + 8 = 56, yet the frame has to be refused.
    velkor_gray_image wide{16, 4, kS, pixels.data(), 63, 0};
    int ok = -1;
    lib().cameraupdate(&ok, 0, &wide, nullptr);
    EXPECT_EQ(0, ok);
    wide.bufLen = 64;
    lib().cameraupdate(&ok, 0, &wide, nullptr);
    EXPECT_EQ(1, ok);
    // No image at all.
    lib().multi_cameraupdate(&ok, 0, &wide, 0, nullptr);
    EXPECT_EQ(0, ok);
}

TEST_F(VelkorTrackerTest, RefusedFrameTimeGivesZeroQualities) {
    ASSERT_EQ(1, init(trackerXml(kMono)));
    ctl->poseQuality = 0.9f;
    VkTest::KalLogCapture capture;
    // The last argument but the omitted extra is the timestamp, here 0, which is not accepted as a
    // frame time.
    TestImage image(4, 2, 0, 0);
    velkor_pose pose = sentinelPose();
    int ok = -1;
    lib().cameraupdate(&ok, 0, &image.desc, &pose);
    EXPECT_EQ(0, ok);
    EXPECT_EQ(0, ctl->cameraCalls);
    // The pose is written although the frame is refused: zero qualities with the identity rotation
    // of the initial status.
    EXPECT_EQ(0.0f, pose.pose_quality);
    EXPECT_EQ(0.0f, pose.sensor_quality);
    EXPECT_EQ(1.0f, pose.rotation[0]);
    EXPECT_EQ(1, capture.countExactly("AR ERROR: validate_timestamps: Camera timestamp is 0"));

    // A camera stream that stops: IMU pairs long after the last frame are refused, reported once.
    image.desc.timestamp = 2 * kS;
    lib().cameraupdate(&ok, 0, &image.desc, &pose);
    ASSERT_EQ(1, ok);
    // 101 ms after the last frame is already too late; the earlier tests send pairs 1 to 3 ms
    // after theirs.
    EXPECT_EQ(0, imu(2 * kS + 101 * kMs));
    EXPECT_EQ(0, imu(2 * kS + 102 * kMs));
    EXPECT_EQ(1, capture.countStartingWith("AR ERROR: validate_timestamps: last imu timestamp (2.101s)"));
    // Pairs refused for their time do not reach the tracker.
    EXPECT_EQ(0, ctl->imuCalls);
}

TEST_F(VelkorTrackerTest, FactorySwitchesChooseTheTracker) {
    struct Case {
        const char* body;
        int ok;
        int kind;
    } cases[] = {
        {"", 1, VELKOR_TEST_KIND_SENSOR_FUSION},
        {"<Tracker3_5 enabled=\"true\"/>", 1, VELKOR_TEST_KIND_TRACKER3_5},
        {"<VIOCalib enabled=\"true\"/><Tracker3_5 enabled=\"true\"/>", 1, VELKOR_TEST_KIND_CALIBRATION},
        {"<Tracker3_5 enabled=\"maybe\"/>", 0, -1},
        {"<VIOCalib enabled=\"on\"/>", 0, -1},
        {"<ValidateTimestamps maxAccelGyroDiff_ms=\"x\"/>", 0, VELKOR_TEST_KIND_SENSOR_FUSION},
    };
    for (const Case& c : cases) {
        lib().reset();
        EXPECT_EQ(c.ok, init(trackerXml(c.body))) << c.body;
        EXPECT_EQ(c.kind, ctl->lastKind) << c.body;
        // A failed init has to destroy what it made, 1 - 0 = 1, while a good one keeps its tracker
        // until deinit, 1 - 1 = 0.
        EXPECT_EQ(ctl->created - c.ok, ctl->destroyed) << c.body;
        int done = 0;
        lib().deinit(&done);
        EXPECT_EQ(ctl->created, ctl->destroyed) << c.body;
    }
}

TEST_F(VelkorTrackerTest, BadConfigurationTextsFailTheInit) {
    const std::string good = trackerXml();
    const std::string device = deviceXml();
    // The length has to cover the terminating NUL: good.size() stops one short of it and is
    // refused. "<VIO" with 5 includes its NUL, so there the XML itself is the reason.
    struct Case {
        const char* name;
        const char* text;
        int len;
    } cases[] = {
        {"zero length", good.c_str(), 0},
        {"negative length", good.c_str(), -4},
        {"no NUL within the length", good.c_str(), int(good.size())},
        {"null text", nullptr, 10},
        {"not XML", "<VIO", 5},
    };
    for (const Case& c : cases) {
        // Each text is tried as the tracker configuration and then as the device configuration,
        // each time beside a good partner, so neither can hide behind the other.
        int ok = -1;
        lib().device_init(&ok, c.text, c.len, device.c_str(), int(device.size() + 1));
        EXPECT_EQ(0, ok) << c.name;
        ok = -1;
        lib().device_init(&ok, good.c_str(), int(good.size() + 1), c.text, c.len);
        EXPECT_EQ(0, ok) << c.name;
    }
    // The texts are rejected before a tracker is made, and the failures do not stop the good init
    // that follows.
    EXPECT_EQ(0, ctl->created);
    EXPECT_EQ(1, init());
}

TEST_F(VelkorTrackerTest, FailedInitLeavesNoTrackerAndASecondInitIsRefused) {
    // Unparsable stereo settings fail after the tracker was made: it must not stay.
    for (const char* bad : {"<SFConfig><Stereo useStereoVIO=\"perhaps\"/></SFConfig>",
                            "<DspClocksCfg dcvs_policy=\"3\"/>"}) {
        lib().reset();
        EXPECT_EQ(0, init(trackerXml(bad))) << bad;
        // One tracker made and one destroyed: the failure came after its creation, and the cleanup
        // ran.
        EXPECT_EQ(1, ctl->created) << bad;
        EXPECT_EQ(1, ctl->destroyed) << bad;
        TestImage image(4, 2, 0, kS);
        int ok = -1;
        lib().cameraupdate(&ok, 0, &image.desc, nullptr);
        // The frame is valid, so it is refused for want of a tracker.
        EXPECT_EQ(0, ok) << bad;
        // The same object accepts a good init now.
        EXPECT_EQ(1, init()) << bad;
        int done = 0;
        lib().deinit(&done);
    }
    ASSERT_EQ(1, init());
    VkTest::KalLogCapture capture;
    // The configuration is the same good one as before; the running session alone causes the
    // refusal.
    EXPECT_EQ(0, init());
    EXPECT_EQ(1, capture.countExactly("AR ERROR: Failed to initialize system - already initialized"));
    EXPECT_EQ(1, capture.countExactly("AR ERROR: Init tracker failed"));
}

TEST_F(VelkorTrackerTest, AnchorsAreAddedRemovedAndListed) {
    int ok = -1;
    int id = -1;
    // Nine rotation values by rows, slightly off a rotation, then the translation 4, 5, 6.
    const float loc[12] = {1.01f, 0.0f, 0.02f, 0.0f, 0.98f, 0.0f, -0.02f, 0.0f, 1.0f, 4.0f, 5.0f, 6.0f};
    lib().add_anchor(&ok, &id, loc);
    EXPECT_EQ(0, ok);  // not initialised
    ASSERT_EQ(1, init());
    lib().add_anchor(&ok, &id, loc);
    EXPECT_EQ(0, ok);  // the tracker has no anchors
    EXPECT_EQ(0, id);
    ctl->nextAnchorId = 7;
    lib().add_anchor(&ok, &id, loc);
    EXPECT_EQ(1, ok);
    EXPECT_EQ(7, id);
    double expected[9];
    reorthonormalise(loc, expected);
    // The rotation is corrected before the tracker gets it, in the same way as the one in IMU
    // poses.
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(expected[i], ctl->addedRotation[i], 1e-6) << i;
    EXPECT_EQ(5.0f, ctl->addedTranslation[1]);
    lib().remove_anchor(&ok, 9);
    EXPECT_EQ(1, ok);
    EXPECT_EQ(9, ctl->removedId);

    velkor_anchordata data;
    lib().get_anchors(&ok, &data);
    ASSERT_EQ(1, ok);
    // Later revisions are compared with this one, so the test does not depend on the number
    // counting starts from.
    const int32_t base = data.revision;
    EXPECT_EQ(0, data.num_anchors);
    ctl->anchorCount = 2;
    ctl->anchors[0] = VelkorTestAnchor{3, 1, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {7, 8, 9}};
    ctl->anchors[1] = VelkorTestAnchor{4, 2, {0, 1, 0, 1, 0, 0, 0, 0, 1}, {1, 2, 3}};
    lib().get_anchors(&ok, &data);
    // The revision rises when the list differs from the last one handed out, not with each call.
    EXPECT_EQ(base + 1, data.revision);
    ASSERT_EQ(2, data.num_anchors);
    EXPECT_EQ(4, data.anchors[1].id);
    EXPECT_EQ(2, data.anchors[1].revision);
    EXPECT_EQ(1.0f, data.anchors[1].rotation[1]);
    EXPECT_EQ(3.0f, data.anchors[1].translation[2]);
    lib().get_anchors(&ok, &data);
    EXPECT_EQ(base + 1, data.revision);  // unchanged list, unchanged revision
    // The ids and the count stay the same; a new revision on one anchor is enough to make the list
    // a changed one.
    ctl->anchors[1].revision = 3;
    lib().get_anchors(&ok, &data);
    EXPECT_EQ(base + 2, data.revision);

    // More anchors than the record holds: the first 100.
    ctl->anchorCount = 150;
    for (int i = 0; i < 150; ++i) ctl->anchors[i] = VelkorTestAnchor{i + 1, 0, {}, {float(i), 0, 0}};
    // 64 marked bytes follow the record, so writing a 101st anchor would show as a changed guard.
    std::vector<uint8_t> guard(sizeof(velkor_anchordata) + 64, 0xee);
    velkor_anchordata* big = reinterpret_cast<velkor_anchordata*>(guard.data());
    lib().get_anchors(&ok, big);
    EXPECT_EQ(1, ok);
    EXPECT_EQ(100, big->num_anchors);
    // Anchor i has id i + 1 and x = i, so the last slot, 99, holds id 100 and x = 99.
    EXPECT_EQ(100, big->anchors[99].id);
    EXPECT_EQ(99.0f, big->anchors[99].translation[0]);
    for (size_t i = sizeof(velkor_anchordata); i < guard.size(); ++i) ASSERT_EQ(0xee, guard[i]);

    VkTest::KalLogCapture capture;
    ok = -1;
    lib().get_anchors(&ok, nullptr);
    EXPECT_EQ(0, ok);
    EXPECT_EQ(1, capture.countStartingWith("AR ERROR: AR_ASSERT anchors!=nullptr "));
}

TEST_F(VelkorTrackerTest, PointCloudIsCopiedIntoTheCallersArray) {
    ASSERT_EQ(1, init());
    int ok = -1;
    int revision = 42;
    int count = -1;
    velkor_mappoint points[4] = {};
    lib().get_point_cloud(&ok, &revision, &count, points, 4);
    EXPECT_EQ(1, ok);  // no cloud support: success with nothing
    // With no cloud the count is set to 0, but the revision keeps the caller's 42.
    EXPECT_EQ(42, revision);
    EXPECT_EQ(0, count);

    ctl->pointCloudSupported = 1;
    ctl->pointCount = 5;
    ctl->pointRevision = 9;
    lib().get_point_cloud(&ok, &revision, &count, points, 3);
    EXPECT_EQ(1, ok);
    EXPECT_EQ(9, revision);
    // The tracker has five points and the caller gave room for three, so three are copied and
    // success is still reported.
    EXPECT_EQ(3, count);
    EXPECT_EQ(4.0f, points[2].translation[1]);
    EXPECT_EQ(1002u, points[2].id);
    // The element past the given length stays as it was.
    EXPECT_EQ(0u, points[3].id);

    VkTest::KalLogCapture capture;
    std::vector<velkor_mappoint> many(20000);
    lib().get_point_cloud(&ok, &revision, &count, many.data(), 20000);
    EXPECT_EQ(1, capture.countStartingWith("AR ERROR: AR_ASSERT pointsLen <= MAX_NUM_MAP_POINTS "));
    // The length check only logs: the call carries on and delivers the five points.
    EXPECT_EQ(5, count);
}

TEST_F(VelkorTrackerTest, SmallEntryPoints) {
    VkTest::KalLogCapture capture;
    char version[10];
    int ok = -1;
    lib().get_version(&ok, version, sizeof(version));
    EXPECT_EQ(1, ok);
    // Ten bytes hold nine characters and the NUL, so the text is cut but still terminated.
    EXPECT_STREQ("3.2.8 unk", version);
    char full[64];
    lib().get_version(&ok, full, sizeof(full));
    EXPECT_STREQ(kVersion, full);
    ok = -1;
    lib().get_version(&ok, nullptr, 10);
    EXPECT_EQ(0, ok);

    ok = -5;
    char debug[8];
    lib().set_debug_data(&ok, 1, debug, 8);
    // This entry point logs and returns without touching ok, so the caller's -5 remains.
    EXPECT_EQ(-5, ok);
    EXPECT_EQ(1, capture.countExactly("AR ERROR: velkor_set_debug_data removed"));

    ok = -1;
    velkor_fd_list fds{};
    lib().set_fds(&ok, &fds);
    // Reports success although nothing is done beyond the log line.
    EXPECT_EQ(1, ok);
    EXPECT_EQ(1, capture.countExactly("AR DEBUG: NUR: velkor_set_fds no implemented"));
    EXPECT_EQ(0, lib().dumpBex(debug, 8));
    int r = -3;
    EXPECT_EQ(0, lib().interpretFPBuffer(nullptr, 0, debug, 8, 1, &r));
    // The result variable is not written either.
    EXPECT_EQ(-3, r);

    // The command is not run: the file it would make stays absent.
    VkTest::TempDir dir;
    const std::string mustNotExist = dir.path("system-must-not-run");
    // touch would leave a visible trace if the command ran; the return value 0 alone would not
    // tell.
    EXPECT_EQ(0, lib().call_system(("touch " + mustNotExist).c_str()));
    EXPECT_EQ(1, capture.countExactly("AR INFO: system() not implemented"));
    EXPECT_FALSE(VkTest::TempDir::exists(mustNotExist));

    DeviceCalibrationZNV calibration;
    lib().get_device_calibration(&ok, &calibration);
    // There is no tracker in this test, so no calibration can be given.
    EXPECT_EQ(0, ok);
    lib().get_device_calibration(&ok, nullptr);
    EXPECT_EQ(1, capture.countStartingWith("AR ERROR: AR_ASSERT calibBuf!=nullptr "));
}

TEST_F(VelkorTrackerTest, WarmStartAndDebugDataRunOnTheCommandThread) {
    velkor_warm_start_params block;
    int ok = -1;
    lib().read_warm_start_params(&ok, &block);
    // Before init the request has nothing to run on and fails without a tracker.
    EXPECT_EQ(0, ok);  // no command object
    ASSERT_EQ(1, init());
    lib().read_warm_start_params(&ok, &block);
    EXPECT_EQ(0, ok);
    // The tracker was asked and got the caller's own block, so the 0 above is its answer and not
    // an early refusal.
    EXPECT_EQ(static_cast<void*>(&block), ctl->lastWarmStartOut);
    ctl->warmStartResult = 1;
    lib().read_warm_start_params(&ok, &block);
    EXPECT_EQ(1, ok);
    EXPECT_EQ(0x5a5a5a5a, block.initialized);

    char buffer[16] = {};
    lib().get_debug_data(&ok, 0xabcdef, buffer, 16);
    EXPECT_EQ(0, ok);
    // The mask, buffer and size arrive at the tracker unchanged, even when it then reports
    // failure.
    EXPECT_EQ(0xabcdefu, ctl->lastDebugMask);
    EXPECT_EQ(buffer, ctl->lastDebugBuffer);
    EXPECT_EQ(16, ctl->lastDebugSize);
    ctl->debugResult = 1;
    lib().get_debug_data(&ok, 1, buffer, 16);
    EXPECT_EQ(1, ok);
    EXPECT_EQ('D', buffer[0]);
}

TEST_F(VelkorTrackerTest, KveFdsMakeAnIdleCommandObject) {
    VkTest::KalLogCapture capture;
    int ok = -1;
    velkor_camera_buf bufs[1] = {{3, 100}};
    lib().set_kve_fds(&ok, bufs, 1);
    // Succeeds in spite of the error line it logs.
    EXPECT_EQ(1, ok);
    EXPECT_EQ(1, capture.countExactly("AR ERROR: velkor_set_kve_fds not available at the moment. Please combine with "
                                      "velkor_device_init_with_warmstart"));
    // The tracker would now answer 1, so the 0 below shows that the request did not get to it.
    ctl->warmStartResult = 1;
    velkor_warm_start_params block;
    lib().read_warm_start_params(&ok, &block);
    EXPECT_EQ(0, ok);  // no thread runs yet
    // The idle object does not count as an initialised system, so the init is not refused.
    EXPECT_EQ(1, init());
}

TEST_F(VelkorTrackerTest, FastTraceSilencesOrdinaryLogging) {
    VkTest::KalLogCapture capture;
    EXPECT_EQ(0, lib().enable_fasttrace(0x55));
    const std::vector<VkTest::KalLogCapture::Line> lines = capture.lines();
    ASSERT_EQ(1u, lines.size());
    // The line has no "AR" prefix, unlike those of the ordinary log, and carries level 2.
    EXPECT_EQ("velkor_enable_fasttrace", lines[0].text);
    EXPECT_EQ(2, lines[0].level);
    int ok = 0;
    char buffer[4];
    // This call logs an error in SmallEntryPoints. Here the number of captured lines has to stay
    // at one.
    lib().set_debug_data(&ok, 0, buffer, 4);
    EXPECT_EQ(1u, capture.lines().size());
}
