// Test support of the slice-map tracker: a mapping side of the test's own that
// publishes map points in its exchange block and records each hand-over, a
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
#include "VIO/IVIOMapper.h"
#include "VIO/IVIOMapping.h"
#include "VIO/Results.h"
#include "VIO/SLAMMapperData.h"
#include "VIO/Tracker3_5Core.h"

namespace Tracker3_5Test {

using AR::Common::ConfigNode;

// One hand-over as the mapping side saw it.
struct PostTrackRecord {
    uint32_t frameCount;
    bool isKeyframe;
    bool imuReset;
    uint32_t numImuSamples;
    uint32_t numSliceFeatures;  // camera 0
    int64_t frameTimestamp;
};

// Hands the tracker pointers to its own members, so it must outlive the core that uses it. The
// mutex guards only the records, which the post-track thread writes and the test thread reads.
class TestMapping : public VIO::IVIOMapping {
public:
    // Set before the core starts to make allocMapperDataMemory return null, which lets a test take
    // the failure path.
    bool failMapperData = false;
    bool mappingStarted = false;
    bool sourceMapInitialized = false;
    std::atomic<int> inits{0};

    bool init(const Attr_Init_In& in, const VIO::FullStereoCameraCalibration&) override {
        ++inits;
        initIn = in;
        return true;
    }
    // The block is a member and not a heap allocation, which is why the matching free call does
    // nothing.
    VIO::SLAMMapperData* allocMapperDataMemory() override { return failMapperData ? nullptr : &data; }
    void freeMapPointDataMemory(VIO::SLAMMapperData*) override {}
    VIO::FeatureDataVIOtoSLAMVector* allocFeatureDataMemory() override { return &features; }
    void freeFeatureDataMemory(VIO::FeatureDataVIOtoSLAMVector*) override {}
    void getMapperCondition(const Attr_GetMapperCondition_In&, Attr_GetMapperCondition_Out& out) override {
        out.mapperIdle = true;
        out.mappingStarted = mappingStarted;
        out.sourceMapInitialized = sourceMapInitialized;
    }
    // Runs on the post-track thread.
    void postTrack(const Attr_PostTrack_In& in) override {
        PostTrackRecord r;
        r.frameCount = in.frameCount;
        r.isKeyframe = in.isKeyframe;
        r.imuReset = in.imuReset;
        r.numImuSamples = in.imuMeasurements ? in.imuMeasurements->size() : 0;
        // Missing or empty feature data counts as 0 features, so a record alone does not tell
        // those cases from a camera without features.
        r.numSliceFeatures =
            in.featureData && in.featureData->size() > 0 ? (*in.featureData)[0].sliceFeatures.size() : 0;
        // A hand-over without results is recorded with timestamp -1.
        r.frameTimestamp = in.results ? in.results->frameTimestamp : -1;
        // The record is filled before the lock is taken, so the lock covers just the append.
        std::lock_guard<std::mutex> lock(mutex);
        records.push_back(r);
    }

    // Publishes the points into the half not published last, as the mapping side does.
    void publish(const std::vector<VIO::SLAMMapPointData>& points, int32_t loopClosureRevision = 0) {
        // Alternates between the two halves: an offset of 0 selects MAP_POINT_HALF, and any other
        // offset selects 0. The points published last are therefore not overwritten by this call.
        const int32_t offset = data.mapPointsDataOffset == 0 ? int32_t(VIO::SLAMMapperData::MAP_POINT_HALF) : 0;
        // Points beyond one half are dropped, since writing them would run into the other half or
        // past the block.
        const uint32_t n = uint32_t(std::min<size_t>(points.size(), VIO::SLAMMapperData::MAP_POINT_HALF));
        for (uint32_t i = 0; i < n; ++i) data.mapPointsData[uint32_t(offset) + i] = points[i];
        data.mapPointsDataSize = n;
        // Set on every call, so publishing without the argument puts the revision back to 0.
        data.loopClosureRevision = loopClosureRevision;
        // Switched last, after the points of the new half have been written.
        data.mapPointsDataOffset = offset;
    }

    // Returns a copy and keeps the list, so a later call delivers the earlier records again
    // together with the new ones.
    std::vector<PostTrackRecord> takeRecords() {
        std::lock_guard<std::mutex> lock(mutex);
        return records;
    }

    Attr_Init_In initIn;
    VIO::SLAMMapperData data;
    VIO::FeatureDataVIOtoSLAMVector features;

private:
    std::mutex mutex;
    std::vector<PostTrackRecord> records;
};

// Never finds a pose: both relocate calls return FAILED and leave their outputs untouched. Tests
// steer the result of init and the keyframe count, and inits tells how often it was initialised.
class TestRelocator : public VIO::IVIORelocator {
public:
    bool initOk = true;
    int numKeyframes = 0;
    int inits = 0;

    bool init(const VIO::SensorFusionParameters&, const VIO::FullStereoCameraCalibration&,
              const ConfigNode&) override {
        ++inits;
        return initOk;
    }
    int relocate(const VIO::ImgPyramids&, float&, VIO::SE3Pose&, VIO::MapPointIdVector&,
                 VIO::MapPointVector&) override {
        return FAILED;
    }
    int relocateAsync(const VIO::ImgPyramids&, float&, VIO::SE3Pose&, VIO::MapPointIdVector&,
                      VIO::MapPointVector&) override {
        return FAILED;
    }
    int getNumKeyframes() const override { return numKeyframes; }
    void* getRelocatorFeatureDatabase() override { return nullptr; }
    void* getLoopDetector() override { return nullptr; }
    void markMapPoints(AR::Common::Vector<std::pair<int32_t, bool>>&) const override {}
};

inline std::unique_ptr<ConfigNode> parse(const std::string& xml) {
    std::unique_ptr<ConfigNode> node(new ConfigNode());
    // A parse error marks the test as failed and prints the text, but does not stop it; the node
    // is returned either way and is never null.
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
    if (stereo) {
        s += "<Camera id=\"1\" name=\"right\"><Calibration size=\"64 48\" focal_length=\"40 40\" "
             "principal_point=\"32 24\" radial_distortion_8=\"0 0 0 0 0 0 0 0\"/><Rig stereoRig=\"0.1 0 0 0 0 0\"/>"
             "</Camera>";
    }
    return s + "</DeviceConfiguration>";
}

// stereoAttributes: more attributes of the "Stereo" element.
inline std::string sfConfig(const std::string& body, bool stereo, const std::string& stereoAttributes = "") {
    // stereoAttributes is pasted straight after a closing quote, so it has to begin with a space.
    // body lands inside SFConfig, behind the Stereo element.
    return std::string("<Config><Tracker3_5 enabled=\"true\"/><SFConfig><Stereo useStereoVIO=\"") +
           (stereo ? "true" : "false") + "\"" + stereoAttributes + "/>" + body + "</SFConfig></Config>";
}

// Returns null when init fails, so callers must check the pointer before using it. The same stereo
// flag goes into both trees, which keeps the configuration and the number of cameras in agreement.
inline std::unique_ptr<VIO::Tracker3_5Core> start(TestMapping* mapping, const std::string& body, bool stereo,
                                                  std::shared_ptr<VIO::IVIORelocator> relocator = nullptr,
                                                  const std::string& stereoAttributes = "") {
    std::unique_ptr<ConfigNode> first = parse(sfConfig(body, stereo, stereoAttributes));
    std::unique_ptr<ConfigNode> second = parse(device(stereo));
    std::unique_ptr<VIO::Tracker3_5Core> core(new VIO::Tracker3_5Core(mapping));
    // Has to come before init, so that the test's relocator is already in place while the core
    // sets itself up.
    if (relocator) core->setRelocatorForTesting(relocator);
    if (!core->init(*first, *second, nullptr)) core.reset();
    return core;
}

inline AR::Common::SensorMeasurement<float> sample(int64_t t, float x, float y, float z, int type) {
    // Zeroes the whole struct first, so fields not assigned below have a defined value.
    AR::Common::SensorMeasurement<float> s = {};
    s.timestamp = t;
    s.data[0] = x;
    s.data[1] = y;
    s.data[2] = z;
    s.type = type;
    return s;
}

}  // namespace Tracker3_5Test

#endif
