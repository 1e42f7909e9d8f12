/*
 * Checks the operations IVIOMapping itself supplies to a mapping implementation: handing out and
 * freeing the two exchange records, reading calibration from the configuration, and the default
 * point cloud update. A small subclass stands in for the mapping and notes what reaches its init.
 * The record tests allocate through the mapping, look at counts, offsets and the raw slots behind
 * them, then free through the same object. The init tests go from an XML string through a
 * ConfigNode into the one-argument init, which must build the cameras and call the two-argument
 * form, whose answer it returns.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "AR/Common/ConfigNode.h"
#include "VIO/rig/FullStereoCameraCalibration.h"
#include "VIO/features/IVIOMapping.h"
#include "VIO/common/PointCloud.h"
#include "VIO/features/SLAMMapperData.h"
#include "VkTest/LogCapture.h"

using namespace VIO;

namespace {

// A mapping side that only records what the shared operations hand on.
class PoolOnlyMapping : public IVIOMapping {
public:
    using IVIOMapping::init;
    // The one-argument init ends up here, so the counter tells whether that step was reached, and
    // the seen values tell what arrived.
    bool init(const Attr_Init_In& in, const FullStereoCameraCalibration& cameras) override {
        ++initCalls;
        seenLevels = in.numPyramidLevels;
        seenCameras = cameras.size();
        // An empty calibration has no camera 0 to read; seenFocalX then keeps its earlier value.
        if (cameras.size() > 0) seenFocalX = cameras[0].getIntrinsics().focalLength.getItem(0);
        return initResult;
    }
    void postTrack(const Attr_PostTrack_In&) override {}
    void getMapperCondition(const Attr_GetMapperCondition_In&, Attr_GetMapperCondition_Out&) override {}

    int initCalls = 0;
    uint32_t seenLevels = 0;
    uint32_t seenCameras = 0;
    float seenFocalX = 0.0f;
    // Set by a test to choose what the override answers; the base class has to pass it on
    // unchanged.
    bool initResult = true;
};

// ASSERT needs a void function and returns only from this helper. After a failure here the calling
// test is marked failed but runs on.
void expectIdentity(const SE3Pose& pose) {
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) ASSERT_EQ(r == c ? 1.0f : 0.0f, pose.rotation().getItem(r, c));
        ASSERT_EQ(0.0f, pose.translation().getItem(r));
    }
}

// EXPECT is used since ASSERT cannot return from a function with a result. A caller therefore gets
// a node even when the XML was refused, with the text in the failure message.
std::unique_ptr<AR::Common::ConfigNode> parse(const std::string& xml) {
    std::unique_ptr<AR::Common::ConfigNode> node(new AR::Common::ConfigNode());
    EXPECT_TRUE(node->setFromXMLString(xml.c_str())) << xml;
    return node;
}

}  // namespace

TEST(MappingExchangeRecords, FreshMapperDataHasNothingPublishedAndEmptySlots) {
    PoolOnlyMapping mapping;
    SLAMMapperData* data = mapping.allocMapperDataMemory();
    ASSERT_NE(nullptr, data);
    EXPECT_TRUE(data->allocated);
    // The offsets start at -1 because 0 is a valid position; size 0 alone would not tell the two
    // apart.
    EXPECT_EQ(-1, data->mapPointsDataOffset);
    EXPECT_EQ(-1, data->anchorDataOffset);
    EXPECT_EQ(0u, data->mapPointsDataSize);
    EXPECT_EQ(0u, data->anchorDataSize);
    EXPECT_EQ(0, data->loopClosureRevision);
    EXPECT_EQ(0, data->maxEvenMapPointId);
    EXPECT_EQ(0u, data->mapPointsData.size());
    EXPECT_EQ(0u, data->anchorData.size());

    const float inf = std::numeric_limits<float>::infinity();
    // The slots lie behind a count of 0; they are read through the storage.
    const SLAMMapPointData* points = data->mapPointsData.begin();
    // ASSERT ends the test at the first bad slot instead of printing a failure for each one up to
    // the capacity.
    for (uint32_t i = 0; i < SLAMMapperData::MAP_POINT_CAPACITY; ++i) {
        const SLAMMapPointData& p = points[i];
        ASSERT_EQ(0xFFFFFFFFu, p.id) << i;
        ASSERT_EQ(-1.0f, p.measurement.pix.getItem(0));
        ASSERT_EQ(-1.0f, p.measurement.pix.getItem(1));
        ASSERT_EQ(-1.0f, p.measurement.cam.getItem(0));
        // Infinite variance on the diagonal with zero covariance marks a slot as carrying no
        // information, so a reader that weights by the inverse gives it weight 0.
        ASSERT_EQ(inf, p.measurement.cov.getItem(0, 0));
        ASSERT_EQ(0.0f, p.measurement.cov.getItem(0, 1));
        ASSERT_EQ(0.0f, p.measurement.cov.getItem(1, 0));
        ASSERT_EQ(inf, p.measurement.cov.getItem(1, 1));
        ASSERT_TRUE(p.measurement.frameId == FrameId());
        ASSERT_EQ(-1, p.keyframeFrameId.getCamIdx());
        ASSERT_TRUE(p.keyframeFrameId == FrameId());
        for (int k = 0; k < 3; ++k) {
            ASSERT_EQ(0.0f, p.pos3D.getItem(k));
            ASSERT_EQ(0.0f, p.viewDirection.getItem(k));
        }
        ASSERT_EQ(0u, p.numBundleAdjustedObservations);
        expectIdentity(p.observation.pose);
        expectIdentity(p.observation.inversePose);
    }
    const AnchorPoint* anchors = data->anchorData.begin();
    for (uint32_t i = 0; i < SLAMMapperData::ANCHOR_CAPACITY; ++i) {
        ASSERT_EQ(0u, anchors[i].id);
        ASSERT_EQ(0u, anchors[i].revision);
        expectIdentity(anchors[i].pose);
    }
    // The record goes back through the mapping that allocated it, not through delete. A failed
    // ASSERT above returns before this line and leaves the record allocated.
    mapping.freeMapPointDataMemory(data);
}

TEST(MappingExchangeRecords, FreshFeatureDataHasEmptyListsAndEmptySlots) {
    PoolOnlyMapping mapping;
    FeatureDataVIOtoSLAMVector* data = mapping.allocFeatureDataMemory();
    ASSERT_NE(nullptr, data);
    EXPECT_EQ(0u, data->size());
    const float inf = std::numeric_limits<float>::infinity();
    // size() is 0 at this point, so both cameras' entries are read through begin() instead of an
    // index.
    const FeatureDataVIOtoSLAM* cameras = data->begin();
    for (int c = 0; c < 2; ++c) {
        const FeatureDataVIOtoSLAM& f = cameras[c];
        EXPECT_EQ(0u, f.inFeatures.size());
        EXPECT_EQ(0u, f.outFeatures.size());
        EXPECT_EQ(0u, f.sliceFeatures.size());
        EXPECT_EQ(0u, f.trackedFeatures.size());
        EXPECT_EQ(0u, f.failedFeatures.size());
        EXPECT_EQ(0u, f.relocatedFeatures.size());
        EXPECT_EQ(0u, f.sumMapPointObservations);
        // The literal bounds here and below must stay within the storage of each list, since
        // begin()[i] reads past the count of 0.
        for (uint32_t i = 0; i < 20; ++i) {
            ASSERT_EQ(-1, f.inFeatures.begin()[i].id);
            ASSERT_EQ(inf, f.inFeatures.begin()[i].inverseDepth);
            ASSERT_FALSE(f.inFeatures.begin()[i].stateFlag);
        }
        for (uint32_t i = 0; i < 100; ++i) {
            ASSERT_EQ(-1, f.outFeatures.begin()[i].id);
            ASSERT_EQ(inf, f.outFeatures.begin()[i].inverseDepth);
            ASSERT_EQ(0u, f.outFeatures.begin()[i].numWindowMeasurements);
        }
        for (uint32_t i = 0; i < 4000; ++i) {
            ASSERT_EQ(-1, f.sliceFeatures.begin()[i].id);
            ASSERT_EQ(-1, f.sliceFeatures.begin()[i].mapPointObservations);
            ASSERT_EQ(inf, f.sliceFeatures.begin()[i].inverseDepth);
            ASSERT_EQ(-1, f.relocatedFeatures.begin()[i].id);
        }
        for (uint32_t i = 0; i < 30; ++i) ASSERT_EQ(-1, f.trackedFeatures.begin()[i].id);
    }
    mapping.freeFeatureDataMemory(data);
}

TEST(MappingExchangeRecords, NullFreesDoNothing) {
    VkTest::LogCapture log;
    PoolOnlyMapping mapping;
    mapping.freeMapPointDataMemory(nullptr);
    mapping.freeFeatureDataMemory(nullptr);
    // Freeing null must also be silent: a warning in the log would fail the test.
    EXPECT_TRUE(log.lines().empty());
}

TEST(MappingExchangeRecords, EachAllocationIsItsOwnRecord) {
    PoolOnlyMapping mapping;
    SLAMMapperData* a = mapping.allocMapperDataMemory();
    SLAMMapperData* b = mapping.allocMapperDataMemory();
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    EXPECT_NE(a, b);
    // Writing 0 to one record and still reading -1 in the other shows that they share no storage,
    // which differing pointers alone would not prove.
    a->mapPointsDataOffset = 0;
    EXPECT_EQ(-1, b->mapPointsDataOffset);
    mapping.freeMapPointDataMemory(a);
    mapping.freeMapPointDataMemory(b);
}

TEST(MappingInterfaceInit, CalibrationFromTheConfigurationGoesToTheSecondForm) {
    VkTest::LogCapture log;
    const auto config = parse(
        "<VIO><HmdDeviceProfile><DeviceParameters><Device name=\"hmd-7\"/>"
        "<Camera><Calibration size=\"640 480\" focal_length=\"410 411\" principal_point=\"319.5 239.5\" "
        "radial_distortion=\"0 0 0 0 0 0 0 0\"/></Camera></DeviceParameters></HmdDeviceProfile>"
        "<SFConfig/></VIO>");
    PoolOnlyMapping mapping;
    IVIOMapping::Attr_Init_In in;
    in.numPyramidLevels = 3;
    // The input holds a plain pointer, so the node must outlive both init calls below; the
    // unique_ptr keeps it until the test ends.
    in.config = config.get();
    EXPECT_TRUE(mapping.init(in));
    EXPECT_EQ(1, mapping.initCalls);
    EXPECT_EQ(3u, mapping.seenLevels);
    EXPECT_EQ(1u, mapping.seenCameras);
    // The first of the two focal lengths, 410, is distinct from the second, 411, so swapped axes
    // would be noticed.
    EXPECT_EQ(410.0f, mapping.seenFocalX);

    // The second form's answer is the first's.
    mapping.initResult = false;
    EXPECT_FALSE(mapping.init(in));
    // The count of 2 shows that the false came from the override and not from an earlier failure
    // in reading the configuration.
    EXPECT_EQ(2, mapping.initCalls);
}

TEST(MappingInterfaceInit, NoCalibrationFailsWithoutSettingUp) {
    VkTest::LogCapture log;
    struct Case {
        const char* xml;  // null: no configuration at all
    };
    const Case cases[] = {{nullptr}, {"<VIO><SFConfig/></VIO>"}};
    for (const Case& c : cases) {
        std::unique_ptr<AR::Common::ConfigNode> config;
        // With a null xml the pointer stays empty and config.get() hands on null.
        if (c.xml) config = parse(c.xml);
        PoolOnlyMapping mapping;
        IVIOMapping::Attr_Init_In in;
        in.config = config.get();
        EXPECT_FALSE(mapping.init(in)) << (c.xml ? c.xml : "null");
        // The failure must come before the two-argument form, so an implementation is not set up
        // with zero cameras.
        EXPECT_EQ(0, mapping.initCalls);
    }
}

TEST(MappingInterfaceInit, WithoutAPointCloudOfItsOwnTheCloudStaysUnchanged) {
    PoolOnlyMapping mapping;
    MapPoint storage[2] = {{{1.0f, 2.0f, 3.0f}, 7u}, {{4.0f, 5.0f, 6.0f}, 8u}};
    PointCloud cloud;
    cloud.points = storage;
    cloud.capacity = 2;
    // One point counts out of two in storage, so a change of the count in either direction would
    // show.
    cloud.count = 1;
    cloud.revision = 5;
    // A quarter turn about z: applied to the point (1, 2, 3) it would replace the 1 in x, so the
    // check on translation[0] also catches a rotation done in place.
    AR::Math::Matrix<float, 3, 3> rotation(0, -1, 0, 1, 0, 0, 0, 0, 1);
    EXPECT_FALSE(mapping.updatePointCloud(cloud, rotation));
    EXPECT_EQ(1, cloud.count);
    EXPECT_EQ(5, cloud.revision);
    EXPECT_EQ(1.0f, storage[0].translation[0]);
    EXPECT_EQ(7u, storage[0].id);
}
