// The KPI record: names and zeros at construction, the snapshot into the value
// vectors, the "SENSORS_KPI" line, the 33-float extract and the time stamp.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "AR/Common/Time.h"
#include "VIO/common/KPI.h"
#include "VkTest/LogCapture.h"
#include "VkTest/PinnedClock.h"

namespace {

TEST(KPI, ConstructedWithZerosAndTheNamesInOrder) {
    VIO::KPI kpi;
    ASSERT_EQ(32u, kpi.getTimingValues().size());
    ASSERT_EQ(46u, kpi.getCountingValues().size());
    ASSERT_EQ(32u, kpi.getTimingNames().size());
    ASSERT_EQ(46u, kpi.getCountingNames().size());
    for (uint32_t i = 0; i < 32; ++i) EXPECT_EQ(0.0f, kpi.getTimingValues()[i]);
    for (uint32_t i = 0; i < 46; ++i) EXPECT_EQ(0, kpi.getCountingValues()[i]);
    // Names and values are matched by position alone, so a name that moves would label another
    // statistic. The samples include the first and last entry of both lists, which catches a shift
    // anywhere before the end.
    const struct {
        bool timing;
        uint32_t index;
        const char* name;
    } cases[] = {{true, 0, "IMU Predict"},
                 {true, 3, "Sensor Propagate"},
                 {true, 16, "Update Total"},
                 {true, 21, "Predict Map Feature Locations"},
                 {true, 31, "Stereo Matching new Keypoints"},
                 {false, 0, "Tracked Image Points"},
                 {false, 6, "IMU Measurements"},
                 {false, 25, "IS Features"},
                 {false, 44, "mapFeatScoreZero"},
                 {false, 45, "mapFeatScoreRelativeLevel"}};
    for (const auto& c : cases) {
        const auto& names = c.timing ? kpi.getTimingNames() : kpi.getCountingNames();
        EXPECT_STREQ(c.name, names[c.index].c_str()) << c.index;
    }
}

TEST(KPI, SnapshotTakesEachStatisticAtItsIndex) {
    VIO::KPI kpi;
    VIO::KPI::Stats& s = kpi.getStats();
    // The timing values repeat their index, 3.5 belonging at 3 and 31.5 at 31, so a swapped pair
    // shows up at once.
    s.sensorPropagate = 3.5f;
    s.stereoMatchingNewKeypoints = 31.5f;
    s.updateEKFRightFeatIS = 19.5f;
    s.trackedImagePoints = 120;
    s.isFeatures = 25;
    // The counting values are integers, so this flag is stored as 1.
    s.mapFeatScoreZero = true;
    s.mapFeatScoreRelativeLevel = 45;
    s.timePostTrack = 99.0f;  // in the line only
    kpi.updateStatVectors();
    EXPECT_EQ(3.5f, kpi.getTimingValues()[3]);
    EXPECT_EQ(31.5f, kpi.getTimingValues()[31]);
    EXPECT_EQ(19.5f, kpi.getTimingValues()[19]);
    EXPECT_EQ(120, kpi.getCountingValues()[0]);
    EXPECT_EQ(25, kpi.getCountingValues()[25]);
    EXPECT_EQ(1, kpi.getCountingValues()[44]);
    EXPECT_EQ(45, kpi.getCountingValues()[45]);
    // The sum proves that the 29 other timings are still zero and that the 99 in timePostTrack did
    // not slip in. Multiples of one half add up exactly in a float, so the comparison can be
    // exact.
    float sum = 0.0f;
    for (uint32_t i = 0; i < 32; ++i) sum += kpi.getTimingValues()[i];
    EXPECT_EQ(3.5f + 31.5f + 19.5f, sum);
    // Nothing accumulates: the next snapshot holds the next frame.
    s.trackedImagePoints = 7;
    kpi.updateStatVectors();
    EXPECT_EQ(7, kpi.getCountingValues()[0]);
}

TEST(KPI, ClearStatsGivesWhatAFreshRecordHolds) {
    VIO::KPI kpi;
    VIO::KPI::Stats& s = kpi.getStats();
    // The 33 extract positions, and every other kind of field besides.
    float buffer[VIO::KPI::NumBufferFloats];
    // Values start at 1 so that no position holds the zero it should have after clearing. Reading
    // them through the buffer fills the 33 extract fields in one call; fields outside the extract
    // are set by hand below.
    for (unsigned k = 0; k < VIO::KPI::NumBufferFloats; ++k) buffer[k] = float(k + 1);
    ASSERT_TRUE(kpi.readStatsFromBuffer(buffer, sizeof(buffer)));
    s.vioTotalTime = 22.0f;
    s.stereoMatchingNewKeypoints = 31.0f;
    s.isFeatures = 25;
    s.inliersUsedForUpdateR = 43;
    s.mapFeatScoreRelativeLevel = 45;
    s.mapFeatScoreZero = true;
    s.timePostTrack = 9.0f;
    s.reserved0 = 1;
    s.reserved1 = s.reserved2 = s.reserved3 = s.reserved4 = 2;
    s.reserved5 = s.reserved6 = s.reserved7 = s.reserved8 = 3;
    s.text = "a";
    s.text2 = "b";
    for (int id = 0; id < 40; ++id) s.ids.insert(id);

    kpi.clearStats();
    // Comparing with a newly built record, instead of with literal zeros, keeps the test valid if
    // a default value changes.
    const VIO::KPI::Stats fresh;
    for (unsigned i = 0; i < VIO::KPI::NumTimings; ++i)
        EXPECT_EQ(VIO::KPI::timingOf(fresh, i), VIO::KPI::timingOf(s, i)) << "timing " << i;
    for (unsigned i = 0; i < VIO::KPI::NumCounts; ++i)
        EXPECT_EQ(VIO::KPI::countOf(fresh, i), VIO::KPI::countOf(s, i)) << "count " << i;
    EXPECT_EQ(fresh.timePostTrack, s.timePostTrack);
    const uint32_t reserved[] = {uint32_t(s.reserved1), uint32_t(s.reserved2), uint32_t(s.reserved3),
                                 uint32_t(s.reserved4), uint32_t(s.reserved5), uint32_t(s.reserved6),
                                 uint32_t(s.reserved7), uint32_t(s.reserved8), s.reserved0};
    for (uint32_t word : reserved) EXPECT_EQ(0u, word);
    EXPECT_TRUE(s.text.empty());
    EXPECT_TRUE(s.text2.empty());
    EXPECT_EQ(0u, s.ids.size());
    // The emptied set takes ids again.
    EXPECT_TRUE(s.ids.insert(7).second);
    EXPECT_TRUE(s.ids.find(7) != s.ids.end());
    EXPECT_TRUE(s.ids.find(8) == s.ids.end());
}

TEST(KPI, LineStartsWithTheTagAndHoldsTheValuesInColumnOrder) {
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_DEBUG);
    // The column header is logged once per process, so the mark is cleared to make it appear here
    // whatever ran before.
    VIO::KPI::resetHeaderForTesting();
    VIO::KPI kpi;
    VIO::KPI::Stats& s = kpi.getStats();
    s.trackedImagePoints = 120;
    s.sensorPropagate = 1.234f;
    s.imuMeasurements = 40;
    kpi.writeStats();
    // Nine timings with two decimals come first, then six counts: 1.234 is printed as 1.23 and the
    // 40 closes the line.
    EXPECT_EQ("SENSORS_KPI:1.23,0.00,0.00,0.00,0.00,0.00,0.00,0.00,0.00,120,0,0,0,0,40",
              std::string(kpi.getLine().c_str()));
    kpi.writeStats();
    const std::string header =
        "DEBUG: SENSORS_KPI:timeSensorPropagate,timeKeypointMatching,timeCameraUpdate,timeTrackOutOfStateFeat,"
        "timeGN,timeSWupt,timeKeypointDetection,timePostTrack,timeUpdateTotal,numTrackedImagePoints,"
        "numStateFeaturesBeforeAddition,numKeypointsMatching,numKeypointsDetected,numSWUpdateMeas,"
        "numInertialMeasurements";
    const std::vector<std::string> m = log.messages();
    // Two writes give three messages: the header, then the line twice.
    ASSERT_EQ(3u, m.size());
    EXPECT_EQ(header, m[0]);
    EXPECT_EQ("DEBUG: " + std::string(kpi.getLine().c_str()), m[1]);
    EXPECT_EQ(m[1], m[2]);
}

TEST(KPI, HeaderMarkIsSetEvenWhenDebugLinesAreOff) {
    VIO::KPI::resetHeaderForTesting();
    VIO::KPI kpi;
    {
        // At this level the debug messages are dropped, but the line itself is still built and the
        // header mark is still set. The inner scope ends this capture before the next one starts.
        VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_WARNING);
        kpi.writeStats();
        EXPECT_TRUE(quiet.messages().empty());
        EXPECT_EQ(0, std::string(kpi.getLine().c_str()).find("SENSORS_KPI:0.00"));
    }
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_DEBUG);
    kpi.writeStats();
    EXPECT_EQ(1u, log.messages().size());
    // The header was used up while it was filtered out, so turning debug output on later shows
    // values without column names until the mark is reset.
    EXPECT_EQ(0, log.count("timeSensorPropagate"));
}

// Position k of the extract, as the record says it.
float expectedExtract(const VIO::KPI::Stats& s, unsigned k) {
    // The extract interleaves blocks of both lists: positions 0-16 are timings 0-16, 17-23 are
    // counts 0-6, 24-27 are timings 17-20, 28-31 are counts 7-10, and 32 is timing 21. Position
    // 29, for example, is count 29 - 21 = 8. The order is shared by writing and reading, so both
    // must change together.
    if (k < 17) return VIO::KPI::timingOf(s, k);
    if (k < 24) return float(VIO::KPI::countOf(s, k - 17));
    if (k < 28) return VIO::KPI::timingOf(s, k - 7);
    if (k < 32) return float(VIO::KPI::countOf(s, k - 21));
    return VIO::KPI::timingOf(s, 21);
}

TEST(KPI, ExtractFitsIn132BytesAndNotIn128) {
    VIO::KPI kpi;
    VIO::KPI::Stats& s = kpi.getStats();
    s.imuPredict = 0.5f;
    s.updateTotal = 16.5f;
    s.stereoMatchingIS = 17.5f;
    s.updateEKFLeftFeatIS = 20.5f;
    s.predictMapFeatureLocations = 21.5f;
    s.trackedImagePoints = 100;
    s.imuMeasurements = 6;
    s.stereoMatchIS = 7;
    s.osFeatTracked = 10;
    s.vioTotalTime = 22.0f;  // not in the extract
    s.isFeatures = 25;       // not in the extract

    float buffer[34];
    // The -1 marks floats that were not written, and the 34th float shows whether a full write
    // runs past its end.
    for (float& f : buffer) f = -1.0f;
    // 128 bytes hold 32 of the 33 floats. The write fills those 32 and returns 0, so a result of 0
    // does not mean that the buffer is unchanged.
    EXPECT_EQ(0u, kpi.writeStatsToBuffer(buffer, 128));
    for (unsigned k = 0; k < 32; ++k) EXPECT_EQ(expectedExtract(s, k), buffer[k]) << k;
    EXPECT_EQ(-1.0f, buffer[32]);

    EXPECT_EQ(33u, kpi.writeStatsToBuffer(buffer, 132));
    EXPECT_EQ(21.5f, buffer[32]);
    EXPECT_EQ(-1.0f, buffer[33]);
    const struct {
        unsigned position;
        float value;
    } known[] = {{0, 0.5f}, {16, 16.5f}, {17, 100.0f}, {23, 6.0f}, {24, 17.5f}, {27, 20.5f}, {28, 7.0f}, {31, 10.0f}};
    // These literal positions do not depend on expectedExtract, so a mistake in that mapping can't
    // hide an equal mistake in the record.
    for (const auto& c : known) EXPECT_EQ(c.value, buffer[c.position]) << c.position;

    VIO::KPI other;
    EXPECT_TRUE(other.readStatsFromBuffer(buffer, 132));
    for (unsigned k = 0; k < 33; ++k) EXPECT_EQ(buffer[k], expectedExtract(other.getStats(), k)) << k;
    // Fields outside the extract are lost on the way through the buffer and keep the defaults of
    // the receiving record.
    EXPECT_EQ(0.0f, other.getStats().vioTotalTime);
    EXPECT_EQ(0, other.getStats().isFeatures);
}

TEST(KPI, ReadTruncatesCountsAndStopsAtTheFirstPositionThatDoesNotFit) {
    float buffer[33] = {};
    // Counts are cut towards zero, not rounded: 12.9 becomes 12 and -3.7 becomes -3.
    buffer[17] = 12.9f;
    buffer[18] = -3.7f;
    buffer[31] = 5.0f;
    buffer[32] = 8.0f;
    VIO::KPI kpi;
    // A short buffer returns false only after the 32 positions that fit have been stored, so the
    // record is partly updated and a caller that needs all or nothing must check the size first.
    EXPECT_FALSE(kpi.readStatsFromBuffer(buffer, 128));
    EXPECT_EQ(12, kpi.getStats().trackedImagePoints);
    EXPECT_EQ(-3, kpi.getStats().stateFeaturesBeforeAddition);
    EXPECT_EQ(5, kpi.getStats().osFeatTracked);
    EXPECT_EQ(0.0f, kpi.getStats().predictMapFeatureLocations);
    EXPECT_TRUE(kpi.readStatsFromBuffer(buffer, 132));
    EXPECT_EQ(8.0f, kpi.getStats().predictMapFeatureLocations);
}

TEST(KPI, TimeStampIsMinutesSecondsAndMillisecondsSinceStartUp) {
    // The clock is pinned 0.1 ms past each instant, so that rounding of the
    // start-up time cannot pull the reading below the millisecond.
    const uint64_t startUs = uint64_t(std::llround(AR::Common::Time::getStartupTime() * 1e6));
    // 3725250000 us is 3725.25 s, or 62 minutes and 5.25 seconds. Minutes run on past 59 because
    // the text has no hours.
    VkTest::PinnedClock clock(startUs + 3725250000ull + 100ull);
    VIO::KPI kpi;
    // The result equals the length of the text, nine characters for "62:05.250".
    EXPECT_EQ(9, kpi.getTimeStamp());
    EXPECT_STREQ("62:05.250", kpi.getTimeStampText());
    clock.set(startUs + 59999000ull + 100ull);
    // The text is refreshed by this call, not by getTimeStampText, so it has to come first after
    // the clock moves.
    kpi.getTimeStamp();
    EXPECT_STREQ("00:59.999", kpi.getTimeStampText());
}

}  // namespace
