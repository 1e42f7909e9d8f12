/*
 * Keeps the list of features tracked outside the filter state: it predicts where each one appears
 * in a new camera frame, runs the tracker on them, counts the results and drops the ones no longer
 * wanted. init() must come first, since tracking and pruning read the parameters it stores. For
 * each camera with an image to track, trackFeatures() predicts, then tracks, then counts. Larger
 * lists are predicted by pool jobs that share mOutStateFeatures without a lock, so the list must
 * not change while they run. Features leave the list through removeFeatures() or reset(), which
 * hand them back to mFeaturePool.
 */
#include "VIO/featuremanagers/OutStateFeatureManager.h"

#include <cmath>
#include <limits>

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Math/Rotation.h"
#include "VIO/rig/FullStereoCameraCalibration.h"
#include "VIO/filter/Logger.h"
#include "VIO/common/SensorFusionParameters.h"
#include "VIO/filter/StateManager.h"
#include "kiwo.h"

namespace VIO {

namespace {

// The record each prediction job receives.
struct PredictionJob {
    // The pointers refer to objects owned by the caller of captureAndCall() or living on its
    // stack. They stay valid only because that method waits for the token before it returns.
    kiwo_worker_pool_synctoken_t* token;
    const SE3Pose* pose;
    const FullCamera* camera;
    const FrameId* frameId;
    // The job covers indices start to start + count - 1 of the manager's feature list; a count of
    // 0 is a valid, empty job.
    int start;
    int count;
    OutStateFeatureManager* manager;
};

// Error-state entries whose covariance enters the prediction, in this order.
const int kPoseCovIndices[6] = {6, 7, 8, 0, 1, 2};

// Points at this depth or nearer count as not visible. The margin also keeps the division by Z in
// the projection away from zero.
const float kMinDepthInFront = 0.01f;

}  // namespace

// Clears the feature before handing it back. The caller must drop its own pointer afterwards,
// because the pool may give the same object out again; null is ignored.
void releaseToPool(OutStateFeaturePool& pool, OutStateFeature* feature) {
    if (feature == nullptr) return;
    feature->clear();
    pool.returnObject(feature);
}

// mParameters stays null until init(), and the random engine starts from seed 1 until init()
// replaces it with the configured one.
OutStateFeatureManager::OutStateFeatureManager(StateManager& stateManager)
    : mNumGNRefinements(0),
      mNumCompComplex(0),
      mNumPossible1DEKF(0),
      mParameters(nullptr),
      mStateManager(stateManager),
      mRandEngine(1) {}

OutStateFeatureManager::~OutStateFeatureManager() { reset(); }

// Keeps the params pointer rather than a copy, so the object must be non-null and outlive its use
// here. Each call builds a new tracker, and a processor set earlier through kveSetProcessor() is
// not carried over to it, so that call belongs after this one.
void OutStateFeatureManager::init(const SensorFusionParameters* params,
                                  const FullStereoCameraCalibration& calibration) {
    mParameters = params;
    mFeatureTracker = new FeatureTracker(calibration);
    mFeatureTracker->setup(mParameters);
    mFeatureTracker->trackerName = AR::Common::String("OS");
    // Seeding here makes the random feature order in rankOutStateFeatures() repeatable for the
    // same seed and the same sequence of calls.
    mRandEngine.seed(mParameters->Features.randSeed);
}

void OutStateFeatureManager::kveSetProcessor(KVE::KveProcessor* processor) {
    AR_ASSERT(mFeatureTracker.get() != nullptr);
    if (mFeatureTracker.get() != nullptr) mFeatureTracker->mpKveProcessor = processor;
}

void OutStateFeatureManager::reset() {
    for (OutStateFeature* f : mOutStateFeatures) releaseToPool(mFeaturePool, f);
    mOutStateFeatures.clear();
}

// Opens the new frame for every feature with the pixel (-1, -1) and not in view, the same values
// predictFeaturesLambda() uses for a point it cannot project.
void OutStateFeatureManager::noMeasReset(const FrameId& frameId) {
    for (OutStateFeature* f : mOutStateFeatures) f->prepareTrackingNewFrame(frameId, V2(-1.0f, -1.0f), false);
}

void OutStateFeatureManager::trackFeatures(const SE3Pose& pose, const ImgPyramids& pyramids,
                                           const FullStereoCameraCalibration& cameras,
                                           const TaskPerCameraVector& tasks, KPI::Stats& stats) {
    if (pyramids.numImgPyramids() != cameras.size()) {
        AR::Common::logError("Pyrs.numImgPyramids() == cameras.size()", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    }
    AR_LOG_INFO("OutStateFeatureManager::trackFeatures %d features", int(mOutStateFeatures.size()));
    mTrackingTimer.beginSection(true);
    // With no features the method ends here, and the stats fields keep the values the caller
    // passed in.
    if (mOutStateFeatures.empty()) return;

    for (const TaskPerCamera& task : tasks) {
        const int c = task.cameraIdx;
        // This test comes before the trackOutState test, so a camera without an image gets its
        // features reset even when its task does not ask for tracking.
        if (!pyramids.isAvailable(c)) {
            noMeasReset(FrameId(pyramids.getTimestamp(), c));
            continue;
        }
        if (!task.trackOutState) continue;
        const ImgPyramid& pyramid = pyramids.getImgPyramid(c);
        const FrameId frameId = pyramid.getFrameId();
        // Must run before track(): it gives each feature its predicted pixel, its in-view flag
        // and, where visible, a depth estimate for this frame.
        predictFeatures(pose, cameras[uint32_t(c)], frameId);

        FeatureBasePtrSmallVector features;
        if (features.capacity() < mOutStateFeatures.size()) {
            AR::Common::logError("features.capacity() >= mOutStateFeatures.size()", __FILE__, __PRETTY_FUNCTION__,
                                 __LINE__);
        }
        for (OutStateFeature* f : mOutStateFeatures) features.push_back(f);
        const int tracked = mFeatureTracker->track(features, pyramid, pose, 0.0f);

        const int inView = countInView(frameId);
        // Only cameras 0 and 1 have their own stats fields; further cameras are tracked but show
        // up only in the total below.
        if (c == 0) {
            stats.oosTriedTrackL = inView;
            stats.oosTrackedL = tracked;
        } else if (c == 1) {
            stats.oosTriedTrackR = inView;
            stats.oosTrackedR = tracked;
        }
    }
    // Counts a feature once even if several cameras tracked it: 30 in one camera and 25 in the
    // other with 20 in common gives 35.
    stats.osFeatTracked = countTracked(pyramids);
    stats.trackFeaturesOS = mTrackingTimer.getDurationMilliseconds(true);
}

// Splits n features into four contiguous ranges, with n / 4 rounded to the nearest integer as the
// size of the first three and the rest in the last. For n = 10, k = 3 and the counts are 3, 3, 3,
// 1; for n = 5, k = 1 and they are 1, 1, 1, 2. Exactly four entries are filled, so
// NUM_PREDICTION_JOBS cannot change without changing this method.
void OutStateFeatureManager::splitIntoJobs(int n, int starts[NUM_PREDICTION_JOBS], int counts[NUM_PREDICTION_JOBS]) {
    const int k = (n + 2) / 4;
    starts[0] = 0;
    counts[0] = k;
    starts[1] = k;
    counts[1] = k;
    starts[2] = 2 * k;
    // Guards small n: for n = 2, k is 1 and the third range would start past the end, so it
    // becomes empty.
    counts[2] = 2 * k < n ? k : 0;
    starts[3] = 3 * k;
    counts[3] = n > 3 * k ? n - 3 * k : 0;
}

void OutStateFeatureManager::predictFeatures(const SE3Pose& pose, const FullCamera& camera, const FrameId& frameId) {
    const int n = int(mOutStateFeatures.size());
    // Up to three features are handled directly on the calling thread; the pool is used from four
    // on.
    if (n <= 3) {
        predictFeaturesLambda(pose, camera, frameId, 0, n);
        return;
    }
    captureAndCall(pose, camera, frameId, this);
}

// Unpacks the job record and runs its range. Signalling the token must stay the last step, because
// the waiting thread may then return and its stack, which holds the job and the token, is gone.
void OutStateFeatureManager::callBackForMT(void* job) {
    PredictionJob* j = static_cast<PredictionJob*>(job);
    j->manager->predictFeaturesLambda(*j->pose, *j->camera, *j->frameId, j->start, j->count);
    kiwo_worker_pool_synctoken_jobdone(j->token);
}

void OutStateFeatureManager::captureAndCall(const SE3Pose& pose, const FullCamera& camera, const FrameId& frameId,
                                            OutStateFeatureManager* manager) const {
    int starts[NUM_PREDICTION_JOBS];
    int counts[NUM_PREDICTION_JOBS];
    splitIntoJobs(int(manager->mOutStateFeatures.size()), starts, counts);
    kiwo_worker_pool_synctoken_t token;
    // The token expects all jobs before the first is submitted, so an early finisher cannot bring
    // the count to zero while others are still to be queued.
    kiwo_worker_pool_synctoken_init(&token, NUM_PREDICTION_JOBS);
    PredictionJob jobs[NUM_PREDICTION_JOBS];
    kiwo_worker_pool_job_t queued[NUM_PREDICTION_JOBS];
    for (int k = 0; k < NUM_PREDICTION_JOBS; ++k) {
        // Ranges do not overlap, so each job writes only to its own features, while the pose,
        // camera and frame id are shared for reading.
        jobs[k] = PredictionJob{&token, &pose, &camera, &frameId, starts[k], counts[k], manager};
        queued[k].fptr = &OutStateFeatureManager::callBackForMT;
        queued[k].dptr = &jobs[k];
        // A job the pool refuses runs here, so that the wait still ends.
        if (kiwo_worker_pool_submit(queued[k]) != 0) callBackForMT(&jobs[k]);
    }
    // Jobs no worker has started yet run here rather than wait for one.
    kiwo_worker_pool_synctoken_wait_taking_back(&token, queued, NUM_PREDICTION_JOBS);
}

// For each feature in the range, moves its anchor-frame state (x, y, rho) into the current camera,
// projects it to a pixel, and propagates the anchor and pose covariances to a standard deviation
// of the depth. It may run on several threads at once, so it must write nothing but the features
// in its range.
void OutStateFeatureManager::predictFeaturesLambda(const SE3Pose& pose, const FullCamera& camera,
                                                   const FrameId& frameId, int start, int count) {
    const State& state = mStateManager.getState();
    const Mnxn& P = state.getCovariance();
    float C6[6][6];
    for (int i = 0; i < 6; ++i) {
        // Picks rows and columns in the order of kPoseCovIndices, so C6[0][3] is P[6][0]. The
        // columns of J2 below follow the same order; changing one means changing both.
        for (int j = 0; j < 6; ++j) C6[i][j] = P[size_t(kPoseCovIndices[i])][kPoseCovIndices[j]];
    }
    const M3x3& Rbc = state.getNavStates().Ombc;
    const IntrinsicCamera& intrinsics = camera.getIntrinsics();
    const float fx = intrinsics.focalLength.getItem(0);
    const float fy = intrinsics.focalLength.getItem(1);
    const float cx = intrinsics.principalPoint.getItem(0);
    const float cy = intrinsics.principalPoint.getItem(1);
    const float width = intrinsics.imageSize.getItem(0);
    const float height = intrinsics.imageSize.getItem(1);
    const float varPixel = mParameters->Measurementnoise.varPixelNoise;
    const SE3Pose Tc = camera.getWorldInCamLocal(pose);

    for (int i = start; i < start + count; ++i) {
        OutStateFeature* f = mOutStateFeatures[uint32_t(i)];
        const Point1DInformationFilter& filter = f->mTriangulationFilter;
        const SE3Pose& Ta = filter.getAnchorPose();
        const Point1DInformationFilter::Vec3& s = filter.getState();
        const float x = s.getItem(0), y = s.getItem(1), rho = s.getItem(2);
        const float varRho = filter.getStateVariance();

        // T_rel = T_c T_a^-1, its rotation re-orthonormalised once.
        M3x3 Rrel = Tc.rotation() * Ta.rotation().T();
        // Must precede the next line, which uses the corrected rotation so that the translation
        // matches it.
        AR::Math::enforceRotation(Rrel);
        const V3 trel = Tc.translation() - Rrel * Ta.translation();

        // These defaults stand whenever the block below breaks off before projecting. A point that
        // projects outside the image keeps its computed pixel but is still marked not in view.
        V2 predicted(-1.0f, -1.0f);
        bool inView = false;
        do {
            // A zero inverse depth is a point at infinity, which the division below cannot
            // represent.
            if (rho == 0.0f) break;
            // Equals Rrel * (x, y, 1) / rho + trel. With no relative motion, (0.1, 0, rho = 0.5)
            // gives (0.2, 0, 2).
            const V3 p = (Rrel * V3(x, y, 1.0f) + trel * rho) / rho;
            const float Z = p.getItem(2);
            if (Z <= kMinDepthInFront) break;
            V2 distorted;
            if (!intrinsics.tryDistort(V2(p.getItem(0) / Z, p.getItem(1) / Z), distorted)) break;
            predicted = V2(distorted.getItem(0) * fx + cx, distorted.getItem(1) * fy + cy);
            const float u = predicted.getItem(0), v = predicted.getItem(1);
            // Written as a negated test so that NaN coordinates fail too; u equal to width is
            // already outside.
            if (!(u >= 0.0f && u < width && v >= 0.0f && v < height)) break;

            // The anchor measurement's covariance: its first trajectory row, else the pixel noise.
            float Ca[2][2] = {{varPixel / (fx * fx), 0.0f}, {0.0f, varPixel / (fy * fy)}};
            // The fallback is divided by the squared focal length because x and y are normalised
            // image coordinates: a variance of 1 at fx = 400 becomes 6.25e-6. The trajectory row
            // is the first one of camera 0.
            if (f->mTrajectoryLength > 0 && f->mMeasCovTrajectory.size() > 0) {
                const M2x2& c0 = f->mMeasCovTrajectory[0][0];
                for (size_t a = 0; a < 2; ++a)
                    for (size_t b = 0; b < 2; ++b) Ca[a][b] = c0.getItem(a, b);
            }
            // J1 = [R_rel | t_rel - p] / rho over (x, y, 1, rho); the third column has no variance.
            float J1[3][4];
            for (size_t r = 0; r < 3; ++r) {
                for (size_t c = 0; c < 3; ++c) J1[r][c] = Rrel.getItem(r, c) / rho;
                // The derivative by rho is -Rrel * (x, y, 1) / rho^2, which equals (trel - p) /
                // rho. In the example above, the depth entry is (0 - 2) / 0.5 = -4.
                J1[r][3] = (trel.getItem(r) - p.getItem(r)) / rho;
            }
            // J2 = [-Rbc^T | -[p]x Rbc^T].
            float J2[3][6];
            const float px = p.getItem(0), py = p.getItem(1), pz = p.getItem(2);
            const float cross[3][3] = {{0.0f, -pz, py}, {pz, 0.0f, -px}, {-py, px, 0.0f}};
            for (size_t r = 0; r < 3; ++r) {
                for (size_t c = 0; c < 3; ++c) {
                    J2[r][c] = -Rbc.getItem(c, r);
                    float v2 = 0.0f;
                    for (size_t k = 0; k < 3; ++k) v2 += cross[r][k] * Rbc.getItem(c, k);
                    J2[r][3 + c] = -v2;
                }
            }
            // Only the depth variance of p is needed: row 2 of J C J^T at column 2.
            float a4[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            for (size_t c = 0; c < 2; ++c) a4[c] = J1[2][0] * Ca[0][c] + J1[2][1] * Ca[1][c];
            // a4[2] stays zero because the third coordinate is the constant 1. The inverse depth
            // is taken as uncorrelated with x and y, so only varRho enters here.
            a4[3] = J1[2][3] * varRho;
            float var = 0.0f;
            for (size_t c = 0; c < 4; ++c) var += a4[c] * J1[2][c];
            // Adds the part due to the pose, row 2 of J2 C6 J2^T at column 2. Adding it treats the
            // pose and feature errors as independent.
            for (size_t a = 0; a < 6; ++a) {
                float row = 0.0f;
                for (size_t b = 0; b < 6; ++b) row += J2[2][b] * C6[b][a];
                var += row * J2[2][a];
            }
            // A variance that is not positive, NaN included, becomes an infinite sigma, so the
            // depth is still passed on but without a bound on its error.
            const float sigma = var > 0.0f ? std::sqrt(var) : std::numeric_limits<float>::infinity();
            if (Z <= 0.0f || sigma <= 0.0f) {
                AR_LOG_WARNING("Zero or negative depth or depth variance. Var = %f localDepth=%f, feat src cam %d "
                               "tar cam %d",
                               double(var), double(Z), f->getSourceCameraIndex(), int(frameId.getCamIdx()));
            } else {
                f->setDepthEstimate(DepthEst(Z, sigma, DepthEst::PREDICTED, frameId));
            }
            inView = true;
        } while (false);
        // Reached on every path, so each feature is prepared exactly once per call, visible or
        // not.
        f->prepareTrackingNewFrame(frameId, predicted, inView);
    }
}

// The size test skips features that hold no track entry for this camera.
int OutStateFeatureManager::countInView(const FrameId& frameId) const {
    const uint32_t c = uint32_t(frameId.getCamIdx());
    int n = 0;
    for (const OutStateFeature* f : mOutStateFeatures) {
        if (c < f->getTracks().size() && f->getTracks()[c].isInView()) ++n;
    }
    return n;
}

int OutStateFeatureManager::countTracked(const FrameId& frameId) const {
    const uint32_t c = uint32_t(frameId.getCamIdx());
    int n = 0;
    for (const OutStateFeature* f : mOutStateFeatures) {
        if (c < f->getTracks().size() && f->getTracks()[c].getTrackStatus(frameId)) ++n;
    }
    return n;
}

int OutStateFeatureManager::countTracked(const ImgPyramids& frames) const {
    AR_ASSERT(frames.numImgPyramids() > 0);
    AR::Common::SmallVector<FrameId, 2> frameIds;
    for (uint32_t k = 0; k < frames.numImgPyramids(); ++k) {
        if (frames.isAvailable(int(k))) {
            frameIds.push_back(FrameId(AR::Common::UNINIT_TIMESTAMP, frames.getImgPyramid(int(k)).getCameraIdx()));
        }
    }
    int n = 0;
    for (const OutStateFeature* f : mOutStateFeatures) {
        for (const FrameId& id : frameIds) {
            const uint32_t c = uint32_t(id.getCamIdx());
            if (c < f->getTracks().size() && f->getTracks()[c].getTrackStatus(id)) {
                // One successful camera is enough; the break keeps the feature from being counted
                // again.
                ++n;
                break;
            }
        }
    }
    return n;
}

// Compacts the list in place and keeps its order: dropping entries 1 and 3 of five leaves 0, 2, 4.
// The predicate sees each feature's index from before the removal. Indices stored elsewhere, such
// as those in mWeights1DEKF and mSelectedFeatures, no longer match the list afterwards.
template <class KEEP>
void OutStateFeatureManager::removeFeatures(Logger* logger, const KEEP& keep) {
    uint32_t kept = 0;
    for (uint32_t i = 0; i < mOutStateFeatures.size(); ++i) {
        OutStateFeature* f = mOutStateFeatures[i];
        if (keep(i, *f)) {
            mOutStateFeatures[kept++] = f;
            continue;
        }
        // The length must be read before the release, which clears the feature.
        if (logger != nullptr) logger->logTrackLength(f->getNumFramesMeasured());
        releaseToPool(mFeaturePool, f);
    }
    mOutStateFeatures.resize(kept);
}

// Removes features by id, not by list position; ids that match nothing are ignored. The flags are
// worked out first, then looked up by original index during the compaction.
void OutStateFeatureManager::deleteFeatures(Logger* logger, AR::Common::Vector<int>& ids) {
    if (ids.empty()) return;
    // One flag per live feature: the list holds up to 400.
    AR::Common::SmallVector<bool, MAX_FEATURES_TO_TRACK> keepFlags;
    keepFlags.resize(mOutStateFeatures.size());
    for (uint32_t i = 0; i < mOutStateFeatures.size(); ++i) {
        bool listed = false;
        for (const int id : ids) listed = listed || id == mOutStateFeatures[i]->getId();
        keepFlags[i] = !listed;
    }
    removeFeatures(logger, [&keepFlags](uint32_t i, const OutStateFeature&) { return keepFlags[i]; });
}

// A feature stays only if its trajectory is still shorter than the limit, it has not entered the
// state, at least one camera tracks it and it is not used up. With a limit of 20, length 19 stays
// and length 20 goes.
void OutStateFeatureManager::pruneFeatures(Logger* logger, long long timestamp) {
    (void)timestamp;
    const SensorFusionParameters& p = *mParameters;
    // When set, one sliding-window update is enough to drop a feature.
    const bool usedUp = p.Delaylineupdate.enabled && !p.Delaylineupdate.keepOutStateFeatTillMap;
    const uint32_t maxLength = uint32_t(p.Features.maxAnchorMeasForPruning);
    removeFeatures(logger, [usedUp, maxLength](uint32_t, const OutStateFeature& f) {
        return f.mTrajectoryLength < maxLength && !f.mAddedToState && f.getTracks().numCamerasTracked() > 0 &&
               !(f.mNumSlidingWindowUpdates > 0 && usedUp);
    });
}

}  // namespace VIO
