/*
 * Turns a frame's keyframe requests into source keyframes and hands them to the mapper as map
 * commands. Both executeCommand overloads spread their requests over parallel vectors, one entry
 * per camera, and lead to addKeyframe directly or through one of the two initial-keyframe methods.
 * addKeyframe then takes the depth or stereo path for a single camera, or the path without a depth
 * map for one or more. Initial keyframes need an empty map; they set its scale and cameras first
 * and then insert synchronously. The cameras must be set before the first insertion, and once the
 * mapper pointer is cleared the insertions return an invalid id.
 */
#include "SLAM/Mapper/KeyframeCreator/KeyframeCreator.h"

#include "SLAM/Mapper/KeyframeInsertion/MapCommandAddKeyframe.h"
#include "SLAM/Mapper/KeyframeInsertion/MapCommandAddKeyframeStereo.h"
#include "SLAM/Mapper/KeyframeInsertion/MapCommandAddKeyframeWithDepth.h"
#include "SLAM/Mapper/CommandBase/MapCommandSubscriberAddKF.h"
#include "SLAM/Mapper/MapCommands/MapCommandTools.h"
#include "SLAM/Mapper/MapManager/MapManager.h"
#include "SLAM/Mapper/Mapper/Mapper.h"

#include "SLAM/map/MapInfo.h"
#include "SLAM/map/SourceKeyframe.h"

#include "AR/Common/ArrayView.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/Time.h"

#include <cmath>
#include <cstdio>

namespace SLAM {
namespace Mapper {

namespace {

// Only the text of the log line; the condition itself is written out in the initialiser overload
// of executeCommand and has to be changed together with this string.
const char* const kInitializerRequests =
    "requests.size() == 1 || request.requestType == KeyframeCreatorCommand_MapInitializer::REQUEST_TYPE::TARGET || "
    "request.requestType == KeyframeCreatorCommand_MapInitializer::REQUEST_TYPE::NONE";

double secondsSinceStartup() { return AR::Common::Time::getTime() - AR::Common::Time::getStartupTime(); }

const char* mapName(const MapId& mapId) { return mapId.isValid() ? mapId.id.getId().c_str() : "INVALID"; }

}  // namespace

// settings points into the caller's configuration, so that object must outlive the creator.
// createInitialKeyframe also writes through this pointer when it switches recording off for a
// moment.
KeyframeCreator::KeyframeCreator(Mapper* nMapper, Config_Vesko& nConfig, KPI* nKpi)
    : mapper(nMapper),
      keypointDetector(new KeypointDetector(nConfig)),
      icpFeatureExtractor(new ICPFeatureExtractor(nConfig)),
      settings(&nConfig.Mapper.KeyframeCreator),
      config(nConfig),
      serializer(new KeyframeCreatorSerializer()),
      kpi(nKpi) {}

KeyframeCreator::~KeyframeCreator() {
    serializer.reset();
    logger = Logger::Ptr();
    icpFeatureExtractor = ICPFeatureExtractor::Ptr();
    keypointDetector = KeypointDetector::Ptr();
}

// The position in this list is the camera index: tracking result i is paired with camera i, and an
// insertion with more results than cameras is refused.
bool KeyframeCreator::setCamera(const CameraVector& nCameras) {
    cameras = nCameras;
    return true;
}

// Later insertions find the null mapper and return an invalid id. Recording still works after
// this, because the serializer is called ahead of the mapper check.
void KeyframeCreator::shutDown() { mapper = nullptr; }

void KeyframeCreator::setLogger(Logger* nLogger) {
    if (logger.get() != nLogger) logger = nLogger;
}

void KeyframeCreator::reset() { serializer->reset(); }

bool KeyframeCreator::isSourceMapInitialized(const MapId& mapId) const {
    return mapper != nullptr && mapper->getMapManager()->isSourceMapInitialized(mapId, 0xffff);
}

// The first request supplies the map id and the IMU data for the whole insertion; the others add
// only their tracking results and frame info. Two requests give two results, two frames and two
// null correspondence entries, which keeps the vectors the same length.
KeyframeId KeyframeCreator::executeCommand(const InputFrameImages& images, const SelectorCommands& requests) {
    if (requests.size() == 0) {
        AR::Common::logError("index<current_size", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return KeyframeId();
    }
    // An invalid map id ends the call without a log line, unlike an empty request list.
    if (!requests[0].mapId.isValid()) return KeyframeId();
    TrackingResultsVector results;
    CorrespondenceVectors correspondences;
    FrameInfoVector frames;
    for (const KeyframeCreatorCommand_Selector& request : requests) {
        results.push_back(request.trackingResults);
        frames.push_back(request.frameInfo);
        correspondences.push_back(nullptr);
    }
    // The selector path never holds or forces correspondences, and the configuration, not the
    // request, decides whether the caller waits for the insertion.
    return addKeyframe(requests[0].mapId, images, results, requests[0].imuPreintegrator, correspondences, false, false,
                       frames, config.Mapper.synchronousMode);
}

// The first request decides the kind of work, the map id and the flags; further requests
// contribute only their entries in the per-camera vectors. The result is an invalid id when
// nothing was inserted.
KeyframeId KeyframeCreator::executeCommand(const InputFrameImages& images, const MapInitializerCommands& requests) {
    // No initialiser request this frame.
    if (requests.size() == 0) return KeyframeId();
    AR::Common::SmallVector<Pose, 2> poses;
    CorrespondenceVectors correspondences;
    FrameInfoVector frames;
    TrackingResultsVector results;
    for (const KeyframeCreatorCommand_MapInitializer& request : requests) {
        poses.push_back(request.worldInCamera);
        correspondences.push_back(request.modelCorrs);
        frames.push_back(request.frameInfo);
        results.push_back(request.trackingResults);
    }
    const KeyframeCreatorCommand_MapInitializer& request = requests[0];
    // Several requests at once are accepted only for TARGET and NONE. Two ADD_KEYFRAME requests
    // are logged and refused, while two NONE requests pass here and reach the default case, which
    // returns an invalid id.
    if (requests.size() > 1 && request.requestType != KeyframeCreatorCommand_MapInitializer::TARGET &&
        request.requestType != KeyframeCreatorCommand_MapInitializer::NONE) {
        AR::Common::logError(kInitializerRequests, __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return KeyframeId();
    }
    switch (request.requestType) {
    case KeyframeCreatorCommand_MapInitializer::ADD_KEYFRAME:
        return addKeyframe(request.mapId, images, results, IMUPreintegrator::Ptr(), correspondences,
                           request.holdModelCorrsConstant, request.forceAddModelCorrs, frames,
                           request.addSynchronously);
    case KeyframeCreatorCommand_MapInitializer::INITIAL_KEYFRAME:
        return createInitialKeyframe(request.mapId, images, request.worldInCamera, request.frameInfo);
    // The one kind that uses the collected poses, since it builds a keyframe for each camera; the
    // others work from the first request's pose or from the tracking results.
    case KeyframeCreatorCommand_MapInitializer::TARGET:
        return createInitialKeyframeFromTarget(request.mapId, images, poses, correspondences,
                                               request.holdModelCorrsConstant, frames);
    // Builds two keyframes: the first from the earlier frame's images at the requested pose, the
    // second from the current images. The first insertion is synchronous, so its id is settled
    // before the measured points are tied to it.
    case KeyframeCreatorCommand_MapInitializer::INITIAL_KEYFRAME_PAIR: {
        // The first frame's images come with the request; without them there
        // is no first keyframe.
        KeyframeId first;
        if (request.firstFrameImages == nullptr) {
            AR::Common::logError("request.firstFrameImages != nullptr", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        } else {
            first = createInitialKeyframe(request.mapId, *request.firstFrameImages, request.worldInCamera,
                                          request.frameInfo);
        }
        const uint32_t numPoints = request.measuredPoints != nullptr ? request.measuredPoints->size() : 0;
        // More than one request was refused above for this kind, so there is a single entry here.
        // It is the request's own results object: its candidates are replaced in place, and are
        // emptied when no measured points came along.
        for (const TrackingResults::Ptr& r : results) {
            if (!r) continue;
            r->mapPointCandidates.resize(numPoints);
            for (uint32_t i = 0; i < numPoints; ++i) {
                const InitTrackerPoint& point = (*request.measuredPoints)[i];
                MapPointCandidate& c = r->mapPointCandidates[i];
                // The "other" fields describe the point in the first frame, the plain ones in the
                // current frame, whose keyframe is inserted below.
                c.otherPosPix = point.firstPosPix;
                c.otherPosCam = point.firstPosCam;
                c.posPix = point.posPix;
                c.posCam = point.posCam;
                c.position = point.position;
                c.normal = point.normal;
                c.matrix = point.matrix;
                c.flag = point.flag;
                c.invDepth = 0.0f;
                c.otherInvDepth = 0.0f;
                // This link makes the candidate a match between the two keyframes. When the first
                // insertion failed the id is invalid, and the check after the loop returns before
                // the results are used for an insertion.
                c.otherKeyframeId = first.uniqueId;
                c.positionKnown = false;
                c.requestedId = -1;
            }
        }
        if (!first.isUniqueIdValid()) return KeyframeId();
        return addKeyframe(request.mapId, images, results, IMUPreintegrator::Ptr(), correspondences,
                           request.holdModelCorrsConstant, request.forceAddModelCorrs, frames,
                           request.addSynchronously);
    }
    default:
        return KeyframeId();
    }
}

// Chooses the insertion path. Stereo counts only when it is enabled and the right pyramid has at
// least one level; with an empty right pyramid and no depth image the call goes down the path
// without a depth map. The IMU data, the correspondences and their two flags reach only that path.
KeyframeId KeyframeCreator::addKeyframe(const MapId& mapId, const InputFrameImages& images,
                                        const TrackingResultsVector& trackingResults, IMUPreintegrator::Ptr imu,
                                        const CorrespondenceVectors& modelCorrs, bool holdModelCorrsConstant,
                                        bool forceAddModelCorrs, const FrameInfoVector& frameInfos,
                                        bool addSynchronously) {
    if (trackingResults.size() == 0) {
        AR::Common::logError("index<current_size", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return KeyframeId();
    }
    AR_LOG_INFO("KeyframeCreator::addKeyframe[%.3f] START", secondsSinceStartup());
    const bool doStereo = config.Stereo.enabled && images.pyrRight.numLevels() > 0;
    if (doStereo || images.imgDepth) {
        // The depth path builds exactly one keyframe, from camera 0, so a second tracking result
        // would have no place to go.
        if (trackingResults.size() != 1) {
            AR::Common::logError("trackingResultsVector.size() == 1", __FILE__, __PRETTY_FUNCTION__, __LINE__);
            return KeyframeId();
        }
        // Logged without giving up: the keyframe is still inserted, but the correspondences are
        // not passed on.
        if (modelCorrs.size() > 0 && modelCorrs[0] != nullptr && modelCorrs[0]->size() != 0) {
            AR::Common::logError("modelCorrs == nullptr || modelCorrs->size() == 0", __FILE__, __PRETTY_FUNCTION__,
                                 __LINE__);
        }
        return addKeyframeWithDepthMap(mapId, images, trackingResults[0], frameInfos, addSynchronously);
    }
    return addKeyframeWithoutDepthMap(mapId, images, trackingResults, imu, modelCorrs, holdModelCorrsConstant,
                                      forceAddModelCorrs, frameInfos, addSynchronously);
}

// Gives the factor between the pose's units and the map's. In mode 2 it is the distance of the
// camera from the origin: a translation of (0, 3, 4) gives 5, and createInitialKeyframe then
// stores (0, 0.6, 0.8), which has length 1. The result must not be zero, because that method
// divides by it.
float KeyframeCreator::initialMapScale(const Pose& worldInCamera) const {
    switch (config.Mapper.mapScaleMode) {
    case 2: {
        const float length = AR::Math::length(worldInCamera.translation());
        // A pose at (or next to) the origin gives no scale: dividing by it
        // would leave the keyframe's translation not a number.
        if (!std::isfinite(length) || !(length >= 1e-6f)) {
            AR_LOG_WARNING("KeyframeCreator: translation length %g of the initial pose gives no map scale - using 1.0",
                           double(length));
            return 1.0f;
        }
        return length;
    }
    case 1:
        return config.Mapper.extraScale;
    default:
        return 1.0f;
    }
}

// Called ahead of the first keyframe's insertion, so that scale and cameras are handed over before
// the keyframe that relies on them. The mapper is used unchecked here; both callers test it first.
void KeyframeCreator::queueMapSetup(const MapId& mapId, float scale) {
    const MapCommandTools& tools = mapper->getMapCommandTools();
    tools.setMapScaleFactor(mapId, scale, false, nullptr);
    tools.setMapCamera(AR::Common::ArrayView<Camera>(cameras.begin(), cameras.size()), mapId, nullptr);
}

// Works only on a map with no current keyframes; for a map that already has some, the call logs
// "failed" and returns an invalid id without changing anything.
KeyframeId KeyframeCreator::createInitialKeyframe(const MapId& mapId, const InputFrameImages& images,
                                                  const Pose& worldInCamera, const FrameInfo& frameInfo) {
    AR_LOG_INFO("KeyframeCreator::createInitialKeyframe[%d] START", frameInfo.frameIndex);
    // Recorded before the checks below, so a call that is then refused is in the recording too and
    // meets the same checks when it is replayed.
    if (settings->serializeCalls) serializer->write_createInitialKeyframe(images, worldInCamera);
    KeyframeId id;
    KeyframeStats stats;
    if (mapper != nullptr) mapper->getMapManager()->getSourceMapKeyframeStats(mapId, stats);
    if (mapper != nullptr && stats.numCurrent == 0) {
        const float scale = initialMapScale(worldInCamera);
        queueMapSetup(mapId, scale);
        TrackingResults::Ptr results = TrackingResults::makeTrackingResults();
        // Only the translation is brought to map units; a rotation has no scale. The same factor
        // was given to the map just above, and the two must stay in step.
        results->pose = Pose(worldInCamera.rotation(), worldInCamera.translation() * (1.0f / scale));
        // With no camera set this is only logged here; the insertion below then refuses by its own
        // camera check and the id stays invalid.
        if (cameras.size() > 0)
            results->camera = cameras[0];
        else
            AR::Common::logError("index<current_size", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        TrackingResultsVector resultsVector;
        resultsVector.push_back(results);
        CorrespondenceVectors none;
        none.push_back(nullptr);
        FrameInfoVector frames;
        frames.push_back(frameInfo);
        // The nested insertion is not recorded a second time.
        const bool serialize = settings->serializeCalls;
        // The switch lives in the shared configuration, so it has to be put back right after the
        // nested call, or recording would stay off for later frames.
        settings->serializeCalls = false;
        // The last argument makes the call wait for the result, so a valid id means that the map
        // command has succeeded. The keyframe pair in executeCommand depends on this.
        id = addKeyframe(mapId, images, resultsVector, IMUPreintegrator::Ptr(), none, false, true, frames, true);
        settings->serializeCalls = serialize;
    }
    AR_LOG_INFO("KeyframeCreator: Initial keyframe creation %s", id.isUniqueIdValid() ? "succeeded" : "failed");
    return id;
}

// The multi-camera counterpart of createInitialKeyframe: one set of tracking results per given
// pose, all inserted by one command. The poses are stored as they come, without dividing by the
// scale. A missing mapper or a map with current keyframes ends the call without a log line.
KeyframeId KeyframeCreator::createInitialKeyframeFromTarget(const MapId& mapId, const InputFrameImages& images,
                                                            const AR::Common::SmallVector<Pose, 2>& worldInCameras,
                                                            const CorrespondenceVectors& modelCorrs,
                                                            bool holdModelCorrsConstant,
                                                            const FrameInfoVector& frameInfos) {
    if (mapper == nullptr) return KeyframeId();
    KeyframeStats stats;
    mapper->getMapManager()->getSourceMapKeyframeStats(mapId, stats);
    if (stats.numCurrent != 0) return KeyframeId();
    if (worldInCameras.size() == 0) {
        AR::Common::logError("index<current_size", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return KeyframeId();
    }
    // The first camera's pose alone sets the scale; the map has one factor, whatever the number of
    // cameras.
    queueMapSetup(mapId, initialMapScale(worldInCameras[0]));
    TrackingResultsVector results;
    for (uint32_t i = 0; i < worldInCameras.size(); ++i) {
        TrackingResults::Ptr r = TrackingResults::makeTrackingResults();
        r->pose = worldInCameras[i];
        if (i < cameras.size())
            r->camera = cameras[i];
        else
            AR::Common::logError("index<current_size", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        results.push_back(r);
    }
    return addKeyframe(mapId, images, results, IMUPreintegrator::Ptr(), modelCorrs, holdModelCorrsConstant, true,
                       frameInfos, true);
}

// Answers 1 for success, which is what the callers compare with. An asynchronous command counts as
// a success once it is scheduled, so its later outcome is not seen here; a synchronous one blocks
// the caller until the subscriber has a result. The mapper must not be null.
int KeyframeCreator::queue(const char* name, std::unique_ptr<MapCommand> command, bool synchronous,
                           const char* syncLine) {
    IMapCommandScheduler* scheduler = mapper->getMapCommandScheduler();
    if (!synchronous) {
        scheduler->scheduleMapCommand(name, std::move(command));
        return 1;
    }
    AR_LOG_INFO("%s", syncLine);
    // Either thread may let go of the subscriber last.
    AR::Common::SmartPtr<MapCommandSubscriberAddKF> subscriber(new MapCommandSubscriberAddKF());
    // Attached before scheduling: afterwards the command belongs to the scheduler and might finish
    // before a subscriber could be set, leaving the wait below without an answer.
    command->setSubscriber(subscriber.get());
    scheduler->scheduleMapCommand(name, std::move(command));
    return subscriber->waitForResult();
}

// Does nothing without a logger. The text is 16 characters plus at most 11 for the number, so the
// 64-byte buffer is never short.
void KeyframeCreator::announce(const KeyframeId& id) {
    if (!logger) return;
    char text[64];
    std::snprintf(text, sizeof text, "Adding keyframe %d", int(id.uniqueId.get()));
    logger->log(text);
}

// Builds one keyframe from camera 0's left images, attaches depth, colour and, with stereo
// enabled, the right images, and queues the matching command. Missing tracking results are
// tolerated: the pose is then the default one and the mean depth 0.
KeyframeId KeyframeCreator::addKeyframeWithDepthMap(const MapId& mapId, const InputFrameImages& images,
                                                    TrackingResults::Ptr trackingResults,
                                                    const FrameInfoVector& frameInfos, bool addSynchronously) {
    AR_LOG_INFO("KeyframeCreator::addKeyframeWithDepthMap[%d] START",
                frameInfos.size() > 0 ? frameInfos[0].frameIndex : -1);
    const bool doStereo = config.Stereo.enabled && images.pyrRight.numLevels() > 0;
    // addKeyframe has already made sure that one of the two is present; a direct caller with
    // neither gets this log line and continues on the depth branch.
    if (!doStereo && !images.imgDepth) {
        AR::Common::logError("doStereo || inputFrame.imgDepth.get() != nullptr", __FILE__, __PRETTY_FUNCTION__,
                             __LINE__);
    }
    if (!doStereo && images.imgDepth) {
        // Only the pyramid carries a time stamp here; the depth image has none of its own.
        AR_LOG_INFO("KeyframeCreator::addKeyframeWithDepthMap(): color time-stamp: %lld, depth time-stamp: %lld",
                    images.pyrLeft.numLevels() > 0
                        ? (long long)images.pyrLeft.level(0).getDataTimestamp().getAsNanoSeconds()
                        : 0ll,
                    0ll);
    }
    if (mapper == nullptr) return KeyframeId();
    // The id is obtained before the keyframe is created because create needs it, and the invalid
    // value doubles as the sign that the map does not exist.
    const KeyframeId::UniqueId uid = mapper->getMapManager()->getKeyframeUniqueId(mapId);
    if (uid == KeyframeId::INVALID_UNIQUEID) {
        AR_LOG_ERROR("KeyframeCreator::addKeyframeWithDepthMap(): Could not find map with mapId '%s'", mapName(mapId));
        return KeyframeId();
    }
    if (cameras.size() == 0) {
        AR::Common::logError("index<current_size", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return KeyframeId();
    }
    SourceKeyframe::Ptr keyframe =
        SourceKeyframe::create(images.pyrLeft, images.imagesLeft, cameras[0], 0,
                               trackingResults ? trackingResults->pose : Pose(), IMUPreintegrator::Ptr(), KeyframeId(uid));
    if (!keyframe) return KeyframeId();
    keyframe->setDepthImage(images.imgDepth.get());
    keyframe->setColorImage(images.imgColor.get());
    // The map voter finds the pose-closest keyframe only within its mean
    // depth: without it a revisited place never centres the map copy.
    keyframe->setMeanDepth(trackingResults ? trackingResults->meanDepthTrackedMapPoints : 0.0f);
    if (config.Stereo.enabled) keyframe->setStereoRightImage(images.pyrRight, images.imagesRight);
    // Has to stay behind the setters above, so that the keyframe is complete when it is finalised.
    // With copyImagesInMapper set, this step is left out here.
    if (!settings->copyImagesInMapper) keyframe->finalize(settings->storeDepth, settings->storeColor);

    std::unique_ptr<MapCommand> command;
    // Stereo wins when a frame has both a right pyramid and a depth image; the depth image stays
    // attached to the keyframe but does not choose the command.
    if (doStereo) {
        command.reset(new MapCommandAddKeyframeStereo(cameras, mapId, keyframe, keypointDetector.get(),
                                                      trackingResults, config, frameInfos));
    } else {
        MapCommandAddKeyframeWithDepth* depth =
            new MapCommandAddKeyframeWithDepth(cameras, mapId, keyframe, keypointDetector, icpFeatureExtractor,
                                               trackingResults, settings->occlusionHandlingEnabled, config, frameInfos);
        // The threshold is set only for synchronous calls; an asynchronous command keeps the value
        // it was built with.
        if (addSynchronously) {
            // The standalone ICP tracker needs the keyframe whatever it brings.
            const Config_Vesko::TrackerSettings::MapTrackerSettings::ICPKeyframeTrackerSettings& icp =
                config.Tracker.MapTracker.ICPKeyframeTracker;
            depth->minNumNewPoints = icp.enabled && icp.standaloneEnabled ? 0 : 50;
        }
        command.reset(depth);
    }
    // Once queued, the keyframe is the mapper thread's: an asynchronous
    // insertion answers with the id it reserved.
    const KeyframeId reserved = keyframe->getId();
    const int result = queue("addKeyframeWithDepthMap", std::move(command), addSynchronously,
                             "KeyframeCreator::addKeyframeStereo() executing synchronous map extension");
    // queue answers 1 for every asynchronous call, so only a synchronous insertion can fail at
    // this point.
    if (addSynchronously && result != 1) return KeyframeId();
    const KeyframeId id = addSynchronously ? keyframe->getId() : reserved;
    announce(id);
    return id;
}

// Builds one keyframe per tracking result and queues them all in a single command. It is all or
// nothing: if the second camera has no entry or its keyframe cannot be created, the first one is
// dropped as well and nothing is queued.
KeyframeId KeyframeCreator::addKeyframeWithoutDepthMap(const MapId& mapId, const InputFrameImages& images,
                                                       const TrackingResultsVector& trackingResults,
                                                       IMUPreintegrator::Ptr imu,
                                                       const CorrespondenceVectors& modelCorrs,
                                                       bool holdModelCorrsConstant, bool forceAddModelCorrs,
                                                       const FrameInfoVector& frameInfos, bool addSynchronously) {
    // Only the first camera's results and correspondences are recorded. This runs before the
    // mapper check, so a call is written even when there is no mapper to carry it out.
    if (settings->serializeCalls) {
        serializer->write_addKeyframeWithoutDepthMap(images, trackingResults.size() > 0 ? trackingResults[0].get()
                                                                                         : nullptr,
                                                     modelCorrs.size() > 0 ? modelCorrs[0] : nullptr, mapId,
                                                     addSynchronously);
    }
    if (mapper == nullptr) return KeyframeId();
    MapManager* manager = mapper->getMapManager();
    // Read once, outside the loop, so that the keyframes of all cameras of this frame end up in
    // the same group.
    const int groupId = manager->getActiveKeyframeGroupId(mapId);
    MapCommandAddKeyframeBase::KeyframePtrVector keyframes;
    for (uint32_t i = 0; i < trackingResults.size(); ++i) {
        // Each camera's keyframe gets its own unique id, unlike the group id, which they share.
        const KeyframeId::UniqueId uid = manager->getKeyframeUniqueId(mapId);
        if (uid == KeyframeId::INVALID_UNIQUEID) {
            AR_LOG_ERROR("KeyframeCreator::addKeyframeWithoutDepthMap(): Could not find map with mapId '%s'",
                         mapName(mapId));
            return KeyframeId();
        }
        if (i >= cameras.size()) {
            AR::Common::logError("index<current_size", __FILE__, __PRETTY_FUNCTION__, __LINE__);
            return KeyframeId();
        }
        // A null entry is allowed: the keyframe then takes the default pose and a mean depth of 0.
        const TrackingResults* r = trackingResults[i].get();
        // Camera 0 takes the left images and the IMU data; any other index takes the right images
        // and no IMU data, so the motion is not added twice for one frame.
        SourceKeyframe::Ptr keyframe = SourceKeyframe::create(
            i == 0 ? images.pyrLeft : images.pyrRight, i == 0 ? images.imagesLeft : images.imagesRight, cameras[i], i,
            r ? r->pose : Pose(), i == 0 ? imu : IMUPreintegrator::Ptr(), KeyframeId(uid));
        if (!keyframe) return KeyframeId();
        keyframe->setDepthImage(images.imgDepth.get());
        keyframe->setColorImage(images.imgColor.get());
        keyframe->setMeanDepth(r ? r->meanDepthTrackedMapPoints : 0.0f);
        if (!settings->copyImagesInMapper) keyframe->finalize(settings->storeDepth, settings->storeColor);
        keyframe->setKeyframeGroupId(groupId);
        keyframes.push_back(keyframe);
    }
    // Reached with no keyframes when the tracking results were empty; the return at the end relies
    // on element 0.
    if (keyframes.size() == 0) return KeyframeId();

    std::unique_ptr<MapCommandAddKeyframe> command(new MapCommandAddKeyframe(cameras, mapId, config, frameInfos, kpi));
    command->setOcclusionHandling(settings->occlusionHandlingEnabled);
    for (const SourceKeyframe::Ptr& keyframe : keyframes) command->getNewKeyframes().push_back(keyframe);
    MapCommandAddKeyframe::TrackingResultsVector results;
    // Same order and count as the keyframes, so entry i of both belongs to camera i.
    for (const TrackingResults::Ptr& r : trackingResults) results.push_back(r);
    command->setTrackingResults(results);
    // The first entry stands for the whole list: if it is null, no camera's correspondences are
    // handed over, even if a later entry is set. The force flag overrides the setting, as for
    // keyframes created from a target.
    if (modelCorrs.size() > 0 && modelCorrs[0] != nullptr &&
        (settings->addTargetCorrespondencesToMap || forceAddModelCorrs)) {
        MapCommandAddKeyframe::CorrespondencePtrVector corrs;
        for (const CorrespondenceVector* c : modelCorrs) corrs.push_back(c);
        command->setCorrespondences(corrs, holdModelCorrsConstant);
    }
    command->setKeypointDetector(keypointDetector.get());
    // The ids are copied before the command is queued, because an asynchronous caller may not read
    // the keyframes once the mapper thread has them.
    KeyframeIdStereoVector reserved;
    for (const SourceKeyframe::Ptr& keyframe : keyframes) reserved.push_back(keyframe->getId());
    const int result = queue("addKeyframeWithoutDepthMap", std::move(command), addSynchronously,
                             "KeyframeCreator::addKeyframeMono() executing synchronous map extension");
    if (addSynchronously && result != 1) return KeyframeId();
    for (uint32_t i = 0; i < keyframes.size(); ++i) announce(addSynchronously ? keyframes[i]->getId() : reserved[i]);
    for (const FrameInfo& frame : frameInfos) {
        AR_LOG_INFO("KeyframeCreator::addKeyframeWithoutDepthMap[%d] DONE: Timestamp %llu ", frame.frameIndex,
                    (unsigned long long)frame.timeStamp);
    }
    // The caller gets camera 0's id only; the ids of the other cameras appear just in the log
    // lines above.
    return addSynchronously ? keyframes[0]->getId() : reserved[0];
}

}  // namespace Mapper
}  // namespace SLAM
