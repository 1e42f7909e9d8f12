// Test support: the device configuration text of a sequence's rig, as the
// tracker reads it: camera 0's transform into the body as the camera-to-body
// extrinsics, one calibration per camera (camera 1 along camera 0's x axis)
// and, on request, the true accelerometer bias as the starting estimate.
#ifndef VKSEQUENCE_DEVICEXML_H
#define VKSEQUENCE_DEVICEXML_H

#include <cstdio>
#include <string>

#include "AR/Math/SO3.h"
#include "VkSequence/Sequence.h"

namespace VkSequence {

inline std::string xmlVec3(double a, double b, double c) {
    char text[96];
    std::snprintf(text, sizeof(text), "%.9g %.9g %.9g", a, b, c);
    return text;
}

inline std::string cameraXml(const SequenceSettings& s, int id) {
    const PinholeCamera& c = s.camera;
    char text[512];
    std::snprintf(text, sizeof(text),
                  "<Camera id=\"%d\" name=\"%s\"><Calibration size=\"%d %d\" focal_length=\"%.9g %.9g\" "
                  "principal_point=\"%.9g %.9g\" radial_distortion_8=\"0 0 0 0 0 0 0 0\"/>%s</Camera>",
                  id, id == 0 ? "left" : "right", c.width, c.height, c.fx, c.fy, c.cx, c.cy,
                  id == 0 ? "" : ("<Rig stereoRig=\"" + xmlVec3(-s.baseline, 0, 0) + " 0 0 0\"/>").c_str());
    return text;
}

// Both cameras always (a mono tracker reads camera 0 only) unless mono is set.
inline std::string deviceXml(const Sequence& sequence, bool withAccelerometerBias, bool mono = false) {
    const Pose& T_BC = sequence.cameraInBody(0);
    const AR::Math::Vec3F w = AR::Math::SO3<float>::ln(AR::Math::Matrix<float, 3, 3>(T_BC.rotation()));
    const Vec3& t = T_BC.translation();
    const Vec3& ab = sequence.settings().imu.accelerometerBias;
    std::string xml = "<Device><SFConfig><Stateinit tbc=\"" + xmlVec3(t.getItem(0), t.getItem(1), t.getItem(2)) +
                      "\" ombc=\"" + xmlVec3(w.getItem(0), w.getItem(1), w.getItem(2)) + "\"";
    if (withAccelerometerBias) xml += " aBias=\"" + xmlVec3(ab.getItem(0), ab.getItem(1), ab.getItem(2)) + "\"";
    xml += "/></SFConfig>" + cameraXml(sequence.settings(), 0);
    if (!mono) xml += cameraXml(sequence.settings(), 1);
    return xml + "</Device>";
}

}  // namespace VkSequence

#endif
