// Watches the stereo match rate for signs that the extrinsic calibration
// between the two cameras has gone bad. The stereo matcher holds one by value
// and points it at its settings when it is initialised; the detection itself
// is fed by the default tracker.
#ifndef VIO_STEREOCALIBFAILDETECTION_H
#define VIO_STEREOCALIBFAILDETECTION_H

#include <cstdint>

#include "VIO/SensorFusionParameters.h"

namespace VIO {

class StereoCalibFailDetection {
public:
    enum CalibrationStatus : uint8_t { CALIBRATION_GOOD = 0, CALIBRATION_BAD = 1, NOT_DETERMINED = 2 };

    typedef SensorFusionParameters::StereoConfig::StereoCalibFailDetectConfig Config;

    StereoCalibFailDetection() : calibrationStatus(NOT_DETERMINED), config(nullptr) {}

    // The settings are read, never owned; they outlive the detector.
    void setConfig(const Config* settings) { config = settings; }
    const Config* getConfig() const { return config; }
    CalibrationStatus getCalibrationStatus() const { return calibrationStatus; }

private:
    CalibrationStatus calibrationStatus;
    const Config* config;
};

}  // namespace VIO

#endif
