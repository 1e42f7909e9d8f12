/*
 * Turns the filter's state into per-frame statistics, folds them into a running summary and writes
 * that summary as text. fillFrameStats copies state values into an SFLogStats,
 * logCurrentFrameStats merges such a record into summary under the mutex, and writeLogs formats
 * the result when a final frame arrives or the logger is destroyed. Track lengths take a separate
 * path: logTrackLength counts them in bins and buildTrackLengthText prints the bins. The buffers
 * scratch and text are shared by both outputs, so text has to be emitted before the next build
 * overwrites it.
 */
#include "VIO/filter/Logger.h"

#include <cmath>
#include <mutex>

#include "AR/Common/Logger.h"
#include "VIO/common/FrameTime.h"
#include "VIO/common/InvRodrigues.h"
#include "VIO/common/SensorFusionParameters.h"
#include "VIO/common/State.h"
#include "VIO/common/VIOUtil.h"
#include "arFile.h"

namespace VIO {

namespace {

const char* const kLogFileName = "SensorFusionLogger.txt";
// Each summary line is formatted into at most this many characters.
const size_t kSummaryLineLimit = 80;

// Converts three consecutive variances into standard deviations; first = 6 reads entries 6, 7 and
// 8, so first + 2 must still lie on the diagonal.
V3 sqrtOfDiagonal(const CovDiagonalView& diagonal, size_t first) {
    return V3(std::sqrt(diagonal.getItem(first)), std::sqrt(diagonal.getItem(first + 1)),
              std::sqrt(diagonal.getItem(first + 2)));
}

// A higher level means more output, so this also tells callers whether building a costly text is
// worthwhile.
bool loggerAtLeast(int level) { return AR::Common::Logger::getInstance().getLevel() >= level; }

}  // namespace

Logger::Logger() : target(LOG_TARGET_LOGGER), enabled(true), file(nullptr) {
    scratch[0] = '\0';
    text.reserve(TEXT_SIZE);
    for (uint32_t& bin : trackLengths) bin = 0;
}

// The order matters: writeLogs may open the file itself and needs it open, so closing comes last.
// With enabled false, writeLogs returns at once and only the closing remains.
Logger::~Logger() {
    writeLogs();
    closeLogFiles();
}

// Rotations are stored as three-component vectors through invRodrigues. numImuMeasurements is not
// filled in here, although logCurrentFrameStats adds it to the IMU total, so its value has to come
// from elsewhere.
void Logger::fillFrameStats(SFLogStats& stats, const SensorFusionParameters& params, const State& state,
                            const CovDiagonalView& covDiagonal, float updateTimeMs, int numResets,
                            const FrameTime& frameTime) const {
    const State::NavigationStates& nav = state.getNavStates();
    stats.frameIdx = frameTime.mFrameIdx;
    stats.frameTime = frameTime.mFrameTime;
    stats.TsbVec = nav.Tsb;
    stats.RsbVec = invRodrigues(nav.Rsb);
    stats.accelBias = nav.aBias;
    stats.KaVec = nav.Ka;
    stats.gyroBias = nav.wBias;
    stats.KgVec = nav.Kg;
    stats.TbcVec = nav.Tbc;
    stats.gravityVec = nav.Gravity;
    stats.deltaTime = nav.delta;
    // The state's own rotation is reported only while it is being estimated; otherwise the
    // configured initial value, already a vector, is used.
    stats.OmbgVec = params.Autocal.estimateOmbg ? invRodrigues(nav.Ombg) : V3(params.Stateinit.ombg);
    stats.OmbcVec = params.Autocal.estimateOmbc ? invRodrigues(nav.Ombc) : V3(params.Stateinit.ombc);
    // Error-state order: gyroscope bias 0-2, accelerometer bias 6-8.
    stats.accelBiasStd = sqrtOfDiagonal(covDiagonal, 6);
    stats.gyroBiasStd = sqrtOfDiagonal(covDiagonal, 0);
    stats.updateTimeMs = updateTimeMs;
    stats.numResets = numResets;
}

// A call with final set ignores stats and just writes the summary gathered so far. It returns
// before the lock below, because writeLogs takes the same mutex itself.
void Logger::logCurrentFrameStats(const SFLogStats& stats, bool final, int level) {
    if (!enabled) return;
    if (final) {
        writeLogs();
        return;
    }
    // The histogram line is only printed at INFO: don't build it for nothing.
    if (level > 2 && loggerAtLeast(AR::Common::Logger::LEVEL_INFO)) {
        buildTrackLengthText("%d ");
        AR_LOG_INFO("FIT %s", text.c_str());
    }
    std::lock_guard<AR::Common::Mutex> lock(mutex);
    summary.tsbDrift = AR::Math::length(stats.TsbVec);
    summary.rsbDrift = AR::Math::length(stats.RsbVec);
    for (size_t i = 0; i < 3; ++i) {
        summary.accelBias[i] = stats.accelBias.getItem(i);
        summary.gyroBias[i] = stats.gyroBias.getItem(i);
    }
    // Only the IMU count and the update time accumulate; the other fields hold the latest frame's
    // values. frameCount is the latest frame index, not a number of calls, and it is the divisor
    // for the average in writeLogs: 120 ms in total at index 60 gives 2.00ms.
    summary.frameCount = uint32_t(stats.frameIdx);
    summary.imuCount += uint32_t(stats.numImuMeasurements);
    summary.totalUpdateTimeMs += stats.updateTimeMs;
    summary.numResets = stats.numResets;
}

void Logger::writeLogs() {
    if (!enabled) return;
    std::lock_guard<AR::Common::Mutex> lock(mutex);
    // Nothing logged yet: the average is 0 rather than a division by zero.
    const float averageUpdateMs =
        summary.frameCount > 0 ? summary.totalUpdateTimeMs / static_cast<float>(summary.frameCount) : 0.0f;
    text.assign("", 0);
    // snprintf returns the length the full line would have had, so a cut line must be clamped to
    // what scratch really holds: a result of 85 appends 79 characters, leaving out the terminator.
    // The newline goes in front, which also separates successive summaries in the file.
    auto line = [this](int length) {
        if (length < 0) return;
        text.append("\n", 1);
        text.append(scratch, size_t(length) < kSummaryLineLimit ? size_t(length) : kSummaryLineLimit - 1);
    };
    line(std::snprintf(scratch, kSummaryLineLimit, "FIT:(FeatureName=>SensorFusion, TSBDrift=>%0.5f)",
                       double(summary.tsbDrift)));
    line(std::snprintf(scratch, kSummaryLineLimit, "FIT:(FeatureName=>SensorFusion, RSBDrift=>%0.5f)",
                       double(summary.rsbDrift)));
    line(std::snprintf(scratch, kSummaryLineLimit, "FIT:(FeatureName=>SensorFusion, AccelBias0=>%0.5f)",
                       double(summary.accelBias[0])));
    line(std::snprintf(scratch, kSummaryLineLimit, "FIT:(FeatureName=>SensorFusion, AccelBias1=>%0.5f)",
                       double(summary.accelBias[1])));
    line(std::snprintf(scratch, kSummaryLineLimit, "FIT:(FeatureName=>SensorFusion, AccelBias2=>%0.5f)",
                       double(summary.accelBias[2])));
    line(std::snprintf(scratch, kSummaryLineLimit, "FIT:(FeatureName=>SensorFusion, GyroBias0=>%0.5f)",
                       double(summary.gyroBias[0])));
    line(std::snprintf(scratch, kSummaryLineLimit, "FIT:(FeatureName=>SensorFusion, GyroBias1=>%0.5f)",
                       double(summary.gyroBias[1])));
    line(std::snprintf(scratch, kSummaryLineLimit, "FIT:(FeatureName=>SensorFusion, GyroBias2=>%0.5f)",
                       double(summary.gyroBias[2])));
    line(std::snprintf(scratch, kSummaryLineLimit, "FIT:(FeatureName=>SensorFusion, FrameCount=>%lu)",
                       static_cast<unsigned long>(summary.frameCount)));
    line(std::snprintf(scratch, kSummaryLineLimit, "FIT:(FeatureName=>SensorFusion, ImuCount=>%lu)",
                       static_cast<unsigned long>(summary.imuCount)));
    line(std::snprintf(scratch, kSummaryLineLimit, "FIT:(FeatureName=>SensorFusion, AvgTimeFrameUpdate=>%.2fms)",
                       double(averageUpdateMs)));
    line(std::snprintf(scratch, kSummaryLineLimit, "FIT:(FeatureName=>SensorFusion, NumResets=>%d)",
                       summary.numResets));

    if (target == LOG_TARGET_FILE) {
        // The file is opened on first use. If that fails, this summary is dropped without falling
        // back to the process logger, and the next call tries again.
        if (!file) file = openFileForWriting(kLogFileName);
        if (file) arFileWrite(file, text.c_str(), 1, uint32_t(text.length()));
    } else if (loggerAtLeast(AR::Common::Logger::LEVEL_DEBUG)) {
        AR_LOG_DEBUG("FIT %s", text.c_str());
    }

    // The histogram goes to the process logger whatever the target.
    if (loggerAtLeast(AR::Common::Logger::LEVEL_DEBUG)) {
        // This replaces the summary held in text, so it has to come after the summary has been
        // output.
        buildTrackLengthText("%d\t");
        AR_LOG_DEBUG("FIT %s", text.c_str());
    }
}

// Bin i counts tracks of length i + 1, and the last bin also collects everything longer. Lengths
// below 1 are ignored, which keeps the index from going negative.
void Logger::logTrackLength(int n) {
    if (n < 1) return;
    trackLengths[(n < TRACK_LENGTH_BINS ? n : TRACK_LENGTH_BINS) - 1] += 1;
}

// entryFormat must consume exactly one int. The loop goes on only while there is room for at least
// one character and the terminator.
void Logger::buildTrackLengthText(const char* entryFormat) {
    int length = std::snprintf(scratch, TEXT_SIZE, "\nTrckLnDst:");
    for (int i = 0; i < TRACK_LENGTH_BINS && length <= TEXT_SIZE - 2; ++i) {
        const int written = std::snprintf(scratch + length, size_t(TEXT_SIZE - length), entryFormat,
                                          static_cast<int>(trackLengths[i]));
        if (written < 0) break;
        length += written;
    }
    // The last entry may have been cut, in which case length counts characters that were not
    // stored; clamping keeps the assignment within scratch.
    if (length > TEXT_SIZE - 1) length = TEXT_SIZE - 1;
    text.assign(scratch, size_t(length));
}

// Leaving the file target closes the file; a later switch back makes writeLogs open it anew.
void Logger::setLogTarget(LOG_TARGET newTarget) {
    if (newTarget != LOG_TARGET_FILE && target == LOG_TARGET_FILE) closeLogFiles();
    target = newTarget;
}

bool Logger::openLogFiles() {
    if (!enabled) return false;
    if (file) return true;
    file = openFileForWriting(kLogFileName);
    return file != nullptr;
}

// Resetting the pointer makes a repeated call harmless and lets writeLogs or openLogFiles open the
// file again.
void Logger::closeLogFiles() {
    if (file) arFileClose(file);
    file = nullptr;
}

Logger::Summary Logger::getSummary() {
    std::lock_guard<AR::Common::Mutex> lock(mutex);
    return summary;
}

}  // namespace VIO
