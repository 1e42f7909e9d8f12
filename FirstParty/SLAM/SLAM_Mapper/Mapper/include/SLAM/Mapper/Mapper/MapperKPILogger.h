// The back end's KPI lines: one comma-separated line per applied map command,
// per change of the command queue and per keyframe insertion, and lines for
// the statistics of some tasks. Lines go to "KPILogger_BackEnd.txt", to the
// program log (after the word SLAM_KPI_BE), or both, as configured. Any thread
// may log: the log mutex makes each line whole; the file mutex guards the
// opening of the file and is taken inside the log mutex.
#ifndef SLAM_MAPPER_MAPPERKPILOGGER_H
#define SLAM_MAPPER_MAPPERKPILOGGER_H

#include "SLAM/Mapper/ICPBundleAdjuster/ICPBundlerStats.h"
#include "SLAM/Mapper/Mapper/MapCommandManager.h"
#include "SLAM/Mapper/Mapper/MapperKPIStats.h"

#include "SLAM/config/Config_Vesko.h"

#include "AR/Common/Mutex.h"
#include "AR/Common/RefCounterT.h"

#include <cstddef>
#include <cstdio>
#include <memory>

namespace SLAM {
namespace Mapper {

class MapperKPILogger : public AR::Common::RefCounterT<AR::Common::RefCounterHelper::AccessProtector_ThreadSafe> {
public:
    static constexpr size_t LINE_BUFFER_SIZE = 4096;
    // Bits of the configured target mask.
    static constexpr uint32_t TARGET_FILE = 1;
    static constexpr uint32_t TARGET_CONSOLE = 2;

    // Keeps the KPI-logger settings of config; opens nothing.
    explicit MapperKPILogger(const Config_Vesko& config);
    ~MapperKPILogger() override;
    MapperKPILogger(const MapperKPILogger&) = delete;
    MapperKPILogger& operator=(const MapperKPILogger&) = delete;

    void logTask(const TaskStats& stats);
    void logCommand(const MapCommandStats& stats);
    void logICPBAStats(const ICPBundlerStats& stats);
    void logKeyframeCreationBGStats(const KeyframeCreationBGStats& stats);
    void logKFremoveStats(const KeyframeRemoverStats& stats);
    // time: seconds since start-up; change: 1 queued, 0 taken.
    void logMapExtensionQueueChanges(double time, size_t queueSize, int change);
    void logMapDensifierStats(const MapDensifierStats& stats);

    // True when the back-end file is open (opening it when needed).
    bool openLogFiles();
    // "mm:ss.mmm" of the seconds since start-up; returns the text length.
    int getTimeStamp(char* buffer, int size) const;
    static int formatTimeStamp(double seconds, char* buffer, int size);
    // Close the file; call when no thread logs any more.
    void shutDown();
    void closeLogFiles();

private:
    // Writes the line in the buffer to the configured targets (log mutex held).
    void emitLine();
    bool wantsFile() const;
    bool wantsConsole() const;

    const Config_Vesko::KPILoggerSettings* settings;
    AR::Common::Mutex logMutex;
    AR::Common::Mutex fileMutex;
    std::unique_ptr<char[]> line;
    FILE* file;
};

}  // namespace Mapper
}  // namespace SLAM

#endif
