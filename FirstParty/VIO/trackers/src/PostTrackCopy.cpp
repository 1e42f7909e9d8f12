/*
 * Holds its own copy of a post-track input, whose fields are mostly pointers to the caller's data,
 * so that the input can outlive the call that delivered it. copyFrom() fills the copy and record()
 * presents it again in the form the mapping takes.
 */
#include "VIO/trackers/PostTrackCopy.h"

#include "AR/Common/LogError.h"

namespace VIO {

PostTrackCopy::PostTrackCopy() {}

void PostTrackCopy::copyFrom(const IVIOMapping::Attr_PostTrack_In& in) {
    mapFeaturesRebuilt = in.mapFeaturesRebuilt;
    isKeyframe = in.isKeyframe;
    keyframeDistanceRatio = in.keyframeDistanceRatio;
    if (in.results) results = *in.results;
    // A null list is stored as an empty one, so record() can hand out a valid pointer in either
    // case.
    if (in.featureData) {
        featureData.resize(in.featureData->size());
        for (uint32_t i = 0; i < featureData.size(); ++i) featureData[i] = (*in.featureData)[i];
    } else {
        featureData.clear();
    }
    imuReset = in.imuReset;
    if (in.imuMeasurements) {
        imuMeasurements = *in.imuMeasurements;
    } else {
        imuMeasurements.clear();
    }
    if (in.frameIds) {
        frameIds.resize(in.frameIds->size());
        for (uint32_t i = 0; i < frameIds.size(); ++i) frameIds[i] = (*in.frameIds)[i];
    } else {
        frameIds.clear();
    }
    frameCount = in.frameCount;

    // An input without images leaves the stored pyramids as they are.
    if (!in.pyramids || in.pyramids->numImgPyramids() == 0) return;
    const uint32_t n = in.pyramids->numImgPyramids();
    // The pyramids are set up again only when the number of cameras changes.
    if (pyramids.numImgPyramids() != n) pyramids.setup(int(n));
    for (uint32_t i = 0; i < n; ++i) {
        if (!in.pyramids->isAvailable(int(i)) || i >= pyramids.numImgPyramids()) {
            AR::Common::logError("isAvailable(cameraIdx)", __FILE__, __PRETTY_FUNCTION__, __LINE__);
            AR::Common::logError("index<current_size", __FILE__, __PRETTY_FUNCTION__, __LINE__);
            continue;
        }
        pyramids.getImgPyramidPtr(int(i))->clone(in.pyramids->getImgPyramid(int(i)));
    }
}

// The result points into this object, so it is good only while the object lives and until the next
// copyFrom().
IVIOMapping::Attr_PostTrack_In PostTrackCopy::record() {
    IVIOMapping::Attr_PostTrack_In in;
    in.mapFeaturesRebuilt = mapFeaturesRebuilt;
    in.isKeyframe = isKeyframe;
    in.keyframeDistanceRatio = keyframeDistanceRatio;
    in.results = &results;
    in.featureData = &featureData;
    in.imuReset = imuReset;
    in.imuMeasurements = &imuMeasurements;
    in.frameIds = &frameIds;
    in.pyramids = &pyramids;
    in.frameCount = frameCount;
    return in;
}

}  // namespace VIO
