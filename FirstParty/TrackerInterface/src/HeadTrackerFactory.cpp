/*
 * Picks one creation function from a process-wide table by reading up to two switches in the first
 * node, runs it, then sets up time-stamp validation on the result from that same node. The table
 * sits behind a mutex, and creation works on a copy of it, so the lock is not held while a tracker
 * is being built. Ownership of the finished tracker passes to the caller.
 */
#include "TrackerInterface/HeadTrackerFactory.h"

#include "AR/Common/ConfigKeyTable.h"
#include "AR/Common/String.h"
#include "VIO/trackers/SensorFusionCore.h"
#include "VIO/trackers/Tracker3_5Core.h"
#include "VIOCalib/camera/CalibrationMain.h"

#include <mutex>

namespace TrackerInterface {

namespace {

std::mutex& creatorsMutex() {
    static std::mutex mutex;
    return mutex;
}

// Filled with the default functions at first use. Hold creatorsMutex() while using the returned
// reference, since setCreators() overwrites the table in place.
HeadTrackerFactory::Creators& creatorTable() {
    static HeadTrackerFactory::Creators creators = HeadTrackerFactory::defaultCreators();
    return creators;
}

}  // namespace

HeadTrackerFactory::Creators HeadTrackerFactory::defaultCreators() {
    Creators creators;
    creators.calibrationTool = &VIOCalib::DetectPatternsInImageStreamAndCalibrate::createMethod;
    creators.tracker3_5 = &VIO::Tracker3_5Core::createMethod;
    creators.sensorFusion = &VIO::SensorFusionCore::createMethod;
    return creators;
}

void HeadTrackerFactory::setCreators(const Creators& creators) {
    std::lock_guard<std::mutex> lock(creatorsMutex());
    creatorTable() = creators;
}

HeadTrackerFactory::Creators HeadTrackerFactory::getCreators() {
    std::lock_guard<std::mutex> lock(creatorsMutex());
    return creatorTable();
}

HeadTrackerInterface* HeadTrackerFactory::createTracker(const AR::Common::ConfigNode& first,
                                                        const AR::Common::ConfigNode& second,
                                                        const VIO::WarmStartParams* warmStart) {
    const Creators creators = getCreators();
    bool calibration = false;
    if (AR::Common::ConfigKeyTable::readOne(first, "VIOCalib.enabled", calibration) ==
        AR::Common::ParseResult::ParseError)
        return nullptr;
    // Calibration wins outright: once it is on, the 3.5 switch is not even read, so a bad value
    // there cannot fail the call. A null entry gives null and does not fall through to another
    // tracker.
    if (calibration) return creators.calibrationTool ? creators.calibrationTool(first) : nullptr;
    bool tracker3_5 = false;
    if (AR::Common::ConfigKeyTable::readOne(first, "Tracker3_5.enabled", tracker3_5) ==
        AR::Common::ParseResult::ParseError)
        return nullptr;
    if (tracker3_5) return creators.tracker3_5 ? creators.tracker3_5(first, second, warmStart) : nullptr;
    return creators.sensorFusion ? creators.sensorFusion(first, second, warmStart) : nullptr;
}

HeadTrackerInterface* HeadTrackerFactory::create(const AR::Common::ConfigNode& first,
                                                 const AR::Common::ConfigNode& second,
                                                 const VIO::WarmStartParams* warmStart) {
    HeadTrackerInterface* tracker = createTracker(first, second, warmStart);
    if (!tracker) return nullptr;
    // The tracker already exists when its validation settings are read, so a bad setting has to
    // delete it here. The virtual destructor makes that work through the base pointer.
    if (!tracker->initTimestampValidation(first)) {
        delete tracker;
        return nullptr;
    }
    return tracker;
}

}  // namespace TrackerInterface
