// Test support: the device configuration text of a sequence's rig, as the
// tracker reads it: camera 0's transform into the body as the camera-to-body
// extrinsics, one calibration per camera (camera 1 with its true transform from camera 0)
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

// Camera 1's rig element: the transform from camera 0's frame into camera 1's,
// rotation included (the rendered camera 1 is turned slightly against camera 0).
inline std::string rigXml(const Pose& zeroToOne) {
    const Mat3 R(zeroToOne.rotation());
    const Vec3& t = zeroToOne.translation();
    std::string rotation;
    for (size_t a = 0; a < 3; ++a)
        rotation += (a ? " " : "") + xmlVec3(R.getItem(a, 0), R.getItem(a, 1), R.getItem(a, 2));
    return "<Rig rowMajorRotationMat=\"" + rotation + "\" translation=\"" +
           xmlVec3(t.getItem(0), t.getItem(1), t.getItem(2)) + "\"/>";
}

inline std::string rigXml(const Sequence& sequence) {
    return rigXml(sequence.cameraInBody(1).inverse() * sequence.cameraInBody(0));
}

inline std::string cameraXml(const Sequence& sequence, int id) {
    const PinholeCamera& c = sequence.settings().camera;
    char text[512];
    std::snprintf(text, sizeof(text),
                  "<Camera id=\"%d\" name=\"%s\"><Calibration size=\"%d %d\" focal_length=\"%.9g %.9g\" "
                  "principal_point=\"%.9g %.9g\" radial_distortion_8=\"0 0 0 0 0 0 0 0\"/>",
                  id, id == 0 ? "left" : "right", c.width, c.height, c.fx, c.fy, c.cx, c.cy);
    return text + (id == 0 ? std::string() : rigXml(sequence)) + "</Camera>";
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
    xml += "/></SFConfig>" + cameraXml(sequence, 0);
    if (!mono) xml += cameraXml(sequence, 1);
    return xml + "</Device>";
}

}  // namespace VkSequence

#endif
