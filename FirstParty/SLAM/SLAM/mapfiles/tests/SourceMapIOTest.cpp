/*
 * Tests the text form of a SLAM map: an XML header that names a data file of tagged,
 * comma-separated lines, with keyframe images as PGM files beside them. Round-trip tests build a
 * random map in a temporary folder, save it under a pinned clock so that the file names are known,
 * often edit the data text, and load it into the map of a second fixture. Loader tests write small
 * hand-made maps instead and check the return value, the log text and the target map. One piece of
 * state links successive loads: ids of keyframes whose images were just loaded stay in the target
 * map, and the next load into it is refused until they are taken.
 */
#include "SLAM/mapfiles/SourceMapIO.h"

#include "MapFilesTestSupport.h"

#include "VkTest/LogCapture.h"
#include "VkTest/PinnedClock.h"
#include "VkTest/TempDir.h"

#include "SLAM/mapfiles/ISourceMapIO.h"
#include "SLAM/mapfiles/SourceMapBinaryIO.h"

#include "AR/Common/ArrayView.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using SLAM::SourceMapIO;
using SlamMapTest::keyframeUid;

namespace {

// 23:59:59 on the platform's calendar day.
const uint64_t kLastSecondOfTheDay = 86399ull * 1000000ull;
// The folder and file name that a save at the pinned time must produce. The time part follows from
// the constant above (86399 s = 23 h 59 min 59 s), so the two have to change together.
const char* const kName = "SLAM_20150312_235959";

// Matches the tag as a prefix right after a newline, so a "#KeyframesInfo" comment line is passed
// over, while "MapPoint" already stops at "MapPointsInfo". The tag must not be on the first line
// of the text. If it is not found, npos + 1 wraps to 0 and the new line lands at the front.
std::string insertBefore(const std::string& text, const std::string& tag, const std::string& line) {
    const size_t at = text.find("\n" + tag);
    return text.substr(0, at + 1) + line + "\n" + text.substr(at + 1);
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    // The search resumes behind the inserted text, so a replacement that contains the searched
    // text ends: "k0.pgm" to "../k0.pgm" is replaced once and not found again inside itself.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Holds the map to be saved, through the inherited fixture, and a SourceMapIO on the same config.
// The working directory is the temporary folder, so files written under relative names, such as
// MapRevisions.x3d, can be looked up through dir.
class TextMapTest : public ::testing::Test, protected SlamMapTest::SourceMapFixture {
protected:
    TextMapTest() : quiet(AR::Common::Logger::LEVEL_WARNING), cwd(dir.dir()), io(config) {}

    std::string mapFolder() const { return dir.path(std::string("maps/") + kName); }
    std::string headerPath() const { return mapFolder() + "/" + kName + "_map.xml"; }
    std::string dataPath() const { return mapFolder() + "/" + kName + "_data.txt"; }

    // The clock is pinned only for the duration of the call, which is enough because the name is
    // formed while saving. The last argument false asks for the dated folder with header, data and
    // images; the reference map test passes true and gets a single data file.
    bool save(bool images) {
        VkTest::PinnedClock clock(kLastSecondOfTheDay);
        return io.saveMap(AR::Common::Path(dir.path("maps").c_str()), *map, images, false);
    }

    // Takes the reader separately because a reader is built on the config of the fixture that owns
    // the target, and because a few tests load twice through the same reader to see what state is
    // left behind.
    bool loadInto(SLAM::SourceMap& target, SourceMapIO& reader, const std::string& header) {
        return reader.loadMap(AR::Common::Path(header.c_str()), AR::Common::String(), SlamMapTest::pinholeCamera(),
                              &target);
    }

    // Members are built in this order and destroyed in reverse: cwd needs the path of dir, so dir
    // has to come first, and cwd is gone before dir is.
    VkTest::LogCapture quiet;
    VkTest::TempDir dir;
    VkTest::ScopedWorkingDir cwd;
    SourceMapIO io;
};

// A folder with a header naming data.txt and the given data file.
class HandMadeMap {
public:
    // The data always goes to data.txt, whatever name the header carries. A test can therefore
    // point the header at another name, such as a link, while a good data file still lies in the
    // folder.
    explicit HandMadeMap(const std::string& data, const std::string& dataFileName = "data.txt") {
        header = dir.path("map.xml");
        VkTest::TempDir::write(header, "<?xml version=\"1.0\"?>\n<SLAMMap>\n  <Revision value=\"4\" />\n  <DataFile value=\"" +
                                           dataFileName + "\" />\n</SLAMMap>");
        VkTest::TempDir::write(dir.path("data.txt"), data);
    }
    VkTest::TempDir dir;
    std::string header;
};

// A small consistent map: the point at depth 5 has inverse depth 0.2, and keyframe 1 sees it at
// pixel 330 = 320 + 500 * 0.02. Several gaps are deliberate test input: only keyframe 0 has a
// calibration line, with five distortion values, and one observation names keyframe 65535, which
// is accepted but not stored. Tests edit this text by exact substrings, so a change of spacing or
// digits here can make their replacements miss.
const char* const kTwoKeyframes =
    "MapRevision, 4\nMapScale, 1.0\nMapPointsInfo, 1, 0, 1\nKeyframesInfo, 2, 0\n"
    "KeyframeCalibration, 0, 640, 480, 500, 501, 320, 240, 0.1, 0.01, 0.001, 0.0001, 0.00001\n"
    "MapPoint, 1, 0, 0, 5, 0, 0, -1, 1, 0, 5, 0, 0, -1\n"
    "Keyframe, 0, 0, 0, 0, 0, 0, 0, 0, -1, 100, k0.pgm, 1\n"
    "Keyframe, 0, 1, 0.1, 0, 0, 0, 0, 0, -1, 200, k1.pgm, 1\n"
    "Observation, 1, 0, 320, 240, 0, 0, 0, 0, 1, 1, 0.2\n"
    "Observation, 1, 65535, 320, 240, 0, 0, 0, 0, 1, 1, 0.2\n"
    "Observation, 1, 1, 330, 240, 0.02, 0, 0, 0, 1, 0, 0.2\n";

}  // namespace

TEST(TextMapNames, LocalTimeNameAndCsvSplitting) {
    EXPECT_STREQ("SLAM_20240131_235959", SourceMapIO::formatMapName(2024, 1, 31, 23, 59, 59).c_str());
    struct Case {
        unsigned int limit;
        std::vector<std::string> tokens;
    };
    // Empty fields are dropped and blanks and the line end are trimmed, so "a,, b ,c" gives three
    // tokens. When the limit is reached, the last token takes the rest of the line unsplit: with
    // limit 2 it is "b ,c", and with limit 1 the whole line, inner commas and blanks included.
    const Case cases[] = {{10, {"a", "b", "c"}}, {2, {"a", "b ,c"}}, {1, {"a,, b ,c"}}};
    for (const Case& c : cases) {
        // parseCSV takes a writable buffer, so the line is rebuilt for each case and nothing that
        // one call does to it can reach the next.
        char line[] = "a,, b ,c\r\n";
        char* tokens[10];
        const unsigned int n = SourceMapIO::parseCSV(line, c.limit, tokens);
        // Has to stop the test on a mismatch, as the loop below indexes the expected tokens with
        // the returned count.
        ASSERT_EQ(c.tokens.size(), n) << c.limit;
        for (unsigned int i = 0; i < n; ++i) EXPECT_EQ(c.tokens[i], tokens[i]) << c.limit;
    }
    // Separators and blanks alone hold no token, so the count is zero and not the number of commas
    // plus one.
    char empty[] = ",, ";
    char* tokens[4];
    EXPECT_EQ(0u, SourceMapIO::parseCSV(empty, 4, tokens));
}

TEST_F(TextMapTest, SavedDirectoryNamesAndHeader) {
    SlamMapTest::buildRandomMap(*this, 21, 3, 20, true);
    // Moves the id counter so that the extra keyframe gets a four-digit id. Image names pad ids to
    // three digits, as in _002, but must not cut longer ones, as in _1234.
    map->getKeyframeSet().resetUniqueIdCtr(1234);
    SLAM::SourceKeyframe* late = addKeyframe(1234);
    // Replaces the image by an empty pyramid. The save must then write no _1234.pgm, although the
    // Keyframe line in the data file still carries that name.
    late->cloneCameraImage(SLAM::ImagePyramid());
    ASSERT_TRUE(save(true));
    EXPECT_TRUE(VkTest::TempDir::exists(headerPath()));
    EXPECT_TRUE(VkTest::TempDir::exists(dataPath()));
    EXPECT_TRUE(VkTest::TempDir::exists(mapFolder() + "/" + kName + "_002.pgm"));
    EXPECT_FALSE(VkTest::TempDir::exists(mapFolder() + "/" + kName + "_1234.pgm"));  // no image
    EXPECT_TRUE(VkTest::TempDir::exists(dir.path("MapRevisions.x3d")));
    EXPECT_EQ(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SLAMMap>\n\n  <Revision value=\"3\" />\n\n"
        "  <DataFile value=\"SLAM_20150312_235959_data.txt\" />\n\n</SLAMMap>",
        VkTest::TempDir::read(headerPath()));
    const std::string data = VkTest::TempDir::read(dataPath());
    // Position 0 makes this a check of the start of the file, not just of its presence: the order
    // of the sections, the blank lines and the six decimals are all fixed by it. The keyframe
    // count is 4, three random ones plus the late one.
    EXPECT_EQ(0u, data.find("#MapRevision, rev\nMapRevision, 3\n\n#MapScale, scale\nMapScale, 1.000000\n\n"
                            "#MapPointsInfo, num, hasGT, numInliers\nMapPointsInfo, 20, 0, 20\n\n"
                            "#KeyframesInfo, num, hasGT\nKeyframesInfo, 4, 0\n\n"
                            "#KeyframeCalibration, keyframeIndex, width, height, fX, fY, pcX, pcY, Distortions(8)\n"
                            "KeyframeCalibration, 0, 640.000000, 480.000000, 500.000000, 500.000000, 320.000000, "
                            "240.000000, 0.000000, 0.000000, 0.000000, 0.000000, 0.000000, 0.000000, 0.000000, "
                            "0.000000\n"));
    EXPECT_NE(std::string::npos, data.find(", -1, 1000000007, SLAM_20150312_235959_000.pgm, 1\n"));
    EXPECT_NE(std::string::npos, data.find(", SLAM_20150312_235959_1234.pgm, 1\n"));
    EXPECT_NE(std::string::npos, data.find("\n\n\n#Observation, mapIdx, keyframeIdx, posPix0, posPix1, posCam0, "
                                           "posCam1, dirCam0, dirCam1, dirCam2, inlier, invDepth\nObservation, "));
    SlamMapTest::saveFuzzSeed("text_map", "random_map.txt", data);
}

TEST_F(TextMapTest, ReferenceMapAndEmptyMap) {
    {
        // A capture at INFO level is needed here because the fixture's own one is set to WARNING
        // and the expected message is an INFO. The empty save comes before the map is built, and
        // must not even create the target folder.
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
        EXPECT_FALSE(io.saveMap(AR::Common::Path(dir.path("maps").c_str()), *map, true, false));
        EXPECT_EQ(1, log.countEnding("INFO: Exiting SourceMapIO::saveMap as trying to log empty map (num keyframes <1)"));
        EXPECT_FALSE(VkTest::TempDir::exists(dir.path("maps")));
    }
    SlamMapTest::buildRandomMap(*this, 22, 2, 5, true);
    // With the last argument true the data file gets a fixed name directly in the given folder.
    // Images are requested too, yet neither they nor a header may appear, and the Keyframe lines
    // carry 0 and "-" where a dated save has the time and image name.
    ASSERT_TRUE(io.saveMap(AR::Common::Path(dir.dir().c_str()), *map, true, true));
    const std::string data = VkTest::TempDir::read(dir.path("reference_map_data.txt"));
    EXPECT_NE(std::string::npos, data.find(", -1, 0, -, 1\n"));
    EXPECT_FALSE(VkTest::TempDir::exists(dir.path("reference_map_map.xml")));
    EXPECT_FALSE(VkTest::TempDir::exists(dir.path("reference_map_000.pgm")));
}

TEST_F(TextMapTest, SaveAndLoadInTheThreeModes) {
    SlamMapTest::buildRandomMap(*this, 23, 6, 150, true);
    ASSERT_TRUE(save(true));
    // Kept as the unedited text: each mode below inserts its tag into this copy, so the tags of an
    // earlier mode do not pile up in the file.
    const std::string data = VkTest::TempDir::read(dataPath());

    // Mode 0: the map without images.
    SlamMapTest::SourceMapFixture loaded;
    SourceMapIO reader(loaded.config);
    {
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
        ASSERT_TRUE(loadInto(*loaded.map, reader, headerPath()));
        EXPECT_EQ(1, log.countEnding("INFO: SourceMapIO::loadMap(): Map '" + headerPath() + "' successfully loaded"));
        EXPECT_EQ(1, log.countEnding("INFO: Revision=3"));
    }
    // The text holds six decimals, so values come back rounded and are compared within 1e-5. The
    // first flag after the tolerance selects the image comparison, which is off here and on for
    // mode 1.
    SlamMapTest::expectSameMap(*map, *loaded.map, 1e-5f, false, false, true);
    EXPECT_EQ(0u, reader.getLoadedImagePaths().size());
    EXPECT_TRUE(loaded.map->getKeyframeSet().getKeyframe(keyframeUid(3))->isCamerImageEmpty());
    EXPECT_TRUE(loaded.map->getKeyframeSet().getKeyframe(keyframeUid(3))->isOffline());
    // The loaded ids run from 0 to 5, and the counter must stand behind them at 6, or the next new
    // keyframe would reuse an id.
    EXPECT_EQ(6, loaded.map->getKeyframeSet().getUniqueId().get());

    // Mode 1: every image as well.
    VkTest::TempDir::write(dataPath(), insertBefore(data, "KeyframesInfo", "MapLoadMode, 1"));
    SlamMapTest::SourceMapFixture withImages;
    SourceMapIO imageReader(withImages.config);
    ASSERT_TRUE(loadInto(*withImages.map, imageReader, headerPath()));
    SlamMapTest::expectSameMap(*map, *withImages.map, 1e-5f, true, false, true);
    EXPECT_EQ(6u, imageReader.getLoadedImagePaths().size());
    // The paths are reported joined with the folder of the header, not as the bare names that the
    // data file holds.
    EXPECT_EQ(mapFolder() + "/" + kName + "_000.pgm", std::string(imageReader.getLoadedImagePaths()[0].c_str()));

    // Mode 2 on the map of mode 0: the listed keyframes get their images, the
    // list stays and the next load waits for it to be taken.
    VkTest::TempDir::write(dataPath(), insertBefore(data, "KeyframesInfo", "MapLoadMode, 2\nKeyframeID, 1, 4"));
    // The same map object as in mode 0 is loaded again: it already has the six keyframes without
    // images, and only 1 and 4 may gain one. Keyframe 3 is checked as one that was not listed.
    ASSERT_TRUE(loadInto(*loaded.map, reader, headerPath()));
    EXPECT_EQ(2u, reader.getLoadedImagePaths().size());
    EXPECT_EQ(2u, loaded.map->getLoadedKeyframeIds().size());
    EXPECT_TRUE(SlamMapTest::sameLevel0(*map->getKeyframeSet().getKeyframe(keyframeUid(4)),
                                        *loaded.map->getKeyframeSet().getKeyframe(keyframeUid(4))));
    EXPECT_TRUE(loaded.map->getKeyframeSet().getKeyframe(keyframeUid(3))->isCamerImageEmpty());
    SlamMapTest::expectSameMap(*map, *loaded.map, 1e-5f, false, false, true);
    // A listed keyframe that already has its image keeps it.
    ASSERT_TRUE(loadInto(*withImages.map, imageReader, headerPath()));
    EXPECT_EQ(0u, imageReader.getLoadedImagePaths().size());
    {
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
        EXPECT_FALSE(loadInto(*loaded.map, reader, headerPath()));
        EXPECT_EQ(1, log.countEnding("ERROR: SourceMapIO::loadMap(): Last loaded data has not been processed!"));
        SLAM::SourceMapBinaryIO binary;
        EXPECT_FALSE(binary.loadMap(AR::Common::Path(dir.path("none.bin").c_str()), AR::Common::String(),
                                    SlamMapTest::pinholeCamera(), loaded.map));
    }
}

TEST_F(TextMapTest, ALongKeyframeIdLineIsReadWhole) {
    SlamMapTest::buildRandomMap(*this, 24, 3, 10, true);
    ASSERT_TRUE(save(true));
    std::string line = "KeyframeID, 0";
    while (line.size() < 5000) line += ", 0";
    line += ", 2";
    ASSERT_GT(line.size(), 5000u);
    VkTest::TempDir::write(dataPath(), insertBefore(VkTest::TempDir::read(dataPath()), "KeyframesInfo", line));
    SlamMapTest::saveFuzzSeed("text_map", "long_keyframe_id_line.txt", VkTest::TempDir::read(dataPath()));
    SlamMapTest::SourceMapFixture loaded;
    SourceMapIO reader(loaded.config);
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
    ASSERT_TRUE(loadInto(*loaded.map, reader, headerPath()));
    EXPECT_EQ(0, log.count("Unrecognized tag"));
    // The line names id 0 well over a thousand times and id 2 once, yet each keyframe's image is
    // loaded once, giving two paths. No MapLoadMode line is present: the id list alone is enough
    // to have the listed images loaded.
    ASSERT_EQ(2u, reader.getLoadedImagePaths().size());
    EXPECT_EQ(mapFolder() + "/" + kName + "_002.pgm", std::string(reader.getLoadedImagePaths()[1].c_str()));
    EXPECT_FALSE(loaded.map->getKeyframeSet().getKeyframe(keyframeUid(2))->isCamerImageEmpty());
    EXPECT_TRUE(loaded.map->getKeyframeSet().getKeyframe(keyframeUid(1))->isCamerImageEmpty());
}

TEST(TextMapLoader, Messages) {
    struct Case {
        const char* name;
        std::string data;
        bool loads;
        std::string message;
    };
    const std::string good = kTwoKeyframes;
    // Lines put in front of the good text show that tags are accepted before MapRevision, and that
    // the id check against the count of 2 holds although the KeyframeID line precedes
    // KeyframesInfo. An unknown tag is only logged and the map still loads. "no calibration" uses
    // the same text as "good", since keyframe 1 has no calibration line there, and looks for the
    // warning about it.
    const Case cases[] = {
        {"good", good, true, "INFO: MapIO::loadMap(): Expected 2 keyframes, but found only 2"},
        {"no count", replaceAll(good, "KeyframesInfo, 2, 0\n", ""), false,
         "INFO: SourceMapIO::loadMap(): no 'KeyframesInfo', wrong map file"},
        {"zero count", replaceAll(good, "KeyframesInfo, 2", "KeyframesInfo, 0"), false,
         "INFO: SourceMapIO::loadMap(): no 'KeyframesInfo', wrong map file"},
        {"mode 3", "MapLoadMode, 3\n" + good, false, "ERROR: SourceMapIO::loadMap(): invalid load mode of 3"},
        {"id not below the count", "KeyframeID, 2\n" + good, false,
         "ERROR: SourceMapIO::loadMap(): wrong keyframe id - 2"},
        {"negative id", "KeyframeID, -3\n" + good, false, "ERROR: SourceMapIO::loadMap(): wrong keyframe id - -3"},
        {"unknown tag", "Bogus, 1\n" + good, true, "ERROR: SourceMapIO::loadMap(): Unrecognized tag"},
        {"missing point", good + "Observation, 9, 0, 1, 1, 0, 0, 0, 0, 1, 1, 0.2\n", false,
         "INFO: SourceMapIO::loadMap(): Adding observation failed. Invalid map-point index '9'. Loading map '"},
        {"missing keyframe", good + "Observation, 1, 7, 1, 1, 0, 0, 0, 0, 1, 1, 0.2\n", false,
         "INFO: SourceMapIO::loadMap(): Adding observation failed. Invalid keyframe ID '7'. Loading map '"},
        {"no calibration", good, true,
         "WARNING: SourceMapIO::loadMap(): Could not find calibration for keyframe with unique id 1 - using "
         "external calibration calibration"},
    };
    for (const Case& c : cases) {
        HandMadeMap files(c.data);
        SlamMapTest::SourceMapFixture target;
        SourceMapIO reader(target.config);
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
        EXPECT_EQ(c.loads, reader.loadMap(AR::Common::Path(files.header.c_str()), AR::Common::String(),
                                          SlamMapTest::pinholeCamera(), target.map))
            << c.name;
        int found = 0;
        // Compares only the beginning of each message, because some expected texts stop just
        // before a path that differs from run to run.
        for (const std::string& m : log.messages()) found += m.compare(0, c.message.size(), c.message) == 0;
        // The "good" entry is the one whose message is counted as 0; the others must appear
        // exactly once, so a message logged twice fails as well.
        EXPECT_EQ(c.name == std::string("good") ? 0 : 1, found) << c.name;
        if (std::string(c.name) == "good") {
            // 13 calibration fields: five coefficients and three zeros.
            const SLAM::SourceKeyframe* k0 = target.map->getKeyframeSet().getKeyframe(keyframeUid(0));
            ASSERT_NE(nullptr, k0);
            EXPECT_EQ(SLAM::Camera::Vec8(0.1f, 0.01f, 0.001f, 0.0001f, 0.00001f, 0, 0, 0),
                      k0->getIntrinsicCamera()->distortion);
            // fX is 500 and fY is 501 in the data, so reading the wrong column for the second item
            // would show.
            EXPECT_EQ(SLAM::Camera::Vec2(501.0f, 501.0f).getItem(1), k0->getIntrinsicCamera()->focalLength.getItem(1));
            const SLAM::SourceMapPoint* p = target.map->getMapPointSet().getMapPoint(SlamMapTest::pointUid(1));
            ASSERT_NE(nullptr, p);
            // Three Observation lines name this point, but the one for keyframe 65535 is left out,
            // which leaves two. Of those, the one in keyframe 1 has inlier 0, so one inlier
            // remains.
            EXPECT_EQ(2u, p->getNumObservations());
            EXPECT_EQ(1u, p->getNumInlierObservations());
            EXPECT_EQ(5, p->getNormalStatus());
            EXPECT_EQ(4u, target.map->getMapRevision());
        }
    }
    SlamMapTest::saveFuzzSeed("text_map", "two_keyframes.txt", good);
    SlamMapTest::saveFuzzSeed("text_map", "mode_2.txt", "MapLoadMode, 2\nKeyframeID, 0, 1\n" + good);
}

TEST(TextMapLoader, RefusedFileNames) {
    const char* const names[] = {"../data.txt", "/etc/passwd", "sub/data.txt", "sub\\data.txt", "..", ".", ""};
    for (const char* name : names) {
        // A readable data.txt lies in the folder in each case, so the load fails because of the
        // name in the header. Both kinds of slash are refused, as are the two dot names and the
        // empty name.
        HandMadeMap files(kTwoKeyframes, name);
        SlamMapTest::SourceMapFixture target;
        SourceMapIO reader(target.config);
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
        EXPECT_FALSE(reader.loadMap(AR::Common::Path(files.header.c_str()), AR::Common::String(),
                                    SlamMapTest::pinholeCamera(), target.map))
            << name;
        EXPECT_EQ(1, log.count("ERROR: SourceMapIO::loadMap(): refused file name '" + std::string(name) + "'")) << name;
        EXPECT_EQ(0u, target.map->getLoadedKeyframeIds().size());
    }
    // Image names in the data file are held to the same rule when they are read.
    const char* const images[] = {"../k0.pgm", "/tmp/k0.pgm", "x/k0.pgm"};
    for (const char* image : images) {
        // Mode 1 is needed so that the image names are used at all. The altered name belongs to
        // the first keyframe, and no image path may be reported after the refusal.
        HandMadeMap files("MapLoadMode, 1\n" + replaceAll(kTwoKeyframes, "k0.pgm", image));
        SlamMapTest::SourceMapFixture target;
        SourceMapIO reader(target.config);
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
        EXPECT_FALSE(reader.loadMap(AR::Common::Path(files.header.c_str()), AR::Common::String(),
                                    SlamMapTest::pinholeCamera(), target.map))
            << image;
        EXPECT_EQ(1, log.count("ERROR: SourceMapIO::loadMap(): refused file name '" + std::string(image) + "'"));
        EXPECT_EQ(0u, reader.getLoadedImagePaths().size());
    }
    // Not read in mode 0, so not refused.
    VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_ERROR);
    // The same kind of name as above, but without a mode line, so the images are left alone and
    // the map loads.
    HandMadeMap files(replaceAll(kTwoKeyframes, "k0.pgm", "../k0.pgm"));
    SlamMapTest::SourceMapFixture target;
    SourceMapIO reader(target.config);
    EXPECT_TRUE(reader.loadMap(AR::Common::Path(files.header.c_str()), AR::Common::String(),
                               SlamMapTest::pinholeCamera(), target.map));
}

TEST(TextMapLoader, LinksLeadingOutOfTheMapFolderAreRefused) {
    VkTest::TempDir outside;
    VkTest::TempDir::write(outside.path("elsewhere.txt"), kTwoKeyframes);
    // A complete 2 x 2 grey image with four pixel bytes, so that the refusal further down comes
    // from where the link leads and not from unreadable content.
    VkTest::TempDir::write(outside.path("k0.pgm"), "P5\n2 2\n255\n\x01\x02\x03\x04");
    {
        // The data file named in the header is a link out of the folder.
        HandMadeMap files(kTwoKeyframes, "linked.txt");
        // The name itself is plain and would pass a check of its characters; only following the
        // link shows that the file lies in another folder. The link target holds a good map, so a
        // load that followed it would succeed.
        ASSERT_EQ(0, symlink(outside.path("elsewhere.txt").c_str(), files.dir.path("linked.txt").c_str()));
        SlamMapTest::SourceMapFixture target;
        SourceMapIO reader(target.config);
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
        EXPECT_FALSE(reader.loadMap(AR::Common::Path(files.header.c_str()), AR::Common::String(),
                                    SlamMapTest::pinholeCamera(), target.map));
        EXPECT_EQ(1, log.count("ERROR: SourceMapIO::loadMap(): refused file name 'linked.txt'"));
        EXPECT_EQ(0u, target.map->getLoadedKeyframeIds().size());
    }
    {
        // A keyframe image that is a link out of the folder.
        HandMadeMap files("MapLoadMode, 1\n" + std::string(kTwoKeyframes));
        ASSERT_EQ(0, symlink(outside.path("k0.pgm").c_str(), files.dir.path("k0.pgm").c_str()));
        SlamMapTest::SourceMapFixture target;
        SourceMapIO reader(target.config);
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
        EXPECT_FALSE(reader.loadMap(AR::Common::Path(files.header.c_str()), AR::Common::String(),
                                    SlamMapTest::pinholeCamera(), target.map));
        EXPECT_EQ(1, log.count("ERROR: SourceMapIO::loadMap(): refused file name 'k0.pgm'"));
    }
    {
        // A link that stays inside the folder is an ordinary name.
        HandMadeMap files(kTwoKeyframes, "alias.txt");
        // The link target is relative, so it is resolved from the folder of the link and ends at
        // the data.txt beside it.
        ASSERT_EQ(0, symlink("data.txt", files.dir.path("alias.txt").c_str()));
        SlamMapTest::SourceMapFixture target;
        SourceMapIO reader(target.config);
        VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_ERROR);
        EXPECT_TRUE(reader.loadMap(AR::Common::Path(files.header.c_str()), AR::Common::String(),
                                   SlamMapTest::pinholeCamera(), target.map));
        EXPECT_EQ(0, quiet.count("refused file name"));
    }
}

TEST(TextMapLoader, HeaderMessages) {
    struct Case {
        std::string xml;
        std::string message;
    };
    // The cases take away one required node at a time. In the last one the header is complete and
    // the name acceptable, but no such file exists, which must be reported as a failure to open
    // and not as a refused name.
    const Case cases[] = {
        {"<Other/>", "INFO: Can't find SLAMMap node in '"},
        {"<SLAMMap><DataFile value=\"d\"/></SLAMMap>", "INFO: Can't find Revision node in '"},
        {"<SLAMMap><Revision value=\"2\"/></SLAMMap>", "INFO: Can't find DataFile node in '"},
        {"<SLAMMap><Revision value=\"2\"/><DataFile value=\"none.txt\"/></SLAMMap>",
         "ERROR: SourceMapIO::loadMap(): Failed to open data file '"},
    };
    for (const Case& c : cases) {
        VkTest::TempDir dir;
        VkTest::TempDir::write(dir.path("map.xml"), c.xml);
        SlamMapTest::SourceMapFixture target;
        SourceMapIO reader(target.config);
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
        EXPECT_FALSE(reader.loadMap(AR::Common::Path(dir.path("map.xml").c_str()), AR::Common::String(),
                                    SlamMapTest::pinholeCamera(), target.map));
        // The expected text gets an "AR " prefix here, whereas the entries of messages() compared
        // in the Messages test begin at the level name.
        EXPECT_EQ(1, log.countStartingWith("AR " + c.message)) << c.message;
    }
}

TEST_F(TextMapTest, FactoryAndRevisionSummary) {
    // The value 1 is not the text type, and for it the factory must return a null pointer instead
    // of some default object.
    SLAM::ISourceMapIO::Ptr none(SLAM::ISourceMapIO::createDefaultType(static_cast<SLAM::ISourceMapIO::DEFAULT_TYPE>(1), config));
    EXPECT_FALSE(none);
    SLAM::ISourceMapIO::Ptr text(SLAM::ISourceMapIO::createDefaultType(SLAM::ISourceMapIO::SOURCE_MAP_IO_TEXT, config));
    ASSERT_TRUE(text);
    EXPECT_FALSE(text->getForceConstantMapPoints());

    for (int i = 0; i < 7; ++i) map->incMapRev("test", false);
    // The pattern is relative and the fixture has made the temporary folder the working directory,
    // so the file is found through dir. Seven increments give revision 7, which fills the %d. With
    // no keyframe or point yet, the summary is the revision line alone.
    ASSERT_TRUE(text->logMapRevision("rev_%d.txt", map));
    EXPECT_EQ("Map revision: 7\n", VkTest::TempDir::read(dir.path("rev_7.txt")));

    // A turn of 0.5 about the z axis, written back in the summary as the rotation vector 0, 0,
    // 0.5. Adding the keyframe and the point leaves the revision at 7, so the padded pattern %03u
    // gives rev_007.txt.
    SLAM::SourceKeyframe* k = addKeyframe(0, SLAM::Pose(AR::Math::SO3<float>::exp(AR::Math::Vec3F(0, 0, 0.5f)),
                                                       AR::Math::Vec3F(1, 2, 3)));
    SLAM::SourceMapPoint* p = addPoint(AR::Math::Vec3F(0.5f, 0.25f, 4));
    p->setPatchNormal(AR::Math::Vec3F(0, 0, -1));
    // The summary does not print this number as stored: a status of 7 appears there as "status =
    // 1".
    p->setNormalStatus(7);
    observe(p, k);
    ASSERT_TRUE(text->logMapRevision("rev_%03u.txt", map));
    EXPECT_EQ("Map revision: 7\nCamera: 0\nTranslation: 1.0000  2.0000  3.0000\nRotation: 0.0000  0.0000  0.5000\n"
              "Point: 0   Coordinates: 0.5000  0.2500  4.0000     Normal: 0.0000  0.0000  -1.0000;  status = 1\n",
              VkTest::TempDir::read(dir.path("rev_007.txt")));

    // The revision is the one value put into the name, so a pattern needs exactly one plain
    // integer conversion. In printf terms %s would read the number as a pointer, %n would write
    // through it, %ld expects another size, a second %d has no value, and a pattern without any
    // would give each revision the same name.
    const char* const refused[] = {"rev_%s.txt", "rev_%d_%d.txt", "rev.txt", "rev_%n.txt", "rev_%ld.txt"};
    for (const char* pattern : refused) {
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
        EXPECT_FALSE(text->logMapRevision(pattern, map)) << pattern;
        EXPECT_EQ(1, log.count("ERROR: SourceMapIO::logMapRevision(): file name pattern")) << pattern;
    }
    EXPECT_FALSE(VkTest::TempDir::exists(dir.path("rev.txt")));
}

TEST_F(TextMapTest, ForcedConstantPoints) {
    HandMadeMap files(kTwoKeyframes);
    SlamMapTest::SourceMapFixture target;
    SourceMapIO reader(target.config);
    // The switch belongs to the reader and is off by default, so it is set before the load; point
    // 1 must then come out constant.
    reader.setForceConstantMapPoints(true);
    ASSERT_TRUE(loadInto(*target.map, reader, files.header));
    EXPECT_TRUE(target.map->getMapPointSet().getMapPoint(SlamMapTest::pointUid(1))->isConstant());
}

namespace {

// The map as the binary dump writes it, images included: equal dumps are maps
// equal in every element the files carry.
std::string dumpOf(const SLAM::SourceMap& map) {
    SLAM::SourceMapBinaryIO io;
    // The image flag must be the same here and in the write below, since the buffer is sized for
    // exactly what will be written.
    const unsigned int size = io.computeMapDumpSize(&map, true);
    std::vector<unsigned char> bytes(size);
    AR::Common::ArrayView<unsigned char> view(bytes.data(), size);
    // A non-fatal check, because the fatal gtest macros can only be used in functions returning
    // void.
    EXPECT_EQ(size, io.writeMapDump(&map, view, true));
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

// A data file that gives one id twice in a section is refused with the section
// and the id named, before the target map changes.
TEST(TextMapLoader, RepeatedIdsAreRefused) {
    const std::string good = kTwoKeyframes;
    const std::string prefix = "ERROR: SourceMapIO::loadMap(): the ";
    const std::string suffix = " twice; the map is unchanged";
    struct Case {
        const char* name;
        std::string data;
        std::string message;
    };
    // Keyframe ids are compared by their low 16 bits: 65536 becomes 0 and collides with keyframe
    // 0, and 65535 is invalid as a keyframe's own id. An observation is identified by its pair, so
    // point 1 may be seen in keyframes 0 and 1 but not twice in 1. In the edited keyframe cases
    // the last observation names a keyframe 1 that no longer exists, yet the bad id is what must
    // be reported.
    const Case cases[] = {
        {"keyframe", replaceAll(good, "Keyframe, 0, 1,", "Keyframe, 0, 0,"), prefix + "Keyframe section gives id 0" + suffix},
        {"keyframe by its low 16 bits", replaceAll(good, "Keyframe, 0, 1,", "Keyframe, 0, 65536,"),
         prefix + "Keyframe section gives id 0" + suffix},
        {"point", good + "MapPoint, 1, 0, 0, 6, 0, 0, -1, 1, 0, 5, 0, 0, -1\n",
         prefix + "MapPoint section gives id 1" + suffix},
        {"observation", good + "Observation, 1, 1, 331, 240, 0.02, 0, 0, 0, 1, 1, 0.2\n",
         prefix + "Observation section gives id 1:1 (map point:keyframe)" + suffix},
        {"calibration",
         insertBefore(good, "MapPoint", "KeyframeCalibration, 0, 640, 480, 400, 400, 320, 240"),
         prefix + "KeyframeCalibration section gives id 0" + suffix},
        {"invalid keyframe id", replaceAll(good, "Keyframe, 0, 1,", "Keyframe, 0, 65535,"),
         "ERROR: SourceMapIO::loadMap(): the Keyframe section gives the invalid id 65535; the map is unchanged"},
    };
    for (const Case& c : cases) {
        HandMadeMap files(c.data);
        SlamMapTest::SourceMapFixture target;
        // A marker that is in none of the files: if it is still the only keyframe afterwards, the
        // load neither cleared the map nor added to it.
        target.addKeyframe(99);
        SourceMapIO reader(target.config);
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
        EXPECT_FALSE(reader.loadMap(AR::Common::Path(files.header.c_str()), AR::Common::String(),
                                    SlamMapTest::pinholeCamera(), target.map))
            << c.name;
        EXPECT_EQ(1, log.count(c.message)) << c.name;
        EXPECT_EQ(0, log.count("successfully loaded")) << c.name;
        EXPECT_EQ(1u, target.map->getKeyframeSet().size()) << c.name;
        EXPECT_NE(nullptr, target.map->getKeyframeSet().getKeyframe(keyframeUid(99))) << c.name;
        EXPECT_EQ(0u, target.map->getLoadedKeyframeCount()) << c.name;
    }
    // Mode 2 reads the same sections: a repeated keyframe is refused there too.
    HandMadeMap files("MapLoadMode, 2\nKeyframeID, 0\n" + replaceAll(good, "Keyframe, 0, 1,", "Keyframe, 0, 0,"));
    SlamMapTest::SourceMapFixture target;
    SourceMapIO reader(target.config);
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
    EXPECT_FALSE(reader.loadMap(AR::Common::Path(files.header.c_str()), AR::Common::String(),
                                SlamMapTest::pinholeCamera(), target.map));
    EXPECT_EQ(1, log.count(prefix + "Keyframe section gives id 0" + suffix));
    EXPECT_EQ(0u, target.map->getLoadedKeyframeIds().size());
}

// Where the n-th line (from 1) that starts with tag begins, and where it ends
// (after its newline).
size_t lineStart(const std::string& text, const std::string& tag, int n) {
    size_t at = 0;
    // Each search starts at the line just found, whose own leading newline lies before that
    // position, so it moves on to the next match. The tag has to occur n times: a miss wraps to 0
    // and the search starts over. Callers pass "Keyframe, " with the comma so that KeyframesInfo
    // and KeyframeCalibration do not count.
    for (int i = 0; i < n; ++i) at = text.find("\n" + tag, at) + 1;
    return at;
}

size_t lineEnd(const std::string& text, const std::string& tag, int n) {
    // The result lies behind the newline, so a text cut there ends with a whole line and is judged
    // by its counts, not as a file that stops inside a line.
    return text.find('\n', lineStart(text, tag, n)) + 1;
}

// Where field `field` (from 0, the tag) of that line begins.
size_t fieldStart(const std::string& text, const std::string& tag, int n, int field) {
    size_t from = lineStart(text, tag, n);
    // Steps over one ", " per field. In "Keyframe, 0, 1, 0.1" field 0 is the tag and field 2 is
    // the id 1.
    for (int i = 0; i < field; ++i) from = text.find(", ", from) + 2;
    return from;
}

size_t fieldEnd(const std::string& text, size_t from) {
    // The last field of a line has no comma of its own, so the nearer of comma and newline ends
    // it. A missing comma gives npos, the largest value, and the newline wins.
    return std::min(text.find(',', from), text.find('\n', from));
}

std::string nthField(const std::string& text, const std::string& tag, int n, int field) {
    const size_t from = fieldStart(text, tag, n, field);
    return text.substr(from, fieldEnd(text, from) - from);
}

std::string replaceNthField(const std::string& text, const std::string& tag, int n, int field, const std::string& to) {
    const size_t from = fieldStart(text, tag, n, field);
    return text.substr(0, from) + to + text.substr(fieldEnd(text, from));
}

// A load refused partway through the data file (an image name leaving the
// folder on the last keyframe, an observation of nothing on the last line, an
// id given twice at the end, an invalid id, a file cut short, a number that is
// not finite) leaves the target exactly as it was, in every mode; the target
// then loads a good file as a fresh map does.
TEST_F(TextMapTest, ARefusedLoadLeavesTheMapAsItWas) {
    SlamMapTest::buildRandomMap(*this, 41, 4, 6, true);
    ASSERT_TRUE(save(true));
    const std::string data = VkTest::TempDir::read(dataPath());
    const std::string lastImage = std::string(kName) + "_003.pgm";
    ASSERT_NE(std::string::npos, data.find(lastImage));
    struct Case {
        const char* name;
        std::string data;
        std::string message;
    };
    // The faults sit late in the file where possible, so that much has been read before the
    // refusal; the bad image name follows three good ones. A point id of -1 is read as unsigned
    // 32-bit, hence 4294967295. The cut at 97 percent must fall inside a line, so it has to be
    // looked at again if the random map changes, while the two cuts at line ends yield count
    // errors: 3 of 6 points, 2 of 4 keyframes. Ids in the messages are taken from the saved text,
    // as they depend on the random map.
    const Case cases[] = {
        {"image leaving the folder", insertBefore(replaceAll(data, lastImage, "../" + lastImage), "KeyframesInfo",
                                                  "MapLoadMode, 1"),
         "ERROR: SourceMapIO::loadMap(): refused file name '../" + lastImage + "'"},
        {"observation of nothing", data + "Observation, 4001, 0, 1, 1, 0, 0, 0, 0, 1, 1, 0.2\n",
         "INFO: SourceMapIO::loadMap(): Adding observation failed. Invalid map-point index '4001'. Loading map '" +
             headerPath() + "' failed"},
        {"keyframe given twice", data + "Keyframe, 0, 2, 0, 0, 0, 0, 0, 0, -1, 0, -, 0\n",
         "ERROR: SourceMapIO::loadMap(): the Keyframe section gives id 2 twice; the map is unchanged"},
        {"image leaving the folder in mode 2",
         insertBefore(replaceAll(data, lastImage, "../" + lastImage), "KeyframesInfo",
                      "MapLoadMode, 2\nKeyframeID, 0, 3"),
         "ERROR: SourceMapIO::loadMap(): refused file name '../" + lastImage + "'"},
        {"map point with the invalid id", data + "MapPoint, -1, 0, 0, 5, 0, 0, -1, 1, 0, 5, 0, 0, -1\n",
         "ERROR: SourceMapIO::loadMap(): the MapPoint section gives the invalid id 4294967295; the map is unchanged"},
        {"cut inside a line", data.substr(0, data.size() * 97 / 100),
         "ERROR: SourceMapIO::loadMap(): data file '" + dataPath() +
             "' ends inside a line: it is cut short; the map is unchanged"},
        {"cut after the third map point", data.substr(0, lineEnd(data, "MapPoint, ", 3)),
         "ERROR: MapIO::loadMap(): Expected 6 map points, but found only 3"},
        {"cut after the second keyframe", data.substr(0, lineEnd(data, "Keyframe, ", 2)),
         "ERROR: MapIO::loadMap(): Expected 4 keyframes, but found only 2"},
        {"map point at nan", replaceNthField(data, "MapPoint, ", 1, 2, "nan"),
         "ERROR: SourceMapIO::loadMap(): the MapPoint section gives a number that is not finite (map point " +
             nthField(data, "MapPoint, ", 1, 1) + "); the map is unchanged"},
        {"keyframe at inf", replaceNthField(data, "Keyframe, ", 2, 4, "inf"),
         "ERROR: SourceMapIO::loadMap(): the Keyframe section gives a number that is not finite (keyframe " +
             nthField(data, "Keyframe, ", 2, 2) + "); the map is unchanged"},
        {"observation at -inf", replaceNthField(data, "Observation, ", 1, 11, "-inf"),
         "ERROR: SourceMapIO::loadMap(): the Observation section gives a number that is not finite (map point " +
             nthField(data, "Observation, ", 1, 1) + "); the map is unchanged"},
        {"calibration at nan", replaceNthField(data, "KeyframeCalibration, ", 1, 4, "nan"),
         "ERROR: SourceMapIO::loadMap(): the KeyframeCalibration section gives a number that is not finite "
         "(keyframe " +
             nthField(data, "KeyframeCalibration, ", 1, 1) + "); the map is unchanged"},
        {"scale at inf", replaceAll(data, "MapScale, 1.000000", "MapScale, inf"),
         "ERROR: SourceMapIO::loadMap(): the header section gives a number that is not finite (scale of revision " +
             nthField(data, "MapRevision, ", 1, 1) + "); the map is unchanged"},
    };
    for (const Case& c : cases) {
        // The target: another map of four keyframes (without images, which mode 2
        // would give them) and six points, with anchors and a trajectory record.
        SlamMapTest::SourceMapFixture target;
        SlamMapTest::buildRandomMap(target, 43, 4, 6, false);
        // Must be taken before the load. The later comparison is byte for byte and so stricter
        // than expectSameMap, which allows a tolerance.
        const std::string before = dumpOf(*target.map);
        // Checked on its own besides the dump: clearing and refilling the map with equal content
        // would still count as a change if it altered the generation.
        const auto generation = target.map->getMapId().generation;
        // Only the data file is swapped; the header from the save stays valid and keeps naming it.
        VkTest::TempDir::write(dataPath(), c.data);
        SourceMapIO reader(target.config);
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
        EXPECT_FALSE(loadInto(*target.map, reader, headerPath())) << c.name;
        EXPECT_EQ(1, log.count(c.message)) << c.name;
        EXPECT_EQ(before, dumpOf(*target.map)) << c.name;
        EXPECT_EQ(generation, target.map->getMapId().generation) << c.name;
        EXPECT_EQ(0u, target.map->getLoadedKeyframeCount()) << c.name;
        EXPECT_EQ(0u, target.map->getLoadedKeyframeIds().size()) << c.name;
        // In the mode 1 and mode 2 cases images with good names come before the bad one, and the
        // reader must not report them after the refusal.
        EXPECT_EQ(0u, reader.getLoadedImagePaths().size()) << c.name;
        // Puts the good text back for the second load. It uses the same reader and target on
        // purpose: loaded ids left over from the refused load would make this one fail as not yet
        // processed.
        VkTest::TempDir::write(dataPath(), data);
        EXPECT_TRUE(loadInto(*target.map, reader, headerPath())) << c.name;
        // Covers both loads, as the capture has been open since before the refused one.
        EXPECT_EQ(0, log.allAsserts()) << c.name;
        // The target began as a different random map, so agreement with the saved map shows that
        // the good load replaced its content and did not merge into it.
        SlamMapTest::expectSameMap(*map, *target.map, 1e-5f, false, false, true);
    }
}
