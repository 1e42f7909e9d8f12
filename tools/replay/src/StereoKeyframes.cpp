/*
 * Fills in the stereo calibration of a tracker configuration from a recording, or switches stereo
 * keyframes off where the recording cannot supply one. The text is parsed twice: a ConfigNode
 * answers lookups by dotted key, while a TinyXML document is the copy that gets edited and
 * printed. Calibration already present in the configuration wins over the recording's, and the
 * note tells which source was used.
 */
#include "StereoKeyframes.h"

#include "DeviceConfig.h"

#include "AR/Common/ConfigNode.h"

#include <tinyxml.h>

namespace Replay {

namespace {

const char* const kEnabledKey = "Vesko.SLAM.Stereo.enabled";
// One of these present is enough to leave the whole configuration alone. A Calibration holding
// only a focal_length does not count as given, so its attributes are overwritten.
const char* const kGivenKeys[] = {"Vesko.SLAM.Stereo.Calibration.size", "Vesko.SLAM.Stereo.Rig.pose",
                                  "Vesko.SLAM.Stereo.Rig.translation", "Vesko.SLAM.Stereo.Rig.rotation"};

const char* const kFromRecordingNote =
    "SLAM stereo keyframes: the right camera is cam1's calibration and the rig the transform from cam0 into cam1, "
    "from cam0/sensor.yaml and cam1/sensor.yaml";
// Followed by the configuration's name.
const char* const kFromConfigurationNote = "SLAM stereo keyframes: the right camera and the rig of ";
const char* const kMonoNote =
    "SLAM stereo keyframes turned off: the replay feeds cam0 only; the mapper makes mono keyframes";
const char* const kFisheyeNote =
    "SLAM stereo keyframes turned off: cam1 is equidistant, which the right camera's pinhole model cannot hold; "
    "the mapper makes mono keyframes";


TiXmlElement* childOf(TiXmlElement* parent, const char* name) {
    TiXmlElement* child = parent->FirstChildElement(name);
    // The parent owns the linked element and frees it with the document.
    return child ? child : parent->LinkEndChild(new TiXmlElement(name))->ToElement();
}

// As the tracker takes a device's "radial_distortion_4": k1 k2 p1 p2 first,
// the higher radial and the rational terms zero.
void writeCalibration(const CameraCalibration& c, TiXmlElement* calibration) {
    const double size[2] = {double(c.width), double(c.height)};
    const double focal[2] = {c.fu, c.fv};
    const double centre[2] = {c.cu, c.cv};
    // Only four coefficients are read, so the caller has to rule out an equidistant lens first.
    const double eight[8] = {c.coefficients[0], c.coefficients[1], c.coefficients[2], c.coefficients[3], 0, 0, 0, 0};
    calibration->SetAttribute("size", xmlNumbers(size, 2));
    calibration->SetAttribute("focal_length", xmlNumbers(focal, 2));
    calibration->SetAttribute("principal_point", xmlNumbers(centre, 2));
    calibration->SetAttribute("radial_distortion", xmlNumbers(eight, 8));
}

// Points of camera 0 into camera 1, as the device configuration's rig.
void writeRig(const Sequence& sequence, TiXmlElement* rig) {
    const RigidTransform T = relative(sequence.cameras[1].T_BS, sequence.cameras[0].T_BS);
    double rotation[3];
    rotationVector(T, rotation);
    rig->SetAttribute("translation", xmlNumbers(T.t, 3));
    rig->SetAttribute("rotation", xmlNumbers(rotation, 3));
}

std::string printed(const TiXmlDocument& document) {
    TiXmlPrinter printer;
    document.Accept(&printer);
    // The returned string copies the text before the printer that holds it is destroyed.
    return printer.CStr();
}

}  // namespace

// True does not mean that stereo is on, only that `out` and `note` are set; on false both are left
// as they were.
bool withStereoKeyframeCalibration(const Sequence& sequence, const std::string& trackerConfig,
                                   const std::string& configName, std::string& out, std::string& note) {
    TiXmlDocument document;
    document.Parse(trackerConfig.c_str());
    AR::Common::ConfigNode tree;
    if (document.Error() || !document.RootElement() || !tree.setFromXMLString(trackerConfig.c_str())) return false;
    bool enabled = false;
    // A missing or unreadable value counts as off, and the text passes through unchanged with an
    // empty note.
    if (tree.ifExistsGetDescendentAttribute(kEnabledKey, enabled) != AR::Common::ParseResult::Parsed || !enabled) {
        out = trackerConfig;
        note.clear();
        return true;
    }
    // This comes before the camera count is looked at, so a given rig is kept even for a recording
    // with one camera.
    for (const char* key : kGivenKeys) {
        if (!tree.existsDescendentAttribute(key)) continue;
        out = trackerConfig;
        note = kFromConfigurationNote + configName;
        return true;
    }
    TiXmlElement* stereo = document.RootElement();
    for (const char* name : {"Vesko", "SLAM", "Stereo"}) stereo = stereo ? stereo->FirstChildElement(name) : nullptr;
    if (!stereo) return false;
    // The count is tested first, so cam1's lens is read only where there is a cam1.
    if (sequence.numCameras < 2 || sequence.cameras[1].equidistant) {
        stereo->SetAttribute("enabled", "false");
        note = sequence.numCameras < 2 ? kMonoNote : kFisheyeNote;
    } else {
        writeCalibration(sequence.cameras[1], childOf(stereo, "Calibration"));
        writeRig(sequence, childOf(stereo, "Rig"));
        note = kFromRecordingNote;
    }
    // Printed from the parsed tree, so the layout may differ from the input's even where only
    // `enabled` changed.
    out = printed(document);
    return true;
}

}  // namespace Replay
