// The preparation of one level: visibility, border test, warp from the current
// view to the feature's reference view, the reference level that fits it, and
// the warped 8x8 patch with its search centre.
#include <cmath>

#include "AR/CV/Image/ImageOps.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/WorkerPool.h"
#include "AR/Math/Conversion.h"
#include "AR/Math/VectorFunctions.h"
#include "VIO/frontend/FeatureTracker.h"
#include "VIO/rig/FullStereoCameraCalibration.h"
#include "VIO/common/VIOUtil.h"
#include "VIO/rig/WarpingMatrix.h"
#include "visilib_warp.h"

namespace VIO {

namespace {

// Squares of the level scales 2^i.
const float kLevelSquares[8] = {1.0f, 4.0f, 16.0f, 64.0f, 256.0f, 1024.0f, 4096.0f, 16384.0f};

// f(i) for every feature index, on a lent pool when parallel; each index writes
// only its own record and slot.
template <class F>
void forEachFeature(uint32_t count, bool parallel, const F& f) {
    // With fewer than two features, or with parallel off, the work stays on the calling thread and
    // runs in index order. On the pool no order may be assumed, so f must not read what another
    // index writes.
    if (!parallel || count < 2) {
        for (uint32_t i = 0; i < count; ++i) f(i);
        return;
    }
    AR::Common::WorkerPoolPool::Scoped pool = AR::Common::WorkerPoolPool::get().getScopedRealPool();
    pool->dispatch(f, count, 1);
}

// An oversized list is logged and nothing more: the callers go on with the full list.
void reportListSize(const FeatureBasePtrSmallVector& features) {
    if (features.size() > uint32_t(MAX_FEATURES_TO_TRACK)) {
        AR::Common::logError("features.size() <= MAX_FEATURES_TO_TRACK", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    }
}

}  // namespace

// Has to run for a camera before the level passes, because they find a feature's record by its
// position in the list. The same list in the same order must then be handed to those passes.
void FeatureTracker::setupFeatureStats(int camera, const FeatureBasePtrSmallVector& features) {
    FeatStatsVector& records = featStatsVector[uint32_t(camera)];
    // Records are reused in place; the list grows (doubling) only past its largest size.
    if (records.size() > features.size()) records.resize(features.size());
    while (records.size() < features.size()) records.push_back(FeatureTrackStats());
    for (uint32_t i = 0; i < features.size(); ++i) {
        FeatureTrackStats& stats = records[i];
        stats.reset();
        stats.corrsInfos.resize(uint32_t(numTrackingLevels));
        for (FeatureTrackStats::CorrespondencesInfo& info : stats.corrsInfos) {
            info.correspondences.clear();
            // The starting code is a failure code, so a level that has not been processed cannot
            // be taken for a success by warpPatchOnLevel.
            info.retcode = FeatureTrackStats::NO_OBSERVATION;
            info.inlierIdx = -1;
            info.noiseVarianceScale = 1.0f;
        }
        stats.feature = features[i];
        // Clearing this flag forces computeWarpParameters to derive a new matrix. Records are
        // reused by index, so without it a slot could keep the warp of another feature or of an
        // earlier pose.
        stats.warpValid = false;
        stats.inverseWarp = M2x2(0.0f, 0.0f, 0.0f, 0.0f);
        for (FeatureTrackStats::LevelPrediction& prediction : stats.levelPredictions) {
            prediction.warpSkewness = 0.0f;
            prediction.predictedPos = V2(0.0f, 0.0f);
            prediction.scaleSquare = 0.0f;
        }
    }
}

// Runs two steps per feature, the second only if the first succeeded, since computeWarpParameters
// reads the position that projectFeature stores. The outcome goes into the level's retcode, which
// decides whether warpPatchOnLevel touches the feature at all.
void FeatureTracker::projectAndComputeWarpOnLevel(const FeatureBasePtrSmallVector& features,
                                                  const SE3Pose& worldToCamera, int camera, int level,
                                                  bool parallel) {
    reportListSize(features);
    levelStatsOf(camera, level).numInputFeatures = features.size();
    forEachFeature(features.size(), parallel, [&](uint32_t i) {
        TRACK_RETCODE code = projectFeature(features, worldToCamera, camera, level, i);
        if (code == FeatureTrackStats::SUCCESS) code = computeWarpParameters(features, worldToCamera, camera, level, i);
        featStatsOf(camera, i).corrsInfos[uint32_t(level)].retcode = code;
    });
}

// Needs the retcodes and scales that projectAndComputeWarpOnLevel left for the same camera and
// level.
void FeatureTracker::warpPatchOnLevel(const FeatureBasePtrSmallVector& features, int camera, int level,
                                      bool parallel) {
    reportListSize(features);
    STATS& stats = levelStatsOf(camera, level);
    forEachFeature(features.size(), parallel, [&](uint32_t i) {
        FeatureTrackStats::CorrespondencesInfo& info = featStatsOf(camera, i).corrsInfos[uint32_t(level)];
        // Features that failed earlier keep their code, so the first reason for a failure survives
        // this pass.
        if (info.retcode != FeatureTrackStats::SUCCESS) return;
        const TRACK_RETCODE code = warpPatch(features, camera, level, i);
        info.retcode = code;
        if (code != FeatureTrackStats::SUCCESS) stats.count(code);
    });
}

// Tracking goes from coarse to fine. If topLevel() is 3, level 3 is open to all features, while
// level 2 takes a feature when its last success was on level 3. With succeedAllLevels off the gate
// is open everywhere.
bool FeatureTracker::passesGateFromLevelAbove(const FeatureTrackStats& stats, int level) const {
    if (!succeedAllLevels || level >= topLevel() || stats.lastSuccessfulTrackLevel == level + 1) return true;
    if (!allowIncompleteObservations) return false;
    // A feature the level above could not search (not one it searched and
    // rejected) may still be found here.
    const uint8_t above = stats.corrsInfos[uint32_t(level + 1)].retcode;
    // FAILED_AT_HIGHER_LEVEL is not among these codes, so a feature stopped by the gate on one
    // level is stopped again on the next finer one.
    return above == FeatureTrackStats::OUT_OF_IMAGE || above == FeatureTrackStats::FAILED_GET_SEARCH_SCALE ||
           above == FeatureTrackStats::FAILED_WARPING || above == FeatureTrackStats::CLIPPING;
}

// Decides whether the feature can be seen at all and, if so, stores its predicted position for the
// level. The checks run in order and the first that fails gives the code.
FeatureTracker::TRACK_RETCODE FeatureTracker::projectFeature(const FeatureBasePtrSmallVector& features,
                                                             const SE3Pose& worldToCamera, int camera, int level,
                                                             size_t i) {
    FeatureTrackStats& stats = featStatsOf(camera, i);
    // Side by side with the search of the level above, the gate is applied
    // after that search instead.
    if (!useConcurrency && !passesGateFromLevelAbove(stats, level)) return FeatureTrackStats::FAILED_AT_HIGHER_LEVEL;
    const FeatureBase& feature = *features[uint32_t(i)];
    const V3 X = feature.get3Dlocation();
    // This test also protects the later steps, which read getObservation(0) without checking that
    // there is one.
    if (feature.getObservations().empty()) return FeatureTrackStats::NO_OBSERVATION;
    const V3 Xc = worldToCamera * X;
    const float z = Xc.getItem(2);
    // Rejects points behind the camera or almost in its plane before the division by z. The
    // negated form also rejects a depth that is not a number.
    if (!(z > 0.01f)) return FeatureTrackStats::POINT_OUT_OF_VIEW;
    V2 distorted;
    const V2 ideal(Xc.getItem(0) / z, Xc.getItem(1) / z);
    // Only the success of the distortion counts here. The distorted point is not used further, as
    // the position comes from the snapshot below.
    if (!calibration[uint32_t(camera)].getIntrinsics().tryDistort(ideal, distorted)) {
        return FeatureTrackStats::POINT_OUT_OF_VIEW;
    }
    // The snapshot is in full-size pixels: the border test compares it with the image size, and
    // warpPatch scales it down to the level.
    stats.levelPredictions[level].predictedPos = predictionSnapshot[camera][i];
    return FeatureTrackStats::SUCCESS;
}

// Tests the border, obtains the warp from the current view to the reference view, and derives from
// it the scale by which warpPatch picks a reference level.
FeatureTracker::TRACK_RETCODE FeatureTracker::computeWarpParameters(const FeatureBasePtrSmallVector& features,
                                                                    const SE3Pose& worldToCamera, int camera,
                                                                    int level, size_t i) {
    FeatureTrackStats& stats = featStatsOf(camera, i);
    const IntrinsicCamera& current = calibration[uint32_t(camera)].getIntrinsics();
    const V2& p = stats.levelPredictions[level].predictedPos;
    const float W = current.imageSize.getItem(0);
    const float H = current.imageSize.getItem(1);
    // Room for half a patch plus the search radius, converted from level pixels to full-size
    // pixels. A half size of 4 and a radius of 3 on level 2 give 7 << 2 = 28.
    const int m = (halfPatchSize + nccSearchRadius[level]) << level;
    const float fm = float(m);
    // With a width of 640 and a margin of 28, x is accepted from 28 up to but not including 610,
    // as the right side keeps two pixels more.
    if (p.getItem(0) < fm || p.getItem(1) < fm || p.getItem(0) >= W - float(m + 2) || p.getItem(1) >= H - fm) {
        return FeatureTrackStats::OUT_OF_IMAGE;
    }

    // The matrix does not depend on the level, so the first level that gets here computes it and
    // the others reuse it. After an unstable result warpValid stays false and the next level tries
    // again.
    if (!stats.warpValid) {
        const FeatureBase& feature = *features[uint32_t(i)];
        const Observation& observation = feature.getObservation(0);
        const V3 X = feature.get3Dlocation();
        V3 target = observation.inversePose.translation();
        if (assumePatchNormalToMidpoint) {
            // Recovers the current camera's centre in world coordinates as -R^T * t. With centres
            // at (0, 0, 0) and (0.2, 0, 0) the patch is taken to face (0.1, 0, 0); without the
            // option it faces the reference camera.
            const V3 centre = -(worldToCamera.rotation().T() * worldToCamera.translation());
            target = (target + centre) * 0.5f;
        }
        V3 normal = target - X;
        AR::Math::normalize(normal);
        const IntrinsicCamera& keyframe =
            calibration[uint32_t(observation.frameId.getCamIdx())].getIntrinsics();
        M2x2 A;
        if (!WarpingMatrix::compute_WithNormal_Accurate(X, normal, observation.pose, keyframe, worldToCamera, current,
                                                        A)) {
            return FeatureTrackStats::UNSTABLE_WARPING_MAT;
        }
        const float a = A.getItem(0, 0), b = A.getItem(0, 1), c = A.getItem(1, 0), d = A.getItem(1, 1);
        const float det = a * d - b * c;
        // A is inverted because the patch is filled by going from current pixels to reference
        // pixels. A zero determinant turns the entries into infinities or NaN, which the
        // determinant test further down rejects.
        stats.inverseWarp = M2x2(d / det, -b / det, -c / det, a / det);
        stats.warpValid = true;
    }

    const M2x2& w = stats.inverseWarp;
    const float w00 = w.getItem(0, 0), w01 = w.getItem(0, 1), w10 = w.getItem(1, 0), w11 = w.getItem(1, 1);
    FeatureTrackStats::LevelPrediction& prediction = stats.levelPredictions[level];
    // Squared distance of the warp from the identity: 0 for an unchanged view, and 0.25 + 0.25 =
    // 0.5 for a pure scaling by one half.
    prediction.warpSkewness = (w00 - 1.0f) * (w00 - 1.0f) + w01 * w01 + w10 * w10 + (w11 - 1.0f) * (w11 - 1.0f);
    const float det = w00 * w11 - w01 * w10;
    // Written so that a warp that is not a number counts as back-facing.
    if (!(det > 0.0f)) return FeatureTrackStats::BACKFACING_PATCH;
    // Area in full-size reference pixels covered by one pixel of this level. A determinant of 1 on
    // a level with scale 4 gives 16, which corresponds to a reference level of the same scale.
    prediction.scaleSquare = det * levelScale[level] * levelScale[level];
    if (prediction.scaleSquare > 1000.0f || prediction.scaleSquare < 0.001f) return FeatureTrackStats::BAD_WARP_MAT;
    return FeatureTrackStats::SUCCESS;
}

// Compares areas, not lengths, so no square root is needed. With four levels, 9 lies between 4 and
// 16 and is nearer to 4, giving level 1; 10 is a tie and also gives 1; 11 gives 2.
int FeatureTracker::findBestScaleLevelSquare(int numLevels, float scaleSquare) {
    if (scaleSquare < 1.0f) return 0;
    // The table holds eight squares, so further levels are never chosen.
    const int n = numLevels < 8 ? numLevels : 8;
    const int top = n - 1;
    if (n <= 2) return top;
    for (int i = 1; i < top; ++i) {
        if (kLevelSquares[i] > scaleSquare) {
            // A tie goes to the finer level.
            return scaleSquare - kLevelSquares[i - 1] > kLevelSquares[i] - scaleSquare ? i : i - 1;
        }
    }
    return top;
}

// Cuts the patch to search for out of the stored reference patches, then sets the pixel around
// which the search starts. The slot at index i is complete only when SUCCESS is returned.
FeatureTracker::TRACK_RETCODE FeatureTracker::warpPatch(const FeatureBasePtrSmallVector& features, int camera,
                                                        int level, size_t i) {
    FeatureTrackStats& stats = featStatsOf(camera, i);
    const Observation& observation = features[uint32_t(i)]->getObservation(0);
    const int numReference = int(observation.patches.size());
    const int k = findBestScaleLevelSquare(numReference, stats.levelPredictions[level].scaleSquare);
    // Catches an observation without patches: the choice is then 0 or -1, and neither is a valid
    // index.
    if (k < 0 || k >= numReference) {
        AR_ASSERT(0);
        return FeatureTrackStats::FAILED_GET_SEARCH_SCALE;
    }
    // From offsets in current level-L pixels to offsets in reference level-k pixels.
    const M2x2 M = stats.inverseWarp * (levelScale[level] * invLevelScale[k]);
    // The reference patch of level k starts 9 pixels before the point's pixel.
    const V2 r = observation.location * invLevelScale[k];
    // The fraction of the position is kept. A location of x = 101 on level 1 gives 50.5, and the
    // patch starts at pixel 41, so the point lies at 9.5 inside it.
    const V2 inPatch(r.getItem(0) - std::floor(r.getItem(0)) + 9.0f, r.getItem(1) - std::floor(r.getItem(1)) + 9.0f);
    const ObservationPatch& reference = observation.patches[uint32_t(k)];
    SearchData& slots = searchDataOf(camera, level);
    Patch& patch = slots.patches[uint32_t(i)];
    // Fixed point with 16 fractional bits, so 9.5 becomes 622592. Both warp routines below take
    // their input from these same integers.
    const int32_t position[2] = {AR::Math::Conversion::float2fixed32Fast(16, inPatch.getItem(0)),
                                 AR::Math::Conversion::float2fixed32Fast(16, inPatch.getItem(1))};
    const int32_t matrix[4] = {AR::Math::Conversion::float2fixed32Fast(16, M.getItem(0, 0)),
                               AR::Math::Conversion::float2fixed32Fast(16, M.getItem(0, 1)),
                               AR::Math::Conversion::float2fixed32Fast(16, M.getItem(1, 0)),
                               AR::Math::Conversion::float2fixed32Fast(16, M.getItem(1, 1))};
    // This routine produces 8x8 patches only; other patch sizes take the general path.
    if (useVslPatchWarp && patchSize == 8) {
        const int errCode = vslTransformAffine8x8u8_v2(reference.pixels(), ObservationPatch::WIDTH,
                                                       ObservationPatch::HEIGHT, ObservationPatch::WIDTH, position,
                                                       matrix, patch.pixels(), patchSize);
        if (errCode != 0) {
            AR_LOG_INFO("Patch warp error code errCode=%d", errCode);
            return FeatureTrackStats::FAILED_WARPING;
        }
    } else {
        // The values are already scaled, hence fromRaw; an ordinary conversion would scale them a
        // second time.
        typedef AR::Math::Fx32_T<16> Fixed;
        const AR::Math::Vec2X32 fixedPosition(Fixed::fromRaw(position[0]), Fixed::fromRaw(position[1]));
        const AR::Math::Matrix22X32 fixedMatrix(Fixed::fromRaw(matrix[0]), Fixed::fromRaw(matrix[1]),
                                                Fixed::fromRaw(matrix[2]), Fixed::fromRaw(matrix[3]));
        if (!AR::CV::ImageOps::transform(reference, fixedPosition, fixedMatrix, patch, false)) {
            AR_LOG_INFO("AR::CV::ImageOps::transform error");
            // The level is checked first so that the text is not built when it would not be
            // logged.
            if (AR::Common::Logger::getInstance().getLevel() >= AR::Common::Logger::LEVEL_INFO) {
                AR::Common::String text("refPosInPatch=");
                text.append("(");
                text.append(toARString(double(inPatch.getItem(0))));
                text.append(",");
                text.append(toARString(double(inPatch.getItem(1))));
                text.append(")");
                text.append("\ncurrent2keyframe=");
                text.append(matToString(M));
                LOG_STRING(text, AR::Common::Logger::LEVEL_INFO);
            }
            return FeatureTrackStats::FAILED_WARPING;
        }
    }
    const V2& predicted = stats.levelPredictions[level].predictedPos;
    // Adding 0.5 before the cut to int rounds to the nearest pixel, which holds because the border
    // test has ruled out negative positions. For x = 103 on level 2, 25.75 becomes 26.
    slots.positions[uint32_t(i)] = AR::Math::Vec2I(int(predicted.getItem(0) * invLevelScale[level] + 0.5f),
                                                   int(predicted.getItem(1) * invLevelScale[level] + 0.5f));
    return FeatureTrackStats::SUCCESS;
}

}  // namespace VIO
