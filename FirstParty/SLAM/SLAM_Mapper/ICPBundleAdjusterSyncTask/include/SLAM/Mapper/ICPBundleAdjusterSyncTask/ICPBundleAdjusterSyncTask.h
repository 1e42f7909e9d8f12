// The bundle adjustment of keyframes carrying depth images: every pair of a
// map's keyframes is aligned by point-to-plane ICP (once per map generation,
// the outcomes are cached), and all poses are optimised together over the
// measured relative poses and written back into the keyframes.
//
// Runs on the mapper thread as a synchronous task; the per-map state is kept
// between runs. leaveSubtasks and resetExitFlagSubtasks may come from any
// thread.
#ifndef SLAM_MAPPER_ICPBUNDLEADJUSTERSYNCTASK_H
#define SLAM_MAPPER_ICPBUNDLEADJUSTERSYNCTASK_H

#include "AR/Common/Map.h"
#include "AR/Common/Mutex.h"
#include "AR/Common/SmartPtr.h"
#include "AR/Common/String.h"
#include "AR/Common/Timing.h"
#include "AR/Common/Vector.h"
#include "SLAM/config/Config_Vesko.h"
#include "SLAM/common/MapId.h"
#include "SLAM/Mapper/ICPBundleAdjuster/ICPBundlerStats.h"
#include "SLAM/Mapper/ICPBundleAdjuster/SFMD.h"
#include "SLAM/Mapper/Tasks/SynchronousTask.h"
#include "SLAM/map/SourceKeyframe.h"

namespace SLAM {
namespace Mapper {

class ICPBundleAdjusterSyncTask : public SynchronousTask {
public:
    typedef Config_Vesko::MapperSettings::SynchronousTasksSettings::ICPBundleAdjusterSyncTaskSettings Settings;

    // The state of one map between runs; the entry in the task's table owns
    // the SFMD, copies share it.
    struct ICPBundleAdjusterData {
        ICPBundleAdjusterData() : sfmd(nullptr), stats() { mapId.generation = 0; }

        AR::Common::Vector<SourceKeyframe::Ptr> keyframes;
        MapId mapId;
        SFMD* sfmd;
        ICPBundlerStats stats;
        AR::Common::Timing totalTiming;
        AR::Common::Timing stepTiming;
    };

    explicit ICPBundleAdjusterSyncTask(Config_Vesko& configuration);
    ~ICPBundleAdjusterSyncTask() override;

    void execute(SourceMap* map) override;
    const char* getName() override { return "ICPBundleAdjusterSyncTask"; }
    bool isEnabled() override;

    void applyConfiguration() {}
    virtual void resetExitFlagSubtasks();
    virtual void leaveSubtasks();

    // True when the poses were optimised (two keyframes or more).
    bool bundleAdjustICPKeyframes(SourceMap* map);
    // The entry of the map id, made on first use.
    ICPBundleAdjusterData& getICPBundleAdjusterData(const MapId& mapId);
    // The maps with an entry.
    size_t getNumMaps();

private:
    Config_Vesko& config;
    const Settings* taskConfig;
    AR::Common::Map<AR::Common::String, ICPBundleAdjusterData> dataByMap;
    AR::Common::Mutex dataMutex;
};

}  // namespace Mapper
}  // namespace SLAM

#endif
