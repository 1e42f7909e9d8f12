// The frame statistics log of a tracker core. After each tracked frame the
// tracker fills one SFLogStats record and hands it over; the log keeps a running
// summary over the tracker's whole life (drift from the origin, latest biases,
// frame and IMU counts, update time, resets) and a histogram of finished feature
// tracks, and writes both when it is destroyed ("FIT" lines).
#ifndef VIO_LOGGER_H
#define VIO_LOGGER_H

#include <cstdint>
#include <cstdio>

#include "AR/Common/Mutex.h"
#include "AR/Common/String.h"
#include "VIO/common/SensorFusionTypes.h"

namespace VIO {

class FrameTime;
class SensorFusionParameters;
class State;

// One tracked frame, cleared by the tracker at the start of each update.
struct SFLogStats {
    int frameIdx = 0;
    int64_t frameTime = 0;  // ns
    V3 TsbVec{0.0f, 0.0f, 0.0f};
    V3 RsbVec{0.0f, 0.0f, 0.0f};  // rotation vector
    V3 accelBias{0.0f, 0.0f, 0.0f};
    V3 KaVec{0.0f, 0.0f, 0.0f};
    V3 gyroBias{0.0f, 0.0f, 0.0f};
    V3 KgVec{0.0f, 0.0f, 0.0f};
    V3 OmbcVec{0.0f, 0.0f, 0.0f};  // rotation vector
    V3 TbcVec{0.0f, 0.0f, 0.0f};
    V3 OmbgVec{0.0f, 0.0f, 0.0f};  // rotation vector
    V3 gravityVec{0.0f, 0.0f, 0.0f};
    V3 accelBiasStd{0.0f, 0.0f, 0.0f};
    V3 gyroBiasStd{0.0f, 0.0f, 0.0f};
    float deltaTime = 0.0f;     // s
    float updateTimeMs = 0.0f;  // ms
    int numInStateFeatures = 0;
    int numTrackedImagePoints = 0;
    int numSWUpdateMeas = 0;
    int numResets = 0;
    int numImuMeasurements = 0;

    void clear() { *this = SFLogStats(); }
};

class Logger {
public:
    enum LOG_TARGET : uint8_t { LOG_TARGET_FILE = 1, LOG_TARGET_LOGGER = 2 };

    static constexpr int TRACK_LENGTH_BINS = 450;
    static constexpr int TEXT_SIZE = 4096;

    struct Summary {
        float tsbDrift = 0.0f;  // m
        float rsbDrift = 0.0f;  // rad
        float accelBias[3] = {0.0f, 0.0f, 0.0f};
        float gyroBias[3] = {0.0f, 0.0f, 0.0f};
        uint32_t frameCount = 0;
        uint32_t imuCount = 0;
        float totalUpdateTimeMs = 0.0f;
        int32_t numResets = 0;
    };

    Logger();
    // Writes the summary and the histogram, then closes the file if open.
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    void fillFrameStats(SFLogStats& stats, const SensorFusionParameters& params, const State& state,
                        const CovDiagonalView& covDiagonal, float updateTimeMs, int numResets,
                        const FrameTime& frameTime) const;
    // Adds a frame to the summary; above level 2 it also logs the histogram at INFO.
    void logCurrentFrameStats(const SFLogStats& stats, bool final, int level);
    void writeLogs();
    // One finished feature track measured in n frames (450 and more share the last bin).
    void logTrackLength(int n);

    void setLogTarget(LOG_TARGET target);
    bool openLogFiles();
    void closeLogFiles();
    // The summary and the histogram cover the tracker's whole life: nothing is cleared.
    bool reset() { return true; }

    Summary getSummary();
    uint32_t getTrackLengthCount(int bin) const { return trackLengths[bin]; }
    const AR::Common::String& getText() const { return text; }

private:
    // The histogram as text: each entry formatted with entryFormat, cut at TEXT_SIZE - 1.
    void buildTrackLengthText(const char* entryFormat);

    LOG_TARGET target;
    bool enabled;
    AR::Common::Mutex mutex;
    char scratch[TEXT_SIZE];
    AR::Common::String text;
    std::FILE* file;
    Summary summary;
    uint32_t trackLengths[TRACK_LENGTH_BINS];
};

}  // namespace VIO

#endif
