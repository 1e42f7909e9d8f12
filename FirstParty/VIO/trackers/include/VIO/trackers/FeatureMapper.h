// The default tracker's mapper without a SLAM back end: retired in-state
// features are kept as map features at their last world position, offered for
// tracking again and served as the point cloud.
#ifndef VIO_FEATUREMAPPER_H
#define VIO_FEATUREMAPPER_H

#include "VIO/trackers/IVIOMapper.h"
#include "VIO/featuremanagers/MapFeatureManager.h"

namespace VIO {

class FeatureMapper : public IVIOMapper {
public:
    FeatureMapper();
    ~FeatureMapper() override;

    bool init(const SensorFusionParameters& params, const FullStereoCameraCalibration& cameras,
              StateManager& stateManager, const AR::Common::ConfigNode& sfConfig) override;
    void reset() override;
    // cameraPose: world to reference camera.
    void preTrack(const ImgPyramids& pyramids, const SE3Pose& cameraPose, KPI::Stats& stats) override;
    FeatureBasePtrVector& getFeaturesToTrack(const InStateFeatureVector& inState,
                                             const OutStateFeaturePtrVector& outState, int budget,
                                             const ImgPyramids& pyramids,
                                             const AR::Common::Vector<TaskPerCamera>& tasks,
                                             KPI::Stats& stats) override;
    FeatureBasePtrVector& getFeatures() override;
    const FeatureBasePtrVector& getSelectedFeatures() const override;
    void addFeatures(const InStateFeatureVector& removed, KPI::Stats& stats) override;
    void addIMUMeasurements(const SensorMeasurement&, const SensorMeasurement&) override {}
    void postTrack(const ImgPyramids&, Results&, const InStateFeatureVector&, const OutStateFeaturePtrVector&,
                   const MapPointIdVector&, const MapPointVector&) override {}
    // Null when the map is empty.
    FeatureMeasurement* setupMeasurement(int camera, const V3& gyro) override;
    int countTracked(const FrameId& frameId) const override;
    int countTracked(const ImgPyramids& pyramids) const override;
    int relocate(const ImgPyramids&, SE3Pose&) override { return 0; }
    bool isSourceMapInitialized() const override { return false; }
    // No SLAM map: no map point is tracked.
    const AR::Common::FlatSet<int>& getTrackedMapPointIdsPerImage(const FrameId&) const override { return mTrackedIds; }
    void resetIMUPreintegrator() override {}
    TrackerInterface::AnchorList getAnchorData() const override { return TrackerInterface::AnchorList(); }
    // At most the cloud's capacity of points, each gravityAlign^T * p with the
    // feature's id; the count says how many were written.
    bool getPointCloud(PointCloud& cloud, const M3x3& gravityAlign) const override;

    MapFeatureManager& getManager() { return mManager; }

private:
    void updateFeatureList() const;

    MapFeatureManager mManager;
    mutable FeatureBasePtrVector mFeatures;
    mutable bool mFeaturesOutOfDate;
    AR::Common::FlatSet<int> mTrackedIds;
};

}  // namespace VIO

#endif
