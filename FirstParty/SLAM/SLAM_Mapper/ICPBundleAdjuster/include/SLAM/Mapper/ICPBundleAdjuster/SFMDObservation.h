// One relative-pose observation of the ICP bundle adjustment: the rigid
// transform M that ICP measured from the first keyframe's camera frame into the
// second's, and the cost of two current keyframe poses A and B (world to
// camera) against it, r = ln(B A^-1 M^-1): translation part first, rotation
// vector second, all six entries weighted alike. The depth-keyframe structure
// keeps these by value and hands them to the optimisation library, which calls
// the cost with doubles to evaluate and with ad<double, 12> to linearise.
#ifndef SLAM_MAPPER_SFMDOBSERVATION_H
#define SLAM_MAPPER_SFMDOBSERVATION_H

#include "AR/Math/SE3.h"
#include "AR/Math/Vector.h"

#include <cstdint>

namespace SLAM {
namespace Mapper {

class SFMDObservation {
public:
    SFMDObservation() : firstCameraIndex(0), secondCameraIndex(0) {}
    // The measured transform's twelve numbers are taken one by one, not
    // re-orthonormalised.
    SFMDObservation(uint32_t first, uint32_t second, const AR::Math::SE3<float>& measured)
        : firstCameraIndex(first), secondCameraIndex(second), transform(measured) {}

    // A is the pose of firstCameraIndex, B that of secondCameraIndex.
    template <class P>
    void operator()(AR::Math::Vector<P, 6>& residual, const AR::Math::SE3<P>& A, const AR::Math::SE3<P>& B) const {
        const AR::Math::SE3<P> C1 = B * A.inverse();
        const AR::Math::SE3<P> C2 = C1 * AR::Math::SE3<P>(transform.inverse());
        residual = AR::Math::SE3<P>::ln(C2);
    }

    uint32_t firstCameraIndex;
    uint32_t secondCameraIndex;
    AR::Math::SE3<double> transform;
};

}  // namespace Mapper
}  // namespace SLAM

#endif
