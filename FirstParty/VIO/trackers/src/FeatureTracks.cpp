/*
 * Keeps a short history of pixel positions per feature id, in one hash map for each of two
 * cameras, for debugging. The add() overloads adapt three kinds of feature list to addFeatures(),
 * which filters the observations and passes them to addFeatureObservation(). getFeatureTrack()
 * reads a history back, and both directions go through mapOf() to choose the camera's map.
 */
#include "VIO/trackers/FeatureTracks.h"

#include "AR/Common/LogError.h"

namespace VIO {

namespace {

constexpr uint32_t kInitialBuckets = 16;

}  // namespace

DebugHelper::FeatureTracks::FeatureTracks() : tracks0(kInitialBuckets), tracks1(kInitialBuckets) {}

// Any index other than 0 or 1 is logged and gives null, which both callers check before using the
// map.
const DebugHelper::FeatureTracks::TrackMap* DebugHelper::FeatureTracks::mapOf(int camIdx) const {
    if (camIdx == 0) return &tracks0;
    if (camIdx == 1) return &tracks1;
    AR::Common::logError("camIdx >= 0 && camIdx < int(tracks.size())", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    return nullptr;
}

void DebugHelper::FeatureTracks::addFeatureObservation(int featureId, int frame, int camIdx,
                                                       const AR::CV::PixelPos& pos, bool flag) {
    TrackMap* map = const_cast<TrackMap*>(mapOf(camIdx));
    if (!map) return;
    // insert() leaves an existing entry alone and returns it, so this one call both finds a known
    // id and starts an empty track for a new one.
    auto entry = map->insert(TrackMap::value_type(featureId, FeatureTrack()));
    if (entry.first == map->end()) return;
    FeatureTrack& track = entry.first->second;
    FeatureObservation observation;
    observation.frame = frame;
    observation.pos = pos;
    observation.flag = flag;
    if (track.size() < MAX_OBSERVATIONS) {
        track.push_back(observation);
        return;
    }
    // A full track drops its oldest observation and stays in order of arrival. With room for
    // three, a b c followed by d becomes b c d.
    for (uint32_t i = 1; i < MAX_OBSERVATIONS; ++i) track[i - 1] = track[i];
    track[MAX_OBSERVATIONS - 1] = observation;
}

template <class GET>
void DebugHelper::FeatureTracks::addFeatures(const ImgPyramids& pyramids, int frame, uint32_t numFeatures,
                                             GET feature) {
    if (pyramids.numImgPyramids() != uint32_t(NUM_CAMERAS))
        AR::Common::logError("Pyrs.numImgPyramids() == tracks.size()", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    for (int c = 0; c < NUM_CAMERAS; ++c) {
        // A missing camera has no observations to give.
        if (!pyramids.isAvailable(c)) continue;
        const FrameId frameId = pyramids.getImgPyramid(c).getFrameId();
        for (uint32_t k = 0; k < numFeatures; ++k) {
            const FeatureBase& f = feature(k);
            if (uint32_t(c) >= f.getTracks().size()) continue;
            const FeatureBase::TrackInOneCamera& track = f.getTracks()[uint32_t(c)];
            // A feature is recorded when it was tracked in this very frame or when its track is
            // marked as an outlier; one that is neither has no position worth keeping.
            if (!track.getTrackStatus(frameId) && !track.isOutlier()) continue;
            // The conversion to int cuts off the fraction, so a measurement at 12.9 is stored as
            // pixel 12.
            const V2& pix = track.getCurrentMeasurement().pix;
            addFeatureObservation(f.getId(), frame, c, AR::CV::PixelPos(int(pix.getItem(0)), int(pix.getItem(1))),
                                  true);
        }
    }
}

void DebugHelper::FeatureTracks::add(const ImgPyramids& pyramids, int frame, const InStateFeatureVector& features) {
    addFeatures(pyramids, frame, features.size(), [&features](uint32_t k) -> const FeatureBase& { return features[k]; });
}

void DebugHelper::FeatureTracks::add(const ImgPyramids& pyramids, int frame,
                                     const OutStateFeaturePtrVector& features) {
    addFeatures(pyramids, frame, features.size(),
                [&features](uint32_t k) -> const FeatureBase& { return *features[k]; });
}

void DebugHelper::FeatureTracks::add(const ImgPyramids& pyramids, int frame, const FeatureBasePtrVector& features) {
    addFeatures(pyramids, frame, features.size(),
                [&features](uint32_t k) -> const FeatureBase& { return *features[k]; });
}

// An unknown id or camera gives the shared empty track, so callers can read the result without a
// null check.
const DebugHelper::FeatureTracks::FeatureTrack& DebugHelper::FeatureTracks::getFeatureTrack(int featureId,
                                                                                          int camIdx) const {
    const TrackMap* map = mapOf(camIdx);
    if (!map) return emptyTrack;
    const auto found = map->find(featureId);
    return found == map->end() ? emptyTrack : found->second;
}

}  // namespace VIO
