// The target pose file the tool writes, read back and held against the truth of
// the synthetic capture it was made from.
#ifndef VIOCALIB_TESTS_POSEFILECHECK_H
#define VIOCALIB_TESTS_POSEFILECHECK_H

#include "SyntheticCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace VIOCalibTest {

// Every line must parse, and its translation lie within 5 mm (x, y) and 10 mm (z)
// of the true target pose of its frame. The lines' time stamps in file order.
inline std::vector<uint64_t> checkPoseFile(const std::string& path, const SyntheticCapture& capture) {
    std::vector<uint64_t> times;
    std::ifstream poses(path);
    std::string line;
    while (std::getline(poses, line)) {
        unsigned long long t_ns = 0;
        double x = 0, y = 0, z = 0;
        if (std::sscanf(line.c_str(), "{ \"t_ns\" : %llu, \"Tcp_mm\" : [%lf,%lf,%lf]", &t_ns, &x, &y, &z) != 4) {
            ADD_FAILURE() << "pose line " << line;
            continue;
        }
        const int k = int(std::lround((double(t_ns) * 1e-9 - capture.settings.startSeconds) * capture.settings.fps));
        const RigidD truth = capture.targetPose(k);
        EXPECT_NEAR(truth.t[0] * 1000, x, 5.0) << line;
        EXPECT_NEAR(truth.t[1] * 1000, y, 5.0) << line;
        EXPECT_NEAR(truth.t[2] * 1000, z, 10.0) << line;
        times.push_back(uint64_t(t_ns));
    }
    return times;
}

}  // namespace VIOCalibTest

#endif
