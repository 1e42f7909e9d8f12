// Its own program: the dump file is made once per process, at the first
// feature manager's start-up, in the folder the process then works in.
#include <gtest/gtest.h>

#include <string>

#include "VIO/FeatureManager.h"
#include "VIO/FullStereoCameraCalibration.h"
#include "VIO/SensorFusionParameters.h"
#include "VkTest/TempDir.h"

namespace {

TEST(MapFeatureDump, StartUpCreatesTheHeaderOnlyFileInTheWorkingFolder) {
    VkTest::TempDir dir;
    VkTest::ScopedWorkingDir inDir(dir.dir());
    VIO::IntrinsicCamera camera;
    camera.set(VIO::IntrinsicCamera::Vec2(640.0f, 480.0f), VIO::IntrinsicCamera::Vec2(256.0f, 256.0f),
               VIO::IntrinsicCamera::Vec2(320.0f, 240.0f), VIO::IntrinsicCamera::Vec8(0, 0, 0, 0, 0, 0, 0, 0), false);
    camera.initialize();
    VIO::FullStereoCameraCalibration cameras;
    cameras.push_back(VIO::FullCamera(camera, VIO::SE3Pose(), 0));
    VIO::SensorFusionParameters params;
    VIO::FeatureManager manager;
    manager.init(&params, &cameras, nullptr, nullptr);

    const std::string bytes = VkTest::TempDir::read(dir.path("InstateMapFeat.npy"));
    ASSERT_GE(bytes.size(), 10u);
    EXPECT_EQ(std::string("\x93NUMPY\x01\x00", 8), bytes.substr(0, 8));
    EXPECT_EQ(0u, (bytes.size()) % 16);
    EXPECT_NE(std::string::npos,
              bytes.find("{'descr': [('time','<i8'),('IsSlice','<i4'),('Id','<i4'),('Predictedloc','<f4',(2,)),"
                         "('Measuredloc','<f4',(2,)),], 'fortran_order': False, 'shape': (00000000,), }"));
}

}  // namespace
