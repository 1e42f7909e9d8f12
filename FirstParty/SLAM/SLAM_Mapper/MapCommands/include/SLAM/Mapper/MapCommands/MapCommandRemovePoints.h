// Removes (or marks as outliers) the inlier map points that lie strictly
// behind every cut plane, and those closer than a radius to a location.
#ifndef SLAM_MAPPER_MAPCOMMANDREMOVEPOINTS_H
#define SLAM_MAPPER_MAPCOMMANDREMOVEPOINTS_H

#include "SLAM/Mapper/CommandBase/MapCommand.h"

#include "AR/Common/ArrayView.h"
#include "AR/Common/Vector.h"
#include "AR/Math/Vector.h"

#include <cstddef>

namespace SLAM {
namespace Mapper {

class MapCommandRemovePoints : public MapCommand {
public:
    // A point on the plane, then its normal; the normal points to the front.
    struct Plane {
        float px, py, pz;
        float nx, ny, nz;
    };

    explicit MapCommandRemovePoints(const AR::Common::ArrayView<Plane>& planes);
    MapCommandRemovePoints(const AR::Common::ArrayView<AR::Math::Vec3F>& locations, float radius);

    SLAM_MAPPER_DECLARE_TYPE;

    AR::Common::String describeOutput(int result) override;
    AR::Common::String describe() override;
    unsigned int getProperties() const override;
    int execute(Mapper* mapper) override;

    void setLocationConstraints(const AR::Common::ArrayView<AR::Math::Vec3F>& locations, float radius);

    // Counts of the last run, each point counted once.
    size_t getNumRemoved() const { return numRemoved; }
    size_t getNumKept() const { return numKept; }

    bool mMakeOutlier;

private:
    AR::Common::Vector<Plane> planes;
    AR::Common::Vector<AR::Math::Vec3F> locations;
    float radius;
    size_t numRemoved;
    size_t numKept;
};

}  // namespace Mapper
}  // namespace SLAM

#endif
