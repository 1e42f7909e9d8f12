#include "WideClock.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace Replay {

namespace {

const size_t kPairs = 120;
const int kStepMs = 20;
// The view's change is taken in images about this wide: a patch's texture
// then changes as the view moves, not its noise.
const int kMotionWidth = 80;

// The mean grey-level change between two images of one camera, in boxes of
// about kMotionWidth across.
double changeBetween(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int width, int height) {
    const int d = std::max(1, width / kMotionWidth);
    double sum = 0.0;
    size_t boxes = 0;
    for (int y = 0; y + d <= height; y += d)
        for (int x = 0; x + d <= width; x += d) {
            long difference = 0;
            for (int v = y; v < y + d; ++v)
                for (int u = x; u < x + d; ++u) {
                    const size_t i = size_t(v) * size_t(width) + size_t(u);
                    difference += long(a[i]) - long(b[i]);
                }
            sum += std::fabs(double(difference)) / double(d * d);
            ++boxes;
        }
    return boxes ? sum / double(boxes) : 0.0;
}

// The gyroscope's turned angle from the first reading to each, for its mean
// rate over any span the readings cover.
struct TurnedSoFar {
    std::vector<int64_t> times;
    std::vector<double> radians;

    explicit TurnedSoFar(const std::vector<ImuRow>& rows) {
        double sum = 0.0;
        for (size_t i = 0; i < rows.size(); ++i) {
            if (i > 0) {
                const float* w = rows[i - 1].gyroscope;
                sum += std::sqrt(double(w[0]) * w[0] + double(w[1]) * w[1] + double(w[2]) * w[2]) * 1e-9 *
                       double(rows[i].timeNs - rows[i - 1].timeNs);
            }
            times.push_back(rows[i].timeNs);
            radians.push_back(sum);
        }
    }
    bool covers(int64_t from, int64_t to) const {
        return !times.empty() && from >= times.front() && to <= times.back();
    }
    double at(int64_t t) const {
        const size_t k = size_t(std::upper_bound(times.begin(), times.end(), t) - times.begin());
        if (k == 0) return radians.front();
        if (k >= times.size()) return radians.back();
        const double f = double(t - times[k - 1]) / double(times[k] - times[k - 1]);
        return radians[k - 1] + f * (radians[k] - radians[k - 1]);
    }
};

struct FrameChange {
    int64_t from, to;
    double change;
};

// The correlation of the changes with the gyroscope's rates over their spans
// shifted by shiftNs; false where fewer than half the changes lie within the
// readings.
bool agreementAt(const std::vector<FrameChange>& changes, const TurnedSoFar& turned, int64_t shiftNs,
                 double& agreement) {
    double sx = 0.0, sy = 0.0, sxx = 0.0, syy = 0.0, sxy = 0.0;
    size_t n = 0;
    for (const FrameChange& c : changes) {
        const int64_t from = c.from + shiftNs, to = c.to + shiftNs;
        if (!turned.covers(from, to)) continue;
        const double rate = (turned.at(to) - turned.at(from)) / (1e-9 * double(to - from));
        sx += c.change;
        sy += rate;
        sxx += c.change * c.change;
        syy += rate * rate;
        sxy += c.change * rate;
        ++n;
    }
    if (n < 20 || 2 * n < changes.size()) return false;
    const double vx = sxx - sx * sx / double(n), vy = syy - sy * sy / double(n);
    if (!(vx > 0.0 && vy > 0.0)) return false;
    agreement = (sxy - sx * sy / double(n)) / std::sqrt(vx * vy);
    return true;
}

}  // namespace

WideClock wideClockOf(const Sequence& sequence, int64_t offsetNs) {
    WideClock out;
    const std::vector<FrameRow>& frames = sequence.frames;
    if (frames.size() < 2 || sequence.imuRows.size() < 2) return out;
    const CameraCalibration& camera = sequence.cameras[0];
    std::vector<FrameChange> changes;
    std::vector<uint8_t> images[2];
    ReplayError ignored;
    const size_t count = std::min(kPairs, frames.size() - 1);
    for (size_t i = 0; i < count; ++i) {
        const size_t k = i * (frames.size() - 1) / count;
        if (!readFrameImage(sequence, frames[k], 0, images[0], ignored) ||
            !readFrameImage(sequence, frames[k + 1], 0, images[1], ignored))
            continue;
        changes.push_back({frames[k].timeNs + offsetNs, frames[k + 1].timeNs + offsetNs,
                           changeBetween(images[0], images[1], camera.width, camera.height)});
    }
    const TurnedSoFar turned(sequence.imuRows);
    double atNought = -1.0;
    agreementAt(changes, turned, 0, atNought);
    const int64_t span = std::max(frames.back().timeNs, sequence.imuRows.back().timeNs) -
                         std::min(frames.front().timeNs, sequence.imuRows.front().timeNs);
    const int64_t widest = span / (int64_t(kStepMs) * 1000000);
    double best = -1.0;
    for (int64_t step = -widest; step <= widest; ++step) {
        const int64_t shiftMs = step * kStepMs;
        if (std::llabs(shiftMs) < kLeastWideOffsetMs) continue;
        double agreement;
        if (agreementAt(changes, turned, shiftMs * 1000000, agreement) && agreement > best) {
            best = agreement;
            out.offsetMs = int(shiftMs);
        }
    }
    out.agreement = best;
    out.found = best > atNought && best > 0.0;
    return out;
}

}  // namespace Replay
