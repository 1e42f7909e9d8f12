/*
 * Gives checked access to one depth estimate and renders it as text. The numeric getters assert
 * depthEstValid() first, so callers test validity before asking. The logarithmic and inverse forms
 * are derived on each call from the stored depth and its standard deviation. The text form reads
 * the fields directly, so an invalid estimate can still be printed.
 */
#include "VIO/features/DepthEst.h"

#include <cmath>

#include "AR/Common/LogError.h"
#include "VIO/common/VIOUtil.h"

namespace VIO {

float DepthEst::getDepth() const {
    AR_ASSERT(depthEstValid());
    return depth;
}

float DepthEst::getDepthStd() const {
    AR_ASSERT(depthEstValid());
    return depthStd;
}

float DepthEst::getLogDepth() const {
    AR_ASSERT(depthEstValid());
    return std::log(depth);
}

float DepthEst::getLogDepthStd() const {
    AR_ASSERT(depthEstValid());
    // First-order propagation through the logarithm: a depth of 2 m with a deviation of 0.1 m
    // gives 0.05.
    return depthStd / depth;
}

float DepthEst::getInverseDepthSD() const {
    AR_ASSERT(depthEstValid() && depthStd > 0 && depthStd < INFINITY);
    // The slope of 1/depth has magnitude 1/depth squared, so 2 m with 0.1 m gives 0.1 / 4 = 0.025
    // per metre.
    return depthStd / (depth * depth);
}

AR::Common::String DepthEst::toARString(DepthEstimateType type) {
    switch (type) {
        case UNINIT:
            return AR::Common::String("UNINIT");
        case DEFAULTPRIOR:
            return AR::Common::String("DEFAULTPRIOR");
        case PREDICTED:
            return AR::Common::String("PREDICTED");
        case SET_FROM_STEREO:
            return AR::Common::String("SET_FROM_STEREO");
        case SET_FROM_1DEKF:
            return AR::Common::String("SET_FROM_1DEKF");
        case SET_FROM_EKF_EST:
            return AR::Common::String("SET_FROM_EKF_EST");
    }
    AR_ASSERT(false && "UNHANDLED ENUM");
    return AR::Common::String("UNHANDLED ENUM");
}

AR::Common::String DepthEst::toARString() const {
    AR::Common::String text = frameId.toARString();
    text.append(toARString(depthSource));
    text.append(" ");
    if (depthSource != UNINIT) {
        text.append("depthEstimate=");
        text.append(VIO::toARString(double(depth)));
        text.append(" ");
        text.append("m ");
        text.append("depthStd=");
        text.append(VIO::toARString(double(depthStd)));
        text.append(" ");
        text.append("m ");
    }
    return text;
}

}  // namespace VIO
