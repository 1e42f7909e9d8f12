// The feature mapper over its map: the feature list follows the map, and the
// point cloud holds at most the caller's capacity of gravity-aligned points.
#include "VIO/trackers/FeatureMapper.h"

#include <gtest/gtest.h>

#include "AR/Common/ConfigNode.h"
#include "VIO/rig/FullStereoCameraCalibration.h"
#include "VIO/common/SensorFusionMath.h"
#include "VIO/common/SensorFusionParameters.h"
#include "VIO/filter/StateManager.h"

namespace {

using VIO::V3;

// Builds a feature at the given position with the given id. One default Observation supplies the
// observation and both poses, as the mapper tests look at nothing beyond the id and the position.
VIO::InStateFeature retired(const V3& p, int id) {
    VIO::InStateFeature f;
    VIO::Observation o;
    VIO::PointWithCov first(VIO::FrameId(AR::Common::TimeStamp::fromNanoSeconds(1000), 0));
    f.init(first, p, id, 0, 1, o, o.pose, o.inversePose);
    return f;
}

// Members are destroyed in reverse order, so the parameters, cameras and state manager handed to
// init outlive the mapper. Keep the mapper declared after them.
struct Mapper {
    Mapper() {
        VIO::FullCamera camera = VIO::FullCamera::makeEmptyInitCameraForTesting();
        cameras.push_back(camera);
        EXPECT_TRUE(mapper.init(params, cameras, stateManager, AR::Common::ConfigNode()));
    }
    VIO::SensorFusionParameters params;
    VIO::FullStereoCameraCalibration cameras;
    VIO::StateManager stateManager;
    VIO::FeatureMapper mapper;
    VIO::KPI::Stats stats;
};

TEST(FeatureMapperTest, RetiredFeaturesComeBackAsThePointCloudWithinTheCapacity) {
    Mapper m;
    VIO::InStateFeatureVector gone;
    // The ids run upwards from 7, so point i of the cloud is expected to carry id 7 + i.
    gone.push_back(retired(V3(1.0f, 2.0f, 3.0f), 7));
    gone.push_back(retired(V3(-1.0f, 0.5f, 2.0f), 8));
    gone.push_back(retired(V3(0.0f, 0.0f, 4.0f), 9));
    m.mapper.addFeatures(gone, m.stats);
    ASSERT_EQ(m.mapper.getFeatures().size(), 3u);
    EXPECT_EQ(m.mapper.getFeatures()[2]->getId(), 9);

    // A rotation about a slanted axis, so that using the matrix in place of its transpose would
    // give different coordinates.
    const VIO::M3x3 G = VIO::rodriguesRotation(AR::Math::Vec3F(0.1f, -0.4f, 0.2f));
    struct Case {
        int capacity;
        int expected;
    };
    // The capacities are none, too small, exact and too large for the three stored features. The
    // expected count is the smaller of capacity and 3.
    const Case cases[] = {{0, 0}, {2, 2}, {3, 3}, {8, 3}};
    for (const Case& c : cases) {
        // Zeroed for each case, so an id of 0 afterwards marks an entry that was not written.
        VIO::MapPoint points[8] = {};
        VIO::PointCloud cloud;
        cloud.points = points;
        cloud.capacity = c.capacity;
        cloud.revision = 4;
        EXPECT_TRUE(m.mapper.getPointCloud(cloud, G));
        EXPECT_EQ(cloud.count, c.expected) << c.capacity;
        // The revision goes from 4 to 5 when points are delivered and stays at 4 when the capacity
        // is 0.
        EXPECT_EQ(cloud.revision, c.expected ? 5 : 4);
        for (int i = 0; i < 8; ++i) {
            if (i >= c.expected) {
                EXPECT_EQ(points[i].id, 0u) << "written past the capacity";
                continue;
            }
            const V3 p = gone[uint32_t(i)].get3Dlocation();
            EXPECT_EQ(points[i].id, uint32_t(7 + i));
            for (int r = 0; r < 3; ++r) {
                // Sums over the first index of G, which with rows first is the transpose of G
                // times the position.
                const float expected = G.getItem(0, r) * p.getItem(0) + G.getItem(1, r) * p.getItem(1) +
                                       G.getItem(2, r) * p.getItem(2);
                EXPECT_NEAR(points[i].translation[r], expected, 1e-5f);
            }
        }
    }

    m.mapper.reset();
    EXPECT_TRUE(m.mapper.getFeatures().empty());
    EXPECT_EQ(m.mapper.setupMeasurement(0, V3(0.0f, 0.0f, 0.0f)), nullptr);
}

TEST(FeatureMapperTest, NoCapacityOrNoArrayWritesNothing) {
    Mapper m;
    VIO::InStateFeatureVector gone;
    gone.push_back(retired(V3(1.0f, 2.0f, 3.0f), 7));
    m.mapper.addFeatures(gone, m.stats);
    VIO::PointCloud cloud;
    cloud.capacity = 5;
    // Starts at a wrong count on purpose, to show that the call overwrites it with 0. The points
    // array is left unset although the capacity is 5, and the call still returns true.
    cloud.count = 9;
    EXPECT_TRUE(m.mapper.getPointCloud(cloud, VIO::M3x3(AR::Math::IdentityMatrix(3))));
    EXPECT_EQ(cloud.count, 0);
    EXPECT_EQ(cloud.revision, 0);
}

}  // namespace
