/*
 * Runs ICP bundle adjustment for one map at a time and keeps an SFMD per map id between runs. A
 * run fetches the map's entry, collects the keyframes, drops the pair cache if the map's
 * generation changed, loads poses and depth into the SFMD, optimises, and copies the poses back.
 * The table of entries is guarded by a mutex, because the exit flag calls walk it while a run may
 * be adding to it.
 */
#include "SLAM/Mapper/ICPBundleAdjusterSyncTask/ICPBundleAdjusterSyncTask.h"

#include <cstring>

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "SLAM/map/SourceKeyframeSet.h"
#include "SLAM/map/SourceMap.h"

namespace SLAM {
namespace Mapper {

ICPBundleAdjusterSyncTask::ICPBundleAdjusterSyncTask(Config_Vesko& configuration)
    : config(configuration), taskConfig(&configuration.Mapper.SynchronousTasks.ICPBundleAdjusterSyncTask) {}

// The entry type has no destructor that frees the SFMD, since copies of an entry share the
// pointer; each one is deleted here, once, through the table.
ICPBundleAdjusterSyncTask::~ICPBundleAdjusterSyncTask() {
    for (auto& entry : dataByMap) {
        delete entry.second.sfmd;
        entry.second.sfmd = nullptr;
    }
}

bool ICPBundleAdjusterSyncTask::isEnabled() { return taskConfig->enabled; }

void ICPBundleAdjusterSyncTask::execute(SourceMap* map) {
    if (!taskConfig->enabled) return;
    bundleAdjustICPKeyframes(map);
}

ICPBundleAdjusterSyncTask::ICPBundleAdjusterData& ICPBundleAdjusterSyncTask::getICPBundleAdjusterData(
    const MapId& mapId) {
    dataMutex.lock();
    const AR::Common::String& key = mapId.id.getId();
    auto found = dataByMap.find(key);
    if (found == dataByMap.end()) {
        ICPBundleAdjusterData fresh;
        // A negative limit becomes 0; cast directly, -1 would turn into 4294967295 iterations. The
        // setting is read when the entry is made, so later changes affect new maps alone.
        const int32_t limit = taskConfig->extraCount;
        fresh.sfmd = new SFMD(config, limit > 0 ? uint32_t(limit) : 0u);
        found = dataByMap.insert(std::make_pair(key, fresh));
    }
    ICPBundleAdjusterData& data = found->second;
    // Callers go on using the reference after the unlock, so an entry has to stay in place while
    // entries for other maps are added.
    dataMutex.unlock();
    return data;
}

size_t ICPBundleAdjusterSyncTask::getNumMaps() {
    dataMutex.lock();
    const size_t n = dataByMap.size();
    dataMutex.unlock();
    return n;
}

// Raises the flags and returns without waiting for a run to stop. A raised flag stays up across
// runs until resetExitFlagSubtasks clears it.
void ICPBundleAdjusterSyncTask::leaveSubtasks() {
    dataMutex.lock();
    for (auto& entry : dataByMap) {
        if (entry.second.sfmd != nullptr) entry.second.sfmd->raiseExitFlag();
    }
    dataMutex.unlock();
}

void ICPBundleAdjusterSyncTask::resetExitFlagSubtasks() {
    dataMutex.lock();
    for (auto& entry : dataByMap) {
        if (entry.second.sfmd != nullptr) entry.second.sfmd->clearExitFlag();
    }
    dataMutex.unlock();
}

bool ICPBundleAdjusterSyncTask::bundleAdjustICPKeyframes(SourceMap* map) {
    if (map == nullptr) {
        AR::Common::logError("map != nullptr", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return false;
    }
    ICPBundleAdjusterData& data = getICPBundleAdjusterData(map->getMapId());
    // Zeroed before the early returns, so a refused run doesn't show the previous run's figures.
    std::memset(&data.stats, 0, sizeof(data.stats));
    data.totalTiming.beginSection(true);
    data.stepTiming.beginSection(true);
    data.keyframes.clear();
    for (const SourceKeyframe::Ptr& keyframe : map->getKeyframeSet().getKeyframes()) {
        if (!keyframe) continue;
        // A keyframe without depth is reported but kept: it still takes its place among the
        // cameras, is flagged at the end, and its pairs count as failed.
        if (!keyframe->getDepthImage()) {
            AR::Common::logError("kf->getDepthImage()", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        }
        data.keyframes.push_back(keyframe);
    }
    SFMD& sfmd = *data.sfmd;
    // Compare before the next line overwrites the stored generation. A cleared map can reuse
    // keyframe ids, and outcomes cached under the old ones would otherwise be taken for the new
    // keyframes.
    if (data.mapId.generation != map->getMapId().generation) sfmd.clearPrecomputedObservations();
    data.mapId = map->getMapId();

    const unsigned int n = data.keyframes.size();
    if (n < 2) {
        AR_LOG_INFO("Not performing bundle adjustment - there are less than 2 keyframes");
        return false;
    }
    if (map->getCameras().size() == 0) {
        // Nothing to align the depth images with: the run changes nothing.
        AR_LOG_ERROR("ICPBundleAdjuster::bundleAdjustICPKeyframes() - the map has no camera");
        return false;
    }
    // Drops the cameras of the last run but not the cached pair outcomes, so a later run aligns
    // just the pairs it has not seen.
    sfmd.clear(n);
    sfmd.setCamera(map->getCamera(0));
    // Cameras go in in the order of data.keyframes; the copy back relies on index i meaning the
    // same keyframe in both.
    for (const SourceKeyframe::Ptr& keyframe : data.keyframes) {
        sfmd.addCamera(keyframe->getPose(), keyframe->getId());
        sfmd.addConstraintInfo(keyframe->getICPFeatures(), keyframe->getDepthImage(), keyframe->getId());
    }
    data.stats.prepareTime = data.stepTiming.getDuration(true);
    AR_LOG_INFO("ICPBundleAdjuster::bundleAdjustICPKeyframes() - start optimize");
    const SFMDResult<SFMD::PREC> result = sfmd.optimizeBothKeyframes(data.stats);
    AR_LOG_INFO("ICPBundleAdjuster::bundleAdjustICPKeyframes() - end optimize");
    data.stepTiming.beginSection(true);

    // Without updates the stored poses and their revisions stay untouched, yet the flags and the
    // map revision below still change and the result is true.
    if (result.updates != 0) {
        AR_LOG_INFO("ICPBundleAdjuster::bundleAdjustICPKeyframes() - copy back camera poses");
        for (unsigned int i = 0; i < n; ++i) {
            SourceKeyframe& keyframe = *data.keyframes[i];
            const AR::Math::SE3<double>& optimised = sfmd.getCameras()[i].pose;
            Pose pose;
            for (size_t r = 0; r < 3; ++r) {
                for (size_t c = 0; c < 3; ++c)
                    pose.rotation().getItem(r, c) = float(optimised.rotation().getItem(r, c));
                pose.translation().getItem(r) = float(optimised.translation().getItem(r));
            }
            // Logged before the assignment, while the keyframe still holds the old pose for the
            // left side of the arrow.
            AR_LOG_INFO("ICPBundleAdjuster::bundleAdjustICPKeyframes() - kf %zu : %.2f %.2f %.2f --> %.2f %.2f %.2f",
                        size_t(i), double(keyframe.getPose().translation().getItem(0)),
                        double(keyframe.getPose().translation().getItem(1)),
                        double(keyframe.getPose().translation().getItem(2)), optimised.translation().getItem(0),
                        optimised.translation().getItem(1), optimised.translation().getItem(2));
            // One revision step for the new pose; setPose recomputes the inverse.
            keyframe.getPoseForUpdate() = pose;
            keyframe.setPose(pose);
        }
    }
    data.stats.copyBackTime = data.stepTiming.getDuration(true);
    for (const SourceKeyframe::Ptr& keyframe : data.keyframes) keyframe->addFlags(SourceKeyframe::FLAG_ICP_REFINED);
    map->incMapRev("ICPBundleAdjusterSyncTask", true);
    data.stats.totalTime = data.totalTiming.getDuration(true);
    return true;
}

}  // namespace Mapper
}  // namespace SLAM
