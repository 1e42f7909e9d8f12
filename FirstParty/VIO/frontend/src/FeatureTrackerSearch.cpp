// The search of one level: the prepared features packed into consecutive slots,
// one batch NCC search, the judgement of each feature's candidates and the move
// of its prediction to the accepted one.
#include <cmath>

#include "AR/CV/Raster/RasterCircle.h"
#include "AR/CV/Raster/RasterCircleLegacy.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Math/VectorFunctions.h"
#include "KVE/KveProcessor.h"
#include "VIO/frontend/FeatureTracker.h"

namespace VIO {

namespace {

// Normalised correlation takes a change of light as a gain, not as clipping:
// where a glare clips part of a window and not the feature's reference patch,
// or the other way round, the match follows the clipped outline of the
// darkest texture a few pixels off the edge the lit image shows, the same in
// every frame.
//
// A feature found in a glare holds that outline in its reference and, once
// the light is back, is refused: four or more pixels at full scale in the
// reference below it in the window (a blurred 640 x 480 circuit with 2.5 s of
// glare was 15 to 58 mm off, the same walk without it within 6 to 11).
//
// One tracked into a glare keeps its match, as in a glare those are all there
// is and a still rig stays where they hold it (refused, four pauses in a
// glare went from 4 to 7 mm off to 20 to 238); its measurement counts three
// times the pixel noise instead. Only frames a tenth or more at full scale on
// the coarsest level are taken as a glare (77 to 90 % in glaring frames, at
// most 2.4 % in the others measured), so bright texture clipped now and then
// in a lit frame is measured as it was.
const uint8_t kClipped = 255;
const int kClippedOnOneSide = 4;
const double kGlareShare = 0.1;
const float kGlareNoiseVarianceScale = 9.0f;

// The pixels clipped in the window at the match and not in the reference
// (inWindow), or the other way round; none where the window leaves the image.
int clippedOnOneSide(const AR::CV::Image8& image, const FeatureTracker::Patch& reference,
                     const AR::Math::Vec2F& position, bool inWindow) {
    const int width = image.size().getItem(0);
    const int height = image.size().getItem(1);
    const size_t pitch = size_t(image.bufferSize().getItem(0));
    const int x0 = int(std::floor(position.getItem(0) + 0.5f)) - 4;
    const int y0 = int(std::floor(position.getItem(1) + 0.5f)) - 4;
    if (x0 < 0 || y0 < 0 || x0 + 8 > width || y0 + 8 > height) return 0;
    int count = 0;
    for (int y = 0; y < 8; ++y) {
        const uint8_t* row = image.pixels() + size_t(y0 + y) * pitch + size_t(x0);
        for (int x = 0; x < 8; ++x) {
            const bool window = row[x] >= kClipped, patch = reference.pixels()[y * 8 + x] >= kClipped;
            count += inWindow ? window && !patch : patch && !window;
        }
    }
    return count;
}

bool isGlare(const ImgPyramid& pyramid) {
    if (pyramid.numLevels() < 1) return false;
    const AR::CV::Image8& image = pyramid.level(uint32_t(pyramid.numLevels() - 1));
    const int width = image.size().getItem(0), height = image.size().getItem(1);
    const size_t pitch = size_t(image.bufferSize().getItem(0));
    int64_t clipped = 0;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = image.pixels() + size_t(y) * pitch;
        for (int x = 0; x < width; ++x) clipped += row[x] >= kClipped;
    }
    return double(clipped) >= kGlareShare * double(width) * double(height);
}

}  // namespace

void FeatureTracker::trackFeaturesOnLevel(const FeatureBasePtrSmallVector& features, const ImgPyramid& pyramid,
                                          int level) {
    const int camera = pyramid.getCameraIdx();
    removeFeaturesWherePatchExtractFailed(camera, features, level);
    SearchData& slots = searchDataOf(camera, level);
    const uint32_t n = slots.nFeatures;
    STATS& stats = levelStatsOf(camera, level);
    stats.numTrackingAttempts = n;
    for (uint32_t k = 0; k < n; ++k) slots.matches[k].clear();

    const bool ok = mpKveProcessor ? searchMatchesKVE(level, pyramid, n) : searchMatches(features, level, pyramid, n);
    uint32_t matched = 0;
    // Only the measurement (level 0) carries the noise.
    const bool glare = ok && level == 0 && isGlare(pyramid);
    for (uint32_t k = 0; k < n; ++k) {
        FeatureTrackStats::CorrespondencesInfo& info =
            featStatsOf(camera, size_t(slots.featureIndex[k])).corrsInfos[uint32_t(level)];
        if (ok) {
            testForSuccess(slots.matches[k], info, level);
            if (info.inlierIdx >= 0) {
                const AR::CV::Image8& image = pyramid.level(uint32_t(level));
                const AR::Math::Vec2F& position = slots.matches[k][0].position;
                if (clippedOnOneSide(image, slots.patches[k], position, false) >= kClippedOnOneSide) {
                    info.retcode = FeatureTrackStats::HIGH_MEAN_RATIO;
                    info.correspondences.clear();
                    info.inlierIdx = -1;
                } else if (glare && clippedOnOneSide(image, slots.patches[k], position, true) >= kClippedOnOneSide) {
                    info.noiseVarianceScale = kGlareNoiseVarianceScale;
                }
            }
            if (info.inlierIdx >= 0) ++matched;
        } else {
            // A refused batch searched nobody: the features must not keep the
            // SUCCESS of their preparation.
            info.retcode = searchFailureCode;
        }
        stats.count(TRACK_RETCODE(info.retcode));
    }
    updateFeatureStats(features, camera, level);
    stats.numMatches = matched;
}

void FeatureTracker::removeFeaturesWherePatchExtractFailed(int camera, const FeatureBasePtrSmallVector& features,
                                                           int level) {
    SearchData& slots = searchDataOf(camera, level);
    if (slots.nFeatures != 0) {
        AR::Common::logError("searchData.nFeatures == 0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        slots.nFeatures = 0;
    }
    uint32_t count = features.size();
    if (count > featStatsVector[uint32_t(camera)].size()) {
        AR::Common::logError("features.size() <= featStatsVector.size()", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        count = featStatsVector[uint32_t(camera)].size();
    }

    // Levels prepared while the level above was still searched: the gate and
    // the search centres follow that search now.
    if (useConcurrency && level <= 1 && count > 0) {
        for (uint32_t i = 0; i < count; ++i) {
            FeatureTrackStats& stats = featStatsOf(camera, i);
            if (!passesGateFromLevelAbove(stats, level)) {
                stats.corrsInfos[uint32_t(level)].retcode = FeatureTrackStats::FAILED_AT_HIGHER_LEVEL;
            }
            const V2& predicted = features[i]->getTracks()[uint32_t(camera)].getCurrentPredictedLocationPix();
            stats.levelPredictions[level].predictedPos = predicted;
            slots.positions[i] = AR::Math::Vec2I(int(predicted.getItem(0) * invLevelScale[level] + 0.5f),
                                                 int(predicted.getItem(1) * invLevelScale[level] + 0.5f));
        }
    }

    for (uint32_t i = 0; i < count; ++i) {
        if (featStatsOf(camera, i).corrsInfos[uint32_t(level)].retcode != FeatureTrackStats::SUCCESS) continue;
        const uint32_t slot = slots.nFeatures;
        if (!(slot < count) || !(slot <= uint32_t(MAX_FEATURES_TO_TRACK))) {
            AR::Common::logError("nFeatures < features.size() && nFeatures <= MAX_FEATURES_TO_TRACK", __FILE__,
                                 __PRETTY_FUNCTION__, __LINE__);
            break;
        }
        slots.featureIndex[slot] = int32_t(i);
        if (slot != i) {
            slots.positions[slot] = slots.positions[i];
            slots.patches[slot] = slots.patches[i];
        }
        slots.nFeatures = slot + 1;
    }
}

bool FeatureTracker::searchMatches(const FeatureBasePtrSmallVector& features, int level, const ImgPyramid& pyramid,
                                   size_t nFeatures) {
    const int camera = pyramid.getCameraIdx();
    SearchData& slots = searchDataOf(camera, level);
    const uint32_t n = uint32_t(nFeatures);
    const int r = nccSearchRadius[level];
    // Made here, not allocated: they live until the batch has been searched.
    const AR::CV::RasterCircleLegacy legacyCircle(r);
    const AR::CV::RasterCircle circle(r);
    const AR::CV::RasterCircle largerCircle(r + 2);

    // Null entries after the first make the matcher use the first area for every slot.
    for (uint32_t k = 0; k < n; ++k) slots.searchAreas[k] = nullptr;
    if (useLegacyCircle) {
        slots.searchAreas[0] = &legacyCircle;
    } else if (enlargeSearchAreaForNewFeat != 0) {
        for (uint32_t k = 0; k < n; ++k) {
            const FeatureBase& feature = *features[uint32_t(slots.featureIndex[k])];
            const bool isNew = int(feature.getObservations().size()) < enlargeSearchAreaForNewFeat;
            slots.searchAreas[k] = isNew ? &largerCircle : &circle;
        }
    } else {
        slots.searchAreas[0] = &circle;
    }

    const float minNCC = thresholdNCCAtTopLevels ? float(minNCCVal) - minNCCDifference : float(minNCCVal) * 0.5f;
    if (!(minNCC > 0.0f)) AR::Common::logError("minNCC > 0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    uint32_t flags = 0;
    if (minNCCDifference > 0.0f) {
        flags = AR::CV::PatchMatch8x8::CONFIG::addBorderMaxima;
    } else if (usePeakOnBorder) {
        flags = AR::CV::PatchMatch8x8::CONFIG::useBorderMaximum;
    }
    if (level <= 1 && useAdaptCompFeatMeasCov) flags |= AR::CV::PatchMatch8x8::CONFIG::computeCovariance;
    const AR::CV::PatchMatch8x8::CONFIG config = {AR::CV::PatchMatch8x8::METHOD_NCC, -128.0f, -1.0f, -1.0f,
                                                  minImageContrast, 0, stdCamNoise, flags};

    const AR::CV::PatchMatch8x8::RESULT result = patchMatcher.findAllBatched(
        pyramid.level(uint32_t(level)), slots.patches.begin(), slots.positions.begin(), slots.searchAreas.begin(),
        config, n, minNCC, slots.matches.begin());
    if (result == AR::CV::PatchMatch8x8::RESULT_OK) return true;
    searchFailureCode = FeatureTrackStats::patchMatchResultToTrackRetcode(float(result));
    return false;
}

bool FeatureTracker::searchMatchesKVE(int level, const ImgPyramid& pyramid, size_t nFeatures) {
    AR_ASSERT(mpKveProcessor);
    if (!mpKveProcessor) return false;
    AR_LOG_INFO("calling mpKveProcessor->runNcc() scale(%d) features(%zu)", level, nFeatures);
    const KVE::KveProcessorConfig& config = mpKveProcessor->getConfig();
    const int threshold = level == 1   ? config.NccParams.ThresholdL1
                          : level == 2 ? config.NccParams.ThresholdL2
                                       : config.NccParams.ThresholdL0;
    const int camera = pyramid.getCameraIdx();
    SearchData& slots = searchDataOf(camera, level);
    const KVE::KveProcessor::NCCResult out = mpKveProcessor->runNcc(
        level, slots.patches.begin(), slots.positions.begin(), float(threshold), int(nFeatures), camera);
    if (out.numGood == 0) {
        if (nFeatures == 0) return false;
        AR_LOG_ERROR("calling mpKveProcessor->runNcc() with %zu features failed - zero matches returned", nFeatures);
        // Nothing matched (every slot was judged low), or the accelerator gave no result.
        searchFailureCode = out.matches.size() == nFeatures ? FeatureTrackStats::KVE_MATCH_LOWSCORE
                                                            : FeatureTrackStats::UNKNOWN_ERROR_CODE;
        return false;
    }
    // One result per slot in slot order; any other count cannot be paired with the slots.
    if (!(out.matches.size() == nFeatures)) {
        AR::Common::logError("nccOutput.matches.size() == nFeatures", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        searchFailureCode = FeatureTrackStats::UNKNOWN_ERROR_CODE;
        return false;
    }
    for (uint32_t k = 0; k < uint32_t(nFeatures); ++k) {
        const KVE::Match& match = out.matches[k];
        AR::CV::PatchMatch8x8::Match candidate;
        candidate.position = AR::Math::Vec2F(match.x, match.y);
        candidate.score = match.status == 0 ? match.score : -float(match.status);
        candidate.covariance = AR::Math::Matrix22F(0.0f, 0.0f, 0.0f, 0.0f);
        slots.matches[k].clear();
        slots.matches[k].push_back(candidate);
    }
    AR_LOG_INFO("calling mpKveProcessor->runNcc() - match");
    return true;
}

void FeatureTracker::testForSuccess(const AR::CV::PatchMatch8x8::MatchSmallVector& matches,
                                    FeatureTrackStats::CorrespondencesInfo& info, int level) {
    if (!(info.inlierIdx < 0)) AR::Common::logError("corrs.inlierIdx<0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    if (matches.empty()) {
        info.retcode = FeatureTrackStats::LOW_NCC;
        return;
    }
    const float best = matches[0].score;
    if (!(best > 0.0f)) {
        info.retcode = FeatureTrackStats::patchMatchResultToTrackRetcode(best);
        return;
    }
    TRACK_RETCODE code = FeatureTrackStats::SUCCESS;
    if (matches.size() >= 2 && matches[1].score + minNCCDifference > best) code = FeatureTrackStats::AMBIGUOUS;
    if (float(minNCCVal) > best && (level == 0 || thresholdNCCAtTopLevels)) code = FeatureTrackStats::LOW_NCC;
    info.retcode = code;

    // Whatever the code, the best candidate stays the inlier: it moves the
    // prediction, and on level 0 it is the measurement.
    const float scale = levelScale[level];
    for (const AR::CV::PatchMatch8x8::Match& match : matches) {
        FeatureTrackStats::Correspondence correspondence;
        correspondence.score = match.score;
        correspondence.distance = 10000.0f;
        correspondence.pos = match.position * scale;
        correspondence.cov = match.covariance * (scale * scale);
        info.correspondences.push_back(correspondence);
    }
    info.inlierIdx = 0;
}

void FeatureTracker::updateFeatureStats(const FeatureBasePtrSmallVector& features, int camera, int level) {
    printTopLevelTrackPredictionStats(features, camera, level);
    for (uint32_t i = 0; i < features.size(); ++i) {
        FeatureTrackStats& stats = featStatsOf(camera, i);
        const FeatureTrackStats::CorrespondencesInfo& info = stats.corrsInfos[uint32_t(level)];
        if (info.inlierIdx < 0) continue;
        features[i]->getTracks()[uint32_t(camera)].setPredictedLocationPix(
            info.correspondences[uint32_t(info.inlierIdx)].pos);
        stats.lastSuccessfulTrackLevel = level;
    }
}

void FeatureTracker::printTopLevelTrackPredictionStats(const FeatureBasePtrSmallVector& features, int camera,
                                                       int level) {
    if (level != topLevel() || features.empty()) return;
    if (AR::Common::Logger::getInstance().getLevel() < AR::Common::Logger::LEVEL_INFO) return;
    int counted = 0;
    double sumX = 0.0, sumY = 0.0, sumSquared = 0.0;
    V2 largest(0.0f, 0.0f);
    float largestSquared = -1.0f;
    for (uint32_t i = 0; i < features.size(); ++i) {
        const FeatureTrackStats::CorrespondencesInfo& info = featStatsOf(camera, i).corrsInfos[uint32_t(level)];
        if (info.inlierIdx < 0) continue;
        const FeatureBase& feature = *features[i];
        const V2& best = info.correspondences[uint32_t(info.inlierIdx)].pos;
        const V2& predicted = feature.getTracks()[uint32_t(camera)].getCurrentPredictedLocationPix();
        const V2 featDiffFromPrediction = best - predicted;
        const float squared = AR::Math::squaredNorm(featDiffFromPrediction);
        if (!(squared > 0.0f)) {
            AR::Common::logError(
                "AR::Math::squaredNorm(featDiffFromPrediction) > 0 && \"Tracker did not change feature "
                "prediction--this is unlikely and indicates setPredictedLocationPix was already called, or tracking "
                "didn't actually occur.\"",
                __FILE__, __PRETTY_FUNCTION__, __LINE__);
        }
        AR_LOG_VERBOSE(
            "printTopLevelTrackPredictionStats, level %d, feature id %d, inlier idx %d, bestpos %.4f %.4f, predpos "
            "%.4f %.4f, diffsq %f",
            level, feature.getId(), info.inlierIdx, double(best.getItem(0)), double(best.getItem(1)),
            double(predicted.getItem(0)), double(predicted.getItem(1)), double(squared));
        ++counted;
        sumX += featDiffFromPrediction.getItem(0);
        sumY += featDiffFromPrediction.getItem(1);
        sumSquared += squared;
        if (squared > largestSquared) {
            largestSquared = squared;
            largest = featDiffFromPrediction;
        }
    }
    if (counted == 0) return;
    AR_LOG_INFO("Tracked %d/%zu feat RMS diff from prediction %fpx mean %f %f max %f %f", counted,
                size_t(features.size()), std::sqrt(sumSquared / counted), sumX / counted, sumY / counted,
                double(largest.getItem(0)), double(largest.getItem(1)));
}

}  // namespace VIO
