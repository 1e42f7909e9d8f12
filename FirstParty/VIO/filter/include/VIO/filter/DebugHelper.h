// Text lines of filter and tracking internals for offline analysis, built in a
// fixed buffer and written through the logger as one message each (the line
// tags are what offline tools search for); two members write to files instead.
// Every writer to the logger checks the logger's level before it formats
// anything. Also the item writers of the JSON result log. Each owner has its own
// instance; an instance is not thread-safe.
//
// The nested diagnostics (heat maps, feature tracks, the overlay image writer)
// are declared here and defined in headers of their own.
#ifndef VIO_DEBUGHELPER_H
#define VIO_DEBUGHELPER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "AR/Common/String.h"
#include "AR/Common/Vector.h"
#include "VIO/features/FeatureInfo.h"
#include "VIO/common/FrameId.h"
#include "VIO/features/InStateFeature.h"
#include "VIO/features/OutStateFeature.h"
#include "VIO/common/SensorFusionParameters.h"
#include "VIO/common/SensorFusionTypes.h"
#include "VIO/common/State.h"

namespace VIO {

class FullCamera;
class KPI;
class PropHighRatePose;
class ResetState;
struct Results;

class DebugHelper {
public:
    static constexpr int BUFFER_SIZE = 12288;

    class HeatMap;
    class FeatureTracks;
    class DebugImageWriterSFC;

    DebugHelper() : length(0) { text[0] = '\0'; }

    // "name,ts,t0,t1,t2,R00,...,R22" straight through the logger, at INFO.
    static void logPose(const char* name, int64_t ts, const SE3Pose& pose);
    // "InputQuality:" with the time stamp and the results' sensor and camera quality.
    void logInputQuality(const Results& results, int64_t ts);
    // "FeatInState:" with the time stamp, n and the id and anchor of the first n features.
    void logFeatInState(const InStateFeatureVector& features, int n, int64_t ts);
    // "BatchMeas:" for the observations first .. first + count of a feature's
    // camera-0 observation track (normalised points, at most 32), then value.
    void logBatchMeas(const FullCamera& camera, int featureId, const V2* observations, int numObservations,
                      const V3& position, float value, int stateIndex, int count, int first, int64_t ts);
    // The same over the feature's camera-0 trajectory.
    void logBatchMeas(const FullCamera& camera, const OutStateFeature& feature, const V3& position, float value,
                      int stateIndex, int count, int first, int64_t ts);
    // "name" and every state group, in seven INFO lines.
    void logState(const char* name, const State::NavigationStates& ns);
    // "CAM:" with the frame time and the number of points; for camera 0 the id
    // of each feature tracked in the frame with the next point.
    void logCAM(const Vec2FVector& points, const InStateFeatureVector& features, const FrameId& frame);
    // "PIX:" and "PIX_pred:" lines: measured and predicted pixels of the features
    // tracked in the frame.
    void logPIX(const Vec2FVector& points, const InStateFeatureVector& features, const FrameId& frame);
    // "OS_PIX:" lines of at most 25 features each, every line with the total.
    void logOutStatePIX(const OutStateFeaturePtrVector& features, const FrameId& frame);
    // Starts a "SLIDINGWINDOW:" line in the buffer and appends weights to it;
    // neither writes anything.
    void logSlidingWindowBegin(unsigned n, int k, int64_t ts);
    void logSlidingWindowAddWeight(float w);
    // "APDIMU:" with every sliding-window entry's position and rotation vector.
    void logSlidingWindow(const State& state, int64_t ts);
    // "SWDISP:" with the displacement from the oldest to the newest window
    // entry and its covariance.
    void logSWDisplacement(const State& state, int64_t ts);
    // "SFLOG: ... FEATINFO" with a feature info's position, depths and weight.
    void logSFLOG_FEATINFO(const char* name, const FeatureInfo& info, uint32_t tag, int64_t ts);
    // name, then one line per row of the top-left rows x cols block.
    void logMatrix(const char* name, const Mnxn& m, int rows, int cols);
    // The same block appended to a file as "name = [ ... ]"; nothing when it
    // does not open.
    void logMatrixToFile(const char* path, const char* name, const Mnxn& m, int rows, int cols);
    // "name = [ <every state group> ]" appended to a file.
    void logStateToFile(const char* path, const char* name, const State& state, bool extended);

    // JSON items: prefix, a space, the quoted key, " : " and the value. Each
    // returns the result of the stream call it ends with.
    int serializell(std::FILE* f, const char* prefix, const char* key, long long value) const;
    int serializeFloat(std::FILE* f, const char* prefix, const char* key, float value) const;
    int serializeTimestamp(std::FILE* f, const char* prefix, const char* key, int64_t value, bool asSeconds) const;
    int serializeV3(std::FILE* f, const char* prefix, const char* key, const V3& value) const;
    int serializeM3x3(std::FILE* f, const char* prefix, const char* key, const M3x3& value) const;
    int serializeRotation(std::FILE* f, const char* prefix, const char* key, const M3x3& value,
                          bool asRotationVector) const;
    int serializeFloatVector(std::FILE* f, const char* prefix, const char* key,
                             const AR::Common::Vector<float>& value) const;
    int serializeIntVector(std::FILE* f, const char* prefix, const char* key,
                           const AR::Common::Vector<int>& value) const;
    int serializeSizetVector(std::FILE* f, const char* prefix, const char* key,
                             const AR::Common::Vector<uint32_t>& value) const;
    int serializeLlVector(std::FILE* f, const char* prefix, const char* key,
                          const AR::Common::Vector<int64_t>& value) const;
    int serializeStringVector(std::FILE* f, const char* prefix, const char* key,
                              const AR::Common::Vector<AR::Common::String>& value) const;
    int serializeString(std::FILE* f, const char* text) const;
    int serializeFlush(std::FILE* f) const;

    // What one record of the JSON result log is made of. The trackers differ
    // in the camera pose, the reset count and a few items only one of them has.
    struct ResultRecord {
        ResultRecord(const Results& results_, const State& state_, const KPI& kpi_, const ResetState& resetState_,
                     PropHighRatePose* highRatePose_, const SE3Pose& cameraPose_, long long numResets_)
            : results(&results_),
              state(&state_),
              kpi(&kpi_),
              resetState(&resetState_),
              highRatePose(highRatePose_),
              cameraPose(cameraPose_),
              numResets(numResets_) {}

        const Results* results;
        const State* state;
        const KPI* kpi;
        const ResetState* resetState;
        PropHighRatePose* highRatePose;  // null: "ZUPT" and "quasiStat" read 0
        SE3Pose cameraPose;              // world-to-camera, for "Tsc" and "Rsc"
        long long numResets;
        bool hasRelocation = false;  // the relocation items
        bool relocatorActive = false;
        bool testingRelocatedPose = false;
        bool hasStopUpdates = false;  // "stopUpdates" after "ZUPT"
        bool stopUpdates = false;
        const SE3Pose* irlsCameraPose = nullptr;  // world-to-camera; null: no IRLS items
    };
    // One record, the enabled items in their fixed order, then "}", a newline
    // and a flush. first: the record that also carries the name lists.
    void writeResultRecord(std::FILE* f, const SensorFusionParameters::LoggingParams& log, const ResultRecord& record,
                           bool first) const;

    // The file name's extension equals extension, ignoring case.
    static bool hasExtension(const AR::Common::String& fileName, const char* extension);

    // "Xhat:" with the time stamp and the navigation state in three INFO lines
    // (and an empty one), then at VERBOSE the "DIAG_P:" line of the navigation
    // part of the covariance diagonal.
    void logStateAndCovarianceDiag(const State& state, int64_t ts, bool extended);
    // "dX:" with the time stamp, the first n entries of dx and optionally a value.
    void logCorrection(const ErrorStateVector& dx, size_t n, int64_t ts, bool withValue, int value);
    // " SFLOG: RESET" with the time stamp and every group of the reset state's
    // saved navigation state, at INFO; nothing after an overflow.
    void logRESET(const ResetState& resetState, int64_t ts);
    // The same line (same tag) for the navigation states of a relocation.
    void logRELOCATE(const State::NavigationStates& ns, int64_t ts);
    // "INERTIAL:" with the time (s) and two 3-vectors, at VERBOSE.
    void logINERTIAL(double time, const V3& first, const V3& second);
    // "IMUDELTA:" with the time stamp and every interval, at INFO.
    void logIMUDelta(int64_t ts, const AR::Common::Vector<TimeReal>& deltas);

    const char* getText() const { return text; }
    int getLength() const { return length; }

private:
    // Starts a line; false (nothing to write) when the formatting fails.
    bool startLine(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void appendToBuffer(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void writeLine(int level);
    void emptyBuffer();
    // Appends the state groups, writing (and emptying) the buffer after each
    // chunk; false when an overflow ended them early.
    bool appendStateToLogString(const State::NavigationStates& ns, bool extended);
    bool writeChunk();
    void appendVector(const char* format, const V3& v);
    // The state groups into the buffer without writing any of them, each
    // 3-vector with three and delta with one (printf formats).
    void appendAllStateGroups(const State::NavigationStates& ns, bool extended, const char* three, const char* one)
        __attribute__((format(printf, 4, 0)));
    // The tracked features' id and pixel (measured or predicted) after a head.
    void logPixelLine(const char* head, const InStateFeatureVector& features, const FrameId& frame, size_t numPoints,
                      bool predicted);
    void logAllGroups(const State::NavigationStates& ns, int64_t ts);

    char text[BUFFER_SIZE];
    int32_t length;  // -1 after an overflow
};

}  // namespace VIO

#endif
