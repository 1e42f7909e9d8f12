#include "ViewTurns.h"

#include "Patches.h"

#include "AR/Math/SO3.h"

#include <algorithm>
#include <cmath>

namespace Replay {

namespace {

// A patch is sought within 24 pixels of each prediction at a focal length of
// 450 pixels (the walk's own parallax in a quarter of a second, which scales
// with the focal length; the turn alone is predicted), 8 at the least, and
// counts where the better window's match is 0.05 above the other's.
const int kWindow = 24;
const double kWindowFocalLength = 450.0;
const int kLeastWindow = 8;
const double kMargin = 0.05;
const double kSpanSeconds = 0.25;
const size_t kPairs = 8;
const double kLeastTurnDegrees = 1.0;

using Rotation = AR::Math::SO3<double>;

// How the stored images may lie against what the camera saw; each flip is
// its own inverse.
enum class Stored { AsSeen, Mirrored, UpsideDown };

void flip(Stored s, const CameraCalibration& c, double& x, double& y) {
    if (s != Stored::AsSeen) x = c.width - 1 - x;
    if (s == Stored::UpsideDown) y = c.height - 1 - y;
}

// Where a stored image's patch at (x, y) turns to: the camera's ray R^T turn^T
// R d, with R the camera's axes in the IMU's.
bool predicted(const CameraCalibration& c, const Matrix3& R, Stored stored, const Matrix3& turn, int x, int y,
               double& u, double& v) {
    double seenX = x, seenY = y;
    flip(stored, c, seenX, seenY);
    const Vec3 camera = R.T() * (turn.T() * (R * Vec3((seenX - c.cu) / c.fu, (seenY - c.cv) / c.fv, 1.0)));
    const double z = camera.getItem(2);
    if (!(z > 0.0)) return false;
    u = c.cu + c.fu * camera.getItem(0) / z;
    v = c.cv + c.fv * camera.getItem(1) / z;
    flip(stored, c, u, v);
    return std::fabs(u) < 2.0 * c.width && std::fabs(v) < 2.0 * c.height;
}

// The best correlation within the window about (u, v), leaving out the
// positions within 3 pixels of (x, y) where `aside` is set.
double bestNear(const std::vector<uint8_t>& image, const CameraCalibration& c, double u, double v,
                const std::vector<double>& patch, bool aside = false, int x = 0, int y = 0) {
    double best = -1.0;
    const int cu = int(std::lround(u)), cv = int(std::lround(v));
    const int window = std::max(kLeastWindow, int(std::lround(kWindow * c.fu / kWindowFocalLength)));
    for (int dv = -window; dv <= window; ++dv)
        for (int du = -window; du <= window; ++du) {
            if (aside && std::abs(cu + du - x) <= 3 && std::abs(cv + dv - y) <= 3) continue;
            best = std::max(best, correlation(image, c.width, c.height, cu + du, cv + dv, patch));
        }
    return best;
}

}  // namespace

ViewTurns viewTurns(const CameraCalibration& camera, const RigidTransform& imu, const Matrix3& turn,
                    const std::vector<uint8_t>& first, const std::vector<uint8_t>& second) {
    ViewTurns out;
    if (camera.width > kPatchImageWidth) {
        CameraCalibration halved[2] = {camera, camera};
        std::vector<uint8_t> images[2] = {first, second};
        if (!halveToPatchWidth(halved, images)) return out;
        return viewTurns(halved[0], imu, turn, images[0], images[1]);
    }
    // The camera's axes in the IMU's, R_BI^T R_BC, and with its T_BS inverted, R_BI^T R_BC^T.
    const Matrix3 given = rotationOf(imu).T() * rotationOf(camera.T_BS);
    const Matrix3 inverted = rotationOf(imu).T() * rotationOf(camera.T_BS).T();
    struct Mistake {
        const Matrix3& R;
        Stored stored;
        PatchVotes& votes;
    };
    const Mistake mistakes[] = {{inverted, Stored::AsSeen, out.inverted},
                                {given, Stored::Mirrored, out.mirrored},
                                {given, Stored::UpsideDown, out.upsideDown}};
    std::vector<double> patch;
    forEachPatchCentre(camera.width, camera.height, [&](int x, int y) {
        if (!patchAt(first, camera.width, camera.height, x, y, patch)) return;
        double u, v;
        if (!predicted(camera, given, Stored::AsSeen, turn, x, y, u, v)) return;
        // A patch whose look-alike the first image holds within a window (a
        // texture that repeats) could be found in either.
        if (bestNear(first, camera, u, v, patch, true, x, y) >= kPatchMatch) return;
        const double a = bestNear(second, camera, u, v, patch);
        for (const Mistake& m : mistakes) {
            double mu, mv;
            if (!predicted(camera, m.R, m.stored, turn, x, y, mu, mv) ||
                bestNear(first, camera, mu, mv, patch, true, x, y) >= kPatchMatch)
                continue;
            const double b = bestNear(second, camera, mu, mv, patch);
            if (std::max(a, b) < kPatchMatch || std::fabs(a - b) < kMargin) continue;
            ++(a > b ? m.votes.asGiven : m.votes.mistaken);
        }
    });
    return out;
}

ViewTurns viewTurnsOf(const Sequence& sequence, int c) {
    ViewTurns out;
    const std::vector<FrameRow>& frames = sequence.frames;
    const std::vector<ImuRow>& rows = sequence.imuRows;
    if (frames.size() < 2 || rows.size() < 2) return out;
    // The frames a quarter of a second apart.
    const int64_t interval = (frames.back().timeNs - frames.front().timeNs) / int64_t(frames.size() - 1);
    const size_t step =
        std::max<size_t>(1, size_t(std::llround(kSpanSeconds * 1e9 / double(std::max<int64_t>(1, interval)))));
    struct Pair {
        double degrees;
        size_t first;
        Rotation turn;
    };
    std::vector<Pair> pairs;
    size_t row = 0;
    for (size_t k = 0; k + step < frames.size(); k += step) {
        const int64_t from = frames[k].timeNs, to = frames[k + step].timeNs;
        // Frames past the IMU's readings have no turn to compare with.
        if (rows.front().timeNs > from || rows.back().timeNs < to) continue;
        while (row + 1 < rows.size() && rows[row + 1].timeNs <= from) ++row;
        Rotation turn;
        for (size_t i = row; i + 1 < rows.size() && rows[i].timeNs < to; ++i) {
            const double dt = 1e-9 * double(std::min(rows[i + 1].timeNs, to) - std::max(rows[i].timeNs, from));
            if (dt <= 0.0) continue;
            const float* w = rows[i].gyroscope;
            turn = turn * Rotation::exp(Vec3(w[0] * dt, w[1] * dt, w[2] * dt));
        }
        const Vec3 axisAngle = Rotation::ln(turn);
        const double angle = std::sqrt(AR::Math::dot(axisAngle, axisAngle)) * 180.0 / M_PI;
        if (angle >= kLeastTurnDegrees) pairs.push_back({angle, k, turn});
    }
    std::sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.degrees > b.degrees; });
    if (pairs.size() > kPairs) pairs.resize(kPairs);
    std::vector<uint8_t> images[2];
    ReplayError ignored;
    for (const Pair& p : pairs) {
        if (!readFrameImage(sequence, frames[p.first], c, images[0], ignored) ||
            !readFrameImage(sequence, frames[p.first + step], c, images[1], ignored))
            continue;
        out.add(viewTurns(sequence.cameras[c], sequence.imu.T_BS, p.turn, images[0], images[1]));
    }
    return out;
}

}  // namespace Replay
