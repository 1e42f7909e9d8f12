/*
 * Converts between a live SourceMap and SourceMapIOData, a flat record that can be written to a
 * stream and read back. Loading parses a whole file into a fresh record, checks it, builds it into
 * a scratch map and only then replaces the content of the real map. Dumping goes the other way:
 * the map is copied into the record, serialised into a cached string and copied to the caller's
 * buffer. The record, the string and a key that tells which map state the string stands for are
 * shared by the map and anchor dumps, so one kind of dump displaces the other.
 */
#include "SLAM/mapfiles/SourceMapBinaryIO.h"

#include "SLAM/map/SourceAnchor.h"
#include "SLAM/map/SourceKeyframe.h"
#include "SLAM/map/SourceMap.h"
#include "SLAM/map/SourceMapPoint.h"

#include "AR/CV/Image/ImageStack.h"
#include "AR/Common/FileSystem.h"
#include "AR/Common/InFile.h"
#include "AR/Common/InStreamBuffer.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/Map.h"
#include "AR/Math/Rotation.h"
#include "AR/Math/SO3.h"

#include <cstring>
#include <functional>
#include <istream>
#include <ostream>
#include <streambuf>
#include <vector>

namespace SLAM {

namespace {

// Appends everything written to a string the caller keeps, so a dump reuses the
// string's capacity from one serialisation to the next.
class StringAppendBuffer : public std::streambuf {
public:
    // No put area is set up, so characters go straight to xsputn or overflow and nothing is left
    // to flush. The string must outlive this buffer.
    explicit StringAppendBuffer(std::string& target) : bytes(target) {}

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        bytes.append(s, static_cast<size_t>(n));
        return n;
    }
    // Takes single characters. An eof argument appends nothing but still reports success.
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) bytes.push_back(traits_type::to_char_type(c));
        return traits_type::not_eof(c);
    }

private:
    std::string& bytes;
};

// r is a rotation vector whose direction is the axis and whose length is the angle in radians.
// This undoes the SO3 ln used when the record was made.
Pose poseFrom(const AR::Math::Vec3F& r, const AR::Math::Vec3F& t) {
    return Pose(AR::Math::SO3<float>::exp(r), t);
}

// Copies the first level of a keyframe's camera image into the record.
void copyFirstLevel(const SourceKeyframe& keyframe, SourceMapIOData::Keyframe& record) {
    const SourceKeyframe::ImageStackPtr& stack = keyframe.getCameraImage();
    // A keyframe without a camera image is normal and leaves the record's image fields untouched.
    // A stack that exists but has no levels is logged.
    if (!stack) return;
    if (stack->size() == 0) {
        AR::Common::logError("cameraImage->size() > 0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return;
    }
    const AR::CV::ImageStack::Level& level = (*stack)[0];
    record.levelWidth = level.size().getItem(0);
    record.levelHeight = level.size().getItem(1);
    AR::CV::ImageStack::copyLevel(level, record.image);
}

}  // namespace

SourceMapBinaryIO::SourceMapBinaryIO() {}

SourceMapBinaryIO::~SourceMapBinaryIO() {}

// The given path names a directory. The file name is added to a copy, so the caller's path stays
// as it was.
bool SourceMapBinaryIO::saveMap(const AR::Common::Path& path, const SourceMap& map, bool outputImages, bool) {
    AR::Common::Path file(path);
    file.append("/map.bin");
    return saveMap(file, map, outputImages);
}

bool SourceMapBinaryIO::saveMap(const AR::Common::Path&, const SourceMap&, bool) { return false; }

bool SourceMapBinaryIO::logMapRevision(const char*, const SourceMap*) { return false; }

// Fills data from the map. With anchorsOnly just the anchor list is renewed, and the other parts
// of data keep what an earlier call left there, so they must not be read as the state of this map.
bool SourceMapBinaryIO::createSourceMapIODataFromSourceMap(const SourceMap& map, SourceMapIOData& data,
                                                           bool withImages, bool anchorsOnly) {
    if (!anchorsOnly) {
        const SourceKeyframeVectorWithUniqueId& keyframes = map.getKeyframeSet().getKeyframes();
        const SourceMapPointVectorWithUniqueId& points = map.getMapPointSet().getMapPoints();
        data.revision = static_cast<int32_t>(map.getMapRevision());
        data.scale = map.getMapScaleFactor();
        data.numMapPoints = points.size();
        data.numInlierMapPoints = 0;
        for (SourceMapPointVectorWithUniqueId::const_iterator it = points.begin(); it != points.end(); ++it) {
            if ((*it)->isInlier()) ++data.numInlierMapPoints;
        }
        data.numKeyframes = keyframes.size();

        // One calibration is stored per keyframe, under the keyframe's unique id, because fillMap
        // looks them up by id and not by position. A keyframe without a camera still gets an
        // entry, holding a default camera.
        data.calibrations.clear();
        data.calibrations.reserve(keyframes.size());
        for (SourceKeyframeVectorWithUniqueId::const_iterator it = keyframes.begin(); it != keyframes.end(); ++it) {
            data.calibrations.push_back(SourceMapIOData::KeyframeCalibration());
            SourceMapIOData::KeyframeCalibration& calibration = data.calibrations.back();
            calibration.keyframeIndex = (*it)->getId().uniqueId.get();
            const Camera* camera = (*it)->getIntrinsicCamera();
            if (camera) calibration.camera = *camera;
        }

        data.mapPoints.clear();
        data.mapPoints.reserve(points.size());
        for (SourceMapPointVectorWithUniqueId::const_iterator it = points.begin(); it != points.end(); ++it) {
            const SourceMapPoint& point = **it;
            SourceMapIOData::MapPoint record;
            // The unique id is stored, not the slot. Observations name their point by the same id,
            // which is what joins the two lists again on loading.
            record.index = point.getId().uniqueId.get();
            record.pos = point.getPosition();
            record.normal = point.getPatchNormal();
            record.isInlier = point.isInlier();
            record.isConstant = point.isConstant();
            record.normalStatus = point.getNormalStatus();
            // Only the average of the orientation histogram is kept. On loading it goes back in as
            // one single observation direction, so the spread of the original directions is lost.
            record.oriHistAvg = point.getOrientationHistogram().getAverage();
            data.mapPoints.push_back(record);
        }

        data.keyframes.clear();
        data.keyframes.reserve(keyframes.size());
        for (SourceKeyframeVectorWithUniqueId::const_iterator it = keyframes.begin(); it != keyframes.end(); ++it) {
            const SourceKeyframe& keyframe = **it;
            data.keyframes.push_back(SourceMapIOData::Keyframe());
            SourceMapIOData::Keyframe& record = data.keyframes.back();
            record.index = keyframe.getId().uniqueId.get();
            record.t = keyframe.getPose().translation();
            // The rotation is reduced to three numbers by the logarithm; poseFrom turns them back
            // into a rotation.
            record.r = AR::Math::SO3<float>::ln(keyframe.getPose().rotation());
            record.timeStamp = keyframe.getCreationTimeStamp().getAsNanoSeconds();
            if (withImages) copyFirstLevel(keyframe, record);
        }

        // Observations are collected from the points alone, so each is recorded once although its
        // keyframe refers to it too. The list is grouped by point, in the order of mapPoints.
        data.observations.clear();
        for (SourceMapPointVectorWithUniqueId::const_iterator it = points.begin(); it != points.end(); ++it) {
            const SourceMapPoint& point = **it;
            const SourceMapPoint::ObservationContainer& observations = point.getObservations();
            for (SourceMapPoint::ObservationContainer::const_iterator o = observations.begin();
                 o != observations.end(); ++o) {
                const SourceMapPoint::Observation& observation = **o;
                SourceMapIOData::Observation record;
                record.mapIdx = point.getId().uniqueId.get();
                record.keyframeIdx = observation.keyframeId.uniqueId.get();
                record.posPix = observation.posPix;
                record.posCam = observation.posCam;
                // posCam lies on the plane at depth 1, so the viewing ray is (x, y, 1) scaled to
                // length 1. For posCam (0.75, 0) the length is 1.25 and the direction (0.6, 0,
                // 0.8).
                const AR::Math::Vec3F ray(observation.posCam.getItem(0), observation.posCam.getItem(1), 1.0f);
                const float length = AR::Math::length(ray);
                // Written as a negation so that a NaN length is caught too. The observation is
                // still recorded then, with dirCam at its default.
                if (!(length > 0.0f)) {
                    AR::Common::logError("length>0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
                } else {
                    record.dirCam = ray / length;
                }
                record.inlier = observation.inlier;
                record.invDepth = observation.invDepth;
                data.observations.push_back(record);
            }
        }

        data.trajectory = map.getTrajectory();
    }

    // A copy of the list keeps every anchor alive while it is read.
    const SourceMap::AnchorVector anchors = map.getAnchors();
    // Runs in both modes, since the anchor dump needs this part and nothing else.
    data.anchors.clear();
    data.anchors.reserve(anchors.size());
    for (uint32_t i = 0; i < anchors.size(); ++i) {
        const SourceAnchor& anchor = *anchors[i];
        SourceMapIOData::AnchorData record;
        record.id = anchor.getId().get();
        record.revision = anchor.getRevision();
        record.t = anchor.getPose().translation();
        record.r = AR::Math::SO3<float>::ln(anchor.getPose().rotation());
        data.anchors.push_back(record);
    }
    AR_LOG_DEBUG("# anchors(src) %zu", static_cast<size_t>(anchors.size()));
    AR_LOG_DEBUG("# anchors(tar) %zu", static_cast<size_t>(data.anchors.size()));
    return true;
}

namespace {

// One build of the record into map. A trial build goes into a scratch map and
// only tells whether the map would take the record: it reads no images and
// writes only what refuses the record.
bool fillMap(const SourceMapIOData& data, const Camera& camera, SourceMap& map,
             const SourceMapBinaryIO::ContentOptions& options, bool trial) {
    const char* const loader = options.loader;
    const char* const tail = options.tail;
    // This discards what the map held, which is why replaceContent tries the record on a scratch
    // map first. The counts are turned into signed values here, so they must fit into an int.
    map.clearAndPrepare(data.revision, static_cast<int>(data.numMapPoints), static_cast<int>(data.numKeyframes),
                        data.scale);
    SourceMapPointSet& points = map.getMapPointSet();
    SourceKeyframeSet& keyframes = map.getKeyframeSet();

    for (uint32_t i = 0; i < data.mapPoints.size(); ++i) {
        const SourceMapIOData::MapPoint& record = data.mapPoints[i];
        // A point that cannot be recreated is skipped and does not fail the build by itself. If an
        // observation names it, the lookup further down fails and the record is refused there.
        SourceMapPoint::Ptr point = points.recreateMapPoint(MapPointId::UniqueId(record.index), 0, record.isConstant, true);
        if (!point) {
            if (!trial) AR_LOG_ERROR("%s: Cannot recreate MapPoint with Id %i", loader, static_cast<int>(record.index));
            continue;
        }
        point->incPointRevision();
        point->setPosition(record.pos);
        point->setPatchNormal(record.normal);
        point->addObservationDirection(record.oriHistAvg);
        const uint8_t status = record.normalStatus;
        // Only these status values are accepted; a record with another one, 3 for example, gets
        // status 0.
        const bool known = status == 0 || status == 1 || status == 2 || status == 5 || status == 7 || status == 10;
        point->setNormalStatus(known ? status : 0);
        points.addMapPoint(point);
    }

    // Keyframe id to the calibration record (each id given once).
    AR::Common::Map<uint16_t, uint32_t> calibrations;
    // The key is cut to 16 bits in the same way as the keyframe id below, so both sides of the
    // lookup agree.
    for (uint32_t i = 0; i < data.calibrations.size(); ++i) {
        calibrations[static_cast<uint16_t>(data.calibrations[i].keyframeIndex)] = i;
    }
    // Starting at -1 makes the id counter restart at 0 if the record has no keyframes.
    int largestId = -1;
    AR::Common::ImageConstPtrVector noImages;
    for (uint32_t i = 0; i < data.keyframes.size(); ++i) {
        const SourceMapIOData::Keyframe& record = data.keyframes[i];
        const uint16_t id = static_cast<uint16_t>(record.index);
        // A default pyramid has four levels.
        ImagePyramid pyramid;
        pyramid.setNumLevels(4);
        // Images play no part in whether a record is accepted, so a trial leaves the pyramid
        // without one. In the real build, pyramidOf, if set, supplies the pyramid for the keyframe
        // at position i; otherwise the image stored in the record is used.
        if (!trial) {
            if (options.pyramidOf) {
                options.pyramidOf(i, pyramid);
            } else {
                pyramid.setImage(record.image, false, AR::Common::MEMORY_ALIGNMENT_16);
            }
        }
        const Pose pose = poseFrom(record.r, record.t);
        AR::Common::Map<uint16_t, uint32_t>::const_iterator calibration = calibrations.find(id);
        // Points into the record, or below to the caller's camera. The keyframe does not get this
        // pointer directly but the one that map.keepCamera returns for it.
        const Camera* keyframeCamera =
            calibration != calibrations.end() ? &data.calibrations[calibration->second].camera : nullptr;
        if (!keyframeCamera) {
            if (!trial) {
                AR_LOG_WARNING("%s: Could not find calibration for keyframe with unique id %d - using external "
                               "calibration calibration",
                               loader, static_cast<int>(id));
            }
            keyframeCamera = &camera;
        }
        SourceKeyframe::Ptr keyframe = keyframes.createAndStoreKeyframe(
            pyramid, noImages, nullptr, nullptr, map.keepCamera(*keyframeCamera), 0, pose,
            KeyframeId::UniqueId(id), AR::Common::TimeStamp::fromNanoSeconds(record.timeStamp), true);
        // Unlike a refused point, a refused keyframe ends the build. It is logged in a trial as
        // well, because the trial is then the only build that runs.
        if (!keyframe) {
            AR_LOG_ERROR("%s: Adding keyframe failed. Could not create and store keyframe with index '%d'.%s%s", loader,
                         static_cast<int>(record.index), tail, tail[0] ? "." : "");
            return false;
        }
        if (options.markOffline) keyframe->addFlags(SourceKeyframe::FLAG_OFFLINE);
        if (static_cast<int>(id) > largestId) largestId = id;
    }

    for (uint32_t i = 0; i < data.observations.size(); ++i) {
        const SourceMapIOData::Observation& record = data.observations[i];
        // An observation with the invalid keyframe id belongs to no keyframe and is passed over;
        // it is not an error.
        if (record.keyframeIdx == KeyframeId::INVALID_UNIQUEID.get()) continue;
        const MapPointId pointId{MapPointId::UniqueId(record.mapIdx)};
        // Points and keyframes must all be in place before this loop, because an id that cannot be
        // found refuses the whole record.
        SourceMapPoint* point = points.getMapPoint(pointId);
        if (!point) {
            AR_LOG_INFO("%s: Adding observation failed. Invalid map-point index '%d'.%s", loader,
                        static_cast<int>(record.mapIdx), tail);
            return false;
        }
        const KeyframeId keyframeId{KeyframeId::UniqueId(static_cast<uint16_t>(record.keyframeIdx))};
        SourceKeyframe* keyframe = keyframes.getKeyframe(keyframeId);
        if (!keyframe) {
            AR_LOG_INFO("%s: Adding observation failed. Invalid keyframe ID '%d'.%s", loader,
                        static_cast<int>(record.keyframeIdx), tail);
            return false;
        }
        // The link goes both ways: the point stores the observation and hands out its id, and the
        // keyframe then stores that id together with the point's.
        const ObservationId observation = point->addObservation(keyframe, record.posPix, record.posCam, record.invDepth);
        keyframe->addObservation(SourceKeyframe::Observation(point->getId(), observation, true));
        // The observation is first entered as an inlier on the keyframe and turned into an outlier
        // only when both sides know it, so the map can change the two together.
        if (!record.inlier) map.makeObservationOutlier(point->getId(), observation, keyframe->getId());
    }

    // A list that is not empty makes createSourceMapFromSourceMapIOData refuse the next load as
    // unprocessed.
    map.getLoadedKeyframeIds().clear();
    keyframes.rebuildStats();
    // New keyframes must not reuse a loaded id, so counting goes on after the largest one: with
    // ids 3, 7 and 5 the next is 8.
    keyframes.resetUniqueIdCtr(static_cast<unsigned int>(largestId + 1));
    keyframes.setActiveKeyframeGroupId(keyframes.getLastKeyframeGroupId());
    // Every inlier observation is counted as already bundle adjusted. This has to wait until the
    // outliers are marked, as they would be counted otherwise.
    const SourceMapPointVectorWithUniqueId& loaded = points.getMapPoints();
    for (SourceMapPointVectorWithUniqueId::const_iterator it = loaded.begin(); it != loaded.end(); ++it) {
        (*it)->setNumBundleAdjustedObservations((*it)->getNumInlierObservations());
    }
    // Checked last, once points, keyframes and the links between them are complete. A trial goes
    // through the same check, so an inconsistent record is found before the real map is cleared.
    if (!map.checkIntegrity()) {
        AR_LOG_INFO("%s: Map integrity check failed.%s", loader, tail);
        return false;
    }
    // Anchors and the trajectory cannot cause a refusal, so a trial has its answer here. A caller
    // may also ask for the map content without them.
    if (trial || !options.anchorsAndTrajectory) return true;
    for (uint32_t i = 0; i < data.anchors.size(); ++i) {
        const SourceMapIOData::AnchorData& record = data.anchors[i];
        map.addAnchor(SourceAnchor::create(poseFrom(record.r, record.t), AnchorId(record.id), map));
    }
    map.setTrajectory(data.trajectory);
    return true;
}

}  // namespace

// Builds the record twice, first into a scratch map and then into the real one, so a record that
// the trial refuses leaves map as it was. The price is about double the building work, though the
// trial handles no images.
bool SourceMapBinaryIO::replaceContent(const SourceMapIOData& data, const Camera& camera, SourceMap& map,
                                       const ContentOptions& options) {
    {
        // The scratch map reads its settings from a copy: it outlives nothing.
        Config_Vesko scratchConfig = map.getConfig();
        // Declared after its configuration, so it is destroyed before the settings it reads.
        SourceMap scratch(scratchConfig);
        if (!fillMap(data, camera, scratch, options, true)) return false;
    }
    // The scratch map is gone by now, so the trial's copy and the new content are not in memory
    // together.
    return fillMap(data, camera, map, options, false);
}

// Runs the cheap checks first, then the checks on the record, and only then touches the map
// through replaceContent. Each failure up to the end of the trial build returns false with the map
// unchanged.
bool SourceMapBinaryIO::createSourceMapFromSourceMapIOData(const SourceMapIOData& data, const Camera& camera,
                                                           SourceMap& map) {
    const char* const loader = "SourceMapBinaryIO::loadMap()";
    // Keyframe ids from an earlier load are still waiting to be handled, and replacing the content
    // would clear that list.
    if (map.getLoadedKeyframeIds().size() > 0) {
        AR_LOG_ERROR("SourceMapBinaryIO::loadMap(): Last loaded data has not been processed!");
        return false;
    }
    if (data.numKeyframes == 0) {
        AR_LOG_INFO("SourceMapBinaryIO::loadMap(): no 'KeyframesInfo', wrong map file");
        return false;
    }
    // A map that cannot be cleared must not be merged into: the counts are
    // checked before anything changes.
    if (data.revision < 0 || static_cast<int32_t>(data.numMapPoints) < 0 ||
        static_cast<int32_t>(data.numKeyframes) < 0) {
        // The casts in the condition catch counts too large for an int: 3000000000 map points
        // become -1294967296 and are refused.
        AR_LOG_ERROR("SourceMapBinaryIO::loadMap(): revision %d, %u map points and %u keyframes cannot be prepared",
                     static_cast<int>(data.revision), data.numMapPoints, data.numKeyframes);
        return false;
    }
    // Repeated or invalid ids, observations of nothing, a record that holds
    // fewer elements than it declares and numbers that are not finite are found
    // before the map changes.
    if (!data.checkIds(loader, "") || !data.checkCounts() || !data.checkNumbers(loader)) return false;
    ContentOptions options;
    options.loader = loader;
    if (!replaceContent(data, camera, map, options)) return false;
    // Set only after success, so the count describes content that is really in the map.
    map.setLoadedKeyframeCount(data.numKeyframes);
    AR_LOG_INFO("SourceMapBinaryIO::loadMap(): Map successfully loaded");
    return true;
}

// Reads the complete file into memory, parses it and passes the record on. The string argument is
// not used; camera serves keyframes for which the record has no calibration.
bool SourceMapBinaryIO::loadMap(const AR::Common::Path& path, const AR::Common::String&, const Camera& camera,
                                SourceMap* map) {
    if (!map) {
        AR::Common::logError("map != nullptr", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return false;
    }
    AR::Common::InFile* file = AR::Common::FileSystem::getInstance()->openFileForReading(path, 0, 0);
    if (!file) return false;
    std::vector<char> bytes(file->getSize());
    // An empty file is not read at all. If fewer bytes arrive than the file size promised, the
    // vector is cut to that number, and the missing end shows up as a stream failure during
    // parsing.
    const unsigned int read = bytes.empty() ? 0 : file->read(bytes.data(), static_cast<unsigned int>(bytes.size()));
    AR::Common::InFile::destroy(file);
    bytes.resize(read);

    // Read into a record of its own: the cached record and the map change only
    // once the whole stream has been read without a fault.
    SourceMapIOData loaded;
    // The buffer reads directly from bytes, so the vector must stay unchanged until parsing is
    // over.
    AR::Common::IOHelpers::InStreamBuffer buffer(bytes.data(), bytes.data() + bytes.size());
    std::istream in(&buffer);
    AR::Common::IO<SourceMapIOData>::read(in, loaded);
    if (!in) {
        AR_LOG_ERROR("SourceMapBinaryIO::loadMap(): '%s' is not a complete map stream; the map is unchanged",
                     path.getFull().c_str());
        return false;
    }
    // From here the cached record is the loaded one, even if the map goes on to refuse it.
    data = loaded;
    // The cached string no longer matches the record, so the note of which dump it holds is
    // dropped.
    dumpKey = DumpKey();
    return createSourceMapFromSourceMapIOData(data, camera, *map);
}

// The cached string can be used again only if it is the same kind of dump, with the same choice
// about images, of the same map at the same revision. Name and generation are both compared, so a
// map that shares the name but has another generation does not match.
bool SourceMapBinaryIO::isDumpCurrent(const SourceMap& map, DumpKind kind, bool withImages) const {
    const MapId& id = map.getMapId();
    return dumpKey.kind == kind && dumpKey.revision == map.getMapRevision() && dumpKey.withImages == withImages &&
           dumpKey.mapId.hasSameName(id) && dumpKey.mapId.generation == id.generation;
}

// Call this only once the string is complete: from then on isDumpCurrent vouches for it.
void SourceMapBinaryIO::keepDumpKey(const SourceMap& map, DumpKind kind, bool withImages) {
    dumpKey.kind = kind;
    dumpKey.revision = map.getMapRevision();
    dumpKey.withImages = withImages;
    dumpKey.mapId = map.getMapId();
}

// Copies as much as fits and returns that number. A buffer of 10 bytes gets the first 10 of a
// 25-byte dump, so a caller that needs it whole must size the buffer with the matching compute
// method first.
unsigned int SourceMapBinaryIO::copyDump(AR::Common::ArrayView<unsigned char>& buffer) const {
    const size_t n = buffer.size() < stream.size() ? buffer.size() : stream.size();
    // Skipped for zero bytes because memcpy must not be given a null pointer, even with length 0.
    if (n > 0) std::memcpy(buffer.begin(), stream.data(), n);
    return static_cast<unsigned int>(n);
}

// Finds the size by really serialising the map, and keeps the result for writeMapDump. It does not
// look at the key, so each call does the full work. A null map is logged and gives 0.
unsigned int SourceMapBinaryIO::computeMapDumpSize(const SourceMap* map, bool withImages) {
    if (!map) {
        AR::Common::logError("map != nullptr", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return 0;
    }
    createSourceMapIODataFromSourceMap(*map, data, withImages, false);
    stream.clear();
    StringAppendBuffer buffer(stream);
    std::ostream out(&buffer);
    AR::Common::IO<SourceMapIOData>::write(out, data);
    keepDumpKey(*map, DUMP_MAP, withImages);
    return static_cast<unsigned int>(stream.size());
}

// After computeMapDumpSize for the same map state and image choice, this only copies. If the map
// has changed in between, the dump is built again and may be larger than the size the caller was
// told; copyDump then cuts it to the buffer.
unsigned int SourceMapBinaryIO::writeMapDump(const SourceMap* map, AR::Common::ArrayView<unsigned char>& buffer,
                                             bool withImages) {
    if (!map) {
        AR::Common::logError("map != nullptr", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return 0;
    }
    if (!isDumpCurrent(*map, DUMP_MAP, withImages)) computeMapDumpSize(map, withImages);
    return copyDump(buffer);
}

// Writes a 32-bit anchor count followed by the anchor records. It uses the same string as the map
// dump, so a map dump computed earlier must be rebuilt before it can be written.
unsigned int SourceMapBinaryIO::computeAnchorsDumpSize(const SourceMap* map) {
    if (!map) {
        AR::Common::logError("map != nullptr", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return 0;
    }
    createSourceMapIODataFromSourceMap(*map, data, false, true);
    stream.clear();
    StringAppendBuffer buffer(stream);
    std::ostream out(&buffer);
    AR::Common::IOHelpers::Field<int32_t>::write(out, static_cast<int32_t>(data.anchors.size()));
    for (uint32_t i = 0; i < data.anchors.size(); ++i) AR::Common::IO<SourceMapIOData::AnchorData>::write(out, data.anchors[i]);
    keepDumpKey(*map, DUMP_ANCHORS, false);
    return static_cast<unsigned int>(stream.size());
}

// Works like writeMapDump, but for the anchor dump. An anchor dump holds no images, so the key is
// compared with false, just as computeAnchorsDumpSize stored it.
unsigned int SourceMapBinaryIO::writeAnchorsDump(const SourceMap* map, AR::Common::ArrayView<unsigned char>& buffer) {
    if (!map) {
        AR::Common::logError("map != nullptr", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return 0;
    }
    if (!isDumpCurrent(*map, DUMP_ANCHORS, false)) computeAnchorsDumpSize(map);
    return copyDump(buffer);
}

}  // namespace SLAM
