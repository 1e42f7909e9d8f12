// Loop report files and their bitmaps, the map-accuracy check and the fusion
// of one map point into another.
#include "LoopClosingScene.h"

#include "SLAM/Mapper/LoopClosing/LoopCloserHelper.h"

#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace MapOptimizerTest;
using SLAM::Mapper::LoopCloserHelper;
typedef LoopCloserHelper::Report Report;

namespace {

// The argument order is the order in a report line: pair(3, 41, 0.5f) is written as "3 41
// 0.500000".
AR::CV::Correspondence<unsigned int, unsigned int, float> pair(unsigned a, unsigned b, float s) {
    AR::CV::Correspondence<unsigned int, unsigned int, float> c;
    c.object = a;
    c.observation = b;
    c.metadata = s;
    return c;
}

Report sampleReport() {
    Report r;
    r.status = Report::LOOP_FOUND;
    r.keyframeId = 12;
    // Row by row, with the translation in the fourth column: it becomes (3, -4.5, 10). The values
    // do not form a real rotation; they are all different enough to reveal swapped entries, and
    // six decimals hold them exactly, so tests can compare with tolerance 0.
    const float m[12] = {1.0f, 0.5f, -0.25f, 3.0f, 0.0f, 2.0f, 0.125f, -4.5f, 7.0f, 8.0f, 9.0f, 10.0f};
    for (int i = 0; i < 3; ++i) {
        for (int c = 0; c < 3; ++c) r.transformation.rotation().getItem(i, c) = m[4 * i + c];
        r.transformation.translation().getItem(i) = m[4 * i + 3];
    }
    r.scale = 1.5f;
    r.numInliers = 2;
    r.numMatches = 7;
    r.inliers.push_back(pair(3, 41, 0.5f));
    r.inliers.push_back(pair(17, 2, 0.25f));
    return r;
}

// Integers must match exactly and floats within the tolerance, where 0 asks for equality. Both
// lists are compared in order, so the same pairs in another order count as different.
bool sameReport(const Report& a, const Report& b, float tolerance) {
    if (a.status != b.status || a.keyframeId != b.keyframeId || a.numInliers != b.numInliers ||
        a.numMatches != b.numMatches)
        return false;
    if (std::fabs(a.scale - b.scale) > tolerance) return false;
    for (int i = 0; i < 3; ++i) {
        if (std::fabs(a.transformation.translation().getItem(i) - b.transformation.translation().getItem(i)) > tolerance) return false;
        for (int c = 0; c < 3; ++c)
            if (std::fabs(a.transformation.rotation().getItem(i, c) - b.transformation.rotation().getItem(i, c)) > tolerance) return false;
    }
    const Relocator::ILoopDetector::CorrespondenceVector* lists[2][2] = {
        {&a.inliers, &b.inliers}, {&a.correspondences, &b.correspondences}};
    for (auto& l : lists) {
        // Sizes are compared first, which keeps the index below valid for both lists.
        if (l[0]->size() != l[1]->size()) return false;
        for (uint32_t i = 0; i < l[0]->size(); ++i) {
            const auto &x = (*l[0])[i], &y = (*l[1])[i];
            if (x.object != y.object || x.observation != y.observation || std::fabs(x.metadata - y.metadata) > tolerance)
                return false;
        }
    }
    return true;
}

// Runs the test body inside a temporary working folder, as the bitmaps go to
// the relative "tmp/".
class InTempDir {
public:
    InTempDir() : cwd(dir.dir()) {}
    std::string path(const std::string& name) const { return dir.path(name); }

    // The order of these members matters: `dir` is built before `cwd` enters it, and on
    // destruction `cwd` goes first, so the working folder is left before the temporary folder is
    // destroyed.
    VkTest::TempDir dir;
    VkTest::ScopedWorkingDir cwd;
};

// A keyframe holding a w x h grey image of value `grey`.
SLAM::SourceKeyframe* imagedKeyframe(Scene& scene, uint16_t uid, int w, int h, uint8_t grey) {
    SLAM::SourceKeyframe* kf = scene.addKeyframe(uid);
    AR::CV::Image8 image;
    image.allocPixels(AR::CV::PixelPos(w, h), AR::Common::MEMORY_ALIGNMENT_16);
    // Filled row by row, because the 16-byte alignment may leave padding between rows.
    for (int y = 0; y < h; ++y) std::memset(image.pixels(0, y), grey, size_t(w));
    SLAM::ImagePyramid pyramid;
    pyramid.setNumLevels(1);
    pyramid.setCopyInput(true);
    pyramid.setImage(image, false, AR::Common::MEMORY_ALIGNMENT_16);
    kf->cloneCameraImage(pyramid);
    return kf;
}

// Links point and keyframe in both directions, as the map expects. The normalised position assumes
// focal length 500 and principal point (320, 240): u = 400 gives (400 - 320) / 500 = 0.16. If the
// point refuses the observation, the keyframe is left alone and the invalid id is returned.
SLAM::ObservationId observe(SLAM::SourceMapPoint* p, SLAM::SourceKeyframe* kf, float u, float v) {
    const SLAM::ObservationId obs =
        p->addObservation(kf, AR::Math::Vec2F(u, v), AR::Math::Vec2F((u - 320.0f) / 500.0f, (v - 240.0f) / 500.0f), 0.2f);
    if (obs.isUniqueIdValid()) kf->addObservation(SLAM::SourceKeyframe::Observation(p->getId(), obs, true));
    return obs;
}

// The three bytes writeBMP stores for a 24-bit pixel (x, y) of an image w x h.
std::vector<uint8_t> bmpPixel(const std::string& bytes, int w, int h, int x, int y) {
    // BMP rows are padded to a multiple of four bytes and stored bottom row first, after 54 bytes
    // of headers. In a 32 x 24 image a row takes 96 bytes, so pixel (10, 8) starts at 54 + 15 * 96
    // + 30 = 1524. A position past the end gives an empty vector, which cannot equal three
    // expected bytes.
    const size_t row = (size_t(w) * 3 + 3) & ~size_t(3);
    const size_t at = 54 + size_t(h - 1 - y) * row + size_t(x) * 3;
    if (at + 3 > bytes.size()) return {};
    return {uint8_t(bytes[at]), uint8_t(bytes[at + 1]), uint8_t(bytes[at + 2])};
}

// Expands RGB565 to 8 bits per channel in BMP order: blue, green, red. The low bits stay zero, so
// 0x8410 becomes 80 80 80 and 0x00FF becomes F8 1C 00 in hex.
std::vector<uint8_t> bmpBytesOf(uint16_t v) {
    return {uint8_t((v << 3) & 0xFF), uint8_t((v >> 3) & 0xFC), uint8_t((v >> 8) & 0xF8)};
}

// Keeps a written report as a fuzz seed when VK_FUZZ_SEED_DIR names the corpus folder.
void keepSeed(const std::string& file, const std::string& name) {
    const char* dir = std::getenv("VK_FUZZ_SEED_DIR");
    // Without the variable, or with an empty one, nothing is written. The result of the write is
    // ignored, so keeping seeds cannot fail a test.
    if (!dir || !*dir) return;
    VkTest::TempDir::write(std::string(dir) + "/loop_report/" + name, VkTest::TempDir::read(file));
}

}  // namespace

// Fixes the file layout: status, keyframe id, the 3 x 4 transform row by row, scale, number of
// pairs, a blank line and then one line per inlier. numMatches, 7 here, does not appear.
TEST(LoopCloserHelperReport, WritesTheExactText) {
    InTempDir tmp;
    Scene scene;
    ASSERT_TRUE(LoopCloserHelper::writeReport(AR::Common::Path(tmp.path("r.txt").c_str()), sampleReport(), *scene.map));
    EXPECT_EQ(VkTest::TempDir::read(tmp.path("r.txt")),
              "6\n12\n"
              "1.000000 0.500000 -0.250000 3.000000 0.000000 2.000000 0.125000 -4.500000 7.000000 8.000000 "
              "9.000000 10.000000\n"
              "1.500000\n2\n\n3 41 0.500000\n17 2 0.250000\n");
    keepSeed(tmp.path("r.txt"), "two_pairs.txt");
}

TEST(LoopCloserHelperReport, ZeroCorrespondencesReadBackEmpty) {
    InTempDir tmp;
    Scene scene;
    Report written = sampleReport();
    // numInliers stays 2 while the list is emptied. The expected count of 0 thus shows that the
    // file carries the size of the list and not this field.
    written.inliers.clear();
    const AR::Common::Path file(tmp.path("z.txt").c_str());
    ASSERT_TRUE(LoopCloserHelper::writeReport(file, written, *scene.map));
    const std::string text = VkTest::TempDir::read(tmp.path("z.txt"));
    EXPECT_EQ(text.substr(text.size() - 4), "\n0\n\n");
    keepSeed(tmp.path("z.txt"), "no_pairs.txt");
    // Starts with two pairs, so the test fails if the reader appends to the list instead of
    // replacing it.
    Report read = sampleReport();
    ASSERT_TRUE(LoopCloserHelper::readReport(file, read));
    EXPECT_EQ(read.inliers.size(), 0u);
    EXPECT_TRUE(sameReport(read, written, 0.0f));
}

TEST(LoopCloserHelperReport, RoundTripToSixDecimals) {
    InTempDir tmp;
    Scene scene;
    Report written = sampleReport();
    // These values need more than six decimals: 0.1234567 is written as 0.123457, about 3e-7 off.
    // Rounding can cost 5e-7, and the tolerance of 6e-7 leaves a little for float precision.
    written.transformation.rotation().getItem(1, 2) = 0.1234567f;
    written.transformation.translation().getItem(2) = -2.7182818f;
    written.scale = 0.3333333f;
    // The first id is above 2147483647, the largest signed 32-bit value, so it survives only if it
    // is written and read as unsigned.
    written.inliers.push_back(pair(4000000000u, 65535, 0.9876543f));
    const AR::Common::Path file(tmp.path("rt.txt").c_str());
    ASSERT_TRUE(LoopCloserHelper::writeReport(file, written, *scene.map));
    keepSeed(tmp.path("rt.txt"), "three_pairs.txt");

    Report read;
    // Fields that the file carries start with other values, so that a match proves they were read.
    // numInliers and numMatches start with the expected values, because the reader must leave them
    // alone, even though three pairs are read.
    read.status = 0;
    read.keyframeId = 0;
    read.scale = 0.0f;
    read.numInliers = 2;
    read.numMatches = 7;
    // Values the file does not carry stay as they were.
    written.correspondences.push_back(pair(9, 8, 0.5f));
    read.correspondences = written.correspondences;
    ASSERT_TRUE(LoopCloserHelper::readReport(file, read));
    EXPECT_TRUE(sameReport(read, written, 6e-7f));
    EXPECT_EQ(read.inliers[2].object, 4000000000u);
}

TEST(LoopCloserHelperReport, SpoiledFilesLeaveTheReportUntouched) {
    struct Case {
        const char* name;
        const char* text;
    };
    // A valid beginning, to which each case adds a bad list. Its scale of 1 and its transform
    // differ from the sample's, so a reader that filled in the report before finding the error
    // would be noticed.
    const std::string head = "6\n12\n1 0 0 0 0 1 0 0 0 0 1 0\n1.000000\n";
    const Case cases[] = {
        {"negative count", "-1\n\n"},
        {"huge count", "1000000000\n\n1 2 0.5\n"},
        {"count beyond the file", "3\n\n1 2 0.5\n"},
        {"cut inside a line", "2\n\n1 2 0.5\n3 4"},
        {"letters for a line", "1\n\nx y z\n"},
    };
    InTempDir tmp;
    for (const Case& c : cases) {
        // The cases share one file name; each write replaces the text of the case before.
        ASSERT_TRUE(VkTest::TempDir::write(tmp.path("bad.txt"), head + c.text));
        Report r = sampleReport();
        EXPECT_FALSE(LoopCloserHelper::readReport(AR::Common::Path(tmp.path("bad.txt").c_str()), r)) << c.name;
        EXPECT_TRUE(sameReport(r, sampleReport(), 0.0f)) << c.name;
    }
    // Here the whole text is replaced, as the fault lies before the list. An id of 70000 does not
    // fit the 16 bits of a keyframe id and would wrap to 4464 if it were merely cast.
    const Case heads[] = {
        {"code 300", "300\n12\n1 0 0 0 0 1 0 0 0 0 1 0\n1.0\n0\n\n"},
        {"negative code", "-1\n12\n1 0 0 0 0 1 0 0 0 0 1 0\n1.0\n0\n\n"},
        {"id 70000", "6\n70000\n1 0 0 0 0 1 0 0 0 0 1 0\n1.0\n0\n\n"},
        {"eleven values", "6\n12\n1 0 0 0 0 1 0 0 0 0 1\n"},
        {"empty file", ""},
    };
    for (const Case& c : heads) {
        ASSERT_TRUE(VkTest::TempDir::write(tmp.path("bad.txt"), c.text));
        Report r = sampleReport();
        EXPECT_FALSE(LoopCloserHelper::readReport(AR::Common::Path(tmp.path("bad.txt").c_str()), r)) << c.name;
        EXPECT_TRUE(sameReport(r, sampleReport(), 0.0f)) << c.name;
    }
    // A file that does not exist must behave like a spoiled one: false, with the report unchanged.
    Report r = sampleReport();
    EXPECT_FALSE(LoopCloserHelper::readReport(AR::Common::Path(tmp.path("missing.txt").c_str()), r));
    EXPECT_TRUE(sameReport(r, sampleReport(), 0.0f));
}

TEST(LoopCloserHelperReport, UncreatableFileIsFalse) {
    InTempDir tmp;
    Scene scene;
    // The parent folders do not exist, and opening a file for writing does not create them.
    EXPECT_FALSE(LoopCloserHelper::writeReport(AR::Common::Path(tmp.path("no/such/r.txt").c_str()), sampleReport(),
                                               *scene.map));
}

TEST(LoopCloserHelperBitmaps, GreyToRGB565) {
    struct Case {
        uint8_t grey;
        uint16_t rgb;
    };
    // Each channel keeps its top bits, 5 for red and blue and 6 for green. Grey 128 gives 16, 32
    // and 16, packed as 0x8000 + 0x0400 + 0x0010 = 0x8410; grey 8 gives 1, 2 and 1, which is
    // 0x0841.
    const Case cases[] = {{255, 0xFFFF}, {128, 0x8410}, {0, 0x0000}, {8, 0x0841}};
    for (const Case& c : cases) {
        EXPECT_EQ(LoopCloserHelper::greyToRGB565(c.grey), c.rgb) << int(c.grey);
    }
}

TEST(LoopCloserHelperBitmaps, PlusSignsInsideTheBorderOnly) {
    const int W = 16, H = 12;
    struct Case {
        int x, y;
        bool drawn;
    };
    // The arms are two pixels long, so a centre fits from 2 to W - 3 across and from 2 to H - 3
    // down. The cases take the outermost centres that fit and ones a single pixel beyond them.
    const Case cases[] = {{2, 2, true}, {1, 5, false}, {W - 2, 5, false}, {W - 3, H - 3, true}, {5, H - 2, false}};
    for (const Case& c : cases) {
        AR::CV::Image16 image;
        ASSERT_TRUE(image.allocPixels(AR::CV::PixelPos(W, H), AR::Common::MEMORY_ALIGNMENT_4));
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) image.at(x, y) = 0;
        EXPECT_EQ(LoopCloserHelper::drawPlus(image, c.x, c.y, 0x00FF), c.drawn);
        // Counting over the whole image also catches stray pixels: a full plus has its centre and
        // four arms of two, 1 + 4 * 2 = 9, and a refused one must leave nothing behind.
        int set = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) set += image.at(x, y) == 0x00FF;
        EXPECT_EQ(set, c.drawn ? 9 : 0) << c.x << "," << c.y;
        if (c.drawn) {
            EXPECT_EQ(image.at(c.x - 2, c.y), 0x00FF);
            EXPECT_EQ(image.at(c.x, c.y + 2), 0x00FF);
            EXPECT_EQ(image.at(c.x + 1, c.y + 1), 0);
        }
    }
}

TEST(LoopCloserHelperBitmaps, KeyframeAndPairBitmaps) {
    InTempDir tmp;
    // The bitmaps go to this folder below the temporary working folder, so it is made before the
    // report is written.
    ASSERT_EQ(mkdir("tmp", 0755), 0);
    Scene scene;
    const int W = 32, H = 24;
    SLAM::SourceKeyframe* k3 = imagedKeyframe(scene, 3, W, H, 128);
    SLAM::SourceKeyframe* k5 = imagedKeyframe(scene, 5, W, H, 128);
    SLAM::SourceMapPoint* a = scene.addPoint(vec(0, 0, 5));
    SLAM::SourceMapPoint* b = scene.addPoint(vec(0, 0, 5));
    SLAM::SourceMapPoint* c = scene.addPoint(vec(0, 0, 5));
    // Point a is seen in keyframe 3, b and c in keyframe 5. The fractions of a's position are
    // expected to be cut off, not rounded: (5.7, 6.2) becomes pixel (5, 6).
    const SLAM::ObservationId oa = observe(a, k3, 5.7f, 6.2f);
    const SLAM::ObservationId ob = observe(b, k5, 10.0f, 10.0f);
    observe(c, k5, 20.0f, 8.0f);
    Report r = sampleReport();
    r.keyframeId = 5;
    r.inliers.clear();
    r.inliers.push_back(pair(a->getId().uniqueId.get(), b->getId().uniqueId.get(), 1.0f));
    r.correspondences.push_back(pair(a->getId().uniqueId.get(), b->getId().uniqueId.get(), 1.0f));
    r.correspondences.push_back(pair(999, b->getId().uniqueId.get(), 1.0f));  // no such point: skipped
    ASSERT_TRUE(LoopCloserHelper::writeReport(AR::Common::Path("r.txt"), r, *scene.map));

    // The name holds the keyframe id with three digits and the number of its points with four:
    // keyframe 5 sees b and c, hence 005 and 0002.
    const std::string kf5 = VkTest::TempDir::read(tmp.path("tmp/kf_005_0002pts.bmp"));
    ASSERT_FALSE(kf5.empty());
    // The pixels tested are arm tips, two away from the centres: b lies at (10, 10) and is tested
    // at y = 8, c lies at (20, 8) and is tested at y = 10. The colour tells reported points from
    // the others.
    EXPECT_EQ(bmpPixel(kf5, W, H, 10, 8), bmpBytesOf(0x00FF));   // reported point b
    EXPECT_EQ(bmpPixel(kf5, W, H, 20, 10), bmpBytesOf(0xFF00));  // c is not in the report
    // A corner away from both signs keeps the image's grey: 128 in RGB565 is 0x8410.
    EXPECT_EQ(bmpPixel(kf5, W, H, 0, 0), bmpBytesOf(0x8410));
    const std::string kf3 = VkTest::TempDir::read(tmp.path("tmp/kf_003_0001pts.bmp"));
    ASSERT_FALSE(kf3.empty());
    EXPECT_EQ(bmpPixel(kf3, W, H, 5, 6), bmpBytesOf(0x00FF));

    char name[64];
    // The ids are assigned by the map, so the name is put together at run time: point and
    // observation id of a, then those of b.
    std::snprintf(name, sizeof(name), "tmp/pair_%d-%d_to_%d-%d.bmp", int(a->getId().uniqueId.get()),
                  int(oa.uniqueId.get()), int(b->getId().uniqueId.get()), int(ob.uniqueId.get()));
    const std::string pairBmp = VkTest::TempDir::read(tmp.path(name));
    ASSERT_FALSE(pairBmp.empty()) << name;
    // The line runs from b (10, 10) to a shifted down by one image: (5, 6 + H).
    EXPECT_EQ(bmpPixel(pairBmp, W, 2 * H, 10, 10), bmpBytesOf(0xFF00));
    // The pair bitmap is twice as high, with b's image on top and a's below. Adding H = 24 moves
    // a's pixel from (5, 6) to (5, 30).
    EXPECT_EQ(bmpPixel(pairBmp, W, 2 * H, 5, 6 + H), bmpBytesOf(0xFF00));
    EXPECT_EQ(bmpPixel(pairBmp, W, 2 * H, 30, 2), bmpBytesOf(0x8410));
}

TEST(LoopCloserHelperBitmaps, UnwritableFolderKeepsTrue) {
    InTempDir tmp;
    // A plain file where the folder should be: every bitmap write fails.
    ASSERT_TRUE(VkTest::TempDir::write(tmp.path("tmp"), "x"));
    Scene scene;
    SLAM::SourceKeyframe* k = imagedKeyframe(scene, 1, 16, 16, 50);
    observe(scene.addPoint(vec(0, 0, 5)), k, 4.0f, 4.0f);
    // The result speaks for the report file alone: bitmaps that cannot be written do not turn it
    // into false, and the text is still complete enough to be non-empty.
    EXPECT_TRUE(LoopCloserHelper::writeReport(AR::Common::Path("r.txt"), sampleReport(), *scene.map));
    EXPECT_FALSE(VkTest::TempDir::read(tmp.path("r.txt")).empty());
}

TEST(LoopCloserHelperBitmaps, ReleasedImagesAreSkipped) {
    InTempDir tmp;
    ASSERT_EQ(mkdir("tmp", 0755), 0);
    Scene scene;
    // Added without an image, unlike the keyframes from imagedKeyframe. The folder does exist
    // here, so the absence of the bitmap comes from skipping and not from a failed write.
    SLAM::SourceKeyframe* k = scene.addKeyframe(4);
    observe(scene.addPoint(vec(0, 0, 5)), k, 4.0f, 4.0f);
    EXPECT_TRUE(LoopCloserHelper::writeReport(AR::Common::Path("r.txt"), sampleReport(), *scene.map));
    EXPECT_FALSE(VkTest::TempDir::exists(tmp.path("tmp/kf_004_0001pts.bmp")));
}

TEST(LoopCloserHelperFuse, TargetTakesTheOtherObservations) {
    Scene scene;
    SLAM::SourceKeyframe* k0 = scene.addKeyframe(0);
    SLAM::SourceKeyframe* k1 = scene.addKeyframe(1);
    SLAM::SourceKeyframe* k2 = scene.addKeyframe(2);
    SLAM::SourceMapPoint* target = scene.addPoint(vec(1, 2, 3));
    SLAM::SourceMapPoint::Ptr other(scene.addPoint(vec(3, 4, 5)));
    // The points overlap in keyframe 1, which sees both. This is the conflict that the fusion has
    // to settle; keyframe 2 has an observation that can simply move over.
    observe(target, k0, 100, 100);
    observe(target, k1, 110, 110);
    observe(other.get(), k1, 300, 300);
    observe(other.get(), k2, 200, 210);
    const uint32_t revision = target->getPointRevision();
    // Taken before the fusion, since the point leaves the map there and should not be asked for
    // its id afterwards.
    const SLAM::MapPointId otherId = other->getId();

    LoopCloserHelper::fuseMapPoint(*scene.map, *target, *other);

    // Two own observations plus the one from keyframe 2. In keyframe 1 the target's own position,
    // (110, 110), wins over (300, 300).
    EXPECT_EQ(target->getNumObservations(), 3u);
    EXPECT_EQ(target->getObservationForKeyframe(k1->getId())->posPix, AR::Math::Vec2F(110, 110));
    const SLAM::SourceMapPoint::Observation* moved = target->getObservationForKeyframe(k2->getId());
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->posPix, AR::Math::Vec2F(200, 210));
    // The keyframe's side has to follow as well: its entry must name the target and carry the
    // observation id that the target handed out, or the links between the two would disagree.
    uint32_t index = 0;
    ASSERT_TRUE(k2->findObservation(target->getId(), index));
    EXPECT_TRUE(k2->getObservations()[index].observationId == moved->id);
    EXPECT_FALSE(k1->findObservation(otherId, index));
    // The midpoint of (1, 2, 3) and (3, 4, 5), not weighted by the number of observations. The
    // whole fusion counts as one revision step.
    EXPECT_EQ(target->getPosition(), vec(2, 3, 4));
    EXPECT_EQ(target->getPointRevision(), revision + 1);
    EXPECT_EQ(scene.map->getMapPointSet().getMapPoint(otherId), nullptr);
    EXPECT_TRUE(scene.map->checkIntegrity());
}

TEST(LoopCloserHelperFuse, OutlierTargetGainsNothing) {
    Scene scene;
    SLAM::SourceKeyframe* k0 = scene.addKeyframe(0);
    SLAM::SourceKeyframe* k1 = scene.addKeyframe(1);
    SLAM::SourceMapPoint* target = scene.addPoint(vec(0, 0, 0));
    SLAM::SourceMapPoint* other = scene.addPoint(vec(2, 2, 2));
    observe(target, k0, 100, 100);
    observe(other, k1, 120, 120);
    ASSERT_TRUE(scene.map->makeMapPointOutlier(target->getId()));
    const SLAM::MapPointId otherId = other->getId();
    // Read after the change to outlier, so that whatever this change does to the observations is
    // not blamed on the fusion.
    const uint32_t before = target->getNumObservations();

    LoopCloserHelper::fuseMapPoint(*scene.map, *target, *other);

    EXPECT_EQ(target->getNumObservations(), before);
    EXPECT_EQ(target->getObservationForKeyframe(k1->getId()), nullptr);
    // The other point's observation is removed from the keyframe although the target does not take
    // it over. The position is still averaged and the other point still leaves the map.
    EXPECT_EQ(k1->getObservations().size(), 0u);
    EXPECT_EQ(target->getPosition(), vec(1, 1, 1));
    EXPECT_EQ(scene.map->getMapPointSet().getMapPoint(otherId), nullptr);
}

TEST(LoopCloserHelperAccuracy, MeansAndSampleDeviations) {
    Scene scene;
    // Identity poses: the point (0, 0, 5) projects to the principal point (320, 240).
    SLAM::SourceKeyframe* k[4];
    for (int i = 0; i < 4; ++i) k[i] = scene.addKeyframe(uint16_t(i));
    SLAM::SourceMapPoint* p = scene.addPoint(vec(0, 0, 5));
    // Reprojection errors of 1, 2 and 3 pixels, one in each keyframe. The mean is 2, and the
    // sample deviation is sqrt((1 + 0 + 1) / (3 - 1)) = 1; dividing by 3 would print 0.82.
    observe(p, k[0], 321, 240);
    observe(p, k[1], 320, 242);
    observe(p, k[2], 323, 240);
    // Behind every camera: no sample.
    observe(scene.addPoint(vec(0, 0, -5)), k[3], 320, 240);
    // An outlier point gives none either.
    SLAM::SourceMapPoint* outlier = scene.addPoint(vec(0, 0, 5));
    // An error of 80 pixels, which would lift the mean to 86 / 4 = 21.5 if it were counted.
    observe(outlier, k[3], 400, 240);
    scene.map->makeMapPointOutlier(outlier->getId());

    VkTest::LogCapture log;
    LoopCloserHelper::checkMapAccuracy(*scene.map, "BEFORE");
    // The text continues after "samples in ", so this line is matched by its beginning, whereas
    // the lines for single keyframes are matched to their end.
    EXPECT_EQ(log.count("LoopCloserHelper::checkMapAccuracy(): BEFORE - reproj error avg: 2.00 pix, std-dev: 1.00 "
                        "pix (3 samples in "),
              1);
    // With one sample the deviation is reported as 0, as n - 1 would be a division by zero.
    const char* perKeyframe[] = {
        "LoopCloserHelper::checkMapAccuracy(): BEFORE for KF 0 - reproj error avg: 1.00 pix, std-dev: 0.00 pix (1 samples)",
        "LoopCloserHelper::checkMapAccuracy(): BEFORE for KF 1 - reproj error avg: 2.00 pix, std-dev: 0.00 pix (1 samples)",
        "LoopCloserHelper::checkMapAccuracy(): BEFORE for KF 2 - reproj error avg: 3.00 pix, std-dev: 0.00 pix (1 samples)",
    };
    for (const char* line : perKeyframe) EXPECT_EQ(log.countEnding(line), 1) << line;
    // Both observations in keyframe 3 are left out, so it gets no line. That leaves four in total:
    // the summary and three keyframes.
    EXPECT_EQ(log.count(" for KF 3 "), 0);
    EXPECT_EQ(log.count("LoopCloserHelper::checkMapAccuracy()"), 4);
}

TEST(LoopCloserHelperAccuracy, OneKeyframeManySamplesAndEmptyMap) {
    Scene scene;
    SLAM::SourceKeyframe* k = scene.addKeyframe(0);
    // Each observation gets its own point at the same place, which gives errors of 1, 2 and 3
    // pixels within one keyframe. The deviation of 1 now has to appear in the keyframe's line.
    for (float e : {1.0f, 2.0f, 3.0f}) observe(scene.addPoint(vec(0, 0, 5)), k, 320.0f + e, 240.0f);
    {
        VkTest::LogCapture log;
        LoopCloserHelper::checkMapAccuracy(*scene.map, "AFTER FULL BA");
        EXPECT_EQ(log.countEnding("LoopCloserHelper::checkMapAccuracy(): AFTER FULL BA for KF 0 - reproj error avg: "
                                  "2.00 pix, std-dev: 1.00 pix (3 samples)"),
                  1);
    }
    // With no samples, mean and deviation must be printed as 0.00 and not as the result of 0 / 0.
    // The summary is the one line expected, since there are no keyframes. The earlier capture has
    // ended with its block, so these counts concern this call alone.
    Scene empty;
    VkTest::LogCapture log;
    LoopCloserHelper::checkMapAccuracy(*empty.map, "BEFORE");
    EXPECT_EQ(log.count("LoopCloserHelper::checkMapAccuracy(): BEFORE - reproj error avg: 0.00 pix, std-dev: 0.00 pix "
                        "(0 samples in "),
              1);
    EXPECT_EQ(log.count("LoopCloserHelper::checkMapAccuracy()"), 1);
}
