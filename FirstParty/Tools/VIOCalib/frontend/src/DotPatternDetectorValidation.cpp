// Leaf pruning and validation: dangling assignments are taken back, and a detection
// is accepted only with enough dots for the scale at which the target is seen, few
// failed cells and hardly any unassigned dot among the assigned ones.
#include "VIOCalib/frontend/DotPatternDetector.h"

#include "AR/Common/Logger.h"
#include "AR/Math/VectorFunctions.h"
#include "VIOCalib/frontend/Util.h"

#include <algorithm>
#include <cmath>

namespace VIOCalib {

using AR::CV::Image24;
using AR::CV::Image8;
using AR::Common::String;
using AR::Math::Vec2I;

namespace {

const int kNumStatuses = 5;
// Unassigned dots tolerated among the assigned ones.
const size_t kMaxUnboundInside = 2;

}  // namespace

void DotPatternDetector::pruneLeaves(const Image8& image, Detected2DCalibPattern& detection) {
    Image24 dbg;
    if (config.Logging.saveLeafRemovalImages) {
        greyToColour(image, dbg);
        spec.drawAssignment(detection, dbg);
    }
    int removed = 0;
    while (pruneLeaf(dbg, detection)) ++removed;
    if (removed > 0) {
        AR_LOG_INFO("Removed %d leaf nodes", removed);
        saveDebugIm(dbg, String().format("PruneLeaves%d", removed));
    }
}

bool DotPatternDetector::pruneLeaf(Image24& dbg, Detected2DCalibPattern& detection) {
    for (MatchIterator it = detection.begin(); !it.isEnd(); ++it) {
        const Vec2I L = it->location();
        int assigned = 0;
        int unsettled = 0;
        for (const Vec2I& o : spec.gridNeighbourOffsets) {
            const Vec2I n(L.getItem(0) + o.getItem(0), L.getItem(1) + o.getItem(1));
            if (!spec.isInsideGrid(n)) continue;
            const MatchToPattern::AssignmentStatus status = detection[n].status;
            if (status == MatchToPattern::ASSIGNED) {
                ++assigned;
            } else if (status != MatchToPattern::OUTSIDE_IMAGE) {
                ++unsettled;
            }
        }
        if (!(assigned == 1 && unsettled > 0)) continue;
        AR_LOG_INFO("Remove leaf detection at %d %d", L.getItem(0), L.getItem(1));
        MatchToPattern& cell = detection[L];
        const int x = int(cell.myDetection2D->position.getItem(0));
        const int y = int(cell.myDetection2D->position.getItem(1));
        if (dbg.size().getItem(0) > 0 && x > 2 && x < dbg.size().getItem(0) - 3 && y > 2 &&
            y < dbg.size().getItem(1) - 3) {
            const AR::CV::Pixel24 red = {255, 0, 0};
            for (int i = -3; i <= 2; ++i) {
                dbg.at(x + i, y) = red;
                dbg.at(x, y + i) = red;
            }
        }
        // The dot stays marked as bound: it is not offered again.
        cell.myDetection2D.reset();
        cell.status = MatchToPattern::AMBIGUOUS;
        return true;
    }
    return false;
}

bool DotPatternDetector::validateDetection(const Image8& image, const DetectedDots& /*dots*/,
                                           const Detected2DCalibPattern& detection) {
    const int ax = spec.config.apexDotIndexX;
    const int ay = spec.config.apexDotIndexY;
    const MatchToPattern& apex = detection[Vec2I(ax, ay)];
    const MatchToPattern& base = detection[Vec2I(ax - 1, ay - 2)];
    const bool failTooFew = [&]() {
        // The leaf pruning may have taken a marker dot; without it there is no scale.
        if (!apex.myDetection2D || !base.myDetection2D) {
            AR_LOG_INFO("A marker cell lost its dot: the scale of the target is unknown");
            return true;
        }
        return false;
    }();

    int counts[kNumStatuses] = {0, 0, 0, 0, 0};
    int minX = 0, maxX = -1, minY = 0, maxY = -1;
    AR::Common::Vector<const DetectedDot*> unbound;
    for (int x = 0; x < detection.dotsX(); ++x) {
        for (int y = 0; y < detection.dotsY(); ++y) {
            const MatchToPattern& cell = detection[Vec2I(x, y)];
            if (cell.status < kNumStatuses) ++counts[cell.status];
            if (!cell.myDetection2D) continue;
            if (maxX < minX) {
                minX = maxX = x;
                minY = maxY = y;
            }
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
            for (DotPtr* n : cell.myDetection2D->neighbors)
                if (!(*n)->isAssignedToPattern()) unbound.push_back(n->get());
        }
    }
    std::sort(unbound.begin(), unbound.end());
    const size_t numUnbound = size_t(std::unique(unbound.begin(), unbound.end()) - unbound.begin());

    for (int s = 0; s < kNumStatuses; ++s)
        AR_LOG_INFO("%d target points have status %s", counts[s],
                    MatchToPattern::toARString(MatchToPattern::AssignmentStatus(s)));
    int minVisible = 0;
    if (!failTooFew) {
        // The pixel pitch from the apex and base dots, whose cells lie sqrt(5) apart.
        const float pitch = AR::Math::length(VIO::V2(apex.myDetection2D->position - base.myDetection2D->position)) /
                            std::sqrt(5.0f);
        const float squares = float(imageConfig.width) * float(imageConfig.height) / (pitch * pitch);
        const int quarter = spec.config.dotsX * spec.config.dotsY / 4;
        const int visible = squares < float(quarter) ? int(squares) : quarter;
        minVisible = int(0.6f * float(visible));
    }
    const int boxCells = maxX < minX ? 0 : (maxX - minX + 1) * (maxY - minY + 1);
    AR_LOG_INFO("Pattern should have between %d and %d dots visible. %zu dots are inside the pattern detection but "
                "unassigned.",
                minVisible, boxCells, numUnbound);

    const int numAssigned = counts[MatchToPattern::ASSIGNED];
    if (failTooFew || minVisible > numAssigned) {
        if (config.Logging.saveFailedDetections) saveDetection(detection, image, "ValidationFailedTooFewDots");
        AR_LOG_WARNING("Too few dots detected: detection has failed");
        stats.numFailForTooFewDotsAssigned += 1;
        return false;
    }
    const int limit = int(std::sqrt(double(numAssigned))) + 1;
    const int ambiguous = counts[MatchToPattern::AMBIGUOUS];
    const int noMatch = counts[MatchToPattern::NO_MATCH_CANDIDATES];
    if (ambiguous + noMatch > limit) {
        if (config.Logging.saveFailedDetections) saveDetection(detection, image, "ValidationFailedTooManyAmbig");
        AR_LOG_WARNING("Too many dots have assignment problems: detection has failed (%d AMBIGUOUS + %d with "
                       "NO_MATCH_CANDIDATES > %d)",
                       ambiguous, noMatch, limit);
        stats.numFailForTooManyAmbigAssignments += 1;
        return false;
    }
    if (numUnbound > kMaxUnboundInside) {
        if (config.Logging.saveFailedDetections)
            saveDetection(detection, image, "ValidationFailedTooManyUnassigned");
        AR_LOG_WARNING("Too many unassigned dots inside the pattern: detection has failed (%zu > %zu)", numUnbound,
                       kMaxUnboundInside);
        stats.numFailForTooManyUnassignedDotsInsidePattern += 1;
        return false;
    }
    if (config.Logging.saveFinalSuccessfulDetections) saveDetection(detection, image, "SuccessfulDetection");
    return true;
}

void DotPatternDetector::saveDetection(const Detected2DCalibPattern& detection, const Image8& image,
                                       const String& name) const {
    Image24 colour;
    greyToColour(image, colour);
    spec.drawAssignment(detection, colour);
    saveDebugIm(colour, name);
}

}  // namespace VIOCalib
