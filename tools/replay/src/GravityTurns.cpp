#include "GravityTurns.h"

#include "AR/Math/SO3.h"

#include <algorithm>
#include <cmath>

namespace Replay {

namespace {

using Rotation = AR::Math::SO3<double>;

// The readings are averaged over 50 ms, against their noise and a step's
// jolts, and compared a second apart: a head's tilt grows over the second, the
// readings' noise and its accelerations do not.
const double kBlockSeconds = 0.05;
const size_t kSpanBlocks = 20;

struct Block {
    size_t index = 0;
    size_t count = 0;
    Vec3 gyroscope{0.0, 0.0, 0.0};
    Vec3 accelerometer{0.0, 0.0, 0.0};
};

double squaredLength(const Vec3& v) { return AR::Math::dot(v, v); }

// The sums over the spans, fed one finished block at a time: the readings
// come in time order, and only the last span's blocks are kept, so that a
// recording of any length (or a file whose stamps leap) costs the same.
class Spans {
public:
    void add(const Block& block) {
        Block& b = ring_[block.index % kRing];
        b = block;
        b.gyroscope = b.gyroscope * (1.0 / double(b.count));
        b.accelerometer = b.accelerometer * (1.0 / double(b.count));
        if (block.index < kSpanBlocks || block.index % (kSpanBlocks / 2) != 0) return;
        const size_t first = block.index - kSpanBlocks;
        // A second with a gap: a block of it held no reading.
        for (size_t j = first; j <= block.index; ++j)
            if (ring_[j % kRing].count == 0 || ring_[j % kRing].index != j) return;
        span(first);
    }

    GravityTurns result() const {
        GravityTurns out;
        out.spans = spans_;
        if (spans_ == 0) return out;
        if (asRead_ + opposite_ > 0.0) out.agreement = (opposite_ - asRead_) / (opposite_ + asRead_);
        // The chord of the tilt on the unit sphere, as an angle.
        out.tiltDegrees = 2.0 * std::asin(std::min(1.0, 0.5 * std::sqrt(tilt_ / double(spans_)))) * 180.0 / M_PI;
        return out;
    }

private:
    static const size_t kRing = kSpanBlocks + 1;

    void span(size_t first) {
        // The body's turn over the second, from the readings and from their opposite.
        Rotation turn, reverse;
        for (size_t j = first; j < first + kSpanBlocks; ++j) {
            turn = turn * Rotation::exp(ring_[j % kRing].gyroscope * kBlockSeconds);
            reverse = reverse * Rotation::exp(ring_[j % kRing].gyroscope * -kBlockSeconds);
        }
        // Gravity stays put in the world, so the body sees it turned back by the body's turn.
        const Vec3& start = ring_[first % kRing].accelerometer;
        const Vec3& end = ring_[(first + kSpanBlocks) % kRing].accelerometer;
        const Vec3 turned = turn.T() * start;
        asRead_ += squaredLength(end - turned);
        opposite_ += squaredLength(end - reverse.T() * start);
        const double g2 = squaredLength(start);
        if (g2 > 0.0) tilt_ += squaredLength(turned - start) / g2;
        ++spans_;
    }

    Block ring_[kRing];
    double asRead_ = 0.0, opposite_ = 0.0, tilt_ = 0.0;
    size_t spans_ = 0;
};

}  // namespace

GravityTurns gravityTurns(const std::vector<ImuRow>& rows) {
    Spans spans;
    if (rows.empty()) return spans.result();
    Block block;
    for (const ImuRow& r : rows) {
        const size_t index = size_t(1e-9 * double(r.timeNs - rows.front().timeNs) / kBlockSeconds);
        if (index != block.index) {
            if (block.count > 0) spans.add(block);
            block = Block();
            block.index = index;
        }
        ++block.count;
        block.gyroscope = block.gyroscope + Vec3(r.gyroscope[0], r.gyroscope[1], r.gyroscope[2]);
        block.accelerometer = block.accelerometer + Vec3(r.accelerometer[0], r.accelerometer[1], r.accelerometer[2]);
    }
    spans.add(block);
    return spans.result();
}

}  // namespace Replay
