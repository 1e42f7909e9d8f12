// The relocaliser's configuration table.
#include "ConfigKeyTable.h"

#include "AR/CV/FASTHarris.h"
#include "AR/Common/LogError.h"
#include "AR/Common/StringTool.h"

#include <cstddef>
#include <type_traits>
#include <utility>

namespace Relocator {
namespace ConfigKeyTable {

namespace {

template <class T>
struct KindOf;
template <>
struct KindOf<bool> : std::integral_constant<Kind, Kind::Bool> {};
template <>
struct KindOf<int32_t> : std::integral_constant<Kind, Kind::Int> {};
template <>
struct KindOf<uint32_t> : std::integral_constant<Kind, Kind::Unsigned> {};
template <>
struct KindOf<float> : std::integral_constant<Kind, Kind::Float> {};
template <>
struct KindOf<AR::Common::String> : std::integral_constant<Kind, Kind::Text> {};
template <>
struct KindOf<uint8_t> : std::integral_constant<Kind, Kind::ModeCode> {};

// The kind follows the member's declared type.
#define FIELD(member)                                                                              \
    KindOf<std::remove_reference_t<decltype(std::declval<Config_Vesko&>().member)>>::value,      \
        [](Config_Vesko& c) -> void* { return &c.member; }

const char* const kModeHelp = "Keypoint extraction mode: <SCENE> or OBJECT";
const char* const kFastThresholdHelp = "Fixed value for FAST corner detection - ony used if dynamic.enabled is false!";

const uint8_t kScene = AR::CV::FASTHarris::SCENE;
const uint8_t kObject = AR::CV::FASTHarris::OBJECT;

#define K "Vesko.Relocator."
const ConfigKey kKeys[] = {
    {1, K "enabled", FIELD(enabled), 1, nullptr, nullptr, Handling::None},
    {2, K "synchronousModeEnabled", FIELD(synchronousModeEnabled), 0, nullptr, nullptr, Handling::None},
    {3, K "delayFrames", FIELD(delayFrames), 5, nullptr, nullptr, Handling::None},
    {4, K "maxSimultaneousTargets", FIELD(maxSimultaneousTargets), 1, nullptr, nullptr, Handling::None},
    {5, K "PoseEstimator.outlierRate", FIELD(PoseEstimator.outlierRate), 0.75, nullptr, nullptr, Handling::None},
    {6, K "PoseEstimator.minIterations", FIELD(PoseEstimator.minIterations), 50, nullptr, nullptr, Handling::None},
    {7, K "PoseEstimator.maxIterations", FIELD(PoseEstimator.maxIterations), 500, nullptr, nullptr, Handling::None},
    {8, K "PoseEstimator.minInliers", FIELD(PoseEstimator.minInliers), 18, nullptr, nullptr, Handling::None},
    {9, K "PoseEstimator.testSetIsFullSet", FIELD(PoseEstimator.testSetIsFullSet), 0, nullptr, nullptr,
     Handling::None},
    {10, K "PoseEstimator.ransacFilterById", FIELD(PoseEstimator.ransacFilterById), 0, nullptr, nullptr,
     Handling::None},
    {11, K "Features.delayFrames", FIELD(Features.delayFrames), 5, nullptr, nullptr, Handling::None},
    {12, K "Features.testPoseUsingTracker", FIELD(Features.testPoseUsingTracker), 1, nullptr, nullptr,
     Handling::None},
    {13, K "Features.extractLevel2Features", FIELD(Features.extractLevel2Features), 0, nullptr, nullptr,
     Handling::None},
    {14, K "Features.filterByOrientation", FIELD(Features.filterByOrientation), 0, nullptr, nullptr, Handling::None},
    {15, K "Features.filterDuplicates", FIELD(Features.filterDuplicates), 0, nullptr, nullptr, Handling::None},
    {16, K "Features.useCenterPointVoting", FIELD(Features.useCenterPointVoting), 0, nullptr, nullptr,
     Handling::None},
    {17, K "Features.numTargetsToVoteFor", FIELD(Features.numTargetsToVoteFor), 3, nullptr, nullptr, Handling::None},
    {18, K "Features.useNFT4Features", FIELD(Features.useNFT4Features), 1, nullptr, nullptr, Handling::None},
    {19, K "Features.maxTargetsDetectedPerFrame", FIELD(Features.maxTargetsDetectedPerFrame), 2, nullptr, nullptr,
     Handling::None},
    {20, K "Features.dumpCorrespondenceData", FIELD(Features.dumpCorrespondenceData), 0, nullptr, nullptr,
     Handling::None},
    {21, K "Features.correspondenceOutputPath", FIELD(Features.correspondenceOutputPath), 0, ".", nullptr,
     Handling::None},
    {22, K "KeypointDetector.mode", FIELD(KeypointDetector.mode), kScene, nullptr, kModeHelp, Handling::None},
    {23, K "KeypointDetector.fastThreshold", FIELD(KeypointDetector.fastThreshold[2]), 80, nullptr,
     kFastThresholdHelp, Handling::CopyToKeylessThresholds},
    {24, K "KeypointDetector.harrisThreshold", FIELD(KeypointDetector.harrisThreshold), 2000, nullptr, nullptr,
     Handling::None},
    {25, K "KeypointDetector.numLevels", FIELD(KeypointDetector.numLevels), 2, nullptr, nullptr, Handling::None},
    {26, K "KeypointDetector.Dynamic.enabled", FIELD(KeypointDetector.Dynamic.enabled), 1, nullptr, nullptr,
     Handling::None},
    {27, K "KeypointDetector.Dynamic.lowSigma", FIELD(KeypointDetector.Dynamic.lowSigma), 5, nullptr, nullptr,
     Handling::None},
    {28, K "KeypointDetector.Dynamic.lowBarrier", FIELD(KeypointDetector.Dynamic.lowBarrier), 15, nullptr, nullptr,
     Handling::None},
    {29, K "KeypointDetector.Dynamic.medSigma", FIELD(KeypointDetector.Dynamic.medSigma), 15, nullptr, nullptr,
     Handling::None},
    {30, K "KeypointDetector.Dynamic.medBarrier", FIELD(KeypointDetector.Dynamic.medBarrier), 25, nullptr, nullptr,
     Handling::None},
    {31, K "KeypointDetector.Dynamic.highSigma", FIELD(KeypointDetector.Dynamic.highSigma), 40, nullptr, nullptr,
     Handling::None},
    {32, K "KeypointDetector.Dynamic.highBarrier", FIELD(KeypointDetector.Dynamic.highBarrier), 35, nullptr,
     nullptr, Handling::None},
    {33, K "KeypointDetector.Dynamic.boostSparseCells", FIELD(KeypointDetector.Dynamic.boostSparseCells), 0,
     nullptr, nullptr, Handling::None},
    {34, K "KeypointDetector.maxPointsPerCell", FIELD(KeypointDetector.maxPointsPerCell), -1, nullptr, nullptr,
     Handling::None},
    {35, K "KeypointDetector.maxPoints", FIELD(KeypointDetector.maxPoints), 400, nullptr, nullptr, Handling::None},
    // Keyless fields: the thresholds of three- and two-level detection, and the
    // switch that takes the dynamic threshold's gradient on the coarser level.
    {0, nullptr, FIELD(KeypointDetector.fastThreshold[0]), 17, nullptr, nullptr, Handling::None},
    {0, nullptr, FIELD(KeypointDetector.fastThreshold[1]), 60, nullptr, nullptr, Handling::None},
    {0, nullptr, FIELD(KeypointDetector.Dynamic.gradientOnCoarserLevel), 1, nullptr, nullptr, Handling::None},
};
#undef K
#undef FIELD

struct ModeName {
    const char* name;
    uint8_t code;
};
const ModeName kModeNames[] = {{"SCENE", kScene}, {"OBJECT", kObject}};

}  // namespace

const char* const MODE_START_NAME = "SCENE";

AR::Common::ArrayView<const ConfigKey> configKeys() {
    return AR::Common::ArrayView<const ConfigKey>(kKeys, sizeof(kKeys) / sizeof(kKeys[0]));
}

void assignDefault(const ConfigKey& row, Config_Vesko& cfg) {
    void* at = row.at(cfg);
    switch (row.kind) {
        case Kind::Bool:
            *static_cast<bool*>(at) = row.value != 0;
            break;
        case Kind::Int:
            *static_cast<int32_t*>(at) = static_cast<int32_t>(row.value);
            break;
        case Kind::Unsigned:
            *static_cast<uint32_t*>(at) = static_cast<uint32_t>(row.value);
            break;
        case Kind::Float:
            *static_cast<float*>(at) = static_cast<float>(row.value);
            break;
        case Kind::Text:
            *static_cast<AR::Common::String*>(at) = AR::Common::String(row.text);
            break;
        case Kind::ModeCode:
            *static_cast<uint8_t*>(at) = static_cast<uint8_t>(row.value);
            break;
    }
}

uint8_t modeCode(const AR::Common::String& name) {
    for (const ModeName& m : kModeNames)
        if (AR::Common::StringTool::isStringIdenticalIgnoreCase(name.c_str(), m.name)) return m.code;
    return 0;
}

}  // namespace ConfigKeyTable
}  // namespace Relocator
