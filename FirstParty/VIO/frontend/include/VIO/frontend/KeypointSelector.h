// Spreads a selection over the image: a DIV_X x DIV_Y grid of bins, each
// sample ranked by how many samples its bin held before it. Fixed samples
// (features already tracked) only raise the ranks of later samples in their
// bin; selection takes the lowest ranks first, so every bin gets its first
// sample before any bin gets its second.
#ifndef VIO_KEYPOINTSELECTOR_H
#define VIO_KEYPOINTSELECTOR_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/Vector.h"
#include "VIO/common/SensorFusionTypes.h"

namespace VIO {

template <class ID_TYPE, int DIV_X, int DIV_Y, int MAX_POINTS_PER_BIN_>
class KeypointSelector {
public:
    static const int MAX_POINTS_PER_BIN = MAX_POINTS_PER_BIN_;
    static const int NUM_BINS = DIV_X * DIV_Y;
    // Room for every bin full and some more.
    static const uint32_t SAMPLE_CAPACITY = 2120;

    typedef std::pair<ID_TYPE, int> Sample;

    KeypointSelector() : scaleX(0.0f), scaleY(0.0f), left(0), right(0), top(0), bottom(0) { reset(); }

    // The accepted rectangle is the image; samples are reserved once.
    void init(int width, int height) {
        scaleX = float(DIV_X) / float(width);
        scaleY = float(DIV_Y) / float(height);
        left = 0;
        right = width;
        top = 0;
        bottom = height;
        samples.reserve(SAMPLE_CAPACITY);
        reset();
    }

    void reset() {
        samples.clear();
        std::fill(binCounts, binCounts + NUM_BINS, 0);
    }

    void addSample(const ID_TYPE& item, const V2& position, bool fixed) {
        const int ix = toPixel(position.getItem(0));
        const int iy = toPixel(position.getItem(1));
        if (ix < left || ix >= right || iy < top || iy >= bottom) {
            AR_LOG_VERBOSE("Bin::getKey()- XY %d %d, rect LR %d %d, TB %d %d", ix, iy, left, right, top, bottom);
            return;
        }
        const int c = int(scaleX * float(ix - left));
        const int r = int(scaleY * float(iy - top));
        if (!(r >= 0 && c >= 0 && r < DIV_X && c < DIV_Y)) {
            AR::Common::logError("r >= 0 && c >= 0 && r < DIV_X && c < DIV_Y", __FILE__, __PRETTY_FUNCTION__,
                                 __LINE__);
            return;
        }
        int& count = binCounts[c + DIV_X * r];
        if (fixed) {
            ++count;
            return;
        }
        if (count >= MAX_POINTS_PER_BIN) return;
        samples.push_back(Sample(item, count));
        ++count;
    }

    // The items of the lowest-ranked samples, at most limit of them. Samples
    // of equal rank keep the order they were added in, so the choice does not
    // depend on anything but the input. A rank is below MAX_POINTS_PER_BIN, so
    // one pass per rank picks them in that order without a sort's scratch.
    void select(int limit, AR::Common::Vector<ID_TYPE>& out) {
        out.clear();
        if (limit <= 0 || samples.size() == 0) return;
        const uint32_t n = std::min(uint32_t(limit), samples.size());
        for (int rank = 0; rank < MAX_POINTS_PER_BIN && out.size() < n; ++rank) {
            for (uint32_t i = 0; i < samples.size() && out.size() < n; ++i) {
                if (samples[i].second == rank) out.push_back(samples[i].first);
            }
        }
    }

    const AR::Common::Vector<Sample>& getSamples() const { return samples; }
    int binCount(int bin) const { return binCounts[bin]; }

private:
    // Truncated to int; NaN (or a value beyond int) gives -1, which no rectangle accepts.
    static int toPixel(float v) { return v > -2147483648.0f && v < 2147483647.0f ? int(v) : -1; }

    AR::Common::Vector<Sample> samples;
    float scaleX;
    float scaleY;
    int left;
    int right;
    int top;
    int bottom;
    int binCounts[NUM_BINS];
};

}  // namespace VIO

#endif
