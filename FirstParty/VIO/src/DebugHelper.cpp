/*
 * Formats filter states, covariance diagonals, corrections and IMU values as text lines for the
 * logger. A line is opened by startLine, grown by appendToBuffer and sent by writeLine; all three
 * share text and length, so an object builds one line at a time. A length of -1 marks a line that
 * ran out of room, and it stays until startLine or emptyBuffer sets a new one. The log methods
 * test the level first, so nothing is formatted for a line the level would drop.
 */
#include "VIO/DebugHelper.h"

#include <cstdarg>
#include <cstdio>

#include "AR/Common/Logger.h"
#include "VIO/InvRodrigues.h"
#include "VIO/ResetState.h"

namespace VIO {

namespace {

// vsnprintf counts the terminator in this size, so a line keeps at most BUFFER_SIZE - 2
// characters.
constexpr int kLimit = DebugHelper::BUFFER_SIZE - 1;
// Beyond this length an append no longer has room worth formatting into.
constexpr int kOverflowAt = DebugHelper::BUFFER_SIZE - 41;

AR::Common::Logger::LEVEL loggerLevel() { return AR::Common::Logger::getInstance().getLevel(); }

V3 rotationVector(const M3x3& R) { return invRodrigues(R); }

}  // namespace

bool DebugHelper::startLine(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(text, size_t(kLimit), format, args);
    va_end(args);
    // On a formatting error length keeps its old value, and the callers give up the line.
    if (written < 0) return false;
    length = written;
    return true;
}

void DebugHelper::appendToBuffer(const char* format, ...) {
    if (length < 0) return;
    // An append starting exactly at kOverflowAt still gets 40 bytes, 39 characters and the
    // terminator, so the size passed below can neither reach zero nor wrap around.
    if (length > kOverflowAt) {
        length = -1;
        return;
    }
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(text + length, size_t(kLimit - length), format, args);
    va_end(args);
    // vsnprintf returns the length the full text would have had, so a cut append pushes length
    // past kOverflowAt and the next append turns it into -1.
    if (written > 0) length += written;
}

// The text goes through %s so that a percent sign in it is not read as a format.
void DebugHelper::writeLine(int level) { AR_LOG(level, "%s", text); }

void DebugHelper::emptyBuffer() {
    length = 0;
    text[0] = '\0';
}

void DebugHelper::appendVector(const char* format, const V3& v) {
    appendToBuffer(format, double(v.getItem(0)), double(v.getItem(1)), double(v.getItem(2)));
}

// Sends what has been gathered and starts an empty line, which spreads a long state over several
// log lines; only the first carries the caller's tag.
bool DebugHelper::writeChunk() {
    if (length < 0) return false;
    writeLine(AR::Common::Logger::LEVEL_INFO);
    emptyBuffer();
    return true;
}

bool DebugHelper::appendStateToLogString(const State::NavigationStates& ns, bool extended) {
    const char* three = " %.10e %.10e %.10e";
    appendVector(three, ns.wBias);
    appendVector(three, rotationVector(ns.Rsb));
    if (!writeChunk()) return false;
    appendVector(three, ns.aBias);
    appendVector(three, ns.Tsb);
    if (!writeChunk()) return false;
    appendVector(three, ns.Vsb);
    appendVector(three, ns.Gravity);
    appendToBuffer(" %.10e", double(ns.delta));
    if (!writeChunk()) return false;
    if (!extended) return true;
    appendVector(three, ns.Kg);
    appendVector(three, ns.Ka);
    if (!writeChunk()) return false;
    appendVector(three, ns.Ng);
    appendVector(three, ns.Na);
    if (!writeChunk()) return false;
    appendVector(three, rotationVector(ns.Ombg));
    appendVector(three, rotationVector(ns.Ombc));
    if (!writeChunk()) return false;
    // This last group stays in the buffer; the caller writes it.
    appendVector(three, ns.Tbc);
    return length >= 0;
}

void DebugHelper::logStateAndCovarianceDiag(const State& state, int64_t ts, bool extended) {
    if (loggerLevel() < AR::Common::Logger::LEVEL_INFO) return;
    if (!startLine("Xhat: %lld ", static_cast<long long>(ts))) return;
    if (!appendStateToLogString(state.getNavStates(), extended)) return;
    writeLine(AR::Common::Logger::LEVEL_INFO);
    if (loggerLevel() < AR::Common::Logger::LEVEL_VERBOSE) return;
    // The symmetry check and the diagonal are reserved for the verbose level; the state itself is
    // already logged here.
    state.assertCovIsSymmetric(SYMMETRY_FULL);
    if (!startLine("DIAG_P: %lld ", static_cast<long long>(ts))) return;
    const Mnxn& P = state.getCovariance();
    const int n = state.getOffsets().navSize;
    // Only the navigation block's diagonal is listed, and a full buffer just cuts the list, since
    // length is not tested before the write.
    for (int i = 0; i < n && i < MAX_STATE_SIZE; ++i) appendToBuffer(" %.10e", double(P[size_t(i)][i]));
    writeLine(AR::Common::Logger::LEVEL_VERBOSE);
}

void DebugHelper::logCorrection(const ErrorStateVector& dx, size_t n, int64_t ts, bool withValue, int value) {
    if (loggerLevel() < AR::Common::Logger::LEVEL_INFO) return;
    // The 1 or 0 after the time tells a reader whether an integer follows the n corrections: for
    // time 100, one correction of 0.5 and value 7 the line is "dX: 100 1 5.0000000000e-01 7".
    if (!startLine("dX: %lld %d", static_cast<long long>(ts), withValue ? 1 : 0)) return;
    for (size_t i = 0; i < n && i < size_t(MAX_STATE_SIZE); ++i) appendToBuffer(" %.10e", double(dx.getItem(i)));
    if (withValue) appendToBuffer(" %d", value);
    writeLine(AR::Common::Logger::LEVEL_INFO);
}

void DebugHelper::logAllGroups(const State::NavigationStates& ns, int64_t ts) {
    if (loggerLevel() < AR::Common::Logger::LEVEL_INFO) return;
    if (!startLine(" SFLOG: RESET %lld", static_cast<long long>(ts))) return;
    // All 40 values share one line here, hence the shorter format: with two exponent digits each
    // takes at most 14 characters, 560 together.
    const char* three = " %.6e %.6e %.6e";
    appendVector(three, ns.wBias);
    appendVector(three, rotationVector(ns.Rsb));
    appendVector(three, ns.aBias);
    appendVector(three, ns.Tsb);
    appendVector(three, ns.Vsb);
    appendVector(three, ns.Gravity);
    appendToBuffer(" %.6e", double(ns.delta));
    appendVector(three, ns.Kg);
    appendVector(three, ns.Ka);
    appendVector(three, ns.Ng);
    appendVector(three, ns.Na);
    appendVector(three, rotationVector(ns.Ombg));
    appendVector(three, rotationVector(ns.Ombc));
    appendVector(three, ns.Tbc);
    // Once an append has found the buffer full, the whole line is dropped, because a reader needs
    // every group in its place.
    if (length < 0) return;
    writeLine(AR::Common::Logger::LEVEL_INFO);
}

void DebugHelper::logRESET(const ResetState& resetState, int64_t ts) { logAllGroups(resetState.savedNavState, ts); }

void DebugHelper::logRELOCATE(const State::NavigationStates& ns, int64_t ts) { logAllGroups(ns, ts); }

void DebugHelper::logINERTIAL(double time, const V3& first, const V3& second) {
    if (loggerLevel() < AR::Common::Logger::LEVEL_VERBOSE) return;
    if (!startLine("INERTIAL: %.13e %.15e %.15e %.15e  %.15e %.15e %.15e ", time, double(first.getItem(0)),
                   double(first.getItem(1)), double(first.getItem(2)), double(second.getItem(0)),
                   double(second.getItem(1)), double(second.getItem(2)))) {
        return;
    }
    writeLine(AR::Common::Logger::LEVEL_VERBOSE);
}

void DebugHelper::logIMUDelta(int64_t ts, const AR::Common::Vector<TimeReal>& deltas) {
    if (loggerLevel() < AR::Common::Logger::LEVEL_INFO) return;
    if (!startLine("IMUDELTA: %lld ", static_cast<long long>(ts))) return;
    for (uint32_t i = 0; i < deltas.size(); ++i) appendToBuffer("%.10e ", deltas[i]);
    writeLine(AR::Common::Logger::LEVEL_INFO);
}

}  // namespace VIO
