// The production library through the replay on a seqgen walk that loses its
// images while the IMU runs (built unless VK_REPLAY_SAMPLE_TEST is turned
// off): two laps of the loop (19 s each), in the second a 3 s frame drop (22
// to 25 s) and a 3 s black-out (32 to 35 s), so that the images return where
// the first lap has mapped. The default tracker with the shipped mapping
// configuration relocalises against its map when the images return; without a
// map it restarts and the replay marks the break; the slice-map tracker on one
// camera at rest gives no pose it has not got. Errors against the walk's
// ground truth, as scripts/ate.py aligns them.
#include "ReplayTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>

#include "VkSequence/TrajectoryError.h"

#ifdef REPLAY_SAMPLE_TEST

namespace {

using VkSequence::PoseD;

const int64_t kStart = 1700000000000000000;  // seqgen's first IMU sample
const double kReturns[] = {25.0, 35.0};      // the images come back

double seconds(int64_t t) { return double(t - kStart) * 1e-9; }

struct StatusRow {
    int64_t t;
    bool successful;
    float quality;
    unsigned bits;
    int segment;
};

std::vector<StatusRow> readStatus(const std::string& path) {
    std::vector<StatusRow> rows;
    const std::vector<std::string> lines = ReplayTest::readLines(path);
    for (size_t i = 1; i < lines.size(); ++i) {
        StatusRow r;
        long long t = 0;
        int ok = 0;
        float q = 0.0f, sq = 0.0f, cq = 0.0f, us = 0.0f;
        EXPECT_EQ(8, std::sscanf(lines[i].c_str(), "%lld,%d,%f,%f,%f,%u,%f,%d", &t, &ok, &q, &sq, &cq, &r.bits, &us,
                                 &r.segment))
            << lines[i];
        r.t = t;
        r.successful = ok == 1;
        r.quality = q;
        rows.push_back(r);
    }
    return rows;
}

// A replay's poses by the segment status.csv gives them, and each frame's
// pose quality.
struct Segments {
    std::map<int, std::map<int64_t, PoseD>> poses;
    std::map<int64_t, float> quality;
};

Segments readSegments(const std::string& out) {
    Segments segments;
    const std::map<int64_t, PoseD> poses = ReplayTest::readTum(out + "/trajectory.tum");
    for (const StatusRow& r : readStatus(out + "/status.csv")) {
        segments.quality[r.t] = r.quality;
        const auto p = poses.find(r.t);
        if (p != poses.end()) segments.poses[r.segment][r.t] = p->second;
    }
    return segments;
}

// The EuRoC ground truth's rows by time: position, quaternion w x y z, then
// the velocity and the gyroscope's and the accelerometer's biases where the
// file gives them (seqgen writes all 16).
struct TruthRow {
    double v[16];
    int count;
};

std::map<int64_t, TruthRow> readTruthRows(const std::string& sequence) {
    std::map<int64_t, TruthRow> rows;
    const std::vector<std::string> lines =
        ReplayTest::readLines(sequence + "/mav0/state_groundtruth_estimate0/data.csv");
    for (size_t i = 1; i < lines.size(); ++i) {
        long long t = 0;
        TruthRow r;
        double* v = r.v;
        const int n = std::sscanf(
            lines[i].c_str(), "%lld,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf", &t, &v[0], &v[1],
            &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10], &v[11], &v[12], &v[13], &v[14], &v[15]);
        if (n < 8) continue;
        r.count = n - 1;
        rows[t] = r;
    }
    return rows;
}

std::map<int64_t, PoseD> readTruth(const std::string& sequence) {
    std::map<int64_t, PoseD> truth;
    for (const auto& row : readTruthRows(sequence)) {
        PoseD p;
        for (int a = 0; a < 3; ++a) p.t[a] = row.second.v[a];
        VkSequence::quaternionToMatrix(row.second.v + 3, p.R);
        truth[row.first] = p;
    }
    return truth;
}

// The poses (of one segment) aligned to the truth as the trajectory-error
// script aligns them (each pose with the truth sample nearest in time):
// position and rotation error per pose.
struct AlignedPose {
    int64_t t;
    double position;
    double rotationDeg;
};

std::map<int64_t, AlignedPose> alignedErrors(const std::map<int64_t, PoseD>& poses,
                                             const std::map<int64_t, PoseD>& truth) {
    std::vector<PoseD> est, gt;
    std::vector<int64_t> times;
    for (const auto& p : poses) {
        // The poses are in the IMU's clock (the frame's time plus the
        // estimated offset): the truth sample nearest in time, within 5 ms,
        // the earlier of two as near.
        auto at = truth.lower_bound(p.first);
        if (at == truth.end() || (at != truth.begin() && p.first - std::prev(at)->first <= at->first - p.first))
            at = at == truth.begin() ? at : std::prev(at);
        const bool near = at != truth.end() && std::llabs(at->first - p.first) <= 5000000;
        EXPECT_TRUE(near) << p.first;
        if (!near) continue;
        times.push_back(p.first);
        est.push_back(p.second);
        gt.push_back(at->second);
    }
    std::map<int64_t, AlignedPose> out;
    if (est.size() < 3) return out;
    std::vector<double> position, rotationDeg;
    VkSequence::alignedPoseErrors(est, gt, position, rotationDeg);
    for (size_t i = 0; i < est.size(); ++i) out[times[i]] = AlignedPose{times[i], position[i], rotationDeg[i]};
    return out;
}

// The walk, made once for the tests of this file.
class LostImagesReplay : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new VkTest::TempDir();
        const std::string make = ReplayTest::quoted(REPLAY_SEQGEN_PROGRAM) + " " +
                                 ReplayTest::quoted(dir_->path("walk")) +
                                 " --seed 7 --loop --laps 2 --size 320x240 --supersampling 1"
                                 " --drop-frames 22:3 --black-frames 32:3 >" +
                                 ReplayTest::quoted(dir_->path("seqgen.txt"));
        made_ = std::system(make.c_str()) == 0;
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string walk() { return dir_->path("walk"); }

    static VkTest::TempDir* dir_;
    static bool made_;
};

VkTest::TempDir* LostImagesReplay::dir_ = nullptr;
bool LostImagesReplay::made_ = false;

// Four pixels of these frames (fx 225) as an angle.
const double kRelocalisedRotationDeg = 4.0 * 180.0 / (225.0 * M_PI);

// The shipped mapping configuration: the map of the first lap is there when
// the images return, and the tracker relocalises against it within a second
// each time, in the frame it had (no restart), its first pose within 4 cm and
// four pixels' worth of rotation of the truth, the whole walk within 2 cm; no
// assertion on the way. The first pose is mostly within 2 cm, but it is no
// better than the map of the first lap there, and in a sanitizer build, where
// the mapper lags, it has been 3.1 cm off. Its rotation comes from the
// relocaliser's pose on these small frames (0.04 to 0.70 degrees in 26
// returns, where the tracking before the gap stays within 0.27; in the
// sanitizer build twice 0.82, a little over three pixels) and the filter
// takes it within half a second.
TEST_F(LostImagesReplay, TheMappingConfigurationRelocalisesWhenTheImagesReturn) {
    ASSERT_TRUE(made_);
    VkTest::TempDir dir;
    const std::string config = std::string(REPLAY_CONFIG_DIR) + "/tracker-stereo-mapping.xml";
    const ReplayTest::Result run = ReplayTest::runReplay(dir, {"--config", config, walk(), dir.path("out")});
    ASSERT_EQ(0, run.exitCode) << run.err;
    EXPECT_EQ(std::string::npos, run.err.find("AR_ASSERT")) << run.err;
    EXPECT_EQ(std::string::npos, VkTest::TempDir::read(dir.path("out/library.log")).find("AR_ASSERT"));
    EXPECT_NE(std::string::npos, run.out.find("tracking lost and back 2 times: 2 relocalisations, 0 restarts"))
        << run.out;

    const std::vector<StatusRow> status = readStatus(dir.path("out/status.csv"));
    const std::map<int64_t, AlignedPose> errors =
        alignedErrors(ReplayTest::readTum(dir.path("out/trajectory.tum")), readTruth(walk()));
    ASSERT_GT(errors.size(), 600u);
    double sum = 0.0;
    for (const auto& e : errors) sum += e.second.position * e.second.position;
    const double ate = std::sqrt(sum / double(errors.size()));
    EXPECT_LE(ate, 0.02);
    for (const double back : kReturns) {
        const StatusRow* first = nullptr;
        for (const StatusRow& r : status) {
            if (seconds(r.t) >= back - 1e-6 && r.successful && r.quality > 0.0f) {
                first = &r;
                break;
            }
        }
        ASSERT_NE(nullptr, first) << back;
        EXPECT_LE(seconds(first->t) - back, 1.0) << back;
        EXPECT_EQ(0, first->segment) << back;
        const auto e = errors.find(first->t);
        ASSERT_NE(errors.end(), e) << back;
        std::printf("images back at %.0f s: relocalised %.2f s later, %.4f m and %.3f deg from the truth; ATE %.4f m\n",
                    back, seconds(first->t) - back, e->second.position, e->second.rotationDeg, ate);
        EXPECT_LE(e->second.position, 0.04) << back;
        EXPECT_LE(e->second.rotationDeg, kRelocalisedRotationDeg) << back;
    }
}

// On the driver road the IMU-rate trajectory, like the frame trajectory,
// holds the poses of a tracker that tracks: none while the frames say it is
// lost. While it relocalises, the driver's ring goes on with the lost
// filter's pose on the IMU alone at quality 0 (on a 320 x 240 circuit whose
// frames were dropped for 3 s, up to 8.7 m off in the 3 s it took), and the
// file held those poses too.
TEST_F(LostImagesReplay, OnTheDriverRoadTheImuRateTrajectoryLeavesOutTheLostPoses) {
    ASSERT_TRUE(made_);
    VkTest::TempDir dir;
    const std::string config = std::string(REPLAY_CONFIG_DIR) + "/tracker-stereo-mapping.xml";
    const ReplayTest::Result run =
        ReplayTest::runReplay(dir, {"--road", "driver", "--config", config, walk(), dir.path("out")});
    ASSERT_EQ(0, run.exitCode) << run.err;
    EXPECT_NE(std::string::npos, run.out.find("tracking lost and back 2 times: 2 relocalisations, 0 restarts"))
        << run.out;
    const std::vector<StatusRow> status = readStatus(dir.path("out/status.csv"));
    const std::map<int64_t, PoseD> imuRate = ReplayTest::readTum(dir.path("out/trajectory-imu.tum"));
    // The IMU pairs fed after a frame at quality 0, before the next frame
    // (10 ms late, and the estimated offset of a few milliseconds).
    size_t lostFrames = 0, lostPoses = 0;
    for (size_t i = 0; i + 1 < status.size(); ++i) {
        if (status[i].quality > 0.0f || seconds(status[i].t) < 5.0) continue;
        ++lostFrames;
        const auto from = imuRate.upper_bound(status[i].t + 20000000);
        const auto to = imuRate.lower_bound(status[i + 1].t);
        lostPoses += size_t(std::distance(from, to));
    }
    EXPECT_GT(lostFrames, 10u);
    EXPECT_EQ(0u, lostPoses);
    const std::map<int64_t, AlignedPose> errors = alignedErrors(imuRate, readTruth(walk()));
    ASSERT_GT(errors.size(), 6000u);
    double worst = 0.0;
    for (const auto& e : errors) worst = std::max(worst, e.second.position);
    EXPECT_LE(worst, 0.10);
}

// The relocalised filter starts from what it had learnt of the sensors by the
// loss: the biases of the last saved navigation state. This walk never slows
// to the library's 0.1 m/s for a save after its start, and with that limit the
// filter restarted from the accelerometer's bias of the start's rest, which the
// motion had not yet shown (0.034 to 0.043 m/s^2 from the truth here; 0.15 on a
// real rig's MEMS unit, whose relocalised track then drifted away from the
// map); the shipped configuration saves while the rig walks (0.010 at the
// first relocalisation, 0.018 to 0.020 at the second, the sanitizer build's
// runs among them).
// The state the filter restarts from is in the library's INFO lines.
TEST_F(LostImagesReplay, TheRelocalisedFilterStartsFromTheBiasesLearntWhileWalking) {
    ASSERT_TRUE(made_);
    VkTest::TempDir dir;
    std::string config = VkTest::TempDir::read(std::string(REPLAY_CONFIG_DIR) + "/tracker-stereo-mapping.xml");
    const std::string level = "<Logging level=\"2\"/>";
    const size_t at = config.find(level);
    ASSERT_NE(std::string::npos, at);
    config.replace(at, level.size(), "<Logging level=\"4\"/>");
    ASSERT_TRUE(VkTest::TempDir::write(dir.path("config.xml"), config));
    const ReplayTest::Result run =
        ReplayTest::runReplay(dir, {"--config", dir.path("config.xml"), walk(), dir.path("out")});
    ASSERT_EQ(0, run.exitCode) << run.err;
    EXPECT_NE(std::string::npos, run.out.find("tracking lost and back 2 times: 2 relocalisations, 0 restarts"))
        << run.out;

    const std::map<int64_t, TruthRow> truth = readTruthRows(walk());
    ASSERT_FALSE(truth.empty());
    // "SFLOG: RESET t" and the state the filter starts from: the gyroscope's
    // bias, the orientation, the accelerometer's bias, ...
    int restarts = 0;
    for (const std::string& line : ReplayTest::readLines(dir.path("out/library.log"))) {
        const size_t tag = line.find(" SFLOG: RESET ");
        if (tag == std::string::npos) continue;
        std::istringstream in(line.substr(tag + 14));
        long long t = 0;
        double state[9];
        ASSERT_TRUE(bool(in >> t)) << line;
        for (double& x : state) ASSERT_TRUE(bool(in >> x)) << line;
        if (seconds(t) < 5.0) continue;  // the filter's first start
        ++restarts;
        const auto row = truth.lower_bound(t);
        ASSERT_NE(truth.end(), row) << line;
        ASSERT_EQ(16, row->second.count) << line;
        // The accelerometer's bias: EuRoC's b_a columns.
        const double* bias = row->second.v + 13;
        double d2 = 0.0;
        for (int a = 0; a < 3; ++a) d2 += (state[6 + a] - bias[a]) * (state[6 + a] - bias[a]);
        std::printf("relocalised at %.2f s: accelerometer bias %.4f m/s^2 from the truth\n", seconds(t), std::sqrt(d2));
        EXPECT_LE(std::sqrt(d2), 0.025) << seconds(t) << " s";
    }
    EXPECT_EQ(2, restarts);
}

// Without a map the default tracker restarts after each loss: two breaks in
// status.csv, three segments, and no pose reported at a quality above 0.5 is
// more than 10 cm from the truth (each segment aligned on its own: a restart
// is a frame of its own).
TEST_F(LostImagesReplay, WithoutAMapTheTrackerRestartsAndMarksTheBreaks) {
    ASSERT_TRUE(made_);
    VkTest::TempDir dir;
    const ReplayTest::Result run = ReplayTest::runReplay(dir, {walk(), dir.path("out")});
    ASSERT_EQ(0, run.exitCode) << run.err;
    EXPECT_EQ(std::string::npos, run.err.find("AR_ASSERT")) << run.err;
    EXPECT_NE(std::string::npos,
              run.out.find("tracking lost and back 2 times: 0 relocalisations, 2 restarts (segments 0 to 2 in "
                           "status.csv)"))
        << run.out;
    const std::map<int64_t, PoseD> truth = readTruth(walk());
    const Segments runOut = readSegments(dir.path("out"));
    const std::map<int, std::map<int64_t, PoseD>>& segments = runOut.poses;
    const std::map<int64_t, float>& quality = runOut.quality;
    ASSERT_EQ(3u, segments.size());
    // Each break lies at a return of the images.
    for (int s = 1; s <= 2; ++s) {
        const double start = seconds(segments.at(s).begin()->first);
        EXPECT_GE(start, kReturns[s - 1]) << s;
        EXPECT_LE(start, kReturns[s - 1] + 2.0) << s;
    }
    size_t checked = 0;
    double worst = 0.0;
    for (const auto& segment : segments) {
        for (const auto& e : alignedErrors(segment.second, truth)) {
            if (!(quality.at(e.first) > 0.5f)) continue;
            ++checked;
            worst = std::max(worst, e.second.position);
            EXPECT_LE(e.second.position, 0.10) << seconds(e.first) << " s, segment " << segment.first;
        }
    }
    std::printf("%zu poses at a quality above 0.5, the farthest %.4f m from the truth\n", checked, worst);
    EXPECT_GT(checked, 500u);
}

// One segment of a replay, aligned on its own: more than minChecked poses at a
// quality above 0.5, each within bound metres of the truth.
void expectSegmentWithin(const Segments& runOut, int segment, const std::map<int64_t, PoseD>& truth, size_t minChecked,
                         double bound) {
    size_t checked = 0;
    double worst = 0.0;
    for (const auto& e : alignedErrors(runOut.poses.at(segment), truth)) {
        if (!(runOut.quality.at(e.first) > 0.5f)) continue;
        ++checked;
        worst = std::max(worst, e.second.position);
        EXPECT_LE(e.second.position, bound) << seconds(e.first) << " s, segment " << segment;
    }
    std::printf("segment %d: %zu poses at a quality above 0.5, the farthest %.4f m from the truth\n", segment, checked,
                worst);
    EXPECT_GT(checked, minChecked) << segment;
}

// The default tracker on the seqgen walk made with these options, which loses
// its pose and restarts that many times: every segment (aligned on its own)
// holds more than minChecked poses at a quality above 0.5, each within 3 cm.
void expectRestartedSegmentsWithin3cm(const std::string& walkOptions, int restarts, size_t minChecked) {
    VkTest::TempDir dir;
    const std::string sequence = dir.path("walk");
    const std::string make = ReplayTest::quoted(REPLAY_SEQGEN_PROGRAM) + " " + ReplayTest::quoted(sequence) + " " +
                             walkOptions + " >" + ReplayTest::quoted(dir.path("seqgen.txt"));
    ASSERT_EQ(0, std::system(make.c_str()));
    const ReplayTest::Result run = ReplayTest::runReplay(dir, {sequence, dir.path("out")});
    ASSERT_EQ(0, run.exitCode) << run.err;
    const std::string summary = "tracking lost and back " + std::to_string(restarts) + " times: 0 relocalisations, " +
                                std::to_string(restarts) + " restarts (segments 0 to " + std::to_string(restarts) +
                                " in status.csv)";
    EXPECT_NE(std::string::npos, run.out.find(summary)) << run.out;
    const std::map<int64_t, PoseD> truth = readTruth(sequence);
    const Segments runOut = readSegments(dir.path("out"));
    ASSERT_EQ(size_t(restarts + 1), runOut.poses.size());
    for (const auto& segment : runOut.poses) expectSegmentWithin(runOut, segment.first, truth, minChecked, 0.03);
}

// A real rig's MEMS unit (seqgen --realistic: a gyroscope bias of degrees per
// second, percents of g on the accelerometer) covered for 3 s on the first
// lap of a walk, without a map: the tracker restarts once, and the restarted
// track is as good as the first. It restarts from what it had learnt of the
// sensors; rebuilt from the configuration's biases it has to learn the gyro
// bias again while the rig moves, and tracked the second lap up to 7 cm off
// (shrunk by percents) at full quality.
TEST(LostImagesReplayRealRig, ARestartedTrackIsAsGoodAsTheFirst) {
    expectRestartedSegmentsWithin3cm("--seed 7 --loop --laps 2 --realistic --size 320x240 --black-frames 22:3", 1, 150);
}

// A real rig that walks on through two losses (frames dropped at 10 s, the
// cameras covered at 20 s): the second restart has had no save since the first
// (a save needs the rig nearly still), and it still starts from the biases the
// filter had learnt; from the configuration's instead, the MEMS gyroscope's
// 0.08 rad/s would have to be learnt again while walking, and that segment
// drifted 25 cm at full quality.
TEST(LostImagesReplayRealRig, ASecondRestartWhileWalkingKeepsWhatTheFilterLearnt) {
    expectRestartedSegmentsWithin3cm(
        "--seed 31 --circuit --realistic --size 320x240 --motion-seconds 30 --drop-frames 10:2 --black-frames 20:2", 2,
        100);
}

// A real rig walked through a dim room (the light at 0.15 for 8 s of a 20 s
// lap, at 512 x 320: at 320 x 240 no corner is left to track, and every
// configuration loses the pose). The tracker keeps a few features while its
// pose drifts on the IMU; counting two as a good pose, it came back through the
// span at a quality above 0.5 up to 60 mm off and never restarted. It is lost
// in the dim span and restarts once the light returns.
TEST(LostImagesReplayRealRig, ADimSpanIsALossAndARestartNotADrift) {
    expectRestartedSegmentsWithin3cm("--seed 2 --circuit --realistic --size 512x320 --frame-rate 10"
                                     " --motion-seconds 20 --dim-frames 5:8",
                                     1, 10);
}

// A walker's head bobs at every step (seqgen --step-bob 0.03: 3 cm at about
// 1.8 steps a second), and its IMU never looks still: the restart after a
// loss waited for that, and the tracker stayed lost from the loss to the end
// of the walk (after frames dropped for 1 s, 20 s of a two-lap circuit; after
// a black-out too, where its scores came back while its pose stayed at
// quality 0). The shipped stereo configurations restart while it walks (the
// last segment's 7 s holding some 80 poses at a quality above 0.5: the quality
// climbs over the first 2 s after a restart).
TEST(LostImagesReplayWalking, ABobbingHeadRestartsAfterADropAndAfterABlackOut) {
    expectRestartedSegmentsWithin3cm("--seed 52 --circuit --size 320x240 --supersampling 1 --motion-seconds 24"
                                     " --step-bob 0.03 --drop-frames 8:1.5 --black-frames 16:2",
                                     2, 65);
}

// Frames dropped for 0.7 s while the rig walks on: the shipped configurations
// take the IMU pairs up to 1 s past the last frame, so the filter carries the
// pose across the gap and tracks on at the next frame, with no loss and no new
// segment, and the driver road's IMU-rate poses fill the gap. At the library's
// 100 ms the pairs after the gap's first 0.1 s were refused: the tracker lost
// its pose at the next frame and restarted in a frame of its own; on one
// camera, which restarts only from a still image, it gave no pose for the rest
// of the walk.
TEST(LostImagesReplayShortDrop, FramesDroppedForLessThanASecondAreCrossedOnTheImu) {
    VkTest::TempDir dir;
    const std::string sequence = dir.path("walk");
    ReplayTest::makeSequence(dir, sequence,
                             "--seed 52 --circuit --size 320x240 --supersampling 1 --motion-seconds 24"
                             " --drop-frames 12:0.7");
    const std::map<int64_t, PoseD> truth = readTruth(sequence);
    const double gapStart = 12.05, gapEnd = 12.65;
    // One camera takes its scale from the motion and drifts more (57 mm at
    // most over this walk).
    const struct {
        const char* shipped;
        bool mono;
        double bound;
    } setups[] = {{"tracker-stereo-autocal.xml", false, 0.03}, {"tracker-mono-autocal.xml", true, 0.08}};
    for (const auto& setup : setups) {
        const std::string shipped = std::string(REPLAY_CONFIG_DIR) + "/" + setup.shipped;
        const std::string library =
            ReplayTest::shippedWith(setup.shipped, "maxIMUAfterCamera_ms=\"1000\"", "maxIMUAfterCamera_ms=\"100\"");
        ASSERT_FALSE(library.empty()) << setup.shipped;
        const std::string libraryPath = dir.path(std::string("library-") + setup.shipped);
        ASSERT_TRUE(VkTest::TempDir::write(libraryPath, library));
        for (const bool crossed : {true, false}) {
            const std::string config = crossed ? shipped : libraryPath;
            SCOPED_TRACE(config);
            const std::string out = dir.path(std::string("out-") + (crossed ? "" : "100-") + setup.shipped);
            std::vector<std::string> args = {sequence, out, "--config", config, "--road", "driver"};
            if (setup.mono) args.push_back("--mono");
            const ReplayTest::Result run = ReplayTest::runReplay(dir, args);
            ASSERT_EQ(0, run.exitCode) << run.err;
            // Lost on one camera, the tracker is not back before the walk ends.
            const int restarts = crossed || setup.mono ? 0 : 1;
            const std::string n = std::to_string(restarts);
            EXPECT_NE(std::string::npos,
                      run.out.find("tracking lost and back " + n + " times: 0 relocalisations, " + n + " restarts"))
                << run.out;
            const Segments runOut = readSegments(out);
            ASSERT_EQ(size_t(restarts + 1), runOut.poses.size());
            size_t inGap = 0;
            for (const auto& e : alignedErrors(ReplayTest::readTum(out + "/trajectory-imu.tum"), truth)) {
                if (!(seconds(e.first) > gapStart && seconds(e.first) < gapEnd)) continue;
                ++inGap;
                if (crossed) {
                    EXPECT_LE(e.second.position, 0.03) << seconds(e.first) << " s";
                }
            }
            const std::map<int64_t, PoseD>& first = runOut.poses.at(0);
            const size_t after = size_t(
                std::count_if(first.begin(), first.end(), [&](const auto& p) { return seconds(p.first) > gapEnd; }));
            std::printf("%s, %s: %zu IMU-rate poses in the gap, %zu frame poses after it\n", setup.shipped,
                        crossed ? "1000 ms" : "100 ms", inGap, after);
            if (!crossed) {
                EXPECT_EQ(0u, inGap);
                if (setup.mono) {
                    EXPECT_EQ(0u, after);
                }
                continue;
            }
            EXPECT_GT(inGap, 100u);
            EXPECT_GT(after, 200u);
            expectSegmentWithin(runOut, 0, truth, 400, setup.bound);
        }
    }
}

// A start that waits for light is held by the same test: with the cameras
// covered for the first seconds of a bobbing walk the tracker gave no pose to
// the walk's end (a 31 s circuit covered for 4 s). It starts at the first lit
// frame; its quality climbs over the first 3 s of the 10 s it tracks (the
// start's scores of tracked features and of keyframes ramp up).
TEST(LostImagesReplayWalking, ABobbingHeadWhoseCamerasStartCoveredStartsAtTheFirstLitFrame) {
    VkTest::TempDir dir;
    const std::string sequence = dir.path("walk");
    ReplayTest::makeSequence(dir, sequence,
                             "--seed 63 --circuit --size 320x240 --supersampling 1 --motion-seconds 12"
                             " --step-bob 0.03 --black-frames 0:3");
    const ReplayTest::Result run = ReplayTest::runReplay(dir, {sequence, dir.path("out")});
    ASSERT_EQ(0, run.exitCode) << run.err;
    const Segments runOut = readSegments(dir.path("out"));
    ASSERT_EQ(1u, runOut.poses.size());
    const std::map<int64_t, PoseD>& poses = runOut.poses.begin()->second;
    ASSERT_FALSE(poses.empty());
    EXPECT_GE(seconds(poses.begin()->first), 3.0);
    EXPECT_LE(seconds(poses.begin()->first), 3.5);
    size_t checked = 0;
    for (const auto& e : alignedErrors(poses, readTruth(sequence))) {
        if (!(runOut.quality.at(e.first) > 0.5f)) continue;
        ++checked;
        EXPECT_LE(e.second.position, 0.03) << seconds(e.first) << " s";
    }
    EXPECT_GT(checked, 130u);
}

// A tracker that cannot start says why on every frame until it starts, as one
// that lost its pose does: in the dark (the cameras covered for the first 3 s)
// and in a room too dim for the features a start needs (lit a tenth as
// bright: grey levels about 14 +- 7, above the low-light limit). Both
// trackers gave quality 0 without a bit there. Once lit, a frame before the
// start carries no light bit.
TEST(LostImagesReplayStart, ATrackerThatCannotStartSaysWhy) {
    const unsigned kLowFeatureCount = 1u << 0, kLowLight = 1u << 1;
    VkTest::TempDir dir;
    // Lit from 3 s to 8 s: time for a mapper slowed by a sanitizer to start the slice-map tracker's map.
    const std::string room = "--seed 7 --circuit --size 320x240 --supersampling 1 --read-noise 2 --motion-seconds 7";
    ReplayTest::makeSequence(dir, dir.path("covered"), room + " --black-frames 0:3");
    ReplayTest::makeSequence(dir, dir.path("dim"), room + " --light 0.1");
    struct Case {
        const char* walk;
        const char* tracker;
        unsigned bits;  // before the start
        bool starts;
    };
    // The default tracker counts the keypoints of the dark image too.
    for (const Case& c : {Case{"covered", "default", kLowLight | kLowFeatureCount, true},
                          Case{"covered", "slice-map", kLowLight, true},
                          Case{"dim", "default", kLowFeatureCount, false},
                          Case{"dim", "slice-map", kLowFeatureCount, false}}) {
        SCOPED_TRACE(std::string(c.walk) + ", " + c.tracker);
        const std::string out = dir.path(std::string(c.walk) + "-" + c.tracker);
        const ReplayTest::Result run =
            ReplayTest::runReplay(dir, {dir.path(c.walk), out, "--tracker", c.tracker});
        ASSERT_EQ(0, run.exitCode) << run.err;
        const std::vector<StatusRow> status = readStatus(out + "/status.csv");
        ASSERT_GT(status.size(), 100u);
        size_t dark = 0, posed = 0;
        bool started = false;
        for (const StatusRow& r : status) {
            started = started || r.quality > 0.0f;
            if (started) {
                ++posed;
            } else if (c.starts && seconds(r.t) >= 3.0) {
                EXPECT_EQ(0u, r.bits & kLowLight) << seconds(r.t) << " s";
            } else if (seconds(r.t) > 0.1) {
                ++dark;
                EXPECT_EQ(c.bits, r.bits & (kLowFeatureCount | kLowLight)) << seconds(r.t) << " s";
            }
        }
        std::printf("%s, %s: %zu frames checked before the start, %zu from it\n", c.walk, c.tracker, dark, posed);
        EXPECT_GT(dark, 50u);
        if (c.starts)
            EXPECT_GT(posed, 20u);
        else
            EXPECT_EQ(0u, posed);
    }
}

// The default tracker on one camera, frames dropped for 2 s (more than the
// second of IMU pairs it takes past the last frame) while the rig walks on at
// 0.6 m/s and never stops again. Restarted there, the filter took
// its scale from its first features' depth prior (a quarter of the true motion,
// at full quality); it must give no pose until it has seen a still image.
TEST(LostImagesReplayMono, ATrackerLostWhileMovingGivesNoPoseUntilTheImageIsStill) {
    VkTest::TempDir dir;
    const std::string sequence = dir.path("walk");
    const std::string make = ReplayTest::quoted(REPLAY_SEQGEN_PROGRAM) + " " + ReplayTest::quoted(sequence) +
                             " --seed 11 --circuit --mono --size 320x240 --supersampling 1 --motion-seconds 18"
                             " --drop-frames 8:2 >" +
                             ReplayTest::quoted(dir.path("seqgen.txt"));
    ASSERT_EQ(0, std::system(make.c_str()));
    const ReplayTest::Result run = ReplayTest::runReplay(dir, {sequence, dir.path("out"), "--mono"});
    ASSERT_EQ(0, run.exitCode) << run.err;
    EXPECT_NE(std::string::npos, run.out.find("tracking lost and back 0 times: 0 relocalisations, 0 restarts"))
        << run.out;
    const std::vector<StatusRow> status = readStatus(dir.path("out/status.csv"));
    size_t before = 0, after = 0;
    for (const StatusRow& r : status) {
        EXPECT_EQ(0, r.segment) << seconds(r.t);
        if (seconds(r.t) < 8.0) {
            before += r.quality > 0.5f ? 1 : 0;
        } else {
            ++after;
            EXPECT_EQ(0.0f, r.quality) << seconds(r.t) << " s";
        }
    }
    EXPECT_GT(before, 100u);
    EXPECT_GT(after, 150u);
}

// A hand over camera 0 for 3 s (10 to 13 s of a one-lap circuit, 31 s, in
// the lap's new ground): the default tracker tracks on through camera 1, and
// with the shipped mapping configuration it maps on once camera 0 sees again,
// so that every later frame has a pose within 3 cm of the truth. So it does
// with the library's keyframe connectivity of 10 (its mapper synchronous, so
// that it meets the keyframes at the same times in every run): while the
// tracker took up a new keyframe's points at once, that map refused every
// keyframe after the cover, its score fell and the tracker was lost for
// seconds before the lap's end.
TEST(LostImagesReplayOneLens, TheMappingConfigurationMapsOnAfterCamera0WasCovered) {
    VkTest::TempDir dir;
    const std::string sequence = dir.path("walk");
    ReplayTest::makeSequence(dir, sequence,
                             "--circuit --size 320x240 --supersampling 1 --black-frames 10:3 --black-camera 0");
    std::string library =
        ReplayTest::shippedWith("tracker-stereo-mapping.xml", "connectivityThresh=\"0\"", "connectivityThresh=\"10\"");
    ASSERT_FALSE(library.empty());
    const std::string mapper = "<Mapper>";
    ASSERT_NE(std::string::npos, library.find(mapper));
    library.replace(library.find(mapper), mapper.size(), "<Mapper synchronousMode=\"true\">");
    ASSERT_TRUE(VkTest::TempDir::write(dir.path("library.xml"), library));
    const std::map<int64_t, PoseD> truth = readTruth(sequence);

    for (const std::string& config :
         {std::string(REPLAY_CONFIG_DIR) + "/tracker-stereo-mapping.xml", dir.path("library.xml")}) {
        const std::string label = config == dir.path("library.xml") ? "library" : "shipped";
        const std::string out = dir.path(label);
        const ReplayTest::Result run = ReplayTest::runReplay(dir, {"--config", config, sequence, out});
        ASSERT_EQ(0, run.exitCode) << run.err;
        const std::vector<StatusRow> status = readStatus(out + "/status.csv");
        const std::map<int64_t, PoseD> poses = ReplayTest::readTum(out + "/trajectory.tum");
        size_t after = 0, missing = 0;
        for (const StatusRow& r : status) {
            if (seconds(r.t) < 13.0) continue;
            ++after;
            missing += poses.count(r.t) == 0 ? 1 : 0;
        }
        EXPECT_GT(after, 340u);
        EXPECT_NE(std::string::npos, run.out.find("tracking lost and back 0 times")) << run.out;
        EXPECT_EQ(0u, missing);
        const std::map<int64_t, AlignedPose> errors = alignedErrors(poses, truth);
        ASSERT_GT(errors.size(), 600u);
        double worst = 0.0;
        for (const auto& e : errors) worst = std::max(worst, e.second.position);
        std::printf("camera 0 covered for 3 s (%s): %zu poses, the farthest %.4f m from the truth\n", label.c_str(),
                    errors.size(), worst);
        EXPECT_LE(worst, 0.03);
    }
}

// The slice-map tracker on one camera of a real rig (seqgen --realistic) at
// rest for 5 s: the mono mapper has no parallax to start a map, and the
// tracker gives no pose on the IMU alone: every pose it gives (here none) has
// not drifted 5 cm.
TEST(LostImagesReplaySliceMap, MonoAtRestDriftsUnder5cmOrGivesNoPose) {
    VkTest::TempDir dir;
    const std::string sequence = dir.path("rest");
    const std::string make = ReplayTest::quoted(REPLAY_SEQGEN_PROGRAM) + " " + ReplayTest::quoted(sequence) +
                             " --seed 7 --realistic --mono --rest-seconds 5 --motion-seconds 0 >" +
                             ReplayTest::quoted(dir.path("seqgen.txt"));
    ASSERT_EQ(0, std::system(make.c_str()));
    const ReplayTest::Result run =
        ReplayTest::runReplay(dir, {sequence, dir.path("out"), "--tracker", "slice-map", "--mono"});
    ASSERT_EQ(0, run.exitCode) << run.err;
    const std::map<int64_t, PoseD> poses = ReplayTest::readTum(dir.path("out/trajectory.tum"));
    const PoseD* first = poses.empty() ? nullptr : &poses.begin()->second;
    for (const auto& p : poses) {
        double d2 = 0.0;
        for (int a = 0; a < 3; ++a) d2 += (p.second.t[a] - first->t[a]) * (p.second.t[a] - first->t[a]);
        EXPECT_LT(std::sqrt(d2), 0.05) << seconds(p.first);
    }
    EXPECT_EQ(0u, poses.size());
    const std::vector<StatusRow> status = readStatus(dir.path("out/status.csv"));
    EXPECT_GT(status.size(), 90u);
}

}  // namespace

#endif
