/*
 * Formats filter quantities as text lines for the logger or for files opened in append mode. A
 * typical log method returns early when the logger level is too low, begins a line with startLine,
 * extends it with appendToBuffer and sends it with writeLine. All these steps share one buffer,
 * text, and its length, so a line has to be finished before the next one begins. A length of -1
 * marks an overflow and turns further appends into no-ops until startLine or emptyBuffer sets it
 * again. The file writers do not look at the logger level.
 */
#include "VIO/filter/DebugHelper.h"

#include <cstdarg>
#include <cstdio>

#include "AR/Common/FileSystem.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/OutFile.h"
#include "AR/Common/Path.h"
#include "AR/Common/StringTool.h"
#include "AR/Math/MathDebugging.h"
#include "VIO/rig/FullCamera.h"
#include "VIO/common/InvRodrigues.h"
#include "VIO/filter/ResetState.h"

namespace VIO {

namespace {

// Passed to vsnprintf as the size, which includes the terminating zero, so text holds at most
// BUFFER_SIZE - 2 characters.
constexpr int kLimit = DebugHelper::BUFFER_SIZE - 1;
// Beyond this length an append no longer has room worth formatting into.
constexpr int kOverflowAt = DebugHelper::BUFFER_SIZE - 41;

AR::Common::Logger::LEVEL loggerLevel() { return AR::Common::Logger::getInstance().getLevel(); }

V3 rotationVector(const M3x3& R) { return invRodrigues(R); }

long long frameTime(const FrameId& frame) { return static_cast<long long>(frame.getTimestamp().getAsNanoSeconds()); }

// The matrix writers take at most the filter's dimension.
int clampToState(int n, const char* expression) {
    // A negative size becomes 0, so the loops of the matrix writers do not run; a size that is too
    // large is logged and cut to the filter's dimension.
    if (n <= MAX_STATE_SIZE) return n < 0 ? 0 : n;
    AR::Common::logError(expression, __FILE__, __PRETTY_FUNCTION__, __LINE__);
    return MAX_STATE_SIZE;
}

// Features tracked in the frame's camera this frame.
bool isTrackedIn(const FeatureBase& feature, const FrameId& frame) {
    // The index is checked before the track is read, so callers may index getTracks() with the
    // frame's camera once this has returned true.
    const int c = frame.getCamIdx();
    return c >= 0 && uint32_t(c) < feature.getTracks().size() && feature.getTracks()[uint32_t(c)].getTrackStatus(frame);
}

constexpr int kOutStatePixPerLine = 25;
constexpr int kObservationTrackLength = 32;

}  // namespace

bool DebugHelper::startLine(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(text, size_t(kLimit), format, args);
    va_end(args);
    // On a formatting error length keeps its former value, so callers give up the line instead of
    // appending to it.
    if (written < 0) return false;
    length = written;
    return true;
}

void DebugHelper::appendToBuffer(const char* format, ...) {
    if (length < 0) return;
    // At the limit itself an append still has 40 bytes, terminator included. Beyond it the line is
    // marked as overflowed; the text gathered so far stays in the buffer.
    if (length > kOverflowAt) {
        length = -1;
        return;
    }
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(text + length, size_t(kLimit - length), format, args);
    va_end(args);
    // vsnprintf returns the length the full text would have had. When 54 characters meet 40 bytes
    // of room, 39 are stored but length grows by 54, which puts it past kOverflowAt, so the next
    // append marks the overflow.
    if (written > 0) length += written;
}

// The text goes through "%s", so a percent sign in it is not taken for a conversion.
void DebugHelper::writeLine(int level) { AR_LOG(level, "%s", text); }

void DebugHelper::emptyBuffer() {
    length = 0;
    text[0] = '\0';
}

// The format must hold exactly three floating-point conversions, since three doubles are passed.
void DebugHelper::appendVector(const char* format, const V3& v) {
    appendToBuffer(format, double(v.getItem(0)), double(v.getItem(1)), double(v.getItem(2)));
}

// Sends what has been gathered and starts afresh, so a long state is spread over several log
// lines. After an overflow it writes nothing and returns false, which makes appendStateToLogString
// stop.
bool DebugHelper::writeChunk() {
    if (length < 0) return false;
    writeLine(AR::Common::Logger::LEVEL_INFO);
    emptyBuffer();
    return true;
}

// Continues the line the caller has begun, so the caller's head stands only before the first
// chunk. Rotations are written as rotation vectors, three numbers instead of nine. With extended
// set, the last group, Tbc, stays in the buffer and the caller has to write it.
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
    appendVector(three, ns.Tbc);
    return length >= 0;
}

void DebugHelper::logStateAndCovarianceDiag(const State& state, int64_t ts, bool extended) {
    if (loggerLevel() < AR::Common::Logger::LEVEL_INFO) return;
    if (!startLine("Xhat: %lld ", static_cast<long long>(ts))) return;
    if (!appendStateToLogString(state.getNavStates(), extended)) return;
    writeLine(AR::Common::Logger::LEVEL_INFO);
    // The state needs INFO, while the covariance diagonal needs the more detailed VERBOSE level.
    // Only the navigation part of the diagonal is written, without clones and in-state features.
    if (loggerLevel() < AR::Common::Logger::LEVEL_VERBOSE) return;
    state.assertCovIsSymmetric(SYMMETRY_FULL);
    if (!startLine("DIAG_P: %lld ", static_cast<long long>(ts))) return;
    const Mnxn& P = state.getCovariance();
    const int n = state.getOffsets().navSize;
    for (int i = 0; i < n && i < MAX_STATE_SIZE; ++i) appendToBuffer(" %.10e", double(P[size_t(i)][i]));
    writeLine(AR::Common::Logger::LEVEL_VERBOSE);
}

// The 1 or 0 after the timestamp tells a reader whether the last number of the line is the extra
// value or still an entry of dx. At most MAX_STATE_SIZE entries are written, even for a larger n.
void DebugHelper::logCorrection(const ErrorStateVector& dx, size_t n, int64_t ts, bool withValue, int value) {
    if (loggerLevel() < AR::Common::Logger::LEVEL_INFO) return;
    if (!startLine("dX: %lld %d", static_cast<long long>(ts), withValue ? 1 : 0)) return;
    for (size_t i = 0; i < n && i < size_t(MAX_STATE_SIZE); ++i) appendToBuffer(" %.10e", double(dx.getItem(i)));
    if (withValue) appendToBuffer(" %d", value);
    writeLine(AR::Common::Logger::LEVEL_INFO);
}

void DebugHelper::logAllGroups(const State::NavigationStates& ns, int64_t ts) {
    if (loggerLevel() < AR::Common::Logger::LEVEL_INFO) return;
    if (!startLine(" SFLOG: RESET %lld", static_cast<long long>(ts))) return;
    appendAllStateGroups(ns, true, " %.6e %.6e %.6e", " %.6e");
    // The whole state goes into one line here, so after an overflow the line is dropped rather
    // than written cut off.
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

bool DebugHelper::hasExtension(const AR::Common::String& fileName, const char* extension) {
    AR::Common::String actual;
    AR::Common::Path(fileName.c_str()).getExtension(actual);
    return AR::Common::StringTool::isStringIdenticalIgnoreCase(actual.c_str(), extension);
}

// Writes the groups in the same order as appendStateToLogString but without splitting them,
// leaving 19 numbers in the buffer, or 40 with extended. The formats come from the caller: three
// needs three floating-point conversions and one needs a single one. Overflow is not reported
// here; it shows only in length.
void DebugHelper::appendAllStateGroups(const State::NavigationStates& ns, bool extended, const char* three,
                                       const char* one) {
    appendVector(three, ns.wBias);
    appendVector(three, rotationVector(ns.Rsb));
    appendVector(three, ns.aBias);
    appendVector(three, ns.Tsb);
    appendVector(three, ns.Vsb);
    appendVector(three, ns.Gravity);
    appendToBuffer(one, double(ns.delta));
    if (!extended) return;
    appendVector(three, ns.Kg);
    appendVector(three, ns.Ka);
    appendVector(three, ns.Ng);
    appendVector(three, ns.Na);
    appendVector(three, rotationVector(ns.Ombg));
    appendVector(three, rotationVector(ns.Ombc));
    appendVector(three, ns.Tbc);
}

// Writes the translation and then the rotation matrix row by row. It goes straight to the logger,
// so a line being built in the shared buffer is not disturbed.
void DebugHelper::logPose(const char* name, int64_t ts, const SE3Pose& pose) {
    if (loggerLevel() < AR::Common::Logger::LEVEL_INFO) return;
    const V3& t = pose.translation();
    const M3x3 R(pose.rotation());
    AR_LOG_INFO("%s,%lld,%0.15f,%0.15f,%0.15f,%0.15f,%0.15f,%0.15f,%0.15f,%0.15f,%0.15f,%0.15f,%0.15f,%0.15f", name,
                static_cast<long long>(ts), double(t.getItem(0)), double(t.getItem(1)), double(t.getItem(2)),
                double(R.getItem(0, 0)), double(R.getItem(0, 1)), double(R.getItem(0, 2)), double(R.getItem(1, 0)),
                double(R.getItem(1, 1)), double(R.getItem(1, 2)), double(R.getItem(2, 0)), double(R.getItem(2, 1)),
                double(R.getItem(2, 2)));
}

void DebugHelper::logFeatInState(const InStateFeatureVector& features, int n, int64_t ts) {
    if (loggerLevel() < AR::Common::Logger::LEVEL_INFO) return;
    if (!startLine("FeatInState: %lld %d ", static_cast<long long>(ts), n)) return;
    // The head carries n as given, while the id and anchor pairs end at the smaller of n and the
    // number of features.
    for (int i = 0; i < n && uint32_t(i) < features.size(); ++i)
        appendToBuffer(" %d %d ", features[uint32_t(i)].getId(), int(features[uint32_t(i)].mAnchorIdx));
    writeLine(AR::Common::Logger::LEVEL_INFO);
}

void DebugHelper::logBatchMeas(const FullCamera& camera, int featureId, const V2* observations, int numObservations,
                               const V3& position, float value, int stateIndex, int count, int first, int64_t ts) {
    if (loggerLevel() < AR::Common::Logger::LEVEL_INFO) return;
    if (!startLine("BatchMeas: %lld %d %d %.5e %.5e %.5e %d ", static_cast<long long>(ts), featureId, stateIndex,
                   double(position.getItem(0)), double(position.getItem(1)), double(position.getItem(2)), count))
        return;
    const IntrinsicCamera& intrinsics = camera.getIntrinsics();
    const double fx = intrinsics.focalLength.getItem(0), fy = intrinsics.focalLength.getItem(1);
    const double cx = intrinsics.principalPoint.getItem(0), cy = intrinsics.principalPoint.getItem(1);
    // The bound is inclusive: count + 1 observations are written, and the last one also carries
    // value. With first = 3 and count = 2 these are observations 3, 4 and 5. Each gives the
    // normalised point and its pixel position from focal length and principal point alone, without
    // lens distortion.
    for (int k = 0; k <= count; ++k) {
        const int j = first + k;
        // An index outside the observations ends the list with a logged error. The line is still
        // written, but then without value at its end.
        if (j < 0 || j >= kObservationTrackLength || j >= numObservations || !observations) {
            AR::Common::logError("index < 32", __FILE__, __PRETTY_FUNCTION__, __LINE__);
            break;
        }
        const double x = observations[j].getItem(0), y = observations[j].getItem(1);
        if (k < count)
            appendToBuffer("%.5e %.5e %.5e %.5e ", x, y, fx * x + cx, fy * y + cy);
        else
            appendToBuffer("%.5e %.5e %.5e %.5e %.5e", x, y, fx * x + cx, fy * y + cy, double(value));
    }
    writeLine(AR::Common::Logger::LEVEL_INFO);
}

void DebugHelper::logBatchMeas(const FullCamera& camera, const OutStateFeature& feature, const V3& position,
                               float value, int stateIndex, int count, int first, int64_t ts) {
    if (loggerLevel() < AR::Common::Logger::LEVEL_INFO) return;
    V2 observations[kObservationTrackLength];
    int numObservations = 0;
    // Copies at most 32 points of the feature's first trajectory into a local array for the
    // overload above. Without a trajectory numObservations stays 0, and the overload then logs an
    // error at its first index.
    if (!feature.mMeasTrajectory.empty()) {
        const OutStateFeature::PointTrajectory& rows = feature.mMeasTrajectory[0];
        const uint32_t used = feature.mTrajectoryLength < uint32_t(kObservationTrackLength)
                                  ? feature.mTrajectoryLength
                                  : uint32_t(kObservationTrackLength);
        for (uint32_t j = 0; j < used; ++j) observations[j] = V2(rows.getItem(j, 0), rows.getItem(j, 1));
        numObservations = int(used);
    }
    logBatchMeas(camera, feature.getId(), observations, numObservations, position, value, stateIndex, count, first,
                 ts);
}

void DebugHelper::logState(const char* name, const State::NavigationStates& ns) {
    if (loggerLevel() < AR::Common::Logger::LEVEL_INFO) return;
    if (!startLine("%s ", name)) return;
    if (!appendStateToLogString(ns, true)) return;
    writeLine(AR::Common::Logger::LEVEL_INFO);
}

void DebugHelper::logCAM(const Vec2FVector& points, const InStateFeatureVector& features, const FrameId& frame) {
    if (loggerLevel() < AR::Common::Logger::LEVEL_INFO) return;
    if (!startLine("CAM: %lld %zu", frameTime(frame), size_t(points.size()))) return;
    // Points are listed for camera 0 only; for other cameras the line has just the timestamp and
    // the number of points.
    if (frame.getCamIdx() == 0) {
        uint32_t k = 0;
        for (uint32_t i = 0; i < features.size(); ++i) {
            // points holds entries for tracked features only, in feature order, so k advances only
            // when a feature is tracked. If features 0 and 2 of three are tracked, they take
            // points[0] and points[1].
            if (!isTrackedIn(features[i], frame)) continue;
            if (k >= points.size()) {
                AR::Common::logError("k < points.size()", __FILE__, __PRETTY_FUNCTION__, __LINE__);
                break;
            }
            appendToBuffer(" %d %.10e %.10e", features[i].getId(), double(points[k].getItem(0)),
                           double(points[k].getItem(1)));
            ++k;
        }
    }
    writeLine(AR::Common::Logger::LEVEL_INFO);
}

// Leaves the level check to the caller. numPoints goes only into the head; the entries follow from
// which features are tracked in the frame's camera, and predicted selects the predicted pixel
// instead of the measured one.
void DebugHelper::logPixelLine(const char* head, const InStateFeatureVector& features, const FrameId& frame,
                               size_t numPoints, bool predicted) {
    if (!startLine("%s %lld %zu", head, frameTime(frame), numPoints)) return;
    // A negative camera index becomes a huge number here, but isTrackedIn rejects such a frame
    // before c is used.
    const uint32_t c = uint32_t(frame.getCamIdx());
    for (uint32_t i = 0; i < features.size(); ++i) {
        if (!isTrackedIn(features[i], frame)) continue;
        const FeatureBase::TrackInOneCamera& track = features[i].getTracks()[c];
        const V2& pix = predicted ? track.getCurrentPredictedLocationPix() : track.getCurrentMeasurement().pix;
        appendToBuffer(" %d %.4e %.4e", features[i].getId(), double(pix.getItem(0)), double(pix.getItem(1)));
    }
    writeLine(AR::Common::Logger::LEVEL_INFO);
}

void DebugHelper::logPIX(const Vec2FVector& points, const InStateFeatureVector& features, const FrameId& frame) {
    if (loggerLevel() < AR::Common::Logger::LEVEL_INFO) return;
    logPixelLine("PIX:", features, frame, points.size(), false);
    logPixelLine("PIX_pred:", features, frame, points.size(), true);
}

void DebugHelper::logOutStatePIX(const OutStateFeaturePtrVector& features, const FrameId& frame) {
    if (loggerLevel() < AR::Common::Logger::LEVEL_INFO) return;
    const uint32_t total = features.size();
    const uint32_t c = uint32_t(frame.getCamIdx());
    // Splits the features into lines of 25 so that a line stays short: 60 features give the ranges
    // 0 to 24, 25 to 49 and 50 to 59. Each head repeats the total, and features not tracked in
    // this frame are skipped, so a line can hold fewer entries.
    for (uint32_t start = 0; start < total; start += kOutStatePixPerLine) {
        if (!startLine("OS_PIX: %lld %zu", frameTime(frame), size_t(total))) return;
        const uint32_t end = start + kOutStatePixPerLine < total ? start + kOutStatePixPerLine : total;
        for (uint32_t i = start; i < end; ++i) {
            const OutStateFeature& feature = *features[i];
            if (!isTrackedIn(feature, frame)) continue;
            const V2& pix = feature.getTracks()[c].getCurrentMeasurement().pix;
            appendToBuffer(" %d %.7e %.7e", feature.getId(), double(pix.getItem(0)), double(pix.getItem(1)));
        }
        writeLine(AR::Common::Logger::LEVEL_INFO);
    }
}

// Leaves the line open for logSlidingWindowAddWeight to extend. A method that calls startLine or
// emptyBuffer in between discards what was gathered.
void DebugHelper::logSlidingWindowBegin(unsigned n, int k, int64_t ts) {
    startLine("SLIDINGWINDOW: %lld %zu %d ", static_cast<long long>(ts), size_t(n), k);
}

void DebugHelper::logSlidingWindowAddWeight(float w) {
    if (length >= 0) appendToBuffer(" %.3e", double(w));
}

void DebugHelper::logSlidingWindow(const State& state, int64_t ts) {
    if (loggerLevel() < AR::Common::Logger::LEVEL_INFO) return;
    const int n = state.numSlidingWindowItems();
    if (!startLine("APDIMU: %lld %d ", static_cast<long long>(ts), n)) return;
    // Six numbers for each clone, oldest first: the position and then the rotation vector.
    for (int i = 0; i < n; ++i) {
        const SlidingWindowItem& item = state.getSlidingWindowItem(i);
        const V3 r = rotationVector(item.Rsb);
        appendToBuffer("%.9e %.9e %.9e %.9e %.9e %.9e ", double(item.Tsb.getItem(0)), double(item.Tsb.getItem(1)),
                       double(item.Tsb.getItem(2)), double(r.getItem(0)), double(r.getItem(1)), double(r.getItem(2)));
    }
    writeLine(AR::Common::Logger::LEVEL_INFO);
}

void DebugHelper::logSWDisplacement(const State& state, int64_t ts) {
    if (loggerLevel() < AR::Common::Logger::LEVEL_INFO) return;
    const int n = state.numSlidingWindowItems();
    if (n < 1) return;
    const SlidingWindowItem& oldest = state.getSlidingWindowItem(0);
    const SlidingWindowItem& newest = state.getSlidingWindowItem(n - 1);
    if (!startLine("SWDISP: %lld %d %lld %lld %.9e ", static_cast<long long>(ts), n,
                   static_cast<long long>(oldest.timeStamp), static_cast<long long>(newest.timeStamp),
                   double(state.getNavStates().delta)))
        return;
    // The displacement is a difference in the world frame, while the rotation is that of the
    // newest clone relative to the oldest.
    const V3 dp = newest.Tsb - oldest.Tsb;
    const V3 dr = rotationVector(M3x3(oldest.Rsb.T() * newest.Rsb));
    appendToBuffer("%.9e %.9e %.9e %.9e %.9e %.9e ", double(dp.getItem(0)), double(dp.getItem(1)),
                   double(dp.getItem(2)), double(dr.getItem(0)), double(dr.getItem(1)), double(dr.getItem(2)));
    state.assertCovIsSymmetric(SYMMETRY_FULL);
    const Mnxn& P = state.getCovariance();
    const size_t a = size_t(state.getOffsets().navSize);
    // Clones follow the navigation states with six entries each, of which the first three are the
    // position. With n = 4 the newest clone begins at a + 18.
    const size_t b = a + 6 * size_t(n - 1);
    // Without room for the newest clone's position block the line ends after the displacement,
    // before the covariance.
    if (b + 3 > size_t(MAX_STATE_SIZE)) {
        AR::Common::logError("b + 3 <= MAX_STATE_SIZE", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        writeLine(AR::Common::Logger::LEVEL_INFO);
        return;
    }
    for (size_t i = 0; i < 3; ++i) {
        for (size_t j = 0; j < 3; ++j) {
            // The covariance of newest minus oldest position is the sum of both position blocks
            // minus the cross block and its transpose. Ordering the indices as lo and hi reads the
            // upper triangle of the diagonal blocks, and the cross block lies above the diagonal
            // because b is larger than a. With a single clone a equals b, and the terms cancel for
            // a symmetric P.
            const size_t lo = i < j ? i : j, hi = i < j ? j : i;
            const double sum = double(P[a + lo][a + hi]) + double(P[b + lo][b + hi]);
            const double c = sum - double(P[a + i][b + j]) - double(P[a + j][b + i]);
            appendToBuffer("%.9e ", c);
        }
    }
    writeLine(AR::Common::Logger::LEVEL_INFO);
}

void DebugHelper::logSFLOG_FEATINFO(const char* name, const FeatureInfo& fInfo, uint32_t tag, int64_t ts) {
    if (loggerLevel() < AR::Common::Logger::LEVEL_INFO) return;
    // Bad numbers are logged as errors, here and for the depths below, but the line is still
    // written with them.
    if (!AR::Math::isGoodVector(fInfo.Tsf3D))
        AR::Common::logError("isGoodVector(fInfo.Tsf3D)", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    if (!startLine("SFLOG: %lld, %sFEATINFO ", static_cast<long long>(ts), name)) return;
    appendToBuffer("%d %d %.4f %.4f %.4f [", int(tag), fInfo.id, double(fInfo.Tsf3D.getItem(0)),
                   double(fInfo.Tsf3D.getItem(1)), double(fInfo.Tsf3D.getItem(2)));
    for (uint32_t cameraIndex = 0; cameraIndex < fInfo.depth.size(); ++cameraIndex) {
        const float depth = fInfo.depth[cameraIndex];
        // A camera that has a depth but no deviation entry is written with -1.
        const float deviation =
            cameraIndex < fInfo.DepthUncertaintyStdDev.size() ? fInfo.DepthUncertaintyStdDev[cameraIndex] : -1.0f;
        // Only the later cameras get a leading comma, so two cameras appear as [depth
        // deviation,depth deviation].
        if (cameraIndex == 0) {
            if (!AR::Math::isGoodNum(depth))
                AR::Common::logError("AR::Math::isGoodNum(fInfo.depth[0])", __FILE__, __PRETTY_FUNCTION__, __LINE__);
            if (!AR::Math::isGoodNum(deviation))
                AR::Common::logError("AR::Math::isGoodNum(fInfo.DepthUncertaintyStdDev[0])", __FILE__,
                                     __PRETTY_FUNCTION__, __LINE__);
            appendToBuffer("%.4f %.4f", double(depth), double(deviation));
        } else {
            if (!AR::Math::isGoodNum(depth))
                AR::Common::logError("AR::Math::isGoodNum(fInfo.depth[cameraIndex])", __FILE__, __PRETTY_FUNCTION__,
                                     __LINE__);
            if (!AR::Math::isGoodNum(deviation))
                AR::Common::logError("AR::Math::isGoodNum(fInfo.DepthUncertaintyStdDev[cameraIndex])", __FILE__,
                                     __PRETTY_FUNCTION__, __LINE__);
            appendToBuffer(",%.4f %.4f", double(depth), double(deviation));
        }
    }
    appendToBuffer("] %.3f %zu", double(fInfo.robustWeight), size_t(fInfo.numFramesMeasured));
    // An overflowed line is dropped as a whole.
    if (length < 0) return;
    writeLine(AR::Common::Logger::LEVEL_INFO);
}

void DebugHelper::logMatrix(const char* name, const Mnxn& m, int rows, int cols) {
    if (loggerLevel() < AR::Common::Logger::LEVEL_INFO) return;
    rows = clampToState(rows, "rows <= MAX_STATE_SIZE");
    cols = clampToState(cols, "cols <= MAX_STATE_SIZE");
    if (!startLine("%s", name)) return;
    writeLine(AR::Common::Logger::LEVEL_INFO);
    for (int r = 0; r < rows; ++r) {
        // Emptying the buffer also lifts an overflow mark, so a row that was too long does not
        // silence the rows after it.
        emptyBuffer();
        for (int c = 0; c < cols; ++c) appendToBuffer("%.6e ", double(m[size_t(r)][c]));
        writeLine(AR::Common::Logger::LEVEL_INFO);
    }
}

void DebugHelper::logMatrixToFile(const char* path, const char* name, const Mnxn& m, int rows, int cols) {
    rows = clampToState(rows, "rows <= MAX_STATE_SIZE");
    cols = clampToState(cols, "cols <= MAX_STATE_SIZE");
    AR::Common::OutFile* file =
        path ? AR::Common::FileSystem::getInstance()->openFileForWriting(AR::Common::Path(path), AR::Common::FILE_OPEN_APPEND) : nullptr;
    if (!file) return;
    file->writeFormated("%s = [\n", name);
    for (int r = 0; r < rows; ++r) {
        emptyBuffer();
        for (int c = 0; c < cols; ++c) appendToBuffer("%.6e ", double(m[size_t(r)][c]));
        // Rows end in a semicolon and the last one in the closing bracket, so a matrix of two rows
        // reads as one bracketed assignment to name.
        file->writeFormated("%s%s\n", text, r + 1 == rows ? "]" : ";");
    }
    AR::Common::OutFile::destroy(file);
}

// Appends the state as one assignment to name. A null path or a file that cannot be opened ends
// the call without output.
void DebugHelper::logStateToFile(const char* path, const char* name, const State& state, bool extended) {
    AR::Common::OutFile* file =
        path ? AR::Common::FileSystem::getInstance()->openFileForWriting(AR::Common::Path(path), AR::Common::FILE_OPEN_APPEND) : nullptr;
    if (!file) return;
    // The whole state goes into the one file line, not in chunks to the logger.
    emptyBuffer();
    appendAllStateGroups(state.getNavStates(), extended, " %.10e %.10e %.10e", " %.10e");
    file->writeFormated("%s = [ %s ]\n", name, text);
    AR::Common::OutFile::destroy(file);
}

}  // namespace VIO
