#include "ViewTurns.h"

#include "ReplayTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

using Replay::CameraCalibration;
using Replay::RigidTransform;
using Replay::ViewTurns;

namespace {

const int kWidth = 320, kHeight = 240;

// Camera 0 looking along the body's x axis, its x axis along the body's -y
// and its y axis along -z (image rows downwards), as the sequence maker's rig.
CameraCalibration camera(bool inverted) {
    CameraCalibration c;
    const double R[3][3] = {{0.0, 0.0, 1.0}, {-1.0, 0.0, 0.0}, {0.0, -1.0, 0.0}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) c.T_BS.R[i][j] = inverted ? R[j][i] : R[i][j];
    c.T_BS.t[0] = c.T_BS.t[1] = c.T_BS.t[2] = 0.0;
    c.width = kWidth;
    c.height = kHeight;
    c.fu = c.fv = 300.0;
    c.cu = 0.5 * (kWidth - 1);
    c.cv = 0.5 * (kHeight - 1);
    return c;
}

RigidTransform identity() {
    RigidTransform T{};
    for (int i = 0; i < 3; ++i) T.R[i][i] = 1.0;
    return T;
}

// The turn of the body about its z axis (up) by `degrees`.
Replay::Matrix3 yaw(double degrees) {
    const double a = degrees * M_PI / 180.0;
    return Replay::Matrix3(std::cos(a), -std::sin(a), 0.0, std::sin(a), std::cos(a), 0.0, 0.0, 0.0, 1.0);
}

// What the true camera (as given) sees with the body turned by `body`: a far
// scene, its grey level a function of the direction alone (cells of 0.01 rad
// of azimuth and elevation).
std::vector<uint8_t> view(const Replay::Matrix3& body) {
    const CameraCalibration c = camera(false);
    std::vector<uint8_t> image(size_t(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const Replay::Vec3 d((x - c.cu) / c.fu, (y - c.cv) / c.fv, 1.0);
            const Replay::Vec3 v = body * (Replay::rotationOf(c.T_BS) * d);
            const double w[3] = {v.getItem(0), v.getItem(1), v.getItem(2)};
            const double n = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
            const int az = int(std::floor(std::atan2(w[1], w[0]) / 0.01));
            const int el = int(std::floor(std::asin(w[2] / n) / 0.01));
            uint32_t h = uint32_t(az) * 2654435761u ^ uint32_t(el) * 40503u;
            h ^= h >> 13;
            h *= 0x5bd1e995u;
            image[size_t(y) * kWidth + size_t(x)] = uint8_t(h >> 24);
        }
    return image;
}

}  // namespace

TEST(ViewTurns, TheViewTurnsAsTheGyroscopesTurnThroughTheCamerasTransformAsGiven) {
    // A turn of 10 degrees, 53 pixels at the focal length of 300: the two
    // transforms put a patch beyond each other's windows.
    const Replay::Matrix3 still = yaw(0.0), turn = yaw(10.0);
    const std::vector<uint8_t> first = view(still), second = view(turn);
    const ViewTurns named = Replay::viewTurns(camera(false), identity(), turn, first, second);
    EXPECT_GE(named.asGiven, 20u);
    EXPECT_EQ(0u, named.mistaken);
    EXPECT_FALSE(named.mistakeFits());
    // The same images with the camera's T_BS written the other way round.
    const ViewTurns written = Replay::viewTurns(camera(true), identity(), turn, first, second);
    EXPECT_EQ(0u, written.asGiven);
    EXPECT_EQ(named.asGiven, written.mistaken);
    EXPECT_TRUE(written.mistakeFits());
    // No turn tells nothing: both transforms put every patch where it was.
    const ViewTurns none = Replay::viewTurns(camera(true), identity(), still, first, first);
    EXPECT_EQ(0u, none.asGiven + none.mistaken);
}

#ifdef REPLAY_SAMPLE_TEST
TEST(ViewTurns, TheSampleWithItsCamerasTransformsWrittenTheOtherWayRoundIsRefused) {
    VkTest::TempDir dir;
    const int asNamed[2] = {0, 1};
    // Each T_BS inverted: R^T and -R^T t.
    const std::string recording = ReplayTest::sampleRecording(dir, "inverted", asNamed, [](const std::string& path) {
        Replay::CameraCalibration calibration;
        Replay::ReplayError error;
        EXPECT_TRUE(Replay::readCameraYaml(path, calibration, error)) << error.text();
        const Replay::RigidTransform& T = calibration.T_BS;
        std::string data = "  data: [";
        for (int i = 0; i < 3; ++i) {
            double t = 0.0;
            for (int k = 0; k < 3; ++k) t -= T.R[k][i] * T.t[k];
            for (int j = 0; j < 3; ++j) data += std::to_string(T.R[j][i]) + ", ";
            data += std::to_string(t) + ", ";
        }
        data += "0.0, 0.0, 0.0, 1.0]\n";
        std::string yaml = VkTest::TempDir::read(path);
        const size_t from = yaml.find("  data: ["), to = yaml.find(']', from);
        return yaml.replace(from, to + 2 - from, data);
    });
    ReplayTest::expectRefusedBeforeTheFirstFrame(dir, recording,
                                                 "/cam0/sensor.yaml: T_BS looks written the other way round: in ");
}
#endif
