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
#include "AR/Math/SE3.h"
#include "AR/Math/Vector.h"

#include <cstdint>

namespace Relocator {

class ILoopDetector
    : public virtual AR::Common::RefCounterT<AR::Common::RefCounterHelper::AccessProtector_ThreadSafe> {
public:
    typedef AR::Common::Vector<AR::CV::Correspondence<unsigned int, unsigned int, float> > CorrespondenceVector;

    struct Report {
        // Values of status.
        enum RESULT : uint8_t {
            NO_TARGET = 1,
            KEYFRAME_MISSING = 2,
            KEYFRAME_WITHOUT_FEATURES = 4,
            NO_LOOP_VERIFIED = 5,
            LOOP_FOUND = 6
        };

        uint8_t status;
        // The keyframe tested.
        uint16_t keyframeId;
        // Set only when a verification succeeds.
        AR::Math::SE3<float> transformation;
        // 1 when the three-point verification made the transformation, else
        // the similarity solver's scale.
        float scale;
        // Inlier pairs of this test's verification; 0 when no solver ran.
        uint32_t numInliers;
        // Distinct map-point pairs found by matching.
        uint32_t numMatches;
        // One per inlier pair when a loop is found: first the matched map
        // point met again, second the tested keyframe's own map point.
        CorrespondenceVector inliers;
        // One per pair whose two positions are known, in visiting order;
        // appended to, so the caller empties it before the test.
        CorrespondenceVector correspondences;
    };

    virtual void testKeyframe(const AR::Common::String& mapName, unsigned short keyframeId,
                              const AR::Common::FlatSet<unsigned short>& ignored, Report& out) = 0;
    virtual void setDbgNumpyDump(bool enabled) = 0;
    virtual bool getDbgNumpyDump() const = 0;

    ~ILoopDetector() override {}
};

}  // namespace Relocator

#endif
