// The keyframe-creator record and replay files: names and numbering, the
// byte layout against an independent transcript, a recorded run replayed into
// a second mapper, the refusals of spoiled files and name formats, and the
// write failures with their messages. With VK_FUZZ_SEED_DIR set, the small
// files written here become the seeds of the replay reader's fuzz target.
#include "KeyframeCreatorTestSupport.h"

#include "SLAM/Mapper/KeyframeCreator/KeyframeCreatorSerializer.h"

#include "VkTest/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using AR::Math::Vec2F;
using AR::Math::Vec3F;
using SlamSearchTest::poseAt;

namespace SLAM {
namespace Mapper {

namespace {

typedef KeyframeCreatorSerializer Serializer;

// The writer's own name format, handed to the replay calls so that both sides form the same names:
// number 7 gives KeyframeCreatorCall_007.bin.
const char* const kFormat = Serializer::FILE_NAME_FORMAT;

// A transcript of the file, built field by field.
class Bytes {
public:
    // The fixed-width calls copy the value's memory as it stands, in the byte order of the host,
    // and add no alignment. Where a record has gaps, the transcript must name them with pad().
    Bytes& u32(uint32_t v) { return raw(&v, 4); }
    Bytes& i32(int32_t v) { return raw(&v, 4); }
    Bytes& f32(float v) { return raw(&v, 4); }
    Bytes& u16(uint16_t v) { return raw(&v, 2); }
    Bytes& u8(uint8_t v) { return raw(&v, 1); }
    // Zero bytes stand for the gaps in a record. A written file may hold other values there, so it
    // goes through withoutPadding() before the two are compared.
    Bytes& pad(size_t n) {
        data.append(n, '\0');
        return *this;
    }
    // Everything but pad() ends up here. Returning the object lets a whole record be written as
    // one chain, in file order.
    Bytes& raw(const void* p, size_t n) {
        data.append(static_cast<const char*>(p), n);
        return *this;
    }
    // Twelve floats, 48 bytes: the rotation row by row, then the translation. The truncation test
    // counts back these 48 bytes to find where the pose starts.
    Bytes& pose(const Pose& p) {
        for (size_t r = 0; r < 3; ++r)
            for (size_t c = 0; c < 3; ++c) f32(p.rotation().getItem(r, c));
        for (size_t i = 0; i < 3; ++i) f32(p.translation().getItem(i));
        return *this;
    }
    std::string data;
};

// Does nothing unless the variable is set and not empty, so an ordinary run leaves nothing outside
// its temporary folder.
void saveSeed(const std::string& name, const std::string& bytes) {
    const char* dir = std::getenv("VK_FUZZ_SEED_DIR");
    if (!dir || !*dir) return;
    VkTest::TempDir::write(std::string(dir) + "/keyframe_creator_call/" + name, bytes);
}

// A 3 x 2 image in a 4 x 3 buffer; the padding bytes have values of their own.
AR::Common::SmartPtr<const AR::Common::Image> smallImage() {
    // Filled through the plain pointer first and only then wrapped as a pointer to const, since
    // the pixels can't be written through the handle that is returned.
    AR::Common::Image* image = AR::Common::Image::create(AR::Common::Image::Size(3, 2), AR::Common::Image::Size(4, 3),
                                                         AR::Common::PIXEL_FORMAT_GRAYSCALE,
                                                         AR::Common::MEMORY_ALIGNMENT_16);
    // The loop covers the 4 x 3 buffer, not just the 3 x 2 image. Row 1 is 11, 12, 13 and the
    // padding byte 14; row 2 is padding throughout. Rows are placed by the stride, which need not
    // be 4 with aligned memory.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) image->getPixels()[y * image->getStride() + x] = uint8_t(10 * y + x + 1);
    return AR::Common::SmartPtr<const AR::Common::Image>(image);
}

// The file form of smallImage(): width, height, buffer width, buffer height, then the buffer's
// rows packed without the stride. That is 16 + 4 * 3 = 28 bytes. The pixel formula must stay the
// same as in smallImage().
Bytes smallImageBytes() {
    Bytes b;
    b.u32(3).u32(2).u32(4).u32(3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) b.u8(uint8_t(10 * y + x + 1));
    return b;
}

// The values differ from each other and in sign, so an entry swapped or left out shows up in a
// comparison.
Pose somePose() { return poseAt(Vec3F(0.25f, -0.5f, 1.5f), 0.1f, -0.2f, 0.3f); }

// Tracking results with every list empty. A record from the pool keeps the image
// points of its last use until its producer sets them: this producer has none.
TrackingResults::Ptr emptyResults() {
    // The other fields are left as the pool hands them out, so a test must either set them or read
    // its expected values from the record itself.
    TrackingResults::Ptr r = TrackingResults::makeTrackingResults();
    r->currentImagePointsPixelCoordinates.clear();
    return r;
}

// Tracking results with one entry in every list.
TrackingResults::Ptr filledResults() {
    TrackingResults::Ptr r = emptyResults();
    // Nearly every field gets a value of its own, so two fields exchanged in the writer or the
    // reader change the bytes. filledFile() repeats several of these numbers as literals and has
    // to be changed along with them.
    ObservedMapPoint m;
    m.mapPointId = 77;
    m.posPix = Vec2F(10.5f, 20.25f);
    m.posCam = Vec2F(-0.1f, 0.2f);
    m.status = ObservedMapPoint::STATUS_FOUND;
    m.score = 123.5f;
    m.position = Vec3F(1.0f, 2.0f, 3.0f);
    r->matchedMapPoints.push_back(m);
    r->projectedPixelCoordsOfUntestedMapPoints.push_back(Vec2F(5.0f, 6.0f));
    r->untestedVisibleMapPoints.push_back(MapPointId::UniqueId(99));
    MapPointCandidate c;
    c.otherPosPix = Vec2F(1, 2);
    c.otherPosCam = Vec2F(3, 4);
    c.posPix = Vec2F(5, 6);
    c.posCam = Vec2F(7, 8);
    c.position = Vec3F(9, 10, 11);
    c.normal = Vec3F(0, 0, -1);
    // Nine different entries tell a matrix stored by rows from one stored by columns.
    c.matrix = AR::Math::Matrix33F(1, 2, 3, 4, 5, 6, 7, 8, 9);
    c.flag = 5;
    c.otherInvDepth = 0.5f;
    c.invDepth = 0.25f;
    c.otherKeyframeId = KeyframeId::UniqueId(12);
    // Set to true so that the byte in the file is 1; the replay test later overwrites that byte
    // with 7 and still expects true.
    c.positionKnown = true;
    c.requestedId = 345;
    c.code = 7;
    r->mapPointCandidates.push_back(c);
    r->currentImagePointsPixelCoordinates.push_back(Vec2F(7.5f, 8.5f));
    r->index = 3;
    r->pose = somePose();
    // The two counts need not agree with the lists: 41 is stored although only one matched point
    // is present. They are fields of the file in their own right, not derived from the list
    // lengths.
    r->numTrackedMapPoints = 41;
    r->meanDepthTrackedMapPoints = 2.5f;
    r->numMapPointCandidates = 17;
    r->meanDepthMapPointCandidates = 3.25f;
    return r;
}

// One candidate record of 116 bytes. Eight floats for the four 2D points take bytes 0 to 31,
// position and normal 32 to 55, the matrix by rows 56 to 91, and the mixed small fields the rest.
Bytes candidateBytes(const MapPointCandidate& c) {
    Bytes b;
    b.f32(c.otherPosPix.getItem(0)).f32(c.otherPosPix.getItem(1)).f32(c.otherPosCam.getItem(0)).f32(c.otherPosCam.getItem(1));
    b.f32(c.posPix.getItem(0)).f32(c.posPix.getItem(1)).f32(c.posCam.getItem(0)).f32(c.posCam.getItem(1));
    for (size_t i = 0; i < 3; ++i) b.f32(c.position.getItem(i));
    for (size_t i = 0; i < 3; ++i) b.f32(c.normal.getItem(i));
    for (size_t r = 0; r < 3; ++r)
        for (size_t k = 0; k < 3; ++k) b.f32(c.matrix.getItem(r, k));
    // From byte 92: the flag with three padding bytes, the two inverse depths at 96 and 100, and
    // the keyframe id at 104, cut to 16 bits.
    b.u8(c.flag).pad(3).f32(c.otherInvDepth).f32(c.invDepth).u16(uint16_t(c.otherKeyframeId.get()));
    // positionKnown is the byte at 106 with one padding byte after it, requestedId starts at 108,
    // and code at 112 is followed by three padding bytes, which brings the record to 116.
    b.u8(c.positionKnown ? 1 : 0).pad(1).i32(c.requestedId).u8(c.code).pad(3);
    return b;
}

// The file's bytes with the padding bytes of the records cleared, so that a
// transcript with zero padding can be compared.
std::string withoutPadding(std::string bytes, const std::vector<size_t>& paddings) {
    // The string came in by value, so the caller's copy keeps its padding. Each offset must lie
    // inside the string; the caller checks the length first.
    for (size_t at : paddings) bytes[at] = '\0';
    return bytes;
}

// A kind-1 file of filledResults() with smallImage() and one correspondence,
// with the offsets of its fields.
struct FilledFile {
    std::string bytes;
    // Each offset is that of a section's first byte, which for a list is its count. With the
    // present contents: imageCount 4, width 8, matched 36, projected 80, untested 92, candidates
    // 100, current 220, index 232, pose 236, numbers 284, correspondences 300, flag 328, and 329
    // bytes in all.
    size_t imageCount, width, height, bufferWidth, bufferHeight, matched, projected, untested, candidates,
        candidateFlag, current, index, pose, numbers, correspondences, flag;
};

// Each offset is taken from the length reached so far, just before its section is appended. A new
// field therefore moves the later offsets by itself, but the constants for places inside a record
// have to be adjusted by hand.
FilledFile filledFile() {
    TrackingResults::Ptr r = filledResults();
    const ObservedMapPoint& m = r->matchedMapPoints[0];
    FilledFile out;
    Bytes b;
    b.u32(1);
    out.imageCount = b.data.size();
    b.u32(1);
    out.width = b.data.size();
    // The four sizes of the image header follow one another, 4 bytes each, so with width at 8 the
    // buffer height is at 20 and the pixels start at 24.
    out.height = out.width + 4;
    out.bufferWidth = out.width + 8;
    out.bufferHeight = out.width + 12;
    // Two temporaries are made, one for the pointer and one for the length. Both live to the end
    // of the statement, so the pointer is still valid while raw() copies.
    b.raw(smallImageBytes().data.data(), smallImageBytes().data.size());
    out.matched = b.data.size();
    // The count and one matched point of 40 bytes: id, two 2D points, the status byte at 20 with
    // three padding bytes, the score at 24 and the position at 28.
    b.u32(1).u32(m.mapPointId).f32(m.posPix.getItem(0)).f32(m.posPix.getItem(1)).f32(m.posCam.getItem(0));
    b.f32(m.posCam.getItem(1)).u8(m.status).pad(3).f32(m.score);
    for (size_t i = 0; i < 3; ++i) b.f32(m.position.getItem(i));
    out.projected = b.data.size();
    b.u32(1).f32(5.0f).f32(6.0f);
    out.untested = b.data.size();
    b.u32(1).u32(99);
    out.candidates = b.data.size();
    // Past the 4-byte count, positionKnown lies at byte 106 of the record: 100 + 4 + 106 = 210 in
    // the file.
    out.candidateFlag = out.candidates + 4 + 106;
    b.u32(1).raw(candidateBytes(r->mapPointCandidates[0]).data.data(), 116);
    out.current = b.data.size();
    b.u32(1).f32(7.5f).f32(8.5f);
    out.index = b.data.size();
    b.i32(3);
    out.pose = b.data.size();
    b.pose(somePose());
    out.numbers = b.data.size();
    b.u32(41).f32(2.5f).u32(17).f32(3.25f);
    out.correspondences = b.data.size();
    // One correspondence of 24 bytes after its count: three floats of the object point, two of the
    // observation, and the signed metadata. The byte layout test fills a real vector with the same
    // values.
    b.u32(1).f32(0.5f).f32(1.5f).f32(2.5f).f32(-0.25f).f32(0.75f).i32(-4);
    out.flag = b.data.size();
    b.u8(1);
    out.bytes = b.data;
    return out;
}

// Overwrites four bytes in place, so the length and the other offsets stay as they are. The copy
// through memcpy works at offsets of any alignment; at + 4 must not pass the end.
void putU32(std::string& bytes, size_t at, uint32_t value) { std::memcpy(&bytes[at], &value, 4); }

class SerializerTest : public ::testing::Test {
protected:
    // The serializer opens its files by bare name, so each test runs inside its own temporary
    // folder. That is why names start at 000 without finding files of another test.
    SerializerTest() : quiet(AR::Common::Logger::LEVEL_WARNING), inFolder(dir.dir()) {}

    std::string read(const std::string& name) const { return VkTest::TempDir::read(dir.path(name)); }
    void write(const std::string& name, const std::string& bytes) const {
        // A failure here leaves only this helper, as the assertion returns from the function it
        // stands in. The calling test is marked failed but runs on.
        ASSERT_TRUE(VkTest::TempDir::write(dir.path(name), bytes));
    }

    VkTest::LogCapture quiet;
    // Must be declared before inFolder, which is built from its path. Destruction goes the other
    // way, so the folder is still there when the scoped working directory ends.
    VkTest::TempDir dir;
    VkTest::ScopedWorkingDir inFolder;
};

// The images of a frame: none.
struct NoImages {
    // Declared ahead of images because the members are initialised in this order and images is
    // built from the pyramid.
    SLAM::ImagePyramid pyramid;
    InputFrameImages images{pyramid, AR::Common::ImageConstPtrVector()};
};

}  // namespace

TEST_F(SerializerTest, FilesAreNumberedFromZeroWithThreeDigitsAtLeast) {
    Serializer serializer;
    NoImages none;
    ASSERT_TRUE(serializer.write_createInitialKeyframe(none.images, Pose()));
    EXPECT_TRUE(VkTest::TempDir::exists(dir.path("KeyframeCreatorCall_000.bin")));
    // Uses up the numbers 1 to 999, the last that fit in three digits. The next write shows that
    // the width is a minimum: 1000 gets four digits and does not wrap to an earlier name.
    for (int i = 1; i < 1000; ++i) ASSERT_TRUE(serializer.write_createInitialKeyframe(none.images, Pose()));
    EXPECT_TRUE(VkTest::TempDir::exists(dir.path("KeyframeCreatorCall_999.bin")));
    EXPECT_FALSE(VkTest::TempDir::exists(dir.path("KeyframeCreatorCall_1000.bin")));
    ASSERT_TRUE(serializer.write_createInitialKeyframe(none.images, Pose()));
    EXPECT_TRUE(VkTest::TempDir::exists(dir.path("KeyframeCreatorCall_1000.bin")));
    // The number is that of the next file, so it is 1001 once 0 to 1000 are written.
    EXPECT_EQ(1001u, serializer.getFileNumber());
    // After a reset the next call replaces the first file.
    serializer.reset();
    TrackingResults::Ptr r = emptyResults();
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
    ASSERT_TRUE(serializer.write_addKeyframeWithoutDepthMap(none.images, r.get(), nullptr, MapId(), false));
    EXPECT_EQ(1, log.count("KeyframeCreatorSerializer::write_addKeyframeWithoutDepthMap(): Wrote function call "
                           "parameters to 'KeyframeCreatorCall_000.bin'"));
    // The first file was of the other kind and held 56 bytes: kind, image count and pose. Exactly
    // 101 bytes shows that it was replaced and not added to.
    EXPECT_EQ(101u, read("KeyframeCreatorCall_000.bin").size());
}

TEST_F(SerializerTest, ByteLayoutFieldByField) {
    // One serializer makes all the files of this test, so the names 000 to 003 below depend on the
    // order of the writes.
    Serializer serializer;
    // Kind 1, every list empty, no images, no correspondence vector: 101 bytes.
    NoImages none;
    TrackingResults::Ptr empty = emptyResults();
    // A negative index shows that the field is stored as a signed number with all its bits.
    empty->index = -1;
    ASSERT_TRUE(serializer.write_addKeyframeWithoutDepthMap(none.images, empty.get(), nullptr, MapId(), false));
    Bytes expected;
    // After the kind come six zero counts: the images and the five lists of the tracking results.
    // Pose and numbers are read from the record, so the transcript assumes nothing about what the
    // pool left in them.
    expected.u32(1).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0).i32(-1).pose(empty->pose);
    expected.u32(empty->numTrackedMapPoints).f32(empty->meanDepthTrackedMapPoints);
    expected.u32(empty->numMapPointCandidates).f32(empty->meanDepthMapPointCandidates);
    // A null correspondence vector is written as a count of 0. There is no mark that would tell it
    // from an empty one.
    expected.u32(0).u8(0);
    ASSERT_EQ(101u, expected.data.size());
    EXPECT_EQ(expected.data, read("KeyframeCreatorCall_000.bin"));
    saveSeed("empty_mono.bin", expected.data);

    // Kind 1 with one of everything, an image and a correspondence; synchronous.
    SLAM::ImagePyramid pyramid;
    AR::Common::ImageConstPtrVector list;
    list.push_back(smallImage());
    InputFrameImages images(pyramid, list);
    TrackingResults::Ptr r = filledResults();
    MapCommandAddKeyframeBase::CorrespondenceVector corrs;
    MapCommandAddKeyframeBase::Correspondence corr;
    corr.object = Vec3F(0.5f, 1.5f, 2.5f);
    corr.observation = Vec2F(-0.25f, 0.75f);
    corr.metadata = -4;
    corrs.push_back(corr);
    // The transcript has no field for the map id given here. The replay gets the map from its
    // caller.
    ASSERT_TRUE(serializer.write_addKeyframeWithoutDepthMap(images, r.get(), &corrs, MapId(), true));
    const FilledFile full = filledFile();
    const std::string written = read("KeyframeCreatorCall_001.bin");
    // The lengths must agree before withoutPadding() is used, as it indexes the written bytes with
    // offsets of the expected file.
    ASSERT_EQ(full.bytes.size(), written.size());
    // The first record of each list starts after the 4-byte count: the matched point at 40, the
    // candidate at 104.
    const size_t matchAt = full.matched + 4, candidateAt = full.candidates + 4;
    // Cleared are the three bytes after the matched point's status, and in the candidate the three
    // after the flag, the one after positionKnown and the three after code. The rest has to match
    // byte for byte.
    EXPECT_EQ(full.bytes, withoutPadding(written, {matchAt + 21, matchAt + 22, matchAt + 23, candidateAt + 93,
                                                   candidateAt + 94, candidateAt + 95, candidateAt + 107,
                                                   candidateAt + 113, candidateAt + 114, candidateAt + 115}));
    saveSeed("filled_mono.bin", written);

    // Kind 0: the image list and the pose, 48 bytes.
    ASSERT_TRUE(serializer.write_createInitialKeyframe(images, somePose()));
    Bytes initial;
    // The same image section as in the other kind, followed directly by the pose: 4 + 4 + 28 + 48
    // = 84 bytes. Nothing here has padding of a record, so the bytes are compared as they are.
    initial.u32(0).u32(1).raw(smallImageBytes().data.data(), smallImageBytes().data.size()).pose(somePose());
    EXPECT_EQ(initial.data, read("KeyframeCreatorCall_002.bin"));
    saveSeed("initial.bin", initial.data);

    // Without an image list the pyramid's levels are the images (the bridge
    // sends no list): the replay reads them back.
    SLAM::ImagePyramid levels;
    AR::CV::Image8 base;
    // Each pixel gets its own value from 0 to 31, so a shifted row or column can't go unnoticed.
    base.allocPixels(AR::CV::PixelPos(8, 4), AR::Common::MEMORY_ALIGNMENT_16);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) base.pixels(x, y)[0] = uint8_t(x + 8 * y);
    levels.setNumLevels(2);
    levels.setCopyInput(true);
    ASSERT_TRUE(levels.setImage(base, false, AR::Common::MEMORY_ALIGNMENT_16));
    InputFrameImages fromPyramid(levels, AR::Common::ImageConstPtrVector());
    ASSERT_TRUE(serializer.write_createInitialKeyframe(fromPyramid, somePose()));
    Bytes pyramidBytes;
    pyramidBytes.u32(0).u32(2);
    for (uint32_t i = 0; i < 2; ++i) {
        const AR::CV::Image8& level = levels.level(i);
        // The expected sizes are asked of the pyramid and not written down, so the transcript
        // doesn't depend on how the levels are padded. The rows of a level lie one buffer width
        // apart.
        const int bw = level.bufferSize().getItem(0), bh = level.bufferSize().getItem(1);
        pyramidBytes.u32(uint32_t(level.size().getItem(0))).u32(uint32_t(level.size().getItem(1)));
        pyramidBytes.u32(uint32_t(bw)).u32(uint32_t(bh));
        for (int y = 0; y < bh; ++y) pyramidBytes.raw(level.pixels() + y * bw, size_t(bw));
    }
    pyramidBytes.pose(somePose());
    EXPECT_EQ(pyramidBytes.data, read("KeyframeCreatorCall_003.bin"));
    FILE* file = std::fopen("KeyframeCreatorCall_003.bin", "rb");
    ASSERT_NE(nullptr, file);
    // Skips the kind, because readInputFrameImages() starts at the image count.
    std::fseek(file, 4, SEEK_SET);
    SLAM::ImagePyramid back;
    AR::Common::ImageConstPtrVector backImages;
    ASSERT_TRUE(readInputFrameImages(file, back, backImages));
    std::fclose(file);
    ASSERT_EQ(2u, backImages.size());
    ASSERT_EQ(2u, back.numLevels());
    // The file has no field for the scale, so the reader has to arrive at 0.5 without being told.
    EXPECT_EQ(0.5f, back.getScale());
    for (uint32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(levels.level(i).size(), back.level(i).size());
        // The same address, not just the same values: the levels read back use the pixels of the
        // images in the list. The list therefore has to stay alive as long as the pyramid is used.
        EXPECT_EQ(backImages[i]->getPixels(), back.level(i).pixels());
        // Only the image area is compared here; the bytes of the buffer beyond it were covered by
        // the transcript above.
        for (int y = 0; y < levels.level(i).size().getItem(1); ++y)
            for (int x = 0; x < levels.level(i).size().getItem(0); ++x)
                EXPECT_EQ(levels.level(i).pixels(x, y)[0], back.level(i).pixels(x, y)[0]);
    }
}

namespace {

// What a map holds, to compare two maps made one after the other (two mappers
// with running threads must not overlap: each test's log capture outlives the
// threads of its own mapper only).
struct MapContent {
    struct Keyframe {
        uint16_t uniqueId;
        Pose pose;
        // The image area of level 0, row by row without buffer padding, so two maps can be
        // compared whatever their strides are.
        std::vector<uint8_t> pixels;
        uint32_t numObservations;
    };
    std::vector<Keyframe> keyframes;
    std::vector<std::pair<uint32_t, Vec3F> > points;
};

MapContent contentOf(KeyframeCreatorTest::CreatorFixture& fixture) {
    MapContent content;
    // Everything is copied out inside the callback, by value. The result can then be used after
    // the fixture and its map are gone, which the replay test relies on.
    fixture.inspect([&] {
        for (const SourceKeyframe::Ptr& k : fixture.map->getKeyframeSet().getKeyframes()) {
            // The keyframe list may have empty places; they are passed over, so an index into
            // content.keyframes is not a place in the set.
            if (!k) continue;
            MapContent::Keyframe keyframe;
            keyframe.uniqueId = k->getId().uniqueId.get();
            keyframe.pose = k->getPose();
            const AR::CV::Image8& image = (*k->getCameraImage())[0];
            for (int y = 0; y < image.size().getItem(1); ++y)
                for (int x = 0; x < image.size().getItem(0); ++x) keyframe.pixels.push_back(image.pixels(x, y)[0]);
            keyframe.numObservations = k->getNumObservations();
            content.keyframes.push_back(keyframe);
        }
        for (const SourceMapPoint::Ptr& p : fixture.map->getMapPointSet().getMapPoints())
            content.points.push_back(std::make_pair(p->getId().uniqueId.get(), p->getPosition()));
    });
    return content;
}

}  // namespace

TEST_F(SerializerTest, ARecordedRunReplaysToTheSameKeyframes) {
    // Declared outside the block so that it outlives the recorded mapper, which ends with the
    // block before the replay mapper is made.
    MapContent recordedContent;
    {
        KeyframeCreatorTest::CreatorFixture recorded;
        // Only the recording mapper sets this. The replay fixture below leaves it alone, and the
        // last check of the test counts on there being no file 002.
        recorded.f.config.Mapper.KeyframeCreator.serializeCalls = true;
        ASSERT_TRUE(recorded.f.start());
        const Pose firstPose = poseAt(Vec3F(0.0f, 0.0f, 0.4f), 0.0f, 0.0f, 0.0f);
        const Pose pose = poseAt(Vec3F(0.1f, 0.02f, 0.4f), 0.01f, 0.03f, 0.0f);
        std::unique_ptr<KeyframeCreatorTest::Frame> firstImages = recorded.frame(firstPose);
        std::unique_ptr<KeyframeCreatorTest::Frame> images = recorded.frame(pose);
        const KeyframeId first = recorded.creator().createInitialKeyframe(
            recorded.map->getMapId(), *firstImages->images, firstPose, recorded.frameInfo(0));
        ASSERT_TRUE(first.isUniqueIdValid());
        // The second keyframe brings points seen from both.
        TrackingResults::Ptr r = recorded.results(pose);
        // Each pixel is one of the second view. It gives a point on the scene's plane, which is
        // then projected into both views, so the two observations of a candidate belong to the
        // same point. Three pixels make the three map points expected below.
        for (const Vec2F& pixel : {Vec2F(40.0f, 30.0f), Vec2F(280.0f, 60.0f), Vec2F(160.0f, 200.0f)}) {
            const Vec3F P = recorded.scene.planePoint(pose, pixel);
            MapPointCandidate c;
            // The candidate names the first keyframe by its id, and that id goes into the file. A
            // replay can only resolve it if its own first keyframe gets the same one.
            c.otherKeyframeId = first.uniqueId;
            c.otherPosPix = recorded.scene.project(firstPose, P);
            c.otherPosCam = MapCommandAddKeyframeBase::toCamera(recorded.scene.camera, c.otherPosPix);
            c.posPix = recorded.scene.project(pose, P);
            c.posCam = MapCommandAddKeyframeBase::toCamera(recorded.scene.camera, c.posPix);
            r->mapPointCandidates.push_back(c);
        }
        KeyframeCreator::TrackingResultsVector results;
        results.push_back(r);
        KeyframeCreator::CorrespondenceVectors none;
        // One entry for the one tracking result; null means that it has no correspondences.
        none.push_back(nullptr);
        KeyframeCreator::FrameInfoVector frames;
        frames.push_back(recorded.frameInfo(1));
        const KeyframeId second = recorded.creator().addKeyframeWithoutDepthMap(
            recorded.map->getMapId(), *images->images, results, IMUPreintegrator::Ptr(), none, false, false, frames,
            true);
        ASSERT_TRUE(second.isUniqueIdValid());
        EXPECT_TRUE(recorded.f.config.Mapper.KeyframeCreator.serializeCalls);
        recordedContent = contentOf(recorded);
    }
    // One file per call: the initial keyframe's own insertion is not recorded.
    EXPECT_TRUE(VkTest::TempDir::exists(dir.path("KeyframeCreatorCall_000.bin")));
    EXPECT_TRUE(VkTest::TempDir::exists(dir.path("KeyframeCreatorCall_001.bin")));
    EXPECT_FALSE(VkTest::TempDir::exists(dir.path("KeyframeCreatorCall_002.bin")));

    KeyframeCreatorTest::CreatorFixture replay;
    ASSERT_TRUE(replay.f.start());
    // Passed by reference: a successful replay moves it on to the next file, a refused one leaves
    // it. Running through a recording thus needs no counting by the caller.
    size_t fileNumber = 0;
    // File 0 has to be replayed first, since the candidates in file 1 refer to the keyframe it
    // creates. The frame info comes from the caller, as neither kind of file has a place for it.
    ASSERT_TRUE(Serializer::execute_createInitialKeyframe(replay.map->getMapId(), fileNumber, kFormat,
                                                          &replay.creator(), replay.frameInfo(0)));
    EXPECT_EQ(1u, fileNumber);
    ASSERT_TRUE(Serializer::execute_addKeyframeWithoutDepthMap(replay.map->getMapId(), fileNumber, kFormat,
                                                               &replay.creator(), replay.frameInfo(1)));
    EXPECT_EQ(2u, fileNumber);

    const MapContent replayed = contentOf(replay);
    ASSERT_EQ(2u, recordedContent.keyframes.size());
    // The sizes are asserted before the loop, which indexes both lists with the same k.
    ASSERT_EQ(recordedContent.keyframes.size(), replayed.keyframes.size());
    for (size_t k = 0; k < replayed.keyframes.size(); ++k) {
        const MapContent::Keyframe& a = recordedContent.keyframes[k];
        const MapContent::Keyframe& b = replayed.keyframes[k];
        EXPECT_EQ(a.uniqueId, b.uniqueId);
        for (size_t i = 0; i < 3; ++i) {
            // Exact equality is right here: the floats are stored as their bytes, so the replay
            // starts from the very same values.
            EXPECT_EQ(a.pose.translation().getItem(i), b.pose.translation().getItem(i));
            for (size_t j = 0; j < 3; ++j) EXPECT_EQ(a.pose.rotation().getItem(i, j), b.pose.rotation().getItem(i, j));
        }
        // Compared inside EXPECT_TRUE so that a difference prints the keyframe's index and not two
        // whole images.
        EXPECT_TRUE(a.pixels == b.pixels) << k;
        EXPECT_EQ(a.numObservations, b.numObservations);
    }
    ASSERT_EQ(3u, recordedContent.points.size());
    ASSERT_EQ(recordedContent.points.size(), replayed.points.size());
    for (size_t i = 0; i < replayed.points.size(); ++i) {
        EXPECT_EQ(recordedContent.points[i].first, replayed.points[i].first);
        EXPECT_EQ(recordedContent.points[i].second, replayed.points[i].second);
    }

    // A third replay finds no file, and leaves the number where it is.
    VkTest::LogCapture& log = replay.f.log;
    log.clear();
    EXPECT_FALSE(Serializer::execute_addKeyframeWithoutDepthMap(replay.map->getMapId(), fileNumber, kFormat,
                                                                &replay.creator(), replay.frameInfo(2)));
    EXPECT_EQ(2u, fileNumber);
    EXPECT_EQ(1, log.count("KeyframeCreatorSerializer::openFuncFileForReading(): Failed to open "
                           "'KeyframeCreatorCall_002.bin'"));
}

TEST_F(SerializerTest, AFileOfTheOtherKindIsRefused) {
    Serializer serializer;
    NoImages none;
    // File 0 is now of the kind for an initial keyframe and file 1 of the other. Each is then
    // given to the replay function of the opposite kind.
    ASSERT_TRUE(serializer.write_createInitialKeyframe(none.images, somePose()));
    TrackingResults::Ptr r = emptyResults();
    ASSERT_TRUE(serializer.write_addKeyframeWithoutDepthMap(none.images, r.get(), nullptr, MapId(), false));
    KeyframeCreatorTest::CreatorFixture untouched;
    VkTest::LogCapture& log = untouched.f.log;
    log.clear();
    size_t fileNumber = 0;
    EXPECT_FALSE(Serializer::execute_addKeyframeWithoutDepthMap(untouched.map->getMapId(), fileNumber, kFormat,
                                                                &untouched.creator(), FrameInfo()));
    EXPECT_EQ(1, log.count("KeyframeCreatorSerializer::execute_addKeyframeWithoutDepthMap(): Invalid function id in "
                           "file 0"));
    // Set by hand, since the refusal above left the number at 0.
    fileNumber = 1;
    EXPECT_FALSE(Serializer::execute_createInitialKeyframe(untouched.map->getMapId(), fileNumber, kFormat,
                                                           &untouched.creator(), FrameInfo()));
    EXPECT_EQ(1, log.count("KeyframeCreatorSerializer::execute_createInitialKeyframe(): Invalid function id in file 1"));
    EXPECT_EQ(1u, fileNumber);
    // One error line for each refusal and no more, so nothing after the kind was read and
    // complained about as well.
    EXPECT_EQ(2, log.countStartingWith("AR ERROR: "));
    EXPECT_EQ(0u, untouched.numKeyframes());
}

TEST_F(SerializerTest, SpoiledSizesAndCountsAreRefused) {
    const FilledFile base = filledFile();
    struct Case {
        const char* name;
        // Offset of the 32-bit field to overwrite, taken from FilledFile.
        size_t at;
        uint32_t value;
        // Text that must appear in the log exactly once. It tells which check refused the file,
        // not just that some check did.
        const char* line;
    };
    const char* const images = "KeyframeCreatorSerializer::execute_addKeyframeWithoutDepthMap(): Failed reading images "
                               "in file 0";
    const char* const results = "KeyframeCreatorSerializer::execute_addKeyframeWithoutDepthMap(): Failed reading "
                                "tracking results from file 0";
    // The counts are chosen against a file of 329 bytes. Three candidates need 348 bytes and 225
    // are left; two correspondences need 48 and 25 are left. The matched count 0x40000000 times 40
    // bytes is ten times 2^32, so a product kept in 32 bits would come out as 0 and look as if it
    // fitted.
    const Case cases[] = {
        {"width 0", base.width, 0, "can't create an image - imgSize = 0 x 2, bufSize = 4d x 3 "},
        {"height 0", base.height, 0, "can't create an image - imgSize = 3 x 0, bufSize = 4d x 3 "},
        {"width over the buffer", base.width, 5, "can't create an image - imgSize = 5 x 2, bufSize = 4d x 3 "},
        {"height over the buffer", base.height, 4, "can't create an image - imgSize = 3 x 4, bufSize = 4d x 3 "},
        {"side over the limit", base.bufferWidth, 16385, "can't create an image - imgSize = 3 x 2, bufSize = 16385d x 3 "},
        {"buffer beyond the file", base.bufferHeight, 1000, "can't create an image - imgSize = 3 x 2, bufSize = 4d x 1000 "},
        {"image count beyond the file", base.imageCount, 100000, images},
        {"matched count", base.matched, 0x40000000u, results},
        {"projected count", base.projected, 1000, results},
        {"untested count", base.untested, 0xFFFFFFFFu, results},
        {"candidate count", base.candidates, 3, results},
        {"current count", base.current, 500, results},
        {"correspondence count", base.correspondences, 2,
         "KeyframeCreatorSerializer::execute_addKeyframeWithoutDepthMap(): Failed reading model correspondences from "
         "file 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy each time, so a case spoils one field and the others keep their good
        // values.
        std::string bytes = base.bytes;
        putU32(bytes, c.at, c.value);
        write("KeyframeCreatorCall_000.bin", bytes);
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_ERROR);
        size_t fileNumber = 0;
        // No creator is passed: the refusal has to come from reading the file alone.
        EXPECT_FALSE(Serializer::execute_addKeyframeWithoutDepthMap(MapId(), fileNumber, kFormat, nullptr, FrameInfo()));
        EXPECT_EQ(0u, fileNumber);
        EXPECT_EQ(1, log.count(c.line));
    }
    // A buffer of more than the limit, each side within it: refused before any allocation.
    std::string huge = base.bytes;
    // Each side is 16384, one below the 16385 refused above, but together they ask for 268435456
    // pixels. The image size is raised too, so that it doesn't fall foul of the check against the
    // buffer.
    putU32(huge, base.width, 16384);
    putU32(huge, base.height, 16384);
    putU32(huge, base.bufferWidth, 16384);
    putU32(huge, base.bufferHeight, 16384);
    write("KeyframeCreatorCall_000.bin", huge);
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_ERROR);
    size_t fileNumber = 0;
    EXPECT_FALSE(Serializer::execute_addKeyframeWithoutDepthMap(MapId(), fileNumber, kFormat, nullptr, FrameInfo()));
    EXPECT_EQ(1, log.count("can't create an image - imgSize = 16384 x 16384, bufSize = 16384d x 16384 "));

    // The unspoiled file reads, and a flag byte other than 0 or 1 reads as true.
    std::string flagged = base.bytes;
    flagged[base.candidateFlag] = 7;
    write("KeyframeCreatorCall_000.bin", flagged);
    // With a null creator the file is read to its end and the call still succeeds and moves the
    // number on. fileNumber was left at 0 by the refusal, so it is file 000 that is read.
    EXPECT_TRUE(Serializer::execute_addKeyframeWithoutDepthMap(MapId(), fileNumber, kFormat, nullptr, FrameInfo()));
    EXPECT_EQ(1u, fileNumber);
    FILE* file = std::fopen("KeyframeCreatorCall_000.bin", "rb");
    ASSERT_NE(nullptr, file);
    // Goes past the kind and the images to byte 36, where readTrackingResults() expects the count
    // of matched points.
    std::fseek(file, long(base.matched), SEEK_SET);
    TrackingResults::Ptr r = TrackingResults::makeTrackingResults();
    ASSERT_TRUE(Serializer::readTrackingResults(file, *r));
    std::fclose(file);
    ASSERT_EQ(1u, r->mapPointCandidates.size());
    // The byte 7 put in place of the 1 has become a plain true. The checks after it show that the
    // fields around it were read from their right places.
    EXPECT_TRUE(r->mapPointCandidates[0].positionKnown);
    const TrackingResults::Ptr expected = filledResults();
    EXPECT_EQ(expected->matchedMapPoints[0].mapPointId, r->matchedMapPoints[0].mapPointId);
    EXPECT_EQ(expected->mapPointCandidates[0].matrix, r->mapPointCandidates[0].matrix);
    EXPECT_EQ(345, r->mapPointCandidates[0].requestedId);
    EXPECT_EQ(3, r->index);
    EXPECT_EQ(41u, r->numTrackedMapPoints);
    EXPECT_EQ(3.25f, r->meanDepthMapPointCandidates);
}

TEST_F(SerializerTest, EveryTruncationIsRefusedWithItsLine) {
    const FilledFile mono = filledFile();
    Bytes initialBytes;
    initialBytes.u32(0).u32(1).raw(smallImageBytes().data.data(), smallImageBytes().data.size()).pose(somePose());
    const std::string initial = initialBytes.data;
    // 84 - 48 = 36: a file cut at this length or later has its images whole and lacks part of the
    // pose.
    const size_t initialPose = initial.size() - 48;
    // A real creator this time, so that a call to it would leave traces in the log and the map.
    // Each check below looks for those traces.
    KeyframeCreatorTest::CreatorFixture untouched;
    // Every length from 0 to 328 is tried; the whole file of 329 bytes is the one that is left
    // out.
    for (size_t length = 0; length < mono.bytes.size(); ++length) {
        SCOPED_TRACE(length);
        write("KeyframeCreatorCall_000.bin", mono.bytes.substr(0, length));
        VkTest::LogCapture& log = untouched.f.log;
        log.clear();
        size_t fileNumber = 0;
        ASSERT_FALSE(Serializer::execute_addKeyframeWithoutDepthMap(MapId(), fileNumber, kFormat, &untouched.creator(),
                                                                    FrameInfo()));
        EXPECT_EQ(0u, fileNumber);
        // The section in which the cut falls decides the message: under 4 bytes the kind, 4 to 35
        // the images, 36 to 299 the tracking results, 300 to 327 the correspondences, and at 328
        // only the last flag byte is missing.
        const char* line = length < 4 ? "Failed to read id from 'KeyframeCreatorCall_000.bin'"
                           : length < mono.matched ? "Failed reading images in file 0"
                           : length < mono.correspondences ? "Failed reading tracking results from file 0"
                           : length < mono.flag ? "Failed reading model correspondences from file 0"
                                                : "Failed reading addSynchronously from file 0";
        EXPECT_EQ(1, log.count(line));
        // The creator was not called: it would have refused the invalid map id.
        EXPECT_EQ(0, log.count("Could not find map"));
    }
    for (size_t length = 0; length < initial.size(); ++length) {
        SCOPED_TRACE(length);
        write("KeyframeCreatorCall_000.bin", initial.substr(0, length));
        VkTest::LogCapture& log = untouched.f.log;
        log.clear();
        size_t fileNumber = 0;
        ASSERT_FALSE(Serializer::execute_createInitialKeyframe(MapId(), fileNumber, kFormat, &untouched.creator(),
                                                               FrameInfo()));
        const char* line = length < 4 ? "Failed to read id from 'KeyframeCreatorCall_000.bin'"
                           : length < initialPose
                               ? "KeyframeCreatorSerializer::execute_createInitialKeyframe(): Failed reading images in file 0"
                               : "KeyframeCreatorSerializer::read_creaexecute_createInitialKeyframeteInitialKeyframe(): "
                                 "Failed reading pose from file 0";
        EXPECT_EQ(1, log.count(line));
        // Pixels cut short: the image is refused before it is made.
        const bool inPixels = length >= 24 && length < initialPose;
        EXPECT_EQ(inPixels ? 1 : 0, log.count("can't create an image - imgSize = 3 x 2, bufSize = 4d x 3 "));
        EXPECT_EQ(inPixels ? 2 : 1, log.countStartingWith("AR ERROR: "));
        EXPECT_EQ(0, log.count("KeyframeCreator::createInitialKeyframe["));
    }
    EXPECT_EQ(0u, untouched.numKeyframes());
}

TEST_F(SerializerTest, NameFormatsNeedExactlyOneUnsignedConversion) {
    // Number 7 would give a name of 307 characters. The conversion itself is a valid one, so the
    // refusal can only be due to the length.
    const std::string tooLong = std::string(300, 'k') + "%03lu.bin";
    // Accepted are unsigned conversions of any length, with width, precision and an escaped
    // percent sign: %5.3llu turns 7 into 007 and pads it to five places. Refused are signed and
    // string conversions, a width taken from a further argument, %n, a second conversion, none at
    // all, and a percent sign at the end.
    const struct {
        const char* format;
        const char* name;  // null: refused
    } cases[] = {{"KeyframeCreatorCall_%03lu.bin", "KeyframeCreatorCall_007.bin"},
                 {"call%zu", "call7"},
                 {"call%u", "call7"},
                 {"call%x", "call7"},
                 {"call%5.3llu", "call  007"},
                 {"100%%_%lu", "100%_7"},
                 {"call%s", nullptr},
                 {"call%d", nullptr},
                 {"call%lld", nullptr},
                 {"call%*u", nullptr},
                 {"call%n", nullptr},
                 {"call%lu_%lu", nullptr},
                 {"plain.bin", nullptr},
                 {"100%%", nullptr},
                 {"call%", nullptr},
                 {tooLong.c_str(), nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_ERROR);
        Serializer::FUNCTION_ID id = Serializer::CREATE_INITIAL_KEYFRAME;
        // The result is null for both groups, as none of the names exists in the folder. The log
        // tells them apart: an accepted format gets as far as the failed open, and the message
        // shows the finished name.
        EXPECT_EQ(nullptr, Serializer::openFuncFileForReading(7, c.format, id, true));
        if (c.name != nullptr) {
            EXPECT_EQ(1, log.count(std::string("openFuncFileForReading(): Failed to open '") + c.name + "'"));
        } else {
            EXPECT_EQ(1, log.count(std::string("openFuncFileForReading(): Invalid file name format '") + c.format + "'"));
        }
    }
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_ERROR);
    Serializer::FUNCTION_ID id = Serializer::CREATE_INITIAL_KEYFRAME;
    EXPECT_EQ(nullptr, Serializer::openFuncFileForReading(7, nullptr, id, true));
    EXPECT_EQ(1, log.count("Invalid file name format '(null)'"));
    // An open failure is logged only when asked for.
    EXPECT_EQ(nullptr, Serializer::openFuncFileForReading(7, kFormat, id, false));
    // Two calls were made under this capture, and the one line is from the null format. The failed
    // open with logging off added nothing.
    EXPECT_EQ(1, log.countStartingWith("AR ERROR: "));
    // A file found: its kind, from the low 16 bits.
    write("KeyframeCreatorCall_007.bin", Bytes().u32(0x00050001u).data);
    // On success the open file passes to the caller, who has to close it.
    FILE* file = Serializer::openFuncFileForReading(7, kFormat, id, true);
    ASSERT_NE(nullptr, file);
    std::fclose(file);
    EXPECT_EQ(Serializer::ADD_KEYFRAME_WITHOUT_DEPTH_MAP, id);
}

TEST_F(SerializerTest, WriteFailuresNameTheirSection) {
    // Writes to /dev/full fail once the stream's buffer goes out: a section
    // larger than the buffer fails itself, and the last one fails at the close.
    const auto toFull = [&](size_t number) {
        char name[64];
        std::snprintf(name, sizeof name, "KeyframeCreatorCall_%03lu.bin", (unsigned long)number);
        ASSERT_EQ(0, symlink("/dev/full", dir.path(name).c_str()));
    };
    SLAM::ImagePyramid pyramid;
    AR::Common::ImageConstPtrVector bigList;
    // 256 * 128 = 32768 bytes of pixels, so the buffer goes out while the images are being
    // written.
    bigList.push_back(AR::Common::SmartPtr<const AR::Common::Image>(AR::Common::Image::create(
        AR::Common::Image::Size(256, 128), AR::Common::PIXEL_FORMAT_GRAYSCALE, AR::Common::MEMORY_ALIGNMENT_16)));
    const InputFrameImages big(pyramid, bigList);
    NoImages none;
    TrackingResults::Ptr small = emptyResults();
    TrackingResults::Ptr many = emptyResults();
    // 400 candidates of 116 bytes are 46400 bytes, and the 2000 correspondences of 24 bytes below
    // are 48000. Each is meant to overflow the stream's buffer within its own section.
    many->mapPointCandidates.resize(400);
    MapCommandAddKeyframeBase::CorrespondenceVector manyCorrs;
    manyCorrs.resize(2000);
    Serializer serializer;
    struct Case {
        const char* name;
        std::function<bool()> write;
        const char* line;
    };
    // The order matters: case n writes file n, because a failed write uses up its number too. The
    // cases for the pose and the flag use small contents, 56 and 101 bytes, which stay in the
    // buffer until the close, and the failure is then put down to the last section.
    const Case cases[] = {
        {"initial, images", [&] { return serializer.write_createInitialKeyframe(big, Pose()); },
         "write_createInitialKeyframe(): Failed to write images to 'KeyframeCreatorCall_000.bin'"},
        {"initial, pose", [&] { return serializer.write_createInitialKeyframe(none.images, Pose()); },
         "write_createInitialKeyframe(): Failed to write pose to 'KeyframeCreatorCall_001.bin'"},
        {"mono, images",
         [&] { return serializer.write_addKeyframeWithoutDepthMap(big, small.get(), nullptr, MapId(), false); },
         "write_addKeyframeWithoutDepthMap(): Failed to write images to 'KeyframeCreatorCall_002.bin'"},
        {"mono, tracking results",
         [&] { return serializer.write_addKeyframeWithoutDepthMap(none.images, many.get(), nullptr, MapId(), false); },
         "write_addKeyframeWithoutDepthMap(): Failed to write tracking results to 'KeyframeCreatorCall_003.bin'"},
        {"mono, correspondences",
         [&] { return serializer.write_addKeyframeWithoutDepthMap(none.images, small.get(), &manyCorrs, MapId(), false); },
         "write_addKeyframeWithoutDepthMap(): Failed to modelCorrs to 'KeyframeCreatorCall_004.bin'"},
        {"mono, flag",
         [&] { return serializer.write_addKeyframeWithoutDepthMap(none.images, small.get(), nullptr, MapId(), true); },
         "write_addKeyframeWithoutDepthMap(): Failed to addSynchronously to 'KeyframeCreatorCall_005.bin'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The link is made right before the write and under the serializer's current number, so it
        // has to be in place before c.write() opens the file.
        toFull(serializer.getFileNumber());
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_ERROR);
        EXPECT_FALSE(c.write());
        EXPECT_EQ(1, log.count(std::string("KeyframeCreatorSerializer::") + c.line));
        // The first failure is the only one reported: the sections after it and the close add no
        // lines of their own.
        EXPECT_EQ(1, log.countStartingWith("AR ERROR: "));
    }
    // A name that cannot be opened uses up its number all the same.
    ASSERT_EQ(0, mkdir(dir.path("KeyframeCreatorCall_006.bin").c_str(), 0700));
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_ERROR);
    EXPECT_FALSE(serializer.write_createInitialKeyframe(none.images, Pose()));
    EXPECT_EQ(1, log.count("KeyframeCreatorSerializer::write_createInitialKeyframe(): Failed to open "
                           "'KeyframeCreatorCall_006.bin'"));
    // Six failed cases and the failed open make seven numbers used. The write that follows goes to
    // 007 and succeeds, so earlier failures don't stop the serializer.
    EXPECT_EQ(7u, serializer.getFileNumber());
    EXPECT_TRUE(serializer.write_createInitialKeyframe(none.images, Pose()));
    EXPECT_TRUE(VkTest::TempDir::exists(dir.path("KeyframeCreatorCall_007.bin")));
}

}  // namespace Mapper
}  // namespace SLAM
