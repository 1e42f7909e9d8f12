// The device configuration of a sequence, read by the tracker's rig loader:
// camera 1's extrinsics take a point seen by camera 0 to where the rendered
// camera 1 sees it, its slight turn against camera 0 included.
#include <gtest/gtest.h>

#include "AR/Common/ConfigNode.h"
#include "VIO/rig/FullStereoCameraCalibration.h"
#include "VkSequence/DeviceXml.h"
#include "VkSequence/Sequence.h"
#include "VkTest/LogCapture.h"

namespace {

TEST(SequenceDeviceXml, CameraOnesRigMapsCameraZerosPointsAsTheRenderedCameraOneSeesThem) {
    VkTest::LogCapture log;
    const VkSequence::Sequence sequence(VkSequence::trackingSettings(2));
    AR::Common::ConfigNode device;
    ASSERT_TRUE(device.setFromXMLString(VkSequence::deviceXml(sequence, true).c_str()));
    VIO::FullStereoCameraCalibration rig;
    ASSERT_TRUE(VIO::FullStereoCameraCalibration::loadCameraCalibFromDeviceConfig(device, true, VIO::SE3Pose(), rig));
    ASSERT_EQ(2u, rig.size());
    const VIO::SE3Pose& zeroToOne = rig[1].getCamReferenceToLocal();

    const double t = 2.5;
    const VkSequence::Pose worldToZero = sequence.cameraInWorld(0, t).inverse();
    const VkSequence::Pose worldToOne = sequence.cameraInWorld(1, t).inverse();
    for (const VkSequence::Vec3& pointInWorld :
         {VkSequence::Vec3(2.0, 0.3, -0.2), VkSequence::Vec3(1.2, -0.8, 0.5), VkSequence::Vec3(4.0, 1.5, 1.0)}) {
        const VkSequence::Vec3 inZero = worldToZero * pointInWorld;
        const VkSequence::Vec3 inOne = worldToOne * pointInWorld;
        const AR::Math::Vector<float, 3> loaded = zeroToOne * AR::Math::Vector<float, 3>(inZero);
        for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(inOne.getItem(i), loaded.getItem(i), 1e-6) << i;
    }
}

}  // namespace
