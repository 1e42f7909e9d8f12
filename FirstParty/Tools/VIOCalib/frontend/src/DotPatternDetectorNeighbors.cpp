// The neighbour graph: every dot's 8 nearest other dots, found by growing a
// rectangle of image bins around the dot, always on its nearest side, until the 8
// nearest are provably inside.
#include "VIOCalib/frontend/DotPatternDetector.h"

#include "DotPixels.h"

#include "AR/CV/Draw.h"
#include "AR/Common/WorkerPool.h"
#include "VIOCalib/frontend/Util.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace VIOCalib {

using AR::CV::Image24;
using AR::CV::Image8;
using AR::CV::PixelPos;
using DotPixels::pixelOf;

namespace {

const uint32_t kNumNeighbors = 8;

struct DistSq {
    float distSq = std::numeric_limits<float>::infinity();
    DotPtr* dot = nullptr;
};

// The bin of a position; positions lie inside the frame, the clamp only guards the bins.
int binOf(float v, int bins, int size) {
    const int b = int(std::floor(v * float(bins) / float(size)));
    return b < 0 ? 0 : (b >= bins ? bins - 1 : b);
}

}  // namespace

void DotPatternDetector::setupNeighbors_binning(const Image8& image, DetectedDots& dots) {
    ScopedTimer timer(stageTiming, "setupNeighbors_binning");
    DotBins bins;
    bins.width = imageConfig.width;
    bins.height = imageConfig.height;
    if (bins.width <= 0 || bins.height <= 0) return;
    for (uint32_t i = 0; i < dots.size(); ++i) {
        const VIO::V2& p = dots[i]->position;
        const int c = binOf(p.getItem(0), DotBins::COLS, bins.width);
        const int r = binOf(p.getItem(1), DotBins::ROWS, bins.height);
        bins.bins[r][c].push_back(&dots[i]);
    }
    AR::Common::WorkerPoolPool::Scoped pool = AR::Common::WorkerPoolPool::get().getScopedRealPool();
    pool->dispatch([this, &bins, &dots](uint32_t i) { setupNeighborsOneDot(int(i), bins, dots); }, dots.size(), 1);
    trySaveNeighborsDebugImage(dots, image);
}

void DotPatternDetector::setupNeighborsOneDot(int dotIndex, const DotBins& bins, DetectedDots& dots) const {
    DetectedDot& dot = *dots[uint32_t(dotIndex)];
    const float x = dot.position.getItem(0);
    const float y = dot.position.getItem(1);
    const float bw = float(bins.width) * 0.0625f;
    const float bh = float(bins.height) / 12.0f;
    const int c = binOf(x, DotBins::COLS, bins.width);
    const int r = binOf(y, DotBins::ROWS, bins.height);
    // The searched bins [xLo, xHi) x [yLo, yHi); [newX0, newX1) x [newY0, newY1) not yet scanned.
    int xLo = c, xHi = c + 1, yLo = r, yHi = r + 1;
    int newX0 = xLo, newX1 = xHi, newY0 = yLo, newY1 = yHi;
    const uint32_t others = dots.size() > 0 ? dots.size() - 1 : 0;
    AR::Common::Vector<DistSq> candidates;
    for (;;) {
        for (int by = newY0; by < newY1; ++by)
            for (int bx = newX0; bx < newX1; ++bx)
                for (DotPtr* other : bins.bins[by][bx]) {
                    if (other->get() == &dot) continue;
                    const float dx = (*other)->position.getItem(0) - x;
                    const float dy = (*other)->position.getItem(1) - y;
                    DistSq d;
                    d.distSq = dx * dx + dy * dy;
                    d.dot = other;
                    candidates.push_back(d);
                }

        enum Edge { NONE, LEFT, RIGHT, TOP, BOTTOM } edge = NONE;
        float m = std::numeric_limits<float>::infinity();
        if (xLo > 0 && x - bw * float(xLo) < m) {
            m = x - bw * float(xLo);
            edge = LEFT;
        }
        if (xHi <= DotBins::COLS - 1 && bw * float(xHi) - x < m) {
            m = bw * float(xHi) - x;
            edge = RIGHT;
        }
        if (yLo > 0 && y - bh * float(yLo) < m) {
            m = y - bh * float(yLo);
            edge = TOP;
        }
        if (yHi <= DotBins::ROWS - 1 && bh * float(yHi) - y < m) {
            m = bh * float(yHi) - y;
            edge = BOTTOM;
        }
        // Every dot outside the rectangle is at least m away.
        uint32_t closer = 0;
        for (const DistSq& d : candidates)
            if (d.distSq < m * m) ++closer;
        if (closer > kNumNeighbors - 1 || candidates.size() >= others || edge == NONE) break;
        switch (edge) {
            case LEFT:
                --xLo;
                newX0 = xLo, newX1 = xLo + 1, newY0 = yLo, newY1 = yHi;
                break;
            case RIGHT:
                ++xHi;
                newX0 = xHi - 1, newX1 = xHi, newY0 = yLo, newY1 = yHi;
                break;
            case TOP:
                --yLo;
                newX0 = xLo, newX1 = xHi, newY0 = yLo, newY1 = yLo + 1;
                break;
            case BOTTOM:
            case NONE:
                ++yHi;
                newX0 = xLo, newX1 = xHi, newY0 = yHi - 1, newY1 = yHi;
                break;
        }
    }
    const uint32_t k = candidates.size() < kNumNeighbors ? candidates.size() : kNumNeighbors;
    std::partial_sort(candidates.begin(), candidates.begin() + k, candidates.end(),
                      [](const DistSq& a, const DistSq& b) { return a.distSq < b.distSq; });
    for (uint32_t i = 0; i < k; ++i) dot.neighbors.push_back(candidates[i].dot);
}

void DotPatternDetector::trySaveNeighborsDebugImage(const DetectedDots& dots, const Image8& image) const {
    if (!config.Logging.saveNeighborsImages) return;
    Image24 colour;
    greyToColour(image, colour);
    const AR::CV::Pixel24 green = {0, 255, 0};
    for (uint32_t i = 0; i < dots.size(); i += 20) {
        const PixelPos from = pixelOf(dots[i]->position);
        // Clipped: the end points come from the data.
        for (DotPtr* n : dots[i]->neighbors) AR::CV::Draw::drawLine(colour, from, pixelOf((*n)->position), green, true);
    }
    saveDebugIm(colour, "NeighborsSelected");
}

}  // namespace VIOCalib
