// Its own program: the dump is made once per process, at the first feature
// manager's start-up, for the folder the process then works in.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "VIO/featuremanagers/FeatureManager.h"
#include "VIO/rig/FullStereoCameraCalibration.h"
#include "VIO/common/SensorFusionParameters.h"
#include "VkTest/TempDir.h"

namespace {

// The dump is made at start-up, but its file only with a first row: a run that
// dumps nothing leaves no file in the working folder.
TEST(MapFeatureDump, StartUpLeavesNoFileUntilARowComes) {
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

    EXPECT_FALSE(std::filesystem::exists(dir.path("InstateMapFeat.npy")));
}

}  // namespace
