/*
 * Decides whether the camera stands still by looking at how far tracked features moved in the
 * image. The two feature-track entries fill a FeatureMotionStats through measureAll, and
 * classifyStationary turns it into a STATSTATE. After an exactly stationary verdict, 8 x 8 patches
 * can be cut around the features, and testForStationaryByDirectPatchMatch later searches for them
 * in a new image and feeds the same classifier. mPositions, the patches and the time of the last
 * motion carry over between calls, so the order of calls matters. mParams starts as null and has
 * to be set before the first measurement.
 */
#include "VIO/filter/DetectZeroVelocity.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "VIO/common/ImgPyramids.h"
#include "VIO/common/SensorFusionParameters.h"

namespace VIO {

namespace {

// Zero detections give 0 percent instead of a division by zero.
float percentage(int32_t count, int32_t detections) {
    return detections > 0 ? 100.0f * float(count) / float(detections) : 0.0f;
}

}  // namespace

// Logs the tallies once, when the object goes away, and stays silent if no feature-track test ran.
// The last two rows are differences that cannot go negative: exactlyStationary is raised only when
// noSystematicMotion and exactSmall were raised in the same call.
DetectZeroVelocity::DebugPixelChange::~DebugPixelChange() {
    if (detections <= 0) return;
    const struct {
        int32_t count;
        const char* format;
    } lines[] = {
        {tooFewFeatures, "DetectZeroVelocity::DebugPixelChange: %d/%d calls have too few features (%.2f percent)"},
        {nearSmall,
         "DetectZeroVelocity::DebugPixelChange: %d/%d calls average motion is small = near stationary (%.2f percent)"},
        {exactSmall,
         "DetectZeroVelocity::DebugPixelChange: %d/%d calls average motion is small = exactly stationary (%.2f "
         "percent)"},
        {noSystematicMotion, "DetectZeroVelocity::DebugPixelChange: %d/%d calls no systematic motion (%.2f percent)"},
        {exactlyStationary, "DetectZeroVelocity::DebugPixelChange: %d/%d calls exactly stationary (%.2f percent)"},
        {nearStationary, "DetectZeroVelocity::DebugPixelChange: %d/%d calls near stationary (%.2f percent)"},
        {moving, "DetectZeroVelocity::DebugPixelChange: %d/%d calls moving (%.2f percent)"},
        {noSystematicMotion - exactlyStationary,
         "DetectZeroVelocity::DebugPixelChange: %d/%d calls have no systematic motion but random average motion "
         "(%.2f percent)"},
        {exactSmall - exactlyStationary,
         "DetectZeroVelocity::DebugPixelChange: %d/%d calls have low average motion but do have systematic motion "
         "(%.2f percent)"}};
    for (const auto& line : lines) {
        AR_LOG_DEBUG(line.format, line.count, detections, double(percentage(line.count, detections)));
    }
}

// The -1 acts as a last motion at about time zero. With a first frame at 5 s and a required still
// time of 1 s, an exact verdict is possible at once, without a wait.
DetectZeroVelocity::DetectZeroVelocity() : mParams(nullptr), mLastMovingTime(-1), mCircle(0) {}

void DetectZeroVelocity::measureFeatureLocChange(const V2& from, const V2& to, FeatureMotionStats& stats) const {
    const SensorFusionParameters::PseudomeasurementsParams& p = mParams->Pseudomeasurements;
    const float dx = to.getItem(0) - from.getItem(0);
    const float dy = to.getItem(1) - from.getItem(1);
    const float d2 = dx * dx + dy * dy;
    ++stats.count;
    // Squares are compared to avoid a root, and the limit itself does not count as small: a move
    // of (3, 4) with a threshold of 5 gives 25 < 25, which is false.
    if (d2 < p.measPixelChangeThresh * p.measPixelChangeThresh) ++stats.below;
    if (d2 < p.measPixelChangeThreshExactlyStationary * p.measPixelChangeThreshExactlyStationary) ++stats.belowExact;
    // A displacement of exactly zero on an axis counts for neither sign, so features that do not
    // move at all pull the direction test in classifyStationary towards "no systematic motion".
    if (dx > 0.0f) ++stats.positiveX;
    if (dy > 0.0f) ++stats.positiveY;
    if (dx < 0.0f) ++stats.negativeX;
    if (dy < 0.0f) ++stats.negativeY;
}

// Counts a feature only if it has a track in this camera, passes both status tests and has a last
// location. The checks that return early leave stats and mPositions untouched, so after measureAll
// there are exactly stats.count positions.
void DetectZeroVelocity::measureFeatureLocChange(const FrameId& frameId, const FeatureBase& feature,
                                                 FeatureMotionStats& stats) {
    const int cam = frameId.getCamIdx();
    const FeatureBase::TrackInStereoCameras& tracks = feature.getTracks();
    if (cam < 0 || uint32_t(cam) >= tracks.size()) return;
    const FeatureBase::TrackInOneCamera& track = tracks[uint32_t(cam)];
    if (!track.getTrackStatus(FrameId())) return;
    if (!track.getTrackStatus(frameId)) return;
    const V2& last = track.getLastLocationPix();
    // (-1, -1) marks a last location that is not set; measuring from it would show a large false
    // motion.
    if (last.getItem(0) == -1.0f && last.getItem(1) == -1.0f) return;
    const V2& current = track.getCurrentMeasurement().pix;
    // The cast drops the fraction, so 100.7 becomes 100. setupPatches later makes up for this
    // offset with its reference positions.
    mPositions.push_back(AR::Math::Vec2I(int(current.getItem(0)), int(current.getItem(1))));
    measureFeatureLocChange(last, current, stats);
}

void DetectZeroVelocity::measureAll(const FrameId& frameId, const InStateFeatureVector& inState,
                                    const OutStateFeaturePtrVector& outState, const FeatureBasePtrVector* others,
                                    bool useOutState, FeatureMotionStats& stats) {
    // Positions and stats start afresh for each test, while the patches of an earlier frame stay.
    // others may be null, and outState is read only when useOutState is set.
    mPositions.clear();
    ++mStatistics.detections;
    stats = FeatureMotionStats();
    for (uint32_t i = 0; i < inState.size(); ++i) measureFeatureLocChange(frameId, inState[i], stats);
    if (others) {
        for (uint32_t i = 0; i < others->size(); ++i) measureFeatureLocChange(frameId, *(*others)[i], stats);
    }
    if (useOutState) {
        for (uint32_t i = 0; i < outState.size(); ++i) measureFeatureLocChange(frameId, *outState[i], stats);
    }
}

STATSTATE DetectZeroVelocity::detectFromFeatureTracksAndSetupStationaryDetection(
    const ImgPyramids& pyramids, const InStateFeatureVector& inState, const OutStateFeaturePtrVector& outState,
    const FeatureBasePtrVector* others, bool useOutState, bool setupPatchesFlag) {
    const FrameId frameId = pyramids.getImgPyramid(0).getFrameId();
    FeatureMotionStats stats;
    measureAll(frameId, inState, outState, others, useOutState, stats);
    const STATSTATE s = classifyStationary(frameId, stats, useOutState);
    // useOutState is also passed as allowExact, so without out-of-state features the verdict
    // cannot be EXACTLY_STATIONARY and no patches are cut. The cut has to follow measureAll
    // directly, as it uses the positions gathered for this very image.
    if (s == STATSTATE::EXACTLY_STATIONARY && setupPatchesFlag && !mPositions.empty()) setupPatches(pyramids);
    return s;
}

STATSTATE DetectZeroVelocity::detectFromFeatureTracks(const FrameId& frameId, const InStateFeatureVector& inState,
                                                      const OutStateFeaturePtrVector& outState,
                                                      const FeatureBasePtrVector* others, bool useOutState) {
    FeatureMotionStats stats;
    measureAll(frameId, inState, outState, others, useOutState, stats);
    return classifyStationary(frameId, stats, useOutState);
}

// Cuts a patch at each position, then matches the patches against their own image to find the
// subpixel position that the matcher itself reports for zero motion. Later frames are measured
// from there.
void DetectZeroVelocity::setupPatches(const ImgPyramids& pyramids) {
    const AR::CV::Image<unsigned char>& image = pyramids.getImgPyramid(0).level(0);
    const int width = image.size().getItem(0);
    const int height = image.size().getItem(1);
    const uint32_t n = mPositions.size();
    mPatches.resize(n);
    mPatchCut.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
        const int x = mPositions[i].getItem(0);
        const int y = mPositions[i].getItem(1);
        // A patch covers x - 4 to x + 3, and the same in y. In an image 640 wide, x may run from 4
        // to 635, so the last column read is 638.
        const bool patchInside = 4 <= x && x < width - 4 && 4 <= y && y < height - 4;
        // A position too near the border keeps its slot with flag 0, so index i means the same
        // feature in mPositions, mPatches and mPatchCut.
        mPatchCut[i] = patchInside ? 1 : 0;
        if (!patchInside) {
            AR_ASSERT(patchInside);
            continue;
        }
        unsigned char* dst = mPatches[i].pixels();
        // The patch is packed at 8 bytes a row while image rows lie further apart, hence one copy
        // per row.
        for (int r = 0; r < 8; ++r) std::memcpy(dst + 8 * r, image.pixels(x - 4, y - 4 + r), 8);
    }
    // An 8 x 8 patch cut at a truncated position is off its corner's centre,
    // and its refined match on the image it came from is off by a few
    // hundredths of a pixel, mostly the same way: counted as motion, that
    // offset alone reads as systematic (on a fisheye lens beyond the threshold).
    matchCutPatches(image);
    mReferencePositions.clear();
    for (uint32_t i = 0; i < mBatchPositions.size(); ++i) {
        const V2 cut(float(mBatchPositions[i].getItem(0)), float(mBatchPositions[i].getItem(1)));
        // Without a match the whole-pixel cut position stands in, so mReferencePositions keeps one
        // entry per batch entry.
        if (mMatches[i].size() == 0) {
            mReferencePositions.push_back(cut);
            continue;
        }
        const AR::Math::Vec2F& self = mMatches[i][0].position;
        const V2 found(self.getItem(0), self.getItem(1));
        // A patch that matches elsewhere in its own frame keeps its cut position.
        const float dx = found.getItem(0) - cut.getItem(0), dy = found.getItem(1) - cut.getItem(1);
        // For a cut at (100, 50), a match at (100.03, 49.98) gives 0.0013 < 1 and becomes the
        // reference; a match at (103, 50) gives 9 and is dropped for the cut position.
        mReferencePositions.push_back(dx * dx + dy * dy < 1.0f ? found : cut);
    }
}

// Packs the patches that were really cut into a batch and searches for them in the given image.
// mMatches[i] belongs to mBatchPositions[i], not to mPositions[i], and the next call overwrites
// both.
void DetectZeroVelocity::matchCutPatches(const AR::CV::Image<unsigned char>& image) {
    mCircle.radius = mParams->Tracker.nccSearchRadius.getItem(0);
    AR::CV::PatchMatch8x8::CONFIG config;
    config.method = AR::CV::PatchMatch8x8::METHOD_NCC;
    config.minScoreSubPixel = -128.0f;
    config.maxMeanRatio = -1.0f;
    config.maxDeviationRatio = -1.0f;
    config.minDeviation = 5;
    config.min12x11Pixels = 0;
    config.noiseSigma = 70.0f;
    config.flags = 0;

    // Uncut patches hold nothing to search for.
    mBatchPatches.clear();
    mBatchPositions.clear();
    for (uint32_t i = 0; i < mPatches.size() && i < mPatchCut.size(); ++i) {
        if (!mPatchCut[i]) continue;
        mBatchPatches.push_back(mPatches[i]);
        // With cut flags 1, 0, 1 the batch holds positions 0 and 2, so batch index 1 stands for
        // position 2.
        mBatchPositions.push_back(mPositions[i]);
    }
    const uint32_t count = mBatchPatches.size();
    // One circle serves every patch: the matcher reads an entry per patch and
    // takes the first shape for the empty ones.
    mSearchShapes.clear();
    // At least one entry is kept so that storing the circle at index 0 is valid for an empty batch
    // too.
    mSearchShapes.resize(count > 0 ? count : 1);
    for (uint32_t i = 0; i < mSearchShapes.size(); ++i) mSearchShapes[i] = nullptr;
    mSearchShapes[0] = &mCircle;
    mMatches.clear();
    mMatches.resize(count);
    if (count > 0) {
        mMatcher.findAllBatched(image, mBatchPatches.begin(), mBatchPositions.begin(), mSearchShapes.begin(), config,
                                count, float(mParams->Tracker.minNCCVal), mMatches.begin());
    }
}

// Compares a new image with the patches from the last setupPatches call. The patches are not
// renewed here, so over several frames motion is measured from that one reference frame and slow
// drift adds up instead of vanishing between neighbouring frames.
STATSTATE DetectZeroVelocity::testForStationaryByDirectPatchMatch(const ImgPyramids& pyramids) {
    // Until an exactly stationary verdict has led to a cut there is nothing to compare, and
    // UNKNOWN makes no claim about motion.
    if (mPatches.empty()) {
        AR_ASSERT(0 && "Patches not extracted in previous frame for zero velocity detection");
        return STATSTATE::UNKNOWN;
    }
    if (!pyramids.isAvailable(0)) {
        AR_LOG_WARNING("Left frame unavailable");
        return STATSTATE::UNKNOWN;
    }
    // Patches and positions correspond only when no feature-track test ran in
    // between without cutting patches.
    if (mPatches.size() != mPositions.size()) return STATSTATE::UNKNOWN;

    matchCutPatches(pyramids.getImgPyramid(0).level(0));
    const uint32_t count = mBatchPatches.size();
    // References match the batch by index, so they are used only if the counts agree; otherwise
    // motion is taken from the whole-pixel cut positions.
    const bool referenced = mReferencePositions.size() == count;
    const FrameId frameId = pyramids.getImgPyramid(0).getFrameId();
    FeatureMotionStats stats;
    for (uint32_t i = 0; i < count; ++i) {
        // A patch that was not found is left out rather than counted as moving. If many are lost,
        // the count drops to the minimum and the verdict becomes UNKNOWN.
        if (mMatches[i].size() == 0) continue;
        const AR::Math::Vec2F& best = mMatches[i][0].position;
        const V2 from = referenced ? mReferencePositions[i]
                                   : V2(float(mBatchPositions[i].getItem(0)), float(mBatchPositions[i].getItem(1)));
        measureFeatureLocChange(from, V2(best.getItem(0), best.getItem(1)), stats);
    }
    return classifyStationary(frameId, stats, true);
}

// Combines a size test (did enough features stay below a threshold) with a direction test (do the
// signs of the displacements agree). Exact stillness needs both tests and enough time since the
// last motion; near stillness needs only the size test.
STATSTATE DetectZeroVelocity::classifyStationary(const FrameId& frameId, const FeatureMotionStats& stats,
                                                 bool allowExact) {
    const SensorFusionParameters::PseudomeasurementsParams& p = mParams->Pseudomeasurements;
    const float n = float(stats.count);
    const float m = p.minNumFeatForStationaryDetect;
    // Equality is too few as well. With a minimum of zero or more, this also ensures n > 0 for the
    // division below.
    if (m >= n) {
        ++mStatistics.tooFewFeatures;
        return STATSTATE::UNKNOWN;
    }
    // A share of the features beyond the minimum is asked for on top of it: m = 10, n = 50 and a
    // share of 0.5 give 10 + 40 * 0.5 = 30, and since the tests are strict, 31 features must be
    // below.
    const float required = m + (n - m) * p.propFeatForStationary;
    const int32_t totalAbove = std::max(stats.positiveX, stats.negativeX) + std::max(stats.positiveY, stats.negativeY);
    if (!(totalAbove <= 2 * stats.count))
        AR::Common::logError("totalAbove <= 2*stats.count", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    // Random jitter splits the signs about evenly, so totalAbove is near n; 0.5 * n is the
    // variance of two independent fair sign counts. For n = 50, an even split gives (50 - 50) / 5
    // = 0, while a shared shift along both axes gives (100 - 50) / 5 = 10.
    const float z = (float(totalAbove) - n) / std::sqrt(0.5f * n);
    const bool nearSmall = float(stats.below) > required;
    const bool exactSmall = float(stats.belowExact) > required;
    const bool noSystematic = p.sigmaThresholdForSystematicMotion > z;
    const int64_t t = int64_t(frameId.getTimestamp().getAsNanoSeconds());
    AR_LOG_INFO(
        "DetectZeroVelFromImage T:%.3fs feat_tracked %d below_thresh %d %d thresh %.1f testStat %.1f "
        "mostFeatNearStat %d mostFeatExactStat %d noSystmMotion %d",
        double(t) * 1e-9, stats.count, stats.below, stats.belowExact, double(required), double(z), nearSmall ? 1 : 0,
        exactSmall ? 1 : 0, noSystematic ? 1 : 0);
    if (nearSmall) ++mStatistics.nearSmall;
    if (exactSmall) ++mStatistics.exactSmall;
    if (noSystematic) ++mStatistics.noSystematicMotion;
    if (noSystematic && exactSmall && allowExact) {
        // Soon after motion the verdict is held at NEAR_STATIONARY. If the last motion was at 10.0
        // s and the duration is 1 s, a frame at 10.6 s is near and one at 11.5 s is exact.
        if (double(t - mLastMovingTime) * 1e-9 > double(p.stationaryDurationBeforeStoppingUpdates)) {
            ++mStatistics.exactlyStationary;
            return STATSTATE::EXACTLY_STATIONARY;
        }
        ++mStatistics.nearStationary;
        return STATSTATE::NEAR_STATIONARY;
    }
    // Reached also when the features share a direction, so a slow steady drift with small steps is
    // near stationary, not moving.
    if (nearSmall) {
        ++mStatistics.nearStationary;
        return STATSTATE::NEAR_STATIONARY;
    }
    ++mStatistics.moving;
    // Only a MOVING verdict restarts the wait; UNKNOWN and NEAR_STATIONARY leave the time as it
    // was.
    mLastMovingTime = t;
    return STATSTATE::MOVING;
}

}  // namespace VIO
