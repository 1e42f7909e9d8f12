// A depth estimate of a feature in one camera: depth and its standard deviation
// in metres, where it came from and the frame it was made in.
#ifndef VIO_DEPTHEST_H
#define VIO_DEPTHEST_H

#include <cstdint>

#include "AR/Common/String.h"
#include "VIO/common/FrameId.h"

namespace VIO {

class DepthEst {
public:
    enum DepthEstimateType : uint8_t {
        UNINIT = 0,
        DEFAULTPRIOR = 1,
        PREDICTED = 2,
        SET_FROM_STEREO = 3,
        SET_FROM_1DEKF = 4,
        SET_FROM_EKF_EST = 5
    };

    DepthEst() : depth(0.0f), depthStd(-1.0f), depthSource(UNINIT) {}
    DepthEst(float depth, float depthStd, DepthEstimateType source, const FrameId& frameId)
        : depth(depth), depthStd(depthStd), depthSource(source), frameId(frameId) {}

    bool depthEstValid() const { return depth > 0.0f && depthSource != UNINIT && depthStd > 0.0f; }
    float getDepth() const;
    float getDepthStd() const;
    float getLogDepth() const;
    float getLogDepthStd() const;
    // The standard deviation of the inverse depth: depthStd / depth^2.
    float getInverseDepthSD() const;

    // The type's name; "UNHANDLED ENUM" with an assertion report for other values.
    static AR::Common::String toARString(DepthEstimateType type);
    // Frame id and type, then the depth and its deviation unless UNINIT.
    AR::Common::String toARString() const;

    float depth;
    float depthStd;
    DepthEstimateType depthSource;
    FrameId frameId;
};

}  // namespace VIO

#endif
