/*
 * Estimates the pose of the dot target for each frame by a least-squares fit of projected dots to
 * detected ones, and removes detections that fit badly. The drivers first build a list of frames
 * and their pose slots on one thread, then runAll hands each frame to a worker, which alternates
 * solving and outlier removal until nothing more is removed. findLocalPatternTransformPriors fits
 * each camera by itself; findAllPatternTransformPriors then fills gaps in the first camera's
 * trajectory using all cameras, and needs the local poses to exist. Workers share the atomic
 * counters, and removed detections stay removed in the input data.
 */
#include "VIOCalib/frontend/FindTargetPoses.h"

#include "AR/CV/Draw.h"
#include "AR/CV/Image/Image.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/WorkerPool.h"
#include "AR/Math/Optimization/LMSolver.h"
#include "AR/Math/Optimization/System.h"
#include "AR/Math/VectorFunctions.h"
#include "VIO/common/VIOUtil.h"
#include "VIOCalib/camera/IdealProjection.h"
#include "VIOCalib/frontend/OptimizerHelper.h"
#include "VIOCalib/frontend/SaveCalibration.h"
#include "VIOCalib/frontend/Util.h"

#include <cmath>

namespace VIOCalib {

using AR::Common::Logger;
using AR::Common::String;
using AR::Math::Vec2I;
using AR::Math::Vec3F;

namespace {

// Each system has one free pose, since the camera poses are held constant, so a dense solver has
// just a small matrix to deal with.
typedef AR::Math::Optimization::LMSolver<float, AR::Math::Optimization::DenseLinearSolver,
                                         AR::Math::Optimization::TableKernel>
    PoseSolver;

// The rig handles one or two cameras: one local camera pose each.
const unsigned MAX_RIG_CAMERAS = 2;
// Both multiply sigmaThresholdForConvergence to give the largest accepted residual. With a sigma
// of 0.5 the limits are 1.0 for strict and 7.5 for loose.
const float STRICT_RESIDUAL_FACTOR = 2.0f;
const float LOOSE_RESIDUAL_FACTOR = 15.0f;

// Logs a broken condition under the caller's function and line. A caller that cannot go on has its
// own return, break or continue after the call.
void assertion(const char* text, const char* function, int line) {
    AR::Common::logError(text, __FILE__, function, line);
}

}  // namespace

// An invalid pose is logged but still returned, so a caller that must not use one has to test
// valid first. The solving code below reads pose_p2c directly.
PoseType& SE3PoseToOptimize::getPose_p2c() {
    if (!valid) assertion("valid", __PRETTY_FUNCTION__, __LINE__);
    return pose_p2c;
}

const PoseType& SE3PoseToOptimize::getPose_p2c() const {
    if (!valid) assertion("valid", __PRETTY_FUNCTION__, __LINE__);
    return pose_p2c;
}

// The drivers call this before they start jobs, so no other thread touches the counters yet and
// relaxed stores are enough.
void FindTargetPoses::PatternPriorStats::clear() {
    numFailedPriors.store(0, std::memory_order_relaxed);
    numDotDetections.store(0, std::memory_order_relaxed);
    numOutliersRemoved.store(0, std::memory_order_relaxed);
}

// Removing 4 of 200 examined dots gives 2 percent; nothing examined gives 0. A dot is counted
// again on each removal pass, so the divisor can exceed the number of detected dots.
float FindTargetPoses::PatternPriorStats::getPercentOutlierDetections() const {
    const int32_t examined = numDotDetections.load(std::memory_order_relaxed);
    if (examined < 1) return 0.0f;
    return 100.0f * float(numOutliersRemoved.load(std::memory_order_relaxed)) / float(examined);
}

// Also writes the text to the debug log, so a caller may use it for that effect alone. The number
// of estimations comes from the caller, as only failures are counted here.
String FindTargetPoses::PatternPriorStats::getSummary(unsigned numEstimations) const {
    const String text = VIO::toARString(int(numFailedPriors.load())) + "/" + VIO::toARString(numEstimations) +
                        " target prior estimations failed; " + VIO::toARString(int(numOutliersRemoved.load())) + "/" +
                        VIO::toARString(int(numDotDetections.load())) + " outlier dot detections removed (" +
                        VIO::toARString(double(getPercentOutlierDetections())) + "%)\n";
    AR_LOG_DEBUG("%s", text.c_str());
    return text;
}

// Fits one target pose to the detections of one camera or of all cameras. A pose passed in is the
// starting point and is refined in place; a null pose is replaced by a new one from
// getTargetPosePrior. A false result can still leave a pose in the pointer, because the residual
// is judged after the solve; findOnePatternTransformMT marks such a pose invalid.
bool FindTargetPoses::findOnePatternTransform(const VIO::FullStereoCameraCalibration& calibration,
                                              const Detected2DCalibPatterns& detections, PosePtr& pose,
                                              bool strictResidualTest, bool useAllCameras,
                                              const VIO::FrameId& frameId) const {
    // In a joint fit the residuals of all cameras pull on one pose, which works only if the
    // cameras' relative placement is known. The frame must therefore name the first camera, and a
    // second camera must have a nonzero translation.
    if (useAllCameras) {
        if (!(frameId.getCamIdx() == VIO::DEFAULT_CAM_IDX))
            assertion("frameId.getCamIdx() == VIO::DEFAULT_CAM_IDX", __PRETTY_FUNCTION__, __LINE__);
        if (!(calibration.size() <= uint32_t(VIO::DEFAULT_RIGHT_CAM_IDX) ||
              AR::Math::squaredNorm(
                  calibration[uint32_t(VIO::DEFAULT_RIGHT_CAM_IDX)].getCamReferenceToLocal().translation()) > 0))
            assertion(
                "calibration.size() <= VIO::DEFAULT_RIGHT_CAM_IDX || "
                "AR::Math::squaredNorm(calibration[VIO::DEFAULT_RIGHT_CAM_IDX].getCamReferenceToLocal().translation()) > 0",
                __PRETTY_FUNCTION__, __LINE__);
    }
    if (detections.empty()) return false;

    AR::Math::Optimization::System<float> system(0, 0);
    AR::Common::Vector<IdealProjection> projectionMemoryOwner;
    // One entry per dot and camera: 10 by 8 dots and two cameras reserve 160. Growing later would
    // move entries whose references were already passed to the system.
    projectionMemoryOwner.reserve(uint32_t(dotPattern.config.dotsX * dotPattern.config.dotsY) *
                                  uint32_t(calibration.size() > 0 ? calibration.size() : 1));

    if (!pose.get()) {
        PoseType prior;
        if (!getTargetPosePrior(detections.begin()->second, dotPattern, prior)) return false;
        pose = new SE3PoseToOptimize(prior, frameId);
    }

    // Declared outside the loop because the system is given these variables and the solve runs
    // after the loop has ended.
    PoseType cameraPoses[MAX_RIG_CAMERAS];
    for (const auto& entry : detections) {
        const unsigned camIdx = entry.first;
        // In a single-camera fit the other cameras' patterns do not contribute.
        if (!useAllCameras && int(camIdx) != frameId.getCamIdx()) continue;
        if (camIdx >= MAX_RIG_CAMERAS || camIdx >= calibration.size()) {
            assertion("camIdx < calibration.size()", __PRETTY_FUNCTION__, __LINE__);
            continue;
        }
        const VIO::FullCamera& camera = calibration[camIdx];
        cameraPoses[camIdx] = camera.getCamReferenceToLocal();
        bool added = false;
        for (MatchIterator it = entry.second.begin(); !it.isEnd(); ++it) {
            // Stops before push_back could exceed the reserved room; the fit then goes on with the
            // entries it has.
            if (!(projectionMemoryOwner.size() < projectionMemoryOwner.capacity())) {
                assertion("projectionMemoryOwner.size() < projectionMemoryOwner.capacity()", __PRETTY_FUNCTION__,
                          __LINE__);
                break;
            }
            projectionMemoryOwner.push_back(
                IdealProjection(it->myDetection2D->position, it->targetDot->position_p, camera.getIntrinsics()));
            const IdealProjection& projection = projectionMemoryOwner.back();
            // Only a projection that reports itself usable at the starting poses becomes a
            // residual, with two values per dot. The others stay in the vector without effect.
            if (projection.isInit(cameraPoses[camIdx], pose->pose_p2c)) {
                system.addAD<2>(projection, cameraPoses[camIdx], pose->pose_p2c);
                added = true;
            }
        }
        // The camera's placement is an input here, so the target pose is left as the one unknown.
        // The call is made only for a camera that the system knows through at least one residual.
        if (added) system.setConstant(cameraPoses[camIdx]);
    }

    PoseSolver solver;
    solver.initialRegularization = 1e-5f;
    solver.variableOrder = 0;
    solver.innerLoop = false;
    solver.maxIterations = 50;
    solver.maxUpdates = 50;
    solver.minDeltaInf = 0.001f;
    solver.minError = 1e-8f;
    solver.minRelError = 1e-8f;
    solver.minDeltaError = 1e-8f;
    solver.maxRegularization = 1e20f;
    solver.timeOut = 0.0f;
    solver.verbose = true;
    // The refined pose has to end up in pose->pose_p2c, where the outlier pass and the next solve
    // read it.
    solver.writeBack = true;
    const AR::Math::Optimization::Solver<float>::Result result = solver.solve(system);
    const float residual = printResult(String("OneTransform-") + frameId.toARString(), result, system, nullptr,
                                       Logger::getInstance().getLevel() >= Logger::LEVEL_INFO);
    // Joint fits in this file ask for the strict limit; for single-camera fits the caller of
    // findLocalPatternTransformPriors chooses.
    const float factor = strictResidualTest ? STRICT_RESIDUAL_FACTOR : LOOSE_RESIDUAL_FACTOR;
    // A NaN residual fails.
    return factor * config.Optimization.sigmaThresholdForConvergence > residual;
}

// Compares each detected dot with its projection under the current pose and clears those that lie
// too far off. The limit is relative to the projected spacing of the neighbouring dots, so it
// shrinks with a distant or tilted target. Returns true if something was removed, which tells the
// caller that the pose must be fitted again.
bool FindTargetPoses::removeOutlierDotDetections(const VIO::FullStereoCameraCalibration& calibration,
                                                 const PosePtr& pose, Detected2DCalibPattern& detectedPattern,
                                                 const VIO::FrameId& frameId, PatternPriorStats& stats) const {
    if (!(detectedPattern.matchedPoints.size() > 0 && detectedPattern.matchedPoints[0].size() > 0)) {
        assertion("detectedPattern.matchedPoints.size() > 0 && detectedPattern.matchedPoints[0].size() > 0",
                  __PRETTY_FUNCTION__, __LINE__);
        return false;
    }
    const int camIdx = frameId.getCamIdx();
    if (!pose.get() || camIdx < 0 || uint32_t(camIdx) >= calibration.size()) {
        assertion("pose && frameId.getCamIdx() < calibration.size()", __PRETTY_FUNCTION__, __LINE__);
        return false;
    }
    const VIO::FullCamera& camera = calibration[uint32_t(camIdx)];
    const PoseType& p2c = pose->pose_p2c;
    const float factor = config.Optimization.outlierDotDetectionThreshold;
    const bool drawing = config.Optimization.saveDotRemovalImages && uint32_t(camIdx) < imageConfigs.numCameras();
    AR::CV::Image24 image;
    if (drawing) {
        const ImageConfig& ic = imageConfigs[uint32_t(camIdx)];
        makeImage(image, AR::CV::PixelPos(ic.width, ic.height), AR::CV::Pixel24{0, 0, 0});
        dotPattern.drawAssignment(detectedPattern, image);
    }
    const AR::CV::Pixel24 red = {255, 0, 0};
    const int nx = detectedPattern.dotsX();
    const int ny = detectedPattern.dotsY();
    int32_t examined = 0;
    int32_t removed = 0;
    for (int j = 0; j < ny; ++j) {
        for (int i = 0; i < nx; ++i) {
            MatchToPattern& cell = detectedPattern.matchedPoints[uint32_t(i)][uint32_t(j)];
            if (!cell.myDetection2D.get() || !cell.targetDot) continue;
            // Counted before the projection is tried, so a dot that cannot be projected is
            // examined but kept.
            ++examined;
            AR::Math::Vec2F projected;
            if (!camera.projectCameraToDevicePix(p2c * cell.targetDot->position_p, true, projected)) continue;
            const VIO::V2 detected = cell.myDetection2D->position;
            const float err = AR::Math::length(AR::Math::Vec2F(projected - detected));
            float sum = 0.0f;
            int numNeighbors = 0;
            for (const Vec2I& offset : dotPattern.gridNeighbourOffsets) {
                const Vec2I location(i + offset.getItem(0), j + offset.getItem(1));
                if (!dotPattern.isInsideGrid(location)) continue;
                // The spacing comes from the pattern's model dots, not from detections. Removing
                // one dot therefore does not change the limit of its neighbours, and the loop
                // order does not matter.
                const Dot3D& neighbour = dotPattern.dots[uint32_t(location.getItem(0))][uint32_t(location.getItem(1))];
                AR::Math::Vec2F neighbourPix;
                if (!camera.projectCameraToDevicePix(p2c * neighbour.position_p, true, neighbourPix)) continue;
                sum += factor * AR::Math::length(AR::Math::Vec2F(neighbourPix - projected));
                ++numNeighbors;
            }
            if (!(numNeighbors > 0)) assertion("numNeighbors > 0", __PRETTY_FUNCTION__, __LINE__);
            // The average of the scaled spacings: neighbours 20 px away and a factor of 0.25 give
            // 5 px. Dots at the grid's edge average over fewer neighbours.
            const float threshold = sum / float(numNeighbors);
            // With no usable neighbour the threshold is 0/0, a NaN; the comparison is then false
            // and the dot is kept.
            if (!(err > threshold)) continue;
            AR_LOG_INFO("%s Removed outlier detection at location %d %d with reprojection error %f > %f",
                        frameId.toARString().c_str(), i, j, double(err), double(threshold));
            if (drawing) {
                const int x = int(detected.getItem(0));
                const int y = int(detected.getItem(1));
                if (x >= 1 && y >= 1 && x < image.size().getItem(0) - 1 && y < image.size().getItem(1) - 1) {
                    image.at(x, y) = red;
                    image.at(x - 1, y) = red;
                    image.at(x + 1, y) = red;
                    image.at(x, y - 1) = red;
                    image.at(x, y + 1) = red;
                }
                // The circle shows the allowed distance around the projected position, so the
                // removed detection's red mark lies outside it.
                AR::CV::Draw::drawCircle(image, AR::CV::PixelPos(int(projected.getItem(0)), int(projected.getItem(1))),
                                         int(threshold), red);
            }
            // Emptying the cell drops the dot from later passes, since this function skips cells
            // without a detection.
            cell.myDetection2D = DotPtr();
            cell.status = MatchToPattern::AMBIGUOUS;
            ++removed;
        }
    }
    // Counted in local variables and added once per pass, so the workers seldom touch the shared
    // counters.
    stats.numDotDetections.fetch_add(examined, std::memory_order_relaxed);
    stats.numOutliersRemoved.fetch_add(removed, std::memory_order_relaxed);
    if (drawing && removed > 0) {
        AR_LOG_DEBUG("Removed %d outlier detections", removed);
        writeIm(config.Save.debugSaveDir + "/" + frameId.toARString() + "-RemoveOutliers" + VIO::toARString(removed) +
                    ".pgm",
                image);
    }
    return removed > 0;
}

// Runs the removal for the frame's own camera, or for each camera in a joint fit. A missing
// pattern for the frame's camera counts as nothing removed.
bool FindTargetPoses::removeOutlierDotDetectionsAllPatterns(const VIO::FullStereoCameraCalibration& calibration,
                                                            const PosePtr& pose, Detected2DCalibPatterns& detections,
                                                            const VIO::FrameId& frameId, bool allCameras,
                                                            PatternPriorStats& stats) const {
    if (!allCameras) {
        Detected2DCalibPatterns::iterator it = detections.find(unsigned(frameId.getCamIdx()));
        if (it == detections.end()) return false;
        return removeOutlierDotDetections(calibration, pose, it->second, frameId, stats);
    }
    for (auto& entry : detections) {
        const VIO::FrameId cameraFrame(frameId.getTimestamp(), int32_t(entry.first));
        // Stops at the first camera that lost dots. The pose was fitted with those dots, so it is
        // solved again before the other cameras are judged by it.
        if (removeOutlierDotDetections(calibration, pose, entry.second, cameraFrame, stats)) return true;
    }
    return false;
}

// The first fit must pass before outliers are judged, as a wrong pose would condemn good dots. If
// a later fit fails, the dots removed so far stay removed.
bool FindTargetPoses::findOnePatternTransformAndRemoveOutliers(const VIO::FullStereoCameraCalibration& calibration,
                                                               Detected2DCalibPatterns& detections, PosePtr& pose,
                                                               bool strictResidualTest, bool useAllCameras,
                                                               const VIO::FrameId& frameId,
                                                               PatternPriorStats& stats) const {
    if (!findOnePatternTransform(calibration, detections, pose, strictResidualTest, useAllCameras, frameId))
        return false;
    // Ends because each further round has removed at least one detection and nothing adds any
    // back.
    while (removeOutlierDotDetectionsAllPatterns(calibration, pose, detections, frameId, useAllCameras, stats)) {
        if (!findOnePatternTransform(calibration, detections, pose, strictResidualTest, useAllCameras, frameId))
            return false;
    }
    return true;
}

// One job: handles a single entry of the work list and writes its result to that entry's slot.
// Failures are not returned but recorded in the pose, the log and the counter.
void FindTargetPoses::findOnePatternTransformMT(CalibrationInputData& inputData,
                                                const VIO::FullStereoCameraCalibration& calibration,
                                                AllPatternTransforms& patternTransforms, const VIO::FrameId& frameId,
                                                bool strictResidualTest, bool useAllCameras,
                                                PatternPriorStats& stats) const {
    const int camIdx = frameId.getCamIdx();
    bool ok = false;
    // Stays null if the frame's camera has no map; the job then goes straight to the failure path.
    PosePtr* slot = nullptr;
    if (camIdx >= 0 && uint32_t(camIdx) < patternTransforms.size()) {
        // The drivers reserve every slot before the jobs start.
        slot = &patternTransforms[uint32_t(camIdx)][frameId.getTimestamp()];
        // Uses find, because the map is shared between jobs and a lookup that inserts would change
        // it under them.
        auto detections = inputData.patterns.find(frameId.getTimestamp());
        if (detections != inputData.patterns.end())
            ok = findOnePatternTransformAndRemoveOutliers(calibration, detections->second, *slot, strictResidualTest,
                                                          useAllCameras, frameId, stats);
    }
    if (ok) return;
    VIO::LOG_STRING(String("Find pattern pose failed at ") + frameId.toARString(), Logger::LEVEL_WARNING);
    // A failed pose object is kept and flagged, while a slot that got no pose stays null. Readers
    // must test both the pointer and valid.
    if (slot && slot->get()) (*slot)->valid = false;
    stats.numFailedPriors.fetch_add(1, std::memory_order_relaxed);
}

// Runs one job per entry of the work list. Entries must name different slots, since jobs write to
// them without a lock. The jobs refer to the caller's variables and the drivers read stats
// straight after this returns, so dispatch must have finished all of them by then.
void FindTargetPoses::runAll(CalibrationInputData& inputData, const VIO::FullStereoCameraCalibration& calibration,
                             AllPatternTransforms& patternTransforms, const AR::Common::Vector<VIO::FrameId>& work,
                             bool strictResidualTest, bool useAllCameras, PatternPriorStats& stats) const {
    AR::Common::WorkerPoolPool::Scoped pool = AR::Common::WorkerPoolPool::get().getScopedRealPool();
    pool->dispatch(
        [&](uint32_t i) {
            findOnePatternTransformMT(inputData, calibration, patternTransforms, work[i], strictResidualTest,
                                      useAllCameras, stats);
        },
        work.size(), 1);
}

// Fits each camera's view of each frame by itself, with one job per pair of time and camera. The
// result is true even if some fits failed; the failures show up in the report's summary.
bool FindTargetPoses::findLocalPatternTransformPriors(CalibrationInputData& inputData,
                                                      const VIO::FullStereoCameraCalibration& calibration,
                                                      AllPatternTransforms& patternTransforms,
                                                      bool strictResidualTest) const {
    AR::Common::Vector<VIO::FrameId> work;
    for (const auto& frame : inputData.patterns) {
        for (const auto& entry : frame.second) {
            work.push_back(VIO::FrameId(frame.first, int32_t(entry.first)));
            // All growth happens in this loop, before the jobs start: resizing the vector or
            // inserting into a map later would disturb slots in use by other workers.
            if (patternTransforms.size() <= entry.first) patternTransforms.resize(entry.first + 1);
            PatternTransforms& map = patternTransforms[entry.first];
            // An entry already there is kept, so its pose becomes the starting point; a new one
            // starts null and gets its prior in the job.
            if (map.find(frame.first) == map.end()) map.insert(std::make_pair(frame.first, PosePtr()));
        }
    }
    PatternPriorStats stats;
    stats.clear();
    runAll(inputData, calibration, patternTransforms, work, strictResidualTest, false, stats);
    report.addIntrinsicStats(stats.getSummary(unsigned(work.size())));
    report.addStat("PercentOutlierDetectionsRemoved", stats.getPercentOutlierDetections());
    return true;
}

// Completes the first camera's trajectory at the times where it has no valid pose, starting from a
// neighbouring pose and fitting with all cameras. Needs at least one entry for each of the first
// two cameras, or for the first alone in a one-camera calibration.
void FindTargetPoses::findAllPatternTransformPriors(const VIO::FullStereoCameraCalibration& calibration,
                                                    AllPatternTransforms& patternTransforms,
                                                    CalibrationInputData& inputData) const {
    if (patternTransforms.empty() || patternTransforms[0].empty() ||
        (calibration.size() >= 2 && (patternTransforms.size() < 2 || patternTransforms[1].empty()))) {
        assertion("!patternTransforms[0].empty() && !patternTransforms[1].empty()", __PRETTY_FUNCTION__, __LINE__);
        return;
    }
    PatternTransforms& target = patternTransforms[0];
    PosePtr seed = target.begin()->second;
    // If the second camera's poses begin earlier, its first pose is the better start for the
    // frames before the first camera's own.
    if (calibration.size() >= 2 && patternTransforms[1].begin()->first < target.begin()->first)
        seed = patternTransforms[1].begin()->second;
    AR::Common::Vector<VIO::FrameId> work;
    for (const auto& frame : inputData.patterns) {
        PatternTransforms::iterator found = target.find(frame.first);
        if (found != target.end() && found->second.get() && found->second->valid) {
            // The seed follows the last valid pose met. With frames 1 to 4 and entries for 1 and 4
            // alone, frames 2 and 3 both start from the pose of frame 1. Valid poses are not
            // fitted again.
            seed = found->second;
            continue;
        }
        if (!seed.get()) {
            assertion("seed", __PRETTY_FUNCTION__, __LINE__);
            continue;
        }
        const VIO::FrameId frameId(frame.first, VIO::DEFAULT_CAM_IDX);
        // Copies the seed's pose into a new object. Sharing the pointer would make several jobs
        // solve into the same pose.
        target.insert(std::make_pair(frame.first, PosePtr(new SE3PoseToOptimize(seed->getPose_p2c(), frameId))));
        work.push_back(frameId);
    }
    PatternPriorStats stats;
    stats.clear();
    // Starts after the loop, so seeds are the poses as they were before this run, not results of
    // the joint fits.
    runAll(inputData, calibration, patternTransforms, work, true, true, stats);
    report.addExtrinsicStats(String("Trajectory prior: ") + stats.getSummary(unsigned(work.size())));
}

// Fits each frame jointly from its own prior and passes the poses on for saving, leaving the
// caller with no poses of its own. A single frame without a prior ends the run before any fit
// starts.
bool FindTargetPoses::mocapMode(const VIO::FullStereoCameraCalibration& calibration,
                                CalibrationInputData& inputData) const {
    AllPatternTransforms local;
    local.resize(1);
    AR::Common::Vector<VIO::FrameId> work;
    for (const auto& frame : inputData.patterns) {
        PoseType prior;
        if (frame.second.empty() || !getTargetPosePrior(frame.second.begin()->second, dotPattern, prior)) {
            assertion("0", __PRETTY_FUNCTION__, __LINE__);
            return false;
        }
        const VIO::FrameId frameId(frame.first, VIO::DEFAULT_CAM_IDX);
        local[0].insert(std::make_pair(frame.first, PosePtr(new SE3PoseToOptimize(prior, frameId))));
        work.push_back(frameId);
    }
    PatternPriorStats stats;
    stats.clear();
    runAll(inputData, calibration, local, work, true, true, stats);
    // Called for its debug log line; the text is not needed here.
    stats.getSummary(unsigned(work.size()));
    SavePoseJSON::logPosesToJSON(local[0], config);
    // Says that the run got through, not that each fit succeeded. Failed poses are still in the
    // map handed over above, with valid set to false.
    return true;
}

}  // namespace VIOCalib
