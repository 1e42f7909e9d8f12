// The relocaliser's configuration table.
#include "ConfigKeyTable.h"

#include "AR/CV/FASTHarris.h"

namespace Relocator {
namespace ConfigKeyTable {

namespace {

using namespace AR::Common::ConfigKeyTable;
// These two names hide the library templates of the same name, which the using directive makes
// visible only as if at global scope. Below, Reading and Enumeration therefore mean the ones bound
// to this configuration type.
typedef AR::Common::ConfigKeyTable::Reading<Config_Vesko, Temporaries> Reading;
typedef AR::Common::ConfigKeyTable::Enumeration<Config_Vesko, Temporaries> Enumeration;

// Both macros are undefined again after the table, so these short names cannot reach later code.
#define FIELD(member) AR_CONFIG_FIELD(Config_Vesko, Temporaries, member)
#define TEMPORARY(member) AR_CONFIG_TEMPORARY(Config_Vesko, Temporaries, member)

constexpr const char* kModeHelp = "Keypoint extraction mode: <SCENE> or OBJECT";
constexpr const char* kFastThresholdHelp = "Fixed value for FAST corner detection - ony used if dynamic.enabled is false!";

// These must stay compile-time constants, because the constexpr name list and key table are built
// from them.
const uint8_t kScene = AR::CV::FASTHarris::SCENE;
const uint8_t kObject = AR::CV::FASTHarris::OBJECT;

// The read value also goes into the two keyless thresholds before it.
bool copyToKeylessThresholds(const Reading& r) {
    // A key that was not read changes nothing, so the other two thresholds keep their separate
    // values instead of both taking the third one's.
    if (!r.wasRead()) return true;
    // Key 23 is bound to element 2, which holds the read value by now. With 50 in the file, all
    // three elements become 50 in place of the built-in 17, 60 and 80.
    int32_t* thresholds = r.cfg.KeypointDetector.fastThreshold;
    thresholds[0] = thresholds[2];
    thresholds[1] = thresholds[2];
    return true;
}

// The name starts as SCENE, so an absent key sets SCENE too; a name that is
// neither keeps the code.
constexpr EnumeratedName kModes[] = {{"SCENE", kScene}, {"OBJECT", kObject}};
// Case is ignored, so "object" selects kObject just as "OBJECT" does.
constexpr Enumeration kMode =
    enumeration(kModes, FIELD(KeypointDetector.mode), NameCase::Ignored, NameApplied::Always, UnknownName::KeepsCode);

// The prefix joins the next literal at compile time: K "enabled" becomes
// "Vesko.Relocator.enabled".
#define K "Vesko.Relocator."
// The row order carries meaning. The fixed mode row stands ahead of key 22 so that the code has a
// value before the name is applied, and that value is what an unknown name keeps. Fixed rows carry
// no number and so take no place in the count.
constexpr ConfigKey kKeys[] = {
    key(1, K "enabled", FIELD(enabled), true),
    key(2, K "synchronousModeEnabled", FIELD(synchronousModeEnabled), false),
    key(3, K "delayFrames", FIELD(delayFrames), 5),
    key(4, K "maxSimultaneousTargets", FIELD(maxSimultaneousTargets), 1),
    key(5, K "PoseEstimator.outlierRate", FIELD(PoseEstimator.outlierRate), 0.75f),
    key(6, K "PoseEstimator.minIterations", FIELD(PoseEstimator.minIterations), 50u),
    key(7, K "PoseEstimator.maxIterations", FIELD(PoseEstimator.maxIterations), 500u),
    key(8, K "PoseEstimator.minInliers", FIELD(PoseEstimator.minInliers), 18u),
    key(9, K "PoseEstimator.testSetIsFullSet", FIELD(PoseEstimator.testSetIsFullSet), false),
    key(10, K "PoseEstimator.ransacFilterById", FIELD(PoseEstimator.ransacFilterById), false),
    key(11, K "Features.delayFrames", FIELD(Features.delayFrames), 5),
    key(12, K "Features.testPoseUsingTracker", FIELD(Features.testPoseUsingTracker), true),
    key(13, K "Features.extractLevel2Features", FIELD(Features.extractLevel2Features), false),
    key(14, K "Features.filterByOrientation", FIELD(Features.filterByOrientation), false),
    key(15, K "Features.filterDuplicates", FIELD(Features.filterDuplicates), false),
    key(16, K "Features.useCenterPointVoting", FIELD(Features.useCenterPointVoting), false),
    key(17, K "Features.numTargetsToVoteFor", FIELD(Features.numTargetsToVoteFor), 3),
    key(18, K "Features.useNFT4Features", FIELD(Features.useNFT4Features), true),
    key(19, K "Features.maxTargetsDetectedPerFrame", FIELD(Features.maxTargetsDetectedPerFrame), 2),
    key(20, K "Features.dumpCorrespondenceData", FIELD(Features.dumpCorrespondenceData), false),
    key(21, K "Features.correspondenceOutputPath", FIELD(Features.correspondenceOutputPath), "."),
    fixed(FIELD(KeypointDetector.mode), kScene),
    named(22, K "KeypointDetector.mode", TEMPORARY(text), "SCENE", kMode, kModeHelp),
    key(23, K "KeypointDetector.fastThreshold", FIELD(KeypointDetector.fastThreshold[2]), 80, kFastThresholdHelp,
        copyToKeylessThresholds),
    key(24, K "KeypointDetector.harrisThreshold", FIELD(KeypointDetector.harrisThreshold), 2000),
    key(25, K "KeypointDetector.numLevels", FIELD(KeypointDetector.numLevels), 2),
    key(26, K "KeypointDetector.Dynamic.enabled", FIELD(KeypointDetector.Dynamic.enabled), true),
    key(27, K "KeypointDetector.Dynamic.lowSigma", FIELD(KeypointDetector.Dynamic.lowSigma), 5),
    key(28, K "KeypointDetector.Dynamic.lowBarrier", FIELD(KeypointDetector.Dynamic.lowBarrier), 15),
    key(29, K "KeypointDetector.Dynamic.medSigma", FIELD(KeypointDetector.Dynamic.medSigma), 15),
    key(30, K "KeypointDetector.Dynamic.medBarrier", FIELD(KeypointDetector.Dynamic.medBarrier), 25),
    key(31, K "KeypointDetector.Dynamic.highSigma", FIELD(KeypointDetector.Dynamic.highSigma), 40),
    key(32, K "KeypointDetector.Dynamic.highBarrier", FIELD(KeypointDetector.Dynamic.highBarrier), 35),
    key(33, K "KeypointDetector.Dynamic.boostSparseCells", FIELD(KeypointDetector.Dynamic.boostSparseCells), false),
    key(34, K "KeypointDetector.maxPointsPerCell", FIELD(KeypointDetector.maxPointsPerCell), -1),
    key(35, K "KeypointDetector.maxPoints", FIELD(KeypointDetector.maxPoints), 400),
    // Keyless fields: the thresholds of three- and two-level detection, and the
    // switch that takes the dynamic threshold's gradient on the coarser level.
    fixed(FIELD(KeypointDetector.fastThreshold[0]), 17),
    fixed(FIELD(KeypointDetector.fastThreshold[1]), 60),
    fixed(FIELD(KeypointDetector.Dynamic.gradientOnCoarserLevel), true),
};
#undef K
#undef FIELD
#undef TEMPORARY

// A key put between 11 and 12 has to become 12, and each later one moves up by one; a gap or a
// repeated number stops the build.
static_assert(inReadOrder(kKeys), "the keys stand in read order, numbered without gaps");

}  // namespace

// The view points at an array with static storage, so it stays valid for the whole run and the
// caller has nothing to free.
AR::Common::ArrayView<const ConfigKey> configKeys() { return rows(kKeys); }

}  // namespace ConfigKeyTable
}  // namespace Relocator
