// Keeps the relocator's feature database in step with the map: the other tasks
// report the keyframes and map points they changed here (its slice-listener
// face), and the task hands them on after each pass. Until the update packages
// are built the task stays disabled and only collects the ids.
#ifndef SLAM_MAPPER_RELOCATORSYNCTASK_H
#define SLAM_MAPPER_RELOCATORSYNCTASK_H

#include "SLAM/Mapper/SynchronousTask.h"

#include "SLAM/Config_Vesko.h"
#include "SLAM/MapIdentifiers.h"
#include "SLAM/SourceMapSliceListener.h"

#include "Relocator/IFeatureDatabase.h"

#include "AR/Common/SmartPtr.h"

#include <utility>

namespace SLAM {
namespace Mapper {

class RelocatorSyncTask : public SynchronousTask, public SourceMapSliceListener {
public:
    explicit RelocatorSyncTask(Config_Vesko& configuration) : config(configuration) {}

    void execute(SourceMap*) override {}
    const char* getName() override { return "RelocatorSyncTask"; }
    bool isEnabled() override { return false; }

    // Each id once, in the order first reported.
    void listen(const KeyframeIdVector& keyframeIds, const MapPointIdVector& mapPointIds) override {
        for (uint32_t i = 0; i < keyframeIds.size(); ++i) addOnce(changedKeyframeIds, keyframeIds[i]);
        for (uint32_t i = 0; i < mapPointIds.size(); ++i) addOnce(changedMapPointIds, mapPointIds[i]);
    }
    void listen(const SourceMapSlice& slice) override { listen(slice.getKeyframeIds(), slice.getMapPointIds()); }

    const KeyframeIdVector& getChangedKeyframeIds() const { return changedKeyframeIds; }
    const MapPointIdVector& getChangedMapPointIds() const { return changedMapPointIds; }

    // The previous database is let go.
    void setFeatureDatabase(AR::Common::SmartPtr<Relocator::IFeatureDatabase> database) {
        featureDatabase = std::move(database);
    }
    Relocator::IFeatureDatabase* getFeatureDatabase() const { return featureDatabase.get(); }

private:
    template <class ID>
    static void addOnce(AR::Common::Vector<ID>& ids, const ID& id) {
        for (uint32_t i = 0; i < ids.size(); ++i) {
            if (ids[i] == id) return;
        }
        ids.push_back(id);
    }

    Config_Vesko& config;
    AR::Common::SmartPtr<Relocator::IFeatureDatabase> featureDatabase;
    KeyframeIdVector changedKeyframeIds;
    MapPointIdVector changedMapPointIds;
};

}  // namespace Mapper
}  // namespace SLAM

#endif
