// The base of the tasks that the mapper thread runs after a cycle that added
// keyframes, with the source-map mutex held: each gets the first map, fills its
// event record's counters while it runs and reports the keyframes and map
// points it changed to the slice listener, when there is one.
#ifndef SLAM_MAPPER_SYNCHRONOUSTASK_H
#define SLAM_MAPPER_SYNCHRONOUSTASK_H

#include "SLAM/map/KPI.h"
#include "SLAM/common/Logger.h"
#include "SLAM/map/SourceMap.h"
#include "SLAM/map/SourceMapSliceListener.h"

namespace SLAM {
namespace Mapper {

class SynchronousTask {
public:
    SynchronousTask();
    virtual ~SynchronousTask();
    SynchronousTask(const SynchronousTask&) = delete;
    SynchronousTask& operator=(const SynchronousTask&) = delete;

    virtual void execute(SourceMap* sourceMap) = 0;
    // Used in logs, in the KPI record and to pick the tasks whose result is
    // exported.
    virtual const char* getName() = 0;
    virtual bool isEnabled() = 0;

    // Takes a reference on the new logger and lets the old one go.
    void setLogger(Logger* newLogger) { logger = newLogger; }
    Logger* getLogger() const { return logger.get(); }
    SyncEvent& getEvent() { return event; }
    void setSliceListener(SourceMapSliceListener* listener) { sliceListener = listener; }
    SourceMapSliceListener* getSliceListener() const { return sliceListener; }

protected:
    Logger::Ptr logger;
    SyncEvent event;
    SourceMapSliceListener* sliceListener;
};

}  // namespace Mapper
}  // namespace SLAM

#endif
