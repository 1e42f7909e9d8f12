/*
 * Follows known features into new camera images, from the coarsest pyramid level down to level 0.
 * For each camera the records are cleared first, then each level is prepared (projection, warp,
 * patches) and searched, and finally the matches become measurements and the counts join the
 * totals. Preparation works from a snapshot of the predicted positions, which lets it run beside a
 * search that moves them. One variant handles a single image, the other up to two cameras of a
 * rig, and both can overlap the work on a worker pool.
 */
#include "VIO/frontend/FeatureTracker.h"

#include <algorithm>

#include "AR/CV/Image/ImageOps.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/WorkerPool.h"
#include "VIO/rig/FullStereoCameraCalibration.h"
#include "VIO/common/SensorFusionParameters.h"
#include "VIO/common/VIOUtil.h"

namespace VIO {

namespace {

// A smudged lens (a fingerprint, a lens out of focus) on one camera of the
// pair: a reference patch cut in one camera and matched in the other's image
// blurred unlike it settles about a pixel from the true point, the same in
// every frame, so each such feature's depth is off (320 x 240 circuits with
// one camera blurred by a further 2.5 pixels had been 52 to 103 mm off, up to
// 266 poses at quality above 0.5 more than 10 cm off). Where the blurrier
// camera's sharpness is below seven tenths of the other's (in step and sharp
// 0.85 at the least measured, a further blur of a pixel 0.28), those matches
// count three times the pixel noise.
const double kBlurApartSharpness = 0.7;
// This scales a variance, so three times the noise deviation becomes a factor of 3 * 3 = 9.
const float kBlurApartNoiseVarianceScale = 9.0f;

}  // namespace

// Entry k is 1 / 2^k and the table below holds 2^k: for level 2 they are 0.25 and 4. Powers of two
// are exact in float, so scaling down and up again loses nothing in the normal range.
const float FeatureTracker::invLevelScale[5] = {1.0f, 0.5f, 0.25f, 0.125f, 0.0625f};
const float FeatureTracker::levelScale[5] = {1.0f, 2.0f, 4.0f, 8.0f, 16.0f};

// The arrays get their full size once. Between frames startCamera just sets nFeatures back to 0,
// so entries beyond that count may be left from an earlier frame and must not be read.
FeatureTracker::SearchData::SearchData() : nFeatures(0) {
    const uint32_t n = MAX_FEATURES_TO_TRACK;
    patches.resize(n);
    positions.resize(n);
    searchAreas.resize(n);
    featureIndex.resize(n);
    matches.resize(n);
    for (uint32_t k = 0; k < n; ++k) {
        searchAreas[k] = nullptr;
        featureIndex[k] = -1;
    }
}

// The values here hold until setup replaces them. The constructor sizes the records per camera,
// but the accumulated totals get their levels in setup, so setup belongs before the first track
// call.
FeatureTracker::FeatureTracker(const FullStereoCameraCalibration& calibration)
    : calibration(calibration),
      numTrackingLevels(3),
      nccSearchRadius{3, 3, 3},
      minNCCVal(90),
      minNCCDifference(5.0f),
      thresholdNCCAtTopLevels(false),
      rescueFeaturesFailedLevel0(false),
      succeedAllLevels(true),
      allowIncompleteObservations(true),
      addObservations(false),
      distortionThreshold(0.1f),
      assumePatchNormalToMidpoint(false),
      useLegacyCircle(false),
      enlargeSearchAreaForNewFeat(0),
      usePeakOnBorder(true),
      useConcurrency(false),
      varPixelNoise(1.0f),
      stdCamNoise(70.0f),
      useAdaptCompFeatMeasCov(false),
      useUndistortFeatMeasCov(false),
      useLevel1MeasNoiseCovIfNoisy(false),
      minImageContrast(5),
      useVslPatchWarp(true),
      mpKveProcessor(nullptr),
      searchFailureCode(FeatureTrackStats::UNKNOWN_ERROR_CODE) {
    const uint32_t cameras = calibration.size();
    featStatsVector.resize(cameras);
    // One record per camera and level, so work on different cameras or different levels touches
    // different records.
    searchData.resize(cameras * MAX_TRACKING_LEVELS);
}

FeatureTracker::~FeatureTracker() {
    // Leaves before any text is built when the DEBUG line would not be shown.
    if (AR::Common::Logger::getInstance().getLevel() < AR::Common::Logger::LEVEL_DEBUG) return;
    for (const StatsAllLevels& totals : accumulatedStats) {
        // A camera without input features at level 0 has nothing worth printing. The empty test
        // has to come first because totals[0] does not exist before the levels are set.
        if (totals.empty() || totals[0].numInputFeatures < 1) continue;
        AR::Common::String text("Final tracking stats:");
        text.append(totals.toARString(trackerName));
        LOG_STRING(text, AR::Common::Logger::LEVEL_DEBUG);
    }
}

// With null parameters the current values stay, but the level check and the clearing of the totals
// below still run. Calling it again therefore discards the statistics gathered so far.
void FeatureTracker::setup(const SensorFusionParameters* params) {
    if (params) {
        const SensorFusionParameters::TrackerParams& t = params->Tracker;
        const SensorFusionParameters::MeasurementnoiseParams& m = params->Measurementnoise;
        numTrackingLevels = t.numTrackingLevels;
        for (int level = 0; level < 3; ++level) nccSearchRadius[level] = t.nccSearchRadius.getItem(size_t(level));
        minNCCVal = t.minNCCVal;
        minNCCDifference = t.minNCCDifference;
        thresholdNCCAtTopLevels = t.thresholdNCCAtTopLevels;
        rescueFeaturesFailedLevel0 = t.rescueFeaturesFailedLevel0;
        succeedAllLevels = t.succeedAllLevels;
        allowIncompleteObservations = t.allowIncompleteObservations;
        addObservations = t.addObservations;
        distortionThreshold = t.distortionThreshold;
        assumePatchNormalToMidpoint = t.assumePatchNormalToMidpoint;
        useLegacyCircle = t.useLegacyCircle;
        enlargeSearchAreaForNewFeat = t.enlargeSearchAreaForNewFeat;
        usePeakOnBorder = t.usePeakOnBorder;
        useConcurrency = t.useConcurrency;
        varPixelNoise = m.varPixelNoise;
        stdCamNoise = m.stdCamNoise;
        useAdaptCompFeatMeasCov = m.useAdaptCompFeatMeasCov;
        useUndistortFeatMeasCov = m.useUndistortFeatMeasCov;
        useLevel1MeasNoiseCovIfNoisy = m.useLevel1MeasNoiseCovIfNoisy;
    }
    // The per-level records hold three levels; the parameter reader lets 0 and
    // below through.
    if (numTrackingLevels < 1 || numTrackingLevels > MAX_TRACKING_LEVELS) {
        // A setting of 0 or -2 becomes 1, and one that is too large becomes MAX_TRACKING_LEVELS.
        // Level 0 is thus always searched, and the per-level records are never indexed past their
        // end.
        const int clamped = numTrackingLevels < 1 ? 1 : MAX_TRACKING_LEVELS;
        AR_LOG_ERROR("FeatureTracker::setup - SFConfig.Tracker.numTrackingLevels=%d is outside 1..%d, using %d",
                     numTrackingLevels, MAX_TRACKING_LEVELS, clamped);
        numTrackingLevels = clamped;
    }
    for (StatsAllLevels& totals : accumulatedStats) totals.reset(numTrackingLevels);
}

// Accepts an index that has feature records from the calibration and is below 2, the limit
// computeSummaryStats also applies. A refused index is logged as an error, for example camera 1
// with a calibration of one camera.
bool FeatureTracker::isTrackedCamera(int camera) const {
    if (camera >= 0 && uint32_t(camera) < featStatsVector.size() && camera < 2) return true;
    AR::Common::logError("cameraIdx >= 0 && cameraIdx < numCameras", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    return false;
}

// Has to run for a camera before its trackLoop. Without clearing levelStats here, finishCamera
// would add the previous frame's counts to the totals a second time.
void FeatureTracker::startCamera(const FeatureBasePtrSmallVector& features, int camera) {
    setupFeatureStats(camera, features);
    for (int level = 0; level < numTrackingLevels; ++level) searchDataOf(camera, level).nFeatures = 0;
    levelStats[camera].reset(numTrackingLevels);
}

// Entry i belongs to features[i], so the vector must keep its order until the levels using this
// snapshot are prepared. The positions are copied because a search may move the live predictions
// at the same time.
void FeatureTracker::takePredictionSnapshot(const FeatureBasePtrSmallVector& features, int camera) {
    for (uint32_t i = 0; i < features.size(); ++i) {
        predictionSnapshot[camera][i] = features[i]->getTracks()[uint32_t(camera)].getCurrentPredictedLocationPix();
    }
}

void FeatureTracker::prepareLevel(const FeatureBasePtrSmallVector& features, const SE3Pose& worldToCamera,
                                  int camera, int level) {
    // The projection and its warp have to be computed before the patches of the level are warped.
    projectAndComputeWarpOnLevel(features, worldToCamera, camera, level, true);
    warpPatchOnLevel(features, camera, level, true);
}

void FeatureTracker::searchLevel(const FeatureBasePtrSmallVector& features, const ImgPyramid& pyramid, int level) {
    trackFeaturesOnLevel(features, pyramid, level);
    const int camera = pyramid.getCameraIdx();
    // Tested after the search, and only reported: the loop carries on with the finer levels.
    // startCamera set the count to 0, so it is still 0 when preparation found no usable feature.
    if (searchDataOf(camera, level).nFeatures == 0) {
        AR_LOG_ERROR("FeatureTracker[%s] - Zero features after patch extract. Before there were %zu, cam %d, scale %d",
                     trackerName.c_str(), size_t(features.size()), camera, level);
    }
}

// All levels share one snapshot taken before any search, so a finer level is not prepared from
// what a coarser one found. In exchange, the whole preparation of a camera can run while another
// camera is searched.
void FeatureTracker::prepareAllLevels(const FeatureBasePtrSmallVector& features, const SE3Pose& worldToCamera,
                                      int camera) {
    takePredictionSnapshot(features, camera);
    for (int level = topLevel(); level >= 0; --level) prepareLevel(features, worldToCamera, camera, level);
}

// Searches levels that prepareAllLevels has already filled, coarsest first. It does not report
// empty levels itself; trackLoop does that afterwards over all its cameras together.
void FeatureTracker::searchAllLevels(const FeatureBasePtrSmallVector& features, const ImgPyramid& pyramid) {
    for (int level = topLevel(); level >= 0; --level) trackFeaturesOnLevel(features, pyramid, level);
}

// Search of one level is paired with preparation of the next finer one. With three levels the
// sequence is: prepare 2; search 2 and prepare 1; search 1 and prepare 0; search 0. With a single
// level the loop is skipped and level 0 is prepared and searched directly.
void FeatureTracker::trackLoop(const FeatureBasePtrSmallVector& features, const ImgPyramid& pyramid,
                               const SE3Pose& worldToCamera) {
    const int camera = pyramid.getCameraIdx();
    const int top = topLevel();
    takePredictionSnapshot(features, camera);
    prepareLevel(features, worldToCamera, camera, top);
    for (int level = top; level >= 1; --level) {
        // Side by side, the finer level is prepared from the predictions as they
        // stand before this level's search moves them; one after the other, from
        // the moved ones.
        if (useConcurrency) takePredictionSnapshot(features, camera);
        AR::Common::WorkerPoolPool::Scoped pool = AR::Common::WorkerPoolPool::get().getScopedRealPool();
        // Both jobs capture level and the other locals by reference, so they have to be finished
        // before the loop moves on. The next round also searches the level that the second job
        // prepares here.
        pool->dispatch2([&]() { searchLevel(features, pyramid, level); },
                        [&]() {
                            // One after the other, the snapshot must be taken here, after the
                            // first job, or it would miss the positions that the search has just
                            // moved.
                            if (!useConcurrency) takePredictionSnapshot(features, camera);
                            prepareLevel(features, worldToCamera, camera, level - 1);
                        },
                        useConcurrency ? 1 : 0);
    }
    // Level 0 has no finer level to prepare, so its search stands alone.
    searchLevel(features, pyramid, 0);
}

// Tracks up to two cameras that have an image and feature records. Without concurrency each camera
// goes through its levels in turn; with it, searching one camera overlaps with preparing the next.
void FeatureTracker::trackLoop(const FeatureBasePtrSmallVector& features, const ImgPyramids& pyramids,
                               const SE3Pose& pose) {
    AR::Common::SmallVector<int, 2> cameras;
    for (uint32_t c = 0; c < pyramids.numImgPyramids() && cameras.size() < 2; ++c) {
        if (pyramids.isAvailable(int(c)) && isTrackedCamera(int(c))) cameras.push_back(int(c));
    }
    // Without a usable camera nothing is searched, and the later steps find the cleared records
    // from startCamera.
    if (cameras.empty()) return;
    const int top = topLevel();
    if (!useConcurrency) {
        for (const int c : cameras) {
            const SE3Pose worldToCamera = calibration[uint32_t(c)].getWorldInCamLocal(pose);
            const ImgPyramid& pyramid = pyramids.getImgPyramid(c);
            for (int level = top; level >= 0; --level) {
                // A fresh snapshot per level lets each finer level start from the positions found
                // on the coarser one.
                takePredictionSnapshot(features, c);
                prepareLevel(features, worldToCamera, c, level);
                trackFeaturesOnLevel(features, pyramid, level);
            }
        }
    } else {
        // The cameras use disjoint records: one camera is searched while the next is prepared.
        prepareAllLevels(features, calibration[uint32_t(cameras[0])].getWorldInCamLocal(pose), cameras[0]);
        // With two cameras the order is: prepare the first; search the first while preparing the
        // second; search the second. With one camera this loop does not run, and its search
        // follows its preparation directly.
        for (uint32_t k = 1; k < cameras.size(); ++k) {
            AR::Common::WorkerPoolPool::Scoped pool = AR::Common::WorkerPoolPool::get().getScopedRealPool();
            pool->dispatch2([&]() { searchAllLevels(features, pyramids.getImgPyramid(cameras[k - 1])); },
                            [&]() {
                                const int c = cameras[k];
                                prepareAllLevels(features, calibration[uint32_t(c)].getWorldInCamLocal(pose), c);
                            },
                            1);
        }
        // The last camera prepared has not been searched yet, since the loop only searches the one
        // before it.
        searchAllLevels(features, pyramids.getImgPyramid(cameras.back()));
    }
    for (int level = top; level >= 0; --level) {
        // Summed over the cameras, so a level is reported only when no camera had a feature on it.
        // One camera that sees none of the features is not an error here.
        uint32_t searched = 0;
        for (const int c : cameras) searched += searchDataOf(c, level).nFeatures;
        if (searched == 0) {
            AR_LOG_ERROR(
                "FeatureTracker[%s] - Zero features after patch extract on all pyramids. Before there were %zu, scale %d",
                trackerName.c_str(), size_t(features.size()), level);
        }
    }
}

// The summary comes last because it adds this frame's counts to the totals, and anything counted
// after it would miss them. The result is the value applyMeasToFeatures returns.
int FeatureTracker::finishCamera(const FeatureBasePtrSmallVector& features, const ImgPyramid& pyramid,
                                 const SE3Pose& worldToCamera, float deltaFrameTime) {
    const int measured = applyMeasToFeatures(deltaFrameTime, worldToCamera, features, pyramid);
    updateFeatObservations(pyramid, worldToCamera, features);
    computeSummaryStats(pyramid.getFrameId());
    return measured;
}

// Runs in phases across the cameras: clear the records, search, weigh the matches, then finish
// each camera. Weighing compares both images and touches both cameras' records, so it cannot be
// folded into the loop that finishes them one by one.
void FeatureTracker::track(FeatureBasePtrSmallVector& features, const ImgPyramids& pyramids, const SE3Pose& pose,
                           float deltaFrameTime) {
    const uint32_t slots = pyramids.numImgPyramids();
    for (uint32_t c = 0; c < slots; ++c) {
        AR_LOG_VERBOSE("FeatureTracker::trackN - # features %zu, cam idx %zu", size_t(features.size()), size_t(c));
        // Cameras without an image are cleared too, so that no result of an earlier frame stays in
        // their records.
        if (isTrackedCamera(int(c))) startCamera(features, int(c));
    }
    trackLoop(features, pyramids, pose);
    // Has to come before finishCamera, which turns the matches and their noise into measurements.
    weighMatchesAcrossBlur(features, pyramids);
    for (uint32_t c = 0; c < slots; ++c) {
        // A missing image is logged and that camera skipped; the other one is still finished.
        if (!pyramids.isAvailable(int(c))) {
            AR::Common::logError("isAvailable(cameraIdx)", __FILE__, __PRETTY_FUNCTION__, __LINE__);
            continue;
        }
        if (!isTrackedCamera(int(c))) continue;
        const ImgPyramid& pyramid = pyramids.getImgPyramid(int(c));
        if (useLevel1MeasNoiseCovIfNoisy) useLevel1MeasNoiseCov(features, int(c));
        finishCamera(features, pyramid, calibration[c].getWorldInCamLocal(pose), deltaFrameTime);
    }
}

// Raises the noise of matches between two cameras whose images differ clearly in sharpness. It
// needs both images and does nothing otherwise. The factor is multiplied into the records, so a
// second call in the same frame would make it 81 instead of 9.
void FeatureTracker::weighMatchesAcrossBlur(const FeatureBasePtrSmallVector& features, const ImgPyramids& pyramids) {
    if (pyramids.numImgPyramids() < 2) return;
    double sharpness[2];
    for (int c = 0; c < 2; ++c) {
        if (!pyramids.isAvailable(c) || !isTrackedCamera(c) || pyramids.getImgPyramid(c).numLevels() < 1) return;
        // A quarter of the middle half's pixels tells a blur as well.
        const AR::CV::Image8& image = pyramids.getImgPyramid(c).level(0);
        sharpness[c] = AR::CV::ImageOps::sharpness(image.pixels(), image.size().getItem(0), image.size().getItem(1),
                                                   size_t(image.bufferSize().getItem(0)), 2);
    }
    const double least = std::min(sharpness[0], sharpness[1]), most = std::max(sharpness[0], sharpness[1]);
    // Sharpness 50 against 100 is below 70 and goes on; 80 against 100 returns here. Two images of
    // sharpness 0 return as well, since 0 >= 0.
    if (least >= kBlurApartSharpness * most) return;
    for (int c = 0; c < 2; ++c)
        for (uint32_t i = 0; i < features.size() && i < featStatsVector[uint32_t(c)].size(); ++i) {
            const int source = features[i]->getSourceCameraIndex();
            // Only a patch cut in the other camera is affected; one matched in its own source
            // camera does not compare the two lenses. A negative source index is left alone. Entry
            // 0 must exist, so startCamera has to have set up the records first.
            if (source >= 0 && source != c)
                featStatsOf(c, i).corrsInfos[0].noiseVarianceScale *= kBlurApartNoiseVarianceScale;
        }
}

// The variant for one image, with the same phases for a single camera and an optional rescue step.
// Returns what finishCamera reports, or 0 for a camera that is not tracked, in which case no
// record is touched.
int FeatureTracker::track(FeatureBasePtrSmallVector& features, const ImgPyramid& pyramid, const SE3Pose& pose,
                          float deltaFrameTime) {
    const int camera = pyramid.getCameraIdx();
    AR_LOG_VERBOSE("FeatureTracker::track - # features %zu, cam idx %d", size_t(features.size()), camera);
    if (!isTrackedCamera(camera)) return 0;
    const SE3Pose worldToCamera = calibration[uint32_t(camera)].getWorldInCamLocal(pose);
    startCamera(features, camera);
    trackLoop(features, pyramid, worldToCamera);
    if (useLevel1MeasNoiseCovIfNoisy) useLevel1MeasNoiseCov(features, camera);
    // Runs after the search has reached level 0, as it deals with features that failed there, and
    // before finishCamera so that rescued points can still become measurements.
    if (rescueFeaturesFailedLevel0) rescuePoints(features, camera);
    return finishCamera(features, pyramid, worldToCamera, deltaFrameTime);
}

// The camera index comes from the frame id and is checked again because it selects the array
// entries below. The totals grow on every call; only the text depends on the log level.
void FeatureTracker::computeSummaryStats(const FrameId& frameId) {
    const int camera = frameId.getCamIdx();
    if (camera < 0 || camera >= 2) {
        AR::Common::logError("cameraIdx >= 0 && cameraIdx < 2", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return;
    }
    accumulatedStats[camera] += levelStats[camera];
    // The test stands after the addition, so the totals are complete even when nothing is printed
    // per frame.
    if (AR::Common::Logger::getInstance().getLevel() < AR::Common::Logger::LEVEL_INFO) return;
    AR::Common::String text = frameId.toARString();
    text.append(levelStats[camera].toARString(trackerName));
    LOG_STRING(text, AR::Common::Logger::LEVEL_INFO);
}

// Logs one line per feature for the frame's camera and changes nothing. The frame id must name a
// camera that the features hold a track for, as the index is used unchecked.
void logAllFeatureInfo(const FeatureBasePtrSmallVector& features, const FrameId& frameId) {
    // Avoids walking through all features when the lines would not be shown.
    if (AR::Common::Logger::getInstance().getLevel() < AR::Common::Logger::LEVEL_VERBOSE) return;
    const uint32_t camera = uint32_t(frameId.getCamIdx());
    for (const FeatureBase* feature : features) {
        const FeatureBase::TrackInOneCamera& track = feature->getTracks()[camera];
        const bool tracked = track.getTrackStatus(frameId);
        // The current measurement is read only if the feature was tracked in this very frame;
        // otherwise (-1, -1) is printed, so an older position cannot be mistaken for a new one.
        const V2 pix = tracked ? track.getCurrentMeasurement().pix : V2(-1.0f, -1.0f);
        AR_LOG_VERBOSE("FeatureTracker::track(): id:%d, inView: %d, tracked: %d, measured: %f %f", feature->getId(),
                       int(track.isInView()), int(tracked), double(pix.getItem(0)), double(pix.getItem(1)));
    }
}

}  // namespace VIO
