// The default tracker's diagnostics: the JSON result record of a frame, the
// debug-data request, and the per-frame overlay image, feature tracks and heat
// maps.
#include <atomic>
#include <cmath>

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "VIO/trackers/DebugImageWriterSFC.h"
#include "VIO/common/FilenameTemplate.h"
#include "VIO/trackers/SensorFusionCore.h"
#include "VIO/trackers/TrackerCoreSteps.h"

namespace VIO {

namespace {

// Process-wide: the frames that went through the debug stage.
std::atomic<int> gDebugFrameCounter(0);

const char* const kHeatMapNames[SensorFusionCore::NUM_HEAT_MAPS] = {"IS", "OOS", "Map"};

}  // namespace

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
    if (mHeatMapsOn && !isSafeFilenameTemplate(d.featureHeatMapFilename, TemplateArgument::Text)) {
        AR_LOG_ERROR("SFConfig.DebugConfig.featureHeatMapFilename \"%.300s\" refused: heat maps off",
                     d.featureHeatMapFilename.c_str());
        mHeatMapsOn = false;
    }
    if (mHeatMapsOn && !mCameras.empty()) {
        const IntrinsicCamera::Vec2& size = mCameras[0].getIntrinsics().imageSize;
        const AR::CV::PixelPos pixels(int(size.getItem(0)), int(size.getItem(1)));
        for (int k = 0; k < NUM_HEAT_MAPS; ++k) mHeatMaps[k].init(pixels, int(mTasks.size()));
    }
    mJSONFile = openResultLog(mParameters.Logging);
    return true;
}

void SensorFusionCore::saveHeatMaps() {
    if (!mHeatMapsOn) return;
    // Saved in this order: in-state, map, out-of-state.
    const HeatMapKind order[] = {HEAT_MAP_IN_STATE, HEAT_MAP_MAP, HEAT_MAP_OUT_OF_STATE};
    for (HeatMapKind kind : order) {
        AR::Common::String name;
        if (formatFilenameTemplate(mParameters.DebugConfig.featureHeatMapFilename, kHeatMapNames[kind], name))
            mHeatMaps[kind].saveStitch(name);
    }
}

void SensorFusionCore::setupFeatureInfo(int64_t timestamp, bool clearOnly) {
    mFeatureInfos.clear();
    if (clearOnly) return;
    // The last measured position per camera; two features of a kind at exactly
    // the same pixel are reported.
    auto appendChecked = [this](const FeatureInfo& info, V2* last, bool inState) {
        for (uint32_t c = 0; c < info.pos.size(); ++c) {
            if (!info.pos[c].isTracked) continue;
            const V2& p = info.pos[c].measuredPix;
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
        if (f.getTracks().numCamerasInView() == 0) continue;
        appendChecked(FeatureInfo(f, mCameras, timestamp), last, true);
    }
    last[0] = last[1] = V2(0.0f, 0.0f);
    // The Gauss-Newton position of an out-of-state feature is its 3-D location.
    for (uint32_t i = 0; i < mOutStateFeatures.size(); ++i) {
        const OutStateFeature& f = *mOutStateFeatures[i];
        if (!f.has3Dlocation()) continue;
        appendChecked(FeatureInfo(f, mCameras, timestamp), last, false);
    }
}

bool SensorFusionCore::writeDebugData(DebugDataBuffer& request) {
    if (request.size < 0 || mCameras.empty()) return false;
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

void SensorFusionCore::updateDebugData(bool tracked) {
    const int frame = ++gDebugFrameCounter;
    DebugHelper::DebugImageWriterSFC writer(mOverlayImagesOn, mPyramids,
                                            mParameters.DebugConfig.featureOverlayFilename);
    AR_LOG_INFO("Frame# %d", frame);
    static const FeatureBasePtrVector noFeatures;
    const FeatureBasePtrVector& mapFeatures = mVIOMapper ? mVIOMapper->getFeatures() : noFeatures;
    if (tracked && mOverlayImagesOn) {
        mFeatureTracks.add(mPyramids, frame, mInStateFeatures);
        if (mVIOMapper) mFeatureTracks.add(mPyramids, frame, mapFeatures);
        mFeatureTracks.add(mPyramids, frame, mOutStateFeatures);
        writer.draw(mFeatureTracks, frame, mInStateFeatures, mOutStateFeatures, mapFeatures);
        writer.draw(mPyramids, mInStateFeatures);
        if (mVIOMapper) writer.draw(mPyramids, mapFeatures, mVIOMapper->getSelectedFeatures());
        writer.draw(mPyramids, mOutStateFeatures, mKPI.getStats().ids);
    }
    if (tracked && mHeatMapsOn) {
        mHeatMaps[HEAT_MAP_IN_STATE].add(mPyramids, mInStateFeatures);
        mHeatMaps[HEAT_MAP_MAP].add(mPyramids, mapFeatures);
        mHeatMaps[HEAT_MAP_OUT_OF_STATE].add(mPyramids, mOutStateFeatures);
    }
}

void SensorFusionCore::logResultsToJSON(bool stopUpdates) {
    if (!mJSONFile) return;
    DebugHelper::ResultRecord record(mResults, mStateManager.getState(), mKPI, mResetState, mPropHighRatePose.get(),
                                     mResults.outputCameraPose,
                                     (long long)mResetState.numResets + mResetState.numSmallMapResets);
    record.hasRelocation = true;
    record.relocatorActive = mVIOState == VIOSTATE_ACTIVATE_RELOCATOR;
    record.testingRelocatedPose = mVIOState == VIOSTATE_TESTING_RELOCATED_POSE;
    record.hasStopUpdates = true;
    record.stopUpdates = stopUpdates;
    mDebugHelper.writeResultRecord(mJSONFile, mParameters.Logging, record, mJSONRecordCount == 0);
    ++mJSONRecordCount;
}

}  // namespace VIO
