// The camera calibration side by side with OpenCV on the same detections, one
// thread each: one camera's intrinsic calibration from scratch (model 3 against
// cv::calibrateCamera with k3 fixed and one aspect ratio; model 8 against
// cv::fisheye::calibrate) on 200 detections, and one stereo pass with the
// intrinsics fixed (OptimizeStereoOnly against cv::stereoCalibrate with
// CALIB_FIX_INTRINSIC). Each row carries the RMS reprojection error per pixel
// coordinate of its result, the focal length's error or the transform's errors
// against the truth.
#include "VIOCalib/camera/ExtrinsicOptimizer.h"
#include "VIOCalib/frontend/FindTargetPoses.h"
#include "VIOCalib/camera/IntrinsicOptimizer.h"

#include "AR/Common/Logger.h"
#include "CaptureSet.h"

#include <benchmark/benchmark.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <cfloat>
#include <cmath>
#include <vector>

namespace {

const int VIEWS = 200;
const double DEG = 180.0 / M_PI;

// A wide motion of 9 s at 30 frames per second, of which the first 200 views
// that show the orientation dots: the target about 0.6 m away, turned by up to
// 20 degrees.
VIOCalibTest::CaptureSettings settings(int cameras, int model) {
    VIOCalibTest::CaptureSettings s;
    s.numCameras = cameras;
    s.model = model;
    s.focal = 400.0f;
    s.distance = 0.6;
    s.noisePixels = 0.2;
    s.stereoYaw = 2.0 / DEG;
    s.motion.restSeconds = 0.1;
    s.motion.motionSeconds = 9.0;
    s.motion.rampSeconds = 0.3;
    s.motion.angleAmplitude = VkSequence::Vec3(0.35, 0.35, 0.3);
    s.motion.positionAmplitude = VkSequence::Vec3(0.08, 0.06, 0.12);
    s.endRestSeconds = 0.0;
    return s;
}

// Views whose every detection shows the orientation dots: both sides calibrate
// from the same views. The refused ones are not logged.
bool hasPrior(const VIOCalib::DotPatternSpec& spec, const VIOCalib::Detected2DCalibPatterns& detections) {
    AR::Common::Logger& logger = AR::Common::Logger::getInstance();
    const int level = logger.getLevel();
    logger.setLevel(0);
    bool all = true;
    for (const auto& d : detections) {
        VIOCalib::PoseType pose;
        all = all && VIOCalib::getTargetPosePrior(d.second, spec, pose);
    }
    logger.setLevel(level);
    return all;
}

typedef std::vector<std::vector<cv::Point3f>> ObjectPoints;
typedef std::vector<std::vector<cv::Point2f>> ImagePoints;

// The dots of one camera's detection in iteration order.
void appendView(const VIOCalib::Detected2DCalibPattern& d, ObjectPoints* objects, ImagePoints& images) {
    if (objects) objects->emplace_back();
    images.emplace_back();
    for (VIOCalib::MatchIterator m = d.begin(); !m.isEnd(); ++m) {
        const VIO::V3& p = m->targetDot->position_p;
        const VIO::V2& x = m->myDetection2D->position;
        if (objects) objects->back().push_back(cv::Point3f(p.getItem(0), p.getItem(1), p.getItem(2)));
        images.back().push_back(cv::Point2f(x.getItem(0), x.getItem(1)));
    }
}

// A camera as OpenCV sees it, with one pose per view.
struct CameraResult {
    cv::Mat K, D;
    std::vector<cv::Mat> rvecs, tvecs;
};

// OpenCV's first four coefficients are the slots d0..d3 in their order, for the
// radial-tangential models and for the equidistant one.
CameraResult fromCamera(const VIO::IntrinsicCamera& camera, int coefficients) {
    CameraResult r;
    r.K = (cv::Mat_<double>(3, 3) << camera.focalLength.getItem(0), 0, camera.principalPoint.getItem(0), 0,
           camera.focalLength.getItem(1), camera.principalPoint.getItem(1), 0, 0, 1);
    r.D = cv::Mat::zeros(1, coefficients, CV_64F);
    for (int i = 0; i < coefficients; ++i) r.D.at<double>(i) = camera.distortion.getItem(size_t(i));
    return r;
}

void addPose(const VIOCalib::PoseType& pose, CameraResult& r) {
    cv::Mat R(3, 3, CV_64F), rvec;
    cv::Mat t(3, 1, CV_64F);
    for (int i = 0; i < 3; ++i) {
        t.at<double>(i) = pose.translation().getItem(size_t(i));
        for (int k = 0; k < 3; ++k) R.at<double>(i, k) = pose.rotation().getItem(size_t(i), size_t(k));
    }
    cv::Rodrigues(R, rvec);
    r.rvecs.push_back(rvec);
    r.tvecs.push_back(t);
}

// RMS per pixel coordinate over every view, through OpenCV's projection.
double rmsPerCoordinate(const CameraResult& r, bool fisheye, const ObjectPoints& objects, const ImagePoints& images) {
    double sum = 0;
    size_t n = 0;
    for (size_t v = 0; v < objects.size(); ++v) {
        std::vector<cv::Point2f> projected;
        if (fisheye) {
            cv::fisheye::projectPoints(objects[v], projected, r.rvecs[v], r.tvecs[v], r.K, r.D);
        } else {
            cv::projectPoints(objects[v], r.rvecs[v], r.tvecs[v], r.K, r.D, projected);
        }
        for (size_t i = 0; i < projected.size(); ++i) {
            const double dx = projected[i].x - images[v][i].x, dy = projected[i].y - images[v][i].y;
            sum += dx * dx + dy * dy;
        }
        n += projected.size();
    }
    return std::sqrt(sum / (2.0 * double(n)));
}

struct MonoScene : VIOCalibTest::CaptureSet {
    explicit MonoScene(int model) : CaptureSet(settings(1, model)) {
        VIOCalib::CalibrationInputData all;
        capture.idealCapture(spec, all);
        for (const auto& frame : all.patterns) {
            if (data.patterns.size() == VIEWS) break;
            if (hasPrior(spec, frame.second)) data.patterns.insert(frame);
        }
        for (const auto& frame : data.patterns) appendView(frame.second.find(0u)->second, &objects, images);
    }
    VIOCalib::CalibrationInputData data;
    ObjectPoints objects;
    ImagePoints images;
};

MonoScene& monoScene(int model) {
    static MonoScene three(3);
    static MonoScene eight(8);
    return model == 3 ? three : eight;
}

// One calibration from scratch, as the rig calibration makes it: a new optimiser.
template <int N>
void ours(MonoScene& s, VIO::FullCamera& camera, VIOCalib::PatternTransforms& transforms) {
    VIOCalib::IntrinsicCalibOptimizer<N> optimizer(s.config, s.spec, s.imageConfigs[0], s.report);
    camera = VIO::FullCamera();
    transforms.clear();
    optimizer.calibrateIntrinsics("Bench", false, s.data, 0, VIOCalib::SubsetOfTimes(), camera, transforms);
}

template <int N>
void BM_Intrinsics_Ours(benchmark::State& state) {
    AR::Common::Logger::getInstance().setLevel(AR::Common::Logger::LEVEL_ERROR);
    MonoScene& s = monoScene(N);
    VIO::FullCamera camera;
    VIOCalib::PatternTransforms transforms;
    for (auto _ : state) ours<N>(s, camera, transforms);
    if (!camera.isInitialized()) {
        state.SkipWithError("calibration failed");
        return;
    }
    CameraResult r = fromCamera(camera.getIntrinsics(), 4);
    for (const auto& frame : s.data.patterns) addPose(transforms.find(frame.first)->second->pose_p2c, r);
    state.counters["rms_px"] = rmsPerCoordinate(r, N == 8, s.objects, s.images);
    state.counters["f_err_px"] = std::fabs(r.K.at<double>(0, 0) - 400.0);
    state.counters["views"] = double(s.objects.size());
}

void BM_Intrinsics_OpenCV(benchmark::State& state) {
    AR::Common::Logger::getInstance().setLevel(AR::Common::Logger::LEVEL_ERROR);
    cv::setNumThreads(1);
    const int model = int(state.range(0));
    MonoScene& s = monoScene(model);
    const cv::Size size(s.capture.settings.width, s.capture.settings.height);
    CameraResult r;
    double returned = 0;
    for (auto _ : state) {
        // The same start as ours: focal length half the width, the image centre.
        r.K = (cv::Mat_<double>(3, 3) << size.width * 0.5, 0, size.width / 2, 0, size.width * 0.5, size.height / 2, 0,
               0, 1);
        r.rvecs.clear();
        r.tvecs.clear();
        if (model == 8) {
            r.D = cv::Mat::zeros(4, 1, CV_64F);
            returned = cv::fisheye::calibrate(
                s.objects, s.images, size, r.K, r.D, r.rvecs, r.tvecs,
                cv::fisheye::CALIB_USE_INTRINSIC_GUESS | cv::fisheye::CALIB_RECOMPUTE_EXTRINSIC |
                    cv::fisheye::CALIB_FIX_SKEW,
                cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 100, DBL_EPSILON));
        } else {
            r.D = cv::Mat::zeros(1, 5, CV_64F);
            returned = cv::calibrateCamera(s.objects, s.images, size, r.K, r.D, r.rvecs, r.tvecs,
                                           cv::CALIB_USE_INTRINSIC_GUESS | cv::CALIB_FIX_ASPECT_RATIO | cv::CALIB_FIX_K3);
        }
    }
    state.counters["rms_px"] = rmsPerCoordinate(r, model == 8, s.objects, s.images);
    // OpenCV's own figure is per point (both coordinates together).
    state.counters["returned_rms_px"] = returned / std::sqrt(2.0);
    state.counters["f_err_px"] = std::fabs(r.K.at<double>(0, 0) - 400.0);
    state.counters["views"] = double(s.objects.size());
}

// Two model-2 cameras; each view keeps only the dots both cameras saw, and the
// target poses of each camera come from its own detections, as the calibration
// run finds them before any transform is known.
struct StereoScene : VIOCalibTest::CaptureSet {
    StereoScene() : CaptureSet(settings(2, 2)) {
        VIOCalib::CalibrationInputData all;
        capture.idealCapture(spec, all);
        for (const auto& frame : all.patterns) {
            if (data.patterns.size() == VIEWS) break;
            if (frame.second.size() == 2 && hasPrior(spec, frame.second)) data.patterns.insert(frame);
        }
        keepCommonDots();
        start = rig;
        start[1].setExtrinsics(VIOCalib::PoseType());
        finder().findLocalPatternTransformPriors(data, start, poses, false);
        keepCommonDots();
        for (const auto& frame : data.patterns) {
            appendView(frame.second.find(0u)->second, &objects, images0);
            appendView(frame.second.find(1u)->second, nullptr, images1);
        }
    }
    void keepCommonDots() {
        for (auto& frame : data.patterns) {
            VIOCalib::Detected2DCalibPattern& a = frame.second.find(0u)->second;
            VIOCalib::Detected2DCalibPattern& b = frame.second.find(1u)->second;
            for (int i = 0; i < a.dotsX(); ++i)
                for (int j = 0; j < a.dotsY(); ++j) {
                    VIOCalib::MatchToPattern& ca = a[AR::Math::Vec2I(i, j)];
                    VIOCalib::MatchToPattern& cb = b[AR::Math::Vec2I(i, j)];
                    if (!ca.myDetection2D.get() || !cb.myDetection2D.get()) {
                        ca.myDetection2D = VIOCalib::DotPtr();
                        cb.myDetection2D = VIOCalib::DotPtr();
                    }
                }
        }
    }
    // A copy whose pose objects are new, so that every pass starts from the priors.
    VIOCalib::AllPatternTransforms freshPoses() const {
        VIOCalib::AllPatternTransforms out;
        out.resize(poses.size());
        for (size_t c = 0; c < poses.size(); ++c)
            for (const auto& entry : poses[c]) {
                const VIOCalib::SE3PoseToOptimize* pose = entry.second.get();
                VIOCalib::PosePtr& copy = out[c][entry.first];
                if (!pose) continue;
                copy = VIOCalib::PosePtr(new VIOCalib::SE3PoseToOptimize(pose->pose_p2c, pose->frameId));
                copy->valid = pose->valid;
            }
        return out;
    }
    VIOCalib::CalibrationInputData data;
    VIO::FullStereoCameraCalibration start;
    VIOCalib::AllPatternTransforms poses;
    ObjectPoints objects;
    ImagePoints images0, images1;
};

StereoScene& stereoScene() {
    static StereoScene s;
    return s;
}

// Millimetres and degrees of a camera-1 transform from the truth.
void transformErrors(benchmark::State& state, const cv::Mat& R, const cv::Mat& T) {
    const VIOCalibTest::RigidD& truth = stereoScene().capture.extrinsics[1];
    double d2 = 0, f2 = 0;
    for (int i = 0; i < 3; ++i) {
        d2 += std::pow(T.at<double>(i) - truth.t[i], 2);
        for (int k = 0; k < 3; ++k) f2 += std::pow(R.at<double>(i, k) - truth.R[i][k], 2);
    }
    state.counters["t_err_mm"] = 1000 * std::sqrt(d2);
    // |R - R'| = 2 sqrt(2) sin(angle / 2), well conditioned at small angles.
    state.counters["R_err_deg"] = 2 * std::asin(std::min(1.0, std::sqrt(f2) / (2 * std::sqrt(2.0)))) * DEG;
    state.counters["views"] = double(stereoScene().objects.size());
}

void BM_StereoPass_Ours(benchmark::State& state) {
    AR::Common::Logger::getInstance().setLevel(AR::Common::Logger::LEVEL_ERROR);
    StereoScene& s = stereoScene();
    VIO::FullStereoCameraCalibration calibration;
    VIOCalib::AllPatternTransforms poses;
    bool ok = false;
    for (auto _ : state) {
        state.PauseTiming();
        calibration = s.start;
        poses = s.freshPoses();
        state.ResumeTiming();
        VIOCalib::ExtrinsicCalibOptimizer<2> optimizer(s.config, s.spec, s.imageConfigs, s.report);
        ok = optimizer.calibrateExtrinsics("Bench", s.data, VIOCalib::SubsetOfTimes(),
                                           VIOCalib::ExtrinsicCalibBase::OptimizeStereoOnly, poses, calibration);
    }
    if (!ok) {
        state.SkipWithError("stereo pass failed");
        return;
    }
    const VIOCalib::PoseType T = calibration[1].getCamReferenceToLocal();
    CameraResult c0 = fromCamera(calibration[0].getIntrinsics(), 4);
    CameraResult c1 = fromCamera(calibration[1].getIntrinsics(), 4);
    for (const auto& frame : s.data.patterns) {
        const VIOCalib::PoseType& P0 = poses[0].find(frame.first)->second->pose_p2c;
        addPose(P0, c0);
        addPose(T * P0, c1);
    }
    const double r0 = rmsPerCoordinate(c0, false, s.objects, s.images0);
    const double r1 = rmsPerCoordinate(c1, false, s.objects, s.images1);
    state.counters["rms_px"] = std::sqrt(0.5 * (r0 * r0 + r1 * r1));
    cv::Mat R(3, 3, CV_64F), t(3, 1, CV_64F);
    for (int i = 0; i < 3; ++i) {
        t.at<double>(i) = T.translation().getItem(size_t(i));
        for (int k = 0; k < 3; ++k) R.at<double>(i, k) = T.rotation().getItem(size_t(i), size_t(k));
    }
    transformErrors(state, R, t);
}

void BM_StereoPass_OpenCV(benchmark::State& state) {
    AR::Common::Logger::getInstance().setLevel(AR::Common::Logger::LEVEL_ERROR);
    cv::setNumThreads(1);
    StereoScene& s = stereoScene();
    CameraResult c0 = fromCamera(s.rig[0].getIntrinsics(), 4);
    CameraResult c1 = fromCamera(s.rig[1].getIntrinsics(), 4);
    const cv::Size size(s.capture.settings.width, s.capture.settings.height);
    cv::Mat R, T, E, F, perView;
    double returned = 0;
    for (auto _ : state)
        returned = cv::stereoCalibrate(s.objects, s.images0, s.images1, c0.K, c0.D, c1.K, c1.D, size, R, T, E, F,
                                       perView, cv::CALIB_FIX_INTRINSIC);
    // OpenCV's figure is per point over both cameras; its per-view poses are not
    // returned.
    state.counters["rms_px"] = returned / std::sqrt(2.0);
    transformErrors(state, R, T);
}

}  // namespace

BENCHMARK_TEMPLATE(BM_Intrinsics_Ours, 3)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Intrinsics_OpenCV)->Arg(3)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_TEMPLATE(BM_Intrinsics_Ours, 8)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Intrinsics_OpenCV)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_StereoPass_Ours)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StereoPass_OpenCV)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
