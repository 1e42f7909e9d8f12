#include "WideClock.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>
#include <vector>

namespace Replay {

namespace {

const size_t kPairs = 120;
const int kStepMs = 20;
// The view's change is taken in images about this wide: a patch's texture
// then changes as the view moves, not its noise.
const int kMotionWidth = 80;
// Readings further apart than this give no rate over the gap (a recording
// whose last IMU row was stamped years on had stalled the check, trying
// every shift up to it).
const int64_t kLongestGapNs = 1000000000;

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
            runs.push_back(i == 0 ? 0 : runs.back() + (rows[i].timeNs - rows[i - 1].timeNs > kLongestGapNs ? 1 : 0));
            times.push_back(rows[i].timeNs);
            radians.push_back(sum);
        }
    }
    // The readings' runs, split where they stop for more than a second: a
    // span is covered only within one run.
    std::vector<size_t> runs;  // each reading's run
    bool covers(int64_t from, int64_t to) const {
        if (times.empty() || from < times.front() || to > times.back()) return false;
        const size_t before = size_t(std::upper_bound(times.begin(), times.end(), from) - times.begin()) - 1;
        const size_t after = size_t(std::lower_bound(times.begin(), times.end(), to) - times.begin());
        return runs[before] == runs[std::min(after, times.size() - 1)];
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

// Fewer changes within the readings than this tell no agreement.
const size_t kLeastChanges = 20;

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
    if (n < kLeastChanges || 2 * n < changes.size()) return false;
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
    if (changes.size() < kLeastChanges) return out;
    const TurnedSoFar turned(sequence.imuRows);
    double atNought = -1.0;
    agreementAt(changes, turned, 0, atNought);
    // The shifts that put the changes within one run of the readings, each
    // run's once.
    std::vector<std::pair<int64_t, int64_t>> ranges;
    const int64_t stepNs = int64_t(kStepMs) * 1000000;
    for (size_t i = 0, first = 0; i < turned.times.size(); ++i) {
        if (i + 1 < turned.times.size() && turned.runs[i + 1] == turned.runs[i]) continue;
        ranges.emplace_back((turned.times[first] - changes.back().to) / stepNs,
                            (turned.times[i] - changes.front().from) / stepNs);
        first = i + 1;
    }
    std::sort(ranges.begin(), ranges.end());
    double best = -1.0;
    int64_t done = std::numeric_limits<int64_t>::min();
    for (const auto& range : ranges)
        for (int64_t step = std::max(range.first, done + 1); step <= range.second; ++step) {
            done = step;
            const int64_t shiftMs = step * kStepMs;
            if (std::llabs(shiftMs) < kLeastWideOffsetMs || std::llabs(shiftMs) > std::numeric_limits<int>::max())
                continue;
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
