// The IMU term's record: the samples it takes on the IMU clock, the shared read
// position, the mean accelerometer reading, copying and copyResid.
#include "VIOCalib/imu/IMUConstraint.h"

#include "CaptureSet.h"
#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using AR::Common::TimeStamp;
using VIOCalib::IMUConstraint;
using VIOCalib::IMUData;

// The condition as the assertion reports it; the text must match the source expression character
// for character. It says that the sample just before the read position is not later than the
// term's start, or that the position is at either end of the stream.
const char* const kReadPosition =
    "lastIMUMeasIdx == 0 || lastIMUMeasIdx == source.measurements.size() || "
    "source.measurements[lastIMUMeasIdx - 1].timestamp <= t1_realigned";

// An eighth of a second is exactly 125000000 ns, so the times survive the conversion unchanged and
// the tests may compare doubles for equality.
TimeStamp at(double seconds) { return TimeStamp::fromNanoSeconds(uint64_t(std::llround(seconds * 1e9))); }

// Samples at the given times (multiples of 1/8 s, exact in binary), accelerometer
// x holding the sample's index.
IMUData stream(const std::vector<double>& times) {
    // The times must be given in ascending order, as nothing sorts them. The index in
    // accelerometer x lets a mean show which samples went into it.
    IMUData data;
    for (size_t i = 0; i < times.size(); ++i) {
        VIO::IMUMeasurement m;
        m.time = times[i];
        m.accel = VIO::V3(float(i), 1.0f, 2.0f);
        m.gyro = VIO::V3(0.0f, 0.0f, 0.0f);
        data.imuMeasurements.push_back(m);
    }
    return data;
}

struct Owner {
    // Holds the configuration and flags whose addresses each term receives, so an Owner must
    // outlive the terms it makes.
    Owner() : config() {}
    IMUConstraint make(const IMUData& data, double t1, double t2, double delta, uint32_t& idx) const {
        return IMUConstraint(data, at(t1), at(t2), delta, VIO::V3(0.0f, -9.79f, 0.0f), &useAllParams, &config,
                             &warning, idx);
    }
    std::vector<double> times(const IMUConstraint& c) const {
        std::vector<double> out;
        for (const VIO::IMUMeasurement& m : c.imuData.imuMeasurements) out.push_back(m.time);
        return out;
    }

    VIOCalib::CalibConfig config;
    bool useAllParams = true;
    // Mutable because make is const and still passes the address of this flag to the term.
    mutable bool warning = false;
};

TEST(IMUConstraintTest, IntervalIsHalfOpenOnTheImuClock) {
    const Owner o;
    const IMUData data = stream({0.875, 1.0, 1.125, 1.25, 1.375, 1.5, 1.625});
    uint32_t idx = 0;
    const IMUConstraint c = o.make(data, 1.0, 1.5, 0.0, idx);
    EXPECT_EQ(1.0, c.t1_realigned);
    EXPECT_EQ(1.5, c.t2_realigned);
    // The sample at 0.875 lies before the start and is skipped, the one exactly at 1.0 is taken
    // and the one exactly at 1.5 is not.
    EXPECT_EQ((std::vector<double>{1.0, 1.125, 1.25, 1.375}), o.times(c));
    // The sample at t2 is left for the next term.
    EXPECT_EQ(5u, idx);
    EXPECT_EQ(at(1.0), c.t1);

    // The offset moves both ends.
    uint32_t shifted = 0;
    // An offset of 0.125 s turns the interval 1.0 to 1.5 into 1.125 to 1.625 on the IMU clock, so
    // the samples with indices 2 to 5 are taken and the position stops at 6.
    const IMUConstraint d = o.make(data, 1.0, 1.5, 0.125, shifted);
    EXPECT_EQ(1.125, d.t1_realigned);
    EXPECT_EQ(1.625, d.t2_realigned);
    EXPECT_EQ((std::vector<double>{1.125, 1.25, 1.375, 1.5}), o.times(d));
    EXPECT_EQ(6u, shifted);
}

TEST(IMUConstraintTest, EarlySamplesAreConsumed) {
    const Owner o;
    const IMUData data = stream({0.25, 0.5, 0.75});
    uint32_t idx = 0;
    VkTest::LogCapture log;
    const IMUConstraint c = o.make(data, 1.0, 1.5, 0.0, idx);
    EXPECT_EQ(0u, c.numSamples());
    // Samples before the start are passed over for good: the position reaches the end of the
    // stream although the term took none.
    EXPECT_EQ(3u, idx);
    EXPECT_EQ(0, log.allAsserts());
}

TEST(IMUConstraintTest, BackToBackTermsShareTheReadPosition) {
    const Owner o;
    std::vector<double> times;
    for (int k = 0; k < 24; ++k) times.push_back(0.875 + k * 0.125);
    const IMUData data = stream(times);
    uint32_t idx = 0;
    VkTest::LogCapture log;
    // Each frame time coincides with a sample, so each term must begin with the sample that the
    // term before it left unread.
    const double frames[] = {1.0, 1.375, 2.0, 2.5, 3.125};
    std::vector<double> all;
    for (size_t f = 0; f + 1 < sizeof(frames) / sizeof(frames[0]); ++f) {
        const IMUConstraint c = o.make(data, frames[f], frames[f + 1], 0.0, idx);
        const std::vector<double> got = o.times(c);
        // A fatal check, because front and back are undefined on an empty vector.
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(frames[f], got.front());
        EXPECT_LT(got.back(), frames[f + 1]);
        all.insert(all.end(), got.begin(), got.end());
    }
    EXPECT_EQ(0, log.allAsserts());
    // Every sample from the first frame to the last, each once.
    const std::vector<double> expected(times.begin() + 1, times.begin() + 18);
    // The expected range runs from index 1 (1.0 s) to index 17 (3.0 s). The sample at 3.125 s
    // equals the last frame's time and stays unread.
    EXPECT_EQ(expected, all);
}

TEST(IMUConstraintTest, ReadPositionAfterTheStartIsReported) {
    const Owner o;
    const IMUData data = stream({1.0, 1.125, 1.25, 1.375, 1.5});
    // The sample before index 3 is at 1.25 s, later than the start at 1.0 s, so the condition is
    // broken. The position is not moved back: the term takes only the sample at 1.375 s.
    uint32_t idx = 3;
    VkTest::LogCapture log;
    const IMUConstraint c = o.make(data, 1.0, 1.5, 0.0, idx);
    EXPECT_EQ(1, log.asserts(kReadPosition));
    EXPECT_EQ((std::vector<double>{1.375}), o.times(c));
    EXPECT_EQ(4u, idx);
    // At the end of the stream, or before its start, nothing is reported.
    uint32_t end = 5;
    o.make(data, 1.0, 1.5, 0.0, end);
    // The sample before index 1 is at 1.0 s, equal to the start, which the condition still allows.
    uint32_t start = 1;
    o.make(data, 1.0, 1.5, 0.0, start);
    EXPECT_EQ(1, log.allAsserts());
}

TEST(IMUConstraintTest, MeanAccelerometerReading) {
    const Owner o;
    const IMUData data = stream({1.0, 1.125, 1.25, 1.375});
    uint32_t idx = 0;
    const IMUConstraint c = o.make(data, 1.0, 2.0, 0.0, idx);
    const VIO::V3 mean = c.averageAccelMeas();
    // The indices 0 to 3 average to 1.5, so all four samples went into the mean.
    EXPECT_EQ(1.5f, mean.getItem(0));
    EXPECT_EQ(1.0f, mean.getItem(1));
    EXPECT_EQ(2.0f, mean.getItem(2));

    IMUData zeros = stream({1.0, 1.125});
    for (VIO::IMUMeasurement& m : zeros.imuMeasurements) m.accel = VIO::V3(0.0f, 0.0f, 0.0f);
    uint32_t zidx = 0;
    const IMUConstraint z = o.make(zeros, 1.0, 2.0, 0.0, zidx);
    VkTest::LogCapture log;
    const VIO::V3 zero = z.averageAccelMeas();
    // Readings that sum to zero raise the assertion, and the mean still comes back as zeros, not
    // as NaN.
    EXPECT_EQ(1, log.asserts("AR::Math::squaredNorm(total) > 0"));
    for (size_t k = 0; k < 3; ++k) EXPECT_EQ(0.0f, zero.getItem(k));
}

TEST(IMUConstraintTest, CopiesOwnTheirSamples) {
    const Owner o;
    const IMUData data = stream({1.0, 1.125, 1.25, 1.375, 1.5, 1.625});
    uint32_t idx = 0;
    const IMUConstraint a = o.make(data, 1.0, 1.625, 0.0, idx);
    uint32_t other = 0;
    // With the offset this interval becomes 1.75 to 1.875, past the last sample, so b starts empty
    // and the assignment below must replace its times and its samples.
    IMUConstraint b = o.make(data, 1.5, 1.625, 0.25, other);
    b = a;
    EXPECT_EQ(a.t1, b.t1);
    EXPECT_EQ(a.t1_realigned, b.t1_realigned);
    EXPECT_EQ(a.t2_realigned, b.t2_realigned);
    EXPECT_EQ(a.useAllParams, b.useAllParams);
    EXPECT_EQ(a.config, b.config);
    EXPECT_EQ(a.gravityWarningIssued, b.gravityWarningIssued);
    ASSERT_EQ(5u, b.numSamples());
    // The samples lie in separate storage, while the pointers to the configuration and flags
    // compared above are shared with the original.
    EXPECT_NE(a.imuData.imuMeasurements.begin(), b.imuData.imuMeasurements.begin());
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(a.imuData.imuMeasurements[i].time, b.imuData.imuMeasurements[i].time);

    AR::Common::Vector<IMUConstraint> store;
    store.reserve(2);
    store.push_back(a);
    store.push_back(b);
    EXPECT_EQ(5u, store[1].numSamples());
}

TEST(IMUConstraintTest, FirstNonZeroAndLatestResidual) {
    IMUConstraint::ResidualVector first(AR::Math::ZeroVector(15)), last(AR::Math::ZeroVector(15)),
        src(AR::Math::ZeroVector(15));
    src.getItem(3) = -2.0f;
    VIOCalib::copyResid(src, first, last);
    EXPECT_EQ(-2.0f, first.getItem(3));
    EXPECT_EQ(-2.0f, last.getItem(3));
    IMUConstraint::ResidualVector next(AR::Math::ZeroVector(15));
    next.getItem(14) = 5.0f;
    VIOCalib::copyResid(next, first, last);
    EXPECT_EQ(-2.0f, first.getItem(3));
    // The choice is made for the vector as a whole: first already holds a non-zero residual, so
    // the 5 at index 14 is not added to it.
    EXPECT_EQ(0.0f, first.getItem(14));
    // The latest residual is overwritten completely, so its earlier -2 gives way to the new zero.
    EXPECT_EQ(0.0f, last.getItem(3));
    EXPECT_EQ(5.0f, last.getItem(14));
}

}  // namespace
