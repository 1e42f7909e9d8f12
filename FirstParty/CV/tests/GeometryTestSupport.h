// Helpers of the pose-solver tests: random rotations and conversions between
// the library's single-precision poses and Eigen's double-precision ones.
#ifndef AR_CV_TESTS_GEOMETRYTESTSUPPORT_H
#define AR_CV_TESTS_GEOMETRYTESTSUPPORT_H

#include <Eigen/Dense>
#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "AR/CV/Pose/Correspondence.h"
#include "AR/Math/SE3.h"
#include "AR/Math/Vector.h"
#include "VkTest/Random.h"

namespace CVTest {

// The metadata fields the three-point RANSAC reads of a correspondence.
struct CorrespondenceMeta {
    uint32_t strength = 0;
    AR::Math::Vector<float, 3> viewDir = AR::Math::Vector<float, 3>(0, 0, 0);
    bool hasViewDir = false;
    uint32_t pointId = 0xFFFFFFFFu;
    uint32_t camId = 0xFFFFFFFFu;
};
typedef AR::CV::Correspondence<AR::Math::Vector<float, 3>, AR::Math::Vector<float, 2>, CorrespondenceMeta>
    PoseCorrespondence;

// Unit roundoff of float.
constexpr double kFloatUnit = 0x1p-24;

// Uniform over the rotations: a normalised Gaussian quaternion.
inline Eigen::Matrix3d randomRotation(VkTest::Random& random) {
    Eigen::Quaterniond q(random.gauss(), random.gauss(), random.gauss(), random.gauss());
    q.normalize();
    return q.toRotationMatrix();
}

inline Eigen::Vector3d randomVector(VkTest::Random& random, double lo, double hi) {
    return Eigen::Vector3d(random.uniform(lo, hi), random.uniform(lo, hi), random.uniform(lo, hi));
}

inline AR::Math::Vector<float, 3> toFloat(const Eigen::Vector3d& v) {
    return AR::Math::Vector<float, 3>(float(v(0)), float(v(1)), float(v(2)));
}

inline Eigen::Vector3d toDouble(const AR::Math::Vector<float, 3>& v) {
    return Eigen::Vector3d(v.getItem(0), v.getItem(1), v.getItem(2));
}

inline Eigen::Matrix3d rotationOf(const AR::Math::SE3<float>& pose) {
    Eigen::Matrix3d R;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) R(i, j) = pose.rotation().getItem(size_t(i), size_t(j));
    return R;
}

inline Eigen::Vector3d translationOf(const AR::Math::SE3<float>& pose) { return toDouble(pose.translation()); }

// The angle of the rotation that takes b to a.
inline double rotationAngle(const Eigen::Matrix3d& a, const Eigen::Matrix3d& b) {
    return std::fabs(Eigen::AngleAxisd(Eigen::Matrix3d(a * b.transpose())).angle());
}

// A figure for a test's recorded properties, in three significant digits.
inline std::string figure(double value) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.3g", value);
    return text;
}

}  // namespace CVTest

#endif
