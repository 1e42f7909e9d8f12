// The owner of the mapper's source maps and of what other threads need to use
// them safely. Per map it keeps a record: the source map, a pool of five
// read-only copies that tracker clients check out and return, what the tracker
// fed back (points to turn into outliers, sightings, tracked points, its pose)
// and the revisions seen by the last change check. It also keeps the registry
// of map clients (one bit each) and saves and loads maps.
//
// Maps are looked up by the name of their id alone: a map keeps its record when
// it is cleared and its generation rises.
//
// Locks: the list lock (sourceMapMetaMutex) before a record's pool lock before
// its removal or sightings lock; the camera-pose lock is taken alone; the client
// lock guards only the client registry.
#ifndef SLAM_MAPPER_MAPMANAGER_H
#define SLAM_MAPPER_MAPMANAGER_H

#include "SLAM/Mapper/MapManager/IMapObserver.h"
#include "SLAM/Mapper/MapManager/MapManagerThreadObjectInterface.h"

#include "SLAM/common/Camera.h"
#include "SLAM/config/Config_Vesko.h"
#include "SLAM/mapfiles/ISourceMapIO.h"
#include "SLAM/map/KPI.h"
#include "SLAM/trackermap/Map.h"
#include "SLAM/trackermap/MapCopier.h"
#include "SLAM/common/MapId.h"
#include "SLAM/common/MapIdentifiers.h"
#include "SLAM/map/MapInfo.h"
#include "SLAM/trackermap/MapPoint.h"
#include "SLAM/map/MapVoter.h"
#include "SLAM/common/Pose.h"
#include "SLAM/map/SourceKeyframe.h"
#include "SLAM/map/SourceMap.h"
#include "SLAM/map/SourceMapPoint.h"
#include "SLAM/map/SourceMapSlice.h"
#include "SLAM/mapfiles/SourceMapX3DExport.h"

#include "AR/Common/ArrayView.h"
#include "AR/Common/FlatMap.h"
#include "AR/Common/LoggingMutex.h"
#include "AR/Common/Mutex.h"
#include "AR/Common/Path.h"
#include "AR/Common/RefCounterT.h"
#include "AR/Common/RuntimeUniqueStringId.h"
#include "AR/Common/SmartPtr.h"
#include "AR/Common/String.h"
#include "AR/Common/TimeStamp.h"
#include "AR/Common/Timing.h"
#include "AR/Common/Vector.h"

#include <cstdint>
#include <memory>
#include <utility>

namespace SLAM {
namespace Mapper {

class Mapper;
class MapperKPILogger;

class MapManager : public AR::Common::RefCounterT<AR::Common::RefCounterHelper::AccessProtector_ThreadSafe>,
                   public MapManagerThreadObjectInterface {
public:
    // A client is one bit, so that the holders of a copy fit one word.
    typedef uint32_t MapClientId;
    static constexpr MapClientId CLIENT_INVALID = 0xFFFFFFFFu;
    // Map-point unique ids the tracker wants turned into outliers.
    typedef AR::Common::Vector<uint32_t> IndexVector;

    static constexpr uint32_t MAP_POOL_SIZE = 5;
    enum MAP_STATUS : uint8_t { MAP_AVAILABLE = 0, MAP_BEING_COPIED = 1, MAP_CHECKED_OUT = 2 };

    // What the last change check saw of a map's keyframes and map points.
    struct MapDataRevisions {
        template <class REVISION>
        struct RevisionHolder {
            RevisionHolder() : revision(), seen(0) {}
            RevisionHolder(const REVISION& r, uint8_t s) : revision(r), seen(s) {}
            REVISION revision;
            uint8_t seen;
        };
        AR::Common::FlatMap<uint16_t, RevisionHolder<SourceKeyframe::Revision> > keyframeRevisions;
        AR::Common::FlatMap<uint32_t, RevisionHolder<SourceMapPoint::Revision> > mapPointRevisions;
    };

    // The record of one map, shared by reference count: the list holds one
    // reference and every operation working on it outside the list lock another.
    class SourceMapMeta : public AR::Common::RefCounterT<AR::Common::RefCounterHelper::AccessProtector_ThreadSafe> {
    public:
        struct MapPoolEntry {
            MapPoolEntry() : status(MAP_AVAILABLE), clients(0) {}
            std::unique_ptr<Map> map;
            uint8_t status;
            uint32_t clients;
        };

        // A new empty source map (a generated name when id is null) and five
        // empty copies; the three feedback locks get the configured thresholds.
        SourceMapMeta(Config_Vesko& config, const AR::Common::RuntimeUniqueStringId* id);
        ~SourceMapMeta() override;
        SourceMapMeta(const SourceMapMeta&) = delete;
        SourceMapMeta& operator=(const SourceMapMeta&) = delete;

        // A copy of it is checked out (pool lock held).
        bool hasCheckedOutCopy() const;

        MapPoolEntry mapPool[MAP_POOL_SIZE];
        AR::Common::LoggingMutex mapPoolMutex;
        // What the mapper's last copy saw of the source map, for the clients'
        // returns (pool lock): they must not read the map the mapper changes.
        uint16_t copiedGeneration;
        uint32_t copiedNumKeyframes;
        IndexVector removalList;
        AR::Common::LoggingMutex mapPointRemovalMutex;
        MapPoint::SightingVector mapPointSightings;
        MapPointIdVector recentlyTrackedMapPoints;
        // The checks' vote result (sightings lock).
        MapVoter::KeyframeCounts votedKeyframeCounts;
        AR::Common::LoggingMutex mapPointSightingsMutex;
        Pose cameraPose;
        AR::Common::LoggingMutex cameraPoseMutex;
        SourceMap* sourceMap;
        bool active;
        MapDataRevisions mapDataRevisions;
    };
    typedef AR::Common::SmartPtr<SourceMapMeta> SourceMapMetaPtr;

    // mapper gives the command scheduler; kpiLogger and kpi may be null.
    MapManager(Mapper* mapper, MapperKPILogger* kpiLogger, KPI* kpi, Config_Vesko& config);
    ~MapManager() override;
    MapManager(const MapManager&) = delete;
    MapManager& operator=(const MapManager&) = delete;

    bool init();
    // Drops the list's records; a map goes when its last user lets go.
    void shutDown();

    // Map records.
    virtual SourceMap* createSourceMap(const AR::Common::RuntimeUniqueStringId* id);
    virtual bool isSourceMapActive(const MapId& id);
    virtual void getMapIds(AR::Common::Vector<MapId>& ids);
    // Valid only while the map is not destroyed.
    const SourceMap* getSourceMap(const MapId& id) const override;
    SourceMap* getSourceMap(const MapId& id) override;
    bool clearSourceMap(const MapId& id) override;
    bool saveMap(ISourceMapIO::Ptr io, const MapId& id, const AR::Common::Path& path,
                 bool writeReferenceMap) override;
    // Unless keepContent, empties the map first and copies it afterwards.
    bool loadMap(ISourceMapIO::Ptr io, SourceMap* map, const AR::Common::Path& path, const Camera& camera,
                 const AR::Common::String& name, bool keepContent) override;
    bool activateSourceMap(const MapId& id) override;
    bool deactivateSourceMap(const MapId& id) override;
    bool destroySourceMap(const MapId& id) override;
    bool activateSourceMap(SourceMap* sourceMap);
    // Neither locks nor takes a reference: not while maps are created or destroyed.
    SourceMapMeta* getSourceMapDetails(const MapId& id);

    // Getters: false (output untouched) for an unknown map.
    bool getSourceMapSize(const MapId& id, MapSize& size);
    bool getSourceMapKeyframeStats(const MapId& id, KeyframeStats& stats);
    bool getSourceMapInfo(const MapId& id, MapInfo& info);
    bool isSourceMapInitialized(const MapId& id, unsigned int mode);
    // A fresh keyframe unique id; the invalid one for an unknown map.
    KeyframeId::UniqueId getKeyframeUniqueId(const MapId& id);
    // The invalid keyframe unique id for an unknown map.
    int getActiveKeyframeGroupId(const MapId& id);

    // Cameras. A non-empty view replaces the map's cameras; the revision rises
    // either way. An unknown map is ignored.
    void setCameras(const MapId& id, const AR::Common::ArrayView<Camera>& cameras);
    bool getCamera(const MapId& id, Camera& camera, int cameraIdx);

    // Clients: 1, 2, 4, ... 0x80000000, then CLIENT_INVALID.
    MapClientId registerMapClient(const AR::Common::String& name);
    // "INVALID", the name, or "UNKNOWN CLIENT"; takes no lock (clients
    // register before any of them runs).
    const char* getClientName(MapClientId id) const;

    // Copies for tracker clients. A client holds at most one copy of a map and
    // reads it without locks until it gives it back.
    // timeStamp > 0 asks for the copy of exactly that time stamp while the pool
    // holds it; else the newest. value: the source map's structure change
    // counter as the copy carries it.
    const Map* getLatestMap(const MapId& id, MapClientId client, unsigned int& value,
                            AR::Common::TimeStamp timeStamp);
    // Gives a copy back with what the tracker learnt (each may be null);
    // checkForUpdate lets the call decide whether a new copy is due.
    bool returnMap(MapClientId client, const Map* map, const IndexVector* removalIds,
                   const MapPoint::SightingVector* sightings, const Pose* pose, bool checkForUpdate);
    // Mapper thread: a fresh copy into the oldest available entry; false when
    // none was made.
    bool updateMapCopy(const MapId& id);
    void checkIfSliceNeedsUpdateBasedonPose(const Map* map, const Pose& pose);
    void checkIfMapCopyNeedsUpdate(const MapId& id);
    bool setRecentlyTrackerMapPoints(const MapId& id, const UInt32Vector& ids);
    bool applyMapPointRemovalList(SourceMapMeta* meta);
    bool applyMapPointSightings(SourceMapMeta* meta);

    // Change checks, mapper thread.
    void checkForMapChanges(MapObserverVector& observers);
    // The keyframes the tracker uses now, from the points it reported last.
    void getMostActiveKeyframes(const MapId& id, SourceMapSlice& slice);

    const MapCopier& getMapCopier() const { return *mapCopier; }

    // The keyframe with the greatest unique id, with its slot (the first met
    // on a tie); the invalid id for a map without keyframes.
    static KeyframeId newestKeyframe(const SourceMap& map);

private:
    typedef AR::Common::Vector<SourceMapMetaPtr> RecordVector;
    typedef std::pair<unsigned int, AR::Common::String> ClientName;
    typedef AR::Common::Vector<ClientName, AR::Common::VectorGrowConstant<16> > ClientNameVector;

    // The first record whose map's name equals id's (list lock held), or null.
    SourceMapMeta* findRecord(const MapId& id) const;
    // findRecord under the list lock with a reference taken.
    SourceMapMetaPtr lockedFind(const MapId& id, const char* caller);
    // A retired record (destroyed while a copy was out) whose pool holds map
    // (list lock held), or null.
    SourceMapMeta* findRetired(const Map* map) const;
    // Keeps a record that leaves the list while a copy is out (list lock held).
    void retireIfCheckedOut(const SourceMapMetaPtr& record);
    // Lets a retired record go once its last copy came back.
    void dropRetiredWhenReturned(const SourceMapMetaPtr& record);
    const ClientName* findClient(MapClientId id) const;
    void scheduleCopy(const char* caller);
    // The two checks of a returned copy, on the record of its source map.
    void checkCopyNeedsUpdate(const SourceMapMetaPtr& record);
    void checkSliceNeedsUpdate(const SourceMapMetaPtr& record, const Pose& pose);
    // The horizontal field of view of camera 0, in degrees.
    static float angleLimit(const SourceMap& map);
    KeyframeId poseClosestKeyframe(SourceMapMeta& record);
    void copyInto(SourceMapMeta& record, Map& copy);
    void checkMapChanges(SourceMapMeta& record, MapObserverVector& observers);

    Config_Vesko::MapperSettings::MapManagerSettings* settings;
    Config_Vesko& config;
    RecordVector records;
    // Destroyed maps whose copies are still out; kept until they come back.
    RecordVector retiredRecords;
    mutable AR::Common::LoggingMutex sourceMapMetaMutex;
    AR::Common::Timing copyTiming;
    MapperKPILogger* kpiLogger;
    std::unique_ptr<MapCopier> mapCopier;
    // Mapper-thread scratch of updateMapCopy.
    MapVoter::KeyframeCounts votedKeyframeCounts;
    MapPointIdVector recentlyTrackedMapPoints;
    Mapper* mapper;
    AR::Common::Mutex clientMutex;
    uint32_t nextClientId;
    ClientNameVector clientNames;
    KPI* kpi;
    SourceMapX3DExport revisionExport;
    AR::Common::Vector<MapId> knownMapIds;
    // Mapper-thread scratch of the change check.
    AR::Common::Vector<MapId> currentMapIds;
    AR::Common::Vector<uint8_t> knownMapIdTaken;
    IMapObserver::KeyframeVector updatedKeyframes;
    IMapObserver::MapPointVector addedMapPoints;
    IMapObserver::MapPointVector updatedMapPoints;
    IMapObserver::MapPointUniqueIdVector removedMapPointIds;
};

}  // namespace Mapper
}  // namespace SLAM

#endif
