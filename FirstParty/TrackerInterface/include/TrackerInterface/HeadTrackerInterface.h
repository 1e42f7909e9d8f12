// The one interface behind which every tracker of the library sits. The base
// class owns what all trackers share on the way in: the order check of an IMU
// pair, time-stamp validation, periodic logging of IMU samples and the counts of
// frames and samples. Trackers implement the two *_int operations and override
// the optional slots they support.
//
// imuUpdate runs on the IMU caller's thread, cameraUpdate on the command thread;
// each counter is touched by one path only.
#ifndef TRACKERINTERFACE_HEADTRACKERINTERFACE_H
#define TRACKERINTERFACE_HEADTRACKERINTERFACE_H

#include "AR/Common/ConfigNode.h"
#include "AR/Common/SensorMeasurement.h"
#include "AR/Common/Vector.h"
#include "AR/Math/SE3.h"
#include "TrackerInterface/ValidateTimestamps.h"
#include "VIO/common/DebugDataBuffer.h"
#include "VIO/common/HRpose.h"
#include "VIO/common/ImgPtrVector.h"
#include "VIO/common/PointCloud.h"
#include "VIO/common/TrackingStatus.h"

#include <cstdint>

namespace VIO {
struct WarmStartParams;
class CalibrationResult;
}  // namespace VIO

namespace TrackerInterface {

// One anchor as the tracker reports it (the 56-byte layout of the boundary).
struct AnchorEntry {
    int32_t id;
    int32_t revision;
    float rotation[9];  // row-major
    float translation[3];
};
static_assert(sizeof(AnchorEntry) == 56, "anchor entry is 56 bytes");

typedef AR::Common::Vector<AnchorEntry> AnchorList;

class HeadTrackerInterface {
public:
    virtual int addAnchor(const AR::Math::SE3<float>& pose);
    virtual void removeAnchor(unsigned int id);
    virtual AnchorList getAnchorData() const;
    virtual bool getPointCloud(VIO::PointCloud& cloud) const;
    virtual bool getCalibrationData(VIO::CalibrationResult& result) const;
    virtual bool getWarmstartParamsFromTracker(VIO::WarmStartParams* out) const;
    virtual bool writeDebugData(VIO::DebugDataBuffer& buffer);
    virtual ~HeadTrackerInterface();

    bool imuUpdate(const AR::Common::SensorMeasurement<float>& gyro, const AR::Common::SensorMeasurement<float>& accel,
                   VIO::HRpose& pose);
    bool cameraUpdate(const VIO::ImgPtrVector& images, VIO::TrackingStatus& status);
    // Reads "TrackerInterface.loggingFrequency" and sets up the validator.
    bool initTimestampValidation(const AR::Common::ConfigNode& config);

    int32_t getImuSampleCount() const { return imuSampleCount; }
    int32_t getCameraFrameCount() const { return cameraFrameCount; }
    int32_t getLoggingFrequency() const { return loggingFrequency; }
    const ValidateTimestamps& getTimestampValidator() const { return timestampValidator; }

protected:
    HeadTrackerInterface() = default;
    HeadTrackerInterface(const HeadTrackerInterface&) = delete;
    HeadTrackerInterface& operator=(const HeadTrackerInterface&) = delete;

    virtual bool imuUpdate_int(const AR::Common::SensorMeasurement<float>& gyro,
                               const AR::Common::SensorMeasurement<float>& accel, VIO::HRpose& pose) = 0;
    virtual bool cameraUpdate_int(const VIO::ImgPtrVector& images, VIO::TrackingStatus& status) = 0;

private:
    ValidateTimestamps timestampValidator;
    int32_t imuSampleCount = 0;
    int32_t cameraFrameCount = 0;
    int32_t loggingFrequency = 1000;
    // The last IMU pair was refused as not finite: the next one is not reported.
    bool inNonFiniteImuRun = false;
};

}  // namespace TrackerInterface

#endif
