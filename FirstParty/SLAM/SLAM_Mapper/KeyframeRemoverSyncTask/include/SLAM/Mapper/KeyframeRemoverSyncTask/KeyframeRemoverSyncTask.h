// Keeps a source map within its keyframe budget and free of redundant
// keyframes: after each mapper cycle that added keyframes it takes a slice
// around the newest keyframe (around the oldest once the map is over budget),
// picks candidate keyframes in it, rates how many of their observations still
// give a map point a viewing direction or distance no other keyframe gives, and
// removes at most one keyframe group, and with it the map points that only it
// observed. The per-point records carry over from run to run, so a run only
// bins the observations it has not seen yet; a record that counts a keyframe
// the map no longer holds is counted afresh.
#ifndef SLAM_MAPPER_KEYFRAMEREMOVERSYNCTASK_H
#define SLAM_MAPPER_KEYFRAMEREMOVERSYNCTASK_H

#include "SLAM/Mapper/KeyframeRemoverSyncTask/KeyframeRemoverSyncTaskHelpers.h"
#include "SLAM/Mapper/Tasks/SynchronousTask.h"

#include "SLAM/config/Config_Vesko.h"
#include "SLAM/common/MapId.h"
#include "SLAM/common/MapIdentifiers.h"
#include "SLAM/map/SourceMap.h"
#include "SLAM/map/SourceMapSlice.h"
#include "SLAM/map/SourceMapSliceMaker.h"

#include "AR/Common/BitField.h"
#include "AR/Common/FlatMap.h"
#include "AR/Common/Timing.h"
#include "AR/Common/Vector.h"
#include "AR/Math/Vector.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace SLAM {
namespace Mapper {

class KeyframeRemoverSyncTask : public SynchronousTask {
public:
    typedef AR::Common::FlatMap<uint16_t, KeyframeRemoverSyncTaskHelpers::KeyframeData> KeyframeDataMap;
    // Owned records.
    typedef AR::Common::FlatMap<uint32_t, KeyframeRemoverSyncTaskHelpers::MapPointData*> MapPointDataMap;

    explicit KeyframeRemoverSyncTask(Config_Vesko& configuration);
    ~KeyframeRemoverSyncTask() override;

    void execute(SourceMap* map) override;
    const char* getName() override { return "KeyframeRemoverSyncTask"; }
    bool isEnabled() override;

    // Candidates of the slice (or of the whole map), then the map points they observe.
    void selectRemovableKeyframes();
    void selectAllKeyframes();
    void selectAllKeyframesFromSourceMap(const SourceMap* map);
    // Per keyframe the high- and low-information observations of the
    // candidates' map points, over the slice or the whole map; the whole-map
    // form also weights the keyframes by age.
    void computeScores();
    void computeScoresFromSourceMap(const SourceMap* map);
    // True when a keyframe group was removed from the slice's map.
    bool pickAndRemoveKeyframe(bool mustRemove);
    bool removeKeyframe(uint16_t keyframeUniqueId, bool mustRemove);

    // The map whose records the task holds: a map that is cleared, or
    // replaced by another, starts the records afresh. Scoring calls it.
    void adoptMap(const SourceMap* map);

    // The phases also run one by one on a slice that the caller fills.
    KeyframeIdVector& getRemovableKeyframes() { return removableKeyframes; }
    KeyframeDataMap& getKeyframeData() { return keyframeData; }
    const MapPointDataMap& getMapPointData() const { return mapPointData; }
    const AR::Common::BitField& getMapPointBitfield() const { return mapPointBitfield; }
    SourceMapSlice& getSlice() { return *slice; }
    float getLastDuration() const { return lastDuration; }

private:
    const Config_Vesko::MapperSettings::SynchronousTasksSettings::KeyframeRemoverSyncTaskSettings& settings() const {
        return config->Mapper.SynchronousTasks.KeyframeRemoverSyncTask;
    }
    // What a scoring run did, for its log line.
    struct ScoreCounts {
        size_t candidates = 0;
        int newMp = 0;
        int histMp = 0;
        int obsAcc = 0;
        int histRebuild = 0;
        int scoreComp = 0;
        int histObs = 0;
        int cntHistBuild = 0;
        float overallMs = 0.0f;
        float pointsMs = 0.0f;
        float observationsMs = 0.0f;
    };

    void fillMapPointBitfield(const SourceMap* map);
    // The keyframe with the smallest id above 0 goes without scoring.
    bool removeOldestKeyframe();
    // Scoring over the given map points in their order, or over all points of
    // the map in slot order.
    ScoreCounts scoreMapPoints(const SourceMap* map, const MapPointIdVector* ids);
    void deleteMapPointData();
    // Drops the records of points the map no longer holds, once they have
    // come to outnumber the points it holds.
    void dropRecordsOfRemovedPoints(const SourceMap& map);
    void deleteRecord(uint32_t mapPointUniqueId);

    Config_Vesko* config;
    // The map whose records are held.
    MapId recordsMapId;
    std::unique_ptr<SourceMapSlice> slice;
    std::unique_ptr<SourceMapSliceMaker> sliceMaker;
    KeyframeIdVector removableKeyframes;
    KeyframeDataMap keyframeData;
    MapPointDataMap mapPointData;
    AR::Common::BitField mapPointBitfield;
    AR::Common::BitField visitedMapPoints;
    MapPointIdVector candidateMapPoints;
    // The points a removed keyframe group observed.
    MapPointIdVector removedGroupPoints;
    AR::Common::Vector<float> distvals;
    AR::Common::Vector<AR::Math::Vec3F> veclist;
    AR::Common::Timing overallTiming;
    AR::Common::Timing stepTiming;
    AR::Common::Timing scoreTiming;
    AR::Common::Timing scoreStepTiming;
    float lastDuration;
};

}  // namespace Mapper
}  // namespace SLAM

#endif
