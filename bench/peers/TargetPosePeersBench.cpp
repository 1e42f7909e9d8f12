// One target pose fit side by side with OpenCV on the same dots, one thread: the
// calibration's fit of one detection (the orientation prior, then the
// Levenberg-Marquardt fit of the undistorted dots with the camera fixed) against
// cv::solvePnP (SOLVEPNP_ITERATIVE, the same camera matrix and radial
// coefficients). The rows carry the distance of each result from the true pose
// (millimetres, degrees) and from each other.
#include "VIOCalib/frontend/FindTargetPoses.h"

#include "AR/Common/ConfigNode.h"
#include "AR/Common/Logger.h"
#include "CaptureSet.h"

#include <benchmark/benchmark.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <cmath>
#include <vector>

namespace {

// One detection of camera 0 at frame 45, and the same dots for OpenCV.
struct Scene : VIOCalibTest::CaptureSet {
    Scene() : CaptureSet(monoSettings()) {
        VIOCalib::Detected2DCalibPattern d(spec);
        capture.idealDetection(spec, frame, 0, d);
        detections.insert(std::make_pair(0u, d));
        const AR::CV::SafeCamera<float>& cam = capture.cameras[0];
        K = (cv::Mat_<double>(3, 3) << cam.focalLength.getItem(0), 0, cam.principalPoint.getItem(0), 0,
             cam.focalLength.getItem(1), cam.principalPoint.getItem(1), 0, 0, 1);
        distortion = (cv::Mat_<double>(1, 4) << cam.distortion.getItem(0), cam.distortion.getItem(1), 0, 0);
        for (VIOCalib::MatchIterator it = d.begin(); !it.isEnd(); ++it) {
            objectPoints.push_back(cv::Point3d(it->targetDot->position_p.getItem(0), it->targetDot->position_p.getItem(1),
                                               it->targetDot->position_p.getItem(2)));
            imagePoints.push_back(
                cv::Point2d(it->myDetection2D->position.getItem(0), it->myDetection2D->position.getItem(1)));
        }
        truth = capture.targetPose(frame);
    }
    static VIOCalibTest::CaptureSettings monoSettings() {
        VIOCalibTest::CaptureSettings s;
        s.model = 2;
        s.distance = 0.6;
        s.noisePixels = 0.2;
        return s;
    }

    static const int frame = 45;
    VIOCalib::Detected2DCalibPatterns detections;
    cv::Mat K, distortion;
    std::vector<cv::Point3d> objectPoints;
    std::vector<cv::Point2d> imagePoints;
    VIOCalibTest::RigidD truth;
};

Scene& scene() {
    static Scene s;
    return s;
}

// Millimetres and degrees between a rotation-and-translation and the truth.
void distance(const double R[3][3], const double t[3], const VIOCalibTest::RigidD& other, double& mm, double& deg) {
    double d2 = 0, trace = 0;
    for (int i = 0; i < 3; ++i) {
        d2 += (t[i] - other.t[i]) * (t[i] - other.t[i]);
        for (int k = 0; k < 3; ++k) trace += R[i][k] * other.R[i][k];
    }
    mm = 1000 * std::sqrt(d2);
    deg = std::acos(std::max(-1.0, std::min(1.0, (trace - 1) / 2))) * 180 / M_PI;
}

VIOCalibTest::RigidD ours() {
    Scene& s = scene();
    VIOCalib::PosePtr pose;
    s.finder().findOnePatternTransform(
        s.rig, s.detections, pose, false, false, VIO::FrameId(s.capture.frameTime(s.frame), 0));
    VIOCalibTest::RigidD out;
    for (int i = 0; i < 3; ++i) {
        out.t[i] = pose->pose_p2c.translation().getItem(size_t(i));
        for (int k = 0; k < 3; ++k) out.R[i][k] = pose->pose_p2c.rotation().getItem(size_t(i), size_t(k));
    }
    return out;
}

VIOCalibTest::RigidD theirs() {
    Scene& s = scene();
    cv::Mat rvec, tvec, R;
    cv::solvePnP(s.objectPoints, s.imagePoints, s.K, s.distortion, rvec, tvec, false, cv::SOLVEPNP_ITERATIVE);
    cv::Rodrigues(rvec, R);
    VIOCalibTest::RigidD out;
    for (int i = 0; i < 3; ++i) {
        out.t[i] = tvec.at<double>(i);
        for (int k = 0; k < 3; ++k) out.R[i][k] = R.at<double>(i, k);
    }
    return out;
}

void report(benchmark::State& state, const VIOCalibTest::RigidD& mine, const VIOCalibTest::RigidD& other) {
    double mm, deg;
    distance(mine.R, mine.t, scene().truth, mm, deg);
    state.counters["truth_mm"] = mm;
    state.counters["truth_deg"] = deg;
    distance(mine.R, mine.t, other, mm, deg);
    state.counters["peer_mm"] = mm;
    state.counters["peer_deg"] = deg;
    state.counters["dots"] = double(scene().objectPoints.size());
}

void BM_PoseFit_Ours(benchmark::State& state) {
    AR::Common::Logger::getInstance().setLevel(AR::Common::Logger::LEVEL_ERROR);
    scene();
    for (auto _ : state) benchmark::DoNotOptimize(ours());
    report(state, ours(), theirs());
}

void BM_PoseFit_OpenCV(benchmark::State& state) {
    AR::Common::Logger::getInstance().setLevel(AR::Common::Logger::LEVEL_ERROR);
    cv::setNumThreads(1);
    scene();
    for (auto _ : state) benchmark::DoNotOptimize(theirs());
    report(state, theirs(), ours());
}

}  // namespace

BENCHMARK(BM_PoseFit_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PoseFit_OpenCV)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
