// The stereo matcher's records, its request lists and the steps of one request
// up to the epipolar search; the search itself is in StereoPatchSearch.cpp.
#include "VIO/stereo/Stereo.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/WorkerPool.h"
#include "AR/Math/Line.h"
#include "AR/Math/VectorFunctions.h"
#include "KVE/KveProcessor.h"
#include "VIO/common/VIOUtil.h"
#include "StereoGeometry.h"

namespace VIO {

using StereoGeometry::cameraOf;

namespace {

// The feature's depth estimate in the frame's camera, reported when it is not
// a valid estimate of that frame.
const DepthEst& depthEstimateOf(const FeatureBase& feature, const FrameId& frameId) {
    // The track is picked by the camera that took the frame, so a feature seen by several cameras
    // gives the estimate made for this one.
    const DepthEst& estimate = feature.getTracks()[uint32_t(frameId.getCamIdx())].getDepthEstimate();
    const bool sameFrame = estimate.frameId == frameId;
    const bool valid = estimate.depthEstValid();
    // A failed check is logged and the estimate is returned all the same. One bad condition writes
    // two messages, this combined one and its own below; two bad conditions write three.
    if (!(sameFrame && valid))
        AR::Common::logError("isDepthEstimateValid(frameId)", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    if (!sameFrame) AR::Common::logError("mDepthEstimate.frameId == frameId", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    if (!valid)
        AR::Common::logError("mCurrentTrack.getDepthEstimate(frameId).depthEstValid()", __FILE__,
                             __PRETTY_FUNCTION__, __LINE__);
    return estimate;
}

}  // namespace

// ---- DepthRange ----

// Without a prior the search is predicted at 1 m, or at the range's nearer end
// when the whole range lies beyond it: the prediction stays inside the range.
Stereo::DepthRange::DepthRange(const StereoConfig& stereoConfig)
    : minDepth(stereoConfig.minDepth),
      maxDepth(stereoConfig.infinityDepth),
      depthPredicted(std::min(std::max(1.0f, stereoConfig.minDepth), stereoConfig.infinityDepth)) {}

Stereo::DepthRange::DepthRange(const StereoConfig& stereoConfig, const FeatureBase& feature, const FrameId& frameId)
    : DepthRange(stereoConfig) {
    // The delegated constructor has already set the configured range, so without the prior that
    // range stands and the feature's track is not read.
    if (!stereoConfig.useDepthPrior) return;
    const DepthEst& estimate = depthEstimateOf(feature, frameId);
    const float d = estimate.depth;
    const float s = estimate.depthStd;
    depthPredicted = d;
    // The outer min keeps minDepth at or below the prediction. With stereoConfig.minDepth 0.5,
    // lowerSigmaNumber 2, d = 2 and s = 0.25 the result is 1.5; an estimate of d = 0.3 gives
    // min(0.3, 0.5) = 0.3, so a feature nearer than the configured minimum is still searched.
    minDepth = std::min(d, std::max(stereoConfig.minDepth, d - float(stereoConfig.lowerSigmaNumber) * s));
    // With infinityDepth 50, upperSigmaNumber 3, d = 2 and s = 0.25 this is 2.75. For d = 60 it is
    // cut to 50, which would leave the prediction outside the range, hence the correction that
    // follows.
    maxDepth = std::min(stereoConfig.infinityDepth, d + float(stereoConfig.upperSigmaNumber) * s);
    // An estimate beyond infinityDepth is searched at its own depth.
    if (d > maxDepth) maxDepth = d;
}

Stereo::DepthRange::DepthRange(float minDepth, float maxDepth, float predicted)
    : minDepth(minDepth), maxDepth(maxDepth), depthPredicted(predicted) {
    // In this body minDepth and maxDepth name the parameters, which equal the members just set,
    // while depthPredicted is the member.
    AR_ASSERT(maxDepth > minDepth);
    // A prediction of -1 asks for the middle of the range: 1 and 3 give 2. Any other value is kept
    // as passed.
    if (depthPredicted == -1.0f) depthPredicted = (minDepth + maxDepth) / 2.0f;
}

// The getters check the order 0 < minDepth <= depthPredicted <= maxDepth when a value is read,
// because the constructors do not check all of it themselves.
float Stereo::DepthRange::getMinDepth() const {
    AR_ASSERT(minDepth > 0 && minDepth <= depthPredicted);
    return minDepth;
}

float Stereo::DepthRange::getMaxDepth() const {
    AR_ASSERT(maxDepth > 0 && maxDepth >= depthPredicted);
    return maxDepth;
}

float Stereo::DepthRange::getPredictedDepth() const {
    AR_ASSERT(depthPredicted >= minDepth && depthPredicted <= maxDepth);
    return depthPredicted;
}

// ---- EpipolarLine ----

Stereo::EpipolarLine::EpipolarLine(const V2& rightCamMin, const V2& rightCamMax, const V2& rightCamInf)
    : rightCamMin(rightCamMin), rightCamMax(rightCamMax), rightCamInf(rightCamInf) {
    // Equal end points would leave the line without a direction. rightCamInf may coincide with
    // rightCamMax, which happens when the range reaches infinityDepth, so it is compared with the
    // near end alone.
    AR_ASSERT(rightCamMin != rightCamMax);
    AR_ASSERT(rightCamMin != rightCamInf);
}

// Unit vector from the near-depth end towards the far-depth end; swapping the two points would
// reverse the sense of the search direction.
V2 Stereo::EpipolarLine::direction() const {
    V2 d = rightCamMax - rightCamMin;
    AR::Math::normalize(d);
    return d;
}

V3 Stereo::EpipolarLine::getLine() const { return AR::Math::Line<SFType>::fromPoints(rightCamMin, rightCamMax, true); }

// ---- StereoFeatureMatch ----

Stereo::StereoFeatureMatch::StereoFeatureMatch()
    : cameraIdx(-1), feature(nullptr), keypoint(0.0f, 0.0f), matchFound(false), score(0) {}

// Unlike the default constructor, this one reads through feature at once, so it must not be null.
// The depth range is built for the same frame as the keypoint; with the depth prior on, an
// estimate from another frame is reported while the range is built.
Stereo::StereoFeatureMatch::StereoFeatureMatch(FeatureBase* feature, const StereoConfig& stereoConfig,
                                               const FrameId& frameId)
    : cameraIdx(frameId.getCamIdx()),
      feature(feature),
      keypoint(feature->getTracks()[uint32_t(frameId.getCamIdx())].getCurrentMeasurement().pix),
      depthRange(stereoConfig, *feature, frameId),
      matchFound(false),
      debugDir(feature->getDebugLogDir()),
      score(feature->getScore()) {}

// The right keypoint and the depth estimate have meaning only between setMatchFound and
// clearSolution; outside that span both are default values.
const PointWithCov& Stereo::StereoFeatureMatch::getKeypointCovRight() const {
    AR_ASSERT(foundMatch());
    return keypointCovRight;
}

const DepthEst& Stereo::StereoFeatureMatch::getDepthEst() const {
    AR_ASSERT(foundMatch());
    return depthEst;
}

// A match takes one solution at a time. A second search over the same request has to call
// clearSolution first, as the second pass does.
void Stereo::StereoFeatureMatch::setMatchFound(const PointWithCov& point, const DepthEst& newDepthEst) {
    AR_ASSERT(!foundMatch());
    AR_ASSERT(newDepthEst.depthEstValid());
    keypointCovRight = point;
    depthEst = newDepthEst;
    matchFound = true;
}

// Drops the result but keeps the keypoint, the feature and the depth range, so the request can be
// searched again. The feature itself is not touched.
void Stereo::StereoFeatureMatch::clearSolution() {
    AR_ASSERT(foundMatch());
    matchFound = false;
    keypointCovRight = PointWithCov();
    depthEst = DepthEst();
}

// ---- Stereo ----

Stereo::Stereo() : sfParams(nullptr), stereoCfg(nullptr), mpKveProcessor(nullptr), matchingEnabled(false) {}

// Only pointers into params are kept, so params must outlive the matcher. This has to run before
// the list calls, which read sfParams and stereoCfg even when matching is switched off.
void Stereo::init(const SensorFusionParameters* params) {
    sfParams = params;
    stereoCfg = &params->StereoCfg;
    stereoCalibFailDetection.setConfig(&stereoCfg->StereoCalibFailDetect);
    const int measure = stereoCfg->matchingMeasure;
    // Only these measures have a comparison window; any other would sample
    // where the border test of the search never looked.
    matchingEnabled = measure == 0 || measure == 3 || measure == 4;
    if (!matchingEnabled)
        AR_LOG_ERROR("SFConfig.Stereo.matchingMeasure %d is not supported (0, 3 or 4); stereo matching is off",
                     measure);
}

template <class GET_FEATURE>
int Stereo::matchFeatureList(const ImgPyramid8UWithIdx& left, const ImgPyramid8UWithIdx& right,
                             const FullStereoCameraCalibration& calib, uint32_t count, const GET_FEATURE& featureAt,
                             const char* label) {
    // Shared body of the two list calls: it filters the features, turns the rest into requests and
    // searches them. The featureAt callback hides how a list stores its features. The result is
    // the number of requests processed, not the number of matches found.
    const int leftIdx = left.getCameraIdx();
    const int rightIdx = right.getCameraIdx();
    AR_ASSERT(leftIdx != rightIdx);
    const FrameId leftFrameId = left.getFrameId();
    // The request list is a member whose storage is reused, so two list calls on one matcher must
    // not overlap. Its contents stay readable until the next list call.
    featuresToMatch.clear();
    featuresToMatch.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        FeatureBase& feature = featureAt(i);
        AR_ASSERT(feature.getTracks().numCamerasTracked() < int(calib.size()));
        // The left track must belong to this very frame, since its pixel starts the search; the
        // right camera only has to have the feature in view. Skipped features leave no gap, so
        // positions in featuresToMatch do not follow the input's, and match.feature is the link
        // back.
        if (!feature.getTracks()[uint32_t(leftIdx)].getTrackStatus(leftFrameId)) continue;
        if (!feature.getTracks()[uint32_t(rightIdx)].isInView()) continue;
        StereoFeatureMatch match;
        match.cameraIdx = leftIdx;
        // Points at the caller's feature, which has to stay at its address for as long as the
        // requests are used.
        match.feature = &feature;
        match.keypoint = feature.getTracks()[uint32_t(leftIdx)].getCurrentMeasurement().pix;
        match.depthRange = DepthRange(*stereoCfg, feature, leftFrameId);
        match.debugDir = feature.getDebugLogDir();
        match.score = feature.getScore();
        featuresToMatch.push_back(match);
    }
    const int processed = matchStereoKeypointsNew(left, right, calib, nullptr, featuresToMatch);
    if (sfParams->Logging.validateOnline) printMatchInfo(label, featuresToMatch, calib);
    return processed;
}

int Stereo::stereoMatchInstateFeatures(const ImgPyramid8UWithIdx& left, const ImgPyramid8UWithIdx& right,
                                       const FullStereoCameraCalibration& calib, InStateFeatureVector& features) {
    return matchFeatureList(
        left, right, calib, features.size(), [&features](uint32_t i) -> FeatureBase& { return features[i]; },
        "Instate");
}

int Stereo::stereoMatchMapFeatures(const ImgPyramid8UWithIdx& left, const ImgPyramid8UWithIdx& right,
                                   const FullStereoCameraCalibration& calib,
                                   const FeatureBasePtrSmallVector& features) {
    // The right status is cleared for the whole list, including features the filter will skip, so
    // a status from an earlier frame does not pass for a match in this one.
    for (FeatureBase* feature : features) feature->getTracks()[uint32_t(right.getCameraIdx())].setTrackStatus(false);
    return matchFeatureList(
        left, right, calib, features.size(), [&features](uint32_t i) -> FeatureBase& { return *features[i]; },
        "Map");
}

int Stereo::matchStereoKeypointsNew(const ImgPyramid8UWithIdx& left, const ImgPyramid8UWithIdx& right,
                                    const FullStereoCameraCalibration& calib, const SE3Pose* pose,
                                    StereoFeatureMatchVector& matches) {
    // With an unsupported measure, or before init, the requests are left as they came and none
    // counts as processed.
    if (!matchingEnabled) return 0;
    if (debugLoggingOn() && AR::Common::Logger::getInstance().getLevel() >= AR::Common::Logger::LEVEL_INFO)
        AR_LOG_INFO("Matching %zu keypoints in L to R image, %s", size_t(matches.size()),
                    toARString(right.getDataTimestamp()).c_str());
    // Declared outside the branch because featurePose points at it until the function returns. If
    // the right camera is not in the calibration, featurePose stays null, just as when no pose is
    // given.
    SE3Pose worldToRight;
    const SE3Pose* featurePose = nullptr;
    if (pose) {
        const FullCamera* rightCamera = cameraOf(calib, right.getCameraIdx());
        if (rightCamera) {
            worldToRight = rightCamera->getWorldInCamLocal(*pose);
            featurePose = &worldToRight;
        }
    }

    const int leftIdx = left.getCameraIdx();
    if (mpKveProcessor) {
        AR_LOG_INFO("Stereo::matchStereoKeypointsNew() - KVE");
        // The batch is emptied before it is filled; otherwise requests from an earlier call would
        // be counted in the number returned below.
        mpKveProcessor->clearStereoMatchData();
        for (uint32_t i = 0; i < matches.size(); ++i) {
            if (matches[i].cameraIdx != leftIdx) continue;
            // The index passed is the position in matches, which differs from the number of
            // prepared requests once one is skipped or fails. A failure is logged and the loop
            // goes on.
            if (!findRightPointInDepthRange_KvePrepareBatch(calib, left, right, matches[i], int(i)))
                AR_LOG_INFO("findRightPointInDepthRange_KvePrepareBatch() fails at feature %zu", size_t(i));
        }
        int found = 0;
        if (mpKveProcessor->getBatchFeatureNumber() > 0)
            found = KvefindRightPointInDepthRange(calib, left, right, matches, featurePose);
        const size_t inBatch = mpKveProcessor->getBatchFeatureNumber();
        AR_LOG_INFO("Kve Matching %zu keypoints in L to R image, %d Found", inBatch, found);
        return int(inBatch);
    }
    AR_LOG_INFO("Stereo::matchStereoKeypointsNew() - non KVE");
    const uint32_t count = matches.size();
    // Workers claim requests through this counter, so each index is handled by one worker and no
    // lock is needed on a match. With count 3 and two workers, 0, 1 and 2 are handed out once;
    // later claims return 3 or more and end the worker. Requests should name different features,
    // since workers write to match.feature in parallel.
    std::atomic<uint32_t> next(0);
    std::atomic<int> processed(0);
    const auto job = [&](int worker) {
        // The scratch memory belongs to the worker number, so two jobs running at once must not
        // share a number.
        ThreadWorkspace& workspace = threadWorkspaces[worker];
        for (;;) {
            const uint32_t i = next.fetch_add(1);
            if (i >= count) return;
            StereoFeatureMatch& match = matches[i];
            if (match.cameraIdx != leftIdx) continue;
            findRightPointInDepthRange_refinePatch(calib, left, right, featurePose, match, workspace);
            processed.fetch_add(1);
        }
    };
    AR::Common::WorkerPoolPool::Scoped pool = AR::Common::WorkerPoolPool::get().getScopedRealPool();
    // The job refers to locals of this function, and processed is read right afterwards, so the
    // dispatch has to return only when the workers have finished.
    pool->realDispatch(job, 1, NUM_WORKSPACES);
    return processed.load();
}

void Stereo::findRightPointInDepthRange_refinePatch(const FullStereoCameraCalibration& calib,
                                                    const ImgPyramid8UWithIdx& left,
                                                    const ImgPyramid8UWithIdx& right, const SE3Pose* pose,
                                                    StereoFeatureMatch& match, ThreadWorkspace& workspace) const {
    const FullCamera* leftCamera = cameraOf(calib, left.getCameraIdx());
    // An early return here leaves the match without a solution, yet the caller still counts the
    // request as processed.
    if (!leftCamera) return;
    V2 undistorted;
    if (!StereoGeometry::pixelToIdeal(leftCamera->getIntrinsics(), match.keypoint, undistorted)) {
        if (debugLoggingOn())
            AR_LOG_INFO("Cannot match left stereo point %f %f because it is outside the area where undistort will work",
                        double(match.keypoint.getItem(0)), double(match.keypoint.getItem(1)));
        return;
    }
    // Both forms of the keypoint travel together: the undistorted one gives the viewing ray, the
    // raw pixel its place in the left image.
    ImagePoint point;
    point.cam = undistorted;
    point.pix = match.keypoint;
    point.frameId = left.getFrameId();
    findRightPointInDepthRangeNew(point, calib, left, right, match, workspace);
    // The feature is updated only after both passes, so it never receives a first result that the
    // second pass has discarded.
    if (match.foundMatch() && stereoCfg->use2ndPassRefinement) {
        findRightPointInDepthRange_2ndPassRefinement(point, calib, left, right, match, workspace);
        if (!match.foundMatch()) return;
    }
    // A request without a feature is allowed; its result then stays in the match alone.
    if (match.foundMatch() && match.feature) {
        match.feature->setDepthEstimate(match.depthEst);
        // Without a body pose the features get the identity, which none of them reads.
        match.feature->applyNewMeasurement(match.keypointCovRight, true, false, -1.0f, pose ? *pose : SE3Pose());
    }
}

void Stereo::findRightPointInDepthRangeNew(const ImagePoint& point, const FullStereoCameraCalibration& calib,
                                           const ImgPyramid8UWithIdx& left, const ImgPyramid8UWithIdx& right,
                                           StereoFeatureMatch& match, ThreadWorkspace& workspace) const {
    const FullCamera* leftCamera = cameraOf(calib, left.getCameraIdx());
    const FullCamera* rightCamera = cameraOf(calib, right.getCameraIdx());
    if (!leftCamera || !rightCamera) return;
    const float minDepth = match.depthRange.getMinDepth();
    const float maxDepth = match.depthRange.getMaxDepth();
    if (debugLoggingOn())
        AR_LOG_INFO("Search for %d at %f %f in range %f %f", match.feature ? match.feature->getId() : -1,
                    double(point.pix.getItem(0)), double(point.pix.getItem(1)), double(minDepth), double(maxDepth));
    // Ideal coordinates extended by z = 1, so that a depth scales the ray to a point: (0.1, -0.2,
    // 1) at depth 2 is (0.2, -0.4, 2).
    const V3 ray(point.cam.getItem(0), point.cam.getItem(1), 1.0f);
    const V2 rightCamMin = reprojectLeftToRight(ray, *leftCamera, *rightCamera, minDepth);
    const V2 rightCamMax = reprojectLeftToRight(ray, *leftCamera, *rightCamera, maxDepth);
    // If the range already reaches infinityDepth, its far end serves as the infinity point. With
    // infinityDepth 50, a range ending at 60 reuses that end, while one ending at 5 gets a
    // separate projection at 50.
    const V2 rightCamInf = maxDepth >= stereoCfg->infinityDepth
                               ? rightCamMax
                               : reprojectLeftToRight(ray, *leftCamera, *rightCamera, stereoCfg->infinityDepth);
    const EpipolarLine line(rightCamMin, rightCamMax, rightCamInf);
    findRightPointOnEpipolarLine(point, calib, left, right, line, match, workspace);
}

void Stereo::findRightPointInDepthRange_2ndPassRefinement(const ImagePoint& point,
                                                          const FullStereoCameraCalibration& calib,
                                                          const ImgPyramid8UWithIdx& left,
                                                          const ImgPyramid8UWithIdx& right,
                                                          StereoFeatureMatch& match,
                                                          ThreadWorkspace& workspace) const {
    const DepthEst& first = match.getDepthEst();
    AR_ASSERT(first.depthEstValid());
    // Copied by value because first refers to the estimate inside match, which clearSolution
    // resets before the new search.
    const float d1 = first.depth;
    const float s1 = first.depthStd;
    const float predicted = match.depthRange.getPredictedDepth();
    const float rel = std::fabs(d1 - predicted) / predicted;
    // A first result close to the prediction is kept. A prediction of 2 and a result of 2.5 give
    // 0.25, which exceeds a threshold of 0.1 and leads to a new search. Written as a negation, the
    // test also returns when rel is not a number.
    if (!(rel > stereoCfg->relDepthDifferenceFor2ndPassRefinement)) return;
    // The bounds keep d1 inside the new range even if it lies outside the configured one. With
    // both sigma numbers 2, d1 = 2.5 and s1 = 0.1 the range is 2.3 to 2.7; with minDepth 0.5 and
    // d1 = 0.3 the lower bound becomes 0.3.
    const float newMin = std::max(d1 - float(stereoCfg->lowerSigmaNumber) * s1, std::min(stereoCfg->minDepth, d1));
    const float newMax = std::min(d1 + float(stereoCfg->upperSigmaNumber) * s1, std::max(d1, stereoCfg->infinityDepth));
    match.depthRange = DepthRange(newMin, newMax, d1);
    // From here the first solution is gone. If the new search finds nothing, the request ends
    // unmatched and keeps the narrowed range.
    match.clearSolution();
    findRightPointInDepthRangeNew(point, calib, left, right, match, workspace);
    if (match.foundMatch() && debugLoggingOn()) {
        const float d2 = match.depthEst.depth;
        AR_LOG_INFO("2NDPASS_STATS %f %f %f %f", double(d1), double(rel), double(d2),
                    double(std::fabs(d1 - d2) / d2));
    }
}

// Puts the matched requests first, in their input order. The unmatched ones follow if stereo fills
// too little of the quota, and are dropped otherwise. The argument must not be
// featuresToMatch_sorted itself, which is cleared before matches is read.
void Stereo::resortFeatures(int maxNumFeat, int currentNumFeat, StereoFeatureMatchVector& matches) {
    AR_ASSERT(maxNumFeat > currentNumFeat);
    featuresToMatch_sorted.clear();
    featuresToMatch_sorted.reserve(matches.size());
    for (const StereoFeatureMatch& match : matches)
        if (match.foundMatch()) featuresToMatch_sorted.push_back(match);
    const uint32_t matched = featuresToMatch_sorted.size();
    if (debugLoggingOn()) {
        AR_LOG_INFO("%zu of %zu features with stereo are first", size_t(matched), size_t(matches.size()));
        AR_LOG_INFO("currentNumFeat=%d maxNumFeat=%d", currentNumFeat, maxNumFeat);
    }
    // With a threshold of 0.5 and maxNumFeat 40 the limit is 20: 12 matches plus 5 current
    // features make 17, so the unmatched requests are added; 15 plus 5 reach the limit and they
    // are left out.
    if (stereoCfg->useMonoWhenFewStereoThresh * float(maxNumFeat) > float(int(matched) + currentNumFeat)) {
        for (const StereoFeatureMatch& match : matches)
            if (!match.foundMatch()) featuresToMatch_sorted.push_back(match);
        if (debugLoggingOn())
            AR_LOG_INFO("Too few stereo matches to fill feature quota--using %d failed matches as well. Possible "
                        "occlusion.",
                        int(matches.size() - matched));
        if (featuresToMatch_sorted.size() != matches.size())
            AR::Common::logError("featuresToMatch_sorted.size() == _featuresToMatch.size()", __FILE__,
                                 __PRETTY_FUNCTION__, __LINE__);
    }
    // The caller's vector takes the new order without another copy, and the member holds the old
    // list until the next call clears it.
    matches.swap(featuresToMatch_sorted);
}

}  // namespace VIO
