// The map manager's records, clients, getters, cameras, save and load.
#include "MapperTestSupport.h"

#include "SLAM/Mapper/MapManager/MapperThreadObject.h"

#include "SLAM/mapfiles/ISourceMapIO.h"
#include "SLAM/mapfiles/SourceMapBinaryIO.h"
#include "SLAM/mapfiles/SourceMapIO.h"
#include "SLAM/mapfiles/SourceMapIOData.h"
#include "SLAM/map/MapInfo.h"

#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"

#include "AR/Common/ArrayView.h"
#include "AR/Common/IO.h"
#include "AR/Common/Logger.h"
#include "AR/Common/Path.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace SLAM {
namespace Mapper {
namespace {

using MapperTest::MapperFixture;

// Copies the id's unique string into a std::string, so expected log lines can be put together with
// + and the result does not depend on the id staying alive.
std::string name(const MapId& id) { return id.id.getId().c_str(); }

// Records its calls and answers with the test's result.
class RecordingIO : public ISourceMapIO {
public:
    // Both counters begin at zero, so a test can tell a call the manager turned away itself from
    // one that reached the io. The remaining saved fields take their start values from their
    // declarations.
    explicit RecordingIO(bool result) : answer(result), saves(0), loads(0), loadedInto(nullptr) {}
    bool saveMap(const AR::Common::Path& path, const SourceMap& map, bool outputImages,
                 bool writeReferenceMap) override {
        // Counted before the answer is given, so a save that reports failure counts as well. The
        // path is copied as text, while the map is kept as an address to compare, not as a copy of
        // its content.
        ++saves;
        savedPath = path.getFull().c_str();
        savedMap = &map;
        savedImages = outputImages;
        savedReference = writeReferenceMap;
        return answer;
    }
    bool loadMap(const AR::Common::Path& path, const AR::Common::String& mapName, const Camera&,
                 SourceMap* map) override {
        ++loads;
        loadedPath = path.getFull().c_str();
        loadedName = mapName.c_str();
        // Only the address of the target is kept, and only for comparison. The target can be a
        // scratch map whose lifetime this recorder does not control, so it must not be read
        // through this pointer later.
        loadedInto = map;
        // What a load leaves: one keyframe.
        if (answer) SlamMapTest::SourceMapEditor(map).addKeyframe(map->getKeyframeSet().getUniqueId().get());
        return answer;
    }
    // Leaves no trace in the recorder, so revision logging cannot be checked through it.
    bool logMapRevision(const char*, const SourceMap*) override { return true; }

    // Public and read at each call: a test can flip it between two calls on the same recorder to
    // turn success into failure.
    bool answer;
    int saves;
    int loads;
    std::string savedPath;
    const SourceMap* savedMap = nullptr;
    bool savedImages = false;
    bool savedReference = false;
    std::string loadedPath;
    std::string loadedName;
    SourceMap* loadedInto;
};

// Client ids are single bits of a 32-bit value, so there is room for exactly 32 clients. Client i
// gets 1u << i, for example 32 for client5, and the next registration gets the value with all bits
// set.
TEST(MapManagerTest, ThirtyThreeClientsGetSingleBitsThenInvalid) {
    MapperFixture fixture;
    VkTest::LogCapture log;
    for (uint32_t i = 0; i < 32; ++i) {
        const std::string clientName = "client" + std::to_string(i);
        EXPECT_EQ(fixture.manager().registerMapClient(AR::Common::String(clientName.c_str())), 1u << i);
        // The log prints the id as a signed int, hence the cast. For i = 31 the bit 1u << 31
        // becomes -2147483648, and that is the text the line must end with.
        EXPECT_EQ(log.countEnding("INFO: MapManager::registerMapClient(): Registered new map client named " +
                                  clientName + " with ID " + std::to_string(static_cast<int>(1u << i))),
                  1);
    }
    // Tried twice to show that a refusal is lasting: the second attempt neither wraps round to a
    // bit already in use nor gets a different answer, and each attempt logs its own error.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(fixture.manager().registerMapClient(AR::Common::String("late")), 0xFFFFFFFFu);
    }
    EXPECT_EQ(log.countEnding("ERROR: MapManager::registerMapClient(): Out of unique map client ids"), 2);
    // Names are found again from the bit: 1u << 31 belongs to the last client registered, and 4 is
    // 1u << 2, so it leads to client2.
    EXPECT_STREQ(fixture.manager().getClientName(1u << 31), "client31");
    EXPECT_STREQ(fixture.manager().getClientName(4), "client2");
}

// Three kinds of id without a client of their own are told apart from the one registered client,
// which holds bit 1. CLIENT_INVALID has its own text; a free bit and a mix of bits share another.
TEST(MapManagerTest, ClientNamesForInvalidAndUnknownIds) {
    MapperFixture fixture;
    fixture.manager().registerMapClient(AR::Common::String("Tracker"));
    EXPECT_STREQ(fixture.manager().getClientName(MapManager::CLIENT_INVALID), "INVALID");
    EXPECT_STREQ(fixture.manager().getClientName(1), "Tracker");
    EXPECT_STREQ(fixture.manager().getClientName(2), "UNKNOWN CLIENT");
    // 3 is 1 | 2. Although bit 1 is registered, a combination of bits is not matched to the client
    // behind one of them.
    EXPECT_STREQ(fixture.manager().getClientName(3), "UNKNOWN CLIENT");
}

TEST(MapManagerTest, LookupComparesTheNameOnly) {
    MapperFixture fixture;
    SourceMap* map = fixture.createMap();
    const MapId id = map->getMapId();
    MapId otherGeneration = id;
    // The map was created with another generation, so the lookups below succeed only because the
    // generation takes no part in the comparison. A caller holding an id from before a clear
    // therefore still finds the map.
    otherGeneration.generation = 77;
    EXPECT_EQ(fixture.manager().getSourceMap(otherGeneration), map);
    EXPECT_EQ(MapperThreadObject::getSourceMap(&fixture.manager(), otherGeneration), map);
    // The const reference selects the const form of the accessor, which must find the same map as
    // the non-const one.
    const MapManager& constManager = fixture.manager();
    EXPECT_EQ(MapperThreadObject::getSourceMap(&constManager, id), map);
    EXPECT_EQ(fixture.manager().getSourceMap(MapId()), nullptr);
    // Two maps under one name: the first is found.
    SourceMap* twin = fixture.manager().createSourceMap(&id.id);
    // Creating a map under a name already in use is not refused and does not hand back the
    // existing map: a second, separate map comes into being.
    ASSERT_NE(twin, map);
    EXPECT_EQ(fixture.manager().getSourceMap(twin->getMapId()), map);
    AR::Common::Vector<MapId> ids;
    fixture.manager().getMapIds(ids);
    ASSERT_EQ(ids.size(), 2u);
    // Both maps are listed, in order of creation, even though a lookup by name reaches only the
    // first. The number of ids can thus be larger than the number of maps a lookup can find.
    EXPECT_EQ(ids[0], id);
    EXPECT_EQ(ids[1], twin->getMapId());
}

// Activation is tried through the thread object, by id and by pointer, followed by the answers for
// a null pointer, an unknown id and an invalid id. A new map starts out inactive.
TEST(MapManagerTest, ActivateDeactivateAndUnknownMaps) {
    MapperFixture fixture;
    SourceMap* map = fixture.createMap();
    const MapId id = map->getMapId();
    VkTest::LogCapture log;
    EXPECT_FALSE(fixture.manager().isSourceMapActive(id));
    EXPECT_TRUE(MapperThreadObject::activateSourceMap(&fixture.manager(), id));
    EXPECT_TRUE(fixture.manager().isSourceMapActive(id));
    EXPECT_EQ(log.countEnding("INFO: MapManager::activateSourceMap(): Map with id '" + name(id) +
                              "' (generation 1) has been activated"),
              1);
    EXPECT_TRUE(MapperThreadObject::deactivateSourceMap(&fixture.manager(), id));
    EXPECT_FALSE(fixture.manager().isSourceMapActive(id));
    EXPECT_EQ(log.countEnding("INFO: MapManager::deactivateSourceMap(): Map with id '" + name(id) +
                              "' (generation 1) has been deactivated"),
              1);
    EXPECT_TRUE(fixture.manager().activateSourceMap(map));
    // The cast states that the overload taking a pointer is meant. It reports the null parameter
    // in its own words instead of the unknown-map message used for ids.
    EXPECT_FALSE(fixture.manager().activateSourceMap(static_cast<SourceMap*>(nullptr)));
    EXPECT_EQ(log.countEnding("ERROR: MapManager::activateSourceMap(): 'sourceMap' parameter is nullptr"), 1);

    AR::Common::RuntimeUniqueStringId unknownName;
    // A freshly generated name that no map in this fixture carries. Generation 3 differs from the
    // real map's 1, so the log lines checked below can only stem from this id.
    unknownName.generate(AR::Common::String("u"));
    const MapId unknown(unknownName, 3);
    const std::string unknownText = "' (generation 3)";
    EXPECT_FALSE(fixture.manager().activateSourceMap(unknown));
    EXPECT_FALSE(fixture.manager().deactivateSourceMap(unknown));
    EXPECT_FALSE(fixture.manager().destroySourceMap(unknown));
    EXPECT_FALSE(fixture.manager().clearSourceMap(unknown));
    EXPECT_FALSE(fixture.manager().isSourceMapActive(unknown));
    // Each operation has to log the failure under its own name, exactly once. isSourceMapActive
    // also answers false for the unknown id, but no message is expected from it here.
    for (const char* operation : {"activateSourceMap", "deactivateSourceMap", "destroySourceMap", "clearSourceMap"}) {
        EXPECT_EQ(log.countEnding(std::string("ERROR: MapManager::") + operation + "(): Unknown map with id '" +
                                  name(unknown) + unknownText),
                  1)
            << operation;
    }
    // An invalid id prints as "INVALID" with generation 0.
    EXPECT_FALSE(fixture.manager().clearSourceMap(MapId()));
    EXPECT_EQ(log.countEnding("ERROR: MapManager::clearSourceMap(): Unknown map with id 'INVALID' (generation 0)"), 1);
}

// Follows a clear while one copy is checked out. The map and the idle copies are emptied at once,
// the held copy keeps its keyframe for its reader, and it is emptied only when it is returned.
TEST(MapManagerTest, ClearRaisesTheGenerationEmptiesFeedbackAndCopiesAgain) {
    MapperFixture fixture;
    SourceMap* map = fixture.createMap();
    const MapId id = map->getMapId();
    SlamMapTest::SourceMapEditor(map).addKeyframe(1);
    const MapManager::MapClientId client = fixture.manager().registerMapClient(AR::Common::String("Tracker"));
    // The copy must be made after the keyframe is added and before the checkout; otherwise the
    // client would not hold a copy with one keyframe, and the later checks could not tell old
    // content from new.
    ASSERT_TRUE(fixture.copyNow(map));
    unsigned int value = 1;
    const Map* held = fixture.manager().getLatestMap(id, client, value, AR::Common::TimeStamp());
    ASSERT_NE(held, nullptr);
    ASSERT_EQ(held->getKeyframes().size(), 1u);
    MapPoint::SightingVector sightings;
    MapPoint::Sighting sighting;
    sighting.mapPointId = 5;
    sightings.push_back(sighting);

    VkTest::LogCapture log;
    // The clear moves the generation from 1 to 2 and makes one new copy, so clients can get the
    // emptied map without waiting for another change.
    EXPECT_TRUE(MapperThreadObject::clearSourceMap(&fixture.manager(), id));
    EXPECT_EQ(map->getMapId().generation, 2);
    EXPECT_EQ(map->getKeyframeSet().size(), 0u);
    EXPECT_EQ(log.count("MapManager::updateMapCopy: Created new map copy"), 1);
    // The copy held by the client is left alone until it comes back.
    EXPECT_EQ(held->getKeyframes().size(), 1u);
    MapManager::SourceMapMeta* record = fixture.manager().getSourceMapDetails(id);
    ASSERT_NE(record, nullptr);
    // Counts pool entries that are empty and not held by the client. With the held one left out,
    // four must remain, so the pool has at least five entries. Each entry is dereferenced, so each
    // must own a map.
    int emptied = 0;
    for (const MapManager::SourceMapMeta::MapPoolEntry& entry : record->mapPool) {
        if (entry.map.get() != held && entry.map->getKeyframes().size() == 0) ++emptied;
    }
    EXPECT_EQ(emptied, 4);
    EXPECT_TRUE(record->mapPointSightings.empty());
    EXPECT_TRUE(record->recentlyTrackedMapPoints.empty());
    EXPECT_TRUE(record->removalList.empty());
    // Returned by its last holder, the copy of the older generation is emptied.
    EXPECT_TRUE(fixture.manager().returnMap(client, held, nullptr, nullptr, nullptr, false));
    // Reading the pointer after the return works here because the map's record still exists and
    // its pool still owns the copy; only the content has gone. After a destroy this would not
    // hold.
    EXPECT_EQ(held->getKeyframes().size(), 0u);
}

// Removal from the list and destruction are two separate steps. The checked-out copy keeps the
// record alive between them, and giving the copy back completes the destruction.
TEST(MapManagerTest, DestroyDropsTheMapButACheckedOutCopyStaysReadableUntilReturned) {
    MapperFixture fixture;
    SourceMap* map = fixture.createMap();
    const MapId id = map->getMapId();
    SlamMapTest::SourceMapEditor(map).addKeyframe(3);
    ASSERT_TRUE(fixture.copyNow(map));
    const MapManager::MapClientId client = fixture.manager().registerMapClient(AR::Common::String("Tracker"));
    unsigned int value = 0;
    const Map* held = fixture.manager().getLatestMap(id, client, value, AR::Common::TimeStamp());
    ASSERT_NE(held, nullptr);

    VkTest::LogCapture log;
    EXPECT_TRUE(MapperThreadObject::destroySourceMap(&fixture.manager(), id));
    EXPECT_EQ(log.countEnding("INFO: MapManager::destroySourceMap(): Map with id '" + name(id) +
                              "' (generation 1) has been removed from list of known maps"),
              1);
    // From here on the id is unknown to lookups and missing from the list, yet no destruction
    // message has appeared: the record now lives on only for the copy that is out.
    EXPECT_EQ(fixture.manager().getSourceMap(id), nullptr);
    AR::Common::Vector<MapId> ids;
    fixture.manager().getMapIds(ids);
    EXPECT_EQ(ids.size(), 0u);
    EXPECT_EQ(log.count("has been destroyed"), 0);
    // Still readable, cameras included.
    ASSERT_EQ(held->getKeyframes().size(), 1u);
    EXPECT_EQ(held->getKeyframes()[0].getUniqueId().get(), 3);
    EXPECT_FLOAT_EQ(held->getCameras()[0].focalLength.getItem(0), 500.0f);

    // The return is accepted although the map is no longer listed. The record is destroyed during
    // this very call, as its log line shows, so the copy must not be read afterwards.
    EXPECT_TRUE(fixture.manager().returnMap(client, held, nullptr, nullptr, nullptr, true));
    EXPECT_EQ(log.countEnding("INFO: SourceMapMeta::~SourceMapMeta(): Map with id '" + name(id) +
                              "' (generation 1) has been destroyed"),
              1);
}

// The counterpart of the case with a copy out: nobody holds the record any longer, so its
// destruction is logged before destroySourceMap returns.
TEST(MapManagerTest, DestroyWithoutCopiesOutDestroysAtOnce) {
    MapperFixture fixture;
    const MapId id = fixture.createMap()->getMapId();
    VkTest::LogCapture log;
    EXPECT_TRUE(fixture.manager().destroySourceMap(id));
    EXPECT_EQ(log.count("has been destroyed"), 1);
}

TEST(MapManagerTest, GettersCopyFromTheSourceMap) {
    MapperFixture fixture;
    SourceMap* map = fixture.createMap();
    const MapId id = map->getMapId();
    SlamMapTest::SourceMapEditor editor(map);
    SourceKeyframe* keyframe = editor.addKeyframe(2);
    // One point is observed by the keyframe and the next has no observation. The size below counts
    // both, so numMapPoints is 2.
    editor.observe(editor.addPoint(AR::Math::Vec3F(0, 0, 3)), keyframe);
    editor.addPoint(AR::Math::Vec3F(1, 0, 3));
    // Sets up what the info getter must report: a revision, a gbaRevision of 1 and a scale of 2.5.
    map->incMapRev("test", true);
    map->setMapScaleFactor(2.5f);

    MapSize size;
    ASSERT_TRUE(fixture.manager().getSourceMapSize(id, size));
    EXPECT_EQ(size.numKeyframes, 1u);
    EXPECT_EQ(size.numMapPoints, 2u);
    KeyframeStats stats;
    ASSERT_TRUE(fixture.manager().getSourceMapKeyframeStats(id, stats));
    EXPECT_EQ(stats.numCurrent, 1u);
    EXPECT_EQ(stats.numAdded, 1u);
    MapInfo info;
    ASSERT_TRUE(fixture.manager().getSourceMapInfo(id, info));
    EXPECT_EQ(info.id, id.id.getId());
    EXPECT_EQ(info.generation, 1);
    EXPECT_EQ(info.mapRevision, map->getMapRevision());
    EXPECT_EQ(info.gbaRevision, 1u);
    EXPECT_EQ(info.revisionTimeStamp, map->getRevisionTimeStamp());
    EXPECT_FLOAT_EQ(info.scale, 2.5f);
    EXPECT_TRUE(fixture.manager().isSourceMapInitialized(id, 1));
    // Asking for a unique id uses it up: two calls in a row must give different values, so the
    // first result has to be kept if it is needed again.
    const KeyframeId::UniqueId fresh = fixture.manager().getKeyframeUniqueId(id);
    EXPECT_NE(fresh, KeyframeId::INVALID_UNIQUEID);
    EXPECT_NE(fixture.manager().getKeyframeUniqueId(id), fresh);
    EXPECT_EQ(fixture.manager().getActiveKeyframeGroupId(id), map->getKeyframeSet().getActiveKeyframeGroupId());

    // 42 serves as a marker: a failed getter returns false and leaves the caller's value as it
    // was, so callers have to check the result before they use the output.
    MapSize untouched;
    untouched.numKeyframes = 42;
    EXPECT_FALSE(fixture.manager().getSourceMapSize(MapId(), untouched));
    EXPECT_EQ(untouched.numKeyframes, 42u);
    EXPECT_FALSE(fixture.manager().getSourceMapKeyframeStats(MapId(), stats));
    EXPECT_FALSE(fixture.manager().getSourceMapInfo(MapId(), info));
    EXPECT_FALSE(fixture.manager().isSourceMapInitialized(MapId(), 1));
    // These two getters return a plain value and have no success flag. An unknown map is
    // recognised only by the special values INVALID_UNIQUEID and 0xFFFF.
    EXPECT_EQ(fixture.manager().getKeyframeUniqueId(MapId()), KeyframeId::INVALID_UNIQUEID);
    EXPECT_EQ(fixture.manager().getActiveKeyframeGroupId(MapId()), 0xFFFF);
}

TEST(MapManagerTest, SetCamerasReplacesThemAndAnEmptyViewStillRaisesTheRevision) {
    MapperFixture fixture;
    SourceMap* map = fixture.createMap();
    const MapId id = map->getMapId();
    // Starts as the standard camera and is then overwritten. Its focal length of 700 against the
    // 500 of the other one shows which camera ended up at which index.
    Camera wide = SlamMapTest::pinholeCamera();
    wide.set(Camera::Vec2(1280.0f, 960.0f), Camera::Vec2(700.0f, 700.0f), Camera::Vec2(640.0f, 480.0f),
             Camera::Vec8(0, 0, 0, 0, 0, 0, 0, 0), false);
    Camera views[2] = {wide, SlamMapTest::pinholeCamera()};
    uint32_t revision = map->getMapRevision();
    // Two cameras are passed, but the revision rises by one: it counts the call, not the cameras
    // in it.
    fixture.manager().setCameras(id, AR::Common::ArrayView<Camera>(views, 2));
    EXPECT_EQ(map->getMapRevision(), revision + 1);
    ASSERT_EQ(map->getCameras().size(), 2u);
    Camera read;
    ASSERT_TRUE(fixture.manager().getCamera(id, read, 0));
    EXPECT_FLOAT_EQ(read.focalLength.getItem(0), 700.0f);
    ASSERT_TRUE(fixture.manager().getCamera(id, read, 1));
    EXPECT_FLOAT_EQ(read.focalLength.getItem(0), 500.0f);

    revision = map->getMapRevision();
    // An empty view does not mean "remove all": the two cameras stay, and only the revision goes
    // up.
    fixture.manager().setCameras(id, AR::Common::ArrayView<Camera>());
    EXPECT_EQ(map->getMapRevision(), revision + 1);
    EXPECT_EQ(map->getCameras().size(), 2u);
    // An unknown map is ignored.
    fixture.manager().setCameras(MapId(), AR::Common::ArrayView<Camera>(views, 1));
    EXPECT_FALSE(fixture.manager().getCamera(MapId(), read, 0));
    VkTest::LogCapture log;
    // Index 2 is one past the last of the two cameras. The bound that is asserted is the fixed
    // MAX_NUM_CAMERAS. Only the assertion is checked here, not the returned value or the camera.
    fixture.manager().getCamera(id, read, 2);
    EXPECT_EQ(log.asserts("cameraIdx < static_cast<int>(SourceMap::MAX_NUM_CAMERAS)"), 1);
}

TEST(MapManagerTest, SavePassesTheMapWithImagesAndTheReferenceFlag) {
    MapperFixture fixture;
    SourceMap* map = fixture.createMap();
    const MapId id = map->getMapId();
    // The smart pointer keeps the recorder alive across several calls, so its counts and last
    // values can be read after each of them.
    AR::Common::SmartPtr<RecordingIO> io(new RecordingIO(true));
    EXPECT_TRUE(MapperThreadObject::saveMap(&fixture.manager(), io.get(), id, AR::Common::Path("maps/a"), true));
    EXPECT_EQ(io->savedMap, map);
    // No argument of saveMap asks for images: the manager requests them by itself. Only the
    // reference flag is handed through from the caller.
    EXPECT_TRUE(io->savedImages);
    EXPECT_TRUE(io->savedReference);
    // Searched for rather than compared, since the recorder stores the full path, which may have
    // more in front of the part given here.
    EXPECT_NE(io->savedPath.find("maps/a"), std::string::npos);
    io->answer = false;
    EXPECT_FALSE(fixture.manager().saveMap(io.get(), id, AR::Common::Path("maps/b"), false));
    EXPECT_FALSE(io->savedReference);
    EXPECT_FALSE(fixture.manager().saveMap(io.get(), MapId(), AR::Common::Path("maps/c"), false));
    // Three saves were asked for with this recorder, but only maps/a and maps/b reached it. The
    // invalid id was turned away before the io was called.
    EXPECT_EQ(io->saves, 2);
    VkTest::LogCapture log;
    EXPECT_FALSE(fixture.manager().saveMap(ISourceMapIO::Ptr(), id, AR::Common::Path("maps/d"), false));
    EXPECT_EQ(log.countEnding("ERROR: MapManager::saveMap(): Cannot save without a valid saver instance"), 1);
}

TEST(MapManagerTest, LoadClearsAndCopiesUnlessTheContentIsKept) {
    MapperFixture fixture;
    SourceMap* map = fixture.createMap();
    AR::Common::SmartPtr<RecordingIO> io(new RecordingIO(true));
    // One way of loading and what it must cause: how far the generation moves and how many new
    // copies are logged.
    struct Case {
        bool keepContent;
        bool loads;
        uint16_t generationStep;
        int copies;
    };
    // A refused load leaves the map as it was, also when its content was not to
    // be kept: it is emptied only for a file that loads.
    const Case cases[] = {{false, true, 1, 1}, {true, true, 0, 0}, {true, false, 0, 0}, {false, false, 0, 1}};
    // The same map runs through all cases, so keyframes add up. Right after each load it holds 1,
    // then 3, then 4, then 5: the first case replaces the content, the second adds to it, and the
    // two refused loads keep what was there.
    for (const Case& c : cases) {
        // The id is drawn from the map itself, so the keyframe added in each round does not
        // collide with those left over from earlier rounds.
        SlamMapTest::SourceMapEditor(map).addKeyframe(map->getKeyframeSet().getUniqueId().get());
        const uint32_t keyframesBefore = map->getKeyframeSet().size();
        const uint16_t generation = map->getMapId().generation;
        io->answer = c.loads;
        VkTest::LogCapture log;
        EXPECT_EQ(MapperThreadObject::loadMap(&fixture.manager(), io.get(), map, AR::Common::Path("m"),
                                              SlamMapTest::pinholeCamera(), AR::Common::String("name"),
                                              c.keepContent),
                  c.loads);
        // Without the content kept the file is read into a scratch map first,
        // and into the map only once it loaded there.
        EXPECT_EQ(io->loadedInto == map, c.keepContent || c.loads);
        EXPECT_EQ(io->loadedName, "name");
        // The recorder does not clear the map it loads into, so the single step comes from the
        // manager. A reader that clears as well adds a step of its own.
        EXPECT_EQ(map->getMapId().generation, generation + c.generationStep);
        // The condition reads as (keepContent || !loads): the old keyframes count unless the load
        // succeeded and was meant to replace them. The recorder's one keyframe is added on
        // success.
        const uint32_t kept = c.keepContent || !c.loads ? keyframesBefore : 0u;
        EXPECT_EQ(map->getKeyframeSet().size(), kept + (c.loads ? 1u : 0u));
        EXPECT_EQ(log.count("MapManager::updateMapCopy: Created new map copy"), c.copies);
    }
    VkTest::LogCapture log;
    // A missing loader and a missing map are refused separately, each with its own message, and
    // the calls return false instead of reaching the recorder.
    EXPECT_FALSE(fixture.manager().loadMap(ISourceMapIO::Ptr(), map, AR::Common::Path("m"),
                                           SlamMapTest::pinholeCamera(), AR::Common::String("n"), false));
    EXPECT_FALSE(fixture.manager().loadMap(io.get(), nullptr, AR::Common::Path("m"), SlamMapTest::pinholeCamera(),
                                           AR::Common::String("n"), false));
    EXPECT_EQ(log.countEnding("ERROR: MapManager::loadMap(): Cannot load without a valid loader instance"), 1);
    EXPECT_EQ(log.countEnding("ERROR: MapManager::loadMap(): Cannot load without a valid map"), 1);
}

// The map as the binary dump writes it: equal dumps are maps equal in every
// element the files carry.
std::string dumpOf(const SourceMap& map) {
    SourceMapBinaryIO io;
    // The buffer is sized by the io's own calculation, and the write must then report the same
    // number of bytes. The flag has to be the same in both calls, or size and content would no
    // longer match.
    const unsigned int size = io.computeMapDumpSize(&map, true);
    std::vector<unsigned char> bytes(size);
    AR::Common::ArrayView<unsigned char> view(bytes.data(), size);
    // EXPECT rather than ASSERT, because gtest's fatal checks can be used only in functions
    // returning void.
    EXPECT_EQ(size, io.writeMapDump(&map, view, true));
    // Built from iterators, not from a C string, because the dump is binary and a zero byte would
    // otherwise end it early.
    return std::string(bytes.begin(), bytes.end());
}

// Through the manager with the content not kept, as a load command with append
// off runs it: a refused file (binary or text, cut short, an invalid id, a number
// that is not finite) leaves the map as it was; a good file replaces its content.
TEST(MapManagerTest, ARefusedLoadLeavesTheMapAsItWas) {
    MapperFixture fixture;
    SourceMap* map = fixture.createMap();
    SlamMapTest::SourceMapEditor editor(map);
    // The map under test holds keyframes 0 to 2, while the file's map uses 7 and 8, so the ids
    // alone show which content is present afterwards.
    for (uint16_t k = 0; k < 3; ++k) {
        SourceKeyframe* keyframe = editor.addKeyframeAt(k, AR::Math::Vec3F(0.1f * k, 0, 0));
        editor.observe(editor.addPoint(AR::Math::Vec3F(0.2f * k, 0.1f, 4.0f)), keyframe);
    }
    map->incMapRev("test", false);
    // The file: another map of two keyframes and two points.
    SlamMapTest::SourceMapFixture other;
    for (uint16_t k = 7; k < 9; ++k) {
        SourceKeyframe* keyframe = other.addKeyframeAt(k, AR::Math::Vec3F(0, 0.1f * k, 0));
        other.observe(other.addPoint(AR::Math::Vec3F(0.1f, 0.3f * k, 5.0f)), keyframe);
    }
    const std::string good = dumpOf(*other.map);
    SourceMapIOData record;
    SourceMapBinaryIO::createSourceMapIODataFromSourceMap(*other.map, record, false, false);
    record.mapPoints[1].index = 0xFFFFFFFFu;
    std::ostringstream invalid;
    AR::Common::IO<SourceMapIOData>::write(invalid, record);
    // The record is filled from the map again before the next change, so the invalid index set
    // above is not meant to carry over into the file with the nan.
    SourceMapBinaryIO::createSourceMapIODataFromSourceMap(*other.map, record, false, false);
    record.keyframes[0].t.getItem(2) = std::nanf("");
    std::ostringstream notFinite;
    AR::Common::IO<SourceMapIOData>::write(notFinite, record);

    VkTest::TempDir dir;
    const ISourceMapIO::Ptr text(new SourceMapIO(fixture.config));
    // With the reference flag on, this save produces the text data file that is read back next and
    // serves as raw material for the damaged text cases.
    ASSERT_TRUE(text->saveMap(AR::Common::Path(dir.path("text").c_str()), *other.map, false, true));
    const std::string textData = VkTest::TempDir::read(dir.path("text/reference_map_data.txt"));
    // A small map file that points to data.txt. It stays the same for all text cases; the loop
    // rewrites only the data file beside it.
    VkTest::TempDir::write(dir.path("map.xml"), "<?xml version=\"1.0\"?>\n<SLAMMap>\n  <Revision value=\"1\" />\n"
                                                "  <DataFile value=\"data.txt\" />\n</SLAMMap>");
    struct Case {
        const char* name;
        bool binary;
        std::string bytes;
    };
    // The last case removes one whole line. With "A\nMapPoint, 1\nB\n", the search finds the
    // newline at 1, the front part is "A\n", the line ends at 13, and the rest from 14 is "B\n".
    // The remaining lines stay intact, unlike in the cut-short cases.
    const Case cases[] = {
        {"binary cut short", true, good.substr(0, good.size() / 2)},
        {"binary with an invalid point id", true, invalid.str()},
        {"binary with a nan", true, notFinite.str()},
        {"text cut short", false, textData.substr(0, textData.size() * 2 / 3)},
        {"text without its first map point", false,
         textData.substr(0, textData.find("\nMapPoint, ") + 1) +
             textData.substr(textData.find('\n', textData.find("\nMapPoint, ") + 1) + 1)},
    };
    // Taken once, before the first case. Each refused load is compared with this same state, so
    // small changes cannot add up unnoticed over the cases.
    const std::string before = dumpOf(*map);
    const uint16_t generation = map->getMapId().generation;
    for (const Case& c : cases) {
        VkTest::TempDir::write(dir.path(c.binary ? "map.bin" : "data.txt"), c.bytes);
        const ISourceMapIO::Ptr io = c.binary ? ISourceMapIO::Ptr(new SourceMapBinaryIO()) : text;
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
        EXPECT_FALSE(MapperThreadObject::loadMap(&fixture.manager(), io.get(), map,
                                                 AR::Common::Path(dir.path(c.binary ? "map.bin" : "map.xml").c_str()),
                                                 SlamMapTest::pinholeCamera(), AR::Common::String("n"), false))
            << c.name;
        EXPECT_EQ(before, dumpOf(*map)) << c.name;
        // Checked apart from the dump because a clear raises the generation: emptying the map and
        // then restoring its content would still show up here.
        EXPECT_EQ(generation, map->getMapId().generation) << c.name;
    }
    VkTest::TempDir::write(dir.path("map.bin"), good);
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
    // The temporary smart pointer lives until the end of the full expression, so the raw pointer
    // taken from it stays valid for the whole load.
    EXPECT_TRUE(MapperThreadObject::loadMap(&fixture.manager(), ISourceMapIO::Ptr(new SourceMapBinaryIO()).get(), map,
                                            AR::Common::Path(dir.path("map.bin").c_str()),
                                            SlamMapTest::pinholeCamera(), AR::Common::String("n"), false));
    // Two keyframes instead of five show that the file replaced the three old ones and was not
    // added to them.
    EXPECT_EQ(2u, map->getKeyframeSet().size());
    EXPECT_NE(nullptr, map->getKeyframeSet().getKeyframe(SlamMapTest::keyframeUid(8)));
    // Emptied by the manager, then by the reader.
    EXPECT_EQ(generation + 2, map->getMapId().generation);
    EXPECT_EQ(0, log.allAsserts());
}

TEST(MapManagerTest, LoadStartsANewKeyframeGroupWhenConfigured) {
    MapperFixture fixture;
    fixture.config.Mapper.MapManager.shouldIncreaseKeyframeGroupAfterLoadingMap = true;
    SourceMap* map = fixture.createMap();
    AR::Common::SmartPtr<RecordingIO> io(new RecordingIO(true));
    VkTest::LogCapture log;
    ASSERT_TRUE(fixture.manager().loadMap(io.get(), map, AR::Common::Path("m"), SlamMapTest::pinholeCamera(),
                                          AR::Common::String("n"), false));
    // Worked out after the load, so it takes in whatever groups the loaded map uses. New keyframes
    // go into a group one past the last, for example 1 if the last is 0.
    const int expected = map->getKeyframeSet().getLastKeyframeGroupId() + 1;
    EXPECT_EQ(map->getKeyframeSet().getActiveKeyframeGroupId(), expected);
    EXPECT_EQ(log.countEnding("INFO: MapManager::loadMap(): Increasing keyframe group to " + std::to_string(expected)),
              1);
}

TEST(MapManagerTest, InitSucceedsAndShutDownDropsEveryMap) {
    MapperFixture fixture;
    EXPECT_TRUE(fixture.manager().init());
    fixture.createMap();
    fixture.createMap();
    VkTest::LogCapture log;
    fixture.manager().shutDown();
    // One message per map: no copy is checked out, so nothing keeps a record alive and both are
    // destroyed before shutDown returns.
    EXPECT_EQ(log.count("has been destroyed"), 2);
    AR::Common::Vector<MapId> ids;
    fixture.manager().getMapIds(ids);
    EXPECT_EQ(ids.size(), 0u);
}

}  // namespace
}  // namespace Mapper
}  // namespace SLAM
