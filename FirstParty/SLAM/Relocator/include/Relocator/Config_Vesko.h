// The relocaliser's configuration record: the "Vesko.Relocator" settings, the
// keypoint detector's configuration last. Filled by Relocator::ConfigDefault,
// then overridden by Relocator::ConfigFromXML; Relocator::Relocator::init
// copies it and the feature set's detector keeps referring to the detector part.
#ifndef RELOCATOR_CONFIG_VESKO_H
#define RELOCATOR_CONFIG_VESKO_H

#include "AR/CV/FASTHarris.h"
#include "AR/Common/String.h"

#include <cstdint>

namespace Relocator {

// No constructor of its own: ConfigDefault::set fills a fresh record before
// anything reads it. Field names follow the keys without "Vesko.Relocator.".
struct Config_Vesko {
    bool synchronousModeEnabled;
    bool enabled;
    int32_t delayFrames;
    int32_t maxSimultaneousTargets;
    struct PoseEstimatorSettings {
        float outlierRate;
        uint32_t minIterations;
        uint32_t maxIterations;
        uint32_t minInliers;
        bool testSetIsFullSet;
        bool ransacFilterById;
    } PoseEstimator;
    struct FeaturesSettings {
        bool extractLevel2Features;
        bool filterByOrientation;
        bool filterDuplicates;
        bool useNFT4Features;
        bool testPoseUsingTracker;
        int32_t delayFrames;
        int32_t maxTargetsDetectedPerFrame;
        bool useCenterPointVoting;
        int32_t numTargetsToVoteFor;
        bool dumpCorrespondenceData;
        AR::Common::String correspondenceOutputPath;
    } Features;
    // Mode code, levels, the two keyless thresholds and the keyed one
    // (fastThreshold[2]), Harris threshold, maxima, the dynamic settings with
    // the keyless gradient switch, the keyless text and flag.
    AR::CV::FASTHarris::CONFIG KeypointDetector;
};

}  // namespace Relocator

#endif
