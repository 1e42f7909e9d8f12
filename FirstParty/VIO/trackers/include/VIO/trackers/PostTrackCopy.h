// One frame's post-track hand-over as a post-track thread keeps it: copies of
// everything the hand-over points to, in storage made once with the copy, so
// that a hand-over only copies (the IMU list grows when it must). Keyframes
// bring their image pyramids, which are cloned; a frame without pyramids keeps
// the last keyframe's.
#ifndef VIO_POSTTRACKCOPY_H
#define VIO_POSTTRACKCOPY_H

#include <cstdint>

#include "VIO/features/IVIOMapping.h"
#include "VIO/common/ImgPyramids.h"
#include "VIO/features/Results.h"

namespace VIO {

struct PostTrackCopy {
    PostTrackCopy();
    PostTrackCopy(const PostTrackCopy&) = delete;
    PostTrackCopy& operator=(const PostTrackCopy&) = delete;

    // A pyramid set with a camera whose image is missing is reported; that
    // camera's clone stays as it was.
    void copyFrom(const IVIOMapping::Attr_PostTrack_In& in);
    // The hand-over that points into the copies.
    IVIOMapping::Attr_PostTrack_In record();

    bool mapFeaturesRebuilt = false;
    bool isKeyframe = false;
    float keyframeDistanceRatio = 0.0f;
    Results results;
    FeatureDataVIOtoSLAMVector featureData;
    bool imuReset = false;
    IMUSampleVector imuMeasurements;
    FrameIdVector frameIds;
    ImgPyramids pyramids;
    uint32_t frameCount = 0;
};

}  // namespace VIO

#endif
