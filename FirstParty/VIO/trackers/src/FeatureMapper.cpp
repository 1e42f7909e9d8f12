/*
 * Wraps a map feature manager for the tracker and hands out its map as a list of feature pointers.
 * That list is a cache: init(), reset(), preTrack() and addFeatures() mark it stale, and
 * updateFeatureList() refills it when getFeatures() or getPointCloud() next needs it. Selection,
 * measurement setup and tracking counts are passed on to the manager, which works on its own data.
 */
#include "VIO/trackers/FeatureMapper.h"

#include <algorithm>

#include "VIO/common/ImgPyramids.h"

namespace VIO {

// The list starts out empty and counts as current, so getFeatures() before init() returns no
// features and does not touch the manager.
FeatureMapper::FeatureMapper() : mFeaturesOutOfDate(false) {}

FeatureMapper::~FeatureMapper() {}

bool FeatureMapper::init(const SensorFusionParameters& params, const FullStereoCameraCalibration& cameras,
                         StateManager& stateManager, const AR::Common::ConfigNode&) {
    mManager.init(&params, &cameras, &stateManager);
    mFeaturesOutOfDate = true;
    return true;
}

void FeatureMapper::reset() {
    mManager.reset();
    mFeaturesOutOfDate = true;
}

void FeatureMapper::preTrack(const ImgPyramids& pyramids, const SE3Pose& cameraPose, KPI::Stats& stats) {
    // Each camera slot is either predicted or, without an image, reset, and this is finished for
    // all slots before manageMap() changes the map.
    for (uint32_t camera = 0; camera < pyramids.numImgPyramids(); ++camera) {
        const FrameId frameId(pyramids.getTimestamp(), int32_t(camera));
        if (pyramids.isAvailable(int(camera)))
            mManager.predictFeatureLocations(cameraPose, frameId, stats);
        else
            mManager.noMeasReset(int(camera));
    }
    mManager.manageMap(cameraPose.inverse(), stats);
    // Map management may have removed or moved features.
    mFeaturesOutOfDate = true;
}

FeatureBasePtrVector& FeatureMapper::getFeaturesToTrack(const InStateFeatureVector& inState,
                                                        const OutStateFeaturePtrVector& outState, int budget,
                                                        const ImgPyramids& pyramids,
                                                        const AR::Common::Vector<TaskPerCamera>&, KPI::Stats&) {
    return mManager.selectFeaturesToTrack(inState, outState, budget, pyramids);
}

void FeatureMapper::updateFeatureList() const {
    if (!mFeaturesOutOfDate) return;
    // The old pointers are dropped because they may dangle once the map has changed. The method is
    // const yet rewrites the cache, so two threads must not run it at once.
    mFeatures.clear();
    // The pointers are handed out for reading and tracking; the map owns them.
    MapFeatureVector& map = const_cast<MapFeatureManager&>(mManager).getMapFeatures();
    for (uint32_t i = 0; i < map.size(); ++i) mFeatures.push_back(&map[i]);
    mFeaturesOutOfDate = false;
}

FeatureBasePtrVector& FeatureMapper::getFeatures() {
    updateFeatureList();
    return mFeatures;
}

const FeatureBasePtrVector& FeatureMapper::getSelectedFeatures() const { return mManager.getSelectedFeatures(); }

void FeatureMapper::addFeatures(const InStateFeatureVector& removed, KPI::Stats& stats) {
    mFeaturesOutOfDate = true;
    mManager.addFeatures(removed, stats);
}

FeatureMeasurement* FeatureMapper::setupMeasurement(int camera, const V3& gyro) {
    if (getFeatures().empty()) return nullptr;
    return mManager.setupMeasurementForCamera(camera, gyro);
}

int FeatureMapper::countTracked(const FrameId& frameId) const { return mManager.countTracked(frameId); }

int FeatureMapper::countTracked(const ImgPyramids& pyramids) const { return mManager.countTracked(pyramids); }

bool FeatureMapper::getPointCloud(PointCloud& cloud, const M3x3& gravityAlign) const {
    updateFeatureList();
    // A null buffer or a negative capacity counts as no room. With 500 features and a capacity of
    // 200, the first 200 are written; with nothing to write, count is 0, the revision stays as it
    // was and the call still succeeds.
    const uint32_t capacity = cloud.points ? uint32_t(std::max(cloud.capacity, 0)) : 0u;
    const uint32_t count = std::min(mFeatures.size(), capacity);
    cloud.count = int32_t(count);
    if (count == 0) return true;
    ++cloud.revision;
    const M3x3 Rt = gravityAlign.T();
    for (uint32_t i = 0; i < count; ++i) {
        const V3 p = Rt * mFeatures[i]->get3Dlocation();
        MapPoint& out = cloud.points[i];
        out.translation[0] = p.getItem(0);
        out.translation[1] = p.getItem(1);
        out.translation[2] = p.getItem(2);
        out.id = uint32_t(mFeatures[i]->getId());
    }
    return true;
}

}  // namespace VIO
