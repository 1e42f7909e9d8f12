/*
 * Runs the writer inside a temporary directory and compares its files byte by byte with lengths
 * and offsets worked out by hand. A frame opens with beginFrame(), takes records through the write
 * methods and closes with endFrame(), which leaves its total length in the first four bytes.
 * Tracking records go to one binary file and map content to another, and a text file gets one line
 * per frame. Expected command bytes come from the same SLAM::IO::write functions, so these tests
 * check layout and order and leave the command format to the record tests.
 */
#include "SLAM/mapfiles/SLAMWriter.h"

#include "MapFilesTestSupport.h"

#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"

#include "SLAM/mapfiles/RecordIO.h"

#include "AR/Common/ConfigNode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

using SLAM::SLAMWriter;

namespace {

const char* const kEnabled =
    "<Config><Dump enabled=\"true\"><Tracker file=\"tracker.bin\"/><Mapper file=\"mapper.bin\"/></Dump></Config>";

// Copies the bytes because the offset may be unaligned; the value is taken in the byte order of
// the machine. The caller must make sure that four bytes exist at the offset.
uint32_t u32At(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

std::string bytesOf(const SLAM::KeyframeCreatorCommand_MapInitializer& c) {
    std::ostringstream out;
    SLAM::IO::write(out, c);
    return out.str();
}

std::string bytesOf(const SLAM::KeyframeCreatorCommand_Selector& c) {
    std::ostringstream out;
    SLAM::IO::write(out, c);
    return out.str();
}

// The file names in the configuration are relative, so the working directory is moved to the
// temporary one. The member order matters: cwd is built from dir, and being declared after it, is
// destroyed before it.
class SLAMWriterTest : public ::testing::Test, protected SlamMapTest::SourceMapFixture {
protected:
    SLAMWriterTest() : quiet(AR::Common::Logger::LEVEL_WARNING), cwd(dir.dir()) {}

    // A parse failure is reported here, so that a false result can be put down to init() itself.
    bool configure(SLAMWriter& writer, const char* xml) {
        AR::Common::ConfigNode node;
        EXPECT_TRUE(node.setFromXMLString(xml));
        return writer.init(node);
    }

    std::string file(const char* name) const { return VkTest::TempDir::read(dir.path(name)); }

    VkTest::LogCapture quiet;
    VkTest::TempDir dir;
    VkTest::ScopedWorkingDir cwd;
};

}  // namespace

TEST_F(SLAMWriterTest, DisabledWritesNothing) {
    // A missing Dump node and one with enabled="false" are both valid configurations: init()
    // returns true, and the calls that follow do nothing.
    for (const char* xml : {"<Config/>", "<Config><Dump enabled=\"false\"><Tracker file=\"t.bin\"/></Dump></Config>"}) {
        SLAMWriter writer;
        ASSERT_TRUE(configure(writer, xml));
        EXPECT_FALSE(writer.isEnabled());
        writer.beginFrame();
        writer.write_Pose(SLAM::Pose());
        writer.write_Map(*map);
        writer.endFrame();
        EXPECT_FALSE(writer.isWriting());
        EXPECT_EQ(0, writer.getMapDumpCount());
    }
    EXPECT_FALSE(VkTest::TempDir::exists(dir.path("t.bin")));
    EXPECT_FALSE(VkTest::TempDir::exists(dir.path("_dump_map.txt")));
    SLAMWriter bad;
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_ERROR);
    // A value that is neither true nor false makes init() fail, and the tracker file name next to
    // it is not taken over.
    EXPECT_FALSE(configure(bad, "<Config><Dump enabled=\"maybe\"><Tracker file=\"t.bin\"/></Dump></Config>"));
    EXPECT_FALSE(bad.isEnabled());
    EXPECT_EQ(0u, bad.getTrackerFileName().length());
}

TEST_F(SLAMWriterTest, PoseOnlyFramesAndUnchangedMaps) {
    addKeyframe(0);
    addKeyframe(3);
    addPoint(AR::Math::Vec3F(1, 2, 3));
    map->incMapRev("test", false);
    const SLAM::Pose pose(AR::Math::SO3<float>::exp(AR::Math::Vec3F(0.1f, 0, 0)), AR::Math::Vec3F(4, 5, 6));
    {
        // The writer lives in its own block, so its destructor has run before the files are read.
        SLAMWriter writer;
        ASSERT_TRUE(configure(writer, kEnabled));
        EXPECT_STREQ("tracker.bin", writer.getTrackerFileName().c_str());
        // Nothing changes the map between the two frames, so the second one should record it as
        // unchanged.
        for (int frame = 0; frame < 2; ++frame) {
            writer.beginFrame();
            writer.write_Pose(pose);
            writer.write_Map(*map);
            writer.endFrame();
        }
    }
    const std::string tracker = file("tracker.bin");
    const std::string initializer = bytesOf(SLAM::KeyframeCreatorCommand_MapInitializer());
    const std::string selector = bytesOf(SLAM::KeyframeCreatorCommand_Selector());
    // Length field, default initialiser command, default selector command and pose: 206 bytes.
    // Both commands are in the file although the test writes just a pose, and the length counts
    // its own four bytes.
    const size_t frameLength = 4 + 80 + 74 + 48;
    ASSERT_EQ(2 * frameLength, tracker.size());
    EXPECT_EQ(frameLength, u32At(tracker, 0));
    EXPECT_EQ(initializer, tracker.substr(4, 80));
    EXPECT_EQ(selector, tracker.substr(84, 74));
    std::istringstream poseIn(tracker.substr(158, 48));
    SLAM::Pose poseBack;
    // Reads the raw bytes straight over the object, which relies on Pose being twelve packed
    // floats.
    poseIn.read(reinterpret_cast<char*>(&poseBack), 48);
    SlamMapTest::expectNear(pose.translation(), poseBack.translation(), 0.0f, "pose");
    EXPECT_EQ(frameLength, u32At(tracker, frameLength));

    const std::string mapper = file("mapper.bin");
    // The length field and four counted lists, with 2 * 4, 2 * 48, 8 and 12 bytes of content, make
    // 144. An unchanged map leaves the length and four zero counts, 4 + 4 * 4 = 20, hence the 20
    // further down.
    const uint32_t fullLength = 4 + 4 + 2 * 4 + 4 + 2 * 48 + 4 + 8 + 4 + 12;
    ASSERT_EQ(fullLength + 20, mapper.size());
    EXPECT_EQ(fullLength, u32At(mapper, 0));
    EXPECT_EQ(2u, u32At(mapper, 4));
    EXPECT_EQ(3u << 16 | 1u, u32At(mapper, 12));  // slot 1, unique id 3
    EXPECT_EQ(20u, u32At(mapper, fullLength));
    EXPECT_EQ(std::string(16, '\0'), mapper.substr(fullLength + 4));

    const std::string text = file("_dump_map.txt");
    std::ostringstream expected;
    // A line holds the frame number, the two commands and the map part, parted by bars. The map
    // part is the number of keyframes and points, 2 and 1, or "no change".
    expected << "0 ";
    SLAM::operator<<(expected, SLAM::KeyframeCreatorCommand_MapInitializer());
    expected << " ||| ";
    SLAM::operator<<(expected, SLAM::KeyframeCreatorCommand_Selector());
    expected << " ||| 2 1\n1 ";
    SLAM::operator<<(expected, SLAM::KeyframeCreatorCommand_MapInitializer());
    expected << " ||| ";
    SLAM::operator<<(expected, SLAM::KeyframeCreatorCommand_Selector());
    expected << " ||| no change\n";
    EXPECT_EQ(expected.str(), text);
}

TEST_F(SLAMWriterTest, RecordSizesAndTheOpenFrame) {
    {
        SLAMWriter writer;
        ASSERT_TRUE(configure(writer, kEnabled));
        writer.beginFrame();
        SLAM::MapPointUniqueIdVector removed;
        removed.push_back(SLAM::MapPointId::UniqueId(5));
        removed.push_back(SLAM::MapPointId::UniqueId(7));
        writer.write_MapPointRemovalList(removed);
        AR::Common::Vector<SLAM::MapPoint::Sighting> sightings;
        sightings.push_back(SLAM::MapPoint::Sighting{9, AR::Math::Vec3F(0, 0, 1)});
        writer.write_MapPointSightings(sightings);
        SLAM::KeyframeCreatorCommand_MapInitializer initializer;
        initializer.requestType = SLAM::KeyframeCreatorCommand_MapInitializer::INITIAL_KEYFRAME;
        writer.write_KeyframeCreatorCommand_MapInitializer(initializer);
        writer.write_KeyframeCreatorCommand_Selector(SLAM::KeyframeCreatorCommand_Selector());
        writer.write_Pose(SLAM::Pose());
        writer.write_TrackingState(static_cast<SLAM::TRACKING_STATE>(3));
        writer.write_IMU(SLAMWriter::IMU());
        SLAM::SensorMeasurementVector samples;
        // Three samples with just the middle one filled: finding its values one record length past
        // the start proves the stride of 61 bytes.
        samples.resize(3);
        samples[1].type = AR::Common::SENSOR_GYRO;
        samples[1].timestamp = 77;
        writer.write_IMUMeasurements(samples);
        writer.write_Map(*map);
        writer.endFrame();
        // A frame left open keeps the placeholder length.
        writer.beginFrame();
        writer.write_TrackingState(static_cast<SLAM::TRACKING_STATE>(4));
    }
    const std::string tracker = file("tracker.bin");
    // Follows the order of the calls: removal list, sightings, initialiser, selector, pose,
    // tracking state, IMU record and samples, 677 bytes with the length field. The map goes to the
    // other file and does not count here.
    const size_t first = 4 + (4 + 2 * 4) + (4 + 20) + 80 + 74 + 48 + 4 + 244 + (4 + 3 * 61);
    ASSERT_EQ(first + 4 + 4, tracker.size());
    EXPECT_EQ(first, u32At(tracker, 0));
    // The removal list has its count at 4 and its ids at 8 and 12, so this is the second id.
    EXPECT_EQ(7u, u32At(tracker, 12));
    // The sighting starts at 20, after its count at 16: first the check code, then the low bytes
    // of id 9.
    EXPECT_EQ(std::string("\x21\x30\x09\x00", 4), tracker.substr(20, 4));
    EXPECT_EQ(2, tracker[4 + 12 + 24 + 2]);  // the initialiser's request type
    const size_t samplesStart = first - 3 * 61;
    EXPECT_EQ(1, tracker[samplesStart + 61 + 58]);  // the gyroscope sample's type
    // The second sample starts at 494 + 61 = 555, and its time stamp follows the two-byte check
    // code.
    EXPECT_EQ(77u, u32At(tracker, samplesStart + 61 + 2));
    EXPECT_EQ(SLAMWriter::OPEN_FRAME_LENGTH, u32At(tracker, first));
    EXPECT_EQ(4u, u32At(tracker, first + 4));
    const std::string mapper = file("mapper.bin");
    // The empty map of the first frame took 20 bytes. The placeholder after them shows that
    // beginFrame() opens a frame in the mapper file too, even if no map is written in it.
    EXPECT_EQ(SLAMWriter::OPEN_FRAME_LENGTH, u32At(mapper, 20));
}
