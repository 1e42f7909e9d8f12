#include "VIOCalib/camera/CalibrationMain.h"

#include "AR/Common/FileSystem.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/Path.h"
#include "AR/Common/WorkerPool.h"
#include "VIO/common/FrameId.h"
#include "VIO/common/VIOUtil.h"
#include "AR/Math/VectorFunctions.h"
#include "VIOCalib/frontend/Util.h"

#include <atomic>
#include <cmath>
#include <cstring>

namespace VIOCalib {

using AR::Common::Logger;
using AR::Common::String;

namespace {

const char* const VIOCALIB_VERSION = "2.0";
// Frames numbered below this keep a copy of their image for the reprojection images.
const uint32_t MAX_SAVED_RE_IMAGES = 499;
const float SAME_PLACE_PIXELS = 2.0f;

bool endsWith(const char* text, const char* suffix) {
    const size_t n = std::strlen(text);
    const size_t m = std::strlen(suffix);
    return n >= m && std::strcmp(text + n - m, suffix) == 0;
}

bool startsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// The names of the files the tool writes into its debug directory.
bool isToolOutputFile(const char* name) {
    return endsWith(name, ".pgm") || std::strcmp(name, "failureReport.log") == 0 ||
           std::strcmp(name, "VIOCalibPoses.json") == 0 || std::strcmp(name, "ModelSelectionResults.csv") == 0 ||
           std::strcmp(name, "device_calibration.xml") == 0 ||
           (startsWith(name, "device_calibration-model") && endsWith(name, ".xml")) || endsWith(name, "_cam_config.xml");
}

bool ensureDirectory(const String& path) {
    if (path.empty() || path == String(".")) return true;
    if (AR::Common::FileSystem::doesFileExist(AR::Common::Path(path))) return true;
    AR_LOG_DEBUG("%s", (String("Creating ") + path).c_str());
    if (!AR::Common::FileSystem::createDirectory(AR::Common::Path(path))) {
        AR_LOG_DEBUG("%s", (String("Error creating ") + path).c_str());
        return false;
    }
    return true;
}

// The apex dot's detected position; false when its cell holds no dot.
bool apexPosition(const DotPatternSpec& spec, const Detected2DCalibPattern& detection, VIO::V2& position) {
    const int ax = spec.config.apexDotIndexX;
    const int ay = spec.config.apexDotIndexY;
    if (ax < 0 || ay < 0 || ax >= detection.dotsX() || ay >= detection.dotsY()) return false;
    const MatchToPattern& cell = detection[spec.dots[uint32_t(ax)][uint32_t(ay)]];
    if (!cell.myDetection2D.get()) return false;
    position = cell.myDetection2D->position;
    return true;
}

}  // namespace

void removeToolOutputFiles(const String& dir) {
    AR::Common::Vector<String> names;
    if (!AR::Common::FileSystem::listPlainFiles(AR::Common::Path(dir), names)) return;
    for (const String& name : names) {
        if (isToolOutputFile(name.c_str())) AR::Common::FileSystem::deleteFile(AR::Common::Path(dir + "/" + name));
    }
}

TrackerInterface::HeadTrackerInterface* DetectPatternsInImageStreamAndCalibrate::createMethod(
    const AR::Common::ConfigNode& root) {
    DetectPatternsInImageStreamAndCalibrate* tool =
        new DetectPatternsInImageStreamAndCalibrate(root, String("HeadTrackerFactory-Create"));
    if (!tool->init) {
        delete tool;
        return nullptr;
    }
    return tool;
}

DetectPatternsInImageStreamAndCalibrate::DetectPatternsInImageStreamAndCalibrate(const AR::Common::ConfigNode& root,
                                                                                 const String& reportName)
    : config(root), dotPatternSpec(config.DotPattern), report(reportName), frameCount(0), init(false), captureState(0) {
    construct(root);
}

DetectPatternsInImageStreamAndCalibrate::DetectPatternsInImageStreamAndCalibrate(const AR::Common::ConfigNode& root,
                                                                                 const CalibConfig& calibConfig,
                                                                                 const String& reportName)
    : config(calibConfig),
      dotPatternSpec(config.DotPattern),
      report(reportName),
      frameCount(0),
      init(false),
      captureState(0) {
    construct(root);
}

DetectPatternsInImageStreamAndCalibrate::~DetectPatternsInImageStreamAndCalibrate() {}

void DetectPatternsInImageStreamAndCalibrate::construct(const AR::Common::ConfigNode& root) {
    Logger::getInstance().initializeLogSettingsFromConfiguration(root);
    if (initTimestampValidation(root)) setInit();
}

void DetectPatternsInImageStreamAndCalibrate::setInit() {
    AR_LOG_DEBUG("VIOCalib version %s", VIOCALIB_VERSION);
    if (!config.isInit) {
        AR_LOG_ERROR("Initialize calibration config from file failed");
        return;
    }
    if (!dotPatternSpec.isBuilt) {
        AR_LOG_ERROR("Setup dot pattern from calibration file failed");
        return;
    }
    // Every used frame is a multiple of it.
    if (config.skipFrames < 1) {
        AR_LOG_ERROR("VIOCalib.skipFrames is %d; it must be at least 1", config.skipFrames);
        return;
    }
    if (!ensureDirectory(config.Save.calibrationSaveDir)) return;
    const String& debugDir = config.Save.debugSaveDir;
    if (!debugDir.empty() && !(debugDir == config.Save.calibrationSaveDir) && !(debugDir == String("."))) {
        // Only the tool's own files go: the folder may hold other results.
        removeToolOutputFiles(debugDir);
        if (!ensureDirectory(debugDir)) return;
    }
    if (ensureDirectory(config.Save.calibrationCSVDir)) init = true;
}

void DetectPatternsInImageStreamAndCalibrate::setCaptureState(uint8_t state) {
    imuMutex.lock();
    captureState = state;
    imuMutex.unlock();
}

uint8_t DetectPatternsInImageStreamAndCalibrate::getCaptureState() {
    imuMutex.lock();
    const uint8_t state = captureState;
    imuMutex.unlock();
    return state;
}

uint32_t DetectPatternsInImageStreamAndCalibrate::getNumIMUMeasurements() {
    imuMutex.lock();
    const uint32_t n = imuData.imuMeasurements.size();
    imuMutex.unlock();
    return n;
}

bool DetectPatternsInImageStreamAndCalibrate::cameraUpdate_int(const VIO::ImgPtrVector& images,
                                                                VIO::TrackingStatus& status) {
    cameraMutex.lock();
    status.pose_quality = 1.0f;
    status.sensor_quality = 1.0f;
    status.camera_quality = 1.0f;
    bool result = true;
    if (captureState == STOPPED || captureState == DONE) {
        result = false;
    } else {
        if (!init) AR::Common::logError("init", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        const uint32_t n = frameCount++;
        if (n % uint32_t(config.skipFrames) != 0) {
            result = true;
        } else if (config.maxFrames > 0 && n >= uint32_t(config.maxFrames)) {
            result = false;
        } else if (!doSetup(images)) {
            result = false;
        } else {
            const uint32_t count = images.size();
            AR::Common::WorkerPoolPool::Scoped pool = AR::Common::WorkerPoolPool::get().getScopedRealPool();
            pool->dispatch([this, &images](uint32_t camIdx) { processOneImageMT(images, camIdx); }, count, 1);
            monitorOnlineProgress();
        }
    }
    cameraMutex.unlock();
    return result;
}

bool DetectPatternsInImageStreamAndCalibrate::doSetup(const VIO::ImgPtrVector& images) {
    imageConfigs.tryInit(images);
    if (imageConfigs.numCameras() == 0) {
        AR_LOG_ERROR("Have not received any of %zu images yet. Pattern detect not started.", size_t(images.size()));
        return false;
    }
    if (detectors.empty()) {
        for (uint32_t i = 0; i < imageConfigs.numCameras(); ++i) {
            detectors.push_back(
                AR::Common::SmartPtr<PatternDetector>(makePatternDetector(config, dotPatternSpec, imageConfigs[i])));
        }
    }
    return true;
}

void DetectPatternsInImageStreamAndCalibrate::processOneImageMT(const VIO::ImgPtrVector& images, uint32_t camIdx) {
    if (camIdx >= images.size() || camIdx >= detectors.size() || !detectors[camIdx].get()) return;
    uint32_t used = camIdx;
    if (config.Camera.swap) {
        const uint32_t n = imageConfigs.numCameras();
        if (n == 0 || camIdx >= n) return;
        used = n - 1 - camIdx;
    }
    if (used >= images.size() || !images[camIdx] || !images[used]) return;
    const AR::CV::Image8& im = *images[used];
    const AR::Common::TimeStamp t = images.getDataTimestamp();
    if (!(im.size().getItem(0) < im.size().getItem(1) * 2))
        AR::Common::logError("im.size()(0) < im.size()(1)*2", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    Detected2DCalibPattern detection(dotPatternSpec);
    if (!detectors[camIdx]->detect(VIO::FrameId(t, int32_t(camIdx)), im, detection)) return;
    detectionMutex.lock();
    Detected2DCalibPatterns& frame = calibrationData.patterns[t];
    Detected2DCalibPatterns::iterator stored = frame.insert(std::make_pair(camIdx, detection));
    if (config.Optimization.saveREImages && frameCount <= MAX_SAVED_RE_IMAGES && stored != frame.end()) {
        stored->second.image.copyPixels(im.pixels(), im.size(), im.bufferSize(), AR::Common::MEMORY_ALIGNMENT_16);
        stored->second.image.setDataTimestamp(im.getDataTimestamp());
    }
    detectionMutex.unlock();
}

bool DetectPatternsInImageStreamAndCalibrate::samePlace(const Detected2DCalibPattern& a,
                                                        const Detected2DCalibPattern& b) const {
    VIO::V2 pa, pb;
    // A detection without its apex dot tells no place.
    if (!apexPosition(dotPatternSpec, a, pa) || !apexPosition(dotPatternSpec, b, pb)) return false;
    const float dx = pa.getItem(0) - pb.getItem(0);
    const float dy = pa.getItem(1) - pb.getItem(1);
    return std::sqrt(dx * dx + dy * dy) < SAME_PLACE_PIXELS;
}

bool DetectPatternsInImageStreamAndCalibrate::samePlace(const Detected2DCalibPatterns& a,
                                                        const Detected2DCalibPatterns& b) const {
    if (a.empty() || b.empty()) return false;
    for (const auto& entry : a) {
        Detected2DCalibPatterns::const_iterator other = b.find(entry.first);
        if (other != b.end()) return samePlace(entry.second, other->second);
    }
    return false;
}

void DetectPatternsInImageStreamAndCalibrate::monitorOnlineProgress() {
    if (!(config.minMotionDurationSeconds > 0)) return;
    auto& patterns = calibrationData.patterns;
    if (captureState == WAITING_FOR_MOTION) {
        if (patterns.size() <= STATIONARY_PERIOD) return;
        const Detected2DCalibPatterns& newest = (patterns.end() - 1)->second;
        for (const auto& entry : patterns) {
            if (!samePlace(entry.second, newest)) {
                setCaptureState(MOVING);
                return;
            }
        }
        patterns.erase(patterns.begin()->first);
        return;
    }
    if (captureState == MOVING) {
        const AR::Common::TimeStamp start = patterns.begin()->first;
        const AR::Common::TimeStamp end = (patterns.end() - 1)->first;
        if (!(end > start)) AR::Common::logError("endTime > startTime", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        const double duration = double(int64_t(end.getAsNanoSeconds() - start.getAsNanoSeconds())) * 1e-9;
        if (!(duration > double(config.minMotionDurationSeconds))) return;
        if (patterns.size() <= STATIONARY_PERIOD) {
            AR::Common::logError("calibrationData.patterns.size() > STATIONARY_PERIOD", __FILE__, __PRETTY_FUNCTION__,
                                 __LINE__);
            return;
        }
        const Detected2DCalibPatterns& newest = (patterns.end() - 1)->second;
        for (uint32_t k = 0; k < STATIONARY_PERIOD; ++k) {
            if (!samePlace((patterns.end() - 1 - k)->second, newest)) return;
        }
        setCaptureState(STOPPED);
        finish();
    }
}

bool DetectPatternsInImageStreamAndCalibrate::finish() {
    if (captureState == DONE) return true;
    setCaptureState(DONE);
    report.doneDetecting();
    const bool result = validateAndOptimize();
    report.saveFailureReport(config.Save.debugSaveDir);
    return result;
}

bool DetectPatternsInImageStreamAndCalibrate::finishCalibration() {
    cameraMutex.lock();
    const bool result = finish();
    cameraMutex.unlock();
    return result;
}

bool DetectPatternsInImageStreamAndCalibrate::imuUpdate_int(const AR::Common::SensorMeasurement<float>& gyro,
                                                             const AR::Common::SensorMeasurement<float>& accel,
                                                             VIO::HRpose& pose) {
    (void)pose;
    imuMutex.lock();
    // The run reads and rewrites the store once the capture has ended.
    if (captureState >= STOPPED) {
        imuMutex.unlock();
        return false;
    }
    const VIO::V3 a(accel.data[0], accel.data[1], accel.data[2]);
    const VIO::V3 w(gyro.data[0], gyro.data[1], gyro.data[2]);
    const float accelNorm = std::sqrt(AR::Math::dot(a, a));
    const float gyroNorm = std::sqrt(AR::Math::dot(w, w));
    const float accelRange = config.Validation.maxAccelThreshold;
    const float gyroRange = config.Validation.maxGyroThreshold;
    const bool accelOk = isWithinThreshold(accelNorm, config.IMU.gravity, accelRange);
    const bool gyroOk = isWithinThreshold(gyroNorm, 0.0f, gyroRange);
    bool accepted = false;
    if (!accelOk) {
        report.addFailureReason(String("IMU measurement ") + VIO::vecToString(a) + " is further than " +
                                VIO::toARString(double(accelRange)) + " from " +
                                VIO::toARString(double(config.IMU.gravity)) +
                                ". Check your firmware build. Relax this check for very aggressive acceleration.");
    } else if (!gyroOk) {
        report.addFailureReason(String("IMU measurement |") + VIO::vecToString(w) + "| is greater than " +
                                VIO::toARString(double(gyroRange)) +
                                ". Check your firmware build. Relax this check for very aggressive acceleration.");
    } else {
        imuData.addIMUMeasPair(gyro, accel);
        accepted = true;
    }
    imuMutex.unlock();
    return accepted;
}

}  // namespace VIOCalib
