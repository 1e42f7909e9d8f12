// The SLAM configuration table and the handlings of single keys.
#include "SLAM/config/keytable/ConfigKeyTable.h"

#include <cmath>
#include <utility>

#include "AR/Common/Logger.h"
#include "AR/Common/StringTool.h"
#include "AR/Math/SE3.h"
#include "AR/Math/SO3.h"
#include "SLAM/config/keys/ConfigKeys.h"

namespace SLAM {
namespace ConfigKeyTable {

namespace {

using namespace AR::Common::ConfigKeyTable;
using AR::Common::ParseResult;
// The alias fixes the two struct types, so the constants below can say plain Enumeration. It has
// the same name as the template that the using directive brings in. Unqualified lookup meets the
// alias first because it sits in the inner namespace, so the template itself has to be spelled
// with its full path, as it is here.
typedef AR::Common::ConfigKeyTable::Enumeration<Config_Vesko, Temporaries> Enumeration;

// The angle conversions use this float for pi (one step below the float
// nearest to pi), as the tuned thresholds were made with it.
const float kPi = 3.1415925f;
// The float nearest to pi / 180, for the verifier's angle.
const float kRadiansPerDegree = 0.01745329f;
// The triangulation angle is this fraction of the verifier's angle.
const float kTriangulationAngleFraction = 0.666f;

// Bits of the KPI target mask.
const uint32_t kKpiToFiles = 1;
// The two targets are separate bits, so they can be set together: 1 | 2 gives 3. The table's fixed
// row for KPILogger.targetMask holds 2, which is this bit, so output goes to the console alone
// when the target key is absent. A further target would need the next free power of two, 4.
const uint32_t kKpiToConsole = 2;

// Patch warping code forced by the accurate warping switch.
const uint8_t kRadialDistortionWarping = 3;

// Upper limit applied by clampMultiCorrespondencesToThree to key 166. The table's default of 1
// lies below it, so the limit matters only when the configuration asks for more than 3.
const uint32_t kMaxMultiCorrespondencesPerPoint = 3;

// Takes degrees and returns a plain cosine, in float throughout. The cosine falls as the angle
// grows from 0 to 180, so a minimum angle becomes a largest allowed cosine: 2.4 degrees gives
// about 0.99912 and 4 degrees about 0.99756. Code that compares against a stored value must
// therefore turn the comparison round. The sign of the angle is lost, since cos(-a) equals cos(a).
float cosineOfDegrees(float degrees) { return std::cos(degrees * kPi / 180.0f); }

// ---- handlings, each named in the rows of the keys it follows ----

bool orKpiTargetsIntoMask(const Reading& r) {
    // Without a read text the mask keeps the value of its fixed row, 2, which is the console bit.
    // Returning true here means that an absent target key counts as normal and not as a failure.
    if (!r.wasRead()) return true;
    // The pointer borrows the buffer of the temporary's string and is good only while that string
    // is unchanged. The same temporary, text, serves the named rows further down the table as
    // well, so its content has to be used up within this handling and the pointer must not be
    // kept.
    const char* text = r.temporaries.text.c_str();
    // The mask is built from 0 and not from the present targetMask, so the text decides the whole
    // set and the default console bit is not carried over. The text "file" gives 1, "console"
    // gives 2, "console,file" gives 3, and a text with neither word gives 0, which selects no
    // target.
    uint32_t mask = 0;
    // Each word is looked for within the text instead of being compared with the whole of it. The
    // separator and the order therefore do not matter: "file console" and "console+file" both end
    // at 3. The two tests are independent, with no else between them, because both targets may be
    // wanted.
    if (AR::Common::StringTool::searchStringInString(text, "console")) mask |= kKpiToConsole;
    if (AR::Common::StringTool::searchStringInString(text, "file")) mask |= kKpiToFiles;
    // This is a plain assignment: whatever the mask held before is replaced, although the
    // function's name speaks of or-ing. The or-ing happens between the two words of one text, in
    // the local mask.
    r.cfg.KPILogger.targetMask = mask;
    // A text with no known word is accepted too and leaves the mask at 0. No text makes this
    // handling report a failure.
    return true;
}

// A fixed threshold replaces the dynamic range's ends, so all three agree.
bool copyFastThresholdToLowAndHigh(const Reading& r) {
    // When key 30 is absent the range keeps the ends of its two fixed rows, 17 and 60, while
    // fastThreshold itself holds its default of 80. The three values agree only after the key has
    // been read, so do not treat fastThreshold as the middle or the limit of the range in the
    // default case.
    if (!r.wasRead()) return true;
    // It has to be a reference: the two writes below must reach the configuration itself. With a
    // copy of the settings they would be lost when the function returns.
    Config_Vesko::KeypointDetectorSettings& detector = r.cfg.KeypointDetector;
    // Both ends take the value that was just read, which removes the width of the range. A
    // configured 40 turns 17 and 60 into 40 and 40. The Dynamic settings that follow in the table
    // are not touched, so Dynamic.enabled stays as its own key sets it.
    detector.fastThresholdLow = detector.fastThreshold;
    detector.fastThresholdHigh = detector.fastThreshold;
    return true;
}

// Hangs on the row of key 49, patchWarpingMethod, and lets the switch from key 45 win over
// whatever method was named there. It has to act after the name has been turned into its code; the
// other way round, the default NEW_METHOD would put 1 back over the forced 3.
bool forceRadialDistortionWarpingWhenAccurate(const Reading& r) {
    // There is no wasRead test, because the switch must count even when the configuration names no
    // method. The switch is key 45 and so is already settled when key 49 is handled. With the
    // switch on, a configured ESM_METHOD, code 4, ends as 3; with it off, the code is left alone.
    if (r.cfg.MapPointFinder.useAccuratePatchWarping)
        r.cfg.MapPointFinder.patchWarpingMethodCode = kRadialDistortionWarping;
    // Overruling a configured method is not a failure, and nothing is logged about it. A method
    // that seems to be ignored is explained by the switch above.
    return true;
}

// The angle keys are given in degrees and kept as cosines.
bool storeCosineOfDegrees(const Reading& r) {
    // The reference leads to the field of the row being handled, so one function serves both
    // cosMinAngleForRobustPoint and cosMinAngleForTriangulation. The row has to hold a float for
    // this to fit, as keys 68 and 69 do.
    float& angle = r.value<float>();
    // Converts in place and without a wasRead test, because the defaults in the table are degrees
    // as well: 4.0 becomes about 0.99756 and 2.4 about 0.99912. It must run once per field, since
    // a second pass would take 0.99756 for an angle in degrees and store a cosine very close to 1.
    angle = cosineOfDegrees(angle);
    // Any angle is accepted, and no range is checked. An angle of 0 gives a cosine of 1, and one
    // above 90 gives a negative cosine.
    return true;
}

// Serves key 70, cosMinAngleForEssentialMatrixPose, where the configured angle is measured from
// the perpendicular. The cosine of 90 minus an angle is the sine of that angle, so the stored
// number grows with the configured angle, unlike the values made by storeCosineOfDegrees.
bool storeCosineOfComplementDegrees(const Reading& r) {
    // As in storeCosineOfDegrees, the row's own float is changed through a reference, whether it
    // came from the configuration or from the default.
    float& angle = r.value<float>();
    // The default of 2 degrees becomes the cosine of 88 degrees, about 0.0349, which is the sine
    // of 2 degrees. An angle of 0 gives a result near 0 and not exactly 0, as kPi is a rounded
    // value. The subtraction is done in degrees, before the conversion, so it must stay inside the
    // call.
    angle = cosineOfDegrees(90.0f - angle);
    return true;
}

// One angle, key 87, replaces two thresholds that have keys of their own. It works because its row
// comes after keys 68 and 69: those have been read and turned into cosines by then, and these
// writes go over them. Moved ahead of them, the derived values would be lost to the two rows.
bool overrideCosinesFromVerifierAngle(const Reading& r) {
    // The default of 8 degrees on this row takes no effect by itself. With the key absent, the
    // cosines from keys 68 and 69 stand, by default those of 4 and 2.4 degrees. Without this test
    // the 8 degrees would replace them in each configuration that leaves the key out.
    if (!r.wasRead()) return true;
    // Uses the ready-made factor and not cosineOfDegrees, so the two ways may differ in the last
    // bits of a float. Keep the factor where results have to stay the same bit for bit. For a
    // configured 8 the angle is about 0.1396 radians.
    const float radians = r.temporaries.number * kRadiansPerDegree;
    // Key 70 feeds a third cosine in this struct, cosMinAngleForEssentialMatrixPose. This handling
    // leaves that one as it is, so it goes on following its own key.
    Config_Vesko::TrackerSettings::InitializationTrackerSettings& init = r.cfg.Tracker.InitializationTracker;
    // The angle arrives in degrees but the field holds a cosine, in the same form that
    // storeCosineOfDegrees leaves there. A configured 8 gives about 0.99027.
    init.cosMinAngleForRobustPoint = std::cos(radians);
    // The fraction is applied to the angle and not to the cosine. For 8 degrees the smaller angle
    // is 5.328 degrees and its cosine about 0.99568. Scaling the cosine instead would give about
    // 0.66, which stands for an angle of almost 49 degrees.
    init.cosMinAngleForTriangulation = std::cos(kTriangulationAngleFraction * radians);
    return true;
}

// Gives the progress limit a value that follows the robustness limit when the configuration sets
// no progress limit. It hangs on key 102, the second read of the same name as key 63, which stands
// right after the second read of the robustness limit, key 101. The source of the product is thus
// up to date.
bool deriveProgressVarianceWhenAbsent(const Reading& r) {
    // Tests for NotFound and not for wasRead, so only a key that is truly absent is filled in.
    // With any other result, the field is left as the read left it, and a configured value is not
    // overwritten by the derived one.
    if (r.result != ParseResult::NotFound) return true;
    Config_Vesko::TrackerSettings::Point1DInformationFilterSettings& filter = r.cfg.Tracker.Point1DInformationFilter;
    // The default robustness limit of 0.0003 gives 0.0225, the same number as the default on key
    // 63. If the configuration sets the robustness limit to 0.001 and leaves the progress limit
    // out, the result is 0.075 and not the table's 0.0225. Change the factor, the default and the
    // help text of key 102 together.
    filter.maxProgressVarianceCheck = 75.0f * filter.maxInvDepthVarianceRobustnessCheck;
    return true;
}

// Works like deriveProgressVarianceWhenAbsent, but for counts and under one more condition. Its
// row, key 105, is marked AfterRead and follows the robustness count, key 104. The count is
// therefore derived when the configuration gives the robustness count and omits the progress
// count; with both left out, the default of 2 stands.
bool deriveProgressCountWhenAbsent(const Reading& r) {
    // A progress count given in the configuration is kept, even when it is higher than the
    // robustness count. The two are not compared here.
    if (r.result != ParseResult::NotFound) return true;
    Config_Vesko::TrackerSettings::Point1DInformationFilterSettings& filter = r.cfg.Tracker.Point1DInformationFilter;
    // Copied into an unsigned local, which is why the next step has to guard its subtraction. The
    // value is the one that key 104 has just read into the field.
    const uint32_t robust = filter.minNumMeasurementsRobustnessCheck;
    // The guard keeps the unsigned subtraction from wrapping: 1 - 2 would give 4294967295, a count
    // that could not be reached in practice. A robustness count of 6 gives 4, the default of 4
    // gives 2, and 3, 2, 1 and 0 all give 1. The result is thus at least 1.
    filter.minNumMeasurementsProgressCheck = robust > 2 ? robust - 2 : 1;
    return true;
}

// Sums two noise settings that have keys of their own, 130 and 131, into a field that has none. It
// hangs on key 133, useVisilib, merely because that row comes after both of them; the value of
// useVisilib plays no part. Moving either source key behind that row would make the sum use a
// value that is not final.
bool sumTotalNoise(const Reading& r) {
    // A reference, so that the sum lands in the configuration. Both inputs and the result live in
    // this one struct.
    Config_Vesko::TrackerSettings::MapTrackerSettings::ICPKeyframeTrackerSettings& icp =
        r.cfg.Tracker.MapTracker.ICPKeyframeTracker;
    // Computed whether or not the row's key was read, because the defaults need their sum too:
    // 0.04 + 0.01 gives 0.05. Without it, totalNoise would stay at the 0 of its fixed row.
    icp.totalNoise = icp.sensorNoiseRange + icp.maxDepthMapMisalignment;
    // No limit is applied to the two parts, so a negative setting lowers the sum. The handling has
    // no failing outcome.
    return true;
}

// Keeps one count from exceeding another, which takes both to be known. They are keys 118 and 128,
// and the handling hangs on the later key 134, weightFunction, whose own value it does not use. It
// limits numKeyframesForConditionNum and leaves nrUsedKeyframes alone.
bool clampConditionNumberKeyframesToUsedKeyframes(const Reading& r) {
    // The reference covers both counts: one is read as the limit, and the other is changed in
    // place.
    Config_Vesko::TrackerSettings::MapTrackerSettings::ICPKeyframeTrackerSettings& icp =
        r.cfg.Tracker.MapTracker.ICPKeyframeTracker;
    // With 3 used keyframes, a configured 5 becomes 3, while 1 or 3 stays as it is. The change is
    // silent, so a configured number that seems to have no effect is explained here. Only the
    // upper side is limited. A lower nrUsedKeyframes can also pull down a default: with 0 used
    // keyframes, the default of 1 becomes 0.
    if (icp.numKeyframesForConditionNum > icp.nrUsedKeyframes) icp.numKeyframesForConditionNum = icp.nrUsedKeyframes;
    // Too large a count is corrected and not refused, so the configuration goes on loading.
    return true;
}

// Limits the count of key 166 on its own row, so nothing in the table depends on it beyond that
// row. It corrects in silence, unlike refuseUndampedAdjustment, which logs and refuses.
bool clampMultiCorrespondencesToThree(const Reading& r) {
    // Reads the field of the row being handled without naming it. The type has to match the field,
    // which is why the row's default is written as 1u.
    uint32_t& count = r.value<uint32_t>();
    // A configured 7 becomes 3, while 0, 1, 2 and 3 pass unchanged. As the type is unsigned there
    // is no negative case to think of.
    if (count > kMaxMultiCorrespondencesPerPoint) count = kMaxMultiCorrespondencesPerPoint;
    return true;
}

// The adjustment's damping is raised and lowered tenfold from its start: at 0
// or below it never damps a step.
bool refuseUndampedAdjustment(const Reading& r) {
    // Takes a copy and not a reference, as this handling judges the value and does not change it.
    // Defaults are judged too, for there is no wasRead test; the table's 1.0 passes.
    const float damping = r.value<float>();
    // Written as a test for the good case, so that a NaN is refused as well: each ordered
    // comparison with NaN is false. Turned round into damping <= 0.0f with a refusal, the test
    // would let NaN through.
    if (damping > 0.0f) return true;
    // The key's full name is typed out in this message, apart from its row, key 345. Whoever
    // renames the key has to change both, or the log will point to a name that does not exist.
    AR_LOG_ERROR("Configuration: Vesko.SLAM.Mapper.SynchronousTasks.BundleAdjusterSyncTask.initRegularization must be "
                 "above 0, not %g: the adjustment would never damp a step",
                 double(damping));
    // This is the one place where a handling in this table returns false, and so refuses a value
    // instead of adjusting it. There is no substitute that could be derived: 0 or less would
    // switch the damping off for good. The refused number remains in the field.
    return false;
}

// Fills a field that has no key of its own from the inner and outer window sizes, keys 374 and
// 375. It hangs on the outer size because that is the later of the two.
bool sumDwoKeyframeWindow(const Reading& r) {
    // A reference again, since the sum is stored beside its two parts in the configuration.
    Config_Vesko::MapperSettings::SynchronousTasksSettings::BundleAdjusterSyncTaskSettings::DWOSettings& dwo =
        r.cfg.Mapper.SynchronousTasks.BundleAdjusterSyncTask.DWO;
    // Not tied to wasRead, because setting the inner size alone changes the sum too: an inner 5
    // with the default outer 10 gives 15. The defaults 3 and 10 give 13, the same number as in the
    // fixed row for this field, so keep that row in step when either default changes.
    dwo.maxNumKeyframes = dwo.maxNumInnerKeyframes + dwo.maxNumOuterKeyframes;
    // The total always has a value, so there is nothing to refuse. It is not compared with the
    // keyframe limits of the other adjustment tasks.
    return true;
}

// Reached only when the three calibration keys before it were read.
bool setStereoCamera(const Reading& r) {
    // The distortion has to be present as well as the three keys before it. If it is missing, the
    // camera is left as it was, and the values already gathered in the temporaries are not used. A
    // camera is thus set from a full set of four keys or not at all.
    if (!r.wasRead()) return true;
    // Logged at error level, yet the work goes on: the camera is still set just below, and the
    // handling returns true. Seeing this message does not mean that the load was stopped. It
    // appears each time all four old calibration keys are present.
    AR_LOG_ERROR("Old camera calibration load code will not work with new tag names, or 4-param fisheye model");
    // The four parts were collected by four rows, keys 441 to 444, each into a temporary of its
    // own. That is what lets the earlier ones survive until this row. Had they shared one, as the
    // named rows share text, the later reads would have replaced the earlier values.
    const Temporaries& t = r.temporaries;
    // The one write to the stereo camera in this table, done in a single call so that it never
    // holds half of a calibration. Size, focal length and principal point are pairs, and the
    // distortion row has eight default values.
    r.cfg.stereoCamera.set(t.size, t.focalLength, t.principalPoint, t.distortion, false);
    // True also after the error message above, as the old keys are still honoured.
    return true;
}

// The rig pose can be given in two ways, and this handles the first, key 445: six numbers in one
// key. The second, a translation with a rotation vector, starts at key 446, which is marked
// AfterAbsent and so serves as the fallback when no pose was read.
bool setRigFromPose(const Reading& r) {
    // The six numbers are not a position followed by angles. They are a tangent vector that the
    // exponential map turns into a rigid transform, in the component order that SE3::exp takes.
    // Under that map the rotation also bends the translation part, so the numbers cannot be copied
    // unchanged into the translation and rotation keys unless the rotation is zero.
    if (r.wasRead()) r.cfg.rigTransform = AR::Math::SE3<float>::exp(r.temporaries.pose);
    // Without a pose, rigTransform is left alone and true is returned, so that the two keys of the
    // fallback can still supply the transform.
    return true;
}

// Reached only when the translation was read. The plain Rodrigues matrix, with
// no orthonormalisation step after it.
bool setRigFromRotationVector(const Reading& r) {
    // A translation with no rotation beside it does not set the rig: both are needed, just as
    // setStereoCamera needs its whole set. The transform then keeps its earlier value.
    if (!r.wasRead()) return true;
    // The rotation vector points along the axis, and its length is the angle in radians. A vector
    // of (0, 0, 1.5708) is thus a quarter turn about z. A reference is enough, as the vector is
    // only read here.
    const AR::Math::Vec3F& w = r.temporaries.rotation;
    // The components are taken out once so that the squared length below can be written as a plain
    // sum.
    const float x = w.getItem(0);
    const float y = w.getItem(1);
    const float z = w.getItem(2);
    // The squared angle, kept beside the angle itself because Rodrigues' formula divides by both.
    // For (0.3, 0, 0.4) it is 0.09 + 0.16 = 0.25, which makes the angle 0.5 radians.
    const float t2 = x * x + y * y + z * z;
    // In Rodrigues' formula the matrix is I + A*[w] + B*[w]*[w], with [w] the cross-product matrix
    // of w, A = sin(t)/t and B = (1 - cos(t))/t^2. The vector is thus used unnormalised, and the
    // factors carry the division. For an angle of 0.5, A is about 0.9589 and B about 0.4897.
    const AR::Math::internal::ExpCoefficients<float> k(t2, std::sqrt(t2));
    // Here the translation goes into the transform as it was configured, beside the rotation
    // matrix. That is the difference from setRigFromPose, where the exponential map works on both
    // parts together, so the two forms give different transforms for the same six numbers once
    // there is a rotation.
    r.cfg.rigTransform = AR::Math::SE3<float>(AR::Math::internal::rodrigues(w, k.A, k.B), r.temporaries.translation);
    // There is no check on the angle; lengths beyond a half or a full turn are taken as they come.
    return true;
}

// The large-map creation test needs every keyframe kept and the mapper in step
// with the tracker.
bool applyLargeMapCreationTest(const Reading& r) {
    // Hangs on key 450, the last row of the table. The keys it overrides, 245 and 381, have been
    // read long before, so no later row can undo the override. A new key after this row that
    // writes either field would break that.
    Config_Vesko::MapperSettings& mapper = r.cfg.Mapper;
    // The test's own switch, key 448, decides, and not whether keyframeSteps was read: the
    // overrides are needed even when the step count is left at its default. With the switch off,
    // the mapper's settings are not touched at all.
    if (!mapper.LargeMapCreationTest.enabled) return true;
    // A reference that shortens the long path: it is read for the log and written further down. As
    // a plain bool it would still log correctly, but the later write would be lost.
    bool& keyframeRemover = mapper.SynchronousTasks.KeyframeRemoverSyncTask.enabled;
    // Warnings are used because settings that the configuration may have given are about to
    // change. In the log they form one block: the announcement, a reminder and the two overridden
    // keys.
    AR_LOG_WARNING("!!! LargeMapCreationTest is enabled");
    // This setting belongs to another configuration, and nothing in this table reads or sets it.
    // The message therefore asks the user to look after it by hand.
    AR_LOG_WARNING("- make sure SFConfig.SliceMapping.enableLargeMapCreationTest is enabled");
    // The two lines after this one list old and new values by hand. An override added further down
    // needs a line of its own here, or it will go unmentioned.
    AR_LOG_WARNING("- following options are overridden");
    // Logged before the assignment below, so the first number is the value that the configuration
    // gave. Placed after it, the message would always show 1 -> 1. The bool is promoted to int
    // when passed as a variable argument, which is what %d expects.
    AR_LOG_WARNING("    Vesko.SLAM.Mapper.synchronousMode                                  %d -> %d",
                   mapper.synchronousMode, 1);
    // Shows the old state of the remover followed by the 0 that it is about to get. The new value
    // is a literal in the message, so it has to be changed along with the assignment.
    AR_LOG_WARNING("    Vesko.SLAM.Mapper.SynchronousTasks.KeyframeRemoverSyncTask.enabled %d -> %d", keyframeRemover,
                   0);
    // Set even if the configuration asks for false. The default of key 245 is false, so turning on
    // the test alone is enough to change how the mapper runs.
    mapper.synchronousMode = true;
    // Written through the reference, so KeyframeRemoverSyncTask.enabled in the configuration
    // becomes false, against its default of true. The other remover settings, such as maxKeyframes
    // with its default of 200, keep their values.
    keyframeRemover = false;
    // The overrides are reported as warnings and never as a failure.
    return true;
}

// ---- enumerated settings ----

#define FIELD(member) AR_CONFIG_FIELD(Config_Vesko, Temporaries, member)
// Names a member of Temporaries, where FIELD names one of Config_Vesko, so a row shows at a glance
// whether its key goes straight into the configuration. Both macros take a bare member path and
// add the two struct types. They are undefined after the table, so these short names do not reach
// the rest of the source.
#define TEMPORARY(member) AR_CONFIG_TEMPORARY(Config_Vesko, Temporaries, member)

// The codes start at 1, so 0 is not a mode. SCENE matches both the default text of key 29 and the
// 1 in the fixed row for modeCode; a change to one of the three needs the others changed too.
constexpr EnumeratedName kKeypointModes[] = {{"SCENE", 1}, {"OBJECT", 2}};
// Always means that the row's text is turned into a code even when it is the default, in contrast
// to WhenRead below. With the key absent, SCENE therefore gives 1. An unknown name leaves the code
// at the fixed row's 1, and "object" is taken as OBJECT, since case is ignored.
constexpr Enumeration kKeypointMode = enumeration(kKeypointModes, FIELD(KeypointDetector.modeCode), NameCase::Ignored,
                                                  NameApplied::Always, UnknownName::KeepsCode);

// The code 3 appears a second time as kRadialDistortionWarping, the value forced by the accurate
// warping switch. Renumbering this list without that constant would make the switch choose another
// method. NEW_METHOD, code 1, is both the default text of key 49 and the value of the fixed row.
constexpr EnumeratedName kPatchWarpingMethods[] = {{"OLD_METHOD", 0},
                                                   {"NEW_METHOD", 1},
                                                   {"NEW_METHOD_CENTRAL_DIFFERENCE", 2},
                                                   {"NEW_METHOD_RADIAL_DIST", 3},
                                                   {"ESM_METHOD", 4}};
// Only the first of two steps that settle this field: the name gives a code here, and
// forceRadialDistortionWarpingWhenAccurate on the same row may then turn it into 3. An unknown
// name keeps the fixed row's 1 and still leaves that second step its say.
constexpr Enumeration kPatchWarpingMethod =
    enumeration(kPatchWarpingMethods, FIELD(MapPointFinder.patchWarpingMethodCode), NameCase::Ignored,
                NameApplied::Always, UnknownName::KeepsCode);

// The codes run from 2 to 6, so neither 0 nor 1 comes from a name. External has the code 2 that
// the fixed row for trackerCode also holds, which makes an absent key and a written External come
// out the same.
constexpr EnumeratedName kMapInitializerTrackers[] = {
    {"External", 2}, {"InitTracker", 3}, {"DepthMap", 4}, {"DepthMapWithTarget", 5}, {"Stereo", 6}};
// With WhenRead, the default text External is not looked up; an absent key leaves the 2 of the
// fixed row. A change of default therefore has to be made in that fixed row, as editing the text
// alone would have no effect.
constexpr Enumeration kMapInitializerTracker =
    enumeration(kMapInitializerTrackers, FIELD(Tracker.MapInitializer.trackerCode), NameCase::Ignored,
                NameApplied::WhenRead, UnknownName::KeepsCode);

// One list of names shared by the three enumerations below, each with a field of its own. A name
// or code changed here changes the relocator, the image alignment tracker and the anytime tracker
// together.
constexpr EnumeratedName kEsmTypes[] = {{"SE2", 0}, {"Sim2", 1}};
// For the relocator, the fixed row's code 0 and the default text SE2 agree, so an absent key means
// SE2. The next two enumerations use the same names but start from another code.
constexpr Enumeration kRelocatorEsmType = enumeration(kEsmTypes, FIELD(Tracker.RelocatorSBI.esmTypeCode),
                                                      NameCase::Ignored, NameApplied::WhenRead, UnknownName::KeepsCode);
// The fixed row for this field holds 1, which is Sim2, while the default text of key 208 is SE2.
// Because of WhenRead, that text is not applied when the key is absent, and the code stays 1.
// Switching to Always would turn it into 0 in each configuration without the key.
constexpr Enumeration kImageAlignmentEsmType =
    enumeration(kEsmTypes, FIELD(Tracker.ImageAlignmentTracker.esmTypeCode), NameCase::Ignored, NameApplied::WhenRead,
                UnknownName::KeepsCode);
// Behaves as for the image alignment tracker: the fixed code is 1, so leaving out key 217 gives
// Sim2, and SE2 has to be written out to get 0. An unknown name also leaves the 1.
constexpr Enumeration kAnytimeEsmType = enumeration(kEsmTypes, FIELD(Tracker.AnytimeTracker.esmTypeCode),
                                                    NameCase::Ignored, NameApplied::WhenRead, UnknownName::KeepsCode);

// The names differ from one another by suffix, and TUKEY is the start of TUKEY_SINGLE, so a name
// has to be written in full. The help text of key 134 repeats this list and should change with it.
constexpr EnumeratedName kIcpWeightFunctions[] = {{"NONE", 0}, {"TUKEY", 1}, {"TUKEY_SINGLE", 2}, {"HUBER_SINGLE", 3}};
// Case counts here, unlike in most enumerations of this table: "huber_single" is not HUBER_SINGLE.
// Since an unknown name keeps the code, such a spelling leaves the fixed row's 1, which is TUKEY.
constexpr Enumeration kIcpWeightFunction =
    enumeration(kIcpWeightFunctions, FIELD(Tracker.MapTracker.ICPKeyframeTracker.weightFunctionCode), NameCase::Exact,
                NameApplied::WhenRead, UnknownName::KeepsCode);

// The default text of key 241, KEYFRAME_DISTANCE_FROM_ALL, is not one of these names. That does no
// harm while the text is applied only when read: an absent key keeps the fixed row's 0, the code
// of All.
constexpr EnumeratedName kKeyframeDistanceModes[] = {{"All", 0}, {"LastOnly", 1}, {"OnlineOnly", 2}, {"GroupOnly", 3}};
// WhenRead matters here, because the default text has no code in the list. If that very text is
// written in a configuration, it counts as unknown, and KeepsCode leaves the 0 in place, so it
// still comes out as All. With FailsRead it would be refused.
constexpr Enumeration kKeyframeDistanceMode =
    enumeration(kKeyframeDistanceModes, FIELD(Tracker.KeyframeSelector.keyframeDistanceModeCode), NameCase::Ignored,
                NameApplied::WhenRead, UnknownName::KeepsCode);

// The code is the flag useNormalReference.
constexpr EnumeratedName kIcpReferenceMethods[] = {{"NORMAL", 1}, {"GRID", 0}};
// The strictest of the enumerations: case counts and an unknown name fails the read, so "grid" is
// refused and only GRID turns the flag off. As the name is also applied when the key is absent,
// the default text NORMAL must remain in the list, or a configuration without the key would fail.
constexpr Enumeration kIcpReferenceMethod =
    enumeration(kIcpReferenceMethods, FIELD(Mapper.ICPFeatureExtractor.useNormalReference), NameCase::Exact,
                NameApplied::Always, UnknownName::FailsRead);

// The code 0, regular, is also the value of the fixed row for this field, so that is the mode
// without a key. The ICP points below have a list of their own, with a third mode that is not
// accepted here.
constexpr EnumeratedName kMapPointDisplayModes[] = {{"regular", 0}, {"tracking", 1}};
// Joins WhenRead with FailsRead: a name written in the configuration has to be known, while an
// absent key is never looked up and so cannot fail. The text "normals", valid for the ICP points,
// is refused here. "Tracking" passes, as case is ignored.
constexpr Enumeration kMapPointDisplayMode =
    enumeration(kMapPointDisplayModes, FIELD(Renderables.Map3d.Points.modeCode), NameCase::Ignored,
                NameApplied::WhenRead, UnknownName::FailsRead);

// Starts with the same two names and codes as the map points' list and adds normals. The lists are
// separate, so a mode added to one does not reach the other.
constexpr EnumeratedName kIcpPointDisplayModes[] = {{"regular", 0}, {"tracking", 1}, {"normals", 2}};
// Differs from the map points' enumeration in its treatment of unknown names: a misspelt mode
// leaves the fixed row's 0, regular, instead of failing the read. A mode that seems to have no
// effect may therefore be a spelling mistake.
constexpr Enumeration kIcpPointDisplayMode =
    enumeration(kIcpPointDisplayModes, FIELD(Renderables.Map3d.ICPPoints.modeCode), NameCase::Ignored,
                NameApplied::WhenRead, UnknownName::KeepsCode);

// ---- the table ----

// key: a key read into its field, with the field's default; keyOnly: the second
// read of a key; fixed: a field without a key; temporary and named: a key read
// into a temporary, whose handling or name writes the fields it names.
constexpr ConfigKey kKeys[] = {
    key(1, "Vesko.SLAM.enabled", FIELD(enabled), true),
    key(2, "Vesko.SLAM.useThreadManager", FIELD(useThreadManager), false),
    key(3, "Vesko.SLAM.isVIOMapping", FIELD(isVIOMapping), false),
    fixed(FIELD(keyframePointDecisionFlag), false),
    key(4, "Vesko.SLAM.connectivityThresh", FIELD(connectivityThresh), 10),
    key(5, "Vesko.SLAM.Debug.MapDumpFolderPath.path", FIELD(Debug.MapDumpFolderPath.path), ""),
    key(6, "Vesko.SLAM.Debug.writeReferenceMap", FIELD(Debug.writeReferenceMap), false),
    key(7, "Vesko.SLAM.networkLayerEnabled", FIELD(networkLayerEnabled), false),
    fixed(FIELD(Debug.extraFlag), true),
    key(8, "Vesko.SLAM.Stereo.enabled", FIELD(Stereo.enabled), false),
    key(9, "Vesko.SLAM.Stereo.KeyframeCreation.minDepth", FIELD(Stereo.KeyframeCreation.minDepth), 0.5f),
    key(10, "Vesko.SLAM.Stereo.KeyframeCreation.maxDepth", FIELD(Stereo.KeyframeCreation.maxDepth), 20.0f),
    key(11, "Vesko.SLAM.Stereo.KeyframeCreation.maxEpipolarLineDistCorner",
        FIELD(Stereo.KeyframeCreation.maxEpipolarLineDistCorner), 3.0f),
    key(12, "Vesko.SLAM.Stereo.KeyframeCreation.maxEpipolarLineDistMatched",
        FIELD(Stereo.KeyframeCreation.maxEpipolarLineDistMatched), 2.0f),
    key(13, "Vesko.SLAM.Stereo.KeyframeCreation.minScoreForCandidate",
        FIELD(Stereo.KeyframeCreation.minScoreForCandidate), 100),
    key(14, "Vesko.SLAM.Stereo.KeyframeCreation.minScoreForAccept", FIELD(Stereo.KeyframeCreation.minScoreForAccept),
        110),
    key(15, "Vesko.SLAM.Stereo.KeyframeCreation.minScoreDistanceForAccept",
        FIELD(Stereo.KeyframeCreation.minScoreDistanceForAccept), 10),
    key(16, "Vesko.SLAM.Stereo.KeyframeCreation.maxCandidates", FIELD(Stereo.KeyframeCreation.maxCandidates), 4),
    key(17, "Vesko.SLAM.Stereo.KeyframeCreation.useCornersOnRightImage",
        FIELD(Stereo.KeyframeCreation.useCornersOnRightImage), false),
    key(18, "Vesko.SLAM.Stereo.KeyframeCreation.maxMeanRatio", FIELD(Stereo.KeyframeCreation.maxMeanRatio), -1.0f),
    key(19, "Vesko.SLAM.Stereo.KeyframeCreation.matching", FIELD(Stereo.KeyframeCreation.matching), "ZSSD"),
    key(20, "Vesko.SLAM.RandomNumberGenerator.seed", FIELD(RandomNumberGenerator.seed), 100),
    key(21, "Vesko.SLAM.newMapPointSelectionMode.mode", FIELD(newMapPointSelectionMode.mode), 2),
    key(22, "Vesko.SLAM.ObservationCacheCfg.numObsCacheBlocks", FIELD(ObservationCacheCfg.numObsCacheBlocks), 10u),
    key(23, "Vesko.SLAM.PopulateSliceFeaturesThresh.translation", FIELD(PopulateSliceFeaturesThresh.translation), 0.1f),
    key(24, "Vesko.SLAM.PopulateSliceFeaturesThresh.rotation", FIELD(PopulateSliceFeaturesThresh.rotation), 0.15f),
    key(25, "Vesko.SLAM.KPILogger.enabled", FIELD(KPILogger.enabled), false),
    key(26, "Vesko.SLAM.KPILogger.extended", FIELD(KPILogger.extended), false),
    fixed(FIELD(KPILogger.targetMask), 2u),
    temporary(27, "Vesko.SLAM.KPILogger.target", TEMPORARY(text), "", nullptr, orKpiTargetsIntoMask),
    fixed(FIELD(KPILogger.deviceFile), "KPILogger_Device.txt"),
    fixed(FIELD(KPILogger.rendererFile), "KPILogger_Renderer.txt"),
    fixed(FIELD(KPILogger.frontEndFile), "KPILogger_FrontEnd.txt"),
    fixed(FIELD(KPILogger.frontEndExtFile), "KPILogger_FrontEndExt.txt"),
    fixed(FIELD(KPILogger.backEndFile), "KPILogger_BackEnd.txt"),
    key(28, "Vesko.SLAM.DataSender.ip", FIELD(DataSender.ip), ""),
    fixed(FIELD(KeypointDetector.modeCode), 1),
    named(29, "Vesko.SLAM.KeypointDetector.mode", TEMPORARY(text), "SCENE", kKeypointMode,
          "Keypoint extraction mode: <SCENE> or OBJECT"),
    fixed(FIELD(KeypointDetector.fastThresholdLow), 17),
    fixed(FIELD(KeypointDetector.fastThresholdHigh), 60),
    key(30, "Vesko.SLAM.KeypointDetector.fastThreshold", FIELD(KeypointDetector.fastThreshold), 80,
        "Fixed value for FAST corner detection - ony used if dynamic.enabled is false!", copyFastThresholdToLowAndHigh),
    key(31, "Vesko.SLAM.KeypointDetector.harrisThreshold", FIELD(KeypointDetector.harrisThreshold), 2000),
    key(32, "Vesko.SLAM.KeypointDetector.numLevels", FIELD(KeypointDetector.numLevels), 2),
    key(33, "Vesko.SLAM.KeypointDetector.Dynamic.enabled", FIELD(KeypointDetector.Dynamic.enabled), true),
    key(34, "Vesko.SLAM.KeypointDetector.Dynamic.lowSigma", FIELD(KeypointDetector.Dynamic.lowSigma), 5),
    key(35, "Vesko.SLAM.KeypointDetector.Dynamic.lowBarrier", FIELD(KeypointDetector.Dynamic.lowBarrier), 15),
    key(36, "Vesko.SLAM.KeypointDetector.Dynamic.medSigma", FIELD(KeypointDetector.Dynamic.medSigma), 15),
    key(37, "Vesko.SLAM.KeypointDetector.Dynamic.medBarrier", FIELD(KeypointDetector.Dynamic.medBarrier), 25),
    key(38, "Vesko.SLAM.KeypointDetector.Dynamic.highSigma", FIELD(KeypointDetector.Dynamic.highSigma), 40),
    key(39, "Vesko.SLAM.KeypointDetector.Dynamic.highBarrier", FIELD(KeypointDetector.Dynamic.highBarrier), 35),
    fixed(FIELD(KeypointDetector.extraFlag), true),
    key(40, "Vesko.SLAM.KeypointDetector.Dynamic.boostSparseCells", FIELD(KeypointDetector.Dynamic.boostSparseCells),
        false),
    key(41, "Vesko.SLAM.KeypointDetector.maxPointsPerCell", FIELD(KeypointDetector.maxPointsPerCell), -1),
    key(42, "Vesko.SLAM.KeypointDetector.maxPoints", FIELD(KeypointDetector.maxPoints), 400),
    key(43, "Vesko.SLAM.KeypointDetector.useRobustFastHarris", FIELD(KeypointDetector.useRobustFastHarris), false),
    key(44, "Vesko.SLAM.KeypointDetector.skipPointFiltering", FIELD(KeypointDetector.skipPointFiltering), false),
    key(45, "Vesko.SLAM.MapPointFinder.useAccuratePatchWarping", FIELD(MapPointFinder.useAccuratePatchWarping), false),
    key(46, "Vesko.SLAM.MapPointFinder.minContrast", FIELD(MapPointFinder.minContrast), 0),
    key(47, "Vesko.SLAM.MapPointFinder.limitNccBrightness", FIELD(MapPointFinder.limitNccBrightness), -1.0f),
    key(48, "Vesko.SLAM.MapPointFinder.limitNccContrast", FIELD(MapPointFinder.limitNccContrast), -1.0f),
    fixed(FIELD(MapPointFinder.patchWarpingMethodCode), 1),
    named(49, "Vesko.SLAM.MapPointFinder.patchWarpingMethod", TEMPORARY(text), "NEW_METHOD", kPatchWarpingMethod,
          "Patch warping method used in finding map points", forceRadialDistortionWarpingWhenAccurate),
    key(50, "Vesko.SLAM.MapPointFinder.ESMMethod.numModelParameters",
        FIELD(MapPointFinder.ESMMethod.numModelParameters), 8u),
    key(51, "Vesko.SLAM.MapPointFinder.ESMMethod.typeApperance", FIELD(MapPointFinder.ESMMethod.typeApperance), 0u),
    key(52, "Vesko.SLAM.MapPointFinder.ESMMethod.patchSize", FIELD(MapPointFinder.ESMMethod.patchSize), 12u),
    key(53, "Vesko.SLAM.MapPointFinder.ESMMethod.maxIterations", FIELD(MapPointFinder.ESMMethod.maxIterations), 25u),
    key(54, "Vesko.SLAM.MapPointFinder.ESMMethod.maxRMSE", FIELD(MapPointFinder.ESMMethod.maxRMSE), 20.0f),
    key(55, "Vesko.SLAM.MapPointCache.percentageDropRandom", FIELD(MapPointCache.percentageDropRandom), 5),
    key(56, "Vesko.SLAM.MapPointCache.percentageDropByScore", FIELD(MapPointCache.percentageDropByScore), 5),
    key(57, "Vesko.SLAM.MapCopier.maxKeyframes", FIELD(MapCopier.maxKeyframes), 32),
    key(58, "Vesko.SLAM.MapCopier.minObservationsRatio", FIELD(MapCopier.minObservationsRatio), 0.3f),
    key(59, "Vesko.SLAM.MapCopier.minSharedObservations", FIELD(MapCopier.minSharedObservations), 10),
    key(60, "Vesko.SLAM.MapCopier.includeSecondLevelNeighbors", FIELD(MapCopier.includeSecondLevelNeighbors), false),
    key(61, "Vesko.SLAM.Tracker.Point1DInformationFilter.maxInvDepthVarianceRobustnessCheck",
        FIELD(Tracker.Point1DInformationFilter.maxInvDepthVarianceRobustnessCheck), 0.0003f),
    key(62, "Vesko.SLAM.Tracker.Point1DInformationFilter.maxInvDepthVarianceRobustnessInterimCheck",
        FIELD(Tracker.Point1DInformationFilter.maxInvDepthVarianceRobustnessInterimCheck), 0.003f),
    key(63, "Vesko.SLAM.Tracker.Point1DInformationFilter.maxProgressVarianceCheck",
        FIELD(Tracker.Point1DInformationFilter.maxProgressVarianceCheck), 0.0225f),
    key(64, "Vesko.SLAM.Tracker.Point1DInformationFilter.minNumMeasurementsRobustnessCheck",
        FIELD(Tracker.Point1DInformationFilter.minNumMeasurementsRobustnessCheck), 4u),
    key(65, "Vesko.SLAM.Tracker.Point1DInformationFilter.minNumMeasurementsProgressCheck",
        FIELD(Tracker.Point1DInformationFilter.minNumMeasurementsProgressCheck), 2u),
    key(66, "Vesko.SLAM.Tracker.Point1DInformationFilter.minNumMeasurementsForPositionUpdate",
        FIELD(Tracker.Point1DInformationFilter.minNumMeasurementsForPositionUpdate), 2u),
    key(67, "Vesko.SLAM.Tracker.Point1DInformationFilter.randomizeNoise",
        FIELD(Tracker.Point1DInformationFilter.randomizeNoise), true),
    key(68, "Vesko.SLAM.Tracker.InitializationTracker.cosMinAngleForRobustPoint",
        FIELD(Tracker.InitializationTracker.cosMinAngleForRobustPoint), 4.0f, nullptr, storeCosineOfDegrees),
    key(69, "Vesko.SLAM.Tracker.InitializationTracker.cosMinAngleForTriangulation",
        FIELD(Tracker.InitializationTracker.cosMinAngleForTriangulation), 2.4f, nullptr, storeCosineOfDegrees),
    key(70, "Vesko.SLAM.Tracker.InitializationTracker.cosMinAngleForEssentialMatrixPose",
        FIELD(Tracker.InitializationTracker.cosMinAngleForEssentialMatrixPose), 2.0f, nullptr,
        storeCosineOfComplementDegrees),
    key(71, "Vesko.SLAM.Tracker.InitializationTracker.motionThreshold",
        FIELD(Tracker.InitializationTracker.motionThreshold), 0.4f),
    key(72, "Vesko.SLAM.Tracker.InitializationTracker.updateThreshold",
        FIELD(Tracker.InitializationTracker.updateThreshold), 0.7f),
    key(73, "Vesko.SLAM.Tracker.InitializationTracker.maxPointsPerCell",
        FIELD(Tracker.InitializationTracker.maxPointsPerCell), 20u),
    key(74, "Vesko.SLAM.Tracker.InitializationTracker.minInitialPoints",
        FIELD(Tracker.InitializationTracker.minInitialPoints), 75u),
    key(75, "Vesko.SLAM.Tracker.InitializationTracker.maxLostPointRatio",
        FIELD(Tracker.InitializationTracker.maxLostPointRatio), 0.5f),
    key(76, "Vesko.SLAM.Tracker.InitializationTracker.continuousModeEnabled",
        FIELD(Tracker.InitializationTracker.continuousModeEnabled), false),
    key(77, "Vesko.SLAM.Tracker.InitializationTracker.esmEnabled", FIELD(Tracker.InitializationTracker.esmEnabled),
        false),
    key(78, "Vesko.SLAM.Tracker.InitializationTracker.Verifier.homographyEnabled",
        FIELD(Tracker.InitializationTracker.Verifier.homographyEnabled), true),
    key(79, "Vesko.SLAM.Tracker.InitializationTracker.Verifier.essentialmatrixEnabled",
        FIELD(Tracker.InitializationTracker.Verifier.essentialmatrixEnabled), true),
    key(80, "Vesko.SLAM.Tracker.InitializationTracker.Verifier.maxErrPix",
        FIELD(Tracker.InitializationTracker.Verifier.maxErrPix), 1.5f),
    key(81, "Vesko.SLAM.Tracker.InitializationTracker.motionModelEnabled",
        FIELD(Tracker.InitializationTracker.motionModelEnabled), true),
    key(82, "Vesko.SLAM.Tracker.InitializationTracker.searchTwice", FIELD(Tracker.InitializationTracker.searchTwice),
        false),
    key(83, "Vesko.SLAM.Tracker.InitializationTracker.stopSearchTwiceRatio",
        FIELD(Tracker.InitializationTracker.stopSearchTwiceRatio), -0.2f),
    key(84, "Vesko.SLAM.Tracker.InitializationTracker.enabledTukey", FIELD(Tracker.InitializationTracker.enabledTukey),
        false),
    key(85, "Vesko.SLAM.Tracker.InitializationTracker.fixedMaxTukeyErr",
        FIELD(Tracker.InitializationTracker.fixedMaxTukeyErr), 5.0f),
    key(86, "Vesko.SLAM.Tracker.ImagePoint.nccScoreMinimum", FIELD(Tracker.ImagePoint.nccScoreMinimum), 90),
    temporary(87, "Vesko.SLAM.Tracker.InitializationTracker.Verifier.minAngleDeg", TEMPORARY(number), 8.0f,
              "The minimum angle in degrees of points between two cameras to be considered for pose estimation",
              overrideCosinesFromVerifierAngle),
    key(88, "Vesko.SLAM.Tracker.InitializationTracker.Verifier.confidence",
        FIELD(Tracker.InitializationTracker.Verifier.confidence), 0.995f),
    key(89, "Vesko.SLAM.Tracker.InitializationTracker.Verifier.outlierRate",
        FIELD(Tracker.InitializationTracker.Verifier.outlierRate), 0.7f),
    key(90, "Vesko.SLAM.Tracker.InitializationTracker.Verifier.minIterations",
        FIELD(Tracker.InitializationTracker.Verifier.minIterations), 25u),
    key(91, "Vesko.SLAM.Tracker.InitializationTracker.Verifier.maxIterations",
        FIELD(Tracker.InitializationTracker.Verifier.maxIterations), 500u),
    key(92, "Vesko.SLAM.Tracker.InitializationTracker.Verifier.checkForRepeatedCorrespondences",
        FIELD(Tracker.InitializationTracker.Verifier.checkForRepeatedCorrespondences), false),
    key(93, "Vesko.SLAM.Tracker.enabled", FIELD(Tracker.enabled), true),
    fixed(FIELD(Tracker.extraLimit), -1),
    key(94, "Vesko.SLAM.Tracker.forceOutputExternalPose", FIELD(Tracker.forceOutputExternalPose), false),
    key(95, "Vesko.SLAM.Tracker.updateCameraCalibrationFromMap", FIELD(Tracker.updateCameraCalibrationFromMap), false),
    key(96, "Vesko.SLAM.Renderables.enabled", FIELD(Renderables.enabled), false),
    key(97, "Vesko.SLAM.Tracker.relocateFromExternalTracker", FIELD(Tracker.relocateFromExternalTracker), false),
    key(98, "Vesko.SLAM.Tracker.relocateOnApproximateTracking", FIELD(Tracker.relocateOnApproximateTracking), false),
    key(99, "Vesko.SLAM.Tracker.generateTrackingMask", FIELD(Tracker.generateTrackingMask), false),
    key(100, "Vesko.SLAM.Tracker.logPostedPoses", FIELD(Tracker.logPostedPoses), false),
    keyOnly(101, "Vesko.SLAM.Tracker.Point1DInformationFilter.maxInvDepthVarianceRobustnessCheck",
            FIELD(Tracker.Point1DInformationFilter.maxInvDepthVarianceRobustnessCheck),
            "Image point inverse depth estimate variance must be less than this to be classified as robust <0.0035>"),
    keyOnly(102, "Vesko.SLAM.Tracker.Point1DInformationFilter.maxProgressVarianceCheck",
            FIELD(Tracker.Point1DInformationFilter.maxProgressVarianceCheck),
            "Image point inverse depth estimate variance must be less than this to be classified as having made "
            "progress <75*maxInverseDepthRobustnessCheck>",
            deriveProgressVarianceWhenAbsent),
    keyOnly(103, "Vesko.SLAM.Tracker.Point1DInformationFilter.maxInvDepthVarianceRobustnessInterimCheck",
            FIELD(Tracker.Point1DInformationFilter.maxInvDepthVarianceRobustnessInterimCheck)),
    keyOnly(104, "Vesko.SLAM.Tracker.Point1DInformationFilter.minNumMeasurementsRobustnessCheck",
            FIELD(Tracker.Point1DInformationFilter.minNumMeasurementsRobustnessCheck),
            "Number of measurements of image point must be greater than this to be classified as robust <6>"),
    onlyAfter(Condition::AfterRead,
              keyOnly(105, "Vesko.SLAM.Tracker.Point1DInformationFilter.minNumMeasurementsProgressCheck",
                      FIELD(Tracker.Point1DInformationFilter.minNumMeasurementsProgressCheck),
                      "Number of measurements of image point must be greater than this to be classified as having made "
                      "progress <minNumMeasurementsRobustnessCheck-2>",
                      deriveProgressCountWhenAbsent)),
    fixed(FIELD(Tracker.MapInitializer.trackerCode), 2),
    named(106, "Vesko.SLAM.Tracker.MapInitializer.tracker", TEMPORARY(text), "External", kMapInitializerTracker,
          "Type of tracker to use for map initialization: <External>, InitTracker, DepthMap or DepthMapWithTarget"),
    key(107, "Vesko.SLAM.Tracker.MapInitializer.framesToSkip", FIELD(Tracker.MapInitializer.framesToSkip), 0),
    key(108, "Vesko.SLAM.Tracker.MapInitializer.addInitialTargetCorrespondencesToMap",
        FIELD(Tracker.MapInitializer.addInitialTargetCorrespondencesToMap), false),
    key(109, "Vesko.SLAM.Tracker.MapInitializer.makeInitialTargetCorrespondencesConstant",
        FIELD(Tracker.MapInitializer.makeInitialTargetCorrespondencesConstant), false),
    key(110, "Vesko.SLAM.Tracker.MapInitializer.enforceAccelerometerInDepthmapInit",
        FIELD(Tracker.MapInitializer.enforceAccelerometerInDepthmapInit), true),
    key(111, "Vesko.SLAM.Tracker.MapInitializer.requestAdditionalCorrespondences",
        FIELD(Tracker.MapInitializer.requestAdditionalCorrespondences), false),
    key(112, "Vesko.SLAM.Tracker.MapInitializer.acceptAnyInitialPose",
        FIELD(Tracker.MapInitializer.acceptAnyInitialPose), true),
    key(113, "Vesko.SLAM.Tracker.MapInitializer.estimateWorldCoordinateFrame",
        FIELD(Tracker.MapInitializer.estimateWorldCoordinateFrame), true),
    key(114, "Vesko.SLAM.Tracker.RelocatorSBI.enabled", FIELD(Tracker.RelocatorSBI.enabled), true),
    key(115, "Vesko.SLAM.Tracker.RelocatorSBI.maxError", FIELD(Tracker.RelocatorSBI.maxError), 0.03f),
    fixed(FIELD(Tracker.RelocatorSBI.esmTypeCode), 0),
    named(116, "Vesko.SLAM.Tracker.RelocatorSBI.ESMType", TEMPORARY(text), "SE2", kRelocatorEsmType,
          "Motion model used in ESM, can be SE2 or Sim2."),
    key(117, "Vesko.SLAM.Tracker.MapTracker.ICPKeyframeTracker.enabled",
        FIELD(Tracker.MapTracker.ICPKeyframeTracker.enabled), false),
    key(118, "Vesko.SLAM.Tracker.MapTracker.ICPKeyframeTracker.nrUsedKeyframes",
        FIELD(Tracker.MapTracker.ICPKeyframeTracker.nrUsedKeyframes), 3),
    key(119, "Vesko.SLAM.Tracker.MapTracker.ICPKeyframeTracker.maxScale",
        FIELD(Tracker.MapTracker.ICPKeyframeTracker.maxScale), 0),
    key(120, "Vesko.SLAM.Tracker.MapTracker.ICPKeyframeTracker.maxVisualPoints",
        FIELD(Tracker.MapTracker.ICPKeyframeTracker.maxVisualPoints), 50),
    key(121, "Vesko.SLAM.Tracker.MapTracker.ICPKeyframeTracker.poseRefinementWeight",
        FIELD(Tracker.MapTracker.ICPKeyframeTracker.poseRefinementWeight), 0.1f),
    key(122, "Vesko.SLAM.Tracker.MapTracker.ICPKeyframeTracker.standaloneEnabled",
        FIELD(Tracker.MapTracker.ICPKeyframeTracker.standaloneEnabled), false),
    key(123, "Vesko.SLAM.Tracker.MapTracker.ICPKeyframeTracker.standaloneMaxRMSE",
        FIELD(Tracker.MapTracker.ICPKeyframeTracker.standaloneMaxRMSE), 0.01f),
    key(124, "Vesko.SLAM.Tracker.MapTracker.ICPKeyframeTracker.minFrameCoverage",
        FIELD(Tracker.MapTracker.ICPKeyframeTracker.minFrameCoverage), 0.3f),
    key(125, "Vesko.SLAM.Tracker.MapTracker.ICPKeyframeTracker.minInitFrameCoverage",
        FIELD(Tracker.MapTracker.ICPKeyframeTracker.minInitFrameCoverage), 0.2f),
    key(126, "Vesko.SLAM.Tracker.MapTracker.ICPKeyframeTracker.minRatioOfInliers",
        FIELD(Tracker.MapTracker.ICPKeyframeTracker.minRatioOfInliers), 0.3f),
    key(127, "Vesko.SLAM.Tracker.MapTracker.ICPKeyframeTracker.maxConditionNumber",
        FIELD(Tracker.MapTracker.ICPKeyframeTracker.maxConditionNumber), 5.0f),
    key(128, "Vesko.SLAM.Tracker.MapTracker.ICPKeyframeTracker.numKeyframesForConditionNum",
        FIELD(Tracker.MapTracker.ICPKeyframeTracker.numKeyframesForConditionNum), 1),
    key(129, "Vesko.SLAM.Tracker.MapTracker.ICPKeyframeTracker.maxMotionDistancePerFrame",
        FIELD(Tracker.MapTracker.ICPKeyframeTracker.maxMotionDistancePerFrame), 0.1f),
    key(130, "Vesko.SLAM.Tracker.MapTracker.ICPKeyframeTracker.maxDepthMapMisalignment",
        FIELD(Tracker.MapTracker.ICPKeyframeTracker.maxDepthMapMisalignment), 0.01f),
    key(131, "Vesko.SLAM.Tracker.MapTracker.ICPKeyframeTracker.sensorNoiseRange",
        FIELD(Tracker.MapTracker.ICPKeyframeTracker.sensorNoiseRange), 0.04f),
    key(132, "Vesko.SLAM.Tracker.MapTracker.ICPKeyframeTracker.useDenseVerification",
        FIELD(Tracker.MapTracker.ICPKeyframeTracker.useDenseVerification), false),
    // Summed by the reader after useVisilib; 0 until then, so never read uninitialised.
    fixed(FIELD(Tracker.MapTracker.ICPKeyframeTracker.totalNoise), 0.0f),
    key(133, "Vesko.SLAM.Tracker.MapTracker.ICPKeyframeTracker.useVisilib",
        FIELD(Tracker.MapTracker.ICPKeyframeTracker.useVisilib), false, nullptr, sumTotalNoise),
    fixed(FIELD(Tracker.MapTracker.ICPKeyframeTracker.weightFunctionCode), 1u),
    named(134, "Vesko.SLAM.Tracker.MapTracker.ICPKeyframeTracker.weightFunction", TEMPORARY(text), "TUKEY",
          kIcpWeightFunction,
          "which weight function to use <TUKEY> (NONE, TUKEY = Tukey per constraint, TUKEY_SINGLE = one Tukey for all, "
          "HUBER_SINGLE = one Huber for all)",
          clampConditionNumberKeyframesToUsedKeyframes),
    key(135, "Vesko.SLAM.Tracker.MapTracker.ICPFusionTracker.enabled",
        FIELD(Tracker.MapTracker.ICPFusionTracker.enabled), false),
    key(136, "Vesko.SLAM.Tracker.MapTracker.ICPFusionTracker.standaloneEnabled",
        FIELD(Tracker.MapTracker.ICPFusionTracker.standaloneEnabled), false),
    key(137, "Vesko.SLAM.Tracker.MapTracker.ICPFusionTracker.optimized",
        FIELD(Tracker.MapTracker.ICPFusionTracker.optimized), false),
    key(138, "Vesko.SLAM.Tracker.MapTracker.ICPFusionTracker.pixelStep",
        FIELD(Tracker.MapTracker.ICPFusionTracker.pixelStep), 4),
    key(139, "Vesko.SLAM.Tracker.MapPoint.nccScoreMinimum", FIELD(Tracker.MapPoint.nccScoreMinimum), 85),
    key(140, "Vesko.SLAM.Tracker.MapPoint.nccScoreGood", FIELD(Tracker.MapPoint.nccScoreGood), 105),
    key(141, "Vesko.SLAM.Tracker.MapTracker.MapPointTracker.enabled", FIELD(Tracker.MapTracker.MapPointTracker.enabled),
        true),
    fixed(FIELD(Tracker.MapTracker.MapPointTracker.extraFlag), false),
    fixed(FIELD(Tracker.MapTracker.MapPointTracker.extraFactor), 1.05f),
    key(142, "Vesko.SLAM.Tracker.MapTracker.MapPointTracker.fastMultipleHypotheses",
        FIELD(Tracker.MapTracker.MapPointTracker.fastMultipleHypotheses), true),
    key(143, "Vesko.SLAM.Tracker.MapTracker.MapPointTracker.earlyGiveUp",
        FIELD(Tracker.MapTracker.MapPointTracker.earlyGiveUp), true),
    key(144, "Vesko.SLAM.Tracker.MapTracker.MapPointTracker.frameRateAdaption",
        FIELD(Tracker.MapTracker.MapPointTracker.frameRateAdaption), 100),
    key(145, "Vesko.SLAM.Tracker.MapTracker.MapPointTracker.adaptNCCThresholds",
        FIELD(Tracker.MapTracker.MapPointTracker.adaptNCCThresholds), true),
    key(146, "Vesko.SLAM.Tracker.MapTracker.MapPointTracker.depthMapAccuracyMinAbs",
        FIELD(Tracker.MapTracker.MapPointTracker.depthMapAccuracyMinAbs), 0.06f),
    key(147, "Vesko.SLAM.Tracker.MapTracker.MapPointTracker.depthMapAccuracyRelative",
        FIELD(Tracker.MapTracker.MapPointTracker.depthMapAccuracyRelative), 0.07f),
    key(148, "Vesko.SLAM.Tracker.MapTracker.MapPointTracker.useNccWeights",
        FIELD(Tracker.MapTracker.MapPointTracker.useNccWeights), true),
    key(149, "Vesko.SLAM.Tracker.MapTracker.MapPointTracker.useScreenPosWeights",
        FIELD(Tracker.MapTracker.MapPointTracker.useScreenPosWeights), false),
    key(150, "Vesko.SLAM.Tracker.MapTracker.MapPointTracker.firstLevelMaxMatches",
        FIELD(Tracker.MapTracker.MapPointTracker.firstLevelMaxMatches), 40u),
    key(151, "Vesko.SLAM.Tracker.MapTracker.MapPointTracker.firstLevelMaxTestsRatio",
        FIELD(Tracker.MapTracker.MapPointTracker.firstLevelMaxTestsRatio), 5.0f),
    key(152, "Vesko.SLAM.Tracker.MapTracker.MapPointTracker.firstLevelRadius",
        FIELD(Tracker.MapTracker.MapPointTracker.firstLevelRadius), 5),
    key(153, "Vesko.SLAM.Tracker.MapTracker.MapPointTracker.anyLevelMaxMatches",
        FIELD(Tracker.MapTracker.MapPointTracker.anyLevelMaxMatches), 40u),
    key(154, "Vesko.SLAM.Tracker.MapTracker.MapPointTracker.anyLevelMaxTestsRatio",
        FIELD(Tracker.MapTracker.MapPointTracker.anyLevelMaxTestsRatio), 4.0f),
    key(155, "Vesko.SLAM.Tracker.MapTracker.MapPointTracker.anyLevelRadius",
        FIELD(Tracker.MapTracker.MapPointTracker.anyLevelRadius), 5),
    key(156, "Vesko.SLAM.Tracker.MapTracker.MapPointTracker.refinementMaxMatches",
        FIELD(Tracker.MapTracker.MapPointTracker.refinementMaxMatches), 300u),
    key(157, "Vesko.SLAM.Tracker.MapTracker.MapPointTracker.refinementMaxTestsRatio",
        FIELD(Tracker.MapTracker.MapPointTracker.refinementMaxTestsRatio), 2.0f),
    key(158, "Vesko.SLAM.Tracker.MapTracker.MapPointTracker.refinementRadius",
        FIELD(Tracker.MapTracker.MapPointTracker.refinementRadius), 3),
    key(159, "Vesko.SLAM.Tracker.MapTracker.MapPointTracker.pushSearchRadius",
        FIELD(Tracker.MapTracker.MapPointTracker.pushSearchRadius), false),
    key(160, "Vesko.SLAM.Tracker.MapTracker.MapPointTracker.nccVarianceThreshold",
        FIELD(Tracker.MapTracker.MapPointTracker.nccVarianceThreshold), 1500),
    key(161, "Vesko.SLAM.Tracker.MapTracker.MapPointTracker.adaptSearchRadius",
        FIELD(Tracker.MapTracker.MapPointTracker.adaptSearchRadius), true),
    key(162, "Vesko.SLAM.Tracker.MapTracker.MapPointTracker.minTrackingNum",
        FIELD(Tracker.MapTracker.MapPointTracker.minTrackingNum), 0u),
    key(163, "Vesko.SLAM.Tracker.MapTracker.MapPointTracker.minGoodTrackedPointNum",
        FIELD(Tracker.MapTracker.MapPointTracker.minGoodTrackedPointNum), 0u),
    key(164, "Vesko.SLAM.Tracker.MapTracker.MapPointTracker.minTrackedPointsWithImgPtsTracking",
        FIELD(Tracker.MapTracker.MapPointTracker.minTrackedPointsWithImgPtsTracking), 6u),
    key(165, "Vesko.SLAM.Tracker.MapTracker.MapPointTracker.useMultiCorrespondencesSearch",
        FIELD(Tracker.MapTracker.MapPointTracker.useMultiCorrespondencesSearch), true),
    key(166, "Vesko.SLAM.Tracker.MapTracker.MapPointTracker.maxMultiCorrespondencesPerPoint",
        FIELD(Tracker.MapTracker.MapPointTracker.maxMultiCorrespondencesPerPoint), 1u, nullptr,
        clampMultiCorrespondencesToThree),
    key(167, "Vesko.SLAM.Tracker.MapTracker.MapPointTracker.enableMultiThreadedRefinement",
        FIELD(Tracker.MapTracker.MapPointTracker.enableMultiThreadedRefinement), true),
    key(168, "Vesko.SLAM.Tracker.MapTracker.MapPointTracker.numWorkerThreads",
        FIELD(Tracker.MapTracker.MapPointTracker.numWorkerThreads), 4),
    key(169, "Vesko.SLAM.Tracker.MapTracker.MapPointTracker.TrackedPointsVerifier.enabled",
        FIELD(Tracker.MapTracker.MapPointTracker.TrackedPointsVerifier.enabled), false),
    key(170, "Vesko.SLAM.Tracker.MapTracker.MapPointTracker.TrackedPointsVerifier.maxIterations",
        FIELD(Tracker.MapTracker.MapPointTracker.TrackedPointsVerifier.maxIterations), 25),
    key(171, "Vesko.SLAM.Tracker.MapTracker.MapPointTracker.TrackedPointsVerifier.maxChecks",
        FIELD(Tracker.MapTracker.MapPointTracker.TrackedPointsVerifier.maxChecks), 40),
    key(172, "Vesko.SLAM.Tracker.MapTracker.MapPointTracker.TrackedPointsVerifier.maxErr",
        FIELD(Tracker.MapTracker.MapPointTracker.TrackedPointsVerifier.maxErr), 2.0f),
    key(173, "Vesko.SLAM.Tracker.MapTracker.MapPointTracker.TrackedPointsVerifier.maxErrRelaxed",
        FIELD(Tracker.MapTracker.MapPointTracker.TrackedPointsVerifier.maxErrRelaxed), 3.0f),
    key(174, "Vesko.SLAM.Tracker.MapTracker.MapPointTracker.TrackedPointsVerifier.minPts",
        FIELD(Tracker.MapTracker.MapPointTracker.TrackedPointsVerifier.minPts), 20),
    key(175, "Vesko.SLAM.Tracker.MapTracker.MapPointTracker.TrackedPointsVerifier.maxRefineErr",
        FIELD(Tracker.MapTracker.MapPointTracker.TrackedPointsVerifier.maxRefineErr), 1.5f),
    key(176, "Vesko.SLAM.Tracker.MapTracker.MapPointTracker.TrackedPointsVerifier.maxRefineErrRelaxed",
        FIELD(Tracker.MapTracker.MapPointTracker.TrackedPointsVerifier.maxRefineErrRelaxed), 2.5f),
    key(177, "Vesko.SLAM.Tracker.MapTracker.MapPointTracker.TrackedPointsVerifier.minRefinePts",
        FIELD(Tracker.MapTracker.MapPointTracker.TrackedPointsVerifier.minRefinePts), 300),
    key(178, "Vesko.SLAM.Tracker.MapTracker.MapPointTracker.TrackedPointsVerifier.maxPasses",
        FIELD(Tracker.MapTracker.MapPointTracker.TrackedPointsVerifier.maxPasses), 3),
    key(179, "Vesko.SLAM.Tracker.MapTracker.ImagePointTracker.legacyMatchingMode",
        FIELD(Tracker.MapTracker.ImagePointTracker.legacyMatchingMode), true),
    key(180, "Vesko.SLAM.Tracker.MapTracker.ImagePointTracker.minScoreDist",
        FIELD(Tracker.MapTracker.ImagePointTracker.minScoreDist), 15),
    key(181, "Vesko.SLAM.Tracker.MapTracker.ImagePointTracker.generateDebugStr",
        FIELD(Tracker.MapTracker.ImagePointTracker.generateDebugStr), false),
    key(182, "Vesko.SLAM.Tracker.MapTracker.ImagePointTracker.PoseTracking.enabled",
        FIELD(Tracker.MapTracker.ImagePointTracker.PoseTracking.enabled), false),
    key(183, "Vesko.SLAM.Tracker.MapTracker.ImagePointTracker.PoseTracking.maxPixCov",
        FIELD(Tracker.MapTracker.ImagePointTracker.PoseTracking.maxPixCov), 2.0f),
    key(184, "Vesko.SLAM.Tracker.MapTracker.ImagePointTracker.PoseTracking.maxMatches",
        FIELD(Tracker.MapTracker.ImagePointTracker.PoseTracking.maxMatches), 9999u),
    key(185, "Vesko.SLAM.Tracker.MapTracker.MapPointWithDepthTracker.enabled",
        FIELD(Tracker.MapTracker.MapPointWithDepthTracker.enabled), false),
    key(186, "Vesko.SLAM.Tracker.MapTracker.MapPointWithDepthTracker.poseRefinementWeight",
        FIELD(Tracker.MapTracker.MapPointWithDepthTracker.poseRefinementWeight), 0.01f),
    key(187, "Vesko.SLAM.Tracker.MapTracker.enabled", FIELD(Tracker.MapTracker.enabled), true),
    key(188, "Vesko.SLAM.Tracker.MapTracker.numScales", FIELD(Tracker.MapTracker.numScales), -1),
    key(189, "Vesko.SLAM.Tracker.MapTracker.PoseRefiner.annealingIterations",
        FIELD(Tracker.MapTracker.PoseRefiner.annealingIterations), 3),
    key(190, "Vesko.SLAM.Tracker.MapTracker.PoseRefiner.annealingSigmaPix",
        FIELD(Tracker.MapTracker.PoseRefiner.annealingSigmaPix), 1.0f),
    key(191, "Vesko.SLAM.Tracker.MapTracker.useWeightedErrorReport", FIELD(Tracker.MapTracker.useWeightedErrorReport),
        true),
    key(192, "Vesko.SLAM.Tracker.MapTracker.useOldQualityMetric", FIELD(Tracker.MapTracker.useOldQualityMetric), false),
    key(193, "Vesko.SLAM.Tracker.MapTracker.useDistributionErrorQualityMetric",
        FIELD(Tracker.MapTracker.useDistributionErrorQualityMetric), true),
    key(194, "Vesko.SLAM.Tracker.Point1DInformationFilter.computeWorld3DCovariance",
        FIELD(Tracker.Point1DInformationFilter.computeWorld3DCovariance), false),
    key(195, "Vesko.SLAM.Tracker.MapTracker.TrackingMaskPath.path", FIELD(Tracker.MapTracker.TrackingMaskPath.path),
        ""),
    key(196, "Vesko.SLAM.MapGraph.essentialGraphThreshold", FIELD(MapGraph.essentialGraphThreshold), 100u),
    key(197, "Vesko.SLAM.Tracker.ImageAlignmentTracker.enabled", FIELD(Tracker.ImageAlignmentTracker.enabled), true),
    key(198, "Vesko.SLAM.Tracker.ImageAlignmentTracker.useTrackingStats",
        FIELD(Tracker.ImageAlignmentTracker.useTrackingStats), true),
    key(199, "Vesko.SLAM.Tracker.ImageAlignmentTracker.createPrior", FIELD(Tracker.ImageAlignmentTracker.createPrior),
        true),
    key(200, "Vesko.SLAM.Tracker.ImageAlignmentTracker.maxFrames", FIELD(Tracker.ImageAlignmentTracker.maxFrames), 15),
    key(201, "Vesko.SLAM.Tracker.ImageAlignmentTracker.maxError", FIELD(Tracker.ImageAlignmentTracker.maxError), 0.1f),
    key(202, "Vesko.SLAM.Tracker.ImageAlignmentTracker.minOverlap", FIELD(Tracker.ImageAlignmentTracker.minOverlap),
        35),
    key(203, "Vesko.SLAM.Tracker.ImageAlignmentTracker.imageSize", FIELD(Tracker.ImageAlignmentTracker.imageSize),
        1500),
    key(204, "Vesko.SLAM.Tracker.ImageAlignmentTracker.tightenMaxError",
        FIELD(Tracker.ImageAlignmentTracker.tightenMaxError), 0.99f),
    key(205, "Vesko.SLAM.Tracker.ImageAlignmentTracker.maxReprojErrorToStore",
        FIELD(Tracker.ImageAlignmentTracker.maxReprojErrorToStore), 2.0f),
    key(206, "Vesko.SLAM.Tracker.ImageAlignmentTracker.minNumTrackedPointsToStore",
        FIELD(Tracker.ImageAlignmentTracker.minNumTrackedPointsToStore), 50u),
    key(207, "Vesko.SLAM.Tracker.ImageAlignmentTracker.minNumConsecutivesTrackedFrameToStore",
        FIELD(Tracker.ImageAlignmentTracker.minNumConsecutivesTrackedFrameToStore), 10u),
    fixed(FIELD(Tracker.ImageAlignmentTracker.esmTypeCode), 1),
    named(208, "Vesko.SLAM.Tracker.ImageAlignmentTracker.ESMType", TEMPORARY(text), "SE2", kImageAlignmentEsmType,
          "Alignment method: SE2 or Sim2"),
    key(209, "Vesko.SLAM.Tracker.AnytimeTracker.enabled", FIELD(Tracker.AnytimeTracker.enabled), false),
    key(210, "Vesko.SLAM.Tracker.AnytimeTracker.framesToSkip", FIELD(Tracker.AnytimeTracker.framesToSkip), 5),
    key(211, "Vesko.SLAM.Tracker.AnytimeTracker.maxErr", FIELD(Tracker.AnytimeTracker.maxErr), 0.1f),
    key(212, "Vesko.SLAM.Tracker.AnytimeTracker.minOverlap", FIELD(Tracker.AnytimeTracker.minOverlap), 60),
    key(213, "Vesko.SLAM.Tracker.AnytimeTracker.minOverlapToSwap", FIELD(Tracker.AnytimeTracker.minOverlapToSwap), 90),
    key(214, "Vesko.SLAM.Tracker.AnytimeTracker.minErrToSwap", FIELD(Tracker.AnytimeTracker.minErrToSwap), 0.025f),
    key(215, "Vesko.SLAM.Tracker.AnytimeTracker.minConfForFixedRef", FIELD(Tracker.AnytimeTracker.minConfForFixedRef),
        60.0f),
    key(216, "Vesko.SLAM.Tracker.AnytimeTracker.minIntensityVarToTrack",
        FIELD(Tracker.AnytimeTracker.minIntensityVarToTrack), 128.0f),
    fixed(FIELD(Tracker.AnytimeTracker.esmTypeCode), 1),
    named(217, "Vesko.SLAM.Tracker.AnytimeTracker.ESMType", TEMPORARY(text), "SE2", kAnytimeEsmType,
          "Alignment method: SE2 or Sim2"),
    key(218, "Vesko.SLAM.Tracker.KeyframeSelector.newMode", FIELD(Tracker.KeyframeSelector.newMode), true),
    key(219, "Vesko.SLAM.Tracker.KeyframeSelector.minDistance", FIELD(Tracker.KeyframeSelector.minDistance), 0.1f),
    key(220, "Vesko.SLAM.Tracker.KeyframeSelector.minDistanceAngle", FIELD(Tracker.KeyframeSelector.minDistanceAngle),
        0.1f),
    key(221, "Vesko.SLAM.Tracker.KeyframeSelector.minAngleAngle", FIELD(Tracker.KeyframeSelector.minAngleAngle), 0.2f),
    key(222, "Vesko.SLAM.Tracker.KeyframeSelector.minDistanceCoverage",
        FIELD(Tracker.KeyframeSelector.minDistanceCoverage), 0.15f),
    key(223, "Vesko.SLAM.Tracker.KeyframeSelector.minDistanceDepthCoverage",
        FIELD(Tracker.KeyframeSelector.minDistanceDepthCoverage), 0.05f),
    key(224, "Vesko.SLAM.Tracker.KeyframeSelector.minDepthCoverage", FIELD(Tracker.KeyframeSelector.minDepthCoverage),
        0.5f),
    key(225, "Vesko.SLAM.Tracker.KeyframeSelector.framesDelayForCriteriaTrigger",
        FIELD(Tracker.KeyframeSelector.framesDelayForCriteriaTrigger), 8u),
    key(226, "Vesko.SLAM.Tracker.KeyframeSelector.addingKeyframesEnabled",
        FIELD(Tracker.KeyframeSelector.addingKeyframesEnabled), true),
    key(227, "Vesko.SLAM.Tracker.KeyframeSelector.enableTimeMode", FIELD(Tracker.KeyframeSelector.enableTimeMode),
        false),
    key(228, "Vesko.SLAM.Tracker.KeyframeSelector.timeMode", FIELD(Tracker.KeyframeSelector.timeMode), 1),
    key(229, "Vesko.SLAM.Tracker.KeyframeSelector.timeModeFixedRate", FIELD(Tracker.KeyframeSelector.timeModeFixedRate),
        0.0f),
    key(230, "Vesko.SLAM.Tracker.KeyframeSelector.checkImageForKeypoints",
        FIELD(Tracker.KeyframeSelector.checkImageForKeypoints), false),
    key(231, "Vesko.SLAM.Tracker.KeyframeSelector.maxKeyframesEverAdded",
        FIELD(Tracker.KeyframeSelector.maxKeyframesEverAdded), 2147483647),
    key(232, "Vesko.SLAM.Tracker.KeyframeSelector.maxkeyframesActive",
        FIELD(Tracker.KeyframeSelector.maxkeyframesActive), 2147483647),
    key(233, "Vesko.SLAM.Tracker.KeyframeSelector.numObsForLowFeatureScenario",
        FIELD(Tracker.KeyframeSelector.numObsForLowFeatureScenario), 200),
    key(234, "Vesko.SLAM.Tracker.KeyframeSelector.numObsForHighFeatureScenario",
        FIELD(Tracker.KeyframeSelector.numObsForHighFeatureScenario), 0),
    key(235, "Vesko.SLAM.Tracker.KeyframeSelector.minKeyframeDistanceForLowFeatureScenario",
        FIELD(Tracker.KeyframeSelector.minKeyframeDistanceForLowFeatureScenario), 0.1f),
    key(236, "Vesko.SLAM.Tracker.KeyframeSelector.minKeyframeAngleForLowFeatureScenario",
        FIELD(Tracker.KeyframeSelector.minKeyframeAngleForLowFeatureScenario), 0.1f),
    key(237, "Vesko.SLAM.Tracker.KeyframeSelector.minKeyframeDistanceForHighFeatureScenario",
        FIELD(Tracker.KeyframeSelector.minKeyframeDistanceForHighFeatureScenario), 0.4f),
    key(238, "Vesko.SLAM.Tracker.KeyframeSelector.minKeyframeAngleForHighFeatureScenario",
        FIELD(Tracker.KeyframeSelector.minKeyframeAngleForHighFeatureScenario), 0.3f),
    key(239, "Vesko.SLAM.Tracker.KeyframeSelector.maxAsyncStreamOffset",
        FIELD(Tracker.KeyframeSelector.maxAsyncStreamOffset), 0.0f),
    fixed(FIELD(Tracker.KeyframeSelector.extraCount), 8),
    key(240, "Vesko.SLAM.Tracker.KeyframeSelector.useImagePointsLikeMapPoints",
        FIELD(Tracker.KeyframeSelector.useImagePointsLikeMapPoints), false),
    fixed(FIELD(Tracker.KeyframeSelector.keyframeDistanceModeCode), 0),
    named(241, "Vesko.SLAM.Tracker.KeyframeSelector.keyframeDistanceMode", TEMPORARY(text),
          "KEYFRAME_DISTANCE_FROM_ALL", kKeyframeDistanceMode,
          "Keyframe distance checking mode, can be: All, LastOnly or OnlineOnly"),
    key(242, "Vesko.SLAM.Tracker.Tessel.enabled", FIELD(Tracker.Tessel.enabled), false),
    key(243, "Vesko.SLAM.Tracker.Tessel.binaryLoggerEnabled", FIELD(Tracker.Tessel.binaryLoggerEnabled), false),
    key(244, "Vesko.SLAM.Mapper.enabled", FIELD(Mapper.enabled), true),
    key(245, ConfigKeys::MAPPER_SYNCHRONOUS_MODE, FIELD(Mapper.synchronousMode), false),
    fixed(FIELD(Mapper.extraScale), 1.0f),
    key(246, "Vesko.SLAM.Mapper.mapScaleMode", FIELD(Mapper.mapScaleMode), 0),
    key(247, "Vesko.SLAM.Mapper.attachMapThreadToJniEnv", FIELD(Mapper.attachMapThreadToJniEnv), false),
    fixed(FIELD(Mapper.enforceCpuAffinity), false),
    key(248, "Vesko.SLAM.Mapper.dspLogLevel", FIELD(Mapper.dspLogLevel), 3),
    key(249, "Vesko.SLAM.Mapper.Stereo.enabled", FIELD(Mapper.Stereo.enabled), false),
    key(250, "Vesko.SLAM.Mapper.Stereo.epipolarPixDistanceThreshold", FIELD(Mapper.Stereo.epipolarPixDistanceThreshold),
        5.0f),
    key(251, "Vesko.SLAM.Mapper.Stereo.epipolarTestMinDepth", FIELD(Mapper.Stereo.epipolarTestMinDepth), 0.3f),
    key(252, "Vesko.SLAM.Mapper.Stereo.epipolarTestInfinityDepth", FIELD(Mapper.Stereo.epipolarTestInfinityDepth),
        100.0f),
    key(253, "Vesko.SLAM.Mapper.KeyframeCreator.occlusionHandlingEnabled",
        FIELD(Mapper.KeyframeCreator.occlusionHandlingEnabled), false),
    key(254, "Vesko.SLAM.Mapper.KeyframeCreator.storeColor", FIELD(Mapper.KeyframeCreator.storeColor), false),
    key(255, "Vesko.SLAM.Mapper.KeyframeCreator.storeDepth", FIELD(Mapper.KeyframeCreator.storeDepth), false),
    key(256, "Vesko.SLAM.Mapper.KeyframeCreator.copyImagesInMapper", FIELD(Mapper.KeyframeCreator.copyImagesInMapper),
        true),
    key(257, "Vesko.SLAM.Mapper.KeyframeCreator.serializeCalls", FIELD(Mapper.KeyframeCreator.serializeCalls), false),
    key(258, "Vesko.SLAM.Mapper.KeyframeCreator.addTargetCorrespondencesToMap",
        FIELD(Mapper.KeyframeCreator.addTargetCorrespondencesToMap), false),
    key(259, "Vesko.SLAM.Mapper.KeyframeCreator.epipolarConstraintEnabled",
        FIELD(Mapper.KeyframeCreator.epipolarConstraintEnabled), true),
    key(260, "Vesko.SLAM.Mapper.MapManager.mapCopyingEnabled", FIELD(Mapper.MapManager.mapCopyingEnabled), true),
    key(261, "Vesko.SLAM.Mapper.MapManager.useCopyAroundMaster", FIELD(Mapper.MapManager.useCopyAroundMaster), false),
    key(262, "Vesko.SLAM.Mapper.MapManager.useCopyAroundPose", FIELD(Mapper.MapManager.useCopyAroundPose), true),
    key(263, "Vesko.SLAM.Mapper.MapManager.maxVotingTimeBeforeWarning",
        FIELD(Mapper.MapManager.maxVotingTimeBeforeWarning), 0.001f),
    key(264, "Vesko.SLAM.Mapper.MapManager.minMasterKeyframeImprovementForCopy",
        FIELD(Mapper.MapManager.minMasterKeyframeImprovementForCopy), 0.03f),
    key(265, "Vesko.SLAM.Mapper.MapManager.shouldIncreaseKeyframeGroupAfterLoadingMap",
        FIELD(Mapper.MapManager.shouldIncreaseKeyframeGroupAfterLoadingMap), false),
    key(266, "Vesko.SLAM.Mapper.MapManager.mutexLoggingThreshold", FIELD(Mapper.MapManager.mutexLoggingThreshold),
        1000000000.0f),
    key(267, "Vesko.SLAM.Mapper.MapManager.mutexWarningThreshold", FIELD(Mapper.MapManager.mutexWarningThreshold),
        1000000000.0f),
    key(268, "Vesko.SLAM.Mapper.MapManager.GroundTruth.poses", FIELD(Mapper.MapManager.GroundTruth.poses), ""),
    key(269, "Vesko.SLAM.Mapper.MapManager.GroundTruth.depth", FIELD(Mapper.MapManager.GroundTruth.depth), ""),
    key(270, "Vesko.SLAM.Mapper.MapManager.GroundTruth.normals", FIELD(Mapper.MapManager.GroundTruth.normals), ""),
    key(271, "Vesko.SLAM.Mapper.MapManager.useMapPointRemovalList", FIELD(Mapper.MapManager.useMapPointRemovalList),
        false),
    key(272, "Vesko.SLAM.Mapper.MapManager.maxMapPointSightings", FIELD(Mapper.MapManager.maxMapPointSightings), 1000),
    key(273, "Vesko.SLAM.Mapper.X3DRevisionsExport.enabled", FIELD(Mapper.X3DRevisionsExport.enabled), false),
    key(274, "Vesko.SLAM.Mapper.X3DRevisionsExport.billboards", FIELD(Mapper.X3DRevisionsExport.billboards), true),
    key(275, "Vesko.SLAM.Mapper.X3DRevisionsExport.keyframes", FIELD(Mapper.X3DRevisionsExport.keyframes), true),
    key(276, "Vesko.SLAM.Mapper.X3DRevisionsExport.keyframePaths", FIELD(Mapper.X3DRevisionsExport.keyframePaths),
        true),
    key(277, "Vesko.SLAM.Mapper.X3DRevisionsExport.mapPoints", FIELD(Mapper.X3DRevisionsExport.mapPoints), true),
    key(278, "Vesko.SLAM.Mapper.X3DRevisionsExport.icp", FIELD(Mapper.X3DRevisionsExport.icp), false),
    key(279, "Vesko.SLAM.Mapper.X3DRevisionsExport.connectivityGraph",
        FIELD(Mapper.X3DRevisionsExport.connectivityGraph), false),
    key(280, "Vesko.SLAM.Mapper.X3DRevisionsExport.origin", FIELD(Mapper.X3DRevisionsExport.origin), true),
    key(281, "Vesko.SLAM.Mapper.X3DRevisionsExport.ExportPath.path", FIELD(Mapper.X3DRevisionsExport.ExportPath.path),
        "MapRevisions.x3d"),
    fixed(FIELD(Mapper.X3DRevisionsExport.stereoKeyframeLines), true),
    key(282, "Vesko.SLAM.Mapper.SourceMapIOExport.enabled", FIELD(Mapper.SourceMapIOExport.enabled), false),
    key(283, "Vesko.SLAM.Mapper.SourceMapIOExport.ExportPath", FIELD(Mapper.SourceMapIOExport.ExportPath),
        "./sourceMaps/"),
    key(284, "Vesko.SLAM.Mapper.SourceMapIOExport.baLocal", FIELD(Mapper.SourceMapIOExport.baLocal), false),
    key(285, "Vesko.SLAM.Mapper.SourceMapIOExport.kfRemoval", FIELD(Mapper.SourceMapIOExport.kfRemoval), false),
    key(286, "Vesko.SLAM.Mapper.PointsFromDepth.distortionFiltering", FIELD(Mapper.PointsFromDepth.distortionFiltering),
        -1.0f),
    key(287, "Vesko.SLAM.Mapper.PointsFromDepth.depthMapCamRelAngle", FIELD(Mapper.PointsFromDepth.depthMapCamRelAngle),
        -1.0f),
    key(288, "Vesko.SLAM.Mapper.PointsFromDepth.depthMinDistance", FIELD(Mapper.PointsFromDepth.depthMinDistance),
        0.04f),
    key(289, "Vesko.SLAM.Mapper.PointsFromDepth.depthMaxDistance", FIELD(Mapper.PointsFromDepth.depthMaxDistance),
        2.0f),
    fixed(FIELD(Mapper.ICPFeatureExtractor.useNormalReference), true),
    named(290, "Vesko.SLAM.Mapper.ICPFeatureExtractor.referenceMethod", TEMPORARY(text), "NORMAL", kIcpReferenceMethod,
          "reference data creation method (NORMAL, GRID) <NORMAL>"),
    key(291, "Vesko.SLAM.Mapper.ICPFeatureExtractor.sampleGrid", FIELD(Mapper.ICPFeatureExtractor.sampleGrid), 16),
    key(292, "Vesko.SLAM.Mapper.ICPFeatureExtractor.maxPoints", FIELD(Mapper.ICPFeatureExtractor.maxPoints), 2000),
    key(293, "Vesko.SLAM.Mapper.ICPFeatureExtractor.bilateralFilterWidth",
        FIELD(Mapper.ICPFeatureExtractor.bilateralFilterWidth), 3),
    key(294, "Vesko.SLAM.Mapper.ICPFeatureExtractor.samplingStep", FIELD(Mapper.ICPFeatureExtractor.samplingStep), 1),
    fixed(FIELD(Mapper.ICPFeatureExtractor.extraCount), 2),
    fixed(FIELD(Mapper.ICPFeatureExtractor.extraFlag), false),
    key(295, "Vesko.SLAM.Mapper.AsynchronousMapperTaskManager.sleepMilliseconds",
        FIELD(Mapper.AsynchronousMapperTaskManager.sleepMilliseconds), 250),
    key(296, "Vesko.SLAM.Mapper.AsynchronousMapperTaskManager.copyMapAfterMilliseconds",
        FIELD(Mapper.AsynchronousMapperTaskManager.copyMapAfterMilliseconds), 250),
    key(297, "Vesko.SLAM.Mapper.AsynchronousMapperTaskManager.PatchNormalEstimator.enabled",
        FIELD(Mapper.AsynchronousMapperTaskManager.PatchNormalEstimator.enabled), true),
    key(298, "Vesko.SLAM.Mapper.AsynchronousMapperTaskManager.MapPointObservationFinder.enabled",
        FIELD(Mapper.AsynchronousMapperTaskManager.MapPointObservationFinder.enabled), true),
    key(299, "Vesko.SLAM.Mapper.AsynchronousMapperTaskManager.MapPointObservationFinder.inlierObservationRadius",
        FIELD(Mapper.AsynchronousMapperTaskManager.MapPointObservationFinder.inlierObservationRadius), 2.0f),
    key(300, "Vesko.SLAM.Mapper.AsynchronousMapperTaskManager.MapPointObservationFinder.covarianceSearchEnabled",
        FIELD(Mapper.AsynchronousMapperTaskManager.MapPointObservationFinder.covarianceSearchEnabled), false),
    key(301, "Vesko.SLAM.Mapper.AsynchronousMapperTaskManager.MapPointObservationFinder.minUrgency",
        FIELD(Mapper.AsynchronousMapperTaskManager.MapPointObservationFinder.minUrgency), 5),
    key(302, "Vesko.SLAM.Mapper.AsynchronousMapperTaskManager.MapPointObservationFinder.nonmatchingMapPointThreshold",
        FIELD(Mapper.AsynchronousMapperTaskManager.MapPointObservationFinder.nonmatchingMapPointThreshold), -1),
    key(303, "Vesko.SLAM.Mapper.AsynchronousMapperTaskManager.MapPointObservationFinder.maxKeyframes",
        FIELD(Mapper.AsynchronousMapperTaskManager.MapPointObservationFinder.maxKeyframes), 16),
    key(304, "Vesko.SLAM.Mapper.AsynchronousMapperTaskManager.MapPointObservationFinder.minSharedObservations",
        FIELD(Mapper.AsynchronousMapperTaskManager.MapPointObservationFinder.minSharedObservations), 10),
    key(305, "Vesko.SLAM.Mapper.AsynchronousMapperTaskManager.MapPointObservationFinder.minObservationsRatio",
        FIELD(Mapper.AsynchronousMapperTaskManager.MapPointObservationFinder.minObservationsRatio), 0.0f),
    key(306, "Vesko.SLAM.Mapper.AsynchronousMapperTaskManager.MapPointObservationFinder.epipolarConstraintEnabled",
        FIELD(Mapper.AsynchronousMapperTaskManager.MapPointObservationFinder.epipolarConstraintEnabled), true),
    key(307, "Vesko.SLAM.Mapper.AsynchronousMapperTaskManager.OutlierDetector.enabled",
        FIELD(Mapper.AsynchronousMapperTaskManager.OutlierDetector.enabled), true),
    key(308, "Vesko.SLAM.Mapper.AsynchronousMapperTaskManager.OutlierDetector.observationInlierRadius",
        FIELD(Mapper.AsynchronousMapperTaskManager.OutlierDetector.observationInlierRadius), 3.0f),
    key(309, "Vesko.SLAM.Mapper.AsynchronousMapperTaskManager.OutlierDetector.maxPointsToTestPerRun",
        FIELD(Mapper.AsynchronousMapperTaskManager.OutlierDetector.maxPointsToTestPerRun), 200u),
    key(310, "Vesko.SLAM.Mapper.AsynchronousMapperTaskManager.OutlierDetector.maxMsPerRun",
        FIELD(Mapper.AsynchronousMapperTaskManager.OutlierDetector.maxMsPerRun), 5.0f),
    key(311, "Vesko.SLAM.Mapper.AsynchronousMapperTaskManager.OutlierDetector.mapPointSkipKeyframes",
        FIELD(Mapper.AsynchronousMapperTaskManager.OutlierDetector.mapPointSkipKeyframes), 5),
    key(312, "Vesko.SLAM.Mapper.AsynchronousMapperTaskManager.OutlierDetector.maxTimeBasedRun",
        FIELD(Mapper.AsynchronousMapperTaskManager.OutlierDetector.maxTimeBasedRun), true),
    fixed(FIELD(Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.extraAngle), 0.08726646f),
    fixed(FIELD(Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.extraValue), 0.0f),
    key(313, "Vesko.SLAM.Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.enabled",
        FIELD(Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.enabled), true),
    key(314, "Vesko.SLAM.Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.useNewMethod",
        FIELD(Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.useNewMethod), true),
    key(315, "Vesko.SLAM.Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.maxKeyframes",
        FIELD(Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.maxKeyframes), 16),
    key(316, "Vesko.SLAM.Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.minSharedObservations",
        FIELD(Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.minSharedObservations), 10),
    key(317, "Vesko.SLAM.Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.minObservationsRatio",
        FIELD(Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.minObservationsRatio), 0.0f),
    key(318, "Vesko.SLAM.Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.minNumObservations",
        FIELD(Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.minNumObservations), 4),
    key(319, "Vesko.SLAM.Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.minFactDepth",
        FIELD(Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.minFactDepth), 0.4f),
    key(320, "Vesko.SLAM.Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.PointEval.nccThreshold",
        FIELD(Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.PointEval.nccThreshold), 100),
    key(321, "Vesko.SLAM.Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.PointEval.scoreThreshold",
        FIELD(Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.PointEval.scoreThreshold), 110),
    key(322, "Vesko.SLAM.Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.FastHarris.lowSigma",
        FIELD(Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.FastHarris.lowSigma), 5),
    key(323, "Vesko.SLAM.Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.FastHarris.lowBarrier",
        FIELD(Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.FastHarris.lowBarrier), 15),
    key(324, "Vesko.SLAM.Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.FastHarris.medSigma",
        FIELD(Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.FastHarris.medSigma), 15),
    key(325, "Vesko.SLAM.Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.FastHarris.medBarrier",
        FIELD(Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.FastHarris.medBarrier), 25),
    key(326, "Vesko.SLAM.Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.FastHarris.highSigma",
        FIELD(Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.FastHarris.highSigma), 25),
    key(327, "Vesko.SLAM.Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.FastHarris.highBarrier",
        FIELD(Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.FastHarris.highBarrier), 35),
    key(328, "Vesko.SLAM.Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.KeyframeEval.distanceWeight",
        FIELD(Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.KeyframeEval.distanceWeight), 1.0f),
    key(329, "Vesko.SLAM.Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.KeyframeEval.overlapWeight",
        FIELD(Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.KeyframeEval.overlapWeight), 1.0f),
    key(330, "Vesko.SLAM.Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.KeyframeEval.scaleWeight",
        FIELD(Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.KeyframeEval.scaleWeight), 0.0f),
    key(331, "Vesko.SLAM.Mapper.AsynchronousMapperTaskManager.MapMeshMaker.enabled",
        FIELD(Mapper.AsynchronousMapperTaskManager.MapMeshMaker.enabled), false),
    key(332, "Vesko.SLAM.Mapper.AsynchronousMapperTaskManager.MapMeshMaker.HeightfieldMapMeshMaker.enabled",
        FIELD(Mapper.AsynchronousMapperTaskManager.MapMeshMaker.HeightfieldMapMeshMaker.enabled), true),
    key(333, "Vesko.SLAM.Mapper.AsynchronousMapperTaskManager.MapMeshMaker.HeightfieldMapMeshMaker.size",
        FIELD(Mapper.AsynchronousMapperTaskManager.MapMeshMaker.HeightfieldMapMeshMaker.size), 10.0f),
    key(334, "Vesko.SLAM.Mapper.AsynchronousMapperTaskManager.MapMeshMaker.HeightfieldMapMeshMaker.fitPlane",
        FIELD(Mapper.AsynchronousMapperTaskManager.MapMeshMaker.HeightfieldMapMeshMaker.fitPlane), false),
    key(335, "Vesko.SLAM.Mapper.AsynchronousMapperTaskManager.MapMeshMaker.HeightfieldMapMeshMaker.use3DFilter",
        FIELD(Mapper.AsynchronousMapperTaskManager.MapMeshMaker.HeightfieldMapMeshMaker.use3DFilter), false),
    key(336, "Vesko.SLAM.Mapper.AsynchronousMapperTaskManager.MapMeshMaker.HeightfieldMapMeshMaker.textureMesh",
        FIELD(Mapper.AsynchronousMapperTaskManager.MapMeshMaker.HeightfieldMapMeshMaker.textureMesh), false),
    key(337, "Vesko.SLAM.Mapper.AsynchronousMapperTaskManager.LoopCloser.enabled",
        FIELD(Mapper.AsynchronousMapperTaskManager.LoopCloser.enabled), false),
    key(338, "Vesko.SLAM.Mapper.AsynchronousMapperTaskManager.LoopCloser.fixRefKeyframe",
        FIELD(Mapper.AsynchronousMapperTaskManager.LoopCloser.fixRefKeyframe), true),
    key(339, "Vesko.SLAM.Mapper.AsynchronousMapperTaskManager.LoopCloser.exportMap",
        FIELD(Mapper.AsynchronousMapperTaskManager.LoopCloser.exportMap), false),
    key(340, "Vesko.SLAM.Mapper.AsynchronousMapperTaskManager.LoopCloser.numAdditionalLinks",
        FIELD(Mapper.AsynchronousMapperTaskManager.LoopCloser.numAdditionalLinks), 0u),
    key(341, "Vesko.SLAM.Mapper.AsynchronousMapperTaskManager.LoopCloser.debugChecksEnabled",
        FIELD(Mapper.AsynchronousMapperTaskManager.LoopCloser.debugChecksEnabled), false),
    key(342, "Vesko.SLAM.Mapper.AsynchronousMapperTaskManager.LoopCloser.doFullBA",
        FIELD(Mapper.AsynchronousMapperTaskManager.LoopCloser.doFullBA), false),
    keyOnly(343, "Vesko.SLAM.Mapper.AsynchronousMapperTaskManager.LoopCloser.exportMap",
            FIELD(Mapper.AsynchronousMapperTaskManager.LoopCloser.exportMap)),
    fixed(FIELD(Mapper.AsynchronousMapperTaskManager.LoopCloser.debugTimeWindowEnabled), false),
    fixed(FIELD(Mapper.AsynchronousMapperTaskManager.LoopCloser.debugTimeWindowStart), 178354162125092),
    fixed(FIELD(Mapper.AsynchronousMapperTaskManager.LoopCloser.debugTimeWindowEnd), 178356157344285),
    key(344, "Vesko.SLAM.Mapper.SynchronousTasks.BundleAdjusterSyncTask.innerLoops",
        FIELD(Mapper.SynchronousTasks.BundleAdjusterSyncTask.innerLoops), true),
    key(345, "Vesko.SLAM.Mapper.SynchronousTasks.BundleAdjusterSyncTask.initRegularization",
        FIELD(Mapper.SynchronousTasks.BundleAdjusterSyncTask.initRegularization), 1.0f, nullptr,
        refuseUndampedAdjustment),
    key(346, "Vesko.SLAM.Mapper.SynchronousTasks.BundleAdjusterSyncTask.maxDeltaThreshold",
        FIELD(Mapper.SynchronousTasks.BundleAdjusterSyncTask.maxDeltaThreshold), 1e-5f),
    key(347, "Vesko.SLAM.Mapper.SynchronousTasks.BundleAdjusterSyncTask.deltaErrorThreshold",
        FIELD(Mapper.SynchronousTasks.BundleAdjusterSyncTask.deltaErrorThreshold), 1e-5f),
    key(348, "Vesko.SLAM.Mapper.SynchronousTasks.BundleAdjusterSyncTask.relErrorThreshold",
        FIELD(Mapper.SynchronousTasks.BundleAdjusterSyncTask.relErrorThreshold), 1e-5f),
    key(349, "Vesko.SLAM.Mapper.SynchronousTasks.BundleAdjusterSyncTask.errorBound",
        FIELD(Mapper.SynchronousTasks.BundleAdjusterSyncTask.errorBound), 1e-5f),
    key(350, "Vesko.SLAM.Mapper.SynchronousTasks.BundleAdjusterSyncTask.timeOut",
        FIELD(Mapper.SynchronousTasks.BundleAdjusterSyncTask.timeOut), 0.2f),
    key(351, "Vesko.SLAM.Mapper.SynchronousTasks.BundleAdjusterSyncTask.multithreading",
        FIELD(Mapper.SynchronousTasks.BundleAdjusterSyncTask.multithreading), true),
    key(352, "Vesko.SLAM.Mapper.SynchronousTasks.BundleAdjusterSyncTask.maxNumIterations",
        FIELD(Mapper.SynchronousTasks.BundleAdjusterSyncTask.maxNumIterations), 10u),
    key(353, "Vesko.SLAM.Mapper.SynchronousTasks.BundleAdjusterSyncTask.discardSemiConstantMapPoints",
        FIELD(Mapper.SynchronousTasks.BundleAdjusterSyncTask.discardSemiConstantMapPoints), true),
    key(354, "Vesko.SLAM.Mapper.SynchronousTasks.BundleAdjusterSyncTask.semiConstantNumObs",
        FIELD(Mapper.SynchronousTasks.BundleAdjusterSyncTask.semiConstantNumObs), 5u),
    key(355, "Vesko.SLAM.Mapper.SynchronousTasks.BundleAdjusterSyncTask.semiConstantRatio",
        FIELD(Mapper.SynchronousTasks.BundleAdjusterSyncTask.semiConstantRatio), 0.6f),
    key(356, "Vesko.SLAM.Mapper.SynchronousTasks.BundleAdjusterSyncTask.Local.enabled",
        FIELD(Mapper.SynchronousTasks.BundleAdjusterSyncTask.Local.enabled), true),
    key(357, "Vesko.SLAM.Mapper.SynchronousTasks.BundleAdjusterSyncTask.Local.minSharedObservations",
        FIELD(Mapper.SynchronousTasks.BundleAdjusterSyncTask.Local.minSharedObservations), 10),
    key(358, "Vesko.SLAM.Mapper.SynchronousTasks.BundleAdjusterSyncTask.Local.minObservationsRatio",
        FIELD(Mapper.SynchronousTasks.BundleAdjusterSyncTask.Local.minObservationsRatio), 0.0f),
    key(359, "Vesko.SLAM.Mapper.SynchronousTasks.BundleAdjusterSyncTask.Local.maxKeyframes",
        FIELD(Mapper.SynchronousTasks.BundleAdjusterSyncTask.Local.maxKeyframes), 16u),
    key(360, "Vesko.SLAM.Mapper.SynchronousTasks.BundleAdjusterSyncTask.Local.useStereoObservations",
        FIELD(Mapper.SynchronousTasks.BundleAdjusterSyncTask.Local.useStereoObservations), true),
    key(361, "Vesko.SLAM.Mapper.SynchronousTasks.BundleAdjusterSyncTask.Inertial.enabled",
        FIELD(Mapper.SynchronousTasks.BundleAdjusterSyncTask.Inertial.enabled), false),
    key(362, "Vesko.SLAM.Mapper.SynchronousTasks.BundleAdjusterSyncTask.Inertial.resetVelocityOnEachFrame",
        FIELD(Mapper.SynchronousTasks.BundleAdjusterSyncTask.Inertial.resetVelocityOnEachFrame), true),
    fixed(FIELD(Mapper.SynchronousTasks.BundleAdjusterSyncTask.Inertial.extraWeights), {100.1f, 100.25f, 0.5f, 0.5f}),
    key(363, "Vesko.SLAM.Mapper.SynchronousTasks.BundleAdjusterSyncTask.Inertial.translationWeight",
        FIELD(Mapper.SynchronousTasks.BundleAdjusterSyncTask.Inertial.translationWeight), 0.001f),
    key(364, "Vesko.SLAM.Mapper.SynchronousTasks.BundleAdjusterSyncTask.Inertial.rotationWeight",
        FIELD(Mapper.SynchronousTasks.BundleAdjusterSyncTask.Inertial.rotationWeight), 0.0f),
    key(365, "Vesko.SLAM.Mapper.SynchronousTasks.BundleAdjusterSyncTask.Inertial.gyroAlpha",
        FIELD(Mapper.SynchronousTasks.BundleAdjusterSyncTask.Inertial.gyroAlpha), 0.1f),
    key(366, "Vesko.SLAM.Mapper.SynchronousTasks.BundleAdjusterSyncTask.Inertial.accelAlpha",
        FIELD(Mapper.SynchronousTasks.BundleAdjusterSyncTask.Inertial.accelAlpha), 0.1f),
    key(367, "Vesko.SLAM.Mapper.SynchronousTasks.BundleAdjusterSyncTask.Inertial.VsbAlpha",
        FIELD(Mapper.SynchronousTasks.BundleAdjusterSyncTask.Inertial.VsbAlpha), 0.5f),
    key(368, "Vesko.SLAM.Mapper.SynchronousTasks.BundleAdjusterSyncTask.Inertial.addedScaleDrift",
        FIELD(Mapper.SynchronousTasks.BundleAdjusterSyncTask.Inertial.addedScaleDrift), 0.0f),
    key(369, "Vesko.SLAM.Mapper.SynchronousTasks.BundleAdjusterSyncTask.Inertial.useTukeyLoss",
        FIELD(Mapper.SynchronousTasks.BundleAdjusterSyncTask.Inertial.useTukeyLoss), false),
    key(370, "Vesko.SLAM.Mapper.SynchronousTasks.BundleAdjusterSyncTask.Inertial.trimInertialConstraints",
        FIELD(Mapper.SynchronousTasks.BundleAdjusterSyncTask.Inertial.trimInertialConstraints), false),
    fixed(FIELD(Mapper.SynchronousTasks.BundleAdjusterSyncTask.Inertial.extraLimit), 2e9f),
    key(371, "Vesko.SLAM.Mapper.SynchronousTasks.BundleAdjusterSyncTask.DWO.enabled",
        FIELD(Mapper.SynchronousTasks.BundleAdjusterSyncTask.DWO.enabled), false),
    key(372, "Vesko.SLAM.Mapper.SynchronousTasks.BundleAdjusterSyncTask.DWO.minSharedObservations",
        FIELD(Mapper.SynchronousTasks.BundleAdjusterSyncTask.DWO.minSharedObservations), 100),
    key(373, "Vesko.SLAM.Mapper.SynchronousTasks.BundleAdjusterSyncTask.DWO.minObservationsRatio",
        FIELD(Mapper.SynchronousTasks.BundleAdjusterSyncTask.DWO.minObservationsRatio), 0.0f),
    key(374, "Vesko.SLAM.Mapper.SynchronousTasks.BundleAdjusterSyncTask.DWO.maxNumInnerKeyframes",
        FIELD(Mapper.SynchronousTasks.BundleAdjusterSyncTask.DWO.maxNumInnerKeyframes), 3u),
    key(375, "Vesko.SLAM.Mapper.SynchronousTasks.BundleAdjusterSyncTask.DWO.maxNumOuterKeyframes",
        FIELD(Mapper.SynchronousTasks.BundleAdjusterSyncTask.DWO.maxNumOuterKeyframes), 10u, nullptr,
        sumDwoKeyframeWindow),
    fixed(FIELD(Mapper.SynchronousTasks.BundleAdjusterSyncTask.DWO.maxNumKeyframes), 13u),
    key(376, "Vesko.SLAM.Mapper.SynchronousTasks.BundleAdjusterOldSyncTask.enabled",
        FIELD(Mapper.SynchronousTasks.BundleAdjusterOldSyncTask.enabled), false),
    key(377, "Vesko.SLAM.Mapper.SynchronousTasks.BundleAdjusterOldSyncTask.minSharedObservations",
        FIELD(Mapper.SynchronousTasks.BundleAdjusterOldSyncTask.minSharedObservations), 30),
    key(378, "Vesko.SLAM.Mapper.SynchronousTasks.BundleAdjusterOldSyncTask.minObservationsRatio",
        FIELD(Mapper.SynchronousTasks.BundleAdjusterOldSyncTask.minObservationsRatio), 0.0f),
    key(379, "Vesko.SLAM.Mapper.SynchronousTasks.BundleAdjusterOldSyncTask.maxKeyframes",
        FIELD(Mapper.SynchronousTasks.BundleAdjusterOldSyncTask.maxKeyframes), 8u),
    key(380, "Vesko.SLAM.Mapper.SynchronousTasks.ICPBundleAdjusterSyncTask.enabled",
        FIELD(Mapper.SynchronousTasks.ICPBundleAdjusterSyncTask.enabled), false),
    fixed(FIELD(Mapper.SynchronousTasks.ICPBundleAdjusterSyncTask.extraCount), 10),
    key(381, "Vesko.SLAM.Mapper.SynchronousTasks.KeyframeRemoverSyncTask.enabled",
        FIELD(Mapper.SynchronousTasks.KeyframeRemoverSyncTask.enabled), true),
    key(382, "Vesko.SLAM.Mapper.SynchronousTasks.KeyframeRemoverSyncTask.maxKeyframes",
        FIELD(Mapper.SynchronousTasks.KeyframeRemoverSyncTask.maxKeyframes), 200u),
    key(383, "Vesko.SLAM.Mapper.SynchronousTasks.KeyframeRemoverSyncTask.enableApproxAssessment",
        FIELD(Mapper.SynchronousTasks.KeyframeRemoverSyncTask.enableApproxAssessment), true),
    key(384, "Vesko.SLAM.Mapper.SynchronousTasks.KeyframeRemoverSyncTask.minimumMapSize",
        FIELD(Mapper.SynchronousTasks.KeyframeRemoverSyncTask.minimumMapSize), 20u),
    key(385, "Vesko.SLAM.Mapper.SynchronousTasks.KeyframeRemoverSyncTask.numLatestKeyframesExcluded",
        FIELD(Mapper.SynchronousTasks.KeyframeRemoverSyncTask.numLatestKeyframesExcluded), 5u),
    key(386, "Vesko.SLAM.Mapper.SynchronousTasks.KeyframeRemoverSyncTask.maxObsForImportantMapPt",
        FIELD(Mapper.SynchronousTasks.KeyframeRemoverSyncTask.maxObsForImportantMapPt), 4u),
    key(387, "Vesko.SLAM.Mapper.SynchronousTasks.KeyframeRemoverSyncTask.maxObsForCriticalMapPt",
        FIELD(Mapper.SynchronousTasks.KeyframeRemoverSyncTask.maxObsForCriticalMapPt), 3u),
    key(388, "Vesko.SLAM.Mapper.SynchronousTasks.KeyframeRemoverSyncTask.maxImportantMapPts",
        FIELD(Mapper.SynchronousTasks.KeyframeRemoverSyncTask.maxImportantMapPts), 12u),
    key(389, "Vesko.SLAM.Mapper.SynchronousTasks.KeyframeRemoverSyncTask.maxCriticalMapPts",
        FIELD(Mapper.SynchronousTasks.KeyframeRemoverSyncTask.maxCriticalMapPts), 5u),
    key(390, "Vesko.SLAM.Mapper.SynchronousTasks.KeyframeRemoverSyncTask.maxObsAngularBin",
        FIELD(Mapper.SynchronousTasks.KeyframeRemoverSyncTask.maxObsAngularBin), 1u),
    key(391, "Vesko.SLAM.Mapper.SynchronousTasks.KeyframeRemoverSyncTask.maxRebuildHistogram",
        FIELD(Mapper.SynchronousTasks.KeyframeRemoverSyncTask.maxRebuildHistogram), 300u),
    key(392, "Vesko.SLAM.Mapper.SynchronousTasks.KeyframeRemoverSyncTask.maxObsScaleBin",
        FIELD(Mapper.SynchronousTasks.KeyframeRemoverSyncTask.maxObsScaleBin), 1u),
    key(393, "Vesko.SLAM.Mapper.SynchronousTasks.KeyframeRemoverSyncTask.maxFractionHighImpObs",
        FIELD(Mapper.SynchronousTasks.KeyframeRemoverSyncTask.maxFractionHighImpObs), 0.2f),
    key(394, "Vesko.SLAM.Mapper.SynchronousTasks.KeyframeRemoverSyncTask.minFractionLowImpObs",
        FIELD(Mapper.SynchronousTasks.KeyframeRemoverSyncTask.minFractionLowImpObs), 0.8f),
    key(395, "Vesko.SLAM.Mapper.SynchronousTasks.KeyframeRemoverSyncTask.estimateBlur",
        FIELD(Mapper.SynchronousTasks.KeyframeRemoverSyncTask.estimateBlur), false),
    key(396, "Vesko.SLAM.Mapper.SynchronousTasks.KeyframeRemoverSyncTask.ScaleHistogram.coverageScaleFactor",
        FIELD(Mapper.SynchronousTasks.KeyframeRemoverSyncTask.ScaleHistogram.coverageScaleFactor), 1.8f),
    key(397, "Vesko.SLAM.Mapper.SynchronousTasks.KeyframeRemoverSyncTask.ScaleHistogram.binFactor",
        FIELD(Mapper.SynchronousTasks.KeyframeRemoverSyncTask.ScaleHistogram.binFactor), 1),
    key(398, "Vesko.SLAM.Mapper.SynchronousTasks.KeyframeRemoverSyncTask.maxKeyframesInSlice",
        FIELD(Mapper.SynchronousTasks.KeyframeRemoverSyncTask.maxKeyframesInSlice), 32u),
    key(399, "Vesko.SLAM.Mapper.SynchronousTasks.KeyframeRemoverSyncTask.minSharedObservations",
        FIELD(Mapper.SynchronousTasks.KeyframeRemoverSyncTask.minSharedObservations), 40),
    key(400, "Vesko.SLAM.Mapper.SynchronousTasks.KeyframeRemoverSyncTask.minObservationsRatio",
        FIELD(Mapper.SynchronousTasks.KeyframeRemoverSyncTask.minObservationsRatio), 0.0f),
    key(401, "Vesko.SLAM.Mapper.SynchronousTasks.RelocatorSyncTask.enabled",
        FIELD(Mapper.SynchronousTasks.RelocatorSyncTask.enabled), true),
    key(402, "Vesko.SLAM.Mapper.ProcessNoise.varAccelNoise", FIELD(Mapper.ProcessNoise.varAccelNoise),
        {0.0002f, 0.0002f, 0.0002f}),
    key(403, "Vesko.SLAM.Mapper.ProcessNoise.varGyroNoise", FIELD(Mapper.ProcessNoise.varGyroNoise),
        {2.5e-6f, 2.5e-6f, 2.5e-6f}),
    key(404, "Vesko.SLAM.Renderables.Map2d.enabled", FIELD(Renderables.Map2d.enabled), true),
    key(405, "Vesko.SLAM.Renderables.Map2d.ImagePoints.enabled", FIELD(Renderables.Map2d.ImagePoints.enabled), true),
    key(406, "Vesko.SLAM.Renderables.Map2d.ImagePoints.size", FIELD(Renderables.Map2d.ImagePoints.size), 4.0f),
    key(407, "Vesko.SLAM.Renderables.Map2d.ImagePoints.visualizeVariance",
        FIELD(Renderables.Map2d.ImagePoints.visualizeVariance), false),
    key(408, "Vesko.SLAM.Renderables.Map2d.ImagePoints.drawDroppedPoint",
        FIELD(Renderables.Map2d.ImagePoints.drawDroppedPoint), false),
    key(409, "Vesko.SLAM.Renderables.OnscreenText.enabled", FIELD(Renderables.OnscreenText.enabled), false),
    key(410, "Vesko.SLAM.Renderables.OnscreenText.fontSize", FIELD(Renderables.OnscreenText.fontSize), {0.8f, 0.8f}),
    key(411, "Vesko.SLAM.Renderables.Map3d.enabled", FIELD(Renderables.Map3d.enabled), true),
    key(412, "Vesko.SLAM.Renderables.Map3d.unknownsEnabled", FIELD(Renderables.Map3d.unknownsEnabled), false),
    fixed(FIELD(Renderables.Map3d.extraFlag), false),
    key(413, "Vesko.SLAM.Renderables.Map3d.Keyframes.enabled", FIELD(Renderables.Map3d.Keyframes.enabled), true),
    key(414, "Vesko.SLAM.Renderables.Map3d.Points.enabled", FIELD(Renderables.Map3d.Points.enabled), true),
    key(415, "Vesko.SLAM.Renderables.Map3d.Points.showOutliers", FIELD(Renderables.Map3d.Points.showOutliers), true),
    key(416, "Vesko.SLAM.Renderables.Map3d.Points.size", FIELD(Renderables.Map3d.Points.size), 0.015f),
    fixed(FIELD(Renderables.Map3d.Points.modeCode), 0),
    named(417, "Vesko.SLAM.Renderables.Map3d.Points.mode", TEMPORARY(text), "", kMapPointDisplayMode,
          "Map point mode, can be either 'regular' or 'tracking'"),
    key(418, "Vesko.SLAM.Renderables.Map3d.Normals.enabled", FIELD(Renderables.Map3d.Normals.enabled), true),
    key(419, "Vesko.SLAM.Renderables.Map3d.Normals.size", FIELD(Renderables.Map3d.Normals.size), 0.02f),
    keyOnly(420, "Vesko.SLAM.Renderables.Map3d.Keyframes.enabled", FIELD(Renderables.Map3d.Keyframes.enabled)),
    key(421, "Vesko.SLAM.Renderables.Map3d.Keyframes.size", FIELD(Renderables.Map3d.Keyframes.size), 0.04f),
    key(422, "Vesko.SLAM.Renderables.Map3d.FilterResults.enabled", FIELD(Renderables.Map3d.FilterResults.enabled),
        false),
    key(423, "Vesko.SLAM.Renderables.Map3d.ICPPoints.enabled", FIELD(Renderables.Map3d.ICPPoints.enabled), true),
    key(424, "Vesko.SLAM.Renderables.Map3d.ICPPoints.renderAllPoints",
        FIELD(Renderables.Map3d.ICPPoints.renderAllPoints), false),
    key(425, "Vesko.SLAM.Renderables.Map3d.ICPPoints.size", FIELD(Renderables.Map3d.ICPPoints.size), 0.004f),
    fixed(FIELD(Renderables.Map3d.ICPPoints.modeCode), 0),
    named(426, "Vesko.SLAM.Renderables.Map3d.ICPPoints.mode", TEMPORARY(text), "", kIcpPointDisplayMode,
          "ICP point mode, can be either 'regular' or 'tracking'"),
    key(427, "Vesko.SLAM.Renderables.Terrain.enabled", FIELD(Renderables.Terrain.enabled), true),
    key(428, "Vesko.SLAM.Renderables.Terrain.color", FIELD(Renderables.Terrain.color), {0.0f, 0.0f, 1.0f, 0.5f}),
    fixed(FIELD(Renderables.extraCount), 2),
    key(429, "Vesko.SLAM.Coupler.enabled", FIELD(Coupler.enabled), false),
    key(430, "Vesko.SLAM.Coupler.minCorrespondencesToInitialize", FIELD(Coupler.minCorrespondencesToInitialize), -1),
    key(431, "Vesko.SLAM.Coupler.minDistance", FIELD(Coupler.minDistance), 0.3f),
    key(432, "Vesko.SLAM.Coupler.minDistanceAngle", FIELD(Coupler.minDistanceAngle), 0.2f),
    key(433, "Vesko.SLAM.Coupler.minAngleAngle", FIELD(Coupler.minAngleAngle), 0.4f),
    key(434, "Vesko.SLAM.Coupler.framesDelayForCriteriaTrigger", FIELD(Coupler.framesDelayForCriteriaTrigger), 10u),
    fixed(FIELD(Coupler.extraFlag), false),
    key(435, "Vesko.SLAM.Coupler.maxKeyframesEverAdded", FIELD(Coupler.maxKeyframesEverAdded), 2147483647),
    key(436, "Vesko.SLAM.Coupler.maxKeyframesActive", FIELD(Coupler.maxKeyframesActive), 2147483647),
    key(437, "Vesko.SLAM.Coupler.numKeyframesForHighKeyframeScenario",
        FIELD(Coupler.numKeyframesForHighKeyframeScenario), 2147483647),
    key(438, "Vesko.SLAM.Coupler.minDistanceForHighKeyframeScenario", FIELD(Coupler.minDistanceForHighKeyframeScenario),
        0.6f),
    key(439, "Vesko.SLAM.Coupler.minDistanceAngleForHighKeyframeScenario",
        FIELD(Coupler.minDistanceAngleForHighKeyframeScenario), 0.4f),
    key(440, "Vesko.SLAM.Coupler.minAngleAngleForHighKeyframeScenario",
        FIELD(Coupler.minAngleAngleForHighKeyframeScenario), 0.8f),
    neverFails(temporary(441, "Vesko.SLAM.Stereo.Calibration.size", TEMPORARY(size), {0.0f, 0.0f}, nullptr, nullptr)),
    neverFails(onlyAfter(Condition::AfterRead, temporary(442, "Vesko.SLAM.Stereo.Calibration.focal_length",
                                                         TEMPORARY(focalLength), {0.0f, 0.0f}, nullptr, nullptr))),
    neverFails(onlyAfter(Condition::AfterRead, temporary(443, "Vesko.SLAM.Stereo.Calibration.principal_point",
                                                         TEMPORARY(principalPoint), {0.0f, 0.0f}, nullptr, nullptr))),
    neverFails(onlyAfter(Condition::AfterRead,
                         temporary(444, "Vesko.SLAM.Stereo.Calibration.radial_distortion", TEMPORARY(distortion),
                                   {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}, nullptr, setStereoCamera))),
    neverFails(temporary(445, "Vesko.SLAM.Stereo.Rig.pose", TEMPORARY(pose), {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
                         nullptr, setRigFromPose)),
    neverFails(
        onlyAfter(Condition::AfterAbsent, temporary(446, "Vesko.SLAM.Stereo.Rig.translation", TEMPORARY(translation),
                                                    {0.0f, 0.0f, 0.0f}, nullptr, nullptr))),
    neverFails(onlyAfter(Condition::AfterRead, temporary(447, "Vesko.SLAM.Stereo.Rig.rotation", TEMPORARY(rotation),
                                                         {0.0f, 0.0f, 0.0f}, nullptr, setRigFromRotationVector))),
    key(448, "Vesko.SLAM.Mapper.LargeMapCreationTest.enabled", FIELD(Mapper.LargeMapCreationTest.enabled), false),
    key(449, "Vesko.SLAM.Mapper.LargeMapCreationTest.maxKeyframes", FIELD(Mapper.LargeMapCreationTest.maxKeyframes),
        200),
    key(450, "Vesko.SLAM.Mapper.LargeMapCreationTest.keyframeSteps", FIELD(Mapper.LargeMapCreationTest.keyframeSteps),
        5, nullptr, applyLargeMapCreationTest),

};

#undef FIELD
#undef TEMPORARY

// Checked while compiling, so a misnumbered row stops the build. The keys run from 1 to 450; fixed
// rows have no number, while a second read of a name, such as key 101, has its own. A row inserted
// in the middle means renumbering those after it. The order is more than neatness: sums, clamps
// and derived values rely on their source keys coming earlier, and onlyAfter rows rely on the row
// before them.
static_assert(inReadOrder(kKeys), "the keys stand in read order, numbered without gaps");

}  // namespace

// The way to the table from outside, as kKeys lies in the unnamed namespace. The view copies
// nothing: it refers to an array with static storage, so it stays valid for the whole run, and its
// const elements let callers read the rows but not change them. It includes the fixed rows, so its
// length is greater than the highest key number.
AR::Common::ArrayView<const ConfigKey> configKeys() { return rows(kKeys); }

}  // namespace ConfigKeyTable
}  // namespace SLAM
