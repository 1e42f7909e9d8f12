// The files of a successful calibration: the device calibration XML (in the save
// and the debug directory, named by the configuration), the camera values as
// report statistics (one row of the results spreadsheet) and the target poses as
// one JSON object per line. Stateless.
#ifndef VIOCALIB_SAVECALIBRATION_H
#define VIOCALIB_SAVECALIBRATION_H

#include "AR/Common/String.h"
#include "AR/Common/TimeStamp.h"
#include "AR/Math/SE3.h"
#include "VIO/rig/FullStereoCameraCalibration.h"
#include "VIOCalib/frontend/CalibParameters.h"
#include "VIOCalib/frontend/FindTargetPoses.h"

class TiXmlDocument;

namespace VIOCalib {

class IMUParams;

class SaveCalibration {
public:
    // The camera statistics, the spreadsheet row ("-Mono.csv" or "-Stereo.csv" in
    // place of ".csv", except in the model selection), the device calibration and,
    // with legacy file names, the left camera's alone.
    static void saveCalibration(const ImageConfigs& imageConfigs, const CalibConfig& config, const IMUParams& imuParams,
                                CalibrationReport& report, const VIO::FullStereoCameraCalibration& calibration);
    // One document: the cameras, the image format, the IMU's start state and the
    // report as a comment.
    static void saveCalibration(bool interleaved, const VIO::FullStereoCameraCalibration& calibration,
                                const IMUParams& imuParams, CalibrationReport& report, const CalibConfig& config);
    // Into the save directory and, when it differs, the debug directory.
    static void saveXmlFile(const TiXmlDocument& document, const CalibConfig& config,
                            const VIO::FullStereoCameraCalibration& calibration, bool interleaved);
    // "device_calibration-model<N>.xml", the legacy name or "device_calibration.xml".
    static AR::Common::String fileName(const CalibConfig& config, const VIO::FullStereoCameraCalibration& calibration,
                                       bool interleaved);
    // Cam_<name>_FL, _PP, _RD per camera; Cam_T, Cam_baseline and Cam_R of the
    // second camera.
    static void camToCSVResults(const VIO::FullStereoCameraCalibration& calibration, CalibrationReport& report);
};

class SavePoseJSON {
public:
    // The valid poses in time order into "Save.debugSaveDir" + "/VIOCalibPoses.json"
    // (created or replaced); false when the file cannot be opened.
    static bool logPosesToJSON(const PatternTransforms& poses, const CalibConfig& config);
    // Appends { "t_ns" : <ns>, "Tcp_mm" : [x,y,z], "Rcp" : [nine entries] } and a
    // line feed.
    static void logPoseToJSON(const AR::Common::TimeStamp& time, const AR::Math::SE3<float>& pose,
                              AR::Common::String& out);
};

}  // namespace VIOCalib

#endif
