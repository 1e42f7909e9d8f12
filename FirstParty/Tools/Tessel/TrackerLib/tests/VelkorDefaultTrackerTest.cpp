// The production library with its default tracker, driven through the remote
// transport's host client as the application side does: start-up from the two
// configuration texts, a pose record for every IMU pair and every frame, and
// frames that fail validation.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "VelkorLibrary.h"
#include "VkTest/TempDir.h"

namespace {

const char* const kDevice =
    "<Device><SFConfig><Stateinit tbc=\"0 0 0\" ombc=\"0 0 0\" aBias=\"0.01 0 0\"/></SFConfig>"
    "<Camera id=\"0\" name=\"left\"><Calibration size=\"64 48\" focal_length=\"40 40\" principal_point=\"32 24\" "
    "radial_distortion_8=\"0 0 0 0 0 0 0 0\"/></Camera>"
    "<Camera id=\"1\" name=\"right\"><Calibration size=\"64 48\" focal_length=\"40 40\" principal_point=\"32 24\" "
    "radial_distortion_8=\"0 0 0 0 0 0 0 0\"/><Rig stereoRig=\"0.1 0 0 0 0 0\"/></Camera></Device>";

class VelkorDefaultTrackerTest : public VelkorRemoteTest {
protected:
    int32_t init(const std::string& tracker) { return remoteInit(tracker, kDevice); }

    // Method 7: one gyroscope and accelerometer pair at rest; successful and the pose record.
    int32_t imu(int64_t t, velkor_pose& pose) {
        velkor_sensor_data pair[2] = {imuSample(t, 1), imuSample(t, 0, 0.0f)};
        pair[1].data[2] = 9.81f;
        std::vector<uint8_t> in(68, 0);
        const uint32_t count = 2;
        std::memcpy(in.data(), &count, 4);
        std::vector<uint8_t> out(68, 0xcc);
        kelrpc_buf bufs[3] = {bufOf(in.data(), in.size()), bufOf(pair, sizeof(pair)), bufOf(out.data(), out.size())};
        EXPECT_EQ(0, kelrpc_invoke(module, KELRPC_SCALARS(7, 2, 1), bufs));
        std::memcpy(&pose, out.data() + 4, sizeof(pose));
        int32_t successful = 0;
        std::memcpy(&successful, out.data(), 4);
        return successful;
    }

    // Method 6: a stereo frame of two width x 48 images at t.
    int32_t frame(int64_t t, uint32_t width, velkor_pose& pose) {
        std::vector<uint8_t> left(width * 48), right(width * 48);
        for (size_t i = 0; i < left.size(); ++i) left[i] = right[i] = uint8_t(100 + ((i / 4) % 2) * 50);
        std::vector<uint8_t> in(76, 0);
        const int64_t one = 1;
        const uint32_t numImages = 2;
        std::memcpy(in.data(), &one, 8);
        std::memcpy(in.data() + 8, &numImages, 4);
        std::vector<uint8_t> headers(48, 0);
        for (uint32_t i = 0; i < 2; ++i) {
            const uint32_t w = width, h = 48, n = width * 48, stride = width;
            std::memcpy(headers.data() + i * 24 + 0, &w, 4);
            std::memcpy(headers.data() + i * 24 + 4, &h, 4);
            std::memcpy(headers.data() + i * 24 + 8, &t, 8);
            std::memcpy(headers.data() + i * 24 + 16, &n, 4);
            std::memcpy(headers.data() + i * 24 + 20, &stride, 4);
        }
        std::vector<uint8_t> out(68, 0xcc);
        kelrpc_buf bufs[5] = {bufOf(in.data(), in.size()), bufOf(headers.data(), headers.size()),
                              bufOf(left.data(), left.size()), bufOf(right.data(), right.size()),
                              bufOf(out.data(), out.size())};
        EXPECT_EQ(0, kelrpc_invoke(module, KELRPC_SCALARS(6, 4, 1), bufs));
        std::memcpy(&pose, out.data() + 4, sizeof(pose));
        int32_t successful = 0;
        std::memcpy(&successful, out.data(), 4);
        return successful;
    }

    VkTest::TempDir dir;
    VkTest::ScopedWorkingDir inDir{dir.dir()};
};

TEST_F(VelkorDefaultTrackerTest, PoseRecordsForImuPairsAndFrames) {
    ASSERT_EQ(1, init(trackerXml("<SFConfig/>")));
    EXPECT_TRUE(VkTest::TempDir::exists(dir.path("vioSysTime.txt")));
    int64_t imuTime = kS - 100 * kMs;
    int pairs = 0;
    int frames = 0;
    for (int i = 0; i < 5; ++i) {
        const int64_t frameTime = kS + i * 33 * kMs;
        for (; imuTime <= frameTime + 10 * kMs; imuTime += 5 * kMs) {
            velkor_pose pose;
            std::memset(&pose, 0xcc, sizeof(pose));
            // Until the filter runs the high-rate pose is not available: not successful, but
            // every pair gets the pose record (the identity with quality 0).
            EXPECT_EQ(0, imu(imuTime, pose)) << imuTime;
            EXPECT_EQ(1.0f, pose.rotation[0]) << imuTime;
            EXPECT_EQ(0.0f, pose.translation[2]) << imuTime;
            EXPECT_EQ(0.0f, pose.pose_quality) << imuTime;
            ++pairs;
        }
        velkor_pose pose;
        std::memset(&pose, 0xcc, sizeof(pose));
        EXPECT_EQ(1, frame(frameTime, 64, pose)) << i;
        EXPECT_EQ(1.0f, pose.rotation[4]) << i;
        // Stripes hold no corners: the filter cannot start, and the record
        // says too few features (bit 0) and nothing else.
        EXPECT_EQ(1u, pose.error_bitmask.ERROR_MASK) << i;
        ++frames;
    }
    EXPECT_GE(pairs, 5 * 6);
    EXPECT_EQ(5, frames);
}

// Method 9: the debug data the mask asks for; successful and the buffer.
TEST_F(VelkorDefaultTrackerTest, DebugDataAnswersInTheVersionTheMaskAsksFor) {
    ASSERT_EQ(1, init(trackerXml("<SFConfig/>")));
    auto request = [this](uint64_t mask, uint32_t capacity, std::vector<uint8_t>& data) {
        std::vector<uint8_t> in(16, 0);
        std::memcpy(in.data(), &mask, 8);
        const uint32_t inLen = 0;
        std::memcpy(in.data() + 8, &inLen, 4);
        std::memcpy(in.data() + 12, &capacity, 4);
        data.assign(capacity, 0xee);
        int32_t successful = -1;
        kelrpc_buf bufs[4] = {bufOf(in.data(), in.size()), bufOf(nullptr, 0), bufOf(&successful, 4),
                              bufOf(data.data(), data.size())};
        EXPECT_EQ(0, kelrpc_invoke(module, KELRPC_SCALARS(9, 2, 2), bufs));
        return successful;
    };
    std::vector<uint8_t> data;
    // Version 2: the header, then the scores field (count 12).
    const uint64_t v2 = 0x80000000ull | 0x4ull | (uint64_t(0x5A) << 56);
    EXPECT_EQ(1, request(v2, 64, data));
    uint32_t words[5];
    std::memcpy(words, data.data(), sizeof words);
    EXPECT_EQ(0xA5A5A5A5u, words[0]);
    EXPECT_EQ(201u, words[1]);
    uint64_t fields = 0;
    std::memcpy(&fields, data.data() + 8, 8);
    EXPECT_EQ(0x80000000ull | 0x4ull | (uint64_t(0x5A) << 56), fields);
    EXPECT_EQ(12u, words[4]);
    EXPECT_EQ(0xee, data[16 + 4 + 12]);
    // Version 1: the three scores alone, from the start of the buffer.
    EXPECT_EQ(1, request(0x4, 64, data));
    float scores[3];
    std::memcpy(scores, data.data(), sizeof scores);
    EXPECT_EQ(0.0f, scores[0]);
    EXPECT_EQ(0xee, data[12]);
    // Too small for a version-2 header: nothing written, not successful.
    EXPECT_EQ(0, request(v2, 15, data));
    EXPECT_EQ(0xee, data[0]);
}

TEST_F(VelkorDefaultTrackerTest, WarmStartIsRefusedWithoutEnoughMotion) {
    ASSERT_EQ(1, init(trackerXml("<SFConfig/>")));
    int64_t imuTime = kS - 100 * kMs;
    for (int i = 0; i < 3; ++i) {
        velkor_pose pose;
        for (; imuTime <= kS + i * 33 * kMs + 10 * kMs; imuTime += 5 * kMs) imu(imuTime, pose);
        EXPECT_EQ(1, frame(kS + i * 33 * kMs, 64, pose)) << i;
    }
    // Method 8: the host's record in, successful and the record out.
    std::vector<uint8_t> in(sizeof(velkor_warm_start_params), 0x5a);
    std::vector<uint8_t> out(4 + sizeof(velkor_warm_start_params), 0xcc);
    kelrpc_buf bufs[2] = {bufOf(in.data(), in.size()), bufOf(out.data(), out.size())};
    ASSERT_EQ(0, kelrpc_invoke(module, KELRPC_SCALARS(8, 1, 1), bufs));
    int32_t successful = -1;
    std::memcpy(&successful, out.data(), 4);
    EXPECT_EQ(0, successful);
    EXPECT_EQ(0, std::memcmp(in.data(), out.data() + 4, in.size()));
}

TEST_F(VelkorDefaultTrackerTest, InvalidFramesAreNotSuccessful) {
    ASSERT_EQ(1, init(trackerXml("<SFConfig/>")));
    velkor_pose pose;
    for (int64_t t = kS - 50 * kMs; t <= kS + 10 * kMs; t += 5 * kMs) imu(t, pose);
    // Images of a size the calibration does not have.
    EXPECT_EQ(0, frame(kS, 60, pose));
    // The next frame of the right size goes through.
    for (int64_t t = kS + 15 * kMs; t <= kS + 43 * kMs; t += 5 * kMs) imu(t, pose);
    EXPECT_EQ(1, frame(kS + 33 * kMs, 64, pose));
}

TEST_F(VelkorDefaultTrackerTest, StartUpFailureLeavesNoTracker) {
    // The slice mapper's bridge refuses its SLAM configuration.
    EXPECT_EQ(0, init(trackerXml("<SFConfig><SliceMapping enabled=\"true\"/></SFConfig>"
                                 "<Vesko><SLAM><Mapper><Stereo enabled=\"maybe\"/></Mapper></SLAM></Vesko>")));
}

}  // namespace
