// The slice-map tracker on a rendered stereo sequence (1 s at rest, then a
// smooth motion) with the test's mapping side publishing points of the scene's
// planes as map points: true 3-D positions, carried into the filter's world
// frame once, at the bootstrap, with patches cut from the frame the mapping
// side "saw" them in. The tracker's IMU-path poses, carried back into the
// scene's world by that same transform, stay within 5 cm and 1 degree of the
// truth. The same run writes the JSON result log when it is switched on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "VkTest/ImuSample.h"
#include "VkTest/Json.h"
#include "SceneMapPoints.h"
#include "Tracker3_5CoreTestSupport.h"
#include "VkSequence/DeviceXml.h"
#include "VkSequence/Sequence.h"
#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"

namespace {

using namespace Tracker3_5Test;
using VkSequence::Pose;
using VkSequence::Vec3;

VkSequence::SequenceSettings settings() {
    VkSequence::SequenceSettings s = VkSequence::trackingSettings(2);
    s.motion.motionSeconds = 4.0;
    return s;
}

PoseD toDouble(const VIO::SE3Pose& p) { return PoseD(p.rotation(), p.translation()); }

// The angle of a rotation, degrees.
double angleDeg(const AR::Math::Matrix<double, 3, 3>& R) {
    const double c = 0.5 * (R.getItem(0, 0) + R.getItem(1, 1) + R.getItem(2, 2) - 1.0);
    return std::acos(std::max(-1.0, std::min(1.0, c))) * 180.0 / M_PI;
}

class EndToEnd {
public:
    // sfConfig: more elements of the tracker's SFConfig.
    explicit EndToEnd(const std::string& sfConfig = "") : sequence(settings()) {
        std::unique_ptr<ConfigNode> first =
            parse("<Config><Tracker3_5 enabled=\"true\"/><SFConfig><Stereo useStereoVIO=\"true\"/>" + sfConfig +
                  "</SFConfig></Config>");
        std::unique_ptr<ConfigNode> second = parse(VkSequence::deviceXml(sequence, true, false));
        core.reset(VIO::Tracker3_5Core::createMethod(*first, *second, nullptr, &mapping));
    }

    // IMU pairs up to the frame, then the frame; the last high-rate pose.
    void feed(size_t k) {
        const int64_t t = sequence.frameTimeNs(k);
        for (; imu < sequence.numImuSamples() && sequence.imuTimeNs(imu) <= t + 10000000; ++imu) {
            const VkSequence::ImuSample& s = sequence.imuSample(imu);
            core->imuUpdate_int(VkTest::imuSample(s.timeNs, 1, s.gyroscope),
                                VkTest::imuSample(s.timeNs, 0, s.accelerometer), lastPose);
            lastPoseTime = s.timeNs;
        }
        VIO::ImgPtrVector images(2);
        for (int c = 0; c < 2; ++c) {
            sequence.renderFrame(k, c, frames[c]);
            frames[c].setDataTimestamp(AR::Common::TimeStamp::fromNanoSeconds(uint64_t(t)));
            images.addImage(c, &frames[c]);
        }
        VIO::TrackingStatus status;
        EXPECT_TRUE(core->cameraUpdate_int(images, status)) << k;
    }

    // The scene seen by the left camera of frame k.
    void publish(size_t k) {
        const std::vector<VIO::SLAMMapPointData> points =
            sceneMapPoints(sequence, k, filterFromScene, core->getPyramids(), 8, 16, nextId);
        mapping.data.maxEvenMapPointId = int32_t(nextId - 2);
        mapping.publish(points);
        numPublished = points.size();
    }

    VkTest::TempDir dir;
    VkTest::ScopedWorkingDir inDir{dir.dir()};
    VkSequence::Sequence sequence;
    TestMapping mapping;
    std::unique_ptr<VIO::Tracker3_5Core> core;
    AR::CV::Image8 frames[2];
    size_t imu = 0;
    VIO::HRpose lastPose;
    int64_t lastPoseTime = 0;
    // Scene world to the filter's world, fixed at the bootstrap.
    PoseD filterFromScene;
    uint32_t nextId = 1000000;
    size_t numPublished = 0;
};

TEST(Tracker3_5CoreEndToEnd, PosesStayOnTheTruthWithTheMappingSidesPoints) {
    EndToEnd run;
    ASSERT_TRUE(run.core);
    const size_t numFrames = run.sequence.numFrames();
    size_t k = 0;
    for (; k < numFrames && !run.core->isFilterBootstrapped(); ++k) run.feed(k);
    ASSERT_TRUE(run.core->isFilterBootstrapped());
    const size_t bootstrapFrame = k - 1;
    // The filter's camera pose of the bootstrap frame defines where the scene
    // lies in the filter's world.
    const Pose T_WC = run.sequence.cameraInWorld(0, run.sequence.secondsOf(run.sequence.frameTimeNs(bootstrapFrame)));
    run.filterFromScene = toDouble(run.core->getResults().cameraPose).inverse() * PoseD(T_WC.inverse());
    run.publish(bootstrapFrame);
    ASSERT_GT(run.numPublished, 500u);

    double sumPos = 0.0, sumRot = 0.0, maxPos = 0.0, maxRot = 0.0;
    size_t n = 0, withInliers = 0;
    const float distanceAtBootstrap = run.core->getResults().distanceTravelled;
    double path = 0.0;
    Vec3 previousPosition = run.sequence.trajectory().at(run.sequence.secondsOf(run.sequence.frameTimeNs(k - 1))).p_WB;
    for (; k < numFrames; ++k) {
        run.feed(k);
        const Vec3 truePosition =
            run.sequence.trajectory().at(run.sequence.secondsOf(run.sequence.frameTimeNs(k))).p_WB;
        path += std::sqrt(AR::Math::dot(truePosition - previousPosition, truePosition - previousPosition));
        previousPosition = truePosition;
        // The mapping side keeps publishing what the left camera sees.
        if ((k - bootstrapFrame) % 20 == 0) run.publish(k);
        withInliers += run.core->getKPI().getStats().inliersUsedForUpdateL > 20 ? 1 : 0;
        const PoseD bodyInFilter(run.lastPose.Rsb, run.lastPose.Tsb);
        const PoseD bodyInScene = run.filterFromScene.inverse() * bodyInFilter;
        const VkSequence::BodyState truth = run.sequence.trajectory().at(run.sequence.secondsOf(run.lastPoseTime));
        const Vec3 dp = bodyInScene.translation() - truth.p_WB;
        const double pos = std::sqrt(AR::Math::dot(dp, dp));
        const double rot = angleDeg(truth.R_WB.T() * AR::Math::Matrix<double, 3, 3>(bodyInScene.rotation()));
        sumPos += pos * pos;
        sumRot += rot * rot;
        maxPos = std::max(maxPos, pos);
        maxRot = std::max(maxRot, rot);
        ++n;
    }
    ASSERT_GT(n, numFrames / 2);
    const double rmsePos = std::sqrt(sumPos / double(n));
    const double rmseRot = std::sqrt(sumRot / double(n));
    std::printf(
        "slice-map tracker, %zu frames after the bootstrap (%zu with IRLS inliers): position RMSE %.4f m "
        "(max %.4f), rotation RMSE %.3f deg (max %.3f)\n",
        n, withInliers, rmsePos, maxPos, rmseRot, maxRot);
    EXPECT_GT(withInliers, n * 9 / 10);
    EXPECT_LE(rmsePos, 0.05);
    EXPECT_LE(rmseRot, 1.0);
    EXPECT_FALSE(run.mapping.takeRecords().empty());
    // The motion total follows the body from frame to frame, not the updates' corrections.
    ASSERT_GT(path, 0.1);
    EXPECT_NEAR(run.core->getResults().distanceTravelled - distanceAtBootstrap, path, 0.05 * path);
}

// The numbers of an item of a JSON record (one for a scalar, all of a list).
std::vector<double> numbersOf(const std::string& line, const std::string& key) {
    std::vector<double> out;
    const std::string tag = "\"" + key + "\" : ";
    const size_t at = line.find(tag);
    if (at == std::string::npos) return out;
    const char* p = line.c_str() + at + tag.size();
    const bool list = *p == '[';
    if (list) p += 2;
    for (;;) {
        char* end = nullptr;
        const double v = std::strtod(p, &end);
        if (end == p) break;
        out.push_back(v);
        p = end;
        if (!list || *p != ',') break;
        ++p;
    }
    return out;
}

// -R^T t and R^T of a world-to-camera pose, in double.
void cameraInWorld(const VIO::SE3Pose& pose, std::vector<double>& position, std::vector<double>& rotation) {
    const PoseD p = toDouble(pose);
    const AR::Math::Matrix<double, 3, 3> R(p.rotation());
    position.assign(3, 0.0);
    rotation.assign(9, 0.0);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            position[i] -= R.getItem(j, i) * p.translation().getItem(j);
            rotation[3 * i + j] = R.getItem(j, i);
        }
    }
}

void expectNear(const std::vector<double>& expected, const std::vector<double>& actual, const std::string& what) {
    ASSERT_EQ(expected.size(), actual.size()) << what;
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(expected[i], actual[i], 2e-5) << what << " " << i;
}

TEST(Tracker3_5CoreJsonLog, OneRecordPerCompletedFrameWithTheIRLSPoseAfterTheErrorCodes) {
    VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_OFF);
    EndToEnd run(
        "<Logging logToJSON=\"true\" logTsc=\"true\" logRsc=\"true\" logReloInfo=\"true\" logZUPT=\"true\" "
        "logNumResets=\"true\" logTrackFailStatus=\"true\"/>");
    ASSERT_TRUE(run.core);
    const std::string path = run.dir.path("vio.json");
    size_t k = 0;
    for (; k < run.sequence.numFrames() && !run.core->isFilterBootstrapped(); ++k) {
        run.feed(k);
        // No record before the filter runs: the update did not complete.
        EXPECT_EQ(run.core->isFilterBootstrapped() ? 1u : 0u, VkTest::linesOf(path).size()) << k;
    }
    ASSERT_TRUE(run.core->isFilterBootstrapped());
    const size_t bootstrapFrame = k - 1;
    const Pose T_WC = run.sequence.cameraInWorld(0, run.sequence.secondsOf(run.sequence.frameTimeNs(bootstrapFrame)));
    run.filterFromScene = toDouble(run.core->getResults().cameraPose).inverse() * PoseD(T_WC.inverse());
    run.publish(bootstrapFrame);
    // Only the full resets count in this tracker's record.
    run.core->resetStateForTesting().numResets = 3;
    run.core->resetStateForTesting().numSmallMapResets = 4;

    const char* const absent[] = {"ReloTsc",     "ReloNoofInliers", "ReloInlierRatio",      "ReloRsc",
                                  "stopUpdates", "relocatorActive", "testingRelocatedPose", "relocated"};
    const size_t last = std::min(run.sequence.numFrames(), k + 8);
    for (; k < last; ++k) {
        run.feed(k);
        const std::vector<std::string> lines = VkTest::linesOf(path);
        ASSERT_EQ(k - bootstrapFrame + 1, lines.size());
        const std::string& line = lines.back();
        EXPECT_TRUE(VkTest::isJsonObject(line)) << line;
        EXPECT_EQ("{ \"t\" : " + std::to_string(run.sequence.frameTimeNs(k)) + ",", line.substr(0, line.find(',') + 1));
        for (const char* key : absent) EXPECT_EQ(std::string::npos, line.find(std::string("\"") + key + "\"")) << key;
        EXPECT_NE(std::string::npos, line.find("\"ZUPT\""));
        EXPECT_EQ(std::vector<double>{3.0}, numbersOf(line, "numResets"));
        EXPECT_EQ(std::string::npos, line.find("ErrorCodesNames"));

        // The IRLS pose closes the record, right after the error codes.
        const size_t codes = line.find("\"ErrorCodes\"");
        const size_t irlsT = line.find("\"TscFromIRLS\"");
        const size_t irlsR = line.find("\"RscFromIRLS\"");
        ASSERT_NE(std::string::npos, codes);
        ASSERT_NE(std::string::npos, irlsT);
        ASSERT_NE(std::string::npos, irlsR);
        EXPECT_EQ(line.find(" ]", codes) + 2, line.find(", \"TscFromIRLS\"", codes));
        EXPECT_LT(irlsT, irlsR);
        EXPECT_EQ(" ]}", line.substr(line.size() - 3));
        EXPECT_EQ(9u, numbersOf(line, "RscFromIRLS").size());

        std::vector<double> position, rotation;
        cameraInWorld(run.core->getResults().irlsCameraPose, position, rotation);
        expectNear(position, numbersOf(line, "TscFromIRLS"), "TscFromIRLS");
        expectNear(rotation, numbersOf(line, "RscFromIRLS"), "RscFromIRLS");
        cameraInWorld(run.core->getResults().cameraPose, position, rotation);
        expectNear(position, numbersOf(line, "Tsc"), "Tsc");
        expectNear(rotation, numbersOf(line, "Rsc"), "Rsc");
    }
    // The name list of the error codes comes with the first record alone.
    const std::vector<std::string> lines = VkTest::linesOf(path);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(std::string::npos,
              lines[0].find(", \"ErrorCodesNames\" : [ \"LOW_FEATURE_COUNT_ERROR\",\"LOW_LIGHT_ERROR\","
                            "\"BRIGHT_LIGHT_ERROR\",\"STEREO_CAMERA_CALIBRATION_ERROR\",\"IN_RECOVERY\" ]"));
    EXPECT_TRUE(VkTest::isJsonObject(lines[0])) << lines[0];
    EXPECT_EQ(lines[0].find(" ]", lines[0].find("\"ErrorCodes\"")) + 2, lines[0].find(", \"TscFromIRLS\""));
}

TEST(Tracker3_5CoreJsonLog, NoFileWhenTheLogIsOff) {
    VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_OFF);
    EndToEnd run("<Logging JSONfilename=\"off.json\"/>");
    ASSERT_TRUE(run.core);
    size_t k = 0;
    for (; k < run.sequence.numFrames() && !run.core->isFilterBootstrapped(); ++k) run.feed(k);
    ASSERT_TRUE(run.core->isFilterBootstrapped());
    run.feed(k);
    run.core.reset();
    EXPECT_FALSE(std::ifstream(run.dir.path("off.json")).good());
    EXPECT_FALSE(std::ifstream(run.dir.path("vio.json")).good());
}

}  // namespace
