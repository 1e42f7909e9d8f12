// Marker search and grid assignment: the three large dots fix the grid's origin and
// orientation; each further cell is predicted from two collinear assigned cells
// and filled with the unbound neighbour dot nearest to the prediction when that
// choice is clear.
#include "VIOCalib/frontend/DotPatternDetector.h"

#include "DotPixels.h"

#include "AR/CV/Draw.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Math/VectorFunctions.h"
#include "VIOCalib/frontend/Util.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

namespace VIOCalib {

using AR::CV::Image24;
using AR::CV::Image8;
using AR::CV::Pixel24;
using AR::CV::PixelPos;
using AR::Common::String;
using AR::Math::Vec2I;
using DotPixels::kPi;
using DotPixels::pixelOf;

namespace {

// Radius of the circle with the dot's area: 28.3 square pixels give 3.
float pixelRadius(const DetectedDot& dot) { return std::sqrt(dot.area / kPi); }

float distance(const VIO::V2& a, const VIO::V2& b) { return AR::Math::length(VIO::V2(a - b)); }

bool insideImage(const Image24& image, int x, int y) {
    return x >= 0 && y >= 0 && x < image.size().getItem(0) && y < image.size().getItem(1);
}

// Five pixels in a plus around p, those inside the image.
void markPlus(Image24& image, const VIO::V2& p, const Pixel24& colour) {
    if (image.size().getItem(0) == 0) return;
    const PixelPos c = pixelOf(p);
    const int offsets[5][2] = {{0, 0}, {-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    for (const auto& o : offsets) {
        const int x = c.getItem(0) + o[0];
        const int y = c.getItem(1) + o[1];
        if (insideImage(image, x, y)) image.at(x, y) = colour;
    }
}

float cross(const VIO::V2& a, const VIO::V2& b) { return a.getItem(0) * b.getItem(1) - a.getItem(1) * b.getItem(0); }

}  // namespace

// A candidate needs a radius above 2 pixels (area over 12.6), a large-dot score above the limit
// and a pass by dotIsEmpty, tested in that order. If no dot qualifies, the frame fails and the
// matching counter goes up.
bool DotPatternDetector::findApexCandidates(const Image8& binaryIm, DetectedDots& dots, DetectedDots& apexCandidates) {
    ScopedTimer timer(stageTiming, "findApexCandidates ", &frameId);
    Image24 dbg;
    if (config.Logging.saveApexDotDetectionImages) greyToColour(binaryIm, dbg);
    for (const DotPtr& dot : dots) {
        if (pixelRadius(*dot) > 2.0f && dot->largeDotScore(spec) > config.minBigDotScore &&
            dotIsEmpty(dot, binaryIm, dbg))
            apexCandidates.push_back(dot);
    }
    if (dbg.size().getItem(0) > 0) {
        const int w = dbg.size().getItem(0);
        const int h = dbg.size().getItem(1);
        for (const DotPtr& a : apexCandidates) {
            const PixelPos p = pixelOf(a->position);
            if (p.getItem(0) > 4 && p.getItem(1) > 4 && p.getItem(0) < w - 5 && p.getItem(1) < h - 5)
                AR::CV::Draw::drawDisc(dbg, p, 4, Pixel24{0, 0, 255});
        }
        saveDebugIm(dbg, "ApexCandidates");
    }
    AR_LOG_INFO("%zu apex candidates found", size_t(apexCandidates.size()));
    if (apexCandidates.empty()) {
        stats.numFailForNoApexCandidates += 1;
        return false;
    }
    return true;
}

// Looks for an apex with exactly two base dots around it whose triangle and in-between dots fit
// the pattern, then binds all three. It goes on through the remaining apices even after a hit,
// since a second fit makes the frame ambiguous.
bool DotPatternDetector::findLargeDotMarker(const Image8& image, DetectedDots& dots, DetectedDots& apexCandidates,
                                            Detected2DCalibPattern& detection) {
    const CalibConfig::Config_DotPattern& pattern = spec.config;
    const Vec2I apexIndex(pattern.apexDotIndexX, pattern.apexDotIndexY);
    const Vec2I baseIndex[2] = {Vec2I(pattern.apexDotIndexX - 1, pattern.apexDotIndexY - 2),
                                Vec2I(pattern.apexDotIndexX + 1, pattern.apexDotIndexY - 2)};

    // Marker-dot candidates: dots that look large among their neighbours, apices excepted.
    AR::Common::Vector<const DotPtr*> markers;
    float maxScore = 0;
    for (const DotPtr& dot : dots) {
        const float score = dot->largeDotScore(spec);
        if (score > maxScore) maxScore = score;
        if (!(score > config.minBigDotScore)) continue;
        bool isApex = false;
        for (const DotPtr& a : apexCandidates) isApex = isApex || a == dot;
        // The entries point into dots, which must not be resized while markers is in use.
        if (!isApex) markers.push_back(&dot);
    }
    AR_LOG_INFO("%s Max score %f num candidates %zu", frameId.toARString().c_str(), double(maxScore),
                size_t(markers.size()));

    Image24 dbg;
    if (config.Logging.saveMarkerDetectionImages) {
        greyToColour(image, dbg);
        for (const DotPtr* m : markers) {
            const float p = (*m)->predictPixelDistToNextBigDot(spec);
            const PixelPos at = pixelOf((*m)->position);
            AR::CV::Draw::drawCircle(dbg, at, int(1.5f * p), Pixel24{0, 0, 255});
            AR::CV::Draw::drawCircle(dbg, at, int(0.5f * p), Pixel24{0, 0, 255});
            char text[21];
            std::snprintf(text, sizeof(text), "%0.4g", double(p));
            AR::CV::Draw::drawString(dbg, text, at, Pixel24{0, 128, 0});
        }
        saveDebugIm(dbg, "LargeDotCandidateSearchRanges");
    }

    for (const DotPtr& apex : apexCandidates) {
        const VIO::V2 A = apex->position;
        const double p = apex->predictPixelDistToNextBigDot(spec);
        const DotPtr* base[2] = {nullptr, nullptr};
        int numBase = 0;
        for (const DotPtr* m : markers) {
            const double d = distance((*m)->position, A);
            // A base dot must lie within 50% of the predicted distance: for p = 44.7, between 22.4
            // and 67.1 pixels.
            if (0.5 * p < d && d < 1.5 * p) {
                // numBase counts on past 2 while base stores two, so a third dot in the ring rules
                // this apex out.
                if (numBase < 2) base[numBase] = m;
                ++numBase;
            }
        }
        if (numBase != 2) continue;
        VIO::V2 B1 = (*base[0])->position;
        VIO::V2 B2 = (*base[1])->position;
        const float s12 = distance(B1, B2);
        const float s1 = distance(B1, A);
        const float s2 = distance(B2, A);
        const float largest = std::fmax(s12, std::fmax(s1, s2));
        const float smallest = std::fmin(s12, std::fmin(s1, s2));
        // Seen head-on the sides are 2, sqrt(5) and sqrt(5) spacings, a ratio of 1.12; the limit
        // of 1.5 leaves room for perspective. Written as a negation, the test below also refuses
        // the NaN that three coinciding dots would give.
        const float ratio = largest / smallest;
        AR_LOG_INFO("Separations (%g,%g,%g) max/min ratio %g", double(s12), double(s1), double(s2), double(ratio));
        if (!(ratio < 1.5f)) continue;
        // A dot must sit between the base dots, and one between the apex and the base.
        const VIO::V2 m = (B1 + B2) * 0.5f;
        // m is where cell (apexDotIndexX, apexDotIndexY - 2) should appear; with a base radius of
        // 6 pixels, a neighbour must lie less than 8 pixels from it.
        if (!((*base[0])->distToClosestNeighbor(m) < pixelRadius(**base[0]) + 2)) continue;
        // h is the expected place of the cell between the apex and m, one row from each.
        const VIO::V2 h = (A + m) * 0.5f;
        if (!(apex->distToClosestNeighbor(h) < pixelRadius(*apex) + 2)) continue;
        markPlus(dbg, m, Pixel24{0, 255, 0});
        markPlus(dbg, h, Pixel24{0, 128, 0});
        if (dbg.size().getItem(0) > 0) AR::CV::Draw::drawDisc(dbg, pixelOf(A), 2, Pixel24{0, 255, 0});

        // Reached only by an apex that passed the geometry tests. The marker bound earlier stays
        // in detection, and detect discards it on failure.
        if (detection[apexIndex].myDetection2D) {
            AR_LOG_INFO("2 apex candidates found");
            saveDebugIm(dbg, "Fail-2ApicesFound");
            stats.numFailForMultipleApexCandidates += 1;
            return false;
        }

        // Seen from the camera, the base dot of column apexDotIndexX - 1 lies on the
        // positive side of the apex-to-base direction.
        const VIO::V2 s = (B1 - A) + (B2 - A);
        // With A at (0, 0), B1 at (10, 20) and B2 at (-10, 20), s is (0, 40) and cross(s, B1 - A)
        // is -400, so the two are swapped and (-10, 20) goes to column apexDotIndexX - 1.
        if (cross(s, B1 - A) < 0) {
            std::swap(base[0], base[1]);
            std::swap(B1, B2);
        }
        // Up to rounding, the two cross products are negatives of each other, so the product
        // reaches 0 only if the apex and both base dots are collinear.
        if (!(cross(s, B1 - A) * cross(s, B2 - A) < 0))
            AR::Common::logError(
                "AR::Math::dot(vectorToOthers[0], perpendicular) * AR::Math::dot(vectorToOthers[1], perpendicular) < 0",
                __FILE__, __PRETTY_FUNCTION__, __LINE__);
        detection[apexIndex].assignDot(apex);
        detection[baseIndex[0]].assignDot(*base[0]);
        detection[baseIndex[1]].assignDot(*base[1]);
    }

    if (detection[apexIndex].myDetection2D) {
        saveDebugIm(dbg, "ApexFindSuccess");
        return true;
    }
    AR_LOG_INFO("0 apex candidates found");
    saveDebugIm(dbg, "Fail-NoApicesFound");
    stats.numFailForNoApexCandidatesWithNeighbors += 1;
    return false;
}

// Chooses among the source's unbound neighbours, not among all dots. The nearest must be within a
// fifth of the step and under half the distance of the runner-up: at step 20, distances 3 and 10
// bind, while 3 and 5 leave the cell AMBIGUOUS.
bool DotPatternDetector::tryAssignDot(const DetectedDot& source, const VIO::V2& prediction,
                                      MatchToPattern& target) const {
    float best = std::numeric_limits<float>::infinity();
    // With one free neighbour this stays infinite, so the distance limit alone decides; with none,
    // best is infinite as well and nothing binds.
    float second = std::numeric_limits<float>::infinity();
    DotPtr* bestDot = nullptr;
    for (DotPtr* n : source.neighbors) {
        if ((*n)->isAssignedToPattern()) continue;
        const float d = distance((*n)->position, prediction);
        if (d < best) {
            second = best;
            best = d;
            bestDot = n;
        } else if (d < second) {
            second = d;
        }
    }
    const float step = distance(source.position, prediction);
    if (best < 0.5f * second && best <= 0.2f * step) {
        target.assignDot(*bestDot);
        return true;
    }
    if (best <= 0.2f * step) {
        target.status = MatchToPattern::AMBIGUOUS;
        return false;
    }
    const float px = prediction.getItem(0);
    const float py = prediction.getItem(1);
    if (px < 2 || px >= float(imageConfig.width - 2) || py < 2 || py >= float(imageConfig.height - 2)) {
        target.status = MatchToPattern::OUTSIDE_IMAGE;
        return false;
    }
    // For a prediction inside the image, a nearest dot between 0.2 and 1 step away leaves the
    // status unchanged; at step 20 that is over 4 and up to 20 pixels.
    if (best > step) target.status = MatchToPattern::NO_MATCH_CANDIDATES;
    return false;
}

// The two cells must be an even number of columns and rows apart, so that the halved sum names the
// cell midway: (4, 3) and (6, 3) give (5, 3).
bool DotPatternDetector::assignDotBetweenPair(const MatchToPattern& d1, const MatchToPattern& d2,
                                              Detected2DCalibPattern& detection) const {
    if (!(d1.myDetection2D && d2.myDetection2D)) {
        AR::Common::logError("d1.myDetection2D && d2.myDetection2D", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return false;
    }
    const Vec2I l1 = d1.location();
    const Vec2I l2 = d2.location();
    const Vec2I target((l1.getItem(0) + l2.getItem(0)) / 2, (l1.getItem(1) + l2.getItem(1)) / 2);
    MatchToPattern& assignee = detection[target];
    if (assignee.myDetection2D) {
        AR::Common::logError("!assignee.myDetection2D", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return false;
    }
    const VIO::V2 prediction = (d1.myDetection2D->position + d2.myDetection2D->position) * 0.5f;
    return tryAssignDot(*d1.myDetection2D, prediction, assignee);
}

// Completes a parallelogram: the target is d1 + d3 - d2 in grid indices and likewise in pixels.
// From (4, 3), (5, 3) and (5, 4) comes (4, 4). The dot is sought among the neighbours of d1, so d1
// should be next to the target.
bool DotPatternDetector::assignDotBetween3(const MatchToPattern& d1, const MatchToPattern& d2,
                                           const MatchToPattern& d3, Detected2DCalibPattern& detection) const {
    if (!(d1.myDetection2D && d2.myDetection2D && d3.myDetection2D)) {
        AR::Common::logError("d1.myDetection2D && d2.myDetection2D", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return false;
    }
    const Vec2I target(d1.location().getItem(0) + d3.location().getItem(0) - d2.location().getItem(0),
                       d1.location().getItem(1) + d3.location().getItem(1) - d2.location().getItem(1));
    if (!spec.isInsideGrid(target)) return false;
    MatchToPattern& assignee = detection[target];
    if (assignee.myDetection2D) {
        AR::Common::logError("!assignee.myDetection2D", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return false;
    }
    const VIO::V2 prediction =
        d1.myDetection2D->position + d3.myDetection2D->position - d2.myDetection2D->position;
    return tryAssignDot(*d1.myDetection2D, prediction, assignee);
}

// Extrapolates along a grid line: two bound cells in line with this one predict it as 2 * near -
// far. With near at x = 120 and far at x = 100, the dot is expected at 140. If one direction binds
// nothing, the next is tried.
bool DotPatternDetector::tryFindAssignmentToPatternDot(MatchToPattern& patternDot, Detected2DCalibPattern& detection) {
    if (patternDot.myDetection2D) {
        AR::Common::logError("!patternDot.myDetection2D", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return false;
    }
    const Vec2I L = patternDot.location();
    for (const Vec2I& o : spec.gridNeighbourOffsets) {
        const Vec2I near(L.getItem(0) + o.getItem(0), L.getItem(1) + o.getItem(1));
        const Vec2I far(L.getItem(0) + 2 * o.getItem(0), L.getItem(1) + 2 * o.getItem(1));
        // If far is inside, near lies between it and this cell and is inside too.
        if (!spec.isInsideGrid(far)) continue;
        const MatchToPattern& n1 = detection[near];
        const MatchToPattern& n2 = detection[far];
        if (!(n1.myDetection2D && n2.myDetection2D)) continue;
        const VIO::V2 prediction = n1.myDetection2D->position * 2.0f - n2.myDetection2D->position;
        if (tryAssignDot(*n1.myDetection2D, prediction, patternDot)) return true;
    }
    return false;
}

// One pass over the grid, returning the number of cells bound. Cells bound early in the pass
// already serve as near or far for later ones, so filling runs on towards higher indices within a
// pass but may need several passes the other way.
int DotPatternDetector::tryAssignAllDots(const Image8& image, Detected2DCalibPattern& detection) {
    int numAssigned = 0;
    for (int x = 0; x < detection.dotsX(); ++x) {
        for (int y = 0; y < detection.dotsY(); ++y) {
            MatchToPattern& cell = detection[Vec2I(x, y)];
            if (!cell.myDetection2D && tryFindAssignmentToPatternDot(cell, detection)) ++numAssigned;
        }
    }
    if (numAssigned == 0 && config.Logging.savePatternDetectionImages) {
        Image24 colour;
        greyToColour(image, colour);
        spec.drawAssignment(detection, colour);
        saveDebugIm(colour, String().format("Pattern-numAssigned%d", numAssigned));
    }
    return numAssigned;
}

// Grows the grid from the marker: first the cell between the base dots, then the one between that
// and the apex, then a corner that completes a block of four. Each step needs the cells bound
// before it.
bool DotPatternDetector::findPattern(const Image8& image, DetectedDots& dots, DetectedDots& apexCandidates,
                                     Detected2DCalibPattern& detection) {
    if (!findLargeDotMarker(image, dots, apexCandidates, detection)) return false;
    const int ax = spec.config.apexDotIndexX;
    const int ay = spec.config.apexDotIndexY;
    const MatchToPattern& apex = detection[Vec2I(ax, ay)];
    const MatchToPattern& baseLeft = detection[Vec2I(ax - 1, ay - 2)];
    const MatchToPattern& baseRight = detection[Vec2I(ax + 1, ay - 2)];
    const MatchToPattern& between = detection[Vec2I(ax, ay - 2)];
    const MatchToPattern& below = detection[Vec2I(ax, ay - 1)];
    // The order matters: the second call uses between, which the first one binds, and || skips the
    // second call if the first fails.
    if (!assignDotBetweenPair(baseLeft, baseRight, detection) || !assignDotBetweenPair(apex, between, detection)) {
        AR_LOG_INFO("Pattern detect failed because could not find dots between marker dots");
        stats.numFailForNoIntermediateDots += 1;
        return false;
    }
    // The cells so far form one row and one column. One more on either side gives a second row and
    // a second column with two adjacent cells, from which extrapolation can reach cells off those
    // first two lines.
    if (!assignDotBetween3(baseLeft, between, below, detection) &&
        !assignDotBetween3(baseRight, between, below, detection)) {
        AR_LOG_WARNING("Pattern detect failed because could not find an extra dots near marker dots (we need a block "
                       "of 4 for the rest of the grid detect to work)");
        stats.numFailForNoIntermediateDots += 1;
        return false;
    }
    // The loop ends because each further round has bound at least one cell of a finite grid. A
    // first round without any is a failure; a later one means the grid is filled as far as it will
    // go.
    for (int iteration = 0;; ++iteration) {
        const int numAssigned = tryAssignAllDots(image, detection);
        AR_LOG_INFO("Iteration %d numAssigned %d", iteration, numAssigned);
        if (numAssigned > 0) continue;
        if (iteration == 0) {
            AR_LOG_WARNING("Pattern detect failed because 0 dots were assigned to the pattern on the first iteration");
            stats.numFailForNoAssignedDots += 1;
            return false;
        }
        return true;
    }
}

}  // namespace VIOCalib
