#include "TrackerInterface/HeadTrackerFactory.h"
#include "TrackerInterface/HeadTrackerInterface.h"

#include "AR/Common/Image.h"
#include "AR/Common/PixelFormat.h"
#include "VkTest/ImuSample.h"
#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>

namespace {

const int64_t kMs = 1000000;
const int64_t kS = 1000000000;

// The two overrides write 1.5 into the pose and 0.75 into the pose quality, so a test can tell
// from the output whether a call got past the shared checks. The kind tells the factory tests
// which creation function made the object.
class CountingTracker : public TrackerInterface::HeadTrackerInterface {
public:
    explicit CountingTracker(int kind = 0) : kind(kind) {}
    int kind;
    int imuCalls = 0;
    int cameraCalls = 0;

protected:
    bool imuUpdate_int(const AR::Common::SensorMeasurement<float>&, const AR::Common::SensorMeasurement<float>&,
                       VIO::HRpose& pose) override {
        ++imuCalls;
        pose.Tsb.getItem(0) = 1.5f;
        return true;
    }
    bool cameraUpdate_int(const VIO::ImgPtrVector&, VIO::TrackingStatus& status) override {
        ++cameraCalls;
        status.pose_quality = 0.75f;
        return true;
    }
};

// Sends a correctly ordered pair with one stamp for both sensors, so the accelerometer and
// gyroscope difference is 0. The values come out as 0.5, 1, 1.5 for the gyroscope and 0.25, 0.5,
// 0.75 for the accelerometer, which the expected log lines rely on.
bool pair(TrackerInterface::HeadTrackerInterface& t, int64_t time) {
    VIO::HRpose pose;
    return t.imuUpdate(VkTest::imuSample(time, AR::Common::SENSOR_GYRO, 0.5f, 2 * 0.5f, 3 * 0.5f),
                       VkTest::imuSample(time, AR::Common::SENSOR_ACCELEROMETER, 0.25f, 2 * 0.25f, 3 * 0.25f), pose);
}

// Wraps a 4 by 2 grey image with the given time stamp. The set is handed the address of the image
// member and is declared after it, so it is destroyed first; keep that order and do not move a
// Frame once it is built.
struct Frame {
    explicit Frame(int64_t t) {
        source = AR::Common::Image::create(AR::Common::Image::Size(4, 2), AR::Common::PIXEL_FORMAT_GRAYSCALE, pixels, 4);
        image.set(source.get());
        image.setDataTimestamp(AR::Common::TimeStamp::fromNanoSeconds(static_cast<uint64_t>(t)));
        set.addImage(0, &image);
    }
    unsigned char pixels[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    AR::Common::SmartPtr<AR::Common::Image> source;
    AR::CV::Image<unsigned char> image;
    VIO::ImgPtrVector set{1};
};

std::unique_ptr<AR::Common::ConfigNode> tree(const char* xml) {
    std::unique_ptr<AR::Common::ConfigNode> node(new AR::Common::ConfigNode());
    // A failed expectation marks the test as failed but does not stop it, so the caller still gets
    // a node.
    EXPECT_TRUE(node->setFromXMLString(xml));
    return node;
}

}  // namespace

TEST(HeadTrackerInterface, EveryPairIsLoggedWithFrequencyOne) {
    CountingTracker t;
    auto config = tree("<C><TrackerInterface loggingFrequency=\"1\"/></C>");
    ASSERT_TRUE(t.initTimestampValidation(*config));
    EXPECT_EQ(1, t.getLoggingFrequency());
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_VERBOSE, 0);
    ASSERT_TRUE(pair(t, 5 * kS));
    ASSERT_TRUE(pair(t, 5 * kS + 1 * kMs));
    // Only the first pair carries this stamp, so the exact line appears once. The prefix count
    // below it covers both pairs, and the pose line is identical for both because the tracker
    // writes the same pose each time.
    EXPECT_EQ(1, log.countExactly("Gyro, <Data x=0.50000 y=1.00000 z=1.50000 timestamp='5000000000'/>, Accel, <Data "
                                  "x=0.25000 y=0.50000 z=0.75000 timestamp='5000000000'/>"));
    EXPECT_EQ(2, log.countStartingWith("Gyro, <Data"));
    EXPECT_EQ(2, log.countExactly("imuUpdate(): pose: t=[1.5000 0.0000 0.0000]; r=[1.0000 0.0000 0.0000; 0.0000 1.0000 "
                                  "0.0000; 0.0000 0.0000 1.0000]"));
    EXPECT_EQ(2, t.imuCalls);
}

TEST(HeadTrackerInterface, DefaultFrequencyLogsEveryThousandthPair) {
    CountingTracker t;
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_VERBOSE, 0);
    // The 1 ms steps stay under the 10 ms gap limit, and with no camera frame the stamps are not
    // compared. Pairs 0, 1000 and 2000 are logged, hence 3 lines from 2001 pairs; pair 1000 is
    // stamped 1 s + 1000 ms, the 2000000000 looked for below.
    for (int i = 0; i < 2001; ++i) ASSERT_TRUE(pair(t, kS + i * kMs));
    EXPECT_EQ(3, log.countStartingWith("Gyro, <Data"));
    EXPECT_EQ(3, log.countStartingWith("imuUpdate(): pose:"));
    EXPECT_EQ(1, log.countStartingWith("Gyro, <Data x=0.50000 y=1.00000 z=1.50000 timestamp='2000000000'"));
    EXPECT_EQ(2001, t.getImuSampleCount());
}

// Zero, a negative number and text are refused, while a missing key keeps the default. In the last
// case the frequency of 7 is fine and the call fails on the validator's own setting.
TEST(HeadTrackerInterface, LoggingFrequencyMustBePositiveAndParsable) {
    struct Case {
        const char* xml;
        bool ok;
    } cases[] = {
        {"<C><TrackerInterface loggingFrequency=\"0\"/></C>", false},
        {"<C><TrackerInterface loggingFrequency=\"-5\"/></C>", false},
        {"<C><TrackerInterface loggingFrequency=\"often\"/></C>", false},
        {"<C><TrackerInterface/></C>", true},
        {"<C><TrackerInterface loggingFrequency=\"7\"/><ValidateTimestamps enabled=\"no\"/></C>", false},
    };
    for (const Case& c : cases) {
        CountingTracker t;
        auto config = tree(c.xml);
        EXPECT_EQ(c.ok, t.initTimestampValidation(*config)) << c.xml;
        // Holds after a refusal as well, since a bad frequency is never stored.
        EXPECT_GT(t.getLoggingFrequency(), 0) << c.xml;
    }
}

TEST(HeadTrackerInterface, PairsMustBeGyroThenAccel) {
    CountingTracker t;
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_VERBOSE, 0);
    VIO::HRpose pose;
    EXPECT_FALSE(t.imuUpdate(VkTest::imuSample(kS, AR::Common::SENSOR_ACCELEROMETER, 0, 2 * 0, 3 * 0),
                             VkTest::imuSample(kS, AR::Common::SENSOR_GYRO, 0, 2 * 0, 3 * 0), pose));
    // The message prints the type found in the gyroscope place first. The samples are swapped
    // here, so 0 is the accelerometer type and 1 the gyroscope type.
    EXPECT_EQ(1, log.countExactly("Require gyro then accel; received types 0 1"));
    EXPECT_EQ(0, t.imuCalls);
    // The refused pair is counted although the tracker never saw it.
    EXPECT_EQ(1, t.getImuSampleCount());
}

// A pair with a NaN or infinite value is refused before anything stores it,
// one report per run of such pairs; finite pairs between runs go through.
TEST(HeadTrackerInterface, NonFinitePairsAreRefusedOnceReportedPerRun) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Step {
        int gyroAxis;  // -1: finite
        float gyroValue;
        int accelAxis;
        float accelValue;
    };
    // Pairs 1 to 3 form one run of bad values and pair 5 a second one, with finite pairs at 0, 4
    // and 6. That gives two reports and three accepted pairs, and covers both sensors, all three
    // axes, NaN and both infinities.
    const Step steps[] = {
        {-1, 0, -1, 0},   {0, nan, -1, 0},  {-1, 0, 2, inf}, {1, -inf, 0, nan},
        {-1, 0, -1, 0},   {2, -inf, -1, 0}, {-1, 0, -1, 0},
    };
    CountingTracker t;
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_VERBOSE, 0);
    int accepted = 0;
    for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); ++i) {
        const Step& step = steps[i];
        // Even across the first run, from pair 0 at 1.000 s to pair 4 at 1.004 s, the stored times
        // are only 4 ms apart, so no gap is reported.
        const int64_t time = kS + int64_t(i) * kMs;
        AR::Common::SensorMeasurement<float> gyro =
            VkTest::imuSample(time, AR::Common::SENSOR_GYRO, 0.5f, 2 * 0.5f, 3 * 0.5f);
        AR::Common::SensorMeasurement<float> accel =
            VkTest::imuSample(time, AR::Common::SENSOR_ACCELEROMETER, 0.25f, 2 * 0.25f, 3 * 0.25f);
        if (step.gyroAxis >= 0) gyro.data[step.gyroAxis] = step.gyroValue;
        if (step.accelAxis >= 0) accel.data[step.accelAxis] = step.accelValue;
        const bool finite = step.gyroAxis < 0 && step.accelAxis < 0;
        VIO::HRpose pose;
        // A value the tracker never writes: 1.5 afterwards means imuUpdate_int ran, -7 means the
        // pose was not touched.
        pose.Tsb.getItem(0) = -7.0f;
        EXPECT_EQ(finite, t.imuUpdate(gyro, accel, pose)) << i;
        // A refused pair leaves the caller's pose alone.
        EXPECT_EQ(finite ? 1.5f : -7.0f, pose.Tsb.getItem(0)) << i;
        accepted += finite ? 1 : 0;
        EXPECT_EQ(accepted, t.imuCalls) << i;
    }
    // Pairs 1 and 5 start the two runs, which is why the stamps expected below are 1.001 s and
    // 1.005 s.
    EXPECT_EQ(2, log.countStartingWith("IMU pair at "));
    EXPECT_EQ(1, log.countExactly("IMU pair at 1001000000 refused: gyro nan 1.000000 1.500000, accel 0.250000 "
                                  "0.500000 0.750000 is not finite; later non-finite pairs of this run are refused "
                                  "without a report"));
    EXPECT_EQ(1, log.countStartingWith("IMU pair at 1005000000 refused: gyro 0.500000 1.000000 -inf"));
    // At the default frequency only pair 0 of these seven is logged as a sample, and it is finite.
    EXPECT_EQ(0, log.countStartingWith("Gyro, <Data x=nan"));
}

TEST(HeadTrackerInterface, RefusedFrameZeroesQualitiesAndKeepsThePose) {
    CountingTracker t;
    ASSERT_TRUE(pair(t, 3 * kS));
    Frame frame(3 * kS);  // the IMU is not later than this frame
    VIO::TrackingStatus status;
    status.pose_quality = status.sensor_quality = status.camera_quality = 0.5f;
    // The fail bits and the pose get values of their own here to show that a refusal clears the
    // three qualities and nothing else.
    status.failStatus.bits = 3;
    status.pose.translation().getItem(2) = 4.0f;
    EXPECT_FALSE(t.cameraUpdate(frame.set, status));
    EXPECT_EQ(0.0f, status.pose_quality);
    EXPECT_EQ(0.0f, status.sensor_quality);
    EXPECT_EQ(0.0f, status.camera_quality);
    EXPECT_EQ(3u, status.failStatus.bits);
    EXPECT_EQ(4.0f, status.pose.translation().getItem(2));
    EXPECT_EQ(0, t.cameraCalls);
    EXPECT_EQ(1, t.getCameraFrameCount());

    Frame next(3 * kS + 50 * kMs);
    // The pair has to come before the frame. It is first measured against the refused frame at
    // 3.000 s, 51 ms earlier and within the 100 ms limit; the new frame at 3.050 s then finds an
    // IMU time 1 ms later than itself. The 51 ms gap in the IMU stream is reported but refuses
    // nothing.
    ASSERT_TRUE(pair(t, 3 * kS + 51 * kMs));
    EXPECT_TRUE(t.cameraUpdate(next.set, status));
    EXPECT_EQ(0.75f, status.pose_quality);
}

TEST(HeadTrackerInterface, BaseSlotsAnswerNoSupport) {
    CountingTracker t;
    EXPECT_EQ(0, t.addAnchor(AR::Math::SE3<float>()));
    EXPECT_EQ(0u, t.getAnchorData().size());
    VIO::PointCloud cloud;
    // A value set by the caller that has to survive, because the base version returns true without
    // writing to the cloud.
    cloud.revision = 42;
    EXPECT_TRUE(t.getPointCloud(cloud));
    EXPECT_EQ(42, cloud.revision);
    EXPECT_EQ(0, cloud.count);
    // Null is fine here because the base version ignores its argument.
    EXPECT_FALSE(t.getWarmstartParamsFromTracker(nullptr));
    VIO::DebugDataBuffer buffer;
    EXPECT_FALSE(t.writeDebugData(buffer));
}

TEST(HeadTrackerInterface, DestructorReportsTheCounts) {
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_VERBOSE, 0);
    {
        // The inner scope destroys the tracker while the log capture is still alive, so the
        // destructor's line can be found afterwards.
        CountingTracker t;
        ASSERT_TRUE(pair(t, kS));
        // Stamped 1 ms before the IMU pair, so the frame passes validation.
        Frame frame(kS - kMs);
        VIO::TrackingStatus status;
        t.cameraUpdate(frame.set, status);
    }
    EXPECT_EQ(1, log.countExactly("~HeadTrackerInterface: Camera frames 1, IMU samples 1"));
}

namespace {

// Calls per creation function, indexed by the kind each one gives its tracker: 0 default, 1 the
// 3.5 tracker, 2 calibration. Reset before each case.
int gCreated[3];

TrackerInterface::HeadTrackerInterface* makeCalibration(const AR::Common::ConfigNode&) {
    ++gCreated[2];
    return new CountingTracker(2);
}
TrackerInterface::HeadTrackerInterface* make3_5(const AR::Common::ConfigNode&, const AR::Common::ConfigNode&,
                                                const VIO::WarmStartParams*) {
    ++gCreated[1];
    return new CountingTracker(1);
}
TrackerInterface::HeadTrackerInterface* makeDefault(const AR::Common::ConfigNode&, const AR::Common::ConfigNode&,
                                                    const VIO::WarmStartParams*) {
    ++gCreated[0];
    return new CountingTracker(0);
}

}  // namespace

// Covers each outcome of the choice: the default, each switch alone or overruled, and unparsable
// values. With both switches on, calibration wins, and an upper-case TRUE is accepted.
TEST(HeadTrackerFactory, ChoosesTheTrackerFromTheSwitches) {
    const TrackerInterface::HeadTrackerFactory::Creators saved = TrackerInterface::HeadTrackerFactory::getCreators();
    TrackerInterface::HeadTrackerFactory::Creators creators;
    creators.calibrationTool = &makeCalibration;
    creators.tracker3_5 = &make3_5;
    creators.sensorFusion = &makeDefault;
    TrackerInterface::HeadTrackerFactory::setCreators(creators);
    struct Case {
        const char* xml;
        int kind;  // -1: no tracker
        int created;
    } cases[] = {
        {"<C/>", 0, 1},
        {"<C><Tracker3_5 enabled=\"true\"/></C>", 1, 1},
        {"<C><VIOCalib enabled=\"TRUE\"/><Tracker3_5 enabled=\"true\"/></C>", 2, 1},
        {"<C><VIOCalib enabled=\"false\"/><Tracker3_5 enabled=\"false\"/></C>", 0, 1},
        {"<C><Tracker3_5 enabled=\"maybe\"/></C>", -1, 0},
        {"<C><VIOCalib enabled=\"1x\"/></C>", -1, 0},
        // Made, then deleted because its validation settings do not parse.
        {"<C><ValidateTimestamps maxAccelGyroDiff_ms=\"x\"/></C>", -1, 1},
    };
    for (const Case& c : cases) {
        gCreated[0] = gCreated[1] = gCreated[2] = 0;
        auto first = tree(c.xml);
        auto second = tree("<Device/>");
        std::unique_ptr<TrackerInterface::HeadTrackerInterface> t(
            TrackerInterface::HeadTrackerFactory::create(*first, *second, nullptr));
        if (c.kind < 0) {
            EXPECT_EQ(nullptr, t.get()) << c.xml;
        } else {
            ASSERT_NE(nullptr, t.get()) << c.xml;
            // The cast holds because the functions installed above create nothing but
            // CountingTracker objects.
            EXPECT_EQ(c.kind, static_cast<CountingTracker*>(t.get())->kind) << c.xml;
        }
        // The sum shows that exactly one tracker was built, or none when a switch does not parse.
        // In the last case it is 1 although the result is null: create() built the tracker and
        // deleted it again.
        EXPECT_EQ(c.created, gCreated[0] + gCreated[1] + gCreated[2]) << c.xml;
    }
    TrackerInterface::HeadTrackerFactory::setCreators(saved);
}

TEST(HeadTrackerFactory, NoCreatorMeansNoTracker) {
    const TrackerInterface::HeadTrackerFactory::Creators saved = TrackerInterface::HeadTrackerFactory::getCreators();
    // A default-constructed table has null in every entry. With both switches absent the choice
    // falls on the sensor-fusion entry, and the factory returns null instead of calling it.
    TrackerInterface::HeadTrackerFactory::setCreators(TrackerInterface::HeadTrackerFactory::Creators());
    auto first = tree("<C/>");
    auto second = tree("<Device/>");
    EXPECT_EQ(nullptr, TrackerInterface::HeadTrackerFactory::create(*first, *second, nullptr));
    TrackerInterface::HeadTrackerFactory::setCreators(saved);
}
