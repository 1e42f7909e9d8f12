#include "StereoLag.h"

#include "Patches.h"
#include "ReplayTestSupport.h"
#include "TurnedScene.h"

#include "AR/Math/SO3.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

using Replay::CameraCalibration;
using Replay::Matrix3;
using Replay::StereoLagSample;
using Replay::Vec3;

namespace {

// The turn by the rotation vector r (radians).
Matrix3 turnBy(const Vec3& r) { return AR::Math::SO3<double>::exp(r); }

// A pair of the sequence maker's rig, camera 1 10 cm to camera 0's right
// (the body's -y), looking at a far scene.
struct Pair {
    CameraCalibration cameras[2];
    Pair() {
        cameras[0] = cameras[1] = TurnedScene::camera(false);
        cameras[1].T_BS.t[1] = -0.1;
    }
};

// 24 frames, the head turning on between them, its rate (body axes) nodding
// one way and the other; camera 1 exposed lagMs after camera 0, and turned by
// `offDegrees` about its x axis beyond its T_BS (a calibration a little off).
std::vector<StereoLagSample> samplesOf(double lagMs, double offDegrees) {
    const Pair pair;
    CameraCalibration seen1 = pair.cameras[1];
    const Matrix3 R1 = Replay::rotationOf(seen1.T_BS) * turnBy(Vec3(offDegrees * M_PI / 180.0, 0.0, 0.0));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) seen1.T_BS.R[i][j] = R1.getItem(size_t(i), size_t(j));
    std::vector<StereoLagSample> samples;
    for (int k = 0; k < 24; ++k) {
        const double nod = (k % 2 == 0 ? 1.0 : -1.0) * (0.6 + 0.05 * k);
        const Vec3 rate(0.3 * std::cos(k), nod, 0.2 * std::sin(k));
        const Matrix3 body = TurnedScene::yaw(9.0 * k);
        const std::vector<uint8_t> image0 = TurnedScene::seenBy(pair.cameras[0], body);
        const std::vector<uint8_t> image1 = TurnedScene::seenBy(seen1, body * turnBy(rate * (lagMs * 1e-3)));
        const Vec3 omega = Replay::rotationOf(pair.cameras[1].T_BS).T() * rate;
        Replay::stereoLagSamples(pair.cameras, omega, image0, image1, size_t(k), samples);
    }
    return samples;
}

}  // namespace

TEST(StereoLag, TheLagIsTheOneWhoseTurnsMoveCamera1sViewAcrossThePairsLines) {
    struct Case {
        double lagMs, offDegrees;
    };
    // A frame at 20 Hz late, a few milliseconds each way, none; a camera 1
    // turned 0.3 degrees off its T_BS moves every patch across by 1.6 pixels
    // in every frame alike, which is no lag.
    const Case cases[] = {{0.0, 0.0}, {0.0, 0.3}, {5.0, 0.0}, {-5.0, 0.3}, {10.0, 0.0}, {50.0, 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lagMs);
        SCOPED_TRACE(c.offDegrees);
        const Replay::StereoLag lag = Replay::stereoLagOf(samplesOf(c.lagMs, c.offDegrees));
        ASSERT_TRUE(lag.measured);
        EXPECT_EQ(24u, lag.frames);
        EXPECT_GT(lag.patches, 1000u);
        EXPECT_NEAR(c.lagMs, lag.lagMs, 0.5 + 0.15 * std::fabs(c.lagMs));
        EXPECT_LT(lag.spreadMs, 0.5 + 0.05 * std::fabs(c.lagMs));
        EXPECT_EQ(c.lagMs != 0.0, lag.fits());
    }
}

TEST(StereoLag, FewFramesOrPatchesOrASpreadLagGiveNoLag) {
    std::vector<StereoLagSample> samples = samplesOf(10.0, 0.0);
    std::vector<StereoLagSample> early;
    for (const StereoLagSample& s : samples)
        if (s.frame < 15) early.push_back(s);
    const Replay::StereoLag few = Replay::stereoLagOf(early);
    EXPECT_FALSE(few.measured);
    EXPECT_FALSE(few.fits());
    EXPECT_FALSE(Replay::stereoLagOf(std::vector<StereoLagSample>()).measured);
    // Two halves of the frames at lags apart: the fit's spread tells it.
    for (StereoLagSample& s : samples)
        if (s.frame % 8 < 4) s.rate = -s.rate;
    const Replay::StereoLag spread = Replay::stereoLagOf(samples);
    ASSERT_TRUE(spread.measured);
    EXPECT_GT(spread.spreadMs, 0.25 * std::fabs(spread.lagMs));
    EXPECT_FALSE(spread.fits());
}

#ifdef REPLAY_SAMPLE_TEST
namespace {

// The sample with camera 1's rows given the images `frames` rows on (its
// stamps kept): a pair matched a frame out of step.
std::string sampleWithCamera1Shifted(const VkTest::TempDir& dir, int frames) {
    const int asNamed[2] = {0, 1};
    const std::string recording = ReplayTest::sampleRecording(dir, "shifted", asNamed);
    const std::string csv = recording + "/mav0/cam1/data.csv";
    std::vector<std::string> rows = ReplayTest::readLines(csv);
    std::string text = rows[0] + "\n";
    for (size_t i = 1; i < rows.size(); ++i) {
        const size_t from = i + size_t(frames);
        if (from < 1 || from >= rows.size()) continue;
        text += rows[i].substr(0, rows[i].find(',')) + rows[from].substr(rows[from].find(',')) + "\n";
    }
    EXPECT_TRUE(ReplayTest::writeFile(csv, text));
    return recording;
}

// The lag the message names in milliseconds, and after or before.
bool namedLag(const std::string& err, const std::string& message, int& ms, std::string& sense) {
    const size_t at = err.find(message);
    if (at == std::string::npos) return false;
    char word[8] = {};
    if (std::sscanf(err.c_str() + at + message.size(), "%d ms %7s", &ms, word) != 2) return false;
    sense = word;
    return true;
}

}  // namespace

TEST(StereoLag, TheSampleWithCamera1sImagesAFrameOutOfStepIsRefusedNamingIt) {
    for (const int frames : {1, -1}) {
        SCOPED_TRACE(frames);
        VkTest::TempDir dir;
        const std::string recording = sampleWithCamera1Shifted(dir, frames);
        const ReplayTest::Result run = ReplayTest::runReplay(dir, {recording, dir.path("out")});
        EXPECT_EQ(1, run.exitCode) << run.err;
        EXPECT_FALSE(std::filesystem::exists(dir.path("out") + "/trajectory.tum"));
        int ms = 0;
        std::string sense;
        ASSERT_TRUE(namedLag(
            run.err,
            "replay: " + ReplayTest::absolute(recording) + "/mav0/cam1/data.csv: camera 1's images look exposed ", ms,
            sense))
            << run.err;
        // The sample's frames are 50 ms apart.
        EXPECT_NEAR(50, ms, 12);
        EXPECT_EQ(frames > 0 ? "after" : "before", sense);
        EXPECT_NE(std::string::npos,
                  run.err.find(frames > 0 ? "are camera 1's rows matched to the next frame's images?"
                                          : "are camera 1's rows matched to the last frame's images?"))
            << run.err;
    }
}

// The blur between a view and the same view blurred by a Gaussian, found
// from how sharp each looks, whichever camera is the blurred one; none where
// both are alike or apart by less than a pixel.
TEST(StereoLag, TheBlurBetweenASharpAndASmudgedViewIsFound) {
    const int w = 160, h = 120;
    std::mt19937 random(7);
    std::uniform_int_distribution<int> grey(0, 255);
    std::vector<std::vector<uint8_t>> sharp;
    for (int k = 0; k < 3; ++k) {
        std::vector<uint8_t> image(size_t(w * h));
        for (uint8_t& p : image) p = uint8_t(grey(random));
        // Texture of a few pixels, as a room's is.
        Replay::blurImage(image, w, h, 1.0);
        sharp.push_back(image);
    }
    for (const double sigma : {0.5, 1.5, 2.5, 3.5}) {
        SCOPED_TRACE(sigma);
        std::vector<std::vector<uint8_t>> smudged = sharp;
        for (std::vector<uint8_t>& image : smudged) Replay::blurImage(image, w, h, sigma);
        const Replay::BlurApart one = Replay::blurApartOf(sharp, smudged, w, h);
        const Replay::BlurApart zero = Replay::blurApartOf(smudged, sharp, w, h);
        if (sigma < 1.0) {
            EXPECT_EQ(0.0, one.sigma);
            EXPECT_EQ(0.0, zero.sigma);
            continue;
        }
        EXPECT_EQ(0, one.sharper);
        EXPECT_EQ(1, zero.sharper);
        // Blurs add in quadrature: the sharp views blurred by sigma look as the
        // smudged ones do, found within a few tenths.
        EXPECT_NEAR(sigma, one.sigma, 0.3);
        EXPECT_NEAR(sigma, zero.sigma, 0.3);
    }
    EXPECT_EQ(0.0, Replay::blurApartOf(sharp, sharp, w, h).sigma);
}

TEST(StereoLag, APairWithoutASharedTriggerIsRefusedFromAFewMilliseconds) {
    struct Case {
        int lagMs;
        const char* walk;
        bool refused;
    };
    // The sequence maker renders camera 1 that much later and stamps it as
    // camera 0; a wide lens moves the view less at its edges than a pinhole
    // and bends the pair's lines, which a blurred image's offsets across them
    // had followed on a loop (taken for 6 ms late). One lens smudged: a
    // sharp patch matched in the blurred view had lain moved with the turns
    // (in step, 4.9 ms late with camera 1 smudged, 5.3 ms early with camera
    // 0; 6 ms early, 8.6).
    const char* wobble = "--seed 5 --motion-seconds 6";
    const char* tilted = "--seed 82435 --loop --blur 1.6 --head-tilt 0,3,-18";
    const std::string smudged1 = std::string(tilted) + " --smudge 1:2.4";
    const std::string smudged0 = std::string(tilted) + " --smudge 0:2.4";
    const Case cases[] = {{6, wobble, true},
                          {-6, wobble, true},
                          {6, "--seed 5 --motion-seconds 6 --fisheye", true},
                          {1, wobble, false},
                          {0, "--seed 97371 --loop --fisheye --blur 1.8 --baseline 0.149", false},
                          {0, smudged1.c_str(), false},
                          {0, smudged0.c_str(), false},
                          {-6, smudged0.c_str(), true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lagMs);
        SCOPED_TRACE(c.walk);
        VkTest::TempDir dir;
        const std::string walk = dir.path("walk");
        ReplayTest::makeSequence(
            dir, walk,
            std::string(c.walk) + " --size 320x240 --supersampling 1 --stereo-lag-ms " + std::to_string(c.lagMs));
        const ReplayTest::Result run =
            ReplayTest::runReplay(dir, {walk, dir.path("out"), "--module", "replay_recorder"});
        int ms = 0;
        std::string sense;
        const bool named = namedLag(
            run.err, "replay: " + ReplayTest::absolute(walk) + "/mav0/cam1/data.csv: camera 1's images look exposed ",
            ms, sense);
        EXPECT_EQ(c.refused, named) << run.err;
        EXPECT_EQ(c.refused ? 1 : 0, run.exitCode) << run.err;
        if (!named) continue;
        EXPECT_NEAR(std::abs(c.lagMs), ms, 2);
        EXPECT_EQ(c.lagMs > 0 ? "after" : "before", sense);
    }
}
#endif
