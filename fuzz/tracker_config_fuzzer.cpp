// The tracker configuration text as the trackers read it: the "SFConfig"
// parameters with their validity rules, the stereo rig from the tracker and the
// device configuration, and the "Vesko.SLAM" keys over the SLAM defaults.
#include "AR/Common/ConfigNode.h"
#include "AR/Common/Logger.h"
#include "AR/Common/String.h"
#include "FuzzSupport.h"
#include "SLAM/config/ConfigDefault.h"
#include "SLAM/config/ConfigFromXML.h"
#include "SLAM/config/Config_Vesko.h"
#include "VIO/rig/FullStereoCameraCalibration.h"
#include "VIO/common/SensorFusionParameters.h"
#include "VIO/common/WarmStartParameters.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    VkFuzz::quietVerboseLogger();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    AR::Common::ConfigNode root;
    if (!root.setFromXMLString(text.c_str())) return 0;

    VIO::SensorFusionParameters parameters;
    // An empty warm-start path: the text may name a file, which is then read.
    if (parameters.init(root, AR::Common::String())) parameters.override(root);
    const VIO::WarmStartParams record;
    parameters.initWarmStart(&record);

    VIO::FullStereoCameraCalibration rig;
    VIO::FullStereoCameraCalibration::loadCamCalibration(rig, root);
    VIO::FullStereoCameraCalibration deviceRig;
    VIO::FullStereoCameraCalibration::loadCameraCalibFromDeviceConfig(root, true, VIO::SE3Pose(), deviceRig);

    SLAM::Config_Vesko slam;
    SLAM::ConfigDefault().set(slam);
    SLAM::ConfigFromXML fromXml;
    fromXml.setExternalConfigNode(&root);
    if (fromXml.set(slam)) fromXml.flagNondeterminism(slam);

    // The readers may set the logger's level from the text.
    VkFuzz::quietVerboseLogger();
    return 0;
}
