// Plane fitting to 3-D points: a least-squares fit, then refits on the points
// within a shrinking distance of the plane. The scratch space belongs to the
// caller so that repeated fits allocate nothing once it has grown.
#ifndef AR_CV_PLANE_H
#define AR_CV_PLANE_H

#include "AR/Common/Vector.h"
#include "AR/Math/Vector.h"

#include <cstdint>

namespace AR {
namespace CV {

class Plane {
public:
    // Mode 0: centroid and a normal from the QR decomposition of the scatter
    // matrix. Mode 1: least squares of z = a*x + b*y + c.
    enum FIT_MODE : int { FIT_SCATTER_QR = 0, FIT_Z_OF_XY = 1 };

    template <class T>
    struct RobustFittingTemp {
        Common::Vector<Math::Vector<T, 3> > points;
        Common::Vector<T> distances;
        Common::Vector<int32_t> indices;
    };

    // Fits a plane to n points; writes the centre and the unit normal. Runs
    // `iterations` rounds of inlier selection at the 90 % distance quantile
    // (shrinking by a third each round); with useGiven the rounds start from
    // the given centre and normal. Returns the inlier count, or -1 on failure.
    static int fitFromPointsRobustly(const Math::Vec3F* points, int n, float* centre, float* normal,
                                     RobustFittingTemp<float>& tmp, int iterations, bool useGiven, int mode);

    // One plain fit by the mode; false on a degenerate set or an unknown mode.
    static bool fitFromPoints(const Math::Vec3F* points, int n, float* centre, float* normal, int mode);
};

}  // namespace CV
}  // namespace AR

#endif
