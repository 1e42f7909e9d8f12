#include "ViewTravel.h"

#include "ReplayTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Both cameras' T_BS of the recording turned `degrees` about the IMU's z, the
// sequence maker's vertical: a calibration a quarter or half turn off about it.
void turnedAboutTheVertical(const std::string& recording, double degrees) {
    const double c = std::cos(degrees * M_PI / 180.0), s = std::sin(degrees * M_PI / 180.0);
    const double turn[3][3] = {{c, -s, 0.0}, {s, c, 0.0}, {0.0, 0.0, 1.0}};
    for (const char* camera : {"cam0", "cam1"}) {
        const std::string path = recording + "/mav0/" + camera + "/sensor.yaml";
        const Replay::RigidTransform given = ReplayTest::transformOf(path);
        Replay::RigidTransform turned{};
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k) {
                turned.t[i] += turn[i][k] * given.t[k];
                for (int j = 0; j < 3; ++j) turned.R[i][j] += turn[i][k] * given.R[k][j];
            }
        ASSERT_TRUE(ReplayTest::writeFile(path, ReplayTest::withTransform(path, turned)));
    }
}

Replay::Sequence sequenceOf(const std::string& recording) {
    Replay::Sequence sequence;
    Replay::ReplayError error;
    const int cameras = std::filesystem::exists(recording + "/mav0/cam1") ? 2 : 1;
    EXPECT_TRUE(Replay::readSequence(recording, cameras, sequence, error)) << error.text();
    return sequence;
}

// A copy of the recording's mav0 with its images linked, to turn its T_BS
// or move its stamps.
std::string copyOf(const VkTest::TempDir& dir, const std::string& recording, const std::string& name) {
    namespace fs = std::filesystem;
    const std::string to = dir.path(name);
    fs::copy(recording, to, fs::copy_options::recursive | fs::copy_options::create_hard_links);
    for (const char* camera : {"cam0", "cam1"})
        for (const char* file : {"sensor.yaml", "data.csv"}) {
            // Written over: a file of its own, not a link.
            const std::string path = to + "/mav0/" + camera + "/" + file;
            if (!fs::exists(path)) continue;
            const std::string text = VkTest::TempDir::read(path);
            fs::remove(path);
            EXPECT_TRUE(ReplayTest::writeFile(path, text));
        }
    return to;
}

}  // namespace

// A walk that turns about the vertical alone turns the view alike however
// the camera is turned about it; the travel from the still start tells the
// camera's axes, which the check gives back as the recording had them.
TEST(ViewTravel, ACameraTurnedAboutTheVerticalIsToldByItsTravelWithTheAxesThatFit) {
    struct Walk {
        const char* options;
        std::vector<double> turns;
    };
    // A rest of 3 s: the travel is read from where the rig sets off. An
    // accelerometer's bias of 0.2 m/s^2 bends the travel as the rig turns:
    // 12 in 100 of the patches telling one head away from the right turn's,
    // whose depths are the stereo pair's all the same. A head tilted by 21
    // degrees: the turns tried are about the body's axis nearest the
    // vertical, as a calibration's mistake is.
    const Walk walks[] = {
        {"--seed 3 --loop --size 320x240 --supersampling 1", {90.0, 180.0, 270.0}},
        {"--seed 1 --circuit --motion-seconds 10 --size 320x240 --supersampling 1", {90.0, 180.0, -90.0}},
        {"--seed 4 --loop --rest-seconds 3 --size 320x240 --supersampling 1", {180.0}},
        {"--seed 2585 --circuit --motion-seconds 10 --size 320x240 --supersampling 1 --accelerometer-bias "
         "0.05,0.21,0.18",
         {180.0}},
        {"--seed 16707 --loop --size 320x240 --supersampling 1 --head-tilt -2,21,-2", {180.0}}};
    for (const Walk& w : walks) {
        VkTest::TempDir dir;
        const std::string walk = dir.path("walk");
        ReplayTest::makeSequence(dir, walk, w.options);
        const Replay::Sequence recorded = sequenceOf(walk);
        const Replay::TravelMistake asRecorded = Replay::travelMistakeOf(recorded, 0);
        EXPECT_FALSE(asRecorded.found) << w.options << ": " << asRecorded.degrees << " degrees, "
                                       << asRecorded.votes.mistaken << " patches against " << asRecorded.votes.asGiven;
        const Replay::Matrix3 truth = Replay::rotationOf(recorded.cameras[0].T_BS);
        for (double degrees : w.turns) {
            const std::string turned = copyOf(dir, walk, "turned" + std::to_string(int(degrees) + 360));
            turnedAboutTheVertical(turned, degrees);
            const Replay::TravelMistake m = Replay::travelMistakeOf(sequenceOf(turned), 0);
            ASSERT_TRUE(m.found) << w.options << " turned " << degrees;
            // Nor is a camera turned taken for a clock off.
            const Replay::TravelClock clock = Replay::travelClockOf(sequenceOf(turned), 0);
            EXPECT_FALSE(clock.found) << w.options << " turned " << degrees << ": " << clock.offsetMs << " ms";
            // Turning the given axes back undoes the mistake (about the
            // vertical the still start's readings give: a bias of 0.2 m/s^2
            // tilts it by 1.2 degrees, and a half turn about it by twice that).
            EXPECT_EQ(int(std::lround(std::fmod(360.0 - degrees, 360.0))), m.degrees) << w.options << " " << degrees;
            EXPECT_GE(m.votes.mistaken, 8 * m.votes.asGiven);
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    EXPECT_NEAR(truth.getItem(i, j), m.axes.getItem(i, j), 0.05) << w.options << " " << degrees;
        }
    }
}

// Views the IMU's readings do not travel with are not taken for a camera
// turned. The room riding in a vehicle does not show the vehicle's
// accelerations, which the IMU feels: a quarter turn had fitted 132 patches
// against 1 for the axes as given, with a travel ten times as long as the
// stereo pair's depths give. A circuit's frames stamped 8 s late show a
// still start where the gyroscope reads the circuit's turn (0.21 rad/s): a
// quarter turn had fitted 181 patches against 3.
TEST(ViewTravel, AViewTheImuDoesNotTravelWithIsNotTakenForACameraTurned) {
    struct Walk {
        const char* options;
        int lateMs;
    };
    const Walk walks[] = {{"--seed 64137 --loop --size 320x240 --supersampling 1 --vehicle 0.94", 0},
                          {"--seed 6 --circuit --size 320x240 --supersampling 1", 8000}};
    for (const Walk& w : walks) {
        VkTest::TempDir dir;
        const std::string walk = dir.path("walk");
        ReplayTest::makeSequence(dir, walk, w.options);
        if (w.lateMs) ReplayTest::shiftCameraStamps(walk, w.lateMs);
        const Replay::TravelMistake m = Replay::travelMistakeOf(sequenceOf(walk), 0);
        EXPECT_FALSE(m.found) << w.options << ": " << m.degrees << " degrees, " << m.votes.mistaken
                              << " patches against " << m.votes.asGiven;
        const Replay::TravelClock clock = Replay::travelClockOf(sequenceOf(walk), 0);
        EXPECT_FALSE(clock.found) << w.options << ": " << clock.offsetMs << " ms, " << clock.votes.mistaken
                                  << " patches against " << clock.votes.asGiven;
    }
}

// Under a loop's steady turn the view turns alike at any offset; its travel
// from the still start does not, and tells the offset to the step tried,
// on one camera too (each patch's depth is the one its track fits).
TEST(ViewTravel, FramesStampedOffAreToldByTheTravelWithTheirOffset) {
    struct Walk {
        const char* options;
        std::vector<int> lateMs;
    };
    const Walk walks[] = {{"--seed 3 --loop --size 320x240 --supersampling 1", {200, -200, 100, 500}},
                          {"--seed 1 --circuit --motion-seconds 10 --size 320x240 --supersampling 1", {200, -500}},
                          {"--seed 3 --loop --size 320x240 --supersampling 1 --mono", {200, -200}}};
    for (const Walk& w : walks) {
        VkTest::TempDir dir;
        const std::string walk = dir.path("walk");
        ReplayTest::makeSequence(dir, walk, w.options);
        const Replay::TravelClock asRecorded = Replay::travelClockOf(sequenceOf(walk), 0);
        EXPECT_FALSE(asRecorded.found) << w.options << ": " << asRecorded.offsetMs << " ms";
        for (int late : w.lateMs) {
            const std::string shifted = copyOf(dir, walk, "late" + std::to_string(late + 1000));
            ReplayTest::shiftCameraStamps(shifted, late);
            const Replay::TravelClock m = Replay::travelClockOf(sequenceOf(shifted), 0);
            ASSERT_TRUE(m.found) << w.options << " " << late << " ms late: " << m.offsetMs << " ms, "
                                 << m.votes.mistaken << " patches against " << m.votes.asGiven;
            // A late stamp: the image was exposed before it.
            EXPECT_EQ(-late, m.offsetMs) << w.options;
            EXPECT_GE(m.votes.mistaken, 8 * m.votes.asGiven);
            // With the offset configured, nothing is left beyond it.
            const Replay::TravelClock configured =
                Replay::travelClockOf(sequenceOf(shifted), int64_t(m.offsetMs) * 1000000);
            EXPECT_FALSE(configured.found) << w.options << " " << late << ": " << configured.offsetMs << " ms more";
        }
    }
}

// Frames 200 ms late on a loop had put the default tracker 38 to 59 mm off
// at full quality; the recording is now refused.
TEST(ViewTravel, ALoopWhoseFramesAreStampedLateIsRefused) {
    VkTest::TempDir dir;
    const std::string walk = dir.path("walk");
    ReplayTest::makeSequence(dir, walk, "--seed 5 --loop --size 320x240 --supersampling 1");
    ReplayTest::shiftCameraStamps(walk, 200);
    ReplayTest::expectRefusedBeforeTheFirstFrame(
        dir, walk, "/cam0/data.csv: camera 0's frames look stamped 200 ms late against the IMU's clock: in ");
}

// On the loops so mistaken the default tracker had been 0.2 to 0.35 m off
// with nearly every pose at full quality; the recording is now refused.
TEST(ViewTravel, ALoopWithItsCamerasTurnedHalfRoundAboutTheVerticalIsRefused) {
    VkTest::TempDir dir;
    const std::string walk = dir.path("walk");
    ReplayTest::makeSequence(dir, walk, "--seed 5 --loop --size 320x240 --supersampling 1");
    const ReplayTest::Result taken =
        ReplayTest::runReplay(dir, {walk, dir.path("taken"), "--module", "replay_recorder"});
    EXPECT_EQ(0, taken.exitCode) << taken.err;
    turnedAboutTheVertical(walk, 180.0);
    ReplayTest::expectRefusedBeforeTheFirstFrame(
        dir, walk, "/cam0/sensor.yaml: T_BS's rotation looks half a turn off about the vertical: in ");
}

// Where the view's turns tell an offset, they fit a span of the offsets
// tried (a wobble 200 ms early had been named 150 to 300 ms early); the
// travel from the still start names the one within it.
TEST(ViewTravel, AWobbleStampedOffIsNamedItsOffsetNotASpan) {
    VkTest::TempDir dir;
    const std::string walk = dir.path("walk");
    ReplayTest::makeSequence(dir, walk, "--seed 5 --motion-seconds 6 --size 320x240 --supersampling 1");
    struct Case {
        int lateMs;
        const char* named;
    };
    const Case cases[] = {{-200, "200 ms early"}, {300, "300 ms late"}};
    for (const Case& c : cases) {
        const std::string shifted = copyOf(dir, walk, "late" + std::to_string(c.lateMs + 1000));
        ReplayTest::shiftCameraStamps(shifted, c.lateMs);
        ReplayTest::expectRefusedBeforeTheFirstFrame(
            dir, shifted,
            std::string("/cam0/data.csv: camera 0's frames look stamped ") + c.named + " against the IMU's clock: in ");
    }
}
