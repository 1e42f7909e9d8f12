// Whether a feature was tracked in a frame, in one camera or in any camera of
// the frame's pyramids: what the managers of fixed-position features count.
#ifndef VIO_FEATURETRACKCOUNT_H
#define VIO_FEATURETRACKCOUNT_H

#include "VIO/features/FeatureBase.h"
#include "VIO/common/FrameId.h"
#include "VIO/common/ImgPyramids.h"

namespace VIO {

inline bool isTrackedIn(const FeatureBase& f, const FrameId& frameId) {
    const int cam = frameId.getCamIdx();
    const FeatureBase::TrackInStereoCameras& tracks = f.getTracks();
    return cam >= 0 && uint32_t(cam) < tracks.size() && tracks[uint32_t(cam)].getTrackStatus(frameId);
}

inline bool isTrackedInAnyCamera(const FeatureBase& f, const ImgPyramids& frames) {
    for (uint32_t k = 0; k < frames.numImgPyramids(); ++k)
        if (frames.isAvailable(int(k)) && isTrackedIn(f, frames.getImgPyramid(int(k)).getFrameId())) return true;
    return false;
}

}  // namespace VIO

#endif
