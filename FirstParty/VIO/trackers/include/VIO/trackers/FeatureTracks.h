// The image positions at which each feature was observed in the last (at most
// 8) drawn frames, per camera, so that the overlay image can show each
// feature's recent path. Entries are never removed. Used by the tracker's frame
// thread only.
#ifndef VIO_FEATURETRACKS_H
#define VIO_FEATURETRACKS_H

#include "AR/CV/Image/Image.h"
#include "AR/Common/FlatMap.h"
#include "AR/Common/SmallVector.h"
#include "VIO/filter/DebugHelper.h"
#include "VIO/filter/DetectZeroVelocity.h"
#include "VIO/common/ImgPyramids.h"

namespace VIO {

class DebugHelper::FeatureTracks {
public:
    static constexpr uint32_t MAX_OBSERVATIONS = 8;
    static constexpr int NUM_CAMERAS = 2;

    struct FeatureObservation {
        int frame = -1;
        AR::CV::PixelPos pos{0, 0};
        bool flag = false;
    };
    // Oldest observation first.
    typedef AR::Common::SmallVector<FeatureObservation, MAX_OBSERVATIONS> FeatureTrack;

    FeatureTracks();

    // Appends to the track of featureId in camIdx (0 or 1), dropping the oldest
    // of a full track.
    void addFeatureObservation(int featureId, int frame, int camIdx, const AR::CV::PixelPos& pos, bool flag);
    // The frame's observations of every feature tracked (or flagged outlier) in
    // each camera.
    void add(const ImgPyramids& pyramids, int frame, const InStateFeatureVector& features);
    void add(const ImgPyramids& pyramids, int frame, const OutStateFeaturePtrVector& features);
    void add(const ImgPyramids& pyramids, int frame, const FeatureBasePtrVector& features);
    // The empty track for an identifier without one.
    const FeatureTrack& getFeatureTrack(int featureId, int camIdx) const;

private:
    typedef AR::Common::FlatMap<int, FeatureTrack> TrackMap;

    template <class GET>
    void addFeatures(const ImgPyramids& pyramids, int frame, uint32_t numFeatures, GET feature);
    // Null, after the report, for a camera index other than 0 or 1.
    const TrackMap* mapOf(int camIdx) const;

    TrackMap tracks0;
    TrackMap tracks1;
    FeatureTrack emptyTrack;
};

}  // namespace VIO

#endif
