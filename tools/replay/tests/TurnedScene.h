// The replay's image-check tests: a camera of the sequence maker's rig and the
// far scene it sees, its grey levels a function of the direction alone.
#ifndef REPLAY_TESTS_TURNEDSCENE_H
#define REPLAY_TESTS_TURNEDSCENE_H

#include "Sequence.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace TurnedScene {

const int kWidth = 320, kHeight = 240;

// Camera 0 looking along the body's x axis, its x axis along the body's -y
// and its y axis along -z (image rows downwards), as the sequence maker's rig.
inline Replay::CameraCalibration camera(bool inverted, double focal = 300.0) {
    Replay::CameraCalibration c;
    const double R[3][3] = {{0.0, 0.0, 1.0}, {-1.0, 0.0, 0.0}, {0.0, -1.0, 0.0}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) c.T_BS.R[i][j] = inverted ? R[j][i] : R[i][j];
    c.T_BS.t[0] = c.T_BS.t[1] = c.T_BS.t[2] = 0.0;
    c.width = kWidth;
    c.height = kHeight;
    c.fu = c.fv = focal;
    c.cu = 0.5 * (kWidth - 1);
    c.cv = 0.5 * (kHeight - 1);
    return c;
}

inline Replay::RigidTransform identity() {
    Replay::RigidTransform T{};
    for (int i = 0; i < 3; ++i) T.R[i][i] = 1.0;
    return T;
}

// The turn of the body about its z axis (up) by `degrees`.
inline Replay::Matrix3 yaw(double degrees) {
    const double a = degrees * M_PI / 180.0;
    return Replay::Matrix3(std::cos(a), -std::sin(a), 0.0, std::sin(a), std::cos(a), 0.0, 0.0, 0.0, 1.0);
}

// What camera c sees with the body turned by `body`: a far scene, its grey
// level a function of the direction alone (cells of 3 pixels' angle of
// azimuth about the body's axis `pole` and elevation from it, 0.01 rad at the
// focal length of 300).
inline std::vector<uint8_t> seenBy(const Replay::CameraCalibration& c, const Replay::Matrix3& body, int pole = 2) {
    const double cell = 3.0 / c.fu;
    std::vector<uint8_t> image(size_t(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const Replay::Vec3 d((x - c.cu) / c.fu, (y - c.cv) / c.fv, 1.0);
            const Replay::Vec3 v = body * (Replay::rotationOf(c.T_BS) * d);
            const double w[3] = {v.getItem(size_t(pole + 1) % 3), v.getItem(size_t(pole + 2) % 3),
                                 v.getItem(size_t(pole))};
            const double n = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
            const int az = int(std::floor(std::atan2(w[1], w[0]) / cell));
            const int el = int(std::floor(std::asin(w[2] / n) / cell));
            uint32_t h = uint32_t(az) * 2654435761u ^ uint32_t(el) * 40503u;
            h ^= h >> 13;
            h *= 0x5bd1e995u;
            image[size_t(y) * kWidth + size_t(x)] = uint8_t(h >> 24);
        }
    return image;
}

}  // namespace TurnedScene

#endif
