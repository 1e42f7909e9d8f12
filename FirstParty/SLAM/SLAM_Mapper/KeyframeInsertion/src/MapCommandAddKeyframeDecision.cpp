// Mapping mode of the mono keyframe insertion: candidates already known to the
// map (by id or by position) are dropped, and the frame's coverage and
// covisibility decide whether it becomes a keyframe.
#include "SLAM/Mapper/KeyframeInsertion/MapCommandAddKeyframe.h"

#include "SLAM/map/SourceKeyframeSet.h"
#include "SLAM/map/SourceMapPoint.h"
#include "SLAM/map/SourceMapPointSet.h"

#include "AR/CV/FASTHarris.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"

#include <cstring>

namespace SLAM {
namespace Mapper {

namespace {

// Scratch buffer that keeps its storage between calls. Each thread has its own, so commands on
// different threads do not disturb each other. Both duplicate filters use it, so one must be done
// with the flags before the other starts, and each clears it first.
AR::Common::Vector<uint8_t>& removalFlags() {
    static thread_local AR::Common::Vector<uint8_t> flags;
    return flags;
}

// The same kind of buffer for the ids handed to the voter. Its content is valid only until the
// next computeSharedObservations() on this thread.
MapPointIdVector& sharedIds() {
    static thread_local MapPointIdVector ids;
    return ids;
}

// Keeps the unflagged candidates in order.
void removeFlagged(MapPointCandidateVector& candidates, const AR::Common::Vector<uint8_t>& flags) {
    // Compacts in place; flags needs one entry per candidate. With flags 0, 1, 0, 0 the candidates
    // 0, 2 and 3 end up at 0, 1 and 2, and the list shrinks to 3. out never passes i, so no unread
    // candidate is overwritten.
    uint32_t out = 0;
    for (uint32_t i = 0; i < candidates.size(); ++i) {
        if (flags[i]) continue;
        if (out != i) candidates[out] = candidates[i];
        ++out;
    }
    candidates.resize(out);
}

}  // namespace

// Drops candidates whose requested id already exists in the map. If that point is an inlier, the
// candidate's measurement is kept as a located match, so matches may grow. Run before the
// location-based filter, this also lets the converted matches suppress nearby candidates there.
// map must not be null.
void MapCommandAddKeyframe::removeDuplicatenewMapPoints(MapPointCandidateVector& list, ObservedMapPointVector& matches,
                                                        const SourceMap* map) {
    AR_LOG_INFO("MapCommandAddKeyframe::removeDuplicateMapPoints(): Before ID based deletion %zu new MapPoints and %zu "
                "tracked MapPoints",
                size_t(list.size()), size_t(matches.size()));
    AR::Common::Vector<uint8_t>& flags = removalFlags();
    flags.clear();
    bool any = false;
    for (const MapPointCandidate& c : list) {
        uint8_t remove = 0;
        if (c.requestedId != -1) {
            const SourceMapPoint* p =
                map->getMapPointSet().getMapPoint(MapPointId(MapPointId::UniqueId(uint32_t(c.requestedId))));
            if (p != nullptr) {
                remove = 1;
                // A candidate for an outlier point is removed as well, but yields no match: the id
                // is taken, and the point should get no further observations.
                if (p->isInlier()) {
                    ObservedMapPoint m;
                    m.mapPointId = uint32_t(c.requestedId);
                    m.posPix = c.posPix;
                    m.posCam = c.posCam;
                    m.status = ObservedMapPoint::STATUS_FOUND;
                    // If this match is later given to populateMapPointMatches(), a non-zero
                    // position there overwrites the one stored in the map point.
                    m.position = c.position;
                    matches.push_back(m);
                }
            }
        }
        any = any || remove;
        flags.push_back(remove);
    }
    if (any) removeFlagged(list, flags);
    AR_LOG_INFO("MapCommandAddKeyframe::removeDuplicateMapPoints(): After ID based deletion %zu new MapPoints and %zu "
                "tracked MapPoints",
                size_t(list.size()), size_t(matches.size()));
}

// Drops candidates that lie too close to a match in the same image, then stores the mean depth of
// the rest. Matches go into the tree whatever their status, so a point that was only predicted
// also blocks its surroundings. Candidates are not compared with each other.
void MapCommandAddKeyframe::removeDuplicatenewMapPoints_LocationBased(const ObservedMapPointVector& matches,
                                                                      MapPointCandidateVector& list, int cameraIndex) {
    if (!checkCameraIndex(cameraIndex)) return;
    const Camera& camera = cameras[uint32_t(cameraIndex)];
    const float centre[2] = {0.5f * float(camera.imageSize.getItem(0)), 0.5f * float(camera.imageSize.getItem(1))};
    const float size[2] = {float(camera.imageSize.getItem(0)), float(camera.imageSize.getItem(1))};
    AR::Common::Vector<uint8_t>& flags = removalFlags();
    flags.clear();
    uint32_t numRemoved = 0;
    {
        // The tree takes its memory from the shared temporaries and receives the addresses of the
        // match positions, so matches must stay unchanged while it exists. The enclosing block
        // ends its life before the list is compacted.
        QuadTree tree(centre, size, temporaries->allocator);
        int notAdded = 0;
        for (const ObservedMapPoint& m : matches) {
            // A match the tree refuses is just counted. It cannot suppress a candidate.
            if (!tree.addPoint(&m.posPix)) ++notAdded;
        }
        if (notAdded > 0) {
            AR_LOG_INFO("MapCommandAddKeyframe::removeDuplicatenewMapPoints_LocationBased(): Failed to add %d/%zu points "
                        "to quadTree because they're ouside the image",
                        notAdded, size_t(matches.size()));
        }
        QuadTree::PointInformationVector& results = temporaries->results;
        for (const MapPointCandidate& c : list) {
            // The result vector is reused for each query; without clearing it, results[0] could
            // still be the neighbour of an earlier candidate.
            results.clear();
            uint8_t duplicate = 0;
            // A match at the very same position is returned too (distance 0).
            if (tree.getKNearestNeighboursWithDistanceNR(&c.posPix, 1, results) && results.size() > 0 &&
                results[0].distance < 3.0f) {
                const AR::Math::Vec2F& q = *results[0].pointPtr;
                AR_LOG_INFO("MapCommandAddKeyframe::removeDuplicateNewMapPoints_LocationBased(): Not adding point at "
                            "<%d, %d>, since there is already a point at <%d, %d> in current keyframe",
                            int(c.posPix.getItem(0)), int(c.posPix.getItem(1)), int(q.getItem(0)), int(q.getItem(1)));
                duplicate = 1;
                ++numRemoved;
            }
            // Pushed for kept candidates too, so that flags and list stay aligned for
            // removeFlagged().
            flags.push_back(duplicate);
        }
    }
    if (numRemoved > 0) removeFlagged(list, flags);
    // Summed after the removal, so duplicates do not influence the mean. The test on invDepth
    // avoids a division by zero. Inverse depths of 0.5 and 0.25 add 2 and 4, giving a mean of 3.
    double depthSum = 0.0;
    for (const MapPointCandidate& c : list) {
        if (c.invDepth > 0.0f) depthSum += 1.0 / double(c.invDepth);
    }
    // Written as a negated comparison so that a sum that is not a number is reported as well.
    if (!(depthSum >= 0.0)) AR::Common::logError("depthSum >= 0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    const float mean = list.size() > 0 ? float(depthSum / double(list.size())) : 0.0f;
    if (trackingResults.size() > 0 && trackingResults[0]) trackingResults[0]->meanDepthMapPointCandidates = mean;
    AR_LOG_INFO("MapCommandAddKeyframe::removeDuplicatenewMapPoints_LocationBased(): %d, map point candidates were "
                "duplicates (location based) and hence deleted in current frame",
                int(numRemoved));
    AR_LOG_INFO("MapCommandAddKeyframe::removeDuplicatenewMapPoints_LocationBased(): %d, map point candidates are "
                "remaining",
                int(list.size()));
    flags.clear();
}

// Counts located points, low-score points and new candidates per grid cell, then marks the cells
// with too few points and checks whether their image area has texture. decideFromPoints() bases
// its last test on the result.
void MapCommandAddKeyframe::computeImageCoverage(const MapPointCandidateVector& list,
                                                 const ObservedMapPointVector& matches, const AR::CV::Image8& image,
                                                 int cameraIndex) {
    // Cleared before the early returns, so a call that fails leaves zeros and not the figures of
    // the previous frame. Zero cells to fill then reads as full coverage.
    std::memset(&coverage, 0, sizeof(coverage));
    if (!checkCameraIndex(cameraIndex)) return;
    const Camera& camera = cameras[uint32_t(cameraIndex)];
    const int w = int(camera.imageSize.getItem(0));
    const int h = int(camera.imageSize.getItem(1));
    if (w <= 0 || h <= 0) return;
    for (const ObservedMapPoint& m : matches) {
        // Points found with a low score get their own counter and do not help a cell to reach its
        // required number below.
        if (m.status != ObservedMapPoint::STATUS_FOUND && m.status != ObservedMapPoint::STATUS_LOW_SCORE) continue;
        // Scales the pixel to the grid: in an image 640 wide, x = 320 falls in column GRID_WIDTH /
        // 2. Matches outside the grid are skipped silently, whereas candidates outside it are
        // logged as an error.
        const int col = int(m.posPix.getItem(0) * float(GRID_WIDTH) / float(w));
        const int row = int(m.posPix.getItem(1) * float(GRID_HEIGHT) / float(h));
        if (col < 0 || col >= GRID_WIDTH || row < 0 || row >= GRID_HEIGHT) continue;
        // Cells are numbered column by column. Every access to the coverage arrays has to use this
        // same formula.
        const int cell = row + GRID_HEIGHT * col;
        if (m.status == ObservedMapPoint::STATUS_FOUND) {
            ++coverage.located[cell];
        } else {
            ++coverage.lowScore[cell];
        }
    }
    for (const MapPointCandidate& c : list) {
        const int col = int(c.posPix.getItem(0) * float(GRID_WIDTH) / float(w));
        const int row = int(c.posPix.getItem(1) * float(GRID_HEIGHT) / float(h));
        if (!(col >= 0 && row >= 0 && col < GRID_WIDTH && row < GRID_HEIGHT)) {
            AR::Common::logError("gridPos(0) >= 0 && gridPos(1) >= 0 && gridPos(0) < GRID_WIDTH && gridPos(1) < "
                                 "GRID_HEIGHT",
                                 __FILE__, __PRETTY_FUNCTION__, __LINE__);
            continue;
        }
        ++coverage.candidates[row + GRID_HEIGHT * col];
    }
    const int imageWidth = image.size().getItem(0);
    const int imageHeight = image.size().getItem(1);
    // The cell size comes from the image actually sampled, while the counts above use the camera's
    // image size. The division rounds down, so a few pixels at the right and bottom edges may
    // belong to no cell.
    const int cellWidth = imageWidth / GRID_WIDTH;
    const int cellHeight = imageHeight / GRID_HEIGHT;
    const int frameIndex = uint32_t(cameraIndex) < frameInfos.size() ? frameInfos[uint32_t(cameraIndex)].frameIndex : -1;
    for (int row = 0; row < GRID_HEIGHT; ++row) {
        for (int col = 0; col < GRID_WIDTH; ++col) {
            const int cell = row + GRID_HEIGHT * col;
            const uint32_t n = coverage.located[cell] + coverage.candidates[cell];
            const bool border = col == 0 || row == 0 || row == GRID_HEIGHT - 1 || col == GRID_WIDTH - 1;
            // Border cells need 4 points and inner cells 6. With 5 points a border cell is done,
            // while an inner cell still has to be filled.
            if (n >= (border ? 4u : 6u)) continue;
            coverage.toFill[cell] = 1;
            ++coverage.numCellsToFill;
            // Stays 0 if the cell cannot be measured, so such a cell counts as one to fill but not
            // as promising.
            int resp = 0;
            const unsigned char* corner = image.pixels(col * cellWidth, row * cellHeight);
            // The whole cell must lie in the image; a view too small for the
            // grid has no texture to measure.
            if (corner != nullptr && cellWidth > 0 && cellHeight > 0 && (col + 1) * cellWidth <= imageWidth &&
                (row + 1) * cellHeight <= imageHeight) {
                resp = AR::CV::FASTHarris::getGradientResponse(corner, cellWidth, cellHeight,
                                                               int(image.bufferSize().getItem(0)));
            }
            AR_LOG_VERBOSE("Frame %d Gradient Response resp %d cell (%d, %d)", frameIndex, resp, col, row);
            if (resp > 5) {
                coverage.promising[cell] = 1;
                ++coverage.numPromisingCells;
                if (n > 5) ++coverage.numPromisingCellsCanBeFilled;
            }
            // Looks at located points only, so a cell that has nothing but candidates is also
            // empty. Cells that reached their required number were skipped earlier and are not
            // counted here.
            if (coverage.located[cell] == 0) ++coverage.numEmptyCells;
        }
    }
}

// Lets the map's voter count, for each keyframe, how many of the located points it shares with
// this frame. Without located points or without a voter, votes stays as passed in, so the caller
// should hand over an empty list.
void MapCommandAddKeyframe::computeSharedObservations(const ObservedMapPointVector& matches, SourceMap* map,
                                                      MapVoter::KeyframeCounts& votes) {
    coverage.numConnectedKeyframes = 0;
    MapPointIdVector& ids = sharedIds();
    ids.clear();
    for (const ObservedMapPoint& m : matches) {
        if (m.status == ObservedMapPoint::STATUS_FOUND) ids.push_back(MapPointId(MapPointId::UniqueId(m.mapPointId)));
    }
    if (ids.size() == 0 || map->getMapVoter() == nullptr) return;
    map->getMapVoter()->vote(ids, votes);
    for (const MapVoter::KfIdCount& v : votes) {
        // Stopping at the first low count relies on the votes being sorted in descending order, as
        // does the use of votes[0] in decideFromPoints(). Votes of 80, 45, 29 and 12 give 2
        // connected keyframes.
        if (v.votes <= 29) break;
        ++coverage.numConnectedKeyframes;
    }
}

// Applies its tests in a fixed order, and the first one that applies decides: an empty map, too
// little covisibility, too little movement or too few new points, many new points, and finally
// image coverage. It also refreshes coverage as a side effect.
bool MapCommandAddKeyframe::decideFromPoints(const MapPointCandidateVector& list, const ObservedMapPointVector& matches,
                                             SourceMap* map, size_t numImagePointsTracked, float relativeDistance,
                                             const SourceKeyframe& keyframe, int cameraIndex, int) {
    AR_LOG_INFO("MapCommandAddKeyframe::decideFromPoints()");
    // Returns before the coverage is computed, so coverage still holds the values of an earlier
    // call.
    if (configuration.isVIOMapping && configuration.keyframePointDecisionFlag) return true;
    const SourceKeyframe::ImageStackPtr& stack = keyframe.getCameraImage();
    if (!stack || stack->size() == 0) {
        AR::Common::logError("index<current_size", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        // Without an image the cleared figures give a coverage ratio of 1, so the frame can be
        // accepted only by a test that comes before the coverage test.
        std::memset(&coverage, 0, sizeof(coverage));
    } else {
        computeImageCoverage(list, matches, (*stack)[0], cameraIndex);
    }
    MapVoter::KeyframeCounts votes;
    computeSharedObservations(matches, map, votes);
    // Share of cells that have enough points. If a quarter of the cells still need filling, the
    // ratio is 0.75, which the last test already treats as good coverage.
    const float coverageRatio = 1.0f - float(coverage.numCellsToFill) / float(NUM_CELLS);
    const int numSharedObs = votes.size() > 0 ? int(votes[0].votes) : 0;
    const int numKeyframes = int(map->getKeyframeSet().size());
    // Must come before the covisibility test: with no keyframes in the map there is nothing to
    // share points with, and a positive threshold would keep the first keyframe from ever being
    // added.
    if (numKeyframes == 0) return true;
    const size_t newMapPts = list.size();
    const int frameIndex = uint32_t(cameraIndex) < frameInfos.size() ? frameInfos[uint32_t(cameraIndex)].frameIndex : -1;
    AR_LOG_INFO("Stats for Keyframe Selection, Frame %d : relativeDistance %f numImagePtsTracked %zu newMapPts %zu "
                "numSharedObs %d connectedKeyframes %zu numKeyframesinMap %d coverage %f numEmptyCells %zu "
                "numCellsToFill %zu numPromisingCells %zu numPromisingCellsCanBeFilled %zu",
                frameIndex, double(relativeDistance), numImagePointsTracked, newMapPts, numSharedObs,
                size_t(coverage.numConnectedKeyframes), numKeyframes, double(coverageRatio),
                size_t(coverage.numEmptyCells), size_t(coverage.numCellsToFill), size_t(coverage.numPromisingCells),
                size_t(coverage.numPromisingCellsCanBeFilled));
    // Tested before the number of new points, so a frame with many candidates is still refused if
    // it is poorly connected to the map.
    if (configuration.connectivityThresh > numSharedObs) {
        AR_LOG_INFO("Not a keyframe as it will lead to poor covisibility graph: numSharedObs %d", numSharedObs);
        return false;
    }
    if (relativeDistance < 0.04f || newMapPts <= 9) {
        AR_LOG_INFO("Not a keyframe since low relative distance or low new map pts: relDistance %f numImagePtsTracked "
                    "%zu newMapPts %zu",
                    double(relativeDistance), numImagePointsTracked, newMapPts);
        return false;
    }
    // More than 40 new points are enough by themselves. The ratio rule needs more than 35 tracked
    // points, so that a small count does not make the ratio meaningless. With 50 tracked points,
    // 26 new ones pass and 25 do not.
    if (newMapPts > 40 || (numImagePointsTracked > 35 && newMapPts > numImagePointsTracked / 2)) {
        AR_LOG_INFO("Add a keyframe since lot of new map Points: numImagePtsTracked %zu newMapPts %zu",
                    numImagePointsTracked, newMapPts);
        return true;
    }
    // Only frames with 10 to 40 new points get this far. For them a new keyframe is worth adding
    // only if more than a quarter of the cells lack points.
    if (coverageRatio >= 0.75f) {
        AR_LOG_INFO("Not a keyframe since either coverage is good or not enough new map points to increase coverage: "
                    "coverage %f numCellsToFill %zu numPromisingCells %zu numPromisingCellsCanBeFilled %zu",
                    double(coverageRatio), size_t(coverage.numCellsToFill), size_t(coverage.numPromisingCells),
                    size_t(coverage.numPromisingCellsCanBeFilled));
        return false;
    }
    AR_LOG_INFO("Add a keyframe since strict condition is satisfied");
    return true;
}

}  // namespace Mapper
}  // namespace SLAM
