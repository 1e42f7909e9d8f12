// Memory shared with the application side: the rings it describes by layout, the
// frame buffers of each camera, the frame ring and control area of a camera ring,
// and the client result rings. Every offset the application side gives is checked
// against the mapping before it is used.
#include "mox_cam_dsp_driver_internal.h"

#include "apps_mem.h"

#include <cstring>

namespace {

const char* const kSource = MOX_CAM_IMP_SOURCE;
const char* const kIfaceSource = MOX_CAM_IFACE_SOURCE;

// True when [offset, offset + length) lies within a mapping of size bytes.
bool within(const RingBufferEntry* ring, uint64_t offset, uint64_t length) {
    return offset <= ring->layout.size && length <= ring->layout.size - offset;
}

uint8_t* at(const RingBufferEntry* ring, uint64_t offset) {
    return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(ring->vaxpu + offset));
}

uint32_t readShared32(uint8_t* address) {
    mox_cam_invalidate(address, sizeof(uint32_t));
    return __atomic_load_n(reinterpret_cast<uint32_t*>(address), __ATOMIC_SEQ_CST);
}

void writeShared32(uint8_t* address, uint32_t value) {
    __atomic_store_n(reinterpret_cast<uint32_t*>(address), value, __ATOMIC_SEQ_CST);
    mox_cam_flush(address, sizeof(uint32_t));
}

void unmapFrameBuffersLocked(CameraRecord* cam, int* result) {
    zorb_mutex_lock(&cam->buffersLock);
    mox_cam_store(cam->framesAvailable, 0);
    const int32_t count = mox_cam_load(cam->numFrameBuffers);
    for (int32_t i = 0; i < count && i < MOX_CAM_MAX_FRAME_BUFFERS; ++i) {
        uint8_t* address = mox_cam_load(cam->frameBufferAddr[i]);
        if (!address) continue;
        if (apps_mem_share_unmap(reinterpret_cast<uintptr_t>(address), static_cast<int>(cam->frameBufferSize)) != 0) {
            mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__,
                    "mox_cam_dsp_driver_cameraDevice_unmapFrameBuffers for camera %s[error] failed unmapping frame %d",
                    cam->szCameraName ? cam->szCameraName : "", i);
            *result = -1;
        }
        mox_cam_store(cam->frameBufferAddr[i], static_cast<uint8_t*>(nullptr));
    }
    mox_cam_store(cam->numFrameBuffers, 0);
    mox_cam_store(cam->frameNumber, -1);
    zorb_mutex_unlock(&cam->buffersLock);
}

// The ring id of a client result ring index (1 and 2), -1 for any other.
int32_t resultRingId(int32_t ring_index) {
    if (ring_index == 1) return MOX_CAM_RING_RESULT_1;
    if (ring_index == 2) return MOX_CAM_RING_RESULT_2;
    mox_log(MOX_CAM_LOG_INFO, kIfaceSource, __LINE__, "WriteRingBufferData: invalid ring buffer id: %d", ring_index);
    mox_log(MOX_CAM_LOG_INFO, kIfaceSource, __LINE__, "WriteRingBufferData: Shared mem info ptr is NULL");
    return -1;
}

// A result ring that was described and whose index word and elements lie in its
// mapping; null (after the log) otherwise.
RingBufferEntry* usableResultRing(MoxCamDrvPls* pls, int32_t id, bool needElements) {
    RingBufferEntry* ring = &pls->rings[id];
    if (ring->vaxpu == 0) {
        mox_log(MOX_CAM_LOG_INFO, kIfaceSource, __LINE__, "WriteRingBufferData: ring buffer %d is not described", id);
        return nullptr;
    }
    const bool indexFits = within(ring, ring->layout.index_offset, sizeof(int32_t));
    const bool elementsFit = ring->layout.num_elements != 0 && ring->layout.element_size != 0 &&
                             within(ring, ring->layout.ring_offset, uint64_t{ring->layout.element_size} * ring->layout.num_elements);
    if (!indexFits || (needElements && !elementsFit)) {
        mox_log(MOX_CAM_LOG_INFO, kIfaceSource, __LINE__,
                "WriteRingBufferData: layout of ring buffer %d does not fit its mapping of %u bytes", id, ring->layout.size);
        return nullptr;
    }
    return ring;
}

}  // namespace

extern "C" {

void mox_cam_reset_ring(RingBufferEntry* ring) {
    std::memset(ring, 0, sizeof *ring);
    ring->layout.fd = MOX_NO_LAYOUT;
}

RingBufferEntry* mox_cam_ring(MoxCamDrvPls* pls, int32_t ring_buffer_id) {
    if (ring_buffer_id < 0 || ring_buffer_id >= _RING_BUFFER_MAX) return nullptr;
    return &pls->rings[ring_buffer_id];
}

int mox_cam_dsp_driver_set_ring_buffer_layout(int32_t ring_buf_id, const uint32_t* layout, int32_t layout_len) {
    MoxCamDrvPls* pls = mox_cam_state();
    if (!mox_cam_step(kSource, __LINE__, kMoxCamStateCheck, [&] { return pls != nullptr; })) return -1;
    if (layout_len < MOX_CAM_LAYOUT_WORDS || !layout) {
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "layout size mismatch: %d", layout_len);
        return -1;
    }
    if (!mox_cam_step(kSource, __LINE__, "(ring_buf_id >= 0)&&(ring_buf_id < _RING_BUFFER_MAX)",
                      [&] { return mox_cam_ring(pls, ring_buf_id) != nullptr; }))
        return -1;
    // One layout at a time, and none while deinit unmaps the rings.
    zorb_mutex_lock(&mox_cam_stateLock);
    RingBufferEntry* buf = &pls->rings[ring_buf_id];
    int result = -1;
    [&] {
        if (!mox_cam_step(kSource, __LINE__, "0 == buf->vaxpu", [&] { return buf->vaxpu == 0; })) return;
        RingBufferEntry described = {};
        std::memcpy(&described.layout, layout, sizeof described.layout);
        if (ring_buf_id == MOX_CAM_RING_HEALTH && !within(&described, described.layout.ring_offset, MOX_CAM_HEALTH_SIZE)) {
            mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__,
                    "layout: the health record (%d bytes at ring_offset %u) does not fit size %u", MOX_CAM_HEALTH_SIZE,
                    described.layout.ring_offset, described.layout.size);
            return;
        }
        if (!mox_cam_step(kSource, __LINE__,
                          "0 == apps_mem_share_map(fd, size, (uint64*)&buf->vapps, (uint64*)&buf->vaxpu)", [&] {
                              return apps_mem_share_map(static_cast<int>(described.layout.fd), static_cast<int>(described.layout.size),
                                                        &described.vapps, &described.vaxpu) == 0;
                          }))
            return;
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "setting up ring buffer:which_buffer = %d fd=%d size=%d vapps=%p vaxpu=%p",
                ring_buf_id, static_cast<int>(described.layout.fd), static_cast<int>(described.layout.size), reinterpret_cast<void*>(described.vapps),
                reinterpret_cast<void*>(described.vaxpu));
        *buf = described;
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__,
                "layout: fd=%d size=%u index_offset=%u ring_offset=%u element_size=%u num_elements=%u struct_id=%u",
                static_cast<int>(buf->layout.fd), buf->layout.size, buf->layout.index_offset, buf->layout.ring_offset, buf->layout.element_size, buf->layout.num_elements,
                buf->layout.struct_id);
        if (ring_buf_id == MOX_CAM_RING_HEALTH) mox_cam_store(pls->health_ptr, at(buf, buf->layout.ring_offset));
        result = 0;
    }();
    zorb_mutex_unlock(&mox_cam_stateLock);
    return result;
}

int mox_cam_dsp_driver_check_static_ring_buffers(uint8_t* ready) {
    MoxCamDrvPls* pls = mox_cam_state();
    if (!mox_cam_step(kSource, __LINE__, kMoxCamStateCheck, [&] { return pls != nullptr; })) return -1;
    if (!ready) {
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "mox_cam_dsp_driver_check_ring_buffers ready parameter shall not be NULL");
        return -1;
    }
    zorb_mutex_lock(&mox_cam_stateLock);
    *ready = pls->rings[MOX_CAM_RING_STATIC_1].layout.fd != MOX_NO_LAYOUT &&
             pls->rings[MOX_CAM_RING_RESULT_2].layout.fd != MOX_NO_LAYOUT &&
             pls->rings[MOX_CAM_RING_HEALTH].layout.fd != MOX_NO_LAYOUT;
    zorb_mutex_unlock(&mox_cam_stateLock);
    return 0;
}

int mox_cam_dsp_driver_set_frame_buffer_fd(int32_t camera_ring_buffer_id, uint32_t frame_buffer_size,
                                           const int32_t* frame_buffer_fds, int32_t frame_buffer_fds_len) {
    MoxCamDrvPls* pls = mox_cam_state();
    if (!mox_cam_check_camera_call(pls, camera_ring_buffer_id)) return -1;
    CameraRecord* cam = mox_cam_camera(pls, camera_ring_buffer_id);
    int result = -1;
    zorb_mutex_lock(&cam->recordLock);
    [&] {
        if (!mox_cam_step(kSource, __LINE__, "0 != cam->szCameraName", [&] { return cam->szCameraName != nullptr; }))
            return;
        if (mox_cam_load(cam->numFrameBuffers) != 0) {
            mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__,
                    "mox_cam_dsp_driver_set_frame_buffer_fd warning: frame buffers already available");
            return;
        }
        if (frame_buffer_fds_len > MOX_CAM_MAX_FRAME_BUFFERS) {
            mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__,
                    "mox_cam_dsp_driver_set_frame_buffer_fd warning: frame_buffer_fds_len (%d) > max (%d)",
                    frame_buffer_fds_len, MOX_CAM_MAX_FRAME_BUFFERS);
            return;
        }
        // Frame numbers are taken modulo the count.
        if (frame_buffer_fds_len <= 0 || !frame_buffer_fds) {
            mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__,
                    "mox_cam_dsp_driver_set_frame_buffer_fd warning: frame_buffer_fds_len (%d) <= 0", frame_buffer_fds_len);
            return;
        }
        zorb_mutex_lock(&cam->buffersLock);
        uint8_t* mapped[MOX_CAM_MAX_FRAME_BUFFERS] = {};
        for (int32_t i = 0; i < frame_buffer_fds_len; ++i) {
            uint64_t vapps = 0;
            uint64_t vaxpu = 0;
            if (apps_mem_share_map(frame_buffer_fds[i], static_cast<int>(frame_buffer_size), &vapps, &vaxpu) != 0) {
                mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "bex_moxcam_map [error] mmap failed for frame buffer[%d]", i);
                // All or none: the buffers mapped so far go again.
                for (int32_t k = 0; k < i; ++k)
                    apps_mem_share_unmap(reinterpret_cast<uintptr_t>(mapped[k]), static_cast<int>(frame_buffer_size));
                zorb_mutex_unlock(&cam->buffersLock);
                return;
            }
            mapped[i] = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(vaxpu));
        }
        for (int32_t i = 0; i < frame_buffer_fds_len; ++i) mox_cam_store(cam->frameBufferAddr[i], mapped[i]);
        cam->frameBufferSize = frame_buffer_size;
        mox_cam_store(cam->numFrameBuffers, frame_buffer_fds_len);
        mox_cam_store(cam->framesAvailable, 1);
        zorb_cond_broadcast(&cam->buffersCond);
        zorb_mutex_unlock(&cam->buffersLock);
        result = 0;
    }();
    zorb_mutex_unlock(&cam->recordLock);
    mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "mox_cam_dsp_driver_set_frame_buffer_fd  exit nErr = %d", result);
    return result;
}

int mox_cam_dsp_driver_cameraDevice_unmapFrameBuffers(CameraRecord* cam) {
    return mox_cam_dsp_driver_cameraDevice_unmapFrameBuffersUnless(cam, nullptr);
}

int mox_cam_dsp_driver_cameraDevice_unmapFrameBuffersUnless(CameraRecord* cam, const uint32_t* abandon) {
    mox_log(MOX_CAM_LOG_TRACE, kSource, __LINE__, "mox_cam_dsp_driver_cameraDevice_unmapFrameBuffers: Enter");
    if (!abandon) {
        zorb_mutex_lock(&mox_cam_cameraTeardownLock);
    } else {
        while (zorb_mutex_try_lock(&mox_cam_cameraTeardownLock) != ZORB_EOK) {
            if (mox_cam_load(*abandon)) return -1;
            zorb_timer_sleep(100);
        }
    }
    zorb_mutex_lock(&cam->recordLock);
    int result = 0;
    unmapFrameBuffersLocked(cam, &result);
    // Logged under the lock: teardown frees the name.
    mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "mox_cam_dsp_driver_cameraDevice_unmapFrameBuffers for camera %s Done!",
            cam->szCameraName ? cam->szCameraName : "");
    zorb_mutex_unlock(&cam->recordLock);
    zorb_mutex_unlock(&mox_cam_cameraTeardownLock);
    return result;
}

int mox_cam_dsp_driver_get_bex_frame(int32_t camera_ring_buffer_id, int32_t* frame_number) {
    MoxCamDrvPls* pls = mox_cam_state();
    if (!mox_cam_check_camera_call(pls, camera_ring_buffer_id)) return -1;
    CameraRecord* cam = mox_cam_camera(pls, camera_ring_buffer_id);
    if (!mox_cam_step(kSource, __LINE__, "cam->ringBufferId==ring_buffer_id",
                      [&] { return mox_cam_load(cam->ringBufferId) == camera_ring_buffer_id; }))
        return -1;
    mox_log(MOX_CAM_LOG_TRACE, kSource, __LINE__, "mox_cam_dsp_driver_get_bex_frame:ENTER");
    mox_log(MOX_CAM_LOG_TRACE, kSource, __LINE__, "mox_cam_dsp_driver_get_bex_frame:Waiting on Cond Var");
    zorb_mutex_lock(&cam->frameLock);
    zorb_cond_wait(&cam->frameCond, &cam->frameLock);
    zorb_mutex_unlock(&cam->frameLock);
    mox_log(MOX_CAM_LOG_TRACE, kSource, __LINE__, "mox_cam_dsp_driver_get_bex_frame: woken up by cond var");
    int result = 0;
    if (!mox_cam_load(cam->producerInUse) &&
        mox_cam_dsp_driver_notify_camera_frame_priv(cam, mox_cam_load(cam->frameNumber)) != 0) {
        mox_log(MOX_CAM_LOG_INFO, kSource, __LINE__, "mox_cam_dsp_driver_get_bex_frame error: notify_camera_frame failed");
        result = -1;
    }
    if (frame_number) *frame_number = mox_cam_load(cam->frameNumber);
    if (uint8_t* health = mox_cam_health(pls))
        mox_cam_health_count(health, MOX_CAM_HEALTH_BEX_COUNTER, MOX_CAM_HEALTH_BEX_COUNTER_FLUSH);
    else
        mox_log(MOX_CAM_LOG_TRACE, kSource, __LINE__, "mox_cam_dsp_driver_get_bex_frame: health_ptr not valid");
    mox_log(MOX_CAM_LOG_TRACE, kSource, __LINE__, "mox_cam_dsp_driver_get_bex_frame:EXIT");
    return result;
}

FrameRingElement* mox_cam_frame_element(MoxCamDrvPls* pls, CameraRecord* cam, uint32_t index) {
    RingBufferEntry* ring = mox_cam_ring(pls, mox_cam_load(cam->ringBufferId));
    if (!ring || ring->vaxpu == 0) return nullptr;
    const uint64_t offset = ring->layout.ring_offset + uint64_t{MOX_CAM_FRAME_ELEMENT_SIZE} * index;
    if (!within(ring, offset, MOX_CAM_FRAME_ELEMENT_SIZE)) return nullptr;
    return reinterpret_cast<FrameRingElement*>(at(ring, offset));
}

uint8_t* mox_cam_control_queue(MoxCamDrvPls* pls, CameraRecord* cam, uint32_t header, uint32_t* slots) {
    RingBufferEntry* ring = mox_cam_ring(pls, mox_cam_load(cam->ringBufferId));
    if (!ring || ring->vaxpu == 0) return nullptr;
    const uint64_t head = uint64_t{ring->layout.index_offset} + header;
    const uint64_t first = head + MOX_CAM_CONTROL_SLOTS_BEHIND;
    if (!within(ring, head, 2 * sizeof(uint32_t)) || first > ring->layout.size) return nullptr;
    const uint32_t count = readShared32(at(ring, head + sizeof(uint32_t)));
    // The exposure and crop queues have room for two slots before the next
    // queue's header; the gamma queue runs to the end of the mapping.
    uint64_t room = (ring->layout.size - first) / MOX_CAM_CONTROL_SLOT_SIZE;
    if (header != MOX_CAM_CONTROL_GAMMA) {
        const uint64_t beforeNext = (MOX_CAM_CONTROL_CROP - MOX_CAM_CONTROL_EXPOSURE - MOX_CAM_CONTROL_SLOTS_BEHIND) /
                                    MOX_CAM_CONTROL_SLOT_SIZE;
        if (room > beforeNext) room = beforeNext;
    }
    *slots = count < room ? count : static_cast<uint32_t>(room);
    return *slots == 0 ? nullptr : at(ring, first);
}

int mox_cam_control_publish(MoxCamDrvPls* pls, CameraRecord* cam, uint32_t header, const void* request, uint32_t size,
                            int invalidate_slot) {
    uint32_t slots = 0;
    uint8_t* first = mox_cam_control_queue(pls, cam, header, &slots);
    if (!first) return -1;
    uint8_t* writeIndex = first - MOX_CAM_CONTROL_SLOTS_BEHIND;
    const uint32_t i = (readShared32(writeIndex) + 1) % slots;
    uint8_t* slot = first + MOX_CAM_CONTROL_SLOT_SIZE * i;
    if (invalidate_slot) mox_cam_invalidate(slot, MOX_CAM_CONTROL_SLOT_SIZE);
    std::memcpy(slot, request, size);
    mox_cam_flush(slot, MOX_CAM_CONTROL_SLOT_SIZE);
    writeShared32(writeIndex, i);
    return static_cast<int>(i);
}

int mox_cam_result_ring_init(MoxCamDrvPls* pls, int32_t ring_index) {
    const int32_t id = resultRingId(ring_index);
    if (id < 0) return MOX_CAM_INVALID_PARAM;
    RingBufferEntry* ring = usableResultRing(pls, id, false);
    if (!ring) return MOX_CAM_INVALID_PARAM;
    std::memset(at(ring, 0), 0, ring->layout.size);
    writeShared32(at(ring, ring->layout.index_offset), static_cast<uint32_t>(-1));
    mox_cam_flush(at(ring, 0), ring->layout.size);
    return MOX_CAM_SUCCESS;
}

int mox_cam_result_ring_write(MoxCamDrvPls* pls, int32_t ring_index, const void* data, uint32_t length) {
    const int32_t id = resultRingId(ring_index);
    if (id < 0) return MOX_CAM_INVALID_PARAM;
    RingBufferEntry* ring = &pls->rings[id];
    if (ring->vaxpu == 0) {
        mox_log(MOX_CAM_LOG_INFO, kIfaceSource, __LINE__, "WriteRingBufferData: ring buffer %d is not described", id);
        return MOX_CAM_INVALID_PARAM;
    }
    if (length != ring->layout.element_size) {
        mox_log(MOX_CAM_LOG_INFO, kIfaceSource, __LINE__, "WriteRingBufferData: invalid data size len=%d != element_size=%d",
                static_cast<int>(length), static_cast<int>(ring->layout.element_size));
        return MOX_CAM_INVALID_PARAM;
    }
    if (!usableResultRing(pls, id, true)) return MOX_CAM_INVALID_PARAM;
    uint8_t* index = at(ring, ring->layout.index_offset);
    const uint32_t i = (readShared32(index) + 1) % ring->layout.num_elements;
    uint8_t* element = at(ring, ring->layout.ring_offset + uint64_t{ring->layout.element_size} * i);
    std::memcpy(element, data, length);
    mox_cam_flush(element, length);
    writeShared32(index, i);
    return MOX_CAM_SUCCESS;
}

}  // extern "C"
