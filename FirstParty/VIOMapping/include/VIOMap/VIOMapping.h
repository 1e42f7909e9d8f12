// The tracking-to-mapping bridge of the default tracker: it reads the SLAM
// configuration, builds and starts the SLAM mapper, registers at its map
// manager, creates and activates the map, keeps anchors, and hands the map's
// points and anchors back to the tracker through the two-half exchange record.
//
// Threads: set-up, reset and teardown on the tracker's thread; the post-track
// work (population of the map data, statistics, new maps) on the mapper
// client's post-track thread; the mapper's condition on the tracker's camera
// thread, at the same time as a post-track. The two share the map manager, the
// two-half hand-over (its pending counts are the publication flags) and the
// current map, which is replaced only under currentMapMutex. The condition path
// has a map client of its own, so that it gets a copy while the post-track
// holds one, and touches neither of the post-track's lists.
//
// Without a mapper or a map (init failed, or after reset) every operation
// leaves its outputs as they are: anchors answer InvalidId, the condition keeps
// the caller's presets.
#ifndef VIOMAP_VIOMAPPING_H
#define VIOMAP_VIOMAPPING_H

#include "VIOMap/KeyframeSelectorHelper.h"
#include "VIOMap/MapPointManager.h"
#include "VIOMap/ObservationCache.h"

#include "VIO/rig/FullStereoCameraCalibration.h"
#include "VIO/features/IVIOMapping.h"
#include "VIO/common/ImgPyramids.h"
#include "VIO/features/Observation.h"
#include "VIO/features/SLAMMapperData.h"

#include "SLAM/Mapper/CommandBase/MapCommandSubscriber.h"
#include "SLAM/Mapper/MapManager/MapManager.h"
#include "SLAM/Mapper/Mapper/Mapper.h"
#include "SLAM/Mapper/Mapper/MapperKPILogger.h"

#include "SLAM/config/Config_Vesko.h"
#include "SLAM/records/FrameInfo.h"
#include "SLAM/map/IMUPreintegrator.h"
#include "SLAM/common/ImagePyramid.h"
#include "SLAM/map/KPI.h"
#include "SLAM/trackermap/Keyframe.h"
#include "SLAM/records/KeyframeCreatorCommand_MapInitializer.h"
#include "SLAM/records/KeyframeCreatorCommand_Selector.h"
#include "SLAM/trackermap/Map.h"
#include "SLAM/records/MapPointCandidate.h"
#include "SLAM/trackermap/MapPoint.h"
#include "SLAM/records/ObservedMapPoint.h"
#include "SLAM/mapfiles/SLAMWriter.h"
#include "SLAM/map/SourceMap.h"
#include "SLAM/mapfiles/SourceMapBinaryIO.h"

#include "Relocator/IFeatureDatabase.h"
#include "Relocator/ILoopDetector.h"

#include "AR/Common/ArrayView.h"
#include "AR/Common/ConfigNode.h"
#include "AR/Common/FlatSet.h"
#include "AR/Common/Mutex.h"
#include "AR/Common/SmallVector.h"
#include "AR/Common/SmartPtr.h"
#include "AR/Common/String.h"
#include "AR/Common/Timing.h"
#include "AR/Common/Vector.h"
#include "AR/Math/Matrix.h"
#include "AR/Math/SE3.h"
#include "AR/Math/Vector.h"

#include <atomic>
#include <cstdint>
#include <cstdio>

namespace VIOMap {

class VIOMapping : public VIO::IVIOMapping {
public:
    typedef SLAM::Mapper::MapManager::MapClientId MapClientId;

    // The per-frame working lists and the observation cache.
    struct VIOMappingTemporaries {
        VIOMappingTemporaries() : mapperData(nullptr) {}
        ~VIOMappingTemporaries();
        VIOMappingTemporaries(const VIOMappingTemporaries&) = delete;
        VIOMappingTemporaries& operator=(const VIOMappingTemporaries&) = delete;

        // The tracker's exchange record, taken at each condition query; read by
        // the post-track once the first query has published it.
        std::atomic<VIO::SLAMMapperData*> mapperData;
        AR::Common::FlatSet<int> IDsinVIO;
        SLAM::ObservedMapPointVector observedMapPoints;
        AR::Common::Vector<SLAM::MapPointCandidate> mapPointCandidates;
        AR::Common::Vector<AR::Math::Vec2F> untestedVisiblePoints;
        SLAM::MapPointUniqueIdVector untestedVisibleIds;
        ObservationCache observationCache;
    };

    // The keyframe-creator requests of one frame, one per camera used, and the
    // model correspondences the map initialiser's requests point to.
    typedef AR::Common::SmallVector<SLAM::KeyframeCreatorCommand_Selector, 2> KeyframeCreatorCommand_SelectorVector;
    typedef AR::Common::SmallVector<SLAM::KeyframeCreatorCommand_MapInitializer, 2>
        KeyframeCreatorCommand_MapInitializerVector;
    typedef AR::Common::SmallVector<SLAM::ModelCorrespondenceVector, 2> CorrespondenceVectorVector;

    // The cameras a keyframe takes its images from.
    static constexpr uint32_t MAX_NUM_CAMERAS = 2;
    // The keyframe creator's pyramids: this many levels, each half the one above.
    static constexpr uint32_t SLAM_PYRAMID_LEVELS = 4;
    static constexpr float SLAM_PYRAMID_SCALE = 0.5f;
    // Mapping starts once a keyframe offers more distinct points than this.
    static constexpr uint32_t MIN_NEW_MAP_POINTS = 49;
    // The tracking state in which the filter was just reset onto a relocated
    // pose: its IMU data and the statistics of the points it was not offered
    // mean nothing.
    static constexpr int32_t TRACKING_STATE_RELOCATED = 3;

    // The bridge's name at the map manager, and that of its condition path.
    static const char* const CLIENT_NAME;
    static const char* const CONDITION_CLIENT_NAME;
    // The most anchors a map takes (one half of the exchange record's list).
    static constexpr uint32_t MAX_ANCHORS = VIO::SLAMMapperData::ANCHOR_HALF;

    VIOMapping();
    // Offers the map to the map IO when saving is on, closes the JSON log and
    // releases the mapper, whose threads stop with its last reference.
    ~VIOMapping() override;
    VIOMapping(const VIOMapping&) = delete;
    VIOMapping& operator=(const VIOMapping&) = delete;

    // Loads the calibration from the configuration into the bridge's cameras
    // and continues with them.
    bool init(const Attr_Init_In& in) override;
    // False when a configuration value is present but unparsable, and when the
    // mapper cannot register as a map client; once per bridge.
    bool init(const Attr_Init_In& in, const VIO::FullStereoCameraCalibration& cams) override;
    // One tracked frame: a new map when the tracker asks for one, the frame's
    // statistics, sightings and removals against the latest map copy, the IMU
    // preintegration, the keyframe's submission to the keyframe creator, the
    // map points and anchors offered to the tracker, and the frame dump.
    void postTrack(const Attr_PostTrack_In& in) override;
    void getMapperCondition(const Attr_GetMapperCondition_In& in, Attr_GetMapperCondition_Out& out) override;
    // False, with the cloud unchanged, without a mapper.
    bool updatePointCloud(VIO::PointCloud& cloud, const AR::Math::Matrix<float, 3, 3>& rotation) override;

    // Set-up.
    bool readConfiguration(const AR::Common::ConfigNode& node);
    // True when both map clients are registered.
    bool initMapper();
    virtual bool createMap();
    virtual bool startNewMap();
    void setRelocatorFeatureDatabase(AR::Common::SmartPtr<Relocator::IFeatureDatabase> db);
    // The relocator's loop detector, handed to the mapper with every new map;
    // set before init.
    void setLoopDetector(const AR::Common::SmartPtr<Relocator::ILoopDetector>& detector);
    const AR::Common::SmartPtr<Relocator::ILoopDetector>& getLoopDetector() const { return loopDetector; }

    // Anchors of the current map; the change is a map command. InvalidId when
    // there is no map or the map would exceed MAX_ANCHORS with the anchors
    // still queued.
    uint32_t addAnchor(const AR::Math::SE3<float>& pose);
    void removeAnchor(unsigned int anchorId) const;

    bool isMapperIdle() const;
    bool isNewKeyframeAdded(const SLAM::Map& map);
    // The result of the map IO's save (true when saving is off).
    bool saveMap(const AR::Common::String& path, const AR::Common::String& prefix);
    uint32_t computeDebugMapDumpSize(bool flag);
    uint32_t writeDebugMapDump(AR::Common::ArrayView<unsigned char>& buffer, bool flag);
    uint32_t computeAnchorsDumpSize();
    uint32_t writeAnchorsDump(AR::Common::ArrayView<unsigned char>& buffer);

    void reset();
    virtual void deinitMapper();

    // Post-track and keyframe submission (post-track thread).
    // Whether a keyframe the tracker selected is added, with the large-map
    // test on: every keyframeSteps-th while the map has room.
    bool procLargeMapCreationTest(bool addKeyframe);
    void procTrackingResults(const Attr_PostTrack_In& in, const SLAM::Map& map, bool addKeyframe,
                             KeyframeCreatorCommand_SelectorVector& selectors);
    void procIMUPreintegration(const Attr_PostTrack_In& in);
    // Drops the earlier preintegrations that one since a newer keyframe of
    // the map copy makes needless.
    void dropSupersededPreintegrations(const SLAM::Map& map);
    void procAddKeyframe(const Attr_PostTrack_In& in, bool addKeyframe, KeyframeCreatorCommand_SelectorVector& selectors);
    // The keyframe creator's pyramid of pyramidIn, stamped with frameTimestamp:
    // a copy when it already has the creator's levels, else rebuilt from level 0.
    void setupPyramid(const SLAM::ImagePyramid& pyramidIn, const AR::Common::TimeStamp& frameTimestamp,
                      SLAM::ImagePyramid& pyramid) const;

    // Tracking results for the mapper (post-track thread).
    // One camera's features: the map points' statistics, the sightings and
    // the removal list handed back with the map copy.
    virtual bool makeMapUpdateData(const VIO::Results& results, const VIO::FeatureDataVIOtoSLAM& features,
                                   const SLAM::Map& map, int frameIndex, int cameraIndex);
    // One camera's features as the tracking results of the selector command.
    bool makeOnlyTrackingResults(const VIO::Results& results, const VIO::FeatureDataVIOtoSLAM& features,
                                 const SLAM::Map& map, const MapPointManager::NEW_MAP_POINT_CHECK_MODE& mode,
                                 SLAM::KeyframeCreatorCommand_Selector& selector, size_t cameraIndex);
    // More than MIN_NEW_MAP_POINTS distinct point ids over the cameras.
    bool hasEnoughNewMapPoints(const VIO::FeatureDataVIOtoSLAMVector& features,
                               const MapPointManager::NEW_MAP_POINT_CHECK_MODE& mode, size_t numCameras);
    // The map initialiser's request and correspondences of each camera, from
    // the tracker's 3-D points and their observations.
    bool initializeUsingExternalPoseFromTarget(const VIO::Results& results, const VIO::FeatureDataVIOtoSLAMVector& features,
                                               const MapPointManager::NEW_MAP_POINT_CHECK_MODE& mode,
                                               CorrespondenceVectorVector& correspondenceVecs,
                                               KeyframeCreatorCommand_MapInitializerVector& requests,
                                               size_t numCamerasToUse);

    // Map data for the tracker (post-track thread).
    void procPopulateMapperData(const Attr_PostTrack_In& in, const SLAM::Map& map);
    void populateSliceFeatures(const SLAM::Map& map, const AR::Math::SE3<float>& pose, VIO::SLAMMapperData& record);
    bool extractObservation(VIO::Observation& observation, const SLAM::Keyframe& keyframe,
                            const SLAM::MapPoint::Observation& mapPointObservation, uint32_t mapPointId);
    // The latest copy of the current map for the bridge's client; null (with
    // the ERROR line) when none is available.
    const SLAM::Map* getSLAMMap();
    // Gives a copy of getSLAMMap back, with the frame's removal list and
    // sightings and the inverse of the camera pose when withLists; the lists
    // are then emptied.
    void returnMap(const SLAM::Map*& map, const AR::Math::SE3<float>* pose, bool withLists);
    void logMapperStats(const Attr_PostTrack_In& in, const SLAM::Map& map);
    void logResultsToJSON(int64_t timestamp);

    // Map data for the tracker (camera thread).
    void retrieveMapperData(Attr_GetMapperCondition_Out& out);
    bool isPoseChanged(const AR::Math::SE3<float>& pose) const;

    // State, for the mapper client and the tests.
    const SLAM::Config_Vesko& getConfig() const { return configVesko; }
    const VIO::FullStereoCameraCalibration& getCameras() const { return fullCameras; }
    SLAM::Mapper::Mapper* getMapper() const { return mapper.get(); }
    MapClientId getClientId() const { return clientId; }
    MapClientId getConditionClientId() const { return conditionClientId; }
    SLAM::SourceMap* getCurrentSourceMap() const { return currentSourceMap; }
    float getPixelNoiseVariance() const { return pixelNoiseVariance; }
    bool isMappingStarted() const { return mappingStarted.load(std::memory_order_acquire); }
    bool isLogToJSON() const { return logToJSON; }
    bool isJsonLogOpen() const { return jsonLogFile != nullptr; }
    bool isSaveMapEnabled() const { return saveMapEnabled; }
    const AR::Common::String& getSaveMapPath() const { return saveMapPath; }
    const AR::Common::String& getSaveMapPrefix() const { return saveMapPrefix; }
    bool hasMapIO() const { return mapIO.get() != nullptr; }
    const SLAM::KPI& getKPI() const { return kpi; }
    const ObservationCache& getObservationCache() const { return temporaries.observationCache; }
    MapPointManager& getMapPointManager() { return mapPointManager; }
    const AR::Common::Vector<int>& getRejectedMapPointIds() const { return rejectedMapPointIds; }
    const AR::Common::Vector<int>& getSliceKfIds() const { return sliceKfIds; }
    const SLAM::Mapper::MapManager::IndexVector& getMapPointRemovalList() const { return mapPointRemovalList; }
    const SLAM::MapPoint::SightingVector& getSightings() const { return sightings; }
    uint32_t getLastMapRevision() const { return lastMapRevision; }
    bool isSlicePopulated() const { return slicePopulated; }
    const AR::Math::SE3<float>& getLastSlicePose() const { return lastSlicePose; }
    uint32_t getNumMapPointsPending() const { return numMapPointsPending.load(std::memory_order_acquire); }
    uint32_t getNumAnchorsPending() const { return numAnchorsPending.load(std::memory_order_acquire); }
    const SLAM::FrameInfo& getFrameInfo() const { return frameInfo; }
    const SLAM::IMUPreintegrator::Ptr& getIMUPreintegrator() const { return imuPreintegrator; }
    const AR::Common::Vector<SLAM::IMUPreintegrator::Ptr>& getEarlierPreintegrators() const {
        return earlierPreintegrators;
    }
    uint32_t getLargeMapFrameCounter() const { return largeMapFrameCounter; }
    const AR::Math::Vec3F& getPreviousVelocity() const { return previousVelocity; }
    const VIOMappingTemporaries& getTemporaries() const { return temporaries; }
    // Of the condition path's own map return, in milliseconds.
    float getConditionReturnMapTime() const { return conditionReturnMapTime; }

protected:
    // A bridge that names itself so in its log lines.
    explicit VIOMapping(const char* name);

    // The steps a bridge of another tracker makes its own.
    // The SLAM record once the tracker's keys are read, before the mapper is built.
    virtual void adjustConfiguration() {}
    // Whether init fails when the first map cannot be created.
    virtual bool needsMapToStart() const { return false; }
    // The selector's tracking results of one camera of the post-track input.
    virtual bool makeSelectorTrackingResults(const Attr_PostTrack_In& in, const SLAM::Map& map,
                                             const MapPointManager::NEW_MAP_POINT_CHECK_MODE& mode,
                                             SLAM::KeyframeCreatorCommand_Selector& selector, size_t cameraIndex);
    virtual bool hasEnoughToStartMapping(const VIO::FeatureDataVIOtoSLAMVector& features,
                                         const MapPointManager::NEW_MAP_POINT_CHECK_MODE& mode, size_t numCameras);
    virtual bool makeMapInitializerRequests(const VIO::Results& results, const VIO::FeatureDataVIOtoSLAMVector& features,
                                            const MapPointManager::NEW_MAP_POINT_CHECK_MODE& mode,
                                            CorrespondenceVectorVector& correspondenceVecs,
                                            KeyframeCreatorCommand_MapInitializerVector& requests,
                                            size_t numCamerasToUse);
    // A population begins on this copy, hands over the map point of this id
    // (in the map's order), and its points are published into the record.
    virtual void beginPopulation(const SLAM::Map& /*map*/) {}
    virtual void mapPointHandedOver(uint32_t /*id*/) {}
    virtual void publishMapPoints(VIO::SLAMMapperData& /*record*/) {}
    // The level of the line that ends a population of count points.
    virtual int populationLineLevel(uint32_t count) const;
    // The map's revisions on a post-track while mapping has started.
    virtual void logMapRevisions(const SLAM::Map& map);

    // Steps the bridges share.
    // Whether the map copy takes statistics (the source map is initialised and
    // the camera exists); step: 1 when the copy carries a new keyframe.
    bool beginMapUpdate(const SLAM::Map& map, int cameraIndex, uint32_t& step);
    // Empties the working lists of the tracking results.
    void clearTrackingTemporaries();
    // The map points in view of the camera at cameraPose that no feature
    // named (not in IDsinVIO), with their depths.
    void collectUntestedVisibleMapPoints(const SLAM::Map& map, const SLAM::Pose& cameraPose,
                                         const VIO::IntrinsicCamera& camera, float& depthSum, uint32_t& depthCount);
    // The selector's tracking results from the working lists.
    void finishTrackingResults(SLAM::KeyframeCreatorCommand_Selector& selector, const VIO::IntrinsicCamera& camera,
                               const SLAM::Pose& cameraPose, uint32_t numObserved, float meanDepth,
                               uint32_t candidateCount, float meanCandidateDepth);
    // The map initialiser's inputs checked (with the INFO line): the number of
    // cameras to make requests for; IDsinVIO emptied.
    size_t beginMapInitializerRequests(const VIO::FeatureDataVIOtoSLAMVector& features,
                                       const CorrespondenceVectorVector& correspondenceVecs,
                                       const KeyframeCreatorCommand_MapInitializerVector& requests,
                                       size_t numCamerasToUse);
    // The request of one camera before and after its correspondences.
    void setUpMapInitializerRequest(const VIO::Results& results, size_t cameraIndex,
                                    SLAM::ModelCorrespondenceVector& correspondences,
                                    SLAM::KeyframeCreatorCommand_MapInitializer& request) const;
    void finishMapInitializerRequest(SLAM::KeyframeCreatorCommand_MapInitializer& request) const;
    const char* name() const { return bridgeName; }

    // Registers one map client at the mapper's map manager.
    virtual MapClientId registerMapClient(const char* name);
    // For the post-track work that builds the map's first keyframe and fills
    // the frame's lists.
    void setMappingStarted(bool started) { mappingStarted.store(started, std::memory_order_release); }
    SLAM::Mapper::MapManager::IndexVector& mapPointRemovals() { return mapPointRemovalList; }
    SLAM::MapPoint::SightingVector& mapPointSightings() { return sightings; }
    // The keyframe's images and commands to the mapper's keyframe creator;
    // the new keyframe's id, invalid when none was made. pyramids: numPyramids
    // of them. Tests see the submission here.
    virtual SLAM::KeyframeId executeKeyframeCreatorCommands(const SLAM::ImagePyramid* pyramids, uint32_t numPyramids,
                                                            const KeyframeCreatorCommand_MapInitializerVector& requests,
                                                            const KeyframeCreatorCommand_SelectorVector& selectors);

protected:
    // Counts the anchor commands the bridge queued and the mapper has not yet
    // started; the mapper starts a command with the source-map mutex held, so
    // the count read under that mutex matches the map's anchors.
    class AnchorCommandCounter : public SLAM::Mapper::MapCommandSubscriber {
    public:
        AnchorCommandCounter() : queued(0) {}
        void onMapCommandStart(SLAM::Mapper::MapCommand*) override { queued.fetch_sub(1); }
        void onMapCommandFinish(SLAM::Mapper::MapCommand*, int) override {}
        std::atomic<int> queued;
    };

    // A mapper, a registered client and a map.
    bool isRunning() const;
    // A statistics update of the map point followed by the removal check.
    void updateStatisticsAndCheckRemoval(const SLAM::MapPoint* mapPoint, const AR::Math::Vec3F& position,
                                         const AR::Math::Vec2F& measurement, const VIO::Results& results,
                                         int cameraIndex, int frameIndex, bool tracked, bool tested, uint32_t step);
    // The unit vector from position to the camera of the results.
    void appendSighting(uint32_t mapPointId, const AR::Math::Vec3F& position, const VIO::Results& results);
    const SLAM::Map* checkOutMap(MapClientId client);
    // extractObservation; with holdsCachedPatches the observation already
    // holds the patches a cache hit would copy.
    bool fillObservation(VIO::Observation& observation, const SLAM::Keyframe& keyframe,
                         const SLAM::MapPoint::Observation& mapPointObservation, uint32_t mapPointId,
                         bool holdsCachedPatches);
    // What became of a keyframe the tracker selected.
    enum KeyframeSubmission { KEYFRAME_SUBMITTED, KEYFRAME_NOT_SUBMITTED, KEYFRAME_DROPPED };
    // The keyframe's pyramids, requests and selector commands to the keyframe
    // creator; KEYFRAME_DROPPED (no frame dump) for too many pyramids.
    KeyframeSubmission submitKeyframe(const Attr_PostTrack_In& in, KeyframeCreatorCommand_SelectorVector& selectors);
    // The ERROR line of a missing copy.
    void logNoMap();
    void closeJsonLog();
    void writeJsonDataLine(int64_t timestamp, uint32_t index);
    void writeJsonAnchorsLine(int64_t timestamp);

    const char* bridgeName;
    SLAM::Config_Vesko configVesko;
    VIO::FullStereoCameraCalibration fullCameras;
    SLAM::KPI kpi;
    AR::Common::SmartPtr<SLAM::Mapper::MapperKPILogger> kpiLogger;
    AR::Common::SmartPtr<SLAM::Mapper::Mapper> mapper;
    MapClientId clientId;
    MapClientId conditionClientId;
    KeyframeSelectorHelper keyframeSelectorHelper;
    MapPointManager mapPointManager;
    SLAM::Mapper::MapManager::IndexVector mapPointRemovalList;
    SLAM::MapPoint::SightingVector sightings;
    AR::Common::SmartPtr<SLAM::IMUPreintegrator> imuPreintegrator;
    // The preintegrations since earlier keyframes, oldest first, integrating
    // on beside imuPreintegrator. A keyframe's id comes back before the mapper
    // has decided on it, and the mapper may still refuse it: the next keyframe
    // is handed the preintegration since the newest keyframe the map is known
    // to hold, so that its inertial term joins two keyframes of the map.
    AR::Common::Vector<AR::Common::SmartPtr<SLAM::IMUPreintegrator>> earlierPreintegrators;
    AR::Common::Vector<int> rejectedMapPointIds;
    SLAM::SourceMap* currentSourceMap;
    // Held while the current map is replaced and while the condition path
    // uses it.
    mutable AR::Common::Mutex currentMapMutex;
    // The condition path's last answer whether the current map is
    // initialised (under currentMapMutex).
    bool conditionMapInitialized;
    // The post-track path's last answer whether the current map is
    // initialised (false again when a map is made).
    std::atomic<bool> updateMapInitialized;
    float pixelNoiseVariance;
    SLAM::FrameInfo frameInfo;
    std::atomic<bool> mappingStarted;
    int32_t lastSourceMapPointCount;
    int32_t lastKeyframeCounter;
    AR::Common::SmartPtr<Relocator::IFeatureDatabase> relocatorFeatureDatabase;
    AR::Common::SmartPtr<Relocator::ILoopDetector> loopDetector;
    SLAM::SLAMWriter frameDumpWriter;
    bool saveMapEnabled;
    AR::Common::String saveMapPath;
    AR::Common::String saveMapPrefix;
    AR::Common::SmartPtr<SLAM::SourceMapBinaryIO> mapIO;
    FILE* jsonLogFile;
    bool logToJSON;
    bool jsonHeaderWritten;
    AR::Common::Timing stopwatch;
    // The condition path's own.
    AR::Common::Timing conditionStopwatch;
    float conditionReturnMapTime;
    AR::Common::SmartPtr<AnchorCommandCounter> anchorCommands;
    // Hand-over of the map data: the halves the post-track fills next and the
    // counts it filled; a count is published with release and taken with
    // acquire, and its half is not written while it is not 0.
    uint32_t mapPointsOffset;
    std::atomic<uint32_t> numMapPointsPending;
    // The loop-closure revision of the copy of the last population, published
    // with its points: a tracker takes a change as the map moved by a closing.
    int32_t populatedLoopClosureRevision;
    uint32_t anchorsOffset;
    std::atomic<uint32_t> numAnchorsPending;
    VIOMappingTemporaries temporaries;
    uint32_t lastMapRevision;
    bool slicePopulated;
    AR::Math::SE3<float> lastSlicePose;
    AR::Common::Vector<int> sliceKfIds;
    // The removal list as the frame dump writes it.
    SLAM::MapPointUniqueIdVector dumpRemovalIds;
    // Scratch of the JSON log's anchors line.
    SLAM::Map::AnchorVector jsonAnchors;
    // Of the large-map test and of the preintegration's velocity reset: the
    // bridge's own, so that a second bridge does not feed this one.
    uint32_t largeMapFrameCounter;
    AR::Math::Vec3F previousVelocity;
    // Per slot of the record, the cached observation whose patches it holds
    // (invalid when unknown), and the record they describe.
    AR::Common::Vector<ObservationCache::ObsCacheStruct::Key> slotKeys;
    const VIO::SLAMMapperData* slotKeysRecord;
};

}  // namespace VIOMap

#endif
