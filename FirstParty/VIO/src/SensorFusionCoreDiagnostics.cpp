// The default tracker's diagnostics: the JSON result record of a frame, the
// debug-data request, and the per-frame overlay image, feature tracks and heat
// maps.
#include <atomic>
#include <cmath>

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "VIO/DebugImageWriterSFC.h"
#include "VIO/FilenameTemplate.h"
#include "VIO/SensorFusionCore.h"

namespace VIO {

namespace {

// Process-wide: the frames that went through the debug stage.
std::atomic<int> gDebugFrameCounter(0);

// Indexed by HeatMapKind in saveHeatMaps, so the entries must stay in the order of that enum. The
// text goes into the heat map's file name.
const char* const kHeatMapNames[SensorFusionCore::NUM_HEAT_MAPS] = {"IS", "OOS", "Map"};

// World position of a world-to-camera pose: -R^T t.
V3 cameraPosition(const SE3Pose& worldToCamera) {
    // The camera centre is the point p with R p + t = 0, and the transpose inverts a rotation.
    // With R the identity and t = (1, 2, 3) the result is (-1, -2, -3).
    return -(M3x3(worldToCamera.rotation()).T() * worldToCamera.translation());
}

}  // namespace

// Decides which diagnostic outputs run, and checks both file-name templates before a name is built
// from them. Cameras and tasks must be set up first, because the heat maps take their size and
// count from them. A refused template or a JSON file that does not open only switches off that
// output; the result is true all the same.
bool SensorFusionCore::initDiagnostics() {
    const SensorFusionParameters::DebugConfigParams& d = mParameters.DebugConfig;
    mOverlayImagesOn = d.saveFeatureOverlayImages;
    // File-name templates come from the configuration; a refused one leaves its output off.
    if (mOverlayImagesOn && !isSafeFilenameTemplate(d.featureOverlayFilename, TemplateArgument::Integer)) {
        AR_LOG_ERROR("SFConfig.DebugConfig.featureOverlayFilename \"%.300s\" refused: overlay images off",
                     d.featureOverlayFilename.c_str());
        mOverlayImagesOn = false;
    }
    mHeatMapsOn = d.saveFeatureHeatMaps;
    // The heat map template takes a text, the map's name, where the overlay template takes an
    // integer; the two checks are not interchangeable.
    if (mHeatMapsOn && !isSafeFilenameTemplate(d.featureHeatMapFilename, TemplateArgument::Text)) {
        AR_LOG_ERROR("SFConfig.DebugConfig.featureHeatMapFilename \"%.300s\" refused: heat maps off",
                     d.featureHeatMapFilename.c_str());
        mHeatMapsOn = false;
    }
    if (mHeatMapsOn && !mCameras.empty()) {
        // Every heat map gets the image size of camera 0, with the fraction cut off.
        const IntrinsicCamera::Vec2& size = mCameras[0].getIntrinsics().imageSize;
        const AR::CV::PixelPos pixels(int(size.getItem(0)), int(size.getItem(1)));
        for (int k = 0; k < NUM_HEAT_MAPS; ++k) mHeatMaps[k].init(pixels, int(mTasks.size()));
    }
    // Mode "w" empties an existing file. If the open fails the pointer is null, and
    // logResultsToJSON then returns at once.
    if (mParameters.Logging.logToJSON) mJSONFile = std::fopen(mParameters.Logging.JSONfilename.c_str(), "w");
    return true;
}

void SensorFusionCore::saveHeatMaps() {
    if (!mHeatMapsOn) return;
    // Saved in this order: in-state, map, out-of-state.
    const HeatMapKind order[] = {HEAT_MAP_IN_STATE, HEAT_MAP_MAP, HEAT_MAP_OUT_OF_STATE};
    for (HeatMapKind kind : order) {
        AR::Common::String name;
        // A name that cannot be formatted skips this one map; the loop goes on with the next.
        if (formatFilenameTemplate(mParameters.DebugConfig.featureHeatMapFilename, kHeatMapNames[kind], name))
            mHeatMaps[kind].saveStitch(name);
    }
}

// Rebuilds mFeatureInfos, the list that writeDebugData hands out: in-state features first, then
// the out-of-state features that have a 3-D location. With clearOnly the list is left empty, so no
// entries of an earlier frame remain.
void SensorFusionCore::setupFeatureInfo(int64_t timestamp, bool clearOnly) {
    mFeatureInfos.clear();
    if (clearOnly) return;
    // The last measured position per camera; two features of a kind at exactly
    // the same pixel are reported.
    auto appendChecked = [this](const FeatureInfo& info, V2* last, bool inState) {
        // The index also addresses last, which has two entries, so a FeatureInfo may hold at most
        // two camera positions.
        for (uint32_t c = 0; c < info.pos.size(); ++c) {
            if (!info.pos[c].isTracked) continue;
            const V2& p = info.pos[c].measuredPix;
            // Each position is compared exactly, and only with the previous tracked one in the
            // same camera: pixels A, A are reported, A, B, A are not. The check is off while
            // KveConfig is enabled. A reported feature is still added to the list.
            if (p.getItem(0) == last[c].getItem(0) && p.getItem(1) == last[c].getItem(1) &&
                !mParameters.KveConfig.enable) {
                if (inState)
                    AR_LOG_ERROR("Two in-state features have the same measurement (%.3f, %.3f)", double(p.getItem(0)),
                                 double(p.getItem(1)));
                else
                    AR_LOG_ERROR("Two out-state Gauss-Newton features have the same measurement (%.3f, %.3f)",
                                 double(p.getItem(0)), double(p.getItem(1)));
            }
            last[c] = p;
        }
        mFeatureInfos.push_back(info);
    };
    V2 last[2] = {V2(0.0f, 0.0f), V2(0.0f, 0.0f)};
    for (uint32_t i = 0; i < mInStateFeatures.size(); ++i) {
        const InStateFeature& f = mInStateFeatures[i];
        // A feature that no camera sees at present has no measurement to show.
        if (f.getTracks().numCamerasInView() == 0) continue;
        appendChecked(FeatureInfo(f, mCameras, timestamp), last, true);
    }
    // Starting afresh keeps the first out-of-state feature from being compared with the last
    // in-state one.
    last[0] = last[1] = V2(0.0f, 0.0f);
    // The Gauss-Newton position of an out-of-state feature is its 3-D location.
    for (uint32_t i = 0; i < mOutStateFeatures.size(); ++i) {
        const OutStateFeature& f = *mOutStateFeatures[i];
        if (!f.has3Dlocation()) continue;
        appendChecked(FeatureInfo(f, mCameras, timestamp), last, false);
    }
}

// Returns true when the writer reports a non-zero result. The feature entries are those of the
// last setupFeatureInfo call, so that call must come first for the data to belong to the same
// frame.
bool SensorFusionCore::writeDebugData(DebugDataBuffer& request) {
    // The sign is tested before the cast to size_t below, which would turn -1 into a huge size.
    // The camera test protects mCameras[0].
    if (request.size < 0 || mCameras.empty()) return false;
    // Takes the place of the map features when there is no mapper; being static, it outlives any
    // reference bound to it.
    static const FeatureBasePtrVector noMapFeatures;
    const DebugData::Source source = {mResults,
                                      mStateManager.getState(),
                                      mInStateFeatures,
                                      mResetState,
                                      mKPI,
                                      mFeatureInfos,
                                      mOutStateFeatures,
                                      mVIOMapper ? mVIOMapper->getFeatures() : noMapFeatures,
                                      mCameras[0],
                                      mParameters};
    return mDebugData.write(source, request.mask, request.buffer, size_t(request.size)) != 0;
}

// Numbers the frame and, for tracked frames, feeds the overlay images and the heat maps. The heat
// maps only gather data here; saveHeatMaps writes them out.
void SensorFusionCore::updateDebugData(bool tracked) {
    // The number is taken on each call, tracked or not, and is shared by all cores of the process:
    // if two cores take turns, one gets 1, 3, 5 and the other 2, 4, 6.
    const int frame = ++gDebugFrameCounter;
    DebugHelper::DebugImageWriterSFC writer(mOverlayImagesOn, mPyramids,
                                            mParameters.DebugConfig.featureOverlayFilename);
    AR_LOG_INFO("Frame# %d", frame);
    static const FeatureBasePtrVector noFeatures;
    const FeatureBasePtrVector& mapFeatures = mVIOMapper ? mVIOMapper->getFeatures() : noFeatures;
    if (tracked && mOverlayImagesOn) {
        // The tracks take in this frame's features before they are drawn, so the drawing includes
        // the current positions.
        mFeatureTracks.add(mPyramids, frame, mInStateFeatures);
        if (mVIOMapper) mFeatureTracks.add(mPyramids, frame, mapFeatures);
        mFeatureTracks.add(mPyramids, frame, mOutStateFeatures);
        writer.draw(mFeatureTracks, frame, mInStateFeatures, mOutStateFeatures, mapFeatures);
        writer.draw(mPyramids, mInStateFeatures);
        // The selected features come from the mapper itself, so this call needs the test although
        // mapFeatures has an empty fallback.
        if (mVIOMapper) writer.draw(mPyramids, mapFeatures, mVIOMapper->getSelectedFeatures());
        writer.draw(mPyramids, mOutStateFeatures, mKPI.getStats().ids);
    }
    if (tracked && mHeatMapsOn) {
        mHeatMaps[HEAT_MAP_IN_STATE].add(mPyramids, mInStateFeatures);
        mHeatMaps[HEAT_MAP_MAP].add(mPyramids, mapFeatures);
        mHeatMaps[HEAT_MAP_OUT_OF_STATE].add(mPyramids, mOutStateFeatures);
    }
}

// Writes one JSON object per call, on a line of its own. Each serializer is given the text that
// goes before its field: "{" for the first and "," for the others. The time is written
// unconditionally, so the commas stay valid whichever options are on.
void SensorFusionCore::logResultsToJSON(bool stopUpdates) {
    std::FILE* f = mJSONFile;
    if (!f) return;
    const SensorFusionParameters::LoggingParams& log = mParameters.Logging;
    const bool rodrigues = log.logRodriguesRotations;
    const bool seconds = log.logTimeAsSeconds;
    const DebugHelper& h = mDebugHelper;
    const Results& r = mResults;
    const State& state = mStateManager.getState();
    const State::NavigationStates& nav = state.getNavStates();
    const KPI::Stats& stats = mKPI.getStats();
    // Name lists go out only with the first record. A reader must keep them to label the arrays of
    // later records by position.
    const bool first = mJSONRecordCount == 0;

    h.serializeTimestamp(f, "{", "t", r.frameTimestamp, seconds);
    // The interval is turned from seconds into whole nanoseconds, the fraction cut off, to share
    // the timestamp serializer: 0.25 becomes 250000000.
    if (log.logDelta) h.serializeTimestamp(f, ",", "delta", int64_t(double(r.delta) * 1e9), seconds);
    if (log.logTsb) h.serializeV3(f, ",", "Tsb", r.bodyPose.translation());
    if (log.logReloInfo) {
        h.serializeV3(f, ",", "ReloTsc", r.relocatedCameraPose.translation());
        h.serializell(f, ",", "ReloNoofInliers", r.numInliers);
        h.serializeFloat(f, ",", "ReloInlierRatio", r.inlierRatio);
        h.serializeRotation(f, ",", "ReloRsc", M3x3(r.relocatedCameraPose.rotation()), rodrigues);
    }
    if (log.logRsb) h.serializeRotation(f, ",", "Rsb", M3x3(r.bodyPose.rotation()), rodrigues);
    if (log.logVelocity) h.serializeV3(f, ",", "Velocity", r.velocity);
    // The speed is the length of the velocity vector: (3, 4, 0) gives 5.
    if (log.logSpeed) h.serializeFloat(f, ",", "speed", std::sqrt(AR::Math::dot(r.velocity, r.velocity)));
    if (log.logVcov) h.serializeM3x3(f, ",", "Vcov", r.velocityCov);
    // The output camera pose maps world to camera, while Tsc and Rsc describe the camera in the
    // world. The position is therefore inverted here and the rotation transposed below; the two
    // must change together.
    if (log.logTsc) h.serializeV3(f, ",", "Tsc", cameraPosition(r.outputCameraPose));
    if (log.logRsc) h.serializeRotation(f, ",", "Rsc", M3x3(r.outputCameraPose.rotation()).T(), rodrigues);
    if (log.logNfeat) h.serializell(f, ",", "Nfeat", state.numFeatures());
    if (log.logGyroBias) h.serializeV3(f, ",", "GyroBias", r.wBias);
    if (log.logAccelBias) h.serializeV3(f, ",", "AccelBias", r.aBias);
    if (log.logGravity) h.serializeV3(f, ",", "Gravity", r.gravity);
    if (log.logZUPT) {
        // The stationary state is written as the number of its enum value, and as 0 when there is
        // no high-rate propagator.
        h.serializeFloat(f, ",", "ZUPT", mPropHighRatePose ? float(int(mPropHighRatePose->stationaryState())) : 0.0f);
        h.serializeFloat(f, ",", "stopUpdates", stopUpdates ? 1.0f : 0.0f);
    }
    if (log.logTbc) {
        h.serializeV3(f, ",", "Tbc", r.Tbc);
        h.serializeRotation(f, ",", "Rbc", r.Ombc, rodrigues);
    }
    if (log.logTimingKPI) {
        if (first) h.serializeStringVector(f, ",", "TimingKPInames", mKPI.getTimingNames());
        h.serializeFloatVector(f, ",", "TimingKPI", mKPI.getTimingValues());
    }
    if (log.logCountingKPI) {
        if (first) h.serializeStringVector(f, ",", "CountingKPInames", mKPI.getCountingNames());
        h.serializeIntVector(f, ",", "CountingKPI", mKPI.getCountingValues());
    }
    if (log.logNumResets)
        h.serializell(f, ",", "numResets", (long long)mResetState.numResets + mResetState.numSmallMapResets);
    if (log.logReloInfo) {
        // Both flags are read from the single value mVIOState, so at most one of them is 1 in a
        // record.
        h.serializell(f, ",", "relocatorActive", mVIOState == VIOSTATE_ACTIVATE_RELOCATOR ? 1 : 0);
        h.serializell(f, ",", "testingRelocatedPose", mVIOState == VIOSTATE_TESTING_RELOCATED_POSE ? 1 : 0);
        h.serializell(f, ",", "relocated", stats.isSuccessfullyRelocated);
    }
    if (log.logPoseQualityInfo) {
        const ResetState::Scores& s = mResetState.scores;
        // The overall score is the product of the four below, so a single 0 makes it 0; scores of
        // 1, 0.5, 0.8 and 1 give 0.4.
        h.serializeFloat(f, ",", "ps_overall",
                         s.scoreIsCovariancePD * s.scoreFeatTrack * s.scoreDepthVarMin * s.scoreGNSucceed);
        h.serializeFloat(f, ",", "ps_isCovariancePD", s.scoreIsCovariancePD);
        h.serializeFloat(f, ",", "ps_numDepthVarMin", s.scoreDepthVarMin);
        h.serializeFloat(f, ",", "ps_numFeatTrack", s.scoreFeatTrack);
        h.serializeFloat(f, ",", "ps_numGNSucceed", s.scoreGNSucceed);
        h.serializeFloat(f, ",", "quasiStat", mPropHighRatePose && mPropHighRatePose->isQuasiStat() ? 1.0f : 0.0f);
        h.serializeFloat(f, ",", "isFilterDiverged", mResetState.resetTriggered ? 1.0f : 0.0f);
    }
    if (log.logNumIMU) h.serializell(f, ",", "numImu", stats.imuMeasurements);
    if (log.logExtraBiases) {
        // These four come straight from the filter state, unlike the gyro and accelerometer biases
        // above, which are taken from the results record.
        h.serializeV3(f, ",", "Ka", nav.Ka);
        h.serializeV3(f, ",", "Kg", nav.Kg);
        h.serializeV3(f, ",", "Na", nav.Na);
        h.serializeV3(f, ",", "Ng", nav.Ng);
    }
    // Standard deviations are the square roots of the covariance diagonal: a variance of 0.0004 is
    // written as 0.02.
    if (log.logStateVariance) {
        state.assertCovIsSymmetric(SYMMETRY_FULL);
        const Mnxn& P = state.getCovariance();
        // A block that is not estimated has no index: it is reported and reads as 0.
        auto deviations = [&P](int index) {
            const int i = EKFOffsets::checkAndReturn(index);
            // Three diagonal elements are read from i onwards, so the last usable start is
            // MAX_STATE_SIZE - 3.
            if (i < 0 || i + 3 > MAX_STATE_SIZE) return V3(0.0f, 0.0f, 0.0f);
            const size_t k = size_t(i);
            return V3(std::sqrt(P[k][k]), std::sqrt(P[k + 1][k + 1]), std::sqrt(P[k + 2][k + 2]));
        };
        const EKFOffsets& o = state.getOffsets();
        // The two biases are read at fixed places, 6 to 8 for the accelerometer and 0 to 2 for the
        // gyro, while the blocks below are looked up in the offsets. A new state order means
        // changing these indices by hand.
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
            // Entry b names bit b of the fail status, so the order matters, and a sixth name would
            // need the loop below to run to 6.
            for (const char* name : {"LOW_FEATURE_COUNT_ERROR", "LOW_LIGHT_ERROR", "BRIGHT_LIGHT_ERROR",
                                     "STEREO_CAMERA_CALIBRATION_ERROR", "IN_RECOVERY"})
                names.push_back(AR::Common::String(name));
            h.serializeStringVector(f, ",", "ErrorCodesNames", names);
        }
        AR::Common::Vector<int> bits;
        const uint32_t flags = r.trackingStatus.failStatus.bits;
        // Bit 0 comes first: flags of 18, binary 10010, give 0, 1, 0, 0, 1, which reads as
        // LOW_LIGHT_ERROR and IN_RECOVERY.
        for (int b = 0; b < 5; ++b) bits.push_back(int((flags >> b) & 1u));
        h.serializeIntVector(f, ",", "ErrorCodes", bits);
    }
    h.serializeString(f, "}\n");
    h.serializeFlush(f);
    // Without this step each record would count as the first and repeat the name lists.
    ++mJSONRecordCount;
}

}  // namespace VIO
