// The device road end to end: the sensor driver libmox_dsp_driver_skel.so with
// the production tracking library behind it, driven from the application side as
// the replay drives it (DriverClient), on the shipped sample. Its poses are
// compared with what the same library gives on the direct road (its own skeleton)
// for the same inputs, with the sample's truth, and its predictions with the
// truth ahead of them; a session ends with every thread it started joined and
// every block it took given back.
#include "DeviceConfig.h"
#include "DriverClient.h"
#include "LibraryRoad.h"
#include "Sequence.h"
#include "SensorYaml.h"
#include "Trajectory.h"
#include "VelkorClient.h"

#include "VkTest/BoundedWait.h"
#include "VkTest/KalLogCapture.h"
#include "VkTest/TempDir.h"
#include "VkTest/ThreadNames.h"
#include "zorb_cache.h"
#include "zorb_driver.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

namespace {

using namespace Replay;

// A frame is fed once the IMU rows up to its time plus this are in, as the replay does.
const int64_t kLatencyNs = 10000000;
// The display latency the application asks its predictions for.
const int64_t kPredictionNs = 20000000;
// The sample's bound on the trajectory error, as the replay tests hold it.
const double kAteBoundM = 0.05;
const double kRotationBoundDeg = 1.0;

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The sample as the replay reads it, its configurations and its truth.
struct Sample {
    Sequence sequence;
    std::string trackerConfig;
    double gyroNoiseDensity = 0.0;  // rad / s / sqrt(Hz)
    double imuRateHz = 0.0;

    struct Truth {
        double position[3];
        double q[4];  // x, y, z, w of the body in the world
        double gyroBias[3];
    };
    std::map<int64_t, Truth> truth;

    std::string deviceConfig(bool interleaved) const {
        DeviceConfigOptions options;
        options.interleaved = interleaved;
        options.setDelta = true;
        options.delta = filterDeltaOf(0.0, sequence.imuIntervalNs());
        return makeDeviceConfig(sequence, options);
    }
};

const Sample& sample() {
    static const Sample* loaded = [] {
        Sample* s = new Sample;
        ReplayError error;
        EXPECT_TRUE(readSequence(REPLAY_SAMPLE_DIR, 2, s->sequence, error)) << error.text();
        s->trackerConfig = readText(std::string(REPLAY_CONFIG_DIR) + "/tracker-stereo-autocal.xml");
        SensorYaml imu;
        std::vector<double> value;
        EXPECT_TRUE(imu.read(std::string(REPLAY_SAMPLE_DIR) + "/mav0/imu0/sensor.yaml", error)) << error.text();
        EXPECT_TRUE(imu.numbers("gyroscope_noise_density", 1, value, error)) << error.text();
        s->gyroNoiseDensity = value.empty() ? 0.0 : value[0];
        EXPECT_TRUE(imu.numbers("rate_hz", 1, value, error)) << error.text();
        s->imuRateHz = value.empty() ? 0.0 : value[0];
        std::ifstream csv(std::string(REPLAY_SAMPLE_DIR) + "/mav0/state_groundtruth_estimate0/data.csv");
        std::string line;
        while (std::getline(csv, line)) {
            if (line.empty() || line[0] == '#') continue;
            std::vector<double> v;
            std::stringstream fields(line);
            std::string field;
            std::getline(fields, field, ',');
            const int64_t t = std::stoll(field);
            while (std::getline(fields, field, ',')) v.push_back(std::stod(field));
            Sample::Truth& truth = s->truth[t];
            for (int k = 0; k < 3; ++k) truth.position[k] = v[k];
            truth.q[0] = v[4], truth.q[1] = v[5], truth.q[2] = v[6], truth.q[3] = v[3];
            for (int k = 0; k < 3; ++k) truth.gyroBias[k] = v[10 + k];
        }
        return s;
    }();
    return *loaded;
}

// Both images of a frame read into pixels and described as the replay hands them over.
void loadImages(const FrameRow& frame, std::vector<uint8_t> (&pixels)[2], velkor_gray_image (&images)[2]) {
    const Sequence& s = sample().sequence;
    ReplayError error;
    for (int c = 0; c < 2; ++c) {
        ASSERT_TRUE(readFrameImage(s, frame, c, pixels[c], error)) << error.text();
        images[c] = velkor_gray_image{};
        images[c].width = uint32_t(s.cameras[c].width);
        images[c].height = uint32_t(s.cameras[c].height);
        images[c].timestamp = frame.timeNs;
        images[c].buf = pixels[c].data();
        images[c].bufLen = int32_t(pixels[c].size());
        images[c].stride = images[c].width;
    }
}

// Feeds the sample in the replay's order: a frame once the IMU rows up to its
// time plus the latency are in, none stamped at or before the first IMU row.
// onFrame gets the frame and both images; frames stop after lastFrame.
template <class OnImu, class OnFrame>
void feedSample(size_t lastFrame, OnImu onImu, OnFrame onFrame) {
    const Sequence& s = sample().sequence;
    std::vector<uint8_t> pixels[2];
    auto feed = [&](const FrameRow& frame) {
        velkor_gray_image images[2];
        loadImages(frame, pixels, images);
        onFrame(frame, images);
    };
    const size_t frames = lastFrame < s.frames.size() ? lastFrame + 1 : s.frames.size();
    size_t next = 0;
    while (next < frames && s.frames[next].timeNs <= s.imuRows.front().timeNs) ++next;
    for (const ImuRow& row : s.imuRows) {
        while (next < frames && s.frames[next].timeNs + kLatencyNs < row.timeNs) feed(s.frames[next++]);
        if (next == frames && frames < s.frames.size() && row.timeNs > s.frames[next].timeNs) break;
        onImu(row);
    }
    while (next < frames) feed(s.frames[next++]);
}

// What a road gave: per IMU row and per frame, whether a pose came and which.
struct RoadPoses {
    std::map<int64_t, velkor_pose> imu;
    std::map<int64_t, velkor_pose> frames;
    std::vector<int64_t> imuRefused;
};

// The direct road: the library through its own skeleton, two images a frame.
RoadPoses directRoad() {
    RoadPoses out;
    VelkorClient library;
    EXPECT_TRUE(library.open("velkor", VELKOR_LIBRARY_DIR));
    int32_t ok = 0;
    EXPECT_EQ(0, library.init(sample().trackerConfig, sample().deviceConfig(false), ok));
    EXPECT_EQ(1, ok);
    feedSample(
        SIZE_MAX,
        [&](const ImuRow& row) {
            velkor_sensor_data pair[2];
            sensorPair(row, pair);
            int32_t successful = 0;
            velkor_pose pose{};
            ASSERT_EQ(0, library.imu(pair, successful, pose));
            if (successful == 1)
                out.imu[row.timeNs] = pose;
            else
                out.imuRefused.push_back(row.timeNs);
        },
        [&](const FrameRow& frame, velkor_gray_image* images) {
            int32_t successful = 0;
            velkor_pose pose{};
            ASSERT_EQ(0, library.frame(frame.timeNs, images, 2, successful, pose));
            ASSERT_EQ(1, successful) << frame.timeNs;
            out.frames[frame.timeNs] = pose;
        });
    EXPECT_EQ(0, library.deinit(ok));
    library.close();
    return out;
}

// The platform's compute workers serve every client of the process: they outlive a session.
const char* const kComputeWorker = "kiwo_worker";

// The threads of this process by name, but the compute workers.
std::multiset<std::string> threadNames() {
    std::multiset<std::string> names;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return names;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name != kComputeWorker) names.insert(name);
    }
    closedir(dir);
    return names;
}

// Bytes of heap in use.
size_t heapInUse() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// The rotation of a unit quaternion (x, y, z, w).
void rotationOf(const double q[4], double r[3][3]) {
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    const double m[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
                            {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
                            {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}};
    std::memcpy(r, m, sizeof m);
}

// The angle of the rotation A^T B, radians.
double angleBetween(const double a[3][3], const double b[3][3]) {
    double trace = 0.0;
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) trace += a[k][i] * b[k][i];
    return std::acos(std::max(-1.0, std::min(1.0, 0.5 * (trace - 1.0))));
}

// The trajectory error the project's script gives for a trajectory file.
void expectWithinTheSampleBound(const std::string& tum) {
    VkTest::TempDir dir;
    const std::string ate = dir.path("ate.txt");
    const std::string command = std::string("'") + REPLAY_PYTHON + "' '" + REPLAY_ATE_SCRIPT + "' '" +
                                REPLAY_SAMPLE_DIR + "' '" + tum + "' >'" + ate + "'";
    ASSERT_EQ(0, std::system(command.c_str()));
    const std::string result = VkTest::TempDir::read(ate);
    const size_t at = result.find("ATE RMSE: ");
    const size_t rotation = result.find("rotation RMSE: ");
    ASSERT_NE(std::string::npos, at) << result;
    ASSERT_NE(std::string::npos, rotation) << result;
    EXPECT_LT(std::stod(result.substr(at + 10)), kAteBoundM) << result;
    EXPECT_LT(std::stod(result.substr(rotation + 15)), kRotationBoundDeg) << result;
}

// One session of the device road from open to close; the application side's
// steps are the test's.
class DeviceSession {
public:
    DeviceSession() {
        std::string problem;
        opened_ = client_.open(MOX_DRIVER_LIBRARY_DIR, VELKOR_LIBRARY, problem);
        EXPECT_TRUE(opened_) << problem;
        // A remote-call thread parked in the forward block until deinit releases it.
        if (opened_) blocked_ = std::thread([this] { forwardResult_ = client_.forwardBlock(); });
    }
    ~DeviceSession() {
        if (blocked_.joinable()) blocked_.join();
    }

    bool opened() const { return opened_; }
    DriverClient& client() { return client_; }

    // Stop and deinit: both succeed, the forward block returns 0 once deinit has
    // run, and no thread of the session is left.
    void end(const std::multiset<std::string>& threadsBefore) {
        EXPECT_EQ(0, client_.stop());
        EXPECT_EQ(0, client_.deinit());
        ASSERT_TRUE(VkTest::becomesTrueWithin(VkTest::kReturnLimit, [this] { return forwardResult_ != kPending; }));
        blocked_.join();
        EXPECT_EQ(0, forwardResult_.load());
        // A joined thread can still be listed for a moment after its join.
        VkTest::becomesTrueWithin(VkTest::kReturnLimit, [&] { return threadNames() == threadsBefore; });
        EXPECT_EQ(0u, threadNames().count("axpu_imu"));
        EXPECT_EQ(threadsBefore, threadNames());
    }

private:
    static const int kPending = 12345;
    DriverClient client_;
    bool opened_ = false;
    std::thread blocked_;
    std::atomic<int> forwardResult_{kPending};
};

// What the road gave, with the prediction requests made along it.
struct DeviceRun {
    RoadPoses poses;
    std::map<int64_t, prediction_slot> predictions;  // by the sample time they were asked at
    std::map<int64_t, ring_pose_element> elements;   // ring 1, by sample time
    std::string cameraTrajectory;
};

// The driver road, one sample signalled and handled at a time: the library sees
// the calls of the direct road in the same order. Once tracking has started every
// sample asks a prediction slot for the pose kPredictionNs ahead.
DeviceRun deviceRoad(DriverClient& client, const VkTest::TempDir& dir) {
    DeviceRun out;
    EXPECT_EQ(0, client.start(sample().trackerConfig, sample().deviceConfig(true)));
    out.cameraTrajectory = dir.path("camera-rate.tum");
    FILE* tum = std::fopen(out.cameraTrajectory.c_str(), "w");
    EXPECT_NE(nullptr, tum);
    uint32_t requests = 0;
    feedSample(
        SIZE_MAX,
        [&](const ImuRow& row) {
            const bool tracking = client.posesPublished() > 0;
            const uint32_t slot = requests % DriverClient::kPredictionSlots;
            if (tracking) {
                ASSERT_EQ(PREDICTION_SLOT_IDLE, client.prediction(slot).status) << row.timeNs;
                client.requestPrediction(slot, uint64_t(row.timeNs + kPredictionNs));
                ++requests;
            }
            const uint64_t before = client.posesPublished();
            bool published = false;
            ASSERT_TRUE(client.imu(row.timeNs, row.gyroscope, row.timeNs, row.accelerometer, published));
            // One element per sample once tracking has started.
            ASSERT_EQ(before + (published ? 1 : 0), client.posesPublished());
            if (tracking) {
                ASSERT_TRUE(published) << row.timeNs;
            }
            if (!published) {
                out.poses.imuRefused.push_back(row.timeNs);
                return;
            }
            out.poses.imu[row.timeNs] = poseRecord(client.pose());
            out.elements[row.timeNs] = client.pose();
            if (tracking) out.predictions[row.timeNs] = client.prediction(slot);
        },
        [&](const FrameRow& frame, velkor_gray_image* images) {
            bool published = false;
            ASSERT_EQ(0, client.frame(frame.timeNs, images, 2, published));
            ASSERT_TRUE(published) << frame.timeNs;
            out.poses.frames[frame.timeNs] = poseRecord(client.cameraPose());
            if (client.cameraPose().pose_quality > 0.0f)
                writeTumLine(tum, frame.timeNs, poseRecord(client.cameraPose()), sample().sequence.imu.T_BS);
        });
    if (tum) std::fclose(tum);
    return out;
}

// The bound on the rotation a prediction adds over its lead L: the gyroscope's
// bias and the noise left in the driver's filtered rate (three deviations of
// white noise through its 0.13 gain) for L, and the truth's largest angular
// acceleration, which the extrapolation cannot know ahead, for L^2 / 2.
double predictionBound(double leadSeconds) {
    const Sample& s = sample();
    const double alpha = 0.13;
    const double rateNoise = s.gyroNoiseDensity * std::sqrt(s.imuRateHz) * std::sqrt(alpha / (2.0 - alpha));
    double bias = 0.0;
    double acceleration = 0.0;
    double previousRate[3] = {0, 0, 0};
    int64_t previousMid = 0;
    const Sample::Truth* previous = nullptr;
    int64_t previousTime = 0;
    for (const auto& entry : s.truth) {
        const Sample::Truth& t = entry.second;
        bias = std::max(bias, std::sqrt(t.gyroBias[0] * t.gyroBias[0] + t.gyroBias[1] * t.gyroBias[1] +
                                        t.gyroBias[2] * t.gyroBias[2]));
        if (previous) {
            // The body rate between two truth rows: the log of R_a^T R_b over their interval.
            double a[3][3], b[3][3];
            rotationOf(previous->q, a);
            rotationOf(t.q, b);
            double d[3][3] = {};
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    for (int k = 0; k < 3; ++k) d[i][j] += a[k][i] * b[k][j];
            const double angle = angleBetween(a, b);
            const double scale = angle < 1e-12 ? 0.5 : angle / (2.0 * std::sin(angle));
            const double dt = double(entry.first - previousTime) * 1e-9;
            const double rate[3] = {scale * (d[2][1] - d[1][2]) / dt, scale * (d[0][2] - d[2][0]) / dt,
                                    scale * (d[1][0] - d[0][1]) / dt};
            const int64_t mid = (entry.first + previousTime) / 2;
            if (previousMid != 0) {
                double change = 0.0;
                for (int k = 0; k < 3; ++k) change += (rate[k] - previousRate[k]) * (rate[k] - previousRate[k]);
                acceleration = std::max(acceleration, std::sqrt(change) / (double(mid - previousMid) * 1e-9));
            }
            std::memcpy(previousRate, rate, sizeof rate);
            previousMid = mid;
        }
        previous = &t;
        previousTime = entry.first;
    }
    return leadSeconds * (bias + 3.0 * rateNoise) + 0.5 * acceleration * leadSeconds * leadSeconds;
}

// The sample through the driver with the production library, one IMU sample at a
// time, against the same library on its direct road.
TEST(DeviceRoad, TheDriverWithTheProductionLibraryTracksTheSampleAsTheDirectRoadDoes) {
    VkTest::TempDir dir;
    VkTest::KalLogCapture log;
    VkTest::startRuntimeThreads();
    const std::multiset<std::string> threadsBefore = threadNames();
    DeviceRun device;
    {
        DeviceSession session;
        ASSERT_TRUE(session.opened());
        device = deviceRoad(session.client(), dir);
        // Ring 4 carries the library's debug data: the filter's time offset of the last frame.
        std::vector<uint8_t> debug(4096, 0);
        EXPECT_EQ(0, session.client().debugData(0x2, debug));
        float delta = 1.0f;
        std::memcpy(&delta, debug.data() + 48, sizeof delta);
        EXPECT_LT(std::fabs(delta), 0.0075f);
        session.end(threadsBefore);
    }
    if (HasFatalFailure()) return;
    const RoadPoses direct = directRoad();

    // The same IMU samples give a pose on both roads, each the same pose.
    EXPECT_EQ(direct.imuRefused, device.poses.imuRefused);
    ASSERT_EQ(direct.imu.size(), device.poses.imu.size());
    ASSERT_GT(device.poses.imu.size(), sample().sequence.imuRows.size() * 9 / 10);
    for (const auto& entry : device.poses.imu) {
        const auto it = direct.imu.find(entry.first);
        ASSERT_NE(direct.imu.end(), it) << entry.first;
        const ring_pose_element& e = device.elements.at(entry.first);
        EXPECT_EQ(uint64_t(entry.first), e.timestamp);
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(it->second.rotation[i], entry.second.rotation[i], 1e-6) << entry.first;
        for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(it->second.translation[k], e.position[k]) << entry.first;
    }
    // Every frame's ring-17 pose is the direct road's, within float rounding.
    ASSERT_EQ(direct.frames.size(), device.poses.frames.size());
    for (const auto& entry : device.poses.frames) {
        const velkor_pose& d = direct.frames.at(entry.first);
        const velkor_pose& p = entry.second;
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(d.rotation[i], p.rotation[i], 1e-6) << entry.first;
        for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(d.translation[k], p.translation[k]) << entry.first;
        EXPECT_EQ(d.pose_quality, p.pose_quality);
        EXPECT_EQ(d.sensor_quality, p.sensor_quality);
        EXPECT_EQ(d.camera_quality, p.camera_quality);
        EXPECT_EQ(d.error_bitmask.ERROR_MASK, p.error_bitmask.ERROR_MASK);
    }
    expectWithinTheSampleBound(device.cameraTrajectory);

    // Each prediction is made from the newest pose and leads it by the latency
    // asked for; it keeps that pose's position and turns it as the truth turns
    // over the lead, within the bound.
    const double bound = predictionBound(double(kPredictionNs) * 1e-9);
    ASSERT_GT(device.predictions.size(), device.poses.imu.size() - 2);
    double worst = 0.0, squares = 0.0, holdWorst = 0.0, holdSquares = 0.0, missedWorst = 0.0, missedSquares = 0.0;
    size_t compared = 0;
    for (const auto& entry : device.predictions) {
        const int64_t t = entry.first;
        const prediction_slot& slot = entry.second;
        const ring_pose_element& newest = device.elements.at(t);
        ASSERT_EQ(PREDICTION_SLOT_ACTIVE, slot.status) << t;
        EXPECT_EQ(slot.sequence_head, slot.sequence_tail);
        EXPECT_EQ(newest.timestamp, slot.reference_time);
        EXPECT_EQ(uint64_t(kPredictionNs), slot.target_time - slot.reference_time);
        EXPECT_EQ(uint32_t(kPredictionNs / 1000000), slot.remaining_ms);
        EXPECT_EQ(0, std::memcmp(slot.first, slot.current, sizeof slot.first));
        for (int k = 0; k < 3; ++k) EXPECT_EQ(newest.position[k], slot.first[4 * k + 3]) << t;
        const auto from = sample().truth.find(t);
        const auto to = sample().truth.find(t + kPredictionNs);
        if (to == sample().truth.end()) continue;
        // The turn the prediction adds to the newest pose against the truth's over the lead.
        double newestR[3][3], predicted[3][3], a[3][3], b[3][3];
        const double q[4] = {newest.quat[0], newest.quat[1], newest.quat[2], newest.quat[3]};
        rotationOf(q, newestR);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) predicted[i][j] = slot.first[4 * i + j];
        rotationOf(from->second.q, a);
        rotationOf(to->second.q, b);
        double turn[3][3] = {}, truthTurn[3][3] = {};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k) {
                    turn[i][j] += newestR[k][i] * predicted[k][j];
                    truthTurn[i][j] += a[k][i] * b[k][j];
                }
        const double error = angleBetween(turn, truthTurn);
        EXPECT_LT(error, bound) << t;
        // Figures beside it: the turn left out when the newest pose is shown as it is,
        // and the truth's motion over the lead, which the kept position leaves out.
        const double identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        const double hold = angleBetween(identity, truthTurn);
        double missed = 0.0;
        for (int k = 0; k < 3; ++k) {
            const double d = to->second.position[k] - from->second.position[k];
            missed += d * d;
        }
        missed = std::sqrt(missed);
        worst = std::max(worst, error);
        holdWorst = std::max(holdWorst, hold);
        missedWorst = std::max(missedWorst, missed);
        squares += error * error;
        holdSquares += hold * hold;
        missedSquares += missed * missed;
        ++compared;
    }
    ASSERT_GT(compared, device.predictions.size() * 9 / 10);
    const double deg = 180.0 / M_PI;
    std::printf(
        "prediction %lld ms ahead, %zu requests: turn error RMS %.4f deg, max %.4f deg (bound %.4f deg); shown "
        "without prediction RMS %.4f deg, max %.4f deg; the kept position misses RMS %.2f mm, max %.2f mm\n",
        static_cast<long long>(kPredictionNs / 1000000), compared, std::sqrt(squares / double(compared)) * deg,
        worst * deg, bound * deg, std::sqrt(holdSquares / double(compared)) * deg, holdWorst * deg,
        std::sqrt(missedSquares / double(compared)) * 1e3, missedWorst * 1e3);
    EXPECT_EQ(0, log.allAsserts());
}

// IMU samples keep coming on a thread of their own while a frame is being
// tracked, as the sensor delivers on the device: every sample still gives one
// pose once tracking has started, and the trajectory stays within the bound.
TEST(DeviceRoad, SamplesArrivingWhileAFrameIsTrackedEachGiveAPose) {
    VkTest::TempDir dir;
    VkTest::KalLogCapture log;
    VkTest::startRuntimeThreads();
    const std::multiset<std::string> threadsBefore = threadNames();
    DeviceSession session;
    ASSERT_TRUE(session.opened());
    DriverClient& client = session.client();
    ASSERT_EQ(0, client.start(sample().trackerConfig, sample().deviceConfig(true)));
    const Sequence& s = sample().sequence;
    const int64_t frameInterval = s.frames[1].timeNs - s.frames[0].timeNs;

    // The producer passes a frame's time plus the latency only once that frame is
    // handed in, and its time plus one frame interval only once it is tracked.
    std::mutex mutex;
    std::condition_variable changed;
    size_t started = 0, tracked = 0, delivered = 0;
    bool produced = false;
    std::vector<char> published(s.imuRows.size(), 0);
    std::vector<uint64_t> counts(s.imuRows.size(), 0);
    bool producerOk = true;
    std::thread producer([&] {
        for (size_t i = 0; i < s.imuRows.size(); ++i) {
            const ImuRow& row = s.imuRows[i];
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] {
                    const bool handedIn =
                        started >= s.frames.size() || s.frames[started].timeNs + kLatencyNs >= row.timeNs;
                    const bool done =
                        tracked >= s.frames.size() || s.frames[tracked].timeNs + frameInterval > row.timeNs;
                    return handedIn && done;
                });
            }
            bool pose = false;
            if (!client.imu(row.timeNs, row.gyroscope, row.timeNs, row.accelerometer, pose)) producerOk = false;
            published[i] = pose ? 1 : 0;
            counts[i] = client.posesPublished();
            {
                std::lock_guard<std::mutex> lock(mutex);
                delivered = i + 1;
            }
            changed.notify_all();
        }
        std::lock_guard<std::mutex> lock(mutex);
        produced = true;
        changed.notify_all();
    });
    const std::string trajectory = dir.path("camera-rate.tum");
    FILE* tum = std::fopen(trajectory.c_str(), "w");
    ASSERT_NE(nullptr, tum);
    std::vector<uint8_t> pixels[2];
    size_t next = 0;
    while (s.frames[next].timeNs <= s.imuRows.front().timeNs) ++next;
    {
        std::lock_guard<std::mutex> lock(mutex);
        started = tracked = next;
    }
    changed.notify_all();
    for (; next < s.frames.size(); ++next) {
        const FrameRow& frame = s.frames[next];
        velkor_gray_image images[2];
        loadImages(frame, pixels, images);
        {
            // Handed in once the IMU rows up to its time plus the latency are in.
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] {
                return produced ||
                       (delivered < s.imuRows.size() && s.imuRows[delivered].timeNs > frame.timeNs + kLatencyNs);
            });
            started = next + 1;
        }
        changed.notify_all();
        bool pose = false;
        EXPECT_EQ(0, client.frame(frame.timeNs, images, 2, pose));
        EXPECT_TRUE(pose) << frame.timeNs;
        if (pose && client.cameraPose().pose_quality > 0.0f)
            writeTumLine(tum, frame.timeNs, poseRecord(client.cameraPose()), s.imu.T_BS);
        {
            std::lock_guard<std::mutex> lock(mutex);
            tracked = next + 1;
        }
        changed.notify_all();
    }
    producer.join();
    std::fclose(tum);
    EXPECT_TRUE(producerOk);
    const size_t first = std::find(published.begin(), published.end(), 1) - published.begin();
    ASSERT_LT(first, published.size() / 4);
    for (size_t i = first; i < published.size(); ++i) {
        EXPECT_EQ(1, published[i]) << s.imuRows[i].timeNs;
        EXPECT_EQ(counts[first] + (i - first), counts[i]) << s.imuRows[i].timeNs;
    }
    expectWithinTheSampleBound(trajectory);
    session.end(threadsBefore);
    EXPECT_EQ(0, log.allAsserts());
}

// A session of the device road gives back what it took: the driver unloads the
// library at deinit, and a second session, with both loaded afresh, leaves the
// heap as the first one left it.
TEST(DeviceRoad, ASessionGivesBackTheBlocksItTook) {
    VkTest::KalLogCapture log;
    VkTest::startRuntimeThreads();
    const std::multiset<std::string> threadsBefore = threadNames();
    // Enough frames for the filter's updates, which make the blocks of the rank update.
    const size_t kFrames = 12;
    size_t heap[3];
    for (size_t& bytes : heap) {
        {
            VkTest::TempDir dir;
            DeviceSession session;
            ASSERT_TRUE(session.opened());
            DriverClient& client = session.client();
            ASSERT_EQ(0, client.start(sample().trackerConfig, sample().deviceConfig(true)));
            feedSample(
                kFrames,
                [&](const ImuRow& row) {
                    bool published = false;
                    ASSERT_TRUE(client.imu(row.timeNs, row.gyroscope, row.timeNs, row.accelerometer, published));
                },
                [&](const FrameRow& frame, velkor_gray_image* images) {
                    bool published = false;
                    ASSERT_EQ(0, client.frame(frame.timeNs, images, 2, published));
                });
            EXPECT_GT(client.posesPublished(), 100u);
            session.end(threadsBefore);
        }
        // The host's records of cache maintenance and trace emits keep their room.
        zorb_host_cache_clear();
        zorb_host_tracer_clear();
        log.clear();
        bytes = heapInUse();
    }
    // Unloading lost some 1.4 MB a session before the library gave its blocks back.
    EXPECT_LT(heap[2], heap[1] + 64 * 1024) << heap[0] << " " << heap[1] << " " << heap[2];
}

}  // namespace
