// Frame access for an attached DSP client: GetFrame decides from the wanted and
// the newest frame number whether to read now, wait or fail, and reads the frame's
// description from the camera's frame ring; ReleaseFrame hands a frame back to
// the producer; DetachCamera wakes a waiting GetFrame, releases what the client
// holds and ends the attachment.
#include "mox_cam_dsp_driver_internal.h"

#include <cstdlib>

namespace {

const char* const kSource = MOX_CAM_IFACE_SOURCE;
const uint64_t kDetachPollMicroseconds = 1000;

const char* nameOf(const CameraRecord* cam) {
    const char* name = mox_cam_load(cam->szCameraName);
    return name ? name : "";
}

bool starting(const CameraRecord* cam) { return mox_cam_load(cam->cameraState) == MOXCAMERA_CAMERA_STARTING; }

bool detaching(const CameraDeviceHandle* device) { return mox_cam_load(device->detaching) != 0; }

// Marks element i as held (2) or released (0xFF) by the client.
void markClientUse(FrameRingElement* element, int32_t clientId, uint8_t use) {
    uint8_t* byte = &element->clientUse[clientId];
    mox_cam_invalidate(byte, 1);
    __atomic_store_n(byte, use, __ATOMIC_SEQ_CST);
    mox_cam_flush(byte, 1);
}

// The current frame number where an error of -8 while the camera is starting
// still means "wait": MOX_CAM_SUCCESS, or the error after its log line.
int currentForWaiting(CameraDeviceHandle* device, int32_t* current) {
    const int r = GetCurrentFrameNumber(device, current);
    if (r == MOX_CAM_SUCCESS || (r == MOX_CAM_DEVICE_NOT_STARTED && starting(device->camera))) return MOX_CAM_SUCCESS;
    mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "GetFrame for camera '%s': determine_shared_memory_status failed %s",
            nameOf(device->camera), mox_cam_result_name(r));
    return r;
}

// Detaching or a camera that is no longer starting or started ends a wait: the
// result, or MOX_CAM_SUCCESS to go on. frameLock is held and stays held.
int wakeUpVerdict(CameraDeviceHandle* device) {
    CameraRecord* cam = device->camera;
    if (detaching(device)) {
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__,
                "GetFrame for camera '%s': aborting after wake-up because of MOX_CAM_DEVICE_DETACHING", nameOf(cam));
        return MOX_CAM_DEVICE_DETACHING;
    }
    const uint8_t state = mox_cam_load(cam->cameraState);
    if (state == MOXCAMERA_CAMERA_STARTING || state == MOXCAMERA_CAMERA_STARTED) return MOX_CAM_SUCCESS;
    const int r = state == MOXCAMERA_CAMERA_ERROR      ? MOX_CAM_DEVICE_ERROR
                  : state == MOXCAMERA_CAMERA_STOPPING ? MOX_CAM_DEVICE_STOPPING
                                                       : MOX_CAM_DEVICE_NOT_STARTED;
    mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "GetFrame for camera '%s': aborting after wake-up because of %s",
            nameOf(cam), mox_cam_result_name(r));
    return r;
}

// Blocks until the wanted frame is current (or newer): MOX_CAM_SUCCESS to read it,
// or the reason to give up. Entered and left without frameLock.
int waitForFrame(CameraDeviceHandle* device, int32_t* wanted, int number_mode) {
    CameraRecord* cam = device->camera;
    zorb_mutex_lock(&cam->frameLock);
    int wait = 0;
    int r = determine_shared_memory_status(device, wanted, number_mode, &wait);
    if (r == MOX_CAM_DEVICE_NOT_STARTED && starting(cam)) {
        wait = 1;
    } else if (r != MOX_CAM_SUCCESS) {
        zorb_mutex_unlock(&cam->frameLock);
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "GetFrame for camera '%s': determine_shared_memory_status failed %s",
                nameOf(cam), mox_cam_result_name(r));
        return r;
    }
    if (detaching(device)) {
        zorb_mutex_unlock(&cam->frameLock);
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "GetFrame for camera '%s': bailing out of GetFrame MOX_CAM_DEVICE_DETACHING",
                nameOf(cam));
        return MOX_CAM_DEVICE_DETACHING;
    }
    mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "GetFrame for camera '%s': In Blocking mode, status whether to block is %d",
            nameOf(cam), wait);
    if (!wait) {
        zorb_mutex_unlock(&cam->frameLock);
        return MOX_CAM_SUCCESS;
    }
    for (;;) {
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "GetFrame: Waiting for frame notification to wake us up");
        zorb_cond_wait(&cam->frameCond, &cam->frameLock);
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "GetFrame: running again after waiting for new frame");
        r = wakeUpVerdict(device);
        zorb_mutex_unlock(&cam->frameLock);
        if (r != MOX_CAM_SUCCESS) return r;
        int32_t current = -1;
        if ((r = currentForWaiting(device, &current)) != MOX_CAM_SUCCESS) return r;
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "GetFrame for camera '%s': after wake-up current frame number is now %d",
                nameOf(cam), current);
        if (current >= *wanted) return MOX_CAM_SUCCESS;
        zorb_mutex_lock(&cam->frameLock);
        if ((r = wakeUpVerdict(device)) != MOX_CAM_SUCCESS) {
            zorb_mutex_unlock(&cam->frameLock);
            return r;
        }
        if ((r = currentForWaiting(device, &current)) != MOX_CAM_SUCCESS) {
            zorb_mutex_unlock(&cam->frameLock);
            return r;
        }
        if (current >= *wanted) {
            zorb_mutex_unlock(&cam->frameLock);
            return MOX_CAM_SUCCESS;
        }
    }
}

// Reads the wanted frame's description from its ring element.
int readFrame(CameraDeviceHandle* device, int32_t wanted, CameraFrameInfo* frame) {
    CameraRecord* cam = device->camera;
    MoxCamDrvPls* pls = mox_cam_state();
    if (!pls || mox_cam_load(cam->ringBufferId) == -1) {
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "GetFrame for camera '%s': camera device ringBufferId unknown",
                nameOf(cam));
        return MOX_CAM_ERROR;
    }
    zorb_mutex_lock(&cam->buffersLock);
    if (!mox_cam_load(cam->framesAvailable) && !detaching(device)) zorb_cond_wait(&cam->buffersCond, &cam->buffersLock);
    const int32_t count = mox_cam_load(cam->numFrameBuffers);
    if (!mox_cam_load(cam->framesAvailable) || count <= 0) {
        zorb_mutex_unlock(&cam->buffersLock);
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "GetFrame for camera '%s': camera device ringBufferId unknown",
                nameOf(cam));
        return MOX_CAM_ERROR;
    }
    const uint32_t index = static_cast<uint32_t>(wanted) % static_cast<uint32_t>(count);
    FrameRingElement* element = mox_cam_frame_element(pls, cam, index);
    if (!element) {
        zorb_mutex_unlock(&cam->buffersLock);
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "GetFrame for camera '%s': frame ring element %u lies outside the ring",
                nameOf(cam), index);
        return MOX_CAM_ERROR;
    }
    mox_cam_invalidate(element, sizeof *element);
    const int32_t fn = __atomic_load_n(&element->fn, __ATOMIC_SEQ_CST);
    const uint8_t unusable = __atomic_load_n(&element->dont_use_this_buffer, __ATOMIC_SEQ_CST);
    if (fn == wanted && unusable == 0) {
        const uint32_t bufferNumber = __atomic_load_n(&element->bufferNumber, __ATOMIC_SEQ_CST);
        // The producer names the buffer; one this camera does not have is refused.
        if (bufferNumber >= static_cast<uint32_t>(count)) {
            zorb_mutex_unlock(&cam->buffersLock);
            mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__,
                    "GetFrame for camera '%s': frame %d names buffer number %u, but the camera has %d frame buffers",
                    nameOf(cam), wanted, bufferNumber, count);
            return MOX_CAM_ERROR;
        }
        const uint8_t* data = mox_cam_load(cam->frameBufferAddr[bufferNumber]);
        frame->frameNumber = fn;
        frame->timestamp = element->timestamp;
        frame->exposure = static_cast<uint32_t>(element->exposure);
        frame->data = data;
        frame->length = element->length;
        frame->width = element->width;
        frame->height = element->height;
        frame->secondaryWidth = element->secondaryWidth;
        frame->secondaryHeight = element->secondaryHeight;
        frame->gain = element->gain;
        // Never more than the buffer holds.
        if (data)
            mox_cam_invalidate(data, frame->length < cam->frameBufferSize ? frame->length : cam->frameBufferSize);
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__,
                "GetFrame for camera '%s': returning frame data: fn=%d, buffer number=%d, exp=%d, ts=%llu, len=%d, "
                "buffer=%p",
                nameOf(cam), fn, static_cast<int>(bufferNumber), static_cast<int>(frame->exposure),
                static_cast<unsigned long long>(frame->timestamp), static_cast<int>(frame->length),
                static_cast<const void*>(data));
        markClientUse(element, device->clientId, MOX_CAM_FRAME_HANDED_OUT);
        zorb_mutex_unlock(&cam->buffersLock);
        return MOX_CAM_SUCCESS;
    }
    zorb_mutex_unlock(&cam->buffersLock);
    mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__,
            "GetFrame: expecting meta is for frame %d but it is either different (%d) or flagged not useable (%d)", wanted,
            fn, unusable);
    int32_t current = -1;
    const int r = GetCurrentFrameNumber(device, &current);
    if (r != MOX_CAM_SUCCESS) {
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__,
                "GetFrame for camera '%s': aborting after looking at buffer because GetCurrentFrameNumber call failed",
                nameOf(cam));
        return r;
    }
    if (wanted == current) {
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__,
                "GetFrame for camera '%s': reporting back that the wanted frame (%d) has been dropped, no way to get it- "
                "MOX_CAM_DROPPED_FRAMENUMBER",
                nameOf(cam), wanted);
        return MOX_CAM_DROPPED_FRAMENUMBER;
    }
    mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__,
            "GetFrame for camera '%s': reporting back that the wanted frame (%d) is way in the past, no way to get it- "
            "MOX_CAM_EXPIRED_FRAMENUMBER frame->fn=%d,frame->dont_use_this_buffer=%d",
            nameOf(cam), wanted, fn, unusable);
    return MOX_CAM_EXPIRED_FRAMENUMBER;
}

int getFrame(CameraDeviceHandle* device, int32_t* frame_number, int block_mode, int number_mode, CameraFrameInfo* frame) {
    CameraRecord* cam = device->camera;
    if (detaching(device)) {
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "GetFrame: doing NOP because detaching flag is set");
        return MOX_CAM_ERROR;
    }
    if (mox_cam_load(cam->cameraState) == MOXCAMERA_CAMERA_ERROR) {
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "GetFrame: doing NOP because camera '%s' state is MOXCAMERA_CAMERA_ERROR",
                nameOf(cam));
        return MOX_CAM_ERROR;
    }
    if (block_mode == MOX_CAM_NON_BLOCKING) {
        int wait = 0;
        const int r = determine_shared_memory_status(device, frame_number, number_mode, &wait);
        if (r != MOX_CAM_SUCCESS) return r;
        if (wait) return MOX_CAM_FUTURE_FRAMENUMBER;
    } else if (block_mode == MOX_CAM_BLOCKING) {
        const int r = waitForFrame(device, frame_number, number_mode);
        if (r != MOX_CAM_SUCCESS) return r;
    }
    return readFrame(device, *frame_number, frame);
}

}  // namespace

extern "C" {

int determine_shared_memory_status(CameraDeviceHandle* device, int32_t* frame_number, int number_mode, int* wait) {
    int32_t current = -1;
    const int r = GetCurrentFrameNumber(device, &current);
    if (r != MOX_CAM_SUCCESS) return r;
    if (number_mode == MOX_CAM_NUMBER_EXACT) {
        *wait = current < *frame_number;
    } else if (number_mode == MOX_CAM_NUMBER_NEWEST) {
        if (current >= *frame_number) {
            *frame_number = current;
            *wait = 0;
        } else {
            *wait = 1;
        }
    } else {
        return MOX_CAM_ERROR;
    }
    mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__,
            "determine_shared_memory_status: frame number wanted = %d, current frame number = %d, wait assessment is %d",
            *frame_number, current, *wait);
    return MOX_CAM_SUCCESS;
}

int GetFrame(CameraDeviceHandle* device, int32_t* frame_number, int block_mode, int number_mode,
             CameraFrameInfo* frame) {
    if (!mox_cam_state()) {
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "GetFrame error: moxCamDrvPls is NULL");
        return MOX_CAM_ERROR;
    }
    if (!device || !frame_number || !frame) return MOX_CAM_INVALID_PARAM;
    zorb_sem_down(&device->getFrameSem);
    const int result = getFrame(device, frame_number, block_mode, number_mode, frame);
    zorb_sem_up(&device->getFrameSem);
    return result;
}

int ReleaseFrame(CameraDeviceHandle* device, int32_t frame_number) {
    // No frame has a negative number.
    if (!device || frame_number < 0) return MOX_CAM_ERROR;
    CameraRecord* cam = device->camera;
    MoxCamDrvPls* pls = mox_cam_state();
    zorb_mutex_lock(&cam->buffersLock);
    const int32_t count = mox_cam_load(cam->numFrameBuffers);
    FrameRingElement* element = nullptr;
    uint32_t index = 0;
    if (pls && mox_cam_load(cam->ringBufferId) != -1 && count > 0) {
        index = static_cast<uint32_t>(frame_number) % static_cast<uint32_t>(count);
        element = mox_cam_frame_element(pls, cam, index);
    }
    if (!element) {
        zorb_mutex_unlock(&cam->buffersLock);
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "ReleaseFrame error: camera device ringBuffer or frame buffers not available");
        return MOX_CAM_ERROR;
    }
    // The element may hold a newer frame by now, handed out anew: that one is not
    // released.
    mox_cam_invalidate(element, sizeof *element);
    const int32_t held = __atomic_load_n(&element->fn, __ATOMIC_SEQ_CST);
    if (held != frame_number) {
        zorb_mutex_unlock(&cam->buffersLock);
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "ReleaseFrame error: buffer %u holds frame %d, not frame %d", index, held,
                frame_number);
        return MOX_CAM_ERROR;
    }
    markClientUse(element, device->clientId, MOX_CAM_FRAME_RELEASED);
    zorb_mutex_unlock(&cam->buffersLock);
    mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "Released frame %d (buffer %d), client=%d", frame_number,
            static_cast<int>(index), device->clientId);
    return MOX_CAM_SUCCESS;
}

void DetachCamera(CameraDeviceHandle* device) {
    if (!device) {
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "DetachCamera Error: camera handle is NULL!");
        return;
    }
    MoxCamDrvPls* pls = mox_cam_state();
    if (!pls) {
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "DetachCamera error: mox_cam_dsp_driver environment is not set");
        return;
    }
    CameraRecord* cam = device->camera;
    zorb_mutex_lock(&cam->recordLock);
    const bool bound = cam->ringBufferId != -1;
    zorb_mutex_unlock(&cam->recordLock);
    if (!bound) {
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__,
                "DetachCamera error: camera device ringBuffer or frame buffers not available");
        return;
    }
    for (;;) {
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "DetachCamera: sending signal to GetFrame to unblock");
        zorb_mutex_lock(&cam->frameLock);
        mox_cam_store(device->detaching, 1);
        zorb_cond_broadcast(&cam->frameCond);
        zorb_mutex_unlock(&cam->frameLock);
        // A GetFrame may also wait for the frame buffers.
        zorb_mutex_lock(&cam->buffersLock);
        zorb_cond_broadcast(&cam->buffersCond);
        zorb_mutex_unlock(&cam->buffersLock);
        if (zorb_sem_try_down(&device->getFrameSem) == ZORB_EOK) break;
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "DetachCamera: GetFrame hasn't bailed out yet, sleeping 1 ms");
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "SLEEP 5 BEGIN");
        zorb_timer_sleep(kDetachPollMicroseconds);
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "SLEEP 5 END");
    }
    mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "DetachCamera: Done waiting for potential GetFrame still running");
    zorb_mutex_lock(&cam->buffersLock);
    const int32_t count = mox_cam_load(cam->numFrameBuffers);
    for (int32_t i = 0; i < count; ++i)
        if (FrameRingElement* element = mox_cam_frame_element(pls, cam, static_cast<uint32_t>(i)))
            markClientUse(element, device->clientId, MOX_CAM_FRAME_RELEASED);
    zorb_mutex_unlock(&cam->buffersLock);
    zorb_sem_destroy(&device->getFrameSem);
    zorb_mutex_lock(&cam->recordLock);
    cam->dspClientInUse[device->clientId] = 0;
    zorb_mutex_unlock(&cam->recordLock);
    mox_cam_dsp_driver_cameraDevice_deinit(cam);
    mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "DetachCamera: association %p deleted", static_cast<void*>(device));
    std::free(device);
}

}  // extern "C"
