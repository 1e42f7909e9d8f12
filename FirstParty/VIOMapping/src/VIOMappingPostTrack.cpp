// The per-frame post-track of the bridge: the frame's results against the
// latest map copy, the IMU preintegration between keyframes, the submission
// of a keyframe to the keyframe creator, the refresh of the map data offered
// to the tracker, and the frame dump.
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "SLAM/records/InputFrameImages.h"
#include "SLAM/map/MapInfo.h"
#include "SLAM/records/TrackingResults.h"
#include "VIOMap/VIOMapping.h"

namespace VIOMap {

namespace {

// The frame dump's tracking state of a tracker frame.
constexpr int TRACKER_FRAME_TRACKING_STATE = -1;
// Keyframes whose place in the map is not yet known, at most.
constexpr uint32_t kMaxEarlierPreintegrators = 4;

}  // namespace

// The order of the steps carries the logic. The keyframe decision comes before a possible map
// reset, the results are matched while a map copy is held, and this frame's IMU data is integrated
// before a keyframe is submitted, since the submission hands the integrated object over. A frame
// without a map copy still integrates, submits and dumps.
void VIOMapping::postTrack(const Attr_PostTrack_In& in) {
    if (!isRunning()) return;
    if (!in.results) {
        AR::Common::logError("in.results", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return;
    }
    const VIO::Results& results = *in.results;
    KeyframeCreatorCommand_SelectorVector selectors;

    // The frame's own counters; the slice and cache counters carry over.
    kpi.isSLAMKeyframe = 0;
    kpi.numKeyframesInMapSlice = 0;
    // The zeroing has to stay ahead of procLargeMapCreationTest below, which writes this counter;
    // done later it would wipe the value just measured.
    kpi.numKeyframesInSourceMap = 0;
    kpi.numMapPointsInSourceMap = 0;
    kpi.numNewMapPointsInKeyframe = 0;
    kpi.numNewMapPointsFromInStateFeature = 0;
    kpi.numNewMapPointsFromOutStateFeature = 0;
    kpi.numMapPointsAddedToMap = 0;
    kpi.numMapPointRemovals = 0;
    kpi.counterA = 0;
    kpi.counterC = 0;
    kpi.numMapPointsTrackedByInState = 0;
    kpi.numMapPointsTrackedByOutOfState = 0;
    kpi.populateSliceFeaturesTime = 0.0f;
    kpi.makeOnlyTrackingResultsTime = 0.0f;
    kpi.postTrackReturnMapTime = 0.0f;

    // The test runs only on frames the tracker marks as keyframes, so its counter steps once per
    // tracker keyframe, not once per frame. It also runs before startNewMap and so looks at the
    // source map as it was before a reset.
    const bool addKeyframe = in.isKeyframe ? procLargeMapCreationTest(true) : false;
    if (results.shouldResetMap) startNewMap();
    // Asked again after the possible reset. Leaving here, ahead of beginFrame, means no dump frame
    // is opened that endFrame would not close.
    if (!isRunning()) return;

    frameDumpWriter.beginFrame();
    const SLAM::Map* map = getSLAMMap();
    // Without a map copy the selectors stay empty, and submitKeyframe then sends only the map
    // initialiser's requests.
    if (map) {
        procTrackingResults(in, *map, addKeyframe, selectors);
        // This needs the map copy and so comes before returnMap. It also has to precede
        // submitKeyframe, which takes the first entry of the list as the one reaching back to a
        // keyframe in the map.
        if (configVesko.Mapper.SynchronousTasks.BundleAdjusterSyncTask.Inertial.enabled)
            dropSupersededPreintegrations(*map);
        returnMap(map, &results.cameraPose, true);
    }
    // Must run before procAddKeyframe: the measurements up to this frame belong to the stretch
    // that ends at this keyframe, and the next preintegrator starts at the last of them.
    if (configVesko.Mapper.SynchronousTasks.BundleAdjusterSyncTask.Inertial.enabled) procIMUPreintegration(in);
    procAddKeyframe(in, addKeyframe, selectors);

    // The first copy went back through returnMap, so its pointer must not be used any more; the
    // map is fetched anew and may be null this time even if it was not before.
    map = getSLAMMap();
    if (map) {
        procPopulateMapperData(in, *map);
        logMapperStats(in, *map);
        returnMap(map, nullptr, false);
    }
    // The mapper threads change the source map: it is read under their lock.
    if (frameDumpWriter.isEnabled() && currentSourceMap) {
        mapper->getSourceMapMutex().lock();
        frameDumpWriter.write_Map(*currentSourceMap);
        mapper->getSourceMapMutex().unlock();
    }
    frameDumpWriter.endFrame();
}

// Passes the tracker's wish through unless the test is enabled and the source map is initialised;
// then the test's own rhythm decides. With keyframeSteps 3 and maxKeyframes 10, a counter starting
// at 0 gives false, false, true and returns to 0. Once the map holds 10 keyframes the third call
// gives false and leaves the counter at 3, so the next call compares 4 with 3 and the match does
// not come back.
bool VIOMapping::procLargeMapCreationTest(bool addKeyframe) {
    const SLAM::MapId& mapId = currentSourceMap->getMapId();
    SLAM::Mapper::MapManager* manager = mapper->getMapManager();
    // Until the source map is initialised the counter stands still, so the keyframes that start
    // the map are neither held back nor counted.
    if (!manager->isSourceMapInitialized(mapId, 1)) {
        kpi.numKeyframesInSourceMap = 0;
        return addKeyframe;
    }
    SLAM::MapSize size;
    manager->getSourceMapSize(mapId, size);
    const int32_t numKeyframes = int32_t(size.numKeyframes);
    kpi.numKeyframesInSourceMap = numKeyframes;
    const SLAM::Config_Vesko::MapperSettings::LargeMapCreationTestSettings& test =
        configVesko.Mapper.LargeMapCreationTest;
    if (!test.enabled) return addKeyframe;
    ++largeMapFrameCounter;
    AR_LOG_WARNING("VIOMapping::postTrack() - LargeMapCreationTest is enabled");
    // Both sides are widened to signed 64 bits, so the comparison does not hinge on the signedness
    // of either one.
    if (int64_t(largeMapFrameCounter) != int64_t(test.keyframeSteps)) return false;
    if (numKeyframes < test.maxKeyframes) {
        AR_LOG_WARNING("%s::postTrack() - adding keyframe (%d/%d)", bridgeName, numKeyframes, test.maxKeyframes);
        largeMapFrameCounter = 0;
        return true;
    }
    // The counter stays past keyframeSteps: no keyframe is added any more.
    AR_LOG_WARNING(
        "%s::postTrack() - map has maximum number of keyframes set for LargeMapCreationTest. Not adding more...",
        bridgeName);
    return false;
}

// Works in two passes. Each frame updates the map points' statistics for every full camera; only a
// keyframe without a map reset goes on to fill one selector per mapped camera for submitKeyframe.
void VIOMapping::procTrackingResults(const Attr_PostTrack_In& in, const SLAM::Map& map, bool addKeyframe,
                                     KeyframeCreatorCommand_SelectorVector& selectors) {
    const VIO::Results& results = *in.results;
    stopwatch.beginSection(true);
    // A null featureData counts as zero records, so the index checks below report each camera and
    // the pointer is never dereferenced.
    const uint32_t numFeatureRecords = in.featureData ? in.featureData->size() : 0;
    for (uint32_t c = 0; c < fullCameras.size(); ++c) {
        if (c >= numFeatureRecords) {
            AR::Common::logError("index<current_size", __FILE__, __PRETTY_FUNCTION__, __LINE__);
            continue;
        }
        // The frame index passed here is the one before this frame's submission, because
        // submitKeyframe advances it later in the frame.
        makeMapUpdateData(results, (*in.featureData)[c], map, frameInfo.frameIndex, int(c));
    }
    // Written after the camera loop, so the dump holds what all cameras added to the two lists.
    // The removal list stores plain numbers and is converted to typed ids for the writer.
    if (frameDumpWriter.isWriting()) {
        dumpRemovalIds.clear();
        for (const uint32_t id : mapPointRemovalList) dumpRemovalIds.push_back(SLAM::MapPointId::UniqueId(id));
        frameDumpWriter.write_MapPointRemovalList(dumpRemovalIds);
        frameDumpWriter.write_MapPointSightings(sightings);
    }
    // After a reset the tracked features refer to the map that was just left, so no selector is
    // built from them; procAddKeyframe skips the submission on the same condition.
    if (!addKeyframe || results.shouldResetMap) return;
    const uint32_t numPyramids = in.pyramids ? in.pyramids->numImgPyramids() : 0;
    // submitKeyframe computes its own count by the same rule and walks selectors and requests with
    // one index, so the two must be changed together. With mapper stereo off this is 1 even
    // without pyramids; with it on and no pyramids it is 0 and the selectors stay empty.
    const uint32_t n = configVesko.Mapper.Stereo.enabled ? numPyramids : 1;
    const MapPointManager::NEW_MAP_POINT_CHECK_MODE mode =
        MapPointManager::NEW_MAP_POINT_CHECK_MODE(configVesko.newMapPointSelectionMode.mode);
    selectors.resize(n);
    stopwatch.beginSection(true);
    for (uint32_t i = 0; i < n && i < selectors.size(); ++i) {
        if (i >= numFeatureRecords) {
            AR::Common::logError("index<current_size", __FILE__, __PRETTY_FUNCTION__, __LINE__);
            // Skipping leaves this selector without tracking results, which submitKeyframe allows
            // for by testing the pointer before it writes through it.
            continue;
        }
        makeSelectorTrackingResults(in, map, mode, selectors[i], i);
        // Null when makeOnlyTrackingResults gave up for want of a camera entry, hence the fallback
        // to 0 in the log line.
        const SLAM::TrackingResults* tracking = selectors[i].trackingResults.get();
        AR_LOG_INFO("Number of tracked map points %zu number of untested visible map points %zu in camera %zu",
                    size_t(tracking ? tracking->matchedMapPoints.size() : 0),
                    size_t(tracking ? tracking->untestedVisibleMapPoints.size() : 0), size_t(i));
    }
}

// The caller must have checked that featureData is set and holds an entry for cameraIndex; nothing
// is checked here before the dereference.
bool VIOMapping::makeSelectorTrackingResults(const Attr_PostTrack_In& in, const SLAM::Map& map,
                                             const MapPointManager::NEW_MAP_POINT_CHECK_MODE& mode,
                                             SLAM::KeyframeCreatorCommand_Selector& selector, size_t cameraIndex) {
    return makeOnlyTrackingResults(*in.results, (*in.featureData)[uint32_t(cameraIndex)], map, mode, selector,
                                   cameraIndex);
}

bool VIOMapping::hasEnoughToStartMapping(const VIO::FeatureDataVIOtoSLAMVector& features,
                                         const MapPointManager::NEW_MAP_POINT_CHECK_MODE& mode, size_t numCameras) {
    return hasEnoughNewMapPoints(features, mode, numCameras);
}

bool VIOMapping::makeMapInitializerRequests(const VIO::Results& results, const VIO::FeatureDataVIOtoSLAMVector& features,
                                            const MapPointManager::NEW_MAP_POINT_CHECK_MODE& mode,
                                            CorrespondenceVectorVector& correspondenceVecs,
                                            KeyframeCreatorCommand_MapInitializerVector& requests,
                                            size_t numCamerasToUse) {
    return initializeUsingExternalPoseFromTarget(results, features, mode, correspondenceVecs, requests,
                                                 numCamerasToUse);
}

// Keeps the list of earlier preintegrators, ordered oldest first, no longer than needed.
// Afterwards its first entry starts at the newest listed keyframe found in the map copy, or at the
// oldest one listed when none beyond the first is found. An empty list means that the current
// preintegrator is the one to hand over.
void VIOMapping::dropSupersededPreintegrations(const SLAM::Map& map) {
    // A null pointer or an id that was never set counts as not in the map, so such an entry never
    // causes older ones to be dropped.
    const auto inMap = [&map](const SLAM::IMUPreintegrator::Ptr& p) {
        return p && p->mKeyframeId.isUniqueIdValid() && map.getKeyframe(p->mKeyframeId.uniqueId) != nullptr;
    };
    // The newest keyframe has arrived in the map, so no preintegration from an earlier one is
    // needed to reach back to it.
    if (inMap(imuPreintegrator)) {
        earlierPreintegrators.clear();
        return;
    }
    // Searches from the newest entry down and stops at index 1, because nothing lies before index
    // 0 to erase. With entries A, B, C and both A and B in the map, C fails, B matches at index 1,
    // and A is erased, leaving B, C. For an empty list the test 0 > 1 fails at once.
    for (uint32_t i = earlierPreintegrators.size(); i-- > 1;) {
        if (!inMap(earlierPreintegrators[i])) continue;
        earlierPreintegrators.erase(earlierPreintegrators.begin(), earlierPreintegrators.begin() + i);
        return;
    }
}

// Feeds this frame's measurements to the current preintegrator and to every earlier one, so each
// spans from its own keyframe to this frame. A relocation, map reset or IMU reset breaks that
// span: the current one is marked invalid, the earlier ones go, and nothing is integrated until
// submitKeyframe has created a fresh one.
void VIOMapping::procIMUPreintegration(const Attr_PostTrack_In& in) {
    const VIO::Results& results = *in.results;
    const bool invalid = results.vioState == TRACKING_STATE_RELOCATED || results.shouldResetMap || in.imuReset;
    // The object stays in place but invalid; submitKeyframe reads that flag to decide between
    // continuing from it and starting anew.
    if (imuPreintegrator && invalid) imuPreintegrator->setValid(false);
    if (invalid) earlierPreintegrators.clear();
    stopwatch.beginSection(true);
    if (!imuPreintegrator || !imuPreintegrator->isValid()) return;
    // Every preintegration integrates from the velocity of the previous frame.
    const bool resetVelocity =
        configVesko.Mapper.SynchronousTasks.BundleAdjusterSyncTask.Inertial.resetVelocityOnEachFrame;
    // Copied before the member is overwritten, so all preintegrators below get the older velocity
    // and not the one of this frame.
    const AR::Math::Vec3F startVelocity = previousVelocity;
    if (resetVelocity) previousVelocity = results.velocity;
    const auto integrate = [&](SLAM::IMUPreintegrator& p) {
        // Biases, gravity and matrices have to be set before preintegrate, which works with them.
        // Without measurements the parameters and poses are still refreshed.
        p.setIntegrationParams(results.wBias, results.aBias, results.Ombg, results.gravity, double(results.delta),
                               results.TaInv, results.TgInv);
        p.mReferencePose = results.outputCameraPose;
        p.mCurrentBodyPose = results.bodyPose;
        if (resetVelocity) {
            p.mStartVelocity = startVelocity;
            p.mVelocity = startVelocity;
        }
        if (in.imuMeasurements) p.preintegrate(*in.imuMeasurements, results.frameTimestamp);
    };
    for (const SLAM::IMUPreintegrator::Ptr& p : earlierPreintegrators) integrate(*p);
    integrate(*imuPreintegrator);
}

void VIOMapping::procAddKeyframe(const Attr_PostTrack_In& in, bool addKeyframe,
                                 KeyframeCreatorCommand_SelectorVector& selectors) {
    const VIO::Results& results = *in.results;
    // The submission runs first, so its commands precede the pose and IMU records in the dump.
    // Only KEYFRAME_DROPPED suppresses those records; a keyframe that was not submitted for
    // another reason still has them written.
    if (addKeyframe && !results.shouldResetMap && submitKeyframe(in, selectors) == KEYFRAME_DROPPED) return;

    frameDumpWriter.write_Pose(results.cameraPose);
    frameDumpWriter.write_TrackingState(SLAM::TRACKING_STATE(TRACKER_FRAME_TRACKING_STATE));
    SLAM::SLAMWriter::IMU imu;
    imu.gyroBias = results.wBias;
    imu.accelBias = results.aBias;
    imu.velocity = results.velocity;
    imu.gravity = results.gravity;
    imu.timeOffset = results.delta;
    imu.bodyPose = results.bodyPose;
    imu.gyroOuterMatrix = results.Ombg;
    imu.auxiliaryMatrix = results.Ombc;
    imu.accelMatrix = results.TaInv;
    imu.gyroInnerMatrix = results.TgInv;
    frameDumpWriter.write_IMU(imu);
    if (in.imuMeasurements) frameDumpWriter.write_IMUMeasurements(*in.imuMeasurements);
}

// Has three outcomes. KEYFRAME_DROPPED means more pyramids than the fixed array can take;
// KEYFRAME_NOT_SUBMITTED means too few points to start mapping, or no mapper; KEYFRAME_SUBMITTED
// means the commands were executed, even if the mapper gave back no valid keyframe id. Only a
// valid id sets kpi.isSLAMKeyframe and starts a new preintegration.
VIOMapping::KeyframeSubmission VIOMapping::submitKeyframe(const Attr_PostTrack_In& in,
                                                          KeyframeCreatorCommand_SelectorVector& selectors) {
    const VIO::Results& results = *in.results;
    stopwatch.beginSection(true);
    const uint32_t numPyramids = in.pyramids ? in.pyramids->numImgPyramids() : 0;
    // Bounds the index into the stack array of pyramids below, so this check has to stay ahead of
    // the loop that fills it.
    if (numPyramids > MAX_NUM_CAMERAS) {
        AR::Common::logError("in.cameraFrames.numImgPyramids() <= MAX_NUM_CAMERAS", __FILE__, __PRETTY_FUNCTION__,
                             __LINE__);
        AR_LOG_ERROR(
            "Number of image pyramids (= %zu) passed to VIOMapping cannot be greater than MAX_NUM_CAMERAS = %d",
            size_t(numPyramids), int(MAX_NUM_CAMERAS));
        return KEYFRAME_DROPPED;
    }
    const uint32_t n = configVesko.Mapper.Stereo.enabled ? numPyramids : 1;
    SLAM::ImagePyramid pyramids[MAX_NUM_CAMERAS];
    AR::Common::TimeStamp frameTimestamp = AR::Common::UNINIT_TIMESTAMP;
    if (in.frameIds && in.frameIds->size() > 0) {
        frameTimestamp = (*in.frameIds)[0].getTimestamp();
    } else {
        AR::Common::logError("index<current_size", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    }
    // A stereo keyframe takes the right images along with camera 0's results.
    const uint32_t numImages = configVesko.Stereo.enabled && numPyramids > n ? numPyramids : n;
    for (uint32_t i = 0; i < numImages; ++i) {
        // A missing image leaves a default-built pyramid in its slot, and the submission goes on.
        if (in.pyramids && in.pyramids->isAvailable(int(i))) {
            setupPyramid(in.pyramids->getImgPyramid(int(i)), frameTimestamp, pyramids[i]);
        } else {
            AR::Common::logError("isAvailable(cameraIdx)", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        }
    }
    frameInfo.timeStamp = n > 0 ? pyramids[0].getDataTimestamp().getAsNanoSeconds() : 0;
    // The index advances even when the method returns below without submitting, for instance while
    // mapping waits for enough points.
    ++frameInfo.frameIndex;

    KeyframeCreatorCommand_MapInitializerVector requests;
    requests.resize(n);
    // The requests hold pointers to the entries of this vector, so it must neither be resized
    // after they are set up nor go out of scope before the commands have been executed.
    CorrespondenceVectorVector correspondences;
    correspondences.resize(n);
    const MapPointManager::NEW_MAP_POINT_CHECK_MODE mode =
        MapPointManager::NEW_MAP_POINT_CHECK_MODE(configVesko.newMapPointSelectionMode.mode);
    // Until mapping has started, each keyframe is tested for enough points, and one that falls
    // short is left out while the next is asked again. Once started, the requests carry no
    // correspondences and receive only their frame information further down.
    if (!mappingStarted.load(std::memory_order_acquire)) {
        if (!in.featureData || !hasEnoughToStartMapping(*in.featureData, mode, n)) return KEYFRAME_NOT_SUBMITTED;
        AR_LOG_INFO("%s::postTrack::addingKeyframe Initializing map", bridgeName);
        makeMapInitializerRequests(results, *in.featureData, mode, correspondences, requests, n);
        setMappingStarted(true);
        for (uint32_t i = 0; i < requests.size(); ++i) {
            frameDumpWriter.write_KeyframeCreatorCommand_MapInitializer(requests[i]);
        }
    }
    AR_LOG_INFO("%s::postTrack::addingKeyframe", bridgeName);
    stopwatch.beginSection(true);

    if (selectors.empty()) {
        // No map copy this frame: only the map initialiser's requests go.
        AR::Common::logError("index<current_size", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    } else if (selectors[0].trackingResults) {
        for (uint32_t i = 0; i < selectors.size(); ++i) {
            if (selectors[i].trackingResults) selectors[i].trackingResults->relativeDistance = in.keyframeDistanceRatio;
        }
        // The counters describe camera 0 alone. Each candidate falls into exactly one of the two
        // groups by its code, so both together give numNewMapPointsInKeyframe.
        const SLAM::TrackingResults& tracking = *selectors[0].trackingResults;
        kpi.numNewMapPointsInKeyframe = int32_t(tracking.mapPointCandidates.size());
        for (const SLAM::MapPointCandidate& c : tracking.mapPointCandidates) {
            if (c.code != 0) {
                ++kpi.numNewMapPointsFromInStateFeature;
            } else {
                ++kpi.numNewMapPointsFromOutStateFeature;
            }
        }
        kpi.counterA = int32_t(tracking.matchedMapPoints.size());
    }
    if (!mapper) return KEYFRAME_NOT_SUBMITTED;

    for (uint32_t i = 0; i < n; ++i) {
        if (i < requests.size()) {
            requests[i].frameInfo.timeStamp = frameInfo.timeStamp;
            requests[i].frameInfo.cameraIndex = int32_t(i);
        }
        if (i >= selectors.size() || i >= requests.size()) {
            AR::Common::logError("index<current_size", __FILE__, __PRETTY_FUNCTION__, __LINE__);
            continue;
        }
        SLAM::KeyframeCreatorCommand_Selector& selector = selectors[i];
        // Cleared for every camera, so that only camera 0's selector can end up with a
        // preintegration below.
        selector.imuPreintegrator.reset();
        selector.gyroBias = results.wBias;
        selector.accelBias = results.aBias;
        selector.velocity = results.velocity;
        selector.gravity = results.gravity;
        // finishTrackingResults copied frameInfo before this keyframe's time was known, so the
        // time stamp is written again here.
        selector.frameInfo.timeStamp = frameInfo.timeStamp;
        selector.frameInfo.cameraIndex = int32_t(i);
        // Dumped before the preintegration is attached, so the record shows the selector without
        // one.
        frameDumpWriter.write_KeyframeCreatorCommand_Selector(selector);
    }
    const bool inertial = configVesko.Mapper.SynchronousTasks.BundleAdjusterSyncTask.Inertial.enabled;
    // The preintegration since the newest keyframe known to be in the map
    // travels with camera 0's selector and stays as it is there: a copy
    // integrates on in its place, for the keyframe after this one in case the
    // mapper refuses this one.
    SLAM::IMUPreintegrator::Ptr& handed = earlierPreintegrators.empty() ? imuPreintegrator : earlierPreintegrators[0];
    if (handed && handed->isValid() && inertial) {
        handed->mCurrentBodyPose = results.bodyPose;
        if (!selectors.empty()) {
            selectors[0].imuPreintegrator = handed;
            // From here on the bridge integrates into the clone only, and the object that went
            // with the selector is no longer changed from this side.
            handed = handed->clone();
        }
    }
    if (relocatorFeatureDatabase && n > 0) {
        if (pyramids[0].numLevels() > 0) {
            relocatorFeatureDatabase->insertKeyframeImage(pyramids[0].level(0));
        } else {
            AR::Common::logError("index<current_size", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        }
    }

    AR_LOG_INFO("%s::postTrack::addingKeyframe executeKeyframeCreatorCommands", bridgeName);
    // Takes numImages and not n, since otherwise the second image of a stereo keyframe would be
    // lost when only camera 0 has a selector.
    const SLAM::KeyframeId id = executeKeyframeCreatorCommands(pyramids, numImages, requests, selectors);
    // Without a keyframe id there is nothing to start a new preintegration from; the existing
    // ones, with the clone in place of the one handed over, integrate on.
    if (!id.isUniqueIdValid()) return KEYFRAME_SUBMITTED;

    kpi.isSLAMKeyframe = 1;
    // The measurements must not be empty, because a fresh preintegrator takes its start time from
    // the last one.
    if (in.imuMeasurements && in.imuMeasurements->size() > 0 && inertial) {
        const SLAM::Config_Vesko::MapperSettings& settings = configVesko.Mapper;
        const auto& inertialSettings = settings.SynchronousTasks.BundleAdjusterSyncTask.Inertial;
        SLAM::IMUPreintegrator::Ptr next;
        if (imuPreintegrator && imuPreintegrator->isValid()) {
            // The old object moves to the list and keeps integrating from its own keyframe, as the
            // new keyframe may not show up in the map copy for some frames. A separate object is
            // needed because the fields below are overwritten.
            next = new SLAM::IMUPreintegrator(*imuPreintegrator);
            earlierPreintegrators.push_back(imuPreintegrator);
            // A map copy that lags far behind: the oldest goes first.
            if (earlierPreintegrators.size() > kMaxEarlierPreintegrators)
                earlierPreintegrators.erase(earlierPreintegrators.begin());
        } else {
            // No valid predecessor means the integration was interrupted, so no older entry could
            // span the gap.
            earlierPreintegrators.clear();
            next = new SLAM::IMUPreintegrator(in.imuMeasurements->back().timestamp, settings.ProcessNoise.varAccelNoise,
                                              settings.ProcessNoise.varGyroNoise, inertialSettings.gyroAlpha,
                                              inertialSettings.accelAlpha, inertialSettings.VsbAlpha);
        }
        // dropSupersededPreintegrations looks this id up in the map copy; an entry without it
        // would never be recognised as having arrived.
        next->mKeyframeId = id;
        next->mMaxIntegrationSpan = double(inertialSettings.extraLimit);
        // Start and current state are both set to the keyframe's own, so the new stretch begins
        // exactly there.
        next->mStartVelocity = results.velocity;
        next->mVelocity = results.velocity;
        next->mStartPose = results.bodyPose;
        next->mRotation = results.bodyPose.rotation();
        next->mPosition = results.bodyPose.translation();
        next->mReferencePose = results.outputCameraPose;
        // A selector that took the previous one keeps its own reference.
        imuPreintegrator = next;
    }
    AR_LOG_DEBUG("VIOMapping added new keyframe id = %d", int(id.uniqueId.get()));
    return KEYFRAME_SUBMITTED;
}

// Passes on at most the first two pyramids; with one, an empty pyramid stands in for the second.
// Without a mapper or images it returns an invalid id, which submitKeyframe treats as no new
// keyframe.
SLAM::KeyframeId VIOMapping::executeKeyframeCreatorCommands(const SLAM::ImagePyramid* pyramids, uint32_t numPyramids,
                                                            const KeyframeCreatorCommand_MapInitializerVector& requests,
                                                            const KeyframeCreatorCommand_SelectorVector& selectors) {
    if (!mapper || numPyramids == 0) return SLAM::KeyframeId();
    // The bridge hands no extra images, no depth and no colour image over.
    const AR::Common::ImageConstPtrVector noImages;
    const SLAM::ImagePyramid noPyramid;
    const SLAM::InputFrameImages images(pyramids[0], noImages, numPyramids > 1 ? pyramids[1] : noPyramid, noImages,
                                        nullptr, nullptr);
    return mapper->executeKeyframeCreatorCommands(images, requests, selectors);
}

// Brings an input into the level count and scale that SLAM requires, by cloning it if both already
// fit and otherwise by rebuilding from its level 0. The checks only log, so the caller has to
// reckon with a pyramid that has no usable levels.
void VIOMapping::setupPyramid(const SLAM::ImagePyramid& pyramidIn, const AR::Common::TimeStamp& frameTimestamp,
                              SLAM::ImagePyramid& pyramid) const {
    const uint32_t levels = pyramidIn.numLevels();
    if (levels == 0) AR::Common::logError("pyramidIn.numLevels() > 0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    const AR::Common::TimeStamp inputTime = pyramidIn.getDataTimestamp();
    // An input without a time of its own is accepted; only a set time that differs from the
    // frame's is reported.
    if (!(inputTime == AR::Common::UNINIT_TIMESTAMP || inputTime == frameTimestamp)) {
        AR::Common::logError(
            "pyramidIn.getDataTimestamp() == AR::Common::UNINIT_TIMESTAMP || pyramidIn.getDataTimestamp() == "
            "frameTimestamp.data()",
            __FILE__, __PRETTY_FUNCTION__, __LINE__);
    }
    // The scale is compared exactly, so even a tiny difference leads to a rebuild.
    if (levels == SLAM_PYRAMID_LEVELS && pyramidIn.getScale() == SLAM_PYRAMID_SCALE) {
        pyramid.clone(pyramidIn);
    } else {
        // A single level is a plain image that needs its pyramid built anyway, so it raises no
        // warning.
        if (levels != 1) {
            AR_LOG_WARNING(
                "Re-creating image pyramid because input has %zu levels, scale %f, but SLAM requires %zu, "
                "scale %f",
                size_t(levels), double(pyramidIn.getScale()), size_t(SLAM_PYRAMID_LEVELS), double(SLAM_PYRAMID_SCALE));
        }
        // Level count, scale and copy mode have to be set before setImage, which builds the levels
        // by them.
        pyramid.setNumLevels(SLAM_PYRAMID_LEVELS);
        pyramid.setScale(SLAM_PYRAMID_SCALE);
        pyramid.setCopyInput(true);
        // An input without a level leaves the levels empty (reported above).
        if (levels > 0) pyramid.setImage(pyramidIn.level(0), false, AR::Common::MEMORY_ALIGNMENT_16);
    }
    // Stamped last, so the frame's time replaces whatever the input brought along. submitKeyframe
    // reads its frame time from pyramid 0, and the check below makes sure level 0 carries the time
    // too.
    pyramid.setDataTimestamp(frameTimestamp);
    if (!(pyramid.getDataTimestamp() == frameTimestamp)) {
        AR::Common::logError("pyramid.getDataTimestamp() == frameTimestamp.data()", __FILE__, __PRETTY_FUNCTION__,
                             __LINE__);
    }
    if (!(pyramid.numLevels() > 0 && pyramid.level(0).getDataTimestamp() == frameTimestamp)) {
        AR::Common::logError("pyramid.level(0).getDataTimestamp() == frameTimestamp.data()", __FILE__,
                             __PRETTY_FUNCTION__, __LINE__);
    }
    if (pyramid.numLevels() != SLAM_PYRAMID_LEVELS) {
        AR::Common::logError("pyramid.numLevels() == maxLevels", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    }
}

}  // namespace VIOMap
