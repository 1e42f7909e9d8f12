// Text lines of filter internals for offline analysis, built in a fixed buffer
// and written through the logger as one message each. Every writer checks the
// logger's level before it formats anything. Each owner has its own instance;
// an instance is not thread-safe.
#ifndef VIO_DEBUGHELPER_H
#define VIO_DEBUGHELPER_H

#include <cstddef>
#include <cstdint>

#include "AR/Common/Vector.h"
#include "VIO/SensorFusionTypes.h"
#include "VIO/State.h"

namespace VIO {

class ResetState;

class DebugHelper {
public:
    static constexpr int BUFFER_SIZE = 12288;

    DebugHelper() : length(0) { text[0] = '\0'; }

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
    void logAllGroups(const State::NavigationStates& ns, int64_t ts);

    char text[BUFFER_SIZE];
    int32_t length;  // -1 after an overflow
};

}  // namespace VIO

#endif
