// Detects loops on the asynchronous thread (asking the relocator's loop
// detector whether a keyframe sees a part of the map it shares no points with)
// and closes a detected loop on the mapper thread. Until its work is built the
// task stays disabled and never reports a loop.
#ifndef SLAM_MAPPER_LOOPCLOSER_H
#define SLAM_MAPPER_LOOPCLOSER_H

#include "SLAM/Mapper/AsynchronousMapperTask.h"

#include "SLAM/Config_Vesko.h"
#include "SLAM/MapId.h"
#include "SLAM/SourceMap.h"

#include "Relocator/ILoopDetector.h"

#include "AR/Common/SmartPtr.h"

namespace SLAM {
namespace Mapper {

class LoopCloser : public AsynchronousMapperTask {
public:
    explicit LoopCloser(Config_Vesko& configuration)
        : config(configuration), loopDetected(false), succeeded(false), connector(false) {}

    SLAM_MAPPER_DECLARE_TYPE;

    const char* getTaskName() override { return "loopDetector"; }
    float estimatePriority(const MapSummary&) override { return 0.0f; }
    bool isEnabled() override { return false; }

    // Mapper thread, source-map mutex held.
    void closeLoop(SourceMap*) { succeeded = false; }

    bool isLoopDetected() const { return loopDetected; }
    void clearLoopDetected() { loopDetected = false; }
    const MapId& getLoopMapId() const { return loopMapId; }
    bool hasSucceeded() const { return succeeded; }
    // The closing joined two parts of the map rather than closing a loop.
    bool isMapConnector() const { return connector; }

    // Counted; the previous detector is let go.
    void setLoopDetector(const AR::Common::SmartPtr<Relocator::ILoopDetector>& detector) { loopDetector = detector; }
    Relocator::ILoopDetector* getLoopDetector() const { return loopDetector.get(); }

private:
    Config_Vesko& config;
    AR::Common::SmartPtr<Relocator::ILoopDetector> loopDetector;
    bool loopDetected;
    MapId loopMapId;
    bool succeeded;
    bool connector;
};

}  // namespace Mapper
}  // namespace SLAM

#endif
