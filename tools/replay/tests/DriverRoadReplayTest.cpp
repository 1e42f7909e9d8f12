// The replay on the driver road (--road driver): the sample through the sensor
// driver with the production library behind it gives the trajectory error of the
// direct road, and the IMU-rate trajectory of the driver's pose ring beside it.
#include "ReplayTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <sstream>

namespace {

// The sample's trajectory error.
std::string trajectoryError(const VkTest::TempDir& dir, const std::string& tum) {
    return ReplayTest::trajectoryError(dir, REPLAY_SAMPLE_DIR, tum);
}

// The ATE RMSE of the script's result (metres).
double ateOf(const std::string& result) {
    const size_t at = result.find("ATE RMSE: ");
    EXPECT_NE(std::string::npos, at) << result;
    return at == std::string::npos ? 1e9 : std::stod(result.substr(at + 10));
}

// The IMU pairs the summary counts, and those it counts as not successful.
void summaryCounts(const std::string& out, size_t& pairs, size_t& refused) {
    const size_t at = out.find(" IMU pairs; not successful: ");
    ASSERT_NE(std::string::npos, at) << out;
    pairs = std::stoul(out.substr(out.rfind(", ", at) + 2));
    const size_t frames = out.find(" frames, ", at);
    ASSERT_NE(std::string::npos, frames) << out;
    refused = std::stoul(out.substr(frames + 9));
}

// The largest distance between a frame pose and the driver ring's pose nearest
// the frame's time (which carries the time offset estimated; half the IMU's
// 5 ms interval at most), over the frames compared.
double largestGapToTheRing(const std::string& out, size_t& compared) {
    const std::map<int64_t, VkSequence::PoseD> frames = ReplayTest::readTum(out + "/trajectory.tum");
    const std::map<int64_t, VkSequence::PoseD> imuRate = ReplayTest::readTum(out + "/trajectory-imu.tum");
    double largest = 0.0;
    compared = 0;
    for (const auto& [t, frame] : frames) {
        auto hr = imuRate.lower_bound(t);
        if (hr != imuRate.begin() && (hr == imuRate.end() || hr->first - t > t - std::prev(hr)->first)) --hr;
        if (hr == imuRate.end() || std::llabs(hr->first - t) > 2500000) continue;
        const double d[3] = {hr->second.t[0] - frame.t[0], hr->second.t[1] - frame.t[1], hr->second.t[2] - frame.t[2]};
        largest = std::max(largest, std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]));
        ++compared;
    }
    return largest;
}

}  // namespace

TEST(ReplayDriverRoad, ARoadOtherThanDirectOrDriverIsABadCommandLine) {
    VkTest::TempDir dir;
    const ReplayTest::Result run = ReplayTest::runReplay(dir, {"a", "b", "--road", "device"});
    EXPECT_EQ(2, run.exitCode);
    EXPECT_EQ(0u, run.err.find("replay: --road takes direct or driver, not \"device\"\n")) << run.err;
}

#ifdef REPLAY_SAMPLE_TEST

TEST(ReplayDriverRoad, TheSampleOnTheDriverRoadHasTheDirectRoadsErrorAndAnImuRateTrajectory) {
    VkTest::TempDir dir;
    const ReplayTest::Result direct = ReplayTest::runReplay(dir, {REPLAY_SAMPLE_DIR, dir.path("direct")});
    ASSERT_EQ(0, direct.exitCode) << direct.err;
    const ReplayTest::Result driver =
        ReplayTest::runReplay(dir, {"--road", "driver", REPLAY_SAMPLE_DIR, dir.path("driver")});
    ASSERT_EQ(0, driver.exitCode) << driver.err;

    const std::string error = trajectoryError(dir, dir.path("driver/trajectory.tum"));
    EXPECT_EQ(trajectoryError(dir, dir.path("direct/trajectory.tum")), error);
    EXPECT_LT(ateOf(error), 0.05) << error;
    EXPECT_FALSE(std::filesystem::exists(dir.path("direct/trajectory-imu.tum")));

    // One line per IMU pair that gave a pose (all at a quality above 0 on the sample), at its time, in order.
    size_t pairs = 0, refused = 0;
    summaryCounts(driver.out, pairs, refused);
    const std::vector<std::string> lines = ReplayTest::readLines(dir.path("driver/trajectory-imu.tum"));
    ASSERT_EQ(pairs - refused + 1, lines.size());
    EXPECT_EQ("# timestamp x y z qx qy qz qw", lines[0]);
    std::vector<std::string> imuRows = ReplayTest::readLines(std::string(REPLAY_SAMPLE_DIR) + "/mav0/imu0/data.csv");
    ASSERT_EQ(pairs + 1, imuRows.size());
    for (size_t i = 1; i < lines.size(); ++i) {
        // The k-th pose after the refused pairs is the row's: "1700000000.115000000" of 1700000000115000000.
        const std::string row = imuRows[refused + i].substr(0, imuRows[refused + i].find(','));
        EXPECT_EQ(row.substr(0, row.size() - 9) + "." + row.substr(row.size() - 9),
                  lines[i].substr(0, lines[i].find(' ')))
            << i;
    }
    const std::string imuError = trajectoryError(dir, dir.path("driver/trajectory-imu.tum"));
    EXPECT_LT(ateOf(imuError), 0.05) << imuError;
}

// A head turning in place (seqgen --turn-in-place: the IMU still, the cameras
// a few centimetres from it): the IMU-rate pose of the driver's ring keeps
// with the frame poses, which are within millimetres of the truth. Its
// correction, which hides the change at each frame's take-over, was bled off
// only while the device moves faster than 7 cm/s; turning in place it took in
// every frame's change, and the IMU-rate pose drifted 41 mm from the frame
// poses in 30 s (here; 93 mm on a 640 x 480 walk of 60 s).
TEST(ReplayDriverRoad, TurningInPlaceTheImuRatePoseKeepsWithTheFramePoses) {
    VkTest::TempDir dir;
    const std::string walk = dir.path("walk");
    ReplayTest::makeSequence(dir, walk,
                             "--seed 5 --size 320x240 --supersampling 1 --motion-seconds 30 --turn-in-place");
    const ReplayTest::Result run = ReplayTest::runReplay(dir, {"--road", "driver", walk, dir.path("out")});
    ASSERT_EQ(0, run.exitCode) << run.err;
    size_t compared = 0;
    const double largest = largestGapToTheRing(dir.path("out"), compared);
    EXPECT_GT(compared, 590u);
    EXPECT_LT(largest, 0.015);
    const std::string imuError = ReplayTest::trajectoryError(dir, walk, dir.path("out/trajectory-imu.tum"));
    EXPECT_LT(ateOf(imuError), 0.008) << imuError;
    const std::string frameError = ReplayTest::trajectoryError(dir, walk, dir.path("out/trajectory.tum"));
    EXPECT_LT(ateOf(frameError), 0.005) << frameError;
}

// The slice-map tracker's filter does not estimate gravity, and gives its
// high-rate pose in its own frame; its frame poses took the gravity
// alignment, and on the driver road the two streams were a quarter turn apart
// (on a 320 x 240 circuit 3729 of 3740 IMU-rate poses at quality above 0.5
// more than 10 cm from the truth, up to 2.1 m). Both are in the filter's frame.
TEST(ReplayDriverRoad, TheSliceMapTrackersImuRatePoseKeepsWithItsFramePoses) {
    VkTest::TempDir dir;
    const std::string walk = dir.path("walk");
    ReplayTest::makeSequence(dir, walk, "--seed 5 --size 320x240 --supersampling 1 --motion-seconds 8");
    const ReplayTest::Result run =
        ReplayTest::runReplay(dir, {"--road", "driver", "--tracker", "slice-map", walk, dir.path("out")});
    ASSERT_EQ(0, run.exitCode) << run.err;
    size_t compared = 0;
    const double largest = largestGapToTheRing(dir.path("out"), compared);
    EXPECT_GT(compared, 150u);
    EXPECT_LT(largest, 0.015);
    const std::string imuError = ReplayTest::trajectoryError(dir, walk, dir.path("out/trajectory-imu.tum"));
    EXPECT_LT(ateOf(imuError), 0.01) << imuError;
}

#endif
