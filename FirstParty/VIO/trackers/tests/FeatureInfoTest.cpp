/*
 * Follows a feature from the tracker's own type to the flat records used for display. FeatureInfo
 * gathers the values of one feature for the cameras of a rig at one time stamp, and Visualization
 * turns lists of infos or features into render records for a chosen camera. The tests mix tracked
 * and merely predicted cameras, because the values that stand for "nothing measured" matter as
 * much as the measured ones. The last test covers two small array helpers.
 */
#include "VIO/features/FeatureInfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "DiagnosticsTestSupport.h"
#include "VIO/rig/FullStereoCameraCalibration.h"
#include "VIO/features/InStateFeature.h"
#include "VIO/features/OutStateFeature.h"
#include "VIO/trackers/Visualization.h"
#include "VkTest/LogCapture.h"

namespace {

using namespace DiagTest;
using VIO::FeatureInfo;

// Expected on the covariance diagonal of a camera that has no measurement.
constexpr float kInf = std::numeric_limits<float>::infinity();

// The cameras all come from the same factory call, so one set of intrinsics serves for the
// expected values of any of them.
VIO::FullStereoCameraCalibration rig(int cameras) {
    VIO::FullStereoCameraCalibration r;
    for (int c = 0; c < cameras; ++c) {
        VIO::FullCamera camera = VIO::FullCamera::makeEmptyInitCameraForTesting();
        r.push_back(camera);
    }
    return r;
}

TEST(FeatureInfoTest, InStateInfoOfATwoCameraRig) {
    VkTest::LogCapture log;
    VIO::InStateFeature feature;
    // Camera 0 measures the feature and camera 1 has just a prediction, so a single info shows
    // both cases.
    setUp(feature, 12, V3(1.0f, 2.0f, 3.0f), trackedAt(30.0f, 40.0f, 31.0f, 41.0f), predictedOnly(50.0f, 60.0f));
    // The estimate is set on camera 0's track alone and carries the stamp that is later given to
    // FeatureInfo. Camera 1 therefore reports -1 for its depth and deviation.
    feature.getTracks()[0].setDepthEstimate(VIO::DepthEst(2.5f, 0.25f, VIO::DepthEst::SET_FROM_STEREO,
                                                          FrameId(stamp(kStamp), 0)));
    // Differs from the weight of 1 expected for out-of-state features, so a default left in place
    // would show. The value is exact in binary and can be compared with EXPECT_EQ.
    feature.mRobustWeight = 2.75f;
    const FeatureInfo info(feature, rig(2), kStamp);
    EXPECT_EQ(12, info.id);
    EXPECT_EQ(FeatureInfo::POINTTYPE_IN_STATE, info.pointType);
    EXPECT_EQ(2.75f, info.robustWeight);  // the weight of the feature's last update
    EXPECT_EQ(V3(1.0f, 2.0f, 3.0f), info.Tsf3D);
    EXPECT_EQ(55u, info.keypointScore);
    EXPECT_EQ(1u, info.numFramesMeasured);
    EXPECT_FLOAT_EQ(2.5f, info.depth[0]);
    EXPECT_FLOAT_EQ(0.25f, info.DepthUncertaintyStdDev[0]);
    EXPECT_EQ(-1.0f, info.depth[1]);  // no valid depth this frame
    EXPECT_EQ(-1.0f, info.DepthUncertaintyStdDev[1]);
    EXPECT_TRUE(info.pos[0].isTracked);
    EXPECT_EQ(V2(30.0f, 40.0f), info.pos[0].measuredPix);
    EXPECT_EQ(V2(31.0f, 41.0f), info.pos[0].predictedPix);
    // fx = 99: the covariance in pixels squared.
    EXPECT_FLOAT_EQ(99.0f * 99.0f * 0.01f, info.pos[0].covariancePix[0]);
    // The scale is 99 * 99 = 9801, so 0.01 becomes 98.01, 0.002 becomes 19.602 and 0.03 becomes
    // 294.03. Entries 0 and 3 are the diagonal of the 2 by 2 matrix and entry 1 lies off it.
    EXPECT_FLOAT_EQ(99.0f * 99.0f * 0.002f, info.pos[0].covariancePix[1]);
    EXPECT_FLOAT_EQ(99.0f * 99.0f * 0.03f, info.pos[0].covariancePix[3]);
    EXPECT_FALSE(info.pos[1].isTracked);
    EXPECT_EQ(V2(50.0f, 60.0f), info.pos[1].predictedPix);
    EXPECT_EQ(kInf, info.pos[1].covariancePix[0]);
    EXPECT_EQ(0, log.allAsserts());
}

TEST(FeatureInfoTest, OneCameraRigKeepsTheSecondEntryAtItsDefaults) {
    VIO::OutStateFeature feature;
    // Both tracks hold a measurement, yet the rig below has one camera. The rig decides how many
    // entries are filled, so the second measurement must not appear.
    setUp(feature, 3, V3(0.0f, 0.0f, 4.0f), trackedAt(30.0f, 40.0f), trackedAt(35.0f, 45.0f));
    const FeatureInfo info(feature, rig(1), kStamp);
    EXPECT_EQ(FeatureInfo::POINTTYPE_OUT_OF_STATE, info.pointType);
    EXPECT_EQ(1.0f, info.robustWeight);
    // There are two entries even for one camera. The size is asserted first because the lines
    // below index the second one.
    ASSERT_EQ(2u, info.pos.size());
    EXPECT_TRUE(info.pos[0].isTracked);
    EXPECT_FALSE(info.pos[1].isTracked);
    EXPECT_EQ(-1.0f, info.depth[1]);
    EXPECT_EQ(kInf, info.pos[1].covariancePix[0]);
    // The default covariance is infinite on the diagonal and zero beside it.
    EXPECT_EQ(0.0f, info.pos[1].covariancePix[1]);
    EXPECT_EQ(kInf, info.pos[1].covariancePix[3]);
}

TEST(VisualizationTest, InStateRecordsOfTrackedInfosWithIdenticalNeighboursReported) {
    VIO::InStateFeature a, b, c;
    // The first two features share the pixel (30, 40) to provoke the report on identical
    // measurements. The third is tracked in camera 1 alone, and the fourth is an out-of-state
    // feature tracked in camera 0.
    setUp(a, 1, V3(0, 0, 1), trackedAt(30.0f, 40.0f), predictedOnly(5, 5));
    setUp(b, 2, V3(0, 0, 1), trackedAt(30.0f, 40.0f), predictedOnly(5, 5));
    setUp(c, 3, V3(0, 0, 1), predictedOnly(5, 5), trackedAt(1.0f, 2.0f));
    VIO::OutStateFeature d;
    setUp(d, 4, V3(0, 0, 2), trackedAt(33.0f, 44.0f), predictedOnly(5, 5));
    VIO::FeatureInfoVector infos;
    const VIO::FullStereoCameraCalibration cameras = rig(2);
    infos.push_back(FeatureInfo(a, cameras, kStamp));
    infos.push_back(FeatureInfo(b, cameras, kStamp));
    infos.push_back(FeatureInfo(c, cameras, kStamp));
    infos.push_back(FeatureInfo(d, cameras, kStamp));
    VkTest::LogCapture log;
    AR::Common::Vector<VIO::InStateFeatureRenderInfo> out;
    VIO::Visualization::getInStateFeatures(infos, 0, out);
    // The two numbers are positions in the list, not ids, which are 1 and 2 here. The match is
    // reported but both records are kept.
    EXPECT_EQ(1, log.count("ERROR: Measurement 0 and 1 are identical 30.000000 40.000000"));
    // Camera 0 yields ids 1, 2 and 4, since id 3 is not tracked there. Out-of-state infos pass
    // through this function as well and keep their own point type.
    ASSERT_EQ(3u, out.size());
    EXPECT_EQ(1, out[0].id);
    EXPECT_EQ(uint32_t(VIO::InStateFeatureRenderInfo::IN_STATE), out[0].pointType);
    EXPECT_EQ(2, out[1].id);
    EXPECT_EQ(4, out[2].id);
    EXPECT_EQ(uint32_t(VIO::InStateFeatureRenderInfo::OUT_OF_STATE), out[2].pointType);
    EXPECT_EQ(33.0f, out[2].measuredPix[0]);
    // No depth estimate was set on this feature, so the marker -1 is passed on.
    EXPECT_EQ(-1.0f, out[2].depth);
    EXPECT_EQ(-1.0f, out[2].depthStdDev);
    EXPECT_EQ(2.0f, out[2].Tsf3D[2]);
    EXPECT_EQ(1.0f, out[2].robustWeight);
    // Reuses the filled vector. One record afterwards shows that the old three are replaced and
    // not appended to.
    VIO::Visualization::getInStateFeatures(infos, 1, out);
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(3, out[0].id);
}

TEST(VisualizationTest, OutOfStateRecordsOfTheFeaturesTrackedInTheCamera) {
    VIO::OutStateFeature a, b;
    setUp(a, 7, V3(0, 0, 1), trackedAt(11.0f, 12.0f), predictedOnly(5, 5));
    setUp(b, 8, V3(0, 0, 1), predictedOnly(5, 5), trackedAt(13.0f, 14.0f));
    VIO::OutStateFeaturePtrVector list;
    list.push_back(&a);
    list.push_back(&b);
    AR::Common::Vector<VIO::OutStateFeatureRenderInfo> out;
    VIO::Visualization::getOutStateFeatures(list, 0, out);
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(7, out[0].id);
    EXPECT_EQ(11.0f, out[0].measuredPix[0]);
    EXPECT_EQ(12.0f, out[0].measuredPix[1]);
    EXPECT_EQ(1u, out[0].numFramesMeasured);
    // The output vector is reused here too, so a size of 1 again means the earlier record is gone.
    VIO::Visualization::getOutStateFeatures(list, 1, out);
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(8, out[0].id);
}

TEST(VisualizationTest, MapRecordsProjectInFrontAndListFeaturesBehind) {
    VIO::OutStateFeature front, behind, outside;
    // The depth of 2 makes the division visible: x / z is 0.05 and y / z is -0.1. The other two
    // points lie behind the camera and beside its image.
    setUp(front, 1, V3(0.1f, -0.2f, 2.0f), trackedAt(55.0f, 40.0f), predictedOnly(5, 5));
    setUp(behind, 2, V3(0.1f, 0.1f, -1.0f), predictedOnly(5, 5), predictedOnly(5, 5));
    setUp(outside, 3, V3(1.0f, 0.0f, 1.0f), predictedOnly(5, 5), predictedOnly(5, 5));
    VIO::FeatureBasePtrVector list;
    list.push_back(&front);
    list.push_back(&behind);
    list.push_back(&outside);
    const VIO::FullCamera camera = VIO::FullCamera::makeEmptyInitCameraForTesting();
    AR::Common::Vector<VIO::MapFeatureRenderInfo> out;
    // The expected pixels follow from the feature positions directly, so the default pose must
    // leave the points unmoved.
    VIO::Visualization::getMapFeatures(list, 0, camera, VIO::SE3Pose(), out);
    ASSERT_EQ(3u, out.size());
    EXPECT_EQ(1, out[0].isTracked);
    EXPECT_EQ(55.0f, out[0].measuredPix[0]);
    // u is 99 * 0.05 + 50 = 54.95, close to but distinct from the measured 55, so the two fields
    // cannot be mixed up unnoticed.
    EXPECT_FLOAT_EQ(99.0f * 0.05f + 50.0f, out[0].projectedPix[0]);
    EXPECT_FLOAT_EQ(99.0f * -0.1f + 50.0f, out[0].projectedPix[1]);
    EXPECT_EQ(1, out[0].isVisible);
    EXPECT_EQ(2.0f, out[0].position[2]);
    EXPECT_EQ(0, out[1].isTracked);
    // A point with negative depth is not projected and its pixel stays zero. It is still listed
    // with its position, so the output keeps one record per feature.
    EXPECT_EQ(0.0f, out[1].projectedPix[0]);
    EXPECT_EQ(0.0f, out[1].projectedPix[1]);
    EXPECT_EQ(0, out[1].isVisible);
    EXPECT_EQ(-1.0f, out[1].position[2]);
    EXPECT_EQ(0, out[2].isVisible);  // projected at u = 149 of a 100-wide image
    EXPECT_FLOAT_EQ(99.0f + 50.0f, out[2].projectedPix[0]);
    const VIO::MapFeatureRenderInfo fresh;
    EXPECT_EQ(-1, fresh.id);
}

TEST(FeatureInfoTest, ArrayHelpers) {
    float a[5] = {9, 9, 9, 9, 9};
    VIO::fillArray(a, 3, 2.0f);
    // Counts of zero and below must write nothing, so a[2] keeps the 2 from the first call and
    // a[3] its initial 9.
    VIO::fillArray(a, 0, 7.0f);
    VIO::fillArray(a, -1, 7.0f);
    EXPECT_EQ(2.0f, a[2]);
    EXPECT_EQ(9.0f, a[3]);
    // Writes a[2], a[3] and a[4], the last three places of the array. The neighbour a[1] must keep
    // its 2.
    VIO::setArray3(a + 2, 4.0f, 5.0f, 6.0f);
    EXPECT_EQ(6.0f, a[4]);
    EXPECT_EQ(2.0f, a[1]);
}

}  // namespace
