// The default tracker and the vision accelerator: with the default
// configuration no accelerator client is made.
#include <gtest/gtest.h>

#include <memory>

#include "AR/Common/ConfigNode.h"
#include "VIO/SensorFusionCore.h"
#include "VkTest/TempDir.h"
#include "kve.h"

namespace {

TEST(SensorFusionCoreKve, DefaultConfigurationMakesNoClient) {
    VkTest::TempDir dir;
    VkTest::ScopedWorkingDir inDir{dir.dir()};
    // Clears the host's counts first, so that the zeros expected below describe this test and not
    // an earlier one in the same process.
    kve_host_reset();
    AR::Common::ConfigNode first, second;
    ASSERT_TRUE(first.setFromXMLString("<Config><SFConfig><Stereo useStereoVIO=\"false\"/></SFConfig></Config>"));
    ASSERT_TRUE(second.setFromXMLString(
        "<DeviceConfiguration deviceUID=\"unit-7\"><SFConfig><Stateinit tbc=\"0.01 0.02 0.03\" ombc=\"0 0 0\" aBias=\"0.1 0 0\"/></SFConfig>"
        "<Camera id=\"0\" name=\"left\"><Calibration size=\"640 480\" focal_length=\"400 401\" "
        "principal_point=\"320 240\" radial_distortion_8=\"0 0 0 0 0 0 0 0\"/></Camera></DeviceConfiguration>"));
    std::unique_ptr<TrackerInterface::HeadTrackerInterface> tracker(
        VIO::SensorFusionCore::createMethod(first, second, nullptr));
    ASSERT_NE(tracker.get(), nullptr);
    // The cast relies on createMethod having built a SensorFusionCore behind the tracker
    // interface.
    EXPECT_FALSE(static_cast<VIO::SensorFusionCore*>(tracker.get())->getParameters().KveConfig.enable);
    // The two counts cover different cases: a session that was created and closed again would
    // leave no live session but would still show up as a create call.
    EXPECT_EQ(kve_host_call_count(KVE_HOST_CREATE_SESSION), 0u);
    EXPECT_EQ(kve_host_live_sessions(), 0u);
}

}  // namespace
