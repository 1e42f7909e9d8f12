// What lets a person check a calibration by eye: two drawings of the rig (from
// above and from behind the left camera, 5000 pixels per metre, camera 0 at pixel
// (250, 250)) with every camera, the IMU and their distances, the angles between
// each camera's axes and the IMU's, the field of view of every camera along four
// image lines (log lines) and per camera an image of every target dot detected in
// the frames a calibration used (the coverage).
#ifndef VIOCALIB_DEBUGCALIBRATION_H
#define VIOCALIB_DEBUGCALIBRATION_H

#include "AR/CV/Image/Image.h"
#include "AR/CV/SafeCamera.h"
#include "AR/Common/String.h"
#include "AR/Math/SE3.h"
#include "AR/Math/Vector.h"
#include "VIO/rig/FullStereoCameraCalibration.h"
#include "VIOCalib/frontend/CalibParameters.h"
#include "VIOCalib/frontend/CalibrationInputData.h"
#include "VIOCalib/frontend/Detected2DCalibPattern.h"
#include "VIOCalib/frontend/OptimizerHelper.h"

#include <cstdint>

namespace VIOCalib {

class IMUParams;

class Schematics {
public:
    enum PROJECTION { Topdown = 0, FromBehindLeftCam = 1 };

    // "Topdown", "FromBehindLeftCam"; any other value is reported and named "ERROR".
    static const char* projectionName(PROJECTION projection);

    // Both schematics, then per camera the angle lines (z, x), (z, y) and (y, x).
    static void save(const CalibConfig& config, const VIO::FullStereoCameraCalibration& calibration,
                     const IMUParams& imuParams);
    // "Save.debugSaveDir" + "/schematic" + the projection's name + ".pgm".
    static void saveSchematic(const CalibConfig& config, const VIO::FullStereoCameraCalibration& calibration,
                              const IMUParams& imuParams, PROJECTION projection);

    // (x, y, z) seen from above: (x, -z); from behind: (x, y). Metres.
    static AR::Math::Vec2F projectTopdown(const AR::Math::Vec3F& point);
    static AR::Math::Vec2F projectFromBehind(const AR::Math::Vec3F& point);
    // Another projection value is reported and gives (0, 0).
    static AR::Math::Vec2F projectToPlane(const AR::Math::Vec3F& point, PROJECTION projection);
    // 5000 pixels per metre from pixel (250, 250), truncated.
    static AR::Math::Vec2I projectToPixelCoord(const AR::Math::Vec3F& point, PROJECTION projection);

    // Each object drawn at pose (its frame into the first camera's).
    static void drawCamTriangle(AR::CV::Image24& image, const AR::Math::SE3<float>& pose, PROJECTION projection);
    static void drawAxes(AR::CV::Image24& image, const AR::Math::SE3<float>& pose, PROJECTION projection);
    static void drawIMUSquare(AR::CV::Image24& image, const AR::Math::SE3<float>& pose, PROJECTION projection);
    // A grey line from the first camera to the object, labelled with the distance
    // (dark red) and the distance within the drawing's plane (dark green).
    static void drawDistanceFrom0(AR::CV::Image24& image, const AR::Math::SE3<float>& pose, PROJECTION projection);

    // DEBUG line: the angle between the IMU's -A axis, seen in the camera's A-B
    // plane, and the camera's A axis (0 = x, 1 = y, 2 = z).
    static void printAngleInPlane(const VIO::FullCamera& camera, const IMUParams& imuParams, int axisA, int axisB);
    // The angle of that line, degrees.
    static float angleInPlane(const VIO::FullCamera& camera, const IMUParams& imuParams, int axisA, int axisB);
};

// DEBUG lines: per camera the horizontal, vertical and both diagonal fields of view.
void printFOV(const VIO::FullStereoCameraCalibration& calibration);
// The angle between the rays through ends[0] and ends[1] (pixels), each end moved
// along direction (the start) or against it (the end) until it undistorts; the
// ends are left where they undistorted. False when an end never does.
bool printOneFOV(const AR::Math::Vec2F& direction, AR::Math::Vec2F* ends, const AR::CV::SafeCamera<float>& camera,
                 const AR::Common::String& label);

// "Save.debugSaveDir" + "/" + name + "-Coverage-cam" + i + ".pgm" for every camera.
void saveCoverageImages(const CalibrationInputData& inputData, const SubsetOfTimes& usedTimes,
                        const CalibConfig& config, const ImageConfigs& imageConfigs, const AR::Common::String& name);
void saveCoverageImage(const CalibrationInputData& inputData, const SubsetOfTimes& usedTimes,
                       const CalibConfig& config, uint32_t camIdx, const ImageConfig& imageConfig,
                       const AR::Common::String& name);
// Green when another camera of the frame detected the same grid cell, else blue.
AR::CV::Pixel24 colorForMeasurement(const MatchToPattern& match, unsigned camIdx,
                                    const Detected2DCalibPatterns& patterns);

}  // namespace VIOCalib

#endif
