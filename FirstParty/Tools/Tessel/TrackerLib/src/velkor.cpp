// The library's entry points. Camera, initialisation, warm-start, debug-data and
// deinitialisation calls hand their work to the command thread; IMU pairs run
// the tracker's IMU path on the caller's thread under the pose mutex.
//
// The transport may call on several threads at once, so the command-thread
// object is guarded: ordinary calls hold the guard shared, while init, deinit
// and set_kve_fds (which create or delete the object) hold it exclusively.
#include "VIO/TrackerLib/velkor.h"

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/Mutex.h"
#include "AR/Common/ReadWriteLock.h"
#include "AR/Common/String.h"
#include "AR/Math/MathDebugging.h"
#include "AR/Math/Matrix.h"
#include "AR/Math/Rotation.h"
#include "AR/Math/SE3.h"
#include "AR/Math/Vector.h"
#include "DeviceCalibration.h"
#include "VIO/rig/CalibrationResult.h"
#include "VIO/common/HRpose.h"
#include "VIO/common/PointCloud.h"
#include "VIO/TrackerLib/SensorFusionCoreImpl.h"
#include "VIO/common/TrackingStatus.h"
#include "kal.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace VIO {
typedef AR::Math::Vector<float, 3> V3;
}  // namespace VIO

// The entry points reinterpret these public structs as the tracker's own types instead of
// converting them, so a size or field offset that drifts apart must stop the build.
static_assert(sizeof(velkor_mappoint) == sizeof(VIO::MapPoint), "map point layouts agree");
static_assert(offsetof(velkor_mappoint, id) == offsetof(VIO::MapPoint, id), "map point layouts agree");
static_assert(sizeof(velkor_sensor_data) == sizeof(AR::Common::SensorMeasurement<float>), "IMU layouts agree");
static_assert(offsetof(velkor_sensor_data, type) == offsetof(AR::Common::SensorMeasurement<float>, type),
              "IMU layouts agree");

namespace {

// Reported by velkor_get_version while gVersionString is empty.
const char* const kVersionText = "3.2.8 unknown Jun 19 2019 17:20:34";

// Created in this order at load and destroyed in reverse order at unload.
AR::Common::ReadWriteLock gSFCoreGuard;
// Guards gLastTrackingStatus and the anchor checksum and revision, which calls holding the shared
// guard may change at the same time. Where both locks are needed, gSFCoreGuard is taken first; the
// reverse order could deadlock.
AR::Common::Mutex gPoseMutex;
AR::Common::Mutex gVersionMutex;
VIO::TrackingStatus gLastTrackingStatus;
AR::Common::String gVersionString;
// Sum of the ids and revisions seen by the last velkor_get_anchors call. It starts at 0, which is
// also the sum of an empty list, so an empty first answer leaves the revision at 0.
uint32_t gAnchorChecksum = 0;
int32_t gAnchorRevision = 0;
// Null until an init call or velkor_set_kve_fds creates the object, and again after velkor_deinit.
// A non-null object may still be uninitialised, which is why most calls test isInitialised()
// instead of the pointer.
std::unique_ptr<VIO::SensorFusionCoreImpl> gSFCoreImpl;

// Must be in scope before gSFCoreImpl is tested and until its last use, so that velkor_deinit
// cannot delete the object midway. It cannot be copied, because a copy would unlock a second time.
class SharedGuard {
public:
    SharedGuard() { gSFCoreGuard.lockRead(); }
    ~SharedGuard() { gSFCoreGuard.unlockRead(); }
    SharedGuard(const SharedGuard&) = delete;
    SharedGuard& operator=(const SharedGuard&) = delete;
};

// Waits for running calls to leave and keeps new ones out while the pointer may change.
class ExclusiveGuard {
public:
    ExclusiveGuard() { gSFCoreGuard.lockWrite(); }
    ~ExclusiveGuard() { gSFCoreGuard.unlockWrite(); }
    ExclusiveGuard(const ExclusiveGuard&) = delete;
    ExclusiveGuard& operator=(const ExclusiveGuard&) = delete;
};

bool isInitialised() { return gSFCoreImpl && gSFCoreImpl->isInit(); }

// The outcome travels through this optional pointer, while the entry points return 0 even when the
// work failed. The skeleton takes a non-zero return as a failed call and then packs no results, so
// a failure reported that way would lose the flag and the pose.
void setSuccess(int* successful, int value) {
    if (successful) *successful = value;
}

void copy_error_state(const VIO::TrackFailStatus& fail, velkor_error& error) {
    error.ERROR_MASK = 0;
    // Keeps the low five bits and drops the rest: bits 0x25 become 0x05.
    for (uint32_t bit = 0; bit < 5; ++bit) error.ERROR_MASK |= fail.bits & (1u << bit);
}

void update_pose(velkor_pose* p, const VIO::TrackingStatus& vioTrackingStatus) {
    AR_ASSERT(p != nullptr);
    if (!p) return;
    AR_ASSERT(AR::Math::isGoodVector( vioTrackingStatus.pose.translation() ));
    // Flattens the matrix row by row: i = 5 reads row 1, column 2.
    for (int i = 0; i < 9; ++i) p->rotation[i] = vioTrackingStatus.pose.rotation().getItem(i / 3, i % 3);
    for (int i = 0; i < 3; ++i) p->translation[i] = vioTrackingStatus.pose.translation().getItem(i);
    // A bad translation is logged but not withheld; the rest of the record is still filled.
    if (!AR::Math::isGoodVector(VIO::V3(p->translation[0], p->translation[1], p->translation[2])))
        AR::Common::logError("AR::Math::isGoodVector(VIO::V3(p->translation))", __FILE__, __PRETTY_FUNCTION__,
                             __LINE__);
    p->pose_quality = vioTrackingStatus.pose_quality;
    p->sensor_quality = vioTrackingStatus.sensor_quality;
    p->camera_quality = vioTrackingStatus.camera_quality;
    copy_error_state(vioTrackingStatus.failStatus, p->error_bitmask);
}

// A configuration text must end within its declared length.
bool isBoundedText(const char* text, int length) {
    // The terminator counts towards the length: "abc" passes with length 4 and fails with length
    // 3. The length test comes first, so a negative value never reaches the cast.
    return text && length > 0 && std::memchr(text, '\0', static_cast<size_t>(length)) != nullptr;
}

// The whole view (height rows of stride bytes, the last one width bytes) must lie in the buffer.
bool imageFits(const velkor_gray_image& img) {
    // Zero sizes are rejected before the subtraction below, where a height of 0 would wrap around.
    if (img.width == 0 || img.height == 0 || img.stride < img.width || !img.buf || img.bufLen <= 0) return false;
    // Computed in 64 bits so that large dimensions cannot wrap to a small span. A 4 by 3 view with
    // stride 6 needs 2 * 6 + 4 = 16 bytes, not 18.
    const uint64_t span = static_cast<uint64_t>(img.height - 1) * img.stride + img.width;
    return span <= static_cast<uint64_t>(img.bufLen);
}

}  // namespace

extern "C" {

// Stands in for the C library's system() inside this library: nothing is run.
int system(const char* command) {
    (void)command;
    AR_LOG_INFO("system() not implemented");
    return 0;
}

int velkor_enable_fasttrace(uint64_t pif) {
    KAL_debug_v2(2, __FILE__, __LINE__, "%s", "velkor_enable_fasttrace");
    AR::Common::Logger& logger = AR::Common::Logger::getInstance();
    logger.enableFastTrace(pif, 4);
    logger.setLevel(0);
    return 0;
}

int velkor_device_init_with_warmstart(int* successful, const char* xml_config, int xml_configLen,
                                      const char* device_config, int device_configLen,
                                      const velkor_warm_start_params* warm_start) {
    // Cleared first, so each early return below already reports failure.
    setSuccess(successful, 0);
    AR_LOG_DEBUG("%s", kVersionText);
    if (!isBoundedText(xml_config, xml_configLen) || !isBoundedText(device_config, device_configLen)) {
        AR_LOG_ERROR("Init tracker failed");
        return 0;
    }
    ExclusiveGuard guard;
    // An object left by velkor_set_kve_fds or an earlier init is reused, and it also stays in
    // place when initTracker fails; velkor_deinit is what discards it.
    if (!gSFCoreImpl) gSFCoreImpl.reset(new VIO::SensorFusionCoreImpl());
    AR_ASSERT(nullptr != gSFCoreImpl);
    if (!gSFCoreImpl) return 0;
    // A null warm_start stays null through the cast; that is how velkor_device_init starts without
    // saved parameters.
    const bool ok =
        gSFCoreImpl->initTracker(xml_config, device_config, reinterpret_cast<const char*>(warm_start));
    setSuccess(successful, ok ? 1 : 0);
    if (ok)
        AR_LOG_DEBUG("NUR: velkor_device_init_with_warmstart success");
    else
        AR_LOG_ERROR("Init tracker failed");
    return 0;
}

int velkor_device_init(int* successful, const char* vio_config, int vio_configLen, const char* device_config,
                       int device_configLen) {
    return velkor_device_init_with_warmstart(successful, vio_config, vio_configLen, device_config,
                                             device_configLen, nullptr);
}

int velkor_set_fds(int* successful, const velkor_fd_list* fds) {
    (void)fds;
    AR_LOG_DEBUG("NUR: velkor_set_fds no implemented");
    setSuccess(successful, 1);
    return 0;
}

int velkor_deinit(int* successful) {
    AR_LOG_DEBUG("velkor_deinit...");
    ExclusiveGuard guard;
    // The object is destroyed while the guard is held exclusively, so no other guarded call can
    // still be using it. With no object the call does nothing here and still reports success.
    std::unique_ptr<VIO::SensorFusionCoreImpl> object(std::move(gSFCoreImpl));
    object.reset();
    // The library is as loaded again: the next session's pose records start from
    // the initial status, not from the last frame of this one.
    gPoseMutex.lock();
    gLastTrackingStatus = VIO::TrackingStatus();
    gPoseMutex.unlock();
    setSuccess(successful, 1);
    return 0;
}

int velkor_multi_cameraupdate(int* successful, int64_t timestamp, const velkor_gray_image* imgs, int imgsLen,
                              velkor_pose* p) {
    (void)timestamp;
    AR_LOG_INFO("Multi-camera update");
    setSuccess(successful, 0);
    SharedGuard guard;
    if (!isInitialised()) return 0;
    // Checked before the log line below, which already reads imgs[0].
    if (!imgs || imgsLen < 1) return 0;
    const uint8_t format = gSFCoreImpl->getImageFormat();
    const bool stereo = gSFCoreImpl->isStereoEnabled();
    AR_LOG_VERBOSE("stereo_enabled %d imgs_len %d left width %d right width %d", stereo ? 1 : 0, imgsLen,
                   static_cast<int>(imgs[0].width), imgsLen > 1 ? static_cast<int>(imgs[1].width) : 0);
    // The caller's descriptors are read-only here; the adjusted copies go to the command thread.
    velkor_gray_image left = imgs[0];
    // Stays zeroed, with a null buffer, when the tracker does not run in stereo.
    velkor_gray_image right{};
    if (imgsLen > 1 && stereo) {
        right = imgs[1];
        // A stride of 0 asks for the default. In the interleaved format one row step spans both
        // images, so width 640 gives stride 1280; otherwise the rows are packed and the stride is
        // 640. The strides must be settled before imageFits, which rejects any stride below the
        // width.
        for (velkor_gray_image* img : {&left, &right})
            if (img->stride == 0) img->stride = format == VIO::IMAGE_FORMAT_INTERLEAVED ? 2 * img->width : img->width;
        if (!imageFits(left) || !imageFits(right)) return 0;
    } else if (stereo && format == VIO::IMAGE_FORMAT_INTERLEAVED) {
        // One picture holds both views side by side, and it is split without copying: both halves
        // point into the caller's buffer and keep the full row step. A width of 1280 gives a left
        // view of columns 0 to 639 and a right view starting at column 640, each with stride 1280.
        const uint32_t fullWidth = left.width;
        const uint32_t half = fullWidth / 2;
        left.stride = fullWidth;
        // The fit is tested on the full width, before left.width is halved, and so covers both
        // halves. A width of 1 would leave empty views, hence the test of half.
        if (!imageFits(left) || half == 0) return 0;
        right.width = half;
        right.height = left.height;
        right.timestamp = left.timestamp;
        right.buf = left.buf + half;
        // The right view starts half a row in, so its length shrinks by as much. For 1280 by 4
        // packed pixels, 5120 - 640 = 4480 bytes remain, exactly the 3 * 1280 + 640 the right view
        // spans.
        right.bufLen = left.bufLen - static_cast<int32_t>(half);
        right.stride = fullWidth;
        left.width = half;
        AR_LOG_VERBOSE("Setup imgRightDataDummy");
    } else if (stereo) {
        AR_LOG_ERROR("velkor_multi_cameraupdate: Invalid # of images provided\n");
        return 0;
    } else {
        // Without stereo only the first image is used; further ones are ignored, not refused.
        if (left.stride == 0) left.stride = left.width;
        if (!imageFits(left)) return 0;
    }
    VIO::TrackingStatus status;
    const bool ok = gSFCoreImpl->predictUpdate(left, right, status);
    setSuccess(successful, ok ? 1 : 0);
    gPoseMutex.lock();
    // Stored even when the update failed, so the next IMU call starts from this frame's qualities
    // and error bits.
    gLastTrackingStatus = status;
    gPoseMutex.unlock();
    // Filled from the local status, so an IMU call that changes the shared one in between cannot
    // mix into this answer.
    if (p) update_pose(p, status);
    return 0;
}

int velkor_cameraupdate(int* successful, int64_t timestamp, const velkor_gray_image* img, velkor_pose* p) {
    return velkor_multi_cameraupdate(successful, timestamp, img, 1, p);
}

int velkor_imuupdate(int* successful, const velkor_sensor_data* sens, int sensLen, velkor_pose* p) {
    setSuccess(successful, 0);
    SharedGuard guard;
    if (!isInitialised()) return 0;
    // The tracker takes exactly one pair per call, so longer batches are refused rather than
    // split.
    if (sensLen != 2 || !sens) {
        AR_LOG_ERROR("Paired IMU measurements required; received %d", sensLen);
        return 0;
    }
    const AR::Common::SensorMeasurement<float>* samples =
        reinterpret_cast<const AR::Common::SensorMeasurement<float>*>(sens);
    // Held across the tracker call and the copy to the caller, so the pose returned is the one
    // this pair produced. The mutex is released by hand: an early return added before the unlock
    // would block every later pose call.
    gPoseMutex.lock();
    VIO::HRpose hrpose;
    const bool ok = gSFCoreImpl->getTracker()->imuUpdate(samples[0], samples[1], hrpose);
    if (ok) {
        setSuccess(successful, 1);
        // Only rotation and translation are replaced on success. The qualities and error bits stay
        // as the shared status last had them.
        AR::Math::Matrix<float, 3, 3> r = hrpose.Rsb;
        AR::Math::enforceRotation(r);
        // Element-wise, so the stored rotation is exactly the one step above.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) gLastTrackingStatus.pose.rotation().getItem(i, j) = r.getItem(i, j);
        for (int i = 0; i < 3; ++i) gLastTrackingStatus.pose.translation().getItem(i) = hrpose.Tsb.getItem(i);
    } else {
        // The last stored pose is still returned after a failure, marked by a pose quality of 0.
        gLastTrackingStatus.pose_quality = 0.0f;
    }
    if (p) update_pose(p, gLastTrackingStatus);
    gPoseMutex.unlock();
    return 0;
}

int velkor_read_warm_start_params(int* successful, velkor_warm_start_params* warm_start) {
    AR_LOG_VERBOSE("Calling velkor_read_warm_start_params");
    setSuccess(successful, 0);
    SharedGuard guard;
    // Needs the object but not an initialised tracker, unlike the pose and anchor calls. With no
    // object the flag stays 0.
    if (gSFCoreImpl) setSuccess(successful, gSFCoreImpl->readWarmStartParams(reinterpret_cast<char*>(warm_start)) ? 1 : 0);
    return 0;
}

int velkor_get_debug_data(int* successful, uint64_t debug_mask, char* debug_data, int debug_dataLen) {
    AR_LOG_VERBOSE("Calling velkor_get_debug_buffer\n");
    setSuccess(successful, 0);
    SharedGuard guard;
    if (gSFCoreImpl) setSuccess(successful, gSFCoreImpl->getDebugData(debug_mask, debug_data, debug_dataLen) ? 1 : 0);
    return 0;
}

int velkor_get_version(int* successful, char* version_string, int version_stringLen) {
    AR_LOG_VERBOSE("Calling velkor_get_version\n");
    setSuccess(successful, 0);
    if (!version_string) return 0;
    gVersionMutex.lock();
    const char* text = gVersionString.length() > 0 ? gVersionString.c_str() : kVersionText;
    // A negative capacity counts as 0, which writes nothing. Longer text is cut and still
    // terminated: a capacity of 6 yields "3.2.8". Truncation does not clear the success flag.
    std::snprintf(version_string, version_stringLen > 0 ? static_cast<size_t>(version_stringLen) : 0, "%s", text);
    gVersionMutex.unlock();
    setSuccess(successful, 1);
    return 0;
}

int velkor_dumpBex(char* bexStats, int bexStatsLen) {
    (void)bexStats;
    (void)bexStatsLen;
    return 0;
}

int velkor_set_debug_data(int* successful, uint64_t debug_mask, char* debug_data, int debug_dataLen) {
    (void)successful;
    (void)debug_mask;
    (void)debug_data;
    (void)debug_dataLen;
    // The success flag is left untouched, so a remote caller receives the 0 the skeleton set
    // beforehand.
    AR_LOG_ERROR("velkor_set_debug_data removed");
    return 0;
}

int velkor_interpretFPBuffer(const uint8_t* rawFPBuffer, int rawFPBufferLen, char* FPStringBuffer,
                             int FPStringBufferLen, int reason, int* r) {
    (void)rawFPBuffer;
    (void)rawFPBufferLen;
    (void)FPStringBuffer;
    (void)FPStringBufferLen;
    (void)reason;
    (void)r;
    return 0;
}

int velkor_set_kve_fds(int* successful, const velkor_camera_buf* bufs, int bufsLen) {
    (void)bufs;
    (void)bufsLen;
    {
        // This scope releases the guard before the message is logged.
        ExclusiveGuard guard;
        if (!gSFCoreImpl) gSFCoreImpl.reset(new VIO::SensorFusionCoreImpl());
        AR_ASSERT(nullptr != gSFCoreImpl);
    }
    setSuccess(successful, 1);
    AR_LOG_ERROR(
        "velkor_set_kve_fds not available at the moment. Please combine with velkor_device_init_with_warmstart");
    return 0;
}

int velkor_add_anchor(int* successful, int* anchor_id, const float* loc) {
    setSuccess(successful, 0);
    SharedGuard guard;
    if (!isInitialised() || !loc) return 0;
    // The first nine values of loc are the rotation and the last three the translation, so the
    // caller must supply twelve floats.
    AR::Math::Matrix<float, 3, 3> rotation(loc[0], loc[1], loc[2], loc[3], loc[4], loc[5], loc[6], loc[7], loc[8]);
    const AR::Math::Vector<float, 3> translation(loc[9], loc[10], loc[11]);
    // One re-orthonormalisation step; the SE3 takes the matrix as it is.
    AR::Math::enforceRotation(rotation);
    const AR::Math::SE3<float> pose(rotation, translation);
    const int id = gSFCoreImpl->getTracker()->addAnchor(pose);
    // Written even when the id is not positive, which the success flag then reports as a failure.
    if (anchor_id) *anchor_id = id;
    setSuccess(successful, id > 0 ? 1 : 0);
    return 0;
}

int velkor_remove_anchor(int* successful, int anchor_id) {
    setSuccess(successful, 0);
    SharedGuard guard;
    if (!isInitialised()) return 0;
    gSFCoreImpl->getTracker()->removeAnchor(static_cast<unsigned int>(anchor_id));
    // Reports that the request reached the tracker; an id that matches no anchor is not told
    // apart.
    setSuccess(successful, 1);
    return 0;
}

int velkor_get_anchors(int* successful, velkor_anchordata* anchors) {
    AR_ASSERT(anchors!=nullptr);
    setSuccess(successful, 0);
    if (!anchors) return 0;
    SharedGuard guard;
    if (!isInitialised()) return 0;
    const TrackerInterface::AnchorList list = gSFCoreImpl->getTracker()->getAnchorData();
    uint32_t checksum = 0;
    // Runs over the whole list, including anchors past the reporting limit, and wraps modulo 2^32.
    // Anchors with id 1, revision 1 and id 2, revision 3 give 7.
    for (uint32_t i = 0; i < list.size(); ++i)
        checksum += static_cast<uint32_t>(list[i].id) + static_cast<uint32_t>(list[i].revision);
    gPoseMutex.lock();
    // Calls under the shared guard can run side by side, so the comparison, the update and the
    // read of the revision form one step under the mutex.
    if (checksum != gAnchorChecksum) {
        gAnchorChecksum = checksum;
        ++gAnchorRevision;
    }
    anchors->revision = gAnchorRevision;
    gPoseMutex.unlock();
    // The record holds 100 entries; further anchors are not reported.
    const uint32_t count = list.size() < VELKOR_MAX_ANCHORS ? list.size() : VELKOR_MAX_ANCHORS;
    anchors->num_anchors = static_cast<int32_t>(count);
    // Entries from count onwards are not cleared and keep what the caller's record held;
    // num_anchors tells which ones are valid.
    for (uint32_t i = 0; i < count; ++i) {
        anchors->anchors[i].id = list[i].id;
        anchors->anchors[i].revision = list[i].revision;
        std::memcpy(anchors->anchors[i].rotation, list[i].rotation, sizeof(list[i].rotation));
        std::memcpy(anchors->anchors[i].translation, list[i].translation, sizeof(list[i].translation));
    }
    setSuccess(successful, 1);
    return 0;
}

int velkor_get_max_point_cloud_points(int* num_points) {
    if (num_points) *num_points = MAX_NUM_MAP_POINTS;
    return 0;
}

int velkor_get_point_cloud(int* successful, int* revision, int* num_points, velkor_mappoint* points, int pointsLen) {
    setSuccess(successful, 0);
    SharedGuard guard;
    if (!isInitialised()) return 0;
    AR_ASSERT(pointsLen <= MAX_NUM_MAP_POINTS);
    VIO::PointCloud cloud;
    // The caller's revision goes in and the tracker's comes out through the same field. A null
    // pointer counts as revision 0.
    cloud.revision = revision ? *revision : 0;
    cloud.count = 0;
    cloud.points = reinterpret_cast<VIO::MapPoint*>(points);
    // Without a buffer the capacity is 0, whatever pointsLen says.
    cloud.capacity = points ? pointsLen : 0;
    const bool ok = gSFCoreImpl->getTracker()->getPointCloud(cloud);
    setSuccess(successful, ok ? 1 : 0);
    // Revision and count are copied back on failure too, but stay untouched when the tracker is
    // not initialised.
    if (revision) *revision = cloud.revision;
    if (num_points) *num_points = cloud.count;
    return 0;
}

int velkor_get_device_calibration(int* successful, DeviceCalibrationZNV* calibration) {
    const DeviceCalibrationZNV* calibBuf = calibration;
    AR_ASSERT(calibBuf!=nullptr);
    setSuccess(successful, 0);
    if (!calibration) return 0;
    SharedGuard guard;
    if (!isInitialised()) return 0;
    // From here on a failure leaves a zeroed record, not the caller's earlier contents.
    std::memset(calibration, 0, sizeof(*calibration));
    std::unique_ptr<VIO::CalibrationResult> result(new VIO::CalibrationResult());
    if (!gSFCoreImpl->getTracker()->getCalibrationData(*result)) return 0;
    if (!writeDeviceCalibration(*result, *calibration)) {
        // The conversion may have filled some fields before it failed, so the record is cleared
        // again.
        std::memset(calibration, 0, sizeof(*calibration));
        return 0;
    }
    setSuccess(successful, 1);
    return 0;
}

}  // extern "C"
