/*
 * Finds corner keypoints in camera image pyramids, orders them by a configurable scheme and turns
 * them into new features with a first 3D position. For each camera the spawning path gathers the
 * pixels of known features as old points, detects against them, selects and trims the keypoints,
 * tries to give them stereo depth, and then spawns features until a limit is reached. A keypoint
 * without a stereo match gets a default depth based on the features already in the state, except
 * on the slice path, which drops it. The steps hand data on through members such as oldPoints,
 * selectedKeypoints, featuresToMatch and the binary mask, so their order matters and two calls on
 * one object must not overlap. init() copies the parameters into the detection settings and has to
 * run before they take effect.
 */
#include "VIO/featuremanagers/KeypointDetector.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "AR/CV/InterestPointFilter.h"
#include "AR/CV/Match/NCCPatch8x8.h"
#include "AR/CV/Match/PatchMatch8x8.h"
#include "AR/CV/Raster/RasterCircleLegacy.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Math/Median.h"
#include "VIO/features/FeatureDebugLogger.h"
#include "VIO/frontend/FeatureTracker.h"
#include "VIO/common/SensorFusionParameters.h"

namespace VIO {

namespace {

// Selection schemes of "SFConfig.Features.initDistrScheme".
const int kSchemeRandom = 0;
const int kSchemeBestFirst = 1;
const int kSchemeGrid = 2;

// At most this many new points from the robust detector at bootstrap.
const unsigned kBootstrapMaxPoints = 200;
// The covariance of a keypoint whose position the image does not define.
const float kFallbackCovariance = 10.0f;
// sqrt of the 95 % quantile of chi-square with two degrees of freedom.
const double kChi2Sqrt95 = 2.4477;
// Size of the depth list in computeDepthPrior, which adds at most one depth per in-state feature.
const int kMaxInStateDepths = 20;

// Starting values used by the constructor. init() later overwrites the level count, the FAST and
// Harris thresholds, the per-cell limit, the static mask settings and two of the Dynamic switches.
// The mode, maxPoints, and the sigma and barrier values are not touched there, so this is the
// place that decides them.
AR::CV::FASTHarris::CONFIG makeDefaultDetectionConfig() {
    AR::CV::FASTHarris::CONFIG c;
    c.mode = AR::CV::FASTHarris::SCENE;
    c.numLevels = 2;
    c.fastThreshold[0] = 17;
    c.fastThreshold[1] = 60;
    c.fastThreshold[2] = 80;
    c.harrisThreshold = 2000;
    c.maxPointsPerCell = -1;
    c.maxPoints = 200;
    c.Dynamic.enabled = true;
    c.Dynamic.lowSigma = 5;
    c.Dynamic.lowBarrier = 15;
    c.Dynamic.medSigma = 15;
    c.Dynamic.medBarrier = 25;
    c.Dynamic.highSigma = 40;
    c.Dynamic.highBarrier = 35;
    c.Dynamic.gradientOnCoarserLevel = true;
    c.Dynamic.boostSparseCells = false;
    c.useStaticMask = false;
    return c;
}

// The covariance of the best self-match of the keypoint's patch on one level.
bool measureLevelCovariance(const SensorFusionParameters* parameters, const ImgPyramid& pyramid, int level,
                            const AR::Math::Vec2F& point, AR::CV::PatchMatch8x8& matcher, M2x2& cov) {
    // The search radius is configured per level, so the same level index picks both the radius and
    // the image.
    const AR::CV::RasterCircleLegacy circle(parameters->Tracker.nccSearchRadius.getItem(size_t(level)));
    // Only levels 0 and 1 are handled: any level other than 0 is treated as half resolution. A
    // point at (101.6, 50.2) becomes (50, 25) on level 1, because the conversion to int cuts off
    // the fraction.
    const float scale = level == 0 ? 1.0f : 0.5f;
    const int x = int(scale * point.getItem(0));
    const int y = int(scale * point.getItem(1));
    const AR::CV::Image8& image = pyramid.level(uint32_t(level));
    AR::CV::NCCPatch8x8 nccPatch;
    // The sign test has to come first, since the coordinates are cast to unsigned for the
    // extraction and a negative value would turn into a huge one.
    if (x < 0 || y < 0 || !nccPatch.extractFromImage(image, unsigned(x), unsigned(y))) return false;
    AR::CV::PatchMatch8x8::Patch patch;
    // Copies the raw pixels from one patch type to the other, which relies on both storing their
    // pixels in the same layout and on the target being at least as large.
    std::memcpy(patch.pixels(), nccPatch.pixels, sizeof(nccPatch.pixels));
    AR::CV::PatchMatch8x8::CONFIG cfg;
    cfg.method = AR::CV::PatchMatch8x8::METHOD_NCC;
    cfg.minScoreSubPixel = -128.0f;
    cfg.maxMeanRatio = -1.0f;
    cfg.maxDeviationRatio = -1.0f;
    cfg.minDeviation = -5;
    cfg.min12x11Pixels = 133;
    cfg.noiseSigma = parameters->Measurementnoise.stdCamNoise;
    cfg.flags = AR::CV::PatchMatch8x8::CONFIG::useBorderMaximum;
    // The flag is added with an OR so that useBorderMaximum, set just before, stays in force.
    if (parameters->Measurementnoise.useAdaptCompFeatMeasCov) cfg.flags |= AR::CV::PatchMatch8x8::CONFIG::computeCovariance;
    // The patch is searched in the very image it was cut from, around its own position. The match
    // itself is therefore no news; what counts is the covariance, which tells how well the
    // surrounding pixels pin the position down.
    const AR::CV::PatchMatch8x8::RESULT result = matcher.findAll(image, patch, AR::Math::Vec2I(x, y), circle, cfg,
                                                                 float(parameters->Tracker.minNCCVal));
    if (result != AR::CV::PatchMatch8x8::RESULT_OK || matcher.matches.empty()) return false;
    // The result is copied out of the matcher, because the caller uses the same matcher again for
    // the other level.
    cov = matcher.matches[0].covariance;
    return true;
}

}  // namespace

// Scores arrive from the detectors as unsigned values and are stored signed. A score above the
// int32_t range would turn negative in that conversion, which the assertion rejects; zero is
// accepted.
KeypointDetector::Keypoint::Keypoint(const AR::Math::Vec2F& coord, int32_t score) : coord(coord), score(score) {
    AR_ASSERT(score >= 0);
}

// Creates the standard detector at once, so the methods below use it without a null check. The
// robust detector is created in init() and only when the parameters ask for it, which is why its
// users test both the flag and the pointer.
KeypointDetector::KeypointDetector()
    : mRandEngine(1), useRobustFastHarris(false), detectionBorder(0), mpKveProcessor(nullptr) {
    mKeypointDetection.config = makeDefaultDetectionConfig();
    mKeypointDetection.stats = AR::CV::FASTHarris::STATS();
    mKeypointDetection.detector = new SensorFusionKeypointDetector(mKeypointDetection.config);
    clearBinaryMask();
}

// Both detectors are owned here through raw pointers. Deleting a null pointer does nothing, so the
// robust detector need not have been created.
KeypointDetector::~KeypointDetector() {
    delete mKeypointDetection.detector;
    delete mRobustDetection.detector;
}

// Translates the parameters into detector settings. It can be repeated: the robust detector is
// replaced, the random engine is seeded again and the mask is emptied, while the standard detector
// object stays the same.
void KeypointDetector::init(const SensorFusionParameters* parameters) {
    const SensorFusionParameters& p = *parameters;
    detectionBorder = 4;
    useRobustFastHarris = p.Keypointdetector.useRobustFastHarris;
    if (!p.Tracker.allowIncompleteObservations && p.Tracker.succeedAllLevels) {
        // Far enough inside for the tracking patch on the coarsest tracking level.
        detectionBorder = 4 << (p.Tracker.numTrackingLevels - 1);
    }

    if (useRobustFastHarris) {
        mRobustDetection.config = AR::CV::RobustFASTHarris::getDefaultConfig();
        // The earlier detector is released first, so that a second init() does not leak it.
        delete mRobustDetection.detector;
        mRobustDetection.detector = new AR::CV::RobustFASTHarris(mRobustDetection.config.cornerConfig);
    }

    AR::CV::FASTHarris::CONFIG& c = mKeypointDetection.config;
    c.numLevels = p.Keypointdetector.numDetectionLevels;
    c.harrisThreshold = p.Keypointdetector.harrisThreshold;
    // The parameter list runs in the opposite order to the detector's: entry 2 becomes threshold
    // 0, entry 1 stays in the middle and entry 0 becomes threshold 2.
    for (size_t i = 0; i < 3; ++i) c.fastThreshold[i] = p.Keypointdetector.fastThreshold.getItem(2 - i);
    c.Dynamic.enabled = p.Keypointdetector.dynamic.enabled;
    c.Dynamic.boostSparseCells = p.Keypointdetector.dynamic.boostSparseCells;
    c.maxPointsPerCell = p.Keypointdetector.maxPointsPerCell;
    c.useStaticMask = p.Keypointdetector.useStaticMask;
    c.staticMaskFileName = p.Keypointdetector.staticMaskFileName;
    // In its init mode the tracker lays the mask in when it leaves that mode.
    if (c.useStaticMask && !p.VIOMode.initModeActive) mKeypointDetection.detector->setStaticMask();

    // Shuffling in the random and grid schemes, and of the match list, draws from this one engine.
    // A run repeats only with the same seed and the same sequence of calls, so an additional
    // shuffle anywhere changes the selections after it.
    mRandEngine.seed(p.Features.randSeed);

    // Room for one old point per in-state, out-of-state and, with mapping on, map feature, so that
    // filling the list for a camera need not normally allocate.
    uint32_t oldPointsNeeded = uint32_t(p.Features.maxInState + p.Features.maxOutState);
    if (p.MappingCfg.enabled) oldPointsNeeded += uint32_t(p.MappingCfg.maxMapFeatures);
    oldPoints.reserve(oldPointsNeeded);
    clearBinaryMask();
}

void KeypointDetector::kveSetProcessor(KVE::KveProcessor* processor) {
    AR_LOG_DEBUG("KeypointDetector::kveSetProcessor() invoked");
    // The pointer is kept here as well as in the detector: here its presence decides which
    // detection path is taken, while the detector receives it for its own use. Passing null goes
    // back to the path without it.
    mpKveProcessor = processor;
    mKeypointDetection.detector->kveSetProcessor(processor);
}

void KeypointDetector::setStaticMask() {
    // Lets the mask be applied after init() has held it back because init mode was active. Without
    // useStaticMask in the settings the call has no effect.
    if (mKeypointDetection.config.useStaticMask) mKeypointDetection.detector->setStaticMask();
}

void KeypointDetector::detectKeypoints(const SensorFusionParameters* parameters, const TaskPerCameraVector& tasks,
                                       const ImgPyramids& pyramids, KPI::Stats& trackerStats) {
    AR_LOG_INFO("KeypointDetector::detectKeypoints()");
    // The spawning code counts these two up from zero and its summary log prints them as the
    // result of one call, so they have to be reset beforehand. A violation is only logged.
    if (trackerStats.osFeatAdded != 0 || trackerStats.osFeatAddedWithStereo != 0) {
        AR::Common::logError("trackerStats.numOOSFeatAdded == 0 && trackerStats.numOOSFeatAddedWithStereo==0",
                             __FILE__, __PRETTY_FUNCTION__, __LINE__);
    }
    for (uint32_t k = 0; k < pyramids.numImgPyramids(); ++k) {
        const ImgPyramids::PyramidPtr& pyramid = pyramids.getImgPyramidPtr(int(k));
        // A pyramid knows its own camera index, which may differ from its slot. The slot number
        // serves only as a stand-by when the slot is empty.
        const int c = pyramid.get() != nullptr ? pyramid->getCameraIdx() : int(k);
        bool detect = false;
        // The camera is processed if at least one task names it and asks for detection; several
        // such tasks still lead to a single detection.
        for (const TaskPerCamera& task : tasks) detect = detect || (task.cameraIdx == c && task.detectKeypoints);
        if (!detect) continue;
        if (parameters->Keypointdetector.maskMapFeatures && parameters->MappingCfg.flagMappedFeatures) {
            AR::Common::logError("!parameters->KeypointDetector.maskMapFeatures || "
                                 "!parameters->MappingCfg.flagMappedFeatures",
                                 __FILE__, __PRETTY_FUNCTION__, __LINE__);
        }
        // An unavailable pyramid skips just this camera, and the loop goes on with the others.
        if (!pyramids.isAvailable(c)) {
            AR::Common::logError("isAvailable(cameraIdx)", __FILE__, __PRETTY_FUNCTION__, __LINE__);
            continue;
        }
        // Only the accelerator detects early; without it the detection of new
        // out-of-state features does all the work.
        if (mpKveProcessor) mKeypointDetection.detector->detectKeypoints(pyramids.getImgPyramid(c));
    }
}

// Detects on a single pyramid without regard to existing features. Nothing is returned; the
// results are read afterwards through getKeypoints() and getScores(), which choose between the two
// detectors by the same test as here.
void KeypointDetector::bootStrap(const ImgPyramid& pyramid) {
    if (useRobustFastHarris && mRobustDetection.detector != nullptr) {
        // The empty list means that no region is held back because of points already tracked.
        const AR::CV::RobustFASTHarris::Vec2FVector noPoints;
        mRobustDetection.detector->update(pyramid, noPoints, kBootstrapMaxPoints, mRobustDetection.config);
        return;
    }
    mKeypointDetection.stats = AR::CV::FASTHarris::STATS();
    // Level 0 may be read only if the pyramid has levels at all, hence the test in front.
    if (pyramid.numLevels() > 0) mKeypointDetection.detector->staticMaskFits(pyramid.level(0).size());
    if (mpKveProcessor) {
        AR_LOG_DEBUG("mKeypointDetection.detector->kveDetect() - entering...");
        mKeypointDetection.detector->kveDetect(mKeypointDetection.stats, true, pyramid);
        return;
    }
    mKeypointDetection.detector->detect(pyramid, mKeypointDetection.stats, true);
}

// Scores the given coordinates on level 1, so the pyramid needs at least two levels. With fewer it
// logs, returns 0 and leaves coords and scores as they were.
int KeypointDetector::recomputeScores(const ImgPyramid& pyramid, Vec2FVector& coords, UIntVector& scores) {
    if (pyramid.numLevels() < 2) {
        AR::Common::logError("index<current_size", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return 0;
    }
    return mKeypointDetection.detector->computeScoresBasedonMeasNoiseCov(pyramid.level(1), 1, -5, coords, scores);
}

// This and getScores() must choose the detector by the same condition, because selection pairs
// entry i of one list with entry i of the other. The reference points into the detector's own
// storage, so the next detection may change what it shows.
const AR::CV::FASTHarris::KeypointCoordVector& KeypointDetector::getKeypoints() const {
    if (useRobustFastHarris && mRobustDetection.detector != nullptr) return mRobustDetection.detector->getKeypoints();
    return mKeypointDetection.detector->getKeypoints();
}

const AR::Common::Vector<unsigned int>& KeypointDetector::getScores() const {
    if (useRobustFastHarris && mRobustDetection.detector != nullptr) return mRobustDetection.detector->getScores();
    return mKeypointDetection.detector->getScores();
}

// ---- selection ----

void KeypointDetector::selectGrid(const SensorFusionParameters* parameters, const AR::CV::PixelPos& imageSize,
                                  const UIntVector& scores, const Vec2FVector& coords, IntVector& selected) {
    // With at least four times the per-cell limit as bin capacity, a bin should seldom fill up. A
    // larger limit is only logged; the capacity test below still guards the bins.
    if (parameters->Keypointdetector.maxPointsPerCell >= int(MAX_POINTS_PER_BIN / 4)) {
        AR::Common::logError("parameters->KeypointDetector.maxPointsPerCell < MAX_POINTS_PER_BIN/4", __FILE__,
                             __PRETTY_FUNCTION__, __LINE__);
    }
    const int width = imageSize.getItem(0);
    const int height = imageSize.getItem(1);
    // The grid has more columns than rows and so expects a landscape image. Other shapes are
    // logged and binned all the same.
    if (!(width > height)) AR::Common::logError("imageSize(0) > imageSize(1)", __FILE__, __PRETTY_FUNCTION__, __LINE__);

    binCoords.clear();
    for (int x = 0; x < NUM_BINS_X; ++x) {
        for (int y = 0; y < NUM_BINS_Y; ++y) keypointBins[x][y].clear();
    }
    const uint32_t n = coords.size();
    for (uint32_t i = 0; i < n; ++i) {
        // Scales the position to a grid of 4 by 3: in an image 640 wide, x = 500 gives 500 * 4 /
        // 640 = 3.125 and so column 3. At x = 640 the result would be 4, one past the last column,
        // which is what the clamping below catches.
        int x = int((coords[i].getItem(0) * 4.0f) / float(width));
        int y = int((coords[i].getItem(1) * 3.0f) / float(height));
        // A candidate on the right or bottom edge (or before the image) goes to the nearest bin.
        x = std::min(std::max(x, 0), NUM_BINS_X - 1);
        y = std::min(std::max(y, 0), NUM_BINS_Y - 1);
        AR::Common::SmallVector<ScoreIndex, MAX_POINTS_PER_BIN>& bin = keypointBins[x][y];
        // A full bin turns away later candidates in order of arrival, whatever their score, since
        // sorting happens only after all bins are filled.
        if (bin.size() >= MAX_POINTS_PER_BIN) {
            AR_LOG_WARNING("Bin %d %d in interest point filter is full. Should be very rare.", x, y);
            continue;
        }
        bin.push_back(ScoreIndex(scores[i], i));
    }

    binOrder.clear();
    for (int x = 0; x < NUM_BINS_X; ++x) {
        for (int y = 0; y < NUM_BINS_Y; ++y) {
            AR::Common::SmallVector<ScoreIndex, MAX_POINTS_PER_BIN>& bin = keypointBins[x][y];
            // Sorting is ascending by score, so the best candidate of a bin is at its back; the
            // picking loop below counts from that end.
            std::sort(bin.begin(), bin.end());
            if (!(bin.size() < 2 || bin[0].first <= bin[1].first)) {
                AR::Common::logError("keypointBins[x][y].size()<2 || keypointBins[x][y][0].first <= "
                                     "keypointBins[x][y][1].first",
                                     __FILE__, __PRETTY_FUNCTION__, __LINE__);
            }
            binCoords.push_back(AR::Math::Vec2I(x, y));
            // binCoords is filled column by column while this number counts row by row. That is
            // harmless because both cover the same range exactly once and the order is shuffled
            // before use, but a number must not be read as the bin of the matching loop step.
            binOrder.push_back(x + NUM_BINS_X * y);
        }
    }

    // Round r takes the (r+1)-th best candidate of each bin that still has one. With bins of 3, 1
    // and 0 candidates the rounds yield 2, 1 and 1 indices. The first picks of all bins thus
    // precede any second pick, and cutting the list short later still leaves points spread over
    // the image.
    for (uint32_t r = 0;; ++r) {
        // A new order in each round keeps a later cut from favouring the same bins every time.
        AR::Common::random_shuffle(binOrder.begin(), binOrder.end(), mRandEngine);
        bool appended = false;
        for (uint32_t k = 0; k < binOrder.size(); ++k) {
            const AR::Math::Vec2I& b = binCoords[uint32_t(binOrder[k])];
            const AR::Common::SmallVector<ScoreIndex, MAX_POINTS_PER_BIN>& bin = keypointBins[b.getItem(0)][b.getItem(1)];
            // This test also protects the index below: sizes are unsigned, so size - 1 - r would
            // wrap around for a bin that is used up.
            if (bin.size() <= r) continue;
            selected.push_back(int(bin[bin.size() - 1 - r].second));
            appended = true;
        }
        // Ends once a round finds nothing or after n rounds, which is enough even if all
        // candidates share one bin.
        if (!appended || !(r + 1 < n)) break;
    }
}

void KeypointDetector::selectKeypoints_int(const SensorFusionParameters* parameters,
                                           const AR::CV::PixelPos& imageSize, const UIntVector& scores,
                                           const Vec2FVector& coords, IntVector& selected) {
    // The list is emptied before the scheme is looked at, so an unknown scheme value yields no
    // keypoints rather than those of the previous call.
    selected.clear();
    const int scheme = parameters->Features.initDistrScheme;
    if (scheme == kSchemeGrid) {
        selectGrid(parameters, imageSize, scores, coords, selected);
    } else if (scheme == kSchemeBestFirst) {
        sortedCandidates.clear();
        for (uint32_t i = 0; i < coords.size(); ++i) sortedCandidates.push_back(ScoreIndex(scores[i], i));
        std::sort(sortedCandidates.begin(), sortedCandidates.end());
        if (!(sortedCandidates.size() < 2 || sortedCandidates[0].first <= sortedCandidates[1].first)) {
            AR::Common::logError("detected_feature_ind_temp.size()<2 || detected_feature_ind_temp[0].first <= "
                                 "detected_feature_ind_temp[1].first",
                                 __FILE__, __PRETTY_FUNCTION__, __LINE__);
        }
        // The sort is ascending, so walking from the back gives the highest score first. Counting
        // k down to 1 and using k - 1 avoids an unsigned index going below zero, also for an empty
        // list.
        for (uint32_t k = sortedCandidates.size(); k > 0; --k) selected.push_back(int(sortedCandidates[k - 1].second));
    } else if (scheme == kSchemeRandom) {
        for (uint32_t i = 0; i < coords.size(); ++i) selected.push_back(int(i));
        AR::Common::random_shuffle(selected.begin(), selected.end(), mRandEngine);
    }
}

void KeypointDetector::selectKeypoints(const SensorFusionParameters* parameters, const ImgPyramid& pyramid,
                                       const UIntVector& scores, const Vec2FVector& coords, IntVector& selected) {
    // Level 0 supplies the image size for the grid, so a pyramid without levels ends in an empty
    // selection.
    if (pyramid.numLevels() == 0) {
        AR::Common::logError("index<current_size", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        selected.clear();
        return;
    }
    selectKeypoints_int(parameters, pyramid.level(0).size(), scores, coords, selected);
}

void KeypointDetector::selectSortedKeypoints(const SensorFusionParameters* parameters, const UIntVector& scores,
                                             const Vec2FVector& coords, KeypointVec& coords_selected,
                                             const ImgPyramid& pyramid) {
    // The indices go through a member buffer that is overwritten by each selection. The keypoints,
    // in contrast, are appended to coords_selected, so a caller that wants only new ones has to
    // clear it first, as detectAndSelect does.
    selectKeypoints(parameters, pyramid, scores, coords, detected_feature_indices_temp);
    if (detected_feature_indices_temp.size() > coords.size()) {
        AR::Common::logError("detected_feature_indices_temp.size() <= coords.size()", __FILE__, __PRETTY_FUNCTION__,
                             __LINE__);
    }
    for (const int i : detected_feature_indices_temp) {
        const uint32_t k = uint32_t(i);
        coords_selected.push_back(Keypoint(coords[k], int32_t(scores[k])));
        AR_LOG_VERBOSE("%d score=%d", i, int(scores[k]));
        const uint32_t n = coords_selected.size();
        // Only neighbours in the selected order are compared, so this catches a duplicate when it
        // lands next to its twin and not elsewhere in the list.
        if (!(n < 2 || coords_selected[n - 1].coord != coords_selected[n - 2].coord)) {
            AR::Common::logError("coords_selected.size() < 2 || coords_selected.back().coord != "
                                 "coords_selected[coords_selected.size()-2].coord",
                                 __FILE__, __PRETTY_FUNCTION__, __LINE__);
        }
    }
}

// ---- depth prior ----

SFType KeypointDetector::computeDepthPrior(const SensorFusionParameters* parameters,
                                           const InStateFeatureVector& inStateFeatures, const SE3Pose& pose,
                                           const FrameId& frameId) {
    // Returns a typical depth for new features that have no stereo depth. The neutral value 1 is
    // used when the option is off or when fewer than two usable depths exist.
    if (!parameters->EKF1D.useMedianDepth) return 1.0f;
    const uint32_t c = uint32_t(frameId.getCamIdx());
    const M3x3& R = pose.rotation();
    const V3& t = pose.translation();
    double rtd[3];
    for (size_t i = 0; i < 3; ++i) {
        // Sums down the columns of R, which gives the transposed R times t, in double precision
        // before rounding to float.
        rtd[i] = double(R.getItem(0, i)) * double(t.getItem(0)) + double(R.getItem(1, i)) * double(t.getItem(1)) +
                 double(R.getItem(2, i)) * double(t.getItem(2));
    }
    const V3 Rtt(static_cast<float>(rtd[0]), static_cast<float>(rtd[1]), static_cast<float>(rtd[2]));

    AR::Common::SmallVector<float, kMaxInStateDepths> depths;
    for (const InStateFeature& feature : inStateFeatures) {
        // A feature may hold fewer tracks than there are cameras, so the index is checked before
        // it is used.
        if (c >= feature.getTracks().size()) continue;
        const FeatureBase::TrackInOneCamera& track = feature.getTracks()[c];
        if (!track.isInView()) continue;
        if (track.getTrackStatus(FrameId()) && !(track.getCurrentMeasurement().frameId == frameId)) {
            AR::Common::logError("!inStateFeatures[k].getTrackStatus(frameId) || "
                                 "inStateFeatures[k].getMeasuredLocation(cameraForInitialDetection).frameId == frameId",
                                 __FILE__, __PRETTY_FUNCTION__, __LINE__);
        }
        const V3& p = feature.get3Dlocation();
        const V3 q = p + Rtt;
        // Third row of R times (p + R^T t), which equals the z component of R p + t, the point's
        // depth under the pose. With R as identity, t = (0, 0, 0.5) and p = (0, 0, 2) the depth is
        // 2.5.
        const float depth = R.getItem(2, 0) * q.getItem(0) + R.getItem(2, 1) * q.getItem(1) + R.getItem(2, 2) * q.getItem(2);
        // Depths of zero or below are logged and left out, which keeps the median, and so the
        // prior, positive as the spawning code requires.
        if (depth > 0) {
            depths.push_back(depth);
        } else {
            AR_LOG_ERROR("Instate feature moves out of view and behind camera in a single update. This should be very "
                         "rare, and indicates rapid blowup. Depth=%f. VIO should reset soon.",
                         double(depth));
        }
        AR_LOG_VERBOSE("3D point for median %f %f %f depth %f", double(p.getItem(0)), double(p.getItem(1)),
                       double(p.getItem(2)), double(depth));
    }
    const float prior = depths.size() > 1 ? AR::Math::median(depths.begin(), depths.end()) : 1.0f;
    AR_LOG_INFO("Size %d Median %f", int(depths.size()), double(prior));
    return prior;
}

// ---- spawning of out-of-state features ----

namespace {

// The initial inverse-depth variance of a new feature without stereo depth.
const double kInitInvDepthVar = 3.0;
// Has to remain the square root of kInitInvDepthVar. If only one of the two is changed, the check
// in makeDefaultDepthEstimate logs an error for each estimate.
const float kSqrtInitInvDepthVar = 1.7320508f;

// The feature's track in camera c; null when it has none.
const FeatureBase::TrackInOneCamera* trackIn(const FeatureBase& feature, int c) {
    // The negative case is tested before the cast to unsigned, where -1 would become a very large
    // index.
    if (c < 0 || uint32_t(c) >= feature.getTracks().size()) return nullptr;
    return &feature.getTracks()[uint32_t(c)];
}

bool trackedIn(const FeatureBase& feature, int c) {
    const FeatureBase::TrackInOneCamera* track = trackIn(feature, c);
    // A true result also proves that c is a valid track index, which is why callers then index
    // getTracks() directly.
    return track != nullptr && track->getTrackStatus(FrameId());
}

// A map feature's pixel in camera c: its current one when tracked there, else
// its predicted one; false when it is not in view there.
bool mapFeaturePixel(const FeatureBase& feature, int c, bool trackedOnly, V2& pixel) {
    // On a false return the pixel is left unchanged, so callers may reuse one variable across a
    // loop as long as they look at the result first.
    const FeatureBase::TrackInOneCamera* track = trackIn(feature, c);
    if (track == nullptr || !track->isInView()) return false;
    if (track->getTrackStatus(FrameId())) {
        pixel = track->getCurrentMeasurement().pix;
        return true;
    }
    // With trackedOnly set, a feature that is in view but merely predicted counts as absent.
    if (trackedOnly) return false;
    pixel = track->getCurrentPredictedLocationPix();
    return true;
}

// The keypoint's undistorted normalised coordinates; false outside the camera model's range.
bool undistortKeypoint(const IntrinsicCamera& intrinsics, const V2& keypoint, V2& ideal) {
    // Moves the origin to the principal point and divides by the focal length through its stored
    // inverse. With a principal point at x = 320 and a focal length of 400, pixel 420 becomes 100
    // / 400 = 0.25.
    const V2 distorted(
        (keypoint.getItem(0) - intrinsics.principalPoint.getItem(0)) * intrinsics.invFocalLength.getItem(0),
        (keypoint.getItem(1) - intrinsics.principalPoint.getItem(1)) * intrinsics.invFocalLength.getItem(1));
    return intrinsics.tryUndistort(distorted, ideal);
}

}  // namespace

// Allows two keypoints per free slot, so that some can fail to spawn without leaving slots empty:
// with a maximum of 50 and 40 present the quota is 20. The subtraction is done in int because the
// list may hold more than the maximum, in which case the quota is 0.
uint32_t KeypointDetector::spawnQuota(const SensorFusionParameters* parameters, uint32_t numOutStateFeatures) {
    const int freeSlots = parameters->Features.maxOutState - int(numOutStateFeatures);
    return freeSlots > 0 ? 2u * uint32_t(freeSlots) : 0u;
}

DepthEst KeypointDetector::makeDefaultDepthEstimate(float initDepth, const FrameId& frameId) {
    // Chooses the depth deviation so that the inverse depth has the same uncertainty at any depth.
    // The deviation of 1/d is roughly std / d^2: for d = 2 the std is 4 * 1.732 = 6.93, and 6.93 /
    // 4 gives 1.732 again, whose square is 3. initDepth must be positive, as zero would make the
    // division below meaningless.
    const DepthEst estimate(initDepth, initDepth * initDepth * kSqrtInitInvDepthVar, DepthEst::DEFAULTPRIOR, frameId);
    if (!(estimate.depthEstValid() && estimate.depthStd > 0 && estimate.depthStd < INFINITY)) {
        AR::Common::logError("depthEstValid() && depthStd > 0 && depthStd < INFINITY", __FILE__, __PRETTY_FUNCTION__,
                             __LINE__);
    }
    const double invDepthSD = double(estimate.depthStd) / (double(estimate.depth) * double(estimate.depth));
    if (!(std::fabs(invDepthSD * invDepthSD - kInitInvDepthVar) < 1e-5)) {
        AR::Common::logError("fabs(AR::Math::sq(initDepthEst.getInverseDepthSD()) - initInvDepthVar) < 1e-5",
                             __FILE__, __PRETTY_FUNCTION__, __LINE__);
    }
    return estimate;
}

// Rebuilds oldPoints for camera c from scratch, so points added for another camera are gone.
// Points from stereo matches have to be appended after this call. Callers make sure that c is
// within the calibration before calling.
void KeypointDetector::collectOldPoints(const SensorFusionParameters* parameters,
                                        const FullStereoCameraCalibration& calibration, int c,
                                        const InStateFeatureVector& inStateFeatures,
                                        const FeatureBasePtrVector& mapFeatures,
                                        const OutStateFeatureVector& outStateFeatures) {
    oldPoints.clear();
    for (const InStateFeature& feature : inStateFeatures) {
        if (trackedIn(feature, c)) oldPoints.push_back(feature.getTracks()[uint32_t(c)].getCurrentMeasurement().pix);
    }
    if (parameters->Keypointdetector.maskMapFeatures) {
        // A map feature should either block detection around it or be used for flagging in
        // maskMappedFeatures, not both. Enabling both is logged and then carried out anyway.
        if (parameters->MappingCfg.flagMappedFeatures) {
            AR::Common::logError("!parameters->KeypointDetector.maskMapFeatures || "
                                 "!parameters->MappingCfg.flagMappedFeatures",
                                 __FILE__, __PRETTY_FUNCTION__, __LINE__);
        }
        V2 pixel;
        for (const FeatureBase* feature : mapFeatures) {
            if (mapFeaturePixel(*feature, c, false, pixel)) oldPoints.push_back(pixel);
        }
    }
    if (parameters->SliceMappingCfg.enabled) {
        const int level = parameters->SliceMappingCfg.levelBinaryMask;
        const IntrinsicCamera& intrinsics = calibration[uint32_t(c)].getIntrinsics();
        // One mask cell covers level by level pixels, so the image has to be smaller than the mask
        // size times the level for every pixel to have a cell. If it is not, markBinaryMask
        // ignores the pixels that fall outside.
        if (!(intrinsics.imageSize.getItem(0) < float(MAXBINARYMASKSIZE * level))) {
            AR::Common::logError("cameras[camIdx].getIntrinsics().size()(0) < "
                                 "MAXBINARYMASKSIZE*parameters->SliceMappingCfg.levelBinaryMask",
                                 __FILE__, __PRETTY_FUNCTION__, __LINE__);
        }
        if (!(intrinsics.imageSize.getItem(1) < float(MAXBINARYMASKSIZE * level))) {
            AR::Common::logError("cameras[camIdx].getIntrinsics().size()(1) < "
                                 "MAXBINARYMASKSIZE*parameters->SliceMappingCfg.levelBinaryMask",
                                 __FILE__, __PRETTY_FUNCTION__, __LINE__);
        }
        // Marks from the previous call would otherwise remain and report map features at places
        // they have left.
        clearBinaryMask();
        V2 pixel;
        for (const FeatureBase* feature : mapFeatures) {
            if (mapFeaturePixel(*feature, c, false, pixel)) markBinaryMask(pixel, level);
        }
    }
    for (const OutStateFeature* feature : outStateFeatures) {
        if (trackedIn(*feature, c)) oldPoints.push_back(feature->getTracks()[uint32_t(c)].getCurrentMeasurement().pix);
    }
}

// Finds places where a map feature already sits: in-state features there are flagged as mapped,
// and newly selected keypoints there are removed. It must run after the selection, since it edits
// selectedKeypoints, and before the list is cut to the quota, so that removed keypoints do not use
// it up.
void KeypointDetector::maskMappedFeatures(const SensorFusionParameters* parameters,
                                          const FullStereoCameraCalibration& calibration, int c,
                                          InStateFeatureVector& inStateFeatures,
                                          const FeatureBasePtrVector& mapFeatures) {
    if (!parameters->MappingCfg.flagMappedFeatures) return;
    AR::CV::InterestPointFilter<8, 6, 256, 5> filter;
    const IntrinsicCamera& intrinsics = calibration[0].getIntrinsics();
    filter.setSize(AR::Math::Vec2I(int(intrinsics.imageSize.getItem(0)), int(intrinsics.imageSize.getItem(1))));
    const bool trackedOnly = parameters->MappingCfg.maskTrackedMapFeaturesOnly;
    V2 pixel;
    for (const FeatureBase* feature : mapFeatures) {
        if (mapFeaturePixel(*feature, c, trackedOnly, pixel)) filter.addOldPoint(pixel, 256);
    }
    for (InStateFeature& feature : inStateFeatures) {
        if (!trackedIn(feature, c)) continue;
        if (filter.isMasked(feature.getTracks()[uint32_t(c)].getCurrentMeasurement().pix)) feature.setMapped(true);
    }
    // Compacts the list in place and keeps its order, so the ranking from the selection survives.
    // kept never exceeds k, which means that no entry is overwritten before it has been read.
    uint32_t kept = 0;
    for (uint32_t k = 0; k < selectedKeypoints.size(); ++k) {
        if (filter.isMasked(selectedKeypoints[k].coord)) continue;
        selectedKeypoints[kept++] = selectedKeypoints[k];
    }
    selectedKeypoints.resize(kept);
}

KeypointDetector::SpawnResult KeypointDetector::spawnOutStateFeature(
    const SensorFusionParameters* parameters, const FullStereoCameraCalibration& calibration, const V2& keypoint,
    uint32_t score, int cameraIdx, const DepthEst& depthEst, OutStateFeatureVector& outStateFeatures,
    OutStateFeaturePool& pool, int& featureId, const ImgPyramids& pyramids, const SE3Pose& pose,
    KPI::Stats& trackerStats, int& duplicates) {
    const FullCamera& camera = calibration[uint32_t(cameraIdx)];
    const IntrinsicCamera& intrinsics = camera.getIntrinsics();
    if (!pyramids.isAvailable(cameraIdx)) {
        AR::Common::logError("isAvailable(cameraIdx)", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return SPAWN_SKIPPED;
    }
    const ImgPyramid& pyramid = pyramids.getImgPyramid(cameraIdx);
    const SE3Pose worldInCam = camera.getWorldInCamLocal(pose);
    const SE3Pose camInWorld = worldInCam.inverse();

    V2 ideal;
    // Checked before an object is taken from the pool, so this exit has nothing to give back.
    if (!undistortKeypoint(intrinsics, keypoint, ideal)) return SPAWN_SKIPPED;
    AR_ASSERT(depthEst.depthEstValid());
    const float d = depthEst.depth;
    // The depth is measured along the optical axis, not along the viewing ray, so the normalised
    // coordinates are scaled by d and z is d itself. For (0.1, -0.2) and d = 2 the camera point is
    // (0.2, -0.4, 2), which is then moved into the world.
    const V3 X = camInWorld * V3(d * ideal.getItem(0), d * ideal.getItem(1), d);

    // From here on each exit that does not add the feature has to release it to the pool, or the
    // object stays taken for good.
    OutStateFeature* feature = pool.getNewObject();
    const M2x2 cov = newFeatureMeasCov(parameters, pyramid, camera, keypoint);
    PointWithCov measurement;
    if (!getMeasurementWithCov(keypoint, cov, intrinsics, parameters->Measurementnoise.useUndistortFeatMeasCov,
                               pyramid.getFrameId(), measurement)) {
        releaseToPool(pool, feature);
        return SPAWN_SKIPPED;
    }
    // Ids advance in steps of 2 and so keep the parity of the caller's starting value. The step
    // comes before init(), so a failed init() uses up an id; numbers may have gaps but are not
    // handed out twice.
    featureId += 2;
    AR_ASSERT(score > 0);
    const bool success =
        feature->init(measurement, X, depthEst, score, camera, pyramids, worldInCam, camInWorld, featureId);
    AR_LOG_VERBOSE("spawnNewFeatureTracks: coordsToMatch[k]=%f,%f initSuccess=%d", double(keypoint.getItem(0)),
                   double(keypoint.getItem(1)), int(success));
    if (!success) {
        releaseToPool(pool, feature);
        return SPAWN_FAILED;
    }
    if (parameters->SliceMappingCfg.enabled) {
        // The mask holds 0 or 1, so adding the flag to duplicates counts the features that start
        // in a cell occupied by a map feature.
        feature->mMapDuplicate = binaryMaskAt(keypoint, parameters->SliceMappingCfg.levelBinaryMask);
        duplicates += feature->mMapDuplicate;
    }
    // The list has a fixed capacity. Checking it before the push lets a surplus feature go back to
    // the pool.
    if (!(outStateFeatures.size() < outStateFeatures.capacity())) {
        AR::Common::logError("current_size<MAX_SIZE", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        releaseToPool(pool, feature);
        return SPAWN_FAILED;
    }
    // From now on the list refers to the pooled object, so the feature must not be released here
    // any more.
    outStateFeatures.push_back(feature);
    trackerStats.ids.insert(featureId);
    trackerStats.osFeatAdded += 1;
    const FrameId& frameId = measurement.frameId;
    const FeatureBase::TrackInOneCamera* track = trackIn(*feature, frameId.getCamIdx());
    // The depth source is read back from the feature's own track instead of from the argument, so
    // the counter reflects what the feature holds after init().
    if (track != nullptr && track->getDepthEstimate().depthSource == DepthEst::SET_FROM_STEREO) {
        AR_ASSERT(track->getDepthEstimate().frameId == frameId);
        AR_ASSERT(track->getDepthEstimate().depthEstValid());
        trackerStats.osFeatAddedWithStereo += 1;
    }
    FeatureDebugLogger::logNewOutstate(*feature);
    return SPAWN_ADDED;
}

void KeypointDetector::setupFeaturesToMatch(int sourceCameraIdx, const KeypointVec& keypoints,
                                            const SensorFusionParameters* parameters,
                                            Stereo::StereoFeatureMatchVector& matches) const {
    // New entries are added behind those already present, which lets the caller collect the
    // keypoints of several cameras in one list. Clearing it is up to the caller.
    matches.reserve(matches.size() + keypoints.size());
    const Stereo::DepthRange depthRange(parameters->StereoCfg);
    for (const Keypoint& keypoint : keypoints) {
        if (sourceCameraIdx > 1) {
            AR::Common::logError("sourceCameraIdx_ == DEFAULT_CAM_IDX || sourceCameraIdx_ == DEFAULT_RIGHT_CAM_IDX",
                                 __FILE__, __PRETTY_FUNCTION__, __LINE__);
        }
        Stereo::StereoFeatureMatch match;
        match.cameraIdx = sourceCameraIdx;
        match.keypoint = keypoint.coord;
        match.depthRange = depthRange;
        // The score goes back to unsigned here, which is lossless because the Keypoint constructor
        // requires it to be non-negative.
        match.score = uint32_t(keypoint.score);
        matches.push_back(match);
    }
}

// Runs one detection against oldPoints and leaves the ordered result in selectedKeypoints.
// oldPoints must already describe this camera. The callers later shorten the list from its end, so
// the order made here decides which keypoints survive.
void KeypointDetector::detectAndSelect(const SensorFusionParameters* parameters, const FullCamera& camera,
                                       const ImgPyramid& pyramid, unsigned robustMaxPoints) {
    if (useRobustFastHarris && mRobustDetection.detector != nullptr) {
        mRobustDetection.detector->update(pyramid, oldPoints, robustMaxPoints, mRobustDetection.config);
    } else {
        mKeypointDetection.stats = AR::CV::FASTHarris::STATS();
        mKeypointDetection.detector->detectAgainst2DPoints(
            pyramid, camera, oldPoints, parameters->Keypointdetector.maskFullCells,
            parameters->Keypointdetector.minTrackabilityScore, detectionBorder, mKeypointDetection.stats);
    }
    selectedKeypoints.clear();
    selectSortedKeypoints(parameters, getScores(), getKeypoints(), selectedKeypoints, pyramid);
}

// Matches the collected keypoints against another camera and writes the results into
// featuresToMatch. The callers have already checked that the pyramid of camera c is available.
// Returns false, with the list unchanged, when there is no second image to search.
bool KeypointDetector::matchNewKeypoints(const SensorFusionParameters* parameters,
                                         const FullStereoCameraCalibration& calibration, int c, Stereo& stereo,
                                         const ImgPyramids& pyramids) {
    const ImgPyramid* left = nullptr;
    const ImgPyramid* right = nullptr;
    if (c == 1) {
        // Camera 1's keypoints are searched in camera 0.
        if (!pyramids.isAvailable(0)) return false;
        // Left here means the image the keypoints come from and right the one being searched, so
        // for camera 1 the usual roles are swapped.
        left = &pyramids.getImgPyramid(1);
        right = &pyramids.getImgPyramid(0);
    } else {
        // For camera 0 the first available pyramid after index 0 is the partner.
        for (int k = 1; k < int(pyramids.numImgPyramids()) && right == nullptr; ++k) {
            if (pyramids.isAvailable(k)) right = &pyramids.getImgPyramid(k);
        }
        if (right == nullptr) return false;
        left = &pyramids.getImgPyramid(0);
    }
    // The whole list is passed, including entries collected from an earlier camera; each entry
    // carries its own cameraIdx.
    stereo.matchStereoKeypointsNew(*left, *right, calibration, nullptr, featuresToMatch);
    if (parameters->Logging.validateOnline) stereo.printMatchInfo("New", featuresToMatch, calibration);
    return true;
}

void KeypointDetector::detectKeypointsAndSpawnNewOutStateFeatures(
    const SensorFusionParameters* parameters, const FullStereoCameraCalibration& calibration,
    const TaskPerCameraVector& tasks, Stereo& stereo, const SE3Pose& pose, InStateFeatureVector& inStateFeatures,
    const FeatureBasePtrVector& mapFeatures, OutStateFeatureVector& outStateFeatures, OutStateFeaturePool& pool,
    int& featureId, const ImgPyramids& pyramids, KPI::Stats& trackerStats) {
    AR_LOG_VERBOSE("KeypointDetector::detectKeypointsAndSpawnNewOutStateFeatures - ts %.4f, starting unique feat id "
                   "%d, # is feat %zu, # oos feat %zu, # map feat %zu",
                   pyramids.getTimestamp().getAsMilliseconds(), featureId, size_t(inStateFeatures.size()),
                   size_t(outStateFeatures.size()), size_t(mapFeatures.size()));
    if (trackerStats.osFeatAdded != 0 || trackerStats.osFeatAddedWithStereo != 0) {
        AR::Common::logError("trackerStats.numOOSFeatAdded == 0 && trackerStats.numOOSFeatAddedWithStereo==0",
                             __FILE__, __PRETTY_FUNCTION__, __LINE__);
    }
    // Camera 0 is needed even if no task asks for detection in it, because its frame id is used
    // for the depth prior.
    if (!pyramids.isAvailable(0)) {
        AR::Common::logError("isAvailable(cameraIdx)", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return;
    }
    const float initDepth =
        computeDepthPrior(parameters, inStateFeatures, pose, pyramids.getImgPyramid(0).getFrameId());
    mTotalTiming.beginSection(true);
    // Emptied once per call and not per camera, as the matches of earlier cameras are needed both
    // for masking and for the common spawning step at the end.
    featuresToMatch.clear();

    for (uint32_t k = 0; k < pyramids.numImgPyramids(); ++k) {
        const ImgPyramids::PyramidPtr& pyramidPtr = pyramids.getImgPyramidPtr(int(k));
        const int c = pyramidPtr.get() != nullptr ? pyramidPtr->getCameraIdx() : int(k);
        bool detect = false;
        for (const TaskPerCamera& task : tasks) detect = detect || (task.cameraIdx == c && task.detectKeypoints);
        // The calibration bound is checked here because the steps below index calibration with c
        // directly.
        if (!detect || !pyramids.isAvailable(c) || uint32_t(c) >= calibration.size()) continue;
        const ImgPyramid& pyramid = pyramids.getImgPyramid(c);

        collectOldPoints(parameters, calibration, c, inStateFeatures, mapFeatures, outStateFeatures);
        // Where an earlier camera's keypoints were found here, this camera has a feature already.
        for (const Stereo::StereoFeatureMatch& match : featuresToMatch) {
            // A keypoint of camera 0 that stereo located in camera 1 is added as an old point
            // there. Otherwise camera 1 could detect the same corner again and spawn a second
            // feature for it.
            if (match.foundMatch() && match.keypointCovRight.frameId.getCamIdx() == c) {
                oldPoints.push_back(match.keypointCovRight.pix);
            }
        }
        detectAndSelect(parameters, calibration[uint32_t(c)], pyramid, unsigned(parameters->Features.maxOutState));
        maskMappedFeatures(parameters, calibration, c, inStateFeatures, mapFeatures);
        trackerStats.keypointsDetected += int32_t(selectedKeypoints.size());
        // Cameras beyond the first two take part in detection, flagging and the keypoint count,
        // but their keypoints are not spawned.
        if (c > 1) continue;

        // outStateFeatures does not grow inside this loop, so each camera gets the same quota.
        // Together they can offer more candidates than one quota; the final limit is applied
        // during spawning.
        const uint32_t quota = spawnQuota(parameters, outStateFeatures.size());
        if (selectedKeypoints.size() > quota) selectedKeypoints.resize(quota);
        setupFeaturesToMatch(c, selectedKeypoints, parameters, featuresToMatch);
        mStereoTiming.beginSection(true);
        if (parameters->StereoCfg.useStereoVIO) matchNewKeypoints(parameters, calibration, c, stereo, pyramids);
        trackerStats.stereoMatchingOS += mStereoTiming.getDurationMilliseconds(true);
    }

    const int method = parameters->Features.newOOSFeatureSelectionMethod;
    // Spawning takes the candidates from the front and stops at the limit, so this order decides
    // which become features. Method 0 lets the stereo code sort them, method 3 shuffles them, and
    // other values keep them in the order the cameras were processed.
    if (method == 0) {
        stereo.resortFeatures(parameters->Features.maxOutState, int(outStateFeatures.size()), featuresToMatch);
    } else if (method == 3) {
        AR::Common::random_shuffle(featuresToMatch.begin(), featuresToMatch.end(), mRandEngine);
    }
    spawnNewFeatureTracksNew(parameters, calibration, initDepth, featuresToMatch, outStateFeatures, pool, featureId,
                             pyramids, pose, trackerStats);
    trackerStats.keypointDetection = mTotalTiming.getDurationMilliseconds(true);
}

// Tries the candidates in the given order until the out-of-state list is full. The result of each
// attempt is not looked at; the size of the list alone decides when to stop, so a failed candidate
// simply makes way for the next.
void KeypointDetector::spawnNewFeatureTracksNew(const SensorFusionParameters* parameters,
                                                const FullStereoCameraCalibration& calibration, const float initDepth,
                                                const Stereo::StereoFeatureMatchVector& coordsToMatch,
                                                OutStateFeatureVector& outStateFeatures, OutStateFeaturePool& pool,
                                                int& featureId, const ImgPyramids& pyramids, const SE3Pose& pose,
                                                KPI::Stats& trackerStats) {
    if (!(initDepth > 0)) AR::Common::logError("initDepth > 0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    const int maxOutState = parameters->Features.maxOutState;
    if (int(outStateFeatures.size()) >= maxOutState) return;
    int duplicates = 0;
    for (const Stereo::StereoFeatureMatch& request : coordsToMatch) {
        const int c = request.cameraIdx;
        if (c < 0 || uint32_t(c) >= calibration.size()) {
            AR::Common::logError("isInitialized()", __FILE__, __PRETTY_FUNCTION__, __LINE__);
            continue;
        }
        if (!pyramids.isAvailable(c)) {
            AR::Common::logError("isAvailable(cameraIdx)", __FILE__, __PRETTY_FUNCTION__, __LINE__);
            continue;
        }
        // A stereo match brings its own depth. Otherwise the prior is used with its wide
        // uncertainty and tied to the frame of the candidate's own camera.
        const DepthEst depthEst = request.foundMatch()
                                      ? request.depthEst
                                      : makeDefaultDepthEstimate(initDepth, pyramids.getImgPyramid(c).getFrameId());
        spawnOutStateFeature(parameters, calibration, request.keypoint, request.score, c, depthEst, outStateFeatures,
                             pool, featureId, pyramids, pose, trackerStats, duplicates);
        if (int(outStateFeatures.size()) >= maxOutState) break;
    }
    AR_LOG_INFO("Found %d duplicates out of %d generate OOS Feat", duplicates, int(trackerStats.osFeatAdded));
    AR_LOG_INFO("spawnNewFeatureTracks: Added %d new features from %d corners, %d have stereo, new total %d",
                int(trackerStats.osFeatAdded), int(coordsToMatch.size()), int(trackerStats.osFeatAddedWithStereo),
                int(outStateFeatures.size()));
}

// ---- spawning of slice features ----

namespace {

// New slice features per call; no key sets it.
const uint32_t kMaxNewSliceFeatures = 250;

}  // namespace

// The counterpart for slice features. It works on camera 0 only, masks with the slice features
// already present and spawns only from keypoints with a stereo depth.
void KeypointDetector::detectKeypointsAndSpawnNewSliceFeatures(const SensorFusionParameters* parameters,
                                                               const FullStereoCameraCalibration& calibration,
                                                               Stereo& stereo, const AR::Math::SE3<float>& pose,
                                                               AR::Common::Vector<SliceFeature>& sliceFeatures,
                                                               int& featureId, const ImgPyramids& pyramids,
                                                               KPI::Stats& trackerStats) {
    if (!pyramids.isAvailable(0) || calibration.size() == 0) {
        AR::Common::logError("isAvailable(cameraIdx)", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return;
    }
    const ImgPyramid& pyramid = pyramids.getImgPyramid(0);
    mTotalTiming.beginSection(true);
    oldPoints.clear();
    if (parameters->Keypointdetector.maskMapFeatures && parameters->MappingCfg.flagMappedFeatures) {
        AR::Common::logError("!parameters->KeypointDetector.maskMapFeatures || "
                             "!parameters->MappingCfg.flagMappedFeatures",
                             __FILE__, __PRETTY_FUNCTION__, __LINE__);
    }
    FeatureBasePtrVector& present = presentSliceFeatures;
    present.clear();
    // These pointers lead into sliceFeatures itself. They are valid only until the spawning step
    // below appends to that vector, which can move its elements, so they must not be used after
    // it.
    for (SliceFeature& feature : sliceFeatures) present.push_back(&feature);
    V2 pixel;
    for (const FeatureBase* feature : present) {
        if (mapFeaturePixel(*feature, 0, false, pixel)) oldPoints.push_back(pixel);
    }
    detectAndSelect(parameters, calibration[0], pyramid, unsigned(parameters->Features.maxOutState));
    // The flagging step needs an in-state list; an empty one limits it to removing selected
    // keypoints that lie on present slice features.
    InStateFeatureVector noInStateFeatures;
    maskMappedFeatures(parameters, calibration, 0, noInStateFeatures, present);
    trackerStats.keypointsDetected = int32_t(selectedKeypoints.size());
    // Twice the number that can be added goes into matching, up to 500, because keypoints without
    // a match are dropped later.
    if (selectedKeypoints.size() > 2 * kMaxNewSliceFeatures) selectedKeypoints.resize(2 * kMaxNewSliceFeatures);

    featuresToMatch.clear();
    setupFeaturesToMatch(0, selectedKeypoints, parameters, featuresToMatch);
    mStereoTiming.beginSection(true);
    // Sorting is done only if matching took place. The second argument is 0, so the count of
    // out-of-state features plays no part in it.
    if (matchNewKeypoints(parameters, calibration, 0, stereo, pyramids)) {
        stereo.resortFeatures(parameters->Features.maxOutState, 0, featuresToMatch);
    }
    trackerStats.stereoMatchingNewKeypoints = mStereoTiming.getDurationMilliseconds(true);
    spawnNewSliceFeatureTracksNew(parameters, calibration[0], featuresToMatch, sliceFeatures, featureId, pyramids,
                                  pose);
    trackerStats.keypointDetection = mTotalTiming.getDurationMilliseconds(true);
}

void KeypointDetector::spawnNewSliceFeatureTracksNew(const SensorFusionParameters* parameters, const FullCamera& camera,
                                                     const Stereo::StereoFeatureMatchVector& coordsToMatch,
                                                     AR::Common::Vector<SliceFeature>& sliceFeatures, int& featureId,
                                                     const ImgPyramids& pyramids, const AR::Math::SE3<float>& pose) {
    const int c = camera.getCameraIdx();
    if (!pyramids.isAvailable(c)) {
        AR::Common::logError("isAvailable(cameraIdx)", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return;
    }
    const ImgPyramid& pyramid = pyramids.getImgPyramid(c);
    const IntrinsicCamera& intrinsics = camera.getIntrinsics();
    const SE3Pose poseInverse = pose.inverse();
    // Camera to world, with one step towards an orthonormal rotation.
    const SE3Pose localToReference = camera.getLocalToCamReference();
    const M3x3 RpT = pose.rotation().T();
    // Chains camera to reference with the inverse of the pose. A rotation is inverted by
    // transposing it, so a camera point x goes to Rp^T * (Rl * x + tl - tp). This Rc and the tc
    // below are the two parts of that formula.
    M3x3 Rc = RpT * localToReference.rotation();
    AR::Math::enforceRotation(Rc);
    const V3 tc = RpT * localToReference.translation() - RpT * pose.translation();

    uint32_t count = 0;
    for (const Stereo::StereoFeatureMatch& request : coordsToMatch) {
        // No default depth is used on this path, so a candidate without a match ends here.
        if (!request.foundMatch()) continue;
        const DepthEst& depthEst = request.depthEst;
        V2 ideal;
        if (!undistortKeypoint(intrinsics, request.keypoint, ideal)) continue;
        AR_ASSERT(depthEst.depthEstValid());
        const float d = depthEst.depth;
        const V3 X = Rc * V3(d * ideal.getItem(0), d * ideal.getItem(1), d) + tc;
        const M2x2 cov = newFeatureMeasCov(parameters, pyramid, camera, request.keypoint);
        PointWithCov measurement;
        if (!getMeasurementWithCov(request.keypoint, cov, intrinsics,
                                   parameters->Measurementnoise.useUndistortFeatMeasCov, pyramid.getFrameId(),
                                   measurement)) {
            continue;
        }
        // The feature is a local object that is copied into the vector on success, so the early
        // exits have nothing to release, unlike in spawnOutStateFeature.
        SliceFeature feature;
        featureId += 2;
        AR_ASSERT(request.score > 0);
        const bool success = feature.init(measurement, X, pyramids, pose, poseInverse, featureId, request.score, -1);
        AR_LOG_VERBOSE("spawnNewFeatureTracks: coordsToMatch[k]=%f,%f initSuccess=%d",
                       double(request.keypoint.getItem(0)), double(request.keypoint.getItem(1)), int(success));
        if (!success) continue;
        // The stereo depth is set after init() and before the copy into the vector; set later, it
        // would reach only the local object.
        feature.setDepthEstimate(depthEst);
        sliceFeatures.push_back(feature);
        // Counts features added, not candidates tried, so failed ones do not reduce the yield.
        if (++count >= kMaxNewSliceFeatures) break;
    }
}

// ---- keypoint covariance ----

M2x2 KeypointDetector::chooseFeatMeasCov(bool ok0, const M2x2& cov0, bool ok1, const M2x2& cov1, int radius0) {
    // Level 0 decides first: without a result there, the fallback is returned even if level 1 has
    // one. With level 0 alone, its covariance is enlarged by the factor 10, since the second
    // opinion is missing.
    if (!ok0) return M2x2(kFallbackCovariance, 0.0f, 0.0f, kFallbackCovariance);
    if (!ok1) return cov0 * kFallbackCovariance;
    // The 95 % extent of the level-1 position error against the level-0 search radius.
    const float halfRoot = 0.5f * std::sqrt(cov1.getItem(0, 0) + cov1.getItem(1, 1));
    if (kChi2Sqrt95 * double(halfRoot) > double(radius0)) return cov1;
    return cov0;
}

M2x2 KeypointDetector::newFeatureMeasCov(const SensorFusionParameters* parameters, const ImgPyramid& pyramid,
                                         const FullCamera& camera, const AR::Math::Vec2F& keypoint) {
    // Without the adaptive option the image is not examined at all, and each keypoint of a camera
    // gets the default for that camera.
    if (!parameters->Measurementnoise.useAdaptCompFeatMeasCov) return makeDefaultFeatMeasCov(parameters, camera);
    // The image's covariance is in pixels; the measurement's is in normalised
    // units, fx^2 times smaller.
    M2x2 pixelCov;
    computeFeatMeasCov(parameters, pyramid, keypoint, pixelCov);
    return pixelToNormalisedCov(pixelCov, camera.getIntrinsics());
}

void KeypointDetector::computeFeatMeasCov(const SensorFusionParameters* parameters, const ImgPyramid& pyramid,
                                          const AR::Math::Vec2F& point, AR::Math::Matrix<float, 2, 2>& cov) {
    // Set first so that each early return and each failed measurement leaves a usable covariance:
    // 10 square pixels in both directions with no correlation.
    cov = M2x2(kFallbackCovariance, 0.0f, 0.0f, kFallbackCovariance);
    if (pyramid.numLevels() == 0) {
        AR::Common::logError("index<current_size", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return;
    }
    AR::CV::PatchMatch8x8 matcher;
    M2x2 cov0;
    if (!parameters->Measurementnoise.useLevel1MeasNoiseCovIfNoisy) {
        // With the level-1 option off, the level-0 result is taken as it is, without the
        // enlargement that chooseFeatMeasCov applies when level 1 is missing.
        if (measureLevelCovariance(parameters, pyramid, 0, point, matcher, cov0)) cov = cov0;
        return;
    }
    M2x2 cov1;
    bool ok1 = false;
    if (pyramid.numLevels() < 2) {
        AR::Common::logError("index<current_size", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    } else {
        ok1 = measureLevelCovariance(parameters, pyramid, 1, point, matcher, cov1);
        // Level-1 pixels are two level-0 pixels.
        if (ok1) cov1 = cov1 * 4.0f;
    }
    const bool ok0 = measureLevelCovariance(parameters, pyramid, 0, point, matcher, cov0);
    cov = chooseFeatMeasCov(ok0, cov0, ok1, cov1, parameters->Tracker.nccSearchRadius.getItem(0));
}

// ---- map mask ----

void KeypointDetector::clearBinaryMask() { std::memset(binaryMask, 0, sizeof(binaryMask)); }

// Marks the cell that contains the pixel: at level 4, pixel (130, 57) falls into cell (32, 14).
// The level must not be zero. Pixels outside the mask are ignored, which matters because predicted
// positions may lie beyond the image.
void KeypointDetector::markBinaryMask(const V2& pixel, int levelBinaryMask) {
    const int x = int(pixel.getItem(0) / float(levelBinaryMask));
    const int y = int(pixel.getItem(1) / float(levelBinaryMask));
    if (x < 0 || y < 0 || x >= MAXBINARYMASKSIZE || y >= MAXBINARYMASKSIZE) return;
    binaryMask[x][y] = 1;
}

uint8_t KeypointDetector::binaryMaskAt(const V2& pixel, int levelBinaryMask) const {
    // The cell has to be computed exactly as in markBinaryMask, with x as the first index, or
    // marks would be looked up in the wrong place. Outside the mask the answer is 0, meaning that
    // no map feature is there.
    const int x = int(pixel.getItem(0) / float(levelBinaryMask));
    const int y = int(pixel.getItem(1) / float(levelBinaryMask));
    if (x < 0 || y < 0 || x >= MAXBINARYMASKSIZE || y >= MAXBINARYMASKSIZE) return 0;
    return binaryMask[x][y];
}

}  // namespace VIO
