// One 2-D measurement of a feature: normalised and pixel coordinates, the frame
// it was made in and its 2x2 covariance.
#ifndef VIO_POINTWITHCOV_H
#define VIO_POINTWITHCOV_H

#include <limits>

#include "VIO/common/FrameId.h"
#include "VIO/common/SensorFusionTypes.h"

namespace VIO {

class PointWithCov {
public:
    // Unset: both locations (-1, -1) and an infinite covariance.
    PointWithCov() { reset(FrameId()); }
    explicit PointWithCov(const FrameId& id) { reset(id); }

    void reset(const FrameId& id) {
        cam.set(-1.0f, -1.0f);
        pix.set(-1.0f, -1.0f);
        frameId = id;
        const SFType inf = std::numeric_limits<SFType>::infinity();
        cov = M2x2(inf, 0.0f, 0.0f, inf);
    }

    // False only while pix is exactly (-1, -1).
    bool isInit() const { return !(pix.getItem(0) == -1.0f && pix.getItem(1) == -1.0f); }

    V2 cam;  // normalised camera coordinates
    V2 pix;  // pixels
    FrameId frameId;
    M2x2 cov;
};

}  // namespace VIO

#endif
