// Relocalisation of one camera frame: extraction, matching on the worker
// pool, grouping and filtering per target, RANSAC pose per target.
#include "Relocator/Relocator.h"

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"

#include <algorithm>
#include <cmath>

namespace Relocator {

namespace {

// Camera-feature search in the tree: ratio search with embedded clusters.
const SearchParams kMatchSearchParams = {1, 0.3f, 0.0f, 20, 0.2f};

// Pixels of the inlier threshold and of the smallest sample spacing.
constexpr float kThresholdPixels = 5.0f;
constexpr float kConfidence = 0.98f;
constexpr uint32_t kMinTestInliers = 4;
constexpr float kCollinearityCos = 0.9961947f;
constexpr float kViewDirCos = 0.1736f;
constexpr uint32_t kRefineIterations = 2;
constexpr uint32_t kDefaultTestSetSize = 40;
// Starting capacity of the shared list and of each job's private one; the shared list still grows
// past it by push_back.
constexpr uint32_t kOutputReserve = 4096;
constexpr uint32_t kStrengthLimit = 4096;
constexpr uint32_t kIndexBits = 20;
constexpr uint32_t kMinSamplingRange = 60;

// Ordered by identifier, overwriting an entry of the same identifier.
void storePose(Relocator::RelocatedPoseVector& poses, const TargetIdentifier& id, const AR::Math::SE3<float>& pose) {
    // The scan stops at the first entry not less than id, which keeps the vector sorted with one
    // pose per identifier. With 2 and 5 stored, 4 is inserted at index 1, while 5 also stops at
    // index 1 and replaces the pose there.
    uint32_t i = 0;
    while (i < poses.size() && poses[i].first < id) ++i;
    if (i < poses.size() && poses[i].first == id) {
        poses[i].second = pose;
        return;
    }
    poses.insert(poses.begin() + i, Relocator::RelocatedPose(id, pose));
}

}  // namespace

// Sets the solver values that do not vary from frame to frame. getPose() fills in the rest on each
// call, as the thresholds depend on the camera and the limits on the configuration; it also
// replaces testSetSize for each target.
void Relocator::initRelocalisationState() {
    cameraFeatures.reserve(2048);
    correspondences.reserve(kOutputReserve);
    duplicateScratch.reserve(2048);
    solver.confidence = kConfidence;
    solver.minTestInliers = kMinTestInliers;
    solver.collinearityCos = kCollinearityCos;
    solver.viewDirCos = kViewDirCos;
    solver.testSetSize = kDefaultTestSetSize;
    solver.refineMinIterations = kRefineIterations;
}

// Runs extraction alone, with the level setting relocate() uses. relocate() empties cameraFeatures
// and extracts again for its own frame, so it does not depend on this call.
bool Relocator::extractFeatures(const AR::CV::ImagePyramid<unsigned char, 8>& pyramid) {
    if (!featureSet) return false;
    return featureSet->getFeaturesCam(pyramid, camera, configuration.Features.extractLevel2Features, cameraFeatures);
}

// Stops at the first step that fails and returns true only if getPose() stored a pose. The
// previous results are cleared before anything can fail, so a false return leaves no old pose or
// inlier behind.
bool Relocator::relocate(const AR::CV::ImagePyramid<unsigned char, 8>& pyramid) {
    relocatedPoses.clear();
    inlierIds.clear();
    inlierPositions.clear();
    if (!featureSet) return false;
    AR::Common::Mutex& lock = featureSet->getLock();
    // Held through the pose search, because the correspondences refer to features and targets of
    // this set. Every branch below falls through to the single unlock(); an early return added in
    // between would leave the mutex locked.
    lock.lock();
    bool ok = false;
    const Config_Vesko::FeaturesSettings& features = configuration.Features;
    if (!camera.isInitialised()) {
        AR_LOG_WARNING("Relocator::relocate cannot relocate with uninitialized camera");
    } else if (features.dumpCorrespondenceData &&
               (features.useCenterPointVoting || features.filterDuplicates || features.filterByOrientation ||
                configuration.PoseEstimator.ransacFilterById)) {
        AR_LOG_ERROR("Relocator::relocate() - tried to generate pruning data with incompatible options");
    } else {
        // Swapping with an empty temporary lets the old buffer go at the end of the statement, so
        // extraction starts from an empty vector.
        FeatureCamVector().swap(cameraFeatures);
        featureSet->getFeaturesCam(pyramid, camera, features.extractLevel2Features, cameraFeatures);
        if (!matchFeatures(*featureSet)) {
            AR_LOG_ERROR("matchFeatures failed");
        } else if (filterCorrespondences(pyramid)) {
            ok = getPose(camera);
            if (ok)
                AR_LOG_DEBUG("Relocator::relocate(): Relocated on frame %lld",
                             static_cast<long long>(pyramid.getDataTimestamp().getAsNanoSeconds()));
            else
                AR_LOG_DEBUG("Relocator::relocate(): getPose() failed");
        }
    }
    lock.unlock();
    return ok;
}

// Groups the correspondences by target, then applies at most one filter. Voting takes precedence
// when both options are set; with neither, the groups pass on as they are and only getPose()
// checks their size.
bool Relocator::filterCorrespondences(const AR::CV::ImagePyramid<unsigned char, 8>& pyramid) {
    RelocatorHelper::splitCorrespondencesPerTarget(featureSet.get(), correspondences, perTargetMap);
    const Config_Vesko::FeaturesSettings& features = configuration.Features;
    // Same margin as the size check in getPose(): with minInliers at 18, a target needs 21
    // correspondences.
    const int minCount = int(configuration.PoseEstimator.minInliers) + 3;
    if (features.useCenterPointVoting) {
        if (!RelocatorHelper::analyseAndVoteForCenter(featureSet.get(), perTargetMap, discardedCorrespondences, pyramid,
                                                      configuration, minCount)) {
            AR_LOG_DEBUG("Relocator::relocate(): Failed to vote for center");
            return false;
        }
    } else if (features.filterDuplicates) {
        if (!RelocatorHelper::filterDuplicatesAllTargets(perTargetMap, duplicateScratch)) {
            AR_LOG_ERROR("filterDuplicatesAllTargets failed");
            return false;
        }
        if (minCount > 0) RelocatorHelper::removeTargetsWithTooLittleCorrespondences(perTargetMap, size_t(minCount));
    }
    return true;
}

// Spreads the camera features over the worker pool and collects the matches. It has to block until
// the jobs have reported, because token, mutex, counter and data live in this stack frame and the
// jobs use them through pointers. It returns false when useNFT4Features is off or too few matches
// are found.
bool Relocator::matchFeatures(FeatureSet& set) {
    correspondences.clear();
    discardedCorrespondences.clear();
    comparedFeatures = 0;
    if (!configuration.Features.useNFT4Features) return false;

    kiwo_worker_pool_synctoken_t token;
    zorb_mutex_t mutex;
    // Jobs increment before they read, so starting at -1 makes 0 the first index handed out.
    std::atomic<int32_t> nextFeature(-1);
    kiwo_worker_pool_synctoken_init(&token, NUM_MATCH_JOBS);
    zorb_mutex_init(&mutex);
    // Filled by position, so this order has to follow the member order of
    // MatchFeaturesCallbackData.
    MatchFeaturesCallbackData data = {&token,           &mutex,          &nextFeature,     &set.getTree(),
                                      &set,             kMatchSearchParams, &cameraFeatures, MATCH_THRESHOLD,
                                      &correspondences, &discardedCorrespondences, &comparedFeatures};
    kiwo_worker_pool_job_t job;
    job.fptr = [](void* p) { matchFeaturesCallback(static_cast<MatchFeaturesCallbackData*>(p)); };
    job.dptr = &data;
    // The same job is submitted each time; the runs share data and divide the work through
    // nextFeature. The token was initialised with the same count, so each pass must lead to
    // exactly one jobdone call.
    for (int j = 0; j < NUM_MATCH_JOBS; ++j) {
        // A job the pool does not take runs here, so the wait still ends.
        if (kiwo_worker_pool_submit(job) != 0) matchFeaturesCallback(&data);
    }
    kiwo_worker_pool_synctoken_wait_taking_back(&token, &job, 1);
    zorb_mutex_destroy(&mutex);
    // Jobs append in the order they finish; back into camera-feature order, so
    // the pose search sees the same list however the jobs were scheduled.
    const auto byCameraFeature = [](const FeatureCorrespondence& a, const FeatureCorrespondence& b) {
        return a.observation < b.observation;
    };
    // One camera feature is handled by one job, which appends its matches in a single block, so a
    // stable sort also keeps the order of matches within a feature.
    std::stable_sort(correspondences.begin(), correspondences.end(), byCameraFeature);
    std::stable_sort(discardedCorrespondences.begin(), discardedCorrespondences.end(), byCameraFeature);

    AR_LOG_INFO("We checked a total of %zu features", comparedFeatures);
    AR_LOG_INFO("AFTER: %zu elements in feature correspondance", size_t(correspondences.size()));
    // Exactly MIN_CORRESPONDENCES matches is still too few, and relocate() then gives up on the
    // frame.
    return correspondences.size() > MIN_CORRESPONDENCES;
}

// Body of one job: it takes feature indices until they run out, gathers matches in private vectors
// and locks the mutex just once to append them. Taking indices one at a time evens out the load
// when some searches last longer.
void Relocator::matchFeaturesCallback(MatchFeaturesCallbackData* data) {
    FeatureCorrespondenceVector output;
    output.reserve(kOutputReserve);
    FeatureCorrespondenceVector extra;
    FeatureCorrespondenceVector scratch;
    scratch.resize(FeatureSet::MAX_CORRESPONDENCES_PER_QUERY);
    UnivKMeansTree::BlockVector blocks;
    UnivKMeansTree::CountVector counts;
    size_t compared = 0;
    const FeatureCamVector& features = *data->features;
    const int32_t numFeatures = int32_t(features.size());
    for (;;) {
        // The atomic increment gives an index to one job only. With 3 features the increments
        // yield 0, 1 and 2; a job that gets 3 or more leaves the loop.
        const int32_t index = ++*data->nextFeature;
        if (index >= numFeatures) break;
        const FeatureCam& feature = features[uint32_t(index)];
        blocks.clear();
        counts.clear();
        data->tree->search(feature, blocks, counts, data->searchParams);
        compared += data->featureSet->match(&feature, blocks, counts, data->threshold, scratch, output, &extra);
    }
    zorb_mutex_lock(data->mutex);
    *data->comparedFeatures += compared;
    for (uint32_t i = 0; i < output.size(); ++i) data->correspondences->push_back(output[i]);
    for (uint32_t i = 0; i < extra.size(); ++i) data->discarded->push_back(extra[i]);
    zorb_mutex_unlock(data->mutex);
    // Has to come last, after the unlock: once the final job has reported, matchFeatures() may
    // destroy the mutex and end the lifetime of data.
    kiwo_worker_pool_synctoken_jobdone(data->token);
}

// Builds the solver's input from one match: the stored 3D point, the undistorted image position
// and the metadata. It returns false if the point id is outside the target's storage or no
// position was ever stored for it; in both cases obs() keeps the value the caller put there.
bool Relocator::convertCorrespondence(const FeatureCorrespondence& in, PoseCorrespondence& out,
                                      const Target& target) {
    const FeatureDB& db = *in.obj();
    const FeatureCam& cam = *in.obs();
    const uint32_t pid = db.mapPointId;
    if (pid >= target.points.size()) return false;
    const SourcePointStorage::PointData& point = target.points.getPoints()[pid];
    out.obj() = point.position;
    if (!(point.flags & SourcePointStorage::FLAG_POSITION_STORED)) return false;
    out.meta().hasViewDir = false;
    out.obs() = cam.undistortedPos;
    // A smaller distance gives a greater strength: 0.1 gives 1050 - 51 = 999, and 0.5 gives 1050 -
    // 256 = 794.
    out.meta().strength = uint32_t(1050 - int32_t(std::trunc(in.meta().distance * 512.0f)));
    out.meta().pointId = pid;
    out.meta().camId = cam.id;
    const Keyframe* keyframe = target.getKeyframe(db.keyframeId);
    if (keyframe) {
        const AR::Math::Vec3F d = keyframe->pose.translation() - out.obj();
        const float length = std::sqrt(dot(d, d));
        // A point that coincides with the keyframe's translation has no direction; skipping it
        // avoids a division by zero and leaves hasViewDir false.
        if (length > 0.0f) {
            out.meta().viewDir = d / length;
            out.meta().hasViewDir = true;
        }
    }
    return true;
}

// Runs RANSAC separately for each target in perTargetMap and stores a pose for each success. A
// target that is unknown, too small or unsolved is skipped without ending the loop, so one good
// target is enough for a true result.
bool Relocator::getPose(const Camera& cam) {
    const float fx = cam.focalLength.getItem(0), fy = cam.focalLength.getItem(1);
    // A NaN focal length is ignored.
    const float f = std::isnan(fx) ? fy : (std::isnan(fy) ? fx : std::max(fx, fy));
    // Dividing by the focal length turns pixels into the units of the undistorted positions: with
    // f = 500, 5 pixels become 0.01. The log message further down multiplies by f to get back to
    // pixels.
    const float threshold = kThresholdPixels / f;
    const Config_Vesko::PoseEstimatorSettings& settings = configuration.PoseEstimator;
    const bool dump = configuration.Features.dumpCorrespondenceData;
    solver.inlierThreshold = threshold;
    solver.minSampleDistance = threshold;
    solver.outlierRate = settings.outlierRate;
    solver.minIterations = settings.minIterations;
    solver.maxIterations = settings.maxIterations;
    solver.minInliers = settings.minInliers;
    inlierRatio = 0.0f;
    if (dump && settings.minIterations <= 9999)
        AR_LOG_WARNING("Relocator::getPose() - tried to generate pruning data with less than 10K ransac iterations. "
                       "This might be suboptimal");

    for (RelocatorHelper::TargetCorrespondencesMap::iterator entry = perTargetMap.begin(); entry != perTargetMap.end();
         ++entry) {
        const Target* target = featureSet ? featureSet->getTarget(entry->first) : nullptr;
        if (!target) continue;
        const FeatureCorrespondenceVector& list = entry->second;
        const uint32_t n = list.size();
        poseCorrespondences.resize(n);
        const float nan = std::nanf("");
        // The vector is reused from target to target, so each entry is reset first; the NaN values
        // and size_t(-1) ids mark whatever convertCorrespondence() does not fill in.
        for (uint32_t i = 0; i < n; ++i) {
            PoseCorrespondence& p = poseCorrespondences[i];
            p.obj() = AR::Math::Vec3F(nan, nan, nan);
            p.obs() = AR::Math::Vec2F(nan, nan);
            p.meta().strength = 0;
            p.meta().viewDir = AR::Math::Vec3F(0.0f, 0.0f, 0.0f);
            p.meta().hasViewDir = false;
            p.meta().pointId = size_t(-1);
            p.meta().camId = size_t(-1);
        }
        uint32_t uniqueKeypoints = 0;
        for (uint32_t i = 0; i < n; ++i) {
            const bool success = convertCorrespondence(list[i], poseCorrespondences[i], *target);
            AR_ASSERT(success == true);
            // Counts changes of camId between neighbours, which equals the number of distinct
            // keypoints as long as matches of one camera feature are adjacent. Ids 7, 7, 9 count
            // as 2.
            if (i == 0 || poseCorrespondences[i].meta().camId != poseCorrespondences[i - 1].meta().camId)
                ++uniqueKeypoints;
        }
        solver.maxPointId = target->points.getMaxPointId();
        solver.maxCamId = cameraFeatures.size();
        solver.filterById = settings.ransacFilterById;
        solver.testSetSize = (settings.testSetIsFullSet || dump) ? n : kDefaultTestSetSize;
        // Repeats the minimum size here because filterCorrespondences() checks nothing when both
        // filters are off. It also guarantees that element 0 exists for the calls below.
        if (n < settings.minInliers + 3) continue;
        AR::Math::SE3<float> pose;
        solver.generateSortedIndices(&poseCorrespondences[0], n, kStrengthLimit, kIndexBits);
        // The last argument is an eighth of the matches, but at least 60 and never more than n: 40
        // matches give 40, 200 give 60 and 800 give 100.
        if (!solver.ransacInternal(&poseCorrespondences[0], pose, std::min(n, std::max(n / 8, kMinSamplingRange))))
            continue;
        storePose(relocatedPoses, entry->first, pose);
        size_t lastCamId = 0;
        for (uint32_t k = 0; k < solver.bestInliers.size(); ++k) {
            const PoseCorrespondence& p = poseCorrespondences[solver.bestInliers[k]];
            // Keeps one inlier per run of equal camId. The k > 0 test is needed because lastCamId
            // starts at 0, which may also be the id of the first inlier.
            if (k > 0 && p.meta().camId == lastCamId) continue;
            inlierIds.push_back(uint32_t(p.meta().pointId));
            inlierPositions.push_back(p.obj());
            lastCamId = p.meta().camId;
        }
        AR_LOG_INFO("Relocator::getPose(): RANSAC succeded - %zu inliers, %zu unique inliers out of %zu unique "
                    "keypoints with reprojErr of %.2f pix",
                    size_t(solver.bestInliers.size()), size_t(inlierIds.size()), size_t(uniqueKeypoints),
                    double(solver.refiner.refiner.finalError * f));
        inlierRatio = float(inlierIds.size()) / float(uniqueKeypoints);
        AR_LOG_INFO("Inlier ratio %f, Unique Inlier ratio %f", double(float(solver.bestInliers.size()) / float(n)),
                    double(inlierRatio));
    }
    return relocatedPoses.size() > 0;
}

}  // namespace Relocator
