// The text lines and the JSON record that read a tracker core's results
// record; they live with the cores, above the tracker interface.
#include <cmath>

#include "AR/Common/Logger.h"
#include "VIO/filter/DebugHelper.h"
#include "VIO/common/KPI.h"
#include "VIO/filter/PropHighRatePose.h"
#include "VIO/filter/ResetState.h"
#include "VIO/features/Results.h"

namespace VIO {

namespace {

// World position of a world-to-camera pose: -R^T t.
V3 cameraPosition(const SE3Pose& worldToCamera) {
    // A world-to-camera pose maps p to R p + t, and the camera centre is the point that maps to
    // zero. With no rotation and t = (0, 0, 2) the camera therefore sits at (0, 0, -2).
    return -(M3x3(worldToCamera.rotation()).T() * worldToCamera.translation());
}

}  // namespace

// Emits one text line for the sensor and camera quality of a frame. The level is tested first, so
// below LEVEL_INFO nothing is formatted, and a line that startLine does not accept is never
// written.
void DebugHelper::logInputQuality(const Results& results, int64_t ts) {
    if (AR::Common::Logger::getInstance().getLevel() < AR::Common::Logger::LEVEL_INFO) return;
    // The cast to long long matches %lld on platforms where int64_t is a plain long.
    if (!startLine("InputQuality: %lld, %.4f, %.4f", static_cast<long long>(ts),
                   double(results.trackingStatus.sensor_quality), double(results.trackingStatus.camera_quality)))
        return;
    writeLine(AR::Common::Logger::LEVEL_INFO);
}

// Writes one JSON object on one line, with the log flags choosing the keys. The results, state,
// kpi and resetState pointers are dereferenced unconditionally and must be set; highRatePose and
// irlsCameraPose may be null. With first set, the record also carries the name lists that label
// the value arrays of later records.
void DebugHelper::writeResultRecord(std::FILE* f, const SensorFusionParameters::LoggingParams& log,
                                    const ResultRecord& record, bool first) const {
    const bool rodrigues = log.logRodriguesRotations;
    const bool seconds = log.logTimeAsSeconds;
    const DebugHelper& h = *this;
    const Results& r = *record.results;
    const State& state = *record.state;
    const State::NavigationStates& nav = state.getNavStates();
    const KPI& kpi = *record.kpi;
    const KPI::Stats& stats = kpi.getStats();
    const ResetState& resetState = *record.resetState;
    PropHighRatePose* hrp = record.highRatePose;

    // The timestamp is written whatever the flags say, because it opens the brace. Every later key
    // brings its own leading comma, so any subset of flags still gives valid separators.
    h.serializeTimestamp(f, "{", "t", r.frameTimestamp, seconds);
    // Scales to nanoseconds in double before the integer cast: a delta of 0.5 becomes 500000000.
    if (log.logDelta) h.serializeTimestamp(f, ",", "delta", int64_t(double(r.delta) * 1e9), seconds);
    if (log.logTsb) h.serializeV3(f, ",", "Tsb", r.bodyPose.translation());
    // The flag alone is not enough: without a relocation in the record these keys are absent
    // rather than zero, so a reader must accept records that lack them.
    if (log.logReloInfo && record.hasRelocation) {
        h.serializeV3(f, ",", "ReloTsc", r.relocatedCameraPose.translation());
        h.serializell(f, ",", "ReloNoofInliers", r.numInliers);
        h.serializeFloat(f, ",", "ReloInlierRatio", r.inlierRatio);
        h.serializeRotation(f, ",", "ReloRsc", M3x3(r.relocatedCameraPose.rotation()), rodrigues);
    }
    if (log.logRsb) h.serializeRotation(f, ",", "Rsb", M3x3(r.bodyPose.rotation()), rodrigues);
    if (log.logVelocity) h.serializeV3(f, ",", "Velocity", r.velocity);
    // Length of the velocity vector: (3, 4, 0) gives 5.
    if (log.logSpeed) h.serializeFloat(f, ",", "speed", std::sqrt(AR::Math::dot(r.velocity, r.velocity)));
    if (log.logVcov) h.serializeM3x3(f, ",", "Vcov", r.velocityCov);
    // The record holds the camera pose as world-to-camera, so it is inverted here: the position
    // through cameraPosition, the rotation by the transpose on the next line. The body pose above
    // is written as it stands.
    if (log.logTsc) h.serializeV3(f, ",", "Tsc", cameraPosition(record.cameraPose));
    if (log.logRsc) h.serializeRotation(f, ",", "Rsc", M3x3(record.cameraPose.rotation()).T(), rodrigues);
    if (log.logNfeat) h.serializell(f, ",", "Nfeat", state.numFeatures());
    if (log.logGyroBias) h.serializeV3(f, ",", "GyroBias", r.wBias);
    if (log.logAccelBias) h.serializeV3(f, ",", "AccelBias", r.aBias);
    if (log.logGravity) h.serializeV3(f, ",", "Gravity", r.gravity);
    if (log.logZUPT) {
        // The stationary state is written as its enum number. A missing high-rate pose gives 0
        // too, so 0 does not show which of the two applied.
        h.serializeFloat(f, ",", "ZUPT", hrp ? float(int(hrp->stationaryState())) : 0.0f);
        if (record.hasStopUpdates) h.serializeFloat(f, ",", "stopUpdates", record.stopUpdates ? 1.0f : 0.0f);
    }
    if (log.logTbc) {
        h.serializeV3(f, ",", "Tbc", r.Tbc);
        h.serializeRotation(f, ",", "Rbc", r.Ombc, rodrigues);
    }
    if (log.logTimingKPI) {
        // Names go out with the first record only; afterwards a value is identified purely by its
        // position in the array.
        if (first) h.serializeStringVector(f, ",", "TimingKPInames", kpi.getTimingNames());
        h.serializeFloatVector(f, ",", "TimingKPI", kpi.getTimingValues());
    }
    if (log.logCountingKPI) {
        if (first) h.serializeStringVector(f, ",", "CountingKPInames", kpi.getCountingNames());
        h.serializeIntVector(f, ",", "CountingKPI", kpi.getCountingValues());
    }
    if (log.logNumResets) h.serializell(f, ",", "numResets", record.numResets);
    if (log.logReloInfo && record.hasRelocation) {
        h.serializell(f, ",", "relocatorActive", record.relocatorActive ? 1 : 0);
        h.serializell(f, ",", "testingRelocatedPose", record.testingRelocatedPose ? 1 : 0);
        h.serializell(f, ",", "relocated", stats.isSuccessfullyRelocated);
    }
    if (log.logPoseQualityInfo) {
        const ResetState::Scores& s = resetState.scores;
        // The overall score is a product, so a single zero factor makes it zero; factors 1, 0.5, 1
        // and 0.5 give 0.25.
        h.serializeFloat(f, ",", "ps_overall",
                         s.scoreIsCovariancePD * s.scoreFeatTrack * s.scoreDepthVarMin * s.scoreGNSucceed);
        h.serializeFloat(f, ",", "ps_isCovariancePD", s.scoreIsCovariancePD);
        h.serializeFloat(f, ",", "ps_numDepthVarMin", s.scoreDepthVarMin);
        h.serializeFloat(f, ",", "ps_numFeatTrack", s.scoreFeatTrack);
        h.serializeFloat(f, ",", "ps_numGNSucceed", s.scoreGNSucceed);
        h.serializeFloat(f, ",", "quasiStat", hrp && hrp->isQuasiStat() ? 1.0f : 0.0f);
        h.serializeFloat(f, ",", "isFilterDiverged", resetState.resetTriggered ? 1.0f : 0.0f);
    }
    if (log.logNumIMU) h.serializell(f, ",", "numImu", stats.imuMeasurements);
    if (log.logExtraBiases) {
        h.serializeV3(f, ",", "Ka", nav.Ka);
        h.serializeV3(f, ",", "Kg", nav.Kg);
        h.serializeV3(f, ",", "Na", nav.Na);
        h.serializeV3(f, ",", "Ng", nav.Ng);
    }
    if (log.logStateVariance) {
        state.assertCovIsSymmetric(SYMMETRY_FULL);
        const Mnxn& P = state.getCovariance();
        // A block that is not estimated has no index: it is reported and reads as 0.
        auto deviations = [&P](int index) {
            // A block covers rows i to i + 2, so i + 3 may equal MAX_STATE_SIZE but not pass it.
            // The sign is tested before the conversion to size_t, which would turn -1 into a huge
            // index.
            const int i = EKFOffsets::checkAndReturn(index);
            if (i < 0 || i + 3 > MAX_STATE_SIZE) return V3(0.0f, 0.0f, 0.0f);
            const size_t k = size_t(i);
            return V3(std::sqrt(P[k][k]), std::sqrt(P[k + 1][k + 1]), std::sqrt(P[k + 2][k + 2]));
        };
        const EKFOffsets& o = state.getOffsets();
        // The two bias blocks are read at fixed rows, 6 to 8 and 0 to 2, not through the offsets
        // used below. A change to the state's layout has to be repeated here.
        h.serializeV3(f, ",", "accelBias_sd", V3(std::sqrt(P[6][6]), std::sqrt(P[7][7]), std::sqrt(P[8][8])));
        h.serializeV3(f, ",", "gyroBias_sd", V3(std::sqrt(P[0][0]), std::sqrt(P[1][1]), std::sqrt(P[2][2])));
        h.serializeV3(f, ",", "Ka_sd", deviations(o.idxKa));
        h.serializeV3(f, ",", "Kg_sd", deviations(o.idxKg));
        h.serializeV3(f, ",", "Na_sd", deviations(o.idxNa));
        h.serializeV3(f, ",", "Ng_sd", deviations(o.idxNg));
    }
    if (log.logMapFeatsTracked) {
        AR::Common::Vector<uint32_t> counts;
        for (uint32_t i = 0; i < r.trackedMapFeaturesPerImage.size(); ++i)
            counts.push_back(uint32_t(r.trackedMapFeaturesPerImage[i]));
        h.serializeLlVector(f, ",", "imageTimestampsMapFeatsTracked", r.imageTimestamps);
        h.serializeSizetVector(f, ",", "numMapFeatsTracked", counts);
    }
    if (log.logTrackFailStatus) {
        if (first) {
            AR::Common::Vector<AR::Common::String> names;
            for (const char* name : {"LOW_FEATURE_COUNT_ERROR", "LOW_LIGHT_ERROR", "BRIGHT_LIGHT_ERROR",
                                     "STEREO_CAMERA_CALIBRATION_ERROR", "IN_RECOVERY"})
                names.push_back(AR::Common::String(name));
            h.serializeStringVector(f, ",", "ErrorCodesNames", names);
        }
        AR::Common::Vector<int> bits;
        const uint32_t flags = r.trackingStatus.failStatus.bits;
        // Bit b becomes element b, matching the order of the names above: flags of 18 give 0, 1,
        // 0, 0, 1, which reads as LOW_LIGHT_ERROR and IN_RECOVERY. A new flag needs both a name
        // and a higher loop limit.
        for (int b = 0; b < 5; ++b) bits.push_back(int((flags >> b) & 1u));
        h.serializeIntVector(f, ",", "ErrorCodes", bits);
    }
    // No log flag governs this pair; the presence of the pointer decides.
    if (record.irlsCameraPose) {
        h.serializeV3(f, ",", "TscFromIRLS", cameraPosition(*record.irlsCameraPose));
        h.serializeRotation(f, ",", "RscFromIRLS", M3x3(record.irlsCameraPose->rotation()).T(), rodrigues);
    }
    // Closes the object opened by the timestamp and ends the line, so the flush that follows
    // covers a complete record.
    h.serializeString(f, "}\n");
    h.serializeFlush(f);
}

}  // namespace VIO
