// The relocaliser's feature-database face: the mapper keeps it up to date with
// update packages of changed keyframes, map points and observations, and the
// mapping bridge announces its map and offers keyframe images through it. It
// shares one reference count with the relocaliser's other faces, so a
// reference to it keeps the whole relocaliser alive.
#ifndef RELOCATOR_IFEATUREDATABASE_H
#define RELOCATOR_IFEATUREDATABASE_H

#include "AR/CV/Image/Image.h"
#include "AR/CV/Image/ImageStack.h"
#include "AR/Common/ArrayView.h"
#include "AR/Common/RefCounterT.h"
#include "AR/Common/SmartPtr.h"
#include "AR/Common/String.h"
#include "AR/Common/Vector.h"
#include "AR/Math/SE3.h"
#include "AR/Math/Vector.h"

#include <cstdint>

namespace Relocator {

class IFeatureDatabase
    : public virtual AR::Common::RefCounterT<AR::Common::RefCounterHelper::AccessProtector_ThreadSafe> {
public:
    typedef AR::Common::SmartPtr<AR::CV::ImageStack> ImageStackPtr;

    // Poses are camera-to-map: a point x of the keyframe camera lies at R x + t
    // in the map, so t is the camera's position.
    struct MsgKeyframeNew {
        uint16_t keyframeId;
        AR::Math::SE3<float> pose;
        // May be empty.
        ImageStackPtr image;
        // The key of the keyframe image cache.
        int64_t timestamp;
    };
    struct MsgKeyframeUpdate {
        uint16_t keyframeId;
        AR::Math::SE3<float> pose;
        ImageStackPtr image;
    };
    struct MsgKeyframeRemove {
        uint16_t keyframeId;
    };
    struct MsgPointNew {
        uint32_t pointId;
        AR::Math::Vec3F position;
    };
    struct MsgPointUpdate {
        uint32_t pointId;
        AR::Math::Vec3F position;
    };
    struct MsgPointOutlier {
        uint32_t pointId;
    };
    struct MsgObsNew {
        uint32_t pointId;
        uint16_t keyframeId;
        // 0 or 1; not read by the relocaliser.
        uint16_t inlier;
        // Pixel column and row in the full-size image, rounded.
        AR::Math::Vector<uint16_t, 2> pos;
    };
    struct MsgObsUpdate {
        uint32_t pointId;
        uint16_t keyframeId;
        // Bit 0 is the new inlier state.
        uint16_t inlier;
    };

    typedef AR::Common::Vector<MsgKeyframeNew> MsgKeyframeNewVector;
    typedef AR::Common::Vector<MsgKeyframeUpdate> MsgKeyframeUpdateVector;
    typedef AR::Common::Vector<MsgKeyframeRemove> MsgKeyframeRemoveVector;
    typedef AR::Common::Vector<MsgPointNew> MsgPointNewVector;
    typedef AR::Common::Vector<MsgPointUpdate> MsgPointUpdateVector;
    typedef AR::Common::Vector<MsgPointOutlier> MsgPointOutlierVector;
    typedef AR::Common::Vector<MsgObsNew> MsgObsNewVector;
    typedef AR::Common::Vector<MsgObsUpdate> MsgObsUpdateVector;
    typedef AR::Common::ArrayView<const MsgObsNew> MsgObsNewArrayView;

    struct UpdatePackage {
        // The lists are reserved once, for a keyframe's worth of changes, so
        // that a producer reusing the package does not allocate per run.
        UpdatePackage() : mapIdNumber(0xFFFF) {
            keyframesNew.reserve(32);
            keyframesUpdated.reserve(32);
            keyframesRemoved.reserve(16);
            pointsNew.reserve(1024);
            pointsUpdated.reserve(1024);
            pointsOutlier.reserve(256);
            observationsNew.reserve(4096);
            observationsUpdated.reserve(4096);
        }

        // A pixel coordinate as the messages carry it: plus 0.5, truncated,
        // below zero (or not a number) 0, the low 16 bits kept.
        static uint16_t toPixel(float coordinate) {
            const double shifted = double(coordinate) + 0.5;
            if (!(shifted > 0.0)) return 0;
            // Beyond 2^64 the low bits are gone anyway.
            if (!(shifted < 18446744073709551616.0)) return 0;
            return static_cast<uint16_t>(static_cast<uint64_t>(shifted) & 0xFFFFu);
        }

        // Empties the text, sets mapIdNumber to all ones and every vector's
        // length to 0; the keyframe vectors give back their storage (and so
        // their image references).
        void clear() {
            mapId = AR::Common::String();
            mapIdNumber = 0xFFFF;
            MsgKeyframeNewVector().swap(keyframesNew);
            MsgKeyframeUpdateVector().swap(keyframesUpdated);
            keyframesRemoved.resize(0);
            pointsNew.resize(0);
            pointsUpdated.resize(0);
            pointsOutlier.resize(0);
            observationsNew.resize(0);
            observationsUpdated.resize(0);
        }

        // The source map's run-time unique id: its text (empty marks an empty
        // package) and its number.
        AR::Common::String mapId;
        uint16_t mapIdNumber;
        MsgKeyframeNewVector keyframesNew;
        MsgKeyframeUpdateVector keyframesUpdated;
        MsgKeyframeRemoveVector keyframesRemoved;
        MsgPointNewVector pointsNew;
        MsgPointUpdateVector pointsUpdated;
        MsgPointOutlierVector pointsOutlier;
        MsgObsNewVector observationsNew;
        MsgObsUpdateVector observationsUpdated;
    };

    // Hands a package over; the relocaliser applies it on the caller's thread.
    virtual void update(const UpdatePackage& package) = 0;
    // Announces the map (by the text of its id) whose updates will follow.
    virtual void createMap(const AR::Common::String& mapId) = 0;
    // Offers a camera image that may become a keyframe image.
    virtual void insertKeyframeImage(const AR::CV::Image<unsigned char>& image) = 0;

    ~IFeatureDatabase() override {}
};

}  // namespace Relocator

#endif
