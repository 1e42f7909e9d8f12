/*
 * Formats mapper statistics as comma-separated text lines and sends them to a file, the console
 * log or both, as the target mask says. The log methods share one line buffer: each returns at
 * once if logging is disabled, otherwise locks logMutex, fills the buffer and calls emitLine()
 * before unlocking. The file is opened when the first line needs it, and fileMutex is taken inside
 * logMutex, never the other way round.
 */
#include "SLAM/Mapper/Mapper/MapperKPILogger.h"

#include "AR/Common/Logger.h"
#include "AR/Common/TimeStamp.h"
#include "arFile.h"

#include <cmath>
#include <cstdio>

namespace SLAM {
namespace Mapper {

namespace {

const char* const kHeader =
    "taskName, startTime, executionTime, wasInterrupted, numKeyframes, numMappoints, numApproxObservations";

constexpr int kTimeStampSize = 32;

}  // namespace

MapperKPILogger::MapperKPILogger(const Config_Vesko& config)
    : settings(&config.KPILogger), line(new char[LINE_BUFFER_SIZE]), file(nullptr) {
    line[0] = '\0';
}

MapperKPILogger::~MapperKPILogger() { closeLogFiles(); }

// The two targets are separate bits of the mask, so a line can go to both or to neither.
bool MapperKPILogger::wantsFile() const { return (settings->targetMask & TARGET_FILE) != 0; }

bool MapperKPILogger::wantsConsole() const { return (settings->targetMask & TARGET_CONSOLE) != 0; }

// 75.25 s becomes "01:15.250". Minutes are not folded into hours, so 3725.5 s gives "62:05.500".
// Milliseconds are cut off rather than rounded, which keeps them below 1000.
int MapperKPILogger::formatTimeStamp(double t, char* buffer, int size) {
    const double whole = std::floor(t);
    const double fraction = t - whole;
    const int minutes = static_cast<int>(whole / 60.0);
    const int seconds = static_cast<int>(std::fmod(whole, 60.0));
    const int milliseconds = static_cast<int>(fraction * 1000.0);
    return std::snprintf(buffer, static_cast<size_t>(size), "%02d:%02d.%03d", minutes, seconds, milliseconds);
}

int MapperKPILogger::getTimeStamp(char* buffer, int size) const {
    return formatTimeStamp(AR::Common::TimeStamp::current().getAsSecondsSinceAppStartup(), buffer, size);
}

// Does nothing but report success if the file is already open. After a failed attempt file stays
// null, so the next line tries again. The header is written once per opening.
bool MapperKPILogger::openLogFiles() {
    if (!settings->enabled) return false;
    fileMutex.lock();
    if (!file) {
        const AR::Common::String path = settings->backEndFile.get();
        const ARFilePath record = {path.c_str(), nullptr};
        file = arFileOpen(&record, AR_FILE_WRITE | AR_FILE_CREATE | AR_FILE_TRUNCATE);
        AR_LOG_ERROR("Open SLAM backEndKPILogFilePath log file: [%s], success %d", path.c_str(), file ? 1 : 0);
        if (file) std::fprintf(file, "%s\n", kHeader);
    }
    const bool open = file != nullptr;
    fileMutex.unlock();
    return open;
}

// Belongs after the last logged line: a later one would open the file again with the truncate
// flag.
void MapperKPILogger::shutDown() { closeLogFiles(); }

void MapperKPILogger::closeLogFiles() {
    if (file) std::fclose(file);
    file = nullptr;
}

// The caller must hold logMutex, because the shared buffer is read here.
void MapperKPILogger::emitLine() {
    // A file that does not open drops the file line only: the console copy
    // is still written.
    if (wantsFile() && openLogFiles()) std::fprintf(file, "%s\n", line.get());
    if (wantsConsole()) AR_LOG_INFO("SLAM_KPI_BE %s", line.get());
}

void MapperKPILogger::logTask(const TaskStats& s) {
    if (!settings->enabled) return;
    logMutex.lock();
    char ts[kTimeStampSize];
    getTimeStamp(ts, kTimeStampSize);
    // snprintf cuts a line that exceeds the buffer and still terminates it. A null name is written
    // as an empty field, so the number of columns stays the same.
    std::snprintf(line.get(), LINE_BUFFER_SIZE, "%s,%s,%0.8f,%0.8f,%d,%lu,%lu,%lu", ts, s.taskName ? s.taskName : "",
                  s.startTime, s.executionTime, s.wasInterrupted ? 1 : 0, static_cast<unsigned long>(s.numKeyframes),
                  static_cast<unsigned long>(s.numMappoints), static_cast<unsigned long>(s.numApproxObservations));
    emitLine();
    logMutex.unlock();
}

void MapperKPILogger::logCommand(const MapCommandStats& s) {
    if (!settings->enabled) return;
    logMutex.lock();
    // Command lines carry no formatted time stamp in front; the name is the first field.
    std::snprintf(line.get(), LINE_BUFFER_SIZE, "%s,%0.8f,%0.8f,%d", s.name ? s.name : "", s.startTime, s.duration,
                  s.result);
    emitLine();
    logMutex.unlock();
}

void MapperKPILogger::logICPBAStats(const ICPBundlerStats& s) {
    if (!settings->enabled) return;
    logMutex.lock();
    char ts[kTimeStampSize];
    getTimeStamp(ts, kTimeStampSize);
    // The times are multiplied by 1000, so 0.0125 is written as 12.500000. The errors are written
    // unscaled.
    std::snprintf(line.get(), LINE_BUFFER_SIZE,
                  "TaskStats:ICPBundleAdjustment,%s,%0.8f,%0.8f,%d,%d,%d,%f,%f,%f,%f,%f,%f,%f,%f,%s", ts,
                  static_cast<double>(s.finalError), static_cast<double>(s.errorReduction),
                  static_cast<int>(s.iterations), static_cast<int>(s.numCameras), static_cast<int>(s.numObservations),
                  1000.0 * s.totalTime, 1000.0 * s.prepareTime, 1000.0 * s.optimizeTime, 1000.0 * s.observationTime,
                  1000.0 * s.reservedTime0, 1000.0 * s.reservedTime1, 1000.0 * s.reservedTime2,
                  1000.0 * s.copyBackTime, s.exitRequested ? "Y" : "N");
    emitLine();
    logMutex.unlock();
}

void MapperKPILogger::logKeyframeCreationBGStats(const KeyframeCreationBGStats& s) {
    if (!settings->enabled) return;
    logMutex.lock();
    char ts[kTimeStampSize];
    getTimeStamp(ts, kTimeStampSize);
    // The column order is w9, w10, w11, w0, w12; anything reading the log depends on it.
    std::snprintf(line.get(), LINE_BUFFER_SIZE, "TaskStats:KeyframeCreationBG,%s,%f,%f,%f,%f,%f", ts, 1000.0 * s.w9,
                  1000.0 * s.w10, 1000.0 * s.w11, 1000.0 * s.w0, 1000.0 * s.w12);
    emitLine();
    logMutex.unlock();
}

void MapperKPILogger::logKFremoveStats(const KeyframeRemoverStats& s) {
    if (!settings->enabled) return;
    logMutex.lock();
    char ts[kTimeStampSize];
    getTimeStamp(ts, kTimeStampSize);
    std::snprintf(line.get(), LINE_BUFFER_SIZE, "TaskStats:KeyframeRemover,%s,%f", ts, 1000.0 * s.w0);
    emitLine();
    logMutex.unlock();
}

// The command manager passes change 1 after a push and 0 after taking a command out. Two pushes
// and two removals thus give the pairs 1,1 then 2,1 then 1,0 then 0,0. It calls with its
// queueMutex held, so nothing in here may call back into it.
void MapperKPILogger::logMapExtensionQueueChanges(double time, size_t queueSize, int change) {
    if (!settings->enabled) return;
    logMutex.lock();
    char ts[kTimeStampSize];
    getTimeStamp(ts, kTimeStampSize);
    // ts is taken while writing and can be later than time, which the caller measured before the
    // wait for logMutex.
    std::snprintf(line.get(), LINE_BUFFER_SIZE, "%s,MapExtensionQueueSize,%0.8f,%lu,%d", ts, time,
                  static_cast<unsigned long>(queueSize), change);
    emitLine();
    logMutex.unlock();
}

void MapperKPILogger::logMapDensifierStats(const MapDensifierStats& s) {
    if (!settings->enabled) return;
    logMutex.lock();
    char ts[kTimeStampSize];
    getTimeStamp(ts, kTimeStampSize);
    // w2 is written before w1, and w0 alone is scaled by 1000.
    std::snprintf(line.get(), LINE_BUFFER_SIZE, "TaskStats:MapDensifier,%s,%f,%d,%d,%d", ts, 1000.0 * s.w0,
                  static_cast<int>(s.w2), static_cast<int>(s.w1), static_cast<int>(s.flag));
    emitLine();
    logMutex.unlock();
}

}  // namespace Mapper
}  // namespace SLAM
