// Chooses and creates the library's tracker from the tracker configuration:
// the calibration tool when "VIOCalib.enabled" is true, else the 3.5 tracker
// when "Tracker3_5.enabled" is true, else the default sensor-fusion tracker. A
// switch that is present but unparsable yields no tracker.
//
// The table of creation functions starts with the trackers this library has
// (the calibration tool, the default tracker and the slice-map tracker, which
// fails its start-up until the mapping side exists); tests may replace it. A kind without a creation
// function yields no tracker.
#ifndef TRACKERINTERFACE_HEADTRACKERFACTORY_H
#define TRACKERINTERFACE_HEADTRACKERFACTORY_H

#include "AR/Common/ConfigNode.h"
#include "TrackerInterface/HeadTrackerInterface.h"

namespace TrackerInterface {

class HeadTrackerFactory {
public:
    // Each returns an owning pointer to an initialised tracker, or null.
    typedef HeadTrackerInterface* (*CalibrationToolCreator)(const AR::Common::ConfigNode& first);
    typedef HeadTrackerInterface* (*TrackerCreator)(const AR::Common::ConfigNode& first,
                                                    const AR::Common::ConfigNode& second,
                                                    const VIO::WarmStartParams* warmStart);
    struct Creators {
        CalibrationToolCreator calibrationTool = nullptr;  // VIOCalib::DetectPatternsInImageStreamAndCalibrate
        TrackerCreator tracker3_5 = nullptr;               // VIO::Tracker3_5Core
        TrackerCreator sensorFusion = nullptr;             // VIO::SensorFusionCore
    };

    // The trackers built into the library.
    static Creators defaultCreators();
    // Replaces the creation functions; call before the first create().
    static void setCreators(const Creators& creators);
    static Creators getCreators();

    // A ready tracker with time-stamp validation set up, or null.
    static HeadTrackerInterface* create(const AR::Common::ConfigNode& first, const AR::Common::ConfigNode& second,
                                        const VIO::WarmStartParams* warmStart);
    // The choice and construction alone.
    static HeadTrackerInterface* createTracker(const AR::Common::ConfigNode& first,
                                               const AR::Common::ConfigNode& second,
                                               const VIO::WarmStartParams* warmStart);
};

}  // namespace TrackerInterface

#endif
