// The keyframe remover's records: per map point the observations it has
// counted with their scale and direction occupancies, per keyframe the counts
// of its high- and low-information observations.
#ifndef SLAM_MAPPER_KEYFRAMEREMOVERSYNCTASKHELPERS_H
#define SLAM_MAPPER_KEYFRAMEREMOVERSYNCTASKHELPERS_H

#include "SLAM/Mapper/KeyframeRemoverSyncTask/ScaleAndAngularHistograms.h"

#include "SLAM/config/Config_Vesko.h"
#include "SLAM/common/MapIdentifiers.h"

#include "AR/Common/BitField.h"
#include "AR/Common/Vector.h"
#include "AR/Math/Vector.h"

#include <cstdint>

namespace SLAM {
namespace Mapper {
namespace KeyframeRemoverSyncTaskHelpers {

class MapPointData {
public:
    explicit MapPointData(Config_Vesko& config);
    MapPointData(const MapPointData&) = delete;
    MapPointData& operator=(const MapPointData&) = delete;

    // Forgets every counted observation: the next scoring counts them anew.
    void reset();
    // Not counted yet; grows the bit field to the id.
    bool isNewObservation(const ObservationId& id);
    void rememberObservation(const ObservationId& id, const KeyframeId& keyframe);
    // Distances and unit directions, one each per new observation.
    void updateHistogram(const AR::Common::Vector<float>& distvals,
                         const AR::Common::Vector<AR::Math::Vec3F>& veclist);

    // Index-aligned with keyframeIds.
    AR::Common::Vector<float> scaleScores;
    AR::Common::Vector<float> angularScores;
    AR::Common::Vector<uint16_t> keyframeIds;
    // Camera centres of observations accepted in this run, not yet binned.
    AR::Common::Vector<AR::Math::Vec3F> pendingCameraCentres;
    bool scoresOutdated;
    uint32_t numHistogramUpdates;
    AR::Common::BitField countedObservations;
    ScaleHistogram scaleHistogram;
    AngularHistogram angularHistogram;

private:
    void growTo(const ObservationId& id);
};

class KeyframeData {
public:
    KeyframeData() : weight(1.0f), numLowInfoObservns(0), numHighInfoObservns(0) {}

    // A count never goes below 0: such a change is reported and not made.
    void changeLowInfoObservns(int delta);
    void changeHighInfoObservns(int delta);
    int32_t getNumLowInfoObservns() const { return numLowInfoObservns; }
    int32_t getNumHighInfoObservns() const { return numHighInfoObservns; }

    float weight;

private:
    int32_t numLowInfoObservns;
    int32_t numHighInfoObservns;
};

}  // namespace KeyframeRemoverSyncTaskHelpers
}  // namespace Mapper
}  // namespace SLAM

#endif
