// A walk that comes back, as users bring it: seqgen's two laps round a closed
// room (320 x 240 stereo, 20 s a lap) replayed with the shipped mapping
// configurations, their log at INFO for the summary's mapper line. How far
// the slice-map tracker has drifted by the first return depends on the
// threads' timing: mostly it takes up the old points itself and comes back
// within 2 mm (14 runs), but on one core (the replay feeds frames as fast as
// the tracker takes them) it comes back farther off and its loop closer closes
// the gap (the optimised build: 9 to 80 mm at the first return, 2 to 27 mm at
// the second, 17 runs; on two cores within 1.2 mm). The default tracker's mapping configuration
// runs the same walk; on frames this small it drifts 5 to 70 mm by the returns
// and its loop test does not always find enough matches before the tracker
// takes up the old points, so its closures are printed, not required. Neither
// tracker may lose its way.
#include "ReplayTestSupport.h"

#include "VkSequence/Trajectory.h"

#include "AR/Common/ConfigNode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>

// The default tracker's shipped mapping configuration maps with the relocator,
// whose loop detector the loop closer asks; the slice-map tracker's bridge
// turns its loop closer on itself.
TEST(ReplayLoops, TheStereoMappingConfigurationRunsTheRelocatorAndTheLoopCloser) {
    AR::Common::ConfigNode node;
    ASSERT_TRUE(node.setFromXMLString(
        VkTest::TempDir::read(std::string(REPLAY_CONFIG_DIR) + "/tracker-stereo-mapping.xml").c_str()));
    for (const char* key : {"SFConfig.SliceMapping.enabled", "SFConfig.Relocator.enabled",
                            "Vesko.SLAM.Mapper.AsynchronousMapperTaskManager.LoopCloser.enabled"}) {
        bool on = false;
        EXPECT_EQ(AR::Common::ParseResult::Parsed, node.ifExistsGetDescendentAttribute(key, on)) << key;
        EXPECT_TRUE(on) << key;
    }
}

#ifdef REPLAY_SAMPLE_TEST

namespace {

// Drift at a return beyond which the tracker is not seen to take up the old
// points by itself (at 4 m, some 5 pixels of these frames).
constexpr double kUnbridgedDriftMm = 30.0;
// Drift at a return beyond which a tracker has lost its way rather than
// drifted (a diverged run has been 1.1 m off). The sanitizer build at full
// load, its mapper's tasks ten times as slow as the optimised build's (92 ms
// median), has brought the slice-map tracker back 120 mm off, and after three
// closings 155 mm; with its mapper starved of cores (more replays at once than
// CTest's PROCESSORS now lets run) its closings reach the tracker seconds late
// and have left it 218 mm off, and once 732 mm.
constexpr double kDivergedMm = 300.0;

// The sequence maker's clock starts here (seqgen's default).
const int64_t kSequenceStartNs = 1700000000000000000;

struct StampedPose {
    int64_t timeNs;
    double p[3];
    // Row-major body-to-world rotation.
    double R[9];
};

void rotationOf(double w, double x, double y, double z, double* R) {
    const double n = std::sqrt(w * w + x * x + y * y + z * z);
    w /= n, x /= n, y /= n, z /= n;
    const double r[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - z * w),     2 * (x * z + y * w),
                         2 * (x * y + z * w),     1 - 2 * (x * x + z * z), 2 * (y * z - x * w),
                         2 * (x * z - y * w),     2 * (y * z + x * w),     1 - 2 * (x * x + y * y)};
    std::memcpy(R, r, sizeof r);
}

// "timestamp x y z qx qy qz qw", seconds.
std::vector<StampedPose> readTum(const std::string& path) {
    std::vector<StampedPose> poses;
    for (const std::string& line : ReplayTest::readLines(path)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream in(line);
        std::string stamp;
        double qx, qy, qz, qw;
        StampedPose s;
        if (!(in >> stamp >> s.p[0] >> s.p[1] >> s.p[2] >> qx >> qy >> qz >> qw)) continue;
        const size_t dot = stamp.find('.');
        s.timeNs = std::stoll(stamp.substr(0, dot)) * 1000000000 + std::stoll((stamp.substr(dot + 1) + "000000000").substr(0, 9));
        rotationOf(qw, qx, qy, qz, s.R);
        poses.push_back(s);
    }
    return poses;
}

// EuRoC's ground truth: "timestamp [ns], p x y z, q w x y z, ...".
std::vector<StampedPose> readTruth(const std::string& sequence) {
    std::vector<StampedPose> poses;
    for (const std::string& line : ReplayTest::readLines(sequence + "/mav0/state_groundtruth_estimate0/data.csv")) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream in(line);
        char comma;
        long long t;
        double qw, qx, qy, qz;
        StampedPose s;
        if (!(in >> t >> comma >> s.p[0] >> comma >> s.p[1] >> comma >> s.p[2] >> comma >> qw >> comma >> qx >>
              comma >> qy >> comma >> qz))
            continue;
        s.timeNs = t;
        rotationOf(qw, qx, qy, qz, s.R);
        poses.push_back(s);
    }
    return poses;
}

const StampedPose& nearest(const std::vector<StampedPose>& poses, int64_t timeNs) {
    size_t best = 0;
    for (size_t i = 1; i < poses.size(); ++i)
        if (std::llabs(poses[i].timeNs - timeNs) < std::llabs(poses[best].timeNs - timeNs)) best = i;
    return poses[best];
}

// How far the estimate has moved from where the motion began, against how far
// the body truly has, at a time (metres): the estimate's world turned onto the
// truth's by the two orientations at the start. Alignment-free at the returns.
double driftAt(const std::vector<StampedPose>& estimate, const std::vector<StampedPose>& truth, int64_t startNs,
               int64_t timeNs) {
    const StampedPose& e0 = nearest(estimate, startNs);
    const StampedPose& g0 = nearest(truth, e0.timeNs);
    const StampedPose& e = nearest(estimate, timeNs);
    const StampedPose& g = nearest(truth, e.timeNs);
    double sum = 0.0;
    for (int r = 0; r < 3; ++r) {
        // (R_g0 R_e0^T) (p_e - p_e0) - (p_g - p_g0)
        double turned = 0.0;
        for (int c = 0; c < 3; ++c) {
            double m = 0.0;
            for (int k = 0; k < 3; ++k) m += g0.R[3 * r + k] * e0.R[3 * c + k];
            turned += m * (e.p[c] - e0.p[c]);
        }
        const double d = turned - (g.p[r] - g0.p[r]);
        sum += d * d;
    }
    return std::sqrt(sum);
}

size_t loopClosuresOf(const std::string& summary) {
    const std::string label = "in the map at the end, ";
    const size_t at = summary.find(label);
    EXPECT_NE(std::string::npos, at) << summary;
    return at == std::string::npos ? 0 : size_t(std::stoul(summary.substr(at + label.size())));
}

}  // namespace

TEST(ReplayLoops, TwoLapsRoundAClosedRoomComeBackToTheStart) {
    VkTest::TempDir dir;
    VkTest::ScopedWorkingDir inDir(dir.dir());
    const int laps = 2;
    const double motionSeconds = 40.0;
    const std::string sequence = dir.path("walk");
    const std::string make = ReplayTest::quoted(REPLAY_SEQGEN_PROGRAM) + " " + ReplayTest::quoted(sequence) +
                             " --seed 7 --circuit --laps 2 --motion-seconds 40 --size 320x240 --supersampling 1 >" +
                             ReplayTest::quoted(dir.path("seqgen.txt"));
    ASSERT_EQ(0, std::system(make.c_str()));
    // The laps' ends, from the walk's own description.
    VkSequence::MotionSettings motion;
    motion.circuit = true;
    motion.loopLaps = laps;
    motion.motionSeconds = motionSeconds;
    const VkSequence::Trajectory walk(motion, VkSequence::Mat3(AR::Math::IdentityMatrix(3)), VkSequence::Vec3(0, 0, 0));
    const int64_t startNs = kSequenceStartNs + int64_t(motion.restSeconds * 1e9);
    const int64_t firstReturnNs = kSequenceStartNs + std::llround(walk.circuitLapEnd(1) * 1e9);
    const int64_t lastReturnNs = kSequenceStartNs + std::llround(walk.circuitLapEnd(laps) * 1e9);
    const std::vector<StampedPose> truth = readTruth(sequence);
    ASSERT_GT(truth.size(), 1000u);

    struct Case {
        const char* shipped;
        bool closes;
    };
    for (const Case& c : {Case{"tracker-slicemap.xml", true}, Case{"tracker-stereo-mapping.xml", false}}) {
        const char* const shipped = c.shipped;
        const std::string config = ReplayTest::shippedAtInfo(shipped);
        ASSERT_FALSE(config.empty()) << shipped;
        ASSERT_TRUE(ReplayTest::writeFile(dir.path("mapping.xml"), config));
        const std::string out = dir.path(std::string("out-") + shipped);
        const ReplayTest::Result run = ReplayTest::runReplay(dir, {"--config", dir.path("mapping.xml"), sequence, out});
        ASSERT_EQ(0, run.exitCode) << shipped << ": " << run.err;
        const size_t closures = loopClosuresOf(run.out);
        const std::vector<StampedPose> estimate = readTum(out + "/trajectory.tum");
        ASSERT_FALSE(estimate.empty()) << shipped;
        // A frame the tracker could not track gives no pose: no figure then.
        const auto hasPose = [&](int64_t t) { return std::llabs(nearest(estimate, t).timeNs - t) < 150000000; };
        const auto driftMm = [&](int64_t t) {
            return hasPose(startNs) && hasPose(t) ? 1e3 * driftAt(estimate, truth, startNs, t) : std::nan("");
        };
        std::printf("%s: %zu loop closures, drift at the returns %.1f mm, %.1f mm\n", shipped, closures,
                    driftMm(firstReturnNs), driftMm(lastReturnNs));
        // A return without a pose gives NaN, which no bound admits.
        const double firstDriftMm = driftMm(firstReturnNs);
        EXPECT_LE(firstDriftMm, kDivergedMm) << shipped << ": " << run.out;
        EXPECT_LE(driftMm(lastReturnNs), kDivergedMm) << shipped << ": " << run.out;
        // Back at the start with more drift than the tracker takes up by itself,
        // the gap is the loop closer's to close, within the lap after it.
        if (c.closes && firstDriftMm > kUnbridgedDriftMm) {
            EXPECT_GE(closures, size_t(laps - 1)) << shipped << ": " << run.out;
        }
        const std::string log = VkTest::TempDir::read(out + "/library.log");
        EXPECT_EQ(std::string::npos, log.find("AR_ASSERT")) << shipped;
    }
}

#endif
