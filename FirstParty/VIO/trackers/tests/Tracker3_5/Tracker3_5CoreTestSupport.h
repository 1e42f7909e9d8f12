// Test support of the slice-map tracker: the mapping side of TestMapping.h, a
// relocator of the test's own, and small configurations.
#ifndef VIO_TESTS_TRACKER3_5CORETESTSUPPORT_H
#define VIO_TESTS_TRACKER3_5CORETESTSUPPORT_H

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AR/Common/ConfigNode.h"
#include "VIO/trackers/IVIOMapper.h"
#include "VIO/features/IVIOMapping.h"
#include "VIO/features/Results.h"
#include "VIO/features/SLAMMapperData.h"
#include "TestMapping.h"
#include "VIO/trackers/Tracker3_5Core.h"

namespace Tracker3_5Test {

using AR::Common::ConfigNode;

// Both relocation calls answer FAILED at once and leave their output arguments untouched, so a
// core using this class never receives a pose or AGAIN from it.
class TestRelocator : public VIO::IVIORelocator {
public:
    bool initOk = true;
    int numKeyframes = 0;
    // Counts refused calls as well, because init increments it before returning initOk.
    int inits = 0;

    bool init(const VIO::SensorFusionParameters&, const VIO::FullStereoCameraCalibration&,
              const ConfigNode&) override {
        ++inits;
        return initOk;
    }
    Result relocate(const VIO::ImgPyramids&, float&, VIO::SE3Pose&, VIO::MapPointIdVector&,
                    VIO::MapPointVector&) override {
        return FAILED;
    }
    Result relocateAsync(const VIO::ImgPyramids&, float&, VIO::SE3Pose&, VIO::MapPointIdVector&,
                         VIO::MapPointVector&) override {
        return FAILED;
    }
    int getNumKeyframes() const override { return numKeyframes; }
    // Leaves each entry's flag at the value the caller put there.
    void markMapPoints(MapPointFlags&) const override {}
};

inline std::unique_ptr<ConfigNode> parse(const std::string& xml) {
    std::unique_ptr<ConfigNode> node(new ConfigNode());
    // EXPECT_TRUE does not stop the test: on malformed text the failure is reported with the XML
    // and the node is still returned.
    EXPECT_TRUE(node->setFromXMLString(xml.c_str())) << xml;
    return node;
}

// A 64 x 48 rig, mono or stereo, with an IMU calibration (its camera-to-body
// rotation is not zero).
inline std::string device(bool stereo) {
    std::string s =
        "<DeviceConfiguration deviceUID=\"unit-35\"><SFConfig><Stateinit tbc=\"0.01 0 0\" ombc=\"0.001 0 0\"/>"
        "</SFConfig>"
        "<Camera id=\"0\" name=\"left\"><Calibration size=\"64 48\" focal_length=\"40 40\" principal_point=\"32 24\" "
        "radial_distortion_8=\"0 0 0 0 0 0 0 0\"/></Camera>";
    // The right camera repeats the left one's calibration and adds the Rig element.
    if (stereo) {
        s += "<Camera id=\"1\" name=\"right\"><Calibration size=\"64 48\" focal_length=\"40 40\" "
             "principal_point=\"32 24\" radial_distortion_8=\"0 0 0 0 0 0 0 0\"/><Rig stereoRig=\"0.1 0 0 0 0 0\"/>"
             "</Camera>";
    }
    return s + "</DeviceConfiguration>";
}

// stereoAttributes: more attributes of the "Stereo" element.
inline std::string sfConfig(const std::string& body, bool stereo, const std::string& stereoAttributes = "") {
    // stereoAttributes is pasted directly after a closing quote, so it must start with a space, as
    // in " a=\"1\"". body lands inside SFConfig, after the Stereo element.
    return std::string("<Config><Tracker3_5 enabled=\"true\"/><SFConfig><Stereo useStereoVIO=\"") +
           (stereo ? "true" : "false") + "\"" + stereoAttributes + "/>" + body + "</SFConfig></Config>";
}

// Returns null when the core's init refuses, so a test of a refused start checks for null. Both
// parsed configurations are destroyed on return, so they are there for the core only during init.
inline std::unique_ptr<VIO::Tracker3_5Core> start(TestMapping* mapping, const std::string& body, bool stereo,
                                                  std::shared_ptr<VIO::IVIORelocator> relocator = nullptr,
                                                  const std::string& stereoAttributes = "") {
    std::unique_ptr<ConfigNode> first = parse(sfConfig(body, stereo, stereoAttributes));
    std::unique_ptr<ConfigNode> second = parse(device(stereo));
    std::unique_ptr<VIO::Tracker3_5Core> core(new VIO::Tracker3_5Core(mapping));
    // Set before init so that the test's relocator is already in place when init runs. The shared
    // pointer lets the test keep its own reference and read inits afterwards.
    if (relocator) core->setRelocatorForTesting(relocator);
    if (!core->init(*first, *second, nullptr)) core.reset();
    return core;
}

}  // namespace Tracker3_5Test

#endif
