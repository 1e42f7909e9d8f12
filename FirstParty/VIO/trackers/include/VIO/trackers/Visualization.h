// Builds the per-camera render records of a frame's features for the debug-data
// buffer. Each builder clears its output list and appends one record per
// feature that qualifies, in input order.
#ifndef VIO_VISUALIZATION_H
#define VIO_VISUALIZATION_H

#include "AR/Common/Vector.h"
#include "VIO/filter/DetectZeroVelocity.h"
#include "VIO/features/FeatureInfo.h"
#include "VIO/rig/FullCamera.h"
#include "VIO/features/OutStateFeature.h"

namespace VIO {

class Visualization {
public:
    // The infos tracked in camera whose type is out-of-state or in-state; two
    // consecutive infos at the same measured pixel are reported (both kept).
    static void getInStateFeatures(const FeatureInfoVector& infos, int camera,
                                   AR::Common::Vector<InStateFeatureRenderInfo>& out);
    // The features whose track in camera is set this frame.
    static void getOutStateFeatures(const OutStateFeaturePtrVector& features, int camera,
                                    AR::Common::Vector<OutStateFeatureRenderInfo>& out);
    // Every feature with its world position, measured pixel when tracked and its
    // projection through the camera at pose (world-to-reference-camera).
    static void getMapFeatures(const FeatureBasePtrVector& features, int camera, const FullCamera& fullCamera,
                               const SE3Pose& pose, AR::Common::Vector<MapFeatureRenderInfo>& out);
};

}  // namespace VIO

#endif
