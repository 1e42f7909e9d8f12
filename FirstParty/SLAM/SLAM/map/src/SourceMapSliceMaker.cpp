/*
 * Selects the part of a map to work on: all of it, the surroundings of one keyframe, or the
 * keyframes that a set of points votes for. The public methods follow the same path: reset the
 * slice, add primary keyframes with their secondaries up to a limit, then collect the points these
 * keyframes see. Keyframes must be complete before addReferencedMapPoints runs, because it reads
 * the keyframe list of the slice, and its order decides which ones count under a limit. The slot
 * masks of the slice prevent duplicates along the way.
 */
#include "SLAM/map/SourceMapSliceMaker.h"

#include "SLAM/map/SourceMap.h"

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"

#include <algorithm>

namespace SLAM {

namespace {

// Neighbour lists of one slice, kept per thread so that repeated slices
// allocate nothing once the lists have grown.
struct NeighbourScratch {
    // Two lists are needed because the second ring walks through candidates while neighbours is
    // refilled for each of them.
    MapGraph::ConnectivityMap candidates;
    MapGraph::ConnectivityMap neighbours;
};

NeighbourScratch& neighbourScratch() {
    static thread_local NeighbourScratch scratch;
    return scratch;
}

// Votes and graph edges carry only a unique id; the keyframe found here supplies the full id with
// its slot.
const SourceKeyframe* keyframeOf(const SourceMap& map, uint16_t uniqueId) {
    return map.getKeyframeSet().getKeyframe(KeyframeId(KeyframeId::UniqueId(uniqueId)));
}

// Appends the keyframe and, for a primary, the secondaries of its group.
void addWithSecondaries(const SourceMap& map, const SourceKeyframe& keyframe, SourceMapSlice& slice,
                        bool reportMissingSecondary) {
    // The id comes from the keyframe itself, so it carries the slot that the mask of the slice
    // needs.
    slice.addKeyframe(keyframe.getId());
    if (!keyframe.isPrimaryCamera()) return;
    // A primary without a group is added alone.
    const KeyframeIdStereoVector* group = map.findStereoKeyframeGroup(keyframe.getId().uniqueId.get());
    if (!group) return;
    for (uint32_t i = 0; i < group->size(); ++i) {
        const SourceKeyframe* secondary = map.getKeyframeSet().getKeyframe((*group)[i]);
        if (!secondary) {
            if (reportMissingSecondary) {
                AR::Common::logError("map->getKeyframeSet().getKeyframe(id)", __FILE__, __PRETTY_FUNCTION__, __LINE__);
            }
            continue;
        }
        slice.addKeyframe(secondary->getId());
    }
}

// Adds the map-graph neighbours of `from` that are primaries not yet in the
// slice, while count < maxKeyframes.
void addNeighbourPrimaries(const SourceMap& map, uint16_t from, unsigned int maxKeyframes, int minWeight,
                           float minWeightRatio, MapGraph::ConnectivityMap& neighbours, SourceMapSlice& slice,
                           unsigned int& count, bool reportMissingSecondary) {
    map.getMapGraph().getConnectivityMap(from, static_cast<int>(maxKeyframes), minWeight, minWeightRatio, neighbours);
    for (uint32_t i = 0; i < neighbours.size() && count < maxKeyframes; ++i) {
        const SourceKeyframe* keyframe = keyframeOf(map, neighbours[i].first);
        if (!keyframe) continue;
        const uint32_t slot = keyframe->getId().slot.get();
        // The range test protects the mask access that follows. Since added keyframes are marked
        // at once, a neighbour reached from several keyframes is taken only the first time.
        if (slot >= slice.getKeyframeMask().size() || slice.getKeyframeMask().get(slot)) continue;
        if (!keyframe->isPrimaryCamera()) continue;
        addWithSecondaries(map, *keyframe, slice, reportMissingSecondary);
        // Counts primaries only, so a slice can hold more than maxKeyframes ids once secondaries
        // are included.
        ++count;
    }
}

}  // namespace

// Collects the points behind the inlier observations of the first maxKeyframes ids in the slice,
// secondaries included, where 0 means all of them. Does nothing if points are switched off, the
// map is null or the slice has no keyframes.
void SourceMapSliceMaker::addReferencedMapPoints(const SourceMap* map, size_t maxKeyframes,
                                                 SourceMapSlice& slice) const {
    if (!addMapPoints || !map || slice.getKeyframeIds().size() == 0) return;
    const KeyframeIdVector& ids = slice.getKeyframeIds();
    // With 10 ids, a maximum of 0 or 25 gives 10, and a maximum of 4 gives the first 4.
    const size_t numKeyframes = maxKeyframes == 0 || maxKeyframes > ids.size() ? ids.size() : maxKeyframes;
    for (size_t k = 0; k < numKeyframes; ++k) {
        const SourceKeyframe* keyframe = map->getKeyframeSet().getKeyframe(ids[static_cast<uint32_t>(k)]);
        AR_ASSERT(keyframe!=NULL);
        if (!keyframe) continue;
        const SourceKeyframe::ObservationVector& observations = keyframe->getObservations();
        for (uint32_t i = 0; i < observations.size(); ++i) {
            const SourceKeyframe::Observation& o = observations[i];
            if (!o.isInlier) continue;
            // The slot is the index into the mask, so without one the duplicate test below would
            // be meaningless.
            if (!o.mapPointId.isSlotValid()) {
                AR_LOG_WARNING("SourceMapSliceMaker::addAllReferencedMapPoints(): slot of map point %d is invalid",
                               static_cast<int>(o.mapPointId.uniqueId.get()));
                continue;
            }
            // Neighbouring keyframes see many of the same points; addMapPoint marks the slot, so
            // each point is listed once.
            if (slice.hasMapPointSlot(o.mapPointId.slot.get())) continue;
            const SourceMapPoint* point = map->getMapPointSet().getMapPoint(o.mapPointId);
            if (!point) continue;
            slice.addMapPoint(point->getId());
        }
    }
}

// Takes primaries in container order until the limit is reached. Secondaries come along with their
// primary and do not count towards the limit.
void SourceMapSliceMaker::makeFull(SourceMap* map, SourceMapSlice& slice) {
    slice.reset(map);
    if (!map) return;
    const SourceKeyframeVectorWithUniqueId& keyframes = map->getKeyframeSet().getKeyframes();
    uint32_t numPrimaries = 0;
    for (SourceKeyframeVectorWithUniqueId::const_iterator it = keyframes.begin(); it != keyframes.end(); ++it) {
        if ((*it)->isPrimaryCamera()) ++numPrimaries;
    }
    const uint32_t limit = std::min(numPrimaries, MAX_FULL_SLICE_KEYFRAMES);
    uint32_t added = 0;
    for (SourceKeyframeVectorWithUniqueId::const_iterator it = keyframes.begin(); it != keyframes.end() && added < limit;
         ++it) {
        // Skipped here because a secondary enters the slice through the group of its primary.
        if (!(*it)->isPrimaryCamera()) continue;
        addWithSecondaries(*map, **it, slice, false);
        ++added;
    }
    addReferencedMapPoints(map, 0, slice);
}

// Collects the graph neighbours of the master's stereo group, ranks them by weight and adds them
// until maxKeyframes primaries are in. An unknown master or a null map leaves the slice empty.
// maxKeyframesForPoints limits only the keyframes whose points are collected.
void SourceMapSliceMaker::makeFromKeyframeNeighbours(SourceMap* map, KeyframeId master,
                                                     unsigned int maxKeyframesForPoints, unsigned int maxKeyframes,
                                                     int minWeight, float minWeightRatio, bool secondRing,
                                                     SourceMapSlice& slice) const {
    slice.reset(map);
    if (!map || !map->getKeyframeSet().getKeyframe(master)) return;
    NeighbourScratch& scratch = neighbourScratch();
    MapGraph::ConnectivityMap& candidates = scratch.candidates;
    // The list belongs to the thread and still holds the candidates of the previous slice.
    candidates.clear();
    // The cameras of a group can have different neighbours, so the lists of all of them are
    // joined, and a keyframe may appear more than once.
    const KeyframeIdStereoVector group = map->getStereoPairKeyframeIds(master);
    for (uint32_t i = 0; i < group.size(); ++i) {
        map->getMapGraph().getConnectivityMap(group[i].uniqueId.get(), static_cast<int>(maxKeyframes), minWeight,
                                              minWeightRatio, scratch.neighbours);
        candidates.append(scratch.neighbours.begin(), scratch.neighbours.end());
    }
    // One entry per keyframe with its smallest weight, then heaviest first.
    std::sort(candidates.begin(), candidates.end());
    // unique drops only adjacent repeats, hence the sort by id beforehand. Within one id the
    // smaller weight sorts first and is the one kept.
    MapGraph::ConnectivityMap::iterator last =
        std::unique(candidates.begin(), candidates.end(),
                    [](const std::pair<uint16_t, int>& a, const std::pair<uint16_t, int>& b) { return a.first == b.first; });
    candidates.erase(last, candidates.end());
    // Equal weights keep their ascending id order. Joined lists of (7,30), (9,50), (7,20), (4,20)
    // shrink to (4,20), (7,20), (9,50) and end up as (9,50), (4,20), (7,20).
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const std::pair<uint16_t, int>& a, const std::pair<uint16_t, int>& b) {
                         return a.second > b.second;
                     });

    unsigned int count = 0;
    for (uint32_t i = 0; i < candidates.size() && count < maxKeyframes; ++i) {
        const SourceKeyframe* keyframe = keyframeOf(*map, candidates[i].first);
        if (!keyframe) continue;
        // A secondary stands for its group, so its primary is added in its place.
        if (!keyframe->isPrimaryCamera()) {
            const KeyframeId* primary = map->findPrimaryOfSecondary(candidates[i].first);
            if (!primary) continue;
            keyframe = map->getKeyframeSet().getKeyframe(*primary);
            if (!keyframe) continue;
        }
        // A primary can be reached both directly and through its secondary, or through two
        // secondaries; only the first, heaviest route adds it.
        if (slice.hasKeyframeSlot(keyframe->getId().slot.get())) continue;
        addWithSecondaries(*map, *keyframe, slice, false);
        ++count;
    }

    // Fills the remaining places with neighbours of the candidates, beginning with those of the
    // heaviest one.
    if (secondRing && count < maxKeyframes && candidates.size() > 0) {
        for (uint32_t i = 0; i < candidates.size() && count < maxKeyframes; ++i) {
            addNeighbourPrimaries(*map, candidates[i].first, maxKeyframes, minWeight, minWeightRatio,
                                  scratch.neighbours, slice, count, false);
        }
    }
    addReferencedMapPoints(map, maxKeyframesForPoints, slice);
}

// An empty map yields a default id as master, for which no neighbours are gathered.
void SourceMapSliceMaker::makeFromFirstKeyframeNeighbours(SourceMap* map, unsigned int maxKeyframesForPoints,
                                                          unsigned int maxKeyframes, int minWeight,
                                                          float minWeightRatio, bool secondRing,
                                                          SourceMapSlice& slice) const {
    makeFromKeyframeNeighbours(map, findMaster(map, true), maxKeyframesForPoints, maxKeyframes, minWeight,
                               minWeightRatio, secondRing, slice);
}

void SourceMapSliceMaker::makeFromLastKeyframeNeighbours(SourceMap* map, unsigned int maxKeyframesForPoints,
                                                         unsigned int maxKeyframes, int minWeight,
                                                         float minWeightRatio, bool secondRing,
                                                         SourceMapSlice& slice) const {
    makeFromKeyframeNeighbours(map, findMaster(map, false), maxKeyframesForPoints, maxKeyframes, minWeight,
                               minWeightRatio, secondRing, slice);
}

// Picks the smallest unique id other than 0, or the largest one if first is false. Ids 0, 3 and 8
// give 3 and 8. With 0 as the only id, the first search returns an invalid id and the last search
// returns 0. The validity test lets the first suitable id in, since master starts out invalid.
KeyframeId SourceMapSliceMaker::findMaster(const SourceMap* map, bool first) {
    KeyframeId master;
    if (!map) return master;
    const SourceKeyframeVectorWithUniqueId& keyframes = map->getKeyframeSet().getKeyframes();
    for (SourceKeyframeVectorWithUniqueId::const_iterator it = keyframes.begin(); it != keyframes.end(); ++it) {
        const KeyframeId& id = (*it)->getId();
        if (first) {
            // Unique id 0 is never the first keyframe's master.
            if (id.uniqueId.get() != 0 && (!master.isUniqueIdValid() || id.uniqueId < master.uniqueId)) master = id;
        } else if (!master.isUniqueIdValid() || id.uniqueId > master.uniqueId) {
            master = id;
        }
    }
    return master;
}

// Lets the points vote for keyframes, takes the primaries with enough votes and, if expand is set,
// fills up with their graph neighbours. Without a voter there are no votes and the slice stays
// empty.
void SourceMapSliceMaker::makeFromPoints(SourceMap* map, const MapPointIdVector& points, size_t maxKeyframes,
                                         float minVoteRatio, SourceMapSlice& slice, bool expand) {
    overallTiming.beginSection(true);
    sectionTiming.beginSection(true);
    slice.reset(map);
    // The votes are kept in a member, so those of an earlier call have to go before a new vote or
    // an early return.
    votes.clear();
    sectionTiming.endSection();
    // One timer serves all phases, so its duration is read before the next section begins.
    const float resetMs = sectionTiming.getDurationMilliseconds(false);
    if (!map) return;

    sectionTiming.beginSection(true);
    if (map->getMapVoter()) map->getMapVoter()->vote(points, votes);
    sectionTiming.endSection();
    const float voteMs = sectionTiming.getDurationMilliseconds(false);

    sectionTiming.beginSection(true);
    const SourceKeyframeSet& keyframes = map->getKeyframeSet();
    size_t numPrimaryVotes = 0;
    for (uint32_t i = 0; i < votes.size(); ++i) {
        const SourceKeyframe* keyframe = keyframeOf(*map, votes[i].keyframeId);
        if (keyframe && keyframe->isPrimaryCamera()) ++numPrimaryVotes;
    }
    const size_t limit = std::min(numPrimaryVotes, maxKeyframes);
    // The bar is relative to the first entry: 45 votes and a ratio of 0.25 give 11.25, cut down to
    // 11. The size test keeps votes[0] from being read in an empty list.
    const int threshold = votes.size() > 0 ? static_cast<int>(static_cast<float>(votes[0].votes) * minVoteRatio) : 0;
    for (size_t i = 0; i < limit; ++i) {
        const MapVoter::KfIdCount& vote = votes[static_cast<uint32_t>(i)];
        // Stopping here instead of skipping relies on the votes being listed in descending order.
        if (static_cast<int>(vote.votes) < threshold) break;
        const SourceKeyframe* keyframe = keyframeOf(*map, vote.keyframeId);
        if (!keyframe) {
            AR_LOG_INFO("SourceMapSliceMaker::makeFromPoints(): Cannot resolve slot for keyframe with uniqueId %d",
                        static_cast<int>(vote.keyframeId));
            continue;
        }
        const uint32_t slot = keyframe->getId().slot.get();
        // The mask was sized from the slots of the map in reset, so a slot beyond it does not fit
        // the map the slice was made for.
        if (slot >= slice.getKeyframeMask().size()) {
            AR_LOG_ERROR("SourceMapSliceMaker::makeFromPoints(): keyframe with uniqueId %zu has slot %zu, but the map "
                         "has only %zu slots",
                         static_cast<size_t>(vote.keyframeId), static_cast<size_t>(slot),
                         static_cast<size_t>(keyframes.getKeyframes().numSlots()));
            continue;
        }
        if (!keyframe->isPrimaryCamera()) continue;
        addWithSecondaries(*map, *keyframe, slice, true);
    }

    if (expand && slice.getKeyframeIds().size() > 0) {
        // Counts the primaries again, because the list also contains secondaries, which do not use
        // up the limit.
        unsigned int count = 0;
        for (uint32_t i = 0; i < slice.getKeyframeIds().size(); ++i) {
            const SourceKeyframe* keyframe = keyframes.getKeyframe(slice.getKeyframeIds()[i]);
            if (keyframe && keyframe->isPrimaryCamera()) ++count;
        }
        const unsigned int maxCount =
            maxKeyframes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<unsigned int>(maxKeyframes);
        // The list grows inside the loop. Fixing the length restricts the expansion to one ring
        // around the keyframes that were voted for.
        const uint32_t numAtStart = slice.getKeyframeIds().size();
        for (uint32_t i = 0; i < numAtStart && count < maxCount; ++i) {
            // The vote threshold serves as the minimum edge weight here, and the ratio of 0 is
            // passed in place of a relative limit. The unique id is passed by value, so the
            // growing list cannot invalidate it.
            addNeighbourPrimaries(*map, slice.getKeyframeIds()[i].uniqueId.get(), maxCount, threshold, 0.0f,
                                  neighbourScratch().neighbours, slice, count, true);
        }
    }
    sectionTiming.endSection();
    const float keyframeMs = sectionTiming.getDurationMilliseconds(false);

    sectionTiming.beginSection(true);
    // Passing 0 collects points from all keyframes of the slice, including those added by the
    // expansion.
    addReferencedMapPoints(map, 0, slice);
    sectionTiming.endSection();
    const float pointMs = sectionTiming.getDurationMilliseconds(false);
    overallTiming.endSection();

    // The first id in the list is reported as the master, or -1 if the slice is empty.
    const KeyframeIdVector& ids = slice.getKeyframeIds();
    AR_LOG_INFO("SourceMapSliceMaker::makeFromPoints(): executed in %.2f = %.2f + %.2f + %.2f + %.2f ms - Slice has "
                "%zu keyframes (master is %d) + %zu points (Map has %zu keyframes + %zu points)",
                static_cast<double>(overallTiming.getDurationMilliseconds(false)), static_cast<double>(resetMs),
                static_cast<double>(voteMs), static_cast<double>(keyframeMs), static_cast<double>(pointMs),
                static_cast<size_t>(ids.size()), ids.size() > 0 ? static_cast<int>(ids[0].uniqueId.get()) : -1,
                static_cast<size_t>(slice.getMapPointIds().size()), static_cast<size_t>(keyframes.size()),
                static_cast<size_t>(map->getMapPointSet().size()));
}

}  // namespace SLAM

