// The relocaliser's loop-test face: the mapper's loop closer asks whether a
// keyframe also sees a part of its map that it shares no map points with. It
// shares one reference count with the relocaliser's other faces.
#ifndef RELOCATOR_ILOOPDETECTOR_H
#define RELOCATOR_ILOOPDETECTOR_H

#include "AR/CV/Pose/Correspondence.h"
#include "AR/Common/FlatSet.h"
#include "AR/Common/RefCounterT.h"
#include "AR/Common/String.h"
#include "AR/Common/Vector.h"
#include "AR/Math/Matrix.h"
#include "AR/Math/Vector.h"

#include <cstdint>

namespace Relocator {

class ILoopDetector
    : public virtual AR::Common::RefCounterT<AR::Common::RefCounterHelper::AccessProtector_ThreadSafe> {
public:
    typedef AR::Common::Vector<AR::CV::Correspondence<unsigned int, unsigned int, float> > CorrespondenceVector;

    struct Report {
        enum RESULT : uint8_t {
            NO_TARGET = 1,
            KEYFRAME_MISSING = 2,
            KEYFRAME_WITHOUT_FEATURES = 4,
            NO_LOOP_VERIFIED = 5,
            LOOP_FOUND = 6
        };

        uint8_t result;
        uint16_t keyframeId;
        AR::Math::Matrix<float, 3, 3> rotation;  // row-major
        AR::Math::Vector<float, 3> translation;
        // 1 when the three-point verification made the transformation.
        float scale;
        int32_t numInliers;
        int32_t numMatches;
        // First the matched map point met again, second the tested keyframe's
        // own map point.
        CorrespondenceVector inlierCorrespondences;
        CorrespondenceVector correspondences;
    };

    virtual void testKeyframe(const AR::Common::String& mapName, unsigned short keyframeId,
                              const AR::Common::FlatSet<unsigned short>& ignored, Report& out) = 0;
    virtual void setDbgNumpyDump(bool enabled) = 0;
    virtual bool getDbgNumpyDump() const = 0;
};

}  // namespace Relocator

#endif
