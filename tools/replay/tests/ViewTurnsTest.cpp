#include "ViewTurns.h"

#include "DeviceConfig.h"
#include "ReplayTestSupport.h"
#include "TurnedScene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

using Replay::CameraCalibration;
using Replay::RigidTransform;
using Replay::ViewTurns;
using TurnedScene::camera;
using TurnedScene::identity;
using TurnedScene::kHeight;
using TurnedScene::kWidth;
using TurnedScene::seenBy;
using TurnedScene::yaw;

namespace {

// What the true camera (as given) sees.
std::vector<uint8_t> view(const Replay::Matrix3& body, double focal = 300.0) {
    return seenBy(camera(false, focal), body);
}

// The image mirrored left to right, or turned half round.
std::vector<uint8_t> flipped(const std::vector<uint8_t>& image, bool upsideDown) {
    std::vector<uint8_t> out(image.size());
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            out[size_t(upsideDown ? kHeight - 1 - y : y) * kWidth + size_t(kWidth - 1 - x)] =
                image[size_t(y) * kWidth + size_t(x)];
    return out;
}

}  // namespace

TEST(ViewTurns, TheViewTurnsAsTheGyroscopesTurnThroughTheCamerasTransformAsGiven) {
    // A turn of 10 degrees, 53 pixels at the focal length of 300: the two
    // transforms put a patch beyond each other's windows.
    const Replay::Matrix3 still = yaw(0.0), turn = yaw(10.0);
    const std::vector<uint8_t> first = view(still), second = view(turn);
    const ViewTurns named = Replay::viewTurns(camera(false), identity(), turn, first, second);
    EXPECT_GE(named.inverted.asGiven, 20u);
    EXPECT_EQ(0u, named.inverted.mistaken);
    EXPECT_FALSE(named.inverted.mistakeFits());
    // The same images with the camera's T_BS written the other way round.
    const ViewTurns written = Replay::viewTurns(camera(true), identity(), turn, first, second);
    EXPECT_EQ(0u, written.inverted.asGiven);
    EXPECT_EQ(named.inverted.asGiven, written.inverted.mistaken);
    EXPECT_TRUE(written.inverted.mistakeFits());
    // No turn tells nothing: every mistake puts every patch where it was.
    const ViewTurns none = Replay::viewTurns(camera(true), identity(), still, first, first);
    for (const Replay::PatchVotes& v : {none.inverted, none.mirrored, none.upsideDown})
        EXPECT_EQ(0u, v.asGiven + v.mistaken);
}

TEST(ViewTurns, Camera1sTransformGivenRelativeToCamera0sTurnsAsCamera0sFollowedByIt) {
    // Both cameras look alike (a parallel pair); camera 1's T_BS given
    // relative to camera 0's is the identity, which turns its view as the
    // body's axes would.
    const Replay::Matrix3 turn = yaw(10.0);
    const std::vector<uint8_t> first = view(yaw(0.0)), second = view(turn);
    const RigidTransform camera0 = camera(false).T_BS;
    CameraCalibration given = camera(false);
    given.T_BS = identity();
    const ViewTurns relative = Replay::viewTurns(given, identity(), turn, first, second, &camera0);
    EXPECT_TRUE(relative.relative.mistakeFits());
    EXPECT_EQ(0u, relative.relative.asGiven);
    const ViewTurns named = Replay::viewTurns(camera(false), identity(), turn, first, second, &camera0);
    EXPECT_GE(named.relative.asGiven, 20u);
    EXPECT_EQ(0u, named.relative.mistaken);
    // Camera 0 is not asked.
    EXPECT_EQ(0u, Replay::viewTurns(given, identity(), turn, first, second).relative.asGiven +
                      Replay::viewTurns(given, identity(), turn, first, second).relative.mistaken);
}

TEST(ViewTurns, WithCamera0AsTheBodyAnInvertedImuTransformTurnsAsItsInverseWould) {
    // The body is camera 0: its T_BS the identity, the IMU's the IMU's axes in
    // the camera's (the transpose of the camera's axes in the IMU's).
    const Replay::Matrix3 turn = yaw(10.0);
    const std::vector<uint8_t> first = view(yaw(0.0)), second = view(turn);
    CameraCalibration body = camera(false);
    body.T_BS = identity();
    const RigidTransform imu = camera(true).T_BS, imuInverted = camera(false).T_BS;
    const ViewTurns named = Replay::viewTurns(body, imu, turn, first, second);
    EXPECT_GE(named.imuInverted.asGiven, 20u);
    EXPECT_EQ(0u, named.imuInverted.mistaken);
    const ViewTurns written = Replay::viewTurns(body, imuInverted, turn, first, second);
    EXPECT_TRUE(written.imuInverted.mistakeFits());
    EXPECT_EQ(0u, written.imuInverted.asGiven);
    // The camera's own T_BS inverted is the identity again: nothing to tell by it.
    EXPECT_EQ(0u, written.inverted.asGiven + written.inverted.mistaken);
    // With the IMU as the body the IMU's T_BS inverted is the same: not asked.
    const ViewTurns level = Replay::viewTurns(camera(false), identity(), turn, first, second);
    EXPECT_EQ(0u, level.imuInverted.asGiven + level.imuInverted.mistaken);
}

TEST(ViewTurns, AWideLensShowsASmallTurnAsWell) {
    // At a focal length of 150 pixels a turn of 5 degrees moves the view 13
    // pixels, and the inverted transform's place lies within 24 pixels of the
    // true one: the windows shrink with the focal length, as the parallax does.
    // Turns either way, summed.
    const std::vector<uint8_t> first = view(yaw(0.0), 150.0);
    ViewTurns named, written;
    for (const double degrees : {5.0, -5.0}) {
        const Replay::Matrix3 turn = yaw(degrees);
        const std::vector<uint8_t> second = view(turn, 150.0);
        named.add(Replay::viewTurns(camera(false, 150.0), identity(), turn, first, second));
        written.add(Replay::viewTurns(camera(true, 150.0), identity(), turn, first, second));
    }
    EXPECT_GE(named.inverted.asGiven, 20u);
    EXPECT_EQ(0u, named.inverted.mistaken);
    EXPECT_TRUE(written.inverted.mistakeFits());
    EXPECT_EQ(0u, written.inverted.asGiven);
}

TEST(ViewTurns, ImagesStoredMirroredOrUpsideDownTurnAsTheFlippedImageWould) {
    // A turn about the vertical and a nod (about the camera's x axis, the
    // body's y), 10 degrees each, summed as the recording's pairs are. A turn
    // about the vertical moves the view sideways, which either flip reverses;
    // a nod moves it up or down, which a mirror keeps and a half turn
    // reverses: together they tell the two apart.
    const double a = 10.0 * M_PI / 180.0;
    const Replay::Matrix3 nod(std::cos(a), 0.0, -std::sin(a), 0.0, 1.0, 0.0, std::sin(a), 0.0, std::cos(a));
    const std::vector<uint8_t> first = view(yaw(0.0));
    ViewTurns seen, mirrored, upsideDown;
    for (const Replay::Matrix3& turn : {yaw(10.0), nod}) {
        const std::vector<uint8_t> second = view(turn);
        seen.add(Replay::viewTurns(camera(false), identity(), turn, first, second));
        mirrored.add(Replay::viewTurns(camera(false), identity(), turn, flipped(first, false), flipped(second, false)));
        upsideDown.add(Replay::viewTurns(camera(false), identity(), turn, flipped(first, true), flipped(second, true)));
    }
    for (const Replay::PatchVotes& v : {seen.inverted, seen.mirrored, seen.upsideDown}) {
        EXPECT_GE(v.asGiven, 20u);
        EXPECT_EQ(0u, v.mistaken);
    }
    EXPECT_TRUE(mirrored.mirrored.mistakeFits());
    EXPECT_EQ(0u, mirrored.mirrored.asGiven);
    EXPECT_FALSE(mirrored.upsideDown.mistakeFits());
    EXPECT_FALSE(mirrored.inverted.mistakeFits());
    EXPECT_TRUE(upsideDown.upsideDown.mistakeFits());
    EXPECT_EQ(0u, upsideDown.upsideDown.asGiven);
    EXPECT_FALSE(upsideDown.mirrored.mistakeFits());
    EXPECT_FALSE(upsideDown.inverted.mistakeFits());
}
TEST(ViewTurns, WhereTheCameraIsTheImuTurnedAQuarterRoundItsAxisAHalfTurnFitsAsAnInvertedTransform) {
    // The camera looks along the IMU's z axis, its x axis along the IMU's y:
    // its T_BS inverted is a half turn more, as the images turned half round.
    CameraCalibration c = camera(false);
    const double R[3][3] = {{0.0, -1.0, 0.0}, {1.0, 0.0, 0.0}, {0.0, 0.0, 1.0}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) c.T_BS.R[i][j] = R[i][j];
    // A turn of 10 degrees about the IMU's y axis, the camera's x: the view
    // moves up or down, which a mirror keeps.
    const double a = 10.0 * M_PI / 180.0;
    const Replay::Matrix3 nod(std::cos(a), 0.0, std::sin(a), 0.0, 1.0, 0.0, -std::sin(a), 0.0, std::cos(a));
    // The scene's cells about the x axis: the camera sees them away from their poles.
    const std::vector<uint8_t> first = flipped(seenBy(c, yaw(0.0), 0), true), second = flipped(seenBy(c, nod, 0), true);
    const ViewTurns turned = Replay::viewTurns(c, identity(), nod, first, second);
    EXPECT_TRUE(turned.upsideDown.mistakeFits());
    EXPECT_FALSE(turned.mirrored.mistakeFits());
    EXPECT_EQ(turned.upsideDown.mistaken, turned.inverted.mistaken);
    const Replay::ViewTurnFit fit = Replay::bestFitOf(turned);
    ASSERT_TRUE(fit.found);
    EXPECT_TRUE(fit.alike);
    const bool pair = (fit.best == Replay::ViewMistake::Inverted && fit.other == Replay::ViewMistake::UpsideDown) ||
                      (fit.best == Replay::ViewMistake::UpsideDown && fit.other == Replay::ViewMistake::Inverted);
    EXPECT_TRUE(pair);
}

TEST(ViewTurns, TheBestFitIsNamedWithAnotherFittingMoreThanHalfAsMany) {
    struct Case {
        const char* what;
        Replay::PatchVotes inverted, mirrored, upsideDown;
        bool found, alike;
        Replay::ViewMistake best, other;
    };
    using M = Replay::ViewMistake;
    const Case cases[] = {
        {"none fits", {0, 19}, {3, 12}, {10, 30}, false, false, M::Inverted, M::Inverted},
        {"one alone", {1, 148}, {39, 31}, {44, 11}, true, false, M::Inverted, M::Inverted},
        {"the next under half", {5, 108}, {8, 3}, {0, 268}, true, false, M::UpsideDown, M::Inverted},
        {"both flips", {11, 17}, {3, 233}, {2, 243}, true, true, M::UpsideDown, M::Mirrored},
        {"a flip and the inverse", {3, 197}, {10, 21}, {2, 189}, true, true, M::Inverted, M::UpsideDown},
        {"the next not fitting", {0, 250}, {35, 2}, {36, 124}, true, false, M::Inverted, M::Inverted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ViewTurns turned;
        turned.inverted = c.inverted;
        turned.mirrored = c.mirrored;
        turned.upsideDown = c.upsideDown;
        const Replay::ViewTurnFit fit = Replay::bestFitOf(turned);
        EXPECT_EQ(c.found, fit.found);
        if (!c.found) continue;
        EXPECT_EQ(c.best, fit.best);
        EXPECT_EQ(c.alike, fit.alike);
        if (c.alike) {
            EXPECT_EQ(c.other, fit.other);
        }
    }
}

TEST(ViewTurns, TheViewTurnsAsTheGyroscopeTurnedOverTheFramesTimes) {
    // The gyroscope read 10 degrees between the stamps; at other times it read
    // 4 or 16 (a head turning now faster, now slower).
    const std::vector<uint8_t> first = view(yaw(0.0));
    const std::vector<Replay::Matrix3> others = {yaw(4.0), yaw(16.0)};
    const std::vector<Replay::PatchVotes> stamped =
        Replay::turnVotes(camera(false), identity(), yaw(10.0), others, first, view(yaw(10.0)));
    ASSERT_EQ(2u, stamped.size());
    for (const Replay::PatchVotes& v : stamped) {
        EXPECT_GE(v.asGiven, 20u);
        EXPECT_EQ(0u, v.mistaken);
    }
    // The images turned by 4 degrees: the view fits the first of the others.
    const std::vector<Replay::PatchVotes> shifted =
        Replay::turnVotes(camera(false), identity(), yaw(10.0), others, first, view(yaw(4.0)));
    EXPECT_EQ(0u, shifted[0].asGiven);
    EXPECT_GE(shifted[0].mistaken, 20u);
    // Neither the stamped turn nor 16 degrees puts a patch where it went.
    EXPECT_EQ(0u, shifted[1].asGiven + shifted[1].mistaken);
    // A head turning at a steady pace turns alike at any time: nothing told.
    const std::vector<Replay::PatchVotes> steady =
        Replay::turnVotes(camera(false), identity(), yaw(10.0), {yaw(10.0)}, first, view(yaw(10.0)));
    EXPECT_EQ(0u, steady[0].asGiven + steady[0].mistaken);
}

TEST(ViewTurns, TheClockMistakeIsTheBestFitWithTheSpanOfItsSignThatFitsNearlyAsWell) {
    struct Case {
        const char* what;
        std::vector<Replay::ClockOffset> offsets;  // offset, as given, mistaken
        bool found;
        int nearestMs, farthestMs;
    };
    const Case cases[] = {
        {"too few patches", {{-300, {0, 29}}}, false, 0, 0},
        {"not eight times as many", {{-300, {4, 31}}}, false, 0, 0},
        {"eight times as many, thirty", {{-300, {3, 30}}, {200, {40, 0}}}, true, -300, -300},
        {"nine tenths of the best's, of its sign",
         {{-600, {0, 210}}, {-500, {0, 212}}, {-400, {11, 213}}, {-300, {37, 168}}, {100, {0, 200}}},
         true,
         -400,
         -600},
        {"a fit of too many as given is left out", {{150, {0, 100}}, {200, {0, 96}}, {300, {13, 99}}}, true, 150, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Replay::ClockMistake m = Replay::clockMistakeOf(c.offsets);
        EXPECT_EQ(c.found, m.found);
        if (!c.found) continue;
        EXPECT_EQ(c.nearestMs, m.nearestMs);
        EXPECT_EQ(c.farthestMs, m.farthestMs);
    }
    const Replay::ClockMistake best = Replay::clockMistakeOf({{-500, {0, 212}}, {-400, {11, 213}}, {-300, {37, 168}}});
    EXPECT_EQ(-400, best.bestMs);
    EXPECT_EQ(11u, best.votes.asGiven);
    EXPECT_EQ(213u, best.votes.mistaken);
}

TEST(ViewTurns, TheScaleMistakeIsTheBestFitWithTheSpanOnItsSideOfOne) {
    struct Case {
        const char* what;
        std::vector<Replay::GyroscopeScale> scales;  // scale, as given, mistaken
        bool found;
        double best, nearest, farthest;
    };
    const Case cases[] = {
        {"none clearly", {{0.5, {4, 31}}, {2.0, {0, 29}}}, false, 0.0, 0.0, 0.0},
        {"the best, alone", {{0.5, {0, 120}}, {2.0 / 3.0, {0, 70}}, {2.0, {30, 0}}}, true, 0.5, 0.5, 0.5},
        // Nine tenths of the best's patches on its side, not beyond one.
        {"a span above one", {{1.5, {0, 235}}, {2.0, {0, 260}}, {4.0, {2, 240}}, {0.5, {0, 250}}}, true, 2.0, 1.5, 4.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Replay::ScaleMistake m = Replay::scaleMistakeOf(c.scales);
        EXPECT_EQ(c.found, m.found);
        if (!c.found) continue;
        EXPECT_DOUBLE_EQ(c.best, m.best);
        EXPECT_DOUBLE_EQ(c.nearest, m.nearest);
        EXPECT_DOUBLE_EQ(c.farthest, m.farthest);
    }
}

namespace {

// A walk of the scene that stands still for 1.5 s, then turns about the
// vertical at 10 degrees a second (slowly: its pairs lie half a second
// apart), camera 0 with `axes` as its T_BS's rotation and its gyroscope
// biased by 0.2 rad/s about the IMU's y, in dir/mav0.
Replay::Sequence slowTurnFromStill(const VkTest::TempDir& dir, const CameraCalibration& axes) {
    const int64_t start = 1700000000000000000;
    const double rest = 1.5, seconds = 9.0, rate = 10.0 * M_PI / 180.0, bias = 0.2;
    const auto angle = [&](double t) { return t < rest ? 0.0 : (t - rest) * rate; };
    Replay::Sequence s;
    s.mav0 = dir.path("mav0");
    s.numCameras = 1;
    s.imu.T_BS = identity();
    s.cameras[0] = axes;
    s.cameras[0].name = "cam0";
    for (int i = 0; i <= int(seconds * 200.0); ++i) {
        const double t = i / 200.0;
        s.imuRows.push_back(
            {start + int64_t(i) * 5000000, {0.0f, float(bias), t < rest ? 0.0f : float(rate)}, {0.0f, 0.0f, 9.81f}});
    }
    for (int k = 0; k < int(seconds * 20.0); ++k) {
        Replay::FrameRow f{start + int64_t(k) * 50000000, {std::to_string(k) + ".png", ""}, {k + 2, 0}};
        EXPECT_TRUE(ReplayTest::writeImage(s.mav0 + "/cam0/data/" + f.image[0], kWidth, kHeight,
                                           seenBy(camera(false), yaw(angle(k / 20.0) * 180.0 / M_PI))));
        s.frames.push_back(f);
    }
    return s;
}

}  // namespace

// A slow turn's axes are looked at over half a second, where a unit's bias
// turns the view too: about the camera's right, 5.7 degrees, it puts a right
// rig's patches beyond their windows, near where a camera looking along the
// IMU's y, which sees that turn about its own axis, would put them (a real
// rig's 0.025 rad/s, with its walk's parallax, had a `--realistic` circuit's
// cameras rolled 16 degrees refused so). Read over the still start, the bias
// is taken out first; a T_BS left at the identity is still told.
TEST(ViewTurns, ASlowTurnsAxesAreToldWithTheStillStartsGyroscopeBiasTakenOut) {
    VkTest::TempDir dir;
    const Replay::Sequence right = slowTurnFromStill(dir, camera(false));
    const Replay::StillStart still = Replay::stillStartOf(right, 0);
    ASSERT_TRUE(still.still);
    EXPECT_NEAR(0.2, still.gyroscope.getItem(1), 1e-6);
    EXPECT_DOUBLE_EQ(0.5, Replay::pairSpanSeconds(right, 0));
    EXPECT_FALSE(Replay::axesMistakeOf(right, 0, 0).found);

    CameraCalibration atIdentity = camera(false);
    atIdentity.T_BS = identity();
    Replay::Sequence wrong = right;
    wrong.cameras[0] = atIdentity;
    wrong.cameras[0].name = "cam0";
    const Replay::AxesMistake told = Replay::axesMistakeOf(wrong, 0, 0);
    ASSERT_TRUE(told.found);
    // The axes of the camera as it is, or turned about the vertical, which a
    // turn about it alone does not tell apart.
    const Replay::Matrix3 truth = Replay::rotationOf(camera(false).T_BS);
    bool asItIs = false;
    for (const Replay::Matrix3& a : told.axes) {
        double trace = 0.0;
        for (size_t i = 0; i < 3; ++i)
            for (size_t j = 0; j < 3; ++j) trace += a.getItem(j, i) * truth.getItem(j, i);
        asItIs = asItIs || trace > 2.999;
    }
    EXPECT_TRUE(asItIs);
}

#ifdef REPLAY_SAMPLE_TEST
namespace {

// A camera's sensor.yaml with its T_BS inverted: the body's identity relative to it.
std::string withTransformInverted(const std::string& path) {
    Replay::RigidTransform identity{};
    for (int i = 0; i < 3; ++i) identity.R[i][i] = 1.0;
    return ReplayTest::withTransform(path, Replay::relative(ReplayTest::transformOf(path), identity));
}

// Both cameras' T_BS of the recording with their rotations left at the identity.
void rotationsAtTheIdentity(const std::string& recording) {
    for (const char* c : {"cam0", "cam1"}) {
        const std::string path = recording + "/mav0/" + c + "/sensor.yaml";
        Replay::RigidTransform T = ReplayTest::transformOf(path);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) T.R[i][j] = double(i == j);
        ASSERT_TRUE(ReplayTest::writeFile(path, ReplayTest::withTransform(path, T)));
    }
}

}  // namespace

TEST(ViewTurns, TheSampleWithItsCamerasTransformsWrittenTheOtherWayRoundIsRefused) {
    const int asNamed[2] = {0, 1};
    {
        VkTest::TempDir dir;
        const std::string recording = ReplayTest::sampleRecording(dir, "inverted", asNamed, withTransformInverted);
        ReplayTest::expectRefusedBeforeTheFirstFrame(dir, recording,
                                                     "/cam0/sensor.yaml: T_BS looks written the other way round: in ");
    }
    // Camera 1's alone: its own view tells it.
    VkTest::TempDir dir;
    const std::string recording = ReplayTest::sampleRecording(dir, "inverted", asNamed, [](const std::string& path) {
        return path.find("/cam1/") != std::string::npos ? withTransformInverted(path) : VkTest::TempDir::read(path);
    });
    ReplayTest::expectRefusedBeforeTheFirstFrame(dir, recording,
                                                 "/cam1/sensor.yaml: T_BS looks written the other way round: in ");
}

TEST(ViewTurns, TheSampleWithCamera0AsTheBodyIsTakenAndItsImuTransformInvertedOrTurnedRefused) {
    // Each sensor's T_BS taken into camera 0's frame.
    const RigidTransform camera0 = ReplayTest::transformOf(REPLAY_SAMPLE_DIR "/mav0/cam0/sensor.yaml");
    Replay::ImuCalibration sampleImu;
    Replay::ReplayError error;
    ASSERT_TRUE(Replay::readImuYaml(REPLAY_SAMPLE_DIR "/mav0/imu0/sensor.yaml", sampleImu, error)) << error.text();
    const RigidTransform imu = Replay::relative(camera0, sampleImu.T_BS);
    // Its axes turned a quarter round its own z as well: camera 0's axes in
    // the IMU's come out a quarter turn off.
    RigidTransform turned = imu;
    for (int i = 0; i < 3; ++i) {
        turned.R[i][0] = imu.R[i][1];
        turned.R[i][1] = -imu.R[i][0];
    }
    for (const int kind : {0, 1, 2}) {
        SCOPED_TRACE(kind);
        const bool inverted = kind == 1;
        const int asNamed[2] = {0, 1};
        VkTest::TempDir dir;
        const std::string recording = ReplayTest::sampleRecording(dir, "body", asNamed, [&](const std::string& path) {
            return ReplayTest::withTransform(path, Replay::relative(camera0, ReplayTest::transformOf(path)));
        });
        const std::string mav0 = recording + "/mav0/imu0";
        std::filesystem::remove(mav0);
        std::filesystem::create_directory(mav0);
        std::filesystem::create_symlink(REPLAY_SAMPLE_DIR "/mav0/imu0/data.csv", mav0 + "/data.csv");
        RigidTransform identity{};
        for (int i = 0; i < 3; ++i) identity.R[i][i] = 1.0;
        ASSERT_TRUE(ReplayTest::writeFile(mav0 + "/sensor.yaml",
                                          ReplayTest::withTransform(REPLAY_SAMPLE_DIR "/mav0/imu0/sensor.yaml",
                                                                    inverted    ? Replay::relative(imu, identity)
                                                                    : kind == 2 ? turned
                                                                                : imu)));
        if (kind == 2) {
            ReplayTest::expectRefusedBeforeTheFirstFrame(
                dir, recording, "/cam0/sensor.yaml: T_BS's rotation looks a quarter or half turn off: in ");
            const ReplayTest::Result run = ReplayTest::runReplay(dir, {recording, dir.path("out")});
            EXPECT_NE(std::string::npos, run.err.find("(-y, -z, +x)")) << run.err;
            EXPECT_NE(std::string::npos,
                      run.err.find("imu0/sensor.yaml's T_BS, the body not being the IMU, turns them too"))
                << run.err;
            continue;
        }
        if (inverted) {
            ReplayTest::expectRefusedBeforeTheFirstFrame(
                dir, recording, "/imu0/sensor.yaml: T_BS looks written the other way round: in ");
            continue;
        }
        const ReplayTest::Result run =
            ReplayTest::runReplay(dir, {recording, dir.path("out"), "--module", "replay_recorder"});
        EXPECT_EQ(0, run.exitCode) << run.err;
    }
}

TEST(ViewTurns, TheSampleWithCamera1sTransformGivenRelativeToCamera0sIsRefused) {
    // Camera 1's points in camera 0's frame, as a calibration's camera-to-camera transform gives them.
    const int asNamed[2] = {0, 1};
    VkTest::TempDir dir;
    const std::string recording = ReplayTest::sampleRecording(dir, "relative", asNamed, [](const std::string& path) {
        if (path.find("/cam1/") == std::string::npos) return VkTest::TempDir::read(path);
        const std::string cam0 = path.substr(0, path.find("/cam1/")) + "/cam0/sensor.yaml";
        return ReplayTest::withTransform(
            path, Replay::relative(ReplayTest::transformOf(cam0), ReplayTest::transformOf(path)));
    });
    ReplayTest::expectRefusedBeforeTheFirstFrame(dir, recording,
                                                 "/cam1/sensor.yaml: T_BS looks given relative to camera 0: in ");
}

TEST(ViewTurns, TheSampleWithItsCamerasRotationsAQuarterTurnOffIsRefusedNamingTheAxesThatFit) {
    // The sequence maker's camera looks along the IMU's x, its right along -y
    // and its down along -z. Both cameras' rotations left at the identity, or
    // turned a further quarter about the IMU's z (looking along y) or its y
    // (looking down): row i of the turned rotation is row |from[i]| of the
    // sequence maker's (from 1), negated where from[i] is.
    struct Case {
        const char* name;
        bool identity;
        int from[3];
        const char* given;
    };
    for (const Case& c : {Case{"identity", true, {}, "(+x, +y, +z)"}, Case{"yawed", false, {-2, 1, 3}, "(+x, -z, +y)"},
                          Case{"pitched", false, {3, 2, -1}, "(-y, -x, -z)"}}) {
        SCOPED_TRACE(c.name);
        const int asNamed[2] = {0, 1};
        VkTest::TempDir dir;
        const std::string recording = ReplayTest::sampleRecording(dir, c.name, asNamed, [&](const std::string& path) {
            RigidTransform T = ReplayTest::transformOf(path);
            const RigidTransform named = T;
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) {
                    if (c.identity) {
                        T.R[i][j] = double(i == j);
                        continue;
                    }
                    const double r = named.R[std::abs(c.from[i]) - 1][j];
                    T.R[i][j] = c.from[i] < 0 ? -r : r;
                }
            return ReplayTest::withTransform(path, T);
        });
        const ReplayTest::Result run =
            ReplayTest::runReplay(dir, {recording, dir.path("out"), "--module", "replay_recorder"});
        EXPECT_EQ(1, run.exitCode) << run.err;
        EXPECT_NE(std::string::npos, run.err.find("/mav0/cam0/sensor.yaml: T_BS's rotation looks a quarter or half "
                                                  "turn off: in "))
            << run.err;
        EXPECT_NE(std::string::npos, run.err.find("(-y, -z, +x)")) << run.err;
        EXPECT_NE(std::string::npos, run.err.find(std::string("where T_BS puts them along ") + c.given)) << run.err;
        EXPECT_FALSE(std::filesystem::exists(dir.path("out") + "/trajectory.tum"));
    }
}

TEST(ViewTurns, TheSampleWithItsImagesMirroredOrTurnedUpsideDownIsRefusedNamingTheFlip) {
    // The sample's turns include nods, which tell a half turn from a mirror.
    struct Case {
        bool upsideDown;
        const char* message;
    };
    const Case cases[] = {{false, "/cam0/data: camera 0's images look mirrored left to right: in "},
                          {true, "/cam0/data: camera 0's images look turned upside down: in "}};
    Replay::Sequence sample;
    Replay::ReplayError error;
    ASSERT_TRUE(Replay::readSequence(REPLAY_SAMPLE_DIR, 2, sample, error)) << error.text();
    const int width = sample.cameras[0].width, height = sample.cameras[0].height;
    for (const Case& c : cases) {
        VkTest::TempDir dir;
        const int asNamed[2] = {0, 1};
        const std::string recording = ReplayTest::sampleRecording(dir, "flipped", asNamed);
        // Camera 0's images, which the check looks at first.
        const std::string data = recording + "/mav0/cam0/data";
        std::filesystem::remove(data);
        std::filesystem::create_directory(data);
        std::vector<uint8_t> pixels;
        for (const Replay::FrameRow& frame : sample.frames) {
            ASSERT_TRUE(Replay::readFrameImage(sample, frame, 0, pixels, error)) << error.text();
            // Rows packed: a half turn is the pixels in reverse, a mirror each row in reverse.
            if (c.upsideDown) {
                std::reverse(pixels.begin(), pixels.end());
            } else {
                for (int y = 0; y < height; ++y)
                    std::reverse(pixels.begin() + ptrdiff_t(y) * width, pixels.begin() + ptrdiff_t(y + 1) * width);
            }
            ASSERT_TRUE(ReplayTest::writeImage(data + "/" + frame.image[0], width, height, pixels));
        }
        ReplayTest::expectRefusedBeforeTheFirstFrame(dir, recording, c.message);
    }
}

namespace {

// The sample with both cameras' frames stamped `ms` milliseconds later (the
// images as they are).
std::string sampleStampedLate(const VkTest::TempDir& dir, int ms) {
    const int asNamed[2] = {0, 1};
    const std::string recording = ReplayTest::sampleRecording(dir, "stamped", asNamed);
    for (int c = 0; c < 2; ++c) {
        const std::string csv = recording + "/mav0/cam" + std::to_string(c) + "/data.csv";
        std::string text;
        for (const std::string& line : ReplayTest::readLines(csv)) {
            const size_t comma = line.find(',');
            text += line[0] == '#'
                        ? line
                        : std::to_string(std::stoll(line.substr(0, comma)) + ms * 1000000LL) + line.substr(comma);
            text += "\n";
        }
        EXPECT_TRUE(ReplayTest::writeFile(csv, text));
    }
    return recording;
}

// The sample with its gyroscope's readings times `scale` (converted for
// another full-scale range).
// An IMU file's text with its gyroscope's readings times `scale`.
std::string gyroscopeScaled(const std::string& csv, double scale) {
    std::string text;
    for (const std::string& line : ReplayTest::readLines(csv)) {
        if (line[0] == '#') {
            text += line + "\n";
            continue;
        }
        // The time stamp, three gyroscope readings, then the accelerometer's as they are.
        size_t at = line.find(',');
        text += line.substr(0, at);
        for (int i = 0; i < 3; ++i) {
            const size_t next = line.find(',', at + 1);
            char field[40];
            std::snprintf(field, sizeof(field), ",%.9g", scale * std::stod(line.substr(at + 1, next - at - 1)));
            text += field;
            at = next;
        }
        text += line.substr(at) + "\n";
    }
    return text;
}

// What a refusal names the gyroscope's readings, "2 times too large" or a
// span "1.5 to 2 times too large"; empty where it names nothing of them.
std::string scaleNamed(const std::string& err, const std::string& recording) {
    const std::string message =
        "replay: " + ReplayTest::absolute(recording) + "/mav0/imu0/data.csv: the gyroscope's readings look ";
    const size_t at = err.find(message);
    if (at == std::string::npos) return "";
    return err.substr(at + message.size(), err.find(':', at + message.size()) - at - message.size());
}

// A walk made with `options` as dir's "walk", taken as recorded; what the
// replay says of it with its gyroscope's readings times `scale`.
ReplayTest::Result walkWithGyroscopeScaled(const VkTest::TempDir& dir, const std::string& options, double scale) {
    const std::string walk = dir.path("walk");
    ReplayTest::makeSequence(dir, walk, options);
    const ReplayTest::Result taken =
        ReplayTest::runReplay(dir, {walk, dir.path("taken"), "--module", "replay_recorder"});
    EXPECT_EQ(0, taken.exitCode) << taken.err;
    const std::string csv = walk + "/mav0/imu0/data.csv";
    EXPECT_TRUE(ReplayTest::writeFile(csv, gyroscopeScaled(csv, scale)));
    return ReplayTest::runReplay(dir, {walk, dir.path("scaled")});
}

std::string sampleWithGyroscopeScaled(const VkTest::TempDir& dir, double scale) {
    const int asNamed[2] = {0, 1};
    const std::string recording = ReplayTest::sampleRecording(dir, "scaled", asNamed);
    const std::string imu = recording + "/mav0/imu0";
    std::filesystem::remove(imu);
    std::filesystem::create_directory(imu);
    std::filesystem::copy_file(REPLAY_SAMPLE_DIR "/mav0/imu0/sensor.yaml", imu + "/sensor.yaml");
    EXPECT_TRUE(
        ReplayTest::writeFile(imu + "/data.csv", gyroscopeScaled(REPLAY_SAMPLE_DIR "/mav0/imu0/data.csv", scale)));
    return recording;
}

}  // namespace

TEST(ViewTurns, TheSampleWithItsGyroscopesReadingsScaledIsRefusedNamingTheScale) {
    struct Case {
        double scale;
        const char* named;  // after "the gyroscope's readings look "
    };
    // Twice or half the turn had put the default tracker 0.2 to 2 m off.
    // An eighth of the readings turns a degree in an eighth of one.
    const Case cases[] = {{0.5, " times too small"},
                          {2.0, "2 times too large"},
                          {8.0, "8 times too large"},
                          {0.125, "8 times too small"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        VkTest::TempDir dir;
        const std::string recording = sampleWithGyroscopeScaled(dir, c.scale);
        const ReplayTest::Result run = ReplayTest::runReplay(dir, {recording, dir.path("out")});
        EXPECT_EQ(1, run.exitCode) << run.err;
        const std::string named = scaleNamed(run.err, recording);
        EXPECT_NE(std::string::npos, named.find(c.named)) << run.err;
        // Half the turn: 2, or a span of the scales about it.
        if (c.scale == 0.5) {
            EXPECT_NE(std::string::npos, named.find('2')) << named;
        }
    }
    // A tenth too large turns the view within the windows: taken.
    VkTest::TempDir dir;
    const std::string recording = sampleWithGyroscopeScaled(dir, 1.1);
    const ReplayTest::Result run =
        ReplayTest::runReplay(dir, {recording, dir.path("out"), "--module", "replay_recorder"});
    EXPECT_EQ(0, run.exitCode) << run.err;
}

TEST(ViewTurns, AFisheyesViewTurnsThroughItsLensSoAUnitsGyroscopeBiasIsTakenAndItsReadingsDoubledRefused) {
    // Taken for a pinhole, the lens had put a turn's patches further than they
    // lay towards its edges, and with a MEMS unit's bias the view had looked
    // turned by readings 1.5 times too large.
    VkTest::TempDir dir;
    const ReplayTest::Result doubled =
        walkWithGyroscopeScaled(dir,
                                "--seed 5 --motion-seconds 10 --size 640x480 --supersampling 1 --fisheye "
                                "--gyroscope-bias -0.0023,0.0249,0.0817",
                                2.0);
    EXPECT_EQ(1, doubled.exitCode) << doubled.err;
    EXPECT_EQ("2 times too large", scaleNamed(doubled.err, dir.path("walk"))) << doubled.err;
}

TEST(ViewTurns, TheSampleStampedOnAClockApartIsRefusedWithTheSpanOfOffsetsThatFit) {
    // Two seconds early its views had been taken for images turned upside down.
    for (const int ms : {300, -300, -2000}) {
        SCOPED_TRACE(ms);
        VkTest::TempDir dir;
        const std::string recording = sampleStampedLate(dir, ms);
        const std::string message =
            "replay: " + ReplayTest::absolute(recording) + "/mav0/cam0/data.csv: camera 0's frames look stamped ";
        const ReplayTest::Result run = ReplayTest::runReplay(dir, {recording, dir.path("out")});
        EXPECT_EQ(1, run.exitCode) << run.err;
        EXPECT_FALSE(std::filesystem::exists(dir.path("out") + "/trajectory.tum"));
        // "N ms late" or "N to M ms late", the span holding the true offset.
        const size_t at = run.err.find(message);
        ASSERT_NE(std::string::npos, at) << run.err;
        int nearest = 0, farthest = 0;
        char sense[8] = {};
        const std::string rest = run.err.substr(at + message.size());
        if (std::sscanf(rest.c_str(), "%d to %d ms %7s", &nearest, &farthest, sense) != 3) {
            ASSERT_EQ(2, std::sscanf(rest.c_str(), "%d ms %7s", &nearest, sense)) << rest;
            farthest = nearest;
        }
        EXPECT_STREQ(ms > 0 ? "late" : "early", sense);
        EXPECT_LE(nearest, std::abs(ms));
        EXPECT_GE(farthest, std::abs(ms));
    }
}

TEST(ViewTurns, TheSampleStampedApartByTheOffsetConfiguredOrByLittleIsTaken) {
    struct Case {
        int ms;
        const char* stateinit;  // the configuration's offset less half an IMU interval, or none
    };
    // A second late configured: the geometry's checks too take the turns at
    // the offset, where at the stamps camera 1's images had looked upside down.
    const Case cases[] = {{300, "-0.3025"}, {-300, "0.2975"}, {1000, "-1.0025"}, {50, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ms);
        VkTest::TempDir dir;
        const std::string recording = sampleStampedLate(dir, c.ms);
        std::vector<std::string> args = {recording, dir.path("out"), "--module", "replay_recorder"};
        if (c.stateinit) {
            const std::string config = ReplayTest::shippedWith(
                "tracker-stereo.xml", "<EKF maxDelta=\"0.0075\"/>",
                std::string("<EKF maxDelta=\"1.1\"/><Stateinit delta=\"") + c.stateinit + "\"/>");
            ASSERT_FALSE(config.empty());
            ASSERT_TRUE(ReplayTest::writeFile(dir.path("offset.xml"), config));
            args.insert(args.end(), {"--config", dir.path("offset.xml")});
        }
        const ReplayTest::Result run = ReplayTest::runReplay(dir, args);
        EXPECT_EQ(0, run.exitCode) << run.err;
        EXPECT_EQ(std::string::npos, run.err.find("look stamped")) << run.err;
    }
}
// A 30 s wobble at 320 x 240 whose cameras' rotations are left at the
// identity turns its view, over the pairs the flips are told by, much as
// images mirrored or upside down would (60 of 64 patches): its axes, weighed
// against the flip, are named.
TEST(ViewTurns, ALongWobbleWithItsCamerasRotationsAtTheIdentityIsRefusedForTheAxesNotAFlip) {
    VkTest::TempDir dir;
    const std::string walk = dir.path("walk");
    ReplayTest::makeSequence(dir, walk, "--seed 31 --size 320x240 --supersampling 1 --motion-seconds 29");
    rotationsAtTheIdentity(walk);
    const ReplayTest::Result run = ReplayTest::runReplay(dir, {walk, dir.path("out"), "--module", "replay_recorder"});
    EXPECT_EQ(1, run.exitCode) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("/mav0/cam0/sensor.yaml: T_BS's rotation looks a quarter or half turn "
                                              "off: in "))
        << run.err;
    EXPECT_NE(std::string::npos, run.err.find("(-y, -z, +x)")) << run.err;
}

// A loop turns 2.5 degrees a quarter-second, where the scales and the axes
// tried lie within a window of one another: its readings doubled had put the
// default tracker up to 0.4 m off, its cameras' rotations at the identity
// 14.5 m, each taken. Its pairs are half a second apart; starting on the
// move, it has no still start to read a bias at, and a scale is weighed over
// the pairs turning each way.
TEST(ViewTurns, ALoopsSlowTurnsAreLookedAtOverHalfASecondSoItsScaleAndItsAxesMistakesAreTold) {
    VkTest::TempDir dir;
    const std::string walk = dir.path("walk");
    ReplayTest::makeSequence(dir, walk,
                             "--seed 701 --loop --fisheye --size 320x240 --supersampling 1 --rest-seconds 0");
    const ReplayTest::Result taken =
        ReplayTest::runReplay(dir, {walk, dir.path("taken"), "--module", "replay_recorder"});
    EXPECT_EQ(0, taken.exitCode) << taken.err;

    const std::string csv = walk + "/mav0/imu0/data.csv";
    std::filesystem::copy_file(csv, dir.path("recorded.csv"));
    ASSERT_TRUE(ReplayTest::writeFile(csv, gyroscopeScaled(csv, 2.0)));
    const ReplayTest::Result doubled = ReplayTest::runReplay(dir, {walk, dir.path("doubled")});
    EXPECT_EQ(1, doubled.exitCode) << doubled.err;
    EXPECT_NE(std::string::npos, scaleNamed(doubled.err, walk).find("2 times too large")) << doubled.err;
    EXPECT_NE(std::string::npos, doubled.err.find(" patches found again half a second later")) << doubled.err;
    std::filesystem::copy_file(dir.path("recorded.csv"), csv, std::filesystem::copy_options::overwrite_existing);

    rotationsAtTheIdentity(walk);
    const ReplayTest::Result turned = ReplayTest::runReplay(dir, {walk, dir.path("turned")});
    EXPECT_EQ(1, turned.exitCode) << turned.err;
    EXPECT_NE(std::string::npos,
              turned.err.find("/mav0/cam0/sensor.yaml: T_BS's rotation looks a quarter or half turn off: in "))
        << turned.err;
}

// A circuit turns one way, where a turn-on bias reads as a scale of its slow
// turns; read where the rig starts still, the bias is taken from the
// readings, and the readings halved, which had put the default tracker 1.1 m
// off at full quality, are told.
TEST(ViewTurns, ACircuitStartingStillHasItsGyroscopesBiasTakenOutSoItsReadingsHalvedAreRefused) {
    VkTest::TempDir dir;
    const ReplayTest::Result halved = walkWithGyroscopeScaled(
        dir,
        "--seed 18 --circuit --laps 2 --motion-seconds 40 --size 320x240 --supersampling 1 --gyroscope-bias 0,0,0.08",
        0.5);
    EXPECT_EQ(1, halved.exitCode) << halved.err;
    EXPECT_NE(std::string::npos, scaleNamed(halved.err, dir.path("walk")).find("2 times too small")) << halved.err;
}

#endif
