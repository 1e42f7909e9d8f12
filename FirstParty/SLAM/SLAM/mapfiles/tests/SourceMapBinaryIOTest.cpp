/*
 * Tests the binary map format from single records up to whole maps. A map is turned into a
 * SourceMapIOData, which is written as a stream between two check codes; loading reads the stream
 * back, checks the data and then replaces the content of a target map. The tests fix the record
 * sizes, compare maps after a round trip and feed in damaged or contradictory data. Refused loads
 * go mostly to a small second map, which must afterwards be as it was, so a loader that changes
 * its target before its checks are finished fails here.
 */
#include "SLAM/mapfiles/SourceMapBinaryIO.h"

#include "MapFilesTestSupport.h"

#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"

#include "SLAM/mapfiles/ISourceMapIO.h"
#include "SLAM/mapfiles/SourceMapIOData.h"

#include "AR/Common/ArrayView.h"
#include "AR/Common/IO.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

using AR::Common::IO;
using SLAM::SourceMapBinaryIO;
using SLAM::SourceMapIOData;
using SlamMapTest::keyframeUid;

namespace {

// The length is given because the code is two raw bytes and not text. Low byte first they form
// 0x3021, the 12321 that appears in the log messages about corrupted records.
const std::string kCode("\x21\x30", 2);

template <class T>
std::string framed(const T& record) {
    std::ostringstream out;
    IO<T>::write(out, record);
    return out.str();
}

// The size is asked for first because the view does not own memory: the vector must be large
// enough beforehand and must outlive the write. Both calls have to agree on the size.
std::string dumpOf(SourceMapBinaryIO& io, const SLAM::SourceMap& map, bool withImages) {
    const unsigned int size = io.computeMapDumpSize(&map, withImages);
    std::vector<unsigned char> bytes(size);
    AR::Common::ArrayView<unsigned char> view(bytes.data(), size);
    EXPECT_EQ(size, io.writeMapDump(&map, view, withImages));
    return std::string(bytes.begin(), bytes.end());
}

// Each test gets a new, empty map from the fixture and a directory of its own, so tests cannot see
// each other's files.
class BinaryMapTest : public ::testing::Test, protected SlamMapTest::SourceMapFixture {
protected:
    BinaryMapTest() : quiet(AR::Common::Logger::LEVEL_WARNING) {}

    // Loads bytes from a file into target; the log of the load stays in log.
    bool load(const std::string& bytes, SLAM::SourceMap& target, VkTest::LogCapture& log) {
        const std::string file = dir.path("map.bin");
        EXPECT_TRUE(VkTest::TempDir::write(file, bytes));
        // Cleared just before loading, so the counts a test takes afterwards belong to this load
        // even if it passes the same log twice.
        log.clear();
        SourceMapBinaryIO io;
        return io.loadMap(AR::Common::Path(file.c_str()), AR::Common::String(), SlamMapTest::pinholeCamera(), &target);
    }

    VkTest::LogCapture quiet;
    VkTest::TempDir dir;
};

// A second map with one keyframe (id 99) and one point, to see that refused
// loads leave it as it was.
class OtherMap : public SlamMapTest::SourceMapFixture {
public:
    OtherMap() {
        SLAM::SourceKeyframe* k = addKeyframe(99);
        SLAM::SourceMapPoint* p = addPoint(AR::Math::Vec3F(1, 2, 3));
        observe(p, k);
        // Brings the revision to 1, the value expectUntouched() looks for.
        map->incMapRev("test", false);
    }
    // Compares counts, the revision and the presence of keyframe 99, an id the test maps do not
    // use. A load that had replaced or added content would change at least one of these.
    void expectUntouched() const {
        EXPECT_EQ(1u, map->getKeyframeSet().size());
        EXPECT_NE(nullptr, map->getKeyframeSet().getKeyframe(keyframeUid(99)));
        EXPECT_EQ(1u, map->getMapPointSet().size());
        EXPECT_EQ(1u, map->getMapRevision());
        EXPECT_EQ(0u, map->getLoadedKeyframeCount());
    }
};

}  // namespace

// The 44 zero bytes between the check codes are a header of 20 and six section counts of four
// bytes each: 2 + 20 + 24 + 2 = 48.
TEST(BinaryMapFormat, EmptyStreamIs48Bytes) {
    const SourceMapIOData empty;
    const std::string bytes = framed(empty);
    ASSERT_EQ(SourceMapIOData::EMPTY_STREAM_SIZE, bytes.size());
    EXPECT_EQ(kCode, bytes.substr(0, 2));
    EXPECT_EQ(std::string(44, '\0'), bytes.substr(2, 44));
    EXPECT_EQ(kCode, bytes.substr(46, 2));
    std::istringstream in(bytes);
    SourceMapIOData back;
    EXPECT_EQ(48u, IO<SourceMapIOData>::read(in, back));
    EXPECT_TRUE(static_cast<bool>(in));
}

TEST(BinaryMapFormat, RecordSizes) {
    SourceMapIOData::KeyframeCalibration calibration;
    SourceMapIOData::MapPoint point;
    SourceMapIOData::Keyframe keyframe;
    SourceMapIOData::Observation observation;
    SourceMapIOData::AnchorData anchor;
    AR::CV::Image8 image;
    SLAM::SourceMap::Trajectory trajectory;
    trajectory.insert(SLAM::SourceMap::Trajectory::value_type(3, SLAM::TrajectoryKeyframe(3, SLAM::Pose(), 1, true)));
    std::ostringstream section;
    const size_t sectionSize = IO<SLAM::SourceMap::Trajectory>::write(section, trajectory);

    SourceMapIOData::Keyframe withImage;
    // The image is 10 pixels wide, but its buffer has rows of 16. The stored pixels are those of
    // the buffer, so 16 * 8 = 128 bytes are expected and not 80.
    ASSERT_TRUE(withImage.image.allocPixels(AR::CV::PixelPos(10, 8), AR::CV::PixelPos(16, 8),
                                            AR::Common::MEMORY_ALIGNMENT_16));
    struct Case {
        std::string bytes;
        size_t expected;
    };
    // An empty image takes 24 bytes and a keyframe 64 with such an image inside. The trajectory
    // section is a count of four bytes and 60 for its single entry.
    const Case cases[] = {
        {framed(calibration), 69},          {framed(SLAM::Camera()), 61}, {framed(point), 47},
        {framed(keyframe), 64},             {framed(withImage), 64 + 128}, {framed(image), 24},
        {framed(withImage.image), 24 + 128}, {framed(observation), 45},     {framed(anchor), 36},
        {section.str(), 4 + 60},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, c.bytes.size());
    EXPECT_EQ(64u, sectionSize);
    // The key stands before the framed entry; the camera id follows the two flags.
    const std::string entry = section.str();
    // The key takes two bytes, so the frame of the entry begins at 6 and fills the remaining 58
    // bytes up to 64.
    EXPECT_EQ(std::string("\x03\x00", 2), entry.substr(4, 2));
    EXPECT_EQ(kCode, entry.substr(6, 2));
    EXPECT_EQ(std::string("\x01\x01\x01\x00", 4), entry.substr(4 + 54, 4));

    std::istringstream in(framed(withImage));
    SourceMapIOData::Keyframe back;
    // Both sizes must come back, the visible one and that of the buffer; 192 is 64 + 128.
    EXPECT_EQ(192u, IO<SourceMapIOData::Keyframe>::read(in, back));
    EXPECT_EQ(AR::CV::PixelPos(10, 8), back.image.size());
    EXPECT_EQ(AR::CV::PixelPos(16, 8), back.image.bufferSize());
}

TEST(BinaryMapFormat, FlagBytesAndKeyframeIds) {
    SourceMapIOData::MapPoint point;
    point.isInlier = true;
    point.isConstant = false;
    std::string bytes = framed(point);
    // The two flags take one byte each, at offsets 30 and 31.
    EXPECT_EQ(1, bytes[30]);
    EXPECT_EQ(0, bytes[31]);
    // A flag byte other than 0 or 1 must still give a proper bool: 7 reads as true.
    bytes[31] = 7;
    std::istringstream in(bytes);
    SourceMapIOData::MapPoint back;
    ASSERT_EQ(47u, IO<SourceMapIOData::MapPoint>::read(in, back));
    EXPECT_TRUE(back.isConstant);

    SourceMapIOData::Keyframe keyframe;
    // The largest 16-bit id is stored in four bytes. The upper two must be zero; a sign-extended
    // value would fill them with FF.
    keyframe.index = 65535;
    const std::string kf = framed(keyframe);
    EXPECT_EQ(std::string("\xFF\xFF\x00\x00", 4), kf.substr(2, 4));

    SLAM::Camera fisheye;
    fisheye.set(SLAM::Camera::Vec2(640, 480), SLAM::Camera::Vec2(300, 300), SLAM::Camera::Vec2(320, 240),
                SLAM::Camera::Vec8(0.1f, 0.01f, 0.001f, 0.0001f, 0, 0, 0, 0), true);
    const std::string camera = framed(fisheye);
    // The fisheye flag is the last byte before the closing check code, which takes 59 and 60 of
    // the 61 bytes.
    EXPECT_EQ(1, camera[58]);
    EXPECT_EQ(0, framed(SlamMapTest::pinholeCamera())[58]);
    std::istringstream cameraIn(camera);
    SLAM::Camera cameraBack;
    ASSERT_EQ(61u, IO<SLAM::Camera>::read(cameraIn, cameraBack));
    EXPECT_TRUE(cameraBack.isFisheye());
}

TEST_F(BinaryMapTest, RandomMapRoundTripsWithAndWithoutImages) {
    SlamMapTest::buildRandomMap(*this, 41, 12, 300, true);
    // The source map has images in both passes, so the first one shows that they are left out on
    // request and not because there were none.
    for (bool withImages : {false, true}) {
        SourceMapBinaryIO io;
        const std::string bytes = dumpOf(io, *map, withImages);
        // A new target for each pass, so nothing from the first load can make the second look
        // complete.
        SlamMapTest::SourceMapFixture loaded;
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
        ASSERT_TRUE(load(bytes, *loaded.map, log)) << withImages;
        EXPECT_EQ(1, log.countEnding("SourceMapBinaryIO::loadMap(): Map successfully loaded"));
        SlamMapTest::expectSameMap(*map, *loaded.map, 1e-5f, withImages, true, true);
        if (!withImages) {
            for (auto it = loaded.map->getKeyframeSet().getKeyframes().begin();
                 it != loaded.map->getKeyframeSet().getKeyframes().end(); ++it) {
                EXPECT_TRUE((*it)->isCamerImageEmpty());
            }
        }
        // The keyframe id counter goes on after the largest loaded id.
        EXPECT_EQ(12, loaded.map->getKeyframeSet().getUniqueId().get());
        // The list of loaded ids has to be empty again, because a map that still lists some is
        // refused by the next load, as ConversionMessages shows.
        EXPECT_EQ(0u, loaded.map->getLoadedKeyframeIds().size());
    }
}

TEST_F(BinaryMapTest, LoadedCamerasOutliveTheReader) {
    SlamMapTest::buildRandomMap(*this, 7, 3, 10, false);
    SLAM::Camera other;
    other.set(SLAM::Camera::Vec2(320, 240), SLAM::Camera::Vec2(250, 251), SLAM::Camera::Vec2(160, 120),
              SLAM::Camera::Vec8(0.01f, 0, 0, 0, 0, 0, 0, 0), false);
    SourceMapIOData data;
    SourceMapBinaryIO::createSourceMapIODataFromSourceMap(*map, data, false, false);
    // Gives keyframe 1 a camera that differs from the one in the map, so its calibration cannot be
    // met by sharing the map's camera.
    data.calibrations[1].camera = other;
    SlamMapTest::SourceMapFixture loaded;
    {
        // The copy is destroyed at the end of this block. A loaded keyframe that still pointed at
        // a calibration inside it would be left with a dangling pointer in the checks below.
        SourceMapIOData copy = data;
        ASSERT_TRUE(SourceMapBinaryIO::createSourceMapFromSourceMapIOData(copy, SlamMapTest::pinholeCamera(),
                                                                          *loaded.map));
    }
    const SLAM::SourceKeyframe* k = loaded.map->getKeyframeSet().getKeyframe(keyframeUid(1));
    ASSERT_NE(nullptr, k);
    EXPECT_EQ(other.focalLength, k->getIntrinsicCamera()->focalLength);
    // Compares addresses: keyframe 0 uses the camera object the target map itself owns.
    EXPECT_EQ(&loaded.map->getCamera(0), loaded.map->getKeyframeSet().getKeyframe(keyframeUid(0))->getIntrinsicCamera());
}

TEST_F(BinaryMapTest, NormalStatusesOutsideTheKnownOnesLoadAsZero) {
    SourceMapIOData data;
    // The declared counts must match the records added below. No calibration is supplied, which
    // leads to the warning checked at the end and to the use of the camera passed in.
    data.numKeyframes = 1;
    data.numMapPoints = 3;
    data.keyframes.resize(1);
    const uint8_t statuses[] = {3, 10, 5};
    for (uint32_t i = 0; i < 3; ++i) {
        SourceMapIOData::MapPoint point;
        // Gives the points the ids 1, 3 and 5, so a lookup by position instead of id would find
        // the wrong point or none.
        point.index = 2 * i + 1;
        point.normalStatus = statuses[i];
        data.mapPoints.push_back(point);
    }
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_WARNING);
    ASSERT_TRUE(SourceMapBinaryIO::createSourceMapFromSourceMapIOData(data, SlamMapTest::pinholeCamera(), *map));
    // Status 3 is replaced by 0, while 10 and 5 are kept. The point itself is loaded in either
    // case.
    EXPECT_EQ(0, map->getMapPointSet().getMapPoint(SlamMapTest::pointUid(1))->getNormalStatus());
    EXPECT_EQ(10, map->getMapPointSet().getMapPoint(SlamMapTest::pointUid(3))->getNormalStatus());
    EXPECT_EQ(5, map->getMapPointSet().getMapPoint(SlamMapTest::pointUid(5))->getNormalStatus());
    EXPECT_EQ(1, log.countEnding("WARNING: SourceMapBinaryIO::loadMap(): Could not find calibration for keyframe with "
                                 "unique id 0 - using external calibration calibration"));
}

TEST_F(BinaryMapTest, ConversionMessages) {
    SlamMapTest::buildRandomMap(*this, 3, 2, 4, false);
    SourceMapIOData good;
    SourceMapBinaryIO::createSourceMapIODataFromSourceMap(*map, good, false, false);
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing; one with a
        // capture would not convert.
        void (*change)(SourceMapIOData&);
        bool loads;
        std::string message;
    };
    // An observation whose keyframe id is 65535 is skipped and the load goes on, while one that
    // names an unknown point or keyframe, such as 4001 or 77, fails the whole load. An empty
    // message means that no log text is checked.
    const Case cases[] = {
        {"no keyframes", [](SourceMapIOData& d) { d.numKeyframes = 0; }, false,
         "INFO: SourceMapBinaryIO::loadMap(): no 'KeyframesInfo', wrong map file"},
        {"invalid keyframe id skipped", [](SourceMapIOData& d) { d.observations[0].keyframeIdx = 65535; }, true, ""},
        {"missing point",
         [](SourceMapIOData& d) { d.observations[0].mapIdx = 4001; }, false,
         "INFO: SourceMapBinaryIO::loadMap(): Adding observation failed. Invalid map-point index '4001'."},
        {"missing keyframe",
         [](SourceMapIOData& d) { d.observations[0].keyframeIdx = 77; }, false,
         "INFO: SourceMapBinaryIO::loadMap(): Adding observation failed. Invalid keyframe ID '77'."},
    };
    for (const Case& c : cases) {
        // The change is made to a copy, so the cases do not add up and their order does not
        // matter.
        SourceMapIOData data = good;
        c.change(data);
        SlamMapTest::SourceMapFixture loaded;
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
        EXPECT_EQ(c.loads, SourceMapBinaryIO::createSourceMapFromSourceMapIOData(data, SlamMapTest::pinholeCamera(),
                                                                                 *loaded.map))
            << c.name;
        if (!c.message.empty()) {
            EXPECT_EQ(1, log.countEnding(c.message)) << c.name;
        }
    }
    // A map whose loader state still lists keyframes is refused untouched.
    OtherMap busy;
    // One leftover id is enough to make the map look like one whose last load has not been
    // processed.
    busy.map->getLoadedKeyframeIds().push_back(0);
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
    EXPECT_FALSE(SourceMapBinaryIO::createSourceMapFromSourceMapIOData(good, SlamMapTest::pinholeCamera(), *busy.map));
    EXPECT_EQ(1, log.countEnding("ERROR: SourceMapBinaryIO::loadMap(): Last loaded data has not been processed!"));
    busy.map->getLoadedKeyframeIds().clear();
    busy.expectUntouched();
}

TEST_F(BinaryMapTest, DumpsOfEmptyMapsAndAnchors) {
    SourceMapBinaryIO io;
    EXPECT_EQ(48u, io.computeMapDumpSize(map, false));
    SlamMapTest::saveFuzzSeed("binary_map", "empty_map.bin", dumpOf(io, *map, false));
    EXPECT_EQ(4u, io.computeAnchorsDumpSize(map));
    // Filled with ones, so the four zero bytes of the count must really have been written. The
    // view is larger than needed, and the result is the size of the dump, not that of the view.
    unsigned char none[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    AR::Common::ArrayView<unsigned char> noneView(none, 8);
    EXPECT_EQ(4u, io.writeAnchorsDump(map, noneView));
    EXPECT_EQ(0, std::memcmp(none, "\0\0\0\0", 4));

    const SLAM::Pose a(AR::Math::SO3<float>::exp(AR::Math::Vec3F(0.1f, 0.2f, 0.3f)), AR::Math::Vec3F(1, 2, 3));
    map->addAnchor(SLAM::SourceAnchor::create(a, SLAM::AnchorId(7), *map));
    map->addAnchor(SLAM::SourceAnchor::create(SLAM::Pose(), SLAM::AnchorId(8), *map));
    // A count of four bytes and two anchors of 36 each: 4 + 72 = 76.
    ASSERT_EQ(76u, io.computeAnchorsDumpSize(map));
    std::vector<unsigned char> bytes(76);
    AR::Common::ArrayView<unsigned char> view(bytes.data(), 76);
    ASSERT_EQ(76u, io.writeAnchorsDump(map, view));
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    int32_t count = 0;
    in.read(reinterpret_cast<char*>(&count), 4);
    EXPECT_EQ(2, count);
    SourceMapIOData::AnchorData first;
    ASSERT_EQ(36u, IO<SourceMapIOData::AnchorData>::read(in, first));
    EXPECT_EQ(7u, first.id);
    SlamMapTest::expectNear(AR::Math::Vec3F(1, 2, 3), first.t, 0.0f, "t");
    // The rotation is stored as the three-element vector that went into exp(), so it comes back
    // through a logarithm and is compared with a small tolerance, unlike the translation.
    SlamMapTest::expectNear(AR::Math::Vec3F(0.1f, 0.2f, 0.3f), first.r, 1e-6f, "r");
}

TEST_F(BinaryMapTest, WriteMapDumpCopiesWhatFits) {
    SlamMapTest::buildRandomMap(*this, 5, 4, 20, false);
    SourceMapBinaryIO io;
    const std::string dump = dumpOf(io, *map, false);
    SlamMapTest::saveFuzzSeed("binary_map", "small_map.bin", dump);
    unsigned char small[10];
    AR::Common::ArrayView<unsigned char> smallView(small, 10);
    // A buffer that is too small is no error: the first ten bytes are copied and ten is returned.
    // A caller that needs a whole dump must compare the result with computeMapDumpSize().
    EXPECT_EQ(10u, io.writeMapDump(map, smallView, false));
    EXPECT_EQ(dump.substr(0, 10), std::string(small, small + 10));
    // With 100 bytes to spare the result must still be the length of the dump and not that of the
    // buffer.
    std::vector<unsigned char> large(dump.size() + 100, 0xAB);
    AR::Common::ArrayView<unsigned char> largeView(large.data(), static_cast<uint32_t>(large.size()));
    EXPECT_EQ(dump.size(), io.writeMapDump(map, largeView, false));
    EXPECT_EQ(dump, std::string(large.begin(), large.begin() + static_cast<std::ptrdiff_t>(dump.size())));
}

TEST_F(BinaryMapTest, DumpCacheKnowsKindImagesAndMap) {
    SlamMapTest::buildRandomMap(*this, 9, 3, 10, true);
    // The expected bytes come from a separate object, so they do not depend on what io has kept
    // from an earlier call.
    SourceMapBinaryIO reference;
    const std::string plain = dumpOf(reference, *map, false);
    const std::string withImages = dumpOf(reference, *map, true);
    ASSERT_NE(plain.size(), withImages.size());

    SourceMapBinaryIO io;
    // Large enough for the biggest dump in this test; a smaller buffer would cut the output and
    // spoil the size checks.
    std::vector<unsigned char> bytes(withImages.size() + 16);
    AR::Common::ArrayView<unsigned char> view(bytes.data(), static_cast<uint32_t>(bytes.size()));
    // After the anchors, a map dump at the same revision is the map.
    io.computeAnchorsDumpSize(map);
    ASSERT_EQ(plain.size(), io.writeMapDump(map, view, false));
    EXPECT_EQ(plain, std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(plain.size())));
    // Asking for images after a dump without them serialises again.
    ASSERT_EQ(withImages.size(), io.writeMapDump(map, view, true));
    // And after a map dump, the anchors are the anchors.
    EXPECT_EQ(76u, io.writeAnchorsDump(map, view));
    // Another map at the same revision is not served the first one's bytes.
    SlamMapTest::SourceMapFixture other;
    SlamMapTest::buildRandomMap(other, 10, 2, 5, false);
    // The two maps must have the same revision here. If they differed, the revision alone would
    // force a new dump and the test would no longer show that the map is part of the key.
    ASSERT_EQ(map->getMapRevision(), other.map->getMapRevision());
    SourceMapBinaryIO otherReference;
    const std::string otherPlain = dumpOf(otherReference, *other.map, false);
    // Fills the cache with the first map just before the second one is asked for.
    io.computeMapDumpSize(map, false);
    ASSERT_EQ(otherPlain.size(), io.writeMapDump(other.map, view, false));
    EXPECT_EQ(otherPlain, std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(otherPlain.size())));
}

TEST_F(BinaryMapTest, DamagedStreamsLeaveTheMapUntouched) {
    SlamMapTest::buildRandomMap(*this, 11, 3, 6, true);
    SourceMapBinaryIO io;
    const std::string good = dumpOf(io, *map, true);
    SlamMapTest::saveFuzzSeed("binary_map", "small_map_images.bin", good);
    {
        OtherMap target;
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
        // The undamaged stream has to load into the same kind of target; otherwise the refusals
        // below would prove nothing.
        ASSERT_TRUE(load(good, *target.map, log));
    }
    SourceMapIOData data;
    SourceMapBinaryIO::createSourceMapIODataFromSourceMap(*map, data, true, false);
    // Every record boundary of the stream, and the byte after it.
    std::vector<size_t> boundaries;
    size_t pos = 0;
    // Moves on by one record and notes where it ends. The steps repeat the stream layout by hand,
    // so a change to the format must be made here too.
    auto mark = [&](size_t step) {
        pos += step;
        boundaries.push_back(pos);
    };
    // The start of the stream, the opening check code, the header and the first section count. The
    // last of these ends at 2 + 20 + 4 = 26.
    mark(0);
    mark(2);
    mark(20);
    mark(4);
    for (uint32_t i = 0; i < data.calibrations.size(); ++i) mark(69);
    mark(4);
    for (uint32_t i = 0; i < data.mapPoints.size(); ++i) mark(47);
    mark(4);
    for (uint32_t i = 0; i < data.keyframes.size(); ++i) {
        // A keyframe is cut in three: its fields up to the image, the 22 bytes that open the
        // image, and the pixels with the closing codes of both image and keyframe. Without pixels
        // that is 38 + 22 + 4 = 64.
        mark(38);
        mark(22);
        mark(data.keyframes[i].image.numPixelsBuffer() + 4);
    }
    mark(4);
    const size_t observationsStart = pos;
    for (uint32_t i = 0; i < data.observations.size(); ++i) mark(45);
    mark(4);
    for (uint32_t i = 0; i < data.trajectory.size(); ++i) mark(60);
    mark(4);
    for (uint32_t i = 0; i < data.anchors.size(); ++i) mark(36);
    // The two bytes left over are the closing check code. This also proves that the steps above
    // add up to the real length.
    ASSERT_EQ(good.size(), pos + 2);
    for (size_t boundary : boundaries) {
        // The last boundary is two bytes before the end, so even boundary + 1 is shorter than the
        // full stream, and each of these loads has to fail.
        for (size_t cut : {boundary, boundary + 1}) {
            OtherMap target;
            VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
            ASSERT_FALSE(load(good.substr(0, cut), *target.map, log)) << cut;
            target.expectUntouched();
        }
    }
    // A flipped check code: the outer ones and an observation's.
    const size_t offset = observationsStart;
    // An observation takes 45 bytes with a code at either end, so the closing one begins at 43.
    // Checking both first makes sure that the flips below hit codes and not data.
    ASSERT_EQ(kCode, good.substr(offset, 2));
    ASSERT_EQ(kCode, good.substr(offset + 43, 2));
    for (size_t at : {size_t(0), offset, offset + 43, good.size() - 2}) {
        std::string bad = good;
        // Flipping this bit turns the low byte 0x21 into 0x61, which no longer matches the code.
        bad[at] ^= 0x40;
        OtherMap target;
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
        EXPECT_FALSE(load(bad, *target.map, log)) << at;
        EXPECT_GE(log.count("File corrupted or reading failed - "), 1) << at;
        target.expectUntouched();
    }
    {
        std::string bad = good;
        bad[offset + 43] ^= 0x40;
        OtherMap target;
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
        EXPECT_FALSE(load(bad, *target.map, log));
        // The opening code is still read as 12321 and the closing one is wrong, and the message
        // names the innermost record. It is expected once, so the error is not reported again for
        // later observations.
        EXPECT_EQ(1, log.count("File corrupted or reading failed - SLAM::SourceMapIOData::Observation (read 12321,"));
    }
}

TEST_F(BinaryMapTest, CountsAndSizesBeyondTheBytesLeftAreRefused) {
    SlamMapTest::buildRandomMap(*this, 13, 2, 3, true);
    SourceMapBinaryIO io;
    const std::string good = dumpOf(io, *map, true);
    // Overwrites four bytes in place; the stream keeps its length, so a refusal comes from the
    // value and not from a shift of what follows.
    auto putU32 = [](std::string& s, size_t at, uint32_t v) { std::memcpy(&s[at], &v, 4); };
    // The offsets follow from the layout: 2 + 20 gives 22, then two calibrations of 69 lead to
    // 164. The first image starts after three points, the keyframe count and 38 bytes of keyframe
    // fields, at 164 + 4 + 141 + 4 + 38 = 351.
    const size_t calibrationCount = 22;
    const size_t pointCount = 26 + 69 * 2;
    const size_t firstImage = pointCount + 4 + 47 * 3 + 4 + 38;
    struct Case {
        const char* name;
        size_t at;
        uint32_t value;
    };
    // The values ask for more than the stream holds: 1000 points, for instance, would take 47000
    // bytes. The last one asks for just 16 pixels more than the 64 * 48 = 3072 of the image, so a
    // count that is merely inconsistent is refused as well.
    const Case cases[] = {
        {"calibration count", calibrationCount, 0x7FFFFFFF},
        {"map point count", pointCount, 1000},
        {"image width and height", firstImage + 2, 100000},
        {"image rows", firstImage + 14, 1000000},
        {"pixel count", firstImage + 18, 64 * 48 + 16},
    };
    ASSERT_EQ(kCode, good.substr(firstImage, 2));
    for (const Case& c : cases) {
        std::string bad = good;
        putU32(bad, c.at, c.value);
        // The height must be huge too. The product of 100000 and 100000 does not fit in 32 bits,
        // so a size check done in 32-bit arithmetic would see a wrapped, smaller number.
        if (std::string(c.name) == "image width and height") putU32(bad, c.at + 4, 100000);
        OtherMap target;
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
        EXPECT_FALSE(load(bad, *target.map, log)) << c.name;
        EXPECT_GE(log.count("ERROR: "), 1) << c.name;
        target.expectUntouched();
    }
}

TEST_F(BinaryMapTest, SavingWritesNothing) {
    SlamMapTest::buildRandomMap(*this, 17, 2, 3, false);
    SourceMapBinaryIO io;
    const AR::Common::Path folder(dir.dir().c_str());
    // This format is read from files but not written to them: the save calls report false and
    // leave nothing on disk. Dumps go through writeMapDump() into memory instead.
    EXPECT_FALSE(io.saveMap(folder, *map, true, false));
    EXPECT_FALSE(io.saveMap(AR::Common::Path(dir.path("x.binmap").c_str()), *map, true));
    EXPECT_FALSE(io.logMapRevision(dir.path("rev_%d.txt").c_str(), map));
    EXPECT_FALSE(VkTest::TempDir::exists(dir.path("map.bin")));
    EXPECT_FALSE(VkTest::TempDir::exists(dir.path("x.binmap")));
    EXPECT_FALSE(VkTest::TempDir::exists(dir.path("rev_3.txt")));
    // Through the interface the false reaches the caller as well.
    SLAM::ISourceMapIO::Ptr any(new SourceMapBinaryIO());
    EXPECT_FALSE(any->saveMap(folder, *map, false, false));
    OtherMap target;
    // A file that does not exist is a plain failure, and the target keeps its content.
    EXPECT_FALSE(any->loadMap(AR::Common::Path(dir.path("missing.bin").c_str()), AR::Common::String(),
                              SlamMapTest::pinholeCamera(), target.map));
    target.expectUntouched();
}

// A trajectory section giving one key twice would lose an entry on reading: the
// stream is refused, with the key named.
TEST(BinaryMapFormat, TrajectoryKeyGivenTwiceIsRefused) {
    SLAM::SourceMap::Trajectory one;
    one.insert(SLAM::SourceMap::Trajectory::value_type(7, SLAM::TrajectoryKeyframe(7, SLAM::Pose(), 1, true)));
    std::ostringstream section;
    IO<SLAM::SourceMap::Trajectory>::write(section, one);
    const std::string single = section.str();
    // Count 2, then the same keyed entry twice.
    std::string twice = std::string("\x02\x00\x00\x00", 4) + single.substr(4) + single.substr(4);
    VkTest::LogCapture log;
    std::istringstream in(twice);
    SLAM::SourceMap::Trajectory back;
    // The repeated key shows up as a failed stream, which is how a caller learns of it.
    IO<SLAM::SourceMap::Trajectory>::read(in, back);
    EXPECT_FALSE(in);
    EXPECT_EQ(1, log.count("SLAM::SourceMap::Trajectory: key 7 given twice"));
    // Two different keys still read.
    std::string two = twice;
    // Offset 64 is the first byte of the second key, after the count and one entry of 60 bytes.
    // The key becomes 8 while the framed part behind it stays the same, so the keys alone decide.
    two[4 + 60] = '\x08';
    std::istringstream good(two);
    IO<SLAM::SourceMap::Trajectory>::read(good, back);
    EXPECT_TRUE(good);
    EXPECT_EQ(2u, back.size());
}

// A section that gives one id twice would leave two elements under one id (a
// lookup finds one, a removal leaves the other): the stream is refused with the
// section and the id named, and the target map stays as it was.
TEST_F(BinaryMapTest, RepeatedIdsAreRefused) {
    SlamMapTest::buildRandomMap(*this, 31, 3, 6, false);
    SourceMapIOData good;
    SourceMapBinaryIO::createSourceMapIODataFromSourceMap(*map, good, false, false);
    // The table below indexes into these sections, so the sizes are checked before it is built.
    ASSERT_GE(good.mapPoints.size(), 2u);
    ASSERT_EQ(2u, good.anchors.size());
    ASSERT_GE(good.observations.size(), 1u);
    const std::string prefix = "ERROR: SourceMapBinaryIO::loadMap(): the ";
    const std::string suffix = " twice; the map is unchanged";
    // A reference into good, which therefore must not be modified; the cases change copies.
    const SourceMapIOData::Observation& seen = good.observations[0];
    struct Case {
        const char* name;
        void (*change)(SourceMapIOData&);
        std::string message;
    };
    // Three groups: ids given twice or invalid, declared counts above the number of records, and
    // values that are nan or infinite. Keyframe ids are compared by their low 16 bits, so 0x10001
    // clashes with keyframe 1 although the full numbers differ. The invalid ids are 65535 for a
    // keyframe and 4294967295 for a map point. Raising numKeyframes by one gives the message about
    // 4 expected and 3 found.
    const Case cases[] = {
        {"keyframe", [](SourceMapIOData& d) { d.keyframes[1].index = d.keyframes[0].index; },
         prefix + "Keyframe section gives id 0" + suffix},
        {"keyframe by its low 16 bits", [](SourceMapIOData& d) { d.keyframes[2].index = 0x10001; },
         prefix + "Keyframe section gives id 1" + suffix},
        {"point", [](SourceMapIOData& d) { d.mapPoints[3].index = d.mapPoints[1].index; },
         prefix + "MapPoint section gives id " + std::to_string(good.mapPoints[1].index) + suffix},
        {"anchor", [](SourceMapIOData& d) { d.anchors[1].id = d.anchors[0].id; },
         prefix + "Anchor section gives id " + std::to_string(good.anchors[0].id) + suffix},
        {"observation", [](SourceMapIOData& d) { d.observations.push_back(d.observations[0]); },
         prefix + "Observation section gives id " + std::to_string(seen.mapIdx) + ":" +
             std::to_string(seen.keyframeIdx) + " (map point:keyframe)" + suffix},
        {"calibration", [](SourceMapIOData& d) { d.calibrations[2].keyframeIndex = 0; },
         prefix + "KeyframeCalibration section gives id 0" + suffix},
        {"invalid keyframe id", [](SourceMapIOData& d) { d.keyframes[1].index = 65535; },
         "ERROR: SourceMapBinaryIO::loadMap(): the Keyframe section gives the invalid id 65535; the map is "
         "unchanged"},
        {"invalid map point id", [](SourceMapIOData& d) { d.mapPoints[1].index = 0xFFFFFFFFu; },
         "ERROR: SourceMapBinaryIO::loadMap(): the MapPoint section gives the invalid id 4294967295; the map is "
         "unchanged"},
        {"a map point fewer than declared", [](SourceMapIOData& d) { ++d.numMapPoints; },
         "ERROR: MapIO::loadMap(): Expected " + std::to_string(good.numMapPoints + 1) + " map points, but found only " +
             std::to_string(good.numMapPoints)},
        {"a keyframe fewer than declared", [](SourceMapIOData& d) { ++d.numKeyframes; },
         "ERROR: MapIO::loadMap(): Expected 4 keyframes, but found only 3"},
        {"map point at nan", [](SourceMapIOData& d) { d.mapPoints[2].pos.getItem(1) = std::nanf(""); },
         "ERROR: SourceMapBinaryIO::loadMap(): the MapPoint section gives a number that is not finite (map point " +
             std::to_string(good.mapPoints[2].index) + "); the map is unchanged"},
        {"keyframe at inf", [](SourceMapIOData& d) { d.keyframes[1].t.getItem(0) = INFINITY; },
         "ERROR: SourceMapBinaryIO::loadMap(): the Keyframe section gives a number that is not finite (keyframe 1); "
         "the map is unchanged"},
        {"calibration at nan", [](SourceMapIOData& d) { d.calibrations[0].camera.focalLength.getItem(0) = std::nanf(""); },
         "ERROR: SourceMapBinaryIO::loadMap(): the KeyframeCalibration section gives a number that is not finite "
         "(keyframe 0); the map is unchanged"},
        {"observation at -inf", [](SourceMapIOData& d) { d.observations[0].invDepth = -INFINITY; },
         "ERROR: SourceMapBinaryIO::loadMap(): the Observation section gives a number that is not finite (map point " +
             std::to_string(seen.mapIdx) + "); the map is unchanged"},
        {"anchor at nan", [](SourceMapIOData& d) { d.anchors[1].r.getItem(2) = std::nanf(""); },
         "ERROR: SourceMapBinaryIO::loadMap(): the Anchor section gives a number that is not finite (anchor " +
             std::to_string(good.anchors[1].id) + "); the map is unchanged"},
        {"scale at inf", [](SourceMapIOData& d) { d.scale = INFINITY; },
         "ERROR: SourceMapBinaryIO::loadMap(): the header section gives a number that is not finite (scale of "
         "revision " +
             std::to_string(good.revision) + "); the map is unchanged"},
    };
    for (const Case& c : cases) {
        SourceMapIOData data = good;
        c.change(data);
        OtherMap target;
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
        // The changed record is written out and loaded from a file, so it must pass through the
        // stream intact and be stopped by the checks on its content.
        EXPECT_FALSE(load(framed(data), *target.map, log)) << c.name;
        EXPECT_EQ(1, log.count(c.message)) << c.name;
        EXPECT_EQ(0, log.count("Map successfully loaded")) << c.name;
        target.expectUntouched();
        // The record carries two anchors and the target had none, so a partial load would also
        // show here.
        EXPECT_EQ(0u, target.map->getAnchors().size()) << c.name;
        // The target loads a good record afterwards as a fresh map does.
        EXPECT_TRUE(load(framed(good), *target.map, log)) << c.name;
        // load() clears the log first, so this covers the second load alone. A leftover from the
        // refused attempt, such as an id still registered, could show up as an assert.
        EXPECT_EQ(0, log.allAsserts()) << c.name;
        // The number of points equals that of the record, so the target's own point was replaced
        // and not kept beside the new ones.
        EXPECT_EQ(good.mapPoints.size(), target.map->getMapPointSet().size()) << c.name;
    }
    // The record as it was loads.
    OtherMap target;
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
    EXPECT_TRUE(load(framed(good), *target.map, log));
    // Three keyframes, those of the record; keyframe 99 is gone.
    EXPECT_EQ(3u, target.map->getKeyframeSet().size());
}

// The content is replaced only by a record the map takes: one whose build is
// refused (here an observation of a map point the record does not hold, which
// the loaders' own checks would have caught first) leaves the map as it was.
TEST_F(BinaryMapTest, ContentIsReplacedOnlyByARecordThatBuilds) {
    SlamMapTest::buildRandomMap(*this, 37, 3, 5, false);
    SourceMapIOData record;
    SourceMapBinaryIO::createSourceMapIODataFromSourceMap(*map, record, false, false);
    ASSERT_GE(record.observations.size(), 1u);
    // The intact record is needed again further down, so the damage is done to a copy.
    SourceMapIOData spoilt = record;
    spoilt.observations.back().mapIdx = 4001;
    SourceMapBinaryIO::ContentOptions options;
    // The name goes in front of the log messages, which is why the text below begins with "INFO:
    // test: " and not with the name of a load function.
    options.loader = "test";
    OtherMap target;
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
    // The broken observation is the last one, so the build gets through the earlier records before
    // it fails. The target may therefore be changed only once the whole build has succeeded.
    EXPECT_FALSE(SourceMapBinaryIO::replaceContent(spoilt, SlamMapTest::pinholeCamera(), *target.map, options));
    EXPECT_EQ(1, log.count("INFO: test: Adding observation failed. Invalid map-point index '4001'."));
    target.expectUntouched();
    // The same target then takes the intact record, which shows that the refused attempt left no
    // state that blocks a later one.
    EXPECT_TRUE(SourceMapBinaryIO::replaceContent(record, SlamMapTest::pinholeCamera(), *target.map, options));
    SlamMapTest::expectSameMap(*map, *target.map, 1e-5f, false, true, true);
}
