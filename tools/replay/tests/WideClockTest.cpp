#include "WideClock.h"

#include "ReplayTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

// A wobble of 15 s on one camera, its stamps 8 s late or early: the view's
// change follows the gyroscope's rate at the offset, within the search's
// 20 ms steps; the recording as made shows no offset that far, and the
// replay refuses the shifted ones naming the offset.
TEST(WideClock, FramesStampedSecondsApartAreToldByTheViewsChange) {
    VkTest::TempDir dir;
    const std::string made = dir.path("made");
    ReplayTest::makeSequence(dir, made, "--seed 31 --size 320x240 --supersampling 1 --motion-seconds 14 --mono");
    Replay::Sequence sequence;
    Replay::ReplayError error;
    ASSERT_TRUE(Replay::readSequence(made, 1, sequence, error)) << error.text();
    EXPECT_FALSE(Replay::wideClockOf(sequence, 0).found);
    for (const int shiftMs : {8000, -8000}) {
        SCOPED_TRACE(shiftMs);
        const std::string walk = dir.path("shifted" + std::to_string(shiftMs));
        std::filesystem::copy(made, walk, std::filesystem::copy_options::recursive);
        ReplayTest::shiftCameraStamps(walk, shiftMs);
        ASSERT_TRUE(Replay::readSequence(walk, 1, sequence, error)) << error.text();
        const Replay::WideClock wide = Replay::wideClockOf(sequence, 0);
        ASSERT_TRUE(wide.found);
        // Stamped late: exposed before the stamp, at a negative offset.
        EXPECT_NEAR(-shiftMs, wide.offsetMs, 60);
        EXPECT_GT(wide.agreement, 0.5);
        const ReplayTest::Result run =
            ReplayTest::runReplay(dir, {walk, dir.path("out"), "--module", "replay_recorder"});
        EXPECT_EQ(1, run.exitCode) << run.err;
        const std::string said = "/mav0/cam0/data.csv: camera 0's frames look stamped ";
        const size_t at = run.err.find(said);
        ASSERT_NE(std::string::npos, at) << run.err;
        const int ms = std::atoi(run.err.c_str() + at + said.size());
        EXPECT_NEAR(8000, ms, 60) << run.err;
        EXPECT_NE(std::string::npos,
                  run.err.find(shiftMs > 0 ? " ms late against the IMU's clock" : " ms early against the IMU's clock"))
            << run.err;
    }
}

// An IMU row stamped years on (a corrupt stamp) had stalled the check, which
// tried every 20 ms shift up to it; a gap of over a second gives no rate,
// and the shifts tried are those that put the frames within a run of
// readings: the offset is found as without the row.
TEST(WideClock, AReadingStampedYearsOnLeavesTheOffsetFound) {
    VkTest::TempDir dir;
    const std::string walk = dir.path("walk");
    ReplayTest::makeSequence(dir, walk, "--seed 31 --size 320x240 --supersampling 1 --motion-seconds 14 --mono");
    ReplayTest::shiftCameraStamps(walk, 8000);
    Replay::Sequence sequence;
    Replay::ReplayError error;
    ASSERT_TRUE(Replay::readSequence(walk, 1, sequence, error)) << error.text();
    Replay::ImuRow far = sequence.imuRows.back();
    far.timeNs += int64_t(3) * 365 * 24 * 3600 * 1000000000LL;
    sequence.imuRows.push_back(far);
    const Replay::WideClock wide = Replay::wideClockOf(sequence, 0);
    ASSERT_TRUE(wide.found);
    EXPECT_NEAR(-8000, wide.offsetMs, 60);
}
