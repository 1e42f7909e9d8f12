// The calibration tool behind the tracker interface: it produces no poses. Frames
// are searched for the dot-pattern target (one detector per camera, in parallel on
// the worker pool) and the detections kept by frame time; IMU pairs within their
// limits are stored. The capture ends once the target has moved long enough and
// then stood still for STATIONARY_PERIOD detections: the calibration then runs
// inside the camera update that ended it, and later frames are refused.
#ifndef VIOCALIB_CALIBRATIONMAIN_H
#define VIOCALIB_CALIBRATIONMAIN_H

#include "AR/Common/ConfigNode.h"
#include "AR/Common/Mutex.h"
#include "AR/Common/SmartPtr.h"
#include "AR/Common/String.h"
#include "AR/Common/Vector.h"
#include "TrackerInterface/HeadTrackerInterface.h"
#include "VIO/common/ImgPtrVector.h"
#include "VIOCalib/frontend/CalibParameters.h"
#include "VIOCalib/frontend/CalibrationInputData.h"
#include "VIOCalib/frontend/Detected2DCalibPattern.h"
#include "VIOCalib/frontend/PatternDetector.h"

#include <cstdint>

namespace VIOCalib {

class DetectPatternsInImageStreamAndCalibrate : public TrackerInterface::HeadTrackerInterface {
public:
    enum CaptureState : uint8_t { WAITING_FOR_MOTION = 0, MOVING = 1, STOPPED = 2, DONE = 3 };
    // Newest detections that must lie at one place for the target to stand still.
    static const uint32_t STATIONARY_PERIOD = 5;

    // The tool read from the root's "VIOCalib" keys; null when it could not be prepared.
    static TrackerInterface::HeadTrackerInterface* createMethod(const AR::Common::ConfigNode& root);

    DetectPatternsInImageStreamAndCalibrate(const AR::Common::ConfigNode& root, const AR::Common::String& reportName);
    DetectPatternsInImageStreamAndCalibrate(const AR::Common::ConfigNode& root, const CalibConfig& calibConfig,
                                            const AR::Common::String& reportName);
    ~DetectPatternsInImageStreamAndCalibrate() override;

    // Ends the capture now and runs the calibration unless it already ran; true in
    // the done state.
    bool finishCalibration();

    bool isInit() const { return init; }
    // Taken under the IMU lock: callable from any thread.
    uint8_t getCaptureState();
    uint32_t getFrameCount() const { return frameCount; }
    // Read between updates only: the camera thread owns them.
    const CalibrationInputData& getCalibrationData() const { return calibrationData; }
    // The tracker interface's calibration result stays callable beside it.
    using TrackerInterface::HeadTrackerInterface::getCalibrationData;
    CalibrationReport& getReport() { return report; }
    const CalibConfig& getConfig() const { return config; }
    // The stored IMU pairs; taken under the IMU lock.
    uint32_t getNumIMUMeasurements();

    bool samePlace(const Detected2DCalibPattern& a, const Detected2DCalibPattern& b) const;
    bool samePlace(const Detected2DCalibPatterns& a, const Detected2DCalibPatterns& b) const;

protected:
    bool imuUpdate_int(const AR::Common::SensorMeasurement<float>& gyro,
                       const AR::Common::SensorMeasurement<float>& accel, VIO::HRpose& pose) override;
    bool cameraUpdate_int(const VIO::ImgPtrVector& images, VIO::TrackingStatus& status) override;

private:
    void construct(const AR::Common::ConfigNode& root);
    void setInit();
    bool doSetup(const VIO::ImgPtrVector& images);
    void processOneImageMT(const VIO::ImgPtrVector& images, uint32_t camIdx);
    void monitorOnlineProgress();
    // The finishing step: the run once, then the failure report.
    bool finish();
    void setCaptureState(uint8_t state);
    // The calibration of the finished capture: the IMU check, the detector
    // statistics, the IMU data prepared, then the motion-capture mode, the model
    // selection or the calibration with the configured model.
    bool validateAndOptimize();
    // Every model in turn on copies of the detections and the configuration, each
    // with its own report, result row and files; IMU calibration off.
    bool modelSelectionMode();

    CalibConfig config;
    DotPatternSpec dotPatternSpec;
    ImageConfigs imageConfigs;
    AR::Common::Vector<AR::Common::SmartPtr<PatternDetector>> detectors;
    CalibrationInputData calibrationData;
    IMUData imuData;
    CalibrationReport report;
    AR::Common::Mutex detectionMutex;
    AR::Common::Mutex cameraMutex;
    // Guards imuData and the state change that closes it to new samples.
    AR::Common::Mutex imuMutex;
    uint32_t frameCount;
    bool init;
    uint8_t captureState;
};

// Removes from dir what the tool writes there (its PGM images, "failureReport.log",
// "VIOCalibPoses.json", "ModelSelectionResults.csv" and the device calibrations):
// plain files of dir itself only, never a link, a folder or anything below.
void removeToolOutputFiles(const AR::Common::String& dir);

}  // namespace VIOCalib

#endif
