// The tracker's record of one feature in one camera during one tracking call:
// per level the return code, the candidate matches and the accepted one, the
// prediction and warp figures of each level, and the warp from the current view
// to the feature's reference view. Written by the tracker's per-feature workers,
// each record by one worker at a time.
#ifndef VIO_FEATURETRACKSTATS_H
#define VIO_FEATURETRACKSTATS_H

#include <cstdint>

#include "AR/Common/SmallVector.h"
#include "AR/Common/String.h"
#include "VIO/common/SensorFusionTypes.h"

namespace VIO {

class FeatureBase;

class FeatureTrackStats {
public:
    // How a feature ended a tracking level.
    enum TRACK_RETCODE : uint8_t {
        NO_OBSERVATION = 0,
        UNSTABLE_DISTORTION = 1,
        OUT_OF_IMAGE = 2,
        UNSTABLE_WARPING_MAT = 3,
        FAILED_GET_SEARCH_SCALE = 4,
        BAD_WARP_MAT = 5,
        FAILED_WARPING = 6,
        AMBIGUOUS = 7,
        LOW_NCC = 8,
        POINT_OUT_OF_VIEW = 9,
        BACKFACING_PATCH = 10,
        FAILED_AT_HIGHER_LEVEL = 11,
        AREA_TOO_LARGE = 12,
        CLIPPING = 13,
        NO_GOOD_MATCH = 14,
        HIGH_MEAN_RATIO = 15,
        HIGH_CONTRAST_RATIO = 16,
        LOW_PATCH_CONTRAST = 17,
        LOW_IMAGE_CONTRAST = 18,
        INVALID_METHOD = 19,
        INVALID_SEARCH_REGION = 20,
        BEX_ERROR = 21,
        UNKNOWN_ERROR_CODE = 22,
        KVE_MATCH_LOWSCORE = 23,
        KVE_MATCH_AMBIGUOUS = 24,
        KVE_EPIPOLARLINE_FAIL = 25,
        SUCCESS = 26
    };
    static constexpr uint32_t NUM_RETCODES = 27;

    // One candidate match in level-0 units.
    struct Correspondence {
        float score;  // NCC times 128
        // 10000.0 in every correspondence the tracker makes; nothing reads it.
        float distance;
        V2 pos;    // pixels
        M2x2 cov;  // pixels squared
    };

    struct CorrespondencesInfo {
        AR::Common::SmallVector<Correspondence, 8> correspondences;
        uint8_t retcode;
        int32_t inlierIdx;  // -1: none
        // The measurement's pixel noise variance times this (a match in a glare,
        // or across a blur one camera of the pair has and the other not).
        float noiseVarianceScale = 1.0f;
    };

    struct LevelPrediction {
        float warpSkewness;
        V2 predictedPos;  // search centre, level-0 pixels
        // The area of one pixel of this level in reference level-0 pixels.
        float scaleSquare;
    };

    // Empties every level's correspondences and then the levels themselves.
    void reset();

    // The code's name; "Unhandled enum value" (with an assertion report) for any other value.
    static AR::Common::String trackRetCodeToString(TRACK_RETCODE code);
    // The code of a patch matcher's (or the accelerator's) error carried by a
    // non-positive score.
    static TRACK_RETCODE patchMatchResultToTrackRetcode(float score);

    AR::Common::SmallVector<CorrespondencesInfo, 3> corrsInfos;  // index = level
    int32_t lastSuccessfulTrackLevel;                          // -1: none yet
    FeatureBase* feature;
    bool warpValid;
    // From current-image pixel offsets to reference pixel offsets at the feature, level 0.
    M2x2 inverseWarp;
    LevelPrediction levelPredictions[3];
};

}  // namespace VIO

#endif
