/*
 * Composes the tracker's IMU pose with the inverse of the IMU's mounting and prints the result as
 * one line of text. It keeps no state, so lines land in the order of the calls.
 */
#include "Trajectory.h"

#include "AR/Math/Matrix.h"
#include "AR/Math/Quaternion.h"

#include <cmath>

namespace Replay {

void writeTumLine(FILE* f, int64_t t, const velkor_pose& p, const RigidTransform& imuInBody) {
    AR::Math::Matrix<double, 3, 3> R;
    double position[3];
    for (size_t i = 0; i < 3; ++i) {
        for (size_t j = 0; j < 3; ++j) {
            double v = 0.0;
            // Indexing the mounting as [j][k] multiplies by its transpose, which is a rotation's
            // inverse.
            for (size_t k = 0; k < 3; ++k) v += double(p.rotation[3 * i + k]) * imuInBody.R[j][k];
            R.getItem(i, j) = v;
        }
    }
    for (size_t i = 0; i < 3; ++i) {
        position[i] = double(p.translation[i]);
        // The inverse's translation, brought into the world, is -R * t. This needs R complete,
        // hence the second loop.
        for (size_t k = 0; k < 3; ++k) position[i] -= R.getItem(i, k) * imuInBody.t[k];
    }
    AR::Math::Quaternion<double> q = AR::Math::quaternionFromRotation(R);
    const double n = std::sqrt(q.getItem(0) * q.getItem(0) + q.getItem(1) * q.getItem(1) + q.getItem(2) * q.getItem(2) +
                               q.getItem(3) * q.getItem(3));
    // q and -q are the same rotation, so the sign can be chosen to keep the last item from going
    // negative.
    const double s = (q.getItem(3) < 0.0 ? -1.0 : 1.0) / n;
    // A clock that starts at 0 puts a frame exposed before its start (a
    // negative time offset) at a negative time: sign and magnitude apart.
    const unsigned long long magnitude =
        t < 0 ? 0ull - static_cast<unsigned long long>(t) : static_cast<unsigned long long>(t);
    // For t = -1500000000 this prints "-1.500000000"; the zero padding keeps 5 ns as 0.000000005.
    std::fprintf(f, "%s%llu.%09llu %.9g %.9g %.9g %.9f %.9f %.9f %.9f\n", t < 0 ? "-" : "", magnitude / 1000000000ull,
                 magnitude % 1000000000ull, position[0], position[1], position[2], s * q.getItem(0), s * q.getItem(1),
                 s * q.getItem(2), s * q.getItem(3));
}

}  // namespace Replay
