/*
 * Turns a finished calibration into files on disk. The camera figures go into the report and its
 * spreadsheet first, then a TinyXML document is built from the cameras, the image layout and the
 * IMU starting state, and is saved under a name chosen from the configuration. The report is
 * passed through the whole path and gathers text on the way, so it is read into the XML comment
 * only after the steps that add to it. A separate writer puts the valid pattern poses into a JSON
 * text file with one object per line.
 */
#include "VIOCalib/frontend/SaveCalibration.h"

#include "AR/Common/JsonWriter.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Math/Matrix.h"
#include "AR/Math/SO3.h"
#include "AR/Math/VectorFunctions.h"
#include "VIO/rig/CalibrationXML.h"
#include "VIO/common/VIOUtil.h"
#include "VIOCalib/imu/OptimizableIMUParams.h"
#include "VIOCalib/frontend/Util.h"

#include "arFile.h"

#include <tinyxml.h>

namespace VIOCalib {

using AR::Common::Logger;
using AR::Common::String;

namespace {

// The 3x4 matrix [R | t] in the report's text form.
String transformText(const AR::Math::SE3<float>& T) {
    // The first three columns take the rotation and the fourth the translation, so row r reads
    // R(r,0), R(r,1), R(r,2), t(r).
    AR::Math::Matrix<float, 3, 4> m;
    for (size_t r = 0; r < 3; ++r) {
        for (size_t c = 0; c < 3; ++c) m.getItem(r, c) = T.rotation().getItem(r, c);
        m.getItem(r, 3) = T.translation().getItem(r);
    }
    return VIO::matToString(m);
}

// Copies the three components into a vector sized at run time, the form handed to
// VIO::vecToXMLString. The resize has to come before the element writes.
String xmlVector(const AR::Math::Vec3F& v) {
    AR::Math::Vector<float, -1> values;
    values.resize(3);
    for (size_t i = 0; i < 3; ++i) values.getItem(i) = v.getItem(i);
    return VIO::vecToXMLString(values);
}

// The state the tracker starts its IMU terms from.
TiXmlElement* stateInit(const IMUParams& imuParams, CalibrationReport& report, const CalibConfig& config) {
    // The element is returned as a raw pointer and belongs to the caller until it is linked into a
    // document, which then deletes it. If the IMU parameters are not initialised and no defaults
    // are configured, it comes back without attributes.
    TiXmlElement* element = new TiXmlElement("Stateinit");
    if (imuParams.isInit()) {
        // With fixTbc the configured translation is written in place of the one held by the IMU
        // parameters; the rotation ombc still comes from those parameters.
        const AR::Math::Vec3F tbc = config.IMU.fixTbc ? config.Save.defaultTbc : imuParams.getTbc();
        if (Logger::getInstance().getLevel() >= Logger::LEVEL_DEBUG)
            VIO::LOG_STRING(String("Tbc_vio ") + VIO::vecToString(tbc), Logger::LEVEL_DEBUG);
        report.addExtrinsicStats(String("Ombc/Tbc as (R | t) matrix:\n") + transformText(imuParams.getPc2b()));
        element->SetAttribute("ombc", xmlVector(imuParams.getOmbc()).c_str());
        element->SetAttribute("tbc", xmlVector(tbc).c_str());
        element->SetAttribute("aBias", xmlVector(imuParams.getABias()).c_str());
        element->SetAttribute("wBias", xmlVector(imuParams.getWBias()).c_str());
        // The scales and the time delta are written only if they were being optimised, so a
        // missing ka, kg or delta means that the term was not estimated in this run.
        if (config.IMU.optimizeAScale) element->SetAttribute("ka", xmlVector(imuParams.getAScaleVIO()).c_str());
        if (config.IMU.optimizeWScale) element->SetAttribute("kg", xmlVector(imuParams.getWScaleVIO()).c_str());
        // As a double attribute of the documents' first writer: "%f" (this TinyXML
        // would print "%g").
        if (config.IMU.optimizeDelta)
            element->SetAttribute("delta", String().format("%f", double(imuParams.getTotalDelta())).c_str());
    } else if (config.Save.hasDefaultOmbc()) {
        // Both values are written here, even if the configuration supplied just one of them; the
        // other then carries whatever its default field holds.
        element->SetAttribute("ombc", xmlVector(config.Save.defaultOmbc).c_str());
        element->SetAttribute("tbc", xmlVector(config.Save.defaultTbc).c_str());
        report.addExtrinsicStats("Ombc/Tbc default values from calibration config file used");
    }
    return element;
}

}  // namespace

// Entry point for one calibration run. The camera statistics must be added before the report is
// logged to CSV, or the row would lack them. The XML follows last, because it needs at least one
// camera.
void SaveCalibration::saveCalibration(const ImageConfigs& imageConfigs, const CalibConfig& config,
                                      const IMUParams& imuParams, CalibrationReport& report,
                                      const VIO::FullStereoCameraCalibration& calibration) {
    camToCSVResults(calibration, report);
    const uint32_t numCameras = imageConfigs.numCameras();
    // An empty path turns the spreadsheet off. Outside model selection, a stereo run turns
    // results.csv into results-Stereo.csv and a single camera turns it into results-Mono.csv, so
    // rows with different columns do not share a sheet.
    if (!config.Save.calibrationResultsCSV.empty()) {
        String path = config.Save.calibrationResultsCSV;
        // The model selection gathers the rows of every model in the one
        // spreadsheet it names.
        if (!config.Camera.modelSelectionMode) path.replace(".csv", numCameras == 1 ? "-Mono.csv" : "-Stereo.csv");
        report.logToCSV(path, config.Save.deviceId);
    }
    // This return has to stay ahead of the indexing below, which reads the default camera. The CSV
    // step above has already run by then.
    if (numCameras == 0) {
        AR::Common::logError("imageConfig.numCameras() > 0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return;
    }
    // One flag describes the whole document. A camera that disagrees is logged, and saving goes on
    // with the default camera's setting.
    const bool interleaved = imageConfigs[VIO::DEFAULT_CAM_IDX].interleaved;
    for (uint32_t camIdx = 1; camIdx < numCameras; ++camIdx)
        if (!(imageConfigs[camIdx].interleaved == interleaved))
            AR::Common::logError("imageConfig[camIdx].interleaved == imageConfig[VIO::DEFAULT_CAM_IDX].interleaved",
                                 __FILE__, __PRETTY_FUNCTION__, __LINE__);
    saveCalibration(interleaved, calibration, imuParams, report, config);
    // Legacy naming also wants a file for the default camera alone. It is passed as not
    // interleaved, so its name carries the width of a single image.
    if (config.Save.legacyFilenames && calibration.size() >= 2) {
        VIO::FullStereoCameraCalibration left;
        left.push_back(calibration[VIO::DEFAULT_CAM_IDX]);
        saveCalibration(false, left, imuParams, report, config);
    }
}

// Builds the document from the top down. LinkEndChild hands each node to its parent, so the
// document on the stack frees the whole tree on return and no node here is deleted by hand.
void SaveCalibration::saveCalibration(bool interleaved, const VIO::FullStereoCameraCalibration& calibration,
                                      const IMUParams& imuParams, CalibrationReport& report,
                                      const CalibConfig& config) {
    TiXmlDocument document;
    document.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", ""));
    TiXmlElement* device = new TiXmlElement("DeviceConfiguration");
    device->SetAttribute("deviceUID", config.Save.deviceId.c_str());
    device->SetAttribute("cameraModel", config.Save.cameraModel.c_str());
    for (const VIO::FullCamera& camera : calibration) {
        TiXmlElement* element = VIO::camToXMLNode(camera);
        // The child element exists only for rolling shutter cameras; for others its absence
        // carries that information.
        if (config.RollingShutter.isRollingShutter) {
            TiXmlElement* rollingShutter = new TiXmlElement("RollingShutter");
            rollingShutter->SetAttribute("isRollingShutter", "true");
            rollingShutter->SetAttribute("linetime",
                                         String().format("%g", double(config.RollingShutter.linetime)).c_str());
            element->LinkEndChild(rollingShutter);
        }
        device->LinkEndChild(element);
        const AR::Math::SE3<float>& extrinsics = camera.getCamReferenceToLocal();
        // A camera with zero translation, such as one that is itself the reference, adds no
        // extrinsics text to the report.
        if (AR::Math::sqrLength(extrinsics.translation()) > 0)
            report.addExtrinsicStats("Stereo extrinsics " + VIO::cameraIdToString(unsigned(camera.getCameraIdx())) +
                                     " as (R | t) matrix:\n" + transformText(extrinsics));
    }
    TiXmlElement* image = new TiXmlElement("Image");
    if (interleaved) image->SetAttribute("format", "interleaved");
    device->LinkEndChild(image);
    TiXmlElement* sfConfig = new TiXmlElement("SFConfig");
    // Besides making the element, stateInit adds extrinsic text to the report, so it must run
    // before getReport is called for the comment below.
    sfConfig->LinkEndChild(stateInit(imuParams, report, config));
    device->LinkEndChild(sfConfig);
    document.LinkEndChild(device);
    if (config.Save.saveReportInXML) {
        TiXmlComment* comment = new TiXmlComment();
        comment->SetValue((String("Device ID ") + config.Save.deviceId + "\n" + report.getReport()).c_str());
        document.LinkEndChild(comment);
    }
    saveXmlFile(document, config, calibration, interleaved);
}

// Picks the name by precedence: model selection first, then legacy naming, then the fixed name.
// The calibration must not be empty, since the default camera is read at once.
String SaveCalibration::fileName(const CalibConfig& config, const VIO::FullStereoCameraCalibration& calibration,
                                 bool interleaved) {
    const VIO::IntrinsicCamera& first = calibration[VIO::DEFAULT_CAM_IDX].getIntrinsics();
    // The distortion mode is part of the name so that models tried one after another do not
    // overwrite each other's file.
    if (config.Camera.modelSelectionMode)
        return String().format("device_calibration-model%d.xml", int(first.getDistortionMode()));
    // For model "cam" and two interleaved 640x480 cameras this gives
    // cam_stereo_1280x480_cam_config.xml; the default camera alone, not interleaved, gives
    // cam_640x480_cam_config.xml.
    if (config.Save.legacyFilenames) {
        const int width = int(first.imageSize.getItem(0)) * (interleaved ? 2 : 1);
        const int height = int(first.imageSize.getItem(1));
        return config.Save.cameraModel + (calibration.size() > 1 ? "_stereo" : "") +
               String().format("_%dx%d_cam_config.xml", width, height);
    }
    return String("device_calibration.xml");
}

void SaveCalibration::saveXmlFile(const TiXmlDocument& document, const CalibConfig& config,
                                  const VIO::FullStereoCameraCalibration& calibration, bool interleaved) {
    const String name = fileName(config, calibration, interleaved);
    const String* dirs[2] = {&config.Save.calibrationSaveDir, &config.Save.debugSaveDir};
    // The second copy is dropped when both settings hold the same text, which avoids writing one
    // file twice.
    const int numDirs = config.Save.debugSaveDir == config.Save.calibrationSaveDir ? 1 : 2;
    for (int k = 0; k < numDirs; ++k) {
        const String path = *dirs[k] + "/" + name;
        AR_LOG_DEBUG("Saving camera calibration to %s", path.c_str());
        // A file that cannot be written is simply not there.
        document.SaveFile(path.c_str());
    }
}

void SaveCalibration::camToCSVResults(const VIO::FullStereoCameraCalibration& calibration, CalibrationReport& report) {
    for (uint32_t i = 0; i < calibration.size(); ++i) {
        const VIO::IntrinsicCamera& camera = calibration[i].getIntrinsics();
        const String prefix = "Cam_" + VIO::cameraIdToString(i);
        // Only the first focal length component is recorded; the principal point and distortion go
        // in as whole vectors.
        report.addStat(prefix + "_FL", camera.focalLength.getItem(0));
        report.vecToCSVResults(prefix + "_PP", camera.principalPoint);
        report.vecToCSVResults(prefix + "_RD", camera.distortion);
    }
    // The remaining columns describe the right camera relative to the reference, so a single
    // camera has none of them.
    if (calibration.size() < 2) return;
    const AR::Math::SE3<float>& T = calibration[VIO::DEFAULT_RIGHT_CAM_IDX].getCamReferenceToLocal();
    report.vecToCSVResults("Cam_T", T.translation());
    // The baseline is the length of the translation: (0.06, 0, 0.08) gives 0.1.
    report.addStat("Cam_baseline", AR::Math::length(T.translation()));
    // The logarithm turns the rotation matrix into three numbers, the axis scaled by the angle in
    // radians. A quarter turn about z becomes (0, 0, 1.5708).
    report.vecToCSVResults("Cam_R", AR::Math::SO3<float>::ln(T.rotation()));
}

// Collects the text in memory first and then writes it in one call. False means the file could not
// be opened; with no valid poses the file is still opened but nothing is written to it.
bool SavePoseJSON::logPosesToJSON(const PatternTransforms& poses, const CalibConfig& config) {
    String text;
    for (const auto& entry : poses)
        if (entry.second.get() && entry.second->valid) logPoseToJSON(entry.first, entry.second->pose_p2c, text);
    FILE* file = fileOpen(config.Save.debugSaveDir + "/VIOCalibPoses.json", FILE_MODE_WRITE);
    if (!file) return false;
    if (!text.empty()) arFileWrite(file, text.c_str(), 1, text.size());
    arFileClose(file);
    return true;
}

// Appends one object and a newline to out, so repeated calls build a file that is read line by
// line and is not one JSON array.
void SavePoseJSON::logPoseToJSON(const AR::Common::TimeStamp& time, const AR::Math::SE3<float>& pose, String& out) {
    const AR::Math::SO3<float>& R = pose.rotation();
    const AR::Math::Vec3F& t = pose.translation();
    const AR::Common::JsonWriter json(out);
    json.key("{", "t_ns");
    json.unsignedInteger(static_cast<unsigned long long>(time.getAsNanoSeconds()));
    json.key(",", "Tcp_mm");
    json.raw("[");
    for (int i = 0; i < 3; ++i) {
        if (i > 0) json.separator();
        // Scales metres to the millimetres named in the key: 0.25 becomes 250.
        json.number(double(t.getItem(i) * 1000.0f), 6);
    }
    json.raw("]");
    json.key(",", "Rcp");
    json.raw("[");
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            // The nine rotation entries form one flat list, row by row. The sum is zero only for
            // the first entry, which is the one that takes no separator before it.
            if (row + column > 0) json.separator();
            json.general(double(R.getItem(row, column)));
        }
    }
    json.raw("] }\n");
}

}  // namespace VIOCalib
