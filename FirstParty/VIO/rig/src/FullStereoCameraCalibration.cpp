/*
 * Builds the rig from configuration nodes. Each source has a key table that fills a record; small
 * hooks run per key to demand a value, note its outcome or convert it. The loaders then check the
 * record with checkIntrinsics, build the camera model, read the extrinsics and store the camera at
 * the position of its id. The device path can place cameras in any order and validates the
 * finished rig as a whole, while the tracker path loads the left camera first and tries the right
 * one only when stereo is asked for.
 */
#include "VIO/rig/FullStereoCameraCalibration.h"

#include "AR/Common/ConfigKeyTable.h"
#include "AR/Common/ConfigNode.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/ParseResult.h"
#include "AR/Common/String.h"
#include "VIO/common/SensorFusionParameters.h"
#include "VIO/common/VIOUtil.h"

#include <cmath>

namespace VIO {

using AR::Common::ConfigNode;
using AR::Common::ParseResult;
using AR::Common::String;

namespace {

typedef IntrinsicCamera::Vec2 Vec2;
typedef IntrinsicCamera::Vec8 Vec8;

// Every camera model is built the same way: set, then the validity range and
// the sanity test (a camera that fails it stays uninitialised).
IntrinsicCamera buildCameraModel(const AR::Math::Vec2I& size, const Vec2& focalLength, const Vec2& principalPoint,
                                 const Vec8& coefficients, bool fishEye) {
    IntrinsicCamera camera;
    camera.set(Vec2(static_cast<float>(size.getItem(0)), static_cast<float>(size.getItem(1))), focalLength,
               principalPoint, coefficients, fishEye);
    camera.initialize();
    return camera;
}

// Narrowing comes before checkIntrinsics, so the check sees the very values the model will get: a
// focal length of 1e-60 is positive as a double but becomes 0 here and is refused.
Vec2 toFloat(const AR::Math::Vec2D& v) { return Vec2(static_cast<float>(v.getItem(0)), static_cast<float>(v.getItem(1))); }

// No camera this tracker serves has a focal length or a principal point a million
// pixels out (that is under a degree across a 16384-pixel image); beyond it the
// pixel arithmetic of stereo and tracking leaves the range of int.
const float kMaxPixels = 1.0e6f;

// The intrinsics as the floats the camera model takes, checked before any use:
// finite, positive focal lengths, both within kMaxPixels. The keys are named as
// the configuration gives them; false after one ERROR line.
bool checkIntrinsics(int id, const char* focalKey, const Vec2& focalLength, const char* centreKey,
                     const Vec2& principalPoint, const char* coefficientsKey, const Vec8& coefficients) {
    const float fx = focalLength.getItem(0), fy = focalLength.getItem(1);
    // The ranges are stated positively and then negated, so a NaN, for which every comparison is
    // false, is refused as well.
    if (!(fx > 0.0f && fx <= kMaxPixels && fy > 0.0f && fy <= kMaxPixels)) {
        AR_LOG_ERROR("Camera with id %d: \"%s\" %g %g is not a focal length (positive, at most %g pixels)", id,
                     focalKey, double(fx), double(fy), double(kMaxPixels));
        return false;
    }
    const float cx = principalPoint.getItem(0), cy = principalPoint.getItem(1);
    // A principal point may be negative or lie outside the image; only its distance is limited, so
    // -20 passes and 2000000 does not.
    if (!(std::fabs(cx) <= kMaxPixels && std::fabs(cy) <= kMaxPixels)) {
        AR_LOG_ERROR("Camera with id %d: \"%s\" %g %g is not a principal point (finite, at most %g pixels out)", id,
                     centreKey, double(cx), double(cy), double(kMaxPixels));
        return false;
    }
    for (size_t i = 0; i < 8; ++i) {
        if (!std::isfinite(coefficients.getItem(i))) {
            AR_LOG_ERROR("Camera with id %d: \"%s\" coefficient %zu is %g, not a finite float", id, coefficientsKey, i,
                         double(coefficients.getItem(i)));
            return false;
        }
    }
    return true;
}

// The four values keep positions 0 to 3 and the rest become zero, so the code after the read
// handles a single eight-value form.
Vec8 fromFourCoefficients(const AR::Math::Vec4F& d) {
    return Vec8(d.getItem(0), d.getItem(1), d.getItem(2), d.getItem(3), 0.0f, 0.0f, 0.0f, 0.0f);
}

void logExtrinsics(const SE3Pose& pose) {
    // Tested first so that the twelve numbers are not formatted when the text would be dropped.
    if (AR::Common::Logger::getInstance().getLevel() < AR::Common::Logger::LEVEL_VERBOSE) return;
    const AR::Math::SO3<float>& R = pose.rotation();
    const AR::Math::Vec3F& t = pose.translation();
    LOG_STRING(String().format("Stereo extrinsics R = [%f %f %f; %f %f %f; %f %f %f]\nStereo extrinsics t = [%f %f %f]",
                               R.getItem(0, 0), R.getItem(0, 1), R.getItem(0, 2), R.getItem(1, 0), R.getItem(1, 1),
                               R.getItem(1, 2), R.getItem(2, 0), R.getItem(2, 1), R.getItem(2, 2), t.getItem(0),
                               t.getItem(1), t.getItem(2)),
               AR::Common::Logger::LEVEL_VERBOSE);
}

using namespace AR::Common::ConfigKeyTable;

// ---- the records, each read once through its table ----

// A camera's stereo extrinsics as given: which of the two forms was there is
// decided after all four keys were read.
struct ExtrinsicsRecord {
    AR::Math::Vec6F lie = AR::Math::Vec6F(0, 0, 0, 0, 0, 0);
    AR::Math::Matrix<float, 3, 3> R = AR::Math::Matrix<float, 3, 3>(AR::Math::IdentityMatrix(3));
    AR::Math::Vec3F translation = AR::Math::Vec3F(0, 0, 0);
    // Kept apart from the values because the defaults above are valid numbers: an identity
    // rotation that was given and one that was never read look the same without these results.
    ParseResult lieRead = ParseResult::NotFound;
    ParseResult matrixRead = ParseResult::NotFound;
    ParseResult translationRead = ParseResult::NotFound;
};

// One camera's intrinsics in any of the three forms the configurations give
// them (a device "Camera" element, the tracker's "HmdDeviceProfile", the right
// camera of "SFConfig.Rig"), as read.
struct IntrinsicsRecord {
    AR::Math::Vec2I size = AR::Math::Vec2I(0, 0);
    // The device and left-camera tables fill these doubles, which toFloat narrows later. The
    // right-camera table fills the float pair below instead, so a loader must use the pair its own
    // table writes.
    AR::Math::Vec2D focalLength = AR::Math::Vec2D(0.0, 0.0);
    AR::Math::Vec2D principalPoint = AR::Math::Vec2D(0.0, 0.0);
    Vec2 focalLengthF = Vec2(0.0f, 0.0f);
    Vec2 principalPointF = Vec2(0.0f, 0.0f);
    Vec8 coefficients = Vec8(0, 0, 0, 0, 0, 0, 0, 0);
    AR::Math::Vec4F four = AR::Math::Vec4F(0, 0, 0, 0);
    // True when the coefficients came from the four-value key. The loaders use it to name the
    // right key in an error line; the model is built the same way either way.
    bool fourCoefficients = false;
    bool fishEye = false;
    String deviceName;
    // The outcome of the right camera's four-value key, held until the eight-value key has been
    // read and the two can be compared.
    ParseResult fourRead = ParseResult::NotFound;
};

// What a hook receives: the record being filled as cfg and the outcome of its key as result. A
// hook that returns false refuses the configuration.
typedef Reading<ExtrinsicsRecord, NoTemporaries> ExtrinsicsRead;
typedef Reading<IntrinsicsRecord, NoTemporaries> IntrinsicsRead;

// Serves both spellings of the Lie key. The second spelling is tried after the first was not
// found, so its outcome replaces that NotFound.
bool noteLie(const ExtrinsicsRead& r) {
    r.cfg.lieRead = r.result;
    return true;
}

bool noteMatrix(const ExtrinsicsRead& r) {
    r.cfg.matrixRead = r.result;
    return true;
}

bool noteTranslation(const ExtrinsicsRead& r) {
    r.cfg.translationRead = r.result;
    return true;
}

// Shared by the keys that have no usable default: without a size, focal length or principal point
// there is no camera to build.
bool requireDetail(const IntrinsicsRead& r) {
    if (r.wasRead()) return true;
    AR_LOG_ERROR("Can't find camera calibration detail attributes");
    return false;
}

// Attached to the four-value key, which is tried when the eight-value one is absent. If this one
// is missing too, the camera has no distortion data and is refused.
bool requireFourWithoutEight(const IntrinsicsRead& r) {
    if (!r.wasRead()) {
        AR_LOG_ERROR("radial_distortion_8 or radial_distortion_4 not found");
        return false;
    }
    r.cfg.coefficients = fromFourCoefficients(r.cfg.four);
    r.cfg.fourCoefficients = true;
    return true;
}

bool logDeviceName(const IntrinsicsRead& r) {
    AR_LOG_INFO("Device name from Config file: '%s'", r.cfg.deviceName.c_str());
    return true;
}

// Logged as information rather than as an error, because loadCamCalibration carries on with the
// left camera alone.
bool requireRightCamera(const IntrinsicsRead& r) {
    if (r.wasRead()) return true;
    AR_LOG_INFO("No Right camera in config");
    return false;
}

// Copies the four values before the eight-value key is read. In the reverse order, an absent
// four-value key would overwrite eight good coefficients with zeros.
bool takeRightFour(const IntrinsicsRead& r) {
    r.cfg.fourRead = r.result;
    r.cfg.coefficients = fromFourCoefficients(r.cfg.four);
    return true;
}

bool requireOneRightDistortion(const IntrinsicsRead& r) {
    const ParseResult parse4param = r.cfg.fourRead;
    const ParseResult parse8param = r.result;
    // Exactly one form must be present. Four parsed and eight not found differ, so the camera
    // passes with fourCoefficients true; both parsed or both not found are equal, and the camera
    // is refused.
    if (parse4param != parse8param) {
        r.cfg.fourCoefficients = parse4param == ParseResult::Parsed;
        return true;
    }
    AR_ASSERT(parse4param != parse8param);
    AR_LOG_ERROR("No or multiple sets of distortion coefficients given in config file");
    return false;
}

#define EXTRINSICS(member) AR_CONFIG_FIELD(ExtrinsicsRecord, NoTemporaries, member)
#define INTRINSICS(member) AR_CONFIG_FIELD(IntrinsicsRecord, NoTemporaries, member)

// Below a camera's "Rig" node: the Lie element ("stereo_rig" only where
// "stereoRig" is absent), or a rotation and a translation.
constexpr ConfigKey<ExtrinsicsRecord, NoTemporaries> kExtrinsicsKeys[] = {
    neverFails(keyOnly(1, "stereoRig", EXTRINSICS(lie), nullptr, noteLie)),
    onlyAfter(Condition::AfterNotFound, neverFails(keyOnly(2, "stereo_rig", EXTRINSICS(lie), nullptr, noteLie))),
    neverFails(keyOnly(3, "rowMajorRotationMat", EXTRINSICS(R), nullptr, noteMatrix)),
    neverFails(keyOnly(4, "translation", EXTRINSICS(translation), nullptr, noteTranslation)),
};
static_assert(inReadOrder(kExtrinsicsKeys), "the keys stand in read order, numbered without gaps");

// Below a "Camera" element of the device configuration.
constexpr ConfigKey<IntrinsicsRecord, NoTemporaries> kDeviceCameraKeys[] = {
    neverFails(keyOnly(1, "Calibration.size", INTRINSICS(size), nullptr, requireDetail)),
    neverFails(keyOnly(2, "Calibration.focal_length", INTRINSICS(focalLength), nullptr, requireDetail)),
    neverFails(keyOnly(3, "Calibration.principal_point", INTRINSICS(principalPoint), nullptr, requireDetail)),
    neverFails(keyOnly(4, "Calibration.radial_distortion_8", INTRINSICS(coefficients))),
    onlyAfter(Condition::AfterAbsent, neverFails(keyOnly(5, "Calibration.radial_distortion_4", INTRINSICS(four),
                                                         nullptr, requireFourWithoutEight))),
    keyOnly(6, "Calibration.fish_eye", INTRINSICS(fishEye)),
};
// The order carries meaning: the condition on the four-value key refers to the outcome of the
// eight-value key before it.
static_assert(inReadOrder(kDeviceCameraKeys), "the keys stand in read order, numbered without gaps");

// Named once because both the key table and the error lines of checkIntrinsics use them, so a
// message quotes the key that was really read.
constexpr const char* kLeftFocalLengthKey = "HmdDeviceProfile.DeviceParameters.Camera.Calibration.focal_length";
constexpr const char* kLeftPrincipalPointKey = "HmdDeviceProfile.DeviceParameters.Camera.Calibration.principal_point";
constexpr const char* kLeftDistortionKey = "HmdDeviceProfile.DeviceParameters.Camera.Calibration.radial_distortion";

// Below the tracker configuration's root: the left camera.
constexpr ConfigKey<IntrinsicsRecord, NoTemporaries> kLeftCameraKeys[] = {
    keyOnly(1, "HmdDeviceProfile.DeviceParameters.Device.name", INTRINSICS(deviceName), nullptr, logDeviceName),
    neverFails(keyOnly(2, "HmdDeviceProfile.DeviceParameters.Camera.Calibration.size", INTRINSICS(size), nullptr,
                       requireDetail)),
    neverFails(keyOnly(3, kLeftFocalLengthKey, INTRINSICS(focalLength), nullptr, requireDetail)),
    neverFails(keyOnly(4, kLeftPrincipalPointKey, INTRINSICS(principalPoint), nullptr, requireDetail)),
    neverFails(keyOnly(5, kLeftDistortionKey, INTRINSICS(coefficients), nullptr, requireDetail)),
    keyOnly(6, "HmdDeviceProfile.DeviceParameters.Camera.Calibration.fishEye", INTRINSICS(fishEye)),
};
static_assert(inReadOrder(kLeftCameraKeys), "the keys stand in read order, numbered without gaps");

// Below "SFConfig.Rig": the right camera, with either four or eight coefficients.
constexpr ConfigKey<IntrinsicsRecord, NoTemporaries> kRightCameraKeys[] = {
    neverFails(keyOnly(1, "cameraRight_size", INTRINSICS(size), nullptr, requireRightCamera)),
    neverFails(keyOnly(2, "cameraRight_fl", INTRINSICS(focalLengthF), nullptr, requireRightCamera)),
    neverFails(keyOnly(3, "cameraRight_pp", INTRINSICS(principalPointF), nullptr, requireRightCamera)),
    keyOnly(4, "cameraRight_fisheye", INTRINSICS(fishEye)),
    keyOnly(5, "cameraRight_dist4", INTRINSICS(four), nullptr, takeRightFour),
    keyOnly(6, "cameraRight_dist8", INTRINSICS(coefficients), nullptr, requireOneRightDistortion),
};
// takeRightFour must run before requireOneRightDistortion, which compares against the outcome it
// noted.
static_assert(inReadOrder(kRightCameraKeys), "the keys stand in read order, numbered without gaps");

#undef EXTRINSICS
#undef INTRINSICS

// The extrinsics from their record; out is written only on success.
bool stereoExtrinsicsFrom(const ExtrinsicsRecord& given, SE3Pose& out) {
    // One malformed value refuses the extrinsics even when the other form is complete, so a typing
    // error is not hidden by falling back on the rest.
    if (given.lieRead == ParseResult::ParseError || given.matrixRead == ParseResult::ParseError ||
        given.translationRead == ParseResult::ParseError)
        return false;

    if (given.lieRead == ParseResult::Parsed) {
        // Either half of the matrix form beside a Lie element is already too much: a lone
        // "translation" next to "stereoRig" is refused, since it is unclear which one is meant.
        if (given.matrixRead == ParseResult::Parsed || given.translationRead == ParseResult::Parsed) {
            AR_LOG_ERROR(
                "Stereo calibration given twice in config--only specify either Lie element or [rotation and "
                "translation]");
            AR_ASSERT(false && "stereo extrinsics given twice");
            return false;
        }
        // Six zeros give the identity pose.
        out = SE3Pose::exp(given.lie);
        logExtrinsics(out);
        return true;
    }

    // Both halves are needed here; a rotation without a translation does not default to zero.
    if (given.matrixRead != ParseResult::Parsed || given.translationRead != ParseResult::Parsed) {
        AR_LOG_ERROR("Incomplete stereo calibration in config--no extrinsics (SFConfig.Rig.stereoRig)");
        AR_ASSERT(false && "no stereo extrinsics");
        return false;
    }
    const AR::Math::Matrix<float, 3, 3>& R = given.R;
    // For orthonormal rows R * R^T is the identity, so D measures how far the given matrix is from
    // that. Configuration text carries rounded numbers, so D is rarely exactly zero.
    const AR::Math::Matrix<float, 3, 3> D = R * R.T() - AR::Math::Matrix<float, 3, 3>(AR::Math::IdentityMatrix(3));
    float largest = 0.0f;
    for (size_t i = 0; i < 3; ++i)
        for (size_t j = 0; j < 3; ++j) largest = std::fmax(largest, std::fabs(D.getItem(i, j)));
    if (largest > 0.001f) {
        AR_LOG_ERROR("Stereo calibration is not a 3x3 rotation matrix");
        AR_ASSERT(false && "stereo rotation is not a rotation");
        return false;
    }
    // One first-order step back towards orthonormal rows. A rotation scaled by 1.0004 has about
    // 0.0008 on D's diagonal, which is within the limit, and comes out scaled by about 0.9999998.
    // A scale of 1.001 gives about 0.002 and was refused above.
    const AR::Math::Matrix<float, 3, 3> corrected = R - (D * R) * 0.5f;
    out = SE3Pose(corrected, given.translation);
    return true;
}

}  // namespace

bool loadStereoExtrinsics(const ConfigNode& node, SE3Pose& out) {
    ExtrinsicsRecord given;
    // The result of the read is not needed: the hooks noted the outcome of each key, and
    // stereoExtrinsicsFrom decides from those.
    AR::Common::ConfigKeyTable::read(node, kExtrinsicsKeys, given);
    return stereoExtrinsicsFrom(given, out);
}

// The rig should arrive empty, since a camera already in it counts as a duplicate or takes part in
// the final checks. After a false result it may hold some of the cameras and must not be used.
bool FullStereoCameraCalibration::loadCameraCalibFromDeviceConfig(const ConfigNode& deviceNode, bool stereo,
                                                                  const SE3Pose& T, FullStereoCameraCalibration& rig) {
    AR_LOG_INFO("deviceNode.getName '%s',  deviceNode.getNumChildren %zu", deviceNode.getName().c_str(),
                static_cast<size_t>(deviceNode.getChildren().size()));
    // This sets aside room and is no limit: a mono configuration may still list two cameras, and
    // the rig then grows to hold both before it is cut.
    rig.reserve(stereo ? 2 : 1);
    const SE3Pose rigToCameraZero = T.inverse();

    const ConfigNode::Children& children = deviceNode.getChildren();
    for (uint32_t c = 0; c < children.size(); ++c) {
        const ConfigNode& element = *children[c];
        // Other children, and cameras lacking a name or an id, are passed over without an error;
        // if nothing else remains, the empty rig is refused below.
        if (!(element.getName() == String("Camera")) || !element.doesAttributeExists("name") ||
            !element.doesAttributeExists("id"))
            continue;
        const int id = element.getAttributeAsInt32("id");
        AR_LOG_INFO("Device name %s with id %d from Config file", element.getAttributeAsString("name").c_str(), id);
        // The id is the camera's position: it must fit the rig before the rig grows to it.
        if (id < 0 || id >= MAX_CAMERAS) {
            // Id 6 is refused because positions run from 0 to 5. Without this test an id of -1
            // would turn into index 4294967295 below, and a huge id would ask for as many cameras.
            AR_LOG_ERROR("Camera id %d outside 0..%d: the rig cannot hold it", id, MAX_CAMERAS - 1);
            return false;
        }

        // A fresh record for each element, so that an optional value such as the fish-eye flag
        // cannot carry over from the previous camera.
        IntrinsicsRecord given;
        if (!AR::Common::ConfigKeyTable::read(element, kDeviceCameraKeys, given)) return false;
        const AR::Math::Vec2I& size = given.size;
        const AR::Math::Vec2D& focalLength = given.focalLength;
        const AR::Math::Vec2D& principalPoint = given.principalPoint;
        if (!checkIntrinsics(
                id, "Calibration.focal_length", toFloat(focalLength), "Calibration.principal_point",
                toFloat(principalPoint),
                given.fourCoefficients ? "Calibration.radial_distortion_4" : "Calibration.radial_distortion_8",
                given.coefficients))
            return false;
        const IntrinsicCamera model =
            buildCameraModel(size, toFloat(focalLength), toFloat(principalPoint), given.coefficients, given.fishEye);
        // A camera that fails its sanity test goes no further: nothing is built on it.
        if (!model.isInitialised()) {
            AR_LOG_ERROR("Camera with id %d: a %d x %d image reaches beyond what its calibration can undistort "
                         "(focal length %g %g, principal point %g %g)",
                         id, size.getItem(0), size.getItem(1), focalLength.getItem(0), focalLength.getItem(1),
                         principalPoint.getItem(0), principalPoint.getItem(1));
            return false;
        }

        SE3Pose extrinsics;
        const ConfigNode* rigElement = element.getChild("Rig");
        // A failed load leaves extrinsics at the identity. Camera 0 may go on with that, being the
        // reference; any other camera would wrongly coincide with it and is refused below.
        const bool haveExtrinsics = rigElement != nullptr && loadStereoExtrinsics(*rigElement, extrinsics);
        if (!haveExtrinsics && id != 0) {
            AR_LOG_ERROR("no extrinsics (SFConfig.Rig.stereo_rig or rotation/translation)");
            AR_ASSERT(false && "camera without extrinsics");
            return false;
        }

        // Elements may come in any order. If id 1 comes first, the rig grows to two and position 0
        // holds an uninitialised camera until its own element is read.
        if (rig.size() < static_cast<uint32_t>(id) + 1) rig.resize(static_cast<uint32_t>(id) + 1);
        if (rig[static_cast<uint32_t>(id)].isInitialized()) {
            AR_LOG_ERROR("Camera with id %d is already initialized--is there a duplicate id in the config file?", id);
            AR_ASSERT(false && "duplicate camera id");
            return false;
        }
        // Read from right to left: T^-1 takes a point from the rig's frame into camera 0's, and
        // the extrinsics take it on into this camera's. With T the identity and no extrinsics,
        // camera 0 stores the identity.
        rig[static_cast<uint32_t>(id)] = FullCamera(model, extrinsics * rigToCameraZero, id);
    }

    if (rig.size() == 0) {
        AR_LOG_ERROR("No cameras loaded from config under element '%s'", deviceNode.getName().c_str());
        return false;
    }
    int atOrigin = 0;
    for (uint32_t i = 0; i < rig.size(); ++i) {
        const FullCamera& camera = rig[i];
        // Catches gaps in the ids: with cameras 0 and 2 the rig has three positions and position 1
        // was never filled.
        if (!camera.isInitialized()) {
            AR_LOG_ERROR("Camera with id %zu not initialized (not loaded from in the config file)", static_cast<size_t>(i));
            AR_ASSERT(false && "camera not loaded");
            return false;
        }
        if (camera.getCameraIdx() != static_cast<int>(i)) {
            AR_LOG_ERROR("Camera in position %zu has id %d", static_cast<size_t>(i), camera.getCameraIdx());
            AR_ASSERT(false && "camera out of position");
            return false;
        }
        // Counts stored translations that are exactly zero. One camera may sit at the rig's
        // origin; two there mean that no baseline was given, so depth could not be triangulated
        // between them.
        if (AR::Math::sqrLength(camera.getCamReferenceToLocal().translation()) == 0.0f) ++atOrigin;
    }
    if (atOrigin > 1) {
        AR_LOG_ERROR("%d/%zu cameras have no stereo extrinsic calibration (they're all at 0,0,0)", atOrigin,
                     static_cast<size_t>(rig.size()));
        AR_ASSERT(false && "cameras without extrinsics");
        return false;
    }
    // The cut comes after the checks above, so a mono tracker still refuses a configuration whose
    // second camera is broken. Position 0, the left camera, is the one that stays.
    if (!stereo) {
        if (rig.size() > 1) {
            AR_LOG_WARNING("%zu cameras in config, but stereo is DISABLED by config so we will only use the left",
                           static_cast<size_t>(rig.size()));
            rig.resize(1);
        }
        return true;
    }
    // Exactly two: a third camera is refused in stereo just as a missing one is.
    if (rig.size() == 2) return true;
    AR_LOG_ERROR("Stereo is set in config, but only %zu cameras loaded under element '%s'", static_cast<size_t>(rig.size()),
                 deviceNode.getName().c_str());
    AR_ASSERT(false && "stereo needs two cameras");
    return false;
}

// True means that at least the left camera was loaded. A right camera that fails to load is not an
// error here, so a caller that needs stereo must look at the size of the rig.
bool FullStereoCameraCalibration::loadCamCalibration(FullStereoCameraCalibration& camCalib, const ConfigNode& node) {
    AR_ASSERT(camCalib.size() == 0);
    FullCamera left;
    if (loadCamCalibration_Left(left, node)) {
        // Repeats the assertion at the top as a real test, because an assertion report does not
        // stop the loader.
        if (camCalib.size() != 0) {
            AR_ASSERT(false && "left camera already set");
            AR_LOG_ERROR("A left camera calibration was already set");
            return false;
        }
        camCalib.push_back(left);
    }
    bool useStereo = false;
    // A missing setting means mono, but one that cannot be parsed refuses the load. By then
    // camCalib may already hold the left camera, so its size does not replace the result.
    if (readOne(node, SensorFusionParameters::Keys::USE_STEREO_VIO, useStereo) == ParseResult::ParseError) return false;
    if (camCalib.size() == 1 && useStereo) {
        FullCamera right;
        if (loadCamCalibration_Right(right, node)) camCalib.push_back(right);
    }
    AR_LOG_INFO("%zu camera calibrations loaded from config file", static_cast<size_t>(camCalib.size()));
    if (camCalib.size() >= 1) return true;
    AR_LOG_ERROR("No camera calibration found in config file");
    return false;
}

// The camera is assigned as the last step, so a refusal leaves the caller's object as it was.
bool FullStereoCameraCalibration::loadCamCalibration_Left(FullCamera& camera, const ConfigNode& node) {
    if (node.getChild("HmdDeviceProfile") == nullptr) {
        AR_LOG_ERROR("can't find the configuration file or camera calibration element from config file");
        return false;
    }
    IntrinsicsRecord given;
    if (!AR::Common::ConfigKeyTable::read(node, kLeftCameraKeys, given)) return false;
    if (!checkIntrinsics(0, kLeftFocalLengthKey, toFloat(given.focalLength), kLeftPrincipalPointKey,
                         toFloat(given.principalPoint), kLeftDistortionKey, given.coefficients))
        return false;
    const IntrinsicCamera model = buildCameraModel(given.size, toFloat(given.focalLength),
                                                   toFloat(given.principalPoint), given.coefficients, given.fishEye);
    // The left camera defines the reference frame on this path, hence the identity transform and
    // id 0.
    camera = FullCamera(model, SE3Pose(), 0);
    return true;
}

bool FullStereoCameraCalibration::loadCamCalibration_Right(FullCamera& camera, const ConfigNode& node) {
    const ConfigNode* sfConfig = node.getChild("SFConfig");
    // A missing node is logged as information: a mono device has no right camera to describe.
    if (sfConfig == nullptr) {
        AR_LOG_INFO("No SFConfig node");
        return false;
    }
    const ConfigNode* rigNode = sfConfig->getChild("Rig");
    if (rigNode == nullptr) {
        AR_LOG_INFO("No Right stereo calibration in config");
        return false;
    }
    IntrinsicsRecord given;
    if (!AR::Common::ConfigKeyTable::read(*rigNode, kRightCameraKeys, given)) return false;
    if (!checkIntrinsics(1, "cameraRight_fl", given.focalLengthF, "cameraRight_pp", given.principalPointF,
                         given.fourCoefficients ? "cameraRight_dist4" : "cameraRight_dist8", given.coefficients))
        return false;
    const IntrinsicCamera model =
        buildCameraModel(given.size, given.focalLengthF, given.principalPointF, given.coefficients, given.fishEye);
    SE3Pose extrinsics;
    // The extrinsics stand in the same "Rig" node as the cameraRight keys. They are required,
    // since a right camera without them has no place relative to the left.
    if (!loadStereoExtrinsics(*rigNode, extrinsics)) return false;
    // Stored as read, without the T^-1 factor of the device path, because here the rig's frame is
    // the left camera's own.
    camera = FullCamera(model, extrinsics, 1);
    return true;
}

}  // namespace VIO
