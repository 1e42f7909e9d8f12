// Turns the depth map of a new keyframe into its ICP features: the depth in
// metres is smoothed by a bilateral filter, oriented reference points are
// picked by the configured method (normal-space sampling or a regular grid),
// their means over a 16 x 12 image grid and a subsampled copy of the raw depth
// are added, and the record is attached to the keyframe.
//
// Runs on the mapper thread inside the depth keyframe command; it has no lock
// and serves one call at a time. The first call fixes the camera, which then
// follows the depth map's size; the work images are reused between calls.
#ifndef SLAM_ICPFEATUREEXTRACTOR_H
#define SLAM_ICPFEATUREEXTRACTOR_H

#include "AR/CV/Image/Image.h"
#include "AR/Common/RefCounterT.h"
#include "AR/Common/SmartPtr.h"
#include "AR/Math/SE3.h"
#include "SLAM/common/Camera.h"
#include "SLAM/config/Config_Vesko.h"
#include "SLAM/icp/ICPFeatureExtractorHelper.h"
#include "SLAM/map/ICPFeatures.h"
#include "SLAM/map/SourceKeyframe.h"

namespace SLAM {

class ICPFeatureExtractor : public AR::Common::RefCounterT<AR::Common::RefCounterHelper::AccessProtector_ThreadSafe> {
public:
    typedef AR::Common::SmartPtr<ICPFeatureExtractor> Ptr;
    typedef Config_Vesko::MapperSettings::ICPFeatureExtractorSettings Settings;

    static constexpr int GRID_COLUMNS = 16;
    static constexpr int GRID_ROWS = 12;
    static constexpr int NUM_CELLS = GRID_COLUMNS * GRID_ROWS;
    // The filters' range parameters: metres of depth difference for 255 steps.
    static constexpr float SIGMA_7X7 = 0.03f;
    static constexpr float SIGMA_5X5 = 0.3f;

    // The settings are read at every call.
    explicit ICPFeatureExtractor(const Config_Vesko& config);
    ~ICPFeatureExtractor() override;

    // 0 when the keyframe received its features; -1 (nothing changed) for a
    // null keyframe, one that has features already or one without depth.
    virtual int extract(SourceKeyframe* keyframe, const Camera& camera);

    // Appends to featureCenters the mean point of each grid cell, rows top
    // first; only the depth map's size is read.
    void computeFeatureCenters(const ICPFeatureExtractorHelper::DepthImage& depth, const AR::Math::SE3<float>& pose,
                               const Camera& camera, ICPFeatures* features);
    // Both work images at that size, 16-byte aligned with packed rows.
    void allocateImagePixels(const AR::Math::Vec2I& size);

    const Camera& getCamera() const { return camera; }
    const ICPFeatureExtractorHelper::DepthImage& getFilteredDepth() const { return filteredDepth; }
    const ICPFeatureExtractorHelper::DepthImage& getConvertedDepth() const { return convertedDepth; }

private:
    ICPFeatureExtractor(const ICPFeatureExtractor&) = delete;
    ICPFeatureExtractor& operator=(const ICPFeatureExtractor&) = delete;

    // The working depth map in metres: the converted work image for 16-bit
    // millimetres, else a view on the keyframe's own floats.
    const ICPFeatureExtractorHelper::DepthImage* metres(const AR::Common::Image& depth);

    const Settings& settings;
    Camera camera;
    ICPFeatureExtractorHelper::DepthImage filteredDepth;
    ICPFeatureExtractorHelper::DepthImage convertedDepth;
    // Shows a float depth map's pixels for the length of one call.
    ICPFeatureExtractorHelper::DepthImage depthView;
};

}  // namespace SLAM

#endif
