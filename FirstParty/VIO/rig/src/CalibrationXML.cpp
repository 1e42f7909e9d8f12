/*
 * Turns camera calibrations into TinyXML elements and number lists. camToXMLNode builds a "Camera"
 * element from the camera's id, name, intrinsics and extrinsics, calling intrinsicsToXMLNode for
 * the nested "Calibration" element. Every number goes through appendNumber, so all lists share one
 * format.
 */
#include "VIO/rig/CalibrationXML.h"

#include "VIO/common/VIOUtil.h"

#include <tinyxml.h>

namespace VIO {

using AR::Common::String;

namespace {

// Up to eight significant digits and a trailing space, so 0.5 and 2 become "0.5 2 ".
void appendNumber(String& text, float value) { text.append(String().format("%.8g ", static_cast<double>(value))); }

template <class V>
String numberList(const V& values) {
    String text;
    for (size_t i = 0; i < values.size(); ++i) appendNumber(text, values.getItem(i));
    return text;
}

}  // namespace

// The element is allocated here and handed to the caller, who must link it into a tree or delete
// it.
TiXmlElement* intrinsicsToXMLNode(const IntrinsicCamera& camera) {
    TiXmlElement* element = new TiXmlElement("Calibration");
    element->SetAttribute("size", numberList(camera.imageSize).c_str());
    element->SetAttribute("principal_point", numberList(camera.principalPoint).c_str());
    element->SetAttribute("focal_length", numberList(camera.focalLength).c_str());
    element->SetAttribute("fish_eye", camera.getDistortionMode() == AR::CV::MODE_FISHEYE ? "true" : "false");
    element->SetAttribute("radial_distortion_8", numberList(camera.distortion).c_str());
    return element;
}

TiXmlElement* camToXMLNode(const FullCamera& camera) {
    const IntrinsicCamera& intrinsics = camera.getIntrinsics();
    const SE3Pose& transform = camera.getCamReferenceToLocal();
    TiXmlElement* element = new TiXmlElement("Camera");
    element->SetAttribute("id", camera.getCameraIdx());
    element->SetAttribute("name", cameraIdToString(static_cast<unsigned int>(camera.getCameraIdx())).c_str());
    // Linking passes ownership to the parent, so deleting the returned element frees both children
    // too.
    element->LinkEndChild(intrinsicsToXMLNode(intrinsics));
    TiXmlElement* rig = new TiXmlElement("Rig");
    // The logarithm gives the six-number form that loadStereoExtrinsics turns back into a pose
    // with exp.
    rig->SetAttribute("stereo_rig", numberList(SE3Pose::ln(transform)).c_str());
    element->LinkEndChild(rig);
    return element;
}

String vecToXMLString(const AR::Math::Vector<float, -1>& values) { return numberList(values); }

String matrixToRowNormalXMLString(const AR::Math::Matrix<float, -1, -1>& values) {
    String text;
    for (size_t r = 0; r < values.rows(); ++r)
        for (size_t c = 0; c < values.cols(); ++c) appendNumber(text, values.getItem(r, c));
    return text;
}

}  // namespace VIO
