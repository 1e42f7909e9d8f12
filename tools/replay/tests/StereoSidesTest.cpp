#include "StereoSides.h"

#include "ReplayTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>

using Replay::CameraCalibration;
using Replay::StereoSides;

namespace {

const int kWidth = 320, kHeight = 240;
const double kFocal = 100.0;

// A camera of the pair: no lens distortion, its axes turned from the body's
// by `yaw` degrees about its y axis, its centre at t (m) in the body, its
// focal length `focal` pixels, its images width x height.
CameraCalibration camera(double tx, double ty, double tz, double yaw = 0.0, double focal = kFocal, int width = kWidth,
                         int height = kHeight) {
    CameraCalibration c;
    const double a = yaw * M_PI / 180.0;
    const double R[3][3] = {{std::cos(a), 0.0, std::sin(a)}, {0.0, 1.0, 0.0}, {-std::sin(a), 0.0, std::cos(a)}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) c.T_BS.R[i][j] = R[i][j];
    c.T_BS.t[0] = tx;
    c.T_BS.t[1] = ty;
    c.T_BS.t[2] = tz;
    c.width = width;
    c.height = height;
    c.fu = c.fv = focal;
    c.cu = 0.5 * (width - 1);
    c.cv = 0.5 * (height - 1);
    return c;
}

// A wall of random texture (each pixel a grey level of its own) seen moved
// by (du, dv) pixels: a flat scene at one depth.
std::vector<uint8_t> wall(int du, int dv, int width = kWidth, int height = kHeight) {
    std::vector<uint8_t> image(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint32_t h = uint32_t(x - du) * 2654435761u ^ uint32_t(y - dv) * 40503u;
            h ^= h >> 13;
            h *= 0x5bd1e995u;
            image[size_t(y) * size_t(width) + size_t(x)] = uint8_t(h >> 24);
        }
    return image;
}

// The wall's texture repeating every `period` pixels across (tiles), moved
// by du pixels.
std::vector<uint8_t> tiled(int du, int period) {
    const std::vector<uint8_t> texture = wall(0, 0);
    std::vector<uint8_t> image(texture.size());
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            image[size_t(y) * kWidth + size_t(x)] =
                texture[size_t(y) * kWidth + size_t(((x - du) % period + period) % period)];
    return image;
}

StereoSides sides(const CameraCalibration& c0, const CameraCalibration& c1, const std::vector<uint8_t>& a,
                  const std::vector<uint8_t>& b) {
    const CameraCalibration pair[2] = {c0, c1};
    return Replay::stereoSides(pair, a, b);
}

}  // namespace

TEST(StereoSides, ANearPointMovesAwayFromTheSideCameraOneSitsOn) {
    // Camera 1 10 cm to camera 0's right (x) or below it (y): a wall at
    // 1.25 m moves by f b / z = 8 pixels to the left or up in its image.
    struct Rig {
        const char* name;
        CameraCalibration c1;
        int du, dv;
    };
    const Rig rigs[] = {{"beside", camera(0.1, 0.0, 0.0), -8, 0}, {"below", camera(0.0, 0.1, 0.0), 0, -8}};
    for (const Rig& rig : rigs) {
        const CameraCalibration c0 = camera(0.0, 0.0, 0.0);
        const StereoSides named = sides(c0, rig.c1, wall(0, 0), wall(rig.du, rig.dv));
        EXPECT_GE(named.asGiven, 20u) << rig.name;
        EXPECT_EQ(0u, named.mistaken) << rig.name;
        EXPECT_FALSE(named.mistakeFits()) << rig.name;
        // The right camera's image in cam0/, the left one's in cam1/.
        const StereoSides swapped = sides(c0, rig.c1, wall(rig.du, rig.dv), wall(0, 0));
        EXPECT_EQ(0u, swapped.asGiven) << rig.name;
        EXPECT_EQ(named.asGiven, swapped.mistaken) << rig.name;
        EXPECT_TRUE(swapped.mistakeFits()) << rig.name;
    }
}

TEST(StereoSides, ALargeImageIsToldAsItsHalf) {
    // 1280 x 960, its texture in blocks of 2 x 2 pixels (as a finer sensor
    // sees the same wall), moved 16 pixels: 8 at the 640 x 480 it is told at.
    auto coarse = [](int du) {
        std::vector<uint8_t> fine(size_t(1280) * 960), half = wall(du / 2, 0, 640, 480);
        for (int y = 0; y < 960; ++y)
            for (int x = 0; x < 1280; ++x)
                fine[size_t(y) * 1280 + size_t(x)] = half[size_t(y / 2) * 640 + size_t(x / 2)];
        return fine;
    };
    const CameraCalibration c0 = camera(0.0, 0.0, 0.0, 0.0, 800.0, 1280, 960);
    const CameraCalibration c1 = camera(0.1, 0.0, 0.0, 0.0, 800.0, 1280, 960);
    const StereoSides named = sides(c0, c1, coarse(0), coarse(-16));
    EXPECT_GE(named.asGiven, 20u);
    EXPECT_EQ(0u, named.mistaken);
    EXPECT_TRUE(sides(c0, c1, coarse(-16), coarse(0)).mistakeFits());
}

TEST(StereoSides, CameraOnesTurnIsTakenOutBeforeTheSideIsTold) {
    // Camera 1 turned 2 degrees inwards (a narrow lens, 400 pixels) sees a far
    // wall 400 tan 2 = 14 pixels to the right of where camera 0 does: on the
    // side a swapped pair would put a near one, but at infinity, so no side.
    const CameraCalibration c0 = camera(0.0, 0.0, 0.0, 0.0, 400.0);
    const StereoSides far = sides(c0, camera(0.1, 0.0, 0.0, -2.0, 400.0), wall(0, 0), wall(14, 0));
    EXPECT_EQ(0u, far.asGiven);
    EXPECT_EQ(0u, far.mistaken);
    // Taken for a rig in parallel, the same pair looks swapped.
    EXPECT_TRUE(sides(c0, camera(0.1, 0.0, 0.0, 0.0, 400.0), wall(0, 0), wall(14, 0)).mistakeFits());
}

TEST(StereoSides, NothingIsToldWithoutTextureOrWhereTheRigCannotShowIt) {
    const CameraCalibration c0 = camera(0.0, 0.0, 0.0), c1 = camera(0.1, 0.0, 0.0);
    const std::vector<uint8_t> grey(size_t(kWidth) * kHeight, 128);
    const StereoSides flat = sides(c0, c1, grey, grey);
    EXPECT_EQ(0u, flat.asGiven + flat.mistaken);
    // Camera 1 ahead of camera 0 moves near points outwards from the centre.
    const StereoSides ahead = sides(c0, camera(0.0, 0.0, 0.1), wall(8, 0), wall(0, 0));
    EXPECT_EQ(0u, ahead.asGiven + ahead.mistaken);
    // Cameras turned 89 degrees apart see the middle of camera 0's view at the
    // edge of camera 1's or beyond it: nothing to match.
    const StereoSides apart = sides(c0, camera(0.1, 0.0, 0.0, 89.0), wall(0, 0), wall(0, 0));
    EXPECT_EQ(0u, apart.asGiven + apart.mistaken);
    // A wall too far for the baseline to move it 2 pixels: no side either.
    const StereoSides distant = sides(c0, c1, wall(0, 0), wall(-1, 0));
    EXPECT_EQ(0u, distant.asGiven + distant.mistaken);
}

// Tiles repeating along the pair's lines match on both sides of the point
// at infinity alike: the side is left open, where the first best match had
// been taken (a swapped pair on a circuit whose walls repeat every 1.8 m had
// been taken, its tracker 5.2 m off).
TEST(StereoSides, ATextureRepeatingAlongThePairsLinesLeavesItsSideOpen) {
    const CameraCalibration c0 = camera(0.0, 0.0, 0.0), c1 = camera(0.1, 0.0, 0.0);
    for (int period : {24, 40}) {
        const StereoSides named = sides(c0, c1, tiled(0, period), tiled(-8, period));
        EXPECT_EQ(0u, named.asGiven + named.mistaken) << period;
        const StereoSides swapped = sides(c0, c1, tiled(-8, period), tiled(0, period));
        EXPECT_EQ(0u, swapped.asGiven + swapped.mistaken) << period;
    }
}

TEST(StereoSides, CameraZerosImagesInCameraOnesFolderAreTold) {
    const std::vector<uint8_t> image = wall(0, 0);
    const Replay::PatchVotes same = Replay::sameImages(image, image, kWidth, kHeight);
    EXPECT_EQ(0u, same.asGiven);
    EXPECT_TRUE(same.mistakeFits());
    // A near wall, a far one a pixel apart, and a grey level's noise of its
    // own in camera 1: the pair's own images.
    std::vector<uint8_t> noisy = image;
    for (size_t i = 0; i < noisy.size(); ++i)
        if (i % 7 == 3 && noisy[i] < 255) ++noisy[i];
    for (const std::vector<uint8_t>& other : {wall(-8, 0), wall(-1, 0), noisy}) {
        const Replay::PatchVotes pair = Replay::sameImages(image, other, kWidth, kHeight);
        EXPECT_EQ(0u, pair.mistaken);
        EXPECT_GE(pair.asGiven, 20u);
    }
    const std::vector<uint8_t> grey(size_t(kWidth) * kHeight, 128);
    const Replay::PatchVotes flat = Replay::sameImages(grey, grey, kWidth, kHeight);
    EXPECT_EQ(0u, flat.asGiven + flat.mistaken);
}

#ifdef REPLAY_SAMPLE_TEST
TEST(StereoSides, TheSampleWithCameraZerosImagesInBothFoldersIsRefusedBeforeTheFirstFrame) {
    VkTest::TempDir dir;
    const int copied[2] = {0, 0};
    const std::string recording = ReplayTest::sampleRecording(dir, "copied", copied);
    ReplayTest::expectRefusedBeforeTheFirstFrame(dir, recording,
                                                 "/cam1/data.csv: camera 1's images look like camera 0's: ");
}

// Swapped, each had been taken: a circuit whose walls repeat every 1.8 m,
// its pair 18 cm apart (5.2 m off, 617 of 618 poses at full quality more
// than 10 cm off; 89 patches on camera 1's other side against 54 on its
// own), and a loop with one lens smudged, whose sharp patches went unmatched
// in the blurred view (the sharper view is now blurred alike first).
TEST(StereoSides, AWalkWithItsCamerasImagesSwappedIsRefused) {
    for (const char* options :
         {"--seed 74236 --circuit --size 320x240 --supersampling 1 --baseline 0.179 --repeated-texture 1.78",
          "--seed 67406 --loop --size 320x240 --supersampling 1 --smudge 0:2.4"}) {
        SCOPED_TRACE(options);
        VkTest::TempDir dir;
        const std::string walk = dir.path("walk");
        ReplayTest::makeSequence(dir, walk, options);
        const ReplayTest::Result taken =
            ReplayTest::runReplay(dir, {walk, dir.path("taken"), "--module", "replay_recorder"});
        EXPECT_EQ(0, taken.exitCode) << taken.err;
        // The two folders' images swapped, each calibration kept in its place.
        const auto swap = [](const std::string& a, const std::string& b) {
            std::filesystem::rename(a, a + ".swapping");
            std::filesystem::rename(b, a);
            std::filesystem::rename(a + ".swapping", b);
        };
        const std::string mav0 = walk + "/mav0";
        swap(mav0 + "/cam0", mav0 + "/cam1");
        swap(mav0 + "/cam0/sensor.yaml", mav0 + "/cam1/sensor.yaml");
        ReplayTest::expectRefusedBeforeTheFirstFrame(dir, walk, ": the two cameras' images look swapped: in ");
    }
}

TEST(StereoSides, TheSampleWithItsTwoCamerasImagesSwappedIsRefusedBeforeTheFirstFrame) {
    VkTest::TempDir dir;
    const int swapped[2] = {1, 0};
    const std::string recording = ReplayTest::sampleRecording(dir, "swapped", swapped);
    ReplayTest::expectRefusedBeforeTheFirstFrame(dir, recording, ": the two cameras' images look swapped: in ");
}
#endif
